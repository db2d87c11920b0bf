// vak2rows copies every value whole: dBASE files read back by an outside
// reader (GDAL's ogrinfo) and compared value by value with the table, server
// copies of every stored type, tables with a layer, multiversion tables, the
// password's word, failures that take back what they made.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "client/catalog.h"
#include "client/registration_calls.h"
#include "client/version_calls.h"
#include "served_rows.h"
#include "svrsys/text.h"
#include "testing/export_file.h"

namespace {

using namespace served_rows;

bool have_ogrinfo() { return std::system("command -v ogrinfo >/dev/null 2>&1") == 0; }

// The features an ogrinfo listing shows: per feature, field name to the
// text after " = " ("(null)" for NULL).
std::vector<std::map<std::string, std::string>> features(const std::string& listing) {
  std::vector<std::map<std::string, std::string>> out;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (line.rfind("OGRFeature(", 0) == 0) {
      out.emplace_back();
      continue;
    }
    const size_t paren = line.find(" ("), equals = line.find(") = ");
    if (out.empty() || line.size() < 3 || line[0] != ' ' || paren == std::string::npos ||
        equals == std::string::npos)
      continue;
    const size_t name_at = line.find_first_not_of(' ');
    out.back()[line.substr(name_at, paren - name_at)] = line.substr(equals + 4);
  }
  return out;
}

// Every value of a dBASE file as the outside reader reads it: numbers with
// 17 significant digits, so that a double compares exactly.
std::vector<std::map<std::string, std::string>> read_dbf(const std::string& path, const std::string& layer,
                                                         const std::string& select) {
  return features(output_of("ogrinfo -ro -q " + path + " -dialect SQLite -sql \"SELECT " + select + " FROM " +
                            layer + " ORDER BY ID\""));
}

// The reader's own number with 17 significant digits ('!' lifts its limit
// of 16).
std::string g17(const char* column) {
  return std::string("CASE WHEN ") + column + " IS NULL THEN NULL ELSE printf('%!.17g', " + column +
         ") END AS " + column;
}

// A number text, when the whole text is one.
bool number_of(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return !text.empty() && end != text.c_str() && *end == '\0';
}

// The records of an INFO table, each value as text: a number as its
// integer, a text without the blanks that fill its item.
std::vector<std::vector<std::string>> info_rows(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  TableHandlePtr handle;
  TableRecordPtr record;
  if (Table_Handle_Alloc(&handle, TABLE_INFO, nullptr) != TBL_Success ||
      Table_Open(handle.get(), file.c_str(), 1) != TBL_Success ||
      !(record = Table_Record_Alloc(handle.get(), 0, {})) ||
      Table_Read_Start(handle.get(), record.get(), nullptr) != TBL_Success) {
    ADD_FAILURE() << "the INFO table " << file << " cannot be read";
    return rows;
  }
  for (int number = 0; Table_Record_Read(handle.get(), &number, record.get()) == TBL_Success;) {
    rows.emplace_back();
    for (int column = 1; column <= record->columns.count(); ++column) {
      TableValue value;
      EXPECT_EQ(Table_Value_Get(record.get(), column, &value), TBL_Success);
      rows.back().push_back(value.type == TBL_STRING
                                ? value.text.substr(0, value.text.find_last_not_of(' ') + 1)
                                : std::to_string(value.integer));
    }
  }
  return rows;
}

class Vak2rowsCopies : public Vak2rows {};

// Numbers of every kind, negative and extreme ones too, text up to its
// width and dates: the outside reader reads back every value the table
// holds.
TEST_F(Vak2rowsCopies, DbaseFieldsHoldEveryValue) {
  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo (package gdal-bin, scripts/deps) is not installed";
  make("rows_values", {col("id", VK_INTEGER, 10), col("si", VK_SMALLINT, 5), col("n", VK_INTEGER, 10),
                       col("f", VK_FLOAT, 6, 2), col("d", VK_DOUBLE, 0), col("x", VK_DOUBLE, 12, 3),
                       col("s", VK_STRING, 12), col("dt", VK_DATE_TYPE, 0)});
  sql("ALTER TABLE rows_values ADD COLUMN r real");
  sql("INSERT INTO rows_values VALUES "
      "(1, -32768, -2147483648, -9999.99, 269999880.8094413, -999999999.999, 'abcdefghijkl', '2024-02-29', "
      "-3.4028235e38), "
      "(2, 32767, 2147483647, 9999.99, -1.5e300, 999999999.999, 'a', '1900-01-01', 1.17549435e-38), "
      "(3, -10000, -1211110459, -1234.56, 1e-300, -0.001, 'x y', NULL, 0.1), "
      "(4, 0, 0, 0, 0.1, 0, NULL, '9999-12-31', 0), "
      "(5, -1, -1, -0.01, 0.3333333333333333, 123.456, 'lead x', '2000-01-31', -1.5), "
      "(6, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  TempDir dir;
  int status = -1;
  const std::string out = run("-o create -t rows_values -f " + dir.file("vals.dbf") + " -T dBASE", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("6      records stored."), std::string::npos) << out;

  const auto rows =
      read_dbf(dir.file("vals.dbf"), "vals",
               "ID, SI, N, " + g17("F") + ", " + g17("D") + ", " + g17("X") + ", S, DT, " + g17("R"));
  ASSERT_EQ(rows.size(), 6U) << out << output_of("ogrinfo -ro -al " + dir.file("vals.dbf"));
  // The table's own values, as the same reader's printf shows a double.
  const char* expected[6][9] = {
      {"1", "-32768", "-2147483648", "-9999.9899999999998", "269999880.8094413", "-999999999.99899995",
       "abcdefghijkl", "2024/02/29", "-3.4028234663852886e+38"},
      {"2", "32767", "2147483647", "9999.9899999999998", "-1.5e+300", "999999999.99899995", "a", "1900/01/01",
       "1.1754943508222875e-38"},
      {"3", "-10000", "-1211110459", "-1234.5599999999999", "1.0000000000000001e-300", "-0.001", "x y",
       "(null)", "0.10000000149011612"},
      {"4", "0", "0", "0", "0.10000000000000001", "0", "(null)", "9999/12/31", "0"},
      {"5", "-1", "-1", "-0.01", "0.33333333333333331", "123.456", "lead x", "2000/01/31", "-1.5"},
      {"6", "(null)", "(null)", "(null)", "(null)", "(null)", "(null)", "(null)", "(null)"},
  };
  const char* names[9] = {"ID", "SI", "N", "F", "D", "X", "S", "DT", "R"};
  for (size_t i = 0; i < rows.size(); ++i)
    for (int c = 0; c < 9; ++c) {
      const auto found = rows[i].find(names[c]);
      ASSERT_NE(found, rows[i].end()) << names[c] << " of row " << i + 1;
      double got = 0, want = 0;
      // Numbers compare as doubles: the reader's text is exact.
      if (number_of(found->second, &got) && number_of(expected[i][c], &want))
        EXPECT_EQ(got, want) << names[c] << " of row " << i + 1 << ": " << found->second;
      else
        EXPECT_EQ(found->second, expected[i][c]) << names[c] << " of row " << i + 1;
    }
}

// A longer text or a wider number than an existing file's field is refused
// with a line for its record, in a dBASE file as in an INFO table; the
// records that fit are stored, and nothing is cut or clamped.
TEST_F(Vak2rowsCopies, AppendToNarrowerFieldsReportsEachRecord) {
  make("rows_narrow", {col("id", VK_INTEGER, 10), col("n", VK_SMALLINT, 5), col("s", VK_STRING, 3)});
  // The varchar(3) is 12 bytes wide in the files (4 a character): 13 ASCII
  // characters do not fit.
  make("rows_wide", {col("id", VK_INTEGER, 10), col("n", VK_INTEGER, 10), col("s", VK_STRING, 20)});
  sql("INSERT INTO rows_wide VALUES (1, 5, 'abc'), (2, 5, 'abcdefghijklm'), (3, 2147483647, 'ab'), (4, "
      "-32768, '')");
  for (const char* kind : {"dBASE", "INFO"}) {
    SCOPED_TRACE(kind);
    const bool dbase = std::string(kind) == "dBASE";
    TempDir dir;
    const std::string file = dir.file(dbase ? "narrow.dbf" : "narrow");
    int status = -1;
    std::string out = run("-o create -t rows_narrow -f " + file + " -T " + kind, &status);
    ASSERT_EQ(status, 0) << out;
    out = run("-o append -t rows_wide -f " + file + " -T " + kind, &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("TBL_ValueOverflow"), std::string::npos) << out;
    const std::string of = " of \"" + file + "\": ";
    EXPECT_NE(out.find("Record 2" + of + "Error in setting column \"s\". Skipping record."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Record 3" + of + "Error in setting column \"n\". Skipping record."),
              std::string::npos)
        << out;
    // Each line names the value too.
    EXPECT_NE(out.find("Skipping record. Its value: \"abcdefghijklm\""), std::string::npos) << out;
    EXPECT_NE(out.find("Skipping record. Its value: 2147483647"), std::string::npos) << out;
    EXPECT_NE(out.find("2      records stored."), std::string::npos) << out;
    if (dbase) {
      const std::string bytes = read_file(file);
      // Header, three fields, the terminator; then two records of 1 + 11 + 6 + 12.
      const size_t first = 32 + 3 * 32 + 1;
      ASSERT_EQ(bytes.size(), first + 2 * 30 + 1);
      EXPECT_EQ(bytes.substr(first, 30),
                std::string(" ") + "          1" + "     5" + "abc" + std::string(9, ' '));
      EXPECT_EQ(bytes.substr(first + 30, 30),
                std::string(" ") + "          4" + "-32768" + std::string(12, ' '));
      continue;
    }
    // The INFO table read back: the two records that fit, whole.
    std::vector<std::string> rows;
    for (const auto& r : info_rows(file)) rows.push_back(r.at(0) + "|" + r.at(1) + "|" + r.at(2));
    EXPECT_EQ(rows, (std::vector<std::string>{"1|5|abc", "4|-32768|"}));
  }
}

// Every type the server stores arrives with its values: smallint, integer,
// real, double, fixed numerics, texts (an empty one stays empty), dates and
// BLOBs of a megabyte.
TEST_F(Vak2rowsCopies, ServerToServerCopiesEveryType) {
  make("rows_types", {col("id", VK_INTEGER, 10), col("si", VK_SMALLINT, 5), col("n", VK_INTEGER, 10),
                      col("f", VK_FLOAT, 6, 2), col("d", VK_DOUBLE, 0), col("x", VK_DOUBLE, 12, 3),
                      col("s", VK_STRING, 12), col("dt", VK_DATE_TYPE, 0), col("b", VK_BLOB, 0)});
  sql("ALTER TABLE rows_types ADD COLUMN r real");
  sql("INSERT INTO rows_types SELECT g, (g % 65536) - 32768, g * 4093 - 1211110459, ((g % 1999999) - 999999) "
      "/ "
      "100.0, g * 1e300 / 7 + 0.1 * g, g / 1000.0 - 999999, CASE WHEN g % 3 = 0 THEN '' ELSE 'v' || g END, "
      "TIMESTAMP '2000-01-01 12:34:56' + g * INTERVAL '1 day', decode(md5(g::text), 'hex'), g / 3.0 "
      "FROM generate_series(1, 600) g");
  sql("INSERT INTO rows_types VALUES (601, -32768, -2147483648, -9999.99, -1.7976931348623157e308, "
      "-999999999.999, '', NULL, decode(repeat(md5('x'), 1024), 'hex'), -3.4028235e38), "
      "(602, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  VK_table_delete(c_, "rows_types_out");
  tables_.push_back("rows_types_out");
  int status = -1;
  std::string out = run("-o create -t rows_types -f rows_types_out -T VAK -c 100", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("602    records stored."), std::string::npos) << out;
  EXPECT_EQ(number("SELECT count(*) FROM rows_types_out"), 602);
  // Row by row, column by column: nothing differs.
  EXPECT_EQ(number("SELECT count(*) FROM rows_types a JOIN rows_types_out b USING (id) WHERE "
                   "a.si IS NOT DISTINCT FROM b.si AND a.n IS NOT DISTINCT FROM b.n AND "
                   "a.f IS NOT DISTINCT FROM b.f AND a.d IS NOT DISTINCT FROM b.d AND "
                   "a.x IS NOT DISTINCT FROM b.x AND a.s IS NOT DISTINCT FROM b.s AND "
                   "a.dt IS NOT DISTINCT FROM b.dt AND a.b IS NOT DISTINCT FROM b.b AND "
                   "a.r::float8 IS NOT DISTINCT FROM b.r::float8"),
            602);
  EXPECT_EQ(number("SELECT count(*) FROM rows_types_out WHERE s = ''"), 201);
  EXPECT_EQ(number("SELECT length(b)::bigint FROM rows_types_out WHERE id = 601"), 16384);
}

// Each copy makes its columns with the source's declared types, so three
// hops of copies keep every type and every value: texts of as many
// characters (multi-byte ones, one past 8 KB), fixed-width texts with their
// padding, numerics with their precision and scale, timestamps with their
// fractional digits and the microseconds they hold.
TEST_F(Vak2rowsCopies, ThreeHopsKeepDeclaredTypesAndValues) {
  const std::string declared =
      "id integer,v character varying(10),c character(10),t text,n numeric(12,3),n4 numeric(4,0),"
      "n15 numeric(15,0),ts timestamp(6) without time zone,d double precision\n";
  const auto types = [&](const std::string& table) {
    return psql(
        "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ',' ORDER BY attnum) "
        "FROM pg_attribute WHERE attrelid = '" +
        table + "'::regclass AND attnum > 0 AND NOT attisdropped");
  };
  for (const char* t : {"hops0", "hops1", "hops2", "hops3"}) tables_.push_back(t);
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS hops0, hops1, hops2, hops3; "
                 "CREATE TABLE hops0 (id integer, v varchar(10), c char(10), t text, n numeric(12,3), "
                 "n4 numeric(4,0), n15 numeric(15,0), ts timestamp(6), d double precision); "
                 "INSERT INTO hops0 VALUES "
                 "(1, 'Gr\u00fc\u00dfe \u6771\u4eac', 'ab', repeat('\u00fc', 5000), 123456789.123, 9999, "
                 "999999999999999, '2024-02-29 12:34:56.123456', 0.1), "
                 "(2, '', '', '', -0.001, -9999, -1, '1900-01-01 00:00:00.000001', -1.5e300), "
                 "(3, repeat('\U0001F600', 10), repeat('\u00e9', 10), 'x', 0, 0, 0, '9999-12-31 "
                 "23:59:59.999999', 0), "
                 "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"),
            "");
  ASSERT_EQ(types("hops0"), declared);
  for (int hop = 0; hop < 3; ++hop) {
    const std::string from = "hops" + std::to_string(hop), to = "hops" + std::to_string(hop + 1);
    int status = -1;
    const std::string out = run("-o create -t " + from + " -f " + to + " -T VAK", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("4      records stored."), std::string::npos) << out;
    EXPECT_EQ(types(to), declared) << "hop " << hop + 1;
  }
  // Row by row, column by column, the last copy holds the first's values;
  // a fixed-width text keeps its padding.
  EXPECT_EQ(psql("SELECT count(*) FROM hops0 a JOIN hops3 b USING (id) WHERE a.v IS NOT DISTINCT FROM b.v "
                 "AND a.c IS NOT DISTINCT FROM b.c AND a.t IS NOT DISTINCT FROM b.t AND a.n IS NOT DISTINCT "
                 "FROM b.n AND a.n4 IS NOT DISTINCT FROM b.n4 AND a.n15 IS NOT DISTINCT FROM b.n15 AND a.ts "
                 "IS NOT DISTINCT FROM b.ts AND a.d IS NOT DISTINCT FROM b.d"),
            "4\n");
  EXPECT_EQ(psql("SELECT octet_length(c) || ' ' || octet_length(t) FROM hops3 WHERE id = 1"), "10 10000\n");
  // Appended to a table whose text is varying, the padding stays behind.
  tables_.push_back("hops_varying");
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS hops_varying; "
                 "CREATE TABLE hops_varying (LIKE hops0); ALTER TABLE hops_varying ALTER c TYPE varchar(10)"),
            "");
  int status = -1;
  const std::string out = run("-o append -t hops0 -f hops_varying -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(psql("SELECT string_agg(coalesce(octet_length(c), -1)::text, ',' ORDER BY id) FROM hops_varying"),
            "2,0,20,-1\n");
  // The appended timestamps keep their microseconds too.
  EXPECT_EQ(psql("SELECT string_agg(coalesce(to_char(ts, 'US'), '-'), ',' ORDER BY id) FROM hops_varying"),
            "123456,000001,999999,-\n");
}

