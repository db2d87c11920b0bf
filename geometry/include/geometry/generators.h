// Filling a caller's shape from plane coordinates (points, lines, simple
// lines, areas, circles, ellipses, rectangles, one part of another shape) and
// turning a shape into another entity type or into nil.
//
// The output is an existing shape (FgShapeCreate); coordinates are converted
// under its own coordinate reference. Every operation but the FgSub fillers
// ends with the verification of the result; when that fails the output is
// left nil and the code returned, -2000 and -2008 becoming -2004.
//
// Plane points are n pairs (x, y); z and measures separate arrays of n
// values or none. Part offsets give each part's first point: they start at 0
// and ascend, each below the point count (else -2019); with one part they are
// not read.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/types.h"

extern "C" {

int FgSubShapeGeneratePoint(int32_t n, const double* xy, const double* z, const double* m, FgShape* shape);
int FgShapeGeneratePoint(int32_t n, const double* xy, const double* z, const double* m, FgShape* shape);
int FgSubGenerateLinearShape(int32_t n, int32_t parts, const int32_t* offsets, const double* xy,
                             const double* z, const double* m, int32_t kind, FgShape* shape);
int FgShapeGenerateLine(int32_t n, int32_t parts, const int32_t* offsets, const double* xy, const double* z,
                        const double* m, FgShape* shape);
int FgShapeGenerateSimpleLine(int32_t n, int32_t parts, const int32_t* offsets, const double* xy,
                              const double* z, const double* m, FgShape* shape);

// Areas from rings in any order and grouping: when the given parts are no
// valid area, every given part is taken as loose rings and the area rebuilt
// from them (FgSubShapeGeneratePolygon). A crossing boundary (-2035) found
// first is the answer even when the rebuild fails otherwise.
int FgShapeGeneratePolygon(int32_t n, int32_t parts, const int32_t* offsets, const double* xy,
                           const double* z, const double* m, FgShape* shape);
int FgSubShapeGeneratePolygon(int32_t n, int32_t parts, const int32_t* offsets, const double* xy,
                              const double* z, const double* m, FgShape* shape);

// Figures: clockwise rings without z or measures.
int FgShapeGenerateCircle(double cx, double cy, double radius, int32_t n, FgShape* shape);
int FgShapeGenerateEllipse(double cx, double cy, double major, double minor, double rotation, int32_t n,
                           FgShape* shape);
int FgShapeGenerateRectangle(const VK_ENVELOPE* envelope, FgShape* shape);

// Copies and conversions. Source and target may be the same shape.
int FgShapeGenerateFromPart(const FgShape* source, int32_t part, FgShape* target);
int FgShapeMakeNil(FgShape* shape);
int FgShapeAsPoint(const FgShape* source, FgShape* target);
int FgShapeAsLine(const FgShape* source, FgShape* target);
int FgShapeAsSimpleLine(const FgShape* source, FgShape* target);
int FgShapeAsPolygon(const FgShape* source, FgShape* target);

}  // extern "C"
