// The registration commands: changes (76-78), lookups and lists (79-82), row-id
// ranges (83, 84, 205, 206) and dependent tables (211).
#include <cstring>

#include "dbcore/rules.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/server_handle.h"

namespace vak::worker {
namespace {

// Serves a connection's registration requests: a handler reads its arguments from the channel,
// calls the operation and sends that operation's code, and result data follows only after a 0.
// Arguments must come off the channel in the order the client wrote them, before the operation's
// code goes out. Records and lists leave through send_registration and send_list, which also
// reshape the database name. The closing function enters the handlers into the dispatch table,
// which is how code outside reaches them.
constexpr size_t kNameRoom = 512;

int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// Returns the code it was given, not the outcome of the write, so callers that test answer() are
// testing the operation's result.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// The database name of a record leaving the worker: a blank, then the first
// 30 characters of the name, then the terminator.
void blank_database(REGISTRATION* r) {
  // The name moves one place to the right inside its own field, so it is set aside first. Run this
  // once per record: a second pass would put another blank in front.
  char name[sizeof r->database_name] = {};
  std::memcpy(name, r->database_name, 30);
  std::memset(r->database_name, 0, sizeof r->database_name);
  r->database_name[0] = ' ';
  // The 4 characters of "vdb1" land at offsets 1 to 4. A name of 35 characters keeps 30, at
  // offsets 1 to 30, and the cleared byte at offset 31 ends it. An empty name becomes one blank.
  std::memcpy(r->database_name + 1, name, strnlen(name, 30));
}

// 76 and 77: the record, the keyword in the native code page, the read-only
// refusal, the identifier checks, the operation.
template <int (*Operation)(server_handle*, const REGISTRATION*), bool kCheckTable>
int SV_registration_change(server_handle* h) {
  REGISTRATION r{};
  if (CH_read_registration(h->channel, &r) != 0) return request_failed(h);
  if (h->codepage.convert != 0) CODEPAGE_tonative(r.config_keyword, sizeof r.config_keyword, &h->codepage);
  // The refusal waits until the whole record is read, so the next command on the channel starts at
  // its own first byte.
  if (const int rc = operation_read_only(h); rc != 0) return answer(h, rc);
  r.rowid_column[sizeof r.rowid_column - 1] = '\0';
  r.table_name[sizeof r.table_name - 1] = '\0';
  if (const int rc = DB_check_identifier(h->db, r.rowid_column); rc != 0) return answer(h, rc);
  if (kCheckTable) {
    if (const int rc = DB_check_identifier(h->db, r.table_name); rc != 0) return answer(h, rc);
  }
  return answer(h, Operation(h, &r));
}

int SV_registration_delete(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  if (const int rc = operation_read_only(h); rc != 0) return answer(h, rc);
  return answer(h, registration_delete(h, table));
}

int send_registration(server_handle* h, int rc, REGISTRATION* r) {
  if (answer(h, rc) != 0 || rc != 0) return rc;
  blank_database(r);
  return CH_write_registration(h->channel, r) != 0 ? VK_NET_FAILURE : 0;
}

int SV_registration_get_by_id(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  REGISTRATION r{};
  // The lookup runs while the arguments are evaluated. That works because the last argument is
  // only the address of r, not its contents.
  return send_registration(h, registration_get_by_id(h, id, &r), &r);
}

int SV_registration_get_by_name(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  REGISTRATION r{};
  return send_registration(h, registration_get_by_name(h, table, &r), &r);
}

// Takes over the list and frees it after a failure as well as after writing, so callers must not
// touch it again. They start with a null list and a count of 0, which keeps the free call's
// arguments defined.
int send_list(server_handle* h, int rc, REGISTRATION* list, int32_t count) {
  if (answer(h, rc) != 0 || rc != 0) {
    registration_list_free(count, list);
    return rc;
  }
  for (int32_t i = 0; i < count; ++i) blank_database(&list[i]);
  const int written = CH_write_registration_list(h->channel, list, count);
  registration_list_free(count, list);
  return written != 0 ? VK_NET_FAILURE : 0;
}

int SV_registration_get_diff_list(server_handle* h) {
  int32_t a = 0, b = 0;
  if (CH_read_long(h->channel, &a) != 0 || CH_read_long(h->channel, &b) != 0) return request_failed(h);
  REGISTRATION* list = nullptr;
  int32_t count = 0;
  // Kept apart from the send_list call, which takes list and count by value: nested in it, the
  // operation could run after those two were copied.
  const int rc = registration_get_diff_list(h, a, b, &list, &count);
  return send_list(h, rc, list, count);
}

int SV_registration_get_list(server_handle* h) {
  REGISTRATION* list = nullptr;
  int32_t count = 0;
  const int rc = registration_get_list(h, VK_REG_UNLISTED, 0, 1, &list, &count);
  return send_list(h, rc, list, count);
}

// 83: a block of row ids for the connection's insert stream on the
// registration, sized by the stream's block rule.
int SV_row_ids_get_range(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  server_stream* s = h->streams;
  while (s != nullptr && !(s->registration.registration_id == id && s->mode == 1)) s = s->next;
  if (s == nullptr) return answer(h, VK_STREAM_NOEXIST);
  const int32_t block = stream_rowid_block_next(h, s);
  int32_t first = 0, count = 0;
  const int rc = registration_get_rowid_range(h, id, block, &first, &count);
  // The stream's error record carries the refusal too: the library reads
  // it as the failure of the insert that asked for the ids.
  if (rc == VK_DBMS_ERROR || rc == VK_FAILURE) s->xerr = h->xerr;
  if (answer(h, rc) != 0 || rc != 0) return rc;
  // The first id is int32 inside the worker but unsigned on the channel: -1294967296 goes out as
  // 3000000000. SV_row_ids_return_range casts it back the same way, so the two must change
  // together.
  if (CH_write_ulong(h->channel, static_cast<uint32_t>(first)) != 0 ||
      CH_write_long(h->channel, count) != 0) {
    return VK_NET_FAILURE;
  }
  return 0;
}

int SV_row_ids_return_range(server_handle* h) {
  int32_t id = 0, count = 0;
  uint32_t first = 0;
  // The count comes before the first id here, while the by-name command reads the first id before
  // the count. Swapping them would still read cleanly and return the wrong range.
  if (CH_read_long(h->channel, &id) != 0 || CH_read_long(h->channel, &count) != 0 ||
      CH_read_ulong(h->channel, &first) != 0) {
    return request_failed(h);
  }
  return answer(h, registration_return_rowid_range(h, id, count, static_cast<int32_t>(first)));
}

int SV_row_ids_get_range_by_name(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t wanted = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &wanted) != 0) {
    return request_failed(h);
  }
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  int32_t first = 0, count = 0;
  // The size is the client's own and no stream is involved. If the name lookup fails, its code
  // becomes the answer and no range is requested.
  if (rc == 0) rc = registration_get_rowid_range(h, r.registration_id, wanted, &first, &count);
  if (answer(h, rc) != 0 || rc != 0) return rc;
  if (CH_write_long(h->channel, first) != 0 || CH_write_long(h->channel, count) != 0) return VK_NET_FAILURE;
  return 0;
}

