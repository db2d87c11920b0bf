// The search shape of a stream's envelope pre-filter, in the stored shape
// form: 8 bytes holding the point count and the entity type as varLONGs,
// then the compressed buffer.
#pragma once

#include <vector>

#include "geometry/coordref.h"
#include "geometry/types.h"

// The shape of an envelope in system units of `ref`: a point when it has no
// extent, a two-point simple line when it has no width or no height, else
// its rectangle. 0; -65; -12; the geometry library's codes mapped.
int db_make_search_shape(const FgCoordRef* ref, const ENVELOPE& envelope, std::vector<unsigned char>* out);
