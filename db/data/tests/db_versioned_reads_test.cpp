// The catalogue's column statistics, layer statistics and extents read a
// multiversion layer in a state through the FROM items the data layer makes
// for it, on a real server: state 1 updates row 1, deletes row 2 and adds
// row 3 of vak.roads; the base table keeps rows 1 and 2.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "db_versioned_fixture.h"
#include "dbcatalog/column_stats.h"
#include "dbcatalog/envelopes.h"
#include "dbcatalog/layer_stats.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/versioned_from.h"
#include "dbdata/lineage_texts.h"
#include "dbdata/mv_query.h"
#include "dbdata/states.h"
#include "svrsys/status.h"

namespace {

using dbdata_test::VersionedTable;

// A construct over the given tables with a where clause ("" for none).
struct Construct {
  std::vector<std::string> names;
  // Points into the strings held in names, so the pointers stay good only while this object lives
  // where it was built. A copied Construct would still point at the first one's strings.
  std::vector<char*> pointers;
  std::string where;
  VK_SQL_CONSTRUCT construct{};
  Construct(std::vector<std::string> tables, std::string clause)
      : names(std::move(tables)), where(std::move(clause)) {
    for (std::string& n : names) pointers.push_back(n.data());
    construct.num_tables = static_cast<int32_t>(pointers.size());
    construct.tables = pointers.data();
    // An empty clause is handed over as a null pointer, not as an empty string.
    construct.where_clause = where.empty() ? nullptr : where.data();
  }
};

class VersionedReads : public VersionedTable {
 protected:
  void SetUp() override {
    VersionedTable::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested again before the connection and reg_ are used.
    if (IsSkipped() || HasFatalFailure()) return;
    sql("CREATE TABLE vak.roads (objectid integer, name varchar(20), shape vakext.st_geometry, shape_vkx "
        "bytea)");
    sql("ALTER TABLE vak.roads OWNER TO vak");
    // The two base lines have lengths 10 and 5 and together span x 0..10 and y 0..5; the plain
    // reads in the tests expect these numbers.
    sql("INSERT INTO vak.roads (objectid, name, shape) VALUES (1, 'a', ST_GeomFromText('LINESTRING(0 0,10 "
        "0)', "
        "1)), (2, 'b', ST_GeomFromText('LINESTRING(0 0,0 5)', 1))");
    sql("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
        database_ + "', 'vak', 'roads', 'shape', 4, 1)");
    // The stored extent 1, 2, 3, 4 matches neither the base shapes nor those of state 1, so an
    // envelope answered from this row instead of from the shapes would fail the tests.
    sql("INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
        "minx, miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
        "optimal_array_size, stats_date, minimum_id) VALUES (7, '" +
        database_ + "', 'vak', 'roads', 'shape', 0, 1, 2, 3, 4, 1000, 1, 0, NULL, 4, NULL, NULL, NULL, 1)");
    // The copy keeps the database, owner and row id column of parcels. Its flags are set afresh
    // below because reg_ already carries VK_REG_MULTIVERSION, which roads has yet to earn.
    REGISTRATION roads = reg_;
    roads.registration_id = 6;
    std::snprintf(roads.table_name, sizeof roads.table_name, "roads");
    roads.object_flags = VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER;
    ASSERT_EQ(DB_registered_table_multiversion(c_, &roads, 1), 0);
    sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
        "object_flags, registration_date) VALUES (6, '" +
        database_ + "', 'vak', 'roads', 'objectid', 7, 0)");
    base_rows(1, 3);  // parcels 1..3, read unchanged in state 1

    // State 1 on a lineage of its own, and its edits of vak.roads.
    sql("INSERT INTO vak.states VALUES (1, 'vak', LOCALTIMESTAMP(0), NULL, 0, 1)");
    sql("INSERT INTO vak.state_lineages VALUES (1, 0), (1, 1)");
    // A deletes row with vak_state_id 0 hides a base row, and deleted_at names the state that hid
    // it. Row 1 is listed as well as row 2 because an update is a hidden old row plus a new one in
    // the adds table.
    sql("INSERT INTO vak.d6 (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (0, 1, 1), (0, 2, 1)");
    // State 1 therefore sees ids 1 and 3, with lengths 100 and 7. Row 3 runs downwards to y = -7,
    // so its share in an envelope shows in miny.
    sql("INSERT INTO vak.a6 (objectid, name, shape, vak_state_id) VALUES "
        "(1, 'a2', ST_GeomFromText('LINESTRING(0 0,100 0)', 1), 1), "
        "(3, 'c', ST_GeomFromText('LINESTRING(0 0,0 -7)', 1), 1)");
    ASSERT_EQ(DB_layer_get_info(c_, nullptr, 7, &layer_), 0);
  }
  void TearDown() override {
    // The lineage text is the one heap block that read_ owns; its tables pointer borrows the
    // storage of tables_. After a skipped SetUp the pointer is still null and free does nothing.
    std::free(read_.lineage_sql);
    VersionedTable::TearDown();
  }

