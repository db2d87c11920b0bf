// The dBASE adapter: a table written through the layer equals a file
// assembled byte by byte; numbers, dates and logicals in their fields; the
// limits; and the backup copy behind rollback, emptying and close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "rows/dbase.h"
#include "rows/table.h"
#include "support.h"
#include "tabio/dbf.h"

namespace {

// Builds the 32-byte descriptor a column takes in the file header: the name from byte 0, the type
// letter at 11, the width at 16 and the decimals at 17. Every other byte stays zero, which also
// pads the name. A name has to end before byte 11, since the type letter is written over whatever
// stands there.
std::string descriptor(const std::string& name, char type, int width, int decimals) {
  std::string d(32, '\0');
  std::copy(name.begin(), name.end(), d.begin());
  d[11] = type;
  d[16] = static_cast<char>(width);
  d[17] = static_cast<char>(decimals);
  return d;
}

// Today's date as the header holds it.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string bytes(3, '\0');
  // tm_year counts from 1900 and the header keeps one byte of it, so 2024 is stored as 124. The
  // month goes from 0-based to 1-based, while the day needs no change.
  bytes[0] = static_cast<char>(local.tm_year % 256);
  bytes[1] = static_cast<char>(local.tm_mon + 1);
  bytes[2] = static_cast<char>(local.tm_mday);
  return bytes;
}

// The indicator is set explicitly for both cases: 1 marks a NULL and 2 a value that is present.
// With null set, n is still stored, but the field is written as blanks.
TableValue number(double n, bool null = false) {
  TableValue v;
  v.type = TBL_DOUBLE;
  v.dbl = n;
  v.null_ind = null ? 1 : 2;
  return v;
}

TableValue text(const std::string& t) {
  TableValue v;
  v.type = TBL_STRING;
  v.text = t;
  return v;
}

// Takes a calendar date and stores it with the offsets of struct tm: date(2004, 3, 2) becomes year
// 104, month 2, day 2. Year 0 skips the offsets, so date(0, 0, 0) gives an all-zero date, which
// the adapter writes as eight blanks.
TableValue date(int year, int month, int day) {
  TableValue v;
  v.type = TBL_DATE;
  v.date.tm_year = year == 0 ? 0 : year - 1900;
  v.date.tm_mon = year == 0 ? 0 : month - 1;
  v.date.tm_mday = day;
  return v;
}

// The number has three states: 1 is written as T, 0 as F and 2 as a question mark for unknown.
TableValue logical(int l) {
  TableValue v;
  v.type = TBL_LOGICAL;
  v.logical = l;
  return v;
}

// DAY and OK are given no width; the file holds them as 8 and 1. The fields therefore take 10 + 20
// + 8 + 1 = 39 bytes, and with the leading flag byte a record is 40 bytes long. Both the expected
// header and the size check after emptying depend on that 40.
ColumnSet four_columns() {
  return columns(TABLE_DBASE, {column("AMOUNT", TBL_DOUBLE, 10, 2), column("NAME", TBL_STRING, 20),
                               column("DAY", TBL_DATE), column("OK", TBL_LOGICAL)});
}

