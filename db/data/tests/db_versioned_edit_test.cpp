// Versioned updates and deletes on a real server: the adds and deletes rows
// each kind of row gets, in-place updates of the state's own versions,
// columns carried whole, the ordered form, batches, calls that fail whole,
// and no commit inside a user transaction (seen from a second connection).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_versioned_fixture.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "dbdata/versioned_edit.h"
#include "protocol/compressed_feature.h"
#include "svrsys/status.h"
#include "testing/feature_fixtures.h"

namespace {

using dbdata_test::VersionedTable;
using vak::feature::test::Feature;

// A compressed line from plane points (srid 1: origin -1000/-2000, 1000 units).
void line(Feature& f, std::vector<std::pair<double, double>> points) {
  std::vector<POINT> p;
  for (auto [x, y] : points)
    p.push_back({static_cast<int32_t>((x + 1000) * 1000), static_cast<int32_t>((y + 2000) * 1000)});
  f.set(FG_SHAPE_SIMPLE_LINE, p);
  ASSERT_EQ(FgsNvelop(&f.f.shape), 0);
  ASSERT_EQ(VKS_feature_compress(&f.f, 0), 0);
}

class VersionedEdit : public VersionedTable {
 protected:
  // Sets the name of one row through the set-row form.
  int rename(int32_t row, int32_t in_state, const std::string& lineage, const char* name) {
    const COLUMN_DEF cols[] = {column("name", VK_STRING, 20)};
    if (const int r = DB_stream_set_row_state_init(stream_, &reg_, 1, cols, row); r != 0) return r;
    int16_t flags[] = {2};
    void* values[] = {const_cast<char*>(name)};
    const int r = DB_stream_execute_update_state(stream_, &reg_, &state(in_state, lineage), flags, values, 0);
    EXPECT_EQ(r, 0) << DB_stream_get_xerr(stream_).message;
    return r;
  }
};

TEST_F(VersionedEdit, UpdatesReplaceOlderVersionsAndChangeTheStatesOwnInPlace) {
  base_rows(1, 4);
  // A 150,000-byte document and a date on row 2: carried whole into its new versions.
  sql("UPDATE vak.parcels SET doc = decode(repeat('0123456789abcdef', 18750), 'hex') || '\\x00ff'::bytea, "
      "born = "
      "'2001-02-03' WHERE objectid = 2");
  const std::string doc = one("SELECT md5(doc) FROM vak.parcels WHERE objectid = 2");

  // The base row updated in state 5 (lineage 0, 3, 5).
  ASSERT_EQ(rename(2, 5, "0,3,5", "five"), 0);
  EXPECT_EQ(adds(), "2:5");
  EXPECT_EQ(deletes(), "0,2,5");
  EXPECT_EQ(one("SELECT name FROM vak.parcels WHERE objectid = 2"), "n2");
  EXPECT_EQ(one("SELECT md5(doc) || ' ' || born || ' ' || area FROM vak.a5 WHERE objectid = 2"),
            doc + " 2001-02-03 2");

  // Again in state 5: in place, nothing more written.
  ASSERT_EQ(rename(2, 5, "0,3,5", "five b"), 0);
  EXPECT_EQ(adds(), "2:5");
  EXPECT_EQ(deletes(), "0,2,5");
  EXPECT_EQ(view("0,3,5"), "1:n1 2:five b 3:n3 4:n4");
  EXPECT_EQ(view("0,3"), "1:n1 2:n2 3:n3 4:n4");

  // A version of state 3 replaced in its child state 5.
  ASSERT_EQ(rename(3, 3, "0,3", "three"), 0);
  ASSERT_EQ(rename(3, 5, "0,3,5", "three in 5"), 0);
  EXPECT_EQ(adds(), "2:5 3:3 3:5");
  EXPECT_EQ(deletes(), "0,2,5 0,3,3 3,3,5");
  EXPECT_EQ(view("0,3"), "1:n1 2:n2 3:three 4:n4");
  EXPECT_EQ(view("0,3,5"), "1:n1 2:five b 3:three in 5 4:n4");
  // A sibling of 5 still sees state 3's version.
  EXPECT_EQ(view("0,3,6"), "1:n1 2:n2 3:three 4:n4");
}

TEST_F(VersionedEdit, WhereAndByIdFormsAndTheirEmptyAnswers) {
  base_rows(1, 6);
  const COLUMN_DEF cols[] = {column("name", VK_STRING, 20), column("area", VK_DOUBLE)};
  ASSERT_EQ(DB_stream_update_state_init(stream_, &reg_, 2, cols, " where area > 4"), 0);
  double area = 0.5;
  int16_t flags[] = {2, 2};
  void* values[] = {const_cast<char*>("big"), &area};
  ASSERT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(5, "0,5"), flags, values, 0), 0);
  EXPECT_EQ(view("0,5"), "1:n1 2:n2 3:n3 4:n4 5:big 6:big");
  // The rows no longer qualify: -1005, and nothing was written.
  EXPECT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(5, "0,5"), flags, values, 0),
            vak::VK_NO_ROWS_UPDATED);
  EXPECT_EQ(adds(), "5:5 6:5");

  // By id: the row id is the last value; a missing id is not an error.
  const COLUMN_DEF by_id[] = {column("name", VK_STRING, 20), column("objectid", VK_INTEGER)};
  ASSERT_EQ(DB_stream_update_row_state_init(stream_, &reg_, 2, by_id), 0);
  for (int32_t id : {1, 77, 5}) {
    int16_t f[] = {2, 2};
    void* v[] = {const_cast<char*>("by id"), &id};
    EXPECT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(5, "0,5"), f, v, 0), 0) << id;
  }
  EXPECT_EQ(view("0,5"), "1:by id 2:n2 3:n3 4:n4 5:by id 6:big");

  // Refusals of the where text.
  EXPECT_EQ(DB_stream_update_state_init(stream_, &reg_, 2, cols, "area > 1; drop table vak.parcels"),
            vak::VK_INVALID_SQL);
  EXPECT_EQ(DB_stream_update_state_init(stream_, &reg_, 2, cols, "nosuchcolumn > 1"), vak::VK_ATTR_NOEXIST);
}

