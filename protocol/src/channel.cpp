// The channel: one set of operations over every transport kind.
//
// Each operation is a switch on the kind. The native kinds move the byte
// forms of native_codec.h through a byte mover of their transport; the XDR
// kind runs its own filters. A kind whose transport this build does not carry
// fails like a kind outside 0 to 3: -1, no transport touched.
#include "protocol/channel.h"

#include <memory>
#include <new>
#include <string>

#include "memory_movers.h"
#include "protocol/cmem_io.h"
#include "protocol/native_codec.h"
#include "protocol/shm_io.h"
#include "protocol/sockio.h"
#include "protocol/trace.h"
#include "protocol/xdr_transport.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace nat = vak::native;

namespace {

constexpr int32_t kSendSize = 4096;
constexpr int32_t kRecvSize = 8192;

// Runs a native codec step over the byte mover of the channel's kind, or the
// XDR kind's `xdr_step` on its transport. -1 when the kind's transport is
// absent (a shared-memory channel before its set-up).
template <class F, class X>
int on_transport(CHANL_IO* ch, F&& step, X&& xdr_step) {
  // Each native kind brings its own mover type, so the step is a generic lambda, while the XDR
  // step gets the XDR_IO itself. Whatever on_channel_kind returns goes back unchanged.
  return nat::on_channel_kind<vak::SockBytes>(ch, step, xdr_step);
}

// A failed read leaves the channel lost (the rest of the value is still in
// the stream).
template <class F, class X>
int native_read(CHANL_IO* ch, F&& step, X&& xdr_step) {
  // Reads refuse any non-zero state, CH_REST_UNREAD included, because the next bytes in the stream
  // would not be the start of a value.
  if (ch == nullptr || ch->broken) return -1;
  const int rc = on_transport(ch, step, xdr_step);
  // Any non-zero code counts as a lost place, whatever its sign or cause. The reader in
  // channel_records.cpp, record_read, is the variant that makes exceptions.
  if (rc != 0) ch->broken = 1;
  return rc;
}

template <class F, class X>
int native_write(CHANL_IO* ch, F&& step, X&& xdr_step) {
  // Writes stop only at CH_LOST. After CH_REST_UNREAD, set by CH_read_construct, the outgoing
  // direction is still usable, so a refusal can be answered. A failed write returns its code but
  // leaves broken as it was.
  if (ch == nullptr || ch->broken == CH_LOST) return -1;
  return on_transport(ch, step, xdr_step);
}

// Trace entries: a write is traced before the transport is called, a read
// after it succeeded.
bool tracing(const CHANL_IO* ch, uint16_t flag) {
  // The null test matters because the write functions ask about tracing before native_write has
  // looked at the channel.
  return ch != nullptr && ch->trace_file != nullptr && (ch->trace_flags & flag) != 0;
}
bool trace_write(const CHANL_IO* ch) { return tracing(ch, CH_TRACE_WRITES); }
bool trace_read(const CHANL_IO* ch, int rc) { return rc == 0 && tracing(ch, CH_TRACE_READS); }

const char* kind_line(int kind) {
  switch (kind) {
    case CH_SOCKET:
      return "\tCommunication type SOCKET";
    case CH_XDR:
      return "\tCommunication type XDR";
    case CH_COORDINATED_MEMORY:
      return "\tCommunication type COORDINATED MEMORY";
    default:
      return "\tCommunication type SHARED MEMORY";
  }
}

// Peers from this release on take feature-id arrays in chunks (the same
// bytes for every count but the largest).
constexpr int kChunkedFidRelease = 83002;

}  // namespace

