// The memory transports' record operations: every protocol record as its
// native image over one CMEM_IO (cmem_ names) or one SHM_IO (shm_ names).
//
// They are the native record codec (native_records.h) run over the
// transport's byte primitives, and move exactly the bytes of the socket's
// operations of the same name (so_records.h), with one difference: the older
// filter array keeps its full 512-byte images and relation texts on the
// memory transports (only the shapes' COORDREF takes its older form).
//
// Arguments and results as for the socket's operations: 0; -1 for a transfer
// failure or a refused value (a null transport object is a failed
// transfer); -999 when a reader cannot allocate (-12 in the construct
// reader); -65 for a missing record or array. After a failed read the
// position in the byte stream is lost.
//
// The operations are listed once below and declared for both transports:
//   RECORD(name, Type, write step, read step)   <p>_write_<name>, <p>_read_<name>
//   LIST(name, Type, write step, read step)     <p>_write_<name>, <p>_read_<name> (count, room)
//   ARRAY(name, Type, write step, read step)    int16 count, the reader allocates
//   WRITE_LIST(name, Type, write step)          written only
// The steps are the codec calls over the mover `m`, used where the operations
// are defined.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/cmem_io.h"
#include "protocol/shm_io.h"

// clang-format off
#define VAK_NATIVE_RECORD_OPERATIONS(RECORD, LIST, ARRAY, WRITE_LIST)                                       \
  RECORD(pt3d, POINT3D, nat::write_pt3d(m, *r), nat::read_pt3d(m, *r))                                     \
  RECORD(envp, ENVELOPE, nat::write_envp(m, *r), nat::read_envp(m, *r))                                    \
  RECORD(coordref, FgCoordRef, nat::write_coordref(m, *r, false), nat::read_coordref(m, *r, false))        \
  RECORD(coordref_old, FgCoordRef, nat::write_coordref(m, *r, true), nat::read_coordref(m, *r, true))      \
  RECORD(compressed_feature, COMPRESSED_FEATURE, nat::write_compressed_feature(m, *r),                     \
         nat::read_compressed_feature(m, *r))                                                              \
  RECORD(layer, LAYER, nat::write_layer(m, *r, false), nat::read_layer(m, *r, false))                      \
  RECORD(layer_old, LAYER, nat::write_layer(m, *r, true), nat::read_layer(m, *r, true))                    \
  LIST(layer_list, LAYER, nat::write_layer_list(m, a, count, false),                                       \
       nat::read_layer_list(m, a, count, room, false))                                                     \
  LIST(layer_list_old, LAYER, nat::write_layer_list(m, a, count, true),                                    \
       nat::read_layer_list(m, a, count, room, true))                                                      \
  RECORD(release, RELEASE, nat::write_release(m, *r), nat::read_release(m, *r, false))                     \
  ARRAY(column_def, COLUMN_DEF, nat::write_column_def(m, count, a, false),                                 \
        nat::read_column_def(m, count, out, false))                                                        \
  ARRAY(column_def_old, COLUMN_DEF, nat::write_column_def(m, count, a, true),                              \
        nat::read_column_def(m, count, out, true))                                                         \
  ARRAY(filter_array, VK_FILTER, nat::write_filter_array(m, count, a, false, false),                       \
        nat::read_filter_array(m, count, out, false, false))                                               \
  ARRAY(filter_array_old, VK_FILTER, nat::write_filter_array(m, count, a, true, false),                    \
        nat::read_filter_array(m, count, out, true, false))                                                \
  RECORD(vk_si_stats, S_INDEX_STATS, nat::write_si_stats(m, *r), nat::read_si_stats(m, *r))                \
  RECORD(vk_layer_stats, LAYER_STATS, nat::write_layer_stats(m, *r), nat::read_layer_stats(m, *r))         \
  RECORD(registration, REGISTRATION, nat::write_registration(m, *r), nat::read_registration(m, *r))        \
  LIST(registration_list, REGISTRATION, nat::write_registration_list(m, a, count),                         \
       nat::read_registration_list(m, a, count, room))                                                     \
  RECORD(metadata, METADATA, nat::write_metadata(m, *r, false), nat::read_metadata(m, *r, false))          \
  RECORD(metadata_old, METADATA, nat::write_metadata(m, *r, true), nat::read_metadata(m, *r, true))        \
  LIST(metadata_list, METADATA, nat::write_metadata_list(m, a, count, false),                              \
       nat::read_metadata_list(m, a, count, room, false))                                                  \
  LIST(metadata_list_old, METADATA, nat::write_metadata_list(m, a, count, true),                           \
       nat::read_metadata_list(m, a, count, room, true))                                                   \
  RECORD(spatialref, VK_SPATIALREF, nat::write_spatialref(m, *r), nat::read_spatialref(m, *r))             \
  LIST(spatialref_list, VK_SPATIALREF, nat::write_spatialref_list(m, a, count),                            \
       nat::read_spatialref_list(m, a, count, room))                                                       \
  RECORD(locator, LOCATOR, nat::write_locator(m, *r), nat::read_locator(m, *r))                            \
  LIST(locator_list, LOCATOR, nat::write_locator_list(m, a, count), nat::read_locator_list(m, a, count, room)) \
  ARRAY(input_desc, INPUT_DESC, nat::write_input_desc(m, count, a), nat::read_input_desc(m, count, out))   \
  ARRAY(index_def, INDEX_DEF, nat::write_index_def(m, count, a), nat::read_index_def(m, count, out))       \
  RECORD(rastercolumn, RASTERCOLUMN, nat::write_rastercolumn(m, *r), nat::read_rastercolumn(m, *r))        \
  WRITE_LIST(rastercolumn_list, RASTERCOLUMN, nat::write_rastercolumn_list(m, a, count))                   \
  RECORD(rasterband, RASTERBAND, nat::write_rasterband(m, *r), nat::read_rasterband(m, *r))                \
  WRITE_LIST(rasterband_list, RASTERBAND, nat::write_rasterband_list(m, a, count))                         \
  RECORD(raster, RASTER, nat::write_raster(m, *r), nat::read_raster(m, *r))                                \
  RECORD(state, STATE, nat::write_state(m, *r, false), nat::read_state(m, *r, false))                      \
  RECORD(state_old, STATE, nat::write_state(m, *r, true), nat::read_state(m, *r, true))                    \
  LIST(state_list, STATE, nat::write_state_list(m, a, count, false),                                       \
       nat::read_state_list(m, a, count, room, false))                                                     \
  LIST(state_list_old, STATE, nat::write_state_list(m, a, count, true),                                    \
       nat::read_state_list(m, a, count, room, true))                                                      \
  RECORD(version, VERSION, nat::write_version(m, *r), nat::read_version(m, *r))                            \
  LIST(version_list, VERSION, nat::write_version_list(m, a, count), nat::read_version_list(m, a, count, room)) \
  RECORD(logfile, LOGFILE, nat::write_logfile(m, *r), nat::read_logfile(m, *r))                            \
  LIST(logfile_list, LOGFILE, nat::write_logfile_list(m, a, count), nat::read_logfile_list(m, a, count, room)) \
  LIST(vk_layer_locks_list, VK_LAYER_LOCKS, nat::write_layer_locks_list(m, a, count),                      \
       nat::read_layer_locks_list(m, a, count, room))                                                      \
  LIST(vk_table_lock_list, VK_TABLE_LOCK, nat::write_table_lock_list(m, a, count),                         \
       nat::read_table_lock_list(m, a, count, room))                                                       \
  LIST(vk_version_lock_list, VK_VERSION_LOCK, nat::write_table_lock_list(m, a, count),                     \
       nat::read_table_lock_list(m, a, count, room))                                                       \
  RECORD(object_lock, VK_OBJECT_LOCK, nat::write_object_lock(m, *r), nat::read_object_lock(m, *r))         \
  LIST(object_lock_list, VK_OBJECT_LOCK, nat::write_object_lock_list(m, a, count),                         \
       nat::read_object_lock_list(m, a, count, room))
