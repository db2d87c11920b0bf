// The system tables in a database of their own: creation by the driver,
// probes of missing and older tables, the release check, counts and id
// bitmaps over real rows, and the rebuild of the state lineages.
#include <string>
#include <vector>

#include "base/records.h"
#include "db_fixture.h"
#include "dbcore/errors.h"
#include "dbcore/instance_counts.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "svrsys/bitmap.h"

namespace {

using namespace dbcore_test;

// Each test works in a database of its own, because the system tables have fixed names in the vak
// schema and could not be created twice side by side. conn_ is the session that dbcore works on,
// and look_ is a separate one that reads back what was really stored.
class SystemTables : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    database_ = unique("vak_systab");
    // The driver manager reads the data sources' folder once per process:
    // the private one must be in place before the first ODBC call. ctest
    // runs every test in a process of its own.
    source_ = std::make_unique<PrivateDataSource>(database_);
    // The database has to exist before conn_ is opened, since that connection goes straight into
    // it. Only the extensions are put in, so the system tables are still missing when a test
    // starts.
    copy_ = std::make_unique<vak::testing::PrivateDatabase>(database_,
                                                            vak::testing::DatabaseContents::extensions);
    ASSERT_TRUE(copy_->made()) << copy_->error();
    conn_ = std::make_unique<Connection>();
    ASSERT_EQ(conn_->status, 0);
    char current[33] = {};
    DB_database_get_current(*conn_, current);
    // A process that had already read another data-source folder would connect to a different
    // database. The test stops here, before it could create or drop system tables there.
    if (database_ != current) {
      conn_.reset();
      FAIL() << "this process already reads another data-source folder; run each test in its own "
                "process (ctest does)";
    }
    look_ = std::make_unique<vak::testing::OdbcSession>();
    ASSERT_TRUE(
        look_->connect(vak::testing::odbc_connection_string(facts(), "vak", vak_password(), database_)));
  }
  // Both sessions are closed before the database goes, because PostgreSQL does not drop a database
  // that still has connections.
  void TearDown() override {
    look_.reset();
    conn_.reset();
    source_.reset();
    copy_.reset();
  }
  db_connection* c() { return *conn_; }
  int run(const std::string& sql) { return db_execute_ddlsql(c(), sql.c_str(), 0, DB_COMMIT); }
  // NULL comes back as the text "NULL", so it can be told from an empty string. A failed query
  // gives an empty vector and thus fails any comparison with expected rows.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    if (auto rows = look_->query(sql))
      for (const auto& v : *rows) out.push_back(v.value_or("NULL"));
    return out;
  }
  // The driver on a fresh database, its messages swallowed.
  void install() {
    ::testing::internal::CaptureStderr();
    // The messages are captured and shown only if creation fails, so a normal run stays quiet.
    const int r = DB_instance_system_tables_create(c(), &storage_);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0) << printed;
  }

  std::string database_;
  std::unique_ptr<vak::testing::PrivateDatabase> copy_;
  // Value-initialised, so the tables are created without any storage text unless a test fills it
  // in, as StorageClauseNeedsHitCountAndText does.
  vorede_system_params storage_{};
  std::unique_ptr<PrivateDataSource> source_;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<vak::testing::OdbcSession> look_;
};

