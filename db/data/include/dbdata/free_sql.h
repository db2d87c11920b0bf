// A client's own SQL statement on a stream: prepared and described like a
// layer query, run by the caller's request. A SELECT's rows are fetched with
// DB_stream_fetch_row; any other statement runs once at its execute and is
// never run by the prepare or the describe.
#pragma once

#include <cstdint>

struct db_stream;

// Empties the stream's previous query (its filters stay), then prepares the
// text. 0; the codes of DB_stream_prepare_sql.
int DB_stream_free_sql_prepare(db_stream* stream, const char* sql);
// Runs a prepared statement that returns no rows. 0; -14 without one; -51
// with the stream's error record filled.
int DB_stream_free_sql_run(db_stream* stream);
