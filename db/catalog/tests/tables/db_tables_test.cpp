// Raster column records, table permissions, the layer of a query and the
// describe marks on a real server.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/object_names.h"
#include "dbcatalog/permissions.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/statistics.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/table_copy.h"
#include "dbcatalog/table_describe.h"
#include "dbcatalog/tables.h"
#include "dbcore/cli.h"
#include "geometry/coordref.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

using Tables = CatalogDatabase;

// Registrations by table name: the object flags.
std::map<std::string, int32_t> g_registered;

// Serves as the registration callback of db_instance_settings in the layer test. It looks the
// table up in g_registered by its exact name and ignores the arguments before it. An unknown name
// returns VK_TABLE_NOTREGISTERED and leaves out untouched; a hit clears the whole record before it
// sets the flags.
int registration_by_name(void*, const char*, const char*, const char* table, REGISTRATION* out) {
  const auto hit = g_registered.find(table);
  if (hit == g_registered.end()) return vak::VK_TABLE_NOTREGISTERED;
  *out = REGISTRATION{};
  out->object_flags = hit->second;
  return 0;
}

// Two raster columns sit on one table that the reader may select. They differ in their block
// tables: the one for column 1 is open to PUBLIC, the one for column 2 is not. Lookups by id and
// by cursor must therefore give full rights for the first and VK_NO_PERMISSIONS for the second.
TEST_F(Tables, RasterColumnsByIdByNameAndCursorWithTheirRights) {
  owner_table("images", "id integer, picture integer, thumb integer",
              "SELECT ON " + owner_ + ".images TO PUBLIC");
  // The number in the name is the raster column's id, which ties this table to the record with id
  // 1 inserted below.
  owner_table("vak_blk_1", "block_data bytea", "SELECT, UPDATE ON " + owner_ + ".vak_blk_1 TO PUBLIC");
  owner_table("vak_blk_2", "block_data bytea", "");
  // Together with the PUBLIC select this gives the reader SELECT and UPDATE on the user table, the
  // same pair that vak_blk_1 grants.
  sql("GRANT UPDATE ON " + owner_ + ".images TO " + reader_);
  const std::string insert =
      "INSERT INTO vak.raster_columns (rastercolumn_id, description, database_name, owner, "
      "table_name, raster_column, cdate, config_keyword, minimum_id, base_rastercolumn_id, "
      "rastercolumn_mask, srid) VALUES ";
  // The NULL keyword and the NULL minimum id are read back below as an empty string and as 1.
  sql(insert + "(1, 'pictures', '" + database_ + "', '" + owner_ +
      "', 'images', 'picture', 99, NULL, NULL, 0, 0, 1)");
  // The NULL srid makes the lookup clear rc.coordref, and the mask is a value that can be
  // recognised after a failed lookup.
  sql(insert + "(2, NULL, '" + database_ + "', '" + owner_ +
      "', 'images', 'thumb', 99, 'DEFAULTS', 5, 0, 1048576, "
      "NULL)");
  db_connection* c = open_reader();

  FgCoordRef* ref = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&ref), 0);
  // The text buffer is attached before the lookup, and the description of the spatial reference is
  // read back through it.
  ref->description = static_cast<char*>(std::calloc(1024, 1));
  RASTERCOLUMN rc{};
  rc.coordref = ref;
  ASSERT_EQ(DB_rastercolumn_get_info_by_id(c, nullptr, 1, &rc), 0);
  EXPECT_STREQ(rc.raster_column, "picture");
  EXPECT_STREQ(rc.description, "pictures");
  EXPECT_STREQ(rc.config_keyword, "");
  EXPECT_EQ(rc.minimum_raster_id, 1);
  // Bit 2 is SELECT and bit 4 is UPDATE, so the expected mask is 6.
  EXPECT_EQ(rc.privileges, 2 | 4);  // what both the user table and the block table grant
  // The lookup fills the caller's coordref instead of replacing it. The test keeps its own pointer
  // in ref, because a column without a spatial reference sets rc.coordref to null; the free at the
  // end goes through ref for the same reason.
  ASSERT_EQ(rc.coordref, ref);
  EXPECT_EQ(ref->falsex, -1000.0);
  EXPECT_STREQ(ref->description, "UNKNOWN");
  // No spatial reference: no coordref; no select on the block table: -25.
  EXPECT_EQ(DB_rastercolumn_get_info_by_id(c, nullptr, 2, &rc), vak::VK_NO_PERMISSIONS);
  EXPECT_EQ(rc.coordref, nullptr);
  // The record is filled in even though the call returned VK_NO_PERMISSIONS.
  EXPECT_EQ(rc.rastercolumn_mask, 1048576);
  EXPECT_EQ(DB_rastercolumn_get_info_by_id(c, nullptr, 3, &rc), vak::VK_RASCOL_NOEXIST);

  const std::string table = owner_ + ".images";
  // The lookup of column 2 cleared this pointer, so it is set again before the lookups by name.
  rc.coordref = ref;
  // Without a column name the table must have a single raster column; this one has picture and
  // thumb.
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(c, nullptr, table.c_str(), nullptr, reader_.c_str(), &rc),
            vak::VK_MULTIPLE_RASTER_COLUMNS);
  // The column name is matched without regard to case.
  ASSERT_EQ(DB_rastercolumn_get_info_by_name(c, nullptr, table.c_str(), "PICTURE", reader_.c_str(), &rc), 0);
  EXPECT_EQ(rc.rastercolumn_id, 1);
  // A table name without its owner does not find another user's table, although the reader may
  // select from it.
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(c, nullptr, "images", "picture", reader_.c_str(), &rc),
            vak::VK_RASCOL_NOEXIST);
  // An empty table name is refused as an argument, not reported as a search that found nothing.
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(c, nullptr, "", "picture", reader_.c_str(), &rc),
            vak::VK_INVALID_POINTER);

  // The cursor walks the records by id. A record without rights still fills rc and moves the
  // cursor on, so a caller that wants every record must go on after VK_NO_PERMISSIONS and stop at
  // VK_FINISHED.
  ASSERT_EQ(DB_rastercolumn_first(c, &rc), 0);
  EXPECT_EQ(rc.rastercolumn_id, 1);
  EXPECT_EQ(DB_rastercolumn_next(c, &rc), vak::VK_NO_PERMISSIONS);
  EXPECT_EQ(rc.rastercolumn_id, 2);
  EXPECT_EQ(DB_rastercolumn_next(c, &rc), vak::VK_FINISHED);

  // For ids 1 and 2, which have a record, the name comes with the owner in front. Id 7 has no
  // record and gives the bare table name.
  char name[228] = {};
  db_block_table_name(c, nullptr, 2, name);
  EXPECT_EQ(std::string(name), owner_ + ".VAK_BLK_2");
  db_raster_table_name(c, nullptr, 1, name);
  EXPECT_EQ(std::string(name), owner_ + ".VAK_RAS_1");
  db_aux_table_name(c, nullptr, 7, name);
  EXPECT_STREQ(name, "VAK_AUX_7");
  FgCoordRefFree(ref);
}