// clang-format on

#define VAK_DECLARE_MEMORY_RECORD(P, IO, name, Type, w, rd) \
  int P##_write_##name(IO* io, const Type* r);              \
  int P##_read_##name(IO* io, Type* r);
#define VAK_DECLARE_MEMORY_LIST(P, IO, name, Type, w, rd)     \
  int P##_write_##name(IO* io, const Type* a, int32_t count); \
  int P##_read_##name(IO* io, Type* a, int32_t* count, size_t room);
#define VAK_DECLARE_MEMORY_ARRAY(P, IO, name, Type, w, rd)    \
  int P##_write_##name(IO* io, int16_t count, const Type* a); \
  int P##_read_##name(IO* io, int16_t* count, Type** out);
#define VAK_DECLARE_MEMORY_WRITE_LIST(P, IO, name, Type, w) \
  int P##_write_##name(IO* io, const Type* a, int32_t count);

#define VAK_CMEM_RECORD(...) VAK_DECLARE_MEMORY_RECORD(cmem, CMEM_IO, __VA_ARGS__)
#define VAK_CMEM_LIST(...) VAK_DECLARE_MEMORY_LIST(cmem, CMEM_IO, __VA_ARGS__)
#define VAK_CMEM_ARRAY(...) VAK_DECLARE_MEMORY_ARRAY(cmem, CMEM_IO, __VA_ARGS__)
#define VAK_CMEM_WRITE_LIST(...) VAK_DECLARE_MEMORY_WRITE_LIST(cmem, CMEM_IO, __VA_ARGS__)
VAK_NATIVE_RECORD_OPERATIONS(VAK_CMEM_RECORD, VAK_CMEM_LIST, VAK_CMEM_ARRAY, VAK_CMEM_WRITE_LIST)
#undef VAK_CMEM_RECORD
#undef VAK_CMEM_LIST
#undef VAK_CMEM_ARRAY
#undef VAK_CMEM_WRITE_LIST

