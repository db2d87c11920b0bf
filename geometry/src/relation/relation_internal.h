// Helpers shared by the relation computation, the search comparison and the
// relation operations (not exported).
#pragma once

#include <cstdint>

#include "geometry/relation.h"
#include "geometry/staged.h"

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

// Sets the nine cells of a matrix to -1 (nothing meets), cell by cell: as
// one fill or copy of 36 bytes it became a string instruction, whose
// start-up cost showed in every quick comparison.
inline void clearMatrix(int32_t* m) {
  m[0] = -1;
  m[1] = -1;
  m[2] = -1;
  m[3] = -1;
  m[4] = -1;
  m[5] = -1;
  m[6] = -1;
  m[7] = -1;
  m[8] = -1;
}

// FgsSrchTest; with stopAt a search method (2 to 8, 10 to 12) the
// computation ends as soon as that method's answer is known, and the word
// and matrix then hold only what was found up to there.
// stopAt for the envelope prefilter's rectangle test: the computation ends
// at the first contact only (the word is read whole where nothing touches).
inline constexpr int32_t kStopAtContact = 1000;

int searchTest(FgsStagedShape* search, FgShape* feature, FgRelationMask* mask, int32_t* matrix,
               int32_t stopAt);

// Whether p lies on one of the staged area's rings (a vertex or inside a
// side), exactly.
bool pointOnRings(const POINT& p, const FgsStagedShape& area);

}  // namespace vak::geometry::detail
