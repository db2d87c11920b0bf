// The pyramid builder: the pixel access of each pixel type, the three
// reductions of a 2 x 2 (4 x 4) group of source tiles into one output tile,
// the source-tile fetch and the level loop.
#include "vakworker/pyramid.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "dbcatalog/raster_tiles.h"
#include "dbdata/tiles.h"
#include "protocol/pixel_compress.h"
#include "protocol/pixels.h"
#include "svrsys/status.h"

namespace vak::pyramid {
namespace {

// Mask bits run from the high end of a byte: pixel 0 is 0x80 of byte 0, pixel 10 is byte 1 with
// 0x80 >> 2 = 0x20. A set bit means the pixel is valid.
bool mask_bit(const unsigned char* mask, int32_t index) {
  return (mask[index >> 3] & (0x80 >> (index & 7))) != 0;
}
void clear_bit(unsigned char* mask, int32_t index) {
  mask[index >> 3] = static_cast<unsigned char>(mask[index >> 3] & ~(0x80 >> (index & 7)));
}

// C++ division truncates toward zero, so -1 / 256 is 0. The bicubic window needs -1 there, because
// pixel -1 belongs to the neighbouring tile.
int32_t floor_div(int32_t a, int32_t b) {
  int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The cubic B-spline at offset 0.5; the same weights serve columns and rows.
struct Weights {
  // The results are about 0.0208, 0.4792, 0.4792 and 0.0208. The last weight is taken as the
  // remainder, so the four add up to 1 and an area of constant value keeps that value.
  double w[4];
  Weights() {
    w[0] = ((-0.16666666667 * 1.5 + 1) * 1.5 - 2) * 1.5 + 1.3333333333;
    w[1] = (0.5 * 0.5 - 1) * 0.5 * 0.5 + 0.6666666667;
    w[2] = w[1];
    w[3] = 1 - w[0] - w[1] - w[2];
  }
};

// One source pixel of a 2 x 2 slot group.
struct Pixel {
  const unsigned char* tile = nullptr;
  int32_t index = 0;
  bool valid = false;
};

// Reduces one group of source tiles to one output tile of w x h pixels. It keeps references to the
// access, sizes and sources, so these must outlive it. The output buffer holds the pixels first
// and the validity mask straight after them.
class Reducer {
 public:
  Reducer(int32_t w, int32_t h, const PixelAccess& access, const TileSize& size, const Sources& sources,
          unsigned char* out)
      : w_(w),
        h_(h),
        access_(access),
        size_(size),
        sources_(sources),
        out_(out),
        out_mask_(out + size.pixel_bytes) {}

  // The mask starts as all valid and the reductions clear bits from it. The result tells the
  // caller whether the tile stayed full, which decides if the mask is stored.
  bool run(int32_t method) {
    std::memset(out_mask_, 0xFF, static_cast<std::size_t>(size_.mask_bytes));
    full_ = true;
    if (method == kBicubic) {
      bicubic();
    } else {
      two_by_two(method == kBilinear);
    }
    return full_;
  }

 private:
  const unsigned char* slot(int32_t column_slot, int32_t row_slot) const {
    // Slots are laid out column by column with a stride of 4, for both the 2 x 2 and the 4 x 4
    // group. Builder::fetch fills them by the same formula, so the two must change together.
    return sources_.slot[column_slot * 4 + row_slot];
  }

  // Source pixel (X, Y) of the 2 x 2 group, 0 <= X < 2w, 0 <= Y < 2h.
  Pixel pixel2(int32_t X, int32_t Y) const {
    // Picks the tile, then makes the position local to it. With w = 256, X = 300 falls in slot
    // column 1 at local column 44. A pixel whose slot is absent comes back invalid with a null
    // tile.
    const int32_t cs = X < w_ ? 0 : 1;
    const int32_t rs = Y < h_ ? 0 : 1;
    Pixel p;
    p.tile = slot(cs, rs);
    if (p.tile == nullptr) return p;
    p.index = (Y - rs * h_) * w_ + (X - cs * w_);
    p.valid = mask_bit(p.tile + size_.pixel_bytes, p.index);
    return p;
  }

  // Must be given a pixel that has a tile, as the pointer is passed on unchecked; the callers test
  // valid first.
  double value(const Pixel& p) const {
    double v = 0;
    access_.read(p.tile, p.index, &v);
    return v;
  }

  // Clears the pixel's mask bit and leaves its value alone. Pixels that lie wholly over an absent
  // slot pass false, so they do not end the tile's full state.
  void invalid(int32_t index, bool clears_full) {
    clear_bit(out_mask_, index);
    if (clears_full) full_ = false;
  }

  // The slot row (0 or 1) that holds both source rows (columns) of an output
  // row (column), or -1 when they straddle the two.
  static int32_t slot_of_pair(int32_t first, int32_t size) {
    // With an even size a pair never straddles. With size 5, output row 2 reads source rows 4 and
    // 5, one in each slot, and the result is -1.
    if (first + 1 < size) return 0;
    if (first >= size) return 1;
    return -1;
  }

  // Pixels of 1 and 4 bits share a byte with their neighbours, so they go through the reader and
  // writer. Wider ones are copied as bytes, which keeps the exact value with no trip through
  // double.
  void copy_pixel(const Pixel& from, int32_t index) {
    switch (access_.bits) {
      case 1:
      case 4: {
        access_.write(out_, index, value(from));
        break;
      }
      default: {
        const int32_t bytes = access_.bits / 8;
        std::memcpy(out_ + static_cast<std::size_t>(index) * bytes,
                    from.tile + static_cast<std::size_t>(from.index) * bytes,
                    static_cast<std::size_t>(bytes));
      }
    }
  }

  void two_by_two(bool bilinear) {
    for (int32_t y = 0; y < h_; ++y) {
      // The slot tests here and below skip whole absent tiles before looking at pixels. They apply
      // when the pair lies in one slot; straddling pairs go through pixel2, which handles a null
      // slot itself.
      const int32_t row_slot = slot_of_pair(2 * y, h_);
      const bool row_absent = row_slot >= 0 && slot(0, row_slot) == nullptr && slot(1, row_slot) == nullptr;
      for (int32_t x = 0; x < w_; ++x) {
        const int32_t index = y * w_ + x;
        if (row_absent) {
          invalid(index, false);
          continue;
        }
        if (row_slot >= 0) {
          const int32_t column_slot = slot_of_pair(2 * x, w_);
          if (column_slot >= 0 && slot(column_slot, row_slot) == nullptr) {
            invalid(index, false);
            continue;
          }
        }
        // Lower right first.
        const Pixel p[4] = {pixel2(2 * x + 1, 2 * y + 1), pixel2(2 * x, 2 * y + 1), pixel2(2 * x + 1, 2 * y),
                            pixel2(2 * x, 2 * y)};
        // The first valid pixel in the order lower right, lower left, upper right, upper left
        // gives the output value when the method is not bilinear.
        const Pixel* first = nullptr;
        for (const Pixel& q : p) {
          if (q.valid) {
            first = &q;
            break;
          }
        }
        if (first == nullptr) {
          invalid(index, true);
        } else if (!bilinear) {
          copy_pixel(*first, index);
        } else {
          bilinear_pixel(p, index);
        }
      }
    }
  }

  // p: lower right, lower left, upper right, upper left; at least one valid.
  void bilinear_pixel(const Pixel (&p)[4], int32_t index) {
    // Puts the pixels back into picture order, upper row then lower row, because the average is
    // taken per row first.
    const Pixel* rows[2][2] = {{&p[3], &p[2]}, {&p[1], &p[0]}};
    // The reader is compared as well as the width, since signed 8-bit pixels are also 8 bits wide
    // and must take the general path.
    if (access_.bits == 8 && access_.read == VKS_pixel_read_uchar) {
      // The mean times 4, formed exactly.
      int32_t sum4 = 0, counted = 0;
      for (const auto& row : rows) {
        const int32_t n = (row[0]->valid ? 1 : 0) + (row[1]->valid ? 1 : 0);
        if (n == 0) continue;
        int32_t s = 0;
        for (const Pixel* q : row)
          if (q->valid) s += q->tile[q->index];
        // Adds four times the row's mean: two pixels give s / 2 * 4 = s * 2, one pixel gives s *
        // 4.
        sum4 += n == 2 ? s * 2 : s * 4;
        ++counted;
      }
      // The sum is even here, so halving loses nothing. With 10 and 20 above and a single 30
      // below, sum4 is 60 + 120 = 180, halved to 90. That is 22 with remainder 2, rounded up to
      // 23, from an exact mean of 22.5.
      if (counted == 2) sum4 /= 2;
      int32_t v = sum4 / 4;
      if (sum4 % 4 >= 2) ++v;
      out_[index] = static_cast<unsigned char>(v > 255 ? 255 : v);
      return;
    }
    double total = 0;
    int32_t counted = 0;
    for (const auto& row : rows) {
      double s = 0;
      int32_t n = 0;
      for (const Pixel* q : row) {
        if (!q->valid) continue;
        s += value(*q);
        ++n;
      }
      if (n == 0) continue;
      // The mean of the row means, not of all valid pixels: a lone pixel in its row weighs as much
      // as the two of the other row together.
      total += s / n;
      ++counted;
    }
    // The division is by 1 or 2: the caller guarantees at least one valid pixel, so at least one
    // row was counted.
    access_.write(out_, index, total / counted);
  }

  void bicubic() {
    // Built on the first call and shared by later ones, as the weights do not depend on the tile.
    static const Weights weights;
    const double* wt = weights.w;
    for (int32_t y = 0; y < h_; ++y) {
      for (int32_t x = 0; x < w_; ++x) {
        const int32_t index = y * w_ + x;
        double v[4][4] = {};
        bool ok[4][4] = {};
        for (int32_t r = 0; r < 4; ++r) {
          // The window covers source rows 2y - 1 to 2y + 2, so it can reach one row outside the 2
          // x 2 tiles on either side. With h = 256, y = 0 starts at row -1, which is slot row 0,
          // local row 255; y = 255 ends at row 512, which is slot row 3, local row 0.
          const int32_t Y = 2 * y - 1 + r;
          const int32_t rs = floor_div(Y, h_) + 1;
          const int32_t ys = Y - (rs - 1) * h_;
          for (int32_t c = 0; c < 4; ++c) {
            const int32_t X = 2 * x - 1 + c;
            const int32_t cs = floor_div(X, w_) + 1;
            const int32_t xs = X - (cs - 1) * w_;
            const unsigned char* tile = slot(cs, rs);
            if (tile == nullptr) continue;
            const int32_t i = ys * w_ + xs;
            if (!mask_bit(tile + size_.pixel_bytes, i)) continue;
            ok[r][c] = true;
            access_.read(tile, i, &v[r][c]);
          }
        }
        // These four are the pixels the output pixel covers. When none is valid the output is
        // invalid, even if the ring around them has data, so valid areas do not grow outward from
        // level to level.
        if (!ok[1][1] && !ok[1][2] && !ok[2][1] && !ok[2][2]) {
          invalid(index, true);
          continue;
        }
        double row_value[4] = {};
        bool has[4] = {};
        for (int32_t r = 0; r < 4; ++r) {
          // Gaps in a row take the value of its first valid pixel, so the weights still add up to
          // 1. With only 10 and 20 valid in the middle, the row is weighed as 10, 10, 20, 10 and
          // gives about 14.79.
          int32_t first = -1;
          for (int32_t c = 0; c < 4 && first < 0; ++c)
            if (ok[r][c]) first = c;
          if (first < 0) continue;
          has[r] = true;
          double s = 0;
          for (int32_t c = 0; c < 4; ++c) s += wt[c] * (ok[r][c] ? v[r][c] : v[r][first]);
          row_value[r] = s;
        }
        // Rows without a valid pixel are filled the same way, from the first row that has one. The
        // centre test above guarantees that the search ends.
        int32_t first_row = 0;
        while (!has[first_row]) ++first_row;  // a centre pixel is valid
        double s = 0;
        for (int32_t r = 0; r < 4; ++r) s += wt[r] * (has[r] ? row_value[r] : row_value[first_row]);
        access_.write(out_, index, s);
      }
    }
  }

  int32_t w_, h_;
  const PixelAccess& access_;
  const TileSize& size_;
  const Sources& sources_;
  unsigned char* out_;
  unsigned char* out_mask_;
  bool full_ = true;
};

}  // namespace

// The third value is the number of bits per pixel. It sizes the tile buffers and decides how
// copy_pixel moves a pixel, so it has to agree with the reader and writer beside it.
int pixel_access_of(int32_t pixel_type, PixelAccess* out) {
  if (out == nullptr) return VK_INVALID_POINTER;
  switch (pixel_type) {
    case 8:
      *out = {VKS_pixel_read_1bit, VKS_pixel_write_1bit, 1};
      break;
    case 32:
      *out = {VKS_pixel_read_4bit, VKS_pixel_write_4bit, 4};
      break;
    case 64:
      *out = {VKS_pixel_read_uchar, VKS_pixel_write_uchar, 8};
      break;
    case 65:
      *out = {VKS_pixel_read_char, VKS_pixel_write_char, 8};
      break;
    case 128:
      *out = {VKS_pixel_read_ushort, VKS_pixel_write_ushort, 16};
      break;
    case 129:
      *out = {VKS_pixel_read_short, VKS_pixel_write_short, 16};
      break;
    case 256:
      *out = {VKS_pixel_read_ulong, VKS_pixel_write_ulong, 32};
      break;
    case 257:
      *out = {VKS_pixel_read_long, VKS_pixel_write_long, 32};
      break;
    case 258:
      *out = {VKS_pixel_read_float, VKS_pixel_write_float, 32};
      break;
    case 512:
      *out = {VKS_pixel_read_double, VKS_pixel_write_double, 64};
      break;
    default:
      return VK_INVALID_PARAM_VALUE;  // 64-bit real (514) among them: no reader
  }
  return 0;
}

// Both parts are rounded up to whole bytes: a 3 x 3 tile of 1-bit pixels takes 2 bytes for its 9
// pixels and 2 more for the mask.
int tile_size_of(int32_t width, int32_t height, int32_t bits, TileSize* out) {
  if (out == nullptr) return VK_INVALID_POINTER;
  if (width <= 0 || height <= 0 || bits <= 0) return VK_INVALID_PARAM_VALUE;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  const int64_t p = (pixels * bits + 7) / 8;
  const int64_t m = (pixels + 7) / 8;
  // Room for the 4-byte length and the encoder's margin too.
  if (p + m > (std::numeric_limits<int32_t>::max() - 64) / 2) return VK_INVALID_PARAM_VALUE;
  // The limit above keeps both values within 32 bits, so the casts lose nothing.
  out->pixel_bytes = static_cast<int32_t>(p);
  out->mask_bytes = static_cast<int32_t>(m);
  return 0;
}

// A null entry in sources stands for a tile outside the grid. The caller provides an output buffer
// with room for the pixels and the mask.
bool reduce(int32_t method, int32_t width, int32_t height, const PixelAccess& access, const TileSize& size,
            const Sources& sources, unsigned char* out) {
  Reducer r(width, height, access, size, sources, out);
  return r.run(method);
}

void grid_offsets(const RASTERBAND& band, int32_t* px, int32_t* py, int32_t* tile_column, int32_t* tile_row) {
  db_rasterband_tile_offsets(&band, px, py, tile_column, tile_row);
}

}  // namespace vak::pyramid

using namespace vak::pyramid;

int raster_default_max_level(int32_t width, int32_t height, int32_t* max_level) {
  if (max_level == nullptr) return vak::VK_INVALID_POINTER;
  auto level = [](int32_t n) {
    if (n <= 64) return 1;
    const double d = n <= 1024 ? 6 : n <= 10240 ? 7 : n <= 102400 ? 8 : 9;
    return static_cast<int32_t>(std::log2(static_cast<double>(n)) - d + 0.5);
  };
  // Each side gets its own level count, truncated after the 0.5 is added. The larger one wins
  // unless it is more than 4 above the smaller: 100000 x 100 gives 9 and 1, so the result is 1 + 4
  // = 5.
  const int32_t lw = level(width);
  const int32_t lh = level(height);
  const int32_t low = lw < lh ? lw : lh;
  const int32_t high = lw < lh ? lh : lw;
  *max_level = high - low > 4 ? low + 4 : high;
  return 0;
}

int raster_tile_index(double dx, double dy, int32_t tile_width, int32_t tile_height, double cell_x,
                      double cell_y, int32_t* column, int32_t* row) {
  if (column == nullptr || row == nullptr) return vak::VK_INVALID_POINTER;
  // The negated comparisons also reject NaN cell sizes, which a plain test for <= 0 would let
  // through.
  if (tile_width <= 0 || tile_height <= 0 || !(cell_x > 0) || !(cell_y > 0))
    return vak::VK_INVALID_PARAM_VALUE;
  // The offset is rounded to a whole pixel before the tile is chosen. With cells of 10 and
  // 256-pixel tiles, 2559.9999 becomes pixel 256 and tile 1; without the rounding it would land in
  // tile 0. The floor puts pixel -1 in tile -1.
  const double c = std::floor(std::round(dx / cell_x) / tile_width);
  const double r = std::floor(std::round(dy / cell_y) / tile_height);
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  // The range is tested while the values are still doubles, because casting one that does not fit
  // an int32_t is undefined. NaN fails the test too.
  if (!(c >= lo && c <= hi && r >= lo && r <= hi)) return vak::VK_INVALID_PARAM_VALUE;
  *column = static_cast<int32_t>(c);
  *row = static_cast<int32_t>(r);
  return 0;
}

namespace {

// Ends the codec on whichever return path the build takes.
struct CodecHolder {
  CODEC* codec = nullptr;
  ~CodecHolder() {
    if (codec != nullptr) VKS_codec_end(codec);
  }
};

// One band's builder state: its buffers, made once and reused for every tile.
struct BandBuild {
  const RASTERBAND* band = nullptr;
  PixelAccess access;
  TileSize size;
  int32_t slots = 4;                  // 16 for bicubic
  std::vector<unsigned char> source;  // slots x L
  std::vector<unsigned char> scratch;
  // A present slot lies inside the grid and has been loaded; a missing one is present but has no
  // stored tile, so its buffer is zeros. Absent slots reach the reducer as null, missing ones as
  // tiles with no valid pixel.
  bool present[16] = {};
  bool missing[16] = {};
};

// Loads source tiles and stores output tiles for one build. It owns none of the stream, raster and
// codec it uses. A band must go through prepare before fetch or store touches its buffers.
class Builder {
 public:
  Builder(db_stream* stream, const RASTERATTR& raster, CODEC* codec)
      : stream_(stream), raster_(raster), codec_(codec) {}

