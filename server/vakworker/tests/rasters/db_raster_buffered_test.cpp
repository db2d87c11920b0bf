// Rasters carried by buffered inserts through a real worker: after a stream
// buffer each row whose raster column has a value is followed by its raster
// in the unbuffered row's form (load exchange, tiles, the row's code). The
// rows with rasters get rasters of their own with their tiles stored; after
// a failed row the later rows' rasters are refused with the pending code
// and nothing of them is stored.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/raster_tables.h"
#include "protocol/channel_records.h"
#include "protocol/raster_buffer.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/regcache.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::one;
using wt::su;
constexpr int32_t kColumn = 6;  // the raster column of vak.bpics
constexpr int32_t kRegistration = 42;
constexpr int32_t kPixel8 = 64;

// vak.bpics (objectid, img) registered with its raster column 6.
std::string fixture_status() {
  static const std::string status = [] {
    if (su() == nullptr) return std::string("superuser connection");
    const std::string db = wt::database();
    const std::vector<std::string> statements{
        "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
        "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
        "CREATE TABLE vak.bpics (objectid integer UNIQUE, img integer)",
        "ALTER TABLE vak.bpics OWNER TO vak",
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (42, '" +
            db + "', 'vak', 'bpics', 'objectid', 65, 0)",
        "INSERT INTO vak.raster_columns VALUES (6, NULL, '" + db +
            "', 'vak', 'bpics', 'img', 0, NULL, 1, 0, 0, 1)",
    };
    for (const std::string& sql : statements)
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    if (const int rc = DB_rastercolumn_create_tables(wt::dba(), kColumn, ""); rc != 0)
      return "raster tables: " + std::to_string(rc);
    if (!wt::share_registration(kRegistration, "vak", "bpics", "objectid", 65))
      return std::string("shared registration");
    return std::string();
  }();
  return status;
}

// 8-bit pixels, one tile of 16 x 16 a band: a 32 x 16 raster has two.
RASTERATTR description(int32_t width) {
  RASTERATTR a{};
  a.tile_width = a.tile_height = 16;
  a.band_width = width;
  a.band_height = 16;
  a.band_count = 1;
  a.pixel_type = kPixel8;
  a.max_level = 0;
  a.extent = VK_ENVELOPE{0, 0, static_cast<double>(width - 1), 15};
  return a;
}

// A worker with a buffered insert stream on vak.bpics.
class Loader {
 public:
  Loader() {
    w_ = wt::start(wt::StartOptions{});
    if (!w_ || !w_->answered() || w_->reply().status != 0 || !w_->ready()) w_.reset();
  }
  ~Loader() {
    VKS_free_row_pointers(&row_);
    SB_free(wb_);
    RB_free(&rb_);
  }
  bool ok() const { return w_ != nullptr; }
  CHANL_IO* ch() const { return w_->channel(); }
  int32_t read_long() {
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch(), &v), 0);
    return v;
  }
  int32_t call(std::initializer_list<int32_t> longs) {
    for (int32_t v : longs) EXPECT_EQ(CH_write_long(ch(), v), 0);
    EXPECT_EQ(CH_flush(ch()), 0);
    return read_long();
  }

  // Stream, InsertTable (objectid, img) or UpdateRow (img, then the row
  // id), buffered writes. The raster column's place in the row.
  void open(bool update = false) {
    stream_ = call({44});
    for (int i = 0; i < 4; ++i) read_long();
    EXPECT_EQ(CH_write_long(ch(), update ? 65 : 59), 0);
    EXPECT_EQ(CH_write_long(ch(), stream_), 0);
    EXPECT_EQ(CH_write_string(ch(), "bpics"), 0);
    if (update) {
      EXPECT_EQ(CH_write_short(ch(), 1), 0);
      EXPECT_EQ(CH_write_string(ch(), "img"), 0);
    } else {
      EXPECT_EQ(CH_write_short(ch(), 2), 0);
      for (const char* c : {"objectid", "img"}) EXPECT_EQ(CH_write_string(ch(), c), 0);
    }
    ASSERT_EQ(call({}), 0);
    if (!update) read_long();  // registration id
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(CH_read_column_def(ch(), &n, &defs), 0);
    columns_.assign(defs, defs + n);
    std::free(defs);
    ASSERT_EQ(columns_.size(), 2u);
    id_ = update ? 1 : 0;
    ASSERT_EQ(columns_[1 - id_].type, VK_RASTER);
    EXPECT_EQ(read_long(), kColumn);
    row_.column_count = 2;
    row_.columns = columns_.data();
    ASSERT_EQ(VKS_allocate_row_pointers(&row_, 0), 0);
    ASSERT_EQ(call({67, stream_, 1}), 0);
    ASSERT_EQ(SB_init(SB_WRITE_BUFFER, 4096, 65536, 512, 0, &wb_), 0);
    ASSERT_EQ(RB_init(&rb_, 1 << 20), 0);
  }
  // A row of the buffer; with_raster gives its raster column a value.
  int32_t stream() const { return stream_; }
  void put(int32_t id, bool with_raster) {
    row_.indicators[id_] = VK_IND_VALUE;
    *static_cast<int32_t*>(row_.values[id_]) = id;
    row_.indicators[1 - id_] = with_raster ? VK_IND_VALUE : VK_IND_NULL;
    EXPECT_EQ(SB_put_row(&row_, 1, wb_), 0);
  }
  // ExecuteInsertTable (60) or FlushBufferedWrites (68): the pending code;
  // on 0 the buffer goes.
  int32_t send(int32_t code) {
    EXPECT_EQ(CH_write_long(ch(), code), 0);
    EXPECT_EQ(CH_write_long(ch(), stream_), 0);
    const int32_t pending = call({});
    if (pending == 0) {
      if (code == 68) SB_set_last_buffer(wb_);
      EXPECT_EQ(SB_send_buffer(ch(), wb_), 0);
      EXPECT_EQ(CH_flush(ch()), 0);
    }
    SB_reset(wb_);
    return pending;
  }
  // One row's raster: the description, and when the load answers 0 its
  // band's tiles (pixel value v) in one last buffer. The load's status and
  // the row's code.
  std::pair<int32_t, int32_t> raster(const RASTERATTR& a, unsigned char v) {
    EXPECT_EQ(CH_write_long(ch(), kColumn), 0);
    EXPECT_EQ(CH_write_rasterattr(ch(), &a), 0);
    const int32_t status = call({});
    if (status != 0) return {status, read_long()};
    const int32_t n = read_long();
    std::vector<RASTERBAND> bands(static_cast<size_t>(n > 0 ? n : 0));
    int32_t count = 0;
    if (n > 0) {
      EXPECT_EQ(CH_read_rasterband_list(ch(), bands.data(), &count, bands.size()), 0);
    }
    RB_reset(rb_);
    std::vector<unsigned char> pixels(256, v);
    for (const RASTERBAND& b : bands)
      for (int32_t c = 0; c < (a.band_width + 15) / 16; ++c) {
        RASTER_TILE t{0, b.rasterband_id, kPixel8 << 16, 0, c, 0, pixels.data(), 256, 256};
        EXPECT_EQ(RB_put_tile(rb_, &t, 0, 0, 0, 0), 0);
      }
    RB_set_last(rb_);
    EXPECT_EQ(RB_send_buffer(rb_, ch()), 0);
    EXPECT_EQ(CH_flush(ch()), 0);
    return {0, read_long()};
  }
  // GetStreamSpec: the worker has taken everything sent before.
  void sync() {
    EXPECT_GE(call({48}), 0);
    for (int i = 1; i < 10; ++i) read_long();
  }

 private:
  std::unique_ptr<wt::Worker> w_;
  int32_t stream_ = 0;
  int id_ = 0;  // the row id's place
  std::vector<COLUMN_DEF> columns_;
  ROW_POINTERS row_{};
  STREAM_BUFFER* wb_ = nullptr;
  RASTER_BUFFER* rb_ = nullptr;
};

