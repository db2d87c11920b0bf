// Inserts, updates and deletes through the streams of real workers: the
// insert set-up's columns and refusals, single rows with shapes and blobs
// (one above BLOBMEM through a temporary file), blobs whose announced length
// lies, buffered rows and the pending code, the Auto Area lock between two
// workers, updates by id (single and buffered), deletes, and id lists beyond
// MAXARRAYBYTES. The rows are read back with the superuser's session.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/multiversion.h"
#include "dbcore/connection.h"
#include "geometry/geometry.h"
#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "protocol/query_info.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "protocol/varlong.h"
#include "svrsys/locks.h"
#include "svrsys/record_helpers.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/feature_fixtures.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using vak::feature::test::Feature;
using wt::su;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "edowner" + kTag;
const std::string kReader = "edreader" + kTag;
const std::string kPassword = "edit-test-pw";
const int32_t kLayer = 9;
const std::string kRoads = kOwner + ".roads";
const std::string kLoose = kOwner + ".loose";

// roads (registered 31: row ids kept by the system, layer 9 of simple
// lines), loose (not registered), rview (registered as a view), mvt
// (registered multiversion). The reader may only select from roads.
// The instance's registrations live in its shared segment (seeded from the
// registry at start-up): rows written after the seeding go there too.
bool share_registration(int32_t id, const std::string& table, int32_t flags) {
  return wt::share_registration(id, kOwner, table, "objectid", flags);
}

std::string fixture_status() {
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kReader}, kPassword, false); !e.empty()) return e;
    const std::string db = wt::database();
    const std::string o = kOwner;
    auto reg = [&](int id, const std::string& table, int flags) {
      return "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
             "rowid_column, object_flags, registration_date) VALUES (" +
             std::to_string(id) + ", '" + db + "', '" + o + "', '" + table + "', 'objectid', " +
             std::to_string(flags) + ", 0)";
    };
    const std::vector<std::string> statements{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        "CREATE SCHEMA " + kReader + " AUTHORIZATION " + kReader,
        "GRANT USAGE ON SCHEMA " + o + " TO PUBLIC",
        "CREATE TABLE " + o +
            ".roads (objectid integer UNIQUE, name varchar(20), doc bytea, doc2 bytea, shape "
            "vakext.st_geometry, shape_vkx bytea)",
        "ALTER TABLE " + o + ".roads OWNER TO " + o,
        "GRANT SELECT ON " + o + ".roads TO " + kReader,
        "CREATE TABLE " + o + ".loose (a integer, b varchar(10))",
        "ALTER TABLE " + o + ".loose OWNER TO " + o,
        "CREATE TABLE " + o + ".mvt (objectid integer, a integer)",
        "ALTER TABLE " + o + ".mvt OWNER TO " + o,
        "CREATE VIEW " + o + ".rview AS SELECT objectid, name FROM " + o + ".roads",
        "ALTER VIEW " + o + ".rview OWNER TO " + o,
        "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
        "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
        "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
            db + "', '" + o + "', 'roads', 'shape', 8, 1)",
        "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
        "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
        "optimal_array_size, stats_date, minimum_id) VALUES (" +
            std::to_string(kLayer) + ", '" + db + "', '" + o +
            "', 'roads', 'shape', 0, 1, 2, 3, 4, 1000, 1, 0, NULL, 12, NULL, NULL, NULL, 1)",
        reg(31, "roads", 0x1 | 0x2 | 0x4),
        reg(32, "rview", 0x1 | 0x80),
        reg(33, "mvt", 0x1 | 0x2 | 0x8),
    };
    for (const std::string& sql : statements) {
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    }
    if (!share_registration(31, "roads", 0x1 | 0x2 | 0x4) || !share_registration(32, "rview", 0x1 | 0x80) ||
        !share_registration(33, "mvt", 0x1 | 0x2 | 0x8))
      return std::string("shared registration");
    return std::string();
  }();
  return status;
}

