// Thinning of paths and rings by a tolerance, and the longest segment of a
// line or of an area's rings. Everything works in system units.
#pragma once

#include <cstdint>

#include "geometry/shape.h"
#include "geometry/types.h"

extern "C" {

// Thins every path of a line (kinds 2 and 4) or every ring of an area (kind 8)
// in place: farthest-point splitting keeps a point only when it lies more than
// `tolerance` from the chord of its neighbours kept so far. Gives the new point
// count (separators included) and leaves num_points to the caller; -2002 no
// point array, -2006 another kind, -2030 an area part with points that close
// no ring, -2008 a path or ring that thins to nothing, -2018 out of memory.
// A tolerance below 0 (or NaN) counts as 0, one above 2147483647 as 2147483647.
// On an error the paths already written back stay thinned.
int32_t FgsFilter(FgShape* shape, double tolerance);

// The same for one open run of `count` points into `kept` (room for count
// points); gives the number kept (the first and the last point always).
int32_t FgsFilterPoints(const POINT* points, int32_t count, POINT* kept, double tolerance);

// The position of the first point of the longest segment of a line or simple
// line (any part) or of an area (any ring); of equally long segments the first
// wins. -1 when no segment has a positive length or the kind is another.
int32_t FgsLongSeg(const FgShape* shape);

}  // extern "C"
