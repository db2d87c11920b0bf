// Rasters written with a row: a raster column's value is a RASTERATTR (the
// raster's description) bound as the column's input buffer, in import mode
// with a tile callback. When the row goes out (VK_stream_execute of an
// insert or update stream, one row per request), the library sends the
// description, learns the raster's bands, then calls the callback for the
// next row of tiles until it gives 0 tiles, sending the tiles in buffers of
// the stream's raster buffer size. VK_stream_last_inserted_raster_id then
// gives the raster's id.
//
// A tile names its band by its number within the raster (1 to the band
// count), as the library maps it to the band the server made. A callback
// result other than 0 stops the raster: the server ends the row with that
// code and stores nothing of it. The callback runs inside the row's request:
// a call it makes on the stream's connection (or on any of its streams) is
// refused with -111 and sends nothing.
//
// Import settings are kept by the library per RASTERATTR address until
// VK_rasterattr_clear_import (call it before the record goes away).
//
// Not carried: colour maps with the description (word E must be 0) and
// rasters in buffered writes; both are refused with -88 before anything is
// sent.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/stream.h"
#include "protocol/raster_records.h"  // RASTILE, VKS_initialize_rasterattr, VKS_rasterattr_ok

// Fills *tiles and *count with the next row of tiles (owned by the caller,
// kept valid until the next call); 0 tiles ends the raster. 0 or a negative
// status.
using VK_RASTER_TILE_CALLBACK = int (*)(void* handle, RASTILE** tiles, int32_t* count);

// Mode 1: the raster's tiles come from the tile callback; 0 leaves import
// mode. 0; -65; -66 for another mode.
int VKS_rasterattr_set_import_mode(RASTERATTR* attribute, int32_t mode);
// The callback and the handle it is called with. 0; -65 for a null record
// or callback.
int VK_rasterattr_set_callback(RASTERATTR* attribute, VK_RASTER_TILE_CALLBACK callback, void* handle);
// Forgets the record's import settings.
void VK_rasterattr_clear_import(const RASTERATTR* attribute);

// The id of the raster the stream's last executed row stored: 0; -65; -66
// when no raster was written by the stream yet.
int VK_stream_last_inserted_raster_id(VK_STREAM* stream, int32_t* raster_id);
