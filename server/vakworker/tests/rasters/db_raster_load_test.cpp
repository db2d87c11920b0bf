// Rasters loaded with inserted and updated rows, and read back tile by tile,
// through real workers on both channel encodings: the load's answer and
// tile buffers, refused descriptions and tiles (nothing of them stored, the
// row rolled back), mosaics inside and beside the stored raster with their
// merges and tile masks, and the tile queries with their band checks,
// windows and buffer boundaries.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/raster_aux.h"
#include "dbcatalog/raster_bands.h"
#include "dbcatalog/raster_tables.h"
#include "protocol/channel_records.h"
#include "protocol/query_info.h"
#include "protocol/raster_bitmap.h"
#include "protocol/raster_buffer.h"
#include "protocol/row_records.h"
#include "svrsys/record_helpers.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::one;
using wt::su;

constexpr int32_t kColumn = 5;  // the raster column of vak.pics
constexpr int32_t kRegistration = 41;
constexpr int32_t kPixel8 = 64;

// vak.pics (objectid, name, img) registered with its raster column 5 under
// spatial reference 1.
std::string fixture_status() {
  static const std::string status = [] {
    if (su() == nullptr) return std::string("superuser connection");
    const std::string db = wt::database();
    const std::vector<std::string> statements{
        "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
        "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
        "CREATE TABLE vak.pics (objectid integer UNIQUE, name varchar(20), img integer)",
        "ALTER TABLE vak.pics OWNER TO vak",
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (41, '" +
            db + "', 'vak', 'pics', 'objectid', 65, 0)",
        "INSERT INTO vak.raster_columns VALUES (5, NULL, '" + db +
            "', 'vak', 'pics', 'img', 0, NULL, 1, 0, 0, 1)",
    };
    for (const std::string& sql : statements)
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    if (const int rc = DB_rastercolumn_create_tables(wt::dba(), kColumn, ""); rc != 0)
      return "raster tables: " + std::to_string(rc);
    if (!wt::share_registration(kRegistration, "vak", "pics", "objectid", 65))
      return std::string("shared registration");
    return std::string();
  }();
  return status;
}

// A raster description: 8-bit pixels, one pixel per plane unit, the
// upper-left pixel centre at (x0, y0 + height - 1).
RASTERATTR description(int32_t width, int32_t height, int32_t tile, int32_t bands, double x0 = 0,
                       double y0 = 0) {
  RASTERATTR a{};
  a.tile_width = a.tile_height = tile;
  a.band_width = width;
  a.band_height = height;
  a.band_count = bands;
  a.pixel_type = kPixel8;
  a.max_level = 0;
  a.extent = VK_ENVELOPE{x0, y0, x0 + width - 1, y0 + height - 1};
  return a;
}

struct Tile {
  int32_t band = 0;
  int32_t row = 0;
  int32_t column = 0;
  int32_t level = 0;
  std::vector<unsigned char> data;  // stored form
  bool operator<(const Tile& o) const {
    return std::tie(band, row, column, level) < std::tie(o.band, o.row, o.column, o.level);
  }
};

// An uncompressed 8-bit tile of n pixels of value v; with `valid` (one flag
// per pixel) a mask follows.
std::vector<unsigned char> pixels(int32_t n, unsigned char v, const std::vector<bool>& valid = {}) {
  std::vector<unsigned char> t(static_cast<size_t>(n), v);
  if (valid.empty()) return t;
  std::vector<unsigned char> mask(static_cast<size_t>((n + 7) / 8), 0);
  for (int32_t i = 0; i < n; ++i)
    if (valid[static_cast<size_t>(i)])
      mask[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(0x80 >> (i % 8));
  t.insert(t.end(), mask.begin(), mask.end());
  return t;
}

class Client {
 public:
  explicit Client(int32_t kind) {
    wt::StartOptions o;
    o.channel_kind = kind;
    w_ = wt::start(o);
    if (!w_ || !w_->answered() || w_->reply().status != 0 || !w_->ready()) w_.reset();
  }
  ~Client() {
    VKS_free_row_pointers(&row_);
    RB_free(&rb_);
  }
  bool ok() const { return w_ != nullptr; }
  CHANL_IO* ch() const { return w_->channel(); }
  pid_t pid() const { return w_->pid(); }

  int32_t read_long() {
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch(), &v), 0);
    return v;
  }
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch()), 0);
    return read_long();
  }
  void longs(std::initializer_list<int32_t> values) {
    for (int32_t v : values) EXPECT_EQ(CH_write_long(ch(), v), 0);
  }
  void names(const std::vector<std::string>& n) {
    EXPECT_EQ(CH_write_short(ch(), static_cast<int16_t>(n.size())), 0);
    for (const std::string& s : n) EXPECT_EQ(CH_write_string(ch(), s.c_str()), 0);
  }

  // SetStreamSpec with only the raster buffer size changed.
  int32_t raster_buffer_size(int32_t size) {
    longs({47, 0, 0, 0, 0, 0, 0, 0, 0, 10, size});
    return finish();
  }
  int32_t create_stream() {
    longs({44});
    const int32_t id = finish();
    for (int i = 0; i < 4; ++i) read_long();
    return id;
  }
  // DeleteStream (45): a worker holds at most MAXSTREAMS streams at once.
  int32_t free_stream(int32_t stream) {
    longs({45, stream});
    return finish();
  }

  void read_columns(bool insert) {
    VKS_free_row_pointers(&row_);
    if (insert) read_long();  // registration id
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(CH_read_column_def(ch(), &n, &defs), 0);
    columns_.assign(defs, defs + n);
    std::free(defs);
    for (const COLUMN_DEF& c : columns_)
      if (c.type == VK_RASTER) {
        EXPECT_EQ(read_long(), kColumn);
      }
    row_ = ROW_POINTERS{};
    row_.column_count = static_cast<int16_t>(columns_.size());
    row_.columns = columns_.data();
    ASSERT_EQ(VKS_allocate_row_pointers(&row_, 0), 0);
    for (size_t i = 0; i < columns_.size(); ++i) {
      row_.indicators[i] = VK_IND_NULL;
      row_.values[i] = row_.value_buffers[i];
    }
  }
  int32_t insert_table(int32_t stream) {
    longs({59, stream});
    EXPECT_EQ(CH_write_string(ch(), "pics"), 0);
    names({"objectid", "name", "img"});
    const int32_t rc = finish();
    if (rc == 0) read_columns(true);
    return rc;
  }
  int32_t update_row(int32_t stream) {
    longs({65, stream});
    EXPECT_EQ(CH_write_string(ch(), "pics"), 0);
    names({"img"});
    const int32_t rc = finish();
    if (rc == 0) read_columns(false);
    return rc;
  }
  void set_int(size_t i, int32_t v) {
    row_.indicators[i] = VK_IND_VALUE;
    *static_cast<int32_t*>(row_.values[i]) = v;
  }
  void set_raster(size_t i) { row_.indicators[i] = VK_IND_VALUE; }
  void set_text(size_t i, const char* v) {
    row_.indicators[i] = VK_IND_VALUE;
    std::strcpy(static_cast<char*>(row_.values[i]), v);
  }
  // UpdateRow (65) of the named columns (the row id comes last).
  int32_t update_columns(int32_t stream, const std::vector<std::string>& columns) {
    longs({65, stream});
    EXPECT_EQ(CH_write_string(ch(), "pics"), 0);
    names(columns);
    const int32_t rc = finish();
    if (rc == 0) read_columns(false);
    return rc;
  }
  // A row without a raster: its code.
  int32_t send_row(int32_t code, int32_t stream) {
    longs({code, stream});
    EXPECT_EQ(VKS_write_out_of_band_row(ch(), &row_), 0);
    return finish();
  }

  // The row, then the raster's column id and description, sent; no answer
  // read.
  void start_raster(int32_t code, int32_t stream, const RASTERATTR& a) {
    longs({code, stream});
    EXPECT_EQ(VKS_write_out_of_band_row(ch(), &row_), 0);
    longs({kColumn});
    EXPECT_EQ(CH_write_rasterattr(ch(), &a), 0);
    EXPECT_EQ(CH_flush(ch()), 0);
  }

  // The row, then the raster's column id, description and colour map; the
  // load's first answer (0 with the bands read into bands_, or the status).
  int32_t send_raster(int32_t code, int32_t stream, const RASTERATTR& a,
                      const std::vector<unsigned char>& map = {}, bool bands = true,
                      int32_t column = kColumn) {
    longs({code, stream});
    EXPECT_EQ(VKS_write_out_of_band_row(ch(), &row_), 0);
    longs({column});
    EXPECT_EQ(CH_write_rasterattr(ch(), &a), 0);
    if (!map.empty()) {
      EXPECT_EQ(CH_write_block(ch(), map.data(), map.size()), 0);
    }
    const int32_t status = finish();
    bands_.clear();
    if (status != 0 || !bands) return status;
    const int32_t n = read_long();
    bands_.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) {
      int32_t count = 0;
      EXPECT_EQ(CH_read_rasterband_list(ch(), bands_.data(), &count, bands_.size()), 0);
      EXPECT_EQ(count, n);
    }
    return 0;
  }

  // One tile buffer; a buffer not marked last is answered 0 when its tiles
  // were stored (returned), else the next long the worker wrote.
  int32_t send_tiles(const std::vector<Tile>& tiles, bool last, int32_t error = 0,
                     int32_t pixel_count = 256) {
    if (rb_ == nullptr) {
      EXPECT_EQ(RB_init(&rb_, 1 << 20), 0);
    }
    RB_reset(rb_);
    for (const Tile& t : tiles) {
      RASTER_TILE r{0,
                    t.band,
                    kPixel8 << 16,
                    t.row,
                    t.column,
                    t.level,
                    const_cast<unsigned char*>(t.data.data()),
                    static_cast<int32_t>(t.data.size()),
                    pixel_count};
      EXPECT_EQ(RB_put_tile(rb_, &r, 0, 0, 0, 0), 0);
    }
    if (last) RB_set_last(rb_);
    if (error != 0) RB_set_error(rb_, error);
    EXPECT_EQ(RB_send_buffer(rb_, ch()), 0);
    return last ? 0 : read_long();
  }

  // QueryWithInfo over the raster column sets the stream's raster column.
  int32_t query_raster_column(int32_t stream) {
    std::string column = "img", table = "pics";
    char* columns[1] = {column.data()};
    char* tables[1] = {table.data()};
    VK_QUERYINFO info;
    VKS_initialize_queryinfo(&info);
    info.num_columns = 1;
    info.columns = columns;
    info.construct = VK_SQL_CONSTRUCT{1, tables, nullptr};
    longs({214, stream});
    EXPECT_EQ(CH_write_query_info(ch(), &info), 0);
    const int32_t rc = finish();
    if (rc == 0) {
      int16_t n = 0;
      COLUMN_DEF* defs = nullptr;
      EXPECT_EQ(CH_read_column_def(ch(), &n, &defs), 0);
      for (int16_t i = 0; i < n; ++i)
        if (defs[i].type == VK_RASTER) read_long();
      std::free(defs);
    }
    return rc;
  }

  static RASCONSTRAINT constraint(int32_t level, std::vector<int32_t>* bands, bool window = false,
                                  int32_t c0 = 0, int32_t r0 = 0, int32_t c1 = 0, int32_t r1 = 0) {
    RASCONSTRAINT c{};
    c.level = level;
    c.band_count = static_cast<int32_t>(bands->size());
    c.band_numbers = bands->empty() ? nullptr : bands->data();
    c.extent_given = window ? 1 : 0;
    c.min_column = c0;
    c.min_row = r0;
    c.max_column = c1;
    c.max_row = r1;
    return c;
  }

  // StreamQueryRasterTile: the return code; on 0 the grid and the pairs.
  int32_t query_tiles(int32_t stream, int32_t raster, const RASCONSTRAINT& c, int32_t* columns, int32_t* rows,
                      std::vector<std::pair<int32_t, int32_t>>* pairs) {
    longs({149, stream, raster});
    EXPECT_EQ(CH_write_rasconstraint(ch(), &c), 0);
    const int32_t rc = finish();
    pairs->clear();
    if (rc != 0) return rc;
    const int32_t n = read_long();
    *columns = read_long();
    *rows = read_long();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t band = read_long();
      pairs->emplace_back(band, read_long());
    }
    return 0;
  }

  // StreamNextRasterBuffer: error and last flag; the tiles appended.
  std::pair<int32_t, int32_t> next_buffer(int32_t stream, std::vector<Tile>* tiles) {
    longs({147, stream});
    EXPECT_EQ(CH_flush(ch()), 0);
    RASTER_BUFFER* in = nullptr;
    EXPECT_EQ(RB_init(&in, 1 << 20), 0);
    EXPECT_EQ(RB_receive_buffer(in, ch()), 0);
    std::vector<unsigned char> room(1 << 16);
    for (;;) {
      RASTER_TILE t{};
      t.data = room.data();
      t.length = static_cast<int32_t>(room.size());
      if (RB_get_tile(in, &t, 0) != 0) break;
      tiles->push_back(Tile{t.band_id, t.row, t.column, t.level, {t.data, t.data + t.length}});
    }
    const std::pair<int32_t, int32_t> out{RB_get_error(in), RB_is_last(in)};
    RB_free(&in);
    return out;
  }

  std::vector<RASTERBAND> bands_;

 private:
  std::unique_ptr<wt::Worker> w_;
  std::vector<COLUMN_DEF> columns_;
  ROW_POINTERS row_{};
  RASTER_BUFFER* rb_ = nullptr;
};

