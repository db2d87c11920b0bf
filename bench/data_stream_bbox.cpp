// A box query over a layer of 1,000,000 squares (VAK_BENCH_ROWS to change)
// that returns a tenth of them, fetched row by row through a database
// stream (shape decoded into the caller's feature), beside psql running the
// same query on PostGIS into /dev/null. Reports rows per second of both; the
// stream's goal is at least 0.9 of psql's.
// Run with the environment of an instance made by scripts/run (its database
// holds the system tables); the first run makes the table vak.bench_squares
// and its layer rows.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/rules.h"
#include "dbcore/stream.h"
#include "dbdata/stream.h"
#include "geometry/envelope.h"
#include "geometry/relation.h"
#include "protocol/compressed_feature.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "testing/pg.h"

namespace {

// Builds a grid of squares on first use, then times a box query over its bottom tenth through two
// paths. The stream cases share one routine that opens a connection, prepares the table, describes
// the query and drains a new stream on each pass; they differ in the spatial method they hand
// over. The psql case runs a child process per pass and neither makes nor checks the table, so it
// needs one that a stream case has already prepared. Grid side and box height derive from one row
// count, which keeps both queries on the same selection.
constexpr int kSrid = 9001;
constexpr int kLayer = 9001;

int64_t rows_wanted() {
  const char* v = std::getenv("VAK_BENCH_ROWS");
  const long n = v != nullptr ? std::atol(v) : 1000000;
  // atol gives 0 for text that is not a number, so such a value falls back to a million rows, as
  // does anything up to 100.
  return n > 100 ? n : 1000000;
}

// The grid is side x side squares of 0.8 plane units, one per unit cell.
int64_t side() { return static_cast<int64_t>(std::sqrt(static_cast<double>(rows_wanted()))); }

// Answers the connection's lookup of a table's registration from memory, naming objectid as the
// row id column. It is handed over in the settings when the connection is opened.
int registration(void*, const char*, const char*, const char* table, REGISTRATION* out) {
  if (std::strcmp(table, "bench_squares") != 0) return vak::VK_TABLE_NOTREGISTERED;
  *out = REGISTRATION{};
  // Four bytes take in the terminating zero of the three-letter tag.
  std::memcpy(out->tag, "ReG", 4);
  std::snprintf(out->rowid_column, sizeof out->rowid_column, "objectid");
  out->object_flags = VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM | VK_REG_HAS_LAYER;
  return 0;
}

// Each statement is committed on its own, and true means a return code of 0. This also lets a
// plain SELECT serve as a test for whether a table exists.
bool run(db_connection* c, const std::string& sql) {
  return db_execute_ddlsql(c, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT) == 0;
}

// Makes the table and its layer rows when missing (the system tables must
// be there).
bool prepare(db_connection* c, std::string* error) {
  if (!run(c, "SELECT 1 FROM vak.layers LIMIT 1")) {
    *error = "the database has no system tables: prepare an instance first (scripts/run)";
    return false;
  }
  // The table holds n * n rows, the largest square not above the wanted count: 1,000,000 gives n =
  // 1000, while 500,000 gives n = 707 and 499,849 rows.
  const int64_t n = side();
  char current[33] = {};
  DB_database_get_current(c, current);
  const std::string s = std::to_string(n);
  const std::string srid = std::to_string(kSrid), layer = std::to_string(kLayer);
  bool ok = true;
  // Row g lies in column g % n and line g / n (integer division). With n = 1000, g = 2345 becomes
  // the square from (345.1, 2.1) to (345.9, 2.9). The index is built after the load, which is
  // cheaper than updating it row by row, and ANALYZE then gives the planner its statistics. The &&
  // chain stops at the first failure.
  if (!run(c, "SELECT 1 FROM vak.bench_squares LIMIT 1"))
    ok = run(c,
             "CREATE TABLE vak.bench_squares (objectid integer, name varchar(20), shape "
             "vakext.st_geometry)") &&
         run(c, "INSERT INTO vak.bench_squares SELECT g, 'square ' || g, ST_SetSRID(ST_MakeEnvelope((g % " +
                    s + ") + 0.1, (g / " + s + ") + 0.1, (g % " + s + ") + 0.9, (g / " + s + ") + 0.9), " +
                    srid + ") FROM generate_series(0, " + std::to_string(n * n - 1) + ") AS g") &&
         run(c, "CREATE INDEX bench_squares_ix ON vak.bench_squares USING GIST (shape)") &&
         run(c, "ANALYZE vak.bench_squares");
  // The layer's rows, each made once.
  ok = ok &&
       run(c,
           "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
           "falsem, munits, srtext) SELECT " +
               srid +
               ", 'bench', -10, -10, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT EXISTS (SELECT 1 FROM "
               "vak.spatial_references WHERE srid = " +
               srid + ")") &&
       run(c,
           "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
           "f_geometry_column, geometry_type, srid) SELECT '" +
               std::string(current) + "', 'vak', 'bench_squares', 'shape', 8, " + srid +
               " WHERE NOT EXISTS (SELECT 1 FROM vak.geometry_columns WHERE f_table_name = "
               "'bench_squares')") &&
       run(c,
           "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
           "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
           "optimal_array_size, stats_date, minimum_id) SELECT " +
               layer + ", '" + current + "', 'vak', 'bench_squares', 'shape', 0, 0, 0, " + s + ", " + s +
               ", 0, " + srid +
               ", 0, 'bench', 16, NULL, NULL, NULL, 1 WHERE NOT EXISTS (SELECT 1 FROM "
               "vak.layers WHERE layer_id = " +
               layer + ")");
  if (!ok) *error = DB_instance_get_xerr(c).message;
  return ok;
}

// The tenth of the layer the query selects, in plane units.
double box_top() { return static_cast<double>(side()) / 10.0; }

// System units of a plane value (origin -10, 1000 units).
int32_t su(double v) { return static_cast<int32_t>((v + 10) * 1000); }

// Runs the whole stream case for one spatial method. Set-up stays outside the timed loop, and a
// failed set-up skips the case with a message instead of reporting a rate.
void stream_query(benchmark::State& state, int32_t method) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return;
  }
  const std::string password = vak::testing::pg_password(*facts, facts->user);
  db_instance_settings settings;
  settings.registration_by_name = &registration;
  db_connection* c = nullptr;
  std::string error;
  // prepare runs only on an opened connection. If the opening fails, error is still empty and the
  // message comes from the connection alone.
  if (DB_instance_open("", facts->user.c_str(), password.c_str(), &settings, 0, &c) != 0 ||
      !prepare(c, &error)) {
    state.SkipWithError(("set-up failed: " + error + DB_instance_get_xerr(c).message).c_str());
    DB_instance_close(c);
    return;
  }
  db_stream_settings spec;
  const int32_t values[10] = {4096, 65536, 10, 100, 60000, 20000, 60000, 0, 10, 65536};
  // The ten values are copied as one block, so their order must follow the layout of spec.spec.
  std::memcpy(spec.spec, values, sizeof values);
  // The query description takes non-const char pointers, hence writable strings. They must outlive
  // the loop, because info points into them on every pass.
  std::string column0 = "objectid", column1 = "name", column2 = "shape", table = "vak.bench_squares";
  char* columns[3] = {column0.data(), column1.data(), column2.data()};
  char* tables[1] = {table.data()};
  VK_QUERYINFO info{};
  VKS_initialize_queryinfo(&info);
  info.num_columns = 3;
  info.columns = columns;
  info.construct.num_tables = 1;
  info.construct.tables = tables;
  // The search shape: the bottom tenth of the grid.
  COMPRESSED_FEATURE box{};
  const double top = box_top(), right = static_cast<double>(side());
  FgsShapeAllocate(&box.shape, 5, 0, 0);
  // The ring is closed by repeating its first corner. In system units, n = 1000 gives x from 10000
  // to 1010000 and y from 10000 to 110000.
  const POINT corners[5] = {
      {su(0), su(0)}, {su(right), su(0)}, {su(right), su(top)}, {su(0), su(top)}, {su(0), su(0)}};
  for (int i = 0; i < 5; ++i) box.shape.points[i] = corners[i];
  box.shape.num_points = 5;
  box.shape.entity = FG_SHAPE_AREA;
  // The envelope is computed from the points, so this must follow their filling; its four bounds
  // are passed with the filter below.
  FgsNvelop(&box.shape);
  VK_FILTER filter{};
  filter.filter_type = VK_SHAPE_FILTER;
  filter.shape = &box;
  filter.method = method;
  filter.truth = 1;
  int64_t rows = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The clock covers the stream's whole life, from init to release, but not the opening of the
    // connection.
    const auto start = std::chrono::steady_clock::now();
    db_stream* s = nullptr;
    DB_stream_init(&s, c, facts->user.c_str(), spec);
    int r = DB_stream_init_query_layer(s, &info, nullptr, nullptr, nullptr);
    if (r == 0)
      r = DB_stream_set_spatial_constraints(s, 1, &filter, box.shape.envelope.minx, box.shape.envelope.miny,
                                            box.shape.envelope.maxx, box.shape.envelope.maxy, 0);
    int32_t id = 0;
    char name[21] = {};
    COMPRESSED_FEATURE shape{};
    // Output addresses in the order of the column list: objectid, name, shape. The same array goes
    // to the execute and to each fetch.
    void* row[3] = {&id, name, &shape};
    int16_t ind[3];
    int32_t row_id = 0;
    if (r == 0) r = DB_stream_execute_query(s, 0, 0, row);
    rows = 0;
    while (r == 0 && (r = DB_stream_fetch_row(s, 0, row, ind, nullptr, &row_id)) == 0) ++rows;
    // The fetch loop ends on the first non-zero code. VK_FINISHED is the normal end; any other
    // code, including one from an earlier step that kept the loop from starting, is reported as a
    // failure.
    if (r != vak::VK_FINISHED) state.SkipWithError(("query failed: " + std::to_string(r)).c_str());
    // One feature receives the shapes of all rows in a pass, so it is freed once, after the last
    // fetch.
    VKS_comp_feature_free(&shape);
    DB_stream_release(s);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  VKS_comp_feature_free(&box);
  state.counters["rows"] = static_cast<double>(rows);
  // rows is the count of the last pass and seconds the sum over all passes: 100,000 rows in 3
  // passes taking 1.5 s in total give 200,000 rows per second.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations() / seconds);
  DB_instance_close(c);
}

