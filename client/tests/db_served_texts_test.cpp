// Unbounded texts through the served instance: they are described as wide as
// the longest text (1 MiB), but what a worker holds follows the values. An
// insert stream on a table of 1,599 text columns keeps its worker small, its
// rows read back equal by psql; a text longer than the longest is refused by
// the database before it sends it, naming its column and the limit.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "client/connection.h"
#include "client/stream.h"
#include "served_instance.h"
#include "svrsys/status.h"
#include "testing/process_status.h"

namespace {

using vak::client_test::Served;
using vak::client_test::served;
using vak::testing::process_status_kb;

class ServedTexts : public testing::Test {
 protected:
  void SetUp() override {
    s_ = served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    VK_ERROR error{};
    ASSERT_EQ(
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c_), 0)
        << error.status << " " << error.message;
    ASSERT_EQ(VK_connection_get_server_id(c_, &worker_), 0);
    ASSERT_GT(worker_, 0);
  }
  void TearDown() override {
    for (const std::string& t : tables_) psql("DROP TABLE IF EXISTS " + t);
    if (c_ != nullptr) VK_connection_free(c_);
  }

  // psql on the instance's database as the user vak (unaligned, tuples
  // only), the SQL on standard input.
  std::string psql(const std::string& text) { return vak::client_test::psql_ok(s_, text); }

  // A connection of its own as vak, and its worker's pid; null, a failure
  // added to the test, when refused (a worker's peak only rises: each road
  // whose growth is measured takes one).
  VK_CONNECTION* own_connection(int32_t* worker) {
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    const int rc =
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c);
    EXPECT_EQ(rc, 0) << error.message;
    if (rc == 0) {
      EXPECT_EQ(VK_connection_get_server_id(c, worker), 0);
    }
    return rc == 0 ? c : nullptr;
  }

  Served s_;
  VK_CONNECTION* c_ = nullptr;
  int32_t worker_ = 0;
  std::vector<std::string> tables_;
};