// A literal id list after the row-id column reaches the server as bound
// values (the statement text holds one "?" per id, never the ids), in the
// update's where form and the delete's alike; a sub-select, another column
// or a list of anything but integers runs as written.
TEST_F(VersionedEdit, LiteralIdListsOfAWhereClauseAreBoundValues) {
  base_rows(1, 6);
  struct Case {
    const char* where;
    const char* bound;  // the list as the statement holds it, or null: as written
    const char* updated;
  };
  const Case cases[] = {
      {"objectid IN (1, 2,3)", "objectid IN (?,?,?)", "1 2 3"},
      {"area > 4 AND objectid IN (4,5, 6)", "objectid IN (?,?,?)", "5 6"},
      {"objectid IN (SELECT objectid FROM vak.parcels WHERE area < 3)", nullptr, "1 2"},
      {"name IN ('n4', 'n6')", nullptr, "4 6"},
      {"objectid IN (2, 2.5)", nullptr, "2"},
      {"objectid IN (99999999999)", nullptr, ""},
  };
  int32_t state_id = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    const std::string lineage = "0," + std::to_string(++state_id);
    const std::string in_state = std::to_string(state_id);
    const COLUMN_DEF cols[] = {column("name", VK_STRING, 20)};
    ASSERT_EQ(DB_stream_update_state_init(stream_, &reg_, 1, cols, k.where), 0);
    int16_t flags[] = {2};
    void* values[] = {const_cast<char*>("set")};
    const int r = DB_stream_execute_update_state(stream_, &reg_, &state(state_id, lineage), flags, values, 0);
    EXPECT_EQ(r, std::string(k.updated).empty() ? vak::VK_NO_ROWS_UPDATED : 0)
        << DB_stream_get_xerr(stream_).message;
    const std::string text = stream_->statement_text;
    if (k.bound != nullptr) {
      EXPECT_NE(text.find(k.bound), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(k.where), std::string::npos) << text;
    }
    EXPECT_EQ(one("SELECT coalesce(string_agg(objectid::text, ' ' ORDER BY objectid), '') FROM vak.a5 WHERE "
                  "vak_state_id = " +
                  in_state),
              k.updated);

    // The same clause deletes the same rows, its list bound the same way.
    const std::string deleted_in = std::to_string(state_id + 100);
    const int d =
        DB_stream_delete_state_where(stream_, &reg_, k.where, &state(state_id + 100, "0," + deleted_in));
    EXPECT_EQ(d, std::string(k.updated).empty() ? vak::VK_NO_ROWS_DELETED : 0);
    const std::string deleted = stream_->statement_text;
    EXPECT_NE(deleted.find(k.bound != nullptr ? k.bound : k.where), std::string::npos) << deleted;
    EXPECT_EQ(
        one("SELECT coalesce(string_agg(vak_deletes_row_id::text, ' ' ORDER BY vak_deletes_row_id), '') "
            "FROM vak.d5 WHERE deleted_at = " +
            deleted_in),
        k.updated);
  }
}