// Loads go through a client of the encoding under test; the tile reads
// load through a native client and read through one of the encoding under
// test, so a raster loaded in one encoding is read in the other.
class RasterLoad : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    const std::string& s = wt::instance_status();
    if (!s.empty()) {
      if (std::getenv("VAK_TEST_REQUIRE_DATABASE") != nullptr) FAIL() << s;
      GTEST_SKIP() << s;
    }
    ASSERT_EQ(fixture_status(), "");
    rows_ = 5000 * GetParam();
    c_ = std::make_unique<Client>(load_kind());
    ASSERT_TRUE(c_->ok());
  }
  virtual int32_t load_kind() const { return GetParam(); }

  // Each test works on rows of its own.
  int32_t row_id(int32_t n) const { return rows_ + n; }

  int32_t rows_ = 0;
  // Inserts row `id` with a raster of `bands` bands whose every level-0 tile
  // is sent (tile (row r, column c) of band b holds 10 b + 3 r + c). The
  // raster id, or 0 when the load failed.
  int32_t insert(int32_t id, const RASTERATTR& a,
                 std::map<std::tuple<int32_t, int32_t, int32_t>, Tile>* sent) {
    const int32_t s = c_->create_stream();
    EXPECT_EQ(c_->insert_table(s), 0);
    c_->set_int(0, id);
    c_->set_raster(2);
    EXPECT_EQ(c_->send_raster(60, s, a), 0);
    const int32_t columns = (a.band_width + a.tile_width - 1) / a.tile_width;
    const int32_t rows = (a.band_height + a.tile_height - 1) / a.tile_height;
    std::vector<Tile> tiles;
    for (const RASTERBAND& b : c_->bands_)
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
          Tile t{
              b.rasterband_id, r, c, 0,
              pixels(a.tile_width * a.tile_height, static_cast<unsigned char>(10 * b.sequence + 3 * r + c))};
          tiles.push_back(t);
          if (sent != nullptr) (*sent)[{b.rasterband_id, r, c}] = t;
        }
    // Two buffers when there are tiles for both: the first not last.
    const size_t half = tiles.size() / 2;
    if (half > 0) {
      EXPECT_EQ(c_->send_tiles({tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(half)}, false), 0);
    }
    c_->send_tiles({tiles.begin() + static_cast<std::ptrdiff_t>(half), tiles.end()}, true);
    const int32_t rc = c_->read_long();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c_->free_stream(s), 0);
    if (rc != 0) return 0;
    return std::stoi(one("SELECT img FROM vak.pics WHERE objectid = " + std::to_string(id)));
  }

  std::unique_ptr<Client> c_;
};

