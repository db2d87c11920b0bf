// The longest-text guard: a query whose first word is followed by the marker
// /*vak:longest_text=N*/ (or a cursor declared for one) is refused with 22001,
// naming the column and the limit, when a row it sends holds an unbounded
// text (text, varchar or bpchar without a length) of more than N bytes; the
// same query without the marker, bounded texts and binary values pass.
#include <gtest/gtest.h>

#include <string>

#include "testing/pg.h"

using vak::testing::OdbcSession;

namespace {

void connect(OdbcSession& s) {
  ASSERT_TRUE(s.connect_as_admin()) << s.error();
  // The guard comes with the extension's library, loaded by its first call.
  ASSERT_EQ(s.scalar("SELECT vakext.vak_session_get_int('loaded', 0)"), "0") << s.error();
}

}  // namespace

TEST(TextGuard, RefusesAMarkedQuerysLongTextsOnly) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  // 2 MiB that compress to a few KB: the raw size counts. "ä" is two bytes.
  ASSERT_TRUE(
      s.exec("CREATE TEMP TABLE guarded (id int, doc text, v varchar, v8 varchar(8), b bpchar, "
             "c4 char(4), y bytea, big text)"))
      << s.error();
  ASSERT_TRUE(
      s.exec("INSERT INTO guarded VALUES (1, repeat('x', 20), repeat('y', 20), 'abcdefgh', "
             "'bpch', 'abcd', '\\x00112233445566778899aabbccddeeff'::bytea, repeat('z', 2097152))"))
      << s.error();

  struct Case {
    std::string sql;
    const char* refused;  // the column named, or nullptr when the rows pass
  };
  const Case cases[] = {
      {"SELECT /*vak:longest_text=19*/ id, doc FROM guarded",
       "column \"doc\" holds 20 bytes, past the longest text of 19"},
      {"SELECT /*vak:longest_text=20*/ id, doc, v FROM guarded", nullptr},  // exactly the limit
      {"  select\n\t/*vak:longest_text=19*/ v FROM guarded", "column \"v\" holds 20 bytes"},
      {"SELECT /*vak:longest_text=3*/ b FROM guarded", "column \"b\" holds 4 bytes"},
      {"SELECT /*vak:longest_text=1048576*/ id, big AS long_one FROM guarded",
       "column \"long_one\" holds 2097152 bytes, past the longest text of 1048576"},
      {"WITH /*vak:longest_text=1048576*/ q AS (SELECT big FROM guarded) SELECT * FROM q",
       "column \"big\" holds 2097152 bytes"},
      {"SELECT /*vak:longest_text=5*/ 'ä€ö'::text AS m", "column \"m\" holds 7 bytes"},
      {"SELECT /*vak:longest_text=7*/ 'ä€ö'::text AS m", nullptr},
      // Bounded texts, binary values and other types are not the guard's.
      {"SELECT /*vak:longest_text=3*/ v8, c4, y, id FROM guarded", nullptr},
      // Without the marker, or with one that is not exactly it or not there,
      // untouched.
      {"SELECT doc, big FROM guarded", nullptr},
      {"/*vak:longest_text=3*/ SELECT doc FROM guarded", nullptr},
      {"SELECT 1, /*vak:longest_text=3*/ doc FROM guarded", nullptr},
      {"SELECT /* vak:longest_text=3*/ doc FROM guarded", nullptr},
      {"SELECT /*vak:longest_text=03*/ doc FROM guarded", nullptr},
      {"SELECT /*vak:longest_text=3 */ doc FROM guarded", nullptr},
      {"SELECT /*vak:longest_text=99999999999*/ doc FROM guarded", nullptr},
      // Rows that stay in the server are not refused.
      {"SELECT /*vak:longest_text=3*/ count(*) FROM (SELECT doc FROM guarded) q", nullptr},
  };
  for (const Case& c : cases) {
    const auto rows = s.query(c.sql);
    if (c.refused == nullptr) {
      EXPECT_TRUE(rows) << c.sql << ": " << s.error();
      continue;
    }
    EXPECT_FALSE(rows) << c.sql;
    EXPECT_EQ(s.sqlstate(), "22001") << c.sql;
    EXPECT_NE(s.error().find(c.refused), std::string::npos) << c.sql << ": " << s.error();
  }
}

