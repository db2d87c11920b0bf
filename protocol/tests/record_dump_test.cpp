// Record dumps: the printed text of a few records, line for line.
#include "protocol/record_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "geometry/coordref.h"
#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "protocol/varlong.h"
#include "testing/feature_fixtures.h"

namespace {

// What `print` writes to a stream.
std::string capture(const std::function<void(FILE*)>& print) {
  char* data = nullptr;
  size_t size = 0;
  // The stream allocates the buffer itself and sets `data` and `size` when it is flushed or
  // closed.
  FILE* f = open_memstream(&data, &size);
  // The marker equals no expected text, so a missing stream shows up as a failed comparison.
  if (f == nullptr) return "<no stream>";
  print(f);
  // Closing must come before the copy, as `data` and `size` are final from here on. The buffer
  // then belongs to this function, which frees it after copying.
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

// The heading gives the bytes shown and the bytes there are, as in [25/40], and the dots appear
// when something was cut off. Three bytes under a maximum of 25 print in full. A null prefix works
// like an empty one, and a null buffer keeps its heading but shows <null>.
TEST(RecordDump, BufferShowsAtMostTheMaximum) {
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i);
  std::string hex;
  // Two hex digits and the terminator.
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

// The envelope holds the minimum x and y, then the maximum x and y, so here x runs backwards from
// 10 to 5. With the last argument 1 this prints as <EMPTY>, while with 0 the numbers are shown as
// they are.
TEST(RecordDump, EnvelopeIsEmptyOnlyWhenAsked) {
  const VK_ENVELOPE inverted{10, 0, 5, 1};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_envelope(f, &inverted, "> ", 1); }), "> <EMPTY>\n");
  EXPECT_EQ(capture([&](FILE* f) { VK_list_envelope(f, &inverted, "> ", 0); }),
            "> MinX:        10.00000, MaxX:         5.00000\n"
            "> MinY:         0.00000, MaxY:         1.00000\n");
  // The labels are built from the axis name, so "Z" gives MinZ and MaxZ.
  EXPECT_EQ(capture([&](FILE* f) { VK_list_range(f, "Z", -1.5, 2, ""); }),
            "MinZ:        -1.50000, MaxZ:         2.00000\n");
}

TEST(RecordDump, QuotedTexts) {
  EXPECT_EQ(VK_dump_quoted(nullptr), "<null>");
  EXPECT_EQ(VK_dump_quoted("ab"), "\"ab\"");
  const std::string long_text(1500, 'x');
  // Text beyond 1024 characters is cut, with the dots placed inside the closing quote.
  EXPECT_EQ(VK_dump_quoted(long_text.c_str()), "\"" + std::string(1024, 'x') + "...\"");
  // A tab counts as eight columns and every other character as one, so "\tab" is 8 + 2 columns,
  // and the 2 extra make 12 spaces. Nested records in the tests below rely on this when a tab
  // prefix turns into ten spaces.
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
  // With no columns the heading and the rules are left out as well.
  EXPECT_EQ(capture([&](FILE* f) { VK_list_column_defs(f, cols, 0, ""); }), "");
}

