// A band's statistics and histogram over its level-0 pixels that the tile
// mask and the pixel masks mark valid.
//
// Histogram rules: pixels of 1, 4 and 8 bits always get one bin per value
// (2, 16 or 256 bins). Other pixels take the requested bin function with 1 to
// 256 bins (explicit breaks: 2 to 256, with bin count - 1 breaks); "choose"
// becomes direct bins when the integer values span at most 256, else 256
// linear bins. Every bin index is clamped into the histogram, so a value past
// the last bin counts in the last one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dbcatalog/raster_aux.h"
#include "dbcore/stream.h"
#include "dbdata/stream.h"
#include "dbdata/tiles.h"
#include "protocol/pixel_compress.h"
#include "protocol/raster_bitmap.h"
#include "svrsys/status.h"
#include "vakworker/pyramid.h"
#include "vakworker/rasters.h"
#include "vakworker/server_handle.h"

namespace {

// Also the size of the fixed count table of the first pass, which the 8-bit index fills exactly.
constexpr int32_t kMaxBins = 256;

// Lets every early return of the statistics drop the stream; DB_stream_free has to come before
// DB_stream_release, which ends the use of the pointer.
struct StreamHolder {
  db_stream* stream = nullptr;
  ~StreamHolder() {
    if (stream != nullptr) {
      DB_stream_free(stream);
      DB_stream_release(stream);
    }
  }
};
struct CodecHolder {
  CODEC* codec = nullptr;
  ~CodecHolder() {
    if (codec != nullptr) VKS_codec_end(codec);
  }
};
struct BitmapHolder {
  RASTER_BITMAP* bitmap = nullptr;
  ~BitmapHolder() { VKS_raster_bitmap_free(bitmap); }
};

// Pixel types with at most 256 different values. They are counted in a fixed table during the
// first pass and need no second one.
bool small_type(int32_t pixel_type) {
  return pixel_type == 8 || pixel_type == 32 || pixel_type == 64 || pixel_type == 65;
}

// Limits the index while it is still a double, so the cast only sees values that fit. With 4 bins,
// -2 gives 0, 1.2 gives 1 and 7.5 gives 3.
int32_t clamp_bin(double index, int32_t bins) {
  if (!(index > 0)) return 0;  // NaN as well
  if (index >= bins - 1) return bins - 1;
  return static_cast<int32_t>(index);
}

}  // namespace

namespace vak::raster {

// The bin of a valid value v, or -1 when the bin function counts nothing.
int32_t histogram_bin(const RASTERBAND_STATS& s, double v) {
  const int32_t n = s.bin_count;
  // 0 when all valid pixels share one value; the scaled functions then use bin 0 instead of
  // dividing by zero.
  const double range = s.maximum - s.minimum;
  switch (s.bin_function) {
    case 2:
      // One bin per whole step from the minimum: with minimum 10, the value 13 falls in bin 3.
      return clamp_bin(std::trunc(v - s.minimum), n);
    case 3:
      // Equal widths over the range: for 0 to 100 in 4 bins, 30 gives 1.2 and so bin 1, while 100
      // gives 4 and is clamped to bin 3.
      return range > 0 ? clamp_bin(std::trunc((v - s.minimum) / range * n), n) : 0;
    case 4:
      return range > 0 ? clamp_bin(std::trunc(std::log2(v + 1 - s.minimum) / range * n), n) : 0;
    case 5: {
      // Needs ascending breaks and at least 2 bins, since the last break sits at n - 2. A value
      // equal to a break belongs to the bin above it: with breaks 10 and 20, 5 goes to bin 0, 10
      // to bin 1 and 20 to bin 2.
      if (v >= s.bin_breaks[n - 2]) return n - 1;
      for (int32_t i = 0; i < n - 1; ++i)
        if (s.bin_breaks[i] > v) return i;
      // With ascending breaks only NaN gets here, as it fails every comparison above.
      return n - 1;
    }
    default:
      return -1;
  }
}

}  // namespace vak::raster

