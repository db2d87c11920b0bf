// Shapes per second through the database layer's store and fetch (stored
// form -> well-known binary and companion value -> VK_ constructor into a
// spatial column, then VK_AsVak -> stored form), beside psql COPYing the
// same geometries in as well-known binary and out again. The ratio of the
// two items_per_second is the cost of the layer and the driver.
// Run with the environment of a cluster (source var/env after scripts/run).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/shape_store.h"
#include "geometry/geometry.h"
#include "protocol/compressed_feature.h"
#include "protocol/varlong.h"
#include "testing/pg.h"

namespace {

constexpr int kShapes = 10000;
constexpr int kPoints = 20;
using Bytes = std::vector<unsigned char>;

// kShapes lines of kPoints points with z, as stored forms.
std::vector<Bytes> make_shapes() {
  // The values depend only on s and i, so both benchmarks work on identical geometries. For s = 2
  // and i = 3 the point is x = 1000000 + 74 + 3000 = 1003074 and y = 2000000 + (23757 + 2) % 50000
  // = 2023759.
  std::vector<Bytes> out;
  for (int s = 0; s < kShapes; ++s) {
    COMPRESSED_FEATURE f{};
    FgsShapeAllocate(&f.shape, kPoints, 1, 0);
    for (int i = 0; i < kPoints; ++i) {
      f.shape.points[i] = POINT{1000000 + s * 37 + i * 1000, 2000000 + (i * 7919 + s) % 50000};
      f.shape.zvals[i] = 100 + i;
    }
    f.shape.num_points = kPoints;
    f.shape.entity = FG_SHAPE_LINE;
    VKS_feature_compress(&f, VK_LAYER_Z);
    // The stored form starts with eight bytes, zero where unused: the inner call writes the point
    // count, and the outer one writes the entity where the count ended. The compressed coordinates
    // follow from byte 8.
    Bytes b(8, 0);
    VKS_encode_varLONG(FG_SHAPE_LINE, VKS_encode_varLONG(kPoints, b.data()));
    const int32_t size = VKS_get_compressed_buffer_size(&f);
    // The bytes are copied out before the free below releases the feature's buffer.
    b.insert(b.end(), f.buffer, f.buffer + size);
    VKS_comp_feature_free(&f);
    out.push_back(std::move(b));
  }
  return out;
}

// Both benchmarks convert with this reference: 1,000 system units make one plane unit and the
// offsets are zero, so x = 1003074 becomes 1003.074 and z = 103 becomes 0.103.
vak::geometry::CoordRefPtr reference() {
  auto ref = vak::geometry::makeCoordRef();
  FgCoordRefSetXY(ref.get(), 0, 0, 1000);
  FgCoordRefSetZ(ref.get(), 0, 1000);
  return ref;
}

// One psql session running the commands in turn (one connection, as the
// layer's side keeps one).
int run_psql(const vak::testing::PgFacts& facts, const std::vector<std::string>& commands) {
  // ON_ERROR_STOP makes a failing command end psql with a nonzero status, which the caller gets
  // back; -X keeps a personal startup file from changing the run.
  std::vector<std::string> args = {"psql",     "-X",       "-q",          "-v",       "ON_ERROR_STOP=1",
                                   "-h",       facts.host, "-p",          facts.port, "-U",
                                   facts.user, "-d",       facts.database};
  for (const std::string& c : commands) {
    args.push_back("-c");
    args.push_back(c);
  }
  // The pointers are taken only once args is complete, because a later push_back could move the
  // strings and leave argv dangling.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Set in the child alone, so the benchmark's own environment stays as it was.
    setenv("PGPASSFILE", facts.passfile.c_str(), 1);
    // Rows that COPY sends to standard output still cross the connection but are dropped here,
    // which keeps them out of the benchmark's report.
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp("psql", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The result is psql's exit status, 127 if it could not be started, or -1 if a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_StoreAndFetchThroughTheLayer(benchmark::State& state) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: source var/env first");
    return;
  }
  const std::string password = vak::testing::pg_password(*facts, facts->user);
  db_connection* c = nullptr;
  if (DB_instance_open("", facts->user.c_str(), password.c_str(), nullptr, 0, &c) != 0) {
    state.SkipWithError("cannot open the connection");
    DB_instance_close(c);
    return;
  }
  const auto shapes = make_shapes();
  auto ref = reference();
  db_execute_ddlsql(c, "DROP TABLE IF EXISTS vak.bench_shape_store", 0, 1);
  db_execute_ddlsql(
      c, "CREATE TABLE vak.bench_shape_store (id integer, shape st_linestring, shape_vkx bytea)", 0, 1);
  bool same = true;
  for (auto _ : state) {
    // Each iteration starts from an empty table with ids from 0, so the row number in the read
    // below is also the index into shapes.
    db_execute_ddlsql(c, "TRUNCATE vak.bench_shape_store", 0, 1);
    db_cli cli;
    db_cli_init(c, &cli);
    db_cli_prepare(
        &cli,
        "INSERT INTO vak.bench_shape_store (id, shape, shape_vkx) VALUES (?, VK_LineFromVak(?, ?, 0), ?)");
    int32_t id = 0;
    db_shape_columns cols;
    // A line of 20 points with z takes 9 + 20 * 24 = 489 bytes as well-known binary, so the
    // reserve spares the loop from growing this buffer.
    cols.wkb.reserve(1024);
    cols.extra.reserve(1024);
    // The third parameter is bound with SQL_NULL_DATA as its length, so it goes in as null in
    // every row and the content of anno does not matter.
    SQLLEN wkb_len = 0, extra_len = 0, anno_len = SQL_NULL_DATA;
    char anno[256] = {};
    // Bound once for all rows: the driver reads id through its address at each execution, so the
    // increment at the loop's end is enough.
    db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr);
    for (const Bytes& s : shapes) {
      db_shape_to_columns(s.data(), s.size(), nullptr, ref.get(), &cols);
      wkb_len = static_cast<SQLLEN>(cols.wkb.size());
      extra_len = static_cast<SQLLEN>(cols.extra.size());
      // Goes back to the second parameter, leaving id bound, and binds the other three again
      // because the sizes, and possibly the buffers' addresses, change with each shape.
      db_cli_set_bind_pos(&cli, 2);
      db_cli_bind_by_pos(&cli, SQL_C_BINARY, SQL_LONGVARBINARY, cols.wkb.size(), cols.wkb.data(), wkb_len,
                         &wkb_len);
      db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 255, anno, sizeof anno, &anno_len);
      db_cli_bind_by_pos(&cli, SQL_C_BINARY, SQL_LONGVARBINARY, cols.extra.size(), cols.extra.data(),
                         extra_len, &extra_len);
      db_cli_execute_stmt(&cli, 1);
      ++id;
    }
    db_cli_free(&cli);
    db_commit_ddlsql(c);