TEST_F(ServedTexts, AnInsertStreamOnAThousandsTextColumnsKeepsItsWorkerSmall) {
  constexpr int kColumns = 1599;
  constexpr int kRows = 3;
  const std::string table = "texts_wide_insert";
  tables_.push_back(table);
  std::string create = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (";
  std::vector<std::string> names;
  for (int i = 1; i <= kColumns; ++i) {
    names.push_back(std::string(1, 't').append(std::to_string(i)));
    create.append(i > 1 ? ", " : "").append(names.back()).append(" text");
  }
  psql(create + ");");

  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  ASSERT_EQ(VK_stream_insert_table(st, table.c_str(), kColumns, list.data()), 0);
  ASSERT_EQ(VK_stream_set_write_mode(st, 1), 0);
  // Multi-byte values, short ones (a row of the database holds at most 8 KB
  // besides its long values), one past 8 KB, some NULL.
  std::vector<std::string> values(kColumns);
  std::vector<int16_t> indicators(kColumns, VK_IND_VALUE);
  for (int row = 1; row <= kRows; ++row) {
    for (int i = 0; i < kColumns; ++i) {
      char value[64];
      if (i == 0 || i == kColumns - 1)
        std::snprintf(value, sizeof value, "Zeile %d Spalte %d \u00e4\u00f6\u00fc\u20ac", row, i + 1);
      else
        std::snprintf(value, sizeof value, "\u00e4%d", (i + row) % 10);
      values[static_cast<size_t>(i)] = value;
      indicators[static_cast<size_t>(i)] = (i + row) % 97 == 0 ? VK_IND_NULL : VK_IND_VALUE;
    }
    values[7].assign(9000, 'k');
    values[7] += static_cast<char>('0' + row);
    for (int i = 0; i < kColumns; ++i)
      ASSERT_EQ(
          VK_stream_bind_input_column(st, static_cast<int16_t>(i + 1), values[static_cast<size_t>(i)].data(),
                                      &indicators[static_cast<size_t>(i)]),
          0);
    const int rc = VK_stream_execute(st);
    VK_ERROR error{};
    if (rc != 0) VK_stream_get_ext_error(st, &error);
    ASSERT_EQ(rc, 0) << row << " " << error.message;
  }
  {
    const int rc = VK_stream_flush_buffered_writes(st);
    VK_ERROR error{};
    if (rc != 0) VK_stream_get_ext_error(st, &error);
    ASSERT_EQ(rc, 0) << error.message;
  }
  const long peak = process_status_kb(worker_, "VmHWM:");
  VK_stream_free(st);

  // Width x columns would be 1.6 GB; the values are a few hundred KB.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 100 * 1024) << "the worker's peak, kB";
  EXPECT_EQ(psql("SELECT count(*) FROM " + table + ";"), std::to_string(kRows) + "\n");
  EXPECT_EQ(psql("SELECT t1599 || '|' || length(t8) || '|' || coalesce(t96, 'null') FROM " + table +
                 " ORDER BY t8 DESC LIMIT 1;"),
            "Zeile 3 Spalte 1599 \u00e4\u00f6\u00fc\u20ac|9001|\u00e48\n");
  EXPECT_EQ(psql("SELECT t2 || t3 || t1598 || '|' || coalesce(t96, 'null') FROM " + table +
                 " WHERE t1 LIKE 'Zeile 2 %';"),
            "\u00e43\u00e44\u00e49|null\n");
}

// Table updates a row at a time (a where clause on the id) on a table of
// 200 text columns: each row's values arrive out of band and are held at
// their own lengths; multi-byte, one past 8 KB and NULL values are stored
// as sent, the rows not named keep theirs, the worker stays small.
TEST_F(ServedTexts, TableUpdatesOnManyTextColumnsStoreTheirValues) {
  constexpr int kColumns = 200;
  constexpr int kRows = 4;
  const std::string table = "texts_wide_update";
  tables_.push_back(table);
  std::string create = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer";
  std::vector<std::string> names;
  for (int i = 1; i <= kColumns; ++i) {
    names.push_back(std::string(1, 't').append(std::to_string(i)));
    create.append(", ").append(names.back()).append(" text");
  }
  std::string old_values = "id";
  for (int i = 1; i <= kColumns; ++i) old_values += ", 'alt'";
  psql(create + "); INSERT INTO " + table + " SELECT " + old_values + " FROM generate_series(1, " +
       std::to_string(kRows) + ") id;");

  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  std::vector<std::string> values(kColumns);
  std::vector<int16_t> indicators(kColumns, VK_IND_VALUE);
  // Rows 1 to 3 get new values; row 4 keeps its own.
  for (int row = 1; row < kRows; ++row) {
    const std::string where = "id = " + std::to_string(row);
    ASSERT_EQ(VK_stream_update_table(st, table.c_str(), kColumns, list.data(), where.c_str()), 0);
    for (int i = 0; i < kColumns; ++i) {
      char value[64];
      std::snprintf(value, sizeof value, "\u00e4%d \u20ac%d", row, i + 1);
      values[static_cast<size_t>(i)] = value;
      indicators[static_cast<size_t>(i)] = (i + row) % 7 == 0 ? VK_IND_NULL : VK_IND_VALUE;
    }
    values[7].assign(9000, '\xc3');
    for (size_t k = 1; k < values[7].size(); k += 2) values[7][k] = '\xb6';  // 4,500 times \u00f6
    values[7] += static_cast<char>('0' + row);
    indicators[7] = VK_IND_VALUE;
    for (int i = 0; i < kColumns; ++i)
      ASSERT_EQ(
          VK_stream_bind_input_column(st, static_cast<int16_t>(i + 1), values[static_cast<size_t>(i)].data(),
                                      &indicators[static_cast<size_t>(i)]),
          0);
    const int rc = VK_stream_execute(st);
    VK_ERROR error{};
    if (rc != 0) VK_stream_get_ext_error(st, &error);
    ASSERT_EQ(rc, 0) << row << " " << error.message;
  }
  const long peak = process_status_kb(worker_, "VmHWM:");
  VK_stream_free(st);

  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 100 * 1024) << "the worker's peak, kB";
  EXPECT_EQ(
      psql("SELECT id || '|' || t1 || '|' || coalesce(t6, 'null') || '|' || t200 || '|' || length(t8) || "
           "'|' || right(t8, 2) FROM " +
           table + " ORDER BY id;"),
      "1|\u00e41 \u20ac1|\u00e41 \u20ac6|\u00e41 \u20ac200|4501|\u00f61\n"
      "2|\u00e42 \u20ac1|null|\u00e42 \u20ac200|4501|\u00f62\n"
      "3|\u00e43 \u20ac1|\u00e43 \u20ac6|\u00e43 \u20ac200|4501|\u00f63\n"
      "4|alt|alt|alt|3|lt\n");
  // Every NULL sent is NULL, every other value as sent.
  std::string nulls = "SELECT count(*) FROM " + table + " WHERE id < 4 AND (false";
  for (int i = 1; i <= kColumns; ++i)
    if (i != 8)
      nulls += " OR (t" + std::to_string(i) + " IS NULL) <> ((" + std::to_string(i - 1) +
               " + id) % 7 = 0) OR t" + std::to_string(i) + " <> '\u00e4' || id || ' \u20ac" +
               std::to_string(i) + "'";
  EXPECT_EQ(psql(nulls + ");"), "0\n");
}