TEST(RecordDump, StateListDecodesTheLineage) {
  // Byte count, then the ids 1, 5, 70 as varLONGs.
  unsigned char lineage[16] = {4, 0x01, 0x05, 0x86, 0x01};
  STATE st[2]{};
  st[0].state_id = 5;
  std::strcpy(st[0].owner, "ann");
  st[0].lineage_name = 1;
  // This counts ids, while the first byte of the buffer counts the bytes that follow it: three ids
  // in four bytes, because 70 needs two.
  st[0].lineage_length = 3;
  // 0x86 0x01 is one id. The top bit of 0x86 says that another byte follows, its low six bits give
  // 6, and the next byte counts in units of 64, so the id is 6 + 1 * 64 = 70.
  st[0].lineage = lineage;
  st[1].state_id = 6;
  std::strcpy(st[1].owner, "bob");
  // A closing time other than zero turns the status from Open to Closed.
  st[1].closing_time = 100;
  // Parts of the text are searched for because the printed times depend on the time zone, which
  // this test does not set. For the closing time just the label is checked.
  const std::string out = capture([&](FILE* f) { VK_list_state_list(f, st, 2, " "); });
  EXPECT_NE(out.find(" State ID:       5\n Owner:          ann\n Status:         Open\n"), std::string::npos);
  EXPECT_NE(out.find(" Lineage Name:   1\n LineageLength:  3\n Lineage:        1, 5, 70\n"),
            std::string::npos);
  EXPECT_NE(out.find(" Status:         Closed\n"), std::string::npos);
  EXPECT_NE(out.find(" ClosingTime:    "), std::string::npos);
  EXPECT_NE(out.find(" Lineage:        <null>\n"), std::string::npos);

  // A lineage length beyond the buffer's byte count stops at its end.
  unsigned char short_lineage[4] = {1, 0x07, 0x08, 0x09};
  STATE lying{};
  // A thousand ids are claimed, but the byte count allows one byte. The newline right after the 7
  // in the expected text shows that 8 and 9 were not read.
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
  // The pixel code sits above bit 16 and the compression starts at bit 10. The pixel code is the
  // width times eight plus 0 for unsigned, 1 for signed or 2 for real, so 32 * 8 + 2 is
  // 32BIT_REAL. The last two rows use a compression and a pixel code that have no word.
  const Case cases[] = {
      {(8 * 8) << 16, "8BIT_U", "None"},
      {((8 * 8 + 1) << 16) | (1 << 10), "8BIT_S", "LZ77"},
      {((32 * 8 + 2) << 16) | (2 << 10), "32BIT_REAL", "JPEG"},
      {((64 * 8 + 2) << 16) | (5 << 10), "64BIT_REAL", "Unknown"},
      {(3 << 16), "Unknown", "None"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture([&](FILE* f) { VK_list_raster_band_types(f, c.types, 0, ""); }),
              std::string("Band Types:\n Pixel Type:          ") + c.pixel +
                  " \n Compression Type:    " + c.compression + "\n")
        << c.types;
  }
  // The flags come to 0x00034002: the part above bit 16 is the maximum level 3, 0x4000 is the
  // skipped level one, and the low 2 selects BILINEAR.
  EXPECT_EQ(capture([&](FILE* f) { VK_list_raster_band_flags(f, (3 << 16) | 0x4000 | 2, 1, "-"); }),
            "-Band Flags (Hex):     00034002x\n- Max Level:           3\n- Skip Level One:      Yes\n"
            "- Interpolation:       BILINEAR\n");

  // Band numbers print one to a line, with the label on the first line alone. The record points to
  // this array and does not hold a copy.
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

// The application code prints as a name with the number in parentheses, while the object type and
// lock type stay plain numbers.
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

  // The construct takes pointers to writable characters, so the names are arrays and not string
  // literals.
  char t1[] = "roads";
  char t2[] = "rivers";
  char* tables[] = {t1, t2};
  VK_SQL_CONSTRUCT sc{2, tables, nullptr};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_sql_construct(f, &sc, ""); }),
            "SQL_Construct: [2]\nTables:        roads, rivers\nWhereClause:   <null>\n");
  // A null record prints nothing at all, whereas a null where clause inside a record prints
  // <null>.
  EXPECT_EQ(capture([&](FILE* f) { VK_list_sql_construct(f, nullptr, ""); }), "");
}

