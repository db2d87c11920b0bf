// Steps shared by the set operations. Internal to the geometry library.
#pragma once

#include "geometry/overlay.h"
#include "geometry/shape.h"

namespace vak::geometry::setops {

inline bool isShape(const FgShape* s) { return s != nullptr && FgsShapeIsActive(s) != 0; }
inline bool isReadOnly(const FgShape* s) { return FgsShapeIsReadOnlyFlagSet(s) != 0; }
inline int kindOf(const FgShape* s) { return s->entity & 0xff; }
inline bool isLineKind(int kind) { return kind == FG_SHAPE_LINE || kind == FG_SHAPE_SIMPLE_LINE; }

// Refreshes a stale cached envelope (FgsNvelop) and sets its flag.
int refreshEnvelope(FgShape* shape);

// Releases the z or measure array of a shape that must not carry it.
void dropValues(FgShape* shape, bool keep_z, bool keep_m);

// Verifies a result; a failure empties it, -2000 and -2008 answering -2004.
int verifyResult(FgShape* shape);

// Copies one engine piece into `out` (a null piece empties it). A piece
// marked verification-pending is verified in `out` and the mark cleared.
int copyPiece(const FgShape* piece, FgShape* out);

// Copies the three pieces of an area overlay into their shapes (any may be
// null: that piece is not wanted). Every pending verification runs; the
// first failure is the answer, and then all three shapes are emptied.
int copyAreaPieces(const FgsOverlayResult& result, FgShape* first_only, FgShape* common,
                   FgShape* second_only);

// FgShapeOverlay for the wanted pieces (the overlay's kWant... bits; 7 all
// three): every output stays a valid shape; the overlay of two areas builds
// only the wanted pieces and leaves the others empty.
int overlayWanted(FgShape* first, FgShape* second, int32_t* count, FgShape* first_only, FgShape*** common,
                  FgShape* second_only, unsigned wanted);

// Switches a simple line's entity type to line (4 to 2, 260 to 258) for the
// life of the object when the other shape is a line, and back afterwards.
class LineMix {
 public:
  LineMix(FgShape* first, FgShape* second);
  ~LineMix();
  LineMix(const LineMix&) = delete;
  LineMix& operator=(const LineMix&) = delete;
  // The kinds differ and are not a line with a simple line.
  bool incompatible() const { return incompatible_; }

 private:
  FgShape* switched_ = nullptr;
  bool incompatible_ = false;
};

}  // namespace vak::geometry::setops
