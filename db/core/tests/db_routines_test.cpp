// The stored routines in a database of their own: the creation run and the
// presence check, the undo of a failed run, the statuses callers see
// through the call escape, and what an ordinary user may do with them.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "../src/routine_files.h"
#include "db_fixture.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "dbcore/vorede.h"

namespace {

using namespace dbcore_test;
using Arg = std::variant<int, double, std::string>;

// Calls a routine through the call escape with bound parameters and reads
// its one-row result: the status, or -999999 when the call failed.
int call(db_connection* c, const std::string& routine, const std::vector<Arg>& args) {
  // Builds one marker for each argument: five arguments give (?,?,?,?,?) and an empty list gives
  // (), which is how the routines without parameters are called.
  std::string sql = "{call vak." + routine + " (";
  for (std::size_t i = 0; i < args.size(); ++i) sql += i ? ",?" : "?";
  sql += ")}";
  db_cli cli;
  db_cli_init(c, &cli);
  // The value arrays get their full size before the first bind, because the address of an element
  // is handed over there and has to stay valid until the statement has been executed. Growing a
  // vector inside the loop could move its elements and leave earlier parameters pointing at freed
  // memory.
  std::vector<int> ints(args.size());
  std::vector<double> doubles(args.size());
  std::vector<SQLLEN> ind(args.size(), 0);
  int r = db_cli_prepare(&cli, sql.c_str());
  // The first bind that fails ends the loop, and each later step runs only while r is still 0, so
  // the first failure decides the result.
  for (std::size_t i = 0; r == 0 && i < args.size(); ++i) {
    if (const int* v = std::get_if<int>(&args[i])) {
      ints[i] = *v;
      r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &ints[i], 0, &ind[i]);
    } else if (const double* d = std::get_if<double>(&args[i])) {
      doubles[i] = *d;
      r = db_cli_bind_by_pos(&cli, SQL_C_DOUBLE, SQL_DOUBLE, 0, &doubles[i], 0, &ind[i]);
    } else {
      // Strings are bound where they stand in args, which outlives the statement. The buffer size
      // counts the terminator while the indicator holds the length without it: "vak" gives 4 and
      // 3.
      const std::string& s = std::get<std::string>(args[i]);
      ind[i] = static_cast<SQLLEN>(s.size());
      r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, s.size() + 1, const_cast<char*>(s.c_str()),
                             static_cast<SQLLEN>(s.size() + 1), &ind[i]);
    }
  }
  int32_t status = 0;
  SQLLEN status_ind = 0;
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &status, sizeof status, &status_ind);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  // Freeing and committing happen after a failure too. The commit is what lets look_, a separate
  // session, see the rows a routine wrote. It also ends the transaction, so a lock taken by a
  // routine or by an earlier statement on c is gone when call returns.
  db_cli_free(&cli);
  db_commit_work(c);
  // The marker -999999 covers a failure in prepare, bind, define, execute or fetch. It lies far
  // outside the statuses the tests expect from routines, such as -20025 or 20020, so a refusal by
  // status and a failed statement stay distinguishable.
  return r == 0 ? status : -999999;
}

// Gives each test a database of its own in which the creation run has already taken place. The
// tests act through conn_, whose changes stay in a transaction until a commit, and check through
// look_, a second session that sees committed rows only. A test that writes through conn_ without
// call() or another committing function must therefore commit before it reads with scalar().
class Routines : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    database_ = unique("vak_routines");
    // Has to exist before conn_ is opened: Connection passes no database name and reaches the
    // private database only through this data source. The plain sessions name their database in
    // the connection string instead.
    source_ = std::make_unique<PrivateDataSource>(database_);
    su_ = superuser();
    copy_ = std::make_unique<vak::testing::PrivateDatabase>(database_,
                                                            vak::testing::DatabaseContents::extensions);
    ASSERT_TRUE(copy_->made()) << copy_->error();
    inside_ = superuser(database_);
    conn_ = std::make_unique<Connection>();
    ASSERT_EQ(conn_->status, 0);
    // Proves that the connection landed in the private database before anything is created or
    // dropped through it. On a mismatch conn_ is closed at once, and the fatal failure keeps the
    // test body from running against some other database.
    char current[33] = {};
    DB_database_get_current(*conn_, current);
    if (database_ != current) {
      conn_.reset();
      FAIL() << "run each test in its own process (ctest does)";
    }
    look_ = std::make_unique<vak::testing::OdbcSession>();
    ASSERT_TRUE(
        look_->connect(vak::testing::odbc_connection_string(facts(), "vak", vak_password(), database_)));
    ::testing::internal::CaptureStderr();
    // The result is kept and not asserted here. SetUp insists only that the VOREDE table is there
    // afterwards; a test that needs the complete run asserts driver_result_ itself and shows
    // printed_ as the explanation.
    const int r = DB_instance_system_tables_create(c(), &storage_);
    printed_ = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(DB_instance_vorede_table_exists(c()), 0) << printed_;
    driver_result_ = r;
  }
  void TearDown() override {
    // The order matters. PostgreSQL does not drop a database while sessions are connected to it,
    // nor a role that still owns objects or holds privileges. So the sessions close first, DROP
    // OWNED runs from inside the private database, then the database goes and the roles last.
    // GoogleTest calls TearDown also after a SetUp that stopped early; inside_ may then be null,
    // and roles_ is empty, so su_ is not touched.
    look_.reset();
    conn_.reset();
    for (const std::string& role : roles_) {
      if (inside_) inside_->exec("DROP OWNED BY " + role);
    }
    inside_.reset();
    copy_.reset();
    for (const std::string& role : roles_) su_->exec("DROP ROLE IF EXISTS " + role);
    source_.reset();
  }
  db_connection* c() { return *conn_; }
  // Runs a statement on the connection under test and leaves the transaction open. The caller
  // decides what follows: a db_commit_work, or a library call whose own rollback is meant to undo
  // the statement as well.
  bool s_exec(const std::string& sql) { return db_execute_ddlsql(c(), sql.c_str(), 0, DB_NO_COMMIT) == 0; }
  // The text NULL stands for an absent value, be it a null column or no row at all. Queries that
  // must tell the two apart wrap the column in coalesce, so that a null becomes an empty string
  // and only a missing row still reads NULL.
  std::string scalar(const std::string& sql) { return look_->scalar(sql).value_or("NULL"); }
  // A login of its own with only the rights every user has.
  std::unique_ptr<Connection> ordinary(const std::string& base) {
    // The role is noted in roles_ before it is created, so TearDown removes it even when a later
    // expectation fails. Tests rely on the order of the list: the first call fills roles_[0], and
    // roles_.back() is the newest role. The password is derived from the role name, and session_as
    // derives it the same way.
    const std::string role = unique(base);
    roles_.push_back(role);
    EXPECT_TRUE(su_->exec("CREATE ROLE " + role + " LOGIN PASSWORD 'pw-" + role + "'")) << su_->error();
    EXPECT_TRUE(inside_->exec("GRANT CONNECT ON DATABASE " + database_ + " TO " + role));
    auto user = std::make_unique<Connection>(0, role.c_str(), "pw-" + role);
    EXPECT_EQ(user->status, 0);
    return user;
  }
  // Routines of the set (and the instance lock) in schema vak; with granted
  // set, only those running with the owner's rights and executable by PUBLIC.
  int routines_in_schema(bool granted = false) {
    // Starting the list with instance_lock lets each further name bring its own comma. The names
    // are lowered because PostgreSQL folds unquoted identifiers to lower case. Rows of pg_proc are
    // counted, not distinct names, so an overload left behind by an earlier run would push the
    // count over DB_ROUTINE_COUNT + 1. With granted set, grantee 0 means PUBLIC, and a routine
    // whose privilege list is null yields no row and is not counted.
    std::string names = "'instance_lock'";
    for (const std::string& n : db_routine_names()) names += ",lower('" + n + "')";
    return std::stoi(
        scalar("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
               "WHERE n.nspname = 'vak' AND p.proname IN (" +
               names + ")" +
               (granted ? " AND p.prosecdef AND EXISTS (SELECT 1 FROM aclexplode(p.proacl) a WHERE "
                          "a.grantee = 0 AND a.privilege_type = 'EXECUTE')"
                        : "")));
  }
  int insert_layer(db_connection* as, int id, const std::string& owner, const std::string& table) {
    // The arguments go by position, and the C++ type of each literal picks the bound SQL type, so
    // 0 and 0.0 are not interchangeable. The extent is 0,0 to 10,10, the starting point of the
    // extent checks. The layer ends up with srid 1, which both tests using this helper insert
    // beforehand.
    return call(as, "insert_layer", {id,        std::string("d"),
                                     database_, owner,
                                     table,     std::string("shape"),
                                     0,         0,
                                     0.0,       0.0,
                                     10.0,      10.0,
                                     0,         std::string("DEFAULTS"),
                                     0,         0,
                                     0,         1,
                                     0,         1});
  }

  std::string database_;
  std::unique_ptr<vak::testing::PrivateDatabase> copy_;
  // Set as the last step of SetUp, after the assertion on the VOREDE table.
  int driver_result_ = 0;
  std::string printed_;
  // Filled by the creation run in SetUp; the migration test hands the same object to a second run
  // of the driver.
  vorede_system_params storage_{};
  std::vector<std::string> roles_;
  std::unique_ptr<PrivateDataSource> source_;
  // su_ is connected outside the private database, so it can still drop the roles when that
  // database is gone. inside_ is the superuser within it, for grants on its objects and for DROP
  // OWNED, which reaches only the objects of the current database and shared objects.
  std::unique_ptr<vak::testing::OdbcSession> su_, inside_;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<vak::testing::OdbcSession> look_;
};