// mvr: a multiversion table (registration 34, adds table a34, deletes
// table d34) with base rows 1..5, and the owner's states 7001 (on lineage
// 7001, child of 0) and 7002 (its child). State 7001 added row 6, state 7002
// added row 7.
const int32_t kMvReg = 34;
const std::string kMvr = kOwner + ".mvr";
std::string versioned_status() {
  static const std::string status = [] {
    const std::string o = kOwner;
    const std::vector<std::string> tables{
        "CREATE TABLE " + o + ".mvr (objectid integer, name varchar(20))",
        "ALTER TABLE " + o + ".mvr OWNER TO " + o,
        "GRANT ALL ON SCHEMA " + o + " TO vak",
        "GRANT ALL ON " + o + ".mvr TO vak",
        "GRANT USAGE, CREATE ON SCHEMA vak TO " + o,
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (34, '" +
            wt::database() + "', '" + o + "', 'mvr', 'objectid', 1, 0)",
    };
    for (const std::string& sql : tables)
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    if (std::string e = wt::make_multiversion(kMvReg, o, kPassword, "mvr"); !e.empty()) return e;
    const std::vector<std::string> rows{
        "UPDATE vak.table_registry SET object_flags = 9 WHERE registration_id = 34",
        "GRANT ALL ON " + o + ".a34, " + o + ".d34 TO " + o,
        "INSERT INTO " + o + ".mvr SELECT g, 'base' FROM generate_series(1, 5) g",
        "INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, "
        "lineage_name) "
        "VALUES (7001, '" +
            o + "', LOCALTIMESTAMP(0), NULL, 0, 7001), (7002, '" + o +
            "', LOCALTIMESTAMP(0), NULL, 7001, 7001)",
        "INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (7001, 0), (7001, 7001), (7001, "
        "7002)",
        "INSERT INTO " + o +
            ".a34 (objectid, name, vak_state_id) VALUES (6, 'in 7001', 7001), (7, 'in 7002', 7002)",
    };
    for (const std::string& sql : rows)
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    if (!share_registration(kMvReg, "mvr", 9)) return std::string("shared registration");
    return std::string();
  }();
  return status;
}

// mvl: mvr's twin with a layer of points (registration 35, layer 10), base
// rows 1..5 named "base"; states 7001 and 7002 as for mvr.
const int32_t kMvlReg = 35;
const std::string kMvl = kOwner + ".mvl";
std::string versioned_layer_status() {
  static const std::string status = [] {
    if (std::string e = versioned_status(); !e.empty()) return e;
    const std::string o = kOwner, db = wt::database();
    const std::vector<std::string> tables{
        "CREATE TABLE " + o + ".mvl (objectid integer, name varchar(20), shape vakext.st_geometry)",
        "ALTER TABLE " + o + ".mvl OWNER TO " + o,
        "GRANT ALL ON " + o + ".mvl TO vak",
        "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
            db + "', '" + o + "', 'mvl', 'shape', 1, 1)",
        "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
        "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
        "optimal_array_size, stats_date, minimum_id) VALUES (10, '" +
            db + "', '" + o + "', 'mvl', 'shape', 0, 0, 0, 10, 10, 1000, 1, 0, NULL, 2, NULL, NULL, NULL, 1)",
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (35, '" +
            db + "', '" + o + "', 'mvl', 'objectid', 5, 0)",
    };
    for (const std::string& sql : tables)
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    if (std::string e = wt::make_multiversion(kMvlReg, o, kPassword, "mvl"); !e.empty()) return e;
    const std::vector<std::string> rows{
        "UPDATE vak.table_registry SET object_flags = 13 WHERE registration_id = 35",
        "GRANT ALL ON " + o + ".a35, " + o + ".d35 TO " + o,
        "INSERT INTO " + o + ".mvl (objectid, name) SELECT g, 'base' FROM generate_series(1, 5) g",
    };
    for (const std::string& sql : rows)
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    if (!share_registration(kMvlReg, "mvl", 13)) return std::string("shared registration");
    return std::string();
  }();
  return status;
}

std::string one(const std::string& q) {
  auto r = su()->query(q);
  EXPECT_TRUE(r.has_value()) << q << ": " << su()->error();
  if (!r || r->empty() || !(*r)[0]) return "NULL";
  return *(*r)[0];
}

// System units of a plane value under srid 1.
int32_t sx(double x) { return static_cast<int32_t>((x + 1000) * 1000); }
int32_t sy(double y) { return static_cast<int32_t>((y + 2000) * 1000); }

// A client of one worker: the requests of the write commands spoken with
// the protocol's own writers.
class Client {
 public:
  explicit Client(const std::string& user, int32_t max_array_bytes = 1 << 20) {
    wt::StartOptions o;
    o.user = user;
    o.password = kPassword;
    o.max_array_bytes = max_array_bytes;
    w_ = wt::start(o);
    if (!w_ || !w_->answered() || w_->reply().status != 0 || !w_->ready()) w_.reset();
  }
  ~Client() {
    blobs_detach();
    VKS_free_row_pointers(&row_);
    for (FgCoordRef* r : refs_) FgCoordRefFree(r);
    SB_free(wb_);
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
  void text(const std::string& t) { EXPECT_EQ(CH_write_string(ch(), t.c_str()), 0); }
  void names(const std::vector<std::string>& n) {
    EXPECT_EQ(CH_write_short(ch(), static_cast<int16_t>(n.size())), 0);
    for (const std::string& s : n) text(s);
  }

  int32_t create_stream() {
    longs({44});
    const int32_t id = finish();
    for (int i = 0; i < 4; ++i) read_long();
    return id;
  }

  // The column list and, per shape column, eflags and coordinate reference.
  void read_columns(bool insert) {
    // The old row goes while its columns are still there.
    blobs_detach();
    VKS_free_row_pointers(&row_);
    if (insert) registration_ = read_long();
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(CH_read_column_def(ch(), &n, &defs), 0);
    columns_.assign(defs, defs + n);
    std::free(defs);
    for (const COLUMN_DEF& c : columns_) {
      if (c.type != VK_SHAPE) continue;
      flags_ = read_long();
      FgCoordRef* ref = nullptr;
      ASSERT_EQ(FgCoordRefCreate(&ref), 0);
      refs_.push_back(ref);
      ASSERT_EQ(CH_read_coordref(ch(), ref), 0);
    }
    row_ = ROW_POINTERS{};
    row_.column_count = static_cast<int16_t>(columns_.size());
    row_.columns = columns_.data();
    ASSERT_EQ(VKS_allocate_row_pointers(&row_, 0), 0);
  }

  int32_t insert_table(int32_t stream, const std::string& table, const std::vector<std::string>& cols) {
    longs({59, stream});
    text(table);
    names(cols);
    const int32_t rc = finish();
    if (rc == 0) read_columns(true);
    return rc;
  }
  int32_t update_row(int32_t stream, const std::string& table, const std::vector<std::string>& cols) {
    longs({65, stream});
    text(table);
    names(cols);
    const int32_t rc = finish();
    if (rc == 0) read_columns(false);
    return rc;
  }
  // A buffer has no reply: GetStreamSpec waits until the worker took it.
  void sync() {
    longs({48});
    for (int i = 0; i < 10; ++i) EXPECT_GE(i == 0 ? finish() : read_long(), 0);
  }
  int32_t write_mode(int32_t stream, int32_t mode) {
    longs({67, stream, mode});
    return finish();
  }

  // Sets the row: column name -> value (int, text, blob size, or a line).
  void null_all() {
    for (size_t i = 0; i < columns_.size(); ++i) {
      row_.indicators[i] = VK_IND_NULL;
      row_.values[i] = row_.value_buffers[i];
    }
  }
  size_t column(const std::string& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
      if (strcasecmp(columns_[i].name, name.c_str()) == 0) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  void set_int(const std::string& name, int32_t v) {
    const size_t i = column(name);
    row_.indicators[i] = VK_IND_VALUE;
    *static_cast<int32_t*>(row_.values[i]) = v;
  }
  void set_text(const std::string& name, const std::string& v) {
    const size_t i = column(name);
    row_.indicators[i] = VK_IND_VALUE;
    std::snprintf(static_cast<char*>(row_.values[i]), static_cast<size_t>(columns_[i].size) + 1, "%s",
                  v.c_str());
  }
  // A blob of n bytes, byte i holding (i + seed) % 251.
  void set_blob(const std::string& name, int32_t n, int seed) {
    const size_t i = column(name);
    auto& bytes = blobs_[name];
    bytes.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) bytes[static_cast<size_t>(k)] = static_cast<char>((k + seed) % 251);
    row_.indicators[i] = VK_IND_VALUE;
    auto* b = static_cast<BLOB_DATA*>(row_.values[i]);
    b->size = n;
    b->data = bytes.data();  // the client's bytes, detached after the write
  }
  void set_line(const std::string& name, double x0, double y0, double x1, double y1,
                bool unverified = false) {
    const size_t i = column(name);
    row_.indicators[i] = VK_IND_VALUE;
    auto* f = static_cast<COMPRESSED_FEATURE*>(row_.values[i]);
    Feature tmp;
    tmp.set(FG_SHAPE_SIMPLE_LINE, {{sx(x0), sy(y0)}, {sx(x1), sy(y1)}});
    if (!unverified) {
      ASSERT_EQ(FgsNvelop(&tmp.f.shape), 0);
    }
    ASSERT_EQ(VKS_feature_compress(&tmp.f, 0), 0);
    const int32_t size = VKS_get_compressed_buffer_size(&tmp.f);
    ASSERT_EQ(VKS_comp_feature_alloc_by_size(f, 0, size), 0);
    std::memcpy(f->buffer, tmp.f.buffer, static_cast<size_t>(size));
    f->shape.num_points = 2;
    f->shape.entity = static_cast<int16_t>(FG_SHAPE_SIMPLE_LINE | (unverified ? 0x800 : 0));
  }

  // The row as an out-of-band row and its blobs (`lengths` overrides the
  // announced length of blob columns in order; `extra` bytes are sent past
  // each blob's data).
  void send_row(const std::vector<int32_t>& lengths = {}, int32_t extra = 0) {
    const int rc = VKS_write_out_of_band_row(ch(), &row_);
    ASSERT_TRUE(rc == 0 || rc == -3004) << rc;
    if (rc == -3004) send_blobs(0, lengths, extra);
  }
  void send_blobs(size_t first, const std::vector<int32_t>& lengths = {}, int32_t extra = 0) {
    size_t k = 0;
    for (size_t i = first; i < columns_.size(); ++i) {
      if (columns_[i].type != VK_BLOB || row_.indicators[i] != VK_IND_VALUE) continue;
      const auto* b = static_cast<const BLOB_DATA*>(row_.values[i]);
      const int32_t announced = k < lengths.size() ? lengths[k] : b->size;
      ++k;
      EXPECT_EQ(CH_write_long(ch(), announced), 0);
      std::vector<char> data(b->data, b->data + b->size);
      data.resize(data.size() + static_cast<size_t>(extra), 'x');
      BLOB_DATA sent{static_cast<int32_t>(data.size()), data.data()};
      EXPECT_EQ(VKS_write_direct_blob(ch(), &sent), 0);
    }
  }
  void blobs_detach() {
    for (size_t i = 0; i < columns_.size() && row_.values != nullptr; ++i)
      if (columns_[i].type == VK_BLOB) static_cast<BLOB_DATA*>(row_.value_buffers[i])->data = nullptr;
  }

  int32_t execute_row(int32_t code, int32_t stream, const std::vector<int32_t>& lengths = {},
                      int32_t extra = 0) {
    longs({code, stream});
    send_row(lengths, extra);
    const int32_t rc = finish();
    blobs_detach();
    return rc;
  }

  // Buffered: rows go into a write buffer; send answers the pending code
  // and, on 0, sends the buffer (flush: code 68 and the final code too).
  void buffer_open() {
    if (wb_ == nullptr) {
      ASSERT_EQ(SB_init(SB_WRITE_BUFFER, 4096, 65536, 512, 0, &wb_), 0);
    }
    SB_reset(wb_);
  }
  // Puts the row; the blob column from which the row's blobs did not fit
  // (they follow the buffer directly), or the column count.
  size_t buffer_put() {
    int rc = SB_put_row(&row_, 1, wb_);
    if (rc == -3004) {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].type != VK_BLOB || row_.indicators[i] != VK_IND_VALUE) continue;
        const auto* b = static_cast<const BLOB_DATA*>(row_.values[i]);
        rc = SB_put_blob(b->size, b->data, static_cast<int16_t>(i), SB_LAST_PIECE, wb_);
        if (rc == -3001) return i;
        EXPECT_EQ(rc, 0);
      }
      rc = 0;
    }
    EXPECT_EQ(rc, 0);
    return columns_.size();
  }
  // Returns the pending code; *final gets the flush's final code.
  int32_t buffer_send(int32_t code, int32_t stream, int32_t* final = nullptr, size_t direct_from = SIZE_MAX) {
    longs({code, stream});
    const int32_t pending = finish();
    if (pending == 0) {
      if (code == 68) SB_set_last_buffer(wb_);
      EXPECT_EQ(SB_send_buffer(ch(), wb_), 0);
      if (direct_from < columns_.size()) send_blobs(direct_from);
      EXPECT_EQ(CH_flush(ch()), 0);
    }
    SB_reset(wb_);
    if (code == 68) {
      const int32_t f = read_long();
      if (final != nullptr) *final = f;
    } else {
      sync();
    }
    return pending;
  }
  // A buffered execute without the sync: the next command's first reply
  // is what tells that the worker took this buffer.
  int32_t buffer_send_unsynced(int32_t stream) {
    longs({60, stream});
    const int32_t pending = finish();
    if (pending == 0) {
      EXPECT_EQ(SB_send_buffer(ch(), wb_), 0);
      EXPECT_EQ(CH_flush(ch()), 0);
    }
    SB_reset(wb_);
    return pending;
  }
  wt::Worker& worker() { return *w_; }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int32_t registration_ = -1;
  int32_t flags_ = 0;
  std::vector<COLUMN_DEF> columns_;
  ROW_POINTERS row_{};
  std::map<std::string, std::vector<char>> blobs_;
  STREAM_BUFFER* wb_ = nullptr;
  std::vector<FgCoordRef*> refs_;

 private:
  std::unique_ptr<wt::Worker> w_;
};

class WorkerEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
    su()->exec("DELETE FROM " + kRoads);
    su()->exec("DELETE FROM " + kLoose);
  }
};

TEST_F(WorkerEdits, InsertTableDescribesColumnsAndRefuses) {
  Client owner(kOwner), reader(kReader);
  ASSERT_TRUE(owner.ok() && reader.ok());
  const int32_t s = owner.create_stream();
  // The row-id column kept by the system is appended when not named...
  ASSERT_EQ(owner.insert_table(s, kRoads, {"name", "shape"}), 0);
  EXPECT_EQ(owner.registration_, 31);
  ASSERT_EQ(owner.columns_.size(), 3u);
  EXPECT_STREQ(owner.columns_[2].name, "objectid");
  EXPECT_EQ(owner.columns_[1].type, VK_SHAPE);
  EXPECT_EQ(owner.flags_, 12);
  // ... and not twice when named in another case.
  ASSERT_EQ(owner.insert_table(s, kRoads, {"OBJECTID", "name"}), 0);
  EXPECT_EQ(owner.columns_.size(), 2u);
  // A table without a registration.
  ASSERT_EQ(owner.insert_table(s, kLoose, {"a", "b"}), 0);
  EXPECT_EQ(owner.registration_, 0);
  owner.null_all();
  owner.set_int("a", 5);
  owner.set_text("b", "five");
  EXPECT_EQ(owner.execute_row(60, s), 0);
  EXPECT_EQ(one("SELECT b FROM " + kLoose + " WHERE a = 5"), "five");

  struct Case {
    const char* what;
    Client* who;
    std::string table;
    int32_t rc;
  };
  const std::vector<Case> refused{
      {"multiversion without a state", &owner, kOwner + ".mvt", -187},
      {"a view", &owner, kOwner + ".rview", -251},
      {"no insert right", &reader, kRoads, -25},
      {"unknown stream", &owner, kRoads, -107},
  };
  for (const Case& c : refused) {
    const int32_t stream = c.rc == -107 ? 99 : (c.who == &owner ? s : c.who->create_stream());
    EXPECT_EQ(c.who->insert_table(stream, c.table, {"objectid"}), c.rc) << c.what;
  }
  // The connection still answers in step.
  EXPECT_EQ(owner.write_mode(s, 0), 0);
}

TEST_F(WorkerEdits, SingleRowsWithShapesAndBlobs) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "name", "doc", "doc2", "shape"}), 0);
  SM_PINFO* me = SM_pinfo_find(wt::segment(), c.pid());
  ASSERT_NE(me, nullptr);
  const int32_t written = me->features_written;

  c.null_all();
  c.set_int("objectid", 1);
  c.set_text("name", "null shape");
  EXPECT_EQ(c.execute_row(60, s), 0);

  c.null_all();
  c.set_int("objectid", 2);
  c.set_line("shape", 10, 20, 30, 40, true);  // verified by the worker
  EXPECT_EQ(c.execute_row(60, s), 0);

  // The first blob is above BLOBMEM (65536): it travels through a file.
  c.null_all();
  c.set_int("objectid", 3);
  c.set_blob("doc", 200000, 7);
  c.set_blob("doc2", 1000, 3);
  EXPECT_EQ(c.execute_row(60, s), 0);

  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "3");
  EXPECT_EQ(one("SELECT shape IS NULL FROM " + kRoads + " WHERE objectid = 1"), "1");
  EXPECT_EQ(one("SELECT shape IS NOT NULL FROM " + kRoads + " WHERE objectid = 2"), "1");
  EXPECT_EQ(one("SELECT length(doc) || ' ' || length(doc2) FROM " + kRoads + " WHERE objectid = 3"),
            "200000 1000");
  // Bytes kept in order: byte k holds (k + seed) % 251.
  EXPECT_EQ(one("SELECT get_byte(doc, 199999) || ' ' || get_byte(doc2, 999) FROM " + kRoads +
                " WHERE objectid = 3"),
            std::to_string((199999 + 7) % 251) + " " + std::to_string((999 + 3) % 251));
  me = SM_pinfo_find(wt::segment(), c.pid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->features_written - written, 3);

  // A failing row (duplicate id) is rolled back alone and reported.
  c.null_all();
  c.set_int("objectid", 2);
  EXPECT_EQ(c.execute_row(60, s), -51);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "3");
  // The stream goes on after the failure.
  c.set_int("objectid", 4);
  EXPECT_EQ(c.execute_row(60, s), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "4");
}

// Closing or deleting an insert stream grows the layer's stored extent by
// the rows it wrote; two streams closing leave the union of both; rows
// strictly inside change nothing.
TEST_F(WorkerEdits, ClosingWriteStreamsGrowTheLayerExtent) {
  auto extent = [] {
    return one("SELECT minx || ' ' || miny || ' ' || maxx || ' ' || maxy FROM vak.layers WHERE layer_id = " +
               std::to_string(kLayer));
  };
  auto box = [](double a, double b, double c, double d) {
    std::ostringstream o;
    o << a << ' ' << b << ' ' << c << ' ' << d;
    return o.str();
  };
  ASSERT_TRUE(su()->exec("UPDATE vak.layers SET minx = 1, miny = 2, maxx = 3, maxy = 4 WHERE layer_id = " +
                         std::to_string(kLayer)));
  Client a(kOwner), b(kOwner);
  ASSERT_TRUE(a.ok() && b.ok());
  const int32_t sa = a.create_stream(), sb = b.create_stream();
  ASSERT_EQ(a.insert_table(sa, kRoads, {"objectid", "shape"}), 0);
  ASSERT_EQ(b.insert_table(sb, kRoads, {"objectid", "shape"}), 0);
  a.null_all();
  a.set_int("objectid", 901);
  a.set_line("shape", 10, 20, 30, 40);
  ASSERT_EQ(a.execute_row(60, sa), 0);
  b.null_all();
  b.set_int("objectid", 902);
  b.set_line("shape", -5, 3, 2, 60);
  ASSERT_EQ(b.execute_row(60, sb), 0);
  // Written rows do not move the extent until their stream closes.
  EXPECT_EQ(extent(), box(1, 2, 3, 4));
  a.longs({46, sa, 0});
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(extent(), box(1, 2, 30, 40));
  b.longs({45, sb});
  EXPECT_EQ(b.finish(), 0);
  EXPECT_EQ(extent(), box(-5, 2, 30, 60));
  // A stream whose rows lie strictly inside, and a closed stream closed
  // again, change nothing.
  ASSERT_EQ(a.insert_table(sa, kRoads, {"objectid", "shape"}), 0);
  a.null_all();
  a.set_int("objectid", 903);
  a.set_line("shape", 0, 10, 5, 15);
  ASSERT_EQ(a.execute_row(60, sa), 0);
  ASSERT_TRUE(su()->exec("UPDATE vak.layers SET maxx = 31 WHERE layer_id = " + std::to_string(kLayer)));
  a.longs({46, sa, 1});
  EXPECT_EQ(a.finish(), 0);
  a.longs({46, sa, 1});
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(extent(), box(-5, 2, 31, 60));
  // A user granted inserts on the layer's table, not its owner, grows the
  // extent too: his stream's free answers 0.
  ASSERT_TRUE(su()->exec("GRANT INSERT ON " + kRoads + " TO " + kReader));
  Client writer(kReader);
  ASSERT_TRUE(writer.ok());
  const int32_t sw = writer.create_stream();
  ASSERT_EQ(writer.insert_table(sw, kRoads, {"objectid", "shape"}), 0);
  writer.null_all();
  writer.set_int("objectid", 904);
  writer.set_line("shape", 20, 50, 45, 70);
  ASSERT_EQ(writer.execute_row(60, sw), 0);
  writer.longs({45, sw});
  EXPECT_EQ(writer.finish(), 0);
  EXPECT_EQ(extent(), box(-5, 2, 45, 70));
  ASSERT_TRUE(su()->exec("DELETE FROM " + kRoads + " WHERE objectid IN (901, 902, 903, 904)"));
}

