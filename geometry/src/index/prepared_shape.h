// The prepared form of a staged search shape: a packed R-tree over its
// sections (boxes of their end points; sections are monotone), built once
// when the staged record is reused, and a zeroed per-point mark store the
// relation computation borrows call after call (not exported).
//
// The tree answers "which sections have a box meeting this box" in
// logarithmic time, so one relation test against a small feature costs the
// feature's size times the tree's depth rather than a walk over all of the
// search shape's groups; point in area on the search shape asks the tree for
// the sections a ray toward decreasing x can cross. A long section (a smooth
// or convex ring has a few sections of thousands of points) is cut into
// pieces of at most kPieceSegments segments, each a section of its own here,
// so that a query never walks more than that many segments of one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/staged.h"
#include "index/box_tree.h"
#include "index/staging_internal.h"

namespace vak::geometry::detail {

// The most segments of one section the prepared form keeps together.
inline constexpr int32_t kPieceSegments = 8;

// The sections of the prepared form a staged section of first .. last
// gives.
inline int64_t piecesOf(const FgsSection& s) {
  return std::max<int64_t>(1, (s.last - s.first + kPieceSegments - 1) / kPieceSegments);
}

struct PreparedShape {
  const void* block = nullptr;     // the staging it was built for
  std::vector<FgsSection> pieces;  // the staged sections cut to kPieceSegments
  BoxTree tree;                    // over the section boxes
  BoxTree rows;                    // over their y ranges alone (x set to 0), for rays
  // Rays again, by bands of y: band b lists the sections whose y range
  // meets it (empty when the bands would hold too many entries; rows then).
  // A band is 2^bandShift units high, so a point finds its band by a shift.
  int64_t bandY0 = 0;
  int bandShift = 0;
  std::vector<uint32_t> bandStart;  // bands + 1 offsets into bandItems
  struct BandItem {
    int32_t minx, maxx;  // the section's box (read without reaching for its points)
    int32_t miny, maxy;
    uint32_t index;  // into sections
  };
  std::vector<BandItem> bandItems;          // each band's sections by least x
  std::vector<const FgsSection*> sections;  // into pieces, by the caller's index of the tree
  std::vector<FgsStagedRing*> rings;        // ring record of each section
  std::vector<uint8_t> marks;               // one per point of the shape; zero between calls
  ENVELOPE root{};                          // box of all sections
  // The last point locatePrepared or locateExactly answered, and its
  // answer: a spatial filter's prefilter and its exact test ask about one
  // point feature in turn (the record is used by one thread at a time).
  // An exact answer (never -1) serves both.
  mutable POINT lastPoint{};
  mutable int lastWhere = 0;
  mutable bool lastValid = false;

  // Calls fn(section, ring) for every section whose box meets q (bounds
  // included); stops at fn's first non-zero result and returns it.
  template <typename Fn>
  int query(const ENVELOPE& q, Fn&& fn) const {
    return tree.query(q, [&](size_t leaf) {
      const uint32_t i = tree.entry(leaf);
      return fn(sections[i], rings[i]);
    });
  }

  // As query, for a fn that may see a section more than once: a small q (a
  // point, a short segment's box) within a few bands of y is served from
  // their lists, which is cheaper than a descent of the tree; a section
  // reaching over several of those bands is handed on once per band.
  template <typename Fn>
  int queryNear(const ENVELOPE& q, Fn&& fn) const {
    if (q.maxx < root.minx || q.minx > root.maxx || q.maxy < root.miny || q.miny > root.maxy) return 0;
    if (!bandStart.empty()) {
      const int64_t lo = std::max<int64_t>(q.miny, root.miny), hi = std::min<int64_t>(q.maxy, root.maxy);
      const auto b0 = static_cast<size_t>((lo - bandY0) >> bandShift);
      const auto b1 = static_cast<size_t>((hi - bandY0) >> bandShift);
      if (b1 - b0 < 8) {
        for (size_t b = b0; b <= b1; ++b) {
          for (uint32_t k = bandStart[b]; k < bandStart[b + 1]; ++k) {
            const BandItem& item = bandItems[k];
            if (item.minx > q.maxx) break;
            // One branch for the three tests: which items meet q is hard
            // to predict.
            if ((static_cast<int>(item.maxx < q.minx) | static_cast<int>(item.miny > q.maxy) |
                 static_cast<int>(item.maxy < q.miny)) != 0)
              continue;
            if (const int rc = fn(sections[item.index], rings[item.index]); rc != 0) return rc;
          }
        }
        return 0;
      }
    }
    return tree.query(q, [&](size_t leaf) {
      const uint32_t i = tree.entry(leaf);
      return fn(sections[i], rings[i]);
    });
  }
};

// The smallest search shape, in sections of at most kPieceSegments segments,
// that gets a prepared form: below it the plain walk over groups is cheaper
// than the tree. Tests set it to 0 to
// run the prepared path on small shapes.
int32_t& preparedMinSections();

// The prepared form of a staged record, built on first use (null when the
// record is not staged or memory runs out).
PreparedShape* prepare(FgsStagedShape& staged);
// The same for a record of at least `minSections` sections (0: any size),
// for callers that only look points up, where the tree and the bands pay
// off at every size.
PreparedShape* prepare(FgsStagedShape& staged, int32_t minSections);

// The prepared form when one was built for the record's current staging.
inline const PreparedShape* preparedOf(const FgsStagedShape& staged) {
  const auto* p = static_cast<const PreparedShape*>(staged.prepared);
  if (p == nullptr || staged.block == nullptr || p->block != staged.block) return nullptr;
  return p;
}

void releasePrepared(FgsStagedShape& staged);

// FgsCompareShapes (with vertical sections) for a prepared a: the sections
// of b ask a's tree for their partners. The same section pairs are swept,
// in another order.
int comparePrepared(const PreparedShape& prep, FgsStagedShape* a, FgsStagedShape* b,
                    FgsSegmentPairCallback callback, void* data);

// Whether p lies inside the prepared area with no section box within one unit
// of it (then the crossing parity is exact and p is off the boundary):
// 1 inside, 0 outside, -1 near the boundary (no answer).
int clearlyInside(const POINT& p, const PreparedShape& prep);

// Where p lies against the prepared area, from one query of the tree: 2 a
// vertex of its boundary, 3 inside one of its segments (both exactly), 1
// inside and 0 outside with no section box within one unit of p (as
// clearlyInside), -1 near the boundary but off it.
int locatePrepared(const POINT& p, const PreparedShape& prep);

// Where p lies against the prepared area, exactly: 2 a vertex of its
// boundary, 3 inside one of its segments, 1 inside, 0 outside. One pass over
// p's band of y finds both the contact and the parity (the tree and the
// parity when there are no bands). The answer is kept for the next lookup
// of the same point (either form).
int locateExactly(const POINT& p, const PreparedShape& prep);

// Point in area through the tree: the same crossing parity as the walk
// over rings and groups.
int pointInPrepared(const POINT& p, const PreparedShape& prep);

}  // namespace vak::geometry::detail
