// Column statistics, value distributions, layer shape statistics and the
// highest row id of a layer on a real server.
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/column_stats.h"
#include "dbcatalog/layer_stats.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

// Keeps the strings and the pointer array alive for as long as the C structure refers to them.
// Copying it would leave the copy's construct pointing into the original.
struct Construct {
  std::vector<std::string> names;
  std::vector<char*> tables;
  std::string where_text;
  VK_SQL_CONSTRUCT construct{};
  Construct(std::initializer_list<std::string> list, const std::string& where)
      : names(list), where_text(where) {
    // Pointers are taken once names is complete. Adding a name later could move the strings and
    // leave the collected pointers dangling.
    for (auto& n : names) tables.push_back(n.data());
    construct.num_tables = static_cast<int32_t>(names.size());
    construct.tables = tables.data();
    construct.where_clause = where_text.empty() ? nullptr : where_text.data();
  }
};

// Adds what the column and the layer tests both need: a log-file data table, LOGFILE structures
// that select from it by data id, and registry rows that name a table's row id column.
class Statistics : public CatalogDatabase {
 protected:
  // The owner's log-file data table with the rows (data id, row id).
  void log_rows(const std::string& values) {
    // IF NOT EXISTS lets one test call this more than once; further calls add rows to those
    // already there.
    sql("CREATE TABLE IF NOT EXISTS " + owner_ + "." + owner_ +
        "_vak_logfile_data (logfile_data_id integer, vak_row_id integer)");
    sql("GRANT SELECT ON " + owner_ + "." + owner_ + "_vak_logfile_data TO PUBLIC");
    sql("INSERT INTO " + owner_ + "." + owner_ + "_vak_logfile_data VALUES " + values);
  }
  // data_id picks the rows of the data table that count, and the registration says which table and
  // column the listed ids belong to. The column is fixed to objectid, so the table passed in needs
  // one.
  LOGFILE logfile(int32_t data_id, const std::string& table, int32_t flags) {
    LOGFILE log{};
    std::strcpy(log.name, (owner_ + ".mylog").c_str());
    log.data_id = data_id;
    log.flags = flags;
    std::strcpy(log.registration.table_owner, owner_.c_str());
    std::strcpy(log.registration.table_name, table.c_str());
    std::strcpy(log.registration.rowid_column, "objectid");
    return log;
  }
  // rowid is pasted into the statement as SQL, so a name has to arrive with its own quotes, as in
  // "'objectid'", while a bare NULL stores no column.
  void registered(int id, const std::string& table, const std::string& rowid) {
    sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (" +
        std::to_string(id) + ", '" + database_ + "', '" + owner_ + "', '" + table + "', " + rowid +
        ", 7, 0)");
  }
};

// ---- Column statistics -------------------------------------------------------

class ColumnStatistics : public Statistics {
 protected:
  void SetUp() override {
    Statistics::SetUp();
    // A skip or fatal failure in the base SetUp merely returns from that function. Without this
    // check the code would carry on with a fixture that was never set up.
    if (IsSkipped() || HasFatalFailure()) return;
    owner_table(
        "items",
        "objectid integer, kind integer, price numeric(10,2), name varchar(20), born date, flag boolean",
        "SELECT ON " + owner_ + ".items TO PUBLIC");
    // Kind holds 3, 1, 3, NULL, 2 and price 1.50, 2.50, NULL, 4.00, 4.00. The repeated values and
    // the NULLs are what the frequencies and counts in the tests rest on.
    sql("INSERT INTO " + owner_ +
        ".items VALUES (1, 3, 1.50, 'pear', '2020-01-02', true), (2, 1, 2.50, 'apple', '2020-01-01', false), "
        "(3, 3, NULL, 'pear', NULL, NULL), (4, NULL, 4.00, NULL, '2020-01-02', true), "
        "(5, 2, 4.00, 'fig', '2021-06-30', false)");
    c_ = open_reader();
    // Built here because owner_ has to be known first. The heap object also stays in one place, as
    // its inner pointers require.
    items_ = std::make_unique<Construct>(std::initializer_list<std::string>{owner_ + ".items"}, "");
  }
  // Runs the log-file form of the call on the shared connection. The defaults of log and kind mean
  // no log file and no versioned read, so most tests name just the column, the flags and the rows.
  int stats(const char* column, int32_t flags, const VK_SQL_CONSTRUCT* construct, int32_t max_distinct,
            COLUMN_STATS* out, const LOGFILE* log = nullptr, int32_t kind = 0) {
    // Reset for every call, so a size left from an earlier column cannot pass for the new one.
    size_ = -1;
    return DB_table_calculate_stats_by_logfile(c_, column, flags, construct, kind, log, max_distinct, &size_,
                                               out);
  }
  // Turns the distribution into value and frequency pairs for comparison in one step. It follows
  // s.distribution without a check, so it may be used only after a call that returned a
  // distribution.
  static std::vector<std::pair<int32_t, int32_t>> integers(const COLUMN_STATS& s) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& v : s.distribution->values) out.emplace_back(v.integer, v.frequency);
    return out;
  }
  db_connection* c_ = nullptr;
  int32_t size_ = -1;
  std::unique_ptr<Construct> items_;
};

