// A multiversion table of 1,000,000 rows (VAK_BENCH_ROWS to change) read
// whole in a state 10 deep whose states rewrote 1% of the rows (0.1% each),
// through the standard view that db_mv_table_sql names, fetched through a
// database stream; beside psql reading the base table into /dev/null.
// Reports rows per second of both (their ratio is the versioning's cost).
// Run with the environment of a cluster (eval "$(scripts/pg env DIR)"); the
// system tables are made when missing; the first run makes vak.bench_mv (registration
// 9901), its states 9901..9910 and their edits.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "base/records.h"
#include "dbcatalog/multiversion.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/rules.h"
#include "dbcore/system_tables.h"
#include "dbdata/lineage_texts.h"
#include "dbdata/mv_query.h"
#include "dbdata/states.h"
#include "dbdata/stream.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "testing/pg.h"

namespace {

// Compares reading a versioned table through the library's stream with psql reading its base
// table. prepare() builds the table, its edits and the chain of states; BM_VersionedRead calls it,
// describes the deepest state in an MV_QUERY and times whole reads of the result. BM_PsqlBaseTable
// starts psql as a child process and makes no table itself, so it relies on BM_VersionedRead
// having run before it. Both divide rows by wall-clock seconds that they add up themselves.
constexpr int32_t kReg = 9901;
constexpr int32_t kFirstState = 9901;
constexpr int kDepth = 10;

// Text that atol cannot read gives 0, and counts up to 1000 fall back to the default too: "500"
// yields 1000000, "1001" yields 1001.
int64_t rows_wanted() {
  const char* v = std::getenv("VAK_BENCH_ROWS");
  const long n = v != nullptr ? std::atol(v) : 1000000;
  return n > 1000 ? n : 1000000;
}

// Asks for a commit with each statement, so what succeeded before a failure stays in the database;
// prepare() therefore clears leftovers before it builds. Errors are recorded on the connection,
// where prepare() picks up its message.
bool run(db_connection* c, const std::string& sql) {
  return db_execute_ddlsql(c, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT) == 0;
}

// The table, its multiversion storage, the chain of states and the edits,
// each made once.
bool prepare(db_connection* c, std::string* error) {
  // The system tables, when the database has none yet.
  vorede_system_params storage{};
  // The probe fails when vak.states is missing, and only then is the creation on the right tried.
  if (!run(c, "SELECT 1 FROM vak.states LIMIT 1") && DB_instance_system_tables_create(c, &storage) != 0) {
    *error = "the database has no system tables and they cannot be made: prepare an instance (scripts/run)";
    return false;
  }
  // Made whole, or again from the start.
  if (run(c, "SELECT 1 FROM vak.states WHERE state_id = " + std::to_string(kFirstState + kDepth - 1) +
                 " AND 1 / (SELECT count(*) FROM vak.a" + std::to_string(kReg) + " LIMIT 1) = 1"))
    return true;
  // The results of the three clean-up statements are ignored, as a first run may have nothing to
  // remove. Without them, rows from a set-up that stopped halfway would mix with the new ones.
  run(c, "DROP TABLE IF EXISTS vak.bench_mv, vak.a" + std::to_string(kReg) + ", vak.d" +
             std::to_string(kReg) + " CASCADE");
  run(c, "DELETE FROM vak.state_lineages WHERE lineage_name = " + std::to_string(kFirstState));
  run(c, "DELETE FROM vak.states WHERE state_id BETWEEN " + std::to_string(kFirstState) + " AND " +
             std::to_string(kFirstState + kDepth - 1));
  const std::string n = std::to_string(rows_wanted());
  // The && chain stops at the first failure, and the steps below test ok before they go on. Row 7
  // becomes (7, 'row 7', 3.5).
  bool ok = run(c, "CREATE TABLE vak.bench_mv (objectid integer NOT NULL, name varchar(20), val float8)") &&
            run(c, "INSERT INTO vak.bench_mv SELECT g, 'row ' || g, g * 0.5 FROM generate_series(1, " + n +
                       ") g") &&
            run(c, "CREATE INDEX bench_mv_id ON vak.bench_mv (objectid)");
  REGISTRATION reg{};
  reg.registration_id = kReg;
  DB_database_get_current(c, reg.database_name);
  std::strcpy(reg.table_owner, "vak");
  std::strcpy(reg.table_name, "bench_mv");
  std::strcpy(reg.rowid_column, "objectid");
  reg.object_flags = VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION;
  // Must come before the loop: vak.a9901 and vak.d9901 were dropped above, no statement here
  // creates them, and the loop inserts into both.
  ok = ok && DB_registered_table_multiversion(c, &reg, 1) == 0;
  // States 9901..9910 in one chain on lineage 9901; state k rewrites the
  // rows whose id ends in k - 9900 (mod 1000).
  for (int k = 0; ok && k < kDepth; ++k) {
    const std::string s = std::to_string(kFirstState + k);
    // Each state hangs on the one before it, the first on state 0. For k = 0 this gives state 9901
    // with parent 0, editing ids 1, 1001, 2001 and so on; for k = 9, state 9910 with parent 9909,
    // editing ids 10, 1010 and so on. The remainders differ, so no row is edited twice. Each edit
    // is a pair, a row in the d table for the old version and one in the a table for the new, so
    // the number of visible rows stays the same.
    const std::string parent = k == 0 ? "0" : std::to_string(kFirstState + k - 1);
    ok = run(c, "INSERT INTO vak.states VALUES (" + s + ", 'vak', LOCALTIMESTAMP(0), NULL, " + parent + ", " +
                    std::to_string(kFirstState) + ")") &&
         run(c, "INSERT INTO vak.state_lineages VALUES (" + std::to_string(kFirstState) + ", " + s + ")") &&
         run(c, "INSERT INTO vak.d" + std::to_string(kReg) + " SELECT 0, objectid, " + s +
                    " FROM vak.bench_mv WHERE objectid % 1000 = " + std::to_string(k + 1)) &&
         run(c, "INSERT INTO vak.a" + std::to_string(kReg) + " SELECT objectid, 'edited', val, " + s +
                    " FROM vak.bench_mv WHERE objectid % 1000 = " + std::to_string(k + 1));
  }
  // State 0 joins the lineage as its root, which makes eleven rows for lineage 9901. ANALYZE gives
  // the planner statistics on the two tables just filled.
  ok = ok && run(c, "INSERT INTO vak.state_lineages VALUES (" + std::to_string(kFirstState) + ", 0)") &&
       run(c, "ANALYZE vak.a" + std::to_string(kReg)) && run(c, "ANALYZE vak.d" + std::to_string(kReg));
  if (!ok) *error = DB_instance_get_xerr(c).message;
  return ok;
}

void BM_VersionedRead(benchmark::State& state) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return;
  }
  const std::string password = vak::testing::pg_password(*facts, facts->user);
  db_instance_settings settings;
  db_connection* c = nullptr;
  std::string error;
  if (DB_instance_open("", facts->user.c_str(), password.c_str(), &settings, 0, &c) != 0 ||
      !prepare(c, &error)) {
    state.SkipWithError(("set-up failed: " + error).c_str());
    DB_instance_close(c);
    return;
  }
  // The last state of the chain, 9910, so the read has to take in the edits of all ten states.
  STATE leaf{};
  DB_state_get_by_id(c, kFirstState + kDepth - 1, 1, &leaf);
  MV_TABLE table{};
  std::strcpy(table.table_name, "vak.bench_mv");
  table.registration_id = kReg;
  std::strcpy(table.rowid_column, "objectid");
  // Writable arrays, because the column lists are char**. The same names serve the table and the
  // query, and their order must match the buffers in row below.
  char c0[] = "objectid", c1[] = "name", c2[] = "val";
  char* names[] = {c0, c1, c2};
  table.columns = names;
  table.column_count = 3;
  MV_QUERY mv{};
  mv.kind = MV_KIND_STANDARD;
  mv.state_id = leaf.state_id;
  mv.lineage_name = leaf.lineage_name;
  mv.tables = &table;
  mv.table_count = 1;
  // Built once, outside the timed loop; the text is shared by all iterations and freed after the
  // last one.
  DB_state_lineage_string(c, &leaf, nullptr, kReg, &mv.lineage_sql, 0, 0);
  db_stream_settings spec;
  const int32_t values[10] = {4096, 65536, 10, 100, 60000, 20000, 60000, 0, 10, 65536};
  std::memcpy(spec.spec, values, sizeof values);
  std::string t = "vak.bench_mv";
  char* tables[1] = {t.data()};
  VK_QUERYINFO info{};
  VKS_initialize_queryinfo(&info);
  info.num_columns = 3;
  info.columns = names;
  info.construct.num_tables = 1;
  info.construct.tables = tables;
  int64_t rows = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The measured span runs from creating the stream to releasing it, so it includes preparing
    // and executing the query as well as fetching.
    const auto start = std::chrono::steady_clock::now();
    db_stream* s = nullptr;
    DB_stream_init(&s, c, facts->user.c_str(), spec);
    int r = DB_stream_init_query_layer(s, &info, &mv, nullptr, nullptr);
    int32_t id = 0;
    // Room for the 20 characters of the name column and a terminating zero.
    char name[21] = {};
    double val = 0;
    void* row[3] = {&id, name, &val};
    int16_t ind[3];
    int32_t row_id = 0;
    if (r == 0) r = DB_stream_execute_query(s, 0, 0, row);
    rows = 0;
    while (r == 0 && (r = DB_stream_fetch_row(s, 0, row, ind, nullptr, &row_id)) == 0) ++rows;
    // The fetch loop stops on any non-zero code, and only VK_FINISHED means that all rows were
    // read. A failed set-up or execute skips the loop and is reported here too.
    if (r != vak::VK_FINISHED) state.SkipWithError(("query failed: " + std::to_string(r)).c_str());
    DB_stream_release(s);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows"] = static_cast<double>(rows);
  // rows holds the count of the last iteration, so it is multiplied by the iterations: 1,000,000
  // rows read 3 times in 6 seconds give 500,000 rows per second.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations() / seconds);
  std::free(mv.lineage_sql);
  std::free(leaf.lineage);
  DB_instance_close(c);
}
// The fixed count keeps the library from calling the function again and again to find a number of
// iterations, which would repeat the connection and the set-up each time.
BENCHMARK(BM_VersionedRead)->Iterations(3)->Unit(benchmark::kMillisecond);

// psql reading the base table into /dev/null.
void BM_PsqlBaseTable(benchmark::State& state) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: eval \"$(scripts/pg env DIR)\" first");
    return;
  }
  const std::string query = "SELECT objectid, name, val FROM vak.bench_mv";
  double seconds = 0;
  for (auto _ : state) {
    // The time covers starting psql and connecting as well as the query, up to the child's exit.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      // Set in the child only, so the environment of the benchmark process stays as it was.
      setenv("PGPASSFILE", facts->passfile.c_str(), 1);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
      execlp("psql", "psql", "-X", "-q", "-h", facts->host.c_str(), "-p", facts->port.c_str(), "-U",
             facts->user.c_str(), "-d", facts->database.c_str(), "-c", query.c_str(),
             static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit leaves without running the exit handlers or flushing
      // the stdio buffers copied from the parent.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The rows go to /dev/null uncounted, so the rate rests on rows_wanted(); VAK_BENCH_ROWS must be
  // the value the table was made with.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows_wanted()) * state.iterations() / seconds);
}
BENCHMARK(BM_PsqlBaseTable)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
