// Stored shape forms for the shape store tests: a shape given by its entries
// (separators included), compressed by the feature codec with its optional
// annotation record and CAD part, behind the 8-byte prefix.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "protocol/compressed_feature.h"
#include "protocol/varlong.h"

namespace shape_store_test {

using Bytes = std::vector<unsigned char>;

constexpr POINT kSep{-1, 0};

struct ShapeCase {
  ShapeCase(const char* name_, int16_t entity_, std::vector<POINT> points_, std::vector<int32_t> z_ = {},
            std::vector<int32_t> m_ = {}, const char* anno_ = nullptr, Bytes cad_ = {})
      : name(name_),
        entity(entity_),
        points(std::move(points_)),
        z(std::move(z_)),
        m(std::move(m_)),
        anno(anno_),
        cad(std::move(cad_)) {}
  const char* name;
  int16_t entity;
  std::vector<POINT> points;
  std::vector<int32_t> z;  // empty: no z
  std::vector<int32_t> m;  // empty: no measures
  const char* anno;        // annotation text: the feature carries an annotation record
  Bytes cad;               // CAD bytes, when any
};

// The stored form of a case, and its annotation text.
inline Bytes stored_form(const ShapeCase& c) {
  COMPRESSED_FEATURE f{};
  const auto n = static_cast<int32_t>(c.points.size());
  EXPECT_EQ(FgsShapeAllocate(&f.shape, n, c.z.empty() ? 0 : 1, c.m.empty() ? 0 : 1), FG_SUCCESS);
  for (int32_t i = 0; i < n; ++i) {
    f.shape.points[i] = c.points[i];
    if (!c.z.empty()) f.shape.zvals[i] = c.z[i];
    if (!c.m.empty()) f.shape.mvals[i] = c.m[i];
  }
  f.shape.num_points = n;
  f.shape.entity = c.entity;
  int32_t mask = (c.z.empty() ? 0 : VK_LAYER_Z) | (c.m.empty() ? 0 : VK_LAYER_MEASURES);
  if (c.anno != nullptr) {
    EXPECT_EQ(VKS_anno_create(&f.anno), 0);
    std::snprintf(f.anno->text, sizeof f.anno->text, "%s", c.anno);
    f.anno->int_property_1 = 12;
    f.anno->real_property_2 = 2.5;
    mask |= VK_LAYER_ANNOTATION;
  }
  if (!c.cad.empty()) {
    f.cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
    f.cad->data = static_cast<unsigned char*>(std::malloc(c.cad.size()));
    std::memcpy(f.cad->data, c.cad.data(), c.cad.size());
    f.cad->length = f.cad->capacity = static_cast<int32_t>(c.cad.size());
    mask |= VK_LAYER_CAD;
  }
  EXPECT_EQ(VKS_feature_compress(&f, mask), 0);
  const int32_t size = VKS_get_compressed_buffer_size(&f);
  Bytes out(8, 0);
  VKS_encode_varLONG(c.entity, VKS_encode_varLONG(n, out.data()));
  if (size > 0) out.insert(out.end(), f.buffer, f.buffer + size);
  VKS_comp_feature_free(&f);
  return out;
}

// A coordinate reference with these units for x/y, z and measures and
// false origins that are not 0.
inline vak::geometry::CoordRefPtr reference(double units) {
  auto ref = vak::geometry::makeCoordRef();
  EXPECT_EQ(FgCoordRefSetXY(ref.get(), -400.25, -300.5, units), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefSetZ(ref.get(), -50.0, units), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefSetM(ref.get(), -7.0, units), FG_SUCCESS);
  return ref;
}

// Points, lines, areas with islands, multipart, z, measures, both,
// annotation, CAD and coordinates near 2^31. Areas are in the verified
// form the server stores: outer rings counterclockwise, islands clockwise.
inline std::vector<ShapeCase> round_trip_cases() {
  constexpr int32_t kTop = 2147483647;
  return {
      {"point", FG_SHAPE_POINT, {{100, 200}}, {}, {}},
      {"simple line", FG_SHAPE_SIMPLE_LINE, {{1, 1}, {50, 80}, {90, 10}}, {}, {}},
      {"line crossing itself", FG_SHAPE_LINE, {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {}, {}},
      {"area with islands",
       FG_SHAPE_AREA,
       {{0, 0},
        {100, 0},
        {100, 100},
        {0, 100},
        {0, 0},
        {10, 10},
        {20, 20},
        {20, 10},
        {10, 10},
        {50, 50},
        {60, 60},
        {60, 50},
        {50, 50}},
       {},
       {}},
      {"multipart area",
       FG_SHAPE_MULTIAREA,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, kSep, {20, 20}, {30, 30}, {20, 30}, {20, 20}},
       {},
       {}},
      {"multipart line", FG_SHAPE_MULTILINE, {{0, 0}, {5, 5}, kSep, {7, 7}, {9, 1}, {12, 4}}, {}, {}},
      {"multipoint", FG_SHAPE_MULTIPOINT, {{3, 4}, {5, 6}, {7, 8}}, {}, {}},
      {"line z", FG_SHAPE_SIMPLE_LINE, {{1, 2}, {3, 4}, {5, 9}}, {0, 77, 123456}, {}},
      {"line measures with a missing one", FG_SHAPE_SIMPLE_LINE, {{1, 2}, {3, 4}, {5, 9}}, {}, {10, -1, 30}},
      {"multipart area z and measures, separator values kept",
       FG_SHAPE_MULTIAREA,
       {{0, 0}, {10, 10}, {0, 10}, {0, 0}, kSep, {20, 20}, {30, 30}, {20, 30}, {20, 20}},
       {1, 2, 3, 1, 99, 5, 6, 7, 5},
       {4, -1, 6, 4, 42, 8, 9, 10, 8}},
      {"point with annotation", FG_SHAPE_POINT, {{1000, 2000}}, {}, {}, "Elm Rd"},
      {"line with annotation and CAD",
       FG_SHAPE_SIMPLE_LINE,
       {{1, 1}, {2, 2}},
       {},
       {},
       "Main St",
       {1, 2, 3, 0, 255}},
      {"near 2^31",
       FG_SHAPE_AREA,
       {{kTop - 10, kTop - 10}, {kTop, kTop - 10}, {kTop, kTop}, {kTop - 10, kTop}, {kTop - 10, kTop - 10}},
       {kTop, kTop - 1, 0, 1, kTop},
       {kTop, 0, 1, kTop - 3, kTop}},
      {"multipoint near 2^31", FG_SHAPE_MULTIPOINT, {{0, kTop}, {kTop, 0}, {1, 1}}, {}, {}},
  };
}

// The rings of an area as cycles of (x, y), each started at its least
// rotation and without its closing point, sorted: two verified forms of one
// area give the same list, whatever vertex their rings start at or in which
// order their parts come.
using Cycle = std::vector<std::pair<int32_t, int32_t>>;
inline std::vector<Cycle> area_cycles(const FgShape& s) {
  std::vector<Cycle> cycles;
  const int32_t n = s.num_points;
  auto same = [&](int32_t i, int32_t j) {
    return s.points[i].x == s.points[j].x && s.points[i].y == s.points[j].y;
  };
  for (int32_t b = 0; b < n;) {
    int32_t e = b;
    while (e < n && !(s.points[e].x == kSep.x && s.points[e].y == kSep.y)) ++e;
    for (int32_t r = b; r < e;) {
      int32_t j = e - 1;  // a ring ends at the last later copy of its first point
      while (j > r && !same(j, r)) --j;
      if (j == r) return {};  // not an area
      Cycle ring;
      for (int32_t i = r; i < j; ++i) ring.emplace_back(s.points[i].x, s.points[i].y);
      Cycle best = ring;
      for (size_t k = 1; k < ring.size(); ++k) {
        std::rotate(ring.begin(), ring.begin() + 1, ring.end());
        best = std::min(best, ring);
      }
      cycles.push_back(std::move(best));
      r = j + 1;
    }
    b = e + 1;
  }
  std::sort(cycles.begin(), cycles.end());
  return cycles;
}

// An area whose rings touch themselves at a point (as verification leaves
// them, but for the last case), and the geometry it is written as, given as
// the shape that geometry reads back as without its companion value (each
// polygon one part, its rings one after another; the kind from the
// geometry's).
struct TouchingCase {
  ShapeCase shape;
  ShapeCase written;
};

inline std::vector<TouchingCase> touching_ring_cases() {
  const std::vector<POINT> once{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10},
                                {7, 5},  {3, 5}, {5, 10}, {0, 10}};
  const std::vector<POINT> once_written{{0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10},
                                        {0, 10}, {7, 5}, {3, 5},  {5, 10},  {7, 5}};
  std::vector<POINT> two_parts{{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}, kSep};
  std::vector<POINT> two_parts_written = two_parts;
  two_parts.insert(two_parts.end(), once.begin(), once.end());
  two_parts_written.insert(two_parts_written.end(), once_written.begin(), once_written.end());
  return {
      {{"an island touching the outer ring", FG_SHAPE_AREA, once}, {"", FG_SHAPE_AREA, once_written}},
      {{"an island touching the outer ring and a second island touching the first",
        FG_SHAPE_AREA,
        {{0, 10},
         {0, 0},
         {10, 0},
         {10, 10},
         {5, 10},
         {7, 5},
         {3, 5},
         {4, 2},
         {2, 2},
         {3, 5},
         {5, 10},
         {0, 10}}},
       {"",
        FG_SHAPE_AREA,
        {{0, 10},
         {0, 0},
         {10, 0},
         {10, 10},
         {5, 10},
         {0, 10},
         {4, 2},
         {2, 2},
         {3, 5},
         {4, 2},
         {7, 5},
         {3, 5},
         {5, 10},
         {7, 5}}}},
      {{"two islands touching the outer ring at two points",
        FG_SHAPE_AREA,
        {{10, 0},
         {10, 10},
         {5, 10},
         {6, 7},
         {4, 7},
         {5, 10},
         {0, 10},
         {0, 0},
         {5, 0},
         {4, 3},
         {6, 3},
         {5, 0},
         {10, 0}}},
       {"",
        FG_SHAPE_AREA,
        {{10, 0},
         {10, 10},
         {5, 10},
         {0, 10},
         {0, 0},
         {5, 0},
         {10, 0},
         {6, 7},
         {4, 7},
         {5, 10},
         {6, 7},
         {4, 3},
         {6, 3},
         {5, 0},
         {4, 3}}}},
      {{"two islands touching each other (one island ring touching itself)",
        FG_SHAPE_AREA,
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 5}, {5, 5}, {8, 8}, {8, 5}, {5, 5}, {2, 2}}},
       {"",
        FG_SHAPE_AREA,
        {{0, 0},
         {10, 0},
         {10, 10},
         {0, 10},
         {0, 0},
         {8, 8},
         {8, 5},
         {5, 5},
         {8, 8},
         {2, 2},
         {2, 5},
         {5, 5},
         {2, 2}}}},
      {{"a multipart area, one part touching itself", FG_SHAPE_MULTIAREA, two_parts},
       {"", FG_SHAPE_MULTIAREA, two_parts_written}},
      {{"z and measures that differ where the ring touches itself",
        FG_SHAPE_AREA,
        once,
        {1, 2, 3, 4, 50, 6, 7, 51, 1},
        {10, 11, 12, 13, 60, 15, 16, -1, 10}},
       {"",
        FG_SHAPE_AREA,
        once_written,
        {1, 2, 3, 4, 50, 1, 6, 7, 51, 6},
        {10, 11, 12, 13, 60, 10, 15, 16, -1, 15}}},
      // Not a verified form: two lobes in one ring that starts where they
      // touch. The ring ends at the last copy of its start.
      {{"a ring of two lobes touching at its start",
        FG_SHAPE_AREA,
        {{5, 5}, {10, 5}, {10, 10}, {5, 10}, {5, 5}, {0, 5}, {0, 0}, {5, 0}, {5, 5}}},
       {"",
        FG_SHAPE_MULTIAREA,
        {{10, 5}, {10, 10}, {5, 10}, {5, 5}, {10, 5}, kSep, {5, 5}, {0, 5}, {0, 0}, {5, 0}, {5, 5}}}},
  };
}

}  // namespace shape_store_test