  // The standard read of state 1 over the construct's tables (each
  // "vak.<name>" with its registration id) and its items.
  DB_VERSIONED_FROM items(const Construct& c, const std::vector<int32_t>& ids) {
    STATE st{};
    // Checks in this helper are EXPECT, since the ASSERT macros can only return from a void
    // function; after a failure it runs on to the end.
    EXPECT_EQ(DB_state_get_by_id(c_, 1, 1, &st), 0);
    // A test may call this more than once, so the text of the previous call is freed before the
    // record is cleared and the pointer lost.
    std::free(read_.lineage_sql);
    read_ = MV_QUERY{};
    read_.kind = MV_KIND_STANDARD;
    read_.state_id = 1;
    read_.lineage_name = st.lineage_name;
    // Clearing the record leaves 0 here, while a record emptied by DB_mv_query_free holds -1, so
    // the value is set by hand.
    read_.layer_table = -1;
    // The last id is passed as the registration, so callers list roads last: both {6} and {5, 6}
    // give 6.
    EXPECT_EQ(DB_state_lineage_string(c_, &st, nullptr, ids.back(), &read_.lineage_sql, 0, 0), 0);
    std::free(st.lineage);
    tables_.assign(ids.size(), MV_TABLE{});
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::snprintf(tables_[i].table_name, sizeof tables_[i].table_name, "%s", c.names[i].c_str());
      tables_[i].registration_id = ids[i];
      std::strcpy(tables_[i].rowid_column, "objectid");
      // Dropping the four characters of "vak." turns "vak.roads" into the alias "roads", the name
      // by which the join clause "parcels.objectid = roads.objectid" refers to it.
      std::snprintf(tables_[i].alias, sizeof tables_[i].alias, "%s", c.names[i].substr(4).c_str());
    }
    // Taken after the assign above, which may move the vector's storage.
    read_.tables = tables_.data();
    read_.table_count = static_cast<int32_t>(ids.size());
    DB_VERSIONED_FROM from;
    EXPECT_EQ(db_mv_versioned_from(c_, &read_, &c.construct, &from), 0) << DB_instance_get_xerr(c_).message;
    return from;
  }

  LAYER* layer_ = nullptr;
  MV_QUERY read_{};
  std::vector<MV_TABLE> tables_;
};

