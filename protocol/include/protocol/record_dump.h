// Record dumps: protocol records as indented, labelled text.
//
// Every printer takes the output stream, the record (or an array and its
// count) and a prefix that starts every line (null: empty). A null record or
// stream, or a count of 0 or below, prints nothing. The wording of every line
// is part of the trace-file format: change nothing without changing readers.
//
// Nested items (envelopes, buffers) are printed with an indent prefix of
// blanks: the display width of the prefix (a tab counts 8) plus 2.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "geometry/types.h"

// Blanks as wide as `prefix` shows plus `extra` (a tab counts 8); empty for a
// width of 0 or below.
std::string VK_dump_indent(const char* prefix, int extra = 2);

// The text between double quotes, "<null>" without quotes for null; more than
// 1024 characters print as the first 1024 and "...".
std::string VK_dump_quoted(const char* text);

// int32 seconds as the local date and time in the "%c" form.
std::string VK_dump_time(int32_t seconds);

void VK_list_envelope(FILE* out, const VK_ENVELOPE* env, const char* prefix, int empty_flag);
// A z ("Z") or measure ("M") range.
void VK_list_range(FILE* out, const char* axis, double min, double max, const char* prefix);
void VK_list_buffer(FILE* out, const unsigned char* bytes, int32_t length, int32_t max_shown,
                    const char* prefix);
void VK_list_release(FILE* out, const RELEASE* rel, const char* prefix);
void VK_list_column_defs(FILE* out, const COLUMN_DEF* cols, int16_t count, const char* prefix);
void VK_list_sql_construct(FILE* out, const VK_SQL_CONSTRUCT* sc, const char* prefix);
void VK_list_raster(FILE* out, const RASTER* r, const char* prefix);
void VK_list_raster_constraint(FILE* out, const RASCONSTRAINT* c, const char* prefix);
void VK_list_raster_band_flags(FILE* out, int32_t flags, int hex, const char* prefix);
void VK_list_raster_band_types(FILE* out, int32_t types, int hex, const char* prefix);
void VK_list_state_list(FILE* out, const STATE* states, int32_t count, const char* prefix);
void VK_list_table_locks(FILE* out, const VK_TABLE_LOCK* locks, int32_t count, const char* prefix);
void VK_list_version_locks(FILE* out, const VK_VERSION_LOCK* locks, int32_t count, const char* prefix);
void VK_list_object_locks(FILE* out, const VK_OBJECT_LOCK* locks, int32_t count, const char* prefix);
void VK_list_layer_stats(FILE* out, const LAYER_STATS* st, const char* prefix, int empty_flag);
void VK_list_layer_locks(FILE* out, const VK_LAYER_LOCKS* locks, int32_t count, const char* prefix,
                         int empty_flag);
void VK_list_versions(FILE* out, const VERSION* versions, int32_t count, const char* prefix);
void VK_list_logfiles(FILE* out, const LOGFILE* logs, int32_t count, const char* prefix);
void VK_list_input_desc(FILE* out, const INPUT_DESC* cols, int16_t count, const char* prefix);
void VK_list_raster_bands(FILE* out, const RASTERBAND* bands, int32_t count, const char* prefix);
void VK_list_metadata(FILE* out, const METADATA* records, int32_t count, const char* prefix);
void VK_list_index_defs(FILE* out, const INDEX_DEF* indexes, int16_t count, const char* prefix);
void VK_list_locators(FILE* out, const LOCATOR* locators, int32_t count, const char* prefix);

// The shape-type name of an entity code (blank-padded as the dumps show it).
const char* VK_dump_shape_type_name(int32_t type);

void VK_list_coordref(FILE* out, const FgCoordRef* ref, const char* prefix);
void VK_list_layers(FILE* out, const LAYER* layers, int32_t count, const char* prefix, int empty_flag);
void VK_list_spatialrefs(FILE* out, const VK_SPATIALREF* refs, int32_t count, const char* prefix);
void VK_list_registrations(FILE* out, const REGISTRATION* regs, int32_t count, const char* prefix);
void VK_list_raster_columns(FILE* out, const RASTERCOLUMN* cols, int32_t count, const char* prefix);
void VK_list_raster_attr(FILE* out, const RASTERATTR* attr, const char* prefix);
void VK_list_si_stats(FILE* out, const S_INDEX_STATS* stats, const char* prefix);
void VK_list_compressed_feature(FILE* out, const COMPRESSED_FEATURE* feature, const char* prefix);
// The shape's extent, ranges, length and area are cached into it by the
// geometry library's accessors, hence the non-const shape.
void VK_list_feature(FILE* out, FgShape* shape, const char* prefix, int empty_flag);
void VK_list_filters(FILE* out, const VK_FILTER* filters, int16_t count, const char* prefix);