// Builds the transport, then the peer fields, then the trace. No failing return comes after a
// transport has been created, so the unique_ptr has nothing but the CHANL_IO to give back; a new
// step that can fail after the switch would also have to free the transport. The caller owns the
// result and ends it with CH_destroy. The memory kinds ignore sock.
CHANL_IO* CH_create(int kind, int old_peer, const int* sock) {
  std::unique_ptr<CHANL_IO> ch(new (std::nothrow) CHANL_IO{});
  if (!ch) return nullptr;
  switch (kind) {
    case CH_SOCKET:
      if (sock == nullptr) return nullptr;
      ch->sock = SO_create(sock, kSendSize, kRecvSize);
      if (ch->sock == nullptr) return nullptr;
      break;
    case CH_XDR:
      if (sock == nullptr) return nullptr;
      ch->xdr = XDR_create(sock, kSendSize, kRecvSize);
      if (ch->xdr == nullptr) return nullptr;
      break;
    case CH_COORDINATED_MEMORY:
      // Linked to the other end by CH_cmem_link before the first transfer.
      ch->cmem = cmem_create();
      if (ch->cmem == nullptr) return nullptr;
      break;
    case CH_SHARED_MEMORY:
      // The shared-memory set-up puts its SHM_IO into the slot before use.
      break;
    default:
      return nullptr;
  }
  ch->kind = kind;
  ch->old_peer = old_peer;
  // Stays 0 until CH_set_release is called. That is below kChunkedFidRelease, so feature-id arrays
  // over XDR go unchunked until then.
  ch->peer_release = 0;
  // A trace that cannot be opened leaves the channel working untraced.
  char path[4096] = "";
  if (CH_trace_open(&ch->trace_file, &ch->trace_flags, path, sizeof path) != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR OPENING INTERCEPT FILE %s. ABORT INTERCEPTION !", path);
    ch->trace_file = nullptr;
    ch->trace_flags = 0;
  }
  if (ch->trace_file != nullptr) {
    CH_trace_line(ch->trace_file, nullptr, "Additional Information:");
    CH_trace_line(ch->trace_file, nullptr, kind_line(kind));
    CH_trace_line(ch->trace_file, nullptr, std::string(74, '-').c_str());
    CH_trace_line(ch->trace_file, nullptr, " ");
  }
  return ch.release();
}

// Frees the transport, then closes the trace; the channel itself is deleted last, when owned goes
// out of scope, so ch stays valid through the calls below. Memory attached by CH_attach_shm ends
// here too.
void CH_destroy(CHANL_IO* ch) {
  if (ch == nullptr) return;
  std::unique_ptr<CHANL_IO> owned(ch);
  // Each transport frees its own object here as it arrives (the XDR stream
  // flushing first); the socket transport sends what is still buffered.
  if (ch->kind == CH_SOCKET) SO_destroy(ch->sock);
  if (ch->kind == CH_XDR) XDR_destroy(ch->xdr, 1);
  if (ch->kind == CH_COORDINATED_MEMORY) cmem_free(ch->cmem);
  if (ch->kind == CH_SHARED_MEMORY) shm_destroy(ch->shm);
  CH_trace_close(&ch->trace_file);
}

// The release picks the feature-id array form here and the metadata and state forms in
// channel_records.cpp, so it has to be set before the first of those travels; a later change
// alters the form in mid-stream.
void CH_set_release(CHANL_IO* ch, int release) {
  if (ch != nullptr) ch->peer_release = release;
}

// Needed after writes on the socket and XDR kinds, whose bytes may still sit in a buffer on this
// side. The broken state is not consulted.
int CH_flush(CHANL_IO* ch) {
  if (ch == nullptr) return -1;
  switch (ch->kind) {
    case CH_SOCKET:
      return ch->sock != nullptr ? so_flush(ch->sock) : -1;
    case CH_XDR:
      return ch->xdr != nullptr ? XDR_flush(ch->xdr) : -1;
    case CH_COORDINATED_MEMORY:
    case CH_SHARED_MEMORY:
      return 0;  // nothing is buffered on the memory kinds
    default:
      return -1;
  }
}

