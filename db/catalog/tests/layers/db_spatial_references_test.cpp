// Spatial references and layer rows written through the stored routines,
// on a real server.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/layer_rows.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/spatial_references.h"
#include "dbcore/cli.h"
#include "geometry/coordref.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

class SpatialRefs : public CatalogDatabase {
 protected:
  db_connection* open_owner() {
    db_instance_settings settings;
    db_connection* c = nullptr;
    EXPECT_EQ(DB_instance_open("", owner_.c_str(), password_.c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    return c;
  }
  // Runs in the superuser's session, which sees only committed rows, so a test that writes in an
  // open transaction must call db_commit_ddlsql before it counts. Any query giving one integer
  // will do; -1 stands for no value.
  int32_t count(const std::string& query) {
    const auto value = su_->scalar(query);
    EXPECT_TRUE(value.has_value()) << query << ": " << su_->error();
    return value ? std::atoi(value->c_str()) : -1;
  }
};

// A record owning its reference.
struct Ref {
  VK_SPATIALREF record{};
  // falsey and xyunits are the same in each Ref, so falsex and the text alone decide whether two
  // references are equal.
  explicit Ref(double falsex, const char* text = nullptr) {
    FgCoordRefCreate(&record.coordref);
    record.coordref->falsex = falsex;
    record.coordref->falsey = -2000;
    record.coordref->xyunits = 1000;
    if (text != nullptr) FgsCoordRefSetDescriptionText(record.coordref, text);
    std::strcpy(record.description, "test reference");
  }
  ~Ref() { FgCoordRefFree(record.coordref); }
};

TEST_F(SpatialRefs, CreatedFromOneThenReusedAlteredAndDeletedWhenFree) {
  // The fixture's own reference goes first, so the srids handed out here begin at 1.
  sql("DELETE FROM vak.spatial_references");
  db_connection* c = open_reader();
  // 0.1 + 0.2 is not 0.3: an equal reference matches only when the stored
  // number is exactly the caller's.
  Ref first(0.1 + 0.2);
  ASSERT_EQ(DB_spatial_ref_create(c, &first.record), 0);
  EXPECT_EQ(first.record.srid, 1);
  Ref again(0.1 + 0.2);
  // The result is an answer as much as a refusal: the record still receives the srid of the equal
  // row, and no second row is written.
  EXPECT_EQ(DB_spatial_ref_create(c, &again.record), vak::VK_SPATIALREF_EXISTS);
  EXPECT_EQ(again.record.srid, 1);
  Ref other(5, "PROJCS[\"x\"]");
  ASSERT_EQ(DB_spatial_ref_create(c, &other.record), 0);
  EXPECT_EQ(other.record.srid, 2);
  EXPECT_EQ(count("SELECT count(*) FROM vak.spatial_references"), 2);

  // Reads: "UNKNOWN" gives no text and default rounding; a text keeps its
  // inner blanks and loses the trailing ones.
  sql("UPDATE vak.spatial_references SET srtext = 'a  b' || repeat(' ', 2040), xyunits = 250 WHERE srid = 2");
  // Zeroed because DB_spatial_ref_get_info frees the reference already in the record, so the
  // pointer must be null or a valid reference.
  VK_SPATIALREF info{};
  ASSERT_EQ(DB_spatial_ref_get_info(c, 1, &info), 0);
  EXPECT_EQ(info.coordref->description, nullptr);
  // The default holds although this row's xyunits is 1000. For srid 2, which has a text, the
  // rounding is worked out from its 250 and is no longer 1.
  EXPECT_EQ(info.coordref->xyround, 1.0);
  EXPECT_STREQ(info.description, "test reference");
  FgCoordRef* old = info.coordref;
  ASSERT_EQ(DB_spatial_ref_get_info(c, 2, &info), 0);  // frees the old reference
  EXPECT_NE(info.coordref, old);
  // The column holds 4 + 2,040 = 2,044 characters, more than a record's text may have, but
  // stripping comes first and leaves 4.
  EXPECT_STREQ(info.coordref->description, "a  b");
  EXPECT_NE(info.coordref->xyround, 1.0);
  EXPECT_EQ(info.coordref->srid, 2);
  FgCoordRefFree(info.coordref);
  EXPECT_EQ(DB_spatial_ref_get_info(c, 9, &info), vak::VK_SPATIALREF_NOEXIST);
  VK_SPATIALREF* list = nullptr;
  int32_t n = 0;
  ASSERT_EQ(DB_spatial_ref_get_info_list(c, &list, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(list[0].srid, 1);
  EXPECT_EQ(list[1].coordref->falsex, 5.0);
  // The list belongs to the caller: the references go first, since freeing the array would lose
  // the pointers to them.
  for (int i = 0; i < n; ++i) FgCoordRefFree(list[i].coordref);
  std::free(list);

  // In use by a layer (1) or a raster column (2): neither altered nor
  // deleted; a missing srid is -255 first.
  owner_table("parcels", "objectid integer, shape vakext.st_geometry, shape_vkx bytea", "");
  layer(7, "parcels", "shape", "NULL, 16, NULL, NULL, NULL, NULL");
  sql("INSERT INTO vak.raster_columns (rastercolumn_id, database_name, owner, table_name, raster_column, "
      "cdate, base_rastercolumn_id, rastercolumn_mask, srid) VALUES (1, '" +
      database_ + "', '" + owner_ + "', 'img', 'r', 0, 0, 0, 2)");
  std::strcpy(other.record.description, "changed");
  other.record.srid = 2;
  EXPECT_EQ(DB_spatial_ref_alter(c, &other.record), vak::VK_SPATIALREF_IN_USE);
  EXPECT_EQ(DB_spatial_ref_delete(c, 1), vak::VK_SPATIALREF_IN_USE);
  EXPECT_EQ(DB_spatial_ref_delete(c, 2), vak::VK_SPATIALREF_IN_USE);
  EXPECT_EQ(DB_spatial_ref_delete(c, 9), vak::VK_SPATIALREF_NOEXIST);
  // With the raster column gone nothing uses srid 2, and the same alter and delete now pass. srid
  // 1 stays, held by layer 7.
  sql("DELETE FROM vak.raster_columns");
  ASSERT_EQ(DB_spatial_ref_alter(c, &other.record), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.spatial_references WHERE description = 'changed'"), 1);
  ASSERT_EQ(DB_spatial_ref_delete(c, 2), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.spatial_references"), 1);
}

// Texts written by hand reach the record whole up to their fields' bytes
// (the columns count characters); a longer one is refused by its column.
TEST_F(SpatialRefs, TextsReachTheRecordWholeOrAreRefusedByColumn) {
  db_connection* c = open_owner();
  // The limit is in UTF-8 bytes and leaves room for the terminator: 31 two-byte letters are 62
  // bytes and fit, 32 are 64 and do not. Each refused case is one character longer than the
  // accepted one above it.
  struct Case {
    const char* column;
    const char* sql;
    int bytes;  // of the value the record holds; 0 when refused
    const char* named;
  } cases[] = {
      {"description", "repeat('\u00e9', 31)", 62, ""},
      {"description", "repeat('\u00e9', 32)", 0, "spatial_references.description"},  // 64 bytes
      {"auth_name", "repeat('\U0001F600', 63)", 252, ""},
      {"auth_name", "repeat('\U0001F600', 64)", 0, "spatial_references.auth_name"},  // 256 bytes
      {"srtext", "repeat('\u00fc', 511)", 1022, ""},
      {"srtext", "repeat('\u00fc', 512)", 0, "spatial_references.srtext"},  // 1,024 bytes
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.column) + " = " + k.sql);
    // Each case gets a new row, so a value refused before cannot spoil the next read.
    sql("DELETE FROM vak.spatial_references WHERE srid = 3");
    sql(std::string(
        "INSERT INTO vak.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, falsem, "
        "munits, srtext) VALUES (3, 0, 0, 1, 0, 1, 0, 1, 'UNKNOWN')"));
    sql(std::string("UPDATE vak.spatial_references SET ") + k.column + " = " + k.sql + " WHERE srid = 3");
    VK_SPATIALREF* records = nullptr;
    int32_t n = 0;
    const int r = db_spatial_ref_read(c, 3, &records, &n);
    if (k.bytes == 0) {
      EXPECT_EQ(r, vak::VK_DBMS_ERROR);
      EXPECT_NE(std::string(c->xerr.message).find(std::string("\"") + k.named + "\""), std::string::npos)
          << c->xerr.message;
      continue;
    }
    ASSERT_EQ(r, 0);
    ASSERT_EQ(n, 1);
    const std::string column = k.column;
    const char* got = column == "description" ? records[0].description
                      : column == "auth_name" ? records[0].auth_name
                                              : records[0].coordref->description;
    EXPECT_EQ(std::strlen(got), static_cast<size_t>(k.bytes));
    // The server's own value of the expression shows that the text is the same throughout, not
    // just as long.
    EXPECT_EQ(su_->scalar(std::string("SELECT ") + k.sql), std::string(got));
    FgCoordRefFree(records[0].coordref);
    std::free(records);
  }
}

// The second creator has to look for an equal row once it holds the lock. A search made only
// before the wait would miss the first one's uncommitted row, and a second equal row would be
// added.
TEST_F(SpatialRefs, TwoCreatorsOfEqualReferencesGetOneSrid) {
  db_connection* first = open_owner();
  db_connection* second = open_reader();
  Ref a(42, "same");
  int32_t srid = 0;
  // The first creator holds the srid lock in its open transaction.
  ASSERT_EQ(db_srid_find_or_insert(first, a.record.coordref, &srid), 0);
  // The fixture's reference is left in place in this test, so the new row gets 2 and not 1.
  EXPECT_EQ(srid, 2);
  Ref b(42, "same");
  int result = 0;
  // The call needs its own thread because it does not return before the commit below. result and b
  // are read only after join, so they need no other guard.
  std::thread other([&] { result = DB_spatial_ref_create(second, &b.record); });
  // Wait until the second creator waits for the lock, then commit.
  for (int i = 0; i < 2000 && count("SELECT count(*) FROM pg_locks WHERE NOT granted") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(db_commit_ddlsql(first), 0);
  other.join();
  EXPECT_EQ(result, vak::VK_SPATIALREF_EXISTS);
  EXPECT_EQ(b.record.srid, 2);
  EXPECT_EQ(count("SELECT count(*) FROM vak.spatial_references WHERE falsex = 42"), 1);
}

// One kind of entity gives 1, 3 or 5, with 4 and 8 counting as the same kind, and the bit 0x40000
// adds 6: 2 gives 1, and 7 with the bit. Bits of different kinds, or none, give 0.
TEST_F(SpatialRefs, GeometryTypeCodesOfEntityBits) {
  const struct {
    int32_t eflags, code;
  } cases[] = {{2, 1},
               {4, 3},
               {8, 3},
               {12, 3},
               {0x10, 5},
               {2 | 0x40000, 7},
               {8 | 0x40000, 9},
               {0x10 | 0x40000, 11},
               {2 | 0x10, 0},
               {0, 0},
               {4 | 0x10 | 0x40000, 0}};
  for (const auto& c : cases) {
    int32_t code = -1;
    db_layer_geometry_type(c.eflags, &code);
    EXPECT_EQ(code, c.code) << c.eflags;
  }
}

TEST_F(SpatialRefs, LayerRowsInsertedUpdatedRenamedAndDeleted) {
  sql("DELETE FROM vak.spatial_references");
  owner_table("roads", "objectid integer", "");
  owner_table("streets", "objectid integer", "");
  sql("CREATE VIEW " + owner_ + ".roadview AS SELECT * FROM " + owner_ + ".roads");
  db_connection* c = open_owner();
  Ref ref(10, "plane");
  LAYER l{};
  l.layer_id = 5;
  // Copying a LAYER copies this pointer, so l, second and again share one reference, and a later
  // change to ref's text is a change to each of them.
  l.coordref = ref.record.coordref;
  std::strcpy(l.database_name, database_.c_str());
  std::strcpy(l.table_owner, owner_.c_str());
  std::strcpy(l.table_name, "  ");
  std::strcpy(l.spatial_column, "SHAPE");
  // By the codes tested above, 0x10 with 0x40000 is 5 + 6 = 11, the geometry_type expected further
  // down.
  l.layer_flags = 0x10 | 0x40000;
  l.minimum_id = 1;
  EXPECT_EQ(DB_sp_layers_def_insert(c, &l), vak::VK_INVALID_LAYERNAME);
  std::strcpy(l.table_name, "ROADS");
  ASSERT_EQ(DB_sp_layers_def_insert(c, &l), 0) << DB_instance_get_xerr(c).message;
  // The insert writes the lower-case names back into the caller's record, so the copies made from
  // it are already folded.
  EXPECT_STREQ(l.table_name, "roads");
  EXPECT_STREQ(l.spatial_column, "shape");
  LAYER second = l;
  second.layer_id = 6;
  std::strcpy(second.table_name, "streets");
  std::strcpy(second.description, "second");
  ASSERT_EQ(DB_sp_layers_def_insert(c, &second), 0) << DB_instance_get_xerr(c).message;
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  // The same table and column again, or a taken id: the layer exists, and
  // the rows already there are left as they were.
  LAYER again = l;
  // The first try has a free id but the table and column of layer 5, the second a free table name
  // but the taken id 6. Both clashes give VK_MAX_LAYERS_EXCEEDED, which need not mean that ids
  // have run out.
  again.layer_id = 7;
  EXPECT_EQ(DB_sp_layers_def_insert(c, &again), vak::VK_MAX_LAYERS_EXCEEDED);
  again = second;
  std::strcpy(again.table_name, "rivers");
  EXPECT_EQ(DB_sp_layers_def_insert(c, &again), vak::VK_MAX_LAYERS_EXCEEDED);
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.layers"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM vak.geometry_columns WHERE f_geometry_column = 'shape'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM vak.spatial_references"), 1);  // one srid for both
  EXPECT_EQ(count("SELECT geometry_type FROM vak.geometry_columns WHERE f_geometry_column = 'shape'"), 11);
  // Empty texts and zeros in the record are stored as NULL, the reverse of what a read makes of
  // NULL.
  EXPECT_EQ(count("SELECT count(*) FROM vak.layers WHERE layer_id = 5 AND description IS NULL AND "
                  "layer_config IS NULL AND optimal_array_size IS NULL AND stats_date IS NULL"),
            1);

  // The second layer shares the srid: its new text moves it to a new row
  // and leaves the first layer's reference alone.
  FgsCoordRefSetDescriptionText(ref.record.coordref, "moved");
  ASSERT_EQ(DB_sp_layers_def_update(c, &second), 0);
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  EXPECT_EQ(count("SELECT srid FROM vak.layers WHERE layer_id = 6"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM vak.spatial_references WHERE srid = 1 AND srtext = 'plane'"), 1);
  // Now the only user of srid 2: the text is rewritten in place.
  FgsCoordRefSetDescriptionText(ref.record.coordref, "rewritten");
  ASSERT_EQ(DB_sp_layers_def_update(c, &second), 0);
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.spatial_references WHERE srid = 2 AND srtext = 'rewritten'"), 1);

  const VK_ENVELOPE grown{-5, 0, 3, 100};
  ASSERT_EQ(DB_sp_layers_def_update_extent(c, 5, &grown), 0);
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  EXPECT_EQ(count("SELECT maxy FROM vak.layers WHERE layer_id = 5"), 100);
  // The geometry_columns row is renamed along with the layer. This touches catalog rows only: no
  // table roads2 exists, and roads is still found below.
  ASSERT_EQ(DB_sp_layers_def_change_table_name(c, 5, "roads2"), 0);
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.geometry_columns WHERE f_table_name = 'roads2'"), 1);
  // Counted without db_commit_ddlsql, unlike the steps before it, so the delete must be committed
  // by the time the call returns.
  ASSERT_EQ(DB_sp_layers_def_delete(c, 5), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vak.layers"), 1);

  int32_t is_view = -1;
  // The answer follows what the database has under the record's table name; the flags stay the
  // same through all three calls. The mixed-case RoadView still finds roadview.
  std::strcpy(second.table_name, "RoadView");
  ASSERT_EQ(db_is_layer_a_view(c, &second, &is_view), 0);
  EXPECT_EQ(is_view, 1);
  std::strcpy(second.table_name, "roads");
  ASSERT_EQ(db_is_layer_a_view(c, &second, &is_view), 0);
  EXPECT_EQ(is_view, 0);
  std::strcpy(second.table_name, "nothing");
  EXPECT_EQ(db_is_layer_a_view(c, &second, &is_view), vak::VK_TABLE_NOEXIST);
}

}  // namespace
}  // namespace dbcatalog_test