TEST_F(ColumnStatistics, AggregatesOverTheConstructsRows) {
  COLUMN_STATS s;
  // 0x1f sets the five lowest bits and brings the five single numbers; the distribution is not
  // among them and stays null.
  ASSERT_EQ(stats("kind", 0x1f, &items_->construct, 0, &s), 0);
  EXPECT_EQ(s.minimum, 1.0);
  EXPECT_EQ(s.maximum, 3.0);
  // The sum 3 + 1 + 3 + 2 = 9 is divided by the four values, not by the five rows.
  EXPECT_DOUBLE_EQ(s.average, 9.0 / 4);
  // The squared distances from 2.25 add up to 2.75; divided by 4 - 1 that is 0.91667, with the
  // root 0.957427. Dividing by 4 would give 0.829.
  EXPECT_NEAR(s.std_deviation, 0.957427107756338, 1e-12);  // of 3, 1, 3, 2 (sample)
  EXPECT_EQ(s.count, 4);                                   // the values: the NULL is none
  EXPECT_EQ(s.distribution, nullptr);

  // The alias belongs to the table text, and column and condition both use it. Prices 1.50 and
  // 2.50 qualify; the NULL price fails the comparison.
  Construct cheap({owner_ + ".items i"}, "  WHERE i.price < 3");
  ASSERT_EQ(stats("i.price", DB_STATS_MAXIMUM | DB_STATS_COUNT, &cheap.construct, 0, &s), 0);
  EXPECT_EQ(s.maximum, 2.5);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.minimum, 0.0);  // not asked: stays 0

  // No values, of no qualifying row or of NULLs only: no aggregate is a
  // number (-1004, the statistics zeroed), a count alone is 0 values; the
  // deviation of one value is 0.
  Construct none({owner_ + ".items"}, "kind > 100");
  Construct nulls({owner_ + ".items"}, "kind IS NULL");
  Construct one({owner_ + ".items"}, "objectid = 1");
  const struct {
    const char* what;
    const Construct* rows;
    int32_t flags;
    int expected;
    int32_t count;
  } cases[] = {
      {"no row", &none, DB_STATS_MINIMUM | DB_STATS_COUNT, vak::VK_NULL_VALUE, 0},
      {"no row, the deviation", &none, DB_STATS_STD_DEVIATION, vak::VK_NULL_VALUE, 0},
      {"NULLs only", &nulls, 0x1f, vak::VK_NULL_VALUE, 0},
      {"NULLs only, the count", &nulls, DB_STATS_COUNT, 0, 0},
      {"one value", &one, DB_STATS_STD_DEVIATION | DB_STATS_COUNT, 0, 1},
  };
  for (const auto& k : cases) {
    // Values other than 0 go in first, so the zeros checked below must have been written by the
    // call, even where it fails.
    s.minimum = s.std_deviation = 9;
    s.count = 77;
    EXPECT_EQ(stats("kind", k.flags, &k.rows->construct, 0, &s), k.expected) << k.what;
    EXPECT_EQ(s.count, k.count) << k.what;
    EXPECT_EQ(s.minimum, 0.0) << k.what;
    EXPECT_EQ(s.std_deviation, 0.0) << k.what;
  }
}

