// Loading a table of points or of areas (100 vertices) with attributes as
// a user does it, three ways on the same cluster: `vakload -o create` of an
// export file written by this system's writer into a new layer of the
// served instance; `ogr2ogr` of the same rows (a CSV file with the shapes as
// WKT) into a new PostGIS table; psql's \copy of the same rows (shapes as
// hex WKB) into a new table. Each ends with its table's GiST index (vakload
// makes the layer's, ogr2ogr its own, the \copy run builds it after).
//
// Before anything is timed, a small set is loaded all three ways and the
// tables compared: row count and a digest of every row (id, name, value and
// the shape's normalised text). The timed loads are compared the same way
// afterwards. Each run reports its rows per second (vakload_rows_s,
// ogr2ogr_rows_s, copy_rows_s) and the ratios of the peers' time to
// vakload's (ogr2ogr_over_vakload, copy_over_vakload: above 1 vakload is
// faster).
//
// Beside them, the driver's floor: the same rows (shapes as hex WKB, blobs
// as hex text) written through the driver alone on a connection a worker
// would open, as prepared INSERTs of 1,000 rows with every value bound,
// committed every kCommitInterval rows as vakload is asked to, into a new
// table that then gets its GiST index; compared like the others
// (floor_rows_s, floor_over_vakload: 0.8 is vakload at 1.25x the floor).
// A create of a layer also gathers the table's statistics after its index;
// floor_analyzed_over_vakload counts the floor's table's own ANALYZE in
// (timed apart, after the floor's time).
//
// With blob 1 the export file carries a fourth column, a blob of 48 bytes
// a row ("doc <id> " repeated), that vakload and the floor write and the
// peers leave out; vakload's blobs are checked byte for byte afterwards.
//
// BM_VakloadAppend times the append beside its peer: vakload -o append of
// the same rows into the layer its create made (the layer stays in normal
// I/O mode, its index kept row by row) and ogr2ogr -append into its table
// with its GiST index; both tables then hold the rows twice and are
// compared the same way. The floor appends the same rows to its own
// indexed table made first.
//
// Arguments: shape kind (0 points, 1 areas), rows, blob column (0, 1). Needs the served
// instance as scripts/test makes one (VAK_TEST_INSTANCE_HOME and
// VAK_TEST_INSTANCE_PGPASSFILE, see bench/README.md) and ogr2ogr (Debian
// package gdal-bin, for this benchmark only).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/filters.h"
#include "client/layer_calls.h"
#include "client/table.h"
#include "dbcore/cli.h"
#include "driver_floor.h"
#include "export/codecs.h"
#include "export/vakxfile.h"
#include "export/volume.h"
#include "export/writer.h"
#include "geometry/coordref.h"
#include "geometry/generators.h"
#include "geometry/shape.h"
#include "protocol/compressed_feature.h"
#include "testing/served_instance.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVertices = 100;  // of an area, the closing one included
constexpr int kCommitInterval = 10000;

// The served instance and its cluster, from the test environment.
using Served = vak::testing::ServedInstance;

std::optional<Served> served() {
  Served s = vak::testing::served_instance();
  if (s.service.empty() || s.password.empty()) return std::nullopt;
  return s;
}

// The rows: integer plane coordinates (the layer's unit is one plane unit,
// so every load stores the same doubles).
int32_t px(int32_t id) { return id % 1000 * 100 + 50; }
int32_t py(int32_t id) { return id / 1000 * 100 + 50; }
std::string name_of(int32_t id) { return std::string("p").append(std::to_string(id % 9973)); }
double value_of(int32_t id) { return id * 0.25; }
// The blob of a row: "doc <id> " repeated to 48 bytes.
constexpr int kBlobBytes = 48;
std::string blob_of(int32_t id) {
  const std::string piece = "doc " + std::to_string(id) + " ";
  std::string blob;
  while (blob.size() < kBlobBytes) blob += piece;
  return blob.substr(0, kBlobBytes);
}

