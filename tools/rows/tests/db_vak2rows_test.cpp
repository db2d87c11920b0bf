// vak2rows against the instance that scripts/test serves: tables made
// through the client library, the program run as a user runs it, its
// output files and tables read back.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "rows/server.h"
#include "served_rows.h"
#include "support.h"
#include "svrsys/status.h"

namespace {

using namespace served_rows;

TEST_F(Vak2rows, MixedTableIntoANewDbaseFile) {
  make("rows_mixed", {col("id", VK_SMALLINT, 4), col("n", VK_INTEGER, 10), col("f", VK_FLOAT, 6, 2),
                      col("d", VK_DOUBLE, 15, 4), col("s", VK_STRING, 12), col("dt", VK_DATE_TYPE, 0),
                      col("b", VK_BLOB, 0)});
  sql("INSERT INTO rows_mixed VALUES (1, 123456, 1.5, -2.25, 'abc', DATE '2024-02-29', '\\x0102'), "
      "(2, NULL, NULL, NULL, NULL, NULL, NULL), (3, 7, 0, 0, 'x', DATE '1999-12-31', NULL)");
  TempDir dir;
  const std::string columns_file = dir.file("cols.txt");
  write_file(columns_file, "id id\nn n\nf f\nd d\ns s\ndt dt\n");
  int status = -1;
  std::string out = run("-o create -t rows_mixed -f " + dir.file("out") +
                            " -T dBASE -a file=" + columns_file + " -w \"id <= 2\"",
                        &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("2      records processed. "), std::string::npos) << out;
  EXPECT_NE(out.find("2      records stored."), std::string::npos) << out;
  // After the version and the date of the last update: two records, the
  // header's and a record's length, six fields, the records, the end mark.
  const std::string bytes = read_file(dir.file("out.dbf"));
  std::string expected("\x02\x00\x00\x00\xe1\x00\x63\x00", 8);
  expected += std::string(20, '\0');
  auto field = [&](const char* name, char type, int width, int decimals) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = type;
    d[16] = static_cast<char>(width);
    d[17] = static_cast<char>(decimals);
    expected += d;
  };
  // Numeric widths count the sign and the point (a smallint is described
  // 5 wide).
  field("ID", 'N', 6, 0);
  field("N", 'N', 11, 0);
  field("F", 'N', 8, 2);
  field("D", 'N', 17, 4);
  field("S", 'C', 48, 0);  // a varchar(12): 4 bytes a character
  field("DT", 'D', 8, 0);
  expected += '\x0d';
  expected += std::string(" ") + "     1" + "     123456" + "    1.50" + "          -2.2500" + "abc" +
              std::string(45, ' ') + "20240229";
  // NULL values are blank fields.
  expected += std::string(" ") + "     2" + std::string(11 + 8 + 17 + 48 + 8, ' ');
  expected += '\x1a';
  ASSERT_EQ(bytes.size(), 4 + expected.size()) << out;
  EXPECT_EQ(bytes[0], '\x03');
  EXPECT_EQ(bytes.substr(4), expected);

  // All columns: the BLOB has no dBASE field.
  out = run("-o create -t rows_mixed -f " + dir.file("all") + " -T dBASE", &status);
  EXPECT_NE(out.find("Column type not supported."), std::string::npos) << out;
  EXPECT_NE(out.find("Column \"b\" (BLOB, width "), std::string::npos) << "the column is named" << out;
  EXPECT_EQ(status, 1);
}