// Creates the table of the four columns with three records.
void write_three_records(const std::string& path) {
  // The ASSERT macros need a function returning void, and a failure here leaves only this helper:
  // the calling test goes on.
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  ColumnSet set = four_columns();
  ASSERT_EQ(Table_Create(h.get(), path.c_str(), set, nullptr), TBL_Success);
  TableRecordPtr r = Table_Record_Alloc(h.get(), 0, {});
  ASSERT_TRUE(r);
  // The rows cover the edges as well as the plain case: 1234567.80 fills its 10 characters
  // exactly, the 20 z's fill NAME, and the zero date, the unknown logical and the NULL number each
  // have their own form in the file.
  const std::vector<std::vector<TableValue>> rows = {
      {number(1234.5), text("Ada"), date(2004, 3, 2), logical(1)},
      {number(1234567.8), text("Bob"), date(0, 0, 0), logical(2)},
      {number(0, true), text(std::string(20, 'z')), date(2004, 3, 2), logical(0)},
  };
  // A number or a text wider than its field is refused, never cut.
  EXPECT_EQ(Table_Value_Set(r.get(), 1, number(12345678901.0)), TBL_ValueOverflow);
  // The sign counts towards the width: -1234567.80 needs 11 characters where the field has 10,
  // although the same number without the sign fits and is written below.
  EXPECT_EQ(Table_Value_Set(r.get(), 1, number(-1234567.8)), TBL_ValueOverflow);
  EXPECT_EQ(Table_Value_Set(r.get(), 2, text(std::string(21, 'z'))), TBL_ValueOverflow);
  // One record buffer serves all rows. Each pass sets all four columns, so nothing from the
  // refused values above or from the previous row can reach the file.
  for (const auto& row : rows) {
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(Table_Value_Set(r.get(), c + 1, row[static_cast<std::size_t>(c)]), TBL_Success);
    int n = 0;
    ASSERT_EQ(Table_Record_Write(h.get(), &n, r.get()), TBL_Success);
  }
  EXPECT_EQ(h->info.record_count, 3);
  // Closing takes the handle pointer itself and leaves it empty, which lets the tests below
  // allocate into the same variable again.
  EXPECT_EQ(Table_Close(h), TBL_Success);
  EXPECT_FALSE(h);
}

TEST(DbaseAdapter, WritesTheFileByteForByte) {
  TempDir dir;
  write_three_records(dir.file("parcels.dbf"));
  // After the version byte and the date come the record count 3, the header length 0xa1 and the
  // record length 0x28, each with its low byte first. 0xa1 is 161: 32 bytes of header, four
  // descriptors of 32 and the 0x0d that ends them. The lengths passed to std::string are needed
  // because the literals contain zero bytes. Each record opens with a blank as its flag byte, and
  // 0x1a closes the file.
  std::string expected = std::string("\x03", 1) + today() +
                         std::string("\x03\x00\x00\x00\xa1\x00\x28\x00", 8) + std::string(20, '\0') +
                         descriptor("AMOUNT", 'N', 10, 2) + descriptor("NAME", 'C', 20, 0) +
                         descriptor("DAY", 'D', 8, 0) + descriptor("OK", 'L', 1, 0) + "\x0d" +
                         " "
                         "   1234.50"
                         "Ada                 "
                         "20040302"
                         "T" +
                         " "
                         "1234567.80"
                         "Bob                 "
                         "        "
                         "?" +
                         " "
                         "          "
                         "zzzzzzzzzzzzzzzzzzzz"
                         "20040302"
                         "F" +
                         "\x1a";
  EXPECT_EQ(read_file(dir.file("parcels.dbf")), expected);
  // Beside the table, its code page.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"parcels.cpg", "parcels.dbf"}))
      << "a new table has no backup copy";
}

