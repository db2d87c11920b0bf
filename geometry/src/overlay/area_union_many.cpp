// FgsUnionAreasMany: the union of many areas by cascading.
//
// One graph over all areas would be cut and labelled as a whole, and every
// area added one by one to a growing result would be cut against all of
// that result again. Instead the areas are sorted along a Z-order curve of
// their envelope centres, so that neighbours in the list are mostly
// neighbours on the ground, and united in a balanced tree, neighbours first.
//
// - Layers: the sorted list is taken in blocks of up to 2,048 areas. Within
//   a block each area joins the first layer whose areas its envelope keeps
//   apart from; the areas of one layer are simply written one after another
//   as the parts of one area (they cannot meet), so a block of areas that
//   overlap their neighbours makes a handful of layers, and each union of
//   the tree unites many areas in one graph.
// - The tree: the layers go in order onto a stack; whenever the two on top
//   stand for the same number of unions below them, they are united
//   (a binary counter), and what is left at the end is united top down.
//   Only about log2(n) partial results are alive at a time, and their shapes
//   are reused once united into another.
// - Partial results are handed on unverified, in the form the ring reader
//   follows (see area_union.cpp); the last union hands out the verified
//   form. Two partial results with envelopes apart are written one after
//   the other, without a graph.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "geometry/overlay.h"
#include "geometry/shape.h"
#include "overlay/union_internal.h"

using vak::geometry::ShapePtr;
using vak::geometry::overlay::handOutVerified;
using vak::geometry::overlay::UnionForm;
using vak::geometry::overlay::UnionScratch;
using vak::geometry::overlay::uniteAreas;

namespace {

// Areas per block of layers.
constexpr size_t kBlock = 2048;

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

bool apart(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx > b.maxx || a.maxx < b.minx || a.miny > b.maxy || a.maxy < b.miny;
}

ENVELOPE joined(const ENVELOPE& a, const ENVELOPE& b) {
  return ENVELOPE{std::min(a.minx, b.minx), std::min(a.miny, b.miny), std::max(a.maxx, b.maxx),
                  std::max(a.maxy, b.maxy)};
}

class Cascade {
 public:
  explicit Cascade(FgShape* output) : output_(output) {}

  // Adds the areas of one block as their layers.
  int addBlock(const FgShape* const* areas, size_t n) {
    layers_.clear();
    for (size_t i = 0; i < n; ++i) {
      const FgShape* s = areas[i];
      size_t k = 0;
      while (k < layers_.size() && !keepsApart(layers_[k], *s)) ++k;
      if (k == layers_.size()) layers_.emplace_back();
      layers_[k].push_back(s);
    }
    for (const std::vector<const FgShape*>& layer : layers_) {
      Entry e{const_cast<FgShape*>(layer[0]), 0, false};
      if (layer.size() > 1) {
        e.shape = take();
        if (e.shape == nullptr) return FG_OUT_OF_MEMORY;
        e.ours = true;
        if (const int rc = writeParts(layer, e.shape); rc != FG_SUCCESS) return rc;
      }
      if (const int rc = push(e); rc != FG_SUCCESS) return rc;
    }
    return FG_SUCCESS;
  }

  // Unites what is left on the stack, the last union into the output.
  int finish() {
    if (stack_.empty()) {
      FgsShapeMakeEmpty(output_);
      return FG_SUCCESS;
    }
    while (stack_.size() > 2) {
      Entry b = stack_.back();
      stack_.pop_back();
      Entry a = stack_.back();
      stack_.pop_back();
      if (const int rc = unite(a, b); rc != FG_SUCCESS) return rc;
    }
    if (stack_.size() == 2)
      return uniteAreas(stack_[0].shape, stack_[1].shape, output_, UnionForm::kVerified, scratch_);
    // One layer of areas that meet nowhere.
    return handOutVerified(stack_[0].shape, output_, scratch_);
  }

