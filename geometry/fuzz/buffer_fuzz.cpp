// Fuzz target: buffers of verified shapes.
//
// Input: byte 0 picks the entity (area, simple line, line, point,
// multipoint), byte 1 the distance (signed, 40 plane units a step), byte 2
// the point limit (64 + 40 a step); then records of 4 bytes: x and y as
// 16-bit values (0xffff becomes a part separator), kept within a few
// thousand units of the origin so that distances reach the range limits.
// Every call must give success or a listed code, and a success must verify.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/build_ops.h"
#include "geometry/geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int16_t kinds[] = {FG_SHAPE_AREA, FG_SHAPE_SIMPLE_LINE, FG_SHAPE_LINE, FG_SHAPE_POINT,
                                  FG_SHAPE_MULTIPOINT};
  const int16_t entity = kinds[data[0] % 5];
  const double distance = static_cast<int8_t>(data[1]) * 40.0;
  const int32_t max_points = 64 + 40 * data[2];
  const size_t n = std::min<size_t>((size - 3) / 4, 512);
  if (n == 0) return 0;
  vak::geometry::ShapePtr s = vak::geometry::makeShape();
  vak::geometry::ShapePtr target = vak::geometry::makeShape();
  if (!s || !target || FgsShapeAllocate(s.get(), static_cast<int32_t>(n), 0, 0) != FG_SUCCESS) return 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = data + 3 + 4 * i;
    const uint16_t x = static_cast<uint16_t>(r[0] | (r[1] << 8));
    const uint16_t y = static_cast<uint16_t>(r[2] | (r[3] << 8));
    s->points[i] = x == 0xffff ? POINT{-1, 0} : POINT{1000 + x % 8192, 1000 + y % 8192};
  }
  s->num_points = static_cast<int32_t>(n);
  s->entity = entity;
  if (FgsShapeVerify(s.get()) != FG_SUCCESS) return 0;
  const int rc = FgShapeGenerateBuffer(s.get(), distance, max_points, target.get());
  switch (rc) {
    case FG_SUCCESS:
      if (target->num_points > max_points) __builtin_trap();
      if (target->entity != FG_SHAPE_NIL && FgsShapeVerify(target.get()) != FG_SUCCESS) __builtin_trap();
      break;
    case FG_TOO_MANY_POINTS:
    case FG_INVALID_BUFFER_DISTANCE:
    case FG_INVALID_RESULT:
    case FG_FALSE:
    case FG_UNION_UNRESOLVED:
    case FG_COORD_OUT_OF_BOUNDS:
      break;
    default:
      __builtin_trap();
  }
  return 0;
}
