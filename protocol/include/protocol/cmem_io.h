// The coordinated-memory transport: a channel between two threads of one
// process (kind 2).
//
// Each end owns one CMEM_IO. A writer publishes the address and length of its
// own bytes and waits until the reader has copied them straight into its
// destination; nothing is copied into an intermediate buffer, so a write
// returns only when its bytes have been taken and the writer may reuse its
// memory at once.
//
// The two objects of a conversation share one link (a mutex, a condition
// variable and one hand-over slot per direction), made by cmem_link before
// the first transfer. The link lives as long as either end: destroying one end
// closes the link, and a transfer of the other end then fails instead of
// waiting for ever or touching freed memory.
//
// The ends move a byte stream: a read takes bytes from as many hand-overs as
// it needs, and a hand-over that a read takes only in part stays published
// for the next read (the writer is released once every byte is taken). A
// transfer of 0 bytes does nothing and never waits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace vak::cmem {
struct Link;
}

struct CMEM_IO {
  std::shared_ptr<vak::cmem::Link> link;  // shared by both ends once linked
  int side = 0;                           // this end's direction in the link (0 or 1)
  CMEM_IO* peer = nullptr;                // the other end; null until linked
};

// A new, unlinked end, or null.
CMEM_IO* cmem_create();
// Closes the link (the peer's transfers fail from then on) and frees the
// object. Nothing for null.
void cmem_free(CMEM_IO* io);

// Links two unlinked ends of one conversation: 0, or -1 when either is null,
// already linked, or they are the same object.
int cmem_link(CMEM_IO* a, CMEM_IO* b);

// 1 when the peer has published bytes not yet read, else 0 (also when not
// linked). Never waits for a hand-over.
int cmem_data_waiting(CMEM_IO* io);

// Hands n bytes over and waits until the peer has taken every one: n, or 0
// when the end is not linked or the link was closed before all were taken.
ssize_t cmem_write(CMEM_IO* io, const void* data, size_t n);
// Takes n bytes from the peer's hand-overs: n, or the count taken before the
// link was closed (0 when not linked).
ssize_t cmem_read(CMEM_IO* io, void* dest, size_t n);