// Texts of several bytes a character arrive whole in a distribution, the
// longest a text column carries too; a longer one fails it with its column
// named, never cut.
TEST_F(ColumnStatistics, TextDistributionsKeepTheirValuesWhole) {
  owner_table("texts", "v varchar(10), t text", "SELECT ON " + owner_ + ".texts TO PUBLIC");
  sql("INSERT INTO " + owner_ +
      ".texts VALUES (repeat('\u00e9', 10), repeat('a', 1048576)), (repeat('\u00e9', 10), NULL), "
      "('Gr\u00fc\u00dfe \u6771\u4eac', NULL), (repeat('\U0001F600', 10), NULL), ('', NULL), (NULL, NULL)");
  Construct texts({owner_ + ".texts"}, "");
  COLUMN_STATS s;
  ASSERT_EQ(stats("v", DB_STATS_DISTRIBUTION, &texts.construct, 0, &s), 0);
  // Ten characters at up to four bytes each make 40 bytes. The row of ten emoji fills that size to
  // the last byte.
  EXPECT_EQ(size_, 40);
  ASSERT_NE(s.distribution, nullptr);
  std::vector<std::pair<std::string, int32_t>> got;
  for (const auto& v : s.distribution->values) got.emplace_back(v.text, v.frequency);
  std::string e, smile;
  for (int i = 0; i < 10; ++i) e += "\u00e9", smile += "\U0001F600";
  // The empty string is a value with a frequency of its own, whereas the NULL is left out.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{
                     {"", 1}, {"Gr\u00fc\u00dfe \u6771\u4eac", 1}, {e, 2}, {smile, 1}}));
  ASSERT_EQ(stats("t", DB_STATS_DISTRIBUTION, &texts.construct, 0, &s), 0);
  EXPECT_EQ(size_, VK_LONGEST_TEXT);
  ASSERT_EQ(s.distribution->values.size(), 1u);
  // The stored text has 1048576 bytes, so equality with VK_LONGEST_TEXT means that the longest
  // permitted value came back in full.
  EXPECT_EQ(s.distribution->values[0].text.size(), static_cast<size_t>(VK_LONGEST_TEXT));
  // One byte more than the limit is enough to turn the same call into a failure.
  sql("UPDATE " + owner_ + ".texts SET t = repeat('a', 1048577) WHERE t IS NOT NULL");
  EXPECT_EQ(stats("t", DB_STATS_DISTRIBUTION, &texts.construct, 0, &s), vak::VK_DBMS_ERROR);
  // Refused by the server before the value is sent, or by the read itself:
  // either way the column and the limit are named.
  const std::string message = c_->xerr.message;
  EXPECT_NE(message.find("\"t\""), std::string::npos) << message;
  EXPECT_NE(message.find("1048576"), std::string::npos) << message;
}

