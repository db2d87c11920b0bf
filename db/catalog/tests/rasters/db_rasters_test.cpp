// Raster columns on a real server: RASTER_COLUMNS rows, the four tables and
// the guard, bands, rasters, tiles, pyramid levels and auxiliary objects.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/raster_aux.h"
#include "dbcatalog/raster_bands.h"
#include "dbcatalog/raster_catalogue.h"
#include "dbcatalog/raster_rows.h"
#include "dbcatalog/raster_tables.h"
#include "dbcatalog/raster_tiles.h"
#include "dbcatalog/table_views.h"
#include "dbcore/cli.h"
#include "dbcore/routines.h"
#include "geometry/coordref.h"
#include "protocol/raster_bitmap.h"
#include "testing/db_catalog_fixture.h"

namespace {

using dbcatalog_test::CatalogDatabase;

// Exercises the raster catalogue against a real PostgreSQL server: the row that defines a raster
// column, its ras, bnd, aux and blk tables, the trigger that guards the user's table, and the
// bands, tiles, pyramids and auxiliary objects stored in them. SetUp creates the stored procedures
// as vak and then opens c_ as an ordinary user, so the calls under test run with that user's
// rights. Tests take a raster column from ready_column, plant rows directly with sql or tile, call
// the library through c_, and compare negative return codes and what count reads through su_.
// Several tests build on rows left by their earlier steps, so statement order matters.
class Rasters : public CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    // A skip or fatal failure in the base SetUp ends that function alone, so it has to be tested
    // here; otherwise the code below would go on without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    db_connection* vak = nullptr;
    db_instance_settings settings;
    ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &vak), 0);
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call, and its text appears only in the failure
    // message of the assertion below.
    const int r = DB_instance_stored_procedures_create(vak);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Closed before the result is asserted, because a failing ASSERT_EQ returns at once and would
    // leave the connection open.
    DB_instance_close(vak);
    ASSERT_EQ(r, 0) << printed;
    c_ = open_reader();
    ASSERT_NE(c_, nullptr);
  }

  // A table of the connected user.
  void reader_table(const std::string& name, const std::string& columns) {
    // The table is made through the fixture's sql and then handed over: PostgreSQL lets a table's
    // owner alter it, which c_ needs when it later adds the raster column.
    sql("CREATE TABLE " + reader_ + "." + name + " (" + columns + ")");
    sql("ALTER TABLE " + reader_ + "." + name + " OWNER TO " + reader_);
  }

  // Fills a record in memory and writes nothing to the server, so tests can also use it for
  // columns that must be refused. Fields not set here stay zero.
  RASTERCOLUMN column(int32_t id, const std::string& table, const std::string& name, int32_t mask = 0) {
    RASTERCOLUMN rc{};
    rc.rastercolumn_id = id;
    std::strcpy(rc.database_name, database_.c_str());
    std::strcpy(rc.table_owner, reader_.c_str());
    std::snprintf(rc.table_name, sizeof rc.table_name, "%s", table.c_str());
    std::snprintf(rc.raster_column, sizeof rc.raster_column, "%s", name.c_str());
    rc.minimum_raster_id = 1;
    rc.rastercolumn_mask = mask;
    return rc;
  }

  // A raster column on a new table with its row, column, guard and tables.
  RASTERCOLUMN ready_column(int32_t id, int32_t mask = 0) {
    // The id goes into the table name, so id 5 gives pics5 and columns of one test don't collide.
    const std::string table = "pics" + std::to_string(id);
    reader_table(table, "name VARCHAR(20)");
    RASTERCOLUMN rc = column(id, table, "img", mask);
    // The order matters: the definition row must exist before the tables are created, since
    // DB_rastercolumn_create_tables answers -226 for an id without one. These are EXPECT checks
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(DB_rastercolumn_verify_table(c_, &rc), 0);
    EXPECT_EQ(DB_sp_rastercolumn_def_insert(c_, &rc), 0);
    db_commit_ddlsql(c_);
    EXPECT_EQ(DB_rastercolumn_alter_user_table(c_, &rc, nullptr), 0);
    EXPECT_EQ(DB_rastercolumn_create_tables(c_, id, ""), 0);
    return rc;
  }

  // A query that yields no value gives "?", which matches none of the expected strings, so a
  // failed query can't pass as a result. Work on c_ has to be committed before it can be seen
  // here.
  std::string count(const std::string& query) { return su_->scalar(query).value_or("?"); }

  // Runs a statement as the connected user: 0, or the failure's SQLSTATE.
  std::string run(const std::string& text) {
    // DB_RECORD_ERROR makes the failure readable from c_->xerr.text, which callers compare with a
    // state such as DB_INVALID_RASTER_ID_STATE. A successful statement is committed, so count sees
    // it right away.
    const int r = db_odbc_execute_ddlsql(c_, text.c_str(), DB_RECORD_ERROR, DB_COMMIT);
    return r == 0 ? "0" : std::string(c_->xerr.text);
  }

  // Describes a band of 1000 by 600 pixels in 256-pixel tiles: 1000 / 256 rounds up to 4 columns
  // and 600 / 256 to 3 rows. The bitmap mask test depends on this 4 by 3 grid. The record isn't
  // stored until a test inserts it.
  RASTERBAND band(int32_t column, int32_t id, int32_t raster, int32_t sequence) {
    RASTERBAND b{};
    b.rasterband_id = id;
    b.rastercolumn_id = column;
    b.raster_id = raster;
    b.sequence = sequence;
    b.width = 1000;
    b.height = 600;
    b.block_width = 256;
    b.block_height = 256;
    b.band_types = 8 << 19;  // 8 bits per pixel
    // The extent spans one unit less than the pixel count, 0 to 999 for 1000 pixels, which makes a
    // cell exactly one unit wide. The tile origin lies on its upper left corner, so the tile grid
    // starts with the band.
    b.extent = {0, 0, 999, 599};
    b.block_origin_x = 0;
    b.block_origin_y = 599;
    return b;
  }

  // Writes a block row directly, without needing a band row. A negative band id plants a tile in
  // the hidden state that saving a pyramid produces.
  void tile(int32_t column, int32_t band, int32_t level, int32_t row, int32_t col) {
    sql("INSERT INTO " + reader_ + ".vak_blk_" + std::to_string(column) + " VALUES (" + std::to_string(band) +
        ", " + std::to_string(level) + ", " + std::to_string(row) + ", " + std::to_string(col) +
        ", '\\x0100000007')");
  }

  std::string blk(int32_t column) { return reader_ + ".vak_blk_" + std::to_string(column); }

  db_connection* c_ = nullptr;
};

