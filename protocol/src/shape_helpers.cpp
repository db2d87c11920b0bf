// Shape helpers of the client library.
#include "protocol/shape_helpers.h"

#include "protocol/compressed_feature.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

// Translates geometry statuses through the shared mapping, and allocates a compression target
// sized from a source feature's points and CAD data.
int VKS_map_shape_error_to_client(int geometry_status) { return VKS_map_shape_error_to_vak(geometry_status); }

int VKS_allocate_for_compression(const COMPRESSED_FEATURE* source, int32_t mask, COMPRESSED_FEATURE* target) {
  if (source == nullptr || target == nullptr) return vak::VK_INVALID_POINTER;
  const int32_t points = source->shape.num_points > 0 ? source->shape.num_points : 0;
  const int32_t cad = (mask & VK_LAYER_CAD) != 0 && source->cad != nullptr && source->cad->length > 0
                          ? source->cad->length
                          : 0;
  if (const int rc = VKS_comp_feature_alloc(target, points, mask, 0); rc != 0) return rc;
  if (cad == 0) return 0;
  // The first allocation sets the room for the points, and CAD bytes are added to it: a
  // buffer_size of 400 with 100 CAD bytes asks for 500.
  return VKS_comp_feature_alloc_by_size(target, mask, target->buffer_size + cad);
}
