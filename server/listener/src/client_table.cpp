// The client table: one entry per registered worker, from its registration
// to its end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "listener/portier.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace vak::portier {

// Keeps the worker slots in state(), where pid 0 marks a free slot and client_count follows the
// slots in use; table_mutex guards the table. A worker can end before it is registered:
// client_table_remove then notes its pid in ended_unregistered, and client_table_add looks for it
// there.
int client_table_add(const ClientEntry& entry) {
  Listener& l = state();
  const std::lock_guard<std::mutex> lock(l.table_mutex);
  for (ClientEntry& e : l.clients) {
    if (e.pid != 0) continue;
    portier_log("VAK Server Pid %u Registered, User: %s.", static_cast<unsigned>(entry.pid),
                entry.user.c_str());
    // The worker has already ended, so its note is used up and no slot is taken; the caller still
    // gets success.
    if (std::erase(l.ended_unregistered, entry.pid) != 0) {
      portier_log("VAK Server Pid %u Stopped, User: %s.", static_cast<unsigned>(entry.pid),
                  entry.user.c_str());
      return 0;
    }
    e = entry;
    l.client_count += 1;
    return 0;
  }
  return VK_FAILURE;
}

std::vector<int32_t> client_table_pids() {
  Listener& l = state();
  const std::lock_guard<std::mutex> lock(l.table_mutex);
  std::vector<int32_t> pids;
  for (const ClientEntry& e : l.clients)
    if (e.pid != 0) pids.push_back(e.pid);
  return pids;
}

int client_table_remove(int32_t pid) {
  Listener& l = state();
  ::unlink(vak::format("/tmp/s.%u.comm", static_cast<unsigned>(pid)).c_str());
  const std::lock_guard<std::mutex> lock(l.table_mutex);
  const bool registered =
      std::any_of(l.clients.begin(), l.clients.end(), [&](const ClientEntry& e) { return e.pid == pid; });
  // Noted so that a registration still to come does not enter a process that has ended.
  if (!registered) l.ended_unregistered.push_back(pid);
  for (ClientEntry& e : l.clients) {
    if (e.pid != pid) continue;
    portier_log("VAK Server Pid %u Stopped, User: %s.", static_cast<unsigned>(e.pid), e.user.c_str());
    e = ClientEntry{};
    l.client_count -= 1;
    break;
  }
  return 0;
}

}  // namespace vak::portier
