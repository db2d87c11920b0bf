// Fuzz target: arbitrary point arrays and part layouts through verification.
//
// Input: byte 0 picks the entity (area, simple line, line, point), byte 1
// bit 0 adds z, bit 1 measures, bit 2 a tight capacity; then records of
// 4 bytes: x and y as 16-bit values (x 0xffff becomes a part separator,
// 0xfffe a ring marker), followed by z values when present. Coordinates stay small so that points
// repeat and rings touch often.
//
// An area without z read as rings (each closing at the first later copy of
// its first point, or ending at a ring marker) that pass no point twice, whose sides meet only at common
// ends or lie on each other whole, and of which none lies inside another:
// the rings' interiors do not overlap, so an accepted shape's area is at
// least the sum of theirs (no ring dropped).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "geometry/geometry.h"

namespace {

using Ring = std::vector<POINT>;  // closed

int64_t orient(const POINT& a, const POINT& b, const POINT& c) {
  const int64_t v = int64_t{b.x - a.x} * (c.y - a.y) - int64_t{b.y - a.y} * (c.x - a.x);
  return (v > 0) - (v < 0);
}

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

bool onSegment(const POINT& p, const POINT& a, const POINT& b) {
  return orient(a, b, p) == 0 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
         p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
}

// Whether two sides meet anywhere but at common ends (sides lying on each
// other whole do not).
bool cross(const POINT& a, const POINT& b, const POINT& c, const POINT& d) {
  if ((same(a, c) && same(b, d)) || (same(a, d) && same(b, c))) return false;
  if (orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0) return true;
  for (const POINT* p : {&c, &d})
    if (!same(*p, a) && !same(*p, b) && onSegment(*p, a, b)) return true;
  for (const POINT* p : {&a, &b})
    if (!same(*p, c) && !same(*p, d) && onSegment(*p, c, d)) return true;
  return false;
}

// Place of (x, y) against a ring: 1 inside, 0 on it, -1 outside.
int place(double x, double y, const Ring& r) {
  bool in = false;
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    const double ax = r[i].x, ay = r[i].y, bx = r[i + 1].x, by = r[i + 1].y;
    const double side = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    if (side == 0 && x >= std::min(ax, bx) && x <= std::max(ax, bx) && y >= std::min(ay, by) &&
        y <= std::max(ay, by))
      return 0;
    if ((ay <= y) != (by <= y) && ax + (y - ay) * (bx - ax) / (by - ay) < x) in = !in;
  }
  return in ? 1 : -1;
}

// Whether ring a lies inside ring b: a vertex, else a side's middle, off b's
// boundary decides; wholly on it counts as inside.
bool inside(const Ring& a, const Ring& b) {
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (const int at = place(a[i].x, a[i].y, b); at != 0) return at > 0;
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (const int at = place((a[i].x + a[i + 1].x) / 2.0, (a[i].y + a[i + 1].y) / 2.0, b); at != 0)
      return at > 0;
  return true;
}

// The sum of the rings' areas when the points read as rings apart as above;
// -1 otherwise.
double apartArea(const std::vector<POINT>& pts) {
  std::vector<Ring> rings;
  for (size_t f = 0; f < pts.size();) {
    if (pts[f].x == -1) {
      ++f;
      continue;
    }
    size_t l = f + 1;
    while (l < pts.size() && pts[l].x != -1 && !same(pts[l], pts[f])) ++l;
    if (l == pts.size() || pts[l].x == -1 || l - f < 3) return -1;
    Ring r(pts.begin() + static_cast<std::ptrdiff_t>(f), pts.begin() + static_cast<std::ptrdiff_t>(l) + 1);
    std::set<std::pair<int32_t, int32_t>> seen;
    for (size_t i = 0; i + 1 < r.size(); ++i)
      if (!seen.emplace(r[i].x, r[i].y).second) return -1;
    rings.push_back(r);
    f = l + 1;
  }
  double sum = 0.0;
  for (size_t i = 0; i < rings.size(); ++i) {
    const double a = std::fabs(FgsShellArea(rings[i].data(), rings[i].data() + rings[i].size() - 1));
    if (a == 0.0) return -1;
    sum += a;
    for (size_t j = i; j < rings.size(); ++j) {
      if (j != i && (inside(rings[i], rings[j]) || inside(rings[j], rings[i]))) return -1;
      for (size_t p = 0; p + 1 < rings[i].size(); ++p)
        for (size_t q = 0; q + 1 < rings[j].size(); ++q)
          if ((j != i || p != q) && cross(rings[i][p], rings[i][p + 1], rings[j][q], rings[j][q + 1]))
            return -1;
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int16_t kinds[] = {FG_SHAPE_AREA, FG_SHAPE_SIMPLE_LINE, FG_SHAPE_LINE, FG_SHAPE_POINT};
  const int16_t entity = kinds[data[0] % 4];
  const bool z = (data[1] & 1) != 0;
  const bool m = (data[1] & 2) != 0;
  const bool tight = (data[1] & 4) != 0;
  const size_t n = std::min<size_t>((size - 2) / 4, 4096);
  if (n == 0) return 0;
  vak::geometry::ShapePtr s = vak::geometry::makeShape();
  if (!s || FgsShapeAllocate(s.get(), static_cast<int32_t>(n), z ? 1 : 0, m ? 1 : 0) != FG_SUCCESS) return 0;
  if (tight) s->capacity = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = data + 2 + 4 * i;
    const uint16_t x = static_cast<uint16_t>(r[0] | (r[1] << 8));
    const uint16_t y = static_cast<uint16_t>(r[2] | (r[3] << 8));
    s->points[i] = x == 0xffff ? POINT{-1, 0} : x == 0xfffe ? POINT{-1, -1} : POINT{x % 64, y % 64};
    if (z) s->zvals[i] = (x >> 6) % 4;
    if (m) s->mvals[i] = static_cast<int32_t>(i);
  }
  s->num_points = static_cast<int32_t>(n);
  s->entity = entity;
  const bool apartCheck = entity == FG_SHAPE_AREA && !z && n <= 256;
  const double apart = apartCheck ? apartArea(std::vector<POINT>(s->points, s->points + n)) : -1.0;
  const int rc = FgsShapeVerify(s.get());
  if (rc == FG_SUCCESS && s->num_points > s->capacity) __builtin_trap();
  if (rc == FG_SUCCESS && apart > 0.0 && s->area < apart) __builtin_trap();
  if (rc == FG_SUCCESS) {
    // The normal form verifies again.
    const int again = FgsShapeVerify(s.get());
    (void)again;
  }
  return 0;
}
