// Tiles through a stream on a real server: stored form, commits by volume,
// hidden conflicts, tile queries by raster, band, level and window, single
// tile reads and damaged lengths.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/raster_catalogue.h"
#include "dbcatalog/raster_tables.h"
#include "dbcore/cli.h"
#include "dbcore/routines.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/stream.h"
#include "dbdata/tiles.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace {

using dbcatalog_test::CatalogDatabase;

constexpr int32_t kMaxTile = 128 * 128 + 128 * 128 / 8 + 4;  // 8-bit 128 x 128 tiles: 18,436

class Tiles : public CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_connection* vak = nullptr;
    db_instance_settings settings;
    ASSERT_EQ(DB_instance_open("", "vak", vak_password().c_str(), &settings, 0, &vak), 0);
    ::testing::internal::CaptureStderr();
    const int r = DB_instance_stored_procedures_create(vak);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    DB_instance_close(vak);
    ASSERT_EQ(r, 0) << printed;
    c_ = open_reader();
    sql("CREATE TABLE " + reader_ + ".pics (id INTEGER, img INTEGER)");
    sql("ALTER TABLE " + reader_ + ".pics OWNER TO " + reader_);
    RASTERCOLUMN rc{};
    rc.rastercolumn_id = 3;
    std::strcpy(rc.database_name, database_.c_str());
    std::strcpy(rc.table_owner, reader_.c_str());
    std::strcpy(rc.table_name, "pics");
    std::strcpy(rc.raster_column, "img");
    ASSERT_EQ(DB_sp_rastercolumn_def_insert(c_, &rc), 0);
    db_commit_ddlsql(c_);
    ASSERT_EQ(DB_rastercolumn_create_tables(c_, 3, ""), 0);
    blk_ = reader_ + ".vak_blk_3";
    // Bands 1 and 2 of raster 1, band 3 of raster 2: 8-bit 128 x 128 tiles.
    for (const char* row : {"1, 1, 1", "2, 2, 1", "3, 1, 2"})
      sql("INSERT INTO " + reader_ + ".vak_bnd_3 VALUES (" + row + ", NULL, 0, 1000, 1000, " +
          std::to_string(8 * 524288) + ", 128, 128, 0, 0, 0, 0, 1, 1, 0, 0)");
  }

  void TearDown() override {
    for (db_stream* s : streams_) DB_stream_release(s);
    CatalogDatabase::TearDown();
  }

  db_stream* stream(int32_t raster_buffer = 4 * kMaxTile) {
    db_stream_settings settings;
    const int32_t spec[10] = {4096, 65536, 10, 100, 60000, 20000, 60000, 0, 10, raster_buffer};
    std::memcpy(settings.spec, spec, sizeof spec);
    db_stream* s = nullptr;
    EXPECT_EQ(DB_stream_init(&s, c_, reader_.c_str(), settings), 0);
    streams_.push_back(s);
    s->rastercolumn_id = 3;
    std::strcpy(s->raster_column, "img");
    std::strcpy(s->owner, reader_.c_str());
    std::strcpy(s->table, "pics");
    return s;
  }

  // Inserts a tile whose data are n bytes of the value v.
  int put(db_stream* s, int32_t band, int32_t level, int32_t row, int32_t col, int32_t n, unsigned char v) {
    std::vector<unsigned char> buffer(4 + static_cast<std::size_t>(n), v);
    return DB_execute_insert_tile(s, band, row, col, level, buffer.data(), n);
  }

  std::string scalar(const std::string& q) { return su_->scalar(q).value_or("?"); }

  static RASCONSTRAINT* constraint(int32_t level, std::vector<int32_t> bands, bool window, int32_t c0,
                                   int32_t r0, int32_t c1, int32_t r1) {
    auto* c = static_cast<RASCONSTRAINT*>(std::calloc(1, sizeof(RASCONSTRAINT)));
    c->level = level;
    c->band_count = static_cast<int32_t>(bands.size());
    c->band_numbers = static_cast<int32_t*>(std::calloc(bands.size() + 1, sizeof(int32_t)));
    std::memcpy(c->band_numbers, bands.data(), bands.size() * sizeof(int32_t));
    c->extent_given = window ? 1 : 0;
    c->min_column = c0;
    c->min_row = r0;
    c->max_column = c1;
    c->max_row = r1;
    c->closing_word = 1;
    return c;
  }

  db_connection* c_ = nullptr;
  std::string blk_;
  std::vector<db_stream*> streams_;
};

