// Relations, hulls and distances against an independent library (GEOS, test
// only), on random shapes of a small integer grid so that shared vertices,
// vertices on segments and collinear stretches are common.
//
// Inputs are kept where this system's boundary rules coincide with OGC's:
// lines are single open simple lines with distinct ends (the boundary of a
// line here is its parts' first and last points, with no mod-2 rule, so
// closed lines and parts meeting at their ends are left out); points are
// single points or multipoints.

#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "geometry/hull.h"
#include "geometry/relation.h"
#include "geometry/staged.h"
#include "index/prepared_shape.h"
#include "test_shapes.h"

namespace {

using vak::geometry::ShapePtr;

struct Geos {
  GEOSContextHandle_t h = GEOS_init_r();
  ~Geos() { GEOS_finish_r(h); }
};

struct Sample {
  ShapePtr shape;
  std::string wkt;
};

std::string coords(const std::vector<POINT>& pts) {
  std::string s;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(pts[i].x);
    s += ' ';
    s += std::to_string(pts[i].y);
  }
  return s;
}

ShapePtr shapeFrom(int16_t entity, const std::vector<POINT>& pts) {
  ShapePtr s = vak::geometry::makeShape();
  FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0);
  std::copy(pts.begin(), pts.end(), s->points);
  s->num_points = static_cast<int32_t>(pts.size());
  s->entity = entity;
  return s;
}

// Grid coordinates are scaled by this many system units, so that a vertex
// lies on a segment exactly or far from it, never within the half unit of
// rounding that counts as "on" here.
constexpr int kScale = 1000;

class Generator {
 public:
  // scale: system units per grid unit (1 puts near misses within rounding
  // distance everywhere).
  explicit Generator(unsigned seed, int scale = kScale) : rng_(seed), scale_(scale) {}

  int coord(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  int grid(int lo, int hi) { return coord(lo, hi) * scale_; }

  Sample points() {
    const int n = coord(1, 4);
    std::vector<POINT> pts;
    for (int i = 0; i < n; ++i) pts.push_back({grid(0, 20), grid(0, 20)});
    if (n == 1) return {shapeFrom(FG_SHAPE_POINT, pts), "POINT(" + coords(pts) + ")"};
    std::string w = "MULTIPOINT(";
    for (size_t i = 0; i < pts.size(); ++i) {
      if (i) w += ',';
      w += '(';
      w += coords({pts[i]});
      w += ')';
    }
    return {shapeFrom(FG_SHAPE_MULTIPOINT, pts), w + ")"};
  }

  // An open simple line with distinct ends, or an empty sample.
  Sample line() {
    const int n = coord(2, 6);
    std::vector<POINT> pts;
    for (int i = 0; i < n; ++i) {
      const POINT p{grid(0, 20), grid(0, 20)};
      if (pts.empty() || !(pts.back().x == p.x && pts.back().y == p.y)) pts.push_back(p);
    }
    if (pts.size() < 2 || (pts.front().x == pts.back().x && pts.front().y == pts.back().y)) return {};
    ShapePtr s = shapeFrom(FG_SHAPE_SIMPLE_LINE, pts);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(pts.size())) return {};
    return {std::move(s), "LINESTRING(" + coords(pts) + ")"};
  }

  std::vector<POINT> star(double cx, double cy, double rmin, double rmax, int n, bool ccw) {
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI), radius(rmin, rmax);
    std::vector<double> a(static_cast<size_t>(n));
    for (double& v : a) v = angle(rng_);
    std::sort(a.begin(), a.end());
    std::vector<POINT> r;
    for (double t : a) {
      const double rad = radius(rng_);
      const POINT p{static_cast<int32_t>(std::lround(cx + rad * std::cos(t))) * scale_,
                    static_cast<int32_t>(std::lround(cy + rad * std::sin(t))) * scale_};
      if (r.empty() || !(r.back().x == p.x && r.back().y == p.y)) r.push_back(p);
    }
    if (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
    r.push_back(r.front());
    if (!ccw) std::reverse(r.begin(), r.end());
    return r;
  }