// A copy makes a numeric column that holds every value of its source's:
// numeric(p,s) as declared up to 15 digits (a double keeps them all), a
// numeric of any precision for a wider one (its largest values, rounded to
// a double, would pass its bound: 38 nines become 10^28) and for one
// without precision. The values travel as doubles: 15 significant digits
// arrive, the rest is rounded, nothing fails.
TEST_F(Vak2rowsCopies, WideNumericsAreMadeToHoldEveryValue) {
  for (const char* t : {"wide_num", "wide_num_out"}) tables_.push_back(t);
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS wide_num, wide_num_out; "
                 "CREATE TABLE wide_num (id integer, n38 numeric(38,10), a numeric, m numeric(1000,20), "
                 "e numeric(15,5)); "
                 "INSERT INTO wide_num VALUES "
                 "(1, 1234567890123456789012345678.0123456789, 1e300, 9e307, 9999999999.99999), "
                 "(2, -9999999999999999999999999999.9999999999, -123456789012345678901234567890.5, "
                 "-1e-20, -9999999999.99999), "
                 "(3, 0.0000000001, 0.1, 1, 0.00001), (4, NULL, NULL, NULL, NULL)"),
            "");
  int status = -1;
  const std::string out = run("-o create -t wide_num -f wide_num_out -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("4      records stored."), std::string::npos) << out;
  EXPECT_EQ(psql("SELECT string_agg(format_type(atttypid, atttypmod), ',' ORDER BY attnum) FROM pg_attribute "
                 "WHERE attrelid = 'wide_num_out'::regclass AND attnum > 1 AND NOT attisdropped"),
            "numeric,numeric,numeric,numeric(15,5)\n");
  // Each value within the double's precision of its source.
  const auto near = [](const char* c) {
    return std::string("(a.") + c + " IS NULL AND b." + c + " IS NULL OR abs(a." + c + " - b." + c +
           ") <= abs(a." + c + ") * 1e-14)";
  };
  EXPECT_EQ(psql("SELECT count(*) FROM wide_num a JOIN wide_num_out b USING (id) WHERE " + near("n38") +
                 " AND " + near("a") + " AND " + near("m") + " AND a.e IS NOT DISTINCT FROM b.e"),
            "4\n");
}

// The output table of a copy of 1,599 text columns is made by one create
// with its columns unbounded text: no column is made padded and changed
// after.
TEST_F(Vak2rowsCopies, ThousandsOfTextColumnsAreMadeText) {
  constexpr int kColumns = 1599;
  tables_.push_back("wide_src");
  tables_.push_back("wide_out");
  std::string create =
      "SET client_min_messages = warning; DROP TABLE IF EXISTS wide_src, wide_out; "
      "CREATE TABLE wide_src (";
  for (int i = 1; i <= kColumns; ++i) create += (i > 1 ? ", c" : "c") + std::to_string(i) + " text";
  ASSERT_EQ(psql(create + ")"), "");
  // The copy's own steps up to the create: the source described with its
  // declared types, the output's columns derived, the output made.
  TableHandlePtr source, output;
  ASSERT_EQ(Table_Handle_Alloc(&source, TABLE_SERVER, c_), TBL_Success);
  ASSERT_EQ(Table_Open(source.get(), "wide_src", 1), TBL_Success);
  TableInfo info;
  ASSERT_EQ(Table_Info_Get(source.get(), &info), TBL_Success);
  ASSERT_EQ(info.columns.count(), kColumns);
  EXPECT_EQ(info.columns.defs[0].width, VK_LONGEST_TEXT);
  ColumnSet target;
  ASSERT_EQ(ServerTable_ColSet_Convert(target, info.columns, nullptr), TBL_Success);
  ASSERT_EQ(Table_Handle_Alloc(&output, TABLE_SERVER, c_), TBL_Success);
  ASSERT_EQ(Table_Create(output.get(), "wide_out", target, "DEFAULTS"), TBL_Success);
  EXPECT_EQ(Table_Close(output), TBL_Success);
  EXPECT_EQ(Table_Close(source), TBL_Success);
  EXPECT_EQ(psql("SELECT count(*) FILTER (WHERE atttypid = 'text'::regtype) || ' ' || count(*) FROM "
                 "pg_attribute WHERE attrelid = 'wide_out'::regclass AND attnum > 0"),
            std::to_string(kColumns) + " " + std::to_string(kColumns) + "\n");

  // The whole copy, rows and all: multi-byte texts in every column (short:
  // a row of 1,599 values must fit a database page), one past 8 KB, NULLs
  // and empty texts.
  tables_.push_back("wide_copy");
  std::string rows =
      "SET client_min_messages = warning; DROP TABLE IF EXISTS wide_copy; INSERT INTO wide_src VALUES (";
  for (int i = 1; i <= kColumns; ++i)
    rows += (i > 1 ? ", " : "") + std::string("'\u00e4") + std::to_string(i % 10) + "'";
  rows += "), (";
  for (int i = 1; i <= kColumns; ++i)
    rows += (i > 1 ? ", " : "") + std::string(i == 1   ? "'Zeile 2'"
                                              : i == 7 ? "repeat('\u00fc', 5000)"
                                                       : "NULL");
  rows += "), ('Zeile 3'";
  for (int i = 2; i <= kColumns; ++i) rows += ", ''";
  rows += ")";
  ASSERT_EQ(psql(rows), "");
  int status = -1;
  const std::string out = run("-o create -t wide_src -f wide_copy -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("3      records stored."), std::string::npos) << out;
  const auto digest = [&](const std::string& table) {
    return psql("SELECT string_agg(md5(t::text), ',' ORDER BY t.c1) FROM " + table + " t");
  };
  EXPECT_EQ(digest("wide_copy"), digest("wide_src"));
  EXPECT_EQ(
      psql("SELECT octet_length(c7) || ' ' || coalesce(octet_length(c1599)::text, 'null') FROM wide_copy "
           "WHERE c1 IN ('Zeile 2', '\u00e41') ORDER BY c1 = 'Zeile 2'"),
      "3 3\n10000 null\n");
}

// A BLOB longer than the instance's BLOBBUFSIZE (30,000) and than a
// segment arrives whole through a stream fetch and through a
// server-to-server copy up to the instance's MAXBLOBSIZE (1,000,000 bytes);
// one beyond it (1,048,576 bytes) is refused before the database sends it,
// naming its column and the limit, on the fetch and on the copy, whose run
// fails.
TEST_F(Vak2rowsCopies, MegabyteBlobArrivesWhole) {
  make("rows_mb", {col("id", VK_INTEGER, 10), col("b", VK_BLOB, 0)});
  sql("INSERT INTO rows_mb VALUES (1, decode(md5('a'), 'hex')), (2, decode(repeat(md5('x'), 65536), 'hex'))");
  ASSERT_EQ(number("SELECT length(b)::bigint FROM rows_mb WHERE id = 2"), 1048576);
  // Reads the blobs in id order: the fetch's codes, and the sizes read.
  const auto read_blobs = [&](std::string* error) {
    std::vector<int64_t> got;
    VK_STREAM* st = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &st), 0);
    EXPECT_EQ(VK_stream_prepare_sql(st, "SELECT b FROM rows_mb ORDER BY id"), 0);
    BLOB_DATA blob{0, nullptr};
    int16_t ind = 0;
    EXPECT_EQ(VK_stream_bind_output_column(st, 1, &blob, &ind), 0);
    int rc = VK_stream_execute(st);
    while (rc == 0 && (rc = VK_stream_fetch(st)) == 0) {
      got.push_back(blob.size);
      if (blob.size == 1000000) {
        std::string expected;
        for (int i = 0; i < 62500; ++i) expected += std::string(blob.data, 16);
        EXPECT_EQ(std::string(blob.data, static_cast<size_t>(blob.size)), expected);
      }
    }
    got.push_back(rc);
    VK_ERROR e{};
    if (rc != vak::VK_FINISHED && VK_stream_get_ext_error(st, &e) == 0) *error = e.message;
    std::free(blob.data);
    VK_stream_free(st);
    return got;
  };
  std::string error;
  EXPECT_EQ(read_blobs(&error), std::vector<int64_t>{vak::VK_DBMS_ERROR});
  EXPECT_NE(error.find("\"b\" holds 1048576 bytes, past the largest blob of 1000000"), std::string::npos)
      << error;

  VK_table_delete(c_, "rows_mb_big");
  tables_.push_back("rows_mb_big");
  int status = -1;
  std::string out = run("-o create -t rows_mb -f rows_mb_big -T VAK", &status);
  EXPECT_EQ(status, 1) << out;

  sql("UPDATE rows_mb SET b = decode(repeat(md5('x'), 62500), 'hex') WHERE id = 2");
  EXPECT_EQ(read_blobs(&error), (std::vector<int64_t>{16, 1000000, vak::VK_FINISHED}));
  VK_table_delete(c_, "rows_mb_out");
  tables_.push_back("rows_mb_out");
  out = run("-o create -t rows_mb -f rows_mb_out -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(number("SELECT count(*) FROM rows_mb a JOIN rows_mb_out b USING (id) WHERE a.b = b.b"), 2);
  EXPECT_EQ(number("SELECT length(b)::bigint FROM rows_mb_out WHERE id = 2"), 1000000);
}

