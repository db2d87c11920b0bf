// Spatial queries through the client library against the served instance:
// three layers (areas with islands and multipart areas, lines, points) on a
// small integer grid where many features share vertices and edges, searched
// with every method for a table of search shapes; the ids each query returns
// are compared with what PostGIS computes on the same stored rows. Also: the
// shapes come back byte-equal to what was inserted over both channel kinds,
// a new query on a stream is not filtered by the shapes of the one before,
// an id filter on a multiversion table reads the row as the stream's state
// sees it, and the README's example program runs against the instance.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/filters.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/registration_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "geometry/coordref.h"
#include "geometry/relation.h"
#include "geometry/shape.h"
#include "geometry/wkt.h"
#include "protocol/compressed_feature.h"
#include "served_instance.h"
#include "svrsys/status.h"
#include "testing/pg.h"

namespace {

namespace ct = vak::client_test;

// Plane coordinates x, y are held as (x + 100) * 1000 system units.
constexpr double kFalseOrigin = -100;
constexpr double kUnits = 1000;

struct Feature {
  int32_t id;
  const char* wkt;
};

// Areas: two squares sharing an edge, a square with a hole on top of both
// (sharing their upper edges), an island inside that hole, a multipart area
// and a triangle that shares an edge with the holed square and overlaps the
// multipart area's upper part.
const std::vector<Feature> kAreas = {
    {1, "POLYGON((0 0,4 0,4 4,0 4,0 0))"},
    {2, "POLYGON((4 0,8 0,8 4,4 4,4 0))"},
    {3, "POLYGON((0 4,8 4,8 10,0 10,0 4),(2 6,2 9,6 9,6 6,2 6))"},
    {4, "POLYGON((3 7,5 7,5 8,3 8,3 7))"},
    {5, "MULTIPOLYGON(((10 0,12 0,12 2,10 2,10 0)),((10 4,12 4,12 6,10 6,10 4)))"},
    {6, "POLYGON((8 4,12 4,8 8,8 4))"},
};
// Lines along edges, inside, across, on shared edges, multipart, far away.
const std::vector<Feature> kLines = {
    {101, "LINESTRING(0 0,4 0,4 4)"},
    {102, "LINESTRING(1 1,3 3)"},
    {103, "LINESTRING(2 -1,2 5)"},
    {104, "LINESTRING(8 4,12 4)"},
    {105, "MULTILINESTRING((10 0,10 2),(11 -1,11 3))"},
    {106, "LINESTRING(0 4,8 4)"},
    {107, "LINESTRING(20 20,22 22)"},
    {108, "LINESTRING(1 1,7 3)"},
    {109, "LINESTRING(4 2,6 2)"},
    {110, "LINESTRING(2 6,6 9)"},
};
// Points on shared corners, on edges, inside, on an island's corner, a
// multipoint.
const std::vector<Feature> kPoints = {
    {201, "POINT(4 4)"},          {202, "POINT(2 2)"}, {203, "POINT(4 2)"},  {204, "POINT(0 0)"},
    {205, "POINT(6 6)"},          {206, "POINT(3 7)"}, {207, "POINT(11 5)"}, {208, "POINT(20 20)"},
    {209, "MULTIPOINT(1 1,9 9)"}, {210, "POINT(7 3)"}, {211, "POINT(5 5)"},
};

// Search shapes: points, lines, boxes and polygons touching features at
// vertices and along edges, and features' own shapes given back reversed or
// from another vertex.
const std::vector<const char*> kSearchShapes = {
    "POINT(4 4)",
    "POINT(2 2)",
    "POINT(4 2)",
    "POINT(20 20)",
    "LINESTRING(4 0,4 4)",
    "LINESTRING(1 1,7 3)",
    "LINESTRING(7 3,1 1)",
    "LINESTRING(0 12,12 -2)",
    "LINESTRING(8 4,12 4)",
    "LINESTRING(4 4,0 4,0 0,4 0)",
    "POLYGON((0 0,8 0,8 4,0 4,0 0))",
    "POLYGON((2 2,6 2,6 6,2 6,2 2))",
    "POLYGON((4 4,8 4,8 8,4 8,4 4))",
    "POLYGON((-2 -2,14 -2,14 12,-2 12,-2 -2))",
    "POLYGON((0 0,4 4,8 0,0 0))",
    "POLYGON((4 0,4 4,0 4,0 0,4 0))",
    "POLYGON((3 8,3 7,5 7,5 8,3 8))",
};

// The method-to-predicate table: for search shape S (G1) and the row's
// shape F (G2), what PostGIS must find. L(g) is the linework of a shape:
// an area's boundary, a line or a point itself; "edge contact" is any
// contact of L(S) and L(F).
//   0, 1  SM_ENVP, SM_ENVP_BY_GRID  S && F
//   2     SM_CP                     a vertex of S is a vertex of F
//   3     SM_LCROSS                 L(S) and L(F) meet at a point that is a
//                                   vertex of neither
//   4     SM_COMMON                 L(S) and L(F) share a stretch
//   5     SM_CP_OR_LCROSS           2, 3 or 4
//   6     SM_ET_OR_AI               ST_Intersects(S, F)
//   7     SM_AI                     ST_Relate(S, F, 'T********')
//   8     SM_AI_NO_ET               7 and no edge contact
//   9     SM_PC                     ST_CoveredBy(S, F)
//   10    SM_SC                     ST_Covers(S, F)
//   11    SM_PC_NO_ET               ST_ContainsProperly(F, S), no edge contact
//   12    SM_SC_NO_ET               ST_ContainsProperly(S, F), no edge contact
//   13    SM_PIP                    F is an area whose interior holds S's
//                                   first point (one on its boundary fails)
//   14    (no method)               nothing
//   15    SM_IDENTICAL              ST_Equals(S, F), as many points
//   16    SM_CBM                    ST_Intersects(S, F) and the named
//                                   relation (below)
const char* const kL = "(CASE WHEN ST_Dimension(%1) = 2 THEN ST_Boundary(%1) ELSE %1 END)";

// `pattern` with every "%<key>" replaced by `value`.
std::string subst(std::string_view pattern, char key, const std::string& value) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == key) {
      out += value;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string predicate(int method, const std::string& s, const std::string& first_point) {
  const std::string f = "shape";
  const std::string ls = subst(kL, '1', s), lf = subst(kL, '1', f);
  const std::string contact = "ST_Intersects(" + ls + ", " + lf + ")";
  const std::string vertex = "ST_Intersects(ST_Points(" + s + "), ST_Points(" + f + "))";
  const std::string crossing = "NOT ST_IsEmpty(ST_Difference(ST_CollectionExtract(ST_Intersection(" + ls +
                               ", " + lf + "), 1), ST_Union(ST_Points(" + s + "), ST_Points(" + f + "))))";
  const std::string common =
      "ST_Length(ST_CollectionExtract(ST_Intersection(" + ls + ", " + lf + "), 2)) > 0";
  const std::string interiors = "ST_Relate(" + s + ", " + f + ", 'T********')";
  switch (method) {
    case SM_ENVP:
    case SM_ENVP_BY_GRID:
      return s + " && " + f;
    case SM_CP:
      return vertex;
    case SM_LCROSS:
      return crossing;
    case SM_COMMON:
      return common;
    case SM_CP_OR_LCROSS:
      return "(" + vertex + " OR " + crossing + " OR " + common + ")";
    case SM_ET_OR_AI:
      return "ST_Intersects(" + s + ", " + f + ")";
    case SM_AI:
      return interiors;
    case SM_AI_NO_ET:
      return interiors + " AND NOT " + contact;
    case SM_PC:
      return "ST_CoveredBy(" + s + ", " + f + ")";
    case SM_SC:
      return "ST_Covers(" + s + ", " + f + ")";
    case SM_PC_NO_ET:
      return "ST_ContainsProperly(" + f + ", " + s + ") AND NOT " + contact;
    case SM_SC_NO_ET:
      return "ST_ContainsProperly(" + s + ", " + f + ") AND NOT " + contact;
    case SM_PIP:
      // The interior only: a point on the boundary fails on every side.
      return "ST_Dimension(" + f + ") = 2 AND ST_Contains(" + f + ", " + first_point + ")";
    case SM_IDENTICAL:
      return "ST_Equals(" + s + ", " + f + ") AND ST_NPoints(" + s + ") = ST_NPoints(" + f + ")";
    default:
      return "FALSE";
  }
}

// SM_CBM: the relation expressions sent as byte code, and their PostGIS
// predicates (S, F as above).
struct NamedRelation {
  const char* expression;
  const char* postgis;
};
const NamedRelation kRelations[] = {
    {"G1 TOUCH G2", "ST_Touches(%S, %F)"},
    {"G1 CROSS G2", "ST_Crosses(%S, %F)"},
    {"G1 OVERLAP G2", "ST_Overlaps(%S, %F)"},
    {"G1 IDENTICAL G2", "ST_Equals(%S, %F)"},
    {"RELATE(G1, G2, 'T*F**F***')", "ST_Relate(%S, %F, 'T*F**F***')"},
    {"RELATE(G1, G2, 'FF*FF****')", "ST_Relate(%S, %F, 'FF*FF****')"},
};

std::string relation_sql(const char* pattern, const std::string& s) {
  return "ST_Intersects(" + s + ", shape) AND " + subst(subst(pattern, 'S', s), 'F', "shape");
}

using Ids = std::set<int32_t>;

std::string text_of(const Ids& ids) {
  std::string t;
  for (int32_t id : ids) {
    if (!t.empty()) t += ',';
    t += std::to_string(id);
  }
  return t;
}

struct CoordRefDeleter {
  void operator()(FgCoordRef* r) const { FgCoordRefFree(r); }
};
using CoordRefPtr = std::unique_ptr<FgCoordRef, CoordRefDeleter>;

CoordRefPtr grid_reference() {
  FgCoordRef* r = nullptr;
  if (FgCoordRefCreate(&r) != 0) return nullptr;
  CoordRefPtr ref(r);
  if (FgCoordRefSetXY(r, kFalseOrigin, kFalseOrigin, kUnits) != 0) return nullptr;
  return ref;
}

// A shape from its text in the grid's reference.
vak::geometry::ShapePtr shape_of(const char* wkt, const FgCoordRef* ref) {
  FgShape* shape = nullptr;
  if (FgShapeCreate(ref, &shape) != 0) return nullptr;
  vak::geometry::ShapePtr owned(shape);
  int code = 0;
  if (FgShapeFromText(0, wkt, &code, shape) != 0) return nullptr;
  return owned;
}

class ServedQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new ct::Served(ct::served());
    if (served_->service.empty()) return;
    ref_ = grid_reference().release();
    c_ = connect("native");
    if (c_ == nullptr) return;
    ok_ = make_layer(areas_table(), VK_LAYER_AREA | VK_LAYER_MULTIPART, kAreas) &&
          make_layer(lines_table(), VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART, kLines) &&
          make_layer(points_table(), VK_LAYER_POINT | VK_LAYER_MULTIPART, kPoints);
    db_ = new vak::testing::OdbcSession();
    vak::testing::PgFacts facts{served_->host,    served_->port, served_->database, "vak", "",
                                served_->passfile};
    if (!db_->connect(
            vak::testing::odbc_connection_string(facts, "vak", served_->password, served_->database)))
      ok_ = false;
  }
  static void TearDownTestSuite() {
    if (c_ != nullptr) {
      for (const char* t : {areas_table(), lines_table(), points_table()}) VK_table_delete(c_, t);
      VK_connection_free(c_);
      c_ = nullptr;
    }
    delete db_;
    db_ = nullptr;
    FgCoordRefFree(ref_);
    ref_ = nullptr;
    delete served_;
    served_ = nullptr;
  }
  void SetUp() override {
    if (served_ == nullptr || served_->service.empty())
      GTEST_SKIP() << "scripts/test made no served instance";
    ASSERT_NE(c_, nullptr);
    ASSERT_TRUE(ok_) << db_error_;
  }

  static VK_CONNECTION* connect(const char* channel) {
    ::setenv("VAKCHANNEL", channel, 1);
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    const int rc = VK_connection_create("127.0.0.1", served_->service.c_str(), "", "vak",
                                        served_->password.c_str(), &error, &c);
    ::unsetenv("VAKCHANNEL");
    if (rc != 0) {
      ADD_FAILURE() << "connect " << rc << " " << error.message;
      return nullptr;
    }
    return c;
  }

  // A table (id, shape, objectid) with a layer of `flags`, loaded through an
  // insert stream; the compressed bytes of each inserted shape are kept.
  static bool make_layer(const char* table, int32_t flags, const std::vector<Feature>& features) {
    VK_layer_delete(c_, table, "shape");
    VK_table_delete(c_, table);
    COLUMN_DEF column{};
    std::snprintf(column.name, sizeof column.name, "id");
    column.type = VK_INTEGER;
    column.size = 10;
    if (VK_table_create(c_, table, 1, &column, "DEFAULTS") != 0) return false;
    LAYER* layer = nullptr;
    if (VK_layerinfo_create(&layer) != 0) return false;
    std::unique_ptr<LAYER, void (*)(LAYER*)> owned(layer, VK_layerinfo_free);
    if (VK_layerinfo_set_spatial_column(layer, table, "shape") != 0 ||
        VK_layerinfo_set_flags(layer, flags) != 0 || VK_layerinfo_set_coordref(layer, ref_) != 0 ||
        VK_layerinfo_set_grid_sizes(layer, 100, 0, 0) != 0 ||
        VK_layerinfo_set_config_keyword(layer, "DEFAULTS") != 0)
      return false;
    const int made = VK_layer_create(c_, layer);
    if (made != 0 && made != vak::VK_SPATIAL_INDEX_NOT_CREATED) {
      ADD_FAILURE() << table << " layer " << made;
      return false;
    }
    return insert(c_, table, flags, features);
  }

  static bool insert(VK_CONNECTION* c, const char* table, int32_t flags,
                     const std::vector<Feature>& features) {
    VK_STREAM* st = nullptr;
    if (VK_stream_create(c, &st) != 0) return false;
    const char* names[] = {"id", "shape", "objectid"};
    int32_t id = 0;
    COMPRESSED_FEATURE f{};
    int rc = VK_stream_insert_table(st, table, 3, names);
    if (rc == 0) rc = VK_stream_bind_input_column(st, 1, &id, nullptr);
    if (rc == 0) rc = VK_stream_bind_input_column(st, 2, &f, nullptr);
    if (rc == 0) rc = VK_stream_bind_input_column(st, 3, &id, nullptr);
    for (const Feature& feature : features) {
      if (rc != 0) break;
      vak::geometry::ShapePtr shape = shape_of(feature.wkt, ref_);
      if (!shape) {
        ADD_FAILURE() << feature.wkt;
        rc = -1;
        break;
      }
      VKS_comp_feature_free(&f);
      f = COMPRESSED_FEATURE{};
      rc = FgsShapeCopy(shape.get(), &f.shape);
      if (rc == 0) rc = VK_shape_prepare_for_insert(&f, flags);
      if (rc == 0) {
        const int32_t bytes = VKS_get_compressed_buffer_size(&f);
        inserted_[feature.id].assign(f.buffer, f.buffer + bytes);
      }
      id = feature.id;
      if (rc == 0) rc = VK_stream_execute(st);
      if (rc != 0) ADD_FAILURE() << table << " row " << feature.id << ": " << rc;
    }
    VKS_comp_feature_free(&f);
    const int closed = VK_stream_free(st);
    return rc == 0 && closed == 0;
  }

  // The ids of `table` that a query with `filters` returns.
  static Ids query_ids(VK_STREAM* st, const char* table, int16_t search_order,
                       std::vector<VK_FILTER>& filters, int* status, const char* where = nullptr) {
    Ids ids;
    VK_SQL_CONSTRUCT* construct = nullptr;
    const char* columns[] = {"id"};
    *status = VK_sql_construct_alloc(1, &construct);
    if (*status == 0) *status = VK_sql_construct_set_table(construct, 0, table);
    if (*status == 0 && where != nullptr) *status = VK_sql_construct_set_where(construct, where);
    if (*status == 0) *status = VK_stream_query(st, 1, columns, construct);
    VK_sql_construct_free(construct);
    if (*status == 0 && !filters.empty()) {
      *status = VK_stream_set_spatial_constraints(st, search_order, 0, static_cast<int16_t>(filters.size()),
                                                  filters.data());
      // The grid method's warning: set, without pre-selection.
      if (*status == vak::VK_ROWLOCKING_NOT_SUPPORTED && filters[0].method == SM_ENVP_BY_GRID) *status = 0;
    }
    if (*status == 0) *status = VK_stream_execute_spatial_query(st);
    int32_t id = 0;
    if (*status == 0) *status = VK_stream_bind_output_column(st, 1, &id, nullptr);
    while (*status == 0 && (*status = VK_stream_fetch(st)) == 0) ids.insert(id);
    if (*status == vak::VK_FINISHED) *status = 0;
    return ids;
  }

  // Every search method (SM_CBM with the named relations) for every search
  // shape on `table`: the ids equal PostGIS's. Counts the queries.
  static void every_method_agrees(VK_STREAM* st, const char* table, int* queries);

  // Every row of each table fetched and every search method agreeing with
  // PostGIS; then the tables are deleted.
  static void every_row_and_method_agrees(std::initializer_list<const char*> tables) {
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    for (const char* table : tables) {
      std::vector<VK_FILTER> none;
      int status = 0;
      EXPECT_EQ(text_of(query_ids(st, table, 2, none, &status)), text_of(postgis_ids(table, "TRUE")));
      EXPECT_EQ(status, 0);
      int queries = 0;
      every_method_agrees(st, table, &queries);
    }
    EXPECT_EQ(VK_stream_free(st), 0);
    for (const char* table : tables) VK_table_delete(c_, table);
  }

  // What PostGIS finds in `table` under `where`.
  static Ids postgis_ids(const char* table, const std::string& where) {
    Ids ids;
    const auto rows = db_->query(std::string("SELECT id FROM vak.") + table + " WHERE " + where);
    if (!rows) {
      ADD_FAILURE() << db_->error() << "\n" << where;
      return ids;
    }
    for (const auto& r : *rows)
      if (r) ids.insert(std::stoi(*r));
    return ids;
  }

  // The views that read a multiversion table in a state stay after the
  // reads and keep the table from being dropped: they go first.
  static void drop_versioned_views(const char* table) {
    const auto ids = db_->query(
        std::string("SELECT registration_id FROM vak.table_registry WHERE table_name = '") + table + "'");
    if (!ids) return;
    for (const auto& id : *ids) {
      if (!id) continue;
      const auto views = db_->query(
          "SELECT table_schema || '.' || table_name FROM information_schema.views WHERE "
          "table_name LIKE 'vak\\_%\\_view\\_" +
          *id + "'");
      for (const auto& v : views ? *views : std::vector<std::optional<std::string>>{})
        if (v) db_->exec("DROP VIEW IF EXISTS " + *v);
    }
  }

  // The search shape in SQL, in the stored column's reference.
  static std::string search_sql(const char* table, const char* wkt) {
    return std::string("ST_GeomFromText('") + wkt + "', (SELECT ST_SRID(shape) FROM vak." + table +
           " WHERE shape IS NOT NULL LIMIT 1))";
  }

  // Table names of this process: the tests of this file may run side by
  // side, each in a process of its own.
  static const char* named(const char* base) {
    static std::map<std::string, std::string> names;
    std::string& n = names[base];
    if (n.empty()) n = std::string(base) + "_" + std::to_string(::getpid());
    return n.c_str();
  }
  static const char* areas_table() { return named("sq_areas"); }
  static const char* lines_table() { return named("sq_lines"); }
  static const char* points_table() { return named("sq_points"); }
  static inline ct::Served* served_ = nullptr;
  static inline VK_CONNECTION* c_ = nullptr;
  static inline FgCoordRef* ref_ = nullptr;
  static inline vak::testing::OdbcSession* db_ = nullptr;
  static inline bool ok_ = false;
  static inline std::string db_error_;
  static inline std::map<int32_t, std::vector<unsigned char>> inserted_;
};

