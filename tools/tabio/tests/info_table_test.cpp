// INFO tables of the table library: definitions that do not match their
// file are refused, and a rollback undoes appends, changes and deletions.
#include "tabio/info.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

using vak::testing::read_file;
using vak::testing::TempDir;
using vak::testing::write_file;

namespace {

// The buffers info_split_path fills: directory, info part and table name, each with the size the
// library sets for it.
struct Split {
  char dir[INFO_DIRECTORY_SIZE], part[INFO_SHORT_SIZE], name[INFO_NAME_SIZE];
};

// Defines the empty table "roads" with ID (4 bytes, binary) and CODE (3 characters), a record of 7
// bytes. The refused items in between must add nothing: the tests below count on that length and
// on two item entries in roads.nit.
Split define_table(const TempDir& dir) {
  Split s;
  EXPECT_EQ(info_split_path(dir.file("roads").c_str(), s.dir, s.part, s.name), 0);
  EXPECT_EQ(info_make_dir(s.dir), 0);
  int d = -1;
  EXPECT_EQ(info_define(s.name, s.dir, s.part, 0, &d), 0);
  EXPECT_EQ(info_add_item(d, "ID", INFO_BINARY, 4, 10, -1), 0);
  EXPECT_EQ(info_add_item(d, "id", INFO_CHARACTER, 3, 3, -1), vak::VK_COLUMN_EXISTS) << "names ignore case";
  EXPECT_EQ(info_add_item(d, "CODE", INFO_CHARACTER, 3, 3, -1), 0);
  EXPECT_EQ(info_add_item(d, "BAD", INFO_BINARY, 3, 3, -1), vak::VK_INVALID_COLUMN_DEF);
  EXPECT_EQ(info_close(d), 0);
  // The definition is closed by now, so the name is refused because the table exists, not because
  // it is still open.
  int again = -1;
  EXPECT_EQ(info_define(s.name, s.dir, s.part, 0, &again), vak::VK_TABLE_EXISTS);
  return s;
}

TEST(InfoTable, SplitsPaths) {
  Split s;
  EXPECT_EQ(info_split_path("/data/work/roads", s.dir, s.part, s.name), 0);
  EXPECT_STREQ(s.dir, "/data/work");
  EXPECT_STREQ(s.part, "info");
  EXPECT_STREQ(s.name, "roads");
  // A path without a directory means the current one.
  EXPECT_EQ(info_split_path("roads", s.dir, s.part, s.name), 0);
  EXPECT_STREQ(s.dir, ".");
  // A name of 32 characters and a directory of 131 are refused, not cut short, since a shortened
  // path would name another table.
  EXPECT_EQ(info_split_path(("/x/" + std::string(32, 'a')).c_str(), s.dir, s.part, s.name), -1);
  EXPECT_EQ(info_split_path(("/" + std::string(130, 'd') + "/t").c_str(), s.dir, s.part, s.name), -1);
}

TEST(InfoTable, RollbackUndoesEveryChangeSinceOpen) {
  TempDir dir;
  Split s = define_table(dir);
  int d = -1, count = -1, length = -1;
  ASSERT_EQ(info_open(s.name, s.dir, s.part, INFO_MODE_WRITE, &d, &count, &length), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(length, 7);
  // Bytes 0 to 3 are ID = 1 in little-endian order, bytes 4 to 6 are CODE. The length is passed
  // because the record contains zero bytes. Row 1 of an empty table is an append.
  EXPECT_EQ(info_put_record(d, 1,
                            "\x01\x00\x00\x00"
                            "one",
                            7),
            0);
  EXPECT_EQ(info_close(d), 0);
  // Taken after the close, so the first row belongs to the state that a rollback in the next
  // session must return to.
  std::string before = read_file(dir.file("info/roads.dat"));

  ASSERT_EQ(info_open(s.name, s.dir, s.part, INFO_MODE_WRITE, &d, &count, &length), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(info_put_record(d, 2,
                            "\x02\x00\x00\x00"
                            "two",
                            7),
            0);
  // Row 1 is changed and then deleted in one session, so the rollback has to get back to "one",
  // the row as it was at open, and not to "new", the row as it was before the deletion.
  EXPECT_EQ(info_put_record(d, 1,
                            "\x09\x00\x00\x00"
                            "new",
                            7),
            0);
  EXPECT_EQ(info_delete_record(d, 1), 0);
  char record[7];
  EXPECT_EQ(info_get_record(d, 1, record, sizeof record), vak::VK_NO_SUCH_ROW);
  // The count drops from 2 to 1, as the appended row goes too.
  EXPECT_EQ(info_rollback(d, &count), 0);
  EXPECT_EQ(count, 1);
  // Read while the table is still open: the rollback itself must have restored the file, without
  // waiting for the close.
  EXPECT_EQ(read_file(dir.file("info/roads.dat")), before);
  EXPECT_EQ(info_get_record(d, 1, record, sizeof record), 0);
  EXPECT_EQ(std::string(record + 4, 3), "one");
  EXPECT_EQ(info_close(d), 0);
}

TEST(InfoTable, RefusesDefinitionsThatDisagreeWithTheFiles) {
  TempDir dir;
  Split s = define_table(dir);
  std::string nit = read_file(dir.file("info/roads.nit"));
  // Offsets into roads.nit: a 16-byte header, then 32 bytes per item. The cases claim 3 items
  // where 2 are stored, a record length of 8 where the items add up to 7, type 9 for the first
  // item, and start position 1 for the second, which would overlap ID.
  struct {
    const char* what;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"magic", 0, "X"},
      {"more items than the file holds", 8, std::string("\x03", 1)},
      {"record length of other items", 12, std::string("\x08", 1)},
      {"unknown item type", 16 + 16, std::string("\x09", 1)},
      {"start position out of order", 16 + 32 + 20, std::string("\x01", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = nit;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    write_file(dir.file("info/roads.nit"), bytes);
    int d = -1, count = 0, length = 0;
    EXPECT_EQ(info_open(s.name, s.dir, s.part, INFO_MODE_READ, &d, &count, &length), vak::VK_FILE_IO_ERROR);
  }
  // The good definition goes back first, so that the next refusal comes from the data file: 5
  // bytes are no multiple of the 7-byte record.
  write_file(dir.file("info/roads.nit"), nit);
  write_file(dir.file("info/roads.dat"), "12345");  // not a whole record
  int d = -1, count = 0, length = 0;
  EXPECT_EQ(info_open(s.name, s.dir, s.part, INFO_MODE_READ, &d, &count, &length), vak::VK_FILE_IO_ERROR);
  EXPECT_EQ(info_open("nothere", s.dir, s.part, INFO_MODE_READ, &d, &count, &length), vak::VK_TABLE_NOEXIST);
  // The data file is still broken here, so this result also shows that the mode is checked before
  // the file's size.
  EXPECT_EQ(info_open(s.name, s.dir, s.part, 4, &d, &count, &length), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(info_open("..", s.dir, s.part, INFO_MODE_READ, &d, &count, &length), vak::VK_INVALID_PARAM_VALUE);
}

TEST(InfoTable, EncodesAndDecodesItems) {
  char record[64];
  // Each case gives the item, the number and text to encode, the exact bytes stored, and the
  // number decoded from them. Numbers are right-aligned and text is padded on the right. An
  // integer drops its fraction (-42.7 becomes "  -42"), a date of 0 is stored as blanks, and 12345
  // in three columns becomes asterisks.
  struct {
    INFO_ITEM item;
    double number;
    const char* text;
    const char* stored;
    double back;
  } cases[] = {
      {{"D", 8, 1, 10, -1, INFO_DATE}, 20040302, nullptr, "20040302", 20040302},
      {{"D", 8, 1, 10, -1, INFO_DATE}, 0, nullptr, "        ", 0},
      {{"D", 8, 1, 10, -1, INFO_DATE}, 10101, nullptr, "00010101", 10101},  // year 1 keeps its zeros
      {{"I", 5, 1, 5, -1, INFO_INTEGER}, -42.7, nullptr, "  -42", -42},
      {{"I", 3, 1, 3, -1, INFO_INTEGER}, 12345, nullptr, "***", 0},
      {{"N", 8, 1, 8, 2, INFO_NUMBER}, 3.14159, nullptr, "    3.14", 3.14},
      {{"C", 4, 1, 4, -1, INFO_CHARACTER}, 0, "ab", "ab  ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    info_encode_item(c.item, record, c.number, c.text);
    EXPECT_EQ(std::string(record, static_cast<std::size_t>(c.item.storage_width)), c.stored);
    // Starts at -1 so that decoding has to set it, even for blank dates and text, which give 0.
    double number = -1;
    char text[16];
    int rc = info_decode_item(c.item, record, &number, text, sizeof text);
    // Asterisks mark a number that didn't fit, so there is no value to get back.
    if (std::string(c.stored) == "***") {
      EXPECT_EQ(rc, vak::VK_TYPE_CONVERSION);
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_DOUBLE_EQ(number, c.back);
  }
  INFO_ITEM binary{"B", 2, 1, 4, -1, INFO_BINARY};
  EXPECT_EQ(info_encode_item(binary, record, -2, nullptr), 0);
  EXPECT_EQ(std::string(record, 2), "\xfe\xff");
  // 40000 is above the two-byte maximum. The call reports it but still writes a record, which
  // decodes below as the nearest value, 32767.
  EXPECT_EQ(info_encode_item(binary, record, 40000, nullptr), vak::VK_TYPE_CONVERSION);
  double number = 0;
  char text[16];
  EXPECT_EQ(info_decode_item(binary, record, &number, text, sizeof text), 0);
  EXPECT_EQ(number, 32767);
  // A date item is eight digits of a day of the calendar (years 1 to 9999)
  // or blank: numbers of other forms and days that do not exist are no date.
  INFO_ITEM date{"D", 8, 1, 10, -1, INFO_DATE};
  // Each text fills the eight bytes of the item. A general number parser would accept "1e99" or
  // "inf"; "   10101" lacks the zeros the encoder writes for year 1; 20230229 is not in a leap
  // year; 00000101 has year 0 and 20240100 has day 0.
  for (const char* stored :
       {"1e99    ", "inf     ", "-5      ", "1.5     ", "   10101", "2024022x", "+2024022", "20231301",
        "20230230", "20230229", "99999999", "00000101", "20240100"}) {
    SCOPED_TRACE(stored);
    number = -1;
    EXPECT_EQ(info_decode_item(date, stored, &number, text, sizeof text), vak::VK_TYPE_CONVERSION);
  }
  // Type 9 is none of the item types, so decoding gives up with -1.
  INFO_ITEM unknown{"U", 2, 1, 4, -1, 9};
  EXPECT_EQ(info_decode_item(unknown, record, &number, text, sizeof text), -1);
}

}  // namespace
