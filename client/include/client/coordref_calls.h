// Coordinate references through the client library: the geometry library's
// calls with their failures given as system statuses.
#pragma once

#include "geometry/coordref.h"

// The xy false origin and units. 0; -65 for a null argument; the status of
// a reference that is not valid.
int VK_coordref_get_xy(const FgCoordRef* coordref, double* false_x, double* false_y, double* units);
// Sets the coordinate system from its description text ("UNKNOWN" clears
// it). 0; -65; -66 for an empty text; -143 for a text that names no
// coordinate system; the status of another failure.
int VK_coordref_set_by_description(FgCoordRef* coordref, const char* description);
