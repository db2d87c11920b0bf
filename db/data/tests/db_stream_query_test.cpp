// Layer queries through a database stream on a real server: the SELECT a
// query becomes, the search shape, rows with their values and shapes, the
// exact spatial filter compared with PostGIS's own predicates on the same
// data, blobs in segments, and the refusals.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/errors.h"
#include "dbcore/shape_store.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/search_shape.h"
#include "dbdata/stream.h"
#include "geometry/envelope.h"
#include "geometry/relation.h"
#include "protocol/compressed_feature.h"
#include "protocol/filter_tests.h"
#include "protocol/varlong.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"
#include "testing/feature_fixtures.h"
#include "testing/shape_store_fixtures.h"

namespace {

using dbcatalog_test::CatalogDatabase;
using shape_store_test::Bytes;
using shape_store_test::ShapeCase;

// System units of a plane value under srid 1 (origin -1000/-2000, 1000 units).
// What a statement with a decided area writes for a row inside it.
constexpr const char* kDecidedMark = "THEN ''::bytea ELSE";

int32_t sx(double x) { return static_cast<int32_t>((x + 1000) * 1000); }
int32_t sy(double y) { return static_cast<int32_t>((y + 2000) * 1000); }

std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s = "'\\x";
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s + "'::bytea";
}

// The stored form of a fetched feature: point count and entity in the
// first 8 bytes, then its compressed buffer.
Bytes stored_of(const COMPRESSED_FEATURE& f) {
  Bytes b(8, 0);
  VKS_encode_varLONG(f.shape.entity, VKS_encode_varLONG(f.shape.num_points, b.data()));
  b.insert(b.end(), f.buffer, f.buffer + VKS_get_compressed_buffer_size(&f));
  return b;
}

// The registrations the worker would answer: parcels is registered with a
// system row-id column and a layer; everything else is not registered.
std::atomic<int> g_registration_lookups{0};
int registration_of(void*, const char*, const char*, const char* table, REGISTRATION* out) {
  ++g_registration_lookups;
  const bool pictures = std::strcmp(table, "pictures") == 0;
  if (std::strcmp(table, "parcels") != 0 && !pictures) return vak::VK_TABLE_NOTREGISTERED;
  *out = REGISTRATION{};
  std::memcpy(out->tag, "ReG", 4);
  out->registration_id = 1;
  std::snprintf(out->table_name, sizeof out->table_name, "%s", table);
  std::snprintf(out->rowid_column, sizeof out->rowid_column, "objectid");
  out->object_flags = VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM | (pictures ? 0x40 : VK_REG_HAS_LAYER);
  return 0;
}

struct Query {
  std::vector<std::string> column_texts;
  std::vector<char*> columns;
  std::string table;
  char* tables[1];
  std::string where;
  std::string by;
  VK_QUERYINFO info{};
  Query(std::vector<std::string> cols, std::string t, std::string w = "", std::string b = "")
      : column_texts(std::move(cols)), table(std::move(t)), where(std::move(w)), by(std::move(b)) {
    VKS_initialize_queryinfo(&info);
    for (std::string& c : column_texts) columns.push_back(c.data());
    tables[0] = table.data();
    info.num_columns = static_cast<int32_t>(columns.size());
    info.columns = columns.data();
    info.construct.num_tables = 1;
    info.construct.tables = tables;
    info.construct.where_clause = where.empty() ? nullptr : where.data();
    info.by_clause = by.empty() ? nullptr : by.data();
  }
};

// A filter over a plane box.
struct BoxFilter {
  vak::feature::test::Feature shape;
  VK_FILTER filter{};
  BoxFilter(double x0, double y0, double x1, double y1, int32_t method, int32_t truth) {
    // Outer rings run counterclockwise.
    shape.set(FG_SHAPE_AREA,
              {{sx(x0), sy(y0)}, {sx(x1), sy(y0)}, {sx(x1), sy(y1)}, {sx(x0), sy(y1)}, {sx(x0), sy(y0)}});
    EXPECT_EQ(FgsNvelop(&shape.f.shape), 0);
    filter.filter_type = VK_SHAPE_FILTER;
    filter.shape = &shape.f;
    filter.method = method;
    filter.truth = truth;
  }
};

class StreamQuery : public CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    owner_table(
        "parcels",
        "objectid integer, name varchar(20), val double precision, cnt smallint, born date, doc bytea, "
        "shape vakext.st_geometry, shape_vkx bytea",
        "SELECT ON " + owner_ + ".parcels TO PUBLIC");
    layer(7, "parcels", "shape", "NULL, 16, NULL, NULL, NULL, 1");
    sql("UPDATE vak.layers SET minx = 0, miny = 0, maxx = 100, maxy = 100 WHERE layer_id = 7");
    ref_ = vak::geometry::makeCoordRef();
    ASSERT_EQ(FgCoordRefSetXY(ref_.get(), -1000, -2000, 1000), FG_SUCCESS);
  }

  db_connection* open() {
    db_instance_settings settings;
    settings.registration_by_name = &registration_of;
    db_connection* c = nullptr;
    EXPECT_EQ(DB_instance_open("", reader_.c_str(), password_.c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    return c;
  }

  static db_stream_settings settings(int32_t attr = 60000, int32_t shape_buffer = 20000) {
    db_stream_settings s;
    std::snprintf(s.name, sizeof s.name, "1_1");
    const int32_t spec[10] = {4096, 65536, 10, 100, attr, shape_buffer, 60000, 0, 10, 65536};
    std::memcpy(s.spec, spec, sizeof spec);
    return s;
  }

  // Inserts a row of the layer table with a shape (or NULL when no points).
  // Without `companion` the row has its geometry alone, as other programs
  // write it.
  void row(int32_t id, const std::string& name, const ShapeCase& shape, const std::string& table = "parcels",
           bool companion = true) {
    std::string geometry = "NULL", extra = "NULL";
    if (!shape.points.empty()) {
      const Bytes stored = shape_store_test::stored_form(shape);
      db_shape_columns cols;
      ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), nullptr, ref_.get(), &cols), 0);
      geometry = "vakext.VK_GeomFromVak(" + hex(cols.wkb) + ", NULL, 1)";
      if (companion) extra = hex(cols.extra);
    }
    sql("INSERT INTO " + owner_ + "." + table + " (objectid, name, shape, shape_vkx) VALUES (" +
        std::to_string(id) + ", '" + name + "', " + geometry + ", " + extra + ")");
  }

  // A grid of areas, points and lines in cells of 10 plane units, ids from
  // 1, and one row without a shape.
  void grid() {
    int32_t id = 0;
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) {
        const double x = 10 * i, y = 10 * j;
        ++id;
        switch ((i + j) % 3) {
          case 0:
            row(id, "a",
                ShapeCase("area", FG_SHAPE_AREA,
                          {{sx(x + 1), sy(y + 1)},
                           {sx(x + 9), sy(y + 1)},
                           {sx(x + 9), sy(y + 9)},
                           {sx(x + 1), sy(y + 9)},
                           {sx(x + 1), sy(y + 1)}}));
            break;
          case 1:
            row(id, "p", ShapeCase("point", FG_SHAPE_POINT, {{sx(x + 5), sy(y + 5)}}));
            break;
          default:
            row(id, "l",
                ShapeCase("line", FG_SHAPE_SIMPLE_LINE, {{sx(x + 2), sy(y + 3)}, {sx(x + 8), sy(y + 9)}}));
        }
      }
    row(1000, "none", ShapeCase("nil", FG_SHAPE_NIL, {}));
  }

  // The ids PostGIS selects with a predicate over the shape and a box.
  std::set<int32_t> postgis(const std::string& predicate, double x0, double y0, double x1, double y1) {
    std::ostringstream box;
    box << "ST_SetSRID(ST_MakeEnvelope(" << x0 << "," << y0 << "," << x1 << "," << y1 << "), ST_SRID(shape))";
    std::string pred = predicate;
    pred.replace(pred.find("BOX"), 3, box.str());
    std::set<int32_t> ids;
    const auto r = su_->query("SELECT string_agg(objectid::text, ',') FROM " + owner_ +
                              ".parcels WHERE shape IS NOT NULL AND " + pred);
    EXPECT_TRUE(r.has_value()) << su_->error();
    if (!r || r->empty() || !(*r)[0]) return ids;
    std::stringstream list(*(*r)[0]);
    for (std::string id; std::getline(list, id, ',');) ids.insert(std::stoi(id));
    return ids;
  }

  // Runs a query of objectid, name and shape with the filters; the ids.
  // With `words`, each row's filter results go there by id, each checked
  // against what the filter tests give on the row's uncompressed shape.
  // Without `with_shape` the shape is not asked for (the stream reads it
  // hidden, where the filters need it) and the words are only recorded.
  std::set<int32_t> run(db_connection* c, std::vector<VK_FILTER> filters, bool search, int32_t exact = 0,
                        std::map<int32_t, std::vector<int32_t>>* words_by_id = nullptr,
                        bool with_shape = true) {
    // Without the shape column the filters name the layer.
    if (!with_shape)
      for (VK_FILTER& f : filters) {
        std::snprintf(f.table, sizeof f.table, "%s.parcels", owner_.c_str());
        std::snprintf(f.column, sizeof f.column, "shape");
      }
    db_stream* s = nullptr;
    EXPECT_EQ(DB_stream_init(&s, c, reader_.c_str(), settings()), 0);
    Query q(with_shape ? std::vector<std::string>{"objectid", "name", "shape"}
                       : std::vector<std::string>{"objectid", "name"},
            owner_ + ".parcels");
    EXPECT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    EXPECT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, nullptr), 0);
    ENVELOPE env{2147483647, 2147483647, 0, 0};
    int32_t nothing = 0;
    if (search) {
      EXPECT_EQ(VKS_analyze_filters(static_cast<int16_t>(filters.size()), filters.data(), 0, &nothing, &env),
                0);
    }
    EXPECT_EQ(DB_stream_set_spatial_constraints(s, static_cast<int16_t>(filters.size()), filters.data(),
                                                env.minx, env.miny, env.maxx, env.maxy, exact),
              0);
    int32_t id = 0;
    char name[21] = {};
    COMPRESSED_FEATURE shape{};
    void* values[3] = {&id, name, &shape};
    EXPECT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
    std::set<int32_t> ids;
    int16_t ind[3];
    int32_t words[4], row_id = 0;
    int r = 0;
    const auto count = static_cast<int16_t>(filters.size());
    FgsStagedShape* specs = nullptr;
    if (words_by_id != nullptr) {
      EXPECT_EQ(VKS_generate_feature_specs(count, filters.data(), &specs), 0);
    }
    while ((r = DB_stream_fetch_row(s, 0, values, ind, words_by_id != nullptr ? words : nullptr, &row_id)) ==
           0) {
      EXPECT_EQ(row_id, id);
      ids.insert(id);
      if (!with_shape) {
        if (words_by_id != nullptr) (*words_by_id)[id].assign(words, words + count);
        continue;
      }
      EXPECT_EQ(shape.shape.fid, id);
      EXPECT_EQ(ind[2], VK_IND_VALUE);
      if (words_by_id == nullptr) continue;
      (*words_by_id)[id].assign(words, words + count);
      // The same tests on the uncompressed shape and its computed envelope.
      EXPECT_EQ(VKS_feature_uncompress(1, &shape), 0);
      EXPECT_EQ(FgsNvelop(&shape.shape), 0);
      FILTER_SET set{count, filters.data(), VK_FILTER_WORDS_COMPARED, specs};
      CANDIDATE candidate{id, 0, 0, shape.shape.envelope};
      std::vector<int32_t> expected(filters.size(), 0);
      int32_t survivors = 0, kept = 0;
      EXPECT_EQ(VKS_test_envelopes(1, &candidate, &set, expected.data(), &survivors, &kept), 0);
      EXPECT_EQ(survivors, 1) << id;
      EXPECT_EQ(
          VKS_test_features(1, &shape, &shape.shape.envelope, 0, &set, expected.data(), &survivors, &kept),
          0);
      EXPECT_EQ(survivors, 1) << id;
      EXPECT_EQ((*words_by_id)[id], expected) << id;
    }
    VKS_free_feature_specs(count, filters.data(), specs);
    EXPECT_EQ(r, vak::VK_FINISHED);
    last_statement_ = s->statement_text;
    DB_stream_release(s);
    VKS_comp_feature_free(&shape);
    return ids;
  }

  vak::geometry::CoordRefPtr ref_;
  std::string last_statement_;
};

