// Refusals carry their text through the served instance: a row refused
// inside a buffered write (a date of the year 10000) leaves its column, its
// value and the SQLSTATE in the stream's and the connection's extended error
// as a row written alone does, over native records and XDR; free SQL that
// is not one statement says why.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "client/connection.h"
#include "client/stream.h"
#include "served_instance.h"
#include "svrsys/status.h"

namespace {

class ServedRefusals : public vak::client_test::ServedTableTest {
 protected:
  ServedRefusals() : ServedTableTest("refusals_dates") {}
};

TEST_F(ServedRefusals, ARowRefusedInABufferedWriteNamesItsColumnValueAndState) {
  psql("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ + " (id integer, d timestamp);");
  for (const char* channel : {"native", "xdr"}) {
    for (const bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(channel) + (buffered ? ", buffered" : ", a row per request"));
      psql("TRUNCATE " + table_ + ";");
      VK_CONNECTION* c = connect(channel);
      ASSERT_NE(c, nullptr);
      VK_STREAM* st = insert_stream(c, {"id", "d"}, buffered);
      ASSERT_NE(st, nullptr);
      int32_t id = 0;
      VK_DATE day{};
      int16_t id_ind = VK_IND_VALUE, day_ind = VK_IND_VALUE;
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, &id_ind), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 2, &day, &day_ind), 0);
      // Rows 1 and 2 in 2024, row 3 in the year 10000.
      int rc = 0;
      for (id = 1; id <= 3 && rc == 0; ++id) {
        day = VK_DATE{0, 30, 12, 15, 5, id == 3 ? 8100 : 124, 0, 0, -1};
        rc = VK_stream_execute(st);
      }
      if (rc == 0) rc = VK_stream_flush_buffered_writes(st);
      EXPECT_EQ(rc, vak::VK_DBMS_ERROR);
      VK_ERROR stream_error{}, connection_error{};
      EXPECT_EQ(VK_stream_get_ext_error(st, &stream_error), 0);
      EXPECT_EQ(VK_connection_get_ext_error(c, &connection_error), 0);
      for (const VK_ERROR& e : {stream_error, connection_error}) {
        const std::string text = std::string(e.message) + " | " + e.message2;
        EXPECT_NE(text.find("\"d\""), std::string::npos) << text;
        EXPECT_NE(text.find("10000-06-15 12:30:00"), std::string::npos) << text;
        EXPECT_NE(text.find("22008"), std::string::npos) << text;
      }
      VK_stream_free(st);
      VK_connection_free(c);
      // The rows before it are in.
      EXPECT_EQ(psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table_ + ";"), "1,2\n");
    }
  }
}

// Each test on a table of its own (tests run side by side).
class ServedFreeSqlRefusals : public vak::client_test::ServedTableTest {
 protected:
  ServedFreeSqlRefusals() : ServedTableTest("refusals_free_sql") {}
};

TEST_F(ServedFreeSqlRefusals, FreeSqlThatIsNotOneStatementSaysWhy) {
  VK_CONNECTION* c = connect("native");
  ASSERT_NE(c, nullptr);
  const struct {
    const char* sql;
    const char* why;
  } cases[] = {
      {"SELECT 1 /* unclosed", "a comment /* left open"},
      {"SELECT 'x", "a literal '...' left open"},
      {"SELECT $$x", "a $tag$ literal left open"},
      {"SELECT \"x", "a quoted name \"...\" left open"},
      {"SELECT 1; SELECT 2", "a second statement behind \";\""},
      {"SELECT 'a\\' --'", "a backslash in a literal"},
      {"SELECT /*vak:blobs_free*/ 1", "only the server's own reads carry"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c, &st), 0);
    EXPECT_EQ(VK_stream_prepare_sql(st, k.sql), vak::VK_INVALID_SQL);
    VK_ERROR error{};
    EXPECT_EQ(VK_stream_get_ext_error(st, &error), 0);
    EXPECT_NE(std::string(error.message).find(k.why), std::string::npos) << error.message;
    EXPECT_STREQ(error.message2, "42601");
    VK_stream_free(st);
  }
  VK_connection_free(c);
}

// A value a numeric column's digits cannot hold is refused by the database
// without naming the column: the refusal names it, with the value, one row
// a request and buffered, whatever number the column is read as
// (numeric(12,2) and numeric(15,0) as a DOUBLE, numeric(5,2) as a FLOAT,
// numeric(3,0) as a SMALLINT). A double precision column holding a value of
// 16 digits, read as a DOUBLE of 15 digits as numeric(15,0) is, is never
// named for it.
class ServedNumericRefusals : public vak::client_test::ServedTableTest {
 protected:
  ServedNumericRefusals() : ServedTableTest("refusals_numbers") {}
};

TEST_F(ServedNumericRefusals, ANumericOverflowNamesItsColumn) {
  psql(
      "DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ +
      " (id integer, a numeric(12,2), f double precision, g numeric(15,0), s numeric(3,0), n numeric(5,2));");
  // The third row's value of one column overflows; the others fit.
  const struct {
    const char* column;
    const char* value;  // as the refusal shows it
    double g;
    int16_t s;
    float n;
  } cases[] = {
      {"n", "1000.5", 999999999999999.0, 999, 1000.5F},
      {"g", "1e+15", 1e15, 999, 999.99F},  // a double travels as its shortest text
      {"s", "1000", 999999999999999.0, 1000, 999.99F},
  };
  for (const auto& k : cases) {
    for (const bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(k.column) + (buffered ? ", buffered" : ", a row per request"));
      psql("TRUNCATE " + table_ + ";");
      VK_CONNECTION* c = connect("native");
      ASSERT_NE(c, nullptr);
      VK_STREAM* st = insert_stream(c, {"id", "a", "f", "g", "s", "n"}, buffered);
      ASSERT_NE(st, nullptr);
      int32_t id = 0;
      double a = 0, f = 0, g = 0;
      int16_t small = 0;
      float n = 0;
      int16_t ind = VK_IND_VALUE;
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, &ind), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 2, &a, &ind), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 3, &f, &ind), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 4, &g, &ind), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 5, &small, &ind), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 6, &n, &ind), 0);
      int rc = 0;
      for (id = 1; id <= 3 && rc == 0; ++id) {
        a = 1e9;   // fits its 12 digits
        f = 1e16;  // a double precision holds it
        g = id == 3 ? k.g : 999999999999999.0;
        small = id == 3 ? k.s : 999;
        n = id == 3 ? k.n : 999.99F;
        rc = VK_stream_execute(st);
      }
      if (rc == 0) rc = VK_stream_flush_buffered_writes(st);
      EXPECT_EQ(rc, vak::VK_DBMS_ERROR);
      VK_ERROR error{};
      EXPECT_EQ(VK_stream_get_ext_error(st, &error), 0);
      const std::string text = error.message;
      EXPECT_NE(text.find(std::string("column \"") + k.column + "\""), std::string::npos) << text;
      EXPECT_NE(text.find(k.value), std::string::npos) << text;
      EXPECT_EQ(text.find("column \"f\""), std::string::npos) << text;
      EXPECT_NE(text.find("numeric field overflow"), std::string::npos) << text;
      EXPECT_STREQ(error.message2, "22003");
      VK_stream_free(st);
      VK_connection_free(c);
      // No row holds another value than the one written.
      EXPECT_EQ(
          psql("SELECT count(*) FROM " + table_ +
               " WHERE n <> 999.99 OR a <> 1000000000 OR f <> 1e16 OR g <> 999999999999999 OR s <> 999"),
          "0\n");
    }
  }
}

}  // namespace
