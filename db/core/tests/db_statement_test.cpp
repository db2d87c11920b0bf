/*
 * Runs SQL through the statement layer of dbcore against a live database and checks the status
 * codes, the error record and the rows left behind. Tests built on the fixture get a connection
 * and a freshly created table of their own, and go through the one-call DDL functions, the db_cli
 * record or raw ODBC handles. Where commit or rollback matters, a second session counts the rows,
 * because the writing session would also see its own uncommitted work. The last test measures heap
 * growth instead of results, which is why the allocator headers are chosen by build type.
 */
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "dbcore/errors.h"
#include "svrsys/status.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (its header is not installed with
// the compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using namespace dbcore_test;

// The bytes the process's allocator has handed out and not taken back.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer puts its own allocator in place of malloc, so the C library's statistics
  // would not see these blocks.
  return __sanitizer_get_current_allocated_bytes();
#else
  // mallinfo2 has size_t fields, where the older mallinfo counts in int and wraps on large heaps.
  // Blocks that malloc maps separately are counted in hblkhd and not here.
  return mallinfo2().uordblks;
#endif
}

// The table name comes from unique(), so tests running side by side against one database do not
// meet. A fatal failure in SetUp skips the test body, but TearDown still runs.
class DbStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    conn = std::make_unique<Connection>();
    ASSERT_EQ(conn->status, 0);
    // The name carries its schema, so it can go straight into SQL text. ColumnNullability needs
    // the bare name and cuts the first four characters off again.
    table = "vak." + unique("t_stmt");
    ASSERT_EQ(run("CREATE TABLE " + table + " (id integer PRIMARY KEY, name varchar(40))"), 0);
  }
  void TearDown() override {
    // conn is still null when SetUp ended before making it. IF EXISTS keeps the cleanup quiet when
    // the table was not created.
    if (conn) run("DROP TABLE IF EXISTS " + table);
  }
  // By default nothing is recorded and the statement commits at once. Tests about transactions
  // pass DB_NO_COMMIT and end the transaction themselves.
  int run(const std::string& sql, int record = 0, int commit = DB_COMMIT) {
    return db_execute_ddlsql(*conn, sql.c_str(), record, commit);
  }
  std::unique_ptr<Connection> conn;
  std::string table;
};

TEST_F(DbStatement, DdlStatusMap) {
  const std::string index = unique("i_stmt");
  const struct {
    std::string sql;
    int status;
  } cases[] = {
      {"DROP TABLE vak." + unique("missing"), -37},
      {"CREATE TABLE " + table + " (a int)", -62},
      {"CREATE INDEX " + index + " ON " + table + " (name)", 0},
      {"CREATE INDEX " + index + " ON " + table + " (name)", -63},
      {"ALTER TABLE " + table + " ADD COLUMN name integer", -19},
      {"SELECT nosuchcolumn FROM " + table, -38},
      {"DROP INDEX vak." + unique("noindex"), -64},
      {"SELEC 1", -64},  // syntax errors of DDL texts share the index code
      {"UPDATE " + table + " SET name = 'x' WHERE id = 1", 100},
      {"SELECT vak_nosuch_function(1)", -674},
  };
  // The order of the cases matters: the third creates the index that the fourth then finds already
  // there. The UPDATE gives 100 because the table is still empty, so no row has id 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Capturing inside the loop ties the printed text to a single case, so output from one
    // statement cannot fail the check of another.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(c.sql), c.status);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (c.status == -37) {
      EXPECT_EQ(printed, "");  // record flag 0: nothing printed
    }
  }
}