TEST(DbaseAdapter, ReadsTheTableBack) {
  TempDir dir;
  write_three_records(dir.file("parcels.dbf"));
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  // Mode 1 opens for reading, which is why the write at the end of this test is refused; the tests
  // that change a table open it with mode 2.
  ASSERT_EQ(Table_Open(h.get(), dir.file("parcels").c_str(), 1), TBL_Success) << "the suffix is added";
  EXPECT_EQ(h->info.record_count, 3);
  ASSERT_EQ(h->info.columns.count(), 4);
  // The type is derived from the field in the file: a numeric field with decimals comes back as
  // TBL_DOUBLE.
  EXPECT_EQ(h->info.columns.defs[0].type, TBL_DOUBLE) << "N(10,2)";
  EXPECT_EQ(h->info.columns.defs[2].type, TBL_DATE);
  TableRecordPtr r = Table_Record_Alloc(h.get(), 0, {});
  int n = 0;
  TableValue v;
  ASSERT_EQ(Table_Record_Read(h.get(), &n, r.get()), TBL_Success);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Table_Value_Get(r.get(), 1, &v), TBL_Success);
  EXPECT_DOUBLE_EQ(v.dbl, 1234.5);
  EXPECT_EQ(Table_Value_Get(r.get(), 2, &v), TBL_Success);
  EXPECT_EQ(v.text, "Ada");
  EXPECT_EQ(Table_Value_Get(r.get(), 3, &v), TBL_Success);
  EXPECT_EQ(v.date.tm_year, 104);
  EXPECT_EQ(v.date.tm_mon, 2);
  EXPECT_EQ(v.date.tm_mday, 2);
  ASSERT_EQ(Table_Record_Read(h.get(), &n, r.get()), TBL_Success);
  EXPECT_EQ(Table_Value_Get(r.get(), 3, &v), TBL_Success);
  // Blanks mean different things by type: a blank date is present with year 0, whereas the blank
  // number in the third record is NULL.
  EXPECT_EQ(v.null_ind, 2) << "a blank date is the zero date, present";
  EXPECT_EQ(v.date.tm_year, 0);
  EXPECT_EQ(Table_Value_Get(r.get(), 4, &v), TBL_Success);
  EXPECT_EQ(v.logical, 2);
  ASSERT_EQ(Table_Record_Read(h.get(), &n, r.get()), TBL_Success);
  EXPECT_EQ(Table_Value_Get(r.get(), 1, &v), TBL_ValueIsNull);
  EXPECT_EQ(v.null_ind, 1);
  // Columns are numbered from 1, so 5 is the first number past the four columns.
  EXPECT_EQ(Table_Value_Get(r.get(), 5, &v), TBL_NoSuchColumn);
  // The three records are used up, and a further read reports the end with this code.
  EXPECT_EQ(Table_Record_Read(h.get(), &n, r.get()), TBL_RowCountMismatch);
  EXPECT_EQ(Table_Record_Write(h.get(), &n, r.get()), TBL_NotOpenForWrite);
  Table_Close(h);
}

// This conversion yields a text for every number, even at a loss. When the fixed form is too wide
// it may turn to an exponent, and the minus sign then costs a digit: 1.2346E+10 against
// -1.235E+10. 123.456 in five characters loses its last decimal by cutting, giving 123.4 and not
// 123.5. Where no form fits, or the number is NaN, the field is filled with asterisks.
TEST(DbaseAdapter, NumberTexts) {
  struct {
    double number;
    int w, d;
    const char* text;
  } cases[] = {
      {1234.5, 10, 2, "   1234.50"},
      {12345678901.0, 10, 2, "1.2346E+10"},
      {-12345678901.0, 10, 2, "-1.235E+10"},
      {123.456, 5, 2, "123.4"},
      {12345, 3, 0, "***"},
      {0, 4, 1, " 0.0"},
      {1e-300, 3, 0, "  0"},
      {NAN, 6, 0, "******"},
      {99999, 5, 0, "99999"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dbase_Number_Text(c.number, c.w, c.d), c.text) << c.number;
}

TEST(DbaseAdapter, NumberEncodes) {
  struct {
    double number;
    int letter, w, d;
    int result;
    const char* text;
  } cases[] = {
      // A fixed field: the number at its decimals, whole, or refused.
      {1234.5, 'N', 10, 2, TBL_Success, "   1234.50"},
      {-32768, 'N', 6, 0, TBL_Success, "-32768"},
      {-32768, 'N', 5, 0, TBL_ValueOverflow, ""},
      {-2147483648.0, 'N', 11, 0, TBL_Success, "-2147483648"},
      {-1211110459, 'N', 10, 0, TBL_ValueOverflow, ""},
      {-1234.56, 'N', 8, 2, TBL_Success, "-1234.56"},
      {-1234.56, 'N', 6, 2, TBL_ValueOverflow, ""},
      {NAN, 'N', 6, 0, TBL_ValueOverflow, ""},
      // Never a non-zero number as 0; one its decimals round to a digit is held.
      {4e-7, 'N', 19, 6, TBL_ValueOverflow, ""},
      {-1e-20, 'N', 19, 17, TBL_ValueOverflow, ""},
      {6e-7, 'N', 19, 6, TBL_Success, "           0.000001"},
      {0, 'N', 4, 1, TBL_Success, " 0.0"},
      // A floating field: the first text that reads back as the number.
      {0.5, 'F', 24, 15, TBL_Success, "       0.500000000000000"},
      {269999880.8094413, 'F', 24, 15, TBL_Success, "269999880.80944132804870"},
      {1.0 / 3.0, 'F', 24, 15, TBL_Success, "  3.3333333333333331E-01"},
      {-1.7976931348623157e308, 'F', 24, 15, TBL_Success, "-1.7976931348623157E+308"},
      {1e-300, 'F', 24, 15, TBL_Success, " 1.0000000000000000E-300"},
      {INFINITY, 'F', 24, 15, TBL_ValueOverflow, ""},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so that the empty text expected of a refusal cannot be left
    // over from the case before.
    std::string text;
    EXPECT_EQ(Dbase_Number_Encode(c.number, c.letter, c.w, c.d, &text), c.result) << c.number;
    EXPECT_EQ(text, c.text) << c.number;
    // Checks the promise of a floating field directly: parsing the text must give exactly the same
    // double, so the comparison has no tolerance.
    if (c.letter == 'F' && c.result == TBL_Success) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.number);
    }
  }
}