TEST(RecordDump, NestedAndCountedRecords) {
  VK_LAYER_LOCKS lock{};
  std::strcpy(lock.user, "ann");
  lock.lock_type = 2;
  // The minimum of 5 lies above the maximum of 1, so the nested envelope is empty. It is indented
  // by ten spaces, eight for the tab and two more.
  lock.area = VK_ENVELOPE{5, 5, 1, 1};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_layer_locks(f, &lock, 1, "\t", 1); }),
            "\tUser Name:  ann\n\tLock Type:  2\n\tLock Envelope:\n" + std::string(10, ' ') + "<EMPTY>\n");

  // Type 5 has a word, while 12 has none and prints as UNKNOWN with its width still shown.
  const INPUT_DESC cols[2] = {{5, 20}, {12, 4}};
  EXPECT_EQ(capture([&](FILE* f) { VK_list_input_desc(f, cols, 2, ""); }),
            "   Type    Width \n----------- ----- \n VK_STRING      20  \n UNKNOWN         4  \n"
            "----------- ----- \n");

  char a[] = "id";
  char b[] = "name";
  char* names[] = {a, b};
  int32_t asc[] = {1, 0};
  // The names and the ascending flags are parallel arrays of num_columns entries. The prefix "-"
  // stands once before the heading and twice before the lines below it, which makes the nesting
  // visible.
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
  // The second locator has no properties. It is there so that the text of the first, with its
  // trailing blank lines, can be cut off at the next heading.
  LOCATOR loc[2]{};
  loc[0].locator_id = 4;
  std::strcpy(loc[0].name, "streets");
  loc[0].type = 1;
  loc[0].property_count = 1;
  loc[0].property_names = pnames;
  loc[0].property_values = pvalues;
  loc[1].locator_id = 5;
  const std::string out = capture([&](FILE* f) { VK_list_locators(f, loc, 2, ""); });
  // If the second heading is missing, find returns npos and the whole output is compared, which
  // then fails unless it matches the first record alone.
  EXPECT_EQ(out.substr(0, out.find("Locator ID:        5")),
            "Locator ID:        4\nName:              \"streets\"\nOwner:             \"\"\n"
            "Category           \"\"\ntype:              VK_LOCATOR_VALIDATED\nDescription:       \"\"\n"
            "num_properties:    1\n\nProperties:        \"k\"\nValues:            \"v\"\n\n\n");
}

// The coordinate-reference block as it prints under the indent `p`.
std::string coordref_text(const std::string& p) {
  // The values fit the reference made in RecordDumpUtc, with offsets -180 and -90 and 1000 units.
  // Rounding is one unit, 1 / 1000 = 0.001, and half a unit is 0.0005. Z and measure have offset 0
  // and 1 unit, hence 0.5 and 1. A change to the fixture's numbers must be repeated here.
  return p + "XY False Origin:       -180.0, -90.0\n" + p + "XY System Units:       1000.0\n" + p +
         "XY Half SysUnit:       0.0005\n" + p + "XY Round:              0.001\n" + p +
         "Z  Offset:             0.000000\n" + p + "Z  Units:              1.000000\n" + p +
         "Z  Half SysUnit:       0.500000000\n" + p + "Z  Round:              1.000000000\n" + p +
         "Measure Offset:        0.000000\n" + p + "Measure Units:         1.000000\n" + p +
         "Measure Half SysUnit:  0.500000000\n" + p + "Measure Round:         1.000000000\n" + p +
         "Coordinate System ID:  0\n" + p + "Coordinate System:     \"UNKNOWN\"\n" + p +
         "Spatial Reference ID:  0\n";
}

// Dates in the dumps depend on the time zone of the process. The fixture sets it to UTC, so a date
// of 0 prints as Thu Jan  1 00:00:00 1970 on every machine, and it also supplies the coordinate
// reference.
class RecordDumpUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. An unset variable
    // stays distinct from an empty one, so TearDown can restore either.
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library takes over the changed variable here, and TearDown has to do the same after
    // restoring it.
    tzset();
    ref_ = vak::geometry::makeCoordRef();
    ASSERT_TRUE(ref_);
    ASSERT_EQ(FgCoordRefSetXY(ref_.get(), -180, -90, 1000), FG_SUCCESS);
  }
  // googletest runs this even after an ASSERT in SetUp has failed, so the changed time zone does
  // not reach later tests.
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
  // Owns the reference. The records in the tests borrow its raw pointer and must not outlast the
  // fixture.
  vak::geometry::CoordRefPtr ref_;
};

