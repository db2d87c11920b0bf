// Set operations on whole shapes: clipping by a rectangle in plane units,
// the overlay of two shapes into first-only, common and second-only pieces,
// and intersection, difference, symmetrical difference and union built on it.
//
// Inputs and outputs are shapes made by FgShapeCreate; outputs must not be
// read-only. Everything works in system units under the first shape's
// coordinate reference; outputs take a copy of it. Results are verified: a
// result that fails with -2000 or -2008 is emptied and answered -2004.
//
// A stale cached envelope of an input is refreshed (and its flag set), and
// in a mix of line and simple line the simple line's entity type is switched
// to line for the length of the call: two calls sharing an input shape must
// not run at the same time.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/types.h"

extern "C" {

// The part of `shape` inside the rectangle `envelope` (plane units) into
// `output`. Points are kept or dropped; lines are cut at the sides (z and
// measures interpolated); areas go through the area overlay and keep no z or
// measures. A rectangle that misses the shape leaves `output` nil (0).
// -2022 inside-out envelope; -2004 a flat one (no rectangle).
int FgShapeClip(FgShape* shape, const VK_ENVELOPE* envelope, FgShape* output);

// Cuts two shapes against each other. `first_only` and `second_only` receive
// what lies in one shape only (a point or line against an area: nothing in
// `second_only`); `*common` becomes a counted array of new shapes (at most
// two: the common lines, then the crossing points, for two lines; else at
// most one) that the caller frees with FgShapeFreeArray. A nil input
// returns 0 and leaves every output untouched.
int FgShapeOverlay(FgShape* first, FgShape* second, int32_t* count, FgShape* first_only, FgShape*** common,
                   FgShape* second_only);

// The common pieces of FgShapeOverlay alone.
int FgShapeIntersect(FgShape* first, FgShape* second, int32_t* count, FgShape*** common);

// The first minus the second (same kinds, or line with simple line; -2007).
int FgShapeDifference(FgShape* first, FgShape* second, FgShape* output);

// What lies in exactly one of the two (same kinds, or line with simple line).
int FgShapeSymmetricalDifference(FgShape* first, FgShape* second, FgShape* output);

// What lies in either: points merged without repeats (z and measures only
// when both have them), areas dissolved, lines joined from the overlay's
// pieces. A nil input gives a copy of the other. -2020 different coordinate
// references, -2007 different kinds.
int FgShapeUnion(FgShape* first, FgShape* second, FgShape* output);

}  // extern "C"
