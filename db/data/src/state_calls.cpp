// The calls of the state and version routines and the mapping of their
// statuses.
#include "dbdata/state_calls.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/state_rows.h"
#include "state_batches.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "versioning_state.h"

using namespace dbdata;

namespace dbdata {

// Runs the stored routines that create, delete, close, reopen and trim states and that create,
// change, rename and delete versions, and turns a routine's answer into a return code. Call
// prepares the statement and binds status and message; the caller then binds parameters in
// placeholder order, adds further columns, calls run() and, when that gives 0, tests the status
// itself. Non-zero statuses go through routine_failure into the connection's xerr. The bulk delete
// drives its own statement, because its SQL text differs per batch. The DB_ functions that change
// states commit or roll back themselves, while the version functions contain no such step.
std::vector<std::string> state_id_batches(const int32_t* ids, int32_t count) {
  std::vector<std::string> batches;
  for (int32_t start = 0; start < count; start += kStateBatch) {
    const int32_t end = start + kStateBatch < count ? start + kStateBatch : count;
    std::string list;
    for (int32_t i = start; i < end; ++i) {
      if (i > start) list += ',';
      list += std::to_string(ids[i]);
    }
    batches.push_back(std::move(list));
  }
  return batches;
}

int routine_failure(db_connection* connection, const char* text, int32_t status, const char* message,
                    SQLLEN message_length) {
  db_xerr& x = connection->xerr;
  int code = vak::VK_DBMS_ERROR;
  x.native = status;
  // Both ends belong to the range: -20998 gives -998 and -20001 gives -1. A status of -20037
  // becomes code -37 with native 0, while -20999 falls outside and keeps VK_DBMS_ERROR with -20999
  // as native code.
  if (status >= -20998 && status <= -20001) {
    code = status + 20000;
    x.native = 0;
  }
  x.code = code;
  std::snprintf(x.message, sizeof x.message, "%s", text);
  // A NULL message arrives as SQL_NULL_DATA, which is negative, so this test also keeps the
  // record's second text unchanged in that case.
  if (message_length > 0 && message[0] != '\0') {
    // For a truncated column the driver may report the full length, beyond the buffer. strnlen
    // stops at the terminator the driver wrote, so the copy stays within the text really received.
    const std::size_t n = strnlen(message, static_cast<std::size_t>(message_length));
    std::snprintf(x.text, sizeof x.text, "%.*s", static_cast<int>(n), message);
  }
  return code;
}

}  // namespace dbdata

namespace {

// One routine call: status and message first, then the routine's further
// columns; parameters bound in order.
struct Call {
  db_connection* connection;
  SQLHSTMT stmt = nullptr;
  // This and the other result fields are bound by address in the constructor, so a Call must stay
  // where it was built until its statement is closed.
  int32_t status = 0;
  char message[256] = {};
  SQLLEN message_length = 0, status_ind = 0;
  // Both counters are raised before use: the first parameter gets number 1 and the first extra
  // column number 3, after status and message.
  SQLUSMALLINT parameter = 0, column = 2;
  int prepare_result = 0;
  // Turns false at the first failed bind. The later bind calls then do nothing, which keeps that
  // failure's diagnostics on the statement for run() to record.
  bool bound = true;

