// Loading point rows (id, name, shape) into a point layer through a worker
// on a socket, buffered and inside one user transaction, beside the peer
// doing the same work: psql's \copy of the same rows (the shape as text)
// into a table with a geometry column. Before any timing both loads of a
// small set are compared row by row (id, name and the point's text). Rows
// per iteration are the argument. Run with the environment of a cluster
// (scripts/pg env).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/regcache.h"
#include "testing/feature_fixtures.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_bench.h"

// Checks that two loads of point rows give equal tables, then times each of them. prepare sets up
// and empties both tables and registers the layer, and has to run before a Loader opens, because
// the worker looks the registration up. Loader.open leaves a stream ready with a transaction
// begun, and Loader.load fills it and commits. Peer writes the same rows to a CSV file and runs
// psql on it. Both benchmarks go through outputs_checked first, whose result is kept for the whole
// process, and both skip with the error text when a step fails.
extern char** environ;

namespace {

namespace wt = vak::worker_test;
using vak::bench::read_long;
using vak::bench::session;
// prepare repeats the bare table name as a literal in its catalogue rows and in the shared
// registration, so a new name has to be changed there too.
const char* const kLayerTable = "vak.bench_load_points";
const char* const kPeerTable = "vak.bench_load_peer";
// Both ids are fixed, and prepare keeps a row that already has one of them, so they must not
// belong to another table in the same database.
constexpr int32_t kLayerId = 9801;
constexpr int32_t kRegistrationId = 91;

// The point layer (srid 1: origin -1000/-2000, 1000 units a plane unit)
// and the peer's table, both empty. An empty text when ready.
std::string prepare(vak::testing::OdbcSession& s) {
  const std::string db = wt::database();
  const std::string layer = std::to_string(kLayerId);
  // Each statement can be run again: tables are created only if absent, and catalogue rows are
  // inserted only when no matching one exists. A value edited here therefore does not reach a
  // database that already has the row; the old row has to be deleted first.
  const std::vector<std::string> statements{
      std::string("CREATE TABLE IF NOT EXISTS ") + kLayerTable +
          " (objectid integer, name varchar(16), shape vakext.st_geometry, shape_vkx bytea)",
      std::string("ALTER TABLE ") + kLayerTable + " OWNER TO vak",
      std::string("CREATE TABLE IF NOT EXISTS ") + kPeerTable +
          " (objectid integer, name varchar(16), shape geometry)",
      std::string("TRUNCATE ") + kLayerTable,
      std::string("TRUNCATE ") + kPeerTable,
      "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
      "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
      "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
      "geometry_type, srid) SELECT '" +
          db +
          "', 'vak', 'bench_load_points', 'shape', 1, 1 WHERE NOT EXISTS (SELECT 1 FROM "
          "vak.geometry_columns WHERE f_table_name = 'bench_load_points')",
      "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, minx, "
      "miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, optimal_array_size, "
      "stats_date, minimum_id) SELECT " +
          layer + ", '" + db +
          "', 'vak', 'bench_load_points', 'shape', 0, 0, 0, 1, 1, 1000, 1, 0, NULL, 2, NULL, NULL, NULL, 1 "
          "WHERE NOT EXISTS (SELECT 1 FROM vak.layers WHERE layer_id = " +
          layer + ")"};
  // Stops at the first failure and puts the statement before the error, since many statements
  // share this one path.
  for (const std::string& sql : statements)
    if (!s.exec(sql)) return sql + ": " + s.error();
  // Registered with its row-id column and layer, in the registry and in
  // the instance's shared segment (where workers look registrations up).
  const std::string id = std::to_string(kRegistrationId);
  if (!s.exec("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
              "rowid_column, object_flags, registration_date) SELECT " +
              id + ", '" + db +
              "', 'vak', 'bench_load_points', 'objectid', 5, 0 WHERE NOT EXISTS (SELECT 1 "
              "FROM vak.table_registry WHERE registration_id = " +
              id + ")"))
    return s.error();
  // Zeroed first, so the fields not set below hold zero.
  REGISTRATION reg{};
  // Four bytes: the three letters and the terminating null.
  std::memcpy(reg.tag, "ReG", 4);
  reg.registration_id = kRegistrationId;
  // snprintf cuts a name that is too long for the field and still terminates it.
  std::snprintf(reg.database_name, sizeof reg.database_name, "%s", db.c_str());
  std::snprintf(reg.table_owner, sizeof reg.table_owner, "vak");
  std::snprintf(reg.table_name, sizeof reg.table_name, "bench_load_points");
  std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "objectid");
  reg.object_flags = VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER;
  reg.minimum_id = 1;
  // Written on every call, unlike the catalogue rows, so the segment gets its entry even when the
  // database was set up by an earlier run.
  if (SM_shared_registration_set(wt::segment(), kRegistrationId, &reg) != 0) return "shared registration";
  return "";
}