TEST_F(ColumnStatistics, DistributionsInValueOrderWithoutNulls) {
  COLUMN_STATS s;
  // The distribution alone leaves the other values at 0.
  ASSERT_EQ(stats("kind", DB_STATS_DISTRIBUTION, &items_->construct, 0, &s), 0);
  ASSERT_NE(s.distribution, nullptr);
  EXPECT_EQ(s.distribution->value_type, VK_INTEGER);
  EXPECT_EQ(s.distribution->count, 3);
  EXPECT_EQ(integers(s), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 1}, {3, 2}}));
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.maximum, 0.0);
  EXPECT_EQ(size_, 10);

  // Cut at the maximum: -1003 with the values gathered so far.
  ASSERT_EQ(stats("kind", DB_STATS_DISTRIBUTION | DB_STATS_COUNT, &items_->construct, 2, &s),
            vak::VK_STATS_TRUNCATED);
  ASSERT_NE(s.distribution, nullptr);
  // Values arrive in ascending order, so a maximum of 2 keeps 1 and 2 and drops 3.
  EXPECT_EQ(integers(s), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 1}}));
  EXPECT_EQ(s.distribution->count, 2);
  // The cut affects the distribution alone: the count still covers the four values of the column.
  EXPECT_EQ(s.count, 4);
  // Exactly as many values as the maximum is no cut.
  ASSERT_EQ(stats("kind", DB_STATS_DISTRIBUTION, &items_->construct, 3, &s), 0);

  ASSERT_EQ(stats("name", DB_STATS_DISTRIBUTION, &items_->construct, 0, &s), 0);
  EXPECT_EQ(s.distribution->value_type, VK_STRING);
  EXPECT_EQ(size_, 80);  // bytes: 4 a character
  ASSERT_EQ(s.distribution->values.size(), 3u);
  EXPECT_EQ(s.distribution->values[0].text, "apple");
  EXPECT_EQ(s.distribution->values[2].text, "pear");
  EXPECT_EQ(s.distribution->values[2].frequency, 2);

  ASSERT_EQ(stats("price", DB_STATS_DISTRIBUTION, &items_->construct, 0, &s), 0);
  // The numeric column is delivered as doubles; 4.00 occurs in rows 4 and 5 and is therefore one
  // value with frequency 2.
  EXPECT_EQ(s.distribution->value_type, VK_DOUBLE);
  ASSERT_EQ(s.distribution->values.size(), 3u);
  EXPECT_EQ(s.distribution->values[2].real, 4.0);
  EXPECT_EQ(s.distribution->values[2].frequency, 2);

  ASSERT_EQ(stats("born", DB_STATS_DISTRIBUTION, &items_->construct, 0, &s), 0);
  EXPECT_EQ(s.distribution->value_type, VK_DATE_TYPE);
  ASSERT_EQ(s.distribution->values.size(), 3u);
  EXPECT_EQ(s.distribution->values[1].date.tm_mday, 2);
  EXPECT_EQ(s.distribution->values[1].frequency, 2);
  // A struct tm counts years from 1900 and months from 0, so 2021-06-30 reads as 121 and 5.
  EXPECT_EQ(s.distribution->values[2].date.tm_year, 121);
  EXPECT_EQ(s.distribution->values[2].date.tm_mon, 5);

  // A text without length comes two rows a block: equal values meet
  // across the blocks.
  owner_table("notes", "note text", "SELECT ON " + owner_ + ".notes TO PUBLIC");
  // Sorted and without the NULL these are x, x, x, y, y, z. In pairs that is xx, xy, yz, so both x
  // and y continue from one block into the next and their frequencies must be added up.
  sql("INSERT INTO " + owner_ + ".notes VALUES ('x'), ('y'), ('x'), (NULL), ('x'), ('y'), ('z')");
  Construct notes({owner_ + ".notes"}, "");
  ASSERT_EQ(stats("note", DB_STATS_DISTRIBUTION, &notes.construct, 0, &s), 0);
  ASSERT_EQ(s.distribution->values.size(), 3u);
  EXPECT_EQ(s.distribution->values[0].text, "x");
  EXPECT_EQ(s.distribution->values[0].frequency, 3);
  EXPECT_EQ(s.distribution->values[1].frequency, 2);
  EXPECT_EQ(s.distribution->values[2].text, "z");

  // A log file restricts the rows to the ids it lists.
  log_rows("(8, 1), (8, 3), (8, 3), (9, 2)");
  const LOGFILE log = logfile(8, "items", 0);
  ASSERT_EQ(stats("kind", DB_STATS_DISTRIBUTION | DB_STATS_COUNT, &items_->construct, 0, &s, &log), 0);
  EXPECT_EQ(integers(s), (std::vector<std::pair<int32_t, int32_t>>{{3, 2}}));
  EXPECT_EQ(s.count, 2);
}

