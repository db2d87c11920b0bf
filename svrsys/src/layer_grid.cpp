// Decoding and checking of a layer's spatial-index grid sizes.
//
// A positive first size is a grid (type 1) of up to three levels. Otherwise
// the first size, truncated, names another spatial-index kind (0 and -1 to
// -4) whose parameters sit in the second and third sizes.
#include <cmath>

#include "geometry/coordref.h"
#include "geometry/units.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

constexpr int32_t kUndecoded = -5;  // not a status code: a grid size not yet read
constexpr int32_t kMinimumGridUnits = 256;

// A grid size in system units (false origin 0, the reference's xy units).
bool to_units(double size, double xyunits, int32_t* out) {
  return FgsValueToSystem(0.0, xyunits, size, out) == 0;
}

int check_grid(const LAYER* layer, double g1, double g2, double g3) {
  const FgCoordRef* ref = layer->coordref;
  FgCoordRef* fresh = nullptr;
  if (ref == nullptr) {
    if (const int rc = FgCoordRefCreate(&fresh); rc != 0) return VKS_map_shape_error_to_vak(rc);
    ref = fresh;
  }
  int result = 0;
  double falsex = 0, falsey = 0, xyunits = 0;
  if (!FgsCoordRefIsActive(ref) || FgCoordRefGetXY(ref, &falsex, &falsey, &xyunits) != 0) {
    result = vak::VK_INVALID_COORDREF_OBJECT;
  } else {
    int32_t s1 = 0, s2 = 0, s3 = 0;
    if (!to_units(g1, xyunits, &s1) || s1 < kMinimumGridUnits) {
      result = vak::VK_INVALID_GRID_SIZE;
    } else if (g2 != 0.0 && (!to_units(g2, xyunits, &s2) || s2 < kMinimumGridUnits ||
                             static_cast<int64_t>(s2) < 3 * static_cast<int64_t>(s1))) {
      result = vak::VK_INVALID_GRID_SIZE;
    } else if (g3 != 0.0 && (g2 == 0.0 || !to_units(g3, xyunits, &s3) || s3 < kMinimumGridUnits ||
                             static_cast<int64_t>(s3) < 3 * static_cast<int64_t>(s2))) {
      result = vak::VK_INVALID_GRID_SIZE;
    }
  }
  if (fresh != nullptr) FgCoordRefFree(fresh);
  return result;
}

}  // namespace

int VKS_verify_layer_grid(const LAYER* layer, int32_t* grid_type, double* size1, double* size2, double* size3,
                          int check) {
  if (layer == nullptr || grid_type == nullptr || size1 == nullptr || size2 == nullptr || size3 == nullptr)
    return vak::VK_INVALID_POINTER;
  const double g1 = layer->grid_size_1, g2 = layer->grid_size_2, g3 = layer->grid_size_3;
  *grid_type = kUndecoded;
  *size1 = *size2 = *size3 = 0.0;

  if (g1 > 0.0) {
    *grid_type = 1;
    *size1 = g1;
    *size2 = g2;
    *size3 = g3;
    return check ? check_grid(layer, g1, g2, g3) : 0;
  }
  const double kind = std::trunc(g1);  // NaN fails both comparisons
  if (!(kind >= -4.0 && kind <= 0.0)) return vak::VK_INVALID_INDEX_TYPE;
  *grid_type = static_cast<int32_t>(kind);
  if (*grid_type == -4) {
    *size1 = g2;
    *size2 = g3;
  } else if (*grid_type == -3) {
    *size1 = g2;
  }
  if (!check) return 0;
  switch (*grid_type) {
    case 0:
      return g2 == 0.0 && g3 == 0.0 ? 0 : vak::VK_INVALID_INDEX_PARAM;
    case -4:
      return g2 >= 0.0 && g3 >= 0.0 ? 0 : vak::VK_INVALID_INDEX_PARAM;
    case -3:
      return g2 >= 0.0 ? 0 : vak::VK_INVALID_INDEX_PARAM;
    default:
      return 0;
  }
}

int VKS_layerinfo_get_spatial_index(const LAYER* layer, int32_t* index_type, double* size1, double* size2,
                                    double* size3) {
  return VKS_verify_layer_grid(layer, index_type, size1, size2, size3, 0);
}