TEST_F(Vak2rows, AppendSelectingNothingLeavesTheFileAsItWas) {
  make("rows_few", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 8)});
  sql("INSERT INTO rows_few VALUES (1, 'a'), (2, 'b')");
  TempDir dir;
  int status = -1;
  std::string out = run("-o create -t rows_few -f " + dir.file("few.dbf"), &status);
  ASSERT_EQ(status, 0) << out;
  const std::string before = read_file(dir.file("few.dbf"));
  out = run("-o append -t rows_few -f " + dir.file("few.dbf") + " -w \"id > 5\"", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Rollback output table \"" + dir.file("few.dbf") + "\"."), std::string::npos) << out;
  EXPECT_NE(out.find("0      records processed. "), std::string::npos) << out;
  EXPECT_NE(out.find("0      records stored."), std::string::npos) << out;
  EXPECT_EQ(read_file(dir.file("few.dbf")), before);
  EXPECT_EQ(dir.names().size(), 2U) << "no backup copy is left beside the table and its code page";

  // A read that fails ends the copy as a failure and puts the file back.
  out = run("-o append -t rows_few -f " + dir.file("few.dbf") + " -w \"id / (id - 2) > 0\"", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Extended DBMS error code: "), std::string::npos) << out;
  EXPECT_EQ(out.find("input record 0"), std::string::npos) << "records count from 1" << out;
  EXPECT_NE(out.find("Rollback output table"), std::string::npos) << out;
  EXPECT_NE(out.find("0      records stored."), std::string::npos) << out;
  EXPECT_EQ(read_file(dir.file("few.dbf")), before);

  // Create on an existing output: its line, no counts, a failure.
  out = run("-o create -t rows_few -f " + dir.file("few.dbf"), &status);
  EXPECT_NE(out.find("dBASE table \"" + dir.file("few.dbf") + "\" already exists."), std::string::npos)
      << out;
  EXPECT_NE(out.find("0      records stored."), std::string::npos) << out;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(dir.file("few.dbf")), before);
  // Append to a missing one.
  out = run("-o append -t rows_few -f " + dir.file("none.dbf"), &status);
  EXPECT_NE(out.find("not found."), std::string::npos) << out;
  EXPECT_EQ(status, 1);
}

// A text column wider than a C field holds its values padded with blanks
// to the declared width: the blanks past the field are no part of the
// text, and only a text whose characters reach past the field is refused.
TEST_F(Vak2rows, WideTextColumnIntoDbaseFields) {
  make("rows_char_wide", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 3000)});
  sql("INSERT INTO rows_char_wide VALUES (1, 'abc'), (2, repeat('x', 254)), (3, repeat('x', 254) || 'y'), "
      "(4, NULL), (5, '')");
  TempDir dir;
  int status = -1;
  const std::string out = run("-o create -t rows_char_wide -f " + dir.file("wide") + " -T dBASE", &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("5      records processed. "), std::string::npos) << out;
  EXPECT_NE(out.find("4      records stored."), std::string::npos) << out;
  const std::string record3 = "Record 3 of \"" + dir.file("wide.dbf") + "\": ";
  EXPECT_NE(out.find(record3 + "Error in setting column \"s\". Skipping record."), std::string::npos) << out;
  EXPECT_EQ(out.find("Record 1 "), std::string::npos) << out;
  const std::string bytes = read_file(dir.file("wide.dbf"));
  // Two fields: ID N(11,0) and S C(254); records of 1 + 11 + 254 bytes.
  const std::size_t header = 32 + 2 * 32 + 1, length = 1 + 11 + 254;
  ASSERT_EQ(bytes.size(), header + 4 * length + 1) << out;
  EXPECT_EQ(bytes[64 + 11], 'C');
  EXPECT_EQ(static_cast<unsigned char>(bytes[64 + 16]), 254);
  auto text = [&](int record) {
    return bytes.substr(header + static_cast<std::size_t>(record) * length + 12, 254);
  };
  EXPECT_EQ(text(0), "abc" + std::string(251, ' '));
  EXPECT_EQ(text(1), std::string(254, 'x'));
  EXPECT_EQ(text(2), std::string(254, ' '));
  EXPECT_EQ(text(3), std::string(254, ' '));
}

