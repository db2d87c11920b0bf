// A box query over a layer of squares, or of points, that returns a share
// of them, served by a worker on a socket (QueryLayer,
// SetSpatialConstraints with an exact intersection test, ExecuteSql,
// NextBuffer to the last buffer, every row decoded), beside the peer doing
// the same work: the same SELECT and the same box on PostGIS through libpq
// in text mode on a connection opened beforehand (the query alone, without
// a client program's start and login), every value of the same columns
// read (the shape as well-known binary). The peer of the squares tests
// ST_Intersects; the peer of the points is the "shape && box" query a map
// server sends for a window (no point lies on the box's edge, so the exact
// test and the boxes' overlap select the same rows). Before anything is
// timed the two are compared: the same ids, and per row the same number of
// shape points.
// Arguments: rows in the layer (10,000, 100,000 and 1,000,000), the share
// of them in the box (percent), ids alone (1) or id and shape (0), the
// worker's channel encoding (0 native, 1 XDR), the connection (1 a socket
// pair, 3 a loopback TCP connection to the worker's port, as a client on
// the network has it) and the layer (0 squares, 1 points; the peer takes
// it as its fourth). Between the two, the driver's floor: the peer's query
// read through the worker's own kind of database connection (the same
// driver and options) in blocks of 1,000 rows bound column-wise, every
// value touched and nothing else done; what any reader through the driver
// pays before the worker does any work. Reports rows per second of each, the worker's peak
// resident memory (worker_peak_kB): the same at every size when the fetch
// holds one block of rows at a time (flat memory), and the worker's CPU time
// a query (worker_cpu_ms, in clock ticks of 10 ms: compare it over several
// repetitions).
// Run with the environment of a cluster (scripts/pg env); each size makes
// its table in the run's own database (about a minute for 1,000,000 rows).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include "base/flags.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "geometry/envelope.h"
#include "geometry/relation.h"
#include "libpq_peer.h"
#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/record_helpers.h"
#include "svrsys/regcache.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_bench.h"

namespace {

namespace wt = vak::worker_test;
using vak::bench::cpu_ms;
using vak::bench::PeerConnection;
using vak::bench::read_long;
using vak::bench::session;
constexpr int kSrid = vak::bench::kLayerSrid;

// The layer of `rows` squares: side x side squares of 0.8 plane units, one
// per unit cell; the box is the bottom share of the grid, so that share of
// the squares intersect it and no square touches its edge. A point layer
// has one point in the middle of each cell instead.
struct Layer {
  bool points = false;
  int64_t rows = 0;
  int64_t side = 0;
  int64_t percent = 10;  // of the rows of squares in the box
  int32_t id = 0;
  std::string table;  // vak.bench_fetch_<rows>
  std::string name;   // bench_fetch_<rows>
  // A whole number of rows of squares: the share when the side is a
  // multiple of 100, at least one.
  int64_t top_rows() const { return std::max<int64_t>(side * percent / 100, 1); }
  double top() const { return static_cast<double>(top_rows()); }
  int64_t selected() const { return top_rows() * side; }
  std::string box_sql() const {
    return "ST_SetSRID(ST_MakeEnvelope(0, 0, " + std::to_string(side) + ", " + std::to_string(top()) + "), " +
           std::to_string(kSrid) + ")";
  }
};

Layer layer_of(int64_t rows, int64_t percent, bool points) {
  Layer l;
  l.points = points;
  l.percent = percent;
  l.side = static_cast<int64_t>(std::sqrt(static_cast<double>(rows)));
  l.rows = l.side * l.side;
  l.id = (points ? 70 : 60) + static_cast<int32_t>(std::log10(static_cast<double>(rows)));
  l.name = std::string(points ? "bench_fetch_points_" : "bench_fetch_") + std::to_string(rows);
  l.table = "vak." + l.name;
  return l;
}

// Makes the table, its index and the layer rows once per run; the
// registration goes into the instance's shared segment too.
std::string prepare(vak::testing::OdbcSession& s, const Layer& l) {
  static std::map<int32_t, std::string> made;
  if (auto it = made.find(l.id); it != made.end()) return it->second;
  const std::string side = std::to_string(l.side), srid = std::to_string(kSrid);
  const std::string shape = l.points ? "ST_MakePoint((g % " + side + ") + 0.5, (g / " + side + ") + 0.5)"
                                     : "ST_MakeEnvelope((g % " + side + ") + 0.1, (g / " + side +
                                           ") + 0.1, (g % " + side + ") + 0.9, (g / " + side + ") + 0.9)";
  const std::string fill = "INSERT INTO " + l.table + " SELECT g, 'square ' || g, ST_SetSRID(" + shape +
                           ", " + srid + ") FROM generate_series(0, " + std::to_string(l.rows - 1) + ") AS g";
  const std::string error = vak::bench::make_layer(
      s, l.name, l.id, "objectid integer, name varchar(20), shape vakext.st_geometry", {fill},
      l.points ? FG_SHAPE_POINT : FG_SHAPE_AREA, l.points ? VK_LAYER_POINT : VK_LAYER_AREA, l.side);
  made[l.id] = error;
  return error;
}

// What a fetch gave: per id the shape's point count.
using Fetched = std::map<int32_t, int32_t>;

// A worker client that runs the box query.
struct Reader {
  std::unique_ptr<wt::Worker> w;
  int32_t kind = 0;
  int32_t stream = 0;
  // The stream's read buffer, kept from query to query as the client
  // library keeps it.
  std::unique_ptr<STREAM_BUFFER, void (*)(STREAM_BUFFER*)> sb{nullptr, [](STREAM_BUFFER* b) { SB_free(b); }};