// With a log handle the ids of the rows updated in the state go to that
// log file: every row of a where form, the named row of a by-id form, and
// nothing for an id the state does not see.
TEST_F(VersionedEdit, UpdatedRowIdsGoToTheAutoLogFile) {
  base_rows(1, 6);
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (5, '" +
      database_ + "', 'vak', 'parcels', 'objectid', 7, 0)");
  if (DB_log_system_tables_exist(c_) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(c_), 0);
  }
  ASSERT_EQ(DB_log_init(c_), 0);
  LOGFILE log{};
  std::snprintf(log.name, sizeof log.name, "%s", "edits");
  std::snprintf(log.target_table, sizeof log.target_table, "%s", "parcels");
  log.flags = 1;
  int32_t handle = 0;
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_WRITE_NEW, &handle), 0);

  const COLUMN_DEF cols[] = {column("name", VK_STRING, 20)};
  ASSERT_EQ(DB_stream_update_state_init(stream_, &reg_, 1, cols, "area > 4"), 0);
  int16_t flags[] = {2, 2};
  void* values[] = {const_cast<char*>("big"), nullptr};
  ASSERT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(5, "0,5"), flags, values, handle), 0)
      << DB_stream_get_xerr(stream_).message;
  const COLUMN_DEF by_id[] = {column("name", VK_STRING, 20), column("objectid", VK_INTEGER)};
  ASSERT_EQ(DB_stream_update_row_state_init(stream_, &reg_, 2, by_id), 0);
  for (int32_t id : {2, 77}) {
    values[1] = &id;
    ASSERT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(5, "0,5"), flags, values, handle), 0)
        << id;
  }
  ASSERT_EQ(DB_log_close(c_, handle), 0);
  EXPECT_EQ(view("0,5"), "1:n1 2:big 3:n3 4:n4 5:big 6:big");

  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_READ, &handle), 0);
  std::vector<int32_t> ids(16);
  int32_t n = 0;
  const int r = DB_log_get_id_list(c_, handle, 16, ids.data(), &n);
  EXPECT_TRUE(r == 0 || r == vak::VK_FINISHED) << r;
  ids.resize(static_cast<std::size_t>(n));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 5, 6}));
  EXPECT_EQ(DB_log_close(c_, handle), 0);
}

TEST_F(VersionedEdit, OrderedRowsComeInIdOrderAndAnyOtherIsRefused) {
  base_rows(1, 14);
  const COLUMN_DEF cols[] = {column("name", VK_STRING, 20), column("objectid", VK_INTEGER)};
  const int32_t ids[] = {12, 7, 9};
  ASSERT_EQ(DB_stream_update_ordered_state_init(stream_, &reg_, ids, 3, 2, cols, &state(5, "0,5")), 0);
  const struct {
    int32_t id;
    int expect;
  } calls[] = {{7, 0}, {10, vak::VK_UNEXPECTED_ROW}, {12, 0}, {12, vak::VK_FINISHED}};
  for (const auto& call : calls) {
    int32_t id = call.id;
    int16_t flags[] = {2, 2};
    void* values[] = {const_cast<char*>("ordered"), &id};
    EXPECT_EQ(DB_stream_execute_update_state(stream_, &reg_, &mv_, flags, values, 0), call.expect) << call.id;
  }
  // Row 9 was passed by the refused call and left as it was.
  EXPECT_EQ(adds(), "7:5 12:5");
  // 151 ids work the same way.
  std::vector<int32_t> many;
  for (int32_t i = 1; i <= 151; ++i) many.push_back(i);
  ASSERT_EQ(DB_stream_update_ordered_state_init(stream_, &reg_, many.data(), 151, 2, cols, &state(6, "0,6")),
            0);
  int32_t id = 1;
  int16_t flags[] = {2, 2};
  void* values[] = {const_cast<char*>("first"), &id};
  EXPECT_EQ(DB_stream_execute_update_state(stream_, &reg_, &mv_, flags, values, 0), 0);
  EXPECT_EQ(view("0,6").substr(0, 12), "1:first 2:n2");
}

