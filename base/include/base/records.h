// The protocol records: the fixed-layout records that client and server
// exchange, as in-memory structures.
//
// These are the records as the code works with them. Their wire images (the
// 32-bit little-endian native layout and the XDR form) are written and read
// field by field by the channel code, never by copying these structures, so
// no packing is imposed here: pointers are real pointers and the compiler
// pads as it likes. Fixed texts keep their wire sizes (char[n] holds at
// most n - 1 characters and a terminator).
//
// Tags: REGISTRATION, STATE and VERSION begin with a text tag ("ReG", "StA",
// "VeR") that travels in their native images. The other records begin with a
// leading word that carries no meaning on the wire (written as 0); the
// log-file helpers use the LOGFILE's leading word in memory as their own
// "LoG" tag, which a receiver keeps (see README, "Records and native images").
//
// The native image of every record (offsets, widths, padding) is
// given by the layout tables of record_layouts.h; the structures below only
// hold the values.
#pragma once

#include <cstdint>

#include "base/flags.h"
#include "geometry/types.h"  // VK_ENVELOPE, ENVELOPE

struct FgCoordRef;          // the geometry library's coordinate reference
struct COMPRESSED_FEATURE;  // a shape with its compressed buffer (compressed_feature.h)

// ---------------------------------------------------------------------------
// Geometry companions carried by the records.
// ---------------------------------------------------------------------------

// A point in system units.
struct POINT3D {
  int32_t x;
  int32_t y;
  int32_t z;
};

// ---------------------------------------------------------------------------
// Release record, sent to clients after the handshake.
// ---------------------------------------------------------------------------

inline constexpr int kReleaseDescriptionSize = 96;

struct RELEASE {
  int32_t major;
  int32_t minor;
  int32_t fix_level;  // patch level
  char description[kReleaseDescriptionSize];
  int32_t release_number;  // 83002 for this server
};

// ---------------------------------------------------------------------------
// Broken-down calendar time of a date value.
// ---------------------------------------------------------------------------

struct VK_DATE {
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;   // 1-31
  int32_t tm_mon;    // 0-11
  int32_t tm_year;   // years since 1900
  int32_t tm_wday;   // 0-6, Sunday 0
  int32_t tm_yday;   // 0-365
  int32_t tm_isdst;  // negative: not known; -2 to -1,000,000 also carry the
                     // second's microseconds, as -1 - microseconds
};

// ---------------------------------------------------------------------------
// Catalogue records.
// ---------------------------------------------------------------------------

// Layer flag bits: base/flags.h.
struct LAYER {
  int32_t leading_word;  // no meaning; written as 0
  int32_t layer_id;
  VK_ENVELOPE extent;
  char description[64];
  double grid_size_1;  // spatial-index grid sizes (or an index type code, see
  double grid_size_2;  // VKS_verify_layer_grid)
  double grid_size_3;
  int32_t layer_flags;
  char database_name[32];
  char table_owner[32];
  char table_name[160];
  char spatial_column[32];
  int32_t creation_date;
  int32_t privileges;  // the requesting user's PRIVILEGE_MASK
  char config_keyword[32];
  int32_t optimal_array_size;
  int32_t stats_date;  // 0: none
  int32_t minimum_id;
  FgCoordRef* coordref;  // the layer's coordinate reference
  int32_t layer_mask;
  int32_t base_layer_id;
};

// Registration object flags: base/flags.h.
struct REGISTRATION {
  char tag[4];  // "ReG"
  int32_t registration_id;
  char database_name[32];
  char table_owner[32];
  char table_name[160];
  char rowid_column[32];
  char description[64];
  int32_t object_flags;
  int32_t registration_date;
  int32_t privileges;
  char config_keyword[32];
  int32_t minimum_id;
  char mv_view_name[160];  // empty when none
};

inline constexpr int32_t VK_LOCATOR_TEMPLATE = 0;
inline constexpr int32_t VK_LOCATOR_VALIDATED = 1;
inline constexpr int32_t VK_LOCATOR_DEFINED = 2;

struct LOCATOR {
  int32_t leading_word;
  int32_t locator_id;
  char name[32];
  char owner[32];
  char category[32];
  int32_t type;  // VK_LOCATOR_TEMPLATE, _VALIDATED or _DEFINED
  char description[64];
  int32_t property_count;
  char** property_names;   // each at most 32 characters
  char** property_values;  // each at most 255 characters
};