// Decoding is tested on a record assembled by hand, with no handle or file. The fields lie at
// offsets 0, 4 and 12, making 13 bytes; the flag byte that opens a record in the file is not part
// of this buffer.
TEST(DbaseAdapter, DecodesFields) {
  TableRecord r;
  r.table_type = TABLE_DBASE;
  r.columns = columns(TABLE_DBASE,
                      {column("N", TBL_INTEGER, 4), column("D", TBL_DATE, 8), column("L", TBL_LOGICAL, 1)});
  r.columns.infos = {{0, 4, 'N', 0, 4}, {4, 8, 'D', 0, 8}, {12, 1, 'L', 0, 1}};
  // Only the column named in a case is decoded, so damage in its neighbours must not matter: the
  // sixth case has a broken date and still reads its logical as 2. A number field of asterisks
  // reports an overflow, blanks report NULL, and a stray letter is a decode failure.
  struct {
    const char* bytes;
    int column;
    int result;
    double value;
  } cases[] = {
      {"  12        y", 1, TBL_Success, 12},
      {"****        y", 1, TBL_ValueOverflow, 0},
      {"    20040302y", 1, TBL_ValueIsNull, 0},
      {"12x 20040302y", 1, TBL_ValueDecodeFailure, 0},
      {"   1        y", 3, TBL_Success, 1},
      {"   12004030 ?", 3, TBL_Success, 2},
      {"   1200403  n", 2, TBL_ValueDecodeFailure, 0},
      {"   1abcdefghT", 2, TBL_ValueDecodeFailure, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    r.buffer.assign(c.bytes, c.bytes + 13);
    TableValue v;
    EXPECT_EQ(Table_Value_Get(&r, c.column, &v), c.result);
    if (c.result != TBL_Success) continue;
    // No case expects a date to succeed here, so the value is in integer for column 1 and in
    // logical for column 3.
    EXPECT_EQ(c.column == 1 ? v.integer : v.logical, static_cast<int>(c.value));
  }
  // A date field is a day of the calendar (years 1 to 9999) or blank;
  // anything else is no date, which the tools read as NULL with a message.
  const struct {
    const char* field;
    int result, year = 0, month = 0, day = 0;
  } dates[] = {
      {"20240229", TBL_Success, 2024, 2, 29},  {"00010101", TBL_Success, 1, 1, 1},
      {"99991231", TBL_Success, 9999, 12, 31}, {"        ", TBL_Success, 0, 0, 0},
      {"20231301", TBL_ValueDecodeFailure},    {"20230230", TBL_ValueDecodeFailure},
      {"20230229", TBL_ValueDecodeFailure},    {"99999999", TBL_ValueDecodeFailure},
      {"00000101", TBL_ValueDecodeFailure},    {"20240100", TBL_ValueDecodeFailure},
      {" 9991231", TBL_ValueDecodeFailure},    {"2024-2-9", TBL_ValueDecodeFailure},
      {"2024 2 9", TBL_ValueDecodeFailure},    {"-0240101", TBL_ValueDecodeFailure},
  };
  for (const auto& c : dates) {
    SCOPED_TRACE(c.field);
    // The blanks around the date keep the other two fields neutral; the date itself goes to offset
    // 4, where column 2 starts.
    r.buffer.assign(13, ' ');
    std::memcpy(r.buffer.data() + 4, c.field, 8);
    TableValue v;
    EXPECT_EQ(Table_Value_Get(&r, 2, &v), c.result);
    // A blank field has no calendar date to compare: its tm_year stays 0, and adding 1900 would
    // not give the 0 in the table.
    if (c.result != TBL_Success || c.year == 0) continue;
    EXPECT_EQ(v.date.tm_year + 1900, c.year);
    EXPECT_EQ(v.date.tm_mon + 1, c.month);
    EXPECT_EQ(v.date.tm_mday, c.day);
  }
  r.buffer.assign(13, ' ');
  TableValue wrong = text("x");
  EXPECT_EQ(Table_Value_Set(&r, 1, wrong), TBL_ValueEncodeFailure);
  // The year 12000 would make the text 120001 followed by 01, nine characters for a field of
  // eight, so the value is refused instead of being shortened.
  TableValue far = date(12000, 1, 1);
  EXPECT_EQ(Table_Value_Set(&r, 2, far), TBL_ValueEncodeFailure) << "no ninth digit";
}

// Each case breaks one limit, and the result code tells which kind: the count code also stands for
// a record that is too long. The second case starts with no columns and is filled by the loop
// below, so it has to stay at index 1.
TEST(DbaseAdapter, Limits) {
  TempDir dir;
  struct {
    const char* what;
    ColumnSet set;
    int result;
  } cases[] = {
      {"1024 columns", columns(TABLE_DBASE, std::vector<ColDef>(1024, column("C", TBL_STRING, 1))),
       TBL_BadColumnCount},
      {"65,536 bytes", columns(TABLE_DBASE, {}), TBL_BadColumnCount},
      {"STRING 255", columns(TABLE_DBASE, {column("S", TBL_STRING, 255)}), TBL_BadColumnWidth},
      {"numeric width 20", columns(TABLE_DBASE, {column("N", TBL_DOUBLE, 20, 2)}), TBL_BadColumnWidth},
      {"decimals of the whole width", columns(TABLE_DBASE, {column("N", TBL_DOUBLE, 4, 4)}),
       TBL_BadColumnDef},
      {"name of 11 characters", columns(TABLE_DBASE, {column("ELEVENCHARS", TBL_DATE)}), TBL_BadColumnDef},
      {"name with a blank", columns(TABLE_DBASE, {column("A B", TBL_DATE)}), TBL_BadColumnDef},
      {"BLOB", columns(TABLE_DBASE, {column("B", TBL_BLOB)}), TBL_UnsupportedType},
  };
  // 258 columns of 254 bytes make 65,532, and the last column of 4 brings the sum to 65,536. The
  // 259 columns are far fewer than 1024 and 254 is below the refused width of 255, so only the
  // total length can be the cause.
  for (int i = 0; i < 258; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%d", i);
    cases[1].set.defs.push_back(column(name, TBL_STRING, 254));
  }
  cases[1].set.defs.push_back(column("LAST", TBL_STRING, 4));
  // The columns were appended to defs directly, so infos has to be brought to the same length by
  // hand.
  cases[1].set.infos.assign(cases[1].set.defs.size(), ColInfo{});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TableHandlePtr h;
    ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
    EXPECT_EQ(Table_Create(h.get(), dir.file("limits.dbf").c_str(), c.set, nullptr), c.result);
    Table_Close(h);
    // dbf_exists returns 0 for a table that exists, so a non-zero result means that the refused
    // creation left no file.
    EXPECT_NE(dbf_exists(dir.file("limits.dbf").c_str()), 0) << "nothing left behind";
  }
}