  // A simple polygon, sometimes with an island, or an empty sample.
  Sample polygon() {
    const double cx = coord(6, 14), cy = coord(6, 14);
    std::vector<POINT> outer = star(cx, cy, 3, 8, coord(4, 8), true);
    std::vector<POINT> pts = outer;
    std::string w = "POLYGON((" + coords(outer) + ")";
    if (coord(0, 1) == 1) {
      std::vector<POINT> hole = star(cx, cy, 1, 2.5, coord(3, 5), false);
      pts.insert(pts.end(), hole.begin(), hole.end());
      w += ",(" + coords(hole) + ")";
    }
    w += ")";
    ShapePtr s = shapeFrom(FG_SHAPE_AREA, pts);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(pts.size())) return {};
    return {std::move(s), w};
  }

  // A polygon on a coarse grid (vertices and sides of two such polygons
  // often coincide or touch only at vertices), sometimes with a
  // rectangular island whose sides lie on grid lines.
  Sample coarsePolygon() {
    const double cx = coord(3, 5), cy = coord(3, 5);
    std::vector<POINT> outer = star(cx, cy, 1.5, 4, coord(3, 6), true);
    std::vector<POINT> pts = outer;
    std::string w = "POLYGON((" + coords(outer) + ")";
    if (coord(0, 2) == 0) {
      const int x0 = coord(1, 6), y0 = coord(1, 6), x1 = x0 + coord(1, 2), y1 = y0 + coord(1, 2);
      const std::vector<POINT> hole{{x0 * scale_, y0 * scale_},
                                    {x0 * scale_, y1 * scale_},
                                    {x1 * scale_, y1 * scale_},
                                    {x1 * scale_, y0 * scale_},
                                    {x0 * scale_, y0 * scale_}};
      pts.insert(pts.end(), hole.begin(), hole.end());
      w += ",(" + coords(hole) + ")";
    }
    w += ")";
    ShapePtr s = shapeFrom(FG_SHAPE_AREA, pts);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(pts.size())) return {};
    return {std::move(s), w};
  }

  // A line running along some sides of the area's first ring (either way),
  // with a random point before and after now and then.
  Sample lineAlong(const FgShape& area) {
    int32_t n = 1;
    while (n < area.num_points &&
           !(area.points[n].x == area.points[0].x && area.points[n].y == area.points[0].y))
      ++n;
    std::vector<POINT> pts;
    if (coord(0, 1) == 1) pts.push_back({grid(0, 8), grid(0, 8)});
    const int start = coord(0, n - 1), count = coord(1, 3);
    for (int i = 0; i <= count; ++i) pts.push_back(area.points[(start + i) % n]);
    if (coord(0, 1) == 1) pts.push_back({grid(0, 8), grid(0, 8)});
    if (coord(0, 1) == 1) std::reverse(pts.begin(), pts.end());
    std::vector<POINT> clean;
    for (const POINT& p : pts)
      if (clean.empty() || !(clean.back().x == p.x && clean.back().y == p.y)) clean.push_back(p);
    if (clean.size() < 2 || (clean.front().x == clean.back().x && clean.front().y == clean.back().y))
      return {};
    ShapePtr s = shapeFrom(FG_SHAPE_SIMPLE_LINE, clean);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(clean.size()))
      return {};
    return {std::move(s), "LINESTRING(" + coords(clean) + ")"};
  }

  Sample any() {
    switch (coord(0, 2)) {
      case 0:
        return points();
      case 1:
        return line();
      default:
        return polygon();
    }
  }

  // An area with one or two islands (rectangles or triangles on the grid),
  // and the box of the first island (grid units) in `box`.
  Sample islandArea(int box[4]) {
    std::vector<POINT> outer;
    if (coord(0, 1) == 0) {
      outer = {{0, 0}, {12, 0}, {12, 12}, {0, 12}, {0, 0}};
      if (coord(0, 1) == 0) outer.insert(outer.begin() + 1, POINT{coord(3, 9), coord(0, 2)});
      for (POINT& p : outer) p = POINT{p.x * scale_, p.y * scale_};
    } else {
      outer = star(6, 6, 5.5, 6.5, coord(5, 8), true);
    }
    std::vector<POINT> pts = outer;
    std::string w = "POLYGON((" + coords(outer) + ")";
    const int islands = coord(1, 4) == 1 ? 2 : 1;
    for (int k = 0; k < islands; ++k) {
      const int x0 = coord(3, 7), y0 = coord(3, 7), x1 = x0 + coord(1, 3), y1 = y0 + coord(1, 3);
      if (k == 0) {
        box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
      }
      std::vector<POINT> hole;
      if (coord(0, 1) == 0) {
        hole = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
      } else {
        hole = {{x0, y0}, {coord(x0, x1), y1}, {x1, coord(y0, y1 - 1)}, {x0, y0}};
      }
      for (POINT& p : hole) p = POINT{p.x * scale_, p.y * scale_};
      pts.insert(pts.end(), hole.begin(), hole.end());
      w += ",(" + coords(hole) + ")";
    }
    w += ")";
    ShapePtr s = shapeFrom(FG_SHAPE_AREA, pts);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(pts.size())) return {};
    return {std::move(s), w};
  }

  // A shape in, on, around or across the grid box: its vertices are taken
  // from the box's lines, its middle and one unit beyond.
  Sample nearBox(const int box[4]) {
    const int xs[] = {box[0] - 1, box[0], (box[0] + box[2]) / 2, box[2], box[2] + 1};
    const int ys[] = {box[1] - 1, box[1], (box[1] + box[3]) / 2, box[3], box[3] + 1};
    auto pick = [&] { return POINT{xs[coord(0, 4)] * scale_, ys[coord(0, 4)] * scale_}; };
    switch (coord(0, 4)) {
      case 0: {  // a rectangle
        int a = coord(0, 4), b = coord(0, 4), c = coord(0, 4), d = coord(0, 4);
        if (a > b) std::swap(a, b);
        if (c > d) std::swap(c, d);
        if (a == b || c == d) return {};
        std::vector<POINT> r{{xs[a], ys[c]}, {xs[b], ys[c]}, {xs[b], ys[d]}, {xs[a], ys[d]}, {xs[a], ys[c]}};
        for (POINT& p : r) p = POINT{p.x * scale_, p.y * scale_};
        ShapePtr s = shapeFrom(FG_SHAPE_AREA, r);
        if (FgsShapeVerify(s.get()) != FG_SUCCESS) return {};
        return {std::move(s), "POLYGON((" + coords(r) + "))"};
      }
      case 1: {  // a triangle
        std::vector<POINT> r{pick(), pick(), pick()};
        r.push_back(r.front());
        ShapePtr s = shapeFrom(FG_SHAPE_AREA, r);
        if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != 4) return {};
        return {std::move(s), "POLYGON((" + coords(r) + "))"};
      }
      case 2:
      case 3: {  // a line
        std::vector<POINT> r;
        for (int i = coord(2, 4); i > 0; --i) {
          const POINT p = pick();
          if (r.empty() || !(r.back().x == p.x && r.back().y == p.y)) r.push_back(p);
        }
        if (r.size() < 2 || (r.front().x == r.back().x && r.front().y == r.back().y)) return {};
        ShapePtr s = shapeFrom(FG_SHAPE_SIMPLE_LINE, r);
        if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(r.size()))
          return {};
        return {std::move(s), "LINESTRING(" + coords(r) + ")"};
      }
      default: {  // points
        std::vector<POINT> r;
        for (int i = coord(1, 3); i > 0; --i) r.push_back(pick());
        if (r.size() == 1) return {shapeFrom(FG_SHAPE_POINT, r), "POINT(" + coords(r) + ")"};
        std::string w = "MULTIPOINT(";
        for (size_t i = 0; i < r.size(); ++i) w += (i ? ",(" : "(") + coords({r[i]}) + ")";
        return {shapeFrom(FG_SHAPE_MULTIPOINT, r), w + ")"};
      }
    }
  }

  // An area two of whose rings touch at a vertex v (grid units): two
  // triangle islands in a square shell, an island and the tip of a notch in
  // the shell, or two triangle parts. The rings have a side each along the
  // direction d from v, one backward and one forward, mostly on opposite
  // sides of that line; `line` gets v, d and the reach of the two sides.
  struct TouchLayout {
    POINT v{0, 0}, d{0, 0}, apexA{0, 0}, apexB{0, 0};
    int back = 0, ahead = 0;
  };
  Sample touchingRings(TouchLayout& t) {
    static constexpr POINT kDirections[] = {{1, 0}, {0, 1},  {1, 1},  {1, -1}, {2, 1},
                                            {1, 2}, {2, -1}, {1, -2}, {3, 1}};
    constexpr int kSide = 60;
    const int kind = coord(0, 2);  // 0 islands, 1 island and notch, 2 parts
    int pick = coord(0, 8);
    if (kind == 1 && kDirections[pick].x == 0) pick = 0;  // the notch reaches the shell's right side
    const POINT d = kDirections[pick];
    const POINT p{-d.y, d.x};
    auto at = [&](const POINT& base, int along, int across, int sign) {
      return POINT{base.x + along * d.x + sign * across * p.x, base.y + along * d.y + sign * across * p.y};
    };
    const int sideA = 1, sideB = coord(0, 3) == 0 ? 1 : -1;
    t.d = d;
    t.back = coord(1, 4);
    if (kind == 1) {
      // The notch: from e on the right side of the shell back along d to v
      // and out to the right side again, on B's side of the line.
      t.ahead = coord(20, 36) / d.x;
      const POINT e{kSide, coord(24, 36)};
      t.v = POINT{e.x - t.ahead * d.x, e.y - t.ahead * d.y};
      const POINT f{kSide, e.y + sideB * coord(2, 8)};
      t.apexB = f;
      const POINT lo = e.y < f.y ? e : f, hi = e.y < f.y ? f : e;
      std::vector<POINT> shell{{0, 0}, {kSide, 0}, lo, t.v, hi, {kSide, kSide}, {0, kSide}, {0, 0}};
      if (t.v.y <= 2 || t.v.y >= kSide - 2 || lo.y <= 0 || hi.y >= kSide) return {};
      t.apexA = at(t.v, -coord(0, t.back), coord(1, 3), sideA);
      std::vector<POINT> island{t.v, at(t.v, -t.back, 0, 1), t.apexA, t.v};
      return touchingArea({shell, island}, false);
    }
    t.v = POINT{coord(20, 40), coord(20, 40)};
    t.ahead = coord(1, 4);
    t.apexA = at(t.v, -coord(0, t.back), coord(1, 3), sideA);
    t.apexB = at(t.v, coord(0, t.ahead), coord(1, 3), sideB);
    std::vector<POINT> a{t.v, at(t.v, -t.back, 0, 1), t.apexA, t.v};
    std::vector<POINT> b{t.v, at(t.v, t.ahead, 0, 1), t.apexB, t.v};
    if (coord(0, 1) == 1) std::reverse(b.begin(), b.end());
    if (kind == 2) return touchingArea({a, b}, true);
    std::vector<POINT> shell{{0, 0}, {kSide, 0}, {kSide, kSide}, {0, kSide}, {0, 0}};
    return touchingArea({shell, a, b}, false);
  }

  // A line through the touching vertex of the layout: along the two sides
  // (short of their ends, to them, or beyond), now and then with the vertex
  // as one of its own, bent off to a ring's apex or a point nearby at
  // either end; or across the vertex in another direction.
  Sample lineThrough(const TouchLayout& t) {
    auto along = [&](int k) { return POINT{t.v.x + k * t.d.x, t.v.y + k * t.d.y}; };
    std::vector<POINT> r;
    auto nearby = [&](const POINT& q) { return POINT{q.x + coord(-3, 3), q.y + coord(-3, 3)}; };
    if (coord(0, 5) == 0) {
      const POINT q{coord(-3, 3), coord(-3, 3)};
      r = {POINT{t.v.x - q.x, t.v.y - q.y}, POINT{t.v.x + q.x, t.v.y + q.y}};
      if (coord(0, 1) == 1) r.insert(r.begin() + 1, t.v);
    } else {
      r = {along(-coord(1, t.back + 2)), along(coord(1, t.ahead + 2))};
      if (coord(0, 2) == 0) r.insert(r.begin() + 1, t.v);
    }
    switch (coord(0, 4)) {
      case 0:
        r.insert(r.begin(), coord(0, 1) == 1 ? t.apexA : nearby(r.front()));
        break;
      case 1:
        r.push_back(coord(0, 1) == 1 ? t.apexB : nearby(r.back()));
        break;
      default:
        break;
    }
    if (coord(0, 1) == 1) std::reverse(r.begin(), r.end());
    std::vector<POINT> clean;
    for (const POINT& q : r)
      if (clean.empty() || !(clean.back().x == q.x && clean.back().y == q.y))
        clean.push_back(POINT{q.x * scale_, q.y * scale_});
    if (clean.size() < 2 || (clean.front().x == clean.back().x && clean.front().y == clean.back().y))
      return {};
    ShapePtr s = shapeFrom(FG_SHAPE_SIMPLE_LINE, clean);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(clean.size()))
      return {};
    return {std::move(s), "LINESTRING(" + coords(clean) + ")"};
  }

  // An area with a triangular island one of whose vertices, v, lies on a
  // side of a second area (a triangle or a parallelogram, now and then with
  // a second part across the side's line), with or without a vertex of the
  // second area there; the island on either side of that line, now and then
  // a second island touching the first at v from the other side, or v a
  // vertex of the shell's bottom side as well (the island then touches the
  // shell there). False when the layout gives no simple shapes.
  bool islandOnSide(Sample& area, Sample& other) {
    static constexpr POINT kDirections[] = {{1, 0}, {0, 1}, {1, 1},  {1, -1},
                                            {2, 1}, {1, 2}, {2, -1}, {1, -2}};
    constexpr int kSide = 60;
    const bool onShell = coord(0, 3) == 0;
    const POINT d = onShell ? POINT{1, 0} : kDirections[coord(0, 7)];
    const POINT p{-d.y, d.x};
    auto at = [&](const POINT& base, int along, int across) {
      return POINT{base.x + along * d.x + across * p.x, base.y + along * d.y + across * p.y};
    };
    const POINT v = onShell ? POINT{coord(20, 40), 0} : POINT{coord(20, 40), coord(20, 40)};
    auto triangle = [&](int sign) {
      const int a1 = coord(-4, 4), c1 = coord(1, 5), a2 = coord(-4, 4), c2 = coord(1, 5);
      return std::vector<POINT>{v, at(v, a1, sign * c1), at(v, a2, sign * c2), v};
    };
    // Rings: the shell counterclockwise, islands clockwise, parts
    // counterclockwise; a flat triangle makes no ring.
    auto oriented = [](std::vector<POINT> r, bool ccw) {
      int64_t twice = 0;
      for (size_t i = 0; i + 1 < r.size(); ++i)
        twice += int64_t{r[i].x} * r[i + 1].y - int64_t{r[i + 1].x} * r[i].y;
      if (twice == 0) return std::vector<POINT>{};
      if ((twice > 0) != ccw) std::reverse(r.begin(), r.end());
      return r;
    };
    const int islandSide = onShell || coord(0, 1) == 0 ? 1 : -1;
    std::vector<std::vector<POINT>> rings{
        onShell ? std::vector<POINT>{{0, 0}, v, {kSide, 0}, {kSide, kSide}, {0, kSide}, {0, 0}}
                : std::vector<POINT>{{0, 0}, {kSide, 0}, {kSide, kSide}, {0, kSide}, {0, 0}},
        oriented(triangle(islandSide), false)};
    if (!onShell && coord(0, 2) == 0) rings.push_back(oriented(triangle(-islandSide), false));
    // The second area's side from P to Q through v, v one of its vertices
    // or not.
    const int back = coord(0, 4), ahead = coord(1, 4), sign = coord(0, 1) == 0 ? 1 : -1;
    const POINT P = at(v, -back, 0), Q = at(v, ahead, 0);
    std::vector<POINT> shape{P};
    if (back > 0 && coord(0, 1) == 1) shape.push_back(v);
    shape.push_back(Q);
    const int h = coord(1, 5);
    if (coord(0, 1) == 0) {
      const int along = coord(-back, ahead);
      shape.push_back(at(v, along, sign * h));
    } else {
      shape.push_back(at(Q, 0, sign * h));
      shape.push_back(at(P, 0, sign * h));
    }
    shape.push_back(P);
    std::vector<std::vector<POINT>> parts{oriented(shape, true)};
    if (coord(0, 3) == 0)
      parts.push_back(oriented(
          {at(v, 0, -sign * 8), at(v, 2, -sign * 8), at(v, 1, -sign * 10), at(v, 0, -sign * 8)}, true));
    for (const auto& r : rings)
      if (r.empty()) return false;
    for (const auto& r : parts)
      if (r.empty()) return false;
    // Moved off the origin (system units are not negative: the second area
    // may lie below the shell).
    for (auto* rs : {&rings, &parts})
      for (auto& r : *rs)
        for (POINT& q : r) q = POINT{q.x + 20, q.y + 20};
    area = touchingArea(rings, false);
    other = touchingArea(parts, parts.size() > 1);
    return area.shape && other.shape;
  }

  // An area of the given rings (grid units): one polygon, the first ring
  // its shell, or one part per ring.
  Sample touchingArea(std::vector<std::vector<POINT>> rings, bool parts) {
    std::vector<POINT> pts;
    std::string w = parts ? "MULTIPOLYGON(" : "POLYGON(";
    for (size_t i = 0; i < rings.size(); ++i) {
      for (POINT& q : rings[i]) q = POINT{q.x * scale_, q.y * scale_};
      if (parts && i > 0) pts.push_back(POINT{-1, 0});  // part separator
      pts.insert(pts.end(), rings[i].begin(), rings[i].end());
      w += std::string(i > 0 ? "," : "") + (parts ? "((" : "(") + coords(rings[i]) + (parts ? "))" : ")");
    }
    w += ")";
    ShapePtr s = shapeFrom(FG_SHAPE_AREA, pts);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS) return {};
    return {std::move(s), w};
  }

  // An area whose sides run in long monotone sections (a lens between two
  // parabolas of m + 1 vertices each, sometimes mirrored, sometimes with a
  // small island), as a smooth or convex search area has them; `marks`
  // gets its vertices (the outer ring's `ringSize` first, in order) and the
  // exact middles of its sides.
  Sample longSidedArea(std::vector<POINT>& marks, int& ringSize) {
    const int m = coord(10, 24);
    const int dx = 2 * coord(200, 500), c = 2 * coord(10, 40);
    const int x0 = coord(1, 5) * 1000, y0 = coord(1, 5) * 1000;
    const bool mirror = coord(0, 1) == 1;
    auto at = [&](int i, bool upper) {
      const int64_t k = upper ? 2 * int64_t{m} * i - int64_t{i} * i : int64_t{i} * i;
      return POINT{x0 + (mirror ? m - i : i) * dx, static_cast<int32_t>(y0 + k * c)};
    };
    std::vector<POINT> ring;
    for (int i = 0; i <= m; ++i) ring.push_back(at(i, false));
    for (int i = m - 1; i >= 0; --i) ring.push_back(at(i, true));
    if (mirror) std::reverse(ring.begin(), ring.end());
    marks = ring;
    ringSize = static_cast<int>(ring.size());
    for (size_t i = 0; i + 1 < ring.size(); ++i)
      marks.push_back(POINT{(ring[i].x + ring[i + 1].x) / 2, (ring[i].y + ring[i + 1].y) / 2});
    std::vector<POINT> pts = ring;
    std::string w = "POLYGON((" + coords(ring) + ")";
    if (coord(0, 2) == 0) {
      // A triangle about the middle of the lens, clockwise.
      const POINT mid = at(m / 2, false), top = at(m / 2, true);
      const int32_t cy = (mid.y + top.y) / 2, h = std::max(2, (top.y - mid.y) / 6);
      std::vector<POINT> hole{
          {mid.x - dx, cy - h}, {mid.x, cy + h}, {mid.x + dx, cy - h}, {mid.x - dx, cy - h}};
      marks.insert(marks.end(), hole.begin(), hole.end() - 1);
      pts.insert(pts.end(), hole.begin(), hole.end());
      w += ",(" + coords(hole) + ")";
    }
    w += ")";
    ShapePtr s = shapeFrom(FG_SHAPE_AREA, pts);
    if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(pts.size())) return {};
    return {std::move(s), w};
  }

  // A shape whose vertices are marks of a long-sided area, marks moved by a
  // unit or by a side's length, or points of its box; or a line along a run
  // of its outer ring (first marks) over several sections' pieces, or an
  // area on such a run with a corner inside or far outside.
  Sample nearMarks(const std::vector<POINT>& marks, int ringSize, const ENVELOPE& box) {
    auto pick = [&]() -> POINT {
      const POINT q = marks[static_cast<size_t>(coord(0, static_cast<int>(marks.size()) - 1))];
      switch (coord(0, 5)) {
        case 0:
          return POINT{q.x + coord(-1, 1), q.y + coord(-1, 1)};
        case 1:
          return POINT{coord(box.minx - 500, box.maxx + 500), coord(box.miny - 500, box.maxy + 500)};
        case 2:
          return POINT{q.x + coord(-1, 1) * 400, q.y + coord(-1, 1) * 400};
        default:
          return q;
      }
    };
    auto simpleLine = [&](std::vector<POINT> r) -> Sample {
      std::vector<POINT> clean;
      for (const POINT& p : r)
        if (clean.empty() || !(clean.back().x == p.x && clean.back().y == p.y)) clean.push_back(p);
      if (clean.size() < 2 || (clean.front().x == clean.back().x && clean.front().y == clean.back().y))
        return {};
      ShapePtr s = shapeFrom(FG_SHAPE_SIMPLE_LINE, clean);
      if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != static_cast<int32_t>(clean.size()))
        return {};
      return {std::move(s), "LINESTRING(" + coords(clean) + ")"};
    };
    const int run0 = coord(0, ringSize - 2), runLength = coord(2, 14);
    std::vector<POINT> run;
    for (int i = 0; i <= runLength && run0 + i < ringSize; ++i)
      run.push_back(marks[static_cast<size_t>(run0 + i)]);
    switch (coord(0, 5)) {
      case 0: {  // a triangle
        std::vector<POINT> r{pick(), pick(), pick()};
        r.push_back(r.front());
        ShapePtr s = shapeFrom(FG_SHAPE_AREA, r);
        if (FgsShapeVerify(s.get()) != FG_SUCCESS || s->num_points != 4) return {};
        return {std::move(s), "POLYGON((" + coords(r) + "))"};
      }
      case 1: {  // a line
        std::vector<POINT> r;
        for (int i = coord(2, 4); i > 0; --i) r.push_back(pick());
        return simpleLine(r);
      }
      case 2: {  // a line along the ring, now and then from or to a point off it
        if (coord(0, 1) == 1) run.insert(run.begin(), pick());
        if (coord(0, 1) == 1) run.push_back(pick());
        if (coord(0, 1) == 1) std::reverse(run.begin(), run.end());
        return simpleLine(run);
      }
      case 3: {  // an area on a run of the ring, its corner inside or far off
        if (run.size() < 3) return {};
        const POINT a = run.front(), b = run.back();
        POINT corner{static_cast<int32_t>((int64_t{a.x} + b.x) / 2),
                     static_cast<int32_t>((int64_t{a.y} + b.y) / 2)};
        if (coord(0, 1) == 1)
          corner = POINT{2 * corner.x - run[run.size() / 2].x, 2 * corner.y - run[run.size() / 2].y};
        run.push_back(corner);
        run.push_back(run.front());
        ShapePtr s = shapeFrom(FG_SHAPE_AREA, run);
        if (FgsShapeVerify(s.get()) != FG_SUCCESS) return {};
        return {std::move(s), "POLYGON((" + coords(run) + "))"};
      }
      default: {  // points
        std::vector<POINT> r;
        for (int i = coord(1, 3); i > 0; --i) r.push_back(pick());
        if (r.size() == 1) return {shapeFrom(FG_SHAPE_POINT, r), "POINT(" + coords(r) + ")"};
        std::string w = "MULTIPOINT(";
        for (size_t i = 0; i < r.size(); ++i) w += (i ? ",(" : "(") + coords({r[i]}) + ")";
        return {shapeFrom(FG_SHAPE_MULTIPOINT, r), w + ")"};
      }
    }
  }

 private:
  std::mt19937 rng_;
  int scale_;
};

