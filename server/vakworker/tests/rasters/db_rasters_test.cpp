// Raster columns, rasters, bands, band statistics and colour maps through a
// real worker, and the pyramid builder over tiles in the real block table.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/raster_aux.h"
#include "dbcatalog/registry.h"
#include "dbcore/stream.h"
#include "dbdata/stream.h"
#include "protocol/channel_records.h"
#include "protocol/pixel_compress.h"
#include "protocol/raster_bitmap.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "vakworker/pyramid.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::number;
using wt::su;
using wt::text;

// Drives a real worker process over its channel as a freshly made table owner, then checks the
// results both in the replies and directly in the catalogue through the superuser connection.
// Tests build on each other's helpers in a fixed order: an owner table, a raster column on it, a
// raster, a band, and then tiles written straight into the column's block table. A request is a
// code plus its arguments, flushed once, answered by a status and, on success, by data that must
// be read completely before the next request. The pyramid tests skip the worker for the build
// itself and call the builder in this process.
const std::string kTag = std::to_string(::getpid());
// Carries the process id, so test processes running at the same time on one server get separate
// roles and schemas.
const std::string kOwner = "raowner" + kTag;
const std::string kPassword = "raster-test-pw";

// Sets up the owner role once per process, because the static is initialised by a lambda that runs
// on the first call. An empty string means success; an error text is kept as well, so every later
// SetUp fails with the same message instead of trying again.
std::string fixture_status() {
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner}, kPassword, true); !e.empty()) return e;
    // Table grants do not help a role that cannot enter the schema, so grant_to_admin() depends on
    // this.
    if (!su()->exec("GRANT USAGE ON SCHEMA " + kOwner + " TO PUBLIC")) return su()->error();
    return std::string();
  }();
  return status;
}

// Creates the table as superuser and hands it to kOwner, since the worker is logged in as that
// role and must own what it registers. A failed ASSERT in this void helper leaves the helper but
// not the calling test, which then goes on and fails at its next step.
void owner_table(const std::string& name, const std::string& columns) {
  ASSERT_TRUE(su()->exec("CREATE TABLE " + kOwner + "." + name + " (" + columns + ")")) << su()->error();
  ASSERT_TRUE(su()->exec("ALTER TABLE " + kOwner + "." + name + " OWNER TO " + kOwner)) << su()->error();
}

// Registrations written by the worker reach the shared segment through it;
// rows other tests wrote directly are put there as well.
void reseed() {
  // The second argument is 1 to start the scan and 0 to go on with it; any nonzero result ends the
  // loop, an error as much as the end of the rows.
  REGISTRATION row{};
  for (int rc = DB_registration_scan(wt::dba(), 1, &row); rc == 0;
       rc = DB_registration_scan(wt::dba(), 0, &row))
    SM_shared_registration_set(wt::segment(), row.registration_id, &row);
}

