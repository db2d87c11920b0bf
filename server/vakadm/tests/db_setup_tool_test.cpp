// The setup tool against a real database of its own: install on an empty
// database, the list block, a second install that changes nothing, the
// locator templates at the end of both roads, a live listener's segment and
// a stale one, the LAYERS conversion's undo and the release-dependent
// upgrade steps with the VERSION rewrite; an earlier release's ascending
// editable-view sequence turned round by install and upgrade.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/registration_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "geometry/coordref.h"
#include "run_tool.h"
#include "svrsys/codepage.h"
#include "svrsys/dbms_facts.h"
#include "svrsys/shm.h"
#include "testing/coordinate_systems.h"
#include "testing/pg.h"
#include "testing/ports.h"
#include "testing/private_database.h"

namespace {

using vakadm_test::run_tool;
using vakadm_test::ToolRun;

// A role a test made, dropped with what it owns when the test ends.
struct DroppedRole {
  vak::testing::OdbcSession* look;
  std::string user;
  ~DroppedRole() {
    look->exec("DROP OWNED BY " + user + " CASCADE");
    look->exec("DROP ROLE IF EXISTS " + user);
  }
};

// The columns (id, name, objectid) of the administrator's tables made here:
// integers and a string of 20, nulls allowed.
std::vector<COLUMN_DEF> id_name_objectid() {
  std::vector<COLUMN_DEF> columns(3);
  const char* names[] = {"id", "name", "objectid"};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(columns[i].name, sizeof columns[i].name, "%s", names[i]);
    columns[i].type = i == 1 ? VK_STRING : VK_INTEGER;
    columns[i].size = i == 1 ? 20 : 10;
    columns[i].nulls_allowed = 1;
  }
  return columns;
}

