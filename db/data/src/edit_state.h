// The edit part of a stream: the prepared INSERT or UPDATE of an insert or
// update stream, its row buffer bound once, the current row's shape in the
// two values the database keeps, and the where clause of a table update.
// Made at the first edit call of a stream and released with the stream's
// data part; not exported.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/shape_store.h"

struct db_stream;
struct db_insert_batch;

struct db_edit_state {
  db_edit_state() = default;
  ~db_edit_state();
  db_edit_state(const db_edit_state&) = delete;
  db_edit_state& operator=(const db_edit_state&) = delete;

  SQLHSTMT statement = nullptr;  // the prepared INSERT or UPDATE
  // An INSERT's head "INSERT INTO <target>  (<columns>) " and the state id
  // its rows are stamped with (0 for none), for many rows to a statement.
  std::string insert_head;
  int32_t insert_state = 0;
  std::unique_ptr<db_insert_batch> batch;  // gathered rows of a buffered insert stream
  std::string target;                      // validated owner.table
  std::vector<std::string> columns;        // the statement's plain column names
  int32_t shape_column = -1;               // among the columns
  bool companion = false;                  // the table keeps the shape's companion column
  std::vector<int> params;                 // per column its first marker; 0 outside the statement
  int companion_param = 0;                 // the companion value's marker, 0 for none
  std::string constructor;                 // "VK_LineFromVak(?,?,3)"
  int32_t constructor_kind = 0;            // an insert's kind code (1, 3, 5; +6 multipart), 0 for any
  int32_t constructor_srid = 0;            // the srid the constructor gives the shape
  LAYER* layer = nullptr;                  // the table's layer, or null

  // Row buffer: one slot per fixed-size column, sizes rounded up to 8. A
  // text has no slot: its value is held in `texts` at its own length and
  // bound per row (a column's width is what it may hold, not what a row
  // costs; an unbounded text is 1 MiB wide).
  int16_t count = 0;
  const COLUMN_DEF* defs = nullptr;
  std::vector<int32_t> offsets;
  std::vector<unsigned char> row;
  std::vector<SQLLEN> indicators;
  std::vector<std::string> texts;        // per column; a text column's current value
  std::vector<const char*> texts_bound;  // per column: the text buffer the statement has bound
  bool array_mode = false;               // laid out and bound (insert streams)

  // The current row's shape.
  db_shape_columns shape;
  std::string anno;
  SQLLEN wkb_indicator = SQL_NULL_DATA;
  SQLLEN anno_indicator = SQL_NULL_DATA;
  SQLLEN extra_indicator = SQL_NULL_DATA;

  // Auto-log of inserted row ids: the row-id column among the columns.
  int32_t log_handle = 0;
  int32_t log_column = -1;
  std::string rowid_column;  // the registration's row-id column

  int32_t row_form = -1;  // a row update's prepared form: 1 with the shape, 0 without
  std::string where;      // a table update's condition (empty: every row)
  int32_t delete_statements = 0;

  // Drops the statement and the gathered rows' statements.
  void drop_statement();
};

// The stream's edit part, made when missing; null for a stream without a
// data part.
db_edit_state* db_edits(db_stream* stream);