// The exact test (pass or fail alone, as a fetch without filter results
// asks for it) selects PostGIS's rows for each method that has a PostGIS
// predicate, on boxes across the grid's areas, points and lines and on
// boxes touching them from outside.
TEST_F(StreamQuery, ExactFilterAgreesWithPostgis) {
  grid();
  db_connection* c = open();
  struct Case {
    const char* name;
    int32_t method;
    const char* predicate;
  };
  const Case cases[] = {
      {"intersects", SM_ET_OR_AI, "ST_Intersects(shape, BOX)"},
      {"feature inside the box", SM_SC, "ST_CoveredBy(shape, BOX)"},
      {"box inside the feature", SM_PC, "ST_CoveredBy(BOX, shape)"},
      {"interiors meet", SM_AI, "ST_Relate(shape, BOX, 'T********')"},
      {"feature inside the box, off its sides", SM_SC_NO_ET, "ST_ContainsProperly(BOX, shape)"},
      {"box inside the feature, off its sides", SM_PC_NO_ET, "ST_ContainsProperly(shape, BOX)"},
  };
  // The last four touch shapes of the grid: along a side of the area of
  // cell (0, 0), through the point of cell (0, 1), at an end of the line of
  // cell (0, 2), and the area of cell (0, 0) itself.
  const double boxes[][4] = {{23, 37, 61, 58}, {0, 0, 9, 9},   {4.5, 4.5, 35.5, 15.5}, {2, 2, 4, 4},
                             {9, 1, 12, 9},    {5, 12, 8, 19}, {8, 29, 12, 33},        {1, 1, 9, 9}};
  for (const Case& k : cases)
    for (const auto& b : boxes) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(b[0]) + "," + std::to_string(b[1]));
      const std::set<int32_t> want = postgis(k.predicate, b[0], b[1], b[2], b[3]);
      if (want.empty()) continue;
      BoxFilter f(b[0], b[1], b[2], b[3], k.method, 1);
      // Through the envelope pre-filter in SQL, and by the exact test alone.
      EXPECT_EQ(run(c, {f.filter}, true), want);
      EXPECT_NE(last_statement_.find("VK_EnvelopesIntersect("), std::string::npos) << last_statement_;
      EXPECT_EQ(run(c, {f.filter}, false), want);
      EXPECT_EQ(last_statement_.find("VK_EnvelopesIntersect("), std::string::npos) << last_statement_;
    }
  // A filter that must not hold: every row with a shape that misses the box.
  BoxFilter miss(23, 37, 61, 58, SM_ET_OR_AI, 0);
  EXPECT_EQ(run(c, {miss.filter}, false), postgis("NOT ST_Intersects(shape, BOX)", 23, 37, 61, 58));
  // An envelope filter without the exact flag returns what the SQL envelope
  // test selected; with the flag the rows are tested (the same answer here).
  BoxFilter envp(23, 37, 61, 58, SM_ENVP, 1);
  const std::set<int32_t> boxes_meet = postgis("shape && BOX", 23, 37, 61, 58);
  EXPECT_EQ(run(c, {envp.filter}, true), boxes_meet);
  EXPECT_EQ(run(c, {envp.filter}, true, 1), boxes_meet);
  // A search envelope covering the whole layer runs without the SQL test.
  BoxFilter all(-5, -5, 105, 105, SM_ET_OR_AI, 1);
  EXPECT_EQ(run(c, {all.filter}, true).size(), 100u);
  EXPECT_EQ(last_statement_.find("VK_EnvelopesIntersect("), std::string::npos) << last_statement_;
}

// A query that names its layer's shape column looks its table's
// registration up once: the set-up, the spatial constraints, the
// description, the execution and the fetch share it.
TEST_F(StreamQuery, AQueryLooksItsTableUpOnce) {
  grid();
  db_connection* c = open();
  BoxFilter f(23, 37, 61, 58, SM_ET_OR_AI, 1);
  g_registration_lookups = 0;
  EXPECT_FALSE(run(c, {f.filter}, true).empty());
  EXPECT_EQ(g_registration_lookups.load(), 1);
}

// The statement a window query runs, as the stream built it (hidden shape,
// the decided area's per-row test, the search shape as a constant), reaches
// the layer's spatial index: the envelope test becomes the index condition.
// A search envelope over the whole layer drops the test, so nothing is
// planned around it.
TEST_F(StreamQuery, AWindowQueryIsServedByTheSpatialIndex) {
  grid();
  sql("CREATE INDEX parcels_shape_sx ON " + owner_ + ".parcels USING GIST (shape)");
  sql("ANALYZE " + owner_ + ".parcels");
  db_connection* c = open();
  // The session the stream's statements run in finds the VK_ functions
  // unqualified; a layer this small is read whole unless told otherwise.
  sql("SET search_path = vakext, informix, public");
  sql("SET enable_seqscan = off");
  struct Case {
    const char* name;
    bool with_shape;
  };
  for (const Case k : {Case{"id, name and shape", true}, Case{"id and name, the shape hidden", false}}) {
    SCOPED_TRACE(k.name);
    BoxFilter f(23, 37, 61, 58, SM_ET_OR_AI, 1);
    EXPECT_EQ(run(c, {f.filter}, true, 0, nullptr, k.with_shape),
              postgis("ST_Intersects(shape, BOX)", 23, 37, 61, 58));
    ASSERT_NE(last_statement_.find("VK_EnvelopesIntersect("), std::string::npos) << last_statement_;
    const auto plan = su_->query("EXPLAIN " + last_statement_);
    ASSERT_TRUE(plan) << su_->error();
    std::string text;
    for (const auto& line : *plan) text += line.value_or("") + "\n";
    EXPECT_NE(text.find("Index Cond: "), std::string::npos) << text;
    EXPECT_NE(text.find("parcels_shape_sx"), std::string::npos) << text;
    EXPECT_EQ(text.find("Seq Scan"), std::string::npos) << text;
    EXPECT_EQ(text.find("vk_envelopesintersect"), std::string::npos) << text;
  }
}

