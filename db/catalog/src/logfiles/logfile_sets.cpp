// Set operations on whole log files (combine, copy, duplicate removal), the
// query restriction to a log file and temporary id lists.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbcatalog/logfiles.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "logfiles/logfile_state.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Compares the split parts exactly, so both names must come from split_log_name, which folds
// database and name to lower case and leaves the owner as spelled.
bool same(const LogName& a, const LogName& b) {
  return a.database == b.database && a.owner == b.owner && a.name == b.name;
}

// The one INSERT ... SELECT that writes result = first op second.
std::string combine_sql(int32_t operation, const std::string& c, const std::string& d, const std::string& e) {
  // Each id query holds one placeholder, so the order in which the queries appear below fixes the
  // order of the data ids the caller must bind.
  const std::string a_ids = "SELECT vak_row_id FROM " + d + " WHERE logfile_data_id = ?";
  const std::string b_ids = "SELECT vak_row_id FROM " + e + " WHERE logfile_data_id = ?";
  std::string select;
  switch (operation) {
    case DB_LOG_INTERSECT:
      select = a_ids + " INTERSECT " + b_ids;
      break;
    case DB_LOG_UNION:
      select = a_ids + " UNION " + b_ids;
      break;
    case DB_LOG_DIFFERENCE:
      select = a_ids + " EXCEPT " + b_ids;
      break;
    default:  // symmetric difference
      // With first = {1,2,3} and second = {2,3,4} the left half gives {1} and the right half {4},
      // so the result is {1,4}. Each id query appears twice here, which makes five parameters
      // instead of three.
      select = "(" + a_ids + " EXCEPT " + b_ids + ") UNION (" + b_ids + " EXCEPT " + a_ids + ")";
  }
  // The set operators drop duplicates, so an id reaches the result once even when an input holds
  // it several times. The cast gives the leading parameter a type, which a bare placeholder in a
  // select list lacks.
  return "INSERT INTO " + c + " (logfile_data_id,vak_row_id) SELECT ?::integer, s.vak_row_id FROM (" +
         select + ") s";
}

}  // namespace

