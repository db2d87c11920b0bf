// The raster load of inserted and updated rows.
#include "vakworker/raster_load.h"
#include "vakworker/rasters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "dbcatalog/raster_aux.h"
#include "dbcatalog/raster_bands.h"
#include "dbcatalog/raster_rows.h"
#include "dbcore/connection.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/tiles.h"
#include "protocol/channel_records.h"
#include "protocol/pixel_compress.h"
#include "protocol/raster_bitmap.h"
#include "protocol/raster_buffer.h"
#include "rasters/raster_load_services.h"
#include "svrsys/buffer.h"
#include "svrsys/debug.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/edits.h"
#include "vakworker/operation.h"
#include "vakworker/server_handle.h"

namespace {

// A pixel mask's bit i (the most significant bit first); the load and the
// tile merge share them.
bool mask_bit(const unsigned char* mask, int32_t i) { return (mask[i / 8] & (0x80 >> (i % 8))) != 0; }
// Can only set a bit. For i = 10 the byte is 1 and the mask 0x80 >> 2, that is 0x20.
void mask_set(unsigned char* mask, int32_t i) { mask[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8)); }

}  // namespace

namespace vak::worker::streaming {

namespace {

// The largest colour map a description may announce, and the most bands.
constexpr int32_t kMaxColorMap = 16 << 20;
constexpr int32_t kMaxBands = 65535;
constexpr int32_t kMaxTileSide = 65535;
// band_flags puts the level count into bits 16-31; 31 << 16 stays clear of the sign bit.
constexpr int32_t kMaxLevel = 31;

// The description's words that ask for a mosaic, a pyramid rebuild or a colour map.
int32_t mosaic_of(const RASTERATTR& a) { return a.mosaic; }
int32_t pyramid_only_of(const RASTERATTR& a) { return a.pyramid_rebuild; }
int32_t colormap_size_of(const RASTERATTR& a) { return a.colormap_size; }

// The accepted pixel types. description_check divides the type by 8 to get the bits per pixel, so
// 8 gives 1, 65 gives 8 and 514 gives 64. A number outside the list is refused even where the
// division would give a usable depth.
bool pixel_type_known(int32_t t) {
  switch (t) {
    case 8:
    case 32:
    case 64:
    case 65:
    case 128:
    case 129:
    case 256:
    case 257:
    case 258:
    case 512:
    case 514:
      return true;
    default:
      return false;
  }
}

// Bytes of a decoded tile: p pixel bytes, m mask bytes; false when the tile
// cannot be held by an int32 buffer with its slack.
struct TileSizes {
  int32_t p = 0;
  int32_t m = 0;
  int32_t buffer = 0;  // (p + m) x 1.01 + 12.5, + 20: the room of one tile and its length
};

// Works out the buffer sizes for one tile and writes *out only on success. For 256 x 256 pixels of
// 8 bits, p is 65536, m is 8192 and the buffer is 73728 x 1.01 + 12.5, cut to 74477, plus 20, so
// 74497.
bool tile_sizes(int32_t tile_width, int32_t tile_height, int32_t bits, TileSizes* out) {
  if (tile_width < 1 || tile_height < 1 || tile_width > kMaxTileSide || tile_height > kMaxTileSide ||
      bits < 1)
    return false;
  // Counted in 64 bits because 65535 x 65535 is already more than an int32 can hold.
  const int64_t n = static_cast<int64_t>(tile_width) * tile_height;
  const int64_t p = (n * bits + 7) / 8;
  const int64_t m = (n + 7) / 8;
  const auto buffer = static_cast<int64_t>(static_cast<double>(p + m) * 1.01 + 12.5) + 20;
  if (buffer > std::numeric_limits<int32_t>::max() / 2) return false;
  out->p = static_cast<int32_t>(p);
  out->m = static_cast<int32_t>(m);
  out->buffer = static_cast<int32_t>(buffer);
  return true;
}

// Cell sizes of a raster of width x height pixels over the extent; a side
// of one pixel takes the other side's size. False when there is none.
bool cell_sizes(int32_t width, int32_t height, const VK_ENVELOPE& e, double* cx, double* cy) {
  // The extent runs from the centre of the first pixel to the centre of the last, hence the
  // division by width - 1: 101 pixels over 0 to 100 give a cell of 1.
  double x = width > 1 ? (e.maxx - e.minx) / (width - 1) : 0.0;
  double y = height > 1 ? (e.maxy - e.miny) / (height - 1) : 0.0;
  // Written as a negated comparison so that NaN is caught along with zero. When both sides come
  // out as zero, each borrows zero from the other and the result is false.
  if (!(x > 0.0)) x = y;
  if (!(y > 0.0)) y = x;
  *cx = x;
  *cy = y;
  return x > 0.0 && y > 0.0 && std::isfinite(x) && std::isfinite(y);
}

// Rounds towards minus infinity where C++ division rounds towards zero. A mosaic can reach left of
// or above the grid's origin, and pixel -1 with tiles of 256 must fall in tile -1, not in tile 0.
// b must be positive.
int32_t floor_div(int64_t a, int32_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int32_t>(q);
}

// The tile holding a map position in a band's grid.
void tile_index(const RASTERBAND& b, double cx, double cy, double x, double y, int32_t* column,
                int32_t* row) {
  // Rounding to the nearest pixel absorbs small errors in the coordinates. Rows grow downwards
  // while y grows upwards, so the y difference is reversed: with origin (0, 100), cells of 1 and
  // tiles of 10, the position (25, 88) is pixel (25, 12) and tile column 2, row 1.
  const auto px = static_cast<int64_t>(std::llround((x - b.block_origin_x) / cx));
  const auto py = static_cast<int64_t>(std::llround((b.block_origin_y - y) / cy));
  *column = floor_div(px, b.block_width);
  *row = floor_div(py, b.block_height);
}

// The upper left corner of the extent gives the first tile and the lower right corner the last.
// Both ends belong to the window, so its width is last - first + 1.
void window_of(const RASTERBAND& b, double cx, double cy, const VK_ENVELOPE& e, VK_TILE_WINDOW* w) {
  tile_index(b, cx, cy, e.minx, e.maxy, &w->first_column, &w->first_row);
  tile_index(b, cx, cy, e.maxx, e.miny, &w->last_column, &w->last_row);
}

// The level-0 tile window a band covers now.
VK_TILE_WINDOW band_window(const RASTERBAND& b) {
  int32_t px = 0, py = 0, column = 0, row = 0, columns = 0, rows = 0;
  db_rasterband_tile_offsets(&b, &px, &py, &column, &row);
  db_rasterband_level_grid(&b, 0, &columns, &rows);
  return VK_TILE_WINDOW{column, row, column + columns - 1, row + rows - 1};
}

// A null bitmap or a place outside it reads as not set, which lets tile_mosaic ask about tiles
// beyond the old window without checking first.
bool bit_test(const RASTER_BITMAP* b, int32_t column, int32_t row) {
  if (b == nullptr || column < 0 || row < 0 || column >= b->width || row >= b->height) return false;
  // Rows follow each other without padding. With a width of 10, column 3 of row 2 is bit 23, which
  // is byte 2 under the mask 0x01.
  const int64_t i = static_cast<int64_t>(row) * b->width + column;
  return (b->bits[i / 8] & (0x80 >> (i % 8))) != 0;
}

void bit_set(RASTER_BITMAP* b, int32_t column, int32_t row, bool value) {
  if (b == nullptr || column < 0 || row < 0 || column >= b->width || row >= b->height) return;
  const int64_t i = static_cast<int64_t>(row) * b->width + column;
  const auto bit = static_cast<unsigned char>(0x80 >> (i % 8));
  if (value)
    b->bits[i / 8] |= bit;
  else
    b->bits[i / 8] &= static_cast<unsigned char>(~bit);
}

// Goes bit by bit because the last byte may have bits beyond width x height, and a comparison of
// whole bytes would depend on them.
bool bitmap_full(const RASTER_BITMAP* b) {
  for (int32_t r = 0; r < b->height; ++r)
    for (int32_t c = 0; c < b->width; ++c)
      if (!bit_test(b, c, r)) return false;
  return true;
}

struct BitmapFree {
  void operator()(RASTER_BITMAP* b) const { VKS_raster_bitmap_free(b); }
};
using Bitmap = std::unique_ptr<RASTER_BITMAP, BitmapFree>;

// A copy of the bitmap (freed with VKS_raster_bitmap_free).
int bitmap_copy(const RASTER_BITMAP* from, RASTER_BITMAP** to) {
  // The copy belongs to the caller and shares nothing with the source, so the load can clear bits
  // in one while the other stays as it was read.
  if (VKS_raster_bitmap_create(from->width, from->height, to) != 0) return vak::VK_INVALID_RASTER_BITMAP;
  std::memcpy((*to)->bits, from->bits, static_cast<size_t>(from->byte_count));
  return 0;
}

// A buffer from the page allocator, freed with its size.
class Pages {
 public:
  Pages() = default;
  // A failed allocation is not reported here; users test the object itself before they call get().
  explicit Pages(int32_t size)
      : data_(static_cast<unsigned char*>(VKS_buffer_alloc(static_cast<size_t>(size)))), size_(size) {}
  ~Pages() { release(); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  // Frees the buffer held so far and takes over the other one with its size. The source is set to
  // null so that its destructor does not free the same memory again.
  Pages& operator=(Pages&& other) noexcept {
    release();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    return *this;
  }
  unsigned char* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void release() {
    // The allocator wants the size back with the pointer, which is why size_ travels with data_.
    if (data_ != nullptr) VKS_buffer_free(data_, static_cast<size_t>(size_));
    data_ = nullptr;
  }
  unsigned char* data_ = nullptr;
  int32_t size_ = 0;
};

struct CodecEnd {
  void operator()(CODEC* c) const {
    if (c != nullptr) VKS_codec_end(c);
  }
};

// Everything one load holds; freed in every case.
struct Load {
  CHANL_IO* ch = nullptr;
  server_stream* s = nullptr;
  server_handle* h = nullptr;
  // What was changed so far, for raster_load_undo and raster_load_finish. It belongs to the caller
  // and outlives this object.
  raster_load_outputs* out = nullptr;
  const char* row_column = nullptr;  // update: the row's id column, or null
  int32_t row_id = 0;
  RASTERATTR d{};
  int32_t rastercolumn_id = 0;
  // The colour map as it came over the channel, including the four leading bytes that repeat its
  // size.
  std::vector<unsigned char> colormap;
  load_rastercolumn column;
  std::vector<RASTERBAND> bands;  // the raster's bands after step 8
  Bitmap old_mask;                // mosaic: the mask over the old window
  // The tiles the stored raster covered before the mosaic. old_mask counts its columns and rows
  // from this window's first tile.
  VK_TILE_WINDOW old_window{};
  VK_ENVELOPE union_extent{};
  TileSizes sizes;
  // tile holds four free bytes and then the stored form of the current tile; old_raw and new_raw
  // take decoded tiles, and work is scratch space for the codec. Each is sizes.buffer bytes long.
  Pages tile, old_raw, new_raw, work;
  // Made by the first tile that has to be merged and used again for the later ones, so a load
  // without merging needs no codec.
  std::unique_ptr<CODEC, CodecEnd> codec;
};

// Step 4a: the status alone, when the load ends before the bands are sent.
int early_end(Load& l, int rc) {
  if (CH_write_long(l.ch, rc) != 0 || CH_flush(l.ch) != 0) {
    l.s->xerr.code = vak::VK_NET_FAILURE;
    return vak::VK_NET_FAILURE;
  }
  return rc;
}

// Reads and drops n bytes, keeping the channel in step. 0 or -10.
int drain(CHANL_IO* ch, int64_t n) {
  unsigned char scratch[4096];
  while (n > 0) {
    const auto k = static_cast<size_t>(n < static_cast<int64_t>(sizeof scratch) ? n : sizeof scratch);
    if (CH_read_block(ch, scratch, k) != 0) return vak::VK_NET_FAILURE;
    n -= static_cast<int64_t>(k);
  }
  return 0;
}

// The bytes are widened to unsigned before the shift, so a first byte of 0x80 or more does not
// shift into a sign bit. The bytes 00 00 04 00 give 1024.
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]));
}

