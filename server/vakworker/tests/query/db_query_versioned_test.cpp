// A multiversion table read by real workers in a state, in both encodings:
// the query commands (QueryLayer, ExecuteSql, NextBuffer), FetchRow and the
// column statistics see the rows of the state's lineage and no other, and
// a difference pair gives the rows the difference kind selects.
//
// The table mvq (base rows 1..6 named "b<id>") and its states:
//   7101 child of 0 on lineage 7101: adds 7, updates 2 to "u7101", deletes 3
//   7102 child of 7101 on lineage 7101: adds 8, deletes 7, updates 2 again
//        to "u7102"
//   7103 child of 0 on lineage 7103 (a sibling branch): adds 9, deletes 1
//        and 2
// written into the adds and deletes tables as the versioned edits write them.
//
// The multiversion layer mvl (layer 38; base rows 1..4 named "b<id>" at
// POINT(id id)) with state 7101's edits: adds 5, updates 2 to "u7101" at
// POINT(20 20), deletes 3; and plain, a table of no registration (rows 1 and
// 2 named "p<id>") whose objectid is no registered row id.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/multiversion.h"
#include "dbcore/connection.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "protocol/query_info.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/record_helpers.h"
#include "svrsys/regcache.h"
#include "svrsys/status.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "mqowner" + kTag;
const std::string kPassword = "versioned-query-pw";
const std::string kTable = kOwner + ".mvq";
constexpr int32_t kReg = 36;
const std::string kLayerTable = kOwner + ".mvl";
constexpr int32_t kLayerReg = 38;  // also the layer's id
constexpr int32_t kLayerFlags = 134217758;
const std::string kPlain = kOwner + ".plain";

std::unique_ptr<vak::testing::OdbcSession> superuser(const std::string& db) {
  const auto facts = vak::testing::pg_facts();
  if (!facts) return nullptr;
  auto s = std::make_unique<vak::testing::OdbcSession>();
  if (!s->connect(vak::testing::odbc_connection_string(
          *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), db)))
    return nullptr;
  return s;
}

// The multiversion layer mvl and the unregistered table plain.
std::string layer_fixture(vak::testing::OdbcSession& su) {
  const std::string o = kOwner, id = std::to_string(kLayerReg), db = wt::database();
  const std::vector<std::string> tables{
      "CREATE TABLE " + o +
          ".mvl (objectid integer, name varchar(20), shape vakext.st_geometry, shape_vkx "
          "bytea)",
      "ALTER TABLE " + o + ".mvl OWNER TO " + o,
      "GRANT ALL ON " + o + ".mvl TO vak",
      "CREATE TABLE " + o + ".plain (objectid integer, name varchar(20))",
      "ALTER TABLE " + o + ".plain OWNER TO " + o,
      "INSERT INTO " + o + ".plain VALUES (1, 'p1'), (2, 'p2')",
      "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
      "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
      "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
      "geometry_type, srid) VALUES ('" +
          db + "', '" + o + "', 'mvl', 'shape', 8, 1)",
      "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
      "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
      "optimal_array_size, stats_date, minimum_id) VALUES (" +
          id + ", '" + db + "', '" + o + "', 'mvl', 'shape', 0, 0, 0, 100, 100, 1000, 1, 0, NULL, " +
          std::to_string(kLayerFlags) + ", NULL, NULL, NULL, 1)",
      "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (" +
          id + ", '" + db + "', '" + o + "', 'mvl', 'objectid', 5, 0)",
  };
  for (const std::string& sql : tables)
    if (!su.exec(sql)) return sql + ": " + su.error();
  if (std::string e = wt::make_multiversion(kLayerReg, o, kPassword, "mvl"); !e.empty()) return e;
  const std::string a = o + ".a" + id, d = o + ".d" + id;
  const std::vector<std::string> rows{
      "UPDATE vak.table_registry SET object_flags = 13 WHERE registration_id = " + id,
      "INSERT INTO " + o +
          ".mvl (objectid, name, shape) SELECT g, 'b' || g, ST_GeomFromText('POINT(' || g || ' ' || g || "
          "')', "
          "1) FROM generate_series(1, 4) g",
      "INSERT INTO " + a +
          " (objectid, name, shape, vak_state_id) VALUES (5, 'a7101', ST_GeomFromText('POINT(5 5)', 1), "
          "7101), "
          "(2, 'u7101', ST_GeomFromText('POINT(20 20)', 1), 7101)",
      "INSERT INTO " + d +
          " (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (0, 2, 7101), (0, 3, 7101)",
  };
  for (const std::string& sql : rows)
    if (!su.exec(sql)) return sql + ": " + su.error();
  if (!wt::share_registration(kLayerReg, o, "mvl", "objectid", 13)) return std::string("shared registration");
  return std::string();
}

