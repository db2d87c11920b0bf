// Reading, printing and keeping DBMS diagnostics.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstate.h"
#include "internal.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace dbcore {

// Turns the first driver diagnostic of an ODBC handle into a SQLSTATE, native number and message,
// and keeps such failures in the error record of a connection or a stream. The readers fetch the
// diagnostic, replace its native number from the state rules, then roll back if the state demands
// it. That order matters, because SQLEndTran on a connection handle replaces the handle's own
// diagnostics. Recording is a separate step for the caller. A stream's record is reached through a
// locator installed at run time; without one, nothing is kept for a stream.
void read_diag(SQLSMALLINT handle_type, SQLHANDLE handle, char* sqlstate, SQLINTEGER* native, char* message,
               SQLSMALLINT message_size) {
  SQLCHAR state[6] = {};
  SQLSMALLINT length = 0;
  // The outputs stay untouched here, so the caller must have initialised them, as db_cli_error
  // does.
  if (handle == nullptr) return;
  const SQLRETURN r = SQLGetDiagRec(handle_type, handle, 1, state, native,
                                    reinterpret_cast<SQLCHAR*>(message), message_size, &length);
  if (SQL_SUCCEEDED(r)) {
    // The destination needs six bytes: five characters of SQLSTATE and the terminator.
    std::memcpy(sqlstate, state, 6);
    sqlstate[5] = '\0';
  } else {
    sqlstate[0] = '\0';
    message[0] = '\0';
    *native = 0;
  }
  // The driver appends its own line to the server's message; keep the text
  // as it came, cut at the buffer.
  message[message_size - 1] = '\0';
}

void release_after_lock_failure(SQLHDBC hdbc, std::string_view sqlstate) {
  if (hdbc != nullptr && db_sqlstate_needs_rollback(sqlstate)) SQLEndTran(SQL_HANDLE_DBC, hdbc, SQL_ROLLBACK);
}

}  // namespace dbcore

namespace {

// Set once by the data-access code, read by every thread.
std::atomic<db_stream_xerr_locator> g_stream_locator{nullptr};

// Sets the code to VK_DBMS_ERROR whatever status the caller has in mind; a caller that wants
// another code must set it afterwards.
void keep(db_xerr* xerr, int32_t native, const char* message, const char* sqlstate) {
  xerr->code = vak::VK_DBMS_ERROR;
  xerr->native = native;
  dbcore::copy_text(xerr->message, message);
  dbcore::copy_text(xerr->text, sqlstate);
}

}  // namespace

// A statement takes precedence over the connection, which is then used only for the rollback.
// Reading a diagnostic can therefore end the connection's transaction. The code is carried along
// and does not affect the lookup.
db_diag db_get_diag_rec(db_connection* connection, SQLHSTMT* statement, int32_t code) {
  db_diag diag;
  diag.code = code;
  SQLINTEGER native = 0;
  if (statement != nullptr)
    dbcore::read_diag(SQL_HANDLE_STMT, *statement, diag.sqlstate, &native, diag.message, sizeof diag.message);
  else if (connection != nullptr)
    dbcore::read_diag(SQL_HANDLE_DBC, connection->hdbc, diag.sqlstate, &native, diag.message,
                      sizeof diag.message);
  // The driver's native number is always 1; where the failure has a native
  // number that callers test, that number stands in its place.
  const db_state_rule* rule = db_state_lookup(diag.sqlstate);
  // With a driver number of 1, a rule whose native is -289 gives -289; a rule whose native is 0,
  // or no rule, leaves 1.
  diag.native = rule != nullptr && rule->native != 0 ? rule->native : native;
  if (connection != nullptr) dbcore::release_after_lock_failure(connection->hdbc, diag.sqlstate);
  return diag;
}

// The handle kind picks which handle is read, so it must name the one the failed call used;
// db_odbc_execute_ddlsql switches it to the connection before its commit. The old error is cleared
// first, so an invalid kind leaves no stale one.
void db_cli_error(db_cli* cli) {
  cli->native = 0;
  cli->message[0] = '\0';
  cli->sqlstate[0] = '\0';
  SQLINTEGER native = 0;
  if (cli->handle_kind == SQL_HANDLE_DBC)
    dbcore::read_diag(SQL_HANDLE_DBC, cli->hdbc, cli->sqlstate, &native, cli->message, sizeof cli->message);
  else if (cli->handle_kind == SQL_HANDLE_STMT)
    dbcore::read_diag(SQL_HANDLE_STMT, cli->hstmt, cli->sqlstate, &native, cli->message, sizeof cli->message);
  else {
    VKS_print_debug(stderr, "db_cli_error: invalid SQL handle\n");
    return;
  }
  const db_state_rule* rule = db_state_lookup(cli->sqlstate);
  cli->native = rule != nullptr && rule->native != 0 ? rule->native : native;
  dbcore::release_after_lock_failure(cli->hdbc, cli->sqlstate);
}

int db_cli_sqlstate_is(const db_cli* cli, const char* state) {
  return state != nullptr && std::strcmp(cli->sqlstate, state) == 0 ? 1 : 0;
}

// Logs even without a connection. The diagnostic's own code goes to the log only, since the record
// gets VK_DBMS_ERROR.
void db_record_dbms_error(db_connection* connection, db_diag diag) {
  VKS_message(vak::MsgLevel::kError, "VAK_Database Error: %d\n%s\n", diag.code, diag.sqlstate);
  VKS_message(vak::MsgLevel::kError, "ODBC Error: %s\n", diag.sqlstate);
  VKS_message(vak::MsgLevel::kError, "Database Error: %ld\n", static_cast<long>(diag.native));
  VKS_message(vak::MsgLevel::kError, "Error Message: %s\n", diag.message);
  if (connection != nullptr) keep(&connection->xerr, diag.native, diag.message, diag.sqlstate);
}

