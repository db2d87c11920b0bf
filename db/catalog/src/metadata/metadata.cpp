// METADATA rows read into records and written through their routines.
#include "dbcatalog/metadata.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/record_text.h"
#include "metadata/metadata_rows.h"
#include "support/catalog_state.h"
#include "support/routine_call.h"
#include "svrsys/debug.h"
#include "svrsys/helpers.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Column order here is a contract: bind_metadata_row defines its buffers in this order, and
// metadata_row_to_record tests NULLs by the same zero-based positions, so prop_value is 7 and
// creation_date is 9. A column added or moved needs all three changed together. The text stops
// before FROM so that each reader can append its own table and filter.
constexpr const char* kColumns =
    "SELECT record_id, object_name, object_database, object_owner, object_type, class_name, property, "
    "prop_value, description, creation_date";
constexpr int kIdsPerCall = 10;

std::string metadata_table(db_connection* connection) {
  char name[228] = {};
  db_metadata_name(connection, name);
  return name;
}

// Binds the string's own buffer, not a copy made here, so the caller must keep the string alive
// and unchanged until the statement has executed. The size counts the closing NUL: "abc" is bound
// with 4, and an empty string still gets 1 rather than 0.
int bind_text(db_cli* cli, std::string& value) {
  return db_cli_bind_by_pos(cli, SQL_C_CHAR, SQL_VARCHAR, value.size() + 1, value.data(),
                            static_cast<SQLLEN>(value.size() + 1), nullptr);
}

}  // namespace