// A table with a layer: its attribute columns are copied, the spatial
// column is left out with a line; naming it in a column file is refused
// with its name; a line with only a source name copies the column.
TEST_F(Vak2rowsCopies, LayerTableCopiesItsAttributes) {
  make("rows_layer", {col("id", VK_INTEGER, 10), col("name", VK_STRING, 8), col("shape", 24, 0)});
  sql("INSERT INTO rows_layer VALUES (1, 'one', NULL), (2, 'two', NULL)");
  TempDir dir;
  int status = -1;
  std::string out = run("-o create -t rows_layer -f " + dir.file("layer.dbf"), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Column \"shape\" (VK_POLYGON) is a spatial column: left out of the dBASE table."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2      records stored."), std::string::npos) << out;

  VK_table_delete(c_, "rows_layer_out");
  tables_.push_back("rows_layer_out");
  out = run("-o create -t rows_layer -f rows_layer_out -T VAK", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("is a spatial column: left out of the VAK table."), std::string::npos) << out;
  EXPECT_EQ(number("SELECT count(*) FROM rows_layer_out WHERE name IN ('one', 'two')"), 2);

  write_file(dir.file("cols.txt"), "id\nname label\n");
  out = run("-o create -t rows_layer -f " + dir.file("chosen.dbf") + " -a file=" + dir.file("cols.txt"),
            &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("2      records stored."), std::string::npos) << out;
  write_file(dir.file("shape.txt"), "id\nshape\n");
  out = run("-o create -t rows_layer -f " + dir.file("shape.dbf") + " -a file=" + dir.file("shape.txt"),
            &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Column \"shape\" (VK_POLYGON) is a spatial column: a dBASE table cannot hold it."),
            std::string::npos)
      << out;
}

// A multiversion table is read as its DEFAULT version shows it.
TEST_F(Vak2rowsCopies, MultiversionTableReadsItsDefaultVersion) {
  make("rows_mv", {col("id", VK_INTEGER, 10), col("objectid", VK_INTEGER, 10)});
  VK_registration_delete(c_, "rows_mv");
  REGISTRATION r{};
  ASSERT_EQ(VK_reginfo_set_table_name(&r, "rows_mv"), 0);
  ASSERT_EQ(VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
  ASSERT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
  ASSERT_EQ(VK_reginfo_set_minimum_id(&r, 1), 0);
  ASSERT_EQ(VK_registration_create(c_, &r), 0);
  // The rows live in a state of their own, which the DEFAULT version is
  // moved to for the run (and back after it).
  STATE st{};
  ASSERT_EQ(VK_state_create(c_, 0, &st), 0);
  const int32_t state_id = st.state_id;
  VK_state_free_info(&st);
  for (int32_t id = 1; id <= 3; ++id) {
    VK_STREAM* s = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &s), 0);
    ASSERT_EQ(VK_stream_set_state(s, state_id, -1, 0), 0);
    const char* names[] = {"id"};
    ASSERT_EQ(VK_stream_insert_table(s, "rows_mv", 1, names), 0);
    ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
    EXPECT_EQ(VK_stream_execute(s), 0);
    EXPECT_EQ(VK_stream_free(s), 0);
  }
  ASSERT_EQ(VK_state_close(c_, state_id), 0);
  VERSION v{};
  ASSERT_EQ(VK_version_get_info(c_, "DEFAULT", &v), 0);
  const int32_t before = v.state_id;
  ASSERT_EQ(VK_version_change_state(c_, &v, state_id), 0);
  TempDir dir;
  int status = -1;
  const std::string out =
      run("-o create -t rows_mv -f " + dir.file("mv.dbf") + " -T dBASE -w \"id >= 2\"", &status);
  EXPECT_EQ(status, 0) << out;
  VERSION back{};
  EXPECT_EQ(VK_version_get_info(c_, "DEFAULT", &back), 0);
  EXPECT_EQ(VK_version_change_state(c_, &back, before), 0);
  EXPECT_NE(out.find("2      records stored."), std::string::npos) << out;
  VK_registration_delete(c_, "rows_mv");
}

// The -p word is wiped once read: the process list does not show the
// password while the program runs (here while its query waits for a lock
// the test holds).
TEST_F(Vak2rowsCopies, PasswordWordIsWiped) {
  make("rows_pw", {col("id", VK_INTEGER, 10)});
  sql("INSERT INTO rows_pw VALUES (1)");
  VK_CONNECTION* holder = nullptr;
  VK_ERROR error{};
  ASSERT_EQ(
      VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &holder),
      0);
  ASSERT_EQ(VK_connection_start_transaction(holder), 0);
  {
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(holder, &st), 0);
    ASSERT_EQ(VK_stream_prepare_sql(st, "LOCK TABLE rows_pw IN ACCESS EXCLUSIVE MODE"), 0);
    ASSERT_EQ(VK_stream_execute(st), 0);
    VK_stream_free(st);
  }
  TempDir dir;
  const std::string file = dir.file("pw.dbf");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("VAKPASSWORD");
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(VAK2ROWS_PROGRAM, VAK2ROWS_PROGRAM, "-s", "127.0.0.1", "-i", s_.service.c_str(), "-u", "vak",
            "-p", s_.password.c_str(), "-o", "create", "-t", "rows_pw", "-f", file.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once the program's query waits for the lock, it has read its command
  // line long ago.
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    waiting = number(
                  "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
                  "'%FROM rows_pw%'") > 0;
    if (!waiting) ::usleep(100 * 1000);
  }
  const std::string cmdline = read_file("/proc/" + std::to_string(child) + "/cmdline");
  VK_connection_rollback_transaction(holder);
  VK_connection_free(holder);
  int rc = 0;
  ::waitpid(child, &rc, 0);
  ASSERT_TRUE(waiting) << "the program's query never waited for the lock";
  EXPECT_EQ(cmdline.find(s_.password), std::string::npos) << "the password shows in the process list";
  EXPECT_NE(cmdline.find("rows_pw"), std::string::npos) << cmdline;
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
}

// A create whose copy fails removes the table it made, and says so.
TEST_F(Vak2rowsCopies, FailedCreateRemovesItsTable) {
  make("rows_nulls", {col("id", VK_INTEGER, 10), col("s", VK_STRING, 10)});
  sql("INSERT INTO rows_nulls VALUES (1, 'a'), (2, NULL), (3, 'c')");
  VK_table_delete(c_, "rows_nulls_out");
  tables_.push_back("rows_nulls_out");
  TempDir dir;
  write_file(dir.file("cols.txt"), "id\ns s STRING 10 NOT_NULL\n");
  int status = -1;
  const std::string out =
      run("-o create -t rows_nulls -f rows_nulls_out -T VAK -a file=" + dir.file("cols.txt"), &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Removed output table \"rows_nulls_out\", which this run created."), std::string::npos)
      << out;
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  EXPECT_EQ(VK_table_describe(c_, "rows_nulls_out", &count, &defs), -37);
  if (defs != nullptr) VK_table_free_descriptions(defs);
}

// A commit that fails at the end of the run fails it (exit 1), also when no
// record was read: init's deletion belongs to the run's transaction, a
// deferred trigger on the target refuses it at the commit, and the target
// keeps its rows.
TEST_F(Vak2rowsCopies, FailedFinalCommitFailsTheRun) {
  make("rows_commit_in", {col("id", VK_INTEGER, 10)});
  make("rows_commit_none", {col("id", VK_INTEGER, 10)});
  make("rows_commit_out", {col("id", VK_INTEGER, 10)});
  sql("INSERT INTO rows_commit_in VALUES (1), (2), (3)");
  sql("INSERT INTO rows_commit_out VALUES (7), (8)");
  // The trigger is made in the instance's database directly (plpgsql
  // bodies do not pass the instance's SQL statement checks).
  const std::string psql = "PGPASSFILE='" + s_.passfile + "' psql -X -q -v ON_ERROR_STOP=1 -h " + s_.host +
                           " -p " + s_.port + " -U vak -d " + s_.database + " -c ";
  ASSERT_EQ(
      std::system((psql + "\"CREATE OR REPLACE FUNCTION vak.rows_commit_refuse() RETURNS trigger "
                          "LANGUAGE plpgsql AS \\$\\$ BEGIN RAISE EXCEPTION 'deletion refused at commit'; "
                          "END \\$\\$\"")
                      .c_str()),
      0);
  ASSERT_EQ(
      std::system((psql +
                   "\"CREATE CONSTRAINT TRIGGER rows_commit_refuse AFTER DELETE ON vak.rows_commit_out "
                   "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION vak.rows_commit_refuse()\"")
                      .c_str()),
      0);
  struct Case {
    const char* what;
    std::string arguments;
  } cases[] = {
      {"nothing selected", "-t rows_commit_in -w \"id > 5\""},
      {"an empty input", "-t rows_commit_none -c 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string out = run("-o init -f rows_commit_out -T VAK " + c.arguments, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Write: Error in stop tranaction or stream."), std::string::npos) << out;
    // The database's own text of the refused commit, not only its code.
    EXPECT_NE(out.find("deletion refused at commit"), std::string::npos) << out;
    EXPECT_NE(out.find("0      records processed. "), std::string::npos) << out;
    EXPECT_EQ(number("SELECT count(*) FROM rows_commit_out"), 2) << "the deletion is undone";
  }
  ASSERT_EQ(std::system((psql + "\"DROP TRIGGER rows_commit_refuse ON vak.rows_commit_out; "
                                "DROP FUNCTION vak.rows_commit_refuse()\"")
                            .c_str()),
            0);
  // A run that fails while reading puts init's deletion back as well.
  int status = -1;
  std::string out =
      run("-o init -t rows_commit_in -f rows_commit_out -T VAK -w \"id / (id - 2) > 0\"", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Rollback output table"), std::string::npos) << out;
  EXPECT_EQ(number("SELECT count(*) FROM rows_commit_out"), 2) << "the deletion is undone";
  // Without the trigger, init from an empty input empties the target and
  // succeeds.
  out = run("-o init -t rows_commit_none -f rows_commit_out -T VAK", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(number("SELECT count(*) FROM rows_commit_out"), 0);
}

// Dates in an INFO table are yyyymmdd with their leading zeros; a NULL date
// is a blank item (never 19000100, the zero date's digits).
TEST_F(Vak2rowsCopies, InfoDatesAsStored) {
  make("rows_days", {col("id", VK_INTEGER, 10), col("dt", VK_DATE_TYPE, 0)});
  const struct {
    const char* value;
    const char* stored;
  } cases[] = {
      {"'2024-02-29'", "20240229"}, {"NULL", "        "},         {"'0001-01-01'", "00010101"},
      {"'0999-12-31'", "09991231"}, {"'9999-12-31'", "99991231"},
  };
  std::string values;
  int id = 0;
  for (const auto& c : cases) {
    values += id > 0 ? ", (" : "(";
    values += std::to_string(++id) + ", " + c.value + ")";
  }
  sql("INSERT INTO rows_days VALUES " + values);
  TempDir dir;
  int status = -1;
  const std::string out = run("-o create -t rows_days -f " + dir.file("days") + " -T INFO", &status);
  ASSERT_EQ(status, 0) << out;
  // Records of a status byte, the 4-byte id and the 8-byte date.
  const std::string bytes = read_file(dir.file("info/days.dat"));
  ASSERT_EQ(bytes.size(), 13 * std::size(cases)) << out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ(bytes.substr(13 * i + 5, 8), cases[i].stored);
  }
}

