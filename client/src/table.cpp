// Table calls: each writes its command and records, sends, and reads the
// return code and, on 0, its results.
#include "client/table.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::call_result;
using vak::client::fits;
using vak::client::lost;
using vak::client::send_and_read_code;

// The rooms the worker reads the names into (terminator included).
constexpr int kCreateNameRoom = 159;
constexpr int kKeywordRoom = 31;
constexpr int kDescribeNameRoom = 195;
constexpr int kAlterNameRoom = 227;
constexpr int kUserRoom = 35;
constexpr int kColumnRoom = 35;

// The null test has to come first, since the next one reads through the pointer. The three
// failures fold into one false, so a caller that must tell null from empty or too long tests for
// null itself.
bool named(const char* text, int room) { return text != nullptr && *text != '\0' && fits(text, room); }

// A failed write has already gone through lost(c) when this returns nonzero. Callers that chain
// several writes call lost(c) again after a failed string, so lost must bear a second call on the
// same connection.
int write_string(VK_CONNECTION* c, const char* s) { return CH_write_string(c->ch, s) == 0 ? 0 : lost(c); }

// Shared by delete and truncate, which send the same command and differ only in the mode written
// after the table name.
int table_delete(VK_CONNECTION* c, const char* table, int32_t mode) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (!named(table, kCreateNameRoom))
    return table == nullptr ? vak::VK_INVALID_POINTER : vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::TableDelete); rc != 0) return rc;
  if (write_string(c, table) != 0 || CH_write_long(c->ch, mode) != 0) return lost(c);
  return call_result(c);
}

// The checks every name argument gets: -65 for null, -66 for empty or too
// long.
int check_name(const char* text, int room) {
  // Null is sorted out before named, which would give the same false for it as for an empty or
  // overlong name.
  if (text == nullptr) return vak::VK_INVALID_POINTER;
  return named(text, room) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

}  // namespace

// On 0 the caller owns *columns and releases it with VK_table_free_descriptions. When the Call
// status is nonzero the function returns before either output is touched, so the outputs hold
// nothing meaningful then.
int VK_table_describe(VK_CONNECTION* c, const char* table, int16_t* count, COLUMN_DEF** columns) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (count == nullptr || columns == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  *columns = nullptr;
  if (const int rc = check_name(table, kDescribeNameRoom); rc != 0) return rc;
  if (const int rc = begin(c, cmd::TableDescribe); rc != 0) return rc;
  // Only the code is returned here because write_string has already called lost(c).
  if (write_string(c, table) != 0) return vak::VK_NET_FAILURE;
  const int code = call_result(c);
  if (code != 0) return code;
  // The column records are read only after a return code of 0; any other code has returned above
  // without a read.
  const int rc = CH_read_column_def(c->ch, count, columns);
  if (rc == 0) return 0;
  *count = 0;
  // Running out of memory gets its own code and does not call lost(c); every other read failure
  // does.
  return rc == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_CLMEM : lost(c);
}

// One free releases the whole description array, and null is accepted because free ignores it.
void VK_table_free_descriptions(COLUMN_DEF* columns) { std::free(columns); }

// All arguments are checked before begin, so a refusal never leaves a command started with its
// records missing. The keyword is optional: null is sent as an empty string, which keeps the
// number of records the same.
int VK_table_create(VK_CONNECTION* c, const char* table, int16_t count, const COLUMN_DEF* columns,
                    const char* keyword) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(table, kCreateNameRoom); rc != 0) return rc;
  if (columns == nullptr) return vak::VK_INVALID_POINTER;
  // The keyword is tested with fits rather than check_name because an empty one is allowed here.
  if (count <= 0 || !fits(keyword, kKeywordRoom)) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::TableCreate); rc != 0) return rc;
  // The count travels twice: before the list and as the list's own count.
  if (write_string(c, table) != 0 || CH_write_short(c->ch, count) != 0 ||
      CH_write_column_def(c->ch, count, columns) != 0 ||
      write_string(c, keyword != nullptr ? keyword : "") != 0)
    return lost(c);
  return call_result(c);
}

int VK_table_delete(VK_CONNECTION* c, const char* table) { return table_delete(c, table, 1); }
int VK_table_truncate(VK_CONNECTION* c, const char* table) { return table_delete(c, table, 0); }

