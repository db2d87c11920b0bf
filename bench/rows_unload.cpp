// Unloading a server table: vak2rows through a served instance beside
// ogr2ogr (its PostgreSQL driver, a SELECT without geometry) on the same
// table, rows per iteration the argument.
//   - into a dBASE file (BM_Vak2rows, BM_Ogr2ogr): before timing, both files
//     are read back and compared value by value (the two programs choose
//     different field widths);
//   - server to server (BM_Vak2rowsServer, BM_Ogr2ogrServer): the same
//     columns copied into a new table of the same database (vak2rows -T VAK
//     through the instance, ogr2ogr from the database into itself); before
//     timing, both copies are compared with the source row by row.
//   - the driver's floor for the copy (BM_DriverServer; rows and rows a
//     statement): two connections as the workers open them, one reading the
//     source with one SELECT in blocks of 1,000 rows bound column-wise, the
//     other writing each block into a new table by prepared multi-row
//     INSERTs with every value bound, committed every 1,000 rows (the
//     instance's commit interval); its copy is compared with the source
//     first as well.
//   - the same copy of a table with an unbounded text column of about 48
//     bytes a value (a multi-byte letter in each) and a timestamp with
//     microseconds beside the others (BM_Vak2rowsServerText,
//     BM_DriverServerText: the floor reads the text into a room of 256
//     bytes a row and binds it as varchar), both copies compared with the
//     source value by value first.
// Run with the environment scripts/test gives the end-to-end tests:
// VAK_TEST_INSTANCE_HOME and VAK_TEST_INSTANCE_PGPASSFILE. With
// VAK_BENCH_VAK2ROWS_BEFORE naming another vak2rows program (an earlier
// build), BM_Vak2rowsBefore and BM_Vak2rowsServerBefore time it the same
// way, its output compared first too.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "dbcore/cli.h"
#include "driver_floor.h"
#include "testing/served_instance.h"