TEST(DbaseAdapter, AppendThenRollbackRestoresTheFile) {
  TempDir dir;
  std::string path = dir.file("parcels.dbf");
  write_three_records(path);
  std::string before = read_file(path);
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  // The counter has to be read before the open, which uses it to name the backup copy.
  int counter = Dbase_Backup_Counter();
  ASSERT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_Success);
  char backup[32];
  // The name is an x, three hex digits of the counter and four of the process id's low 16 bits.
  // Counter 10 in process 70000 gives x00a1170.dbf.
  std::snprintf(backup, sizeof backup, "x%03x%04x.dbf", static_cast<unsigned>(counter),
                static_cast<unsigned>(::getpid()) & 0xffffU);
  EXPECT_EQ(h->backup_name, dir.file(backup));
  // The copy is complete as soon as the open returns, before anything has been written to the
  // table.
  EXPECT_EQ(read_file(dir.file(backup)), before);
  EXPECT_EQ(Table_Rollback(h.get()), TBL_Success) << "nothing written: nothing to do";
  EXPECT_EQ(h->current_record, 3) << "writes append";
  TableRecordPtr r = Table_Record_Alloc(h.get(), 0, {});
  // Two kinds of record are appended: r has the table's columns but no values set, and this one
  // has no columns at all.
  TableRecord empty;
  int n = 0;
  ASSERT_EQ(Table_Record_Write(h.get(), &n, r.get()), TBL_Success);
  ASSERT_EQ(Table_Record_Write(h.get(), &n, &empty), TBL_Success) << "a record without columns writes blanks";
  EXPECT_EQ(n, 5);
  EXPECT_NE(read_file(path), before);
  ASSERT_EQ(Table_Rollback(h.get()), TBL_Success);
  EXPECT_EQ(read_file(path), before);
  // The rollback has to reset the handle along with the file; otherwise the count would still be 5
  // and the table would still pass for modified.
  EXPECT_EQ(h->info.record_count, 3);
  EXPECT_EQ(h->modified, 0);
  // The backup outlives a rollback and is removed by the close.
  EXPECT_EQ(dir.names().size(), 3U) << "the table, its code page and one backup copy";
  Table_Close(h);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"parcels.cpg", "parcels.dbf"}))
      << "close removes the backup";
  EXPECT_EQ(read_file(path), before);
}