// Every search method (SM_CBM with the named relations) for every search
// shape on every layer: the ids equal PostGIS's.
TEST_F(ServedQuery, EverySearchMethodAgreesWithPostgis) {
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  int queries = 0;
  for (const char* table : {areas_table(), lines_table(), points_table()})
    every_method_agrees(st, table, &queries);
  EXPECT_EQ(VK_stream_free(st), 0);
  EXPECT_GT(queries, 1000);
}

// Rows of library layers written again in psql, as other programs write
// them: vertices moved, added and taken away while the companion column
// keeps the bytes of the old shape (written back as they were, as a program
// that copies every column does), rings turned clockwise (the outer ring,
// and islands turned like their shell), new rows with clockwise rings and
// without companion, and empty geometries. Every row is fetched, and every
// search method finds what PostGIS finds.
TEST_F(ServedQuery, RowsWrittenOutsideAreReadAsPostgisReadsThem) {
  const char* areas = named("sq_outside_areas");
  const char* lines = named("sq_outside_lines");
  ASSERT_TRUE(make_layer(areas, VK_LAYER_AREA | VK_LAYER_MULTIPART, kAreas));
  ASSERT_TRUE(make_layer(lines, VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART, kLines));
  const std::string a = std::string("vak.") + areas, l = std::string("vak.") + lines;
  const std::string srid = "ST_SRID(shape)";
  for (const std::string& edit : {
           // Moved: the same point count, the companion of the old shape kept.
           "UPDATE " + a + " SET shape = ST_Translate(shape, 1, 0), shape_vkx = shape_vkx WHERE id = 2",
           // Turned clockwise, islands turned like their shell.
           "UPDATE " + a + " SET shape = ST_ForcePolygonCW(shape), shape_vkx = shape_vkx WHERE id IN (1, 5)",
           "UPDATE " + a + " SET shape = ST_Multi(ST_MakePolygon(ST_ExteriorRing(ST_GeometryN(shape, 1)), " +
               "ARRAY[ST_Reverse(ST_InteriorRingN(ST_GeometryN(shape, 1), 1))])), shape_vkx = shape_vkx "
               "WHERE id = 3",
           // A vertex added to an area, one taken from a line.
           "UPDATE " + a +
               " SET shape = ST_SetSRID(ST_GeomFromText('MULTIPOLYGON(((8 4,10 4,12 4,8 8,8 4)))'), " + srid +
               "), shape_vkx = shape_vkx WHERE id = 6",
           "UPDATE " + l +
               " SET shape = ST_Multi(ST_RemovePoint(ST_GeometryN(shape, 1), 1)), shape_vkx = shape_vkx "
               "WHERE id = 101",
           "UPDATE " + l +
               " SET shape = ST_SetSRID(ST_GeomFromText('MULTILINESTRING((10 0,10 1,10 2),(11 3,11 -1))'), " +
               srid + "), shape_vkx = shape_vkx WHERE id = 105",
           "UPDATE " + l + " SET shape = ST_Reverse(shape), shape_vkx = shape_vkx WHERE id = 108",
           // New rows: a clockwise envelope (one part and multipart), empties.
           "INSERT INTO " + a + " (id, objectid, shape) SELECT 7, 7, ST_Multi(ST_MakeEnvelope(0, 0, 6, 6, " +
               srid + ")) FROM " + a + " WHERE id = 1",
           "INSERT INTO " + a +
               " (id, objectid, shape) SELECT 8, 8, ST_Multi(ST_MakeEnvelope(10, 0, 16, 6, " + srid +
               ")) FROM " + a + " WHERE id = 1",
           "INSERT INTO " + a +
               " (id, objectid, shape) SELECT 9, 9, ST_SetSRID(ST_GeomFromText('MULTIPOLYGON EMPTY'), " +
               srid + ") FROM " + a + " WHERE id = 1",
           "INSERT INTO " + l +
               " (id, objectid, shape) SELECT 111, 111, ST_SetSRID(ST_GeomFromText('MULTILINESTRING " +
               "EMPTY'), " + srid + ") FROM " + l + " WHERE id = 101",
       }) {
    ASSERT_TRUE(db_->exec(edit)) << db_->error() << "\n" << edit;
  }
  // The clockwise rows are what other programs store: PostGIS calls them valid.
  EXPECT_EQ(text_of(postgis_ids(areas, "NOT ST_IsPolygonCCW(shape) AND ST_IsValid(shape)")), "1,3,5,7,8");
  every_row_and_method_agrees({areas, lines});
}