TEST_F(SystemTables, DriverCreatesEveryTableOnceThenOnlyChecks) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_system_tables_create(c(), &storage_), 0);
  const std::string first = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("VOREDE table created...\nDBMS stored procedures being created or updated...\nDBMS "
                       "stored procedures created or updated...\n"),
            std::string::npos)
      << first;
  // This position starts the search chain: the tables in the list below must be announced after
  // VERSION.
  std::size_t at = first.find("VERSION table created...\n");
  ASSERT_NE(at, std::string::npos) << first;
  for (const char* table :
       {"SPATIAL_REFERENCES", "GEOMETRY_COLUMNS", "LAYERS", "RASTER_COLUMNS", "TABLE_REGISTRY", "STATES",
        "VERSIONS", "MVTABLES_MODIFIED", "METADATA", "STATE_LINEAGES", "LOCATORS"}) {
    const std::string pair = std::string(table) + " table being created...\n" + table + " table created...\n";
    // Searching from the previous hit checks the order and not just the presence of the messages.
    // After a miss the position stays where it was, so later tables are still judged.
    const std::size_t next = first.find(pair, at);
    EXPECT_NE(next, std::string::npos) << table << " in order:\n" << first;
    if (next != std::string::npos) at = next;
  }

  RELEASE release{};
  ASSERT_EQ(DB_instance_get_release(c(), &release), 0);
  EXPECT_EQ(release.major, 8);
  EXPECT_EQ(release.minor, 3);
  EXPECT_EQ(release.fix_level, 0);
  EXPECT_EQ(release.release_number, 83002);
  EXPECT_NE(std::string(release.description), "");

  // First rows and probes of the complete instance.
  int32_t id = -1;
  EXPECT_EQ(DB_instance_get_max_version_id(c(), &id), 0);
  // A new instance starts with version 1 but with state 0, so the two highest ids differ from the
  // outset.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(DB_instance_get_max_state_id(c(), &id), 0);
  EXPECT_EQ(id, 0);
  // State 0 is its own lineage: the single row names lineage 0 and lists state 0 in it.
  EXPECT_EQ(column("SELECT lineage_name || ',' || lineage_id FROM vak.state_lineages"),
            std::vector<std::string>{"0,0"});
  // The boolean arrives through this ODBC session as "1". State 0 is created already closed.
  EXPECT_EQ(column("SELECT closing_time IS NOT NULL FROM vak.states"), std::vector<std::string>{"1"});
  EXPECT_EQ(DB_instance_layers_table_exists(c()), 0);
  EXPECT_EQ(DB_instance_vorede_table_exists(c()), 0);
  // Creation also grants reading of the layers table to every role, through PUBLIC.
  EXPECT_EQ(column("SELECT has_table_privilege('public', 'vak.layers', 'SELECT')"),
            std::vector<std::string>{"1"});

  ::testing::internal::CaptureStderr();
  // The second run finds all tables in place and must succeed without announcing any creation, so
  // the driver can be called again on an existing instance.
  EXPECT_EQ(DB_instance_system_tables_create(c(), &storage_), 0);
  const std::string second = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.find("created"), std::string::npos) << second;
}

TEST_F(SystemTables, ProbesReportMissingTablesAndOlderLayouts) {
  // A missing layers table has a code of its own, -78, while the other probes share -37. Callers
  // that test for a missing table must treat the two separately.
  const struct {
    const char* name;
    int (*probe)(db_connection*);
    int missing;
  } probes[] = {
      {"layers", DB_instance_layers_table_exists, -78},
      {"spatial_references", DB_instance_spatial_ref_table_exists, -37},
      {"geometry_columns", DB_instance_geocol_table_exists, -37},
      {"raster_columns", DB_instance_rascol_table_exists, -37},
      {"table_registry", DB_instance_registry_table_exists, -37},
      {"metadata", DB_instance_metadata_table_exists, -37},
      {"locators", DB_instance_vaklocators_table_exists, -37},
      {"vorede", DB_instance_vorede_table_exists, -37},
      {"versions", DB_instance_versions_table_exists, -37},
      {"states", DB_instance_states_table_exists, -37},
      {"mvtables_modified", DB_instance_modified_table_exists, -37},
      {"state_lineages", DB_instance_lineages_table_exists, -37},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.probe(c()), p.missing);
  }
  // A null result pointer is rejected with -65 even though there is no version table yet, so the
  // argument is checked before that absence is reported.
  EXPECT_EQ(DB_instance_get_release(c(), nullptr), -65);
  RELEASE release{};
  EXPECT_EQ(DB_instance_get_release(c(), &release), -88);

  // Older layouts.
  ASSERT_EQ(run("CREATE TABLE vak.layers (layer_id integer)"), 0);
  // The table is there but lacks columns the probe needs, so the answer is -38 and not the code
  // for a missing table. DdlStatusMap gets the same -38 for a SELECT of an unknown column.
  EXPECT_EQ(DB_instance_layers_table_exists(c()), -38);
  ASSERT_EQ(run("CREATE TABLE vak.vorede (name varchar(32))"), 0);
  EXPECT_EQ(DB_instance_vorede_table_exists(c()), -38);
  ASSERT_EQ(run("CREATE TABLE vak.state_lineages (lineage_id integer)"), 0);
  EXPECT_EQ(DB_instance_lineages_table_exists(c()), -38);

  // An older layers table stops the driver at the LAYERS step.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_system_tables_create(c(), &storage_), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Need to upgrade VAK table schema.\n"),
            std::string::npos);
}

