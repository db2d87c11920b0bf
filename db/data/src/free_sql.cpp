// A client's own SQL statement on a stream.
#include "dbdata/free_sql.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/query_text.h"
#include "dbcore/sqlstates.h"
#include "dbcore/stream.h"
#include "dbcore/types.h"
#include "dbdata/stream.h"
#include "stream_data.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// A text refused before it reaches the database: -42, the reason in the
// stream's extended error (SQLSTATE 42601).
int refused(db_stream* stream, const std::string& why) {
  db_diag diag;
  diag.code = vak::VK_INVALID_SQL;
  std::snprintf(diag.sqlstate, sizeof diag.sqlstate, "%s", sqlstate::kSyntaxError);
  std::snprintf(diag.message, sizeof diag.message, "%s", why.c_str());
  db_record_stream_dbms_error(stream, diag);
  return vak::VK_INVALID_SQL;
}

}  // namespace

int DB_stream_free_sql_prepare(db_stream* stream, const char* sql) {
  if (stream == nullptr || stream->data == nullptr || sql == nullptr) return vak::VK_INVALID_POINTER;
  // One statement per prepare: a second one would run with the first and keep
  // its locks in the stream's transaction until the client ends. Blanks,
  // semicolons and comments that end it are no second statement, and are
  // left out: the driver adds its own statements behind the text, which a
  // closing line comment would take in.
  DB_stream_clear_xerr(stream);
  const std::string text = db_escape_literals_marked_upper(db_statement_without_end(sql));
  if (const std::string why = db_single_statement_refusal(text); !why.empty()) return refused(stream, why);
  // The marker of the server's own binary reads would free the text's blobs
  // of their limit.
  if (text.find(DB_SERVER_BINARY_READ) != std::string::npos)
    return refused(stream,
                   vak::format("The text holds the comment %s, which only the server's own reads carry (%d)",
                               DB_SERVER_BINARY_READ, vak::VK_INVALID_SQL));
  if (db_copy_with_client(text))
    return refused(stream, vak::format("A COPY to or from the client (TO STDOUT, FROM STDIN) cannot run "
                                       "through the server's database connection (%d)",
                                       vak::VK_INVALID_SQL));
  DB_stream_close(stream, 0, 0);
  db_data(stream)->table_registration_known = false;
  // No layer: the statement is the client's, its columns are what it says.
  stream->layer = nullptr;
  const int r = DB_stream_prepare_sql(stream, text.c_str(), 0);
  if (r != 0) return r;
  // The execute rebuilds the statement from its pieces: here the whole text.
  db_stream_data* d = db_data(stream);
  d->select_text = text;
  d->query_built = 1;
  return 0;
}

int DB_stream_free_sql_run(db_stream* stream) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  if (d->query == nullptr || d->query_built == 0) return vak::VK_OUT_OF_CONTEXT;
  db_connection_settle_reads(stream->connection);
  const SQLRETURN e = SQLExecute(d->query);
  // An UPDATE or DELETE that matches no row answers SQL_NO_DATA.
  if (SQL_SUCCEEDED(e) || e == SQL_NO_DATA) {
    SQLFreeStmt(d->query, SQL_CLOSE);
    return 0;
  }
  const db_diag diag = db_get_diag_rec(stream->connection, &d->query, e);
  db_close_cursor(&d->query);
  db_record_stream_dbms_error(stream, diag);
  return vak::VK_DBMS_ERROR;
}
