// Protocol records over a channel: a CH_write_ and a CH_read_ operation per
// record, and a _list pair for counted lists.
//
// Each operation picks the record's form for the peer and hands it to the
// channel's transport: native images (native_records.h) on the socket kind.
// Older forms: toward an old peer (CH_create's flag) LAYER, COORDREF,
// COLUMN_DEF, the filter array and, when read, RELEASE; toward a peer whose
// release is below 81200 (0 until CH_set_release) METADATA and STATE.
//
// Results: 0; -1 for a transport failure or a refused value from the peer
// (the channel is then lost: CH_broken); -999 when a reader cannot allocate
// (-12 in CH_read_construct); -65 when a record or array a writer needs is
// missing (nothing is sent); -82 for a compressed feature whose buffer is
// damaged or cannot hold its point count (nothing is sent). A record that
// fails halfway keeps the fields read so far.
//
// List readers take the room of the caller's array (in elements) and refuse a
// count above it; a count of 0 or less reads as an empty list (count 0).
// Allocating readers hand out memory that the caller releases (free(), or the
// CH_free_ helpers of native_records.h for the arrays with attachments).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/channel.h"
#include "protocol/native_records.h"

// The peer release from which METADATA and STATE travel in their current form.
inline constexpr int kCurrentRecordRelease = 81200;

int CH_write_coordref(CHANL_IO* ch, const FgCoordRef* r);
int CH_read_coordref(CHANL_IO* ch, FgCoordRef* r);

// A shape and its arrays. The reader allocates the arrays (allocate != 0,
// replacing the shape's own) or fills the shape's own arrays, which must hold
// the points; its own coordinate reference stays.
int CH_writef(CHANL_IO* ch, const FgShape* s);
int CH_readf(CHANL_IO* ch, FgShape* s, int allocate);

// A shape in its compressed form: feature id, point count, shape type, the
// compressed buffer and, when the buffer says so, the annotation text. The
// reader grows the feature's buffer to the size sent and refuses sizes, point
// counts and headers that contradict each other (see native_records.h); the
// shape's arrays are filled by uncompressing afterwards.
int CH_write_compressed_feature(CHANL_IO* ch, const COMPRESSED_FEATURE* f);
int CH_read_compressed_feature(CHANL_IO* ch, COMPRESSED_FEATURE* f);

int CH_write_pt3d(CHANL_IO* ch, const POINT3D* p);
int CH_read_pt3d(CHANL_IO* ch, POINT3D* p);
int CH_write_envp(CHANL_IO* ch, const ENVELOPE* e);
int CH_read_envp(CHANL_IO* ch, ENVELOPE* e);

// A layer and its coordinate reference; a reader without one gets a new one.
int CH_write_layer(CHANL_IO* ch, const LAYER* r);
int CH_read_layer(CHANL_IO* ch, LAYER* r);
int CH_write_layer_list(CHANL_IO* ch, const LAYER* a, int32_t count);
int CH_read_layer_list(CHANL_IO* ch, LAYER* a, int32_t* count, size_t room);

int CH_write_release(CHANL_IO* ch, const RELEASE* r);
int CH_read_release(CHANL_IO* ch, RELEASE* r);

// Table names into one allocated block (pointers, then 194-byte slots) and
// the where clause into its own allocation (null when none was sent). A null
// construct is written as an empty one. Release with CH_free_construct.
// The reader refuses a table count past max_tables (and past
// kConstructMaxTables) with -12 before any slot is made, as it does when
// memory runs out: the XDR kind then keeps its place, a native kind reads no
// more (CH_REST_UNREAD) after the refusal is answered.
int CH_write_construct(CHANL_IO* ch, const VK_SQL_CONSTRUCT* c);
int CH_read_construct(CHANL_IO* ch, VK_SQL_CONSTRUCT* c,
                      int32_t max_tables = vak::native::kConstructMaxTables);

int CH_write_column_def(CHANL_IO* ch, int16_t count, const COLUMN_DEF* a);
int CH_read_column_def(CHANL_IO* ch, int16_t* count, COLUMN_DEF** out);

// Release the array with CH_free_filter_array.
int CH_write_filter_array(CHANL_IO* ch, int16_t count, const VK_FILTER* a);
int CH_read_filter_array(CHANL_IO* ch, int16_t* count, VK_FILTER** out);

int CH_write_metadata(CHANL_IO* ch, const METADATA* r);
int CH_read_metadata(CHANL_IO* ch, METADATA* r);
int CH_write_metadata_list(CHANL_IO* ch, const METADATA* a, int32_t count);
int CH_read_metadata_list(CHANL_IO* ch, METADATA* a, int32_t* count, size_t room);

int CH_write_registration(CHANL_IO* ch, const REGISTRATION* r);
int CH_read_registration(CHANL_IO* ch, REGISTRATION* r);
int CH_write_registration_list(CHANL_IO* ch, const REGISTRATION* a, int32_t count);
int CH_read_registration_list(CHANL_IO* ch, REGISTRATION* a, int32_t* count, size_t room);

// The coordinate reference travels when the column has one; a reader makes
// one when needed and frees its own when none arrives.
int CH_write_rastercolumn(CHANL_IO* ch, const RASTERCOLUMN* r);
int CH_read_rastercolumn(CHANL_IO* ch, RASTERCOLUMN* r);
int CH_write_rastercolumn_list(CHANL_IO* ch, const RASTERCOLUMN* a, int32_t count);
// Reads a list into room for `room` records (zero-filled by the caller: each
// record gets a coordinate reference of its own when one was sent).
int CH_read_rastercolumn_list(CHANL_IO* ch, RASTERCOLUMN* a, int32_t* count, size_t room);