class WorkerRasters : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
    // Runs before the worker starts, so that the worker finds the registrations in the segment
    // from its first request.
    reseed();
    wt::StartOptions o;
    o.user = kOwner;
    o.password = kPassword;
    w_ = wt::start(o);
    ASSERT_TRUE(w_ && w_->answered() && w_->reply().status == 0 && w_->ready());
  }
  CHANL_IO* ch() { return w_->channel(); }

  int32_t read_long() {
    // The odd starting value makes a reply that was never filled in stand out from a real status
    // such as 0 or -66.
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch(), &v), 0);
    return v;
  }
  // Writes the request code and its leading longs but does not flush, so a caller can append
  // strings or records before finish() sends the whole request.
  void send(int32_t code, std::initializer_list<int32_t> longs = {}) {
    EXPECT_EQ(CH_write_long(ch(), code), 0);
    for (int32_t v : longs) EXPECT_EQ(CH_write_long(ch(), v), 0);
  }
  // Flushes first, because otherwise the worker could still be waiting for buffered bytes while
  // the test waits for its answer. The long it returns is the status; whatever follows a status of
  // 0 is left for the caller to read.
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch()), 0);
    return read_long();
  }

  // The reply holds a status and no id, which is why tests fetch the new id with column_id()
  // afterwards. Fields not set here go out as zeros or empty strings.
  int32_t create_column(const std::string& table, const std::string& column) {
    RASTERCOLUMN c{};
    std::snprintf(c.table_name, sizeof c.table_name, "%s", table.c_str());
    std::snprintf(c.raster_column, sizeof c.raster_column, "%s", column.c_str());
    c.minimum_raster_id = 1;
    send(130);
    EXPECT_EQ(CH_write_rastercolumn(ch(), &c), 0);
    return finish();
  }
  // Looks the id up by owner and table name alone, which is enough because a table can have one
  // raster column at most.
  int32_t column_id(const std::string& table) {
    return number("SELECT rastercolumn_id FROM vak.raster_columns WHERE owner = '" + kOwner +
                  "' AND table_name = '" + table + "'");
  }
  int32_t delete_column(const std::string& table, const std::string& column, int32_t drop) {
    send(131);
    EXPECT_EQ(CH_write_string(ch(), (kOwner + "." + table).c_str()), 0);
    EXPECT_EQ(CH_write_string(ch(), column.c_str()), 0);
    EXPECT_EQ(CH_write_long(ch(), drop), 0);
    return finish();
  }
  // The new id follows the status only on success. Reading it after a refusal would wait for a
  // long that is not sent, so *id is left alone then.
  int32_t create_raster(int32_t column, int32_t* id) {
    RASTER r{};
    r.rastercolumn_id = column;
    std::strcpy(r.description, "test raster");
    send(142);
    EXPECT_EQ(CH_write_raster(ch(), &r), 0);
    const int32_t rc = finish();
    if (rc == 0) *id = read_long();
    return rc;
  }
  // An 8-bit band (or the given pixel type) of width x height in tiles of
  // tile x tile, with its first pixel at the grid's corner.
  static RASTERBAND band_record(int32_t column, int32_t raster, int32_t width, int32_t height, int32_t tile,
                                int32_t pixel_type = 64, int32_t flags = 0) {
    RASTERBAND b{};
    b.rastercolumn_id = column;
    b.raster_id = raster;
    b.sequence = 1;
    b.width = width;
    b.height = height;
    b.block_width = b.block_height = tile;
    b.band_types = vak::pixel::make_band_types(pixel_type, 0);
    b.band_flags = flags;
    // The extent runs between the first and last pixel positions, hence the minus one: 6 x 4
    // pixels give 0..5 by 0..3, and the origin below is the top left pixel at (0, 3).
    b.extent = VK_ENVELOPE{0, 0, static_cast<double>(width - 1), static_cast<double>(height - 1)};
    b.block_origin_x = 0;
    b.block_origin_y = height - 1;
    std::strcpy(b.name, "band");
    return b;
  }
  // Sends the record and, on success, stores the new id in b->rasterband_id, which the later calls
  // on this band rely on. On failure the record keeps its old id.
  int32_t create_band(RASTERBAND* b, const std::vector<unsigned char>& colormap = {}) {
    send(138);
    EXPECT_EQ(CH_write_rasterband(ch(), b), 0);
    // Flag 0x2000 announces a colour map behind the record, as a length and then the bytes. Flag
    // and data must go together, or the two sides lose step on the channel.
    if ((b->band_flags & 0x2000) != 0) {
      EXPECT_EQ(CH_write_long(ch(), static_cast<int32_t>(colormap.size())), 0);
      EXPECT_EQ(CH_write_block(ch(), colormap.data(), colormap.size()), 0);
    }
    const int32_t rc = finish();
    if (rc == 0) b->rasterband_id = read_long();
    return rc;
  }
  int32_t read_band(int32_t column, int32_t id, RASTERBAND* out) {
    send(140, {column, id});
    const int32_t rc = finish();
    if (rc == 0) {
      EXPECT_EQ(CH_read_rasterband(ch(), out), 0);
    }
    return rc;
  }
  // Shared by request 209 for statistics and 210 for the colour map, which answer alike: status,
  // byte length, bytes. On a nonzero status nothing more is read and *out keeps its previous
  // content.
  int32_t read_object(int32_t code, int32_t column, int32_t band, std::vector<unsigned char>* out) {
    send(code, {column, band});
    const int32_t rc = finish();
    if (rc == 0) {
      out->resize(static_cast<size_t>(read_long()));
      EXPECT_EQ(CH_read_block(ch(), out->data(), out->size()), 0);
    }
    return rc;
  }

  std::unique_ptr<wt::Worker> w_;
};

