// Round trips of one small statement through ODBC to the test database: the
// floor under every database call the server makes. Run with the environment
// of a cluster (source var/env after scripts/run).
#include <benchmark/benchmark.h>

#include "testing/pg.h"

static void BM_SessionVariableRoundTrip(benchmark::State& state) {
  vak::testing::OdbcSession s;
  if (!s.connect_as_admin()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto v = s.scalar("SELECT vakext.vak_session_get_int('bench', 0)");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SessionVariableRoundTrip);