TEST_F(SystemTables, ProbesRepairMissingColumns) {
  // Only the two tables under test are created, by their own functions, so these work without a
  // full installation.
  ASSERT_EQ(DB_instance_spatial_ref_table_create(c(), &storage_), 0);
  ASSERT_EQ(DB_instance_metadata_table_create(c(), &storage_), 0);
  ASSERT_EQ(run("ALTER TABLE vak.spatial_references DROP COLUMN description"), 0);
  // The row goes in before object_database is dropped. The repaired column therefore has an
  // existing row to fill, and the check below expects "vak" in it.
  ASSERT_EQ(run("INSERT INTO vak.metadata (record_id, object_name, object_owner, object_type, creation_date) "
                "VALUES (1, 'parcels', 'bob', 1, LOCALTIMESTAMP)"),
            0);
  ASSERT_EQ(run("ALTER TABLE vak.metadata DROP COLUMN object_database"), 0);
  // The probe does more than look: it adds the missing description column and then answers 0.
  // Calling it can change the schema.
  EXPECT_EQ(DB_instance_spatial_ref_table_exists(c()), 0);
  EXPECT_EQ(column("SELECT data_type FROM information_schema.columns WHERE table_schema = 'vak' AND "
                   "table_name = 'spatial_references' AND column_name = 'description'"),
            std::vector<std::string>{"character"});
  EXPECT_EQ(DB_instance_metadata_table_exists(c()), 0);
  EXPECT_EQ(column("SELECT object_database FROM vak.metadata"), std::vector<std::string>{"vak"});

  // The probe covers the view as well. With spatial_ref_sys gone it reports -37 although the
  // spatial_references table itself still stands.
  ASSERT_EQ(run("DROP VIEW vak.spatial_ref_sys"), 0);
  EXPECT_EQ(DB_instance_spatial_ref_table_exists(c()), -37);
}

TEST_F(SystemTables, ReleaseCheckOutcomes) {
  // The fields are major, minor, fix level, description and release number. The printed message
  // below shows the first three as 4.0.2.
  RELEASE old{4, 0, 2, "an older server", 40002};
  ASSERT_EQ(DB_instance_release_table_create(c(), &old, &storage_), 0);
  ::testing::internal::CaptureStderr();
  // Creating the table a second time gives -89 and adds no second row, so the version table keeps
  // exactly one release.
  EXPECT_EQ(DB_instance_release_table_create(c(), &old, &storage_), -89);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(column("SELECT count(*) FROM vak.version"), std::vector<std::string>{"1"});

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_system_tables_create(c(), &storage_), -88);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      printed.find("Previous VAK Server Release 4.0.2 is not compatible with the current Release 8.3.0.\n"),
      std::string::npos)
      << printed;
  EXPECT_EQ(DB_instance_spatial_ref_table_exists(c()), -37);  // nothing created

  RELEASE current{};
  db_current_release(&current);
  // The second argument is the number of the release being replaced, 40002 as stored above. The
  // new description is read back along with the number.
  EXPECT_EQ(DB_instance_update_release(c(), 40002, &current), 0);
  RELEASE read{};
  ASSERT_EQ(DB_instance_get_release(c(), &read), 0);
  EXPECT_EQ(read.release_number, 83002);
  EXPECT_STREQ(read.description, current.description);

  ASSERT_EQ(run("DELETE FROM vak.version"), 0);
  // An existing but empty version table gives 110, unlike the -88 for a missing one, and the
  // table-creation driver passes the 110 on unchanged.
  EXPECT_EQ(DB_instance_get_release(c(), &read), 110);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_system_tables_create(c(), &storage_), 110);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ERROR getting VAK server Release. (110).\n"),
            std::string::npos);

  EXPECT_EQ(DB_instance_release_table_drop(c()), 0);
  // With the table dropped the update has nothing to write to and returns -88, the same code as
  // reading the release of a database without the table.
  EXPECT_EQ(DB_instance_update_release(c(), 83002, &current), -88);
}

