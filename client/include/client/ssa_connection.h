// The connection an adapter library talks back to the server through.
//
// A worker that binds an adapter library to a stream makes one such
// connection per stream. Its transport is a coordinated-memory channel
// (kind 2) inside the worker's process: the worker links its own end to the
// connection's (CH_CMEM_readjust_chanlsys) and serves that end on a thread
// of its own with the worker's command loop. The adapter then uses the
// connection with the ordinary client calls (streams, tables, sessions).
//
// No listener takes part and no release handshake is spoken: the connection
// knows the worker's release record and largest blob from the worker that
// makes it. VK_connection_free sends Shutdown, which ends the serving
// thread, and frees the connection's end, after which the thread's reads
// fail too.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"
#include "client/error_text.h"
#include "protocol/channel.h"

// The channel type a connection reports for an adapter connection.
inline constexpr int32_t VK_SSA_CONNECTION_TYPE = 5;

// A new adapter connection with an unlinked kind-2 channel that speaks
// native records at `release` (null: this library's release) and takes
// blobs of up to `max_blob_size` bytes (0: no limit). 0 with the connection
// in *connection; -65 for a null out pointer; -12 when the connection or its
// channel cannot be made (`error`, when given, holds the status).
int VKS_ssa_connection_create(VK_CONNECTION** connection, VK_ERROR* error, const RELEASE* release,
                              int32_t max_blob_size);

// The connection's channel, to be linked to the worker's end before either
// side transfers: 0 with the channel; -65 for null; -10 when the
// connection has none.
int VKS_connection_get_chanlsys(VK_CONNECTION* connection, CHANL_IO** channel);
