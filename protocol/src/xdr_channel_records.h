// The record operations of a channel of the XDR kind: each picks the form for
// the channel's peer and runs the XDR record operation (xdr_records.h). The
// names follow the channel's record operations, so that channel_records.cpp
// reaches them from its one table of records.
#pragma once

#include "protocol/channel.h"
#include "protocol/xdr_records.h"

namespace vak::xdr_channel {

// Has the shape the _FORM macros expect: a function from the channel to a bool, which is passed to
// the record operation as its last argument.
inline bool old_peer(const CHANL_IO* ch) { return ch->old_peer != 0; }
// METADATA and STATE travel in their current form from peer release 81200.
inline bool old_release(const CHANL_IO* ch) { return ch->peer_release < 81200; }

// For records with a single form. The channel stays unnamed and unused, but is kept so that these
// wrappers have the same signature as those that need it. VAK_XDR_SINGLE(pt3d, POINT3D) defines
// write_pt3d and read_pt3d, which hand back the results of XDR_write_pt3d and XDR_read_pt3d
// unchanged.
#define VAK_XDR_SINGLE(name, Type)                                                                \
  inline int write_##name(CHANL_IO*, XDR_IO* x, const Type* r) { return XDR_write_##name(x, r); } \
  inline int read_##name(CHANL_IO*, XDR_IO* x, Type* r) { return XDR_read_##name(x, r); }
// form is the name of a function, called with the channel on each operation, so the choice follows
// the channel's current values. With old_release, a peer_release of 81100 passes true and 81200
// passes false. Reading and writing use the same form, as both directions must agree on the
// layout.
#define VAK_XDR_SINGLE_FORM(name, Type, form)                       \
  inline int write_##name(CHANL_IO* ch, XDR_IO* x, const Type* r) { \
    return XDR_write_##name(x, r, form(ch));                        \
  }                                                                 \
  inline int read_##name(CHANL_IO* ch, XDR_IO* x, Type* r) { return XDR_read_##name(x, r, form(ch)); }
// Writing takes the count by value; reading takes it by pointer, together with the room, and both
// are handed on as they are.
#define VAK_XDR_LIST(name, Type)                                                       \
  inline int write_##name(CHANL_IO*, XDR_IO* x, const Type* a, int32_t count) {        \
    return XDR_write_##name(x, a, count);                                              \
  }                                                                                    \
  inline int read_##name(CHANL_IO*, XDR_IO* x, Type* a, int32_t* count, size_t room) { \
    return XDR_read_##name(x, a, count, room);                                         \
  }
// The form comes last in both calls: after the count when writing, after the room when reading.
#define VAK_XDR_LIST_FORM(name, Type, form)                                               \
  inline int write_##name(CHANL_IO* ch, XDR_IO* x, const Type* a, int32_t count) {        \
    return XDR_write_##name(x, a, count, form(ch));                                       \
  }                                                                                       \
  inline int read_##name(CHANL_IO* ch, XDR_IO* x, Type* a, int32_t* count, size_t room) { \
    return XDR_read_##name(x, a, count, room, form(ch));                                  \
  }