TEST_F(Vak2rows, ServerToServerKeepsLongTexts) {
  make("rows_long", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 1000), col("b", VK_BLOB, 0)});
  sql("INSERT INTO rows_long VALUES (1, repeat('x', 999) || 'y', '\\x00ff10'), (2, NULL, NULL)");
  VK_table_delete(c_, "rows_long_out");
  tables_.push_back("rows_long_out");
  int status = -1;
  std::string out = run("-o create -t rows_long -f rows_long_out -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, "SELECT s, b FROM rows_long_out ORDER BY id"), 0);
  std::vector<char> text(1001);
  BLOB_DATA blob{0, nullptr};
  int16_t ind[2] = {0, 0};
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, text.data(), &ind[0]), 0);
  ASSERT_EQ(VK_stream_bind_output_column(st, 2, &blob, &ind[1]), 0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  ASSERT_EQ(VK_stream_fetch(st), 0);
  EXPECT_EQ(std::string(text.data()), std::string(999, 'x') + "y");
  ASSERT_EQ(blob.size, 3);
  EXPECT_EQ(std::string(blob.data, 3), std::string("\x00\xff\x10", 3));
  ASSERT_EQ(VK_stream_fetch(st), 0);
  EXPECT_EQ(ind[0], VK_IND_NULL);
  EXPECT_EQ(ind[1], VK_IND_NULL);
  EXPECT_EQ(VK_stream_fetch(st), -4);
  std::free(blob.data);
  VK_stream_free(st);
}

TEST_F(Vak2rows, CommitIntervalReportsAndSkippedRecords) {
  make("rows_many", {col("id", VK_INTEGER, 10), col("v", VK_DOUBLE, 15, 2)});
  sql("INSERT INTO rows_many SELECT g, CASE WHEN g IN (3, 7) THEN 1e6 ELSE g END FROM generate_series(1, "
      "250) g");
  VK_table_delete(c_, "rows_many_out");
  tables_.push_back("rows_many_out");
  int status = -1;
  std::string out = run("-o create -t rows_many -f rows_many_out -T VAK -c 100 -v", &status);
  EXPECT_EQ(status, 0) << out;
  const size_t a = out.find("100 records processed"), b = out.find("200 records processed"),
               c = out.find("250 records processed");
  EXPECT_NE(a, std::string::npos) << out;
  EXPECT_NE(b, std::string::npos) << out;
  EXPECT_NE(c, std::string::npos) << out;
  EXPECT_TRUE(a < b && b < c) << out;
  EXPECT_NE(out.find("250    records stored."), std::string::npos) << out;

  // Records 3 and 7 do not fit a SMALLINT: reported and skipped.
  TempDir dir;
  write_file(dir.file("cols.txt"), "id id\nv v SMALLINT 4\n");
  out = run("-o create -t rows_many -f " + dir.file("ten.dbf") + " -a file=" + dir.file("cols.txt") +
                " -w \"id <= 10\"",
            &status);
  EXPECT_EQ(status, 2) << out;
  const std::string ten = " of \"" + dir.file("ten.dbf") + "\": ";
  EXPECT_NE(out.find("Record 3" + ten +
                     "Error converting column value from column \"v\" to \"v\". Skipping record."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Record 7" + ten + "Error converting"), std::string::npos) << out;
  EXPECT_NE(out.find("10     records processed. "), std::string::npos) << out;
  EXPECT_NE(out.find("8      records stored."), std::string::npos) << out;
}

// Server to server the input is read on a connection of its own while the
// rows are written: many batches of rows, with NULLs, empty and long texts
// and BLOBs, arrive in order and whole.
TEST_F(Vak2rows, ServerToServerReadAheadCopiesEveryRow) {
  make("rows_ahead", {col("id", VK_INTEGER, 10), col("n", VK_SMALLINT, 5), col("d", VK_DOUBLE, 15, 4),
                      col("s", VK_STRING, 3000), col("b", VK_BLOB, 0)});
  sql("INSERT INTO rows_ahead SELECT g, (g % 30000 - 15000)::smallint, g * 0.25, "
      "CASE WHEN g % 7 = 0 THEN NULL WHEN g % 11 = 0 THEN '' WHEN g % 500 = 0 THEN repeat('t', 3000) "
      "ELSE 'row ' || g END, CASE WHEN g % 1000 = 0 THEN decode(repeat('ab', 700000), 'hex') "
      "WHEN g % 97 = 0 THEN int4send(g) END FROM generate_series(1, 5000) g");
  VK_table_delete(c_, "rows_ahead_out");
  tables_.push_back("rows_ahead_out");
  int status = -1;
  const std::string out = run("-o create -t rows_ahead -f rows_ahead_out -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("5000   records processed. "), std::string::npos) << out;
  EXPECT_NE(out.find("5000   records stored."), std::string::npos) << out;
  EXPECT_EQ(number("SELECT count(*) FROM rows_ahead_out"), 5000);
  // Fresh tables have no statistics: a text this wide makes the planner
  // guess one row a table and join 5000 x 5000 rows pair by pair.
  sql("ANALYZE rows_ahead");
  sql("ANALYZE rows_ahead_out");
  EXPECT_EQ(number("SELECT count(*) FROM rows_ahead a JOIN rows_ahead_out o USING (id) WHERE "
                   "a.n = o.n AND a.d = o.d AND a.s IS NOT DISTINCT FROM o.s AND "
                   "a.b IS NOT DISTINCT FROM o.b"),
            5000);
}

// A row the output refuses in the middle of a copy that reads ahead: the
// failure names the record, the commit points before it stay, the rest is
// rolled back, and the run fails.
TEST_F(Vak2rows, ServerToServerReadAheadFailingRowKeepsCommitPoints) {
  make("rows_fail_in", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 20)});
  sql("INSERT INTO rows_fail_in SELECT g, 'row ' || g FROM generate_series(1, 3000) g");
  make("rows_fail_out", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 20)});
  sql("ALTER TABLE rows_fail_out ADD CONSTRAINT rows_fail_2500 CHECK (id <> 2500)");
  int status = -1;
  const std::string out = run("-o append -t rows_fail_in -f rows_fail_out -T VAK -c 1000 -v", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("1000 records processed"), std::string::npos) << out;
  EXPECT_NE(out.find("2000 records processed"), std::string::npos) << out;
  EXPECT_EQ(out.find("3000 records processed"), std::string::npos) << out;
  EXPECT_NE(out.find("rows_fail_2500"), std::string::npos) << out;
  EXPECT_NE(out.find("Error in writing out record "), std::string::npos) << out;
  EXPECT_NE(out.find("Rollback output table \"rows_fail_out\"."), std::string::npos) << out;
  EXPECT_NE(out.find("2000   records stored."), std::string::npos) << out;
  EXPECT_EQ(number("SELECT count(*) FROM rows_fail_out"), 2000);
  EXPECT_EQ(number("SELECT max(id)::bigint FROM rows_fail_out"), 2000);
}