// A date no output can hold (a year past 9999 or before 1, infinity) that
// psql wrote is refused by name on every road, never written as another
// day: the run fails naming the column and the value; the first and last
// days are copied.
TEST_F(Vak2rowsCopies, DatesOutsideTheCarriedYearsAreRefusedByName) {
  const struct {
    const char* column;  // d date, t timestamp, z timestamptz
    const char* value;
    const char* named;  // what the refusal shows of it
  } cases[] = {
      {"d", "10000-01-01", "10000-01-01"},
      {"d", "0001-01-01 BC", "0001-01-01 BC"},
      {"d", "infinity", "infinity"},
      {"t", "10000-01-01 00:00:00", "10000-01-01 00:00:00"},
      {"t", "0001-01-01 00:00:00 BC", "0001-01-01 00:00:00 BC"},
      {"z", "-infinity", "-infinity"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value);
    // Tables of their own: a refused create leaves no table behind.
    const std::string from = "dates_far" + std::to_string(++n), to_table = from + "_copy";
    tables_.push_back(from);
    tables_.push_back(to_table);
    ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + from + "; CREATE TABLE " +
                   from + " (id integer, d date, t timestamp, z timestamptz); INSERT INTO " + from +
                   " VALUES (1, '0001-01-01', '9999-12-31 23:59:59.999999', '2024-02-29 12:00:00+00'), "
                   "(2, '9999-12-31', '0001-01-01', NULL); INSERT INTO " +
                   from + " (id, " + c.column + ") VALUES (3, '" + c.value + "')"),
              "");
    TempDir dir;
    for (const std::string& to : {"-f " + dir.file("far.dbf") + " -T dBASE",
                                  "-f " + dir.file("far") + " -T INFO", "-f " + to_table + " -T VAK"}) {
      int status = -1;
      const std::string out = run("-o create -t " + from + " " + to, &status);
      EXPECT_NE(status, 0) << to << ": " << out;
      EXPECT_NE(out.find(std::string("column \"") + c.column + "\" is " + c.named +
                         ", not a date of the years 1 to 9999"),
                std::string::npos)
          << to << ": " << out;
    }
    // Without the bad row the same copy succeeds.
    ASSERT_EQ(psql("DELETE FROM " + from + " WHERE id = 3"), "");
    int status = -1;
    const std::string out = run("-o create -t " + from + " -f " + to_table + " -T VAK", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(psql("SELECT string_agg(concat_ws('|', d, t), ';' ORDER BY id) FROM " + to_table),
              "0001-01-01 00:00:00|9999-12-31 23:59:59.999999;9999-12-31 00:00:00|0001-01-01 00:00:00\n");
  }
}

// A copy of a timestamp with time zone makes a timestamp with its
// fractional digits: the microseconds arrive, nothing is rounded.
TEST_F(Vak2rowsCopies, TimestampWithTimeZoneKeepsItsMicroseconds) {
  for (const char* t : {"zoned", "zoned_copy"}) tables_.push_back(t);
  ASSERT_EQ(
      psql("SET client_min_messages = warning; DROP TABLE IF EXISTS zoned, zoned_copy; "
           "CREATE TABLE zoned (id integer, z timestamptz, z3 timestamptz(3)); "
           "INSERT INTO zoned VALUES (1, '1969-12-31 23:59:59.999999+00', '2024-02-29 23:59:59.999+00')"),
      "");
  int status = -1;
  const std::string out = run("-o create -t zoned -f zoned_copy -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(
      psql(
          "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'zoned_copy'::regclass "
          "AND attname IN ('z', 'z3') ORDER BY attnum"),
      "timestamp(6) without time zone\ntimestamp(3) without time zone\n");
  EXPECT_EQ(psql("SELECT to_char(z, 'US') || ' ' || to_char(z3, 'MS') FROM zoned_copy"), "999999 999\n");
}

// Long column names: the dBASE fields are numbered apart (the output says
// so), read back by the outside reader with every value in its field, and
// an append finds the fields again; the INFO output is refused naming both
// columns, and nothing is made.
TEST_F(Vak2rowsCopies, CutNamesStayApart) {
  tables_.push_back("rows_long_names");
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS rows_long_names; "
                 "CREATE TABLE rows_long_names (id integer, abcdefghijklmnop_first integer, "
                 "abcdefghijklmnop_second varchar(4)); INSERT INTO rows_long_names VALUES (1, 11, 'two')"),
            "");
  TempDir dir;
  int status = -1;
  std::string out = run("-o create -t rows_long_names -f " + dir.file("cut.dbf"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Column \"abcdefghijklmnop_second\" becomes dBASE field \"abcdefgh_1\""),
            std::string::npos)
      << out;
  const std::string bytes = read_file(dir.file("cut.dbf"));
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(64, 11), std::string("ABCDEFGHIJ\0", 11));
  EXPECT_EQ(bytes.substr(96, 11), std::string("ABCDEFGH_1\0", 11));
  if (have_ogrinfo()) {
    const auto rows = read_dbf(dir.file("cut.dbf"), "cut", "ID, ABCDEFGHIJ, ABCDEFGH_1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("ABCDEFGHIJ"), "11");
    EXPECT_EQ(rows[0].at("ABCDEFGH_1"), "two");
  }
  out = run("-o append -t rows_long_names -f " + dir.file("cut.dbf"), &status);
  EXPECT_EQ(status, 0) << out;

  out = run("-o create -t rows_long_names -f " + dir.file("items") + " -T INFO", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Columns \"abcdefghijklmnop_first\" and \"abcdefghijklmnop_second\" would both be INFO "
                     "item \"abcdefghijklmnop\""),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("SchemaExist"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("info/items.nit")));
}

// The INFO listing numbers its items by their start positions.
TEST_F(Vak2rowsCopies, InfoListingNumbersItems) {
  make("rows_info", {col("id", VK_INTEGER, 10), col("name", VK_STRING, 8), col("d", VK_DOUBLE, 0)});
  sql("INSERT INTO rows_info VALUES (1, 'one', 0.5)");
  TempDir dir;
  int status = -1;
  const std::string out = run("-o create -t rows_info -f " + dir.file("inf") + " -T INFO -v", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("    1  id                   4"), std::string::npos) << out;
  // The varchar(8) is 32 bytes wide: 4 a character.
  EXPECT_NE(out.find("    5  name                32"), std::string::npos) << out;
  EXPECT_NE(out.find("   37  d                    8"), std::string::npos) << out;
}

// The texts of one row: a varchar(10) and a text, each made in psql by an
// SQL expression (NULL for none) and expected byte for byte.
struct TextCase {
  int id;
  const char* v_sql;
  const char* t_sql;
  std::string v, t;  // the values; empty with the NULL expression
};

std::string times(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// 2-, 3- and 4-byte characters up to the column's width, ASCII at its
// width, an empty text and NULL; texts of 100,000 one- and two-byte
// characters, longer than a dBASE or INFO field holds.
const std::vector<TextCase>& text_cases() {
  static const std::vector<TextCase> cases = {
      {1, "repeat('\u00e9', 10)", "NULL", times("\u00e9", 10), ""},
      {2, "'Gr\u00fc\u00dfe \u6771\u4eac'", "'Gr\u00fc\u00dfe \u6771\u4eac'", "Gr\u00fc\u00dfe \u6771\u4eac",
       "Gr\u00fc\u00dfe \u6771\u4eac"},
      {3, "repeat('\U0001F600', 10)", "repeat('\U0001F600', 10)", times("\U0001F600", 10),
       times("\U0001F600", 10)},
      {4, "repeat('x', 10)", "''", times("x", 10), ""},
      {5, "''", "''", "", ""},
      {6, "NULL", "NULL", "", ""},
      {7, "'a'", "repeat('a', 100000)", "a", times("a", 100000)},
      {8, "'\u00fc'", "repeat('\u00fc', 100000)", "\u00fc", times("\u00fc", 100000)},
  };
  return cases;
}

bool null_sql(const char* expression) { return std::string(expression) == "NULL"; }

// The psql text of a table of the cases' columns holding the cases.
std::string make_texts_sql(const std::string& table, bool rows, const std::string& t_type = "text") {
  std::string sql = "SET client_min_messages = warning; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " +
                    table + " (id integer, v varchar(10), t " + t_type + ");";
  if (!rows) return sql;
  for (const TextCase& c : text_cases())
    sql +=
        " INSERT INTO " + table + " VALUES (" + std::to_string(c.id) + ", " + c.v_sql + ", " + c.t_sql + ");";
  return sql;
}

// Equal rows of two tables, compared by the database.
std::string equal_rows_sql(const std::string& a, const std::string& b) {
  return "SELECT count(*) FROM " + a + " a JOIN " + b +
         " b USING (id) WHERE a.v IS NOT DISTINCT FROM b.v AND a.t IS NOT DISTINCT FROM b.t";
}

// Each test has tables of its own: ctest runs the tests side by side.
class Vak2rowsTexts : public Vak2rows {
 protected:
  // The values of the texts table as the client library fetches them on a
  // connection through the listener with a channel of the kind ("native" or
  // "xdr").
  void fetch_all(const std::string& kind, const std::string& table = "texts_src") {
    SCOPED_TRACE(kind);
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    ::setenv("VAKCHANNEL", kind.c_str(), 1);
    const int made =
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c);
    ::unsetenv("VAKCHANNEL");
    ASSERT_EQ(made, 0) << error.message;
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c, &st), 0);
    ASSERT_EQ(VK_stream_prepare_sql(st, ("SELECT id, v, t FROM " + table + " ORDER BY id").c_str()), 0);
    COLUMN_DEF v_def{}, t_def{};
    ASSERT_EQ(VK_stream_describe_column(st, 2, &v_def), 0);
    ASSERT_EQ(VK_stream_describe_column(st, 3, &t_def), 0);
    // Widths in bytes: 4 a character, the longest text for unbounded text.
    EXPECT_EQ(v_def.size, 40);
    EXPECT_EQ(t_def.size, VK_LONGEST_TEXT);
    int32_t id = 0;
    std::vector<char> v(static_cast<size_t>(v_def.size) + 1), t(static_cast<size_t>(t_def.size) + 1);
    int16_t v_ind = 0, t_ind = 0;
    ASSERT_EQ(VK_stream_bind_output_column(st, 1, &id, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_output_column(st, 2, v.data(), &v_ind), 0);
    ASSERT_EQ(VK_stream_bind_output_column(st, 3, t.data(), &t_ind), 0);
    ASSERT_EQ(VK_stream_execute(st), 0);
    for (const TextCase& c : text_cases()) {
      ASSERT_EQ(VK_stream_fetch(st), 0) << c.id;
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(v_ind, null_sql(c.v_sql) ? VK_IND_NULL : VK_IND_VALUE) << c.id;
      EXPECT_EQ(t_ind, null_sql(c.t_sql) ? VK_IND_NULL : VK_IND_VALUE) << c.id;
      if (v_ind == VK_IND_VALUE) {
        EXPECT_EQ(std::string(v.data()), c.v) << c.id;
      }
      if (t_ind == VK_IND_VALUE) {
        EXPECT_EQ(std::string(t.data()), c.t) << c.id << " " << std::strlen(t.data()) << " " << c.t.size();
      }
    }
    EXPECT_EQ(VK_stream_fetch(st), vak::VK_FINISHED);
    VK_stream_free(st);
    VK_connection_free(c);
  }
  // Writes every case into `table` through the client library: inserted in
  // one go (buffered or not), or inserted NULL and then updated row by row.
  void write_all(const std::string& table, bool buffered, bool update, const std::string& t_type = "text",
                 const std::string& source = "texts_src") {
    SCOPED_TRACE(table);
    ASSERT_EQ(psql(make_texts_sql(table, false, t_type)), "");
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* names[3] = {"id", "v", "t"};
    ASSERT_EQ(VK_stream_insert_table(st, table.c_str(), 3, names), 0);
    ASSERT_EQ(VK_stream_set_write_mode(st, buffered ? 1 : 0), 0);
    int32_t id = 0;
    std::vector<char> v(41), t(static_cast<size_t>(VK_LONGEST_TEXT) + 1);
    int16_t v_ind = 0, t_ind = 0;
    ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 2, v.data(), &v_ind), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 3, t.data(), &t_ind), 0);
    auto take = [&](const TextCase& c) {
      v_ind = null_sql(c.v_sql) || update ? VK_IND_NULL : VK_IND_VALUE;
      t_ind = null_sql(c.t_sql) || update ? VK_IND_NULL : VK_IND_VALUE;
      std::memcpy(v.data(), c.v.c_str(), c.v.size() + 1);
      std::memcpy(t.data(), c.t.c_str(), c.t.size() + 1);
    };
    for (const TextCase& c : text_cases()) {
      id = c.id;
      take(c);
      ASSERT_EQ(VK_stream_execute(st), 0) << c.id;
    }
    if (buffered) {
      ASSERT_EQ(VK_stream_flush_buffered_writes(st), 0);
    }
    ASSERT_EQ(VK_stream_close(st, 1), 0);
    for (const TextCase& c : update ? text_cases() : std::vector<TextCase>{}) {
      const std::string where = "id = " + std::to_string(c.id);
      ASSERT_EQ(VK_stream_update_table(st, table.c_str(), 2, names + 1, where.c_str()), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, v.data(), &v_ind), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 2, t.data(), &t_ind), 0);
      take(c);
      v_ind = null_sql(c.v_sql) ? VK_IND_NULL : VK_IND_VALUE;
      t_ind = null_sql(c.t_sql) ? VK_IND_NULL : VK_IND_VALUE;
      ASSERT_EQ(VK_stream_execute(st), 0) << c.id;
      ASSERT_EQ(VK_stream_close(st, 1), 0);
    }
    VK_stream_free(st);
    EXPECT_EQ(psql(equal_rows_sql(source, table)), "8\n");
  }
};

