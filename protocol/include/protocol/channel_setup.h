// The client half of setting up the memory channels, and the calls the
// worker makes to attach them.
//
// Coordinated memory: a worker hosted in a thread of the client's process
// creates its kind-2 channel and links it to the client's own end.
//
// Shared memory: the worker offers the section over a connected Unix socket
// (SHM_server_init), the client accepts it (SHM_client_init); each checks
// that the socket's peer is another process of the same user. The worker
// then attaches its end to its kind-3 channel with CH_reset_shared_chanl_io,
// which also requires the peer to be the client it was started for.
#pragma once

#include <cstdint>

#include "protocol/channel.h"
#include "protocol/shm_io.h"

// Links the worker's kind-2 channel to the client's (`host`) before either
// transfers: 0 or -1.
int CH_CMEM_readjust_chanlsys(CHANL_IO* worker, CHANL_IO* host);

// The worker's end of a new shared-memory section, offered to the client on
// `sock`: 0 with the end, or -1.
int SHM_server_init(int sock, SHM_IO** out);
// The client's end, accepted on `sock`: 0 with the end, or -1.
int SHM_client_init(int sock, SHM_IO** out);

// Puts `io` into the kind-3 channel `ch` when its peer is the process
// `client_pid` (0: any process the set-up accepted): 0, after which the
// channel owns it; -1 otherwise (the end stays the caller's).
int CH_reset_shared_chanl_io(CHANL_IO* ch, SHM_IO* io, int32_t client_pid);
