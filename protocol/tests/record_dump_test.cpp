// Record dumps: the printed text of a few records, line for line.
#include "protocol/record_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "protocol/varlong.h"

namespace {

// What `print` writes to a stream.
std::string capture(const std::function<void(FILE*)>& print) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (f == nullptr) return "<no stream>";
  print(f);
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

TEST(RecordDump, BufferShowsAtMostTheMaximum) {
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i);
  std::string hex;
  char two[3];
  for (int i = 0; i < 25; ++i) {
    std::snprintf(two, sizeof two, "%2.2X", i);
    hex += two;
  }
  EXPECT_EQ(capture([&](FILE* f) { VK_list_buffer(f, bytes, 40, 25, "  "); }),
            "  BufferInfo:\t[25/40]\n  BufferInHex:\t\"" + hex + "...\"\n");
  EXPECT_EQ(capture([&](FILE* f) { VK_list_buffer(f, bytes, 3, 25, nullptr); }),
            "BufferInfo:\t[3/3]\nBufferInHex:\t\"000102\"\n");
  EXPECT_EQ(capture([&](FILE* f) { VK_list_buffer(f, nullptr, 8, 25, ""); }),
            "BufferInfo:\t[8/8]\nBufferInHex:\t<null>\n");
}

TEST(RecordDump, EnvelopeIsEmptyOnlyWhenAsked) {
  const VK_ENVELOPE inverted{10, 0, 5, 1};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_envelope(f, &inverted, "> ", 1); }), "> <EMPTY>\n");
  EXPECT_EQ(capture([&](FILE* f) { VK_list_envelope(f, &inverted, "> ", 0); }),
            "> MinX:        10.00000, MaxX:         5.00000\n"
            "> MinY:         0.00000, MaxY:         1.00000\n");
  EXPECT_EQ(capture([&](FILE* f) { VK_list_range(f, "Z", -1.5, 2, ""); }),
            "MinZ:        -1.50000, MaxZ:         2.00000\n");
}

TEST(RecordDump, QuotedTexts) {
  EXPECT_EQ(VK_dump_quoted(nullptr), "<null>");
  EXPECT_EQ(VK_dump_quoted("ab"), "\"ab\"");
  const std::string long_text(1500, 'x');
  EXPECT_EQ(VK_dump_quoted(long_text.c_str()), "\"" + std::string(1024, 'x') + "...\"");
  EXPECT_EQ(VK_dump_indent("\tab", 2), std::string(12, ' '));
  EXPECT_EQ(VK_dump_indent(nullptr, 0), "");
}

TEST(RecordDump, ReleaseAndColumns) {
  RELEASE rel{};
  rel.major = 8;
  rel.minor = 3;
  rel.fix_level = 2;
  rel.release_number = 83002;
  std::strcpy(rel.description, "server");
  EXPECT_EQ(capture([&](FILE* f) { VK_list_release(f, &rel, "\t"); }),
            "\tRelease_Ver:  8.3.2\t83002\n\tDescription:  \"server\"\n");

  COLUMN_DEF cols[2]{};
  std::strcpy(cols[0].name, "objectid");
  cols[0].type = 2;
  cols[0].size = 4;
  cols[0].rowid_type = 1;
  std::strcpy(cols[1].name, "shape");
  cols[1].type = 40;  // out of range
  cols[1].size = 0;
  cols[1].nulls_allowed = 1;
  cols[1].rowid_type = 9;
  const std::string rule = "-------------------------------- ----------- ----- ---- -------- -----\n";
  EXPECT_EQ(capture([&](FILE* f) { VK_list_column_defs(f, cols, 2, ""); }),
            "Name                                 Type    Width nDec  NULL?   RowID\n" + rule +
                "objectid                         VK_INTEGER      4   0  NOT NULL  VAK \n"
                "shape                            UNKNOWN         0   0      NULL   ?  \n" +
                rule);
  EXPECT_EQ(capture([&](FILE* f) { VK_list_column_defs(f, cols, 0, ""); }), "");
}

TEST(RecordDump, StateListDecodesTheLineage) {
  // Byte count, then the ids 1, 5, 70 as varLONGs.
  unsigned char lineage[16] = {4, 0x01, 0x05, 0x86, 0x01};
  STATE st[2]{};
  st[0].state_id = 5;
  std::strcpy(st[0].owner, "ann");
  st[0].lineage_name = 1;
  st[0].lineage_length = 3;
  st[0].lineage = lineage;
  st[1].state_id = 6;
  std::strcpy(st[1].owner, "bob");
  st[1].closing_time = 100;
  const std::string out = capture([&](FILE* f) { VK_list_state_list(f, st, 2, " "); });
  EXPECT_NE(out.find(" State ID:       5\n Owner:          ann\n Status:         Open\n"), std::string::npos);
  EXPECT_NE(out.find(" Lineage Name:   1\n LineageLength:  3\n Lineage:        1, 5, 70\n"), std::string::npos);
  EXPECT_NE(out.find(" Status:         Closed\n"), std::string::npos);
  EXPECT_NE(out.find(" ClosingTime:    "), std::string::npos);
  EXPECT_NE(out.find(" Lineage:        <null>\n"), std::string::npos);

  // A lineage length beyond the buffer's byte count stops at its end.
  unsigned char short_lineage[4] = {1, 0x07, 0x08, 0x09};
  STATE lying{};
  lying.lineage_length = 1000;
  lying.lineage = short_lineage;
  EXPECT_NE(capture([&](FILE* f) { VK_list_state_list(f, &lying, 1, ""); }).find("Lineage:        7\n"),
            std::string::npos);
}

