// Raster tile buffers.
#include "protocol/raster_buffer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pixel_codec_internal.h"
#include "svrsys/buffer.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

namespace {

using vak::raster::kTileHeader;

// Precedes each tile in the block. `length` counts the stored bytes that follow, which after
// encoding can differ from the tile's raw length.
struct TileHeader {
  int32_t length, band_id, band_types, pixel_count, row, column, level;
};

// Copied with memcpy because a header starts wherever the previous tile ended, which need not be
// aligned for an int32_t. The fields keep the host's byte order in the block.
void put_header(unsigned char* p, const TileHeader& h) {
  const int32_t v[7] = {h.length, h.band_id, h.band_types, h.pixel_count, h.row, h.column, h.level};
  std::memcpy(p, v, sizeof v);
}

TileHeader get_header(const unsigned char* p) {
  int32_t v[7];
  std::memcpy(v, p, sizeof v);
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

// The block is allocated on first use and then kept, also across RB_reset, so refilling a buffer
// costs no new allocation.
int ensure_block(RASTER_BUFFER& rb) {
  if (rb.block != nullptr) return 0;
  rb.block = static_cast<unsigned char*>(VKS_buffer_alloc(static_cast<size_t>(rb.block_size)));
  return rb.block == nullptr ? vak::VK_NO_MEMORY : 0;
}

int ensure_scratch(RASTER_BUFFER& rb) {
  if (rb.scratch != nullptr) return 0;
  // The size is stored in the record, not just passed on, because RB_free needs it to give the
  // memory back.
  if (rb.scratch_size <= 0) rb.scratch_size = rb.block_size;
  rb.scratch = static_cast<unsigned char*>(VKS_buffer_alloc(static_cast<size_t>(rb.scratch_size)));
  return rb.scratch == nullptr ? vak::VK_NO_MEMORY : 0;
}

bool valid_compression(int32_t c) {
  return c == vak::pixel::kCompressNone || c == vak::pixel::kCompressLz77 || c == vak::pixel::kCompressJpeg;
}

// Raw size of a tile by its header: pixel bytes and mask bytes; -1 when the
// pixel count cannot describe a tile.
int64_t pixel_bytes(int32_t pixel_count, int32_t depth) {
  if (pixel_count < 0 || depth <= 0) return -1;
  // Pixel bits rounded up to bytes, without the mask, which RB_get_tile adds separately. 10 pixels
  // of 1 bit take 2 bytes. The 64-bit product cannot overflow for any int32 count and depth.
  return (static_cast<int64_t>(pixel_count) * depth + 7) / 8;
}

}  // namespace

// Just the zeroed record is allocated here. The block, the scratch block and the codec states
// follow when a tile first needs them.
int RB_init(RASTER_BUFFER** buffer, int32_t block_size) {
  if (buffer == nullptr) return vak::VK_INVALID_POINTER;
  *buffer = nullptr;
  if (block_size <= 0) return vak::VK_INVALID_PARAM_VALUE;
  auto* rb = static_cast<RASTER_BUFFER*>(std::calloc(1, sizeof(RASTER_BUFFER)));
  if (rb == nullptr) return vak::VK_NO_MEMORY;
  rb->block_size = block_size;
  *buffer = rb;
  return 0;
}

// Both blocks are returned with the sizes they were allocated with, so those fields must not
// change while the blocks exist. The caller's pointer is cleared, which makes a second call do
// nothing.
void RB_free(RASTER_BUFFER** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  RASTER_BUFFER* rb = *buffer;
  if (rb->block != nullptr && rb->block_size > 0)
    VKS_buffer_free(rb->block, static_cast<size_t>(rb->block_size));
  if (rb->scratch != nullptr && rb->scratch_size > 0)
    VKS_buffer_free(rb->scratch, static_cast<size_t>(rb->scratch_size));
  if (rb->codec.inflate) VKS_inflate_end(rb->codec.inflate);
  if (rb->codec.deflate) VKS_deflate_end(rb->codec.deflate);
  if (rb->codec.jpeg_compress) VKS_jpeg_end(rb->codec.jpeg_compress);
  if (rb->codec.jpeg_decompress) VKS_jpeg_end(rb->codec.jpeg_decompress);
  std::free(rb);
  *buffer = nullptr;
}

// Forgets the tiles and status but keeps the blocks and codec states for the next round.
void RB_reset(RASTER_BUFFER* rb) {
  if (rb == nullptr) return;
  rb->error = 0;
  rb->last = 0;
  rb->tile_count = 0;
  rb->cursor = 0;
  rb->used = 0;
}

void RB_set_last(RASTER_BUFFER* rb) {
  if (rb != nullptr) rb->last = 1;
}
int32_t RB_is_last(const RASTER_BUFFER* rb) { return rb ? rb->last : 0; }
void RB_set_error(RASTER_BUFFER* rb, int32_t code) {
  if (rb != nullptr) rb->error = code;
}
int32_t RB_get_error(const RASTER_BUFFER* rb) { return rb ? rb->error : 0; }
int32_t RB_get_buffer_size(const RASTER_BUFFER* rb) { return rb ? rb->block_size : 0; }
// A missing buffer counts as empty.
int32_t RB_is_empty(const RASTER_BUFFER* rb) { return rb ? rb->tile_count == 0 : 1; }
int32_t RB_get_num_tiles(const RASTER_BUFFER* rb) { return rb ? rb->tile_count : 0; }

// Appends one tile at the cursor. The cursor and the count move at the very end, so after any
// error the buffer still holds exactly the tiles it had before. With `encode` 0 the data is copied
// as it stands.
int RB_put_tile(RASTER_BUFFER* rb, const RASTER_TILE* tile, int32_t jpeg_width, int32_t jpeg_height,
                int32_t jpeg_quality, int32_t encode) {
  using namespace vak::pixel;
  if (rb == nullptr || tile == nullptr) return vak::VK_INVALID_POINTER;
  if (tile->band_id <= 0) return vak::VK_INVALID_RASTERBAND_NUMBER;
  if (tile->length < 0) return vak::VK_INVALID_PARAM_VALUE;
  // A tile without data is accepted but not stored, so RB_get_num_tiles does not grow.
  if (tile->length == 0) return 0;
  if (tile->data == nullptr) return vak::VK_INVALID_POINTER;
  if (int rc = ensure_block(*rb); rc != 0) return rc;

  const int32_t c = compression_of(tile->band_types);
  const int32_t depth = depth_of(tile->band_types);
  // Checked for unencoded tiles as well, since the receiving side reads the compression from the
  // same band_types.
  if (!valid_compression(c)) {
    VKS_print_debug(stderr, "RB_put_tile: invalid compression type.\n");
    return vak::VK_INVALID_COMPRESSION_TYPE;
  }
  if (encode) {
    if (c == kCompressJpeg && depth != 8) {
      VKS_print_debug(stderr, "RB_put_tile: Invalid pixel depth (%d) for JPEG compression.\n", depth);
      return vak::VK_FAILURE;
    }
    // The deflate state is prepared for every encoded tile, not just for LZ77.
    if (int rc = ensure_deflate(rb->codec); rc != 0) return rc;
    if (c == kCompressJpeg) {
      if (int rc = ensure_jpeg_compress(rb->codec); rc != 0) return rc;
    }
    if (int rc = ensure_scratch(*rb); rc != 0) return rc;
  }

  const auto len = static_cast<size_t>(tile->length);
  // The LZ77 reserve covers deflate's growth of incompressible data.
  const size_t data_room =
      (encode && c == kCompressLz77) ? static_cast<size_t>(static_cast<double>(len) * 1.01 + 12.5) : len;
  // Cannot wrap, because the cursor moves just by what was found to fit in the block.
  const size_t room_left = static_cast<size_t>(rb->block_size) - rb->cursor;
  // For LZ77 a tile of 1000 bytes must find room for 1022 (1010 + 12.5, cut) plus the header, even
  // if it later shrinks. A full buffer is left unchanged, so the caller can send it, reset it and
  // put the same tile again.
  if (data_room + kTileHeader > room_left) return vak::VK_BUFFER_FULL;

  unsigned char* at = rb->block + rb->cursor;
  // For a tile that is not encoded this is final; otherwise encode_stored replaces it with the
  // size it produced.
  size_t stored = len;
  if (!encode) {
    std::memcpy(at + kTileHeader, tile->data, len);
  } else {
    // The tile is turned to stored order in the scratch block; the caller's
    // data stays as it is.
    if (len > static_cast<size_t>(rb->scratch_size)) return vak::VK_FAILURE;
    std::memcpy(rb->scratch, tile->data, len);
    size_t pixel_len = 0;
    // The length of the pixel part matters just for these tiles and stays 0 for the others. It is
    // checked against the data because pixel_count comes from the caller and could claim more than
    // is there.
    if (needs_byte_order(depth) || c == kCompressJpeg) {
      const int64_t pb = pixel_bytes(tile->pixel_count, depth);
      if (pb < 0 || static_cast<uint64_t>(pb) > len) {
        VKS_print_debug(stderr, "RB_put_tile: invalid pixel data length.\n");
        return vak::VK_FAILURE;
      }
      pixel_len = static_cast<size_t>(pb);
    }
    // LZ77 output may use all the room left. The other kinds are held to the raw length, the
    // amount the room check above was made for. The subtraction cannot wrap, as that check already
    // covered the header.
    const size_t out_cap = c == kCompressLz77 ? room_left - kTileHeader : len;
    const int rc = encode_stored(rb->codec, rb->scratch, len, pixel_len, tile->band_types, jpeg_quality,
                                 jpeg_width, jpeg_height, at + kTileHeader, out_cap, &stored, "RB_put_tile");
    // Bytes already written past the cursor do no harm: the cursor has not moved, so the next tile
    // overwrites them.
    if (rc != 0) return rc == vak::VK_NO_MEMORY ? rc : vak::VK_FAILURE;
  }
  // Written after the data because the stored length is known just now.
  put_header(at, {static_cast<int32_t>(stored), tile->band_id, tile->band_types, tile->pixel_count, tile->row,
                  tile->column, tile->level});
  // While filling, the cursor is the write position and `used` equals it; after receiving, it is
  // the read position. The two uses do not mix, so a received buffer needs RB_reset before tiles
  // are put into it.
  rb->cursor += kTileHeader + stored;
  rb->used = rb->cursor;
  ++rb->tile_count;
  return 0;
}

// Takes the next tile off a received buffer. On entry tile->length is the room in tile->data, on
// return the bytes delivered or, when the room is too small, the bytes needed.
int RB_get_tile(RASTER_BUFFER* rb, RASTER_TILE* tile, int32_t decode) {
  using namespace vak::pixel;
  if (rb == nullptr || tile == nullptr || tile->data == nullptr) return vak::VK_INVALID_POINTER;
  // The room is saved first because the same field is cleared next; errors that do not ask for
  // more room therefore leave a length of 0.
  const int32_t room = tile->length < 0 ? 0 : tile->length;
  tile->length = 0;
  if (rb->tile_count <= 0 || rb->block == nullptr || rb->used - rb->cursor < kTileHeader)
    return vak::VK_BUFFER_DRAINED;
  const unsigned char* at = rb->block + rb->cursor;
  const TileHeader h = get_header(at);
  // The header has been subtracted safely, as the test above made sure that at least that many
  // bytes remain.
  if (h.length < 0 || static_cast<size_t>(h.length) > rb->used - rb->cursor - kTileHeader)
    return vak::VK_BUFFER_DRAINED;  // cannot happen for a block that passed the checks
  const size_t stored = static_cast<size_t>(h.length);
  const unsigned char* data = at + kTileHeader;

  // Filled in before the room is checked, so a caller told to bring a larger buffer already knows
  // which tile is waiting.
  tile->band_id = h.band_id;
  tile->band_types = h.band_types;
  tile->pixel_count = h.pixel_count;
  tile->row = h.row;
  tile->column = h.column;
  tile->level = h.level;

  // Steps to the next tile. Paths that return without calling this leave the tile in place for
  // another try.
  auto take_off = [&] {
    rb->cursor += kTileHeader + stored;
    --rb->tile_count;
  };

  if (!decode) {
    // The tile stays at the cursor, and the caller can repeat the call with at least tile->length
    // bytes.
    if (stored > static_cast<size_t>(room)) {
      tile->length = h.length;
      return vak::VK_INVALID_PARAM_VALUE;
    }
    std::memcpy(tile->data, data, stored);
    tile->length = h.length;
    take_off();
    return 0;
  }

  const int32_t c = compression_of(h.band_types);
  if (!valid_compression(c)) {
    VKS_print_debug(stderr, "RB_get_tile: invalid compression type.\n");
    take_off();  // it will not decode on a second try either
    return vak::VK_INVALID_COMPRESSION_TYPE;
  }
  const int32_t depth = depth_of(h.band_types);
  const int64_t pb = pixel_bytes(h.pixel_count, depth);
  // Upper bound of the decoded size: the pixel bytes plus a mask of one bit per pixel. 100 pixels
  // of 8 bits give 100 + 13 = 113 bytes.
  const int64_t raw_max = pb < 0 ? -1 : pb + (static_cast<int64_t>(h.pixel_count) + 7) / 8;
  // The size is reported through an int32 length, so a larger one cannot be expressed. Such a tile
  // is dropped, as a larger buffer would not help.
  if (raw_max < 0 || raw_max > INT32_MAX) {
    VKS_print_debug(stderr, "RB_get_tile: invalid pixel count %d.\n", h.pixel_count);
    take_off();
    return vak::VK_FAILURE;
  }
  // Compared with the upper bound, so the caller may be asked for mask room that the tile turns
  // out not to use.
  if (raw_max > room) {
    tile->length = static_cast<int32_t>(raw_max);
    return vak::VK_INVALID_PARAM_VALUE;
  }
  // A failure to set up the codecs or the scratch block says nothing about the tile, which
  // therefore stays in place.
  if (int rc = ensure_inflate(rb->codec); rc != 0) return rc;
  if (int rc = ensure_scratch(*rb); rc != 0) return rc;
  if (c == kCompressJpeg) {
    if (int rc = ensure_jpeg_decompress(rb->codec); rc != 0) return rc;
  }
  // Pixels of a stored tile without compression: the pixel part is the whole
  // tile up to the mask; for LZ77 and JPEG it is the header's pixel bytes.
  size_t out_len = 0;
  const int rc = decode_stored(rb->codec, data, stored, static_cast<size_t>(pb), h.band_types, tile->data,
                               static_cast<size_t>(raw_max), rb->scratch,
                               static_cast<size_t>(rb->scratch_size), &out_len);
  // Done before the result is looked at, so a damaged tile is passed over and a reading loop does
  // not meet it again.
  take_off();
  if (rc != 0) {
    VKS_print_debug(stderr, "RB_get_tile: tile (%d, %d) does not decode: %d\n", h.row, h.column, rc);
    return rc == vak::VK_NO_MEMORY ? rc : vak::VK_FAILURE;
  }
  tile->length = static_cast<int32_t>(out_len);
  return 0;
}

// Sends error, last flag and tile count, then for each tile its seven header fields and its stored
// bytes. RB_receive_buffer reads exactly this order.
int RB_send_buffer(RASTER_BUFFER* rb, CHANL_IO* ch) {
  if (rb == nullptr || ch == nullptr) return vak::VK_NET_FAILURE;
  if (CH_write_long(ch, rb->error) != 0 || CH_write_long(ch, rb->last) != 0 ||
      CH_write_long(ch, rb->tile_count) != 0)
    return vak::VK_NET_FAILURE;
  // Starts at the front of the block, not at the cursor, which stands behind the last tile in a
  // buffer that has just been filled.
  size_t pos = 0;
  for (int32_t i = 0; i < rb->tile_count; ++i) {
    if (rb->block == nullptr || rb->used - pos < kTileHeader) return vak::VK_NET_FAILURE;
    const TileHeader h = get_header(rb->block + pos);
    // The header goes out field by field through CH_write_long, so the block's in-memory layout is
    // not what defines the wire format.
    const int32_t v[7] = {h.length, h.band_id, h.band_types, h.pixel_count, h.row, h.column, h.level};
    for (int32_t x : v)
      if (CH_write_long(ch, x) != 0) return vak::VK_NET_FAILURE;
    pos += kTileHeader;
    const auto n = static_cast<size_t>(h.length);
    // The length is checked against the filled part before it is used, so nothing beyond `used` is
    // sent.
    if (h.length < 0 || n > rb->used - pos) return vak::VK_NET_FAILURE;
    if (n > 0 && CH_write_block(ch, rb->block + pos, n) != 0) return vak::VK_NET_FAILURE;
    pos += n;
  }
  return CH_flush(ch) == 0 ? 0 : vak::VK_NET_FAILURE;
}

int RB_receive_buffer(RASTER_BUFFER* rb, CHANL_IO* ch) {
  if (rb == nullptr || ch == nullptr) return vak::VK_NET_FAILURE;
  // A memory failure here returns before anything is read from the channel.
  if (int rc = ensure_block(*rb); rc != 0) return rc;
  RB_reset(rb);
  // Held in locals until every tile has arrived, so a failed receive leaves an empty buffer and
  // not a count of tiles that are partly there.
  int32_t error = 0, last = 0, count = 0;
  if (CH_read_long(ch, &error) != 0 || CH_read_long(ch, &last) != 0 || CH_read_long(ch, &count) != 0)
    return vak::VK_NET_FAILURE;
  // A buffer that cannot be what the peer says it is: the rest of it stays
  // unread, so the channel has lost its place.
  auto refuse = [&](const char* what) {
    VKS_print_debug(stderr, "RB_receive_buffer: %s\n", what);
    ch->broken = 1;
    RB_reset(rb);
    return vak::VK_NET_FAILURE;
  };
  const auto block_size = static_cast<size_t>(rb->block_size);
  // Each tile needs at least a header, so more tiles than headers fitting in the block are
  // impossible. This turns down an absurd count before the loop starts.
  if (count < 0 || static_cast<size_t>(count) > block_size / kTileHeader)
    return refuse("tile count out of range");
  size_t pos = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v[7];
    for (int32_t& x : v)
      if (CH_read_long(ch, &x) != 0) {
        // The read itself failed, so unlike in `refuse` the channel is not marked here.
        RB_reset(rb);
        return vak::VK_NET_FAILURE;
      }
    // The order of the tests matters: room for the header comes first, because otherwise the last
    // subtraction would wrap to a huge value and let any length through.
    if (block_size - pos < kTileHeader || v[0] < 0 ||
        static_cast<size_t>(v[0]) > block_size - pos - kTileHeader)
      return refuse("tile larger than the block");
    // Rebuilds the layout that RB_put_tile produces, so RB_get_tile handles received tiles with
    // the same header code.
    put_header(rb->block + pos, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    pos += kTileHeader;
    const auto n = static_cast<size_t>(v[0]);
    if (n > 0 && CH_read_block(ch, rb->block + pos, n) != 0) {
      RB_reset(rb);
      return vak::VK_NET_FAILURE;
    }
    pos += n;
  }
  rb->error = error;
  rb->last = last;
  rb->tile_count = count;
  rb->used = pos;
  // Reading starts at the first tile, with `used` marking the end of the last one.
  rb->cursor = 0;
  return 0;
}