TEST_F(Routines, CreationRunAndPresenceCheck) {
  // The driver makes the routines after the tables.
  EXPECT_EQ(driver_result_, 0) << printed_;
  EXPECT_NE(printed_.find("DBMS stored procedures created or updated...\n"), std::string::npos) << printed_;
  // The set and the instance lock, each running with the owner's rights
  // and executable by every user.
  EXPECT_EQ(routines_in_schema(true), DB_ROUTINE_COUNT + 1);
  EXPECT_EQ(DB_instance_stored_procedures_exists(c()), 0);
  // The editable views' lineage test, for every user (one without a CREATE
  // right on vak makes the first editable view).
  const std::string lineage_test =
      "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'vak' "
      "AND p.proname = 'state_in_current_lineage' AND EXISTS (SELECT 1 FROM aclexplode(p.proacl) a WHERE "
      "a.grantee = 0 AND a.privilege_type = 'EXECUTE')";
  EXPECT_EQ(scalar(lineage_test), "1");

  // A second run leaves the same routines.
  EXPECT_EQ(DB_instance_stored_procedures_create(c()), 0);
  // Both counts are needed: the first shows that no additional overload was left by the second
  // run, the second that the routines made again have their rights back.
  EXPECT_EQ(routines_in_schema(), DB_ROUTINE_COUNT + 1);
  EXPECT_EQ(routines_in_schema(true), DB_ROUTINE_COUNT + 1);
  EXPECT_EQ(DB_instance_stored_procedures_exists(c()), 0);

  // A function of the same name in another schema does not count.
  ASSERT_TRUE(
      look_->exec("CREATE FUNCTION public.insert_layer() RETURNS integer LANGUAGE sql AS 'SELECT 1'"));
  EXPECT_EQ(DB_instance_stored_procedures_exists(c()), 0);

  // The presence check accepts a revision equal to or newer than the one built in and refuses an
  // older one. The current revision comes last on purpose: it restores a passing state, so the
  // failure after the DROP below can come only from the missing routine.
  const struct {
    int revision;
    int expected;
  } kRevisions[] = {{DB_ROUTINE_REVISION + 1, 0}, {DB_ROUTINE_REVISION - 1, -1}, {DB_ROUTINE_REVISION, 0}};
  for (const auto& r : kRevisions) {
    ASSERT_TRUE(
        look_->exec("CREATE OR REPLACE FUNCTION vak.release_procedure() RETURNS integer LANGUAGE sql "
                    "AS 'SELECT " +
                    std::to_string(r.revision) + "'"));
    EXPECT_EQ(DB_instance_stored_procedures_exists(c()), r.expected) << r.revision;
  }
  ASSERT_TRUE(look_->exec("DROP FUNCTION vak.check_spid"));
  EXPECT_EQ(DB_instance_stored_procedures_exists(c()), -1);
}

TEST_F(Routines, FailedCreateDropsWhatTheRunMade) {
  // A view that depends on a registry routine: the run can neither drop
  // nor replace it, and its CREATE fails in the middle of the family.
  ASSERT_TRUE(
      look_->exec("CREATE VIEW public.holds_routine AS SELECT "
                  "vak.update_registration(0, '', '', 0, '', 0, '')"))
      << look_->error();
  // Dropped in advance as a probe. A run that carried on past the failing family would create
  // insert_layer again, so its absence afterwards shows that the run stopped there.
  ASSERT_TRUE(look_->exec("DROP FUNCTION vak.insert_layer"));
  // Clears the error left by earlier calls, so the code read below belongs to this run.
  DB_instance_clear_xerr(c());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_stored_procedures_create(c()), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(DB_instance_get_xerr(c()).code, -51);
  // These routines existed before the run, from SetUp. Their absence shows that the undo drops
  // what the run had made up to the failure and does not bring the former routines back.
  for (const char* gone :
       {"release_procedure", "instance_lock", "delete_registration", "insert_registration"})
    EXPECT_EQ(scalar(std::string("SELECT to_regproc('vak.") + gone + "') IS NULL"), "1") << gone;
  // The families after the failure were not made again.
  EXPECT_EQ(scalar("SELECT to_regproc('vak.insert_layer') IS NULL"), "1");
  // insert_vorede was not dropped by the test and is still there, so the run does not clear away
  // the later families before it reaches them. The driver delivers a boolean as 1 or 0, hence the
  // comparison with "0".
  EXPECT_EQ(scalar("SELECT to_regproc('vak.insert_vorede') IS NULL"), "0");
}

