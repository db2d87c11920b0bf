// The protocol records in XDR (RFC 4506), through libtirpc's primitives.
//
// Record filters (`xdr_` and the record name) code one record in the stream's
// direction and answer 1 when every field passed and 0 at the first that
// failed, as the XDR library's own filters do. They start behind a record's
// tag or leading word and never carry pointers: a pointer that announces data
// travels as a 1/0 presence word and the data follows where the record
// operations put it. Fixed texts travel as strings bounded by the wire
// bound; a decoded text must also fit its field with its NUL, else it is
// refused (0) and nothing is stored in that field.
//
// The record operations over the XDR transport (`XDR_read_`/`XDR_write_`)
// move one record (or one list) as one XDR record and answer as the other
// transport operations: 0, -1, -999 (-12 for the SQL construct), -65 for a
// missing record or array a writer needs (nothing sent), -82 for a compressed
// feature whose buffer cannot be sent, and mapped geometry errors where a
// coordinate reference must be created. Readers bound every count and length
// by the caller's room and by what really arrives, as the native readers do.
#pragma once

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/compressed_feature.h"
#include "protocol/native_records.h"
#include "protocol/xdr_transport.h"

// --- record filters -------------------------------------------------------------
bool_t xdr_POINT(XDR* x, POINT* p);
bool_t xdr_POINT3D(XDR* x, POINT3D* p);
// One blob segment on a plain XDR stream: a long length, a long last-segment
// flag, then that many raw bytes (no padding). Decoding refuses a negative
// length or one above `room` before any byte is stored. A null length
// pointer does nothing and passes (TRUE).
bool_t XDR_blob_seg(XDR* x, void* buffer, size_t room, int32_t* length, int32_t* last);
// The zero padding that brings `length` bytes to a multiple of 4, written or
// passed over (nothing when it already is one). FALSE for a negative length.
bool_t XDR_blob_end(XDR* x, int32_t length);
bool_t xdr_ENVELOPE(XDR* x, ENVELOPE* e);
bool_t xdr_VK_ENVELOPE(XDR* x, VK_ENVELOPE* e);
bool_t xdr_VK_DATE(XDR* x, VK_DATE* d);
bool_t xdr_RELEASE(XDR* x, RELEASE* r);
// The current form, with its description and spatial reference id. A received
// description length of 0 leaves the description as it was.
bool_t xdr_COORDREF(XDR* x, FgCoordRef* r);
// The 15 header items of a feature. Decoding never stores the presence words
// in the pointers: the shape keeps its own arrays.
bool_t xdr_FEATURE_STRUCT(XDR* x, FgShape* s);
// n points; n int32 values. Decoding without an array passes the values over.
bool_t xdr_FEATURE_XYPTS(XDR* x, POINT* p, int32_t n);
bool_t xdr_FEATURE_ZPTS(XDR* x, int32_t* v, int32_t n);
bool_t xdr_FEATURE_MVALS(XDR* x, int32_t* v, int32_t n);
bool_t xdr_LAYER(XDR* x, LAYER* r);  // the record only; its COORDREF follows
bool_t xdr_LAYER_STATS(XDR* x, LAYER_STATS* r);
bool_t xdr_VK_GRID_STATS(XDR* x, VK_GRID_STATS* r);
bool_t xdr_S_INDEX_STATS(XDR* x, S_INDEX_STATS* r);
bool_t xdr_REGISTRATION(XDR* x, REGISTRATION* r);
// With its COORDREF as the last item; a decoded record without one gets one.
bool_t xdr_VK_SPATIALREF(XDR* x, VK_SPATIALREF* r);
bool_t xdr_STATE(XDR* x, STATE* r);  // the record only; its lineage follows a list
bool_t xdr_VERSION(XDR* x, VERSION* r);
bool_t xdr_LOGFILE(XDR* x, LOGFILE* r);
bool_t xdr_VK_LAYER_LOCKS(XDR* x, VK_LAYER_LOCKS* r);
bool_t xdr_VK_TABLE_LOCK(XDR* x, VK_TABLE_LOCK* r);
bool_t xdr_VK_VERSION_LOCK(XDR* x, VK_VERSION_LOCK* r);
bool_t xdr_VK_OBJECT_LOCK(XDR* x, VK_OBJECT_LOCK* r);