  int prepare(BandBuild* b, const RASTERBAND& band, int32_t method) {
    b->band = &band;
    int r = pixel_access_of(vak::pixel::pixel_type_of(band.band_types), &b->access);
    // Needs the bits per pixel that the line above fills in, so the order matters.
    if (r == 0) r = tile_size_of(band.block_width, band.block_height, b->access.bits, &b->size);
    if (r != 0) return r;
    const int32_t c = vak::pixel::compression_of(band.band_types);
    if (c != vak::pixel::kCompressNone && c != vak::pixel::kCompressLz77 && c != vak::pixel::kCompressJpeg)
      return vak::VK_INVALID_COMPRESSION_TYPE;
    b->slots = method == kBicubic ? 16 : 4;
    const auto L = static_cast<std::size_t>(b->size.length());
    try {
      // Room for 16 tiles whatever the method: slots are numbered column * 4 + row, so even a 2 x
      // 2 group reaches slot 5.
      b->source.assign(L * 16, 0);
      b->scratch.assign(static_cast<std::size_t>(static_cast<double>(L) * 1.01 + 12.5), 0);
    } catch (const std::bad_alloc&) {
      return vak::VK_OUT_OF_SVMEM;
    }
    return 0;
  }

  unsigned char* slot_buffer(BandBuild& b, int32_t slot) {
    return b.source.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(b.size.length());
  }