// Rows whose envelopes settle the filters (wholly inside an area filter,
// or apart from a filter that must not hold) and rows left to the exact
// test: the same rows as PostGIS selects, and the filter results the tests
// give on the uncompressed shapes.
TEST_F(StreamQuery, RowsTheEnvelopesDecideKeepTheirAnswersAndFilterResults) {
  grid();
  // Shapes a system unit inside, on and outside the box's edges (below).
  row(2001, "e", ShapeCase("point", FG_SHAPE_POINT, {{sx(23) + 1, sy(45)}}));
  row(2002, "e", ShapeCase("point", FG_SHAPE_POINT, {{sx(23), sy(46)}}));
  row(2003, "e",
      ShapeCase("area", FG_SHAPE_AREA,
                {{sx(23) + 1, sy(50)},
                 {sx(24), sy(50)},
                 {sx(24), sy(51)},
                 {sx(23) + 1, sy(51)},
                 {sx(23) + 1, sy(50)}}));
  row(2004, "e", ShapeCase("point", FG_SHAPE_POINT, {{sx(61) - 1, sy(58) - 1}}));
  row(2005, "e", ShapeCase("point", FG_SHAPE_POINT, {{sx(23) - 1, sy(45)}}));
  db_connection* c = open();
  struct Case {
    const char* name;
    int32_t method;
    int32_t truth;
    const char* predicate;
    bool search;
  };
  const Case cases[] = {
      {"intersects", SM_ET_OR_AI, 1, "ST_Intersects(shape, BOX)", true},
      {"feature inside the box", SM_SC, 1, "ST_CoveredBy(shape, BOX)", true},
      {"interiors meet, without the SQL test", SM_AI, 1, "ST_Relate(shape, BOX, 'T********')", false},
      {"must not meet", SM_ET_OR_AI, 0, "NOT ST_Intersects(shape, BOX)", false},
  };
  // The box holds whole cells (x 30..60, y 40..50) and cuts others.
  const double b[4] = {23, 37, 61, 58};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BoxFilter f(b[0], b[1], b[2], b[3], k.method, k.truth);
    std::map<int32_t, std::vector<int32_t>> words;
    const std::set<int32_t> want = postgis(k.predicate, b[0], b[1], b[2], b[3]);
    // Without filter results, and with them (with and without the exact flag).
    EXPECT_EQ(run(c, {f.filter}, k.search), want);
    for (int32_t exact : {0, 1}) {
      words.clear();
      EXPECT_EQ(run(c, {f.filter}, k.search, exact, &words), want);
    }
    // Without the shape asked for, the rows whose envelopes lie inside the
    // box come with their envelopes alone: the same rows and results.
    std::map<int32_t, std::vector<int32_t>> hidden;
    EXPECT_EQ(run(c, {f.filter}, k.search, 0, nullptr, false), want);
    EXPECT_EQ(run(c, {f.filter}, k.search, 1, &hidden, false), want);
    EXPECT_NE(last_statement_.find(kDecidedMark), std::string::npos) << last_statement_;
    EXPECT_EQ(hidden, words);
    if (k.truth == 0) {
      // A row apart from the box passes on its envelope; with filter results
      // wanted its word is the computed relation of shapes apart.
      ASSERT_TRUE(words.count(1));
      EXPECT_EQ(words[1], std::vector<int32_t>{FG_REL_COMPUTED});
      continue;
    }
    // The area of the whole cell (5,4) lies inside the box by its envelope.
    ASSERT_TRUE(words.count(55));
    EXPECT_EQ(words[55], std::vector<int32_t>{VK_RELATION_BY_ENVELOPE});
  }
  // Filters whose envelopes settle nothing (the box inside the feature),
  // beside one that does: every row brings its shape, with the same answers.
  BoxFilter inside(23, 37, 61, 58, SM_ET_OR_AI, 1), within(52, 42, 53, 43, SM_PC, 1);
  std::map<int32_t, std::vector<int32_t>> words, hidden;
  const std::set<int32_t> want = run(c, {inside.filter, within.filter}, true, 0, &words);
  EXPECT_EQ(want, postgis("ST_CoveredBy(BOX, shape)", 52, 42, 53, 43));
  EXPECT_EQ(run(c, {inside.filter, within.filter}, true, 0, &hidden, false), want);
  EXPECT_EQ(last_statement_.find(kDecidedMark), std::string::npos) << last_statement_;
  EXPECT_EQ(hidden, words);
  // Two areas that settle rows: only the rows inside both go without shapes.
  BoxFilter second(41, 21, 79, 49, SM_AI, 1);
  words.clear();
  hidden.clear();
  const std::set<int32_t> first_box = postgis("ST_Intersects(shape, BOX)", 23, 37, 61, 58);
  const std::set<int32_t> second_box = postgis("ST_Relate(shape, BOX, 'T********')", 41, 21, 79, 49);
  std::set<int32_t> both;
  std::set_intersection(first_box.begin(), first_box.end(), second_box.begin(), second_box.end(),
                        std::inserter(both, both.end()));
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(run(c, {inside.filter, second.filter}, false, 0, &words), both);
  EXPECT_EQ(run(c, {inside.filter, second.filter}, false, 0, &hidden, false), both);
  EXPECT_NE(last_statement_.find(kDecidedMark), std::string::npos) << last_statement_;
  EXPECT_EQ(hidden, words);
}