// The description's checks (a pyramid rebuild carries no sizes). 0 or -66;
// -316 for an unknown compression type.
int description_check(const Load& l, bool pyramid_only) {
  const RASTERATTR& d = l.d;
  if (d.max_level < -1 || d.max_level > kMaxLevel) return vak::VK_INVALID_PARAM_VALUE;
  if ((d.interpolation & 7) > 3) return vak::VK_INVALID_PARAM_VALUE;
  const int32_t size = colormap_size_of(d);
  // A colour map repeats its own size in its first four bytes. The test for fewer than 4 comes
  // first, so be32 does not read past a shorter map.
  if (size > 0 && (size < 4 || be32(l.colormap.data()) != size)) return vak::VK_INVALID_PARAM_VALUE;
  if (pyramid_only) return 0;
  if (d.band_width < 1 || d.band_height < 1 || d.band_count < 1 || d.band_count > kMaxBands)
    return vak::VK_INVALID_PARAM_VALUE;
  if (!pixel_type_known(d.pixel_type)) return vak::VK_INVALID_PARAM_VALUE;
  // One word carries two values: the compression type in the low 16 bits and the quality in the
  // high 16. For example 0x004B0001 is type 1 with quality 75.
  const int32_t compression = d.compression & 0xFFFF;
  const int32_t quality = static_cast<int32_t>(static_cast<uint32_t>(d.compression) >> 16);
  if (compression < 0 || compression > 2) return vak::VK_INVALID_COMPRESSION_TYPE;
  if (quality > 100) return vak::VK_INVALID_PARAM_VALUE;
  // JPEG is accepted just for pixels of 8 bits; of the known types, 64 and 65 divide to 8.
  if (compression == vak::pixel::kCompressJpeg && d.pixel_type / 8 != 8) return vak::VK_INVALID_PARAM_VALUE;
  TileSizes t;
  if (!tile_sizes(d.tile_width, d.tile_height, d.pixel_type / 8, &t)) return vak::VK_INVALID_PARAM_VALUE;
  const VK_ENVELOPE& e = d.extent;
  // An extent with equal minimum and maximum passes, as a raster one pixel wide or high has one.
  // NaN and infinity are refused here, before the values reach the rounding in the tile
  // arithmetic.
  if (!std::isfinite(e.minx) || !std::isfinite(e.miny) || !std::isfinite(e.maxx) || !std::isfinite(e.maxy) ||
      e.minx > e.maxx || e.miny > e.maxy)
    return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}

