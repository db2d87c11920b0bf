#include <cstdint>
#include <future>
#include <string>

#include "db_fixture.h"
#include "dbcore/errors.h"

namespace {

using namespace dbcore_test;

class DbTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    conn = std::make_unique<Connection>(3);
    ASSERT_EQ(conn->status, 0);
    table = "vak." + unique("t_trans");
    ASSERT_EQ(
        db_execute_ddlsql(*conn, ("CREATE TABLE " + table + " (id integer PRIMARY KEY, v integer)").c_str(),
                          0, DB_COMMIT),
        0);
    watch = observer();
  }
  void TearDown() override {
    if (conn) db_execute_ddlsql(*conn, ("DROP TABLE IF EXISTS " + table).c_str(), 0, DB_COMMIT);
  }
  void insert(db_connection* c, int id) {
    ASSERT_EQ(
        db_execute_ddlsql(c, ("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", 0)").c_str(), 0,
                          DB_NO_COMMIT),
        0);
  }
  std::unique_ptr<Connection> conn;
  std::unique_ptr<vak::testing::OdbcSession> watch;
  std::string table;
};

TEST_F(DbTransaction, CommitIntervalCommitsEveryThirdCall) {
  EXPECT_EQ((*conn)->commit_interval, 3);
  ASSERT_EQ(DB_trans_user_start(*conn), 0);
  EXPECT_EQ(db_in_user_transaction(*conn), 1);
  for (int call = 1; call <= 10; ++call) {
    insert(*conn, call);
    EXPECT_EQ(DB_trans_auto_commit_control(*conn), 0);
    // Seen from a second connection: what the last interval commit kept.
    EXPECT_EQ(count_rows(*watch, table), call / 3 * 3) << "after call " << call;
  }
  // The default-transaction steps commit nothing inside the user transaction.
  EXPECT_EQ(DB_trans_def_start(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 9);
  ASSERT_EQ(DB_trans_user_commit(*conn), 0);
  EXPECT_EQ(db_in_user_transaction(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 10);
}

TEST_F(DbTransaction, UserTransactionCommitsOnlyAtItsEnd) {
  ASSERT_EQ(DB_trans_set_autocommit(*conn, 0), 0);
  ASSERT_EQ(DB_trans_user_start(*conn), 0);
  for (int id = 1; id <= 5; ++id) {
    insert(*conn, id);
    EXPECT_EQ(DB_trans_auto_commit_control(*conn), 0);
  }
  EXPECT_EQ(DB_trans_updt_rollback(*conn), 0);  // no rollback inside a user transaction
  EXPECT_EQ(count_rows(*watch, table), 0);
  ASSERT_EQ(DB_trans_user_commit(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 5);

  // A user rollback undoes what the transaction did.
  ASSERT_EQ(DB_trans_user_start(*conn), 0);
  insert(*conn, 6);
  ASSERT_EQ(DB_trans_user_rollback(*conn), 0);
  EXPECT_EQ(db_in_user_transaction(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 5);

  // Outside a user transaction every control call commits.
  insert(*conn, 7);
  ASSERT_EQ(DB_trans_auto_commit_control(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 6);

  // Release commits even inside a user transaction.
  ASSERT_EQ(DB_trans_user_start(*conn), 0);
  insert(*conn, 8);
  ASSERT_EQ(DB_trans_release_requests(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 7);
  ASSERT_EQ(DB_trans_user_commit(*conn), 0);
}

// A load's rows outside a user transaction wait for the interval (3 here);
// the room says how many rows go before the next commit; a settle commits what
// waits, a rollback clears the count; inside a user transaction and without
// an interval the rows go by the ordinary rules.
TEST_F(DbTransaction, LoadRowsOutsideAUserTransactionCommitAtTheInterval) {
  EXPECT_EQ(DB_trans_load_room(*conn), 3);
  insert(*conn, 1);
  insert(*conn, 2);
  ASSERT_EQ(DB_trans_load_rows(*conn, 2), 0);
  EXPECT_EQ(DB_trans_load_pending(*conn), 2);
  EXPECT_EQ(DB_trans_load_room(*conn), 1);
  EXPECT_EQ(count_rows(*watch, table), 0);
  insert(*conn, 3);
  ASSERT_EQ(DB_trans_load_rows(*conn, 1), 0);
  EXPECT_EQ(DB_trans_load_pending(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 3);

  insert(*conn, 4);
  ASSERT_EQ(DB_trans_load_rows(*conn, 1), 0);
  EXPECT_EQ(count_rows(*watch, table), 3);
  ASSERT_EQ(DB_trans_load_settle(*conn), 0);
  EXPECT_EQ(DB_trans_load_pending(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 4);
  EXPECT_EQ(DB_trans_load_settle(*conn), 0);  // nothing waits

  // Any end of the transaction clears the count.
  insert(*conn, 5);
  ASSERT_EQ(DB_trans_load_rows(*conn, 1), 0);
  ASSERT_EQ(DB_trans_updt_rollback(*conn), 0);
  EXPECT_EQ(DB_trans_load_pending(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 4);

  // Inside a user transaction the interval counts writes as always.
  ASSERT_EQ(DB_trans_user_start(*conn), 0);
  insert(*conn, 5);
  ASSERT_EQ(DB_trans_load_rows(*conn, 1), 0);
  EXPECT_EQ(DB_trans_load_pending(*conn), 0);
  EXPECT_EQ(DB_trans_load_room(*conn), INT32_MAX);
  EXPECT_EQ(DB_trans_rows_before_commit(*conn), 2);
  ASSERT_EQ(DB_trans_user_commit(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 5);

  // Without an interval every load commits at once.
  ASSERT_EQ(DB_trans_set_autocommit(*conn, 0), 0);
  EXPECT_EQ(DB_trans_load_room(*conn), INT32_MAX);
  insert(*conn, 6);
  ASSERT_EQ(DB_trans_load_rows(*conn, 1), 0);
  EXPECT_EQ(DB_trans_load_pending(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 6);
}

TEST_F(DbTransaction, DefCommitClearsTheErrorCode) {
  (*conn)->xerr.code = -51;
  EXPECT_EQ(DB_trans_def_commit(*conn), 0);
  EXPECT_EQ(DB_instance_get_xerr(*conn).code, 0);
  insert(*conn, 1);
  ASSERT_EQ(DB_trans_updt_rollback(*conn), 0);
  EXPECT_EQ(count_rows(*watch, table), 0);
  EXPECT_EQ(DB_trans_set_compress_mode(*conn, 1), 0);
  EXPECT_EQ((*conn)->compress_mode, 1);
}

TEST_F(DbTransaction, CloseCommitsPendingWork) {
  {
    Connection other;
    ASSERT_EQ(other.status, 0);
    insert(other, 1);
  }
  EXPECT_EQ(count_rows(*watch, table), 1);
}

TEST_F(DbTransaction, DeadlockReleasesTheLoserAtOnce) {
  insert(*conn, 1);
  insert(*conn, 2);
  ASSERT_EQ(db_commit_ddlsql(*conn), 0);
  Connection a, b;
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  const auto update = [&](db_connection* c, int id) {
    return db_execute_ddlsql(
        c, ("UPDATE " + table + " SET v = v + 1 WHERE id = " + std::to_string(id)).c_str(), 0, DB_NO_COMMIT);
  };
  ASSERT_EQ(update(a, 1), 0);
  ASSERT_EQ(update(b, 2), 0);
  // Each now waits for the other's row; the server picks one to fail.
  auto first = std::async(std::launch::async, [&] { return update(a, 2); });
  const int second = update(b, 1);
  const int first_result = first.get();
  EXPECT_TRUE((first_result == -49) != (second == -49)) << first_result << " " << second;
  EXPECT_EQ(first_result + second, -49);
  // The winner commits both of its updates; the loser kept nothing.
  db_connection* winner = first_result == 0 ? a.c : b.c;
  ASSERT_EQ(db_commit_ddlsql(winner), 0);
  ASSERT_EQ(db_commit_ddlsql(first_result == 0 ? b.c : a.c), 0);
  EXPECT_EQ(watch->scalar("SELECT sum(v) FROM " + table), std::optional<std::string>("2"));
}

}  // namespace
