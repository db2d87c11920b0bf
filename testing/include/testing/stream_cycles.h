// Stream cycles through the client library as a long session runs them: the
// served stream-cycle test and the stream-cycle benchmark run the same
// cycles against a worker and read its memory before and after
// (testing/process_status.h). Header only: its users link the client
// library.
#pragma once

#include <cstdint>
#include <string>

#include "client/connection.h"
#include "client/stream.h"
#include "svrsys/status.h"
#include "testing/process_status.h"

namespace vak::testing {

// The ways a stream prepares a statement, each a cycle from the stream's
// create to its free:
//   kFreeSql       free SQL prepared, its columns bound, run, every row fetched;
//   kQuery         the same rows by a query of the table's columns;
//   kDescribed     free SQL prepared and its columns described, never run;
//   kRefused       free SQL naming a missing table, refused by the prepare.
enum class StreamCycle { kFreeSql, kQuery, kDescribed, kRefused };

// The table the cycles read: an integer column id and a text column name
// (made by the caller), kStreamCycleRows rows.
inline constexpr int kStreamCycleRows = 3;

// One cycle on the connection over `table`: 0, or the first unexpected
// status (a refused prepare must answer -37; a read must give every row).
inline int run_stream_cycle(VK_CONNECTION* connection, StreamCycle kind, const std::string& table) {
  VK_STREAM* stream = nullptr;
  int r = VK_stream_create(connection, &stream);
  if (r != 0) return r;
  const std::string select = "SELECT id, name FROM " + table + " ORDER BY id";
  switch (kind) {
    case StreamCycle::kFreeSql:
      r = VK_stream_prepare_sql(stream, select.c_str());
      break;
    case StreamCycle::kQuery: {
      VK_SQL_CONSTRUCT* construct = nullptr;
      r = VK_sql_construct_alloc(1, &construct);
      if (r == 0) r = VK_sql_construct_set_table(construct, 0, table.c_str());
      const char* columns[] = {"id", "name"};
      if (r == 0) r = VK_stream_query(stream, 2, columns, construct);
      VK_sql_construct_free(construct);
      break;
    }
    case StreamCycle::kDescribed: {
      r = VK_stream_prepare_sql(stream, select.c_str());
      int16_t count = 0;
      COLUMN_DEF column{};
      if (r == 0) r = VK_stream_num_result_columns(stream, &count);
      if (r == 0 && count != 2) r = vak::VK_FAILURE;
      if (r == 0) r = VK_stream_describe_column(stream, 2, &column);
      break;
    }
    case StreamCycle::kRefused:
      r = VK_stream_prepare_sql(stream, ("SELECT id FROM " + table + "_missing").c_str());
      r = r == vak::VK_TABLE_NOEXIST ? 0 : (r == 0 ? vak::VK_FAILURE : r);
      break;
  }
  if (r == 0 && (kind == StreamCycle::kFreeSql || kind == StreamCycle::kQuery)) {
    int32_t id = 0;
    char name[32] = {};
    r = VK_stream_bind_output_column(stream, 1, &id, nullptr);
    if (r == 0) r = VK_stream_bind_output_column(stream, 2, name, nullptr);
    if (r == 0) r = VK_stream_execute(stream);
    int rows = 0;
    while (r == 0 && (r = VK_stream_fetch(stream)) == 0) ++rows;
    if (r == vak::VK_FINISHED) r = rows == kStreamCycleRows ? 0 : vak::VK_FAILURE;
  }
  const int freed = VK_stream_free(stream);
  return r != 0 ? r : freed;
}

}  // namespace vak::testing