class RasterTiles : public RasterLoad {
 protected:
  int32_t load_kind() const override { return 0; }
  void SetUp() override {
    RasterLoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rows_ = 1000 + 1000 * GetParam();
    r_ = std::make_unique<Client>(GetParam());
    ASSERT_TRUE(r_->ok());
  }
  std::unique_ptr<Client> r_;  // the reading client
};

TEST_P(RasterTiles, InsertedRasterReadsBackTileByTile) {
  std::map<std::tuple<int32_t, int32_t, int32_t>, Tile> sent;
  const int32_t raster = insert(row_id(1), description(40, 20, 16, 2), &sent);
  ASSERT_GT(raster, 0);
  ASSERT_EQ(sent.size(), 12u);  // 3 x 2 tiles of two bands

  // Streams made from now on hold three 256-byte tiles a buffer.
  ASSERT_EQ(r_->raster_buffer_size(1000), 0);

  const int32_t s = r_->create_stream();
  ASSERT_EQ(r_->query_raster_column(s), 0);
  std::vector<int32_t> none;
  int32_t columns = 0, rows = 0;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  ASSERT_EQ(r_->query_tiles(s, raster, Client::constraint(0, &none), &columns, &rows, &pairs), 0);
  EXPECT_EQ(columns, 3);
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].second, 1);
  EXPECT_EQ(pairs[1].second, 2);

  // Every tile once, identical bytes, over several buffers.
  std::vector<Tile> got;
  int buffers = 0;
  for (std::pair<int32_t, int32_t> e{0, 0}; e.second == 0 && buffers < 20; ++buffers) {
    e = r_->next_buffer(s, &got);
    EXPECT_EQ(e.first, 0);
  }
  EXPECT_GE(buffers, 4);
  ASSERT_EQ(got.size(), sent.size());
  for (const Tile& t : got) {
    auto it = sent.find({t.band, t.row, t.column});
    ASSERT_NE(it, sent.end()) << t.band << " " << t.row << " " << t.column;
    EXPECT_EQ(t.data, it->second.data);
    EXPECT_EQ(t.level, 0);
    sent.erase(it);
  }

  // A window of the first two tiles of the first row, band 2 only.
  std::vector<int32_t> second{2};
  ASSERT_EQ(
      r_->query_tiles(s, raster, Client::constraint(0, &second, true, 0, 0, 1, 0), &columns, &rows, &pairs),
      0);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].second, 2);
  got.clear();
  EXPECT_EQ(r_->next_buffer(s, &got), (std::pair<int32_t, int32_t>{0, 1}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].column + got[1].column, 1);
  EXPECT_EQ(got[0].row + got[1].row, 0);

  // A level without tiles: one empty buffer marked last.
  ASSERT_EQ(r_->query_tiles(s, raster, Client::constraint(1, &none), &columns, &rows, &pairs), 0);
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(rows, 1);
  got.clear();
  EXPECT_EQ(r_->next_buffer(s, &got), (std::pair<int32_t, int32_t>{0, 1}));
  EXPECT_TRUE(got.empty());

  // A band number of no band; a new constraint alone; an unknown stream.
  std::vector<int32_t> third{3};
  EXPECT_EQ(r_->query_tiles(s, raster, Client::constraint(0, &third), &columns, &rows, &pairs), -305);
  r_->longs({148, s});
  const RASCONSTRAINT any = Client::constraint(0, &none);
  EXPECT_EQ(CH_write_rasconstraint(r_->ch(), &any), 0);
  EXPECT_EQ(r_->finish(), 0);
  got.clear();
  EXPECT_EQ(r_->next_buffer(999, &got), (std::pair<int32_t, int32_t>{-107, 1}));
}

// Bands of different sizes: one of them alone is read, both together not.
TEST_P(RasterTiles, BandsOfDifferentGridsAreReadOneAtATime) {
  const int32_t raster = insert(row_id(2), description(32, 16, 16, 2), nullptr);
  ASSERT_GT(raster, 0);
  ASSERT_TRUE(su()->exec("UPDATE vak.vak_bnd_5 SET band_width = 20 WHERE raster_id = " +
                         std::to_string(raster) + " AND sequence_nbr = 1"))
      << su()->error();
  const int32_t s = r_->create_stream();
  ASSERT_EQ(r_->query_raster_column(s), 0);
  int32_t columns = 0, rows = 0;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (const auto& [numbers, expected] :
       std::vector<std::pair<std::vector<int32_t>, int32_t>>{{{2}, 0}, {{1, 2}, -296}, {{}, -296}}) {
    std::vector<int32_t> n = numbers;
    EXPECT_EQ(r_->query_tiles(s, raster, Client::constraint(0, &n), &columns, &rows, &pairs), expected)
        << numbers.size();
  }
}

// Descriptions the load refuses before anything is made: the status comes
// first, then the command's code; no row and no raster stay.
TEST_P(RasterLoad, RefusedDescriptionsStoreNothing) {
  const std::string rasters = "SELECT count(*) FROM vak.vak_ras_5";
  const std::string before = one(rasters);
  RASTERATTR mosaic = description(16, 16, 16, 1);
  mosaic.mosaic = 1;
  RASTERATTR no_tile = description(16, 16, 16, 1);
  no_tile.tile_width = 0;
  RASTERATTR pixel = description(16, 16, 16, 1);
  pixel.pixel_type = 7;
  RASTERATTR no_band = description(16, 16, 16, 0);
  RASTERATTR extent = description(16, 16, 16, 1);
  extent.extent.minx = 100;
  RASTERATTR jpeg16 = description(16, 16, 16, 1);
  jpeg16.pixel_type = 128;
  jpeg16.compression = 2;
  RASTERATTR levels = description(16, 16, 16, 1);
  levels.max_level = 40;
  RASTERATTR map = description(16, 16, 16, 1);
  map.colormap_size = 8;  // a colour map whose own length says 9
  const std::vector<std::pair<RASTERATTR, int32_t>> cases{{mosaic, -303}, {no_tile, -66}, {pixel, -66},
                                                          {no_band, -66}, {extent, -66},  {jpeg16, -66},
                                                          {levels, -66},  {map, -66}};
  int32_t n = 10;
  for (const auto& [a, expected] : cases) {
    const int32_t s = c_->create_stream();
    ASSERT_EQ(c_->insert_table(s), 0);
    c_->set_int(0, row_id(n));
    c_->set_raster(2);
    const std::vector<unsigned char> colormap = a.colormap_size > 0
                                                    ? std::vector<unsigned char>{0, 0, 0, 9, 1, 2, 3, 4}
                                                    : std::vector<unsigned char>{};
    EXPECT_EQ(c_->send_raster(60, s, a, colormap), expected) << n;
    EXPECT_EQ(c_->read_long(), expected) << n;
    EXPECT_EQ(one("SELECT count(*) FROM vak.pics WHERE objectid = " + std::to_string(row_id(n))), "0");
    ++n;
  }
  EXPECT_EQ(one(rasters), before);
}

