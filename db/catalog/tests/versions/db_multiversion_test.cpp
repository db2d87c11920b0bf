// Multiversion storage and row bookkeeping on a real server: the adds and
// deletes tables with their exact columns and indexes, the state routines
// and their session values, switching off, and the state of a row in a
// lineage.
#include <cstring>
#include <string>
#include <tuple>

#include "base/records.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registered_indexes.h"
#include "dbcatalog/registered_upgrade.h"
#include "dbcatalog/registry.h"
#include "dbcatalog/row_state.h"
#include "dbcore/cli.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace {

using dbcatalog_test::CatalogDatabase;

// Runs the catalog library's multiversion calls against a real PostgreSQL server and judges them
// by what the server's own catalogs then show. A test opens a connection as vak with open_vak,
// builds a base table, describes it in a REGISTRATION and passes both to the library. Results are
// read back through su_, a separate connection, mainly by one() and the helpers built on it, so
// work done on the vak connection must be committed before it can be checked. The registration id
// links the pieces: id 5 leads to tables a5 and d5 and to routines whose names end in 5.
class Multiversion : public CatalogDatabase {
 protected:
  // The administrator's connection, on which the switch runs.
  db_connection* open_vak() {
    db_instance_settings settings;
    db_connection* c = nullptr;
    // EXPECT_EQ records a failed open but does not stop the helper, so the caller still gets
    // whatever c holds and its next library call runs with that.
    EXPECT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    return c;
  }

  // Table vak.parcels (row id objectid, three base rows) registered as 5.
  REGISTRATION parcels() {
    // The default, the check and the missing NOT NULL on objectid are all deliberate input: the
    // switch test looks for the first two on a5 and expects objectid to be NOT NULL there.
    sql("CREATE TABLE vak.parcels (objectid integer, name varchar(20) DEFAULT 'none', area float8 CHECK "
        "(area "
        ">= 0))");
    // The registration below names vak as owner, and the library refuses index work on a table
    // registered to someone else, so the real owner has to match.
    sql("ALTER TABLE vak.parcels OWNER TO vak");
    // This index must stay non-unique. It is the one expected to reappear on a5 as parcels_name_a,
    // whereas a unique index makes the switch refuse the table.
    sql("CREATE INDEX parcels_name ON vak.parcels (name)");
    sql("INSERT INTO vak.parcels VALUES (1, 'one', 1), (2, 'two', 2), (3, 'three', 3)");
    REGISTRATION reg;
    // The struct is a plain local, so it is cleared first; fields not assigned below keep what the
    // clear gave them. No row is written to vak.table_registry here, which is why the upgrade test
    // inserts its own.
    db_registration_clear(&reg);
    reg.registration_id = 5;
    std::strcpy(reg.database_name, database_.c_str());
    std::strcpy(reg.table_owner, "vak");
    std::strcpy(reg.table_name, "parcels");
    std::strcpy(reg.rowid_column, "objectid");
    // The multiversion bit is left out even for tests that switch the table on. A test that needs
    // later calls to treat the table as multiversion must set the bit itself.
    reg.object_flags = VK_REG_ROWID_COLUMN;
    return reg;
  }

  std::string one(const std::string& query) {
    const auto v = su_->scalar(query);
    EXPECT_TRUE(v.has_value()) << query << ": " << su_->error();
    return v.value_or("<none>");
  }
  // Joins name:type:nullable in column order, so one string comparison covers order, types and
  // nullability together. The type carries no length: varchar(20) appears as "character varying".
  std::string columns(const std::string& table) {
    return one(
        "SELECT string_agg(column_name || ':' || data_type || ':' || is_nullable, ' ' ORDER BY "
        "ordinal_position) "
        "FROM information_schema.columns WHERE table_schema = 'vak' AND table_name = '" +
        table + "'");
  }
  // Cuts each definition down to its column list by removing everything through "USING btree ".
  // That also removes the word UNIQUE, so uniqueness needs a query of its own, and a GiST
  // definition would stay whole because the pattern does not match it.
  std::string indexes(const std::string& table) {
    return one(
        "SELECT string_agg(indexname || '=' || regexp_replace(indexdef, '.* USING btree ', ''), ' ' ORDER BY "
        "indexname) FROM pg_indexes WHERE schemaname = 'vak' AND tablename = '" +
        table + "'");
  }
  // Counts functions in schema vak whose names end in _get5 or _set5. The full set is 7: the six
  // getters for state, lineage, diff, log, lineage name and diff lineage name, plus the setter
  // vak_lineageid_set5.
  std::string routines() {
    return one(
        "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = "
        "'vak' "
        "AND p.proname ~ '_(get|set)5$'");
  }
};

