// Loading a layer through a worker on a loopback TCP connection, as a new
// user does it: an insert stream in buffered write mode, no user
// transaction (the rows are committed every AUTOCOMMIT rows, 1,000, and at
// the flush), into a layer table with its GiST index. Points, and areas of 100 vertices.
// Beside it the peer doing the same work on the same cluster: psql's \copy
// of the same rows (id, name, the shape as well-known binary) into a table
// with a geometry column, without an index, with the index built after, and
// into the table with its index already there (the index kept row by row,
// as the worker's load keeps the layer's).
// The bulk load (BM_ServedLoadOnlyLoad) is the same load with the layer
// switched to load-only mode first (its index dropped) and back to normal
// mode after (its index built and analysed), both switches timed: the
// worker's counterpart of the copy with the index built after.
// The worker's row-by-row road (a stream whose columns include a blob
// column, which never gathers rows) and the gathered road with Nagle's rule
// back on the client's end of the socket (what every client did before it
// set TCP_NODELAY) are timed at the smallest size only.
//
// Before anything is timed both loads of a small set are compared: the
// same ids, names and shapes (normalised text). Each worker run reports the
// worker's peak resident memory (worker_peak_kB) and its growth after the
// first tenth of the rows (worker_growth_kB): a flat load keeps the latter
// near 0. worker_cpu_ms is the worker's own CPU time for the rows, which a
// loaded machine moves far less than the wall-clock time.
//
// Arguments: shape kind (0 points, 1 areas) and rows (10,000, 100,000,
// 1,000,000). Run with the environment of a cluster (scripts/pg env).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/flags.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/regcache.h"
#include "testing/feature_fixtures.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_bench.h"

extern char** environ;

namespace {

namespace wt = vak::worker_test;
using vak::bench::read_long;
using vak::bench::session;

constexpr int kVertices = 100;  // of an area, the closing one included

// The layer of one shape kind and its peer table.
struct Kind {
  const char* table;  // vak.<name>
  const char* name;
  const char* peer;
  int32_t layer_id;
  int32_t registration_id;
  int32_t eflags;
  int32_t geometry_type;
};
const Kind kKinds[2] = {{"vak.bench_served_points", "bench_served_points", "vak.bench_served_points_peer", 81,
                         93, VK_LAYER_POINT, 1},
                        {"vak.bench_served_areas", "bench_served_areas", "vak.bench_served_areas_peer", 82,
                         94, VK_LAYER_AREA, 5}};

// The layer (srid 1: origin -1000/-2000, 1000 units a plane unit) with its
// GiST index and a blob column for the row-by-row road, and the peer's
// table, both empty. An empty text when ready.
std::string prepare(vak::testing::OdbcSession& s, const Kind& k) {
  const std::string db = wt::database();
  const std::string layer = std::to_string(k.layer_id);
  const std::string t = k.table;
  const std::vector<std::string> statements{
      "CREATE TABLE IF NOT EXISTS " + t +
          " (objectid integer, name varchar(16), doc bytea, shape vakext.st_geometry, shape_vkx bytea)",
      "ALTER TABLE " + t + " OWNER TO vak",
      // The layer's own index name, which the I/O mode switches drop and make.
      "CREATE INDEX IF NOT EXISTS A" + layer + "_IX1 ON " + t + " USING GIST (shape)",
      std::string("DROP TABLE IF EXISTS ") + k.peer,
      std::string("CREATE TABLE ") + k.peer + " (objectid integer, name varchar(16), shape geometry)",
      "TRUNCATE " + t,
      "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
      "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
      "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
      "geometry_type, srid) SELECT '" +
          db + "', 'vak', '" + k.name + "', 'shape', " + std::to_string(k.geometry_type) +
          ", 1 WHERE NOT EXISTS (SELECT 1 FROM vak.geometry_columns WHERE f_table_name = '" + k.name + "')",
      "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, minx, "
      "miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, optimal_array_size, "
      "stats_date, minimum_id) SELECT " +
          layer + ", '" + db + "', 'vak', '" + k.name + "', 'shape', 0, 0, 0, 1, 1, 1000, 1, 0, NULL, " +
          std::to_string(k.eflags) +
          ", NULL, NULL, NULL, 1 WHERE NOT EXISTS (SELECT 1 FROM vak.layers WHERE " + "layer_id = " + layer +
          ")",
      // A run stopped between the mode switches leaves the layer in load-only mode.
      "UPDATE vak.layers SET eflags = " + std::to_string(k.eflags) + " WHERE layer_id = " + layer};
  for (const std::string& sql : statements)
    if (!s.exec(sql)) return sql + ": " + s.error();
  const std::string id = std::to_string(k.registration_id);
  if (!s.exec(
          "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
          "rowid_column, object_flags, registration_date) SELECT " +
          id + ", '" + db + "', 'vak', '" + k.name +
          "', 'objectid', 5, 0 WHERE NOT EXISTS (SELECT 1 FROM vak.table_registry WHERE registration_id = " +
          id + ")"))
    return s.error();
  REGISTRATION reg{};
  std::memcpy(reg.tag, "ReG", 4);
  reg.registration_id = k.registration_id;
  std::snprintf(reg.database_name, sizeof reg.database_name, "%s", db.c_str());
  std::snprintf(reg.table_owner, sizeof reg.table_owner, "vak");
  std::snprintf(reg.table_name, sizeof reg.table_name, "%s", k.name);
  std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "objectid");
  reg.object_flags = VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER;
  reg.minimum_id = 1;
  if (SM_shared_registration_set(wt::segment(), k.registration_id, &reg) != 0) return "shared registration";
  return "";
}

