// Points of a point shape inside an area, the point-record order with z and
// measure keys, intersections of zads with zads and segments, and the
// segment contact test.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/zad.h"

extern "C" {

// A point record of FgsPMskComp.
struct FgsPointRecord {
  int32_t x, y, z, m;
};

int FgsPipClust(FgShape* area, FgShape* points);
int FgsClpip(FgShape* area, const FgShape* points, int32_t* indexes);
int FgsPMskComp(const void* a, const void* b, int mask);
int FgsSectAA(const FgsZad* a, const FgsZad* b, POINT* out);
int FgsSectAL(const POINT* segment, const FgsZad* zad, POINT* out);
int FgsLinSectTest(const POINT* s, const POINT* f);

}  // extern "C"
