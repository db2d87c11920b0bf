// The rectangle cut used by reprojection.
#pragma once

#include "geometry/shape.h"

namespace vak::geometry {

// Writes the part of `in` inside `box` (plane units of `in`'s coordinate
// reference) into `out`, which takes `in`'s coordinate reference; nothing
// inside leaves `out` nil. Points are kept or dropped; lines are cut at the
// box's sides with z and measures interpolated; areas go through the area
// overlay (which keeps no z or measures). Gives 0 or a code.
int clipToBox(const FgShape* in, const VK_ENVELOPE& box, FgShape* out);

}  // namespace vak::geometry
