// Rings of one part that share sides or touch, written one after another in
// any order, from any vertex and in either direction: fans, strips and
// chains of triangles and squares, and loops apart outside the outer ring.
// Every variant of a layout gets one status; an accepted layout (no ring
// lies inside another) keeps the area of GEOS's union of its rings and the
// same rings. Written with a ring marker between two rings (as the readers
// write them) that holds for every layout; written without, where rings
// share many points, the same points can be the rings of another layout.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/wkb.h"
#include "geometry/wkt.h"
#include "test_shapes.h"
#include "verify/ring_variants.h"

namespace {

using vak::geometry::test::areaOf;
using vak::geometry::test::layout;
using vak::geometry::test::Part;
using vak::geometry::test::Ring;
using vak::geometry::test::startedAt;

Ring triangle(POINT a, POINT b, POINT c) { return Ring{a, b, c, a}; }
Ring square(int32_t x, int32_t y, int32_t side) {
  return Ring{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
}

struct Layout {
  std::string name;
  std::vector<Ring> rings;
  int want;
  bool unmarked = true;  // also read alike without ring markers
};

// The fan of k triangles from (6 6), each sharing a side with the next.
std::vector<Ring> fan(size_t k) {
  const POINT rim[] = {{14, 10}, {12, 12}, {10, 14}, {9, 15}, {8, 16}, {6, 17}, {4, 16}, {2, 14}, {1, 11}};
  std::vector<Ring> rings;
  for (size_t i = 0; i < k; ++i) rings.push_back(triangle({6, 6}, rim[i + 1], rim[i]));
  return rings;
}

std::vector<Layout> layouts() {
  std::vector<Layout> all;
  for (size_t k = 2; k <= 8; ++k) all.push_back({"fan of " + std::to_string(k), fan(k), FG_SUCCESS, k <= 4});
  // Strips of triangles between two rows.
  for (int32_t k = 2; k <= 7; ++k) {
    Layout l{"strip of " + std::to_string(k), {}, FG_SUCCESS, k <= 5};
    for (int32_t i = 0; i < k; ++i)
      l.rings.push_back(i % 2 == 0
                            ? triangle({2 * (i / 2) + 1, 0}, {2 * (i / 2) + 2, 4}, {2 * (i / 2), 4})
                            : triangle({2 * (i / 2) + 1, 0}, {2 * (i / 2) + 3, 0}, {2 * (i / 2) + 2, 4}));
    all.push_back(l);
  }
  // Chains of squares in a row.
  for (int32_t k = 2; k <= 8; ++k) {
    Layout l{"chain of " + std::to_string(k) + " squares", {}, FG_SUCCESS};
    for (int32_t i = 0; i < k; ++i) l.rings.push_back(square(3 * i, 0, 3));
    all.push_back(l);
  }
  all.push_back({"three squares in an L", {square(0, 0, 2), square(2, 0, 2), square(2, 2, 2)}, FG_SUCCESS});
  all.push_back({"squares at a corner", {square(0, 0, 2), square(2, 2, 2)}, FG_SUCCESS});
  all.push_back(
      {"two squares and one at a corner", {square(0, 0, 2), square(2, 0, 2), square(4, 2, 2)}, FG_SUCCESS});
  all.push_back({"four triangles filling a square",
                 {triangle({4, 4}, {0, 0}, {8, 0}), triangle({4, 4}, {8, 0}, {8, 8}),
                  triangle({4, 4}, {8, 8}, {0, 8}), triangle({4, 4}, {0, 8}, {0, 0})},
                 FG_SUCCESS});
  all.push_back({"four triangles touching at their apex",
                 {triangle({4, 4}, {0, 0}, {4, 0}), triangle({4, 4}, {8, 0}, {8, 4}),
                  triangle({4, 4}, {8, 8}, {4, 8}), triangle({4, 4}, {0, 8}, {0, 4})},
                 FG_SUCCESS});
  {
    Layout l{"eight squares round a hole", {}, FG_SUCCESS, false};
    for (const POINT c : {POINT{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2}})
      l.rings.push_back(square(c.x, c.y, 2));
    all.push_back(l);
    const POINT round[] = {{0, 0}, {4, 0}, {8, 0}, {8, 4}, {8, 8}, {4, 8}, {0, 8}, {0, 4}};
    Layout t{"eight triangles round a point", {}, FG_SUCCESS, false};
    for (size_t i = 0; i < 8; ++i) t.rings.push_back(triangle({4, 4}, round[i], round[(i + 1) % 8]));
    all.push_back(t);
  }
  // Loops touching nothing outside the outer ring.
  all.push_back({"a square apart", {square(0, 0, 4), square(10, 10, 2)}, FG_HOLE_OUTSIDE_SHELL});
  all.push_back({"a chain and a square apart",
                 {square(0, 0, 3), square(3, 0, 3), square(20, 0, 2)},
                 FG_HOLE_OUTSIDE_SHELL});
  all.push_back({"a fan and a triangle apart",
                 {triangle({6, 6}, {12, 12}, {14, 10}), triangle({6, 6}, {10, 14}, {12, 12}),
                  triangle({30, 30}, {32, 30}, {30, 32})},
                 FG_HOLE_OUTSIDE_SHELL});
  return all;
}

// GEOS's area of the union of the rings, each taken as a polygon.
double unionArea(const std::vector<Ring>& rings) {
  GEOSContextHandle_t h = GEOS_init_r();
  std::string text = "GEOMETRYCOLLECTION(";
  for (size_t r = 0; r < rings.size(); ++r) {
    text += r == 0 ? "POLYGON((" : ",POLYGON((";
    for (size_t i = 0; i < rings[r].size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(rings[r][i].x);
      text += ' ';
      text += std::to_string(rings[r][i].y);
    }
    text += "))";
  }
  text += ')';
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  GEOSGeometry* all = GEOSWKTReader_read_r(h, reader, text.c_str());
  GEOSWKTReader_destroy_r(h, reader);
  double area = -1.0;
  if (all != nullptr) {
    GEOSGeometry* joined = GEOSUnaryUnion_r(h, all);
    if (joined == nullptr || GEOSArea_r(h, joined, &area) != 1) area = -1.0;
    if (joined != nullptr) GEOSGeom_destroy_r(h, joined);
    GEOSGeom_destroy_r(h, all);
  }
  GEOS_finish_r(h);
  return area;
}

// Random variants of a layout: the rings in any order, each from any vertex
// and in either direction, in one part.
std::vector<POINT> variant(const std::vector<Ring>& rings, std::mt19937& rng, bool marked) {
  std::vector<Ring> ordered = rings;
  std::shuffle(ordered.begin(), ordered.end(), rng);
  for (Ring& r : ordered) {
    r = startedAt(r, rng() % (r.size() - 1));
    if (rng() % 2 == 1) std::reverse(r.begin(), r.end());
  }
  return layout({Part(ordered.begin(), ordered.end())}, marked);
}

// Verifies the points as one area; the status, the area and the rings.
struct Verified {
  int rc;
  double area;
  std::vector<Ring> rings;
};
Verified verified(const std::vector<POINT>& pts) {
  auto s = areaOf({Part{Ring(pts)}});
  const int rc = FgsShapeVerify(s.get());
  return {rc, s->area, rc == FG_SUCCESS ? vak::geometry::test::ringsOf(*s) : std::vector<Ring>{}};
}

TEST(VerifySharedSides, EveryVariantOneStatusAndTheUnionsArea) {
  // 1,500 variants a layout and way of writing, or VAK_RING_VARIANTS for all
  // of them together (the sanitizer build's share).
  const std::vector<Layout> all = layouts();
  size_t count = 1500;
  if (const char* v = std::getenv("VAK_RING_VARIANTS"); v != nullptr && std::atol(v) > 0)
    count = std::clamp<size_t>(static_cast<size_t>(std::atol(v)) / (2 * all.size()), 1, count);
  std::mt19937 rng(135);
  for (const Layout& l : all) {
    const double want = l.want == FG_SUCCESS ? unionArea(l.rings) : 0.0;
    ASSERT_GT(want + (l.want == FG_SUCCESS ? 0 : 1), 0.0) << l.name;
    for (const bool marked : {true, false}) {
      if (!marked && !l.unmarked) continue;
      int failures = 0;
      std::vector<Ring> rings;  // of the first accepted variant
      for (size_t v = 0; v < count; ++v) {
        const std::vector<POINT> pts = variant(l.rings, rng, marked);
        const Verified got = verified(pts);
        if (got.rc == FG_SUCCESS && rings.empty()) rings = got.rings;
        const bool ok =
            got.rc == l.want && (got.rc != FG_SUCCESS || (got.area == want && got.rings == rings));
        if (!ok && ++failures <= 3)
          ADD_FAILURE() << l.name << (marked ? ", marked: " : ": ") << got.rc << " (area " << got.area
                        << ", union " << want << ") for " << ::testing::PrintToString(pts);
      }
      EXPECT_EQ(failures, 0) << l.name << (marked ? ", marked" : "");
    }
  }
}

// The fan of six with its rings marked, in every order (each ring from a
// random vertex and way) and from every vertex both ways (in the order
// written): area 58 every time, never five of its triangles. Under
// VAK_RING_VARIANTS (the sanitizer build) every k-th of the 46,656 ways,
// a quarter of that count of them.
TEST(VerifySharedSides, FanOfSixEveryVariant) {
  size_t stride = 1;
  if (const char* v = std::getenv("VAK_RING_VARIANTS"); v != nullptr && std::atol(v) > 0)
    stride = std::max<size_t>(1, 46656 / std::max<size_t>(1, static_cast<size_t>(std::atol(v)) / 4));
  const std::vector<Ring> rings = fan(6);
  const Verified first = verified(layout({Part(rings.begin(), rings.end())}, true));
  ASSERT_EQ(first.rc, FG_SUCCESS);
  EXPECT_EQ(first.area, 58);
  std::mt19937 rng(58);
  int failures = 0;
  auto check = [&](const std::vector<Ring>& written) {
    const std::vector<POINT> pts = layout({Part(written.begin(), written.end())}, true);
    const Verified got = verified(pts);
    if ((got.rc != FG_SUCCESS || got.area != 58 || got.rings != first.rings) && ++failures <= 3)
      ADD_FAILURE() << got.rc << " (area " << got.area << ") for " << ::testing::PrintToString(pts);
  };
  std::vector<size_t> order{0, 1, 2, 3, 4, 5};
  do {
    std::vector<Ring> written;
    for (const size_t r : order) {
      written.push_back(startedAt(rings[r], rng() % 3));
      if (rng() % 2 == 1) std::reverse(written.back().begin(), written.back().end());
    }
    check(written);
  } while (std::next_permutation(order.begin(), order.end()));
  std::vector<size_t> way(6, 0);
  const std::vector<size_t> ways(6, 6);  // three starts, two directions
  size_t k = 0;
  do {
    if (k++ % stride != 0) continue;
    std::vector<Ring> written;
    for (size_t r = 0; r < 6; ++r) {
      written.push_back(startedAt(rings[r], way[r] % 3));
      if (way[r] >= 3) std::reverse(written.back().begin(), written.back().end());
    }
    check(written);
  } while (vak::geometry::test::advance(way, ways));
  EXPECT_EQ(failures, 0);
}

// Without markers the part has several readings: these points are the fan
// of six (58) and also five of its triangles (52), each ring written from
// its first vertex here. The markers tell the two layouts apart.
TEST(VerifySharedSides, MarkersTellLayoutsOfTheSamePointsApart) {
  const POINT o{6, 6};
  const std::vector<Ring> five = {triangle(o, {12, 12}, {14, 10}),
                                  {{9, 15}, {8, 16}, o, {9, 15}},
                                  {{10, 14}, o, {12, 12}, {10, 14}},
                                  triangle(o, {6, 17}, {4, 16}),
                                  {{6, 17}, {8, 16}, o, {6, 17}}};
  const std::vector<Ring> six = {triangle(o, {12, 12}, {14, 10}), triangle(o, {9, 15}, {8, 16}),
                                 triangle(o, {9, 15}, {10, 14}),  triangle(o, {12, 12}, {10, 14}),
                                 triangle(o, {6, 17}, {4, 16}),   {{6, 17}, {8, 16}, o, {6, 17}}};
  // The same points once the repeats where one ring starts at the point the
  // one before closed are dropped.
  auto compacted = [](std::vector<POINT> pts) {
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    return pts;
  };
  ASSERT_EQ(compacted(layout({Part(five.begin(), five.end())})),
            compacted(layout({Part(six.begin(), six.end())})));
  struct Case {
    const std::vector<Ring>* rings;
    double area;
  };
  for (const Case& c : {Case{&five, 52}, Case{&six, 58}}) {
    const Verified got = verified(layout({Part(c.rings->begin(), c.rings->end())}, true));
    EXPECT_EQ(got.rc, FG_SUCCESS);
    EXPECT_EQ(got.area, c.area);
    EXPECT_EQ(got.area, unionArea(*c.rings));
  }
}

// The rings as text and as well-known binary, written as given.
struct Written {
  std::string text = "POLYGON(";
  std::string wkb{'\x01', '\x03', '\0', '\0', '\0'};
  explicit Written(const std::vector<Ring>& rings) {
    put32(static_cast<uint32_t>(rings.size()));
    for (size_t r = 0; r < rings.size(); ++r) {
      text += r == 0 ? "(" : ",(";
      put32(static_cast<uint32_t>(rings[r].size()));
      for (size_t i = 0; i < rings[r].size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(rings[r][i].x);
        text += ' ';
        text += std::to_string(rings[r][i].y);
        putDouble(rings[r][i].x);
        putDouble(rings[r][i].y);
      }
      text += ')';
    }
    text += ')';
  }
  void put32(uint32_t u) {
    for (int b = 0; b < 4; ++b) wkb.push_back(static_cast<char>(u >> (8 * b)));
  }
  void putDouble(double d) {
    char bytes[8];
    std::memcpy(bytes, &d, 8);
    wkb.append(bytes, 8);
  }
};

// Whether both readers take the rings with the area want; the first
// failures are reported.
bool readsWhole(const std::vector<Ring>& rings, double want, const std::string& name, int& failures) {
  const Written w(rings);
  auto fromText = vak::geometry::makeShape();
  auto fromWkb = vak::geometry::makeShape();
  int code = 0;
  const int rcText = FgShapeFromText(0, w.text.c_str(), &code, fromText.get());
  const int rcWkb = FgShapeFromWkb(w.wkb.data(), w.wkb.size(), &code, fromWkb.get());
  const bool ok =
      rcText == FG_SUCCESS && fromText->area == want && rcWkb == FG_SUCCESS && fromWkb->area == want;
  if (!ok && ++failures <= 3)
    ADD_FAILURE() << name << ": text " << rcText << " (area " << fromText->area << "), binary " << rcWkb
                  << " (area " << fromWkb->area << "), union " << want << " for " << w.text;
  return ok;
}

// The readers know where each ring ends: the polygon as text and as
// well-known binary reads with the area of the union of its rings, every
// variant alike; among them variants whose points, without the rings' ends,
// are also the rings of another layout.
TEST(VerifySharedSides, ReadersKeepEveryVariantsRings) {
  struct Case {
    const char* name;
    std::vector<Ring> rings;
    double area;
  };
  const POINT o{6, 6};
  const Case cases[] = {
      {"fan of five",
       {triangle(o, {8, 16}, {6, 17}), triangle(o, {10, 14}, {9, 15}), triangle(o, {10, 14}, {12, 12}),
        triangle(o, {14, 10}, {12, 12}), triangle(o, {9, 15}, {8, 16})},
       47},
      {"fan of six",
       {triangle(o, {12, 12}, {14, 10}),
        triangle(o, {9, 15}, {8, 16}),
        triangle(o, {9, 15}, {10, 14}),
        triangle(o, {12, 12}, {10, 14}),
        triangle(o, {6, 17}, {4, 16}),
        {{6, 17}, {8, 16}, o, {6, 17}}},
       58},
      {"eight triangles round a point",
       {triangle({4, 4}, {4, 0}, {8, 0}),
        triangle({4, 4}, {4, 8}, {0, 8}),
        triangle({4, 4}, {4, 8}, {8, 8}),
        triangle({4, 4}, {8, 4}, {8, 8}),
        triangle({4, 4}, {0, 0}, {0, 4}),
        {{8, 0}, {4, 4}, {8, 4}, {8, 0}},
        {{4, 0}, {0, 0}, {4, 4}, {4, 0}},
        {{0, 8}, {4, 4}, {0, 4}, {0, 8}}},
       64},
      {"eight squares round a hole",
       {{{4, 2}, {6, 2}, {6, 4}, {4, 4}, {4, 2}},
        {{2, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 0}},
        {{0, 2}, {2, 2}, {2, 4}, {0, 4}, {0, 2}},
        {{2, 4}, {0, 4}, {0, 6}, {2, 6}, {2, 4}},
        {{4, 4}, {4, 6}, {6, 6}, {6, 4}, {4, 4}},
        {{2, 4}, {2, 6}, {4, 6}, {4, 4}, {2, 4}},
        {{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}},
        {{4, 2}, {4, 0}, {6, 0}, {6, 2}, {4, 2}}},
       32},
      {"strip of six",
       {triangle({4, 4}, {3, 0}, {2, 4}), triangle({5, 0}, {6, 4}, {7, 0}), triangle({5, 0}, {4, 4}, {6, 4}),
        triangle({5, 0}, {4, 4}, {3, 0}), triangle({2, 4}, {1, 0}, {3, 0}), triangle({2, 4}, {1, 0}, {0, 4})},
       24},
  };
  int failures = 0;
  for (const Case& c : cases) readsWhole(c.rings, c.area, c.name, failures);
  std::mt19937 rng(136);
  for (const Layout& l : layouts()) {
    if (l.want != FG_SUCCESS) continue;
    const double want = unionArea(l.rings);
    for (int v = 0; v < 60; ++v) {
      std::vector<Ring> written = l.rings;
      std::shuffle(written.begin(), written.end(), rng);
      for (Ring& r : written) {
        r = startedAt(r, rng() % (r.size() - 1));
        if (rng() % 2 == 1) std::reverse(r.begin(), r.end());
      }
      readsWhole(written, want, l.name, failures);
    }
  }
  EXPECT_EQ(failures, 0);
}

// The text reader: a loop apart, which verification refuses as written,
// is taken by the polygon generator's second reading (every ring on its own,
// nested) with every ring's area, whichever ring comes first; a fan whose
// rings start at their rim keeps every triangle.
TEST(VerifySharedSides, TextReaderKeepsEveryRingOrRefuses) {
  struct Case {
    const char* text;
    int want;
    double area;
  };
  const Case cases[] = {
      {"POLYGON((0 0,0 1,1 1,1 0,0 0),(12 1,12 3,1 3,1 1,12 1),(11 8,11 6,22 6,22 8,11 8))", FG_SUCCESS, 45},
      {"POLYGON((11 8,11 6,22 6,22 8,11 8),(0 0,0 1,1 1,1 0,0 0),(12 1,12 3,1 3,1 1,12 1))", FG_SUCCESS, 45},
      {"POLYGON((6 6,12 12,14 10,6 6),(6 6,10 14,12 12,6 6),(6 6,9 15,10 14,6 6),(6 6,8 16,9 15,6 6))",
       FG_SUCCESS, 36},
      {"POLYGON((9 15,8 16,6 6,9 15),(10 14,9 15,6 6,10 14),(12 12,10 14,6 6,12 12),(12 12,6 6,14 10,12 12))",
       FG_SUCCESS, 36},
      {"POLYGON((15 15,12 12,15 12,15 15),(18 15,15 15,18 12,18 15),(15 15,15 12,18 12,15 15),"
       "(15 15,15 18,12 18,15 15))",
       FG_SUCCESS, 18},
  };
  for (const Case& c : cases) {
    auto s = vak::geometry::makeShape();
    int code = 0;
    EXPECT_EQ(FgShapeFromText(0, c.text, &code, s.get()), c.want) << c.text;
    if (c.want == FG_SUCCESS) {
      EXPECT_EQ(s->area, c.area) << c.text;
    }
  }
}

}  // namespace
