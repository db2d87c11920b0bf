// The locator commands (183 to 188) and the locators of a table (96 to 98).
#include <cstdlib>
#include <vector>

#include "dbcatalog/locators.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/locators.h"
#include "vakworker/server_handle.h"

namespace vak::worker {
namespace {

// Serves the locator commands and the locator list of a table for one client. A handler reads its
// whole request from the channel, calls one worker function, and answers with that function's
// return code; where the command yields data, it follows a code of 0. When a read fails, the
// worker function is not called and an error code goes out in place of its result. Locator records
// pass through a holder that frees their property arrays on every way out of a handler. The
// handlers are private here and become reachable through the registration function at the end.
constexpr size_t kNameRoom = 512;

// Sends the code and hands it back, so a handler can leave with one statement. Plain reads take
// the default; record reads pass the code from read_locator.
int request_failed(server_handle* h, int rc = VK_NET_FAILURE) {
  return_code_write(h->channel, rc);
  return rc;
}

// Returns rc unchanged, so `answer(h, rc) != 0` both sends the code and decides whether data may
// follow it.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// A locator record whose property arrays are freed with it.
struct Locator {
  // Zeroed, because the destructor also runs on a record that was never filled, for example after
  // a read that failed at once.
  LOCATOR record{};
  ~Locator() { CH_free_locator_properties(&record); }
};

// A failed read: -12 when memory ran out, else the reader's own code.
int read_locator(server_handle* h, Locator* l) {
  const int rc = CH_read_locator(h->channel, &l->record);
  if (rc == 0) return 0;
  // Only the memory code is translated; another code reaches the client as the reader gave it.
  return rc == VK_NO_MEMORY ? VK_OUT_OF_SVMEM : rc;
}

// A failed write of a record: -13 when the writer ran out of memory.
int write_locator(server_handle* h, const LOCATOR& l) {
  const int rc = CH_write_locator(h->channel, &l);
  if (rc == 0) return 0;
  // The code is returned but not sent: by now the client already holds a return code of 0 for this
  // command.
  return rc == VK_NO_MEMORY ? VK_OUT_OF_CLMEM : VK_NET_FAILURE;
}

int SV_locator_alter(server_handle* h) {
  Locator l;
  if (const int rc = read_locator(h, &l); rc != 0) return request_failed(h, rc);
  return answer(h, locator_update(h, &l.record));
}

int SV_locator_create(server_handle* h) {
  Locator l;
  if (const int rc = read_locator(h, &l); rc != 0) return request_failed(h, rc);
  return answer(h, locator_insert(h, &l.record));
}

int SV_locator_delete(server_handle* h) {
  // A delete needs only the id, so no record is read and there is nothing to free.
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  return answer(h, locator_delete(h, id));
}

int SV_locator_get_info(server_handle* h) {
  char name[kNameRoom] = "";
  if (CH_read_string(h->channel, name, sizeof name) != 0) return request_failed(h);
  Locator l;
  const int rc = locator_get_info(h, name, &l.record);
  // After a failed lookup the client gets the code alone. The record is sent only behind a 0, so
  // the client can tell from the code whether to read on.
  if (answer(h, rc) != 0) return rc;
  return write_locator(h, l.record);
}

int SV_locator_get_info_by_id(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  Locator l;
  const int rc = locator_get_info_by_id(h, id, &l.record);
  if (answer(h, rc) != 0) return rc;
  return write_locator(h, l.record);
}

// Replies with the code, the count and, for a count above 0, the records. Two matches give 0, 2,
// list; no match gives 0, 0.
int SV_locator_get_info_list(server_handle* h) {
  char* where = nullptr;
  if (CH_read_dynamic_string(h->channel, &where) != 0) return request_failed(h);
  LOCATOR* list = nullptr;
  int32_t count = 0;
  const int rc = locator_get_list(h, where, &list, &count);
  // The text is needed only for the query, so it is freed before the reply and no later branch has
  // to do it.
  std::free(where);
  // Kept in a variable instead of returning early, so that every outcome reaches the free at the
  // end.
  int result = answer(h, rc);
  if (result == 0) {
    if (CH_write_long(h->channel, count) != 0) {
      result = VK_NET_FAILURE;
    } else if (count > 0) {
      const int w = CH_write_locator_list(h->channel, list, count);
      if (w != 0) result = w == VK_NO_MEMORY ? VK_OUT_OF_SVMEM : VK_NET_FAILURE;
    }
  }
  // Also runs after a failed query, where list and count keep their starting values of null and 0
  // unless the query set them.
  DB_locator_free_list(list, count);
  return result;
}

// The table name comes before the record in the request, so the reads must stay in this order.
int SV_table_add_locator(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  Locator l;
  if (const int rc = read_locator(h, &l); rc != 0) return request_failed(h, rc);
  return answer(h, table_add_locator(h, table, &l.record));
}

int SV_table_delete_locator(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t id = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &id) != 0)
    return request_failed(h);
  return answer(h, table_delete_locator(h, table, id));
}

int SV_table_get_locator(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  std::vector<int32_t> ids;
  const int rc = table_get_locator(h, table, &ids);
  if (answer(h, rc) != 0) return rc;
  // The channel carries the count as 32 bits. Three ids are sent as 0, 3 and the array; an empty
  // result ends after 0, 0.
  const auto count = static_cast<int32_t>(ids.size());
  if (CH_write_long(h->channel, count) != 0) return VK_NET_FAILURE;
  if (count > 0 && CH_write_fid_array(h->channel, ids.data(), count) != 0) return VK_NET_FAILURE;
  return 0;
}

}  // namespace

// Fills one slot per command code. A handler missing from this list cannot be reached, as it has
// internal linkage.
void register_locator_commands(CommandTable& table) {
  table[command::LocatorAlter] = &SV_locator_alter;
  table[command::LocatorCreate] = &SV_locator_create;
  table[command::LocatorDelete] = &SV_locator_delete;
  table[command::LocatorGetInfo] = &SV_locator_get_info;
  table[command::LocatorGetInfoById] = &SV_locator_get_info_by_id;
  table[command::LocatorGetInfoList] = &SV_locator_get_info_list;
  table[command::TableAddLocator] = &SV_table_add_locator;
  table[command::TableDeleteLocator] = &SV_table_delete_locator;
  table[command::TableGetLocator] = &SV_table_get_locator;
}

}  // namespace vak::worker
