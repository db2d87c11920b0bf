// Ring splitting, orientation and ordering: bring loose area input (rings
// that touch themselves, several rings in a part, any direction, any order)
// into valid areas, where every part is one counterclockwise outer ring
// followed by its clockwise islands.
#pragma once

#include <cstdint>

#include "geometry/shape.h"

extern "C" {

enum FgsSplitMode : int {
  FGS_SPLIT_PLAIN = 0,      // cut at repeated points only
  FGS_SPLIT_ORIENTING = 1,  // also pick each part's outer ring and orient every ring
};

int FgsSplitRings(FgShape* shape, int mode);
int FgsOrderRings(FgShape* shape);
int FgsOrientRing(FgShape* shape, POINT* first, POINT* last, int counterclockwise);
void FgsReversePoints(POINT* first, POINT* last);
void FgsReverseValues(int32_t* first, int32_t* last);

}  // extern "C"