// --- record operations over the transport --------------------------------------
// `old`: the older form toward an old peer (LAYER, COORDREF, COLUMN_DEF,
// the construct, the filter array) or a peer below release 81200 (METADATA,
// STATE). List readers take the room of the caller's array in elements.
int XDR_write_coordref(XDR_IO* io, const FgCoordRef* r, bool old);
int XDR_read_coordref(XDR_IO* io, FgCoordRef* r, bool old);
int XDR_writef(XDR_IO* io, const FgShape* s);
int XDR_readf(XDR_IO* io, FgShape* s, int allocate);
int XDR_write_compressed_feature(XDR_IO* io, const COMPRESSED_FEATURE* f);
int XDR_read_compressed_feature(XDR_IO* io, COMPRESSED_FEATURE* f);
int XDR_write_pt3d(XDR_IO* io, const POINT3D* p);
int XDR_read_pt3d(XDR_IO* io, POINT3D* p);
int XDR_write_envp(XDR_IO* io, const ENVELOPE* e);
int XDR_read_envp(XDR_IO* io, ENVELOPE* e);
int XDR_write_release(XDR_IO* io, const RELEASE* r);
int XDR_read_release(XDR_IO* io, RELEASE* r);
int XDR_write_layer(XDR_IO* io, const LAYER* r, bool old);
int XDR_read_layer(XDR_IO* io, LAYER* r, bool old);
int XDR_write_layer_list(XDR_IO* io, const LAYER* a, int32_t count, bool old);
int XDR_read_layer_list(XDR_IO* io, LAYER* a, int32_t* count, size_t room, bool old);
int XDR_write_construct(XDR_IO* io, const VK_SQL_CONSTRUCT* c, bool old);
// Refuses a table count past max_tables (and kConstructMaxTables) with -12
// before any slot is made, and then leaves the record behind.
int XDR_read_construct(XDR_IO* io, VK_SQL_CONSTRUCT* c, bool old,
                       int32_t max_tables = vak::native::kConstructMaxTables);
