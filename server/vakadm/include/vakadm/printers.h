// The setup tool's error printers: a status code's text and a note, and for
// -51 the DBMS's own lines. All of them write to standard error.
#pragma once

#include <cstdint>

struct db_connection;

// The extended error of a direct client connection, as the locator printers
// read it.
struct VakprepExtError {
  int32_t native = 0;
  const char* message = "";
  const char* text = "";  // the SQLSTATE text after a DBMS failure
};

// "Error: <text> (<code>).\n" and "Error: <note>\n".
void vakprep_print_error(int code, const char* note);
// The same, and for -51 the DBMS lines of the connection's extended error
// (none when the connection is null).
void vakprep_print_dbms_error(db_connection* connection, int code, const char* note);
// As the two above, each line led by a tab; error is the client connection's
// extended error, or null when it could not be fetched (no DBMS lines then).
void locator_print_text(int code, const char* note);
void locator_print_error(int code, const char* note, const VakprepExtError* error);

// The DBMS detail block after a failed database step:
// "DBMS error code: %d\n%s\n%s\n" with native code, message and second text.
void vakprep_print_dbms_details(db_connection* connection);

// A progress line of the setup (a table being made, a step begun): on
// standard error, left out when the run is quiet (-q).
void vakprep_set_quiet(bool quiet);
void vakprep_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
