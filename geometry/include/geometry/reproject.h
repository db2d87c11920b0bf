// Reprojection: a shape re-expressed under another coordinate reference.
//
// FgShapeChangeCoordRef changes false origins and units, converts between
// projected and geographic coordinates, applies a geographic (datum)
// transformation when one is given, and cuts the shape to the part of the
// world in which a projected target is valid (its horizon). The output's
// coordinate reference becomes a copy of the target.
//
// Results: 0; -2001 input or output not a shape; -2023 target not a
// coordinate reference (or a coordinate system that is neither projected nor
// geographic); -2036 read-only output; -2020 exactly one side without a
// coordinate system, or systems that neither match nor are joined by the
// transformation; -2026 a point the coordinate-system library cannot
// convert; -2021 a coordinate beyond the target's range; -2008 a part
// without points (also: nothing left after the longitude cut); -2004 the
// result is not a valid shape; the codes of the generators and the final
// verification as they come. After -2001, -2023 (bad target), -2036 and the
// first -2020 the output is untouched; after any other failure it holds no
// points.
#pragma once

#include "crs/transform.h"
#include "geometry/shape.h"

extern "C" {

int FgShapeChangeCoordRef(const FgShape* input, const FgCoordRef* target, const XfmGeogTran* transformation,
                          FgShape* output);

}  // extern "C"
