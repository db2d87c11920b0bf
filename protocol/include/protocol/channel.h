// The channel: one end of a client connection.
//
// Every command code, primitive value and protocol record that passes between
// a client and a worker goes through a CHANL_IO. The channel hides its
// transport (native images over TCP, XDR over TCP, memory inside one process,
// shared memory between two processes) behind one set of operations, so that
// the command handlers never know which one they talk over.
//
// Results: 0 on success; -1 for a transport failure (short read or write,
// closed peer, a length from the peer that does not fit); -999 when a dynamic
// string cannot be allocated; -88 for a command the older peer lacks.
//
// A channel whose read failed is lost: the position in the byte stream is
// gone, so every later operation on it gives -1 at once and CH_broken()
// reports it. A reader that refuses a record and cannot find the record's
// end leaves its channel with the rest unread: every later read gives -1,
// but the refusal can still be answered (written and flushed). Readers
// never write past the room the caller names.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/records.h"
#include "protocol/commands.h"
#include "protocol/socket.h"

struct SOCK_IO;
struct XDR_IO;
struct CMEM_IO;
struct SHM_IO;

// The transport kind of a channel, fixed at creation.
enum CH_TRANSPORT : int {
  CH_SOCKET = 0,              // native images over TCP, buffered
  CH_XDR = 1,                 // XDR record stream over TCP
  CH_COORDINATED_MEMORY = 2,  // two channel ends in one process
  CH_SHARED_MEMORY = 3,       // two processes on one machine
};

// Trace flags of a channel.
enum : uint16_t {
  CH_TRACE_READS = 1,
  CH_TRACE_WRITES = 2,
  CH_TRACE_COMMANDS = 4,
  CH_TRACE_TIMESTAMPS = 8,
  CH_TRACE_FLUSH = 16,
};

// How a channel lost its place in the byte stream.
enum CH_BROKEN : int {
  CH_IN_STEP = 0,
  CH_LOST = 1,         // a read failed: nothing more is read or written
  CH_REST_UNREAD = 2,  // a refused record's rest is unread: no more reads, answers still go out
};

struct CHANL_IO {
  int kind;               // a CH_TRANSPORT value
  SOCK_IO* sock;          // kind 0 only; owned
  XDR_IO* xdr;            // kind 1 only; owned
  CMEM_IO* cmem;          // kind 2 only; owned; linked to the other end by CH_cmem_link
  SHM_IO* shm;            // kind 3 only; owned; filled by the shared-memory set-up
  FILE* trace_file;       // null while tracing is off
  uint16_t trace_flags;   // CH_TRACE_* bits
  int old_peer;           // non-zero: the peer speaks the older protocol
  int peer_release;       // the peer's release number; 0 until CH_set_release
  int broken;             // a CH_BROKEN value: non-zero once the channel lost its place
  int32_t max_blob_size;  // largest blob a reader takes (MAXBLOBSIZE); 0 no limit
};

// A new channel of the given kind, or null. For kinds 0 and 1 `sock` points
// to the connected socket (the channel keeps a copy of the handle and never
// closes it); kinds 2 and 3 take null. A kind-2 channel is made with an
// unlinked memory end (CH_cmem_link); a kind-3 channel is unusable until
// CH_attach_shm fills its transport slot.
CHANL_IO* CH_create(int kind, int old_peer, const int* sock);

// Sends what is still buffered, frees the transport and the record. The
// socket stays open.
void CH_destroy(CHANL_IO* ch);

void CH_set_release(CHANL_IO* ch, int release);

// Sends what the transport holds: 0, or -1 when not all of it went out.
int CH_flush(CHANL_IO* ch);

// Whether input is waiting, without blocking: 1 yes, 0 no, -1 error.
int CH_data_waiting(CHANL_IO* ch);

// Links two coordinated-memory channels of one process as the two ends of
// one conversation, before either transfers: 0, or -1 when either is not an
// unlinked channel of kind 2.
int CH_cmem_link(CHANL_IO* a, CHANL_IO* b);

// Puts a set-up shared-memory transport (shm_offer or shm_accept) into a
// channel of kind 3 whose slot is still empty; the channel owns it from then
// on. 0, or -1 (the transport stays the caller's).
int CH_attach_shm(CHANL_IO* ch, SHM_IO* shm);

