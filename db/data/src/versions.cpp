// Versions in the database: the scan and the two lookups.
#include "dbdata/versions.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/record_text.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "versioning_state.h"

using namespace dbdata;

namespace {

// Reads version rows through ODBC into fixed-width column buffers and turns one row at a time into
// a VERSION record. The scan and the single-row lookups share the same select list, binding and
// row conversion, so they fill records alike. The scan keeps its cursor with the connection and
// moves through blocks of kBlock rows from call to call, while a lookup uses a cursor of its own
// that ends with the call. Either way the buffers are allocated first, then bound, then fetched
// into. The select list's order must match the column numbers in bind_cursor, and its text ends in
// FROM so that the table name can follow.
constexpr const char* kColumns =
    "SELECT name,owner,version_id,status,state_id,description,       parent_name,parent_owner,"
    "parent_version_id,       creation_time FROM   ";

// Widths of the text columns as bound: room for every value of the
// table's columns (VARCHAR(64), (32) and (65) count characters, up to 4
// bytes each) and the driver's terminator, so that the driver never cuts
// one; the record's fields are narrower.
constexpr int kName = 64 * 4 + 1, kOwner = 32 * 4 + 1, kText = 65 * 4 + 1;

// Copies a fetched text into a record field whole, empty for NULL; a longer
// one is refused by `texts` (never cut).
template <std::size_t N>
void put(db_record_texts& texts, char (&field)[N], const char* value, SQLLEN indicator, const char* column) {
  std::memset(field, 0, N);
  if (indicator == SQL_NULL_DATA) return;
  // The indicator gives the value's length in bytes; strnlen ends the text earlier if a zero byte
  // comes first.
  texts.copy(field, std::string_view(value, strnlen(value, static_cast<std::size_t>(indicator))), column);
}

// Shared body of the four DB_versions_def_ calls below: they ignore their arguments, log their own
// name and fail without touching the database.
int obsolete(const char* name) {
  VKS_message(vak::MsgLevel::kError, "Obsolete function %s() called!\n", name);
  return vak::VK_FAILURE;
}

// Binds by column: each array holds one element per row, and the driver steps through it by the
// width given here. The vectors must already have their full size and must not be reallocated
// while bound, since the driver keeps their addresses. The first failing bind skips the rest, and
// its return code is the result.
int bind_cursor(VersionCursor& c) {
  SQLRETURN r = SQLBindCol(c.stmt, 1, SQL_C_CHAR, c.name.data(), kName, c.name_ind.data());
  if (ok(r)) r = SQLBindCol(c.stmt, 2, SQL_C_CHAR, c.owner.data(), kOwner, c.owner_ind.data());
  // Columns 3 to 5 have no indicator array, so they must not be NULL in the table: ODBC has no
  // place to report one and raises an error instead.
  if (ok(r)) r = SQLBindCol(c.stmt, 3, SQL_C_SLONG, c.version_id.data(), sizeof(int32_t), nullptr);
  if (ok(r)) r = SQLBindCol(c.stmt, 4, SQL_C_ULONG, c.status.data(), sizeof(SQLUINTEGER), nullptr);
  if (ok(r)) r = SQLBindCol(c.stmt, 5, SQL_C_SLONG, c.state_id.data(), sizeof(int32_t), nullptr);
  if (ok(r)) r = SQLBindCol(c.stmt, 6, SQL_C_CHAR, c.description.data(), kText, c.description_ind.data());
  if (ok(r)) r = SQLBindCol(c.stmt, 7, SQL_C_CHAR, c.parent_name.data(), kName, c.parent_name_ind.data());
  if (ok(r)) r = SQLBindCol(c.stmt, 8, SQL_C_CHAR, c.parent_owner.data(), kOwner, c.parent_owner_ind.data());
  if (ok(r))
    r = SQLBindCol(c.stmt, 9, SQL_C_SLONG, c.parent_id.data(), sizeof(int32_t), c.parent_id_ind.data());
  if (ok(r))
    r = SQLBindCol(c.stmt, 10, SQL_C_TYPE_TIMESTAMP, c.created.data(), sizeof(SQL_TIMESTAMP_STRUCT),
                   c.created_ind.data());
  return ok(r) ? 0 : r;
}

void allocate(VersionCursor& c) {
  // One block of names takes 100 * 257 = 25,700 bytes.
  c.name.assign(kBlock * kName, 0);
  c.owner.assign(kBlock * kOwner, 0);
  c.description.assign(kBlock * kText, 0);
  c.parent_name.assign(kBlock * kName, 0);
  c.parent_owner.assign(kBlock * kOwner, 0);
  c.version_id.assign(kBlock, 0);
  c.state_id.assign(kBlock, 0);
  c.parent_id.assign(kBlock, 0);
  c.status.assign(kBlock, 0);
  c.created.assign(kBlock, SQL_TIMESTAMP_STRUCT{});
  for (auto* v : {&c.description_ind, &c.parent_name_ind, &c.parent_owner_ind, &c.parent_id_ind,
                  &c.created_ind, &c.name_ind, &c.owner_ind})
    v->assign(kBlock, 0);
}

// Row k of the block into the record. 0, or -51 (recorded in the
// connection) for a text longer than its field of the record.
int fill(db_connection* connection, const VersionCursor& c, int k, VERSION* out) {
  std::memset(out, 0, sizeof *out);
  // Four bytes: the three letters and their terminator.
  std::memcpy(out->tag, "VeR", 4);
  db_record_texts texts;
  // Row k starts at k * kName, so row 2 begins at byte 514.
  put(texts, out->name, &c.name[static_cast<std::size_t>(k) * kName], c.name_ind[k], "versions.name");
  put(texts, out->owner, &c.owner[static_cast<std::size_t>(k) * kOwner], c.owner_ind[k], "versions.owner");
  out->version_id = c.version_id[k];
  out->access = static_cast<int32_t>(c.status[k]);
  out->state_id = c.state_id[k];
  put(texts, out->description, &c.description[static_cast<std::size_t>(k) * kText], c.description_ind[k],
      "versions.description");
  put(texts, out->parent_name, &c.parent_name[static_cast<std::size_t>(k) * kName], c.parent_name_ind[k],
      "versions.parent_name");
  put(texts, out->parent_owner, &c.parent_owner[static_cast<std::size_t>(k) * kOwner], c.parent_owner_ind[k],
      "versions.parent_owner");
  // For a NULL the driver sets only the indicator and leaves the number as it was, so without this
  // test a value from an earlier block could appear as the parent.
  out->parent_id = c.parent_id_ind[k] == SQL_NULL_DATA ? 0 : c.parent_id[k];
  out->creation_time = db_timestamp_to_seconds(c.created[k]);
  // Text refusals gather in `texts` and are reported once here, after the other fields are filled.
  return texts.result(connection);
}

// One version by the condition with one bound parameter set up by bind.
template <typename Bind>
int version_lookup(db_connection* connection, const char* condition, Bind bind, VERSION* out) {
  char versions[200] = {};
  db_versions_name(connection, versions);
  const std::string sql = std::string(kColumns) + versions + " WHERE " + condition;
  // A local cursor leaves the connection's running scan undisturbed, and its destructor releases
  // it on each return below.
  VersionCursor c;
  if (const int r = db_prepare_cursor(connection, nullptr, &c.stmt, sql.c_str()); r != 0) {
    db_close_cursor(&c.stmt);
    return r;
  }
  allocate(c);
  int r = bind_cursor(c);
  // The driver keeps the addresses of the bound values and reads them at execution, so the callers
  // hold them in locals that outlive this call.
  if (r == 0) r = bind(c.stmt);
  if (r != 0) {
    record(connection, &c.stmt, r);
    return vak::VK_DBMS_ERROR;
  }
  int32_t rows = 0;
  r = db_odbc_execute_fetch(connection, &c.stmt, 1, 1, &rows);
  // A missing table and a missing row keep codes of their own; other failures become
  // VK_DBMS_ERROR.
  if (r == vak::VK_TABLE_NOEXIST) return r;
  if (r == DB_NO_MORE_ROWS) return vak::VK_VERSION_NOEXIST;
  if (r != 0) {
    db_xerr_default_dbms_error(connection);
    return vak::VK_DBMS_ERROR;
  }
  return fill(connection, c, 0, out);
}

}  // namespace