// Band flags: levels in bits 16-31, skip level one, interpolation in bits
// 0-2, the bits between kept.
int32_t band_flags(const RASTERATTR& d, int32_t kept) {
  // Drops the old level count, interpolation and skip bit from the kept flags so that the
  // description's values replace them. With three levels, interpolation 1, no skipping and nothing
  // kept the result is 0x00030001. A level count of -1 is written as 0.
  const int32_t between = kept & 0xFFF8 & ~VK_RASTERBAND_SKIP_LEVEL_ONE;
  return static_cast<int32_t>(static_cast<uint32_t>(d.max_level < 0 ? 0 : d.max_level) << 16) | between |
         (d.skip_level_one != 0 ? VK_RASTERBAND_SKIP_LEVEL_ONE : 0) | (d.interpolation & 7);
}

// Puts the raster id into the row's raster column value.
void row_raster_set(server_stream* s, int32_t raster_id) {
  stream_edit* e = s->edit;
  if (e == nullptr) return;
  for (int16_t i = 0; i < e->column_count; ++i) {
    if (e->columns[i].type != VK_RASTER || e->row.indicators[i] != VK_IND_VALUE) continue;
    static_cast<RASTERATTR*>(e->row.values[i])->raster_id = raster_id;
    return;
  }
}

// Step 5: the pyramid levels rebuilt over the stored base tiles.
int pyramid_rebuild(Load& l) {
  raster_load_outputs& o = *l.out;
  o.kind = raster_load_kind::kPyramid;
  // The bands are read before anything changes, because raster_load_undo writes these records
  // back.
  if (const int rc = load_band_list(l.h, l.rastercolumn_id, o.raster_id, &o.old_bands); rc != 0) return rc;
  if (o.old_bands.empty()) return vak::VK_RASTERBAND_NOEXIST;
  if (l.d.max_level == -1)
    l.d.max_level = raster_load_default_max_level(o.old_bands.front().width, o.old_bands.front().height);
  for (const RASTERBAND& b : o.old_bands) {
    // The bands are all checked before the first one is altered, so a refusal here leaves the old
    // pyramid and the flags untouched.
    if ((b.band_flags & VK_RASTERBAND_HAS_COLORMAP) != 0 && l.d.max_level > 0 &&
        (l.d.interpolation & 7) != 1) {
      VKS_print_debug(stderr,
                      "S_read_and_insert_raster: invalid interpolation method for indexed-color images.\n");
      return vak::VK_INVALID_PARAM_VALUE;
    }
  }
  // Set before the loop: if the second of three bands fails, undo must still bring back the levels
  // of the first. pyramid_built is set ahead of the build for the same reason.
  o.pyramid_hidden = 1;
  for (const RASTERBAND& before : o.old_bands) {
    if (const int rc = DB_rasterband_save_pyramid(l.h->db, &before); rc != 0)
      return stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
    RASTERBAND b = before;
    b.band_flags = band_flags(l.d, b.band_flags);
    if (const int rc = load_band_alter(l.h, b); rc != 0) return rc;
  }
  // Read again so that the build works from the altered flags and not from the records saved for
  // undo.
  if (const int rc = load_band_list(l.h, l.rastercolumn_id, o.raster_id, &l.bands); rc != 0) return rc;
  o.rastercolumn_id = l.rastercolumn_id;
  row_raster_set(l.s, o.raster_id);
  TileSizes t;
  const RASTERBAND& first = l.bands.front();
  if (!tile_sizes(first.block_width, first.block_height, vak::pixel::depth_of(first.band_types), &t))
    return vak::VK_INVALID_PARAM_VALUE;
  Pages work(t.buffer);
  if (!work) return vak::VK_OUT_OF_SVMEM;
  o.pyramid_built = 1;
  return raster_load_pyramid_build(l.s->stream, l.bands, l.d, work.get(), t.buffer);
}

