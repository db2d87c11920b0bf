// The INFO adapter: a round trip of every item type, the widths, NULLs and
// dates as stored, emptying and rollback, and the refused cases.
#include <gtest/gtest.h>

#include <cstring>

#include "rows/info.h"
#include "rows/table.h"
#include "support.h"
#include "tabio/info.h"

namespace {

// The seven columns stand in a fixed order: set_row and the checks address them by number, counted
// from 1, while defs and infos are indexed from 0, so DAY is column 6 but infos[5]. A column added
// in the middle shifts both. TEXT takes 320 characters, the width RefusedCases shows to be
// accepted where 321 is refused.
ColumnSet all_types() {
  return columns(TABLE_INFO,
                 {column("S", TBL_SMALLINT, 4), column("I", TBL_INTEGER, 10), column("F", TBL_FLOAT, 6, 2),
                  column("D", TBL_DOUBLE, 12, 3), column("TEXT", TBL_STRING, 320), column("DAY", TBL_DATE),
                  column("OK", TBL_LOGICAL)});
}

// Gives a value only its type; the caller fills the member that goes with it (small for
// TBL_SMALLINT, text for TBL_STRING). Assigning a new one to v before each column drops what the
// previous column left behind.
TableValue value(int type) {
  TableValue v;
  v.type = type;
  return v;
}

// Fills all seven columns of a record, numbers included even when they are marked NULL, so that
// the stored 0 can only come from null_ind. It must return void because of ASSERT_EQ, and a failed
// ASSERT_EQ leaves this function only, not the test that called it.
void set_row(TableRecord* r, bool nulls) {
  TableValue v = value(TBL_SMALLINT);
  v.small = -12;
  v.null_ind = nulls ? 1 : 0;
  ASSERT_EQ(Table_Value_Set(r, 1, v), TBL_Success);
  v = value(TBL_INTEGER);
  v.integer = 2000000000;
  v.null_ind = nulls ? 1 : 0;
  ASSERT_EQ(Table_Value_Set(r, 2, v), TBL_Success);
  v = value(TBL_FLOAT);
  v.flt = 2.5F;
  v.null_ind = nulls ? 1 : 0;
  ASSERT_EQ(Table_Value_Set(r, 3, v), TBL_Success);
  v = value(TBL_DOUBLE);
  v.dbl = -1234.125;
  v.null_ind = nulls ? 1 : 0;
  ASSERT_EQ(Table_Value_Set(r, 4, v), TBL_Success);
  v = value(TBL_STRING);
  // Exactly 320 characters, with a different letter at the very end, so that losing the last byte
  // changes the text.
  v.text = std::string(319, 'a') + "z";
  v.null_ind = nulls ? 1 : 0;
  ASSERT_EQ(Table_Value_Set(r, 5, v), TBL_Success);
  v = value(TBL_DATE);
  // Years count from 1900 and months from 0, as in struct tm: 104, 2, 2 is 2 March 2004.
  v.date.tm_year = 104;
  v.date.tm_mon = 2;
  v.date.tm_mday = 2;
  v.null_ind = nulls ? 1 : 0;
  ASSERT_EQ(Table_Value_Set(r, 6, v), TBL_Success);
  v = value(TBL_LOGICAL);
  // The logical column gets no null_ind of its own. Its two values are told apart on reading: 2 in
  // the first record comes back as "?", 1 in the second as "T".
  v.logical = nulls ? 1 : 2;
  ASSERT_EQ(Table_Value_Set(r, 7, v), TBL_Success);
}

TEST(InfoAdapter, RoundTripOfEveryItemType) {
  TempDir dir;
  std::string path = dir.file("parcels");
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  ColumnSet set = all_types();
  ASSERT_EQ(Table_Create(h.get(), path.c_str(), set, nullptr), TBL_Success);
  EXPECT_EQ(h->info.open_mode, 3);
  TableRecordPtr r = Table_Record_Alloc(h.get(), 0, {});
  ASSERT_TRUE(r);
  set_row(r.get(), false);
  // The NULL date is stored blank, the NULL number as 0.
  const ColInfo& day = h->info.columns.infos[5];
  int n = 0;
  ASSERT_EQ(Table_Record_Write(h.get(), &n, r.get()), TBL_Success);
  // The same record is used again. That works because the first row is already written; the order
  // of filling and writing must stay as it is.
  set_row(r.get(), true);
  // Positions count from 1, so the byte offset in the buffer is one less. The blanks are checked
  // here, before the write, as the form in which the item goes to disk.
  EXPECT_EQ(std::string(r->buffer.data() + day.position - 1, 8), "        ");
  ASSERT_EQ(Table_Record_Write(h.get(), &n, r.get()), TBL_Success);
  EXPECT_EQ(n, 2);
  Table_Close(h);

  // The table is opened again through a new handle, so the definitions checked below come from
  // what was stored and not from the set given to Table_Create.
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  ASSERT_EQ(Table_Open(h.get(), path.c_str(), 1), TBL_Success);
  EXPECT_EQ(h->info.record_count, 2);
  // A reference into the handle: it may be used only until Table_Close.
  const ColumnSet& read = h->info.columns;
  ASSERT_EQ(read.count(), 7);
  // The last type differs from the one created: a TBL_LOGICAL column comes back as TBL_STRING,
  // which is why column 7 is read through v.text below.
  const int types[] = {TBL_SMALLINT, TBL_INTEGER, TBL_FLOAT, TBL_DOUBLE, TBL_STRING, TBL_DATE, TBL_STRING};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(read.defs[static_cast<std::size_t>(i)].type, types[i]) << i;
  EXPECT_EQ(read.infos[5].type, INFO_DATE);
  EXPECT_EQ(read.infos[5].width, 8);
  EXPECT_EQ(read.infos[5].extra, 10);

  r = Table_Record_Alloc(h.get(), 0, {});
  TableValue v;
  // Each read moves on to the next record: row 1 here, row 2 further down, and the third call
  // fails because only two were written.
  ASSERT_EQ(Table_Record_Read(h.get(), &n, r.get()), TBL_Success);
  EXPECT_EQ(Table_Value_Get(r.get(), 1, &v), TBL_Success);
  EXPECT_EQ(v.small, -12);
  EXPECT_EQ(Table_Value_Get(r.get(), 2, &v), TBL_Success);
  EXPECT_EQ(v.integer, 2000000000);
  EXPECT_EQ(Table_Value_Get(r.get(), 3, &v), TBL_Success);
  EXPECT_FLOAT_EQ(v.flt, 2.5F);
  EXPECT_EQ(Table_Value_Get(r.get(), 4, &v), TBL_Success);
  EXPECT_DOUBLE_EQ(v.dbl, -1234.125);
  EXPECT_EQ(Table_Value_Get(r.get(), 5, &v), TBL_Success);
  EXPECT_EQ(v.text, std::string(319, 'a') + "z") << "all 320 characters come back";
  EXPECT_EQ(Table_Value_Get(r.get(), 6, &v), TBL_Success);
  EXPECT_EQ(v.date.tm_mday, 2);
  EXPECT_EQ(v.date.tm_mon, 2);
  EXPECT_EQ(v.date.tm_year, 104);
  EXPECT_EQ(Table_Value_Get(r.get(), 7, &v), TBL_Success);
  EXPECT_EQ(v.text, "?");
  ASSERT_EQ(Table_Record_Read(h.get(), &n, r.get()), TBL_Success);
  // The NULLs of the second row are not recovered as such. Table_Value_Get reports success and
  // gives 0, an empty text or a zero date.
  EXPECT_EQ(Table_Value_Get(r.get(), 1, &v), TBL_Success);
  EXPECT_EQ(v.small, 0);
  EXPECT_EQ(Table_Value_Get(r.get(), 5, &v), TBL_Success);
  EXPECT_EQ(v.text, "");
  EXPECT_EQ(Table_Value_Get(r.get(), 6, &v), TBL_Success);
  EXPECT_EQ(v.date.tm_year, 0);
  EXPECT_EQ(v.date.tm_mday, 0) << "a blank item is the zero date";
  EXPECT_EQ(Table_Value_Get(r.get(), 7, &v), TBL_Success);
  EXPECT_EQ(v.text, "T");
  EXPECT_EQ(Table_Record_Read(h.get(), &n, r.get()), TBL_RecordReadError);
  Table_Close(h);
}

TEST(InfoAdapter, EmptyingAndRollback) {
  TempDir dir;
  std::string path = dir.file("roads");
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  ColumnSet set = columns(TABLE_INFO, {column("ID", TBL_INTEGER, 10)});
  ASSERT_EQ(Table_Create(h.get(), path.c_str(), set, nullptr), TBL_Success);
  TableRecord blank;
  int n = 0;
  // A record that never went through Table_Record_Alloc is accepted by the write and counts as one
  // row.
  ASSERT_EQ(Table_Record_Write(h.get(), &n, &blank), TBL_Success);
  Table_Close(h);
  // Taken after closing, so this is the finished data file, which lies in the info directory
  // beside the table's name.
  std::string before = read_file(dir.file("info/roads.dat"));

  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  ASSERT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_Success);
  EXPECT_EQ(h->current_record, 1);
  ASSERT_EQ(Table_Truncate(h.get()), TBL_Success);
  EXPECT_EQ(h->info.record_count, 0);
  // Two rows after emptying, against one before: a rollback that left the new rows in place would
  // show a count of 2.
  ASSERT_EQ(Table_Record_Write(h.get(), &n, &blank), TBL_Success);
  ASSERT_EQ(Table_Record_Write(h.get(), &n, &blank), TBL_Success);
  ASSERT_EQ(Table_Rollback(h.get()), TBL_Success);
  EXPECT_EQ(h->info.record_count, 1);
  // Compared byte for byte while the handle is still open: the old contents must be back once
  // Table_Rollback returns, not only after Table_Close.
  EXPECT_EQ(read_file(dir.file("info/roads.dat")), before);
  Table_Close(h);
}

