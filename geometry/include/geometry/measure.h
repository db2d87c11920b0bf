// Plain geometry in system units: lengths, signed areas, point distance,
// side test, point-on-segment, perpendicular foot, common points of two
// segments, sideways offset, label point of an area and point in ring.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/types.h"

extern "C" {

double FgsPathLength(const POINT* first, const POINT* last);
double FgsPath3DLength(const POINT* first, const POINT* last, const int32_t* firstz);
double FgsShapeLength(const FgShape* shape);
double FgsShape3DLength(const FgShape* shape);
double FgsShellArea(const POINT* first, const POINT* last);
double FgsShapeArea(const FgShape* shape);
double FgsPointDistance(const POINT* a, const POINT* b);
double FgsPointSide(const POINT* a, const POINT* b, const POINT* c);
int FgsPointOnLine(const POINT* segment, const POINT* p);
int FgsPerpendicularFoot(const POINT* segment, const POINT* p, POINT* out);
int FgsSegmentCommonPoints(const POINT* a, const POINT* b, POINT* out);
void FgsOffsetSegment(const POINT* a, const POINT* b, double d, POINT* out);
int FgsAreaLabelPoint(const FgShape* shape, POINT* out);
int FgsPointInPoints(const POINT* p, const POINT* first, const POINT* last);

// Direction class of the step a -> b: 0..3 the quarter-turns counterclockwise
// from the positive x axis (each including its starting axis), 4 no step.
int FgsDirectionClass(const POINT* a, const POINT* b);

}  // extern "C"