// An area's ring: kVertices - 1 points on a circle of radius 40 around the
// row's place, counter-clockwise, closed.
std::vector<std::pair<int32_t, int32_t>> ring_of(int32_t id) {
  std::vector<std::pair<int32_t, int32_t>> ring;
  for (int i = 0; i < kVertices - 1; ++i) {
    const double a = 2 * M_PI * i / (kVertices - 1);
    ring.emplace_back(px(id) + static_cast<int32_t>(std::lround(40 * std::cos(a))),
                      py(id) + static_cast<int32_t>(std::lround(40 * std::sin(a))));
  }
  ring.push_back(ring.front());
  return ring;
}

const char* table_of(bool areas, const char* way) {
  static std::string name;
  name = std::string("bench_") + way + (areas ? "_areas" : "_points");
  return name.c_str();
}

// --- the three inputs --------------------------------------------------------------

// The export file (8.1.2) through the library's write side.
std::string write_export(const std::string& path, bool areas, int32_t rows, bool blob) {
  vakxfile* owner = nullptr;
  if (VK_vakxfile_create(&owner) != 0) return "handle";
  VKXVOL* v = nullptr;
  if (VKXVOL_create(&v, path.c_str(), 0, VKXVOL_WRITE, 1 << 16, owner) != 0) {
    VK_vakxfile_free(owner);
    return "volume";
  }
  VKX_HEADER header = VKX_header_812();
  header.properties[2] = 1;  // column definitions carry their row id type
  std::string error;
  if (VKXVOL_set_header(v, &header) != 0) error = "header";
  FgCoordRef* cr = nullptr;
  FgCoordRefCreate(&cr);
  cr->xyunits = cr->zunits = cr->munits = 1;
  cr->xyround = cr->zround = cr->mround = 1;
  cr->xyhalf = cr->zhalf = cr->mhalf = 0.5;
  const int32_t flags = areas ? VK_LAYER_AREA : VK_LAYER_POINT;
  LAYER layer{};
  layer.layer_id = 1;
  layer.grid_size_1 = 1000;
  layer.extent = VK_ENVELOPE{0, 0, 100000, (rows / 1000 + 1) * 100.0};
  layer.layer_flags = flags;
  std::snprintf(layer.table_name, sizeof layer.table_name, "src");
  std::snprintf(layer.table_owner, sizeof layer.table_owner, "vak");
  std::snprintf(layer.spatial_column, sizeof layer.spatial_column, "shape");
  layer.privileges = 30;
  layer.minimum_id = 1;
  COLUMN_DEF defs[5]{};
  const struct {
    const char* name;
    int32_t type, size;
    int16_t decimals;
  } columns[5] = {{"ID", VK_INTEGER, 10, 0},
                  {"NAME", VK_STRING, 16, 0},
                  {"VALUE", VK_DOUBLE, 0, 0},
                  {"SHAPE", VK_SHAPE, 0, 0},
                  {"DOC", VK_BLOB, 0, 0}};
  const int16_t column_count = blob ? 5 : 4;
  for (int i = 0; i < column_count; ++i) {
    std::snprintf(defs[i].name, sizeof defs[i].name, "%s", columns[i].name);
    defs[i].type = columns[i].type;
    defs[i].size = columns[i].size;
    defs[i].decimal_digits = columns[i].decimals;
    defs[i].nulls_allowed = i == 0 ? 0 : 1;
    defs[i].rowid_type = 3;
  }
  std::vector<COLUMN_DEF> list(defs, defs + column_count);
  int16_t count = column_count;
  if (error.empty() &&
      (VKX_write_tag(v, 16) != 0 || VKXVOL_coordref(v, cr) != 1 || VKX_write_tag(v, 256) != 0 ||
       VKXVOL_layer(v, &layer) != 1 || VKX_write_tag(v, 1) != 0 ||
       VKXVOL_column_defs(v, &count, &list) != 0 || VKX_write_tag(v, 65536) != 0))
    error = "schema";
  COMPRESSED_FEATURE feature{};
  FgsShapeInit(cr, &feature.shape);
  std::vector<double> xy;
  for (int32_t id = 1; id <= rows && error.empty(); ++id) {
    FgShape* shape = nullptr;
    FgShapeCreate(cr, &shape);
    int rc = 0;
    if (areas) {
      xy.clear();
      for (const auto& [x, y] : ring_of(id)) {
        xy.push_back(x);
        xy.push_back(y);
      }
      const int32_t offsets[1] = {0};
      rc = FgShapeGeneratePolygon(kVertices, 1, offsets, xy.data(), nullptr, nullptr, shape);
    } else {
      const double point[2] = {static_cast<double>(px(id)), static_cast<double>(py(id))};
      rc = FgShapeGeneratePoint(1, point, nullptr, nullptr, shape);
    }
    if (rc == 0) rc = FgsShapeMemcpy(&feature.shape, shape);
    FgShapeFree(shape);
    feature.shape.fid = id;
    if (rc == 0) rc = VK_shape_prepare_for_insert(&feature, flags);
    char name[17] = {};
    std::snprintf(name, sizeof name, "%s", name_of(id).c_str());
    int32_t oid = id;
    double value = value_of(id);
    std::string doc = blob_of(id);
    BLOB_DATA doc_value{kBlobBytes, doc.data()};
    void* values[5] = {&oid, name, &value, nullptr, &doc_value};
    int16_t indicators[5] = {2, 2, 2, 2, 2};
    if (rc != 0 || VKX_write_record(v, count, list.data(), indicators, values, &feature, nullptr) != 0)
      error = "record " + std::to_string(id);
  }
  VKS_comp_feature_free(&feature);
  FgCoordRefFree(feature.shape.coordref);
  FgCoordRefFree(cr);
  if (VKXVOL_free(v) != 0 && error.empty()) error = "close";
  VK_vakxfile_free(owner);
  return error;
}