// Just the XY lines lose their trailing zeros, down to one decimal as in -180.0. The Z and measure
// lines keep a fixed six or nine decimals.
TEST_F(RecordDumpUtc, CoordRefTrimsItsNumbers) {
  EXPECT_EQ(capture([&](FILE* f) { VK_list_coordref(f, ref_.get(), "\t"); }), coordref_text("\t"));
}

TEST_F(RecordDumpUtc, Layer) {
  LAYER layer{};
  layer.layer_id = 7;
  std::strcpy(layer.table_name, "roads");
  // The dump has to stop at the width of the slot, 64 characters, and not run on into the next
  // field.
  std::memset(layer.description, 'd', sizeof layer.description);  // fills its slot: no terminator
  layer.grid_size_1 = 100;
  layer.grid_size_2 = 0.5;
  // The area and Z flags give the letters "a3". The spatial type changes the wording of the SQL
  // storage flag to SQL_External, while alone it prints as SQL, as the next layer test shows.
  layer.layer_flags = VK_LAYER_STORAGE_SQL | VK_LAYER_STORAGE_SPATIAL_TYPE | VK_LAYER_AREA | VK_LAYER_Z;
  // The bits 2, 4, 8 and 16 stand for SELECT, UPDATE, INSERT and DELETE, so 2 | 16 prints as
  // "SELECT, DELETE".
  layer.privileges = 2 | 16;
  // 86400 seconds are one day, which gives January 2, while the creation date left at zero gives
  // January 1.
  layer.stats_date = 86400;
  layer.extent = {0, 0, 10, 20};
  layer.coordref = ref_.get();
  EXPECT_EQ(capture([&](FILE* f) { VK_list_layers(f, &layer, 1, "", 1); }),
            "Layer ID:              7\n"
            "Description:           " +
                std::string(64, 'd') +
                "\n"
                "DB name:               \nTable Owner:           \nTable Name:            roads\n"
                "Spatial Column Name:   \nMinimum Shape ID:      0\nOptimal Array Size:    0\n"
                "Grid Size 0, 1, 2:     100,        0.5,          0\n"
                "Entity Type:           a3\n"
                "Storage Type:          Spatial, SQL_External\n"
                "Creation Date:         Thu Jan  1 00:00:00 1970\n"
                "I/O Mode:              NORMAL\n"
                "Layer Config. Keyword: \n"
                "User Privileges:       SELECT, DELETE\n"
                "Stats Date:            Fri Jan  2 00:00:00 1970\n"
                "Layer Envelope:\n"
                "  MinX:         0.00000, MaxX:        10.00000\n"
                "  MinY:         0.00000, MaxY:        20.00000\n"
                "CoordRef:\n" +
                coordref_text("  "));
}