  std::string open(int32_t channel_kind, int32_t connection_type) {
    kind = channel_kind;
    wt::StartOptions o;
    o.channel_kind = kind;
    o.connection_type = connection_type;
    w = wt::start(o);
    if (!w || !w->ready()) return "worker not started";
    CHANL_IO* ch = w->channel();
    CH_write_long(ch, 44);
    CH_flush(ch);
    stream = read_long(ch);
    for (int i = 0; i < 4; ++i) read_long(ch);
    return stream > 0 ? "" : "CreateStream " + std::to_string(stream);
  }

  // The query, its filter and the fetch of every buffer. Rows counted; with
  // `out` every id and its shape's point count kept.
  std::string run(const Layer& l, bool ids_only, int64_t* rows, Fetched* out) {
    CHANL_IO* ch = w->channel();
    CH_write_long(ch, 53);
    CH_write_long(ch, stream);
    const std::vector<const char*> names =
        ids_only ? std::vector<const char*>{"objectid"} : std::vector<const char*>{"objectid", "shape"};
    CH_write_short(ch, static_cast<int16_t>(names.size()));
    for (const char* c : names) CH_write_string(ch, c);
    std::string table = l.table;
    char* tables[1] = {table.data()};
    VK_SQL_CONSTRUCT construct{1, tables, nullptr};
    CH_write_construct(ch, &construct);
    CH_flush(ch);
    if (const int32_t rc = read_long(ch); rc != 0) return "QueryLayer " + std::to_string(rc);
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    if (CH_read_column_def(ch, &n, &defs) != 0) return "columns";
    std::vector<COLUMN_DEF> columns(defs, defs + n);
    std::free(defs);
    std::vector<FgCoordRef*> refs;
    for (const COLUMN_DEF& c : columns) {
      if (c.type != VK_SHAPE) continue;
      read_long(ch);  // eflags
      FgCoordRef* r = nullptr;
      FgCoordRefCreate(&r);
      CH_read_coordref(ch, r);
      refs.push_back(r);
    }
    for (FgCoordRef* r : refs) FgCoordRefFree(r);

    // The box in system units (origin -10, 1000 units a plane unit).
    auto u = [](double v) { return static_cast<int32_t>((v + 10) * 1000); };
    COMPRESSED_FEATURE box{};
    std::memcpy(box.shape.tag, "HiL", 4);
    FgsShapeAllocate(&box.shape, 5, 0, 0);
    const double right = static_cast<double>(l.side), top = l.top();
    const POINT corners[5] = {
        {u(0), u(0)}, {u(right), u(0)}, {u(right), u(top)}, {u(0), u(top)}, {u(0), u(0)}};
    for (int i = 0; i < 5; ++i) box.shape.points[i] = corners[i];
    box.shape.num_points = 5;
    box.shape.entity = FG_SHAPE_AREA;
    FgsNvelop(&box.shape);
    FgCoordRefCreate(&box.shape.coordref);
    FgCoordRefSetXY(box.shape.coordref, -10, -10, 1000);
    FgCoordRefSetSrId(box.shape.coordref, kSrid);
    VK_FILTER filter{};
    std::snprintf(filter.table, sizeof filter.table, "%s", l.table.c_str());
    std::snprintf(filter.column, sizeof filter.column, "shape");
    filter.filter_type = VK_SHAPE_FILTER;
    filter.shape = &box;
    filter.method = SM_ET_OR_AI;
    filter.truth = 1;
    CH_write_long(ch, 55);
    CH_write_long(ch, stream);
    CH_write_short(ch, 2);
    CH_write_long(ch, 0);
    CH_write_filter_array(ch, 1, &filter);
    CH_flush(ch);
    const int32_t set = read_long(ch);
    FgCoordRefFree(box.shape.coordref);
    box.shape.coordref = nullptr;
    VKS_comp_feature_free(&box);
    if (set != 0) return "SetSpatialConstraints " + std::to_string(set);
    CH_write_long(ch, 50);
    CH_write_long(ch, stream);
    CH_flush(ch);
    if (const int32_t rc = read_long(ch); rc != 0) return "ExecuteSql " + std::to_string(rc);

    if (!sb) {
      STREAM_BUFFER* made = nullptr;
      if (SB_init(SB_READ_BUFFER, 4096, 65536, 512, kind, &made) != 0) return "buffer";
      sb.reset(made);
    }
    ROW_POINTERS row{};
    row.column_count = static_cast<int16_t>(columns.size());
    row.columns = columns.data();
    std::string error;
    if (VKS_allocate_row_pointers(&row, 0) != 0) error = "row";
    *rows = 0;
    for (bool last = false; error.empty() && !last;) {
      CH_write_long(ch, 52);
      CH_write_long(ch, stream);
      CH_flush(ch);
      if (const int rc = SB_receive_buffer(ch, sb.get()); rc != 0) {
        error = "NextBuffer " + std::to_string(rc);
        break;
      }
      if (SB_is_out_of_band(sb.get()) == 1) {
        if (VKS_read_out_of_band_row(ch, &row, 1) != 0) error = "out-of-band row";
        ++*rows;
        continue;
      }
      while (SB_get_row(sb.get(), &row) == 0) {
        ++*rows;
        if (out != nullptr)
          (*out)[*static_cast<int32_t*>(row.value_buffers[0])] =
              ids_only ? 0 : static_cast<COMPRESSED_FEATURE*>(row.value_buffers[1])->shape.num_points;
      }
      last = SB_is_last(sb.get()) == 1;
    }
    VKS_free_row_pointers(&row);
    return error;
  }
};

// psql with the same selection; its output to `out_file`.
std::string psql(const std::string& query, const char* out_file) {
  const auto facts = vak::testing::pg_facts();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("PGPASSFILE", facts->passfile.c_str(), 1);
    if (freopen(out_file, "w", stdout) == nullptr) _exit(127);
    execlp("psql", "psql", "-X", "-q", "-A", "-t", "-h", facts->host.c_str(), "-p", facts->port.c_str(), "-U",
           facts->superuser.c_str(), "-d", wt::database().c_str(), "-c", query.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "psql failed";
}

std::string selection(const Layer& l, const std::string& columns) {
  if (l.points) return "SELECT " + columns + " FROM " + l.table + " WHERE shape && " + l.box_sql();
  return "SELECT " + columns + " FROM " + l.table + " WHERE ST_Intersects(shape, " + l.box_sql() + ")";
}

// The worker's rows against psql's: the same ids, the same point counts.
std::string compare(const Layer& l, bool ids_only, const Fetched& got) {
  const std::string file = "/tmp/bench_fetch_" + std::to_string(::getpid()) + ".txt";
  const char* columns = ids_only ? "objectid, 0" : "objectid, ST_NPoints(shape)";
  if (const std::string e = psql(selection(l, columns) + " ORDER BY 1", file.c_str()); !e.empty()) return e;
  Fetched expected;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    int id = 0, points = 0;
    while (std::fscanf(f, "%d|%d", &id, &points) == 2) expected[id] = points;
    std::fclose(f);
  }
  ::unlink(file.c_str());
  if (expected.empty()) return "psql selected nothing";
  if (static_cast<int64_t>(expected.size()) != l.selected()) return "psql did not select the box's rows";
  if (got != expected)
    return "the worker's rows differ from psql's (" + std::to_string(got.size()) + " against " +
           std::to_string(expected.size()) + ")";
  return "";
}

// The worker's resident memory at its peak (kB).
long peak_kb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  std::fclose(f);
  return kb;
}

