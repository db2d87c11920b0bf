// Reading a shape in plane units: part, ring and point counts, the points of
// one part or of the whole shape with z and measures, and the measures of the
// whole shape or of one part (envelope, area, length, 3D length, z and
// measure ranges).
//
// Part numbers count from 1; part 0 is the whole shape where an operation
// allows it. The whole-shape envelope and ranges, area and length are cached
// in the record under their flag bits: an accessor that finds its bit clear
// computes the value into the record, even on a read-only shape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/shape.h"
#include "geometry/types.h"

extern "C" {

// Counts.
int FgShapeGetNumParts(const FgShape* shape, int32_t* parts, int32_t* rings);
int FgShapeGetNumSubParts(const FgShape* shape, int32_t part, int32_t* count);
int FgShapeGetNumPoints(const FgShape* shape, int32_t part, int32_t ring, int32_t* count);

// Points in plane units, separators never included. Order 2 reverses every
// ring of an area; ring offsets (when asked) give the index of each ring's
// first output point. The caller sizes the outputs by FgShapeGetNumPoints of
// the part (or of part 0) and FgShapeGetNumParts.
int FgShapeGetPoints(const FgShape* shape, int32_t part, int32_t order, int32_t* ring_offsets, double* xy,
                     double* z, double* m);
int FgShapeGetAllPoints(const FgShape* shape, int32_t order, int32_t* part_offsets, int32_t* ring_offsets,
                        double* xy, double* z, double* m);

// The same with the sizes of the caller's outputs: `points` entries of xy
// (pairs), z and m, `rings` ring offsets, `parts` part offsets. An output
// that is too small is refused with FG_BUFFER_TOO_SMALL before anything is
// written.
int FgShapeGetPointsN(const FgShape* shape, int32_t part, int32_t order, int32_t* ring_offsets, size_t rings,
                      double* xy, double* z, double* m, size_t points);
int FgShapeGetAllPointsN(const FgShape* shape, int32_t order, int32_t* part_offsets, size_t parts,
                         int32_t* ring_offsets, size_t rings, double* xy, double* z, double* m,
                         size_t points);

// Measures of the whole shape (part 0) or of one part.
int FgShapeGetExtent(FgShape* shape, int32_t part, VK_ENVELOPE* out);
int FgShapeGetArea(FgShape* shape, int32_t part, double* out);
int FgShapeGetLength(FgShape* shape, int32_t part, double* out);
int FgShapeGet3DLength(const FgShape* shape, int32_t part, double* out);
int FgShapeGetZRange(FgShape* shape, int32_t part, double* lowest, double* highest);
int FgShapeGetMRange(FgShape* shape, int32_t part, double* lowest, double* highest);

}  // extern "C"
