// The socket transport's record operations: every protocol record as its
// native image over one SOCK_IO, under the socket's own names.
//
// These are the native record codec (native_records.h) run over the socket's
// buffered byte primitives; the channel's CH_ operations on a socket channel
// move exactly the same bytes. Only the channel and code that holds a bare
// SOCK_IO call them. The SO_ names are the exported operations; the so_ names
// are the socket's internal ones, and those ending in _old move the older
// form of their record (the socket's older filter array is the 504-byte image
// without relation texts).
//
// Arguments and results as for the channel operations (channel_records.h):
// 0; -1 for a transport failure or a refused value (a null SOCK_IO is a
// failed transport); -999 when a reader cannot allocate (-12 in
// SO_read_construct); -65 for a missing record or array (nothing is sent);
// -82 for a compressed feature whose buffer cannot be sent. List readers take
// the room of the caller's array in elements. After a failed read the
// position in the byte stream is lost: the caller ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/sockio.h"

// --- geometry values and records ------------------------------------------------
int SO_write_pt3d(SOCK_IO* io, const POINT3D* p);
int SO_read_pt3d(SOCK_IO* io, POINT3D* p);
int SO_write_envp(SOCK_IO* io, const ENVELOPE* e);
int SO_read_envp(SOCK_IO* io, ENVELOPE* e);

int SO_write_coordref(SOCK_IO* io, const FgCoordRef* r);
int SO_read_coordref(SOCK_IO* io, FgCoordRef* r);
int so_write_coordref_old(SOCK_IO* io, const FgCoordRef* r);
int so_read_coordref_old(SOCK_IO* io, FgCoordRef* r);

int SO_writef(SOCK_IO* io, const FgShape* s);
int SO_readf(SOCK_IO* io, FgShape* s, int allocate);

int SO_write_compressed_feature(SOCK_IO* io, const COMPRESSED_FEATURE* f);
int SO_read_compressed_feature(SOCK_IO* io, COMPRESSED_FEATURE* f);

// --- catalogue records ------------------------------------------------------------
int SO_write_layer(SOCK_IO* io, const LAYER* r);
int SO_read_layer(SOCK_IO* io, LAYER* r);
int SO_write_layer_list(SOCK_IO* io, const LAYER* a, int32_t count);
int SO_read_layer_list(SOCK_IO* io, LAYER* a, int32_t* count, size_t room);
int so_write_layer_old(SOCK_IO* io, const LAYER* r);
int so_read_layer_old(SOCK_IO* io, LAYER* r);
int so_write_layer_list_old(SOCK_IO* io, const LAYER* a, int32_t count);
int so_read_layer_list_old(SOCK_IO* io, LAYER* a, int32_t* count, size_t room);

int SO_write_release(SOCK_IO* io, const RELEASE* r);
int SO_read_release(SOCK_IO* io, RELEASE* r);
int so_read_release_old(SOCK_IO* io, RELEASE* r);

int SO_write_construct(SOCK_IO* io, const VK_SQL_CONSTRUCT* c);
int SO_read_construct(SOCK_IO* io, VK_SQL_CONSTRUCT* c);

int SO_write_column_def(SOCK_IO* io, int16_t count, const COLUMN_DEF* a);
int SO_read_column_def(SOCK_IO* io, int16_t* count, COLUMN_DEF** out);
int so_write_column_def_old(SOCK_IO* io, int16_t count, const COLUMN_DEF* a);
int so_read_column_def_old(SOCK_IO* io, int16_t* count, COLUMN_DEF** out);

int SO_write_filter_array(SOCK_IO* io, int16_t count, const VK_FILTER* a);
int SO_read_filter_array(SOCK_IO* io, int16_t* count, VK_FILTER** out);
int so_write_filter_array_old(SOCK_IO* io, int16_t count, const VK_FILTER* a);
int so_read_filter_array_old(SOCK_IO* io, int16_t* count, VK_FILTER** out);

int SO_write_vk_si_stats(SOCK_IO* io, const S_INDEX_STATS* r);
int SO_read_vk_si_stats(SOCK_IO* io, S_INDEX_STATS* r);
int SO_write_vk_layer_stats(SOCK_IO* io, const LAYER_STATS* r);
int SO_read_vk_layer_stats(SOCK_IO* io, LAYER_STATS* r);

int SO_write_registration(SOCK_IO* io, const REGISTRATION* r);
int SO_read_registration(SOCK_IO* io, REGISTRATION* r);
int SO_write_registration_list(SOCK_IO* io, const REGISTRATION* a, int32_t count);
int SO_read_registration_list(SOCK_IO* io, REGISTRATION* a, int32_t* count, size_t room);

int so_write_metadata(SOCK_IO* io, const METADATA* r);
int so_read_metadata(SOCK_IO* io, METADATA* r);
int so_write_metadata_list(SOCK_IO* io, const METADATA* a, int32_t count);
int so_read_metadata_list(SOCK_IO* io, METADATA* a, int32_t* count, size_t room);
int so_write_metadata_old(SOCK_IO* io, const METADATA* r);
int so_read_metadata_old(SOCK_IO* io, METADATA* r);
int so_write_metadata_list_old(SOCK_IO* io, const METADATA* a, int32_t count);
int so_read_metadata_list_old(SOCK_IO* io, METADATA* a, int32_t* count, size_t room);