// *privileges is set to 0 before the name is checked, so a refused name or a nonzero return code
// leaves 0 there and not an old value.
int VK_table_get_permissions(VK_CONNECTION* c, const char* table, int32_t* privileges) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (privileges == nullptr) return vak::VK_INVALID_POINTER;
  *privileges = 0;
  if (const int rc = check_name(table, kDescribeNameRoom); rc != 0) return rc;
  if (const int rc = begin(c, cmd::TableGetPermissions); rc != 0) return rc;
  if (write_string(c, table) != 0) return vak::VK_NET_FAILURE;
  const int code = call_result(c);
  if (code != 0) return code;
  return CH_read_long(c->ch, privileges) == 0 ? 0 : lost(c);
}

// The records go out as table, privileges, grant option, user. If both names are bad, the code for
// the table name is the one returned.
int VK_table_grant_access(VK_CONNECTION* c, const char* table, int32_t privileges, int16_t with_grant_option,
                          const char* user) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(table, kAlterNameRoom); rc != 0) return rc;
  if (const int rc = check_name(user, kUserRoom); rc != 0) return rc;
  if (const int rc = begin(c, cmd::TableGrantAccess); rc != 0) return rc;
  if (write_string(c, table) != 0 || CH_write_long(c->ch, privileges) != 0 ||
      CH_write_short(c->ch, with_grant_option) != 0 || write_string(c, user) != 0)
    return lost(c);
  return call_result(c);
}

// Same sequence as the grant, but without a grant option between the privileges and the user.
int VK_table_revoke_access(VK_CONNECTION* c, const char* table, int32_t privileges, const char* user) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(table, kAlterNameRoom); rc != 0) return rc;
  if (const int rc = check_name(user, kUserRoom); rc != 0) return rc;
  if (const int rc = begin(c, cmd::TableRevokeAccess); rc != 0) return rc;
  if (write_string(c, table) != 0 || CH_write_long(c->ch, privileges) != 0 || write_string(c, user) != 0)
    return lost(c);
  return call_result(c);
}

int VK_table_rename(VK_CONNECTION* c, const char* old_name, const char* new_name) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(old_name, kAlterNameRoom); rc != 0) return rc;
  if (const int rc = check_name(new_name, kAlterNameRoom); rc != 0) return rc;
  if (const int rc = begin(c, cmd::TableRename); rc != 0) return rc;
  if (write_string(c, old_name) != 0 || write_string(c, new_name) != 0) return lost(c);
  return call_result(c);
}

// The column travels as a list of one, through the same writer that table creation uses, but with
// no separate count ahead of it.
int VK_table_add_column(VK_CONNECTION* c, const char* table, const COLUMN_DEF* column) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(table, kAlterNameRoom); rc != 0) return rc;
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::TableAddColumn); rc != 0) return rc;
  if (write_string(c, table) != 0 || CH_write_column_def(c->ch, 1, column) != 0) return lost(c);
  return call_result(c);
}

int VK_table_drop_column(VK_CONNECTION* c, const char* table, const char* column) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (const int rc = check_name(table, kAlterNameRoom); rc != 0) return rc;
  if (const int rc = check_name(column, kColumnRoom); rc != 0) return rc;
  if (const int rc = begin(c, cmd::TableDropColumn); rc != 0) return rc;
  if (write_string(c, table) != 0 || write_string(c, column) != 0) return lost(c);
  return call_result(c);
}

// On 0 the caller owns the array and each name in it, and gives both back through
// VK_table_free_list with the same count. An empty list is a success with *count 0 and *names
// null. The outputs are filled only once the last name has arrived.
int VK_table_list(VK_CONNECTION* c, int32_t privileges, int32_t* count, char*** names) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (count == nullptr || names == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  *names = nullptr;
  if (const int rc = begin(c, cmd::TableList); rc != 0) return rc;
  if (CH_write_long(c->ch, privileges) != 0) return lost(c);
  const int code = call_result(c);
  if (code != 0) return code;
  int32_t n = 0;
  if (CH_read_long(c->ch, &n) != 0 || n < 0) return lost(c);
  // Every name must arrive before the list is trusted; the array grows with
  // what really came, never with the count alone.
  char** list = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    char* name = nullptr;
    if (CH_read_dynamic_string(c->ch, &name) != 0) {
      // At this point i is the number of names already stored: if the third read fails, i is 2 and
      // two names are freed. On the first pass list is still null, which the free function
      // accepts.
      VK_table_free_list(list, i);
      return lost(c);
    }
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated, and list must still reach it to free the names. On the first pass list is null
    // and realloc acts as malloc.
    auto** grown = static_cast<char**>(std::realloc(list, static_cast<size_t>(i + 1) * sizeof(char*)));
    if (grown == nullptr) {
      // This name is not in the list yet, so freeing the list would miss it.
      std::free(name);
      VK_table_free_list(list, i);
      return lost(c);  // the remaining names are still on the channel
    }
    list = grown;
    list[i] = name;
  }
  *count = n;
  *names = list;
  return 0;
}