TEST_F(ColumnStatistics, FailuresByCase) {
  owner_table("roads", "objectid integer, shape vakext.st_linestring, shape_vkx bytea",
              "SELECT ON " + owner_ + ".roads TO PUBLIC");
  // Makes shape the spatial column of a layer, which the two spatial cases in the table below
  // depend on.
  layer(4, "roads", "shape", "NULL, 4, NULL, NULL, NULL, NULL");
  Construct roads({owner_ + ".roads"}, "");
  Construct missing({owner_ + ".nothing"}, "");
  // This one is a single statement with a syntax error, unlike the next, where a second statement
  // follows a valid condition. Both answer VK_INVALID_SQL.
  Construct bad_where({owner_ + ".items"}, "kind = = 1");
  Construct two_statements({owner_ + ".items"}, "kind = 1; DELETE FROM x");
  Construct unsafe({owner_ + ".items; DROP TABLE x"}, "");
  struct Case {
    const char* what;
    const char* column;
    int32_t flags;
    const VK_SQL_CONSTRUCT* construct;
    int32_t kind;
    int expected;
  } cases[] = {
      {"average of a text", "name", DB_STATS_AVERAGE, &items_->construct, 0, vak::VK_STATS_NUMERIC_ONLY},
      {"maximum of a text", "name", DB_STATS_MAXIMUM, &items_->construct, 0, vak::VK_STATS_NUMERIC_ONLY},
      {"distribution of a boolean", "flag", DB_STATS_DISTRIBUTION, &items_->construct, 0,
       vak::VK_DISTINCT_NOT_ALLOWED},
      {"a layer's spatial column", "shape", DB_STATS_COUNT, &roads.construct, 0, vak::VK_STATS_NUMERIC_ONLY},
      {"its distribution", "shape", DB_STATS_DISTRIBUTION, &roads.construct, 0, vak::VK_DISTINCT_NOT_ALLOWED},
      {"no column", nullptr, DB_STATS_MINIMUM, &items_->construct, 0, vak::VK_ATTR_NOEXIST},
      {"no column for a distribution", "", DB_STATS_DISTRIBUTION, &items_->construct, 0,
       vak::VK_ATTR_NOEXIST},
      {"a missing column", "weight", DB_STATS_MINIMUM, &items_->construct, 0, vak::VK_ATTR_NOEXIST},
      {"a missing table", "kind", DB_STATS_MINIMUM, &missing.construct, 0, vak::VK_TABLE_NOEXIST},
      {"bad syntax", "kind", DB_STATS_MINIMUM, &bad_where.construct, 0, vak::VK_INVALID_SQL},
      {"two statements", "kind", DB_STATS_MINIMUM, &two_statements.construct, 0, vak::VK_INVALID_SQL},
      {"a table name that is no name", "kind", DB_STATS_COUNT, &unsafe.construct, 0,
       vak::VK_INVALID_IDENTIFIER},
      {"a column that is no name", "kind) FROM x; --", DB_STATS_MINIMUM, &items_->construct, 0,
       vak::VK_INVALID_IDENTIFIER},
      {"a versioned read", "kind", DB_STATS_MINIMUM, &items_->construct, 3, vak::VK_NOT_SUPPORTED},
  };
  for (const Case& k : cases) {
    COLUMN_STATS s;
    // A count other than 0 goes in so that the check at the end of the loop can tell a structure
    // that was reset from one left untouched.
    s.count = 77;
    EXPECT_EQ(stats(k.column, k.flags, k.construct, 0, &s, nullptr, k.kind), k.expected) << k.what;
    EXPECT_EQ(s.distribution, nullptr) << k.what;
    EXPECT_EQ(s.count, 0) << k.what;  // zeroed at the start
  }
  // A DBMS failure leaves its diagnostic in the connection.
  COLUMN_STATS s;
  ASSERT_EQ(stats("name", DB_STATS_AVERAGE, &items_->construct, 0, &s), vak::VK_STATS_NUMERIC_ONLY);
  // Two levels of status: the call answers the specific reason, while the connection keeps the
  // general database error behind it.
  EXPECT_EQ(DB_instance_get_xerr(c_).code, vak::VK_DBMS_ERROR);
  // The plain form is the log-file form without versions or log file.
  int32_t size = 0;
  // The same column and rows have to give the same count of 4 through either form of the call.
  EXPECT_EQ(DB_table_calculate_stats(c_, "kind", DB_STATS_COUNT, &items_->construct, 0, &size, &s), 0);
  EXPECT_EQ(s.count, 4);
}

