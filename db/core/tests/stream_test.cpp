// The stream record's accessors and its extended-error record.
#include <cstring>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/stream.h"
#include "svrsys/status.h"

namespace {

TEST(Stream, StartsEmpty) {
  db_stream stream;
  EXPECT_EQ(stream.connection, nullptr);
  EXPECT_EQ(db_stream_get_layer_info(&stream), nullptr);
  // Starts at -1 so that the 0 expected below proves the getter wrote to it.
  int32_t value = -1;
  ASSERT_EQ(DB_stream_get_rowlocking(&stream, &value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(DB_stream_get_rastercolumn_id(&stream, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(stream.query_info, nullptr);
  EXPECT_EQ(stream.table_count, 0);
  EXPECT_EQ(stream.where_clause, nullptr);
}

TEST(Stream, Accessors) {
  db_stream stream;
  LAYER layer{};
  db_stream_set_layer_info(&stream, &layer);
  // The same address comes back, so the stream refers to the caller's LAYER instead of copying it,
  // and the layer must outlive that use.
  EXPECT_EQ(db_stream_get_layer_info(&stream), &layer);
  ASSERT_EQ(DB_stream_set_rastercolumn_id(&stream, 42), 0);
  int32_t id = 0;
  ASSERT_EQ(DB_stream_get_rastercolumn_id(&stream, &id), 0);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(DB_stream_get_rastercolumn_id(&stream, nullptr), vak::VK_INVALID_POINTER);
  EXPECT_EQ(DB_stream_get_rastercolumn_id(nullptr, &id), vak::VK_INVALID_POINTER);
  EXPECT_EQ(DB_stream_set_rastercolumn_id(nullptr, 1), vak::VK_INVALID_POINTER);
  EXPECT_EQ(DB_stream_get_rowlocking(&stream, nullptr), vak::VK_INVALID_POINTER);
}

int32_t g_next_id = 100;
// Plays the connection's row-id callback: hands out n consecutive ids and returns the first.
// user_data points to the layer id it accepts; for another layer it returns -7 and leaves the
// counter alone.
int32_t reserve(void* user_data, int32_t layer_id, int32_t n) {
  if (layer_id != *static_cast<int32_t*>(user_data)) return -7;
  const int32_t first = g_next_id;
  g_next_id += n;
  return first;
}

TEST(Stream, RowIdsComeFromTheConnectionsRangeOfTheStreamsLayer) {
  db_stream stream;
  EXPECT_EQ(db_allocate_row_ids(&stream, 5), -1);  // no connection
  db_connection connection;
  stream.connection = &connection;
  LAYER layer{};
  layer.layer_id = 12;
  db_stream_set_layer_info(&stream, &layer);
  EXPECT_EQ(db_allocate_row_ids(&stream, 5), -1);  // no callback
  int32_t expected_layer = 12;
  // The callback gets this pointer, not the value, so changing expected_layer later alters its
  // answer without setting it again.
  connection.settings.user_data = &expected_layer;
  connection.settings.row_id_range = &reserve;
  // Five ids from 100 take 100 to 104, so the next request starts at 105.
  EXPECT_EQ(db_allocate_row_ids(&stream, 5), 100);
  EXPECT_EQ(db_allocate_row_ids(&stream, 1), 105);
  // The stream's layer is still 12, so the callback now refuses, and its negative code reaches the
  // caller unchanged.
  expected_layer = 13;
  EXPECT_EQ(db_allocate_row_ids(&stream, 1), -7);  // the callback's failure
}

// The core keeps a stream's DBMS failures in the stream, never in another
// stream's record.
TEST(Stream, DbmsErrorsAreKeptPerStream) {
  db_stream one, two;
  db_diag diag;
  std::strcpy(diag.sqlstate, "42P01");
  std::strcpy(diag.message, "relation does not exist");
  diag.native = 1;
  // Recording may print to stderr; capturing keeps that out of the test output, and the text is
  // dropped.
  testing::internal::CaptureStderr();
  db_record_stream_dbms_error(&one, diag);
  testing::internal::GetCapturedStderr();
  // A copy by value, independent of the clearing further down.
  const db_xerr kept = DB_stream_get_xerr(&one);
  // The code is the general DBMS error; the SQLSTATE goes to text and the server's wording to
  // message.
  EXPECT_EQ(kept.code, vak::VK_DBMS_ERROR);
  EXPECT_STREQ(kept.message, "relation does not exist");
  EXPECT_STREQ(kept.text, "42P01");
  EXPECT_EQ(DB_stream_get_xerr(&two).code, 0);
  DB_stream_clear_xerr(&one);
  EXPECT_EQ(DB_stream_get_xerr(&one).code, 0);
  EXPECT_EQ(one.xerr.message[0], '\0');
}

}  // namespace