// A search area with an island: rows inside the island, on its sides,
// around it and across it, with and without the shape column asked for,
// give PostGIS's rows and the same filter results. The envelope of such an
// area, drawn in, holds the island: no row is settled by its envelope.
TEST_F(StreamQuery, SearchAreaWithAnIslandAgreesWithPostgis) {
  grid();
  auto square = [](double x0, double y0, double x1, double y1) {
    return ShapeCase(
        "area", FG_SHAPE_AREA,
        {{sx(x0), sy(y0)}, {sx(x1), sy(y0)}, {sx(x1), sy(y1)}, {sx(x0), sy(y1)}, {sx(x0), sy(y0)}});
  };
  row(3001, "in", square(44, 44, 56, 56));
  row(3002, "side", square(40, 44, 46, 50));
  row(3003, "around", square(36, 36, 64, 64));
  row(3004, "across", square(55, 55, 65, 65));
  row(3005, "solid", square(25, 25, 30, 30));
  row(3006, "pt in", ShapeCase("point", FG_SHAPE_POINT, {{sx(50), sy(50)}}));
  row(3007, "pt on", ShapeCase("point", FG_SHAPE_POINT, {{sx(40), sy(50)}}));
  row(3008, "ln in", ShapeCase("line", FG_SHAPE_SIMPLE_LINE, {{sx(42), sy(42)}, {sx(58), sy(55)}}));
  row(3009, "ln across", ShapeCase("line", FG_SHAPE_SIMPLE_LINE, {{sx(30), sy(50)}, {sx(50), sy(50)}}));
  // Outer ring counterclockwise, the island clockwise.
  vak::feature::test::Feature area;
  area.set(FG_SHAPE_AREA, {{sx(20), sy(20)},
                           {sx(80), sy(20)},
                           {sx(80), sy(80)},
                           {sx(20), sy(80)},
                           {sx(20), sy(20)},
                           {sx(40), sy(40)},
                           {sx(40), sy(60)},
                           {sx(60), sy(60)},
                           {sx(60), sy(40)},
                           {sx(40), sy(40)}});
  ASSERT_EQ(FgsNvelop(&area.f.shape), 0);
  const std::string wkt =
      "ST_SetSRID(ST_GeomFromText('POLYGON((20 20,80 20,80 80,20 80,20 20),"
      "(40 40,40 60,60 60,60 40,40 40))'), ST_SRID(shape))";
  db_connection* c = open();
  struct Case {
    const char* name;
    int32_t method;
    int32_t truth;
    const char* predicate;
  };
  const Case cases[] = {
      {"intersects", SM_ET_OR_AI, 1, "ST_Intersects(shape, AREA)"},
      {"feature inside the area", SM_SC, 1, "ST_CoveredBy(shape, AREA)"},
      {"interiors meet", SM_AI, 1, "ST_Relate(shape, AREA, 'T********')"},
      {"must not meet", SM_ET_OR_AI, 0, "NOT ST_Intersects(shape, AREA)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string pred = k.predicate;
    pred.replace(pred.find("AREA"), 4, wkt);
    std::set<int32_t> want;
    const auto r = su_->query("SELECT string_agg(objectid::text, ',') FROM " + owner_ +
                              ".parcels WHERE shape IS NOT NULL AND " + pred);
    ASSERT_TRUE(r.has_value()) << su_->error();
    if (!r->empty() && (*r)[0]) {
      std::stringstream list(*(*r)[0]);
      for (std::string id; std::getline(list, id, ',');) want.insert(std::stoi(id));
    }
    ASSERT_FALSE(want.empty());
    VK_FILTER f{};
    f.filter_type = VK_SHAPE_FILTER;
    f.shape = &area.f;
    f.method = k.method;
    f.truth = k.truth;
    for (const bool search : {true, false}) {
      if (k.truth == 0 && search) continue;  // a filter that must not hold has no SQL envelope test
      std::map<int32_t, std::vector<int32_t>> words, hidden;
      EXPECT_EQ(run(c, {f}, search, 0, &words), want) << search;
      EXPECT_EQ(run(c, {f}, search, 0, nullptr, false), want) << search;
      EXPECT_EQ(run(c, {f}, search, 1, &hidden, false), want) << search;
      EXPECT_EQ(last_statement_.find(kDecidedMark), std::string::npos) << last_statement_;
      EXPECT_EQ(hidden, words) << search;
    }
  }
}

TEST_F(StreamQuery, SearchShapesAreStoredFormsOfPointLineAndRectangle) {
  struct Case {
    const char* name;
    ENVELOPE env;
    int16_t entity;
    std::vector<POINT> points;
  };
  const std::vector<Case> cases = {
      {"point", {sx(5), sy(6), sx(5), sy(6)}, FG_SHAPE_POINT, {{sx(5), sy(6)}}},
      {"vertical", {sx(5), sy(6), sx(5), sy(9)}, FG_SHAPE_SIMPLE_LINE, {{sx(5), sy(6)}, {sx(5), sy(9)}}},
      {"horizontal", {sx(5), sy(6), sx(8), sy(6)}, FG_SHAPE_SIMPLE_LINE, {{sx(5), sy(6)}, {sx(8), sy(6)}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes got;
    ASSERT_EQ(db_make_search_shape(ref_.get(), k.env, &got), 0);
    EXPECT_EQ(got, shape_store_test::stored_form(ShapeCase(k.name, k.entity, k.points)));
  }
  // A rectangle: the area of the envelope's five corners.
  Bytes got;
  ASSERT_EQ(db_make_search_shape(ref_.get(), ENVELOPE{sx(1), sy(2), sx(3), sy(4)}, &got), 0);
  int32_t n = 0, entity = 0;
  VKS_decode_varLONG(VKS_decode_varLONG(got.data(), &n), &entity);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(entity, FG_SHAPE_AREA);
  vak::feature::test::Feature f;
  f.receive(Bytes(got.begin() + 8, got.end()), n);
  f.f.shape.entity = static_cast<int16_t>(entity);
  ASSERT_EQ(VKS_feature_uncompress(1, &f.f), 0);
  ASSERT_EQ(FgsNvelop(&f.f.shape), 0);
  EXPECT_EQ(f.f.shape.envelope.minx, sx(1));
  EXPECT_EQ(f.f.shape.envelope.maxy, sy(4));
}

TEST_F(StreamQuery, AllColumnsValuesNullShapeAndBlobSegments) {
  row(1, "first", ShapeCase("point", FG_SHAPE_POINT, {{sx(5), sy(5)}}));
  row(2, "second", ShapeCase("nil", FG_SHAPE_NIL, {}));
  sql("UPDATE " + owner_ +
      ".parcels SET val = 2.5, cnt = 7, born = '2020-03-04', "
      "doc = decode(repeat('ab', 150000), 'hex') WHERE objectid = 1");
  db_connection* c = open();
  db_stream* s = nullptr;
  // The instance's BLOBBUFSIZE (30,000) does not shorten the row's first
  // segment: a piece shorter than a segment would read as the whole blob.
  db_stream_settings blob_buffer = settings();
  blob_buffer.spec[DB_BLOBBUFSIZE] = 30000;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), blob_buffer), 0);
  Query q({"*"}, owner_ + ".parcels", "  WHERE objectid > 0", "order by objectid");
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
  // The described columns are the table's, the companion value hidden; the
  // shape read in its grid form under its own name, with the layer's
  // origin and units; the where clause wrapped; the FROM list the owner's
  // table.
  const std::string& text = s->statement_text;
  EXPECT_NE(text.find("vk_grid_form(VK_AsVak(" + owner_ +
                      ".parcels.shape), '-1000'::float8, '-2000'::float8, '1000'::float8) shape"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("from " + owner_ + ".parcels  where (objectid > 0)order by objectid"),
            std::string::npos)
      << text;
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  LAYER** layers = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, &layers), 0);
  ASSERT_EQ(n, 7);
  const int32_t types[] = {VK_INTEGER, VK_STRING, VK_DOUBLE, VK_SMALLINT, VK_DATE_TYPE, VK_BLOB, VK_SHAPE};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(defs[i].type, types[i]) << i;
  EXPECT_EQ(layers[6], s->layer);
  ASSERT_NE(s->layer, nullptr);
  EXPECT_EQ(s->layer->layer_id, 7);

  int32_t id = 0;
  char name[21] = {};
  double val = 0;
  int16_t cnt = 0;
  VK_DATE born{};
  std::vector<char> doc(60000);
  BLOB_DATA blob{0, doc.data()};
  COMPRESSED_FEATURE shape{};
  void* values[7] = {&id, name, &val, &cnt, &born, &blob, &shape};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  int16_t ind[7];
  int32_t row_id = 0;
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(row_id, 1);
  EXPECT_STREQ(name, "first");
  EXPECT_EQ(val, 2.5);
  EXPECT_EQ(cnt, 7);
  EXPECT_EQ(born.tm_year, 120);
  EXPECT_EQ(born.tm_mon, 2);
  EXPECT_EQ(born.tm_mday, 4);
  EXPECT_EQ(ind[6], VK_IND_VALUE);
  EXPECT_EQ(shape.shape.num_points, 1);
  EXPECT_EQ(shape.shape.entity, FG_SHAPE_POINT);
  // 150,000 bytes: 60,000 in the row, then 60,000 and 30,000.
  ASSERT_EQ(ind[5], VK_IND_VALUE);
  EXPECT_EQ(blob.size, 60000);
  EXPECT_EQ(static_cast<unsigned char>(doc[0]), 0xab);
  std::vector<char> piece(60000);
  int32_t got = 0;
  ASSERT_EQ(DB_stream_get_blob_segment(s, 5, 60000, &got, piece.data()), 0);
  EXPECT_EQ(got, 60000);
  ASSERT_EQ(DB_stream_get_blob_segment(s, 5, 60000, &got, piece.data()), 0);
  EXPECT_EQ(got, 30000);
  EXPECT_EQ(static_cast<unsigned char>(piece[29999]), 0xab);
  ASSERT_EQ(DB_stream_get_blob_segment(s, 5, 60000, &got, piece.data()), 0);
  EXPECT_EQ(got, 0);
  // A row without a shape, without filters: indicator 1.
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(ind[6], VK_IND_NULL);
  EXPECT_EQ(ind[5], VK_IND_NULL);
  EXPECT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), vak::VK_FINISHED);
  VKS_comp_feature_free(&shape);

  // With a filter, the row without a shape is skipped.
  BoxFilter f(0, 0, 10, 10, SM_ET_OR_AI, 1);
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(DB_stream_set_spatial_constraints(s, 1, &f.filter, 2147483647, 2147483647, 0, 0, 0), 0);
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), vak::VK_FINISHED);
  VKS_comp_feature_free(&shape);
  DB_stream_release(s);
}