// A statistic no double holds is refused naming the statistic, the column
// and the value (as a fetch of such a value is), never answered as an
// infinity, NaN or 0; a sum of squares beyond a double names its column.
// An infinity stored as such is a maximum like any value.
TEST_F(ColumnStatistics, StatisticsNoDoubleHoldsAreRefusedByName) {
  // k selects the group of rows for a case. n is numeric because that type can store values such
  // as 1e400 that lie outside the range of a double.
  owner_table("far", "k integer, n numeric, f double precision", "SELECT ON " + owner_ + ".far TO PUBLIC");
  // A double ends near 1.8e308 and its least positive value is about 4.9e-324, so 1e400 is too
  // large and 1e-400 too small. The squares of 1e300 and -1e300 in f come to 1e600, although the
  // two values themselves fit.
  sql("INSERT INTO " + owner_ +
      ".far VALUES (1, 1, 1e300), (1, 1e400, -1e300), (2, 1, 1), (2, 'NaN', 2), (3, 1e-400, 1), "
      "(4, 2, 1), (4, 'Infinity', 1)");
  // The named text is searched for as it stands, dots included. For k = 1 the mean of 1 and 1e400
  // is about 5e399, whose long run of digits appears shortened. The last case asks for the minimum
  // 1 alone, so the unholdable maximum beside it does no harm.
  const struct {
    const char* what;
    const char* where;
    const char* column;
    int32_t flags;
    int expected;
    const char* named;
  } cases[] = {
      {"a maximum beyond a double", "k = 1", "n", DB_STATS_MAXIMUM, vak::VK_DBMS_ERROR,
       "The maximum of column \"n\" is 1e+400, which a double cannot hold"},
      {"a mean beyond a double", "k = 1", "n", DB_STATS_MINIMUM | DB_STATS_AVERAGE, vak::VK_DBMS_ERROR,
       "The mean of column \"n\" is 5...e+399, which a double cannot hold"},
      {"statistics over NaN", "k = 2", "n", 0x1f, vak::VK_DBMS_ERROR,
       "The mean of column \"n\" is NaN, which is no number"},
      {"a value below the least double", "k = 3", "n", DB_STATS_MINIMUM, vak::VK_DBMS_ERROR,
       "The minimum of column \"n\" is 1e-400, which a double cannot hold"},
      {"a sum of squares beyond a double", "k = 1", "f", DB_STATS_STD_DEVIATION, vak::VK_DBMS_ERROR,
       "The statistics of column \"f\" are beyond a double: "},
      {"an infinity stored as such", "k = 4", "n", DB_STATS_MAXIMUM | DB_STATS_MINIMUM, 0, ""},
      {"a minimum of the held values", "k = 1", "n", DB_STATS_MINIMUM, 0, ""},
  };
  for (const auto& k : cases) {
    Construct rows({owner_ + ".far"}, k.where);
    COLUMN_STATS s;
    EXPECT_EQ(stats(k.column, k.flags, &rows.construct, 0, &s), k.expected) << k.what;
    if (k.expected != 0) {
      EXPECT_NE(std::string(DB_instance_get_xerr(c_).message).find(k.named), std::string::npos)
          << k.what << ": " << DB_instance_get_xerr(c_).message;
      // A refused statistic leaves zeros behind, so a caller that ignores the status reads no
      // half-finished numbers here.
      EXPECT_EQ(s.maximum, 0.0) << k.what;
      EXPECT_EQ(s.average, 0.0) << k.what;
    }
  }
  COLUMN_STATS s;
  Construct infinite({owner_ + ".far"}, "k = 4");
  ASSERT_EQ(stats("n", DB_STATS_MAXIMUM | DB_STATS_MINIMUM, &infinite.construct, 0, &s), 0);
  // The infinity is the stored value itself and passes through, in contrast to 1e400, which would
  // only become infinite by conversion.
  EXPECT_EQ(s.maximum, std::numeric_limits<double>::infinity());
  EXPECT_EQ(s.minimum, 2.0);
}

// ---- Layer statistics --------------------------------------------------------

class LayerStatistics : public Statistics {
 protected:
  void SetUp() override {
    Statistics::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    owner_table("parcels", "objectid integer, kind integer, shape vakext.st_geometry, shape_vkx bytea",
                "SELECT ON " + owner_ + ".parcels TO PUBLIC");
    owner_table("kinds", "kind integer, name varchar(10)", "SELECT ON " + owner_ + ".kinds TO PUBLIC");
    layer(6, "parcels", "shape", "NULL, 16, NULL, NULL, NULL, NULL");
    // The statistics depend on this entry: without a row id column in the registry both calls
    // fail, as WithoutRowIdColumn checks.
    registered(6, "parcels", "'objectid'");
    c_ = open_reader();
  }
  // Kept apart from SetUp so that a test can look at the empty layer first.
  void fill() {
    // Parcel 1 is a 10 by 10 square: 5 points, area 100, length 40. Parcel 2 has two parts of 4 by
    // 3 and 1 by 1: 10 points, area 12 + 1 = 13, length 14 + 4 = 18. Parcel 3 has no shape. The
    // point at -500 has no id, and counting it would pull the extent far off.
    sql("INSERT INTO " + owner_ +
        ".parcels VALUES (1, 1, ST_GeomFromText('MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)))', 1)), "
        "(2, 2, ST_GeomFromText('MULTIPOLYGON(((20 20,24 20,24 23,20 23,20 20)),((30 30,31 30,31 31,30 31,30 "
        "30)))', 1)), (3, 1, NULL), (NULL, 1, ST_GeomFromText('POINT(-500 -500)', 1))");
    sql("INSERT INTO " + owner_ + ".kinds VALUES (1, 'field'), (2, 'wood')");
  }
  db_connection* c_ = nullptr;
};

