// The band reads and rewrites of the load and the tile query; rasters and
// bands are made by the raster services (vakworker/rasters.h).
#include "rasters/raster_load_services.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "dbcatalog/raster_aux.h"
#include "dbcatalog/raster_bands.h"
#include "dbcatalog/raster_catalogue.h"
#include "dbcatalog/raster_columns.h"
#include "geometry/coordref.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/pyramid.h"
#include "vakworker/server_handle.h"

namespace {

// Commits a write outside a user transaction; a failed commit rolls back.
int write_done(server_handle* h) {
  const int rc = operation_update_commit(h);
  // The caller gets the code of the failed commit; the outcome of the rollback is not reported.
  if (rc != 0) operation_update_rollback(h);
  return rc;
}

int write_failed(server_handle* h, int rc) {
  return operation_failed(h, rc, [&] { operation_update_rollback(h); });
}

}  // namespace

load_rastercolumn::load_rastercolumn() = default;
// Frees through the holder's own pointer, not record.coordref, which may be null after a read.
// Whoever copies the record must not use its reference beyond the holder's life.
load_rastercolumn::~load_rastercolumn() { FgCoordRefFree(coordref); }

int load_rastercolumn_read(server_handle* h, db_stream* stream, int32_t id, load_rastercolumn* out) {
  // Reference and text buffer are made once and kept, so a second read into the same holder reuses
  // them. If the text buffer can't be had, the reference stays in the holder and goes with it.
  if (out->coordref == nullptr && FgCoordRefCreate(&out->coordref) != 0) return vak::VK_OUT_OF_SVMEM;
  // The reference's text comes with it only into a buffer of its own.
  if (out->coordref->description == nullptr) {
    out->coordref->description = static_cast<char*>(std::calloc(FG_DESCRIPTION_BUFFER_SIZE, 1));
    if (out->coordref->description == nullptr) return vak::VK_OUT_OF_SVMEM;
  }
  // Clearing comes first, then the pointer: the other way round the clearing would wipe the
  // pointer and the read would have no reference to fill.
  out->record = RASTERCOLUMN{};
  out->record.coordref = out->coordref;
  const int rc = DB_rastercolumn_get_info_by_id(h->db, stream, id, &out->record);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

int load_band_list(server_handle* h, int32_t rastercolumn_id, int32_t raster_id,
                   std::vector<RASTERBAND>* out) {
  // Cleared before anything can fail, so an early return never leaves bands of an earlier call.
  out->clear();
  int32_t count = 0;
  int rc = DB_rasterband_get_count(h->db, rastercolumn_id, raster_id, &count);
  if (rc != 0) return operation_failed(h, rc);
  if (count <= 0) return 0;
  try {
    // Reserving the counted number here keeps the later push_back calls from allocating, so
    // running out of memory can only show up inside this try.
    out->reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  RASTERBAND band{};
  // A band the user may not see is skipped and the cursor goes on. With 3 bands counted and 4
  // delivered, the fourth is fetched and dropped, so the cursor still reaches its end.
  for (rc = DB_rasterband_first(h->db, rastercolumn_id, raster_id, &band);
       rc == 0 || rc == vak::VK_NO_PERMISSIONS; rc = DB_rasterband_next(h->db, rastercolumn_id, &band)) {
    // The list never grows beyond the bands counted.
    if (rc == 0 && static_cast<int32_t>(out->size()) < count) out->push_back(band);
  }
  if (rc == vak::VK_FINISHED) return 0;
  // A cursor that breaks off empties the list, so the caller never works on part of the bands.
  return operation_failed(h, rc, [&] { out->clear(); });
}

int load_band_alter(server_handle* h, const RASTERBAND& band) {
  if (const int ro = operation_read_only(h); ro != 0) return ro;
  // A start that fails returns at once; only a failure after it goes through the rollback.
  if (const int rc = operation_update_start(h); rc != 0) return rc;
  const int rc = DB_rasterband_def_update(h->db, &band);
  if (rc != 0) return write_failed(h, rc);
  return write_done(h);
}

int load_band_attach(server_handle* h, RASTERBAND band, int32_t raster_id) {
  // The band is a copy, so the caller's record keeps its old raster id.
  band.raster_id = raster_id;
  return load_band_alter(h, band);
}

int load_band_detach(server_handle* h, RASTERBAND band) {
  // Expects an attached band: raster id 7 is stored as -7, which takes the band out of raster 7
  // but still tells where it belonged.
  band.raster_id = -band.raster_id;
  return load_band_alter(h, band);
}

int32_t raster_load_default_max_level(int32_t width, int32_t height) {
  int32_t levels = 0;
  raster_default_max_level(width, height, &levels);
  return levels;
}

int raster_load_pyramid_build(db_stream* stream, const std::vector<RASTERBAND>& bands,
                              const RASTERATTR& description, unsigned char* work, int32_t work_size) {
  // No bands means nothing to build and counts as success; the builder is not called.
  if (bands.empty()) return 0;
  return raster_pyramid_build(stream, bands.data(), static_cast<int32_t>(bands.size()), &description, work,
                              work_size);
}