TEST_F(StreamQuery, OversizedShapeRepeatedFeatureAndHiddenColumns) {
  // A line of 3,000 points: far more than the layer's shape buffer of 80.
  std::vector<POINT> points;
  for (int i = 0; i < 3000; ++i) points.push_back({sx(i * 0.01), sy((i % 7) * 0.5)});
  const ShapeCase big("long line", FG_SHAPE_SIMPLE_LINE, points);
  row(5, "big", big);
  row(5, "again", big);
  row(6, "other", ShapeCase("point", FG_SHAPE_POINT, {{sx(50), sy(50)}}));
  // Rows as other programs write them, beside the box below: a line whose
  // envelope meets the box and the line does not, a point in it, a line
  // across its side.
  row(7, "diagonal", ShapeCase("line", FG_SHAPE_SIMPLE_LINE, {{sx(9), sy(12)}, {sx(12), sy(9)}}), "parcels",
      false);
  const ShapeCase near("point", FG_SHAPE_POINT, {{sx(5), sy(1)}});
  row(8, "near", near, "parcels", false);
  std::vector<POINT> points_across;
  for (int i = 0; i < 50; ++i) points_across.push_back({sx(5 + i * 0.2), sy(2 + (i % 3))});
  const ShapeCase across("line", FG_SHAPE_SIMPLE_LINE, points_across);
  row(9, "across", across, "parcels", false);
  // What such a row reads as: the stored form of its geometry alone.
  const auto alone = [&](const ShapeCase& shape) {
    const Bytes stored = shape_store_test::stored_form(shape);
    db_shape_columns cols;
    EXPECT_EQ(db_shape_to_columns(stored.data(), stored.size(), nullptr, ref_.get(), &cols), 0);
    Bytes read;
    std::string text;
    EXPECT_EQ(db_shape_from_columns(cols.wkb.data(), cols.wkb.size(), nullptr, 0, ref_.get(), &read, &text),
              0);
    return read;
  };
  const std::map<int32_t, Bytes> read{{8, alone(near)}, {9, alone(across)}};
  sql("UPDATE vak.layers SET optimal_array_size = 80 WHERE layer_id = 7");
  db_connection* c = open();
  db_stream* s = nullptr;
  db_stream_settings small = settings();
  small.spec[DB_MAXARRAYSIZE] = 10;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), small), 0);
  Query q({"name", "shape"}, owner_ + ".parcels", "", " order by objectid, name");
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
  char name[21] = {};
  COMPRESSED_FEATURE shape{};
  void* values[2] = {name, &shape};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  int16_t ind[2];
  int32_t row_id = 0;
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_STREQ(name, "again");
  EXPECT_EQ(row_id, 5);
  EXPECT_EQ(ind[1], VK_IND_VALUE);
  const Bytes stored = shape_store_test::stored_form(big);
  ASSERT_EQ(VKS_get_compressed_buffer_size(&shape), static_cast<int32_t>(stored.size() - 8));
  EXPECT_EQ(Bytes(shape.buffer, shape.buffer + stored.size() - 8), Bytes(stored.begin() + 8, stored.end()));
  EXPECT_EQ(shape.shape.num_points, 3000);
  // The same row id again: the feature is not decoded again.
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_STREQ(name, "big");
  EXPECT_EQ(ind[1], VK_IND_SHAPE_NOT_SENT);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(row_id, 6);
  EXPECT_EQ(ind[1], VK_IND_VALUE);
  for (int32_t id : {7, 8, 9}) {
    ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
    EXPECT_EQ(row_id, id);
    if (id != 7) {
      EXPECT_EQ(stored_of(shape), read.at(id));
    }
  }
  EXPECT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), vak::VK_FINISHED);

  // Under a filter that cuts the long lines (their exact tests run) and
  // rejects the diagonal line between kept rows, a kept row's feature is
  // its stored form byte for byte, whatever the rows tested before it held.
  BoxFilter cut(-1, -1, 10, 10, SM_ET_OR_AI, 1);
  ASSERT_EQ(DB_stream_set_spatial_constraints(s, 1, &cut.filter, sx(-1), sy(-1), sx(10), sy(10), 0), 0);
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(row_id, 5);
  EXPECT_EQ(stored_of(shape), stored);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(ind[1], VK_IND_SHAPE_NOT_SENT);
  EXPECT_EQ(stored_of(shape), stored);
  for (int32_t id : {8, 9}) {
    ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
    EXPECT_EQ(row_id, id);
    EXPECT_EQ(ind[1], VK_IND_VALUE);
    EXPECT_EQ(stored_of(shape), read.at(id));
  }
  EXPECT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), vak::VK_FINISHED);
  VKS_comp_feature_free(&shape);

  // Neither shape nor row id asked for, with a search envelope: the caller
  // gets its one column; the statement carries row id and shape behind it
  // and no by-clause.
  Query only({"name"}, owner_ + ".parcels", "", " order by name");
  ASSERT_EQ(DB_stream_init_query_layer(s, &only.info, nullptr, nullptr, nullptr), 0);
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, nullptr), 0);
  EXPECT_EQ(n, 1);
  BoxFilter f(45, 45, 55, 55, SM_ET_OR_AI, 1);
  ASSERT_EQ(DB_stream_set_spatial_constraints(s, 1, &f.filter, sx(45), sy(45), sx(55), sy(55), 0), 0);
  void* one[1] = {name};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, one), 0);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, one, ind, nullptr, &row_id), 0);
  EXPECT_STREQ(name, "other");
  const std::string& text = s->statement_text;
  EXPECT_NE(text.find("select name , " + owner_ + ".parcels.objectid"), std::string::npos) << text;
  EXPECT_EQ(text.find("order by"), std::string::npos) << text;
  EXPECT_EQ(DB_stream_fetch_row(s, 0, one, ind, nullptr, &row_id), vak::VK_FINISHED);
  DB_stream_release(s);
}

TEST_F(StreamQuery, RowsAcrossBlocksWithLongValuesAndNulls) {
  // Blocks of 4 rows, 100 bytes of shape room a row: 11 rows cross two
  // block boundaries; lines of 200 points and blobs of 1,000 bytes are
  // longer than their room in the block, points and short blobs fit, and
  // NULLs sit among them, in every position of a block.
  struct Expected {
    std::string name;
    Bytes shape;       // the stored form; empty for no shape
    int32_t doc = -1;  // the blob's length; -1 for NULL
  };
  std::map<int32_t, Expected> expected;
  for (int32_t id = 1; id <= 11; ++id) {
    Expected& e = expected[id];
    e.name = "row " + std::to_string(id);
    std::vector<POINT> points;
    if (id % 3 == 0)
      for (int i = 0; i < 200; ++i) points.push_back({sx(id + i * 0.01), sy((i % 5) * 0.5)});
    else if (id % 3 == 1)
      points.push_back({sx(id), sy(id)});
    const ShapeCase shape(id % 3 == 0 ? "line" : "point", id % 3 == 0 ? FG_SHAPE_SIMPLE_LINE : FG_SHAPE_POINT,
                          points);
    row(id, e.name, points.empty() ? ShapeCase("nil", FG_SHAPE_NIL, {}) : shape);
    if (!points.empty()) e.shape = shape_store_test::stored_form(shape);
    e.doc = id % 4 == 0 ? 1000 : id % 4 == 1 ? 10 : -1;
    if (e.doc > 0)
      sql("UPDATE " + owner_ + ".parcels SET doc = decode(repeat(lpad(to_hex(objectid), 2, '0'), " +
          std::to_string(e.doc) + "), 'hex') WHERE objectid = " + std::to_string(id));
  }
  db_connection* c = open();
  db_stream* s = nullptr;
  db_stream_settings small = settings(60000, 400);
  small.spec[DB_MAXARRAYSIZE] = 4;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), small), 0);
  Query q({"objectid", "name", "doc", "shape"}, owner_ + ".parcels", "", " order by objectid");
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
  int32_t id = 0;
  char name[21] = {};
  std::vector<char> doc(60000);
  BLOB_DATA blob{0, doc.data()};
  COMPRESSED_FEATURE shape{};
  void* values[4] = {&id, name, &blob, &shape};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  int16_t ind[4];
  int32_t row_id = 0;
  std::map<int32_t, Expected> got;
  for (int rc = 0; (rc = DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id)) != vak::VK_FINISHED;) {
    ASSERT_EQ(rc, 0);
    SCOPED_TRACE(id);
    Expected& e = got[id];
    e.name = name;
    if (ind[3] == VK_IND_VALUE) {
      ASSERT_GT(VKS_get_compressed_buffer_size(&shape), 0);
      e.shape = stored_of(shape);
    } else {
      EXPECT_EQ(ind[3], VK_IND_NULL);
    }
    if (ind[2] == VK_IND_VALUE) {
      e.doc = blob.size;
      // Every byte of the blob is its row's id.
      EXPECT_EQ(std::count(doc.begin(), doc.begin() + blob.size, static_cast<char>(id)), blob.size);
    }
  }
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [key, e] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(got[key].name, e.name);
    EXPECT_EQ(got[key].doc, e.doc);
    EXPECT_EQ(got[key].shape, e.shape);
  }
  VKS_comp_feature_free(&shape);
  DB_stream_release(s);
}