namespace dbcatalog {

// Points the statement's ten result columns at the fields of the row, so each later fetch
// overwrites the same MetadataRow. The row must therefore outlive the fetching, and its values
// have to be converted or copied before the next fetch.
int bind_metadata_row(db_cli* cli, MetadataRow* row) {
  const DefinedColumn columns[10] = {
      {SQL_C_SLONG, &row->record_id, 0},
      {SQL_C_CHAR, row->object_name, sizeof row->object_name},
      {SQL_C_CHAR, row->object_database, sizeof row->object_database},
      {SQL_C_CHAR, row->object_owner, sizeof row->object_owner},
      {SQL_C_SLONG, &row->object_type, 0},
      {SQL_C_CHAR, row->class_name, sizeof row->class_name},
      {SQL_C_CHAR, row->property, sizeof row->property},
      {SQL_C_CHAR, row->prop_value, sizeof row->prop_value},
      {SQL_C_CHAR, row->description, sizeof row->description},
      {SQL_C_TYPE_TIMESTAMP, &row->created, sizeof row->created},
  };
  return define_columns(cli, columns, 10, row->ind);
}

// The row into the record: NULL texts empty, the date as local seconds. A
// text longer than its field is refused (-51, recorded), never cut.
int metadata_row_to_record(db_connection* connection, const MetadataRow& row, METADATA* out) {
  // The indicator decides whether a text is NULL, since the buffer itself need not have been
  // written for a NULL column.
  const auto text = [&row](int column, const char* value) {
    return row.ind[column] == SQL_NULL_DATA ? "" : value;
  };
  *out = METADATA{};
  // Collects the outcome of all the copies, so a text that does not fit is reported once, by
  // result() at the end. By then the other fields have been filled too, so a caller that gets an
  // error should not use the record.
  db_record_texts texts;
  out->record_id = row.record_id;
  texts.copy(out->object_name, text(1, row.object_name), "metadata.object_name");
  texts.copy(out->object_database, text(2, row.object_database), "metadata.object_database");
  texts.copy(out->object_owner, text(3, row.object_owner), "metadata.object_owner");
  out->object_type = row.object_type;
  texts.copy(out->class_name, text(5, row.class_name), "metadata.class_name");
  texts.copy(out->property, text(6, row.property), "metadata.property");
  texts.copy(out->property_value, text(7, row.prop_value), "metadata.prop_value");
  texts.copy(out->description, text(8, row.description), "metadata.description");
  // A NULL date leaves the zero set by the reset of the record above.
  if (row.ind[9] != SQL_NULL_DATA) out->creation_date = db_timestamp_to_seconds(row.created);
  return texts.result(connection);
}

// An empty body is accepted and means no filter; callers test for it before adding their own WHERE
// or AND. The body is stored even when it is refused, so only the return value tells whether it
// may go into a query.
int condition_body(const char* condition, std::string* body) {
  *body = db_where_body(condition);
  return body->empty() || db_is_single_statement(*body) ? 0 : vak::VK_INVALID_SQL;
}

int delete_metadata_ids(db_connection* connection, const std::vector<int32_t>& ids, bool commit) {
  // delete_metadata takes ten ids; an id of -1 matches no row. An empty
  // list still makes one call, so that a refusal of the routine shows.
  std::size_t at = 0;
  // With 12 ids the first call takes ids 0 to 9, and the second takes the last two and eight times
  // -1; the position is then 20 and the loop ends. Exactly 10 ids need a single call, because the
  // test comes after the position has moved on.
  do {
    std::vector<RoutineArg> args;
    for (int i = 0; i < kIdsPerCall; ++i, ++at)
      args.push_back(RoutineArg::integer(at < ids.size() ? ids[at] : -1));
    // A refusal leaves before the commit below. Deletes made by earlier calls of the same list are
    // neither committed nor rolled back here; that is left to the caller.
    if (const int r = call_routine(connection, "delete_metadata", args); r != 0) return r;
  } while (at < ids.size());
  if (commit) db_commit_ddlsql(connection);
  return 0;
}

// Works in two phases: all ids are read into memory first, then deleted in tens. The inner block
// ends the Statement before the first delete, so no rows are being deleted while the query that
// selects them is still being fetched.
int delete_selected_metadata(db_connection* connection, const std::string& sql,
                             const std::vector<std::string>& texts, bool commit) {
  std::vector<int32_t> ids;
  {
    Statement statement(connection);
    // A modifiable copy is needed because bind_text hands out a non-const pointer to each string's
    // data. It is declared outside the bind loop so the buffers are still there when the statement
    // executes.
    std::vector<std::string> values = texts;
    int32_t id = 0;
    SQLLEN indicator = 0;
    int r = db_cli_prepare(&statement, sql.c_str());
    for (std::size_t i = 0; r == 0 && i < values.size(); ++i) r = bind_text(&statement, values[i]);
    if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &id, 0, &indicator);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    while (r == 0) {
      r = db_cli_fetch(&statement);
      // Rows with a NULL id are skipped; otherwise the id left from an earlier row would be
      // collected again.
      if (r == 0 && indicator != SQL_NULL_DATA) ids.push_back(id);
    }
    // VK_FINISHED is the only good way out of the loop. A failed prepare, bind, define or execute
    // skips the loop with its own code and ends up here as well, so nothing is deleted from a
    // partly read list.
    if (r != vak::VK_FINISHED) {
      record_failure(connection, nullptr, &statement);
      return vak::VK_DBMS_ERROR;
    }
  }
  return delete_metadata_ids(connection, ids, commit);
}

}  // namespace dbcatalog