// Column types.
inline constexpr int32_t VK_SMALLINT = 1;
inline constexpr int32_t VK_INTEGER = 2;
inline constexpr int32_t VK_FLOAT = 3;
inline constexpr int32_t VK_DOUBLE = 4;
inline constexpr int32_t VK_STRING = 5;
inline constexpr int32_t VK_BLOB = 6;
inline constexpr int32_t VK_DATE_TYPE = 7;  // the date column type (VK_DATE names the record)
inline constexpr int32_t VK_SHAPE = 8;
inline constexpr int32_t VK_RASTER = 9;

// The width of a VK_STRING column is bytes: a buffer of width + 1 bytes holds
// any of its values with the terminator. A database column of n characters
// is described 4 x n wide (the longest UTF-8 form), unbounded text
// VK_LONGEST_TEXT wide, the longest text the system carries.
inline constexpr int32_t VK_LONGEST_TEXT = 1048576;
// A table create makes a STRING column of `size` characters: varying, or
// with decimal_digits VK_STRING_BLANK_PADDED fixed-width (the database pads
// its values with blanks); unbounded text at VK_LONGEST_TEXT and beyond.
inline constexpr int16_t VK_STRING_BLANK_PADDED = 1;
// A table create makes a FLOAT or DOUBLE of size p with decimal_digits s a
// fixed numeric of p digits, s of them after the point, for p up to
// VK_WIDEST_NUMERIC (the widest the database makes); a DOUBLE wider than that
// makes a numeric of any precision and scale, which keeps every numeric
// value whole.
inline constexpr int32_t VK_WIDEST_NUMERIC = 1000;

struct COLUMN_DEF {
  char name[32];
  int32_t type;  // VK_SMALLINT .. VK_RASTER, 20 to 31 geometry types
  int32_t size;  // width: bytes for a text, digits for a number
  int16_t decimal_digits;
  int32_t nulls_allowed;  // not 0: may be NULL
  int16_t rowid_type;     // 1 system, 2 user, 0 and 3 no row-id column
};

// Statistics of a layer's features. The counts are by shape type; points,
// areas and lengths describe the features found.
struct LAYER_STATS {
  int32_t layer_id;
  int32_t nil_count;
  int32_t point_count;
  int32_t multipoint_count;
  int32_t line_count;
  int32_t multiline_count;
  int32_t simple_line_count;
  int32_t multi_simple_line_count;
  int32_t area_count;
  int32_t multiarea_count;
  int32_t total_count;
  VK_ENVELOPE extent;
  int32_t last_modified;  // time; 0 when unknown
  int32_t min_fid;
  int32_t max_fid;
  int32_t min_points;
  int32_t max_points;
  double min_area;
  double max_area;
  double min_length;
  double max_length;
  double mean_points;
  double mean_area;
  double mean_length;
};

// One level of a grid spatial index. The eight group counts and the count of
// features inside carry what the index statistics put there.
struct VK_GRID_STATS {
  int32_t features;
  int32_t index_records;
  int32_t group_counts[8];
  int32_t max_features_per_cell;
  int32_t grid_cells;
  int32_t features_inside;
};

inline constexpr int kSpatialIndexLevels = 3;

// Statistics of a layer's spatial index: always three levels on the wire,
// of which `num_levels` are in use.
struct S_INDEX_STATS {
  char table[226];
  char column[32];
  int32_t num_levels;
  VK_GRID_STATS levels[kSpatialIndexLevels];
};

struct VK_SQL_CONSTRUCT {
  int32_t num_tables;
  char** tables;
  char* where_clause;  // or null
};

// ---------------------------------------------------------------------------
// Rows.
// ---------------------------------------------------------------------------

// Column indicators.
inline constexpr int16_t VK_IND_NULL = 1;
inline constexpr int16_t VK_IND_VALUE = 2;
inline constexpr int16_t VK_IND_SHAPE_NOT_SENT = 3;

struct BLOB_DATA {
  int32_t size;
  char* data;
};

