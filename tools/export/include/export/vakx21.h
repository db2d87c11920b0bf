// The reader of release 2.1 export files (file version 2.1.1).
//
// Such a file is one volume holding one layer: after the 8-byte volume
// header, a plain XDR stream (4-byte big-endian units, chars and shorts each
// a full unit) of
//   dataset block   VAKX21_DATASET
//   layer block     VAKX21_LAYER
//   column list     long n, then n columns (short type, short width, three
//                   unsigned ints, the third "name present", then when it is
//                   not 0 an XDR string of at most 31 name bytes)
//   records         to the end of the file, each:
//     feature       long point count, short type, short symbol, annotation
//                   point (two longs), a spare long, and when the point count
//                   is not 0 a long byte count and that many opaque bytes
//                   (padded): 8 header bytes, then per point the x and y
//                   deltas as varLONGs, then with Z (entity flag 0x10000)
//                   one z delta per point
//     values        n null-flag bytes as one opaque; then, for every column
//                   that is not NULL, its value (short, long, float, double,
//                   string of at most the width, a blob's length as a long,
//                   a date of width / 4 ints)
//     blobs         for every blob column that is not NULL: segments of a
//                   long length (at most 60,000), a long last flag and the
//                   raw bytes, until the last flag; then the padding of the
//                   bytes received minus the length the values announced
//
// Calling order:
//   VKX21_open (takes the file over), VKX21_read_header, VKX21_alloc_buffers,
//   then VKX21_read_feature until it gives -1 (the clean end of the file),
//   each feature followed by xdr_vakx21_values and xdr_vakx21_blobs on
//   h->xdr with the column list and VKX21_free_blobs; VKX21_close.
//
// A loader builds an ordinary export-file handle from the 2.1 handle with
// VKX21_to_vakxfile: from then on the values of every record are read into
// that handle's value buffers (which it owns; the 2.1 columns point at
// them), and every feature read is also copied into that handle's shape
// (h->feature->shape, the value of its last column). The loader sets the
// shape's feature id and type itself. Either handle may be closed first;
// records must not be read once the export-file handle is gone.
//
// Refusals: a point count above 2 x max points, a byte count above the
// compressed buffer (10 bytes per point of that capacity, 15 with Z), a
// date wider than 64 bytes, a blob segment above 60,000 bytes, a negative
// width or count, or more than 4096 columns give -156 (VK_INVALID_EXPORT_FILE) before
// anything is stored; a column name of 32 bytes (no room for its
// terminator) gives -66. A record cut short or damaged gives -156 too:
// only the clean end of the file is -1.
#pragma once

#include <rpc/xdr.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/records.h"
#include "export/vakxfile.h"
#include "geometry/shape.h"
#include "geometry/types.h"

namespace vak::xfile::v21 {
inline constexpr int kMaxSegment = 60000;    // bytes of one blob segment
inline constexpr int kMaxDateWidth = 64;     // bytes of a date value (16 ints)
inline constexpr int kNameSlot = 32;         // a column name with its terminator
inline constexpr int kPointBytes = 10;       // compressed bytes per point of capacity
inline constexpr int kPointBytesZ = 15;      // the same with Z
inline constexpr int kCompressedHeader = 8;  // bytes before the first delta
inline constexpr int32_t kEntityPoint = 0x1;
inline constexpr int32_t kEntitySimpleLine = 0x2;
inline constexpr int32_t kEntityLine = 0x4;
inline constexpr int32_t kEntityLineOutline = 0x8;
inline constexpr int32_t kEntityArea = 0x10;
inline constexpr int32_t kEntityAreaOutline = 0x20;
inline constexpr int32_t kEntityMultipart = 0x40;
inline constexpr int32_t kEntityZ = 0x10000;
inline constexpr int32_t kEntityMarker = 0x20000;
inline constexpr int32_t kEntityLoadOnly = 0x100000;
}  // namespace vak::xfile::v21

// The dataset block. Texts carry one more byte than the file, always 0, so
// that a text without its terminator is still a C text.
struct VAKX21_DATASET {
  char name[9 + 1];
  char text[255 + 1];  // not used
  int32_t max_layers;
  int32_t max_points;  // the point buffers hold twice this many
  int32_t false_x;
  int32_t false_y;
  int32_t false_z;
  int32_t system_units;  // per world unit
  int32_t unit_type;     // 1 feet, 2 meters
  int32_t spare[2];
  int32_t creation_time;  // seconds since 1970
  uint16_t version_major;
  uint16_t version_minor;
  double rounding_step;
  double half_unit;
};

