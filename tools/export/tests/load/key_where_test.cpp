// The where clause of a record's key columns: one condition per type, NULL,
// quotes, round-trip floating values, dates to the second, refused names
// and types, and several keys in their given order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "export/key_where.h"
#include "export/vakxfile.h"

namespace {

// The struct starts zeroed and at most sizeof c.name - 1 bytes are copied, so the name stays
// terminated however long the argument is.
COLUMN_DEF column(const char* name, int32_t type, int16_t decimals = 0) {
  COLUMN_DEF c{};
  std::strncpy(c.name, name, sizeof c.name - 1);
  c.type = type;
  c.size = 20;
  c.decimal_digits = decimals;
  return c;
}

// The text starts as "unchanged" so that a call which leaves its output alone can be told from one
// that clears it; the refusals below expect an empty string. Indicator 2 goes with a present
// value, 1 with NULL.
std::string condition(const COLUMN_DEF& c, const void* value, int16_t indicator = 2, int* rc = nullptr) {
  std::string text = "unchanged";
  const int status = S_vakimp_keyCondition(c.name, &c, value, indicator, &text);
  if (rc != nullptr) *rc = status;
  return text;
}

TEST(KeyCondition, OneConditionPerType) {
  const int16_t small = -7;
  const int32_t integer = 2147483647;
  const float f37 = 3.7f;
  const float tenth = 0.1f;
  const double d = 0.1;
  const double big = 1e300;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = -std::numeric_limits<double>::infinity();
  // The value already holds a doubled quote. Every quote is doubled on its own, so the pair
  // becomes four and the literal reads back as the same characters.
  const char quoted[] = "O'Brien''s";
  // The characters are a\' OR 1=1 --. With only the quote doubled, a server that reads backslashes
  // as escapes would take \' as a quote and end the literal at the next one, so the backslash is
  // doubled too.
  const char backslash[] = "a\\' OR 1=1 --";
  // Fields run from seconds up to years as in struct tm: month 1 is February and year 124 is 1900
  // + 124 = 2024. Likewise -1800 below gives year 100, printed with four digits.
  const VK_DATE date{9, 5, 13, 29, 1, 124, 0, 0, 0};          // 2024-02-29 13:05:09
  const VK_DATE early{0, 0, 0, 1, 0, -1800, 0, 0, 0};         // year 100
  // The last field is -421, that is -1 minus 420 microseconds, and comes out as the six digits
  // .000420. With 0 there, as in the two dates above, no fraction is printed.
  const VK_DATE micro{9, 5, 13, 29, 1, 124, 0, 0, -1 - 420};  // and 420 microseconds
  struct Case {
    COLUMN_DEF column;
    const void* value;
    const char* expected;
  } cases[] = {
      {column("k", VK_SMALLINT), &small, "k = -7"},
      {column("k", VK_INTEGER), &integer, "k = 2147483647"},
      // Never cut to the column's decimals (one digit would make 3.7 a 4).
      {column("k", VK_FLOAT, 0), &f37, "k = '3.7'"},
      {column("k", VK_FLOAT, 2), &tenth, "k = '0.1'"},
      {column("k", VK_DOUBLE, 1), &d, "k = '0.1'"},
      {column("k", VK_DOUBLE), &big, "k = '1e+300'"},
      {column("k", VK_FLOAT), &nan, "k = 'NaN'"},
      {column("k", VK_DOUBLE), &inf, "k = '-Infinity'"},
      {column("name", VK_STRING), quoted, "name = 'O''Brien''''s'"},
      // A value with a backslash goes as an escape literal, read one way
      // whatever standard_conforming_strings says.
      {column("name", VK_STRING), backslash, "name = E'a\\\\'' OR 1=1 --'"},
      {column("name", VK_STRING), "c:\\dir\\", "name = E'c:\\\\dir\\\\'"},
      {column("name", VK_STRING), "", "name = ''"},
      {column("stamp", VK_DATE_TYPE), &date, "stamp = TIMESTAMP '2024-02-29 13:05:09'"},
      {column("stamp", VK_DATE_TYPE), &early, "stamp = TIMESTAMP '0100-01-01 00:00:00'"},
      {column("stamp", VK_DATE_TYPE), &micro, "stamp = TIMESTAMP '2024-02-29 13:05:09.000420'"},
  };
  for (const Case& c : cases) {
    int rc = -99;
    EXPECT_EQ(condition(c.column, c.value, 2, &rc), c.expected);
    EXPECT_EQ(rc, 0) << c.expected;
  }
}

TEST(KeyCondition, FloatingLiteralsReadBackExactly) {
  // 16777217 is 2^24 + 1, which a float cannot hold, so the value under test is already 16777216;
  // 9007199254740993 in the double list is 2^53 + 1 and behaves the same way. The comparison must
  // be exact, not within a tolerance.
  for (const float f : {3.7f, 1.0f / 3.0f, 16777217.0f, 1e-38f, 3.4028235e38f}) {
    const std::string text = condition(column("k", VK_FLOAT), &f);
    const size_t from = text.find('\'') + 1;
    // The digits are parsed with strtof, as the value was a float: read as a double, 3.7 would
    // differ from 3.7f.
    EXPECT_EQ(std::strtof(text.substr(from, text.find('\'', from) - from).c_str(), nullptr), f) << text;
  }
  for (const double d : {3.7, 1.0 / 3.0, 9007199254740993.0, 5e-324, 1.7976931348623157e308}) {
    const std::string text = condition(column("k", VK_DOUBLE), &d);
    const size_t from = text.find('\'') + 1;
    EXPECT_EQ(std::strtod(text.substr(from, text.find('\'', from) - from).c_str(), nullptr), d) << text;
  }
}

TEST(KeyCondition, NullsRefusalsAndNames) {
  const int32_t v = 1;
  int rc = 0;
  // NULL of any type, even one that cannot be compared.
  for (const int32_t type : {VK_INTEGER, VK_STRING, VK_DATE_TYPE, VK_BLOB}) {
    // The indicator decides before the type and the value pointer are looked at. The same null
    // pointer with indicator 2 gives -65 further down.
    EXPECT_EQ(condition(column("k", type), nullptr, 1, &rc), "k IS NULL");
    EXPECT_EQ(rc, 0);
  }
  struct Refusal {
    COLUMN_DEF column;
    int status;
  } refusals[] = {
      {column("k", VK_BLOB), -1},      {column("k", VK_SHAPE), -1},
      {column("k", VK_RASTER), -1},    {column("k", 0), -53},
      {column("k", 10), -53},          {column("k", 20), -53},
      {column("", VK_INTEGER), -66},   {column("k; DROP", VK_INTEGER), -66},
      {column("1k", VK_INTEGER), -66}, {column("k\"x", VK_INTEGER), -66},
  };
  // A refusal also clears the text. The name goes into the clause without quotes, which is why an
  // empty name, a leading digit, a blank or a quote character is refused with -66.
  for (const Refusal& r : refusals) {
    EXPECT_EQ(condition(r.column, &v, 2, &rc), "") << r.column.name;
    EXPECT_EQ(rc, r.status) << r.column.name << " " << r.column.type;
  }
  EXPECT_EQ(condition(column("Key_1$", VK_INTEGER), &v, 2, &rc), "Key_1$ = 1");
  EXPECT_EQ(condition(column("k", VK_INTEGER), nullptr, 2, &rc), "");
  EXPECT_EQ(rc, -65);
  std::string text;
  EXPECT_EQ(S_vakimp_keyCondition(nullptr, nullptr, &v, 2, &text), -65);
}

// A handle holding one record of three columns, keyed as the test says.
class KeyWhere : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VK_vakxfile_create(&h_), 0);
    h_->column_count = 3;
    h_->columns = {column("ID", VK_INTEGER), column("NAME", VK_STRING), column("BLOB", VK_BLOB)};
    // The columns borrow the fixture's members. The BLOB column points at id_ just to have a
    // non-null value, since its type alone gets it refused.
    h_->values = {&id_, name_, &id_};
    h_->indicators = {2, 2, 2};
  }
  void TearDown() override {
    h_->values.clear();  // the test's own values
    VK_vakxfile_free(h_);
  }
  void keys(std::vector<const char*> names, std::vector<int16_t> positions,
            std::vector<const char*> qualified = {}) {
    std::vector<char*> list;
    for (const char* n : names) list.push_back(const_cast<char*>(n));
    // The setter comes first because the loops below write into the key arrays by index. A failing
    // ASSERT here leaves this helper but not the calling test.
    ASSERT_EQ(VK_vakxfile_set_key_columns(h_, static_cast<int>(list.size()), list.data()), 0);
    for (size_t i = 0; i < positions.size(); ++i) h_->key_positions[i] = positions[i];
    for (size_t i = 0; i < qualified.size(); ++i) std::strcpy(h_->key_qualified[i], qualified[i]);
  }
  std::string where(int* rc) {
    std::string text = "unchanged";
    *rc = S_vakimp_buildKeyWhere(h_, &text);
    return text;
  }

  vakxfile* h_ = nullptr;
  int32_t id_ = 42;
  char name_[21] = "it's";
};

