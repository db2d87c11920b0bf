// Loading points (id, x, y) through a worker on a socket: buffered inserts
// and single-row inserts, beside the peer doing the same work, psql's \copy
// of the same rows from a CSV file. Rows per iteration are the argument.
// Run with the environment of a cluster (scripts/pg env).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/channel_records.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_bench.h"

// Times three ways of putting rows 1 to N into one three-column table that is truncated before
// each iteration. The two worker runs share load_through_worker, which prepares the table and
// opens a Loader with the clock stopped, then lets load_buffered or load_single run against it. A
// Loader has to be opened before it loads, because open starts the worker, obtains the stream id
// and allocates the row that set fills. The psql run writes its CSV file once, ahead of the loop,
// and times a child process per iteration. Errors travel as text, empty on success, and end in
// SkipWithError.
extern char** environ;

namespace {

namespace wt = vak::worker_test;
using vak::bench::read_long;
using vak::bench::session;
const char* const kTable = "vak.bench_points";

// The table, empty. An empty text when ready.
std::string prepare(vak::testing::OdbcSession& s) {
  // CREATE comes first so that a new database has the table before ALTER and TRUNCATE name it; on
  // later runs it does nothing and TRUNCATE removes the old rows.
  for (const std::string& sql :
       {std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
            " (objectid integer, x double precision, y double precision)",
        std::string("ALTER TABLE ") + kTable + " OWNER TO vak", std::string("TRUNCATE ") + kTable}) {
    if (!s.exec(sql)) return s.error();
  }
  return "";
}

// A worker with an insert stream on the table; the row to fill.
struct Loader {
  std::unique_ptr<wt::Worker> w;
  int32_t stream = 0;
  // Owns the definitions that row.columns points into, so it must not be resized once open has set
  // row up.
  std::vector<COLUMN_DEF> columns;
  ROW_POINTERS row{};
  // Stays null for single-row loading; open creates it when buffered is true.
  STREAM_BUFFER* buffer = nullptr;
  // Also runs after open gave up halfway. The body comes before the members are destroyed, so
  // columns is still there while row is freed.
  ~Loader() {
    VKS_free_row_pointers(&row);
    SB_free(buffer);
  }

  // Replies are read in exactly the order the worker sends them; a value left unread would be
  // taken for the answer to the next request. The text returned names the step that failed.
  std::string open(bool buffered) {
    w = wt::start(wt::StartOptions{});
    if (!w || !w->ready()) return "worker not started";
    CHANL_IO* ch = w->channel();
    CH_write_long(ch, 44);
    CH_flush(ch);
    stream = read_long(ch);
    // Four more longs follow the stream id and are drained here, so that the next read gets the
    // InsertTable result.
    for (int i = 0; i < 4; ++i) read_long(ch);
    CH_write_long(ch, 59);
    CH_write_long(ch, stream);
    CH_write_string(ch, kTable);
    // The count must equal the number of names written after it.
    CH_write_short(ch, 3);
    for (const char* c : {"objectid", "x", "y"}) CH_write_string(ch, c);
    CH_flush(ch);
    if (const int32_t rc = read_long(ch); rc != 0) return "InsertTable " + std::to_string(rc);
    read_long(ch);  // registration id
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    if (CH_read_column_def(ch, &n, &defs) != 0) return "columns";
    // The definitions are copied so that the array from the channel can be freed at once.
    columns.assign(defs, defs + n);
    std::free(defs);
    // The allocator is handed nothing about the columns but row itself, so the count and
    // definitions go in first.
    row.column_count = n;
    row.columns = columns.data();
    if (VKS_allocate_row_pointers(&row, 0) != 0) return "row";
    // Set once for the whole load, since set rewrites the values and leaves the indicators alone.
    for (int i = 0; i < n; ++i) row.indicators[i] = VK_IND_VALUE;
    if (buffered) {
      CH_write_long(ch, 67);
      CH_write_long(ch, stream);
      CH_write_long(ch, 1);
      CH_flush(ch);
      if (read_long(ch) != 0) return "SetWriteMode";
      if (SB_init(SB_WRITE_BUFFER, 4096, 65536, 512, 0, &buffer) != 0) return "buffer";
    }
    return "";
  }

  // The casts rely on the column order integer, double, double. Id 1234 gives x = 1000 + 234 =
  // 1234.0 and y = 2000 + 1 = 2001.0, the division being an integer one.
  void set(int32_t id) {
    *static_cast<int32_t*>(row.values[0]) = id;
    *static_cast<double*>(row.values[1]) = 1000.0 + id % 1000;
    *static_cast<double*>(row.values[2]) = 2000.0 + id / 1000;
  }

