// Raster columns, rasters and raster bands: the records' helpers and the
// calls (raster column create, delete, get by name or id; raster get by id
// and its bands; band get by id, alter, statistics and colour map).
//
// A raster column record made by VK_rascolinfo_create owns its coordinate
// reference; calls that fill a record keep it (or make one when the column
// has one and the record none). Results are 0 or a negative status; the
// worker's statuses pass through: -226 no such raster column, -194 the
// raster column exists, -311 / -312 a stored statistics or colour-map object
// shorter than it says.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"
#include "protocol/raster_records.h"  // VKS_rasbandinfo_get_tile_origin

// Band flags (VK_RASTERBAND_HAS_COLORMAP, VK_RASTERBAND_HAS_STATISTICS): base/flags.h.
// What VK_rasterband_alter changes besides the record's fields.
inline constexpr int32_t VK_RASTERBAND_ALTER_STATISTICS = 1;
inline constexpr int32_t VK_RASTERBAND_ALTER_COLORMAP = 2;
// Bin functions of the statistics' histogram: 1 the server's default bins
// over the pixel type's range, 5 explicit breaks.
inline constexpr int32_t VK_BIN_FUNCTION_DEFAULT = 1;
inline constexpr int32_t VK_BIN_FUNCTION_EXPLICIT = 5;

int VK_rascolinfo_create(RASTERCOLUMN** column);
void VK_rascolinfo_free(RASTERCOLUMN* column);
int VK_rascolinfo_duplicate(const RASTERCOLUMN* source, RASTERCOLUMN* target);
// "[database:][owner.]table" and the raster column: 0, -65, -66.
int VK_rascolinfo_set_raster_column(RASTERCOLUMN* column, const char* table, const char* raster_column);
// "[owner.]table" (VK_QUALIFIED_NAME_SIZE bytes) and the column (32 bytes).
int VK_rascolinfo_get_raster_column(const RASTERCOLUMN* column, char* table, char* raster_column);
int VK_rascolinfo_get_id(const RASTERCOLUMN* column, int32_t* id);
int VK_rascolinfo_get_access(const RASTERCOLUMN* column, int32_t* privileges);
int VK_rascolinfo_set_config_keyword(RASTERCOLUMN* column, const char* keyword);
int VK_rascolinfo_set_minimum_id(RASTERCOLUMN* column, int32_t minimum_id);
int VK_rascolinfo_set_coordref(RASTERCOLUMN* column, const FgCoordRef* coordref);
// Frees the coordinate reference of a record filled by the calls below.
void VK_rastercolumn_free_info(RASTERCOLUMN* column);

int VK_rastercolumn_create(VK_CONNECTION* connection, const RASTERCOLUMN* column);
// Drops the raster column with its rasters (VK_rastercolumn_truncate keeps
// the column and deletes the rasters).
int VK_rastercolumn_delete(VK_CONNECTION* connection, const char* table, const char* raster_column);
int VK_rastercolumn_truncate(VK_CONNECTION* connection, const char* table, const char* raster_column);
int VK_rastercolumn_get_info_by_name(VK_CONNECTION* connection, const char* table, const char* raster_column,
                                     RASTERCOLUMN* column);
int VK_rastercolumn_get_info_by_id(VK_CONNECTION* connection, int32_t id, RASTERCOLUMN* column);
// Every raster column the user may see: 0 with *count records in *list,
// each with its coordinate reference (release with
// VK_rastercolumn_free_info_list).
int VK_rastercolumn_get_info_list(VK_CONNECTION* connection, RASTERCOLUMN** list, int32_t* count);
void VK_rastercolumn_free_info_list(RASTERCOLUMN* list, int32_t count);
// Stores the record over the raster column of the same id (read it first):
// its storage keyword, minimum raster id and coordinate reference.
int VK_rastercolumn_alter(VK_CONNECTION* connection, const RASTERCOLUMN* column);
// Grants (with_grant_option 1: WITH GRANT OPTION) or revokes privileges on
// the raster column's table and its raster tables. The user must fit 32
// bytes (-66 otherwise, nothing sent); the server checks it is a plain name.
int VK_rastercolumn_grant_access(VK_CONNECTION* connection, const char* table, const char* raster_column,
                                 int32_t privileges, int32_t with_grant_option, const char* user);
int VK_rastercolumn_revoke_access(VK_CONNECTION* connection, const char* table, const char* raster_column,
                                  int32_t privileges, const char* user);

int VK_raster_get_info_by_id(VK_CONNECTION* connection, int32_t rastercolumn_id, int32_t raster_id,
                             RASTER* raster);
// The bands of a raster (raster id 0: every band of the column): release
// with VK_rasterband_free_info_list.
int VK_raster_get_bands(VK_CONNECTION* connection, int32_t rastercolumn_id, int32_t raster_id,
                        RASTERBAND** bands, int32_t* count);
void VK_rasterband_free_info_list(RASTERBAND* bands, int32_t count);

int VK_rasterband_get_info_by_id(VK_CONNECTION* connection, int32_t rastercolumn_id, int32_t band_id,
                                 RASTERBAND* band);
// The histogram the next VK_rasterband_alter has the server compute with the
// band's statistics: a bin function (1 or 5), the number of bins and, for 5,
// bin_count - 1 breaks (copied). 0; -65; -66 for another function, a
// negative count or breaks that are missing or not increasing.
int VK_rasbandinfo_set_bin_function(RASTERBAND* band, int32_t bin_function, int32_t bin_count,
                                    const double* breaks);
// Stores the band record; statistics are computed when a bin function was
// set on it (the request is then cleared). 0 or the worker's status.
int VK_rasterband_alter(VK_CONNECTION* connection, RASTERBAND* band);
// Stores the band with a new colour map of `size` bytes.
int VK_rasterband_set_colormap(VK_CONNECTION* connection, RASTERBAND* band, const unsigned char* colormap,
                               int32_t size);
// The band's stored statistics or colour map, as the server keeps them: 0
// with *size bytes in *bytes (release with std::free).
int VK_rasterband_get_statistics(VK_CONNECTION* connection, int32_t rastercolumn_id, int32_t band_id,
                                 unsigned char** bytes, int32_t* size);
int VK_rasterband_get_colormap(VK_CONNECTION* connection, int32_t rastercolumn_id, int32_t band_id,
                               unsigned char** bytes, int32_t* size);
// Frees what a bin-function request holds on the band.
void VK_rasbandinfo_clear_bin_function(RASTERBAND* band);
