// The connection record's life: closing, the process-wide list, the stop
// callback and the worker's end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dbcatalog/logfiles.h"
#include "dbcore/rules.h"
#include "dbcore/transaction.h"
#include "svrsys/subprograms.h"
#include "vakworker/registry_cache.h"
#include "vakworker/server_handle.h"

namespace {

// Newest first. Only the worker's own thread adds to it; the stop callback
// reads it while holding the stop guard.
server_handle* g_handles = nullptr;

void close_socket(server_handle* handle) {
  if (handle->client_socket > 0) {
    ::shutdown(handle->client_socket, SHUT_RDWR);
    ::close(handle->client_socket);
    handle->client_socket = 0;
  }
}

}  // namespace

server_handle* server_handles_first() { return g_handles; }

void server_handles_push(server_handle* handle) {
  handle->next = g_handles;
  g_handles = handle;
}

void server_handle_close(server_handle* handle) {
  if (handle == nullptr) return;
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
  server_handle* first = g_handles;
  if (first != nullptr && first->not_hosted == 0) SubPrograms_ThreadExit(code);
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
  for (server_handle* h = g_handles; h != nullptr; h = h->next) {
    if (h->channel != nullptr) (void)CH_flush(h->channel);
    close_socket(h);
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