  // Sends the buffer with code 60 or 68; the pending code (and the final one).
  int32_t send(int32_t code) { return vak::bench::send_write_buffer(w->channel(), stream, buffer, code); }

  std::string load_buffered(int32_t rows) {
    for (int32_t id = 1; id <= rows; ++id) {
      set(id);
      int rc = SB_put_row(&row, 1, buffer);
      // -3001 is handled as a full buffer: the row was not taken, so the buffer is sent and the
      // same row is put again. A second refusal, whatever its code, ends the load.
      if (rc == -3001) {
        if (send(60) != 0) return "buffer refused";
        rc = SB_put_row(&row, 1, buffer);
      }
      if (rc != 0) return "SB_put_row " + std::to_string(rc);
    }
    // Sends the rows put since the last code 60, which would otherwise stay on this side.
    return send(68) == 0 ? "" : "flush refused";
  }

  // One request and one reply per row: the next row is not written until the worker has answered
  // for this one.
  std::string load_single(int32_t rows) {
    CHANL_IO* ch = w->channel();
    for (int32_t id = 1; id <= rows; ++id) {
      set(id);
      CH_write_long(ch, 60);
      CH_write_long(ch, stream);
      VKS_write_out_of_band_row(ch, &row);
      if (read_long(ch) != 0) return "row refused";
    }
    return "";
  }
};

void load_through_worker(benchmark::State& state, bool buffered) {
  auto s = session();
  if (!s || !wt::instance_status().empty()) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return;
  }
  const auto rows = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    if (const std::string e = prepare(*s); !e.empty()) {
      state.SkipWithError(e.c_str());
      // SkipWithError does not leave a range-for loop by itself, hence the explicit return.
      return;
    }
    Loader l;
    if (const std::string e = l.open(buffered); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    state.ResumeTiming();
    const std::string e = buffered ? l.load_buffered(rows) : l.load_single(rows);
    if (!e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
  }
  // Turns the time into rows per second, which lets runs with different row counts be compared.
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_WorkerBufferedInserts(benchmark::State& state) { load_through_worker(state, true); }
void BM_WorkerSingleRowInserts(benchmark::State& state) { load_through_worker(state, false); }

void BM_PsqlCopy(benchmark::State& state) {
  auto s = session();
  const auto facts = vak::testing::pg_facts();
  if (!s || !facts || !wt::instance_status().empty()) {
    state.SkipWithError("no database");
    return;
  }
  const auto rows = static_cast<int32_t>(state.range(0));
  // The process id keeps benchmarks running side by side from sharing a file.
  const std::string csv = "/tmp/bench_points_" + std::to_string(::getpid()) + ".csv";
  if (FILE* f = std::fopen(csv.c_str(), "w")) {
    // The same values as Loader::set, so id 1234 becomes 1234,1234.0,2001.0. They are whole
    // numbers, and one decimal loses nothing.
    for (int32_t id = 1; id <= rows; ++id)
      std::fprintf(f, "%d,%.1f,%.1f\n", id, 1000.0 + id % 1000, 2000.0 + id / 1000);
    std::fclose(f);
  }
  ::setenv("PGPASSFILE", facts->passfile.c_str(), 1);
  // \copy makes psql read the file and stream it over its connection, so the server needs no
  // access to the path.
  const std::string copy = std::string("\\copy ") + kTable + " FROM '" + csv + "' CSV";
  // No shell is involved, so the copy command with its spaces and quotes arrives as a single
  // argument. -X keeps a personal psqlrc out of the run.
  std::vector<std::string> args = {
      "psql",           "-X", "-q",           "-h", facts->host, "-p", facts->port, "-U",
      facts->superuser, "-d", wt::database(), "-c", copy};
  // Holds pointers into the strings of args, which must stay unchanged until the last spawn; the
  // list ends with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    if (const std::string e = prepare(*s); !e.empty()) {
      state.SkipWithError(e.c_str());
      // Leaves by break where the worker runs return, so that the CSV file is still unlinked
      // below.
      break;
    }
    state.ResumeTiming();
    // The clock covers the start of psql, its connection, the copy and its exit.
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "psql", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("psql not started");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code means something only after a normal exit, so WIFEXITED is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("psql failed");
      break;
    }
  }
  ::unlink(csv.c_str());
  state.SetItemsProcessed(state.iterations() * rows);
}

}  // namespace

// Iterations(1) stops the library from repeating a load until its minimum time is reached.
BENCHMARK(BM_WorkerBufferedInserts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PsqlCopy)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkerSingleRowInserts)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
