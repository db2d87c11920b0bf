// The conversion map: column-definition files, choosing input columns by
// name, deriving and changing the output columns, and matching an existing
// output table. Server columns enter as plain records of a server handle.
#include "rows/convmap.h"

#include <gtest/gtest.h>

#include "rows/table.h"
#include "support.h"

namespace {

// A server table handle holding only its name and columns.
TableHandle server_input(std::vector<ColDef> defs) {
  // Nothing is allocated or opened here. The type is set on the handle and again in its info, and
  // the columns are laid out for the same type.
  TableHandle h;
  h.name = "vak.parcels";
  h.table_type = TABLE_SERVER;
  h.info.table_type = TABLE_SERVER;
  h.info.columns = columns(TABLE_SERVER, std::move(defs));
  return h;
}

// Only the handle is made and named; no file exists until Table_Create. The caller closes the
// handle. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
TableHandlePtr new_dbase(const std::string& path) {
  TableHandlePtr h;
  EXPECT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  h->name = path;
  return h;
}

// An existing dBASE table of POP INTEGER(10), AREA DOUBLE(15,4) and NAME
// STRING(20), opened for writing.
TableHandlePtr existing_dbase(const std::string& path) {
  TableHandlePtr h;
  EXPECT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  ColumnSet set = columns(TABLE_DBASE, {column("POP", TBL_INTEGER, 10), column("AREA", TBL_DOUBLE, 15, 4),
                                        column("NAME", TBL_STRING, 20)});
  EXPECT_EQ(Table_Create(h.get(), path.c_str(), set, nullptr), TBL_Success);
  Table_Close(h);
  // The table is closed and opened again through a fresh handle, so that the tests match against
  // columns read from the file and not against the set it was made from.
  EXPECT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  EXPECT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_Success);
  return h;
}

TEST(ConvList, ReadsColumnDefinitionFiles) {
  TempDir dir;
  write_file(dir.file("cols.txt"),
             "# the columns\n"
             "POP_1990   POP90 INTEGER 10\n"
             "name NAME STRING 40 NOT_NULL\n"
             "AREA SURFACE\n"
             "AREA AREA2\n"
             "# EXIT here\n"
             "NOT READ\n");
  TableConvList list;
  ASSERT_EQ(Table_ConvList_Read(TABLE_DBASE, dir.file("cols.txt").c_str(), &list), TBL_Success);
  ASSERT_EQ(list.count, 4) << "a source column may be chosen twice";
  EXPECT_EQ(list.output_type, TABLE_DBASE);
  // The source name keeps the spelling of the file; matching it to a column whatever its case is
  // left to the building of the map.
  EXPECT_EQ(list.source_names[1], "name");
  EXPECT_STREQ(list.targets[0].name, "POP90");
  EXPECT_EQ(list.targets[0].type, TBL_INTEGER);
  EXPECT_EQ(list.targets[0].width, 10);
  EXPECT_EQ(list.targets[1].nullable, 0);
  // A line with only a target name leaves the type at 0, which means a rename: the column keeps
  // the definition derived from its source.
  EXPECT_EQ(list.targets[2].type, 0);
  EXPECT_STREQ(list.targets[3].name, "AREA2");

  // Each case is a whole file with the result and the exact text expected. A refusal quotes its
  // line from the target name on, since the source name is already taken off: "C D WHAT" is shown
  // as "D WHAT".
  struct {
    const char* what;
    const char* file;
    int result;
    const char* printed;
  } cases[] = {
      {"an EXIT line first", "# EXIT\nA B INTEGER\n", TBL_BadCount, ""},
      {"only comments", "# one\n/* two */\n", TBL_BadCount, ""},
      {"a lone column name copies the column", "POP\nA B INTEGER\n", TBL_Success, ""},
      {"a bad type after a good line", "A B INTEGER\nC D WHAT\n", TBL_Failure,
       "TableIO Error Code (39): TBL_InvalidColType \nLine  2: Error in parsing ColDef string: \"WHAT\" "
       "names "
       "no type.\n  \"D WHAT\" \n"},
      // The load tool's reader and checks: every refusal with its line and
      // reason.
      {"a negative width", "A B STRING -5\n", TBL_Failure,
       "TableIO Error Code (25): TBL_BadColumnWidth \nLine  1: Error in parsing ColDef string: a negative "
       "width "
       "(-5).\n  \"B STRING -5\" \n"},
      {"a word out of its place", "A B STRING NOT_NULL 40\n", TBL_Failure,
       "TableIO Error Code (23): TBL_BadColumnDef \nLine  1: Error in parsing ColDef string: the word \"40\" "
       "is "
       "out of its place.\n  \"B STRING NOT_NULL 40\" \n"},
      {"an index", "A B STRING 4 INDEX\n", TBL_Failure,
       "TableIO Error Code (23): TBL_BadColumnDef \nLine  1: Error in parsing ColDef string: vak2rows makes "
       "no "
       "index (INDEX).\n  \"B STRING 4 INDEX\" \n"},
      {"a target twice", "A B STRING 4\nC\nD b INTEGER\n", TBL_Failure,
       "TableIO Error Code (23): TBL_BadColumnDef \nLine  3: Error in parsing ColDef string: column \"b\" is "
       "named as a target again (line 1 names it first).\n  \"b INTEGER\" \n"},
  };
  // All cases read into the same list, one after another, so a read must not depend on the list
  // being empty or on the one before it having succeeded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Messages out;
    write_file(dir.file("case.txt"), c.file);
    EXPECT_EQ(Table_ConvList_Read(TABLE_DBASE, dir.file("case.txt").c_str(), &list), c.result);
    // The whole text is compared, so the successful case and the two TBL_BadCount cases must print
    // nothing.
    EXPECT_EQ(out.text(), c.printed);
  }
  EXPECT_EQ(Table_ConvList_Read(TABLE_DBASE, dir.file("none.txt").c_str(), &list), TBL_UnableToOpen);

  // Widths in parentheses, as the load tool reads them; lines numbered.
  write_file(dir.file("parens.txt"), "# widths\nname NAME STRING(40) NOT_NULL\nAREA AREA DOUBLE(12,3)\n");
  ASSERT_EQ(Table_ConvList_Read(TABLE_DBASE, dir.file("parens.txt").c_str(), &list), TBL_Success);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.targets[0].width, 40);
  EXPECT_EQ(list.targets[0].nullable, 0);
  EXPECT_EQ(list.targets[1].width, 12);
  EXPECT_EQ(list.targets[1].decimals, 3);
  // Line numbers count from 1 and include comment lines: the "# widths" line is 1, so the two
  // entries stand on 2 and 3. A refusal of a repeated target needs such a number to point back at
  // the first use.
  EXPECT_EQ(list.lines, (std::vector<int>{2, 3}));
}

