// Tile queries of a stream: a raster and a raster constraint (level, bands,
// window of tiles, order) set with StreamQueryRasterTile, the constraint
// replaced with StreamSetRasterConstraints, and the tiles sent in raster
// tile buffers of RASTERBUFSIZE bytes with StreamNextRasterBuffer.
//
// Invariants:
// - Tiles travel in their stored form; a tile that does not fit the buffer
//   stays pending and opens the next one, so no tile is lost or repeated.
// - The buffer after the last tile is marked last; a fetch failure travels
//   as the buffer's error, end of data only as the last flag.
// - Tile rows and columns in the constraint and in the tiles sent count
//   from 0 at the raster's first tile at every level.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "protocol/channel.h"

struct server_stream;

// Checks the constraint against the raster's bands (stream_raster_id) and
// prepares the tile query. The tile grid at the level and the raster's
// bands go to the outputs. 0; -65; -233 no band; -305 a band number names
// no band; -1 more bands named than the raster has; -296 bands of
// different grids requested together; -226 no raster column; a database
// code. The stream takes the constraint on success (and on failures after
// it was handed over: *taken is then set).
int query_raster_tile(server_stream* stream, RASCONSTRAINT* constraint, int32_t* tile_columns,
                      int32_t* tile_rows, std::vector<RASTERBAND>* bands, bool* taken);
// Hands the constraint to the database stream with tile offsets 0. 0.
int stream_raster_constraint_set(server_stream* stream, RASCONSTRAINT* constraint);
// Fills the stream's raster buffer with as many tiles as fit. 0; -4 at the
// end; a fetch code (also put into the buffer's error field).
int stream_raster_buffer_fill(CHANL_IO* channel, server_stream* stream);

// The streaming paths (README, "Failure and reply"): they write to the
// client's channel themselves while they work.
namespace vak::worker::streaming {

// Sends the loaded buffer (loading it first when it is empty) and loads the
// next one. 0, -4 after the last, or a fetch or channel code.
int stream_raster_buffer_send(CHANL_IO* channel, server_stream* stream);

}  // namespace vak::worker::streaming