TEST_F(Tiles, WritesStoreTheLengthAndCommitByVolume) {
  db_stream* s = stream();
  ASSERT_EQ(put(s, 1, 0, 0, 0, 10, 0xAB), 0);
  EXPECT_EQ(db_stream_tile_bytes_pending(s), 10);
  ASSERT_EQ(db_commit_ddlsql(c_), 0);
  EXPECT_EQ(scalar("SELECT encode(block_data, 'hex') FROM " + blk_), "0a000000abababababababababab");

  ASSERT_EQ(put(s, 1, 0, 0, 1, 600000, 1), 0);
  EXPECT_EQ(db_stream_tile_bytes_pending(s), 600010);
  EXPECT_EQ(scalar("SELECT count(*) FROM " + blk_), "1");  // not committed yet
  ASSERT_EQ(put(s, 1, 0, 0, 2, 600000, 2), 0);
  EXPECT_EQ(db_stream_tile_bytes_pending(s), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM " + blk_), "3");

  // Inside a unit (a raster write of the worker) no volume commits: the
  // unit's end decides for every tile.
  ASSERT_EQ(DB_trans_unit_start(c_), 0);
  ASSERT_EQ(put(s, 1, 0, 1, 0, 600000, 3), 0);
  ASSERT_EQ(put(s, 1, 0, 1, 1, 600000, 4), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM " + blk_), "3");
  ASSERT_EQ(DB_trans_unit_end(c_, 0), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM " + blk_), "3");

  // A conflicting tile is hidden under the negated band id; no tile, no update.
  ASSERT_EQ(DB_stream_save_conflict_tile(s, 1, 0, 0, 1), 0);
  ASSERT_EQ(db_commit_ddlsql(c_), 0);
  EXPECT_EQ(scalar("SELECT rasterband_id FROM " + blk_ + " WHERE col_nbr = 1"), "-1");
  EXPECT_EQ(DB_stream_save_conflict_tile(s, 1, 0, 9, 9), -51);
  db_rollback_ddlsql(c_);

  // The raster id of a row: none without a matching row; the kept id for
  // the stream's own raster column.
  char where[] = "id = 4";
  s->where_clause = where;
  int32_t id = -1;
  EXPECT_EQ(DB_stream_query_raster_id(s, "id", nullptr, 0, &id), 0);
  EXPECT_EQ(id, 0);
  db_stream_set_row_raster_id(s, 12);
  EXPECT_EQ(DB_stream_query_raster_id(s, "IMG", nullptr, 0, &id), 0);
  EXPECT_EQ(id, 12);
  sql("INSERT INTO " + reader_ + ".pics VALUES (4, 7)");
  EXPECT_EQ(DB_stream_query_raster_id(s, "id", nullptr, 0, &id), 0);
  EXPECT_EQ(id, 4);
  s->where_clause = nullptr;
}

TEST_F(Tiles, QueriesReturnTheTilesOfARasterInBlocks) {
  db_stream* small = stream(kMaxTile + 27);
  EXPECT_EQ(DB_stream_init_raster_query(small), vak::VK_RASTER_BUFFER_TOO_SMALL);

  // Two rows per block: five tiles come as 2 + 2 + 1, then the end.
  db_stream* s = stream(kMaxTile + 28);
  for (int col = 0; col < 5; ++col) ASSERT_EQ(put(s, 1, 0, 0, col, 3, static_cast<unsigned char>(col)), 0);
  ASSERT_EQ(put(s, 2, 0, 1, 0, 4, 9), 0);
  ASSERT_EQ(put(s, 3, 0, 0, 0, 2, 7), 0);
  ASSERT_EQ(put(s, 1, 1, 0, 0, 2, 7), 0);  // another level
  ASSERT_EQ(db_commit_ddlsql(c_), 0);
  ASSERT_EQ(DB_stream_init_raster_query(s), 0);
  db_tile tile{};
  std::vector<int32_t> columns;
  int r = 0;
  while ((r = DB_stream_fetch_tile(s, 1, &tile)) == 0 && tile.data != nullptr) {
    EXPECT_EQ(tile.pixel_count, 128 * 128);
    if (tile.rasterband_id == 1) {
      columns.push_back(tile.column);
      EXPECT_EQ(tile.length, 3);
      EXPECT_EQ(tile.data[0], tile.column);
    }
    tile.data = nullptr;
  }
  EXPECT_EQ(r, vak::VK_FINISHED);
  EXPECT_EQ(columns, (std::vector<int32_t>{0, 1, 2, 3, 4}));

  // A new raster id starts afresh, whatever was left unread.
  ASSERT_EQ(DB_stream_fetch_tile(s, 2, &tile), 0);
  ASSERT_EQ(DB_stream_fetch_tile(s, 1, &tile), 0);
  EXPECT_EQ(tile.column, 0);
  ASSERT_EQ(DB_stream_fetch_tile(s, 2, &tile), 0);
  EXPECT_EQ(tile.rasterband_id, 3);
  EXPECT_EQ(DB_stream_fetch_tile(s, 2, &tile), vak::VK_FINISHED);

  // One band and a one-tile window at level 0, offsets taken off.
  ASSERT_EQ(DB_stream_set_raster_constraint(s, constraint(0, {1}, true, 3, 0, 3, 0), 1, -2), 0);
  ASSERT_EQ(DB_stream_init_raster_query(s), 0);
  ASSERT_EQ(DB_stream_fetch_tile(s, 1, &tile), 0);
  EXPECT_EQ(tile.column, 2);
  EXPECT_EQ(tile.row, 2);
  EXPECT_EQ(DB_stream_fetch_tile(s, 1, &tile), vak::VK_FINISHED);
  // Both bands, level 1.
  ASSERT_EQ(DB_stream_set_raster_constraint(s, constraint(1, {1, 2}, false, 0, 0, 0, 0), 0, 0), 0);
  ASSERT_EQ(DB_stream_init_raster_query(s), 0);
  ASSERT_EQ(DB_stream_fetch_tile(s, 1, &tile), 0);
  EXPECT_EQ(tile.level, 1);
  EXPECT_EQ(DB_stream_fetch_tile(s, 1, &tile), vak::VK_FINISHED);

  // Single tile reads.
  const unsigned char* data = nullptr;
  int32_t length = -1;
  ASSERT_EQ(DB_stream_fetch_pixel_data(s, 2, 0, 1, 0, &data, &length), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(data[3], 9);
  ASSERT_EQ(DB_stream_fetch_pixel_data(s, 2, 0, 5, 5, &data, &length), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);

  // A stored length beyond the stored bytes is refused, never handed on.
  sql("UPDATE " + blk_ + " SET block_data = '\\xe803000001020304' WHERE rasterband_id = 2");
  EXPECT_EQ(DB_stream_fetch_pixel_data(s, 2, 0, 1, 0, &data, &length), vak::VK_INVALID_RASTER_DATA);

  db_stream* none = stream();
  none->raster_column[0] = '\0';
  EXPECT_EQ(DB_stream_init_raster_query(none), vak::VK_RASCOL_NOEXIST);
}

}  // namespace