std::string blk(int32_t column) { return kOwner + ".vak_blk_" + std::to_string(column); }

// The administrative connection of the in-process calls works on the
// owner's raster tables.
void grant_to_admin() {
  // The grant covers the tables that exist at this moment, so it has to come after the raster
  // column has been created and be repeated for columns created later.
  ASSERT_TRUE(su()->exec("GRANT ALL ON ALL TABLES IN SCHEMA " + kOwner + " TO vak")) << su()->error();
}

// A level-0 tile of raw pixels stored without compression: 16-bit pixels
// most significant byte first; mask bytes appended when given.
void store_tile(int32_t column, int32_t band, int32_t level, int32_t row, int32_t col, int32_t bits,
                const std::vector<int32_t>& values, const std::vector<unsigned char>& mask = {}) {
  // Example for 8 bits: the pixels 10, 11, 12, 13 become 0a 0b 0c 0d, and the stored block is 04
  // 00 00 00 0a 0b 0c 0d. With 16 bits, 999 becomes 03 e7.
  std::vector<unsigned char> data;
  for (int32_t v : values) {
    if (bits == 16) data.push_back(static_cast<unsigned char>(v >> 8));
    data.push_back(static_cast<unsigned char>(v));
  }
  data.insert(data.end(), mask.begin(), mask.end());
  // The four-byte header holds the length of pixels plus mask, least significant byte first,
  // unlike the pixels themselves. Two bytes of it are filled in, so the data must stay below 65536
  // bytes; sixteen 16-bit pixels take 32, stored as 20 00 00 00.
  std::vector<unsigned char> block = {static_cast<unsigned char>(data.size()),
                                      static_cast<unsigned char>(data.size() >> 8), 0, 0};
  block.insert(block.end(), data.begin(), data.end());
  std::string hex;
  char two[3];
  for (unsigned char b : block) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  ASSERT_TRUE(su()->exec("INSERT INTO " + blk(column) + " VALUES (" + std::to_string(band) + ", " +
                         std::to_string(level) + ", " + std::to_string(row) + ", " + std::to_string(col) +
                         ", decode('" + hex + "', 'hex'))"))
      << su()->error();
}

TEST_F(WorkerRasters, ColumnCreateSecondListAndDrop) {
  owner_table("images", "id integer, img integer, img2 integer");
  ASSERT_EQ(create_column("images", "img"), 0);
  const int32_t id = column_id("images");
  ASSERT_GT(id, 0);
  // Creating the column makes four side tables in the owner's schema, whose names end in the
  // column id.
  EXPECT_EQ(number("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner +
                   "' AND tablename LIKE 'vak_%_" + std::to_string(id) + "'"),
            4);
  // Bit 64 in the base table's registration marks that it has a raster column; the end of this
  // test checks that the drop clears it.
  EXPECT_EQ(text("SELECT object_flags & 64 FROM vak.table_registry WHERE owner = '" + kOwner +
                 "' AND table_name = 'images'"),
            "64");
  reseed();

  // A second raster column on the table: -247, no row and no tables left.
  const int rows_before = number("SELECT count(*) FROM vak.raster_columns");
  const int tables_before = number("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'vak_blk_%'");
  EXPECT_EQ(create_column("images", "img2"), -247);
  EXPECT_EQ(number("SELECT count(*) FROM vak.raster_columns"), rows_before);
  EXPECT_EQ(number("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'vak_blk_%'"), tables_before);

  // By id and by name.
  send(132, {id});
  ASSERT_EQ(finish(), 0);
  RASTERCOLUMN got{};
  ASSERT_EQ(CH_read_rastercolumn(ch(), &got), 0);
  EXPECT_STREQ(got.raster_column, "img");
  // create_column() left the keyword empty, so this value was filled in on the worker's side.
  EXPECT_STREQ(got.config_keyword, "DEFAULTS");
  send(133);
  EXPECT_EQ(CH_write_string(ch(), (kOwner + ".images").c_str()), 0);
  EXPECT_EQ(CH_write_string(ch(), "img"), 0);
  ASSERT_EQ(finish(), 0);
  RASTERCOLUMN by_name{};
  ASSERT_EQ(CH_read_rastercolumn(ch(), &by_name), 0);
  EXPECT_EQ(by_name.rastercolumn_id, id);

  // The list: its count equals the records sent, and it holds the column.
  send(134);
  ASSERT_EQ(finish(), 0);
  const int32_t count = read_long();
  ASSERT_GE(count, 1);
  bool found = false;
  // Reads on after the column is found, since records left in the channel would be taken for the
  // status of the next request. Columns of other tests may be in the list, so its length is not
  // fixed.
  for (int32_t i = 0; i < count; ++i) {
    RASTERCOLUMN c{};
    ASSERT_EQ(CH_read_rastercolumn(ch(), &c), 0);
    found = found || c.rastercolumn_id == id;
  }
  EXPECT_TRUE(found);
  // The worker answers the next request in step.
  send(132, {id});
  ASSERT_EQ(finish(), 0);
  ASSERT_EQ(CH_read_rastercolumn(ch(), &got), 0);

  // Dropping a column whose tables are already gone still deletes its row.
  ASSERT_TRUE(su()->exec("DROP TABLE " + blk(id)));
  EXPECT_EQ(delete_column("images", "img", 1), 0);
  EXPECT_EQ(number("SELECT count(*) FROM vak.raster_columns WHERE rastercolumn_id = " + std::to_string(id)),
            0);
  EXPECT_EQ(number("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner +
                   "' AND tablename LIKE 'vak_%_" + std::to_string(id) + "'"),
            0);
  EXPECT_EQ(text("SELECT object_flags & 64 FROM vak.table_registry WHERE owner = '" + kOwner +
                 "' AND table_name = 'images'"),
            "0");
}