// Checks the rights mask: 2 is SELECT, 4 UPDATE, 8 INSERT and 16 DELETE. The shared table mixes a
// PUBLIC grant with grants to the reader, so the two calls under test must give different masks
// for it.
TEST_F(Tables, PermissionsOfAUserWithAndWithoutPublicGrants) {
  owner_table("shared", "a integer", "SELECT ON " + owner_ + ".shared TO PUBLIC");
  sql("GRANT INSERT, DELETE ON " + owner_ + ".shared TO " + reader_);
  owner_table("private", "a integer", "UPDATE ON " + owner_ + ".private TO " + reader_);
  db_connection* c = open_reader();
  struct Case {
    std::string user, table;
    bool with_public;
    int result;
    int32_t mask;
  };
  // On shared the reader has 2 from PUBLIC and 8 + 16 directly, so 26 with the public grants and
  // 24 without. An owner holds 2 + 4 + 8 + 16 = 30. A missing table in another schema is success
  // with no rights, while in the user's own schema it is VK_TABLE_NOEXIST with the mask still 30.
  const Case cases[] = {
      {reader_, owner_ + ".shared", true, 0, 2 | 8 | 16},
      {reader_, owner_ + ".shared", false, 0, 8 | 16},
      {reader_, owner_ + ".private", true, 0, 4},
      {reader_, owner_ + ".missing", true, 0, 0},
      {owner_, "shared", true, 0, 30},
      {owner_, "missing", true, vak::VK_TABLE_NOEXIST, 30},
      {role_, owner_ + ".shared", true, 0, 2},
      // A name that would end the literal is a value like any other.
      {"x' OR 'a' = 'a", owner_ + ".shared", false, 0, 0},
  };
  for (const Case& k : cases) {
    // Starts at a value that no case expects, so a call that leaves the mask unwritten fails, also
    // in the case that returns an error.
    int32_t mask = -1;
    // The first call adds what PUBLIC holds to the user's own grants; the second reports the
    // grants made to that name alone.
    const int r = k.with_public ? DB_table_get_permissions(c, k.user.c_str(), k.table.c_str(), &mask)
                                : DB_table_get_grantee_permissions(c, k.user.c_str(), k.table.c_str(), &mask);
    EXPECT_EQ(r, k.result) << k.user << " " << k.table;
    EXPECT_EQ(mask, k.mask) << k.user << " " << k.table;
  }
}

// Checks how the layer of a query is found from its column and table lists: with the layers cached
// or not, with plain, qualified and aliased names, and with joined tables that have no layer. The
// result is the cached LAYER itself, so it is compared by address.
TEST_F(Tables, TheLayerOfAQuery) {
  for (const char* t : {"parcels", "roads"})
    owner_table(t, "objectid integer, shape bytea",
                std::string("SELECT ON ") + owner_ + "." + t + " TO PUBLIC");
  owner_table("owners", "objectid integer, name text", "SELECT ON " + owner_ + ".owners TO PUBLIC");
  layer(1, "parcels", "shape", "NULL, 16, NULL, NULL, NULL, 1");
  layer(2, "roads", "shape", "NULL, 16, NULL, NULL, NULL, 1");
  // All three tables are registered, but owners lacks the layer flag, so it can be joined without
  // adding a spatial column.
  g_registered = {{"parcels", VK_REG_HAS_LAYER}, {"roads", VK_REG_HAS_LAYER}, {"owners", 0}};
  db_instance_settings settings;
  // The callback must be in the settings when the connection opens, which is why this test opens
  // its own instead of calling open_reader().
  settings.registration_by_name = &registration_by_name;
  db_connection* c = nullptr;
  ASSERT_EQ(DB_instance_open("", reader_.c_str(), password_.c_str(), &settings, 0, &c), 0);
  connections_.push_back(c);
  const char* user = reader_.c_str();
  // The arrays below hold pointers into these strings, so the strings must stay alive and
  // unchanged until the last call.
  const std::string parcels = owner_ + ".parcels", roads = owner_ + ".roads", owners = owner_ + ".owners";
  const char* both[] = {parcels.c_str(), roads.c_str()};
  const std::string ps = parcels + ".shape", rs = roads + ".shape";
  const char* two_shapes[] = {ps.c_str(), rs.c_str()};
  db_layer_resolution out;

  // Neither layer cached, then both: two spatial columns either way.
  EXPECT_EQ(db_stream_resolve_layer(c, nullptr, user, 2, two_shapes, 2, both, &out),
            vak::VK_MULTIPLE_SPATIAL_COLUMNS);
  // The error must also clear the result, which has not been set by any earlier call.
  EXPECT_EQ(out.layer, nullptr);
  LAYER* p = nullptr;
  LAYER* r = nullptr;
  // These two calls bring both layers into the connection's cache. The pointers belong to the
  // cache and are not freed here.
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 1, &p), 0);
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 2, &r), 0);
  EXPECT_EQ(db_stream_resolve_layer(c, nullptr, user, 2, two_shapes, 2, both, &out),
            vak::VK_MULTIPLE_SPATIAL_COLUMNS);

  struct Case {
    std::vector<const char*> columns;
    int result;
    LAYER* layer;
  };
  const char* one[] = {parcels.c_str()};
  // The star brings in the shape column as well, so naming shape beside it counts as two spatial
  // columns. A part such as shape.x stands for its column, shape2 must not match on its prefix,
  // and case does not matter.
  const Case cases[] = {
      {{"shape", "*"}, vak::VK_MULTIPLE_SPATIAL_COLUMNS, nullptr},
      {{"objectid", "shape.x"}, 0, p},
      {{"shape2"}, 0, nullptr},
      {{"objectid", "SHAPE"}, 0, p},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(db_stream_resolve_layer(c, nullptr, user, static_cast<int>(k.columns.size()), k.columns.data(),
                                      1, one, &out),
              k.result)
        << k.columns.back();
    // The layer is compared for successful calls; the error case is checked by its code alone.
    if (k.result == 0) {
      EXPECT_EQ(out.layer, k.layer) << k.columns.back();
    }
  }

  // A layer table joined with a table that is no layer: read from LAYERS,
  // found on the cached entry, its table's position given.
  const char* joined[] = {owners.c_str(), parcels.c_str()};
  const char* columns[] = {"name", ps.c_str()};
  ASSERT_EQ(db_stream_resolve_layer(c, nullptr, user, 2, columns, 2, joined, &out), 0);
  EXPECT_EQ(out.layer, p);
  // The position counts from 0 in the table list, so parcels, the second table, is 1.
  EXPECT_EQ(out.layer_table, 1);
  const char* plain[] = {owners.c_str()};
  // The column list still names the shape of parcels, but parcels is not among the tables, so the
  // query succeeds without a layer.
  EXPECT_EQ(db_stream_resolve_layer(c, nullptr, user, 1, columns, 1, plain, &out), 0);
  EXPECT_EQ(out.layer, nullptr);

  // Tables written with aliases are the tables they name, and a column
  // written with an alias is its table's.
  const std::string o = owners + " o", pa = parcels + " AS p", ra = roads + "\tr";
  // The three aliases cover a blank, the word AS and a tab as separators. In the third case
  // parcels comes first, yet the layer must be that of roads, because r.shape is the spatial
  // column selected. The last case joins a layer table but selects no spatial column, so it has no
  // layer.
  const struct {
    std::vector<const char*> tables, columns;
    int result;
    LAYER* layer;
    int32_t layer_table;
  } aliased[] = {
      {{o.c_str(), pa.c_str()}, {"o.name", "p.shape"}, 0, p, 1},
      {{o.c_str(), pa.c_str()}, {"o.name", "P.SHAPE"}, 0, p, 1},
      {{pa.c_str(), ra.c_str()}, {"p.objectid", "r.shape"}, 0, r, 1},
      {{pa.c_str(), ra.c_str()}, {"p.shape", "r.shape"}, vak::VK_MULTIPLE_SPATIAL_COLUMNS, nullptr, -1},
      {{o.c_str(), pa.c_str()}, {"o.name", "o.objectid"}, 0, nullptr, -1},
  };
  for (const auto& k : aliased) {
    EXPECT_EQ(db_stream_resolve_layer(c, nullptr, user, static_cast<int>(k.columns.size()), k.columns.data(),
                                      static_cast<int>(k.tables.size()), k.tables.data(), &out),
              k.result)
        << k.columns.back();
    EXPECT_EQ(out.layer, k.layer) << k.columns.back();
    // The -1 in the cases without a layer is a filler and is not compared.
    if (k.layer != nullptr) {
      EXPECT_EQ(out.layer_table, k.layer_table) << k.columns.back();
    }
  }
}

