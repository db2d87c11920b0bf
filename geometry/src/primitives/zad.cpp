// Circular zads: centre from a radius, envelope, sweep test, the direction
// table and the densification of a zad into points.
//
// Angles in the table are whole units of 1/600000000 radian; entry k of an
// n-step table holds -pi + k * 2pi / n (never +pi).

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/measure.h"
#include "geometry/zad.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::roundCoord;

namespace {

constexpr double kPi = 3.141592653589793;
// At this scale pi becomes 1884955592, which still fits int32_t.
constexpr double kAngleUnits = 600000000.0;

int32_t clampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int32_t angleOf(const POINT& p, const POINT& c) {
  return static_cast<int32_t>(std::atan2(static_cast<double>(p.y) - c.y, static_cast<double>(p.x) - c.x) *
                              kAngleUnits);
}

// The highest index from 1 up whose angle is <= a, else 0.
int32_t stepOf(const FgsZadTable& table, int32_t a) {
  // Entry 0 is the fallback for angles below entry 1.
  int32_t found = 0;
  for (int32_t k = 1; k < table.n; ++k) {
    if (table.steps[k].angle <= a) found = k;
  }
  return found;
}

bool near(const POINT& a, const POINT& b) {
  return std::llabs(int64_t{a.x} - b.x) <= 7 && std::llabs(int64_t{a.y} - b.y) <= 7;
}

}  // namespace

