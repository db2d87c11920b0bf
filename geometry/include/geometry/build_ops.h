// Operations that make a new shape from an existing one into a target of the
// caller: the buffer, the build of simple lines or areas from a line's
// segments, the label point and the thinned copy.
#pragma once

#include <cstdint>

#include "geometry/shape.h"

extern "C" {

// The area within `distance` (plane units; negative shrinks an area) of the
// shape, in at most `max_points` points. 0, or a status; -666 when the
// outlines could not be resolved at any distance tried.
int FgShapeGenerateBuffer(FgShape* shape, double distance, int32_t max_points, FgShape* target);

// Simple lines (mode 1) or areas (modes 2 to 5) assembled from the segments of
// a line; `unique` 1 drops segments given more than once; `flags` (lines with
// z or measures) bit 1 and 2 make z and m part of a point's identity.
int FgShapeBuild(FgShape* line, int32_t mode, int32_t unique, int32_t flags, FgShape* target);

// One point, in plane units, at which to place a label.
int FgShapeGenerateLabelPoint(FgShape* shape, double* x, double* y);

// A copy of a line or area thinned by `tolerance` (system units).
int FgShapeFilterCoordinates(FgShape* shape, double tolerance, FgShape* target);

}  // extern "C"
