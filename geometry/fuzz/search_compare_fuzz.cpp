// Fuzz target: arbitrary shape pairs through verification, then every
// search method, the envelope prefilter and the relation operations.
//
// Input: byte 0 the kinds of the two shapes, byte 1 the split between them;
// then records of 2 bytes, x and y on a 32 x 32 grid (0xff is a part
// separator). Only shapes that verification accepts are compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/hull.h"
#include "geometry/relation.h"

namespace {

vak::geometry::ShapePtr build(int16_t entity, const uint8_t* rec, size_t n) {
  vak::geometry::ShapePtr s = vak::geometry::makeShape();
  if (!s || n == 0 || FgsShapeAllocate(s.get(), static_cast<int32_t>(n), 0, 0) != FG_SUCCESS) return {};
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = rec[2 * i], y = rec[2 * i + 1];
    s->points[i] = x == 0xff ? POINT{-1, 0} : POINT{(x % 32) * 4, (y % 32) * 4};
  }
  s->num_points = static_cast<int32_t>(n);
  s->entity = entity;
  if (FgsShapeVerify(s.get()) != FG_SUCCESS) return {};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const int16_t kinds[] = {FG_SHAPE_AREA, FG_SHAPE_SIMPLE_LINE, FG_SHAPE_LINE, FG_SHAPE_POINT};
  const size_t records = std::min<size_t>((size - 2) / 2, 512);
  const size_t split = records == 0 ? 0 : data[1] % records;
  auto a = build(kinds[data[0] & 3], data + 2, split);
  auto b = build(kinds[(data[0] >> 2) & 3], data + 2 + 2 * split, records - split);
  if (!a || !b) return 0;
  for (int32_t method = 0; method <= 17; ++method) {
    FgsStagedShape staged{};
    staged.shape = a.get();
    FgRelationMask mask = 0;
    int32_t matrix[9];
    const int rc = FgsSrchComp(&staged, b.get(), method, &mask, matrix, 1);
    if (rc == 0 && (mask & 0x8000) == 0 && method > 1 && method != 13) __builtin_trap();
    (void)FgsEnvSect(&staged, &b->envelope, method);
    vak::geometry::releaseStaged(staged);
  }
  (void)FgShapeIsTouching(a.get(), b.get());
  (void)FgShapeIsWithin(a.get(), b.get());
  (void)FgShapeIsCrossing(a.get(), b.get());
  double d = 0;
  (void)FgShapeCalculateDistance(a.get(), b.get(), &d, data[0] & 0x10);
  auto hull = vak::geometry::makeShape();
  (void)FgShapeGenerateConvexHull(a.get(), hull.get());
  return 0;
}
