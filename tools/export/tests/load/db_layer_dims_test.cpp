// Layers whose shapes may have z, measures or both, under every kind of
// coordinate system, against the instance scripts/test serves: rows put in
// through the client library and rows loaded by vakload from an export
// file, read back through the client and by psql (ST_AsText, ST_NDims,
// ST_SRID, the vertices), and the layer's system as ogrinfo reports it.
// Each layer takes one shape with its z and measures and one without.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/flags.h"
#include "client/connection.h"
#include "client/filters.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "export/codecs.h"
#include "export/writer.h"
#include "geometry/coordref.h"
#include "geometry/generators.h"
#include "geometry/shape.h"
#include "protocol/compressed_feature.h"
#include "protocol/coordref_transmission.h"
#include "served_support.h"
#include "testing/coordinate_systems.h"
#include "writer_support.h"
#include "xfile_support.h"

namespace {

const std::string& kWgs84 = vak::testing::kWgs84Text;
const std::string& kUtm33 = vak::testing::kUtm33Text;
// A system EPSG does not have: the server registers it under its own srid.
const std::string kSiteGrid = "PROJCS[\"Dims site grid\"," + kWgs84 +
                              ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",1000.0],"
                              "PARAMETER[\"False_Northing\",2000.0],PARAMETER[\"Central_Meridian\",14.321],"
                              "PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],"
                              "UNIT[\"Meter\",1.0]]";

struct System {
  const char* name;
  std::string text;  // "" for none
  int32_t srid;      // what outside readers see; -1: the server's own (900000 on)
  double falsex, falsey, units;
  double x, y;  // where the shapes lie
};

struct Kind {
  const char* name;
  int32_t flags;
  const char* wkt;  // the kind as ST_AsText names it
};

struct Dims {
  const char* name;
  int32_t flags;
  const char* tag;  // ST_AsText's dimension tag
  int ndims;
};

constexpr Kind kKinds[] = {{"point", VK_LAYER_POINT, "POINT"},
                           {"line", VK_LAYER_LINE, "LINESTRING"},
                           {"area", VK_LAYER_AREA, "POLYGON"},
                           {"areas", VK_LAYER_AREA | VK_LAYER_MULTIPART, "MULTIPOLYGON"}};
constexpr Dims kDims[] = {{"z", VK_LAYER_Z, "Z", 3},
                          {"m", VK_LAYER_MEASURES, "M", 3},
                          {"zm", VK_LAYER_Z | VK_LAYER_MEASURES, "ZM", 4}};

// The layer's reference: the system's origin and units, z and measures
// from -1000 in thousandths.
FgCoordRef* make_reference(const System& s) {
  FgCoordRef* ref = nullptr;
  EXPECT_EQ(FgCoordRefCreate(&ref), 0);
  EXPECT_EQ(FgCoordRefSetXY(ref, s.falsex, s.falsey, s.units), 0);
  EXPECT_EQ(FgCoordRefSetZ(ref, -1000, 1000), 0);
  EXPECT_EQ(FgCoordRefSetM(ref, -1000, 1000), 0);
  if (!s.text.empty()) {
    EXPECT_EQ(FgCoordRefSetByDescription(ref, s.text.c_str()), 0);
  }
  EXPECT_EQ(VKS_prepare_coordsys_for_transmission(ref), 0);
  return ref;
}

// Shape `which` (1 with the layer's z and measures, 2 without) of the kind,
// in the feature's arrays, not yet compressed.
void make_shape(const System& s, const Kind& k, const Dims& d, FgCoordRef* ref, int which,
                COMPRESSED_FEATURE* f) {
  const double x = s.x, y = s.y;
  const bool z = which == 1 && (d.flags & VK_LAYER_Z) != 0,
             m = which == 1 && (d.flags & VK_LAYER_MEASURES) != 0;
  // Rings close in z and measures too.
  const double zs[10] = {5.5, 6.25, 7, 8, 5.5, 1, 2, 3, 4, 1};
  const double ms[10] = {100, 101.5, 102, 103, 100, 200, 201, 202, 203, 200};
  FgShape* shape = nullptr;
  ASSERT_EQ(FgShapeCreate(ref, &shape), 0);
  if ((k.flags & VK_LAYER_POINT) != 0) {
    const double xy[2] = {x, y};
    ASSERT_EQ(FgShapeGeneratePoint(1, xy, z ? zs : nullptr, m ? ms : nullptr, shape), 0);
  } else if ((k.flags & VK_LAYER_LINE) != 0) {
    const double xy[6] = {x, y, x + 1, y + 0.5, x + 2, y + 2};
    ASSERT_EQ(FgShapeGenerateLine(3, 1, nullptr, xy, z ? zs : nullptr, m ? ms : nullptr, shape), 0);
  } else {
    const bool two = (k.flags & VK_LAYER_MULTIPART) != 0;
    const double xy[20] = {x,      y,      x + 2,  y,      x + 2,  y + 2,  x,      y + 2,  x,      y,
                           x + 10, y + 10, x + 12, y + 10, x + 12, y + 12, x + 10, y + 12, x + 10, y + 10};
    const int32_t offsets[2] = {0, 5};
    ASSERT_EQ(FgShapeGeneratePolygon(two ? 10 : 5, two ? 2 : 1, offsets, xy, z ? zs : nullptr,
                                     m ? ms : nullptr, shape),
              0);
  }
  // The feature's arrays as the shape has them: a copy keeps z and
  // measures only where the target has room for them.
  VKS_comp_feature_free(f);
  ASSERT_EQ(
      VKS_comp_feature_alloc(f, shape->num_points, (z ? VK_LAYER_Z : 0) | (m ? VK_LAYER_MEASURES : 0), 1), 0);
  ASSERT_EQ(FgsShapeMemcpy(&f->shape, shape), 0);
  FgShapeFree(shape);
}

// The same made ready to be written (verified, compressed).
void make_feature(const System& s, const Kind& k, const Dims& d, FgCoordRef* ref, int which,
                  COMPRESSED_FEATURE* f) {
  make_shape(s, k, d, ref, which, f);
  ASSERT_EQ(VK_shape_prepare_for_insert(f, k.flags | d.flags), 0);
}

// A feature's vertices as text, in plane units: "x y [z] [m]" per vertex
// (the point between two parts left out),
// z and measures where the feature's bytes carry them (a reader's feature
// has arrays for them whenever its layer may have them).
std::string vertices(const COMPRESSED_FEATURE& f, const FgCoordRef& ref) {
  const FgShape& shape = f.shape;
  const bool z = VKS_comp_feature_has_3D(&f) != 0, m = VKS_comp_feature_has_measure(&f) != 0;
  std::string out;
  char number[64];
  for (int32_t i = 0; i < shape.num_points; ++i) {
    if (shape.points[i].x == -1 && shape.points[i].y == 0) continue;  // between two parts
    if (!out.empty()) out += ",";
    std::snprintf(number, sizeof number, "%.15g %.15g", shape.points[i].x / ref.xyunits + ref.falsex,
                  shape.points[i].y / ref.xyunits + ref.falsey);
    out += number;
    if (z) {
      std::snprintf(number, sizeof number, " %.15g", shape.zvals[i] / ref.zunits + ref.falsez);
      out += number;
    }
    if (m) {
      std::snprintf(number, sizeof number, " %.15g", shape.mvals[i] / ref.munits + ref.falsem);
      out += number;
    }
  }
  return out;
}

class LayerDims : public xtest::ServedTest {
 protected:
  // A command's standard output and error; the passwords travel in the
  // environment and the cluster's password file, never on the command line.
  static std::string shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int rc = ::pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }
  std::string quoted(const std::string& text) const {
    std::string out = "'";
    for (const char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  }
  std::string psql(const std::string& sql) {
    int status = 0;
    const std::string out =
        shell("PGPASSFILE=" + quoted(s_.passfile) + " psql -X -A -t -h " + quoted(s_.host) + " -p " +
                  quoted(s_.port) + " -U vak -d " + quoted(s_.database) + " -c " + quoted(sql),
              &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // The layer of `flags` made through the library over a table with an
  // integer K.
  void create_layer(const std::string& t, const System& s, int32_t flags) {
    COLUMN_DEF columns[1]{};
    std::snprintf(columns[0].name, sizeof columns[0].name, "K");
    columns[0].type = VK_INTEGER;
    columns[0].size = 10;
    columns[0].nulls_allowed = 1;
    ASSERT_EQ(VK_table_create(c_, t.c_str(), 1, columns, "DEFAULTS"), 0);
    LAYER* layer = nullptr;
    ASSERT_EQ(VK_layerinfo_create(&layer), 0);
    ASSERT_EQ(VK_layerinfo_set_spatial_column(layer, t.c_str(), "shape"), 0);
    ASSERT_EQ(VK_layerinfo_set_flags(layer, flags), 0);
    FgCoordRef* ref = make_reference(s);
    ASSERT_EQ(FgCoordRefDuplicate(ref, layer->coordref), 0);
    ASSERT_EQ(VK_layerinfo_set_grid_sizes(layer, 1000, 0, 0), 0);
    ASSERT_EQ(VK_layerinfo_set_config_keyword(layer, "DEFAULTS"), 0);
    const int made = VK_layer_create(c_, layer);
    VK_layerinfo_free(layer);
    FgCoordRefFree(ref);
    ASSERT_TRUE(made == 0 || made == vak::VK_SPATIAL_INDEX_NOT_CREATED) << made;
  }

  // The layer made through the library, and the two shapes put in; the
  // features written are given back.
  void make_layer(const std::string& t, const System& s, const Kind& k, const Dims& d,
                  std::vector<std::string>* written) {
    create_layer(t, s, k.flags | d.flags);
    if (HasFatalFailure()) return;
    FgCoordRef* ref = make_reference(s);
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* names[] = {"K", "shape"};
    ASSERT_EQ(VK_stream_insert_table(st, t.c_str(), 2, names), 0);
    int32_t key = 0;
    COMPRESSED_FEATURE f{};
    ASSERT_EQ(FgsShapeInit(ref, &f.shape), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 1, &key, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 2, &f, nullptr), 0);
    for (key = 1; key <= 2; ++key) {
      make_feature(s, k, d, ref, key, &f);
      const int executed = VK_stream_execute(st);
      VK_ERROR error{};
      VK_stream_get_ext_error(st, &error);
      ASSERT_EQ(executed, 0) << "shape " << key << ": " << error.message;
      ASSERT_EQ(VKS_feature_uncompress(1, &f), 0);
      written->push_back(vertices(f, *ref));
    }
    VKS_comp_feature_free(&f);
    FgCoordRefFree(f.shape.coordref);
    FgCoordRefFree(ref);
    ASSERT_EQ(VK_stream_close(st, 1), 0);
    EXPECT_EQ(VK_stream_free(st), 0);
  }

  // An export file of a layer of the kind with the two shapes, loaded by
  // vakload into a new table.
  void load_layer(const std::string& t, const System& s, const Kind& k, const Dims& d,
                  std::vector<std::string>* written) {
    const std::string path = dir_.file(t + ".vkx");
    write_file(path, s, k, d, written);
    if (HasFatalFailure()) return;
    int status = 0;
    const std::string out = vakload("create", t, path, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("    2 records stored.\n"), std::string::npos) << out;
  }

  std::string vakload(const char* operation, const std::string& t, const std::string& path, int* status) {
    ::setenv("VAKPASSWORD", s_.password.c_str(), 1);
    return shell("VAKSERVER=127.0.0.1 " + std::string(VAKLOAD_PATH) + " -i " + s_.service + " -u vak -o " +
                     operation + " -t " + t + " -f " + quoted(path) + " </dev/null",
                 status);
  }

  // An export file of a layer of the kind with the two shapes.
  void write_file(const std::string& path, const System& s, const Kind& k, const Dims& d,
                  std::vector<std::string>* written) {
    {
      xtest::Writer w(path, 0, xtest::hex("'VAKX' 08 01 02 0a 'S' 00 00 01 00 00 00 00 00000000"));
      FgCoordRef* ref = make_reference(s);
      LAYER layer{};
      layer.layer_id = 1;
      layer.grid_size_1 = 1000.0;
      layer.extent = VK_ENVELOPE{s.x - 1, s.y - 1, s.x + 20, s.y + 20};
      layer.layer_flags = k.flags | d.flags;
      std::strcpy(layer.table_name, "src");
      std::strcpy(layer.table_owner, "vak");
      std::strcpy(layer.spatial_column, "shape");
      layer.privileges = 30;
      layer.minimum_id = 1;
      std::vector<COLUMN_DEF> defs = {xtest::def("K", VK_INTEGER, 10, 0, 1, 3),
                                      xtest::def("OBJECTID", VK_INTEGER, 10, 0, 0, 2),
                                      xtest::def("SHAPE", VK_SHAPE, 0, 0, 1, 3)};
      int16_t count = static_cast<int16_t>(defs.size());
      EXPECT_EQ(VKX_write_tag(w.v, 16), 0);
      EXPECT_EQ(VKXVOL_coordref(w.v, ref), 1);
      EXPECT_EQ(VKX_write_tag(w.v, 256), 0);
      EXPECT_EQ(VKXVOL_layer(w.v, &layer), 1);
      EXPECT_EQ(VKX_write_tag(w.v, 1), 0);
      EXPECT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
      EXPECT_EQ(VKX_write_tag(w.v, 65536), 0);
      COMPRESSED_FEATURE f{};
      ASSERT_EQ(FgsShapeInit(ref, &f.shape), 0);
      for (int32_t key = 1; key <= 2; ++key) {
        make_feature(s, k, d, ref, key, &f);
        f.shape.fid = key;
        int32_t oid = key;
        void* values[3] = {&key, &oid, nullptr};
        int16_t ind[3] = {2, 2, 2};
        EXPECT_EQ(VKX_write_record(w.v, count, defs.data(), ind, values, &f, nullptr), 0);
        ASSERT_EQ(VKS_feature_uncompress(1, &f), 0);
        written->push_back(vertices(f, *ref));
      }
      VKS_comp_feature_free(&f);
      FgCoordRefFree(f.shape.coordref);
      FgCoordRefFree(ref);
      EXPECT_EQ(w.finish(), 0);
    }
  }

  // The table's rows through the client and through psql, against the
  // shapes written; the layer's system through geometry_columns and
  // ogrinfo.
  void expect_layer(const std::string& t, const System& s, const Kind& k, const Dims& d,
                    const std::vector<std::string>& written) {
    ASSERT_EQ(written.size(), 2u);
    // Through the client: every vertex with its z and measure.
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    VK_SQL_CONSTRUCT* construct = nullptr;
    ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
    ASSERT_EQ(VK_sql_construct_set_table(construct, 0, t.c_str()), 0);
    const char* names[] = {"K", "shape"};
    ASSERT_EQ(VK_stream_query(st, 2, names, construct), 0);
    VK_sql_construct_free(construct);
    ASSERT_EQ(VK_stream_execute(st), 0);
    int32_t key = 0;
    COMPRESSED_FEATURE shape{};
    int16_t ind[2] = {};
    ASSERT_EQ(VK_stream_bind_output_column(st, 1, &key, &ind[0]), 0);
    ASSERT_EQ(VK_stream_bind_output_column(st, 2, &shape, &ind[1]), 0);
    FgCoordRef* ref = make_reference(s);
    std::map<int32_t, std::string> read;
    while (VK_stream_fetch(st) == 0) {
      ASSERT_EQ(ind[1], 2);
      read[key] = vertices(shape, *ref);
    }
    FgCoordRefFree(ref);
    VKS_comp_feature_free(&shape);
    VK_stream_free(st);
    EXPECT_EQ(read, (std::map<int32_t, std::string>{{1, written[0]}, {2, written[1]}}));

    // Through PostGIS: the kind with its dimensions, the srid and the
    // vertices.
    const std::string rows = psql(
        "SELECT k || '|' || ST_AsText(shape) || '|' || ST_NDims(shape) || '|' || ST_SRID(shape) || '|' || "
        "(SELECT string_agg(concat_ws(' ', ST_X(p.geom), ST_Y(p.geom), ST_Z(p.geom), ST_M(p.geom)), ',' "
        "ORDER BY p.path) FROM ST_DumpPoints(shape) p) FROM vak." +
        t + " ORDER BY k");
    const std::string srid =
        psql("SELECT srid FROM public.geometry_columns WHERE f_table_schema = 'vak' AND f_table_name = '" +
             t + "'");
    const int32_t want_srid = s.srid >= 0 ? s.srid : std::atoi(srid.c_str());
    if (s.srid < 0) {
      EXPECT_GE(want_srid, 900000);
    }
    EXPECT_EQ(srid, std::to_string(want_srid) + "\n");
    std::string want;
    for (int key2 = 1; key2 <= 2; ++key2) {
      const std::string tag = key2 == 1 ? std::string(" ") + d.tag + " " : std::string();
      want += std::to_string(key2) + "|" + k.wkt + tag + "(";
      // Only the opening of the text: the vertices follow in the last field.
      want += "...|" + std::to_string(key2 == 1 ? d.ndims : 2) + "|" + std::to_string(want_srid) + "|" +
              written[static_cast<size_t>(key2 - 1)] + "\n";
    }
    // ST_AsText's text up to its first opening parenthesis, then its rest
    // dropped: the vertices are compared one by one.
    std::string got;
    size_t at = 0;
    while (at < rows.size()) {
      const size_t end = rows.find('\n', at);
      const std::string line = rows.substr(at, end - at);
      at = end == std::string::npos ? rows.size() : end + 1;
      const size_t bar = line.find('|'), open = line.find('(', bar), after = line.find('|', bar + 1);
      if (bar == std::string::npos || open == std::string::npos || after == std::string::npos) {
        got += line + "\n";
        continue;
      }
      got += line.substr(0, open + 1) + "..." + line.substr(after) + "\n";
    }
    EXPECT_EQ(got, want);

    // ogrinfo finds the layer's system.
    int status = 0;
    const std::string dsn =
        quoted("PG:host=" + s_.host + " port=" + s_.port + " dbname=" + s_.database + " user=vak");
    const std::string info = shell("PGPASSFILE=" + quoted(s_.passfile) + " ogrinfo -ro -so -oo " +
                                       quoted("TABLES=vak." + t) + " " + dsn + " " + quoted("vak." + t),
                                   &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    EXPECT_NE(info.find("Feature Count: 2\n"), std::string::npos) << info;
    const std::string srs = s.srid > 0   ? "ID[\"EPSG\"," + std::to_string(s.srid) + "]]"
                            : s.srid < 0 ? std::string("Dims site grid")
                                         : std::string("Layer SRS WKT:\n(unknown)");
    EXPECT_NE(info.find(srs), std::string::npos) << info;
  }

  // Every kind and every combination of z and measures under the system,
  // through the library and through vakload.
  void every_case(const System& s) {
    for (const Kind& k : kKinds)
      for (const Dims& d : kDims) {
        const std::string base = std::string("dims_") + s.name + "_" + k.name + "_" + d.name;
        SCOPED_TRACE(base);
        {
          std::vector<std::string> written;
          const std::string t = table(base);
          make_layer(t, s, k, d, &written);
          if (HasFatalFailure()) return;
          expect_layer(t, s, k, d, written);
          drop(t);
        }
        {
          std::vector<std::string> written;
          const std::string t = table(base + "_l");
          load_layer(t, s, k, d, &written);
          if (HasFatalFailure()) return;
          expect_layer(t, s, k, d, written);
          drop(t);
        }
      }
  }

  xtest::TempDir dir_;
};

TEST_F(LayerDims, NoCoordinateSystem) { every_case({"none", "", 0, -1000, -1000, 1000, 10.5, 20.25}); }

TEST_F(LayerDims, Epsg4326) { every_case({"wgs", kWgs84, 4326, -400, -400, 1e6, 13.5, 52.25}); }

TEST_F(LayerDims, Epsg32633) { every_case({"utm", kUtm33, 32633, 0, 0, 100, 390000.5, 5820000.25}); }

TEST_F(LayerDims, ASystemOnlyTheServerKnows) {
  every_case({"own", kSiteGrid, -1, 0, 0, 100, 1000.5, 2000.25});
}

// A shape holding z values or measures its layer does not allow is refused
// (-35) on both roads of the client library, prepared with the layer's
// flags or with its own, and by vakload, and nothing of it is stored: the
// layer's flags are never met by dropping the shape's values.
TEST_F(LayerDims, ZAndMeasuresTheLayerDoesNotAllowAreRefused) {
  const System s{"utm", kUtm33, 32633, 0, 0, 100, 390000.5, 5820000.25};
  const Kind& point = kKinds[0];
  const Dims &z = kDims[0], &m = kDims[1], &zm = kDims[2];
  struct Case {
    const char* name;
    int32_t layer;  // the layer's z and measure flags
    const Dims& shape;
  };
  const Case cases[] = {{"z_into_2d", 0, z},
                        {"m_into_2d", 0, m},
                        {"m_into_z", VK_LAYER_Z, m},
                        {"z_into_m", VK_LAYER_MEASURES, z},
                        {"zm_into_z", VK_LAYER_Z, zm}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = table(std::string("dims_refused_") + c.name);
    create_layer(t, s, point.flags | c.layer);
    if (HasFatalFailure()) return;
    FgCoordRef* ref = make_reference(s);
    COMPRESSED_FEATURE f{};
    ASSERT_EQ(FgsShapeInit(ref, &f.shape), 0);
    make_shape(s, point, c.shape, ref, 1, &f);
    EXPECT_EQ(VK_shape_prepare_for_insert(&f, point.flags | c.layer), vak::VK_ENTITY_NOT_ALLOWED);

    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* names[] = {"K", "shape"};
    ASSERT_EQ(VK_stream_insert_table(st, t.c_str(), 2, names), 0);
    int32_t key = 1;
    ASSERT_EQ(VK_stream_bind_input_column(st, 1, &key, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 2, &f, nullptr), 0);
    ASSERT_EQ(VK_shape_prepare_for_insert(&f, point.flags | c.shape.flags), 0);
    EXPECT_EQ(VK_stream_execute(st), vak::VK_ENTITY_NOT_ALLOWED);
    VK_ERROR error{};
    EXPECT_EQ(VK_stream_get_ext_error(st, &error), 0);
    EXPECT_NE(std::string(error.message).find(t + " (shape)"), std::string::npos) << error.message;
    VKS_comp_feature_free(&f);
    FgCoordRefFree(f.shape.coordref);
    FgCoordRefFree(ref);
    EXPECT_EQ(VK_stream_free(st), 0);

    const std::string path = dir_.file(t + ".vkx");
    std::vector<std::string> written;
    write_file(path, s, point, c.shape, &written);
    if (HasFatalFailure()) return;
    int status = 0;
    const std::string out = vakload("append", t, path, &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("INCOMPATIBLE_ENTITY_TYPE"), std::string::npos) << out;
    EXPECT_EQ(psql("SELECT count(*) FROM vak." + t), "0\n");
    drop(t);
  }
}

}  // namespace