TEST_F(Multiversion, SwitchMakesExactTablesIndexesAndRoutinesAndRemovesThemAgain) {
  db_connection* c = open_vak();
  const REGISTRATION reg = parcels();
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0);

  // vak_state_id follows the copied columns. The INSERTs into a5 elsewhere in these tests give no
  // column list, so they rely on the state being the last value.
  EXPECT_EQ(
      columns("a5"),
      "objectid:integer:NO name:character varying:YES area:double precision:YES vak_state_id:integer:NO");
  EXPECT_EQ(columns("d5"), "vak_state_id:integer:NO vak_deletes_row_id:integer:NO deleted_at:integer:NO");
  EXPECT_EQ(indexes("a5"),
            "a5_pk_ix3=(objectid, vak_state_id) a5_rowid_ix1=(objectid) a5_state_ix2=(vak_state_id) "
            "parcels_name_a=(name)");
  // Just these two are unique: a5 holds a row id at most once per state, and d5 holds a given
  // combination of state, row and deleting state once.
  EXPECT_EQ(one("SELECT string_agg(indexname, ' ' ORDER BY indexname) FROM pg_indexes WHERE indexdef LIKE "
                "'CREATE UNIQUE%' AND tablename IN ('a5', 'd5')"),
            "a5_pk_ix3 d5_idx3");
  EXPECT_EQ(indexes("d5"),
            "d5_idx1=(vak_state_id, vak_deletes_row_id) d5_idx2=(deleted_at) d5_idx3=(vak_state_id, "
            "vak_deletes_row_id, deleted_at) d5_idx4=(deleted_at, vak_state_id)");
  // The default is compared as PostgreSQL prints it, with the cast to the column's type.
  EXPECT_EQ(
      one("SELECT column_default FROM information_schema.columns WHERE table_name = 'a5' AND column_name "
          "= 'name'"),
      "'none'::character varying");
  EXPECT_FALSE(su_->exec("INSERT INTO vak.a5 VALUES (1, 'x', -1, 3)"));  // the check constraint came along

  // Getters answer -1 until set; a set value outlives a rollback.
  EXPECT_EQ(routines(), "7");
  EXPECT_EQ(one("SELECT vak.vak_stateid_get5()::text || vak.vak_lineageid_get5() || vak.vak_logid_get5()"),
            "-1-1-1");
  // Autocommit must be off so that the setter runs inside a transaction that can be rolled back;
  // otherwise its work would already be committed and the check would prove nothing.
  ASSERT_TRUE(su_->set_autocommit(false));
  ASSERT_TRUE(su_->exec("SELECT vak.vak_lineageid_set5(12, 4, NULL, NULL, 9, 6, NULL, 2)")) << su_->error();
  ASSERT_TRUE(su_->end_transaction(false));
  ASSERT_TRUE(su_->set_autocommit(true));
  // The setter's arguments 12, 4, 9, 6 and 2 come back as state, lineage, log, lineage name and
  // diff lineage name, while the diff id, given NULL, still answers -1. concat_ws skips NULLs, so
  // a getter that returned NULL would shorten the list and fail the comparison.
  EXPECT_EQ(
      one("SELECT concat_ws(',', vak.vak_stateid_get5(), vak.vak_lineageid_get5(), vak.vak_diffid_get5(), "
          "vak.vak_logid_get5(), vak.vak_lineagename_get5(), vak.vak_diff_lineagename_get5())"),
      "12,4,-1,9,6,2");

  // Making the routines again over existing ones succeeds.
  EXPECT_EQ(db_registration_state_routines(c, 5, 1), 0);

  // The same registration is passed for switching off; the last argument alone selects the
  // direction.
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 0), 0);
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE tablename IN ('a5', 'd5')"), "0");
  EXPECT_EQ(routines(), "0");
  // Switching off again, with everything already gone, still succeeds.
  EXPECT_EQ(DB_registered_table_multiversion(c, &reg, 0), 0);
}