// Unlike a flush, the question goes to the transport on the memory kinds too. A transport not
// there yet, such as shared memory before CH_attach_shm, gives -1.
int CH_data_waiting(CHANL_IO* ch) {
  if (ch == nullptr) return -1;
  switch (ch->kind) {
    case CH_SOCKET:
      return ch->sock != nullptr ? so_data_waiting(ch->sock) : -1;
    case CH_XDR:
      return ch->xdr != nullptr ? XDR_data_waiting(ch->xdr) : -1;
    case CH_COORDINATED_MEMORY:
      return ch->cmem != nullptr ? cmem_data_waiting(ch->cmem) : -1;
    case CH_SHARED_MEMORY:
      return ch->shm != nullptr ? shm_data_waiting(ch->shm) : -1;
    default:
      return -1;
  }
}

int CH_cmem_link(CHANL_IO* a, CHANL_IO* b) {
  if (a == nullptr || b == nullptr || a->kind != CH_COORDINATED_MEMORY || b->kind != CH_COORDINATED_MEMORY)
    return -1;
  return cmem_link(a->cmem, b->cmem);
}

// Takes over the SHM_IO on success, after which CH_destroy frees it. The slot can be filled once:
// a second call returns -1, and the SHM_IO it was given stays with the caller.
int CH_attach_shm(CHANL_IO* ch, SHM_IO* shm) {
  if (ch == nullptr || shm == nullptr || ch->kind != CH_SHARED_MEMORY || ch->shm != nullptr) return -1;
  ch->shm = shm;
  return 0;
}

// The || binds tighter than the ?:, so a null channel and any non-zero state both give 1. That
// includes CH_REST_UNREAD, on which writes still go through.
int CH_broken(const CHANL_IO* ch) { return ch == nullptr || ch->broken ? 1 : 0; }

// --- primitive values ---------------------------------------------------------

int CH_read_long(CHANL_IO* ch, int32_t* v) {
  // The pattern of the value readers: one lambda for the byte movers and one for XDR, both storing
  // through the same pointer. The trace uses *v, so it waits for rc to be 0.
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_long(io, v); }, [&](XDR_IO* x) { return XDR_read_long(x, v); });
  if (trace_read(ch, rc)) CH_trace_long(ch->trace_file, *v, "R");
  return rc;
}
int CH_write_long(CHANL_IO* ch, int32_t v) {
  // The entry is made before native_write checks the channel, so a write refused on a lost channel
  // appears in the trace as well.
  if (trace_write(ch)) CH_trace_long(ch->trace_file, v, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_long(io, v); }, [&](XDR_IO* x) { return XDR_write_long(x, v); });
}
int CH_read_ulong(CHANL_IO* ch, uint32_t* v) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_u32(io, v); }, [&](XDR_IO* x) { return XDR_read_ulong(x, v); });
  if (trace_read(ch, rc)) CH_trace_ulong(ch->trace_file, *v, "R");
  return rc;
}
int CH_write_ulong(CHANL_IO* ch, uint32_t v) {
  if (trace_write(ch)) CH_trace_ulong(ch->trace_file, v, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_u32(io, v); }, [&](XDR_IO* x) { return XDR_write_ulong(x, v); });
}
int CH_read_float(CHANL_IO* ch, float* v) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_float(io, v); }, [&](XDR_IO* x) { return XDR_read_float(x, v); });
  if (trace_read(ch, rc)) CH_trace_float(ch->trace_file, *v, "R");
  return rc;
}
int CH_write_float(CHANL_IO* ch, float v) {
  if (trace_write(ch)) CH_trace_float(ch->trace_file, v, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_float(io, v); },
      [&](XDR_IO* x) { return XDR_write_float(x, v); });
}
int CH_read_lfloat(CHANL_IO* ch, double* v) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_lfloat(io, v); },
      [&](XDR_IO* x) { return XDR_read_lfloat(x, v); });
  if (trace_read(ch, rc)) CH_trace_lfloat(ch->trace_file, *v, "R");
  return rc;
}
int CH_write_lfloat(CHANL_IO* ch, double v) {
  if (trace_write(ch)) CH_trace_lfloat(ch->trace_file, v, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_lfloat(io, v); },
      [&](XDR_IO* x) { return XDR_write_lfloat(x, v); });
}
int CH_read_short(CHANL_IO* ch, int16_t* v) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_short(io, v); }, [&](XDR_IO* x) { return XDR_read_short(x, v); });
  if (trace_read(ch, rc)) CH_trace_short(ch->trace_file, *v, "R");
  return rc;
}
int CH_write_short(CHANL_IO* ch, int16_t v) {
  if (trace_write(ch)) CH_trace_short(ch->trace_file, v, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_short(io, v); },
      [&](XDR_IO* x) { return XDR_write_short(x, v); });
}