TEST(InfoAdapter, RefusedCases) {
  TempDir dir;
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  // The three calls share one handle and their order matters. The mode is refused first; then "t"
  // is looked for and not found; the handle by then holds the name "t", so "u" is a mismatch
  // rather than another missing table.
  EXPECT_EQ(Table_Open(h.get(), dir.file("t").c_str(), 4), TBL_InvalidParamValue);
  EXPECT_EQ(Table_Open(h.get(), dir.file("t").c_str(), 1), TBL_TableNotExist);
  EXPECT_EQ(Table_Open(h.get(), dir.file("u").c_str(), 1), TBL_NameMismatch);
  Table_Close(h);

  // In the last case all 1024 columns are called C. The expected code is the one for the count, so
  // the count is judged before equal names, which would give TBL_SchemaExist.
  struct {
    const char* what;
    ColumnSet set;
    int result;
  } cases[] = {
      {"STRING 321", columns(TABLE_INFO, {column("S", TBL_STRING, 321)}), TBL_BadColumnWidth},
      {"FLOAT decimals", columns(TABLE_INFO, {column("F", TBL_FLOAT, 4, 4)}), TBL_BadColumnDef},
      {"BLOB", columns(TABLE_INFO, {column("B", TBL_BLOB)}), TBL_UnsupportedType},
      {"name of 17", columns(TABLE_INFO, {column("SEVENTEEN_LETTERS", TBL_DATE)}), TBL_BadColumnDef},
      {"no columns", columns(TABLE_INFO, {}), TBL_BadColumnCount},
      {"1024 columns", columns(TABLE_INFO, std::vector<ColDef>(1024, column("C", TBL_STRING, 1))),
       TBL_BadColumnCount},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has its own handle but the same table name, so a refused definition must not
    // stand in the way of the next one.
    ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
    EXPECT_EQ(Table_Create(h.get(), dir.file("t").c_str(), c.set, nullptr), c.result);
    Table_Close(h);
  }
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  // Names that differ only in case are the same item name.
  ColumnSet two = columns(TABLE_INFO, {column("A", TBL_DATE), column("a", TBL_DATE)});
  EXPECT_EQ(Table_Create(h.get(), dir.file("t").c_str(), two, nullptr), TBL_SchemaExist);
  Table_Close(h);
  EXPECT_EQ(info_exists("t", dir.path().c_str(), "info"), 0) << "a failed definition is erased";

  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  ColumnSet ok = columns(TABLE_INFO, {column("A", TBL_STRING, 320)});
  // Succeeds under the name that was refused several times above, and so shows that nothing of
  // those attempts remained.
  EXPECT_EQ(Table_Create(h.get(), dir.file("t").c_str(), ok, nullptr), TBL_Success);
  TableRecordPtr r = Table_Record_Alloc(h.get(), 0, {});
  TableValue v;
  v.type = TBL_INTEGER;
  // The type is held against the column's own, TBL_STRING, without conversion. The second call
  // asks for column 2 of a table with one column.
  EXPECT_EQ(Table_Value_Set(r.get(), 1, v), TBL_TypeMismatch);
  EXPECT_EQ(Table_Value_Set(r.get(), 2, v), TBL_NoSuchColumn);
  Table_Close(h);
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  EXPECT_EQ(Table_Create(h.get(), dir.file("t").c_str(), ok, nullptr), TBL_TableAlreadyExists);
  Table_Close(h);

  // A date item holding a number of another form is refused as a value,
  // never cast into a date.
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_INFO, nullptr), TBL_Success);
  ColumnSet days = columns(TABLE_INFO, {column("DAY", TBL_DATE)});
  ASSERT_EQ(Table_Create(h.get(), dir.file("days").c_str(), days, nullptr), TBL_Success);
  r = Table_Record_Alloc(h.get(), 0, {});
  ASSERT_TRUE(r);
  // Each text is padded to 8 bytes, the full width of the date item, and copied straight into the
  // buffer, since Table_Value_Set takes a date and not raw text. An exponent, an infinity, a sign
  // and a fraction all read as numbers but are no stored date.
  for (const char* stored : {"1e99    ", "inf     ", "-5      ", "1.5     "}) {
    SCOPED_TRACE(stored);
    std::memcpy(r->buffer.data(), stored, 8);
    TableValue day;
    EXPECT_EQ(Table_Value_Get(r.get(), 1, &day), TBL_ValueDecodeFailure);
  }
  Table_Close(h);
}