// Step 6: the mosaic checks and the bands grown to the union extent.
int mosaic_prepare(Load& l) {
  raster_load_outputs& o = *l.out;
  // A mosaic needs stored pixels to join, so a newly inserted row cannot have one, nor can a
  // column without a coordinate reference.
  if (l.s->mode == 1 || l.column.record.coordref == nullptr) return vak::VK_MOSAIC_NOT_ALLOWED;
  if (o.raster_id == 0) return vak::VK_RASTERBAND_NOT_OF_RASTER;
  o.mosaic = 1;
  o.kind = raster_load_kind::kMosaic;
  if (const int rc = load_band_list(l.h, l.rastercolumn_id, o.raster_id, &o.old_bands); rc != 0) return rc;
  if (o.old_bands.empty()) return vak::VK_MOSAIC_NOT_ALLOWED;
  const RASTERBAND& b = o.old_bands.front();
  double bx = 0, by = 0, nx = 0, ny = 0;
  // The new pixels must fit the stored ones: same number of bands, same pixel type, equal cell
  // sizes, and no colour map on either side. The order matters, since cell_sizes fills the values
  // that the comparisons after it use. The test on the block sizes keeps floor_div from dividing
  // by zero.
  if (l.d.band_count != static_cast<int32_t>(o.old_bands.size()) ||
      (b.band_flags & VK_RASTERBAND_HAS_COLORMAP) != 0 || colormap_size_of(l.d) > 0 ||
      l.d.pixel_type != vak::pixel::pixel_type_of(b.band_types) ||
      !cell_sizes(b.width, b.height, b.extent, &bx, &by) ||
      !cell_sizes(l.d.band_width, l.d.band_height, l.d.extent, &nx, &ny) ||
      VKS_cell_size_equal(bx, nx, b.extent.maxx) == 0 || VKS_cell_size_equal(by, ny, b.extent.maxy) == 0 ||
      b.block_width < 1 || b.block_height < 1)
    return vak::VK_MOSAIC_NOT_ALLOWED;
  VK_ENVELOPE u = b.extent;
  u.minx = std::fmin(u.minx, l.d.extent.minx);
  u.miny = std::fmin(u.miny, l.d.extent.miny);
  u.maxx = std::fmax(u.maxx, l.d.extent.maxx);
  u.maxy = std::fmax(u.maxy, l.d.extent.maxy);
  // The number of cells between the outer pixel centres, rounded, plus one for the pixel at the
  // end. A union from 0 to 149 with cells of 1 gives 150.5, which the conversion cuts to 150.
  const double w = (u.maxx - u.minx) / bx + 0.5 + 1;
  const double hgt = (u.maxy - u.miny) / by + 0.5 + 1;
  // Tested before the conversion because a double beyond the int32 range must not be cast; the
  // negated form refuses NaN as well.
  if (!(w < 2147483647.0) || !(hgt < 2147483647.0)) return vak::VK_MOSAIC_NOT_ALLOWED;
  l.union_extent = u;
  for (const RASTERBAND& before : o.old_bands) {
    // The block origin is carried over, so stored tiles keep their columns and rows when the
    // raster grows, and tiles to the left of or above it get negative ones. The statistics flag is
    // taken off because the band's pixels are about to change.
    RASTERBAND n = before;
    n.width = static_cast<int32_t>(w);
    n.height = static_cast<int32_t>(hgt);
    n.extent = u;
    n.band_flags = band_flags(l.d, n.band_flags) & ~VK_RASTERBAND_HAS_STATISTICS;
    if (const int rc = load_band_alter(l.h, n); rc != 0) return rc;
  }
  window_of(b, bx, by, b.extent, &l.old_window);
  window_of(b, bx, by, l.d.extent, &o.window);
  const VK_TILE_WINDOW& a = l.old_window;
  const VK_TILE_WINDOW& n = o.window;
  // Example: old columns 0 to 3 and new columns 4 to 7 share no tile, since 4 > 3.
  // raster_load_finish passes the flag on when it deletes the replaced tiles.
  if (n.last_column < a.first_column || n.last_row < a.first_row || n.first_column > a.last_column ||
      n.first_row > a.last_row)
    o.overlap = 0;
  return 0;
}

// Step 7: a new raster, or the row's raster given new bands.
int bands_create(Load& l) {
  raster_load_outputs& o = *l.out;
  o.kind = raster_load_kind::kNewRaster;
  if (l.s->mode == 1 || o.raster_id == 0) {
    RASTER raster{};
    raster.rastercolumn_id = l.rastercolumn_id;
    if (const int rc = raster_create(l.h, &raster, &l.column.record, true); rc != 0) return rc;
    o.raster_id = raster.raster_id;
    // Set only after the creation has worked, because undo deletes the raster definition on the
    // strength of this flag.
    o.raster_created = 1;
  } else {
    if (const int rc = load_band_list(l.h, l.rastercolumn_id, o.raster_id, &o.old_bands); rc != 0) return rc;
    for (const RASTERBAND& b : o.old_bands)
      if (const int rc = load_band_detach(l.h, b); rc != 0) return rc;
  }
  RASTERBAND b{};
  b.rastercolumn_id = l.rastercolumn_id;
  b.band_types = vak::pixel::make_band_types(l.d.pixel_type, l.d.compression & 0xFFFF);
  b.band_flags = band_flags(l.d, 0) | (l.colormap.empty() ? 0 : VK_RASTERBAND_HAS_COLORMAP);
  b.width = l.d.band_width;
  b.height = l.d.band_height;
  b.block_width = l.d.tile_width;
  b.block_height = l.d.tile_height;
  b.extent = l.d.extent;
  // The tile grid starts at the upper left corner of the extent, so the raster's first tile is
  // column 0, row 0.
  b.block_origin_x = l.d.extent.minx;
  b.block_origin_y = l.d.extent.maxy;
  // Sequence numbers start at 1. Each band is created from a fresh copy of b, so nothing the
  // creation writes into one record carries over to the next.
  for (int32_t i = 1; i <= l.d.band_count; ++i) {
    RASTERBAND n = b;
    n.sequence = i;
    n.raster_id = o.raster_id;
    if (const int rc =
            rasterband_create(l.h, &n, &l.column.record, l.colormap.empty() ? nullptr : l.colormap.data(),
                              static_cast<int32_t>(l.colormap.size()));
        rc != 0)
      return rc;
  }
  return 0;
}

// The band of the answered list a tile names; null for another band.
const RASTERBAND* load_band(const Load& l, int32_t id) {
  for (const RASTERBAND& b : l.bands)
    if (b.rasterband_id == id) return &b;
  return nullptr;
}