TEST_F(WorkerEdits, BlobLengthsThatLieAreDrainedAndRefused) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "doc", "doc2"}), 0);
  struct Case {
    const char* what;
    std::vector<int32_t> lengths;
    int32_t extra;
  };
  const std::vector<Case> cases{
      {"negative length", {-5, 100}, 0},
      {"above MAXBLOBSIZE", {2000000, 100}, 0},
      {"more bytes than announced", {100, 100}, 5000},
      {"second blob lies", {100, -1}, 0},
  };
  int32_t id = 10;
  for (const Case& k : cases) {
    c.null_all();
    c.set_int("objectid", ++id);
    c.set_blob("doc", 100, 1);
    c.set_blob("doc2", 100, 2);
    EXPECT_EQ(c.execute_row(60, s, k.lengths, k.extra), -66) << k.what;
  }
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "0");
  // The channel stayed in step: an honest row goes in.
  c.null_all();
  c.set_int("objectid", 1);
  c.set_blob("doc", 100, 1);
  EXPECT_EQ(c.execute_row(60, s), 0);
  EXPECT_EQ(one("SELECT length(doc) FROM " + kRoads), "100");
}

// The worker's resident memory in kB.
long resident_kb(pid_t pid, const char* field = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

// Shapes whose count or header lies, and a shape above MAXSHAPEPOINTS
// (1,000,000 by default), are refused with a status before anything is
// allocated for them; the connection goes on in step, and a large row that
// was taken leaves the worker about as small as before.
TEST_F(WorkerEdits, ShapesBeyondTheBoundOrWithLyingCountsAreRefusedInStep) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "shape"}), 0);
  const size_t shape = c.column("shape");
  auto* f = static_cast<COMPRESSED_FEATURE*>(c.row_.values[shape]);
  c.null_all();
  c.set_int("objectid", 1);
  c.set_line("shape", 10, 20, 30, 40);
  ASSERT_EQ(c.execute_row(60, s), 0);
  const long start_kb = resident_kb(c.pid());

  // A row of an id and a shape whose count and buffer are sent as given:
  // the client library's writer would refuse to send such a shape.
  Feature honest;
  honest.set(FG_SHAPE_SIMPLE_LINE, {{sx(10), sy(20)}, {sx(30), sy(40)}});
  ASSERT_EQ(FgsNvelop(&honest.f.shape), 0);
  ASSERT_EQ(VKS_feature_compress(&honest.f, 0), 0);
  const std::vector<unsigned char> bytes(honest.f.buffer,
                                         honest.f.buffer + VKS_get_compressed_buffer_size(&honest.f));
  auto raw_row = [&](int32_t id, int32_t count, std::vector<unsigned char> buffer) {
    c.longs({60, s});
    const int16_t indicators[2] = {VK_IND_VALUE, VK_IND_VALUE};
    EXPECT_EQ(CH_write_short_array(c.ch(), 2, indicators), 0);
    c.longs({id});
    unsigned char head[12] = {};  // id, count, entity, as the native image has them
    for (int b = 0; b < 4; ++b)
      head[4 + b] = static_cast<unsigned char>(static_cast<uint32_t>(count) >> (8 * b));
    head[8] = FG_SHAPE_SIMPLE_LINE;
    EXPECT_EQ(CH_write_block(c.ch(), head, sizeof head), 0);
    c.longs({static_cast<int32_t>(buffer.size())});
    EXPECT_EQ(CH_write_block(c.ch(), buffer.data(), buffer.size()), 0);
    return c.finish();
  };
  std::vector<unsigned char> claims_100mb = bytes;
  VKS_encode_varLONG(100 << 20, claims_100mb.data());
  struct Case {
    const char* what;
    int32_t count;
    const std::vector<unsigned char>& buffer;
    int32_t rc;
  };
  const std::vector<Case> cases{
      {"honest", 2, bytes, 0},
      {"count -1", -1, bytes, -82},
      {"count 2^31-1", INT32_MAX, bytes, -82},
      {"buffer header claiming 100 MB", 2, claims_100mb, -82},
  };
  int32_t id = 10;
  for (const Case& k : cases) {
    EXPECT_EQ(raw_row(++id, k.count, k.buffer), k.rc) << k.what;
    // The connection is kept: an honest row goes in.
    c.null_all();
    c.set_int("objectid", ++id);
    c.set_line("shape", 10, 20, 30, 40);
    EXPECT_EQ(c.execute_row(60, s), 0) << "after " << k.what;
  }

  {  // an area of 10,000,001 vertices
    std::vector<POINT> ring;
    constexpr int32_t m = 4'999'999;
    ring.reserve(2 * m + 3);
    ring.push_back({sx(0), sy(0)});
    for (int32_t i = 1; i <= m; ++i) ring.push_back({sx(0) + i, sy(0)});
    for (int32_t i = m; i >= 1; --i) ring.push_back({sx(0) + i, sy(0) + 1000});
    ring.push_back({sx(0), sy(0) + 1000});
    ring.push_back({sx(0), sy(0)});
    ASSERT_EQ(ring.size(), 10'000'001u);
    Feature area;
    area.set(FG_SHAPE_AREA, ring);
    ASSERT_EQ(VKS_feature_compress(&area.f, 0), 0);
    const int32_t size = VKS_get_compressed_buffer_size(&area.f);
    c.null_all();
    c.set_int("objectid", ++id);
    c.row_.indicators[shape] = VK_IND_VALUE;
    ASSERT_EQ(VKS_comp_feature_alloc_by_size(f, 0, size), 0);
    std::memcpy(f->buffer, area.f.buffer, static_cast<size_t>(size));
    f->shape.num_points = 10'000'001;
    f->shape.entity = FG_SHAPE_AREA;
    EXPECT_EQ(c.execute_row(60, s), -12);
    VKS_comp_feature_free(f);
  }
  EXPECT_LT(resident_kb(c.pid()), start_kb + 16 * 1024) << start_kb << " kB at the start";

  {  // a large line that is taken: its memory goes back after the row
    std::vector<POINT> line;
    for (int32_t i = 0; i < 900'000; ++i) line.push_back({sx(0) + i, sy(0) + (i % 2)});
    Feature big;
    big.set(FG_SHAPE_LINE, line);
    ASSERT_EQ(FgsNvelop(&big.f.shape), 0);
    ASSERT_EQ(VKS_feature_compress(&big.f, 0), 0);
    const int32_t size = VKS_get_compressed_buffer_size(&big.f);
    c.null_all();
    c.set_int("objectid", ++id);
    c.row_.indicators[shape] = VK_IND_VALUE;
    ASSERT_EQ(VKS_comp_feature_alloc_by_size(f, 0, size), 0);
    std::memcpy(f->buffer, big.f.buffer, static_cast<size_t>(size));
    f->shape.num_points = static_cast<int32_t>(line.size());
    f->shape.entity = FG_SHAPE_LINE;
    EXPECT_EQ(c.execute_row(60, s), 0);
  }
  // The row's shape buffers and points, and the database layer's copy of
  // its well-known binary (14 MB here), are given back. What stays is the
  // database client library's send buffer, which keeps the size of the
  // largest message it sent for as long as the connection lives. The
  // address sanitizer's allocator holds freed memory in quarantine, so only
  // the plain build can see it given back.
#if !defined(__SANITIZE_ADDRESS__)
  const long peak_kb = resident_kb(c.pid(), "VmHWM:");
  EXPECT_LT(resident_kb(c.pid()), peak_kb - 16 * 1024) << peak_kb << " kB at the peak";
  EXPECT_LT(resident_kb(c.pid()), start_kb + 22 * 1024) << start_kb << " kB at the start";
#endif
  c.null_all();
  c.set_int("objectid", ++id);
  c.set_line("shape", 10, 20, 30, 40);
  EXPECT_EQ(c.execute_row(60, s), 0);
  // The first row, the honest case, the row after each case, the large line
  // and the last row.
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), std::to_string(1 + 1 + cases.size() + 1 + 1));
}