// Row id's point in plane units: exact in the layer's 1/1000 grid.
double px(int32_t id) { return id % 1000 + 0.5; }
// Integer division steps y once per 1000 ids. Id 1234 lies at 234.5, 1.25, and ids up to 1000000
// each get a point of their own.
double py(int32_t id) { return id / 1000 + 0.25; }
// Names repeat after 9973 ids: 9972 gives p9972, 9973 gives p0 and 10000 gives p27. With five
// characters at most they fit varchar(16).
std::string name_of(int32_t id) { return std::string("p").append(std::to_string(id % 9973)); }

// A worker with a user transaction and a buffered insert stream on the
// layer's table.
struct Loader {
  std::unique_ptr<wt::Worker> w;
  int32_t stream = 0;
  // row.columns points into this vector, so it keeps its size after open.
  std::vector<COLUMN_DEF> columns;
  ROW_POINTERS row{};
  STREAM_BUFFER* buffer = nullptr;
  // The body runs before the members go, so the column definitions and the worker still exist
  // while row and buffer are freed.
  ~Loader() {
    VKS_free_row_pointers(&row);
    SB_free(buffer);
  }

  // Sends one request made only of longs and returns the first long of the reply. When the reply
  // holds more, the caller must read the rest before the next request, as open does after code 44.
  int32_t call(std::initializer_list<int32_t> longs) {
    CHANL_IO* ch = w->channel();
    for (int32_t v : longs) CH_write_long(ch, v);
    CH_flush(ch);
    return read_long(ch);
  }

  // Stream first, then the table, the row memory, the write mode and the transaction. Each step
  // needs the channel at the start of its own reply, so all parts of a reply are read even where
  // the value is not used.
  std::string open() {
    w = wt::start(wt::StartOptions{});
    if (!w || !w->ready()) return "worker not started";
    CHANL_IO* ch = w->channel();
    stream = call({44});
    for (int i = 0; i < 4; ++i) read_long(ch);
    CH_write_long(ch, 59);
    CH_write_long(ch, stream);
    CH_write_string(ch, kLayerTable);
    CH_write_short(ch, 3);
    for (const char* c : {"objectid", "name", "shape"}) CH_write_string(ch, c);
    CH_flush(ch);
    if (const int32_t rc = read_long(ch); rc != 0) return "InsertTable " + std::to_string(rc);
    read_long(ch);  // registration id
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    if (CH_read_column_def(ch, &n, &defs) != 0) return "columns";
    columns.assign(defs, defs + n);
    std::free(defs);
    // The count is tested first, which keeps columns[2] within the vector. Layer flags and a
    // coordinate reference are read next; worker_inserts.cpp, whose table has no shape column,
    // reads nothing after the definitions.
    if (n != 3 || columns[2].type != VK_SHAPE) return "no shape column";
    read_long(ch);  // the layer's eflags
    // Read only to move the channel past it. It is freed before the result is tested, so the
    // failing path releases it as well.
    FgCoordRef* ref = nullptr;
    FgCoordRefCreate(&ref);
    const int got = CH_read_coordref(ch, ref);
    FgCoordRefFree(ref);
    if (got != 0) return "coordinate reference";
    // Count and definitions are set before the allocation, which learns of the columns through row
    // alone.
    row.column_count = n;
    row.columns = columns.data();
    if (VKS_allocate_row_pointers(&row, 0) != 0) return "row";
    for (int i = 0; i < n; ++i) row.indicators[i] = VK_IND_VALUE;
    if (call({67, stream, 1}) != 0) return "SetWriteMode";
    if (SB_init(SB_WRITE_BUFFER, 4096, 65536, 512, 0, &buffer) != 0) return "buffer";
    // The transaction begins here, outside the timed part, and load commits it inside.
    if (const int32_t rc = call({20}); rc != 0) return "BeginTransaction " + std::to_string(rc);
    return "";
  }

