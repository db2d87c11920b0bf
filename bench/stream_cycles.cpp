// A long session's worker: stream cycles through the served instance, each
// from the stream's create to its free (testing/stream_cycles.h), 100,000 of
// them on one connection (VAK_BENCH_STREAM_CYCLES sets another number), and
// the worker's memory from /proc before and after.
//   - BM_StreamCycles (road): 0 free SQL run and read whole, 1 a query of
//     the same rows, 2 free SQL described and never run. Counters: the
//     worker's resident size before and after (MB, VmRSS), the growth of
//     its anonymous memory (RssAnon, the heap) per cycle in bytes, cycles
//     per second, and the load average before and after.
//   - BM_LibpqStatementCycles: the peer, the same statement through libpq
//     on one connection to the instance's database, prepared, described,
//     run and read whole a cycle at a time; its cycles per second.
// A short warm-up (1,000 cycles) comes before the first reading. Run with
// the environment scripts/test gives the end-to-end tests:
// VAK_TEST_INSTANCE_HOME and VAK_TEST_INSTANCE_PGPASSFILE.
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include "client/connection.h"
#include "client/stream.h"
#include "testing/served_instance.h"
#include "testing/stream_cycles.h"

namespace {

using Served = vak::testing::ServedInstance;
using vak::testing::load_average;
using vak::testing::StreamCycle;

constexpr int kWarmUp = 1000;
const std::string kTable = "bench_stream_cycles";

int cycle_count() {
  const char* n = std::getenv("VAK_BENCH_STREAM_CYCLES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}

// A libpq connection to the instance's database as vak; null after a
// failure, with the reason in *error.
PGconn* connect_peer(const Served& s, std::string* error) {
  const std::string info =
      "host=" + s.host + " port=" + s.port + " dbname=" + s.database + " user=vak passfile=" + s.passfile;
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) == CONNECTION_OK) return c;
  *error = PQerrorMessage(c);
  PQfinish(c);
  return nullptr;
}

// The cycles' table, made afresh: 0, or a failure in *error.
bool make_table(const Served& s, std::string* error) {
  PGconn* c = connect_peer(s, error);
  if (c == nullptr) return false;
  const std::string sql = "DROP TABLE IF EXISTS vak." + kTable + "; CREATE TABLE vak." + kTable +
                          " (id integer, name varchar(20)); INSERT INTO vak." + kTable +
                          " SELECT g, 'row ' || g FROM generate_series(1, " +
                          std::to_string(vak::testing::kStreamCycleRows) + ") AS g";
  PGresult* r = PQexec(c, sql.c_str());
  const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!made) *error = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  return made;
}

void BM_StreamCycles(benchmark::State& state) {
  const Served s = vak::testing::served_instance();
  if (s.service.empty()) return state.SkipWithError("no served instance (VAK_TEST_INSTANCE_HOME)");
  std::string error;
  if (!make_table(s, &error)) return state.SkipWithError(("the table: " + error).c_str());
  const auto road = static_cast<StreamCycle>(state.range(0));
  const int cycles = cycle_count();
  for (auto _ : state) {
    VK_ERROR e{};
    VK_CONNECTION* c = nullptr;
    if (VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &e, &c) != 0)
      return state.SkipWithError(("connect: " + std::string(e.message)).c_str());
    int32_t worker = 0;
    VK_connection_get_server_id(c, &worker);
    int failed = 0;
    for (int i = 0; i < kWarmUp && failed == 0; ++i) failed = vak::testing::run_stream_cycle(c, road, kTable);
    const long rss = vak::testing::process_status_kb(worker, "VmRSS:");
    const long anon = vak::testing::process_status_kb(worker, "RssAnon:");
    state.counters["load_before"] = load_average();
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles && failed == 0; ++i) failed = vak::testing::run_stream_cycle(c, road, kTable);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long rss_after = vak::testing::process_status_kb(worker, "VmRSS:");
    const long anon_after = vak::testing::process_status_kb(worker, "RssAnon:");
    state.counters["load_after"] = load_average();
    VK_connection_free(c);
    if (failed != 0) return state.SkipWithError(("a cycle failed: " + std::to_string(failed)).c_str());
    state.counters["cycles"] = cycles;
    state.counters["rss_before_mb"] = static_cast<double>(rss) / 1024;
    state.counters["rss_after_mb"] = static_cast<double>(rss_after) / 1024;
    state.counters["anon_bytes_per_cycle"] = static_cast<double>(anon_after - anon) * 1024 / cycles;
    state.counters["cycles_per_s"] = seconds > 0 ? cycles / seconds : 0;
  }
}
BENCHMARK(BM_StreamCycles)->ArgName("road")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LibpqStatementCycles(benchmark::State& state) {
  const Served s = vak::testing::served_instance();
  if (s.service.empty()) return state.SkipWithError("no served instance (VAK_TEST_INSTANCE_HOME)");
  std::string error;
  if (!make_table(s, &error)) return state.SkipWithError(("the table: " + error).c_str());
  PGconn* c = connect_peer(s, &error);
  if (c == nullptr) return state.SkipWithError(("connect: " + error).c_str());
  const std::string select = "SELECT id, name FROM vak." + kTable + " ORDER BY id";
  const int cycles = cycle_count();
  // One cycle: the unnamed statement prepared, described, run, every value
  // touched. False on a failure.
  const auto cycle = [&](int64_t* bytes) {
    PGresult* r = PQprepare(c, "", select.c_str(), 0, nullptr);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    r = PQdescribePrepared(c, "");
    ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK && PQnfields(r) == 2;
    PQclear(r);
    r = PQexecPrepared(c, "", 0, nullptr, nullptr, nullptr, 0);
    ok = ok && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == vak::testing::kStreamCycleRows;
    for (int i = 0; ok && i < PQntuples(r); ++i)
      for (int j = 0; j < PQnfields(r); ++j) *bytes += PQgetlength(r, i, j);
    PQclear(r);
    return ok;
  };
  int64_t bytes = 0;
  bool ok = true;
  for (int i = 0; i < kWarmUp && ok; ++i) ok = cycle(&bytes);
  for (auto _ : state) {
    state.counters["load_before"] = load_average();
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles && ok; ++i) ok = cycle(&bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.counters["load_after"] = load_average();
    state.counters["cycles"] = cycles;
    state.counters["cycles_per_s"] = seconds > 0 ? cycles / seconds : 0;
  }
  PQfinish(c);
  if (!ok) state.SkipWithError("a cycle failed");
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LibpqStatementCycles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
