// Spatial filter records and the shape helpers around them.
#include "client/filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/flags.h"
#include "geometry/bytecode.h"
#include "geometry/envelope.h"
#include "geometry/verify.h"
#include "session.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

using vak::client::copy_text;

// Builds spatial filters that search by a shape or by a feature's id, gives them a relation code
// if wanted, and readies a feature for storing in a layer. A filter owns its shape, that shape's
// coordinate reference and its relation code, all freed by VK_filter_release. Both initialisers
// start by overwriting the record without freeing anything, so release a filter before
// initialising it again, and set the relation afterwards.
int init_common(VK_FILTER* f, const char* table, const char* column, int32_t method, int32_t truth,
                int32_t type) {
  *f = VK_FILTER{};
  if (method < 0 || method > VK_FILTER_RELATION_METHOD) return vak::VK_INVALID_PARAM_VALUE;
  // A name too long for its field is refused, not cut, as a shortened name could mean another
  // table.
  if (!copy_text(f->table, sizeof f->table, table) || !copy_text(f->column, sizeof f->column, column))
    return vak::VK_INVALID_PARAM_VALUE;
  f->filter_type = type;
  f->method = method;
  f->truth = truth != 0 ? 1 : 0;
  return 0;
}

}  // namespace

int VK_filter_init_shape(VK_FILTER* filter, const char* table, const char* column, const FgShape* shape,
                         const FgCoordRef* coordref, int32_t method, int32_t truth) {
  if (filter == nullptr || table == nullptr || column == nullptr || shape == nullptr || coordref == nullptr)
    return vak::VK_INVALID_POINTER;
  if (const int rc = init_common(filter, table, column, method, truth, VK_SHAPE_FILTER); rc != 0) return rc;
  if (shape->num_points <= 0 || shape->points == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  auto* f = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
  FgCoordRef* ref = nullptr;
  // The chain stops at the first failure; a failed calloc therefore leaves ref null, with nothing
  // to clean up.
  bool ok = f != nullptr && FgCoordRefCreate(&ref) == 0 && FgCoordRefDuplicate(coordref, ref) == 0 &&
            FgsShapeCopy(shape, &f->shape) == FG_SUCCESS;
  if (ok) {
    f->shape.coordref = ref;
    ok = FgsNvelop(&f->shape) == FG_SUCCESS;
    // The worker verifies the shape (ring order, parts) before it searches.
    f->shape.entity = static_cast<int16_t>(f->shape.entity | VK_SHAPE_UNVERIFIED);
  }
  // Stored before the check so that VK_filter_release can also free a partly built shape.
  filter->shape = f;
  if (!ok) {
    // The failure may have come before the reference was attached, and release finds it only
    // through the shape.
    if (f != nullptr) f->shape.coordref = ref;
    VK_filter_release(filter);
    return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

// Names the search feature by table and id, so the record owns no memory yet and can simply be
// cleared on an error.
int VK_filter_init_id(VK_FILTER* filter, const char* table, const char* column, const char* id_table,
                      int32_t id, int32_t method, int32_t truth) {
  if (filter == nullptr || table == nullptr || column == nullptr || id_table == nullptr)
    return vak::VK_INVALID_POINTER;
  if (const int rc = init_common(filter, table, column, method, truth, VK_ID_FILTER); rc != 0) return rc;
  if (*id_table == '\0' || !copy_text(filter->id_table, sizeof filter->id_table, id_table)) {
    *filter = VK_FILTER{};
    return vak::VK_INVALID_PARAM_VALUE;
  }
  filter->fid = id;
  return 0;
}

int VK_filter_set_relation_code(VK_FILTER* filter, const unsigned char* code) {
  if (filter == nullptr || code == nullptr) return vak::VK_INVALID_POINTER;
  // Looking one byte past the limit tells a code of exactly FG_RELATION_CODE_MAX bytes, which
  // passes, from a longer or unterminated one.
  const size_t n = ::strnlen(reinterpret_cast<const char*>(code), FG_RELATION_CODE_MAX + 1);
  if (n == 0 || n > FG_RELATION_CODE_MAX) return vak::VK_INVALID_PARAM_VALUE;
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return vak::VK_OUT_OF_CLMEM;
  std::memcpy(copy, code, n + 1);
  // The old code goes only once the copy exists, so running out of memory leaves the filter
  // unchanged.
  std::free(filter->relation);
  filter->relation = copy;
  filter->method = VK_FILTER_RELATION_METHOD;
  return 0;
}

// The filter keeps its own copy of the compiled code, so the compiler's buffer is freed here
// whether or not storing it worked.
int VK_filter_set_relation(VK_FILTER* filter, const char* expression) {
  if (filter == nullptr || expression == nullptr) return vak::VK_INVALID_POINTER;
  unsigned char* code = nullptr;
  const int rc = FgCompareCompile(expression, &code);
  if (rc == FG_OUT_OF_MEMORY) return vak::VK_OUT_OF_CLMEM;
  if (rc != FG_SUCCESS || code == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  const int set = VK_filter_set_relation_code(filter, code);
  std::free(code);
  return set;
}

// Reads the owned pointers, so the record must have been initialised or zeroed. Resetting it at
// the end makes a second release harmless.
void VK_filter_release(VK_FILTER* filter) {
  if (filter == nullptr) return;
  if (filter->shape != nullptr) {
    // Taken out first, because the field is not relied on once the feature's contents are freed.
    FgCoordRef* ref = filter->shape->shape.coordref;
    VKS_comp_feature_free(filter->shape);
    FgCoordRefFree(ref);
    std::free(filter->shape);
  }
  std::free(filter->relation);
  *filter = VK_FILTER{};
}

namespace {

// Whether the shape holds a measure: its array may be there with every
// entry "no measure" (-1), which holds none.
bool holds_measures(const FgShape& shape) {
  if (shape.mvals == nullptr) return false;
  // Measures of -1, 250, -1 count as held; three times -1 do not. A negative point count is taken
  // as zero, keeping the range valid.
  return std::any_of(shape.mvals, shape.mvals + std::max(shape.num_points, 0),
                     [](int32_t m) { return m != -1; });
}

}  // namespace

// The layer's limits are tested before anything is changed, so a refused shape stays as the caller
// passed it. A shape without points skips the checks and the verifying but is still compressed.
int VK_shape_prepare_for_insert(COMPRESSED_FEATURE* feature, int32_t layer_flags) {
  if (feature == nullptr) return vak::VK_INVALID_POINTER;
  // Z values or measures the layer does not allow are refused, never
  // dropped: nothing of the shape is lost on its way into the layer.
  if (feature->shape.num_points > 0 &&
      ((feature->shape.zvals != nullptr && (layer_flags & VK_LAYER_Z) == 0) ||
       (holds_measures(feature->shape) && (layer_flags & VK_LAYER_MEASURES) == 0)))
    return vak::VK_ENTITY_NOT_ALLOWED;
  if (feature->shape.num_points > 0) {
    // Normal form (rings oriented and nested, points compacted) and a fresh
    // envelope: what the layer keeps is what its queries compare.
    if (const int rc = FgsShapeVerify(&feature->shape); rc != FG_SUCCESS)
      return VKS_map_shape_error_to_vak(rc);
    if (const int rc = FgsNvelop(&feature->shape); rc != FG_SUCCESS) return VKS_map_shape_error_to_vak(rc);
  }
  // Other layer flags are masked off, so compression sees only those about what a feature may
  // carry.
  const int32_t mask = layer_flags & (VK_LAYER_Z | VK_LAYER_MEASURES | VK_LAYER_ANNOTATION | VK_LAYER_CAD);
  const int rc = VKS_feature_compress(feature, mask);
  return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_CLMEM : rc;
}
