// Fetching rows (id, name, value) through the client library's stream from a
// real worker, beside psql running the same SELECT on the same cluster with
// its rows written to a pipe. Rows per iteration are the argument. Before
// timing, both outputs, in psql's unaligned form, are compared.
// Run with the environment of a cluster (scripts/pg env).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client_bench.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

extern char** environ;

namespace {

namespace wt = vak::worker_test;
constexpr int kMostRows = 1000000;

std::string query(int64_t rows) {
  return "SELECT id, name, value FROM vak.bench_fetch WHERE id <= " + std::to_string(rows) + " ORDER BY id";
}

// The table of kMostRows rows, made once. An empty text when ready.
const std::string& prepared() {
  static const std::string status = [] {
    const auto facts = vak::testing::pg_facts();
    if (!facts) return std::string("no cluster (scripts/pg env)");
    if (!wt::instance_status().empty()) return wt::instance_status();
    vak::testing::OdbcSession s;
    if (!s.connect(vak::testing::odbc_connection_string(
            *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
      return s.error();
    const std::string fill =
        "INSERT INTO vak.bench_fetch SELECT i, 'row ' || i, i * 0.25 FROM generate_series(1, " +
        std::to_string(kMostRows) + ") i";
    for (const std::string& sql :
         {std::string("DROP TABLE IF EXISTS vak.bench_fetch"),
          std::string("CREATE TABLE vak.bench_fetch (id integer PRIMARY KEY, name varchar(20), value double "
                      "precision)"),
          std::string("ALTER TABLE vak.bench_fetch OWNER TO vak"), fill,
          std::string("ANALYZE vak.bench_fetch")}) {
      if (!s.exec(sql)) return s.error();
    }
    return std::string();
  }();
  return status;
}

using vak::bench::Client;

// Runs the query through a stream; each row goes through `row`. 0 or the
// failing call's status.
template <class Row>
int fetch(VK_CONNECTION* c, int64_t rows, Row&& row) {
  VK_STREAM* s = nullptr;
  int rc = VK_stream_create(c, &s);
  if (rc != 0) return rc;
  int32_t id = 0;
  char name[21] = "";
  double value = 0;
  const std::string sql = query(rows);
  if ((rc = VK_stream_prepare_sql(s, sql.c_str())) == 0 &&
      (rc = VK_stream_bind_output_column(s, 1, &id, nullptr)) == 0 &&
      (rc = VK_stream_bind_output_column(s, 2, name, nullptr)) == 0 &&
      (rc = VK_stream_bind_output_column(s, 3, &value, nullptr)) == 0 && (rc = VK_stream_execute(s)) == 0) {
    while ((rc = VK_stream_fetch(s)) == 0) row(id, name, value);
    if (rc == -4) rc = 0;
  }
  VK_stream_free(s);
  return rc;
}

// psql's output of the query (unaligned, no headings); `keep` false only
// counts the bytes. The byte count, or -1.
int64_t psql(int64_t rows, bool keep, std::string* out) {
  const auto facts = vak::testing::pg_facts();
  ::setenv("PGPASSFILE", facts->passfile.c_str(), 1);
  const std::string sql = query(rows);
  std::vector<std::string> args = {
      "psql",           "-X", "-q",           "-A", "-t", "-h", facts->host, "-p", facts->port, "-U",
      facts->superuser, "-d", wt::database(), "-c", sql};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "psql", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  int64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;) {
    total += n;
    if (keep) out->append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return total;
}

// The client's rows in psql's unaligned form (doubles as PostgreSQL prints
// them: the shortest text that reads back equal).
void append_row(std::string* out, int32_t id, const char* name, double value) {
  // Plain digits unless the exponent is below -4 or 15 and above.
  char text[64];
  char* end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific).ptr;
  *end = '\0';
  const int exponent = std::atoi(std::strchr(text, 'e') + 1);
  if (exponent >= -4 && exponent < 15)
    end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  *out += std::to_string(id) + "|" + name + "|" + std::string(text, end) + "\n";
}

bool outputs_match(benchmark::State& state, VK_CONNECTION* c, int64_t rows) {
  std::string mine, theirs;
  if (const int rc = fetch(
          c, rows, [&](int32_t id, const char* name, double value) { append_row(&mine, id, name, value); });
      rc != 0) {
    state.SkipWithError(("client fetch failed: " + std::to_string(rc)).c_str());
    return false;
  }
  if (psql(rows, true, &theirs) < 0) {
    state.SkipWithError("psql failed");
    return false;
  }
  if (mine != theirs) {
    size_t at = 0;
    while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
    const size_t from = mine.rfind('\n', at) == std::string::npos ? 0 : mine.rfind('\n', at) + 1;
    std::fprintf(stderr, "first difference: client \"%s\" psql \"%s\"\n", mine.substr(from, 40).c_str(),
                 theirs.substr(from, 40).c_str());
    state.SkipWithError("the client's rows differ from psql's");
    return false;
  }
  return true;
}

void BM_ClientStreamFetch(benchmark::State& state) {
  if (!prepared().empty()) return state.SkipWithError(prepared().c_str());
  Client client;
  if (!client.open()) return state.SkipWithError("worker not started");
  if (!outputs_match(state, client.c, state.range(0))) return;
  for (auto _ : state) {
    int64_t sum = 0;
    const int rc = fetch(client.c, state.range(0), [&](int32_t id, const char*, double) { sum += id; });
    if (rc != 0) return state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PsqlSelect(benchmark::State& state) {
  if (!prepared().empty()) return state.SkipWithError(prepared().c_str());
  for (auto _ : state) {
    if (psql(state.range(0), false, nullptr) < 0) return state.SkipWithError("psql failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ClientStreamFetch)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PsqlSelect)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
