/*
 * Checks the rules that turn SQLSTATEs, statement texts and connect messages into status codes,
 * and the checks made on login data before a session exists. A failed statement's text gives an
 * object kind, and state and kind together select the rule with its status. Connect failures are
 * first given a more exact state from the server's message. The connection tests compare the built
 * connection string as text, and each open they try is expected to be refused.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "dbcore/sqlstate.h"

namespace {

// One state can have several rules: 42P07 gives -62 for a table but -63 for an index, and 42704
// gives -64 for an index but status 0 with native -634 for a trigger. The lower-case "42p07" shows
// that case is ignored.
TEST(SqlstateTable, TranslatesByContext) {
  struct Case {
    const char* state;
    db_object_kind kind;
    const char* tested;
    int native;
    int status;
  };
  const Case cases[] = {
      {"42P01", db_object_kind::table, "S0002", 0, -37},   {"42p07", db_object_kind::table, "S0001", 0, -62},
      {"42P07", db_object_kind::index, "S0011", 0, -63},   {"42703", db_object_kind::any, "S0022", 0, -38},
      {"42701", db_object_kind::any, "S0021", 0, -19},     {"42704", db_object_kind::index, "S0012", 0, -64},
      {"42704", db_object_kind::trigger, "", -634, 0},     {"42710", db_object_kind::any, "", 0, -51},
      {"42723", db_object_kind::routine, "S0011", 0, -63}, {"42883", db_object_kind::any, "", -674, -51},
      {"42501", db_object_kind::any, "42000", 0, -25},     {"42601", db_object_kind::any, "37000", 0, -42},
      {"23505", db_object_kind::any, "", -239, -51},       {"23502", db_object_kind::any, "", -391, -51},
      {"25P02", db_object_kind::any, "", 0, -51},          {"40P01", db_object_kind::any, "", -289, -49},
      {"55P03", db_object_kind::any, "", -289, -49},       {"57014", db_object_kind::any, "", -213, -51},
      {"08001", db_object_kind::any, "08001", 0, -158},    {"08006", db_object_kind::any, "", 0, -51},
      {"08S01", db_object_kind::any, "", 0, -51},          {"28P01", db_object_kind::any, "28000", -951, -9},
      {"28000", db_object_kind::any, "28000", -951, -9},   {"01004", db_object_kind::any, "01004", 0, -51},
      {"HY000", db_object_kind::any, "", 0, -51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const db_state_rule* rule = db_state_lookup(c.state, c.kind);
    // An assertion, because the rule is dereferenced next; the first state without a rule ends the
    // test.
    ASSERT_NE(rule, nullptr);
    EXPECT_STREQ(rule->tested, c.tested);
    EXPECT_EQ(rule->native, c.native);
    EXPECT_EQ(rule->status, c.status);
  }
  EXPECT_EQ(db_state_lookup("99999"), nullptr);
  // An unknown state falls back to -51, which many listed states carry too, so that status does
  // not show whether a rule exists.
  EXPECT_EQ(db_sqlstate_status("99999"), -51);
  // A deadlock and an unavailable lock, the two states with status -49 above, ask for a rollback;
  // a unique violation does not.
  EXPECT_TRUE(db_sqlstate_needs_rollback("40P01"));
  EXPECT_TRUE(db_sqlstate_needs_rollback("55P03"));
  EXPECT_FALSE(db_sqlstate_needs_rollback("23505"));
}

TEST(SqlstateTable, StatementKinds) {
  // Leading and doubled blanks, lower case and the word "unique" must not hide the index. Read as
  // a table, a 42P07 from this statement would give -62 instead of -63.
  EXPECT_EQ(db_statement_object_kind("  create unique  index i on t(a)"), db_object_kind::index);
  EXPECT_EQ(db_statement_object_kind("DROP INDEX i"), db_object_kind::index);
  EXPECT_EQ(db_statement_object_kind("drop trigger x on t"), db_object_kind::trigger);
  EXPECT_EQ(db_statement_object_kind("CREATE FUNCTION f()"), db_object_kind::routine);
  EXPECT_EQ(db_statement_object_kind("CREATE TABLE t(a int)"), db_object_kind::table);
  EXPECT_EQ(db_statement_object_kind("UPDATE t SET a = 1"), db_object_kind::any);
}

TEST(SqlstateTable, ConnectFailuresFromServerMessages) {
  // The state turns from 08001 to 28000, so by the table above a wrong password gives -9, not the
  // -158 of a failed connection. A message that matches nothing leaves the state as it was.
  EXPECT_STREQ(db_connect_failure_state("08001", "FATAL:  password authentication failed for user \"x\""),
               "28000");
  EXPECT_STREQ(db_connect_failure_state("08001", "FATAL:  database \"nosuch\" does not exist"), "3D000");
  EXPECT_STREQ(db_connect_failure_state("08001", "Connection refused"), "08001");
  EXPECT_STREQ(db_connect_failure_state("IM002", "Data source name not found"), "IM002");
}

TEST(ConnectionChecks, PasswordsAndAdminUser) {
  EXPECT_EQ(DB_instance_check_password("se@cret"), -9);
  EXPECT_EQ(DB_instance_check_password("secret"), 0);
  EXPECT_EQ(DB_instance_check_password(""), -9);
  EXPECT_EQ(DB_instance_check_password(nullptr), -9);
  // These calls pass no connection, so the name alone decides: compared without regard to case and
  // as a whole, which is why "vakx" fails.
  EXPECT_EQ(DB_instance_user_is_vak_admin(nullptr, "VAK"), 1);
  EXPECT_EQ(DB_instance_user_is_vak_admin(nullptr, ""), 0);
  EXPECT_EQ(DB_instance_user_is_vak_admin(nullptr, nullptr), 0);
  EXPECT_EQ(DB_instance_user_is_vak_admin(nullptr, "vakx"), 0);
}

TEST(ConnectionChecks, ConnectionStringQuotesValuesAndMasksPassword) {
  const std::string text = db_connection_string("vak", "u", "p;DSN=other", false);
  // Without the braces the ";" would end the password and "DSN=other" would be read as an
  // attribute of its own.
  EXPECT_NE(text.find("UID=u;PWD={p;DSN=other};"), std::string::npos);
  EXPECT_NE(text.find("Protocol=7.4-2"), std::string::npos);
  EXPECT_NE(text.find("UseDeclareFetch=1;Fetch=1000"), std::string::npos);
  // In PostgreSQL a lock_timeout of 0 means that waiting for a lock has no time limit.
  EXPECT_NE(text.find("lock_timeout=0"), std::string::npos);
  EXPECT_NE(text.find("-cstandard_conforming_strings=on"), std::string::npos);
  const std::string masked = db_connection_string("vak", "u", "secret", true);
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  // The largest blob a session reads, when the caller names one.
  EXPECT_EQ(text.find("vak.longest_blob"), std::string::npos);
  // The blanks around the option make sure the whole number is matched and that it stays apart
  // from its neighbours.
  EXPECT_NE(db_connection_string("vak", "u", "p", false, 1000000).find(" -cvak.longest_blob=1000000 "),
            std::string::npos);
}

TEST(ConnectionChecks, RefusalsBeforeContactingTheServer) {
  // Keeps the results from depending on the environment the tests run in.
  unsetenv("VAK_DATABASE");
  db_connection* c = nullptr;
  EXPECT_EQ(DB_instance_open("other", "vak", "x", nullptr, 0, &c), -162);
  ASSERT_NE(c, nullptr);  // kept for its error record
  // A refused open still hands back a connection, so each one is closed before the next open
  // overwrites c.
  DB_instance_close(c);
  // A brace would end the quoted value: refused as a failed login.
  EXPECT_EQ(DB_instance_open("vak", "vak", "a}b", nullptr, 0, &c), -9);
  // The same password gives -1 here, not the -9 of the open, and the check is made on a connection
  // whose open failed.
  EXPECT_EQ(DB_instance_check_dba_password(c, "a}b"), -1);
  DB_instance_close(c);
  // A user longer than the records' owner fields (31 bytes) cannot log in.
  EXPECT_EQ(DB_instance_open("vak", std::string(32, 'u').c_str(), "x", nullptr, 0, &c), -9);
  DB_instance_close(c);
  // A user name that would carry its own attribute is refused the same way.
  EXPECT_EQ(DB_instance_open("vak", "vak;DSN=other", "x", nullptr, 0, &c), -9);
  // Unlike the password above, which is put in braces, a user name holding ";" is refused
  // outright.
  DB_instance_close(c);
}

}  // namespace