// A read of the table's rows by free SQL or by a query of its columns: the
// status of the read (the execute, then every fetch until one fails or the
// rows end), the extended error of a failure, the rows read, and the
// worker's growth meanwhile (VmHWM, kB).
struct Read {
  int status = 0;
  std::string message;
  int rows = 0;
  long growth_kb = 0;
};

// `sql`: the free SQL read (empty: the columns id and doc of the table by
// a query, under `where` when given); `commit_after`: rows read in a
// transaction of the client's, which is then committed while the read goes
// on (0: none).
Read read_rows(VK_CONNECTION* c, int32_t worker, const std::string& table, bool free_sql,
               std::string sql = {}, int commit_after = 0, const std::string& where = {}) {
  Read out;
  VK_STREAM* st = nullptr;
  EXPECT_EQ(VK_stream_create(c, &st), 0);
  VK_SQL_CONSTRUCT* construct = nullptr;
  const char* columns[] = {"id", "doc"};
  const long before = process_status_kb(worker, "VmHWM:");
  if (commit_after > 0) {
    EXPECT_EQ(VK_connection_start_transaction(c), 0);
  }
  if (free_sql) {
    if (sql.empty()) sql = "SELECT id, doc FROM " + table + " ORDER BY id";
    out.status = VK_stream_prepare_sql(st, sql.c_str());
  } else {
    EXPECT_EQ(VK_sql_construct_alloc(1, &construct), 0);
    EXPECT_EQ(VK_sql_construct_set_table(construct, 0, table.c_str()), 0);
    if (!where.empty()) {
      EXPECT_EQ(VK_sql_construct_set_where(construct, where.c_str()), 0);
    }
    out.status = VK_stream_query(st, 2, columns, construct);
  }
  if (out.status == 0) out.status = VK_stream_execute(st);
  int32_t id = 0;
  std::vector<char> text(static_cast<size_t>(VK_LONGEST_TEXT) + 1);
  if (out.status == 0) out.status = VK_stream_bind_output_column(st, 1, &id, nullptr);
  if (out.status == 0) out.status = VK_stream_bind_output_column(st, 2, text.data(), nullptr);
  while (out.status == 0 && (out.status = VK_stream_fetch(st)) == 0) {
    if (++out.rows == commit_after) out.status = VK_connection_commit_transaction(c);
  }
  if (out.status == vak::VK_FINISHED) out.status = 0;
  out.growth_kb = process_status_kb(worker, "VmHWM:") - before;
  VK_ERROR error{};
  if (out.status != 0) VK_stream_get_ext_error(st, &error);
  out.message = error.message;
  if (construct != nullptr) VK_sql_construct_free(construct);
  VK_stream_free(st);
  return out;
}

// Free SQL through a stream, the statement not a query: its status.
int run_sql(VK_CONNECTION* c, const std::string& sql) {
  VK_STREAM* st = nullptr;
  if (VK_stream_create(c, &st) != 0) return -1;
  int rc = VK_stream_prepare_sql(st, sql.c_str());
  if (rc == 0) rc = VK_stream_execute(st);
  VK_stream_free(st);
  return rc;
}

