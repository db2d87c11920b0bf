// Circular zads (arcs), always running counterclockwise from start to end,
// and the direction table that turns them into points.
#pragma once

#include <cstdint>

#include "geometry/types.h"

extern "C" {

struct FgsZad {
  POINT start;
  POINT end;
  POINT centre;
  double radius;
};

// Angles in units of 1/600000000 radian.
struct FgsZadStep {
  int32_t angle;
  double sine;
  double cosine;
};

// n steps from -pi upward; the caller owns `steps` (room for n entries).
struct FgsZadTable {
  int32_t n;
  FgsZadStep* steps;
};

int FgsZadCenter(const POINT* p0, const POINT* p1, double radius, double* centre);
void FgsZadEnvelope(const FgsZad* zad, ENVELOPE* out);
int FgsOnZad(const POINT* p, const FgsZad* zad);
int FgsBuildZadTable(FgsZadTable* table);
// Writes at most table->n + 2 points; returns the number written.
int32_t FgsZadPoints(const POINT* start, const POINT* end, const POINT* centre, double radius,
                     const FgsZadTable* table, POINT* out);

}  // extern "C"

#include <vector>

namespace vak::geometry {

// A zad table that owns its steps.
struct ZadTable {
  std::vector<FgsZadStep> steps;
  FgsZadTable table{0, nullptr};
};

// Builds a table of n steps; FG_FALSE for n < 8 or n not a multiple of 4.
int buildZadTable(int32_t n, ZadTable& out);

}  // namespace vak::geometry
