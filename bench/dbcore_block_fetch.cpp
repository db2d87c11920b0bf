// Fetching a 200,000-row result in blocks through the database layer: the
// worker's memory must stay bounded (the driver keeps one server-cursor block
// of 1000 rows, the layer one block of 100). Reports the process's peak RSS
// growth during the fetch beside that of psql reading the same rows.
// Run with the environment of a cluster (source var/env after scripts/run).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "testing/pg.h"

namespace {

constexpr const char* kQuery = "SELECT g, repeat('x', 100) FROM generate_series(1, 200000) AS g";

long peak_rss_kb(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

void BM_BlockFetch200k(benchmark::State& state) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: source var/env first");
    return;
  }
  const std::string password = vak::testing::pg_password(*facts, facts->user);
  db_connection* c = nullptr;
  if (DB_instance_open("", facts->user.c_str(), password.c_str(), nullptr, 0, &c) != 0) {
    state.SkipWithError(
        ("cannot open the connection: " + std::string(DB_instance_get_xerr(c).message)).c_str());
    DB_instance_close(c);
    return;
  }
  const long before = peak_rss_kb(RUSAGE_SELF);
  long rows = 0;
  for (auto _ : state) {
    db_cli cli;
    db_cli_init(c, &cli);
    std::vector<int32_t> ids(100);
    std::vector<char> names(100 * 104);
    db_cli_prepare(&cli, kQuery);
    db_cli_define_by_pos(&cli, SQL_C_SLONG, ids.data(), 0, nullptr);
    db_cli_define_by_pos(&cli, SQL_C_CHAR, names.data(), 104, nullptr);
    db_cli_execute_stmt(&cli, 100);
    rows = 0;
    while (db_cli_fetch(&cli) == 0) rows += static_cast<long>(cli.rows_fetched);
    db_cli_free(&cli);
    db_commit_ddlsql(c);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb(RUSAGE_SELF));
  state.counters["rss_growth_kb"] = static_cast<double>(peak_rss_kb(RUSAGE_SELF) - before);
  DB_instance_close(c);
}
BENCHMARK(BM_BlockFetch200k)->Iterations(1)->Unit(benchmark::kMillisecond);

// psql reading the same rows into /dev/null, for comparison (psql holds the
// whole result unless told otherwise).
void BM_PsqlFetch200k(benchmark::State& state) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: source var/env first");
    return;
  }
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("PGPASSFILE", facts->passfile.c_str(), 1);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
      execlp("psql", "psql", "-X", "-q", "-h", facts->host.c_str(), "-p", facts->port.c_str(), "-U",
             facts->user.c_str(), "-d", facts->database.c_str(), "-c", kQuery, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  state.counters["psql_peak_rss_kb"] = static_cast<double>(peak_rss_kb(RUSAGE_CHILDREN));
}
BENCHMARK(BM_PsqlFetch200k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