// Checks that a describe reports the catalog's meaning of a column instead of its database type:
// shape is a bytea and picture an integer, and both become special types only through the rows in
// LAYERS and RASTER_COLUMNS. The same table is described with both flags, without a registration,
// and with the layer flag alone.
TEST_F(Tables, DescribeMarksTheLayersShapeAndTheRasterColumn) {
  owner_table("parcels", "objectid integer, shape bytea, picture integer, geom geometry",
              "SELECT ON " + owner_ + ".parcels TO PUBLIC");
  // The raster column below has id 4, so this is its block table, and the grant gives the reader
  // the right to select from it.
  owner_table("vak_blk_4", "block_data bytea", "SELECT ON " + owner_ + ".vak_blk_4 TO PUBLIC");
  layer(1, "parcels", "shape", "NULL, 16, NULL, NULL, NULL, 1");
  sql("INSERT INTO vak.raster_columns (rastercolumn_id, database_name, owner, table_name, raster_column, "
      "cdate, "
      "base_rastercolumn_id, rastercolumn_mask) VALUES (4, '" +
      database_ + "', '" + owner_ + "', 'parcels', 'picture', 1, 0, 0)");
  db_connection* c = open_reader();
  const std::string table = owner_ + ".parcels";
  // Collects the types by column name and returns the result code. The describe allocates three
  // arrays that the caller must free. They start as null, so freeing them is harmless when a call
  // fails before it allocates. Entries are added to the map and never removed, so it must be
  // cleared between calls.
  const auto describe = [&](const REGISTRATION* registration, std::map<std::string, int32_t>* types) {
    int16_t count = 0;
    COLUMN_DEF* columns = nullptr;
    int32_t* lengths = nullptr;
    int16_t* c_types = nullptr;
    const int r =
        db_describe_table(c, nullptr, registration, table.c_str(), &count, &columns, &lengths, &c_types);
    for (int i = 0; i < count; ++i) (*types)[columns[i].name] = columns[i].type;
    std::free(columns);
    std::free(lengths);
    std::free(c_types);
    return r;
  };
  std::map<std::string, int32_t> types;
  // Registered with a layer and a raster column: read from LAYERS (nothing
  // cached yet) and from RASTER_COLUMNS.
  REGISTRATION registration{};
  registration.object_flags = VK_REG_HAS_LAYER | VK_REG_HAS_RASTER;
  ASSERT_EQ(describe(&registration, &types), 0);
  EXPECT_EQ(types["shape"], VK_SHAPE);
  EXPECT_EQ(types["picture"], VK_RASTER);
  EXPECT_EQ(types["objectid"], VK_INTEGER);
  // A geometry column that is not the layer's column gets one of the spatial type codes, which
  // start at 20.
  EXPECT_GE(types["geom"], 20);
  // Without a registration: the layer on the table names its column.
  types.clear();
  ASSERT_EQ(describe(nullptr, &types), 0);
  EXPECT_EQ(types["shape"], VK_SHAPE);
  // Without the registration's raster flag the column keeps its database type, although its row in
  // RASTER_COLUMNS is still there.
  EXPECT_EQ(types["picture"], VK_INTEGER);
  // The cached layer answers the registered describe too.
  types.clear();
  // The raster flag is dropped, which leaves the layer's column as the one to mark.
  registration.object_flags = VK_REG_HAS_LAYER;
  ASSERT_EQ(describe(&registration, &types), 0);
  EXPECT_EQ(types["shape"], VK_SHAPE);
}

}  // namespace
}  // namespace dbcatalog_test