TEST_F(Multiversion, RowStateFollowsTheLineage) {
  db_connection* c = open_vak();
  const REGISTRATION reg = parcels();
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0);
  // State 3 replaces row 2, deletes row 3, adds row 9 and removes it again.
  ASSERT_EQ(DB_registered_table_insert_delete_row(c, &reg, 2, 0, 3), 0);
  // Row 2 in state 3 is the replacement for the base row just marked deleted. Row 9 exists only
  // here, so once it is removed from a5 nothing of it is left.
  sql("INSERT INTO vak.a5 VALUES (2, 'two b', 2, 3), (9, 'nine', 9, 3)");
  ASSERT_EQ(DB_registered_table_insert_delete_row(c, &reg, 3, 0, 3), 0);
  ASSERT_EQ(DB_registered_table_delete_adds_row(c, &reg, 0, 9, 3), 0);
  // The count below is read through su_, which sees what c wrote only after this commit. Of the
  // two rows inserted into a5, row 9 has been removed, leaving 1.
  ASSERT_EQ(db_commit_work(c), 0);
  EXPECT_EQ(one("SELECT count(*) FROM vak.a5"), "1");

  // Lineage "0,3" sees the changes of state 3: row 2 is found in state 3, and row 3 is gone.
  // Lineage "0" does not include them, so rows 2 and 3 both answer from the base table as state 0.
  // Row 77 was never stored anywhere.
  const struct {
    const char* lineage;
    int32_t row;
    int expect;
    int32_t state;
  } cases[] = {
      {"0,3", 1, 0, 0},
      {"0,3", 2, 0, 3},
      {"0,3", 3, vak::VK_NO_SUCH_ROW, 0},
      {"0,3", 9, vak::VK_NO_SUCH_ROW, 0},
      {"0", 2, 0, 0},
      {"0", 3, 0, 0},
      {"0,3", 77, vak::VK_NO_SUCH_ROW, 0},
  };
  for (const auto& k : cases) {
    // The start value -5 is no expected state, so a call that reports success without filling in
    // the state is caught.
    int32_t state = -5, value = -5;
    // The state argument stays 3 in every case, including those with lineage "0"; the lineage
    // string is what changes the answer for rows 2 and 3.
    EXPECT_EQ(DB_registered_table_get_row_state(c, &reg, 3, k.lineage, k.row, &state, &value), k.expect)
        << k.lineage << " row " << k.row;
    if (k.expect == 0) {
      EXPECT_EQ(state, k.state) << k.lineage << " row " << k.row;
    }
  }

  char column[32] = {};
  EXPECT_EQ(DB_registered_table_get_row_query_column(c, &reg, column), 0);
  EXPECT_STREQ(column, "objectid");
  REGISTRATION plain = reg;
  // The copy still names objectid as its row id column. Clearing the flags alone turns the answer
  // into a refusal.
  plain.object_flags = 0;
  EXPECT_EQ(DB_registered_table_get_row_query_column(c, &plain, column), vak::VK_NO_ROWID_COLUMN);

  STATE state{};
  state.state_id = 0;
  // Both a missing STATE and state 0 are accepted, and after the two calls there is one row for
  // state 0, not two. It is visible to su_ without a commit from the test.
  EXPECT_EQ(DB_registered_table_mark_modified(c, &reg, nullptr), 0);
  EXPECT_EQ(DB_registered_table_mark_modified(c, &reg, &state), 0);
  EXPECT_EQ(one("SELECT count(*) FROM vak.mvtables_modified WHERE registration_id = 5 AND state_id = 0"),
            "1");
}

TEST_F(Multiversion, IndexesAreMirroredOnTheAddsTableAndUniqueOnesRefused) {
  db_connection* c = open_vak();
  REGISTRATION reg = parcels();
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0);
  // The switch does not set this bit in the caller's struct here, so the test adds it before
  // asking for indexes on a multiversion table.
  reg.object_flags |= VK_REG_MULTIVERSION;
  EXPECT_EQ(DB_registered_table_create_index(c, &reg, "area", 1, 1, "parcels_area", ""),
            vak::VK_UNIQUE_INDEX_ON_MULTIVERSION);
  // The LIKE pattern covers both the base name and the _a copy, so this shows that the refusal
  // came before either index was made.
  EXPECT_EQ(one("SELECT count(*) FROM pg_indexes WHERE indexname LIKE 'parcels_area%'"), "0");
  ASSERT_EQ(DB_registered_table_create_index(c, &reg, "area", 0, 1, "parcels_area", ""), 0);
  EXPECT_EQ(
      one("SELECT string_agg(tablename || '.' || indexname, ' ' ORDER BY indexname) FROM pg_indexes WHERE "
          "indexname LIKE 'parcels_area%'"),
      "parcels.parcels_area a5.parcels_area_a");
  // A copy already gone does not stop the drop.
  sql("DROP INDEX vak.parcels_area_a");
  EXPECT_EQ(DB_registered_table_drop_index(c, &reg, "parcels_area"), 0);
  EXPECT_EQ(one("SELECT count(*) FROM pg_indexes WHERE indexname LIKE 'parcels_area%'"), "0");
  // Only the owner may make them.
  REGISTRATION others = reg;
  // Only the owner name changes; connection, table and columns stay as in the call that succeeded,
  // so the permission answer can come from nothing else.
  std::strcpy(others.table_owner, owner_.c_str());
  EXPECT_EQ(DB_registered_table_create_index(c, &others, "area", 0, 1, "parcels_area", ""),
            vak::VK_NO_PERMISSIONS);
}

