// Raster bitmaps (a bit per cell of a grid: a band's mask, or the tiles a
// load touches) and the serialized band objects the database keeps beside a
// band: the bitmap (auxiliary object 1) and the statistics (object 2).
//
// Serialized bitmap (little-endian header):
//   0-3 bit_count, 4-7 byte_count, 8-11 width, 12-15 height (int32),
//   16-19 reserved (written 0, never read), 20.. byte_count bytes of bits.
//
// Serialized statistics (every number big-endian, doubles IEEE 754):
//   0-3 total length L (these 4 bytes included), 4-35 the four doubles,
//   36-39 bin_function, 40-43 bin_count n, then with bin_function 5 the
//   n - 1 breaks, then the n histogram values. L = 44 + 8n, or 36 + 16n
//   with bin_function 5. Every serialized band object starts with its
//   big-endian length.
#pragma once

#include <cstddef>
#include <cstdint>

struct RASTER_BITMAP {
  int32_t bit_count;
  int32_t byte_count;  // (bit_count + 7) / 8
  int32_t width;
  int32_t height;
  unsigned char* bits;  // bit i is 0x80 >> (i % 8) of byte i / 8
};

// The statistics a RASTERBAND points to.
struct RASTERBAND_STATS {
  double minimum;
  double maximum;
  double mean;
  double std_dev;
  int32_t pixel_count;  // not serialized
  int32_t bin_function;
  int32_t bin_count;   // n
  double* bin_breaks;  // n - 1 values, used when bin_function is 5
  double* histogram;   // n values
};

namespace vak::raster {
inline constexpr int32_t kBinFunctionExplicit = 5;
inline constexpr size_t kBitmapHeader = 20;
}  // namespace vak::raster

// A cleared width x height bitmap (freed with VKS_raster_bitmap_free).
// -65 without the out pointer; -66 for a size of 0 or less or one too large;
// -999.
int VKS_raster_bitmap_create(int32_t width, int32_t height, RASTER_BITMAP** bitmap);
void VKS_raster_bitmap_free(RASTER_BITMAP* bitmap);

// Every byte 0xFF (set != 0) or 0. 0; -65.
int VKS_raster_bitmap_reset(RASTER_BITMAP* bitmap, int32_t set);

// 1 when none of the first bit_count bits is set (bits behind them in the
// last byte do not count), else 0 (also for a missing bitmap).
int VKS_raster_bitmap_is_empty(const RASTER_BITMAP* bitmap);

// The serialized form in a new allocation that the caller frees with free().
// -65 without the bitmap or out pointers; -66 for a bitmap whose counts do
// not agree; -999.
int VKS_raster_bitmap_serialize(const RASTER_BITMAP* bitmap, unsigned char** bytes, int32_t* length);

// A new bitmap, or null when the stored width or height differ from the
// expected ones, the counts do not agree with each other or with the
// length (which must be byte_count + 20), or memory runs out.
RASTER_BITMAP* VKS_raster_bitmap_deserialize(const unsigned char* bytes, int32_t length, int32_t width,
                                             int32_t height);

// (width * height + 7) / 8 + 20; 0 when either is 0 or less or the size does
// not fit an int32.
int32_t VKS_raster_bitmap_get_serialized_length(int32_t width, int32_t height);

// The serialized statistics in a new allocation that the caller frees with
// free(). -65 without the statistics, out pointers or histogram, or without
// breaks under bin function 5; -66 for a bin count that cannot be stored
// (below 1, or a length beyond an int32); -999.
int VKS_rasterband_serialize_stats(const RASTERBAND_STATS* stats, unsigned char** bytes, int32_t* length);

// The big-endian length at the start of a serialized band object; 0 for none.
int32_t VKS_rasterband_get_serialized_length(const unsigned char* bytes);