TEST(ConvMap, AllInputColumnsIntoANewTable) {
  TempDir dir;
  TableHandle input = server_input({column("ID", TBL_INTEGER, 10), column("NAME", TBL_STRING, 30)});
  TableHandlePtr output = new_dbase(dir.file("new.dbf"));
  ConvMap map;
  ASSERT_EQ(Table_ConvMap_Build(&map, CONV_OP_CREATE, &input, output.get(), nullptr), TBL_Success);
  ASSERT_EQ(map.count(), 2);
  // Both index lists count columns from 1, not from 0; with no list given, every input column maps
  // to the output column of the same place.
  EXPECT_EQ(map.source_index, (std::vector<int>{1, 2}));
  EXPECT_EQ(map.target_index, (std::vector<int>{1, 2}));
  EXPECT_EQ(map.target.table_type, TABLE_DBASE);
  EXPECT_EQ(map.target.infos[1].type, 'C');
  // Positions count from 0 within the fields: ID takes 10 digits and a sign, bytes 0 to 10, so
  // NAME starts at 11.
  EXPECT_EQ(map.target.infos[1].position, 11) << "the integer field counts its sign";
  Messages out;
  EXPECT_EQ(Table_ConvMap_List(map), TBL_Success);
  std::string text = out.text();
  EXPECT_EQ(text.substr(0, 24), "\nList Conversion Map ::\n");
  EXPECT_NE(text.find("To dBASE table:\ndBASE Attribute Columns: 2 \n"), std::string::npos) << text;
  Table_ConvMap_Free(&map);
  // The second call checks that freeing a map already freed does no harm.
  Table_ConvMap_Free(&map);
  EXPECT_EQ(map.count(), 0);

  // ORDER is a reserved word of SQL, and the build refuses it as an output name even though this
  // output is a dBASE file.
  TableHandle keyword = server_input({column("ORDER", TBL_INTEGER, 10)});
  Messages failed;
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_CREATE, &keyword, output.get(), nullptr), TBL_SQLKeyword);
  Table_Close(output);
}

