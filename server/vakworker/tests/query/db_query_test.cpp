// Queries served by real workers over the wire, in both encodings: layer
// queries with spatial filters compared with PostGIS's own predicates on the
// same rows, the filter analysis, stream buffers, out-of-band rows, blobs
// through SendBlob, FetchRow and free SQL.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/coordref.h"
#include "geometry/relation.h"
#include "protocol/channel_records.h"
#include "protocol/native_records.h"
#include "protocol/query_info.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/record_helpers.h"
#include "svrsys/regcache.h"
#include "svrsys/status.h"
#include "testing/feature_fixtures.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using vak::feature::test::Feature;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "qyowner" + kTag;
const std::string kReader = "qyreader" + kTag;
const std::string kPassword = "query-test-pw";
const std::string kParcels = kOwner + ".parcels";

int32_t sx(double x) { return static_cast<int32_t>((x + 1000) * 1000); }
int32_t sy(double y) { return static_cast<int32_t>((y + 2000) * 1000); }

// parcels (registered with a system row id and layer 46): a 10 x 10 grid of
// cells of 10 units holding an area, a point or a line by turn, ids 1..100,
// one row without a shape (1000), a 120000-byte blob on row 1 and a 60000
// byte one on row 2.
std::string fixture_status() {
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kReader}, kPassword, false); !e.empty()) return e;
    auto* su = wt::su();
    const std::string db = wt::database();
    const std::string o = kOwner;
    std::vector<std::string> statements{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        "CREATE SCHEMA " + kReader + " AUTHORIZATION " + kReader,
        "GRANT USAGE ON SCHEMA " + o + " TO PUBLIC",
        "CREATE TABLE " + o +
            ".parcels (objectid integer, name varchar(20), doc bytea, shape vakext.st_geometry, shape_vkx "
            "bytea)",
        "ALTER TABLE " + o + ".parcels OWNER TO " + o,
        "GRANT SELECT, UPDATE ON " + o + ".parcels TO " + kReader,
        "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
        "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
        "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
            db + "', '" + o + "', 'parcels', 'shape', 8, 1)",
        "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
        "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
        "optimal_array_size, stats_date, minimum_id) VALUES (46, '" +
            db + "', '" + o +
            "', 'parcels', 'shape', 0, 0, 0, 100, 100, 1000, 1, 0, NULL, 134217758, NULL, NULL, NULL, 1)",
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (46, '" +
            db + "', '" + o + "', 'parcels', 'objectid', 7, 0)",
    };
    // A second layer (47) on blocks. Ids apart from the other worker tests'.
    for (const std::string& sql : std::vector<std::string>{
             "CREATE TABLE " + o + ".blocks (objectid integer, shape vakext.st_geometry, shape_vkx bytea)",
             "ALTER TABLE " + o + ".blocks OWNER TO " + o, "GRANT SELECT ON " + o + ".blocks TO " + kReader,
             "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
             "f_geometry_column, geometry_type, srid) VALUES ('" +
                 db + "', '" + o + "', 'blocks', 'shape', 8, 1)",
             "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, "
             "layer_mask, "
             "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
             "optimal_array_size, stats_date, minimum_id) VALUES (47, '" +
                 db + "', '" + o +
                 "', 'blocks', 'shape', 0, 0, 0, 100, 100, 1000, 1, 0, NULL, 134217758, NULL, NULL, NULL, 1)",
             "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
             "rowid_column, "
             "object_flags, registration_date) VALUES (47, '" +
                 db + "', '" + o + "', 'blocks', 'objectid', 7, 0)"})
      statements.push_back(sql);
    std::ostringstream rows;
    rows << "INSERT INTO " << o << ".parcels (objectid, name, shape) VALUES ";
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) {
        const int x = 10 * i, y = 10 * j, id = i * 10 + j + 1;
        std::ostringstream wkt;
        switch ((i + j) % 3) {
          case 0:
            wkt << "POLYGON((" << x + 1 << " " << y + 1 << "," << x + 9 << " " << y + 1 << "," << x + 9 << " "
                << y + 9 << "," << x + 1 << " " << y + 9 << "," << x + 1 << " " << y + 1 << "))";
            break;
          case 1:
            wkt << "POINT(" << x + 5 << " " << y + 5 << ")";
            break;
          default:
            wkt << "LINESTRING(" << x + 2 << " " << y + 3 << "," << x + 8 << " " << y + 9 << ")";
        }
        rows << (id > 1 ? ", " : "") << "(" << id << ", 'n" << id << "', ST_GeomFromText('" << wkt.str()
             << "', 1))";
      }
    rows << ", (1000, 'none', NULL)";
    statements.push_back(rows.str());
    statements.push_back("UPDATE " + o +
                         ".parcels SET doc = decode(repeat('ab', 120000), 'hex') WHERE objectid = 1");
    statements.push_back("UPDATE " + o +
                         ".parcels SET doc = decode(repeat('cd', 60000), 'hex') WHERE objectid = 2");
    statements.push_back("UPDATE " + o + ".parcels SET doc = decode('0102', 'hex') WHERE objectid = 3");
    for (const std::string& sql : statements)
      if (!su->exec(sql)) return sql.substr(0, 200) + ": " + su->error();
    // The instance's registrations live in its shared segment (seeded from
    // the registry at start-up): the rows written after the seeding go there
    // too.
    for (const auto& [id, table] : {std::pair{46, "parcels"}, std::pair{47, "blocks"}}) {
      if (!wt::share_registration(id, o, table, "objectid", 7)) return std::string("shared registration");
    }
    return std::string();
  }();
  return status;
}

