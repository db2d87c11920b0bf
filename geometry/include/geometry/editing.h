// Editing shapes: adding, inserting, replacing and deleting parts; adding and
// deleting islands of areas; moving and deleting vertices; extending a line
// at one end; replacing the stretch of a path between two vertices by new
// points or by a circular zad.
//
// Part operations work on a temporary copy and write it back only when the
// result verifies; vertex operations work in place on a snapshot and put the
// snapshot back when the result does not verify. Either way a failed edit
// leaves the shape as it was. Input points are plane units under the shape's
// own coordinate reference; their z and m are used only when the shape has z
// or measures.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/units.h"

extern "C" {

// Parts.
int FgShapeAddPart(const FgShape* source, FgShape* target, int verify);
int FgShapeInsertPart(const FgShape* source, int32_t part, FgShape* target);
int FgShapeReplacePart(const FgShape* source, int32_t part, FgShape* target);
int FgShapeDeletePart(FgShape* shape, int32_t part);

// Vertices and paths. Points are plane point records (x, y, z, m); `xy` of
// FgShapeDeleteIsland is one (x, y) pair.
int FgShapeMovePoint(FgShape* shape, const FgsPlanePoint* from, const FgsPlanePoint* to);
int FgShapeDeletePoint(FgShape* shape, const FgsPlanePoint* point);
int FgShapeExtendLine(FgShape* shape, const FgsPlanePoint* end, const FgsPlanePoint* points, int32_t n);
int FgShapeAddIsland(FgShape* shape, const FgsPlanePoint* ring, int32_t n);
int FgShapeDeleteIsland(FgShape* shape, const double* xy);
int FgShapeChangePath(FgShape* shape, const FgsPlanePoint* start, const FgsPlanePoint* via,
                      const FgsPlanePoint* end, const FgsPlanePoint* points, int32_t n);
int FgShapeDeletePath(FgShape* shape, const FgsPlanePoint* start, const FgsPlanePoint* via,
                      const FgsPlanePoint* end);
int FgShapeReplacePathWithZad(FgShape* shape, const FgsPlanePoint* start, const FgsPlanePoint* via,
                              const FgsPlanePoint* end, double radius, int32_t count);

// The record routines under them (system units).

// 0 when entry i is the vertex p: x and y equal and, when the shape has z,
// z equal too (measures never compared); else 1.
int FgsVertexCompare(const FgShape* shape, int32_t i, const FgsSystemPoint* p);
// The first entry from `from` on that is the vertex p, or -1.
int32_t FgsShapeFindVertex(const FgShape* shape, int32_t from, const FgsSystemPoint* p);
// The path starting at entry `at` (a separator there is stepped over): each
// part of a line, each ring of an area. 1 with its first and last entry, 0
// when there is none.
int FgsShapeNextPath(const FgShape* shape, int32_t at, int32_t* first, int32_t* last);

// A snapshot of the header and of the num_points entries of the three
// arrays; FgsShapeRestore puts it back (the arrays stay the shape's own).
struct FgsSnapshot;
int FgsShapeSnapshot(const FgShape* shape, FgsSnapshot** out);
int FgsShapeRestore(FgShape* shape, const FgsSnapshot* snapshot);
void FgsSnapshotFree(FgsSnapshot* snapshot);

// The stretch of one path between S and E (through V when V counts): 1 with
// the entries where it begins and ends and whether it begins at S; else 0.
int FgsPathFindStretch(const FgShape* shape, int32_t first, int32_t last, const FgsSystemPoint* s,
                       const FgsSystemPoint* v, const FgsSystemPoint* e, int32_t* begin, int32_t* end,
                       int* from_start);
// Replaces the stretch between S and E of the first path that has one by the
// n new points (none: the stretch is deleted); verified, restored on failure.
int FgsShapeReplaceStretch(FgShape* shape, const FgsSystemPoint* s, const FgsSystemPoint* v,
                           const FgsSystemPoint* e, const FgsSystemPoint* points, int32_t n);

}  // extern "C"
