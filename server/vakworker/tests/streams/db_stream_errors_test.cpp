// What GetStreamError (2) answers after a stream's failure, one case per
// source of the detail: the database stream's record, the database
// connection's (a commit's failure), the stream's or else
// the database connection's (with the failure's code when neither has one),
// a log file's failure (the code and the system's error number) and a
// refusal of the worker's own (the code alone). The connection's record
// (GetConnectionError, 0) is read as well: a stream's failure leaves it empty.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/query_info.h"
#include "svrsys/record_helpers.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::read_long;

constexpr const char* kParent = "public.stream_errors_parent";
constexpr const char* kDeferred = "public.stream_errors_deferred";

// An error record as GetStreamError or GetConnectionError answers it.
struct Record {
  int32_t code = 0;
  int32_t native = 0;
  std::string message, text;
};

class WorkerStreamErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    wt::su()->exec(std::string("DROP TABLE IF EXISTS ") + kParent);
    ASSERT_TRUE(wt::su()->exec(std::string("CREATE TABLE ") + kParent + " (id integer PRIMARY KEY)"))
        << wt::su()->error();
    ASSERT_TRUE(wt::su()->exec(std::string("GRANT ALL ON ") + kParent + " TO PUBLIC")) << wt::su()->error();
    // A unique key checked at the commit: a second 1 fails only there.
    wt::su()->exec(std::string("DROP TABLE IF EXISTS ") + kDeferred);
    ASSERT_TRUE(wt::su()->exec(std::string("CREATE TABLE ") + kDeferred +
                               " (id integer UNIQUE DEFERRABLE INITIALLY DEFERRED)"))
        << wt::su()->error();
    ASSERT_TRUE(wt::su()->exec(std::string("INSERT INTO ") + kDeferred + " VALUES (1)")) << wt::su()->error();
    ASSERT_TRUE(wt::su()->exec(std::string("GRANT ALL ON ") + kDeferred + " TO PUBLIC")) << wt::su()->error();
    w_ = wt::ready_worker();
    ASSERT_TRUE(w_);
  }

  CHANL_IO* ch() { return w_->channel(); }
  void longs(std::initializer_list<int32_t> values) {
    for (int32_t v : values) EXPECT_EQ(CH_write_long(ch(), v), 0);
  }
  int32_t finish() { return wt::finish(*w_); }

  int32_t create_stream() {
    longs({44});
    const int32_t id = finish();
    for (int i = 0; id > 0 && i < 4; ++i) read_long(*w_);
    return id;
  }
  // PrepareSql (49): its code; the column descriptions are read.
  int32_t prepare(int32_t stream, const char* sql) {
    longs({49, stream});
    EXPECT_EQ(CH_write_dynamic_string(ch(), sql), 0);
    const int32_t rc = finish();
    if (rc == 0) {
      int16_t count = 0;
      COLUMN_DEF* defs = nullptr;
      EXPECT_EQ(CH_read_column_def(ch(), &count, &defs), 0);
      std::free(defs);
    }
    return rc;
  }
  // GetConnectionError (0) or GetStreamError (2).
  Record error(std::initializer_list<int32_t> request) {
    longs(request);
    Record r;
    r.code = finish();
    if (r.code == 0) return r;
    r.native = read_long(*w_);
    char message[4096] = {}, text[4096] = {};
    EXPECT_EQ(CH_read_string(ch(), message, sizeof message), 0);
    EXPECT_EQ(CH_read_string(ch(), text, sizeof text), 0);
    r.message = message;
    r.text = text;
    return r;
  }

  std::unique_ptr<wt::Worker> w_;
};

TEST_F(WorkerStreamErrors, GetStreamErrorAnswersEachSourceOfTheDetail) {
  ASSERT_TRUE(wt::su()->exec(std::string("INSERT INTO ") + kParent + " VALUES (1)")) << wt::su()->error();
  struct Case {
    const char* what;
    // Sends the failing command(s) on `stream` and answers the last code.
    std::function<int32_t(int32_t stream)> run;
    int32_t code;
    int native;           // 1 a DBMS code other than 0, 0 none, -1 unchecked
    const char* message;  // a part of the message ("" for an empty one)
    const char* text;     // the second text exactly
  };
  char table_name[64] = {};
  std::snprintf(table_name, sizeof table_name, "%s", kParent);
  const std::vector<Case> cases{
      {"the database stream's record: a statement the database refuses as it runs",
       [&](int32_t s) {
         const std::string sql = std::string("INSERT INTO ") + kParent + " VALUES (1)";
         EXPECT_EQ(prepare(s, sql.c_str()), 0);
         longs({50, s});
         return finish();
       },
       -51, 1, "duplicate key", "23505"},
      {"the database connection's record: a statement whose commit fails (a deferred key)",
       [&](int32_t s) {
         const std::string sql = std::string("INSERT INTO ") + kDeferred + " VALUES (1)";
         EXPECT_EQ(prepare(s, sql.c_str()), 0);
         longs({50, s});
         return finish();
       },
       -51, 1, "duplicate key", "23505"},
      {"the stream's record, else the database connection's: a delete whose condition is refused",
       [&](int32_t s) {
         longs({122, s});
         EXPECT_EQ(CH_write_string(ch(), kParent), 0);
         EXPECT_EQ(CH_write_dynamic_string(ch(), "no_such_column = 1"), 0);
         return finish();
       },
       -51, 1, "no_such_column", "42703"},
      {"a log file's failure: the code, the system's error number as DBMS code",
       [&](int32_t s) {
         longs({56, s});
         EXPECT_EQ(CH_write_string(ch(), "no_such_log"), 0);
         EXPECT_EQ(CH_write_short(ch(), 1), 0);
         EXPECT_EQ(CH_write_string(ch(), "id"), 0);
         char* tables[1] = {table_name};
         const VK_SQL_CONSTRUCT construct{1, tables, nullptr};
         EXPECT_EQ(CH_write_construct(ch(), &construct), 0);
         return finish();
       },
       -43, -1, "", ""},
      {"a refusal of the worker's own: the code alone (no layer among the tables)",
       [&](int32_t s) {
         VK_QUERYINFO info;
         VKS_initialize_queryinfo(&info);
         char column[] = "id";
         char* columns[1] = {column};
         char* tables[1] = {table_name};
         info.num_columns = 1;
         info.columns = columns;
         info.construct = VK_SQL_CONSTRUCT{1, tables, nullptr};
         longs({190, s});
         EXPECT_EQ(CH_write_query_info(ch(), &info), 0);
         return finish();
       },
       -20, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t s = create_stream();
    ASSERT_GT(s, 0);
    EXPECT_EQ(c.run(s), c.code);
    const Record e = error({2, s});
    EXPECT_EQ(e.code, c.code);
    if (c.native >= 0) {
      EXPECT_EQ(e.native != 0, c.native == 1) << e.native;
    }
    if (c.message[0] == '\0') {
      EXPECT_EQ(e.message, "");
    } else {
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
    EXPECT_EQ(e.text, c.text);
    // The stream's failure is its own: the connection's record stays empty.
    EXPECT_EQ(error({0}).code, 0);
    longs({45, s});
    EXPECT_EQ(finish(), 0);
  }
}

}  // namespace
