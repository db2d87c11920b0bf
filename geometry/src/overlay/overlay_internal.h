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
#include "shape/lent_stores.h"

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
  bool rounded;  // a crossing rounded to system units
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
  // For each area, how many of its boundaries the half-edge stands for
  // with the area on its inner side, less those with it on the outer side:
  // the change in the area's winding number from the outer to the inner
  // side. Rounding can fold a boundary onto itself, so this may exceed one.
  int8_t wind[2];
};

// The winding changes a half-edge with these inner and outer area sets has
// when it stands for one boundary of each.
inline void setWind(HalfEdge& e) {
  for (int a = 0; a < 2; ++a) e.wind[a] = static_cast<int8_t>(((e.inner >> a) & 1) - ((e.outer >> a) & 1));
}

// A ring of the result: points [first, last] in the ring-point store.
struct Ring {
  size_t first;
  size_t last;
  double area;
  ENVELOPE box;
  uint8_t touched;
  // The areas covering the ring's left side (the side its face is on).
  uint8_t coverage;
  // A ring copied whole from an input bounds two faces: `right` is the
  // coverage of its other side. A traced ring bounds one face only.
  bool copied;
  uint8_t right;
  uint8_t drop;
  uint8_t own_contact;
  int32_t parent;  // index in the sorted store of the smallest enclosing ring, -1 none
  // One loop of a traced boundary that passed a point more than once: it
  // may share vertices with other rings of its part.
  bool loop = false;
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
  // The stores above are the thread's kept ones while the record lives.
  detail::LentStores<Work, uint8_t, uint8_t, Node, POINT, HalfEdge, Ring, POINT, FgsStagedRing, FgsSection,
                     FgsSectionGroup>
      lent{flags[0], flags[1],    nodes,        split_points, edges,
           rings,    ring_points, staged_rings, sections,     groups};

  ~Work();
  void releaseStagedInputs();
};

int prepare(Work& w);
// The two inputs staged into `w` (prepare); `unread` says staging could not
// read one of them.
inline int prepareInputs(Work& w, FgShape* first, FgShape* second, bool* unread) {
  w.staged[0].shape = first;
  w.staged[1].shape = second;
  const int rc = prepare(w);
  *unread = rc != FG_SUCCESS;
  return rc;
}
// Snap rounding: cuts every segment at the rounded crossings and the grid
// points its pieces pass, until no piece crosses or ends inside another;
// leaves the nodes sorted in path order and marks node vertices.
int snapRound(Work& w);
int buildEdges(Work& w);
int linkEdges(Work& w, bool merge_and_cover);
// Gives every half-edge the coverage of the face on its inner side, one
// coverage per face (see area_overlay_label.cpp). Needs linked half-edges
// sorted by their starts and the staged inputs. `conflicts`, when given,
// counts half-edges across which the windings disagree (none in a sound
// graph).
int labelFaces(Work& w, int* conflicts = nullptr);
// Gives the rings copied whole their coverage on both sides.
void labelCopiedRings(Work& w);
// A point to locate, and the part of the graph to leave out for it (-1 none).
struct Probe {
  POINT p;
  int32_t skip;
};
// Whether each probe lies inside area `a` as the graph has it after
// rounding: its uncut rings and the half-edges of its boundary (the point on
// none of them), by crossing parity. A probe leaves out the half-edges of its
// `skip` part (by `edgePart`).
std::vector<uint8_t> insideRounded(const Work& w, int a, const std::vector<Probe>& probes,
                                   const std::vector<int32_t>* edgePart = nullptr);
int findEdge(const Work& w, const POINT* from, const POINT* to, const POINT* direction);
int dropFlaggedEdges(Work& w);
// Traces the faces of non-zero coverage into rings; with a sliver test when
// `sliver` is set. Appends to the ring store.
int traceRings(Work& w, bool sliver, double min_area, double max_spread);
int copyRings(Work& w);
// Sorts the ring store (smaller absolute area first), sections the rings and
// finds each ring's parent.
int nestRings(Work& w);

bool envelopesApart(const FgShape& a, const FgShape& b);

// The pieces of an area overlay a caller wants (bits of `wanted`).
inline constexpr unsigned kWantFirstOnly = 1;
inline constexpr unsigned kWantSecondOnly = 2;
inline constexpr unsigned kWantCommon = 4;

// FgsOverlay (arguments already checked) building only the wanted pieces;
// the others stay null. With `verify` each piece is verified in a copy as
// FgsOverlay answers; without, the caller verifies what it hands on.
int overlayAreas(FgShape* first, FgShape* second, FgsOverlayResult* result, double min_ring_area,
                 double max_spread, unsigned wanted, bool verify);
int32_t twinIndex(const Work& w, int32_t i);

}  // namespace vak::geometry::overlay