TEST_F(Multiversion, RefusedSwitchesLeaveNothing) {
  db_connection* c = open_vak();
  const REGISTRATION reg = parcels();
  // The three names in parcels differ, so the unique index itself can be built and the refusal
  // comes from the switch.
  sql("CREATE UNIQUE INDEX parcels_uk ON vak.parcels (name)");
  EXPECT_EQ(DB_registered_table_multiversion(c, &reg, 1), vak::VK_UNIQUE_INDEX_ON_MULTIVERSION);
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE tablename IN ('a5', 'd5')"), "0");
  EXPECT_EQ(routines(), "0");

  // A layer in load-only mode cannot become multiversion.
  owner_table("roads", "objectid integer NOT NULL, shape geometry", "SELECT ON " + owner_ + ".roads TO vak");
  layer(8, "roads", "shape", "'roads', 1048576, NULL, 0, 0, 1");
  // The copy keeps registration id 5, so a switch that wrongly went ahead would leave a5 and d5,
  // the tables looked for at the end.
  REGISTRATION roads = reg;
  std::strcpy(roads.table_owner, owner_.c_str());
  std::strcpy(roads.table_name, "roads");
  roads.object_flags = VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER;
  EXPECT_EQ(DB_registered_table_multiversion(c, &roads, 1), vak::VK_MULTIVERSION_LOAD_ONLY);
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE tablename IN ('a5', 'd5')"), "0");
}

// The column that identifies a row, by the registration's kind: a system
// row id, an integer row-id column, else a raster column's name.
TEST_F(Multiversion, RowQueryColumnByRegistrationKind) {
  db_connection* c = open_vak();
  const REGISTRATION base = parcels();
  sql("ALTER TABLE vak.parcels ADD COLUMN picture integer");
  sql("INSERT INTO vak.raster_columns (rastercolumn_id, database_name, owner, table_name, raster_column, "
      "cdate, base_rastercolumn_id, rastercolumn_mask) VALUES (4, '" +
      database_ + "', 'vak', 'parcels', 'picture', 1, 0, 0)");
  // The name column is varchar, so flagging it as the row id column is not enough: with the raster
  // flag the answer falls through to picture, and without it the call fails. With system row ids
  // or an integer column the registered name is returned.
  const struct {
    const char* what;
    int32_t flags;
    const char* rowid;
    int expect;
    const char* column;
  } cases[] = {
      {"system row ids", VK_REG_ROWID_BY_SYSTEM, "objectid", 0, "objectid"},
      {"integer row-id column", VK_REG_ROWID_COLUMN | VK_REG_HAS_RASTER, "objectid", 0, "objectid"},
      {"text row-id column of a raster table", VK_REG_ROWID_COLUMN | VK_REG_HAS_RASTER, "name", 0, "picture"},
      {"raster table", VK_REG_HAS_RASTER, "", 0, "picture"},
      {"text row-id column", VK_REG_ROWID_COLUMN, "name", vak::VK_NO_ROWID_COLUMN, ""},
  };
  for (const auto& k : cases) {
    REGISTRATION reg = base;
    reg.object_flags = k.flags;
    std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "%s", k.rowid);
    // Starting from "junk" shows that the failing case empties the buffer rather than leaving old
    // text in it.
    char column[32] = "junk";
    EXPECT_EQ(DB_registered_table_get_row_query_column(c, &reg, column), k.expect) << k.what;
    EXPECT_STREQ(column, k.column) << k.what;
  }
  // A raster table whose raster column is not registered answers the lookup's failure.
  sql("DELETE FROM vak.raster_columns");
  REGISTRATION reg = base;
  reg.object_flags = VK_REG_HAS_RASTER;
  reg.rowid_column[0] = '\0';
  char column[32] = {};
  // Any nonzero code passes, since what matters is that the lookup's failure comes through and the
  // name stays empty.
  EXPECT_NE(DB_registered_table_get_row_query_column(c, &reg, column), 0);
  EXPECT_STREQ(column, "");
}

