// Verification against an independent library (GEOS, test only): random
// areas on a small grid whose rings meet at vertices (islands touching each
// other and the outer ring, several rings through one point, parts touching
// at a point), kept when GEOS calls them valid and no vertex lies inside
// another side (which this system refuses on purpose). Each is written with
// every start and direction of every ring and every order of the islands
// (a fixed random sample of them for the larger layouts): every variant
// verifies, with the area GEOS gives and the same rings.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "test_shapes.h"
#include "verify/ring_variants.h"

namespace {

using vak::geometry::test::areaOf;
using vak::geometry::test::layout;
using vak::geometry::test::Part;
using vak::geometry::test::Ring;
using vak::geometry::test::ringsOf;
using vak::geometry::test::startedAt;

struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  ~Geos() { GEOS_finish_r(h); }
};

std::string wkt(const std::vector<Part>& parts) {
  std::string w = parts.size() > 1 ? "MULTIPOLYGON(" : "POLYGON";
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p) w += ',';
    w += '(';
    for (size_t r = 0; r < parts[p].size(); ++r) {
      if (r) w += ',';
      w += '(';
      for (size_t i = 0; i < parts[p][r].size(); ++i) {
        if (i) w += ',';
        w += std::to_string(parts[p][r][i].x) + ' ' + std::to_string(parts[p][r][i].y);
      }
      w += ')';
    }
    w += ')';
  }
  if (parts.size() > 1) w += ')';
  return w;
}

// GEOS's area of a valid layout, or -1.
double geosArea(const Geos& g, const std::string& text) {
  GEOSWKTReader* reader = GEOSWKTReader_create_r(g.h);
  GEOSGeometry* geom = GEOSWKTReader_read_r(g.h, reader, text.c_str());
  GEOSWKTReader_destroy_r(g.h, reader);
  double area = -1.0;
  if (geom != nullptr && GEOSisValid_r(g.h, geom) == 1 && GEOSArea_r(g.h, geom, &area) != 1) area = -1.0;
  if (geom != nullptr) GEOSGeom_destroy_r(g.h, geom);
  return area;
}

__int128 cross(const POINT& a, const POINT& b, const POINT& c) {
  return static_cast<__int128>(b.x - a.x) * (c.y - a.y) - static_cast<__int128>(b.y - a.y) * (c.x - a.x);
}

// Whether some vertex lies on another side away from its ends.
bool vertexInsideASide(const std::vector<Part>& parts) {
  std::vector<POINT> vertices;
  std::vector<std::pair<POINT, POINT>> sides;
  for (const Part& part : parts)
    for (const Ring& r : part)
      for (size_t i = 0; i + 1 < r.size(); ++i) {
        vertices.push_back(r[i]);
        sides.emplace_back(r[i], r[i + 1]);
      }
  for (const auto& [a, b] : sides)
    for (const POINT& v : vertices) {
      if (v == a || v == b || cross(a, b, v) != 0) continue;
      if (v.x >= std::min(a.x, b.x) && v.x <= std::max(a.x, b.x) && v.y >= std::min(a.y, b.y) &&
          v.y <= std::max(a.y, b.y))
        return true;
    }
  return false;
}

// Whether two rings pass one point.
bool ringsMeet(const std::vector<Part>& parts) {
  std::vector<std::pair<POINT, size_t>> seen;
  size_t k = 0;
  for (const Part& part : parts)
    for (const Ring& r : part) {
      for (size_t i = 0; i + 1 < r.size(); ++i) {
        for (const auto& [p, ring] : seen)
          if (p == r[i] && ring != k) return true;
        seen.emplace_back(r[i], k);
      }
      ++k;
    }
  return false;
}