TEST_F(SystemTables, CountsBitmapsAndHighestIdsOverRealRows) {
  install();
  int32_t count = -1;
  EXPECT_EQ(DB_instance_get_layer_count(c(), &count), 0);
  EXPECT_EQ(count, 0);
  VKS_BITMAP* bits = nullptr;
  ASSERT_EQ(DB_instance_get_layer_number_bitmap(c(), 10, &bits), 0);
  // On an installation without layers no bit is set, and the scan reports that with -1. The bitmap
  // still has to be destroyed by the caller.
  EXPECT_EQ(VKS_Bitmap_Scan(bits, 0, 1), -1);
  VKS_Bitmap_Destroy(bits);

  ASSERT_EQ(run("INSERT INTO vak.spatial_references VALUES (1, 'd', 'a', 1, 0, 0, 1, 0, 1, 0, 1, 'text')"),
            0);
  std::vector<int> layer_ids;
  // Since 151 is prime, the products leave distinct remainders from 1 to 150, so the ids run from
  // 2 to 151 and only 1 is missing. For example, i = 1 gives 4, i = 50 gives 151 and i = 51 gives
  // 3, so the rows are not inserted in id order.
  for (int i = 1; i <= 150; ++i) layer_ids.push_back(i * 3 % 151 + 1);  // 150 distinct ids in 1..151
  for (const int id : layer_ids) {
    const std::string t = "'t" + std::to_string(id) + "'";
    ASSERT_EQ(run("INSERT INTO vak.geometry_columns VALUES ('db', 'bob', " + t + ", 'shape', 0, 1, 2, 1)"),
              0);
    ASSERT_EQ(
        run("INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, eflags, "
            "layer_mask, minx, miny, maxx, maxy, cdate, srid, base_layer_id) VALUES (" +
            std::to_string(id) + ", 'db', 'bob', " + t + ", 'shape', 2, 0, 0, 0, 1, 1, 0, 1, 0)"),
        0);
  }
  EXPECT_EQ(DB_instance_get_layer_count(c(), &count), 0);
  EXPECT_EQ(count, 150);
  ASSERT_EQ(DB_instance_get_layer_number_bitmap(c(), 200, &bits), 0);
  int set = 0;
  for (int i = 0; i < 200; ++i) set += VKS_Bitmap_Test(bits, i) != 0;
  EXPECT_EQ(set, 150);
  // Ids start at 1 and bits at 0, so layer 151 is found at bit 150. Counting all 200 bits above
  // makes sure that no other bit is set.
  for (const int id : layer_ids) EXPECT_NE(VKS_Bitmap_Test(bits, id - 1), 0u);
  VKS_Bitmap_Destroy(bits);

  // A pointer that is not null shows that the failing call clears it. It must not be dereferenced
  // or destroyed, and without the reset a caller might do just that after an error.
  bits = reinterpret_cast<VKS_BITMAP*>(1);
  EXPECT_EQ(DB_instance_get_layer_number_bitmap(c(), 100, &bits), -28);  // ids above 100
  EXPECT_EQ(bits, nullptr);
  // A bitmap of no bits is refused as an argument error, -12, which differs from the -28 for a
  // size that is too small for the ids found.
  EXPECT_EQ(DB_instance_get_layer_number_bitmap(c(), 0, &bits), -12);
  ASSERT_EQ(
      run("INSERT INTO vak.raster_columns (rastercolumn_id, database_name, owner, table_name, raster_column, "
          "cdate, base_rastercolumn_id, rastercolumn_mask) VALUES (0, 'db', 'bob', 'r', 'raster', 0, 0, 0)"),
      0);
  // The only raster column has id 0, and the bitmap call refuses it with -227 although ten bits
  // were asked for. The plain count below still includes it.
  EXPECT_EQ(DB_instance_get_rascol_number_bitmap(c(), 10, &bits), -227);
  EXPECT_EQ(DB_instance_get_rascol_count(c(), &count), 0);
  EXPECT_EQ(count, 1);

  // Metadata counts: with and without a leading "where"; by table, bound.
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(
        run("INSERT INTO vak.metadata (record_id, object_name, object_owner, object_type, creation_date) "
            "VALUES (" +
            std::to_string(i * 10) + ", 'parcels', '" + (i == 3 ? "eve" : "vak") + "', " +
            std::to_string(i == 1 ? 2 : 1) + ", LOCALTIMESTAMP)"),
        0);
  // The three records are 10 (vak, type 2), 20 (vak, type 1) and 30 (eve, type 1), so type 1
  // matches two. A lone WHERE with blanks, a null and an empty text all mean no condition and
  // count all three.
  const struct {
    const char* condition;
    int32_t count;
  } conditions[] = {
      {"where object_type = 1", 2}, {"object_type = 1", 2}, {"  WHERE  ", 3}, {nullptr, 3}, {"", 3}};
  for (const auto& k : conditions) {
    EXPECT_EQ(DB_instance_get_metadata_count(c(), k.condition, &count), 0);
    EXPECT_EQ(count, k.count) << (k.condition ? k.condition : "null");
  }
  // The condition is one statement: stacked ones never run.
  const std::string stacked = unique("stacked");
  for (const std::string& condition : {"1=1; CREATE TABLE vak." + stacked + " (a int); SELECT 1",
                                       "object_type = 1 /* */; CREATE TABLE vak." + stacked + " (a int)"}) {
    SCOPED_TRACE(condition);
    EXPECT_EQ(DB_instance_get_metadata_count(c(), condition.c_str(), &count), -42);
  }
  // to_regclass gives NULL for a relation that does not exist instead of raising an error, so
  // "none" proves that the CREATE TABLE in the condition had no effect.
  EXPECT_EQ(look_->scalar("SELECT CASE WHEN to_regclass('vak." + stacked + "') IS NULL THEN 'none' END"),
            std::optional<std::string>("none"));
  // A semicolon inside a quoted literal is ordinary text, so this condition is accepted and simply
  // matches nothing. Refusing every semicolon would break it.
  EXPECT_EQ(DB_instance_get_metadata_count(c(), "object_name = 'a;b'", &count), 0);
  EXPECT_EQ(count, 0);
  // Without an owner only the two records of vak count, and the one of eve is left out. Writing
  // "eve.parcels" selects that one instead.
  EXPECT_EQ(DB_instance_get_metadata_count_by_table(c(), "parcels", &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(DB_instance_get_metadata_count_by_table(c(), "eve.parcels", &count), 0);
  EXPECT_EQ(count, 1);
  // The name is bound as a value, so its quotes and the OR are compared as text and find no row.
  // Pasted into the statement, they would match everything.
  EXPECT_EQ(DB_instance_get_metadata_count_by_table(c(), "x'.par' OR 1=1 --", &count), 0);
  EXPECT_EQ(count, 0);
  int32_t id = 0;
  EXPECT_EQ(DB_instance_get_max_metadata_id(c(), &id), 0);
  EXPECT_EQ(id, 30);
  // An empty locators table gives 0 with a success status, not the 110 that an empty version table
  // gives.
  EXPECT_EQ(DB_instance_get_max_locator_id(c(), &id), 0);
  EXPECT_EQ(id, 0);
}

TEST_F(SystemTables, LineageRebuildFromTheStateTree) {
  // The installation supplies state 0, the root of the tree. The loop below therefore adds only
  // states 1 to 3.
  install();
  // States 0, 1, 2, 3 with parents 0, 0, 1, 0: a chain 0-1-2 and a branch 0-3.
  for (const char* row : {"1, 0", "2, 1", "3, 0"})
    ASSERT_EQ(run(std::string("INSERT INTO vak.states VALUES (") + row[0] +
                  ", 'vak', LOCALTIMESTAMP, NULL, " + (row + 3) + ", " + row[0] + ")"),
              0);
  // The rebuild happens when the lineage table is created, so the one from the installation has to
  // go first.
  ASSERT_EQ(run("DROP TABLE vak.state_lineages"), 0);
  ASSERT_EQ(DB_instance_lineages_table_exists(c()), -37);
  ::testing::internal::CaptureStderr();
  const int r = DB_instance_lineages_table_create(c(), &storage_, 0, 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, 0) << printed;
  // A lineage carries the id of the last state of its chain and lists each state on the way from
  // the root. Lineage 2 thus holds 0, 1 and 2, lineage 3 holds 0 and 3, and no lineage 1 exists.
  EXPECT_EQ(column("SELECT lineage_name || ',' || lineage_id FROM vak.state_lineages ORDER BY 1"),
            (std::vector<std::string>{"0,0", "2,0", "2,1", "2,2", "3,0", "3,3"}));
  // State 1 carries lineage name 2 because it lies on the chain that ends in state 2. State 0
  // keeps its own name although both branches start there.
  EXPECT_EQ(column("SELECT lineage_name FROM vak.states ORDER BY state_id"),
            (std::vector<std::string>{"0", "2", "2", "3"}));
  EXPECT_EQ(DB_instance_lineages_table_exists(c()), 0);
  // The generator hands out ids above every state.
  const auto next = look_->scalar("SELECT vak.state_id_generator()");
  // The query may yield no value, and reading an empty optional in the next line would be
  // undefined behaviour.
  ASSERT_TRUE(next);
  EXPECT_GT(std::stoi(*next), 3);

  // A parent that is no earlier state: the fallback is announced; the
  // current layout stores no lineages of its own to fall back on, so the
  // reader's failure ends the rebuild before the table is touched.
  ASSERT_EQ(run("INSERT INTO vak.states VALUES (4, 'vak', LOCALTIMESTAMP, NULL, 9, 4)"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_lineages_table_create(c(), &storage_, 0, 0), -51);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("State Id 4's parent state ID 9 not found"),
            std::string::npos);
  // The six rows of the earlier rebuild are still there, so a failed rebuild does not cost the
  // existing lineages.
  EXPECT_EQ(column("SELECT count(*) FROM vak.state_lineages"), std::vector<std::string>{"6"});
}

TEST_F(SystemTables, OlderStatesLayoutIsConverted) {
  // This layout keeps a length and a byte string in each state's row and has no lineage_name
  // column. No state_lineages table exists yet either.
  ASSERT_EQ(
      run("CREATE TABLE vak.states (state_id integer NOT NULL PRIMARY KEY, owner varchar(32) NOT NULL, "
          "creation_time timestamp(0) NOT NULL, closing_time timestamp(0), parent_state_id integer NOT NULL, "
          "lineage_length integer NOT NULL, lineage bytea)"),
      0);
  // The first character is the state id, and row + 3 skips it with the comma and blank to reach
  // the parent id. This works for one-digit ids only.
  for (const char* row : {"0, 0", "1, 0", "2, 1"})
    ASSERT_EQ(run(std::string("INSERT INTO vak.states VALUES (") + row[0] +
                  ", 'vak', LOCALTIMESTAMP, NULL, " + (row + 3) + ", 0, NULL)"),
              0);
  ::testing::internal::CaptureStderr();
  // The probe itself performs the conversion, so asking whether the states table exists may
  // rewrite it and create the lineage table.
  const int r = DB_instance_states_table_exists(c());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 0) << printed;
  // States 0, 1 and 2 form a single chain, so besides the root's own row there is just lineage 2
  // with its three members.
  EXPECT_EQ(column("SELECT lineage_name || ',' || lineage_id FROM vak.state_lineages ORDER BY 1"),
            (std::vector<std::string>{"0,0", "2,0", "2,1", "2,2"}));
  // The pattern matches old and new columns alike, so a single name in the result proves that
  // lineage_length and lineage were removed and lineage_name was added.
  EXPECT_EQ(column("SELECT column_name FROM information_schema.columns WHERE table_schema = 'vak' AND "
                   "table_name = 'states' AND column_name LIKE 'lineage%' ORDER BY 1"),
            std::vector<std::string>{"lineage_name"});
  EXPECT_EQ(column("SELECT lineage_name FROM vak.states ORDER BY state_id"),
            (std::vector<std::string>{"0", "2", "2"}));
  const auto next = look_->scalar("SELECT vak.state_id_generator()");
  ASSERT_TRUE(next);
  // The converted database also needs a working id generator. Its next value must lie above 2, the
  // highest state present, or a new state would collide with an old one.
  EXPECT_GT(std::stoi(*next), 2);
}

// A parent id that is not an earlier state (state 3 under state 5): the
// rebuild falls back on the lineages each state stored in its own row, and
// the nearest stored ancestor that is an earlier state becomes the parent.
// A lineage longer than a row block's slot is read again whole.
TEST_F(SystemTables, LineageRebuildFallsBackOnStoredLineages) {
  // Here the stored lineages hold real data, unlike the NULLs in OlderStatesLayoutIsConverted,
  // because the fallback has to read them.
  ASSERT_EQ(
      run("CREATE TABLE vak.states (state_id integer NOT NULL PRIMARY KEY, owner varchar(32) NOT NULL, "
          "creation_time timestamp(0) NOT NULL, closing_time timestamp(0), parent_state_id integer NOT NULL, "
          "lineage_length integer NOT NULL, lineage bytea)"),
      0);
  // Lineage bytes: the byte count, then the ancestors (values below 64 take one byte).
  for (const char* row :
       {"0, 0, 0, '\\x00'", "1, 0, 1, '\\x0100'", "3, 5, 2, '\\x020001'", "5, 1, 2, '\\x020001'"})
    ASSERT_EQ(run(std::string("INSERT INTO vak.states VALUES (") + std::string(row).substr(0, 1) +
                  ", 'vak', LOCALTIMESTAMP, NULL, " + (row + 3) + ")"),
              0)
        << row;
  // State 7: 300 ancestors 0, 1, 1, ... (two bytes of count, then 300 bytes).
  ASSERT_EQ(run("INSERT INTO vak.states VALUES (7, 'vak', LOCALTIMESTAMP, NULL, 7, 300, "
                "'\\xac04'::bytea || '\\x00'::bytea || decode(repeat('01', 299), 'hex'))"),
            0);
  ::testing::internal::CaptureStderr();
  // The create function is called directly and not through the states probe, so the test covers
  // the rebuild and its fallback alone.
  const int r = DB_instance_lineages_table_create(c(), &storage_, 0, 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, 0) << printed;
  EXPECT_NE(printed.find("State Id 3's parent state ID 5 not found"), std::string::npos);
  // State 3 gets state 1 as its parent, the nearest stored ancestor below it, which gives 0, 1, 3.
  // State 7 names itself as parent and so falls back too, and its 300 stored ancestors shrink to
  // the path 0, 1, 7.
  EXPECT_EQ(column("SELECT lineage_name || ',' || lineage_id FROM vak.state_lineages ORDER BY 1"),
            (std::vector<std::string>{"0,0", "3,0", "3,1", "3,3", "5,0", "5,1", "5,5", "7,0", "7,1", "7,7"}));
}

TEST_F(SystemTables, StorageClauseNeedsHitCountAndText) {
  // A hit count of 99 leaves the text out; with 100 the clause is appended
  // (here an option PostgreSQL accepts for every table).
  storage_.hit_count = 99;
  std::snprintf(storage_.storage[VOREDE_B_STORAGE], 2048, "WITH (fillfactor=70)");
  ASSERT_EQ(DB_instance_vaklocators_table_create(c(), &storage_), 0);
  // PostgreSQL stores NULL in reloptions when a table has no options. The coalesce turns that into
  // an empty string, which column() would otherwise return as "NULL".
  EXPECT_EQ(column("SELECT coalesce(array_to_string(reloptions, ','), '') FROM pg_class WHERE oid = "
                   "'vak.locators'::regclass"),
            std::vector<std::string>{""});
  storage_.hit_count = 100;
  // A different table is used for the second half because locators already exists by now. The
  // storage text is unchanged, so the hit count alone makes the difference.
  ASSERT_EQ(DB_instance_registry_table_create(c(), &storage_), 0);
  EXPECT_EQ(
      column(
          "SELECT array_to_string(reloptions, ',') FROM pg_class WHERE oid = 'vak.table_registry'::regclass"),
      std::vector<std::string>{"fillfactor=70"});
}

}  // namespace