// Checks everything first, then creates the result log file and fills it with one statement inside
// the database. When the result is also an input, the rows go to a made name and are moved into
// that input at the end, because the input must stay readable while the set operation runs.
int DB_log_combine(db_connection* connection, const char* first, const char* second, const char* result,
                   int32_t operation, int32_t* count) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (first == nullptr || second == nullptr || result == nullptr || count == nullptr)
    return vak::VK_INVALID_PARAM_VALUE;
  *count = 0;
  LogName r_name, a_name, b_name;
  if (const int r = split_writable_log_name(connection, result, &r_name); r != 0) return r;
  if (split_log_name(connection, first, &a_name) != 0 || split_log_name(connection, second, &b_name) != 0)
    return vak::VK_INVALID_PARAM_VALUE;
  if (operation < DB_LOG_INTERSECT || operation > DB_LOG_SYMDIFF) return vak::VK_INVALID_PARAM_VALUE;
  // A result that is an input is built under a made name first.
  const int replaces = same(r_name, a_name) ? 1 : same(r_name, b_name) ? 2 : 0;
  std::string result_text = result;
  // From here r_name and result_text mean the made log file, no longer the name the caller passed.
  // The later create, count and removal all work on that one.
  if (replaces != 0) {
    char made[DB_LOG_NAME_SIZE] = {};
    if (const int r = DB_log_make_name(connection, made); r != 0) return r;
    result_text = made;
    if (split_log_name(connection, made, &r_name) != 0) return vak::VK_INVALID_PARAM_VALUE;
  }
  // An open write handle may still buffer ids that the tables do not hold yet, so neither input
  // may be open on this connection.
  if (log_is_open(state, a_name) || log_is_open(state, b_name)) return vak::VK_LOG_IS_OPEN;
  LOGFILE a{}, b{}, existing{};
  if (const int r = DB_log_get_by_name(connection, first, &a); r != 0) return r;
  if (const int r = DB_log_get_by_name(connection, second, &b); r != 0) return r;
  // Only "no such log file" lets the work go on: a found one is never overwritten, and any other
  // status is a real failure. A made name needs no such test.
  if (replaces == 0) {
    const int r = DB_log_get_by_name(connection, result_text.c_str(), &existing);
    if (r == 0) return vak::VK_LOG_EXISTS;
    if (r != vak::VK_LOG_NOEXIST) return r;
  }
  // Ids are comparable only when both inputs hold the same kind of id for the same table and
  // layer. The remaining flags may differ, and the result takes those of the first input.
  constexpr int32_t kKind = DB_LOG_ROWID_VALUES | DB_LOG_LAYER;
  if ((a.flags & kKind) != (b.flags & kKind) || a.layer_id != b.layer_id ||
      a.registration_id != b.registration_id)
    return vak::VK_INVALID_PARAM_VALUE;
  LOGFILE out = a;
  std::snprintf(out.name, sizeof out.name, "%s", result_text.c_str());
  // The copied ids belong to the first input. DB_log_create sets all three fields anew once its
  // row is stored.
  out.logfile_id = 0;
  out.data_id = 0;
  out.session_tag = 0;
  if (const int r = DB_log_create(connection, &out); r != 0) return r;
  std::string c, d, e;
  int r = data_table(connection, r_name.owner, &c);
  if (r == 0) r = data_table(connection, a_name.owner, &d);
  if (r == 0) r = data_table(connection, b_name.owner, &e);
  if (r == 0) {
    const std::string sql = combine_sql(operation, c, d, e);
    // The symmetric difference binds first, second, second, first after the result id, matching
    // the order of the four id queries in its text.
    r = operation == DB_LOG_SYMDIFF
            ? log_execute(connection, sql, {out.data_id, a.data_id, b.data_id, b.data_id, a.data_id}, false)
            : log_execute(connection, sql, {out.data_id, a.data_id, b.data_id}, false);
    if (r == vak::VK_LOG_NOEXIST) r = 0;
  }
  if (r == 0) r = DB_log_count(connection, &out, count);
  if (r == 0 && replaces != 0) {
    // The input keeps its row, name and log-file id and only gets a fresh data id, under which the
    // result's ids are then copied. The count was taken before this step, while the made log file
    // still existed.
    LOGFILE& input = replaces == 1 ? a : b;
    const std::string& owner = replaces == 1 ? a_name.owner : b_name.owner;
    r = renew_data_id(connection, owner, &input);
    if (r == 0) r = copy_rows(connection, r_name.owner, owner, out, input);
    if (r == 0) remove_log(connection, result_text.c_str());
  }
  // A failure after the create must not leave a half-filled result behind, so it is removed and
  // the count goes back to zero.
  if (r != 0) {
    remove_log(connection, result_text.c_str());
    *count = 0;
    return r;
  }
  return 0;
}

// Replaces the target with a new log file that has the source's flags and table and its distinct
// ids. Source and target may belong to different owners, but only the target's owner is checked
// for the right to write.
int DB_log_copy(db_connection* connection, const char* source, const char* target) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (source == nullptr || target == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  LogName t_name, s_name;
  if (const int r = split_writable_log_name(connection, target, &t_name); r != 0) return r;
  if (split_log_name(connection, source, &s_name) != 0) return vak::VK_INVALID_PARAM_VALUE;
  LOGFILE s{};
  if (const int r = DB_log_get_by_name(connection, source, &s); r != 0) return r;
  if (log_is_open(state, s_name)) return vak::VK_LOG_IS_OPEN;
  // Copying onto itself must stop here, since the next step would remove the source. It still
  // reports a missing or open log file, because those checks come first.
  if (same(s_name, t_name)) return 0;
  LOGFILE existing{};
  const int found = DB_log_get_by_name(connection, target, &existing);
  // remove_log also refuses a target that is open on this connection, so that case ends here with
  // nothing changed.
  if (found == 0) {
    if (const int r = remove_log(connection, target); r != 0) return r;
  } else if (found != vak::VK_LOG_NOEXIST) {
    return found;
  }
  LOGFILE t = s;
  std::snprintf(t.name, sizeof t.name, "%s", target);
  t.logfile_id = 0;
  t.data_id = 0;
  t.session_tag = 0;
  if (const int r = DB_log_create(connection, &t); r != 0) return r;
  if (const int r = copy_rows(connection, s_name.owner, t_name.owner, s, t); r != 0) {
    remove_log(connection, target);
    return r;
  }
  return 0;
}

