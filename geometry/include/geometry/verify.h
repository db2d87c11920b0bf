// Shape verification: decides whether a shape is valid for its entity type
// and brings it into normal form in place (compacted points, fresh envelope,
// area rings split, oriented, nested and re-formed where they touch, cached
// area and length refreshed).
#pragma once

#include <cstdint>

#include "geometry/shape.h"

extern "C" {

// The working record of one verification; it also carries the segment
// callback its sweep uses, so verifications on several threads never share
// state.
struct FgsVerifyContext;

typedef int (*FgsVerifySegmentsFn)(const POINT* a, const POINT* b, int32_t ring_a, int32_t ring_b,
                                   FgsVerifyContext* context);

int FgsShapeVerify(FgShape* shape);
int FgsVerifyPComp(const POINT* a, const POINT* b, const FgsVerifyContext* context);
int FgsVerifySegments2D(const POINT* a, const POINT* b, int32_t ring_a, int32_t ring_b,
                        FgsVerifyContext* context);
int FgsVerifySegments3D(const POINT* a, const POINT* b, int32_t ring_a, int32_t ring_b,
                        FgsVerifyContext* context);

}  // extern "C"
