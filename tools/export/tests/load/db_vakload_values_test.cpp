// vakload against the served instance: every value a file holds reaches the
// database (4-byte floats, doubles at the ends of their range, whole
// numbers at the ends of theirs), read back from the instance's database
// itself; a read error is never the end of the data; a failed create of a
// layer file leaves nothing behind, and that of an 8.x file says what it
// left.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/layer_calls.h"
#include "client/table.h"
#include "export/codecs.h"
#include "export/writer.h"
#include "failing_stdin.h"
#include "served_support.h"
#include "svrsys/text.h"
#include "vakx21_fixture.h"
#include "writer_support.h"

namespace {

namespace fs = std::filesystem;

// The values of one record of the number files.
struct Numbers {
  int32_t id = 0;
  int16_t s = 0;
  int32_t i = 0;
  float f = 0;  // FLOAT(6,2) in the file
  float g = 0;  // FLOAT of no size
  double d = 0;
};

std::vector<Numbers> edge_rows() {
  return {
      {1, -32768, INT32_MIN, 1.0e6f, -1.0e6f, 2.5e300},
      {2, 32767, INT32_MAX, -999999.94f, 123456.79f, -2.5e300},
      {3, 0, 0, 0.33333334f, 1.0e-6f, 1e-300},
      {4, -1, -1, 10000.5f, -0.1f, 0.12345678901234567},
      {5, 12, 7, 16777216.0f, 3.4028235e38f, -DBL_MAX},
  };
}

// An 8.1.2 file without a layer: ID, S, I, F, G, D.
void write_numbers(const std::string& path, const std::vector<Numbers>& rows) {
  xtest::Writer w(path, 0, xtest::hex("'VAKX' 08 01 02 0a 'S' 00 00 00 00 00 00 00 00000000"));
  std::vector<COLUMN_DEF> defs = {
      xtest::def("ID", VK_INTEGER, 10, 0, 0, 0), xtest::def("S", VK_SMALLINT, 4, 0, 1, 0),
      xtest::def("I", VK_INTEGER, 10, 0, 1, 0),  xtest::def("F", VK_FLOAT, 6, 2, 1, 0),
      xtest::def("G", VK_FLOAT, 0, 0, 1, 0),     xtest::def("D", VK_DOUBLE, 0, 0, 1, 0)};
  int16_t count = static_cast<int16_t>(defs.size());
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  for (Numbers r : rows) {
    void* values[6] = {&r.id, &r.s, &r.i, &r.f, &r.g, &r.d};
    const int16_t ind[6] = {2, 2, 2, 2, 2, 2};
    ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), ind, values, nullptr, nullptr), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

// A 2.1.1 point file with the same columns (F only as FLOAT).
xtest21::File numbers21(const std::vector<Numbers>& rows) {
  xtest21::File f = xtest21::fixture_file();
  std::strcpy(f.layer.description, "Numbers,shape:main");
  f.columns = {{VKX21_INTEGER, 4, "ID"}, {VKX21_SMALLINT, 2, "S"}, {VKX21_INTEGER, 4, "I"},
               {VKX21_FLOAT, 4, "F"},    {VKX21_FLOAT, 4, "G"},    {VKX21_DOUBLE, 8, "D"}};
  f.records.clear();
  int k = 0;
  for (const Numbers& n : rows) {
    xtest21::Record r;
    r.type = VKX21_POINT;
    r.points = {{100 + 10 * k, 200 + 10 * k}};
    ++k;
    using V = xtest21::Value;
    r.values = {V::of(n.id), V::of(n.s), V::of(n.i), V::of_real(n.f), V::of_real(n.g), V::of_real(n.d)};
    f.records.push_back(r);
  }
  return f;
}

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct RunResult {
  int status = -1;
  std::string out;
};

class VakloadValues : public xtest::ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The instance's database, for reading the rows back as PostgreSQL
    // keeps them, as the user vak.
    ASSERT_FALSE(s_.database.empty());
    psql_ = "PGPASSFILE='" + s_.passfile + "' psql -X -A -t -q -h '" + s_.host + "' -p " + s_.port + " -d '" +
            s_.database + "' -U vak";
    ASSERT_FALSE(psql_.empty());
  }
  bool exists(const std::string& table) {
    int16_t count = 0;
    COLUMN_DEF* defs = nullptr;
    const int rc = VK_table_describe(c_, table.c_str(), &count, &defs);
    if (defs != nullptr) VK_table_free_descriptions(defs);
    return rc == 0;
  }
  std::string sql(const std::string& query) {
    const std::string command = psql_ + " -c \"" + query + "\" 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
  }
  RunResult run(const std::string& arguments) {
    ::setenv("VAKPASSWORD", s_.password.c_str(), 1);
    const std::string line = "VAKSERVER=127.0.0.1 '" + std::string(VAKLOAD_PATH) + "' -i " + s_.service +
                             " -u vak " + arguments + " </dev/null 2>&1";
    RunResult r;
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
  }
  // The rows as PostgreSQL keeps them, one line per row, by ID.
  void expect_numbers(const std::string& t, const std::vector<Numbers>& want) {
    const std::string types =
        sql("SELECT string_agg(column_name || ' ' || data_type, ',' ORDER BY ordinal_position) "
            "FROM information_schema.columns WHERE table_name = '" +
            t + "'");
    EXPECT_NE(types.find("f double precision"), std::string::npos) << types;
    EXPECT_NE(types.find("g double precision"), std::string::npos) << types;
    EXPECT_NE(types.find("d double precision"), std::string::npos) << types;
    const std::string rows = sql("SELECT id, s, i, f, g, d FROM " + t + " ORDER BY id");
    std::stringstream in(rows);
    size_t k = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      ASSERT_LT(k, want.size()) << rows;
      const Numbers& n = want[k++];
      SCOPED_TRACE(line);
      std::vector<std::string> f;
      std::stringstream fields(line);
      for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
      ASSERT_EQ(f.size(), 6u);
      EXPECT_EQ(std::stol(f[0]), n.id);
      EXPECT_EQ(std::stol(f[1]), n.s);
      EXPECT_EQ(std::stol(f[2]), n.i);
      // Each FLOAT is the file's 4-byte value exactly; each DOUBLE its value.
      EXPECT_EQ(std::strtod(f[3].c_str(), nullptr), static_cast<double>(n.f));
      EXPECT_EQ(std::strtod(f[4].c_str(), nullptr), static_cast<double>(n.g));
      EXPECT_EQ(std::strtod(f[5].c_str(), nullptr), n.d);
    }
    EXPECT_EQ(k, want.size()) << rows;
  }

  std::string psql_;
  xtest::TempDir dir_;
};