TEST_F(WorkerEdits, BufferedInsertsAndThePendingCode) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "name", "doc", "shape"}), 0);
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.buffer_open();
  for (int32_t id = 1; id <= 50; ++id) {
    c.null_all();
    c.set_int("objectid", id);
    c.set_text("name", std::string("r").append(std::to_string(id)));
    if (id % 2 == 0) c.set_line("shape", id, id, id + 1, id + 1);
    if (id % 10 == 0) c.set_blob("doc", 300, id);
    c.buffer_put();
  }
  EXPECT_EQ(c.buffer_send(60, s), 0);
  c.blobs_detach();
  EXPECT_EQ(one("SELECT count(*) || ' ' || count(shape) || ' ' || count(doc) FROM " + kRoads), "50 25 5");

  // A blob that does not fit the buffer follows it on the channel.
  c.buffer_open();
  c.null_all();
  c.set_int("objectid", 100);
  c.set_blob("doc", 100000, 9);
  const size_t direct = c.buffer_put();
  ASSERT_EQ(direct, c.column("doc"));
  EXPECT_EQ(c.buffer_send(60, s, nullptr, direct), 0);
  c.blobs_detach();
  EXPECT_EQ(one("SELECT length(doc) || ' ' || get_byte(doc, 99999) FROM " + kRoads + " WHERE objectid = 100"),
            "100000 " + std::to_string((99999 + 9) % 251));
  su()->exec("DELETE FROM " + kRoads + " WHERE objectid = 100");

  // Row 3 of the next buffer repeats id 7: rows 51 and 52 stay, the rest of
  // the buffer is dropped; the next buffered execute answers the code and
  // reads no buffer.
  c.buffer_open();
  for (int32_t id : {51, 52, 7, 53, 54}) {
    c.null_all();
    c.set_int("objectid", id);
    c.buffer_put();
  }
  EXPECT_EQ(c.buffer_send(60, s), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads + " WHERE objectid > 50"), "2");
  c.buffer_open();
  c.null_all();
  c.set_int("objectid", 60);
  c.buffer_put();
  EXPECT_EQ(c.buffer_send(60, s), -51);
  // FlushBufferedWrites with a pending code: the code twice, no buffer.
  int32_t final_code = 0;
  EXPECT_EQ(c.buffer_send(68, s, &final_code), -51);
  EXPECT_EQ(final_code, -51);
  // SetWriteMode clears it; the flush then takes the last buffer.
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.buffer_open();
  c.null_all();
  c.set_int("objectid", 60);
  c.buffer_put();
  EXPECT_EQ(c.buffer_send(68, s, &final_code), 0);
  EXPECT_EQ(final_code, 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "53");
}

// Buffered rows, with blobs or without, go in many to a statement, each
// with its meaning alone: a repeated id names its row, the rows before it
// stay, the rest of the buffer is dropped (their blobs read all the same);
// shapes reach the layer's extent, blobs are stored byte for byte.
TEST_F(WorkerEdits, GatheredBufferedRowsFailRowByRow) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "name", "doc", "shape"}), 0);
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.buffer_open();
  for (int32_t id = 1; id <= 100; ++id) {
    c.null_all();
    c.set_int("objectid", id);
    if (id % 3 != 0) c.set_text("name", std::string("g").append(std::to_string(id)));
    if (id % 2 == 0) c.set_line("shape", id, id, id + 1, id + 2);
    if (id % 4 == 0) c.set_blob("doc", id == 4 ? 0 : 20 + id / 4, id);
    c.buffer_put();
    if (id % 50 == 0) {  // two buffers
      EXPECT_EQ(c.buffer_send(60, s), 0);
      c.blobs_detach();
      c.buffer_open();
    }
  }
  EXPECT_EQ(one("SELECT count(*) || ' ' || count(name) || ' ' || count(shape) || ' ' || "
                "ST_Extent(shape)::text || ' ' || count(doc) || ' ' || sum(length(doc)) FROM " +
                kRoads),
            "100 67 50 BOX(2 2,101 102) 25 804");
  EXPECT_EQ(one("SELECT name || ' ' || ST_AsText(shape) || ' ' || length(doc) || ' ' || get_byte(doc, 0) || "
                "' ' || get_byte(doc, 42) FROM " +
                kRoads + " WHERE objectid = 92"),
            "g92 LINESTRING(92 92,93 94) 43 92 " + std::to_string((42 + 92) % 251));

  c.buffer_open();
  for (int32_t id : {101, 102, 7, 103}) {
    c.null_all();
    c.set_int("objectid", id);
    if (id != 101) c.set_blob("doc", 50, id);
    c.buffer_put();
  }
  EXPECT_EQ(c.buffer_send(60, s), 0);
  c.blobs_detach();
  EXPECT_EQ(one("SELECT string_agg(objectid::text, ',' ORDER BY objectid) FROM " + kRoads +
                " WHERE objectid > 100"),
            "101,102");
  int32_t final_code = 0;
  EXPECT_EQ(c.buffer_send(68, s, &final_code), -51);
  EXPECT_EQ(final_code, -51);
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.buffer_open();
  c.null_all();
  c.set_int("objectid", 104);
  c.buffer_put();
  EXPECT_EQ(c.buffer_send(68, s, &final_code), 0);
  EXPECT_EQ(final_code, 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "103");
}

// Outside a user transaction gathered rows wait for the commit interval
// (50 here) across buffers, and go in and are committed by it, by the flush
// and by any other command. A failing row commits the rows before it and
// keeps out the rest, in its buffer and after it. A client that goes away
// without a flush keeps the rows it sent.
TEST_F(WorkerEdits, GatheredRowsAreCommittedByTheCommitIntervalAcrossBuffers) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "name"}), 0);
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.longs({37, 50});  // SetAutoCommit
  ASSERT_EQ(c.finish(), 0);
  const auto buffer = [&](std::vector<int32_t> ids) {
    c.buffer_open();
    for (int32_t id : ids) {
      c.null_all();
      c.set_int("objectid", id);
      c.set_text("name", std::string("n").append(std::to_string(id)));
      c.buffer_put();
    }
    return c.buffer_send_unsynced(s);
  };
  const auto range = [](int32_t first, int32_t last) {
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  };
  const auto rows = [&] {
    return one("SELECT count(*) || ' ' || coalesce(max(objectid), 0) FROM " + kRoads);
  };

  // Each execute's pending code tells that the buffer before it was taken.
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(buffer(range(20 * k + 1, 20 * k + 20)), 0);
  EXPECT_EQ(rows(), "50 50");  // three buffers taken: the interval's 50 rows in and committed
  c.sync();                    // another command: the rest too
  EXPECT_EQ(rows(), "80 80");
  int32_t final_code = -1;
  EXPECT_EQ(c.buffer_send(68, s, &final_code), 0);
  EXPECT_EQ(final_code, 0);

  // Id 85 again in the third buffer: 81..99 stay, the rest is kept out.
  EXPECT_EQ(buffer(range(81, 90)), 0);
  EXPECT_EQ(buffer(range(91, 99)), 0);
  std::vector<int32_t> third = range(100, 103);
  third.insert(third.begin() + 2, 85);
  EXPECT_EQ(buffer(third), 0);
  EXPECT_EQ(buffer(range(110, 112)), 0);  // gathered behind the failing row
  // The flush sends them first: its pending code tells the failure.
  EXPECT_EQ(c.buffer_send(68, s, &final_code), -51);
  EXPECT_EQ(final_code, -51);
  EXPECT_EQ(rows(), "101 101");

  // Rows sent but never flushed stay when the client goes away.
  ASSERT_EQ(c.write_mode(s, 1), 0);
  EXPECT_EQ(buffer(range(200, 209)), 0);
  c.worker().close_client();
  EXPECT_TRUE(c.worker().wait_exit().has_value());
  EXPECT_EQ(rows(), "111 209");
}

// A stream buffer whose header announces 100 MB is refused (-10, the
// stream's pending code) after its header and before anything is allocated
// or read for it: the worker's peak memory stays where it was, and the
// next command is read from what follows the header.
TEST_F(WorkerEdits, ABufferHeaderAnnouncing100MegabytesIsRefusedUnallocated) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "name"}), 0);
  ASSERT_EQ(c.write_mode(s, 1), 0);
  const long peak_before_kb = resident_kb(c.pid(), "VmHWM:");
  c.longs({60, s});
  ASSERT_EQ(c.finish(), 0);    // the pending code: the worker now reads the buffer
  c.longs({0, 100 << 20, 1});  // status, bytes used, rows
  EXPECT_EQ(CH_write_short(c.ch(), -1), 0);
  c.longs({0, 0});  // last, out of band
  c.sync();
  EXPECT_LT(resident_kb(c.pid(), "VmHWM:"), peak_before_kb + 20 * 1024);
  c.longs({60, s});
  EXPECT_EQ(c.finish(), -10);  // the pending code; no buffer follows
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "0");
}

