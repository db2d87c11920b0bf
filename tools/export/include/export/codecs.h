// Element codecs and record decoders of the export-file body.
//
// Element codecs (VKXVOL_*) are XDR filters on one element each, in the
// stream's direction: they decode when the volume stream reads and encode
// when it writes (the fixture writer). They answer 1 on success and 0 at the
// first field that fails, unless said otherwise. The forms that depend on
// the file's version (shape annotation, row id types) take the version from
// the stream's header.
//
// Every "long" is an XDR int32; a short travels as a 4-byte int. A decoded
// text must fit its field with its terminator, and every length read is
// checked before anything is stored; counted bytes (blobs, compressed
// shapes) are taken in pieces, so memory grows only with bytes really read.
//
// Record decoders (VKX_xdr_*) work on the export-file handle and return 0 or
// a status; all give -1 when the handle's stream does not decode.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "export/vakxfile.h"
#include "export/volume.h"
#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"

// --- element codecs ------------------------------------------------------------
int VKXVOL_long(VKXVOL* v, int32_t* value);
int VKXVOL_date(VKXVOL* v, VK_DATE* date);
int VKXVOL_envelope(VKXVOL* v, VK_ENVELOPE* envelope);
int VKXVOL_layer_old(VKXVOL* v, LAYER* layer);
int VKXVOL_layer(VKXVOL* v, LAYER* layer);
int VKXVOL_coordref_old(VKXVOL* v, FgCoordRef* cr);
int VKXVOL_coordref(VKXVOL* v, FgCoordRef* cr);
// The column list: 0; -1 (a field failed); -156 (more than 4096 columns, or
// a STRING column of negative size); -999. Decoding replaces *defs (empty for
// a count of 0 or less).
int VKXVOL_column_defs(VKXVOL* v, int16_t* count, std::vector<COLUMN_DEF>* defs);
// The shape element: 0; -1; -13.
int VKXVOL_shape(VKXVOL* v, COMPRESSED_FEATURE* f);
int VKXVOL_rastercolumn(VKXVOL* v, RASTERCOLUMN* rc);
int VKXVOL_rasterband(VKXVOL* v, RASTERBAND* band);
// The tile element into tile->data of `capacity` bytes. 0 with tile->length
// above the capacity when the tile does not fit (nothing stored).
int VKXVOL_tile(VKXVOL* v, RASTILE* tile, int64_t capacity);

// 1 when the row id type travels with each column definition: version code
// 813 or more, or 812 with header byte 11 set.
int VKX_header_has_rowid_type(const VKX_HEADER* header);
// 1 when a compressed buffer's flag word (the varLONG at byte 5) says that
// the feature carries annotation.
int VKX_compressed_has_anno(const unsigned char* buffer, int32_t length);

// --- record decoders -------------------------------------------------------------
int VKX_xdr_is_decode(const vakxfile* h);
// One section tag: 0; -1; -156 for a tag sharing no bit with 0x13317.
int VKX_xdr_tag(vakxfile* h, int32_t* tag);
// 0; -1; -66 (a version without this form).
int VKX_xdr_layer(vakxfile* h, LAYER* layer);
// Creates *cr when null: 0; -1; -66; -141.
int VKX_xdr_coordref(vakxfile* h, FgCoordRef** cr);
int VKX_xdr_columns(vakxfile* h, int16_t* count, std::vector<COLUMN_DEF>* defs);
// One record into the handle's indicators and value buffers: 0; -4 (the end
// of the data); -1; -13; -156; raster statuses.
int VKX_xdr_record(vakxfile* h);
int VKX_xdr_rastercolumn(vakxfile* h, RASTERCOLUMN** rc);
int VKX_xdr_raster(vakxfile* h, RASTERATTR* attr);
int VKX_xdr_tile_buffer(vakxfile* h, RASTERATTR* attr, int32_t tiles_per_row, int32_t tile_rows);
int VKX_xdr_next_tiles(vakxfile* h, RASTILE** tiles, int32_t* count);
// The loader's tile callback (VK_RASTER_TILE_CALLBACK) over a handle.
int VKX_raster_tile_callback(void* h, RASTILE** tiles, int32_t* count);
// The stored size of one tile of the raster: ceil(w*h*d/8) + ceil(w*h/8);
// -1 when the sizes are negative or the tile would exceed 256 MiB.
int64_t VKX_tile_size(const RASTERATTR* attr);