extern "C" {

// Moves from the chord's midpoint along its perpendicular; the sign of radius picks the side. For
// (0, 0), (6, 0) and radius 5, dd is 9, e is 16 and f is -4/3, giving centre (3, 4); radius -5
// gives (3, -4).
int FgsZadCenter(const POINT* p0, const POINT* p1, double radius, double* centre) {
  const double hx = (static_cast<double>(p1->x) - p0->x) / 2.0;
  const double hy = (static_cast<double>(p1->y) - p0->y) / 2.0;
  const double dd = hx * hx + hy * hy;
  const double e = radius * radius - dd;
  // Written as a negation so that a NaN radius fails too. A radius of exactly half the chord is
  // also refused, and centre stays unwritten.
  if (!(e > 0.0) || dd == 0.0) return FG_FALSE;
  double f = std::sqrt(e / dd);
  if (radius > 0.0) f = -f;
  centre[0] = p0->x + hx + f * hy;
  centre[1] = p0->y + hy - f * hx;
  return FG_SUCCESS;
}

void FgsZadEnvelope(const FgsZad* zad, ENVELOPE* out) {
  const POINT& s = zad->start;
  const POINT& e = zad->end;
  const POINT& c = zad->centre;
  *out = ENVELOPE{std::min(s.x, e.x), std::min(s.y, e.y), std::max(s.x, e.x), std::max(s.y, e.y)};
  const double rt = std::trunc(zad->radius);
  // The clamp keeps the cast to int64_t defined for huge radii; the extra unit covers the
  // truncated fraction.
  const int64_t r =
      (std::isnan(rt) ? 0 : static_cast<int64_t>(std::clamp(rt, -4294967296.0, 4294967296.0))) + 1;
  const int cs = FgsDirectionClass(&c, &s);
  int ce = FgsDirectionClass(&c, &e);
  if (cs == 4 || ce == 4) return;  // an end on the centre: no sweep to widen by
  // With both ends in one quadrant the sweep is either short or nearly a full turn.
  // Counterclockwise in class 0, x falls and y rises, so an end further that way means short;
  // equal ends count as a full circle.
  if (cs == ce) {
    bool shortZad = false;
    switch (cs) {
      case 0:
        shortZad = e.x < s.x || e.y > s.y;
        break;
      case 1:
        shortZad = e.x < s.x || e.y < s.y;
        break;
      case 2:
        shortZad = e.x > s.x || e.y < s.y;
        break;
      default:
        shortZad = e.x > s.x || e.y > s.y;
        break;
    }
    if (!shortZad) {
      *out = ENVELOPE{clampToInt32(c.x - r), clampToInt32(c.y - r), clampToInt32(c.x + r),
                      clampToInt32(c.y + r)};
    }
    return;
  }
  // Each step from one class to the next crosses an axis, where the circle reaches an extreme.
  // From class 3 to class 1, ce becomes 5, so k = 3 widens maxx and k = 4 widens maxy.
  if (ce < cs) ce += 4;
  for (int k = cs; k < ce; ++k) {
    switch (k % 4) {
      case 0:
        out->maxy = clampToInt32(c.y + r);
        break;
      case 1:
        out->minx = clampToInt32(c.x - r);
        break;
      case 2:
        out->miny = clampToInt32(c.y - r);
        break;
      default:
        out->maxx = clampToInt32(c.x + r);
        break;
    }
  }
}

// Tests only the direction from the centre, not the distance. When the two side tests disagree, p
// is inside only if the sweep is at least a half turn, which the side of end relative to start
// tells.
int FgsOnZad(const POINT* p, const FgsZad* zad) {
  const bool f1 = FgsPointSide(&zad->centre, &zad->start, p) >= 0.0;
  const bool f2 = FgsPointSide(&zad->centre, &zad->end, p) <= 0.0;
  if (f1 == f2) return f1 ? 1 : 0;
  return FgsPointSide(&zad->centre, &zad->start, &zad->end) <= 0.0 ? 1 : 0;
}

int FgsBuildZadTable(FgsZadTable* table) {
  if (table == nullptr || table->steps == nullptr) return FG_NULL_POINTER;
  const int32_t n = table->n;
  if (n < 8 || n % 4 != 0) return FG_FALSE;
  const double step = kPi / (n / 2);
  const int32_t q = n / 4;
  const auto stored = [](double angle) { return static_cast<int32_t>(angle * kAngleUnits); };
  // One sine and cosine pair fills four entries a quarter turn apart, using identities such as
  // sin(t - pi) = -sin(t). For n = 8, i = 0 fills entries 0, 2, 4 and 6.
  for (int32_t i = 0; i < q; ++i) {
    const double t = i * step;
    const double st = std::sin(t), ct = std::cos(t);
    table->steps[i] = FgsZadStep{stored(t - kPi), -st, -ct};
    table->steps[q + i] = FgsZadStep{stored(t - kPi / 2), -ct, st};
    table->steps[2 * q + i] = FgsZadStep{stored(t), st, ct};
    table->steps[3 * q + i] = FgsZadStep{stored(t + kPi / 2), ct, -st};
  }
  return FG_SUCCESS;
}

// Returns the number of points written, both ends included. out needs room for table->n + 2
// points, since a full circle can keep every step.
int32_t FgsZadPoints(const POINT* start, const POINT* end, const POINT* centre, double radius,
                     const FgsZadTable* table, POINT* out) {
  out[0] = *start;
  out[1] = *end;
  if (table == nullptr || table->steps == nullptr || table->n < 1) return 2;
  const int32_t n = table->n;
  const int32_t first = table->steps[0].angle;
  int32_t as = angleOf(*start, *centre);
  int32_t ae = (start->x != end->x || start->y != end->y) ? angleOf(*end, *centre) : as;
  if (as == -first) as = first;  // +pi is the table's -pi
  if (ae == -first) ae = first;
  const int32_t i = stepOf(*table, as);
  int32_t j = stepOf(*table, ae);
  // No table direction lies between the ends, so the two points already stored are the result.
  if (i == j && as < ae) return 2;
  if (j <= i) j += n;  // the zad wraps; equal ends make a full circle
  int32_t last = 0;
  for (int32_t m = i + 1; m <= j; ++m) {
    const FgsZadStep& st = table->steps[m % n];
    const POINT p{roundCoord(centre->x + radius * st.cosine), roundCoord(centre->y + radius * st.sine)};
    // Stored provisionally: last advances only if p is far enough from the kept point before it,
    // otherwise the next candidate overwrites it.
    out[last + 1] = p;
    if (!near(p, out[last])) ++last;
  }
  // Drops a step point that nearly coincides with the end; last > 0 protects the start.
  if (last > 0 && near(out[last], *end)) --last;
  out[last + 1] = *end;
  return last + 2;
}

}  // extern "C"

namespace vak::geometry {

int buildZadTable(int32_t n, ZadTable& out) {
  if (n < 8 || n % 4 != 0) return FG_FALSE;
  out.steps.assign(static_cast<size_t>(n), FgsZadStep{0, 0.0, 0.0});
  // The table borrows the buffer of out.steps, so resizing that vector later would leave the
  // pointer dangling.
  out.table = FgsZadTable{n, out.steps.data()};
  return FgsBuildZadTable(&out.table);
}

}  // namespace vak::geometry