// The ids PostGIS selects with `predicate` (BOX stands for the box).
std::set<int32_t> postgis(const std::string& predicate, double x0, double y0, double x1, double y1) {
  auto* su = wt::su();
  std::ostringstream box;
  box << "ST_SetSRID(ST_MakeEnvelope(" << x0 << "," << y0 << "," << x1 << "," << y1 << "), 1)";
  std::string pred = predicate;
  pred.replace(pred.find("BOX"), 3, box.str());
  std::set<int32_t> ids;
  const auto r = su->query("SELECT objectid FROM " + kParcels + " WHERE shape IS NOT NULL AND " + pred);
  EXPECT_TRUE(r.has_value()) << su->error();
  for (const auto& v : r.value_or(std::vector<std::optional<std::string>>{})) ids.insert(std::stoi(*v));
  return ids;
}

class WorkerQuery : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
    wt::StartOptions o;
    o.user = kReader;
    o.password = kPassword;
    o.channel_kind = GetParam();
    w_ = wt::start(o);
    ASSERT_TRUE(w_ && w_->answered() && w_->reply().status == 0 && w_->ready());
    ch_ = w_->channel();
  }
  void TearDown() override {
    for (COLUMN_DEF* d : defs_) std::free(d);
    for (FgCoordRef* r : refs_) FgCoordRefFree(r);
  }

  int32_t read_long() {
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch_, &v), 0);
    return v;
  }
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch_), 0);
    return read_long();
  }
  void begin(int32_t code, int32_t stream) {
    ASSERT_EQ(CH_write_long(ch_, code), 0);
    ASSERT_EQ(CH_write_long(ch_, stream), 0);
  }

  int32_t create_stream() {
    EXPECT_EQ(CH_write_long(ch_, 44), 0);
    const int32_t id = finish();
    for (int i = 0; i < 4; ++i) read_long();
    return id;
  }

  // The column reply: definitions, then per shape column eflags and
  // reference, per raster column an id (when `raster_ids`).
  void read_columns(std::vector<COLUMN_DEF>* out) {
    int16_t n = 0;
    COLUMN_DEF* d = nullptr;
    ASSERT_EQ(CH_read_column_def(ch_, &n, &d), 0);
    defs_.push_back(d);
    out->assign(d, d + n);
    for (const COLUMN_DEF& c : *out) {
      if (c.type != VK_SHAPE) continue;
      EXPECT_EQ(read_long(), 134217758);
      FgCoordRef* r = nullptr;
      ASSERT_EQ(FgCoordRefCreate(&r), 0);
      refs_.push_back(r);
      ASSERT_EQ(CH_read_coordref(ch_, r), 0);
      EXPECT_DOUBLE_EQ(r->xyunits, 1000);
    }
  }

  // QueryLayer of parcels; the return code.
  int32_t query(int32_t stream, const std::vector<std::string>& columns, const std::string& where,
                std::vector<COLUMN_DEF>* out) {
    begin(53, stream);
    EXPECT_EQ(CH_write_short(ch_, static_cast<int16_t>(columns.size())), 0);
    for (const std::string& c : columns) EXPECT_EQ(CH_write_string(ch_, c.c_str()), 0);
    std::string table = kParcels;
    char* tables[1] = {table.data()};
    VK_SQL_CONSTRUCT c{1, tables, where.empty() ? nullptr : const_cast<char*>(where.c_str())};
    EXPECT_EQ(CH_write_construct(ch_, &c), 0);
    const int32_t rc = finish();
    if (rc == 0) read_columns(out);
    return rc;
  }

  int32_t constraints(int32_t stream, int16_t order, int32_t wanted, std::vector<VK_FILTER> filters) {
    begin(55, stream);
    EXPECT_EQ(CH_write_short(ch_, order), 0);
    EXPECT_EQ(CH_write_long(ch_, wanted), 0);
    EXPECT_EQ(CH_write_filter_array(ch_, static_cast<int16_t>(filters.size()), filters.data()), 0);
    return finish();
  }

  int32_t execute(int32_t stream) {
    begin(50, stream);
    return finish();
  }

  // NextBuffer until the last buffer: the first column of every row (an
  // integer); buffers and out-of-band rows counted.
  struct Rows {
    std::vector<int32_t> ids;
    int buffers = 0;
    int out_of_band = 0;
    int32_t status = 0;
  };
  Rows fetch_all(int32_t stream, std::vector<COLUMN_DEF>& columns, int16_t extras = 0) {
    Rows got;
    STREAM_BUFFER* sb = nullptr;
    EXPECT_EQ(SB_init(SB_READ_BUFFER, 4096, 65536, 512, GetParam(), &sb), 0);
    ROW_POINTERS row{};
    row.column_count = static_cast<int16_t>(columns.size());
    row.columns = columns.data();
    std::vector<int32_t> extra(static_cast<size_t>(extras > 0 ? extras : 1));
    row.extra_count = extras;
    row.extras = extra.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    for (int guard = 0; guard < 1000; ++guard) {
      begin(52, stream);
      EXPECT_EQ(CH_flush(ch_), 0);
      const int rc = SB_receive_buffer(ch_, sb);
      ++got.buffers;
      if (rc != 0) {
        got.status = rc;
        break;
      }
      if (SB_is_out_of_band(sb) == 1) {
        ++got.out_of_band;
        EXPECT_EQ(VKS_read_out_of_band_row(ch_, &row, 1), 0);
        got.ids.push_back(*static_cast<int32_t*>(row.value_buffers[0]));
        continue;
      }
      int r = 0;
      while ((r = SB_get_row(sb, &row)) == 0) got.ids.push_back(*static_cast<int32_t*>(row.value_buffers[0]));
      if (SB_is_last(sb) == 1) break;
    }
    VKS_free_row_pointers(&row);
    SB_free(sb);
    return got;
  }

  // A box filter in the layer's reference (srid 1) or another one.
  struct BoxFilter {
    Feature shape;
    VK_FILTER filter{};
    BoxFilter(double x0, double y0, double x1, double y1, int32_t method, int32_t truth,
              bool same_ref = true) {
      if (x0 == x1 && y0 == y1) {
        shape.set(FG_SHAPE_NIL, {});
      } else {
        shape.set(FG_SHAPE_AREA,
                  {{sx(x0), sy(y0)}, {sx(x1), sy(y0)}, {sx(x1), sy(y1)}, {sx(x0), sy(y1)}, {sx(x0), sy(y0)}});
      }
      FgCoordRefCreate(&shape.f.shape.coordref);
      FgCoordRefSetXY(shape.f.shape.coordref, -1000, -2000, same_ref ? 1000 : 100);
      if (same_ref) FgCoordRefSetSrId(shape.f.shape.coordref, 1);
      std::snprintf(filter.table, sizeof filter.table, "%s", kParcels.c_str());
      std::snprintf(filter.column, sizeof filter.column, "shape");
      filter.filter_type = VK_SHAPE_FILTER;
      filter.shape = &shape.f;
      filter.method = method;
      filter.truth = truth;
    }
    ~BoxFilter() { FgCoordRefFree(shape.f.shape.coordref); }
  };

  std::unique_ptr<wt::Worker> w_;
  CHANL_IO* ch_ = nullptr;
  std::vector<COLUMN_DEF*> defs_;
  std::vector<FgCoordRef*> refs_;
};