TEST_F(Routines, StatusesThroughTheCallEscape) {
  // A duplicate locator name of one owner.
  EXPECT_EQ(call(c(), "insert_locator",
                 {1, std::string("home"), std::string("c"), 1, std::string("d"), std::string("vak")}),
            0);
  // The id differs from the first row's, so the clash can only come from the name together with
  // its owner.
  const int dup = call(c(), "insert_locator",
                       {2, std::string("home"), std::string("c"), 1, std::string("d"), std::string("vak")});
  EXPECT_EQ(dup, -20276);
  // A status in the -20000 range is turned into a library code by adding 20000: -20276 becomes
  // -276. A number outside it, like -1234 below, becomes the general code -51, and the original is
  // kept as the native error.
  EXPECT_EQ(db_routine_status(c(), "vak.insert_locator", dup), -276);
  EXPECT_STREQ(DB_instance_get_xerr(c()).message, "Error executing stored procedure vak.insert_locator");
  EXPECT_EQ(db_routine_status(c(), "vak.x", -1234), -51);
  EXPECT_EQ(DB_instance_get_xerr(c()).native, -1234);

  // check_spid answers a positive number for a missing srid.
  EXPECT_EQ(call(c(), "check_spid", {424242}), 20020);
  EXPECT_EQ(call(c(), "insert_spatial_ref", {7, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, std::string("UNKNOWN")}),
            0);
  EXPECT_EQ(call(c(), "check_spid", {7}), 0);
  EXPECT_EQ(
      call(c(), "insert_spatial_references",
           {7, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, std::string("X"), std::string("d"), std::string("a"), 7}),
      -20025);

  // A row of the VOREDE table that exists is kept as it is.
  EXPECT_EQ(call(c(), "insert_vorede", {std::string("DEFAULTS"), std::string("A"), std::string("first")}), 0);
  EXPECT_EQ(call(c(), "insert_vorede", {std::string("DEFAULTS"), std::string("A"), std::string("second")}),
            0);
  EXPECT_EQ(scalar("SELECT trim(config_string) FROM vak.vorede WHERE keyword = 'DEFAULTS'"), "first");
  EXPECT_EQ(call(c(), "truncate_vorede", {}), 0);
  // Emptying a table that is already empty succeeds as well. Only a missing table, produced by the
  // DROP that follows, is an error.
  EXPECT_EQ(call(c(), "truncate_vorede", {}), 0);
  ASSERT_TRUE(look_->exec("DROP TABLE vak.vorede"));
  const int missing = call(c(), "truncate_vorede", {});
  EXPECT_EQ(missing, -20037);
  EXPECT_EQ(db_routine_status(c(), "vak.truncate_vorede", missing), -37);

  // Metadata after the repair that adds object_database at the end.
  ASSERT_TRUE(look_->exec("ALTER TABLE vak.metadata DROP COLUMN object_database"));
  // The check itself repairs the table: the dropped column comes back, but as the last one. The
  // position of the columns then differs from that of a fresh table.
  EXPECT_EQ(DB_instance_metadata_table_exists(c()), 0);
  EXPECT_EQ(call(c(), "insert_metadata",
                 {5, std::string("obj"), std::string("db1"), std::string("vak"), 3, std::string("cls"),
                  std::string("prop"), std::string("val"), std::string("desc")}),
            0);
  // Reads the columns by name. An insert that relied on column positions would put db1 under
  // another heading after the repair, and the joined text would come out in a different order.
  EXPECT_EQ(scalar("SELECT object_name||','||object_database||','||object_owner||','||object_type||','||"
                   "class_name||','||property||','||prop_value||','||description FROM vak.metadata"),
            "obj,db1,vak,3,cls,prop,val,desc");
  // The routine takes ten ids at once. Only 5 exists here; the nine absent ones do not make the
  // call fail.
  EXPECT_EQ(call(c(), "delete_metadata", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.metadata"), "0");
}

TEST_F(Routines, LayerRowsKeptInStep) {
  EXPECT_EQ(call(c(), "insert_spatial_ref", {1, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, std::string("UNKNOWN")}),
            0);
  // A geometry_columns row that exists already is kept and used.
  ASSERT_TRUE(
      look_->exec("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
                  "f_geometry_column, storage_type, geometry_type, coord_dimension, srid) VALUES ('" +
                  database_ + "', 'vak', 'roads', 'shape', 2, 5, 3, 1)"));
  // The geometry_columns row made above carries the values 2, 5, 3 and 1. They reappear unchanged
  // in the check after the rename, which shows that the layer adopted the row and did not write
  // its own.
  EXPECT_EQ(insert_layer(c(), 1, "vak", "roads"), 0);
  // A taken layer id answers -20019 and leaves no geometry_columns row made by the call.
  EXPECT_EQ(insert_layer(c(), 1, "vak", "rivers"), -20019);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.geometry_columns"), "1");

  // The extent only grows, and the cases build on each other. From 0,0,10,10 the box 2,2,8,8
  // changes nothing. The box -5,1,9,20 then gives min(0,-5) = -5, min(0,1) = 0, max(10,9) = 10 and
  // max(10,20) = 20.
  const struct {
    double minx, miny, maxx, maxy;
    const char* extent;
  } kExtents[] = {{2, 2, 8, 8, "0,0,10,10"}, {-5, 1, 9, 20, "-5,0,10,20"}};
  for (const auto& e : kExtents) {
    EXPECT_EQ(call(c(), "update_layer_extent", {1, e.minx, e.miny, e.maxx, e.maxy}), 0);
    EXPECT_EQ(scalar("SELECT minx||','||miny||','||maxx||','||maxy FROM vak.layers"), e.extent);
  }
  EXPECT_EQ(call(c(), "change_layer_table_name", {std::string("streets"), 1}), 0);
  EXPECT_EQ(
      scalar("SELECT string_agg(f_table_name||','||storage_type||','||geometry_type||','||coord_dimension"
             "||','||srid, ';') FROM vak.geometry_columns"),
      "streets,2,5,3,1");
  EXPECT_EQ(scalar("SELECT table_name FROM vak.layers"), "streets");
  // The geometry_columns row goes with its layer, even though here it was there before the layer
  // was inserted.
  EXPECT_EQ(call(c(), "delete_layer", {1}), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.geometry_columns"), "0");
}

TEST_F(Routines, OrdinaryUsersWriteOnlyTheirOwnRows) {
  EXPECT_EQ(call(c(), "insert_spatial_ref", {1, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, std::string("UNKNOWN")}),
            0);
  auto alice = ordinary("alice");
  auto bob = ordinary("bob");
  // Follows the order of the two ordinary() calls above: a is alice's role and b is bob's.
  const std::string a = roles_[0], b = roles_[1];
  // No user may write the tables directly.
  EXPECT_EQ(db_execute_ddlsql(*alice, "DELETE FROM vak.layers", 0, DB_COMMIT), -25);

  EXPECT_EQ(insert_layer(*alice, 1, a, "parcels"), 0);
  // The owner is an argument of the routine, so a caller could name somebody else. Bob naming
  // alice as owner is refused, although layer id 2 is free.
  EXPECT_EQ(insert_layer(*bob, 2, a, "forged"), -20025);
  EXPECT_EQ(
      call(*bob, "update_layer", {1, std::string("x"), 0, 0, 0.0, 0.0, 1.0, 1.0, std::string("K"), 0, 0, 0}),
      -20025);
  EXPECT_EQ(call(*bob, "update_layer_srid", {1, 2}), -20025);
  EXPECT_EQ(call(*bob, "change_layer_table_name", {std::string("stolen"), 1}), -20025);
  EXPECT_EQ(call(*bob, "delete_layer", {1}), -20025);
  EXPECT_EQ(
      call(*bob, "alter_spatial_references",
           {1, 0.0, 0.0, 2.0, 0.0, 1.0, 0.0, 1.0, std::string("X"), std::string("d"), std::string("a"), 1}),
      -20025);
  // One look after the whole series of refused calls: table name, description and srid still hold
  // what alice inserted, so none of the attempts left a partial change.
  EXPECT_EQ(scalar("SELECT table_name||','||description||','||srid FROM vak.layers"), "parcels,d,1");
  EXPECT_EQ(call(*alice, "update_layer_extent", {1, -1.0, -1.0, 1.0, 1.0}), 0);
  EXPECT_EQ(scalar("SELECT minx FROM vak.layers"), "-1");
  // The extent is grown also by a user who may insert into or update the
  // layer's table: his rows must lie inside it. Without either right, or
  // with select alone, he is refused.
  ASSERT_TRUE(inside_->exec("CREATE SCHEMA " + a + " AUTHORIZATION " + a)) << inside_->error();
  // Until here the layer was only a row in vak.layers. The rights checked next are privileges on a
  // real table, so the schema and the table named in that row have to exist.
  ASSERT_TRUE(inside_->exec("CREATE TABLE " + a + ".parcels (id integer)")) << inside_->error();
  struct Right {
    const char* grant;
    double minx;
    int32_t status;
    const char* stored;
  };
  // Each case asks for a smaller minx than the one before, so the stored value tells whether the
  // call took effect. The refused -2 and -3 leave alice's -1 in place, while -4 and -5 are stored.
  // SELECT alone counts as no right to grow the extent.
  for (const Right& r : {Right{"", -2.0, -20025, "-1"}, Right{"SELECT", -3.0, -20025, "-1"},
                         Right{"INSERT", -4.0, 0, "-4"}, Right{"UPDATE", -5.0, 0, "-5"}}) {
    SCOPED_TRACE(r.grant);
    // Privileges add up, so the right of the previous case is taken away first. Otherwise the
    // UPDATE case would still hold INSERT and prove nothing about UPDATE.
    ASSERT_TRUE(inside_->exec("REVOKE ALL ON " + a + ".parcels FROM " + b)) << inside_->error();
    // The empty text is the case without any privilege; GRANT needs a privilege name, so the
    // statement is left out.
    if (r.grant[0] != '\0') {
      ASSERT_TRUE(inside_->exec(std::string("GRANT ") + r.grant + " ON " + a + ".parcels TO " + b))
          << inside_->error();
    }
    EXPECT_EQ(call(*bob, "update_layer_extent", {1, r.minx, -1.0, 1.0, 1.0}), r.status);
    EXPECT_EQ(scalar("SELECT minx FROM vak.layers"), r.stored);
  }

  // Registrations, locators and metadata: the owner's alone.
  EXPECT_EQ(call(*alice, "insert_registration",
                 {9, database_, std::string("parcels"), a, std::string("objectid"), std::string("d"), 0, 0,
                  std::string("K"), 1, std::string("")}),
            0);
  EXPECT_EQ(call(*bob, "delete_registration", {9}), -20025);
  EXPECT_EQ(db_routine_status(*bob, "vak.delete_registration", -20025), -25);
  EXPECT_EQ(call(*alice, "insert_locator", {1, std::string("l"), std::string("c"), 1, std::string("d"), b}),
            -20025);
  // The id 1 is free because alice's attempt above was refused without leaving a row.
  EXPECT_EQ(call(*bob, "insert_locator", {1, std::string("l"), std::string("c"), 1, std::string("d"), b}), 0);
  EXPECT_EQ(call(*alice, "delete_locator", {1}), -20025);
  EXPECT_EQ(call(*bob, "delete_locator", {1}), 0);
  EXPECT_EQ(call(*bob, "truncate_vorede", {}), -20025);
  EXPECT_EQ(call(*bob, "insert_vorede", {std::string("K"), std::string("P"), std::string("S")}), -20025);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.vorede"), "0");

  // Raster columns: a refusal is a failed statement.
  EXPECT_EQ(call(*bob, "insert_rastercolumn",
                 {1, std::string("d"), database_, a, std::string("img"), std::string("r"), 0,
                  std::string("K"), 0, 0, 0, 1}),
            -999999);

  // Every user's connection may take the instance lock and the table lock
  // that draws a new srid; both last until its transaction ends.
  EXPECT_EQ(DB_instance_lock(*bob), 0);
  EXPECT_EQ(call(*bob, "lock_spatial_references", {}), 0);
  // The lock is taken a second time because call() commits at its end, which released the first
  // one. After this line bob's transaction is open and holds the lock that the query on pg_locks
  // looks for.
  EXPECT_EQ(DB_instance_lock(*bob), 0);
  EXPECT_EQ(
      scalar("SELECT string_agg(mode, ',' ORDER BY mode) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = "
             "l.pid WHERE s.usename = '" +
             b + "' AND l.relation = 'vak.version'::regclass"),
      "ShareLock");
  // Ends bob's transaction; the same query, without any other change, must then find no lock on
  // vak.version.
  db_commit_work(*bob);
  EXPECT_EQ(
      scalar("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = l.pid WHERE s.usename = '" +
             b + "' AND l.relation = 'vak.version'::regclass"),
      "0");
}

}  // namespace

namespace {

// A plain session of a role of the test, in autocommit mode.
std::unique_ptr<vak::testing::OdbcSession> session_as(const std::string& database, const std::string& role) {
  auto s = std::make_unique<vak::testing::OdbcSession>();
  // Derives the password of a test role exactly as Routines::ordinary does when it creates the
  // role, so the role must have been made there first.
  const std::string pw = role == "vak" ? vak_password() : "pw-" + role;
  EXPECT_TRUE(s->connect(vak::testing::odbc_connection_string(facts(), role, pw, database))) << s->error();
  return s;
}

std::string one(vak::testing::OdbcSession& s, const std::string& sql) {
  auto v = s.scalar(sql);
  // The session's error is added so that a failed comparison prints the cause. Tests that expect a
  // statement to fail compare only the first four characters with NULL, since the rest is the
  // server's wording.
  return v ? *v : "NULL (" + s.error() + ")";
}

// insert_state as "status,id,lineage".
std::string insert_state(vak::testing::OdbcSession& s, const std::string& parent, const std::string& lineage,
                         int open_or_closed = 1) {
  // parent and lineage are put into the statement as SQL text, so callers pass plain numbers.
  // Callers split the answer: field 0 is the status, 1 the new state id, 2 the lineage name. With
  // open_or_closed 2 the state is closed from the start.
  return one(s, "SELECT o_status||','||o_state_id||','||o_lineage_name FROM vak.insert_state(" + parent +
                    ", " + lineage + ", " + std::to_string(open_or_closed) + ")");
}

// Cuts at each comma and keeps empty parts; the result has at least one element. "0,1,1" gives
// three, while the NULL text of a failed query usually gives fewer, so the number of fields is
// worth asserting before one of them is indexed.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t next; (next = text.find(',', at)) != std::string::npos; at = next + 1)
    out.push_back(text.substr(at, next - at));
  out.push_back(text.substr(at));
  return out;
}

}  // namespace

TEST_F(Routines, StateTreeAndLineages) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  auto admin = session_as(database_, "vak");
  // Lists the states of one lineage in ascending order, separated by blanks. The name is inserted
  // without quotes, since lineage names are numbers here.
  const auto lineage = [&](const std::string& name) {
    return one(*admin,
               "SELECT string_agg(lineage_id::text, ' ' ORDER BY lineage_id) FROM vak.state_lineages "
               "WHERE lineage_name = " +
                   name);
  };
  // The base state holds (parent 0, lineage 0): a child of it in lineage 0
  // starts a lineage of its own.
  const auto s1 = split(insert_state(*admin, "0", "0"));
  ASSERT_EQ(s1.size(), 3u);
  EXPECT_EQ(s1[0], "0");
  EXPECT_EQ(s1[2], s1[1]);
  EXPECT_EQ(lineage(s1[2]), "0 " + s1[1]);
  // Two children of s1 in its lineage: the first continues it, the second
  // gets a new lineage holding s1's lineage up to s1 and itself.
  const auto a = split(insert_state(*admin, s1[1], s1[2]));
  const auto b = split(insert_state(*admin, s1[1], s1[2]));
  EXPECT_EQ(a[2], s1[2]);
  EXPECT_EQ(b[2], b[1]);
  EXPECT_EQ(lineage(s1[2]), "0 " + s1[1] + " " + a[1]);
  EXPECT_EQ(lineage(b[2]), "0 " + s1[1] + " " + b[1]);
  // A closed state is closed at its creation.
  const auto c = split(insert_state(*admin, a[1], a[2], 2));
  // The tree now stands as follows: s1 under the base, a and b under s1, c under a. A boolean
  // selected by itself arrives as 1; one joined into a text by the server reads true, as in the
  // check after the trim.
  EXPECT_EQ(one(*admin, "SELECT closing_time = creation_time FROM vak.states WHERE state_id = " + c[1]), "1");

  // The tree in pre-order, the chain of ancestors, a missing state.
  EXPECT_EQ(
      one(*admin, "SELECT string_agg(o_state_id::text, ' ') FROM vak.state_tree_cursor(" + s1[1] + ", true)"),
      s1[1] + " " + a[1] + " " + c[1] + " " + b[1]);
  // With false the routine climbs from the given state through its parents: c, a, s1. The base
  // state 0 is not part of the answer.
  EXPECT_EQ(
      one(*admin, "SELECT string_agg(o_state_id::text, ' ') FROM vak.state_tree_cursor(" + c[1] + ", false)"),
      c[1] + " " + a[1] + " " + s1[1]);
  // A missing state yields one row whose id is null, not an empty result: count(*) gives 1, while
  // count(o_state_id) skips the null and gives 0.
  EXPECT_EQ(one(*admin, "SELECT count(*)||','||count(o_state_id) FROM vak.state_tree_cursor(999, true)"),
            "1,0");
  // A chain may be deleted unless a version stands on it (the base state
  // carries the default version).
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.range_delete_ok(" + a[1] + ", " + c[1] + ")"), "0");
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.range_delete_ok(" + a[1] + ", 999)"), "-20172");
  // Both conditions hold here: state 999 is missing and the base carries a version. The answer
  // -20179 shows that the version on the start state is reported before the missing end.
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.range_delete_ok(0, 999)"), "-20179");
  ASSERT_TRUE(admin->exec("UPDATE vak.versions SET state_id = " + c[1]));
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.range_delete_ok(" + a[1] + ", " + c[1] + ")"), "-20179");
  // Puts the version back on the base, so that the deletions further down do not meet a version on
  // c.
  ASSERT_TRUE(admin->exec("UPDATE vak.versions SET state_id = 0"));

  // Another user's state: not writable for a user, and not deletable
  // together with the user's own.
  auto user = ordinary("carol");
  // Uses the role that ordinary() has just added at the end of roles_, so that call has to come
  // first.
  auto carol = session_as(database_, roles_.back());
  const auto mine = split(insert_state(*carol, b[1], b[2]));
  ASSERT_EQ(mine[0], "0");
  EXPECT_EQ(one(*carol, "SELECT o_writable FROM vak.G_state_owner_cursor(" + mine[1] + ")"), "1");
  EXPECT_EQ(one(*carol, "SELECT o_writable FROM vak.G_state_owner_cursor(" + a[1] + ")"),
            "1");  // the administrator's
  EXPECT_EQ(one(*admin, "SELECT o_writable FROM vak.G_state_owner_cursor(" + mine[1] + ")"), "-20025");
  EXPECT_EQ(one(*admin, "SELECT o_writable FROM vak.G_state_owner_cursor(999)"), "-20172");
  // The check above shows that carol may write a state of the administrator, so c is handed to a
  // third owner to provoke a refusal.
  ASSERT_TRUE(admin->exec("UPDATE vak.states SET owner = 'vak_other' WHERE state_id = " + c[1]));
  EXPECT_EQ(one(*carol, "SELECT o_status||','||o_message FROM vak.delete_state(ARRAY[" + mine[1] + ", " +
                            c[1] + "])"),
            "-20025,No permission on State");
  // The list is handled as a whole: because of c, carol's own state in the same list was not
  // deleted either.
  EXPECT_EQ(one(*admin, "SELECT count(*) FROM vak.states WHERE state_id IN (" + mine[1] + ", " + c[1] + ")"),
            "2");
  EXPECT_EQ(one(*carol, "SELECT o_status||','||o_message FROM vak.close_state(999)"),
            "-20172,State not Found");
  // Even when the state is not found the routine delivers a time along with the error status.
  EXPECT_EQ(one(*carol, "SELECT o_time IS NOT NULL FROM vak.close_state(999)"), "1");

  // The administrator deletes a list holding the base state: the others go.
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.delete_state(ARRAY[0, " + mine[1] + ", " + c[1] + "])"),
            "0");
  // c and carol's state are gone, and the base was passed over without failing the call. What
  // remains is s1 with its two children a and b, the shape needed for the next two checks.
  EXPECT_EQ(one(*admin, "SELECT string_agg(state_id::text, ' ' ORDER BY state_id) FROM vak.states"),
            "0 " + s1[1] + " " + a[1] + " " + b[1]);
  // A state with two children without children of their own.
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.range_delete_ok(" + s1[1] + ", " + b[1] + ")"), "-20175");

  // Trimming s1 into the base: s1 becomes state 0 owned by the
  // administrator, its children hang from the base, its version too.
  ASSERT_TRUE(admin->exec("UPDATE vak.versions SET state_id = " + s1[1]));
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.trim_state_lineage(" + s1[1] + ", 0)"), "0");
  EXPECT_EQ(
      one(*admin, "SELECT string_agg(state_id||':'||parent_state_id, ' ' ORDER BY state_id) FROM vak.states"),
      "0:0 " + a[1] + ":0 " + b[1] + ":0");
  EXPECT_EQ(one(*admin,
                "SELECT owner||','||(closing_time IS NOT NULL)||','||lineage_name FROM vak.states WHERE "
                "state_id = 0"),
            "vak,true,0");
  EXPECT_EQ(one(*admin, "SELECT string_agg(DISTINCT state_id::text, ' ') FROM vak.versions"), "0");
}

