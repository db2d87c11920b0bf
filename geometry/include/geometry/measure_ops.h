// Operations on the measures (m values) of a shape: where a shape has a
// measure, which pieces have measures in a range, and a copy with extra
// vertices at regular measure steps.
//
// Measures given here are plane values of the shape's coordinate reference.
// The find operations give a counted array of new shapes (the found points
// first, then the found line pieces, each present only when something was
// found) that the caller frees with FgShapeFreeArray; nothing found is 0
// with count 0 and no array.
#pragma once

#include <cstdint>

#include "geometry/shape.h"

extern "C" {

// The points (interpolated where the measure lies inside a segment) and the
// stretches lying at exactly `measure`. -2003 for a measure that is not a
// number.
int FgShapeFindAlong(FgShape* shape, double measure, int32_t* count, FgShape*** shapes);

// The pieces whose measures lie between the two (in either order, bounds
// included); bounds below the measure origin are raised to it. A piece that
// reaches the range only at a single vertex is a point.
int FgShapeFindBetween(FgShape* shape, double first, double second, int32_t* count, FgShape*** shapes);

// `target` becomes a copy of `shape` with a vertex inserted at every
// `interval` of measure along each segment of a measured line or area
// (points, unmeasured and nil shapes are copied as they are). -2003 for an
// interval of 0, not a number, or one below half a measure unit (it would
// never advance); -2012 when the result would not fit a shape.
int FgShapeInterpolateByMeasures(FgShape* shape, double interval, FgShape* target);

}  // extern "C"
