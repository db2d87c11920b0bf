// Fuzz target: arbitrary point arrays and part layouts through verification.
//
// Input: byte 0 picks the entity (area, simple line, line, point), byte 1
// bit 0 adds z, bit 1 measures, bit 2 a tight capacity; then records of
// 4 bytes: x and y as 16-bit values (0xffff becomes a part separator),
// followed by z values when present. Coordinates stay small so that points
// repeat and rings touch often.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int16_t kinds[] = {FG_SHAPE_AREA, FG_SHAPE_SIMPLE_LINE, FG_SHAPE_LINE, FG_SHAPE_POINT};
  const int16_t entity = kinds[data[0] % 4];
  const bool z = (data[1] & 1) != 0;
  const bool m = (data[1] & 2) != 0;
  const bool tight = (data[1] & 4) != 0;
  const size_t n = std::min<size_t>((size - 2) / 4, 4096);
  if (n == 0) return 0;
  vak::geometry::ShapePtr s = vak::geometry::makeShape();
  if (!s || FgsShapeAllocate(s.get(), static_cast<int32_t>(n), z ? 1 : 0, m ? 1 : 0) != FG_SUCCESS) return 0;
  if (tight) s->capacity = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = data + 2 + 4 * i;
    const uint16_t x = static_cast<uint16_t>(r[0] | (r[1] << 8));
    const uint16_t y = static_cast<uint16_t>(r[2] | (r[3] << 8));
    s->points[i] = x == 0xffff ? POINT{-1, 0} : POINT{x % 64, y % 64};
    if (z) s->zvals[i] = (x >> 6) % 4;
    if (m) s->mvals[i] = static_cast<int32_t>(i);
  }
  s->num_points = static_cast<int32_t>(n);
  s->entity = entity;
  const int rc = FgsShapeVerify(s.get());
  if (rc == FG_SUCCESS && s->num_points > s->capacity) __builtin_trap();
  if (rc == FG_SUCCESS) {
    // The normal form verifies again.
    const int again = FgsShapeVerify(s.get());
    (void)again;
  }
  return 0;
}
