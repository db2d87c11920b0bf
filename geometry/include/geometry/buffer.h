// The buffer engine: the area within a distance of a shape, built from the
// outlines of its pieces (points, monotone runs of a path or ring, small
// rings) united one by one. Everything works in system units.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/zad.h"

extern "C" {

// One closed ring (first point equal to last) around a piece at distance d:
// a circle for a point (type 1), the outline along the right side, around
// the end, back along the left side and around the start for a run of
// points (type 4), the outside of a ring (type 8). Writes at most
// `max_points` points; gives their number, or -2006 another type, -2015 d
// below 1 or the grown envelope out of range, -2012 no room, -2004 a
// degenerate ring, -2018 out of memory. `midpoint` 1 bridges small gaps
// between neighbouring offset segments by their midpoint instead of an arc.
int32_t FgsPieceOutline(const FgShape* piece, double d, POINT* points, int32_t max_points,
                        const FgsZadTable* table, int midpoint);

// The buffer of a shape at `distance` (system units, not 0; negative shrinks
// an area) into `out`, an area (264 with several parts) or the empty shape
// when an inward buffer leaves nothing. The input's envelope must be current.
// -2015 a distance below 1 unit or out of range, -2006 a kind without a
// buffer, -2012 a result or intermediate union of more than `max_points`
// points, -2018 out of memory, and the codes of the steps below.
int FgsBuffer(FgShape* shape, double distance, FgShape* out, int32_t max_points);

}  // extern "C"