TEST_F(ServedTexts, ATextPastTheLongestIsRefusedBeforeItIsReadWhole) {
  const std::string table = "texts_too_long";
  tables_.push_back(table);
  // 64 MB in a text column, made in the database.
  psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer, doc text); INSERT INTO " +
       table + " VALUES (1, repeat('x', 64 * 1024 * 1024));");
  for (const bool free_sql : {true, false}) {
    SCOPED_TRACE(free_sql ? "free SQL" : "a query of the columns");
    // Each road on a connection of its own: a worker's peak only rises.
    int32_t worker = 0;
    VK_CONNECTION* c = own_connection(&worker);
    ASSERT_NE(c, nullptr);
    const Read read = read_rows(c, worker, table, free_sql);
    VK_connection_free(c);
    EXPECT_EQ(read.status, vak::VK_DBMS_ERROR);
    EXPECT_EQ(read.rows, 0);
    EXPECT_NE(read.message.find("\"doc\""), std::string::npos) << read.message;
    EXPECT_NE(read.message.find("1048576"), std::string::npos) << read.message;
    // The database refuses the row before it sends it: neither the driver
    // nor the worker ever holds the value (read whole by the driver, it
    // would grow the worker by three times its 64 MB).
    EXPECT_LT(read.growth_kb, 4 * 1024) << "the worker's growth, kB";
  }
  // Free SQL in every form, and reads that span a commit: begin, read 100
  // rows, commit, read on (the driver's cursor then reads what the commit
  // kept of it). The database refuses the row before it sends it whatever
  // the statement's text.
  // 1,499 short rows before the long one: the driver reads 1,000 rows a
  // block, so the long one comes in the second, after the commit.
  psql("INSERT INTO " + table + " SELECT g, 'short' FROM generate_series(2, 1500) g; UPDATE " + table +
       " SET id = 100000 WHERE id = 1;");
  const std::string rows = " id, doc FROM " + table + " ORDER BY id";
  struct Road {
    const char* name;
    bool free_sql;
    std::string sql;
    int commit_after;
  };
  const Road roads[] = {
      {"in parentheses", true, "(SELECT" + rows + ")", 0},
      {"behind a block comment", true, "/* rows */ SELECT" + rows, 0},
      {"behind a line comment", true, "-- rows\nSELECT" + rows, 0},
      {"a literal behind the word", true, "SELECT'0'::integer +" + rows, 0},
      {"a comment behind the word", true, "SELECT/*c*/" + rows, 0},
      {"free SQL across a commit", true, "SELECT" + rows, 100},
      {"a query across a commit", false, "", 100},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    int32_t worker = 0;
    VK_CONNECTION* c = own_connection(&worker);
    ASSERT_NE(c, nullptr);
    const Read read = read_rows(c, worker, table, road.free_sql, road.sql, road.commit_after);
    VK_connection_free(c);
    EXPECT_EQ(read.status, vak::VK_DBMS_ERROR);
    EXPECT_GE(read.rows, road.commit_after);
    EXPECT_LE(read.rows, 1000);  // never the block with the long row
    EXPECT_NE(read.message.find("\"doc\""), std::string::npos) << read.message;
    EXPECT_NE(read.message.find("1048576"), std::string::npos) << read.message;
    EXPECT_LT(read.growth_kb, 4 * 1024) << "the worker's growth, kB";
  }
  psql("DELETE FROM " + table + " WHERE id > 1 AND id < 100000; UPDATE " + table + " SET id = 1;");
  // Refused in a transaction of the client's, after an edit of its own, the
  // session goes on, its transaction with it.
  ASSERT_EQ(VK_connection_start_transaction(c_), 0);
  ASSERT_EQ(run_sql(c_, "INSERT INTO " + table + " VALUES (2, 'kept')"), 0);
  const Read refused = read_rows(c_, worker_, table, true);
  EXPECT_EQ(refused.status, vak::VK_DBMS_ERROR);
  EXPECT_NE(refused.message.find("\"doc\""), std::string::npos) << refused.message;
  ASSERT_EQ(run_sql(c_, "DELETE FROM " + table + " WHERE id = 1"), 0);
  const Read rest = read_rows(c_, worker_, table, true);
  EXPECT_EQ(rest.status, 0) << rest.message;
  EXPECT_EQ(rest.rows, 1);
  ASSERT_EQ(VK_connection_commit_transaction(c_), 0);
  EXPECT_EQ(psql("SELECT id || ' ' || doc FROM " + table + ";"), "2 kept\n");
}