// The count must be the one returned with the list, since it alone decides how many names are
// freed before the array.
void VK_table_free_list(char** names, int32_t count) {
  if (names == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

namespace {

// The room includes the terminator: with a room of 8, seven characters fit and eight are refused.
// The empty test keeps memcpy away from the null data pointer of a default string_view.
bool put_part(std::string_view part, char* out, int room) {
  if (part.size() >= static_cast<size_t>(room)) return false;
  if (!part.empty()) std::memcpy(out, part.data(), part.size());
  out[part.size()] = '\0';
  return true;
}

}  // namespace

// Splits [database:][owner.]table or [database:]owner.table.column, leaving absent parts as empty
// strings. Two parts are read as owner and table, so a column needs an owner before it. Each
// buffer must have the VK_ size for its kind, as no lengths are passed.
int VK_table_parse_qualified_name(const char* qualified, char* database, char* owner, char* table,
                                  char* column) {
  if (qualified == nullptr || database == nullptr || owner == nullptr || table == nullptr ||
      column == nullptr)
    return vak::VK_INVALID_POINTER;
  // The input must not share memory with an output buffer, because this clears the outputs before
  // the input is read.
  database[0] = owner[0] = table[0] = column[0] = '\0';
  std::string_view rest(qualified);
  auto refuse = [&] {
    database[0] = owner[0] = table[0] = column[0] = '\0';
    return vak::VK_INVALID_PARAM_VALUE;
  };
  if (rest.find_first_of(" \t\r\n") != std::string_view::npos) return refuse();
  std::string_view db;
  // A colon needs text before it and may appear once: ":t" and "a:b:c" are refused here, while
  // "db:" is refused below for its empty table part.
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    db = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    if (db.empty() || rest.find(':') != std::string_view::npos) return refuse();
  }
  std::string_view parts[3];
  int n = 0;
  while (true) {
    const size_t dot = rest.find('.');
    // Tested before the store so that a fourth part never writes past the array: "a.b.c.d" fills
    // three slots and is refused on the fourth pass. Empty parts, as in "a..b" or "a.", are
    // refused just after.
    if (n == 3) return refuse();
    parts[n++] = rest.substr(0, dot);
    if (parts[n - 1].empty()) return refuse();
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  std::string_view own, tab, col;
  if (n == 1) {
    tab = parts[0];
  } else if (n == 2) {
    own = parts[0];
    tab = parts[1];
  } else {
    own = parts[0];
    tab = parts[1];
    col = parts[2];
  }
  // The copies run in order and stop at the first part that is too long, so earlier buffers may
  // already be filled; refuse empties them all again.
  if (!put_part(db, database, VK_DATABASE_NAME_SIZE) || !put_part(own, owner, VK_OWNER_NAME_SIZE) ||
      !put_part(tab, table, VK_TABLE_NAME_SIZE) || !put_part(col, column, VK_COLUMN_NAME_SIZE))
    return refuse();
  return 0;
}

// Joins the parts with the separators the parser splits on; null or empty optional parts are left
// out with their separator, so "db", no owner and "t" give "db:t". The parts are not searched for
// separators or blanks.
int VK_table_make_qualified_name(const char* database, const char* owner, const char* table,
                                 const char* column, char* out, int size) {
  if (out == nullptr || size <= 0) return vak::VK_INVALID_POINTER;
  out[0] = '\0';
  if (table == nullptr || *table == '\0') return vak::VK_INVALID_PARAM_VALUE;
  std::string name;
  if (database != nullptr && *database != '\0') name.append(database).append(":");
  if (owner != nullptr && *owner != '\0') name.append(owner).append(".");
  name.append(table);
  if (column != nullptr && *column != '\0') name.append(".").append(column);
  // The terminator needs a byte too: "db:t" has four characters, so a size of 5 is enough and 4 is
  // refused, with out left as an empty string instead of a cut name.
  if (name.size() >= static_cast<size_t>(size)) return vak::VK_INVALID_PARAM_VALUE;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return 0;
}