// ogr2ogr's input: CSV with the shape as WKT, and its column types (.csvt).
std::string write_csv(const std::string& path, bool areas, int32_t rows) {
  std::ofstream types(fs::path(path).replace_extension(".csvt"));
  types << "Integer,String(16),Real,WKT\n";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "csv file";
  std::fprintf(f, "id,name,value,wkt\n");
  for (int32_t id = 1; id <= rows; ++id) {
    std::fprintf(f, "%d,%s,%.17g,", id, name_of(id).c_str(), value_of(id));
    if (areas) {
      std::fputs("\"POLYGON ((", f);
      bool first = true;
      for (const auto& [x, y] : ring_of(id)) {
        std::fprintf(f, "%s%d %d", first ? "" : ",", x, y);
        first = false;
      }
      std::fputs("))\"\n", f);
    } else {
      std::fprintf(f, "\"POINT (%d %d)\"\n", px(id), py(id));
    }
  }
  return std::fclose(f) == 0 && types.good() ? "" : "csv file";
}

// A row's shape as well-known binary (little endian).
std::vector<unsigned char> wkb_of(int32_t id, bool areas) {
  std::vector<unsigned char> wkb = {1};
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wkb.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  const auto f64 = [&](double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) wkb.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  };
  if (areas) {
    u32(3);
    u32(1);
    u32(kVertices);
    for (const auto& [x, y] : ring_of(id)) {
      f64(x);
      f64(y);
    }
  } else {
    u32(1);
    f64(px(id));
    f64(py(id));
  }
  return wkb;
}

// Bytes as hex text with a zero behind it; the text's end.
char* hex_of(char* out, const void* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    *out++ = kDigits[p[i] >> 4];
    *out++ = kDigits[p[i] & 15];
  }
  *out = 0;
  return out;
}

// \copy's input: tab-separated text, the shape as hex WKB.
std::string write_copy(const std::string& path, bool areas, int32_t rows) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "copy file";
  std::vector<char> text;
  for (int32_t id = 1; id <= rows; ++id) {
    const std::vector<unsigned char> wkb = wkb_of(id, areas);
    text.resize(2 * wkb.size() + 1);
    hex_of(text.data(), wkb.data(), wkb.size());
    std::fprintf(f, "%d\t%s\t%.17g\t%s\n", id, name_of(id).c_str(), value_of(id), text.data());
  }
  return std::fclose(f) == 0 ? "" : "copy file";
}

// --- running them ------------------------------------------------------------------

