// Shortest distance between two shapes in system units.
//
// Lines and areas are staged; the search descends ring records, section
// groups and sections and enters a level only when the squared gap between
// its box and the other side's box is below the smallest squared distance
// found so far, and it stops at the first zero. Inside a pair of sections
// every vertex is measured against every vertex and, by its perpendicular
// foot (rounded to system units), against every segment of the other side.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/cluster.h"
#include "geometry/envelope.h"
#include "geometry/hull.h"
#include "geometry/measure.h"
#include "geometry/staged.h"
#include "index/staging_internal.h"

namespace {

using vak::geometry::releaseStaged;
using vak::geometry::detail::boxOf;
using vak::geometry::detail::isVertical;
using vak::geometry::detail::sweepSections;

// Squared distances of 32-bit coordinates stay below about 3.7e19, so the first one measured
// replaces this start value and no box is skipped before it.
constexpr double kStart = 1.0e45;

double sq(double v) { return v * v; }

// Squared gap between two boxes: a lower bound of the squared distance of
// anything inside them.
double gap2(const ENVELOPE& a, const ENVELOPE& b) {
  // The larger of the two axis gaps is taken, not the diagonal: boxes 3 apart in x and 4 in y give
  // 16, where the true squared gap is 25. That prunes less but never skips a nearer pair. The
  // casts come before the subtraction because an int32_t difference could overflow.
  const double g = std::max({0.0, static_cast<double>(a.minx) - b.maxx, static_cast<double>(a.miny) - b.maxy,
                             static_cast<double>(b.minx) - a.maxx, static_cast<double>(b.miny) - a.maxy});
  return g * g;
}

ENVELOPE pointBox(const POINT& p) { return ENVELOPE{p.x, p.y, p.x, p.y}; }

double dist2(const POINT& a, const POINT& b) {
  return sq(static_cast<double>(a.x) - b.x) + sq(static_cast<double>(a.y) - b.y);
}

// A box that touches the outer border fails. This is the cheap filter before FgsPointInArea, since
// a point in the interior of an area lies strictly inside its envelope.
bool strictlyInside(const ENVELOPE& inner, const ENVELOPE& outer) {
  return outer.minx < inner.minx && inner.maxx < outer.maxx && outer.miny < inner.miny &&
         inner.maxy < outer.maxy;
}

bool meet(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy;
}

struct Staging {
  FgsStagedShape staged{};
  ~Staging() { releaseStaged(staged); }
};

// One object serves one query. The methods share best_, which starts at kStart and only falls, so
// a small distance found early prunes everything after it.
class Distance {
 public:
  explicit Distance(bool solid) : solid_(solid) {}

  double points(const FgShape& p, const FgShape& q) {
    for (int32_t i = 0; i < p.num_points && best_ > 0.0; ++i) {
      // An equal gap is skipped too, because it could not lower best_. The test reads q.envelope,
      // which must therefore be up to date before the call.
      if (gap2(pointBox(p.points[i]), q.envelope) >= best_) continue;
      for (int32_t j = 0; j < q.num_points && best_ > 0.0; ++j)
        best_ = std::min(best_, dist2(p.points[i], q.points[j]));
    }
    return best_;
  }

  // A point shape against a staged line or area.
  double pointsToStaged(const FgShape& p, const FgsStagedShape& l) {
    for (const FgsStagedRing* r = l.rings; r != l.rings_end && best_ > 0.0; ++r) {
      if (gap2(r->box, p.envelope) >= best_) continue;
      for (const FgsSectionGroup* g = r->groups; g != r->groups_end && best_ > 0.0; ++g) {
        if (gap2(g->box, p.envelope) >= best_) continue;
        for (const FgsSection* s = g->sections; s != g->sections_end && best_ > 0.0; ++s) {
          // The box is made from the two end vertices alone, so the pruning relies on the
          // section's other vertices staying within it.
          if (gap2(boxOf(*s->first, *s->last), p.envelope) >= best_) continue;
          for (int32_t i = 0; i < p.num_points && best_ > 0.0; ++i) pointToSection(p.points[i], *s);
        }
      }
    }
    const FgShape& ls = *l.shape;
    // Containment is tried only when the search left a positive distance. A point deep inside an
    // area is far from its boundary, so without this step the solid result would be the distance
    // to the nearest ring.
    if (solid_ && best_ > 0.0 && (ls.entity & FG_SHAPE_AREA) != 0 && gap2(p.envelope, ls.envelope) == 0.0) {
      for (int32_t i = 0; i < p.num_points; ++i) {
        if (strictlyInside(pointBox(p.points[i]), ls.envelope) && FgsPointInArea(&p.points[i], &l) != 0) {
          best_ = 0.0;
          break;
        }
      }
    }
    return best_;
  }