struct VAKX21_LAYER {
  int32_t layer_number;
  char description[64 + 1];
  int32_t grid_size[3];  // system units
  int32_t entity_flags;  // 1 p, 2 s, 4/8 l, 0x10/0x20 area, 0x40 multi, 0x10000 Z, 0x20000 marker
  int32_t spare[2];
  int32_t creation_time;  // seconds since 1970
  uint8_t security_class;
  uint8_t permission;   // '0' no access, '1' read only, '2' read and write
  int16_t maintenance;  // 1 none, 2 local, 3 external
  char config_keyword[32 + 1];
};

// Column types of a 2.1 file.
inline constexpr int16_t VKX21_SMALLINT = 1;
inline constexpr int16_t VKX21_INTEGER = 2;
inline constexpr int16_t VKX21_FLOAT = 3;
inline constexpr int16_t VKX21_DOUBLE = 4;
inline constexpr int16_t VKX21_STRING = 5;
inline constexpr int16_t VKX21_BLOB = 6;
inline constexpr int16_t VKX21_DATE = 7;

// One column. value: int16_t, int32_t, float, double, char[width + 1],
// BLOB_DATA or VK_DATE by type (null until VKX21_alloc_buffers); indicator:
// 0 a value, -1 (any non-zero) NULL; name: its own 32-byte slot.
struct VAKX21_COLUMN {
  int16_t type;
  int16_t width;
  void* value;
  int16_t* indicator;
  char* name;
};

struct VAKX21_COLUMN_LIST {
  int32_t count = 0;
  VAKX21_COLUMN* columns = nullptr;  // count entries (into `storage`)
  std::vector<VAKX21_COLUMN> storage;
  std::vector<int16_t> indicators;
  std::vector<char> names;                               // count slots of 32 bytes
  std::vector<std::vector<unsigned char>> owned_values;  // buffers this list owns
};

// 2.1 feature types.
inline constexpr int16_t VKX21_POINT = 1;
inline constexpr int16_t VKX21_SPAGHETTI = 2;
inline constexpr int16_t VKX21_LINE_STRING = 3;
inline constexpr int16_t VKX21_RING = 4;
inline constexpr int16_t VKX21_POLYGON = 5;
inline constexpr int16_t VKX21_DONUT = 6;
inline constexpr int16_t VKX21_CLUSTER = 7;

struct COMP_FEATURE21 {
  int32_t layer_number;    // from the layer block, on every read
  int32_t feature_number;  // the caller's
  int32_t point_count;
  int16_t type;
  int16_t symbol;
  POINT annotation;  // system units
  int32_t spare;
  ENVELOPE envelope;  // system units, by VKX21_feature_to_shape
  int32_t zmin;
  int32_t zmax;
  double area;  // system units, by VKX21_feature_to_shape
  double length;
  std::vector<POINT> points;  // point_count entries after a read
  std::vector<int32_t> z;     // point_count entries with Z, else empty
  int32_t capacity;           // 2 x max points
  int64_t buffer_capacity;    // bytes: 10 per point of capacity, 15 with Z
  int32_t byte_count;
  std::vector<unsigned char> bytes;  // byte_count compressed bytes
  bool has_z;                        // the layer has Z
};

struct vakx21file {
  std::string file_name;  // empty when none was given
  bool has_name = false;
  FILE* file = nullptr;  // owned unless it is stdin or stdout
  int read_errno = 0;    // the error that failed a read of `file`, or 0
  // The world envelope of the points of the features read so far (valid
  // once read_any is set).
  VK_ENVELOPE read_extent{};
  bool read_any = false;
  XDR xdr{};  // stdio stream on `file`, decoding
  bool xdr_made = false;
  unsigned char header[8] = {};  // "VAKX", major, minor, level, variant
  VAKX21_DATASET dataset{};
  VAKX21_LAYER layer{};
  COMP_FEATURE21* current = nullptr;  // &feature once the buffers exist
  COMP_FEATURE21 feature{};
  VAKX21_COLUMN_LIST* columns = nullptr;  // owned
  int32_t dbms_id = 0;                    // set by a loader before VKX21_to_vakxfile
  FgShape* linked_shape = nullptr;        // the export-file handle's shape (VKX21_to_vakxfile)
};

// World coordinates of a system-unit point.
struct VKX21_WORLD_POINT {
  double x;
  double y;
};