TEST_F(WorkerRasters, ColourMapAttachDetachAndIds) {
  owner_table("maps", "id integer, img integer");
  ASSERT_EQ(create_column("maps", "img"), 0);
  const int32_t column = column_id("maps");
  int32_t raster = 0, other = 0;
  ASSERT_EQ(create_raster(column, &raster), 0);
  ASSERT_EQ(create_raster(column, &other), 0);
  // Ids within a column are handed out in sequence, which the check on reuse further down builds
  // on.
  EXPECT_EQ(other, raster + 1);

  // A colour map whose first four bytes hold its length, big-endian.
  std::vector<unsigned char> colormap = {0, 0, 0, 12, 1, 2, 3, 4, 250, 251, 252, 253};
  RASTERBAND b = band_record(column, raster, 8, 8, 4, 64, 0x2000);
  ASSERT_EQ(create_band(&b, colormap), 0);
  std::vector<unsigned char> back;
  ASSERT_EQ(read_object(210, column, b.rasterband_id, &back), 0);
  EXPECT_EQ(back, colormap);
  // No statistics stored yet.
  EXPECT_EQ(read_object(209, column, b.rasterband_id, &back), -4);

  // Detach with the wrong raster, then with the right one.
  send(146, {column, b.rasterband_id, other});
  EXPECT_EQ(finish(), -229);
  RASTERBAND got{};
  ASSERT_EQ(read_band(column, b.rasterband_id, &got), 0);
  EXPECT_EQ(got.raster_id, raster);
  send(146, {column, b.rasterband_id, raster});
  EXPECT_EQ(finish(), 0);
  ASSERT_EQ(read_band(column, b.rasterband_id, &got), 0);
  // Detaching negates the raster id instead of clearing it, so the band still tells which raster
  // it came from.
  EXPECT_EQ(got.raster_id, -raster);
  // Request 145 attaches the detached band to a raster other than its first one. From here on the
  // band belongs to other and shares its fate.
  send(145, {column, b.rasterband_id, other});
  EXPECT_EQ(finish(), 0);
  ASSERT_EQ(read_band(column, b.rasterband_id, &got), 0);
  EXPECT_EQ(got.raster_id, other);

  // The band list of the raster.
  send(141, {column, other});
  ASSERT_EQ(finish(), 0);
  ASSERT_EQ(read_long(), 1);
  ASSERT_EQ(CH_read_rasterband(ch(), &got), 0);
  EXPECT_EQ(got.rasterband_id, b.rasterband_id);

  // A deleted raster's id is not handed out again.
  send(143, {column, other});
  EXPECT_EQ(finish(), 0);
  send(144, {column, other});
  EXPECT_EQ(finish(), -235);
  int32_t next = 0;
  ASSERT_EQ(create_raster(column, &next), 0);
  // The deleted raster had the highest id, so taking the highest remaining id plus one would have
  // given other again.
  EXPECT_EQ(next, other + 1);

  // Band descriptions that would divide by zero or size buffers wildly.
  struct Bad {
    int32_t width, height, tile, pixel_type;
  };
  // Each row spoils one value of an otherwise valid 8 x 8 band with 4 x 4 tiles and pixel type 64,
  // so a refusal can be traced to that value.
  for (const Bad& bad : {Bad{0, 8, 4, 64}, Bad{8, 8, 0, 64}, Bad{8, 8, 70000, 64}, Bad{8, 8, 4, 514}}) {
    RASTERBAND x = band_record(column, raster, 8, 8, 4, bad.pixel_type);
    x.width = bad.width;
    x.block_width = x.block_height = bad.tile;
    EXPECT_EQ(create_band(&x), -66) << bad.width << " " << bad.tile << " " << bad.pixel_type;
  }
  // A colour map larger than any band has is read and refused.
  RASTERBAND big = band_record(column, raster, 8, 8, 4, 64, 0x2000);
  // The worker has to take in all 2 MiB before it refuses; bytes left unread would be parsed as
  // the next request, which the requests below would notice.
  EXPECT_EQ(create_band(&big, std::vector<unsigned char>(2 * 1024 * 1024, 7)), -66);
  // The band went with its raster; the worker answers in step.
  send(140, {column, b.rasterband_id});
  EXPECT_EQ(finish(), -233);
  RASTER kept{};
  send(144, {column, raster});
  ASSERT_EQ(finish(), 0);
  ASSERT_EQ(CH_read_raster(ch(), &kept), 0);
  // The first raster is untouched by the deletion of its neighbour.
  EXPECT_EQ(kept.raster_id, raster);
}