std::set<int32_t> as_set(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

TEST_P(WorkerQuery, SpatialQueriesReturnWhatPostgisSelects) {
  struct Case {
    const char* name;
    int32_t method;
    const char* predicate;
    int16_t order;
  };
  const Case cases[] = {
      {"intersects", SM_ET_OR_AI, "ST_Intersects(shape, BOX)", 2},
      {"intersects, exact test alone", SM_ET_OR_AI, "ST_Intersects(shape, BOX)", 1},
      {"inside the box", SM_SC, "ST_CoveredBy(shape, BOX)", 2},
      {"interiors meet", SM_AI, "ST_Relate(shape, BOX, 'T********')", 3},
  };
  const int32_t s = create_stream();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<COLUMN_DEF> cols;
    ASSERT_EQ(query(s, {"objectid", "name", "shape"}, "", &cols), 0);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[2].type, VK_SHAPE);
    BoxFilter box(14.5, 22, 47, 58.5, c.method, 1);
    ASSERT_EQ(constraints(s, c.order, 1, {box.filter}), 0);
    ASSERT_EQ(execute(s), 0);
    const Rows rows = fetch_all(s, cols, 1);
    EXPECT_EQ(rows.status, 0);
    const std::set<int32_t> expected = postgis(c.predicate, 14.5, 22, 47, 58.5);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(as_set(rows.ids), expected);
    EXPECT_EQ(rows.ids.size(), expected.size());
  }
}