  // Fills the one shared row; SB_put_row has to take it before the next call overwrites it.
  std::string set(int32_t id) {
    *static_cast<int32_t*>(row.values[0]) = id;
    // 17 is the 16 characters of varchar(16) plus the terminating null.
    std::snprintf(static_cast<char*>(row.values[1]), 17, "%s", name_of(id).c_str());
    vak::feature::test::Feature f;
    // Plane units become grid integers by subtracting the origin and multiplying by 1000. Id 1234
    // gives x = (234.5 + 1000) * 1000 = 1234500 and y = (1.25 + 2000) * 1000 = 2001250. The
    // fractions .5 and .25 are exact in binary, so the cast cuts nothing off, and for id 1000000 y
    // is 3000250, well inside int32_t.
    f.set(FG_SHAPE_POINT,
          {{static_cast<int32_t>((px(id) + 1000) * 1000), static_cast<int32_t>((py(id) + 2000) * 1000)}});
    // The compression is not tried on a shape that the first call refused.
    if (FgsNvelop(&f.f.shape) != 0 || VKS_feature_compress(&f.f, 0) != 0) return "point";
    auto* out = static_cast<COMPRESSED_FEATURE*>(row.values[2]);
    const int32_t size = VKS_get_compressed_buffer_size(&f.f);
    // Room for this row's size is requested before the copy, as memcpy does no check of its own.
    if (VKS_comp_feature_alloc_by_size(out, 0, size) != 0) return "point buffer";
    // The bytes are copied because f ends with this method, while the row is read later by
    // SB_put_row.
    std::memcpy(out->buffer, f.f.buffer, static_cast<size_t>(size));
    // memcpy brought over the compressed bytes alone, so the point count and the shape type are
    // set by hand.
    out->shape.num_points = 1;
    out->shape.entity = FG_SHAPE_POINT;
    return "";
  }

  // Sends the buffer with code 60 or 68; the pending code (and the final one).
  int32_t send(int32_t code) { return vak::bench::send_write_buffer(w->channel(), stream, buffer, code); }

  // Serves one load per Loader: open begins a single transaction and the commit at the end closes
  // it. An early return leaves without committing.
  std::string load(int32_t rows) {
    for (int32_t id = 1; id <= rows; ++id) {
      if (const std::string e = set(id); !e.empty()) return e;
      int rc = SB_put_row(&row, 1, buffer);
      // A full buffer did not take the row, so it is sent and the row put once more; without the
      // second put one row would be lost at each refill.
      if (rc == -3001) {
        if (const int32_t p = send(60); p != 0) return "buffer refused " + std::to_string(p);
        rc = SB_put_row(&row, 1, buffer);
      }
      if (rc != 0) return "SB_put_row " + std::to_string(rc);
    }
    // The last, partly filled buffer must go out before the commit, or its rows would not be part
    // of the transaction.
    if (const int32_t p = send(68); p != 0) return "flush refused " + std::to_string(p);
    if (const int32_t c = call({21}); c != 0) return "CommitTransaction " + std::to_string(c);
    return "";
  }
};

// The peer: a CSV file of the same rows and psql's \copy of it.
struct Peer {
  // Depends on the process id alone, so two Peers in one process use the same file and must not
  // overlap in time.
  std::string csv = "/tmp/bench_load_points_" + std::to_string(::getpid()) + ".csv";
  // Removes the file on every way out of the owning scope, so callers may return early.
  ~Peer() { ::unlink(csv.c_str()); }

  std::string write(int32_t rows) const {
    FILE* f = std::fopen(csv.c_str(), "w");
    if (f == nullptr) return "csv file";
    // Id 1234 becomes 1234,p1234,POINT(234.500 1.250). Three decimals match the layer's grid of
    // 1/1000, and the point text has no comma, so it needs no quotes in CSV.
    for (int32_t id = 1; id <= rows; ++id)
      std::fprintf(f, "%d,%s,POINT(%.3f %.3f)\n", id, name_of(id).c_str(), px(id), py(id));
    // Buffered output may reach the disk only at fclose, so a full disk can first show here.
    return std::fclose(f) == 0 ? "" : "csv file";
  }

