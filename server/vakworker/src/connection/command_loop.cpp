// The command loop: read a code, count it, serve it, flush.
#include <cerrno>
#include <cstdio>
#include <string>

#include "dbcore/connection.h"
#include "dbcore/transaction.h"
#include "protocol/commands.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/subprograms.h"
#include "vakworker/dispatch.h"
#include "vakworker/edits.h"
#include "vakworker/registrations.h"
#include "vakworker/server_handle.h"
#include "vakworker/worker.h"

namespace {

// The errors that tell a client that has gone away.
bool peer_gone(int error) {
  return error == EPIPE || error == ECONNRESET || error == ECONNABORTED || error == ENETRESET;
}

[[noreturn]] void end_session(server_handle* handle, int code) {
  if (handle->db_open != 0) {
    db_connection_settle_reads(handle->db);
    // Buffered inserts that went in whole outside a user transaction stay.
    insert_load_settle(handle);
    if (handle->user_trans_open != 0) {
      DB_trans_user_rollback(handle->db);
    } else {
      DB_trans_updt_rollback(handle->db);
    }
    registration_writes_settle(handle);
  }
  server_handle_close(handle);
  server_exit(code);
}

// A refusal for want of a right that recorded no reason of its own gets one
// in the connection's extended error: what was refused, and to whom.
void permission_reason(server_handle* handle, int32_t code) {
  db_xerr& e = handle->xerr;
  e.code = vak::VK_NO_PERMISSIONS;
  e.native = 0;
  std::snprintf(e.message, sizeof e.message,
                "%s may not run %s on what it names: insufficient permissions (%d)", handle->user,
                CH_command_names[code], vak::VK_NO_PERMISSIONS);
  e.text[0] = '\0';
}

}  // namespace

int command_read(server_handle* handle, int32_t* code) {
  int32_t value = 0;
  if (CH_read_command(handle->channel, &value) != 0) return vak::VK_FAILURE;
  handle->command = value;
  if (code != nullptr) *code = value;
  return 0;
}

int return_code_write(CHANL_IO* channel, int32_t code) {
  errno = 0;
  if (CH_write_long(channel, code) == 0) return 0;
  if (peer_gone(errno)) server_exit(vak::worker::kExitPipes);
  VKS_message(vak::MsgLevel::kError, "Error writing return code to client");
  return vak::VK_NET_FAILURE;
}

void command_loop(server_handle* handle) {
  using namespace vak::worker;
  const CommandTable& handlers = command_handlers();
  for (;;) {
    int32_t code = 0;
    const int read = command_read(handle, &code);
    // A stop that has begun holds the guard until the process ends: a read
    // that failed because the stop closed the socket waits here for it. A
    // hosted worker has no stop watcher, and the guard is the host's whole
    // process's: it must not hold it while it serves or when its thread ends.
    const bool guarded = handle->threaded == 0;
    if (guarded) SubPrograms_StopHandling(0);
    if (read != 0) end_session(handle, kExitHandshake);
    if (code < 0 || code >= kCommandCount) {
      VKS_message(vak::MsgLevel::kError, "Unrecognized command code %d!  Probable client-server mismatch.",
                  code);
      end_session(handle, kExitBadCommand);
    }
    if (handle->pinfo != nullptr) {
      handle->pinfo->requests += 1;
      SM_pinfo_update(handle->shm, handle->pinfo);
    }
    // Buffered inserts that wait for the commit interval are committed
    // before anything else can end their transaction; only the next
    // buffer's command carries them on (it settles them itself where a row
    // goes in alone).
    if (code != vak::command::ExecuteInsertTable) insert_load_settle(handle);
    // A query's next block of rows may be read on a thread of its own while
    // the client takes the buffers before it; any command but the next
    // buffer waits for that read before it uses the connection.
    if (code != vak::command::NextBuffer && handle->db != nullptr) db_connection_settle_reads(handle->db);
    const int32_t recorded = handle->xerr.code;
    const std::string recorded_message = handle->xerr.message;
    const int status = handlers[static_cast<std::size_t>(code)](handle);
    if (status == vak::VK_NO_PERMISSIONS && handle->xerr.code == recorded &&
        recorded_message == handle->xerr.message)
      permission_reason(handle, code);
    // Replies are buffered: send them now, so that a client that has gone
    // away shows here and a waiting client gets its answer.
    errno = 0;
    if (handle->channel != nullptr && CH_flush(handle->channel) != 0) {
      if (peer_gone(errno)) server_exit(kExitPipes);
      VKS_message(vak::MsgLevel::kError, "Error writing return code to client");
    }
    if (guarded) SubPrograms_StopHandling(1);
    std::fflush(stderr);
    std::fflush(stdout);
  }
}
