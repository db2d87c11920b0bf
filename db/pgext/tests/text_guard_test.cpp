// The longest-text guard: in a session started with vak.longest_text=N,
// every row sent to the client (whatever the statement's text, a cursor's
// FETCH, also of a cursor held past its commit) is refused with 22001,
// naming the column and the limit, when it holds a text (text, varchar or
// bpchar, also through a domain, that can hold more than N bytes) of more
// than N bytes; other sessions are untouched. A query whose first word is
// followed by the marker /*vak:longest_text=N*/ (or a cursor declared for
// one), as sessions of an earlier release send, is refused the same way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/pg.h"

using vak::testing::OdbcSession;

namespace {

void load_guard(OdbcSession& s) {
  // The guard comes with the extension's library, loaded by its first call.
  ASSERT_EQ(s.scalar("SELECT vakext.vak_session_get_int('loaded', 0)"), "0") << s.error();
}

void connect(OdbcSession& s) {
  ASSERT_TRUE(s.connect_as_admin()) << s.error();
  load_guard(s);
}

// A session started with a setting (vak.longest_text, vak.longest_blob) at
// `value`, as the server's are.
void connect_with_setting(OdbcSession& s, const std::string& setting, int value) {
  const auto facts = vak::testing::pg_facts();
  ASSERT_TRUE(facts);
  ASSERT_TRUE(s.connect(vak::testing::odbc_connection_string(*facts, facts->user,
                                                             vak::testing::pg_password(*facts, facts->user)) +
                        ";pqopt={options='-c" + setting + "=" + std::to_string(value) + "'}"))
      << s.error();
  load_guard(s);
}

void connect_with_limit(OdbcSession& s, int limit) { connect_with_setting(s, "vak.longest_text", limit); }

// Whether a statement's rows come, or the statement is refused naming
// `refused` (nullptr: they come).
void expect_read(OdbcSession& s, const std::string& sql, const char* refused) {
  const auto rows = s.query(sql);
  if (refused == nullptr) {
    EXPECT_TRUE(rows) << sql << ": " << s.error();
    return;
  }
  EXPECT_FALSE(rows) << sql;
  EXPECT_EQ(s.sqlstate(), "22001") << sql;
  EXPECT_NE(s.error().find(refused), std::string::npos) << sql << ": " << s.error();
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
      // Bounded texts that cannot hold more than the limit (4 bytes a
      // character), binary values and other types are not the guard's; a
      // bounded text that can is checked by its value.
      {"SELECT /*vak:longest_text=32*/ v8, c4, y, id FROM guarded", nullptr},
      {"SELECT /*vak:longest_text=31*/ v8 FROM guarded", nullptr},
      {"SELECT /*vak:longest_text=7*/ c4, v8 FROM guarded", "column \"v8\" holds 8 bytes"},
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
  for (const Case& c : cases) expect_read(s, c.sql, c.refused);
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

// The session's setting guards every read, whatever the statement's text:
// the cases the marker cannot reach, wide bounded texts, domains, a
// parallel plan (the column named by the result, not by a plan node), a
// cursor's FETCH and the FETCH of a cursor held past its commit. The
// setting stays for the session; a session without it is untouched.
TEST(TextGuard, TheSessionsSettingGuardsEveryRead) {
  VAK_REQUIRE_DATABASE();
  OdbcSession admin;
  connect(admin);
  // A plain table, so that a parallel plan may scan it.
  const std::string table = "guard_setting_" + std::to_string(::getpid());
  ASSERT_TRUE(admin.exec("DROP TABLE IF EXISTS " + table + "; DROP DOMAIN IF EXISTS " + table +
                         "_d; CREATE DOMAIN " + table + "_d AS varchar(1048577); CREATE TABLE " + table +
                         " (id int, doc text, w varchar(1048577), c char(6), d " + table +
                         "_d, v8 varchar(8)); INSERT INTO " + table +
                         " SELECT g, repeat('x', 20), repeat('w', 21), 'cccccc', repeat('d', 22), 'abcdefgh' "
                         "FROM generate_series(1, 3) g"))
      << admin.error();
  {
    OdbcSession s;
    connect_with_limit(s, 19);
    const std::string from = " FROM " + table;
    struct Case {
      std::string sql;
      const char* refused;
    };
    const Case cases[] = {
        {"SELECT id, doc" + from, "column \"doc\" holds 20 bytes, past the longest text of 19"},
        {"(SELECT id, doc" + from + ")", "column \"doc\""},
        {"/* c */ SELECT id, doc" + from, "column \"doc\""},
        {"-- c\nSELECT id, doc" + from, "column \"doc\""},
        {"SELECT'x', doc" + from, "column \"doc\""},
        {"SELECT/*c*/ doc AS named" + from, "column \"named\""},
        {"TABLE " + table, "column \"doc\""},
        {"SELECT id, w" + from, "column \"w\" holds 21 bytes"},
        {"SELECT id, d" + from, "column \"d\" holds 22 bytes"},
        {"SELECT doc AS u" + from + " UNION ALL SELECT doc" + from, "column \"u\""},
        // Narrow bounded texts, and short values, pass.
        {"SELECT id, c, v8" + from, nullptr},
        {"SELECT id, left(doc, 19) AS doc" + from, nullptr},
    };
    for (const Case& c : cases) expect_read(s, c.sql, c.refused);
    // Under a parallel plan the rows come through a gather node.
    ASSERT_TRUE(
        s.exec("SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET "
               "min_parallel_table_scan_size = 0; SET force_parallel_mode = on"))
        << s.error();
    expect_read(s, "SELECT id, doc AS parallel_doc" + from, "column \"parallel_doc\" holds 20 bytes");
    // The setting is the session's: no SET changes it, RESET keeps it.
    EXPECT_FALSE(s.exec("SET vak.longest_text = 0"));
    ASSERT_TRUE(s.exec("RESET ALL")) << s.error();
    EXPECT_EQ(s.scalar("SHOW vak.longest_text"), "19");

    // A cursor: refused at the FETCH that would send the row, before and
    // after the commit of its transaction (the rows of a held cursor then
    // come from the store the commit filled).
    ASSERT_TRUE(s.exec("CREATE TEMP TABLE rows_held (id int, doc text)")) << s.error();
    ASSERT_TRUE(s.exec("INSERT INTO rows_held VALUES (1, 'short'), (2, 'short'), (3, repeat('ü', 10))"))
        << s.error();
    ASSERT_TRUE(s.set_autocommit(false)) << s.error();
    ASSERT_TRUE(s.exec("DECLARE held CURSOR WITH HOLD FOR SELECT id, doc FROM rows_held ORDER BY id"))
        << s.error();
    EXPECT_EQ(s.scalar("FETCH 1 FROM held"), "1") << s.error();
    ASSERT_TRUE(s.end_transaction(true)) << s.error();  // the commit is never refused for its rows
    EXPECT_EQ(s.scalar("FETCH 1 FROM held"), "2") << s.error();
    expect_read(s, "FETCH 1 FROM held", "column \"doc\" holds 20 bytes");
    ASSERT_TRUE(s.end_transaction(false)) << s.error();
    ASSERT_TRUE(s.exec("DECLARE plain CURSOR FOR SELECT id, doc FROM rows_held ORDER BY id")) << s.error();
    EXPECT_TRUE(s.exec("MOVE 2 IN plain")) << s.error();  // a MOVE sends nothing
    expect_read(s, "FETCH 1 FROM plain", "column \"doc\" holds 20 bytes");
    ASSERT_TRUE(s.end_transaction(false)) << s.error();
  }
  // A session without the setting reads them all.
  for (const char* sql : {"SELECT id, doc, w, d FROM ", "(SELECT doc FROM "})
    EXPECT_TRUE(admin.query(std::string(sql) + table + (sql[0] == '(' ? ")" : ""))) << admin.error();
  EXPECT_EQ(admin.scalar("SHOW vak.longest_text"), "0");
  ASSERT_TRUE(admin.exec("DROP TABLE " + table + "; DROP DOMAIN " + table + "_d")) << admin.error();
}

// The guard refuses a row with a date, timestamp or timestamp with time
// zone outside the years 1 to 9999 (as the session's zone shows it): 22008
// naming the column and the value; the first and last days pass. A session
// without the setting gets the database's own answer.
TEST(TextGuard, RefusesAMarkedQuerysDatesOutsideTheCarriedYears) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s, plain;
  connect_with_limit(s, 8);
  connect(plain);
  ASSERT_TRUE(s.exec("SET TIME ZONE 'Asia/Tokyo'")) << s.error();
  ASSERT_TRUE(s.exec("CREATE DOMAIN pg_temp.day AS date")) << s.error();
  ASSERT_TRUE(plain.exec("CREATE DOMAIN pg_temp.day AS date")) << plain.error();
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
    const std::string marked = std::string("SELECT 1 AS id, ") + c.value + " AS v";
    const auto rows = s.query(marked);
    if (c.refused == nullptr) {
      EXPECT_TRUE(rows) << marked << ": " << s.error();
    } else {
      EXPECT_FALSE(rows) << marked;
      EXPECT_EQ(s.sqlstate(), "22008") << marked;
      EXPECT_NE(s.error().find(c.refused), std::string::npos) << marked << ": " << s.error();
    }
    EXPECT_TRUE(plain.query(std::string("SELECT ") + c.value + " AS v")) << c.value << ": " << plain.error();
  }
}