// Covers the words that the full layer dump does not reach. Missing flags have texts of their own:
// no storage flag prints Unknown, and no privilege bit prints <None>. The value 30 is 2 + 4 + 8 +
// 16, all four rights.
TEST(RecordDump, LayerStorageAndPrivilegeWords) {
  struct Case {
    int32_t flags;
    int32_t privileges;
    const char* storage;
    const char* letters;
    const char* rights;
  } cases[] = {
      {VK_LAYER_STORAGE_SQL, 0, "SQL", "", "<None>"},
      {VK_LAYER_STORAGE_BINARY | VK_LAYER_STORAGE_WKB | VK_LAYER_LOAD_ONLY_MODE, 4 | 8, "VAK_Binary, WKB", "",
       "UPDATE, INSERT"},
      {VK_LAYER_NIL | VK_LAYER_POINT | VK_LAYER_MEASURES | VK_LAYER_ANNOTATION, 30, "Unknown", "npAM",
       "SELECT, UPDATE, INSERT, DELETE"},
  };
  for (const Case& c : cases) {
    LAYER layer{};
    layer.layer_flags = c.flags;
    layer.privileges = c.privileges;
    const std::string text = capture([&](FILE* f) { VK_list_layers(f, &layer, 1, "", 1); });
    // The searched text runs from the label to the newline, so an additional word at the end of
    // the line makes the test fail as well.
    EXPECT_NE(text.find(std::string("Storage Type:          ") + c.storage + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("Entity Type:           ") + c.letters + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("User Privileges:       ") + c.rights + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.flags & VK_LAYER_LOAD_ONLY_MODE ? "LOAD-ONLY" : "NORMAL"), std::string::npos);
    // Without a coordinate reference the heading stands alone.
    EXPECT_TRUE(text.ends_with("CoordRef:\n")) << text;
  }
}

// The two records take opposite branches. The first has its row id kept by the system, has
// dependent objects and names a view. The second has a user-maintained row id, has row locking on,
// and leaves out the view name line. A blank line stands between the records but not after the
// last.
TEST_F(RecordDumpUtc, Registrations) {
  REGISTRATION regs[2]{};
  std::strcpy(regs[0].table_name, "parcels");
  regs[0].registration_id = 3;
  regs[0].object_flags =
      VK_REG_HAS_LAYER | VK_REG_MULTIVERSION | VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM;
  regs[0].minimum_id = 1;
  // A view name that is not empty adds "IMV View" to the dependent objects and also prints a line
  // of its own.
  std::strcpy(regs[0].mv_view_name, "parcels_mv");
  regs[0].privileges = 2;
  regs[1].object_flags = VK_REG_ROWID_COLUMN | VK_REG_ROW_LOCKING;
  EXPECT_EQ(
      capture([&](FILE* f) { VK_list_registrations(f, regs, 2, "> "); }),
      "> DataBaseName:     \"\"\n> Owner:            \"\"\n> TableName:        \"parcels\"\n"
      "> Registration ID:  3\n> RowIdColumn:      \"\"\n"
      "> RowIdType:        VAK Maintained \n> Row Lock:         Not Enable \n> Minimum_ID:       1\n"
      "> Dependent_Obj:    Layer, Multiversion Table, IMV View\n"
      "> IMVViewName:      \"parcels_mv\"\n"
      "> RegistrationDate: Thu Jan  1 00:00:00 1970\n> Privileges:       SELECT\n> ConfigKeyword:    \"\"\n"
      "\n"
      "> DataBaseName:     \"\"\n> Owner:            \"\"\n> TableName:        \"\"\n"
      "> Registration ID:  0\n> RowIdColumn:      \"\"\n"
      "> RowIdType:        User Maintained \n> Row Lock:         Enable \n> Minimum_ID:       0\n"
      "> Dependent_Obj:    None\n"
      "> RegistrationDate: Thu Jan  1 00:00:00 1970\n> Privileges:       <None>\n> ConfigKeyword:    \"\"\n");
}

TEST_F(RecordDumpUtc, SpatialRefAndRasterColumn) {
  VK_SPATIALREF sr{};
  sr.srid = 4;
  std::strcpy(sr.auth_name, "EPSG");
  sr.auth_srid = 4326;
  // The nested block is indented by ten spaces, as the tab prefix is widened to eight columns plus
  // two.
  sr.coordref = ref_.get();
  EXPECT_EQ(capture([&](FILE* f) { VK_list_spatialrefs(f, &sr, 1, "\t"); }),
            "\tSpatial Ref ID:        4\n\tDescription:           \n\tAuthority Name:        EPSG\n"
            "\tAuthority SRID:        4326\n\tCoordRef:\n" +
                coordref_text(std::string(10, ' ')));
  RASTERCOLUMN rc{};
  rc.rastercolumn_id = 9;
  std::strcpy(rc.raster_column, "img");
  rc.privileges = 8;
  // The null prefix must work like an empty one for this record too.
  EXPECT_EQ(
      capture([&](FILE* f) { VK_list_raster_columns(f, &rc, 1, nullptr); }),
      "DataBaseName:     \"\"\nOwner:            \"\"\nTableName:        \"\"\nRasterColumn ID:  9\n"
      "RasterColumnName: \"img\"\nCreation Date:    Thu Jan  1 00:00:00 1970\nPrivileges:       INSERT\n"
      "ConfigKeyword:    \"\"\n");
}