TEST_F(WorkerEdits, AutoAreaLockOfAnotherWorkerRefusesTheInsert) {
  Client holder(kOwner), writer(kOwner);
  ASSERT_TRUE(holder.ok() && writer.ok());
  // The holder's Update Area lock over plane (0, 0)-(10, 10).
  holder.longs({10});
  holder.text(kRoads);
  holder.text("shape");
  holder.longs({1});
  for (double v : {0.0, 0.0, 10.0, 10.0}) EXPECT_EQ(CH_write_lfloat(holder.ch(), v), 0);
  ASSERT_EQ(holder.finish(), 0);

  const int32_t s = writer.create_stream();
  ASSERT_EQ(writer.insert_table(s, kRoads, {"objectid", "shape"}), 0);
  struct Case {
    const char* what;
    bool shape;
    double x;
    int32_t rc;
  };
  const std::vector<Case> cases{
      {"inside the held area", true, 2, -49},
      {"a NULL shape takes no lock", false, 0, 0},
      {"outside the held area", true, 500, 0},
  };
  int32_t id = 0;
  for (const Case& k : cases) {
    writer.null_all();
    writer.set_int("objectid", ++id);
    if (k.shape) writer.set_line("shape", k.x, k.x, k.x + 1, k.x + 1);
    EXPECT_EQ(writer.execute_row(60, s), k.rc) << k.what;
  }
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "2");
  // No Auto Area lock stays behind after the commit.
  holder.longs({13});
  EXPECT_EQ(holder.finish(), 0);
  writer.null_all();
  writer.set_int("objectid", 9);
  writer.set_line("shape", 2, 2, 3, 3);
  EXPECT_EQ(writer.execute_row(60, s), 0);
}

TEST_F(WorkerEdits, UpdatesByIdSingleAndBuffered) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  for (int id = 1; id <= 5; ++id)
    su()->exec("INSERT INTO " + kRoads + " (objectid, name) VALUES (" + std::to_string(id) + ", 'old')");
  const int32_t s = c.create_stream();
  EXPECT_EQ(c.update_row(s, kLoose, {"b"}), -220);
  ASSERT_EQ(c.update_row(s, kRoads, {"name"}), 0);
  ASSERT_EQ(c.columns_.size(), 2u);
  EXPECT_STREQ(c.columns_[1].name, "objectid");
  EXPECT_EQ(c.columns_[1].type, VK_INTEGER);
  c.null_all();
  c.set_text("name", "one");
  c.set_int("objectid", 1);
  EXPECT_EQ(c.execute_row(63, s), 0);
  EXPECT_EQ(one("SELECT name FROM " + kRoads + " WHERE objectid = 1"), "one");

  // Buffered: the row for id 99 matches nothing; rows before it stay.
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.buffer_open();
  for (int32_t id : {2, 3, 99, 4}) {
    c.null_all();
    c.set_text("name", "new");
    c.set_int("objectid", id);
    c.buffer_put();
  }
  EXPECT_EQ(c.buffer_send(63, s), 0);
  EXPECT_EQ(one("SELECT string_agg(name, ',' ORDER BY objectid) FROM " + kRoads), "one,new,new,old,old");
  c.buffer_open();
  c.null_all();
  c.set_text("name", "new");
  c.set_int("objectid", 5);
  c.buffer_put();
  EXPECT_EQ(c.buffer_send(63, s), -1005);
  EXPECT_EQ(one("SELECT name FROM " + kRoads + " WHERE objectid = 5"), "old");
}

TEST_F(WorkerEdits, DeletesAndIdListsBeyondMaxArrayBytes) {
  Client c(kOwner, 64);  // 16 ids at most
  ASSERT_TRUE(c.ok());
  for (int id = 1; id <= 40; ++id)
    su()->exec("INSERT INTO " + kRoads + " (objectid, name) VALUES (" + std::to_string(id) + ", 'r')");
  for (int a = 1; a <= 3; ++a)
    su()->exec("INSERT INTO " + kLoose + " (a) VALUES (" + std::to_string(a) + ")");
  const int32_t s = c.create_stream();
  // DeleteRow: a missing id, then a real one.
  c.longs({66, s});
  c.text(kRoads);
  c.longs({1000});
  EXPECT_EQ(c.finish(), -22);
  c.longs({66, s});
  c.text(kRoads);
  c.longs({1});
  EXPECT_EQ(c.finish(), 0);
  // StreamDeleteByIds within and beyond MAXARRAYBYTES.
  c.longs({121, s});
  c.text(kRoads);
  c.longs({3, 2, 3, 4});
  EXPECT_EQ(c.finish(), 0);
  c.longs({121, s});
  c.text(kRoads);
  c.longs({20});
  for (int32_t id = 5; id < 25; ++id) c.longs({id});
  EXPECT_EQ(c.finish(), -12);
  // UpdateOrdered beyond it: the whole request is read, -12.
  c.longs({204, s});
  c.text(kRoads);
  c.longs({17});
  for (int32_t id = 5; id < 22; ++id) c.longs({id});
  c.names({"name"});
  EXPECT_EQ(c.finish(), -12);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "36");
  // StreamDeleteWhere on a table without a registration, empty clause.
  c.longs({122, s});
  c.text(kLoose);
  c.text("");
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kLoose), "0");
  c.longs({122, s});
  c.text(kRoads);
  c.text("objectid > 30");
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads), "26");
}

TEST_F(WorkerEdits, VersionedDeletesAndUpdatesInAState) {
  ASSERT_EQ(versioned_status(), "");
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  auto deletes = [] {
    return one(
        "SELECT coalesce(string_agg(vak_state_id || ',' || vak_deletes_row_id || ',' || deleted_at, ' ' "
        "ORDER BY vak_deletes_row_id), '') FROM " +
        kOwner + ".d34");
  };
  auto adds = [] {
    return one(
        "SELECT coalesce(string_agg(objectid || ':' || vak_state_id || ':' || name, ' ' ORDER BY "
        "objectid, vak_state_id), '') FROM " +
        kOwner + ".a34");
  };
  // The stream's default state is the base state 0: no state to write in.
  c.longs({66, s});
  c.text(kMvr);
  c.longs({1});
  EXPECT_EQ(c.finish(), -187);
  c.longs({119, s, 7002, 7002, 0});  // StreamSetState
  ASSERT_EQ(c.finish(), 0);
  // DeleteRow: a base row and a row of the parent state get deletes rows;
  // the state's own row leaves the adds table. Deletes are committed by the
  // next command's transaction start.
  for (int32_t id : {1, 6, 7}) {
    c.longs({66, s});
    c.text(kMvr);
    c.longs({id});
    EXPECT_EQ(c.finish(), 0) << id;
  }
  // StreamDeleteByIds and StreamDeleteWhere in the state.
  c.longs({121, s});
  c.text(kMvr);
  c.longs({1, 2});
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(adds(), "6:7001:in 7001");
  EXPECT_EQ(one("SELECT count(*) FROM vak.mvtables_modified WHERE state_id = 7002 AND registration_id = 34"),
            "1");
  c.longs({122, s});
  c.text(kMvr);
  c.text("objectid = 3");
  EXPECT_EQ(c.finish(), 0);
  // UpdateRow: base row 4 gets a new version in the state.
  ASSERT_EQ(c.update_row(s, kMvr, {"name"}), 0);
  ASSERT_EQ(c.columns_.size(), 2u);
  EXPECT_EQ(deletes(), "0,1,7002 0,2,7002 0,3,7002 7001,6,7002");
  c.null_all();
  c.set_text("name", "changed");
  c.set_int("objectid", 4);
  EXPECT_EQ(c.execute_row(63, s), 0);
  EXPECT_EQ(adds(), "4:7002:changed 6:7001:in 7001");
  // UpdateOrdered holds the rows to the announced order.
  c.longs({204, s});
  c.text(kMvr);
  c.longs({2, 4, 5});
  c.names({"name"});
  ASSERT_EQ(c.finish(), 0);
  c.read_columns(false);
  c.null_all();
  c.set_text("name", "out of order");
  c.set_int("objectid", 5);
  EXPECT_EQ(c.execute_row(63, s), -301);
  // The base state's rows are untouched.
  EXPECT_EQ(one("SELECT string_agg(name, ',' ORDER BY objectid) FROM " + kMvr), "base,base,base,base,base");
}