TEST(RecordDump, RasterWords) {
  struct Case {
    int32_t types;
    const char* pixel;
    const char* compression;
  };
  const Case cases[] = {
      {(8 * 8) << 16, "8BIT_U", "None"},
      {((8 * 8 + 1) << 16) | (1 << 10), "8BIT_S", "LZ77"},
      {((32 * 8 + 2) << 16) | (2 << 10), "32BIT_REAL", "JPEG"},
      {((64 * 8 + 2) << 16) | (5 << 10), "64BIT_REAL", "Unknown"},
      {(3 << 16), "Unknown", "None"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture([&](FILE* f) { VK_list_raster_band_types(f, c.types, 0, ""); }),
              std::string("Band Types:\n Pixel Type:          ") + c.pixel + " \n Compression Type:    " +
                  c.compression + "\n")
        << c.types;
  }
  EXPECT_EQ(capture([&](FILE* f) { VK_list_raster_band_flags(f, (3 << 16) | 0x4000 | 2, 1, "-"); }),
            "-Band Flags (Hex):     00034002x\n- Max Level:           3\n- Skip Level One:      Yes\n"
                "- Interpolation:       BILINEAR\n");

  int32_t bands[2] = {1, 3};
  RASCONSTRAINT rc{};
  rc.level = 2;
  rc.band_count = 2;
  rc.band_numbers = bands;
  rc.max_column = 9;
  rc.max_row = 4;
  EXPECT_EQ(capture([&](FILE* f) { VK_list_raster_constraint(f, &rc, ""); }),
            "Level of Detail:  2\nNumber of Bands:  2\nBand Number:      1\n                  3\n"
            "Min Column:       0\nMin Row:          0\nMax Column:       9\nMax Row:          4\n\n");
}

TEST(RecordDump, LocksAndConstruct) {
  VK_OBJECT_LOCK lock{};
  lock.pid = 77;
  std::strcpy(lock.owner, "ann");
  lock.object_id = 3;
  lock.object_type = 1;
  lock.application = 999;
  lock.lock_type = 1;
  EXPECT_EQ(capture([&](FILE* f) { VK_list_object_locks(f, &lock, 1, ""); }),
            "Server pid:    77\nOwner:         ann\nObject Id:     3\nObject Type:   1\n"
            "Application:   QuzVAK Internal (999)\nLock Type:     1\n");

  char t1[] = "roads";
  char t2[] = "rivers";
  char* tables[] = {t1, t2};
  VK_SQL_CONSTRUCT sc{2, tables, nullptr};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_sql_construct(f, &sc, ""); }),
            "SQL_Construct: [2]\nTables:        roads, rivers\nWhereClause:   <null>\n");
  EXPECT_EQ(capture([&](FILE* f) { VK_list_sql_construct(f, nullptr, ""); }), "");
}

TEST(RecordDump, NestedAndCountedRecords) {
  VK_LAYER_LOCKS lock{};
  std::strcpy(lock.user, "ann");
  lock.lock_type = 2;
  lock.area = VK_ENVELOPE{5, 5, 1, 1};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_layer_locks(f, &lock, 1, "\t", 1); }),
            "\tUser Name:  ann\n\tLock Type:  2\n\tLock Envelope:\n" + std::string(10, ' ') + "<EMPTY>\n");

  const INPUT_DESC cols[2] = {{5, 20}, {12, 4}};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_input_desc(f, cols, 2, ""); }),
            "   Type    Width \n----------- ----- \n VK_STRING      20  \n UNKNOWN         4  \n"
            "----------- ----- \n");

  char a[] = "id";
  char b[] = "name";
  char* names[] = {a, b};
  int32_t asc[] = {1, 0};
  INDEX_DEF idx{};
  idx.num_columns = 2;
  idx.column_names = names;
  std::strcpy(idx.name, "ix1");
  idx.unique = 1;
  idx.ascending = asc;
  EXPECT_EQ(capture([&](FILE* f) { VK_list_index_defs(f, &idx, 1, "-"); }),
            "-INDEX :ix1\n--Columns : id,name\n--Unique: TRUE\n--Ascending: TRUE,FALSE\n");

  char pn[] = "k";
  char pv[] = "v";
  char* pnames[] = {pn};
  char* pvalues[] = {pv};
  LOCATOR loc[2]{};
  loc[0].locator_id = 4;
  std::strcpy(loc[0].name, "streets");
  loc[0].type = 1;
  loc[0].property_count = 1;
  loc[0].property_names = pnames;
  loc[0].property_values = pvalues;
  loc[1].locator_id = 5;
  const std::string out = capture([&](FILE* f) { VK_list_locators(f, loc, 2, ""); });
  EXPECT_EQ(out.substr(0, out.find("Locator ID:        5")),
            "Locator ID:        4\nName:              \"streets\"\nOwner:             \"\"\n"
            "Category           \"\"\ntype:              VK_LOCATOR_VALIDATED\nDescription:       \"\"\n"
            "num_properties:    1\n\nProperties:        \"k\"\nValues:            \"v\"\n\n\n");
}

}  // namespace
