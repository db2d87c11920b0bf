// Protocol records over a channel: the form for the peer, then the transport
// of the channel's kind. The native kinds (socket, coordinated memory, shared
// memory) run the native record codec over their byte primitives, the XDR kind its record operations
// (xdr_channel_records.h); a failed read leaves the channel lost.
#include "protocol/channel_records.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "geometry/shape.h"
#include "memory_movers.h"
#include "protocol/native_records.h"
#include "protocol/record_dump.h"
#include "protocol/sockio.h"
#include "protocol/trace.h"
#include "sock_mover.h"
#include "svrsys/status.h"
#include "xdr_channel_records.h"

namespace nat = vak::native;

namespace {

using nat::SockMover;

// The XDR kind runs its own record operation (`xstep`) instead.
template <class F, class X>
int on_mover(CHANL_IO* ch, F&& step, X&& xstep) {
  // Same dispatch as on_transport in channel.cpp, but the socket uses SockMover and a step takes
  // nat::Mover&, one type for the native kinds, so a record step need not be a generic lambda.
  return nat::on_channel_kind<SockMover>(ch, step, xstep);
}

// A record's trace entry: the heading after the label, then the record's
// dump indented by a tab. The entry goes out as one line-writer call so that
// the flush setting covers the whole of it.
template <class Body>
void trace_record(FILE* f, const char* rw, const std::string& heading, Body&& body) {
  // The dump functions print to a FILE, so the body runs against a memory stream and its text is
  // joined to the heading. If the stream cannot be opened, the entry still goes out with the
  // heading alone.
  std::string text = heading;
  char* data = nullptr;
  size_t size = 0;
  if (FILE* mem = open_memstream(&data, &size); mem != nullptr) {
    body(mem);
    // Closing comes before data is looked at, because open_memstream brings data and size up to
    // date only on a flush or close. The buffer stays allocated after that and is freed below,
    // once it has been copied.
    std::fclose(mem);
  }
  if (data != nullptr) {
    std::string dump(data, size);
    std::free(data);
    // Just one trailing newline is removed. A dump of two lines thus gives the heading, a newline
    // and the two lines without the last newline; an empty dump leaves the heading as it was.
    if (!dump.empty() && dump.back() == '\n') dump.pop_back();
    if (!dump.empty()) text += "\n" + dump;
  }
  CH_trace_line(f, CH_trace_label(rw), text.c_str());
}

// "Heading:  [n]" for lists and counted arrays.
std::string counted(const char* heading, long n) {
  // 32 bytes are enough for any 64-bit long: the longest number takes 20 characters, plus two
  // brackets and the terminator, 23 in all.
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%ld]", n);
  return std::string(heading) + buf;
}

// The number of list entries a reader may dump: what the stream said, bounded
// by the room the caller gave.
int32_t dumped(const int32_t* count, size_t room) {
  // Zero and negative counts are settled before the cast, since -1 would become the largest size_t
  // and yield room entries. With room 10, a count of 3 gives 3 and a count of 50 gives 10; the
  // heading still shows [50], because the list macro prints *count there. Casting room back to
  // int32_t cannot overflow, as room is then below the count.
  if (count == nullptr || *count <= 0) return 0;
  return static_cast<size_t>(*count) > room ? static_cast<int32_t>(room) : *count;
}

// Records whose reader can refuse one with -82 or -12 after reading past all
// of its bytes: the channel keeps its place then.
template <class T>
constexpr bool kRefusalsInStep = false;
// The record macro looks this up by type, so a specialisation is all a further type needs. It
// holds only if the reader on each transport kind has used up the whole record before it refuses;
// otherwise the next read would start in the middle of it.
template <>
constexpr bool kRefusalsInStep<COMPRESSED_FEATURE> = true;