namespace dbcatalog_test {
namespace {

// Fills a column definition with everything else zeroed. The name is copied without a length
// check, so it must fit COLUMN_DEF's name array. Columns allow nulls by default, which suits
// spatial columns: a table with a NOT NULL one is refused.
COLUMN_DEF column(const char* name, int32_t type, int32_t size, int16_t digits, int32_t nulls = 1) {
  COLUMN_DEF c{};
  std::strcpy(c.name, name);
  c.type = type;
  c.size = size;
  c.decimal_digits = digits;
  c.nulls_allowed = nulls;
  return c;
}

// Checks the SQL type made from each column definition. The text starts with a blank so that it
// can follow the column name directly.
TEST_F(Tables, ColumnDefinitionsBecomeTheDbmsTypes) {
  db_connection* c = open_reader();
  struct Case {
    int32_t type, size;
    int16_t digits;
    int result;
    const char* text;
  };
  // The cases sit on the edges of the ranges. An integer of size 0 or 10 is an int4, 7 needs a
  // numeric, and 4 and 11 are refused. Text turns from varchar to text at VK_LONGEST_TEXT, which
  // is 1048576, and a numeric wider than 1000 loses its bounds. Digits beside a text size of 0 are
  // an error, but beside size 10 they are ignored. Fractional seconds outside 0 to 6 fall back to
  // 0.
  const Case cases[] = {
      {VK_INTEGER, 7, 0, 0, " numeric(7,0)"},
      {VK_INTEGER, 4, 0, vak::VK_INVALID_COLUMN_DEF, ""},
      {VK_INTEGER, 11, 0, vak::VK_INVALID_COLUMN_DEF, ""},
      {VK_INTEGER, 0, 0, 0, " int4"},
      {VK_INTEGER, 10, 0, 0, " int4"},
      {VK_SMALLINT, 5, 0, 0, " int2"},
      {VK_SMALLINT, 6, 0, vak::VK_INVALID_COLUMN_DEF, ""},
      {3, 0, 0, 0, " numeric(6,2)"},
      {3, 8, 3, 0, " numeric(8,3)"},
      {4, 0, 0, 0, " float8"},
      {4, 40, 3, 0, " numeric(40,3)"},
      {4, VK_WIDEST_NUMERIC, 10, 0, " numeric(1000,10)"},
      {4, VK_WIDEST_NUMERIC + 1, 0, 0, " numeric"},
      {5, 300, 0, 0, " varchar(300)"},
      {5, 200, 0, 0, " varchar(200)"},
      {5, 0, 0, 0, " varchar(255)"},
      {5, 0, 3, vak::VK_INVALID_COLUMN_DEF, ""},
      {5, -1, 0, vak::VK_INVALID_COLUMN_DEF, ""},
      {5, VK_LONGEST_TEXT - 1, 0, 0, " varchar(1048575)"},
      {5, VK_LONGEST_TEXT, 0, 0, " text"},
      {5, VK_LONGEST_TEXT + 1, 0, 0, " text"},
      {5, 10, VK_STRING_BLANK_PADDED, 0, " char(10)"},
      {5, 300, VK_STRING_BLANK_PADDED, 0, " char(300)"},
      {5, VK_LONGEST_TEXT, VK_STRING_BLANK_PADDED, 0, " text"},
      {5, 10, 2, 0, " varchar(10)"},
      {VK_BLOB, 0, 0, 0, " bytea"},
      {7, 0, 0, 0, " timestamp(0)"},
      {7, 0, 3, 0, " timestamp(3)"},
      {7, 0, 6, 0, " timestamp(6)"},
      {7, 0, 7, 0, " timestamp(0)"},
      {7, 0, -1, 0, " timestamp(0)"},
      {VK_SHAPE, 0, 0, 0, " geometry"},
      {31, 0, 0, 0, " geometry"},
      {24, 0, 0, 0, " geometry CHECK (geometrytype(a) IN ('POLYGON', 'POLYGONM'))"},
      {21, 0, 0, 0,
       " geometry CHECK (geometrytype(a) IN ('LINESTRING', 'LINESTRINGM', 'CIRCULARSTRING', "
       "'CIRCULARSTRINGM', "
       "'COMPOUNDCURVE', 'COMPOUNDCURVEM'))"},
      {12, 0, 0, vak::VK_INVALID_COLUMN_TYPE_CODE, ""},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& k : cases) {
    std::string text;
    EXPECT_EQ(db_column_type_text(c, column("a", k.type, k.size, k.digits), &text), k.result)
        << k.type << " " << k.size;
    // The empty texts of the refused cases are fillers; for those the result code decides.
    if (k.result == 0) {
      EXPECT_EQ(text, k.text) << k.type << " " << k.size;
    }
  }
  ::testing::internal::GetCapturedStderr();
  // A spatial column's check names the column: only a plain name is written.
  std::string text;
  // The name would end the geometrytype( call early and add a condition that is always true.
  EXPECT_EQ(db_column_type_text(c, column("a) OR (true", 20, 0, 0), &text), vak::VK_INVALID_IDENTIFIER);
}

// Spatial columns are plain geometry with a kind check: geometry_columns
// lists each with its kind, a describe gives the column type back, and the
// check takes exactly the shapes the type's st_ domain takes.
TEST_F(Tables, SpatialColumnsArePlainGeometryKeepingTheirKind) {
  db_connection* c = open_reader();
  // Several types share one listed kind: 21 and 22 are both LINESTRING, 23 and 24 both POLYGON.
  // The listing alone cannot tell them apart, so the describe has to read the check itself.
  const struct {
    int32_t type;
    const char* domain;
    const char* listed;  // geometry_columns' type
  } cases[] = {{20, "st_point", "POINT"},
               {21, "st_curve", "LINESTRING"},
               {22, "st_linestring", "LINESTRING"},
               {23, "st_surface", "POLYGON"},
               {24, "st_polygon", "POLYGON"},
               {25, "st_geometrycollection", "GEOMETRYCOLLECTION"},
               {26, "st_multisurface", "MULTIPOLYGON"},
               {27, "st_multicurve", "MULTILINESTRING"},
               {28, "st_multipoint", "MULTIPOINT"},
               {29, "st_multilinestring", "MULTILINESTRING"},
               {30, "st_multipolygon", "MULTIPOLYGON"},
               {31, "st_geometry", "GEOMETRY"},
               {VK_SHAPE, "st_geometry", "GEOMETRY"}};
  // The list mixes dimensions, an empty shape, curves, surfaces and collections, so a check that
  // forgets the M form of a name or a subtype differs from the domain on at least one shape.
  const char* const shapes[] = {"POINT(1 2)",
                                "POINT Z (1 2 3)",
                                "POINT M (1 2 3)",
                                "POINT ZM (1 2 3 4)",
                                "POINT EMPTY",
                                "LINESTRING(0 0,1 1)",
                                "LINESTRING M (0 0 1,1 1 2)",
                                "CIRCULARSTRING(0 0,1 1,2 0)",
                                "COMPOUNDCURVE((0 0,1 1))",
                                "POLYGON((0 0,1 0,1 1,0 0))",
                                "POLYGON ZM ((0 0 0 0,1 0 0 0,1 1 0 0,0 0 0 0))",
                                "CURVEPOLYGON((0 0,1 0,1 1,0 0))",
                                "TRIANGLE M ((0 0 1,1 0 1,0 1 1,0 0 1))",
                                "TIN(((0 0,1 0,0 1,0 0)))",
                                "POLYHEDRALSURFACE(((0 0,1 0,0 1,0 0)))",
                                "MULTIPOINT((1 2))",
                                "MULTIPOINT M ((1 2 3))",
                                "MULTILINESTRING Z ((0 0 0,1 1 1))",
                                "MULTICURVE((0 0,1 1))",
                                "MULTIPOLYGON(((0 0,1 0,1 1,0 0)))",
                                "MULTISURFACE M (((0 0 1,1 0 1,1 1 1,0 0 1)))",
                                "GEOMETRYCOLLECTION(POINT(1 2))",
                                "GEOMETRYCOLLECTION M (POINT M (1 2 3))"};
  for (const auto& k : cases) {
    // Each type gets a table of its own, for example kind20, and the trace names it in any
    // failure.
    const std::string table = "kind" + std::to_string(k.type);
    SCOPED_TRACE(table);
    const COLUMN_DEF defs[] = {column("id", VK_INTEGER, 0, 0), column("shape", k.type, 0, 0)};
    ASSERT_EQ(DB_table_create(c, table.c_str(), 2, defs, "", 0), 0);
    EXPECT_EQ(su_->scalar("SELECT type FROM public.geometry_columns WHERE f_table_schema = '" + reader_ +
                          "' AND f_table_name = '" + table + "' AND f_geometry_column = 'shape'"),
              std::optional<std::string>(k.listed));
    int16_t count = 0;
    COLUMN_DEF* columns = nullptr;
    ASSERT_EQ(DB_table_describe(c, table.c_str(), nullptr, &count, &columns), 0);
    ASSERT_EQ(count, 2);
    // VK_SHAPE and 31 both create a plain geometry column without a check, so nothing in the
    // database tells them apart and the describe gives 31 for both.
    EXPECT_EQ(columns[1].type, k.type == VK_SHAPE ? 31 : k.type);
    std::free(columns);
    int id = 0;
    for (const char* shape : shapes) {
      // The cast to the domain decides what is expected: a shape the domain refuses makes the
      // query fail and gives no value. This way no list of allowed shapes has to be kept here.
      const bool domain =
          su_->scalar(std::string("SELECT ST_AsText('") + shape + "'::geometry::vakext." + k.domain + ")")
              .has_value();
      // The insert succeeds or fails by the column's own check. This variable hides the column()
      // helper for the rest of the loop body.
      const bool column = su_->exec("INSERT INTO " + reader_ + "." + table + " VALUES (" +
                                    std::to_string(++id) + ", '" + shape + "')");
      EXPECT_EQ(column, domain) << shape;
    }
  }

  // Columns declared with the domains keep their type; a kind check of
  // another form is no column type's check.
  owner_table("declared", "a vakext.st_multipoint, b geometry CHECK (geometrytype(b) = 'POINT')",
              "SELECT ON " + owner_ + ".declared TO PUBLIC");
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  ASSERT_EQ(DB_table_describe(c, (owner_ + ".declared").c_str(), nullptr, &count, &columns), 0);
  ASSERT_EQ(count, 2);
  // The domain st_multipoint gives 28, as in the table of cases above. Column b compares with =
  // instead of a list, so it is reported as general geometry, 31.
  EXPECT_EQ(columns[0].type, 28);
  EXPECT_EQ(columns[1].type, 31);
  std::free(columns);
}

// Follows tables from creation through describe to the table list, with the refusals on the way.
// The final list is compared as a whole, so a table created here and meant to stay out of it must
// be dropped, as texts is.
TEST_F(Tables, CreatedDescribedAndListed) {
  db_connection* c = open_reader();
  // The objectid is passed as NOT NULL, which the describe must report back.
  const COLUMN_DEF parts[] = {column("objectid", VK_INTEGER, 0, 0, 0), column("label", 5, 300, 0),
                              column("shape", VK_SHAPE, 0, 0)};
  ASSERT_EQ(DB_table_create(c, "parts", 3, parts, "", 0), 0);
  EXPECT_EQ(DB_table_create(c, "parts", 3, parts, "", 0), vak::VK_TABLE_EXISTS);
  // The two columns have different type codes, but both are spatial, and a table may have one at
  // most.
  const COLUMN_DEF two_shapes[] = {column("s1", VK_SHAPE, 0, 0), column("s2", 20, 0, 0)};
  EXPECT_EQ(DB_table_create(c, "twice", 2, two_shapes, "", 0), vak::VK_MULTIPLE_SPATIAL_COLUMNS);
  const COLUMN_DEF required[] = {column("shape", VK_SHAPE, 0, 0, 0)};
  EXPECT_EQ(DB_table_create(c, "required", 1, required, "", 0), vak::VK_COLUMN_NOT_NULLABLE);
  const COLUMN_DEF odd[] = {column("a b", VK_INTEGER, 0, 0)};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_table_create(c, "odd", 1, odd, "", 0), vak::VK_INVALID_IDENTIFIER);
  // The table name is checked as an identifier in the same way as the column names.
  EXPECT_EQ(DB_table_create(c, "x; drop table parts", 1, parts, "", 0), vak::VK_INVALID_IDENTIFIER);
  ::testing::internal::GetCapturedStderr();

  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  ASSERT_EQ(DB_table_describe(c, "parts", nullptr, &count, &columns), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(columns[0].type, VK_INTEGER);
  EXPECT_EQ(columns[0].nulls_allowed, 0);
  EXPECT_EQ(columns[1].type, 5);
  EXPECT_EQ(columns[1].size, 1200);  // a varchar(300): 4 bytes a character
  EXPECT_EQ(columns[2].type, 31);
  std::free(columns);
  // Wide texts are made varying, or unbounded, in the create itself; a
  // fixed-width text and fractional seconds only when asked for.
  const COLUMN_DEF texts[] = {column("wide", 5, 300, 0), column("longest", 5, VK_LONGEST_TEXT, 0),
                              column("code", 5, 10, VK_STRING_BLANK_PADDED), column("at", 7, 0, 6),
                              column("day", 7, 0, 0)};
  ASSERT_EQ(DB_table_create(c, "texts", 5, texts, "", 0), 0);
  // Reads the types from the system catalog, so the check does not depend on the describe. Columns
  // with attnum 0 or below are PostgreSQL's own and are left out.
  EXPECT_EQ(su_->scalar("SELECT string_agg(format_type(atttypid, atttypmod), ',' ORDER BY attnum) FROM "
                        "pg_attribute WHERE attrelid = '" +
                        reader_ + ".texts'::regclass AND attnum > 0"),
            "character varying(300),text,character(10),timestamp(6) without time zone,"
            "timestamp(0) without time zone");
  // Removes the table again, because the list below expects parts and a7x as the reader's own
  // tables.
  EXPECT_TRUE(su_->exec("DROP TABLE " + reader_ + ".texts"));
  // A table that is not there has no description (not an empty one).
  EXPECT_EQ(DB_table_describe(c, "no_such_parts", nullptr, &count, &columns), vak::VK_TABLE_NOEXIST);
  // count was 3 and columns still held a freed pointer from the describe above, so the failing
  // call itself must reset both.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(columns, nullptr);
  // Nobody else may read it until granted.
  EXPECT_EQ(
      su_->scalar("SELECT tabauth FROM informix.systabauth a, informix.systables t WHERE a.tabid = t.tabid "
                  "AND t.tabname = 'parts' AND a.grantee = 'public'"),
      std::nullopt);

  // The first three names are one letter followed by digits and must be missing from the list
  // below. The name a7x has a letter after the digit and must be listed.
  for (const char* name : {"a7", "d12", "l3", "a7x"}) {
    const COLUMN_DEF one[] = {column("a", VK_INTEGER, 0, 0)};
    ASSERT_EQ(DB_table_create(c, name, 1, one, "", 0), 0) << name;
  }
  owner_table("theirs", "a integer", "SELECT ON " + owner_ + ".theirs TO PUBLIC");
  // The reader has no right on this table, so it must not be listed.
  owner_table("hidden", "a integer", "");
  int32_t n = 0;
  char** names = nullptr;
  // Mask 0 asks for no particular right. Each name is an allocation of its own, as is the array,
  // so both levels are freed.
  ASSERT_EQ(DB_table_list(c, 0, reader_.c_str(), &n, &names), 0);
  std::vector<std::string> listed;
  for (int i = 0; i < n; ++i) {
    listed.emplace_back(names[i]);
    std::free(names[i]);
  }
  std::free(names);
  // Sorted here so that the comparison does not depend on the order in which the names arrive.
  std::sort(listed.begin(), listed.end());
  // Listed names have the form database:owner.table.
  const std::string prefix = database_ + ":";
  EXPECT_EQ(listed, (std::vector<std::string>{prefix + owner_ + ".theirs", prefix + reader_ + ".a7x",
                                              prefix + reader_ + ".parts"}));
  // With an update filter only what is granted so.
  ASSERT_EQ(DB_table_list(c, 4, reader_.c_str(), &n, &names), 0);
  // The owner's table theirs grants SELECT alone, so with mask 4, UPDATE, no name of that owner
  // may appear.
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(std::string(names[i]).find(owner_), std::string::npos) << names[i];
    std::free(names[i]);
  }
  std::free(names);