TEST(ConvMap, ChoosesAndChangesColumnsFromAList) {
  TempDir dir;
  TableHandle input = server_input({column("ID", TBL_INTEGER, 10), column("AREA", TBL_DOUBLE, 15, 4),
                                    column("SEEN", TBL_DATE), column("NAME", TBL_STRING, 30)});
  TableHandlePtr output = new_dbase(dir.file("new.dbf"));
  Table_Verbose_Set(output.get(), 1);
  TableConvList list;
  // Room is made for two entries while three are added, so the last one has to grow the list.
  ASSERT_EQ(Table_ConvList_Alloc(&list, 2), TBL_Success);
  ColDef wanted;
  ASSERT_EQ(Table_ColDef_Parse(&wanted, "NAME2"), TBL_Success);
  ASSERT_EQ(Table_ConvList_Add(&list, "name", wanted), TBL_Success);
  ASSERT_EQ(Table_ColDef_Parse(&wanted, "NAME STRING 40 NOT_NULL"), TBL_Success);
  // The same source column is chosen a second time, in other letter case and with another target
  // name, so one input column feeds two outputs.
  ASSERT_EQ(Table_ConvList_Add(&list, "NAME", wanted), TBL_Success);
  ASSERT_EQ(Table_ColDef_Parse(&wanted, "AREA SMALLINT 4"), TBL_Success);
  ASSERT_EQ(Table_ConvList_Add(&list, "area", wanted), TBL_Success);
  EXPECT_EQ(list.capacity, 12) << "grown by 10";

  Messages out;
  ConvMap map;
  ASSERT_EQ(Table_ConvMap_Build(&map, CONV_OP_CREATE, &input, output.get(), &list), TBL_Success);
  ASSERT_EQ(map.count(), 3);
  // The map follows the order of the list, not of the input. NAME is the fourth input column and
  // AREA the second, and "name" and "area" find them despite their case.
  EXPECT_EQ(map.source_index, (std::vector<int>{4, 4, 2}));
  EXPECT_STREQ(map.target.defs[0].name, "NAME2");
  EXPECT_EQ(map.target.defs[1].width, 40);
  EXPECT_EQ(map.target.defs[1].nullable, 0);
  EXPECT_EQ(map.target.defs[2].type, TBL_SMALLINT);
  EXPECT_EQ(map.target.infos[2].type, 'N') << "the native column derived again";
  EXPECT_EQ(map.target.infos[2].width, 4);
  // The "from" lines show the derived dBASE definition, not the server's: AREA enters with width
  // 15 and is shown with 17. The first entry, a mere rename, prints no definitions.
  EXPECT_EQ(out.text(),
            "Change column name from \"NAME\" to \"NAME2\".\n"
            "Change column definition\n"
            "  from  NAME                 STRING        30   0  \n"
            "  to    NAME                 STRING        40   0 NOT_NULL\n"
            "Change column definition\n"
            "  from  AREA                 DOUBLE        17   4  \n"
            "  to    AREA                 SMALLINT       4   0  \n"
            "  WARNING: Value may be larger than specified precision allows.\n");

  ASSERT_EQ(Table_ColDef_Parse(&wanted, "SEEN INTEGER"), TBL_Success);
  TableConvList bad;
  // This list is filled without Table_ConvList_Alloc, so adding has to work on a
  // default-constructed list too.
  Table_ConvList_Add(&bad, "ID", column("ID", TBL_DATE));
  Messages refused;
  // The map still holds the three columns built above; a build may be started over an earlier
  // result without freeing it first.
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_CREATE, &input, output.get(), &bad), TBL_TypeMismatch);
  EXPECT_EQ(refused.text(),
            "Cannot change column definition\n"
            "  from  ID                   INTEGER       11   0  \n"
            "  to    ID                   DATE           0   0  \n"
            "column \"ID\" (INTEGER) cannot become DATE.\n");

  TableConvList missing;
  // The target definition is left empty because the unknown source name is what has to be
  // reported, together with the table it was looked for in.
  Table_ConvList_Add(&missing, "TOWN", ColDef{});
  Messages unknown;
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_CREATE, &input, output.get(), &missing), TBL_NoSuchColumn);
  EXPECT_EQ(unknown.text(), "Column \"TOWN\" not found in VAK source table \"vak.parcels\".\n");
  Table_Close(output);
}