// A reader: any other failure loses the channel's place in the stream. The
// entry is written only for a record that arrived.
template <bool in_step_refusals = false, class F, class X, class T>
int record_read(CHANL_IO* ch, bool args_ok, F&& step, X&& xstep, T&& trace) {
  // The channel is judged before the arguments, so a lost channel gives -1 even when the pointer
  // is bad too. CH_REST_UNREAD stops a read as well.
  if (ch == nullptr || ch->broken) return -1;
  // Returned before the transport is touched: the channel is not marked broken and the record is
  // still waiting to be read. The test also lets the steps and trace callbacks dereference their
  // pointers.
  if (!args_ok) return vak::VK_INVALID_POINTER;
  int rc = on_mover(ch, step, xstep);
  // Only these two codes can count as refusals, and only for a reader that opted in through the
  // template argument. For other readers the same codes cost the channel its place.
  const bool in_step =
      in_step_refusals && (rc == vak::VK_SHAPE_INTEGRITY_ERROR || rc == vak::VK_OUT_OF_SVMEM);
  // A refusal in step takes the second branch together with success, so the refused record is
  // traced although rc is not 0. Trace callbacks of readers that opt in therefore run on whatever
  // the reader left in the record.
  if (rc != 0 && !in_step)
    ch->broken = 1;
  else if (ch->trace_file != nullptr && (ch->trace_flags & CH_TRACE_READS) != 0)
    trace(ch->trace_file, "R");
  return rc;
}

// A writer traces the record before the transport sees it, so a failed
// write is traced too.
template <class F, class X, class T>
int record_write(CHANL_IO* ch, bool args_ok, F&& step, X&& xstep, T&& trace) {
  // Stops at CH_LOST but not at CH_REST_UNREAD, so an answer can still go out after
  // CH_read_construct has refused a construct. A failed write does not change the channel's state.
  if (ch == nullptr || ch->broken == CH_LOST) return -1;
  if (!args_ok) return vak::VK_INVALID_POINTER;
  // The channel and the arguments have passed by now, so the callback may rely on them. A write
  // refused by either test leaves no entry, unlike the value writers in channel.cpp, which trace
  // before the channel is tested.
  if (ch->trace_file != nullptr && (ch->trace_flags & CH_TRACE_WRITES) != 0) trace(ch->trace_file, "W");
  return on_mover(ch, step, xstep);
}

// An envelope in system units, printed as the envelope dump shows one.
void trace_envelope(FILE* f, const ENVELOPE& e) {
  // VK_list_envelope takes a VK_ENVELOPE, so the four bounds are converted to double; no offset or
  // scale is applied.
  const VK_ENVELOPE d{static_cast<double>(e.minx), static_cast<double>(e.miny), static_cast<double>(e.maxx),
                      static_cast<double>(e.maxy)};
  VK_list_envelope(f, &d, "\t", 0);
}

// The feature dump caches measures into the shape it reads; a copy keeps the
// caller's shape (a write's is const) untouched.
void trace_feature(FILE* f, const FgShape* s) {
  // The copy lives only as long as this call. If it cannot be made, nothing is printed and the
  // entry keeps its heading alone; the result of the transfer does not change.
  vak::geometry::ShapePtr copy = vak::geometry::makeShape();
  if (copy && FgShapeDuplicate(s, copy.get()) == FG_SUCCESS) VK_list_feature(f, copy.get(), "\t", 1);
}

// Three tests choose a record's older form: the flag given to CH_create, that flag on the socket
// kind alone, and the release given to CH_set_release. Where both the writer and the reader of a
// pair below take one of them, they take the same one, and a change to one side has to be made to
// the other.
bool old_peer(const CHANL_IO* ch) { return ch->old_peer != 0; }
bool old_socket(const CHANL_IO* ch) { return ch->old_peer != 0 && ch->kind == CH_SOCKET; }
// Strictly below: a peer exactly at kCurrentRecordRelease gets the current form. Until
// CH_set_release is called, the value compared is the 0 from CH_create.
bool old_release(const CHANL_IO* ch) { return ch->peer_release < kCurrentRecordRelease; }

}  // namespace

