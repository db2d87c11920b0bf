// Grants and revokes, routines created or replaced, and the row-id
// procedure, on a real server.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "db_versioning_fixture.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbdata/grants.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersioningDatabase;

class Rights : public VersioningDatabase {
 protected:
  void exec(const std::string& text) {
    ASSERT_EQ(db_execute_ddlsql(c_, text.c_str(), DB_RECORD_ERROR, DB_COMMIT), 0) << text;
  }
};

TEST_F(Rights, GrantAndRevokeWithTheirOptionAndRefuseOtherText) {
  exec("CREATE TABLE vak.t (id integer)");
  auto privileges = [&] {
    return value(
        "SELECT coalesce(array_to_string(array(SELECT a.grantee::regrole::text || ':' || "
        "a.privilege_type || ':' || a.is_grantable FROM pg_class c, aclexplode(c.relacl) a WHERE "
        "c.oid = 'vak.t'::regclass AND a.grantee <> c.relowner ORDER BY 1), ','), '')");
  };
  EXPECT_EQ(db_grant_revoke(c_, "SELECT, UPDATE", "vak.t", "pg_monitor", 1, 1), 0);
  EXPECT_EQ(privileges(), "pg_monitor:SELECT:true,pg_monitor:UPDATE:true");
  // A revoke with the option flag set writes no grant option.
  EXPECT_EQ(db_grant_revoke(c_, "UPDATE", "TABLE vak.t", "pg_monitor", 0, 1), 0);
  EXPECT_EQ(privileges(), "pg_monitor:SELECT:true");
  EXPECT_EQ(db_grant_revoke(c_, "SELECT", "vak.t", "PUBLIC", 1, 0), 0);
  EXPECT_EQ(db_grant_revoke(c_, "EXECUTE", "FUNCTION vak.release_procedure()", "PUBLIC", 1, 0), 0);
  struct Case {
    const char* privileges;
    const char* object;
    const char* user;
  } refused[] = {
      {"SELECT; DROP TABLE vak.t", "vak.t", "PUBLIC"},      {"SELECT", "vak.t; DROP TABLE vak.t", "PUBLIC"},
      {"SELECT", "vak.t", "PUBLIC; DROP TABLE vak.t"},      {"SELECT", "vak.t", "a b"},
      {"SELECT", "FUNCTION vak.f(integer); x()", "PUBLIC"},
  };
  for (const Case& k : refused)
    EXPECT_EQ(db_grant_revoke(c_, k.privileges, k.object, k.user, 1, 0), vak::VK_INVALID_IDENTIFIER)
        << k.privileges << " | " << k.object << " | " << k.user;
  EXPECT_EQ(value("SELECT count(*) FROM pg_tables WHERE tablename = 't'"), "1");
  // The DBMS's refusal comes back as its status.
  EXPECT_NE(db_grant_revoke(c_, "SELECT", "vak.nothing", "PUBLIC", 1, 0), 0);
}

TEST_F(Rights, RoutineCreationReplacesAnExistingRoutine) {
  ASSERT_EQ(db_execute_create_routine(c_, nullptr,
                                      "CREATE FUNCTION vak.answer() RETURNS integer LANGUAGE sql AS "
                                      "'SELECT 1'",
                                      "vak.answer"),
            0);
  EXPECT_EQ(value("SELECT vak.answer()"), "1");
  // The same name again: the new body is in force, success is real.
  ASSERT_EQ(db_execute_create_routine(c_, nullptr,
                                      "create function vak.answer() RETURNS integer LANGUAGE sql AS "
                                      "'SELECT 2'",
                                      "vak.answer"),
            0);
  EXPECT_EQ(value("SELECT vak.answer()"), "2");
  // Another result type: dropped and made again.
  ASSERT_EQ(db_execute_create_routine(c_, nullptr,
                                      "CREATE FUNCTION vak.answer() RETURNS text LANGUAGE sql AS "
                                      "'SELECT ''three'''",
                                      "vak.answer"),
            0);
  EXPECT_EQ(value("SELECT vak.answer()"), "three");
  // Another result type whose new text the DBMS refuses: the old routine
  // is still there and answers as before.
  EXPECT_NE(db_execute_create_routine(c_, nullptr,
                                      "CREATE FUNCTION vak.answer() RETURNS integer LANGUAGE sql AS "
                                      "'SELECT ''four'''",
                                      "vak.answer"),
            0);
  EXPECT_EQ(value("SELECT vak.answer()"), "three");
  EXPECT_EQ(
      db_execute_create_routine(c_, nullptr, "CREATE PROCEDURE vak.p() LANGUAGE sql AS 'SELECT 1'", "vak.p"),
      0);
  // Not a routine's text or name; a text the DBMS refuses.
  EXPECT_EQ(db_execute_create_routine(c_, nullptr, "DROP TABLE vak.states", "vak.x"),
            vak::VK_INVALID_IDENTIFIER);
  EXPECT_EQ(db_execute_create_routine(c_, nullptr, "CREATE FUNCTION vak.y() RETURNS int AS 'x'", "vak.y; x"),
            vak::VK_INVALID_IDENTIFIER);
  EXPECT_NE(db_execute_create_routine(c_, nullptr, "CREATE FUNCTION vak.z( RETURNS", "vak.z"), 0);
  EXPECT_NE(DB_instance_get_xerr(c_).code, 0);
}

}  // namespace