// Tiles the load refuses, and a client that stops: the load ends, the row is
// rolled back and the raster made for it goes again.
TEST_P(RasterLoad, RefusedTilesEndTheLoadAndTheRow) {
  std::map<std::tuple<int32_t, int32_t, int32_t>, Tile> sent;
  const int32_t other = insert(row_id(20), description(16, 16, 16, 1), &sent);
  ASSERT_GT(other, 0);
  const int32_t other_band = std::get<0>(sent.begin()->first);
  const std::string rasters = "SELECT count(*) FROM vak.vak_ras_5";
  const std::string before = one(rasters);
  const std::string other_tile =
      one("SELECT encode(block_data, 'hex') FROM vak.vak_blk_5 WHERE rasterband_id = " +
          std::to_string(other_band));
  struct Case {
    const char* what;
    int32_t band;  // 0: the load's own band
    int32_t row, column, level, length, error, expected;
  };
  const std::vector<Case> cases{
      {"another raster's band", other_band, 0, 0, 0, 256, 0, -233},
      {"a pyramid level", 0, 0, 0, 1, 256, 0, -66},
      {"outside the window", 0, 0, 2, 0, 256, 0, -66},
      {"above the window", 0, -1, 0, 0, 256, 0, -66},
      {"longer than a tile can be", 0, 0, 0, 0, 400, 0, -295},
      {"the client stopped", 0, 0, 0, 0, 256, -1234, -1234},
  };
  int32_t n = 30;
  for (const Case& k : cases) {
    const int32_t s = c_->create_stream();
    ASSERT_EQ(c_->insert_table(s), 0);
    c_->set_int(0, row_id(n));
    c_->set_raster(2);
    ASSERT_EQ(c_->send_raster(60, s, description(32, 16, 16, 1)), 0) << k.what;
    ASSERT_EQ(c_->bands_.size(), 1u);
    const int32_t band = k.band != 0 ? k.band : c_->bands_[0].rasterband_id;
    c_->send_tiles({Tile{band, k.row, k.column, k.level, pixels(k.length, 7)}}, true, k.error);
    EXPECT_EQ(c_->read_long(), k.expected) << k.what;
    EXPECT_EQ(one("SELECT count(*) FROM vak.pics WHERE objectid = " + std::to_string(row_id(n))), "0")
        << k.what;
    EXPECT_EQ(one("SELECT count(*) FROM vak.vak_bnd_5 WHERE rasterband_id = " +
                  std::to_string(c_->bands_[0].rasterband_id)),
              "0")
        << k.what;
    ++n;
  }
  EXPECT_EQ(one(rasters), before);
  EXPECT_EQ(one("SELECT encode(block_data, 'hex') FROM vak.vak_blk_5 WHERE rasterband_id = " +
                std::to_string(other_band)),
            other_tile);
}

// Mosaics into the row's raster (UpdateRow): inside the old extent the size
// stays and tiles merge; beside it the bands grow and the mask marks the
// stored tiles.
TEST_P(RasterLoad, MosaicsMergeTilesAndKeepTheMask) {
  const int32_t id = row_id(50);
  const int32_t raster = insert(id, description(32, 32, 16, 1), nullptr);  // 2 x 2 tiles of value 10 + 3r + c
  ASSERT_GT(raster, 0);
  const int32_t s = c_->create_stream();
  ASSERT_EQ(c_->update_row(s), 0);
  auto mosaic = [&](const RASTERATTR& a, const std::vector<Tile>& tiles) {
    c_->set_raster(0);
    c_->set_int(1, id);
    const int32_t status = c_->send_raster(63, s, a);
    if (status != 0) return std::make_pair(status, c_->read_long());
    std::vector<Tile> t = tiles;
    for (Tile& k : t) k.band = c_->bands_.at(0).rasterband_id;
    c_->send_tiles(t, true);
    return std::make_pair(0, c_->read_long());
  };
  // The upper-left tile: its first half valid (value 90), the rest taken
  // from the stored tile; the tile beside it whole.
  RASTERATTR inside = description(32, 16, 16, 1, 0, 16);
  inside.mosaic = 1;
  std::vector<bool> first_half(256, false);
  std::fill(first_half.begin(), first_half.begin() + 128, true);
  ASSERT_EQ(
      mosaic(inside, {Tile{0, 0, 0, 0, pixels(256, 90, first_half)}, Tile{0, 0, 1, 0, pixels(256, 91)}}),
      std::make_pair(0, 0));
  const std::string band = std::to_string(c_->bands_.at(0).rasterband_id);
  EXPECT_EQ(one("SELECT band_width || 'x' || band_height FROM vak.vak_bnd_5 WHERE rasterband_id = " + band),
            "32x32");
  EXPECT_EQ(
      one("SELECT encode(block_data, 'hex') FROM vak.vak_blk_5 WHERE rasterband_id = " + band +
          " AND row_nbr = 0 AND col_nbr = 0"),
      "00010000" + [] {
        std::string h;
        for (int i = 0; i < 256; ++i) h += i < 128 ? "5a" : "0a";
        return h;
      }());
  EXPECT_EQ(one("SELECT get_byte(block_data, 4) FROM vak.vak_blk_5 WHERE rasterband_id = " + band +
                " AND row_nbr = 0 AND col_nbr = 1"),
            "91");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_blk_5 WHERE rasterband_id = -" + band),
            "0");  // hidden ones gone
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_aux_5 WHERE rasterband_id = " + band),
            "0");  // every tile stored

  // Beside the raster, one tile apart: 80 x 32 now; the mask has the old 2
  // x 2 tiles and the new one, not the tile between.
  RASTERATTR beside = description(16, 16, 16, 1, 64, 0);
  beside.mosaic = 1;
  ASSERT_EQ(mosaic(beside, {Tile{0, 1, 4, 0, pixels(256, 77)}}), std::make_pair(0, 0));
  EXPECT_EQ(one("SELECT band_width || 'x' || band_height FROM vak.vak_bnd_5 WHERE rasterband_id = " + band),
            "80x32");
  RASTERBAND b{};
  ASSERT_EQ(DB_rasterband_get_info_by_id(wt::dba(), nullptr, kColumn, c_->bands_.at(0).rasterband_id, &b), 0);
  RASTER_BITMAP* mask = nullptr;
  int32_t columns = 0, rows = 0;
  ASSERT_EQ(DB_rasterband_get_bitmap_mask(wt::dba(), &b, &mask, &columns, &rows), 0);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(columns, 5);
  EXPECT_EQ(rows, 2);
  std::string bits;
  for (int32_t i = 0; i < mask->bit_count; ++i)
    bits += (mask->bits[i / 8] & (0x80 >> (i % 8))) != 0 ? '1' : '0';
  EXPECT_EQ(bits, "1100011001");
  VKS_raster_bitmap_free(mask);

  // A mosaic of another band count is refused and changes nothing.
  RASTERATTR two = description(16, 16, 16, 2, 0, 16);
  two.mosaic = 1;
  EXPECT_EQ(mosaic(two, {}), std::make_pair(-303, -303));
  EXPECT_EQ(one("SELECT band_width || 'x' || band_height FROM vak.vak_bnd_5 WHERE rasterband_id = " + band),
            "80x32");
}

// Pyramid levels: built with a new raster, rebuilt alone on request.
TEST_P(RasterLoad, PyramidsAreBuiltWithTheLoadAndRebuiltOnRequest) {
  const int32_t id = row_id(70);
  RASTERATTR a = description(64, 64, 16, 1);
  a.max_level = 1;
  a.interpolation = 1;
  const int32_t raster = insert(id, a, nullptr);
  ASSERT_GT(raster, 0);
  const std::string band =
      one("SELECT min(rasterband_id) FROM vak.vak_bnd_5 WHERE raster_id = " + std::to_string(raster));
  const std::string level1 =
      "SELECT count(*) FROM vak.vak_blk_5 WHERE rrd_factor = 1 AND rasterband_id = " + band;
  EXPECT_EQ(one(level1), "4");  // 64 x 64 pixels halved: 2 x 2 tiles of 16

  // A rebuild with two levels: the status alone, then the command's code.
  const int32_t s = c_->create_stream();
  ASSERT_EQ(c_->update_row(s), 0);
  c_->set_raster(0);
  c_->set_int(1, id);
  RASTERATTR rebuild{};
  rebuild.pyramid_rebuild = 1;
  rebuild.max_level = 2;
  rebuild.interpolation = 1;
  EXPECT_EQ(c_->send_raster(63, s, rebuild, {}, false), 0);
  EXPECT_EQ(c_->read_long(), 0);
  EXPECT_EQ(one(level1), "4");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_blk_5 WHERE rrd_factor = 2 AND rasterband_id = " + band), "1");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_blk_5 WHERE rasterband_id = -" + band),
            "0");  // old levels gone
}