TEST_F(LayerStatistics, SumsByEntityType) {
  LAYER_STATS s{};
  // A layer without rows is a success with zeros, not an error.
  ASSERT_EQ(DB_layer_get_stats(c_, 6, &s), 0);
  EXPECT_EQ(s.layer_id, 6);
  EXPECT_EQ(s.total_count, 0);
  EXPECT_EQ(s.min_fid, 0);
  EXPECT_EQ(s.extent.minx, 0.0);
  EXPECT_EQ(s.mean_points, 0.0);
  int32_t highest = -1;
  ASSERT_EQ(DB_layer_get_max_fid(c_, 6, &highest), 0);
  // The highest id of an empty layer is 0, so 0 has to be read as no row.
  EXPECT_EQ(highest, 0);

  fill();
  ASSERT_EQ(DB_layer_get_stats(c_, 6, &s), 0);
  // Two multipart areas and a NULL shape; the row without id is left out.
  EXPECT_EQ(s.multiarea_count, 2);
  EXPECT_EQ(s.nil_count, 1);
  EXPECT_EQ(s.point_count, 0);
  // The total is the two areas plus the NULL shape. That row also counts for the ids, which is why
  // max_fid is 3.
  EXPECT_EQ(s.total_count, 3);
  EXPECT_EQ(s.min_fid, 1);
  EXPECT_EQ(s.max_fid, 3);
  EXPECT_EQ(s.extent.minx, 0.0);
  EXPECT_EQ(s.extent.maxx, 31.0);
  EXPECT_EQ(s.extent.maxy, 31.0);
  // Minimum and maximum pass over the row without a shape; otherwise the smallest number of points
  // would be 0.
  EXPECT_EQ(s.min_points, 5);
  EXPECT_EQ(s.max_points, 10);
  EXPECT_EQ(s.min_area, 13.0);
  EXPECT_EQ(s.max_area, 100.0);
  EXPECT_EQ(s.min_length, 18.0);
  EXPECT_EQ(s.max_length, 40.0);
  // The means, however, divide by all three counted rows, the NULL shape included: 5 + 10 points
  // over 3 gives 5, not 7.5.
  EXPECT_DOUBLE_EQ(s.mean_points, 15.0 / 3);
  EXPECT_DOUBLE_EQ(s.mean_area, 113.0 / 3);
  EXPECT_DOUBLE_EQ(s.mean_length, 58.0 / 3);
  EXPECT_EQ(s.last_modified, 0);
  ASSERT_EQ(DB_layer_get_max_fid(c_, 6, &highest), 0);
  EXPECT_EQ(highest, 3);
}