// A vertex moved in psql, the point count, parts and compressed length
// kept: the update leaves the companion column out, so the row's old
// companion value is cleared and the row reads as its geometry (areas and
// lines; fetched and searched as PostGIS finds them). The server's own
// update of a shape whose companion bytes stay the same keeps them, and a
// psql update that writes the companion column keeps what it wrote.
TEST_F(ServedQuery, AVertexMovedInPsqlClearsTheOldCompanionValue) {
  const char* areas = named("sq_moved_areas");
  const char* lines = named("sq_moved_lines");
  ASSERT_TRUE(make_layer(areas, VK_LAYER_AREA | VK_LAYER_MULTIPART, kAreas));
  ASSERT_TRUE(make_layer(lines, VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART, kLines));
  const std::string a = std::string("vak.") + areas, l = std::string("vak.") + lines;
  const auto companions = [&](const std::string& table) {
    return db_
        ->scalar("SELECT string_agg(id || ':' || COALESCE(md5(shape_vkx), 'null'), ' ' ORDER BY id) FROM " +
                 table)
        .value_or("");
  };
  const std::string areas_before = companions(a), lines_before = companions(l);
  // The server moves area 4 by whole units: the same companion bytes.
  {
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* names[] = {"shape"};
    COMPRESSED_FEATURE f{};
    ASSERT_EQ(VK_stream_update_table(st, areas, 1, names, "id = 4"), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 1, &f, nullptr), 0);
    vak::geometry::ShapePtr shape = shape_of("POLYGON((3 6,5 6,5 7,3 7,3 6))", ref_);
    ASSERT_TRUE(shape);
    ASSERT_EQ(FgsShapeCopy(shape.get(), &f.shape), 0);
    ASSERT_EQ(VK_shape_prepare_for_insert(&f, VK_LAYER_AREA | VK_LAYER_MULTIPART), 0);
    EXPECT_EQ(VK_stream_execute(st), 0);
    VKS_comp_feature_free(&f);
    EXPECT_EQ(VK_stream_free(st), 0);
  }
  EXPECT_EQ(companions(a), areas_before);
  const std::string moved_area =
      "ST_Multi(ST_MakePolygon(ST_SetPoint(ST_ExteriorRing(ST_GeometryN(shape, 1)), 1, "
      "ST_SetSRID(ST_MakePoint(7.5, 0.5), ST_SRID(shape)))))";
  const std::string moved_line =
      "ST_Multi(ST_SetPoint(ST_GeometryN(shape, 1), 1, ST_SetSRID(ST_MakePoint(4.5, 0.5), ST_SRID(shape))))";
  for (const std::string& edit : {
           "UPDATE " + a + " SET shape = " + moved_area + " WHERE id = 2",
           "UPDATE " + l + " SET shape = " + moved_line + " WHERE id = 101",
           // The companion column written too: what was written stays.
           "UPDATE " + l + " SET shape = ST_Translate(shape, 0.25, 0), shape_vkx = shape_vkx WHERE id = 102",
       }) {
    ASSERT_TRUE(db_->exec(edit)) << db_->error() << "\n" << edit;
  }
  EXPECT_EQ(text_of(postgis_ids(areas, "shape_vkx IS NULL")), "2");
  EXPECT_EQ(text_of(postgis_ids(lines, "shape_vkx IS NULL")), "101");
  EXPECT_EQ(text_of(postgis_ids(
                lines, "ST_NPoints(shape) = 3 AND ST_X(ST_PointN(ST_GeometryN(shape, 1), 2)) = 4.5")),
            "101");
  EXPECT_NE(companions(l), lines_before);
  every_row_and_method_agrees({areas, lines});
}