// A failed run into a server table reports as stored what the table keeps:
// rows a buffered stream had not yet handed to the server at a commit point
// were rolled back with the rest, and were counted all the same.
TEST_F(Vak2rows, AFailedRunCountsWhatTheTableKeeps) {
  make("rows_count_in", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 20)});
  sql("INSERT INTO rows_count_in SELECT g, 'row ' || g FROM generate_series(1, 9000) g");
  const struct {
    const char* operation;
    int refused;  // the id the output table refuses
    int kept;
  } cases[] = {
      {"append", 1000, 0},     // at the first commit point
      {"append", 1001, 1000},  // right after it
      {"init", 8001, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " refusing " + std::to_string(c.refused));
    make("rows_count_out", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 20)});
    sql("INSERT INTO rows_count_out VALUES (0, 'kept')");
    const int before = std::string(c.operation) == "init" ? 0 : 1;
    sql("ALTER TABLE rows_count_out ADD CONSTRAINT rows_count_refused CHECK (id <> " +
        std::to_string(c.refused) + ")");
    int status = -1;
    const std::string out =
        run(std::string("-o ") + c.operation + " -t rows_count_in -f rows_count_out -T VAK -c 1000", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("rows_count_refused"), std::string::npos) << out;
    const long kept = number("SELECT count(*) FROM rows_count_out") - before;
    EXPECT_EQ(kept, c.kept) << out;
    char line[64];
    std::snprintf(line, sizeof line, "%-6ld records stored.", kept);
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
}

