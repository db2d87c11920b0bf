// DBMS failures: the diagnostic read from the call-level interface and the
// extended-error record kept by every connection and stream.
#pragma once

#include <cstdint>
#include <string>

#include <sql.h>

struct db_connection;
struct db_stream;
struct db_cli;

// A DBMS diagnostic, passed and returned by value.
struct db_diag {
  int32_t code = 0;       // chosen by the caller: the failing CLI result or a status
  char sqlstate[6] = {};  // empty when the CLI had no diagnostic
  char message[513] = {};
  int32_t native = 0;  // the DBMS native code (see dbcore/sqlstate.h)
};

// The extended-error record: what a caller reads after a -51.
struct db_xerr {
  int32_t code = 0;  // the system status of the failure; 0 when clear
  int32_t native = 0;
  char message[512] = {};
  char text[4096] = {};  // the SQLSTATE of a DBMS failure
};

// Reads diagnostic record 1 of the statement (when a handle pointer is given)
// or of the connection, with the caller's code stored in it.
db_diag db_get_diag_rec(db_connection* connection, SQLHSTMT* statement, int32_t code);

// Reads diagnostic record 1 of the handle that the record's handle kind names.
void db_cli_error(db_cli* cli);
// 1 when the record's SQLSTATE equals state exactly.
int db_cli_sqlstate_is(const db_cli* cli, const char* state);

// Print the diagnostic on standard error (always) and keep it with code -51.
void db_record_dbms_error(db_connection* connection, db_diag diag);
void db_record_stream_dbms_error(db_stream* stream, db_diag diag);
// Copy the record's last diagnostic with code -51; nothing is printed.
void db_cli_error_to_stream(db_cli* cli, db_stream* stream);
void db_cli_error_to_instance(db_connection* connection, db_cli* cli);

// A refusal for want of a right, kept with code -25 in the stream's record
// when the stream has one, else the connection's. db_refuse_right says who
// lacks what on which object ("bob lacks the SELECT right on ann.roads
// (-25)"); db_refuse_by_database keeps the database's own refusal (its
// text and SQLSTATE). Both return -25.
int db_refuse_right(db_connection* connection, db_stream* stream, const char* what,
                    const std::string& object);
int db_refuse_by_database(db_connection* connection, db_stream* stream, const db_diag& diag);

// Sets the connection's code to -51 when it is 0.
void db_xerr_default_dbms_error(db_connection* connection);
// Appends "(text)" to the connection's message when it fits; 0, -12.
int db_xerr_append_text(db_connection* connection, const char* text);
// Copies native code, code and message to the stream and empties its text.
void db_xerr_copy_to_stream(db_connection* connection, db_stream* stream);

db_xerr DB_instance_get_xerr(db_connection* connection);
// The DBMS message of the connection's last failure in one line, as a
// failed connection leaves it (the driver names the server, its port and
// what went wrong): the driver manager's "[...]" prefixes dropped, line ends
// and tabs as single blanks. Empty when there is none.
std::string DB_instance_failure_line(db_connection* connection);
void DB_instance_clear_xerr(db_connection* connection);
db_xerr DB_stream_get_xerr(db_stream* stream);
void DB_stream_clear_xerr(db_stream* stream);

// The stream record belongs to the data-access code, which tells this module
// where a stream keeps its extended-error record. Until it has done so, the
// stream operations above find no record: they do nothing, and
// DB_stream_get_xerr answers a clear record.
using db_stream_xerr_locator = db_xerr* (*)(db_stream*);
void db_set_stream_xerr_locator(db_stream_xerr_locator locator);
db_xerr* db_stream_xerr(db_stream* stream);
