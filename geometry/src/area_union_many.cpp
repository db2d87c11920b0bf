// FgsUnionAreasMany: the union of many areas by cascading.
//
// One graph over all areas would be cut and labelled as a whole, and every
// area added one by one to a growing result would be cut against all of
// that result again. Instead the areas are sorted along a Z-order curve of
// their envelope centres, so that neighbours in the list are mostly
// neighbours on the ground, and united in pairs, then the pairs in pairs,
// and so on: each level's unions are small where the areas are, and the
// work of one level is about the size of its inputs.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "geometry/overlay.h"
#include "geometry/shape.h"
#include "union_internal.h"

using vak::geometry::overlay::UnionForm;
using vak::geometry::overlay::UnionScratch;
using vak::geometry::overlay::uniteAreas;

namespace {

// The bits of v spread to the even bit positions of a 64-bit word.
uint64_t spread(uint32_t v) {
  uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

// The Z-order key of an envelope's centre (system units are not negative
// in a verified shape; the offset keeps the order right if one is).
uint64_t zKey(const ENVELOPE& e) {
  const auto centre = [](int32_t lo, int32_t hi) {
    return static_cast<uint32_t>((int64_t{lo} + hi) / 2 + 2147483648LL);
  };
  return spread(centre(e.minx, e.maxx)) | (spread(centre(e.miny, e.maxy)) << 1);
}

}  // namespace

extern "C" {

int FgsUnionAreasMany(FgShape* const* shapes, int32_t count, FgShape* output) {
  if (output == nullptr || output->points == nullptr || (count > 0 && shapes == nullptr))
    return FG_NULL_POINTER;
  if (count < 0) return FG_INVALID_PARAM;
  try {
    std::vector<std::pair<uint64_t, FgShape*>> areas;
    areas.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      FgShape* s = shapes[i];
      if (s == nullptr) return FG_NULL_POINTER;
      if (s->entity == FG_SHAPE_NIL || s->num_points == 0) continue;
      if (!(s->entity & FG_SHAPE_AREA)) return FG_INVALID_ENTITY;
      if (s->points == nullptr) return FG_NULL_POINTER;
      areas.emplace_back(zKey(s->envelope), s);
    }
    if (areas.empty()) {
      FgsShapeMakeEmpty(output);
      return FG_SUCCESS;
    }
    if (areas.size() == 1) return FgsShapeCopy(areas[0].second, output);
    std::stable_sort(areas.begin(), areas.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // The first level writes into shapes of its own (the inputs stay as
    // they are); later levels unite into the first shape of each pair. The
    // last union writes into the output, which is read by nothing after.
    struct Entry {
      FgShape* shape;
      bool ours;  // made here, free to be written
    };
    std::vector<Entry> level;
    for (const auto& a : areas) level.push_back(Entry{a.second, false});
    std::vector<vak::geometry::ShapePtr> owned;
    UnionScratch scratch;
    while (level.size() > 2) {
      std::vector<Entry> next;
      next.reserve((level.size() + 1) / 2);
      for (size_t i = 0; i + 1 < level.size(); i += 2) {
        FgShape* into = level[i].shape;
        if (!level[i].ours) {
          vak::geometry::ShapePtr s = vak::geometry::makeShape();
          if (!s || FgsShapeAllocate(s.get(), 1, 0, 0) != FG_SUCCESS) return FG_OUT_OF_MEMORY;
          into = s.get();
          owned.push_back(std::move(s));
        }
        if (const int rc =
                uniteAreas(level[i].shape, level[i + 1].shape, into, UnionForm::kReadable, scratch);
            rc != FG_SUCCESS)
          return rc;
        next.push_back(Entry{into, true});
      }
      if (level.size() % 2 == 1) next.push_back(level.back());
      level.swap(next);
    }
    return uniteAreas(level[0].shape, level[1].shape, output, UnionForm::kVerified, scratch);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
