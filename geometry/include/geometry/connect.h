// Segment connection: loose segments are oriented, sorted, de-duplicated and
// linked (every directed segment to the one that continues it), then walked
// into paths and rings that are handed to a function of the caller. Two
// families: plain x, y segments and segments whose points carry z and m.
#pragma once

#include <cstdint>

#include "geometry/segment.h"
#include "geometry/types.h"

extern "C" {

// A directed segment and its continuation. `link` is the position (in the
// final order) of the record that continues from `end`; `direction` is 1 when
// the record runs as its segment was given, 0 when turned; `node` marks a
// start point that is a node of the path walk.
struct FgsLinkRecord {
  POINT start;
  POINT end;
  int32_t link;
  uint8_t direction;
  uint8_t used;
  uint8_t node;
};

struct FgsLinkRecord3M {
  vak::geometry::FgsPoint3M start;
  vak::geometry::FgsPoint3M end;
  int32_t link;
  uint8_t direction;
  uint8_t used;
  uint8_t node;
};

// The caller fills `start` and `end` of the first `count` records of a buffer
// of 2 * count records. Gives the number of link records (twice the segments
// kept), or 0 when nothing is left or the segments cannot be linked (a
// zero-length segment at a junction, two segments leaving a junction in the
// same direction). no_junction_order 1 leaves the links at junctions of three
// or more unordered; unique 1 drops every segment given more than once (in
// either direction), else one copy stays.
int32_t FgsIndexSegments(FgsLinkRecord* records, int32_t count, int no_junction_order, int unique);
int32_t FgsIndexSegments3M(FgsLinkRecord3M* records, int32_t count, int no_junction_order, int unique);

// Receives each path or ring: its points, their count and its signed area
// (counterclockwise positive; 0 for open paths). A non-zero result stops the
// walk and becomes the connect routine's result.
typedef int (*FgsConnectFn)(void* data, const POINT* points, int32_t count, double area);
typedef int (*FgsConnect3MFn)(void* data, const vak::geometry::FgsPoint3M* points, int32_t count,
                              double area);

// Modes: 1 paths between nodes, then the rings of mode 2; 2 rings of positive
// area; 3 rings of negative area; 4 rings started from records in input
// direction and 5 from turned records, area not 0; other modes give 0. Gives
// the number of paths and rings handed on, the first non-zero result of the
// function, or -2018. flags (z/m family): bit 1 makes z, bit 2 makes m part of
// a point's identity when mode 1 looks for nodes and compares path ends.
int32_t FgsConnectSegments(FgsLinkRecord* records, int32_t n, int mode, FgsConnectFn fn, void* data);
int32_t FgsConnectSegments3M(FgsLinkRecord3M* records, int32_t n, int mode, int flags, FgsConnect3MFn fn,
                             void* data);

}  // extern "C"
