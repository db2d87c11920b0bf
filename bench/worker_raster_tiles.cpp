// Raster tiles read through a worker on a socket: StreamQueryRasterTile
// over every level-0 tile of a raster's band, then StreamNextRasterBuffer to
// the last buffer, every tile taken out of its buffer; beside the peer doing
// the same work, psql selecting the same block rows (row, column and the
// stored bytes) of the tile table. Before anything is timed the worker's
// tiles are compared with the stored ones byte for byte.
// Arguments: the raster's side in pixels, the tile side (8-bit pixels, one
// band) and the worker's channel encoding (0 native, 1 XDR). Reports tiles
// per second of each. The raster is loaded through the worker once per size.
// Run with the environment of a cluster (scripts/pg env).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "dbcatalog/raster_tables.h"
#include "protocol/channel_records.h"
#include "protocol/query_info.h"
#include "protocol/raster_buffer.h"
#include "protocol/row_records.h"
#include "svrsys/record_helpers.h"
#include "svrsys/regcache.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_bench.h"

namespace {

namespace wt = vak::worker_test;
using vak::bench::session;
// Measures how fast stored raster tiles come back through a worker's channel and through a psql
// process. Both benchmarks take their raster from raster_of, which prepares the tables, loads the
// pixels through a worker and keeps the outcome for the rest of the process. The worker benchmark
// then opens its own Client, reads the tiles once and has compare check them against the block
// table before its timed loop starts. Client's helpers write a request, flush, and read the reply
// to its end, since unread values would be taken for the next reply. Failures travel as strings,
// empty meaning success.
constexpr int32_t kColumn = 7;  // the raster column of vak.bench_rasters
constexpr int32_t kRegistration = 71;
constexpr int32_t kPixel8 = 64;
// With column 7 the name is vak.vak_blk_7, the table block_rows selects from.
const std::string kBlocks = "vak.vak_blk_" + std::to_string(kColumn);

// The table and its raster column, once per run.
std::string prepare_column(vak::testing::OdbcSession& s) {
  // The lambda runs on the first call and its result stays for the process, so later calls return
  // the same success or failure text without using s.
  static const std::string status = [&s] {
    const std::string db = wt::database();
    const std::vector<std::string> statements{
        "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
        "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
        "CREATE TABLE vak.bench_rasters (objectid integer UNIQUE, img integer)",
        "ALTER TABLE vak.bench_rasters OWNER TO vak",
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (" +
            std::to_string(kRegistration) + ", '" + db + "', 'vak', 'bench_rasters', 'objectid', 65, 0)",
        "INSERT INTO vak.raster_columns VALUES (" + std::to_string(kColumn) + ", NULL, '" + db +
            "', 'vak', 'bench_rasters', 'img', 0, NULL, 1, 0, 0, 1)",
    };
    // Stops at the first failure, because later statements build on earlier ones: the table must
    // exist before its owner is changed.
    for (const std::string& sql : statements)
      if (!s.exec(sql)) return sql.substr(0, 100) + ": " + s.error();
    if (const int rc = DB_rastercolumn_create_tables(wt::dba(), kColumn, ""); rc != 0)
      return "raster tables: " + std::to_string(rc);
    // Repeats the table_registry row inserted above (id 71, owner, table, objectid, flags 65); a
    // change to one belongs in the other too.
    REGISTRATION reg{};
    std::memcpy(reg.tag, "ReG", 4);
    reg.registration_id = kRegistration;
    std::snprintf(reg.database_name, sizeof reg.database_name, "%s", db.c_str());
    std::snprintf(reg.table_owner, sizeof reg.table_owner, "vak");
    std::snprintf(reg.table_name, sizeof reg.table_name, "bench_rasters");
    std::snprintf(reg.rowid_column, sizeof reg.rowid_column, "objectid");
    reg.object_flags = 65;
    reg.minimum_id = 1;
    if (SM_shared_registration_set(wt::segment(), kRegistration, &reg) != 0)
      return std::string("shared registration");
    return std::string();
  }();
  return status;
}

// A client of one worker.
struct Client {
  std::unique_ptr<wt::Worker> w;
  int32_t kind = 0;
  CHANL_IO* ch() const { return w->channel(); }
  int32_t read_long() {
    // If the read leaves v unset, the odd start value comes back and fails the callers' tests for
    // 0 or 1.
    int32_t v = -12345;
    CH_read_long(ch(), &v);
    return v;
  }
  void longs(std::initializer_list<int32_t> values) {
    for (int32_t v : values) CH_write_long(ch(), v);
  }
  // Sends what longs and the CH_write calls have queued, then returns the first value of the
  // reply: a status for most requests, the stream id for create_stream.
  int32_t finish() {
    CH_flush(ch());
    return read_long();
  }
  std::string open(int32_t channel_kind) {
    kind = channel_kind;
    wt::StartOptions o;
    o.channel_kind = kind;
    w = wt::start(o);
    return w && w->ready() ? "" : "worker not started";
  }
  int32_t create_stream() {
    longs({44});
    const int32_t id = finish();
    // Four more values follow the id; they are drained so that the next reply is read from its
    // start.
    for (int i = 0; i < 4; ++i) read_long();
    return id;
  }
};

// A tile's bytes: 8-bit pixels that differ from tile to tile.
std::vector<unsigned char> tile_pixels(int32_t tile, int32_t row, int32_t column) {
  std::vector<unsigned char> t(static_cast<size_t>(tile) * static_cast<size_t>(tile));
  // The cast keeps the low 8 bits. In row 1, column 2 the first pixels are 71 (13 + 58), 78 and
  // 85, and pixel 27 is 260, stored as 4.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(i * 7 + row * 13 + column * 29);
  return t;
}

// Loads row `id` with a side x side raster of one band through an insert;
// the band id, or the failure.
std::string load(Client& c, int32_t id, int32_t side, int32_t tile, int32_t* band) {
  // The exchange has three steps on one stream: request 59 names the table and columns, request 60
  // carries the row and the raster description, and then the tile buffers follow. An early return
  // leaves the exchange half done, so the client must not be used after a failure.
  const int32_t s = c.create_stream();
  c.longs({59, s});
  CH_write_string(c.ch(), "bench_rasters");
  CH_write_short(c.ch(), 2);
  for (const char* n : {"objectid", "img"}) CH_write_string(c.ch(), n);
  if (const int32_t rc = c.finish(); rc != 0) return "InsertTable " + std::to_string(rc);
  c.read_long();  // registration id
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  if (CH_read_column_def(c.ch(), &n, &defs) != 0) return "columns";
  // Copied so that defs can be freed at once; row.columns points into this vector, which therefore
  // has to outlive the row.
  std::vector<COLUMN_DEF> columns(defs, defs + n);
  std::free(defs);
  // The reply holds one further value for each raster column, to be consumed before the next
  // request.
  for (const COLUMN_DEF& k : columns)
    if (k.type == VK_RASTER) c.read_long();
  // The column count and descriptions must be set before the allocation, which sizes the row from
  // them.
  ROW_POINTERS row{};
  row.column_count = n;
  row.columns = columns.data();
  if (VKS_allocate_row_pointers(&row, 0) != 0) return "row";
  for (int i = 0; i < n; ++i) {
    row.indicators[i] = VK_IND_VALUE;
    row.values[i] = row.value_buffers[i];
  }
  *static_cast<int32_t*>(row.values[0]) = id;
  c.longs({60, s});
  VKS_write_out_of_band_row(c.ch(), &row);
  VKS_free_row_pointers(&row);
  RASTERATTR a{};
  a.tile_width = a.tile_height = tile;
  a.band_width = a.band_height = side;
  a.band_count = 1;
  a.pixel_type = kPixel8;
  // Only level 0 is described, so the tiles sent below, the query's level and rrd_factor = 0 in
  // block_rows speak of the same set.
  a.max_level = 0;
  a.extent = VK_ENVELOPE{0, 0, static_cast<double>(side - 1), static_cast<double>(side - 1)};
  c.longs({kColumn});
  CH_write_rasterattr(c.ch(), &a);
  if (const int32_t rc = c.finish(); rc != 0) return "raster description " + std::to_string(rc);
  if (c.read_long() != 1) return "band count";
  RASTERBAND b{};
  int32_t count = 0;
  if (CH_read_rasterband_list(c.ch(), &b, &count, 1) != 0 || count != 1) return "band list";
  *band = b.rasterband_id;
  RASTER_BUFFER* rb = nullptr;
  if (RB_init(&rb, 1 << 20) != 0) return "raster buffer";
  // Buffers of tiles within the stream's default raster buffer (64 KB);
  // each but the last is answered.
  const int32_t grid = side / tile;
  // Counts 28 bytes beside the pixels of a tile: side 128 gives 60000 / 16412 = 3 tiles a buffer,
  // side 64 gives 60000 / 4124 = 14. The lower bound of 1 keeps the modulo below from dividing by
  // zero when a tile exceeds 60000 bytes.
  const int32_t per_buffer = std::max<int32_t>(1, 60000 / (tile * tile + 28));
  const int32_t total = grid * grid;
  std::string error;
  RB_reset(rb);
  for (int32_t i = 0; i < total && error.empty(); ++i) {
    std::vector<unsigned char> data = tile_pixels(tile, i / grid, i % grid);
    RASTER_TILE t{0,
                  b.rasterband_id,
                  kPixel8 << 16,
                  i / grid,
                  i % grid,
                  0,
                  data.data(),
                  static_cast<int32_t>(data.size()),
                  tile * tile};
    if (RB_put_tile(rb, &t, 0, 0, 0, 0) != 0) error = "tile";
    const bool last = i == total - 1;
    // Goes on filling until the buffer has its share or the tiles run out. With 256 tiles at 3 a
    // buffer, 85 full buffers are sent and then one holding the last tile.
    if (!last && (i + 1) % per_buffer != 0) continue;
    // The mark has to be set before sending, as it travels with the buffer.
    if (last) RB_set_last(rb);
    RB_send_buffer(rb, c.ch());
    RB_reset(rb);
    if (!last) {
      if (const int32_t rc = c.read_long(); rc != 0) error = "tile buffer refused: " + std::to_string(rc);
    }
  }
  RB_free(&rb);
  if (!error.empty()) return error;
  // After the last buffer comes the status of the whole load, which is why the loop reads no
  // answer for that one.
  if (const int32_t rc = c.read_long(); rc != 0) return "load " + std::to_string(rc);
  return "";
}

using Tiles = std::map<std::pair<int32_t, int32_t>, std::vector<unsigned char>>;

// The raster id of row `id`, sets the stream's raster column and reads every
// level-0 tile; tiles counted, with `out` kept.
std::string read_tiles(Client& c, int32_t stream, int32_t raster, int64_t* count, Tiles* out) {
  // The query structure takes pointers to writable characters, so the names live in local strings
  // that last until the request is written.
  std::string column = "img", table = "bench_rasters";
  char* columns[1] = {column.data()};
  char* tables[1] = {table.data()};
  VK_QUERYINFO info;
  VKS_initialize_queryinfo(&info);
  info.num_columns = 1;
  info.columns = columns;
  info.construct = VK_SQL_CONSTRUCT{1, tables, nullptr};
  c.longs({214, stream});
  CH_write_query_info(c.ch(), &info);
  if (const int32_t rc = c.finish(); rc != 0) return "QueryWithInfo " + std::to_string(rc);
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  CH_read_column_def(c.ch(), &n, &defs);
  // As in load, each raster column adds one value after the descriptions.
  for (int16_t i = 0; i < n; ++i)
    if (defs[i].type == VK_RASTER) c.read_long();
  std::free(defs);
  RASCONSTRAINT k{};
  k.level = 0;
  c.longs({149, stream, raster});
  CH_write_rasconstraint(c.ch(), &k);
  if (const int32_t rc = c.finish(); rc != 0) return "StreamQueryRasterTile " + std::to_string(rc);
  // The reply's tail is as long as this count says, two values a pair, and must be drained before
  // the first buffer is requested.
  const int32_t pairs = c.read_long();
  c.read_long();  // columns
  c.read_long();  // rows
  for (int32_t i = 0; i < 2 * pairs; ++i) c.read_long();
  RASTER_BUFFER* in = nullptr;
  if (RB_init(&in, 1 << 20) != 0) return "raster buffer";
  std::vector<unsigned char> room(1 << 17);
  std::string error;
  *count = 0;
  // One request brings one buffer, so at least one is fetched. A nonzero buffer status still lets
  // this buffer's tiles be taken out, then ends the loop.
  for (bool last = false; !last && error.empty();) {
    c.longs({147, stream});
    CH_flush(c.ch());
    if (RB_receive_buffer(in, c.ch()) != 0) {
      error = "StreamNextRasterBuffer";
      break;
    }
    if (RB_get_error(in) != 0) error = "buffer status " + std::to_string(RB_get_error(in));
    for (;;) {
      RASTER_TILE t{};
      t.data = room.data();
      // The length goes in as the room available and comes out as the tile's size, so it is set
      // again for every tile. The room is 131072 bytes; a tile of side 128 needs 16384.
      t.length = static_cast<int32_t>(room.size());
      if (RB_get_tile(in, &t, 0) != 0) break;
      ++*count;
      if (out != nullptr) (*out)[{t.row, t.column}].assign(t.data, t.data + t.length);
    }
    last = RB_is_last(in) == 1;
  }
  RB_free(&in);
  return error;
}

// psql with the query, its output to out_file.
std::string psql(const std::string& query, const char* out_file) {
  const auto facts = vak::testing::pg_facts();
  const pid_t pid = fork();
  if (pid == 0) {
    // Set in the child, so the benchmark's own environment stays as it was.
    setenv("PGPASSFILE", facts->passfile.c_str(), 1);
    if (freopen(out_file, "w", stdout) == nullptr) _exit(127);
    // The options -A and -t give bare rows with | between the fields, the form compare parses; -X
    // keeps a user's psqlrc from changing it.
    execlp("psql", "psql", "-X", "-q", "-A", "-t", "-h", facts->host.c_str(), "-p", facts->port.c_str(), "-U",
           facts->superuser.c_str(), "-d", wt::database().c_str(), "-c", query.c_str(),
           static_cast<char*>(nullptr));
    // Reached when psql could not be started. _exit skips the exit handlers and buffered output
    // the child inherited from the benchmark.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "psql failed";
}

// The data argument is pasted in as an SQL expression: compare passes a hex encoding, the psql
// benchmark the bare column. Row, column, data is the order compare's scan expects.
std::string block_rows(int32_t band, const std::string& data) {
  return "SELECT row_nbr, col_nbr, " + data + " FROM " + kBlocks +
         " WHERE rasterband_id = " + std::to_string(band) + " AND rrd_factor = 0";
}

// The worker's tiles against the stored ones (the stored form is a 4-byte
// length before the data).
std::string compare(int32_t band, const Tiles& got) {
  // The process id keeps benchmarks running at the same time from sharing a file.
  const std::string file = "/tmp/bench_tiles_" + std::to_string(::getpid()) + ".txt";
  if (const std::string e =
          psql(block_rows(band, "encode(substring(block_data from 5), 'hex')"), file.c_str());
      !e.empty())
    return e;
  Tiles stored;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    int r = 0, k = 0;
    // 262144 characters, one more than the scan's width, for the terminator. That holds tiles up
    // to 131071 bytes; side 128 needs 32768 digits.
    static char hex[1 << 18];
    while (std::fscanf(f, "%d|%d|%262143s", &r, &k, hex) == 3) {
      std::vector<unsigned char>& t = stored[{r, k}];
      for (size_t i = 0; hex[2 * i] != '\0' && hex[2 * i + 1] != '\0'; ++i) {
        const char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        t.push_back(static_cast<unsigned char>(std::strtol(pair, nullptr, 16)));
      }
    }
    std::fclose(f);
  }
  ::unlink(file.c_str());
  // Without this test, two empty maps would count as a match.
  if (stored.empty()) return "no stored tiles";
  if (got != stored)
    return "the worker's tiles differ from the stored ones (" + std::to_string(got.size()) + " against " +
           std::to_string(stored.size()) + ")";
  return "";
}

// The other fields are meaningful only while error is empty. raster is the id the worker is asked
// for, band the key of the stored blocks, and tiles the count behind the psql rate.
struct Raster {
  int32_t raster = 0;
  int32_t band = 0;
  int64_t tiles = 0;
  std::string error;
};

// The raster of a size, loaded once per run through a native worker.
const Raster& raster_of(int32_t side, int32_t tile) {
  // Map nodes do not move, so references handed out earlier stay valid as sizes are added. A
  // failed size is kept as well and is not tried again.
  static std::map<std::pair<int32_t, int32_t>, Raster> made;
  auto [it, fresh] = made.try_emplace({side, tile});
  Raster& r = it->second;
  if (!fresh) return r;
  auto s = session();
  if (!s || !wt::instance_status().empty()) {
    r.error = "no database: eval \"$(scripts/pg env DIR)\" first";
    return r;
  }
  if ((r.error = prepare_column(*s)).empty()) {
    Client loader;
    // The new entry is already counted, so the first raster gets objectid 1, the next 2; the
    // column is UNIQUE.
    const int32_t id = static_cast<int32_t>(made.size());
    if ((r.error = loader.open(0)).empty()) r.error = load(loader, id, side, tile, &r.band);
    if (r.error.empty()) {
      // The load reports the band id but not the raster's id, which is read from the row's img
      // column.
      const auto v = s->scalar("SELECT img FROM vak.bench_rasters WHERE objectid = " + std::to_string(id));
      r.raster = v ? std::atoi(v->c_str()) : 0;
      if (r.raster <= 0) r.error = "no raster id in the row";
    }
  }
  r.tiles = static_cast<int64_t>(side / tile) * (side / tile);
  return r;
}

void BM_WorkerRasterTiles(benchmark::State& state) {
  const Raster& r = raster_of(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  Client c;
  if (const std::string e = c.open(static_cast<int32_t>(state.range(2))); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  const int32_t stream = c.create_stream();
  int64_t count = 0;
  Tiles got;
  // Uses the same stream as the timed reads, so the request path has been run once before timing.
  if (std::string e = read_tiles(c, stream, r.raster, &count, &got);
      !e.empty() || !(e = compare(r.band, got)).empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // No map is passed, so storing tiles is not part of the time; they are still copied out of the
    // buffer.
    if (const std::string e = read_tiles(c, stream, r.raster, &count, nullptr); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["tiles"] = static_cast<double>(count);
  // count is reset by every read and holds one pass: 256 tiles over 3 iterations in 0.5 seconds
  // give 1536. Wall time is summed by hand because the work is largely done in other processes,
  // whose CPU time the library's default clock leaves out.
  state.counters["tiles_per_s"] =
      benchmark::Counter(static_cast<double>(count) * state.iterations() / seconds);
}

void BM_PsqlRasterTiles(benchmark::State& state) {
  const Raster& r = raster_of(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  const std::string query = block_rows(r.band, "block_data");
  double seconds = 0;
  for (auto _ : state) {
    // Process start and connection fall inside this measurement, while the worker benchmark starts
    // its worker before the loop.
    const auto start = std::chrono::steady_clock::now();
    if (const std::string e = psql(query, "/dev/null"); !e.empty()) {
      state.SkipWithError(e.c_str());
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["tiles"] = static_cast<double>(r.tiles);
  state.counters["tiles_per_s"] =
      benchmark::Counter(static_cast<double>(r.tiles) * state.iterations() / seconds);
}

}  // namespace

// Arguments are side, tile side and channel encoding; the last two sets differ in the encoding
// alone.
BENCHMARK(BM_WorkerRasterTiles)
    ->Args({2048, 128, 0})
    ->Args({4096, 128, 0})
    ->Args({4096, 64, 0})
    ->Args({4096, 64, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// No encoding argument here; the sizes match those above, so the rasters already loaded are used
// again.
BENCHMARK(BM_PsqlRasterTiles)
    ->Args({2048, 128})
    ->Args({4096, 128})
    ->Args({4096, 64})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
