// The socket's record operations: the native record codec over the socket's
// buffered byte primitives, one thin operation per exported name.
#include "protocol/so_records.h"

#include "protocol/native_records.h"
#include "sock_mover.h"
#include "svrsys/status.h"

namespace nat = vak::native;

namespace {

// Gives the socket its record operations by running the native record codec over a SOCK_IO's
// buffered bytes. Each operation hands on_socket an argument check and a lambda; on_socket tests
// the handle, then the check, wraps the handle in a SockMover and runs the lambda, which calls the
// codec. The macros below stamp out write and read pairs for single records, counted lists and
// reader-allocated arrays, and operations that don't fit those shapes are written by hand. Calls
// on one SOCK_IO share its buffer and position, so records must be read in the order they were
// written.
template <class F>
int on_socket(SOCK_IO* io, bool args_ok, F&& step) {
  // The handle is tested before the arguments, so a call with both a null io and a null record
  // gives -1, not VK_INVALID_POINTER.
  if (io == nullptr) return -1;
  // Rejected before a byte moves, so the stream stays where it was and the connection can carry on
  // with the next record. The check is computed by the caller before this function is entered, so
  // it may compare pointers but must not follow them.
  if (!args_ok) return vak::VK_INVALID_POINTER;
  // The mover holds just the handle, so building one per call costs little and loses nothing:
  // buffered bytes and positions live in the SOCK_IO. Nothing is flushed here. A small record
  // waits in the send part until that part fills, so_flush or SO_destroy runs, or a read on the
  // same handle pushes it out first.
  nat::SockMover m{io};
  // The lambdas take the base type Mover&, so the codec reaches the socket through the virtual put
  // and get, which turn a short transfer into -1. The codec's result is returned unchanged. After
  // a failure midway, bytes already put stay buffered or sent; nothing is rolled back.
  return step(m);
}

}  // namespace

// A single record passed by pointer.
#define VAK_SO_RECORD(write_name, read_name, Type, write_expr, read_expr)          \
  int write_name(SOCK_IO* io, const Type* r) {                                     \
    return on_socket(io, r != nullptr, [&](nat::Mover& m) { return write_expr; }); \
  }                                                                                \
  int read_name(SOCK_IO* io, Type* r) {                                            \
    return on_socket(io, r != nullptr, [&](nat::Mover& m) { return read_expr; });  \
  }

// A counted list: count by value on write, count pointer and room on read.
#define VAK_SO_LIST(write_name, read_name, Type, write_expr, read_expr)                          \
  int write_name(SOCK_IO* io, const Type* a, int32_t count) {                                    \
    return on_socket(io, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; }); \
  }                                                                                              \
  int read_name(SOCK_IO* io, Type* a, int32_t* count, size_t room) {                             \
    return on_socket(io, count != nullptr, [&](nat::Mover& m) { return read_expr; });            \
  }

// An int16-counted array that the reader allocates.
#define VAK_SO_ARRAY(write_name, read_name, Type, write_expr, read_expr)                                \
  int write_name(SOCK_IO* io, int16_t count, const Type* a) {                                           \
    return on_socket(io, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; });        \
  }                                                                                                     \
  int read_name(SOCK_IO* io, int16_t* count, Type** out) {                                              \
    return on_socket(io, count != nullptr && out != nullptr, [&](nat::Mover& m) { return read_expr; }); \
  }

// The last two macro arguments are pasted into lambda bodies, so they must use the macro's own
// names: m for the mover, r for the record. Writing *r there is fine with a null r, because the
// lambda runs only after on_socket has accepted the pointer.
VAK_SO_RECORD(SO_write_pt3d, SO_read_pt3d, POINT3D, nat::write_pt3d(m, *r), nat::read_pt3d(m, *r))
VAK_SO_RECORD(SO_write_envp, SO_read_envp, ENVELOPE, nat::write_envp(m, *r), nat::read_envp(m, *r))
VAK_SO_RECORD(SO_write_coordref, SO_read_coordref, FgCoordRef, nat::write_coordref(m, *r, false),
              nat::read_coordref(m, *r, false))
