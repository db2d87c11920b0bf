// Point clean-up and envelope: brings a shape's point array into its compact
// form and recomputes envelope, z and measure ranges, count and multipart bit.
#pragma once

#include "geometry/shape.h"

extern "C" {

int FgsNvelop(FgShape* shape);

}  // extern "C"