struct ROW_POINTERS {
  int16_t column_count;
  COLUMN_DEF* columns;   // owned by the caller
  int16_t* indicators;   // one per column
  void** values;         // the value in use per column
  void** value_buffers;  // one owned buffer per column
  int16_t extra_count;
  int32_t* extras;        // owned by the caller
  int32_t* entity_masks;  // per column; owned by the caller
};

// The client's query description.
struct VK_QUERYINFO {
  int32_t leading_word;
  int32_t num_columns;
  char** columns;
  VK_SQL_CONSTRUCT construct;
  int32_t query_type;  // 4 by default
  char* by_clause;
  int32_t num_hints;
  char** hints;  // each at most 1024 characters
  char* logfile_name;
  int32_t further_value;
};

// ---------------------------------------------------------------------------
// Raster records.
// ---------------------------------------------------------------------------

struct RASTERCOLUMN {
  int32_t leading_word;
  int32_t rastercolumn_id;
  char description[64];
  char database_name[32];
  char table_owner[32];
  char table_name[160];
  char raster_column[32];
  int32_t creation_date;
  int32_t privileges;
  char config_keyword[32];
  int32_t minimum_raster_id;
  int32_t base_rastercolumn_id;
  int32_t rastercolumn_mask;
  FgCoordRef* coordref;  // or null
};

struct RASCONSTRAINT {
  int32_t unused;
  int32_t level;
  int32_t band_count;
  int32_t* band_numbers;  // allocated separately when band_count > 0
  int32_t extent_given;   // not 0: the four bounds hold
  int32_t min_column;
  int32_t min_row;
  int32_t max_column;
  int32_t max_row;
  int32_t closing_word;
};

// ---------------------------------------------------------------------------
// Versions and log files.
// ---------------------------------------------------------------------------

// Version access bits: base/flags.h.
struct VERSION {
  char tag[4];  // "VeR"
  char name[64];
  char owner[32];
  int32_t version_id;
  int32_t access;  // bit 1 public, else bit 2 protected, else private
  int32_t state_id;
  char description[64];
  char parent_name[64];
  char parent_owner[32];
  int32_t parent_id;
  int32_t creation_time;
};

// Log-file flags: base/flags.h.
struct LOGFILE {
  char tag[4];  // the leading word: "LoG" while live, "gOl" once freed; 0 on the wire
  char name[226];
  char target_table[226];
  char spatial_column[32];  // of a layer target
  int32_t registration_id;
  int32_t logfile_id;
  int32_t data_id;  // the id under which the rows are kept
  int32_t flags;
  int32_t session_tag;
  int32_t layer_id;  // of a layer target
  REGISTRATION registration;
};

// ---------------------------------------------------------------------------
// Further catalogue records.
// ---------------------------------------------------------------------------

struct METADATA {
  int32_t leading_word;
  int32_t record_id;
  char object_name[160];
  char object_database[32];  // not carried by the older form
  char object_owner[32];
  int32_t object_type;
  char class_name[32];
  char property[32];
  char property_value[255];
  char description[65];
  int32_t creation_date;
};

struct VK_SPATIALREF {
  int32_t leading_word;
  int32_t srid;
  char description[64];
  char auth_name[256];
  int32_t auth_srid;     // the authority's own id of the reference
  FgCoordRef* coordref;  // travels behind the record; a receiver reads into its own
};

// One index of a counted index-definition array.
struct INDEX_DEF {
  int16_t num_columns;
  char** column_names;  // num_columns pointers then 33-byte slots, one block
  char name[32];
  int32_t unique;      // not 0: unique
  int32_t* ascending;  // one flag per column: not 0 ascending
};

// The description of one inserted column.
struct INPUT_DESC {
  int32_t type;
  int32_t size;
};

// ---------------------------------------------------------------------------
// Further raster records.
// ---------------------------------------------------------------------------

struct RASTERBAND {
  int32_t leading_word;
  int32_t rasterband_id;
  int32_t sequence;  // of the band in its raster
  int32_t creation_date;
  int32_t last_modified;
  int32_t band_flags;  // max pyramid level bits 16-31, skip-level-one 0x4000, interpolation bits 0-2
  int32_t band_types;  // pixel type bits 16-31, compression bits 10-15
  int32_t width;
  int32_t height;
  int32_t block_width;
  int32_t block_height;
  double block_origin_x;
  double block_origin_y;
  int32_t raster_id;
  int32_t rastercolumn_id;
  VK_ENVELOPE extent;
  char name[64];
  void* statistics;  // band statistics object; never carried (a receiver gets null)
  void* colormap;    // second attached band object; likewise
  int32_t unused;
  int32_t update_mask;
};