TEST_F(Routines, VersionsNamesRightsAndCurrentVersion) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  auto admin = session_as(database_, "vak");
  auto u1 = ordinary("dave");
  auto u2 = ordinary("erin");
  const std::string d = roles_[0], e = roles_[1];
  auto dave = session_as(database_, d);
  auto erin = session_as(database_, e);
  // Inserts a version on state 0 and answers with the status and the name actually stored. Rule 1
  // resolves a name clash by appending a number, so three inserts of roads give roads, roads1 and
  // roads2. Rule 2 refuses the clash with -20177.
  const auto insert_version = [&](vak::testing::OdbcSession& s, const std::string& name, int id, int rule,
                                  const std::string& parent = "DEFAULT",
                                  const std::string& parent_owner = "vak") {
    return one(s, "SELECT o_status||','||rtrim(o_name) FROM vak.insert_version('" + name + "', 0, " +
                      std::to_string(id) + ", 0, 'd', '" + parent + "', '" + parent_owner + "', 1, " +
                      std::to_string(rule) + ")");
  };
  EXPECT_EQ(insert_version(*dave, "roads", 10, 1), "0,roads");
  EXPECT_EQ(insert_version(*dave, "roads", 11, 1), "0,roads1");
  EXPECT_EQ(insert_version(*dave, "roads", 12, 1), "0,roads2");
  EXPECT_EQ(insert_version(*dave, "roads", 13, 2), "-20177,roads");
  // A duplicate id is no name clash: the call fails instead of renaming.
  EXPECT_EQ(insert_version(*dave, "rivers", 10, 1).substr(0, 4), "NULL");
  // Makes dave's roads a parent. The refused delete of roads and the checks on parent_name after
  // the renames depend on this child.
  EXPECT_EQ(insert_version(*erin, "child", 14, 1, "roads", d), "0,child");

  // Names, moves and deletes.
  EXPECT_EQ(one(*dave,
                "SELECT coalesce(o_database, '-')||','||o_owner||','||o_name FROM "
                "vak.L_version_parse_name('roads')"),
            "-," + d + ",roads");
  EXPECT_EQ(one(*dave,
                "SELECT coalesce(o_database, '-')||','||o_owner||','||o_name FROM "
                "vak.L_version_parse_name('x.y')"),
            "-,x,y");
  // The second argument is the state the caller believes the version is on. The version stands on
  // 0, so 5 is answered with -20174 and nothing moves; with 0 the move to 6 goes through.
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.change_version_state('roads', 5, 6)"), "-20174");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.change_version_state('roads', 0, 6)"), "0");
  EXPECT_EQ(one(*admin, "SELECT state_id FROM vak.versions WHERE name = 'roads'"), "6");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.delete_version('vak.DEFAULT')"), "-20025");
  // The default version is protected as such: its owner, the administrator, gets the same refusal
  // as dave.
  EXPECT_EQ(one(*admin, "SELECT o_status FROM vak.delete_version('vak.DEFAULT')"), "-20025");
  // roads is the parent of child, so it cannot go; roads2 has no children and is deleted below.
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.delete_version('roads')"), "-20175");
  EXPECT_EQ(one(*dave, "SELECT o_status||','||o_message FROM vak.delete_version('nothing')"),
            "-20126,Versionnothingdoes not exists.");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.delete_version('roads2')"), "0");

  // Another user's versions: neither updated, moved, renamed nor deleted.
  const std::string row =
      "ROW('roads', '" + d + "', 1, 0, 'x', NULL, NULL, LOCALTIMESTAMP(0), 10, 1)::vak.version_info";
  // The same row text is sent by erin here and by dave further down. Only the caller differs, so
  // the refusal can come only from the ownership.
  EXPECT_EQ(one(*erin, "SELECT o_status FROM vak.update_version(" + row + ")"), "-20025");
  EXPECT_EQ(one(*erin,
                "SELECT o_status FROM vak.update_version(ROW('DEFAULT', 'vak', 1, 0, 'x', NULL, NULL, "
                "LOCALTIMESTAMP(0), 1, 1)::vak.version_info)"),
            "-20025");
  EXPECT_EQ(one(*erin, "SELECT o_status FROM vak.change_version_state('" + d + ".roads', 6, 7)"), "-20025");
  EXPECT_EQ(one(*erin, "SELECT o_status FROM vak.rename_version('" + d + "', 'roads', 'mine')"), "-20025");
  EXPECT_EQ(one(*erin, "SELECT o_status FROM vak.delete_version('" + d + ".roads1')"), "-20025");
  // Checks the outcome of erin's attempts: status 0 and description d are those of the insert, and
  // state 6 is the one dave moved the version to.
  EXPECT_EQ(
      one(*admin, "SELECT status||','||state_id||','||description FROM vak.versions WHERE name = 'roads'"),
      "0,6,d");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.update_version(" + row + ")"), "0");

  // A rename that fails is the caller's failure, and the children keep
  // their parent; a clash is -20177.
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.rename_version('" + d + "', 'roads', '" +
                           std::string(80, 'n') + "')")
                .substr(0, 4),
            "NULL");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.rename_version('" + d + "', 'roads', 'roads1')"), "-20177");
  // The parent name of the child still reads roads after both failed renames; the successful
  // rename below changes the version and its child together.
  EXPECT_EQ(one(*admin, "SELECT parent_name FROM vak.versions WHERE name = 'child'"), "roads");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.rename_version('" + d + "', 'roads', 'streets')"), "0");
  EXPECT_EQ(one(*admin, "SELECT parent_name FROM vak.versions WHERE name = 'child'"), "streets");

  // The current version: the state of a private version of another user
  // is refused; choosing one twice leaves the lineage set as it was.
  const auto s1 = split(insert_state(*dave, "0", "0"));
  // Continues the lineage of s1, so that the version placed on s2 has the chain 0, s1, s2 to read.
  const auto s2 = split(insert_state(*dave, s1[1], s1[2]));
  // Status 0 makes the version private to dave for the check that follows; status 2, set further
  // down, lets others read it but not write.
  ASSERT_TRUE(
      admin->exec("UPDATE vak.versions SET state_id = " + s2[1] + ", status = 0 WHERE name = 'streets'"));
  EXPECT_EQ(one(*erin, "SELECT o_status FROM vak.set_current_version('" + d + ".streets')"), "-20025");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.set_current_version('streets')"), "0");
  EXPECT_EQ(one(*dave, "SELECT vak.current_state()"), s2[1]);
  // The chosen lineage is kept as a text in the session, in the form of an array. The comparison
  // after the second choice would reveal an id added twice.
  const std::string lineage = one(*dave, "SELECT vakext.vak_session_get_text('G_lineage_table')");
  // The lineage every reader of the state reads: the base state 0 first.
  EXPECT_EQ(lineage, "{0," + s1[1] + "," + s2[1] + "}");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.set_current_version('streets')"), "0");
  EXPECT_EQ(one(*dave, "SELECT vakext.vak_session_get_text('G_lineage_table')"), lineage);
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.set_current_version('vak.DEFAULT')"), "0");
  EXPECT_EQ(one(*dave, "SELECT vak.current_state()"), "0");
  // A protected version of another user is read, not written.
  ASSERT_TRUE(admin->exec("UPDATE vak.versions SET status = 2 WHERE name = 'streets'"));
  EXPECT_EQ(one(*erin, "SELECT o_status FROM vak.set_current_version('" + d + ".streets')"), "0");
  EXPECT_EQ(one(*erin, "SELECT o_status FROM vak.current_version_writable(" + s2[1] + ")"), "-20025");
  // Needed because dave's session was moved to the default version above. The question whether the
  // current version is writable refers to the version chosen last in the session.
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.set_current_version('streets')"), "0");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.current_version_writable(" + s2[1] + ")"), "1");
  EXPECT_EQ(one(*dave, "SELECT o_status FROM vak.in_current_lineage(999)"), "-20172");
}