// A blob longer than the instance's largest (MAXBLOBSIZE, 1,000,000 here)
// is refused by the database before it sends it, naming the column and the
// limit, and an error that quotes a 64 MB value reaches the worker cut: the
// worker grows by under 4 MB on each road, and keeps no more afterwards.
TEST_F(ServedTexts, ABlobPastTheLargestAndALongErrorLeaveTheWorkerSmall) {
  const std::string table = "texts_blob_bound";
  tables_.push_back(table);
  psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
       " (id integer, doc bytea, v text); INSERT INTO " + table +
       " VALUES (1, convert_to(repeat('x', 64 * 1024 * 1024), 'UTF8'), repeat('x', 64 * 1024 * 1024));");
  const std::string blob = "\"doc\" holds 67108864 bytes, past the largest blob of 1000000";
  const std::string error = "invalid input syntax for type integer: \"xxxx";
  struct Road {
    const char* name;
    bool free_sql;
    std::string sql;
    std::string where;
    std::string refused;
  };
  const Road roads[] = {
      {"a bytea column by free SQL", true, "SELECT id, doc FROM " + table, "", blob},
      {"a bytea column by a query", false, "", "", blob},
      {"a text as bytea", true, "SELECT id, v::bytea AS doc FROM " + table, "", blob},
      {"convert_to", true, "SELECT id, convert_to(v, 'UTF8') AS doc FROM " + table, "", blob},
      {"a blob made in free SQL", true, "SELECT 1 AS id, repeat('x', 64000000)::bytea AS doc", "",
       "\"doc\" holds 64000000 bytes, past the largest blob of 1000000"},
      {"a long error by free SQL", true, "SELECT id, v::int AS doc FROM " + table, "", error},
      {"a long error made in free SQL", true, "SELECT 1 AS id, repeat('x', 64000000)::int AS doc", "", error},
      {"a long error by a query", false, "", "v::int > 0", error},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    int32_t worker = 0;
    VK_CONNECTION* c = own_connection(&worker);
    ASSERT_NE(c, nullptr);
    const long resident = process_status_kb(worker, "VmRSS:");
    const Read read = read_rows(c, worker, table, road.free_sql, road.sql, 0, road.where);
    const long kept = process_status_kb(worker, "VmRSS:") - resident;
    VK_connection_free(c);
    EXPECT_EQ(read.status, vak::VK_DBMS_ERROR);
    EXPECT_EQ(read.rows, 0);
    EXPECT_NE(read.message.find(road.refused), std::string::npos) << read.message;
    EXPECT_LT(read.growth_kb, 4 * 1024) << "the worker's growth, kB";
    EXPECT_LT(kept, 4 * 1024) << "what the worker keeps, kB";
  }
}

// A large result is read through a server cursor a block at a time, its
// statement marked for the database's refusal of a too long text as the
// client wrote it or not: the worker never holds it whole.
TEST_F(ServedTexts, ALargeResultIsReadABlockAtATime) {
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  // 100,000 rows of 1,000 bytes: 100 MB.
  ASSERT_EQ(
      VK_stream_prepare_sql(
          st, "SELECT g AS id, repeat('r', 1000) AS doc FROM generate_series(1, 100000) AS g ORDER BY g"),
      0);
  int32_t id = 0;
  std::vector<char> text(static_cast<size_t>(VK_LONGEST_TEXT) + 1);
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(st, 2, text.data(), nullptr), 0);
  const long before = process_status_kb(worker_, "VmHWM:");
  ASSERT_EQ(VK_stream_execute(st), 0);
  int rows = 0;
  int rc = 0;
  while ((rc = VK_stream_fetch(st)) == 0) ++rows;
  const long after = process_status_kb(worker_, "VmHWM:");
  VK_stream_free(st);
  EXPECT_EQ(rc, vak::VK_FINISHED);
  EXPECT_EQ(rows, 100000);
  EXPECT_EQ(id, 100000);
  EXPECT_EQ(std::string(text.data()), std::string(1000, 'r'));
  EXPECT_LT(after - before, 32 * 1024) << "the worker's growth, kB";
}