  // Both sides are descended in turn, each box being tested against the finest box already chosen
  // on the other side: r1 against the whole of s2, r2 against r1, g1 against r2, g2 against g1, t1
  // against g2.
  double staged(FgsStagedShape& s1, FgsStagedShape& s2) {
    const ENVELOPE& e2 = s2.shape->envelope;
    for (FgsStagedRing* r1 = s1.rings; r1 != s1.rings_end && best_ > 0.0; ++r1) {
      if (r1->groups == r1->groups_end || gap2(r1->box, e2) >= best_) continue;
      for (FgsStagedRing* r2 = s2.rings; r2 != s2.rings_end && best_ > 0.0; ++r2) {
        if (r2->groups == r2->groups_end || gap2(r2->box, r1->box) >= best_) continue;
        for (FgsSectionGroup* g1 = r1->groups; g1 != r1->groups_end && best_ > 0.0; ++g1) {
          if (gap2(g1->box, r2->box) >= best_) continue;
          for (FgsSectionGroup* g2 = r2->groups; g2 != r2->groups_end && best_ > 0.0; ++g2) {
            if (gap2(g2->box, g1->box) >= best_) continue;
            for (FgsSection* t1 = g1->sections; t1 != g1->sections_end && best_ > 0.0; ++t1) {
              // Built once here and passed on, since it serves every t2 of the group.
              const ENVELOPE b1 = boxOf(*t1->first, *t1->last);
              if (gap2(b1, g2->box) >= best_) continue;
              for (FgsSection* t2 = g2->sections; t2 != g2->sections_end && best_ > 0.0; ++t2)
                sections(s1, *t1, b1, s2, *t2);
            }
          }
        }
      }
    }
    // Either shape may be the area that holds the other, so both directions are tried. This must
    // follow the search: solidCover tests one vertex per part, which is enough only when the
    // boundaries are known not to touch.
    if (solid_ && best_ > 0.0) solidCover(s1, s2);
    if (solid_ && best_ > 0.0) solidCover(s2, s1);
    return best_;
  }

 private:
  // `seg` points at the first of two consecutive vertices. When no foot is reported best_ stays as
  // it is; the end vertices are covered by the callers' vertex loops.
  void pointToSegment(const POINT& p, const POINT* seg) {
    POINT foot{0, 0};
    if (FgsPerpendicularFoot(seg, &p, &foot) != 0) best_ = std::min(best_, dist2(p, foot));
  }

  void pointToSection(const POINT& p, const FgsSection& s) {
    const ENVELOPE box = boxOf(*s.first, *s.last);
    // The caller compared the section with the envelope of all points; this compares it with the
    // one point and with a best_ that may have dropped since.
    if (gap2(pointBox(p), box) >= best_) return;
    for (const POINT* v = s.first; v <= s.last; ++v) best_ = std::min(best_, dist2(p, *v));
    for (const POINT* v = s.first; v < s.last && best_ > 0.0; ++v) pointToSegment(p, v);
  }

  // Two sections of the vertical type are compared by the x and y of their first vertices, without
  // a sweep. In other pairs a nonzero sweep result means that some segments meet.
  static bool sectionsMeet(const FgsStagedShape& s1, const FgsSection& t1, const FgsStagedShape& s2,
                           const FgsSection& t2) {
    if (isVertical(t1.type) && isVertical(t2.type))
      return t1.first->x == t2.first->x && t1.first->y == t2.first->y;
    return sweepSections(t1, s1.shape->points, s1.shape->zvals, t2, s2.shape->points, s2.shape->zvals,
                         [](const POINT* a, const POINT* b) { return FgsLinSectTest(a, b) != 0 ? 1 : 0; }) !=
           0;
  }