    db_cli_init(c, &cli);
    db_cli_prepare(&cli, "SELECT VK_AsVak(shape) shape, shape_vkx FROM vak.bench_shape_store ORDER BY id");
    Bytes wkb(4096), extra(4096), back;
    std::string text;
    SQLLEN wl = 0, xl = 0;
    db_cli_define_by_pos(&cli, SQL_C_BINARY, wkb.data(), static_cast<SQLLEN>(wkb.size()), &wl);
    db_cli_define_by_pos(&cli, SQL_C_BINARY, extra.data(), static_cast<SQLLEN>(extra.size()), &xl);
    db_cli_execute_stmt(&cli, 1);
    size_t row = 0;
    // Any nonzero result ends the loop, an error as well as the end of the rows; the row count
    // checked afterwards tells a short read from a full one.
    while (db_cli_fetch(&cli) == 0) {
      db_shape_from_columns(wkb.data(), static_cast<size_t>(wl), extra.data(), static_cast<size_t>(xl),
                            ref.get(), &back, &text);
      // The bound is tested first, so a surplus row counts as a mismatch instead of reading past
      // shapes.
      if (row >= shapes.size() || back != shapes[row]) same = false;
      ++row;
    }
    if (row != shapes.size()) same = false;
    db_cli_free(&cli);
    db_commit_ddlsql(c);
  }
  if (!same) state.SkipWithError("a shape did not come back byte for byte");
  // A shape stored and fetched counts as one item, so three iterations make 30,000.
  state.SetItemsProcessed(state.iterations() * kShapes);
  db_execute_ddlsql(c, "DROP TABLE IF EXISTS vak.bench_shape_store", 0, 1);
  DB_instance_close(c);
}
// Real time is used because much of the work happens in the database server, whose CPU time this
// process is not charged for.
BENCHMARK(BM_StoreAndFetchThroughTheLayer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// psql loading the same geometries with COPY (hex well-known binary) and
// copying them out as well-known binary.
void BM_PsqlCopyInAndOut(benchmark::State& state) {
  auto facts = vak::testing::pg_facts();
  if (!facts) {
    state.SkipWithError("no database: source var/env first");
    return;
  }
  const auto shapes = make_shapes();
  auto ref = reference();
  // mkstemp writes the chosen name over the X's, so this has to be a writable array; \copy and the
  // final remove use the same name.
  char path[] = "/tmp/bench_shape_store_XXXXXX";
  const int fd = mkstemp(path);
  FILE* out = fdopen(fd, "w");
  db_shape_columns cols;
  for (int i = 0; i < kShapes; ++i) {
    db_shape_to_columns(shapes[i].data(), shapes[i].size(), nullptr, ref.get(), &cols);
    // One row in COPY's text format: the id, a tab and the geometry in hex. The companion value in
    // cols.extra is left out.
    std::fprintf(out, "%d\t", i);
    for (unsigned char b : cols.wkb) std::fprintf(out, "%02X", b);
    std::fputc('\n', out);
  }
  // Closing flushes the buffered rows, which must be on file before psql opens it.
  std::fclose(out);
  run_psql(*facts, {"DROP TABLE IF EXISTS vak.bench_shape_copy",
                    "CREATE TABLE vak.bench_shape_copy (id integer, shape geometry)"});
  for (auto _ : state) {
    // psql starts and connects anew in every iteration, so that cost is part of the measured time,
    // while writing the file is not.
    if (run_psql(*facts, {"TRUNCATE vak.bench_shape_copy",
                          std::string("\\copy vak.bench_shape_copy (id, shape) FROM '") + path + "'",
                          "COPY (SELECT id, ST_AsBinary(shape, 'NDR') FROM vak.bench_shape_copy ORDER BY id) "
                          "TO STDOUT"}) != 0) {
      state.SkipWithError("psql failed");
      // Leaves the loop instead of returning, so the table and the temporary file are still
      // removed.
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
  run_psql(*facts, {"DROP TABLE IF EXISTS vak.bench_shape_copy"});
  std::remove(path);
}
BENCHMARK(BM_PsqlCopyInAndOut)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