  // Errors are not reported here, since a constructor has no return value; prepare_result and
  // bound carry them to run().
  Call(db_connection* c, const std::string& sql) : connection(c) {
    prepare_result = db_prepare_cursor(c, nullptr, &stmt, sql.c_str());
    if (prepare_result == 0) {
      bound = ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &status, 0, &status_ind)) &&
              ok(SQLBindCol(stmt, 2, SQL_C_CHAR, message, sizeof message, &message_length));
    }
  }
  // Closes the statement on every return path of the callers. They declare the bound variables
  // before the Call, so those variables are destroyed after it.
  ~Call() { db_close_cursor(&stmt); }

  // The value is bound by address and read at execution, so both it and the indicator must live
  // until run(). A null indicator means the value is not NULL; SQL_NULL_DATA in it sends NULL
  // whatever the value holds.
  void in_int(int32_t* value, SQLLEN* indicator = nullptr) {
    if (bound && prepare_result == 0)
      bound = ok(SQLBindParameter(stmt, ++parameter, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value,
                                  0, indicator));
  }
  void in_uint(SQLUINTEGER* value) {
    if (bound && prepare_result == 0)
      bound = ok(SQLBindParameter(stmt, ++parameter, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, value,
                                  0, nullptr));
  }
  // `size` is the column size declared for the parameter, not the length of the text. The length
  // comes from the indicator, SQL_NTS for a terminated string or SQL_NULL_DATA for NULL.
  void in_text(char* value, SQLULEN size, SQLLEN* indicator) {
    if (bound && prepare_result == 0)
      bound = ok(SQLBindParameter(stmt, ++parameter, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0, value,
                                  static_cast<SQLLEN>(std::strlen(value) + 1), indicator));
  }
  // The 19 is the length of "yyyy-mm-dd hh:mm:ss", a timestamp without fractional seconds.
  void in_timestamp(SQL_TIMESTAMP_STRUCT* value) {
    if (bound && prepare_result == 0)
      bound = ok(SQLBindParameter(stmt, ++parameter, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                  SQL_TYPE_TIMESTAMP, 19, 0, value, 0, nullptr));
  }
  // Columns must be added in the order the routine returns them, and before run(), which fetches
  // the row into them.
  void out(SQLSMALLINT c_type, void* value, SQLLEN size, SQLLEN* indicator) {
    if (bound && prepare_result == 0) bound = ok(SQLBindCol(stmt, ++column, c_type, value, size, indicator));
  }

  // Executes and reads the one row (committed by the execute step). 0 with
  // the status read; a preparation failure (recorded); -51.
  int run() {
    // The preparation's own code is returned, not VK_DBMS_ERROR. Callers compare the result with
    // prepare_result to tell that nothing was executed.
    if (prepare_result != 0) {
      if (stmt != nullptr) record(connection, &stmt, prepare_result);
      db_xerr_default_dbms_error(connection);
      return prepare_result;
    }
    if (!bound) {
      record(connection, &stmt, vak::VK_DBMS_ERROR);
      return vak::VK_DBMS_ERROR;
    }
    // Cleared before the fetch, so that failure() cannot report values that did not come from this
    // execution.
    status = 0;
    message[0] = '\0';
    message_length = 0;
    int32_t rows = 0;
    const int r = db_odbc_execute_fetch(connection, &stmt, 1, 1, &rows);
    // Any non-zero result, a missing row included, ends as VK_DBMS_ERROR, because without a row
    // there is no status to judge.
    if (r != 0) {
      db_xerr_default_dbms_error(connection);
      return vak::VK_DBMS_ERROR;
    }
    return 0;
  }

  // Meant for after run() gave 0 and the status is not 0; it hands the fetched status and message
  // to routine_failure.
  int failure(const char* text) { return routine_failure(connection, text, status, message, message_length); }
};

// Owner and name joined as owner.name.
std::string joined(const char* owner, const char* name) { return std::string(owner) + "." + name; }

}  // namespace

// Leaves the transaction open, so that the caller decides about commit and rollback. The two
// output ids are filled in on success, and until then *new_state_id is 0.
int db_sp_states_def_insert_uncommitted(db_connection* connection, const STATE* state, int32_t* new_state_id,
                                        int32_t* new_lineage_name) {
  int32_t parent = 0;
  if (state->lineage_length > 0) {
    std::vector<int32_t> ancestors;
    if (db_decode_state_lineage(state->lineage, state->lineage_length, &ancestors) != 0 || ancestors.empty())
      return vak::VK_INVALID_PARAM_VALUE;
    // The last id of the decoded lineage is taken as the parent; a state without a lineage gets
    // parent 0.
    parent = ancestors.back();
  }
  int32_t lineage_name = state->lineage_name;
  // The routine takes 2 for a closed state and 1 for an open one; a closing time of 0 means open.
  int32_t open_or_closed = state->closing_time != 0 ? 2 : 1;
  *new_state_id = 0;
  int32_t id = 0, name = 0;
  SQLLEN id_ind = 0, name_ind = 0;
  Call call(connection, " {call vak.insert_state(?,?,?)}");
  call.in_int(&parent);
  call.in_int(&lineage_name);
  call.in_int(&open_or_closed);
  call.out(SQL_C_SLONG, &id, 0, &id_ind);
  call.out(SQL_C_SLONG, &name, 0, &name_ind);
  int r = call.run();
  if (r == 0 && call.status != 0) r = call.failure("Error executing stored procedure vak.insert_state");
  // A preparation failure's own code is replaced by VK_DBMS_ERROR here, while the codes from
  // execution and from the routine's status pass through.
  if (r != 0) return call.prepare_result != 0 ? vak::VK_DBMS_ERROR : r;
  *new_state_id = id;
  *new_lineage_name = name;
  return 0;
}