TEST_F(VersionedReads, ColumnStatisticsReadTheStatesRows) {
  Construct roads({"vak.roads"}, "");
  const DB_VERSIONED_FROM from = items(roads, {6});
  ASSERT_EQ(from.items.size(), 1u);
  EXPECT_NE(from.items[0].find("roads"), std::string::npos);

  struct Case {
    const char* what;
    const DB_VERSIONED_FROM* versioned;
    int32_t count;
    double maximum, average;
    std::vector<std::string> names;
  };
  // Both reads count two rows, so the count alone cannot tell them apart. Base ids 1 and 2 average
  // 1.5, while ids 1 and 3 of state 1 have maximum 3 and average 2.
  const Case cases[] = {{"base table", nullptr, 2, 2, 1.5, {"a", "b"}},
                        {"state 1", &from, 2, 3, 2, {"a2", "c"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    COLUMN_STATS s;
    int32_t size = 0;
    ASSERT_EQ(DB_table_calculate_stats_versioned(c_, "objectid",
                                                 DB_STATS_COUNT | DB_STATS_MAXIMUM | DB_STATS_AVERAGE,
                                                 &roads.construct, k.versioned, nullptr, 0, &size, &s),
              0)
        << DB_instance_get_xerr(c_).message;
    EXPECT_EQ(s.count, k.count);
    EXPECT_EQ(s.maximum, k.maximum);
    EXPECT_EQ(s.average, k.average);
    ASSERT_EQ(DB_table_calculate_stats_versioned(c_, "name", DB_STATS_DISTRIBUTION, &roads.construct,
                                                 k.versioned, nullptr, 0, &size, &s),
              0);
    ASSERT_NE(s.distribution, nullptr);
    // The vectors are compared in order, so this also fixes the order in which the distribution
    // lists its values.
    std::vector<std::string> names;
    for (const DISTINCT_VALUE& v : s.distribution->values) names.push_back(v.text);
    EXPECT_EQ(names, k.names);
  }
  // The int-kind entry point carries no items: a versioned kind is refused.
  COLUMN_STATS s;
  int32_t size = 0;
  EXPECT_EQ(DB_table_calculate_stats_by_logfile(c_, "objectid", DB_STATS_COUNT, &roads.construct, 2, nullptr,
                                                0, &size, &s),
            vak::VK_NOT_SUPPORTED);
}

TEST_F(VersionedReads, EnvelopesReadTheStatesShapes) {
  Construct roads({"vak.roads"}, "");
  const DB_VERSIONED_FROM from = items(roads, {6});
  VK_ENVELOPE e{};
  double lz = 0, hz = 0;
  ASSERT_EQ(DB_layer_calculate_envelope_versioned(c_, layer_, &roads.construct, &from, 0, &e, &lz, &hz), 0)
      << DB_instance_get_xerr(c_).message;
  // The lines (0 0,100 0) and (0 0,0 -7) give x 0..100 and y -7..0.
  EXPECT_EQ(e.minx, 0.0);
  EXPECT_EQ(e.miny, -7.0);
  EXPECT_EQ(e.maxx, 100.0);
  EXPECT_EQ(e.maxy, 0.0);
  // The whole-layer flag of a versioned read still reads the state.
  ASSERT_EQ(DB_layer_calculate_envelope_versioned(c_, layer_, &roads.construct, &from, 1, &e, &lz, &hz), 0);
  // The base shapes would give 10 here and the stored extent 3.
  EXPECT_EQ(e.maxx, 100.0);
  // A plain read sees the base table.
  ASSERT_EQ(DB_layer_calculate_envelope_versioned(c_, layer_, &roads.construct, nullptr, 0, &e, &lz, &hz), 0);
  EXPECT_EQ(e.maxx, 10.0);
  EXPECT_EQ(e.maxy, 5.0);
  EXPECT_EQ(DB_layer_calculate_envelope(c_, layer_, &roads.construct, 2, 0, &e, &lz, &hz),
            vak::VK_NOT_SUPPORTED);
}

TEST_F(VersionedReads, LayerStatisticsReadTheBaseAloneAndTheStateInAJoin) {
  // The layer's table alone is read from the base table.
  Construct alone({"vak.roads"}, "");
  DB_VERSIONED_FROM from = items(alone, {6});
  LAYER_STATS s{};
  ASSERT_EQ(DB_layer_get_stats_versioned(c_, 7, &alone.construct, &from, nullptr, &s), 0)
      << DB_instance_get_xerr(c_).message;
  // The items are passed but must not be used: state 1 would give a largest id of 3 and a length
  // of 100. The count is 2 either way.
  EXPECT_EQ(s.total_count, 2);
  EXPECT_EQ(s.max_fid, 2);
  EXPECT_EQ(s.max_length, 10.0);

  // Joined with another multiversion table, both are read in state 1.
  Construct joined({"vak.parcels", "vak.roads"}, "parcels.objectid = roads.objectid");
  // Ids pair with the construct's tables by position, so 5 goes with parcels and 6 with roads.
  from = items(joined, {5, 6});
  ASSERT_EQ(from.items.size(), 2u);
  ASSERT_EQ(DB_layer_get_stats_versioned(c_, 7, &joined.construct, &from, nullptr, &s), 0)
      << DB_instance_get_xerr(c_).message;
  // Roads 1 and 3 each find their parcel among the unchanged rows 1..3. Base roads would stop at
  // id 2, with lengths 10 and 5.
  EXPECT_EQ(s.total_count, 2);
  EXPECT_EQ(s.min_fid, 1);
  EXPECT_EQ(s.max_fid, 3);
  EXPECT_EQ(s.max_length, 100.0);
  EXPECT_EQ(s.min_length, 7.0);
  // Without items the join cannot be read in a state.
  EXPECT_EQ(DB_layer_get_stats_by_logfile(c_, 7, &joined.construct, 2, nullptr, &s), vak::VK_NOT_SUPPORTED);
}

}  // namespace
