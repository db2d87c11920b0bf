// Comparison of two staged shapes: ring boxes, group boxes and section
// boxes narrow the candidates, then two monotone sections are swept against
// each other (staging_internal.h). Pairs that only touch at the sweep's
// boundary values may be passed over; a contact at a shared vertex is then
// reported through a neighbouring segment holding the same vertex.
//
// When both shapes have many rings (an area of many islands), the rings of
// the second whose boxes meet a ring of the first come from a packed tree of
// their boxes instead of a test of every pair; they are still visited in
// their order, so the pairs reach the callback in the same order either way.

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "geometry/staged.h"
#include "index/box_tree.h"
#include "index/staging_internal.h"

using vak::geometry::detail::boxesMeet;
using vak::geometry::detail::boxOf;
using vak::geometry::detail::isVertical;
using vak::geometry::detail::sweepSections;

namespace {

// Ring pairs tested one by one up to this many.
constexpr ptrdiff_t kPairsWithoutTree = 4096;

struct Sweep {
  FgsStagedShape* a;
  FgsStagedShape* b;
  FgsSegmentPairCallback callback;
  bool withVertical;
  void* data;

  int sections(FgsStagedRing& ra, const FgsSection& sa, FgsStagedRing& rb, const FgsSection& sb) const {
    return sweepSections(sa, a->shape->points, a->shape->zvals, sb, b->shape->points, b->shape->zvals,
                         [&](const POINT* segA, const POINT* segB) {
                           FgsSegmentPair pair{
                               const_cast<POINT*>(segA), const_cast<POINT*>(segB), &ra, &rb, a, b, data};
                           return callback(&pair);
                         });
  }

  int rings(FgsStagedRing& ra, FgsStagedRing& rb) const {
    for (FgsSectionGroup* ga = ra.groups; ga != ra.groups_end; ++ga) {
      if (!boxesMeet(ga->box, rb.box)) continue;
      for (FgsSectionGroup* gb = rb.groups; gb != rb.groups_end; ++gb) {
        if (!boxesMeet(ga->box, gb->box)) continue;
        for (FgsSection* sa = ga->sections; sa != ga->sections_end; ++sa) {
          if (isVertical(sa->type) && !withVertical) continue;
          const ENVELOPE boxA = boxOf(*sa->first, *sa->last);
          if (!boxesMeet(boxA, gb->box)) continue;
          for (FgsSection* sb = gb->sections; sb != gb->sections_end; ++sb) {
            if (isVertical(sb->type) && !withVertical) continue;
            if (!boxesMeet(boxA, boxOf(*sb->first, *sb->last))) continue;
            if (const int rc = sections(ra, *sa, rb, *sb); rc != 0) return rc;
          }
        }
      }
    }
    return 0;
  }
};

}  // namespace

extern "C" {

int FgsCompareShapes(FgsStagedShape* a, FgsStagedShape* b, FgsSegmentPairCallback callback, int with_vertical,
                     void* data) {
  if (a == nullptr || b == nullptr || callback == nullptr || a->block == nullptr || b->block == nullptr ||
      a->shape == nullptr || b->shape == nullptr)
    return FG_NULL_POINTER;
  const Sweep sweep{a, b, callback, with_vertical != 0, data};
  const ptrdiff_t ringsA = a->rings_end - a->rings, ringsB = b->rings_end - b->rings;
  if (ringsA * ringsB <= kPairsWithoutTree) {
    for (FgsStagedRing* ra = a->rings; ra != a->rings_end; ++ra) {
      if (ra->groups == ra->groups_end) continue;
      for (FgsStagedRing* rb = b->rings; rb != b->rings_end; ++rb) {
        if (rb->groups == rb->groups_end || !boxesMeet(ra->box, rb->box)) continue;
        if (const int rc = sweep.rings(*ra, *rb); rc != 0) return rc;
      }
    }
    return FG_SUCCESS;
  }
  try {
    std::vector<ENVELOPE> boxes(static_cast<size_t>(ringsB));
    for (ptrdiff_t i = 0; i < ringsB; ++i) boxes[static_cast<size_t>(i)] = b->rings[i].box;
    vak::geometry::detail::BoxTree tree;
    tree.build(boxes);
    std::vector<uint32_t> meeting;
    for (FgsStagedRing* ra = a->rings; ra != a->rings_end; ++ra) {
      if (ra->groups == ra->groups_end) continue;
      meeting.clear();
      tree.query(ra->box, [&](size_t leaf) {
        meeting.push_back(tree.entry(leaf));
        return 0;
      });
      std::sort(meeting.begin(), meeting.end());
      for (const uint32_t i : meeting) {
        FgsStagedRing* rb = b->rings + i;
        if (rb->groups == rb->groups_end) continue;
        if (const int rc = sweep.rings(*ra, *rb); rc != 0) return rc;
      }
    }
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
  return FG_SUCCESS;
}

}  // extern "C"
