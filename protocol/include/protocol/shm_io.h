// The shared-memory transport: a channel between a local client and its
// worker, two processes on one machine (kind 3).
//
// Both processes map one section: a header and a data area of at least
// 100000 bytes that the two directions use in turn. A writer copies its bytes
// into the area in chunks of at most 100000 bytes and waits until the reader
// has taken each chunk; the reader copies them out. Header:
//   - a robust, process-shared mutex guarding everything below;
//   - four auto-reset event flags, two per end: "may write" (set by the peer
//     when it has taken a whole chunk of this end) and "data ready" (set by
//     this end when it has written a chunk);
//   - the int32 count of the current chunk's bytes not yet taken;
//   - a wake word: every signal bumps it and wakes the waiters (futex).
// A process-shared condition variable is not used: a waiter killed inside
// its wait can leave such a variable blocking the next signaller for ever,
// and a killed peer is exactly the case this transport must survive.
//
// Every wait is cut into slices of 2 seconds; after each slice without news
// the peer process is looked at (its pidfd, polled without waiting). A peer
// that has ended is noticed there: the transfer fails and so does every later
// transfer of the channel. A peer that died holding the mutex fails the
// transfer at once.
//
// The ends move a byte stream: a read takes bytes from as many chunks as it
// needs, and the rest of a chunk that a read took only in part waits for the
// next read of the same channel (each channel keeps its own read position).
// A chunk counts as taken, and releases its writer, once every byte of it is
// read. A transfer of 0 bytes does nothing and never waits. The channel's
// protocol alternates strictly between request and reply; the two ends never
// write at the same time.
//
// Set-up: the worker makes the section (an anonymous, sealed memory file) and
// hands its descriptor to the client over a connected Unix stream socket
// (SCM_RIGHTS). Each end accepts the other only when the socket's peer
// credentials name another process of the same user, and watches that
// process. The socket must be connected by connect/accept (a socketpair made
// before a fork names its maker on both ends and is refused by the maker).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vak::shm {
// The largest chunk, and the smallest data area.
inline constexpr size_t kChunk = 100000;
// One slice of every wait, in milliseconds.
inline constexpr int kWaitSliceMs = 2000;
// How long a set-up waits for its peer's message.
inline constexpr int kSetupWaitMs = 10000;
}  // namespace vak::shm

struct SHM_IO {
  uint32_t* write_free;    // this end may write its next chunk (set by the peer)
  uint32_t* data_ready;    // this end has written a chunk (set by this end)
  uint32_t* read_done;     // this end has taken a chunk of the peer (the peer's write_free)
  uint32_t* peer_ready;    // the peer has written a chunk (the peer's data_ready)
  pthread_mutex_t* mutex;  // one for both ends
  uint32_t* wake;          // bumped at every signal
  int mapping;             // the section's descriptor
  int peer_process;        // pidfd of the other process; -1 once it has ended
  void* view;              // the mapped section
  size_t view_size;        //
  int32_t* count;          // bytes of the current chunk not yet taken
  uint8_t* area;           // the data area
  size_t area_size;        //
  size_t read_offset;      // this channel's position in the current chunk of the peer
  pid_t peer_pid;          // the other process, as its credentials named it
};

// The worker's end: makes a new section, hands it to the client on the
// connected Unix socket `sock` and waits (at most 10 s) for its
// acknowledgement. 0 with the new object; -1 when the peer is not another
// process of this user, or any step fails (nothing stays open then).
int shm_offer(int sock, SHM_IO** out);

// The client's end: receives the section on `sock` (waiting at most 10 s),
// checks its header and size, maps it and acknowledges. 0 with the new
// object, or -1 (as above, also for a section that is not one of ours).
int shm_accept(int sock, SHM_IO** out);

// Unmaps the section, closes its descriptor and the peer's pidfd, frees the
// object. Nothing for null.
void shm_destroy(SHM_IO* io);

// 1 when the peer has written bytes that this end has not yet read, else 0.
// Takes the mutex, never waits for a chunk.
int shm_data_waiting(SHM_IO* io);

// n when every chunk has been taken by the peer, 0 on any failure.
ssize_t shm_write(SHM_IO* io, const void* data, size_t n);
// n when n bytes have arrived, 0 on any failure.
ssize_t shm_read(SHM_IO* io, void* dest, size_t n);