// The blob guard: in a session started with vak.longest_blob=N (the
// worker's, with the instance's MAXBLOBSIZE), every row sent to the client
// with a binary value (bytea, also through a domain) of more than N bytes is
// refused with 22001 before it is sent, naming the column and the limit,
// whatever the statement's text; shapes (VK_AsVak, the companion column
// beside the spatial column, through CASE, sorts, unions and subqueries)
// and the server's own reads marked /*vak:blobs_free*/ are left to their own
// bounds.
// Values of the other variable-length types are held to the limits too:
// xml to the blob limit, json, jsonb and arrays to the longest text, by
// their raw size; numbers and short values pass.
TEST(TextGuard, OtherLongValuesAreHeldToTheLimits) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  const auto facts = vak::testing::pg_facts();
  ASSERT_TRUE(facts);
  ASSERT_TRUE(s.connect(vak::testing::odbc_connection_string(*facts, facts->user,
                                                             vak::testing::pg_password(*facts, facts->user)) +
                        ";pqopt={options='-cvak.longest_text=1000 -cvak.longest_blob=500'}"))
      << s.error();
  load_guard(s);
  const struct {
    std::string sql;
    const char* refused;
  } cases[] = {
      {"SELECT xmlelement(name a, repeat('x', 600)) AS v",
       "\"v\" holds 607 bytes, past the largest blob of 500"},
      {"SELECT xmlelement(name a, repeat('x', 400)) AS v", nullptr},
      {"SELECT to_json(repeat('x', 1200)) AS v", "\"v\" holds 1202 bytes, past the longest text of 1000"},
      {"SELECT to_jsonb(repeat('x', 1200)) AS v", "\"v\" holds"},
      {"SELECT array_fill('x'::text, ARRAY[600]) AS v", "\"v\" holds"},
      {"SELECT to_json(repeat('x', 900)) AS v, 10::numeric ^ 900 AS n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_read(s, c.sql, c.refused);
  }
}