// What a failed run names: the database's text of a final commit refused
// by a deferred unique key, the line of a column-definition file that does
// not read whole; and, through the client library, the column and the
// limit of a text it refuses (never an earlier row's failure). vak2rows
// itself refuses such a text before the write, with its record.
TEST_F(Vak2rows, FailuresNameWhatFailed) {
  make("rows_named_in", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 20)});
  sql("INSERT INTO rows_named_in VALUES (1, 'abc'), (2, 'abcdefghijklm'), (3, 'x')");
  make("rows_named_out", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 3)});
  sql("INSERT INTO rows_named_out VALUES (1, 'old')");
  sql("ALTER TABLE rows_named_out ADD CONSTRAINT rows_named_key UNIQUE (id) DEFERRABLE INITIALLY DEFERRED");
  tables_.push_back("rows_named_bool");
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS rows_named_bool; CREATE TABLE "
                 "rows_named_bool (id integer, done boolean); INSERT INTO rows_named_bool VALUES (1, true)"),
            "");
  TempDir dir;
  write_file(dir.file("negative.txt"), "id id\ns s STRING -5\n");
  write_file(dir.file("extra.txt"), "id id INTEGER 10 NOT_NULL\ns s STRING 20 2 NULL INDEX\n");
  const struct {
    const char* what;
    std::string arguments;
    std::vector<std::string> lines;  // what the output holds
  } cases[] = {
      {"a duplicate key at the final commit",
       "-o append -t rows_named_in -f rows_named_out -T VAK -w \"id = 1\"",
       {"Write: Error in stop tranaction or stream.", "rows_named_key", "duplicate key"}},
      {"a negative width",
       "-o create -t rows_named_in -f " + dir.file("n.dbf") + " -a file=" + dir.file("negative.txt"),
       {"Line  2: Error in parsing ColDef string: a negative width (-5).", "TBL_BadColumnWidth"}},
      {"a word past the definition",
       "-o create -t rows_named_in -f " + dir.file("e.dbf") + " -a file=" + dir.file("extra.txt"),
       {"Line  2: Error in parsing ColDef string: ", "TBL_BadColumnDef"}},
      {"a column type the tool cannot carry",
       "-o create -t rows_named_bool -f " + dir.file("b.dbf"),
       {"Error Code (-55)", "Column \"done\" of type bool has no type of the system"}},
      {"a where clause the database refuses",
       "-o create -t rows_named_in -f " + dir.file("w.dbf") + " -w \"id = = 1\"",
       {"Error Code (-42)", "syntax error at or near \"=\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string out = run(c.arguments, &status);
    EXPECT_EQ(status, 1) << out;
    for (const std::string& line : c.lines)
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("Extended DBMS error code: 0\n"), std::string::npos) << out;
  }
  EXPECT_EQ(number("SELECT count(*) FROM rows_named_out"), 1) << "nothing of a failed run stays";
  EXPECT_TRUE(dir.names().size() == 2U) << "no table of a refused definition file, type or clause is made";

  // Through the client library: a row the library refuses reports its own
  // refusal, never the previous row's failure.
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  const char* names[] = {"id", "s"};
  ASSERT_EQ(VK_stream_insert_table(st, "rows_named_out", 2, names), 0);
  int32_t id = 7;
  char text[32] = "ab";
  ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 2, text, nullptr), 0);
  sql("ALTER TABLE rows_named_out ADD CONSTRAINT rows_named_seven CHECK (id <> 7)");
  EXPECT_EQ(VK_stream_execute(st), -51);
  VK_ERROR error{};
  ASSERT_EQ(VK_stream_get_ext_error(st, &error), 0);
  EXPECT_NE(std::string(error.message).find("rows_named_seven"), std::string::npos) << error.message;
  std::snprintf(text, sizeof text, "%s", "abcdefghijklm");
  id = 8;
  EXPECT_EQ(VK_stream_execute(st), -66);
  ASSERT_EQ(VK_stream_get_ext_error(st, &error), 0);
  EXPECT_EQ(error.status, -66);
  EXPECT_STREQ(error.message, "Column \"s\": the text is longer than the 12 bytes the column holds.");
  VK_stream_free(st);
}