// Wraps the uncommitted insert in its own transaction end: commit on success, rollback on any
// failure, a rejected lineage included.
int DB_sp_states_def_insert(db_connection* connection, const STATE* state, int32_t* new_state_id,
                            int32_t* new_lineage_name) {
  const int r = db_sp_states_def_insert_uncommitted(connection, state, new_state_id, new_lineage_name);
  if (r != 0) {
    db_rollback_ddlsql(connection);
    return r;
  }
  db_commit_ddlsql(connection);
  return 0;
}

// Expects the caller to roll back on failure, since earlier batches may already have deleted their
// states when a later one fails. With 450 ids there are three executions, of 200, 200 and 50 ids.
int db_sp_states_def_delete_uncommitted(db_connection* connection, const int32_t* state_ids, int32_t count) {
  if (count <= 0) return 0;
  if (state_ids == nullptr) return vak::VK_INVALID_POINTER;
  for (int32_t i = 0; i < count; ++i)
    if (state_ids[i] < 0) return vak::VK_INVALID_PARAM_VALUE;
  SQLHSTMT stmt = nullptr;
  if (db_open_cursor(connection, nullptr, &stmt) != 0) return vak::VK_DBMS_ERROR;
  int32_t status = 0;
  char message[256] = {};
  SQLLEN message_length = 0, status_ind = 0;
  // The batches run in one transaction: no commit until the last is done.
  for (const std::string& list : state_id_batches(state_ids, count)) {
    // The ids are formatted from int32_t values, so the array text holds digits and commas and
    // needs no quoting.
    const std::string sql = "SELECT * FROM vak.delete_state(ARRAY[" + list + "]::integer[])";
    SQLRETURN r = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (ok(r)) r = SQLBindCol(stmt, 1, SQL_C_SLONG, &status, 0, &status_ind);
    if (ok(r)) r = SQLBindCol(stmt, 2, SQL_C_CHAR, message, sizeof message, &message_length);
    // The buffers are shared by all batches; clearing them keeps the previous batch's answer from
    // being taken for this one's.
    status = 0;
    message[0] = '\0';
    message_length = 0;
    if (ok(r)) r = SQLExecute(stmt);
    if (ok(r)) r = SQLFetch(stmt);
    if (!ok(r)) {
      // The diagnostics belong to the statement handle, so they are recorded before it is closed.
      record(connection, &stmt, vak::VK_DBMS_ERROR);
      db_close_cursor(&stmt);
      return vak::VK_DBMS_ERROR;
    }
    if (status != 0) {
      const int code = routine_failure(connection, "Error executing stored procedure vak.delete_states",
                                       status, message, message_length);
      db_close_cursor(&stmt);
      return code;
    }
    // Closes the cursor but keeps the handle: a statement with an open cursor cannot be prepared
    // again for the next batch.
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  db_close_cursor(&stmt);
  return 0;
}

// The arguments are checked here as well as in the uncommitted form, so that a bad call returns
// before the rollback below and leaves the caller's open transaction alone.
int DB_sp_states_def_delete(db_connection* connection, const int32_t* state_ids, int32_t count) {
  if (count <= 0) return 0;
  if (state_ids == nullptr) return vak::VK_INVALID_POINTER;
  for (int32_t i = 0; i < count; ++i)
    if (state_ids[i] < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (const int r = db_sp_states_def_delete_uncommitted(connection, state_ids, count); r != 0) {
    // The error record is copied and put back around the rollback, so the caller sees why the
    // delete failed whatever the rollback writes there.
    const db_xerr kept = connection->xerr;
    db_rollback_ddlsql(connection);
    connection->xerr = kept;
    return r;
  }
  return db_commit_ddlsql(connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}

// The state's closing_time chooses the direction: non-zero closes the state, 0 reopens it.
// Reopening returns no time, so *closing_time then stays as it was.
int DB_sp_states_def_update(db_connection* connection, const STATE* state, int32_t* closing_time) {
  const bool close = state->closing_time != 0;
  int32_t id = state->state_id;
  SQL_TIMESTAMP_STRUCT when{};
  SQLLEN when_ind = 0;
  Call call(connection, close ? "SELECT * FROM vak.close_state(?)" : "SELECT * FROM vak.open_state(?)");
  call.in_int(&id);
  if (close) call.out(SQL_C_TYPE_TIMESTAMP, &when, sizeof when, &when_ind);
  const int r = call.run();
  if (r != 0) {
    // After a preparation failure r equals prepare_result and nothing ran, so there is nothing to
    // undo. An execution failure has prepare_result 0 and is rolled back.
    if (r != call.prepare_result) db_rollback_ddlsql(connection);
    return r;
  }
  if (call.status != 0) {
    const int code = call.failure(close ? "Error executing stored procedure vak.close_state"
                                        : "Error executing stored procedure vak.open_state");
    db_rollback_ddlsql(connection);
    return code;
  }
  // The time comes from the routine, not from the caller's state; a NULL time leaves the output
  // untouched.
  if (close && closing_time != nullptr && when_ind != SQL_NULL_DATA)
    *closing_time = db_timestamp_to_seconds(when);
  db_commit_ddlsql(connection);
  return 0;
}

int DB_sp_states_def_trim_lineage(db_connection* connection, int32_t state_id, int32_t low_state_id,
                                  int32_t high_state_id) {
  // Trimming happens when the state is the upper end of the range; for any other state the call
  // succeeds without reaching the database.
  if (state_id != high_state_id) return 0;
  int32_t high = high_state_id, low = low_state_id;
  Call call(connection, "SELECT * FROM vak.trim_state_lineage(?,?)");
  // The routine takes the high state first, the reverse of this function's parameter order.
  call.in_int(&high);
  call.in_int(&low);
  const int r = call.run();
  if (r != 0) {
    if (r != call.prepare_result) db_rollback_ddlsql(connection);
    return r;
  }
  if (call.status != 0) {
    const int code = call.failure("Error executing stored procedure vak.trim_state_lineage");
    db_rollback_ddlsql(connection);
    return code;
  }
  db_commit_ddlsql(connection);
  return 0;
}

// A yes is 0. A no arrives as a non-zero status and is returned as routine_failure's code, so it
// looks like any other routine error.
int DB_state_range_delete_ok(db_connection* connection, int32_t start_state_id, int32_t end_state_id) {
  int32_t start = start_state_id, end = end_state_id;
  Call call(connection, "SELECT * FROM vak.range_delete_ok(?,?)");
  call.in_int(&start);
  call.in_int(&end);
  if (const int r = call.run(); r != 0) return r;
  return call.status == 0 ? 0 : call.failure("Error executing stored procedure vak.range_delete_ok");
}

int DB_sp_versions_def_change_state(db_connection* connection, const VERSION* version, int32_t new_state_id) {
  std::string name = joined(vak::field_text(version->owner).c_str(), vak::field_text(version->name).c_str());
  // The old state is sent along with the new one, so the routine gets the state the caller
  // believes the version has.
  int32_t old_state = version->state_id, new_state = new_state_id;
  SQLLEN nts = SQL_NTS;
  Call call(connection, "SELECT * FROM vak.change_version_state(?,?,?)");
  call.in_text(name.data(), name.size(), &nts);
  call.in_int(&old_state);
  call.in_int(&new_state);
  if (const int r = call.run(); r != 0) return r;
  return call.status == 0 ? 0 : call.failure("Error executing stored procedure vak.change_version_state");
}

int DB_sp_versions_def_insert(db_connection* connection, const VERSION* version, int32_t unique_name,
                              char* name_out) {
  std::string name = vak::field_text(version->name), description = vak::field_text(version->description),
              parent_name = vak::field_text(version->parent_name),
              parent_owner = vak::field_text(version->parent_owner);
  SQLUINTEGER status = static_cast<SQLUINTEGER>(version->access);
  int32_t version_id = version->version_id, state_id = version->state_id, parent_id = version->parent_id;
  int32_t rule = unique_name ? 1 : 2;
  SQLLEN nts[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  // A parent id of 0 means no parent and is sent as NULL.
  SQLLEN parent_id_ind = parent_id == 0 ? SQL_NULL_DATA : 0;
  char stored[129] = {};
  SQLLEN stored_length = 0;
  Call call(connection, "SELECT * FROM vak.insert_version(?,?,?,?,?,?,?,?, ?) ");
  call.in_text(name.data(), 64, &nts[0]);
  call.in_uint(&status);
  call.in_int(&version_id);
  call.in_int(&state_id);
  call.in_text(description.data(), 65, &nts[1]);
  call.in_text(parent_name.data(), 64, &nts[2]);
  call.in_text(parent_owner.data(), 32, &nts[3]);
  call.in_int(&parent_id, &parent_id_ind);
  call.in_int(&rule);
  call.out(SQL_C_CHAR, stored, sizeof stored, &stored_length);
  if (const int r = call.run(); r != 0) return r;
  if (call.status != 0) return call.failure("Error executing stored procedure vak.insert_version");
  // The routine's name is fixed-width: kept up to 63 characters, the
  // padding blanks removed.
  std::size_t n = strnlen(stored, 63);
  while (n > 0 && stored[n - 1] == ' ') --n;
  // name_out needs room for 64 bytes, 63 characters and the terminator. It may be null when the
  // caller does not want the stored name.
  if (name_out != nullptr) {
    std::memcpy(name_out, stored, n);
    name_out[n] = '\0';
  }
  return 0;
}

int DB_sp_versions_def_delete(db_connection* connection, const char* owner, const char* name) {
  std::string version = joined(owner, name);
  SQLLEN nts = SQL_NTS;
  Call call(connection, "SELECT * FROM vak.delete_version(?) ");
  call.in_text(version.data(), version.size(), &nts);
  if (const int r = call.run(); r != 0) return r;
  return call.status == 0 ? 0 : call.failure("Error executing stored procedure vak.delete_version");
}

int DB_sp_versions_def_update(db_connection* connection, const VERSION* version) {
  std::string name = vak::field_text(version->name), owner = vak::field_text(version->owner),
              description = vak::field_text(version->description),
              parent_name = vak::field_text(version->parent_name),
              parent_owner = vak::field_text(version->parent_owner);
  SQLUINTEGER status = static_cast<SQLUINTEGER>(version->access);
  int32_t state_id = version->state_id, version_id = version->version_id, parent_id = version->parent_id;
  SQL_TIMESTAMP_STRUCT created = db_seconds_to_timestamp(version->creation_time);
  SQLLEN nts[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  // An empty description is sent as NULL, while the other texts go as they are, even when empty.
  SQLLEN description_ind = description.empty() ? SQL_NULL_DATA : SQL_NTS;
  // The placeholders build one vak.version_info row, so the binds below must follow the field
  // order of that type; a swapped pair of the same kind would not be noticed here.
  Call call(connection, "SELECT * FROM vak.update_version(ROW(?,?,?,?,?,?,?,?,?,?)::vak.version_info)");
  call.in_text(name.data(), 64, &nts[0]);
  call.in_text(owner.data(), 32, &nts[1]);
  call.in_uint(&status);
  call.in_int(&state_id);
  call.in_text(description.data(), 64, &description_ind);
  call.in_text(parent_name.data(), 64, &nts[2]);
  call.in_text(parent_owner.data(), 32, &nts[3]);
  call.in_timestamp(&created);
  call.in_int(&version_id);
  call.in_int(&parent_id);
  if (const int r = call.run(); r != 0) return r;
  return call.status == 0 ? 0 : call.failure("Error executing stored procedure vak.update_version");
}

int DB_sp_versions_def_rename(db_connection* connection, const char* owner, const char* old_name,
                              const char* new_name) {
  // A null pointer and an empty string are treated alike: both reach the routine as NULL.
  std::string o = owner ? owner : "", from = old_name ? old_name : "", to = new_name ? new_name : "";
  SQLLEN ind[3] = {o.empty() ? SQL_NULL_DATA : SQL_NTS, from.empty() ? SQL_NULL_DATA : SQL_NTS,
                   to.empty() ? SQL_NULL_DATA : SQL_NTS};
  Call call(connection, "SELECT * FROM vak.rename_version(?,?,?) ");
  call.in_text(o.data(), 128, &ind[0]);
  call.in_text(from.data(), 128, &ind[1]);
  call.in_text(to.data(), 128, &ind[2]);
  if (const int r = call.run(); r != 0) return r;
  return call.status == 0 ? 0
                          : call.failure("Error executing stored procedure vak.version_util.rename_version");
}