double seconds_of(const std::string& command, std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) *error = "failed (" + std::to_string(rc) + "): " + command;
  return s;
}

struct Run {
  const Served& s;
  std::string dir;

  std::string psql_args() const {
    return "psql -X -q -v ON_ERROR_STOP=1 -h " + s.host + " -p " + s.port + " -U vak -d vak";
  }

  void drop_layer(bool areas) const {
    VK_CONNECTION* c = nullptr;
    VK_ERROR error{};
    if (VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c) != 0)
      return;
    VK_layer_delete(c, table_of(areas, "vakload"), "shape");
    VK_table_delete(c, table_of(areas, "vakload"));
    VK_connection_free(c);
  }
  void drop_peers(bool areas) const {
    std::string ignored;
    // One name at a time: table_of keeps its text in one place.
    std::string drops;
    for (const char* way : {"ogr2ogr", "copy", "floor"})
      drops += std::string(" -c 'DROP TABLE IF EXISTS ") + table_of(areas, way) + "'";
    seconds_of(psql_args() + drops + " >/dev/null 2>&1", &ignored);
  }

  double vakload(bool areas, std::string* error, bool append = false) const {
    if (!append) drop_layer(areas);
    return seconds_of(std::string(VAKLOAD_PROGRAM) + " -i " + s.service + " -u vak -o " +
                          (append ? "append" : "create") + " -c " + std::to_string(kCommitInterval) + " -t " +
                          table_of(areas, "vakload") + " -f " + dir + "/rows.vkx >" + dir +
                          "/vakload.log 2>&1",
                      error);
  }
  // An append goes by COPY too (ogr2ogr's faster road; it inserts row by
  // row into an existing table otherwise).
  double ogr2ogr(bool areas, std::string* error, bool append = false) const {
    return seconds_of("ogr2ogr -f PostgreSQL 'PG:host=" + s.host + " port=" + s.port +
                          " dbname=vak user=vak' " + dir + "/rows.csv -nln " + table_of(areas, "ogr2ogr") +
                          (append ? " -append --config PG_USE_COPY YES" : " -overwrite") +
                          " -oo GEOM_POSSIBLE_NAMES=wkt -oo KEEP_GEOM_COLUMNS=NO -nlt " +
                          (areas ? "POLYGON" : "POINT") +
                          " -lco GEOMETRY_NAME=shape -lco SPATIAL_INDEX=GIST >" + dir + "/ogr2ogr.log 2>&1",
                      error);
  }
  double copy(bool areas, std::string* error) const {
    const std::string t = table_of(areas, "copy");
    return seconds_of(
        psql_args() + " -c 'DROP TABLE IF EXISTS " + t + "' -c 'CREATE TABLE " + t +
            " (id integer, name varchar(16), value double precision, shape geometry)' -c '\\copy " + t +
            " FROM " + dir + "/rows.copy' -c 'CREATE INDEX ON " + t + " USING GIST (shape)' >" + dir +
            "/copy.log 2>&1",
        error);
  }

  // The driver's floor (see the top): seconds, from the table's creation to
  // its index; with `append`, the rows written again into the table and
  // index a first call made. With `analyze` (a create), the table's
  // statistics are gathered after its index as a layer's are, and their
  // seconds kept there, apart.
  double floor(bool areas, int32_t rows, bool blob, std::string* error, bool append = false,
               double* analyze = nullptr) const {
    // Named with its schema: the session's search path puts the system's
    // schemas first.
    const std::string t = std::string("vak.") + table_of(areas, "floor");
    auto c = vak::bench::driver_connection(s);
    if (c == nullptr) {
      *error = "the driver's connection cannot be opened";
      return 0;
    }
    constexpr int32_t kBlock = 1000;
    const size_t wkb_hex = 2 * (areas ? 9 + 4 + 16 * kVertices : 21) + 1;
    std::vector<int32_t> id(kBlock);
    std::vector<char> name(kBlock * 17);
    std::vector<double> value(kBlock);
    std::vector<char> shape(kBlock * wkb_hex);
    std::vector<char> doc(kBlock * (2 * kBlobBytes + 1));
    std::vector<std::vector<SQLLEN>> indicators(5, std::vector<SQLLEN>(kBlock, SQL_NTS));
    using Column = vak::bench::FloorColumn;
    std::vector<Column> columns = {
        Column{"?", SQL_C_SLONG, SQL_INTEGER, 0, id.data(), sizeof(int32_t), indicators[0].data()},
        Column{"?", SQL_C_CHAR, SQL_VARCHAR, 16, name.data(), 17, indicators[1].data()},
        Column{"?", SQL_C_DOUBLE, SQL_DOUBLE, 0, value.data(), sizeof(double), indicators[2].data()},
        Column{"ST_GeomFromWKB(decode(?, 'hex'))", SQL_C_CHAR, SQL_LONGVARCHAR, wkb_hex, shape.data(),
               static_cast<SQLLEN>(wkb_hex), indicators[3].data()}};
    if (blob)
      columns.push_back(Column{"decode(?, 'hex')", SQL_C_CHAR, SQL_LONGVARCHAR, 2 * kBlobBytes, doc.data(),
                               2 * kBlobBytes + 1, indicators[4].data()});
    const auto start = std::chrono::steady_clock::now();
    std::string sql = "CREATE TABLE " + t +
                      " (id integer, name varchar(16), value double precision, shape geometry" +
                      (blob ? ", doc bytea)" : ")");
    bool ok = append || db_execute_ddlsql(c.get(), sql.c_str(), DB_RECORD_ERROR, DB_COMMIT) == 0;
    vak::bench::FloorInsert insert(c->hdbc, t,
                                   blob ? "id, name, value, shape, doc" : "id, name, value, shape", columns);
    int32_t written = 0;
    for (int32_t first = 1; ok && first <= rows; first += kBlock) {
      const int32_t n = std::min(kBlock, rows - first + 1);
      for (int32_t k = 0; k < n; ++k) {
        const int32_t row = first + k;
        id[k] = row;
        std::snprintf(&name[k * 17], 17, "%s", name_of(row).c_str());
        value[k] = value_of(row);
        const std::vector<unsigned char> wkb = wkb_of(row, areas);
        char* end = hex_of(&shape[k * wkb_hex], wkb.data(), wkb.size());
        indicators[3][k] = end - &shape[k * wkb_hex];
        if (blob) {
          const std::string bytes = blob_of(row);
          hex_of(&doc[k * (2 * kBlobBytes + 1)], bytes.data(), bytes.size());
          indicators[4][k] = 2 * kBlobBytes;
        }
      }
      ok = vak::bench::floor_write(c->hdbc, &insert, n, kBlock, kCommitInterval, &written);
    }
    ok = ok && db_commit_ddlsql(c.get()) == 0 &&
         (append || db_execute_ddlsql(c.get(), ("CREATE INDEX ON " + t + " USING GIST (shape)").c_str(),
                                      DB_RECORD_ERROR, DB_COMMIT) == 0);
    const auto indexed = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(indexed - start).count();
    if (ok && analyze != nullptr && !append) {
      ok = db_execute_ddlsql(c.get(), ("ANALYZE " + t).c_str(), DB_RECORD_ERROR, DB_COMMIT) == 0;
      *analyze = std::chrono::duration<double>(std::chrono::steady_clock::now() - indexed).count();
    }
    if (!ok) *error = "the driver's floor failed";
    return seconds;
  }
  // Whether vakload's table holds every row's blob byte for byte.
  std::string blobs_checked(bool areas, int32_t rows) const {
    const std::string out = dir + "/blobs.txt";
    std::string error;
    seconds_of(psql_args() + " -At -c \"SELECT count(*) FILTER (WHERE doc = convert_to(rpad('', " +
                   std::to_string(kBlobBytes) + ", 'doc ' || id || ' '), 'UTF8')) FROM " +
                   table_of(areas, "vakload") + "\" >" + out + " 2>&1",
               &error);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line == std::to_string(rows) ? "" : "vakload's blobs: " + line;
  }

  // "count digest" of a table.
  std::string digest(const char* table) const {
    const std::string out = dir + "/digest.txt";
    std::string error;
    seconds_of(
        psql_args() +
            " -At -c \"SELECT count(*) || ' ' || coalesce(sum(('x' || substr(md5(id || '|' || name || "
            "'|' || value || '|' || ST_AsText(ST_Normalize(shape))), 1, 15))::bit(60)::bigint), 0) FROM " +
            table + "\" >" + out + " 2>&1",
        &error);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return error.empty() ? line : "<" + line + ">";
  }
  // The tables hold the same rows (the copy's and the floor's are left
  // out when `with_copy` is false).
  std::string compare(bool areas, int32_t rows, bool with_copy = true) const {
    const std::string ours = digest(table_of(areas, "vakload"));
    const std::string ogr = digest(table_of(areas, "ogr2ogr"));
    const std::string copied = with_copy ? digest(table_of(areas, "copy")) : ours;
    const std::string floor = with_copy ? digest(table_of(areas, "floor")) : ours;
    if (ours.rfind(std::to_string(rows) + " ", 0) != 0) return "vakload's table: " + ours;
    if (ogr != ours || copied != ours || floor != ours)
      return "tables differ: " + ours + " / " + ogr + " / " + copied + " / " + floor;
    return "";
  }
};

