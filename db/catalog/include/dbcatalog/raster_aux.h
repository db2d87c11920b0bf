// A band's auxiliary objects in VAK_AUX_<raster column id>, at most one of
// each type per band: 1 the bitmap of its level-0 tiles, 2 its statistics,
// 3 its colour map. This file moves the serialized bytes; their forms
// belong to the raster records.
#pragma once

#include <cstdint>

struct db_connection;
struct RASTERBAND;
struct RASTER_BITMAP;

inline constexpr int32_t DB_AUX_BITMAP_MASK = 1;
inline constexpr int32_t DB_AUX_STATISTICS = 2;
inline constexpr int32_t DB_AUX_COLORMAP = 3;

// One object to store.
struct db_band_object {
  db_connection* connection;
  int32_t rastercolumn_id;
  int32_t rasterband_id;
  int32_t type;  // 2 or 3
  const unsigned char* bytes;
  int32_t length;
  int32_t commit;  // 0: left to the caller's transaction
};

// Stores the bitmap (committed), or deletes the band's mask when bitmap is
// null. 0, -232, -12 or a code.
int DB_rasterband_set_bitmap_mask(db_connection* connection, const RASTERBAND* band,
                                  const RASTER_BITMAP* bitmap);
// The band's mask over its level-0 tile grid (allocated for the caller, free
// it with VKS_raster_bitmap_free; null when the band has none) and the
// grid's size. 0; -304 when the stored bytes do not fit the grid; a code.
int DB_rasterband_get_bitmap_mask(db_connection* connection, const RASTERBAND* band, RASTER_BITMAP** bitmap,
                                  int32_t* columns, int32_t* rows);
// Serializes the band's statistics (band->statistics, a RASTERBAND_STATS)
// and stores them as type 2.
int DB_rasterband_set_stats(db_connection* connection, const RASTERBAND* band, int commit);
// Type 2 or 3 of the band: the bytes (malloc'ed for the caller) and their
// length. 0; -4 when the band has none; -66 another type; -65; a code.
int DB_rasterband_get_serialized_object(db_connection* connection, int32_t rastercolumn_id,
                                        int32_t rasterband_id, int32_t type, unsigned char** bytes,
                                        int32_t* length);
// Inserts or replaces the object. 0, -232, -66, -65 or a code.
int DB_rasterband_set_serialized_object(const db_band_object* object);