TEST_F(WorkerRasters, AlterViewColumnsAndTheTableSide) {
  owner_table("viewed", "id integer, img integer");
  ASSERT_EQ(create_column("viewed", "img"), 0);
  const int32_t id = column_id("viewed");
  reseed();
  // Reads the stored record, changes two fields and sends it back with request 129, so the other
  // fields reach the worker with their current values and cannot cause a refusal by themselves.
  auto alter = [&](int32_t minimum, int32_t mask) {
    send(133);
    EXPECT_EQ(CH_write_string(ch(), (kOwner + ".viewed").c_str()), 0);
    EXPECT_EQ(CH_write_string(ch(), "img"), 0);
    EXPECT_EQ(finish(), 0);
    RASTERCOLUMN c{};
    EXPECT_EQ(CH_read_rastercolumn(ch(), &c), 0);
    c.minimum_raster_id = minimum;
    c.rastercolumn_mask = mask;
    send(129);
    EXPECT_EQ(CH_write_rastercolumn(ch(), &c), 0);
    return finish();
  };
  // A plain column takes a new minimum id and load-only mode.
  EXPECT_EQ(alter(100, 0x100000), 0);
  EXPECT_EQ(number("SELECT minimum_id FROM vak.raster_columns WHERE rastercolumn_id = " + std::to_string(id)),
            100);
  // Marked as a column on a view: neither changes.
  ASSERT_TRUE(
      su()->exec("UPDATE vak.raster_columns SET rastercolumn_mask = 536870912 | 1048576 "
                 "WHERE rastercolumn_id = " +
                 std::to_string(id)));
  // Each of the two calls changes one thing against the stored row: this one raises the minimum id
  // from 100 to 200 with the same mask, the next keeps 100 and takes the load-only bit away.
  EXPECT_EQ(alter(200, 0x20000000 | 0x100000), -251);
  EXPECT_EQ(alter(100, 0x20000000), -251);
  // Takes the view mark off again, so that the rename and delete below meet an ordinary column.
  ASSERT_TRUE(su()->exec("UPDATE vak.raster_columns SET rastercolumn_mask = 0 WHERE rastercolumn_id = " +
                         std::to_string(id)));

  // Renaming the table moves its raster column; deleting it drops the column.
  send(87);
  EXPECT_EQ(CH_write_string(ch(), (kOwner + ".viewed").c_str()), 0);
  // The old name is qualified by the owner, the new one is not, as a rename stays within the
  // schema.
  EXPECT_EQ(CH_write_string(ch(), "renamed"), 0);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(text("SELECT table_name FROM vak.raster_columns WHERE rastercolumn_id = " + std::to_string(id)),
            "renamed");
  send(25);
  EXPECT_EQ(CH_write_string(ch(), (kOwner + ".renamed").c_str()), 0);
  EXPECT_EQ(CH_write_long(ch(), 1), 0);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(number("SELECT count(*) FROM vak.raster_columns WHERE rastercolumn_id = " + std::to_string(id)),
            0);
  // Deleting the base table must also take the column's side tables with it, not just its
  // catalogue row.
  EXPECT_EQ(number("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner +
                   "' AND tablename LIKE 'vak_%_" + std::to_string(id) + "'"),
            0);
}