std::string prepare_inputs(const std::string& dir, bool areas, int32_t rows, bool blob) {
  fs::create_directories(dir);
  if (std::string e = write_export(dir + "/rows.vkx", areas, rows, blob); !e.empty())
    return "export file: " + e;
  if (std::string e = write_csv(dir + "/rows.csv", areas, rows); !e.empty()) return e;
  return write_copy(dir + "/rows.copy", areas, rows);
}

std::string work_dir(bool areas, int32_t rows) {
  const char* tmp = std::getenv("VAK_TEST_TMP");
  return std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/bench_vakload_" +
         (areas ? "areas_" : "points_") + std::to_string(rows);
}

// The loads of a small set, compared before anything is timed.
std::string checked_first(const Served& s, bool areas, bool blob) {
  const int32_t rows = areas ? 500 : 2500;
  const std::string dir = work_dir(areas, rows);
  if (std::string e = prepare_inputs(dir, areas, rows, blob); !e.empty()) return e;
  Run run{s, dir};
  std::string error;
  run.drop_peers(areas);
  run.vakload(areas, &error);
  if (error.empty()) run.ogr2ogr(areas, &error);
  if (error.empty()) run.copy(areas, &error);
  if (error.empty()) run.floor(areas, rows, blob, &error);
  if (error.empty()) error = run.compare(areas, rows);
  if (error.empty() && blob) error = run.blobs_checked(areas, rows);
  fs::remove_all(dir);
  return error;
}