TEST_F(Routines, GlobalsOutliveRollbackAndFailedStatements) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  auto s = session_as(database_, "vak");
  EXPECT_EQ(
      one(*s,
          "SELECT vak.VAK_startid_get()||','||vak.VAK_endid_get()||','||vak.VAK_global_lineagename_get()"),
      "-1,-1,-1");
  // The value has to be set inside an open transaction, so that the rollback two lines below
  // really has something to undo.
  ASSERT_TRUE(s->set_autocommit(false));
  ASSERT_TRUE(s->exec("SELECT vak.VAK_global_lineagename_set(NULL, 5, 9)"));
  ASSERT_TRUE(s->end_transaction(false));
  // A null argument leaves its value alone: the call (NULL, 5, 9) set the start id to 5 and the
  // end id to 9, and the lineage name stayed at its initial -1. The rollback did not bring the two
  // ids back to -1.
  EXPECT_EQ(
      one(*s,
          "SELECT vak.VAK_startid_get()||','||vak.VAK_endid_get()||','||vak.VAK_global_lineagename_get()"),
      "5,9,-1");
  ASSERT_TRUE(s->exec("SELECT vak.VAK_global_lineagename_set(3, NULL, NULL)"));
  // Fails on purpose while the transaction that set the lineage name to 3 is still open; the value
  // must be readable afterwards.
  EXPECT_FALSE(s->exec("SELECT 1/0"));
  EXPECT_EQ(
      one(*s,
          "SELECT vak.VAK_startid_get()||','||vak.VAK_endid_get()||','||vak.VAK_global_lineagename_get()"),
      "5,9,3");
  ASSERT_TRUE(s->end_transaction(false));
  // Another connection starts afresh.
  auto other = session_as(database_, "vak");
  EXPECT_EQ(one(*other, "SELECT vak.VAK_startid_get()"), "-1");
}

// The creation run ends with the release upgrade steps: an instance of this
// release keeps everything; one of 8.1.0 gets its old views dropped, the
// routines of its multiversion tables made again (also when one of them
// exists already), the row-id column of its layer tables registered and an
// index on every deletes table.
TEST_F(Routines, ReleaseUpgradeStepsOfOlderInstances) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  auto admin = session_as(database_, "vak");
  // Each row serves one case. roads (7) has multiversion routines, one of them already present and
  // returning 5 so that a replacement can be noticed. fst_roads (8) has the same flags but must be
  // skipped. parcels (9) has a row-id column and lakes (10) has none. d7 is the deletes table of
  // registration 7.
  for (const char* sql :
       {"INSERT INTO vak.table_registry (registration_id, database_name, table_name, owner, object_flags, "
        "registration_date) VALUES (7, 'db', 'roads', 'vak', 8, 0), (8, 'db', 'fst_roads', 'vak', 8, 0), "
        "(9, 'db', 'parcels', 'vak', 4, 0), (10, 'db', 'lakes', 'vak', 4, 0)",
        "CREATE TABLE vak.parcels (vk_row_id integer, shape integer)",
        "CREATE TABLE vak.lakes (shape integer)",
        "CREATE TABLE vak.d7 (vak_deletes_row_id integer, deleted_at integer)",
        "CREATE VIEW vak.VAK_std_view_7 AS SELECT 1 AS one",
        "CREATE FUNCTION vak.VAK_diff_lineagename_get7() RETURNS integer LANGUAGE sql AS 'SELECT 5'"})
    ASSERT_TRUE(admin->exec(sql)) << sql << ": " << admin->error();
  const std::string view = "SELECT count(*) FROM pg_views WHERE viewname = 'vak_std_view_7'";
  // The control run: the instance still carries the current release, so the old view stays and no
  // index is made.
  ASSERT_EQ(DB_instance_stored_procedures_create(c()), 0);
  EXPECT_EQ(scalar(view), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_indexes WHERE indexname = 'd7_idx4'"), "0");

  // Only the recorded release is changed. It alone makes the next run treat the instance as an
  // older one.
  ASSERT_TRUE(admin->exec("UPDATE vak.version SET release = 81000, minor = 1"));
  ::testing::internal::CaptureStderr();
  const int r = DB_instance_stored_procedures_create(c());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, 0) << printed;
  EXPECT_EQ(scalar(view), "0");
  // Only registration 7 appears. The equal flags of fst_roads do not suffice for routines of its
  // own.
  EXPECT_EQ(scalar("SELECT string_agg(proname, ' ' ORDER BY proname) FROM pg_proc WHERE proname ~ "
                   "'^vak_(lineageid_set|lineagename_get|diff_lineagename_get)[0-9]'"),
            "vak_diff_lineagename_get7 vak_lineageid_set7 vak_lineagename_get7");
  // The function made by the test returned 5; the answer -1 is the initial value of the real
  // getter, so the existing function was replaced.
  EXPECT_EQ(scalar("SELECT vak.VAK_diff_lineagename_get7()"), "-1");
  // Registering the row-id column of parcels turns the flags 4 into 7, which adds the bits 1 and
  // 2, and sets the smallest id to 1. The column also becomes NOT NULL, as the next check shows,
  // while lakes keeps its flags.
  EXPECT_EQ(scalar("SELECT rowid_column || ' ' || object_flags || ' ' || minimum_id FROM vak.table_registry "
                   "WHERE registration_id = 9"),
            "vk_row_id 7 1");
  EXPECT_EQ(scalar("SELECT attnotnull FROM pg_attribute WHERE attrelid = 'vak.parcels'::regclass AND "
                   "attname = 'vk_row_id'"),
            "1");
  EXPECT_EQ(
      scalar("SELECT coalesce(rowid_column, 'none') || ' ' || object_flags FROM vak.table_registry WHERE "
             "registration_id = 10"),
      "none 4");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_indexes WHERE indexname = 'd7_idx4'"), "1");

  // 8.2.0: the setters are made again; row-id columns are left alone.
  for (const char* sql :
       {"UPDATE vak.version SET release = 82000, minor = 2", "DROP FUNCTION vak.VAK_lineageid_set7",
        "CREATE TABLE vak.woods (vk_row_id integer)",
        "INSERT INTO vak.table_registry (registration_id, database_name, table_name, owner, "
        "object_flags, registration_date) VALUES (11, 'db', 'woods', 'vak', 4, 0)"})
    ASSERT_TRUE(admin->exec(sql)) << sql << ": " << admin->error();
  // The release now reads 8.2.0. The dropped setter comes back, while woods, which has a row-id
  // column just as parcels had, stays unregistered: that step belongs to the older release only.
  ASSERT_EQ(DB_instance_stored_procedures_create(c()), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_proc WHERE proname = 'vak_lineageid_set7'"), "1");
  EXPECT_EQ(
      scalar("SELECT coalesce(rowid_column, 'none') FROM vak.table_registry WHERE registration_id = 11"),
      "none");
}