TEST_F(KeyWhere, KeysInTheirGivenOrderJoinedByAnd) {
  int rc = -99;
  // Positions index the file's columns, so {1, 0} takes NAME before ID. The clause uses what
  // follows the last dot of the qualified name.
  keys({"name", "id"}, {1, 0}, {"vak.t.name", "vak.t.id"});
  EXPECT_EQ(where(&rc), "name = 'it''s' AND id = 42");
  EXPECT_EQ(rc, 0);
  // Without a target name the file column's own name stands.
  keys({"id"}, {0});
  // The key was given as "id", yet the column's own "ID" appears, and nothing is left of the
  // qualified names set by the first call.
  EXPECT_EQ(where(&rc), "ID = 42");
  // NULL key.
  keys({"name", "id"}, {1, 0}, {"db:vak.t.name", "id"});
  // Indicators go by file column, not by key order: index 1 is NAME although it is the first key.
  h_->indicators[1] = 1;
  EXPECT_EQ(where(&rc), "name IS NULL AND id = 42");
}

TEST_F(KeyWhere, AFailingKeyLeavesNoClause) {
  int rc = 0;
  // The first key alone would give a good condition. Keeping it after the second fails would leave
  // a clause that matches more rows than the full key, so the text must end up empty.
  keys({"id", "blob"}, {0, 2});
  EXPECT_EQ(where(&rc), "");
  EXPECT_EQ(rc, -1);
  keys({"id"}, {0}, {"vak.t.id OR 1=1"});
  EXPECT_EQ(where(&rc), "");
  EXPECT_EQ(rc, -66);
  // Position 7 lies beyond the three columns and is refused with the same -66 as a bad name.
  keys({"id"}, {7});
  EXPECT_EQ(where(&rc), "");
  EXPECT_EQ(rc, -66);
  std::string text;
  EXPECT_EQ(S_vakimp_buildKeyWhere(nullptr, &text), -65);
  EXPECT_EQ(S_vakimp_buildKeyWhere(h_, nullptr), -65);
}

}  // namespace