TEST_P(WorkerQuery, FilterAnalysisOutcomes) {
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(query(s, {"objectid"}, "", &cols), 0);
  // A nil shape that must pass: nothing can qualify; one empty last buffer.
  {
    BoxFilter nil(5, 5, 5, 5, SM_ET_OR_AI, 1);
    ASSERT_EQ(constraints(s, 2, 0, {nil.filter}), 0);
    ASSERT_EQ(execute(s), 0);
    const Rows rows = fetch_all(s, cols);
    EXPECT_TRUE(rows.ids.empty());
    EXPECT_EQ(rows.buffers, 1);
  }
  // No filter that must pass: order 3 runs without an envelope, order 2 refuses.
  {
    BoxFilter optional(0, 0, 20, 20, SM_ET_OR_AI, 0);
    EXPECT_EQ(constraints(s, 2, 0, {optional.filter}), -127);
    EXPECT_EQ(constraints(s, 3, 0, {optional.filter}), 0);
  }
  // Another coordinate reference: -138, and the filters set before stay.
  {
    BoxFilter keep(0, 0, 19.5, 19.5, SM_SC, 1);
    ASSERT_EQ(constraints(s, 2, 0, {keep.filter}), 0);
    BoxFilter other(0, 0, 50, 50, SM_ET_OR_AI, 1, false);
    EXPECT_EQ(constraints(s, 2, 0, {other.filter}), -138);
    ASSERT_EQ(execute(s), 0);
    EXPECT_EQ(as_set(fetch_all(s, cols).ids), postgis("ST_CoveredBy(shape, BOX)", 0, 0, 19.5, 19.5));
  }
  // An id filter naming a missing row; one naming row 45 (an area) finds
  // what touches that area.
  {
    VK_FILTER id{};
    id.filter_type = VK_ID_FILTER;
    id.fid = 4242;
    std::snprintf(id.id_table, sizeof id.id_table, "%s", kParcels.c_str());
    id.method = SM_ET_OR_AI;
    id.truth = 1;
    EXPECT_EQ(constraints(s, 2, 0, {id}), -22);
    id.fid = 45;  // cell (4, 4): an area
    ASSERT_EQ(constraints(s, 2, 0, {id}), 0);
    ASSERT_EQ(execute(s), 0);
    auto* su = wt::su();
    const auto r = su->query("SELECT p.objectid FROM " + kParcels + " p, " + kParcels +
                             " q WHERE q.objectid = 45 AND ST_Intersects(p.shape, q.shape)");
    ASSERT_TRUE(r);
    std::set<int32_t> expected;
    for (const auto& v : *r) expected.insert(std::stoi(*v));
    EXPECT_EQ(as_set(fetch_all(s, cols).ids), expected);
  }
}

TEST_P(WorkerQuery, BuffersNoRowsAndWaitingClients) {
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  // No rows: ExecuteSql 0, then one last buffer with nothing in it.
  ASSERT_EQ(query(s, {"objectid", "name"}, "objectid < 0", &cols), 0);
  ASSERT_EQ(execute(s), 0);
  Rows rows = fetch_all(s, cols);
  EXPECT_EQ(rows.buffers, 1);
  EXPECT_TRUE(rows.ids.empty());
  // Every row of the table, in buffers: the first buffer is the small one.
  ASSERT_EQ(query(s, {"objectid", "name"}, "", &cols), 0);
  ASSERT_EQ(execute(s), 0);
  rows = fetch_all(s, cols);
  EXPECT_EQ(rows.status, 0);
  EXPECT_EQ(rows.ids.size(), 101u);
  // A waiting client gets small buffers: MINBUFOBJECTS 5 for a new stream.
  // The execute's fill is always small; the fill after the first buffer is
  // small because the second NextBuffer is already waiting.
  ASSERT_EQ(CH_write_long(ch_, 47), 0);
  for (int32_t v : {0, 0, 5, 0, 0, 0, 0, 0, 10, 0}) ASSERT_EQ(CH_write_long(ch_, v), 0);
  ASSERT_EQ(finish(), 0);
  const int32_t paced = create_stream();
  ASSERT_EQ(query(paced, {"objectid", "name"}, "", &cols), 0);
  ASSERT_EQ(execute(paced), 0);
  begin(52, paced);
  begin(52, paced);
  ASSERT_EQ(CH_flush(ch_), 0);
  STREAM_BUFFER* sb = nullptr;
  ASSERT_EQ(SB_init(SB_READ_BUFFER, 4096, 65536, 512, GetParam(), &sb), 0);
  int32_t rows_seen = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SB_receive_buffer(ch_, sb), 0);
    rows_seen += SB_get_object_count(sb);
    // Over XDR the second request may already sit in the transport's
    // buffer, read ahead with the first: it is waiting all the same.
    EXPECT_EQ(SB_get_object_count(sb), 5) << "buffer " << i;
  }
  SB_free(sb);
  EXPECT_EQ(fetch_all(paced, cols).ids.size() + static_cast<size_t>(rows_seen), 101u);
  // Unknown streams and a stream with no query.
  EXPECT_EQ(execute(99), -107);
  const int32_t fresh = create_stream();
  EXPECT_EQ(execute(fresh), -260);
}