TEST_F(Routines, RoutinesOfMultiversionTables) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  auto admin = session_as(database_, "vak");
  for (const char* values : {"(7, 'db', 'roads', 'vak', 8, 0)", "(8, 'db', 'fst_roads', 'vak', 8, 0)",
                             "(9, 'db', 'plain', 'vak', 4, 0)"})
    ASSERT_TRUE(admin->exec(std::string("INSERT INTO vak.table_registry (registration_id, database_name, "
                                        "table_name, owner, object_flags, registration_date) VALUES ") +
                            values))
        << admin->error();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_states_table_upgrade(c()), 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("not re-created"), std::string::npos) << printed;
  EXPECT_EQ(DB_instance_stored_procedures_exists(c()), 0);
  // The pattern has no digit at its end, so a routine made for fst_roads or for the plain table 9
  // would show up in the list too.
  EXPECT_EQ(one(*admin,
                "SELECT string_agg(proname, ' ' ORDER BY proname) FROM pg_proc WHERE proname ~ "
                "'^vak_(lineageid_set|lineagename_get|diff_lineagename_get)'"),
            "vak_diff_lineagename_get7 vak_lineageid_set7 vak_lineagename_get7");
  auto s = session_as(database_, "vak");
  EXPECT_EQ(one(*s, "SELECT vak.VAK_lineagename_get7()"), "-1");
  // The eight arguments are taken by position: the 1st is the end id (3), the 4th the start id
  // (4), the 6th the lineage name (5), the 7th the global lineage name and the 8th the diff
  // lineage name (6). The 7th is null here, so the global name remains -1.
  ASSERT_TRUE(s->exec("SELECT vak.VAK_lineageid_set7(3, NULL, NULL, 4, NULL, 5, NULL, 6)"));
  EXPECT_EQ(one(*s,
                "SELECT vak.VAK_lineagename_get7()||','||vak.VAK_diff_lineagename_get7()||','||"
                "vak.VAK_endid_get()||','||vak.VAK_startid_get()||','||vak.VAK_global_lineagename_get()"),
            "5,6,3,4,-1");
  // Sets the global name alone. The lineage name must still be 5, which shows that a null keeps
  // the earlier value for the setter of a table as well.
  ASSERT_TRUE(s->exec("SELECT vak.VAK_lineageid_set7(NULL, NULL, NULL, NULL, NULL, NULL, 2, NULL)"));
  EXPECT_EQ(one(*s, "SELECT vak.VAK_lineagename_get7()||','||vak.VAK_global_lineagename_get()"), "5,2");
}

// What the server holds is the embedded texts: each routine's source is the
// text between the dollar quotes of its file's statement, the routines of a
// registration included (made directly and through
// registration_state_routines).
TEST_F(Routines, EmbeddedTextsAreWhatIsCreated) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  const auto source = [&](const std::string& name) {
    return scalar(
        "SELECT p.prosrc FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = "
        "'vak' AND p.proname = lower('" +
        name + "')");
  };
  const auto body = [](const std::string& sql) {
    // The body lies between the first and the last marker, each five characters long. With a
    // single marker both searches find the same place, to > from is false and the result is empty.
    const std::size_t from = sql.find("$vak$"), to = sql.rfind("$vak$");
    return from != std::string::npos && to > from ? sql.substr(from + 5, to - from - 5) : std::string();
  };
  int compared = 0;
  for (const auto& file : dbcore::routines::embedded_routine_files()) {
    // The texts of registration.sql exist once per registration id and are compared separately
    // below.
    if (std::string_view(file.name) == "registration.sql") continue;
    for (const auto& d : dbcore::routines::routines_of(file.name)) {
      EXPECT_EQ(source(d.name), body(d.sql)) << file.name << ": " << d.name;
      ++compared;
    }
  }
  // Guards the loop itself: an empty or shortened list of files would otherwise let the test pass
  // without comparing enough.
  EXPECT_EQ(compared, DB_ROUTINE_COUNT + 1);  // and the instance lock

  ASSERT_EQ(db_create_registration_routines(c(), 7), 0);
  EXPECT_EQ(call(c(), "registration_state_routines", {8, 1}), 0);
  for (const char* id : {"7", "8"}) {
    // For 8, made through the routine, each text is compared. For 7 the comparison starts at index
    // 4, because db_create_registration_routines does not make the first four.
    const auto texts = db_registration_routine_texts(id);
    // Made directly: the setter and the two lineage-name getters only.
    for (std::size_t i = std::string_view(id) == "7" ? 4 : 0; i < texts.size(); ++i)
      EXPECT_EQ(source(texts[i].name), body(texts[i].sql)) << texts[i].name;
  }
}

TEST_F(Routines, VoredeKeywordsResolveWithTheirFallback) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  const struct {
    const char* keyword;
    const char* parameter;
    const char* config;
  } kRows[] = {
      {"defaults", "b_storage", "WITH (fillfactor = 90)"},
      {"DEFAULTS", "A_STORAGE", "TABLESPACE adds"},
      {"DEFAULTS", "RAS_STORAGE", "TABLESPACE rasters"},
      {"ROADS", "B_STORAGE", "WITH (fillfactor = 70)"},
      {"ROADS", "UI_TEXT", "roads"},
      {"ONLYTEXT", "UI_TEXT", "text only"},
      {"BLANK", "B_STORAGE", "   \t"},
      {"O'HARA", "B_STORAGE", "quoted"},
      {"RASTER1", "RAS_STORAGE", "TABLESPACE r1"},
      {"LOGFILE_DEFAULTS", "LF_STORAGE", "TABLESPACE logs"},
      {"DATA_DICTIONARY", "STATES_TABLE", "TABLESPACE dd"},
  };
  for (const auto& row : kRows) {
    char k[33] = {}, p[33] = {};
    // Copies at most 32 characters into a zeroed array of 33, so the last byte remains the
    // terminator whatever the length of the source.
    std::strncpy(k, row.keyword, 32);
    std::strncpy(p, row.parameter, 32);
    ASSERT_EQ(db_vorede_insert_row(c(), k, p, row.config, nullptr), 0) << row.keyword;
  }
  // A row that exists keeps its string.
  char k[33] = "ROADS", p[33] = "B_STORAGE";
  // Writing the same key again reports success, yet the stored string stays; the ROADS cases below
  // still expect fillfactor 70.
  EXPECT_EQ(db_vorede_insert_row(c(), k, p, "other", nullptr), 0);

  // Has to live as long as kCases, which keeps pointers into it.
  const std::string defaults_b = "WITH (fillfactor = 90)";
  // hit_count is 100 for each row of the keyword itself plus 1 for each row of DEFAULTS. DEFAULTS
  // has three rows and ONLYTEXT one, hence 103; ROADS has two, hence 203; an unknown keyword gets
  // just the 3. DEFAULTS asked for directly counts its rows as its own: 300.
  const struct {
    const char* keyword;
    int hits;
    const char* b_storage;
    const char* a_storage;
  } kCases[] = {
      {"ONLYTEXT", 103, defaults_b.c_str(), "TABLESPACE adds"},
      {"NOPE", 3, defaults_b.c_str(), "TABLESPACE adds"},
      {"DEFAULTS", 300, defaults_b.c_str(), "TABLESPACE adds"},
      {"", 3, defaults_b.c_str(), "TABLESPACE adds"},
      {"DEFAULT", 300, defaults_b.c_str(), "TABLESPACE adds"},  // a beginning of DEFAULTS owns its rows
      {"ROADS  ", 203, "WITH (fillfactor = 70)", "TABLESPACE adds"},
      {"roads", 203, "WITH (fillfactor = 70)", "TABLESPACE adds"},
      {"BLANK", 103, defaults_b.c_str(), "TABLESPACE adds"},  // a blank string is no string
      {"O'HARA", 103, "quoted", "TABLESPACE adds"},
  };
  // The variable is called c_ because a plain c would hide the member function c() used in the
  // loop.
  for (const auto& c_ : kCases) {
    vorede_params params;
    ASSERT_EQ(db_read_storage_config(c(), &params, c_.keyword), 0) << c_.keyword;
    EXPECT_EQ(params.hit_count, c_.hits) << c_.keyword;
    EXPECT_STREQ(params.config[VOREDE_P_B_STORAGE], c_.b_storage) << c_.keyword;
    EXPECT_STREQ(params.config[VOREDE_P_A_STORAGE], c_.a_storage) << c_.keyword;
    // The row for STATES_TABLE belongs to DATA_DICTIONARY, which takes no part in the fallback, so
    // the parameter stays empty for these keywords.
    EXPECT_STREQ(params.config[VOREDE_P_STATES_TABLE], "") << c_.keyword;
  }
  vorede_params dd;
  ASSERT_EQ(db_read_storage_config(c(), &dd, "DATA_DICTIONARY"), 0);
  EXPECT_STREQ(dd.config[VOREDE_P_STATES_TABLE], "TABLESPACE dd");
  vorede_logfile_params lf;
  // LOGFILE_BOB has no rows; the single hit comes from LOGFILE_DEFAULTS.
  ASSERT_EQ(db_read_logfile_storage_config(c(), &lf, "LOGFILE_BOB"), 0);
  EXPECT_EQ(lf.hit_count, 1);
  EXPECT_STREQ(lf.config[0], "TABLESPACE logs");

  vorede_raster_params raster;
  // Raster parameters have no fallback: NOPE fails with -313 although DEFAULTS holds a RAS_STORAGE
  // row, which is found only when DEFAULTS is named.
  EXPECT_EQ(db_read_raster_storage_config(c(), &raster, "NOPE"), -313);
  EXPECT_EQ(db_read_raster_storage_config(c(), &raster, "RASTER1"), 0);
  EXPECT_STREQ(raster.config[0], "TABLESPACE r1");
  EXPECT_EQ(db_read_raster_storage_config(c(), &raster, "DEFAULTS"), 0);
  EXPECT_STREQ(raster.config[0], "TABLESPACE rasters");
  EXPECT_EQ(db_read_raster_storage_config(c(), nullptr, "DEFAULTS"), -65);

  vorede_rows rows;
  ASSERT_EQ(db_vorede_select(c(), "", "", &rows, 2), 0);
  // Empty keyword and parameter texts select the whole table. The eleven rows are those of kRows,
  // so the repeated insert of ROADS added none.
  EXPECT_EQ(rows.count, 11);
  EXPECT_EQ(rows.keywords.front(), "BLANK");
  EXPECT_EQ(rows.parameter_names.front(), "B_STORAGE");

  // Only the administrator writes the table; the failed row comes back.
  auto user = ordinary("frank");
  vorede_failed_row failed;
  char uk[33] = "mine", up[33] = "b_storage";
  EXPECT_EQ(db_vorede_insert_row(*user, uk, up, "x", &failed), -25);
  // The row handed back carries the names in upper case, as they would have been stored, not as
  // the caller wrote them.
  EXPECT_STREQ(failed.keyword, "MINE");
  EXPECT_STREQ(failed.parameter_name, "B_STORAGE");
  EXPECT_STREQ(failed.config_string, "x");
}