TEST_F(DbStatement, RecordedFailureKeepsTheDiagnostic) {
  DB_instance_clear_xerr(*conn);
  testing::internal::CaptureStderr();
  // The same failure shows up twice in different forms: the call returns the specific -37, while
  // the error record holds the general -51 with PostgreSQL's SQLSTATE 42P01 for an undefined
  // table.
  EXPECT_EQ(run("DROP TABLE vak." + unique("missing"), DB_RECORD_ERROR), -37);
  const std::string printed = testing::internal::GetCapturedStderr();
  const db_xerr xerr = DB_instance_get_xerr(*conn);
  EXPECT_EQ(xerr.code, -51);
  EXPECT_STREQ(xerr.text, "42P01");
  EXPECT_NE(std::strstr(xerr.message, "does not exist"), nullptr);
  EXPECT_NE(printed.find("ODBC Error: 42P01"), std::string::npos);
  EXPECT_NE(printed.find("Error Message: "), std::string::npos);

  // A zero-row update with the record flag keeps -51 with empty texts.
  EXPECT_EQ(run("UPDATE " + table + " SET name = 'x' WHERE id = -1", DB_RECORD_ERROR), 100);
  // The return value 100 is not what gets stored. A caller who reads only the record sees -51 and
  // must take the empty text as the sign that no server error lies behind it.
  EXPECT_EQ(DB_instance_get_xerr(*conn).code, -51);
  EXPECT_STREQ(DB_instance_get_xerr(*conn).text, "");

  db_xerr_default_dbms_error(*conn);
  (*conn)->xerr.code = -37;
  // A code that is already set survives this call: -37 goes in and -37 is read back below.
  db_xerr_default_dbms_error(*conn);
  EXPECT_EQ(DB_instance_get_xerr(*conn).code, -37);
  DB_instance_clear_xerr(*conn);
  const db_xerr clear = DB_instance_get_xerr(*conn);
  EXPECT_EQ(clear.code, 0);
  EXPECT_EQ(clear.native, 0);
  EXPECT_STREQ(clear.message, "");
  EXPECT_STREQ(clear.text, "");
}

// The role can log in but has been granted nothing on the table and does not own it, so both
// DELETE and DROP TABLE are refused. Both execute functions must map that refusal to -25.
TEST_F(DbStatement, NoPrivilege) {
  const std::string role = unique("vak_norights");
  auto su = superuser();
  ASSERT_TRUE(su->exec("CREATE ROLE " + role + " LOGIN PASSWORD 'pw-" + role + "'")) << su->error();
  ASSERT_EQ(db_commit_ddlsql(*conn), 0);
  {
    // The inner scope closes this session before the role is dropped.
    Connection other(0, role.c_str(), "pw-" + role);
    ASSERT_EQ(other.status, 0);
    EXPECT_EQ(db_execute_ddlsql(other, ("DELETE FROM " + table).c_str(), 0, DB_COMMIT), -25);
    EXPECT_EQ(db_odbc_execute_ddlsql(other, ("DROP TABLE " + table).c_str(), 0, DB_COMMIT), -25);
  }
  su->exec("DROP ROLE " + role);
}

// PostgreSQL normally refuses further work in a transaction after an error until it is rolled
// back. Here the insert after the duplicate must succeed and the earlier one must survive, so only
// the failed statement may be undone.
TEST_F(DbStatement, FailedStatementDoesNotPoisonTheTransaction) {
  ASSERT_EQ(run("INSERT INTO " + table + " VALUES (1, 'a')", 0, DB_NO_COMMIT), 0);
  EXPECT_LT(run("INSERT INTO " + table + " VALUES (1, 'dup')", 0, DB_NO_COMMIT), 0);
  ASSERT_EQ(run("INSERT INTO " + table + " VALUES (2, 'b')", 0, DB_NO_COMMIT), 0);
  ASSERT_EQ(db_commit_ddlsql(*conn), 0);
  auto o = observer();
  // Rows 1 and 2 are counted from another session, which proves that they were committed and are
  // not just visible to the writer.
  EXPECT_EQ(count_rows(*o, table), 2);
  // Rolled-back work is gone.
  ASSERT_EQ(run("INSERT INTO " + table + " VALUES (3, 'c')", 0, DB_NO_COMMIT), 0);
  ASSERT_EQ(db_rollback_ddlsql(*conn), 0);
  EXPECT_EQ(count_rows(*o, table), 2);
}