// The case's layer (rows and percent its first two arguments, the layer
// kind the argument at `points_arg`), made once per run. False, with the
// case skipped, without a database or when the layer cannot be made.
bool layer_ready(benchmark::State& state, int points_arg, Layer* out) {
  auto s = session();
  if (!s || !wt::instance_status().empty()) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return false;
  }
  *out = layer_of(state.range(0), state.range(1), state.range(points_arg) != 0);
  if (const std::string e = prepare(*s, *out); !e.empty()) {
    state.SkipWithError(e.c_str());
    return false;
  }
  return true;
}

// Arguments: rows, percent, ids only, channel kind, connection type, points.
void BM_WorkerFetchBox(benchmark::State& state) {
  Layer l;
  if (!layer_ready(state, 5, &l)) return;
  const bool ids_only = state.range(2) != 0;
  Reader r;
  if (const std::string e =
          r.open(static_cast<int32_t>(state.range(3)), static_cast<int32_t>(state.range(4)));
      !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  int64_t rows = 0;
  Fetched got;
  if (std::string e = r.run(l, ids_only, &rows, &got);
      !e.empty() || !(e = compare(l, ids_only, got)).empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  double seconds = 0;
  const double cpu_before = cpu_ms(r.w->pid());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (const std::string e = r.run(l, ids_only, &rows, nullptr); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations() / seconds);
  state.counters["worker_peak_kB"] = static_cast<double>(peak_kb(r.w->pid()));
  // The worker's CPU time a query: what load on a shared machine changes
  // least.
  state.counters["worker_cpu_ms"] =
      (cpu_ms(r.w->pid()) - cpu_before) / static_cast<double>(state.iterations());
}

// The driver alone (see the top). Arguments: rows, percent, ids only, points.
void BM_DriverBox(benchmark::State& state) {
  Layer l;
  if (!layer_ready(state, 3, &l)) return;
  // The data source "vak" of the harness's private data-source folder: its
  // database, as the workers open it.
  const auto facts = vak::testing::pg_facts();
  db_connection* opened = nullptr;
  const int rc =
      DB_instance_open("", facts->superuser.c_str(),
                       vak::testing::pg_password(*facts, facts->superuser).c_str(), nullptr, 0, &opened);
  const auto close = [](db_connection* x) { DB_instance_close(x); };
  const std::unique_ptr<db_connection, decltype(close)> connection(opened, close);
  db_connection* c = connection.get();
  if (rc != 0) {
    state.SkipWithError("the driver's connection cannot be opened");
    return;
  }
  const bool ids_only = state.range(2) != 0;
  const std::string query = selection(l, ids_only ? "objectid" : "objectid, ST_AsBinary(shape)");
  // A block as the worker fetches it; room for a square's well-known binary
  // as the hex text the worker binds a shape as (two digits a byte and the
  // driver's terminator).
  constexpr int kBlock = 1000;
  constexpr SQLLEN kRoom = 2 * 128 + 1;
  std::vector<int32_t> id(kBlock);
  std::vector<SQLLEN> id_indicator(kBlock);
  std::vector<unsigned char> wkb(static_cast<size_t>(kBlock) * kRoom);
  std::vector<SQLLEN> wkb_indicator(kBlock);
  int64_t sum = 0;
  // Reads the result whole; the rows read, -1 on a failure.
  const auto read_all = [&]() -> int64_t {
    db_cli cli;
    db_cli_init(c, &cli);
    int rc = db_cli_prepare(&cli, query.c_str());
    if (rc == 0) rc = db_cli_define_by_pos(&cli, SQL_C_SLONG, id.data(), 0, id_indicator.data());
    if (rc == 0 && !ids_only)
      rc = db_cli_define_by_pos(&cli, SQL_C_CHAR, wkb.data(), kRoom, wkb_indicator.data());
    if (rc == 0) rc = db_cli_execute_stmt(&cli, kBlock);
    int64_t n = 0;
    while (rc == 0 && db_cli_fetch(&cli) == 0) {
      for (SQLULEN i = 0; i < cli.rows_fetched; ++i) sum += id[i] + (ids_only ? 0 : wkb_indicator[i]);
      n += static_cast<int64_t>(cli.rows_fetched);
    }
    db_cli_free(&cli);
    db_commit_ddlsql(c);
    return rc == 0 ? n : -1;
  };
  // Once before the timing, as the peer's check runs before its own: the
  // session's first statement loads the spatial extension.
  if (const int64_t n = read_all(); n != l.selected()) {
    state.SkipWithError(("the driver read " + std::to_string(n) + " rows").c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (read_all() != l.selected()) {
      state.SkipWithError("the driver's rows changed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["rows"] = static_cast<double>(l.selected());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(l.selected()) * state.iterations() / seconds);
}

// Arguments: rows, percent, ids only, points.
void BM_PsqlBox(benchmark::State& state) {
  Layer l;
  if (!layer_ready(state, 3, &l)) return;
  PeerConnection peer;
  if (!peer.error().empty()) {
    state.SkipWithError(peer.error().c_str());
    return;
  }
  const std::string query = selection(l, state.range(2) != 0 ? "objectid" : "objectid, ST_AsBinary(shape)");
  int64_t bytes = 0;
  if (peer.run(query, &bytes) != l.selected()) {
    state.SkipWithError(("the peer's rows differ: " + peer.error()).c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (peer.run(query, &bytes) < 0) {
      state.SkipWithError(peer.error().c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows"] = static_cast<double>(l.selected());
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(l.selected()) * state.iterations() / seconds);
}

// Each case runs the worker and then its peer, back to back, so that the
// two see the same load on a shared machine.
// A case reads about 200,000 rows over its iterations (at least 2): a
// small window's few milliseconds are timed often enough to stand above a
// shared machine's noise, a large one's seconds twice.
// VAK_BENCH_ITERATIONS sets every case's count instead (to profile a case
// over a long run).
int64_t iterations_for(int64_t rows, int64_t percent) {
  if (const char* fixed = std::getenv("VAK_BENCH_ITERATIONS"); fixed != nullptr && std::atoi(fixed) > 0)
    return std::atoi(fixed);
  return std::max<int64_t>(2, std::min<int64_t>(200, 20000000 / std::max<int64_t>(rows * percent, 1)));
}

bool register_cases() {
  auto pair = [](int64_t rows, int64_t percent, int64_t ids_only, int64_t kind, int64_t connection,
                 int64_t points = 0) {
    const int64_t iterations = iterations_for(rows, percent);
    benchmark::RegisterBenchmark("BM_WorkerFetchBox", BM_WorkerFetchBox)
        ->ArgNames({"rows", "percent", "ids", "xdr", "connection", "points"})
        ->Args({rows, percent, ids_only, kind, connection, points})
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond);
    if (kind == 0 && connection == 3)
      benchmark::RegisterBenchmark("BM_DriverBox", BM_DriverBox)
          ->ArgNames({"rows", "percent", "ids", "points"})
          ->Args({rows, percent, ids_only, points})
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PsqlBox", BM_PsqlBox)
        ->ArgNames({"rows", "percent", "ids", "points"})
        ->Args({rows, percent, ids_only, points})
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond);
  };
  for (int64_t rows : {10000, 100000, 1000000})
    for (int64_t percent : {1, 50, 100})
      for (int64_t ids_only : {0, 1}) pair(rows, percent, ids_only, 0, 3);
  // Windows over a point layer beside the "&&" query; a tenth is where a
  // cursor planned for its first rows would leave the spatial index.
  for (int64_t rows : {100000, 1000000})
    for (int64_t percent : {1, 10, 50, 100})
      for (int64_t ids_only : {0, 1}) pair(rows, percent, ids_only, 0, 3, 1);
  pair(1000000, 10, 0, 0, 1);  // a socket pair
  pair(1000000, 10, 0, 1, 3);  // XDR
  return true;
}

[[maybe_unused]] const bool registered = register_cases();

}  // namespace