int CH_read_lfloat_array(CHANL_IO* ch, double* a, int32_t count) {
  // The count is passed in by value, so the caller has to know it before the read. Natively, zero
  // or less moves nothing and succeeds; without that test a count of -1 would become the largest
  // size_t in the cast. XDR gets the count unchanged.
  const int rc = native_read(
      ch,
      [&](auto& io) { return count <= 0 ? 0 : nat::read_lfloat_array(io, a, static_cast<size_t>(count)); },
      [&](XDR_IO* x) { return XDR_read_lfloat_array(x, a, count); });
  if (trace_read(ch, rc)) CH_trace_lfloat_array(ch->trace_file, a, count, "R");
  return rc;
}

int CH_read_short_array(CHANL_IO* ch, int16_t* count, int16_t* a, size_t room) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_short_array(io, count, a, room); },
      [&](XDR_IO* x) { return XDR_read_short_array(x, count, a, room); });
  if (trace_read(ch, rc)) CH_trace_short_array(ch->trace_file, *count, a, "R");
  return rc;
}
int CH_write_short_array(CHANL_IO* ch, int16_t count, const int16_t* a) {
  if (trace_write(ch)) CH_trace_short_array(ch->trace_file, count, a, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_short_array(io, count, a); },
      [&](XDR_IO* x) { return XDR_write_short_array(x, count, a); });
}

int CH_read_fid_array(CHANL_IO* ch, int32_t* a, int32_t count) {
  const int rc = native_read(
      ch, [&](auto& io) { return count <= 0 ? 0 : nat::read_long_array(io, a, static_cast<size_t>(count)); },
      [&](XDR_IO* x) {
        // Chunking concerns XDR alone. The test is inclusive: a peer at 83002 gets the chunked
        // reader, one at 83001 or with the release still 0 gets the plain one.
        return ch->peer_release >= kChunkedFidRelease ? XDR_read_fid_array_chunked(x, a, count)
                                                      : XDR_read_fid_array(x, a, count);
      });
  if (trace_read(ch, rc)) CH_trace_fid_array(ch->trace_file, a, count, "R");
  return rc;
}
int CH_write_fid_array(CHANL_IO* ch, const int32_t* a, int32_t count) {
  if (trace_write(ch)) CH_trace_fid_array(ch->trace_file, a, count, "W");
  return native_write(
      ch, [&](auto& io) { return count <= 0 ? 0 : nat::write_long_array(io, a, static_cast<size_t>(count)); },
      [&](XDR_IO* x) {
        // Has to stay the same test as in CH_read_fid_array, or two ends at the same release would
        // use different forms for one array.
        return ch->peer_release >= kChunkedFidRelease ? XDR_write_fid_array_chunked(x, a, count)
                                                      : XDR_write_fid_array(x, a, count);
      });
}

