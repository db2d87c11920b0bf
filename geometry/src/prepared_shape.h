// The prepared form of a staged search shape: a packed R-tree over its
// sections (boxes of their end points; sections are monotone), built once
// when the staged record is reused, and a zeroed per-point mark store the
// relation computation borrows call after call (not exported).
//
// The tree answers "which sections have a box meeting this box" in
// logarithmic time, so one relation test against a small feature costs the
// feature's size times the tree's depth rather than a walk over all of the
// search shape's groups; point in area on the search shape asks the tree for
// the sections a ray toward decreasing x can cross.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/staged.h"
#include "staging_internal.h"

namespace vak::geometry::detail {

struct PreparedShape {
  static constexpr int kFanout = 16;

  const void* block = nullptr;  // the staging it was built for
  std::vector<ENVELOPE> boxes;  // level 0 (one per section, in leaf order), then each level above
  std::vector<size_t> levelStart;
  std::vector<const FgsSection*> sections;  // leaf order
  std::vector<FgsStagedRing*> rings;        // ring record of each leaf
  std::vector<uint8_t> marks;               // one per point of the shape; zero between calls

  // Calls fn(section, ring) for every section whose box meets q (bounds
  // included); stops at fn's first non-zero result and returns it.
  template <typename Fn>
  int query(const ENVELOPE& q, Fn&& fn) const {
    if (sections.empty()) return 0;
    struct Item {
      uint32_t level;
      size_t index;
    };
    Item stack[kFanout * 16];
    int top = 0;
    const uint32_t levels = static_cast<uint32_t>(levelStart.size());
    const size_t rootCount = boxes.size() - levelStart[levels - 1];
    for (size_t i = 0; i < rootCount; ++i) stack[top++] = Item{levels - 1, i};
    while (top > 0) {
      const Item it = stack[--top];
      if (!boxesMeet(boxes[levelStart[it.level] + it.index], q)) continue;
      if (it.level == 0) {
        if (const int rc = fn(sections[it.index], rings[it.index]); rc != 0) return rc;
        continue;
      }
      const size_t below = levelStart[it.level] - levelStart[it.level - 1];
      const size_t first = it.index * kFanout;
      const size_t last = std::min(below, first + kFanout);
      for (size_t c = last; c > first; --c) stack[top++] = Item{it.level - 1, c - 1};
    }
    return 0;
  }
};

// The prepared form of a staged record, built on first use (null when the
// record is not staged or memory runs out).
PreparedShape* prepare(FgsStagedShape& staged);

// The prepared form when one was built for the record's current staging.
const PreparedShape* preparedOf(const FgsStagedShape& staged);

void releasePrepared(FgsStagedShape& staged);

// FgsCompareShapes (with vertical sections) for a prepared a: the sections
// of b ask a's tree for their partners. The same section pairs are swept,
// in another order.
int comparePrepared(const PreparedShape& prep, FgsStagedShape* a, FgsStagedShape* b,
                    FgsSegmentPairCallback callback, void* data);

// Point in area through the tree: the same crossing parity as the walk
// over rings and groups.
int pointInPrepared(const POINT& p, const PreparedShape& prep);

}  // namespace vak::geometry::detail
