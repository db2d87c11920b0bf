// Nesting of area rings that do not touch. Rings are taken by size; each
// ring's container is the first larger ring whose box holds its box and that
// holds its test point by crossing parity. An outer ring may only lie inside
// an island of another part; an island belongs inside an outer ring of its
// own part, else it is loose.

#include <algorithm>
#include <cmath>

#include "staging_internal.h"
#include "verify_internal.h"

namespace vak::geometry::detail {

POINT ringTestPoint(const POINT* points, int32_t first, int32_t last) {
  for (int32_t i = first; i < last; ++i) {
    const POINT& p = points[i];
    const POINT& q = points[i + 1];
    const auto hx = static_cast<int32_t>((int64_t{q.x} - p.x) / 2);
    const auto hy = static_cast<int32_t>((int64_t{q.y} - p.y) / 2);
    if (hx != 0 || hy != 0) return POINT{p.x + hx, p.y + hy};
  }
  return points[first];
}

int ringParity(const FgsVerifyContext& c, const VerifyRing& r, const POINT& p) {
  int parity = 0;
  for (size_t g = r.groups; g < r.groupsEnd; ++g) {
    const VerifyGroup& group = c.groups[g];
    if (p.y >= group.box.maxy || p.y < group.box.miny || p.x < group.box.minx) continue;
    parity ^= sectionParity(p, c.sections.data() + group.sections, c.sections.data() + group.sectionsEnd);
  }
  return parity;
}

int checkNesting(FgsVerifyContext& c) {
  std::vector<size_t> order(c.rings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return std::fabs(c.rings[a].area) < std::fabs(c.rings[b].area); });
  int loose = 0;
  for (size_t k = order.size(); k-- > 0;) {
    VerifyRing& r = c.rings[order[k]];
    const POINT t = ringTestPoint(c.points, r.first, r.last);
    const VerifyRing* container = nullptr;
    for (size_t j = k + 1; j < order.size(); ++j) {
      const VerifyRing& o = c.rings[order[j]];
      if (boxHolds(o.box, r.box) && ringParity(c, o, t) == 1) {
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