void BM_VakloadCreate(benchmark::State& state) {
  const bool areas = state.range(0) == 1;
  const auto rows = static_cast<int32_t>(state.range(1));
  const bool blob = state.range(2) == 1;
  static const std::optional<Served> s = served();
  if (!s) {
    state.SkipWithError("no served instance: set VAK_TEST_INSTANCE_HOME and VAK_TEST_INSTANCE_PGPASSFILE");
    return;
  }
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) {
    state.SkipWithError("ogr2ogr is missing: apt-get install gdal-bin");
    return;
  }
  ::setenv("VAKPASSWORD", s->password.c_str(), 1);
  ::setenv("VAKSERVER", "127.0.0.1", 1);
  ::setenv("PGPASSFILE", s->passfile.c_str(), 1);
  static std::map<std::pair<bool, bool>, std::string> checked;
  const auto key = std::make_pair(areas, blob);
  if (!checked.count(key)) checked[key] = checked_first(*s, areas, blob);
  if (!checked[key].empty()) {
    state.SkipWithError(("outputs differ before timing: " + checked[key]).c_str());
    return;
  }
  const std::string dir = work_dir(areas, rows);
  if (std::string e = prepare_inputs(dir, areas, rows, blob); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  Run run{*s, dir};
  double ours = 0, ogr = 0, copied = 0, floor = 0, analyze = 0;
  for (auto _ : state) {
    std::string error;
    run.drop_peers(areas);
    ours = run.vakload(areas, &error);
    if (error.empty()) ogr = run.ogr2ogr(areas, &error);
    if (error.empty()) copied = run.copy(areas, &error);
    if (error.empty()) floor = run.floor(areas, rows, blob, &error, false, &analyze);
    if (error.empty()) error = run.compare(areas, rows);
    if (error.empty() && blob) error = run.blobs_checked(areas, rows);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(ours);
  }
  state.counters["vakload_rows_s"] = rows / ours;
  state.counters["ogr2ogr_rows_s"] = rows / ogr;
  state.counters["copy_rows_s"] = rows / copied;
  state.counters["ogr2ogr_over_vakload"] = ogr / ours;
  state.counters["copy_over_vakload"] = copied / ours;
  state.counters["floor_rows_s"] = rows / floor;
  state.counters["floor_over_vakload"] = floor / ours;
  // A layer's create ends with its statistics gathered; the floor's table
  // then gathers its own, beside.
  state.counters["floor_analyzed_over_vakload"] = (floor + analyze) / ours;
  run.drop_layer(areas);
  run.drop_peers(areas);
  fs::remove_all(dir);
}