TEST_F(DbStatement, OdbcExecuteDdlsql) {
  // An UPDATE that touches no row gives 0 here, whereas db_execute_ddlsql answers 100 for the same
  // situation in DdlStatusMap. Callers cannot swap the two functions without minding this.
  EXPECT_EQ(db_odbc_execute_ddlsql(*conn, ("UPDATE " + table + " SET name = 'x'").c_str(), 0, DB_COMMIT), 0);
  EXPECT_EQ(db_odbc_execute_ddlsql(*conn, ("DROP TABLE vak." + unique("missing")).c_str(), 0, DB_COMMIT),
            -37);
  // A syntax error is also reported differently: -51 here, against -64 from db_execute_ddlsql. The
  // SQLSTATE 42601 in the record tells what went wrong.
  EXPECT_EQ(db_odbc_execute_ddlsql(*conn, "SELEC 1", DB_RECORD_ERROR, DB_COMMIT), -51);
  EXPECT_STREQ(DB_instance_get_xerr(*conn).text, "42601");
}

TEST_F(DbStatement, CliBindExecuteAndBlockFetch) {
  db_cli cli;
  db_cli_init(*conn, &cli);
  ASSERT_EQ(db_cli_prepare(&cli, ("INSERT INTO " + table + " VALUES (?, ?)").c_str()), 0);
  EXPECT_EQ(db_cli_is_prepared(&cli), 1);
  int32_t id = 0;
  char name[41] = {};
  // Bind the name first, at position 2, then the id at position 1.
  ASSERT_EQ(db_cli_set_bind_pos(&cli, 2), 1);
  // The bind keeps the address of name, not its contents, so the buffer must stay in place until
  // the last execute. It has 41 bytes for 40 characters and the terminator.
  ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 40, name, sizeof name, nullptr), 0);
  // Positions count from 1, so 0 is refused. The return value is 1 for an accepted position and 0
  // for a refused one, unlike the status codes around it, where 0 means success.
  EXPECT_EQ(db_cli_set_bind_pos(&cli, 0), 0);
  ASSERT_EQ(db_cli_set_bind_pos(&cli, 1), 1);
  ASSERT_EQ(db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr), 0);
  // The loop counter is itself the bound parameter: changing id and name is enough to send a new
  // row, with no new bind.
  for (id = 1; id <= 37; ++id) {
    std::snprintf(name, sizeof name, "row %d", id);
    ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0);
  }
  db_cli_free(&cli);
  ASSERT_EQ(db_commit_ddlsql(*conn), 0);

  // A block of 10 rows per fetch into bound arrays.
  db_cli_init(*conn, &cli);
  ASSERT_EQ(db_cli_prepare(&cli, ("SELECT id FROM " + table + " ORDER BY id").c_str()), 0);
  std::vector<int32_t> ids(10);
  std::vector<SQLLEN> ind(10);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_SLONG, ids.data(), 0, ind.data()), 0);
  ASSERT_EQ(db_cli_execute_stmt(&cli, 10), 0);
  int total = 0, blocks = 0;
  // With 37 rows and blocks of 10 the fetches bring 10, 10, 10 and 7 rows, so ids[0] is 1, 11, 21
  // and 31. The short last block is still a success, and only the fifth fetch ends the loop.
  while (db_cli_fetch(&cli) == 0) {
    EXPECT_EQ(ids[0], total + 1);
    total += static_cast<int>(cli.rows_fetched);
    ++blocks;
  }
  EXPECT_EQ(total, 37);
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(db_cli_close(&cli), 0);
  db_cli_free(&cli);
  EXPECT_EQ(cli.hstmt, nullptr);

  // Truncation is a failure for the record's fetch.
  db_cli_init(*conn, &cli);
  char small[3];
  ASSERT_EQ(db_cli_prepare(&cli, ("SELECT name FROM " + table + " ORDER BY id").c_str()), 0);
  ASSERT_EQ(db_cli_define_by_pos(&cli, SQL_C_CHAR, small, sizeof small, nullptr), 0);
  ASSERT_EQ(db_cli_execute_stmt(&cli, 1), 0);
  // The first name, "row 1", needs six bytes with its terminator and the buffer has three. ODBC
  // itself treats 01004 as a warning, but this layer turns it into -51 so that cut data is not
  // taken for whole.
  EXPECT_EQ(db_cli_fetch(&cli), -51);
  EXPECT_EQ(db_cli_sqlstate_is(&cli, "01004"), 1);
  db_cli_free(&cli);

  // The prepare itself finds a missing table.
  db_cli_init(*conn, &cli);
  EXPECT_EQ(db_cli_prepare(&cli, ("SELECT * FROM vak." + unique("missing")).c_str()), -37);
  db_cli_free(&cli);
}