// Takes duplicate ids out of a log file and returns how many remain; it does not order the rows.
// With the ids 5, 5, 7 one row of 5 moves away and the count is 2.
int DB_log_sort(db_connection* connection, const char* name, int32_t* count) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (name == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  LogName parts;
  if (const int r = split_writable_log_name(connection, name, &parts); r != 0) return r;
  LOGFILE f{};
  if (const int r = DB_log_get_by_name(connection, name, &f); r != 0) return r;
  if (log_is_open(state, parts)) return vak::VK_LOG_IS_OPEN;
  std::string data;
  if (const int r = data_table(connection, parts.owner, &data); r != 0) return r;
  // Of each id the physically first row stays; the others move to -1.
  const int r = log_execute(connection,
                            "UPDATE " + data +
                                " SET logfile_data_id = -1 WHERE logfile_data_id = ? AND ctid NOT IN "
                                "(SELECT MIN(ctid) FROM " +
                                data + " WHERE logfile_data_id = ? GROUP BY vak_row_id)",
                            {f.data_id, f.data_id}, true);
  // No row touched means there were no duplicates, which is a success. The sequence starts at 1,
  // so no log file owns data id -1, and the rows moved there are deleted as orphans by DB_log_end.
  if (r != 0 && r != vak::VK_LOG_NOEXIST) return r;
  return DB_log_count(connection, &f, count);
}

// Builds a condition such as "t.id IN (SELECT ...)" for a caller to put into its own query. The
// data id is written as a number, so the text carries no parameter to bind.
int db_log_restriction_sql(db_connection* connection, const char* name, const char* column,
                           std::string* out) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (name == nullptr || column == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  const std::string_view c = column;
  const auto dot = c.find('.');
  // The column goes into the SQL text unquoted, so each side of the first dot must be an
  // identifier. Without a dot the first test covers the whole text.
  if (!db_is_sql_identifier(c.substr(0, dot)) ||
      (dot != std::string_view::npos && !db_is_sql_identifier(c.substr(dot + 1))))
    return vak::VK_INVALID_IDENTIFIER;
  LogName parts;
  if (split_log_name(connection, name, &parts) != 0) return vak::VK_INVALID_PARAM_VALUE;
  LOGFILE f{};
  if (const int r = DB_log_get_by_name(connection, name, &f); r != 0) return r;
  int32_t ignored = 0;
  if (const int r = DB_log_count(connection, &f, &ignored); r != 0)
    return r;  // flushes this connection's writers
  std::string data;
  if (const int r = data_table(connection, parts.owner, &data); r != 0) return r;
  *out = std::string(column) + " IN (SELECT vak_row_id FROM " + data +
         " WHERE logfile_data_id = " + std::to_string(f.data_id) + ")";
  return 0;
}

// Stores an id list as a new log file under a made name and leaves it closed, with its record in
// out. The flags lack the persistent bit, so DB_log_end removes it if the caller does not.
int db_log_write_temporary(db_connection* connection, const REGISTRATION* target, const int32_t* ids,
                           int32_t count, LOGFILE* out) {
  if (ready_log_state(connection) == nullptr) return vak::VK_LOG_NOACCESS;
  if (out == nullptr || (ids == nullptr && count > 0) || count < 0) return vak::VK_INVALID_PARAM_VALUE;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->tag, "LoG", 4);
  if (const int r = DB_log_make_name(connection, out->name); r != 0) return r;
  out->flags = DB_LOG_DATA_WITH_LOG;
  if (target != nullptr) {
    out->registration = *target;
  } else {
    db_registration_clear(&out->registration);
    out->registration.registration_id = -1;  // no table
  }
  out->registration_id = out->registration.registration_id;
  int32_t handle = 0;
  if (const int r = DB_log_open(connection, out, DB_LOG_WRITE_NEW, &handle); r != 0) return r;
  // The handle is closed even when adding failed, because an open log file cannot be deleted. The
  // first error is the one returned.
  int r = DB_log_add_id_list(connection, handle, ids, count);
  const int closed = DB_log_close(connection, handle);
  if (r == 0) r = closed;
  if (r != 0) DB_log_delete(connection, out->name);
  return r;
}