// Single records passed by pointer. `dump` prints the record `r` on `f`.
#define VAK_RECORD_PAIR(name, Type, write_expr, read_expr, heading, dump)                        \
  int CH_write_##name(CHANL_IO* ch, const Type* r) {                                             \
    return record_write(                                                                         \
        ch, r != nullptr, [&](nat::Mover& m) { return write_expr; },                             \
        [&](XDR_IO* x) { return vak::xdr_channel::write_##name(ch, x, r); },                     \
        [&](FILE* t, const char* rw) { trace_record(t, rw, heading, [&](FILE* f) { dump; }); }); \
  }                                                                                              \
  int CH_read_##name(CHANL_IO* ch, Type* r) {                                                    \
    return record_read<kRefusalsInStep<Type>>(                                                   \
        ch, r != nullptr, [&](nat::Mover& m) { return read_expr; },                              \
        [&](XDR_IO* x) { return vak::xdr_channel::read_##name(ch, x, r); },                      \
        [&](FILE* t, const char* rw) { trace_record(t, rw, heading, [&](FILE* f) { dump; }); }); \
  }

// Lists: count by value on write; count pointer and room on read. `dump`
// prints `n` records from `a`.
#define VAK_LIST_PAIR(name, Type, write_expr, read_expr, heading, dump)                  \
  int CH_write_##name(CHANL_IO* ch, const Type* a, int32_t count) {                      \
    return record_write(                                                                 \
        ch, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; },       \
        [&](XDR_IO* x) { return vak::xdr_channel::write_##name(ch, x, a, count); },      \
        [&](FILE* t, const char* rw) {                                                   \
          const int32_t n = count;                                                       \
          trace_record(t, rw, counted(heading, n), [&](FILE* f) { dump; });              \
        });                                                                              \
  }                                                                                      \
  int CH_read_##name(CHANL_IO* ch, Type* a, int32_t* count, size_t room) {               \
    return record_read(                                                                  \
        ch, count != nullptr, [&](nat::Mover& m) { return read_expr; },                  \
        [&](XDR_IO* x) { return vak::xdr_channel::read_##name(ch, x, a, count, room); }, \
        [&](FILE* t, const char* rw) {                                                   \
          const int32_t n = a != nullptr ? dumped(count, room) : 0;                      \
          trace_record(t, rw, counted(heading, *count), [&](FILE* f) { dump; });         \
        });                                                                              \
  }

// Counted (int16) arrays that the reader allocates; the dump is printed only
// for a count above 0 and an array present.
#define VAK_ARRAY_PAIR(name, Type, write_expr, read_expr, heading, dump)                  \
  int CH_write_##name(CHANL_IO* ch, int16_t count, const Type* a) {                       \
    return record_write(                                                                  \
        ch, count <= 0 || a != nullptr, [&](nat::Mover& m) { return write_expr; },        \
        [&](XDR_IO* x) { return vak::xdr_channel::write_##name(ch, x, count, a); },       \
        [&](FILE* t, const char* rw) {                                                    \
          const int16_t n = count;                                                        \
          trace_record(t, rw, counted(heading, n), [&](FILE* f) {                         \
            if (n > 0 && a != nullptr) dump;                                              \
          });                                                                             \
        });                                                                               \
  }                                                                                       \
  int CH_read_##name(CHANL_IO* ch, int16_t* count, Type** out) {                          \
    return record_read(                                                                   \
        ch, count != nullptr && out != nullptr, [&](nat::Mover& m) { return read_expr; }, \
        [&](XDR_IO* x) { return vak::xdr_channel::read_##name(ch, x, count, out); },      \
        [&](FILE* t, const char* rw) {                                                    \
          const int16_t n = *count;                                                       \
          const Type* a = *out;                                                           \
          trace_record(t, rw, counted(heading, n), [&](FILE* f) {                         \
            if (n > 0 && a != nullptr) dump;                                              \
          });                                                                             \
        });                                                                               \
  }

// The expression arguments are pasted into lambdas inside the macro, so they may use its names: m
// for the mover, r for the record, ch for the channel and f for the dump's stream. The first
// argument is also joined to write_ and read_ in vak::xdr_channel, where functions of that name
// must exist. The null test in record_write and record_read runs before r is dereferenced.
VAK_RECORD_PAIR(coordref, FgCoordRef, nat::write_coordref(m, *r, old_peer(ch)),
                nat::read_coordref(m, *r, old_peer(ch)), "CoordRef:", VK_list_coordref(f, r, "\t"))