// Step 10.1: a tile merged into the stored one when the old mask says one
// is stored. tile holds 4 free bytes and *length stored bytes; it may be
// re-encoded in place. *hidden tells whether the stored tile was hidden.
int tile_mosaic(Load& l, const RASTERBAND& band, const RASTER_TILE& t, int32_t* length, bool* hidden) {
  *hidden = false;
  // Turns the tile's place into one relative to the old window. A place outside it, or one without
  // a stored tile, leaves the new tile as it came.
  const int32_t column = t.column - l.old_window.first_column;
  const int32_t row = t.row - l.old_window.first_row;
  if (!bit_test(l.old_mask.get(), column, row)) return 0;
  const unsigned char* stored = nullptr;
  int32_t stored_length = 0;
  int rc = DB_stream_fetch_pixel_data(l.s->stream, t.band_id, 0, t.row, t.column, &stored, &stored_length);
  if (rc != 0) return stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
  // The mask named a tile that is not there. Its bit is cleared and the new tile is stored
  // unmerged.
  if (stored == nullptr) {
    bit_set(l.old_mask.get(), column, row, false);
    return 0;
  }
  if (!l.codec) {
    CODEC* c = nullptr;
    if (VKS_codec_init(&c) != 0) return vak::VK_OUT_OF_SVMEM;
    l.codec.reset(c);
  }
  const TileSizes& z = l.sizes;
  const int32_t room = z.buffer - 4;
  // The length goes in as the size of the stored form and comes out as that of the decoded one,
  // which raster_tile_merge expects to be p for a full tile or p + m for one with a mask.
  int32_t old_len = stored_length;
  rc = VKS_pixel_data_decode(l.codec.get(), stored, &old_len, l.old_raw.get(), room, z.p, band.band_types,
                             l.work.get(), z.buffer);
  if (rc != 0) return rc;
  int32_t new_len = *length;
  rc = VKS_pixel_data_decode(l.codec.get(), l.tile.get() + 4, &new_len, l.new_raw.get(), room, z.p,
                             band.band_types, l.work.get(), z.buffer);
  if (rc != 0) return rc;
  rc = raster_tile_merge(l.old_raw.get(), old_len, l.new_raw.get(), &new_len, band.block_width,
                         band.block_height, vak::pixel::depth_of(band.band_types), z.p, z.m);
  if (rc != 0) return rc;
  // The stored tile is set aside only after the merge has worked, and before the merged one is
  // inserted at the same place. Its place is noted in out->hidden once that is done, so undo
  // brings back exactly the tiles that were set aside.
  rc = DB_stream_save_conflict_tile(l.s->stream, t.band_id, 0, t.row, t.column);
  if (rc != 0) return stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
  l.out->hidden.push_back(raster_load_place{t.band_id, t.row, t.column});
  *hidden = true;
  // The merged tile is at most p + m bytes, which is less than the buffer without its first four.
  // It is then encoded in place, with the band's types and the quality from the description.
  std::memcpy(l.tile.get() + 4, l.new_raw.get(), static_cast<size_t>(new_len));
  const int32_t quality = static_cast<int32_t>(static_cast<uint32_t>(l.d.compression) >> 16);
  rc = VKS_pixel_data_encode(l.codec.get(), l.tile.get() + 4, &new_len, z.p, band.band_types, quality,
                             band.block_width, band.block_height, l.work.get(), z.buffer);
  if (rc != 0) return rc;
  *length = new_len;
  return 0;
}

// Step 10: the tile buffers, until the one marked last.
int tiles_receive(Load& l) {
  RASTER_BUFFER* rb = l.s->raster_buffer;
  RB_reset(rb);
  if (RB_receive_buffer(rb, l.ch) != 0) return vak::VK_NET_FAILURE;
  if (RB_get_error(rb) != 0) return RB_get_error(rb);
  // The first buffer must hold something; an empty one ends the load.
  if (RB_is_empty(rb) != 0) return vak::VK_BUFFER_DRAINED;
  const RASTERBAND& first = l.bands.front();
  if (!tile_sizes(first.block_width, first.block_height, vak::pixel::depth_of(first.band_types), &l.sizes))
    return vak::VK_INVALID_PARAM_VALUE;
  // The four buffers are made for a plain load too, where tile is the one used; load_run also
  // lends that one to the pyramid build afterwards.
  for (Pages* p : {&l.tile, &l.old_raw, &l.new_raw, &l.work}) {
    *p = Pages(l.sizes.buffer);
    if (!*p) return vak::VK_OUT_OF_SVMEM;
  }
  std::vector<VK_TILE_WINDOW> windows;
  // One window for each band, in the order of l.bands, worked out once and not for every tile. For
  // a mosaic these are the grown bands, so tiles anywhere in the union are accepted.
  for (const RASTERBAND& b : l.bands) windows.push_back(band_window(b));
  const int64_t pixels = static_cast<int64_t>(first.block_width) * first.block_height;
  // The outer loop takes one buffer at a time from the client, the inner one takes tiles out of it
  // until it is drained.
  for (;;) {
    for (;;) {
      RASTER_TILE t{};
      // Tile data starts four bytes into the buffer. The insert is handed the start of the buffer,
      // so those bytes must stay free; t.length is smaller by the same four.
      t.data = l.tile.get() + 4;
      t.length = l.sizes.buffer - 4;
      int rc = RB_get_tile(rb, &t, 0);
      if (rc == vak::VK_BUFFER_DRAINED) break;
      // A stored form longer than any tile of the band can be is refused.
      if (rc != 0) return rc == vak::VK_INVALID_PARAM_VALUE ? vak::VK_INVALID_RASTER_DATA : rc;
      const RASTERBAND* band = load_band(l, t.band_id);
      if (band == nullptr) return vak::VK_RASTERBAND_NOEXIST;
      const VK_TILE_WINDOW& w = windows[static_cast<size_t>(band - l.bands.data())];
      // A tile must lie on level 0, inside its band's window and have the full pixel count. Its
      // type word must match the band's above the low ten bits. The block sizes must equal the
      // first band's, because the buffers were measured for that band.
      if (t.level != 0 || t.column < w.first_column || t.column > w.last_column || t.row < w.first_row ||
          t.row > w.last_row || t.pixel_count != pixels || (t.band_types >> 10) != (band->band_types >> 10) ||
          band->block_width != first.block_width || band->block_height != first.block_height)
        return vak::VK_INVALID_PARAM_VALUE;
      int32_t length = t.length;
      bool hidden = false;
      if (l.out->mosaic != 0) {
        if ((rc = tile_mosaic(l, *band, t, &length, &hidden)) != 0) return rc;
      }
      rc = DB_execute_insert_tile(l.s->stream, t.band_id, t.row, t.column, 0, l.tile.get(), length);
      if (rc != 0) return stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
      // A mosaic's undo takes away again what it stored where no tile was
      // (a failed insert stores nothing: its statement is rolled back).
      if (l.out->mosaic != 0 && !hidden)
        l.out->fresh.push_back(raster_load_place{t.band_id, t.row, t.column});
    }
    if (RB_is_last(rb) != 0) return 0;
    // A 0 tells the client that the buffer was stored and the next one may come. The last buffer
    // gets no such answer here.
    if (CH_write_long(l.ch, 0) != 0 || CH_flush(l.ch) != 0) {
      l.s->xerr.code = vak::VK_NET_FAILURE;
      return vak::VK_NET_FAILURE;
    }
    RB_reset(rb);
    if (RB_receive_buffer(rb, l.ch) != 0) return vak::VK_NET_FAILURE;
    if (RB_get_error(rb) != 0) return RB_get_error(rb);
  }
}

