// Server-table columns: the types in both directions, dBASE and INFO columns
// as server columns, the definition text, the listing and the SELECT text.
#include <gtest/gtest.h>

#include <cstring>

#include "rows/server.h"
#include "support.h"

namespace {

// Checks how column definitions pass between the server's form, the table layer's form and dBASE
// or INFO columns, and how they are written as text. Each test builds its input in memory, with
// server_column for the server side and the helpers column and columns for the table layer. In a
// ColumnSet, defs holds the general type and infos the native one at the same index, so the tests
// often check both.
COLUMN_DEF server_column(const char* name, int type, int size, int decimals = 0) {
  COLUMN_DEF c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.size = size;
  c.decimal_digits = static_cast<std::int16_t>(decimals);
  c.nulls_allowed = 1;
  return c;
}

TEST(ServerColumns, FromServer) {
  const COLUMN_DEF defs[] = {
      server_column("i12", VK_INTEGER, 12),
      server_column("shape", VK_SHAPE, 0),
      server_column("s", VK_STRING, 1000),
      server_column("d", VK_DOUBLE, 15, 4),
  };
  // The later calls refill this same set, so index 0 then describes the latest column.
  ColumnSet set;
  ASSERT_EQ(ServerTable_ColSet_FromServer(&set, 4, defs), TBL_Success);
  EXPECT_EQ(set.table_type, TABLE_SERVER);
  EXPECT_EQ(set.defs[0].type, TBL_INTEGER);
  // The general width and the native width can differ: an integer of size 12 reads as width 10 in
  // defs while infos keeps 12.
  EXPECT_EQ(set.defs[0].width, 10);
  EXPECT_EQ(set.infos[0].width, 12);
  EXPECT_EQ(set.defs[1].type, TBL_INTEGER);
  // A shape shows up as an integer of width 38, so only the native type in infos tells it from an
  // ordinary integer.
  EXPECT_EQ(set.defs[1].width, 38);
  EXPECT_EQ(set.infos[1].type, VK_SHAPE);
  EXPECT_EQ(set.defs[2].width, 1000);
  EXPECT_EQ(set.defs[3].decimals, 4);
  // A layer's geometry column is described like a shape, its native type
  // kept, so that the conversion map leaves it out.
  const COLUMN_DEF point = server_column("p", 20, 0);
  EXPECT_EQ(ServerTable_ColSet_FromServer(&set, 1, &point), TBL_Success);
  EXPECT_EQ(set.infos[0].type, 20);
  EXPECT_TRUE(Table_NativeType_IsSpatial(set.infos[0].type));
  const COLUMN_DEF raster = server_column("r", 9, 0);
  EXPECT_EQ(ServerTable_ColSet_FromServer(&set, 1, &raster), TBL_UnsupportedColType);
}

TEST(ServerColumns, ToServerAskForStringOneForLogical) {
  ColumnSet set = columns(TABLE_SERVER, {column("flag", TBL_LOGICAL, 1), column("n", TBL_INTEGER, 10, 0, 0)});
  int count = 0;
  std::vector<COLUMN_DEF> defs;
  ASSERT_EQ(ServerTable_ColSet_ToServer(&count, &defs, set), TBL_Success);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(defs[0].type, VK_STRING);
  EXPECT_EQ(defs[0].size, 1);
  EXPECT_EQ(set.defs[0].type, TBL_LOGICAL) << "the column stays LOGICAL";
  // The call writes the native type back into the set, whose infos columns() had left at their
  // defaults.
  EXPECT_EQ(set.infos[0].type, VK_STRING);
  EXPECT_EQ(defs[1].nulls_allowed, 0);
  // Only the table type changes here, so the refusal comes from the set not being a server set.
  set.table_type = TABLE_DBASE;
  EXPECT_EQ(ServerTable_ColSet_ToServer(&count, &defs, set), TBL_InvalidParamValue);
}

TEST(ServerColumns, FileColumnsAsServerColumns) {
  // A row with a non-zero rc checks only that code. Widths depend on the source: dBASE 8,3 becomes
  // 10 and 4,1 becomes 5, while INFO 8,3 stays 8. Without decimals the width picks the type: 4
  // gives SMALLINT, 10 gives INTEGER even from a double, and 12 gives DOUBLE. Names are adapted
  // too: "#A-B" becomes "_A_B", and the 19 letters are cut to 16. Keywords are refused in either
  // case.
  struct Case {
    int source_type;  // TABLE_DBASE or TABLE_INFO
    ColDef from;
    int rc, type, width, decimals;
    const char* name;
  } cases[] = {
      {TABLE_DBASE, column("N83", TBL_DOUBLE, 8, 3), 0, TBL_DOUBLE, 10, 3, "N83"},
      {TABLE_DBASE, column("N41", TBL_DOUBLE, 4, 1), 0, TBL_FLOAT, 5, 1, "N41"},
      {TABLE_INFO, column("I83", TBL_DOUBLE, 8, 3), 0, TBL_DOUBLE, 8, 3, "I83"},
      {TABLE_DBASE, column("W10", TBL_DOUBLE, 10, 0), 0, TBL_INTEGER, 0, 0, "W10"},
      {TABLE_DBASE, column("W4", TBL_INTEGER, 4, 0), 0, TBL_SMALLINT, 4, 0, "W4"},
      {TABLE_DBASE, column("W12", TBL_INTEGER, 12, 0), 0, TBL_DOUBLE, 12, 0, "W12"},
      {TABLE_DBASE, column("#A-B", TBL_STRING, 20), 0, TBL_STRING, 20, 0, "_A_B"},
      {TABLE_INFO, column("ABCDEFGHIJKLMNOPQRS", TBL_DATE, 8), 0, TBL_DATE, 0, 0, "ABCDEFGHIJKLMNOP"},
      {TABLE_DBASE, column("L", TBL_LOGICAL, 1), 0, TBL_LOGICAL, 1, 0, "L"},
      {TABLE_DBASE, column("ORDER", TBL_INTEGER, 5), TBL_SQLKeyword, 0, 0, 0, ""},
      {TABLE_INFO, column("user", TBL_INTEGER, 5), TBL_SQLKeyword, 0, 0, 0, ""},
      {TABLE_DBASE, column("B", TBL_BLOB, 5), TBL_InvalidColType, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.name);
    ColDef out;
    ColInfo info;
    const int rc = c.source_type == TABLE_DBASE ? ServerTable_ColDef_FromDbase(&out, &info, c.from)
                                                : ServerTable_ColDef_FromInfo(&out, &info, c.from, ColInfo{});
    ASSERT_EQ(rc, c.rc);
    if (rc != TBL_Success) continue;
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.decimals, c.decimals);
    EXPECT_STREQ(out.name, c.name);
    // A logical column keeps its general type but is stored as a string, so its native type is the
    // one that differs.
    EXPECT_EQ(info.type, c.type == TBL_LOGICAL ? TBL_STRING : c.type);
  }
}