TEST_F(Routines, VoredeTableWrittenToTheFileAndReadBack) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  const auto home = std::filesystem::temp_directory_path() / unique("vak_home");
  std::filesystem::create_directories(home / "etc");
  setenv("VAKHOME", home.c_str(), 1);
  const struct {
    const char* keyword;
    const char* parameter;
    const char* config;
  } kRows[] = {
      {"DEFAULTS", "B_STORAGE", "WITH (fillfactor = 90)"},
      {"DEFAULTS", "UI_TEXT", "The defaults"},
      {"ROADS", "A_STORAGE", "TABLESPACE adds"},
      {"ROADS", "OLD_NAME", "kept in the table, skipped by the reader"},
  };
  for (const auto& row : kRows) {
    char k[33] = {}, p[33] = {};
    std::strncpy(k, row.keyword, 32);
    std::strncpy(p, row.parameter, 32);
    ASSERT_EQ(db_vorede_insert_row(c(), k, p, row.config, nullptr), 0);
  }
  ASSERT_EQ(DB_instance_export_vorede(c(), "export.vak"), 0);
  const auto file = home / "etc" / "export.vak";
  // The file may be read and written by its owner alone; any bit for group or others makes the
  // comparison fail.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Values of the parameters known to the reader are written in quotes. OLD_NAME is exported as
  // well, but without them.
  EXPECT_EQ(text,
            "##DEFAULTS\nB_STORAGE\t\"WITH (fillfactor = 90)\"\nUI_TEXT\t\"The defaults\"\nEND\n\n##ROADS\n"
            "A_STORAGE\t\"TABLESPACE adds\"\nOLD_NAME\tkept in the table, skipped by the reader\nEND\n");

  // Read back block by block.
  std::FILE* f = std::fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[2112];
  // Reads the keyword line and then the first parameter line. The block reader expects the latter
  // in line and goes on from there with the file.
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  vorede_params params;
  vorede_logfile_params logfile;
  vorede_raster_params raster;
  vorede_rows rows;
  EXPECT_EQ(db_read_voredeFile_paramsForAKeyword(f, &params, &logfile, &raster, 0, "DEFAULTS", &rows, line),
            0);
  EXPECT_STREQ(params.config[VOREDE_P_B_STORAGE], "WITH (fillfactor = 90)");
  EXPECT_EQ(rows.count, 2);
  std::fclose(f);

  // Import of the exported file gives the same table.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_import_vorede(c(), "export.vak", nullptr), 0);
  ::testing::internal::GetCapturedStderr();
  // The import adds the default rows besides those of the file. Removing everything but four keys
  // leaves a result that can be compared.
  ASSERT_TRUE(
      look_->exec("DELETE FROM vak.vorede WHERE (keyword, parameter_name) NOT IN (('DEFAULTS', "
                  "'B_STORAGE'), ('DEFAULTS', 'UI_TEXT'), ('ROADS', 'A_STORAGE'), ('ROADS', 'UI_TEXT'))"));
  // OLD_NAME is missing because the reader skips it. ROADS gets an empty UI_TEXT row that the
  // exported file did not contain.
  EXPECT_EQ(
      scalar(
          "SELECT string_agg(keyword||'/'||parameter_name||'/'||trim(config_string), ';' ORDER BY keyword, "
          "parameter_name) "
          "FROM vak.vorede"),
      "DEFAULTS/B_STORAGE/WITH (fillfactor = 90);DEFAULTS/UI_TEXT/The defaults;ROADS/A_STORAGE/TABLESPACE "
      "adds;ROADS/UI_TEXT/");
  EXPECT_EQ(DB_instance_import_vorede(c(), "a/b.vak", nullptr), -66);

  // Names a client may not give, and users who may not write it.
  EXPECT_EQ(db_copy_vorede_TableToFile(c(), "../escape.vak"), -66);
  EXPECT_EQ(db_copy_vorede_TableToFile(c(), "dbinit.vak"), -66);
  // Seen from the etc folder, ../escape.vak would lie directly in home, so that is where a leaked
  // file would appear.
  EXPECT_FALSE(std::filesystem::exists(home / "escape.vak"));
  auto user = ordinary("gina");
  EXPECT_EQ(db_copy_vorede_TableToFile(*user, "mine.vak"), -25);
  unsetenv("VAKHOME");
  EXPECT_EQ(db_copy_vorede_TableToFile(c(), "export.vak"), -287);
  std::filesystem::remove_all(home);
}

TEST_F(Routines, VoredeDefaultRows) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  EXPECT_EQ(db_vorede_default_row_count(), 123);
  // A row that is there already keeps its string.
  char k[33] = "DEFAULTS", p[33] = "B_STORAGE";
  ASSERT_EQ(db_vorede_insert_row(c(), k, p, "TABLESPACE own", nullptr), 0);
  // One flag per keyword block, 1 meaning that nothing is to be reported about it. With the flags
  // set the missing rows are added silently; with a null pointer each default parameter is
  // reported, even though its row is there by then.
  int32_t all[17];
  std::fill(std::begin(all), std::end(all), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(S_insert_voredeTab_defaults_data(c(), "vorede.vak", all, nullptr, nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(S_insert_voredeTab_defaults_data(c(), "vorede.vak", nullptr, nullptr, nullptr), 0);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // The rows are counted through look_, which sees them only after the commit.
  db_commit_work(c());
  std::size_t n = 0;
  for (std::size_t at = 0;
       (at = warnings.find("WARNING: vorede.vak does not contain ", at)) != std::string::npos; ++at)
    ++n;
  EXPECT_EQ(n, 123u) << warnings;
  EXPECT_NE(warnings.find("DATA_DICTIONARY config parameter 'MVTABLES_MODIFIED_INDEX'"), std::string::npos);
  // Still 123 after two runs: the row inserted by the test counts as one of the defaults, and the
  // second run added nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.vorede"), "123");
  vorede_params params;
  ASSERT_EQ(db_read_storage_config(c(), &params, "DEFAULTS"), 0);
  EXPECT_STREQ(params.config[VOREDE_P_B_STORAGE], "TABLESPACE own");
  EXPECT_STREQ(params.config[VOREDE_P_B_INDEX_ROWID], "WITH (fillfactor = 90)");
  EXPECT_STREQ(params.config[VOREDE_P_B_RTREE], "");
  EXPECT_STREQ(params.config[VOREDE_P_A_STORAGE], "");
  EXPECT_EQ(scalar("SELECT trim(config_string) FROM vak.vorede WHERE keyword = 'NETWORK_DEFAULTS' AND "
                   "parameter_name = 'UI_NETWORK_TEXT'"),
            "The network default configuration");
}

TEST_F(Routines, VoredeFileLoadedInOneTransaction) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  const auto home = std::filesystem::temp_directory_path() / unique("vak_home");
  std::filesystem::create_directories(home / "etc");
  setenv("VAKHOME", home.c_str(), 1);
  const auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary, destroyed at the end of the statement, so the file is complete
    // and closed before a loader opens it.
    std::ofstream(home / "etc" / name) << text;
  };
  const auto rows = [&] { return scalar("SELECT count(*) FROM vak.vorede"); };
  const auto value = [&](const std::string& k, const std::string& p) {
    // An empty string means that the row exists without a text; NULL means that there is no row.
    // The checks below depend on the difference.
    return scalar("SELECT coalesce(trim(config_string), '') FROM vak.vorede WHERE keyword = '" + k +
                  "' AND parameter_name = '" + p + "'");
  };
  // A missing file gives the default rows, each with a warning.
  ::testing::internal::CaptureStderr();
  // The error for the missing file is reported, yet the default rows are stored. This holds for a
  // last argument of 0; with 1 the table is left as it was.
  EXPECT_EQ(DB_instance_load_vorede_table(c(), "vorede.vak", nullptr, 0), -287);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows(), "123");
  EXPECT_NE(printed.find("WARNING: vorede.vak does not contain DEFAULTS config parameter 'UI_TEXT'"),
            std::string::npos);

  write("vorede.vak",
        "##ROADS\n"
        "B_STORAGE \"WITH (fillfactor = 70)\"\n"
        "B_INDEX_1 \"TABLESPACE pg_default\"\n"
        "A_STORAGE \"EXTENT SIZE 16 NEXT SIZE 16 LOCK MODE ROW\"\n"
        "A_INIT 32\n"
        "END\n"
        "##NETWORK_DEFAULTS\n"
        "COMMENT \"ours\"\n"
        "END\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_load_vorede_table(c(), "vorede.vak", nullptr, 0), 0);
  printed = ::testing::internal::GetCapturedStderr();
  // ROADS brings B_STORAGE, an empty UI_TEXT, and B_INDEX_ROWID and B_INDEX_USER, which both take
  // the text of the old B_INDEX_1. Together with the 123 defaults that makes 127. A_STORAGE is
  // dropped with a message, and neither A_INIT nor COMMENT adds a row.
  EXPECT_EQ(rows(), "127");  // the defaults kept, ROADS' four rows
  EXPECT_EQ(value("ROADS", "B_STORAGE"), "WITH (fillfactor = 70)");
  EXPECT_EQ(value("ROADS", "B_INDEX_ROWID"), "TABLESPACE pg_default");
  EXPECT_EQ(value("ROADS", "B_INDEX_USER"), "TABLESPACE pg_default");
  EXPECT_EQ(value("ROADS", "B_INDEX_1"), "NULL");
  EXPECT_EQ(value("ROADS", "A_STORAGE"), "NULL");  // no storage text of this server
  EXPECT_EQ(value("ROADS", "UI_TEXT"), "");
  EXPECT_NE(printed.find("'EXTENT SIZE 16 NEXT SIZE 16 LOCK MODE ROW' of ROADS is no storage text"),
            std::string::npos)
      << printed;

  // An import empties the table first; a second block that fails leaves the
  // table as it was, and so does a missing file.
  write("bad.vak", "##FIRST\nB_STORAGE \"TABLESPACE one\"\nEND\n##SECOND\nUI_TEXT \"\xff\xfe\"\nEND\n");
  EXPECT_EQ(call(c(), "truncate_vorede", {}), 0);  // commits: reload what was there
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_load_vorede_table(c(), "vorede.vak", nullptr, 1), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows(), "127");
  // The truncation stays in the open transaction on purpose. The load that fails next rolls back,
  // and that must bring the 127 rows back together with undoing its own first block.
  ASSERT_TRUE(s_exec("SELECT vak.truncate_vorede()"));
  vorede_failed_row failed;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_load_vorede_table(c(), "bad.vak", &failed, 1), -51);
  ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(failed.keyword, "SECOND");
  EXPECT_EQ(rows(), "127");
  ASSERT_TRUE(s_exec("SELECT vak.truncate_vorede()"));
  ::testing::internal::CaptureStderr();
  // With the last argument 1 a missing file adds no default rows; the pending truncation is
  // undone, so the count below is again 127.
  EXPECT_EQ(DB_instance_load_vorede_table(c(), "absent.vak", nullptr, 1), -287);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows(), "127");
  EXPECT_EQ(DB_instance_load_vorede_table(c(), "../vorede.vak", nullptr, 0), -66);
  unsetenv("VAKHOME");
  std::filesystem::remove_all(home);
}