// The desktop road: a library layer exported to a GeoPackage with ogr2ogr
// (the companion column travels as an attribute), cut to a box on the way
// back (what an edit there does: rows changed, their rings as the cut
// turns them) and appended in place of its rows. Every row is fetched,
// and every search method finds what PostGIS finds.
TEST_F(ServedQuery, ALayerEditedInAGeopackageAndAppendedBackReadsAsPostgis) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogr2ogr is not installed";
  const char* areas = named("sq_gpkg_areas");
  ASSERT_TRUE(make_layer(areas, VK_LAYER_AREA | VK_LAYER_MULTIPART, kAreas));
  const std::string file =
      std::string(std::getenv("VAK_TEST_TMP") ? std::getenv("VAK_TEST_TMP") : "/tmp") + "/" + areas + ".gpkg";
  // GDAL's list of every geometry column reads each column's constraints,
  // which fails when another test drops its table meanwhile: the road is
  // opened on this layer's table alone.
  const std::string pg = "PG:host=" + served_->host + " port=" + served_->port +
                         " dbname=" + served_->database + " user=vak tables=vak." + areas;
  const std::string gdal = "PGPASSFILE=" + ct::quoted(served_->passfile) + " ogr2ogr ";
  std::remove(file.c_str());
  int status = -1;
  std::string out = ct::run(
      gdal + "-f GPKG " + ct::quoted(file) + " " + ct::quoted(pg) + " vak." + areas + " -nln edited 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(db_->exec(std::string("DELETE FROM vak.") + areas)) << db_->error();
  out = ct::run(gdal + "-append -clipsrc 0 0 11 9.5 -nlt MULTIPOLYGON " + ct::quoted(pg) + " " +
                    ct::quoted(file) + " edited -nln vak." + areas + " 2>&1",
                &status);
  ASSERT_EQ(status, 0) << out;
  std::remove(file.c_str());
  // The rows came back, three of them cut, with the companion values of the
  // shapes before.
  EXPECT_EQ(text_of(postgis_ids(areas, "shape_vkx IS NOT NULL")), "1,2,3,4,5,6");
  EXPECT_EQ(text_of(postgis_ids(areas, "ST_XMax(shape) > 11 OR ST_YMax(shape) > 9.5")), "");
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  std::vector<VK_FILTER> none;
  EXPECT_EQ(text_of(query_ids(st, areas, 2, none, &status)), "1,2,3,4,5,6");
  EXPECT_EQ(status, 0);
  int queries = 0;
  every_method_agrees(st, areas, &queries);
  EXPECT_EQ(VK_stream_free(st), 0);
  VK_table_delete(c_, areas);
}