  // The administrator's own system tables are never listed.
  db_instance_settings settings;
  db_connection* vak = nullptr;
  ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &vak), 0);
  connections_.push_back(vak);
  ASSERT_EQ(DB_table_list(vak, 0, "vak", &n, &names), 0);
  for (int i = 0; i < n; ++i) {
    // The colon and the dot make the search match the owner part of the name and not a table or
    // database that contains the same letters.
    EXPECT_EQ(std::string(names[i]).find(":vak."), std::string::npos) << names[i];
    std::free(names[i]);
  }
  std::free(names);
}

}  // namespace
}  // namespace dbcatalog_test

namespace dbcatalog_test {
namespace {

// Builds an index definition that borrows its arrays. The column names point into the static list,
// and the directions point into the caller's flags, so flags must outlive the definition and must
// not be resized. A later change to flags shows through the definition.
INDEX_DEF index_def(const char* name, std::vector<const char*> columns, int unique,
                    std::vector<int32_t>* flags) {
  INDEX_DEF d{};
  std::strcpy(d.name, name);
  d.num_columns = static_cast<int16_t>(columns.size());
  // Static, so the pointer arrays live on after the call. When the outer vector grows, it moves
  // the inner ones, and their elements stay at the same address, so earlier definitions remain
  // valid.
  static std::vector<std::vector<char*>> keep;
  keep.emplace_back();
  // The definition takes non-const pointers, but the callers pass string literals, so nothing may
  // write through these names.
  for (const char* c : columns) keep.back().push_back(const_cast<char*>(c));
  d.column_names = keep.back().data();
  // Filled before data() is taken, because assign may allocate new storage.
  flags->assign(columns.size(), 1);
  d.ascending = flags->data();
  d.unique = unique;
  return d;
}

// Takes one table through its life: a column added, rights granted and revoked, indexes created,
// described and dropped, then truncate, rename and drop. The steps build on each other, so their
// order matters.
TEST_F(Tables, AlteredGrantedAndIndexed) {
  db_connection* c = open_reader();
  const COLUMN_DEF first[] = {column("a", VK_INTEGER, 0, 0), column("b", 5, 20, 0)};
  ASSERT_EQ(DB_table_create(c, "work", 2, first, "", 0), 0);
  // The row must be there before the NOT NULL column is added, since an empty table would accept
  // one without a default.
  sql("INSERT INTO " + reader_ + ".work (a, b) VALUES (1, 'one')");

  // A NOT NULL column reaches existing rows through its default.
  const COLUMN_DEF label = column("label", 5, 0, 0, 0);
  ASSERT_EQ(DB_table_add_column(c, "work", &label), 0);
  // The brackets tell an empty string from NULL: concatenating a NULL would make the whole result
  // NULL.
  EXPECT_EQ(su_->scalar("SELECT '[' || label || ']' FROM " + reader_ + ".work"), "[]");
  EXPECT_EQ(DB_table_add_column(c, "work", &label), vak::VK_COLUMN_EXISTS);
  EXPECT_EQ(DB_table_drop_column(c, "work", "nothing"), vak::VK_ATTR_NOEXIST);

  // Grants name the mask's rights; the owner's schema is the table's.
  ASSERT_EQ(DB_table_grant_access(c, "work", 6, 0, owner_.c_str()), 0);
  EXPECT_EQ(
      su_->scalar("SELECT tabauth FROM informix.systabauth a, informix.systables t WHERE a.tabid = t.tabid "
                  "AND t.tabname = 'work' AND a.grantee = '" +
                  owner_ + "'"),
      "su-------");
  // Taking back 4 removes the u and must leave the select in place.
  ASSERT_EQ(DB_table_revoke_access(c, "work", 4, owner_.c_str()), 0);
  EXPECT_EQ(
      su_->scalar("SELECT tabauth FROM informix.systabauth a, informix.systables t WHERE a.tabid = t.tabid "
                  "AND t.tabname = 'work' AND a.grantee = '" +
                  owner_ + "'"),
      "s--------");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_table_grant_access(c, "work", 2, 0, "x; drop table work"), vak::VK_INVALID_IDENTIFIER);
  ::testing::internal::GetCapturedStderr();
  // A mask of 0 names no right, which is an error and not an empty grant.
  EXPECT_EQ(DB_table_grant_access(c, "work", 0, 0, owner_.c_str()), vak::VK_INVALID_PARAM_VALUE);