int SV_row_ids_return_range_by_name(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t first = 0, count = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &first) != 0 ||
      CH_read_long(h->channel, &count) != 0) {
    return request_failed(h);
  }
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  // The operation takes the count before the first id, the reverse of the order in which this
  // request brings them.
  if (rc == 0) rc = registration_return_rowid_range(h, r.registration_id, count, first);
  return answer(h, rc);
}

int SV_registration_get_dependent_tab(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  char** names = nullptr;
  int32_t count = 0;
  const int rc = registration_get_dependent_tables(h, table, &names, &count);
  if (answer(h, rc) != 0 || rc != 0) {
    string_list_free(names, count);
    return rc;
  }
  int written = CH_write_long(h->channel, count);
  // Stops at the first failed write, and the names are still freed below. With a count of 0 only
  // the count is sent.
  for (int32_t i = 0; written == 0 && i < count; ++i) written = CH_write_dynamic_string(h->channel, names[i]);
  string_list_free(names, count);
  return written != 0 ? VK_NET_FAILURE : 0;
}

}  // namespace

void register_registration_commands(CommandTable& table) {
  // The flag decides whether the table name gets an identifier check: false for alter, true for
  // create.
  table[command::RegistrationAlter] = SV_registration_change<registration_alter, false>;
  table[command::RegistrationCreate] = SV_registration_change<registration_create, true>;
  table[command::RegistrationDelete] = SV_registration_delete;
  table[command::RegistrationGetById] = SV_registration_get_by_id;
  table[command::RegistrationGetByName] = SV_registration_get_by_name;
  table[command::RegistrationGetDiffList] = SV_registration_get_diff_list;
  table[command::RegistrationGetList] = SV_registration_get_list;
  table[command::RowIdsGetRange] = SV_row_ids_get_range;
  table[command::RowIdsReturnRange] = SV_row_ids_return_range;
  table[command::RowIdsGetRangeByName] = SV_row_ids_get_range_by_name;
  table[command::RowIdsReturnRangeByName] = SV_row_ids_return_range_by_name;
  table[command::RegistrationGetDependentTab] = SV_registration_get_dependent_tab;
}

}  // namespace vak::worker
