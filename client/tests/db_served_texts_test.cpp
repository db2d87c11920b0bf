// Unbounded texts through the served instance: they are described as wide as
// the longest text (1 MiB), but what a worker holds follows the values. An
// insert stream on a table of 1,599 text columns keeps its worker small, its
// rows read back equal by psql; a text longer than the longest is refused at
// the fetch, naming its column and the limit, without being read whole.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "client/connection.h"
#include "client/stream.h"
#include "served_instance.h"
#include "svrsys/status.h"

namespace {

using vak::client_test::run;
using vak::client_test::Served;
using vak::client_test::served;

// A field of /proc/<pid>/status in kB (-1 when missing).
long status_kb(int32_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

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
  std::string psql(const std::string& text) {
    int status = 0;
    const std::string out = run(
        "printf '%s' " + vak::client_test::quoted(text) +
            " | PGOPTIONS='-csearch_path=vak,public' PGPASSFILE=" + vak::client_test::quoted(s_.passfile) +
            " psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + vak::client_test::quoted(s_.host) + " -p " +
            s_.port + " -d " + vak::client_test::quoted(s_.database) + " -U vak -f - 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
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
  const long peak = status_kb(worker_, "VmHWM:");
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

TEST_F(ServedTexts, ATextPastTheLongestIsRefusedBeforeItIsReadWhole) {
  const std::string table = "texts_too_long";
  tables_.push_back(table);
  // 64 MB in a text column, made in the database.
  psql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer, doc text); INSERT INTO " +
       table + " VALUES (1, repeat('x', 64 * 1024 * 1024));");

  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, ("SELECT id, doc FROM " + table + " ORDER BY id").c_str()), 0);
  COLUMN_DEF doc{};
  ASSERT_EQ(VK_stream_describe_column(st, 2, &doc), 0);
  ASSERT_EQ(doc.size, VK_LONGEST_TEXT);
  int32_t id = 0;
  std::vector<char> text(static_cast<size_t>(doc.size) + 1);
  int16_t id_ind = 0, doc_ind = 0;
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, &id, &id_ind), 0);
  ASSERT_EQ(VK_stream_bind_output_column(st, 2, text.data(), &doc_ind), 0);
  const long before = status_kb(worker_, "VmHWM:");
  ASSERT_EQ(VK_stream_execute(st), 0);
  EXPECT_EQ(VK_stream_fetch(st), vak::VK_DBMS_ERROR);
  const long after = status_kb(worker_, "VmHWM:");
  VK_ERROR error{};
  VK_stream_get_ext_error(st, &error);
  EXPECT_NE(std::string(error.message).find("\"doc\""), std::string::npos) << error.message;
  EXPECT_NE(std::string(error.message).find("1048576"), std::string::npos) << error.message;
  VK_stream_free(st);
  // The driver receives the row whole and holds it three times (the
  // connection's input, the result, the driver's row cache: 192 MiB for
  // this value, whatever the worker does); the worker's own reading adds
  // less than 4 MB to that. Read whole before its refusal, the value would
  // add 64 MB more.
  constexpr long kValueKb = 64 * 1024;
  EXPECT_LT(after - before, 3 * kValueKb + 4 * 1024) << "the worker's growth, kB";
}

}  // namespace