// Reading ahead: blocks of 4 rows, the next ones read while the rows of one
// are handed out. The rows come in order and whole, with and without it:
// across a block with a line too long for its room and one with a numeric 0
// (the fetch reads the line and the number's text from the driver's row, so
// no block after either is read before it is reached), with another
// statement run on the connection between rows, with the stream closed
// while a block is being read, and with a row the server fails to give,
// which fails the fetch that reaches it after the rows before it.
TEST_F(StreamQuery, ReadingAheadHandsOutEveryRowInOrder) {
  std::map<int32_t, Bytes> expected;
  for (int32_t id = 1; id <= 23; ++id) {
    std::vector<POINT> points{{sx(id), sy(id)}};
    if (id == 18)
      for (int i = 1; i < 200; ++i) points.push_back({sx(id + i * 0.01), sy((i % 5) * 0.5)});
    const ShapeCase shape(id == 18 ? "line" : "point", id == 18 ? FG_SHAPE_SIMPLE_LINE : FG_SHAPE_POINT,
                          points);
    row(id, "row " + std::to_string(id), shape);
    expected[id] = shape_store_test::stored_form(shape);
  }
  db_connection* c = open();
  db_stream_settings small = settings(60000, 400);
  small.spec[DB_MAXARRAYSIZE] = 4;
  // Counts the table's rows on a stream of its own, on the same connection.
  const auto count_rows = [&]() {
    db_stream* other = nullptr;
    EXPECT_EQ(DB_stream_init(&other, c, reader_.c_str(), settings()), 0);
    Query q({"objectid"}, owner_ + ".parcels");
    EXPECT_EQ(DB_stream_init_query_layer(other, &q.info, nullptr, nullptr, nullptr), 0);
    int32_t id = 0;
    void* values[1] = {&id};
    int16_t ind[1];
    int32_t row_id = 0, n = 0;
    EXPECT_EQ(DB_stream_execute_query(other, 0, 0, values), 0);
    while (DB_stream_fetch_row(other, 0, values, ind, nullptr, &row_id) == 0) ++n;
    DB_stream_release(other);
    return n;
  };
  // A stream of blocks of 4 rows on the connection, reading ahead or not,
  // set up for `q`.
  const auto stream_for = [&](int32_t ahead, Query& q) {
    db_stream* s = nullptr;
    EXPECT_EQ(DB_stream_init(&s, c, reader_.c_str(), small), 0);
    EXPECT_EQ(DB_stream_set_read_ahead(s, ahead), 0);
    EXPECT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
    return s;
  };
  struct Case {
    const char* name;
    int32_t ahead;
    bool other_statements;  // after every third row
    int32_t close_after;    // rows read before the stream is closed; 0: all
  };
  const Case cases[] = {
      {"without reading ahead", 0, false, 0},
      {"reading ahead", 1, false, 0},
      {"reading ahead, other statements between rows", 1, true, 0},
      {"closed while a block is read", 1, false, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Query q({"objectid", "shape", "CAST(objectid - 10 AS numeric(12, 2))"}, owner_ + ".parcels", "",
            " order by objectid");
    db_stream* s = stream_for(k.ahead, q);
    int32_t id = 0;
    COMPRESSED_FEATURE shape{};
    double offset = 0;
    void* values[3] = {&id, &shape, &offset};
    ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
    int16_t ind[3];
    int32_t row_id = 0, read = 0, want = 1;
    for (int rc = 0; (rc = DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id)) != vak::VK_FINISHED;) {
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(id, want++);
      EXPECT_EQ(stored_of(shape), expected[id]) << id;
      EXPECT_EQ(offset, id - 10);
      if (k.other_statements && ++read % 3 == 0) {
        EXPECT_EQ(count_rows(), 23);
      }
      if (k.close_after > 0 && id == k.close_after) break;
    }
    EXPECT_EQ(want - 1, k.close_after > 0 ? k.close_after : 23);
    VKS_comp_feature_free(&shape);
    DB_stream_release(s);
    EXPECT_EQ(count_rows(), 23);
  }

  // 2,500 rows more over several of the driver's batches of 1,000: every
  // seventh a line too long for its room, so that blocks the driver must
  // still give sit among blocks read ahead, the long value anywhere in its
  // block. The same rows in the same order as without reading ahead.
  sql("INSERT INTO " + owner_ + ".parcels (objectid, name, shape, shape_vkx) SELECT g, 'mixed', p.shape, " +
      "p.shape_vkx FROM " + owner_ + ".parcels p, generate_series(30, 2529) g WHERE p.objectid = " +
      "CASE WHEN g % 7 = 0 THEN 18 ELSE 1 END");
  std::vector<int32_t> order[2];
  for (int32_t ahead : {0, 1}) {
    SCOPED_TRACE(ahead);
    Query q({"objectid", "shape"}, owner_ + ".parcels", "objectid >= 30");
    db_stream* s = stream_for(ahead, q);
    int32_t id = 0;
    COMPRESSED_FEATURE shape{};
    void* values[2] = {&id, &shape};
    ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
    int16_t ind[2];
    int32_t row_id = 0;
    while (DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id) == 0) {
      order[ahead].push_back(id);
      ASSERT_EQ(stored_of(shape), expected[id % 7 == 0 ? 18 : 1]) << id;
    }
    VKS_comp_feature_free(&shape);
    DB_stream_release(s);
  }
  EXPECT_EQ(order[0].size(), 2500u);
  EXPECT_EQ(order[1], order[0]);
  sql("DELETE FROM " + owner_ + ".parcels WHERE objectid >= 30");

  // 2,500 rows more, the driver's blocks of 1,000 rows from the server
  // among them: the row at 2,110 cannot be given (a division by zero), in
  // the server's third block.
  sql("INSERT INTO " + owner_ +
      ".parcels (objectid, name) SELECT g, 'more' FROM generate_series(100, 2599) g");
  int32_t before_failure[2] = {};
  for (int32_t ahead : {0, 1}) {
    SCOPED_TRACE(ahead);
    Query q({"objectid", "100 / (objectid - 2110)"}, owner_ + ".parcels", "objectid >= 100");
    db_stream* s = stream_for(ahead, q);
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, nullptr), 0);
    int32_t id = 0, quotient = 0;
    void* values[2] = {&id, &quotient};
    ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
    int16_t ind[2];
    int32_t row_id = 0, rows = 0;
    int rc = 0;
    while ((rc = DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id)) == 0) ++rows;
    EXPECT_EQ(rc, vak::VK_DBMS_ERROR);
    EXPECT_STREQ(DB_stream_get_xerr(s).text, "22012");
    before_failure[ahead] = rows;
    DB_stream_release(s);
    EXPECT_EQ(count_rows(), 2523);
  }
  EXPECT_EQ(before_failure[0], 2000);
  EXPECT_EQ(before_failure[1], before_failure[0]);
}

// Shapes cross the driver as hex text, which the driver writes in lower
// case from the server's hex output and in upper case from its escape
// output: both read back byte for byte, in the block (a point, a line of 6
// points) and beyond its room (lines of 7 and 200 points), among NULLs.
TEST_F(StreamQuery, ShapesReadWholeWhateverTheSessionsByteaOutput) {
  std::map<int32_t, Bytes> expected;
  for (const int32_t points : {0, 1, 6, 7, 200}) {
    std::vector<POINT> line;
    for (int i = 0; i < points; ++i) line.push_back({sx(points + i * 0.01), sy((i % 5) * 0.5 + 0.123)});
    const ShapeCase shape(points == 1 ? "point" : "line", points == 1 ? FG_SHAPE_POINT : FG_SHAPE_SIMPLE_LINE,
                          line);
    row(points + 1, "row", points == 0 ? ShapeCase("nil", FG_SHAPE_NIL, {}) : shape);
    expected[points + 1] = points == 0 ? Bytes() : shape_store_test::stored_form(shape);
  }
  for (const char* output : {"hex", "escape"}) {
    SCOPED_TRACE(output);
    ASSERT_TRUE(
        su_->exec("ALTER ROLE " + reader_ + " IN DATABASE " + database_ + " SET bytea_output = " + output))
        << su_->error();
    db_connection* c = open();
    db_stream* s = nullptr;
    // Blocks of 4 rows, 100 bytes of shape room a row.
    db_stream_settings small = settings(60000, 400);
    small.spec[DB_MAXARRAYSIZE] = 4;
    ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), small), 0);
    Query q({"objectid", "shape"}, owner_ + ".parcels", "", " order by objectid");
    ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
    int32_t id = 0;
    COMPRESSED_FEATURE shape{};
    void* values[2] = {&id, &shape};
    ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
    int16_t ind[2];
    int32_t row_id = 0;
    std::map<int32_t, Bytes> got;
    for (int rc = 0; (rc = DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id)) != vak::VK_FINISHED;) {
      ASSERT_EQ(rc, 0);
      got[id] = ind[1] == VK_IND_VALUE ? stored_of(shape) : Bytes();
    }
    EXPECT_EQ(got, expected);
    VKS_comp_feature_free(&shape);
    DB_stream_release(s);
  }
}

