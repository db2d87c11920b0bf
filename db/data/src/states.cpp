// States in the database: the scan, the three lookups and the versioned
// tables a state modified.
#include "dbdata/states.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "svrsys/bitmap.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "versioning_state.h"

namespace dbdata {

// Reads states and what hangs on them: a state by id, whether it has children or versions, and
// which registered tables were modified in given states. The three single-state questions share
// state_lookup, which keeps one prepared statement per question in the connection's versioning
// record and reruns it with a new id. The yes/no questions run the same lookup and turn a missing
// row into the answer 0. The modified-table query prepares a statement per call, reads in blocks
// and sets bits in the caller's bitmap. The small helpers at the top also serve the routine calls.
bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The diagnostics are read from the handle, so this must come before the handle is closed.
void record(db_connection* connection, SQLHSTMT* handle, int code) {
  db_record_dbms_error(connection, db_get_diag_rec(connection, handle, code));
}

// The statement lives as long as its lookup record and is closed with it, not after each query.
StateLookup::~StateLookup() { db_close_cursor(&stmt); }

// Made at first use and then kept by the connection, so the returned pointer is borrowed. Null
// means that memory ran out.
db_versioning* versioning_of(db_connection* connection) {
  if (!connection->versioning) {
    try {
      connection->versioning = std::make_shared<db_versioning>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return connection->versioning.get();
}

}  // namespace dbdata

using namespace dbdata;

namespace {

// The values index both the connection's lookups and kConditions, so the three must keep the same
// order.
enum Lookup { kById = 0, kChildren = 1, kVersions = 2 };

// One state by the lookup's condition. 0, -172, -37, -12, -51.
int state_lookup(db_connection* connection, Lookup which, int32_t state_id, int with_lineage, STATE* out) {
  db_versioning* v = versioning_of(connection);
  if (v == nullptr) return vak::VK_OUT_OF_SVMEM;
  StateLookup& l = v->lookups[which];
  // The columns and the parameter are bound to fields of the lookup record, so they are set up
  // once per statement; later calls just change l.param.
  if (l.stmt == nullptr) {
    static const char* const kConditions[] = {
        "state_id = ?", "parent_state_id = ?",
        "state_id IN (SELECT state_id FROM vak.versions WHERE state_id = ?)"};
    char states[200] = {};
    db_states_name(connection, states);
    const std::string sql =
        std::string("SELECT state_id, owner,creation_time,closing_time,lineage_name FROM ") + states +
        " WHERE " + kConditions[which];
    int r = db_prepare_cursor(connection, nullptr, &l.stmt, sql.c_str());
    if (r == 0) {
      SQLRETURN b = SQLBindCol(l.stmt, 1, SQL_C_SLONG, &l.id, 0, nullptr);
      if (ok(b)) b = SQLBindCol(l.stmt, 2, SQL_C_CHAR, l.owner, sizeof l.owner, &l.owner_len);
      if (ok(b))
        b = SQLBindCol(l.stmt, 3, SQL_C_TYPE_TIMESTAMP, &l.created, sizeof l.created, &l.created_ind);
      if (ok(b)) b = SQLBindCol(l.stmt, 4, SQL_C_TYPE_TIMESTAMP, &l.closed, sizeof l.closed, &l.closed_ind);
      if (ok(b)) b = SQLBindCol(l.stmt, 5, SQL_C_SLONG, &l.lineage_name, 0, nullptr);
      if (ok(b))
        b = SQLBindParameter(l.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &l.param, 0,
                             nullptr);
      r = ok(b) ? 0 : b;
    }
    if (r != 0) {
      if (l.stmt != nullptr) record(connection, &l.stmt, r);
      db_close_cursor(&l.stmt);
      return vak::VK_DBMS_ERROR;
    }
  } else {
    // Ends any cursor left from an earlier run while keeping the prepared text and the bindings.
    SQLFreeStmt(l.stmt, SQL_CLOSE);
  }
  l.param = state_id;
  int32_t rows = 0;
  const int r = db_odbc_execute_fetch(connection, &l.stmt, 1, 1, &rows);
  // The row is already in the bound fields, so the cursor can be closed before the result is
  // judged.
  SQLFreeStmt(l.stmt, SQL_CLOSE);
  if (r == vak::VK_TABLE_NOEXIST) return r;
  // An empty result is a normal answer with its own code; the statement stays prepared for the
  // next call.
  if (r == DB_NO_MORE_ROWS) return vak::VK_STATE_NOEXIST;
  if (r != 0) {
    db_xerr_default_dbms_error(connection);
    db_close_cursor(&l.stmt);
    return vak::VK_DBMS_ERROR;
  }
  out->state_id = l.id;
  out->lineage_name = l.lineage_name;
  // The reported length is used when it fits the caller's field with a terminator. Otherwise the
  // text is measured, up to one byte less than the field, so the zeroed field stays terminated.
  const std::size_t n = l.owner_len > 0 && static_cast<std::size_t>(l.owner_len) < sizeof out->owner
                            ? static_cast<std::size_t>(l.owner_len)
                            : strnlen(l.owner, sizeof out->owner - 1);
  std::memset(out->owner, 0, sizeof out->owner);
  std::memcpy(out->owner, l.owner, n);
  out->creation_time = db_timestamp_to_seconds(l.created);
  // A NULL closing time marks an open state and becomes 0, the value the state routines also take
  // for open.
  out->closing_time = l.closed_ind == SQL_NULL_DATA ? 0 : db_timestamp_to_seconds(l.closed);
  // Without this flag the lineage fields of `out` are not written, so they keep what the caller
  // had there. With it, the encoded bytes are handed over to `out`.
  if (with_lineage) {
    std::vector<int32_t> ids;
    if (const int e = db_state_lineage_ids(connection, out->lineage_name, out->state_id, &ids); e != 0)
      return e;
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    if (db_encode_state_lineage(ids, &bytes, &length) != 0) return vak::VK_OUT_OF_SVMEM;
    out->lineage = bytes;
    out->lineage_length = length;
  }
  // Set last, so a lookup that fails on the lineage leaves the tag unwritten although other fields
  // are already filled. The four bytes include the terminator.
  std::memcpy(out->tag, "StA", 4);
  return 0;
}

int answer_of(db_connection* connection, Lookup which, int32_t state_id, int32_t* answer) {
  *answer = 0;
  // Asked for without a lineage, so the scratch record holds no allocated bytes to release.
  STATE scratch{};
  const int r = state_lookup(connection, which, state_id, 0, &scratch);
  if (r == 0) *answer = 1;
  // No matching row is a successful "no"; other errors are passed on with the answer left at 0.
  return r == vak::VK_STATE_NOEXIST ? 0 : r;
}

int obsolete(const char* name) {
  VKS_message(vak::MsgLevel::kError, "Obsolete function %s() called!\n", name);
  return vak::VK_FAILURE;
}

}  // namespace

int DB_state_scan(db_connection* connection, int step, const char* condition, int with_lineage, STATE* out) {
  return db_state_cursor(connection, step, condition, with_lineage, DB_STATES_CURRENT, out);
}

int DB_state_get_by_id(db_connection* connection, int32_t state_id, int with_lineage, STATE* out) {
  return state_lookup(connection, kById, state_id, with_lineage, out);
}

int DB_state_has_children(db_connection* connection, int32_t state_id, int32_t* answer) {
  return answer_of(connection, kChildren, state_id, answer);
}

int DB_state_has_versions(db_connection* connection, int32_t state_id, int32_t* answer) {
  return answer_of(connection, kVersions, state_id, answer);
}

// Uses the list form with a list of one id.
int DB_state_get_modified_mvtables(db_connection* connection, const STATE* state, VKS_BITMAP* tables) {
  const std::string id = std::to_string(state->state_id);
  return DB_state_list_get_modified_mvtables(connection, nullptr, id.c_str(), tables);
}

// `state_ids` goes into the IN list as it stands, so it must be a non-empty, comma-separated list
// of ids. Bits are added to the bitmap; those already set stay set.
int DB_state_list_get_modified_mvtables(db_connection* connection, void*, const char* state_ids,
                                        VKS_BITMAP* tables) {
  DB_instance_clear_xerr(connection);
  const std::string sql =
      std::string("SELECT registration_id FROM vak.mvtables_modified WHERE state_id IN (") + state_ids + ")";
  SQLHSTMT stmt = nullptr;
  if (const int r = db_prepare_cursor(connection, nullptr, &stmt, sql.c_str()); r != 0) {
    db_close_cursor(&stmt);
    return r;
  }
  int32_t ids[kBlock] = {};
  // The array takes a whole block, one id per row, so its length must match the kBlock given to
  // both fetch calls.
  if (!ok(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, sizeof ids[0], nullptr))) {
    record(connection, &stmt, vak::VK_DBMS_ERROR);
    db_close_cursor(&stmt);
    return vak::VK_DBMS_ERROR;
  }
  int32_t rows = 0;
  int r = db_odbc_execute_fetch(connection, &stmt, 1, kBlock, &rows);
  if (r == vak::VK_TABLE_NOEXIST) {
    // No modification table: nothing was modified.
    DB_instance_clear_xerr(connection);
    db_close_cursor(&stmt);
    return 0;
  }
  while (r == 0) {
    // Registration ids start at 1 and bits at 0: id 1 sets bit 0, and with a bit_count of 64 id 64
    // sets bit 63 while id 65 is skipped.
    for (int32_t i = 0; i < rows; ++i)
      if (ids[i] > 0 && ids[i] <= tables->bit_count) VKS_Bitmap_Set(tables, ids[i] - 1, 1);
    // A block that is not full was the last one. When the rows exactly fill a block, one more
    // fetch is needed to find the end.
    if (rows < kBlock) break;
    r = db_odbc_fetch_rows(&stmt, kBlock, &rows);
    if (r != 0 && r != DB_NO_MORE_ROWS) record(connection, &stmt, r);
  }
  db_close_cursor(&stmt);
  // DB_NO_MORE_ROWS is the ordinary end, also for a first fetch without rows, and counts as
  // success.
  if (r != 0 && r != DB_NO_MORE_ROWS) {
    db_xerr_default_dbms_error(connection);
    return vak::VK_DBMS_ERROR;
  }
  return 0;
}

// This call and the list form below succeed without touching the database or their arguments.
int DB_state_unflag_modified_mvtables(db_connection*, const STATE*) { return 0; }
int DB_state_list_unflag_modified_mvtables(db_connection*, const STATE*, int32_t) { return 0; }

// Kept as a callable entry that logs an error and returns VK_FAILURE without any database work, as
// do the two below.
int DB_states_def_delete(db_connection*, const STATE*) { return obsolete("DB_states_def_delete"); }
int DB_states_def_trim_lineage(db_connection*, const STATE*) {
  return obsolete("DB_states_def_trim_lineage");
}
int DB_states_def_update(db_connection*, const STATE*) { return obsolete("DB_states_def_update"); }
