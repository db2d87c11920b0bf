// The table commands: create (24), delete (25), describe (26), list (27),
// permissions (30), grant and revoke (85, 86), rename (87), add and drop a
// column (88, 89) and the DBMS's statistics (195).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcore/rules.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/server_handle.h"
#include "vakworker/tables.h"

namespace vak::worker {
namespace {

// Room for a table, column, user or keyword text from the client; a longer
// text fails the read.
constexpr size_t kNameRoom = 512;

// Ends a command whose request could not be read in full. No table function has been called by
// then.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// Returns the code it sent, which lets handlers with a longer reply test it and stop after a
// failure.
int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// A grantee reaches GRANT and REVOKE as a name: one plain identifier.
int grantee_check(server_handle* h, const char* user) {
  const int rc = DB_check_identifier(h->db, user);
  if (rc != 0) return rc;
  // A name that passed the identifier check is still refused if it contains a dot or a colon:
  // "sales.ann" gives VK_INVALID_IDENTIFIER, "ann" gives 0.
  return std::strpbrk(user, ".:") != nullptr ? VK_INVALID_IDENTIFIER : 0;
}

// Owns the column definitions as one malloc block, released on each return of the handler that
// declares it.
struct Columns {
  int16_t count = 0;
  COLUMN_DEF* list = nullptr;
  ~Columns() { std::free(list); }
};

int SV_table_create(server_handle* h) {
  char table[kNameRoom] = "", keyword[kNameRoom] = "";
  int16_t n = 0;
  Columns columns;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_short(h->channel, &n) != 0 ||
      CH_read_column_def(h->channel, &columns.count, &columns.list) != 0 ||
      CH_read_string(h->channel, keyword, sizeof keyword) != 0)
    return request_failed(h);
  // The column count travels twice, as n and within the definitions. The loop below indexes the
  // list up to n, so a mismatch has to end here.
  if (columns.count != n) return answer(h, VK_INVALID_PARAM_VALUE);
  // The refusal comes after the whole request was read, and its code is taken from the handle, not
  // fixed here.
  if (h->read_only != 0) return answer(h, h->read_only_code);
  int rc = DB_check_identifier(h->db, table);
  // Stops at the first name refused, and that code becomes the answer; no table has been created
  // yet.
  for (int16_t i = 0; rc == 0 && i < n; ++i) rc = DB_check_identifier(h->db, columns.list[i].name);
  if (rc != 0) return answer(h, rc);
  // The buffer has 512 bytes, but the conversion is limited to the first 32.
  if (h->codepage.convert != 0) CODEPAGE_tonative(keyword, 32, &h->codepage);
  // Cuts the keyword to 31 bytes whether or not it was converted: without conversion, one of 40
  // characters goes on as its first 31.
  keyword[31] = '\0';
  return answer(h, table_create(h, table, n, columns.list, keyword));
}

int SV_table_delete(server_handle* h) {
  char table[kNameRoom] = "";
  int32_t mode = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &mode) != 0)
    return request_failed(h);
  return answer(h, table_delete(h, table, mode));
}

int SV_table_describe(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  Columns columns;
  const int rc = table_describe(h, table, &columns.count, &columns.list);
  // A failure is answered with the code alone; the definitions follow only a 0.
  if (answer(h, rc) != 0) return rc;
  // The client already has its 0, so a failed write is reported to the caller only.
  return CH_write_column_def(h->channel, columns.count, columns.list) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_table_list(server_handle* h) {
  int32_t mask = 0;
  if (CH_read_long(h->channel, &mask) != 0) return request_failed(h);
  std::vector<std::string> names;
  const int rc = table_get_list(h, mask, &names);
  if (answer(h, rc) != 0) return rc;
  // The client learns from this count how many strings follow; an empty list is code 0 and a count
  // of 0.
  if (CH_write_long(h->channel, static_cast<int32_t>(names.size())) != 0) return VK_NET_FAILURE;
  for (const std::string& n : names) {
    // A failure partway ends the reply at once. No code is sent, because the client would be
    // expecting a name at that point.
    if (CH_write_dynamic_string(h->channel, n.c_str()) != 0) return VK_NET_FAILURE;
  }
  return 0;
}

int SV_table_get_permissions(server_handle* h) {
  char table[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  int32_t mask = 0;
  const int rc = table_get_permissions(h, table, &mask);
  // The mask is sent only after a 0, so a failed query never shows the client an empty set of
  // permissions.
  if (answer(h, rc) != 0) return rc;
  return CH_write_long(h->channel, mask) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_table_grant_access(server_handle* h) {
  char table[kNameRoom] = "", user[kNameRoom] = "";
  int32_t mask = 0;
  int16_t option = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &mask) != 0 ||
      CH_read_short(h->channel, &option) != 0 || CH_read_string(h->channel, user, sizeof user) != 0)
    return request_failed(h);
  // The user is checked before the grant is attempted, so a refused name changes no permission.
  const int rc = grantee_check(h, user);
  if (rc != 0) return answer(h, rc);
  return answer(h, table_grant_access(h, table, mask, option, user));
}

int SV_table_revoke_access(server_handle* h) {
  char table[kNameRoom] = "", user[kNameRoom] = "";
  int32_t mask = 0;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_long(h->channel, &mask) != 0 ||
      CH_read_string(h->channel, user, sizeof user) != 0)
    return request_failed(h);
  // The same check as for a grant, so both commands accept the same form of user name.
  const int rc = grantee_check(h, user);
  if (rc != 0) return answer(h, rc);
  return answer(h, table_revoke_access(h, table, mask, user));
}