// A database failure in the middle of a load: the tile buffer's answer is
// the extra -51, then the command answers -51; the channel stays in step,
// the row is rolled back and the raster made for it goes again. The failure
// is a check on the tile table that refuses tile column 5.
TEST_P(RasterLoad, ADatabaseFailureMidLoadAnswersTheExtraCode) {
  const std::string check = "ALTER TABLE vak.vak_blk_5 ADD CONSTRAINT no_column_5_" +
                            std::to_string(GetParam()) + " CHECK (col_nbr <> 5) NOT VALID";
  ASSERT_TRUE(su()->exec(check)) << su()->error();
  struct Drop {
    ~Drop() {
      su()->exec("ALTER TABLE vak.vak_blk_5 DROP CONSTRAINT IF EXISTS no_column_5_" + std::to_string(param));
    }
    int32_t param;
  } drop{GetParam()};
  const std::string rasters = "SELECT count(*) FROM vak.vak_ras_5";
  const std::string before = one(rasters);
  const int32_t id = row_id(80);
  const int32_t s = c_->create_stream();
  ASSERT_EQ(c_->insert_table(s), 0);
  c_->set_int(0, id);
  c_->set_raster(2);
  ASSERT_EQ(c_->send_raster(60, s, description(112, 16, 16, 1)), 0);  // 7 tiles in a row
  ASSERT_EQ(c_->bands_.size(), 1u);
  const int32_t band = c_->bands_[0].rasterband_id;
  std::vector<Tile> first, second;
  for (int32_t column = 0; column < 7; ++column)
    (column < 3 ? first : second).push_back(Tile{band, 0, column, 0, pixels(256, 5)});
  EXPECT_EQ(c_->send_tiles(first, false), 0);
  EXPECT_EQ(c_->send_tiles(second, false), -51);  // the buffer's answer
  EXPECT_EQ(c_->read_long(), -51);                // the command's
  EXPECT_EQ(one("SELECT count(*) FROM vak.pics WHERE objectid = " + std::to_string(id)), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_blk_5 WHERE abs(rasterband_id) = " + std::to_string(band)),
            "0");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_bnd_5 WHERE rasterband_id = " + std::to_string(band)), "0");
  EXPECT_EQ(one(rasters), before);
  // In step: the next load on the same channel succeeds.
  ASSERT_GT(insert(row_id(81), description(16, 16, 16, 1), nullptr), 0);
}

// Every tile of the raster's bands, shown or hidden, with a digest of its
// bytes; the band rows (all but their dates) and the bands' auxiliary
// objects (masks, statistics).
std::string raster_state(int32_t raster) {
  const std::string bands =
      "SELECT rasterband_id FROM vak.vak_bnd_5 WHERE raster_id = " + std::to_string(raster);
  return one("SELECT string_agg(rasterband_id || '/' || rrd_factor || '/' || row_nbr || '/' || col_nbr || "
             "'/' || md5(block_data), ' ' ORDER BY rasterband_id, rrd_factor, row_nbr, col_nbr) FROM "
             "vak.vak_blk_5 WHERE abs(rasterband_id) IN (" +
             bands + ")") +
         "\n" +
         one("SELECT string_agg(concat_ws('/', rasterband_id, sequence_nbr, band_flags, band_width, "
             "band_height, band_types, block_width, block_height, block_origin_x, block_origin_y, eminx, "
             "eminy, emaxx, emaxy), ' ' ORDER BY rasterband_id) FROM vak.vak_bnd_5 WHERE raster_id = " +
             std::to_string(raster)) +
         "\n" +
         one("SELECT coalesce(string_agg(rasterband_id || '/' || type || '/' || md5(object), ' ' ORDER BY "
             "rasterband_id, type), '') FROM vak.vak_aux_5 WHERE rasterband_id IN (" +
             bands + ")");
}

// Mosaics and replacements refused on every road, on a raster with its
// pyramid: the client stopping before its first tile or after some were
// stored, the worker refusing a tile first or after some were stored; a
// mosaic inside the raster, one that would grow its bands beside it, and a
// whole new raster in its place; outside and inside a user transaction. After each, every tile and pyramid
// tile, the band rows and their masks are as before; a mosaic taken whole
// afterwards still merges.
TEST_P(RasterLoad, RefusedMosaicsAndReplacementsKeepEveryTileAndLevel) {
  const int32_t id = row_id(90);
  RASTERATTR base = description(64, 64, 16, 1);  // 4 x 4 tiles, levels of 2 x 2 and 1 tile
  base.max_level = 2;
  base.interpolation = 1;
  const int32_t raster = insert(id, base, nullptr);
  ASSERT_GT(raster, 0);
  const std::string band =
      one("SELECT min(rasterband_id) FROM vak.vak_bnd_5 WHERE raster_id = " + std::to_string(raster));
  const std::string levels =
      "SELECT string_agg(n::text, ',' ORDER BY f) FROM (SELECT rrd_factor f, count(*) n FROM vak.vak_blk_5 "
      "WHERE rasterband_id = " +
      band + " GROUP BY rrd_factor) c";
  ASSERT_EQ(one(levels), "16,4,1");
  const int32_t s = c_->create_stream();
  ASSERT_EQ(c_->update_row(s), 0);

  struct Case {
    const char* what;
    RASTERATTR a;
    std::vector<std::pair<int32_t, int32_t>> first;  // stored before the end: row, column
    int32_t refused_at;                              // the bad tile's row (the client's stop: none)
    int32_t error;                                   // the client's stop, or 0
    int32_t expected;
  };
  RASTERATTR inside = description(32, 32, 16, 1, 16, 16);  // tiles (1..2, 1..2)
  inside.mosaic = 1;
  inside.max_level = 2;
  inside.interpolation = 1;
  RASTERATTR grows = description(32, 16, 16, 1, 48, -16);  // tiles (4, 3..4): the band grows
  grows.mosaic = 1;
  grows.max_level = 2;
  grows.interpolation = 1;
  RASTERATTR whole = base;  // a whole new raster in place of the old
  const std::vector<Case> cases{
      {"a mosaic the client stops before any tile", inside, {}, -1, -1, -1},
      {"a mosaic the client stops after two tiles", inside, {{1, 1}, {1, 2}}, -1, -1, -1},
      {"a mosaic whose first tile the worker refuses", inside, {}, 9, 0, -66},
      {"a mosaic whose third tile the worker refuses", inside, {{1, 1}, {2, 2}}, 9, 0, -66},
      {"a growing mosaic the client stops after a tile", grows, {{4, 3}}, -1, -1, -1},
      {"a growing mosaic whose second tile the worker refuses", grows, {{4, 4}}, 9, 0, -66},
      {"a replacement the client stops after two tiles", whole, {{0, 0}, {3, 3}}, -1, -1, -1},
      {"a replacement whose third tile the worker refuses", whole, {{0, 1}, {1, 0}}, 9, 0, -66},
  };
  const std::string before = raster_state(raster);
  // Outside a user transaction a refused row is rolled back before its
  // undo; inside one the undo finds all the load stored.
  for (const bool user_transaction : {false, true}) {
    SCOPED_TRACE(user_transaction ? "inside a user transaction" : "outside a user transaction");
    if (user_transaction) {
      c_->longs({20});
      ASSERT_EQ(c_->finish(), 0);
    }
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      c_->set_raster(0);
      c_->set_int(1, id);
      ASSERT_EQ(c_->send_raster(63, s, k.a), 0);
      ASSERT_EQ(c_->bands_.size(), 1u);
      const int32_t b = c_->bands_[0].rasterband_id;
      std::vector<Tile> first;
      for (const auto& [r, c] : k.first) first.push_back(Tile{b, r, c, 0, pixels(256, 200)});
      if (!first.empty()) {
        ASSERT_EQ(c_->send_tiles(first, false), 0);
      }
      if (k.error != 0) {
        c_->send_tiles({}, true, k.error);
      } else {
        c_->send_tiles({Tile{b, k.refused_at, 0, 0, pixels(256, 201)}}, true);
      }
      EXPECT_EQ(c_->read_long(), k.expected);
      EXPECT_EQ(raster_state(raster), before);
      EXPECT_EQ(one("SELECT img FROM vak.pics WHERE objectid = " + std::to_string(id)),
                std::to_string(raster));
    }
    if (user_transaction) {
      c_->longs({21});
      ASSERT_EQ(c_->finish(), 0);
      EXPECT_EQ(raster_state(raster), before);
    }
  }
  EXPECT_EQ(one(levels), "16,4,1");

  // The same mosaic taken whole: its tiles merge, the levels are built again.
  c_->set_raster(0);
  c_->set_int(1, id);
  ASSERT_EQ(c_->send_raster(63, s, inside), 0);
  std::vector<Tile> tiles;
  for (int32_t r = 1; r <= 2; ++r)
    for (int32_t c = 1; c <= 2; ++c)
      tiles.push_back(Tile{c_->bands_.at(0).rasterband_id, r, c, 0, pixels(256, 200)});
  c_->send_tiles(tiles, true);
  EXPECT_EQ(c_->read_long(), 0);
  EXPECT_EQ(one("SELECT string_agg(get_byte(block_data, 4)::text, ',' ORDER BY row_nbr, col_nbr) FROM "
                "vak.vak_blk_5 WHERE rrd_factor = 0 AND rasterband_id = " +
                band),
            "10,11,12,13,13,200,200,16,16,200,200,19,19,20,21,22");
  EXPECT_EQ(one(levels), "16,4,1");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_blk_5 WHERE rasterband_id = -" + band), "0");
}