// Row id's place in plane units: exact in the layer's 1/1000 grid.
double px(int32_t id) { return id % 1000 * 10 + 0.5; }
double py(int32_t id) { return id / 1000 * 10 + 0.25; }
std::string name_of(int32_t id) { return std::string("p").append(std::to_string(id % 9973)); }

// The shape's points in system units: a point, or a closed ring of
// kVertices vertices (clockwise) around it, 4 plane units across.
std::vector<POINT> points_of(int32_t id, bool area) {
  const auto sys = [](double x, double y) {
    return POINT{static_cast<int32_t>(std::lround((x + 1000) * 1000)),
                 static_cast<int32_t>(std::lround((y + 2000) * 1000))};
  };
  if (!area) return {sys(px(id), py(id))};
  std::vector<POINT> ring;
  for (int i = 0; i < kVertices - 1; ++i) {
    const double a = -2 * M_PI * i / (kVertices - 1);
    ring.push_back(sys(px(id) + 2 * std::cos(a), py(id) + 2 * std::sin(a)));
  }
  ring.push_back(ring.front());
  return ring;
}

// The same shape as hexadecimal well-known binary in plane units.
std::string wkb_hex(int32_t id, bool area) {
  std::vector<unsigned char> b;
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  const auto f64 = [&](double v) {
    uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
  };
  b.push_back(1);
  const std::vector<POINT> p = points_of(id, area);
  u32(area ? 3 : 1);
  if (area) {
    u32(1);
    u32(static_cast<uint32_t>(p.size()));
  }
  for (const POINT& q : p) {
    f64(q.x / 1000.0 - 1000);
    f64(q.y / 1000.0 - 2000);
  }
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The worker's resident memory: now and at its peak (kB).
long status_kb(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

// The CPU time the process spent so far, user and system (ms): what the
// worker's own work costs, which other processes on a loaded machine move
// far less than the wall-clock time.
double cpu_ms(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');  // the command name may hold blanks
  if (end == std::string::npos) return -1;
  std::istringstream rest(text.substr(end + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A worker on a loopback TCP connection with a buffered insert stream on
// the layer's table.
struct Loader {
  std::unique_ptr<wt::Worker> w;
  int32_t stream = 0;
  bool area = false;
  bool row_by_row = false;
  std::vector<COLUMN_DEF> columns;
  ROW_POINTERS row{};
  STREAM_BUFFER* buffer = nullptr;
  long rss_after_tenth = 0;
  double cpu_at_open = 0;  // the worker's CPU time when its rows begin
  ~Loader() {
    VKS_free_row_pointers(&row);
    SB_free(buffer);
  }

  int32_t call(std::initializer_list<int32_t> longs) {
    CHANL_IO* ch = w->channel();
    for (int32_t v : longs) CH_write_long(ch, v);
    CH_flush(ch);
    return read_long(ch);
  }

  std::string start(bool nagle = false) {
    wt::StartOptions o;
    o.connection_type = 3;  // the worker reports its own port; a loopback TCP connection
    w = wt::start(o);
    if (!w || !w->ready()) return "worker not started";
    if (nagle) {
      const int off = 0;
      ::setsockopt(w->socket(), IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    }
    return "";
  }

  // The insert stream; the worker started first.
  std::string open(const Kind& k, bool by_row) {
    area = k.eflags == VK_LAYER_AREA;
    row_by_row = by_row;
    CHANL_IO* ch = w->channel();
    stream = call({44});
    for (int i = 0; i < 4; ++i) read_long(ch);
    std::vector<const char*> names = {"objectid", "name", "shape"};
    if (row_by_row) names.push_back("doc");
    CH_write_long(ch, 59);
    CH_write_long(ch, stream);
    CH_write_string(ch, k.table);
    CH_write_short(ch, static_cast<int16_t>(names.size()));
    for (const char* c : names) CH_write_string(ch, c);
    CH_flush(ch);
    if (const int32_t rc = read_long(ch); rc != 0) return "InsertTable " + std::to_string(rc);
    read_long(ch);  // registration id
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    if (CH_read_column_def(ch, &n, &defs) != 0) return "columns";
    columns.assign(defs, defs + n);
    std::free(defs);
    if (n < 3 || columns[2].type != VK_SHAPE) return "no shape column";
    read_long(ch);  // the layer's eflags
    FgCoordRef* ref = nullptr;
    FgCoordRefCreate(&ref);
    const int got = CH_read_coordref(ch, ref);
    FgCoordRefFree(ref);
    if (got != 0) return "coordinate reference";
    row.column_count = n;
    row.columns = columns.data();
    if (VKS_allocate_row_pointers(&row, 0) != 0) return "row";
    for (int i = 0; i < n; ++i) row.indicators[i] = i < 3 ? VK_IND_VALUE : VK_IND_NULL;
    if (call({67, stream, 1}) != 0) return "SetWriteMode";
    if (SB_init(SB_WRITE_BUFFER, 4096, 65536, 512, 0, &buffer) != 0) return "buffer";
    return "";
  }

  std::string set(int32_t id) {
    *static_cast<int32_t*>(row.values[0]) = id;
    std::snprintf(static_cast<char*>(row.values[1]), 17, "%s", name_of(id).c_str());
    vak::feature::test::Feature f;
    const std::vector<POINT> p = points_of(id, area);
    f.set(area ? FG_SHAPE_AREA : FG_SHAPE_POINT, p);
    if (FgsNvelop(&f.f.shape) != 0 || VKS_feature_compress(&f.f, 0) != 0) return "shape";
    auto* out = static_cast<COMPRESSED_FEATURE*>(row.values[2]);
    const int32_t size = VKS_get_compressed_buffer_size(&f.f);
    if (VKS_comp_feature_alloc_by_size(out, 0, size) != 0) return "shape buffer";
    std::memcpy(out->buffer, f.f.buffer, static_cast<size_t>(size));
    out->shape.num_points = static_cast<int32_t>(p.size());
    out->shape.entity = static_cast<int16_t>(area ? FG_SHAPE_AREA : FG_SHAPE_POINT);
    return "";
  }

  // Switches the layer to load-only I/O mode (its index dropped) or back to
  // normal mode (the index built again) with AlterLayer, as a bulk load does.
  std::string io_mode(const Kind& k, bool load_only) {
    CHANL_IO* ch = w->channel();
    CH_write_long(ch, 6);  // GetFeatureType
    CH_write_long(ch, k.layer_id);
    CH_flush(ch);
    if (const int32_t rc = read_long(ch); rc != 0) return "GetFeatureType " + std::to_string(rc);
    LAYER layer{};
    if (CH_read_layer(ch, &layer) != 0) return "layer record";
    const vak::geometry::CoordRefPtr ref(layer.coordref);
    // The worker marks the database name with a leading blank; a client
    // takes it off before it sends the record back.
    if (layer.database_name[0] == ' ')
      std::memmove(layer.database_name, layer.database_name + 1, sizeof layer.database_name - 1);
    layer.leading_word = 0;
    if (load_only)
      layer.layer_flags |= VK_LAYER_LOAD_ONLY_MODE;
    else
      layer.layer_flags &= ~VK_LAYER_LOAD_ONLY_MODE;
    CH_write_long(ch, 5);  // AlterLayer
    CH_write_layer(ch, &layer);
    CH_flush(ch);
    if (const int32_t rc = read_long(ch); rc != 0) return "AlterLayer " + std::to_string(rc);
    return "";
  }

  std::string close_stream() {
    const int32_t rc = call({46, stream, 0});  // CloseStream
    return rc == 0 ? "" : "CloseStream " + std::to_string(rc);
  }

  int32_t send(int32_t code) { return vak::bench::send_write_buffer(w->channel(), stream, buffer, code); }

  std::string load(int32_t rows) {
    cpu_at_open = cpu_ms(w->pid());
    for (int32_t id = 1; id <= rows; ++id) {
      if (const std::string e = set(id); !e.empty()) return e;
      int rc = SB_put_row(&row, 1, buffer);
      if (rc == -3001) {
        if (const int32_t p = send(60); p != 0) return "buffer refused " + std::to_string(p);
        rc = SB_put_row(&row, 1, buffer);
      }
      if (rc == -3004) rc = 0;  // the blob column's value is NULL: no blob follows
      if (rc != 0) return "SB_put_row " + std::to_string(rc);
      if (id == rows / 10) rss_after_tenth = status_kb(w->pid(), "VmRSS:");
    }
    if (const int32_t p = send(68); p != 0) return "flush refused " + std::to_string(p);
    return "";
  }
};

// The peer: a CSV file of the same rows and psql's \copy of it.
struct Peer {
  std::string csv = "/tmp/bench_served_load_" + std::to_string(::getpid()) + ".csv";
  ~Peer() { ::unlink(csv.c_str()); }

  std::string write(int32_t rows, bool area) const {
    FILE* f = std::fopen(csv.c_str(), "w");
    if (f == nullptr) return "csv file";
    for (int32_t id = 1; id <= rows; ++id)
      std::fprintf(f, "%d,%s,%s\n", id, name_of(id).c_str(), wkb_hex(id, area).c_str());
    return std::fclose(f) == 0 ? "" : "csv file";
  }

  std::string psql(const std::string& command) const {
    const auto facts = vak::testing::pg_facts();
    if (!facts) return "no database";
    ::setenv("PGPASSFILE", facts->passfile.c_str(), 1);
    std::vector<std::string> args = {
        "psql",           "-X", "-q",           "-h", facts->host, "-p", facts->port, "-U",
        facts->superuser, "-d", wt::database(), "-c", command};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "psql", nullptr, nullptr, argv.data(), environ) != 0) return "psql not started";
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "psql failed";
  }

  std::string copy(const Kind& k) const {
    return psql(std::string("\\copy ") + k.peer + " FROM '" + csv + "' CSV");
  }
  std::string index(const Kind& k) const {
    return psql(std::string("CREATE INDEX ON ") + k.peer + " USING GIST (shape)");
  }
};

// Both loads of `rows` rows, then the two tables compared row by row.
std::string compare_outputs(vak::testing::OdbcSession& s, const Kind& k, int32_t rows) {
  if (const std::string e = prepare(s, k); !e.empty()) return e;
  {
    Loader l;
    if (const std::string e = l.start(); !e.empty()) return e;
    if (const std::string e = l.open(k, false); !e.empty()) return e;
    if (const std::string e = l.load(rows); !e.empty()) return e;
  }
  Peer p;
  if (const std::string e = p.write(rows, k.eflags == VK_LAYER_AREA); !e.empty()) return e;
  if (const std::string e = p.copy(k); !e.empty()) return e;
  const auto digest = [&](const char* table) {
    return s
        .scalar(std::string("SELECT count(*) || ' ' || md5(string_agg(objectid || ',' || name || ',' || "
                            "ST_AsText(ST_Normalize(shape)), ';' ORDER BY objectid)) FROM ") +
                table)
        .value_or("<" + s.error() + ">");
  };
  const std::string ours = digest(k.table), theirs = digest(k.peer);
  if (ours != theirs) return "outputs differ: " + ours + " against " + theirs;
  if (ours.rfind(std::to_string(rows) + " ", 0) != 0) return "row count " + ours;
  return "";
}

bool ready(benchmark::State& state, vak::testing::OdbcSession** out) {
  static std::unique_ptr<vak::testing::OdbcSession> s = session();
  if (!s || !wt::instance_status().empty()) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return false;
  }
  const Kind& k = kKinds[state.range(0)];
  static std::string checked[2] = {compare_outputs(*s, kKinds[0], 2500), compare_outputs(*s, kKinds[1], 500)};
  if (!checked[state.range(0)].empty()) {
    state.SkipWithError(checked[state.range(0)].c_str());
    return false;
  }
  (void)k;
  *out = s.get();
  return true;
}

void worker_load(benchmark::State& state, bool row_by_row, bool nagle = false, bool load_only = false) {
  vak::testing::OdbcSession* s = nullptr;
  if (!ready(state, &s)) return;
  const Kind& k = kKinds[state.range(0)];
  const auto rows = static_cast<int32_t>(state.range(1));
  long peak = 0, growth = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (const std::string e = prepare(*s, k); !e.empty()) return state.SkipWithError(e.c_str());
    Loader l;
    if (const std::string e = l.start(nagle); !e.empty()) return state.SkipWithError(e.c_str());
    // A bulk load switches the layer before its insert stream takes the
    // layer's lock, and back after the stream is done; both switches are timed.
    if (!load_only)
      if (const std::string e = l.open(k, row_by_row); !e.empty()) return state.SkipWithError(e.c_str());
    state.ResumeTiming();
    if (load_only) {
      if (const std::string e = l.io_mode(k, true); !e.empty()) return state.SkipWithError(e.c_str());
      if (const std::string e = l.open(k, row_by_row); !e.empty()) return state.SkipWithError(e.c_str());
    }
    if (const std::string e = l.load(rows); !e.empty()) return state.SkipWithError(e.c_str());
    if (load_only) {
      if (const std::string e = l.close_stream(); !e.empty()) return state.SkipWithError(e.c_str());
      if (const std::string e = l.io_mode(k, false); !e.empty()) return state.SkipWithError(e.c_str());
    }
    state.PauseTiming();
    peak = status_kb(l.w->pid(), "VmHWM:");
    growth = status_kb(l.w->pid(), "VmRSS:") - l.rss_after_tenth;
    cpu = cpu_ms(l.w->pid()) - l.cpu_at_open;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["worker_peak_kB"] = static_cast<double>(peak);
  state.counters["worker_growth_kB"] = static_cast<double>(growth);
  state.counters["worker_cpu_ms"] = cpu;
}

void BM_ServedBufferedLoad(benchmark::State& state) { worker_load(state, false); }
void BM_ServedRowByRowLoad(benchmark::State& state) { worker_load(state, true); }
void BM_ServedBufferedLoadNagle(benchmark::State& state) { worker_load(state, false, true); }
// A bulk load: the layer switched to load-only mode, the rows loaded, the
// layer switched back to normal mode, which builds its index (the peer's
// copy then index).
void BM_ServedLoadOnlyLoad(benchmark::State& state) { worker_load(state, false, false, true); }

// How the peer's table gets its GiST index: none, built after the copy, or
// kept during it (each row entered into the index, as the worker's load
// into an indexed layer table does).
enum class PeerIndex { kNone, kAfter, kDuring };

void peer_load(benchmark::State& state, PeerIndex index) {
  vak::testing::OdbcSession* s = nullptr;
  if (!ready(state, &s)) return;
  const Kind& k = kKinds[state.range(0)];
  const auto rows = static_cast<int32_t>(state.range(1));
  Peer p;
  if (const std::string e = p.write(rows, k.eflags == VK_LAYER_AREA); !e.empty())
    return state.SkipWithError(e.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    if (const std::string e = prepare(*s, k); !e.empty()) return state.SkipWithError(e.c_str());
    if (index == PeerIndex::kDuring) {
      if (const std::string e = p.index(k); !e.empty()) return state.SkipWithError(e.c_str());
    }
    state.ResumeTiming();
    if (const std::string e = p.copy(k); !e.empty()) return state.SkipWithError(e.c_str());
    if (index == PeerIndex::kAfter) {
      if (const std::string e = p.index(k); !e.empty()) return state.SkipWithError(e.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_PsqlCopy(benchmark::State& state) { peer_load(state, PeerIndex::kNone); }
void BM_PsqlCopyThenIndex(benchmark::State& state) { peer_load(state, PeerIndex::kAfter); }
void BM_PsqlCopyIntoIndexed(benchmark::State& state) { peer_load(state, PeerIndex::kDuring); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t kind : {0, 1})
    for (int64_t rows : {10000, 100000, 1000000}) b->Args({kind, rows});
}

}  // namespace

BENCHMARK(BM_ServedBufferedLoad)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ServedLoadOnlyLoad)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PsqlCopy)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PsqlCopyThenIndex)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PsqlCopyIntoIndexed)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ServedBufferedLoadNagle)
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ServedRowByRowLoad)
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
