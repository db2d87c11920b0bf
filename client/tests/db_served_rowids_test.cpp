// Row ids the server keeps, through the client library against the served
// instance: an insert that does not name the registered row-id column gets
// one id per row, drawn in blocks from the registration's counter, in a
// plain table and in a state of a multiversion table, one row per request
// and in buffered writes. A multiversion table, with the views its reads
// left, is dropped whole.
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/registration_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "served_instance.h"
#include "svrsys/status.h"

namespace {

namespace ct = vak::client_test;

class ServedRowIds : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = ct::served();
    if (served_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    VK_ERROR error{};
    ASSERT_EQ(VK_connection_create("127.0.0.1", served_.service.c_str(), "", "vak", served_.password.c_str(),
                                   &error, &c_),
              0)
        << error.message;
  }
  void TearDown() override {
    if (c_ != nullptr) VK_connection_free(c_);
  }

  // A table (id, objectid) of this process whose registration keeps the row
  // ids in objectid, multiversion or not.
  std::string table(const char* base, bool multiversion) {
    const std::string name = std::string(base) + "_" + std::to_string(::getpid());
    VK_table_delete(c_, name.c_str());
    COLUMN_DEF columns[2]{};
    std::snprintf(columns[0].name, sizeof columns[0].name, "id");
    std::snprintf(columns[1].name, sizeof columns[1].name, "objectid");
    for (COLUMN_DEF& d : columns) {
      d.type = VK_INTEGER;
      d.size = 10;
    }
    EXPECT_EQ(VK_table_create(c_, name.c_str(), 2, columns, "DEFAULTS"), 0);
    // The table's own registration gives way to one that keeps row ids.
    VK_registration_delete(c_, name.c_str());
    REGISTRATION r{};
    EXPECT_EQ(VK_reginfo_set_table_name(&r, name.c_str()), 0);
    EXPECT_EQ(VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
    EXPECT_EQ(VK_reginfo_set_minimum_id(&r, 1), 0);
    if (multiversion) {
      EXPECT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
    }
    EXPECT_EQ(VK_registration_create(c_, &r), 0);
    return name;
  }

  // Rows first..last of `table` with their id alone (in `state` when it is
  // 0 or more), buffered or one per request. 0 or the first failure.
  int insert(const std::string& name, int32_t state, bool buffered, int32_t first, int32_t last) {
    VK_STREAM* s = nullptr;
    if (const int rc = VK_stream_create(c_, &s); rc != 0) return rc;
    int rc = state >= 0 ? VK_stream_set_state(s, state, -1, 0) : 0;
    const char* names[] = {"id"};
    if (rc == 0) rc = VK_stream_insert_table(s, name.c_str(), 1, names);
    int16_t count = 0;
    if (rc == 0) rc = VK_stream_num_result_columns(s, &count);
    EXPECT_EQ(count, 2);  // the row-id column, added by the server
    if (rc == 0 && buffered) rc = VK_stream_set_write_mode(s, 1);
    int32_t id = 0;
    if (rc == 0) rc = VK_stream_bind_input_column(s, 1, &id, nullptr);
    for (id = first; rc == 0 && id <= last; ++id) rc = VK_stream_execute(s);
    if (rc == 0 && buffered) rc = VK_stream_flush_buffered_writes(s);
    if (rc != 0) {
      VK_ERROR e{};
      VK_stream_get_ext_error(s, &e);
      ADD_FAILURE() << name << " row " << id << ": " << rc << " " << e.message;
    }
    const int freed = VK_stream_free(s);
    return rc != 0 ? rc : freed;
  }

  // (id, objectid) of every row `state` shows (the table itself for -1).
  std::vector<std::pair<int32_t, int32_t>> rows(const std::string& name, int32_t state) {
    std::vector<std::pair<int32_t, int32_t>> out;
    VK_STREAM* s = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &s), 0);
    if (state >= 0) {
      EXPECT_EQ(VK_stream_set_state(s, state, -1, 0), 0);
    }
    VK_SQL_CONSTRUCT* sql = nullptr;
    EXPECT_EQ(VK_sql_construct_alloc(1, &sql), 0);
    EXPECT_EQ(VK_sql_construct_set_table(sql, 0, name.c_str()), 0);
    const char* names[] = {"id", "objectid"};
    EXPECT_EQ(VK_stream_query(s, 2, names, sql), 0);
    EXPECT_EQ(VK_stream_execute(s), 0);
    int32_t id = 0, rowid = 0;
    EXPECT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
    EXPECT_EQ(VK_stream_bind_output_column(s, 2, &rowid, nullptr), 0);
    while (VK_stream_fetch(s) == 0) out.emplace_back(id, rowid);
    VK_sql_construct_free(sql);
    VK_stream_free(s);
    return out;
  }

  ct::Served served_;
  VK_CONNECTION* c_ = nullptr;
};

TEST_F(ServedRowIds, RowsThatDoNotNameTheRowIdColumnGetIdsOfTheirOwn) {
  struct Case {
    const char* table;
    bool multiversion;
  };
  for (const Case& k : {Case{"ri_plain", false}, Case{"ri_versioned", true}}) {
    SCOPED_TRACE(k.table);
    const std::string name = table(k.table, k.multiversion);
    int32_t state = -1;
    if (k.multiversion) {
      STATE st{};
      ASSERT_EQ(VK_state_create(c_, 0, &st), 0);
      state = st.state_id;
      VK_state_free_info(&st);
    }
    // One per request (blocks of 1, then 16), then buffered (growing blocks),
    // then one per request again: every row an id no other row has.
    ASSERT_EQ(insert(name, state, false, 1, 20), 0);
    ASSERT_EQ(insert(name, state, true, 21, 1020), 0);
    ASSERT_EQ(insert(name, state, false, 1021, 1025), 0);
    const auto got = rows(name, state);
    ASSERT_EQ(got.size(), 1025u);
    std::set<int32_t> ids, rowids;
    for (const auto& [id, rowid] : got) {
      ids.insert(id);
      EXPECT_GT(rowid, 0) << id;
      rowids.insert(rowid);
    }
    EXPECT_EQ(ids.size(), 1025u);
    EXPECT_EQ(rowids.size(), 1025u);
    if (k.multiversion) {
      EXPECT_EQ(rows(name, 0).size(), 0u);  // the rows stay in their state
      EXPECT_EQ(VK_state_delete(c_, state), 0);
    }
    // The table goes whole, also a multiversion one whose reads made views.
    EXPECT_EQ(VK_table_delete(c_, name.c_str()), 0);
    REGISTRATION r{};
    EXPECT_EQ(VK_registration_get_info(c_, name.c_str(), &r), vak::VK_TABLE_NOTREGISTERED);
  }
}

}  // namespace
