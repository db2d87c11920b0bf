// Small builders for the feature codec tests: an owning feature record,
// shapes from point lists, and comparison of shapes and annotation records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "protocol/compressed_feature.h"

namespace vak::feature::test {

using Bytes = std::vector<uint8_t>;

// A zero-filled COMPRESSED_FEATURE that frees what it owns.
struct Feature {
  COMPRESSED_FEATURE f{};
  Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;
  ~Feature() { VKS_comp_feature_free(&f); }

  // Gives the shape these points (z and m when given) and the entity.
  void set(int16_t entity, const std::vector<POINT>& points, const std::vector<int32_t>& z = {},
           const std::vector<int32_t>& m = {}) {
    const auto n = static_cast<int32_t>(points.size());
    ASSERT_EQ(FgsShapeAllocate(&f.shape, n, z.empty() ? 0 : 1, m.empty() ? 0 : 1), FG_SUCCESS);
    for (size_t i = 0; i < points.size(); ++i) {
      f.shape.points[i] = points[i];
      if (!z.empty()) f.shape.zvals[i] = z[i];
      if (!m.empty()) f.shape.mvals[i] = m[i];
    }
    f.shape.num_points = n;
    f.shape.entity = entity;
  }

  Bytes bytes() const {
    const int32_t size = VKS_get_compressed_buffer_size(&f);
    EXPECT_GE(size, 8);
    return size < 0 ? Bytes{} : Bytes(f.buffer, f.buffer + size);
  }

  // Receives `bytes` as the channel does: point count and buffer.
  void receive(const Bytes& bytes, int32_t num_points) {
    ASSERT_EQ(VKS_comp_feature_alloc_by_size(&f, 0, static_cast<int32_t>(bytes.size())), 0);
    if (!bytes.empty()) std::memcpy(f.buffer, bytes.data(), bytes.size());
    f.shape.num_points = num_points;
  }
};

inline std::vector<POINT> pointsOf(const FgShape& s) { return {s.points, s.points + s.num_points}; }
inline std::vector<int32_t> zOf(const FgShape& s) {
  return s.zvals ? std::vector<int32_t>(s.zvals, s.zvals + s.num_points) : std::vector<int32_t>{};
}
inline std::vector<int32_t> mOf(const FgShape& s) {
  return s.mvals ? std::vector<int32_t>(s.mvals, s.mvals + s.num_points) : std::vector<int32_t>{};
}

// A new shape (own coordinate reference) with these points.
inline geometry::ShapePtr shapeOf(int16_t entity, const std::vector<POINT>& points,
                                  const std::vector<int32_t>& z = {}, const std::vector<int32_t>& m = {}) {
  geometry::ShapePtr s = geometry::makeShape();
  EXPECT_TRUE(s);
  const auto n = static_cast<int32_t>(points.size());
  EXPECT_EQ(FgsShapeAllocate(s.get(), n, z.empty() ? 0 : 1, m.empty() ? 0 : 1), FG_SUCCESS);
  for (size_t i = 0; i < points.size(); ++i) {
    s->points[i] = points[i];
    if (!z.empty()) s->zvals[i] = z[i];
    if (!m.empty()) s->mvals[i] = m[i];
  }
  s->num_points = n;
  s->entity = entity;
  return s;
}

}  // namespace vak::feature::test

inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline std::ostream& operator<<(std::ostream& os, const POINT& p) {
  return os << "(" << p.x << "," << p.y << ")";
}