// Each name must match the end of an XDR_write_ and an XDR_read_ operation, or the wrapper does
// not compile. A record and its list must name the same form: layer and layer_list both use
// old_peer, metadata and state with their lists old_release. New entries belong above the #undef
// lines.
VAK_XDR_SINGLE_FORM(coordref, FgCoordRef, old_peer)
VAK_XDR_SINGLE(pt3d, POINT3D)
VAK_XDR_SINGLE(envp, ENVELOPE)
VAK_XDR_SINGLE_FORM(layer, LAYER, old_peer)
VAK_XDR_LIST_FORM(layer_list, LAYER, old_peer)
// The XDR kind has one RELEASE filter for every peer.
VAK_XDR_SINGLE(release, RELEASE)
VAK_XDR_SINGLE_FORM(metadata, METADATA, old_release)
VAK_XDR_LIST_FORM(metadata_list, METADATA, old_release)
VAK_XDR_SINGLE(registration, REGISTRATION)
VAK_XDR_LIST(registration_list, REGISTRATION)
VAK_XDR_SINGLE(rastercolumn, RASTERCOLUMN)
VAK_XDR_SINGLE(rasterband, RASTERBAND)
VAK_XDR_SINGLE(raster, RASTER)
VAK_XDR_SINGLE_FORM(state, STATE, old_release)
VAK_XDR_LIST_FORM(state_list, STATE, old_release)
VAK_XDR_SINGLE(version, VERSION)
VAK_XDR_LIST(version_list, VERSION)
VAK_XDR_SINGLE(logfile, LOGFILE)
VAK_XDR_LIST(logfile_list, LOGFILE)
VAK_XDR_LIST(vk_layer_locks_list, VK_LAYER_LOCKS)
VAK_XDR_LIST(vk_table_lock_list, VK_TABLE_LOCK)
VAK_XDR_SINGLE(spatialref, VK_SPATIALREF)
VAK_XDR_LIST(spatialref_list, VK_SPATIALREF)
VAK_XDR_SINGLE(locator, LOCATOR)
VAK_XDR_LIST(locator_list, LOCATOR)
VAK_XDR_SINGLE(vk_layer_stats, LAYER_STATS)
VAK_XDR_SINGLE(vk_si_stats, S_INDEX_STATS)
VAK_XDR_SINGLE(compressed_feature, COMPRESSED_FEATURE)
VAK_XDR_SINGLE(object_lock, VK_OBJECT_LOCK)
VAK_XDR_LIST(object_lock_list, VK_OBJECT_LOCK)

#undef VAK_XDR_SINGLE
#undef VAK_XDR_SINGLE_FORM
#undef VAK_XDR_LIST
#undef VAK_XDR_LIST_FORM

// A version lock list has the table lock's element and filter.
inline int write_vk_version_lock_list(CHANL_IO*, XDR_IO* x, const VK_VERSION_LOCK* a, int32_t count) {
  // The array is passed without a cast, so this compiles only while a VK_VERSION_LOCK pointer
  // converts to the type the table lock writer takes.
  return XDR_write_vk_table_lock_list(x, a, count);
}
// Unlike the writer, reading has an XDR operation of its own name.
inline int read_vk_version_lock_list(CHANL_IO*, XDR_IO* x, VK_VERSION_LOCK* a, int32_t* count, size_t room) {
  return XDR_read_vk_version_lock_list(x, a, count, room);
}

// Written out by hand from here on, because the macros do not fit: the count is an int16 and
// precedes the array, and the reader returns the array through a pointer to a pointer.
inline int write_column_def(CHANL_IO* ch, XDR_IO* x, int16_t count, const COLUMN_DEF* a) {
  return XDR_write_column_def(x, count, a, old_peer(ch));
}
inline int read_column_def(CHANL_IO* ch, XDR_IO* x, int16_t* count, COLUMN_DEF** out) {
  return XDR_read_column_def(x, count, out, old_peer(ch));
}
// Filters depend on old_peer just as column definitions do; writer and reader must keep using the
// same test.
inline int write_filter_array(CHANL_IO* ch, XDR_IO* x, int16_t count, const VK_FILTER* a) {
  return XDR_write_filter_array(x, count, a, old_peer(ch));
}
inline int read_filter_array(CHANL_IO* ch, XDR_IO* x, int16_t* count, VK_FILTER** out) {
  return XDR_read_filter_array(x, count, out, old_peer(ch));
}
// Input descriptions and index definitions take no form, so the channel is ignored.
inline int write_input_desc(CHANL_IO*, XDR_IO* x, int16_t count, const INPUT_DESC* a) {
  return XDR_write_input_desc(x, count, a);
}
inline int read_input_desc(CHANL_IO*, XDR_IO* x, int16_t* count, INPUT_DESC** out) {
  return XDR_read_input_desc(x, count, out);
}
inline int write_index_def(CHANL_IO*, XDR_IO* x, int16_t count, const INDEX_DEF* a) {
  return XDR_write_index_def(x, count, a);
}
inline int read_index_def(CHANL_IO*, XDR_IO* x, int16_t* count, INDEX_DEF** out) {
  return XDR_read_index_def(x, count, out);
}

}  // namespace vak::xdr_channel