TEST_F(VersionedEdit, AFailedUpdateCommitsNothingAndRollsBackWhole) {
  base_rows(1, 3);
  // Too long for varchar(20): the first row's copy and deletes row are made, then its update fails.
  const COLUMN_DEF wide[] = {column("name", VK_STRING, 60)};
  ASSERT_EQ(DB_stream_update_state_init(stream_, &reg_, 1, wide, ""), 0);
  int16_t flags[] = {2};
  void* values[] = {const_cast<char*>("a name far too long for the column")};
  EXPECT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(5, "0,5"), flags, values, 0),
            vak::VK_DBMS_ERROR);
  EXPECT_NE(std::string(DB_stream_get_xerr(stream_).message), "");
  EXPECT_EQ(su_->scalar("SELECT count(*) FROM vak.a5").value_or(""), "0");
  ASSERT_EQ(DB_trans_updt_rollback(c_), 0);
  EXPECT_EQ(adds(), "");
  EXPECT_EQ(deletes(), "");
  EXPECT_EQ(view("0,5"), "1:n1 2:n2 3:n3");
}

TEST_F(VersionedEdit, DeletesHideOlderVersionsAndRemoveTheStatesOwn) {
  base_rows(1, 4);
  sql("INSERT INTO vak.a5 (objectid, name, area, vak_state_id) VALUES (9, 'new', 9, 5)");
  ASSERT_EQ(rename(3, 5, "0,5", "three"), 0);
  // A base row, a row inserted in the state, a row the state replaced.
  const int32_t ids[] = {2, 9, 3};
  ASSERT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, ids, 3, &state(5, "0,5")), 0);
  EXPECT_EQ(adds(), "");
  EXPECT_EQ(deletes(), "0,2,5 0,3,5");
  EXPECT_EQ(view("0,5"), "1:n1 4:n4");
  EXPECT_EQ(view("0"), "1:n1 2:n2 3:n3 4:n4");
  EXPECT_EQ(one("SELECT count(*) FROM vak.parcels"), "4");
  // Nothing left to delete.
  EXPECT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, ids, 3, &state(5, "0,5")), vak::VK_NO_ROWS_DELETED);
  EXPECT_EQ(DB_stream_delete_state_where(stream_, &reg_, "where objectid > 100", &state(5, "0,5")),
            vak::VK_NO_ROWS_DELETED);
  EXPECT_EQ(DB_stream_delete_state_where(stream_, &reg_, "objectid = 1; delete from vak.parcels", &mv_),
            vak::VK_INVALID_SQL);
}

TEST_F(VersionedEdit, DeletesAreWrittenInBatches) {
  base_rows(1, 400);
  // 160 rows of state 6's own, 250 older rows in one delete.
  const COLUMN_DEF cols[] = {column("name", VK_STRING, 20)};
  ASSERT_EQ(DB_stream_update_state_init(stream_, &reg_, 1, cols, "objectid > 240"), 0);
  int16_t flags[] = {2};
  void* values[] = {const_cast<char*>("own")};
  ASSERT_EQ(DB_stream_execute_update_state(stream_, &reg_, &state(6, "0,6"), flags, values, 0), 0);
  ASSERT_EQ(
      DB_stream_delete_state_where(stream_, &reg_, "objectid <= 250 OR objectid > 240", &state(6, "0,6")), 0);
  std::vector<int32_t> hidden, removed;
  db_stream_state_delete_batches(stream_, &hidden, &removed);
  EXPECT_EQ(hidden, (std::vector<int32_t>{100, 100, 40}));
  EXPECT_EQ(removed, (std::vector<int32_t>{150, 10}));
  EXPECT_EQ(one("SELECT count(*) FROM vak.a5"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vak.d5 WHERE deleted_at = 6"), "400");
  EXPECT_EQ(view("0,6"), "");
  // 250 base rows: 100, 100, 50.
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 250; ++i) ids.push_back(i);
  ASSERT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, ids.data(), 250, &state(7, "0,7")), 0);
  db_stream_state_delete_batches(stream_, &hidden, &removed);
  EXPECT_EQ(hidden, (std::vector<int32_t>{100, 100, 50}));
  EXPECT_TRUE(removed.empty());
}