// Non-zero once the channel has lost its place in the byte stream.
int CH_broken(const CHANL_IO* ch);

// --- primitive values -------------------------------------------------------
int CH_read_long(CHANL_IO* ch, int32_t* v);
int CH_write_long(CHANL_IO* ch, int32_t v);
int CH_read_ulong(CHANL_IO* ch, uint32_t* v);
int CH_write_ulong(CHANL_IO* ch, uint32_t v);
int CH_read_float(CHANL_IO* ch, float* v);
int CH_write_float(CHANL_IO* ch, float v);
int CH_read_lfloat(CHANL_IO* ch, double* v);
int CH_write_lfloat(CHANL_IO* ch, double v);
int CH_read_short(CHANL_IO* ch, int16_t* v);
int CH_write_short(CHANL_IO* ch, int16_t v);

// `count` doubles into the caller's array (the count does not travel).
int CH_read_lfloat_array(CHANL_IO* ch, double* a, int32_t count);

// int16 count, then that many shorts. The reader stores the count and refuses
// one above `room` (the elements the caller's array holds).
int CH_read_short_array(CHANL_IO* ch, int16_t* count, int16_t* a, size_t room);
int CH_write_short_array(CHANL_IO* ch, int16_t count, const int16_t* a);

// `count` feature ids (the count does not travel).
int CH_read_fid_array(CHANL_IO* ch, int32_t* a, int32_t count);
int CH_write_fid_array(CHANL_IO* ch, const int32_t* a, int32_t count);

// int32 length including the NUL (0 for the empty text), then the bytes.
// The reader fills the caller's buffer of `room` bytes and terminates it; a
// text that does not fit is refused.
int CH_read_string(CHANL_IO* ch, char* buf, size_t room);
int CH_write_string(CHANL_IO* ch, const char* s);
// A string as CH_read_string reads it (at most `room` bytes with its NUL),
// into a buffer sized by the text: once the length is read, place(context,
// bytes) gives the place for `bytes` (the text and its NUL; 1 for the empty
// text; never more than room), where the text is read and terminated. A
// null place fails the read with -999 (the channel is then lost).
using CH_text_place = char* (*)(void* context, size_t bytes);
int CH_read_string_sized(CHANL_IO* ch, size_t room, CH_text_place place, void* context);

// As a string; a null text travels as the empty one. The reader hands out a
// zeroed buffer of the sent length (release it with free()), null for length
// 0; -999 when it cannot be allocated.
int CH_read_dynamic_string(CHANL_IO* ch, char** out);
// A string as CH_write_string sends it, of any length (up to 1 MiB), into a
// new buffer released with free(); null for the empty string. 0, -1, or
// VK_NO_MEMORY (the record is then not read to its end).
int CH_read_text(CHANL_IO* ch, char** out);
int CH_write_dynamic_string(CHANL_IO* ch, const char* s);

// The nine int32 calendar fields of a date (seconds, minutes, hours, day of
// month, month, years since 1900, day of week, day of year, daylight flag).
int CH_read_date(CHANL_IO* ch, VK_DATE* d);
int CH_write_date(CHANL_IO* ch, const VK_DATE* d);

// The bytes as they are.
int CH_read_block(CHANL_IO* ch, void* buf, size_t n);
int CH_write_block(CHANL_IO* ch, const void* buf, size_t n);

// int32 length, int32 last-segment flag, then the bytes. The reader stores
// length and flag and refuses a negative length or one above `room`.
int CH_read_blob_seg(CHANL_IO* ch, void* buf, size_t room, int32_t* len, int32_t* last);
int CH_write_blob_seg(CHANL_IO* ch, const void* buf, int32_t len, int32_t last);

// The end of a blob: padding and record end over XDR, nothing elsewhere.
int CH_read_blob_end(CHANL_IO* ch, int32_t total, int32_t flag);
int CH_write_blob_end(CHANL_IO* ch, int32_t total, int32_t flag);

// --- command codes ------------------------------------------------------------

// Reads the next code as it arrived: no translation, no range check.
int CH_read_command(CHANL_IO* ch, int32_t* code);

// Writes a code. Toward an older peer it is translated through the old
// numbering: -88 and nothing sent for a command that peer lacks, -1 for a code
// outside 0 to 218. Toward a current peer every code goes unchanged.
int CH_write_command(CHANL_IO* ch, int32_t code);