void ServedQuery::every_method_agrees(VK_STREAM* st, const char* table, int* queries) {
  {
    for (const char* wkt : kSearchShapes) {
      vak::geometry::ShapePtr search = shape_of(wkt, ref_);
      ASSERT_TRUE(search) << wkt;
      const std::string s = search_sql(table, wkt);
      char first[96];
      std::snprintf(first, sizeof first, "ST_SetSRID(ST_MakePoint(%.3f, %.3f), ST_SRID(shape))",
                    search->points[0].x / kUnits + kFalseOrigin, search->points[0].y / kUnits + kFalseOrigin);
      struct Run {
        int32_t method;
        int32_t truth;
        const char* relation;
        std::string where;
      };
      std::vector<Run> runs;
      for (int32_t m = 0; m <= 15; ++m) runs.push_back({m, 1, nullptr, predicate(m, s, first)});
      for (const NamedRelation& r : kRelations)
        runs.push_back({SM_CBM, 1, r.expression, relation_sql(r.postgis, s)});
      // Truth 0 alone needs search order 3: the rows the shape does not meet.
      runs.push_back({SM_ET_OR_AI, 0, nullptr, "NOT ST_Intersects(" + s + ", shape)"});
      for (const Run& run : runs) {
        SCOPED_TRACE(std::string(table) + " " + wkt + " method " + std::to_string(run.method) + " truth " +
                     std::to_string(run.truth) + (run.relation ? std::string(" ") + run.relation : ""));
        std::vector<VK_FILTER> filters(1);
        ASSERT_EQ(
            VK_filter_init_shape(&filters[0], table, "shape", search.get(), ref_, run.method, run.truth), 0);
        if (run.relation != nullptr) {
          ASSERT_EQ(VK_filter_set_relation(&filters[0], run.relation), 0);
        }
        int status = 0;
        const Ids got = query_ids(st, table, run.truth == 0 ? 3 : 2, filters, &status);
        VK_filter_release(&filters[0]);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(text_of(got), text_of(postgis_ids(table, run.where)));
        ++*queries;
      }
    }
  }
}

// Features at and a grid unit off the sides of one search area whose
// coordinates are no exact doubles (its lower side runs 10 units right for
// 1 up), so that a point on a side in grid units lies a rounding step off
// it in the plane coordinates the server compares.
const std::vector<Feature> kNearPoints = {
    {301, "POINT(0.47 0.137)"},
    {302, "POINT(0.47 0.136)"},
    {303, "POINT(0.47 0.138)"},
    {304, "POINT(0.1 0.1)"},
    {305, "POINT(1.5 1.5)"},
    {306, "POINT(3 3.2)"},
    {307, "MULTIPOINT(0.47 0.137,1.5 1.5)"},
};
const std::vector<Feature> kNearLines = {
    {401, "LINESTRING(0.47 0.137,1.1 0.2)"},
    {402, "LINESTRING(0.47 0.136,1.1 0.199)"},
    {403, "LINESTRING(0.47 0.137,0.47 -0.5)"},
    {404, "LINESTRING(0.47 -0.5,0.47 0.8)"},
    {405, "LINESTRING(0.47 0.138,0.47 0.8)"},
    {406, "LINESTRING(1 1,2 2)"},
    {407, "LINESTRING(3 3.2,4 4)"},
    {408, "LINESTRING(-5 1,10 1.3)"},
    {409, "LINESTRING(0.1 0.1,3.1 0.4,2.9 3.3)"},
};
const std::vector<Feature> kNearAreas = {
    {501, "POLYGON((0.1 0.1,3.1 0.4,3.1 -1,0.1 0.1))"},
    {502, "POLYGON((0.47 0.136,1.1 0.199,1.1 -1,0.47 0.136))"},
    {503, "POLYGON((-1 -1,5 -1,5 5,-1 5,-1 -1))"},
    {504, "POLYGON((1 1,2 1,2 2,1 2,1 1))"},
    {505, "POLYGON((0.1 0.1,3.1 0.4,2.9 3.3,0.2 2.7,0.1 0.1))"},
    {506, "POLYGON((0.47 0.137,0.6 -1,0.3 -1,0.47 0.137))"},
    {507, "POLYGON((0.47 0.138,1 1,0.4 1,0.47 0.138))"},
};

