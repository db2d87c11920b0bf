// Session variables of the extension: one set per connection, kept across
// ROLLBACK and across a failed statement, the caller's default when unset.
#include <gtest/gtest.h>

#include "testing/pg.h"

using vak::testing::OdbcSession;

namespace {

// ASSERT_TRUE returns from the function it stands in, so this helper has to be void.
void connect(OdbcSession& s) { ASSERT_TRUE(s.connect_as_admin()) << s.error(); }

}  // namespace

TEST(SessionVariables, DefaultWhenUnsetAndSeparatePerConnection) {
  VAK_REQUIRE_DATABASE();
  // Both sessions stay open together, so a value set in one could show up in the other if the
  // variables were shared.
  OdbcSession a, b;
  connect(a);
  connect(b);
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_get_int('never_set', 42)"), "42");
  // With no default argument an unset variable reads as NULL, which scalar reports as nullopt.
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_get_int('never_set')"), std::nullopt);
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_get_text('never_set', 'dflt')"), "dflt");

  // The setters return the value they stored, so the set itself can be checked before any read.
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_set_int('current_state', 17)"), "17");
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_set_text('lineage', 'vak.DEFAULT')"), "vak.DEFAULT");
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_get_int('current_state', 0)"), "17");
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_get_text('lineage', '')"), "vak.DEFAULT");
  // The other connection sees its own (unset) variables.
  EXPECT_EQ(b.scalar("SELECT vakext.vak_session_get_int('current_state', 0)"), "0");
  EXPECT_EQ(b.scalar("SELECT vakext.vak_session_get_text('lineage', 'none')"), "none");
  // A variable read as the other kind answers the default.
  EXPECT_EQ(a.scalar("SELECT vakext.vak_session_get_int('lineage', -1)"), "-1");
}

TEST(SessionVariables, SurviveRollbackAndFailedStatement) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  // With autocommit off the set calls belong to an open transaction, which gives the rollback
  // below something to undo.
  ASSERT_TRUE(s.set_autocommit(false)) << s.error();

  ASSERT_TRUE(s.exec("SELECT vakext.vak_session_set_int('x', 5)")) << s.error();
  ASSERT_TRUE(s.exec("SELECT vakext.vak_session_set_text('t', 'kept')")) << s.error();
  ASSERT_TRUE(s.end_transaction(false)) << s.error();
  EXPECT_EQ(s.scalar("SELECT vakext.vak_session_get_int('x', 0)"), "5");
  EXPECT_EQ(s.scalar("SELECT vakext.vak_session_get_text('t', '')"), "kept");

  ASSERT_TRUE(s.exec("SELECT vakext.vak_session_set_int('x', 6)")) << s.error();
  // The division by zero aborts the transaction, and PostgreSQL then refuses further statements
  // until it is rolled back, so the read has to wait for end_transaction. Reading 6 rather than 5
  // shows that the set made in the aborted transaction was kept.
  EXPECT_FALSE(s.exec("SELECT 1/0"));
  EXPECT_EQ(s.sqlstate(), "22012");
  ASSERT_TRUE(s.end_transaction(false)) << s.error();
  EXPECT_EQ(s.scalar("SELECT vakext.vak_session_get_int('x', 0)"), "6");

  // Setting NULL text keeps a text variable whose value is NULL.
  ASSERT_TRUE(s.exec("SELECT vakext.vak_session_set_text('t', NULL)")) << s.error();
  // The default stands in for an unset variable only: this one is set, so its NULL comes back
  // instead of 'dflt'.
  EXPECT_EQ(s.scalar("SELECT vakext.vak_session_get_text('t', 'dflt')"), std::nullopt);
  ASSERT_TRUE(s.end_transaction(true)) << s.error();
}

TEST(SessionVariables, RefusesBadNames) {
  VAK_REQUIRE_DATABASE();
  OdbcSession s;
  connect(s);
  EXPECT_FALSE(s.exec("SELECT vakext.vak_session_set_int('', 1)"));
  // A name takes 1 to 63 characters: 64 is refused and 63 passes. The SQLSTATE checked next is
  // that of this latest failure, not of the empty name.
  EXPECT_FALSE(s.exec("SELECT vakext.vak_session_set_int(repeat('n', 64), 1)"));
  EXPECT_EQ(s.sqlstate(), "22023");
  EXPECT_TRUE(s.exec("SELECT vakext.vak_session_set_int(repeat('n', 63), 1)")) << s.error();
}
