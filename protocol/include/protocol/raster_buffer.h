// Raster tile buffers: a block of tiles that crosses a channel as one unit.
//
// Each tile in the block: seven int32 in host order (length, band id, band
// types, pixel count, row, column, level), then `length` bytes of tile
// data; tiles follow each other without padding. On the wire
// (RB_send_buffer): error, last and tile count as channel longs, then per
// tile the seven numbers as longs and the data as one block, then a flush.
//
// The worker moves tiles in their stored form; a client may hand raw tiles
// to RB_put_tile and take raw tiles from RB_get_tile with the encode/decode
// flag, and the buffer converts them itself with its own codec objects.
//
// Invariants: 0 <= cursor <= used <= block_size; every tile between 0 and
// `used` lies wholly inside the block (RB_receive_buffer checks each one
// against the room left before storing it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/channel.h"
#include "protocol/pixel_compress.h"

struct RASTER_BUFFER {
  int32_t error;       // 0, or the code the sender stores for the receiver
  int32_t last;        // the stream's final buffer
  int32_t tile_count;  // tiles put, or tiles left to take
  int32_t block_size;
  unsigned char* block;  // made on first use with VKS_buffer_alloc
  size_t cursor;         // next byte to write or read
  size_t used;           // end of the tiles held
  CODEC codec;           // each object made on first use
  int32_t scratch_size;  // block_size unless set
  unsigned char* scratch;
};

struct RASTER_TILE {
  int32_t reserved;  // does not travel
  int32_t band_id;   // above 0
  int32_t band_types;
  int32_t row;
  int32_t column;
  int32_t level;
  unsigned char* data;
  int32_t length;       // bytes of data
  int32_t pixel_count;  // block width * block height
};

namespace vak::raster {
inline constexpr size_t kTileHeader = 28;
}  // namespace vak::raster

// A zero-filled buffer of that block size. -65; -66 for a size of 0 or less;
// -999.
int RB_init(RASTER_BUFFER** buffer, int32_t block_size);
// Frees the block, the scratch block and the codec objects, then the record,
// and clears the pointer. A missing buffer is ignored.
void RB_free(RASTER_BUFFER** buffer);
void RB_reset(RASTER_BUFFER* buffer);
void RB_set_last(RASTER_BUFFER* buffer);
int32_t RB_is_last(const RASTER_BUFFER* buffer);
void RB_set_error(RASTER_BUFFER* buffer, int32_t code);
int32_t RB_get_error(const RASTER_BUFFER* buffer);
int32_t RB_get_buffer_size(const RASTER_BUFFER* buffer);
int32_t RB_is_empty(const RASTER_BUFFER* buffer);
int32_t RB_get_num_tiles(const RASTER_BUFFER* buffer);

// Appends a tile (stored as it stands, or encoded to its stored form with
// the encode flag). 0; -3001 it does not fit (nothing added); -65; -66 a
// negative length; -246 band id 0 or less; -316 compression type not 0, 1,
// 2; -1 JPEG for a depth other than 8, or an encoding failure (nothing
// added); -999. A tile of length 0 is skipped with 0.
int RB_put_tile(RASTER_BUFFER* buffer, const RASTER_TILE* tile, int32_t jpeg_width, int32_t jpeg_height,
                int32_t jpeg_quality, int32_t encode);

// Takes the next tile into the record. On entry tile->length is the room of
// tile->data; the stored tile (or with the decode flag the raw tile:
// (pixel count * depth + 7) / 8 pixel bytes + (pixel count + 7) / 8 mask
// bytes) must fit it, else -66 with tile->length set to the room needed and
// the tile left in the buffer. 0; -3002 no tile left (length 0); -65; -316
// an unknown compression type with the decode flag, and -1 a tile that does
// not decode (both taken off, length 0); -999.
int RB_get_tile(RASTER_BUFFER* buffer, RASTER_TILE* tile, int32_t decode);

// 0, or -10 when the channel fails.
int RB_send_buffer(RASTER_BUFFER* buffer, CHANL_IO* channel);
// Reads a sent buffer into the block from its start. 0; -10 when the channel
// fails or the peer sends tiles that do not fit the block (the channel is
// then lost); -999.
int RB_receive_buffer(RASTER_BUFFER* buffer, CHANL_IO* channel);