int CH_read_string(CHANL_IO* ch, char* buf, size_t room) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_string(io, buf, room); },
      [&](XDR_IO* x) { return XDR_read_string(x, buf, room); });
  if (trace_read(ch, rc)) CH_trace_string(ch->trace_file, buf, "R");
  return rc;
}
// The reader asks place for memory and writes the text there, so this function does not know the
// address by itself. To trace the text, the caller's place is wrapped in one that notes what it
// returned. The wrapper's state can live on this stack frame because the read ends before the
// function does.
int CH_read_string_sized(CHANL_IO* ch, size_t room, CH_text_place place, void* context) {
  char* at = nullptr;
  // The place given is kept for the trace.
  struct Traced {
    CH_text_place place;
    void* context;
    char** at;
  } traced{place, context, &at};
  // A lambda without captures converts to a plain function pointer, so the state has to travel
  // through the context argument instead of a capture.
  const CH_text_place keep = [](void* c, size_t bytes) {
    auto* t = static_cast<Traced*>(c);
    return *t->at = t->place(t->context, bytes);
  };
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_string_sized(io, room, keep, &traced); },
      [&](XDR_IO* x) { return XDR_read_string_sized(x, room, keep, &traced); });
  if (trace_read(ch, rc)) CH_trace_string(ch->trace_file, at, "R");
  return rc;
}
int CH_write_string(CHANL_IO* ch, const char* s) {
  if (trace_write(ch)) CH_trace_string(ch->trace_file, s, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_string(io, s); },
      [&](XDR_IO* x) { return XDR_write_string(x, s); });
}

int CH_read_dynamic_string(CHANL_IO* ch, char** out) {
  // Clearing *out ahead of the read means that a refusal on a broken or null channel, where no
  // codec runs, leaves null behind and not the caller's old pointer.
  if (out == nullptr) return -1;
  *out = nullptr;
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_dynamic_string(io, out); },
      [&](XDR_IO* x) { return XDR_read_dynamic_string(x, out); });
  if (trace_read(ch, rc)) CH_trace_dynamic_string(ch->trace_file, *out, "R");
  return rc;
}
int CH_read_text(CHANL_IO* ch, char** out) {
  // Differs from CH_read_dynamic_string in the XDR step alone: there the two kinds of text have
  // separate filters, so the choice between the two functions matters on that kind.
  if (out == nullptr) return -1;
  *out = nullptr;
  // Natively a string and a dynamic string travel alike.
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_dynamic_string(io, out); },
      [&](XDR_IO* x) { return XDR_read_text(x, out); });
  if (trace_read(ch, rc)) CH_trace_dynamic_string(ch->trace_file, *out, "R");
  return rc;
}
int CH_write_dynamic_string(CHANL_IO* ch, const char* s) {
  if (trace_write(ch)) CH_trace_dynamic_string(ch->trace_file, s, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_dynamic_string(io, s); },
      [&](XDR_IO* x) { return XDR_write_dynamic_string(x, s); });
}

int CH_read_date(CHANL_IO* ch, VK_DATE* d) {
  // Refused ahead of native_read, so nothing is taken from the stream and the channel is not
  // marked broken.
  if (d == nullptr) return -1;
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_date(io, d); }, [&](XDR_IO* x) { return XDR_read_date(x, d); });
  if (trace_read(ch, rc)) CH_trace_date(ch->trace_file, d, "R");
  return rc;
}
int CH_write_date(CHANL_IO* ch, const VK_DATE* d) {
  if (trace_write(ch)) CH_trace_date(ch->trace_file, d, "W");
  // Has to come before the native step, which dereferences d. Nothing has been sent at this point.
  if (d == nullptr) return -1;
  return native_write(
      ch, [&](auto& io) { return nat::write_date(io, *d); }, [&](XDR_IO* x) { return XDR_write_date(x, d); });
}

int CH_read_block(CHANL_IO* ch, void* buf, size_t n) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_block(io, buf, n); },
      [&](XDR_IO* x) { return XDR_read_block(x, buf, n); });
  if (trace_read(ch, rc)) CH_trace_block(ch->trace_file, buf, n, "R");
  return rc;
}
int CH_write_block(CHANL_IO* ch, const void* buf, size_t n) {
  if (trace_write(ch)) CH_trace_block(ch->trace_file, buf, n, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_block(io, buf, n); },
      [&](XDR_IO* x) { return XDR_write_block(x, buf, n); });
}