// FLOAT columns were made numeric(6,2): 10,000 and more failed the load and
// every other value lost its digits past the second decimal; a 2.1 DOUBLE
// was numeric(32,9), refusing 2.5e300 and storing 1e-300 as 0.
TEST_F(VakloadValues, CreateKeepsEveryFloatDoubleAndWholeNumber) {
  const std::vector<Numbers> rows = edge_rows();
  const std::string plain = table("vv_numbers8"), layered = table("vv_numbers21");
  const std::string file8 = dir_.file("numbers.vkx"), file21 = dir_.file("numbers21.vkx");
  write_numbers(file8, rows);
  numbers21(rows).write(file21);
  RunResult r = run("-o create -t " + plain + " -f " + file8);
  ASSERT_EQ(r.status, 0) << r.out;
  expect_numbers(plain, rows);
  r = run("-o create -t " + layered + " -f " + file21);
  ASSERT_EQ(r.status, 0) << r.out;
  expect_numbers(layered, rows);
  // A 2.1 file has no envelope of its own: its layer takes that of the
  // features loaded (points (100, 200) to (140, 240) in units of 1/100 from
  // the false origin (1000, 2000)), not 0, 0, 0, 0.
  LAYER layer{};
  ASSERT_EQ(VK_layer_get_info(c_, layered.c_str(), "shape", &layer), 0);
  EXPECT_NEAR(layer.extent.minx, 1001.0, 1e-6);
  EXPECT_NEAR(layer.extent.miny, 2002.0, 1e-6);
  EXPECT_NEAR(layer.extent.maxx, 1001.4, 1e-6);
  EXPECT_NEAR(layer.extent.maxy, 2002.4, 1e-6);
  VK_layer_free_info(&layer);
  // Appending the file again into the made table takes the same values.
  r = run("-o append -t " + plain + " -f " + file8);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(sql("SELECT count(*) FROM " + plain + " WHERE f = 1000000 AND g = -1000000 AND d = 2.5e300"),
            "2\n");
}

