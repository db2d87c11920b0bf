// The XDR transport: a channel's values and records over a TCP socket in Sun
// XDR with the record marking of ONC RPC over TCP, through libtirpc's record
// stream.
//
// Record discipline: every value or record written is one XDR record, and
// every read consumes exactly one record, so the two ends stay in step however
// a value is encoded.
//   - A write begins a record: a stream that was reading switches to writing
//     (the record read last is already behind it); a stream that was writing
//     ends its current record without sending it (the bytes stay buffered
//     until the send buffer fills or a flush).
//   - A read first ends and sends pending output (a request leaves before its
//     reply is awaited), switches to reading, decodes its items and then skips
//     the rest of the record.
//   - Exceptions: a blob's segments and its padding share one record; a
//     filter shape's coordinate reference travels in a record of its own.
//
// Results: 0; -1 when an item fails (end of input, a closed peer, a bound
// exceeded, a failed send); -999 when a reader cannot allocate. Everything
// read is bounded by the caller's room: a length or count that does not fit
// is refused with -1 and a line on stderr, before anything is stored.
#pragma once

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "base/records.h"

struct XDR_IO {
  XDR stream;  // the record stream; x_op says the direction
  int socket;  // the connected socket (the caller's, never closed here)
  int blob;    // 1 while a blob's segments go into the current record
  // A transport over a fixed byte image instead of a socket (tests, fuzzing):
  // reads come from here and writes are dropped.
  const unsigned char* image;
  size_t image_left;
  bool from_image;
  // Input accounting, so that a request already taken into the stream's
  // buffer still counts as waiting: bytes handed to the record stream so
  // far, the fragment header being gathered and the bytes left of the
  // current fragment, the offsets at which the delivered records end (not
  // yet consumed), and the offset up to which records were consumed.
  uint64_t delivered;
  uint32_t header;
  int header_have;
  uint32_t fragment_left;
  bool fragment_last;
  std::deque<uint64_t> record_ends;
  uint64_t consumed;
};

// A transport over the socket with the given buffer sizes, reading, at the
// start of a record (no input is read). Null when memory runs out.
XDR_IO* XDR_create(const int* sock, int send_size, int recv_size);
// Flushes first when `flush` is not 0; the socket stays open.
void XDR_destroy(XDR_IO* io, int flush);
// Writing: ends the current record, sends everything and switches to reading;
// 0, or -1 when sending failed. Reading: nothing, 0.
int XDR_flush(XDR_IO* io);
// 1 when the peer's next record has begun to arrive: bytes of it are in the
// stream's buffer already (read ahead with an earlier record) or can be read
// from the socket now; 0 when not, -1 on failure.
int XDR_data_waiting(XDR_IO* io);

// The direction of a stream only; no record is touched.
void XDR_set_read_mode(XDR* xdrs);
void XDR_set_write_mode(XDR* xdrs);

int XDR_read_long(XDR_IO* io, int32_t* v);
int XDR_write_long(XDR_IO* io, int32_t v);
int XDR_read_ulong(XDR_IO* io, uint32_t* v);
int XDR_write_ulong(XDR_IO* io, uint32_t v);
int XDR_read_short(XDR_IO* io, int16_t* v);
int XDR_write_short(XDR_IO* io, int16_t v);
int XDR_read_float(XDR_IO* io, float* v);
int XDR_write_float(XDR_IO* io, float v);
int XDR_read_lfloat(XDR_IO* io, double* v);
int XDR_write_lfloat(XDR_IO* io, double v);

// An XDR string of at most 4096 bytes. The reader fills the caller's buffer
// of `room` bytes and terminates it; a longer text is refused.
int XDR_read_string(XDR_IO* io, char* buf, size_t room);
int XDR_write_string(XDR_IO* io, const char* s);
// As XDR_read_string, into the place place(context, bytes) gives once the
// length is known (bytes: the text and its NUL); null fails (-999).
int XDR_read_string_sized(XDR_IO* io, size_t room, char* (*place)(void*, size_t), void* context);

// A long with the length including the NUL (0 for null), then the string.
// The reader hands out a zeroed buffer of that length (free()), null for 0;
// lengths above 1 MiB are refused.
int XDR_read_dynamic_string(XDR_IO* io, char** out);
// A plain string (length and text) of any length up to 1 MiB, into a new
// buffer released with free(); null for the empty string.
int XDR_read_text(XDR_IO* io, char** out);
int XDR_write_dynamic_string(XDR_IO* io, const char* s);

// One VK_DATE; the reader clears the record first.
int XDR_read_date(XDR_IO* io, VK_DATE* d);
int XDR_write_date(XDR_IO* io, const VK_DATE* d);

// A short count, then that many shorts (none for a count of 0 or less). The
// reader refuses a count above `room`.
int XDR_read_short_array(XDR_IO* io, int16_t* count, int16_t* a, size_t room);
int XDR_write_short_array(XDR_IO* io, int16_t count, const int16_t* a);

// The bytes and zero padding to a multiple of 4.
int XDR_read_block(XDR_IO* io, void* buf, size_t n);
int XDR_write_block(XDR_IO* io, const void* buf, size_t n);

// A counted array of longs. The reader refuses a count above `count` (the
// caller's array); the count that arrived is not reported.
int XDR_read_fid_array(XDR_IO* io, int32_t* a, int32_t count);
int XDR_write_fid_array(XDR_IO* io, const int32_t* a, int32_t count);
// The same bytes in chunks of at most 2147483647 elements (every count an
// int32 can hold is one chunk).
int XDR_read_fid_array_chunked(XDR_IO* io, int32_t* a, int32_t count);
int XDR_write_fid_array_chunked(XDR_IO* io, const int32_t* a, int32_t count);
// A counted array of doubles, at most `count`.
int XDR_read_lfloat_array(XDR_IO* io, double* a, int32_t count);
int XDR_write_lfloat_array(XDR_IO* io, const double* a, int32_t count);

// Blob streaming: a blob's segments and its padding form one record.
// A segment is a long length, a long last flag and the raw bytes. The reader
// refuses a negative length or one above `room`.
int XDR_write_blob_seg(XDR_IO* io, const void* buf, int32_t len, int32_t last);
int XDR_read_blob_seg(XDR_IO* io, void* buf, size_t room, int32_t* len, int32_t* last);
// Zero padding of `total` bytes to a multiple of 4; then a flush (write,
// flush != 0) or a skip to the next record (read, skip != 0).
int XDR_write_blob_end(XDR_IO* io, int32_t total, int flush);
int XDR_read_blob_end(XDR_IO* io, int32_t total, int skip);

namespace vak::xdr {

// A reading transport over a byte image (a recorded XDR stream).
XDR_IO* create_over_image(std::span<const unsigned char> image);

// The record discipline, for the record operations (xdr_records.cpp).
void begin_write(XDR_IO* io);      // rule 1
int begin_read(XDR_IO* io);        // rule 2: implicit flush, decoding
int end_read(XDR_IO* io, int rc);  // skip to the next record when rc == 0
// Skips the rest of the current input record (every record read ends here,
// so the input accounting stays in step); true on success.
bool skip_record(XDR_IO* io);
int end_record(XDR_IO* io);  // ends the current record, unsent

}  // namespace vak::xdr