class Layouts {
 public:
  explicit Layouts(unsigned seed) : rng_(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A closed ring through the given corners, in that order.
  static Ring closed(std::vector<POINT> pts) {
    pts.push_back(pts.front());
    return pts;
  }

  // A triangle (sometimes a quadrilateral) of vertices taken from `shared`
  // (points other rings pass) or from the grid inside 1 .. g-1.
  Ring smallRing(const std::vector<POINT>& shared, int g) {
    const int n = pick(0, 4) == 0 ? 4 : 3;
    std::vector<POINT> pts;
    while (static_cast<int>(pts.size()) < n) {
      const POINT p = !shared.empty() && pick(0, 1) == 0
                          ? shared[static_cast<size_t>(pick(0, static_cast<int>(shared.size()) - 1))]
                          : POINT{pick(1, g - 1), pick(1, g - 1)};
      if (std::find(pts.begin(), pts.end(), p) == pts.end()) pts.push_back(p);
    }
    return closed(pts);
  }

  // A rectangle 0 .. g with some more vertices on its sides, and islands
  // that may pass those vertices and each other's.
  std::vector<Part> islands(int g) {
    std::vector<POINT> outer;
    for (int x = 0; x < g; ++x)
      if (x == 0 || pick(0, 2) == 0) outer.push_back({x, 0});
    for (int y = 0; y < g; ++y)
      if (y == 0 || pick(0, 2) == 0) outer.push_back({g, y});
    for (int x = g; x > 0; --x)
      if (x == g || pick(0, 2) == 0) outer.push_back({x, g});
    for (int y = g; y > 0; --y)
      if (y == g || pick(0, 2) == 0) outer.push_back({0, y});
    std::vector<POINT> shared(outer);
    Part part{closed(outer)};
    const int n = pick(1, 4);
    for (int i = 0; i < n; ++i) {
      part.push_back(smallRing(shared, g));
      shared.insert(shared.end(), part.back().begin(), part.back().end() - 1);
    }
    return {part};
  }

  // Two to four triangles around one point, as islands of a square or as
  // parts of their own.
  std::vector<Part> fan(int g) {
    const POINT c{pick(2, g - 2), pick(2, g - 2)};
    const bool asIslands = pick(0, 1) == 0;
    Part outer{closed({{0, 0}, {g, 0}, {g, g}, {0, g}})};
    std::vector<Part> parts;
    const int n = pick(2, 4);
    for (int i = 0; i < n; ++i) {
      const int lo = asIslands ? 1 : 0, hi = asIslands ? g - 1 : g;
      const Ring r = closed({c, {pick(lo, hi), pick(lo, hi)}, {pick(lo, hi), pick(lo, hi)}});
      if (asIslands)
        outer.push_back(r);
      else
        parts.push_back(Part{r});
    }
    if (asIslands) parts.insert(parts.begin(), outer);
    return parts;
  }

  // Two or three parts meeting at vertices, one of them sometimes with an
  // island.
  std::vector<Part> touchingParts(int g) {
    std::vector<POINT> shared;
    std::vector<Part> parts;
    const int n = pick(2, 3);
    for (int i = 0; i < n; ++i) {
      Ring r = smallRing(shared, g);
      shared.insert(shared.end(), r.begin(), r.end() - 1);
      parts.push_back(Part{r});
    }
    if (pick(0, 2) == 0) parts[0].push_back(smallRing(shared, g));
    return parts;
  }

 private:
  std::mt19937 rng_;
};

// The islands of each part in the order `orders` gives, each ring started at
// `starts` and turned where `turns` says.
std::vector<Part> variantOf(const std::vector<Part>& parts, const std::vector<std::vector<size_t>>& orders,
                            const std::vector<size_t>& starts, const std::vector<bool>& turns) {
  std::vector<Part> out;
  size_t k = 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    out.push_back(Part{parts[p][0]});
    for (const size_t i : orders[p]) out.back().push_back(parts[p][i]);
    for (Ring& r : out.back()) {
      r = startedAt(r, starts[k]);
      if (turns[k]) std::reverse(r.begin(), r.end());
      ++k;
    }
  }
  return out;
}