VAK_SO_RECORD(so_write_coordref_old, so_read_coordref_old, FgCoordRef, nat::write_coordref(m, *r, true),
              nat::read_coordref(m, *r, true))
VAK_SO_RECORD(SO_write_compressed_feature, SO_read_compressed_feature, COMPRESSED_FEATURE,
              nat::write_compressed_feature(m, *r), nat::read_compressed_feature(m, *r))

VAK_SO_RECORD(SO_write_layer, SO_read_layer, LAYER, nat::write_layer(m, *r, false),
              nat::read_layer(m, *r, false))
VAK_SO_RECORD(so_write_layer_old, so_read_layer_old, LAYER, nat::write_layer(m, *r, true),
              nat::read_layer(m, *r, true))
VAK_SO_LIST(SO_write_layer_list, SO_read_layer_list, LAYER, nat::write_layer_list(m, a, count, false),
            nat::read_layer_list(m, a, count, room, false))
VAK_SO_LIST(so_write_layer_list_old, so_read_layer_list_old, LAYER, nat::write_layer_list(m, a, count, true),
            nat::read_layer_list(m, a, count, room, true))

// A release is always written in full; the older image is only read.
VAK_SO_RECORD(SO_write_release, SO_read_release, RELEASE, nat::write_release(m, *r),
              nat::read_release(m, *r, false))
int so_read_release_old(SOCK_IO* io, RELEASE* r) {
  // Written by hand because VAK_SO_RECORD would also define a writer. The true picks the older
  // image, where SO_read_release passes false.
  return on_socket(io, r != nullptr, [&](nat::Mover& m) { return nat::read_release(m, *r, true); });
}

// A null construct travels as an empty one.
int SO_write_construct(SOCK_IO* io, const VK_SQL_CONSTRUCT* c) {
  // The check is a constant true and c goes on as a pointer: a null must reach the codec, and
  // writing *c here, as the record macro's users do, would dereference it.
  return on_socket(io, true, [&](nat::Mover& m) { return nat::write_construct(m, c); });
}
// Unlike the writer, the reader needs a real destination, so a null c gives VK_INVALID_POINTER.
int SO_read_construct(SOCK_IO* io, VK_SQL_CONSTRUCT* c) {
  // The reference *c is formed inside the lambda, after the null check has passed.
  return on_socket(io, c != nullptr, [&](nat::Mover& m) { return nat::read_construct(m, *c); });
}

// For arrays the count comes before the pointer and is an int16_t. On write, a count of 0 with a
// null array passes the check and goes to the codec, while a count of 3 with a null array gives
// VK_INVALID_POINTER. On read, both count and out must be non-null, since the codec receives the
// two addresses. The final flag is false for the current form and true for the older one, and has
// to agree within a pair.
VAK_SO_ARRAY(SO_write_column_def, SO_read_column_def, COLUMN_DEF, nat::write_column_def(m, count, a, false),
             nat::read_column_def(m, count, out, false))
VAK_SO_ARRAY(so_write_column_def_old, so_read_column_def_old, COLUMN_DEF,
             nat::write_column_def(m, count, a, true), nat::read_column_def(m, count, out, true))
// The socket's older filter: 504-byte images without relation texts, and the
// shapes' COORDREF in its older form.
VAK_SO_ARRAY(SO_write_filter_array, SO_read_filter_array, VK_FILTER,
             nat::write_filter_array(m, count, a, false, false),
             nat::read_filter_array(m, count, out, false, false))
VAK_SO_ARRAY(so_write_filter_array_old, so_read_filter_array_old, VK_FILTER,
             nat::write_filter_array(m, count, a, true, true),
             nat::read_filter_array(m, count, out, true, true))

VAK_SO_RECORD(SO_write_vk_si_stats, SO_read_vk_si_stats, S_INDEX_STATS, nat::write_si_stats(m, *r),
              nat::read_si_stats(m, *r))