class SetupTool : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    facts_ = *vak::testing::pg_facts();
    const std::string tag =
        std::to_string(getpid()) + "_" +
        std::to_string(
            std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name()) %
            100000);
    database_ = "vakprep_" + tag;
    service_ = "vakprep_svc_" + tag;
    copy_ = std::make_unique<vak::testing::PrivateDatabase>(database_,
                                                            vak::testing::DatabaseContents::extensions);
    ASSERT_TRUE(copy_->made()) << copy_->error();
    look_ = superuser(database_);

    // A data-source folder whose "vak" names the database, and an instance home.
    dir_ = std::filesystem::temp_directory_path() / ("vakprep_" + tag);
    std::filesystem::create_directories(dir_ / "odbc");
    std::filesystem::create_directories(dir_ / "home" / "etc");
    const char* odbc = std::getenv("ODBCSYSINI");
    ASSERT_NE(odbc, nullptr);
    std::filesystem::copy_file(std::filesystem::path(odbc) / "odbcinst.ini", dir_ / "odbc" / "odbcinst.ini");
    std::ofstream(dir_ / "odbc" / "odbc.ini")
        << "[vak]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername=" << facts_.host
        << "\nPort=" << facts_.port << "\nDatabase=" << database_
        << "\nProtocol=7.4-2\nUseServerSidePrepare=1\nByteaAsLongVarBinary=1\nBoolsAsChar=0\n"
           "MaxVarcharSize=8190\nUseDeclareFetch=1\nFetch=1000\nCommLog=0\nDebug=0\n";
    std::ofstream(dir_ / "home" / "etc" / "services.vak") << service_ << "\n";
    std::ofstream(dir_ / "home" / "etc" / "portierd.defs") << "REGISTRATIONS 1000\n";
    // One template, so that both roads end with their locators.
    std::filesystem::create_directories(templates());
    std::ofstream(templates() / "streets.lot")
        << "; test template\nname = Streets\ncategory=Address\n"
           "description=\"Street addresses\"\n"
           "type=VK_LOCATOR_TEMPLATE\nBuildVersion=$ Revision: 1.2 $\n";
    saved_odbc_ = odbc;
    setenv("ODBCSYSINI", (dir_ / "odbc").c_str(), 1);
    setenv("VAKHOME", (dir_ / "home").c_str(), 1);
    setenv("VAKTMP", dir_.c_str(), 1);
    // The object-model step runs the worker library inside the tool.
    setenv("VAKWORKERLIB", VAK_WORKER_LIBRARY, 1);
    password_ = vak::testing::pg_password(facts_, facts_.user) + "\n";
  }
  void TearDown() override {
    look_.reset();
    if (!saved_odbc_.empty()) setenv("ODBCSYSINI", saved_odbc_.c_str(), 1);
    copy_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<vak::testing::OdbcSession> superuser(const std::string& database) {
    auto s = std::make_unique<vak::testing::OdbcSession>();
    if (!s->connect(vak::testing::odbc_connection_string(
            facts_, facts_.superuser, vak::testing::pg_password(facts_, facts_.superuser), database)))
      ADD_FAILURE() << "superuser connect: " << s->error();
    return s;
  }
  ToolRun tool(std::vector<std::string> words) { return run_tool(std::move(words), password_); }
  std::string scalar(const std::string& sql) { return look_->scalar(sql).value_or("NULL"); }
  std::string version() {
    return scalar("SELECT major || ',' || minor || ',' || bugfix || ',' || release FROM vak.version");
  }
  // The tables of the schema vak, those of the row ids given to the
  // registered tables' rows written without one (r<id>_ids) aside.
  std::string tables() {
    return scalar(
        "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'vak' AND "
        "tablename !~ '^r[0-9]+_ids$'");
  }
  std::filesystem::path templates() const { return dir_ / "home" / "geocode" / "templates"; }
  // The locators as "id:name", by name.
  std::string locators() {
    return scalar(
        "SELECT coalesce(string_agg(locator_id || ':' || name, ',' ORDER BY name), '') FROM vak.locators");
  }
  void install() {
    const auto r = tool({"-o", "install", "-N", "-q"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // Holds the instance's shared segment as a running listener does.
  SM_MASTER* hold_segment() {
    static CODEPAGE_INFO codepage{};
    SM_MASTER* master = nullptr;
    EXPECT_EQ(SM_master_create(nullptr, service_.c_str(), dir_.c_str(), 64, 100, 100, 100, 50, 100, 50, 100,
                               &codepage, &master),
              0);
    return master;
  }

  vak::testing::PgFacts facts_;
  std::string database_, service_, password_, saved_odbc_;
  std::filesystem::path dir_;
  std::unique_ptr<vak::testing::PrivateDatabase> copy_;
  std::unique_ptr<vak::testing::OdbcSession> look_;
};

TEST_F(SetupTool, InstallListAndASecondInstallThatChangesNothing) {
  auto r = tool({"-o", "install", "-N"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Setup Utility"), std::string::npos);
  EXPECT_NE(r.out.find("\nSuccessfully installed QuzVak.\n\n"), std::string::npos) << r.out;
  // The system tables, the object-model tables and the log-file tables of
  // the worker that served the object-model step.
  EXPECT_EQ(
      tables(),
      "fst_annosymbols,fst_attrrules,fst_codeddomains,fst_defaultvalues,fst_domains,fst_edgeconnrules,"
      "fst_extensions,fst_featureclasses,fst_featuredataset,fst_fieldinfo,fst_geomnetworks,fst_jnconnrules,"
      "fst_netclasses,fst_netweightasocs,fst_netweights,fst_networks,fst_objectclasses,fst_rangedomains,"
      "fst_relclasses,fst_release,fst_relrules,fst_replicadatasets,fst_replicas,fst_spatialrules,"
      "fst_stringdomains,fst_subtypes,fst_topoclasses,fst_topologies,fst_toporules,fst_usermetadata,"
      "fst_validrules,geometry_columns,layers,locators,metadata,mvtables_modified,raster_columns,"
      "spatial_references,state_id_generator,state_lineages,states,table_registry,vak_vak_logfile_data,"
      "vak_vak_logfiles,version,versions,vorede");
  EXPECT_EQ(scalar("SELECT major || '.' || minor || '.' || bugfix FROM vak.fst_release"), "1.3.0");
  EXPECT_EQ(version(), "8,3,0,83002");
  EXPECT_NE(r.out.find("\nCreating locators.\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("\tSuccessfully created locator \"Streets\"\n"), std::string::npos) << r.err;
  const std::string made = locators();
  EXPECT_NE(made.find(":Streets"), std::string::npos) << made;

  char name[64] = {}, date[64] = {}, build[64] = {};
  DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
  r = tool({"-o", "list", "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Enter DBA password: \n\nVAK Server at Rev: 8.3.0.\n" + std::string(name) + " " + build +
                       " " + date + "\n\n");

  const std::string before = scalar("SELECT 'vak.version'::regclass::oid");
  r = tool({"-o", "install", "-N"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("QuzVak is already at an acceptable release:\n\t8.3.0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\nSuccessfully upgraded QuzVak.\n\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("created"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("VERSION/release table updated"), std::string::npos) << r.out;
  EXPECT_EQ(scalar("SELECT 'vak.version'::regclass::oid"), before);  // not rewritten
  EXPECT_NE(r.out.find("Upgrading featurestore schema:\nFeatureStore Schema is up to date.\n"
                       "Successfully upgraded featurestore schema.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Creating table"), std::string::npos) << r.out;
  // The template's revision is the stored one: the locator stays as it is.
  EXPECT_NE(r.out.find("Successfully upgraded featurestore schema.\n\nUpgrading locators.....\n"
                       "Successfully upgraded locators.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(locators(), made);

  // Declining the question changes nothing and ends with 0.
  r = run_tool({"-o", "upgrade"}, password_ + "n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Upgrade Instance to VAK 8.3: Are you sure? (Y/N): Instance not upgraded.\n"),
            std::string::npos)
      << r.out;
}

// The driver manager's user data sources (ODBCINI, the home's .odbc.ini)
// change no session of the tool, nor of the worker it hosts for the
// object-model step: a data source "vak" there whose session SQL makes every
// session read-only leaves the install and a second run as they are.
TEST_F(SetupTool, TheDriversUserDataSourcesChangeNoSessionOfTheTool) {
  const std::string source = vakadm_test::read_file(dir_ / "odbc" / "odbc.ini") +
                             "ConnSettings=SET application_name='from-odbcini';SET "
                             "default_transaction_read_only=on\n";
  std::filesystem::create_directories(dir_ / "account");
  for (const char* file : {"user.ini", ".odbc.ini"}) std::ofstream(dir_ / "account" / file) << source;
  const char* kept_home = std::getenv("HOME");
  const std::string old_home = kept_home != nullptr ? kept_home : "";
  setenv("ODBCINI", (dir_ / "account" / "user.ini").c_str(), 1);
  setenv("HOME", (dir_ / "account").c_str(), 1);
  const auto installed = tool({"-o", "install", "-N", "-q"});
  const auto again = tool({"-o", "upgrade", "-N", "-q"});
  unsetenv("ODBCINI");
  if (!old_home.empty()) setenv("HOME", old_home.c_str(), 1);
  EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(version(), "8,3,0,83002");
  EXPECT_EQ(scalar("SELECT major || '.' || minor || '.' || bugfix FROM vak.fst_release"), "1.3.0");
}

// The locator templates end both roads: no template is a warning, no
// success line for the locators, and the road succeeds (an instance without
// locators); a bad file stops an install and is skipped by an upgrade.
TEST_F(SetupTool, LocatorTemplatesEndBothRoads) {
  namespace fs = std::filesystem;
  // The first cases run without a templates folder at all.
  fs::rename(templates() / "streets.lot", dir_ / "streets.lot");
  fs::remove_all(templates());
  const std::string desktop_library = (dir_ / "home" / "bin" / "quz.dll").string();
  struct Case {
    const char* what;
    const char* bad;  // text of bad.lot, or null
    bool desktop, streets, install;
    int status;
    const char* err;  // what standard error ends with
    const char* out;  // what standard output holds
  };
  const std::string none =
      "WARNING: Locator files could not be found.\nNo locator was loaded; templates put into " +
      templates().string() + " are loaded by the next install or upgrade.\n";
  const Case cases[] = {
      {"no template", nullptr, false, false, true, 0, none.c_str(),
       "\nCreating locators.\n\n\nSuccessfully installed"},
      {"no template, upgrade", nullptr, false, false, false, 0, none.c_str(),
       "\nUpgrading locators.....\n\n\nSuccessfully upgraded QuzVak."},
      {"desktop library", nullptr, true, false, true, 0, "",
       "\nCreating locators.\n\n\nSuccessfully installed"},
      {"desktop library, upgrade", nullptr, true, false, false, 0, "",
       "\nUpgrading locators.....\n\n\nSuccessfully upgraded QuzVak."},
      {"bad file", "name=Bad\nnot a pair\n", false, false, true, 1,
       "bad.lot'\nError (-1) creating locator(bad.lot).\nError creating locators.\n"
       "VAK schema object install not completed.\n",
       "\nCreating locators.\n\n"},
      // The install that stopped at its locators is finished by the next
      // run, asked for an upgrade, once the bad template is gone.
      {"bad file gone, upgrade finishes the install", nullptr, false, false, false, 0, none.c_str(),
       "The last install of this instance did not finish: this run finishes it.\n"},
      {"bad file, upgrade", "name=Bad\nnot a pair\n", false, true, false, 0, nullptr,
       "\nUpgrading locators.....\nSuccessfully upgraded locators.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.install) {
      ASSERT_TRUE(look_->exec("DROP TABLE IF EXISTS vak.version"));
    }
    fs::create_directories(dir_ / "home" / "bin");
    if (c.desktop) {
      std::ofstream(desktop_library) << "";
    } else {
      fs::remove(desktop_library);
    }
    if (c.bad != nullptr) {
      fs::create_directories(templates());
      std::ofstream(templates() / "bad.lot") << c.bad;
    } else {
      fs::remove(templates() / "bad.lot");  // a missing folder is left missing
    }
    if (c.streets) fs::copy_file(dir_ / "streets.lot", templates() / "streets.lot");

    const auto r = tool({"-o", c.install ? "install" : "upgrade", "-N"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.err != nullptr) {
      const std::string tail = c.err;
      EXPECT_TRUE(r.err.size() >= tail.size() &&
                  r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
          << r.err;
    }
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // Everything before the locators is made whatever the templates say.
    EXPECT_EQ(version(), "8,3,0,83002");
    EXPECT_EQ(scalar("SELECT major || '.' || minor || '.' || bugfix FROM vak.fst_release"), "1.3.0");
    if (c.streets) {
      EXPECT_NE(
          r.err.find("\tError: Invalid locator property file '" + (templates() / "bad.lot").string() + "'\n"),
          std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("\tSuccessfully created locator \"Streets\"\n"), std::string::npos) << r.err;
      EXPECT_NE(locators().find(":Streets"), std::string::npos);
    } else {
      EXPECT_EQ(locators(), "");
    }
  }
}

TEST_F(SetupTool, ListAndUpgradeWithoutVersionTable) {
  auto r = tool({"-o", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No VERSION table found for DBMS user \"vak\".\n");
  // upgrade without VERSION takes the install road and its question.
  r = run_tool({"-o", "upgrade", "-q"}, password_ + "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Install or update QuzVAK schema objects: Are you sure? (Y/N): "), std::string::npos);
  EXPECT_EQ(version(), "8,3,0,83002");
}

// An install refused part-way (the database out of room when it makes
// VOREDE, played by an event trigger) is never taken for a current instance:
// its release row says so, list and the listener's checks refuse it, and the
// next install run finishes it. Every failure carries the database's text
// and SQLSTATE, a read-only database's among them.
TEST_F(SetupTool, AnInstallRefusedPartWayIsFinishedByTheNextRun) {
  ASSERT_TRUE(look_->exec(
      "CREATE FUNCTION public.refuse_vorede() RETURNS event_trigger LANGUAGE plpgsql AS $f$ BEGIN "
      "IF EXISTS (SELECT 1 FROM pg_event_trigger_ddl_commands() WHERE object_identity = 'vak.vorede') THEN "
      "RAISE EXCEPTION 'could not extend file: no space left on device' USING ERRCODE = '53100'; END IF; "
      "END $f$"))
      << look_->error();
  ASSERT_TRUE(
      look_->exec("CREATE EVENT TRIGGER refuse_vorede ON ddl_command_end WHEN TAG IN ('CREATE TABLE') "
                  "EXECUTE FUNCTION public.refuse_vorede()"))
      << look_->error();
  auto r = tool({"-o", "install", "-N"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("no space left on device"), std::string::npos) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("53100"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(scalar("SELECT description FROM vak.version"), "install not finished");

  r = tool({"-o", "list", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("has not finished: run the install option"), std::string::npos) << r.out;
  // Asked for an upgrade, the run takes the install road all the same and
  // stops where the install stopped.
  r = tool({"-o", "upgrade", "-N"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("The last install of this instance did not finish"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("already at an acceptable release"), std::string::npos) << r.out;
  EXPECT_EQ(scalar("SELECT description FROM vak.version"), "install not finished");

  ASSERT_TRUE(look_->exec("DROP EVENT TRIGGER refuse_vorede")) << look_->error();
  r = tool({"-o", "install", "-N"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nSuccessfully installed QuzVak.\n\n"), std::string::npos) << r.out;
  char name[64] = {}, date[64] = {}, build[64] = {};
  DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
  EXPECT_EQ(scalar("SELECT description FROM vak.version"), std::string(name) + " " + build + " " + date);
  EXPECT_EQ(version(), "8,3,0,83002");

  // A database set read-only: both roads say so, with the SQLSTATE.
  ASSERT_TRUE(look_->exec("ALTER DATABASE " + database_ + " SET default_transaction_read_only = on"))
      << look_->error();
  for (const char* road : {"install", "upgrade"}) {
    SCOPED_TRACE(road);
    r = tool({"-o", road, "-N"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("25006"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("read-only transaction"), std::string::npos) << r.out << r.err;
  }
  ASSERT_TRUE(look_->exec("ALTER DATABASE " + database_ + " RESET default_transaction_read_only"))
      << look_->error();
  EXPECT_EQ(version(), "8,3,0,83002");
}

TEST_F(SetupTool, LiveListenerBlocksAndAStaleSegmentDoesNot) {
  SM_MASTER* live = hold_segment();
  ASSERT_NE(live, nullptr);
  auto r = tool({"-o", "install", "-N", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Instance shared memory active, shutdown and try again.\n"
                       "VAK schema object install not completed.\n"),
            std::string::npos)
      << r.err;
  // VERSION exists now, but says that the install has not finished: the
  // install road again, on a finished install the upgrade road.
  r = tool({"-o", "install", "-N", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Instance shared memory active, shutdown and try again.\n"
                       "VAK schema object install not completed.\n"),
            std::string::npos)
      << r.err;
  SM_master_destroy(live);

  // A listener killed with SIGKILL leaves its segment behind.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    SM_MASTER* m = hold_segment();
    const char byte = m != nullptr ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  r = tool({"-o", "upgrade", "-N", "-q"});
  EXPECT_EQ(r.status, 0) << r.err;

  // A finished install: the upgrade road meets a live segment the same way.
  live = hold_segment();
  ASSERT_NE(live, nullptr);
  r = tool({"-o", "upgrade", "-N", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Instance shared memory active, shutdown portierd and try again.\n"
                       "VAK release upgrade not completed(-209).\n"),
            std::string::npos)
      << r.err;
  SM_master_destroy(live);
}

// An older LAYERS whose rows cannot be copied: LAYERS comes back from
// LAYERS_30, and TABLE_REGISTRY is dropped only when this run created it.
TEST_F(SetupTool, LayersConversionUndo) {
  install();
  for (const bool registry_before : {true, false}) {
    SCOPED_TRACE(registry_before);
    ASSERT_TRUE(look_->exec("DROP TABLE vak.layers"));
    ASSERT_TRUE(
        look_->exec("CREATE TABLE vak.layers (layer_id integer, owner varchar(32), table_name "
                    "varchar(128)); ALTER TABLE vak.layers OWNER TO vak; "
                    "INSERT INTO vak.layers VALUES (7, 'bob', 'roads')"));
    ASSERT_TRUE(look_->exec("UPDATE vak.version SET release = 30000"));
    if (!registry_before) {
      ASSERT_TRUE(look_->exec("DROP TABLE vak.table_registry"));
    }

    const auto r = tool({"-o", "upgrade", "-N"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Upgrade LAYERS table...\nError occurs when upgrading to the new table schema.\n"
                         "Undo the changes...\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Undo completes\nVAK release upgrade not completed(-1).\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(scalar("SELECT layer_id || owner || table_name FROM vak.layers"), "7bobroads");
    EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename = 'layers_30'"),
              "0");
    EXPECT_EQ(
        scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename = 'table_registry'"),
        registry_before ? "1" : "0");
    EXPECT_EQ(version(), "8,3,0,30000");  // the VERSION row is rewritten only at the very end
  }
}

// An older LAYERS without rows converts: LAYERS_30 stays, the new registry
// is filled from the new LAYERS, and the release is rewritten.
TEST_F(SetupTool, EmptyOlderLayersConverts) {
  install();
  ASSERT_TRUE(
      look_->exec("DROP TABLE vak.layers; DROP TABLE vak.table_registry; "
                  "CREATE TABLE vak.layers (layer_id integer); ALTER TABLE vak.layers OWNER TO vak; "
                  "UPDATE vak.version SET release = 30000"));
  const auto r = tool({"-o", "upgrade", "-N"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Upgrade LAYERS table...\nLAYERS table upgraded...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("TABLE_REGISTRY table being created...\nTABLE_REGISTRY table created...\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("0 layers entered into TABLE_REGISTRY.\n"), std::string::npos) << r.out;
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename = 'layers_30'"),
            "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'vak' AND "
                   "table_name = 'layers' AND column_name = 'layer_mask'"),
            "1");
  EXPECT_EQ(version(), "8,3,0,83002");
}

// An older LAYERS with a layer converts: the layer is copied into the new
// LAYERS (shapes kept in the spatial type, envelope grown by its shapes) and
// registered.
TEST_F(SetupTool, OlderLayersRowsConvert) {
  install();
  ASSERT_TRUE(
      look_->exec("INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, "
                  "zunits, falsem, "
                  "munits, srtext) VALUES (1, 'plane', 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')"));
  ASSERT_TRUE(
      look_->exec("CREATE TABLE vak.roads (shape vakext.st_linestring, shape_vkx bytea); ALTER TABLE "
                  "vak.roads OWNER TO vak; INSERT INTO vak.roads VALUES (ST_GeomFromText('LINESTRING(-5 "
                  "0, 1 8)', 1))"));
  ASSERT_TRUE(
      look_->exec("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
                  "f_geometry_column, geometry_type, srid) VALUES ('" +
                  database_ + "', 'vak', 'roads', 'shape', 4, 1)"));
  ASSERT_TRUE(look_->exec(
      "DROP TABLE vak.layers; DROP TABLE vak.table_registry; CREATE TABLE vak.layers (layer_id integer, "
      "description varchar(65), minx float, miny float, maxx float, maxy float, eflags integer, "
      "f_table_catalog "
      "varchar(32), f_table_schema varchar(32), f_table_name varchar(128), f_geometry_column varchar(128), "
      "cdate "
      "integer, layer_config varchar(32), optimal_array_size integer, stats_date integer, minimum_id "
      "integer); "
      "ALTER TABLE vak.layers OWNER TO vak; INSERT INTO vak.layers VALUES (3, 'roads', 0, 0, 2, 2, 33554436, "
      "'" +
      database_ +
      "', 'vak', 'roads', 'shape', 1000, NULL, NULL, NULL, NULL); UPDATE vak.version SET release = 30000"));
  const auto r = tool({"-o", "upgrade", "-N"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Upgrade LAYERS table...\nLAYERS table upgraded...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("1 layers entered into TABLE_REGISTRY.\n"), std::string::npos) << r.out;
  EXPECT_EQ(
      scalar("SELECT concat_ws(',', layer_id, table_name, eflags, minx, miny, maxx, maxy, minimum_id, srid) "
             "FROM vak.layers"),
      "3,roads,134217732,-5,0,2,8,1,1");
  EXPECT_EQ(scalar("SELECT registration_id || table_name FROM vak.table_registry"), "3roads");
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.layers_30"), "1");
}

// Releases up to 40001 run the LAYERS step, up to 40002 the MVTABLES_MODIFIED
// step; an old release is rewritten to the current one at the end.
TEST_F(SetupTool, ReleaseStepsAndVersionRewrite) {
  install();
  const struct {
    int release;
    bool layers_line;
  } cases[] = {{40001, true}, {40002, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    ASSERT_TRUE(look_->exec("UPDATE vak.version SET release = " + std::to_string(c.release)));
    const auto r = tool({"-o", "upgrade", "-N"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Upgrading LAYERS table ...\n") != std::string::npos, c.layers_line) << r.err;
    EXPECT_NE(r.err.find("Upgrading MVTABLES_MODIFIED table ...\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("VERSION/release table updated to:\n\t8.3 "), std::string::npos) << r.out;
    EXPECT_EQ(version(), "8,3,0,83002");
  }
}

// An upgrade from a release before 8.3 drops the versioned views older
// releases made. One that a second user's own view depends on cannot go:
// the run fails with exit 1 and names the view and what depends on it, and
// both views and the stored release stay. Once the user's view is gone the
// run succeeds.
TEST_F(SetupTool, AnOlderVersionedViewThatCannotBeDroppedFailsTheUpgrade) {
  install();
  const std::string user = "vkdep" + std::to_string(getpid());
  ASSERT_TRUE(look_->exec("DROP ROLE IF EXISTS " + user));
  ASSERT_TRUE(look_->exec("CREATE ROLE " + user + " NOLOGIN")) << look_->error();
  const DroppedRole drop_role{look_.get(), user};
  // A multiversion table of vak (registration 900) with its adds and deletes
  // tables, the versioned view an older release made for it, and the user's
  // view on that one.
  for (const std::string& sql : std::vector<std::string>{
           "CREATE TABLE vak.mvp (objectid integer NOT NULL, name varchar(20))",
           "CREATE TABLE vak.a900 (objectid integer NOT NULL, name varchar(20), vak_state_id integer NOT "
           "NULL)",
           "CREATE TABLE vak.d900 (vak_state_id integer NOT NULL, vak_deletes_row_id integer NOT NULL, "
           "deleted_at integer NOT NULL)",
           "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
           "object_flags, registration_date) VALUES (900, '" +
               database_ + "', 'vak', 'mvp', 'objectid', " +
               std::to_string(VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION) + ", 0)",
           "CREATE VIEW vak.vak_std_view_900 AS SELECT objectid, name FROM vak.a900",
           "CREATE VIEW vak.vak_std_view_900001 AS SELECT objectid FROM vak.a900",
           "ALTER TABLE vak.mvp OWNER TO vak", "ALTER TABLE vak.a900 OWNER TO vak",
           "ALTER TABLE vak.d900 OWNER TO vak", "ALTER VIEW vak.vak_std_view_900 OWNER TO vak",
           "ALTER VIEW vak.vak_std_view_900001 OWNER TO vak",
           "GRANT SELECT ON vak.vak_std_view_900 TO " + user,
           "CREATE SCHEMA " + user + " AUTHORIZATION " + user,
           "CREATE VIEW " + user + ".on_std AS SELECT name FROM vak.vak_std_view_900",
           "ALTER VIEW " + user + ".on_std OWNER TO " + user})
    ASSERT_TRUE(look_->exec(sql)) << sql << ": " << look_->error();
  const auto older = [&] {
    ASSERT_TRUE(look_->exec("UPDATE vak.version SET major = 8, minor = 2, bugfix = 0, release = 82000"));
  };
  const std::string views =
      "SELECT string_agg(schemaname || '.' || viewname, ' ' ORDER BY schemaname, viewname) FROM pg_views "
      "WHERE viewname IN ('vak_std_view_900', 'vak_std_view_900001', 'on_std')";
  older();
  auto r = tool({"-o", "upgrade", "-N", "-q"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Successfully upgraded"), std::string::npos) << r.out;
  const std::string last =
      "The step that failed: dropping the view vak.vak_std_view_900 an older release made "
      "(depended on by " +
      user + ".on_std).\n";
  EXPECT_TRUE(r.err.size() >= last.size() && r.err.substr(r.err.size() - last.size()) == last) << r.err;
  EXPECT_NE(r.err.find("cannot drop view vak_std_view_900 because other objects depend on it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(scalar(views), "vak.vak_std_view_900 vak.vak_std_view_900001 " + user + ".on_std");
  EXPECT_EQ(version(), "8,2,0,82000");

  // The user's view gone, the run drops the older view (and leaves the one
  // of registration 900001 alone) and rewrites the release.
  ASSERT_TRUE(look_->exec("DROP VIEW " + user + ".on_std"));
  r = tool({"-o", "upgrade", "-N", "-q"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(scalar(views), "vak.vak_std_view_900001");
  EXPECT_EQ(version(), "8,3,0,83002");
}

// A missing TABLE_REGISTRY is made and filled from LAYERS: one registration
// per layer under the layer's id, flags 4, the layer's creation date and
// keyword; more layers than REGISTRATIONS give the warning, and the filled
// registry stays although no worker can then start for the object-model step.
TEST_F(SetupTool, NewRegistryIsFilledFromLayers) {
  install();
  std::ofstream(dir_ / "home" / "etc" / "portierd.defs") << "REGISTRATIONS 1\n";
  // The layers' spatial references are not the point here.
  ASSERT_TRUE(look_->exec("SET session_replication_role = replica"));
  for (const char* row : {"3, 'bob', 'roads', 'DEFAULTS', 1000", "5, 'ann', 'rivers', NULL, 2000"})
    ASSERT_TRUE(look_->exec(std::string("INSERT INTO vak.layers (layer_id, owner, table_name, layer_config, "
                                        "cdate, database_name, spatial_column, eflags, layer_mask, minx, "
                                        "miny, maxx, maxy, srid, base_layer_id) VALUES (") +
                            row + ", '', 'shape', 0, 0, 0, 0, 1, 1, 1, 0)"))
        << look_->error();
  ASSERT_TRUE(look_->exec("DROP TABLE vak.table_registry"));

  const auto r = tool({"-o", "upgrade", "-N"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Featurestore schema object install not completed.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("2 layers entered into TABLE_REGISTRY.\n"
                       "WARNING: There are more entries in the TABLE_REGISTRY table (2)\n"
                       "         than REGISTRATIONS specified in portierd.defs (1)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(scalar("SELECT string_agg(registration_id || ':' || owner || '.' || table_name || ':' || "
                   "object_flags || ':' || registration_date || ':' || coalesce(config_keyword, '-'), ' ' "
                   "ORDER BY registration_id) FROM vak.table_registry"),
            "3:bob.roads:4:1000:DEFAULTS 5:ann.rivers:4:2000:-");
}

// The row-id allocation step of the object-model walk (from 1.2.0 on).
// Server-kept ids are drawn one per row whenever the registration names its
// column; an object-model table whose registration keeps its ids by the
// server but names no column draws none. The step names the table's
// object-id column again and leaves every other registration as it was.
TEST_F(SetupTool, RowidAllocationStepMendsObjectModelRegistrations) {
  install();
  const std::string registry_row =
      "table_name || ':' || owner || ':' || object_flags || ':' || coalesce(rowid_column, '-') || ':' || "
      "minimum_id";
  const struct {
    const char* table;
    const char* owner;
    const char* damage;  // SQL over the registration (null: a new one copied from FST_Domains)
    const char* after;
  } cases[] = {
      {"fst_domains", "vak", "rowid_column = NULL", "fst_domains:vak:3:id:1"},
      {"fst_netweights", "vak", "rowid_column = NULL", "fst_netweights:vak:3:oid:1"},
      {"fst_subtypes", "vak", "object_flags = 1", "fst_subtypes:vak:1:id:1"},  // user-kept ids
      {"parcels", "vak", nullptr, "parcels:vak:3:-:1"},                        // not an object-model table
      {"fst_mine", "someone", nullptr, "fst_mine:someone:3:-:1"},              // another owner's
  };
  int id = 900;
  for (const auto& c : cases) {
    const std::string sql =
        c.damage != nullptr
            ? std::string("UPDATE vak.table_registry SET ") + c.damage + " WHERE table_name = '" + c.table +
                  "'"
            : "INSERT INTO vak.table_registry (registration_id, database_name, table_name, owner, "
              "rowid_column, "
              "description, object_flags, registration_date, config_keyword, minimum_id) SELECT " +
                  std::to_string(id++) + ", database_name, '" + c.table + "', '" + c.owner +
                  "', NULL, NULL, 3, registration_date, config_keyword, 1 FROM vak.table_registry WHERE "
                  "table_name = 'fst_domains'";
    ASSERT_TRUE(look_->exec(sql)) << sql << ": " << look_->error();
  }
  const std::string others = "SELECT string_agg(" + registry_row +
                             ", ' ' ORDER BY table_name) FROM vak.table_registry WHERE table_name NOT IN "
                             "('fst_domains', 'fst_netweights', 'fst_subtypes', 'parcels', 'fst_mine')";
  const std::string untouched = scalar(others);
  ASSERT_TRUE(look_->exec("UPDATE vak.fst_release SET minor = 2"));

  const auto r = tool({"-o", "upgrade", "-N"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Upgrading release to 1.3.0...\n"), std::string::npos) << r.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(scalar("SELECT " + registry_row + " FROM vak.table_registry WHERE table_name = '" + c.table +
                     "' AND owner = '" + c.owner + "'"),
              c.after);
  }
  EXPECT_EQ(scalar(others), untouched);
  EXPECT_EQ(scalar("SELECT major || '.' || minor || '.' || bugfix FROM vak.fst_release"), "1.3.0");
}

}  // namespace

// The operator's road with real programs: two homes on one database, the
// listener of the first started with vakadm from its home (no registration),
// the setup tool and vakadm run from the second.
class OperatorRoad : public SetupTool {
 protected:
  void SetUp() override {
    SetupTool::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("VAKKEYSTORE", (dir_ / "keystore").c_str(), 1);
    port_a_ = std::to_string(vak::testing::free_listen_port());
    port_b_ = std::to_string(vak::testing::free_listen_port());
    for (const auto& [home, port] : {std::pair{home_a(), port_a_}, std::pair{home_b(), port_b_}}) {
      namespace fs = std::filesystem;
      fs::create_directories(home / "bin");
      fs::create_directories(home / "etc");
      fs::create_directories(home / "tmp");
      fs::permissions(home / "tmp", fs::perms::owner_all);
      fs::create_symlink(VAK_PORTIERD_PROGRAM, home / "bin" / "portierd");
      fs::create_symlink(VAK_WORKER_PROGRAM, home / "bin" / "vakworker");
      // The shipped parameter file as an install writes it into the home.
      std::string defs = vakadm_test::read_file(VAK_SHIPPED_DEFS);
      const std::string mark = "@VAK_HOME_TMP@";
      ASSERT_NE(defs.find(mark), std::string::npos);
      defs.replace(defs.find(mark), mark.size(), (home / "tmp").string());
      std::ofstream(home / "etc" / "portierd.defs") << defs;
      std::ofstream(home / "etc" / "services.vak") << port << "\n";
    }
    install();
  }
  void TearDown() override {
    for (const std::string& s : started_) vakadm({"stop", s});
    unsetenv("VAKKEYSTORE");
    SetupTool::TearDown();
  }
  std::filesystem::path home_a() const { return dir_ / "home"; }
  std::filesystem::path home_b() const { return dir_ / "home2"; }
  // The listener of the first home started and a connection to it as vak;
  // both end with the value.
  struct ServedA {
    OperatorRoad* t = nullptr;
    VK_CONNECTION* c = nullptr;
    ~ServedA() {
      if (c != nullptr) VK_connection_free(c);
      t->vakadm({"stop", t->port_a_});
    }
  };
  std::unique_ptr<ServedA> serve_a() {
    auto served = std::make_unique<ServedA>();
    served->t = this;
    const auto started = vakadm({"start", port_a_, "-H", home_a().string()}, password_);
    EXPECT_EQ(started.status, 0) << started.out << started.err;
    VK_ERROR error{};
    const std::string password = password_.substr(0, password_.size() - 1);
    EXPECT_EQ(
        VK_connection_create("127.0.0.1", port_a_.c_str(), "", "vak", password.c_str(), &error, &served->c),
        0)
        << error.message;
    return served;
  }
  ToolRun vakadm(std::vector<std::string> words, const std::string& input = "") {
    if (!words.empty() && words[0] == "start") started_.push_back(words[1]);
    return run_tool(std::move(words), input, VAKADM_PROGRAM);
  }

  // With the first home's listener started: the administrator's table
  // (id, name, objectid) registered with the server's row ids in objectid,
  // then `then` on the connection and the registration; the listener is
  // stopped again. The registration's id, 0 after a failure (reported).
  int32_t served_table(const std::string& table,
                       const std::function<void(VK_CONNECTION*, REGISTRATION*)>& then = nullptr) {
    const auto a = serve_a();
    if (a->c == nullptr) return 0;
    ServedA& served = *a;
    const std::vector<COLUMN_DEF> columns = id_name_objectid();
    REGISTRATION r{};
    int rc = VK_table_create(served.c, table.c_str(), 3, columns.data(), "DEFAULTS");
    if (rc == 0) VK_registration_delete(served.c, table.c_str());
    if (rc == 0) rc = VK_reginfo_set_table_name(&r, table.c_str());
    if (rc == 0) rc = VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER);
    if (rc == 0) rc = VK_reginfo_set_minimum_id(&r, 1);
    if (rc == 0) rc = VK_registration_create(served.c, &r);
    if (rc == 0) rc = VK_registration_get_info(served.c, table.c_str(), &r);
    if (rc != 0) {
      ADD_FAILURE() << "table " << table << ": " << rc;
      return 0;
    }
    if (then) then(served.c, &r);
    return HasFatalFailure() ? 0 : r.registration_id;
  }

  std::string port_a_, port_b_;  // the service names of the two homes
  std::vector<std::string> started_;
};

// The most serious fault first: an upgrade from another home is refused
// while a listener serves the database, before it changes anything, and runs
// once the listener is stopped.
TEST_F(OperatorRoad, UpgradeFromASecondHomeWaitsForTheServingListener) {
  // What an upgrade would bring forward: the object-model release row.
  ASSERT_TRUE(look_->exec("UPDATE vak.fst_release SET minor = 2"));
  auto r = vakadm({"start", port_a_, "-H", home_a().string()}, password_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(port_a_ + " is running (pid "), std::string::npos) << r.out;

  r = tool({"-o", "upgrade", "-N", "-H", home_b().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Lock conflict detected for underlying database: a listener serves it"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("VAK release upgrade not completed(-209).\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Upgrading featurestore schema"), std::string::npos) << r.out;
  EXPECT_EQ(scalar("SELECT major || '.' || minor || '.' || bugfix FROM vak.fst_release"), "1.2.0");
  // The install road of a second home is refused the same way, and the
  // listener serves on.
  r = tool({"-o", "install", "-N", "-q", "-H", home_b().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(vakadm({"status", port_a_}).status, 0);

  r = vakadm({"stop", port_a_});
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool({"-o", "upgrade", "-N", "-H", home_b().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n\nSuccessfully upgraded QuzVak.\n\n"), std::string::npos) << r.out;
  EXPECT_EQ(scalar("SELECT major || '.' || minor || '.' || bugfix FROM vak.fst_release"), "1.3.0");
}

// vakadm and vakprepinfx from the command line: exit status and the lines
// they print.
TEST_F(OperatorRoad, CommandLineCases) {
  namespace fs = std::filesystem;
  // A program holding a port, for the start that cannot listen.
  const int taken = vak::testing::free_listen_port();
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(taken));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const std::string port_b = port_b_;
  const std::string log_b = (home_b() / "etc" / "portierd.log").string();
  const std::string log_a = (home_a() / "etc" / "portierd.log").string();
  // Data sources whose server does not answer (nothing listens on port 1).
  const fs::path down = home_a().parent_path() / "odbc_down";
  fs::create_directories(down);
  {
    std::ofstream ini(down / "odbc.ini");
    const char* named = std::getenv("VAK_DATABASE");
    for (const std::string& dsn : {std::string("vak"), std::string(named != nullptr ? named : "vak")})
      ini << "[" << dsn << "]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername=127.0.0.1\n"
          << "Port=1\nDatabase=" << dsn << "\n";
    std::ofstream(down / "odbcinst.ini") << "";
  }
  const std::string odbc_down = "ODBCSYSINI=" + down.string();

  struct Case {
    const char* what;
    std::vector<std::string> words;  // vakadm's, or the setup tool's after "prep"
    std::string input;
    const char* env;  // NAME=value set for the run
    int status;
    std::vector<std::string> out, err;  // lines each stream holds
    std::vector<std::string> not_err;   // texts standard error must not hold
  };
  const std::string pw = password_;
  const std::vector<Case> cases = {
      {"start an unregistered service from its home",
       {"start", port_a_, "-H", home_a().string()},
       pw,
       nullptr,
       0,
       {port_a_ + " recorded as the service of " + home_a().string() + "/bin/portierd"},
       {},
       {"Error"}},
      {"start a running one",
       {"start", port_a_, "-H", home_a().string()},
       pw,
       nullptr,
       0,
       {port_a_ + " is running already"},
       {},
       {}},
      {"a second instance on the same database",
       {"start", port_b, "-H", home_b().string()},
       pw,
       nullptr,
       1,
       {},
       {port_b + " service failed during initialization.", "Please check event log or error log files.",
        "vakadm: " + port_b +
            " did not start: lock conflict: another listener serves this database, or the setup tool is "
            "changing it (details in " +
            home_b().string() + "/etc/vak.errlog)",
        "vakadm: the listener's log is " + log_b},
       {"Error opening"}},
      {"status of a service that is not registered",
       {"status", "nosuch93"},
       "",
       nullptr,
       1,
       {},
       {"vakadm: nosuch93 is not registered"},
       {"cannot be read", "Error opening"}},
      {"stop of one", {"stop", "nosuch93"}, "", nullptr, 1, {}, {"vakadm: nosuch93 is not registered"}, {}},
      {"delete of one",
       {"delete", "nosuch93"},
       "",
       nullptr,
       1,
       {},
       {"vakadm: nosuch93 is not registered"},
       {"Error opening"}},
      {"stop the first", {"stop", port_a_}, "", nullptr, 0, {port_a_ + " stopped"}, {}, {}},
      {"a port another program holds",
       {"start", std::to_string(taken), "-H", home_a().string()},
       pw,
       nullptr,
       1,
       {},
       {"vakadm: " + std::to_string(taken) + " did not start: cannot listen on port " +
            std::to_string(taken) + ": Address already in use (details in " + home_a().string() +
            "/etc/vak.errlog)",
        "vakadm: the listener's log is " + log_a},
       {}},
      {"a database server that does not answer",
       {"start", port_a_, "-H", home_a().string()},
       pw,
       odbc_down.c_str(),
       1,
       {},
       {"vakadm: " + port_a_ +
        " did not start: the database server cannot be reached: connection to server at \"127.0.0.1\", port "
        "1 "
        "failed: Connection refused Is the server running on that host and accepting TCP/IP connections? "
        "(-158) (details in " +
        home_a().string() + "/etc/vak.errlog)"},
       {"the database checks failed"}},
      {"status of the stopped service",
       {"status", port_a_},
       "",
       nullptr,
       3,
       {port_a_ + " SERVICE_STOPPED"},
       {},
       {}},
      {"prep -h", {"prep", "-h"}, "", nullptr, 0, {"Operations:", "\t-q \tQuiet"}, {}, {}},
      {"prep -?", {"prep", "-?"}, "", nullptr, 0, {"Options:"}, {}, {}},
      {"prep with a bad option", {"prep", "-x"}, "", nullptr, 1, {"illegal option -- x "}, {}, {}},
      {"prep -q: nothing but the prompt",
       {"prep", "-o", "upgrade", "-N", "-q", "-H", home_a().string()},
       pw,
       nullptr,
       0,
       {"Enter DBA password: "},
       {},
       {"created", "Upgrading", "Success"}},
      {"a relative worker library",
       {"prep", "-o", "upgrade", "-N", "-q", "-H", home_a().string()},
       pw,
       "VAKWORKERLIB=libvakworkerifx.so",
       1,
       {},
       {"VAKWORKERLIB (libvakworkerifx.so) is not an absolute path: set it to the worker library's absolute "
        "path, or unset it to use the library in VAKHOME's bin or lib folder.",
        "Featurestore schema object install not completed."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string saved;
    std::string name;
    if (c.env != nullptr) {
      const std::string e = c.env;
      name = e.substr(0, e.find('='));
      if (const char* v = std::getenv(name.c_str())) saved = v;
      setenv(name.c_str(), e.substr(e.find('=') + 1).c_str(), 1);
    }
    const bool prep = c.words[0] == "prep";
    const ToolRun r = prep ? run_tool(std::vector<std::string>(c.words.begin() + 1, c.words.end()), c.input)
                           : vakadm(c.words, c.input);
    if (c.env != nullptr) setenv(name.c_str(), saved.c_str(), 1);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& line : c.out)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    for (const std::string& line : c.err)
      EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line << "\n" << r.err;
    for (const std::string& text : c.not_err) EXPECT_EQ(r.err.find(text), std::string::npos) << r.err;
  }
  close(holder);
  // The failed start of the second home ended its log with the cause.
  const std::string tail = vakadm_test::read_file(log_b);
  EXPECT_NE(tail.find(" - VAK System Startup Failed: lock conflict"), std::string::npos) << tail;
  // The shipped TEMP: no warning about it, and the listener's files in the
  // home's tmp folder.
  const std::string errlog = vakadm_test::read_file(home_a() / "etc" / "vak.errlog");
  EXPECT_EQ(errlog.find("\"TEMP\" not found"), std::string::npos) << errlog;

  // Without templates the upgrade warns, says nothing was loaded and prints
  // no success line for the locators.
  fs::remove_all(templates());
  const ToolRun r = tool({"-o", "upgrade", "-N", "-H", home_a().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("WARNING: Locator files could not be found.\nNo locator was loaded;"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Successfully upgraded locators."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\nSuccessfully upgraded QuzVak.\n\n"), std::string::npos) << r.out;
}

// A multiversion table of the administrator's with its versioned view (made
// by a read in a state) and its editable view, granted to a second user
// through the client library: install and upgrade, each run twice, keep
// both views and the user's rights on them, each run ending with 0; the
// user reads the versioned view and writes through the editable one in
// psql until a revoke through the library refuses him. A routine that
// cannot be made again fails the run, with a last line naming the step.
TEST_F(OperatorRoad, MultiversionViewsKeepTheirGrantsThroughInstallAndUpgrade) {
  const std::string user = "vkmvu" + std::to_string(getpid());
  const std::string user_password = "mv-user-pw-" + std::to_string(getpid());
  ASSERT_TRUE(look_->exec("DROP ROLE IF EXISTS " + user));
  ASSERT_TRUE(look_->exec("CREATE ROLE " + user + " LOGIN PASSWORD '" + user_password + "'"))
      << look_->error();
  const DroppedRole drop_role{look_.get(), user};
  // psql as the user: its output (rows, errors) and whether it succeeded.
  const auto pgpass = dir_ / "user.pgpass";
  std::ofstream(pgpass) << facts_.host << ":" << facts_.port << ":*:" << user << ":" << user_password << "\n";
  std::filesystem::permissions(pgpass,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto psql = [&](const std::string& sql, bool* ok) {
    std::ofstream(dir_ / "user.sql") << sql << "\n";
    const std::string command = "PGPASSFILE='" + pgpass.string() +
                                "' psql -X -q -At -v ON_ERROR_STOP=1 -h '" + facts_.host + "' -p " +
                                facts_.port + " -d " + database_ + " -U " + user + " -f '" +
                                (dir_ / "user.sql").string() + "' 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return std::string("popen");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    *ok = ::pclose(p) == 0;
    return out;
  };

  const std::string password = password_.substr(0, password_.size() - 1);
  using Connection = std::unique_ptr<VK_CONNECTION, void (*)(VK_CONNECTION*)>;
  // The client road: the listener of the first home started, a connection
  // as vak; the listener stops with the connection.
  using Self = std::remove_pointer_t<decltype(this)>;
  struct Served {
    Self* t;
    Connection c{nullptr, [](VK_CONNECTION* x) {
                   if (x != nullptr) VK_connection_free(x);
                 }};
    ~Served() {
      c.reset();
      t->vakadm({"stop", t->port_a_});
    }
  };
  const auto local = [&] {
    auto served = std::make_unique<Served>();
    served->t = this;
    const auto started = vakadm({"start", port_a_, "-H", home_a().string()}, password_);
    EXPECT_EQ(started.status, 0) << started.out << started.err;
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    EXPECT_EQ(VK_connection_create("127.0.0.1", port_a_.c_str(), "", "vak", password.c_str(), &error, &c), 0)
        << error.message;
    served->c.reset(c);
    return served;
  };
  int32_t id = 0;
  {
    auto c = local();
    ASSERT_NE(c->c, nullptr);
    const std::vector<COLUMN_DEF> columns = id_name_objectid();
    ASSERT_EQ(VK_table_create(c->c.get(), "mvparcels", 3, columns.data(), "DEFAULTS"), 0);
    VK_registration_delete(c->c.get(), "mvparcels");
    REGISTRATION r{};
    ASSERT_EQ(VK_reginfo_set_table_name(&r, "mvparcels"), 0);
    ASSERT_EQ(VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
    ASSERT_EQ(VK_reginfo_set_minimum_id(&r, 1), 0);
    ASSERT_EQ(VK_registration_create(c->c.get(), &r), 0);
    ASSERT_TRUE(look_->exec("INSERT INTO vak.mvparcels VALUES (1, 'één', 1)")) << look_->error();
    ASSERT_EQ(VK_registration_get_info(c->c.get(), "mvparcels", &r), 0);
    ASSERT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
    ASSERT_EQ(VK_registration_alter(c->c.get(), &r), 0);
    id = r.registration_id;
    // The editable view, named in the registry.
    ASSERT_TRUE(
        look_->exec("UPDATE vak.table_registry SET imv_view_name = 'mvparcels_ev' WHERE "
                    "registration_id = " +
                    std::to_string(id)));
  }
  // The setup run makes the editable view the registry names.
  {
    const auto r = tool({"-o", "install", "-N", "-q"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  const std::string std_view = "vak.vak_std_view_" + std::to_string(id);
  {
    // A read in the base state makes the versioned view; then the grant.
    auto c = local();
    VK_STREAM* s = nullptr;
    ASSERT_EQ(VK_stream_create(c->c.get(), &s), 0);
    VK_SQL_CONSTRUCT* sql = nullptr;
    const char* names[] = {"id", "name"};
    EXPECT_EQ(VK_stream_set_state(s, 0, -1, 0), 0);
    EXPECT_EQ(VK_sql_construct_alloc(1, &sql), 0);
    EXPECT_EQ(VK_sql_construct_set_table(sql, 0, "mvparcels"), 0);
    EXPECT_EQ(VK_stream_query(s, 2, names, sql), 0);
    EXPECT_EQ(VK_stream_execute(s), 0);
    VK_sql_construct_free(sql);
    VK_stream_free(s);
    ASSERT_EQ(scalar("SELECT to_regclass('" + std_view + "') IS NOT NULL"), "1");
    ASSERT_EQ(VK_table_grant_access(c->c.get(), "mvparcels",
                                    VK_PRIV_SELECT | VK_PRIV_INSERT | VK_PRIV_UPDATE | VK_PRIV_DELETE, 0,
                                    user.c_str()),
              0);
  }
  const std::string rights = "SELECT string_agg(t || ':' || has_table_privilege('" + user +
                             "', t, 'SELECT')::int || has_table_privilege('" + user +
                             "', t, 'INSERT')::int, ' ' ORDER BY t) FROM unnest(ARRAY['" + std_view +
                             "', 'vak.mvparcels_ev']) t";
  const std::string granted = "vak.mvparcels_ev:11 " + std_view + ":10";
  ASSERT_EQ(scalar(rights), granted);
  bool ok = false;
  EXPECT_EQ(psql("INSERT INTO vak.mvparcels_ev (id, name) VALUES (2, 'twee ü');", &ok), "");
  EXPECT_TRUE(ok);

  for (const char* operation : {"install", "upgrade", "install", "upgrade"}) {
    SCOPED_TRACE(operation);
    const auto r = tool({"-o", operation, "-N", "-q"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("not re-created"), std::string::npos) << r.err;
    EXPECT_EQ(scalar(rights), granted);
    // The user reads both views and writes through the editable one.
    EXPECT_EQ(psql("SELECT count(*) >= 0 FROM " + std_view +
                       "; UPDATE vak.mvparcels_ev SET name = name || '!' WHERE id = 2;",
                   &ok),
              "t\n");
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(scalar("SELECT name FROM vak.mvparcels_ev WHERE id = 2"), "twee ü!!!!");

  // A revoke through the library reaches the editable view; the adds and
  // deletes tables keep the writes while a write right is left on the
  // table, and lose them with the last one.
  const std::string adds = "vak.a" + std::to_string(id), deletes = "vak.d" + std::to_string(id);
  const std::string write_both = "INSERT INTO " + adds +
                                 " (vak_state_id) SELECT 1 WHERE false; DELETE FROM " + deletes +
                                 " WHERE false;";
  {
    auto c = local();
    ASSERT_EQ(VK_table_revoke_access(c->c.get(), "mvparcels", VK_PRIV_INSERT, user.c_str()), 0);
  }
  EXPECT_EQ(psql(write_both, &ok), "");
  EXPECT_TRUE(ok);
  {
    auto c = local();
    ASSERT_EQ(VK_table_revoke_access(c->c.get(), "mvparcels", VK_PRIV_UPDATE | VK_PRIV_DELETE, user.c_str()),
              0);
  }
  const std::string refused = psql("INSERT INTO vak.mvparcels_ev (id, name) VALUES (3, 'drie');", &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(refused.find("permission denied"), std::string::npos) << refused;
  for (const std::string& table : {adds, deletes}) {
    for (const std::string& write : {"INSERT INTO " + table + " (vak_state_id) SELECT 1 WHERE false;",
                                     "DELETE FROM " + table + " WHERE false;"}) {
      const std::string denied = psql(write, &ok);
      EXPECT_FALSE(ok) << write;
      EXPECT_NE(denied.find("permission denied"), std::string::npos) << write << ": " << denied;
    }
    EXPECT_EQ(psql("SELECT count(*) >= 0 FROM " + table + ";", &ok), "t\n");
    EXPECT_TRUE(ok) << table;
  }

  // A lineage-name getter of another form with a view on it cannot be made
  // again: the run fails and names the step last.
  const std::string getter = "vak.vak_diff_lineagename_get" + std::to_string(id);
  ASSERT_TRUE(look_->exec("DROP FUNCTION " + getter));
  ASSERT_TRUE(look_->exec("CREATE FUNCTION " + getter + "() RETURNS text LANGUAGE sql AS $$SELECT 'x'$$"));
  ASSERT_TRUE(look_->exec("CREATE VIEW vak.on_the_getter AS SELECT " + getter + "() AS g"));
  const auto failed = tool({"-o", "upgrade", "-N", "-q"});
  EXPECT_NE(failed.status, 0) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("Routines of multiversion tables not re-created"), std::string::npos)
      << failed.err;
  const std::string last =
      "The step that failed: re-creating the stored routines and those of the multiversion tables.\n";
  EXPECT_TRUE(failed.err.size() >= last.size() && failed.err.substr(failed.err.size() - last.size()) == last)
      << failed.err;
  EXPECT_EQ(scalar(rights), "vak.mvparcels_ev:10 " + std_view + ":10");
}

// An editable view whose row-id sequence an earlier release made counting
// up from the table's highest id (into the ids the client library is
// given), with a row an earlier release stored just above the view's floor:
// install and upgrade each turn it round to count down from 2147483647, the
// next inserts through the view take the free ids from the top down, no
// stored row id changes, and every id rows hold in the view's range is
// claimed, so none is given twice.
TEST_F(OperatorRoad, InstallAndUpgradeTurnAnAscendingEditableViewSequenceRound) {
  const int32_t id = served_table("mvlakes", [&](VK_CONNECTION* c, REGISTRATION* r) {
    ASSERT_TRUE(look_->exec("INSERT INTO vak.mvlakes VALUES (1, 'one', 1), (2, 'two', 2)")) << look_->error();
    ASSERT_EQ(VK_reginfo_set_multiversion(r, 1), 0);
    ASSERT_EQ(VK_registration_alter(c, r), 0);
  });
  ASSERT_GT(id, 0);
  ASSERT_TRUE(
      look_->exec("UPDATE vak.table_registry SET imv_view_name = 'mvlakes_ev' WHERE registration_id = " +
                  std::to_string(id)));
  const std::string sequence = "vak.r" + std::to_string(id);
  const std::string shape =
      "SELECT coalesce((SELECT increment_by || ' ' || min_value || ' ' || max_value || ' ' "
      "|| cycle FROM pg_sequences WHERE schemaname = 'vak' AND sequencename = 'r" +
      std::to_string(id) + "'), '-')";
  const std::string ids =
      "SELECT string_agg(objectid::text, ' ' ORDER BY objectid) FROM (SELECT objectid FROM vak.mvlakes UNION "
      "ALL SELECT objectid FROM vak.a" +
      std::to_string(id) + ") t";
  const std::string downward = "-1 2136997887 2147483647 false";
  ASSERT_TRUE(look_->exec("INSERT INTO vak.a" + std::to_string(id) +
                          " (id, name, objectid, vak_state_id) VALUES (8, 'eight', 2136997888, 0)"))
      << look_->error();
  std::set<long long> stored = {1, 2, 2136997888};
  const auto listed = [&] {
    std::string out;
    for (long long v : stored) {
      if (!out.empty()) out += ' ';
      out += std::to_string(v);
    }
    return out;
  };
  struct Road {
    const char* operation;
    const char* earlier_id;             // what the earlier release's sequence gives next
    std::vector<long long> given_next;  // what the view gives after the run
  };
  for (const Road& road :
       {Road{"install", "3", {2147483647, 2147483646}}, Road{"upgrade", "4", {2147483645}}}) {
    SCOPED_TRACE(road.operation);
    // The earlier release's sequence, which an insert through the view of
    // that release used.
    ASSERT_TRUE(look_->exec("DROP SEQUENCE IF EXISTS " + sequence)) << look_->error();
    ASSERT_TRUE(look_->exec("CREATE SEQUENCE " + sequence)) << look_->error();
    ASSERT_TRUE(look_->exec("ALTER SEQUENCE " + sequence + " OWNER TO " + facts_.user)) << look_->error();
    ASSERT_TRUE(look_->exec("SELECT setval('" + sequence + "', " +
                            std::to_string(std::stoi(road.earlier_id) - 1) + ")"))
        << look_->error();
    ASSERT_EQ(scalar(shape), "1 1 9223372036854775807 false");
    if (std::string(road.operation) == "install") {
      // The view is made by the first run; the older row is stored straight.
      ASSERT_TRUE(look_->exec("INSERT INTO vak.a" + std::to_string(id) +
                              " (id, name, objectid, vak_state_id) VALUES (3, 'three', nextval('" + sequence +
                              "'), 0)"))
          << look_->error();
    } else {
      ASSERT_TRUE(look_->exec("INSERT INTO vak.mvlakes_ev (id, name) VALUES (4, 'four')")) << look_->error();
    }
    stored.insert(std::stoll(road.earlier_id));
    ASSERT_EQ(scalar(ids), listed());

    const auto r = tool({"-o", road.operation, "-N", "-q"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(scalar(shape), downward);
    EXPECT_EQ(scalar(ids), listed());
    // The free ids of the whole range from the top down, past the ones
    // rows hold.
    for (const long long next : road.given_next) {
      ASSERT_TRUE(look_->exec("INSERT INTO vak.mvlakes_ev (id, name) VALUES (9, 'nine')")) << look_->error();
      stored.insert(next);
      EXPECT_EQ(scalar(ids), listed());
    }
  }
  // Every id the rows hold in the view's range is claimed, the earlier
  // release's row among them: an insert naming one is refused, also after
  // its row is deleted.
  EXPECT_EQ(scalar("SELECT string_agg(row_id::text, ' ' ORDER BY row_id) FROM " + sequence + "_ids"),
            "4 2136997888 2147483645 2147483646 2147483647");
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "its row deleted" : "its row there");
    if (deleted) {
      ASSERT_TRUE(look_->exec("DELETE FROM vak.mvlakes_ev WHERE objectid = 2136997888")) << look_->error();
      ASSERT_EQ(scalar("SELECT count(*) FROM vak.mvlakes_ev WHERE objectid = 2136997888"), "0");
    }
    EXPECT_FALSE(
        look_->exec("INSERT INTO vak.mvlakes_ev (id, name, objectid) VALUES (8, 'again', 2136997888)"));
    EXPECT_EQ(look_->sqlstate(), "23505") << look_->error();
  }
}

// A layer of an earlier release (its table without the grid check and the
// companion triggers) that holds rows beyond its grid: the upgrade names
// each row (table, row id, coordinate) and what to do, and gives the table
// both; the check refuses new rows beyond the grid by name while it stays
// NOT VALID, and the next upgrade after the rows are gone validates it.
TEST_F(OperatorRoad, TheUpgradeGuardsOlderLayersAndNamesTheirRowsBeyondTheGrid) {
  {
    const auto a = serve_a();
    ASSERT_NE(a->c, nullptr);
    struct Owned {
      LAYER* layer = nullptr;
      FgCoordRef* ref = nullptr;
      ~Owned() {
        if (layer != nullptr) VK_layerinfo_free(layer);
        if (ref != nullptr) FgCoordRefFree(ref);
      }
    } owned;
    VK_CONNECTION* c = a->c;
    COLUMN_DEF column{};
    std::snprintf(column.name, sizeof column.name, "id");
    column.type = VK_INTEGER;
    column.size = 10;
    ASSERT_EQ(VK_table_create(c, "oldpoints", 1, &column, "DEFAULTS"), 0);
    ASSERT_EQ(FgCoordRefCreate(&owned.ref), 0);
    ASSERT_EQ(FgCoordRefSetByDescription(owned.ref, vak::testing::kWgs84Text.c_str()), 0);
    ASSERT_EQ(FgCoordRefSetXY(owned.ref, -400, -400, 1000000), 0);
    ASSERT_EQ(VK_layerinfo_create(&owned.layer), 0);
    ASSERT_EQ(VK_layerinfo_set_coordref(owned.layer, owned.ref), 0);
    ASSERT_EQ(VK_layerinfo_set_spatial_column(owned.layer, "oldpoints", "shape"), 0);
    ASSERT_EQ(VK_layerinfo_set_flags(owned.layer, VK_LAYER_POINT), 0);
    ASSERT_EQ(VK_layerinfo_set_grid_sizes(owned.layer, 10, 0, 0), 0);
    ASSERT_EQ(VK_layerinfo_set_config_keyword(owned.layer, "DEFAULTS"), 0);
    const int made = VK_layer_create(c, owned.layer);
    ASSERT_TRUE(made == 0 || made == vak::VK_SPATIAL_INDEX_NOT_CREATED) << made;
  }
  const std::string guards =
      "SELECT (SELECT string_agg(conname || ':' || convalidated::int, ' ') FROM pg_constraint WHERE conrelid "
      "= "
      "'vak.oldpoints'::regclass AND conname LIKE '%grid') || ' ' || (SELECT count(*) FROM pg_trigger WHERE "
      "tgrelid = 'vak.oldpoints'::regclass AND tgname LIKE 'shape_vkx_%')";
  ASSERT_EQ(scalar(guards), "shape_grid:1 2");
  ASSERT_TRUE(
      look_->exec("ALTER TABLE vak.oldpoints DROP CONSTRAINT shape_grid; DROP TRIGGER shape_vkx_1_set ON "
                  "vak.oldpoints; DROP TRIGGER shape_vkx_2_old ON vak.oldpoints"))
      << look_->error();
  ASSERT_TRUE(
      look_->exec("INSERT INTO vak.oldpoints (id, objectid, shape) VALUES (1, 1, ST_SetSRID(ST_MakePoint(10, "
                  "50), 4326)), (2, 2, ST_SetSRID(ST_MakePoint(3000, 50), 4326)), (3, 3, "
                  "ST_SetSRID(ST_MakePoint(12, -9000), 4326))"))
      << look_->error();
  auto r = tool({"-o", "upgrade", "-N"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string said = r.out + r.err;
  for (const char* part :
       {"row 2 of vak.oldpoints lies beyond the layer's grid: x from 3000 to 3000 lies beyond the grid's",
        "row 3 of vak.oldpoints lies beyond the layer's grid: y from -9000 to -9000 lies beyond the grid's",
        "ALTER TABLE vak.oldpoints VALIDATE CONSTRAINT shape_grid", "2 row(s) lie beyond their layer's grid"})
    EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  EXPECT_EQ(said.find("row 1 of"), std::string::npos) << said;
  EXPECT_EQ(scalar(guards), "shape_grid:0 2");
  EXPECT_FALSE(
      look_->exec("INSERT INTO vak.oldpoints (id, objectid, shape) VALUES (4, 4, "
                  "ST_SetSRID(ST_MakePoint(3000, 50), 4326))"));
  EXPECT_NE(look_->error().find("shape_grid"), std::string::npos) << look_->error();
  ASSERT_TRUE(look_->exec("DELETE FROM vak.oldpoints WHERE id > 1")) << look_->error();
  r = tool({"-o", "upgrade", "-N"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("beyond"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(scalar(guards), "shape_grid:1 2");
}

// A table an earlier release registered with the server's row ids, whose
// row-id column defaults to 0 and whose rows hold an id of the range of
// rows written without one: install and upgrade give the column the
// default that takes the next free id of that range, the held id claimed,
// whoever owns the table. The administrator's table and a second user's
// get it alike, all of it owned by the table's owner, and the owner's
// insert without an id takes the next free one. Only the owner of a table
// or of the database may have it made, and only in the owner's schema.
TEST_F(OperatorRoad, InstallAndUpgradeGiveAnOldRowIdColumnItsDefault) {
  const int32_t id = served_table("oldlakes");
  ASSERT_GT(id, 0);
  const std::string user = "vkown" + std::to_string(getpid());
  const std::string user_password = "own-user-pw-" + std::to_string(getpid());
  ASSERT_TRUE(look_->exec("DROP ROLE IF EXISTS " + user));
  ASSERT_TRUE(look_->exec("CREATE ROLE " + user + " LOGIN PASSWORD '" + user_password + "'"))
      << look_->error();
  const DroppedRole drop_role{look_.get(), user};
  // The user's table as an earlier release registered it.
  const int32_t user_id = id + 100;
  for (const std::string& sql :
       {"CREATE SCHEMA AUTHORIZATION " + user,
        "CREATE TABLE " + user + ".ownlakes (id integer, name varchar(20), objectid integer NOT NULL)",
        "ALTER TABLE " + user + ".ownlakes OWNER TO " + user,
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) SELECT " +
            std::to_string(user_id) + ", database_name, '" + user +
            "', 'ownlakes', rowid_column, object_flags, registration_date FROM vak.table_registry WHERE "
            "registration_id = " +
            std::to_string(id)})
    ASSERT_TRUE(look_->exec(sql)) << sql << ": " << look_->error();
  const auto login = [&](const std::string& who, const std::string& password) {
    auto s = std::make_unique<vak::testing::OdbcSession>();
    EXPECT_TRUE(s->connect(vak::testing::odbc_connection_string(facts_, who, password, database_)))
        << who << ": " << s->error();
    return s;
  };
  struct Table {
    std::string owner, name;
    int32_t id;
    std::unique_ptr<vak::testing::OdbcSession> session;  // as the owner
    std::string qualified() const { return owner + "." + name; }
    std::string sequence() const { return owner + ".r" + std::to_string(id); }
  };
  Table tables[] = {
      {"vak", "oldlakes", id, login(facts_.user, vak::testing::pg_password(facts_, facts_.user))},
      {user, "ownlakes", user_id, login(user, user_password)}};
  const auto column_default = [&](const Table& t) {
    return scalar(
        "SELECT coalesce((SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d JOIN pg_attribute a ON "
        "a.attrelid = d.adrelid AND a.attnum = d.adnum WHERE d.adrelid = '" +
        t.qualified() + "'::regclass AND a.attname = 'objectid'), '-')");
  };
  ASSERT_EQ(column_default(tables[0]), tables[0].sequence() + "_next()");
  for (const Table& t : tables)
    ASSERT_TRUE(
        look_->exec("INSERT INTO " + t.qualified() + " VALUES (1, 'one', 1), (2, 'held', 2147483647)"))
        << look_->error();
  struct Road {
    const char* operation;
    const char* claimed;  // the ids claimed after the run
    const char* given;    // the id a row written without one then takes
  };
  for (const Road& road : {Road{"install", "2147483647", "2147483646"},
                           Road{"upgrade", "2147483646 2147483647", "2147483645"}}) {
    SCOPED_TRACE(road.operation);
    // The earlier release's column: a default of 0, no sequence, nothing
    // claimed.
    for (const Table& t : tables) {
      for (const std::string& sql :
           {"ALTER TABLE " + t.qualified() + " ALTER COLUMN objectid SET DEFAULT 0",
            "DROP FUNCTION IF EXISTS " + t.sequence() + "_next ()",
            "DROP TABLE IF EXISTS " + t.sequence() + "_ids", "DROP SEQUENCE IF EXISTS " + t.sequence()})
        ASSERT_TRUE(look_->exec(sql)) << sql << ": " << look_->error();
      ASSERT_EQ(column_default(t), "0");
    }
    const auto r = tool({"-o", road.operation, "-N", "-q"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("keeps its default"), std::string::npos) << r.out << r.err;
    for (const Table& t : tables) {
      SCOPED_TRACE(t.qualified());
      EXPECT_EQ(column_default(t), t.sequence() + "_next()");
      EXPECT_EQ(
          scalar("SELECT string_agg(DISTINCT pg_get_userbyid(o), ',') FROM (SELECT proowner FROM pg_proc "
                 "WHERE oid = '" +
                 t.sequence() +
                 "_next()'::regprocedure UNION ALL SELECT relowner FROM pg_class WHERE oid IN ('" +
                 t.sequence() + "'::regclass, '" + t.sequence() + "_ids'::regclass)) w (o)"),
          t.owner);
      EXPECT_EQ(scalar("SELECT string_agg(row_id::text, ' ' ORDER BY row_id) FROM " + t.sequence() + "_ids"),
                road.claimed);
      ASSERT_TRUE(t.session->exec("DELETE FROM " + t.qualified() + " WHERE id = 3")) << t.session->error();
      ASSERT_TRUE(t.session->exec("INSERT INTO " + t.qualified() + " (id, name) VALUES (3, 'three')"))
          << t.session->error();
      EXPECT_EQ(scalar("SELECT objectid FROM " + t.qualified() + " WHERE id = 3"), road.given);
    }
  }
  // The user may not have it made on the administrator's table, nor on a
  // table of his that lies in the administrator's schema (registered as
  // the administrator's).
  const int32_t strayed_id = user_id + 1;
  for (const std::string& sql :
       {std::string("CREATE TABLE vak.strayed (id integer, name varchar(20), objectid integer NOT NULL)"),
        "ALTER TABLE vak.strayed OWNER TO " + user,
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) SELECT " +
            std::to_string(strayed_id) +
            ", database_name, owner, 'strayed', rowid_column, object_flags, registration_date FROM "
            "vak.table_registry WHERE registration_id = " +
            std::to_string(id)})
    ASSERT_TRUE(look_->exec(sql)) << sql << ": " << look_->error();
  for (const int32_t refused : {id, strayed_id}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(
        tables[1].session->exec("SELECT vakext.vk_give_rowid_default(" + std::to_string(refused) + ")"));
    EXPECT_EQ(tables[1].session->sqlstate(), "42501") << tables[1].session->error();
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_class WHERE oid = to_regclass('vak.r" +
                   std::to_string(strayed_id) + "')"),
            "0");
}