// An xml value of 64 MB is refused by the database before it sends it,
// naming the column and the limit, on every road; json and jsonb columns
// are refused by their type before any value is read. The worker grows by
// under 4 MB either way.
TEST_F(ServedTexts, LongValuesOfOtherTypesAreRefusedByName) {
  struct Kind {
    const char* type;
    const char* value;
    const char* limit;
  };
  const Kind kinds[] = {
      {"xml", "xmlelement(name a, repeat('x', 64000000))", "past the largest blob of 1000000"},
      {"json", "to_json(repeat('x', 64000000))", nullptr},
      {"jsonb", "to_jsonb(repeat('x', 64000000))", nullptr},
  };
  for (const Kind& k : kinds) {
    const std::string table = std::string("texts_long_") + k.type;
    tables_.push_back(table);
    psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer, doc " + k.type +
         "); INSERT INTO " + table + " VALUES (1, " + k.value + ");");
    const struct {
      const char* name;
      bool free_sql;
      std::string sql;
    } roads[] = {
        {"free SQL of the column", true, "SELECT id, doc FROM " + table},
        {"free SQL of a value made", true, std::string("SELECT 1 AS id, ") + k.value + " AS doc"},
        {"a query of the columns", false, ""},
    };
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(k.type) + ", " + road.name);
      int32_t worker = 0;
      VK_CONNECTION* c = own_connection(&worker);
      ASSERT_NE(c, nullptr);
      const Read read = read_rows(c, worker, table, road.free_sql, road.sql);
      EXPECT_EQ(run_sql(c, "SELECT 1"), 0);
      VK_connection_free(c);
      EXPECT_EQ(read.rows, 0);
      if (k.limit != nullptr) {
        EXPECT_EQ(read.status, vak::VK_DBMS_ERROR);
        EXPECT_NE(read.message.find("\"doc\" holds"), std::string::npos) << read.message;
        EXPECT_NE(read.message.find(k.limit), std::string::npos) << read.message;
      } else {
        EXPECT_EQ(read.status, road.free_sql ? vak::VK_DBMS_OBJECT_FETCH : vak::VK_INVALID_COLUMN_TYPE);
      }
      EXPECT_LT(read.growth_kb, 4 * 1024) << "the worker's growth, kB";
    }
  }
}

// A notice of 64 MB, and 30,000 notices of one statement, reach the worker
// cut and bounded: it grows by under 4 MB, and the session goes on.
TEST_F(ServedTexts, LongAndManyNoticesLeaveTheWorkerSmall) {
  const char* statements[] = {
      "DO $$BEGIN RAISE NOTICE '%', repeat('x', 64000000); END$$",
      "DO $$BEGIN FOR i IN 1..30000 LOOP RAISE NOTICE '%', repeat('n', 3000); END LOOP; END$$",
      "DO $$BEGIN FOR i IN 1..30000 LOOP RAISE WARNING 'w%', i; END LOOP; END$$",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const long before = process_status_kb(worker_, "VmHWM:");
    EXPECT_EQ(run_sql(c_, sql), 0);
    EXPECT_LT(process_status_kb(worker_, "VmHWM:") - before, 4 * 1024) << "the worker's growth, kB";
    EXPECT_EQ(run_sql(c_, "SELECT 1"), 0);
  }
}

