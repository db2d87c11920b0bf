// Nesting of area rings. Rings are taken by size; each ring's container is
// the first larger ring whose box holds its box and that holds the ring,
// decided exactly on its vertices (see ringInside): a small ring may touch
// another at a vertex, so no single rounded point of it can stand for it.
// An outer ring may only lie inside an island of another part; an island
// belongs inside an outer ring of its own part, else it is loose.

#include <algorithm>
#include <cmath>

#include "index/box_tree.h"
#include "index/staging_internal.h"
#include "verify/verify_internal.h"

namespace vak::geometry::detail {

namespace {

// One segment's share of the exact point-in-ring test: true when p lies on
// the segment; otherwise flips parity when the segment crosses the ray from p
// toward decreasing x (y ranges include their lower bound only).
bool segmentStep(const HalfPoint& p, const POINT& a, const POINT& b, int& parity) {
  const HalfPoint ha = half(a), hb = half(b);
  const __int128 cross =
      static_cast<__int128>(hb.x - ha.x) * (p.y - ha.y) - static_cast<__int128>(hb.y - ha.y) * (p.x - ha.x);
  if (cross == 0 && p.x >= std::min(ha.x, hb.x) && p.x <= std::max(ha.x, hb.x) &&
      p.y >= std::min(ha.y, hb.y) && p.y <= std::max(ha.y, hb.y))
    return true;
  if (ha.y == hb.y) return false;
  const bool up = ha.y < hb.y;
  const HalfPoint& lo = up ? ha : hb;
  const HalfPoint& hi = up ? hb : ha;
  if (p.y < lo.y || p.y >= hi.y) return false;
  // The crossing is left of p when p is right of the upward segment lo-hi.
  const __int128 side =
      static_cast<__int128>(hi.x - lo.x) * (p.y - lo.y) - static_cast<__int128>(hi.y - lo.y) * (p.x - lo.x);
  if (side < 0) parity ^= 1;
  return false;
}

// Exact place of p against ring r of the context, walked by its groups and
// monotone sections.
int placeInRing(const FgsVerifyContext& c, const VerifyRing& r, const HalfPoint& p) {
  int parity = 0;
  for (size_t g = r.groups; g < r.groupsEnd; ++g) {
    const VerifyGroup& group = c.groups[g];
    if (p.y > 2 * int64_t{group.box.maxy} || p.y < 2 * int64_t{group.box.miny} ||
        p.x < 2 * int64_t{group.box.minx})
      continue;
    for (size_t k = group.sections; k < group.sectionsEnd; ++k) {
      const FgsSection& s = c.sections[k];
      const HalfPoint f = half(*s.first), l = half(*s.last);
      const int64_t miny = std::min(f.y, l.y), maxy = std::max(f.y, l.y);
      if (p.y > maxy || p.y < miny || p.x < std::min(f.x, l.x)) continue;
      if (p.x > std::max(f.x, l.x)) {
        // Wholly left of p: a section is monotone, so it crosses the ray
        // once within its half-open y range and never touches p.
        if (p.y < maxy) parity ^= 1;
        continue;
      }
      for (const POINT* q = s.first; q < s.last; ++q)
        if (segmentStep(p, q[0], q[1], parity)) return kPlaceOn;
    }
  }
  return parity != 0 ? kPlaceInside : kPlaceOutside;
}

}  // namespace

int placeInPoints(const HalfPoint& p, const POINT* first, const POINT* last) {
  int parity = 0;
  for (const POINT* q = first; q < last; ++q)
    if (segmentStep(p, q[0], q[1], parity)) return kPlaceOn;
  return parity != 0 ? kPlaceInside : kPlaceOutside;
}

int checkNesting(FgsVerifyContext& c) {
  std::vector<size_t> order(c.rings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::fabs(c.rings[a].area) < std::fabs(c.rings[b].area);
  });
  // Containers are looked for among the rings whose box holds the ring's,
  // found through a tree of the boxes and tried smallest first.
  std::vector<ENVELOPE> boxes(order.size());
  for (size_t j = 0; j < order.size(); ++j) boxes[j] = c.rings[order[j]].box;
  BoxTree tree;
  tree.build(boxes);
  std::vector<size_t> candidates;
  int loose = 0;
  for (size_t k = order.size(); k-- > 0;) {
    VerifyRing& r = c.rings[order[k]];
    const VerifyRing* container = nullptr;
    candidates.clear();
    forBoxesHolding(tree, r.box, [&](size_t j) {
      if (j > k) candidates.push_back(j);
    });
    std::sort(candidates.begin(), candidates.end());
    for (const size_t j : candidates) {
      const VerifyRing& o = c.rings[order[j]];
      if (ringInside(c.points + r.first, c.points + r.last,
                     [&](const HalfPoint& p) { return placeInRing(c, o, p); })) {
        container = &o;
        break;
      }
    }
    if (r.orientation == kOuter) {
      if (container != nullptr && !(container->orientation == kIsland && container->part != r.part))
        return FG_PARTS_OVERLAP;
    } else if (r.orientation == kIsland) {
      if (container == nullptr || container->orientation != kOuter || container->part != r.part) {
        r.orientation = kLoose;
        ++loose;
      }
    }
  }
  return loose;
}

}  // namespace vak::geometry::detail