TEST_F(DbStatement, CliErrorWithoutStatementReadsTheConnection) {
  db_cli cli;
  db_cli_init(*conn, &cli);
  db_cli_error(&cli);
  EXPECT_EQ(cli.handle_kind, SQL_HANDLE_DBC);
  EXPECT_STREQ(cli.sqlstate, "");
  // ODBC's standard handle types are numbered 1 to 4, so 7 names no handle to read from, and the
  // state must stay empty.
  cli.handle_kind = 7;
  db_cli_error(&cli);
  EXPECT_STREQ(cli.sqlstate, "");
}

TEST_F(DbStatement, ColumnNullability) {
  // Starting at -1, a value that is neither answer, shows that the call really wrote its result.
  // The id column counts as not nullable because a primary key implies NOT NULL.
  int nullable = -1;
  const std::string bare = table.substr(4);
  ASSERT_EQ(db_column_is_nullable(*conn, nullptr, "vak", bare.c_str(), "name", &nullable), 0);
  EXPECT_EQ(nullable, 1);
  ASSERT_EQ(db_column_is_nullable(*conn, nullptr, "vak", bare.c_str(), "id", &nullable), 0);
  EXPECT_EQ(nullable, 0);
  EXPECT_EQ(db_column_is_nullable(*conn, nullptr, "vak", nullptr, "id", &nullable), -65);
}

TEST_F(DbStatement, RawExecuteModes) {
  SQLHSTMT h = nullptr;
  // Mode 7 with n 0 executes nothing.
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &h, ("INSERT INTO " + table + " VALUES (?, 'x')").c_str()), 0);
  std::vector<int32_t> ids = {1, 2, 3, 4, 5};
  // The driver reads the array through this pointer at execution, so the vector must not be
  // resized or destroyed while the statement may still run.
  ASSERT_EQ(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr),
            0);
  int32_t rows = -1;
  EXPECT_EQ(db_odbc_execute_stmt(*conn, &h, 1, 0, &rows, DB_EXEC_ARRAY), 0);
  // A whole array commits.
  EXPECT_EQ(db_odbc_execute_stmt(*conn, &h, 1, 5, &rows, DB_EXEC_ARRAY), 0);
  EXPECT_EQ(rows, 5);
  auto o = observer();
  EXPECT_EQ(count_rows(*o, table), 5);
  // An array with one duplicate fails whole: nothing of it stays or is reported done.
  std::vector<int32_t> more = {6, 7, 3, 8};
  db_close_cursor(&h);
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &h, ("INSERT INTO " + table + " VALUES (?, 'x')").c_str()), 0);
  ASSERT_EQ(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, more.data(), 0, nullptr),
            0);
  testing::internal::CaptureStderr();
  // The ids are 6, 7, 3 and 8, and 3 is already in the table from the first array. The rows before
  // it must be undone too, and rows must come back as 0, not 2.
  EXPECT_EQ(db_odbc_execute_stmt(*conn, &h, 1, 4, &rows, DB_EXEC_ARRAY), -51);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows, 0);
  EXPECT_STREQ(DB_instance_get_xerr(*conn).text, "23505");
  EXPECT_EQ(DB_instance_get_xerr(*conn).native, -239);
  // Committing here makes the next count meaningful: had 6 or 7 stayed in the open transaction,
  // the observer would now see more than five rows.
  ASSERT_EQ(db_commit_ddlsql(*conn), 0);
  EXPECT_EQ(count_rows(*o, table), 5);
  db_close_cursor(&h);
  EXPECT_EQ(h, nullptr);

  // Mode 5: a block of up to 100 rows, then no more rows.
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &h, ("SELECT id FROM " + table + " ORDER BY id").c_str()), 0);
  std::vector<int32_t> out(100);
  ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, out.data(), 0, nullptr), 0);
  // Only 5 of the 100 places are filled and that is still a success; rows tells how much of the
  // array is valid. The end of the data, 110, comes with the next fetch.
  EXPECT_EQ(db_odbc_execute_fetch(*conn, &h, 1, 100, &rows), 0);
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(db_odbc_fetch_rows(&h, 100, &rows), 110);
  db_close_cursor(&h);
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &h, ("SELECT id FROM " + table + " WHERE id < 0").c_str()), 0);
  // An empty result is reported by the execute call itself, with no separate fetch.
  EXPECT_EQ(db_odbc_execute_fetch(*conn, &h, 1, 1, &rows), 110);
  db_close_cursor(&h);

  // Execution failures mapped at once, nothing recorded.
  DB_instance_clear_xerr(*conn);
  // Preparing accepts even a broken text, and the error appears at execution. db_cli_prepare
  // differs, since it finds a missing table while preparing.
  ASSERT_EQ(db_prepare_cursor(*conn, nullptr, &h, "SELEC 1"), 0);
  EXPECT_EQ(db_odbc_execute(*conn, &h, 1, DB_EXEC_COMMIT), -42);
  EXPECT_EQ(DB_instance_get_xerr(*conn).code, 0);
  db_close_cursor(&h);
}