// The point's body is the point entry's own lines.
int CH_write_pt3d(CHANL_IO* ch, const POINT3D* r) {
  // Written out without the macro because CH_trace_point writes to the trace file itself;
  // trace_record would put a heading and a memory stream around it.
  return record_write(
      ch, r != nullptr, [&](nat::Mover& m) { return nat::write_pt3d(m, *r); },
      [&](XDR_IO* x) { return vak::xdr_channel::write_pt3d(ch, x, r); },
      [&](FILE* t, const char* rw) { CH_trace_point(t, r, rw); });
}
int CH_read_pt3d(CHANL_IO* ch, POINT3D* r) {
  return record_read(
      ch, r != nullptr, [&](nat::Mover& m) { return nat::read_pt3d(m, *r); },
      [&](XDR_IO* x) { return vak::xdr_channel::read_pt3d(ch, x, r); },
      [&](FILE* t, const char* rw) { CH_trace_point(t, r, rw); });
}
// The native envelope has a single form, so no older-peer flag is passed. In the list and array
// pairs below, a, n and count take the place of r, and a writer accepts a null array while its
// count is zero or less: count 0 with null goes through, count 2 with null gives
// VK_INVALID_POINTER.
VAK_RECORD_PAIR(envp, ENVELOPE, nat::write_envp(m, *r), nat::read_envp(m, *r),
                "Envelope:", trace_envelope(f, *r))
VAK_RECORD_PAIR(layer, LAYER, nat::write_layer(m, *r, old_peer(ch)), nat::read_layer(m, *r, old_peer(ch)),
                "Layer:", VK_list_layers(f, r, 1, "\t", 1))
VAK_LIST_PAIR(layer_list, LAYER, nat::write_layer_list(m, a, count, old_peer(ch)),
              nat::read_layer_list(m, a, count, room, old_peer(ch)),
              "Layer List:   ", VK_list_layers(f, a, n, "\t", 1))
// The older release is only read; a release is always written in full.
VAK_RECORD_PAIR(release, RELEASE, nat::write_release(m, *r), nat::read_release(m, *r, old_peer(ch)),
                "Release:", VK_list_release(f, r, "\t"))
VAK_ARRAY_PAIR(column_def, COLUMN_DEF, nat::write_column_def(m, count, a, old_peer(ch)),
               nat::read_column_def(m, count, out, old_peer(ch)),
               "Col_Defines:  ", VK_list_column_defs(f, a, n, "\t"))
// On the socket the older filter is the 504-byte image without its text; the
// memory kinds send the full image and text in the older form too.
VAK_ARRAY_PAIR(filter_array, VK_FILTER, nat::write_filter_array(m, count, a, old_peer(ch), old_socket(ch)),
               nat::read_filter_array(m, count, out, old_peer(ch), old_socket(ch)),
               "Filter Array: ", VK_list_filters(f, a, n, "\t"))
VAK_RECORD_PAIR(metadata, METADATA, nat::write_metadata(m, *r, old_release(ch)),
                nat::read_metadata(m, *r, old_release(ch)),
                "Metadata Record:", VK_list_metadata(f, r, 1, "\t"))
VAK_LIST_PAIR(metadata_list, METADATA, nat::write_metadata_list(m, a, count, old_release(ch)),
              nat::read_metadata_list(m, a, count, room, old_release(ch)),
              "Metadata Record List:  ", VK_list_metadata(f, a, n, "\t"))
VAK_RECORD_PAIR(registration, REGISTRATION, nat::write_registration(m, *r), nat::read_registration(m, *r),
                "Registration:", VK_list_registrations(f, r, 1, "\t"))
VAK_LIST_PAIR(registration_list, REGISTRATION, nat::write_registration_list(m, a, count),
              nat::read_registration_list(m, a, count, room),
              "Regist_List:  ", VK_list_registrations(f, a, n, "\t"))
VAK_RECORD_PAIR(rastercolumn, RASTERCOLUMN, nat::write_rastercolumn(m, *r), nat::read_rastercolumn(m, *r),
                "Raster Column:", VK_list_raster_columns(f, r, 1, "\t"))
VAK_RECORD_PAIR(rasterband, RASTERBAND, nat::write_rasterband(m, *r), nat::read_rasterband(m, *r),
                "Raster Band:", VK_list_raster_bands(f, r, 1, "\t"))