TEST(RecordDump, RasterAttr) {
  RASTER raster{};
  std::strcpy(raster.description, "scan");
  RASTERATTR a{};
  a.raster_id = 5;
  a.rastercolumn_id = 6;
  // The description is printed from the raster this points to, so the raster must stay alive
  // during the dump.
  a.raster = &raster;
  a.band_count = 3;
  a.band_width = 640;
  a.band_height = 480;
  a.tile_origin_x = 1.5;
  // The pixel code stands here unshifted, unlike in the band types, where it is placed above bit
  // 16.
  a.pixel_type = 8 * 8;
  a.compression = 1;
  a.interpolation = 2;
  a.max_level = 4;
  a.skip_level_one = 1;
  // The minimum x of 1 is above the maximum x of 0 while y is in order. One reversed axis is
  // enough for <EMPTY>.
  a.extent = {1, 2, 0, 3};
  EXPECT_EQ(
      capture([&](FILE* f) { VK_list_raster_attr(f, &a, "  "); }),
      "  Raster Attribute Record:\n  Raster ID:        5\n  Raster Column ID: 6\n"
      "  Description:      scan\n  Num Bands:        3\n  BandWidth:        640\n  BandHeight:       480\n"
      "  tileOriginX:          1.500\n  tileOriginY:          0.000\n  pixelType:        8BIT_U \n"
      "  Compression:      1\n  Interpolation:    BILINEAR\n  Max Level:        4\n  SkipLevelOne:     Yes\n"
      "  Raster Envelope:\n  <EMPTY>\n");
}

// One level is declared and filled, yet the dump must go on to level 3. The levels beyond the
// first hold zeros.
TEST(RecordDump, SpatialIndexStatsAlwaysShowThreeLevels) {
  S_INDEX_STATS st{};
  // The whole slot is filled, so there is no terminator. The expected text has 226 characters and
  // the newline right after them.
  std::memset(st.table, 't', sizeof st.table);  // a full slot prints no further
  st.num_levels = 1;
  st.levels[0].features = 5;
  st.levels[0].index_records = 6;
  // This is the last of the eight group counts, so the expected line shows that the dump reaches
  // the end of the row.
  st.levels[0].group_counts[7] = 3;
  const std::string text = capture([&](FILE* f) { VK_list_si_stats(f, &st, "\t"); });
  const std::string i(10, ' ');
  EXPECT_TRUE(text.starts_with("\tTable:        " + std::string(226, 't') +
                               "\n\tColumn:       \n\tnSpIdxGrids:  1\n"
                               "\tLevel:        1\n" +
                               i + "IndexRecords: 6\n" + i + "Features:     5\n" + i + "Max FPG:      0\n" +
                               i + "Grid Cells:   0\n" + i + "FeasInside:   0\n" + i +
                               "GroupCounts:       0      0      0      0      0      0      0      3\n"))
      << text;
  EXPECT_NE(text.find("\tLevel:        3\n"), std::string::npos);
}