// A worker killed (SIGKILL) after its raster's rows are made and before
// the tiles come (the client sends none): the row's transaction held them
// all, so nothing of them was ever seen by another session and nothing
// stays: no row, no raster, no band. A row stored whole holds an unmarked
// raster, whether inserted or given its raster by an update.
TEST_P(RasterLoad, AWorkerKilledBeforeTheTilesLeavesNothingOfItsRow) {
  Client doomed(load_kind());
  ASSERT_TRUE(doomed.ok());
  const int32_t id = row_id(95);
  const std::string rasters = "SELECT count(*) FROM vak.vak_ras_5";
  const std::string before = one(rasters);
  const int32_t s = doomed.create_stream();
  ASSERT_EQ(doomed.insert_table(s), 0);
  doomed.set_int(0, id);
  doomed.set_raster(2);
  ASSERT_EQ(doomed.send_raster(60, s, description(32, 32, 16, 2)), 0);
  ASSERT_EQ(doomed.bands_.size(), 2u);
  const std::string raster = std::to_string(doomed.bands_[0].raster_id);
  // The raster's rows are made but not committed: no other session sees them.
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_bnd_5 WHERE raster_id = " + raster), "0");
  EXPECT_EQ(one(rasters), before);
  const pid_t pid = doomed.pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wt::exit_code(pid, 30).has_value());
  EXPECT_EQ(one("SELECT count(*) FROM vak.pics WHERE objectid = " + std::to_string(id)), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_ras_5 WHERE raster_id = " + raster), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_bnd_5 WHERE abs(raster_id) = " + raster), "0");
  EXPECT_EQ(one(rasters), before);
  // Every raster of the column that no row names is marked.
  EXPECT_EQ(one("SELECT count(*) FROM vak.vak_ras_5 r WHERE raster_flags IS DISTINCT FROM raster_id AND NOT "
                "EXISTS (SELECT 1 FROM vak.pics p WHERE p.img = r.raster_id)"),
            "0");

  // Rows stored whole: an insert's raster and an update's new one unmarked.
  const int32_t kept = insert(row_id(96), description(16, 16, 16, 1), nullptr);
  ASSERT_GT(kept, 0);
  EXPECT_EQ(one("SELECT raster_flags FROM vak.vak_ras_5 WHERE raster_id = " + std::to_string(kept)), "NULL");
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.pics (objectid, name) VALUES (" + std::to_string(row_id(97)) + ", 'bare')"))
      << su()->error();
  const int32_t u = c_->create_stream();
  ASSERT_EQ(c_->update_row(u), 0);
  c_->set_raster(0);
  c_->set_int(1, row_id(97));
  ASSERT_EQ(c_->send_raster(63, u, description(16, 16, 16, 1)), 0);
  c_->send_tiles({Tile{c_->bands_.at(0).rasterband_id, 0, 0, 0, pixels(256, 3)}}, true);
  ASSERT_EQ(c_->read_long(), 0);
  const std::string given = one("SELECT img FROM vak.pics WHERE objectid = " + std::to_string(row_id(97)));
  EXPECT_NE(given, "NULL");
  EXPECT_EQ(one("SELECT raster_flags FROM vak.vak_ras_5 WHERE raster_id = " + given), "NULL");
}

// What psql sees of a raster, keyed so that two rasters made alike compare
// equal: every tile (by band sequence, hidden or shown, level, row and
// column) with the md5 of its bytes, the band rows but their ids and dates,
// the bands' objects (masks, statistics, colour maps), the raster row's
// mark and the bands left detached from it.
std::string raster_content(const std::string& raster) {
  if (raster == "NULL" || raster == "0") return "no raster";
  const std::string bands = "vak.vak_bnd_5 b WHERE b.raster_id = " + raster;
  return one("SELECT coalesce(string_agg(b.sequence_nbr || '/' || sign(k.rasterband_id) || '/' || "
             "k.rrd_factor || '/' || k.row_nbr || '/' || k.col_nbr || '/' || md5(k.block_data), ' ' ORDER BY "
             "b.sequence_nbr, sign(k.rasterband_id), k.rrd_factor, k.row_nbr, k.col_nbr), '') FROM "
             "vak.vak_blk_5 k JOIN vak.vak_bnd_5 b ON abs(k.rasterband_id) = b.rasterband_id WHERE "
             "b.raster_id = " +
             raster) +
         "\n" +
         one("SELECT coalesce(string_agg(concat_ws('/', sequence_nbr, band_flags, band_width, band_height, "
             "band_types, block_width, block_height, block_origin_x, block_origin_y, eminx, eminy, emaxx, "
             "emaxy), ' ' ORDER BY sequence_nbr), '') FROM " +
             bands) +
         "\n" +
         one("SELECT coalesce(string_agg(b.sequence_nbr || '/' || x.type || '/' || md5(x.object), ' ' ORDER "
             "BY "
             "b.sequence_nbr, x.type), '') FROM vak.vak_aux_5 x JOIN vak.vak_bnd_5 b ON x.rasterband_id = "
             "b.rasterband_id WHERE b.raster_id = " +
             raster) +
         "\n" +
         one("SELECT count(*) || '/' || coalesce(max(raster_flags)::text, '-') FROM vak.vak_ras_5 WHERE "
             "raster_id = " +
             raster) +
         "\n" + one("SELECT count(*) FROM vak.vak_bnd_5 WHERE raster_id = -" + raster);
}

// The raster and name of a row as psql sees them.
std::string row_content(int32_t id) {
  const std::string where = " FROM vak.pics WHERE objectid = " + std::to_string(id);
  if (one("SELECT count(*)" + where) == "0") return "no row";
  return "name " + one("SELECT coalesce(name, '-')" + where) + "\n" +
         raster_content(one("SELECT img" + where));
}

// The level-0 tiles of a raster through a worker's tile query (the server's
// read path): band sequence, row and column to the tile's bytes; the first
// failing status in `failure`.
std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<unsigned char>> read_tiles(int32_t kind,
                                                                                       int32_t raster,
                                                                                       int32_t* failure) {
  std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<unsigned char>> out;
  *failure = 0;
  Client r(kind);
  if (!r.ok()) {
    *failure = -1;
    return out;
  }
  const int32_t s = r.create_stream();
  if ((*failure = r.query_raster_column(s)) != 0) return out;
  std::vector<int32_t> none;
  int32_t columns = 0, rows = 0;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  if ((*failure = r.query_tiles(s, raster, Client::constraint(0, &none), &columns, &rows, &pairs)) != 0)
    return out;
  std::map<int32_t, int32_t> sequence;  // band id to its place in the raster
  for (const auto& [band, number] : pairs) sequence[band] = number;
  std::vector<Tile> got;
  int buffers = 0;
  for (std::pair<int32_t, int32_t> e{0, 0}; e.second == 0 && buffers < 100; ++buffers) {
    e = r.next_buffer(s, &got);
    if (e.first != 0) {
      *failure = e.first;
      return out;
    }
  }
  for (const Tile& t : got) out[{sequence[t.band], t.row, t.column}] = t.data;
  return out;
}