VAK_RECORD_PAIR(raster, RASTER, nat::write_raster(m, *r), nat::read_raster(m, *r),
                "Raster:", VK_list_raster(f, r, "\t"))
VAK_RECORD_PAIR(state, STATE, nat::write_state(m, *r, old_release(ch)),
                nat::read_state(m, *r, old_release(ch)), "State:", VK_list_state_list(f, r, 1, "\t"))
VAK_LIST_PAIR(state_list, STATE, nat::write_state_list(m, a, count, old_release(ch)),
              nat::read_state_list(m, a, count, room, old_release(ch)),
              "StateList:  ", VK_list_state_list(f, a, n, "\t"))
VAK_RECORD_PAIR(version, VERSION, nat::write_version(m, *r), nat::read_version(m, *r),
                "Version:", VK_list_versions(f, r, 1, "\t"))
VAK_LIST_PAIR(version_list, VERSION, nat::write_version_list(m, a, count),
              nat::read_version_list(m, a, count, room), "VersionList:  ", VK_list_versions(f, a, n, "\t"))
VAK_ARRAY_PAIR(input_desc, INPUT_DESC, nat::write_input_desc(m, count, a),
               nat::read_input_desc(m, count, out), "Col_Defines:  ", VK_list_input_desc(f, a, n, "\t"))
VAK_RECORD_PAIR(logfile, LOGFILE, nat::write_logfile(m, *r), nat::read_logfile(m, *r),
                "Logfile:", VK_list_logfiles(f, r, 1, "\t"))
VAK_LIST_PAIR(logfile_list, LOGFILE, nat::write_logfile_list(m, a, count),
              nat::read_logfile_list(m, a, count, room), "Logfile_List:  ", VK_list_logfiles(f, a, n, "\t"))
VAK_ARRAY_PAIR(index_def, INDEX_DEF, nat::write_index_def(m, count, a), nat::read_index_def(m, count, out),
               "INDEX_Defines:  ", VK_list_index_defs(f, a, n, "\t"))
VAK_LIST_PAIR(vk_layer_locks_list, VK_LAYER_LOCKS, nat::write_layer_locks_list(m, a, count),
              nat::read_layer_locks_list(m, a, count, room),
              "Layer Locks:  ", VK_list_layer_locks(f, a, n, "\t", 1))
VAK_LIST_PAIR(vk_table_lock_list, VK_TABLE_LOCK, nat::write_table_lock_list(m, a, count),
              nat::read_table_lock_list(m, a, count, room),
              "Table Locks:  ", VK_list_table_locks(f, a, n, "\t"))
VAK_LIST_PAIR(vk_version_lock_list, VK_VERSION_LOCK, nat::write_table_lock_list(m, a, count),
              nat::read_table_lock_list(m, a, count, room),
              "Version Locks:  ", VK_list_version_locks(f, a, n, "\t"))
VAK_RECORD_PAIR(spatialref, VK_SPATIALREF, nat::write_spatialref(m, *r), nat::read_spatialref(m, *r),
                "SpatialRef:", VK_list_spatialrefs(f, r, 1, "\t"))
VAK_LIST_PAIR(spatialref_list, VK_SPATIALREF, nat::write_spatialref_list(m, a, count),
              nat::read_spatialref_list(m, a, count, room),
              "SpatialRef_List:  ", VK_list_spatialrefs(f, a, n, "\t"))
// A single locator is headed like the list's entries.
VAK_RECORD_PAIR(locator, LOCATOR, nat::write_locator(m, *r), nat::read_locator(m, *r),
                "Locator  Record:", VK_list_locators(f, r, 1, "\t"))
VAK_LIST_PAIR(locator_list, LOCATOR, nat::write_locator_list(m, a, count),
              nat::read_locator_list(m, a, count, room),
              "Locator  Record List:  ", VK_list_locators(f, a, n, "\t"))
VAK_RECORD_PAIR(vk_layer_stats, LAYER_STATS, nat::write_layer_stats(m, *r), nat::read_layer_stats(m, *r),
                "Layer Stats:", VK_list_layer_stats(f, r, "\t", 1))
VAK_RECORD_PAIR(vk_si_stats, S_INDEX_STATS, nat::write_si_stats(m, *r), nat::read_si_stats(m, *r),
                "Spatial Index Statistics:", VK_list_si_stats(f, r, "\t"))
