// The generic table layer: type words, value conversion, column-definition
// texts, server column checks, merging, codes and their messages.
#include <gtest/gtest.h>

#include <cmath>

#include "rows/table.h"
#include "support.h"

namespace {

// Letter case and the prefixes TBL_ and TB_ make no difference to a word. 0 means no type: a lone
// "s" gives 0, since string, small and sint all begin with it, whereas "L" is taken as logical
// although long and lint share that letter.
TEST(TableLayer, TypeWords) {
  struct {
    const char* word;
    int type;
  } cases[] = {
      {"long", TBL_INTEGER},
      {"Lint", TBL_INTEGER},
      {"TBL_LONG", TBL_INTEGER},
      {"int", TBL_INTEGER},
      {"Logic", TBL_LOGICAL},
      {"L", TBL_LOGICAL},
      {"s", 0},
      {"TB_STR", TBL_STRING},
      {"FLT", TBL_FLOAT},
      {"dbl", TBL_DOUBLE},
      {"small", TBL_SMALLINT},
      {"sint", TBL_SMALLINT},
      {"Blob", TBL_BLOB},
      {"date", TBL_DATE},
      {"", 0},
      {"CHAR", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Table_ColType_FromName(c.word), c.type) << c.word;
  EXPECT_EQ(Table_ColType_FromName(nullptr), 0);
  // 8 belongs to no type, and the answer is a fixed text and not a null pointer, so callers can
  // print it unchecked.
  EXPECT_STREQ(Table_ColType_Name(8), "UnKnown_ColType");
  EXPECT_STREQ(Table_ColType_Name(TBL_NUMERIC), "NUMERIC");
}

// The range is judged before the fraction is dropped: -1.5 becomes -1, but 32767.5 overflows a
// small integer although cutting it would give 32767. The same holds for 2147483647.9. For a
// float, a number too small to be told from 0 counts as overflow too, while a true 0 passes.
TEST(TableLayer, ValueConversion) {
  struct {
    int from;
    double number;
    int to;
    int result;
    double back;
  } cases[] = {
      {TBL_DOUBLE, -1.5, TBL_SMALLINT, TBL_Success, -1},
      {TBL_DOUBLE, 32767.0, TBL_SMALLINT, TBL_Success, 32767},
      {TBL_DOUBLE, 32767.5, TBL_SMALLINT, TBL_ValueOverflow, 0},
      {TBL_DOUBLE, -32768.5, TBL_SMALLINT, TBL_ValueOverflow, 0},
      {TBL_DOUBLE, 0.0, TBL_FLOAT, TBL_Success, 0},
      {TBL_DOUBLE, -2.5, TBL_FLOAT, TBL_Success, -2.5},
      {TBL_DOUBLE, 1e39, TBL_FLOAT, TBL_ValueOverflow, 0},
      {TBL_DOUBLE, 5e-324, TBL_FLOAT, TBL_ValueOverflow, 0},  // not 0, but a float's 0
      {TBL_DOUBLE, -2.2250738585072014e-308, TBL_FLOAT, TBL_ValueOverflow, 0},
      {TBL_DOUBLE, 1e-45, TBL_FLOAT, TBL_Success, 1.4012984643248171e-45},  // the least float
      {TBL_DOUBLE, NAN, TBL_INTEGER, TBL_ValueOverflow, 0},
      {TBL_DOUBLE, 2147483647.9, TBL_INTEGER, TBL_ValueOverflow, 0},
      {TBL_INTEGER, 7, TBL_DOUBLE, TBL_Success, 7},
      {TBL_INTEGER, 7, TBL_DATE, TBL_ValueColumnNotSame, 0},
      {TBL_STRING, 0, TBL_INTEGER, TBL_ValueEncodeFailure, 0},
      {TBL_INTEGER, 7, TBL_DECIMAL, TBL_UnsupportedType, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " to " << c.to);
    TableValue in;
    in.type = c.from;
    // Neither 0 nor 1, so that finding 2 in the result proves the indicator was carried over and
    // not worked out anew.
    in.null_ind = 2;
    in.dbl = c.number;
    // The cast is made for integer cases only. Casting NaN or 1e39 to a 32-bit integer is
    // undefined behaviour in C++.
    in.integer = static_cast<std::int32_t>(c.from == TBL_INTEGER ? c.number : 0);
    TableValue out;
    ColDef target = column("X", c.to);
    EXPECT_EQ(Table_Value_Convert(target, &out, in), c.result);
    // After a refusal only the code is judged; what is left in out is not relied on, and back is a
    // mere filler in those rows.
    if (c.result != TBL_Success) continue;
    int ok = 0;
    EXPECT_DOUBLE_EQ(Table_Value_AsDouble(out, &ok), c.back);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(out.null_ind, 2);
  }
  TableValue text;
  text.type = TBL_STRING;
  text.text = std::string(400, 'x');
  TableValue copy;
  // The target column has no width here, and 400 characters are more than the 254 a server string
  // gets by default.
  EXPECT_EQ(Table_Value_Convert(column("T", TBL_STRING), &copy, text), TBL_Success);
  EXPECT_EQ(copy.text.size(), 400U) << "texts are not cut by the value";
}

// The order is name, type, width, decimals, null word. Parsing goes from left to right and keeps
// what it read before the fault: "AREA DOUBLE 12 junk" is refused but leaves type DOUBLE and width
// 12. With no null word the column stays nullable.
TEST(TableLayer, ColumnDefinitionTexts) {
  struct {
    const char* text;
    int result;
    const char* name;
    int type, width, decimals, nullable;
  } cases[] = {
      {"CITY STRING 40 NOTNULL", TBL_Success, "CITY", TBL_STRING, 40, 0, 0},
      {"CITY STRING NOT_NULL", TBL_Success, "CITY", TBL_STRING, 0, 0, 0},
      {"CITY", TBL_Success, "CITY", 0, 0, 0, 1},
      {"AREA DOUBLE 12 3 !NULL", TBL_Success, "AREA", TBL_DOUBLE, 12, 3, 0},
      {"AREA DOUBLE 12 NULL", TBL_Success, "AREA", TBL_DOUBLE, 12, 0, 1},
      // Words out of their place and negative widths are refused, never
      // passed over.
      {"AREA DOUBLE 12 junk", TBL_BadColumnDef, "AREA", TBL_DOUBLE, 12, 0, 1},
      {"AREA DOUBLE 12 3 NOT_NULL INDEX", TBL_BadColumnDef, "AREA", TBL_DOUBLE, 12, 3, 0},
      {"CITY STRING NOT_NULL 40", TBL_BadColumnDef, "CITY", TBL_STRING, 0, 0, 0},
      {"CITY STRING -5", TBL_BadColumnWidth, "CITY", TBL_STRING, 0, 0, 1},
      {"AREA DOUBLE 12 -3", TBL_BadColumnDef, "AREA", TBL_DOUBLE, 12, 0, 1},
      {"AREA WHAT 12", TBL_InvalidColType, "AREA", 0, 0, 0, 1},
      {"AREA DOUBLE 99999999999", TBL_ValueDecodeFailure, "AREA", TBL_DOUBLE, 0, 0, 1},
      {"AREA DOUBLE 12 40000", TBL_ValueDecodeFailure, "AREA", TBL_DOUBLE, 12, 0, 1},
      {"", TBL_InvalidParamValue, "", 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new definition for each case, so that fields not reached by the parser show their starting
    // values and not those of the previous text.
    ColDef def;
    EXPECT_EQ(Table_ColDef_Parse(&def, c.text), c.result);
    EXPECT_STREQ(def.name, c.name);
    EXPECT_EQ(def.type, c.type);
    EXPECT_EQ(def.width, c.width);
    EXPECT_EQ(def.decimals, c.decimals);
    EXPECT_EQ(def.nullable, c.nullable);
  }
  std::string text;
  // Only a column that refuses NULL gets a closing word; a nullable one ends in blanks, as the
  // second text shows.
  Table_ColDef_Format(column("CITY", TBL_STRING, 40, 0, 0), &text);
  EXPECT_EQ(text, "CITY                 STRING        40   0 NOT_NULL");
  // Width and decimals stay apart whatever their digits.
  Table_ColDef_Format(column("AREA", TBL_DOUBLE, 1, 202), &text);
  EXPECT_EQ(text, "AREA                 DOUBLE         1 202  ");
}

TEST(TableLayer, NamesAreCutOnWholeCharacters) {
  // The limit counts bytes, not characters, and a name that fits comes back whole.
  EXPECT_EQ(Table_Name_Cut("abcdefghijklmnop", 10), "abcdefghij");
  EXPECT_EQ(Table_Name_Cut("short", 10), "short");
  // "a" and four two-byte characters are 9 bytes: the fifth would end at 11.
  EXPECT_EQ(Table_Name_Cut("a\u00e4\u00e4\u00e4\u00e4\u00e4", 10), "a\u00e4\u00e4\u00e4\u00e4");
  // Each of these characters takes four bytes in UTF-8: two make 8, and a third would end at 12,
  // past the limit of 10.
  EXPECT_EQ(Table_Name_Cut("\U0001F600\U0001F600\U0001F600", 10), "\U0001F600\U0001F600");
  EXPECT_EQ(Table_Name_Cut(nullptr, 10), "");
}

// The return value says whether the column can be used, the code says why. Width 0 asks for the
// default: FLOAT 0,0 becomes 6,2 and is usable with TBL_SetDefault. An integer reports the same
// code but keeps its 0. Refused columns are left as they came: SMALLINT 5 passes, 6 does not and
// stays 6.
TEST(TableLayer, ServerColumnChecks) {
  struct {
    int type, width, decimals;
    int usable, code, width_after, decimals_after;
  } cases[] = {
      {TBL_INTEGER, 0, 0, 1, TBL_SetDefault, 0, 0},      {TBL_FLOAT, 8, 2, 0, TBL_BadColumnDef, 8, 2},
      {TBL_FLOAT, 0, 0, 1, TBL_SetDefault, 6, 2},        {TBL_DOUBLE, 0, 0, 1, TBL_SetDefault, 15, 4},
      {TBL_DOUBLE, 10, 0, 1, TBL_Success, 10, 0},        {TBL_SMALLINT, 5, 0, 1, TBL_Success, 5, 0},
      {TBL_SMALLINT, 6, 0, 0, TBL_BadColumnDef, 6, 0},   {TBL_STRING, 0, 0, 1, TBL_SetDefault, 254, 0},
      {TBL_LOGICAL, 0, 0, 1, TBL_SetDefault, 1, 0},      {TBL_INTEGER, 38, 0, 1, TBL_Success, 38, 0},
      {TBL_NUMERIC, 5, 0, 0, TBL_UnsupportedType, 5, 0}, {9, 5, 0, 0, TBL_InvalidColType, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "(" << c.width << "," << c.decimals << ")");
    // The check writes into the definition it is given, hence a fresh copy for each row.
    ColDef def = column("C", c.type, c.width, c.decimals);
    int code = -1;
    EXPECT_EQ(Table_ColDef_Check(&def, &code), c.usable);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(def.width, c.width_after);
    EXPECT_EQ(def.decimals, c.decimals_after);
  }
}

TEST(TableLayer, MergingARequestedDefinition) {
  ColDef target = column("AREA", TBL_DOUBLE, 15, 4);
  ColInfo info{0, 8, 'N', 4, 8};
  int changed = 0;
  // TBL_ValueOverflow is a warning here and not a refusal: going from DOUBLE to INTEGER may lose
  // values, yet the merge is carried out, as the checks below show. The empty name asks for no
  // change of name.
  EXPECT_EQ(Table_ColDef_Merge(&target, &info, column("", TBL_INTEGER), &changed), TBL_ValueOverflow);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(target.type, TBL_INTEGER);
  EXPECT_EQ(info.width, 4);
  // The request has width 0, which by itself means "no width asked for" and is passed over in the
  // NAME merge below. Once the type has changed it is taken literally and replaces the 15.
  EXPECT_EQ(target.width, 0) << "after a change every later field is copied";

  ColDef text = column("NAME", TBL_STRING, 20);
  // A text column cannot become a date: the merge stops and the target keeps its type.
  EXPECT_EQ(Table_ColDef_Merge(&text, &info, column("NAME", TBL_DATE), &changed), TBL_TypeMismatch);
  EXPECT_EQ(text.type, TBL_STRING);
  EXPECT_EQ(Table_ColDef_Merge(&text, &info, column("name", TBL_STRING, 0, -1, 1), &changed), TBL_Success);
  EXPECT_EQ(changed, 0) << "same name without regard to case, no width, no decimals";
  // Differs from the previous request only in its last argument, so nullability alone is enough to
  // count as a change.
  EXPECT_EQ(Table_ColDef_Merge(&text, &info, column("", TBL_STRING, 0, -1, 0), &changed), TBL_Success);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(text.nullable, 0);

  // With 0 as the last argument, different number types go together; with 1 the types must be
  // equal. Texts and numbers do not mix even in the loose form, and the names play no part.
  EXPECT_EQ(Table_ColType_IsCompatible(column("a", TBL_SMALLINT), column("b", TBL_DOUBLE), 0), 1);
  EXPECT_EQ(Table_ColType_IsCompatible(column("a", TBL_SMALLINT), column("b", TBL_DOUBLE), 1), 0);
  EXPECT_EQ(Table_ColType_IsCompatible(column("a", TBL_STRING), column("b", TBL_INTEGER), 0), 0);
  EXPECT_EQ(Table_ColType_IsCompatible(column("a", TBL_DATE), column("b", TBL_DATE), 1), 1);
}

TEST(TableLayer, CodesAndMessages) {
  // Must exist before the first print, since it collects the messages that are compared at the
  // end.
  Messages out;
  int flag = -1;
  EXPECT_STREQ(Table_Error_Name(TBL_ValueIsNull, &flag), "TBL_ValueIsNull");
  EXPECT_EQ(flag, 0);
  EXPECT_STREQ(Table_Error_Name(TBL_ValueNotInCodePage, &flag), "TBL_ValueNotInCodePage");
  EXPECT_EQ(flag, 0);
  // A number without a code still gives a printable text; the flag, 0 for known codes, turns to
  // TBL_Failure.
  EXPECT_STREQ(Table_Error_Name(62, &flag), "TABLE: No such error code");
  EXPECT_EQ(flag, TBL_Failure);
  Table_Error_Print(999, nullptr);
  // An added text that begins with a line break is printed as it stands on its own line; others,
  // such as "cols.txt", are put in brackets after the code. A null pointer adds nothing.
  Table_Error_Print(TBL_Failure, "\nError in Table_ConvMap_List().");
  Table_Error_Print(TBL_BadCount, "cols.txt");
  EXPECT_EQ(out.text(),
            "TableIO Error Code (999): TABLE: No such error code \n"
            "TableIO Error Code (56): TBL_Failure \n"
            "Error in Table_ConvMap_List().\n"
            "TableIO Error Code (26): TBL_BadCount  (cols.txt)\n");
  EXPECT_EQ(Table_Message_SetOutput(1, nullptr), TBL_InvalidParamValue);
}

TEST(TableLayer, HandlesAndColumnSets) {
  TableHandlePtr handle;
  EXPECT_EQ(Table_Handle_Alloc(&handle, 4, nullptr), TBL_UnsupportedType);
  EXPECT_EQ(Table_Handle_Alloc(&handle, TABLE_SERVER, nullptr), TBL_NotImplemented)
      << "no server adapter here";
  ASSERT_EQ(Table_Handle_Alloc(&handle, TABLE_DBASE, nullptr), TBL_Success);
  // No file is open yet after allocation; -1 marks that.
  EXPECT_EQ(handle->descriptor, -1);
  EXPECT_EQ(handle->info.table_type, TABLE_DBASE);
  TableInfo info;
  // A value that the handle does not hold, so that the 0 found afterwards proves the copy took
  // place despite the TBL_NoAttributes answer.
  info.record_count = 99;
  EXPECT_EQ(Table_Info_Get(handle.get(), &info), TBL_NoAttributes);
  EXPECT_EQ(info.record_count, 0) << "the copy is made all the same";
  EXPECT_EQ(Table_Open(nullptr, "x", 1), TBL_InvalidHandle);

  std::string name;
  EXPECT_EQ(Table_Name_Check(&name, ""), TBL_InvalidParamValue);
  // The first valid call stores the name, and later calls compare with it exactly: "a.dbf" passes
  // again, "A.dbf" does not. Letter case counts here, unlike in column names.
  EXPECT_EQ(Table_Name_Check(&name, "a.dbf"), TBL_Success);
  EXPECT_EQ(Table_Name_Check(&name, "a.dbf"), TBL_Success);
  EXPECT_EQ(Table_Name_Check(&name, "A.dbf"), TBL_NameMismatch);
  // Matched as a whole word without regard to case, so "orders" is free to use.
  EXPECT_EQ(Table_IsSQLKeyword("order"), 1);
  EXPECT_EQ(Table_IsSQLKeyword("orders"), 0);

  ColumnSet set = columns(TABLE_INFO, {column("A", TBL_STRING, 3), column("B", TBL_BLOB)});
  // Positions follow from the widths and count from 1: A fills bytes 1 to 3, so B starts at 4.
  set.infos[0].width = 3;
  set.infos[1].width = 5;
  EXPECT_EQ(Table_ColInfo_SetPositions(2, &set.infos), TBL_Success);
  EXPECT_EQ(set.infos[1].position, 4);
  EXPECT_EQ(Table_ColSet_CountBlobs(set), 1);
  ColumnSet copy;
  EXPECT_EQ(Table_ColSet_Copy(&copy, set), TBL_Success);
  EXPECT_EQ(copy.count(), 2);
  // The target still holds two columns from the copy before, so the 0 below means they were
  // removed.
  EXPECT_EQ(Table_ColSet_Copy(&copy, ColumnSet{}), TBL_NoAttributes);
  EXPECT_EQ(copy.count(), 0) << "a failed copy leaves the target empty";
  // The index counts from 0, so with two columns 1 is the last one, and 2 gives a null pointer.
  EXPECT_EQ(Table_ColInfo_Get(2, 2, &set.infos), nullptr);
  int count = 0;
  std::vector<std::string> names;
  EXPECT_EQ(Table_ColNames_Get(set, &count, &names), TBL_Success);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
