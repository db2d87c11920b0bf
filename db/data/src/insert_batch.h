// Rows of a buffered insert stream gathered for one multi-row INSERT: each
// row is copied when it is added (the caller reuses its value buffers), and
// the statement for a given number of rows is prepared once and kept. Lives
// in the stream's edit part; not exported.
#pragma once

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/types.h"

struct db_insert_batch {
  db_insert_batch() = default;
  ~db_insert_batch();
  db_insert_batch(const db_insert_batch&) = delete;
  db_insert_batch& operator=(const db_insert_batch&) = delete;

  // A gathered row's shape values: places in `bytes`, and the indicators
  // the statement reads.
  struct Shape {
    size_t wkb_at = 0;
    size_t extra_at = 0;
    size_t anno_at = 0;
    SQLLEN wkb_indicator = SQL_NULL_DATA;
    SQLLEN extra_indicator = SQL_NULL_DATA;
    SQLLEN anno_indicator = SQL_NULL_DATA;
  };
  // A gathered blob value: its place in `bytes` (as hex text) and the
  // indicator the statement reads.
  struct Blob {
    size_t at = 0;
    SQLLEN indicator = SQL_NULL_DATA;
  };
  // A gathered text value: its place in `bytes` (its bytes and a zero
  // behind them) and the indicator the statement reads (its length).
  struct Text {
    size_t at = 0;
    SQLLEN indicator = SQL_NULL_DATA;
  };
  // A prepared statement for `rows` rows.
  struct Prepared {
    int32_t rows = 0;
    SQLHSTMT statement = nullptr;
    uint64_t last_use = 0;
  };

  int32_t rows = 0;
  size_t row_size = 0;               // the edit part's row buffer size
  std::vector<unsigned char> slots;  // rows x row_size: the fixed-size values (no texts)
  std::vector<SQLLEN> indicators;    // rows x columns
  std::vector<Shape> shapes;         // per row (when the stream writes a shape)
  std::vector<Blob> blobs;           // rows x the stream's blob columns, in column order
  std::vector<Text> texts;           // rows x the stream's text columns, in column order
  std::vector<unsigned char> bytes;  // the shapes' well-known binary, companion values, blobs, texts
  std::vector<VK_ENVELOPE> extents;  // per row, plane units; inside-out for no shape
  std::vector<int32_t> log_ids;      // per row: the id for the auto-log, or -1 for none
  std::vector<Prepared> statements;  // by row count, the least used dropped first
  uint64_t uses = 0;
  // Per column of the stream, the type its value list marker is cast to
  // (learnt from the target with the first statement); empty: not learnt.
  std::vector<std::string> marker_types;

  void clear_rows();
  void drop_statements();
};

struct db_stream;

// The auto-log of an insert: switches to log_handle when it is another one
// (> 0) and finds the row-id column a log of row ids needs. 0, -186, the log
// set-up's codes.
int db_insert_log_use(db_stream* stream, int32_t log_handle);
// The id the row adds to the auto-log: -1 for none (no log, or a row-id log
// and a NULL or non-positive id), 0 for a log that does not keep row ids.
// 0 or -186.
int db_insert_log_id(db_stream* stream, const int16_t* null_flags, void* const* values, int32_t* id);
// Adds an id of db_insert_log_id to the auto-log (nothing for -1). 0 or the
// log's codes.
int db_insert_log_add(db_stream* stream, int32_t id);