// Every text of the table of cases arrives whole and equal on every road,
// or is refused with its record where the output cannot hold it.
TEST_F(Vak2rowsTexts, TextsArriveWholeOnEveryRoad) {
  for (const char* t :
       {"texts_src", "texts_back", "texts_buffered", "texts_copy", "texts_loaded", "texts_made"})
    tables_.push_back(t);
  ASSERT_EQ(psql(make_texts_sql("texts_src", true)), "");
  // Fetched through the client library: through the listener on both
  // channel kinds. (A worker in this process is not offered beside the
  // listener.)
  fetch_all("native");
  fetch_all("xdr");
  // Written through it: inserts, buffered inserts, updates.
  write_all("texts_back", false, true);
  write_all("texts_buffered", true, false);

  // Copied to another server table: equal values, each column of its
  // source's declared type.
  int status = -1;
  std::string out = run("-o create -t texts_src -f texts_copy -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("8      records stored."), std::string::npos) << out;
  EXPECT_EQ(psql(equal_rows_sql("texts_src", "texts_copy")), "8\n");
  EXPECT_EQ(
      psql("SELECT string_agg(column_name || ' ' || format_type(atttypid, atttypmod), ',' ORDER BY "
           "attnum) FROM information_schema.columns JOIN pg_attribute ON attrelid = 'texts_copy'::regclass "
           "AND attname = column_name WHERE table_name = 'texts_copy'"),
      "id integer,v character varying(10),t text\n");

  // Loaded by vakload from an export file into an existing table made in
  // psql: a varchar(10) is 40 bytes wide in the file, a text as wide as a
  // file's text may be (32,767 bytes). The two long texts do not fit such
  // a file; the others load whole.
  {
    TempDir files;
    const std::string file = files.file("texts.vkx");
    const std::vector<COLUMN_DEF> defs = {col("ID", VK_INTEGER, 10), col("V", VK_STRING, 40),
                                          col("T", VK_STRING, 32767)};
    std::vector<vak::testing::ExportRecord> fitting;
    for (const TextCase& c : text_cases()) {
      const auto value = [](const char* sql, const std::string& text) {
        return null_sql(sql) ? std::nullopt : std::optional<std::string>(text);
      };
      const vak::testing::ExportRecord record = {std::to_string(c.id), value(c.v_sql, c.v),
                                                 value(c.t_sql, c.t)};
      if (c.t.size() <= 32767)
        fitting.push_back(record);
      else
        EXPECT_NE(vak::testing::write_export_file(file, defs, {record}), "") << c.id;
    }
    ASSERT_EQ(fitting.size(), 6u);
    ASSERT_EQ(vak::testing::write_export_file(file, defs, fitting), "");
    ASSERT_EQ(psql(make_texts_sql("texts_loaded", false)), "");
    const std::string loaded = vakload("-o append -t texts_loaded -f " + file);
    EXPECT_NE(loaded.find("status 0"), std::string::npos) << loaded;
    EXPECT_EQ(psql(equal_rows_sql("texts_src", "texts_loaded")), "6\n");
    EXPECT_EQ(psql("SELECT count(*) FROM texts_loaded"), "6\n");
    // Loaded into a table the load makes: its wide text column is made
    // varying by the create itself, so the texts are stored unpadded.
    ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS texts_made"), "");
    const std::string made = vakload("-o create -t texts_made -f " + file);
    EXPECT_NE(made.find("status 0"), std::string::npos) << made;
    EXPECT_EQ(
        psql("SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ',' ORDER BY attnum) "
             "FROM pg_attribute WHERE attrelid = 'texts_made'::regclass AND attnum > 0"),
        "id integer,v character varying(40),t character varying(32767)\n");
    EXPECT_EQ(psql(equal_rows_sql("texts_src", "texts_made")), "6\n");
  }

  // To dBASE and INFO: the two long texts are refused with their records
  // (a C field holds 254 bytes, an INFO item 320), the others stored whole.
  TempDir dir;
  for (const char* kind : {"dBASE", "INFO"}) {
    SCOPED_TRACE(kind);
    const bool dbase = std::string(kind) == "dBASE";
    const std::string file = dir.file(dbase ? "texts.dbf" : "texts");
    out = run("-o create -t texts_src -f " + file + " -T " + kind, &status);
    EXPECT_EQ(status, 2) << out;
    const std::string of = " of \"" + file + "\": ";
    EXPECT_NE(out.find("Record 7" + of + "Error in setting column \"t\". Skipping record."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Record 8" + of + "Error in setting column \"t\". Skipping record."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("6      records stored."), std::string::npos) << out;
    std::vector<std::string> got;
    if (dbase) {
      // Read by GDAL, which takes the texts' encoding from the code page.
      if (!have_ogrinfo()) continue;
      for (const auto& row : read_dbf(file, "texts", "ID, V")) got.push_back(row.at("V"));
    } else {
      for (const auto& row : info_rows(file)) got.push_back(row.at(1));
    }
    // An empty text and NULL are alike in these files (blanks).
    const std::vector<std::string> want = {text_cases()[0].v, text_cases()[1].v,     text_cases()[2].v,
                                           text_cases()[3].v, dbase ? "(null)" : "", dbase ? "(null)" : ""};
    EXPECT_EQ(got, want);
  }
}

// A bounded text column wider than the longest text (varchar, also through
// a domain) is a text of the longest width, as text is: fetched, written
// and copied whole; a value longer than the longest is refused by name.
TEST_F(Vak2rowsTexts, WideBoundedTextsAreTexts) {
  for (const char* t : {"texts_wide_src", "texts_wide_back", "texts_wide_copy", "texts_wide_refused"})
    tables_.push_back(t);
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS texts_wide_src; DROP DOMAIN IF "
                 "EXISTS texts_wide_d; CREATE DOMAIN texts_wide_d AS varchar(1048577)"),
            "");
  ASSERT_EQ(psql(make_texts_sql("texts_wide_src", true, "texts_wide_d")), "");
  fetch_all("native", "texts_wide_src");
  write_all("texts_wide_back", false, false, "varchar(2000000)", "texts_wide_src");
  int status = -1;
  std::string out = run("-o create -t texts_wide_src -f texts_wide_copy -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("8      records stored."), std::string::npos) << out;
  EXPECT_EQ(psql(equal_rows_sql("texts_wide_src", "texts_wide_copy")), "8\n");
  // Longer than the longest text: refused by name, on a fetch and a copy.
  ASSERT_EQ(psql("INSERT INTO texts_wide_src VALUES (9, 'b', repeat('ü', 1048577))"), "");
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, "SELECT t FROM texts_wide_src WHERE id = 9"), 0);
  std::vector<char> t(static_cast<size_t>(VK_LONGEST_TEXT) + 1);
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, t.data(), nullptr), 0);
  int rc = VK_stream_execute(st);
  if (rc == 0) rc = VK_stream_fetch(st);
  VK_ERROR error{};
  VK_stream_get_ext_error(st, &error);
  VK_stream_free(st);
  EXPECT_EQ(rc, vak::VK_DBMS_ERROR);
  EXPECT_NE(std::string(error.message).find("\"t\""), std::string::npos) << error.message;
  EXPECT_NE(std::string(error.message).find("1048576"), std::string::npos) << error.message;
  out = run("-o create -t texts_wide_src -f texts_wide_refused -T VAK", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("\"t\""), std::string::npos) << out;
  EXPECT_NE(out.find("1048576 bytes"), std::string::npos) << out;
  psql("DROP TABLE IF EXISTS texts_wide_src; DROP DOMAIN texts_wide_d");
}