TEST_F(Vak2rows, RefusalsAndAWrongPassword) {
  int status = -1;
  ::setenv("VAKPASSWORD", "wrong", 1);
  std::string out = run("-o create -t t -f x.dbf", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Unable to create a connection on server 127.0.0.1, for user vak."), std::string::npos)
      << out;
  ::setenv("VAKPASSWORD", s_.password.c_str(), 1);
  out = run("-o create -t t -f x.dbf -k DEFAULTS", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Error, The -k option is not allowed for vak2rows command."), std::string::npos) << out;
  EXPECT_NE(out.find("vak2rows -o create "), std::string::npos) << "the create synopsis" << out;
  EXPECT_EQ(out.find("vak2rows -o append "), std::string::npos) << out;
}

// The banner named the listener's fixed DBMS family ("Informix") on a
// PostgreSQL server: logged in, it names the DBMS as it names itself; the
// usage, before any login, names none.
TEST_F(Vak2rows, BannerNamesTheDbmsTheInstanceRuns) {
  make("rows_banner", {col("id", VK_INTEGER, 10)});
  sql("INSERT INTO rows_banner VALUES (1)");
  TempDir dir;
  int status = -1;
  std::string out = run("-o create -t rows_banner -f " + dir.file("banner.dbf"), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\nTable Unloading\nPostgreSQL "), std::string::npos) << out;
  EXPECT_NE(out.find(" Build "), std::string::npos) << out;
  EXPECT_EQ(out.find("Informix"), std::string::npos) << out;
  // The usage, with the instance from the environment as a user has it.
  const std::string help =
      "VAKSERVER=127.0.0.1 VAKINSTANCE=" + s_.service + " " + VAK2ROWS_PROGRAM + " --help 2>&1";
  FILE* p = ::popen(help.c_str(), "r");
  ASSERT_NE(p, nullptr);
  out.clear();
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_NE(out.find("\nTable Unloading\nBuild "), std::string::npos) << out;
  EXPECT_EQ(out.find("Informix"), std::string::npos) << out;
}

TEST_F(Vak2rows, LogicalColumnsAreOneCharacterStrings) {
  VK_table_delete(c_, "rows_logical");
  tables_.push_back("rows_logical");
  TableHandlePtr handle;
  ASSERT_EQ(Table_Handle_Alloc(&handle, TABLE_SERVER, c_), TBL_Success);
  ColumnSet set = columns(TABLE_SERVER, {column("id", TBL_INTEGER, 10), column("flag", TBL_LOGICAL, 1)});
  ASSERT_EQ(Table_Create(handle.get(), "rows_logical", set, "DEFAULTS"), TBL_Success);
  TableInfo info;
  ASSERT_EQ(Table_Info_Get(handle.get(), &info), TBL_Success);
  EXPECT_EQ(info.columns.defs[1].type, TBL_LOGICAL);
  EXPECT_EQ(info.columns.infos[1].type, VK_STRING);
  TableRecordPtr record = Table_Record_Alloc(handle.get(), 0, {});
  ASSERT_TRUE(record);
  ASSERT_EQ(Table_Write_Start(handle.get(), record.get(), 0, 1), TBL_Success);
  for (int i = 0; i < 3; ++i) {
    TableValue id, flag;
    id.type = TBL_INTEGER;
    id.null_ind = 2;
    id.integer = i;
    flag.type = TBL_LOGICAL;
    flag.null_ind = 2;
    flag.logical = i;
    ASSERT_EQ(Table_Value_Set(record.get(), 1, id), TBL_Success);
    ASSERT_EQ(Table_Value_Set(record.get(), 2, flag), TBL_Success);
    int number = 0;
    ASSERT_EQ(Table_Record_Write(handle.get(), &number, record.get()), TBL_Success);
  }
  Messages messages;
  ASSERT_EQ(Table_Write_Stop(handle.get()), TBL_Success);
  EXPECT_EQ(Table_Close(handle), TBL_Success);

  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(VK_table_describe(c_, "rows_logical", &count, &defs), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(defs[1].type, VK_STRING);
  EXPECT_EQ(defs[1].size, 4);  // a varchar(1): 4 bytes a character
  VK_table_free_descriptions(defs);
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, "SELECT string_agg(flag, '' ORDER BY id) FROM rows_logical"), 0);
  char text[16] = {};
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, text, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  ASSERT_EQ(VK_stream_fetch(st), 0);
  EXPECT_STREQ(text, "FT?");
  VK_stream_free(st);
}

TEST_F(Vak2rows, MissingTableAndReports) {
  TableHandlePtr handle;
  ASSERT_EQ(Table_Handle_Alloc(&handle, TABLE_SERVER, c_), TBL_Success);
  EXPECT_EQ(Table_Open(handle.get(), "rows_no_such_table", 1), TBL_TableNotExist);
  EXPECT_EQ(handle->error_status, 0);
  Messages messages;
  ServerTable_Error_Print(-37, "table not found", "ctx");
  ServerTable_Error_Print(-37, "table not found", "\nnext line");
  EXPECT_EQ(messages.text(),
            "VAK_IO Modue Error Code (-37): table not found  (ctx) \n"
            "VAK_IO Module Error Code (-37): table not found \nnext line\n");
  // A failing statement: the module line, the DBMS's code and texts, the
  // context.
  TableHandlePtr input;
  ASSERT_EQ(Table_Handle_Alloc(&input, TABLE_SERVER, c_), TBL_Success);
  make("rows_err", {col("id", VK_INTEGER, 10)});
  ASSERT_EQ(Table_Open(input.get(), "rows_err", 1), TBL_Success);
  TableRecordPtr record = Table_Record_Alloc(input.get(), 0, {});
  ASSERT_TRUE(record);
  sql("INSERT INTO rows_err VALUES (1)");
  // The DBMS fails the query at its first row.
  int rc = Table_Read_Start(input.get(), record.get(), "id / 0 = 1");
  int number = 0;
  if (rc == TBL_Success) rc = Table_Record_Read(input.get(), &number, record.get());
  ASSERT_EQ(rc, TBL_ExternalError_Stream);
  Table_Error_Report(input.get(), rc, "\nRead: failed.");
  const std::string text = messages.text();
  EXPECT_NE(text.find("Error Code (-51)"), std::string::npos) << text;
  EXPECT_NE(text.find("Extended DBMS error code: "), std::string::npos) << text;
  EXPECT_NE(text.find("division by zero"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRead: failed.\n"), std::string::npos) << text;
  Table_Record_Free(record);
  Table_Close(input);
}

// Column names the database allows (63 bytes), made in psql, ASCII and
// two-byte. A name of at most 31 bytes works on every road; a longer one,
// which the column record cannot carry, is refused whole with a message
// naming it and the limit (never cut: not two 42-byte names alike in
// their first 31 bytes, not a name cut inside a character), and the
// session goes on.
TEST_F(Vak2rows, ColumnNamesFitTheirRecordOrAreRefusedByName) {
  const auto repeat = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const std::string e = "\xc3\xa9";  // two bytes
  struct Name {
    std::string name;
    bool fits;
  };
  const std::vector<Name> names = {{std::string(31, 'a'), true},
                                   {repeat(e, 15) + "x", true},
                                   {std::string(32, 'b'), false},
                                   {repeat(e, 16), false},
                                   {std::string(36, 'c'), false},
                                   {std::string(31, 'd') + "_eleven_001", false},
                                   {std::string(31, 'd') + "_eleven_002", false},
                                   {repeat(e, 20), false},
                                   {std::string(63, 'f'), false},
                                   {repeat(e, 31) + "x", false}};
  std::string fit_columns = "id integer", all_columns = "id integer";
  for (const Name& n : names) {
    all_columns += ", " + n.name + " varchar(20)";
    if (n.fits) fit_columns += ", " + n.name + " varchar(20)";
  }
  for (const char* t : {"rows_names_fit", "rows_names_all", "rows_names_out"}) {
    VK_table_delete(c_, t);
    tables_.push_back(t);
  }
  psql("CREATE TABLE rows_names_fit (" + fit_columns + "); CREATE TABLE rows_names_all (" + all_columns +
       "); INSERT INTO rows_names_fit (id) VALUES (1); INSERT INTO rows_names_all (id) VALUES (1)");
  const auto message_of = [](VK_ERROR& error) { return std::string(error.message); };
  const std::string limit = "a column description holds names of at most 31 bytes";

  // Described whole, or refused naming the first long name.
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(VK_table_describe(c_, "rows_names_fit", &count, &defs), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::string(defs[1].name), names[0].name);
  EXPECT_EQ(std::string(defs[2].name), names[1].name);
  VK_table_free_descriptions(defs);
  defs = nullptr;
  EXPECT_EQ(VK_table_describe(c_, "rows_names_all", &count, &defs), vak::VK_DBMS_ERROR);
  VK_table_free_descriptions(defs);
  VK_ERROR error{};
  ASSERT_EQ(VK_connection_get_ext_error(c_, &error), 0);
  EXPECT_NE(message_of(error).find("\"" + names[2].name + "\" has a name of 32 bytes"), std::string::npos)
      << error.message;
  EXPECT_NE(message_of(error).find(limit), std::string::npos) << error.message;

  // Insert, update and query naming each column on one connection.
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  int32_t id = 0;
  char value[81] = "";
  for (size_t i = 0; i < names.size(); ++i) {
    const Name& n = names[i];
    SCOPED_TRACE(n.name);
    const int want = n.fits ? 0 : vak::VK_DBMS_ERROR;
    const auto refused_by_name = [&] {
      VK_ERROR stream_error{};
      ASSERT_EQ(VK_stream_get_ext_error(st, &stream_error), 0);
      EXPECT_NE(message_of(stream_error)
                    .find("\"" + n.name + "\" has a name of " + std::to_string(n.name.size()) + " bytes"),
                std::string::npos)
          << stream_error.message;
      EXPECT_NE(message_of(stream_error).find(limit), std::string::npos) << stream_error.message;
    };
    const char* insert_names[] = {"id", n.name.c_str()};
    int rc = VK_stream_insert_table(st, "rows_names_all", 2, insert_names);
    EXPECT_EQ(rc, want);
    if (rc == 0) {
      id = static_cast<int32_t>(10 + i);
      std::snprintf(value, sizeof value, "%s", (e + "new").c_str());
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 2, value, nullptr), 0);
      EXPECT_EQ(VK_stream_execute(st), 0);
    } else {
      refused_by_name();
    }
    const char* update_names[] = {n.name.c_str()};
    rc = VK_stream_update_table(st, "rows_names_all", 1, update_names, "id = 1");
    EXPECT_EQ(rc, want);
    if (rc == 0) {
      std::snprintf(value, sizeof value, "%s", (e + "set").c_str());
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, value, nullptr), 0);
      EXPECT_EQ(VK_stream_execute(st), 0);
    } else {
      refused_by_name();
    }
    VK_SQL_CONSTRUCT* construct = nullptr;
    ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
    ASSERT_EQ(VK_sql_construct_set_table(construct, 0, "rows_names_all"), 0);
    ASSERT_EQ(VK_sql_construct_set_where(construct, "id = 1"), 0);
    rc = VK_stream_query(st, 1, update_names, construct);
    VK_sql_construct_free(construct);
    if (rc == 0) rc = VK_stream_execute(st);
    EXPECT_EQ(rc, want);
    if (rc == 0) {
      value[0] = '\0';
      ASSERT_EQ(VK_stream_bind_output_column(st, 1, value, nullptr), 0);
      ASSERT_EQ(VK_stream_fetch(st), 0);
      EXPECT_EQ(std::string(value), e + "set");
    } else {
      refused_by_name();
    }
  }
  VK_stream_free(st);
  // What the fitting names wrote, read back by psql.
  EXPECT_EQ(psql("SELECT id, " + names[0].name + ", " + names[1].name + " FROM rows_names_all ORDER BY id"),
            "1|" + e + "set|" + e + "set\n10|" + e + "new|\n11||" + e + "new\n");

  // vak2rows copies the table whose names fit, names whole, and refuses the
  // other naming the column.
  int status = -1;
  std::string out = run("-o create -t rows_names_fit -f rows_names_out -T VAK", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(psql("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                 "information_schema.columns WHERE table_name = 'rows_names_out'"),
            "id," + names[0].name + "," + names[1].name + "\n");
  TempDir dir;
  out = run("-o create -t rows_names_all -f " + dir.file("all") + " -T dBASE", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("\"" + names[2].name + "\" has a name of 32 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find(limit), std::string::npos) << out;
}

}  // namespace
