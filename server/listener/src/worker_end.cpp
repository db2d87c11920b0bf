// A worker's end (statistics, exit line, locks and records freed) and the
// listener's shutdown.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dbcore/connection.h"
#include "listener/portier.h"
#include "svrsys/locks.h"
#include "svrsys/shm.h"
#include "svrsys/subprograms.h"

namespace vak::portier {
namespace {

// Locks are freed by server_id, but only while pid is still in the client table; for an unlisted
// pid nothing is released. The caller must therefore run this before client_table_remove(pid).
void release_worker_locks(int32_t pid, int32_t server_id) {
  SM_MASTER* shm = state().config.shared_master;
  const std::vector<int32_t> pids = client_table_pids();
  if (std::find(pids.begin(), pids.end(), pid) == pids.end()) return;
  SM_locks_delete_user(shm, server_id);
  SM_state_locks_delete_user(shm, server_id);
  SM_table_locks_delete_user(shm, server_id);
  SM_object_locks_delete_user(shm, server_id);
}

void hard_close(int& s) {
  if (s < 0) return;
  // Linger on with a timeout of zero makes close reset the connection at once and drop unsent
  // data, instead of closing it in the orderly way.
  linger hard{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(s);
  // The caller's own variable is reset, so a second call on it does nothing and cannot close a
  // descriptor number that was reused meanwhile.
  s = -1;
}

}  // namespace

// Adds up one worker's entries across the four lock tables, leaving out area locks of type
// SM_AUTO_AREA. With three area locks, one of them automatic, plus one state lock and one object
// lock, the result is 2 + 1 + 0 + 1 = 4. The callbacks capture nothing, so the owner and the
// running count reach them through the data pointer.
uint32_t worker_lock_count(SM_MASTER* shm, int32_t server_id) {
  struct Count {
    int32_t owner;
    uint32_t n = 0;
  } c{server_id};
  SM_locks_display_used(
      shm,
      [](void* data, const SM_LOCK* e) {
        auto* c = static_cast<Count*>(data);
        if (e->owner == c->owner && e->type != SM_AUTO_AREA) ++c->n;
        return 0;
      },
      &c);
  SM_state_locks_display_used(
      shm,
      [](void* data, const SM_STATE_LOCK* e) {
        auto* c = static_cast<Count*>(data);
        if (e->owner == c->owner) ++c->n;
        return 0;
      },
      &c);
  SM_table_locks_display_used(
      shm,
      [](void* data, const SM_TABLE_LOCK* e) {
        auto* c = static_cast<Count*>(data);
        if (e->owner == c->owner) ++c->n;
        return 0;
      },
      &c);
  SM_object_locks_display_used(
      shm,
      [](void* data, const SM_OBJECT_LOCK* e) {
        auto* c = static_cast<Count*>(data);
        if (e->server_id == c->owner) ++c->n;
        return 0;
      },
      &c);
  return c.n;
}

void server_death_handler(int32_t pid, int32_t exit_status) {
  Listener& l = state();
  if (pid == static_cast<int32_t>(::getpid())) return;
  SM_MASTER* shm = l.config.shared_master;
  SM_PINFO record{};
  bool found = false;
  if (shm != nullptr) {
    if (const SM_PINFO* p = SM_pinfo_find_by_server(shm, pid); p != nullptr) {
      // Works on a private copy: the lock count set below does not touch the shared record, and
      // server_id stays usable after that record is deleted.
      record = *p;
      found = true;
      // The locks it still holds, counted in the lock tables.
      record.locks = static_cast<int32_t>(worker_lock_count(shm, record.server_id));
      portier_log(
          "VAK Id %u, Process %u, R/T Calls %u, Features read %u, wrote %u, Locks %u, Buffers %u, Partial %u "
          ", "
          "Buffered Features %u, Buffered Data %uK\n",
          static_cast<unsigned>(record.server_id), static_cast<unsigned>(record.pid),
          static_cast<unsigned>(record.requests), static_cast<unsigned>(record.features_read),
          static_cast<unsigned>(record.features_written), static_cast<unsigned>(record.locks),
          static_cast<unsigned>(record.buffers), static_cast<unsigned>(record.partial_buffers),
          static_cast<unsigned>(record.buffered_features), static_cast<unsigned>(record.buffered_kb));
    } else {
      portier_log("Process %u, no shared information block established\n", static_cast<unsigned>(pid));
    }
  }
  // Unsigned, so the shift brings in zeros: 0xC0000005 >> 28 gives 0xC, where a negative signed
  // value would keep its sign bits and never match. An exit status of 1 gives 0 and is logged as a
  // plain exit.
  const uint32_t status = static_cast<uint32_t>(exit_status);
  if ((status >> 28) == 0xC) {
    portier_log("VAK Server %u went down on system exception 0x%8X", static_cast<unsigned>(pid), status);
  } else if ((status >> 28) == 0xE) {
    portier_log("VAK Server %u went down on user exception 0x%8X", static_cast<unsigned>(pid), status);
  } else {
    portier_log("VAK Server %u exit'd with status %d", static_cast<unsigned>(pid), exit_status);
  }
  if (found) {
    release_worker_locks(pid, record.server_id);
    // A worker killed inside a reading section must not leave it counted.
    SM_rwguard_repair(shm, pid);
    SM_pinfo_delete(shm, record.server_id);
  }
  // Comes last because release_worker_locks looks pid up in this table; it also runs for a worker
  // that had no shared record.
  client_table_remove(pid);
}

void portier_shutdown() {
  Listener& l = state();
  // Failed starts call this too, so the flag lets the teardown run only once.
  if (l.shut_down) return;
  l.shut_down = true;
  SubPrograms_DeathHandling(0);
  for (const int32_t pid : client_table_pids()) SubPrograms_StopProgram(pid);
  portier_log("ALL VAK Servers Stopped.");
  hard_close(l.listen_socket);
  hard_close(l.client_socket);
  SubPrograms_End();
  if (l.config.shared_master != nullptr) SM_master_destroy(l.config.shared_master);
  // server_death_handler tests this pointer and skips all shared-memory work once it is null.
  l.config.shared_master = nullptr;
  if (l.dba_open && l.config.dba_connection != nullptr) DB_instance_close(l.config.dba_connection);
  l.config.dba_connection = nullptr;
  l.dba_open = false;
  portier_log("********** VAK System Shutdown **********\n");
  if (l.log_fd >= 0) ::close(l.log_fd);
  // With -1 here, later portier_log lines go to standard error, and portierd_main knows to reopen
  // the log for the cause of a failed start.
  l.log_fd = -1;
}

}  // namespace vak::portier
