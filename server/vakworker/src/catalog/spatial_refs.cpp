// Spatial-reference operations: the catalogue's calls behind the read-only
// refusal, with the error record copied on failure. No transaction of their
// own: the catalogue's routines commit what they change.
#include "vakworker/spatial_refs.h"

#include <cstdlib>

#include "dbcatalog/spatial_references.h"
#include "geometry/coordref.h"
#include "vakworker/operation.h"

namespace {

// Passes spatial-reference requests to the catalogue and reports failures through the handle. The
// three that change something first ask operation_read_only and stop there if refused; reading is
// not restricted.
int failed(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

}  // namespace

int spatial_ref_create(server_handle* h, VK_SPATIALREF* record) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  return failed(h, DB_spatial_ref_create(h->db, record));
}

int spatial_ref_alter(server_handle* h, const VK_SPATIALREF* record) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  return failed(h, DB_spatial_ref_alter(h->db, record));
}

int spatial_ref_delete(server_handle* h, int32_t srid) {
  if (const int rc = operation_read_only(h); rc != 0) return rc;
  return failed(h, DB_spatial_ref_delete(h->db, srid));
}

int spatial_ref_get_info(server_handle* h, int32_t srid, VK_SPATIALREF* record) {
  return failed(h, DB_spatial_ref_get_info(h->db, srid, record));
}

int spatial_ref_get_list(server_handle* h, VK_SPATIALREF** records, int32_t* count) {
  *records = nullptr;
  *count = 0;
  const int rc = DB_spatial_ref_get_info_list(h->db, records, count);
  if (rc != 0) {
    // A failed call may leave part of a list behind. It is freed while pointer and count still
    // describe it, and the caller then gets null and 0.
    spatial_ref_list_free(*records, *count);
    *records = nullptr;
    *count = 0;
  }
  return failed(h, rc);
}

void spatial_ref_list_free(VK_SPATIALREF* records, int32_t count) {
  if (records == nullptr) return;
  // The references hang on the records, so they go before the array. The array is released with
  // std::free and must come from the matching allocator.
  for (int32_t i = 0; i < count; ++i) FgCoordRefFree(records[i].coordref);
  std::free(records);
}