// A text longer than the longest the system carries is refused, naming its
// column and the limit; it is never cut. One of exactly the longest passes.
TEST_F(Vak2rowsTexts, TextBeyondTheLongestIsRefusedByName) {
  for (const char* t : {"texts_huge", "texts_huge_copy"}) tables_.push_back(t);
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS texts_huge; CREATE TABLE "
                 "texts_huge (id integer, t text); INSERT INTO "
                 "texts_huge VALUES (1, repeat('a', 1048576)), (2, repeat('a', 1048577))"),
            "");
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, "SELECT t FROM texts_huge WHERE id = 1"), 0);
  std::vector<char> t(static_cast<size_t>(VK_LONGEST_TEXT) + 1);
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, t.data(), nullptr), 0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  ASSERT_EQ(VK_stream_fetch(st), 0);
  EXPECT_EQ(std::strlen(t.data()), static_cast<size_t>(VK_LONGEST_TEXT));
  EXPECT_EQ(VK_stream_fetch(st), vak::VK_FINISHED);
  // One byte more is refused by the database with the block of rows that
  // holds it (here the first, so the execute fails): no row of it is handed
  // out, none cut.
  ASSERT_EQ(VK_stream_prepare_sql(st, "SELECT t FROM texts_huge ORDER BY id"), 0);
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, t.data(), nullptr), 0);
  int rc = VK_stream_execute(st);
  int rows = 0;
  while (rc == 0 && (rc = VK_stream_fetch(st)) == 0) ++rows;
  EXPECT_EQ(rc, vak::VK_DBMS_ERROR);
  EXPECT_EQ(rows, 0);
  VK_ERROR error{};
  ASSERT_EQ(VK_stream_get_ext_error(st, &error), 0);
  EXPECT_NE(std::string(error.message).find("\"t\""), std::string::npos) << error.message;
  EXPECT_NE(std::string(error.message).find("1048576"), std::string::npos) << error.message;
  VK_stream_free(st);
  int status = -1;
  const std::string out = run("-o create -t texts_huge -f texts_huge_copy -T VAK", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("1048576 bytes"), std::string::npos) << out;
}

// The TCP sockets of /proc/net/tcp: inode -> (local port, remote port).
std::map<std::string, std::pair<unsigned, unsigned>> tcp_sockets() {
  std::map<std::string, std::pair<unsigned, unsigned>> out;
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto port = [](const std::string& address) {
      const size_t colon = address.find(':');
      return colon == std::string::npos
                 ? 0u
                 : static_cast<unsigned>(std::stoul(address.substr(colon + 1), nullptr, 16));
    };
    if (!inode.empty() && inode != "0") out[inode] = {port(local), port(remote)};
  }
  return out;
}

// The socket inodes a process holds.
std::vector<std::string> socket_inodes(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) out.push_back(target.substr(8, target.size() - 9));
  }
  return out;
}

// The workers serving a client process: the vakworker processes that hold
// the listener's end of one of the client's connections to the service port.
std::vector<pid_t> workers_of(pid_t client, unsigned service_port) {
  std::vector<pid_t> out;
  const auto sockets = tcp_sockets();
  std::vector<unsigned> client_ports;
  for (const std::string& inode : socket_inodes(client))
    if (auto it = sockets.find(inode); it != sockets.end() && it->second.second == service_port)
      client_ports.push_back(it->second.first);
  if (client_ports.empty()) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("vakworker", 0) != 0) continue;
    for (const std::string& inode : socket_inodes(pid)) {
      const auto it = sockets.find(inode);
      if (it != sockets.end() && it->second.first == service_port &&
          std::find(client_ports.begin(), client_ports.end(), it->second.second) != client_ports.end()) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// The peak (VmHWM, kB) of a process, -1 when it is gone.
long peak_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// vak2rows copying `table` to `<table>_copy` (a server table) in a process
// of its own, the peak of its workers watched until it ends: its exit
// status, its output in *out.
int copy_watched(const vak::testing::ServedInstance& s, const std::string& table, std::string* out,
                 long* worker_peak, const std::string& how) {
  const std::string log = s.home + "/vak2rows-" + table + ".out";
  const std::string command = "exec " + std::string(VAK2ROWS_PROGRAM) + " -s 127.0.0.1 -i " + s.service +
                              " -u vak " + how + " -t " + table + " -f " + table +
                              "_copy -T VAK </dev/null >" + log + " 2>&1";
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The copy reads on one connection and writes on another: each has a
  // worker, watched from when it is found.
  std::vector<pid_t> workers;
  *worker_peak = -1;
  int status = -1;
  for (;;) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    for (const pid_t w : workers_of(child, static_cast<unsigned>(std::stoul(s.service))))
      if (std::find(workers.begin(), workers.end(), w) == workers.end()) workers.push_back(w);
    for (const pid_t w : workers) *worker_peak = std::max(*worker_peak, peak_kb(w));
    ::usleep(1000);
  }
  std::ifstream f(log);
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  std::remove(log.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 64 MB text made in the database is refused by a copy the same way,
// naming its column and the limit, and the failed copy leaves no table
// behind. The database refuses the row before it sends it: the copy's
// workers grow by less than 4 MB beyond those of a copy of a short text
// (read whole by the driver, the value would grow its reader by three times
// its size).
TEST_F(Vak2rowsTexts, SixtyFourMegabyteTextIsRefusedOnCopy) {
  for (const char* t : {"texts_64mb", "texts_64mb_copy", "texts_short", "texts_short_copy"})
    tables_.push_back(t);
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS texts_64mb; CREATE TABLE "
                 "texts_64mb (id integer, t text); INSERT INTO texts_64mb VALUES (1, repeat('b', 64 * 1024 * "
                 "1024)); DROP TABLE IF EXISTS texts_short; CREATE TABLE texts_short (id integer, t text); "
                 "INSERT INTO texts_short VALUES (1, 'b')"),
            "");
  const auto copy = [this](const std::string& table, std::string* out, long* worker_peak,
                           const std::string& how = "-o create") {
    return copy_watched(s_, table, out, worker_peak, how);
  };
  std::string out;
  long short_peak = -1, long_peak = -1;
  ASSERT_EQ(copy("texts_short", &out, &short_peak), 0) << out;
  const int status = copy("texts_64mb", &out, &long_peak);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("\"t\""), std::string::npos) << out;
  EXPECT_NE(out.find("1048576 bytes"), std::string::npos) << out;
  EXPECT_EQ(psql("SELECT to_regclass('texts_64mb_copy') IS NULL"), "t\n");
  ASSERT_GT(short_peak, 0) << "the workers of the short copy were not found";
  ASSERT_GT(long_peak, 0) << "the workers of the refused copy were not found";
  EXPECT_LT(long_peak - short_peak, 4 * 1024) << "the refused copy's workers beyond the short copy's, kB";

  // Into an existing table, committed every 1,000 rows: the long text comes
  // after 1,499 short ones, read after commits. Refused the same way; the
  // committed rows stay.
  for (const char* t : {"texts_64mb_late", "texts_64mb_late_copy"}) tables_.push_back(t);
  ASSERT_EQ(
      psql("SET client_min_messages = warning; DROP TABLE IF EXISTS texts_64mb_late; CREATE TABLE "
           "texts_64mb_late (id integer, t text); INSERT INTO texts_64mb_late SELECT g, 'short' FROM "
           "generate_series(1, 1499) g; INSERT INTO texts_64mb_late VALUES (100000, repeat('b', 64 * "
           "1024 * 1024)); DROP TABLE IF EXISTS texts_64mb_late_copy; CREATE TABLE texts_64mb_late_copy "
           "(id integer, t text)"),
      "");
  long late_peak = -1;
  const int late = copy("texts_64mb_late", &out, &late_peak, "-o init -c 1000");
  EXPECT_NE(late, 0) << out;
  EXPECT_NE(out.find("\"t\""), std::string::npos) << out;
  EXPECT_NE(out.find("1048576 bytes"), std::string::npos) << out;
  ASSERT_GT(late_peak, 0) << "the workers of the late refused copy were not found";
  EXPECT_LT(late_peak - short_peak, 4 * 1024)
      << "the late refused copy's workers beyond the short copy's, kB";
}

// ---- Numbers on every road ---------------------------------------------------

std::string digits17(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The rows written by the client library into a table of a numeric, a
// numeric(18,4) and a bigint column: doubles whose shortest text is short
// (0.1, 1e-20, 32767.4) or takes 17 digits (0.30000000000000004; a value
// numeric(18,4) holds only with them; the largest double, the smallest
// normal and subnormal one), and bigint extremes, which travel as text.
struct WrittenNumbers {
  int32_t id;
  std::optional<double> n, n184;
  std::optional<std::string> b;
};

const std::vector<WrittenNumbers>& written_numbers() {
  constexpr double kLargest = std::numeric_limits<double>::max();
  static const std::vector<WrittenNumbers> cases = {
      {1, 0.30000000000000004, 0.30000000000000004, "9223372036854775807"},
      {2, 99999999999999.98, 99999999999999.98, "-9223372036854775808"},
      {3, kLargest, std::nullopt, "-1000000000000000001"},
      {4, 2.2250738585072014e-308, 2.2250738585072014e-308, std::nullopt},
      {5, std::numeric_limits<double>::denorm_min(), -0.1, "0"},
      {6, -kLargest, 12345678901234.5678, "-999999999999999999"},
      {7, std::nullopt, std::nullopt, "1"},
      {8, 0.1, 0.1, "2"},
      {9, 1e-20, 1e-20, std::nullopt},
      {10, 32767.4, -32767.4, "3"},
  };
  return cases;
}

class Vak2rowsNumbers : public Vak2rows {
 protected:
  // The doubles column n of far_num fetches in id order, up to the code that
  // ends the fetch (its extended error after a failure).
  struct Fetched {
    std::vector<double> values;
    int rc = 0;
    std::string error;
  };
  Fetched fetch_far(const std::string& table = "far_num") {
    Fetched out;
    VK_STREAM* st = nullptr;
    if ((out.rc = VK_stream_create(c_, &st)) != 0) return out;
    double n = 0;
    out.rc = VK_stream_prepare_sql(st, ("SELECT n FROM " + table + " ORDER BY id").c_str());
    if (out.rc == 0) out.rc = VK_stream_bind_output_column(st, 1, &n, nullptr);
    if (out.rc == 0) out.rc = VK_stream_execute(st);
    while (out.rc == 0 && (out.rc = VK_stream_fetch(st)) == 0) out.values.push_back(n);
    VK_ERROR error{};
    if (out.rc != vak::VK_FINISHED && VK_stream_get_ext_error(st, &error) == 0) out.error = error.message;
    VK_stream_free(st);
    return out;
  }
  static std::string table_sql(const std::string& table) {
    return "SET client_min_messages = warning; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
           " (id integer, n numeric, n184 numeric(18,4), b bigint);";
  }
  // Writes every case one row a request or buffered; the largest double
  // into numeric(18,4) is refused alike by both afterwards.
  void write_numbers(const std::string& table, bool buffered) {
    SCOPED_TRACE(table);
    tables_.push_back(table);
    ASSERT_EQ(psql(table_sql(table)), "");
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* names[4] = {"id", "n", "n184", "b"};
    ASSERT_EQ(VK_stream_insert_table(st, table.c_str(), 4, names), 0);
    COLUMN_DEF b_def{};
    ASSERT_EQ(VK_stream_describe_column(st, 4, &b_def), 0);
    EXPECT_EQ(b_def.type, VK_STRING);
    EXPECT_EQ(b_def.size, 20);  // the sign and 19 digits
    ASSERT_EQ(VK_stream_set_write_mode(st, buffered ? 1 : 0), 0);
    int32_t id = 0;
    double n = 0, n184 = 0;
    char b[21] = {};
    int16_t n_ind = 0, n184_ind = 0, b_ind = 0;
    ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 2, &n, &n_ind), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 3, &n184, &n184_ind), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 4, b, &b_ind), 0);
    for (const WrittenNumbers& c : written_numbers()) {
      id = c.id;
      n = c.n.value_or(0);
      n184 = c.n184.value_or(0);
      std::snprintf(b, sizeof b, "%s", c.b.value_or("").c_str());
      n_ind = c.n ? VK_IND_VALUE : VK_IND_NULL;
      n184_ind = c.n184 ? VK_IND_VALUE : VK_IND_NULL;
      b_ind = c.b ? VK_IND_VALUE : VK_IND_NULL;
      ASSERT_EQ(VK_stream_execute(st), 0) << c.id;
    }
    if (buffered) {
      ASSERT_EQ(VK_stream_flush_buffered_writes(st), 0);
    }
    id = 11;
    n184 = std::numeric_limits<double>::max();
    n_ind = b_ind = VK_IND_NULL;
    n184_ind = VK_IND_VALUE;
    int rc = VK_stream_execute(st);
    if (rc == 0 && buffered) rc = VK_stream_flush_buffered_writes(st);
    EXPECT_EQ(rc, vak::VK_DBMS_ERROR);
    ASSERT_EQ(VK_stream_close(st, 1), 0);
    VK_stream_free(st);
  }
};

