// The client's half of the server "local": a worker loaded from the worker
// library and run on a thread of this process.
#pragma once

#include <cstdint>

#include "client/error_text.h"

struct VK_CONNECTION;

namespace vak::client {

// One hosted worker's thread and what it was started with.
struct HostedWorker;

// Starts a worker for `user` on `database` in a thread of this process and
// does its release handshake: 0 with the connection, or the status with
// `error` filled as VK_connection_create does.
int local_connection_create(const char* instance, const char* database, const char* user,
                            const char* password, VK_ERROR* error, VK_CONNECTION** connection);

// Waits for the worker's thread to end (the caller has sent Shutdown or closed
// the channel) and frees what the start made.
void hosted_worker_end(HostedWorker* worker);

}  // namespace vak::client
