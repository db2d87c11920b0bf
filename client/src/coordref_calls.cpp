// Coordinate references through the client library.
#include "client/coordref_calls.h"

#include "client/shape_helpers.h"
#include "svrsys/status.h"

// Checks the pointers, then hands the work to the geometry library and passes its result through
// VKS_map_shape_error_to_client, so a null argument is answered here and the library's codes reach
// callers as client statuses.
int VK_coordref_get_xy(const FgCoordRef* coordref, double* false_x, double* false_y, double* units) {
  if (coordref == nullptr || false_x == nullptr || false_y == nullptr || units == nullptr)
    return vak::VK_INVALID_POINTER;
  return VKS_map_shape_error_to_client(FgCoordRefGetXY(coordref, false_x, false_y, units));
}

int VK_coordref_set_by_description(FgCoordRef* coordref, const char* description) {
  if (coordref == nullptr || description == nullptr) return vak::VK_INVALID_POINTER;
  return VKS_map_shape_error_to_client(FgCoordRefSetByDescription(coordref, description));
}