struct GeosShape {
  GEOSContextHandle_t h;
  GEOSGeometry* g;
  GeosShape(GEOSContextHandle_t ctx, const std::string& wkt)
      : h(ctx), g(GEOSGeomFromWKT_r(ctx, wkt.c_str())) {}
  GeosShape(const GeosShape&) = delete;
  GeosShape& operator=(const GeosShape&) = delete;
  ~GeosShape() {
    if (g != nullptr) GEOSGeom_destroy_r(h, g);
  }
};

// The relate matrix in this system's cell order (BB .. EE).
std::string asOwnOrder(const std::string& de9im) {
  static constexpr int kFrom[9] = {4, 3, 5, 1, 0, 2, 7, 6, 8};  // own cell -> DE-9IM position
  std::string out(9, '?');
  for (int i = 0; i < 9; ++i) out[static_cast<size_t>(i)] = de9im[static_cast<size_t>(kFrom[i])];
  return out;
}

std::string ownMatrix(const int32_t* m) {
  std::string out;
  for (int i = 0; i < 9; ++i) out += m[i] < 0 ? 'F' : static_cast<char>('0' + m[i]);
  return out;
}

bool validIn(const Geos& geos, const GeosShape& g) {
  return g.g != nullptr && GEOSisValid_r(geos.h, g.g) == 1;
}