TEST_F(Rasters, TablesIndexAndGuardFollowTheColumn) {
  RASTERCOLUMN unknown = column(99, "nothing", "img");
  // No definition row exists for id 99, and both creating and dropping its tables report that.
  EXPECT_EQ(DB_rastercolumn_create_tables(c_, 99, ""), -226);
  EXPECT_EQ(DB_rastercolumn_drop_tables(c_, 99), -226);
  reader_table("small", "img SMALLINT");
  // The column already exists, but as SMALLINT, and is refused with -114. A column that doesn't
  // exist yet is accepted, as ready_column shows.
  RASTERCOLUMN small = column(98, "small", "img");
  EXPECT_EQ(DB_rastercolumn_verify_table(c_, &small), -114);
  // Here the raster column bears the name of its own table, which has a separate code, -193.
  RASTERCOLUMN named = column(97, "small", "small");
  EXPECT_EQ(DB_rastercolumn_verify_table(c_, &named), -193);
  std::strcpy(unknown.table_owner, owner_.c_str());
  EXPECT_EQ(DB_rastercolumn_verify_table(c_, &unknown), -96);

  const RASTERCOLUMN rc = ready_column(5);
  EXPECT_EQ(DB_sp_rastercolumn_def_insert(c_, &rc), -194);
  for (const char* t : {"ras", "bnd", "aux", "blk"})
    EXPECT_EQ(count("SELECT count(*) FROM pg_tables WHERE tablename = 'vak_" + std::string(t) + "_5'"), "1")
        << t;
  EXPECT_EQ(count("SELECT count(*) FROM pg_indexes WHERE indexname = 'vak_blk_5_uk'"), "1");
  // The column exists now: adding it again keeps it and still makes the guard.
  EXPECT_EQ(DB_rastercolumn_alter_user_table(c_, &rc, nullptr), 0);

  const std::string pics = reader_ + ".pics5";
  const std::string rasters = reader_ + ".vak_ras_5";
  // Rasters 5 and 6 are the ones the guard can accept; raster 7, tried next, has no row and is
  // refused. NULL passes because it refers to no raster.
  sql("INSERT INTO " + rasters + " (raster_id) VALUES (5), (6)");
  EXPECT_EQ(run("INSERT INTO " + pics + " VALUES ('a', 7)"), DB_INVALID_RASTER_ID_STATE);
  EXPECT_EQ(run("INSERT INTO " + pics + " VALUES ('n', NULL)"), "0");
  EXPECT_EQ(run("INSERT INTO " + pics + " VALUES ('a', 5)"), "0");
  // Row 'a' already holds raster 5, so switching it straight to 6 is refused even though 6 exists.
  // Row 'n' holds NULL and may take 6.
  EXPECT_EQ(run("UPDATE " + pics + " SET img = 6 WHERE name = 'a'"), DB_INVALID_RASTER_ID_STATE);
  EXPECT_EQ(run("UPDATE " + pics + " SET img = 6 WHERE name = 'n'"), "0");
  // Letting go of a raster, by setting NULL or by deleting the row, marks it in the raster table:
  // raster_flags receives the raster's own id, 5 here and 6 after the delete below.
  EXPECT_EQ(run("UPDATE " + pics + " SET img = NULL WHERE name = 'a'"), "0");
  EXPECT_EQ(count("SELECT raster_flags FROM " + rasters + " WHERE raster_id = 5"), "5");
  EXPECT_EQ(run("DELETE FROM " + pics + " WHERE name = 'n'"), "0");
  EXPECT_EQ(count("SELECT raster_flags FROM " + rasters + " WHERE raster_id = 6"), "6");

  // Emptying clears the column without marking rasters and keeps the guard.
  sql("UPDATE " + rasters + " SET raster_flags = NULL");
  EXPECT_EQ(run("INSERT INTO " + pics + " VALUES ('b', 5)"), "0");
  // Raster 8 exists before the truncation, so the refusal of 8 afterwards shows both that its row
  // went and that the trigger still works.
  sql("INSERT INTO " + rasters + " (raster_id) VALUES (8)");
  EXPECT_EQ(DB_rastercolumn_truncate_tables(c_, &rc, nullptr), 0);
  EXPECT_EQ(count("SELECT count(*) FROM " + rasters), "0");
  EXPECT_EQ(count("SELECT count(img) FROM " + pics), "0");
  EXPECT_EQ(run("INSERT INTO " + pics + " VALUES ('c', 8)"), DB_INVALID_RASTER_ID_STATE);

  EXPECT_EQ(DB_rastercolumn_drop_user_trigger(c_, 5), 0);
  // The same insert was refused a moment ago; that it now passes shows the trigger alone was
  // holding it back.
  EXPECT_EQ(run("INSERT INTO " + pics + " VALUES ('c', 8)"), "0");
  EXPECT_EQ(DB_rastercolumn_drop_user_trigger(c_, 5), 0);
  EXPECT_EQ(DB_rastercolumn_drop_tables(c_, 5), 0);
  EXPECT_EQ(DB_rastercolumn_drop_tables(c_, 5), 0);  // missing tables are no failure
  EXPECT_EQ(DB_sp_rastercolumn_def_delete(c_, 5), 0);
  // With the definition row gone the answer is -226, whereas two lines up the tables were just as
  // absent but the row still existed, and the result was 0.
  EXPECT_EQ(DB_rastercolumn_drop_tables(c_, 5), -226);

  // A load-only column has no unique index on its block table.
  ready_column(6, 0x100000);
  EXPECT_EQ(count("SELECT count(*) FROM pg_indexes WHERE indexname = 'vak_blk_6_uk'"), "0");
}

