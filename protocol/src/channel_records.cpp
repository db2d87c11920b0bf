// Protocol records over a channel: the form for the peer, then the transport
// of the channel's kind. The socket kind runs the native record codec over
// its buffered byte primitives, the XDR kind its record operations
// (xdr_channel_records.h); a failed read leaves the channel lost.
#include "protocol/channel_records.h"

#include "protocol/native_records.h"
#include "protocol/sockio.h"
#include "sock_mover.h"
#include "svrsys/status.h"
#include "xdr_channel_records.h"

namespace nat = vak::native;

namespace {

using nat::SockMover;

// The XDR kind runs its own record operation (`xstep`) instead.
template <class F, class X>
int on_mover(CHANL_IO* ch, F&& step, X&& xstep) {
  switch (ch->kind) {
    case CH_SOCKET: {
      if (ch->sock == nullptr) return -1;
      SockMover m{ch->sock};
      return step(m);
    }
    case CH_XDR:
      return ch->xdr != nullptr ? xstep(ch->xdr) : -1;
    default:
      return -1;
  }
}

// A reader: any failure loses the channel's place in the stream.
template <class F, class X>
int record_read(CHANL_IO* ch, bool args_ok, F&& step, X&& xstep) {
  if (ch == nullptr || ch->broken) return -1;
  if (!args_ok) return vak::VK_INVALID_POINTER;
  int rc = on_mover(ch, step, xstep);
  if (rc != 0) ch->broken = 1;
  return rc;
}

template <class F, class X>
int record_write(CHANL_IO* ch, bool args_ok, F&& step, X&& xstep) {
  if (ch == nullptr || ch->broken) return -1;
  if (!args_ok) return vak::VK_INVALID_POINTER;
  return on_mover(ch, step, xstep);
}

bool old_peer(const CHANL_IO* ch) { return ch->old_peer != 0; }
bool old_release(const CHANL_IO* ch) { return ch->peer_release < kCurrentRecordRelease; }

}  // namespace