// A shape from a small text form (POLYGON, MULTIPOLYGON or LINESTRING of
// grid integers), moved and scaled to system units; rings or the line
// reversed when asked, and each ring started `rotate` vertices later.
Sample parsed(const std::string& wkt, bool reverse, int rotate, int scale = kScale) {
  const bool multi = wkt.rfind("MULTIPOLYGON", 0) == 0;
  const bool area = multi || wkt.rfind("POLYGON", 0) == 0;
  std::vector<std::vector<POINT>> rings;
  std::vector<int> polygonOf;  // the polygon of each ring (a multipolygon's part)
  std::vector<POINT> cur;
  long value[2] = {0, 0};
  int field = 0, depth = 0, polygons = 0;
  bool inNumber = false, negative = false;
  for (const char ch : wkt) {
    if (ch == '-') {
      negative = true;
    } else if (ch >= '0' && ch <= '9') {
      value[field] = value[field] * 10 + (ch - '0');
      inNumber = true;
    } else if (inNumber) {
      if (negative) value[field] = -value[field];
      negative = inNumber = false;
      if (field == 0) {
        field = 1;
      } else {
        // Moved off the origin: system units are not negative.
        cur.push_back(
            {static_cast<int32_t>((value[0] + 100) * scale), static_cast<int32_t>((value[1] + 100) * scale)});
        value[0] = value[1] = 0;
        field = 0;
      }
    }
    if (ch == '(' && ++depth == 2 && multi) ++polygons;
    if (ch == ')') {
      --depth;
      if (!cur.empty()) rings.push_back(std::move(cur)), polygonOf.push_back(polygons), cur.clear();
    }
  }
  std::vector<POINT> pts;
  std::string text = multi ? "MULTIPOLYGON(" : area ? "POLYGON(" : "LINESTRING";
  for (size_t i = 0; i < rings.size(); ++i) {
    std::vector<POINT>& r = rings[i];
    if (area) {
      r.pop_back();
      std::rotate(r.begin(), r.begin() + rotate % static_cast<int>(r.size()), r.end());
      r.push_back(r.front());
    }
    if (reverse) std::reverse(r.begin(), r.end());
    const bool newPolygon = multi && (i == 0 || polygonOf[i] != polygonOf[i - 1]);
    if (newPolygon && i > 0) pts.push_back(POINT{-1, 0});  // part separator
    pts.insert(pts.end(), r.begin(), r.end());
    if (multi && i > 0 && newPolygon) text += "),";
    if (i > 0 && !newPolygon) text += ',';
    text += (newPolygon ? "((" : "(") + coords(r) + ")";
  }
  if (multi) text += ")";
  if (area) text += ")";
  ShapePtr s = shapeFrom(area ? FG_SHAPE_AREA : FG_SHAPE_SIMPLE_LINE, pts);
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS) << text;
  return {std::move(s), text};
}

std::string transposed(const std::string& de9im) {
  std::string t = de9im;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[static_cast<size_t>(c * 3 + r)] = de9im[static_cast<size_t>(r * 3 + c)];
  return t;
}

// Pairs whose matrices were once wrong, each worked out by hand (matrix in
// the interior, boundary, exterior order), in both argument orders, with
// rings and lines reversed and rings started elsewhere.
TEST(RelationVsGeos, KnownMatrices) {
  struct Case {
    const char* a;
    const char* b;
    const char* de9im;
  } cases[] = {
      // Boundaries meeting only at vertices: the square's top edge from
      // x=3 to x=7 lies inside the kite.
      {"POLYGON((0 0,10 0,10 10,0 10,0 0))", "POLYGON((3 10,5 8,7 10,5 14,3 10))", "212101212"},
      // An island whose sides lie along the other area's sides.
      {"POLYGON((0 0,10 0,10 10,0 10,0 0),(4 2,4 4,6 4,6 2,4 2))", "POLYGON((4 3,6 3,6 8,4 8,4 3))",
       "212111212"},
      // A line starting along the area's edge, outside the area.
      {"LINESTRING(0 -5,0 5,5 5,5 15,8 15,8 5)", "POLYGON((0 0,10 0,10 10,0 10,0 0))", "1110F0212"},
      {"LINESTRING(0 2,0 11,8 7)", "POLYGON((0 6,8 6,8 10,0 10,0 6))", "111F00212"},
      // The same for two lines: an end beyond the stretch they share.
      {"LINESTRING(20 0,20 7)", "LINESTRING(20 13,20 4,19 19,10 4)", "1F10F0102"},
      // A line through an area meeting its boundary only at vertices.
      {"LINESTRING(5 5,25 25)", "POLYGON((10 10,20 10,20 20,10 20,10 10))", "101FF0212"},
      // An area edge through the other area, meeting its boundary only at
      // vertices.
      {"POLYGON((0 0,20 0,0 20,0 0))", "POLYGON((5 5,15 5,15 15,5 15,5 5))", "212101212"},
      // The area touches the other's island from inside at a vertex and runs
      // along its side the opposite way: its boundary never leaves the
      // other area.
      {"POLYGON((2 4,3 1,5 3,6 3,6 4,2 4))", "POLYGON((6 4,2 5,1 3,3 1,6 2,6 4),(3 2,3 4,4 4,4 2,3 2))",
       "21211F212"},
      // The area fills the other's island exactly.
      {"POLYGON((3 2,3 4,4 4,4 2,3 2))", "POLYGON((0 0,8 0,8 8,0 8,0 0),(3 2,3 4,4 4,4 2,3 2))", "FF2F1F212"},
  };
  Geos geos;
  for (const Case& k : cases) {
    for (int variant = 0; variant < 8; ++variant) {
      const bool reverse = (variant & 1) != 0, swap = (variant & 4) != 0;
      const int rotate = (variant & 2) != 0 ? 1 : 0;
      Sample a = parsed(k.a, reverse, rotate);
      Sample b = parsed(k.b, reverse, rotate);
      if (swap) std::swap(a, b);
      const std::string want = swap ? transposed(k.de9im) : std::string(k.de9im);
      FgRelationMask mask = 0;
      int32_t m[9];
      ASSERT_EQ(FgShapeFindRelation(a.shape.get(), b.shape.get(), m, &mask), FG_SUCCESS) << a.wkt;
      EXPECT_EQ(ownMatrix(m), asOwnOrder(want)) << a.wkt << " / " << b.wkt;
      GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
      char* rel = GEOSRelate_r(geos.h, ga.g, gb.g);
      EXPECT_EQ(std::string(rel), want) << "GEOS " << a.wkt << " / " << b.wkt;
      GEOSFree_r(geos.h, rel);
      const int crosses = GEOSCrosses_r(geos.h, ga.g, gb.g), touches = GEOSTouches_r(geos.h, ga.g, gb.g);
      EXPECT_EQ(FgShapeIsCrossing(a.shape.get(), b.shape.get()), crosses) << a.wkt << " / " << b.wkt;
      EXPECT_EQ(FgShapeIsTouching(a.shape.get(), b.shape.get()), touches) << a.wkt << " / " << b.wkt;
    }
  }
}