TEST_F(VersionedEdit, NothingIsCommittedInsideAUserTransaction) {
  base_rows(1, 5);
  ASSERT_EQ(DB_trans_user_start(c_), 0);
  ASSERT_EQ(rename(1, 5, "0,5", "one"), 0);
  sql("SELECT 1");
  const int32_t ids[] = {2, 3};
  ASSERT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, ids, 2, &state(5, "0,5")), 0)
      << DB_stream_get_xerr(stream_).message << "|" << DB_instance_get_xerr(c_).message;
  // The second connection sees none of it yet.
  EXPECT_EQ(adds(), "");
  EXPECT_EQ(deletes(), "");
  ASSERT_EQ(DB_trans_user_rollback(c_), 0);
  EXPECT_EQ(view("0,5"), "1:n1 2:n2 3:n3 4:n4 5:n5");

  ASSERT_EQ(DB_trans_user_start(c_), 0);
  ASSERT_EQ(rename(1, 5, "0,5", "one"), 0);
  ASSERT_EQ(DB_stream_delete_state_by_ids(stream_, &reg_, ids, 2, &state(5, "0,5")), 0);
  EXPECT_EQ(deletes(), "");
  ASSERT_EQ(DB_trans_user_commit(c_), 0);
  EXPECT_EQ(view("0,5"), "1:one 4:n4 5:n5");
}

// The count of a row id's carriers (the base row and every version): a
// table of cases, the statement made once and run again for other ids, and
// no commit of the open user transaction around it.
TEST_F(VersionedEdit, RowIdCarriersAreCountedWithoutACommit) {
  base_rows(1, 3);
  ASSERT_EQ(DB_trans_user_start(c_), 0);
  ASSERT_EQ(rename(2, 5, "0,5", "two"), 0);  // base row 2 and its version in 5
  sql("INSERT INTO vak.a5 (objectid, name, vak_state_id) VALUES (9, 'nine', 6)");  // committed
  SQLHSTMT statement = nullptr;
  struct Case {
    int32_t id;
    int32_t shared;
  };
  int32_t id = 0;
  bool first = true;
  for (const Case& k : {Case{1, 0}, Case{2, 1}, Case{9, 0}, Case{77, 0}, Case{2, 1}}) {
    SCOPED_TRACE(k.id);
    id = k.id;
    int32_t shared = -1;
    ASSERT_EQ(S_is_shape_multiply_used(stream_, "vak.parcels", "vak.a5", "objectid", "shape", &id,
                                       first ? 1 : 0, &statement, &shared),
              0)
        << DB_stream_get_xerr(stream_).message;
    EXPECT_EQ(shared, k.shared);
    first = false;
  }
  // The second connection still sees nothing of the transaction (row 9 was
  // written by that connection itself).
  EXPECT_EQ(adds(), "9:6");
  int32_t shared = 0;
  EXPECT_EQ(
      S_is_shape_multiply_used(stream_, "vak.parcels", "vak.a5", "", "shape", &id, 1, &statement, &shared),
      vak::VK_NO_ROWID_COLUMN);
  EXPECT_EQ(S_is_shape_multiply_used(stream_, "vak.parcels;drop table vak.a5", "vak.a5", "objectid", "shape",
                                     &id, 1, &statement, &shared),
            vak::VK_INVALID_IDENTIFIER);
  ASSERT_EQ(DB_trans_user_commit(c_), 0);
  EXPECT_EQ(adds(), "2:5 9:6");
  if (statement != nullptr) db_close_cursor(&statement);
}