VAK_RECORD_PAIR(compressed_feature, COMPRESSED_FEATURE, nat::write_compressed_feature(m, *r),
                nat::read_compressed_feature(m, *r), "Compress_feat:", VK_list_compressed_feature(f, r, "\t"))
// A single lock is headed as a list of one.
VAK_RECORD_PAIR(object_lock, VK_OBJECT_LOCK, nat::write_object_lock(m, *r), nat::read_object_lock(m, *r),
                "Object Locks:  [1]", VK_list_object_locks(f, r, 1, "\t"))
VAK_LIST_PAIR(object_lock_list, VK_OBJECT_LOCK, nat::write_object_lock_list(m, a, count),
              nat::read_object_lock_list(m, a, count, room),
              "Object Locks:  ", VK_list_object_locks(f, a, n, "\t"))

#undef VAK_RECORD_PAIR
#undef VAK_LIST_PAIR
#undef VAK_ARRAY_PAIR

int CH_writef(CHANL_IO* ch, const FgShape* s) {
  // The XDR step needs just the transport and the shape, so no peer flag is involved on any kind.
  return record_write(
      ch, s != nullptr, [&](nat::Mover& m) { return nat::write_shape(m, *s); },
      [&](XDR_IO* x) { return XDR_writef(x, s); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, "Feature:", [&](FILE* f) { trace_feature(f, s); });
      });
}
int CH_readf(CHANL_IO* ch, FgShape* s, int allocate) {
  // Both readers get allocate, as a bool natively and as given over XDR. In contrast to the
  // compressed feature, this reader does not opt in to refusals in step, so an integrity error or
  // a lack of memory marks the channel broken.
  return record_read(
      ch, s != nullptr, [&](nat::Mover& m) { return nat::read_shape(m, *s, allocate != 0); },
      [&](XDR_IO* x) { return XDR_readf(x, s, allocate); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, "Feature:", [&](FILE* f) { trace_feature(f, s); });
      });
}

// A null construct travels as an empty one.
int CH_write_construct(CHANL_IO* ch, const VK_SQL_CONSTRUCT* c) {
  // The argument test is a constant true because null is a legal value here; the steps therefore
  // pass c on as a pointer. Only the XDR form depends on the older-peer flag.
  return record_write(
      ch, true, [&](nat::Mover& m) { return nat::write_construct(m, c); },
      [&](XDR_IO* x) { return XDR_write_construct(x, c, ch->old_peer != 0); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, "SQL Construct:", [&](FILE* f) { VK_list_sql_construct(f, c, "\t"); });
      });
}
// A refused construct (-12) is left behind whole on the XDR kind, whose
// records mark their ends; the native kinds cannot find where its names end,
// so no more is read from them once the refusal is answered.
int CH_read_construct(CHANL_IO* ch, VK_SQL_CONSTRUCT* c, int32_t max_tables) {
  // Opting in keeps record_read from marking the channel lost when the reader refuses a construct.
  // That alone would let reading go on with every kind, so the test after the call settles the
  // native kinds.
  const int rc = record_read<true>(
      ch, c != nullptr, [&](nat::Mover& m) { return nat::read_construct(m, *c, max_tables); },
      [&](XDR_IO* x) { return XDR_read_construct(x, c, ch->old_peer != 0, max_tables); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, "SQL Construct:", [&](FILE* f) { VK_list_sql_construct(f, c, "\t"); });
      });
  // On a socket a -12 leads here: the next read returns -1, while writes still pass, since they
  // stop only at CH_LOST. On XDR the same -12 leaves broken at 0 and the next record can be read.
  // A null ch is not dereferenced, because record_read has then returned -1, which does not match.
  if (rc == vak::VK_OUT_OF_SVMEM && ch->kind != CH_XDR) ch->broken = CH_REST_UNREAD;
  return rc;
}