// The column part of a possibly qualified column name, when it is a plain
// identifier; empty otherwise.
std::string db_edit_column_part(const char* name);
// Looks up the table's layer (none is not an error) and, with a shape
// column among the names, its constructor and companion column. privilege is
// the bit the layer must grant. 0 or a code.
int db_edit_resolve_target(db_stream* stream, const char* table, int32_t privilege);
// The table's raster column among the statement's columns, kept in the
// stream (name, id) when the column grants `privilege` (8 insert, 4
// update); nothing for a table without one. 0; -25; the lookups' codes.
int db_edit_find_raster_column(db_stream* stream, const char* table, int32_t privilege);
// The shape constructor of the layer's column, "VK_MPolyFromVak(?,?,<srid>)"
// and the like, and its kind code (1, 3, 5; +6 multipart; 0 any kind). A
// layer of one kind has its column typed with that kind (a multipart kind
// as a collection), so inserts and updates alike build that kind: a
// single part written to a multipart column becomes a collection of one.
void db_edit_set_constructor(db_edit_state* e, const LAYER* layer, int32_t srid);
// A target column's type as the catalogue declares it (a domain's as its
// base type): the type's name ("numeric", "double precision"), whether it
// is a character type, and its digits when it is declared numeric(p, s).
struct db_edit_column_type {
  std::string name;  // empty where none was learnt
  bool text = false;
  bool bounded = false;  // numeric(precision, scale)
  int precision = 0, scale = 0;
};
// The catalogue's types of the statement's columns, in the stream's column
// order. 0 or -51 (recorded).
int db_edit_column_types(db_stream* stream, const db_edit_state* e, std::vector<db_edit_column_type>* out);
// Whether the stream's table has "<column>_vkx". 0 or -51.
int db_edit_companion_exists(db_stream* stream, const std::string& column, bool* exists);
// Lays the row buffer out. 0; -114; -12.
int db_edit_layout(db_stream* stream, int16_t count, const COLUMN_DEF* defs, const char* routine);
// How a fixed-size column's slot is bound as a parameter.
struct db_param_form {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  SQLULEN size;
  SQLLEN length;
  size_t value_offset;     // of the bound value inside the slot
  SQLSMALLINT digits = 0;  // decimal digits: a timestamp's of its fraction
};
// A double's slot: the value, then the text it travels as (the fewest
// digits that read back as the same double: a numeric column keeps that
// text, not the 17 digits the driver would print), terminated.
inline constexpr size_t kDoubleTextAt = 8;
inline constexpr size_t kDoubleTextRoom = 32;
// The form of column def's slot; false for shapes, blobs and texts (bound
// per row).
bool db_edit_fixed_form(const COLUMN_DEF& def, db_param_form* out);
// Binds a text parameter: the value at `text` (terminated, `room` bytes of
// buffer), its length in the indicator, the column's width as its size.
// The SQL return.
SQLRETURN db_edit_bind_text(SQLHSTMT statement, SQLUSMALLINT marker, const COLUMN_DEF& def, const char* text,
                            size_t room, SQLLEN* indicator);
// Binds the fixed-size columns to their slots (once per prepare). 0 or -51.
int db_edit_bind_fixed(db_stream* stream);
// Copies one caller row into the row buffer, the texts and the shape
// values, and binds the shape, blob, text and companion parameters for it
// (a text again only when its buffer moved). 0 or a code.
int db_edit_copy_row(db_stream* stream, const int16_t* null_flags, void* const* values);
// Numbers the markers of the first `columns` columns in order (a shape
// takes two, left out without with_shape), then the companion value's.
// Returns the next free marker.
int db_edit_number_params(db_edit_state* e, int columns, bool with_shape);
// The SQL item of column i for a value list or a SET list: "?" or the
// constructor.
std::string db_edit_value_item(const db_edit_state* e, int i);
// The plane envelope of the row's shape; inside out (merging as nothing)
// for a row without one. 0 or a mapped geometry code.
int db_edit_row_extent(db_stream* stream, const int16_t* null_flags, void* const* values, VK_ENVELOPE* out);
// Grows the running extent by the row's shape (when it has one). 0 or a
// mapped geometry code.
int db_edit_grow_extent(db_stream* stream, const int16_t* null_flags, void* const* values);
// Records the statement's diagnostic in the stream's error record; -51.
int db_edit_dbms_error(db_stream* stream, SQLHSTMT* handle, const char* routine, int code);
// The same for a failed statement that wrote one row, bound from `row` and
// `indicators` (laid out as the edit part's row buffer): a numeric overflow
// (22003), whose text names no column, names the first column declared
// numeric(p, s) in the catalogue whose value its digits cannot hold, and
// the value. -51.
int db_edit_row_dbms_error(db_stream* stream, SQLHSTMT* handle, const char* routine, const unsigned char* row,
                           const SQLLEN* indicators);
// Maps a failed prepare: 42P01 -37, 42703 -38, 42501 -25, else recorded -51.
int db_edit_prepare_error(db_stream* stream, SQLHSTMT* handle);
