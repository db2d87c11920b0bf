// The working record of a verification and the steps that share it (not
// exported).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "index/box_tree.h"
#include "shape/lent_stores.h"

#include "geometry/staged.h"
#include "geometry/verify.h"

namespace vak::geometry::detail {

// Point marks.
inline constexpr uint8_t kMarkTouch = 1;
inline constexpr uint8_t kMarkSharedStart = 4;
inline constexpr uint8_t kMarkSeparator = 16;

// Ring flags.
inline constexpr uint16_t kRingTouches = 1;
inline constexpr uint16_t kRingSameSegment = 2;
inline constexpr uint16_t kRingSharedSegment = 4;
inline constexpr uint16_t kRingCrosses = 8;

// Orientation.
inline constexpr uint16_t kOuter = 2;
inline constexpr uint16_t kIsland = 1;
inline constexpr uint16_t kLoose = 0;

struct VerifyRing {
  int32_t first = 0;  // index of the first point
  int32_t last = 0;   // index of the closing (line: last) point
  size_t sections = 0, sectionsEnd = 0;
  size_t groups = 0, groupsEnd = 0;
  double area = 0.0;
  ENVELOPE box{2147483647, 2147483647, 0, 0};
  int32_t part = 0;
  int32_t ring = 0;
  uint16_t orientation = 0;
  uint16_t flags = 0;
};

struct VerifyGroup {
  size_t sections = 0, sectionsEnd = 0;
  ENVELOPE box{2147483647, 2147483647, 0, 0};
};

}  // namespace vak::geometry::detail

struct FgsVerifyContext {
  FgShape* shape = nullptr;
  POINT* points = nullptr;
  int32_t* z = nullptr;
  int32_t* m = nullptr;
  std::vector<uint8_t> marks;
  std::vector<vak::geometry::detail::VerifyRing> rings;
  std::vector<FgsSection> sections;
  std::vector<vak::geometry::detail::VerifyGroup> groups;
  int32_t parts = 0;
  bool touch = false;
  bool vertical = false;
  bool area = false;
  int32_t multiPoints = 0;  // points where more than two ring pieces meet (rebuild)
  FgsVerifySegmentsFn callback = nullptr;
  // Box trees over the groups of rings with many groups, built when the
  // sweep first needs them (index: ring record).
  std::vector<std::unique_ptr<vak::geometry::detail::BoxTree>> groupTrees;
  std::vector<size_t> pairScratch;  // the groups one group meets, in the ring sweep
  // The stores above are the thread's kept ones while the context lives.
  vak::geometry::detail::LentStores<FgsVerifyContext, uint8_t, vak::geometry::detail::VerifyRing, FgsSection,
                                    vak::geometry::detail::VerifyGroup, size_t>
      lent{marks, rings, sections, groups, pairScratch};
};

namespace vak::geometry::detail {

// Ring records, sections and groups of the context's shape; FG_RING_NOT_CLOSED
// for an area ring without a later copy of its first point.
int buildRecords(FgsVerifyContext& c);
// Every pair of rings whose boxes meet, segment pairs swept section by
// section: the faults in the order verification reports them, the touch
// marks and the ring flags.
int sweepRingPairs(FgsVerifyContext& c);
// The sweep of a whole area without z (verify_plane_sweep.cpp): true when no
// two segments meet but at common ends and no islands of two parts touch,
// with the touch marks and ring flags set; false, changing nothing, when the
// ring pair sweep has to give the status.
bool sweepWholeArea(FgsVerifyContext& c);
// Sections and groups of the ring records already present.
void buildSections(FgsVerifyContext& c);
// Exact place of a point against a ring.
inline constexpr int kPlaceOutside = -1;
inline constexpr int kPlaceOn = 0;
inline constexpr int kPlaceInside = 1;

// A point in half units (twice the coordinate), so that the midpoint of a
// segment between integer points is exact too.
struct HalfPoint {
  int64_t x, y;
};
inline HalfPoint half(const POINT& p) { return HalfPoint{2 * int64_t{p.x}, 2 * int64_t{p.y}}; }

// Exact place of p against the closed ring from first to last.
int placeInPoints(const HalfPoint& p, const POINT* first, const POINT* last);

// Whether the ring from first to its closing point last lies inside another
// ring, given the exact place of a point against that ring. Rings that are
// nested or apart share at most boundary points, so the first vertex that is
// not on the other ring decides; when every vertex is on it, the first
// segment midpoint that is not decides; a ring wholly on the other's boundary
// counts as inside (callers only ask of a ring no larger than the other).
template <class Place>
bool ringInside(const POINT* first, const POINT* last, Place place) {
  for (const POINT* q = first; q < last; ++q)
    if (const int at = place(half(*q)); at != kPlaceOn) return at == kPlaceInside;
  for (const POINT* q = first; q < last; ++q)
    if (const int at = place(HalfPoint{int64_t{q[0].x} + q[1].x, int64_t{q[0].y} + q[1].y}); at != kPlaceOn)
      return at == kPlaceInside;
  return true;
}
bool boxHolds(const ENVELOPE& outer, const ENVELOPE& inner);
// Calls fn(entry) for every entry of the tree whose box holds b. A box that
// holds b holds each of its corners, so the tree is asked for the boxes at
// the corner fewest boxes meet (many rings meeting at one point all meet the
// corner there, rarely the opposite one).
template <class Fn>
void forBoxesHolding(const BoxTree& tree, const ENVELOPE& b, Fn fn) {
  const ENVELOPE corners[4] = {{b.minx, b.miny, b.minx, b.miny},
                               {b.maxx, b.miny, b.maxx, b.miny},
                               {b.minx, b.maxy, b.minx, b.maxy},
                               {b.maxx, b.maxy, b.maxx, b.maxy}};
  // Each corner is counted up to a bound that grows fourfold until some
  // corner stays below it.
  size_t best = 0;
  for (size_t bound = 16;; bound *= 4) {
    size_t fewest = bound;
    for (size_t k = 0; k < 4; ++k) {
      size_t n = 0;
      tree.query(corners[k], [&](size_t) { return ++n >= fewest ? 1 : 0; });
      if (n < fewest) {
        fewest = n;
        best = k;
      }
    }
    if (fewest < bound || bound > tree.size()) break;
  }
  tree.query(corners[best], [&](size_t leaf) {
    if (boxHolds(tree.leafBox(leaf), b)) fn(static_cast<size_t>(tree.entry(leaf)));
    return 0;
  });
}
// Nesting of rings that do not touch: the number of loose islands, or an
// error code (negative).
int checkNesting(FgsVerifyContext& c);
// Re-forms touching rings into rings that do not touch and writes them back.
int rebuildTouchingRings(FgsVerifyContext& c);

}  // namespace vak::geometry::detail