int CH_read_blob_seg(CHANL_IO* ch, void* buf, size_t room, int32_t* len, int32_t* last) {
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_blob_seg(io, buf, room, len, last); },
      [&](XDR_IO* x) { return XDR_read_blob_seg(x, buf, room, len, last); });
  if (trace_read(ch, rc)) CH_trace_blob_seg(ch->trace_file, buf, len ? *len : 0, last ? *last : 0, "R");
  return rc;
}
int CH_write_blob_seg(CHANL_IO* ch, const void* buf, int32_t len, int32_t last) {
  if (trace_write(ch)) CH_trace_blob_seg(ch->trace_file, buf, len, last, "W");
  return native_write(
      ch, [&](auto& io) { return nat::write_blob_seg(io, buf, len, last); },
      [&](XDR_IO* x) { return XDR_write_blob_seg(x, buf, len, last); });
}

// Nothing travels at a blob's end on the native kinds; over XDR its padding
// and the end of its record.
int CH_read_blob_end(CHANL_IO* ch, int32_t total, int32_t flag) {
  // The native step returns 0 without moving a byte, yet the call still goes through native_read,
  // so a broken channel fails here as for any other read. The trace shows the total and flag the
  // caller passed in.
  const int rc = native_read(
      ch, [](auto&) { return 0; }, [&](XDR_IO* x) { return XDR_read_blob_end(x, total, flag); });
  if (trace_read(ch, rc)) CH_trace_blob_end(ch->trace_file, total, flag, "R");
  return rc;
}
int CH_write_blob_end(CHANL_IO* ch, int32_t total, int32_t flag) {
  if (trace_write(ch)) CH_trace_blob_end(ch->trace_file, total, flag, "W");
  return native_write(
      ch, [](auto&) { return 0; }, [&](XDR_IO* x) { return XDR_write_blob_end(x, total, flag); });
}

// --- command codes --------------------------------------------------------------

int CH_read_command(CHANL_IO* ch, int32_t* code) {
  // Travels as an ordinary long but is traced under CH_TRACE_COMMANDS, not CH_TRACE_READS. The
  // code is returned as it arrived, with no translation from an older peer's numbering.
  const int rc = native_read(
      ch, [&](auto& io) { return nat::read_long(io, code); },
      [&](XDR_IO* x) { return XDR_read_long(x, code); });
  if (rc == 0 && tracing(ch, CH_TRACE_COMMANDS)) CH_trace_command(ch->trace_file, *code, "R");
  return rc;
}

int CH_write_command(CHANL_IO* ch, int32_t code) {
  if (ch == nullptr) return -1;
  if (ch->old_peer) {
    // For an older peer, valid codes run from 0 to kCount - 1, so kCount itself is refused before
    // the lookup. For a current peer the code is sent as given.
    if (code < 0 || code >= vak::command::kCount) {
      VKS_message(vak::MsgLevel::kError, "CH_write_command: unrecognized command code %d!\n", code);
      return -1;
    }
    // Looked up here just to learn whether the older peer has the command: a negative result ends
    // the call with no trace entry and no byte sent.
    int32_t old = CH_old_command_code(code);
    if (old < 0) return vak::VK_NOT_SUPPORTED;
  }
  // The entry names the command as this end knows it.
  if (tracing(ch, CH_TRACE_COMMANDS)) CH_trace_command(ch->trace_file, code, "W");
  // The translation waits until the entry is written, so the trace keeps this end's code while the
  // stream carries the older one.
  if (ch->old_peer) code = CH_old_command_code(code);
  return native_write(
      ch, [&](auto& io) { return nat::write_long(io, code); },
      [&](XDR_IO* x) { return XDR_write_long(x, code); });
}