// Step 11: the band tile mask over the union window.
int mask_store(Load& l) {
  raster_load_outputs& o = *l.out;
  const RASTERBAND& b = o.old_bands.front();
  // The result needs no test: mosaic_prepare refused the load unless this same call worked on the
  // same band.
  double cx = 0, cy = 0;
  cell_sizes(b.width, b.height, b.extent, &cx, &cy);
  VK_TILE_WINDOW u{};
  window_of(b, cx, cy, l.union_extent, &u);
  RASTER_BITMAP* made = nullptr;
  if (VKS_raster_bitmap_create(u.last_column - u.first_column + 1, u.last_row - u.first_row + 1, &made) != 0)
    return vak::VK_INVALID_RASTER_BITMAP;
  Bitmap mask(made);
  // Moves the old bits into the union window. If the old window starts at column 2 and the union
  // at -1, old column 0 becomes 0 + 2 + 1 = 3.
  const RASTER_BITMAP* old = l.old_mask.get();
  for (int32_t r = 0; r < old->height; ++r)
    for (int32_t c = 0; c < old->width; ++c)
      if (bit_test(old, c, r))
        bit_set(mask.get(), c + l.old_window.first_column - u.first_column,
                r + l.old_window.first_row - u.first_row, true);
  // The whole window of the new extent is marked, without looking at which tiles were sent.
  for (int32_t r = o.window.first_row; r <= o.window.last_row; ++r)
    for (int32_t c = o.window.first_column; c <= o.window.last_column; ++c)
      bit_set(mask.get(), c - u.first_column, r - u.first_row, true);
  // A full mask is stored as none at all. load_run reads it the same way: where no mask is stored,
  // it makes one with the bits set over the old window.
  const bool full = bitmap_full(mask.get());
  // Set before the first band is written, so undo puts the previous mask back even when the loop
  // stops halfway.
  o.mask_changed = 1;
  for (const RASTERBAND& n : l.bands) {
    const int rc = DB_rasterband_set_bitmap_mask(l.h->db, &n, full ? nullptr : mask.get());
    if (rc != 0) return stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
  }
  return 0;
}

int mosaic_dispatch(Load& l) {
  if (mosaic_of(l.d) != 0) return mosaic_prepare(l);
  return bands_create(l);
}

// Runs the exchange with the client in a fixed order: header in, bands out, tiles in. Until the
// bands are sent, failures other than those of the network go through early_end. After that the
// status is just returned, as the client is no longer waiting for that first answer.
int load_run(Load& l) {
  raster_load_outputs& o = *l.out;
  server_stream* s = l.s;
  // Step 1: column id, description, colour map.
  if (CH_read_long(l.ch, &l.rastercolumn_id) != 0 || CH_read_rasterattr(l.ch, &l.d) != 0)
    return vak::VK_NET_FAILURE;
  l.d.raster = nullptr;
  const int32_t map_size = colormap_size_of(l.d);
  // The bytes of an oversized map are still read and dropped before the refusal, because the
  // client sends them in any case and they would otherwise be taken for the next message. A map
  // that cannot be allocated is handled the same way.
  if (map_size > kMaxColorMap) {
    if (drain(l.ch, map_size) != 0) return vak::VK_NET_FAILURE;
    return early_end(l, vak::VK_INVALID_PARAM_VALUE);
  }
  if (map_size > 0) {
    try {
      l.colormap.resize(static_cast<size_t>(map_size));
    } catch (const std::bad_alloc&) {
      if (drain(l.ch, map_size) != 0) return vak::VK_NET_FAILURE;
      return early_end(l, vak::VK_OUT_OF_SVMEM);
    }
    if (CH_read_block(l.ch, l.colormap.data(), l.colormap.size()) != 0) return vak::VK_NET_FAILURE;
  }
  // Step 2: a pyramid rebuild, or the default number of levels.
  const bool pyramid =
      l.d.band_width == 0 && l.d.band_height == 0 && pyramid_only_of(l.d) != 0 && s->mode == 2;
  if (pyramid) o.pyramid_only = 1;
  if (const int rc = description_check(l, pyramid); rc != 0) return early_end(l, rc);
  // Worked out from the new raster's size. A pyramid rebuild carries no sizes and takes its
  // default from the stored bands in pyramid_rebuild.
  if (!pyramid && l.d.max_level == -1)
    l.d.max_level = raster_load_default_max_level(l.d.band_width, l.d.band_height);
  // Step 3: the raster column and the row's raster.
  if (const int rc = load_rastercolumn_read(l.h, s->stream, l.rastercolumn_id, &l.column); rc != 0) {
    stream_failed(s, rc, stream_detail::kStreamOrDatabase);
    return early_end(l, rc);
  }
  // An update replaces or extends the raster its row already has, so the id is looked up first. If
  // it stays 0, bands_create makes a new raster and mosaic_prepare refuses.
  if (s->mode == 2 && l.row_column != nullptr) {
    // The raster column's own name comes from the row's columns.
    if (const int rc = DB_stream_row_raster_id(s->stream, l.column.record.raster_column, l.row_column,
                                               l.row_id, &o.raster_id);
        rc != 0) {
      stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
      return early_end(l, rc);
    }
  }
  // Given to the stream early, because raster_load_undo asks the stream for the column id when the
  // load failed before o.rastercolumn_id was set.
  DB_stream_set_rastercolumn_id(s->stream, l.rastercolumn_id);
  // Step 4: the path.
  if (pyramid) return early_end(l, pyramid_rebuild(l));
  int rc = mosaic_dispatch(l);
  if (rc != 0) return early_end(l, rc);
  // Step 8: the raster handed over and its bands sent.
  o.rastercolumn_id = l.rastercolumn_id;
  row_raster_set(s, o.raster_id);
  // Read back from the database, since the ids of new bands and the sizes of grown ones are needed
  // both by the client and for checking its tiles.
  if ((rc = load_band_list(l.h, l.rastercolumn_id, o.raster_id, &l.bands)) != 0) return rc;
  if (l.bands.empty()) return vak::VK_RASTERBAND_NOEXIST;
  if (CH_write_long(l.ch, 0) != 0 || CH_write_long(l.ch, static_cast<int32_t>(l.bands.size())) != 0 ||
      CH_write_rasterband_list(l.ch, l.bands.data(), static_cast<int32_t>(l.bands.size())) != 0 ||
      CH_flush(l.ch) != 0)
    return vak::VK_NET_FAILURE;
  // Step 9: the mask of the stored tiles.
  if (o.mosaic != 0) {
    RASTER_BITMAP* mask = nullptr;
    int32_t columns = 0, rows = 0;
    const RASTERBAND& b = o.old_bands.front();
    if ((rc = DB_rasterband_get_bitmap_mask(l.h->db, &b, &mask, &columns, &rows)) != 0)
      return stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
    l.old_mask.reset(mask);
    // The mask as read, for the undo; the load's own copy changes as it goes.
    if (mask != nullptr && (rc = bitmap_copy(mask, &o.previous_mask)) != 0) return rc;
    if (!l.old_mask) {
      if (VKS_raster_bitmap_create(l.old_window.last_column - l.old_window.first_column + 1,
                                   l.old_window.last_row - l.old_window.first_row + 1, &mask) != 0)
        return vak::VK_INVALID_RASTER_BITMAP;
      l.old_mask.reset(mask);
      VKS_raster_bitmap_reset(mask, 1);
    }
  }
  // The order counts: tiles first, then the mask that describes them, then the pyramid, which is
  // computed from the stored tiles. tiles_receive also allocates the buffer that the pyramid build
  // borrows below.
  if ((rc = tiles_receive(l)) != 0) return rc;
  if (o.mosaic != 0 && (rc = mask_store(l)) != 0) return rc;
  // Step 12: the pyramid over the new bands; a mosaic hides the old levels.
  if (o.mosaic != 0) {
    o.pyramid_hidden = 1;
    for (const RASTERBAND& b : o.old_bands)
      if ((rc = DB_rasterband_save_pyramid(l.h->db, &b)) != 0)
        return stream_failed(l.s, rc, stream_detail::kStreamOrDatabase, stream_code::kWhenNone);
  }
  o.pyramid_built = 1;
  return raster_load_pyramid_build(s->stream, l.bands, l.d, l.tile.get(), l.sizes.buffer);
}

}  // namespace

}  // namespace vak::worker::streaming