TEST_F(LayerStatistics, ConstructsLogFilesAndVersionedReads) {
  fill();
  LAYER_STATS s{};
  // Another table joined by the where clause; the layer's table last.
  Construct woods({owner_ + ".parcels p", owner_ + ".kinds k"}, "where k.kind = p.kind and k.name = 'wood'");
  ASSERT_EQ(DB_layer_get_stats_by_logfile(c_, 6, &woods.construct, 0, nullptr, &s), 0);
  EXPECT_EQ(s.total_count, 1);
  EXPECT_EQ(s.max_fid, 2);

  // Log files: of the registration's ids, and of a layer (flag 4).
  log_rows("(5, 1), (5, 3), (5, 3)");
  for (int32_t flags : {0, 4}) {
    const LOGFILE log = logfile(5, "parcels", flags);
    ASSERT_EQ(DB_layer_get_stats_by_logfile(c_, 6, nullptr, 0, &log, &s), 0) << flags;
    EXPECT_EQ(s.total_count, 2) << flags;
    EXPECT_EQ(s.nil_count, 1) << flags;
    EXPECT_EQ(s.max_area, 100.0) << flags;
  }
  // Kind 1 covers parcels 1 and 3, the same two that the log lists, so the condition takes nothing
  // away.
  Construct field({owner_ + ".parcels"}, "kind = 1");
  const LOGFILE log = logfile(5, "parcels", 4);
  ASSERT_EQ(DB_layer_get_stats_by_logfile(c_, 6, &field.construct, 0, &log, &s), 0);
  EXPECT_EQ(s.total_count, 2);

  // A versioned read over the layer's table alone reads the base table;
  // one that needs the multiversion form of a table is not offered.
  Construct alone({owner_ + ".parcels"}, "");
  ASSERT_EQ(DB_layer_get_stats_by_logfile(c_, 6, &alone.construct, 2, nullptr, &s), 0);
  EXPECT_EQ(s.total_count, 3);
  // The same read kind succeeds for the layer's table alone; it is the second table in the
  // construct that leads to the refusal.
  EXPECT_EQ(DB_layer_get_stats_by_logfile(c_, 6, &woods.construct, 2, nullptr, &s), vak::VK_NOT_SUPPORTED);
  // Here there is one table again, and the log file with flag 2 is what cannot be combined with
  // the versioned read.
  const LOGFILE ids = logfile(5, "parcels", 2);
  EXPECT_EQ(DB_layer_get_stats_by_logfile(c_, 6, &alone.construct, 2, &ids, &s), vak::VK_NOT_SUPPORTED);

  Construct wrong({owner_ + ".parcels"}, "nosuchcolumn = 1");
  // An unknown column has no status of its own in this call: it comes back as the general database
  // error, which the connection records too.
  EXPECT_EQ(DB_layer_get_stats_by_logfile(c_, 6, &wrong.construct, 0, nullptr, &s), vak::VK_DBMS_ERROR);
  EXPECT_EQ(DB_instance_get_xerr(c_).code, vak::VK_DBMS_ERROR);
  Construct unsafe({owner_ + ".kinds k; DROP TABLE x"}, "");
  EXPECT_EQ(DB_layer_get_stats_by_logfile(c_, 6, &unsafe.construct, 0, nullptr, &s),
            vak::VK_INVALID_IDENTIFIER);
  EXPECT_EQ(DB_layer_get_stats(c_, 99, &s), vak::VK_LAYER_NOEXIST);
}

TEST_F(LayerStatistics, WithoutRowIdColumn) {
  // The layer stays in place and merely its row id column becomes unknown. Each of the two calls
  // reports this with a different status, so a caller has to check for both.
  sql("UPDATE vak.table_registry SET rowid_column = NULL WHERE registration_id = 6");
  LAYER_STATS s{};
  EXPECT_EQ(DB_layer_get_stats(c_, 6, &s), vak::VK_NO_SYSTEM_ROWID);
  int32_t highest = -1;
  EXPECT_EQ(DB_layer_get_max_fid(c_, 6, &highest), vak::VK_NO_ROWID_COLUMN);
}

TEST_F(LayerStatistics, AMillionPoints) {
  owner_table("wells", "objectid integer, shape vakext.st_point, shape_vkx bytea",
              "SELECT ON " + owner_ + ".wells TO PUBLIC");
  layer(8, "wells", "shape", "NULL, 2, NULL, NULL, NULL, NULL");
  registered(8, "wells", "'objectid'");
  // g % 1000 runs from 0 to 999, and the integer division g / 1000 from 0 to 1000, where 1000 is
  // reached by the last point alone. These are the extents expected below.
  sql("INSERT INTO " + owner_ +
      ".wells SELECT g, ST_SetSRID(ST_MakePoint(g % 1000, g / 1000), 1) FROM generate_series(1, 1000000) g");
  LAYER_STATS s{};
  ASSERT_EQ(DB_layer_get_stats(c_, 8, &s), 0);
  EXPECT_EQ(s.point_count, 1000000);
  EXPECT_EQ(s.total_count, 1000000);
  EXPECT_EQ(s.min_fid, 1);
  EXPECT_EQ(s.max_fid, 1000000);
  EXPECT_EQ(s.min_points, 1);
  EXPECT_EQ(s.max_points, 1);
  EXPECT_EQ(s.mean_points, 1.0);
  EXPECT_EQ(s.extent.minx, 0.0);
  EXPECT_EQ(s.extent.maxx, 999.0);
  EXPECT_EQ(s.extent.maxy, 1000.0);
  // Points have neither area nor length, so these means are exactly 0 even over a million rows.
  EXPECT_EQ(s.mean_area, 0.0);
  EXPECT_EQ(s.mean_length, 0.0);
}

}  // namespace
}  // namespace dbcatalog_test
