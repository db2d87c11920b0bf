// The versioned edit record of a stream: what a versioned update's init
// chose and its first execute prepared, and the batches of the last
// versioned delete. Hangs on the stream's data part and goes with
// DB_stream_close; not exported.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "versioned_source.h"

struct db_stream;

// A statement with up to three int32 parameters, prepared once.
struct db_int_statement {
  db_int_statement() = default;
  ~db_int_statement();
  db_int_statement(const db_int_statement&) = delete;
  db_int_statement& operator=(const db_int_statement&) = delete;

  SQLHSTMT handle = nullptr;
  int32_t values[3] = {};
  SQLLEN indicators[3] = {};
};

struct db_versioned_edit {
  db_versioned_edit() = default;
  ~db_versioned_edit();
  db_versioned_edit(const db_versioned_edit&) = delete;
  db_versioned_edit& operator=(const db_versioned_edit&) = delete;

  enum Form { kWhere = 0, kById = 1, kOrdered = 2 };
  Form form = kWhere;
  std::string where_body;  // the where form's condition, or empty
  int32_t fixed_row = 0;   // a set-row init's row id (where form, has_fixed_row)
  bool has_fixed_row = false;
  std::vector<COLUMN_DEF> caller;  // the caller's columns
  int16_t set_count = 0;           // the caller's columns compared (written)
  std::string ordered_ids;         // "{7,9,12}", bound as one array value
  SQLLEN ordered_ids_length = 0;
  db_where_ids where_ids;  // the where form's condition with its id list as parameters
  std::vector<SQLLEN> where_id_lengths;

  // Made by the first execute.
  bool prepared = false;
  db_versioned_names names;
  LAYER* layer = nullptr;
  int32_t state_id = 0;
  SQLHSTMT query = nullptr;  // the rows to edit: (row id, state) in row-id order
  int32_t expected = 0;      // the by-ids forms' bound row id
  SQLLEN expected_indicator = 0;
  std::vector<std::pair<int32_t, int32_t>> rows;  // read by the query
  size_t next = 0;                                // the ordered form's next row
  bool executed = false;                          // the ordered form read its rows

  db_int_statement copy_base;  // new version from the base row
  db_int_statement copy_adds;  // new version from an older state's
  db_int_statement hide;       // the deletes row

  // The in-place update of the state's own version: a stream of its own,
  // whose row is the written columns followed by the row id.
  db_stream* in_place = nullptr;
  std::vector<COLUMN_DEF> in_place_defs;
  std::vector<int> set_positions;  // per written column its position among the caller's
  std::vector<int16_t> in_place_flags;
  std::vector<void*> in_place_values;
  int32_t row_id = 0;  // the row updated in place
  // The layer's shape is among the written columns: its row's versions are
  // counted before an in-place write (S_is_shape_multiply_used).
  bool shape_written = false;
  SQLHSTMT shape_count = nullptr;
  int32_t shape_count_id = 0;
  int32_t shape_shared = 0;
  int32_t row_state = 0;  // bound as its VAK_STATE_ID
  SQLLEN row_state_indicator = 0;

  // The last versioned delete's statements.
  std::vector<int32_t> delete_batches;
  std::vector<int32_t> adds_batches;
};

// The stream's versioned edit record, made when missing (null without a
// data part).
db_versioned_edit* db_versioned_edits(db_stream* stream, bool make);
// A new, empty record for a new init.
db_versioned_edit* db_versioned_edits_reset(db_stream* stream);
