// FgsUnionPoints: two point shapes merged into one multipoint, sorted by x,
// y, z and measure, without repeated points. A point repeated with another z
// or measure stays. The output is grown when it lacks room.

#include <algorithm>
#include <new>
#include <vector>

#include "geometry/overlay.h"

extern "C" {

int FgsUnionPoints(const FgShape* first, const FgShape* second, FgShape* output) {
  if (first == nullptr || second == nullptr || output == nullptr) return FG_NULL_POINTER;
  if (!(first->entity & FG_SHAPE_POINT) || !(second->entity & FG_SHAPE_POINT)) return FG_INVALID_ENTITY;
  const int32_t n1 = std::max(0, first->num_points), n2 = std::max(0, second->num_points);
  if (n1 + int64_t{n2} == 0) return FG_INTEGRITY_ERROR;
  if ((n1 > 0 && first->points == nullptr) || (n2 > 0 && second->points == nullptr)) return FG_NULL_POINTER;
  const bool z = first->zvals && second->zvals;
  const bool m = first->mvals && second->mvals;
  struct Rec {
    int32_t x, y, z, m;
  };
  try {
    std::vector<Rec> recs;
    recs.reserve(static_cast<size_t>(n1) + static_cast<size_t>(n2));
    for (const FgShape* s : {first, second})
      for (int32_t i = 0; i < s->num_points; ++i)
        recs.push_back(Rec{s->points[i].x, s->points[i].y, z ? s->zvals[i] : 0, m ? s->mvals[i] : -1});
    std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
      if (a.x != b.x) return a.x < b.x;
      if (a.y != b.y) return a.y < b.y;
      if (a.z != b.z) return a.z < b.z;
      return a.m < b.m;
    });
    recs.erase(std::unique(recs.begin(), recs.end(),
                           [](const Rec& a, const Rec& b) {
                             return a.x == b.x && a.y == b.y && a.z == b.z && a.m == b.m;
                           }),
               recs.end());
    const int32_t count = static_cast<int32_t>(recs.size());
    if (count > output->capacity || output->points == nullptr) {
      // The output is grown rather than written past its end.
      if (const int rc = FgsShapeAllocate(output, count, z ? 1 : 0, m ? 1 : 0); rc != FG_SUCCESS) return rc;
    }
    for (int32_t i = 0; i < count; ++i) {
      const Rec& r = recs[static_cast<size_t>(i)];
      output->points[i] = POINT{r.x, r.y};
      if (z && output->zvals) output->zvals[i] = r.z;
      if (m && output->mvals) output->mvals[i] = r.m;
    }
    output->num_points = count;
    output->entity = count == 1 ? FG_SHAPE_POINT : FG_SHAPE_MULTIPOINT;
    return FG_SUCCESS;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