// The tiles of rows r0 .. r0 + rows - 1 and columns c0 .. c0 + columns - 1
// of each band: tile (r, c) of band b holds value + 10 b + 3 r + c.
std::vector<Tile> grid_tiles(const std::vector<RASTERBAND>& bands, int32_t r0, int32_t rows, int32_t c0,
                             int32_t columns, int value) {
  std::vector<Tile> out;
  for (const RASTERBAND& b : bands)
    for (int32_t r = r0; r < r0 + rows; ++r)
      for (int32_t c = c0; c < c0 + columns; ++c)
        out.push_back(Tile{b.rasterband_id, r, c, 0,
                           pixels(256, static_cast<unsigned char>(value + 10 * b.sequence + 3 * r + c))});
  return out;
}

// Polls psql (at most `seconds`) until `sql` answers `want`; whether it did.
bool becomes(const std::string& sql, const std::string& want, int seconds = 30) {
  for (int i = 0; i < seconds * 200; ++i) {
    if (one(sql) == want) return true;
    ::usleep(5000);
  }
  return false;
}

// The sessions of the test database but psql's own and `besides` that hold
// a write not committed yet.
std::string open_writes(const std::string& besides) {
  return "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND backend_xid IS NOT "
         "NULL AND pid <> pg_backend_pid() AND pid <> " +
         besides;
}

// A raster write killed at a point the test sets: the worker is SIGKILLed
// after the first tile row was stored, after half of the rows, and after
// the last row while the worker waits, all its tiles and levels written,
// for the row lock another session holds on the updated row (so the kill
// falls inside the write, never beside it); a pyramid rebuild is killed the
// same way, and once while it hides the old levels (a level-2 tile locked).
// The replacement and the mosaic cover the whole 4 x 4-tile raster. psql
// shows, while the write runs and after the kill, the raster as it was:
// every tile and level by md5, the band rows, their masks; a later read
// through a worker answers 0 with the raster's pixels. The same writes
// taken whole afterwards succeed.
TEST_P(RasterLoad, AWorkerKilledInsideARasterWriteLeavesTheRasterAsBefore) {
  const int32_t id = row_id(100);
  RASTERATTR base = description(64, 64, 16, 1);
  base.max_level = 2;
  base.interpolation = 1;
  std::map<std::tuple<int32_t, int32_t, int32_t>, Tile> sent;
  const int32_t raster = insert(id, base, &sent);
  ASSERT_GT(raster, 0);
  const std::string before = row_content(id);
  const std::string levels =
      "SELECT string_agg(n::text, ',' ORDER BY f) FROM (SELECT rrd_factor f, count(*) n FROM vak.vak_blk_5 "
      "k JOIN vak.vak_bnd_5 b ON k.rasterband_id = b.rasterband_id WHERE b.raster_id = " +
      std::to_string(raster) + " GROUP BY rrd_factor) c";
  ASSERT_EQ(one(levels), "16,4,1");
  const std::string band =
      one("SELECT min(rasterband_id) FROM vak.vak_bnd_5 WHERE raster_id = " + std::to_string(raster));

  auto blocker = wt::superuser_session(wt::database());
  ASSERT_NE(blocker, nullptr);
  const std::string blocker_pid = *blocker->scalar("SELECT pg_backend_pid()");
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE " + blocker_pid + " = ANY(pg_blocking_pids(pid))";

  RASTERATTR whole = base;  // a whole new raster in place of the old
  RASTERATTR mosaic = base;
  mosaic.mosaic = 1;
  RASTERATTR rebuild{};
  rebuild.pyramid_rebuild = 1;
  rebuild.max_level = 2;
  rebuild.interpolation = 2;
  enum class At { kFirstRow, kMiddleRow, kLastRow, kHidingLevels };
  struct Case {
    const char* what;
    const RASTERATTR* a;
    At at;
  };
  const std::vector<Case> cases{
      {"a replacement killed after its first tile row", &whole, At::kFirstRow},
      {"a replacement killed after half of its tile rows", &whole, At::kMiddleRow},
      {"a replacement killed after its last tile row", &whole, At::kLastRow},
      {"a mosaic killed after its first tile row", &mosaic, At::kFirstRow},
      {"a mosaic killed after half of its tile rows", &mosaic, At::kMiddleRow},
      {"a mosaic killed after its last tile row", &mosaic, At::kLastRow},
      {"a rebuild killed with its levels built", &rebuild, At::kLastRow},
      {"a rebuild killed while it hides the old levels", &rebuild, At::kHidingLevels},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client doomed(load_kind());
    ASSERT_TRUE(doomed.ok());
    const int32_t s = doomed.create_stream();
    ASSERT_EQ(doomed.update_row(s), 0);
    doomed.set_raster(0);
    doomed.set_int(1, id);
    const bool rebuilding = k.a->pyramid_rebuild != 0;
    const bool locked = k.at == At::kLastRow || k.at == At::kHidingLevels;
    if (locked) {
      ASSERT_TRUE(blocker->set_autocommit(false)) << blocker->error();
      const std::string lock =
          k.at == At::kLastRow
              ? "SELECT objectid FROM vak.pics WHERE objectid = " + std::to_string(id) + " FOR UPDATE"
              : "SELECT row_nbr FROM vak.vak_blk_5 WHERE rasterband_id = " + band +
                    " AND rrd_factor = 2 FOR UPDATE";
      ASSERT_TRUE(blocker->query(lock).has_value()) << blocker->error();
    }
    if (rebuilding && k.at == At::kLastRow) {
      // The status comes once the levels are built; the row's code would follow.
      ASSERT_EQ(doomed.send_raster(63, s, *k.a, {}, false), 0);
    } else if (rebuilding) {
      doomed.start_raster(63, s, *k.a);  // no answer while the worker waits
    } else {
      ASSERT_EQ(doomed.send_raster(63, s, *k.a), 0);
      ASSERT_EQ(doomed.bands_.size(), 1u);
      const std::vector<RASTERBAND>& bands = doomed.bands_;
      if (k.at == At::kFirstRow) {
        ASSERT_EQ(doomed.send_tiles(grid_tiles(bands, 0, 1, 0, 4, 100), false), 0);
      } else if (k.at == At::kMiddleRow) {
        ASSERT_EQ(doomed.send_tiles(grid_tiles(bands, 0, 1, 0, 4, 100), false), 0);
        ASSERT_EQ(doomed.send_tiles(grid_tiles(bands, 1, 1, 0, 4, 100), false), 0);
      } else {
        ASSERT_EQ(doomed.send_tiles(grid_tiles(bands, 0, 2, 0, 4, 100), false), 0);
        doomed.send_tiles(grid_tiles(bands, 2, 2, 0, 4, 100), true);
      }
    }
    if (locked) {
      ASSERT_TRUE(becomes(waiting, "1")) << "the write never reached the lock";
    }
    // The write is there, not committed; psql sees the raster as it was.
    EXPECT_EQ(one(open_writes(blocker_pid)), "1");
    EXPECT_EQ(row_content(id), before);
    const pid_t pid = doomed.pid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(wt::exit_code(pid, 30).has_value());
    if (locked) {
      ASSERT_TRUE(blocker->end_transaction(false)) << blocker->error();
      ASSERT_TRUE(blocker->set_autocommit(true)) << blocker->error();
    }
    // The killed worker's session ends with its transaction rolled back.
    ASSERT_TRUE(becomes(open_writes(blocker_pid), "0"));
    EXPECT_EQ(row_content(id), before);
    EXPECT_EQ(one(levels), "16,4,1");
    int32_t failure = 0;
    const auto tiles = read_tiles(GetParam(), raster, &failure);
    EXPECT_EQ(failure, 0);
    ASSERT_EQ(tiles.size(), 16u);
    for (const auto& [key, t] : sent) {
      const auto hit = tiles.find({1, std::get<1>(key), std::get<2>(key)});
      ASSERT_NE(hit, tiles.end());
      EXPECT_EQ(hit->second, t.data);
    }
  }

  // Taken whole, the same writes succeed on the raster left as it was.
  const int32_t s = c_->create_stream();
  ASSERT_EQ(c_->update_row(s), 0);
  c_->set_raster(0);
  c_->set_int(1, id);
  ASSERT_EQ(c_->send_raster(63, s, mosaic), 0);
  c_->send_tiles(grid_tiles(c_->bands_, 0, 4, 0, 4, 100), true);
  EXPECT_EQ(c_->read_long(), 0);
  EXPECT_EQ(one(levels), "16,4,1");
  int32_t failure = 0;
  const auto tiles = read_tiles(GetParam(), raster, &failure);
  EXPECT_EQ(failure, 0);
  ASSERT_EQ(tiles.size(), 16u);
  EXPECT_EQ(tiles.at({1, 2, 3}), pixels(256, 100 + 10 + 6 + 3));
  EXPECT_NE(row_content(id), before);
}