namespace dbdata {

// Also runs on a cursor that was never opened, as the first step of a scan and the destructor call
// it regardless. Clearing the vectors keeps their capacity for the next scan.
void VersionCursor::release() {
  close();
  name.clear();
  owner.clear();
  description.clear();
  parent_name.clear();
  parent_owner.clear();
}

}  // namespace dbdata

// A connection has one scan at a time. DB_STEP_FIRST drops the previous one, builds the query and
// returns its first row; a step other than first or close returns the next row and ignores the
// condition.
int DB_version_scan(db_connection* connection, int step, const char* condition, VERSION* out) {
  db_versioning* v = versioning_of(connection);
  if (v == nullptr) return vak::VK_OUT_OF_SVMEM;
  VersionCursor& c = v->versions;
  if (step == DB_STEP_CLOSE) {
    c.release();
    return 0;
  }
  if (step == DB_STEP_FIRST) {
    c.release();
    try {
      allocate(c);
    } catch (const std::bad_alloc&) {
      return vak::VK_OUT_OF_SVMEM;
    }
    char versions[200] = {};
    db_versions_name(connection, versions);
    // An empty body selects every version, with no WHERE added.
    const std::string body = db_where_body(condition);
    if (!body.empty() && !db_is_single_statement(body)) {
      c.release();
      return vak::VK_INVALID_SQL;
    }
    const std::string sql = std::string(kColumns) + versions + (body.empty() ? "" : " WHERE " + body);
    if (const int r = db_prepare_cursor(connection, nullptr, &c.stmt, sql.c_str()); r != 0) {
      c.release();
      return r;
    }
    if (const int r = bind_cursor(c); r != 0) {
      // The diagnostic is read from the statement, so it must be recorded before release.
      record(connection, &c.stmt, r);
      c.release();
      return vak::VK_DBMS_ERROR;
    }
    if (const int r = db_block_scan_execute(connection, &c, kBlock); r != 0) {
      c.release();
      return r;
    }
  } else if (!c.open) {
    // A next step needs a scan that DB_STEP_FIRST has opened.
    return vak::VK_OUT_OF_CONTEXT;
  }
  const int k = db_block_scan_next(connection, &c, kBlock);
  // A negative value is a code rather than a row index; it goes to the caller unchanged and the
  // scan ends.
  if (k < 0) {
    c.release();
    return k;
  }
  // A text refused here does not release the cursor, so the caller can still step to the following
  // row.
  return fill(connection, c, k, out);
}

