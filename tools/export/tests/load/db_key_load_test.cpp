// Delete, update and update_else_insert against the instance that
// scripts/test serves: writer-made 8.1.2 files whose records key the rows
// of a table made through the client library. The handle is prepared as the
// target checks leave it (table, key positions, update list, column map).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "export/errors.h"
#include "export/key_load.h"
#include "export/target.h"
#include "export/vakxfile.h"
#include "served_support.h"
#include "writer_support.h"
#include "xfile_support.h"

namespace {

namespace fs = std::filesystem;
using xtest::def;
using xtest::hex;
using xtest::TempDir;
using xtest::Writer;

using xtest::Served;

// One record of the files: ID, NAME, RATIO (FLOAT), SEEN (DATE), VAL; a
// null pointer or negative time stands for NULL.
struct Row {
  int32_t id;
  const char* name;
  float ratio;
  int seconds;  // SEEN = 2024-03-05 10:20:<seconds>; -1 NULL
  int32_t val;
};

const std::vector<COLUMN_DEF>& columns() {
  static const std::vector<COLUMN_DEF> defs = {def("ID", 2, 4, 0, 1, 3), def("NAME", 5, 20, 0, 1, 3),
                                               def("RATIO", 3, 4, 0, 1, 3), def("SEEN", 7, 0, 0, 1, 3),
                                               def("VAL", 2, 4, 0, 1, 3)};
  return defs;
}

// `present`: the indicator byte of a value (1 marks a NULL; a writer may
// use any other byte for a value).
void write_rows(const std::string& name, const std::vector<Row>& rows, int16_t present = 2) {
  Writer w(name, 0, hex("'VAKX' 08 01 02 0a 'S' 00 01 01 00 00 00 00 00000000"));
  std::vector<COLUMN_DEF> defs = columns();
  int16_t count = static_cast<int16_t>(defs.size());
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  for (const Row& r : rows) {
    int32_t id = r.id;
    char name[21] = "";
    if (r.name != nullptr) std::snprintf(name, sizeof name, "%s", r.name);
    float ratio = r.ratio;
    VK_DATE seen{r.seconds, 20, 10, 5, 2, 124, 0, 0, 0};
    int32_t val = r.val;
    void* values[5] = {&id, name, &ratio, &seen, &val};
    const int16_t indicators[5] = {present, r.name == nullptr ? int16_t{1} : present, present,
                                   r.seconds < 0 ? int16_t{1} : present, present};
    ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), indicators, values, nullptr, nullptr), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

class KeyLoad : public xtest::ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vakerr_set_output(c_, messages_.fp);
    table_ = "kl_rows_" + std::to_string(::getpid());
    VK_table_delete(c_, table_.c_str());
    // The target keeps RATIO with two decimals; the files say none.
    std::vector<COLUMN_DEF> defs = {def("ID", 2, 10, 0, 1, 3), def("NAME", 5, 20, 0, 1, 3),
                                    def("RATIO", 3, 6, 2, 1, 3), def("SEEN", 7, 0, 0, 1, 3),
                                    def("VAL", 2, 10, 0, 1, 3)};
    ASSERT_EQ(VK_table_create(c_, table_.c_str(), static_cast<int16_t>(defs.size()), defs.data(), "DEFAULTS"),
              0);
  }
  void TearDown() override {
    if (h_ != nullptr) VK_vakxfile_close(h_);
    vakerr_set_output(nullptr, nullptr);
    if (c_ != nullptr) VK_table_delete(c_, table_.c_str());
    ServedTest::TearDown();
  }
  // The table holds these rows (written by an insert stream).
  void fill(const std::vector<Row>& rows) {
    const std::string name = dir_.file("fill");
    write_rows(name, rows);
    open(name, {}, {});
    VK_STREAM* s = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &s), 0);
    const char* names[] = {"id", "name", "ratio", "seen", "val"};
    ASSERT_EQ(VK_stream_insert_table(s, table_.c_str(), 5, names), 0);
    for (int16_t i = 0; i < 5; ++i)
      ASSERT_EQ(
          VK_stream_bind_input_column(s, static_cast<int16_t>(i + 1), h_->values[static_cast<size_t>(i)],
                                      &h_->indicators[static_cast<size_t>(i)]),
          0);
    while (VK_vakxfile_read_record(h_) == 0) ASSERT_EQ(VK_stream_execute(s), 0);
    ASSERT_EQ(VK_stream_free(s), 0);
    VK_vakxfile_close(h_);
    h_ = nullptr;
  }
  // Opens the file as the key operations get it: keys and update list by
  // file position (the update list names the other columns but ID).
  void open(const std::string& name, std::vector<int16_t> keys, std::vector<int16_t> updates,
            int verbose = 0) {
    ASSERT_EQ(VK_vakxfile_create(&h_), 0);
    ASSERT_EQ(VK_vakxfile_set_output(h_, messages_.fp), 0);
    int version[3] = {};
    int variant = 0;
    ASSERT_EQ(VK_vakxfile_open(h_, name.c_str(), version, &variant), 0);
    ASSERT_EQ(VK_vakxfile_read_header(h_), 0);
    ASSERT_EQ(VK_vakxfile_alloc_buffers(h_), 0);
    ASSERT_EQ(VK_vakxfile_set_connection(h_, c_), 0);
    ASSERT_EQ(VK_vakxfile_set_user(h_, "vak"), 0);
    ASSERT_EQ(VK_vakxfile_set_verbose(h_, verbose), 0);
    std::snprintf(h_->table_name, sizeof h_->table_name, "%s", table_.c_str());
    if (!keys.empty()) {
      std::vector<char*> names;
      for (const int16_t k : keys) names.push_back(h_->columns[static_cast<size_t>(k)].name);
      ASSERT_EQ(VK_vakxfile_set_key_columns(h_, static_cast<int>(names.size()), names.data()), 0);
      for (size_t i = 0; i < keys.size(); ++i) h_->key_positions[i] = keys[i];
    }
    for (const int16_t u : updates) {
      h_->update_names.emplace_back(h_->columns[static_cast<size_t>(u)].name);
      h_->update_file_positions.push_back(u);
      h_->update_target_positions.push_back(u);
    }
  }
  // The table's rows as "id:name:ratio:seen:val" in id order.
  std::string rows() {
    std::string text;
    VK_STREAM* s = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &s), 0);
    const std::string sql =
        "SELECT coalesce(id::text,'-') || ':' || coalesce(name,'-') || ':' || "
        "coalesce(ratio::text,'-') || ':' || coalesce(to_char(seen, 'HH24:MI:SS'),'-') || ':' || "
        "coalesce(val::text,'-') FROM " +
        table_ + " ORDER BY id, val";
    EXPECT_EQ(VK_stream_prepare_sql(s, sql.c_str()), 0);
    char line[200] = {};
    int16_t indicator = 0;
    EXPECT_EQ(VK_stream_bind_output_column(s, 1, line, &indicator), 0);
    EXPECT_EQ(VK_stream_execute(s), 0);
    while (VK_stream_fetch(s) == 0) text += std::string(line) + " ";
    VK_stream_free(s);
    return text;
  }

  vakxfile* h_ = nullptr;
  std::string table_;
  TempDir dir_;
  xtest::Captured messages_;
};

