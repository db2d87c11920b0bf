// The process table: one 80-byte record per worker.
//
// Records are read and written without a mutex: each worker writes only its
// own record, and the listener removes the records of workers that ended.
#include <cstring>
#include <ctime>

#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace {

bool usable(const SM_MASTER* m) { return m != nullptr && m->base != nullptr; }

}  // namespace

int SM_pinfo_add(SM_MASTER* m, int32_t server_id) {
  if (!usable(m)) return vak::VK_FAILURE;
  // Id 0 marks a free record, so this search finds the first free one, or null when the table is
  // full.
  SM_PINFO* p = SM_pinfo_find(m, 0);
  if (p == nullptr) return vak::VK_FAILURE;
  // Deletion clears only the id, so the previous worker's other fields are wiped here.
  std::memset(p, 0, sizeof *p);
  p->server_id = server_id;
  p->pid = server_id;
  p->start_time = static_cast<int32_t>(std::time(nullptr));
  m->header()->pinfo_in_use += 1;
  return 0;
}

// Searches all slots up to the connections count, since records in use need not be adjacent.
// Passing 0 finds a free slot.
SM_PINFO* SM_pinfo_find(SM_MASTER* m, int32_t server_id) {
  if (!usable(m)) return nullptr;
  const int32_t n = m->header()->connections;
  for (int32_t i = 0; i < n; ++i) {
    if (m->pinfo[i].server_id == server_id) return &m->pinfo[i];
  }
  return nullptr;
}

SM_PINFO* SM_pinfo_find_by_server(SM_MASTER* m, int32_t server_id) { return SM_pinfo_find(m, server_id); }

int SM_pinfo_update(SM_MASTER* m, const SM_PINFO* record) {
  if (!usable(m) || record == nullptr) return vak::VK_INVALID_PID;
  SM_PINFO* p = SM_pinfo_find(m, record->server_id);
  // Id 0 would match a free record, and the copy would then bypass the in-use count kept by add
  // and delete.
  if (p == nullptr || record->server_id == 0) return vak::VK_INVALID_PID;
  // A caller may have edited the table's record in place through the pointer from the find; then
  // nothing is left to copy.
  if (p != record) std::memmove(p, record, sizeof *p);
  return 0;
}

int SM_pinfo_delete(SM_MASTER* m, int32_t server_id) {
  if (!usable(m) || server_id == 0) return vak::VK_FAILURE;
  SM_PINFO* p = SM_pinfo_find(m, server_id);
  if (p == nullptr) return vak::VK_FAILURE;
  p->server_id = 0;
  m->header()->pinfo_in_use -= 1;
  return 0;
}

// The scan position lives in m, so one SM_MASTER carries one scan at a time; -1 means none is
// open.
int SM_pinfo_scan(SM_MASTER* m, int operation, SM_PINFO* buffer) {
  using namespace vak;
  if (!usable(m)) return VK_FAILURE;
  switch (operation) {
    case 1:
      m->scan_cursor = 0;
      [[fallthrough]];
    case 2: {
      if (m->scan_cursor < 0) return VK_OUT_OF_CONTEXT;
      if (buffer == nullptr) return VK_INVALID_POINTER;
      const int32_t n = m->header()->connections;
      while (m->scan_cursor < n) {
        // The cursor moves on before the test, so the next call resumes behind the record
        // returned. With ids 0, 7, 0, 9, operation 1 returns 7 and leaves the cursor at 2;
        // operation 2 then returns 9.
        const SM_PINFO& p = m->pinfo[m->scan_cursor++];
        if (p.server_id != 0) {
          std::memcpy(buffer, &p, sizeof p);
          return 0;
        }
      }
      // Closing the scan makes a further operation 2 report VK_OUT_OF_CONTEXT until operation 1
      // starts again.
      m->scan_cursor = -1;
      return VK_FINISHED;
    }
    case 3:
      m->scan_cursor = -1;
      return 0;
    default:
      return 0;
  }
}