namespace {

namespace fs = std::filesystem;
constexpr int kMostRows = 1000000;

using Served = vak::testing::ServedInstance;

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

int shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The text column is 20 wide, or as wide as named (a varying column either
// way; tables made before by a fixed-width mapping keep their padding).
constexpr int kNarrow = 20;
constexpr int kWide = 3000;
// In place of a width, the width of an unbounded text: the table of the
// narrow columns with an unbounded text column `t` and a timestamp(6) `dt`.
constexpr int kWithText = VK_LONGEST_TEXT;
// The text of row i of that table (SQL): about 48 bytes.
constexpr const char* kTextSql = "'Zeile ' || i || ' \u00e4 ' || md5(i::text)";
std::string table_of(int64_t rows, int width = kNarrow) {
  std::string name = "bench_unload_";
  if (width == kWithText)
    name += "t_";
  else if (width != kNarrow)
    name += "w" + std::to_string(width) + "_";
  return name + std::to_string(rows);
}
// The columns copied.
std::string columns_of(int width) { return width == kWithText ? "id, n, d, s, t, dt" : "id, n, d, s, dt"; }
std::string folder() {
  const char* tmp = std::getenv("VAK_TEST_TMP");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_rows_unload";
}

// The tables of each size, made once through the client library. An empty
// text when ready.
const std::string& prepared() {
  static const std::string status = [] {
    const Served s = served();
    if (s.service.empty()) return std::string("no served instance (VAK_TEST_INSTANCE_HOME)");
    ::setenv("VAKPASSWORD", s.password.c_str(), 1);
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    if (VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c) != 0)
      return std::string("no connection: ") + error.message;
    std::string failure;
    for (const auto& [rows, width] : {std::pair{10000, kNarrow},
                                      {100000, kNarrow},
                                      {kMostRows, kNarrow},
                                      {100000, kWide},
                                      {100000, kWithText},
                                      {kMostRows, kWithText}}) {
      // Made through the library, as the system's users make tables: the
      // double column keeps its four decimals.
      const std::string t = table_of(rows, width);
      const bool texts = width == kWithText;
      struct Def {
        const char* name;
        int32_t type, size;
        int16_t decimals;
      };
      std::vector<Def> defs = {{"id", VK_INTEGER, 10, 0},
                               {"n", VK_SMALLINT, 5, 0},
                               {"d", VK_DOUBLE, 15, 4},
                               {"s", VK_STRING, texts ? kNarrow : width, 0},
                               {"dt", VK_DATE_TYPE, 0, 0}};
      if (texts) {
        defs.back().decimals = 6;
        defs.insert(defs.end() - 1, Def{"t", VK_STRING, VK_LONGEST_TEXT, 0});
      }
      std::vector<COLUMN_DEF> columns(defs.size());
      for (size_t i = 0; i < defs.size(); ++i) {
        std::snprintf(columns[i].name, sizeof columns[i].name, "%s", defs[i].name);
        columns[i].type = defs[i].type;
        columns[i].size = defs[i].size;
        columns[i].decimal_digits = defs[i].decimals;
        columns[i].nulls_allowed = 1;
      }
      VK_table_delete(c, t.c_str());
      if (VK_table_create(c, t.c_str(), static_cast<int16_t>(columns.size()), columns.data(), "DEFAULTS") !=
              0 &&
          failure.empty())
        failure = "cannot create " + t;
      const std::string sql =
          "INSERT INTO vak." + t + " SELECT i, (i % 30000)::smallint, i * 0.25, 'row ' || i, " +
          (texts ? std::string(kTextSql) + ", TIMESTAMP '2000-01-01' + i * INTERVAL '1.234567 second'"
                 : std::string("DATE '2000-01-01' + (i % 9000)")) +
          " FROM generate_series(1, " + std::to_string(rows) + ") i";
      VK_STREAM* st = nullptr;
      int rc = VK_stream_create(c, &st);
      if (rc == 0) rc = VK_stream_prepare_sql(st, sql.c_str());
      if (rc == 0) rc = VK_stream_execute(st);
      if (rc != 0 && failure.empty()) {
        VK_ERROR why{};
        if (st != nullptr) VK_stream_get_ext_error(st, &why);
        failure = "cannot fill " + t + ": " + std::to_string(rc) + " " + why.message;
      }
      if (st != nullptr) VK_stream_free(st);
    }
    VK_connection_free(c);
    fs::create_directories(folder());
    return failure;
  }();
  return status;
}

// The program timed: this build's, or the earlier one named.
std::string program(bool before) {
  const char* other = std::getenv("VAK_BENCH_VAK2ROWS_BEFORE");
  return before ? (other != nullptr ? other : "") : VAK2ROWS_PROGRAM;
}

int run_vak2rows(int64_t rows, const std::string& out, bool before = false) {
  const Served s = served();
  fs::remove(out);
  return shell(quoted(program(before)) + " -o create -s 127.0.0.1 -i " + s.service + " -u vak -t " +
               table_of(rows) + " -f " + quoted(out) + " -T dBASE </dev/null >/dev/null 2>&1");
}

int run_ogr2ogr(int64_t rows, const std::string& out) {
  const Served s = served();
  fs::remove(out);
  return shell("PGPASSFILE=" + quoted(s.passfile) + " ogr2ogr " + quoted(out) + " " +
               quoted("PG:host=" + s.host + " port=" + s.port + " dbname=" + s.database + " user=vak") +
               " -sql " + quoted("SELECT id, n, d, s, dt FROM vak." + table_of(rows)) + " >/dev/null 2>&1");
}

// The values of a dBASE file, record by record: texts without their blanks,
// numbers as numbers.
std::vector<std::vector<std::string>> values(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> out;
  if (b.size() < 32) return out;
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
  };
  const size_t count = u16(4) | (u16(6) << 16), header = u16(8), length = u16(10);
  std::vector<std::pair<char, size_t>> fields;
  for (size_t at = 32; at + 32 <= header && b[at] != '\r'; at += 32)
    fields.emplace_back(b[at + 11], static_cast<unsigned char>(b[at + 16]));
  for (size_t r = 0; r < count && header + (r + 1) * length <= b.size(); ++r) {
    size_t at = header + r * length + 1;
    std::vector<std::string> row;
    for (const auto& [type, width] : fields) {
      std::string v = b.substr(at, width);
      at += width;
      v.erase(0, v.find_first_not_of(' '));
      v.erase(v.find_last_not_of(' ') + 1);
      if (type == 'N' || type == 'F') {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", std::strtod(v.c_str(), nullptr));
        v = buffer;
      }
      row.push_back(v);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Both programs' files of `rows` rows, compared. An empty text when equal.
std::string compared(int64_t rows, bool before) {
  const std::string a = folder() + "/vak2rows.dbf", b = folder() + "/ogr2ogr.dbf";
  if (run_vak2rows(rows, a, before) != 0) return "vak2rows failed";
  if (run_ogr2ogr(rows, b) != 0) return "ogr2ogr failed";
  const auto va = values(a), vb = values(b);
  if (va.size() != static_cast<size_t>(rows))
    return "vak2rows wrote " + std::to_string(va.size()) + " records";
  if (va != vb) return "the files differ";
  return {};
}

void Unload(benchmark::State& state, bool ours, bool before = false) {
  if (!prepared().empty()) {
    state.SkipWithError(prepared().c_str());
    return;
  }
  if (before && program(true).empty()) {
    state.SkipWithError("no earlier program (VAK_BENCH_VAK2ROWS_BEFORE)");
    return;
  }
  const int64_t rows = state.range(0);
  static std::map<std::pair<int64_t, bool>, std::string> checked;
  const auto key = std::make_pair(rows, before);
  if (!checked.count(key)) checked[key] = compared(rows, before);
  if (!checked[key].empty()) {
    state.SkipWithError(checked[key].c_str());
    return;
  }
  const std::string out = folder() + (ours ? "/timed_vak2rows.dbf" : "/timed_ogr2ogr.dbf");
  for (auto _ : state) {
    const int rc = ours ? run_vak2rows(rows, out, before) : run_ogr2ogr(rows, out);
    if (rc != 0) state.SkipWithError("the program failed");
  }
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Server to server: the copy tables of each program.
std::string copy_of(int64_t rows, bool ours, int width = kNarrow) {
  std::string name = ours ? "bench_copy_vak_" : "bench_copy_ogr_";
  if (width == kWithText)
    name += "t_";
  else if (width != kNarrow)
    name += "w" + std::to_string(width) + "_";
  return name + std::to_string(rows);
}

std::string psql(const Served& s) {
  return "PGPASSFILE=" + quoted(s.passfile) + " psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + s.host + " -p " +
         s.port + " -U vak -d " + s.database;
}

// Drops a copy: vak2rows's through the client library (its table is
// registered), ogr2ogr's in the database. 0 when it is gone.
int drop_copy(int64_t rows, bool ours, int width) {
  const Served s = served();
  if (!ours)
    return shell(psql(s) + " -c " + quoted("DROP TABLE IF EXISTS vak." + copy_of(rows, ours, width)) +
                 " >/dev/null 2>&1");
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  if (VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c) != 0)
    return -1;
  const int rc = VK_table_delete(c, copy_of(rows, ours, width).c_str());
  VK_connection_free(c);
  return rc == 0 || rc == -37 ? 0 : -1;
}

int copy_vak2rows(int64_t rows, bool before, int width) {
  const Served s = served();
  return shell(quoted(program(before)) + " -o create -s 127.0.0.1 -i " + s.service + " -u vak -t " +
               table_of(rows, width) + " -f " + copy_of(rows, true, width) +
               " -T VAK </dev/null >/dev/null 2>&1");
}

int copy_ogr2ogr(int64_t rows, int width) {
  const Served s = served();
  const std::string pg =
      quoted("PG:host=" + s.host + " port=" + s.port + " dbname=" + s.database + " user=vak");
  return shell("PGPASSFILE=" + quoted(s.passfile) + " ogr2ogr -update -f PostgreSQL " + pg + " " + pg +
               " -sql " + quoted("SELECT " + columns_of(width) + " FROM vak." + table_of(rows, width)) +
               " -nln " + copy_of(rows, false, width) + " -lco SCHEMA=vak >/dev/null 2>&1");
}

// A digest of a table's rows in id order, every value in one text form (a
// text without the blanks that pad it to a fixed width). The table with a
// text column: its texts and timestamps whole.
std::string digest(const std::string& table, int width = kNarrow) {
  const Served s = served();
  const std::string sql =
      "SELECT count(*) || ' ' || md5(string_agg(concat_ws('|', id, n, d::numeric(20,4), rtrim(s), " +
      std::string(width == kWithText ? "t, dt::timestamp(6)" : "dt::date") +
      "), ',' ORDER BY id)) FROM vak." + table;
  std::string out;
  FILE* p = ::popen((psql(s) + " -c " + quoted(sql) + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Both programs' copies of `rows` rows, compared with the source. An empty
// text when equal.
std::string compared_copies(int64_t rows, bool before, int width) {
  if (drop_copy(rows, true, width) != 0 || drop_copy(rows, false, width) != 0)
    return "an old copy cannot be dropped";
  if (copy_vak2rows(rows, before, width) != 0) return "vak2rows failed";
  // The table with a text column has no ogr2ogr row.
  const bool ogr = width != kWithText;
  if (ogr && copy_ogr2ogr(rows, width) != 0) return "ogr2ogr failed";
  const std::string source = digest(table_of(rows, width), width);
  if (source.empty() || source.rfind(std::to_string(rows) + " ", 0) != 0) return "the source cannot be read";
  if (digest(copy_of(rows, true, width), width) != source) return "the vak2rows copy differs from the source";
  if (ogr && digest(copy_of(rows, false, width), width) != source)
    return "the ogr2ogr copy differs from the source";
  return {};
}

void Copy(benchmark::State& state, bool ours, bool before = false, int width = kNarrow) {
  if (!prepared().empty()) {
    state.SkipWithError(prepared().c_str());
    return;
  }
  if (before && program(true).empty()) {
    state.SkipWithError("no earlier program (VAK_BENCH_VAK2ROWS_BEFORE)");
    return;
  }
  const int64_t rows = state.range(0);
  static std::map<std::tuple<int64_t, bool, int>, std::string> checked;
  const auto key = std::make_tuple(rows, before, width);
  if (!checked.count(key)) checked[key] = compared_copies(rows, before, width);
  if (!checked[key].empty()) {
    state.SkipWithError(checked[key].c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int dropped = drop_copy(rows, ours, width);
    state.ResumeTiming();
    const int rc = dropped != 0 ? dropped
                   : ours       ? copy_vak2rows(rows, before, width)
                                : copy_ogr2ogr(rows, width);
    if (rc != 0) state.SkipWithError("the program failed");
  }
  drop_copy(rows, ours, width);
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The driver's floor (see the top): the copy of `rows` rows in statements
// of `per_statement` rows into a new table like the source. True when done.
constexpr int32_t kCommitEvery = 1000;  // the instance's AUTOCOMMIT
std::string floor_of(int64_t rows, int width) {
  return std::string("bench_copy_floor_") + (width == kWithText ? "t_" : "") + std::to_string(rows);
}
bool copy_floor(int64_t rows, int32_t per_statement, int width) {
  const Served s = served();
  auto reader = vak::bench::driver_connection(s);
  auto writer = vak::bench::driver_connection(s);
  if (reader == nullptr || writer == nullptr) return false;
  const bool texts = width == kWithText;
  const std::string source = "vak." + table_of(rows, width), target = "vak." + floor_of(rows, width);
  if (db_execute_ddlsql(writer.get(), ("CREATE TABLE " + target + " (LIKE " + source + ")").c_str(),
                        DB_RECORD_ERROR, DB_COMMIT) != 0)
    return false;
  constexpr int kBlock = 1000;
  constexpr SQLLEN kText = kNarrow + 1;
  std::vector<int32_t> id(kBlock);
  std::vector<int16_t> n(kBlock);
  std::vector<double> d(kBlock);
  std::vector<char> text(static_cast<size_t>(kBlock) * kText);
  // The unbounded text's values in a room of 256 bytes a row.
  constexpr SQLLEN kLong = 256;
  std::vector<char> long_text(texts ? static_cast<size_t>(kBlock) * kLong : 0);
  std::vector<SQL_TIMESTAMP_STRUCT> dt(kBlock);
  std::vector<std::vector<SQLLEN>> indicators(6, std::vector<SQLLEN>(kBlock));
  using Column = vak::bench::FloorColumn;
  std::vector<Column> columns = {
      Column{"?", SQL_C_SLONG, SQL_INTEGER, 0, id.data(), sizeof(int32_t), indicators[0].data()},
      Column{"?", SQL_C_SSHORT, SQL_SMALLINT, 0, n.data(), sizeof(int16_t), indicators[1].data()},
      Column{"?", SQL_C_DOUBLE, SQL_DOUBLE, 0, d.data(), sizeof(double), indicators[2].data()},
      Column{"?", SQL_C_CHAR, SQL_VARCHAR, kNarrow, text.data(), kText, indicators[3].data()}};
  if (texts)
    columns.push_back(
        Column{"?", SQL_C_CHAR, SQL_VARCHAR, kLong - 1, long_text.data(), kLong, indicators[5].data()});
  columns.push_back(Column{"?", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, texts ? 26u : 19u, dt.data(),
                           sizeof(SQL_TIMESTAMP_STRUCT), indicators[4].data(),
                           texts ? SQLSMALLINT{6} : SQLSMALLINT{0}});
  vak::bench::FloorInsert insert(writer->hdbc, target, columns_of(width), std::move(columns));
  db_cli cli;
  db_cli_init(reader.get(), &cli);
  int rc = db_cli_prepare(&cli, ("SELECT " + columns_of(width) + " FROM " + source).c_str());
  if (rc == 0) rc = db_cli_define_by_pos(&cli, SQL_C_SLONG, id.data(), 0, indicators[0].data());
  if (rc == 0) rc = db_cli_define_by_pos(&cli, SQL_C_SSHORT, n.data(), 0, indicators[1].data());
  if (rc == 0) rc = db_cli_define_by_pos(&cli, SQL_C_DOUBLE, d.data(), 0, indicators[2].data());
  if (rc == 0) rc = db_cli_define_by_pos(&cli, SQL_C_CHAR, text.data(), kText, indicators[3].data());
  if (rc == 0 && texts)
    rc = db_cli_define_by_pos(&cli, SQL_C_CHAR, long_text.data(), kLong, indicators[5].data());
  if (rc == 0) rc = db_cli_define_by_pos(&cli, SQL_C_TYPE_TIMESTAMP, dt.data(), 0, indicators[4].data());
  if (rc == 0) rc = db_cli_execute_stmt(&cli, kBlock);
  int32_t written = 0;
  int64_t copied = 0;
  while (rc == 0 && db_cli_fetch(&cli) == 0) {
    const auto fetched = static_cast<int32_t>(cli.rows_fetched);
    if (!vak::bench::floor_write(writer->hdbc, &insert, fetched, per_statement, kCommitEvery, &written))
      rc = -1;
    copied += fetched;
  }
  db_cli_free(&cli);
  db_commit_ddlsql(reader.get());
  return rc == 0 && copied == rows && db_commit_ddlsql(writer.get()) == 0;
}

int drop_floor(int64_t rows, int width) {
  return shell(psql(served()) + " -c " + quoted("DROP TABLE IF EXISTS vak." + floor_of(rows, width)) +
               " >/dev/null 2>&1");
}

void Floor(benchmark::State& state, int width) {
  if (!prepared().empty()) {
    state.SkipWithError(prepared().c_str());
    return;
  }
  const int64_t rows = state.range(0);
  const auto per_statement = static_cast<int32_t>(state.range(1));
  if (drop_floor(rows, width) != 0 || !copy_floor(rows, per_statement, width) ||
      digest(floor_of(rows, width), width) != digest(table_of(rows, width), width)) {
    state.SkipWithError("the driver's copy differs from the source");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const int dropped = drop_floor(rows, width);
    state.ResumeTiming();
    if (dropped != 0 || !copy_floor(rows, per_statement, width))
      state.SkipWithError("the driver's copy failed");
  }
  drop_floor(rows, width);
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DriverServer(benchmark::State& state) { Floor(state, kNarrow); }
void BM_DriverServerText(benchmark::State& state) { Floor(state, kWithText); }

void BM_Vak2rows(benchmark::State& state) { Unload(state, true); }
void BM_Vak2rowsBefore(benchmark::State& state) { Unload(state, true, true); }
void BM_Ogr2ogr(benchmark::State& state) { Unload(state, false); }

BENCHMARK(BM_Vak2rows)->Arg(10000)->Arg(100000)->Arg(kMostRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vak2rowsBefore)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMostRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Ogr2ogr)->Arg(10000)->Arg(100000)->Arg(kMostRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vak2rowsServer(benchmark::State& state) { Copy(state, true); }
void BM_Vak2rowsServerBefore(benchmark::State& state) { Copy(state, true, true); }
void BM_Ogr2ogrServer(benchmark::State& state) { Copy(state, false); }
// The same copy with the text column 3000 wide.
void BM_Vak2rowsServerWide(benchmark::State& state) { Copy(state, true, false, kWide); }
void BM_Vak2rowsServerWideBefore(benchmark::State& state) { Copy(state, true, true, kWide); }
void BM_Ogr2ogrServerWide(benchmark::State& state) { Copy(state, false, false, kWide); }

BENCHMARK(BM_Vak2rowsServer)->Arg(100000)->Arg(kMostRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vak2rowsServerBefore)->Arg(100000)->Arg(kMostRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ogr2ogrServer)->Arg(100000)->Arg(kMostRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverServer)
    ->ArgNames({"rows", "per_statement"})
    ->ArgsProduct({{100000, kMostRows}, {100, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Vak2rowsServerWide)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
// With the text column and the timestamp(6).
void BM_Vak2rowsServerText(benchmark::State& state) { Copy(state, true, false, kWithText); }
void BM_Vak2rowsServerTextBefore(benchmark::State& state) { Copy(state, true, true, kWithText); }
BENCHMARK(BM_Vak2rowsServerText)->Arg(100000)->Arg(kMostRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vak2rowsServerTextBefore)
    ->Arg(100000)
    ->Arg(kMostRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DriverServerText)
    ->ArgNames({"rows", "per_statement"})
    ->ArgsProduct({{100000, kMostRows}, {1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Vak2rowsServerWideBefore)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ogr2ogrServerWide)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