TEST_P(WorkerQuery, BlobsOutOfBandAndSendBlob) {
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(query(s, {"objectid", "doc"}, "objectid <= 3", &cols), 0);
  ASSERT_EQ(cols[1].type, VK_BLOB);
  ASSERT_EQ(execute(s), 0);
  STREAM_BUFFER* sb = nullptr;
  ASSERT_EQ(SB_init(SB_READ_BUFFER, 4096, 65536, 512, GetParam(), &sb), 0);
  ROW_POINTERS row{};
  row.column_count = 2;
  row.columns = cols.data();
  ASSERT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
  std::map<int32_t, int32_t> sizes;
  std::vector<int32_t> segments;  // of the 120000-byte blob
  bool last = false;
  for (int guard = 0; guard < 20 && !last; ++guard) {
    begin(52, s);
    ASSERT_EQ(CH_flush(ch_), 0);
    ASSERT_EQ(SB_receive_buffer(ch_, sb), 0);
    last = SB_is_last(sb) == 1;
    std::vector<int32_t> ids;
    while (SB_get_row(sb, &row) == 0) {
      const int32_t id = *static_cast<int32_t*>(row.value_buffers[0]);
      BLOB_DATA blob{};
      const int rc = SB_get_blob(sb, &row, 1, &blob);
      if (rc == 0) {
        sizes[id] = blob.size;
      } else {
        ASSERT_EQ(rc, vak::VK_BLOB_NOT_IN_BUFFER);
        // SendBlob: segments, then the end record.
        begin(51, s);
        ASSERT_EQ(CH_write_short(ch_, 1), 0);
        ASSERT_EQ(CH_flush(ch_), 0);
        int32_t total = 0, len = 0, seg_last = 0;
        std::vector<char> data(60000);
        while (!seg_last) {
          ASSERT_EQ(CH_read_blob_seg(ch_, data.data(), data.size(), &len, &seg_last), 0);
          if (id == 1) segments.push_back(len);
          total += len;
        }
        ASSERT_EQ(CH_read_blob_end(ch_, total, 1), 0);
        sizes[id] = total;
      }
      std::free(blob.data);
    }
  }
  EXPECT_EQ(sizes, (std::map<int32_t, int32_t>{{1, 120000}, {2, 60000}, {3, 2}}));
  EXPECT_EQ(segments, (std::vector<int32_t>{60000, 60000, 0}));
  // SendBlob of a column that is not a blob writes nothing: the next
  // command's answer is the next thing on the channel.
  begin(51, s);
  ASSERT_EQ(CH_write_short(ch_, 0), 0);
  EXPECT_EQ(execute(99), -107);
  VKS_free_row_pointers(&row);
  SB_free(sb);

  // A row larger than a whole buffer travels out of band, then the next.
  const int32_t small = create_stream();
  std::vector<COLUMN_DEF> wide;
  ASSERT_EQ(query(small, {"objectid", "name", "shape"}, "objectid IN (1, 2)", &wide), 0);
  // A stream of small buffers: SetStreamSpec before it was made applies to
  // new streams only, so this one keeps 64 KB; make one more after it.
  ASSERT_EQ(CH_write_long(ch_, 47), 0);
  for (int32_t v : {16, 40, 0, 0, 0, 0, 0, 0, 10, 0}) ASSERT_EQ(CH_write_long(ch_, v), 0);
  ASSERT_EQ(finish(), 0);
  const int32_t tiny = create_stream();
  ASSERT_EQ(query(tiny, {"objectid", "name", "shape"}, "objectid IN (1, 2)", &wide), 0);
  ASSERT_EQ(execute(tiny), 0);
  const Rows rows = fetch_all(tiny, wide);
  EXPECT_EQ(rows.out_of_band, 2);
  EXPECT_EQ(as_set(rows.ids), (std::set<int32_t>{1, 2}));
}