int SV_table_rename(server_handle* h) {
  char old_name[kNameRoom] = "", new_name[kNameRoom] = "";
  if (CH_read_string(h->channel, old_name, sizeof old_name) != 0 ||
      CH_read_string(h->channel, new_name, sizeof new_name) != 0)
    return request_failed(h);
  // The new name is judged before the rename runs, so a refusal leaves the table under its old
  // name.
  const int rc = DB_check_identifier(h->db, new_name);
  if (rc != 0) return answer(h, rc);
  return answer(h, table_rename(h, old_name, new_name));
}

int SV_table_add_column(server_handle* h) {
  char table[kNameRoom] = "";
  Columns columns;
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_column_def(h->channel, &columns.count, &columns.list) != 0)
    return request_failed(h);
  // The next step looks into the first definition, so an empty or null list must be refused before
  // it.
  if (columns.count < 1 || columns.list == nullptr) return answer(h, VK_INVALID_PARAM_VALUE);
  const int rc = DB_check_identifier(h->db, columns.list[0].name);
  if (rc != 0) return answer(h, rc);
  // One column is added per command: of several definitions the first is used, and the rest are
  // freed with the list.
  return answer(h, table_add_column(h, table, &columns.list[0]));
}

int SV_table_drop_column(server_handle* h) {
  char table[kNameRoom] = "", column[kNameRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0)
    return request_failed(h);
  return answer(h, table_drop_column(h, table, column));
}

int SV_table_update_dbms_stats(server_handle* h) {
  char table[kNameRoom] = "";
  char* column = nullptr;
  char* option = nullptr;
  int32_t mask = 0;
  // The result is kept instead of returned at once, because a failure at the option or the mask
  // comes after the column text may have been allocated. The reads stop at the first failure.
  const bool read = CH_read_string(h->channel, table, sizeof table) == 0 &&
                    CH_read_text(h->channel, &column) == 0 && CH_read_text(h->channel, &option) == 0 &&
                    CH_read_long(h->channel, &mask) == 0;
  // The copies let both buffers be freed before the first return below. A null text, which is also
  // what an unread one is, becomes an empty string.
  std::string column_text = column != nullptr ? column : "", option_text = option != nullptr ? option : "";
  std::free(column);
  std::free(option);
  if (!read) return request_failed(h);
  if (h->read_only != 0) return answer(h, h->read_only_code);
  // The table is checked first, and its refusal is the one answered when both names are bad.
  int rc = DB_check_identifier(h->db, table);
  if (rc == 0) rc = DB_check_identifier(h->db, column_text.c_str());
  if (rc != 0) return answer(h, rc);
  return answer(h, table_update_dbms_stats(h, table, column_text.c_str(), option_text.c_str(), mask));
}

}  // namespace

// Each command has its own handler here; they share the reply helpers and the Columns owner.
void register_table_commands(CommandTable& table) {
  table[command::TableCreate] = &SV_table_create;
  table[command::TableDelete] = &SV_table_delete;
  table[command::TableDescribe] = &SV_table_describe;
  table[command::TableList] = &SV_table_list;
  table[command::TableGetPermissions] = &SV_table_get_permissions;
  table[command::TableGrantAccess] = &SV_table_grant_access;
  table[command::TableRevokeAccess] = &SV_table_revoke_access;
  table[command::TableRename] = &SV_table_rename;
  table[command::TableAddColumn] = &SV_table_add_column;
  table[command::TableDropColumn] = &SV_table_drop_column;
  table[command::TableUpdateDbmsStats] = &SV_table_update_dbms_stats;
}

}  // namespace vak::worker