  // Three indexes whose third fails: none stays.
  std::vector<int32_t> f1, f2, f3;
  // The second index lists b before a, so the describe below can show that the column order is
  // kept and not taken from the table.
  INDEX_DEF three[] = {index_def("work_ix1", {"a"}, 0, &f1), index_def("work_ix2", {"b", "a"}, 1, &f2),
                       index_def("work_ix3", {"missing"}, 0, &f3)};
  EXPECT_EQ(DB_table_create_indexes(c, "work", 3, three, "", 0), vak::VK_ATTR_NOEXIST);
  // Starts at -1, so the 0 expected below must have been written by the call.
  int16_t count = -1;
  INDEX_DEF* described = nullptr;
  ASSERT_EQ(DB_table_describe_indexes(c, "work", &count, &described), 0);
  EXPECT_EQ(count, 0);
  // Changes the definition in three[1] as well, because its ascending pointer refers to f2.
  f2[1] = 0;  // a descending part
  // The same names can be used again because the failed call left no index behind.
  ASSERT_EQ(DB_table_create_indexes(c, "work", 2, three, "", 0), 0);
  ASSERT_EQ(DB_table_describe_indexes(c, "work", &count, &described), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(described[1].name, "work_ix2");
  EXPECT_EQ(described[1].unique, 1);
  ASSERT_EQ(described[1].num_columns, 2);
  EXPECT_STREQ(described[1].column_names[0], "b");
  EXPECT_STREQ(described[1].column_names[1], "a");
  EXPECT_EQ(described[1].ascending[1], 1);
  // Each index owns two blocks, its array of names and its array of directions. The names
  // themselves are not freed one by one.
  for (int i = 0; i < count; ++i) {
    std::free(described[i].column_names);
    std::free(described[i].ascending);
  }
  std::free(described);
  // The name was taken by the list above, and that is enough for a refusal.
  EXPECT_EQ(DB_table_create_index(c, "work", "a", 0, 1, "work_ix1", "", 0), vak::VK_INDEX_EXISTS);
  char table[160] = {};
  // The index is found without regard to case, and the table comes back as a bare name without its
  // owner.
  ASSERT_EQ(DB_table_get_name_from_index_name(c, "WORK_IX2", table), 0);
  EXPECT_STREQ(table, "work");
  EXPECT_EQ(DB_table_get_name_from_index_name(c, "NO_SUCH_IX", table), vak::VK_INDEX_NOEXIST);
  EXPECT_EQ(DB_table_drop_index(c, "work", "work_ix1"), 0);
  EXPECT_EQ(DB_table_drop_index(c, "work", "work_ix1"), vak::VK_INDEX_NOEXIST);

  // Emptied, renamed, dropped.
  EXPECT_EQ(DB_table_truncate(c, "work"), 0);
  // Emptying a table that is already empty succeeds too.
  EXPECT_EQ(DB_table_truncate(c, "work"), 0);
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  ASSERT_EQ(DB_table_rename(c, "work", "done"), 0);
  // The count is read under the new name, so it confirms the rename and the truncate together.
  EXPECT_EQ(su_->scalar("SELECT count(*) FROM " + reader_ + ".done"), "0");
  EXPECT_EQ(DB_table_drop(c, "done"), 0);
  EXPECT_EQ(DB_table_drop(c, "done"), vak::VK_TABLE_NOEXIST);
}

}  // namespace
}  // namespace dbcatalog_test

