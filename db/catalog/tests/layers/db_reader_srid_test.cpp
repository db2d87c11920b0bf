// Reader srids: the srid outside readers see for a coordinate reference, the
// columns of new layers typed with it, and the upgrade that types the
// columns of layers made before, views and their triggers and grants kept.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/reader_srid.h"
#include "dbcore/cli.h"
#include "geometry/coordref.h"
#include "svrsys/status.h"
#include "testing/coordinate_systems.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

const std::string& kWgs84 = vak::testing::kWgs84Text;
const std::string& kUtm33 = vak::testing::kUtm33Text;
// A transverse Mercator no EPSG system has (central meridian 15.123).
const std::string kOwnSystem = "PROJCS[\"Site grid\"," + kWgs84 +
                               ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",1000.0],"
                               "PARAMETER[\"False_Northing\",2000.0],PARAMETER[\"Central_Meridian\",15.123],"
                               "PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],"
                               "UNIT[\"Meter\",1.0]]";

class ReaderSrid : public CatalogDatabase {
 protected:
  db_connection* open_as(const std::string& user, const std::string& password) {
    db_instance_settings settings;
    db_connection* c = nullptr;
    EXPECT_EQ(DB_instance_open("", user.c_str(), password.c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    return c;
  }
  std::string text(const std::string& query) {
    const auto value = su_->scalar(query);
    return value ? *value : "<none>";
  }
  // A layer of the owner's on its table's new column "shape".
  void make_layer(db_connection* c, LAYER* layer, FgCoordRef* ref, int32_t id, const char* table,
                  int32_t flags) {
    layer->coordref = ref;
    layer->layer_id = id;
    std::strcpy(layer->table_owner, owner_.c_str());
    std::strcpy(layer->table_name, table);
    std::strcpy(layer->spatial_column, "shape");
    layer->layer_flags = flags;
    REGISTRATION reg{};
    ASSERT_EQ(DB_layer_verify_table(c, layer, &reg), 0) << DB_instance_get_xerr(c).message;
    ASSERT_EQ(DB_layer_alter_user_table(c, layer, &reg), 0) << DB_instance_get_xerr(c).message;
  }
};

struct Reference {
  FgCoordRef* ref = nullptr;
  explicit Reference(const std::string& description) {
    FgCoordRefCreate(&ref);
    ref->description = static_cast<char*>(std::calloc(description.size() + 1, 1));
    std::memcpy(ref->description, description.data(), description.size());
  }
  ~Reference() { FgCoordRefFree(ref); }
};

TEST_F(ReaderSrid, EpsgSystemsTheirOwnRowsAndNone) {
  db_connection* c = open_as(owner_, password_);
  const struct {
    const char* what;
    std::string description;
    int32_t srid;  // -1: the first of the server's own rows
  } cases[] = {
      {"WGS 84 by its parameters", kWgs84, 4326},
      {"a UTM zone", kUtm33, 32633},
      {"no system", "UNKNOWN", 0},
      {"no description", "", 0},
      {"a text PROJ cannot read", "GEOGCS[\"x\"]", 0},
      {"a system EPSG does not have", kOwnSystem, -1},
  };
  int32_t own = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Reference r(k.description);
    int32_t srid = -5;
    ASSERT_EQ(db_reader_srid(c, r.ref, &srid), 0) << DB_instance_get_xerr(c).message;
    if (k.srid >= 0) {
      EXPECT_EQ(srid, k.srid);
    } else {
      EXPECT_GE(srid, 900000);
      own = srid;
    }
  }
  ASSERT_EQ(db_commit_ddlsql(c), 0);
  // The row holds what PROJ writes for the system; asking again finds it.
  EXPECT_EQ(text("SELECT auth_name || ' ' || (srtext LIKE 'PROJCS[\"Site grid\"%') || ' ' || "
                 "(proj4text LIKE '%+lon_0=15.123%') FROM public.spatial_ref_sys WHERE srid = " +
                 std::to_string(own)),
            "VAK true true");
  Reference again(kOwnSystem);
  int32_t srid = 0;
  ASSERT_EQ(db_reader_srid(c, again.ref, &srid), 0);
  EXPECT_EQ(srid, own);
  EXPECT_EQ(text("SELECT count(*) FROM public.spatial_ref_sys WHERE auth_name = 'VAK'"), "1");
}

TEST_F(ReaderSrid, NewLayerColumnsCarryTheSridAndTakeShapesWithout) {
  owner_table("sites", "id integer NOT NULL", "");
  db_connection* c = open_as(owner_, password_);
  LAYER layer{};
  Reference r(kUtm33);
  make_layer(c, &layer, r.ref, 3, "sites", VK_LAYER_POINT);
  layer.coordref = nullptr;
  EXPECT_EQ(text("SELECT srid || ' ' || type FROM public.geometry_columns WHERE f_table_schema = '" + owner_ +
                 "' AND f_table_name = 'sites'"),
            "32633 POINT");
  // A shape that comes without an srid takes the column's.
  sql("INSERT INTO " + owner_ +
      ".sites (id, shape) VALUES (1, ST_GeomFromWKB(ST_AsBinary(ST_MakePoint(1, 2))))");
  EXPECT_EQ(text("SELECT ST_SRID(shape) FROM " + owner_ + ".sites"), "32633");
}

TEST_F(ReaderSrid, UpgradeTypesOldColumnsAndKeepsTheirViews) {
  sql("INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, "
      "munits, srtext) VALUES (2, 'wgs', -400, -400, 1000000, 0, 1, 0, 1, '" +
      kWgs84 + "')");
  // A layer's table as earlier releases made it, a view over it with an
  // INSTEAD OF trigger and a grant, and a view over that view.
  owner_table(
      "roads",
      "objectid integer, shape geometry CHECK (geometrytype(shape) IN ('LINESTRING', 'LINESTRINGM')), "
      "shape_vkx bytea",
      "");
  sql("INSERT INTO " + owner_ +
      ".roads VALUES (1, ST_MakeLine(ST_MakePoint(13, 52), ST_MakePoint(14, 53)), NULL)");
  sql("CREATE VIEW " + owner_ + ".roads_v AS SELECT objectid, shape FROM " + owner_ + ".roads");
  sql("CREATE VIEW " + owner_ + ".roads_vv AS SELECT objectid FROM " + owner_ + ".roads_v");
  sql("CREATE FUNCTION " + owner_ + ".roads_ins() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " +
      owner_ + ".roads (objectid, shape) VALUES (NEW.objectid, NEW.shape); RETURN NEW; END $$");
  sql("CREATE TRIGGER roads_v_ins INSTEAD OF INSERT ON " + owner_ +
      ".roads_v FOR EACH ROW EXECUTE FUNCTION " + owner_ + ".roads_ins()");
  for (const char* object : {"roads_v", "roads_vv", "roads_ins()"})
    sql(std::string("ALTER ") + (std::strchr(object, '(') ? "FUNCTION " : "VIEW ") + owner_ + "." + object +
        " OWNER TO " + owner_);
  sql("GRANT SELECT ON " + owner_ + ".roads_v TO " + reader_);
  layer(9, "roads", "shape", "NULL, 4, NULL, NULL, NULL, NULL");
  sql("UPDATE vak.layers SET srid = 2 WHERE layer_id = 9");
  // A second layer without a system stays as it is.
  owner_table("plain", "objectid integer, shape geometry", "");
  layer(10, "plain", "shape", "NULL, 4, NULL, NULL, NULL, NULL");

  // Only the database's owner may type another owner's column.
  db_connection* owner = open_as(owner_, password_);
  int32_t converted = 0, failed = 0;
  ASSERT_EQ(db_layers_reader_srid_upgrade(owner, &converted, &failed), 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(text("SELECT srid FROM public.geometry_columns WHERE f_table_name = 'roads'"), "0");

  db_connection* vak = open_as("vak", vak_password());
  ASSERT_EQ(db_layers_reader_srid_upgrade(vak, &converted, &failed), 0) << DB_instance_get_xerr(vak).message;
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(converted, 2);
  EXPECT_EQ(text("SELECT srid || ' ' || type FROM public.geometry_columns WHERE f_table_name = 'roads'"),
            "4326 LINESTRING");
  EXPECT_EQ(text("SELECT srid FROM public.geometry_columns WHERE f_table_name = 'plain'"), "0");
  EXPECT_EQ(text("SELECT ST_AsText(shape) || ' ' || ST_SRID(shape) FROM " + owner_ + ".roads"),
            "LINESTRING(13 52,14 53) 4326");
  // The views are back with their owner, grant and trigger; the trigger
  // still writes through.
  EXPECT_EQ(text("SELECT string_agg(c.relname || ':' || r.rolname, ',' ORDER BY c.relname) FROM pg_class c "
                 "JOIN pg_roles r ON r.oid = c.relowner WHERE c.relname IN ('roads_v', 'roads_vv')"),
            "roads_v:" + owner_ + ",roads_vv:" + owner_);
  EXPECT_EQ(text("SELECT has_table_privilege('" + reader_ + "', '" + owner_ + ".roads_v', 'SELECT')"), "1");
  sql("INSERT INTO " + owner_ + ".roads_v VALUES (2, ST_MakeLine(ST_MakePoint(1, 1), ST_MakePoint(2, 2)))");
  EXPECT_EQ(text("SELECT count(*) || ' ' || min(ST_SRID(shape)) FROM " + owner_ + ".roads_vv JOIN " + owner_ +
                 ".roads USING (objectid)"),
            "2 4326");

  // A second run finds nothing to do.
  ASSERT_EQ(db_layers_reader_srid_upgrade(vak, &converted, &failed), 0);
  EXPECT_EQ(failed, 0);
}

// A layer whose shapes may have z or measures keeps its srid in a check:
// the column takes its shapes in every variant, and the srid its shapes
// carry is the checked one.
TEST_F(ReaderSrid, ZLayerColumnsKeepTheSridInACheck) {
  owner_table("wells", "id integer NOT NULL", "");
  db_connection* c = open_as(owner_, password_);
  LAYER layer{};
  Reference r(kUtm33);
  make_layer(c, &layer, r.ref, 5, "wells", VK_LAYER_POINT | VK_LAYER_Z | VK_LAYER_MEASURES);
  int32_t srid = 0;
  ASSERT_EQ(db_get_shape_srid(c, nullptr, &layer, &srid), 0);
  EXPECT_EQ(srid, 32633);
  layer.coordref = nullptr;
  EXPECT_EQ(text("SELECT srid || ' ' || type FROM public.geometry_columns WHERE f_table_schema = '" + owner_ +
                 "' AND f_table_name = 'wells'"),
            "32633 POINT");
  sql("INSERT INTO " + owner_ +
      ".wells (id, shape) VALUES (1, 'SRID=32633;POINT Z (1 2 3)'), (2, 'SRID=32633;POINT M (1 2 4)'), (3, "
      "'SRID=32633;POINT ZM (1 2 3 4)'), (4, 'SRID=32633;POINT (1 2)')");
  EXPECT_EQ(text("SELECT string_agg(ST_NDims(shape)::text, ',' ORDER BY id) FROM " + owner_ + ".wells"),
            "3,3,4,2");
  // The srid is read from the layer's own check, by its name, even when an
  // older check of the column mentions another srid.
  sql("ALTER TABLE " + owner_ +
      ".wells DROP CONSTRAINT shape_srid, ADD CONSTRAINT shape_known CHECK (st_srid(shape) = 4326 OR "
      "st_srid(shape) = 32633)");
  sql("ALTER TABLE " + owner_ + ".wells ADD CONSTRAINT shape_srid CHECK (st_srid(shape) = 32633)");
  layer.coordref = r.ref;
  ASSERT_EQ(db_get_shape_srid(c, nullptr, &layer, &srid), 0);
  EXPECT_EQ(srid, 32633);
  layer.coordref = nullptr;
}

// A z layer's column made two-dimensional with its srid, as earlier
// releases made it, takes z shapes after the upgrade; its rows, its view
// and the view's grant stay.
TEST_F(ReaderSrid, UpgradeLetsZLayersTakeZShapes) {
  sql("INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, munits, srtext) VALUES (3, 'utm', 0, 0, 100, -1000, 1000, 0, 1, '" +
      kUtm33 + "')");
  owner_table("springs",
              "objectid integer, shape geometry(Geometry,32633) CHECK (geometrytype(shape) IN ('POINT', "
              "'POINTM')), shape_vkx bytea",
              "");
  sql("INSERT INTO " + owner_ + ".springs VALUES (1, 'SRID=32633;POINT (390000.5 5820000.25)', NULL)");
  sql("CREATE VIEW " + owner_ + ".springs_v AS SELECT objectid, shape FROM " + owner_ + ".springs");
  sql("ALTER VIEW " + owner_ + ".springs_v OWNER TO " + owner_);
  sql("GRANT SELECT ON " + owner_ + ".springs_v TO " + reader_);
  layer(11, "springs", "shape",
        "NULL, " + std::to_string(VK_LAYER_POINT | VK_LAYER_Z) + ", NULL, NULL, NULL, NULL");
  sql("UPDATE vak.layers SET srid = 3 WHERE layer_id = 11");
  const std::string z_insert =
      "INSERT INTO " + owner_ + ".springs VALUES (2, 'SRID=32633;POINT Z (390001 5820001 12.5)', NULL)";
  EXPECT_FALSE(su_->exec(z_insert));

  db_connection* vak = open_as("vak", vak_password());
  int32_t converted = 0, failed = 0;
  ASSERT_EQ(db_layers_reader_srid_upgrade(vak, &converted, &failed), 0) << DB_instance_get_xerr(vak).message;
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(text("SELECT srid || ' ' || type FROM public.geometry_columns WHERE f_table_name = 'springs'"),
            "32633 POINT");
  sql(z_insert);
  EXPECT_EQ(
      text("SELECT string_agg(ST_AsText(shape) || ' ' || ST_SRID(shape), ', ' ORDER BY objectid) FROM " +
           owner_ + ".springs_v"),
      "POINT(390000.5 5820000.25) 32633, POINT Z (390001 5820001 12.5) 32633");
  EXPECT_EQ(text("SELECT has_table_privilege('" + reader_ + "', '" + owner_ + ".springs_v', 'SELECT')"), "1");
  // Another srid is refused by the check.
  EXPECT_FALSE(su_->exec("INSERT INTO " + owner_ + ".springs VALUES (3, 'SRID=4326;POINT Z (1 2 3)', NULL)"));

  // A second run finds nothing to do.
  ASSERT_EQ(db_layers_reader_srid_upgrade(vak, &converted, &failed), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(text("SELECT count(*) FROM pg_constraint WHERE conrelid = '" + owner_ +
                 ".springs'::regclass AND conname = 'shape_srid'"),
            "1");
}

}  // namespace
}  // namespace dbcatalog_test
