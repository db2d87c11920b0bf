// The table under a layer: spatial column, row-id column, spatial index and
// I/O modes, grants, nulled shapes, and a layer on an existing spatial
// column, on a real server.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "geometry/coordref.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

// Exercises the calls that prepare, index, grant on and empty the table under a layer, against a
// live database. A test creates its tables, opens a connection as their owner, runs the layer
// calls on it and then reads the outcome back from the system catalogs through the separate su_
// connection. Where a table is made ready for a new layer, DB_layer_verify_table runs first and
// DB_layer_alter_user_table follows with the same layer and registration records, since the first
// call fills them in. Layers that must already be in the catalog are put there with the fixture's
// layer() and fetched with DB_layer_get_info.
class LayerTables : public CatalogDatabase {
 protected:
  db_connection* open_owner() {
    db_instance_settings settings;
    db_connection* c = nullptr;
    // The check does not end the test on failure: googletest's ASSERT macros return from the
    // function without a value, so they cannot be used in one that returns a connection.
    EXPECT_EQ(DB_instance_open("", owner_.c_str(), password_.c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    return c;
  }
  std::string text(const std::string& query) {
    const auto value = su_->scalar(query);
    return value ? *value : "<none>";
  }
  // Meant for count(*) queries, which return a number even when nothing matches; any text without
  // leading digits reads as 0.
  int count(const std::string& query) { return std::atoi(text(query).c_str()); }
  // How outside readers and the catalog see the table's shape column: its
  // type, geometry_columns' kind, and the st_ type syscolumns reports.
  std::string shape_kind(const std::string& table) {
    return text(
        "SELECT format_type(a.atttypid, a.atttypmod) || ' ' || coalesce((SELECT g.type FROM "
        "public.geometry_columns g WHERE g.f_table_schema = '" +
        owner_ + "' AND g.f_table_name = '" + table +
        "' AND g.f_geometry_column = 'shape'), '-') || ' ' || (SELECT typ.name FROM "
        "informix.systables tab, informix.syscolumns col, informix.sysxtdtypes typ WHERE tab.owner = '" +
        owner_ + "' AND tab.tabname = '" + table +
        "' AND col.tabid = tab.tabid AND col.colname = 'shape' AND typ.extended_id = col.extended_id) "
        "FROM pg_attribute a WHERE a.attrelid = '" +
        owner_ + "." + table + "'::regclass AND a.attname = 'shape'");
  }
  // The plan of an envelope search on the table (sequential scans off, so
  // that an index is used whenever there is one).
  std::string plan(const std::string& table) {
    std::string all;
    const auto rows =
        su_->query("EXPLAIN SELECT * FROM " + owner_ + "." + table +
                   " WHERE vakext.vk_envelopesintersect(shape, ST_MakeEnvelope(0, 0, 1, 1, 1))");
    // EXPLAIN returns one row per plan line; they are joined so that a single find() can look for
    // an index name anywhere in the plan.
    if (rows)
      for (const auto& row : *rows) all += row.value_or("") + "\n";
    return all;
  }
};

// A layer record of the caller's with its reference.
struct Layer {
  LAYER layer{};
  // The names are copied without a length check, so they must fit the record's fields. The spatial
  // column is "shape" for each layer built here, which is why the tables in these tests use that
  // column name.
  Layer(int32_t id, const std::string& owner, const char* table, int32_t eflags) {
    FgCoordRefCreate(&layer.coordref);
    // Starts as an empty text with room for 1023 characters; the last test reads the reference's
    // text from this field after DB_layer_verify.
    layer.coordref->description = static_cast<char*>(std::calloc(1024, 1));
    layer.layer_id = id;
    std::strcpy(layer.table_owner, owner.c_str());
    std::strcpy(layer.table_name, table);
    std::strcpy(layer.spatial_column, "shape");
    layer.layer_flags = eflags;
  }
  // The record owns its reference, so a Layer must not be copied: both copies would free the same
  // coordref.
  ~Layer() { FgCoordRefFree(layer.coordref); }
};

// The table's only column is an integer named like the spatial column. Verification alone turns it
// into a real shape column with its companion and an OBJECTID, before the alter call runs.
TEST_F(LayerTables, OneIntegerColumnTableBecomesMultipolygonLayerWithObjectid) {
  owner_table("parcels", "shape integer", "");
  sql("INSERT INTO " + owner_ + ".parcels VALUES (1), (2)");
  db_connection* c = open_owner();
  // The mixed-case name is deliberate: after verification the record holds "parcels" and also the
  // database name, which was left empty here. The flags 0x10 | 0x40000 lead to the multipolygon
  // type checked below.
  Layer l(3, owner_, "Parcels", 0x10 | 0x40000);
  REGISTRATION reg{};
  ASSERT_EQ(DB_layer_verify_table(c, &l.layer, &reg), 0) << DB_instance_get_xerr(c).message;
  EXPECT_STREQ(l.layer.table_name, "parcels");
  EXPECT_STREQ(l.layer.database_name, database_.c_str());
  EXPECT_EQ(text("SELECT string_agg(column_name || ':' || udt_name, ',' ORDER BY "
                 "ordinal_position) FROM information_schema.columns WHERE table_schema = '" +
                 owner_ + "' AND table_name = 'parcels'"),
            "shape:geometry,shape_vkx:bytea,objectid:int4");
  EXPECT_EQ(shape_kind("parcels"), "geometry MULTIPOLYGON st_multipolygon");
  // The two integer rows do not survive the change of the column.
  EXPECT_EQ(count("SELECT count(*) FROM " + owner_ + ".parcels"), 0);
  // Only this bit is tested, so other flags may be set beside it. The record spells the column
  // OBJECTID, while the catalog lists it as objectid.
  EXPECT_EQ(reg.object_flags & VK_REG_ROWID_BY_SYSTEM, VK_REG_ROWID_BY_SYSTEM);
  EXPECT_STREQ(reg.rowid_column, "OBJECTID");

  // The column is there now: the table keeps its row-id column and gets its
  // spatial index.
  ASSERT_EQ(DB_layer_alter_user_table(c, &l.layer, &reg), 0);
  // The index name is built from the layer id: layer 3 gives a3_ix1.
  EXPECT_EQ(count("SELECT count(*) FROM pg_indexes WHERE schemaname = '" + owner_ +
                  "' AND indexname = 'a3_ix1' AND indexdef LIKE '%USING gist (shape)%'"),
            1);
}

TEST_F(LayerTables, SpatialColumnAndRowIdColumnAddedOrFound) {
  owner_table("plain", "id integer NOT NULL, name varchar(20)", "");
  sql("INSERT INTO " + owner_ + ".plain VALUES (7, 'a'), (8, 'b')");
  owner_table("ready", "id integer NOT NULL, shape vakext.st_polygon, shape_vkx bytea", "");
  db_connection* c = open_owner();

  // No spatial column yet: added with its companion, OBJECTID added and
  // numbered for the rows already there, the index made.
  Layer plain(4, owner_, "plain", 8);
  REGISTRATION reg{};
  // A missing spatial column is no error at this stage; the alter call adds it.
  ASSERT_EQ(DB_layer_verify_table(c, &plain.layer, &reg), 0);
  ASSERT_EQ(DB_layer_alter_user_table(c, &plain.layer, &reg), 0) << DB_instance_get_xerr(c).message;
  EXPECT_EQ(shape_kind("plain"), "geometry LINESTRING st_linestring");
  // The new ids count from 1 and are not taken from the id values 7 and 8. This table has a NOT
  // NULL id as well, yet gets an OBJECTID; in this test id is adopted only for "ready", whose
  // spatial column was there beforehand.
  EXPECT_EQ(text("SELECT string_agg(objectid::text, ',' ORDER BY objectid) FROM " + owner_ + ".plain"),
            "1,2");
  EXPECT_STREQ(reg.rowid_column, "OBJECTID");
  EXPECT_EQ(count("SELECT count(*) FROM pg_indexes WHERE indexname = 'a4_ix1'"), 1);

  // An st_ column and a NOT NULL integer column: that column is the row-id
  // column and no OBJECTID is added.
  Layer ready(5, owner_, "ready", 0x10);
  REGISTRATION found{};
  ASSERT_EQ(DB_layer_verify_table(c, &ready.layer, &found), 0);
  ASSERT_EQ(DB_layer_alter_user_table(c, &ready.layer, &found), 0);
  EXPECT_STREQ(found.rowid_column, "id");
  // Compared for equality, not by mask: the flag for a system-kept row id must not be set when the
  // user's own column is used.
  EXPECT_EQ(found.object_flags, VK_REG_ROWID_COLUMN);
  EXPECT_EQ(
      count("SELECT count(*) FROM information_schema.columns WHERE table_name = 'ready' AND column_name "
            "= 'objectid'"),
      0);
}

// The registry of the connection: "registered" has the row-id column id.
int registry(void*, const char*, const char*, const char* table, REGISTRATION* out) {
  // Only the table name decides; the other arguments are ignored. Any other table gets the
  // not-registered code, and its output record is left untouched.
  if (std::strcmp(table, "registered") != 0) return vak::VK_TABLE_NOTREGISTERED;
  std::memset(out, 0, sizeof *out);
  out->registration_id = 3;
  out->object_flags = VK_REG_ROWID_COLUMN;
  std::strcpy(out->rowid_column, "id");
  return 0;
}

TEST_F(LayerTables, RegisteredRowIdColumnIsKept) {
  // Here id may be NULL, unlike in the "ready" table above, so it is the registration that makes
  // it the row-id column.
  owner_table("registered", "id integer, name varchar(20)", "");
  db_instance_settings settings;
  // The lookup is handed over with the settings at open time, so this test opens its own
  // connection instead of using open_owner().
  settings.registration_by_name = &registry;
  db_connection* c = nullptr;
  ASSERT_EQ(DB_instance_open("", owner_.c_str(), password_.c_str(), &settings, 0, &c), 0);
  connections_.push_back(c);
  Layer l(4, owner_, "registered", 2);
  REGISTRATION reg{};
  ASSERT_EQ(DB_layer_verify_table(c, &l.layer, &reg), 0);
  // The id 3 can only come from registry(), which shows that verification consulted it.
  EXPECT_EQ(reg.registration_id, 3);
  ASSERT_EQ(DB_layer_alter_user_table(c, &l.layer, &reg), 0);
  EXPECT_STREQ(reg.rowid_column, "id");
  // The shape column and its companion are added, but no objectid, because the registered column
  // serves.
  EXPECT_EQ(
      text("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns "
           "WHERE table_name = 'registered'"),
      "id,name,shape,shape_vkx");
}

TEST_F(LayerTables, TablesRefusedForALayer) {
  owner_table("texts", "shape varchar(10)", "");
  owner_table("strict", "shape vakext.st_point NOT NULL", "");
  // A table named "shape" clashes with the spatial column name that Layer sets.
  owner_table("shape", "id integer", "");
  // The qualified name is passed as the table name while the layer's owner stays owner_, so the
  // refusal comes from the owner in the name.
  sql("CREATE TABLE " + reader_ + ".mine (id integer)");
  db_connection* c = open_owner();
  const struct {
    std::string table;
    int expected;
  } cases[] = {{"texts", vak::VK_WRONG_COLUMN_TYPE},
               {"strict", vak::VK_COLUMN_NOT_NULLABLE},
               {"shape", vak::VK_INVALID_SPATIAL_COLUMN},
               {"missing", vak::VK_TABLE_NOEXIST},
               {reader_ + ".mine", vak::VK_NOT_TABLE_OWNER}};
  for (const auto& t : cases) {
    Layer l(6, owner_, t.table.c_str(), 2);
    // The registration record is optional: a null pointer is accepted.
    EXPECT_EQ(DB_layer_verify_table(c, &l.layer, nullptr), t.expected) << t.table;
  }

  // A column typed without z or measures cannot hold the shapes of a layer
  // that may have them: refused at creation, not at the first insert.
  owner_table("flat", "shape geometry(Geometry,4326)", "");
  owner_table("raised", "shape geometry(PointZ,4326)", "");
  owner_table("loose", "shape geometry", "");
  const struct {
    const char* table;
    int32_t flags;
    int expected;
  } dims[] = {{"flat", VK_LAYER_POINT, 0},
              {"flat", VK_LAYER_POINT | VK_LAYER_Z, vak::VK_WRONG_COLUMN_TYPE},
              {"flat", VK_LAYER_POINT | VK_LAYER_MEASURES, vak::VK_WRONG_COLUMN_TYPE},
              {"raised", VK_LAYER_POINT | VK_LAYER_Z, 0},
              {"raised", VK_LAYER_POINT | VK_LAYER_Z | VK_LAYER_MEASURES, vak::VK_WRONG_COLUMN_TYPE},
              {"loose", VK_LAYER_POINT | VK_LAYER_Z | VK_LAYER_MEASURES, 0}};
  // The column's type modifier decides. PointZ takes a point layer with z but not one that also
  // has measures, while a plain geometry column has no modifier and takes both.
  for (const auto& t : dims) {
    Layer l(7, owner_, t.table, t.flags);
    EXPECT_EQ(DB_layer_verify_table(c, &l.layer, nullptr), t.expected) << t.table << " " << t.flags;
    if (t.expected != 0) {
      // The same code is returned for the varchar column above, so the message is checked to tell
      // the two refusals apart.
      EXPECT_NE(std::string(DB_instance_get_xerr(c).message).find("typed without the z values or measures"),
                std::string::npos);
    }
  }
}

TEST_F(LayerTables, LoadOnlyModeDropsTheSpatialIndexAndNormalModeMakesItAgain) {
  owner_table("roads", "objectid integer, shape vakext.st_linestring, shape_vkx bytea", "");
  sql("INSERT INTO " + owner_ +
      ".roads SELECT g, ST_SetSRID(ST_MakeLine(ST_MakePoint(g, g), ST_MakePoint(g + 1, "
      "g)), 1) FROM generate_series(1, 200) g");
  layer(9, "roads", "shape", "NULL, 4, NULL, NULL, NULL, NULL");
  // A database-level setting reaches only sessions started later, so su_, on which plan() runs, is
  // opened again. Without this the planner could choose a sequential scan on 200 rows and the
  // index would not show in the plan.
  sql("ALTER DATABASE " + database_ + " SET enable_seqscan = off");
  su_ = superuser(database_);
  db_connection* c = open_owner();
  LAYER* l = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 9, &l), 0);
  EXPECT_EQ(DB_layer_disable_attr_indices(c, 9), 0);  // never made: no error
  ASSERT_EQ(DB_layer_enable_attr_indices(c, l), 0);
  // Enabling twice is reported, not ignored, whereas disabling a missing index above succeeds.
  EXPECT_EQ(DB_layer_enable_attr_indices(c, l), vak::VK_INDEX_EXISTS);
  EXPECT_NE(plan("roads").find("a9_ix1"), std::string::npos) << plan("roads");
  ASSERT_EQ(DB_layer_set_load_only_mode(c, l, nullptr), 0);
  EXPECT_EQ(plan("roads").find("a9_ix1"), std::string::npos) << plan("roads");
  ASSERT_EQ(DB_layer_set_normal_io_mode(c, l, nullptr), 0);
  EXPECT_NE(plan("roads").find("a9_ix1"), std::string::npos) << plan("roads");
  // The index exists at this point; generating it again succeeds and leaves exactly one.
  ASSERT_EQ(DB_layer_generate_spix(c, l, 1), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pg_indexes WHERE indexname = 'a9_ix1'"), 1);

  // A keyword with only DEFAULTS rows is refused before any statement.
  LAYER keyed = *l;
  std::strcpy(keyed.config_keyword, "NOSUCHKEYWORD");
  EXPECT_EQ(DB_layer_generate_spix(c, &keyed, 1), vak::VK_INVALID_LAYER_KEYWORD);
  ASSERT_EQ(DB_layer_drop_tables(c, 9), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pg_indexes WHERE indexname = 'a9_ix1'"), 0);
  // Repeating the call with the index already gone still succeeds.
  EXPECT_EQ(DB_layer_drop_tables(c, 9), 0);
}

TEST_F(LayerTables, MultiversionLayerSwitchesBothIndexesAndNullsBothTables) {
  owner_table("roads", "objectid integer, shape vakext.st_linestring, shape_vkx bytea", "");
  // The adds table is named from the registration id, not the layer id: registration 12 gives a12,
  // while both indexes carry the layer's 9.
  owner_table("a12", "objectid integer, shape vakext.st_linestring, shape_vkx bytea, vak_state_id integer",
              "");
  sql("INSERT INTO " + owner_ +
      ".roads VALUES (1, ST_SetSRID(ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(1, 1)), "
      "1), NULL)");
  sql("INSERT INTO " + owner_ +
      ".a12 VALUES (2, ST_SetSRID(ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(1, 1)), "
      "1), NULL, 7)");
  layer(9, "roads", "shape", "NULL, 4, NULL, NULL, NULL, NULL");
  db_connection* c = open_owner();
  LAYER* l = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 9, &l), 0);
  REGISTRATION reg{};
  // Filled in by hand, without a registry: the id leads to the adds table, the owner gives its
  // schema, and the multiversion flag makes the calls treat both tables.
  reg.registration_id = 12;
  reg.object_flags = VK_REG_MULTIVERSION;
  std::strcpy(reg.table_owner, owner_.c_str());
  const std::string indexes =
      "SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
      "schemaname = '" +
      owner_ + "'";
  ASSERT_EQ(DB_layer_set_normal_io_mode(c, l, &reg), 0) << DB_instance_get_xerr(c).message;
  // The base table's index has the plain name, and the adds table's index has the suffix _a.
  EXPECT_EQ(text(indexes), "a9_ix1,a9_ix1_a");
  ASSERT_EQ(DB_layer_set_load_only_mode(c, l, &reg), 0);
  EXPECT_EQ(text(indexes), "<none>");
  // The adds table's row is nulled although no base row matches.
  ASSERT_EQ(DB_layer_null_spatial_column(c, l, &reg, "objectid = 2"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM " + owner_ + ".a12 WHERE shape IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM " + owner_ + ".roads WHERE shape IS NULL"), 0);
}

TEST_F(LayerTables, GrantsNullingAndTruncation) {
  owner_table("roads", "objectid integer, shape vakext.st_linestring, shape_vkx bytea", "");
  sql("INSERT INTO " + owner_ +
      ".roads VALUES (1, ST_SetSRID(ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(1, 1)), "
      "1), '\\x01'), (2, ST_SetSRID(ST_MakeLine(ST_MakePoint(0, 0), ST_MakePoint(2, 2)), 1), NULL)");
  layer(9, "roads", "shape", "NULL, 4, NULL, NULL, NULL, NULL");
  db_connection* c = open_owner();
  LAYER* l = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 9, &l), 0);
  // Lists the reader's table rights in alphabetical order, so the expected texts do not depend on
  // the order of granting.
  const auto rights = [&] {
    return text(
        "SELECT string_agg(p, ',' ORDER BY p) FROM unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', "
        "'DELETE']) p WHERE has_table_privilege('" +
        reader_ + "', '" + owner_ + ".roads', p)");
  };
  // Rights add up over the calls: 16 gives DELETE alone, then 8 adds INSERT together with SELECT.
  ASSERT_EQ(DB_layer_grant_access(c, l, 16, 0, reader_.c_str()), 0);
  EXPECT_EQ(rights(), "DELETE");
  ASSERT_EQ(DB_layer_grant_access(c, l, 8, 0, reader_.c_str()), 0);
  EXPECT_EQ(rights(), "DELETE,INSERT,SELECT");
  ASSERT_EQ(DB_layer_revoke_access(c, l, 2 | 4 | 8 | 16, reader_.c_str()), 0);
  EXPECT_EQ(rights(), "<none>");
  EXPECT_EQ(DB_layer_grant_vak_privileges(c, l, 0), 0);  // never granted
  ASSERT_EQ(DB_layer_grant_vak_privileges(c, l, 1), 0);
  // The boolean arrives as the text "1".
  EXPECT_EQ(text("SELECT has_table_privilege('vak', '" + owner_ + ".roads', 'SELECT')"), "1");