TEST_P(WorkerQuery, FetchRowAndFreeSql) {
  const int32_t s = create_stream();
  auto fetch_row = [&](int32_t id, std::vector<COLUMN_DEF>* cols) {
    begin(57, s);
    EXPECT_EQ(CH_write_string(ch_, kParcels.c_str()), 0);
    EXPECT_EQ(CH_write_long(ch_, id), 0);
    EXPECT_EQ(CH_write_short(ch_, 2), 0);
    EXPECT_EQ(CH_write_string(ch_, "objectid"), 0);
    EXPECT_EQ(CH_write_string(ch_, "name"), 0);
    const int32_t rc = finish();
    if (rc == 0) read_columns(cols);
    return rc;
  };
  std::vector<COLUMN_DEF> cols;
  EXPECT_EQ(fetch_row(4242, &cols), -22);
  ASSERT_EQ(fetch_row(17, &cols), 0);
  ROW_POINTERS row{};
  row.column_count = 2;
  row.columns = cols.data();
  ASSERT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
  ASSERT_EQ(VKS_read_out_of_band_row(ch_, &row, 1), 0);
  EXPECT_EQ(*static_cast<int32_t*>(row.value_buffers[0]), 17);
  EXPECT_STREQ(static_cast<char*>(row.value_buffers[1]), "n17");
  VKS_free_row_pointers(&row);

  // Free SQL: a shape column is refused; an UPDATE is described only, then
  // runs and is committed at the execute.
  auto prepare = [&](const std::string& sql, int16_t* count) {
    begin(49, s);
    EXPECT_EQ(CH_write_string(ch_, sql.c_str()), 0);
    const int32_t rc = finish();
    if (rc == 0) {
      COLUMN_DEF* d = nullptr;
      EXPECT_EQ(CH_read_column_def(ch_, count, &d), 0);
      std::free(d);
    }
    return rc;
  };
  int16_t count = -1;
  EXPECT_EQ(prepare("SELECT objectid, shape FROM " + kParcels, &count), -307);
  const std::string update = "UPDATE " + kParcels + " SET name = 'changed' WHERE objectid = 99";
  ASSERT_EQ(prepare(update, &count), 0);
  EXPECT_EQ(count, 0);
  auto* su = wt::su();
  EXPECT_EQ(su->scalar("SELECT name FROM " + kParcels + " WHERE objectid = 99").value_or(""), "n99");
  ASSERT_EQ(execute(s), 0);
  EXPECT_EQ(su->scalar("SELECT name FROM " + kParcels + " WHERE objectid = 99").value_or(""), "changed");
  su->exec("UPDATE " + kParcels + " SET name = 'n99' WHERE objectid = 99");
  ASSERT_EQ(prepare("SELECT objectid FROM " + kParcels + " WHERE objectid BETWEEN 10 AND 14", &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(execute(s), 0);
  std::vector<COLUMN_DEF> one(1);
  one[0].type = VK_INTEGER;
  EXPECT_EQ(as_set(fetch_all(s, one).ids), (std::set<int32_t>{10, 11, 12, 13, 14}));
}

// FetchRow on a stream that logs only: the row's id goes into the log file
// and no row follows the column list, so the next answer is the next thing
// on the channel. Logging with rows sends the row as well.
TEST_P(WorkerQuery, LogOnlyFetchRowSendsNoRow) {
  const int32_t s = create_stream();
  ASSERT_EQ(CH_write_long(ch_, 15), 0);  // OpenLog, emptied first
  ASSERT_EQ(CH_write_string(ch_, ("fetchlog" + std::to_string(GetParam())).c_str()), 0);
  ASSERT_EQ(CH_write_long(ch_, 1), 0);
  ASSERT_EQ(CH_write_string(ch_, kParcels.c_str()), 0);
  ASSERT_EQ(CH_write_long(ch_, 0), 0);
  ASSERT_EQ(finish(), 0);
  const int32_t log = read_long();
  auto log_count = [&] {
    begin(34, log);
    const int32_t rc = finish();
    return rc == 0 ? read_long() : rc;
  };
  auto fetch_row = [&](int32_t id, std::vector<COLUMN_DEF>* cols) {
    begin(57, s);
    EXPECT_EQ(CH_write_string(ch_, kParcels.c_str()), 0);
    EXPECT_EQ(CH_write_long(ch_, id), 0);
    EXPECT_EQ(CH_write_short(ch_, 2), 0);
    EXPECT_EQ(CH_write_string(ch_, "objectid"), 0);
    EXPECT_EQ(CH_write_string(ch_, "name"), 0);
    const int32_t rc = finish();
    if (rc == 0) read_columns(cols);
    return rc;
  };
  // The log file names the table the stream reads: a query first, then
  // SetLogFile, log only.
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(query(s, {"objectid"}, "", &cols), 0);
  begin(58, s);
  ASSERT_EQ(CH_write_long(ch_, log), 0);
  ASSERT_EQ(CH_write_long(ch_, 1), 0);
  ASSERT_EQ(finish(), 0);
  ASSERT_EQ(fetch_row(17, &cols), 0);
  EXPECT_EQ(cols.size(), 2u);
  EXPECT_EQ(log_count(), 1);
  EXPECT_EQ(fetch_row(4242, &cols), -22);
  EXPECT_EQ(log_count(), 1);
  // Logging with rows: the row comes, and its id is logged too.
  ASSERT_EQ(query(s, {"objectid"}, "", &cols), 0);
  begin(58, s);
  ASSERT_EQ(CH_write_long(ch_, log), 0);
  ASSERT_EQ(CH_write_long(ch_, 0), 0);
  ASSERT_EQ(finish(), 0);
  ASSERT_EQ(fetch_row(18, &cols), 0);
  ROW_POINTERS row{};
  row.column_count = 2;
  row.columns = cols.data();
  ASSERT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
  ASSERT_EQ(VKS_read_out_of_band_row(ch_, &row, 1), 0);
  EXPECT_EQ(*static_cast<int32_t*>(row.value_buffers[0]), 18);
  VKS_free_row_pointers(&row);
  EXPECT_EQ(log_count(), 2);
}

TEST_P(WorkerQuery, QueryWithInfo) {
  const int32_t s = create_stream();
  std::string column = "objectid", table = kParcels, where = "objectid > 95";
  char* columns[1] = {column.data()};
  char* tables[1] = {table.data()};
  VK_QUERYINFO info;
  VKS_initialize_queryinfo(&info);
  info.num_columns = 1;
  info.columns = columns;
  info.construct = VK_SQL_CONSTRUCT{1, tables, where.data()};
  begin(214, s);
  ASSERT_EQ(CH_write_query_info(ch_, &info), 0);
  ASSERT_EQ(finish(), 0);
  std::vector<COLUMN_DEF> cols;
  read_columns(&cols);
  ASSERT_EQ(execute(s), 0);
  EXPECT_EQ(as_set(fetch_all(s, cols).ids), (std::set<int32_t>{96, 97, 98, 99, 100, 1000}));
}

TEST_P(WorkerQuery, LayerEnvelopeOfAQuery) {
  const int32_t s = create_stream();
  auto envelope = [&](const std::string& where, std::vector<double>* out, bool two_layers = false) {
    std::string column = "shape", table = kParcels, blocks = kOwner + ".blocks";
    char* columns[1] = {column.data()};
    char* tables[2] = {table.data(), blocks.data()};
    VK_QUERYINFO info;
    VKS_initialize_queryinfo(&info);
    info.num_columns = 1;
    info.columns = columns;
    info.construct = VK_SQL_CONSTRUCT{two_layers ? 2 : 1, tables, const_cast<char*>(where.c_str())};
    begin(190, s);
    EXPECT_EQ(CH_write_query_info(ch_, &info), 0);
    const int32_t rc = finish();
    out->assign(6, 0);
    for (size_t i = 0; rc == 0 && i < out->size(); ++i) EXPECT_EQ(CH_read_lfloat(ch_, &(*out)[i]), 0);
    return rc;
  };
  auto extent = [&](const std::string& where) {
    auto* su = wt::su();
    std::vector<double> e;
    for (const char* f : {"ST_XMin", "ST_YMin", "ST_XMax", "ST_YMax"})
      e.push_back(std::stod(
          su->scalar(std::string("SELECT ") + f + "(ST_Extent(shape)) FROM " + kParcels + " WHERE " + where)
              .value_or("nan")));
    return e;
  };
  std::vector<double> got;
  ASSERT_EQ(envelope("objectid BETWEEN 12 AND 37", &got), 0);
  EXPECT_EQ(std::vector<double>(got.begin(), got.begin() + 4), extent("objectid BETWEEN 12 AND 37"));
  EXPECT_EQ(envelope("", &got, true), -133);
  // With the filter-results switch the stream's filters apply.
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(query(s, {"objectid", "shape"}, "", &cols), 0);
  BoxFilter box(14.5, 22, 47, 58.5, SM_ET_OR_AI, 1);
  ASSERT_EQ(constraints(s, 2, 1, {box.filter}), 0);
  ASSERT_EQ(envelope("", &got), 0);
  std::string ids;
  for (int32_t id : postgis("ST_Intersects(shape, BOX)", 14.5, 22, 47, 58.5))
    ids.append(ids.empty() ? "" : ",").append(std::to_string(id));
  EXPECT_EQ(std::vector<double>(got.begin(), got.begin() + 4), extent("objectid IN (" + ids + ")"));
}

// Layer and column statistics of a query (191, 189): restricted by the
// where clause, or by the stream's filters with the filter-results switch.
// Each answer closes the stream's query; the next command stays in step.
TEST_P(WorkerQuery, LayerAndColumnStatisticsOfAQuery) {
  const int32_t s = create_stream();
  auto describe = [&](const std::string& where, bool two_layers) {
    std::string column = "shape", table = kParcels, blocks = kOwner + ".blocks";
    char* columns[1] = {column.data()};
    char* tables[2] = {table.data(), blocks.data()};
    VK_QUERYINFO info;
    VKS_initialize_queryinfo(&info);
    info.num_columns = 1;
    info.columns = columns;
    info.construct = VK_SQL_CONSTRUCT{two_layers ? 2 : 1, tables, const_cast<char*>(where.c_str())};
    EXPECT_EQ(CH_write_query_info(ch_, &info), 0);
  };
  auto layer_stats = [&](const std::string& where, LAYER_STATS* out, bool two_layers = false) {
    begin(191, s);
    describe(where, two_layers);
    const int32_t rc = finish();
    *out = LAYER_STATS{};
    if (rc == 0) {
      EXPECT_EQ(CH_read_vk_layer_stats(ch_, out), 0);
    }
    return rc;
  };
  struct Attr {
    int32_t rc = 0;
    double minimum = 0, maximum = 0;
    int32_t count = 0;
    std::vector<int32_t> distribution;  // n, type, then frequency and value pairs
  };
  // Column objectid with minimum, maximum, count and the distribution.
  auto attribute_stats = [&](const std::string& where, int32_t max_distinct) {
    begin(189, s);
    EXPECT_EQ(CH_write_string(ch_, "objectid"), 0);
    EXPECT_EQ(CH_write_long(ch_, 0x1 | 0x4 | 0x10 | 0x20), 0);
    describe(where, false);
    EXPECT_EQ(CH_write_long(ch_, max_distinct), 0);
    Attr a;
    a.rc = finish();
    if (a.rc != 0 && a.rc != -1003) return a;
    EXPECT_EQ(CH_read_lfloat(ch_, &a.minimum), 0);
    EXPECT_EQ(CH_read_lfloat(ch_, &a.maximum), 0);
    a.count = read_long();
    const int32_t n = read_long();
    a.distribution.push_back(n);
    if (n == 0) return a;
    a.distribution.push_back(read_long());
    for (int32_t i = 0; i < 2 * n; ++i) a.distribution.push_back(read_long());
    return a;
  };

  LAYER_STATS st{};
  ASSERT_EQ(layer_stats("objectid BETWEEN 12 AND 37", &st), 0);
  EXPECT_EQ(st.total_count, 26);
  EXPECT_EQ(st.min_fid, 12);
  EXPECT_EQ(st.max_fid, 37);
  EXPECT_EQ(st.nil_count + st.point_count + st.multipoint_count + st.line_count + st.multiline_count +
                st.simple_line_count + st.multi_simple_line_count + st.area_count + st.multiarea_count,
            26);
  EXPECT_EQ(layer_stats("", &st, true), -133);

  Attr a = attribute_stats("objectid BETWEEN 12 AND 14", 0);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.minimum, 12);
  EXPECT_EQ(a.maximum, 14);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.distribution, (std::vector<int32_t>{3, VK_INTEGER, 1, 12, 1, 13, 1, 14}));
  // The distribution cut at the client's largest distinct count.
  a = attribute_stats("objectid BETWEEN 12 AND 14", 2);
  ASSERT_EQ(a.rc, -1003);
  EXPECT_EQ(a.distribution, (std::vector<int32_t>{2, VK_INTEGER, 1, 12, 1, 13}));
  // No values: no minimum or maximum stands for them (-1004, nothing
  // follows the code), and the channel stays in step for the next command.
  a = attribute_stats("objectid < 0", 0);
  ASSERT_EQ(a.rc, vak::VK_NULL_VALUE);
  EXPECT_EQ(a.count, 0);
  EXPECT_TRUE(a.distribution.empty());

  // With the filter-results switch only the rows that pass the filter count.
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(query(s, {"objectid", "shape"}, "", &cols), 0);
  BoxFilter box(14.5, 22, 47, 58.5, SM_ET_OR_AI, 1);
  ASSERT_EQ(constraints(s, 2, 1, {box.filter}), 0);
  const std::set<int32_t> ids = postgis("ST_Intersects(shape, BOX)", 14.5, 22, 47, 58.5);
  ASSERT_EQ(layer_stats("", &st), 0);
  EXPECT_EQ(st.total_count, static_cast<int32_t>(ids.size()));
  EXPECT_EQ(st.min_fid, *ids.begin());
  EXPECT_EQ(st.max_fid, *ids.rbegin());
  // The answer closed the query: the filters must be set again.
  ASSERT_EQ(query(s, {"objectid", "shape"}, "", &cols), 0);
  ASSERT_EQ(constraints(s, 2, 1, {box.filter}), 0);
  a = attribute_stats("", 0);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.count, static_cast<int32_t>(ids.size()));
  EXPECT_EQ(a.minimum, *ids.begin());
  EXPECT_EQ(a.maximum, *ids.rbegin());
}

INSTANTIATE_TEST_SUITE_P(Encodings, WorkerQuery, ::testing::Values(0, 1),
                         [](const auto& i) { return i.param == 0 ? "native" : "xdr"; });

}  // namespace
