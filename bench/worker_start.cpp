// A client's wait from the worker's start to its handshake, beside the peer
// doing the same work: a new psql process that connects and runs SELECT 1.
// Run with the environment of a cluster (scripts/pg env).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "testing/pg.h"
#include "testing/worker_harness.h"

// Times two process launches as a client sees them: a worker until it reports ready, and psql
// until it exits after one query. Each iteration starts a fresh process and waits for it to end
// before the next, so launches do not overlap.
extern char** environ;

static void BM_WorkerStartToHandshake(benchmark::State& state) {
  namespace wt = vak::worker_test;
  if (!vak::testing::pg_facts()) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return;
  }
  if (!wt::instance_status().empty()) {
    state.SkipWithError(wt::instance_status().c_str());
    return;
  }
  for (auto _ : state) {
    auto w = wt::start(wt::StartOptions{});
    if (!w || !w->ready()) {
      state.SkipWithError(w ? ("worker answered " + std::to_string(w->reply().status)).c_str()
                            : "worker not started");
      return;
    }
    // Shutting the worker down is left out of the time: request 23 is sent and its exit awaited
    // while the clock stands still.
    state.PauseTiming();
    CH_write_long(w->channel(), 23);
    CH_flush(w->channel());
    w->wait_exit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorkerStartToHandshake)->Unit(benchmark::kMillisecond);

static void BM_PsqlConnectSelectOne(benchmark::State& state) {
  const auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database");
    return;
  }
  ::setenv("PGPASSFILE", facts->passfile.c_str(), 1);
  std::vector<std::string> args = {"psql",      "-X", "-q",        "-h", facts->host,     "-p",
                                   facts->port, "-U", facts->user, "-d", facts->database, "-c",
                                   "SELECT 1",  "-o", "/dev/null"};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged while argv is in use; the
  // list ends with a null pointer, as posix_spawnp requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "psql", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("psql not started");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A psql that could not connect exits with a nonzero status, so its short run is not counted
    // as a result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
}
BENCHMARK(BM_PsqlConnectSelectOne)->Unit(benchmark::kMillisecond);