// The same rows appended to the tables the creates made.
void BM_VakloadAppend(benchmark::State& state) {
  const bool areas = state.range(0) == 1;
  const auto rows = static_cast<int32_t>(state.range(1));
  const bool blob = state.range(2) == 1;
  static const std::optional<Served> s = served();
  if (!s) {
    state.SkipWithError("no served instance: set VAK_TEST_INSTANCE_HOME and VAK_TEST_INSTANCE_PGPASSFILE");
    return;
  }
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) {
    state.SkipWithError("ogr2ogr is missing: apt-get install gdal-bin");
    return;
  }
  ::setenv("VAKPASSWORD", s->password.c_str(), 1);
  ::setenv("VAKSERVER", "127.0.0.1", 1);
  ::setenv("PGPASSFILE", s->passfile.c_str(), 1);
  const std::string dir = work_dir(areas, rows);
  if (std::string e = prepare_inputs(dir, areas, rows, blob); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  Run run{*s, dir};
  double ours = 0, ogr = 0, floor = 0;
  for (auto _ : state) {
    std::string error;
    run.drop_peers(areas);
    run.vakload(areas, &error);
    if (error.empty()) run.ogr2ogr(areas, &error);
    if (error.empty()) run.floor(areas, rows, blob, &error);
    if (error.empty()) error = run.compare(areas, rows, false);
    if (error.empty()) ours = run.vakload(areas, &error, true);
    if (error.empty()) ogr = run.ogr2ogr(areas, &error, true);
    if (error.empty()) floor = run.floor(areas, rows, blob, &error, true);
    if (error.empty()) error = run.compare(areas, 2 * rows, false);
    if (error.empty() && run.digest(table_of(areas, "floor")) != run.digest(table_of(areas, "vakload")))
      error = "the floor's table differs";
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(ours);
  }
  state.counters["vakload_rows_s"] = rows / ours;
  state.counters["ogr2ogr_rows_s"] = rows / ogr;
  state.counters["ogr2ogr_over_vakload"] = ogr / ours;
  state.counters["floor_rows_s"] = rows / floor;
  state.counters["floor_over_vakload"] = floor / ours;
  run.drop_layer(areas);
  run.drop_peers(areas);
  fs::remove_all(dir);
}

BENCHMARK(BM_VakloadAppend)
    ->ArgNames({"areas", "rows", "blob"})
    ->Args({0, 100000, 0})
    ->Args({0, 100000, 1})
    ->Args({0, 1000000, 0})
    ->Args({1, 100000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_VakloadCreate)
    ->ArgNames({"areas", "rows", "blob"})
    ->Args({0, 10000, 0})
    ->Args({0, 100000, 0})
    ->Args({0, 100000, 1})
    ->Args({0, 1000000, 0})
    ->Args({1, 1000, 0})
    ->Args({1, 10000, 0})
    ->Args({1, 100000, 0})
    ->Args({1, 100000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