// Every search method with both truths, on points, lines and areas on,
// across, along and a grid unit away from the search shapes' sides, alone
// and several at once with a where clause: the rows are those of search
// order 1, where no row is left out before the exact test. The last search
// area spans the layers (no search envelope: the filters' own tests are the
// server's only pre-selection); its notch touches the lower side's point.
TEST_F(ServedQuery, ThePreselectionKeepsEveryRowTheExactTestPasses) {
  const char* points = named("pre_points");
  const char* lines = named("pre_lines");
  const char* areas = named("pre_areas");
  ASSERT_TRUE(make_layer(points, VK_LAYER_POINT | VK_LAYER_MULTIPART, kNearPoints));
  ASSERT_TRUE(make_layer(lines, VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART, kNearLines));
  ASSERT_TRUE(make_layer(areas, VK_LAYER_AREA | VK_LAYER_MULTIPART, kNearAreas));
  const char* const shapes[] = {
      "POLYGON((0.1 0.1,3.1 0.4,2.9 3.3,0.2 2.7,0.1 0.1))",
      "LINESTRING(0.1 0.1,3.1 0.4,2.9 3.3)",
      "POINT(0.47 0.137)",
      "POLYGON((-10 -10,20 -10,20 20,0.47 0.137,-10 20,-10 -10))",
  };
  vak::geometry::ShapePtr box = shape_of("POLYGON((-2 -2,6 -2,6 6,-2 6,-2 -2))", ref_);
  ASSERT_TRUE(box);
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  struct Filter {
    const char* wkt;  // null: the box
    int32_t method;
    int32_t truth;
  };
  const auto run = [&](const char* table, const std::vector<Filter>& set, const char* where) {
    std::vector<VK_FILTER> filters(set.size());
    std::string trace = table;
    for (size_t i = 0; i < set.size(); ++i) {
      vak::geometry::ShapePtr shape = set[i].wkt ? shape_of(set[i].wkt, ref_) : nullptr;
      ASSERT_EQ(VK_filter_init_shape(&filters[i], table, "shape", set[i].wkt ? shape.get() : box.get(), ref_,
                                     set[i].method, set[i].truth),
                0);
      if (set[i].method == SM_CBM) {
        ASSERT_EQ(VK_filter_set_relation(&filters[i], "G1 TOUCH G2"), 0);
      }
      trace += std::string(" | ") + (set[i].wkt ? set[i].wkt : "box") + " method " +
               std::to_string(set[i].method) + " truth " + std::to_string(set[i].truth);
    }
    SCOPED_TRACE(trace + (where ? std::string(" where ") + where : std::string()));
    int status = 0;
    const Ids every = query_ids(st, table, 1, filters, &status, where);
    EXPECT_EQ(status, 0);
    const Ids chosen = query_ids(st, table, 2, filters, &status, where);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text_of(chosen), text_of(every));
    for (VK_FILTER& f : filters) VK_filter_release(&f);
  };
  for (const char* table : {points, lines, areas}) {
    for (const char* wkt : shapes) {
      for (int32_t m = 0; m <= 16; ++m) {
        run(table, {{wkt, m, 1}}, nullptr);
        // A filter that must not hold needs one that must beside it.
        run(table, {{wkt, m, 0}, {nullptr, SM_ENVP, 1}}, nullptr);
      }
    }
    run(table, {{shapes[0], SM_SC, 1}, {shapes[1], SM_ET_OR_AI, 1}, {shapes[2], SM_ET_OR_AI, 0}},
        "id <> 505");
    run(table, {{shapes[2], SM_ET_OR_AI, 1}, {shapes[3], SM_SC, 1}, {shapes[0], SM_PC, 0}}, "id > 300");
    // Two envelopes apart: no row meets both.
    run(table, {{shapes[2], SM_ENVP, 1}, {"POINT(3 3.2)", SM_ENVP, 1}}, nullptr);
  }
  EXPECT_EQ(VK_stream_free(st), 0);
  for (const char* t : {points, lines, areas}) VK_table_delete(c_, t);
}

// The shapes come back as they were inserted (the compressed bytes), over
// native records and XDR alike, with one relation word per filter when asked.
TEST_F(ServedQuery, ShapesComeBackByteEqualOverBothChannels) {
  for (const char* channel : {"native", "xdr"}) {
    SCOPED_TRACE(channel);
    VK_CONNECTION* c = connect(channel);
    ASSERT_NE(c, nullptr);
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c, &st), 0);
    vak::geometry::ShapePtr everything = shape_of("POLYGON((-2 -2,30 -2,30 30,-2 30,-2 -2))", ref_);
    ASSERT_TRUE(everything);
    std::set<int32_t> seen;
    for (const char* table : {areas_table(), lines_table(), points_table()}) {
      VK_SQL_CONSTRUCT* construct = nullptr;
      ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
      ASSERT_EQ(VK_sql_construct_set_table(construct, 0, table), 0);
      const char* columns[] = {"id", "shape"};
      ASSERT_EQ(VK_stream_query(st, 2, columns, construct), 0);
      VK_sql_construct_free(construct);
      VK_FILTER filter{};
      ASSERT_EQ(VK_filter_init_shape(&filter, table, "shape", everything.get(), ref_, SM_ET_OR_AI, 1), 0);
      ASSERT_EQ(VK_stream_set_spatial_constraints(st, 2, 1, 1, &filter), 0);
      VK_filter_release(&filter);
      ASSERT_EQ(VK_stream_execute_spatial_query(st), 0);
      int32_t id = 0;
      COMPRESSED_FEATURE shape{};
      int16_t indicator = 0;
      ASSERT_EQ(VK_stream_bind_output_column(st, 1, &id, nullptr), 0);
      ASSERT_EQ(VK_stream_bind_output_column(st, 2, &shape, &indicator), 0);
      int rc = 0;
      while ((rc = VK_stream_fetch(st)) == 0) {
        seen.insert(id);
        ASSERT_EQ(indicator, VK_IND_VALUE);
        const int32_t bytes = VKS_get_compressed_buffer_size(&shape);
        ASSERT_GT(bytes, 0);
        EXPECT_EQ(std::vector<unsigned char>(shape.buffer, shape.buffer + bytes), inserted_[id])
            << "row " << id;
        // The points are there too: the first one inside the grid.
        ASSERT_GT(shape.shape.num_points, 0);
        EXPECT_GE(shape.shape.points[0].x, 0);
        int32_t words[2] = {};
        int16_t count = 0;
        ASSERT_EQ(VK_stream_get_filter_results(st, 2, words, &count), 0);
        ASSERT_EQ(count, 1);
        EXPECT_NE(words[0] & 0xA7, 0) << std::hex << words[0];
      }
      EXPECT_EQ(rc, vak::VK_FINISHED);
      VKS_comp_feature_free(&shape);
    }
    EXPECT_EQ(seen.size(), kAreas.size() + kLines.size() + kPoints.size());
    EXPECT_EQ(VK_stream_free(st), 0);
    EXPECT_EQ(VK_connection_free(c), 0);
  }
}

