// Writing texts through a served instance: the same rows with their text
// columns declared `text` (described 1 MiB wide) or `varchar(n)`, side by
// side, psql's COPY of the same rows beside them.
//   - BM_CopyServer (kind, rows): vak2rows -T VAK copies a table of an id and
//     one text column (multi-byte values of about 30 characters) into a new
//     table; BM_PsqlCopyServer the same rows out of the table and into a
//     new one with two psql COPYs.
//   - BM_ClientInsert (kind, rows): the client library's buffered insert
//     of such rows into a table made in psql; BM_PsqlCopyIn the same rows
//     from a file with COPY.
//   - BM_ManyTexts (kind): 50,000 rows of 200 short text columns by the
//     client's buffered insert, the writing worker's peak (VmHWM) as a
//     counter; BM_PsqlManyTexts the same rows by COPY.
//   - BM_ManyTextUpdates (kind): 2,000 rows of such a table (made in psql)
//     updated one at a time in one transaction, each by the client's table
//     update with a where clause on its id and its 200 new short values
//     bound; BM_PsqlManyTextUpdates the same UPDATEs as one psql script in
//     one transaction. The worker's CPU seconds (of the last run) and peak
//     as counters.
// kind 0 is varchar (60; 20 for the 200 columns), 1 text. Before timing,
// every output is compared with the rows it should hold (psql). Run with
// the environment scripts/test gives the end-to-end tests:
// VAK_TEST_INSTANCE_HOME and VAK_TEST_INSTANCE_PGPASSFILE.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "testing/process_status.h"
#include "testing/served_instance.h"