// Names cut to a field's or item's length: dBASE fields are numbered until
// every one is free, and the output says so; INFO items that two columns
// would share are refused, both columns named.
TEST(ConvMap, CutNamesStayApart) {
  TempDir dir;
  // Three names share their first 16 bytes, and so their first 10 as well. The remaining one is
  // exactly the name that numbering would try first, in capitals.
  TableHandle input = server_input(
      {column("abcdefghijklmnop_first", TBL_INTEGER, 10), column("abcdefghijklmnop_second", TBL_INTEGER, 10),
       column("ABCDEFGH_1", TBL_STRING, 4), column("abcdefghijklmnop_third", TBL_DATE)});
  TableHandlePtr output = new_dbase(dir.file("cut.dbf"));
  ConvMap map;
  Messages out;
  ASSERT_EQ(Table_ConvMap_Build(&map, CONV_OP_CREATE, &input, output.get(), nullptr), TBL_Success);
  ASSERT_EQ(map.count(), 4);
  EXPECT_STREQ(map.target.defs[0].name, "abcdefghij");
  // A number replaces the end of the cut name so that it stays within 10 bytes. "abcdefghij" is
  // taken by the first column and "abcdefgh_1" by the third, compared without regard to case, so
  // this column gets 2 and the last one 3. The third column counts although it comes later in the
  // input.
  EXPECT_STREQ(map.target.defs[1].name, "abcdefgh_2") << "ABCDEFGH_1 is another column's";
  EXPECT_STREQ(map.target.defs[2].name, "ABCDEFGH_1");
  EXPECT_STREQ(map.target.defs[3].name, "abcdefgh_3");
  // Only renumbered columns are reported: the first is cut to 10 bytes without a line, and the
  // third keeps its name.
  EXPECT_EQ(out.text(),
            "Column \"abcdefghijklmnop_second\" becomes dBASE field \"abcdefgh_2\": its first 10 bytes name "
            "another field.\n"
            "Column \"abcdefghijklmnop_third\" becomes dBASE field \"abcdefgh_3\": its first 10 bytes name "
            "another field.\n");
  // The file made holds four fields of distinct names.
  ASSERT_EQ(Table_Create(output.get(), dir.file("cut.dbf").c_str(), map.target, nullptr), TBL_Success);
  Table_Close(output);

  TableHandlePtr info;
  ASSERT_EQ(Table_Handle_Alloc(&info, TABLE_INFO, nullptr), TBL_Success);
  info->name = dir.file("items");
  Messages refused;
  // At 16 bytes three columns still collide, but the refusal names just the first pair. INFO names
  // are not numbered apart, so the user has to choose.
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_CREATE, &input, info.get(), nullptr), TBL_BadColumnDef);
  EXPECT_EQ(refused.text(),
            "Columns \"abcdefghijklmnop_first\" and \"abcdefghijklmnop_second\" would both be INFO item "
            "\"abcdefghijklmnop\" (an item name holds 16 bytes): give one of them another name in a "
            "column-definition file (-a file=).\n");
  Table_ConvMap_Free(&map);
  Table_Close(info);
}

TEST(ConvMap, MatchesAnExistingOutputTable) {
  TempDir dir;
  std::string path = dir.file("out.dbf");
  TableHandlePtr output = existing_dbase(path);
  ConvMap map;

  // The columns come in the reverse of the table's order, so a match by place instead of by name
  // would show in the indexes.
  TableHandle input = server_input(
      {column("NAME", TBL_STRING, 20), column("AREA", TBL_SMALLINT, 4), column("POP", TBL_INTEGER, 10)});
  ASSERT_EQ(Table_ConvMap_Build(&map, CONV_OP_APPEND, &input, output.get(), nullptr), TBL_Success);
  // Read by input column: NAME goes to field 3, AREA to field 2 and POP to field 1.
  EXPECT_EQ(map.target_index, (std::vector<int>{3, 2, 1})) << "SMALLINT goes into DOUBLE";

  // The name matches but the type does not: text is not accepted for a number field, and both
  // definitions are printed.
  TableHandle text_into_number = server_input({column("POP", TBL_STRING, 20)});
  Messages out;
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_APPEND, &text_into_number, output.get(), nullptr),
            TBL_TypeMismatch);
  EXPECT_EQ(out.text(),
            "Source and target table attribute schemas are not compatible.\n"
            "  from  POP                  STRING        20   0   \n"
            "  to    POP                  INTEGER       10   0  \n");

  TableHandle other_names = server_input({column("TOWN", TBL_STRING, 20)});
  Messages missing;
  // An init matches against the existing columns just as an append does; an input column without a
  // counterpart is an error and is not added to the table.
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_INIT, &other_names, output.get(), nullptr), TBL_NoSuchColumn);
  EXPECT_EQ(missing.text(), "Column \"TOWN\" not found in dBASE target table \"" + path + "\".\n");

  TableHandle no_columns = server_input({});
  // An input without columns and a null input handle are told apart by their codes.
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_APPEND, &no_columns, output.get(), nullptr), TBL_NoAttributes);
  EXPECT_EQ(Table_ConvMap_Build(&map, CONV_OP_APPEND, nullptr, output.get(), nullptr), TBL_InvalidHandle);
  Table_ConvMap_Free(&map);
  Table_Close(output);
  // After the accepted and the refused builds the directory holds only the table and its code-page
  // file, so matching leaves no other file behind.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.cpg", "out.dbf"}));
}

}  // namespace