TEST_F(Routines, OlderVoredeTableMigrated) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  // Fills zeroed buffers with snprintf, which always terminates them. A failed ASSERT inside
  // leaves only this lambda, not the test.
  const auto put = [&](const char* keyword, const char* parameter, const char* config) {
    char k[33] = {}, p[33] = {};
    std::snprintf(k, sizeof k, "%s", keyword);
    std::snprintf(p, sizeof p, "%s", parameter);
    ASSERT_EQ(db_vorede_insert_row(c(), k, p, config, nullptr), 0);
  };
  const auto value = [&](const std::string& k, const std::string& p) {
    std::string quoted;
    // Doubles each apostrophe so that O'K can stand inside an SQL string.
    for (char ch : k) quoted += ch == '\'' ? "''" : std::string(1, ch);
    return scalar("SELECT coalesce(trim(config_string), '') FROM vak.vorede WHERE keyword = '" + quoted +
                  "' AND parameter_name = '" + p + "'");
  };
  put("ROADS", "B_INDEX_1", "TABLESPACE old");
  put("ROADS", "B_INDEX_ROWID", "TABLESPACE own");
  put("PIPES", "D_INDEX_1", "WITH (fillfactor = 50)");
  put("PIPES", "A_INDEX_1", "WITH (fillfactor = 60)");
  put("PIPES", "A_INDEX_2", "WITH (fillfactor = 70)");
  put("O'K", "LD_INDEX_1", "TABLESPACE lf");
  db_commit_work(c());

  ::testing::internal::CaptureStderr();
  vorede_failed_row failed;
  EXPECT_EQ(DB_vorede_table_migrate(c(), &failed), 0);
  std::string printed = ::testing::internal::GetCapturedStderr();
  // An old index parameter is split into its successors, and a successor that is already there
  // wins: B_INDEX_ROWID keeps "own", while B_INDEX_USER takes "old". A_INDEX_1 supplies three
  // names, among them A_INDEX_USER. The results are read through look_, so the migration must have
  // committed by itself.
  const struct {
    const char* keyword;
    const char* parameter;
    const char* config;
  } kAfter[] = {
      {"ROADS", "B_INDEX_1", "NULL"},  // deleted
      {"ROADS", "B_INDEX_ROWID", "TABLESPACE own"},
      {"ROADS", "B_INDEX_USER", "TABLESPACE old"},
      {"PIPES", "D_INDEX_1", "NULL"},
      {"PIPES", "D_INDEX_STATE_ROWID", "WITH (fillfactor = 50)"},
      {"PIPES", "D_INDEX_DELETED_AT", "WITH (fillfactor = 50)"},
      {"PIPES", "A_INDEX_ROWID", "WITH (fillfactor = 60)"},
      {"PIPES", "A_INDEX_STATEID", "WITH (fillfactor = 60)"},
      {"PIPES", "A_INDEX_USER", "WITH (fillfactor = 60)"},
      {"PIPES", "A_INDEX_2", "NULL"},
      {"O'K", "LD_INDEX_1", "NULL"},
      {"O'K", "LF_INDEXES", "TABLESPACE lf"},
      {"O'K", "LD_INDEX_DATA_ID", "TABLESPACE lf"},
  };
  for (const auto& row : kAfter)
    EXPECT_EQ(value(row.keyword, row.parameter), row.config) << row.keyword << " " << row.parameter;
  // Two rows for ROADS, five for PIPES and two for O'K. With these nine accounted for, the text of
  // A_INDEX_2 (fillfactor 70) has not survived under any other name.
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.vorede WHERE keyword IN ('ROADS', 'PIPES', 'O''K')"), "9");
  // No default row was there: each is inserted with a warning naming VOREDE.
  std::size_t n = 0;
  for (std::size_t at = 0; (at = printed.find("WARNING: VOREDE does not contain ", at)) != std::string::npos;
       ++at)
    ++n;
  EXPECT_EQ(n, 123u) << printed;

  // A current table: nothing changes, nothing is printed.
  const std::string before = scalar("SELECT count(*) FROM vak.vorede");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_vorede_table_migrate(c(), &failed), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.vorede"), before);

  // The creation driver migrates an existing table.
  put("ROADS", "BLK_INDEX_1", "TABLESPACE blk");
  db_commit_work(c());
  ::testing::internal::CaptureStderr();
  // The second run of the driver finds the table in place and migrates the BLK_INDEX_1 row written
  // just before.
  EXPECT_EQ(DB_instance_system_tables_create(c(), &storage_), 0);
  printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(value("ROADS", "BLK_INDEX_1"), "NULL") << printed;
  EXPECT_EQ(value("ROADS", "BLK_INDEX_COMPOSITE"), "TABLESPACE blk");
}

TEST_F(Routines, SystemTableStorageFromTheTableOrTheFile) {
  ASSERT_EQ(driver_result_, 0) << printed_;
  const auto home = std::filesystem::temp_directory_path() / unique("vak_home");
  std::filesystem::create_directories(home / "etc");
  // The table exists: DATA_DICTIONARY without rows of its own stays empty,
  // though DEFAULTS has rows.
  char k[33] = "DEFAULTS", p[33] = "B_STORAGE";
  ASSERT_EQ(db_vorede_insert_row(c(), k, p, "WITH (fillfactor = 95)", nullptr), 0);
  db_commit_work(c());
  vorede_system_params storage;
  EXPECT_EQ(DB_read_system_tab_storage_config(c(), "DATA_DICTIONARY", "vorede.vak", &storage), 0);
  // The system tables' storage does not fall back to DEFAULTS, unlike the reading of ordinary
  // keywords, so the row just inserted produces no hit.
  EXPECT_EQ(storage.hit_count, 0);
  EXPECT_STREQ(storage.storage[VOREDE_B_STORAGE], "");
  char d[33] = "DATA_DICTIONARY", s[33] = "STATES_TABLE";
  ASSERT_EQ(db_vorede_insert_row(c(), d, s, "WITH (fillfactor = 85)", nullptr), 0);
  db_commit_work(c());
  EXPECT_EQ(DB_read_system_tab_storage_config(c(), "DATA_DICTIONARY", "vorede.vak", &storage), 0);
  // One row of the keyword itself counts 100, as with the other parameter readers.
  EXPECT_GE(storage.hit_count, 100);
  EXPECT_STREQ(storage.storage[VOREDE_STATES_TABLE], "WITH (fillfactor = 85)");

  // The table is missing: the file's block is read, among other blocks;
  // text that is not PostgreSQL's is dropped with a warning.
  ASSERT_TRUE(s_exec("DROP TABLE vak.vorede"));
  db_commit_work(c());
  // The first block is named DATA, a beginning of DATA_DICTIONARY, and the last is DEFAULTS. Both
  // carry a B_STORAGE that must not be picked up, so only an exact match of the block name gives
  // fillfactor 80.
  std::ofstream(home / "etc" / "vorede.vak") << "##DATA\nB_STORAGE \"TABLESPACE no\"\nEND\n"
                                             << "##DATA_DICTIONARY\n"
                                                "B_STORAGE \"WITH (fillfactor = 80)\"\n"
                                                "VERSIONS_INDEX \"IN dbspace1\"\n"
                                                "MVTABLES_MODIFIED_INDEX \"TABLESPACE pg_default\"\n"
                                                "END\n"
                                             << "##DEFAULTS\nB_STORAGE \"TABLESPACE no\"\nEND\n";
  // Without VAKHOME the file cannot be located: the call returns -287 and prints the error. The
  // variable is set again for the reading that should succeed.
  unsetenv("VAKHOME");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_read_system_tab_storage_config(c(), "DATA_DICTIONARY", "vorede.vak", &storage), -287);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Parameter read ERROR: -287"), std::string::npos);
  setenv("VAKHOME", home.c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_read_system_tab_storage_config(c(), "DATA_DICTIONARY", "vorede.vak", &storage), 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("IN dbspace1"), std::string::npos) << printed;
  // The block has three parameters at 100 each. The rejected VERSIONS_INDEX is counted as well,
  // though its storage text remains empty.
  EXPECT_EQ(storage.hit_count, 300);
  EXPECT_STREQ(storage.storage[VOREDE_B_STORAGE], "WITH (fillfactor = 80)");
  EXPECT_STREQ(storage.storage[VOREDE_VERSIONS_INDEX], "");
  EXPECT_STREQ(storage.storage[VOREDE_MVTABLES_MODIFIED_INDEX], "TABLESPACE pg_default");
  EXPECT_STREQ(storage.storage[6], "");

  // The import that finds no table creates it with that storage.
  ::testing::internal::CaptureStderr();
  vorede_failed_row failed;
  EXPECT_EQ(DB_instance_import_vorede(c(), "vorede.vak", &failed), 0);
  ::testing::internal::GetCapturedStderr();
  // fillfactor 80 stands only in the DATA_DICTIONARY block, so the table was created with the
  // storage read from there.
  EXPECT_EQ(
      scalar("SELECT array_to_string(reloptions, ',') FROM pg_class WHERE oid = 'vak.vorede'::regclass"),
      "fillfactor=80");
  unsetenv("VAKHOME");
  std::filesystem::remove_all(home);
}