VAK_SO_RECORD(SO_write_vk_layer_stats, SO_read_vk_layer_stats, LAYER_STATS, nat::write_layer_stats(m, *r),
              nat::read_layer_stats(m, *r))

VAK_SO_RECORD(SO_write_registration, SO_read_registration, REGISTRATION, nat::write_registration(m, *r),
              nat::read_registration(m, *r))
VAK_SO_LIST(SO_write_registration_list, SO_read_registration_list, REGISTRATION,
            nat::write_registration_list(m, a, count), nat::read_registration_list(m, a, count, room))

VAK_SO_RECORD(so_write_metadata, so_read_metadata, METADATA, nat::write_metadata(m, *r, false),
              nat::read_metadata(m, *r, false))
VAK_SO_RECORD(so_write_metadata_old, so_read_metadata_old, METADATA, nat::write_metadata(m, *r, true),
              nat::read_metadata(m, *r, true))
VAK_SO_LIST(so_write_metadata_list, so_read_metadata_list, METADATA,
            nat::write_metadata_list(m, a, count, false), nat::read_metadata_list(m, a, count, room, false))
VAK_SO_LIST(so_write_metadata_list_old, so_read_metadata_list_old, METADATA,
            nat::write_metadata_list(m, a, count, true), nat::read_metadata_list(m, a, count, room, true))

VAK_SO_RECORD(SO_write_spatialref, SO_read_spatialref, VK_SPATIALREF, nat::write_spatialref(m, *r),
              nat::read_spatialref(m, *r))
VAK_SO_LIST(SO_write_spatialref_list, SO_read_spatialref_list, VK_SPATIALREF,
            nat::write_spatialref_list(m, a, count), nat::read_spatialref_list(m, a, count, room))

VAK_SO_RECORD(SO_write_locator, SO_read_locator, LOCATOR, nat::write_locator(m, *r), nat::read_locator(m, *r))
VAK_SO_LIST(SO_write_locator_list, SO_read_locator_list, LOCATOR, nat::write_locator_list(m, a, count),
            nat::read_locator_list(m, a, count, room))

VAK_SO_ARRAY(so_write_input_desc, so_read_input_desc, INPUT_DESC, nat::write_input_desc(m, count, a),
             nat::read_input_desc(m, count, out))
VAK_SO_ARRAY(SO_write_index_def, SO_read_index_def, INDEX_DEF, nat::write_index_def(m, count, a),
             nat::read_index_def(m, count, out))

VAK_SO_RECORD(SO_write_rastercolumn, SO_read_rastercolumn, RASTERCOLUMN, nat::write_rastercolumn(m, *r),
              nat::read_rastercolumn(m, *r))
int so_write_rastercolumn_list(SOCK_IO* io, const RASTERCOLUMN* a, int32_t count) {
  // Only a writer is defined, so VAK_SO_LIST, which makes both directions, is not used; the null
  // rule is the same as in that macro. A count of 0 still calls the codec rather than returning
  // early.
  return on_socket(io, count <= 0 || a != nullptr,
                   [&](nat::Mover& m) { return nat::write_rastercolumn_list(m, a, count); });
}
// One band by reference, with no count passed; several bands go through the list writer below.
VAK_SO_RECORD(SO_write_rasterband, SO_read_rasterband, RASTERBAND, nat::write_rasterband(m, *r),
              nat::read_rasterband(m, *r))
int so_write_rasterband_list(SOCK_IO* io, const RASTERBAND* a, int32_t count) {
  // The test short-circuits: with count 0 the pointer is not looked at, and with count 2 a null
  // pointer stops the call before anything is written.
  return on_socket(io, count <= 0 || a != nullptr,
                   [&](nat::Mover& m) { return nat::write_rasterband_list(m, a, count); });
}
// The reader fills a RASTER the caller already has, whereas the constraint reader below is given
// the address of a pointer.
VAK_SO_RECORD(SO_write_raster, SO_read_raster, RASTER, nat::write_raster(m, *r), nat::read_raster(m, *r))
int so_read_rasconstraint(SOCK_IO* io, RASCONSTRAINT** out) {
  // The check covers out itself, not *out, so the caller's pointer may hold null on entry. It is
  // passed on undereferenced so that the codec can set it.
  return on_socket(io, out != nullptr, [&](nat::Mover& m) { return nat::read_rasconstraint(m, out); });
}