// A search shape used again answers through its prepared form, and with
// FG_SRCH_PASS_ONLY may stop early: both must give the answers of the first,
// plain computation (whole word and matrix, and every method's pass).
void preparedAgrees(const Sample& a, const Sample& b) {
  vak::geometry::detail::preparedMinSections() = 0;  // the prepared path for shapes of any size
  FgsStagedShape staged{};
  staged.shape = a.shape.get();
  FgRelationMask w1 = 0, w2 = 0;
  int32_t m1[9], m2[9];
  const int rc1 = FgsSrchComp(&staged, b.shape.get(), SM_ET_OR_AI, &w1, m1, 1);
  const int rc2 = FgsSrchComp(&staged, b.shape.get(), SM_ET_OR_AI, &w2, m2, 1);
  EXPECT_EQ(rc1, rc2) << a.wkt << " / " << b.wkt;
  EXPECT_EQ(w1, w2) << a.wkt << " / " << b.wkt;
  EXPECT_EQ(ownMatrix(m1), ownMatrix(m2)) << a.wkt << " / " << b.wkt;
  for (int32_t method = 2; method <= 15; ++method) {
    const int whole = FgsSrchComp(&staged, b.shape.get(), method, &w1, m1, 1);
    const int passOnly = FgsSrchComp(&staged, b.shape.get(), method, &w2, m2, FG_SRCH_PASS_ONLY);
    EXPECT_EQ(whole, passOnly) << "method " << method << ": " << a.wkt << " / " << b.wkt;
    // The envelope prefilter on b's envelope: a fresh record (the plain
    // rectangle test) and the prepared one answer alike.
    FgsStagedShape fresh{};
    fresh.shape = a.shape.get();
    EXPECT_EQ(FgsEnvSect(&fresh, &b.shape->envelope, method), FgsEnvSect(&staged, &b.shape->envelope, method))
        << "prefilter, method " << method << ": " << a.wkt << " / " << b.wkt;
    vak::geometry::releaseStaged(fresh);
  }
  vak::geometry::releaseStaged(staged);
}

// The word's "covered" bits (G1 in G2's closure, G2 in G1's) against the
// matrix of the same computation: a shape is covered exactly when the
// other's exterior meets neither its interior nor its boundary.
bool coveredBitsAgree(const Sample& a, const Sample& b) {
  FgRelationMask mask = 0;
  int32_t m[9];
  if (FgShapeFindRelation(a.shape.get(), b.shape.get(), m, &mask) != FG_SUCCESS) return false;
  const bool aCovered = m[FG_IE] < 0 && m[FG_BE] < 0, bCovered = m[FG_EI] < 0 && m[FG_EB] < 0;
  return ((mask & FG_REL_G1_IN_G2) != 0) == aCovered && ((mask & FG_REL_G2_IN_G1) != 0) == bCovered;
}

// Matrix and named predicates of one pair against GEOS's, and the word's
// covered bits against the matrix; the first disagreement is kept in
// `first`.
bool agrees(const Geos& geos, const Sample& a, const Sample& b, std::string& first) {
  preparedAgrees(a, b);
  GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
  FgRelationMask mask = 0;
  int32_t m[9];
  EXPECT_EQ(FgShapeFindRelation(a.shape.get(), b.shape.get(), m, &mask), FG_SUCCESS)
      << a.wkt << " / " << b.wkt;
  char* rel = GEOSRelate_r(geos.h, ga.g, gb.g);
  const std::string expected = asOwnOrder(rel);
  GEOSFree_r(geos.h, rel);
  const std::string got = ownMatrix(m);
  bool same = got == expected;
  // The pair the other way round gives the transposed matrix.
  FgRelationMask maskBack = 0;
  int32_t back[9];
  EXPECT_EQ(FgShapeFindRelation(b.shape.get(), a.shape.get(), back, &maskBack), FG_SUCCESS);
  const std::string backMatrix = ownMatrix(back);
  EXPECT_EQ(std::string({got[0], got[3], got[6], got[1], got[4], got[7], got[2], got[5], got[8]}), backMatrix)
      << a.wkt << " / " << b.wkt;
  struct Pred {
    int own;
    char geos;
  } preds[] = {
      {FgShapeIsDisjoint(a.shape.get(), b.shape.get()), GEOSDisjoint_r(geos.h, ga.g, gb.g)},
      {FgShapeIsWithin(a.shape.get(), b.shape.get()), GEOSWithin_r(geos.h, ga.g, gb.g)},
      {FgShapeIsContaining(a.shape.get(), b.shape.get()), GEOSContains_r(geos.h, ga.g, gb.g)},
      {FgShapeIsCrossing(a.shape.get(), b.shape.get()), GEOSCrosses_r(geos.h, ga.g, gb.g)},
      {FgShapeIsOverlapping(a.shape.get(), b.shape.get()), GEOSOverlaps_r(geos.h, ga.g, gb.g)},
  };
  for (const Pred& p : preds) same = same && p.own == p.geos;
  same = same && coveredBitsAgree(a, b);
  // Touching of two point sets is refused here by design.
  if ((a.shape->entity & 1) == 0 || (b.shape->entity & 1) == 0)
    same = same && FgShapeIsTouching(a.shape.get(), b.shape.get()) == GEOSTouches_r(geos.h, ga.g, gb.g);
  if (!same) {
    if (first.empty()) first = a.wkt + " / " + b.wkt + ": own " + got + " geos " + expected;
    if (getenv("VAK_SHOW_MISMATCHES") != nullptr)
      printf("MISMATCH %s / %s: own %s geos %s mask %x\n", a.wkt.c_str(), b.wkt.c_str(), got.c_str(),
             expected.c_str(), mask);
  }
  return same;
}

// Seeds and rounds can be changed for a longer local run
// (scripts/geometry-long-run): VAK_RELATION_SEED=5 VAK_RELATION_PAIRS=10000.
std::vector<unsigned> seedsOr(std::vector<unsigned> fallback) {
  const char* v = std::getenv("VAK_RELATION_SEED");
  if (v == nullptr || *v == '\0') return fallback;
  return {static_cast<unsigned>(std::strtoul(v, nullptr, 10))};
}