  // Can be called repeatedly on one written file; each call starts a new psql and waits for it to
  // end.
  std::string copy() const {
    const auto facts = vak::testing::pg_facts();
    if (!facts) return "no database";
    ::setenv("PGPASSFILE", facts->passfile.c_str(), 1);
    const std::string command = std::string("\\copy ") + kPeerTable + " FROM '" + csv + "' CSV";
    std::vector<std::string> args = {
        "psql",           "-X", "-q",           "-h", facts->host, "-p", facts->port, "-U",
        facts->superuser, "-d", wt::database(), "-c", command};
    // The pointers refer to the strings in args, which live until the child has been waited for.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "psql", nullptr, nullptr, argv.data(), environ) != 0) return "psql not started";
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal fails the first test and counts as a failure, like a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "psql failed";
  }
};

// Both loads of `rows` rows, then the two tables compared row by row.
std::string compare_outputs(vak::testing::OdbcSession& s, int32_t rows) {
  if (const std::string e = prepare(s); !e.empty()) return e;
  Loader l;
  if (const std::string e = l.open(); !e.empty()) return e;
  // load commits before it returns, which is what makes the rows visible to the separate session s
  // that computes the digests.
  if (const std::string e = l.load(rows); !e.empty()) return e;
  Peer p;
  if (const std::string e = p.write(rows); !e.empty()) return e;
  if (const std::string e = p.copy(); !e.empty()) return e;
  // Gives the row count and an MD5 over all rows, such as 1,p1,POINT(1.5 0.25) for id 1. ORDER BY
  // makes the text independent of the order in which the rows are stored. A failed query yields
  // its error in angle brackets instead.
  const auto digest = [&](const char* table) {
    return s
        .scalar(std::string("SELECT count(*) || ' ' || md5(string_agg(objectid || ',' || name || ',' || "
                            "ST_AsText(shape), ';' ORDER BY objectid)) FROM ") +
                table)
        .value_or("<" + s.error() + ">");
  };
  const std::string ours = digest(kLayerTable), theirs = digest(kPeerTable);
  if (ours != theirs) return "outputs differ: " + ours + " against " + theirs;
  // Equal digests are not enough, as two empty tables or two identical errors would match too. The
  // text must therefore begin with the expected count and a space, here "2500 ".
  if (ours.rfind(std::to_string(rows) + " ", 0) != 0) return "row count " + ours;
  return "";
}

bool outputs_checked(benchmark::State& state, vak::testing::OdbcSession& s) {
  // A function-local static is initialised once, so the first benchmark to get here does the
  // comparison with its own session and later calls reuse the text. A failed comparison thus skips
  // every run that follows. With 2500 rows the x values wrap twice and y takes the values 0.25,
  // 1.25 and 2.25.
  static const std::string checked = compare_outputs(s, 2500);
  if (!checked.empty()) state.SkipWithError(checked.c_str());
  return checked.empty();
}

void BM_WorkerBufferedPointLoad(benchmark::State& state) {
  auto s = session();
  if (!s || !wt::instance_status().empty()) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return;
  }
  // Runs before the timing loop. The rows it leaves in both tables are removed by the prepare call
  // of the first iteration.
  if (!outputs_checked(state, *s)) return;
  const auto rows = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // Emptying the tables, starting the worker, opening the stream and beginning the transaction
    // stay off the clock.
    state.PauseTiming();
    if (const std::string e = prepare(*s); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    Loader l;
    if (const std::string e = l.open(); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    state.ResumeTiming();
    // The timed work includes compressing each point, sending the buffers and the commit.
    if (const std::string e = l.load(rows); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_PsqlCopyPoints(benchmark::State& state) {
  auto s = session();
  if (!s || !wt::instance_status().empty()) {
    state.SkipWithError("no database");
    return;
  }
  if (!outputs_checked(state, *s)) return;
  const auto rows = static_cast<int32_t>(state.range(0));
  // Created after outputs_checked, whose own Peer uses the same path and deletes the file when it
  // ends.
  Peer p;
  // One file serves all iterations, and writing it is not timed.
  if (const std::string e = p.write(rows); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (const std::string e = prepare(*s); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    state.ResumeTiming();
    // Timed from building the arguments to the exit of psql, connection included.
    if (const std::string e = p.copy(); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

}  // namespace

// Same row counts as for the peer below, so the results can be read in pairs.
BENCHMARK(BM_WorkerBufferedPointLoad)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PsqlCopyPoints)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
