// The stored routines in a database of their own: the creation run and the
// presence check, the undo of a failed run, the statuses callers see
// through the call escape, and what an ordinary user may do with them.
#include <string>
#include <variant>
#include <vector>

#include "db_fixture.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"

namespace {

using namespace dbcore_test;
using Arg = std::variant<int, double, std::string>;

// Calls a routine through the call escape with bound parameters and reads
// its one-row result: the status, or -999999 when the call failed.
int call(db_connection* c, const std::string& routine, const std::vector<Arg>& args) {
  std::string sql = "{call vak." + routine + " (";
  for (std::size_t i = 0; i < args.size(); ++i) sql += i ? ",?" : "?";
  sql += ")}";
  db_cli cli;
  db_cli_init(c, &cli);
  std::vector<int> ints(args.size());
  std::vector<double> doubles(args.size());
  std::vector<SQLLEN> ind(args.size(), 0);
  int r = db_cli_prepare(&cli, sql.c_str());
  for (std::size_t i = 0; r == 0 && i < args.size(); ++i) {
    if (const int* v = std::get_if<int>(&args[i])) {
      ints[i] = *v;
      r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &ints[i], 0, &ind[i]);
    } else if (const double* d = std::get_if<double>(&args[i])) {
      doubles[i] = *d;
      r = db_cli_bind_by_pos(&cli, SQL_C_DOUBLE, SQL_DOUBLE, 0, &doubles[i], 0, &ind[i]);
    } else {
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
  db_cli_free(&cli);
  db_commit_work(c);
  return r == 0 ? status : -999999;
}

class Routines : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    database_ = unique("vak_routines");
    source_ = std::make_unique<PrivateDataSource>(database_);
    su_ = superuser();
    ASSERT_TRUE(su_->exec("CREATE DATABASE " + database_ + " OWNER vak")) << su_->error();
    created_ = true;
    inside_ = superuser(database_);
    for (const char* sql :
         {"CREATE EXTENSION postgis", "CREATE EXTENSION vak CASCADE", "CREATE SCHEMA vak AUTHORIZATION vak"})
      ASSERT_TRUE(inside_->exec(sql)) << sql << ": " << inside_->error();
    conn_ = std::make_unique<Connection>();
    ASSERT_EQ(conn_->status, 0);
    char current[33] = {};
    DB_database_get_current(*conn_, current);
    if (database_ != current) {
      conn_.reset();
      GTEST_SKIP() << "run each test in its own process (ctest does)";
    }
    look_ = std::make_unique<vak::testing::OdbcSession>();
    ASSERT_TRUE(
        look_->connect(vak::testing::odbc_connection_string(facts(), "vak", vak_password(), database_)));
    ::testing::internal::CaptureStderr();
    const int r = DB_instance_system_tables_create(c(), &storage_);
    printed_ = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(DB_instance_vorede_table_exists(c()), 0) << printed_;
    driver_result_ = r;
  }
  void TearDown() override {
    look_.reset();
    conn_.reset();
    for (const std::string& role : roles_) {
      if (inside_) inside_->exec("DROP OWNED BY " + role);
    }
    inside_.reset();
    if (created_) su_->exec("DROP DATABASE " + database_ + " WITH (FORCE)");
    for (const std::string& role : roles_) su_->exec("DROP ROLE IF EXISTS " + role);
    source_.reset();
  }
  db_connection* c() { return *conn_; }
  std::string scalar(const std::string& sql) { return look_->scalar(sql).value_or("NULL"); }
  // A login of its own with only the rights every user has.
  std::unique_ptr<Connection> ordinary(const std::string& base) {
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
  bool created_ = false;
  int driver_result_ = 0;
  std::string printed_;
  vorede_system_params storage_{};
  std::vector<std::string> roles_;
  std::unique_ptr<PrivateDataSource> source_;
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

  // A second run leaves the same routines.
  EXPECT_EQ(DB_instance_stored_procedures_create(c()), 0);
  EXPECT_EQ(routines_in_schema(), DB_ROUTINE_COUNT + 1);
  EXPECT_EQ(routines_in_schema(true), DB_ROUTINE_COUNT + 1);
  EXPECT_EQ(DB_instance_stored_procedures_exists(c()), 0);

  // A function of the same name in another schema does not count.
  ASSERT_TRUE(
      look_->exec("CREATE FUNCTION public.insert_layer() RETURNS integer LANGUAGE sql AS 'SELECT 1'"));
  EXPECT_EQ(DB_instance_stored_procedures_exists(c()), 0);

  const struct {
    int revision;
    int expected;
  } kRevisions[] = {{30, 0}, {28, -1}, {29, 0}};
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
  ASSERT_TRUE(look_->exec("DROP FUNCTION vak.insert_layer"));
  DB_instance_clear_xerr(c());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_stored_procedures_create(c()), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(DB_instance_get_xerr(c()).code, -51);
  for (const char* gone :
       {"release_procedure", "instance_lock", "delete_registration", "insert_registration"})
    EXPECT_EQ(scalar(std::string("SELECT to_regproc('vak.") + gone + "') IS NULL"), "1") << gone;
  // The families after the failure were not made again.
  EXPECT_EQ(scalar("SELECT to_regproc('vak.insert_layer') IS NULL"), "1");
  EXPECT_EQ(scalar("SELECT to_regproc('vak.insert_vorede') IS NULL"), "0");
}

TEST_F(Routines, StatusesThroughTheCallEscape) {
  // A duplicate locator name of one owner.
  EXPECT_EQ(call(c(), "insert_locator",
                 {1, std::string("home"), std::string("c"), 1, std::string("d"), std::string("vak")}),
            0);
  const int dup = call(c(), "insert_locator",
                       {2, std::string("home"), std::string("c"), 1, std::string("d"), std::string("vak")});
  EXPECT_EQ(dup, -20276);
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
  EXPECT_EQ(call(c(), "truncate_vorede", {}), 0);
  ASSERT_TRUE(look_->exec("DROP TABLE vak.vorede"));
  const int missing = call(c(), "truncate_vorede", {});
  EXPECT_EQ(missing, -20037);
  EXPECT_EQ(db_routine_status(c(), "vak.truncate_vorede", missing), -37);

  // Metadata after the repair that adds object_database at the end.
  ASSERT_TRUE(look_->exec("ALTER TABLE vak.metadata DROP COLUMN object_database"));
  EXPECT_EQ(DB_instance_metadata_table_exists(c()), 0);
  EXPECT_EQ(call(c(), "insert_metadata",
                 {5, std::string("obj"), std::string("db1"), std::string("vak"), 3, std::string("cls"),
                  std::string("prop"), std::string("val"), std::string("desc")}),
            0);
  EXPECT_EQ(scalar("SELECT object_name||','||object_database||','||object_owner||','||object_type||','||"
                   "class_name||','||property||','||prop_value||','||description FROM vak.metadata"),
            "obj,db1,vak,3,cls,prop,val,desc");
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
  EXPECT_EQ(insert_layer(c(), 1, "vak", "roads"), 0);
  // A duplicate layer fails the call and leaves no geometry_columns row made by it.
  EXPECT_EQ(insert_layer(c(), 1, "vak", "rivers"), -999999);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.geometry_columns"), "1");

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
  EXPECT_EQ(call(c(), "delete_layer", {1}), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.geometry_columns"), "0");
}

TEST_F(Routines, OrdinaryUsersWriteOnlyTheirOwnRows) {
  EXPECT_EQ(call(c(), "insert_spatial_ref", {1, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, std::string("UNKNOWN")}),
            0);
  auto alice = ordinary("alice");
  auto bob = ordinary("bob");
  const std::string a = roles_[0], b = roles_[1];
  // No user may write the tables directly.
  EXPECT_EQ(db_execute_ddlsql(*alice, "DELETE FROM vak.layers", 0, DB_COMMIT), -25);

  EXPECT_EQ(insert_layer(*alice, 1, a, "parcels"), 0);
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
  EXPECT_EQ(scalar("SELECT table_name||','||description||','||srid FROM vak.layers"), "parcels,d,1");
  EXPECT_EQ(call(*alice, "update_layer_extent", {1, -1.0, -1.0, 1.0, 1.0}), 0);
  EXPECT_EQ(scalar("SELECT minx FROM vak.layers"), "-1");

  // Registrations, locators and metadata: the owner's alone.
  EXPECT_EQ(call(*alice, "insert_registration",
                 {9, database_, std::string("parcels"), a, std::string("objectid"), std::string("d"), 0, 0,
                  std::string("K"), 1, std::string("")}),
            0);
  EXPECT_EQ(call(*bob, "delete_registration", {9}), -20025);
  EXPECT_EQ(db_routine_status(*bob, "vak.delete_registration", -20025), -25);
  EXPECT_EQ(call(*alice, "insert_locator", {1, std::string("l"), std::string("c"), 1, std::string("d"), b}),
            -20025);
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
  EXPECT_EQ(DB_instance_lock(*bob), 0);
  EXPECT_EQ(
      scalar("SELECT string_agg(mode, ',' ORDER BY mode) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = "
             "l.pid WHERE s.usename = '" +
             b + "' AND l.relation = 'vak.version'::regclass"),
      "ShareLock");
  db_commit_work(*bob);
  EXPECT_EQ(
      scalar("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = l.pid WHERE s.usename = '" +
             b + "' AND l.relation = 'vak.version'::regclass"),
      "0");
}

}  // namespace