  // A condition that matches no row counts as success.
  EXPECT_EQ(DB_layer_null_spatial_column(c, l, nullptr, "objectid = 99"), 0);
  ASSERT_EQ(DB_layer_null_spatial_column(c, l, nullptr, "objectid = 1"), 0);
  // Row 1 was given a companion value, so this shows that both columns are nulled. Row 2 had a
  // NULL companion from the start but keeps its shape, hence the count of 1.
  EXPECT_EQ(count("SELECT count(*) FROM " + owner_ + ".roads WHERE shape IS NULL AND shape_vkx IS NULL"), 1);
  ASSERT_EQ(DB_layer_truncate(c, 9, nullptr), 0);
  // Truncating the layer clears the shapes but keeps the rows: both are still counted.
  EXPECT_EQ(count("SELECT count(*) FROM " + owner_ + ".roads WHERE shape IS NULL"), 2);
}

TEST_F(LayerTables, LayerOnAnExistingColumnTakesItsExtentAndReference) {
  owner_table("lakes", "id integer, shape vakext.st_multipolygon", "");
  owner_table("any", "id integer, shape vakext.st_geometry", "");
  owner_table("paths", "id integer, shape vakext.st_curve", "");
  owner_table("empty", "id integer, shape vakext.st_multipolygon", "");
  // The padding around the text is there to show that the description comes back trimmed.
  sql("UPDATE vak.spatial_references SET srtext = '  PROJCS[\"x\"]  ' WHERE srid = 1");
  sql("INSERT INTO " + owner_ +
      ".lakes VALUES (1, ST_GeomFromText('MULTIPOLYGON(((0 0, 4 0, 4 3, 0 0)))', 1)), (2, ST_GeomFromText("
      "'MULTIPOLYGON(((-2 1, 1 1, 1 9, -2 1)))', 1))");
  sql("INSERT INTO " + owner_ + ".any VALUES (1, ST_GeomFromText('POINT(1 1)', 1))");
  sql("INSERT INTO " + owner_ + ".paths VALUES (1, ST_GeomFromText('LINESTRING(1 1, 2 2)', 1))");
  db_connection* c = open_owner();
  const struct {
    const char* table;
    int32_t eflags;
    int expected;
  } cases[] = {{"lakes", 0x10 | 0x40000, 0},
               {"lakes", 0x10, vak::VK_INVALID_ENTITY_TYPE},
               {"any", 2, 0},
               {"paths", 8, 0},
               {"paths", 2, vak::VK_INVALID_ENTITY_TYPE}};
  for (const auto& t : cases) {
    Layer l(1, owner_, t.table, t.eflags);
    EXPECT_EQ(DB_layer_verify(c, &l.layer), t.expected) << t.table << " " << t.eflags;
    // The bit is absent from the flags passed in, so the call sets it, even when it then refuses
    // the entity type.
    EXPECT_NE(l.layer.layer_flags & 0x8000000, 0);
  }
  Layer lakes(1, owner_, "lakes", 0x10 | 0x40000);
  ASSERT_EQ(DB_layer_verify(c, &lakes.layer), 0);
  // The extent is the union over the rows: x runs from 0 to 4 and from -2 to 1, y from 0 to 3 and
  // from 1 to 9, giving a minimum x of -2 and a maximum y of 9.
  EXPECT_EQ(lakes.layer.extent.minx, -2.0);
  EXPECT_EQ(lakes.layer.extent.maxy, 9.0);
  EXPECT_EQ(lakes.layer.coordref->falsex, -1000.0);
  EXPECT_EQ(lakes.layer.coordref->xyunits, 1000.0);
  EXPECT_STREQ(lakes.layer.coordref->description, "PROJCS[\"x\"]");
  Layer empty(1, owner_, "empty", 0x10 | 0x40000);
  ASSERT_EQ(DB_layer_verify(c, &empty.layer), 0);
  // Without rows there is no shape to take an extent or a reference from; the call still succeeds
  // and these values read zero.
  EXPECT_EQ(empty.layer.extent.maxx, 0.0);
  EXPECT_EQ(empty.layer.coordref->falsex, 0.0);
}

}  // namespace
}  // namespace dbcatalog_test
