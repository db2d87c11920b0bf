// The connection record's life: closing, the process-wide list, the stop
// callback and the worker's end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "connection/hosting.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/rules.h"
#include "dbcore/transaction.h"
#include "svrsys/subprograms.h"
#include "vakworker/edits.h"
#include "vakworker/registry_cache.h"
#include "vakworker/server_handle.h"

namespace {

// Newest first. A worker process adds to it from its own thread only (the
// stop callback reads it while holding the stop guard); in a host, every
// hosted worker's thread adds its record and takes it out at its end, under
// the list's mutex.
server_handle* g_handles = nullptr;
std::mutex g_handles_mutex;
// The record the calling thread's worker made, and its pipes while open.
thread_local server_handle* t_own = nullptr;
thread_local int t_pipes[2] = {-1, -1};

void close_socket(server_handle* handle) {
  if (handle->client_socket > 0) {
    ::shutdown(handle->client_socket, SHUT_RDWR);
    ::close(handle->client_socket);
    handle->client_socket = 0;
  }
}

}  // namespace

void server_handles_push(server_handle* handle) {
  const std::lock_guard<std::mutex> lock(g_handles_mutex);
  handle->next = g_handles;
  g_handles = handle;
  t_own = handle;
}

void hosted_pipes_set(int write_pipe, int read_pipe) {
  t_pipes[0] = write_pipe;
  t_pipes[1] = read_pipe;
}

void hosted_pipes_close() {
  for (int& pipe : t_pipes) {
    if (pipe >= 0) ::close(pipe);
    pipe = -1;
  }
}

void server_handle_close(server_handle* handle) {
  if (handle == nullptr) return;
  // Buffered inserts still waiting for the commit interval go in (the
  // close commits them); a user transaction's are rolled back before this.
  (void)insert_load_settle(handle);
  // The connection's temporary log files and orphaned log data go while the
  // streams that may read them still exist.
  if (handle->db_open != 0) (void)DB_log_end(handle->db);
  close_socket(handle);
  stream_free_all(handle);
  if (handle->shm != nullptr) {
    SM_server_close(handle->shm);
    handle->shm = nullptr;
    handle->pinfo = nullptr;
  }
  if (handle->db_open != 0) {
    DB_instance_close(handle->db);
    handle->db = nullptr;
    handle->db_open = 0;
  }
  if (handle->channel != nullptr) {
    CH_destroy(handle->channel);
    handle->channel = nullptr;
  }
  registry_cache_free(handle->registry);
  handle->registry = nullptr;
}

namespace {

void handle_free(server_handle* handle) {
  free_message(&handle->messages);
  std::free(handle->app_ids);
  handle->app_ids = nullptr;
  delete handle;
}

}  // namespace

void server_exit(int code) {
  // A hosted worker ends its thread only, and leaves nothing of itself in the
  // host: its record, database connection, channel end and pipes go.
  if (server_handle* own = t_own; own != nullptr && own->not_hosted == 0) {
    server_handle_close(own);
    {
      const std::lock_guard<std::mutex> lock(g_handles_mutex);
      for (server_handle** link = &g_handles; *link != nullptr; link = &(*link)->next) {
        if (*link == own) {
          *link = own->next;
          break;
        }
      }
    }
    t_own = nullptr;
    handle_free(own);
    hosted_pipes_close();
    std::fflush(stderr);
    SubPrograms_ThreadExit(code);
  }
  server_handle* first = g_handles;
  if (first != nullptr) {
    g_handles = first->next;
    handle_free(first);
  }
  std::fflush(nullptr);
  ::_exit(code);
}

void server_handles_free() {
  // Wait for the command being served; the guard is never given back, so the
  // command loop cannot start another one before the process ends. Freeing
  // the records while the loop may still sit in a read on them would pull the
  // memory from under it: only the sockets are closed (the read then fails and
  // the loop waits for the guard), and the process's end frees the rest.
  SubPrograms_StopHandling(0);
  const bool orphaned = SubPrograms_ListenerGone();
  for (server_handle* h = g_handles; h != nullptr; h = h->next) {
    if (h->channel != nullptr) (void)CH_flush(h->channel);
    close_socket(h);
    // Buffered inserts that went in whole outside a user transaction stay
    // (no command runs now); without its listener the client's open work
    // is given up, never kept.
    if (h->db_open != 0 && h->user_trans_open == 0) (void)insert_load_settle(h);
    if (orphaned && h->db_open != 0) (void)DB_trans_user_rollback(h->db);
    // No command runs now (the guard is held): the connection's temporary
    // log files and orphaned log data go as on Shutdown.
    if (h->db_open != 0) (void)DB_log_end(h->db);
  }
}

db_xerr* server_xerr_get(db_xerr* out, const server_handle* handle) {
  *out = handle->xerr;
  return out;
}

db_xerr* stream_xerr_get(db_xerr* out, const server_stream* stream) {
  *out = stream->xerr;
  return out;
}

void server_error_clear(server_handle* handle) {
  handle->xerr.code = 0;
  handle->xerr.native = 0;
  handle->xerr.message[0] = '\0';
  handle->xerr.text[0] = '\0';
}