namespace dbcatalog_test {
namespace {

// Copies grants, indexes, defaults and checks from src to a9. Another owner has a table that is
// also called src, and it differs in each of these properties, so anything taken from the wrong
// table shows up in one of the checks.
TEST_F(Tables, PropertiesCopiedFromTheOwnersTableOnly) {
  db_connection* c = open_reader();
  const std::string mine = reader_ + ".src", theirs = owner_ + ".src";
  // A default and a check whose SQL is longer than any block of text: each
  // is copied whole.
  std::string long_text;
  // The letter takes two bytes in UTF-8, so the text has 5000 characters but 10000 bytes, and a
  // length counted in the wrong unit would cut it.
  for (int i = 0; i < 5000; ++i) long_text += "\u00e9";
  // The reader's source and a same-named table of another owner.
  sql("CREATE TABLE " + mine +
      " (a integer, b integer, flag char(1) DEFAULT 'y' NOT NULL CHECK (flag IN ('y', 'n')), note text "
      "DEFAULT '" +
      long_text + "' CHECK (note <> '" + long_text + "x'))");
  sql("ALTER TABLE " + mine + " OWNER TO " + reader_);
  sql("CREATE INDEX ab_ix ON " + mine + " (a, b)");
  // One right with the grant option and one without it: tabauth shows the first as a capital S and
  // the second as a small u.
  sql("GRANT SELECT ON " + mine + " TO " + owner_ + " WITH GRANT OPTION");
  sql("GRANT UPDATE ON " + mine + " TO " + owner_);
  // The traps are a grant of ALL to PUBLIC, a default of 7 on b, and a check on flag that would
  // let 'z' in.
  owner_table("src", "a integer, b integer DEFAULT 7, flag char(1) CHECK (flag <> 'x')",
              "ALL ON " + theirs + " TO PUBLIC");
  sql("CREATE UNIQUE INDEX other_ix ON " + theirs + " (b)");
  // The target has the NOT NULL but no default, so the insert below that leaves flag out works
  // only once the default has been copied.
  sql("CREATE TABLE " + reader_ + ".a9 (a integer, b integer, flag char(1) NOT NULL, note text)");
  sql("ALTER TABLE " + reader_ + ".a9 OWNER TO " + reader_);

  ASSERT_EQ(db_table_copy_grants(c, "src", "a9", 0), 0);
  EXPECT_EQ(su_->scalar(
                "SELECT tabauth FROM informix.systabauth a, informix.systables t WHERE a.tabid = t.tabid AND "
                "t.tabname = 'a9' AND a.grantee = '" +
                owner_ + "'"),
            "Su-------");
  // The other owner's src is granted to PUBLIC and the reader's is not, so a count above 0 would
  // mean the wrong source.
  EXPECT_EQ(
      su_->scalar(
          "SELECT count(*) FROM informix.systabauth a, informix.systables t WHERE a.tabid = t.tabid AND "
          "t.tabname = 'a9' AND a.grantee = 'public'"),
      "0");

  ASSERT_EQ(db_table_copy_indexes(c, "src", "a9", nullptr, 0, 0, nullptr, 0, "", DB_TABLE_ADDS), 0);
  int16_t count = 0;
  INDEX_DEF* indexes = nullptr;
  ASSERT_EQ(DB_table_describe_indexes(c, "a9", &count, &indexes), 0);
  ASSERT_EQ(count, 1);
  // A copy made for DB_TABLE_ADDS takes the source index's name with _a added.
  EXPECT_STREQ(indexes[0].name, "ab_ix_a");
  EXPECT_EQ(indexes[0].unique, 0);
  ASSERT_EQ(indexes[0].num_columns, 2);
  EXPECT_STREQ(indexes[0].column_names[1], "b");
  std::free(indexes[0].column_names);
  std::free(indexes[0].ascending);
  std::free(indexes);
  // A second copy meets the existing name and goes on.
  ::testing::internal::CaptureStderr();
  // The copy's name ab_ix_a is already there from the first call. That is not an error for the
  // caller, and the result stays 0.
  EXPECT_EQ(db_table_copy_indexes(c, "src", "a9", nullptr, 0, 0, nullptr, 0, "", DB_TABLE_ADDS), 0);
  ::testing::internal::GetCapturedStderr();
  // A unique index that is not allowed.
  sql("CREATE UNIQUE INDEX a_uk ON " + mine + " (a)");
  // The source now has the unique index a_uk, and the list of allowed unique indexes is empty, so
  // the copy is refused.
  EXPECT_EQ(db_table_copy_indexes(c, "src", "a9", nullptr, 0, 0, nullptr, 0, "", DB_TABLE_ADDS),
            vak::VK_UNIQUE_INDEX_ON_MULTIVERSION);
  // The allowed name is written in capitals and must still match a_uk. The index ab_ix is named in
  // the skip list.
  const char* allowed[] = {"A_UK"};
  const char* skipped[] = {"ab_ix"};
  EXPECT_EQ(db_table_copy_indexes(c, "src", "a9", skipped, 1, 0, allowed, 1, "", DB_TABLE_ADDS), 0);
  // The definition says CREATE INDEX without UNIQUE: an allowed unique index is copied as a plain
  // one.
  EXPECT_EQ(su_->scalar("SELECT indexdef FROM pg_indexes WHERE indexname = 'a_uk_a'"),
            "CREATE INDEX a_uk_a ON " + reader_ + ".a9 USING btree (a)");

  // Both are copied before the inserts below, which rely on the default for flag and on the two
  // checks.
  ASSERT_EQ(db_table_copy_defaults(c, "src", "a9"), 0);
  ASSERT_EQ(db_table_copy_checks(c, "src", "a9"), 0);
  // The default without a type change, NOT NULL kept, the check in force,
  // nothing of the other owner's table.
  EXPECT_EQ(
      su_->scalar("SELECT format_type(atttypid, atttypmod) || ' ' || attnotnull FROM pg_attribute WHERE "
                  "attrelid = '" +
                  reader_ + ".a9'::regclass AND attname = 'flag'"),
      "character(1) true");
  sql("INSERT INTO " + reader_ + ".a9 (a) VALUES (1)");
  // The y is the copied default, and the dash stands for a b that is NULL. The other owner's
  // default would have given y7.
  EXPECT_EQ(su_->scalar("SELECT flag || coalesce(b::text, '-') FROM " + reader_ + ".a9"), "y-");
  // The reader's check allows 'y' and 'n' alone. The other owner's check, flag <> 'x', would have
  // accepted this row.
  EXPECT_FALSE(su_->exec("INSERT INTO " + reader_ + ".a9 (a, flag) VALUES (2, 'z')"));
  EXPECT_TRUE(su_->exec("INSERT INTO " + reader_ + ".a9 (a, flag) VALUES (3, 'n')"));
  // Both accepted rows, 1 and 3, left note out, so each holds the default. Comparing with the full
  // text shows that it was not cut.
  EXPECT_EQ(su_->scalar("SELECT count(*) FROM " + reader_ + ".a9 WHERE note = '" + long_text + "'"), "2");
  // The check forbids exactly this value, the long text with an x at its end. A check whose text
  // had been cut would let it in.
  EXPECT_FALSE(
      su_->exec("INSERT INTO " + reader_ + ".a9 (a, flag, note) VALUES (4, 'n', '" + long_text + "x')"));
}

}  // namespace
}  // namespace dbcatalog_test

