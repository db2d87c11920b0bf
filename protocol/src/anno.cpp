// Annotation records: creation, checks, leader and placement, copy, size.
#include "protocol/anno.h"

#include <cstdlib>
#include <cstring>

#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Builds and maintains annotation records that own up to three separately allocated parts: a
// leader shape, a placement shape and an alignment block. The four tag bytes mark a usable record;
// the setters, the check and the size function reject a record without them. The setters keep
// leader and placement in one coordinate reference by comparing the new shape with the other one.
// Copying duplicates each part, so two records never share memory, and freeing releases the parts
// before the record.
constexpr char kTag[4] = {'A', 'n', 'O', '\0'};
constexpr char kFreedTag[4] = {'a', 'N', 'o', '\0'};

bool tagged(const ANNO* a) { return a != nullptr && std::memcmp(a->tag, kTag, sizeof kTag) == 0; }

// Coordinate references of two shapes through temporary copies, as any
// caller would see them: 1 equal, 0 different, or a geometry error.
int sameCoordRef(const FgShape* a, const FgShape* b) {
  vak::geometry::CoordRefPtr ra = vak::geometry::makeCoordRef();
  vak::geometry::CoordRefPtr rb = vak::geometry::makeCoordRef();
  if (!ra || !rb) return FG_OUT_OF_MEMORY;
  if (const int rc = FgShapeGetCoordRef(a, ra.get()); rc != FG_SUCCESS) return rc;
  if (const int rc = FgShapeGetCoordRef(b, rb.get()); rc != FG_SUCCESS) return rc;
  return FgCoordRefIsEqual(ra.get(), rb.get()) ? 1 : 0;
}

// Sets `slot` (leader or placement) to a copy of `shape`, which must share
// the coordinate reference of `other` when that exists.
int setAnnoShape(ANNO* anno, FgShape*& slot, const FgShape* other, const FgShape* shape) {
  if (!tagged(anno)) return vak::VK_INVALID_ANNO_OBJECT;
  if (shape == nullptr) return vak::VK_INVALID_SHAPE_OBJECT;
  // A nil shape means removal: the slot is emptied and the other shape is not consulted.
  if (FgShapeIsNil(shape)) {
    FgShapeFree(slot);
    slot = nullptr;
    return 0;
  }
  int rc = FG_SUCCESS;
  // This comparison runs before the slot is touched, so a shape in a different coordinate
  // reference leaves the old one in place. With no other shape, any reference is accepted.
  if (other != nullptr) {
    const int same = sameCoordRef(shape, other);
    rc = same == 1 ? FG_SUCCESS : same == 0 ? FG_COORDREFS_DIFFER : same;
  }
  // An existing shape is reused as the destination, and a new one is created only for an empty
  // slot. The slot refers to the record's own field, so the record owns the new shape even if the
  // duplication then fails.
  if (rc == FG_SUCCESS && slot == nullptr) rc = FgShapeCreate(nullptr, &slot);
  if (rc == FG_SUCCESS) rc = FgShapeDuplicate(shape, slot);
  return VKS_map_shape_error_to_vak(rc);
}

// Makes `target` a copy of `source`, or removes it when source has none.
int copyShape(const FgShape* source, FgShape*& target) {
  if (source == nullptr) {
    FgShapeFree(target);
    target = nullptr;
    return 0;
  }
  int rc = FG_SUCCESS;
  if (target == nullptr) rc = FgShapeCreate(nullptr, &target);
  if (rc == FG_SUCCESS) rc = FgShapeDuplicate(source, target);
  return VKS_map_shape_error_to_vak(rc);
}

// Counts by allocated capacity, not by points in use: 8 bytes a point, plus 4 each for z values
// and measures. A capacity of 100 with z values only gives 100 * 12 = 1200 bytes on top of the two
// structs.
size_t shapeSize(const FgShape* s) {
  if (s == nullptr) return 0;
  const size_t capacity = s->capacity > 0 ? static_cast<size_t>(s->capacity) : 0;
  size_t per_point = 8;
  if (s->zvals != nullptr) per_point += 4;
  if (s->mvals != nullptr) per_point += 4;
  return sizeof(FgShape) + sizeof(FgCoordRef) + capacity * per_point;
}

}  // namespace

