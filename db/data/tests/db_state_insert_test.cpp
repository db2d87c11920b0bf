// Inserts into a multiversion table in a state on a real server: the rows
// go into the adds table stamped with the state, the state's view sees
// them, the base and other states do not, and their ids reach the
// auto-log file the way the log's kind asks.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_versioned_fixture.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersionedTable;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class StateInsert : public VersionedTable {
 protected:
  // Opens the insert stream of objectid and name in the state.
  int open_insert(int32_t state_id) {
    const char* names[] = {"objectid", "name"};
    if (const int r = DB_stream_init_insert_table(stream_, "vak.parcels", &reg_, state_id, 2, names); r != 0)
      return r;
    return DB_stream_init_array_insert(stream_, 2, defs_, 0);
  }
  // Inserts (id, name) rows; log_handle as the stream's execute takes it.
  void insert(const std::vector<std::pair<int32_t, std::string>>& rows, int32_t log_handle = 0) {
    for (auto [id, name] : rows) {
      int16_t flags[] = {2, 2};
      void* values[] = {&id, name.data()};
      ASSERT_EQ(DB_stream_execute_insert_table(stream_, flags, values, 0, log_handle), 0)
          << DB_stream_get_xerr(stream_).message;
    }
  }
  std::vector<int32_t> logged(int32_t handle) {
    std::vector<int32_t> ids(16);
    int32_t n = 0;
    const int r = DB_log_get_id_list(c_, handle, 16, ids.data(), &n);
    EXPECT_TRUE(r == 0 || r == vak::VK_FINISHED) << r;
    ids.resize(static_cast<std::size_t>(n));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  COLUMN_DEF defs_[2] = {column("objectid", VK_INTEGER), column("name", VK_STRING, 20)};
};

TEST_F(StateInsert, RowsInsertedInAStateAreSeenThereOnly) {
  base_rows(1, 2);
  ASSERT_EQ(open_insert(5), 0);
  EXPECT_EQ(lower(stream_->statement_text),
            "insert into vak.a5  (objectid, name, vak_state_id) values (?, ?, 5)");
  insert({{10, "new"}, {11, "other"}});
  // A second state inserts its own row 12.
  ASSERT_EQ(open_insert(7), 0);
  insert({{12, "seven"}});

  EXPECT_EQ(adds(), "10:5 11:5 12:7");
  EXPECT_EQ(one("SELECT count(*) FROM vak.parcels"), "2");
  EXPECT_EQ(view("0,5"), "1:n1 2:n2 10:new 11:other");
  EXPECT_EQ(view("0,7"), "1:n1 2:n2 12:seven");
  EXPECT_EQ(view("0"), "1:n1 2:n2");
  EXPECT_EQ(deletes(), "");
}

TEST_F(StateInsert, StateAndTableMustAgree) {
  const char* names[] = {"objectid"};
  struct Case {
    int32_t flags;
    int32_t state;
    int expected;
  };
  for (const Case& c : {Case{VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION, 0, vak::VK_NOT_SUPPORTED},
                        Case{VK_REG_ROWID_COLUMN, 5, vak::VK_NOT_SUPPORTED},
                        Case{VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION, 5, 0}}) {
    REGISTRATION r = reg_;
    r.object_flags = c.flags;
    EXPECT_EQ(DB_stream_init_insert_table(stream_, "vak.parcels", &r, c.state, 1, names), c.expected)
        << c.flags << " in state " << c.state;
  }
  // A failed row leaves the state without it (the caller rolls back).
  ASSERT_EQ(open_insert(5), 0);
  int32_t none = 0;
  int16_t flags[] = {1, 2};
  void* values[] = {&none, const_cast<char*>("no id")};
  EXPECT_EQ(DB_stream_execute_insert_table(stream_, flags, values, 0, 0), vak::VK_DBMS_ERROR);
  DB_trans_updt_rollback(c_);
  EXPECT_EQ(adds(), "");
}

TEST_F(StateInsert, InsertedIdsReachTheAutoLogByTheLogsKind) {
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (5, '" +
      database_ + "', 'vak', 'parcels', 'objectid', 11, 0)");
  if (DB_log_system_tables_exist(c_) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(c_), 0);
  }
  ASSERT_EQ(DB_log_init(c_), 0);
  struct Case {
    const char* log;
    int32_t flags;
    std::vector<int32_t> ids;
  };
  // A row-id log keeps the inserted ids; a log of another kind has no id
  // of an inserted row to keep and reads back empty.
  int32_t next = 20;
  for (const Case& c : {Case{"byrowid", 1 | 2, {20, 21}}, Case{"plain", 1, {}}}) {
    LOGFILE log{};
    std::snprintf(log.name, sizeof log.name, "%s", c.log);
    std::snprintf(log.target_table, sizeof log.target_table, "%s", "parcels");
    log.flags = c.flags;
    int32_t handle = 0;
    ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_WRITE_NEW, &handle), 0) << c.log;
    ASSERT_EQ(open_insert(5), 0);
    insert({{next, "a"}, {next + 1, "b"}}, handle);
    next += 2;
    ASSERT_EQ(DB_log_close(c_, handle), 0);
    ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_READ, &handle), 0);
    EXPECT_EQ(logged(handle), c.ids) << c.log;
    EXPECT_EQ(DB_log_close(c_, handle), 0);
  }

  // A row-id log needs the row-id column among the inserted columns.
  LOGFILE log{};
  std::snprintf(log.name, sizeof log.name, "%s", "noid");
  std::snprintf(log.target_table, sizeof log.target_table, "%s", "parcels");
  log.flags = 1 | 2;
  int32_t handle = 0;
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_WRITE_NEW, &handle), 0);
  const char* names[] = {"name"};
  ASSERT_EQ(DB_stream_init_insert_table(stream_, "vak.parcels", &reg_, 5, 1, names), 0);
  ASSERT_EQ(DB_stream_init_array_insert(stream_, 1, &defs_[1], 0), 0);
  int16_t flags[] = {2};
  void* values[] = {const_cast<char*>("x")};
  EXPECT_EQ(DB_stream_execute_insert_table(stream_, flags, values, 0, handle), vak::VK_NO_ROWID_COLUMN);
  DB_trans_updt_rollback(c_);
  EXPECT_EQ(DB_log_close(c_, handle), 0);
}

}  // namespace
