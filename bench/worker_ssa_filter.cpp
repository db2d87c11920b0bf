// A query's rows through a worker on a socket, once plain and once through a
// pass-through filter adapter (StreamSetSsaFilter), so that the ratio of the
// two rates is what the adapter costs per row. Rows per iteration are the
// argument. Run with the environment of a cluster (scripts/pg env).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/channel_records.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "testing/worker_harness.h"
#include "worker_bench.h"

namespace {

namespace wt = vak::worker_test;
using vak::bench::read_long;

// Counts the rows of a generated series fetched through a worker, with or without a filter on the
// stream. run_bench opens one Reader and calls run once per iteration, so worker, stream, row and
// buffer are shared between iterations while the statement is prepared anew. open must succeed
// before run, which relies on the channel, the stream id and the allocated row.
struct Reader {
  std::unique_ptr<wt::Worker> w;
  int32_t stream = 0;
  STREAM_BUFFER* buffer = nullptr;
  COLUMN_DEF column{};
  ROW_POINTERS row{};
  // Also runs after an open that stopped early, with the row still zeroed and the buffer null. The
  // worker goes afterwards, as members are destroyed after this body.
  ~Reader() {
    VKS_free_row_pointers(&row);
    SB_free(buffer);
  }

  std::string open() {
    if (!wt::instance_status().empty()) return wt::instance_status();
    const std::filesystem::path ssa = std::filesystem::path(wt::home()) / "ssa";
    std::error_code ec;
    std::filesystem::create_directories(ssa, ec);
    // Placed before the worker starts; the file's stem is the name run passes in request 127.
    std::filesystem::copy_file(VAK_BENCH_SSA_FILTER, ssa / "filter.so",
                               std::filesystem::copy_options::overwrite_existing, ec);
    // One test covers both calls: without the directory the copy fails too.
    if (ec) return "cannot place the adapter";
    w = wt::start(wt::StartOptions{});
    if (!w || !w->ready()) return "worker not started";
    CHANL_IO* ch = w->channel();
    CH_write_long(ch, 44);
    CH_flush(ch);
    stream = read_long(ch);
    for (int i = 0; i < 4; ++i) read_long(ch);
    // Must match the single integer column of the query in run.
    column.type = VK_INTEGER;
    row.column_count = 1;
    row.columns = &column;
    if (VKS_allocate_row_pointers(&row, 0) != 0) return "row";
    if (SB_init(SB_READ_BUFFER, 4096, 65536, 512, 0, &buffer) != 0) return "buffer";
    return "";
  }

  // PrepareSql of n rows, the filter when asked, ExecuteSql, every buffer.
  // The rows read, or -1.
  int64_t run(int64_t n, bool filtered) {
    CHANL_IO* ch = w->channel();
    CH_write_long(ch, 49);
    CH_write_long(ch, stream);
    const std::string sql = "SELECT g::integer AS n FROM generate_series(1, " + std::to_string(n) + ") g";
    CH_write_dynamic_string(ch, sql.c_str());
    CH_flush(ch);
    if (read_long(ch) != 0) return -1;
    int16_t count = 0;
    COLUMN_DEF* defs = nullptr;
    CH_read_column_def(ch, &count, &defs);
    std::free(defs);
    // The filter is set between prepare and execute, and again in each run because the statement
    // is new.
    if (filtered) {
      CH_write_long(ch, 127);
      CH_write_long(ch, stream);
      CH_write_string(ch, "filter");
      CH_write_dynamic_string(ch, "pass_all");
      CH_flush(ch);
      if (read_long(ch) != 0) return -1;
    }
    CH_write_long(ch, 50);
    CH_write_long(ch, stream);
    CH_flush(ch);
    if (read_long(ch) != 0) return -1;
    int64_t rows = 0;
    for (;;) {
      CH_write_long(ch, 52);
      CH_write_long(ch, stream);
      CH_flush(ch);
      if (SB_receive_buffer(ch, buffer) != 0) return -1;
      while (SB_get_row(buffer, &row) == 0) ++rows;
      // Tested after the rows are taken out, since the last buffer can hold rows too.
      if (SB_is_last(buffer) == 1) break;
    }
    return rows;
  }
};

void run_bench(benchmark::State& state, bool filtered) {
  Reader r;
  if (const std::string e = r.open(); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  int64_t rows = 0;
  for (auto _ : state) {
    const int64_t got = r.run(state.range(0), filtered);
    // The filter should pass everything, so any other count would make the two rates incomparable.
    if (got != state.range(0)) {
      state.SkipWithError("rows missing");
      return;
    }
    rows += got;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_QueryPlain(benchmark::State& state) { run_bench(state, false); }
void BM_QueryThroughFilterAdapter(benchmark::State& state) { run_bench(state, true); }

// Real time makes the rate count the wait for the worker process.
BENCHMARK(BM_QueryPlain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryThroughFilterAdapter)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