// Every raster write inside a user transaction is part of it, beside a
// plain column update of another row in the same transaction: while the
// transaction is open psql sees the raster as before; a rollback leaves
// every tile and level, band row and band object as before (md5 in psql)
// and the plain column as before; a commit keeps the write whole: the
// raster is then what the same write makes alone, outside a transaction,
// on a twin row (a raster inserted alike), and the plain column changed.
TEST_P(RasterLoad, RasterWritesInsideAUserTransactionCommitAndRollBackWithIt) {
  RASTERATTR base = description(64, 64, 16, 1);  // 4 x 4 tiles, levels of 2 x 2 and 1 tile
  base.max_level = 2;
  base.interpolation = 1;
  RASTERATTR inside = description(32, 32, 16, 1, 16, 16);  // tiles (1..2, 1..2)
  inside.mosaic = 1;
  inside.max_level = 2;
  inside.interpolation = 1;
  RASTERATTR rebuild{};
  rebuild.pyramid_rebuild = 1;
  rebuild.max_level = 2;
  rebuild.interpolation = 2;
  const int32_t plain = row_id(300);
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.pics (objectid, name) VALUES (" + std::to_string(plain) + ", 'p0')"))
      << su()->error();
  const std::string plain_name = "SELECT name FROM vak.pics WHERE objectid = " + std::to_string(plain);
  const std::string totals =
      "SELECT (SELECT count(*) FROM vak.vak_ras_5) || '/' || (SELECT count(*) FROM vak.vak_bnd_5) || '/' || "
      "(SELECT count(*) FROM vak.vak_blk_5) || '/' || (SELECT count(*) FROM vak.vak_aux_5)";

  enum class Kind { kInsert, kReplace, kMosaic, kRebuild, kRowDelete, kRasterDelete, kBandDelete };
  // One write of the kind on row id through c_; its code.
  const auto write_on = [&](Kind kind, int32_t id, int32_t s) -> int32_t {
    const std::string where = " WHERE objectid = " + std::to_string(id);
    switch (kind) {
      case Kind::kInsert: {
        EXPECT_EQ(c_->insert_table(s), 0);
        c_->set_int(0, id);
        c_->set_raster(2);
        if (const int32_t rc = c_->send_raster(60, s, base); rc != 0) return rc;
        EXPECT_EQ(c_->send_tiles(grid_tiles(c_->bands_, 0, 2, 0, 4, 0), false), 0);
        c_->send_tiles(grid_tiles(c_->bands_, 2, 2, 0, 4, 0), true);
        return c_->read_long();
      }
      case Kind::kReplace:
      case Kind::kMosaic:
      case Kind::kRebuild: {
        EXPECT_EQ(c_->update_row(s), 0);
        c_->set_raster(0);
        c_->set_int(1, id);
        if (kind == Kind::kRebuild) {
          if (const int32_t rc = c_->send_raster(63, s, rebuild, {}, false); rc != 0) return rc;
          return c_->read_long();
        }
        const bool mosaic = kind == Kind::kMosaic;
        if (const int32_t rc = c_->send_raster(63, s, mosaic ? inside : base); rc != 0) return rc;
        c_->send_tiles(
            mosaic ? grid_tiles(c_->bands_, 1, 2, 1, 2, 50) : grid_tiles(c_->bands_, 0, 4, 0, 4, 50), true);
        return c_->read_long();
      }
      case Kind::kRowDelete:
        c_->longs({66, s});
        EXPECT_EQ(CH_write_string(c_->ch(), "pics"), 0);
        c_->longs({id});
        return c_->finish();
      case Kind::kRasterDelete:
        c_->longs({143, kColumn, std::stoi(one("SELECT img FROM vak.pics" + where))});
        return c_->finish();
      case Kind::kBandDelete:
        c_->longs({139, kColumn,
                   std::stoi(one("SELECT min(rasterband_id) FROM vak.vak_bnd_5 WHERE raster_id = (SELECT img "
                                 "FROM vak.pics" +
                                 where + ")"))});
        return c_->finish();
    }
    return -1;
  };
  const auto write = [&](Kind kind, int32_t id) {
    const int32_t s = c_->create_stream();
    const int32_t rc = write_on(kind, id, s);
    EXPECT_EQ(c_->free_stream(s), 0);
    return rc;
  };
  // The plain column of the other row set to `name` through c_.
  const auto rename = [&](const char* name) {
    const int32_t u = c_->create_stream();
    EXPECT_EQ(c_->update_columns(u, {"name"}), 0);
    c_->set_text(0, name);
    c_->set_int(1, plain);
    const int32_t rc = c_->send_row(63, u);
    EXPECT_EQ(c_->free_stream(u), 0);
    return rc;
  };

  struct Case {
    const char* what;
    Kind kind;
  };
  const std::vector<Case> cases{{"an insert", Kind::kInsert},
                                {"a replacement", Kind::kReplace},
                                {"a mosaic", Kind::kMosaic},
                                {"a pyramid rebuild", Kind::kRebuild},
                                {"a row delete with its raster", Kind::kRowDelete},
                                {"a raster delete", Kind::kRasterDelete},
                                {"a band delete", Kind::kBandDelete}};
  int32_t n = 0;
  for (const Case& k : cases) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (commit ? ", committed" : ", rolled back"));
      const int32_t id = row_id(200 + 2 * n), twin = row_id(201 + 2 * n);
      ++n;
      if (k.kind != Kind::kInsert) {
        ASSERT_GT(insert(id, base, nullptr), 0);
        ASSERT_GT(insert(twin, base, nullptr), 0);
      }
      const std::string before = row_content(id);
      const std::string all_before = one(totals);
      const std::string name_before = one(plain_name);
      const std::string name_after = name_before == "p0" ? "p1" : "p0";
      c_->longs({20});
      ASSERT_EQ(c_->finish(), 0);
      ASSERT_EQ(write(k.kind, id), 0);
      ASSERT_EQ(rename(name_after.c_str()), 0);
      // Nothing of the transaction is seen before its end.
      EXPECT_EQ(row_content(id), before);
      EXPECT_EQ(one(totals), all_before);
      EXPECT_EQ(one(plain_name), name_before);
      c_->longs({commit ? 21 : 22});
      ASSERT_EQ(c_->finish(), 0);
      if (!commit) {
        EXPECT_EQ(row_content(id), before);
        EXPECT_EQ(one(totals), all_before);
        EXPECT_EQ(one(plain_name), name_before);
        continue;
      }
      EXPECT_EQ(one(plain_name), name_after);
      EXPECT_NE(row_content(id), before);
      // The same write alone on the twin: the same raster.
      ASSERT_EQ(write(k.kind, twin), 0);
      EXPECT_EQ(row_content(id), row_content(twin));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, RasterLoad, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return i.param == 0 ? "native" : "xdr";
                         });
INSTANTIATE_TEST_SUITE_P(Encodings, RasterTiles, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return i.param == 0 ? "native" : "xdr";
                         });

}  // namespace
