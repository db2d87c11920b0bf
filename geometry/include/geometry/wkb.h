// Well-known binary: the two-dimensional OGC geometry types 1 (Point) to 6
// (MultiPolygon). The writer writes byte order 1 (little-endian) in every
// header; the reader takes either order per header (also the characters "0"
// and "1"). z and measures are never carried.
//
// The reader takes the length of the caller's buffer and reads nothing past
// it: counts that claim more bytes than are left are refused with -2039.
#pragma once
#include <cstddef>
#include <cstdint>
#include "geometry/shape.h"

extern "C" {

int FgShapeToWkb(FgShape* shape, int size, int* out_size, void* buffer);
int FgShapeGetWkbSize(const FgShape* shape, int* out_size);
// out_type receives the geometry type of the first header as soon as it is
// read (also when a later step fails).
int FgShapeFromWkb(const void* buffer, size_t size, int* out_type, FgShape* shape);

}  // extern "C"