// A layer's table switched into versioned storage: its update trigger goes,
// the adds table gets the layer's spatial index (GiST on the shape, besides
// the base table's own), and both tables get fresh statistics; switching off
// drops the adds table with its index and leaves the base table's.
TEST_F(Multiversion, LayerSwitchMovesTheTriggerAndIndexesTheAddsTable) {
  db_connection* c = open_vak();
  sql("CREATE TABLE vak.roads (objectid integer NOT NULL, name varchar(20), shape vakext.st_geometry, "
      "shape_vkx bytea)");
  sql("ALTER TABLE vak.roads OWNER TO vak");
  // The second row has no shape; the two rows are what the base table's statistics are expected to
  // report.
  sql("INSERT INTO vak.roads (objectid, name, shape) VALUES (1, 'a', ST_GeomFromText('LINESTRING(0 0,1 1)', "
      "1)), (2, 'b', NULL)");
  sql("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
      "geometry_type, srid) VALUES ('" +
      database_ + "', 'vak', 'roads', 'shape', 4, 1)");
  // The layer is number 7 while the registration is 6. Using different numbers shows that the
  // trigger follows the layer id and the adds table follows the registration id.
  sql("INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, minx, "
      "miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, optimal_array_size, "
      "stats_date, minimum_id) VALUES (7, '" +
      database_ + "', 'vak', 'roads', 'shape', 0, 1, 2, 3, 4, 1000, 1, 0, NULL, 4, NULL, NULL, NULL, 1)");
  sql("CREATE INDEX a7_ix1 ON vak.roads USING gist (shape)");
  // The trigger function does nothing; the test asks only whether the trigger exists.
  sql("CREATE FUNCTION vak.roads_touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$");
  sql("CREATE TRIGGER sc_upd_casc_7 AFTER UPDATE ON vak.roads FOR EACH ROW EXECUTE FUNCTION "
      "vak.roads_touch()");
  REGISTRATION reg;
  db_registration_clear(&reg);
  reg.registration_id = 6;
  std::strcpy(reg.database_name, database_.c_str());
  std::strcpy(reg.table_owner, "vak");
  std::strcpy(reg.table_name, "roads");
  std::strcpy(reg.rowid_column, "objectid");
  reg.object_flags = VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER;
  // coalesce turns the NULL that string_agg gives for no rows into an empty string. Sorting by
  // table name puts a6 before roads.
  const auto gist_indexes = [&] {
    return one(
        "SELECT coalesce(string_agg(tablename || '.' || indexname, ' ' ORDER BY tablename), '') FROM "
        "pg_indexes WHERE schemaname = 'vak' AND indexdef LIKE '%USING gist%'");
  };
  const auto trigger = [&] { return one("SELECT count(*) FROM pg_trigger WHERE tgname = 'sc_upd_casc_7'"); };

  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0) << DB_instance_get_xerr(c).message;
  EXPECT_EQ(trigger(), "0");
  const std::string gist = gist_indexes();
  // Only the table prefix is searched for, because this check does not fix the name of the index
  // on a6.
  EXPECT_NE(gist.find("a6."), std::string::npos) << gist;
  EXPECT_NE(gist.find("roads.a7_ix1"), std::string::npos) << gist;
  EXPECT_EQ(one("SELECT count(*) FROM pg_indexes WHERE tablename = 'a6' AND indexdef LIKE '%(shape)%'"), "1");
  // Statistics: the base table's row count is known, the adds table's too.
  EXPECT_EQ(one("SELECT reltuples::int FROM pg_class WHERE relname = 'roads'"), "2");
  // The adds table is empty, so 0 is its true count; newer PostgreSQL servers show -1 for a table
  // that was never analysed.
  EXPECT_EQ(one("SELECT reltuples::int FROM pg_class WHERE relname = 'a6'"), "0");
  EXPECT_EQ(columns("a6"),
            "objectid:integer:NO name:character varying:YES shape:USER-DEFINED:YES shape_vkx:bytea:YES "
            "vak_state_id:integer:NO");

  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 0), 0);
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE tablename IN ('a6', 'd6')"), "0");
  EXPECT_EQ(gist_indexes(), "roads.a7_ix1");
}

}  // namespace