TEST_F(VersionedEdit, ShapesOfALayerAreWrittenIntoTheStatesVersion) {
  sql("CREATE TABLE vak.roads (objectid integer, name varchar(20), shape vakext.st_geometry, shape_vkx "
      "bytea)");
  sql("ALTER TABLE vak.roads OWNER TO vak");
  sql("INSERT INTO vak.roads (objectid, name) VALUES (1, 'r1'), (2, 'r2')");
  sql("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
      "geometry_type, srid) VALUES ('" +
      database_ + "', 'vak', 'roads', 'shape', 8, 1)");
  sql("INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, minx, "
      "miny, "
      "maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, optimal_array_size, "
      "stats_date, "
      "minimum_id) VALUES (7, '" +
      database_ + "', 'vak', 'roads', 'shape', 0, 1, 2, 3, 4, 1000, 1, 0, NULL, 4, NULL, NULL, NULL, 1)");
  REGISTRATION roads = reg_;
  roads.registration_id = 6;
  std::snprintf(roads.table_name, sizeof roads.table_name, "roads");
  roads.object_flags = VK_REG_ROWID_COLUMN | VK_REG_HAS_LAYER;
  ASSERT_EQ(DB_registered_table_multiversion(c_, &roads, 1), 0);
  roads.object_flags |= VK_REG_MULTIVERSION;

  Feature a, b;
  line(a, {{10, 20}, {30, 40}});
  line(b, {{-5, 25}, {12, 90}});
  const COLUMN_DEF cols[] = {column("shape", VK_SHAPE), column("objectid", VK_INTEGER)};
  ASSERT_EQ(DB_stream_update_row_state_init(stream_, &roads, 2, cols), 0);
  int32_t id = 1;
  int16_t flags[] = {2, 2};
  void* values[] = {&a.f, &id};
  ASSERT_EQ(DB_stream_execute_update_state(stream_, &roads, &state(5, "0,5"), flags, values, 0), 0)
      << DB_stream_get_xerr(stream_).message;
  values[0] = &b.f;  // in place
  ASSERT_EQ(DB_stream_execute_update_state(stream_, &roads, &mv_, flags, values, 0), 0);
  id = 2;  // a NULL shape
  flags[0] = 1;
  ASSERT_EQ(DB_stream_execute_update_state(stream_, &roads, &mv_, flags, values, 0), 0);
  EXPECT_EQ(one("SELECT string_agg(concat_ws('|', objectid, name, ST_AsText(shape), shape_vkx IS NOT NULL, "
                "vak_state_id), ';' ORDER BY objectid) FROM vak.a6"),
            "1|r1|LINESTRING(-5 25,12 90)|t|5;2|r2|f|5");
  EXPECT_EQ(one("SELECT count(*) FROM vak.roads WHERE shape IS NOT NULL"), "0");
  const VK_ENVELOPE x = db_stream_running_extent(stream_);
  EXPECT_DOUBLE_EQ(x.minx, -5);
  EXPECT_DOUBLE_EQ(x.maxy, 90);

  // A layer log gets the layer table's row ids, which its reads join on,
  // for a new version and for a shape written in place alike.
  sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
      "object_flags, registration_date) VALUES (6, '" +
      database_ + "', 'vak', 'roads', 'objectid', 15, 0)");
  if (DB_log_system_tables_exist(c_) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(c_), 0);
  }
  ASSERT_EQ(DB_log_init(c_), 0);
  LOGFILE log{};
  std::snprintf(log.name, sizeof log.name, "%s", "road_edits");
  std::snprintf(log.target_table, sizeof log.target_table, "%s", "roads");
  log.flags = 1 | VK_LOG_LAYER_TARGET;
  log.layer_id = 7;
  int32_t handle = 0;
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_WRITE_NEW, &handle), 0);
  ASSERT_EQ(DB_stream_update_row_state_init(stream_, &roads, 2, cols), 0);
  flags[0] = 2;
  values[0] = &a.f;
  for (int32_t row : {1, 2}) {  // 1 in place in state 5, 2 a new version in 6
    id = row;
    ASSERT_EQ(DB_stream_execute_update_state(
                  stream_, &roads, &state(row == 1 ? 5 : 6, row == 1 ? "0,5" : "0,6"), flags, values, handle),
              0)
        << DB_stream_get_xerr(stream_).message;
  }
  ASSERT_EQ(DB_log_close(c_, handle), 0);
  ASSERT_EQ(DB_log_open(c_, &log, DB_LOG_READ, &handle), 0);
  std::vector<int32_t> ids(8);
  int32_t n = 0;
  const int r = DB_log_get_id_list(c_, handle, 8, ids.data(), &n);
  EXPECT_TRUE(r == 0 || r == vak::VK_FINISHED) << r;
  ids.resize(static_cast<std::size_t>(n));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(DB_log_close(c_, handle), 0);
}

}  // namespace