TEST(VerifyVsGeos, ValidLayoutsVerifyTheSameWayInEveryVariant) {
  Geos g;
  Layouts gen(20261217);
  std::mt19937 pickVariant(7);
  constexpr int kLayouts = 480;
  constexpr size_t kAllBelow = 1024;  // larger layouts: this many random variants
  int layouts = 0, failures = 0, touching = 0;
  size_t variants = 0;
  for (int attempt = 0; layouts < kLayouts && attempt < 200000; ++attempt) {
    const int kind = attempt % 3;
    const std::vector<Part> parts = kind == 0   ? gen.islands(gen.pick(4, 7))
                                    : kind == 1 ? gen.fan(gen.pick(5, 8))
                                                : gen.touchingParts(gen.pick(4, 7));
    if (vertexInsideASide(parts)) continue;
    const std::string text = wkt(parts);
    const double area = geosArea(g, text);
    if (area <= 0.0) continue;
    ++layouts;
    if (ringsMeet(parts)) ++touching;

    std::vector<size_t> sizes;
    size_t rings = 0;
    double count = 1.0;
    std::vector<std::vector<size_t>> orders;
    for (const Part& part : parts) {
      orders.emplace_back(part.size() - 1);
      std::iota(orders.back().begin(), orders.back().end(), size_t{1});
      for (size_t i = 2; i < part.size(); ++i) count *= static_cast<double>(i);
      for (const Ring& r : part) {
        sizes.push_back(r.size() - 1);
        count *= 2.0 * static_cast<double>(r.size() - 1);
        ++rings;
      }
    }
    std::vector<Ring> want;
    int bad = 0;
    auto check = [&](const std::vector<std::vector<size_t>>& o, const std::vector<size_t>& starts,
                     const std::vector<bool>& turns) {
      const std::vector<Part> v = variantOf(parts, o, starts, turns);
      auto s = areaOf(v);
      const int rc = FgsShapeVerify(s.get());
      ++variants;
      bool ok = rc == FG_SUCCESS && s->area == area;
      if (ok) {
        if (want.empty()) {
          want = ringsOf(*s);
          // The verified form verifies to itself.
          auto again = areaOf({});
          ASSERT_EQ(FgsShapeAllocate(again.get(), s->num_points, 0, 0), FG_SUCCESS);
          std::copy(s->points, s->points + s->num_points, again->points);
          again->num_points = s->num_points;
          again->entity = s->entity;
          EXPECT_EQ(FgsShapeVerify(again.get()), FG_SUCCESS) << text;
          EXPECT_EQ(ringsOf(*again), want) << text;
        }
        ok = ringsOf(*s) == want;
      }
      if (!ok && ++bad <= 2)
        ADD_FAILURE() << text << " (area " << area << "): " << rc << ", area " << s->area << " for "
                      << ::testing::PrintToString(layout(v));
    };
    if (count <= static_cast<double>(kAllBelow)) {
      // Every order, start and direction.
      std::vector<std::vector<size_t>> o = orders;
      for (bool more = true; more;) {
        std::vector<size_t> starts(rings, 0);
        std::vector<size_t> limits(sizes);
        limits.insert(limits.end(), rings, 2);
        std::vector<size_t> counters(limits.size(), 0);
        do {
          std::vector<bool> turns(rings);
          for (size_t k = 0; k < rings; ++k) turns[k] = counters[rings + k] == 1;
          check(o,
                std::vector<size_t>(counters.begin(), counters.begin() + static_cast<std::ptrdiff_t>(rings)),
                turns);
        } while (vak::geometry::test::advance(counters, limits));
        more = false;
        for (auto& each : o)
          if (std::next_permutation(each.begin(), each.end())) {
            more = true;
            break;
          }
      }
    } else {
      for (size_t n = 0; n < kAllBelow; ++n) {
        std::vector<std::vector<size_t>> o = orders;
        for (auto& each : o) std::shuffle(each.begin(), each.end(), pickVariant);
        std::vector<size_t> starts(rings);
        std::vector<bool> turns(rings);
        for (size_t k = 0; k < rings; ++k) {
          starts[k] = std::uniform_int_distribution<size_t>(0, sizes[k] - 1)(pickVariant);
          turns[k] = std::uniform_int_distribution<int>(0, 1)(pickVariant) == 1;
        }
        check(o, starts, turns);
      }
    }
    if (bad > 0) ++failures;
  }
  EXPECT_EQ(layouts, kLayouts);
  EXPECT_GT(touching, kLayouts / 2);  // most layouts have rings meeting at a point
  EXPECT_EQ(failures, 0) << "of " << layouts << " layouts (" << variants << " variants)";
}

}  // namespace