TEST_F(Rasters, GrantsReachTheRasterTablesAndViewsFollowTheBase) {
  const RASTERCOLUMN rc = ready_column(7);
  // Mask 4 is update. On the user's table it brings select along; on the four raster tables it
  // brings all four rights, since changing a raster means writing rows there.
  ASSERT_EQ(DB_rastercolumn_grant_access(c_, &rc, 4, 0, owner_.c_str()), 0);
  const auto rights = [&](const std::string& table) {
    return count(
        "SELECT string_agg(privilege_type, ',' ORDER BY privilege_type) FROM "
        "information_schema.table_privileges WHERE grantee = '" +
        owner_ + "' AND table_name = '" + table + "'");
  };
  EXPECT_EQ(rights("pics7"), "SELECT,UPDATE");
  for (const char* t : {"vak_ras_7", "vak_bnd_7", "vak_aux_7", "vak_blk_7"})
    EXPECT_EQ(rights(t), "DELETE,INSERT,SELECT,UPDATE") << t;
  ASSERT_EQ(DB_rastercolumn_revoke_access(c_, &rc, 4, owner_.c_str()), 0);
  // Revoking update takes the write rights away but leaves select, so the grantee can still read
  // rasters.
  EXPECT_EQ(rights("vak_blk_7"), "SELECT");

  sql("CREATE VIEW " + reader_ + ".picsv AS SELECT * FROM " + reader_ + ".pics7");
  sql("ALTER VIEW " + reader_ + ".picsv OWNER TO " + reader_);
  RASTERCOLUMN view = column(8, "picsv", "img");
  // The view gets a raster column of its own, id 8, that points back to column 7, whose tables
  // hold the data.
  view.base_rastercolumn_id = 7;
  FgCoordRef* ref = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&ref), 0);
  ref->description = static_cast<char*>(std::calloc(1024, 1));
  std::strcpy(ref->description, "UNKNOWN");
  ref->falsex = -1000;
  ref->falsey = -2000;
  ref->xyunits = 1000;
  ref->zunits = ref->munits = 1;
  view.coordref = ref;
  ASSERT_EQ(DB_sp_rastercolumn_def_insert(c_, &view), 0);
  // view.coordref still points at the freed reference, so the record must not be passed to a call
  // that reads it after this.
  FgCoordRefFree(ref);
  db_commit_ddlsql(c_);
  // The column's reference is found among the stored ones.
  EXPECT_EQ(count("SELECT sr.falsey FROM vak.raster_columns rc, vak.spatial_references sr WHERE rc.srid = "
                  "sr.srid AND rc.rastercolumn_id = 8"),
            "-2000");
  ASSERT_EQ(DB_rastercolumn_create_views(c_, 8, (reader_ + ".pics7").c_str(), 7), 0);
  // The underscores are escaped because LIKE treats a bare one as any single character.
  EXPECT_EQ(count("SELECT count(*) FROM pg_views WHERE viewname LIKE 'vak\\_%\\_8'"), "3");
  EXPECT_EQ(DB_rastercolumn_drop_views(c_, 8), 0);
  EXPECT_EQ(DB_rastercolumn_drop_views(c_, 8), 0);

  // A view over the raster column reports it, with the view's name for it.
  char* select[] = {const_cast<char*>("name"), const_cast<char*>("img")};
  char* names[] = {const_cast<char*>("label"), const_cast<char*>("picture")};
  std::string table = reader_ + ".pics7";
  char* tables[] = {table.data()};
  char where[] = "  where name > ''";
  // The construct holds pointers to the table list and the where text, so both must outlive the
  // calls. The clause is accepted with leading blanks and its own "where" keyword.
  VK_SQL_CONSTRUCT construct{1, tables, where};
  int32_t layer = 0, raster = 0;
  char spatial[32] = {}, raster_name[32] = {};
  ASSERT_EQ(
      DB_table_create_view(c_, "v7", 2, 2, names, select, &construct, &layer, spatial, &raster, raster_name),
      0);
  EXPECT_EQ(layer, 0);
  EXPECT_EQ(raster, 7);
  EXPECT_STREQ(raster_name, "picture");
  EXPECT_EQ(DB_view_drop(c_, "v7"), 0);
  // Dropping an absent view is an error here, unlike DB_rastercolumn_drop_views above, which may
  // be repeated.
  EXPECT_EQ(DB_view_drop(c_, "v7"), -239);
  char* bad[] = {const_cast<char*>("name; DROP TABLE x")};
  EXPECT_EQ(
      DB_table_create_view(c_, "v8", 0, 1, nullptr, bad, &construct, &layer, spatial, &raster, raster_name),
      -322);
}