TEST(TextGuard, ACursorDeclaredForAMarkedQueryIsRefusedAtItsFetch) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  ASSERT_TRUE(s.exec("CREATE TEMP TABLE guarded_rows (id int, doc text)")) << s.error();
  ASSERT_TRUE(s.exec("INSERT INTO guarded_rows VALUES (1, 'short'), (2, repeat('ü', 6))")) << s.error();
  ASSERT_TRUE(s.set_autocommit(false)) << s.error();
  ASSERT_TRUE(
      s.exec("DECLARE \"c \"\"1\" NO SCROLL CURSOR WITH HOLD FOR\n  SELECT /*vak:longest_text=11*/ id, "
             "doc FROM guarded_rows ORDER BY id"))
      << s.error();
  EXPECT_EQ(s.scalar("FETCH 1 FROM \"c \"\"1\""), "1") << s.error();
  EXPECT_FALSE(s.query("FETCH 1 FROM \"c \"\"1\""));
  EXPECT_EQ(s.sqlstate(), "22001");
  EXPECT_NE(s.error().find("column \"doc\" holds 12 bytes, past the longest text of 11"), std::string::npos)
      << s.error();
  ASSERT_TRUE(s.end_transaction(false)) << s.error();
  // A held cursor keeps its rows not yet fetched at the commit: the commit
  // is never refused for them (the session refuses the value when read).
  ASSERT_TRUE(
      s.exec("DECLARE held CURSOR WITH HOLD FOR SELECT /*vak:longest_text=11*/ id, doc FROM "
             "guarded_rows ORDER BY id"))
      << s.error();
  EXPECT_EQ(s.scalar("FETCH 1 FROM held"), "1") << s.error();
  ASSERT_TRUE(s.end_transaction(true)) << s.error();
  EXPECT_EQ(s.scalar("FETCH 1 FROM held"), "2") << s.error();
  ASSERT_TRUE(s.exec("CLOSE held")) << s.error();
  ASSERT_TRUE(s.end_transaction(true)) << s.error();
  // An unmarked cursor over the same rows passes.
  ASSERT_TRUE(s.exec("DECLARE plain CURSOR FOR SELECT id, doc FROM guarded_rows ORDER BY id")) << s.error();
  const auto rows = s.query("FETCH 2 FROM plain");
  ASSERT_TRUE(rows) << s.error();
  EXPECT_EQ(rows->size(), 2u);
  ASSERT_TRUE(s.end_transaction(false)) << s.error();
}

// The same marker refuses a row with a date, timestamp or timestamp with
// time zone outside the years 1 to 9999 (as the session's zone shows it):
// 22008 naming the column and the value; the first and last days pass.
TEST(TextGuard, RefusesAMarkedQuerysDatesOutsideTheCarriedYears) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  ASSERT_TRUE(s.exec("SET TIME ZONE 'Asia/Tokyo'")) << s.error();
  ASSERT_TRUE(s.exec("CREATE DOMAIN pg_temp.day AS date")) << s.error();
  const struct {
    const char* value;  // a select list item named v
    const char* refused;
  } cases[] = {
      {"date '0001-01-01'", nullptr},
      {"date '9999-12-31'", nullptr},
      {"timestamp '9999-12-31 23:59:59.999999'", nullptr},
      {"timestamptz '0001-01-01 00:00:00+09'", nullptr},
      {"date '10000-01-01'", "column \"v\" holds 10000-01-01, outside the years 1 to 9999"},
      {"date '0001-12-31 BC'", "column \"v\" holds 0001-12-31 BC, outside"},
      {"date 'infinity'", "column \"v\" holds infinity, outside"},
      {"'12000-06-01'::pg_temp.day", "column \"v\" holds 12000-06-01, outside"},
      {"timestamp '10000-01-01 00:00:00'", "column \"v\" holds 10000-01-01 00:00:00, outside"},
      {"timestamp '0001-01-01 00:00:00 BC'", "column \"v\" holds 0001-01-01 00:00:00 BC, outside"},
      {"timestamp '-infinity'", "column \"v\" holds -infinity, outside"},
      // 23:00 UTC on the last day is the next year in Tokyo.
      {"timestamptz '9999-12-31 23:00:00+00'", "column \"v\" holds 10000-01-01 08:00:00+09, outside"},
      {"timestamptz '0001-01-01 00:00:00+10'", "column \"v\" holds 0001-12-31 23:"},
  };
  for (const auto& c : cases) {
    const std::string marked = std::string("SELECT /*vak:longest_text=8*/ 1 AS id, ") + c.value + " AS v";
    const auto rows = s.query(marked);
    if (c.refused == nullptr) {
      EXPECT_TRUE(rows) << marked << ": " << s.error();
    } else {
      EXPECT_FALSE(rows) << marked;
      EXPECT_EQ(s.sqlstate(), "22008") << marked;
      EXPECT_NE(s.error().find(c.refused), std::string::npos) << marked << ": " << s.error();
    }
    // Unmarked, the database's own answer.
    EXPECT_TRUE(s.query(std::string("SELECT ") + c.value + " AS v")) << c.value << ": " << s.error();
  }
}