TEST(BlobGuard, RefusesABinaryValuePastTheLimitOnEveryReadButShapes) {
  VAK_REQUIRE_DATABASE();
  OdbcSession admin;
  ASSERT_TRUE(admin.connect_as_admin()) << admin.error();
  const std::string t = "blob_guard_" + std::to_string(::getpid());
  // 200-byte values; a line of 20 points is a 329-byte shape, its companion
  // 200 bytes.
  ASSERT_TRUE(admin.exec("DROP TABLE IF EXISTS " + t + "; DROP DOMAIN IF EXISTS " + t + "_d; CREATE DOMAIN " +
                         t + "_d AS bytea; CREATE TABLE " + t + " (id int, y bytea, yd " + t +
                         "_d, txt text, shape geometry, shape_vkx bytea); "
                         "INSERT INTO " +
                         t +
                         " SELECT g, convert_to(repeat('y', 200), 'UTF8'), convert_to(repeat('d', 200), "
                         "'UTF8'), repeat('t', 200), ST_MakeLine(ARRAY(SELECT ST_MakePoint(p, p) FROM "
                         "generate_series(1, 20) p)), convert_to(repeat('c', 200), 'UTF8') "
                         "FROM generate_series(1, 3) g"))
      << admin.error();
  {
    OdbcSession s;
    connect_with_setting(s, "vak.longest_blob", 100);
    const std::string from = " FROM " + t;
    const std::string past = " holds 200 bytes, past the largest blob of 100";
    struct Case {
      std::string sql;
      std::string refused;  // empty: the rows pass
    };
    const Case cases[] = {
        {"SELECT id, y" + from, "column \"y\"" + past},
        {"SELECT yd" + from, "column \"yd\"" + past},
        {"(SELECT id, y" + from + ")", "column \"y\""},
        {"/* c */ SELECT y" + from, "column \"y\""},
        {"-- c\nSELECT y" + from, "column \"y\""},
        {"TABLE " + t, "column \"y\""},
        {"SELECT txt::bytea AS v" + from, "column \"v\""},
        {"SELECT convert_to(txt, 'UTF8') AS c" + from, "column \"c\""},
        {"SELECT repeat('x', 200)::bytea AS r", "column \"r\""},
        {"SELECT y AS u" + from + " UNION ALL SELECT y" + from, "column \"u\""},
        {"SELECT y" + from + " ORDER BY txt", "column \"y\""},
        // A value no longer than the limit, text and short values pass.
        {"SELECT substring(y FROM 1 FOR 100) AS y, txt" + from, ""},
        // Shapes and their companions are bounded by the points of a shape.
        {"SELECT vakext.VK_AsVak(shape) AS shape, shape_vkx" + from + " ORDER BY id DESC", ""},
        {"SELECT CASE WHEN id = 2 THEN ''::bytea ELSE vakext.VK_AsVak(shape) END AS s, CASE WHEN id = 2 THEN "
         "NULL "
         "ELSE shape_vkx END" +
             from,
         ""},
        {"SELECT vakext.VK_AsVak(shape) AS s" + from + " UNION ALL SELECT vakext.VK_AsVak(shape)" + from, ""},
        {"SELECT s FROM (SELECT vakext.VK_AsVak(shape) AS s, random()" + from + " OFFSET 0) q", ""},
        {"SELECT CASE WHEN id = 1 THEN repeat('x', 200)::bytea ELSE vakext.VK_AsVak(shape) END AS s" + from,
         "column \"s\""},
        {"SELECT id, shape_vkx || ''::bytea AS joined" + from, "column \"joined\""},
        // The server's own reads, marked behind the first word.
        {"SELECT /*vak:blobs_free*/ id, y" + from, ""},
        {"SELECT /* vak:blobs_free*/ id, y" + from, "column \"y\""},
        {"SELECT id, /*vak:blobs_free*/ y" + from, "column \"y\""},
    };
    for (const Case& c : cases) expect_read(s, c.sql, c.refused.empty() ? nullptr : c.refused.c_str());

    // A cursor is refused at the FETCH that would send the row.
    ASSERT_TRUE(s.set_autocommit(false)) << s.error();
    ASSERT_TRUE(s.exec("DECLARE c CURSOR FOR SELECT id, y" + from)) << s.error();
    expect_read(s, "FETCH 1 FROM c", "column \"y\"");
    ASSERT_TRUE(s.end_transaction(false)) << s.error();
    // The setting is the session's: no SET changes it.
    EXPECT_FALSE(s.exec("SET vak.longest_blob = 0"));
    ASSERT_TRUE(s.end_transaction(false)) << s.error();
    EXPECT_EQ(s.scalar("SHOW vak.longest_blob"), "100");
  }
  // A session without the setting reads them all.
  EXPECT_TRUE(admin.query("SELECT y, yd, repeat('x', 200)::bytea FROM " + t)) << admin.error();
  ASSERT_TRUE(admin.exec("DROP TABLE " + t + "; DROP DOMAIN " + t + "_d")) << admin.error();
}

