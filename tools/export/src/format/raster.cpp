// Raster values of a record: the raster element with its bands, and its
// tiles, read at once for statistics or left in the stream and handed to
// the loader one row of tiles at a time.
#include <cstring>
#include <vector>

#include "export/codecs.h"
#include "format/xdr_items.h"
#include "svrsys/buffer.h"
#include "svrsys/status.h"

namespace xf = vak::xfile;
namespace it = vak::xfile::items;

namespace {

// The largest block of one row of deferred tiles.
constexpr int64_t kMaxTileBlock = 1LL << 30;

// Reads one tile into tile->data of `capacity` bytes: 0, -1, or -156 for a
// tile longer than its buffer.
int read_tile(vakxfile* h, RASTILE* tile, int64_t capacity) {
  if (VKXVOL_tile(h->volume, tile, capacity)) return 0;
  // The length is judged only after a failed read, to tell a damaged size from a stream that
  // stopped.
  if (tile->length > capacity || tile->length < 0) return vak::VK_INVALID_EXPORT_FILE;
  return vak::VK_FAILURE;
}

// An index outside the list gives 0 rather than an error, so a tile can still be handed out.
int32_t band_types_of(const vakxfile* h, int64_t band) {
  if (h->bands == nullptr || band < 0 || band >= h->band_capacity) return 0;
  return h->bands[band]->band_types;
}

}  // namespace

// Bytes of the largest tile: the pixels at pixel_type / 8 bits each, plus one bit per pixel, both
// rounded up to whole bytes. For 128 by 128 pixels of pixel type 64 that is 16384 + 2048 = 18432.
// The result is -1 for null, negative or too large input.
int64_t VKX_tile_size(const RASTERATTR* attr) {
  if (attr == nullptr) return -1;
  const int64_t w = attr->tile_width, ht = attr->tile_height, d = attr->pixel_type / 8;
  if (w < 0 || ht < 0 || d < 0) return -1;
  const int64_t pixels = w * ht;
  // Beyond this count the part with one bit per pixel would alone exceed the limit; stopping here
  // also keeps the next product small.
  if (pixels > xf::kMaxTileBytes * 8) return -1;
  const int64_t size = (pixels * d + 7) / 8 + (pixels + 7) / 8;
  return size > xf::kMaxTileBytes ? -1 : size;
}

// Reads the raster's head and bands, folds the bands into attr, then either reads each tile for
// the statistics or, with defer_tiles set, leaves the stream at the first tile for
// VKX_xdr_next_tiles.
int VKX_xdr_raster(vakxfile* h, RASTERATTR* attr) {
  if (!VKX_xdr_is_decode(h)) return vak::VK_FAILURE;
  if (attr == nullptr) return vak::VK_INVALID_POINTER;
  XDR* x = VKXVOL_xdr(h->volume);
  // VKX_rasterattr_from_bands writes the raster column's id through this pointer.
  attr->raster = &h->raster;
  int32_t tiles_per_row = 0, tile_rows = 0, further_1 = 0, further_2 = 0, band_count = 0;
  if (!it::i32(x, &attr->raster_id)) return vak::VK_FAILURE;
  h->raster.raster_id = attr->raster_id;
  if (!it::text(x, h->raster.description, sizeof h->raster.description, 64)) return vak::VK_FAILURE;
  if (!(it::i32(x, &tiles_per_row) && it::i32(x, &tile_rows) && it::i32(x, &further_1) &&
        it::i32(x, &further_2) && it::i32(x, &band_count)))
    return vak::VK_FAILURE;
  if (tiles_per_row < 0 || tile_rows < 0 || band_count < 0) return vak::VK_INVALID_EXPORT_FILE;
  // The bands are gathered as they arrive, so a count the stream does not
  // hold costs no more than the bands really read.
  std::vector<RASTERBAND> read;
  for (int32_t i = 0; i < band_count; ++i) {
    RASTERBAND band;
    VKX_initialize_rasbandinfo(&band);
    if (!VKXVOL_rasterband(h->volume, &band)) return vak::VK_FAILURE;
    read.push_back(band);
  }
  // The list only grows, so band_capacity can exceed the current band count.
  if (band_count > h->band_capacity) {
    VKX_rasterband_list_free(h->bands, h->band_capacity);
    // Cleared before the new allocation, so a failure leaves an empty list and not a freed one.
    h->bands = nullptr;
    h->band_capacity = 0;
    if (const int rc = VKX_rasterband_list_alloc(band_count, &h->bands); rc != 0) return rc;
    h->band_capacity = band_count;
  }
  // The handle's list is overwritten only after the last band has arrived.
  for (int32_t i = 0; i < band_count; ++i) *h->bands[i] = read[static_cast<size_t>(i)];
  attr->band_count = band_count;
  // The order counts: band_count must be set before the bands are folded, and the folding supplies
  // the ids, tile size and pixel type that the statistics and VKX_tile_size use.
  if (const int rc = VKX_rasterattr_from_bands(attr, h->bands, h->coordref); rc != 0) return rc;
  if (const int rc = VKX_raster_stats_init(&h->raster_stats, attr); rc != 0) return rc;

  if (h->defer_tiles) return VKX_xdr_tile_buffer(h, attr, tiles_per_row, tile_rows);

  const int64_t size = VKX_tile_size(attr);
  if (size < 0) return vak::VK_INVALID_EXPORT_FILE;
  // At least one byte is requested, so a null result means lack of memory; read_tile still gets
  // the true size as its limit.
  const size_t room = size > 0 ? static_cast<size_t>(size) : 1;
  auto* buffer = static_cast<unsigned char*>(VKS_buffer_alloc(room));
  if (buffer == nullptr) return vak::VK_OUT_OF_CLMEM;
  int rc = 0;
  // Tiles come band by band, row by row, column by column. VKX_xdr_next_tiles relies on the same
  // order.
  for (int32_t b = 0; b < band_count && rc == 0; ++b)
    for (int32_t r = 0; r < tile_rows && rc == 0; ++r)
      for (int32_t c = 0; c < tiles_per_row && rc == 0; ++c) {
        h->tile = RASTILE{};
        h->tile.data = buffer;
        rc = read_tile(h, &h->tile, size);
        if (rc == 0) rc = VKX_raster_stats_add_tile(&h->raster_stats, &h->tile);
      }
  if (rc == 0) rc = VKX_raster_stats_finish(&h->raster_stats);
  // Freed on success and failure alike; an earlier error takes precedence over the status of the
  // freeing.
  const int freed = VKS_buffer_free(buffer, room);
  // The handle's tile outlives the buffer and must not go on pointing at it.
  h->tile.data = nullptr;
  h->tile.length = 0;
  if (rc != 0) return rc;
  return freed;
}

