// Extents of layers, queries, rows and log files on a real server.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/envelopes.h"
#include "dbcatalog/layers.h"
#include "dbcore/stream.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace dbcatalog_test {
namespace {

using Envelopes = CatalogDatabase;

// 2147483647 is 2^31 - 1. An empty envelope carries it in minx and miny while maxx is 0, so its
// minimum lies above its maximum.
constexpr double kEmpty = 2147483647.0;

// Owns the texts that the C structure merely points to. The pointers lead into this very object,
// so a copy would still refer to the original's strings and must not outlive it.
struct Construct {
  std::string names[2];
  char* tables[2] = {};
  std::string where_text;
  VK_SQL_CONSTRUCT construct{};
  Construct(std::initializer_list<std::string> list, const std::string& where) : where_text(where) {
    int n = 0;
    // There is room for two names; a third would be written beyond the array.
    for (const auto& t : list) names[n++] = t;
    for (int i = 0; i < n; ++i) tables[i] = names[i].data();
    construct.num_tables = n;
    construct.tables = tables;
    // An empty text becomes a null pointer, the form in which a construct has no where clause.
    construct.where_clause = where_text.empty() ? nullptr : where_text.data();
  }
};

TEST_F(Envelopes, LayerQueryRowAndLogFileExtents) {
  owner_table("roads", "objectid integer, kind integer, shape vakext.st_linestring, shape_vkx bytea",
              "ALL ON " + owner_ + ".roads TO PUBLIC");
  owner_table("kinds", "kind integer, name varchar(10)", "ALL ON " + owner_ + ".kinds TO PUBLIC");
  layer(9, "roads", "shape", "NULL, 4, NULL, NULL, NULL, NULL");
  db_connection* c = open_reader();
  LAYER* l = nullptr;
  ASSERT_EQ(DB_layer_get_info(c, nullptr, 9, &l), 0);
  VK_ENVELOPE e{};
  // Starting at -1 makes a zero in the checks below proof that the call wrote it.
  double zl = -1, zh = -1;

  // No shapes: the whole-layer path gives zeros, the query path the empty
  // envelope.
  ASSERT_EQ(DB_layer_calculate_envelope(c, l, nullptr, 0, 1, &e, &zl, &zh), 0);
  EXPECT_EQ(e.minx, 0.0);
  EXPECT_EQ(e.maxy, 0.0);
  EXPECT_EQ(zl, 0.0);
  // With neither tables nor a condition the construct still selects the query path, which then
  // covers the layer's own table.
  Construct all({}, "");
  ASSERT_EQ(DB_layer_calculate_envelope(c, l, &all.construct, 0, 0, &e, &zl, &zh), 0);
  EXPECT_EQ(e.minx, kEmpty);
  EXPECT_EQ(e.miny, kEmpty);
  EXPECT_EQ(e.maxx, 0.0);
  EXPECT_EQ(zh, 0.0);

  // Row 1 spans x 0 to 10, y 0 to 2 and z 5 to 7; row 2 spans x -4 to 3, y 1 to 30 and z 1 to 2;
  // row 3 has no shape. The expected extents below follow from these ranges.
  sql("INSERT INTO " + owner_ +
      ".roads VALUES (1, 1, ST_GeomFromText('LINESTRING Z(0 0 5, 10 2 7)', 1)), (2, 2, ST_GeomFromText("
      "'LINESTRING Z(-4 1 1, 3 30 2)', 1)), (3, 2, NULL)");
  sql("INSERT INTO " + owner_ + ".kinds VALUES (1, 'main'), (2, 'side')");
  ASSERT_EQ(DB_layer_calculate_envelope(c, l, nullptr, 0, 1, &e, &zl, &zh), 0);
  EXPECT_EQ(e.minx, -4.0);
  EXPECT_EQ(e.maxy, 30.0);
  EXPECT_EQ(zh, 0.0);  // the whole-layer path reads no z
  // Kind 1 is 'main', so the join leaves row 1 alone: x 0 to 10, z 5 to 7. The condition may bring
  // its own WHERE and leading blanks; the ones further down come without the keyword.
  Construct main_roads({owner_ + ".roads", owner_ + ".kinds k"},
                       "  WHERE k.kind = roads.kind AND k.name = 'main'");
  ASSERT_EQ(DB_layer_calculate_envelope(c, l, &main_roads.construct, 0, 0, &e, &zl, &zh), 0);
  EXPECT_EQ(e.minx, 0.0);
  EXPECT_EQ(e.maxx, 10.0);
  EXPECT_EQ(zl, 5.0);
  EXPECT_EQ(zh, 7.0);
  // The layer's table comes last in the FROM list.
  std::string text;
  int has_where = 0;
  ASSERT_EQ(db_layer_envelope_query(c, l, &main_roads.construct, nullptr, &has_where, &text), 0);
  EXPECT_EQ(has_where, 1);
  // The construct names roads first, yet the generated text has it after kinds.
  EXPECT_NE(text.find("FROM " + owner_ + ".kinds k, " + owner_ + ".roads"), std::string::npos) << text;
  EXPECT_EQ(DB_layer_calculate_envelope(c, l, &main_roads.construct, 4, 0, &e, &zl, &zh),
            vak::VK_NOT_SUPPORTED);

  db_stream stream;
  stream.connection = c;
  // The id passed through the last argument of the call takes the place of the question mark.
  Construct by_id({owner_ + ".roads"}, "objectid = ?");
  const int32_t id = 2;
  ASSERT_EQ(DB_layer_calculate_row_envelope(&stream, l, &by_id.construct, 0, &e, &zl, &zh, &id), 0);
  EXPECT_EQ(e.minx, -4.0);
  EXPECT_EQ(e.maxx, 3.0);
  const int32_t nothing = 3;
  ASSERT_EQ(DB_layer_calculate_row_envelope(&stream, l, &by_id.construct, 0, &e, &zl, &zh, &nothing), 0);
  // Row 3 exists but has no shape: that is success with the empty envelope, not an error.
  EXPECT_EQ(e.minx, kEmpty);

  // A log file of the owner listing row 2.
  sql("CREATE TABLE " + owner_ + "." + owner_ +
      "_vak_logfile_data (logfile_data_id integer, vak_row_id integer)");
  sql("GRANT SELECT ON " + owner_ + "." + owner_ + "_vak_logfile_data TO PUBLIC");
  // Data id 5 lists row 2, twice, and id 6 lists row 1. If row 1 slipped in, miny would be 0 and
  // zh 7 instead of 1 and 2.
  sql("INSERT INTO " + owner_ + "." + owner_ + "_vak_logfile_data VALUES (5, 2), (5, 2), (6, 1)");
  LOGFILE log{};
  std::strcpy(log.name, (owner_ + ".mylog").c_str());
  log.data_id = 5;
  std::strcpy(log.registration.table_owner, owner_.c_str());
  std::strcpy(log.registration.table_name, "roads");
  std::strcpy(log.registration.rowid_column, "objectid");
  ASSERT_EQ(DB_envelope_get_by_logfile(c, l, &log, nullptr, 0, &e, &zl, &zh), 0);
  EXPECT_EQ(e.miny, 1.0);
  EXPECT_EQ(e.maxy, 30.0);
  EXPECT_EQ(zh, 2.0);
  // Condition and log file must both hold. Kind 1 is row 1, which the log does not list, so
  // nothing is left and the envelope is empty.
  Construct side({}, "kind = 1");
  ASSERT_EQ(DB_envelope_get_by_logfile(c, l, &log, &side.construct, 0, &e, &zl, &zh), 0);
  EXPECT_EQ(e.minx, kEmpty);

  // Failures: a missing table, a wrong column, a name that is no name.
  Construct missing({owner_ + ".nothing"}, "");
  // A table that does not exist and a column that does not exist are told apart: the first answers
  // VK_LAYER_NOEXIST, the second VK_INVALID_SQL.
  EXPECT_EQ(DB_layer_calculate_envelope(c, l, &missing.construct, 0, 0, &e, &zl, &zh), vak::VK_LAYER_NOEXIST);
  Construct wrong({}, "nosuchcolumn = 1");
  EXPECT_EQ(DB_layer_calculate_envelope(c, l, &wrong.construct, 0, 0, &e, &zl, &zh), vak::VK_INVALID_SQL);
  // A where clause is one statement: a second one is refused before anything runs.
  Construct second({}, "kind = 1; DROP TABLE " + owner_ + ".kinds");
  EXPECT_EQ(DB_layer_calculate_envelope(c, l, &second.construct, 0, 0, &e, &zl, &zh), vak::VK_INVALID_SQL);
  EXPECT_EQ(db_layer_envelope_query(c, l, &second.construct, nullptr, &has_where, &text),
            vak::VK_INVALID_SQL);
  // The semicolon stands in a table name this time, so the refusal is about the identifier and not
  // about the SQL.
  Construct unsafe({owner_ + ".kinds; DROP TABLE x"}, "");
  EXPECT_EQ(DB_layer_calculate_envelope(c, l, &unsafe.construct, 0, 0, &e, &zl, &zh),
            vak::VK_INVALID_IDENTIFIER);
  // Both rows of kinds are still there after the refused statements. Should the query return
  // nothing, "?" makes the comparison fail visibly.
  EXPECT_EQ(su_->scalar("SELECT count(*) FROM " + owner_ + ".kinds").value_or("?"), "2");
}

}  // namespace
}  // namespace dbcatalog_test
