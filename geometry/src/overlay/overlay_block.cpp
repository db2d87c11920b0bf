// Result blocks of the overlay engines.
//
// Result headers get their point count as capacity (not zero), so that the
// shape copy, which refuses a record claiming more points than it holds,
// accepts them.

#include "overlay/overlay_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vak::geometry::overlay {

namespace {

// Works for a step that is not a power of two: 130 with step 100 gives 229 / 100 * 100 = 200.
size_t roundUp(size_t v, size_t step) { return (v + step - 1) / step * step; }

// Counts z and measures by the flags, not by the vectors' sizes, just as layoutBlock advances its
// offset.
size_t dataSize(const PieceShape& s) {
  const size_t n = s.points.size();
  return n * sizeof(POINT) + (s.with_z ? n * sizeof(int32_t) : 0) + (s.with_m ? n * sizeof(int32_t) : 0);
}

}  // namespace

PieceShape pieceCopyOf(const FgShape& shape) {
  PieceShape piece;
  // A negative count is taken as zero, so the copy is then empty.
  const size_t n = static_cast<size_t>(std::max(0, shape.num_points));
  piece.header = shape;
  piece.points.assign(shape.points, shape.points + n);
  piece.with_z = shape.zvals != nullptr;
  piece.with_m = shape.mvals != nullptr;
  if (piece.with_z) piece.z.assign(shape.zvals, shape.zvals + n);
  if (piece.with_m) piece.m.assign(shape.mvals, shape.mvals + n);
  return piece;
}

// Sizes the block in a first pass and fills it in a second. Both must skip, round and add alike,
// or the writes would overrun the allocation. The headers in `out` point into the block and live
// only as long as it does.
int layoutBlock(const std::vector<const PieceShape*>& shapes, void** block, std::vector<FgShape*>& out) {
  *block = nullptr;
  out.assign(shapes.size(), nullptr);
  constexpr size_t H = sizeof(FgShape);
  size_t total = 0;
  for (const PieceShape* s : shapes) {
    if (s->points.empty()) continue;
    if (s->points.size() > 2147483647u) return FG_TOO_MANY_POINTS;
    // With H = 100 and 30 data bytes in the first shape, the total is 130 and the second header
    // starts at 200.
    total = roundUp(total, H) + H + dataSize(*s);
  }
  if (total == 0) return FG_SUCCESS;
  auto* base = static_cast<unsigned char*>(std::calloc(1, total));
  if (base == nullptr) return FG_OUT_OF_MEMORY;
  size_t at = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const PieceShape& s = *shapes[i];
    if (s.points.empty()) continue;
    at = roundUp(at, H);
    auto* h = reinterpret_cast<FgShape*>(base + at);
    *h = s.header;
    at += H;
    const size_t n = s.points.size();
    h->num_points = static_cast<int32_t>(n);
    h->capacity = static_cast<int32_t>(n);
    h->points = reinterpret_cast<POINT*>(base + at);
    std::memcpy(h->points, s.points.data(), n * sizeof(POINT));
    at += n * sizeof(POINT);
    // The copied header may still hold the source shape's array pointers, as after pieceCopyOf.
    h->zvals = nullptr;
    h->mvals = nullptr;
    if (s.with_z) {
      h->zvals = reinterpret_cast<int32_t*>(base + at);
      // A flagged but empty z vector leaves the zeros from calloc; otherwise it must hold n
      // values.
      if (!s.z.empty()) std::memcpy(h->zvals, s.z.data(), n * sizeof(int32_t));
      at += n * sizeof(int32_t);
    }
    if (s.with_m) {
      h->mvals = reinterpret_cast<int32_t*>(base + at);
      if (!s.m.empty()) std::memcpy(h->mvals, s.m.data(), n * sizeof(int32_t));
      at += n * sizeof(int32_t);
    }
    out[i] = h;
  }
  *block = base;
  return FG_SUCCESS;
}

}  // namespace vak::geometry::overlay