// The statistics object: big-endian numbers.
struct Stats {
  double minimum = 0, maximum = 0, mean = 0;
  int32_t function = 0, bins = 0;
  std::vector<double> histogram;
};
// Collects the bytes most significant first, so the result does not depend on the byte order of
// the machine, then copies the bits into a double. The bytes 40 1c followed by six zeros give 7.0.
double be_double(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
int32_t be_long(const unsigned char* p) {
  // The bytes are widened to unsigned before the shift, because a top byte of 0x80 or more shifted
  // as int would overflow. 00 00 01 00 gives 256.
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}
// Reads fixed offsets without checking the length, so the object must hold at least the 44 bytes
// in front of the bins. Bytes 0 to 3 and 28 to 35 are passed over.
Stats parse_stats(const std::vector<unsigned char>& b) {
  Stats s;
  s.minimum = be_double(&b[4]);
  s.maximum = be_double(&b[12]);
  s.mean = be_double(&b[20]);
  s.function = be_long(&b[36]);
  s.bins = be_long(&b[40]);
  // For function 5, bins - 1 doubles stand before the counts and are skipped: with 10 bins that is
  // 72 bytes, so the counts start at 116.
  size_t at = 44 + (s.function == 5 ? 8 * static_cast<size_t>(s.bins - 1) : 0);
  // Stops at the end of the data as well, so a truncated object yields a short histogram, which
  // the test catches by comparing its size with the expected bin count.
  for (int32_t i = 0; i < s.bins && at + 8 <= b.size(); ++i, at += 8)
    s.histogram.push_back(be_double(&b[at]));
  return s;
}

TEST_F(WorkerRasters, StatisticsAndHistograms) {
  owner_table("stats", "id integer, img integer");
  ASSERT_EQ(create_column("stats", "img"), 0);
  const int32_t column = column_id("stats");
  int32_t raster = 0;
  ASSERT_EQ(create_raster(column, &raster), 0);

  struct Case {
    const char* name;
    int32_t pixel_type, bits;
    std::vector<int32_t> left, right;  // two 4 x 4 tiles side by side
    bool mask_right_out;               // the band's tile mask leaves the right tile out
    int32_t function, bins;            // asked for
    int32_t status, want_function, want_bins;
    double want_max;
    int32_t last_bin_count;  // pixels counted in the last bin
  };
  std::vector<int32_t> ramp100(16), ramp1000(16), zeros(16, 0), sevens(16, 7);
  for (int i = 0; i < 16; ++i) {
    // Integer division gives 0, 6, 13 up to 99, with 99 occurring once per tile; the other ramp
    // runs 0, 66, 133 up to 999. Two tiles therefore put 2 pixels in the last bin.
    ramp100[i] = i * 99 / 15;
    ramp1000[i] = i * 999 / 15;
  }
  const Case cases[] = {
      {"8-bit: 256 direct bins whatever is asked", 64, 8, sevens, zeros, false, 3, 10, 0, 2, 256, 7, 0},
      {"16-bit 0-99: direct bins", 128, 16, ramp100, ramp100, false, 1, 0, 0, 2, 100, 99, 2},
      {"16-bit 0-999: 256 linear bins", 128, 16, ramp1000, ramp1000, false, 1, 0, 0, 3, 256, 999, 2},
      {"masked-out tile not counted", 128, 16, ramp100, std::vector<int32_t>(16, 5000), true, 1, 0, 0, 2, 100,
       99, 1},
      {"direct bins fewer than the span: clamped", 128, 16, ramp1000, ramp1000, false, 2, 10, 0, 2, 10, 999,
       30},
      {"bin count 0 refused", 128, 16, ramp100, ramp100, false, 3, 0, -66, 0, 0, 0, 0},
      {"bin count above 256 refused", 128, 16, ramp100, ramp100, false, 3, 257, -66, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RASTERBAND b = band_record(column, raster, 8, 4, 4, c.pixel_type);
    // All cases put their bands on the same raster, so the position in the table supplies a
    // distinct sequence number, starting at 1.
    b.sequence = static_cast<int32_t>(&c - cases) + 1;
    ASSERT_EQ(create_band(&b), 0);
    store_tile(column, b.rasterband_id, 0, 0, 0, c.bits, c.left);
    store_tile(column, b.rasterband_id, 0, 0, 1, c.bits, c.right);
    if (c.mask_right_out) {
      grant_to_admin();
      RASTER_BITMAP* bitmap = nullptr;
      // The bitmap has one bit per tile, here 2 x 1, with the leftmost tile in the highest bit:
      // 0x80 keeps the left tile and leaves out the right one, so the value 5000 must not show up
      // as the maximum.
      ASSERT_EQ(VKS_raster_bitmap_create(2, 1, &bitmap), 0);
      bitmap->bits[0] = 0x80;
      ASSERT_EQ(DB_rasterband_set_bitmap_mask(wt::dba(), &b, bitmap), 0);
      VKS_raster_bitmap_free(bitmap);
    }
    RASTERBAND stored{};
    // The record is fetched again after the tiles and the mask are in place, so the request
    // carries the band as it is stored now, not as it was first described.
    ASSERT_EQ(read_band(column, b.rasterband_id, &stored), 0);
    stored.band_flags |= 0x8000;
    send(137);
    EXPECT_EQ(CH_write_rasterband(ch(), &stored), 0);
    EXPECT_EQ(CH_write_long(ch(), 1), 0);
    EXPECT_EQ(CH_write_long(ch(), c.function), 0);
    EXPECT_EQ(CH_write_long(ch(), c.bins), 0);
    ASSERT_EQ(finish(), c.status);
    // A refused request stores no statistics and sends nothing after its status, so there is
    // nothing further to read.
    if (c.status != 0) continue;
    std::vector<unsigned char> bytes;
    ASSERT_EQ(read_object(209, column, b.rasterband_id, &bytes), 0);
    const Stats s = parse_stats(bytes);
    EXPECT_EQ(s.function, c.want_function);
    EXPECT_EQ(s.bins, c.want_bins);
    // Must be an ASSERT, because the checks below index the histogram and call back(), which is
    // undefined when it is empty.
    ASSERT_EQ(static_cast<int32_t>(s.histogram.size()), c.want_bins);
    EXPECT_EQ(s.maximum, c.want_max);
    double total = 0;
    for (double v : s.histogram) total += v;
    // Every counted pixel lands in exactly one bin, so the sum is 16 per tile: 32 for both, 16
    // when the right one is masked out.
    EXPECT_EQ(total, c.mask_right_out ? 16 : 32);
    if (c.pixel_type == 64) {
      EXPECT_EQ(s.histogram[7], 16);
      EXPECT_EQ(s.histogram[0], 16);
    } else {
      EXPECT_EQ(s.histogram.back(), c.last_bin_count);
    }
  }
}

// The pyramid builder over tiles in the block table, through a stream of
// the administrative connection.
class Pyramid : public WorkerRasters {
 protected:
  // Closes the stream on each way out of build(), early error returns included. The null check
  // covers an init that failed before it produced a stream; freeing comes before releasing.
  struct Stream {
    db_stream* stream = nullptr;
    ~Stream() {
      if (stream != nullptr) {
        DB_stream_free(stream);
        DB_stream_release(stream);
      }
    }
  };
  int build(const RASTERBAND& band, int32_t max_level) {
    Stream s;
    db_stream_settings settings;
    std::snprintf(settings.name, sizeof settings.name, "py_%d", ::getpid() % 10000);
    if (int r = DB_stream_init(&s.stream, wt::dba(), "vak", settings); r != 0) return r;
    // The stream must know its raster column before the builder runs, since the tiles are read
    // from and written to that column's block table.
    if (int r = DB_stream_set_rastercolumn_id(s.stream, band.rastercolumn_id); r != 0) return r;
    RASTERATTR attr{};
    attr.max_level = max_level;
    // The low three bits of the band flags hold the interpolation method, which is how the test
    // case's method reaches the builder.
    attr.interpolation = band.band_flags & 7;
    // Room for one stored block. A 2 x 2 tile of 8-bit pixels needs 4 bytes of length, 4 of pixels
    // and 1 of mask, well under these 68.
    std::vector<unsigned char> work(4 + 64);
    return raster_pyramid_build(s.stream, &band, 1, &attr, work.data(), static_cast<int32_t>(work.size()));
  }
  std::string tile_hex(int32_t column, int32_t band, int32_t level, int32_t row, int32_t col) {
    return text("SELECT encode(block_data, 'hex') FROM " + blk(column) + " WHERE rasterband_id = " +
                std::to_string(band) + " AND rrd_factor = " + std::to_string(level) +
                " AND row_nbr = " + std::to_string(row) + " AND col_nbr = " + std::to_string(col));
  }
};

TEST_F(Pyramid, LevelsFromStoredTiles) {
  owner_table("pyr", "id integer, img integer");
  ASSERT_EQ(create_column("pyr", "img"), 0);
  const int32_t column = column_id("pyr");
  int32_t raster = 0;
  ASSERT_EQ(create_raster(column, &raster), 0);

  // 6 x 4 pixels in 2 x 2 tiles: 3 x 2 tiles at level 0, 2 x 1 at level 1.
  // Tile (row 1, column 1) is missing.
  struct Case {
    int32_t method;
    const char* tile0;  // level-1 tile (0, 0): 4-byte length, pixels[, mask]
    const char* tile1;  // level-1 tile (0, 1): over the right column and beyond the grid
  };
  const Case cases[] = {
      // Lower-right pixels; the missing tile's pixel is invalid, so the
      // tile keeps its mask; beyond the grid: 0, and no mask.
      {1, "050000000d172b00ef", "0400000021003f00"},
      // Means of row means: 10, 11 / 12, 13 -> 11.5 -> 12.
      {2, "050000000c162a00ef", "0400000020003e00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The method goes in the low bits and a 1 in the bits from 16 up, matching the single level
    // built below.
    RASTERBAND b = band_record(column, raster, 6, 4, 2, 64, c.method | (1 << 16));
    b.sequence = c.method;
    ASSERT_EQ(create_band(&b), 0);
    // Each tile holds 4 pixels valued 10 x (tile number) + 0 .. 3.
    for (int32_t row = 0; row < 2; ++row)
      for (int32_t col = 0; col < 3; ++col) {
        if (row == 1 && col == 1) continue;
        // Tiles are numbered from 1 in row order, so row 1, column 2 is number 6 and holds 60 to
        // 63. The tens digit of a level-1 pixel thus shows which tile it came from.
        const int32_t base = 10 * (row * 3 + col + 1);
        store_tile(column, b.rasterband_id, 0, row, col, 8, {base, base + 1, base + 2, base + 3});
      }
    grant_to_admin();
    ASSERT_EQ(build(b, 0), 0);  // max level 0: nothing
    EXPECT_EQ(number("SELECT count(*) FROM " + blk(column) +
                     " WHERE rrd_factor = 1 AND rasterband_id = " + std::to_string(b.rasterband_id)),
              0);
    ASSERT_EQ(build(b, 1), 0);
    EXPECT_EQ(tile_hex(column, b.rasterband_id, 1, 0, 0), c.tile0);
    EXPECT_EQ(tile_hex(column, b.rasterband_id, 1, 0, 1), c.tile1);
    // Halving 6 x 4 pixels gives 3 x 2, which fills two 2 x 2 tiles, so no further row may appear
    // at this level.
    EXPECT_EQ(number("SELECT count(*) FROM " + blk(column) +
                     " WHERE rrd_factor = 1 AND rasterband_id = " + std::to_string(b.rasterband_id)),
              2);
  }
  // The description must match the band.
  RASTERBAND b = band_record(column, raster, 6, 4, 2, 64, 1 | (2 << 16));
  EXPECT_EQ(build(b, 1), -66);
}

}  // namespace