TEST(InfoAdapter, ItemsFromServerColumnsAndTheirTexts) {
  ColumnSet source = columns(TABLE_SERVER, {column("SEEN", TBL_DATE), column("N", TBL_DOUBLE, 12, 3)});
  ColumnSet target;
  ASSERT_EQ(Table_ColSet_Alloc(&target, 2), TBL_Success);
  // Starts at a value that no count can have, so the 2 found afterwards was set by the call: both
  // columns were converted.
  int index = -2;
  ASSERT_EQ(Info_ColDefs_From(target, source, &index), TBL_Success);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(target.infos[0].type, INFO_DATE);
  EXPECT_EQ(target.infos[0].width, 8);
  EXPECT_EQ(target.infos[0].extra, 10);
  std::string text;
  EXPECT_EQ(Table_ColDef_Encode(TABLE_INFO, source.defs[0], &text), TBL_Success);
  // A date has no decimals and carries -1 in that place; the listing below prints the same -1 as a
  // dash.
  EXPECT_EQ(text, "SEEN             D   8  10 -1 ");
  Messages out;
  // Positions must be set before listing, because the first printed column is the position and not
  // a running number: SEEN starts at 1 and is 8 wide, so N starts at 9.
  EXPECT_EQ(Table_ColInfo_SetPositions(2, &target.infos), TBL_Success);
  EXPECT_EQ(Table_ColInfo_List(&target), TBL_Success);
  EXPECT_EQ(out.text(),
            "INFO Attribute Columns: 2 \n"
            "Column   Name           Width Output Type N.Dec\n"
            "------ ---------------- ----- ------ ---- -----\n"
            "    1  SEEN                 8    10    D      - \n"
            "    9  N                    8    12    F      3 \n");
  // A dBASE set as the source is turned down as a whole, though its only column is a date like the
  // one converted above.
  EXPECT_EQ(Info_ColDefs_From(target, columns(TABLE_DBASE, {column("A", TBL_DATE)}), &index),
            TBL_NotImplemented);
}

}  // namespace
