// Convex hull and shortest distance of shapes: the engines in system units
// and the public operations on whole shapes.
#pragma once

#include "geometry/shape.h"

extern "C" {

// The convex hull of the source's points as one closed counterclockwise
// ring in `target` (room for 2n points). -2000 fewer than three points,
// fewer than two extreme points or all points on one line; -2018 out of
// memory.
int FgsConvexHull(const FgShape* source, FgShape* target);

// Shortest distance (system units). With `solid`, a shape inside an area is
// at distance 0 from it.
int FgsShapeDistance(FgShape* first, FgShape* second, double* distance, int solid);

// Public forms: distance in plane units; the hull verified, without z or
// measures, under the source's coordinate reference.
int FgShapeCalculateDistance(FgShape* first, FgShape* second, double* distance, int solid);
int FgShapeGenerateConvexHull(FgShape* source, FgShape* target);

}  // extern "C"