void BM_StreamBoxEnvelope(benchmark::State& state) { stream_query(state, SM_ENVP); }
BENCHMARK(BM_StreamBoxEnvelope)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StreamBoxExact(benchmark::State& state) { stream_query(state, SM_ET_OR_AI); }
BENCHMARK(BM_StreamBoxExact)->Iterations(3)->Unit(benchmark::kMillisecond);

// psql running the same selection (ids, names and shapes as binary) into
// /dev/null.
void BM_PsqlBox(benchmark::State& state) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return;
  }
  const std::string top = std::to_string(box_top()), right = std::to_string(side());
  // The && operator compares bounding boxes. The box is given here in plane units, not in the
  // system units of the stream's filter.
  const std::string query =
      "SELECT objectid, name, ST_AsBinary(shape) FROM vak.bench_squares WHERE shape && "
      "ST_SetSRID(ST_MakeEnvelope(0, 0, " +
      right + ", " + top + "), " + std::to_string(kSrid) + ")";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Each pass starts a new psql, so its time includes process start and login as well as the
    // query.
    const pid_t pid = fork();
    if (pid == 0) {
      // Set in the child only, which leaves the benchmark's own environment unchanged.
      setenv("PGPASSFILE", facts->passfile.c_str(), 1);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
      execlp("psql", "psql", "-X", "-q", "-h", facts->host.c_str(), "-p", facts->port.c_str(), "-U",
             facts->user.c_str(), "-d", facts->database.c_str(), "-c", query.c_str(),
             static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit ends the child without running the parent's exit
      // handlers or flushing its copied output buffers.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // psql's output is discarded, so the row count is computed instead: 1000 * 1000 / 10 = 100,000.
  const double rows = static_cast<double>(side()) * static_cast<double>(side()) / 10.0;
  state.counters["rows_per_s"] = benchmark::Counter(rows * state.iterations() / seconds);
}
BENCHMARK(BM_PsqlBox)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