// Works in up to two passes over the tiles: the first finds minimum, maximum and sums, the second
// fills the bins, whose limits depend on the first. On entry stats carries the wanted bin
// function, bin count and breaks. On success it also holds a calloc'ed histogram that passes to
// the caller; after a failure the other fields may be changed already, but no histogram is set.
int rasterband_compute_stats(server_handle* h, const RASTERBAND* band, RASTERBAND_STATS* stats) {
  using namespace vak;
  if (band == nullptr || stats == nullptr) return VK_INVALID_POINTER;
  // Also guarantees the positive tile sides that the divisions below need.
  if (rasterband_check(band) != 0) return VK_INVALID_PARAM_VALUE;
  const int32_t compression = pixel::compression_of(band->band_types);
  if (compression != pixel::kCompressNone && compression != pixel::kCompressLz77 &&
      compression != pixel::kCompressJpeg)
    return VK_INVALID_COMPRESSION_TYPE;
  const int32_t pixel_type = pixel::pixel_type_of(band->band_types);
  pyramid::PixelAccess access;
  if (int r = pyramid::pixel_access_of(pixel_type, &access); r != 0) return r;
  const bool small = small_type(pixel_type);
  // The histogram pointer is overwritten at the end, so one that is already set is refused rather
  // than lost.
  if (stats->histogram != nullptr) return VK_FAILURE;
  if (!small) {
    const int32_t f = stats->bin_function;
    const int32_t n = stats->bin_count;
    // Checked before any tile is read. Bin function 1 is left out because its bin count is
    // replaced later, and the small types because theirs is fixed.
    if (f >= 2 && f <= 5 && (n < (f == 5 ? 2 : 1) || n > kMaxBins)) return VK_INVALID_PARAM_VALUE;
    if (f == 5 && stats->bin_breaks == nullptr) return VK_INVALID_POINTER;
  }

  int32_t px = 0, py = 0, first_column = 0, first_row = 0;
  rasterband_grid_offsets(band, &px, &py, &first_column, &first_row);
  const int32_t tw = band->block_width;
  const int32_t th = band->block_height;
  // Tiles needed to cover the band, rounded up, with px the pixels before the band in its first
  // tile. Width 1000, px 100 and tile width 256 give 1355 / 256, so 5 columns. The sum is 64-bit
  // because a width near the int32 limit would overflow.
  const auto columns = static_cast<int32_t>((static_cast<int64_t>(band->width) + px + tw - 1) / tw);
  const auto rows = static_cast<int32_t>((static_cast<int64_t>(band->height) + py + th - 1) / th);
  pyramid::TileSize size;
  if (int r = pyramid::tile_size_of(tw, th, access.bits, &size); r != 0) return r;
  const int32_t L = size.length();
  std::vector<unsigned char> tile, scratch;
  try {
    tile.assign(static_cast<std::size_t>(L), 0);
    scratch.assign(static_cast<std::size_t>(L) * 2 + 16, 0);
  } catch (const std::bad_alloc&) {
    return VK_OUT_OF_SVMEM;
  }
  CodecHolder codec;
  if (int r = VKS_codec_init(&codec.codec); r != 0) return r;

  StreamHolder stream;
  db_stream_settings settings;
  // A threaded server uses 0 in place of its server id, so next stream id 7 gives the name "0_7".
  std::snprintf(settings.name, sizeof settings.name, "%d_%d", h->threaded != 0 ? 0 : h->server_id,
                h->next_stream_id);
  for (int i = 0; i < kDbStreamSettings && i < kStreamSpecSlots; ++i) settings.spec[i] = h->stream_spec[i];
  int r = DB_stream_init(&stream.stream, h->db, h->user, settings);
  // The pixel fetch below passes only the band id, so the stream has to know the raster column
  // beforehand.
  if (r == 0) r = DB_stream_set_rastercolumn_id(stream.stream, band->rastercolumn_id);
  if (r != 0) return r;

  BitmapHolder mask;
  int32_t mask_columns = 0, mask_rows = 0;
  r = DB_rasterband_get_bitmap_mask(h->db, band, &mask.bitmap, &mask_columns, &mask_rows);
  if (r != 0) return r;

  double counts[kMaxBins] = {};
  int64_t count = 0;
  double sum = 0, squares = 0;
  if (small) {
    // Whatever function and count the caller asked for is replaced: 1, 4 and 8 bits give 2, 16 and
    // 256 direct bins.
    stats->bin_function = 2;
    stats->bin_count = 1 << (access.bits == 1 ? 1 : access.bits == 4 ? 4 : 8);
  }

  // Every valid pixel of every stored, marked tile of the window, handed to
  // visit(value).
  auto walk = [&](auto&& visit) -> int {
    for (int32_t j = 0; j < rows; ++j) {
      for (int32_t i = 0; i < columns; ++i) {
        if (mask.bitmap != nullptr) {
          // The mask is counted from the window's first tile, highest bit first. With 10 mask
          // columns, row 1 and column 3 make bit 13: byte 1, mask 0x04. A tile outside the mask
          // counts as unmarked; without a mask every tile is tried.
          const int64_t bit = static_cast<int64_t>(j) * mask_columns + i;
          if (i >= mask_columns || j >= mask_rows || (mask.bitmap->bits[bit >> 3] & (0x80 >> (bit & 7))) == 0)
            continue;
        }
        const unsigned char* data = nullptr;
        int32_t length = 0;
        // The fetch takes tile numbers of the stored grid, hence the added first row and column.
        int rc = DB_stream_fetch_pixel_data(stream.stream, band->rasterband_id, 0, first_row + j,
                                            first_column + i, &data, &length);
        if (rc != 0) return rc;
        // A tile that is not stored adds nothing and is no error.
        if (data == nullptr) continue;
        rc = VKS_pixel_data_decode(codec.codec, data, &length, tile.data(), L, size.pixel_bytes,
                                   band->band_types, scratch.data(), static_cast<int32_t>(scratch.size()));
        if (rc != 0) return rc;
        // The decoder changes length from the stored to the unpacked size. The full length means a
        // pixel mask follows the pixels; the pixel bytes alone mean that every pixel is valid.
        const bool masked = length == L;
        if (!masked && length != size.pixel_bytes) return VK_FAILURE;
        const unsigned char* bits = tile.data() + size.pixel_bytes;
        for (int32_t p = 0; p < tw * th; ++p) {
          if (masked && (bits[p >> 3] & (0x80 >> (p & 7))) == 0) continue;
          double v = 0;
          access.read(tile.data(), p, &v);
          visit(v);
        }
      }
    }
    return 0;
  };

  r = walk([&](double v) {
    if (count == 0) {
      // The first valid value seeds both limits, so no artificial start value can end up in the
      // result.
      stats->minimum = stats->maximum = v;
    } else {
      if (v < stats->minimum) stats->minimum = v;
      if (v > stats->maximum) stats->maximum = v;
    }
    ++count;
    sum += v;
    squares += v * v;
    if (small) {
      // Type 65 is shifted so that -128 counts in bin 0 and 127 in bin 255. Bins of small types
      // start at the type's lowest value, not at the minimum found.
      const auto index = static_cast<int32_t>(pixel_type == 65 ? v + 128 : v) & 0xFF;
      counts[index] += 1;
    }
  });
  if (r != 0) return r;

  // No valid pixel: every figure 0; one: no deviation.
  if (count == 0) stats->minimum = stats->maximum = 0;
  stats->mean = count > 0 ? sum / static_cast<double>(count) : 0;
  // Sample deviation from the running sums: 2, 4 and 6 give sum 12 and squares 56, so (56 - 48) /
  // 2 = 4 and a deviation of 2. The fmax catches a tiny negative difference from rounding, which
  // would make the root NaN.
  stats->std_dev = count > 1 ? std::sqrt(std::fmax(0.0, (squares - sum * sum / static_cast<double>(count)) /
                                                            static_cast<double>(count - 1)))
                             : 0;
  // Only the reported number is capped; mean and deviation use the full 64-bit count.
  stats->pixel_count = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);

  if (!small) {
    const bool integer = pixel_type == 128 || pixel_type == 129 || pixel_type == 256 || pixel_type == 257;
    // Integers from 5 to 14 get 10 direct bins. A band without valid pixels has both limits 0 and
    // gets a single bin.
    if (integer && stats->bin_function == 1 && stats->maximum - stats->minimum + 1 <= kMaxBins) {
      stats->bin_function = 2;
      stats->bin_count = static_cast<int32_t>(stats->maximum - stats->minimum + 1);
    }
    if (stats->bin_function == 1) {
      stats->bin_function = 3;
      stats->bin_count = kMaxBins;
    }
    // Catches the bin functions outside 1 to 5, whose bin count has not been checked until now.
    if (stats->bin_count < 1 || stats->bin_count > kMaxBins) return VK_INVALID_PARAM_VALUE;
  }
  auto* histogram =
      static_cast<double*>(std::calloc(static_cast<std::size_t>(stats->bin_count), sizeof(double)));
  if (histogram == nullptr) return VK_OUT_OF_SVMEM;
  if (small) {
    std::memcpy(histogram, counts, sizeof(double) * static_cast<std::size_t>(stats->bin_count));
  } else if (count > 0) {
    // The tiles are fetched and decoded again instead of being kept in memory. Without valid
    // pixels this pass is skipped and the bins stay 0.
    r = walk([&](double v) {
      const int32_t bin = vak::raster::histogram_bin(*stats, v);
      if (bin >= 0) histogram[bin] += 1;
    });
    if (r != 0) {
      std::free(histogram);
      return r;
    }
  }
  // Set only after the second pass has succeeded, so a failed call leaves no pointer to freed
  // memory.
  stats->histogram = histogram;
  return 0;
}