int XDR_write_column_def(XDR_IO* io, int16_t count, const COLUMN_DEF* a, bool old);
int XDR_read_column_def(XDR_IO* io, int16_t* count, COLUMN_DEF** out, bool old);
int XDR_write_filter_array(XDR_IO* io, int16_t count, const VK_FILTER* a, bool old);
int XDR_read_filter_array(XDR_IO* io, int16_t* count, VK_FILTER** out, bool old);
int XDR_write_vk_si_stats(XDR_IO* io, const S_INDEX_STATS* r);
int XDR_read_vk_si_stats(XDR_IO* io, S_INDEX_STATS* r);
int XDR_write_vk_layer_stats(XDR_IO* io, const LAYER_STATS* r);
int XDR_read_vk_layer_stats(XDR_IO* io, LAYER_STATS* r);
int XDR_write_vk_layer_locks_list(XDR_IO* io, const VK_LAYER_LOCKS* a, int32_t count);
int XDR_read_vk_layer_locks_list(XDR_IO* io, VK_LAYER_LOCKS* a, int32_t* count, size_t room);
int XDR_write_registration(XDR_IO* io, const REGISTRATION* r);
int XDR_read_registration(XDR_IO* io, REGISTRATION* r);
int XDR_write_registration_list(XDR_IO* io, const REGISTRATION* a, int32_t count);
int XDR_read_registration_list(XDR_IO* io, REGISTRATION* a, int32_t* count, size_t room);
int XDR_write_metadata(XDR_IO* io, const METADATA* r, bool old);
int XDR_read_metadata(XDR_IO* io, METADATA* r, bool old);
int XDR_write_metadata_list(XDR_IO* io, const METADATA* a, int32_t count, bool old);
int XDR_read_metadata_list(XDR_IO* io, METADATA* a, int32_t* count, size_t room, bool old);
int XDR_write_rastercolumn(XDR_IO* io, const RASTERCOLUMN* r);
int XDR_read_rastercolumn(XDR_IO* io, RASTERCOLUMN* r);
int XDR_write_rastercolumn_list(XDR_IO* io, const RASTERCOLUMN* a, int32_t count);
int XDR_read_rastercolumn_list(XDR_IO* io, RASTERCOLUMN* a, int32_t* count, size_t room);
int XDR_write_rasterband(XDR_IO* io, const RASTERBAND* r);
int XDR_read_rasterband(XDR_IO* io, RASTERBAND* r);
int XDR_write_rasterband_list(XDR_IO* io, const RASTERBAND* a, int32_t count);
int XDR_read_rasterband_list(XDR_IO* io, RASTERBAND* a, int32_t* count, size_t room);
int XDR_write_raster(XDR_IO* io, const RASTER* r);
int XDR_read_raster(XDR_IO* io, RASTER* r);
int XDR_read_rasterattr(XDR_IO* io, RASTERATTR* r);
int XDR_write_rasterattr(XDR_IO* io, const RASTERATTR* r);
int XDR_write_rasconstraint(XDR_IO* io, const RASCONSTRAINT* r);
int XDR_read_rasconstraint(XDR_IO* io, RASCONSTRAINT** out);
int XDR_write_state(XDR_IO* io, const STATE* r, bool old);
int XDR_read_state(XDR_IO* io, STATE* r, bool old);
int XDR_write_state_list(XDR_IO* io, const STATE* a, int32_t count, bool old);
int XDR_read_state_list(XDR_IO* io, STATE* a, int32_t* count, size_t room, bool old);
int XDR_write_version(XDR_IO* io, const VERSION* r);
int XDR_read_version(XDR_IO* io, VERSION* r);
int XDR_write_version_list(XDR_IO* io, const VERSION* a, int32_t count);
int XDR_read_version_list(XDR_IO* io, VERSION* a, int32_t* count, size_t room);
int XDR_write_input_desc(XDR_IO* io, int16_t count, const INPUT_DESC* a);
int XDR_read_input_desc(XDR_IO* io, int16_t* count, INPUT_DESC** out);
int XDR_write_logfile(XDR_IO* io, const LOGFILE* r);
int XDR_read_logfile(XDR_IO* io, LOGFILE* r);
int XDR_write_logfile_list(XDR_IO* io, const LOGFILE* a, int32_t count);
int XDR_read_logfile_list(XDR_IO* io, LOGFILE* a, int32_t* count, size_t room);
int XDR_write_index_def(XDR_IO* io, int16_t count, const INDEX_DEF* a);
int XDR_read_index_def(XDR_IO* io, int16_t* count, INDEX_DEF** out);
int XDR_write_vk_table_lock_list(XDR_IO* io, const VK_TABLE_LOCK* a, int32_t count);
int XDR_read_vk_table_lock_list(XDR_IO* io, VK_TABLE_LOCK* a, int32_t* count, size_t room);
int XDR_read_vk_version_lock_list(XDR_IO* io, VK_VERSION_LOCK* a, int32_t* count, size_t room);
int XDR_write_spatialref(XDR_IO* io, const VK_SPATIALREF* r);
int XDR_read_spatialref(XDR_IO* io, VK_SPATIALREF* r);
int XDR_write_spatialref_list(XDR_IO* io, const VK_SPATIALREF* a, int32_t count);
int XDR_read_spatialref_list(XDR_IO* io, VK_SPATIALREF* a, int32_t* count, size_t room);
int XDR_write_locator(XDR_IO* io, const LOCATOR* r);
int XDR_read_locator(XDR_IO* io, LOCATOR* r);
int XDR_write_locator_list(XDR_IO* io, const LOCATOR* a, int32_t count);
int XDR_read_locator_list(XDR_IO* io, LOCATOR* a, int32_t* count, size_t room);
int XDR_write_object_lock(XDR_IO* io, const VK_OBJECT_LOCK* r);
int XDR_read_object_lock(XDR_IO* io, VK_OBJECT_LOCK* r);
int XDR_write_object_lock_list(XDR_IO* io, const VK_OBJECT_LOCK* a, int32_t count);
int XDR_read_object_lock_list(XDR_IO* io, VK_OBJECT_LOCK* a, int32_t* count, size_t room);