// A new query on a stream starts without the filters of the one before,
// whether it reads the same layer or another.
TEST_F(ServedQuery, ANewQueryIsNotFilteredByTheOldShapes) {
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  vak::geometry::ShapePtr point = shape_of("POINT(2 2)", ref_);
  std::vector<VK_FILTER> filters(1);
  ASSERT_EQ(VK_filter_init_shape(&filters[0], areas_table(), "shape", point.get(), ref_, SM_ET_OR_AI, 1), 0);
  int status = 0;
  EXPECT_EQ(text_of(query_ids(st, areas_table(), 2, filters, &status)), "1");
  EXPECT_EQ(status, 0);
  VK_filter_release(&filters[0]);
  std::vector<VK_FILTER> none;
  EXPECT_EQ(query_ids(st, areas_table(), 2, none, &status).size(), kAreas.size());
  EXPECT_EQ(status, 0);
  // Again filtered, then another layer.
  ASSERT_EQ(VK_filter_init_shape(&filters[0], areas_table(), "shape", point.get(), ref_, SM_ET_OR_AI, 1), 0);
  EXPECT_EQ(text_of(query_ids(st, areas_table(), 2, filters, &status)), "1");
  VK_filter_release(&filters[0]);
  EXPECT_EQ(query_ids(st, lines_table(), 2, none, &status).size(), kLines.size());
  EXPECT_EQ(status, 0);
  // A refused set leaves the query without filters.
  FgCoordRef* other = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&other), 0);
  ASSERT_EQ(FgCoordRefSetXY(other, -50, -50, 10), 0);
  ASSERT_EQ(VK_filter_init_shape(&filters[0], areas_table(), "shape", point.get(), other, SM_ET_OR_AI, 1), 0);
  FgCoordRefFree(other);
  EXPECT_EQ(text_of(query_ids(st, areas_table(), 2, filters, &status)), "");
  EXPECT_EQ(status, vak::VK_COORDREF_MISMATCH);
  VK_filter_release(&filters[0]);
  ASSERT_EQ(VK_stream_execute(st), 0);
  int32_t id = 0;
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, &id, nullptr), 0);
  size_t rows = 0;
  while (VK_stream_fetch(st) == 0) ++rows;
  EXPECT_EQ(rows, kAreas.size());
  EXPECT_EQ(VK_stream_free(st), 0);
}

// A shape of a kind the layer does not take is refused with the layer's
// entity-type status before any statement, and nothing is written.
TEST_F(ServedQuery, AShapeOfAnotherKindIsRefusedBeforeTheStatement) {
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  const char* names[] = {"id", "shape", "objectid"};
  int32_t id = 999;
  COMPRESSED_FEATURE f{};
  ASSERT_EQ(VK_stream_insert_table(st, areas_table(), 3, names), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 2, &f, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 3, &id, nullptr), 0);
  vak::geometry::ShapePtr point = shape_of("POINT(2 2)", ref_);
  ASSERT_TRUE(point);
  ASSERT_EQ(FgsShapeCopy(point.get(), &f.shape), 0);
  ASSERT_EQ(VK_shape_prepare_for_insert(&f, VK_LAYER_POINT), 0);
  EXPECT_EQ(VK_stream_execute(st), vak::VK_ENTITY_NOT_ALLOWED);
  VKS_comp_feature_free(&f);
  VK_stream_free(st);
  EXPECT_EQ(
      db_->scalar(std::string("SELECT count(*) FROM ") + areas_table() + " WHERE id = 999").value_or("?"),
      "0");
}