  void sections(const FgsStagedShape& s1, const FgsSection& t1, const ENVELOPE& b1, const FgsStagedShape& s2,
                const FgsSection& t2) {
    const ENVELOPE b2 = boxOf(*t2.first, *t2.last);
    // Crossing has to be tested on its own, as vertices and feet cannot show it: (0,0)-(10,10) and
    // (0,10)-(10,0) cross at (5,5), yet every vertex is at squared distance 50 or more from the
    // other segment.
    if (meet(b1, b2) && sectionsMeet(s1, t1, s2, t2)) {
      best_ = 0.0;
      return;
    }
    if (gap2(b1, b2) >= best_) return;
    // Vertices go first because they are cheap and lower best_, which lets the two foot passes
    // below skip more.
    for (const POINT* u = t1.first; u <= t1.last && best_ > 0.0; ++u) {
      if (gap2(pointBox(*u), b2) >= best_) continue;
      for (const POINT* v = t2.first; v <= t2.last; ++v) best_ = std::min(best_, dist2(*u, *v));
    }
    for (const POINT* u = t1.first; u <= t1.last && best_ > 0.0; ++u) {
      if (gap2(pointBox(*u), b2) >= best_) continue;
      for (const POINT* v = t2.first; v < t2.last && best_ > 0.0; ++v) pointToSegment(*u, v);
    }
    // The feet are needed from both sides: for segments that do not cross, the nearest pair
    // includes an end vertex, which may belong to either one.
    for (const POINT* v = t2.first; v <= t2.last && best_ > 0.0; ++v) {
      if (gap2(pointBox(*v), b1) >= best_) continue;
      for (const POINT* u = t1.first; u < t1.last && best_ > 0.0; ++u) pointToSegment(*v, u);
    }
  }

  // With the solid flag: a part of `other` wholly inside the area `area`.
  void solidCover(const FgsStagedShape& area, const FgsStagedShape& other) {
    const FgShape& as = *area.shape;
    if ((as.entity & FG_SHAPE_AREA) == 0) return;
    int32_t lastPart = -1;
    for (const FgsStagedRing* r = other.rings; r != other.rings_end; ++r) {
      if (r->part == lastPart) continue;  // the part's first ring record spans the part
      lastPart = r->part;
      if (r->groups == r->groups_end) continue;
      // The boundaries do not touch at this point, so a part lies wholly inside or wholly outside
      // and its first vertex decides for all of it.
      if (strictlyInside(r->box, as.envelope) && FgsPointInArea(r->first, &area) != 0) {
        best_ = 0.0;
        return;
      }
    }
  }

  bool solid_;
  // Smallest squared distance so far; the root is taken once, at the end of FgsShapeDistance.
  double best_ = kStart;
};

// 0 is measured point by point, 1 needs staging, -1 is refused. Only the low byte of the entity
// counts.
int kindOf(const FgShape& s) {
  switch (s.entity & 0xff) {
    case FG_SHAPE_POINT:
      return 0;
    case FG_SHAPE_LINE:
    case FG_SHAPE_SIMPLE_LINE:
    case FG_SHAPE_AREA:
      return 1;
    default:
      return -1;
  }
}

// May write to the caller's shape: a missing envelope is computed and its flag set, so the next
// call can skip the work.
int validEnvelope(FgShape& s) {
  if ((s.flags & FG_FLAG_EXTENT) != 0) return FG_SUCCESS;
  const int rc = FgsNvelop(&s);
  if (rc == FG_FALSE) return FG_INTEGRITY_ERROR;
  if (rc != FG_SUCCESS) return rc;
  FgsShapeSetExtentFlag(&s, 1);
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

int FgsShapeDistance(FgShape* first, FgShape* second, double* distance, int solid) {
  if (first == nullptr || second == nullptr || distance == nullptr || first->points == nullptr ||
      second->points == nullptr)
    return FG_NULL_POINTER;
  if (first->num_points > first->capacity || second->num_points > second->capacity) return FG_INTEGRITY_ERROR;
  // The envelopes must be valid before the search, which reads them for its pruning and
  // containment tests.
  if (const int rc = validEnvelope(*first); rc != FG_SUCCESS) return rc;
  if (const int rc = validEnvelope(*second); rc != FG_SUCCESS) return rc;
  const int k1 = kindOf(*first), k2 = kindOf(*second);
  if (k1 < 0 || k2 < 0) return FG_INVALID_ENTITY;
  // Declared ahead of the staging calls so that an early return releases whatever was staged, also
  // when only the second shape fails.
  Staging st1, st2;
  if (k1 == 1) {
    st1.staged.shape = first;
    if (const int rc = FgsStageShape(&st1.staged, nullptr); rc != FG_SUCCESS) return rc;
  }
  if (k2 == 1) {
    st2.staged.shape = second;
    if (const int rc = FgsStageShape(&st2.staged, nullptr); rc != FG_SUCCESS) return rc;
  }
  Distance d(solid != 0);
  double best = kStart;
  if (k1 == 0 && k2 == 0) {
    best = d.points(*first, *second);
  } else if (k1 == 0) {
    best = d.pointsToStaged(*first, st2.staged);
  } else if (k2 == 0) {
    best = d.pointsToStaged(*second, st1.staged);
  } else {
    best = d.staged(st1.staged, st2.staged);
  }
  *distance = best > 0.0 ? std::sqrt(best) : 0.0;
  return FG_SUCCESS;
}

}  // extern "C"
