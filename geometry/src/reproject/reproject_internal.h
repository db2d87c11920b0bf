// The rectangle cut used by reprojection.
#pragma once

#include "geometry/shape.h"

namespace vak::geometry {

// Writes the part of `in` inside `box` (plane units of `in`'s coordinate
// reference, narrowed to what that reference can hold) into `out`, which
// takes `in`'s coordinate reference; nothing inside leaves `out` nil. A
// shape wholly inside is copied; any other is cut by FgShapeClip (lines with
// z and measures interpolated at the sides, areas without z or measures).
// Gives 0 or a code.
int clipToBox(const FgShape* in, const VK_ENVELOPE& box, FgShape* out);

}  // namespace vak::geometry
