// The raster and band operations the raster load and the tile query need:
// the raster column read by id, rasters and bands created with ids from the
// shared segment, bands attached, detached, altered and listed. Each write
// commits unless a user transaction is open; a failure copies the database
// record into the connection's error record.
//
// The catalogue's own worker operations for the raster commands are built
// beside these; the load calls these few until both are unified.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"

struct server_handle;
struct db_stream;

// A raster column record with a coordinate reference buffer of its own.
struct load_rastercolumn {
  load_rastercolumn();
  ~load_rastercolumn();
  load_rastercolumn(const load_rastercolumn&) = delete;
  load_rastercolumn& operator=(const load_rastercolumn&) = delete;
  RASTERCOLUMN record{};
  FgCoordRef* coordref = nullptr;  // freed here; record.coordref is null when none is stored
};

// 0; -226; -25; -51 (the record in the connection's error record).
int load_rastercolumn_read(server_handle* handle, db_stream* stream, int32_t id, load_rastercolumn* out);
// The raster's bands (raster id 0: the column's) in band id order.
int load_band_list(server_handle* handle, int32_t rastercolumn_id, int32_t raster_id,
                   std::vector<RASTERBAND>* out);
// The band row rewritten as given.
int load_band_alter(server_handle* handle, const RASTERBAND& band);
// The band attached to the raster (raster id), or detached (its negative).
int load_band_attach(server_handle* handle, RASTERBAND band, int32_t raster_id);
int load_band_detach(server_handle* handle, RASTERBAND band);

// The pyramid of the bands over the load's description (the pyramid
// builder's). work holds work_size bytes.
int raster_load_pyramid_build(db_stream* stream, const std::vector<RASTERBAND>& bands,
                              const RASTERATTR& description, unsigned char* work, int32_t work_size);
// The default number of pyramid levels of a width x height band.
int32_t raster_load_default_max_level(int32_t width, int32_t height);