TEST(ServerColumns, EncodeAndList) {
  std::string text;
  ASSERT_EQ(ServerTable_ColDef_Encode(column("d", TBL_DOUBLE, 15, 4), &text), TBL_Success);
  // The trailing blanks belong to the expected text: the fields stand at fixed positions, and zero
  // decimals leave theirs blank.
  EXPECT_EQ(text, "d                VK_DOUBLE     15   4  ");
  ASSERT_EQ(ServerTable_ColDef_Encode(column("s", TBL_STRING, 40, 0, 0), &text), TBL_Success);
  EXPECT_EQ(text, "s                VK_STRING     40     NOT_NULL");
  ASSERT_EQ(ServerTable_ColDef_Encode(column("flag", TBL_LOGICAL, 1), &text), TBL_Success);
  EXPECT_EQ(text, "flag             VK_STRING      1      ");

  // This must exist before the listings run, since its constructor redirects the layer's output to
  // the stream that text() reads back.
  Messages messages;
  ColumnSet set = columns(TABLE_SERVER, {column("flag", TBL_LOGICAL, 1)});
  set.infos[0].type = VK_STRING;
  EXPECT_EQ(ServerTable_ColInfo_List(set), TBL_Success);
  EXPECT_NE(messages.text().find("VK_STRING"), std::string::npos);
  // The same logical column lists as UNKNOWN here, because this listing sees only the general type
  // and not the native one.
  EXPECT_EQ(ServerTable_ColDefs_List(1, set.defs.data()), TBL_Success);
  EXPECT_NE(messages.text().find("flag                             UNKNOWN"), std::string::npos)
      << messages.text();
}

TEST(ServerColumns, SelectText) {
  std::string sql;
  ASSERT_EQ(ServerTable_Select_Text({"A", "B"}, "T", "X > 1", &sql), TBL_Success);
  EXPECT_EQ(sql, "SELECT A, B FROM T WHERE X > 1");
  // A null where text leaves the whole clause out, and a table name may carry its owner before a
  // point.
  ASSERT_EQ(ServerTable_Select_Text({"a"}, "vak.t", nullptr, &sql), TBL_Success);
  EXPECT_EQ(sql, "SELECT a FROM vak.t");
  ASSERT_EQ(ServerTable_Select_Text({"a"}, "t", "", &sql), TBL_Success);
  EXPECT_EQ(sql, "SELECT a FROM t WHERE ");
  // Names are never SQL of their own; only the where text is the user's.
  EXPECT_EQ(ServerTable_Select_Text({"a"}, "t; drop table x", nullptr, &sql), TBL_InvalidParamValue);
  EXPECT_EQ(ServerTable_Select_Text({"a, b"}, "t", nullptr, &sql), TBL_InvalidParamValue);
  // No length limit on the text.
  std::vector<std::string> many(300, std::string(30, 'c'));
  // The names alone take 300 x 30 = 9000 characters, well past 4096, and repeated names are
  // accepted.
  ASSERT_EQ(ServerTable_Select_Text(many, "t", nullptr, &sql), TBL_Success);
  EXPECT_GT(sql.size(), 4096U);
}

}  // namespace