extern "C" {

int VKS_anno_create(ANNO** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = static_cast<ANNO*>(std::malloc(sizeof(ANNO)));
  if (*out == nullptr) return vak::VK_NO_MEMORY;
  return VKS_initialize_anno(*out);
}

int VKS_initialize_anno(ANNO* anno) {
  if (anno == nullptr) return vak::VK_INVALID_POINTER;
  // Clearing drops the pointers without freeing them, so a record that still owns shapes or an
  // alignment block must not be passed here.
  std::memset(anno, 0, sizeof *anno);
  anno->int_property_3 = 7;
  std::memcpy(anno->tag, kTag, sizeof kTag);
  return 0;
}

int VKS_anno_info_ok(const ANNO* anno) { return tagged(anno) ? 0 : vak::VK_INVALID_ANNO_OBJECT; }

void VKS_anno_free(ANNO* anno) {
  if (anno == nullptr) return;
  FgShapeFree(anno->placement);
  FgShapeFree(anno->leader);
  VKS_anno_alignment_free(&anno->alignment);
  std::memcpy(anno->tag, kFreedTag, sizeof kFreedTag);
  std::free(anno);
}

int VKS_anno_set_leader(ANNO* anno, const FgShape* shape) {
  // The tag is checked before the call because the arguments already read fields of the record.
  if (!tagged(anno)) return vak::VK_INVALID_ANNO_OBJECT;
  return setAnnoShape(anno, anno->leader, anno->placement, shape);
}

int VKS_anno_set_placement(ANNO* anno, const FgShape* shape) {
  if (!tagged(anno)) return vak::VK_INVALID_ANNO_OBJECT;
  return setAnnoShape(anno, anno->placement, anno->leader, shape);
}

// The target must already be initialized, since its pointers decide whether parts are reused,
// created or freed. A failure part way leaves the earlier fields copied.
int VKS_anno_copy(const ANNO* source, ANNO* target) {
  if (source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  if (source == target) return 0;
  target->int_property_1 = source->int_property_1;
  target->int_property_2 = source->int_property_2;
  target->int_property_3 = source->int_property_3;
  target->real_property_1 = source->real_property_1;
  target->real_property_2 = source->real_property_2;
  target->real_property_3 = source->real_property_3;
  target->real_property_4 = source->real_property_4;
  std::memcpy(target->tag, kTag, sizeof kTag);
  std::memcpy(target->text, source->text, sizeof target->text);
  // Ends the text even when the source fills the whole field without a terminator.
  target->text[sizeof target->text - 1] = '\0';
  if (source->alignment != nullptr) {
    if (target->alignment == nullptr && VKS_anno_alignment_alloc(&target->alignment) != 0)
      return vak::VK_NO_MEMORY;
    *target->alignment = *source->alignment;
  } else {
    VKS_anno_alignment_free(&target->alignment);
  }
  if (const int rc = copyShape(source->leader, target->leader); rc != 0) return rc;
  return copyShape(source->placement, target->placement);
}

size_t VKS_anno_size(const ANNO* anno) {
  if (!tagged(anno)) return 0;
  size_t size = sizeof(ANNO) + shapeSize(anno->leader) + shapeSize(anno->placement);
  if (anno->alignment != nullptr) size += sizeof(ANNO_ALIGNMENT);
  return size;
}

int VKS_anno_alignment_alloc(ANNO_ALIGNMENT** out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = static_cast<ANNO_ALIGNMENT*>(std::calloc(1, sizeof(ANNO_ALIGNMENT)));
  return *out == nullptr ? vak::VK_NO_MEMORY : 0;
}

// Takes the pointer's address so it can be nulled, which makes a second call do nothing.
void VKS_anno_alignment_free(ANNO_ALIGNMENT** block) {
  if (block == nullptr || *block == nullptr) return;
  std::free(*block);
  *block = nullptr;
}

}  // extern "C"

static_assert(sizeof(ANNO_ALIGNMENT) == 104, "the alignment block is copied as one 104-byte block");