namespace dbcatalog_test {
namespace {

// Checks which combinations of index name, option and mask update the statistics. The planner's
// row count in pg_class, reltuples, shows whether the table was really analysed.
TEST_F(Tables, StatisticsOfATableAndItsCompanions) {
  db_connection* c = open_reader();
  sql("CREATE TABLE " + reader_ + ".counted (id integer CONSTRAINT counted_pk PRIMARY KEY)");
  sql("ALTER TABLE " + reader_ + ".counted OWNER TO " + reader_);
  sql("INSERT INTO " + reader_ + ".counted SELECT generate_series(1, 50)");
  const std::string tuples =
      "SELECT reltuples::integer FROM pg_class WHERE oid = '" + reader_ + ".counted'::regclass";
  EXPECT_EQ(su_->scalar(tuples), "-1");  // never analysed
  EXPECT_EQ(DB_table_update_dbms_stats(c, "counted", nullptr, "HIGH", 0), 0);
  EXPECT_EQ(su_->scalar(tuples), "-1");  // mask 0, no name: nothing runs
  ASSERT_EQ(DB_table_update_dbms_stats(c, "counted", nullptr, "HIGH", 32), 0);
  // The count is read through su_, another connection, which sees the new statistics only after
  // they are committed.
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  EXPECT_EQ(su_->scalar(tuples), "50");
  struct Case {
    const char* name;
    const char* option;
    int32_t mask;
    int result;
  };
  // Without a name, mask 2 alone is refused but 118, which is 64 + 32 + 16 + 4 + 2, is accepted.
  // An index name works with mask 32 and in any case, yet the same existing index with mask 118
  // gives VK_INDEX_NOEXIST. The options drop and ROUTINE are accepted with mask 0.
  const Case cases[] = {
      {nullptr, "SOMETIMES", 32, vak::VK_INVALID_PARAM_VALUE},
      {nullptr, nullptr, 2, -178},
      {nullptr, nullptr, 118, 0},
      {"ALL", nullptr, 118, 0},
      {"ALL", "drop", 0, 0},
      {"no_such_pk", nullptr, 32, vak::VK_INDEX_NOEXIST},
      {"COUNTED_PK", nullptr, 32, 0},
      {"counted_pk", nullptr, 118, vak::VK_INDEX_NOEXIST},
      {"counted_pk", "ROUTINE", 0, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(DB_table_update_dbms_stats(c, "counted", k.name, k.option, k.mask), k.result)
        << (k.name ? k.name : "-") << " " << (k.option ? k.option : "-") << " " << k.mask;
  EXPECT_EQ(DB_table_update_dbms_stats(c, "missing", nullptr, nullptr, 32), vak::VK_TABLE_NOEXIST);
}

}  // namespace
}  // namespace dbcatalog_test

namespace dbcatalog_test {
namespace {

// A configuration keyword's VOREDE storage reaches the CREATE TABLE and
// CREATE INDEX statements; a keyword without rows of its own gives -87 and
// makes nothing.
TEST_F(Tables, KeywordStorageReachesTablesAndIndexes) {
  // PACKED has rows of its own (its S_STORAGE names a tablespace that does
  // not exist: it must not reach any statement); SPARSE only a comment, so
  // its index storage comes from DEFAULTS; ONLYDEFAULTS has none.
  sql("INSERT INTO vak.vorede (keyword, parameter_name, config_string) VALUES "
      "('DEFAULTS', 'B_INDEX_USER', 'WITH (fillfactor = 90)'), "
      "('PACKED', 'B_STORAGE', 'WITH (fillfactor = 60)'), ('PACKED', 'A_STORAGE', 'WITH (fillfactor = 50)'), "
      "('PACKED', 'D_STORAGE', 'WITH (fillfactor = 40)'), "
      "('PACKED', 'B_INDEX_USER', 'WITH (fillfactor = 80)'), "
      "('PACKED', 'A_INDEX_USER', 'WITH (fillfactor = 70)'), "
      "('PACKED', 'S_STORAGE', 'TABLESPACE nowhere'), ('SPARSE', 'COMMENT', 'plain tables')");
  db_connection* c = open_reader();
  // Tells three states apart: the storage options as text, a dash for a relation that exists
  // without any, and no value when the reader's schema has no such relation.
  const auto options = [&](const std::string& relation) {
    return su_->scalar(
        "SELECT coalesce(array_to_string(c.reloptions, ','), '-') FROM pg_class c JOIN pg_namespace n ON "
        "n.oid = c.relnamespace WHERE n.nspname = '" +
        reader_ + "' AND c.relname = '" + relation + "'");
  };
  // The shape column is there for the GiST index case; the other indexes use a.
  const COLUMN_DEF columns[] = {column("a", VK_INTEGER, 0, 0), column("shape", VK_SHAPE, 0, 0)};

  // Tables: the kind chooses the parameter; the keyword is folded.
  struct TableCase {
    const char* table;
    const char* keyword;
    int kind;
    int result;
    // Null means that the call must fail and leave no relation behind.
    const char* options;
  };
  // Each parameter has a fillfactor of its own, so the number shows which one was used: 60 is
  // B_STORAGE, 50 A_STORAGE and 40 D_STORAGE. SPARSE is known through its comment but has no table
  // storage, so the table is created without options. An empty keyword is no error either.
  const TableCase tables[] = {
      {"t_user", "packed", 0, 0, "fillfactor=60"},
      {"t_adds", "PACKED", DB_TABLE_ADDS, 0, "fillfactor=50"},
      {"t_deletes", "PACKED", DB_TABLE_DELETES, 0, "fillfactor=40"},
      {"t_sparse", "SPARSE", 0, 0, "-"},
      {"t_plain", "", 0, 0, "-"},
      {"t_none", "ONLYDEFAULTS", 0, vak::VK_INVALID_LAYER_KEYWORD, nullptr},
  };
  for (const TableCase& k : tables) {
    // The index cases below use t_user and t_adds, so these tables stay in place.
    EXPECT_EQ(DB_table_create(c, k.table, 2, columns, k.keyword, k.kind), k.result) << k.table;
    if (k.options != nullptr)
      EXPECT_EQ(options(k.table), k.options) << k.table;
    else
      EXPECT_EQ(options(k.table), std::nullopt) << k.table;
  }

  // Single indexes, a GiST one taking the same parameter.
  struct IndexCase {
    const char* column;
    const char* index;
    const char* keyword;
    int kind;
    int result;
    const char* options;
  };
  // Here 80 is B_INDEX_USER and 70 is A_INDEX_USER of PACKED. SPARSE has neither and gets the 90
  // of DEFAULTS, while an empty keyword does not reach DEFAULTS and gives no options.
  const IndexCase indexes[] = {
      {"a", "ix_user", "PACKED", 0, 0, "fillfactor=80"},
      {"a", "ix_adds", "PACKED", DB_TABLE_ADDS, 0, "fillfactor=70"},
      {"shape", "ix_shape", "PACKED", 0, 0, "fillfactor=80"},
      {"a", "ix_sparse", "SPARSE", 0, 0, "fillfactor=90"},
      {"a", "ix_plain", "", 0, 0, "-"},
      {"a", "ix_none", "ONLYDEFAULTS", 0, vak::VK_INVALID_LAYER_KEYWORD, nullptr},
  };
  for (const IndexCase& k : indexes) {
    // All of these go on t_user, so the kind passed to this call chooses the parameter, not the
    // kind the table was created with.
    EXPECT_EQ(DB_table_create_index(c, "t_user", k.column, 0, 1, k.index, k.keyword, k.kind), k.result)
        << k.index;
    if (k.options != nullptr)
      EXPECT_EQ(options(k.index), k.options) << k.index;
    else
      EXPECT_EQ(options(k.index), std::nullopt) << k.index;
  }

  // A list of indexes: each takes the storage; an unknown keyword makes none.
  std::vector<int32_t> f1, f2;
  // Both indexes are on the same column and differ in being unique, which must make no difference
  // to their storage.
  INDEX_DEF two[] = {index_def("ixs_one", {"a"}, 0, &f1), index_def("ixs_two", {"a"}, 1, &f2)};
  EXPECT_EQ(DB_table_create_indexes(c, "t_adds", 2, two, "ONLYDEFAULTS", DB_TABLE_ADDS),
            vak::VK_INVALID_LAYER_KEYWORD);
  EXPECT_EQ(options("ixs_one"), std::nullopt);
  // The same definitions succeed under a known keyword, so the refusal above was due to the
  // keyword alone.
  ASSERT_EQ(DB_table_create_indexes(c, "t_adds", 2, two, "PACKED", DB_TABLE_ADDS), 0);
  EXPECT_EQ(options("ixs_one"), "fillfactor=70");
  EXPECT_EQ(options("ixs_two"), "fillfactor=70");
}

}  // namespace
}  // namespace dbcatalog_test