// --- handle and records -----------------------------------------------------------
// Takes fp over (after its 8-byte header). 0; -79 no FILE; -13 no memory
// (fp is then closed unless it is stdout); -66 for a version other than 2.1.
int VKX21_open(const char* name, FILE* fp, const int version[3], int variant, vakx21file** out);
// Dataset, layer, column list: 0; -65; -1 (not decoding, a block
// unreadable); -13; -156; -66 (a name without room for its terminator).
int VKX21_read_header(vakx21file* h);
// Value buffers and the feature: 0; a value-buffer status; -999.
int VKX21_alloc_buffers(vakx21file* h);
// The next feature: 0; -1 at the clean end of the file (or not decoding);
// -156 for a feature that is cut short, damaged or larger than its buffers;
// -79 when reading the file failed (never taken for its end).
int VKX21_read_feature(vakx21file* h, COMP_FEATURE21** out);
// Whether reading the file failed: 0, or -79 with a line naming the file and
// the error in *text when text is given.
int VKX21_read_failure(const vakx21file* h, std::string* text);
// The line naming the file and the record (0: the header) whose bytes did
// not decode, for a failure of status -1 or -156; empty for others.
std::string VKX21_damaged_text(const vakx21file* h, int status, int record);
// 0; -65; the value-freeing status.
int VKX21_close(vakx21file* h);

// The file of a handle opened on a 2.1 file, detached from its volume stream
// so that releasing the handle leaves it open; null when there is none.
FILE* VKX21_take_input(vakxfile* h);

// The NULL warning: armed for a target server whose release number is 210;
// `messages` becomes the reader's message stream (standard error when null).
int VKX21_set_null_warning(const RELEASE* release, FILE* messages);
FILE* VKX21_messages();

// --- values of a record -----------------------------------------------------------
// Null flags and values: 0; -1 read failure (a string longer than its
// width among them); -156 a date wider than 64 bytes.
int xdr_vakx21_values(XDR* x, int32_t count, VAKX21_COLUMN* columns);
// Blob segments into each non-NULL blob's bytes (appended; with `reuse`
// written over the bytes it has): 0; -1; -13; -156 (a segment over 60,000).
int xdr_vakx21_blobs(XDR* x, int32_t count, VAKX21_COLUMN* columns, int reuse);
int VKX21_free_blobs(int32_t count, VAKX21_COLUMN* columns);
// Frees the value buffers the columns own: 0.
int VKX21_free_values(int32_t count, VAKX21_COLUMN* columns);
// Value buffers for the columns that have none: 0; -13.
int VKX21_alloc_values(VAKX21_COLUMN_LIST* list);

// --- XDR filters (both directions) -------------------------------------------------
bool_t xdr_vakx21_dataset(XDR* x, VAKX21_DATASET* d);
bool_t xdr_vakx21_layer(XDR* x, VAKX21_LAYER* l);
// One column's wire form; decoding stores the name (null name: skipped).
// Decoding a 32-byte name fails with *status -66.
bool_t xdr_vakx21_column(XDR* x, VAKX21_COLUMN* c, char* name_slot, int* status);
// The feature fields and its compressed bytes (a point count above the
// capacity or a byte count above the buffer: FALSE with *status -156).
bool_t xdr_vakx21_feature(XDR* x, COMP_FEATURE21* f, int* status);
// A date of width / 4 ints (the first nine are the value's): 0; -1; -156.
int xdr_vakx21_date(XDR* x, VK_DATE* d, int width);

// --- conversions -------------------------------------------------------------------
// Fills the export-file handle `h` (fresh from VK_vakxfile_create) from the
// 2.1 handle: header, layer, coordinate reference, one COLUMN_DEF per 2.1
// column and the shape column `spatial_column` last (value: h->feature).
// 0 or the failing step's status. `operation` is not used.
int VKX21_to_vakxfile(vakxfile* h, vakx21file* h21, const char* table, const char* owner,
                      const char* spatial_column, int operation);
// The 2.1 values into the target's value buffers, target columns in order,
// the shape column skipped: 0.
int VKX21_convert_values(vakx21file* h, int count, const COLUMN_DEF* targets, void* const* target_values);
int32_t VKX21_entity_to_mask(int32_t flags);
int16_t VKX21_type_to_shape_type(int type);
// Verifies the feature as a shape (made in *shape when null) and stores its
// envelope, z range, area and length in the feature: 0; -65; a status.
int VKX21_feature_to_shape(COMP_FEATURE21* f, FgShape** shape);
int VKX21_system_to_world(const POINT* p, VKX21_WORLD_POINT* out, const VAKX21_DATASET* d);