TEST(DbaseAdapter, EmptyingKeepsTheTableRecoverable) {
  TempDir dir;
  std::string path = dir.file("parcels.dbf");
  write_three_records(path);
  std::string before = read_file(path);

  // Emptying works and leaves an empty table of the same columns.
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  ASSERT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_Success);
  ASSERT_EQ(Table_Truncate(h.get()), TBL_Success);
  EXPECT_EQ(h->info.record_count, 0);
  EXPECT_EQ(h->modified, 1);
  // Only the three records of 40 bytes go; the header, its descriptors and the end mark remain.
  EXPECT_EQ(read_file(path).size(), before.size() - 3 * 40);
  ASSERT_EQ(Table_Rollback(h.get()), TBL_Success);
  EXPECT_EQ(read_file(path), before);
  Table_Close(h);
  EXPECT_EQ(dir.names().size(), 2U);  // the table and its code page

  // The re-creation fails after the delete: a rollback brings the table back.
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  ASSERT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_Success);
  // A column name may not start with a digit. Spoiling the definition in the open handle makes the
  // re-creation fail at a point where the old file has already been deleted.
  std::snprintf(h->info.columns.defs[0].name, sizeof h->info.columns.defs[0].name, "1BAD");
  EXPECT_EQ(Table_Truncate(h.get()), TBL_BadColumnDef);
  // At this moment the table itself is gone and the backup holds the only copy of the records.
  EXPECT_NE(dbf_exists(path.c_str()), 0);
  EXPECT_EQ(read_file(h->backup_name), before);
  ASSERT_EQ(Table_Rollback(h.get()), TBL_Success);
  // The restored file equals the old one although the handle still carries the bad name: the
  // content comes from the backup, not from the definitions in memory.
  EXPECT_EQ(read_file(path), before);
  Table_Close(h);
  EXPECT_EQ(dir.names().size(), 2U);  // the table and its code page

  // Closed without a rollback: the backup copy stays, with a message.
  Messages out;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  ASSERT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_Success);
  // The name is copied now because the handle, and the name with it, is gone after the close.
  std::string backup = h->backup_name;
  // A width of 300 is over the limit for a column, so the re-creation fails again, this time with
  // no rollback to follow.
  h->info.columns.defs[0].width = 300;
  EXPECT_NE(Table_Truncate(h.get()), TBL_Success);
  Table_Close(h);
  // The usual removal of the backup at close has to be skipped here, since it would destroy the
  // last copy of the table.
  EXPECT_EQ(read_file(backup), before);
  EXPECT_NE(out.text().find("its former content is kept in \"" + backup + "\""), std::string::npos);
}