TEST_F(KeyLoad, DeleteByAQuotedValueANullAndTwoKeys) {
  fill({{1, "O'Brien", 1.5f, 1, 10},
        {2, "plain", 1.5f, 2, 20},
        {3, nullptr, 1.5f, 3, 30},
        {4, "x", 1.5f, 4, 40},
        {5, "x", 1.5f, 5, 50}});
  const std::string file = dir_.file("delete");
  // NAME keys: "O'Brien", NULL, and one that matches nothing.
  write_rows(file, {{0, "O'Brien", 0, 0, 0}, {0, nullptr, 0, 0, 0}, {0, "nobody", 0, 0, 0}});
  open(file, {1}, {});
  int matched = -1, unmatched = -1;
  ASSERT_EQ(S_vakimp_deleteRecords(h_, nullptr, nullptr, 100, &matched, &unmatched), 0) << messages_.text();
  EXPECT_EQ(matched, 2);
  EXPECT_EQ(unmatched, 1);
  EXPECT_EQ(rows(), "2:plain:1.50:10:20:02:20 4:x:1.50:10:20:04:40 5:x:1.50:10:20:05:50 ");
  VK_vakxfile_close(h_);
  h_ = nullptr;

  // Two keys, NAME and VAL: only the row holding both.
  write_rows(file, {{0, "x", 0, 0, 50}});
  open(file, {1, 4}, {});
  ASSERT_EQ(S_vakimp_deleteRecords(h_, nullptr, nullptr, 100, &matched, &unmatched), 0) << messages_.text();
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(unmatched, 0);
  EXPECT_EQ(rows(), "2:plain:1.50:10:20:02:20 4:x:1.50:10:20:04:40 ");
}

