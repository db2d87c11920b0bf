// The blob guard and the bounded messages of the extension's library.
//
// In a session started with vak.longest_blob=N (the worker's, with the
// instance's MAXBLOBSIZE), every row sent to the client with a binary value
// (bytea, also through a domain) of more than N bytes is refused with 22001
// before it is sent, naming the column and the limit, whatever the
// statement's text; shapes (VK_AsVak, the companion column beside the
// spatial column, through CASE, sorts, unions and subqueries) and the
// server's own reads marked /*vak:blobs_free*/ are left to their own bounds.
//
// Every message the server logs is cut to a bounded length before the log
// and the client get it, and the cluster scripts/pg makes rotates its log by
// size.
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

// A session started with vak.longest_blob=limit (and the library loaded).
void connect_with_blob_limit(OdbcSession& s, int limit) {
  const auto facts = vak::testing::pg_facts();
  ASSERT_TRUE(facts);
  ASSERT_TRUE(s.connect(vak::testing::odbc_connection_string(*facts, facts->user,
                                                             vak::testing::pg_password(*facts, facts->user)) +
                        ";pqopt={options='-cvak.longest_blob=" + std::to_string(limit) + "'}"))
      << s.error();
  ASSERT_EQ(s.scalar("SELECT vakext.vak_session_get_int('loaded', 0)"), "0") << s.error();
}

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
    connect_with_blob_limit(s, 100);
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
        {"SELECT VK_AsVak(shape) AS shape, shape_vkx" + from + " ORDER BY id DESC", ""},
        {"SELECT CASE WHEN id = 2 THEN ''::bytea ELSE VK_AsVak(shape) END AS s, CASE WHEN id = 2 THEN NULL "
         "ELSE shape_vkx END" +
             from,
         ""},
        {"SELECT VK_AsVak(shape) AS s" + from + " UNION ALL SELECT VK_AsVak(shape)" + from, ""},
        {"SELECT s FROM (SELECT VK_AsVak(shape) AS s, random()" + from + " OFFSET 0) q", ""},
        {"SELECT CASE WHEN id = 1 THEN repeat('x', 200)::bytea ELSE VK_AsVak(shape) END AS s" + from,
         "column \"s\""},
        {"SELECT id, shape_vkx || ''::bytea AS joined" + from, "column \"joined\""},
        // The server's own reads, marked behind the first word.
        {"SELECT /*vak:blobs_free*/ id, y" + from, ""},
        {"SELECT /* vak:blobs_free*/ id, y" + from, "column \"y\""},
        {"SELECT id, /*vak:blobs_free*/ y" + from, "column \"y\""},
    };
    for (const Case& c : cases) expect_read(s, c.sql, c.refused.empty() ? nullptr : c.refused.c_str());

    // A cursor is refused at the FETCH that would send the row; a marked
    // one passes.
    ASSERT_TRUE(s.set_autocommit(false)) << s.error();
    ASSERT_TRUE(s.exec("DECLARE c CURSOR FOR SELECT id, y" + from)) << s.error();
    expect_read(s, "FETCH 1 FROM c", "column \"y\"");
    ASSERT_TRUE(s.end_transaction(false)) << s.error();
    ASSERT_TRUE(s.exec("DECLARE m CURSOR WITH HOLD FOR SELECT /*vak:blobs_free*/ id, y" + from)) << s.error();
    ASSERT_TRUE(s.end_transaction(true)) << s.error();
    expect_read(s, "FETCH 2 FROM m", nullptr);
    ASSERT_TRUE(s.exec("CLOSE m")) << s.error();
    ASSERT_TRUE(s.end_transaction(true)) << s.error();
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
    EXPECT_NE(s.error().find("..."), std::string::npos);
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