// Single records passed by pointer.
#define VAK_RECORD_PAIR(name, Type, write_expr, read_expr)                                    \
  int CH_write_##name(CHANL_IO* ch, const Type* r) {                                          \
    return record_write(ch, r != nullptr, [&](nat::Mover& m) { return write_expr; },          \
                        [&](XDR_IO* x) { return vak::xdr_channel::write_##name(ch, x, r); });   \
  }                                                                                           \
  int CH_read_##name(CHANL_IO* ch, Type* r) {                                                 \
    return record_read(ch, r != nullptr, [&](nat::Mover& m) { return read_expr; },            \
                       [&](XDR_IO* x) { return vak::xdr_channel::read_##name(ch, x, r); });     \
  }

// Lists: count by value on write; count pointer and room on read.
#define VAK_LIST_PAIR(name, Type, write_expr, read_expr)                                      \
  int CH_write_##name(CHANL_IO* ch, const Type* a, int32_t count) {                           \
    return record_write(ch, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; }, \
                        [&](XDR_IO* x) { return vak::xdr_channel::write_##name(ch, x, a, count); }); \
  }                                                                                           \
  int CH_read_##name(CHANL_IO* ch, Type* a, int32_t* count, size_t room) {                    \
    return record_read(ch, count != nullptr, [&](nat::Mover& m) { return read_expr; },        \
                       [&](XDR_IO* x) { return vak::xdr_channel::read_##name(ch, x, a, count, room); }); \
  }

// Counted (int16) arrays that the reader allocates.
#define VAK_ARRAY_PAIR(name, Type, write_expr, read_expr)                                     \
  int CH_write_##name(CHANL_IO* ch, int16_t count, const Type* a) {                           \
    return record_write(ch, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; }, \
                        [&](XDR_IO* x) { return vak::xdr_channel::write_##name(ch, x, count, a); }); \
  }                                                                                           \
  int CH_read_##name(CHANL_IO* ch, int16_t* count, Type** out) {                              \
    return record_read(ch, count != nullptr && out != nullptr, [&](nat::Mover& m) { return read_expr; }, \
                       [&](XDR_IO* x) { return vak::xdr_channel::read_##name(ch, x, count, out); }); \
  }

VAK_RECORD_PAIR(coordref, FgCoordRef, nat::write_coordref(m, *r, old_peer(ch)),
                nat::read_coordref(m, *r, old_peer(ch)))
VAK_RECORD_PAIR(pt3d, POINT3D, nat::write_pt3d(m, *r), nat::read_pt3d(m, *r))
VAK_RECORD_PAIR(envp, ENVELOPE, nat::write_envp(m, *r), nat::read_envp(m, *r))
VAK_RECORD_PAIR(layer, LAYER, nat::write_layer(m, *r, old_peer(ch)), nat::read_layer(m, *r, old_peer(ch)))
VAK_LIST_PAIR(layer_list, LAYER, nat::write_layer_list(m, a, count, old_peer(ch)),
              nat::read_layer_list(m, a, count, room, old_peer(ch)))
// The older release is only read; a release is always written in full.
VAK_RECORD_PAIR(release, RELEASE, nat::write_release(m, *r), nat::read_release(m, *r, old_peer(ch)))
VAK_ARRAY_PAIR(column_def, COLUMN_DEF, nat::write_column_def(m, count, a, old_peer(ch)),
               nat::read_column_def(m, count, out, old_peer(ch)))
// On the socket the older filter is the 504-byte image without its text.
VAK_ARRAY_PAIR(filter_array, VK_FILTER, nat::write_filter_array(m, count, a, old_peer(ch), old_peer(ch)),
               nat::read_filter_array(m, count, out, old_peer(ch), old_peer(ch)))
VAK_RECORD_PAIR(metadata, METADATA, nat::write_metadata(m, *r, old_release(ch)),
                nat::read_metadata(m, *r, old_release(ch)))
VAK_LIST_PAIR(metadata_list, METADATA, nat::write_metadata_list(m, a, count, old_release(ch)),
              nat::read_metadata_list(m, a, count, room, old_release(ch)))
VAK_RECORD_PAIR(registration, REGISTRATION, nat::write_registration(m, *r), nat::read_registration(m, *r))
VAK_LIST_PAIR(registration_list, REGISTRATION, nat::write_registration_list(m, a, count),
              nat::read_registration_list(m, a, count, room))
VAK_RECORD_PAIR(rastercolumn, RASTERCOLUMN, nat::write_rastercolumn(m, *r), nat::read_rastercolumn(m, *r))
VAK_RECORD_PAIR(rasterband, RASTERBAND, nat::write_rasterband(m, *r), nat::read_rasterband(m, *r))
VAK_RECORD_PAIR(raster, RASTER, nat::write_raster(m, *r), nat::read_raster(m, *r))
VAK_RECORD_PAIR(state, STATE, nat::write_state(m, *r, old_release(ch)), nat::read_state(m, *r, old_release(ch)))
VAK_LIST_PAIR(state_list, STATE, nat::write_state_list(m, a, count, old_release(ch)),
              nat::read_state_list(m, a, count, room, old_release(ch)))
VAK_RECORD_PAIR(version, VERSION, nat::write_version(m, *r), nat::read_version(m, *r))
VAK_LIST_PAIR(version_list, VERSION, nat::write_version_list(m, a, count),
              nat::read_version_list(m, a, count, room))
VAK_ARRAY_PAIR(input_desc, INPUT_DESC, nat::write_input_desc(m, count, a), nat::read_input_desc(m, count, out))
VAK_RECORD_PAIR(logfile, LOGFILE, nat::write_logfile(m, *r), nat::read_logfile(m, *r))
VAK_LIST_PAIR(logfile_list, LOGFILE, nat::write_logfile_list(m, a, count),
              nat::read_logfile_list(m, a, count, room))
VAK_ARRAY_PAIR(index_def, INDEX_DEF, nat::write_index_def(m, count, a), nat::read_index_def(m, count, out))
VAK_LIST_PAIR(vk_layer_locks_list, VK_LAYER_LOCKS, nat::write_layer_locks_list(m, a, count),
              nat::read_layer_locks_list(m, a, count, room))
VAK_LIST_PAIR(vk_table_lock_list, VK_TABLE_LOCK, nat::write_table_lock_list(m, a, count),
              nat::read_table_lock_list(m, a, count, room))
VAK_LIST_PAIR(vk_version_lock_list, VK_VERSION_LOCK, nat::write_table_lock_list(m, a, count),
              nat::read_table_lock_list(m, a, count, room))
VAK_RECORD_PAIR(spatialref, VK_SPATIALREF, nat::write_spatialref(m, *r), nat::read_spatialref(m, *r))
VAK_LIST_PAIR(spatialref_list, VK_SPATIALREF, nat::write_spatialref_list(m, a, count),
              nat::read_spatialref_list(m, a, count, room))
VAK_RECORD_PAIR(locator, LOCATOR, nat::write_locator(m, *r), nat::read_locator(m, *r))
VAK_LIST_PAIR(locator_list, LOCATOR, nat::write_locator_list(m, a, count),
              nat::read_locator_list(m, a, count, room))
VAK_RECORD_PAIR(vk_layer_stats, LAYER_STATS, nat::write_layer_stats(m, *r), nat::read_layer_stats(m, *r))
VAK_RECORD_PAIR(vk_si_stats, S_INDEX_STATS, nat::write_si_stats(m, *r), nat::read_si_stats(m, *r))
VAK_RECORD_PAIR(compressed_feature, COMPRESSED_FEATURE, nat::write_compressed_feature(m, *r),
                nat::read_compressed_feature(m, *r))
VAK_RECORD_PAIR(object_lock, VK_OBJECT_LOCK, nat::write_object_lock(m, *r), nat::read_object_lock(m, *r))
VAK_LIST_PAIR(object_lock_list, VK_OBJECT_LOCK, nat::write_object_lock_list(m, a, count),
              nat::read_object_lock_list(m, a, count, room))

#undef VAK_RECORD_PAIR
#undef VAK_LIST_PAIR
#undef VAK_ARRAY_PAIR

int CH_writef(CHANL_IO* ch, const FgShape* s) {
  return record_write(ch, s != nullptr, [&](nat::Mover& m) { return nat::write_shape(m, *s); },
                      [&](XDR_IO* x) { return XDR_writef(x, s); });
}
int CH_readf(CHANL_IO* ch, FgShape* s, int allocate) {
  return record_read(ch, s != nullptr, [&](nat::Mover& m) { return nat::read_shape(m, *s, allocate != 0); },
                     [&](XDR_IO* x) { return XDR_readf(x, s, allocate); });
}

// A null construct travels as an empty one.
int CH_write_construct(CHANL_IO* ch, const VK_SQL_CONSTRUCT* c) {
  return record_write(ch, true, [&](nat::Mover& m) { return nat::write_construct(m, c); },
                      [&](XDR_IO* x) { return XDR_write_construct(x, c, ch->old_peer != 0); });
}
int CH_read_construct(CHANL_IO* ch, VK_SQL_CONSTRUCT* c) {
  return record_read(ch, c != nullptr, [&](nat::Mover& m) { return nat::read_construct(m, *c); },
                     [&](XDR_IO* x) { return XDR_read_construct(x, c, ch->old_peer != 0); });
}

int CH_write_rastercolumn_list(CHANL_IO* ch, const RASTERCOLUMN* a, int32_t count) {
  return record_write(ch, count <= 0 || a != nullptr,
                      [&](nat::Mover& m) { return nat::write_rastercolumn_list(m, a, count); },
                      [&](XDR_IO* x) { return XDR_write_rastercolumn_list(x, a, count); });
}
int CH_write_rasterband_list(CHANL_IO* ch, const RASTERBAND* a, int32_t count) {
  return record_write(ch, count <= 0 || a != nullptr,
                      [&](nat::Mover& m) { return nat::write_rasterband_list(m, a, count); },
                      [&](XDR_IO* x) { return XDR_write_rasterband_list(x, a, count); });
}
int CH_read_rasterattr(CHANL_IO* ch, RASTERATTR* r) {
  return record_read(ch, r != nullptr, [&](nat::Mover& m) { return nat::read_rasterattr(m, *r); },
                     [&](XDR_IO* x) { return XDR_read_rasterattr(x, r); });
}
int CH_read_rasconstraint(CHANL_IO* ch, RASCONSTRAINT** out) {
  return record_read(ch, out != nullptr, [&](nat::Mover& m) { return nat::read_rasconstraint(m, out); },
                     [&](XDR_IO* x) { return XDR_read_rasconstraint(x, out); });
}