#define VAK_SHM_RECORD(...) VAK_DECLARE_MEMORY_RECORD(shm, SHM_IO, __VA_ARGS__)
#define VAK_SHM_LIST(...) VAK_DECLARE_MEMORY_LIST(shm, SHM_IO, __VA_ARGS__)
#define VAK_SHM_ARRAY(...) VAK_DECLARE_MEMORY_ARRAY(shm, SHM_IO, __VA_ARGS__)
#define VAK_SHM_WRITE_LIST(...) VAK_DECLARE_MEMORY_WRITE_LIST(shm, SHM_IO, __VA_ARGS__)
VAK_NATIVE_RECORD_OPERATIONS(VAK_SHM_RECORD, VAK_SHM_LIST, VAK_SHM_ARRAY, VAK_SHM_WRITE_LIST)
#undef VAK_SHM_RECORD
#undef VAK_SHM_LIST
#undef VAK_SHM_ARRAY
#undef VAK_SHM_WRITE_LIST

// The operations outside the table: the older release image (read only),
// the SQL construct (a null construct travels as an empty one), the raster
// constraint (read only, allocated; VKS_rasconstraint_free) and the shape.
int cmem_read_release_old(CMEM_IO* io, RELEASE* r);
int cmem_write_construct(CMEM_IO* io, const VK_SQL_CONSTRUCT* c);
int cmem_read_construct(CMEM_IO* io, VK_SQL_CONSTRUCT* c);
int cmem_read_rasconstraint(CMEM_IO* io, RASCONSTRAINT** out);
int cmem_writef(CMEM_IO* io, const FgShape* s);
int cmem_readf(CMEM_IO* io, FgShape* s, int allocate);

int shm_read_release_old(SHM_IO* io, RELEASE* r);
int shm_write_construct(SHM_IO* io, const VK_SQL_CONSTRUCT* c);
int shm_read_construct(SHM_IO* io, VK_SQL_CONSTRUCT* c);
int shm_read_rasconstraint(SHM_IO* io, RASCONSTRAINT** out);
int shm_writef(SHM_IO* io, const FgShape* s);
int shm_readf(SHM_IO* io, FgShape* s, int allocate);
