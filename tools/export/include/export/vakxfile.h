// The export-file handle: what an export file says (header, layer,
// coordinate reference, raster column, column definitions), the buffers of
// the current record, the volume stream, and what the loader keeps about its
// target.
//
// Calling order for a reader:
//   VK_vakxfile_create, setters, VK_vakxfile_open, VK_vakxfile_read_header,
//   VK_vakxfile_alloc_buffers, VK_vakxfile_read_record until -4 (with
//   VK_vakxfile_free_blobs after each record that has BLOB columns),
//   VK_vakxfile_close.
//
// Ownership: the handle owns everything it points to except a raster column
// or connection handed in by a setter; VK_vakxfile_free releases it all.
// The handle's coordinate reference is the one its layer and a raster column
// read from the file point at (they never own it).
//
// Value buffers of the current record (values[i], one per column):
//   SMALLINT int16_t, INTEGER int32_t, FLOAT float, DOUBLE double,
//   STRING char[size + 1], BLOB BLOB_DATA (bytes from XDRBUF_mem_alloc),
//   DATE VK_DATE, shape: the handle's COMPRESSED_FEATURE, raster: the
//   handle's RASTERATTR. indicators[i] is 1 for NULL.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/records.h"
#include "export/format.h"
#include "export/raster_stats.h"
#include "export/volume.h"
#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"

struct VK_CONNECTION;  // the client library's; a loader hands one in

inline constexpr int VKX_TABLE_NAME_SIZE = 300;
inline constexpr int VKX_KEY_NAME_WIDTH = 32;
inline constexpr int VKX_KEY_QUALIFIED_WIDTH = 259;

// A value converted into the target column's numeric type.
union VKX_CONVERTED {
  int16_t smallint_value;
  int32_t integer_value;
  float float_value;
  double double_value;
};

struct vakxfile {
  char tag[4];            // "VkX" while live, "xEr" once freed
  VKX_HEADER header;      // as the volume stream read it
  int rowid_types;        // the column definitions carry a row id type
  std::string file_name;  // the resolved name; empty for "-"
  FILE* input;            // standard input for "-"; the first volume's file for versions 2 and up
  int32_t sections;       // OR of the 8.x section tags read
  VKXVOL* volume;         // owned

  // Target (the loader's).
  char table_name[VKX_TABLE_NAME_SIZE];
  REGISTRATION* registration;  // owned (made by new, as VK_reginfo_create makes it)
  int32_t registration_id;
  char rowid_column[32];
  int32_t rowid_type;            // of the target, 3 none
  int32_t rowid_type_requested;  // for the registration
  int16_t rowid_position;        // among the file's columns

  // Columns and the current record.
  int16_t column_count;
  std::vector<COLUMN_DEF> columns;
  std::vector<int32_t> file_widths;  // > 0 where a STRING is read wider than kept
  std::vector<void*> values;         // one value buffer per column
  std::vector<int16_t> indicators;   // 1 NULL
  std::vector<COLUMN_DEF*> column_pointers;
  std::vector<std::vector<unsigned char>> value_store;  // the owned value buffers

  FgCoordRef* coordref;  // owned; the layer's and a read raster column's
  int has_layer;
  LAYER layer;
  COMPRESSED_FEATURE* feature;  // owned
  int16_t shape_file_position;
  int16_t shape_target_position;

  int has_raster;
  int defer_tiles;  // tiles stay in the stream for VKX_raster_tile_callback
  int16_t raster_file_position;
  int16_t raster_target_position;
  RASTERCOLUMN* rastercolumn;
  int owns_rastercolumn;
  RASTER raster;
  RASTERATTR* rasterattr;  // owned; its raster points at `raster`
  RASTILE tile;
  RASTERBAND** bands;  // VKX_rasterband_list_alloc
  int32_t band_capacity;
  VKX_RASTER_STATS raster_stats;
  VKX_RASCOL_STATS rascol_stats;  // of the statistics scan

  // Tiles left in the stream (defer_tiles).
  int32_t tiles_per_row;
  int32_t tile_rows;
  int64_t tiles_per_band;
  int64_t next_tile;
  int64_t total_tiles;  // -1 until a raster sets it
  std::vector<RASTILE> tile_records;
  unsigned char* tile_block;  // VKS_buffer_alloc
  size_t tile_block_size;

  // Version and state of a versioned load.
  char version_name[64];
  char version_full_name[100];
  int32_t state_id;
  int32_t new_state_id;
  VERSION version;            // as the server gave it (VK_vakxfile_use_version)
  char version_created[100];  // the version made on the child state when the version moved meanwhile

  VK_CONNECTION* connection;  // the caller's
  // Set by a loader that attached to the handle what only the client
  // library releases (the raster record's import settings); the first thing
  // VK_vakxfile_free does is call it.
  void (*release_attached)(vakxfile* h);
  int32_t dbms_id;
  char user[32];
  int32_t counters[3];
  int truncated;  // STRING columns cut to the DBMS maximum
  int converted;  // target types differ from the file's
  // The record the server refused when a load failed on a row (its number
  // in the file), 0 when the load did not fail so or it is not known.
  int32_t refused_record;

  // Column map and update list (file position, target position, name).
  std::vector<int16_t> map_file_positions;
  std::vector<int16_t> map_target_positions;
  std::vector<std::string> map_names;
  std::vector<int16_t> update_file_positions;
  std::vector<int16_t> update_target_positions;
  std::vector<std::string> update_names;

