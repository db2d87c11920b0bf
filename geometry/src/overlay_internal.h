// The work record of the area overlay and the area union, and the steps the
// two share. Internal to the geometry library.
//
// Every store is a growable vector: the node store and the per-node edge
// lists take as many contacts as the shapes produce. Half-edges keep raw
// pointers into the input point arrays and into the split-point store; the
// split-point store is reserved to its upper bound (three points per node)
// before it is filled, so those pointers stay valid.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/overlay.h"
#include "geometry/staged.h"

namespace vak::geometry::overlay {

// Vertex flags (one byte per input point).
inline constexpr uint8_t kNodeVertex = 1;
inline constexpr uint8_t kSameWay = 2;
inline constexpr uint8_t kOppositeWay = 4;

// Marks of a staged ring, in FgsStagedRing::marks.
inline constexpr int kTouched = 0;
inline constexpr int kCoverage = 1;
inline constexpr int kDrop = 2;
inline constexpr int kOwnContact = 3;

// Half-edge state bits.
inline constexpr int32_t kUsed = 1;
inline constexpr int32_t kRemove = 2;
inline constexpr int32_t kFromTouched = 4;
inline constexpr int32_t kFromOwnContact = 8;

// A point where a segment is to be split: the segment is the point at
// `segment` in area `area`'s array and the next one.
struct Node {
  int32_t area;     // 0 first, 1 second
  int32_t segment;  // index of the segment's first point
  POINT p;
  bool rounded;     // a crossing rounded to system units
};

struct HalfEdge {
  const POINT* from;
  const POINT* to;
  const POINT* direction;  // the point next to the lexicographically smaller end
  int32_t link;
  uint8_t coverage;
  uint8_t inner;
  uint8_t outer;
  int32_t state;
};

// A ring of the result: points [first, last] in the ring-point store.
struct Ring {
  size_t first;
  size_t last;
  double area;
  ENVELOPE box;
  uint8_t touched;
  uint8_t coverage;
  uint8_t drop;
  uint8_t own_contact;
  int32_t parent;  // index in the sorted store of the smallest enclosing ring, -1 none
};

struct Work {
  bool union_mode = false;
  bool contact = false;
  FgsStagedShape staged[2]{};
  std::vector<uint8_t> flags[2];
  std::vector<Node> nodes;
  std::vector<POINT> split_points;
  std::vector<HalfEdge> edges;
  std::vector<Ring> rings;
  std::vector<POINT> ring_points;
  // The sections of the result rings (for nesting).
  std::vector<FgsStagedRing> staged_rings;
  std::vector<FgsSection> sections;
  std::vector<FgsSectionGroup> groups;
  FgShape ring_shape{};

  ~Work();
  void releaseStagedInputs();
};

int prepare(Work& w);
// Snap rounding: cuts every segment at the rounded crossings and the grid
// points its pieces pass, until no piece crosses or ends inside another;
// leaves the nodes sorted in path order and marks node vertices.
int snapRound(Work& w);
int buildEdges(Work& w);
int linkEdges(Work& w, bool merge_and_cover);
int findEdge(const Work& w, const POINT* from, const POINT* to, const POINT* direction);
int dropFlaggedEdges(Work& w);
// Traces the faces of non-zero coverage into rings; with a sliver test when
// `sliver` is set. Appends to the ring store.
int traceRings(Work& w, bool sliver, double min_area, double max_spread);
int copyRings(Work& w);
// Sorts the ring store (smaller absolute area first), sections the rings and
// finds each ring's parent.
int nestRings(Work& w);

// For every half-edge, the areas (bits 1 and 2) whose boundaries run in its
// connected part of the graph. A part made of one area's boundary alone
// (a ring nothing cut, or what is left of one after rounding folded the cut
// pieces away) says nothing about the other area's coverage: that is found
// by position.
std::vector<uint8_t> componentAreas(const Work& w);

bool envelopesApart(const FgShape& a, const FgShape& b);
int32_t twinIndex(const Work& w, int32_t i);

}  // namespace vak::geometry::overlay
