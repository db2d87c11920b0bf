// Segment intersection in system units and the comparators that give points
// and segment records a total order for qsort.
#pragma once

#include <cstdint>

#include "geometry/types.h"

extern "C" {

// Segments a = a[0]..a[1], b = b[0]..b[1]. 0: no common point; 1: one common
// point, written to out (a crossing within rounding distance of both
// segments counts); 2: collinear with overlapping boxes (out not written).
int FgsLinSect(const POINT* a, const POINT* b, POINT* out);

// 3D segments as six int32 values (x0, y0, z0, x1, y1, z1); out is x, y, z.
// 1 needs a common point at equal z.
int FgsLinSect3D(const int32_t* a, const int32_t* b, int32_t* out);

// Comparators: -1, 0 or 1 for ascending order.
int FgsPComp(const void* a, const void* b);     // POINT: x, then y
int FgsPComp3M(const void* a, const void* b);   // x, y, z, m points: x, y, z, m
int FgsLFComp(const void* a, const void* b);    // 2D segment records: start, then end
int FgsLBComp(const void* a, const void* b);    // 2D segment records: end, then start
int FgsLF3MComp(const void* a, const void* b);  // x, y, z, m segment records: start, then end
int FgsLB3MComp(const void* a, const void* b);  // x, y, z, m segment records: end, then start
int FgsVComp(const void* a, const void* b);     // weighted 2D records: larger key first
int FgsVComp3M(const void* a, const void* b);   // weighted x, y, z, m records: larger key first

}  // extern "C"

namespace vak::geometry {

// Weighted records: a segment record followed by its double key.
struct FgsWeightedSegment {
  POINT start;
  POINT end;
  double key;
};

struct FgsPoint3M {
  int32_t x, y, z, m;
};

struct FgsWeightedSegment3M {
  FgsPoint3M start;
  FgsPoint3M end;
  double key;
};

}  // namespace vak::geometry
