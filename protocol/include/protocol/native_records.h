// The native record codec: every protocol record as its native image (see
// record_layouts.h) followed by what it points to, written once over a byte
// mover and shared by every transport that moves raw bytes.
//
// What follows an image, and in which order:
//   COORDREF          its description as a dynamic string
//   LAYER, VK_SPATIALREF   their COORDREF, right behind each image
//   RASTERCOLUMN      its COORDREF when it has one (the pointer slot says 1)
//   shape (FEATURE)   n points, then n z values and n measures when the
//                     image's z and measure slots say 1
//   STATE list        all images, then per state int32 L and L lineage bytes
//   LOCATOR list      all images, then per locator its P name/value strings
//   filter array      per filter its image and (method 16) its relation
//                     text; then per shape filter its shape and COORDREF
//   compressed feature  no image: int32 feature id, int32 point count, the
//                     int16 shape type and 2 zero bytes, int32 buffer size S;
//                     then S buffer bytes; then, when the buffer's content
//                     flags carry annotation, the annotation text as a string
//
// Counts: lists start with an int32 count, the arrays of column definitions,
// index definitions, filters and input descriptions with an int16 count;
// nothing follows a count of 0 or less and a reader gives an empty list.
//
// Readers trust nothing they receive. A list count above the room of the
// caller's array, a negative length, a string longer than its slot, a lineage
// whose lengths contradict each other, or a point count above the receiver's
// arrays is refused with -1 before anything is stored past the destination;
// the caller's channel is then lost (the rest of the value is still in the
// stream). Allocating readers grow their memory as the bytes really arrive,
// never by a count alone, so a lying count costs at most what was sent.
//
// Results: 0; -1 transfer failure or refused value; -999 out of memory (-12 in
// the construct reader); -65 for a missing record or array that a writer
// needs (nothing is sent then); -82 for a compressed feature whose buffer
// cannot be sent; geometry errors mapped by
// VKS_map_shape_error_to_vak where a coordinate reference must be created.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"

namespace vak::native {

// A transport's byte primitives: 0 when all n bytes moved, else -1.
class Mover {
 public:
  virtual int put(const void* data, size_t n) = 0;
  virtual int get(void* dest, size_t n) = 0;