class BufferedRasters : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& s = wt::instance_status();
    if (!s.empty()) {
      if (std::getenv("VAK_TEST_REQUIRE_DATABASE") != nullptr) FAIL() << s;
      GTEST_SKIP() << s;
    }
    ASSERT_EQ(fixture_status(), "");
  }
  static std::string imgs(int32_t from, int32_t to) {
    return one(
        "SELECT string_agg(objectid || ':' || CASE WHEN img > 0 THEN 'r' ELSE coalesce(img::text, '-') END, "
        "' ' ORDER BY objectid) FROM vak.bpics WHERE objectid BETWEEN " +
        std::to_string(from) + " AND " + std::to_string(to));
  }
};

TEST_F(BufferedRasters, RowsWithRastersLoadTheirRastersAfterTheBuffer) {
  Loader l;
  ASSERT_TRUE(l.ok());
  ASSERT_NO_FATAL_FAILURE(l.open());
  for (auto [id, with] : {std::pair{1, true}, std::pair{2, false}, std::pair{3, true}}) l.put(id, with);
  ASSERT_EQ(l.send(60), 0);
  EXPECT_EQ(l.raster(description(32), 7), (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_EQ(l.raster(description(16), 9), (std::pair<int32_t, int32_t>{0, 0}));
  l.sync();
  EXPECT_EQ(imgs(1, 3), "1:r 2:- 3:r");
  // Each row has a raster of its own with its tiles.
  EXPECT_EQ(one("SELECT count(DISTINCT img) FROM vak.bpics WHERE objectid IN (1, 3)"), "2");
  EXPECT_EQ(one("SELECT string_agg(c::text, ',' ORDER BY o) FROM (SELECT p.objectid o, count(k.*) c FROM "
                "vak.bpics p JOIN vak.vak_bnd_6 b ON b.raster_id = p.img JOIN vak.vak_blk_6 k ON "
                "k.rasterband_id = b.rasterband_id WHERE p.objectid IN (1, 3) GROUP BY p.objectid) t"),
            "2,1");
  EXPECT_EQ(one("SELECT get_byte(k.block_data, 4) FROM vak.bpics p JOIN vak.vak_bnd_6 b ON b.raster_id = "
                "p.img JOIN vak.vak_blk_6 k ON k.rasterband_id = b.rasterband_id WHERE p.objectid = 3"),
            "9");
}

TEST_F(BufferedRasters, AFailedRowRefusesTheRastersAfterIt) {
  Loader l;
  ASSERT_TRUE(l.ok());
  ASSERT_NO_FATAL_FAILURE(l.open());
  const std::string rasters = "SELECT count(*) FROM vak.vak_ras_6";
  const std::string before = one(rasters);
  // Row 11 repeats row 10's id: row 10 stays, 11 fails, 12 is not written
  // and its raster is refused with the pending code.
  for (auto [id, with] : {std::pair{10, false}, std::pair{10, true}, std::pair{12, true}}) l.put(id, with);
  ASSERT_EQ(l.send(60), 0);
  const auto failed = l.raster(description(16), 1);
  EXPECT_EQ(failed.first, 0);
  EXPECT_EQ(failed.second, -51);
  EXPECT_EQ(l.raster(description(16), 2), (std::pair<int32_t, int32_t>{-51, -51}));
  l.sync();
  EXPECT_EQ(imgs(10, 12), "10:-");
  EXPECT_EQ(one(rasters), before);
  // The pending code answers the next buffered call; nothing is sent.
  int32_t final_code = 0;
  EXPECT_EQ(l.send(68), -51);
  final_code = l.read_long();
  EXPECT_EQ(final_code, -51);
}

TEST_F(BufferedRasters, BufferedRowUpdatesGiveTheRowANewRaster) {
  {
    Loader l;
    ASSERT_TRUE(l.ok());
    ASSERT_NO_FATAL_FAILURE(l.open());
    l.put(20, true);
    ASSERT_EQ(l.send(60), 0);
    ASSERT_EQ(l.raster(description(16), 3), (std::pair<int32_t, int32_t>{0, 0}));
    l.sync();
  }
  const std::string old_raster = one("SELECT img FROM vak.bpics WHERE objectid = 20");
  Loader l;
  ASSERT_TRUE(l.ok());
  ASSERT_NO_FATAL_FAILURE(l.open(true));
  l.put(20, true);
  ASSERT_EQ(l.send(63), 0);
  EXPECT_EQ(l.raster(description(32), 5), (std::pair<int32_t, int32_t>{0, 0}));
  l.sync();
  EXPECT_EQ(imgs(20, 20), "20:r");
  // The row's raster now has the new bands and tiles only.
  EXPECT_EQ(one("SELECT string_agg(get_byte(k.block_data, 4)::text, ',' ORDER BY k.col_nbr) FROM "
                "vak.bpics p JOIN vak.vak_bnd_6 b ON b.raster_id = p.img JOIN vak.vak_blk_6 k ON "
                "k.rasterband_id = b.rasterband_id WHERE p.objectid = 20"),
            "5,5")
      << "raster before: " << old_raster;
}

// A written row's raster follows the row outside what an adapter takes and
// gives back: a stream with a raster column takes no adapter.
TEST_F(BufferedRasters, AWriteStreamWithARasterColumnTakesNoAdapter) {
  Loader l;
  ASSERT_TRUE(l.ok());
  ASSERT_NO_FATAL_FAILURE(l.open());
  EXPECT_EQ(CH_write_long(l.ch(), 127), 0);
  EXPECT_EQ(CH_write_long(l.ch(), l.stream()), 0);
  EXPECT_EQ(CH_write_string(l.ch(), "filter"), 0);
  EXPECT_EQ(CH_write_dynamic_string(l.ch(), ""), 0);
  EXPECT_EQ(l.call({}), -88);
  l.sync();
}

}  // namespace
