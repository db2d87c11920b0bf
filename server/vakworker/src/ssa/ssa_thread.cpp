// The adapter thread and its command loop.
#include "ssa/ssa_thread.h"

#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

#include "client/connection.h"
#include "dbcore/connection.h"
#include "protocol/channel_setup.h"
#include "protocol/commands.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/subprograms.h"
#include "vakworker/dispatch.h"
#include "vakworker/server_handle.h"

namespace {

// Serves the channel until Shutdown, a failed read or a code outside the
// table. The worker's thread waits inside an entry point meanwhile, so the
// database connection and the process record are this thread's alone.
void thread_main(ssa_thread_state* t) {
  using namespace vak::worker;
  server_handle* h = &t->handle;
  const CommandTable& handlers = command_handlers();
  for (;;) {
    int32_t code = 0;
    if (command_read(h, &code) != 0) break;
    if (code < 0 || code >= kCommandCount) {
      VKS_message(vak::MsgLevel::kError, "Unrecognized command code %d!  Probable client-server mismatch.\n",
                  code);
      break;
    }
    if (h->pinfo != nullptr) {
      h->pinfo->requests += 1;
      if (h->shm != nullptr) SM_pinfo_update(h->shm, h->pinfo);
    }
    if (code == vak::command::Shutdown) break;
    // As the worker's loop: no stop cuts a command short. The worker's
    // thread gave the guard back while it waits in the adapter.
    SubPrograms_StopHandling(0);
    if (h->db != nullptr) db_connection_settle_reads(h->db);
    handlers[static_cast<std::size_t>(code)](h);
    CH_flush(h->channel);
    SubPrograms_StopHandling(1);
    std::fflush(stderr);
    std::fflush(stdout);
  }
  // Closing this end makes the connection's transfers fail at once instead
  // of waiting for a reader that is gone.
  CH_destroy(t->channel);
  t->channel = nullptr;
  h->channel = nullptr;
  t->running.store(false);
}

}  // namespace

void ssa_thread_handle_init(server_handle* th, const server_handle* parent, CHANL_IO* channel) {
  *th = *parent;
  th->xerr = db_xerr{};
  th->command = 0;
  th->channel = channel;
  th->streams = nullptr;
  th->stream_count = 0;
  th->next_stream_id = 1;
  th->next = nullptr;
  // Not a socket of its own: nothing of the client's to close.
  th->client_socket = 0;
  th->read_only = parent->read_only;
  th->read_only_code = parent->read_only_code;
}

ssa_thread_state* ssa_thread_start(server_handle* parent, CHANL_IO* client_end) {
  auto t = std::unique_ptr<ssa_thread_state>(new (std::nothrow) ssa_thread_state);
  if (!t) return nullptr;
  t->channel = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  if (t->channel == nullptr) return nullptr;
  if (CH_CMEM_readjust_chanlsys(t->channel, client_end) != 0) {
    CH_destroy(t->channel);
    return nullptr;
  }
  // The adapter speaks this server's client library.
  CH_set_release(t->channel, VK_CLIENT_RELEASE);
  t->channel->max_blob_size = parent->channel != nullptr ? parent->channel->max_blob_size : 0;
  ssa_thread_handle_init(&t->handle, parent, t->channel);
  t->running.store(true);
  try {
    t->thread = std::thread(thread_main, t.get());
  } catch (const std::system_error&) {
    CH_destroy(t->channel);
    return nullptr;
  }
  return t.release();
}

void ssa_thread_join(ssa_thread_state* t) {
  if (t == nullptr) return;
  if (t->thread.joinable()) t->thread.join();
  stream_free_all(&t->handle);
  delete t;
}