 protected:
  ~Mover() = default;
};

// Slot sizes of the texts that readers store into fixed slots (NUL included).
inline constexpr size_t kPropertyNameSlot = 33;
inline constexpr size_t kPropertyValueSlot = 256;
inline constexpr size_t kTableNameSlot = 194;
inline constexpr size_t kIndexColumnSlot = 33;
inline constexpr size_t kIndexNameSlot = 32;

int write_coordref(Mover& m, const FgCoordRef& r, bool old);
int read_coordref(Mover& m, FgCoordRef& r, bool old);

int write_shape(Mover& m, const FgShape& s);
int read_shape(Mover& m, FgShape& s, bool allocate);

int write_pt3d(Mover& m, const POINT3D& p);
int read_pt3d(Mover& m, POINT3D& p);
int write_envp(Mover& m, const ENVELOPE& e);
int read_envp(Mover& m, ENVELOPE& e);

int write_layer(Mover& m, const LAYER& r, bool old);
int read_layer(Mover& m, LAYER& r, bool old);
int write_layer_list(Mover& m, const LAYER* a, int32_t count, bool old);
int read_layer_list(Mover& m, LAYER* a, int32_t* count, size_t room, bool old);

int write_release(Mover& m, const RELEASE& r);
int read_release(Mover& m, RELEASE& r, bool old);

int write_construct(Mover& m, const VK_SQL_CONSTRUCT* c);
// The most tables a construct's reader takes: their slots hold no more than
// the where clause's bound (1 MiB). A reader refuses a larger count, or one
// past the room its caller names, with -12 before any slot is made.
inline constexpr int32_t kConstructMaxTables = static_cast<int32_t>((1 << 20) / kTableNameSlot);
int read_construct(Mover& m, VK_SQL_CONSTRUCT& c, int32_t max_tables = kConstructMaxTables);

int write_column_def(Mover& m, int16_t count, const COLUMN_DEF* a, bool old);
int read_column_def(Mover& m, int16_t* count, COLUMN_DEF** out, bool old);

// old_socket: the socket's older form (504-byte images, no relation texts).
int write_filter_array(Mover& m, int16_t count, const VK_FILTER* a, bool old, bool old_socket);
int read_filter_array(Mover& m, int16_t* count, VK_FILTER** out, bool old, bool old_socket);

int write_metadata(Mover& m, const METADATA& r, bool old);
int read_metadata(Mover& m, METADATA& r, bool old);
int write_metadata_list(Mover& m, const METADATA* a, int32_t count, bool old);
int read_metadata_list(Mover& m, METADATA* a, int32_t* count, size_t room, bool old);

int write_registration(Mover& m, const REGISTRATION& r);
int read_registration(Mover& m, REGISTRATION& r);
int write_registration_list(Mover& m, const REGISTRATION* a, int32_t count);
int read_registration_list(Mover& m, REGISTRATION* a, int32_t* count, size_t room);

int write_rastercolumn(Mover& m, const RASTERCOLUMN& r);
int read_rastercolumn(Mover& m, RASTERCOLUMN& r);
int write_rastercolumn_list(Mover& m, const RASTERCOLUMN* a, int32_t count);
int read_rastercolumn_list(Mover& m, RASTERCOLUMN* a, int32_t* count, size_t room);

int write_rasterband(Mover& m, const RASTERBAND& r);
int read_rasterband(Mover& m, RASTERBAND& r);
int write_rasterband_list(Mover& m, const RASTERBAND* a, int32_t count);
int read_rasterband_list(Mover& m, RASTERBAND* a, int32_t* count, size_t room);

int write_raster(Mover& m, const RASTER& r);
int read_raster(Mover& m, RASTER& r);
int read_rasterattr(Mover& m, RASTERATTR& r);
int write_rasterattr(Mover& m, const RASTERATTR& r);
int write_rasconstraint(Mover& m, const RASCONSTRAINT& r);
int read_rasconstraint(Mover& m, RASCONSTRAINT** out);

int write_state(Mover& m, const STATE& r, bool old);
int read_state(Mover& m, STATE& r, bool old);
int write_state_list(Mover& m, const STATE* a, int32_t count, bool old);
int read_state_list(Mover& m, STATE* a, int32_t* count, size_t room, bool old);

int write_version(Mover& m, const VERSION& r);
int read_version(Mover& m, VERSION& r);
int write_version_list(Mover& m, const VERSION* a, int32_t count);
int read_version_list(Mover& m, VERSION* a, int32_t* count, size_t room);

int write_input_desc(Mover& m, int16_t count, const INPUT_DESC* a);
int read_input_desc(Mover& m, int16_t* count, INPUT_DESC** out);

int write_logfile(Mover& m, const LOGFILE& r);
int read_logfile(Mover& m, LOGFILE& r);
int write_logfile_list(Mover& m, const LOGFILE* a, int32_t count);
int read_logfile_list(Mover& m, LOGFILE* a, int32_t* count, size_t room);

int write_index_def(Mover& m, int16_t count, const INDEX_DEF* a);
int read_index_def(Mover& m, int16_t* count, INDEX_DEF** out);

int write_layer_locks_list(Mover& m, const VK_LAYER_LOCKS* a, int32_t count);
int read_layer_locks_list(Mover& m, VK_LAYER_LOCKS* a, int32_t* count, size_t room);
int write_table_lock_list(Mover& m, const VK_TABLE_LOCK* a, int32_t count);
int read_table_lock_list(Mover& m, VK_TABLE_LOCK* a, int32_t* count, size_t room);

int write_spatialref(Mover& m, const VK_SPATIALREF& r);
int read_spatialref(Mover& m, VK_SPATIALREF& r);
int write_spatialref_list(Mover& m, const VK_SPATIALREF* a, int32_t count);
int read_spatialref_list(Mover& m, VK_SPATIALREF* a, int32_t* count, size_t room);

int write_locator(Mover& m, const LOCATOR& r);
int read_locator(Mover& m, LOCATOR& r);
int write_locator_list(Mover& m, const LOCATOR* a, int32_t count);
int read_locator_list(Mover& m, LOCATOR* a, int32_t* count, size_t room);

int write_layer_stats(Mover& m, const LAYER_STATS& r);
int read_layer_stats(Mover& m, LAYER_STATS& r);
int write_si_stats(Mover& m, const S_INDEX_STATS& r);
int read_si_stats(Mover& m, S_INDEX_STATS& r);

// The largest compressed buffer a reader accepts from a peer.
inline constexpr int32_t kMaxCompressedFeature = 256 << 20;

// A compressed feature: the shape's id, point count and type, the buffer and
// (flag 4 in the buffer) the annotation text.
//
// The writer sends nothing and gives -82 for a buffer whose header is damaged
// or cannot hold the point count; a feature without buffer goes as S = 0. The
// text travels whenever the buffer says annotation: a writer without an ANNO
// record sends the empty text, a reader without one reads and drops it, so
// the two ends stay in step whichever of them lacks the record.
//
// The reader takes the three shape fields and the buffer (grown to exactly S
// when smaller, a piece at a time as the bytes arrive; buffer_size becomes S)
// and fills or empties the ANNO record's text; the shape's arrays stay as they
// were until the feature is uncompressed. Refused with -1 before anything is
// stored: S negative, between 1 and 7 or above kMaxCompressedFeature, a
// header whose body length is not S - 8 or whose flag bytes are not flags, a
// point count below 0 or above what the body can hold (two bytes a point).
// An annotation text above 255 characters is refused behind the buffer.
int write_compressed_feature(Mover& m, const COMPRESSED_FEATURE& f);
int read_compressed_feature(Mover& m, COMPRESSED_FEATURE& f);

int write_object_lock(Mover& m, const VK_OBJECT_LOCK& r);
int read_object_lock(Mover& m, VK_OBJECT_LOCK& r);
int write_object_lock_list(Mover& m, const VK_OBJECT_LOCK* a, int32_t count);
int read_object_lock_list(Mover& m, VK_OBJECT_LOCK* a, int32_t* count, size_t room);

}  // namespace vak::native

// Releases what the allocating readers hand out (each takes null).
void CH_free_construct(VK_SQL_CONSTRUCT* c);             // tables block and where clause; the record stays
void CH_free_filter_array(VK_FILTER* a, int16_t count);  // shapes, their coordinate references, the array
void CH_free_index_def(INDEX_DEF* a, int16_t count);     // per index its blocks, then the array
void CH_free_locator_properties(LOCATOR* r);             // the two property blocks; the record stays
void CH_free_state_lineage(STATE* r);                    // the lineage buffer; the record stays
