// The result block of the overlay engines: shape headers, each followed by its
// xy points and, where present, its z values and measures, in one malloc'd
// allocation. Each header starts at a whole number of header sizes from the
// block's start. Internal to the geometry library.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/overlay.h"

namespace vak::geometry::overlay {

// One result shape before it is laid out. `header` carries the fields the
// engine sets (entity, envelope, area); the arrays and counts are filled in.
struct PieceShape {
  FgShape header{};
  std::vector<POINT> points;
  std::vector<int32_t> z;  // empty or one per point
  std::vector<int32_t> m;  // empty or one per point
  bool with_z = false;
  bool with_m = false;
};

// A piece holding its own copy of a shape's points, z and measures.
PieceShape pieceCopyOf(const FgShape& shape);

// Lays the shapes out in one zeroed block; `out[i]` receives the header of
// `shapes[i]`, or null when that shape has no points. Null when nothing has
// points; -2018 when the block cannot be had.
int layoutBlock(const std::vector<const PieceShape*>& shapes, void** block, std::vector<FgShape*>& out);

}  // namespace vak::geometry::overlay