TEST_F(Rasters, BandsAndRastersGoWithEverythingTheyOwn) {
  ready_column(9);
  // Starts at a nonzero value so that 0 proves the call wrote the result for an empty table.
  uint32_t max = 7;
  EXPECT_EQ(DB_raster_get_max_id(c_, 9, &max), 0);
  EXPECT_EQ(max, 0u);
  EXPECT_EQ(DB_rasterband_get_max_id(c_, 9, &max), 0);
  EXPECT_EQ(max, 0u);
  RASTER raster{0, 3, 9, ""};
  ASSERT_EQ(DB_raster_def_insert(c_, &raster), 0);
  EXPECT_EQ(DB_raster_def_insert(c_, &raster), -234);
  RASTER other{0, 4, 9, "kept"};
  ASSERT_EQ(DB_raster_def_insert(c_, &other), 0);
  RASTER read{};
  ASSERT_EQ(DB_raster_get_info_by_id(c_, nullptr, 9, 3, &read), 0);
  EXPECT_STREQ(read.description, "");
  EXPECT_EQ(DB_raster_get_info_by_id(c_, nullptr, 9, 30, &read), -235);

  for (int i = 1; i <= 3; ++i) {
    RASTERBAND b = band(9, i, 3, i);
    // A caller's creation date is not kept: the checks below expect a value greater than 1 that
    // equals last_modified.
    b.creation_date = 1;
    if (i == 2) std::strcpy(b.name, "red");
    ASSERT_EQ(DB_rasterband_def_insert(c_, &b), 0);
    tile(9, i, 0, 0, 0);
    tile(9, -i, 0, 0, 0);  // a hidden earlier tile
  }
  // Sequence 1 is also used by band 1, but under raster 3. Sequences have to be unique within a
  // raster, so this insert succeeds while the one for band 5, repeating sequence 2 of raster 3,
  // fails.
  RASTERBAND kept = band(9, 4, 4, 1);
  ASSERT_EQ(DB_rasterband_def_insert(c_, &kept), 0);
  tile(9, 4, 0, 0, 0);
  RASTERBAND dup = band(9, 5, 3, 2);
  EXPECT_EQ(DB_rasterband_def_insert(c_, &dup), -194);
  RASTERBAND b1{};
  ASSERT_EQ(DB_rasterband_get_info_by_id(c_, nullptr, 9, 1, &b1), 0);
  EXPECT_EQ(b1.creation_date, b1.last_modified);
  EXPECT_GT(b1.creation_date, 1);
  EXPECT_STREQ(b1.name, "");
  // Bands 1, 3 and 4 have no name. An empty name is stored as NULL and read back as an empty
  // string; band 2 is "red".
  EXPECT_EQ(count("SELECT count(*) FROM " + reader_ + ".vak_bnd_9 WHERE name IS NULL"), "3");
  // Sequence 2 belongs to band 2 of the same raster, so the update is refused with its own code,
  // -258, not the insert's -194.
  b1.sequence = 2;
  EXPECT_EQ(DB_rasterband_def_update(c_, &b1), -258);
  EXPECT_EQ(DB_rasterband_get_info_by_id(c_, nullptr, 9, 77, &b1), -233);

  std::vector<int32_t> ids;
  RASTERBAND walk{};
  // The same record is passed back in to reach the next band. Raster id 0 walks the bands of both
  // rasters, and -1 in the count below covers both as well.
  for (int r = DB_rasterband_first(c_, 9, 0, &walk); r == 0; r = DB_rasterband_next(c_, 9, &walk))
    ids.push_back(walk.rasterband_id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  int32_t n = 0;
  EXPECT_EQ(DB_rasterband_get_count(c_, 9, -1, &n), 0);
  EXPECT_EQ(n, 4);

  const unsigned char colours[] = {0, 0, 0, 6, 1, 2};
  for (int32_t id : {1, 2, 4}) {
    const db_band_object object{c_, 9, id, DB_AUX_COLORMAP, colours, 6, 1};
    ASSERT_EQ(DB_rasterband_set_serialized_object(&object), 0);
  }

  // Deleting raster 3 must take bands 1 to 3, their tiles, the hidden tiles -1 to -3 and the
  // colour maps of bands 1 and 2. A lone "4" in each table shows that nothing else remains and
  // that raster 4 lost nothing.
  ASSERT_EQ(DB_raster_def_delete(c_, 9, 3), 0);
  EXPECT_EQ(count("SELECT count(*) FROM " + reader_ + ".vak_ras_9"), "1");
  EXPECT_EQ(count("SELECT string_agg(rasterband_id::text, ',') FROM " + reader_ + ".vak_bnd_9"), "4");
  EXPECT_EQ(count("SELECT string_agg(rasterband_id::text, ',') FROM " + blk(9)), "4");
  EXPECT_EQ(count("SELECT string_agg(rasterband_id::text, ',') FROM " + reader_ + ".vak_aux_9"), "4");

  ASSERT_EQ(DB_rasterband_def_delete(c_, &kept), 0);
  EXPECT_EQ(count("SELECT count(*) FROM " + blk(9)), "0");
  EXPECT_EQ(count("SELECT count(*) FROM " + reader_ + ".vak_aux_9"), "0");
}

TEST_F(Rasters, PyramidLevelsHideShowAndDelete) {
  ready_column(10);
  RASTERBAND b = band(10, 1, 1, 1);
  b.band_flags = (3 << 16) | 0x4000;                 // levels up to 3, level 1 skipped
  EXPECT_EQ(DB_rasterband_save_pyramid(c_, &b), 0);  // no tiles: nothing to do, no failure
  for (int level = 0; level <= 3; ++level) tile(10, 1, level, 0, 0);
  tile(10, 1, 2, 0, 1);
  ASSERT_EQ(DB_rasterband_save_pyramid(c_, &b), 0);
  const std::string ids =
      "SELECT string_agg(rasterband_id || ':' || rrd_factor, ',' ORDER BY rrd_factor, col_nbr) FROM " +
      blk(10);
  // Saving hides a level by negating the band id of its tiles. Level 0 is the image itself and
  // level 1 is marked as skipped, so both stay positive; the two tiles of level 2 and the one of
  // level 3 turn to -1.
  EXPECT_EQ(count(ids), "1:0,1:1,-1:2,-1:2,-1:3");
  ASSERT_EQ(DB_rasterband_restore_pyramid(c_, &b), 0);
  EXPECT_EQ(count(ids), "1:0,1:1,1:2,1:2,1:3");
  ASSERT_EQ(DB_rasterband_save_pyramid(c_, &b), 0);
  // The pyramid was saved again just before, so the tiles to delete are the hidden ones of levels
  // 2 and 3. Levels 0 and 1 survive.
  ASSERT_EQ(DB_rasterband_delete_pyramid(c_, &b, 0), 0);
  EXPECT_EQ(count(ids), "1:0,1:1");

  // A failed mosaic load: new window tiles go, hidden earlier ones return.
  tile(10, -1, 0, 1, 1);
  tile(10, 1, 0, 1, 1);
  tile(10, 1, 0, 1, 2);
  // The window covers row 1, columns 1 and 2. Both new tiles are removed, then the hidden tile at
  // column 1 gets its positive id back; column 2 had none, so "1:1" is all that remains.
  const VK_TILE_WINDOW window{1, 1, 2, 1};
  ASSERT_EQ(DB_rasterband_delete_tiles(c_, &b, &window, 1, 0), 0);
  EXPECT_EQ(
      count("SELECT string_agg(rasterband_id || ':' || col_nbr, ',') FROM " + blk(10) + " WHERE row_nbr = 1"),
      "1:1");
  EXPECT_EQ(DB_rasterband_delete_tiles(c_, &b, nullptr, 1, 0), -65);
}

TEST_F(Rasters, AuxiliaryObjectsAreStoredReplacedAndRead) {
  ready_column(11);
  RASTERBAND b = band(11, 1, 1, 1);
  RASTER_BITMAP* mask = nullptr;
  // The mask has one cell per level 0 tile, so its size must match the band's 4 by 3 grid.
  ASSERT_EQ(VKS_raster_bitmap_create(4, 3, &mask), 0);
  mask->bits[0] = 0x80;
  ASSERT_EQ(DB_rasterband_set_bitmap_mask(c_, &b, mask), 0);
  mask->bits[0] = 0xC0;
  ASSERT_EQ(DB_rasterband_set_bitmap_mask(c_, &b, mask), 0);
  VKS_raster_bitmap_free(mask);
  // Setting the mask twice leaves a single row, so the second call replaced the first. Its length,
  // 22, is the serialized size of a 4 by 3 bitmap.
  EXPECT_EQ(count("SELECT count(*) || ':' || max(length(object)) FROM " + reader_ + ".vak_aux_11"), "1:22");
  RASTER_BITMAP* read = nullptr;
  int32_t columns = 0, rows = 0;
  ASSERT_EQ(DB_rasterband_get_bitmap_mask(c_, &b, &read, &columns, &rows), 0);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(columns, 4);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(read->bits[0], 0xC0);
  VKS_raster_bitmap_free(read);
  // A band whose size changed no longer fits its stored mask.
  RASTERBAND wider = b;
  // 2000 / 256 rounds up to 8 tile columns, while the stored mask has 4, so reading it through
  // this record fails with -304.
  wider.width = 2000;
  wider.extent.maxx = 1999;
  EXPECT_EQ(DB_rasterband_get_bitmap_mask(c_, &wider, &read, &columns, &rows), -304);
  // A null mask removes the stored one. Reading afterwards succeeds and returns a null pointer, so
  // callers must check the pointer as well as the result.
  ASSERT_EQ(DB_rasterband_set_bitmap_mask(c_, &b, nullptr), 0);
  ASSERT_EQ(DB_rasterband_get_bitmap_mask(c_, &b, &read, &columns, &rows), 0);
  EXPECT_EQ(read, nullptr);

  // Statistics larger than the first read come back whole.
  std::vector<double> histogram(600, 1.5);
  RASTERBAND_STATS stats{1, 2, 1.5, 0.5, 0, 1, 600, nullptr, histogram.data()};
  b.statistics = &stats;
  ASSERT_EQ(DB_rasterband_set_stats(c_, &b, 1), 0);
  unsigned char* bytes = nullptr;
  int32_t length = 0;
  ASSERT_EQ(DB_rasterband_get_serialized_object(c_, 11, 1, DB_AUX_STATISTICS, &bytes, &length), 0);
  // 600 histogram values of 8 bytes plus 44 other bytes make 4844. The caller owns the returned
  // buffer and releases it with free.
  EXPECT_EQ(length, 44 + 8 * 600);
  EXPECT_EQ(VKS_rasterband_get_serialized_length(bytes), length);
  std::free(bytes);
  // A known kind of object that isn't stored gives -4, while a kind that isn't valid gives -66.
  EXPECT_EQ(DB_rasterband_get_serialized_object(c_, 11, 1, DB_AUX_COLORMAP, &bytes, &length), -4);
  EXPECT_EQ(DB_rasterband_get_serialized_object(c_, 11, 1, 1, &bytes, &length), -66);

  // Without a commit the caller's rollback takes the statistics away.
  ASSERT_EQ(DB_rasterband_set_stats(c_, &b, 0), 0);
  const unsigned char colours[] = {0, 0, 0, 5, 9};
  const db_band_object object{c_, 11, 2, DB_AUX_COLORMAP, colours, 5, 0};
  ASSERT_EQ(DB_rasterband_set_serialized_object(&object), 0);
  db_rollback_ddlsql(c_);
  // The one row left is the statistics committed earlier with a commit argument of 1. Had the
  // uncommitted colour map for band 2 survived the rollback, the count would be 2.
  EXPECT_EQ(count("SELECT count(*) FROM " + reader_ + ".vak_aux_11"), "1");
}

// Answers lookups by table name with a registration whose row-id column is objectid, whatever
// table is asked for. That lets the view code find a row-id column without a stored registration.
int registration_of(void*, const char*, const char*, const char* table, REGISTRATION* out) {
  *out = REGISTRATION{};
  std::snprintf(out->table_name, sizeof out->table_name, "%s", table);
  std::strcpy(out->rowid_column, "objectid");
  return 0;
}

TEST_F(Rasters, ViewsOverALayerBringItsRowIdColumn) {
  owner_table("parcels", "objectid integer, name varchar(10), shape bytea",
              "SELECT ON " + owner_ + ".parcels TO " + reader_);
  sql("INSERT INTO " + owner_ + ".parcels VALUES (41, 'a', NULL)");
  layer(7, "parcels", "shape", "NULL, 16, NULL, NULL, NULL, NULL");
  db_instance_settings settings;
  // The callback has to be in the settings before the connection is opened with them.
  settings.registration_by_name = &registration_of;
  db_connection* c = nullptr;
  ASSERT_EQ(DB_instance_open("", reader_.c_str(), password_.c_str(), &settings, 0, &c), 0);
  connections_.push_back(c);

  // objectid is deliberately not selected: the view has to add it because the layer's shape column
  // is present.
  char* select[] = {const_cast<char*>("shape"), const_cast<char*>("name")};
  std::string aliased = owner_ + ".parcels p";
  char* tables[] = {aliased.data()};
  VK_SQL_CONSTRUCT construct{1, tables, nullptr};
  int32_t layer_id = 0, raster = 0;
  char spatial[32] = {}, raster_name[32] = {};
  ASSERT_EQ(DB_table_create_view(c, "v1", 0, 2, nullptr, select, &construct, &layer_id, spatial, &raster,
                                 raster_name),
            0);
  EXPECT_EQ(layer_id, 7);
  EXPECT_STREQ(spatial, "shape");
  // The alias qualifies the added column alone.
  EXPECT_EQ(count("SELECT objectid FROM " + reader_ + ".v1"), "41");

  std::string plain = owner_ + ".parcels";
  char* star[] = {const_cast<char*>("*")};
  // construct points at this array, so replacing its first entry changes the table that the next
  // call uses.
  tables[0] = plain.data();
  layer_id = 0;
  ASSERT_EQ(DB_table_create_view(c, "v2", 0, 1, nullptr, star, &construct, &layer_id, spatial, &raster,
                                 raster_name),
            0);
  EXPECT_EQ(layer_id, 7);
  // The star already brings objectid, name and shape. A count of 4 would mean that the row-id
  // column had been added a second time.
  EXPECT_EQ(count("SELECT count(*) FROM information_schema.columns WHERE table_name = 'v2'"), "3");

  // Another table whose name starts with the layer table's name supplies no
  // row-id column: the layer table's own alias qualifies it.
  owner_table("parcels2", "objectid integer, note varchar(10)",
              "SELECT ON " + owner_ + ".parcels2 TO " + reader_);
  sql("INSERT INTO " + owner_ + ".parcels2 VALUES (99, 'x')");
  std::string longer = owner_ + ".parcels2 q";
  // The table with the longer name comes first, so a match on the name's beginning would pick it
  // and yield 99, not 41. With one row in each table the join gives a single row.
  char* both[] = {longer.data(), aliased.data()};
  VK_SQL_CONSTRUCT joined{2, both, nullptr};
  layer_id = 0;
  ASSERT_EQ(
      DB_table_create_view(c, "v4", 0, 2, nullptr, select, &joined, &layer_id, spatial, &raster, raster_name),
      0);
  EXPECT_EQ(layer_id, 7);
  EXPECT_EQ(count("SELECT objectid FROM " + reader_ + ".v4"), "41");

  // The where clause is one statement.
  char second[] = "name > '' ; DROP TABLE x";
  VK_SQL_CONSTRUCT two{1, tables, second};
  EXPECT_EQ(
      DB_table_create_view(c, "v5", 0, 2, nullptr, select, &two, &layer_id, spatial, &raster, raster_name),
      -42);
  EXPECT_EQ(count("SELECT count(*) FROM pg_views WHERE viewname = 'v5'"), "0");

  // A view can't have two columns of the same name, and selecting the shape twice is refused with
  // -133.
  char* twice[] = {const_cast<char*>("shape"), const_cast<char*>("shape")};
  layer_id = 0;
  EXPECT_EQ(DB_table_create_view(c, "v3", 0, 2, nullptr, twice, &construct, &layer_id, spatial, &raster,
                                 raster_name),
            -133);
}

}  // namespace