// A statement or where clause longer than a request carries is refused by
// the client library before anything is sent (-66, the limit named); one
// just short of it is served. The session goes on either way.
TEST_F(ServedTexts, TextsPastWhatARequestCarriesAreRefusedBeforeTheyAreSent) {
  const std::string table = "texts_request_bound";
  tables_.push_back(table);
  psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer, doc text); INSERT INTO " +
       table + " VALUES (1, 'one');");
  const size_t mib = 1024 * 1024;
  for (const size_t length : {mib - 16, mib, 2 * mib}) {
    SCOPED_TRACE(length);
    const bool carried = length < mib;
    const std::string sql = "SELECT id, doc FROM " + table + " /*";
    const Read statement =
        read_rows(c_, worker_, table, true, sql + std::string(length - sql.size() - 2, 'x') + "*/");
    const std::string where = "id = 1 /*";
    const Read clause = read_rows(c_, worker_, table, false, {}, 0,
                                  where + std::string(length - where.size() - 2, 'x') + "*/");
    for (const Read* read : {&statement, &clause}) {
      if (carried) {
        EXPECT_EQ(read->status, 0) << read->message;
        EXPECT_EQ(read->rows, 1);
      } else {
        EXPECT_EQ(read->status, vak::VK_INVALID_PARAM_VALUE);
        EXPECT_NE(read->message.find("past the longest text a request carries (1048575)"), std::string::npos)
            << read->message;
      }
    }
    EXPECT_EQ(run_sql(c_, "SELECT 1"), 0);
  }
}

// COPY to or from the client cannot run through the worker's database
// connection: refused before it reaches it, and the session goes on.
TEST_F(ServedTexts, CopyWithTheClientIsRefusedAndTheSessionGoesOn) {
  const std::string table = "texts_copy";
  tables_.push_back(table);
  psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer); INSERT INTO " + table +
       " VALUES (1);");
  for (const std::string& copy : {"COPY " + table + " TO STDOUT", std::string("COPY (SELECT 1) TO STDOUT"),
                                  "copy " + table + " from stdin"}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(run_sql(c_, copy), vak::VK_INVALID_SQL);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(run_sql(c_, "UPDATE " + table + " SET id = id + 1"), 0);
    }
  }
  EXPECT_EQ(psql("SELECT id FROM " + table + ";"), "16\n");
}

// One verdict per where text on every road that takes one (a query, an
// update, a delete), the server's: taken when it reads the text as one
// condition (a trailing ";" or comment, a leading "where" before a comment,
// escape literals in either case), refused (-42) when a part of it would
// run as a statement of its own.
TEST_F(ServedTexts, WhereTextsHaveOneVerdictOnEveryRoad) {
  const std::string table = "texts_where_roads";
  tables_.push_back(table);
  psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer, doc text); INSERT INTO " +
       table + " VALUES (1, 'one');");
  const struct {
    std::string where;
    bool taken;
  } cases[] = {
      {"id = 1", true},
      {"id = 1;", true},
      {"id = 1 -- done", true},
      {"id = 1 /* done */ ;", true},
      {"where/**/id = 1", true},
      {"WHERE id = 1 ;", true},
      {"doc <> e'\\\\\\'; x'", true},
      {"doc <> E'\\\\\\'; x'", true},
      {"doc <> U&'d\\0061t'", true},
      {"doc <> e'\\\\'; DELETE FROM " + table + "; --'", false},
      {"id = 1; DELETE FROM " + table, false},
  };
  const int32_t refused = vak::VK_INVALID_SQL;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.where);
    const Read query = read_rows(c_, worker_, table, false, {}, 0, k.where);
    EXPECT_EQ(query.status, k.taken ? 0 : refused) << query.message;
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* columns[] = {"doc"};
    int rc = VK_stream_update_table(st, table.c_str(), 1, columns, k.where.c_str());
    char doc[8] = "one";
    if (rc == 0) rc = VK_stream_bind_input_column(st, 1, doc, nullptr);
    if (rc == 0) rc = VK_stream_execute(st);
    EXPECT_EQ(rc, k.taken ? 0 : refused) << "update";
    EXPECT_EQ(VK_stream_close(st, 1), 0);
    EXPECT_EQ(VK_stream_delete_from_table(st, table.c_str(), k.where.c_str()), k.taken ? 0 : refused)
        << "delete";
    VK_stream_free(st);
    // The row a delete took comes back; nothing else ever changed.
    EXPECT_EQ(psql("INSERT INTO " + table + " SELECT 1, 'one' WHERE NOT EXISTS (SELECT FROM " + table +
                   "); SELECT count(*) || ' ' || min(doc) FROM " + table + ";"),
              "1 one\n");
  }
}

}  // namespace
