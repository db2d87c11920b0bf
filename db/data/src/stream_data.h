// The data-access layer's part of a stream record: the query pieces and
// statement, the fetch state, the filters and the search shape.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbdata/stream.h"
#include "geometry/staged.h"
#include "geometry/types.h"
#include "read_ahead.h"

struct FgCoordRef;
struct db_versioned_edit;
struct db_edit_state;
struct db_tile_state;

// One result column of an executed query. The driver fills a block of rows
// at a time, column by column: row k's value of a column lies at
// offset + k * size in the block, its indicator in indicators[k].
struct db_fetch_column {
  int16_t c_type = 0;                // SQL_C_* bound or read
  int32_t type = 0;                  // COLUMN_DEF type (VK_SMALLINT .. VK_RASTER, 20..31)
  int32_t size = 0;                  // bytes a row's value has in the block
  bool bound = false;                // a fixed-size value, bound into the block
  bool binary = false;               // a binary value: its first `size` bytes per row in the block
  bool hex = false;                  // a binary value read as hex text (SQL_C_CHAR), decoded when read
  int32_t offset = 0;                // of the column's values in the block
  std::vector<SQLLEN> indicators;    // per row of the block
  SQLLEN indicator = 0;              // of the current row's value (of the value read whole)
  std::vector<unsigned char> large;  // the value of a binary column of the current row, whole
  int32_t segment = 0;               // bytes of a blob handed out so far
  int32_t text_width = 0;            // a wide text's width: the most bytes its value may have
  std::string name;      // a wide text's, a date's or a numeric's column name, which its refusal names
  bool numeric = false;  // a double read from a numeric column: an infinity or 0 is checked
};

// A queried table: its owner and name, and how the statement names it.
struct db_queried_table {
  std::string owner;
  std::string table;
  std::string qualifier;                // its alias, or owner.table
  db_registration_lookup registration;  // as the query's set-up looked it up
};

struct db_stream_data {
  db_stream_data();
  ~db_stream_data();
  db_stream_data(const db_stream_data&) = delete;
  db_stream_data& operator=(const db_stream_data&) = delete;

  db_stream_settings settings;
  int32_t operation_mode = 0;

  // The query.
  MV_QUERY* mv = nullptr;
  int32_t layer_query = 0;
  int32_t query_built = 0;
  // Set while `queried` holds this query's tables with the registrations its
  // set-up looked up: the row-id checks of the layer table read them there.
  bool table_registration_known = false;
  std::string select_text;  // "select ... " without the hidden columns
  std::string from_text;    // " from ..."
  std::string where_text;   // " where (...)" or empty
  std::string by_text;      // the caller's by-clause as given
  int32_t shape_in_select = 0;
  int32_t shape_appended = 0;
  int32_t rowid_appended = 0;
  int32_t companion_appended = 0;  // the shape column's companion value follows the hidden columns
  // The hidden shape and its companion are sent only for rows whose boxes
  // the SQL does not find inside `decided_area`, where the envelopes settle
  // every filter; a row inside gets an empty shape value as its mark. Their
  // answer is the same for all: `decided_pass` and `decided_words`.
  int32_t decided_appended = 0;
  std::string decided_area;            // a rectangle as a SQL geometry constructor
  bool decided_pass = false;           // the answer of a row inside it
  std::vector<int32_t> decided_words;  // and its filter results
  int32_t rowid_column = -1;           // among the result columns
  int32_t shape_column = -1;
  bool has_companion = false;   // the layer table carries the shape's companion column
  std::string companion_expr;   // the companion column as the select list names it
  std::string layer_qualifier;  // the layer table's name or alias in the FROM list
  std::string rowid_expr;       // the appended row-id column
  std::vector<db_queried_table> queried;

  SQLHSTMT query = nullptr;  // the prepared statement
  bool executed = false;

  // Described columns.
  int16_t column_count = 0;       // reported to the caller
  COLUMN_DEF* columns = nullptr;  // malloc'ed by the describe
  std::vector<LAYER*> column_layers;