TEST_F(StreamQuery, RefusalsAndTheRecord) {
  row(1, "a", ShapeCase("point", FG_SHAPE_POINT, {{sx(5), sy(5)}}));
  db_connection* c = open();
  db_stream* s = nullptr;
  db_stream_settings big = settings(16);
  big.spec[DB_MAXARRAYSIZE] = 1000;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), big), 0);
  EXPECT_EQ(s->data != nullptr, true);
  EXPECT_EQ(DB_stream_set_operation_mode(s, 4), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(DB_stream_set_operation_mode(s, 3), 0);
  // Closing a stream that holds no query, twice, is harmless.
  EXPECT_EQ(DB_stream_close(s, 0, 0), s);
  EXPECT_EQ(DB_stream_close(s, 0, 0), s);
  EXPECT_EQ(DB_stream_get_operation_mode(s), 0);

  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::string table, where;
    int status;
  };
  const std::vector<Case> cases = {
      {"second statement in the where clause",
       {"name"},
       owner_ + ".parcels",
       "1=1; drop table x",
       vak::VK_INVALID_SQL},
      {"second statement in a column", {"name; drop table x"}, owner_ + ".parcels", "", vak::VK_INVALID_SQL},
      {"a table name that is no name", {"name"}, owner_ + ".\"parcels\"", "", vak::VK_INVALID_IDENTIFIER},
      {"a missing table", {"name"}, owner_ + ".nothing", "", vak::VK_TABLE_NOEXIST},
      {"a missing column", {"nothing"}, owner_ + ".parcels", "", vak::VK_ATTR_NOEXIST},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Query q(k.columns, k.table, k.where);
    EXPECT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), k.status);
  }
  EXPECT_EQ(DB_stream_init_query_layer(s, nullptr, nullptr, nullptr, nullptr),
            vak::VK_INVALID_QUERYINFO_OBJECT);
  // A missing table at prepare leaves the stream's error record empty.
  DB_stream_clear_xerr(s);
  EXPECT_EQ(DB_stream_prepare_sql(s, ("select x from " + owner_ + ".nothing").c_str(), 0),
            vak::VK_TABLE_NOEXIST);
  EXPECT_EQ(s->xerr.code, 0);
  // A versioned read without its table entries.
  Query q({"name"}, owner_ + ".parcels");
  MV_QUERY mv{};
  mv.kind = 2;
  EXPECT_EQ(DB_stream_init_query_layer(s, &q.info, &mv, nullptr, nullptr), vak::VK_INVALID_PARAM_VALUE);
  mv.kind = 1;  // a multiversion table without a state reads as plain
  EXPECT_EQ(DB_stream_init_query_layer(s, &q.info, &mv, nullptr, nullptr), 0);
  // The row's columns do not fit an attribute block of 16 bytes.
  char name[21];
  void* values[1] = {name};
  Query wide({"objectid", "name"}, owner_ + ".parcels");
  ASSERT_EQ(DB_stream_init_query_layer(s, &wide.info, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DB_stream_execute_query(s, 0, 0, values), vak::VK_ARRAY_BYTES_EXCEEDED);
  // A shape buffer below 8 x MAXARRAYSIZE (kept at 250): 2,000 bytes.
  DB_stream_release(s);
  db_stream_settings tiny = settings(60000, 1999);
  tiny.spec[DB_MAXARRAYSIZE] = 1000;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), tiny), 0);
  Query shaped({"shape"}, owner_ + ".parcels");
  ASSERT_EQ(DB_stream_init_query_layer(s, &shaped.info, nullptr, nullptr, nullptr), 0);
  COMPRESSED_FEATURE shape{};
  void* sv[1] = {&shape};
  EXPECT_EQ(DB_stream_execute_query(s, 0, 0, sv), vak::VK_INVALID_SHAPE_BUFFER);
  // Filters of another layer's table.
  owner_table("roads", "objectid integer, shape vakext.st_geometry",
              "SELECT ON " + owner_ + ".roads TO PUBLIC");
  layer(8, "roads", "shape", "NULL, 16, NULL, NULL, NULL, 1");
  BoxFilter f(0, 0, 10, 10, SM_ET_OR_AI, 1);
  std::snprintf(f.filter.table, sizeof f.filter.table, "%s.roads", owner_.c_str());
  std::snprintf(f.filter.column, sizeof f.filter.column, "shape");
  EXPECT_EQ(DB_stream_set_spatial_constraints(s, 1, &f.filter, sx(0), sy(0), sx(10), sy(10), 0),
            vak::VK_LAYER_MISMATCH);
  DB_stream_release(s);
}

}  // namespace

namespace {

// A statement runs before it is described: a table changed between the
// query's set-up and its execution fails at the execution as a prepare
// would fail (the text's own faults, the record left clear), and a refused
// privilege as an execution does (the record kept). The search statement
// runs at the first fetch and answers the same.
TEST_F(StreamQuery, ATableChangedAfterTheSetUpFailsAsAtPrepare) {
  row(1, "a", ShapeCase("point", FG_SHAPE_POINT, {{sx(5), sy(5)}}));
  db_connection* c = open();
  const std::string table = owner_ + ".parcels";
  struct Case {
    const char* name;
    std::string change, undo;
    bool search;
    int status;
    const char* sqlstate;  // kept in the stream's record
  };
  const std::vector<Case> cases = {
      {"select refused", "REVOKE SELECT ON " + table + " FROM PUBLIC",
       "GRANT SELECT ON " + table + " TO PUBLIC", false, vak::VK_DBMS_ERROR, "42501"},
      {"select refused, search", "REVOKE SELECT ON " + table + " FROM PUBLIC",
       "GRANT SELECT ON " + table + " TO PUBLIC", true, vak::VK_DBMS_ERROR, "42501"},
      {"column renamed away", "ALTER TABLE " + table + " RENAME COLUMN name TO gone",
       "ALTER TABLE " + table + " RENAME COLUMN gone TO name", false, vak::VK_ATTR_NOEXIST, ""},
      {"column renamed away, search", "ALTER TABLE " + table + " RENAME COLUMN name TO gone",
       "ALTER TABLE " + table + " RENAME COLUMN gone TO name", true, vak::VK_ATTR_NOEXIST, ""},
      {"table renamed away", "ALTER TABLE " + table + " RENAME TO parcels_away",
       "ALTER TABLE " + owner_ + ".parcels_away RENAME TO parcels", false, vak::VK_TABLE_NOEXIST, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    db_stream* s = nullptr;
    ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), settings()), 0);
    Query q({"objectid", "name"}, table);
    ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, nullptr), 0);
    BoxFilter f(0, 0, 10, 10, SM_ET_OR_AI, 1);
    std::snprintf(f.filter.table, sizeof f.filter.table, "%s", table.c_str());
    std::snprintf(f.filter.column, sizeof f.filter.column, "shape");
    if (k.search) {
      ASSERT_EQ(DB_stream_set_spatial_constraints(s, 1, &f.filter, sx(0), sy(0), sx(10), sy(10), 0), 0);
    }
    ASSERT_EQ(DB_trans_def_commit(c), 0);  // the set-up's locks go
    sql(k.change);
    int32_t id = 0;
    char name[21] = {};
    void* values[2] = {&id, name};
    int16_t indicators[2] = {};
    int status = DB_stream_execute_query(s, 0, 0, values);
    if (status == 0 && k.search) status = DB_stream_fetch_row(s, 0, values, indicators, nullptr, nullptr);
    EXPECT_EQ(status, k.status);
    EXPECT_STREQ(DB_stream_get_xerr(s).text, k.sqlstate);
    DB_stream_release(s);
    ASSERT_EQ(DB_trans_def_commit(c), 0);
    sql(k.undo);
  }
  // Unchanged, the same query reads its row.
  db_stream* s = nullptr;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), settings()), 0);
  Query q({"objectid", "name"}, table);
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, nullptr), 0);
  int32_t id = 0;
  char name[21] = {};
  void* values[2] = {&id, name};
  int16_t indicators[2] = {};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, indicators, nullptr, nullptr), 0);
  EXPECT_EQ(id, 1);
  EXPECT_STREQ(name, "a");
  EXPECT_EQ(DB_stream_fetch_row(s, 0, values, indicators, nullptr, nullptr), vak::VK_FINISHED);
  DB_stream_release(s);
}

