// Steps shared by the measure operations. Internal to the geometry library.
#pragma once

#include <cstdint>
#include <functional>

#include "geometry/shape.h"

namespace vak::geometry::measures {

// A point with its z (0 without z) and measure (-1 without one).
struct Vertex {
  POINT p;
  int32_t z;
  int32_t m;
};

// Rounds half away from zero.
int32_t roundAway(double v);

// Point i of a measured shape.
Vertex vertexAt(const FgShape* s, int32_t i);

// The point at measure t on the segment p-q (measures different).
Vertex interpolateAt(const Vertex& p, const Vertex& q, int32_t t);

// Calls run(first, last) for every run of a line or area: each part of a
// line, each ring of an area. -2008 for a part without points or a ring that
// does not close; a run's own status ends the walk. `part`, when given, is
// called before the runs of every part but the first.
int forEachRun(const FgShape* s, const std::function<int(int32_t, int32_t)>& run,
               const std::function<void()>& part = nullptr);

}  // namespace vak::geometry::measures