int SO_write_spatialref(SOCK_IO* io, const VK_SPATIALREF* r);
int SO_read_spatialref(SOCK_IO* io, VK_SPATIALREF* r);
int SO_write_spatialref_list(SOCK_IO* io, const VK_SPATIALREF* a, int32_t count);
int SO_read_spatialref_list(SOCK_IO* io, VK_SPATIALREF* a, int32_t* count, size_t room);

int SO_write_locator(SOCK_IO* io, const LOCATOR* r);
int SO_read_locator(SOCK_IO* io, LOCATOR* r);
int SO_write_locator_list(SOCK_IO* io, const LOCATOR* a, int32_t count);
int SO_read_locator_list(SOCK_IO* io, LOCATOR* a, int32_t* count, size_t room);

int so_write_input_desc(SOCK_IO* io, int16_t count, const INPUT_DESC* a);
int so_read_input_desc(SOCK_IO* io, int16_t* count, INPUT_DESC** out);

int SO_write_index_def(SOCK_IO* io, int16_t count, const INDEX_DEF* a);
int SO_read_index_def(SOCK_IO* io, int16_t* count, INDEX_DEF** out);

// --- raster records ---------------------------------------------------------------
int SO_write_rastercolumn(SOCK_IO* io, const RASTERCOLUMN* r);
int SO_read_rastercolumn(SOCK_IO* io, RASTERCOLUMN* r);
int so_write_rastercolumn_list(SOCK_IO* io, const RASTERCOLUMN* a, int32_t count);

int SO_write_rasterband(SOCK_IO* io, const RASTERBAND* r);
int SO_read_rasterband(SOCK_IO* io, RASTERBAND* r);
int so_write_rasterband_list(SOCK_IO* io, const RASTERBAND* a, int32_t count);

int SO_write_raster(SOCK_IO* io, const RASTER* r);
int SO_read_raster(SOCK_IO* io, RASTER* r);

// Allocates the record and its band numbers (VKS_rasconstraint_free).
int so_read_rasconstraint(SOCK_IO* io, RASCONSTRAINT** out);

// --- states, versions, log files, locks -------------------------------------------
int SO_write_state(SOCK_IO* io, const STATE* r);
int SO_read_state(SOCK_IO* io, STATE* r);
int SO_write_state_list(SOCK_IO* io, const STATE* a, int32_t count);
int SO_read_state_list(SOCK_IO* io, STATE* a, int32_t* count, size_t room);
int so_write_state_old(SOCK_IO* io, const STATE* r);
int so_read_state_old(SOCK_IO* io, STATE* r);
int so_write_state_list_old(SOCK_IO* io, const STATE* a, int32_t count);
int so_read_state_list_old(SOCK_IO* io, STATE* a, int32_t* count, size_t room);

int SO_write_version(SOCK_IO* io, const VERSION* r);
int SO_read_version(SOCK_IO* io, VERSION* r);
int SO_write_version_list(SOCK_IO* io, const VERSION* a, int32_t count);
int SO_read_version_list(SOCK_IO* io, VERSION* a, int32_t* count, size_t room);

int SO_write_logfile(SOCK_IO* io, const LOGFILE* r);
int SO_read_logfile(SOCK_IO* io, LOGFILE* r);
int SO_write_logfile_list(SOCK_IO* io, const LOGFILE* a, int32_t count);
int SO_read_logfile_list(SOCK_IO* io, LOGFILE* a, int32_t* count, size_t room);

int SO_write_vk_layer_locks_list(SOCK_IO* io, const VK_LAYER_LOCKS* a, int32_t count);
int SO_read_vk_layer_locks_list(SOCK_IO* io, VK_LAYER_LOCKS* a, int32_t* count, size_t room);
int SO_write_vk_table_lock_list(SOCK_IO* io, const VK_TABLE_LOCK* a, int32_t count);
int SO_read_vk_table_lock_list(SOCK_IO* io, VK_TABLE_LOCK* a, int32_t* count, size_t room);
int SO_write_vk_version_lock_list(SOCK_IO* io, const VK_VERSION_LOCK* a, int32_t count);
int SO_read_vk_version_lock_list(SOCK_IO* io, VK_VERSION_LOCK* a, int32_t* count, size_t room);

int SO_write_object_lock(SOCK_IO* io, const VK_OBJECT_LOCK* r);
int SO_read_object_lock(SOCK_IO* io, VK_OBJECT_LOCK* r);
int SO_write_object_lock_list(SOCK_IO* io, const VK_OBJECT_LOCK* a, int32_t count);
int SO_read_object_lock_list(SOCK_IO* io, VK_OBJECT_LOCK* a, int32_t* count, size_t room);