TEST(DbaseAdapter, BackupNamesAreNeverTakenOverOrFollowed) {
  TempDir dir;
  std::string path = dir.file("parcels.dbf");
  write_three_records(path);
  unsigned pid = static_cast<unsigned>(::getpid()) & 0xffffU;
  // The counter has three hex digits in the name, hence the wrap at 4096: after 4095 the next name
  // uses 000 again.
  auto backup_name = [&](int counter) {
    char name[32];
    std::snprintf(name, sizeof name, "x%03x%04x.dbf", static_cast<unsigned>(counter % 4096), pid);
    return dir.file(name);
  };
  // The next name is a link that leads elsewhere: it is passed over.
  int next = Dbase_Backup_Counter();
  // The target of the link does not exist, so looking or writing through the link would find the
  // name free and create elsewhere.dbf.
  ASSERT_EQ(::symlink(dir.file("elsewhere.dbf").c_str(), backup_name(next).c_str()), 0);
  TableHandlePtr h;
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  ASSERT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_Success);
  // The open moves on to the following counter value, and the check below shows that nothing was
  // created through the link.
  EXPECT_EQ(h->backup_name, backup_name(next + 1));
  EXPECT_NE(dbf_exists(dir.file("elsewhere.dbf").c_str()), 0);
  Table_Close(h);

  // Every name taken: the open fails instead of copying to no name.
  for (int i = 0; i < 4096; ++i)
    if (dbf_exists(backup_name(i).c_str()) != 0) write_file(backup_name(i), "");
  // All 4096 counter values are now taken for this process id, so the search for a name has to end
  // with an error instead of going round again.
  ASSERT_EQ(Table_Handle_Alloc(&h, TABLE_DBASE, nullptr), TBL_Success);
  EXPECT_EQ(Table_Open(h.get(), path.c_str(), 2), TBL_UnableToCreate);
  EXPECT_TRUE(h->backup_name.empty());
  Table_Close(h);
}

TEST(DbaseAdapter, OutputColumnsFromServerColumns) {
  // The source columns break the dBASE limits on purpose: POPULATION_1990 has more than 10
  // characters, and AREA is 24 wide where a numeric field may have 19.
  ColumnSet source =
      columns(TABLE_SERVER, {column("POPULATION_1990", TBL_INTEGER, 10), column("AREA", TBL_DOUBLE, 24, 3),
                             column("SEEN", TBL_DATE, 0), column("OK", TBL_LOGICAL, 0)});
  ColumnSet target;
  ASSERT_EQ(Table_ColSet_Alloc(&target, 4), TBL_Success);
  // A start value that no outcome produces, so the checks prove that the call sets it: to the
  // number of columns on success, to the 0-based index of the refused column on failure.
  int index = -2;
  ASSERT_EQ(Dbase_ColDefs_From(target, source, &index), TBL_Success);
  EXPECT_EQ(index, 4);
  EXPECT_STREQ(target.defs[0].name, "POPULATION");
  EXPECT_EQ(target.defs[0].width, 11) << "the width counts the sign";
  EXPECT_EQ(target.defs[1].width, 19);
  EXPECT_EQ(target.defs[1].decimals, 3);
  EXPECT_EQ(target.infos[2].type, 'D');
  // A position is the sum of the widths before it, here 38, counted without the flag byte that
  // opens each record in the file.
  EXPECT_EQ(target.infos[3].position, 11 + 19 + 8);
  std::string text;
  EXPECT_EQ(Table_ColDef_Encode(TABLE_DBASE, target.defs[1], &text), TBL_Success);
  EXPECT_EQ(text, "AREA       N  19 3 ");

  // ORDER is short enough for a dBASE name and is refused only as an SQL keyword. It replaces the
  // third column, hence the index 2.
  source.defs[2] = column("ORDER", TBL_STRING, 5);
  EXPECT_EQ(Dbase_ColDefs_From(target, source, &index), TBL_SQLKeyword);
  EXPECT_EQ(index, 2);
}

}  // namespace