TEST_F(KeyLoad, FloatAndDateKeysMatchExactly) {
  fill({{1, "a", 3.7f, 1, 10}, {2, "b", 4.0f, 1, 20}, {3, "c", 1.0f, 7, 30}, {4, "d", 1.0f, 8, 40}});
  const std::string file = dir_.file("update");
  // RATIO 3.7 (one decimal digit in the file's definition would make it 4).
  write_rows(file, {{0, "new", 3.7f, 0, 11}});
  open(file, {2}, {4});
  int matched = -1, other = -1;
  ASSERT_EQ(S_vakimp_updateRecords(h_, 6, nullptr, nullptr, 100, &matched, &other), 0) << messages_.text();
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(other, 0);
  VK_vakxfile_close(h_);
  h_ = nullptr;
  // SEEN 10:20:07 matches to the second: not the row of 10:20:08.
  write_rows(file, {{0, "new", 0, 7, 33}});
  open(file, {3}, {4});
  ASSERT_EQ(S_vakimp_updateRecords(h_, 6, nullptr, nullptr, 100, &matched, &other), 0) << messages_.text();
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(rows(), "1:a:3.70:10:20:01:11 2:b:4.00:10:20:01:20 3:c:1.00:10:20:07:33 4:d:1.00:10:20:08:40 ");
}

TEST_F(KeyLoad, AnUpdateWithoutMatchChangesNothingAndUpdateElseInsertInsertsIt) {
  fill({{1, "one", 1.0f, 1, 10}});
  const std::string file = dir_.file("uei");
  write_rows(file, {{1, "ONE", 1.0f, 1, 11}, {9, "nine", 2.5f, 9, 90}});
  open(file, {0}, {1, 2, 3, 4}, 1);
  int matched = -1, other = -1;
  ASSERT_EQ(S_vakimp_updateRecords(h_, 6, nullptr, nullptr, 100, &matched, &other), 0) << messages_.text();
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(rows(), "1:ONE:1.00:10:20:01:11 ");
  VK_vakxfile_close(h_);
  h_ = nullptr;

  open(file, {0}, {1, 2, 3, 4}, 1);
  h_->map_names = {"id", "name", "ratio", "seen", "val"};
  h_->map_file_positions = {0, 1, 2, 3, 4};
  h_->map_target_positions = {0, 1, 2, 3, 4};
  ASSERT_EQ(S_vakimp_updateRecords(h_, 7, nullptr, nullptr, 100, &matched, &other), 0) << messages_.text();
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(rows(), "1:ONE:1.00:10:20:01:11 9:nine:2.50:10:20:09:90 ");
  const std::string text = messages_.text();
  EXPECT_NE(text.find("  Update Columns : NAME,RATIO,SEEN,VAL\n"), std::string::npos) << text;
  EXPECT_NE(text.find("2 VAKX records processed with 1 matched UPDATE.\n1 records inserted.\n"),
            std::string::npos)
      << text;
}

TEST_F(KeyLoad, ProgressLinesEveryCommitIntervalOfMatches) {
  std::vector<Row> rows_in;
  for (int32_t i = 1; i <= 250; ++i) rows_in.push_back({i, "r", 1.0f, 1, i});
  fill(rows_in);
  const std::string file = dir_.file("many");
  write_rows(file, rows_in);
  open(file, {0}, {}, 1);
  int matched = -1, unmatched = -1;
  ASSERT_EQ(S_vakimp_deleteRecords(h_, nullptr, nullptr, 100, &matched, &unmatched), 0) << messages_.text();
  EXPECT_EQ(matched, 250);
  EXPECT_EQ(messages_.text(),
            "100 VAKX records processed with 100 matched DELETE.\n"
            "200 VAKX records processed with 200 matched DELETE.\n"
            "250 VAKX records processed with matched DELETE.\n");
  EXPECT_EQ(rows(), "");
}

TEST_F(KeyLoad, AReadErrorRollsBackAndFails) {
  fill({{1, "a", 1.0f, 1, 10}, {2, "b", 1.0f, 1, 20}, {3, "c", 1.0f, 1, 30}});
  const std::string file = dir_.file("cut");
  write_rows(file, {{1, "a", 0, 0, 0}, {2, "b", 0, 0, 0}, {3, "c", 0, 0, 0}});
  fs::resize_file(file, fs::file_size(file) - 3);  // the last record cut short
  open(file, {0}, {});
  int matched = -1, unmatched = -1;
  const int rc = S_vakimp_deleteRecords(h_, nullptr, nullptr, 100, &matched, &unmatched);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -4);
  EXPECT_EQ(matched, 0);  // two deleted, then rolled back: none kept
  EXPECT_EQ(rows(), "1:a:1.00:10:20:01:10 2:b:1.00:10:20:01:20 3:c:1.00:10:20:01:30 ");
  EXPECT_NE(messages_.text().find("Error in reading VAKX record."), std::string::npos) << messages_.text();
}