// Prepares the reading of deferred tiles without reading one: a block for one row of tiles, a
// record for each with its place in the block, and the counters. With 4 tiles per row, 3 rows and
// 3 bands there are 12 tiles per band and 36 in total.
int VKX_xdr_tile_buffer(vakxfile* h, RASTERATTR* attr, int32_t tiles_per_row, int32_t tile_rows) {
  if (h == nullptr || attr == nullptr) return vak::VK_INVALID_POINTER;
  const int64_t size = VKX_tile_size(attr);
  if (size < 0 || tiles_per_row < 0 || tile_rows < 0 || size * tiles_per_row > kMaxTileBlock)
    return vak::VK_INVALID_EXPORT_FILE;
  if (h->tile_block != nullptr && h->tile_block_size > 0) {
    if (const int rc = VKS_buffer_free(h->tile_block, h->tile_block_size); rc != 0) return rc;
  }
  // Forgotten right after freeing, so that a failed allocation does not leave a stale pointer to
  // be freed next time.
  h->tile_block = nullptr;
  h->tile_block_size = 0;
  const auto block = static_cast<size_t>(size * tiles_per_row);
  const size_t room = block > 0 ? block : 1;
  h->tile_block = static_cast<unsigned char*>(VKS_buffer_alloc(room));
  if (h->tile_block == nullptr) return vak::VK_OUT_OF_CLMEM;
  h->tile_block_size = room;
  try {
    h->tile_records.assign(static_cast<size_t>(tiles_per_row), RASTILE{});
  } catch (...) {
    return vak::VK_OUT_OF_CLMEM;
  }
  for (int32_t i = 0; i < tiles_per_row; ++i)
    h->tile_records[static_cast<size_t>(i)].data = h->tile_block + i * size;
  h->tiles_per_row = tiles_per_row;
  h->tile_rows = tile_rows;
  h->tiles_per_band = int64_t{tiles_per_row} * tile_rows;
  h->next_tile = 0;
  h->total_tiles = h->tiles_per_band * attr->band_count;
  return 0;
}

// Reads the next row of tiles. A status of 0 with a count of 0 means that no tiles are left; after
// an error the outputs stay null and 0. The tiles handed out hold only until the next call, which
// clears and refills the same block.
int VKX_xdr_next_tiles(vakxfile* h, RASTILE** tiles, int32_t* count) {
  if (!VKX_xdr_is_decode(h)) return vak::VK_FAILURE;
  if (tiles == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *tiles = nullptr;
  *count = 0;
  if (h->total_tiles <= 0 || h->next_tile >= h->total_tiles || h->tiles_per_row <= 0) return 0;
  // Has to describe the raster that VKX_xdr_tile_buffer was called with, since the block was sized
  // by it.
  const RASTERATTR* attr = h->rasterattr;
  const int64_t size = VKX_tile_size(attr);
  if (size < 0) return vak::VK_INVALID_EXPORT_FILE;
  std::memset(h->tile_block, 0, h->tile_block_size);
  for (int32_t i = 0; i < h->tiles_per_row; ++i) {
    RASTILE& tile = h->tile_records[static_cast<size_t>(i)];
    const int64_t t = h->next_tile;
    // With 4 tiles per row and 12 per band, tile 17 lies in band index 1, handed out as number 2,
    // with remainder 5, hence row 1 and column 1.
    const int64_t band = t / h->tiles_per_band;
    const int64_t r = t % h->tiles_per_band;
    tile.data = h->tile_block + i * size;
    if (const int rc = read_tile(h, &tile, size); rc != 0) return rc;
    // Bands are numbered from 1 within their raster, as the client library
    // maps them.
    tile.band_number = static_cast<int32_t>(band + 1);
    tile.row = static_cast<int32_t>(r / h->tiles_per_row);
    tile.column = static_cast<int32_t>(r % h->tiles_per_row);
    tile.level = 0;
    tile.pixel_count = attr->tile_width * attr->tile_height;
    tile.band_types = band_types_of(h, band);
    // The statistics grow as the rows are handed out; the average is not computed here but by
    // VKX_raster_stats_finish.
    if (const int rc = VKX_raster_stats_add_tile(&h->raster_stats, &tile); rc != 0) return rc;
    // Counted only after the tile has been read and added, so next_tile is the number of tiles
    // completed.
    ++h->next_tile;
  }
  *tiles = h->tile_records.data();
  *count = h->tiles_per_row;
  return 0;
}

// Takes the handle as an untyped pointer to suit a callback; it must be a vakxfile.
int VKX_raster_tile_callback(void* handle, RASTILE** tiles, int32_t* count) {
  if (tiles == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *tiles = nullptr;
  *count = 0;
  return VKX_xdr_next_tiles(static_cast<vakxfile*>(handle), tiles, count);
}