// A double bound for a numeric column is stored as the fewest digits that
// read back as it, written one row a request or buffered alike, and a
// buffered write takes texts into a bigint column as a row written alone
// does: every value equals the numeric of the double's shortest text as
// psql reads it. A copy into unbounded numeric columns keeps each fetched
// double's shortest text too (numeric(18,4)'s 0.1000 arrives as 0.1).
TEST_F(Vak2rowsNumbers, DoublesAndBigintsAreStoredAlikeOneRowAndBuffered) {
  tables_.push_back("nums_want");
  std::string want = table_sql("nums_want") + " INSERT INTO nums_want VALUES ";
  const auto literal = [](const std::optional<double>& v) {
    std::string text = "NULL";
    if (v) text.assign("'").append(vak::number_text(*v)).append("'::numeric");
    return text;
  };
  for (const WrittenNumbers& c : written_numbers()) {
    want.append(c.id == 1 ? "(" : ", (").append(std::to_string(c.id)).append(", ");
    want.append(literal(c.n)).append(", ").append(literal(c.n184)).append(", ");
    want.append(c.b.value_or("NULL")).append(")");
  }
  ASSERT_EQ(psql(want), "");
  for (const bool buffered : {false, true}) {
    const std::string table = buffered ? "nums_buffered" : "nums_one";
    write_numbers(table, buffered);
    EXPECT_EQ(psql("SELECT count(*) FROM nums_want w JOIN " + table +
                   " g USING (id) WHERE w.n IS NOT DISTINCT FROM g.n AND w.n184 IS NOT DISTINCT FROM g.n184 "
                   "AND w.b IS NOT DISTINCT FROM g.b"),
              "10\n")
        << psql("SELECT id, n, n184, b FROM " + table + " ORDER BY id");
    EXPECT_EQ(psql("SELECT string_agg(n::text, ',' ORDER BY id) FROM " + table + " WHERE id IN (1, 8, 10)"),
              "0.30000000000000004,0.1,32767.4\n");
    EXPECT_EQ(psql("SELECT count(*) FROM " + table), "10\n");
  }
  tables_.push_back("nums_copied");
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS nums_copied; CREATE TABLE "
                 "nums_copied (id integer, n numeric, n184 numeric, b bigint)"),
            "");
  int status = -1;
  const std::string out = run("-o append -t nums_one -f nums_copied -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  // PostgreSQL's own text of a double is its shortest one.
  EXPECT_EQ(
      psql("SELECT count(*) FROM nums_want w JOIN nums_copied c USING (id) WHERE c.n IS NOT DISTINCT "
           "FROM w.n::float8::text::numeric AND c.n184 IS NOT DISTINCT FROM w.n184::float8::text::numeric"),
      "10\n")
      << psql("SELECT id, n, n184 FROM nums_copied ORDER BY id");
  EXPECT_EQ(psql("SELECT n184 FROM nums_copied WHERE id = 8"), "0.1\n");
}

// Integers wider than INTEGER arrive whole on every road: fetched, copied
// to a server table (made by the copy, and one made like the source), to
// dBASE (read by GDAL) and to INFO.
TEST_F(Vak2rowsNumbers, BigintsArriveWholeOnEveryRoad) {
  for (const char* t : {"big_src", "big_copy", "big_like"}) tables_.push_back(t);
  const std::vector<std::optional<std::string>> values = {"9223372036854775807", "-9223372036854775808",
                                                          "-1000000000000000001", "0", std::nullopt};
  std::string sql =
      "SET client_min_messages = warning; DROP TABLE IF EXISTS big_src, big_like; CREATE TABLE "
      "big_src (id integer, b bigint); CREATE TABLE big_like (LIKE big_src); INSERT INTO big_src "
      "VALUES ";
  for (size_t i = 0; i < values.size(); ++i)
    sql += std::string(i > 0 ? ", " : "") + "(" + std::to_string(i + 1) + ", " + values[i].value_or("NULL") +
           ")";
  ASSERT_EQ(psql(sql), "");

  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, "SELECT b FROM big_src ORDER BY id"), 0);
  COLUMN_DEF def{};
  ASSERT_EQ(VK_stream_describe_column(st, 1, &def), 0);
  EXPECT_EQ(def.type, VK_STRING);
  EXPECT_EQ(def.size, 20);
  char b[21] = {};
  int16_t ind = 0;
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, b, &ind), 0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  for (const auto& v : values) {
    ASSERT_EQ(VK_stream_fetch(st), 0);
    EXPECT_EQ(ind, v ? VK_IND_VALUE : VK_IND_NULL);
    if (v) {
      EXPECT_EQ(std::string(b), *v);
    }
  }
  EXPECT_EQ(VK_stream_fetch(st), vak::VK_FINISHED);
  VK_stream_free(st);

  const auto equal_in = [](const std::string& table) {
    return "SELECT count(*) FROM big_src a JOIN " + table +
           " b USING (id) WHERE a.b::text IS NOT DISTINCT FROM b.b::text";
  };
  int status = -1;
  std::string out = run("-o create -t big_src -f big_copy -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(psql(equal_in("big_copy")), "5\n");
  EXPECT_EQ(psql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                 "'big_copy'::regclass AND attname = 'b'"),
            "character varying(20)\n");
  out = run("-o append -t big_src -f big_like -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(psql(equal_in("big_like")), "5\n");

  TempDir dir;
  out = run("-o create -t big_src -f " + dir.file("big") + " -T INFO", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> got;
  for (const auto& row : info_rows(dir.file("big"))) got.push_back(row.at(1));
  EXPECT_EQ(got, (std::vector<std::string>{*values[0], *values[1], *values[2], "0", ""}));
  out = run("-o create -t big_src -f " + dir.file("big.dbf") + " -T dBASE", &status);
  ASSERT_EQ(status, 0) << out;
  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo (package gdal-bin, scripts/deps) is not installed";
  got.clear();
  for (const auto& row : read_dbf(dir.file("big.dbf"), "big", "ID, B")) got.push_back(row.at("B"));
  EXPECT_EQ(got, (std::vector<std::string>{*values[0], *values[1], *values[2], "0", "(null)"}));
}

// A numeric whose scale is negative or above its precision is a DOUBLE of
// the scale's decimals (none for a negative one; as wide as its decimals
// when they pass the precision), not a FLOAT: its values,
// far beyond or below a FLOAT's, are fetched and copied whole, and one
// beyond a double is refused by name, never fetched as an infinity or 0.
TEST_F(Vak2rowsNumbers, ScalesOutsideThePrecisionAreDescribedByTheirRange) {
  tables_.push_back("scale_num");
  int n = 0;
  const struct {
    const char* declared;
    const char* value;
    int32_t width;
    int16_t decimals;
    const char* refused;  // nullptr: fetched and copied
  } cases[] = {
      {"numeric(5,-300)", "12345e300", 5, 0, nullptr},
      {"numeric(3,60)", "1e-58", 60, 60, nullptr},
      {"numeric(6,50)", "-123456e-50", 50, 50, nullptr},
      {"numeric(5,-310)", "12345e310", 5, 0, "column \"n\" is 1.2345e+314, which a double cannot hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    // A copy of its own each: a table the copy made stays registered.
    const std::string copy = "scale_num_copy" + std::to_string(++n);
    tables_.push_back(copy);
    ASSERT_EQ(psql(std::string("SET client_min_messages = warning; DROP TABLE IF EXISTS scale_num; "
                               "CREATE TABLE scale_num (id integer, n ") +
                   c.declared + "); INSERT INTO scale_num VALUES (1, " + c.value + ")"),
              "");
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    ASSERT_EQ(VK_stream_prepare_sql(st, "SELECT n FROM scale_num"), 0);
    COLUMN_DEF def{};
    ASSERT_EQ(VK_stream_describe_column(st, 1, &def), 0);
    EXPECT_EQ(def.type, VK_DOUBLE);
    EXPECT_EQ(def.size, c.width);
    EXPECT_EQ(def.decimal_digits, c.decimals);
    VK_stream_free(st);
    const Fetched got = fetch_far("scale_num");
    int status = -1;
    const std::string out = run("-o create -t scale_num -f " + copy + " -T VAK", &status);
    if (c.refused != nullptr) {
      EXPECT_EQ(got.rc, vak::VK_DBMS_ERROR);
      EXPECT_TRUE(got.values.empty());
      EXPECT_NE(got.error.find(c.refused), std::string::npos) << got.error;
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find(c.refused), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(got.rc, vak::VK_FINISHED) << got.error;
    ASSERT_EQ(got.values.size(), 1u);
    EXPECT_EQ(got.values[0], std::strtod(c.value, nullptr));
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(psql("SELECT count(*) FROM scale_num a JOIN " + copy +
                   " b USING (id) WHERE a.n::float8 = b.n::float8"),
              "1\n")
        << psql("SELECT n FROM " + copy);
  }
}

// A value its column refuses names the column and the value, written one
// row a request or buffered: an infinity into numeric(p, s) (the database
// says only "numeric field overflow"), a bigint's text out of its range or
// no number at all.
TEST_F(Vak2rowsNumbers, RefusedWritesNameTheColumnAndTheValue) {
  tables_.push_back("nums_refused");
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double n;
    const char* b;
    const char* named;
  } cases[] = {
      {kInf, "1", "The value Infinity of column \"n184\" does not fit its 18 digits, 4 after the point"},
      {-kInf, "1", "The value -Infinity of column \"n184\" does not fit its 18 digits, 4 after the point"},
      {1, "9223372036854775808",
       "The value \"9223372036854775808\" of column \"b\" is refused by its type bigint"},
      {1, "12x", "The value \"12x\" of column \"b\" is refused by its type bigint"},
  };
  for (const bool buffered : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.named) + (buffered ? ", buffered" : ", one row"));
      ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS nums_refused; CREATE TABLE "
                     "nums_refused (id integer, n184 numeric(18,4), b bigint)"),
                "");
      VK_STREAM* st = nullptr;
      ASSERT_EQ(VK_stream_create(c_, &st), 0);
      const char* names[3] = {"id", "n184", "b"};
      ASSERT_EQ(VK_stream_insert_table(st, "nums_refused", 3, names), 0);
      ASSERT_EQ(VK_stream_set_write_mode(st, buffered ? 1 : 0), 0);
      int32_t id = 1;
      double n = c.n;
      char b[21] = {};
      std::snprintf(b, sizeof b, "%s", c.b);
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 2, &n, nullptr), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 3, b, nullptr), 0);
      int rc = VK_stream_execute(st);
      if (rc == 0 && buffered) rc = VK_stream_flush_buffered_writes(st);
      EXPECT_EQ(rc, vak::VK_DBMS_ERROR);
      VK_ERROR error{};
      ASSERT_EQ(VK_stream_get_ext_error(st, &error), 0);
      EXPECT_NE(std::string(error.message).find(c.named), std::string::npos) << error.message;
      VK_stream_free(st);
      EXPECT_EQ(psql("SELECT count(*) FROM nums_refused"), "0\n");
    }
  }
}