TEST(RecordDump, FeatureListsItsPointsAndDistances) {
  // The sides are chosen for whole lengths: from (0, 0) to (3000, 4000) is 5000, and down to
  // (3000, 0) is 4000, together the line length of 9000. Each distance is measured from the
  // previous point, so the first point shows none.
  auto shape = vak::feature::test::shapeOf(2, {{0, 0}, {3000, 4000}, {3000, 0}});
  shape->fid = 12;
  EXPECT_EQ(capture([&](FILE* f) { VK_list_feature(f, shape.get(), "  ", 1); }),
            "  Feature Number:        12\n"
            "  Feature Entity Type:   Line        \n"
            "  Number of Points:      3\n"
            "  Feature Envelope:\n"
            "    MinX:         0.00000, MaxX:      3000.00000\n"
            "    MinY:         0.00000, MaxY:      4000.00000\n"
            "  Line Length:                9000.00000\n" +
                std::string(63, '-') + "\nPoint          X                Y               2D Distance \n" +
                std::string(63, '-') +
                "\n    1          0.00000          0.00000\n"
                "    2       3000.00000       4000.00000         5000.000\n"
                "    3       3000.00000          0.00000         4000.000\n\n");
}

// The lines printed depend on the filter. The first is an id filter and shows its type, id and
// table. The second has type 0 and shows none of these, but its method adds the relation.
TEST(RecordDump, Filters) {
  VK_FILTER filters[2]{};
  std::strcpy(filters[0].table, "roads");
  filters[0].filter_type = VK_ID_FILTER;
  filters[0].fid = 42;
  std::strcpy(filters[0].id_table, "lakes");
  filters[0].method = 4;
  filters[0].truth = 0;
  // The relation is a string of byte values that ends at its terminator. The values print as
  // decimal numbers, here 1, 2 and 127.
  char relation[] = "\x01\x02\x7f";
  filters[1].filter_type = 0;
  filters[1].method = VK_FILTER_RELATION_METHOD;
  filters[1].truth = 1;
  filters[1].relation = relation;
  EXPECT_EQ(capture([&](FILE* f) { VK_list_filters(f, filters, 2, ""); }),
            "Table:        roads\nColumn:       \nSearchMethod: SM_COMMON\nTruth:        MustNOTPass\n"
            "FilterType:   VK_ID_FILTER\n  FilterID:     42\n  FilterTable:  lakes\n"
            "Table:        \nColumn:       \nSearchMethod: SM_CBM\nTruth:        Must Pass\n"
            "CBM Object:   [1,2,127]\n");
}

TEST(RecordDump, CompressedFeatureShowsTheBufferItsHeaderClaims) {
  COMPRESSED_FEATURE cf{};
  cf.shape.fid = 3;
  cf.shape.num_points = 1;
  cf.shape.entity = 1;
  unsigned char buffer[48]{};
  buffer[0] = 32;  // body length 32: 40 bytes in all
  cf.buffer = buffer;
  // This is the bound against which the header's claim is checked. 32 bytes of body and 8 of
  // header are 40, which fits into 48, and the dump shows the first 25 of them.
  cf.buffer_size = sizeof buffer;
  const std::string text = capture([&](FILE* f) { VK_list_compressed_feature(f, &cf, nullptr); });
  EXPECT_TRUE(
      text.starts_with("Feature ID:     3\nNumOfPts:       1\nEntity:         Point       \nBuffer:\n"
                       "  BufferInfo:\t[25/40]\n  BufferInHex:\t\"2000"))
      << text;
  // A header that claims more than the buffer holds shows no bytes.
  buffer[0] = 120;
  EXPECT_NE(capture([&](FILE* f) { VK_list_compressed_feature(f, &cf, nullptr); }).find("[0/0]"),
            std::string::npos);
}

// Two kinds of nothing are covered: a null record, even with a count above zero, and a valid
// record with a count of zero. Neither may leave a heading behind.
TEST(RecordDump, NullRecordsPrintNothing) {
  EXPECT_EQ(capture([&](FILE* f) {
              VK_list_layers(f, nullptr, 1, "", 1);
              VK_list_coordref(f, nullptr, "");
              VK_list_registrations(f, nullptr, 3, "");
              VK_list_raster_attr(f, nullptr, "");
              VK_list_si_stats(f, nullptr, "");
              VK_list_feature(f, nullptr, "", 1);
              VK_list_compressed_feature(f, nullptr, "");
              REGISTRATION r{};
              VK_list_registrations(f, &r, 0, "");
            }),
            "");
}

