// Helpers shared by the relation computation, the search comparison and the
// relation operations (not exported).
#pragma once

#include <cstdint>

namespace vak::geometry::detail {

// Dimension of a shape type by its low byte: point 0, lines 1, area 2; -1
// for a type without dimension (nil and anything else).
inline int dimensionOf(int32_t type) {
  switch (type & 0xff) {
    case 1:
      return 0;
    case 2:
    case 4:
      return 1;
    case 8:
      return 2;
    default:
      return -1;
  }
}

}  // namespace vak::geometry::detail