int CH_write_rasterband(CHANL_IO* ch, const RASTERBAND* r);
int CH_read_rasterband(CHANL_IO* ch, RASTERBAND* r);
int CH_write_rasterband_list(CHANL_IO* ch, const RASTERBAND* a, int32_t count);
int CH_read_rasterband_list(CHANL_IO* ch, RASTERBAND* a, int32_t* count, size_t room);

int CH_write_raster(CHANL_IO* ch, const RASTER* r);
int CH_read_raster(CHANL_IO* ch, RASTER* r);
int CH_read_rasterattr(CHANL_IO* ch, RASTERATTR* r);
// The client's side of the two records above (the worker only reads them).
int CH_write_rasterattr(CHANL_IO* ch, const RASTERATTR* r);
int CH_write_rasconstraint(CHANL_IO* ch, const RASCONSTRAINT* r);
// Allocates the record and its band numbers (VKS_rasconstraint_free).
int CH_read_rasconstraint(CHANL_IO* ch, RASCONSTRAINT** out);

// States with their lineages; the reader allocates each lineage (null for
// none) and does not free what the caller's records held before.
int CH_write_state(CHANL_IO* ch, const STATE* r);
int CH_read_state(CHANL_IO* ch, STATE* r);
int CH_write_state_list(CHANL_IO* ch, const STATE* a, int32_t count);
int CH_read_state_list(CHANL_IO* ch, STATE* a, int32_t* count, size_t room);

int CH_write_version(CHANL_IO* ch, const VERSION* r);
int CH_read_version(CHANL_IO* ch, VERSION* r);
int CH_write_version_list(CHANL_IO* ch, const VERSION* a, int32_t count);
int CH_read_version_list(CHANL_IO* ch, VERSION* a, int32_t* count, size_t room);

int CH_write_input_desc(CHANL_IO* ch, int16_t count, const INPUT_DESC* a);
int CH_read_input_desc(CHANL_IO* ch, int16_t* count, INPUT_DESC** out);

int CH_write_logfile(CHANL_IO* ch, const LOGFILE* r);
int CH_read_logfile(CHANL_IO* ch, LOGFILE* r);
int CH_write_logfile_list(CHANL_IO* ch, const LOGFILE* a, int32_t count);
int CH_read_logfile_list(CHANL_IO* ch, LOGFILE* a, int32_t* count, size_t room);

// Release the array with CH_free_index_def.
int CH_write_index_def(CHANL_IO* ch, int16_t count, const INDEX_DEF* a);
int CH_read_index_def(CHANL_IO* ch, int16_t* count, INDEX_DEF** out);

int CH_write_vk_layer_locks_list(CHANL_IO* ch, const VK_LAYER_LOCKS* a, int32_t count);
int CH_read_vk_layer_locks_list(CHANL_IO* ch, VK_LAYER_LOCKS* a, int32_t* count, size_t room);
int CH_write_vk_table_lock_list(CHANL_IO* ch, const VK_TABLE_LOCK* a, int32_t count);
int CH_read_vk_table_lock_list(CHANL_IO* ch, VK_TABLE_LOCK* a, int32_t* count, size_t room);
int CH_write_vk_version_lock_list(CHANL_IO* ch, const VK_VERSION_LOCK* a, int32_t count);
int CH_read_vk_version_lock_list(CHANL_IO* ch, VK_VERSION_LOCK* a, int32_t* count, size_t room);

int CH_write_spatialref(CHANL_IO* ch, const VK_SPATIALREF* r);
int CH_read_spatialref(CHANL_IO* ch, VK_SPATIALREF* r);
int CH_write_spatialref_list(CHANL_IO* ch, const VK_SPATIALREF* a, int32_t count);
int CH_read_spatialref_list(CHANL_IO* ch, VK_SPATIALREF* a, int32_t* count, size_t room);

// Properties: names into 33-byte slots, values into 256-byte slots, two
// allocated blocks per locator (CH_free_locator_properties).
int CH_write_locator(CHANL_IO* ch, const LOCATOR* r);
int CH_read_locator(CHANL_IO* ch, LOCATOR* r);
int CH_write_locator_list(CHANL_IO* ch, const LOCATOR* a, int32_t count);
int CH_read_locator_list(CHANL_IO* ch, LOCATOR* a, int32_t* count, size_t room);

int CH_write_vk_layer_stats(CHANL_IO* ch, const LAYER_STATS* r);
int CH_read_vk_layer_stats(CHANL_IO* ch, LAYER_STATS* r);
int CH_write_vk_si_stats(CHANL_IO* ch, const S_INDEX_STATS* r);
int CH_read_vk_si_stats(CHANL_IO* ch, S_INDEX_STATS* r);

int CH_write_object_lock(CHANL_IO* ch, const VK_OBJECT_LOCK* r);
int CH_read_object_lock(CHANL_IO* ch, VK_OBJECT_LOCK* r);
int CH_write_object_lock_list(CHANL_IO* ch, const VK_OBJECT_LOCK* a, int32_t count);
int CH_read_object_lock_list(CHANL_IO* ch, VK_OBJECT_LOCK* a, int32_t* count, size_t room);