std::string fixture_status() {
  static const std::string status = [] {
    auto admin = superuser("");
    if (!admin) return std::string("superuser connection");
    admin->exec("DROP ROLE IF EXISTS " + kOwner);
    if (!admin->exec("CREATE ROLE " + kOwner + " LOGIN PASSWORD '" + kPassword + "'")) return admin->error();
    auto su = superuser(wt::database());
    if (!su) return std::string("superuser connection to the instance database");
    const std::string o = kOwner, id = std::to_string(kReg);
    const std::vector<std::string> tables{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        "CREATE TABLE " + o + ".mvq (objectid integer, name varchar(20))",
        "ALTER TABLE " + o + ".mvq OWNER TO " + o,
        "GRANT ALL ON SCHEMA " + o + " TO vak",
        "GRANT ALL ON " + o + ".mvq TO vak",
        "GRANT USAGE, CREATE ON SCHEMA vak TO " + o,
        "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (" +
            id + ", '" + wt::database() + "', '" + o + "', 'mvq', 'objectid', 1, 0)",
    };
    for (const std::string& sql : tables)
      if (!su->exec(sql)) return sql + ": " + su->error();
    if (std::string e = wt::make_multiversion(kReg, o, kPassword, "mvq"); !e.empty()) return e;
    const std::string a = o + ".a" + id, d = o + ".d" + id;
    const std::vector<std::string> rows{
        "UPDATE vak.table_registry SET object_flags = 9 WHERE registration_id = " + id,
        "INSERT INTO " + o + ".mvq SELECT g, 'b' || g FROM generate_series(1, 6) g",
        "INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, "
        "lineage_name) VALUES (7101, '" +
            o + "', LOCALTIMESTAMP(0), NULL, 0, 7101), (7102, '" + o +
            "', LOCALTIMESTAMP(0), NULL, 7101, 7101), (7103, '" + o + "', LOCALTIMESTAMP(0), NULL, 0, 7103)",
        "INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (7101, 0), (7101, 7101), (7101, "
        "7102), (7103, 0), (7103, 7103)",
        "INSERT INTO " + a +
            " (objectid, name, vak_state_id) VALUES (7, 'a7101', 7101), (2, 'u7101', 7101), "
            "(8, 'a7102', 7102), (2, 'u7102', 7102), (9, 'a7103', 7103)",
        "INSERT INTO " + d +
            " (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (0, 2, 7101), (0, 3, 7101), "
            "(7101, 7, 7102), (7101, 2, 7102), (0, 1, 7103), (0, 2, 7103)",
    };
    for (const std::string& sql : rows)
      if (!su->exec(sql)) return sql + ": " + su->error();
    if (!wt::share_registration(kReg, o, "mvq", "objectid", 9)) return std::string("shared registration");
    if (std::string e = layer_fixture(*su); !e.empty()) return e;
    return std::string();
  }();
  return status;
}

using Rows = std::set<std::string>;  // "id:name"