int roundsOr(int fallback) {
  const char* v = std::getenv("VAK_RELATION_PAIRS");
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

bool validPair(const Geos& geos, const Sample& a, const Sample& b) {
  if (!a.shape || !b.shape) return false;
  GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
  return validIn(geos, ga) && validIn(geos, gb);
}

TEST(RelationVsGeos, MatrixAndNamedPredicates) {
  Geos geos;
  const int rounds = roundsOr(2000);
  for (const unsigned seed : seedsOr({20240611u, 1u, 2u})) {
    Generator gen(seed);
    int compared = 0, mismatches = 0;
    std::string first;
    for (int round = 0; round < rounds; ++round) {
      Sample a = gen.any();
      Sample b = gen.any();
      if (!validPair(geos, a, b)) continue;
      ++compared;
      if (!agrees(geos, a, b, first)) ++mismatches;
    }
    std::printf("relation seed %u: %d pairs, %d disagreements\n", seed, compared, mismatches);
    EXPECT_GT(compared, rounds / 3) << "seed " << seed;
    EXPECT_EQ(mismatches, 0) << "seed " << seed << ", of " << compared << "; first: " << first;
  }
}

// The families where contacts are only at vertices or along sides: coarse
// polygons (with grid-aligned islands) against each other, and lines
// running along an area's sides against that area, in both argument orders.
TEST(RelationVsGeos, VertexAndSideContacts) {
  Geos geos;
  const int rounds = roundsOr(3000);
  for (const unsigned seed : seedsOr({3u, 4u, 5u})) {
    Generator gen(seed);
    int areas = 0, lines = 0, mismatches = 0;
    std::string first;
    for (int round = 0; round < rounds; ++round) {
      Sample a = gen.coarsePolygon();
      Sample b = gen.coarsePolygon();
      if (!validPair(geos, a, b)) continue;
      ++areas;
      if (!agrees(geos, a, b, first)) ++mismatches;
      Sample l = gen.lineAlong(*(round % 2 == 0 ? b : a).shape);
      const Sample& area = round % 2 == 0 ? b : a;
      if (!validPair(geos, l, area)) continue;
      ++lines;
      if (!agrees(geos, l, area, first)) ++mismatches;
      if (!agrees(geos, area, l, first)) ++mismatches;
    }
    std::printf("contact seed %u: %d area pairs, %d line pairs, %d disagreements\n", seed, areas, lines * 2,
                mismatches);
    EXPECT_GT(areas, rounds / 4) << "seed " << seed;
    EXPECT_GT(lines, rounds / 8) << "seed " << seed;
    EXPECT_EQ(mismatches, 0) << "seed " << seed << "; first: " << first;
  }
}

// The envelope prefilter answers "inside for certain" only for an envelope
// whose rectangle lies in the search area's interior, clear of every ring.
bool envelopeSound(const Geos& geos, const Sample& a, const Sample& b, std::string& first) {
  if ((a.shape->entity & FG_SHAPE_AREA) == 0) return true;
  const ENVELOPE e = b.shape->envelope;
  FgsStagedShape fresh{};
  fresh.shape = a.shape.get();
  const int answer = FgsEnvSect(&fresh, &e, SM_ET_OR_AI);
  vak::geometry::releaseStaged(fresh);
  if (answer != FG_ENVSECT_INSIDE) return true;
  const std::string x0 = std::to_string(e.minx), y0 = std::to_string(e.miny), x1 = std::to_string(e.maxx),
                    y1 = std::to_string(e.maxy);
  std::string rect;
  if (e.minx == e.maxx && e.miny == e.maxy) {
    rect = "POINT(" + x0 + " " + y0 + ")";
  } else if (e.minx == e.maxx || e.miny == e.maxy) {
    rect = "LINESTRING(" + x0 + " " + y0 + "," + x1 + " " + y1 + ")";
  } else {
    rect = "POLYGON((" + x0 + " " + y0 + "," + x1 + " " + y0 + "," + x1 + " " + y1 + "," + x0 + " " + y1 +
           "," + x0 + " " + y0 + "))";
  }
  GeosShape ga(geos.h, a.wkt), gr(geos.h, rect);
  const bool inside = GEOSRelatePattern_r(geos.h, ga.g, gr.g, "T**FF*FF*") == 1;
  if (!inside && first.empty()) first = "envelope of " + b.wkt + " taken as inside " + a.wkt;
  return inside;
}

// Areas with islands against areas in, on, around and across an island,
// touching it at a vertex or along a side or not at all, covering one
// island or two: the matrix, the named predicates, every search method with
// and without the early stop, and the envelope prefilter, in both argument
// orders, with rings reversed and started elsewhere.
TEST(RelationVsGeos, AreasWithIslands) {
  struct Case {
    const char* a;
    const char* b;
    const char* de9im;  // known matrix of (a, b), or null
  } cases[] = {
      // b covers the island without touching it.
      {"POLYGON((3 1,22 1,22 24,3 24,3 1),(12 16,16 16,16 13,12 13,12 16))",
       "POLYGON((10 11,18 11,18 18,10 18,10 11))", "2121F12F2"},
      // The island lies in b, touching b's boundary at two of b's corners.
      {"POLYGON((1 1,22 1,22 23,1 23,1 1),(14 5,2 19,10 16,14 5))", "POLYGON((2 5,14 5,14 19,2 19,2 5))",
       "2121012F2"},
      // The same square with and without a hole.
      {"POLYGON((0 0,10 0,10 10,0 10,0 0),(4 4,6 4,6 6,4 6,4 4))", "POLYGON((0 0,10 0,10 10,0 10,0 0))",
       nullptr},
      // A triangle around a triangular island, touching it at one vertex:
      // a vertex of both, and an island vertex inside b's side.
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(8 8,10 12,12 8,8 8))", "POLYGON((6 7,14 7,10 12,6 7))", nullptr},
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(8 8,10 12,12 8,8 8))", "POLYGON((4 12,10 4,16 12,4 12))", nullptr},
      // Along the island's sides: b inside the hole, b covering the island.
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(5 5,5 15,15 15,15 5,5 5))", "POLYGON((5 5,10 5,10 10,5 10,5 5))",
       nullptr},
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(5 5,5 15,15 15,15 5,5 5))", "POLYGON((3 5,15 5,15 17,3 17,3 5))",
       nullptr},
      // Covered with room to spare, beside it, across it.
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(5 5,5 15,15 15,15 5,5 5))", "POLYGON((3 3,17 3,17 17,3 17,3 3))",
       nullptr},
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(5 5,5 15,15 15,15 5,5 5))", "POLYGON((1 1,4 1,4 4,1 4,1 1))",
       nullptr},
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(5 5,5 15,15 15,15 5,5 5))",
       "POLYGON((10 10,18 10,18 18,10 18,10 10))", nullptr},
      // Two islands: one covered, both covered, both covered with b's corner
      // on one island's corner and its sides along that island's sides.
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(2 2,2 6,6 6,6 2,2 2),(10 10,10 14,14 14,14 10,10 10))",
       "POLYGON((1 1,8 1,8 8,1 8,1 1))", nullptr},
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(2 2,2 6,6 6,6 2,2 2),(10 10,10 14,14 14,14 10,10 10))",
       "POLYGON((1 1,16 1,16 16,1 16,1 1))", nullptr},
      {"POLYGON((0 0,20 0,20 20,0 20,0 0),(2 2,2 6,6 6,6 2,2 2),(10 10,10 14,14 14,14 10,10 10))",
       "POLYGON((2 2,15 2,15 15,2 15,2 2))", nullptr},
  };
  Geos geos;
  std::string first;
  int mismatches = 0;
  for (const Case& k : cases) {
    for (int variant = 0; variant < 8; ++variant) {
      const bool reverse = (variant & 1) != 0, swap = (variant & 4) != 0;
      const int rotate = (variant & 2) != 0 ? 1 : 0;
      Sample a = parsed(k.a, reverse, rotate);
      Sample b = parsed(k.b, reverse, rotate);
      if (swap) std::swap(a, b);
      if (k.de9im != nullptr) {
        const std::string want = swap ? transposed(k.de9im) : std::string(k.de9im);
        FgRelationMask mask = 0;
        int32_t m[9];
        ASSERT_EQ(FgShapeFindRelation(a.shape.get(), b.shape.get(), m, &mask), FG_SUCCESS) << a.wkt;
        EXPECT_EQ(ownMatrix(m), asOwnOrder(want)) << a.wkt << " / " << b.wkt;
      }
      if (!agrees(geos, a, b, first)) ++mismatches;
      if (!envelopeSound(geos, a, b, first)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << first;
}

// Whether a staged search shape passes `method` against the feature, from
// the whole relation and with the early stop, on a fresh record and on a
// prepared one; the four answers must agree (-1 when they do not).
int stagedPass(const Sample& search, const Sample& feature, int32_t method) {
  vak::geometry::detail::preparedMinSections() = 0;
  int answers[4];
  FgsStagedShape reused{};
  reused.shape = search.shape.get();
  for (int i = 0; i < 4; ++i) {
    FgsStagedShape fresh{};
    fresh.shape = search.shape.get();
    FgRelationMask w = 0;
    int32_t m[9];
    answers[i] = FgsSrchComp(i < 2 ? &fresh : &reused, feature.shape.get(), method, &w, m,
                             i % 2 == 0 ? 1 : FG_SRCH_PASS_ONLY);
    vak::geometry::releaseStaged(fresh);
  }
  vak::geometry::releaseStaged(reused);
  for (const int a : answers)
    if (a != answers[0]) return -1;
  return answers[0] == FG_SUCCESS ? 1 : 0;
}

// Lines lying along two rings of an area that touch at a vertex, the rings
// on opposite sides of the line and the vertex inside a line segment: two
// islands, an island and the shell (at a notch's tip), two parts. The line
// lies on the boundary there, never in the exterior. Matrix (area first),
// the named predicates, and covers as the staged search methods answer it
// (the area's "feature inside" and the line's "inside the feature"), in
// both argument orders, with rings and lines reversed and started
// elsewhere, at 1,000 and 10,000,000 units per grid unit.
TEST(RelationVsGeos, LineAlongRingsTouchingAtAVertex) {
  static const char* const kIslands =
      "POLYGON((0 0,100 0,100 100,0 100,0 0),(20 50,30 55,40 50,30 45,20 50),(40 50,50 55,60 50,50 45,40 "
      "50))";
  static const char* const kTriangles =
      "POLYGON((0 0,100 0,100 100,0 100,0 0),(20 50,30 40,40 50,20 50),(40 50,60 50,50 60,40 50))";
  static const char* const kNotch =
      "POLYGON((0 0,100 0,100 100,0 100,0 70,40 50,0 30,0 0),(40 50,50 45,60 50,50 55,40 50))";
  static const char* const kParts =
      "MULTIPOLYGON(((20 50,30 45,40 50,30 55,20 50)),((40 50,50 45,60 50,50 55,40 50)))";
  struct Case {
    const char* area;
    const char* line;
    const char* de9im;  // GEOS's matrix of (area, line)
  } cases[] = {
      {kIslands, "LINESTRING(50 45,30 55)", "FF2101FF2"},
      {kIslands, "LINESTRING(60 40,20 60)", "1021F1FF2"},
      {kTriangles, "LINESTRING(10 50,90 50)", "1021F1FF2"},
      {kTriangles, "LINESTRING(20 50,60 50)", "FF2101FF2"},
      {kNotch, "LINESTRING(20 60,50 45)", "FF2101FF2"},
      {kNotch, "LINESTRING(0 80,20 60,60 40,60 20)", "102101FF2"},
      {kParts, "LINESTRING(50 45,30 55)", "FF2101FF2"},
      {kParts, "LINESTRING(60 40,30 55)", "FF2101102"},
      // Along one island to the touching vertex, then on inside the other
      // island (the area's exterior).
      {"POLYGON((0 0,100 0,100 100,0 100,0 0),(20 50,30 40,40 50,20 50),(40 50,60 55,60 45,40 50))",
       "LINESTRING(20 50,50 50)", "FF2101102"},
  };
  Geos geos;
  std::string first;
  int mismatches = 0;
  for (const Case& k : cases) {
    for (int variant = 0; variant < 16; ++variant) {
      const bool reverse = (variant & 1) != 0, reverseLine = (variant & 4) != 0;
      const int rotate = (variant & 2) != 0 ? 1 : 0;
      const int scale = (variant & 8) != 0 ? kScale * 10000 : kScale;
      Sample a = parsed(k.area, reverse, rotate, scale);
      Sample b = parsed(k.line, reverseLine, 0, scale);
      GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
      char* rel = GEOSRelate_r(geos.h, ga.g, gb.g);
      EXPECT_EQ(std::string(rel), k.de9im) << "GEOS " << a.wkt << " / " << b.wkt;
      GEOSFree_r(geos.h, rel);
      FgRelationMask mask = 0;
      int32_t m[9];
      ASSERT_EQ(FgShapeFindRelation(a.shape.get(), b.shape.get(), m, &mask), FG_SUCCESS) << a.wkt;
      EXPECT_EQ(ownMatrix(m), asOwnOrder(k.de9im)) << a.wkt << " / " << b.wkt;
      ASSERT_EQ(FgShapeFindRelation(b.shape.get(), a.shape.get(), m, &mask), FG_SUCCESS) << a.wkt;
      EXPECT_EQ(ownMatrix(m), asOwnOrder(transposed(k.de9im))) << b.wkt << " / " << a.wkt;
      const int covers = GEOSCovers_r(geos.h, ga.g, gb.g);
      EXPECT_EQ(stagedPass(a, b, SM_SC), covers) << a.wkt << " / " << b.wkt;
      EXPECT_EQ(stagedPass(b, a, SM_PC), covers) << b.wkt << " / " << a.wkt;
      EXPECT_EQ(FgShapeIsContaining(a.shape.get(), b.shape.get()), GEOSContains_r(geos.h, ga.g, gb.g))
          << a.wkt << " / " << b.wkt;
      if (!agrees(geos, a, b, first)) ++mismatches;
      if (!agrees(geos, b, a, first)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << first;
}

// A random family: for each seed, `rounds` pairs from make (which returns
// false for a pair it could not make), each compared in both argument
// orders, then by check (the pair's further comparisons: true when they
// agree); prints "<label> seed S: N pairs, D disagreements".
template <typename Make, typename Check>
void randomFamily(const char* label, const std::vector<unsigned>& seeds, int rounds, Make make, Check check) {
  Geos geos;
  for (const unsigned seed : seeds) {
    Generator gen(seed);
    int compared = 0, mismatches = 0;
    std::string first;
    for (int round = 0; round < rounds; ++round) {
      Sample a, b;
      if (!make(gen, a, b) || !validPair(geos, a, b)) continue;
      compared += 2;
      if (!agrees(geos, a, b, first)) ++mismatches;
      if (!agrees(geos, b, a, first)) ++mismatches;
      if (!check(geos, a, b, first)) ++mismatches;
    }
    std::printf("%s seed %u: %d pairs, %d disagreements\n", label, seed, compared, mismatches);
    EXPECT_GT(compared, rounds) << "seed " << seed;
    EXPECT_EQ(mismatches, 0) << "seed " << seed << "; first: " << first;
  }
}

// Random areas with one or two islands against areas, lines and points
// whose vertices lie on the lines of the first island's box, its middle or
// a unit beyond: in, on, around and across the island.
TEST(RelationVsGeos, IslandsAgainstShapesPlacedByTheIsland) {
  randomFamily(
      "island", seedsOr({6u, 7u}), roundsOr(2500),
      [](Generator& gen, Sample& a, Sample& b) {
        int box[4];
        a = gen.islandArea(box);
        if (!a.shape) return false;
        b = gen.nearBox(box);
        return true;
      },
      envelopeSound);
}

// A search area with long monotone sections (a smooth or convex ring) is
// prepared in pieces of a few segments: against shapes on its vertices and
// side middles, a unit off them, along runs of its ring across the pieces,
// and across it, the answers are GEOS's and the plain computation's.
TEST(RelationVsGeos, LongSidedAreaAgainstShapesOnItsSides) {
  randomFamily(
      "long-side", seedsOr({10u, 11u}), roundsOr(1500),
      [](Generator& gen, Sample& a, Sample& b) {
        std::vector<POINT> marks;
        int ringSize = 0;
        a = gen.longSidedArea(marks, ringSize);
        if (!a.shape) return false;
        b = gen.nearMarks(marks, ringSize, a.shape->envelope);
        return true;
      },
      envelopeSound);
}

// Areas whose rings touch at a vertex (islands touching each other, an
// island touching the shell at a notch's tip, parts touching) against lines
// along the two rings' sides through the touching vertex, across it, or
// bent off to a ring: the answers are GEOS's, covers included as the
// staged search methods give it.
TEST(RelationVsGeos, RingsTouchingAtAVertexAgainstLinesAlongThem) {
  randomFamily(
      "touching-ring", seedsOr({12u, 13u}), roundsOr(1500),
      [](Generator& gen, Sample& a, Sample& b) {
        Generator::TouchLayout t;
        a = gen.touchingRings(t);
        if (!a.shape) return false;
        b = gen.lineThrough(t);
        return true;
      },
      [](const Geos& geos, const Sample& a, const Sample& b, std::string& first) {
        GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
        const int covers = GEOSCovers_r(geos.h, ga.g, gb.g);
        if (stagedPass(a, b, SM_SC) == covers && stagedPass(b, a, SM_PC) == covers) return true;
        if (first.empty()) first = "covers of " + a.wkt + " / " + b.wkt;
        return false;
      });
}

// Covers both ways as the staged search methods answer it (SM_SC and SM_PC,
// whole and with the early stop, fresh and prepared) against GEOS's.
bool coversAgree(const Geos& geos, const Sample& a, const Sample& b, std::string& first) {
  GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
  const int ab = GEOSCovers_r(geos.h, ga.g, gb.g), ba = GEOSCovers_r(geos.h, gb.g, ga.g);
  const bool same = stagedPass(a, b, SM_SC) == ab && stagedPass(b, a, SM_PC) == ab &&
                    stagedPass(b, a, SM_SC) == ba && stagedPass(a, b, SM_PC) == ba;
  if (!same && first.empty()) first = "covers of " + a.wkt + " / " + b.wkt;
  return same;
}

// An island of the area inside the other area, touching a side of it at a
// vertex of the island: the area's exterior reaches into the other's
// interior there, so the other is not covered, with or without a vertex of
// the side at that point, with a second island touching the first there,
// with the other area in two parts, or with the island touching the area's
// shell at that point. Beside them, islands touching the side from outside
// the other area, which stays covered. Covers both ways, the covered bits,
// the matrix and the named predicates against GEOS, with rings reversed and
// started elsewhere.
TEST(RelationVsGeos, IslandVertexOnASideOfTheOtherArea) {
  static const char* const kIslandIn = "POLYGON((0 0,100 0,100 100,0 100,0 0),(50 50,60 60,40 60,50 50))";
  static const char* const kIslandOut = "POLYGON((0 0,100 0,100 100,0 100,0 0),(50 50,40 40,60 40,50 50))";
  static const char* const kTwoIslands =
      "POLYGON((0 0,100 0,100 100,0 100,0 0),(50 50,60 60,40 60,50 50),(50 50,40 40,60 40,50 50))";
  static const char* const kOnShell = "POLYGON((0 0,50 0,100 0,100 100,0 100,0 0),(50 0,60 10,40 10,50 0))";
  static const char* const kAbove = "POLYGON((30 50,70 50,70 80,30 80,30 50))";
  static const char* const kAboveWithVertex = "POLYGON((30 50,50 50,70 50,70 80,30 80,30 50))";
  struct Case {
    const char* area;
    const char* other;
    int covers;  // the area covers the other
  } cases[] = {
      {kIslandIn, kAbove, 0},
      {kIslandIn, kAboveWithVertex, 0},
      {kTwoIslands, kAbove, 0},
      {kTwoIslands, kAboveWithVertex, 0},
      {kIslandIn, "MULTIPOLYGON(((30 50,70 50,70 80,30 80,30 50)),((80 10,90 10,90 20,80 20,80 10)))", 0},
      {kOnShell, "POLYGON((30 0,70 0,70 20,30 20,30 0))", 0},
      {kOnShell, "POLYGON((30 0,50 0,70 0,70 20,30 20,30 0))", 0},
      {kIslandOut, kAbove, 1},
      {kIslandOut, kAboveWithVertex, 1},
      {kIslandOut, "MULTIPOLYGON(((30 50,70 50,70 80,30 80,30 50)),((80 10,90 10,90 20,80 20,80 10)))", 1},
      {kOnShell, "POLYGON((50 0,80 0,80 10,50 0))", 1},
  };
  Geos geos;
  std::string first;
  int mismatches = 0;
  for (const Case& k : cases) {
    for (int variant = 0; variant < 4; ++variant) {
      const bool reverse = (variant & 1) != 0;
      const int rotate = (variant & 2) != 0 ? 1 : 0;
      Sample a = parsed(k.area, reverse, rotate);
      Sample b = parsed(k.other, reverse, rotate);
      GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
      EXPECT_EQ(GEOSCovers_r(geos.h, ga.g, gb.g), k.covers) << "GEOS " << a.wkt << " / " << b.wkt;
      EXPECT_EQ(stagedPass(a, b, SM_SC), k.covers) << a.wkt << " / " << b.wkt;
      EXPECT_EQ(stagedPass(b, a, SM_PC), k.covers) << b.wkt << " / " << a.wkt;
      if (!coversAgree(geos, a, b, first)) ++mismatches;
      if (!agrees(geos, a, b, first)) ++mismatches;
      if (!agrees(geos, b, a, first)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << first;
}

// Random areas with an island one of whose vertices lies on a side of
// another area (with or without a vertex of that area there, the island
// inside or outside it, a second island or the shell touching the island
// there, the other area in one part or two): the answers are GEOS's, covers
// both ways included as the staged search methods give it, and the words'
// covered bits match their matrices.
TEST(RelationVsGeos, IslandVertexOnASideAgainstThatArea) {
  randomFamily(
      "island-side", seedsOr({14u, 15u}), roundsOr(1500),
      [](Generator& gen, Sample& a, Sample& b) { return gen.islandOnSide(a, b); }, coversAgree);
}

// At one system unit per grid unit vertices pass within rounding distance
// of segments they do not meet; at a million they never do. Either way the
// answers are GEOS's on the same integer shapes.
TEST(RelationVsGeos, NearMissesAtOneAndAMillionUnits) {
  Geos geos;
  const int rounds = roundsOr(1500);
  for (const int scale : {1, 1000000}) {
    for (const unsigned seed : seedsOr({8u})) {
      Generator gen(seed, scale);
      int compared = 0, mismatches = 0;
      std::string first;
      for (int round = 0; round < rounds; ++round) {
        Sample a = gen.any();
        Sample b = gen.any();
        if (validPair(geos, a, b)) {
          ++compared;
          if (!agrees(geos, a, b, first)) ++mismatches;
        }
        int box[4];
        Sample c = gen.islandArea(box);
        if (!c.shape) continue;
        Sample d = gen.nearBox(box);
        if (!validPair(geos, c, d)) continue;
        compared += 2;
        if (!agrees(geos, c, d, first)) ++mismatches;
        if (!agrees(geos, d, c, first)) ++mismatches;
      }
      std::printf("near-miss scale %d seed %u: %d pairs, %d disagreements\n", scale, seed, compared,
                  mismatches);
      EXPECT_GT(compared, rounds / 2) << "scale " << scale;
      EXPECT_EQ(mismatches, 0) << "scale " << scale << ", seed " << seed << "; first: " << first;
    }
  }
}

// A shape is equal to itself and to its copies with rings started elsewhere
// or run the other way, at every unit.
TEST(RelationVsGeos, EqualToItsRotatedAndReversedCopies) {
  const std::string equal = asOwnOrder("2FFF1FFF2");
  for (const int scale : {1, 1000, 1000000}) {
    Generator gen(9, 1);
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
      int box[4];
      Sample g = round % 2 == 0 ? gen.polygon() : gen.islandArea(box);
      if (!g.shape) continue;
      // The pentagon, once per unit.
      const std::string wkt = round == 0 ? "POLYGON((35 26,9 14,29 20,29 23,35 26))" : g.wkt;
      const Sample a = parsed(wkt, false, 0, scale);
      for (int variant = 0; variant < 4; ++variant) {
        const Sample b = parsed(wkt, (variant & 1) != 0, variant / 2 + (variant & 1), scale);
        for (const bool swap : {false, true}) {
          FgRelationMask mask = 0;
          int32_t m[9];
          ASSERT_EQ(FgShapeFindRelation((swap ? b : a).shape.get(), (swap ? a : b).shape.get(), m, &mask),
                    FG_SUCCESS);
          EXPECT_EQ(ownMatrix(m), equal) << scale << ": " << a.wkt << " / " << b.wkt;
          EXPECT_NE(mask & 0x40u, 0u) << scale << ": " << a.wkt << " / " << b.wkt;
          FgsStagedShape staged{};
          staged.shape = (swap ? b : a).shape.get();
          EXPECT_EQ(
              FgsSrchComp(&staged, (swap ? a : b).shape.get(), SM_IDENTICAL, &mask, m, FG_SRCH_PASS_ONLY),
              FG_SUCCESS)
              << scale << ": " << a.wkt << " / " << b.wkt;
          vak::geometry::releaseStaged(staged);
        }
        ++compared;
      }
    }
    EXPECT_GT(compared, 400) << scale;
  }
}

// A point set has no boundary: a line whose end points all lie in a
// multipoint has no boundary outside it. (A closed line keeps its end point
// as boundary here, where GEOS gives a closed line none.)
TEST(RelationVsGeos, PointSetsOnTheEndsOfALine) {
  struct Case {
    const char* line;
    std::vector<POINT> points;
    const char* own;  // the matrix of (line, points) where it differs from GEOS's, else null
  } cases[] = {
      {"LINESTRING(0 0,10 0)", {{0, 0}, {10, 0}}, nullptr},
      {"LINESTRING(0 0,10 0)", {{10, 0}, {0, 0}, {5, 0}}, nullptr},
      {"LINESTRING(0 0,10 0)", {{0, 0}, {5, 0}}, nullptr},
      {"LINESTRING(0 0,10 0)", {{0, 0}, {20, 0}}, nullptr},
      {"LINESTRING(0 0,5 5,10 0)", {{0, 0}, {10, 0}}, nullptr},
      {"LINESTRING(0 0,10 0,10 10,0 0)", {{0, 0}, {10, 10}}, "0F10FFFF2"},
  };
  Geos geos;
  for (const Case& k : cases) {
    for (const bool swap : {false, true}) {
      Sample line = parsed(k.line, false, 0);
      std::vector<POINT> pts;
      std::string w = "MULTIPOINT(";
      for (const POINT& p : k.points) {
        pts.push_back({(p.x + 100) * kScale, (p.y + 100) * kScale});
        w += (pts.size() > 1 ? ",(" : "(") + coords({pts.back()}) + ")";
      }
      Sample set{shapeFrom(FG_SHAPE_MULTIPOINT, pts), w + ")"};
      ASSERT_EQ(FgsShapeVerify(set.shape.get()), FG_SUCCESS);
      const Sample& a = swap ? set : line;
      const Sample& b = swap ? line : set;
      FgRelationMask mask = 0;
      int32_t m[9];
      ASSERT_EQ(FgShapeFindRelation(a.shape.get(), b.shape.get(), m, &mask), FG_SUCCESS);
      if (k.own != nullptr) {
        EXPECT_EQ(ownMatrix(m), asOwnOrder(swap ? transposed(k.own) : std::string(k.own)))
            << a.wkt << " / " << b.wkt;
        continue;
      }
      GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
      char* rel = GEOSRelate_r(geos.h, ga.g, gb.g);
      EXPECT_EQ(ownMatrix(m), asOwnOrder(rel)) << a.wkt << " / " << b.wkt;
      GEOSFree_r(geos.h, rel);
    }
  }
}

TEST(RelationVsGeos, HullAndDistance) {
  Geos geos;
  Generator gen(77);
  int compared = 0;
  for (int round = 0; round < 1500; ++round) {
    Sample a = gen.any();
    Sample b = gen.any();
    if (!a.shape || !b.shape) continue;
    GeosShape ga(geos.h, a.wkt), gb(geos.h, b.wkt);
    if (!validIn(geos, ga) || !validIn(geos, gb)) continue;
    ++compared;
    double own = -1.0, ref = -1.0;
    ASSERT_EQ(FgShapeCalculateDistance(a.shape.get(), b.shape.get(), &own, 0), FG_SUCCESS);
    // Without the solid flag only an area's boundary counts.
    GEOSGeometry* ba =
        (a.shape->entity & FG_SHAPE_AREA) ? GEOSBoundary_r(geos.h, ga.g) : GEOSGeom_clone_r(geos.h, ga.g);
    GEOSGeometry* bb =
        (b.shape->entity & FG_SHAPE_AREA) ? GEOSBoundary_r(geos.h, gb.g) : GEOSGeom_clone_r(geos.h, gb.g);
    ASSERT_EQ(GEOSDistance_r(geos.h, ba, bb, &ref), 1);
    GEOSGeom_destroy_r(geos.h, ba);
    GEOSGeom_destroy_r(geos.h, bb);
    EXPECT_NEAR(own, ref, 1.0) << a.wkt << " / " << b.wkt;
    ASSERT_EQ(FgShapeCalculateDistance(a.shape.get(), b.shape.get(), &own, 1), FG_SUCCESS);
    ASSERT_EQ(GEOSDistance_r(geos.h, ga.g, gb.g, &ref), 1);
    EXPECT_NEAR(own, ref, 1.0) << "solid " << a.wkt << " / " << b.wkt;

    // The hull: the same vertex set as GEOS's (GEOS drops collinear points
    // and starts elsewhere; both close their ring).
    ShapePtr hull = vak::geometry::makeShape();
    const int rc = FgShapeGenerateConvexHull(a.shape.get(), hull.get());
    GEOSGeometry* gh = GEOSConvexHull_r(geos.h, ga.g);
    if (GEOSGeomTypeId_r(geos.h, gh) != GEOS_POLYGON) {
      EXPECT_NE(rc, FG_SUCCESS) << a.wkt;
    } else {
      ASSERT_EQ(rc, FG_SUCCESS) << a.wkt;
      const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(geos.h, GEOSGetExteriorRing_r(geos.h, gh));
      unsigned n = 0;
      GEOSCoordSeq_getSize_r(geos.h, seq, &n);
      std::vector<std::pair<int, int>> expected, got;
      for (unsigned i = 0; i + 1 < n; ++i) {
        double x = 0, y = 0;
        GEOSCoordSeq_getX_r(geos.h, seq, i, &x);
        GEOSCoordSeq_getY_r(geos.h, seq, i, &y);
        expected.emplace_back(static_cast<int>(x), static_cast<int>(y));
      }
      for (int32_t i = 0; i + 1 < hull->num_points; ++i) {
        const POINT& prev = hull->points[i == 0 ? hull->num_points - 2 : i - 1];
        const POINT& p = hull->points[i];
        const POINT& next = hull->points[i + 1];
        if (FgsPointSide(&prev, &p, &next) != 0.0) got.emplace_back(p.x, p.y);
      }
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << a.wkt;
      EXPECT_GT(FgsShellArea(hull->points, hull->points + hull->num_points - 1), 0.0) << a.wkt;
    }
    GEOSGeom_destroy_r(geos.h, gh);
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