// A message that quotes a long value reaches the client and the log cut to
// a bounded length, its beginning kept; the cluster rotates its log by size.
TEST(BoundedMessages, ALongMessageIsCutBeforeTheClientAndTheLogGetIt) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  ASSERT_TRUE(s.connect_as_admin()) << s.error();
  ASSERT_EQ(s.scalar("SELECT vakext.vak_session_get_int('loaded', 0)"), "0") << s.error();
  const std::string marker = "cutmark" + std::to_string(::getpid());
  for (const std::string& sql : {"SELECT ('" + marker + "' || repeat('x', 1000000))::int",
                                 "SELECT ('" + marker + "' || repeat('\u00e4', 500000))::int"}) {
    EXPECT_FALSE(s.query(sql));
    EXPECT_EQ(s.sqlstate(), "22P02") << s.error();
    EXPECT_NE(s.error().find("invalid input syntax for type integer: \"" + marker), std::string::npos)
        << s.error().substr(0, 200);
    EXPECT_LT(s.error().size(), 2600u);
  }
  // The short messages stay whole.
  EXPECT_FALSE(s.query("SELECT 'short'::int"));
  EXPECT_NE(s.error().find("invalid input syntax for type integer: \"short\""), std::string::npos)
      << s.error();

  EXPECT_EQ(s.scalar("SHOW logging_collector"), "on");
  EXPECT_EQ(s.scalar("SHOW log_rotation_size"), "10MB");
  // The log's lines of the messages are cut too.
  const char* sock = std::getenv("VAK_PGSOCKDIR");
  if (sock == nullptr) return;
  namespace fs = std::filesystem;
  // The log's collector writes a moment later: read until both are there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t seen = 0, longest = 0;
  while (seen < 2 && std::chrono::steady_clock::now() < deadline) {
    seen = longest = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(sock) / "log", ec)) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find(marker + "xx") == std::string::npos &&
            line.find(marker + "\u00e4") == std::string::npos)
          continue;
        ++seen;
        longest = std::max(longest, line.size());
      }
    }
    ASSERT_FALSE(ec) << ec.message();
    if (seen < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(seen, 2u);
  EXPECT_LT(longest, 2600u);
}