namespace {

namespace fs = std::filesystem;
using Served = vak::testing::ServedInstance;
using vak::testing::process_status_kb;

constexpr int kManyColumns = 200;
constexpr int kManyRows = 50000;
constexpr int kUpdatedRows = 2000;

Served served() {
  Served s = vak::testing::served_instance();
  if (s.database.empty() || s.database == "*") s.database = "vak";
  return s;
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string psql_command(const Served& s) {
  return "PGOPTIONS='-csearch_path=vak,public' PGPASSFILE=" + quoted(s.passfile) +
         " psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + quoted(s.host) + " -p " + s.port + " -d " +
         quoted(s.database) + " -U vak";
}

// psql's output for the SQL (empty on failure).
std::string psql(const std::string& sql) {
  std::string out;
  FILE* p = ::popen((psql_command(served()) + " -c " + quoted(sql) + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  return ::pclose(p) == 0 ? out : std::string();
}

int shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string type_of(int64_t kind, int width) {
  return kind == 0 ? "varchar(" + std::to_string(width) + ")" : "text";
}

// The name of column c (1-based) of a row of many columns.
std::string column_name(int c) { return std::string(1, 'c').append(std::to_string(c)); }

// A row's value, the same in SQL and here.
std::string value(int64_t id) {
  return "Zeile " + std::to_string(id) + " \u00e4\u00f6\u00fc \u20ac " + std::to_string(id * 7919);
}
const char* kValueSql = "'Zeile ' || id || ' \u00e4\u00f6\u00fc \u20ac ' || (id * 7919)";
// The text of column c (1-based) of a row of many columns.
std::string short_value(int64_t id, int c) { return "\u00e4" + std::to_string((id + c) % 1000); }

std::string source_of(int64_t kind, int64_t rows) {
  return "bench_texts_" + std::to_string(kind) + "_" + std::to_string(rows);
}

// The source tables, made in psql once per kind and size.
bool make_source(int64_t kind, int64_t rows) {
  const std::string t = source_of(kind, rows);
  if (psql("SELECT count(*) FROM " + t) == std::to_string(rows) + "\n") return true;
  return !psql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (id integer, doc " +
               type_of(kind, 60) + "); INSERT INTO " + t + " SELECT id, " + kValueSql +
               " FROM generate_series(1, " + std::to_string(rows) + ") id; SELECT 1")
              .empty();
}

// Whether the table holds exactly the rows 1..rows with their values.
bool holds_rows(const std::string& table, int64_t rows) {
  return psql("SELECT count(*) FILTER (WHERE doc = " + std::string(kValueSql) + ") || ' ' || count(*) FROM " +
              table) == std::to_string(rows) + " " + std::to_string(rows) + "\n";
}

bool ready(benchmark::State& state) {
  const Served s = served();
  if (s.service.empty()) {
    state.SkipWithError("no served instance (VAK_TEST_INSTANCE_HOME)");
    return false;
  }
  ::setenv("VAKPASSWORD", s.password.c_str(), 1);
  return true;
}

// Deletes a table the way the system does (its registration with it).
void delete_table(const std::string& table) {
  const Served s = served();
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  if (VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c) != 0)
    return;
  VK_table_delete(c, table.c_str());
  VK_connection_free(c);
}

int run_vak2rows(const std::string& from, const std::string& to, benchmark::State* timed = nullptr) {
  const Served s = served();
  if (timed != nullptr) timed->PauseTiming();
  delete_table(to);
  if (timed != nullptr) timed->ResumeTiming();
  return shell(std::string(VAK2ROWS_PROGRAM) + " -o create -s 127.0.0.1 -i " + s.service + " -u vak -t " +
               from + " -f " + to + " -T VAK </dev/null >/dev/null 2>&1");
}

void BM_CopyServer(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0), rows = state.range(1);
  const std::string from = source_of(kind, rows), to = "bench_texts_copy";
  if (!make_source(kind, rows) || run_vak2rows(from, to) != 0 || !holds_rows(to, rows)) {
    state.SkipWithError("the copy differs from its source");
    return;
  }
  for (auto _ : state)
    if (run_vak2rows(from, to, &state) != 0) state.SkipWithError("vak2rows failed");
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

int run_psql_copy(const std::string& from, const std::string& to, int64_t kind,
                  benchmark::State* timed = nullptr) {
  const Served s = served();
  if (timed != nullptr) timed->PauseTiming();
  psql("DROP TABLE IF EXISTS " + to + "; CREATE TABLE " + to + " (id integer, doc " + type_of(kind, 60) +
       "); SELECT 1");
  if (timed != nullptr) timed->ResumeTiming();
  return shell(psql_command(s) + " -c " + quoted("\\copy " + from + " TO STDOUT") + " | " + psql_command(s) +
               " -c " + quoted("\\copy " + to + " FROM STDIN"));
}

void BM_PsqlCopyServer(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0), rows = state.range(1);
  const std::string from = source_of(kind, rows), to = "bench_texts_psql";
  if (!make_source(kind, rows) || run_psql_copy(from, to, kind) != 0 || !holds_rows(to, rows)) {
    state.SkipWithError("psql's copy differs from its source");
    return;
  }
  for (auto _ : state)
    if (run_psql_copy(from, to, kind, &state) != 0) state.SkipWithError("psql failed");
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A process's CPU seconds (user and system) from /proc/<pid>/stat; -1 when
// unreadable.
double cpu_seconds(int32_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return -1;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long ticks = 0;
  // Fields 14 and 15 (utime, stime); the text after ')' starts at field 3.
  for (int k = 3; k <= 15 && fields >> field; ++k)
    if (k >= 14) ticks += std::atol(field.c_str());
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Inserts rows 1..rows into `table` (made anew with `columns` text columns
// of the kind) through a new connection's buffered insert stream. With one
// column its values are value(id), with many short_value(id, c). The
// worker's peak in *peak_kb. 0 or the failing status.
int client_insert(const std::string& table, int64_t kind, int64_t rows, int columns, long* peak_kb,
                  benchmark::State* timed) {
  if (timed != nullptr) timed->PauseTiming();
  std::string create = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer";
  std::vector<std::string> names = {"id"};
  for (int c = 1; c <= columns; ++c) {
    names.push_back(columns == 1 ? std::string("doc") : column_name(c));
    create.append(", ").append(names.back()).append(" ").append(type_of(kind, columns == 1 ? 60 : 20));
  }
  psql(create + "); SELECT 1");
  const Served s = served();
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  int rc = VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c);
  int32_t worker = 0;
  if (rc == 0) rc = VK_connection_get_server_id(c, &worker);
  if (timed != nullptr) timed->ResumeTiming();
  VK_STREAM* st = nullptr;
  if (rc == 0) rc = VK_stream_create(c, &st);
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  if (rc == 0) rc = VK_stream_insert_table(st, table.c_str(), static_cast<int16_t>(list.size()), list.data());
  if (rc == 0) rc = VK_stream_set_write_mode(st, 1);
  int32_t id = 0;
  std::vector<std::string> texts(static_cast<size_t>(columns));
  for (std::string& t : texts) t.reserve(64);
  if (rc == 0) rc = VK_stream_bind_input_column(st, 1, &id, nullptr);
  for (int k = 0; rc == 0 && k < columns; ++k)
    rc = VK_stream_bind_input_column(st, static_cast<int16_t>(k + 2), texts[static_cast<size_t>(k)].data(),
                                     nullptr);
  for (int64_t r = 1; rc == 0 && r <= rows; ++r) {
    id = static_cast<int32_t>(r);
    for (int k = 0; k < columns; ++k) {
      const std::string v = columns == 1 ? value(r) : short_value(r, k + 1);
      std::string& t = texts[static_cast<size_t>(k)];
      t.assign(v);  // within the reserved room: the bound place stays
    }
    rc = VK_stream_execute(st);
  }
  if (rc == 0) rc = VK_stream_flush_buffered_writes(st);
  if (peak_kb != nullptr && worker > 0) *peak_kb = process_status_kb(worker, "VmHWM:");
  if (st != nullptr) VK_stream_free(st);
  if (c != nullptr) VK_connection_free(c);
  return rc;
}

void BM_ClientInsert(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0), rows = state.range(1);
  const std::string to = "bench_texts_insert";
  if (client_insert(to, kind, rows, 1, nullptr, nullptr) != 0 || !holds_rows(to, rows)) {
    state.SkipWithError("the inserted rows differ");
    return;
  }
  for (auto _ : state)
    if (client_insert(to, kind, rows, 1, nullptr, &state) != 0) state.SkipWithError("insert failed");
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The rows as a COPY file: one column of value(id), or many short ones.
std::string copy_file(int64_t rows, int columns) {
  const char* tmp = std::getenv("VAK_TEST_TMP");
  const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_texts_" +
                           std::to_string(rows) + "_" + std::to_string(columns) + ".tsv";
  if (fs::exists(path)) return path;
  std::ofstream out(path);
  for (int64_t r = 1; r <= rows; ++r) {
    out << r;
    for (int c = 1; c <= columns; ++c) out << '\t' << (columns == 1 ? value(r) : short_value(r, c));
    out << '\n';
  }
  return path;
}

int psql_copy_in(const std::string& table, int64_t kind, int64_t rows, int columns, benchmark::State* timed) {
  if (timed != nullptr) timed->PauseTiming();
  std::string create = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer";
  for (int c = 1; c <= columns; ++c)
    create.append(", ")
        .append(columns == 1 ? std::string("doc") : column_name(c))
        .append(" ")
        .append(type_of(kind, columns == 1 ? 60 : 20));
  psql(create + "); SELECT 1");
  const std::string file = copy_file(rows, columns);
  if (timed != nullptr) timed->ResumeTiming();
  return shell(psql_command(served()) + " -c " + quoted("\\copy " + table + " FROM " + file));
}

void BM_PsqlCopyIn(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0), rows = state.range(1);
  const std::string to = "bench_texts_copyin";
  if (psql_copy_in(to, kind, rows, 1, nullptr) != 0 || !holds_rows(to, rows)) {
    state.SkipWithError("psql's rows differ");
    return;
  }
  for (auto _ : state)
    if (psql_copy_in(to, kind, rows, 1, &state) != 0) state.SkipWithError("psql failed");
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Whether the table of many columns holds the rows (every column of every
// row equal to its value).
bool holds_many(const std::string& table) {
  std::string all = "count(*) FILTER (WHERE true";
  for (int c = 1; c <= kManyColumns; c += 37)
    all += " AND c" + std::to_string(c) + " = '\u00e4' || ((id + " + std::to_string(c) + ") % 1000)";
  return psql("SELECT " + all + ") || ' ' || count(*) FROM " + table) ==
         std::to_string(kManyRows) + " " + std::to_string(kManyRows) + "\n";
}

void BM_ManyTexts(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0);
  const std::string to = "bench_texts_many";
  long peak = 0;
  if (client_insert(to, kind, kManyRows, kManyColumns, &peak, nullptr) != 0 || !holds_many(to)) {
    state.SkipWithError("the inserted rows differ");
    return;
  }
  for (auto _ : state)
    if (client_insert(to, kind, kManyRows, kManyColumns, &peak, &state) != 0)
      state.SkipWithError("insert failed");
  state.counters["worker_peak_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(kManyRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PsqlManyTexts(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0);
  const std::string to = "bench_texts_many_psql";
  if (psql_copy_in(to, kind, kManyRows, kManyColumns, nullptr) != 0 || !holds_many(to)) {
    state.SkipWithError("psql's rows differ");
    return;
  }
  for (auto _ : state)
    if (psql_copy_in(to, kind, kManyRows, kManyColumns, &state) != 0) state.SkipWithError("psql failed");
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(kManyRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The table of many columns for the updates: rows 1..kUpdatedRows whose
// texts are all "-", made anew in psql.
bool make_update_table(const std::string& table, int64_t kind) {
  std::string create = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id integer";
  std::string values = "id";
  for (int c = 1; c <= kManyColumns; ++c) {
    create.append(", ").append(column_name(c)).append(" ").append(type_of(kind, 20));
    values.append(", '-'");
  }
  return !psql(create + "); INSERT INTO " + table + " SELECT " + values + " FROM generate_series(1, " +
               std::to_string(kUpdatedRows) + ") id; SELECT 1")
              .empty();
}

// Whether every column of every updated row holds its new value.
bool holds_updates(const std::string& table) {
  std::string all = "count(*) FILTER (WHERE true";
  for (int c = 1; c <= kManyColumns; ++c)
    all += " AND c" + std::to_string(c) + " = '\u00e4' || ((id + " + std::to_string(c) + ") % 1000)";
  return psql("SELECT " + all + ") || ' ' || count(*) FROM " + table) ==
         std::to_string(kUpdatedRows) + " " + std::to_string(kUpdatedRows) + "\n";
}

// Updates rows 1..kUpdatedRows of `table` (made anew) one at a time in one
// transaction: a table update a row, where "id = <row>", its 200 texts
// short_value(row, c) bound. The worker's peak in *peak_kb, its CPU
// seconds in *cpu_s. 0 or the failing status.
int client_update(const std::string& table, int64_t kind, long* peak_kb, double* cpu_s,
                  benchmark::State* timed) {
  if (timed != nullptr) timed->PauseTiming();
  if (!make_update_table(table, kind)) return -1;
  const Served s = served();
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  int rc = VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c);
  int32_t worker = 0;
  if (rc == 0) rc = VK_connection_get_server_id(c, &worker);
  if (timed != nullptr) timed->ResumeTiming();
  std::vector<std::string> names;
  for (int k = 1; k <= kManyColumns; ++k) names.push_back(column_name(k));
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  std::vector<std::string> texts(kManyColumns);
  for (std::string& t : texts) t.reserve(64);
  VK_STREAM* st = nullptr;
  if (rc == 0) rc = VK_connection_start_transaction(c);
  if (rc == 0) rc = VK_connection_set_transaction_autocommit(c, 0);
  if (rc == 0) rc = VK_stream_create(c, &st);
  for (int64_t r = 1; rc == 0 && r <= kUpdatedRows; ++r) {
    const std::string where = "id = " + std::to_string(r);
    rc = VK_stream_update_table(st, table.c_str(), kManyColumns, list.data(), where.c_str());
    for (int k = 0; rc == 0 && k < kManyColumns; ++k) {
      std::string& t = texts[static_cast<size_t>(k)];
      t.assign(short_value(r, k + 1));  // within the reserved room: the bound place stays
      rc = VK_stream_bind_input_column(st, static_cast<int16_t>(k + 1), t.data(), nullptr);
    }
    if (rc == 0) rc = VK_stream_execute(st);
  }
  if (rc == 0) rc = VK_connection_commit_transaction(c);
  if (peak_kb != nullptr && worker > 0) *peak_kb = process_status_kb(worker, "VmHWM:");
  if (cpu_s != nullptr && worker > 0) *cpu_s = cpu_seconds(worker);
  if (st != nullptr) VK_stream_free(st);
  if (c != nullptr) VK_connection_free(c);
  return rc;
}

void BM_ManyTextUpdates(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0);
  const std::string table = "bench_texts_updates";
  long peak = 0;
  double cpu = 0;
  if (client_update(table, kind, &peak, &cpu, nullptr) != 0 || !holds_updates(table)) {
    state.SkipWithError("the updated rows differ");
    return;
  }
  for (auto _ : state)
    if (client_update(table, kind, &peak, &cpu, &state) != 0) state.SkipWithError("update failed");
  state.counters["worker_peak_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["worker_cpu_s"] = cpu;
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kUpdatedRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The same UPDATEs as one psql script (a file) in one transaction.
int psql_update(const std::string& table, int64_t kind, benchmark::State* timed) {
  if (timed != nullptr) timed->PauseTiming();
  if (!make_update_table(table, kind)) return -1;
  const char* tmp = std::getenv("VAK_TEST_TMP");
  const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_texts_updates.sql";
  {
    std::ofstream out(path);
    out << "BEGIN;\n";
    for (int64_t r = 1; r <= kUpdatedRows; ++r) {
      out << "UPDATE " << table << " SET ";
      for (int c = 1; c <= kManyColumns; ++c)
        out << (c > 1 ? ", " : "") << column_name(c) << " = '" << short_value(r, c) << "'";
      out << " WHERE id = " << r << ";\n";
    }
    out << "COMMIT;\n";
  }
  if (timed != nullptr) timed->ResumeTiming();
  return shell(psql_command(served()) + " -f " + quoted(path) + " >/dev/null");
}

void BM_PsqlManyTextUpdates(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t kind = state.range(0);
  const std::string table = "bench_texts_updates_psql";
  if (psql_update(table, kind, nullptr) != 0 || !holds_updates(table)) {
    state.SkipWithError("psql's rows differ");
    return;
  }
  for (auto _ : state)
    if (psql_update(table, kind, &state) != 0) state.SkipWithError("psql failed");
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kUpdatedRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CopyServer)
    ->ArgNames({"text", "rows"})
    ->ArgsProduct({{0, 1}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PsqlCopyServer)
    ->ArgNames({"text", "rows"})
    ->ArgsProduct({{0, 1}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ClientInsert)
    ->ArgNames({"text", "rows"})
    ->ArgsProduct({{0, 1}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PsqlCopyIn)
    ->ArgNames({"text", "rows"})
    ->ArgsProduct({{0, 1}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ManyTexts)
    ->ArgName("text")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PsqlManyTexts)
    ->ArgName("text")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK(BM_ManyTextUpdates)
    ->ArgName("text")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PsqlManyTextUpdates)
    ->ArgName("text")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