// Each update form in a state of a multiversion table writes the row's new
// version there, on a table with a layer as on one without.
TEST_F(WorkerEdits, VersionedUpdatesWithAndWithoutALayer) {
  ASSERT_EQ(versioned_layer_status(), "");
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  c.longs({119, s, 7002, 7002, 0});  // StreamSetState
  ASSERT_EQ(c.finish(), 0);
  struct Table {
    const std::string* name;
    int32_t registration;
  };
  struct Form {
    const char* what;
    int32_t row;
    std::function<int32_t(const std::string&, int32_t)> set_up;  // 0 or the code
    int32_t execute;                                             // the execute command
  };
  const Form forms[] = {
      {"UpdateTable", 1,
       [&](const std::string& table, int32_t row) {
         c.longs({61, s});
         c.text(table);
         c.names({"name"});
         c.text("objectid = " + std::to_string(row));
         const int32_t rc = c.finish();
         if (rc == 0) c.read_columns(false);
         return rc;
       },
       62},
      {"UpdateRow", 2, [&](const std::string& table, int32_t) { return c.update_row(s, table, {"name"}); },
       63},
      {"SetRow", 3,
       [&](const std::string& table, int32_t row) {
         c.longs({64, s});
         c.text(table);
         c.longs({row});
         c.names({"name"});
         const int32_t rc = c.finish();
         if (rc == 0) c.read_columns(false);
         return rc;
       },
       62},
  };
  for (const Table& t : {Table{&kMvr, kMvReg}, Table{&kMvl, kMvlReg}}) {
    SCOPED_TRACE(*t.name);
    const std::string adds = kOwner + ".a" + std::to_string(t.registration);
    for (const Form& f : forms) {
      SCOPED_TRACE(f.what);
      ASSERT_EQ(f.set_up(*t.name, f.row), 0);
      c.null_all();
      c.set_text("name", f.what);
      if (f.execute == 63) c.set_int("objectid", f.row);
      EXPECT_EQ(c.execute_row(f.execute, s), 0);
      EXPECT_EQ(one("SELECT string_agg(name, ',') FROM " + adds +
                    " WHERE vak_state_id = 7002 AND objectid = " + std::to_string(f.row)),
                f.what);
    }
    EXPECT_EQ(one("SELECT string_agg(name, ',' ORDER BY objectid) FROM " + *t.name),
              "base,base,base,base,base");
  }
}

// A versioned update of a table registered with a layer whose layer row is
// missing is -20, and the stream's and the connection's error records name
// the table.
TEST_F(WorkerEdits, AVersionedUpdateNamesTheTableWhoseLayerIsMissing) {
  ASSERT_EQ(versioned_status(), "");
  ASSERT_TRUE(share_registration(kMvReg, "mvr", 13));  // flagged with a layer it lacks
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  c.longs({119, s, 7002, 7002, 0});  // StreamSetState
  ASSERT_EQ(c.finish(), 0);
  EXPECT_EQ(c.update_row(s, kMvr, {"name"}), -20);
  for (const std::vector<int32_t>& request : {std::vector<int32_t>{2, s}, std::vector<int32_t>{0}}) {
    SCOPED_TRACE(request.size() == 2 ? "stream" : "connection");
    for (int32_t v : request) c.longs({v});
    ASSERT_EQ(c.finish(), -20);
    c.read_long();  // the DBMS code
    char message[4096] = {}, text[4096] = {};
    ASSERT_EQ(CH_read_string(c.ch(), message, sizeof message), 0);
    ASSERT_EQ(CH_read_string(c.ch(), text, sizeof text), 0);
    EXPECT_NE(std::string(text).find(kMvr), std::string::npos) << message << " | " << text;
  }
}

// The query statistics read a multiversion table in the stream's state:
// the base rows in state 0, the rows its lineage adds in a state.
TEST_F(WorkerEdits, QueryStatisticsReadTheStreamsState) {
  ASSERT_EQ(versioned_status(), "");
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t s = c.create_stream();
  auto count_and_maximum = [&] {
    std::string column = "objectid", table = kMvr;
    char* columns[1] = {column.data()};
    char* tables[1] = {table.data()};
    VK_QUERYINFO info;
    VKS_initialize_queryinfo(&info);
    info.num_columns = 1;
    info.columns = columns;
    info.construct = VK_SQL_CONSTRUCT{1, tables, nullptr};
    c.longs({189, s});
    c.text("objectid");
    c.longs({0x4 | 0x10});
    EXPECT_EQ(CH_write_query_info(c.ch(), &info), 0);
    c.longs({0});
    const int32_t rc = c.finish();
    if (rc != 0) return std::to_string(rc);
    double maximum = 0;
    EXPECT_EQ(CH_read_lfloat(c.ch(), &maximum), 0);
    return std::to_string(c.read_long()) + " " + std::to_string(static_cast<int>(maximum));
  };
  EXPECT_EQ(count_and_maximum(), "5 5");
  for (const auto& [state, expected] : {std::pair{7001, "6 6"}, std::pair{7002, "7 7"}}) {
    c.longs({119, s, state, state, 0});  // StreamSetState
    ASSERT_EQ(c.finish(), 0);
    EXPECT_EQ(count_and_maximum(), expected) << state;
  }
}

TEST_F(WorkerEdits, UpdateTableAndShapeChecks) {
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  for (int id = 1; id <= 4; ++id)
    su()->exec("INSERT INTO " + kRoads + " (objectid, name) VALUES (" + std::to_string(id) + ", 'old')");
  const int32_t s = c.create_stream();
  // UpdateTable: one row of new values for the rows the clause selects.
  c.longs({61, s});
  c.text(kRoads);
  c.names({"name"});
  c.text("objectid <= 2");
  ASSERT_EQ(c.finish(), 0);
  c.read_columns(false);
  ASSERT_EQ(c.columns_.size(), 1u);
  c.null_all();
  c.set_text("name", "low");
  EXPECT_EQ(c.execute_row(62, s), 0);
  EXPECT_EQ(one("SELECT string_agg(name, ',' ORDER BY objectid) FROM " + kRoads), "low,low,old,old");

  // A shape the client left unverified is verified: a line of one repeated
  // point is refused and nothing is written.
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "shape"}), 0);
  c.null_all();
  c.set_int("objectid", 10);
  c.set_line("shape", 5, 5, 5, 5, true);
  EXPECT_LT(c.execute_row(60, s), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads + " WHERE objectid = 10"), "0");
  // Unchecked by the client but sound: accepted.
  c.set_line("shape", 5, 5, 6, 6, true);
  EXPECT_EQ(c.execute_row(60, s), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads + " WHERE objectid = 10"), "1");
}

// SetRow (64) names one row at its set-up; its rows of new values come with
// ExecuteUpdateTable. On a plain table only that row changes; on a
// multiversion table in a state the row gets a new version there.
TEST_F(WorkerEdits, SetRowUpdatesTheOneRowItNames) {
  ASSERT_EQ(versioned_status(), "");
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  for (int id = 1; id <= 3; ++id)
    su()->exec("INSERT INTO " + kRoads + " (objectid, name) VALUES (" + std::to_string(id) + ", 'old')");
  const int32_t s = c.create_stream();
  auto set_row = [&](const std::string& table, int32_t row, const std::vector<std::string>& cols) {
    c.longs({64, s});
    c.text(table);
    c.longs({row});
    c.names(cols);
    const int32_t rc = c.finish();
    if (rc == 0) c.read_columns(false);
    return rc;
  };
  EXPECT_EQ(set_row(kLoose, 1, {"b"}), -220);
  EXPECT_EQ(set_row(kRoads, 2, {"nosuch"}), -38);
  struct Case {
    int32_t row;
    const char* name;
    int32_t code;
    const char* names;
  };
  for (const Case& k : {Case{2, "two", 0, "old,two,old"}, Case{3, "three", 0, "old,two,three"},
                        Case{99, "none", -1005, "old,two,three"}}) {
    ASSERT_EQ(set_row(kRoads, k.row, {"name"}), 0) << k.row;
    ASSERT_EQ(c.columns_.size(), 1u);
    c.null_all();
    c.set_text("name", k.name);
    EXPECT_EQ(c.execute_row(62, s), k.code) << k.row;
    EXPECT_EQ(one("SELECT string_agg(name, ',' ORDER BY objectid) FROM " + kRoads), k.names) << k.row;
  }

  // In a state of its own (7004, a child of the base state).
  su()->exec(
      "INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, lineage_name) "
      "VALUES (7004, '" +
      kOwner + "', LOCALTIMESTAMP(0), NULL, 0, 7004)");
  su()->exec("INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (7004, 0), (7004, 7004)");
  c.longs({119, s, 7004, 7004, 0});
  ASSERT_EQ(c.finish(), 0);
  ASSERT_EQ(set_row(kMvr, 5, {"name"}), 0);
  c.null_all();
  c.set_text("name", "set in 7004");
  EXPECT_EQ(c.execute_row(62, s), 0);
  EXPECT_EQ(one("SELECT string_agg(objectid || ':' || name, ' ') FROM " + kOwner +
                ".a34 WHERE vak_state_id = 7004"),
            "5:set in 7004");
  EXPECT_EQ(one("SELECT count(*) FROM " + kOwner + ".d34 WHERE deleted_at = 7004 AND vak_deletes_row_id = 5"),
            "1");
  EXPECT_EQ(one("SELECT name FROM " + kMvr + " WHERE objectid = 5"), "base");
}