 private:
  struct Entry {
    FgShape* shape;
    int level;  // how many levels of unions it stands for
    bool ours;  // a shape of the pool, free to be written
  };

  bool keepsApart(const std::vector<const FgShape*>& layer, const FgShape& s) const {
    return std::all_of(layer.begin(), layer.end(),
                       [&](const FgShape* t) { return apart(t->envelope, s.envelope); });
  }

  // A pool shape (made once, reused after its union).
  FgShape* take() {
    if (!free_.empty()) {
      FgShape* s = free_.back();
      free_.pop_back();
      return s;
    }
    ShapePtr s = vak::geometry::makeShape();
    if (!s || FgsShapeAllocate(s.get(), 1, 0, 0) != FG_SUCCESS) return nullptr;
    pool_.push_back(std::move(s));
    return pool_.back().get();
  }

  void give(const Entry& e) {
    if (e.ours) free_.push_back(e.shape);
  }

  // The areas of a layer as the parts of one area.
  static int writeParts(const std::vector<const FgShape*>& layer, FgShape* out) {
    int64_t count = -1;
    for (const FgShape* s : layer) count += int64_t{s->num_points} + 1;
    if (count > 2147483647) return FG_TOO_MANY_POINTS;
    if (count > out->capacity) {
      if (const int rc = FgsShapeAllocate(out, static_cast<int32_t>(count), 0, 0); rc != FG_SUCCESS)
        return rc;
    }
    POINT* p = out->points;
    out->area = 0.0;
    out->length = 0.0;
    out->envelope = layer[0]->envelope;
    for (const FgShape* s : layer) {
      if (p != out->points) *p++ = POINT{-1, 0};
      p = std::copy_n(s->points, s->num_points, p);
      out->area += s->area;
      out->length += s->length;
      out->envelope = joined(out->envelope, s->envelope);
    }
    out->num_points = static_cast<int32_t>(count);
    out->entity = FG_SHAPE_MULTIAREA;
    out->flags = 0;
    return FG_SUCCESS;
  }

  // Unites a and b (a below b on the stack) and pushes the result.
  int unite(const Entry& a, const Entry& b) {
    Entry into{a.shape, std::max(a.level, b.level) + 1, true};
    if (!a.ours) into.shape = b.ours ? b.shape : take();
    if (into.shape == nullptr) return FG_OUT_OF_MEMORY;
    if (const int rc = uniteAreas(a.shape, b.shape, into.shape, UnionForm::kReadable, scratch_);
        rc != FG_SUCCESS)
      return rc;
    if (a.ours && a.shape != into.shape) give(a);
    if (b.ours && b.shape != into.shape) give(b);
    stack_.push_back(into);
    return FG_SUCCESS;
  }

  int push(Entry e) {
    while (!stack_.empty() && stack_.back().level == e.level) {
      const Entry a = stack_.back();
      stack_.pop_back();
      if (const int rc = unite(a, e); rc != FG_SUCCESS) return rc;
      e = stack_.back();
      stack_.pop_back();
    }
    stack_.push_back(e);
    return FG_SUCCESS;
  }

  FgShape* output_;
  UnionScratch scratch_;
  std::vector<ShapePtr> pool_;
  std::vector<FgShape*> free_;
  std::vector<Entry> stack_;
  std::vector<std::vector<const FgShape*>> layers_;
};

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
    std::vector<const FgShape*> sorted;
    sorted.reserve(areas.size());
    for (const auto& a : areas) sorted.push_back(a.second);

    // Every union reads the inputs or shapes of its own, and only the last
    // one writes the output, which may be an input read by nothing after.
    Cascade cascade(output);
    for (size_t i = 0; i < sorted.size(); i += kBlock) {
      if (const int rc = cascade.addBlock(sorted.data() + i, std::min(kBlock, sorted.size() - i));
          rc != FG_SUCCESS)
        return rc;
    }
    return cascade.finish();
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
