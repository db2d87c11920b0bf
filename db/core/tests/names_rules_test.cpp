/*
 * Calls the database layer's helpers directly and compares their results with fixed values: name
 * parsing and building, literal quoting, identifier checks, column type mapping and date
 * conversion. The connection record is filled in by hand, so the parsers take their default owner
 * and database from two strings copied into it. Status codes carry the verdict: 0 for success,
 * -322 for a malformed or overlong name, -162 for a name in another database. Refusals may also
 * leave a message in the connection's error record or on stderr, which some tests capture. The
 * time zone test changes the process environment and puts it back at the end.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sqlext.h>

#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "dbcore/types.h"
#include "svrsys/codepage.h"

namespace {

// A connection record with just the user and current database set, the two values the parsers use
// to complete a short name. The copies check no length, so both texts must fit their fields
// together with the terminator.
struct Conn {
  db_connection c;
  Conn(const char* user, const char* database) {
    std::strcpy(c.user, user);
    std::strcpy(c.current_database, database);
  }
};

// Owns its text, so a parsed name outlives the local buffers it was read into.
struct Parts {
  std::string database, owner, table;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed parse
// the caller still gets a value to compare, and the zeroed buffers keep unwritten parts empty.
Parts parse(db_connection* c, const char* name) {
  char d[32] = {}, o[32] = {}, t[160] = {};
  EXPECT_EQ(DB_table_parse_name(c, name, d, o, t), 0);
  return {d, o, t};
}

TEST(TableNames, ParserCases) {
  Conn bob("bob", "gis");
  // A missing database comes from the connection and a missing owner from its user. Database and
  // table are folded to lower case, while the owner keeps its case and loses its single quotes. In
  // gis.roads the part before the dot is the owner, although a database has the same name.
  const struct {
    const char* name;
    Parts expected;
  } cases[] = {
      {"parcels", {"gis", "bob", "parcels"}},   {"GIS:Bob.Parcels", {"gis", "Bob", "parcels"}},
      {"db1:'Bob'.A12", {"db1", "Bob", "a12"}}, {"  \tparcels \n", {"gis", "bob", "parcels"}},
      {"gis.roads", {"gis", "gis", "roads"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parts p = parse(&bob.c, c.name);
    EXPECT_EQ(p.database, c.expected.database);
    EXPECT_EQ(p.owner, c.expected.owner);
    EXPECT_EQ(p.table, c.expected.table);
  }
}

TEST(TableNames, ColumnParser) {
  Conn bob("bob", "gis");
  char d[32], o[32], t[160], col[32];
  // A bare column says nothing of its table, so owner and table come back empty and the user is
  // not filled in; the database still is.
  DB_column_parse_name(&bob.c, "shape", d, o, t, col);
  EXPECT_STREQ(d, "gis");
  EXPECT_STREQ(o, "");
  EXPECT_STREQ(t, "");
  EXPECT_STREQ(col, "shape");
  // Once a table is named, the missing owner becomes the connected user.
  DB_column_parse_name(&bob.c, "parcels.Shape", d, o, t, col);
  EXPECT_STREQ(o, "bob");
  EXPECT_STREQ(t, "parcels");
  EXPECT_STREQ(col, "shape");
  DB_column_parse_name(&bob.c, "db:Gis.Parcels.SHAPE", d, o, t, col);
  EXPECT_STREQ(d, "db");
  EXPECT_STREQ(o, "Gis");
  EXPECT_STREQ(col, "shape");
  // Version names keep their case, unlike table and column names: DEFAULT stays in capitals.
  DB_version_parse_name(&bob.c, "vak.DEFAULT", o, t);
  EXPECT_STREQ(o, "vak");
  EXPECT_STREQ(t, "DEFAULT");
  DB_version_parse_name(&bob.c, "v1", o, t);
  EXPECT_STREQ(o, "bob");
  EXPECT_EQ(db_table_name_matches(&bob.c, "GIS:bob.Parcels", "gis", "bob", "parcels"), 1);
  // Here other is read as the owner, which differs from bob, so the same table name does not
  // match.
  EXPECT_EQ(db_table_name_matches(&bob.c, "other.parcels", "gis", "bob", "parcels"), 0);
  // The wanted column belongs to gis.parcels. A bare SHAPE matches because it names no owner to
  // contradict that; parcels.shape is completed with owner bob and fails; gis.parcels.shape names
  // the right owner and matches.
  EXPECT_EQ(db_column_name_matches(&bob.c, "SHAPE", "bob", "gis", "gis", "parcels", "shape"), 1);
  EXPECT_EQ(db_column_name_matches(&bob.c, "parcels.shape", "bob", "gis", "gis", "parcels", "shape"), 0);
  EXPECT_EQ(db_column_name_matches(&bob.c, "gis.parcels.shape", "bob", "gis", "gis", "parcels", "shape"), 1);
}

// Parts longer than the record's buffers (owner 32, table 160, column 32,
// version 64 bytes) are refused, never written past the buffer or cut into
// another name; the connected user may fill the whole user field.
TEST(TableNames, ParsersRefusePartsLongerThanTheirBuffers) {
  Conn bob("bob", "gis");
  // 32 characters leave no room for the terminator in a 32-byte owner buffer, so a name that needs
  // this user as its default owner must be refused.
  Conn longest(std::string(32, 'u').c_str(), "gis");
  const std::string owner40 = std::string(40, 'A'), version70(70, 'v');
  char o[32], v[64], d[32], t[160], col[32];
  // One case for each way to overflow: a 40-character owner, a 70-character version, and a short
  // version whose default owner is the 32-character user.
  const struct {
    db_connection* c;
    std::string name;
  } versions[] = {{&bob.c, owner40 + ".v"}, {&bob.c, "bob." + version70}, {&longest.c, "v"}};
  for (const auto& c : versions) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DB_version_parse_name(c.c, c.name.c_str(), o, v), -322);
  }
  // The longest parts that fit, 31 and 63 characters, each leaving one byte for the terminator.
  EXPECT_EQ(DB_version_parse_name(&bob.c, (std::string(31, 'A') + "." + std::string(63, 'v')).c_str(), o, v),
            0);
  EXPECT_EQ(std::string(o).size(), 31u);
  EXPECT_EQ(std::string(v).size(), 63u);
  // In order, the part that does not fit is the default owner, the written owner, the table (160
  // characters need 161 bytes), the column (32 need 33) and the database.
  const struct {
    db_connection* c;
    std::string name;
  } columns[] = {{&longest.c, "t.col"},
                 {&bob.c, owner40 + ".t.col"},
                 {&bob.c, std::string(160, 't') + ".col"},
                 {&bob.c, "t." + std::string(32, 'c')},
                 {&bob.c, owner40 + ":bob.t.col"}};
  for (const auto& c : columns) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DB_column_parse_name(c.c, c.name.c_str(), d, o, t, col), -322);
  }
  // The overlong user does no harm here, since a bare column never takes a default owner.
  EXPECT_EQ(DB_column_parse_name(&longest.c, "col", d, o, t, col), 0);
  EXPECT_EQ(DB_column_parse_name(
                &bob.c, (std::string(31, 'o') + "." + std::string(159, 't') + ".col").c_str(), d, o, t, col),
            0);
}

TEST(TableNames, SqlNamesRefuseForeignDatabasesAndLongNames) {
  Conn bob("bob", "gis");
  char out[256];
  // The database part is compared with the current one and then left out, so the SQL name holds
  // owner and table alone.
  EXPECT_EQ(db_table_sql_name(&bob.c, "GIS:Bob.Parcels", out, sizeof out), 0);
  EXPECT_STREQ(out, "Bob.parcels");
  EXPECT_EQ(db_table_sql_name(&bob.c, "parcels", out, sizeof out), 0);
  EXPECT_STREQ(out, "bob.parcels");
  testing::internal::CaptureStderr();
  EXPECT_EQ(db_table_sql_name(&bob.c, "db1:'Bob'.A12", out, sizeof out), -162);
  // 63 bytes is PostgreSQL's usual identifier limit. Longer names would be cut by the server and
  // could then meet another table, so 64 is refused.
  const std::string long63(63, 'a'), long64(64, 'a');
  EXPECT_EQ(db_table_sql_name(&bob.c, long63.c_str(), out, sizeof out), 0);
  EXPECT_EQ(db_table_sql_name(&bob.c, long64.c_str(), out, sizeof out), -322);
  // Read the message before the next call: the refusals below use the same connection record.
  EXPECT_NE(std::string(bob.c.xerr.message).find("longer than 63"), std::string::npos);
  EXPECT_EQ(db_table_sql_name(&bob.c, "bob.x;drop table y", out, sizeof out), -322);
  EXPECT_EQ(db_table_sql_name(&bob.c, "\"bob\".x", out, sizeof out), -322);
  testing::internal::GetCapturedStderr();
}

TEST(TableNames, Builders) {
  Conn bob("bob", "gis");
  char out[512];
  db_layers_name(&bob.c, out);
  EXPECT_STREQ(out, "vak.Layers");
  db_version_table_name(&bob.c, out);
  EXPECT_STREQ(out, "vak.version");
  EXPECT_EQ(db_adds_table_name(&bob.c, 12, "gis", "bob", out), 0);
  EXPECT_STREQ(out, "bob.A12");
  // Without an owner the name is built unqualified, and no connection is needed for it.
  EXPECT_EQ(db_deletes_table_name(nullptr, 12, nullptr, nullptr, out), 0);
  EXPECT_STREQ(out, "D12");
  EXPECT_EQ(db_adds_table_name(&bob.c, 12, "other", "bob", out), -162);
  EXPECT_EQ(db_adds_table_name(&bob.c, 12, "", "bo b", out), -322);
  char i1[64], i2[64], i3[64], i4[64];
  EXPECT_EQ(db_deletes_index_names(7, "bob", i1, i2, i3, i4), 0);
  EXPECT_STREQ(i1, "bob.D7_IDX1");
  EXPECT_STREQ(i4, "bob.D7_IDX4");
  db_rowid_index_name(3, nullptr, out);
  EXPECT_STREQ(out, "R3_VAK_ROWID_UK");
  // The marker text shows that an event number of 3 leaves the buffer untouched, while 2 writes a
  // name. A caller cannot count on the buffer being cleared.
  std::strcpy(out, "keep");
  db_imv_trigger_name(4, 3, out);
  EXPECT_STREQ(out, "keep");
  db_imv_trigger_name(4, 2, out);
  EXPECT_STREQ(out, "V4_UPDATE");
  db_adds_index_name("  idx_parcels\t", out);
  EXPECT_STREQ(out, "idx_parcels_a");
  db_adds_index_name("", out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(db_logfiles_table_name(&bob.c, "", "bob", out), 0);
  EXPECT_STREQ(out, "bob_vak_logfiles");
  db_qualify_routine_name(&bob.c, "next_state", 1, out);
  EXPECT_STREQ(out, "vak.next_state");
  // The table name already carries an owner, so the layer's own table_owner, bob, is not put in
  // front of it.
  LAYER layer{};
  std::strcpy(layer.table_owner, "bob");
  std::strcpy(layer.table_name, "gis.parcels");
  DB_get_qualify_table_name(&layer, out);
  EXPECT_STREQ(out, "gis.parcels");
}

// Names that builders write into SQL: a part that is no plain identifier
// gives no name at all.
TEST(TableNames, BuildersWriteOnlyPlainIdentifiers) {
  char out[512];
  EXPECT_EQ(db_qualify_name("gis", "bob", "parcels", out), 0);
  EXPECT_STREQ(out, "bob.parcels");
  EXPECT_EQ(db_qualify_name("gis", "bob", "t; DROP TABLE x", out), -322);
  DB_table_make_name("gis", "bob", "parcels", out);
  EXPECT_STREQ(out, "bob.parcels");
  LAYER layer{};
  std::strcpy(layer.table_owner, "bob");
  // The buffer is refilled before each call, so an empty result proves that the builder cleared
  // it. These builders are checked by their output and not by a status; a caller must look for the
  // empty name. Two dots, as in a.b.c, are already too many.
  for (const char* table : {"t; DROP TABLE x", "a.b.c", "x--", "t(1)"}) {
    SCOPED_TRACE(table);
    std::strcpy(out, "keep");
    DB_table_make_name("gis", "bob", table, out);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "keep");
    std::strcpy(layer.table_name, table);
    DB_get_qualify_table_name(&layer, out);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "keep");
    db_adds_index_name(table, out);
    EXPECT_STREQ(out, "");
  }
  DB_table_make_name("gis", "bo b", "parcels", out);
  EXPECT_STREQ(out, "");
  // One qualifier is accepted, and the suffix goes on the end of the last part.
  db_adds_index_name("bob.ix", out);
  EXPECT_STREQ(out, "bob.ix_a");
}

TEST(TableNames, QuoteLiteralDoublesTheWholeText) {
  char text[1200] = "O'Neil";
  EXPECT_STREQ(db_quote_literal(text), "O''Neil");
  // The quote stands after 300 other characters, so doubling has to continue through long text and
  // keep the tail behind it.
  std::string long_text(300, 'x');
  long_text += "'end";
  std::strcpy(text, long_text.c_str());
  EXPECT_EQ(std::string(db_quote_literal(text)), std::string(300, 'x') + "''end");
  // Unlike db_quote_literal, which only doubles the quotes, this one also adds the enclosing pair.
  EXPECT_EQ(db_sql_literal("a'b"), "'a''b'");
  // A backslash is doubled in an E'' literal: the same under either setting
  // of standard_conforming_strings.
  EXPECT_EQ(db_sql_literal("c:\\d'\\"), "E'c:\\\\d''\\\\'");
}

TEST(DbmsRules, Answers) {
  int32_t count = 0;
  char** list = nullptr;
  ASSERT_EQ(DB_dbms_get_function_name(&count, &list), 0);
  // ASSERT stops the test before the fixed indexes below could read past a shorter list.
  ASSERT_EQ(count, 57);
  EXPECT_STREQ(list[8], "NONE(TRAILING");
  EXPECT_STREQ(list[53], "\\");
  EXPECT_STREQ(list[56], "");
  // The list belongs to the caller and must be freed with its count before the next call reuses
  // both variables.
  db_free_string_array(nullptr, list, count);
  ASSERT_EQ(DB_dbms_get_reserved_keyword_list(&count, &list), 0);
  ASSERT_EQ(count, 114);
  EXPECT_STREQ(list[19], "CONECT");
  EXPECT_STREQ(list[113], "WITH");
  db_free_string_array(nullptr, list, count);
  EXPECT_EQ(DB_dbms_get_function_name(&count, nullptr), -66);
  int32_t mask = 0;
  char separators[8];
  EXPECT_EQ(DB_dbms_get_qualify_rules(&mask, separators), 0);
  EXPECT_EQ(mask, 63);
  EXPECT_STREQ(separators, ":..");
  EXPECT_EQ(DB_dbms_get_properties(), 0x6B);
  EXPECT_EQ(DB_dbms_get_id(), 2);
  char name[32];
  DB_dbms_get_name(name);
  EXPECT_STREQ(name, "Informix/IDS");
  int32_t code = 0;
  // The return value reports that the question was answered; the answer itself is in the code
  // argument.
  EXPECT_EQ(DB_row_lock_is_enable(nullptr, &code), 0);
  EXPECT_EQ(code, -1008);
  EXPECT_EQ(DB_row_lock_init(1, 2, "x"), 0);
  EXPECT_EQ(DB_dbms_is_case_sensitive(), 0);
  char expr[64];
  EXPECT_EQ(db_shape_attr_expression(nullptr, "parcels", "shape", 10, expr), 0);
  EXPECT_STREQ(expr, "VK_Area(shape)");
  EXPECT_STREQ(db_strip_qualifier("a.b.c"), "c");
  // With no connection given, both calls have to be refused on their arguments alone: first the
  // number 5, then a grantee that is no plain identifier.
  EXPECT_EQ(db_grant_execute(nullptr, "f", 5, "bob", 0), -66);
  EXPECT_EQ(db_grant_execute(nullptr, "f", 1, "bob; drop table x", 0), -322);
}

TEST(DbmsRules, IdentifierChecksAndFolding) {
  // Colon and dots pass, so qualified names can be checked whole. The refused byte cases are a
  // UTF-8 lead byte at the end, a lead byte followed by a quote, and a continuation byte with no
  // lead.
  const struct {
    const char* name;
    int result;
  } cases[] = {{"_a1", 0},
               {"gis:bob.parcels", 0},
               {"", 0},
               {"1abc", -322},
               {"a-b", -322},
               {"a b", -322},
               {"a$b", 0},
               // UTF-8 letters, as the database takes them; never a
               // broken character.
               {"\xc3\xa9t\xc3\xa9", 0},
               {"a\xe2\x82\xac", 0},
               {"a\xc3", -322},
               {"a\xc3'", -322},
               {"a\xa9", -322}};
  for (const auto& c : cases) EXPECT_EQ(DB_check_identifier(nullptr, c.name), c.result) << c.name;
  // A null name passes, so a result of 0 does not prove that there is a name.
  EXPECT_EQ(DB_check_identifier(nullptr, nullptr), 0);
  // Under a multibyte code page a character is checked whole: quote,
  // semicolon, blank and parenthesis bytes never pass as its trail bytes.
  for (const char* page : {"sjis", "big5", "tw_euc"}) {
    SCOPED_TRACE(page);
    db_connection c;
    CODEPAGE_INFO cp{};
    // Code page ids count from 1, so the id is the table index plus one. The class below is
    // derived from the id and has to be set after it.
    for (int i = 0; i < kCodepageNameCount; ++i)
      if (std::strcmp(kCodepageNames[i], page) == 0) cp.own.id = i + 1;
    cp.own.cpg_class = CODEPAGE_class_of(cp.own.id);
    std::strcpy(cp.own.name, page);
    c.settings.codepage = &cp;
    // The bytes 81 78 form one character and pass, but 81 before a quote or at the end is
    // incomplete and fails. The literal with 81 40 is split because a hex escape swallows every
    // hex digit after it, and b is one.
    const struct {
      const char* name;
      int result;
    } names[] = {{"a\x81\x78\x81\x27\x81\x3b\x81\x20\x81\x28", -322},
                 {"a\x81'", -322},
                 {"a\x81", -322},
                 {"a\x8e\xa2\xa1;", -322},
                 {"\x81\x40"
                  "b",
                  0},
                 {"a\x81\x78_b", 0}};
    for (const auto& k : names) EXPECT_EQ(DB_check_identifier(&c, k.name), k.result) << k.name;
    // In EUC-TW the byte 8e opens a four-byte character. This one is complete; the case above with
    // a semicolon as its fourth byte is refused.
    if (std::strcmp(page, "tw_euc") == 0) {
      EXPECT_EQ(DB_check_identifier(&c, "a\x8e\xa2\xa1\xa1"), 0);
    }
  }
  // Folding works in place on ASCII letters. The two bytes of the accented letter stay as they are
  // in both directions, so the byte length cannot change.
  char text[] = "Parcels_\xc3\xa9x";
  db_identifier_to_upper(nullptr, text, static_cast<int>(std::strlen(text)));
  EXPECT_STREQ(text, "PARCELS_\xc3\xa9X");
  db_identifier_to_lower(nullptr, text, static_cast<int>(std::strlen(text)), 1);
  EXPECT_STREQ(text, "parcels_\xc3\xa9x");
}

// A character column's width in bytes: 4 a character, at most the longest
// text the system carries.
TEST(TypeMap, TextWidthsAreBytes) {
  // Four bytes a character gives 255 * 4 = 1020. The last case would overflow 32 bits if
  // multiplied first, so the limit must hold there too.
  const struct {
    int32_t characters, bytes;
  } cases[] = {{0, 0},
               {1, 4},
               {10, 40},
               {255, 1020},
               {8190, 32760},
               {262144, DB_LONGEST_TEXT},
               {262145, DB_LONGEST_TEXT},
               {1048576, DB_LONGEST_TEXT},
               {0x7fffffff, DB_LONGEST_TEXT}};
  for (const auto& c : cases) EXPECT_EQ(db_text_width(c.characters), c.bytes) << c.characters;
}

TEST(TypeMap, Cases) {
  // Precision and scale choose the type: DECIMAL(9,0) fits a 4-byte integer, as 999999999 is below
  // 2147483647, but twelve digits need a double. Scales above 1000 are negative ones in 11 bits:
  // 1748 - 2048 = -300 and 2047 - 2048 = -1. Text lengths include a terminator, 2048 + 1 = 2049.
  // In the geometry row the last input, 24, becomes the type.
  const struct {
    int16_t t;
    int32_t a, b;
    int16_t c;
    int32_t x;
    int32_t type, length;
    int16_t c_type;
  } cases[] = {
      {3, 6, 6, 2, -10000, VK_FLOAT, 4, 7},       // DECIMAL(6,2)
      {3, 8, 8, 2, -10000, VK_DOUBLE, 8, 8},      // DECIMAL(8,2)
      {3, 12, 12, 0, -10000, VK_DOUBLE, 8, 8},    // DECIMAL(12,0)
      {3, 9, 9, 0, -10000, VK_INTEGER, 4, 4},     // DECIMAL(9,0)
      {3, 4, 4, 0, -10000, VK_SMALLINT, 2, 5},    // DECIMAL(4,0)
      {2, 5, 5, 1748, -10000, VK_DOUBLE, 8, 8},   // NUMERIC(5,-300): to 99999e300
      {2, 3, 3, 2047, -10000, VK_DOUBLE, 8, 8},   // NUMERIC(3,-1)
      {2, 3, 3, 60, -10000, VK_DOUBLE, 8, 8},     // NUMERIC(3,60): 1e-60 to 0.999e-57
      {2, 6, 6, 50, -10000, VK_DOUBLE, 8, 8},     // NUMERIC(6,50)
      {7, 7, 7, 0, -10000, VK_FLOAT, 4, 7},       // REAL
      {-5, 19, 19, 0, -10000, VK_STRING, 20, 1},  // BIGINT travels as text
      {12, 2048, 2048, 0, -10000, VK_STRING, 2049, -2},
      {1, 2048, 2048, 0, -10000, VK_STRING, 2049, 1},
      {-4, 100, 100, 0, -10000, VK_BLOB, 60000, -2},  // bytea
      {12, 8190, 8190, 0, 24, 24, 60000, -2},         // geometry of domain st_polygon
      {91, 10, 10, 0, -10000, VK_DATE_TYPE, 6, 9},
      {93, 26, 26, 6, -10000, VK_DATE_TYPE, 16, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    // Fresh for each row, so a value left from the row before cannot pass for a result.
    COLUMN_DEF col{};
    int32_t length = 0;
    int16_t c_type = 0;
    ASSERT_EQ(db_map_dbms_to_vak_type("c", c.t, c.a, c.b, c.c, 1, &col, &length, &c_type, c.x), 0);
    EXPECT_EQ(col.type, c.type);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(c_type, c.c_type);
    // A numeric's decimals are its scale; a negative scale has none.
    if (c.t == 2 || c.t == 3) {
      // PostgreSQL's largest scale is 1000, which is why a greater value here means a negative
      // one. A true scale such as 60 is kept.
      EXPECT_EQ(col.decimal_digits, c.c > 1000 ? 0 : c.c);
    }
  }
  COLUMN_DEF col{};
  int32_t length = 0;
  int16_t c_type = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(db_map_dbms_to_vak_type("b", -7, 1, 1, 0, 1, &col, &length, &c_type, -10000), -55);  // boolean
  EXPECT_EQ(db_map_dbms_to_vak_type("t", -6, 1, 1, 0, 1, &col, &length, &c_type, -10000), -55);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("database type = -7"), std::string::npos);
  EXPECT_EQ(db_spatial_type_of_name("ST_MultiPoint"), 28);
  EXPECT_EQ(db_spatial_type_of_name("integer"), 0);
  char* text = nullptr;
  const char* names[] = {"id", "cardinality"};
  // The text is allocated for the caller, who frees it with std::free. Of the two columns,
  // cardinality, also the name of an SQL function, gets the table in front.
  ASSERT_EQ(db_column_defs_select("t", 2, names, &text), 0);
  EXPECT_STREQ(text, "SELECT id,  t.cardinality FROM t");
  std::free(text);
}

TEST(Dates, Conversions) {
  SQL_DATE_STRUCT date{2004, 7, 27};
  VK_DATE tm{};
  // Years count from 1900 and months from 0, so 2004 gives 104 and July gives 6. The day of the
  // year is 182 days for January to June of a leap year plus 26, which makes 208.
  db_odbc_to_tm(&date, &tm, DB_C_DATE);
  EXPECT_EQ(tm.tm_year, 104);
  EXPECT_EQ(tm.tm_mon, 6);
  EXPECT_EQ(tm.tm_mday, 27);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(tm.tm_wday, 2);
  EXPECT_EQ(tm.tm_yday, 208);  // January 1 is day 0
  EXPECT_EQ(tm.tm_isdst, -1);
  SQL_TIME_STRUCT time{10, 20, 30};
  // The record still holds the date from above, so the zeros show that a time overwrites the date
  // fields.
  db_odbc_to_tm(&time, &tm, DB_C_TIME);
  EXPECT_EQ(tm.tm_year, 0);
  EXPECT_EQ(tm.tm_mday, 0);
  EXPECT_EQ(tm.tm_min, 20);
  EXPECT_EQ(tm.tm_isdst, -1);
  // A timestamp's fraction (nanoseconds) travels as whole microseconds in
  // the daylight flag, and back.
  SQL_TIMESTAMP_STRUCT ts{2004, 2, 29, 23, 59, 58, 123456789};
  db_odbc_to_tm(&ts, &tm, DB_C_TIMESTAMP);
  EXPECT_EQ(tm.tm_yday, 59);
  // 123456789 ns is cut to 123456 microseconds and stored as -1 - 123456 = -123457. Plain -1
  // therefore means no fraction, and the way back yields 123456000, without the last 789 ns.
  EXPECT_EQ(tm.tm_isdst, -1 - 123456);
  SQL_TIMESTAMP_STRUCT back{};
  // A stale value, so the conversion has to write the fraction itself.
  back.fraction = 99;
  db_tm_to_odbc(&tm, &back, DB_C_TIMESTAMP);
  EXPECT_EQ(back.year, 2004);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.second, 58);
  EXPECT_EQ(back.fraction, 123456000u);
  ts.fraction = 0;
  db_odbc_to_tm(&ts, &tm, DB_C_TIMESTAMP);
  EXPECT_EQ(tm.tm_isdst, -1);
  db_tm_to_odbc(&tm, &back, DB_C_TIMESTAMP);
  EXPECT_EQ(back.fraction, 0u);
}

TEST(Dates, SessionTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may change or release the text that getenv returned. Afterwards the old
  // pointer serves just to tell whether TZ was set.
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", ":Europe/Zurich", 1);
  // The leading colon, which POSIX allows in TZ, is not part of the zone name and is dropped.
  EXPECT_EQ(db_session_time_zone(), "Europe/Zurich");
  setenv("TZ", "Europe/Zurich' -cwork_mem=1", 1);  // never reaches the options
  EXPECT_NE(db_session_time_zone().find('\''), 0u);
  EXPECT_EQ(db_session_time_zone().find(' '), std::string::npos);
  // TZ is shared by the whole process, so later tests need it back; if it was absent, it is
  // removed and not left empty.
  if (old != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

}  // namespace