  // One slot: the stored tile decoded, or zeros (all pixels invalid) when
  // there is none.
  int fetch_slot(BandBuild& b, int32_t slot, int32_t level, int32_t row, int32_t column) {
    unsigned char* into = slot_buffer(b, slot);
    const int32_t L = b.size.length();
    // The cleared mask is what makes a missing tile read as all invalid, so this must come before
    // the early return for a tile that is not stored.
    std::memset(into, 0, static_cast<std::size_t>(L));
    b.present[slot] = true;
    b.missing[slot] = false;
    const unsigned char* data = nullptr;
    int32_t length = 0;
    int r = DB_stream_fetch_pixel_data(stream_, b.band->rasterband_id, level, row, column, &data, &length);
    if (r != 0) return r;
    if (data == nullptr) {
      b.missing[slot] = true;
      return 0;
    }
    r = VKS_pixel_data_decode(codec_, data, &length, into, L, b.size.pixel_bytes, b.band->band_types,
                              b.scratch.data(), static_cast<int32_t>(b.scratch.size()));
    if (r != 0) return r;
    // A stored tile of just the pixel bytes carries no mask, which means all its pixels are valid.
    // The build stores full tiles in this form.
    if (length == b.size.pixel_bytes) {
      std::memset(into + b.size.pixel_bytes, 0xFF, static_cast<std::size_t>(b.size.mask_bytes));
    } else if (length != L) {
      return vak::VK_FAILURE;  // neither with nor without a mask
    }
    return 0;
  }