struct RASTER {
  int32_t leading_word;
  int32_t raster_id;
  int32_t rastercolumn_id;
  char description[64];
};

// The attributes of a raster that a client loads. Words A and C have no
// meaning in the system; they travel as opaque values. What the worker reads
// of the others: `mosaic` (non-zero: the tiles merge into the row's raster),
// `pyramid_rebuild` (non-zero with a band width and height of 0, in an
// update: the row's pyramid is built again, no tile is sent) and
// `colormap_size` (the bytes of a colour map that follows the record).
struct RASTERATTR {
  int32_t leading_word;
  int32_t word_a;
  int32_t mosaic;
  int32_t raster_id;
  int32_t rastercolumn_id;
  int32_t unused_1[4];
  int32_t tile_width;
  int32_t tile_height;
  int32_t band_width;
  int32_t band_height;
  int32_t band_count;
  int32_t pixel_type;
  int32_t compression;  // low bits: the bands' compression kind; high 16 bits read apart
  int32_t max_level;
  int32_t skip_level_one;
  int32_t word_c;
  int32_t pyramid_rebuild;
  int32_t colormap_size;
  int32_t unused_2;
  int32_t interpolation;
  int32_t unused_3[2];
  RASTER* raster;  // the raster whose description it carries; the receiver's own
  int32_t unused_4[2];
  VK_ENVELOPE extent;
  double tile_origin_x;
  double tile_origin_y;
};

// ---------------------------------------------------------------------------
// States and locks.
// ---------------------------------------------------------------------------

// A state with its lineage. The lineage buffer holds varLONGs: first the
// number of bytes that follow this first value, then `lineage_length` state
// ids. Allocated with malloc; null for no lineage.
struct STATE {
  char tag[4];  // "StA"
  int32_t state_id;
  char owner[32];
  int32_t creation_time;
  int32_t closing_time;  // 0 while open
  int32_t lineage_name;  // the older form lacks it: read as the state id
  int32_t lineage_length;
  unsigned char* lineage;
};

struct VK_LAYER_LOCKS {
  char user[36];
  int32_t lock_type;  // 0 shared layer, 1 update layer, 2 shared area, 3 update area, 4 automatic area
  VK_ENVELOPE area;
};

// A table lock, and (same layout) a version lock.
struct VK_TABLE_LOCK {
  char user[36];
  int32_t lock_mode;  // table: 1 shared, 2 exclusive; version: the object lock's type
};
using VK_VERSION_LOCK = VK_TABLE_LOCK;

struct VK_OBJECT_LOCK {
  int32_t leading_word;
  int32_t pid;  // server process of the holder
  char owner[32];
  int32_t object_id;
  int32_t object_type;
  int32_t application;  // 1 user, 999 the server, 1001 the featurestore model
  int16_t lock_type;    // 0 shared, 1 exclusive, 2 automatic shared, 3 automatic exclusive
};

// ---------------------------------------------------------------------------
// Spatial filters.
// ---------------------------------------------------------------------------

inline constexpr int32_t VK_SHAPE_FILTER = 1;
inline constexpr int32_t VK_ID_FILTER = 2;
inline constexpr int32_t VK_FILTER_RELATION_METHOD = 16;  // the relation byte-code search method
inline constexpr int kFilterRelationSize = 256;           // slot of a relation text, NUL included

struct VK_FILTER {
  char table[226];
  char column[32];
  int32_t filter_type;        // VK_SHAPE_FILTER or VK_ID_FILTER
  COMPRESSED_FEATURE* shape;  // shape filters: the shape, with its own coordinate reference
  int32_t fid;                // id filters: the feature id
  char id_table[226];         // id filters: the table that holds the feature id
  int32_t method;             // search method 0 to 16
  int32_t truth;              // not 0: features must pass
  int32_t unused;
  char* relation;  // method 16: the relation byte code (at most 255 bytes)
};