TEST_F(StreamQuery, LogFileRestrictionAndAutoLog) {
  for (int32_t id = 1; id <= 6; ++id)
    row(id, std::string("r").append(std::to_string(id)),
        ShapeCase("point", FG_SHAPE_POINT, {{sx(10.0 * id), sy(10)}}));
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (1, '" +
      database_ + "', '" + owner_ + "', 'parcels', 'objectid', 7, 0)");
  db_connection* c = open();
  if (DB_log_system_tables_exist(c) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(c), 0);
  }
  ASSERT_EQ(DB_log_init(c), 0);
  const std::string target = owner_ + ".parcels";
  LOGFILE sel{};
  std::snprintf(sel.name, sizeof sel.name, "sel");
  std::snprintf(sel.target_table, sizeof sel.target_table, "%s", target.c_str());
  sel.flags = DB_LOG_PERSISTENT | DB_LOG_ROWID_VALUES;
  int32_t h = 0;
  ASSERT_EQ(DB_log_open(c, &sel, DB_LOG_WRITE_NEW, &h), 0);
  const int32_t chosen[] = {2, 4, 6};
  ASSERT_EQ(DB_log_add_id_list(c, h, chosen, 3), 0);
  ASSERT_EQ(DB_log_close(c, h), 0);
  ASSERT_EQ(DB_log_get_by_name(c, "sel", &sel), 0);

  // The query restricted to the log file's ids.
  db_stream* s = nullptr;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), settings()), 0);
  Query q({"objectid", "shape"}, target, "objectid < 6");
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, &sel, nullptr), 0);
  int32_t id = 0;
  COMPRESSED_FEATURE shape{};
  void* values[2] = {&id, &shape};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  std::set<int32_t> got;
  int16_t ind[2];
  int32_t row_id = 0;
  while (DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id) == 0) got.insert(id);
  EXPECT_EQ(got, (std::set<int32_t>{2, 4}));
  // A log file of another table does not fit the query.
  LOGFILE other = sel;
  std::snprintf(other.target_table, sizeof other.target_table, "%s.roads", owner_.c_str());
  EXPECT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, &other, nullptr), vak::VK_LAYER_MISMATCH);

  // Auto-log: the ids of the rows returned with the log flag, once each;
  // rows the filter rejects are not logged.
  LOGFILE out{};
  std::snprintf(out.name, sizeof out.name, "out");
  std::snprintf(out.target_table, sizeof out.target_table, "%s", target.c_str());
  out.flags = DB_LOG_PERSISTENT | DB_LOG_ROWID_VALUES;
  ASSERT_EQ(DB_log_open(c, &out, DB_LOG_WRITE_NEW, &h), 0);
  Query names({"name"}, target);
  ASSERT_EQ(DB_stream_init_query_layer(s, &names.info, nullptr, nullptr, nullptr), 0);
  BoxFilter f(15, 5, 45, 15, SM_ET_OR_AI, 1);
  ASSERT_EQ(DB_stream_set_spatial_constraints(s, 1, &f.filter, 2147483647, 2147483647, 0, 0, 0), 0);
  char name[21];
  void* one[1] = {name};
  ASSERT_EQ(DB_stream_execute_query(s, h, 0, one), 0);
  std::set<int32_t> returned;
  while (DB_stream_fetch_row(s, 1, one, ind, nullptr, &row_id) == 0) returned.insert(row_id);
  EXPECT_EQ(returned, (std::set<int32_t>{2, 3, 4}));
  ASSERT_EQ(DB_log_close(c, h), 0);
  const auto logged =
      su_->query("SELECT string_agg(vak_row_id::text, ',' ORDER BY vak_row_id) FROM " + reader_ + "." +
                 reader_ + "_vak_logfile_data d JOIN " + reader_ + "." + reader_ +
                 "_vak_logfiles l ON l.logfile_data_id = d.logfile_data_id WHERE "
                 "l.logfile_name = 'out'");
  ASSERT_TRUE(logged.has_value()) << su_->error();
  EXPECT_EQ((*logged)[0].value_or(""), "2,3,4");
  VKS_comp_feature_free(&shape);
  DB_stream_release(s);
}

}  // namespace

namespace {

TEST_F(StreamQuery, PlainTablesRowIdPseudoColumnAndConstraintsBeforeTheQuery) {
  row(3, "c", ShapeCase("point", FG_SHAPE_POINT, {{sx(5), sy(5)}}));
  owner_table("notes", "k integer, note text", "SELECT ON " + owner_ + ".notes TO PUBLIC");
  sql("INSERT INTO " + owner_ + ".notes VALUES (1, 'semi;colon'), (2, NULL)");
  db_connection* c = open();
  db_stream* s = nullptr;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), settings()), 0);
  // A table without a layer; a ';' inside a literal is part of the clause.
  Query q({"k", "note"}, owner_ + ".notes n", "n.note <> 'x;y' or n.note is null", " order by k");
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s->layer, nullptr);
  int32_t k = 0;
  char note[64] = {};
  void* values[2] = {&k, note};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  int16_t ind[2];
  int32_t row_id = 0;
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(k, 1);
  EXPECT_STREQ(note, "semi;colon");
  EXPECT_EQ(row_id, 0);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(ind[1], VK_IND_NULL);
  EXPECT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), vak::VK_FINISHED);

  // A clause whose last line ends in a comment keeps the order the query
  // adds behind it.
  for (const char* where : {"k > 0 -- c", "k > 0 /* c */", "k > 0\n-- c\n-- d"}) {
    SCOPED_TRACE(where);
    Query last({"k"}, owner_ + ".notes", where, " order by k desc");
    ASSERT_EQ(DB_stream_init_query_layer(s, &last.info, nullptr, nullptr, nullptr), 0);
    void* one[1] = {&k};
    ASSERT_EQ(DB_stream_execute_query(s, 0, 0, one), 0) << s->statement_text;
    ASSERT_EQ(DB_stream_fetch_row(s, 0, one, ind, nullptr, &row_id), 0);
    EXPECT_EQ(k, 2) << s->statement_text;
  }

  // VK_ROW_ID reads the table's registered row-id column. Neither column
  // takes the shape: the filter names the layer.
  BoxFilter f(0, 0, 10, 10, SM_ET_OR_AI, 1);
  EXPECT_EQ(DB_stream_set_spatial_constraints(s, 1, &f.filter, sx(0), sy(0), sx(10), sy(10), 0),
            vak::VK_LAYER_REQUIRED);
  std::snprintf(f.filter.table, sizeof f.filter.table, "%s.parcels", owner_.c_str());
  std::snprintf(f.filter.column, sizeof f.filter.column, "shape");
  Query ids({"VK_ROW_ID", "name"}, owner_ + ".parcels");
  ASSERT_EQ(DB_stream_init_query_layer(s, &ids.info, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(DB_stream_set_spatial_constraints(s, 1, &f.filter, sx(0), sy(0), sx(10), sy(10), 0), 0);
  // A new query drops the search envelope set before it: no SQL envelope
  // test, the filter still holds.
  ASSERT_EQ(DB_stream_init_query_layer(s, &ids.info, nullptr, nullptr, nullptr), 0);
  int32_t rid = 0;
  char name[21] = {};
  void* two[2] = {&rid, name};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, two), 0);
  ASSERT_EQ(DB_stream_fetch_row(s, 0, two, ind, nullptr, &row_id), 0);
  EXPECT_EQ(rid, 3);
  EXPECT_EQ(row_id, 3);
  EXPECT_EQ(s->statement_text.find("VK_EnvelopesIntersect"), std::string::npos) << s->statement_text;
  EXPECT_NE(s->statement_text.find(owner_ + ".parcels.objectid VK_ROW_ID"), std::string::npos)
      << s->statement_text;
  DB_stream_release(s);
}

}  // namespace

namespace {

TEST_F(StreamQuery, RasterColumnIsReadAsTheRastersId) {
  owner_table("pictures", "objectid integer, picture integer", "SELECT ON " + owner_ + ".pictures TO PUBLIC");
  owner_table("vak_blk_4", "block_data bytea", "");
  sql("INSERT INTO " + owner_ + ".pictures VALUES (1, 41)");
  sql("INSERT INTO vak.raster_columns (rastercolumn_id, database_name, owner, table_name, raster_column, "
      "cdate, "
      "base_rastercolumn_id, rastercolumn_mask) VALUES (4, '" +
      database_ + "', '" + owner_ + "', 'pictures', 'picture', 1, 0, 0)");
  db_connection* c = open();
  db_stream* s = nullptr;
  ASSERT_EQ(DB_stream_init(&s, c, reader_.c_str(), settings()), 0);
  Query q({"objectid", "picture"}, owner_ + ".pictures");
  // The tiles' table is not readable: no select right on the raster column.
  EXPECT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), vak::VK_NO_PERMISSIONS);
  sql("GRANT SELECT ON " + owner_ + ".vak_blk_4 TO PUBLIC");
  ASSERT_EQ(DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr), 0);
  int32_t id = 0;
  ASSERT_EQ(DB_stream_get_rastercolumn_id(s, &id), 0);
  EXPECT_EQ(id, 4);
  int16_t n = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(s, nullptr, &n, &defs, nullptr), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(defs[1].type, VK_RASTER);
  RASTERATTR raster{};
  void* values[2] = {&id, &raster};
  ASSERT_EQ(DB_stream_execute_query(s, 0, 0, values), 0);
  int16_t ind[2];
  int32_t row_id = 0;
  ASSERT_EQ(DB_stream_fetch_row(s, 0, values, ind, nullptr, &row_id), 0);
  EXPECT_EQ(raster.raster_id, 41);
  EXPECT_EQ(raster.leading_word, 0);
  // Constraints belong to the stream: replaced ones and the last are freed
  // (the leak checker watches).
  for (int i = 0; i < 2; ++i) {
    auto* constraint = static_cast<RASCONSTRAINT*>(std::calloc(1, sizeof(RASCONSTRAINT)));
    constraint->band_count = 1;
    constraint->band_numbers = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
    EXPECT_EQ(DB_stream_set_raster_constraint(s, constraint, i, i), 0);
  }
  DB_stream_release(s);
}

}  // namespace