  // The sources of output tile (i, j) of level k; the level below has
  // C' x R' tiles; (f, g) is the band's first level-0 tile.
  int fetch(BandBuild& b, int32_t method, int32_t k, int32_t i, int32_t j, int32_t below_columns,
            int32_t below_rows, int32_t f, int32_t g) {
    // Level 0 tiles are numbered from the band's first tile (f, g), while the levels built here
    // start at 0, so the shift applies only when reading level 0.
    const int32_t add_row = k == 1 ? g : 0;
    const int32_t add_column = k == 1 ? f : 0;
    const int32_t L = b.size.length();
    if (method != kBicubic) {
      for (int32_t s = 0; s < 16; ++s) b.present[s] = false;
      for (int32_t cs = 0; cs < 2; ++cs) {
        // The second column or row may lie past the edge: with 5 columns below, output tile 2
        // reads column 4, and column 5 does not exist.
        if (cs == 1 && 2 * i + 1 >= below_columns) continue;
        for (int32_t rs = 0; rs < 2; ++rs) {
          if (rs == 1 && 2 * j + 1 >= below_rows) continue;
          const int r = fetch_slot(b, cs * 4 + rs, k - 1, 2 * j + rs + add_row, 2 * i + cs + add_column);
          if (r != 0) return r;
        }
      }
    } else {
      bool column_present[4];
      // Slot columns 0 to 3 stand for source columns 2i - 1 to 2i + 2, and the rows likewise. The
      // outer two are the neighbours the 4 x 4 window reaches into.
      column_present[0] = i > 0;
      column_present[1] = true;
      column_present[2] = 2 * i + 1 < below_columns;
      column_present[3] = 2 * i + 2 < below_columns;
      bool row_present[4];
      row_present[0] = j > 0;
      row_present[1] = true;
      row_present[2] = 2 * j + 1 < below_rows;
      row_present[3] = 2 * j + 2 < below_rows;
      // Moving along a row, the right half of the previous tile's sources is
      // this tile's left half.
      const bool carry = i > 0;
      // Tile 2 reads source columns 3 to 6 and tile 3 reads 5 to 8, so 5 and 6 are copied instead
      // of fetched again. This relies on fetch being called for i = 0, 1, 2 and so on within one
      // row of one band. Slot columns 0 and 1 must be filled before 2 and 3 are marked absent.
      for (int32_t cs = 0; cs < 4; ++cs) {
        for (int32_t rs = 0; rs < 4; ++rs) {
          const int32_t s = cs * 4 + rs;
          if (carry && cs < 2) {
            const int32_t from = (cs + 2) * 4 + rs;
            b.present[s] = b.present[from];
            b.missing[s] = b.missing[from];
            if (b.present[s])
              std::memcpy(slot_buffer(b, s), slot_buffer(b, from), static_cast<std::size_t>(L));
            continue;
          }
          b.present[s] = false;
        }
      }
      // After a carry only the two right-hand columns are read, at most 8 tiles instead of 16.
      for (int32_t cs = carry ? 2 : 0; cs < 4; ++cs) {
        if (!column_present[cs]) continue;
        for (int32_t rs = 0; rs < 4; ++rs) {
          if (!row_present[rs]) continue;
          const int r =
              fetch_slot(b, cs * 4 + rs, k - 1, 2 * j - 1 + rs + add_row, 2 * i - 1 + cs + add_column);
          if (r != 0) return r;
        }
      }
      // Carried slots beyond the grid rows stay absent as well.
      for (int32_t cs = 0; cs < 4; ++cs)
        for (int32_t rs = 0; rs < 4; ++rs)
          if (!row_present[rs] || !column_present[cs]) b.present[cs * 4 + rs] = false;
    }
    bool any = false;
    for (int32_t s = 0; s < 16; ++s)
      if (b.present[s] && !b.missing[s]) any = true;
    return any ? 0 : vak::VK_NULL_VALUE;  // every source tile is missing: the output tile is skipped
  }