int DB_version_get_by_name(db_connection* connection, const char* owner, const char* name, VERSION* out) {
  if (owner == nullptr || name == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  // Owners are role names, stored and compared exactly as the server names
  // roles: "Alice" and "alice" are two owners.
  char exact[32] = {};
  // At most 31 bytes are copied into the zeroed array, which leaves the terminator that SQL_NTS
  // relies on.
  std::memcpy(exact, owner, strnlen(owner, sizeof exact - 1));
  // A writable copy, because SQLBindParameter takes a non-const pointer.
  std::string wanted(name);
  SQLLEN nts1 = SQL_NTS, nts2 = SQL_NTS;
  return version_lookup(
      connection, "owner = ? AND name = ?",
      [&](SQLHSTMT stmt) {
        SQLRETURN r = SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, exact,
                                       sizeof exact, &nts1);
        if (ok(r))
          r = SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, wanted.data(),
                               static_cast<SQLLEN>(wanted.size() + 1), &nts2);
        return ok(r) ? 0 : static_cast<int>(r);
      },
      out);
}

int DB_version_get_by_id(db_connection* connection, int32_t version_id, VERSION* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  int32_t id = version_id;
  return version_lookup(
      connection, "version_id = ?",
      [&](SQLHSTMT stmt) {
        const SQLRETURN r =
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
        return ok(r) ? 0 : static_cast<int>(r);
      },
      out);
}

int DB_versions_def_change_state(db_connection*, const VERSION*) {
  return obsolete("DB_versions_def_change_state");
}
int DB_versions_def_delete(db_connection*, const VERSION*) { return obsolete("DB_versions_def_delete"); }
int DB_versions_def_rename(db_connection*, const VERSION*) { return obsolete("DB_versions_def_rename"); }
int DB_versions_def_update(db_connection*, const VERSION*) { return obsolete("DB_versions_def_update"); }
