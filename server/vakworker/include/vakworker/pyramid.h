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
// Status of the source fetch: every source tile of an output tile is
// missing, the output tile is skipped.
inline constexpr int kNoSourceTiles = -1004;
}  // namespace vak::pyramid

// Builds levels 1 .. raster->max_level of every band (the stream set to the
// bands' raster column). work holds at least 4 + the largest encoded tile
// (work_size bytes); the output tile is built after its first 4 bytes.
// 0 (also when max_level is 0 or less or no band is given); -66 when the
// first band's maximum level (band flags bits 16-31) or interpolation (bits
// 0-2) differ from the description, or the interpolation is 0; -67 for a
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