// A record exchange between two traced channels of one process: the writer
// traces writes only, the reader reads only; each entry is the heading and
// the record's dump indented by a tab.
TEST_F(RecordDumpUtc, TracedRecordExchange) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("vak_rdtrace_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  vak::test::Loopback lb;
  ASSERT_TRUE(lb.ok());
  setenv("VAKINTERCEPTLOC", (dir / "x").c_str(), 1);
  // A channel takes its trace settings from the environment when it is created. The variable is
  // therefore W for the first channel and changed to R before the second one is made.
  setenv("VAKINTERCEPT", "W", 1);
  CHANL_IO* w = CH_create(CH_SOCKET, 0, &lb.a.fd);
  setenv("VAKINTERCEPT", "R", 1);
  CHANL_IO* r = CH_create(CH_SOCKET, 0, &lb.b.fd);
  // Removed as soon as both channels exist, so that channels created by later tests are not
  // traced.
  unsetenv("VAKINTERCEPTLOC");
  unsetenv("VAKINTERCEPT");
  ASSERT_NE(w, nullptr);
  ASSERT_NE(r, nullptr);

  REGISTRATION regs[2]{};
  std::strcpy(regs[0].tag, "ReG");
  std::strcpy(regs[1].tag, "ReG");
  std::strcpy(regs[0].table_name, "parcels");
  regs[1].registration_id = 2;
  RASTER raster{};
  raster.raster_id = 8;
  std::strcpy(raster.description, "scan");
  ASSERT_EQ(CH_write_registration_list(w, regs, 2), 0);
  ASSERT_EQ(CH_write_raster(w, &raster), 0);
  // Both records go out before the first read, because writer and reader run on the same thread.
  ASSERT_EQ(CH_flush(w), 0);
  REGISTRATION got[2]{};
  int32_t count = 0;
  RASTER got_raster{};
  ASSERT_EQ(CH_read_registration_list(r, got, &count, 2), 0);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(CH_read_raster(r, &got_raster), 0);
  // The channels are destroyed before their trace files are read, so that no output still held
  // back by a channel is missing.
  CH_destroy(w);
  CH_destroy(r);

  // A file that does not exist yields an empty string, which then fails the ends_with checks
  // below.
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The expected text comes from the same dump functions, so what is tested here is the trace
  // around them. It is built from the records that were sent, so the reader's trace also shows
  // that they arrived unchanged. The "[%]" is replaced by the direction letter below.
  const std::string body = capture([&](FILE* f) { VK_list_registrations(f, regs, 2, "\t"); }) +
                           "[%] Raster:\n" + capture([&](FILE* f) { VK_list_raster(f, &raster, "\t"); });
  auto entries = [&](const char* rw) {
    std::string e = std::string("[") + rw + "] Regist_List:  [2]\n" + body;
    e.replace(e.find("[%]"), 3, std::string("[") + rw + "]");
    // The raster dump ends with a blank line, which the entry keeps.
    return e;
  };
  // The files are numbered in the order in which the channels were created, so the writer's trace
  // is 001 and the reader's 002. Just the end is compared, as other text may come before the
  // entries.
  const std::string written = slurp(dir / "x.001");
  const std::string read = slurp(dir / "x.002");
  EXPECT_TRUE(written.ends_with(entries("W"))) << written;
  EXPECT_TRUE(read.ends_with(entries("R"))) << read;
  // The text of one direction must not appear in the other's file, which shows that each channel
  // kept to its own setting.
  EXPECT_EQ(written.find("[R]"), std::string::npos);
  EXPECT_EQ(read.find("[W]"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
