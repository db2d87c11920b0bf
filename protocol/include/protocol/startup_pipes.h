// The start-up pipes: the one conversation between the listener and a worker
// it has just started, before the worker has a channel to its client.
//
// The pipes are the instance's two FIFOs in its private (0700) run directory,
// made once by SubPrograms_Initialize: "vak_server_to_client_FIFO_<service>"
// (the listener writes, the worker reads) and
// "vak_client_to_server_FIFO_<service>" (the worker writes, the listener
// reads). The listener holds both open for reading and writing for the life
// of the instance, so its opens never wait and its writes land in the pipe
// even before the worker has opened its end. The worker finds the two paths
// as the last two arguments of its command line and opens them by name.
//
// Values travel as raw little-endian bytes, no framing: long 4 bytes, short 2
// bytes, string a 4-byte length (no terminator counted) and the characters
// without a NUL. The empty string cannot be sent (senders use placeholders
// such as "null=password").
//
// Handles are file descriptors. Every value routine gives 0 or -1; a read or
// write that moves fewer bytes than the value needs (end of file included)
// is a failure.
#pragma once

#include <cstdint>

struct VK_INSTANCE_CONFIG;

namespace vak::startup_pipes {
// Longest string LO_read_string accepts (its buffer holds this plus the NUL).
inline constexpr int32_t kMaxString = 511;
// How long the worker waits for each pipe to appear.
inline constexpr int kOpenWaitMs = 10000;
}  // namespace vak::startup_pipes

// The worker's side: opens the read pipe (waiting up to 10 s for it to exist;
// on failure "error waiting for read pipe (%d)\n" on stderr and -1), then the
// write pipe (waiting up to 10 s for it to exist and for the listener to hold
// it; on failure "error waiting for write pipe (%d)\n", the read handle closed,
// -1). Each path must be a FIFO owned by this user. 0 with both handles
// (close-on-exec).
int LO_open_client(const char* write_pipe, const char* read_pipe, int* write_handle, int* read_handle);

// The listener's side: both handles must be open FIFOs. The listener's ends
// are always connected (it holds both ends of each FIFO), so nothing is
// awaited. 0 or -1.
int LO_open_server(int first_pipe, int second_pipe);

// The longest wait of LO_wait_for_client when the caller sets no limit.
inline constexpr int LO_MAX_WAIT_SECONDS = 120;

// Waits until the worker's answer is readable on `pipe`, the worker `pid` has
// ended, or `seconds` have passed (0 or less: LO_MAX_WAIT_SECONDS). 1 when the answer
// can be read; 0 when the worker ended without answering or the time ran out;
// -1 when the pipe cannot be watched. Without it a worker that dies before it
// answers would leave the listener waiting forever: the listener's own
// descriptor keeps the FIFO open for writing, so no end of file ever comes.
// After 1 the reads on `pipe` watch the worker until LO_disconnect or
// LO_close of the pipe: a read that needs bytes a dead worker never wrote
// (half an answer) fails with -1 instead of waiting.
int LO_wait_for_client(int pipe, int32_t pid, int seconds);
// The same with the worker's process descriptor (pidfd), taken by the
// starter before the worker can be reaped, so that it can never name a
// later process that got the same pid; the caller keeps and closes it.
int LO_wait_for_client_pidfd(int pipe, int pidfd, int seconds);

int LO_read_long(int pipe, int32_t* value);
int LO_write_long(int pipe, int32_t value);
int LO_read_short(int pipe, int16_t* value);
int LO_write_short(int pipe, int16_t value);

// Reads the 4-byte length, then that many characters into `buffer`, and
// terminates them. -1 when a read fails, or the length is 0, negative or
// above 511 (the characters are then left unread). `buffer` holds 512 bytes.
int LO_read_string(int pipe, char* buffer);
// The same with the caller's buffer size: a length of size or more is refused.
int LO_read_string_n(int pipe, char* buffer, int32_t size);
// -1 for a null or empty text (nothing written); else the length and the
// characters in one write: 0, or -1 when it fails.
int LO_write_string(int pipe, const char* text);

// What a started worker reads first, in its order: the password ("null=password"
// when empty), connection type and channel kind, the instance's sizes and
// folders from `config`, the starter's pid, the socket value handed over,
// the administrative database, state caching and read-only mode (shorts),
// and the code a read-only instance answers. 0, or -1 when a write fails.
struct worker_start_values {
  const char* password = "";
  int32_t connection_type = 1;
  int32_t channel_kind = 0;
  int32_t socket_value = 0;
  const char* admin_database = "";
  int32_t read_only_code = -302;
};
int LO_write_worker_start_values(int pipe, const VK_INSTANCE_CONFIG& config, const worker_start_values& v);

// Closes a handle: 1 on success, 0 on failure.
int LO_close(int pipe);
// The listener's end after a start: discards whatever is still unread in the
// FIFO (values a failed worker did not take, an answer nobody read or half an
// answer), so the next worker starts on an empty pipe, and ends the watch of
// the worker. The handle stays open. 1, or 0 when the pipe cannot be drained.
// Workers start strictly one after another: a worker that timed out must be
// ended before the next one starts, or it could still read the next worker's
// values.
int LO_disconnect(int pipe);