// A numeric no double can hold (beyond the largest, or not 0 and below the
// least) is refused naming its column and value when fetched and on every
// copy, never handed over as an infinity or 0; NaN, the infinities stored
// as such and 1e308 arrive as they are.
TEST_F(Vak2rowsNumbers, NumericsBeyondADoubleAreRefusedByName) {
  for (const char* t : {"far_num", "far_num_copy"}) tables_.push_back(t);
  const struct {
    const char* value;
    const char* named;
    bool scaled;  // numeric(1000,20) holds it (1e-400 it rounds to 0)
  } refused[] = {{"1e400", "1e+400", true},
                 {"-1e400", "-1e+400", true},
                 {"1e-400", "1e-400", false},
                 {"-12345678901234567891e380", "-1.2345678901234567...e+399", true}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS far_num; CREATE TABLE far_num "
                   "(id integer, n numeric, m numeric(1000,20)); INSERT INTO far_num VALUES (1, 1, 1), (2, " +
                   std::string(c.value) + ", 0)"),
              "");
    // The refusal fails the buffer of rows that holds it: no row after the
    // good one arrives, the refused one never as an infinity or 0.
    const Fetched got = fetch_far();
    EXPECT_EQ(got.rc, vak::VK_DBMS_ERROR);
    EXPECT_LE(got.values.size(), 1u);
    for (const double v : got.values) EXPECT_EQ(v, 1.0);
    const std::string named = std::string("column \"n\" is ") + c.named + ", which a double cannot hold";
    EXPECT_NE(got.error.find(named), std::string::npos) << got.error;
    TempDir dir;
    for (const std::string& to :
         {"-f " + dir.file("far.dbf") + " -T dBASE", "-f " + dir.file("far") + " -T INFO",
          std::string("-f far_num_copy -T VAK")}) {
      int status = -1;
      const std::string out = run("-o create -t far_num " + to, &status);
      EXPECT_NE(status, 0) << to << ": " << out;
      EXPECT_NE(out.find(named), std::string::npos) << to << ": " << out;
    }
    // The same value in numeric(1000,20) is refused by its own name.
    if (!c.scaled) continue;
    ASSERT_EQ(psql("UPDATE far_num SET m = n, n = 0 WHERE id = 2"), "");
    int status = -1;
    const std::string out = run("-o create -t far_num -f far_num_copy -T VAK", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(std::string("column \"m\" is ") + c.named), std::string::npos) << out;
  }

  ASSERT_EQ(
      psql("SET client_min_messages = warning; DROP TABLE IF EXISTS far_num, far_num_copy; CREATE TABLE "
           "far_num (id integer, n numeric); INSERT INTO far_num VALUES (1, 'NaN'), (2, 'Infinity'), "
           "(3, '-Infinity'), (4, 1e308), (5, -1e-300), (6, 0)"),
      "");
  const Fetched fetched = fetch_far();
  EXPECT_EQ(fetched.rc, vak::VK_FINISHED) << fetched.error;
  const std::vector<double>& got = fetched.values;
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_EQ(got[1], std::numeric_limits<double>::infinity());
  EXPECT_EQ(got[2], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(got[3], 1e308);
  EXPECT_EQ(got[4], -1e-300);
  EXPECT_EQ(got[5], 0.0);
  int status = -1;
  const std::string out = run("-o create -t far_num -f far_num_copy -T VAK", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(psql("SELECT string_agg(n::text, ',' ORDER BY id) FROM far_num_copy WHERE id <= 3"),
            "NaN,Infinity,-Infinity\n");
  EXPECT_EQ(
      psql("SELECT count(*) FROM far_num a JOIN far_num_copy b USING (id) WHERE a.n::float8 = b.n::float8"),
      "6\n");
}

// vakload (which writes buffered) takes a file's DOUBLE into a real column
// only when the real holds it: a value past the largest real or one that
// would become 0 is refused naming the value and the column, a real's own
// least value passes; a file's text goes into a bigint column whole.
TEST_F(Vak2rowsNumbers, LoadsRefuseWhatARealCannotHold) {
  tables_.push_back("nums_loaded");
  ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS nums_loaded; CREATE TABLE "
                 "nums_loaded (id integer, d real, s bigint)"),
            "");
  TempDir files;
  const std::string file = files.file("nums.vkx");
  const std::vector<COLUMN_DEF> defs = {col("ID", VK_INTEGER, 10), col("D", VK_DOUBLE, 0),
                                        col("S", VK_STRING, 20)};
  const auto load = [&](const std::vector<vak::testing::ExportRecord>& records) {
    EXPECT_EQ(vak::testing::write_export_file(file, defs, records), "");
    return vakload("-o append -t nums_loaded -f " + file);
  };
  std::string out = load({{"1", "1.5", "-9223372036854775808"},
                          {"2", "1e-45", "9223372036854775807"},
                          {"3", "3.4028234663852886e38", std::nullopt},
                          {"4", "0", "-1000000000000000001"}});
  EXPECT_NE(out.find("status 0"), std::string::npos) << out;
  EXPECT_EQ(psql("SELECT string_agg(concat_ws('|', id, d::float8, s), ';' ORDER BY id) FROM nums_loaded"),
            "1|1.5|-9223372036854775808;2|1.401298464324817e-45|9223372036854775807;"
            "3|3.4028234663852886e+38;4|0|-1000000000000000001\n");
  for (const char* value : {"5e-324", "2.2250738585072014e-308", "-1e-50", "1e39"}) {
    SCOPED_TRACE(value);
    out = load({{"9", value, "1"}});
    EXPECT_EQ(out.find("status 0"), std::string::npos) << out;
    EXPECT_NE(out.find("of column \"D\" does not fit the target's FLOAT column"), std::string::npos) << out;
    EXPECT_NE(out.find(digits17(std::strtod(value, nullptr))), std::string::npos) << out;
  }
  EXPECT_EQ(psql("SELECT count(*) FROM nums_loaded"), "4\n");
}

// A numeric declared without precision goes to a dBASE float field, as a
// double column does, and keeps its small values (the reader reads each
// back as the table's double); a declared scale the field cannot keep
// refuses a value it would write as 0, naming the column.
TEST_F(Vak2rowsNumbers, PlainNumericKeepsItsValuesInDbase) {
  if (!have_ogrinfo()) GTEST_SKIP() << "ogrinfo (package gdal-bin, scripts/deps) is not installed";
  tables_.push_back("plain_num");
  ASSERT_EQ(
      psql("SET client_min_messages = warning; DROP TABLE IF EXISTS plain_num; CREATE TABLE plain_num "
           "(id integer, n numeric, f numeric(30,20)); INSERT INTO plain_num VALUES (1, 1e-20, 1), "
           "(2, 4e-7, 0.5), (3, 5e-7, NULL), (4, 123456789.123456789, 2), (5, -0.1, 0), (6, NULL, NULL)"),
      "");
  TempDir dir;
  int status = -1;
  std::string out = run("-o create -t plain_num -f " + dir.file("plain.dbf") + " -T dBASE", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("6      records stored."), std::string::npos) << out;
  EXPECT_NE(output_of("ogrinfo -ro -so -al " + dir.file("plain.dbf")).find("N: Real (24.15)"),
            std::string::npos);
  const auto rows = read_dbf(dir.file("plain.dbf"), "plain", "ID, " + g17("N"));
  const std::vector<std::string> want = {"1e-20", "4e-7", "5e-7", "123456789.12345679", "-0.1", "(null)"};
  ASSERT_EQ(rows.size(), want.size()) << out;
  for (size_t i = 0; i < rows.size(); ++i) {
    double got = 0, expected = 0;
    if (number_of(rows[i].at("N"), &got) && number_of(want[i], &expected))
      EXPECT_EQ(got, expected) << i + 1 << ": " << rows[i].at("N");
    else
      EXPECT_EQ(rows[i].at("N"), want[i]) << i + 1;
  }
  ASSERT_EQ(psql("UPDATE plain_num SET f = 1e-20 WHERE id = 3"), "");
  out = run("-o create -t plain_num -f " + dir.file("scaled.dbf") + " -T dBASE", &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("Error in setting column \"f\". Skipping record."), std::string::npos) << out;
  EXPECT_NE(out.find("5      records stored."), std::string::npos) << out;
}

// A 64 MB blob is refused by a copy before the database sends it, naming
// its column and the instance's largest blob; a where clause whose error
// quotes a 64 MB text (-w) fails with the error cut. The copy's workers grow
// by less than 4 MB beyond those of a copy of a short value.
TEST_F(Vak2rowsTexts, SixtyFourMegabyteBlobAndLongErrorCostTheCopyLittle) {
  for (const char* t : {"blobs_64mb", "blobs_64mb_copy", "blobs_short", "blobs_short_copy"})
    tables_.push_back(t);
  ASSERT_EQ(
      psql("SET client_min_messages = warning; DROP TABLE IF EXISTS blobs_64mb; CREATE TABLE "
           "blobs_64mb (id integer, b bytea, t text); INSERT INTO blobs_64mb VALUES (1, "
           "convert_to(repeat('b', 64 * 1024 * 1024), 'UTF8'), repeat('b', 64 * 1024 * 1024)); DROP "
           "TABLE IF EXISTS blobs_short; CREATE TABLE blobs_short (id integer, b bytea, t text); INSERT "
           "INTO blobs_short VALUES (1, 'b', 'b')"),
      "");
  std::string out;
  long short_peak = -1, blob_peak = -1, error_peak = -1;
  ASSERT_EQ(copy_watched(s_, "blobs_short", &out, &short_peak, "-o create"), 0) << out;
  EXPECT_NE(copy_watched(s_, "blobs_64mb", &out, &blob_peak, "-o create"), 0) << out;
  EXPECT_NE(out.find("\"b\" holds 67108864 bytes, past the largest blob of 1000000"), std::string::npos)
      << out;
  EXPECT_EQ(psql("SELECT to_regclass('blobs_64mb_copy') IS NULL"), "t\n");
  EXPECT_NE(copy_watched(s_, "blobs_64mb", &out, &error_peak, "-o create -w \"t::int > 0\""), 0) << out;
  EXPECT_NE(out.find("invalid input syntax for type integer"), std::string::npos) << out;
  ASSERT_GT(short_peak, 0) << "the workers of the short copy were not found";
  ASSERT_GT(blob_peak, 0) << "the workers of the refused copy were not found";
  ASSERT_GT(error_peak, 0) << "the workers of the failed copy were not found";
  EXPECT_LT(blob_peak - short_peak, 4 * 1024) << "the refused copy's workers beyond the short copy's, kB";
  EXPECT_LT(error_peak - short_peak, 4 * 1024) << "the failed copy's workers beyond the short copy's, kB";
}

// An xml, json or jsonb value of 64 MB is refused by name before the worker
// holds it (xml by the blob limit, json and jsonb by their type), and the
// copy's workers grow by under 4 MB more than a copy of a short value.
TEST_F(Vak2rowsTexts, SixtyFourMegabyteXmlAndJsonAreRefusedByName) {
  const struct {
    const char* type;
    const char* value;
    const char* line;  // what the output holds
  } kinds[] = {
      {"xml", "xmlelement(name a, repeat('x', 64 * 1024 * 1024))", "\"doc\" holds "},
      {"json", "to_json(repeat('x', 64 * 1024 * 1024))",
       "Column \"doc\" is of a type free SQL does not fetch"},
      {"jsonb", "to_jsonb(repeat('x', 64 * 1024 * 1024))",
       "Column \"doc\" is of a type free SQL does not fetch"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.type);
    const std::string big = std::string("docs_64mb_") + k.type, small = std::string("docs_short_") + k.type;
    for (const std::string& t : {big, big + "_copy", small, small + "_copy"}) tables_.push_back(t);
    ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + big + "; CREATE TABLE " +
                   big + " (id integer, doc " + k.type + "); INSERT INTO " + big + " VALUES (1, " + k.value +
                   "); DROP TABLE IF EXISTS " + small + "; CREATE TABLE " + small + " (id integer)" +
                   "; INSERT INTO " + small + " VALUES (1)"),
              "");
    std::string out;
    long short_peak = -1, long_peak = -1;
    ASSERT_EQ(copy_watched(s_, small, &out, &short_peak, "-o create"), 0) << out;
    EXPECT_NE(copy_watched(s_, big, &out, &long_peak, "-o create"), 0) << out;
    EXPECT_NE(out.find(k.line), std::string::npos) << out;
    EXPECT_EQ(psql("SELECT to_regclass('" + big + "_copy') IS NULL"), "t\n");
    ASSERT_GT(short_peak, 0) << "the workers of the short copy were not found";
    ASSERT_GT(long_peak, 0) << "the workers of the refused copy were not found";
    EXPECT_LT(long_peak - short_peak, 4 * 1024) << "the refused copy's workers beyond the short copy's, kB";
  }
}

}  // namespace
