// The adapter thread: a connection record copied from the worker's and a
// command loop over the worker's end of an adapter connection's channel.
#pragma once

#include "protocol/channel.h"
#include "vakworker/ssa.h"

// Makes the worker's end of the channel, links it to `client_end` and starts
// the thread on a copy of `parent`. Null when the channel cannot be made or
// linked, or the thread cannot be started (nothing is left behind then).
ssa_thread_state* ssa_thread_start(server_handle* parent, CHANL_IO* client_end);

// Waits for the thread to end (its channel's peer must be gone or have sent
// Shutdown), frees its streams and the record.
void ssa_thread_join(ssa_thread_state* thread);

// The thread's connection record built from the worker's: everything but
// the error record, the command code, the channel and the streams. The
// read-only mode is copied: an adapter writes no more than its client may.
void ssa_thread_handle_init(server_handle* thread_handle, const server_handle* parent, CHANL_IO* channel);