// Reads one row with a statement of its own, so a walk begun by DB_metadata_first is not
// disturbed. A failed prepare returns its own code, while later database failures are all turned
// into VK_DBMS_ERROR.
int DB_metadata_get_info_by_id(db_connection* connection, int32_t record_id, METADATA* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  const std::string sql =
      std::string(kColumns) + " FROM " + metadata_table(connection) + " WHERE record_id = ?";
  Statement statement(connection);
  auto row = std::make_unique<MetadataRow>();
  int r = db_cli_prepare(&statement, sql.c_str());
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return r;
  }
  r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &record_id, 0, nullptr);
  if (r == 0) r = bind_metadata_row(&statement, row.get());
  if (r != 0) {
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  // A missing row is an answer of its own: the code is put into xerr directly instead of being
  // taken from the statement by record_failure.
  if (r == vak::VK_FINISHED) {
    connection->xerr.code = vak::VK_METADATA_RECORD_NOEXIST;
    return vak::VK_METADATA_RECORD_NOEXIST;
  }
  if (r != 0) {
    VKS_print_debug(stderr, "S_metadata_get_info Execute/Fetch error (%d).\n", r);
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  return metadata_row_to_record(connection, *row, out);
}

// Opens the walk that DB_metadata_next continues and returns its first row. The condition wins:
// when it has a body, object_name is ignored, and with neither of them every row is read. The
// catalog state holds one metadata cursor, so a new call ends an earlier walk on the same state.
int DB_metadata_first(db_connection* connection, METADATA* out, const char* condition,
                      const char* object_name) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  db_catalog* state = state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  DB_instance_clear_xerr(connection);
  std::string body;
  if (const int r = condition_body(condition, &body); r != 0) return r;
  std::string sql = std::string(kColumns) + " FROM " + metadata_table(connection);
  std::vector<std::string> texts;
  if (!body.empty()) {
    sql += " WHERE " + body;
  } else if (object_name != nullptr && object_name[0] != '\0') {
    char database[32] = {}, owner[32] = {}, name[160] = {};
    db_split_table_name(connection, object_name, connection->user, database, owner, name);
    sql += " WHERE object_name = ? AND object_owner = ?";
    // The order must follow the question marks: name, then owner, then the database if it is added
    // below.
    texts = {name, owner};
    // A database part counts only when the name spells it out.
    const char* colon = std::strchr(object_name, ':');
    // Both a colon and a later dot are required: "sales:ann.orders" adds the database test, while
    // "ann.orders" and "sales:orders" do not.
    if (colon != nullptr && std::strchr(colon, '.') != nullptr) {
      sql += " AND object_database = ?";
      texts.emplace_back(database);
    }
  }
  sql += " ORDER BY record_id";

  db_cli* cli = &state->metadata_cursor;
  // The old cursor is freed before its bound texts are replaced, since its bindings point into
  // them. The open flag stays false until a first row has been fetched, so after a failure here
  // DB_metadata_next answers VK_FINISHED instead of fetching from a freed cursor.
  db_cli_free(cli);
  db_cli_init(connection, cli);
  state->metadata_cursor_open = false;
  // Texts and row live in the state rather than on the stack because the cursor stays open after
  // this function returns, and later fetches still write into that row.
  state->metadata_texts = std::move(texts);
  if (!state->metadata_row) state->metadata_row = std::make_unique<MetadataRow>();
  int r = db_cli_prepare(cli, sql.c_str());
  if (r != 0) {
    record_failure(connection, nullptr, cli);
    db_cli_free(cli);
    return r;
  }
  for (std::size_t i = 0; r == 0 && i < state->metadata_texts.size(); ++i)
    r = bind_text(cli, state->metadata_texts[i]);
  if (r == 0) r = bind_metadata_row(cli, state->metadata_row.get());
  if (r == 0) r = db_cli_execute_stmt(cli, 1);
  if (r == 0) r = db_cli_fetch(cli);
  if (r != 0) {
    // The failure has to be recorded before the cursor is freed, as the cursor is what it is read
    // from.
    record_failure(connection, nullptr, cli);
    db_cli_free(cli);
    return vak::VK_DBMS_ERROR;
  }
  state->metadata_cursor_open = true;
  return metadata_row_to_record(connection, *state->metadata_row, out);
}

// The two unnamed parameters have no effect; the query was fixed by DB_metadata_first. The end of
// the rows and a failed fetch both close the cursor, so further calls return VK_FINISHED until a
// new walk is opened.
int DB_metadata_next(db_connection* connection, METADATA* out, const char*, const char*) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  db_catalog* state = state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (!state->metadata_cursor_open) return vak::VK_FINISHED;
  db_cli* cli = &state->metadata_cursor;
  const int r = db_cli_fetch(cli);
  if (r == 0) return metadata_row_to_record(connection, *state->metadata_row, out);
  if (r != vak::VK_FINISHED) record_failure(connection, nullptr, cli);
  db_cli_free(cli);
  state->metadata_cursor_open = false;
  return r == vak::VK_FINISHED ? vak::VK_FINISHED : vak::VK_DBMS_ERROR;
}

