// A worker hosted in a thread of the calling process ("local" server): the
// entry's argument record, shared by the worker library and the client that
// loads it at run time.
//
// The client library never links the worker: it loads the worker's shared
// library when a connection to the server "local" is made, looks up the
// entry S_vakworker_main, and runs it on a thread of its own. The two sides
// speak over a coordinated-memory channel (kind 2) and two pipes, as a
// worker and its listener do.
#pragma once

#include <cstdint>

#include "protocol/channel.h"

// The single argument of S_vakworker_main.
struct worker_args {
  int32_t argc;            // must be 9
  char** argv;             // see S_vakworker_main
  int32_t host_handle;     // 0 when run by the vakworker program; 1 when hosted
  CHANL_IO* host_channel;  // hosted: the host's end of the memory channel
};

// The entry's type and name in the worker library.
using VK_worker_entry = void (*)(worker_args*);
inline constexpr const char* VK_WORKER_ENTRY_NAME = "S_vakworker_main";
// Argument 6 of a hosted worker (in place of a stop-semaphore name).
inline constexpr const char* VK_THREADED_WORKER_MARKER = "This_is_a_threaded_vakworker";
// The worker library's file name, looked for in the home's bin and lib
// folders when VAKWORKERLIB does not name it.
inline constexpr const char* VK_WORKER_LIBRARY_NAME = "libvakworkerifx.so";