// The mask as read before the load belongs to the outputs and not to Load, so it is still there
// when undo runs after the load has returned.
raster_load_outputs::~raster_load_outputs() { VKS_raster_bitmap_free(previous_mask); }

namespace vak::worker::streaming {

int S_read_and_insert_raster(CHANL_IO* ch, server_stream* s, raster_load_outputs* out, const char* row_column,
                             int32_t row_id) {
  if (ch == nullptr || s == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  // Owns the buffers, the codec and the bitmaps of this one load, and they are freed on return
  // whatever the status. What has to last for undo or finish is in *out.
  Load l;
  l.ch = ch;
  l.s = s;
  l.h = s->owner;
  l.out = out;
  l.row_column = row_column;
  l.row_id = row_id;
  const int rc = load_run(l);
  if (rc == vak::VK_DBMS_ERROR && CH_write_long(ch, rc) == 0) CH_flush(ch);
  return rc;
}

// Turns a load down without starting it. The client sends its header regardless, so the column id,
// description and colour map are read in the same order as in load_run before code is answered. A
// return of 0 means the refusal was delivered.
int raster_load_refuse(CHANL_IO* ch, int code) {
  if (ch == nullptr) return vak::VK_INVALID_POINTER;
  int32_t column = 0;
  RASTERATTR d{};
  if (CH_read_long(ch, &column) != 0 || CH_read_rasterattr(ch, &d) != 0) return vak::VK_NET_FAILURE;
  const int32_t map_size = colormap_size_of(d);
  if (map_size > 0 && drain(ch, map_size) != 0) return vak::VK_NET_FAILURE;
  if (CH_write_long(ch, code) != 0 || CH_flush(ch) != 0) return vak::VK_NET_FAILURE;
  return 0;
}

}  // namespace vak::worker::streaming

// Copies count pixels from the same index in source to target. Depths of whole bytes are copied as
// a block: 16 bits at index 5 start at byte 10. Depths of 1 to 7 bits go bit by bit, and others
// such as 12 are refused.
int raster_pixel_copy(unsigned char* target, const unsigned char* source, int32_t index, int32_t bits,
                      int32_t count) {
  if (bits > 0 && bits % 8 == 0) {
    const size_t k = static_cast<size_t>(bits / 8);
    std::memcpy(target + static_cast<size_t>(index) * k, source + static_cast<size_t>(index) * k,
                k * static_cast<size_t>(count));
    return 0;
  }
  if (bits < 1 || bits > 7) {
    VKS_print_debug(stderr, "Unsupported pixel depth: %d.\n", bits);
    return vak::VK_FAILURE;
  }
  // Pixels can share a byte, so just the bits of the wanted ones are set or cleared and their
  // neighbours stay. With 4 bits, pixel 3 is bits 12 to 15, the low half of byte 1.
  for (int64_t b = static_cast<int64_t>(index) * bits; b < static_cast<int64_t>(index + count) * bits; ++b) {
    const auto bit = static_cast<unsigned char>(0x80 >> (b % 8));
    if ((source[b / 8] & bit) != 0)
      target[b / 8] |= bit;
    else
      target[b / 8] &= static_cast<unsigned char>(~bit);
  }
  return 0;
}

int raster_tile_merge(const unsigned char* old_tile, int32_t old_length, unsigned char* new_tile,
                      int32_t* new_length, int32_t tile_width, int32_t tile_height, int32_t bits, int32_t p,
                      int32_t m) {
  if (*new_length == p) return 0;  // every new pixel is valid
  // A decoded tile is either p bytes, with every pixel valid, or p + m bytes with its mask at the
  // end. No other length can be merged.
  if (*new_length != p + m || (old_length != p && old_length != p + m)) return vak::VK_FAILURE;
  const int32_t n = tile_width * tile_height;
  unsigned char* new_mask = new_tile + p;
  const unsigned char* old_mask = old_length == p + m ? old_tile + p : nullptr;
  bool full = true;
  for (int32_t i = 0; i < n; ++i) {
    // A valid new pixel wins over the stored one. Where the new one is invalid the stored pixel is
    // copied and marked valid, and where neither is valid the pixel stays invalid. If no such
    // pixel is left the mask is dropped: with p = 64 and m = 8 the length goes from 72 to 64.
    if (mask_bit(new_mask, i)) continue;
    if (old_mask != nullptr && !mask_bit(old_mask, i)) {
      full = false;
      continue;
    }
    if (const int rc = raster_pixel_copy(new_tile, old_tile, i, bits, 1); rc != 0) return rc;
    mask_set(new_mask, i);
  }
  *new_length = full ? p : p + m;
  return 0;
}

namespace {

// Lets an undo or a clean-up go on after a failure and still report the first one; later failures
// do not replace it.
int first_failure(int* kept, int rc) {
  if (*kept == 0) *kept = rc;
  return rc;
}

// The band's places, a row and a column each.
std::vector<int32_t> places_of(const std::vector<raster_load_place>& places, int32_t band_id) {
  // The result is a flat list of row, column, row, column, so callers pass half its size as the
  // number of places.
  std::vector<int32_t> out;
  for (const raster_load_place& p : places)
    if (p.band_id == band_id) out.insert(out.end(), {p.row, p.column});
  return out;
}

}  // namespace

// Opens a transaction unit for one raster write, unless a user transaction or another unit is
// already open; then the work belongs to that one. unit->open tells raster_write_end whether there
// is something to close.
int raster_write_begin(server_handle* h, raster_write_unit* unit) {
  unit->open = false;
  db_connection* db = h->db;
  if (db == nullptr || h->user_trans_open != 0 || db_in_user_transaction(db) != 0 || db->unit_open != 0)
    return 0;
  if (const int rc = DB_trans_unit_start(db); rc != 0) return operation_failed(h, rc);
  unit->open = db->unit_open != 0;
  return 0;
}

// Closes the unit with 1 when rc is 0 and with 0 otherwise. If begin opened nothing, rc passes
// straight through, and since open is cleared, so it does on a second call.
int raster_write_end(server_handle* h, raster_write_unit* unit, int rc) {
  if (!unit->open) return rc;
  unit->open = false;
  const db_xerr kept = h->xerr;
  const int end = DB_trans_unit_end(h->db, rc == 0 ? 1 : 0);
  if (rc != 0) {
    // Ending the unit may overwrite the record, and the caller should see the failure that caused
    // it.
    h->xerr = kept;
    return rc;
  }
  // The write itself went well, but if the unit could not be ended, that failure becomes the
  // result.
  return end == 0 ? 0 : operation_failed(h, end);
}

int raster_load_undo(server_stream* s, raster_load_outputs* o, int failure) {
  // Undone is what the load began: the kind is set once it changes anything.
  if (o->kind == raster_load_kind::kNone || o->raster_id <= 0) return 0;
  server_handle* h = s->owner;
  db_connection* db = h->db;
  // The outputs get the column id only late in the load, so after an earlier failure the stream's
  // copy is used.
  int32_t column = o->rastercolumn_id;
  if (column <= 0) DB_stream_get_rastercolumn_id(s->stream, &column);
  int kept = 0;
  std::vector<RASTERBAND> now;
  if (o->raster_id > 0) load_band_list(h, column, o->raster_id, &now);
  switch (o->kind) {
    case raster_load_kind::kPyramid:
      // The visible levels are the new ones only once their build began.
      if (o->pyramid_built != 0)
        for (const RASTERBAND& b : now) first_failure(&kept, DB_rasterband_delete_pyramid(db, &b, 1));
      // The old levels come back after the new ones are gone, so the two sets are not visible
      // together. The band records are written back last.
      if (o->pyramid_hidden != 0)
        for (const RASTERBAND& b : o->old_bands) first_failure(&kept, DB_rasterband_restore_pyramid(db, &b));
      for (const RASTERBAND& b : o->old_bands) first_failure(&kept, load_band_alter(h, b));
      break;
    case raster_load_kind::kMosaic:
      for (const RASTERBAND& b : o->old_bands) {
        // A refused mosaic, or one without a tile window, has not touched any tiles, so for it
        // only the band records are restored. Otherwise tiles, pyramid and mask go back as well,
        // as far as the flags say they were changed.
        if (failure != vak::VK_MOSAIC_NOT_ALLOWED && o->window.first_column <= o->window.last_column) {
          const std::vector<int32_t> hidden = places_of(o->hidden, b.rasterband_id);
          const std::vector<int32_t> fresh = places_of(o->fresh, b.rasterband_id);
          first_failure(&kept, DB_rasterband_restore_tiles(
                                   db, &b, hidden.data(), static_cast<int32_t>(hidden.size() / 2),
                                   fresh.data(), static_cast<int32_t>(fresh.size() / 2)));
          if (o->pyramid_built != 0)
            for (const RASTERBAND& n : now)
              if (n.rasterband_id == b.rasterband_id)
                first_failure(&kept, DB_rasterband_delete_pyramid(db, &n, 1));
          if (o->pyramid_hidden != 0) first_failure(&kept, DB_rasterband_restore_pyramid(db, &b));
          // previous_mask is null when the band had no mask before, and it is passed on as it is.
          if (o->mask_changed != 0)
            first_failure(&kept, DB_rasterband_set_bitmap_mask(db, &b, o->previous_mask));
        }
        first_failure(&kept, load_band_alter(h, b));
      }
      break;
    case raster_load_kind::kNewRaster:
      // The new bands are deleted before the old ones are attached to the raster id again, so the
      // two sets do not mix. The raster definition goes only if this load created it.
      for (const RASTERBAND& b : now) first_failure(&kept, DB_rasterband_def_delete(db, &b));
      for (const RASTERBAND& b : o->old_bands) first_failure(&kept, load_band_attach(h, b, o->raster_id));
      if (o->raster_created != 0) first_failure(&kept, DB_raster_def_delete(db, column, o->raster_id));
      break;
    case raster_load_kind::kNone:
      break;
  }
  return kept;
}

// To be called once the load is to be kept. It deletes what was set aside for raster_load_undo, so
// no undo is possible afterwards. A load that did not hand over its ids has nothing to clear.
int raster_load_finish(server_stream* s, raster_load_outputs* o) {
  if (o->rastercolumn_id <= 0 || o->raster_id <= 0) return 0;
  db_connection* db = s->owner->db;
  int kept = 0;
  for (const RASTERBAND& before : o->old_bands) {
    RASTERBAND b = before;
    switch (o->kind) {
      case raster_load_kind::kPyramid:
        // The last argument picks the set of levels: 0 here for the old ones that were set aside,
        // where undo passes 1 for the visible new ones.
        first_failure(&kept, DB_rasterband_delete_pyramid(db, &b, 0));
        break;
      case raster_load_kind::kMosaic:
        first_failure(&kept, DB_rasterband_delete_tiles(db, &b, &o->window, o->overlap, 1));
        first_failure(&kept, DB_rasterband_delete_pyramid(db, &b, 0));
        break;
      case raster_load_kind::kNewRaster:
        // The detached bands carry the negated raster id now.
        b.raster_id = -b.raster_id;
        first_failure(&kept, DB_rasterband_def_delete(db, &b));
        break;
      case raster_load_kind::kNone:
        break;
    }
  }
  return kept;
}

int raster_load_named(server_stream* s, const raster_load_outputs* o) {
  // Applies just to a raster that this load created; one that was already there is left alone.
  if (o->raster_created == 0 || o->raster_id <= 0) return 0;
  int32_t column = o->rastercolumn_id;
  if (column <= 0) DB_stream_get_rastercolumn_id(s->stream, &column);
  const int rc = DB_raster_set_named(s->owner->db, column, o->raster_id);
  return rc != 0 ? operation_failed(s->owner, rc) : 0;
}