  // The target's column definitions (as described, or as a create made
  // them) and the target type of each map entry. The file's `columns` stay
  // what records are decoded with; a file column mapped onto another type
  // has that type in conversion_types and its value, converted after each
  // record, in conversions (VKX_convert_mapped_values).
  std::vector<COLUMN_DEF> target_columns;
  std::vector<int32_t> map_target_types;
  std::vector<int32_t> conversion_types;   // per file column; 0 none
  std::vector<VKX_CONVERTED> conversions;  // per file column
  int registered;                          // the target table has a registration

  // Key columns.
  int16_t key_count;
  char** key_names;                    // VKX_alloc_name_array, width 32
  char** key_qualified;                // width 259
  std::vector<int16_t> key_positions;  // file positions, then target positions

  FILE* messages;
  int32_t error_code;
  int32_t error_detail;
  char error_text[512];
  char error_text2[4096];
  int error_flag;
  int verbose;
};

// --- the handle ----------------------------------------------------------------
int VK_vakxfile_create(vakxfile** out);
int VK_vakxfile_init(vakxfile* h);
// 0; -65 for null or a handle whose tag is not "VkX".
int VK_vakxfile_check(const vakxfile* h);
// Releases everything the handle owns (the volume stream too) and the
// handle; a handle that fails the check is left alone.
void VK_vakxfile_free(vakxfile* h);
// (The loader's setters of a layer and a connection are in export/target.h.)
int VK_vakxfile_set_rastercolumn(vakxfile* h, RASTERCOLUMN* rc);
int VK_vakxfile_set_verbose(vakxfile* h, int on);
int VK_vakxfile_set_version_name(vakxfile* h, const char* name);
int VK_vakxfile_set_user(vakxfile* h, const char* user);
// The handle's message stream and the library's default stream (which the
// printers of export/vaklist.h follow unless given their own) become fp.
int VK_vakxfile_set_output(vakxfile* h, FILE* fp);
int VK_vakxfile_get_output(const vakxfile* h, FILE** fp);
int VK_vakxfile_set_error(vakxfile* h, int code, int detail, const char* text, const char* text2);
int VK_vakxfile_get_error(const vakxfile* h, int* code, int* detail, char* text, char* text2);
int VK_vakxfile_has_layer(const vakxfile* h);
int VK_vakxfile_has_rastercolumn(const vakxfile* h);
int VK_vakxfile_set_key_columns(vakxfile* h, int count, char** names);
// Copies the target table name into out (VKX_TABLE_NAME_SIZE bytes).
int VK_vakxfile_get_table_name(const vakxfile* h, char* out);

int VKX_has_rowid_type(vakxfile* h);
// One malloc'd block: count pointers, then count slots of width / 4 * 4 + 4
// bytes, each empty. Frees *out first. 0; -66; -13.
int VKX_alloc_name_array(int16_t count, int16_t width, char*** out);
int VKX_column_pointers(int16_t count, COLUMN_DEF* defs, COLUMN_DEF** ptrs);
int VKX_column_index(const char* name, int16_t count, const COLUMN_DEF* defs);
int VKX_blob_free(BLOB_DATA* b);

// The library's default message stream (standard error until set).
FILE* VKX_default_output();
void VKX_set_default_output(FILE* fp);

// --- opening and reading ---------------------------------------------------------
// Tries name, name.000, name.vkx, name.VKX; resolved (at least name + 5
// bytes, at most 512) holds the last candidate. 1 found, 0 not.
int VK_vakxfile_find(const char* name, char* resolved);
// 0; -65; -66; -280 (not found); -13; the volume stream's -1, -156, -315.
int VK_vakxfile_open(vakxfile* h, const char* name, int version[3], int* variant);
int VK_vakxfile_header_version(const VKX_HEADER* hdr, int* major, int* minor, int* level, int* variant);
// The schema: 0; -1; -66 (a 2.1.1 file); -141; -156; -328; -13; -999; the
// volume stream's failure (below).
int VK_vakxfile_read_header(vakxfile* h);
int VK_vakxfile_alloc_buffers(vakxfile* h);
// One record: 0; -4 at the real end of the last volume only (again on every
// later call); -1; -13; -156; decoder and decompression statuses; the volume
// stream's failure (-79 a read error, -280 a missing volume, -156 or -315 a
// bad volume header) whatever the decoder made of the missing bytes.
int VK_vakxfile_read_record(vakxfile* h);
// Why reading stopped short: 0, or the volume stream's failure with a line
// naming the file or volume and what went wrong in *text.
int VK_vakxfile_read_failure(const vakxfile* h, std::string* text);
// How messages name the export file: its name in quotes, the volume being
// read when it has several, or standard input.
std::string VK_vakxfile_shown_name(const vakxfile* h);
// The reason the reader kept for a failure with status `code` (a column the
// file declares wider than a STRING holds), "" when it kept none.
std::string VK_vakxfile_refusal(const vakxfile* h, int code);
// The line naming a record the decoder refused when no read failed (cut
// short or damaged), for a -1 or -156 `status`; empty for any other status.
// `record` 0 names the file's header.
std::string VK_vakxfile_damaged_text(const vakxfile* h, int status, int record);
int VK_vakxfile_free_blobs(vakxfile* h);
// Frees the volume stream and the handle: 0; -65; the stream's status.
int VK_vakxfile_close(vakxfile* h);

// Value buffers by column type into h->value_store / h->values: 0; -6 for no
// columns or a value already set; -65; -53 for an unknown type.
int VKX_alloc_values(vakxfile* h);
// Forgets (release 1: frees) the value buffers of types 1 to 7: 0; -53.
int VKX_free_values(vakxfile* h, int release);