class VersionedQuery : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
    wt::StartOptions o;
    o.user = kOwner;
    o.password = kPassword;
    o.channel_kind = GetParam();
    w_ = wt::start(o);
    ASSERT_TRUE(w_ && w_->answered() && w_->reply().status == 0 && w_->ready());
    ch_ = w_->channel();
    stream_ = create_stream();
  }
  void TearDown() override {
    for (COLUMN_DEF* d : defs_) std::free(d);
  }

  int32_t read_long() {
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch_, &v), 0);
    return v;
  }
  void longs(std::initializer_list<int32_t> values) {
    for (int32_t v : values) EXPECT_EQ(CH_write_long(ch_, v), 0);
  }
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch_), 0);
    return read_long();
  }
  int32_t create_stream() {
    longs({44});
    const int32_t id = finish();
    for (int i = 0; i < 4; ++i) read_long();
    return id;
  }
  // StreamSetState: the read state, the other state and the difference type.
  int32_t set_state(int32_t state, int32_t other, int32_t type) {
    longs({119, stream_, state, other, type});
    return finish();
  }
  std::vector<COLUMN_DEF> read_columns() {
    int16_t n = 0;
    COLUMN_DEF* d = nullptr;
    EXPECT_EQ(CH_read_column_def(ch_, &n, &d), 0);
    defs_.push_back(d);
    // Each shape column's layer: its flags and coordinate reference.
    shape_layer_flags_.clear();
    for (int16_t i = 0; i < n; ++i) {
      if (d[i].type != VK_SHAPE) continue;
      shape_layer_flags_.push_back(read_long());
      FgCoordRef* ref = nullptr;
      EXPECT_EQ(FgCoordRefCreate(&ref), 0);
      EXPECT_EQ(CH_read_coordref(ch_, ref), 0);
      FgCoordRefFree(ref);
    }
    return std::vector<COLUMN_DEF>(d, d + n);
  }
  // The two columns of a row as "id:name".
  static std::string row_text(const ROW_POINTERS& row) {
    return std::to_string(*static_cast<int32_t*>(row.value_buffers[0])) + ":" +
           static_cast<const char*>(row.value_buffers[1]);
  }

  // QueryLayer of objectid and name, ExecuteSql and NextBuffer to the end.
  Rows query(const std::string& where) { return query_of(kTable, {"objectid", "name"}, where); }

  // A row as "id:name", then ":" and the shape's bytes in hex when the
  // query's third column is a shape.
  static std::string row_with_shape(const ROW_POINTERS& row, const std::vector<COLUMN_DEF>& cols) {
    std::string text = row_text(row);
    if (cols.size() < 3 || cols[2].type != VK_SHAPE) return text;
    if (row.indicators != nullptr && row.indicators[2] != VK_IND_VALUE) return text + ":null";
    const auto* f = static_cast<const COMPRESSED_FEATURE*>(row.value_buffers[2]);
    text += ":";
    char hex[3];
    for (int32_t i = 0; i < VKS_get_compressed_buffer_size(f); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", f->buffer[i]);
      text += hex;
    }
    return text;
  }

  // QueryLayer of `columns` of the table text, ExecuteSql and NextBuffer to
  // the end; the described columns into *described when given.
  Rows query_of(const std::string& table_text, std::vector<std::string> columns, const std::string& where,
                std::vector<COLUMN_DEF>* described = nullptr) {
    longs({53, stream_});
    EXPECT_EQ(CH_write_short(ch_, static_cast<int16_t>(columns.size())), 0);
    for (const std::string& c : columns) EXPECT_EQ(CH_write_string(ch_, c.c_str()), 0);
    std::string table = table_text;
    char* tables[1] = {table.data()};
    VK_SQL_CONSTRUCT c{1, tables, where.empty() ? nullptr : const_cast<char*>(where.c_str())};
    EXPECT_EQ(CH_write_construct(ch_, &c), 0);
    const int32_t rc = finish();
    if (rc != 0) return {"query " + std::to_string(rc)};
    std::vector<COLUMN_DEF> cols = read_columns();
    if (described != nullptr) *described = cols;
    longs({50, stream_});
    if (const int32_t ex = finish(); ex != 0) return {"execute " + std::to_string(ex)};
    Rows got;
    STREAM_BUFFER* sb = nullptr;
    EXPECT_EQ(SB_init(SB_READ_BUFFER, 4096, 65536, 512, GetParam(), &sb), 0);
    ROW_POINTERS row{};
    row.column_count = static_cast<int16_t>(cols.size());
    row.columns = cols.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    for (int guard = 0; guard < 100; ++guard) {
      longs({52, stream_});
      EXPECT_EQ(CH_flush(ch_), 0);
      if (const int r = SB_receive_buffer(ch_, sb); r != 0) {
        got.insert("buffer " + std::to_string(r));
        break;
      }
      while (SB_get_row(sb, &row) == 0) got.insert(row_with_shape(row, cols));
      if (SB_is_last(sb) == 1) break;
    }
    VKS_free_row_pointers(&row);
    SB_free(sb);
    return got;
  }

  // FetchRow of objectid and name: "id:name", or the return code.
  std::string fetch_row(int32_t id) {
    longs({57, stream_});
    EXPECT_EQ(CH_write_string(ch_, kTable.c_str()), 0);
    longs({id});
    EXPECT_EQ(CH_write_short(ch_, 2), 0);
    for (const char* c : {"objectid", "name"}) EXPECT_EQ(CH_write_string(ch_, c), 0);
    const int32_t rc = finish();
    if (rc != 0) return std::to_string(rc);
    std::vector<COLUMN_DEF> cols = read_columns();
    ROW_POINTERS row{};
    row.column_count = static_cast<int16_t>(cols.size());
    row.columns = cols.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    EXPECT_EQ(VKS_read_out_of_band_row(ch_, &row, 1), 0);
    const std::string got = row_text(row);
    VKS_free_row_pointers(&row);
    return got;
  }

  // StreamCalcAttributeStats of objectid: "count minimum maximum".
  std::string statistics(const std::string& table_text = kTable, const std::string& where = "") {
    std::string column = "objectid", table = table_text;
    char* columns[1] = {column.data()};
    char* tables[1] = {table.data()};
    VK_QUERYINFO info;
    VKS_initialize_queryinfo(&info);
    info.num_columns = 1;
    info.columns = columns;
    info.construct = VK_SQL_CONSTRUCT{1, tables, where.empty() ? nullptr : const_cast<char*>(where.c_str())};
    longs({189, stream_});
    EXPECT_EQ(CH_write_string(ch_, "objectid"), 0);
    longs({0x1 | 0x4 | 0x10});
    EXPECT_EQ(CH_write_query_info(ch_, &info), 0);
    longs({0});
    const int32_t rc = finish();
    if (rc != 0) return std::to_string(rc);
    double minimum = 0, maximum = 0;
    EXPECT_EQ(CH_read_lfloat(ch_, &minimum), 0);
    EXPECT_EQ(CH_read_lfloat(ch_, &maximum), 0);
    const int32_t count = read_long();
    return std::to_string(count) + " " + std::to_string(static_cast<int>(minimum)) + " " +
           std::to_string(static_cast<int>(maximum));
  }

  std::unique_ptr<wt::Worker> w_;
  CHANL_IO* ch_ = nullptr;
  int32_t stream_ = 0;
  std::vector<COLUMN_DEF*> defs_;
  std::vector<int32_t> shape_layer_flags_;  // of the last column reply
};