// Standard input that fails with EIO at a record boundary was taken for the
// end of the data: the load committed what it had read and exited 0. It is
// a failed load now (exit 4, the open interval rolled back, a line naming
// standard input and the error), for the 8.x reader and the 2.1 reader.
TEST_F(VakloadValues, ReadErrorsFailTheLoad) {
  std::vector<Numbers> rows;
  for (int k = 0; k < 150; ++k)
    rows.push_back({k + 1, static_cast<int16_t>(k), k * 3, k * 0.5f, -k * 0.25f, k * 1.5});
  const std::string full8 = dir_.file("150.vkx"), less8 = dir_.file("149.vkx");
  write_numbers(full8, rows);
  write_numbers(less8, std::vector<Numbers>(rows.begin(), rows.end() - 1));
  const std::string full21 = dir_.file("150_21.vkx"), less21 = dir_.file("149_21.vkx");
  numbers21(rows).write(full21);
  numbers21(std::vector<Numbers>(rows.begin(), rows.end() - 1)).write(less21);
  const std::vector<char> bytes8 = bytes_of(full8), bytes21 = bytes_of(full21);
  const size_t boundary8 = bytes_of(less8).size(), boundary21 = bytes_of(less21).size();
  ASSERT_LT(boundary8, bytes8.size());
  ASSERT_LT(boundary21, bytes21.size());
  const struct {
    const char* what;
    const std::vector<char>* bytes;
    size_t cut;
    bool layer_file;
  } kCases[] = {
      {"8.1.2 at a record boundary", &bytes8, boundary8, false},
      {"8.1.2 inside a record", &bytes8, boundary8 + 9, false},
      {"2.1.1 at a record boundary", &bytes21, boundary21, true},
      {"2.1.1 inside a record", &bytes21, boundary21 + 9, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string t = table("vv_eio");
    const std::vector<char> given(c.bytes->begin(), c.bytes->begin() + static_cast<std::ptrdiff_t>(c.cut));
    ::setenv("VAKPASSWORD", s_.password.c_str(), 1);
    const xtest::FailingRun r =
        xtest::run_with_failing_stdin("VAKSERVER=127.0.0.1 '" + std::string(VAKLOAD_PATH) + "' -i " +
                                          s_.service + " -u vak -o create -t " + t + " -c 100 -f -",
                                      given);
    EXPECT_EQ(r.status, 4) << r.out;
    // The failed read's line names the input and the error, for both readers.
    EXPECT_NE(r.out.find("VAK Code (-79): Low-level file I/O error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Read error in standard input"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Input/output error"), std::string::npos) << r.out;
    if (c.layer_file) {
      // A failed create of a layer file deletes what it made.
      EXPECT_NE(r.out.find("Delete layer \"vv_eio,shape\"..."), std::string::npos) << r.out;
      EXPECT_FALSE(exists(t));
    } else {
      EXPECT_EQ(sql("SELECT count(*) FROM " + t), "100\n") << "only the committed interval stays";
      EXPECT_NE(r.out.find("Table \"vv_eio\" stays with the 100 records committed"), std::string::npos)
          << r.out;
    }
    drop(t);
  }
}

// A row the server refuses in a buffered batch was named by the record at
// which the batch went out (the interval's end, or the end of the data):
// the failing record is named, and "Last record processed" is the one
// before it. A unique ID makes the server refuse a repeated one.
TEST_F(VakloadValues, ARefusedBufferedRowIsNamedByItsRecord) {
  const struct {
    const char* what;
    bool v21;
    int refused;   // the record whose ID repeats an earlier one
    int records;   // in the file
    int interval;  // -c
  } kCases[] = {
      {"8.1.2, refused inside the first interval", false, 42, 150, 100},
      {"8.1.2, refused in the last rows", false, 137, 150, 100},
      {"2.1.1, refused in the last rows", true, 137, 150, 100},
      // Told when a later buffer goes out, inside a long interval.
      {"8.1.2, refused early in a long load", false, 42, 3000, 5000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<Numbers> rows;
    for (int k = 1; k <= c.records; ++k) rows.push_back({k, static_cast<int16_t>(k), k, 0.5f, 1.5f, 2.5});
    const std::string t = table("vv_refused");
    std::vector<Numbers> given = rows;
    given[static_cast<size_t>(c.refused - 1)].id = 7;
    const std::string file = dir_.file("refused.vkx");
    if (c.v21)
      numbers21(given).write(file);
    else
      write_numbers(file, given);
    // The table is made from the first record, then takes the rest.
    const std::string first = dir_.file("first.vkx");
    if (c.v21)
      numbers21({rows[0]}).write(first);
    else
      write_numbers(first, {rows[0]});
    RunResult r = run("-o create -t " + t + " -f " + first);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(sql("DELETE FROM " + t), "");
    ASSERT_EQ(sql("ALTER TABLE " + t + " ADD CONSTRAINT " + t + "_id_unique UNIQUE (id)"), "");
    r = run("-o append -t " + t + " -c " + std::to_string(c.interval) + " -f " + file);
    EXPECT_EQ(r.status, 4) << r.out;
    const std::string named = "Record " + std::to_string(c.refused) + " of \"" + file + "\" was refused.";
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Last record processed was rec# " + std::to_string(c.refused - 1) + " "),
              std::string::npos)
        << r.out;
    // What stays is the intervals committed before it.
    const int kept = (c.refused - 1) / c.interval * c.interval;
    EXPECT_EQ(sql("SELECT count(*) FROM " + t), std::to_string(kept) + "\n");
    drop(t);
  }
}

// Texts of 2-, 3- and 4-byte characters reach an existing table made in
// psql whole: a varchar(10) is 40 bytes wide (4 a character) and takes the
// file's 40-byte texts, a text column takes a text of the file's widest
// kind (32,767 bytes); the values read back by psql equal the file's.
TEST_F(VakloadValues, TextsLoadWholeIntoAnExistingTable) {
  const std::string t = table("vv_texts");
  ASSERT_EQ(sql("CREATE TABLE vak." + t + " (id integer, v varchar(10), w text)"), "");
  std::string long_text;
  for (int i = 0; i < 16383; ++i) long_text += "\u00fc";
  const struct {
    int32_t id;
    std::string v, w;
  } kRows[] = {
      {1, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "Gr\u00fc\u00dfe \u6771\u4eac"},
      {2,
       "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"
       "\U0001F600",
       long_text},
      {3, "xxxxxxxxxx", "plain"}};
  const std::string file = dir_.file("texts.vkx");
  {
    xtest::Writer w(file, 0, xtest::hex("'VAKX' 08 01 02 0a 'S' 00 00 00 00 00 00 00 00000000"));
    std::vector<COLUMN_DEF> defs = {xtest::def("ID", VK_INTEGER, 10, 0, 0, 0),
                                    xtest::def("V", VK_STRING, 40, 0, 1, 0),
                                    xtest::def("W", VK_STRING, 32767, 0, 1, 0)};
    int16_t count = static_cast<int16_t>(defs.size());
    ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
    ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
    ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
    for (const auto& row : kRows) {
      int32_t id = row.id;
      std::string v = row.v, text = row.w;
      void* values[3] = {&id, v.data(), text.data()};
      const int16_t ind[3] = {2, 2, 2};
      ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), ind, values, nullptr, nullptr), 0);
    }
    ASSERT_EQ(w.finish(), 0);
  }
  const RunResult r = run("-o append -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& row : kRows)
    EXPECT_EQ(sql("SELECT v || '|' || w FROM vak." + t + " WHERE id = " + std::to_string(row.id)),
              row.v + "|" + row.w + "\n")
        << row.id;
}

// A STRING column declared wider than an export file's STRING holds
// (32,767 bytes) is refused naming the column and the limit, before
// anything is made or stored; one of 5,000 bytes loads whole.
TEST_F(VakloadValues, AStringPastTheFormatsWidthIsRefusedByColumnAndLimit) {
  const std::string t = table("vv_wide");
  const auto write = [&](const std::string& file, int32_t width) {
    xtest::Writer w(file, 0, xtest::hex("'VAKX' 08 01 02 0a 'S' 00 00 00 00 00 00 00 00000000"));
    std::vector<COLUMN_DEF> defs = {xtest::def("ID", VK_INTEGER, 10, 0, 0, 0),
                                    xtest::def("WIDE", VK_STRING, width, 0, 1, 0)};
    int16_t count = static_cast<int16_t>(defs.size());
    ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
    ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
    ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
    int32_t id = 1;
    std::string text(4999, 'w');
    void* values[2] = {&id, text.data()};
    const int16_t ind[2] = {2, 2};
    ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), ind, values, nullptr, nullptr), 0);
    ASSERT_EQ(w.finish(), 0);
  };
  const std::string wide = dir_.file("wide.vkx"), fits = dir_.file("fits.vkx");
  write(wide, 40000);
  write(fits, 5000);
  for (const char* how : {"-o create", "-o append"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "-o append") {
      ASSERT_EQ(sql("CREATE TABLE vak." + t + " (id integer, wide text)"), "");
    }
    const RunResult r = run(std::string(how) + " -t " + t + " -f " + wide);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Column \"WIDE\" is declared 40000 bytes wide: a STRING column of an export file "
                         "holds 0 to 32767 bytes"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM vak." + t), "0\n");
  const RunResult r = run("-o append -t " + t + " -f " + fits);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(sql("SELECT length(wide) FROM vak." + t), "4999\n");
}