// The program: the key operations through portierd as a user runs them.
struct RunResult {
  int status = -1;
  std::string out;
};

RunResult run_vakload(const Served& s, const std::string& arguments) {
  // Never on the shell's command line, which every user of the machine sees.
  ::setenv("VAKPASSWORD", s.password.c_str(), 1);
  const std::string command = "VAKSERVER=127.0.0.1 " + std::string(VAKLOAD_PATH) + " -i " + s.service +
                              " -u vak " + arguments + " </dev/null 2>&1";
  RunResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
  const int rc = ::pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

TEST_F(KeyLoad, TheProgramDeletesUpdatesAndInsertsByKey) {
  fill({{1, "O'Brien", 1.0f, 1, 10}, {2, "two", 1.0f, 2, 20}});
  const std::string file = dir_.file("keys");
  write_rows(file, {{0, "O'Brien", 0, 0, 0}, {0, "none", 0, 0, 0}});
  RunResult r = run_vakload(s_, "-o delete -K name -t " + table_ + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Delete with select key from exportfile " + file + " ...\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Number of Delete with match    :     1\nNumber of Delete with no match :     1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(rows(), "2:two:1.00:10:20:02:20 ");

  write_rows(file, {{2, "TWO", 2.0f, 2, 22}, {3, "three", 3.0f, 3, 33}});
  r = run_vakload(s_, "-o update_else_insert -K id -t " + table_ + " -f " + file + " -c 100 -v");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  Key Column  ...: id\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Number of Update with match:     1\nNumber of record inserted  :     1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(rows(), "2:TWO:2.00:10:20:02:22 3:three:3.00:10:20:03:33 ");

  // A version on a table that is not multiversion: refused before any change.
  r = run_vakload(s_, "-o update_else_insert -K id -V some_version -t " + table_ + " -f " + file);
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Abort UPADTE_ELSE_INSERT operation, target table is not version enabled.\n"),
            std::string::npos)
      << r.out;
  // A file cut inside a record: rolled back, the load's exit code.
  write_rows(file, {{2, "x", 0, 0, 0}, {3, "y", 0, 0, 0}});
  fs::resize_file(file, fs::file_size(file) - 3);
  r = run_vakload(s_, "-o delete -K id -t " + table_ + " -f " + file);
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("vakload error on 'delete' operation.\n"), std::string::npos) << r.out;
  EXPECT_EQ(rows(), "2:TWO:2.00:10:20:02:22 3:three:3.00:10:20:03:33 ");
}

// A value's indicator is any byte but 1: files writing 0, 2 or 7 for their
// values update and insert the same rows (and NULLs stay NULLs).
TEST_F(KeyLoad, TheProgramReadsEveryIndicatorButOneAsAValue) {
  const std::string update = dir_.file("update"), insert = dir_.file("insert");
  for (const int16_t present : {0, 2, 7}) {
    SCOPED_TRACE("present indicator " + std::to_string(present));
    ASSERT_EQ(VK_table_truncate(c_, table_.c_str()), 0);
    fill({{1, "one", 1.0f, 1, 10}, {2, "two", 1.0f, 2, 20}});
    write_rows(update, {{1, "ONE", 1.5f, 11, 11}, {5, "none", 1.0f, 1, 50}}, present);
    RunResult r = run_vakload(s_, "-o update -K id -t " + table_ + " -f " + update);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Number of Update with match    :     1\nNumber of Update with no match :     1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(rows(), "1:ONE:1.50:10:20:11:11 2:two:1.00:10:20:02:20 ");
    write_rows(insert, {{2, "TWO", 2.0f, 12, 22}, {3, nullptr, 2.5f, -1, 33}}, present);
    r = run_vakload(s_, "-o update_else_insert -K id -t " + table_ + " -f " + insert);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Number of Update with match:     1\nNumber of record inserted  :     1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(rows(), "1:ONE:1.50:10:20:11:11 2:TWO:2.00:10:20:12:22 3:-:2.50:-:33 ");
  }
}