// Inserts into a multiversion table in a state go into its adds table with
// the state's id, single rows and buffered alike; the base table and the
// other states do not see them, and the state is marked modified once.
TEST_F(WorkerEdits, InsertsIntoAMultiversionTableInAState) {
  ASSERT_EQ(versioned_status(), "");
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  su()->exec(
      "INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, lineage_name) "
      "VALUES (7003, '" +
      kOwner + "', LOCALTIMESTAMP(0), NULL, 0, 7003)");
  su()->exec("INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (7003, 0), (7003, 7003)");
  const int32_t s = c.create_stream();
  // Without a state there is nowhere to write.
  EXPECT_EQ(c.insert_table(s, kMvr, {"objectid", "name"}), -187);
  c.longs({119, s, 7003, 7003, 0});
  ASSERT_EQ(c.finish(), 0);
  ASSERT_EQ(c.insert_table(s, kMvr, {"objectid", "name"}), 0);
  c.null_all();
  c.set_int("objectid", 50);
  c.set_text("name", "single");
  EXPECT_EQ(c.execute_row(60, s), 0);
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.buffer_open();
  for (int32_t id : {51, 52}) {
    c.null_all();
    c.set_int("objectid", id);
    c.set_text("name", "buffered");
    c.buffer_put();
  }
  int32_t final_code = -1;
  EXPECT_EQ(c.buffer_send(68, s, &final_code), 0);
  EXPECT_EQ(final_code, 0);

  const std::string a34 = kOwner + ".a34";
  EXPECT_EQ(one("SELECT string_agg(objectid || ':' || name, ' ' ORDER BY objectid) FROM " + a34 +
                " WHERE vak_state_id = 7003"),
            "50:single 51:buffered 52:buffered");
  EXPECT_EQ(one("SELECT count(*) FROM " + kMvr + " WHERE objectid >= 50"), "0");
  // State 7002's lineage (0, 7001, 7002) does not reach them.
  EXPECT_EQ(one("SELECT count(*) FROM " + a34 + " WHERE objectid >= 50 AND vak_state_id IN (0, 7001, 7002)"),
            "0");
  EXPECT_EQ(one("SELECT count(*) FROM vak.mvtables_modified WHERE state_id = 7003 AND registration_id = 34"),
            "1");
}

// Insert and update streams with an adapter bound as a filter: the rows
// the adapter gives back are what is written (none, one, or more per row),
// its shapes checked; a refusal is the row's code, or the pending code of a
// buffer, with the adapter's text.
TEST_F(WorkerEdits, InsertsAndUpdatesThroughABoundAdapter) {
  const std::filesystem::path ssa = std::filesystem::path(wt::home()) / "ssa";
  std::filesystem::create_directories(ssa);
  std::filesystem::copy_file(std::filesystem::path(VAK_TEST_SSA_DIR) / "filter.so", ssa / "filter.so",
                             std::filesystem::copy_options::overwrite_existing);
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  auto filter = [&](int32_t stream, const std::string& what) {
    c.longs({127, stream});
    c.text("filter");
    EXPECT_EQ(CH_write_dynamic_string(c.ch(), what.c_str()), 0);
    return c.finish();
  };
  auto stream_error = [&](int32_t stream) {
    c.longs({2, stream});
    std::pair<int32_t, std::string> e{c.finish(), ""};
    if (e.first != 0) {
      const int32_t native = c.read_long();
      char m[512] = {}, t[512] = {};
      EXPECT_EQ(CH_read_string(c.ch(), m, sizeof m), 0);
      EXPECT_EQ(CH_read_string(c.ch(), t, sizeof t), 0);
      e.second = std::to_string(native) + " " + m;
    }
    return e;
  };
  auto names = [&] {
    return one("SELECT string_agg(objectid || ':' || name, ',' ORDER BY objectid) FROM " + kRoads);
  };
  auto row = [&](int32_t id, const std::string& name, bool with_shape) {
    c.null_all();
    c.set_int("objectid", id);
    c.set_text("name", name);
    if (with_shape) c.set_line("shape", 10, 20, 30, 40);
  };

  const int32_t s = c.create_stream();
  ASSERT_EQ(c.insert_table(s, kRoads, {"objectid", "name", "shape"}), 0);
  ASSERT_EQ(filter(s, "twice"), 0);
  // One row in, two rows back: the copy elsewhere, both shapes stored.
  row(2, "a", true);
  EXPECT_EQ(c.execute_row(60, s), 0);
  EXPECT_EQ(names(), "2:a,102:copy");
  EXPECT_EQ(one("SELECT count(*) FROM " + kRoads + " WHERE shape IS NOT NULL"), "2");
  // 1000 system units are one plane unit under the layer's reference.
  EXPECT_EQ(one("SELECT string_agg(ST_XMin(shape)::text, ',' ORDER BY objectid) FROM " + kRoads), "10,11");

  // A refused row is the command's code with the adapter's text; the next
  // row goes in.
  ASSERT_EQ(filter(s, "refuse:7"), 0);
  row(7, "no", false);
  EXPECT_EQ(c.execute_row(60, s), -188);
  const auto e = stream_error(s);
  EXPECT_EQ(e.first, -188);
  EXPECT_NE(e.second.find("9 row 7 refused"), std::string::npos) << e.second;
  row(8, "b", true);
  EXPECT_EQ(c.execute_row(60, s), 0);
  EXPECT_EQ(names(), "2:a,8:b,102:copy");

  // Buffered: the adapter drops odd rows; a refusal inside a buffer keeps
  // the rows before it and is the next buffer's pending code.
  ASSERT_EQ(filter(s, "drop_odd"), 0);
  ASSERT_EQ(c.write_mode(s, 1), 0);
  c.buffer_open();
  for (int32_t id = 11; id <= 16; ++id) {
    row(id, std::string("d").append(std::to_string(id)), id % 3 == 0);
    c.buffer_put();
  }
  int32_t final_code = -1;
  EXPECT_EQ(c.buffer_send(68, s, &final_code), 0);
  EXPECT_EQ(final_code, 0);
  EXPECT_EQ(names(), "2:a,8:b,12:d12,14:d14,16:d16,102:copy");
  ASSERT_EQ(filter(s, "refuse:23"), 0);
  c.buffer_open();
  for (int32_t id = 21; id <= 24; ++id) {
    row(id, "r", false);
    c.buffer_put();
  }
  EXPECT_EQ(c.buffer_send(60, s), 0);
  c.buffer_open();
  row(25, "late", false);
  c.buffer_put();
  EXPECT_EQ(c.buffer_send(60, s), -188);
  EXPECT_EQ(one("SELECT string_agg(objectid::text, ',' ORDER BY objectid) FROM " + kRoads +
                " WHERE objectid BETWEEN 20 AND 29"),
            "21,22");

  // Updates by id: a row the adapter drops changes nothing and answers 0.
  const int32_t u = c.create_stream();
  ASSERT_EQ(c.update_row(u, kRoads, {"name"}), 0);
  ASSERT_EQ(filter(u, "drop_odd"), 0);
  for (const auto& [id, rc] : std::vector<std::pair<int32_t, int32_t>>{{21, 0}, {22, 0}}) {
    c.null_all();
    c.set_text("name", "upd");
    c.set_int("objectid", id);
    EXPECT_EQ(c.execute_row(63, u), rc) << id;
  }
  ASSERT_EQ(c.write_mode(u, 1), 0);
  c.buffer_open();
  for (int32_t id : {13, 14, 15, 16}) {
    c.null_all();
    c.set_text("name", "bupd");
    c.set_int("objectid", id);
    c.buffer_put();
  }
  EXPECT_EQ(c.buffer_send(63, u), 0);
  EXPECT_EQ(names(), "2:a,8:b,12:d12,14:bupd,16:bupd,21:r,22:upd,102:copy");
}

}  // namespace
