// An area part's rings in the form where no ring passes a point twice.
//
// A shape's area ring may touch itself at a vertex: verification traces the
// boundary of each face as one ring, so an island touching its outer ring at
// a point, or two islands touching each other, are one ring that passes the
// point twice. Readers of well-known binary elsewhere refuse such a ring (a
// ring self-intersection to them) but take the same area written with each
// loop that closes at the touching point as a ring of its own: an island of
// the polygon when the loop runs the other way round than the outer ring,
// else a polygon of its own. simplePolygons gives that form of one part as
// runs of the part's entries, so that a writer writes the points it holds
// (z and measures included) and can tell where each came from.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/shape.h"

namespace vak::geometry {

// Entries first .. first + count - 1 of a shape's point array.
struct EntryRun {
  int32_t first;
  int32_t count;
};

// A closed ring as runs of entries: its last entry holds its first entry's
// point.
using SimpleRing = std::vector<EntryRun>;

// A polygon: its outer ring first, then its islands.
struct SimplePolygon {
  std::vector<SimpleRing> rings;
};

enum class SimpleRings {
  kUnchanged,  // no ring passes a point twice: the part is already in this form
  kSplit,      // `out` holds the part's polygons
  kUnreadable  // a ring that does not close, or a loop without area: the part is left as it is
};

// The polygons of the area part first..last (inclusive, no separator inside)
// of `shape`. Rings are read as the shape routines read them (a ring ends at
// the last later copy of its first point in the part). Each ring is cut at
// every point it passes again, innermost loop first: the loop closing there
// becomes a ring starting at a vertex nothing else in the part holds (when it
// has one), the rest keeps the ring's start. Loops running the way the
// part's outer boundary runs (the loop of the part's first ring with the
// largest area) are outer rings; each other loop becomes an island of the
// smallest outer ring holding it. Outer rings come largest first; islands
// keep the order in which their loops were cut. Every entry of the part lies
// in at least one ring (a touching vertex in several), so the polygons hold
// the part's point set and area exactly.
SimpleRings simplePolygons(const FgShape& shape, int32_t first, int32_t last,
                           std::vector<SimplePolygon>& out);

}  // namespace vak::geometry