  int store(BandBuild& b, unsigned char* work, int32_t length, int32_t k, int32_t i, int32_t j) {
    const int32_t w = b.band->block_width;
    const int32_t h = b.band->block_height;
    // The quality sits in the upper 16 bits; the unsigned cast keeps a set top bit from being
    // spread by the shift.
    const auto quality = static_cast<int32_t>(static_cast<uint32_t>(raster_.compression) >> 16);
    // The pixels start 4 bytes into the work buffer. The encoder updates the length, so it must
    // run before the insert, which takes the buffer from its beginning. The insert expects row
    // before column, hence j, i.
    int r = VKS_pixel_data_encode(codec_, work + 4, &length, b.size.pixel_bytes, b.band->band_types, quality,
                                  w, h, b.scratch.data(), static_cast<int32_t>(b.scratch.size()));
    if (r == 0) r = DB_execute_insert_tile(stream_, b.band->rasterband_id, j, i, k, work, length);
    return r;
  }

 private:
  db_stream* stream_;
  const RASTERATTR& raster_;
  CODEC* codec_;
};

// Tests pixel bits one by one because the padding bits of the last byte stay set from the initial
// 0xFF fill. With 9 pixels, 7 bits of the second byte are padding, and a comparison of whole bytes
// would never find the mask empty.
bool mask_empty(const unsigned char* mask, int32_t bits) {
  for (int32_t i = 0; i < bits; ++i)
    if ((mask[i >> 3] & (0x80 >> (i & 7))) != 0) return false;
  return true;
}

// Meant for a >= 0 and b > 0. The sum must fit 32 bits, which the build checks for its level-0
// extent before calling.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

// Builds levels 1 to top, each from the stored tiles of the level below, so a level must be
// complete for all bands before the next begins. Returns 0 without work when no levels or bands
// are asked for, and stops at the first failure without removing tiles already inserted.
int raster_pyramid_build(db_stream* stream, const RASTERBAND* bands, int32_t band_count,
                         const RASTERATTR* raster, unsigned char* work, int32_t work_size) {
  if (raster == nullptr) return vak::VK_INVALID_POINTER;
  if (raster->max_level <= 0 || band_count <= 0 || bands == nullptr) return 0;
  if (stream == nullptr) return vak::VK_INVALID_POINTER;
  const RASTERBAND& first = bands[0];
  // One word holds both settings: band_flags of 0x00050002 means method 2 and top level 5. Both
  // must match the raster's own attributes.
  const int32_t method = first.band_flags & 7;
  const auto top = static_cast<int32_t>(static_cast<uint32_t>(first.band_flags) >> 16);
  if (top != raster->max_level || method != raster->interpolation || method == 0 || method > kBicubic)
    return vak::VK_INVALID_PARAM_VALUE;
  if (first.width < 1 || first.height < 1 || first.block_width < 1 || first.block_height < 1)
    return vak::VK_INVALID_PARAM_VALUE;

  CodecHolder codec;
  if (const int r = VKS_codec_init(&codec.codec); r != 0) return r;
  Builder builder(stream, *raster, codec.codec);
  std::vector<BandBuild> builds(static_cast<std::size_t>(band_count));
  int32_t largest = 0;
  for (int32_t n = 0; n < band_count; ++n) {
    // The tile grid is worked out once from the first band and used for all of them, so the block
    // sizes must agree. Pixel types may differ, which is why the largest tile length is tracked.
    if (bands[n].block_width != first.block_width || bands[n].block_height != first.block_height)
      return vak::VK_INVALID_PARAM_VALUE;
    if (const int r = builder.prepare(&builds[n], bands[n], method); r != 0) return r;
    if (builds[n].size.length() > largest) largest = builds[n].size.length();
  }
  // The output tile after 4 bytes of length: the caller's buffer when it is
  // large enough for a raw tile, else one of our own.
  std::vector<unsigned char> own;
  if (work == nullptr || work_size < largest + 4) {
    try {
      own.assign(static_cast<std::size_t>(largest) + 4, 0);
    } catch (const std::bad_alloc&) {
      return vak::VK_OUT_OF_SVMEM;
    }
    work = own.data();
  }

  int32_t px = 0, py = 0, f = 0, g = 0;
  grid_offsets(first, &px, &py, &f, &g);
  const int32_t tw = first.block_width;
  const int32_t th = first.block_height;
  // The offsets px and py count toward the extent. With px = 100, a width of 1000 and 256-pixel
  // tiles, 1100 pixels need 5 columns where 1000 would need 4.
  int64_t W = static_cast<int64_t>(first.width) + px;
  int64_t H = static_cast<int64_t>(first.height) + py;
  // Leaves room for the tile size that ceil_div adds, so the 32-bit arithmetic below cannot
  // overflow.
  if (W > std::numeric_limits<int32_t>::max() - tw || H > std::numeric_limits<int32_t>::max() - th)
    return vak::VK_INVALID_PARAM_VALUE;
  int32_t below_columns = ceil_div(static_cast<int32_t>(W), tw);
  int32_t below_rows = ceil_div(static_cast<int32_t>(H), th);

  for (int32_t k = 1; k <= top; ++k) {
    // Halving rounds up so that an odd last column or row is kept: 1100 becomes 550, 275 and 138,
    // which is 3, 2 and then 1 column of 256 pixels.
    W = (W + 1) / 2;
    H = (H + 1) / 2;
    const int32_t columns = ceil_div(static_cast<int32_t>(W), tw);
    const int32_t rows = ceil_div(static_cast<int32_t>(H), th);
    for (BandBuild& b : builds) {
      for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < columns; ++i) {
          unsigned char* out = work + 4;
          // The reducer leaves invalid pixels unwritten, and the buffer still holds the previous
          // tile's encoded bytes, so it is cleared to make those pixels zero.
          std::memset(out, 0, static_cast<std::size_t>(b.size.length()));
          int r = builder.fetch(b, method, k, i, j, below_columns, below_rows, f, g);
          // No stored source: nothing to store (a bicubic row still carries
          // this tile's right-hand slots to the next one).
          if (r == vak::VK_NULL_VALUE) continue;
          if (r != 0) return r;
          Sources sources;
          for (int32_t s = 0; s < 16; ++s)
            sources.slot[s] = b.present[s] ? builder.slot_buffer(b, s) : nullptr;
          const bool full = reduce(method, tw, th, b.access, b.size, sources, out);
          int32_t length = b.size.length();
          if (full) {
            length = b.size.pixel_bytes;
          } else if (mask_empty(out + b.size.pixel_bytes, tw * th)) {
            // A tile without a valid pixel is not stored; the next level finds it missing and
            // treats it as all invalid.
            continue;
          }
          r = builder.store(b, work, length, k, i, j);
          if (r != 0) return r;
        }
      }
    }
    // The next level reads the tiles just stored, so their grid becomes the grid below.
    below_columns = columns;
    below_rows = rows;
  }
  return 0;
}