  // Fetch state.
  std::vector<db_fetch_column> fetch;
  std::vector<unsigned char> attributes;  // the block of rows the driver fills
  int32_t block_rows = 1;                 // rows a fetch asks the driver for
  SQLULEN block_fetched = 0;              // rows of the block in hand
  int32_t block_at = -1;                  // the current row in it
  std::vector<SQLUSMALLINT> row_status;   // per row of the block
  db_diag row_failure;                    // why the driver could not give a row of the block
  // Reading ahead (read_ahead.h): allowed by the caller; its ring and
  // thread; whether the statement is bound to a block of the ring.
  bool read_ahead = false;
  std::unique_ptr<db_read_ahead> ahead;
  bool bound_elsewhere = false;
  int32_t shape_buffer_size = 0;
  int32_t first_fetch_done = 0;
  COMPRESSED_FEATURE* current = nullptr;  // the caller's shape record, or own_feature
  COMPRESSED_FEATURE* own_feature = nullptr;
  std::vector<unsigned char> stored;  // the current row's stored shape form
  int32_t rows_passed = 0;
  int32_t caller_count = 0;  // result columns of the caller's
  int32_t fetch_rowid = -1;  // row id, shape and companion among the executed columns
  int32_t fetch_shape = -1;
  int32_t fetch_companion = -1;
  int32_t points_mask = 0;      // the dimensions of a shape read as its points (fetch.cpp)
  bool held_valid = false;      // the current feature holds a row of this execution
  bool rejected_valid = false;  // the last feature the filters rejected
  int32_t rejected = 0;
  bool pending = false;          // a search statement waits for the first fetch
  std::string search_condition;  // its envelope test

  // Filters (the caller's array) and the search envelope.
  int16_t filter_count = 0;
  VK_FILTER* filters = nullptr;
  int32_t exact = 0;
  // The server may keep only the rows the filters' own tests can pass
  // (db_filter_conditions); off when the caller wants every row to reach
  // the exact test.
  bool preselect = true;
  FgsStagedShape* specs = nullptr;
  std::vector<int32_t> filter_words;
  int32_t search_active = 0;
  ENVELOPE search{2147483647, 2147483647, 0, 0};
  std::vector<unsigned char> search_shape;  // the search shape, stored form
  std::vector<unsigned char> search_wkb;    // what the SQL constructor takes

  // The query's raster column (its name and id are the record's).
  std::string raster_owner;
  std::string raster_table;
  int32_t raster_position = -1;  // among the requested columns

  // Auto-log: the ids of returned rows go into a log file.
  int32_t auto_log = 0;
  int32_t auto_log_handle = 0;
  LOGFILE auto_log_record{};

  // Remembered coordinate reference and srid.
  FgCoordRef* coordref = nullptr;
  int32_t srid = 0;

  // Running extent of written rows.
  double extent[4] = {2147483647.0, 2147483647.0, 0.0, 0.0};

  // A versioned update's record (init to close) and the last versioned
  // delete's batches.
  std::shared_ptr<db_versioned_edit> versioned;

  // The edit part (insert and update streams: db_edits) and the tile part
  // (tile queries and writes: db_tiles), each made at its first use and
  // released with this record, before the record's own statement.
  std::unique_ptr<db_edit_state> edits;
  std::unique_ptr<db_tile_state> tiles;
};

// The stream's data part (never null for a stream made by DB_stream_init).
db_stream_data* db_data(db_stream* stream);

// The full statement text from the pieces: select list, hidden columns,
// FROM, WHERE, extra condition, by-clause (search statements pass none).
std::string db_stream_statement(db_stream* stream, const std::string& extra_condition, bool with_by);

// Prepares a text on the stream's query statement (DB_stream_prepare_sql).
int db_stream_prepare(db_stream* stream, const std::string& sql);
// Runs the stream's query (execute.cpp, the one place a query statement
// runs): prepares its statement with `condition` as the spatial condition
// (empty: none), the by-clause when `with_by`, lays out and binds the result
// columns and executes it. A search statement (no by-clause) runs at the
// first fetch (DB_stream_fetch_row), any other at DB_stream_execute_query.
int db_execute_sql(db_stream* stream, const std::string& condition, bool with_by);
// The conditions by which the server keeps only rows that can pass the
// filters that must hold (filter_sql.cpp), joined by "and"; empty when no
// filter gives one or pre-selection is off. `ref` is the layer's reference,
// `srid` the srid its shapes carry in SQL. 0.
int db_filter_conditions(db_stream* stream, const FgCoordRef* ref, int32_t srid, std::string* out);
// Whether the SQL envelope test alone decides: every filter an envelope
// test that must hold, and no exact test asked for.
bool db_envelope_decides(const db_stream_data* d);
// The server's refusal of a row whose unbounded text is longer than the
// longest text (22001 from db/pgext vak_text_guard.c, naming the column, the
// value's bytes and the limit) in the words of the fetch's own refusal of
// such a text; any other diagnostic as it is.
db_diag db_stream_refusal_of(const db_diag& diag);
// Releases the fetch state and the statement.
void db_stream_release_fetch(db_stream* stream);
// Reads the log file of the handle into the stream and turns auto-log on.
int db_stream_open_auto_log(db_stream* stream, int32_t handle);
// The qualifier of a queried table (empty when it is not queried).
std::string db_stream_qualifier_of(db_stream* stream, const char* owner, const char* table);

// The registration of the stream's layer table: the one this query's set-up
// found among its tables, else looked up now (a layer that is not queried,
// a statement of the client's own).
db_registration_lookup db_stream_table_registration(db_stream* stream);