// A key the file holds twice: the second record updates the row the first
// inserted.
TEST_F(KeyLoad, UpdateElseInsertUpdatesTheRowAnEarlierRecordInserted) {
  fill({{1, "one", 1.0f, 1, 10}});
  const std::string file = dir_.file("twice");
  write_rows(file, {{7, "first", 1.0f, 1, 70}, {1, "ONE", 1.0f, 1, 11}, {7, "second", 2.0f, 2, 71}});
  const RunResult r = run_vakload(s_, "-o update_else_insert -K id -t " + table_ + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Number of Update with match:     2\nNumber of record inserted  :     1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(rows(), "1:ONE:1.00:10:20:01:11 7:second:2.00:10:20:02:71 ");
}

// A table that vakload -o create made from a file with a FLOAT column has a
// DOUBLE column there: keys on it from files with the same FLOAT column
// match the rows as create stored them (the 4-byte value widened), values
// with no exact decimal form (3.7, 0.1) as well as exact ones.
TEST_F(KeyLoad, AFloatKeyMatchesTheColumnCreateMadeOfIt) {
  VK_table_delete(c_, table_.c_str());
  const std::string file = dir_.file("floats");
  write_rows(file, {{1, "a", 3.7f, 1, 10}, {2, "b", 0.1f, 2, 20}, {3, "c", -2.5f, 3, 30}});
  RunResult r = run_vakload(s_, "-o create -t " + table_ + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  const struct {
    const char* operation;
    std::vector<Row> records;
    const char* counts;
    const char* after;
  } cases[] = {
      {"update",
       {{2, "B", 0.1f, 2, 21}},
       "Number of Update with match    :     1\nNumber of Update with no match :     0\n",
       "1:a:3.700000047683716:10:20:01:10 2:B:0.10000000149011612:10:20:02:21 3:c:-2.5:10:20:03:30 "},
      {"update_else_insert",
       {{1, "A", 3.7f, 1, 11}, {4, "d", 7.25f, 4, 40}},
       "Number of Update with match:     1\nNumber of record inserted  :     1\n",
       "1:A:3.700000047683716:10:20:01:11 2:B:0.10000000149011612:10:20:02:21 3:c:-2.5:10:20:03:30 "
       "4:d:7.25:10:20:04:40 "},
      {"delete",
       {{0, "x", -2.5f, 0, 0}, {0, "y", 0.1f, 0, 0}, {0, "z", 0.2f, 0, 0}},
       "Number of Delete with match    :     2\nNumber of Delete with no match :     1\n",
       "1:A:3.700000047683716:10:20:01:11 4:d:7.25:10:20:04:40 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    write_rows(file, c.records);
    r = run_vakload(s_, std::string("-o ") + c.operation + " -K ratio -t " + table_ + " -f " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.counts), std::string::npos) << r.out;
    EXPECT_EQ(rows(), c.after);
  }
}

// A failure rolls back the open commit interval; the count lines tell the
// records of the committed intervals, which is what the table keeps.
TEST_F(KeyLoad, TheCountsAfterAFailureAreWhatWasCommitted) {
  std::vector<Row> kept, added;
  for (int32_t i = 1; i <= 150; ++i) kept.push_back({i, "r", 1.0f, 1, i});
  for (int32_t i = 201; i <= 350; ++i) added.push_back({i, "n", 1.0f, 1, i});
  fill(kept);
  const auto count_rows = [&] {
    const std::string text = rows();
    return std::count(text.begin(), text.end(), ' ');
  };
  const std::string file = dir_.file("cut");
  // 149 whole records, the last cut: 100 committed, 49 rolled back.
  write_rows(file, kept);
  fs::resize_file(file, fs::file_size(file) - 3);
  RunResult r = run_vakload(s_, "-o delete -K id -c 100 -t " + table_ + " -f " + file);
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("Number of Delete with match    :   100\nNumber of Delete with no match :     0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Last VAKX record processed was rec# 149 "), std::string::npos) << r.out;
  EXPECT_EQ(count_rows(), 50);

  write_rows(file, added);
  fs::resize_file(file, fs::file_size(file) - 3);
  r = run_vakload(s_, "-o update_else_insert -K id -c 100 -t " + table_ + " -f " + file);
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("Number of Update with match:     0\nNumber of records inserted :   100\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count_rows(), 150);
}

TEST(KeyLoadText, UpdateColumnLineStopsBefore55) {
  EXPECT_EQ(VKX_update_column_line({"NAME"}), "  Update Column : NAME\n");
  EXPECT_EQ(VKX_update_column_line({"A", "B"}), "  Update Columns : A,B\n");
  const std::string ten(10, 'c');  // 11 with its comma: four fit (44), the fifth would make 55
  EXPECT_EQ(VKX_update_column_line({ten, ten, ten, ten, ten, ten}),
            "  Update Columns : " + ten + "," + ten + "," + ten + "," + ten + ",...\n");
}

}  // namespace