// A statement freed after its describe, or refused by its describe, leaves
// nothing of the driver's behind: a long session prepares statements
// without end, and the driver keeps the description of a statement that
// did not run until the statement is closed.
TEST_F(DbStatement, AFreedStatementLeavesNothingBehind) {
  const std::string select = "SELECT id, name FROM " + table + " ORDER BY id";
  const std::string missing = "SELECT id FROM vak." + unique("missing");
  // A raw statement prepared and asked for its columns: the describe's answer.
  const auto raw = [&](const std::string& sql) {
    SQLHSTMT h = nullptr;
    SQLRETURN r = db_prepare_cursor(*conn, nullptr, &h, sql.c_str()) == 0 ? SQL_SUCCESS : SQL_ERROR;
    SQLSMALLINT count = 0;
    // Asking for the column count makes the driver describe a statement that has not run, which is
    // the state whose memory is under test.
    if (r == SQL_SUCCESS) r = SQLNumResultCols(h, &count);
    // The handle is closed on the failure path as well, because a refused describe must not leave
    // memory behind either.
    db_close_cursor(&h);
    return r;
  };
  const auto cli = [&](const std::string& sql) {
    db_cli c;
    db_cli_init(*conn, &c);
    const int r = db_cli_prepare(&c, sql.c_str());
    db_cli_free(&c);
    return r;
  };
  const struct {
    const char* name;
    std::function<bool()> cycle;
  } roads[] = {
      {"a raw statement described", [&] { return raw(select) == SQL_SUCCESS; }},
      {"a raw statement refused by its describe", [&] { return raw(missing) == SQL_ERROR; }},
      {"a cli statement prepared", [&] { return cli(select) == 0; }},
      {"a cli statement refused", [&] { return cli(missing) == vak::VK_TABLE_NOEXIST; }},
  };
  // First-time allocations, such as caches and buffers that grow once and are then reused, happen
  // during the warm-up and stay out of the measurement.
  constexpr int kWarmUp = 100;
  // With 2000 cycles the limit is 80,000 bytes, while 400 bytes left by each statement would add
  // up to 800,000, so a real leak stands well clear of noise.
  constexpr int kCycles = 2000;
  // The driver left some 400 bytes of each statement; a tenth of that is
  // the allocator's own noise at most.
  constexpr std::size_t kMostBytes = kCycles * 40;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(road.cycle());
    const std::size_t before = heap_in_use();
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(road.cycle()) << "cycle " << i;
    const std::size_t after = heap_in_use();
    // The sizes are unsigned, so a heap that shrank would give a huge difference without the
    // comparison first.
    EXPECT_LT(after > before ? after - before : 0, kMostBytes)
        << "heap grew from " << before << " to " << after;
    ASSERT_EQ(db_commit_ddlsql(*conn), 0);
  }
}

}  // namespace