// The banners named the listener's fixed DBMS family ("Informix") on a
// PostgreSQL server: vakload, logged in, names the DBMS as it answers for
// itself; vakxpeek, which never logs in, names none (its usage shows the
// release all the same).
TEST_F(VakloadValues, BannersNameTheDbmsTheInstanceRuns) {
  const std::string t = table("vv_banner");
  const std::string file = dir_.file("banner.vkx");
  write_numbers(file, {edge_rows()[0]});
  const RunResult r = run("-o create -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t line = r.out.find("\nVAKX File Import\n");
  ASSERT_NE(line, std::string::npos) << r.out;
  EXPECT_EQ(r.out.compare(line + 18, 11, "PostgreSQL "), 0) << r.out;
  EXPECT_NE(r.out.find(" Build "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Informix"), std::string::npos) << r.out;

  const std::string peek =
      "VAKSERVER=127.0.0.1 VAKINSTANCE=" + s_.service + " '" + std::string(VAKXPEEK_PATH) + "' -h 2>&1";
  std::string out;
  FILE* p = ::popen(peek.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  // Its usage shows the banner.
  EXPECT_NE(out.find("\nExport file Information\nBuild "), std::string::npos) << out;
  EXPECT_EQ(out.find("Informix"), std::string::npos) << out;
}

// A failed create of a 2.1 (or 3.x) file kept its half-loaded table, and a
// second create met "already exists": the table and its layer go, and the
// same create runs again once the file is whole.
// A value its integer target cannot hold names the record, the column and
// the value; a load whose first record fails says so (not "rec# 0").
TEST_F(VakloadValues, ARefusedValueNamesItsRecordColumnAndValue) {
  const std::string t = table("vv_narrow");
  const std::string small = dir_.file("small.vkx"), big = dir_.file("big.vkx");
  write_numbers(small, {{1, 1, 1, 1.0f, 1.0f, 1.0}});
  RunResult r = run("-o create -t " + t + " -f " + small);
  ASSERT_EQ(r.status, 0) << r.out;
  sql("ALTER TABLE " + t + " ALTER COLUMN i TYPE smallint");
  write_numbers(big, {{2, 1, INT32_MAX, 1.0f, 1.0f, 1.0}});
  r = run("-o append -t " + t + " -f " + big);
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(
      r.out.find("Record 1 of \"" + big +
                 "\": The value 2147483647 of column \"I\" does not fit the target's SMALLINT column.\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("The first record failed."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("rec# 0"), std::string::npos) << r.out;
}

// A double written into a numeric column is stored as the fewest digits
// that read back as it (0.1, not 0.10000000000000001), so that a key of
// that double finds the row: an append into numeric, numeric(18,4) and
// numeric(38,20), then an update keyed by the unbounded column, matches
// every row.
TEST_F(VakloadValues, DoublesReachNumericAsTheirShortestTextAndKeysFindThem) {
  constexpr double kMax = std::numeric_limits<double>::max();
  const double doubles[] = {
      0.1, 0.30000000000000004, 1e-20, 32767.4, kMax, -kMax, std::numeric_limits<double>::denorm_min()};
  const std::string t = table("vv_shortest");
  // The bounded columns take the values they hold; the others are NULL.
  const auto write = [&](const std::string& path, int32_t first_id, bool bounded) {
    xtest::Writer w(path, 0, xtest::hex("'VAKX' 08 01 02 0a 'S' 00 00 00 00 00 00 00 00000000"));
    std::vector<COLUMN_DEF> defs = {xtest::def("ID", VK_INTEGER, 10, 0, 0, 0),
                                    xtest::def("N", VK_DOUBLE, 0, 0, 1, 0)};
    if (bounded) {
      defs.push_back(xtest::def("N184", VK_DOUBLE, 0, 0, 1, 0));
      defs.push_back(xtest::def("N3820", VK_DOUBLE, 0, 0, 1, 0));
    }
    int16_t count = static_cast<int16_t>(defs.size());
    ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
    ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
    ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
    int32_t id = first_id;
    for (double d : doubles) {
      const int16_t fits = std::fabs(d) < 1e14 ? 2 : 1;
      void* values[4] = {&id, &d, &d, &d};
      const int16_t ind[4] = {2, 2, fits, fits};
      ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), ind, values, nullptr, nullptr), 0);
      ++id;
    }
    ASSERT_EQ(w.finish(), 0);
  };
  const std::string appended = dir_.file("shortest.vkx"), keyed = dir_.file("keyed.vkx");
  write(appended, 1, true);
  // The table made by a load, its columns then made numeric and emptied.
  RunResult r = run("-o create -t " + t + " -f " + appended);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(sql("ALTER TABLE " + t +
                " ALTER COLUMN n TYPE numeric, ALTER COLUMN n184 TYPE numeric(18,4), ALTER COLUMN n3820 TYPE "
                "numeric(38,20); DELETE FROM " +
                t),
            "");
  r = run("-o append -t " + t + " -f " + appended);
  ASSERT_EQ(r.status, 0) << r.out;
  // Each value as psql prints it, against its shortest text read by the
  // database (and rounded to the column's scale).
  std::string want;
  int32_t id = 1;
  for (const double d : doubles) {
    const std::string text = std::string(1, '\'').append(vak::number_text(d)).append("'::numeric");
    if (!want.empty()) want.append(" UNION ALL ");
    want.append("SELECT ").append(std::to_string(id++)).append(", (").append(text).append(")::text, ");
    if (std::fabs(d) < 1e14)
      want.append("(").append(text).append("(18,4))::text, (").append(text).append("(38,20))::text");
    else
      want.append("NULL, NULL");
  }
  EXPECT_EQ(
      sql("SELECT count(*) FROM " + t + " t JOIN (" + want +
          ") w (id, n, n184, n3820) USING (id) WHERE t.n::text = w.n AND t.n184::text IS NOT DISTINCT FROM "
          "w.n184 AND t.n3820::text IS NOT DISTINCT FROM w.n3820"),
      "7\n")
      << sql("SELECT * FROM " + t + " ORDER BY id");
  EXPECT_EQ(sql("SELECT n FROM " + t + " WHERE id <= 4 ORDER BY id"),
            "0.1\n0.30000000000000004\n0.00000000000000000001\n32767.4\n");
  // Keyed by the doubles, every row is found and takes its new id.
  write(keyed, 101, false);
  r = run("-o update -K n -t " + t + " -f " + keyed);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Number of Update with match    :     7\n"), std::string::npos) << r.out;
  EXPECT_EQ(sql("SELECT count(*) FROM " + t + " WHERE id > 100"), "7\n");
}

TEST_F(VakloadValues, AFailedLayerFileCreateLeavesNothingBehind) {
  std::vector<Numbers> rows = edge_rows();
  const std::string t = table("vv_undone");
  const std::string whole = dir_.file("whole21.vkx"), cut = dir_.file("cut21.vkx");
  numbers21(rows).write(whole);
  std::vector<char> bytes = bytes_of(whole);
  bytes.resize(bytes.size() - 5);
  std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  RunResult r = run("-o create -t " + t + " -c 1 -f " + cut);
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("Delete layer \"vv_undone,shape\"...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is cut short or damaged"), std::string::npos) << r.out;
  // What the commit points had stored went with the table: none counts.
  EXPECT_NE(r.out.find("\" and its table were deleted, with the "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("records stay committed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    0 record stored.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(t));
  r = run("-o create -t " + t + " -f " + whole);
  EXPECT_EQ(r.status, 0) << r.out;
  expect_numbers(t, rows);
}

}  // namespace
