// The pyramid builder: the reduced-resolution levels of raster bands. Level k
// holds every band at half the resolution of level k - 1, in tiles of the
// same size, from level 1 up to the band's maximum level. Each output tile is
// computed from the 2 x 2 (nearest, bilinear) or 4 x 4 (bicubic) tiles below
// it, pixel by pixel, honouring the tiles' pixel masks.
//
// A tile in memory: p = (tile width x tile height x bits per pixel + 7) / 8
// pixel bytes, then m = (tile width x tile height + 7) / 8 mask bytes (one
// bit a pixel in row order, most significant bit first, 1 = valid). An output
// tile whose every covered pixel is valid is stored with its p pixel bytes
// only; one without any valid pixel is not stored.
//
// Tile numbering: level 0 keeps the band's grid (counted from the block
// origin); every level from 1 up counts rows and columns from 0 at the grid
// corner of the band's first level-0 tile.
#pragma once

#include <cstdint>

#include "base/records.h"

struct db_stream;

namespace vak::pyramid {
inline constexpr int32_t kNearest = 1;
inline constexpr int32_t kBilinear = 2;
inline constexpr int32_t kBicubic = 3;
}  // namespace vak::pyramid

// Builds levels 1 .. raster->max_level of every band (the stream set to the
// bands' raster column). work holds at least 4 + the largest encoded tile
// (work_size bytes); the output tile is built after its first 4 bytes.
// 0 (also when max_level is 0 or less or no band is given); -66 when the
// first band's maximum level (band flags bits 16-31) or interpolation (bits
// 0-2) differ from the description, or the interpolation is 0, and for a
// band whose pixel type has no reader (64-bit real, unknown codes) or
// whose tile size is 0 or too large; -12; a codec, fetch, decode, encode or
// store status (tiles stored before stay: the caller's transaction
// decides).
int raster_pyramid_build(db_stream* stream, const RASTERBAND* bands, int32_t band_count,
                         const RASTERATTR* raster, unsigned char* work, int32_t work_size);

// The default number of levels for a band of width x height pixels. -65
// without an out pointer, else 0.
int raster_default_max_level(int32_t width, int32_t height, int32_t* max_level);

// The tile of a map position: dx = x - origin x and dy = origin y - y (plane
// units); column = floor(round(dx / cell x) / tile width), row likewise with
// dy, cell y and the tile height (round half away from zero; floor toward
// minus infinity). 0; -65 for a missing out pointer, -66 for a tile size or
// cell size of 0 or less.
int raster_tile_index(double dx, double dy, int32_t tile_width, int32_t tile_height, double cell_x,
                      double cell_y, int32_t* column, int32_t* row);

// --- the pieces of the builder, shared with the band statistics -------------------
namespace vak::pyramid {

// Pixel access of a pixel type code: reader and writer of one pixel of a raw
// tile, and the bits a pixel takes.
struct PixelAccess {
  int (*read)(const void* buffer, int32_t index, double* value) = nullptr;
  int (*write)(void* buffer, int32_t index, double value) = nullptr;
  int32_t bits = 0;
};
// 0, or -66 for a code without a reader (64-bit real among them).
int pixel_access_of(int32_t pixel_type, PixelAccess* out);

// The bytes of a w x h tile: pixel bytes p and mask bytes m.
struct TileSize {
  int32_t pixel_bytes = 0;
  int32_t mask_bytes = 0;
  int32_t length() const { return pixel_bytes + mask_bytes; }
};
// 0, or -66 for a size of 0 or less or a tile that does not fit an int32.
int tile_size_of(int32_t width, int32_t height, int32_t bits, TileSize* out);

// The source slots of one output tile: slot[column slot * 4 + row slot]
// points to a raw tile (p pixel bytes, then m mask bytes) or is null when
// absent (beyond the source grid). Nearest and bilinear use column and row
// slots 0 and 1, bicubic 0 to 3 (slot 1 holds source column 2i).
struct Sources {
  const unsigned char* slot[16] = {};
};

// One output tile (p + m bytes, zeroed by the caller) of the method (1
// nearest, 2 bilinear, 3 bicubic). Returns the full flag: true when every
// output pixel is valid apart from those skipped over absent slots.
bool reduce(int32_t method, int32_t width, int32_t height, const PixelAccess& access, const TileSize& size,
            const Sources& sources, unsigned char* out);

// Grid offsets of a band: pixel offsets px, py of its first pixel in its
// first tile and that tile's column and row in the grid from the block
// origin. All 0 for an empty extent. A band one pixel wide (or high) takes
// the other direction's cell size; a band of one pixel has offsets 0.
void grid_offsets(const RASTERBAND& band, int32_t* px, int32_t* py, int32_t* tile_column, int32_t* tile_row);

}  // namespace vak::pyramid