// Both forms use the same STATE struct; just the flag differs, false here and true in the _old
// pair. Writer and reader must be changed together, or the two ends would disagree on the bytes.
// The list versions follow the same split, with room handed to the codec as the array's limit.
VAK_SO_RECORD(SO_write_state, SO_read_state, STATE, nat::write_state(m, *r, false),
              nat::read_state(m, *r, false))
VAK_SO_RECORD(so_write_state_old, so_read_state_old, STATE, nat::write_state(m, *r, true),
              nat::read_state(m, *r, true))
VAK_SO_LIST(SO_write_state_list, SO_read_state_list, STATE, nat::write_state_list(m, a, count, false),
            nat::read_state_list(m, a, count, room, false))
VAK_SO_LIST(so_write_state_list_old, so_read_state_list_old, STATE, nat::write_state_list(m, a, count, true),
            nat::read_state_list(m, a, count, room, true))

VAK_SO_RECORD(SO_write_version, SO_read_version, VERSION, nat::write_version(m, *r), nat::read_version(m, *r))
VAK_SO_LIST(SO_write_version_list, SO_read_version_list, VERSION, nat::write_version_list(m, a, count),
            nat::read_version_list(m, a, count, room))

VAK_SO_RECORD(SO_write_logfile, SO_read_logfile, LOGFILE, nat::write_logfile(m, *r), nat::read_logfile(m, *r))
VAK_SO_LIST(SO_write_logfile_list, SO_read_logfile_list, LOGFILE, nat::write_logfile_list(m, a, count),
            nat::read_logfile_list(m, a, count, room))

VAK_SO_LIST(SO_write_vk_layer_locks_list, SO_read_vk_layer_locks_list, VK_LAYER_LOCKS,
            nat::write_layer_locks_list(m, a, count), nat::read_layer_locks_list(m, a, count, room))
VAK_SO_LIST(SO_write_vk_table_lock_list, SO_read_vk_table_lock_list, VK_TABLE_LOCK,
            nat::write_table_lock_list(m, a, count), nat::read_table_lock_list(m, a, count, room))
VAK_SO_LIST(SO_write_vk_version_lock_list, SO_read_vk_version_lock_list, VK_VERSION_LOCK,
            nat::write_table_lock_list(m, a, count), nat::read_table_lock_list(m, a, count, room))

VAK_SO_RECORD(SO_write_object_lock, SO_read_object_lock, VK_OBJECT_LOCK, nat::write_object_lock(m, *r),
              nat::read_object_lock(m, *r))
VAK_SO_LIST(SO_write_object_lock_list, SO_read_object_lock_list, VK_OBJECT_LOCK,
            nat::write_object_lock_list(m, a, count), nat::read_object_lock_list(m, a, count, room))

#undef VAK_SO_RECORD
#undef VAK_SO_LIST
#undef VAK_SO_ARRAY

int SO_writef(SOCK_IO* io, const FgShape* s) {
  // The shape operations follow the #undef lines and call on_socket directly, since the reader's
  // extra argument doesn't fit the record macro.
  return on_socket(io, s != nullptr, [&](nat::Mover& m) { return nat::write_shape(m, *s); });
}
// The allocate argument is a C-style flag: 0 means no, and any other value, such as 2 or -1, means
// yes.
int SO_readf(SOCK_IO* io, FgShape* s, int allocate) {
  // Comparing with 0 turns the int into the bool handed to the codec. A null s is refused whatever
  // allocate says, because the flag doesn't make the FgShape itself optional.
  return on_socket(io, s != nullptr, [&](nat::Mover& m) { return nat::read_shape(m, *s, allocate != 0); });
}