// The release upgrade brings a multiversion table's deletes indexes back and
// adds the newer one, drops only that registration's older versioned views,
// and leaves the views of ids that are not registered.
TEST_F(Multiversion, ReleaseUpgradeOfRegisteredTables) {
  db_connection* c = open_vak();
  REGISTRATION reg = parcels();
  ASSERT_EQ(DB_registered_table_multiversion(c, &reg, 1), 0);
  sql("CREATE TABLE vak.roads (objectid integer)");
  // The upgrade gets only a connection, so it must find its tables through registry rows.
  // Registration 6 lacks the multiversion bit and has no adds or deletes tables.
  for (const auto& [id, table, flags] : {std::tuple{5, "parcels", VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION},
                                         std::tuple{6, "roads", VK_REG_ROWID_COLUMN}})
    sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (" +
        std::to_string(id) + ", '" + database_ + "', 'vak', '" + table + "', 'objectid', " +
        std::to_string(flags) + ", 0)");
  // The switch makes d5_idx1 to d5_idx4, so after this drop the upgrade has one index to restore
  // and d5_idx5 to add.
  sql("DROP INDEX vak.d5_idx4");
  // A multiversion table of another owner, registered before the
  // administrator's: its tables are indexed and analysed as well, and the
  // run goes on to the next table.
  owner_table("ships", "objectid integer", "");
  // These tables are made by hand without indexes. Afterwards d4 has just idx4 and idx5, which
  // shows that the upgrade adds those two and does not rebuild the whole set.
  owner_table("a4", "objectid integer, vak_state_id integer", "");
  owner_table("d4", "vak_state_id integer, vak_deletes_row_id integer, deleted_at integer", "");
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (4, '" +
      database_ + "', '" + owner_ + "', 'ships', 'objectid', " +
      std::to_string(VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION) + ", 0)");
  // The first two views carry registered id 5 and must go. The third belongs to id 7, which is not
  // registered, and parcels_view_5 ends in 5 but lacks the versioned prefix, so both stay.
  sql("CREATE VIEW vak.vak_std_view_5_12 AS SELECT 1 AS one");
  sql("CREATE VIEW vak.vak_nch_log_delete_equiv_view_5 AS SELECT 1 AS one");
  sql("CREATE VIEW vak.vak_std_view_7_12 AS SELECT 1 AS one");
  sql("CREATE VIEW vak.parcels_view_5 AS SELECT 1 AS one");

  ASSERT_EQ(db_registered_tables_upgrade(c), 0);
  EXPECT_EQ(
      indexes("d5"),
      "d5_idx1=(vak_state_id, vak_deletes_row_id) d5_idx2=(deleted_at) d5_idx3=(vak_state_id, "
      "vak_deletes_row_id, deleted_at) d5_idx4=(deleted_at, vak_state_id) d5_idx5=(vak_deletes_row_id)");
  EXPECT_EQ(one("SELECT string_agg(indexname || '=' || regexp_replace(indexdef, '.* USING btree ', ''), ' ' "
                "ORDER BY indexname) FROM pg_indexes WHERE schemaname = '" +
                owner_ + "' AND tablename = 'd4'"),
            "d4_idx4=(deleted_at, vak_state_id) d4_idx5=(vak_deletes_row_id)");
  // PostgreSQL gives an index the owner of its table, so d4_idx4 belongs to owner_ even though the
  // upgrade ran on vak's connection.
  EXPECT_EQ(one("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE relname = 'd4_idx4'"), owner_);
  for (const char* t : {"a4", "d4"})  // analysed: an empty table's row count is known
    EXPECT_EQ(one("SELECT reltuples::int FROM pg_class WHERE oid = '" + owner_ + "." + t + "'::regclass"),
              "0")
        << t;
  EXPECT_EQ(
      one("SELECT string_agg(viewname, ' ' ORDER BY viewname) FROM pg_views WHERE schemaname = 'vak' AND "
          "viewname LIKE '%view%'"),
      "parcels_view_5 vak_std_view_7_12");
  // A second run finds everything in place.
  EXPECT_EQ(db_registered_tables_upgrade(c), 0);
  // A keyword without rows of its own stops the run with -87.
  sql("UPDATE vak.table_registry SET config_keyword = 'NOSUCH' WHERE registration_id = 5");
  EXPECT_EQ(db_registered_objects_upgrade(c), vak::VK_INVALID_LAYER_KEYWORD);
}
