// The listing printers of the export-file inspection tool: the describe
// block, the per-record listing (features, raster values, attribute values)
// and the statistics reports. Every line's wording and alignment is the
// tool's output format.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/records.h"
#include "export/raster_stats.h"
#include "export/statistics.h"
#include "export/vakxfile.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"

// The printer stream of every vaklist_ printer (null: the export-file
// library's default stream, VKX_default_output, standard error until set).
int vaklist_set_output(FILE* fp);
FILE* vaklist_output();

// The describe block of an open handle whose header was read: 0.
int vakxpeek_describe(vakxfile* h);
// "VAKX File:" line; -65 without a FILE.
int vakxpeek_print_file(FILE* out, FILE* fp, const char* name);
// Version, type, volume type and property lines; -65 without a header.
int vakxpeek_print_header(FILE* out, const VKX_HEADER* header);

int vaklist_layer(const LAYER* layer);
void vaklist_coordref(const FgCoordRef* ref, int32_t entity_mask, int detail);
// 0; -1 when count > 0 and defs is null.
int vaklist_columns(int count, const COLUMN_DEF* defs);
void vaklist_column(const COLUMN_DEF* def);
// 0; -1 without value pointers.
int vaklist_values(int count, const COLUMN_DEF* defs, void* const* values, const int16_t* indicators);
void vaklist_value(int32_t type, const void* value);
// Feature details and the point table; the layer's mask decides Z and
// measures.
void vaklist_feature(FgShape* shape, const LAYER* layer);
void vaklist_rastercolumn(FILE* out, const RASTERCOLUMN* rc, const char* prefix);
// The raster value with its bands (count from attr->band_count).
void vaklist_rasterattr(FILE* out, const RASTERATTR* attr, RASTERBAND* const* bands,
                        const FgCoordRef* coordref, const char* prefix);
void vaklist_raster(FILE* out, const RASTER* raster, int detail, const char* prefix);
void vaklist_rasterbands(FILE* out, RASTERBAND* const* bands, int count, const FgCoordRef* coordref,
                         const char* prefix);
void vaklist_tile_stats(FILE* out, const VKX_RASTER_STATS* stats, const char* prefix);
// Letters of the layer entity mask into buffer (at least 11 bytes).
char* vaklist_entity_letters(int32_t mask, char* buffer);

int vaklist_layer_stats(const LAYER_STATS* stats);
void vaklist_rascol_stats(FILE* out, const VKX_RASCOL_STATS* stats, const char* prefix);