// Each state sees its lineage's rows: its own and its ancestors' edits,
// never a sibling branch's; the base state sees the base table.
TEST_P(VersionedQuery, EachStateReadsItsLineage) {
  struct Case {
    int32_t state;
    Rows rows;
    std::string statistics;  // count, minimum, maximum of objectid
  };
  const Case cases[] = {
      {0, {"1:b1", "2:b2", "3:b3", "4:b4", "5:b5", "6:b6"}, "6 1 6"},
      {7101, {"1:b1", "2:u7101", "4:b4", "5:b5", "6:b6", "7:a7101"}, "6 1 7"},
      {7102, {"1:b1", "2:u7102", "4:b4", "5:b5", "6:b6", "8:a7102"}, "6 1 8"},
      {7103, {"3:b3", "4:b4", "5:b5", "6:b6", "9:a7103"}, "5 3 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    ASSERT_EQ(set_state(c.state, c.state, 0), 0);
    EXPECT_EQ(query(""), c.rows);
    EXPECT_EQ(statistics(), c.statistics);
    // A where clause applies to the state's rows.
    Rows low;
    for (const std::string& r : c.rows)
      if (std::stoi(r) <= 2) low.insert(r);
    EXPECT_EQ(query("objectid <= 2"), low);
    // FetchRow finds exactly the rows the state sees, in their version.
    for (int32_t id = 1; id <= 9; ++id) {
      std::string expected = "-22";
      for (const std::string& r : c.rows)
        if (std::stoi(r) == id) expected = r;
      EXPECT_EQ(fetch_row(id), expected) << "row " << id;
    }
  }
}

// A difference pair reads the rows the difference type selects, through
// the query commands and the statistics alike.
TEST_P(VersionedQuery, DifferencePairs) {
  struct Case {
    const char* name;
    int32_t state, other, type;
    Rows rows;
  };
  const Case cases[] = {
      // Inserted by the read state above the common ancestor.
      {"inserted above the parent", 7102, 7101, 6, {"8:a7102"}},
      {"inserted against a sibling branch", 7102, 7103, 6, {"8:a7102"}},
      // The ancestor has nothing of its own above the common state: empty.
      {"inserted, read state the ancestor", 7101, 7102, 6, {}},
      // Unchanged by the read state, deleted by the other.
      {"unchanged here, deleted there", 7102, 7103, 2, {"1:b1"}},
      // Updated by the read state, deleted by the other.
      {"updated here, deleted there", 7102, 7103, 5, {"2:u7102"}},
      // Updated by the read state, unchanged by the other.
      {"updated here, unchanged there", 7103, 7101, 3, {}},
      {"updated here, unchanged there (none deleted)", 7101, 0, 3, {"2:u7101"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(set_state(c.state, c.other, c.type), 0);
    EXPECT_EQ(query(""), c.rows);
    // Ids are single digits: the text order is the numeric one.
    if (!c.rows.empty()) {
      EXPECT_EQ(statistics(), std::to_string(c.rows.size()) + " " +
                                  std::to_string(std::stoi(*c.rows.begin())) + " " +
                                  std::to_string(std::stoi(*c.rows.rbegin())));
    }
  }
  // Back to a plain read of the state: every row of its lineage again.
  ASSERT_EQ(set_state(7102, 7102, 0), 0);
  EXPECT_EQ(query("").size(), 6u);
}

// A table written with an alias ("mvl p", "mvl AS p") is the table it
// names in every step: in a state the aliased query reads the state's rows
// (its insert, update and delete seen) through the layer, exactly as the
// unaliased one, with the columns and the where clause written with the
// alias or without; the statistics of the aliased query agree. A plain
// table of no registration reads by its alias too.
TEST_P(VersionedQuery, AnAliasedTableIsTheTableItNames) {
  struct Case {
    int32_t state;
    std::vector<std::string> names;  // "id:name" of the rows the state sees
  };
  const Case cases[] = {{0, {"1:b1", "2:b2", "3:b3", "4:b4"}},
                        {7101, {"1:b1", "2:u7101", "4:b4", "5:a7101"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    ASSERT_EQ(set_state(c.state, c.state, 0), 0);
    std::vector<COLUMN_DEF> described;
    const Rows plain = query_of(kLayerTable, {"objectid", "name", "shape"}, "", &described);
    ASSERT_EQ(plain.size(), c.names.size()) << *plain.begin();
    ASSERT_EQ(described.size(), 3u);
    EXPECT_EQ(described[2].type, VK_SHAPE);
    EXPECT_EQ(shape_layer_flags_, std::vector<int32_t>{kLayerFlags});
    Rows names;
    for (const std::string& r : plain) names.insert(r.substr(0, r.find(':', r.find(':') + 1)));
    EXPECT_EQ(names, Rows(c.names.begin(), c.names.end()));
    Rows low;  // objectid <= 2
    for (const std::string& r : plain)
      if (std::stoi(r) <= 2) low.insert(r);
    const std::string stats = statistics(kLayerTable, "objectid <= 2");
    for (const std::string& table :
         {kLayerTable + " p", kLayerTable + " AS p", " " + kLayerTable + "\tas  P "}) {
      SCOPED_TRACE(table);
      for (const std::vector<std::string>& columns :
           {std::vector<std::string>{"p.objectid", "p.name", "p.shape"},
            std::vector<std::string>{"objectid", "name", "shape"}}) {
        std::vector<COLUMN_DEF> aliased;
        EXPECT_EQ(query_of(table, columns, "", &aliased), plain) << columns[0];
        ASSERT_EQ(aliased.size(), 3u);
        EXPECT_EQ(aliased[2].type, VK_SHAPE);
        EXPECT_EQ(shape_layer_flags_, std::vector<int32_t>{kLayerFlags});
        EXPECT_EQ(aliased[0].rowid_type, described[0].rowid_type);
      }
      EXPECT_EQ(query_of(table, {"p.objectid", "p.name", "p.shape"}, "p.objectid <= 2"), low);
      EXPECT_EQ(statistics(table, "p.objectid <= 2"), stats);
    }
  }
  std::vector<COLUMN_DEF> described;
  EXPECT_EQ(query_of(kPlain + " q", {"q.objectid", "q.name"}, "q.objectid = 2", &described), Rows{"2:p2"});
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].rowid_type, 3);
  EXPECT_EQ(query_of(kPlain + " AS q", {"objectid", "name"}, ""), (Rows{"1:p1", "2:p2"}));
  // What follows the name is one plain identifier, optionally after AS.
  for (const char* bad : {" q r", " AS", " q;"})
    EXPECT_EQ(query_of(kPlain + bad, {"objectid", "name"}, ""), Rows{"query -322"}) << bad;
}

// Each query on a stream stands on its own registration: after a query of
// the registered multiversion layer in a state, a query of a table of no
// registration on the same stream reads that table's rows with its own
// column descriptions (no registered row id, no shape), through no view and
// with no layer; and the layer's query afterwards is as before.
TEST_P(VersionedQuery, AQueryOfAnUnregisteredTableKeepsNothingOfTheQueryBefore) {
  ASSERT_EQ(set_state(7101, 7101, 0), 0);
  std::vector<COLUMN_DEF> first;
  const Rows layer_rows = query_of(kLayerTable, {"objectid", "name", "shape"}, "", &first);
  ASSERT_EQ(layer_rows.size(), 4u) << *layer_rows.begin();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].rowid_type, 2);  // the registered row id
  for (const char* text : {"plain", "plain q"}) {
    SCOPED_TRACE(text);
    std::vector<COLUMN_DEF> second;
    EXPECT_EQ(query_of(kOwner + "." + text, {"objectid", "name"}, "", &second), (Rows{"1:p1", "2:p2"}));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].type, VK_INTEGER);
    EXPECT_EQ(second[0].rowid_type, 3);
    EXPECT_EQ(second[1].type, VK_STRING);
    EXPECT_EQ(second[1].rowid_type, 3);
    // The layer's spatial column is no column of this table.
    EXPECT_EQ(query_of(kOwner + "." + text, {"objectid", "shape"}, ""), Rows{"query -38"});
  }
  EXPECT_EQ(query_of(kLayerTable, {"objectid", "name", "shape"}, ""), layer_rows);
}

INSTANTIATE_TEST_SUITE_P(Encodings, VersionedQuery, ::testing::Values(0, 1),
                         [](const auto& i) { return i.param == 0 ? "native" : "xdr"; });

}  // namespace