void db_record_stream_dbms_error(db_stream* stream, db_diag diag) {
  VKS_message(vak::MsgLevel::kError, "VAK_ODBC_STREAM Error: %d\n%s\n", diag.code, diag.message);
  if (db_xerr* xerr = db_stream_xerr(stream)) keep(xerr, diag.native, diag.message, diag.sqlstate);
}

namespace {

// The stream's record wins and the connection's is the fallback, so a refusal is written to one of
// them, not both.
db_xerr* refusal_record(db_connection* connection, db_stream* stream) {
  if (db_xerr* kept = stream != nullptr ? db_stream_xerr(stream) : nullptr) return kept;
  return connection != nullptr ? &connection->xerr : nullptr;
}

}  // namespace

int db_refuse_right(db_connection* connection, db_stream* stream, const char* what,
                    const std::string& object) {
  // Sized like the record's message, so snprintf cuts a long object name at the limit the record
  // has anyway.
  char message[sizeof db_xerr{}.message];
  std::snprintf(message, sizeof message, "%s lacks %s on %s (%d)",
                connection != nullptr ? connection->user : "", what, object.c_str(), vak::VK_NO_PERMISSIONS);
  if (db_xerr* kept = refusal_record(connection, stream)) {
    keep(kept, 0, message, "");
    // Must follow keep, which has just written VK_DBMS_ERROR here.
    kept->code = vak::VK_NO_PERMISSIONS;
  }
  return vak::VK_NO_PERMISSIONS;
}

// Keeps the server's own text and SQLSTATE, where db_refuse_right composes a message. The status
// is returned even when there is no record to write.
int db_refuse_by_database(db_connection* connection, db_stream* stream, const db_diag& diag) {
  if (db_xerr* kept = refusal_record(connection, stream)) {
    keep(kept, diag.native, diag.message, diag.sqlstate);
    kept->code = vak::VK_NO_PERMISSIONS;
  }
  return vak::VK_NO_PERMISSIONS;
}

void db_cli_error_to_stream(db_cli* cli, db_stream* stream) {
  if (db_xerr* xerr = db_stream_xerr(stream)) keep(xerr, cli->native, cli->message, cli->sqlstate);
}

void db_cli_error_to_instance(db_connection* connection, db_cli* cli) {
  if (connection != nullptr) keep(&connection->xerr, cli->native, cli->message, cli->sqlstate);
}

// Fills in a code only where none is set, so a more specific one survives.
void db_xerr_default_dbms_error(db_connection* connection) {
  if (connection->xerr.code == 0) connection->xerr.code = vak::VK_DBMS_ERROR;
}

// A message "abc" with the text "x" becomes "abc(x)". The result is 0 even when the addition is
// left out.
int db_xerr_append_text(db_connection* connection, const char* text) {
  if (text == nullptr) return 0;
  std::string message = connection->xerr.message;
  message += '(';
  message += text;
  message += ')';
  // Only when the whole addition fits: a cut parenthesis would mislead.
  if (message.size() < sizeof connection->xerr.message) dbcore::copy_text(connection->xerr.message, message);
  return 0;
}

// Copies code, native number and message but empties the text field, so the connection's SQLSTATE
// does not reach the stream.
void db_xerr_copy_to_stream(db_connection* connection, db_stream* stream) {
  db_xerr* xerr = db_stream_xerr(stream);
  if (xerr == nullptr) return;
  xerr->native = connection->xerr.native;
  xerr->code = connection->xerr.code;
  dbcore::copy_text(xerr->message, connection->xerr.message);
  xerr->text[0] = '\0';
}

db_xerr DB_instance_get_xerr(db_connection* connection) { return connection->xerr; }

// Drops leading bracketed prefixes and folds each run of blanks into one space: "[A][B] no\n such
// row " gives "no such row".
std::string DB_instance_failure_line(db_connection* connection) {
  if (connection == nullptr) return {};
  std::string_view text(connection->xerr.message,
                        strnlen(connection->xerr.message, sizeof connection->xerr.message));
  while (!text.empty() && text.front() == '[') {
    const size_t end = text.find(']');
    // An unclosed bracket is kept as part of the text; without this stop the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

namespace {

// Clears a record; one that is clear already (as every row of a fetch finds
// it) is left alone rather than rewritten whole, 4.6 KB a call.
void clear(db_xerr& x) {
  // Testing the first byte of each string is enough, since an empty string starts with its
  // terminator.
  if (x.code != 0 || x.native != 0 || x.message[0] != '\0' || x.text[0] != '\0') x = db_xerr{};
}

}  // namespace

void DB_instance_clear_xerr(db_connection* connection) { clear(connection->xerr); }

// Returns a copy, so later changes to the stream's record do not show in it; without a record the
// caller gets a default one.
db_xerr DB_stream_get_xerr(db_stream* stream) {
  const db_xerr* xerr = db_stream_xerr(stream);
  return xerr != nullptr ? *xerr : db_xerr{};
}

void DB_stream_clear_xerr(db_stream* stream) {
  if (db_xerr* xerr = db_stream_xerr(stream)) clear(*xerr);
}

void db_set_stream_xerr_locator(db_stream_xerr_locator locator) { g_stream_locator = locator; }

db_xerr* db_stream_xerr(db_stream* stream) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces the locator in between. Callers must expect a null result.
  const db_stream_xerr_locator locator = g_stream_locator.load();
  return stream != nullptr && locator != nullptr ? locator(stream) : nullptr;
}