// Sends one insert_metadata call per record and stops at the first refusal, with the earlier
// records already sent. Nothing is committed here. A count of zero or less sends nothing and
// returns 0.
int DB_sp_metadata_def_insert(db_connection* connection, const METADATA* records, int32_t count) {
  if (connection == nullptr || (records == nullptr && count > 0)) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  for (int32_t i = 0; i < count; ++i) {
    const METADATA& m = records[i];
    const std::vector<RoutineArg> args = {
        RoutineArg::integer(m.record_id),
        RoutineArg::string(m.object_name, sizeof m.object_name, false),
        RoutineArg::string(m.object_database, sizeof m.object_database, true),
        RoutineArg::string(m.object_owner, sizeof m.object_owner, false),
        RoutineArg::integer(m.object_type),
        RoutineArg::string(m.class_name, sizeof m.class_name, true),
        RoutineArg::string(m.property, sizeof m.property, true),
        RoutineArg::string(m.property_value, sizeof m.property_value, true),
        RoutineArg::string(m.description, 64, true),
    };
    if (const int r = call_routine(connection, "insert_metadata", args); r != 0) return r;
  }
  return 0;
}

// Only the class name, property, value and description are passed on, with the id to find the row;
// changes to the object's name, owner, database or type in the record are ignored. No commit is
// made here.
int DB_sp_metadata_def_update(db_connection* connection, const METADATA* record) {
  if (connection == nullptr || record == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  // The routine knows no missing row: it is found here first.
  {
    Statement statement(connection);
    const std::string sql = "SELECT 1 FROM " + metadata_table(connection) + " WHERE record_id = ?";
    int32_t id = record->record_id, one = 0;
    SQLLEN indicator = 0;
    int r = db_cli_prepare(&statement, sql.c_str());
    if (r == 0) r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr);
    if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &one, 0, &indicator);
    if (r == 0) r = db_cli_execute_stmt(&statement, 1);
    if (r == 0) r = db_cli_fetch(&statement);
    if (r == vak::VK_FINISHED) return vak::VK_TABLE_NOTREGISTERED;
    if (r != 0) {
      record_failure(connection, nullptr, &statement);
      return vak::VK_DBMS_ERROR;
    }
  }
  // The stamp: the current local time as the routine's timestamp text.
  VK_DATE now{};
  VKS_localtime(std::time(nullptr), &now);
  char stamp[96];
  // The tm fields count years from 1900 and months from 0: a tm_year of 124 with a tm_mon of 0
  // gives "2024-01".
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  const std::vector<RoutineArg> args = {
      RoutineArg::integer(record->record_id),
      RoutineArg::string(record->class_name, sizeof record->class_name, true),
      RoutineArg::string(record->property, sizeof record->property, true),
      RoutineArg::string(record->property_value, sizeof record->property_value, true),
      RoutineArg::string(record->description, 64, true),
      RoutineArg::string(stamp, sizeof stamp, false),
  };
  return call_routine(connection, "update_metadata", args);
}

// A count of 0 is valid even with a null list: it still makes one call to the routine, with ten
// times -1, and then commits. A negative count is refused because it would put the end of the
// range before its start.
int DB_sp_metadata_def_delete(db_connection* connection, int32_t count, const int32_t* record_ids) {
  if (connection == nullptr || (record_ids == nullptr && count > 0) || count < 0)
    return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  return delete_metadata_ids(connection, std::vector<int32_t>(record_ids, record_ids + count), true);
}

// Deletes and commits the metadata of one registered table, narrowed by the condition; without a
// condition, all rows matching the table go. A condition may qualify columns with the alias m.
int DB_sp_metadata_def_delete_by_where(db_connection* connection, const REGISTRATION* registration,
                                       const char* condition) {
  if (connection == nullptr || registration == nullptr) return vak::VK_INVALID_POINTER;
  DB_instance_clear_xerr(connection);
  std::string body;
  if (const int r = condition_body(condition, &body); r != 0) return r;
  std::string sql = "SELECT m.record_id FROM " + metadata_table(connection) +
                    " m WHERE m.object_type = 1 AND m.object_database = ? AND m.object_owner = ? AND "
                    "m.object_name = ?";
  // The parentheses keep the condition inside the table's tests. Without them, "property = 'a' OR
  // property = 'b'" would also select rows of other tables, because AND binds more tightly than
  // OR.
  if (!body.empty()) sql += " AND (" + body + ")";
  return delete_selected_metadata(
      connection, sql, {registration->database_name, registration->table_owner, registration->table_name},
      true);
}