// An id filter on a multiversion table reads its row as the stream's state
// sees it: a point moved in a child state finds other rows there than in
// the base state.
TEST_F(ServedQuery, AnIdFilterReadsTheRowOfTheStreamsState) {
  const char* table = named("sq_mvpoints");
  drop_versioned_views(table);
  ASSERT_TRUE(make_layer(table, VK_LAYER_POINT, {{1, "POINT(1 1)"}, {2, "POINT(5 5)"}, {3, "POINT(9 9)"}}));
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  // While the table is not multiversion, the row as it stands.
  for (const auto& [queried, expected] : {std::pair{table, "2"}, std::pair{areas_table(), "3"}}) {
    std::vector<VK_FILTER> filters(1);
    ASSERT_EQ(VK_filter_init_id(&filters[0], queried, "shape", table, 2, SM_ET_OR_AI, 1), 0);
    int status = 0;
    EXPECT_EQ(text_of(query_ids(st, queried, 2, filters, &status)), expected) << queried;
    EXPECT_EQ(status, 0);
    VK_filter_release(&filters[0]);
  }
  REGISTRATION reg{};
  ASSERT_EQ(VK_registration_get_info(c_, table, &reg), 0);
  ASSERT_EQ(VK_reginfo_set_multiversion(&reg, 1), 0);
  ASSERT_EQ(VK_registration_alter(c_, &reg), 0);
  STATE child{};
  ASSERT_EQ(VK_state_create(c_, 0, &child), 0);
  const int32_t state = child.state_id;
  VK_state_free_info(&child);

  // Row 2 moves onto row 3 in the child state: its new version in the adds
  // table, the base version deleted there.
  const std::string adds = "vak.a" + std::to_string(reg.registration_id);
  const std::string deletes = "vak.d" + std::to_string(reg.registration_id);
  const std::string at = std::to_string(state);
  ASSERT_TRUE(db_->exec("INSERT INTO " + adds + " (id, objectid, shape, vak_state_id) SELECT id, objectid, " +
                        "ST_SetSRID(ST_MakePoint(9, 9), ST_SRID(shape)), " + at + " FROM vak." + table +
                        " WHERE objectid = 2"))
      << db_->error();
  ASSERT_TRUE(db_->exec("INSERT INTO " + deletes +
                        " (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (0, 2, " + at + ")"))
      << db_->error();

  struct Case {
    int32_t state;
    const char* points;  // the rows of the table meeting row 2
    const char* areas;   // the areas meeting row 2
  };
  const Case cases[] = {{0, "2", "3"}, {state, "2,3", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE("state " + std::to_string(k.state));
    ASSERT_EQ(VK_stream_set_state(st, k.state, k.state, 0), 0);
    for (const auto& [queried, expected] : {std::pair{table, k.points}, std::pair{areas_table(), k.areas}}) {
      std::vector<VK_FILTER> filters(1);
      ASSERT_EQ(VK_filter_init_id(&filters[0], queried, "shape", table, 2, SM_ET_OR_AI, 1), 0);
      int status = 0;
      EXPECT_EQ(text_of(query_ids(st, queried, 2, filters, &status)), expected) << queried;
      EXPECT_EQ(status, 0);
      VK_filter_release(&filters[0]);
    }
  }
  // A row the state does not have is not there.
  std::vector<VK_FILTER> filters(1);
  ASSERT_EQ(VK_filter_init_id(&filters[0], table, "shape", table, 99, SM_ET_OR_AI, 1), 0);
  int status = 0;
  query_ids(st, table, 2, filters, &status);
  EXPECT_EQ(status, vak::VK_NO_SUCH_ROW);
  VK_filter_release(&filters[0]);
  EXPECT_EQ(VK_stream_free(st), 0);
  VK_state_delete(c_, state);
  drop_versioned_views(table);
  const int deleted = VK_table_delete(c_, table);
  if (deleted != 0) {
    VK_ERROR why{};
    VK_connection_get_ext_error(c_, &why);
    ADD_FAILURE() << "delete " << deleted << ": " << why.message << " " << why.message2;
  }
}

// A layer keeps the coordinate system of its reference: the library sends
// the system's text along, the caller need not prepare the reference.
TEST_F(ServedQuery, ALayerKeepsItsCoordinateSystem) {
  const char* kWgs84 =
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
      "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
  CoordRefPtr by_text = grid_reference();
  ASSERT_EQ(FgCoordRefSetByDescription(by_text.get(), kWgs84), 0);
  // A reference that holds the system but no text of it.
  CoordRefPtr ref = grid_reference();
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), -400, -400, 1000000), 0);
  ASSERT_EQ(FgCoordRefSetCoordSys(ref.get(), by_text->coordsys), 0);
  ASSERT_TRUE(ref->description == nullptr || std::strstr(ref->description, "WGS_1984") == nullptr);
  const char* table = named("sq_geographic");
  VK_layer_delete(c_, table, "shape");
  VK_table_delete(c_, table);
  COLUMN_DEF column{};
  std::snprintf(column.name, sizeof column.name, "id");
  column.type = VK_INTEGER;
  column.size = 10;
  ASSERT_EQ(VK_table_create(c_, table, 1, &column, "DEFAULTS"), 0);
  LAYER* layer = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&layer), 0);
  std::unique_ptr<LAYER, void (*)(LAYER*)> owned(layer, VK_layerinfo_free);
  ASSERT_EQ(VK_layerinfo_set_spatial_column(layer, table, "shape"), 0);
  ASSERT_EQ(VK_layerinfo_set_flags(layer, VK_LAYER_POINT), 0);
  ASSERT_EQ(VK_layerinfo_set_coordref(layer, ref.get()), 0);
  ASSERT_EQ(VK_layerinfo_set_grid_sizes(layer, 10, 0, 0), 0);
  const int made = VK_layer_create(c_, layer);
  ASSERT_TRUE(made == 0 || made == vak::VK_SPATIAL_INDEX_NOT_CREATED) << made;
  LAYER* back = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&back), 0);
  std::unique_ptr<LAYER, void (*)(LAYER*)> owned_back(back, VK_layerinfo_free);
  ASSERT_EQ(VK_layer_get_info(c_, table, "shape", back), 0);
  ASSERT_NE(back->coordref->description, nullptr);
  EXPECT_NE(std::strstr(back->coordref->description, "WGS_1984"), nullptr) << back->coordref->description;
  // The caller's reference is left as it was.
  EXPECT_TRUE(ref->description == nullptr || std::strstr(ref->description, "WGS_1984") == nullptr);
  EXPECT_EQ(VK_table_delete(c_, table), 0);
}

// Filters that cannot go out are refused before anything is sent: the
// connection stays usable.
TEST_F(ServedQuery, BadFiltersAreRefusedBeforeTheyAreSent) {
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  vak::geometry::ShapePtr point = shape_of("POINT(2 2)", ref_);
  std::vector<VK_FILTER> filters(1);
  // No query set up yet.
  ASSERT_EQ(VK_filter_init_shape(&filters[0], areas_table(), "shape", point.get(), ref_, SM_ET_OR_AI, 1), 0);
  EXPECT_EQ(VK_stream_set_spatial_constraints(st, 2, 0, 1, filters.data()), vak::VK_INVALID_PARAM_VALUE);
  VK_filter_release(&filters[0]);
  EXPECT_EQ(VK_filter_init_shape(&filters[0], areas_table(), "shape", point.get(), ref_, 17, 1),
            vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VK_filter_set_relation(&filters[0], "G1 NONSENSE G2"), vak::VK_INVALID_PARAM_VALUE);
  // A filter without a coordinate reference, and a search order outside.
  ASSERT_EQ(VK_filter_init_shape(&filters[0], areas_table(), "shape", point.get(), ref_, SM_ET_OR_AI, 1), 0);
  int status = 0;
  std::vector<VK_FILTER> none;
  query_ids(st, areas_table(), 2, none, &status);
  FgCoordRef* kept = filters[0].shape->shape.coordref;
  filters[0].shape->shape.coordref = nullptr;
  EXPECT_EQ(VK_stream_set_spatial_constraints(st, 2, 0, 1, filters.data()), vak::VK_INVALID_POINTER);
  filters[0].shape->shape.coordref = kept;
  EXPECT_EQ(VK_stream_set_spatial_constraints(st, 4, 0, 1, filters.data()), vak::VK_INVALID_PARAM_VALUE);
  VK_filter_release(&filters[0]);
  // Still in step.
  ASSERT_EQ(VK_filter_init_shape(&filters[0], areas_table(), "shape", point.get(), ref_, SM_ET_OR_AI, 1), 0);
  EXPECT_EQ(text_of(query_ids(st, areas_table(), 2, filters, &status)), "1");
  EXPECT_EQ(status, 0);
  VK_filter_release(&filters[0]);
  EXPECT_EQ(VK_stream_free(st), 0);
}

// The README's example program, built and run against the instance.
TEST_F(ServedQuery, TheReadmeExampleRuns) {
  // The password goes through the environment, never a shell's command line.
  ::setenv("VAKPASSWORD", served_->password.c_str(), 1);
  int status = 0;
  const std::string out =
      ct::run(VAK_CLIENT_EXAMPLE_PROGRAM + std::string(" 127.0.0.1 ") + ct::quoted(served_->service) +
                  " '' vak " + named("sq_example") + " 2>&1",
              &status);
  EXPECT_EQ(status, 0) << out;
  // The search box from (5, 2) to (11, 8) meets the first two squares only.
  EXPECT_EQ(out,
            "1 square1 points 0,0 10,0 10,10 0,10 0,0\n"
            "2 square2 points 10,0 20,0 20,10 10,10 10,0\n")
      << out;
  EXPECT_EQ(ct::run(std::string(VAK_CLIENT_EXAMPLE_PROGRAM) + " --help", &status).find("usage:"), 0u);
  EXPECT_EQ(status, 0);
}

}  // namespace