int CH_write_rastercolumn_list(CHANL_IO* ch, const RASTERCOLUMN* a, int32_t count) {
  // An empty list may come with a null array, while a positive count without one is refused before
  // the trace or the transport sees it.
  return record_write(
      ch, count <= 0 || a != nullptr,
      [&](nat::Mover& m) { return nat::write_rastercolumn_list(m, a, count); },
      [&](XDR_IO* x) { return XDR_write_rastercolumn_list(x, a, count); },
      [&](FILE* t, const char* rw) {
        // The dump takes the caller's count directly; dumped() serves the read side, where the
        // count comes from the stream.
        trace_record(t, rw, counted("Raster Column List:  ", count),
                     [&](FILE* f) { VK_list_raster_columns(f, a, count, "\t"); });
      });
}
int CH_write_rasterband_list(CHANL_IO* ch, const RASTERBAND* a, int32_t count) {
  return record_write(
      ch, count <= 0 || a != nullptr, [&](nat::Mover& m) { return nat::write_rasterband_list(m, a, count); },
      [&](XDR_IO* x) { return XDR_write_rasterband_list(x, a, count); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, counted("Raster Band List:  ", count),
                     [&](FILE* f) { VK_list_raster_bands(f, a, count, "\t"); });
      });
}
int CH_read_rasterattr(CHANL_IO* ch, RASTERATTR* r) {
  return record_read(
      ch, r != nullptr, [&](nat::Mover& m) { return nat::read_rasterattr(m, *r); },
      [&](XDR_IO* x) { return XDR_read_rasterattr(x, r); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, "RasterAttr:", [&](FILE* f) { VK_list_raster_attr(f, r, "\t"); });
      });
}
int CH_read_rastercolumn_list(CHANL_IO* ch, RASTERCOLUMN* a, int32_t* count, size_t room) {
  // Only count is tested here; a and room go on to the codec as they are. The trace callback is
  // empty, so reading the list leaves no entry even with CH_TRACE_READS on.
  return record_read(
      ch, count != nullptr, [&](nat::Mover& m) { return nat::read_rastercolumn_list(m, a, count, room); },
      [&](XDR_IO* x) { return XDR_read_rastercolumn_list(x, a, count, room); }, [&](FILE*, const char*) {});
}
int CH_read_rasterband_list(CHANL_IO* ch, RASTERBAND* a, int32_t* count, size_t room) {
  // As with the raster column list, only count is tested and no entry is written.
  return record_read(
      ch, count != nullptr, [&](nat::Mover& m) { return nat::read_rasterband_list(m, a, count, room); },
      [&](XDR_IO* x) { return XDR_read_rasterband_list(x, a, count, room); }, [&](FILE*, const char*) {});
}
int CH_write_rasterattr(CHANL_IO* ch, const RASTERATTR* r) {
  return record_write(
      ch, r != nullptr, [&](nat::Mover& m) { return nat::write_rasterattr(m, *r); },
      [&](XDR_IO* x) { return XDR_write_rasterattr(x, r); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, "RasterAttr:", [&](FILE* f) { VK_list_raster_attr(f, r, "\t"); });
      });
}
int CH_write_rasconstraint(CHANL_IO* ch, const RASCONSTRAINT* r) {
  // The nested array is checked along with the record: band_count 3 with null band_numbers gives
  // VK_INVALID_POINTER before a byte is sent, while band_count 0 needs no array. The empty
  // callback means the write is not traced.
  return record_write(
      ch, r != nullptr && (r->band_count <= 0 || r->band_numbers != nullptr),
      [&](nat::Mover& m) { return nat::write_rasconstraint(m, *r); },
      [&](XDR_IO* x) { return XDR_write_rasconstraint(x, r); }, [&](FILE*, const char*) {});
}
int CH_read_rasconstraint(CHANL_IO* ch, RASCONSTRAINT** out) {
  // The constraint comes back through out, and the trace follows *out only after success. Nothing
  // here clears *out beforehand, so after a call refused on a broken channel it still holds what
  // the caller put there.
  return record_read(
      ch, out != nullptr, [&](nat::Mover& m) { return nat::read_rasconstraint(m, out); },
      [&](XDR_IO* x) { return XDR_read_rasconstraint(x, out); },
      [&](FILE* t, const char* rw) {
        trace_record(t, rw, "Raster Constraint:", [&](FILE* f) { VK_list_raster_constraint(f, *out, "\t"); });
      });
}
