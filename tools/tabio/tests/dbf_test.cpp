// dBASE files at the byte level: what a new file holds, and the headers
// that are refused because their lengths disagree with the file.
#include "tabio/dbf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "testing/temp_dir.h"

using vak::testing::read_file;
using vak::testing::TempDir;
using vak::testing::write_file;

namespace {

// Builds one 32-byte field descriptor by hand, so the tests control each byte handed to
// dbf_write_field. The array starts zeroed, which pads the name with zeros and leaves the unset
// bytes at 0.
std::array<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE> field(const char* name, char type, int width,
                                                          int decimals) {
  std::array<std::uint8_t, DBF_FIELD_DESCRIPTOR_SIZE> f{};
  // Stops after ten characters, so the eleventh name byte stays zero as the terminator; the type
  // byte comes right after it.
  for (int i = 0; name[i] != '\0' && i < 10; ++i)
    f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(name[i]);
  f[DBF_FIELD_TYPE] = static_cast<std::uint8_t>(type);
  f[DBF_FIELD_WIDTH] = static_cast<std::uint8_t>(width);
  f[DBF_FIELD_DECIMALS] = static_cast<std::uint8_t>(decimals);
  return f;
}

// A file of one C(3) field and two records, written through the library.
std::string two_records(const TempDir& dir) {
  std::string path = dir.file("t.dbf");
  int d = -1;
  // The checks here are EXPECT and not ASSERT because a fatal assertion can't be used in a
  // function that returns a value.
  EXPECT_EQ(dbf_create(&d, path.c_str()), 0);
  // The 3 is the width of the fields alone; the record length stored in the file is 4, as each
  // record also has a deletion mark in front.
  EXPECT_EQ(dbf_write_header(d, 0, 3, 1), 0);
  EXPECT_EQ(dbf_write_field(d, field("ID", 'C', 3, 0), 1), 0);
  EXPECT_EQ(dbf_write_record(d, std::string("abc"), 1), 0);
  EXPECT_EQ(dbf_write_record(d, std::string("def"), 2), 0);
  EXPECT_EQ(dbf_write_record(d, std::string("xyz"), 1), 0) << "overwrites record 1";
  // The two refused writes must leave nothing behind: seven characters don't fit the three-byte
  // record, and with two records present only record 3 could be appended, not 4. The callers rely
  // on the file holding just "xyz" and "def".
  EXPECT_EQ(dbf_write_record(d, std::string("toolong"), 3), -1);
  EXPECT_EQ(dbf_write_record(d, std::string("ghi"), 4), -1) << "no gap after the last record";
  EXPECT_EQ(dbf_close(d), 0);
  return path;
}

TEST(DbfFile, LayoutOfANewFile) {
  TempDir dir;
  std::string bytes = read_file(two_records(dir));
  // Header, one descriptor, terminator, two records of mark plus three characters, and the
  // end-of-file byte: 74 in all.
  ASSERT_EQ(bytes.size(), 32U + 32U + 1U + 2U * 4U + 1U);
  EXPECT_EQ(bytes[0], 0x03);
  // Little-endian counts from byte 4: 2 records, header length 0x41 = 65 (32 + 32 + 1), record
  // length 4. The explicit size keeps the zero bytes in the string. The date in bytes 1 to 3 is
  // left out, since it changes from day to day.
  EXPECT_EQ(bytes.substr(4, 8), std::string("\x02\x00\x00\x00\x41\x00\x04\x00", 8));
  EXPECT_EQ(bytes.substr(32, 3), std::string("ID\0", 3));
  EXPECT_EQ(bytes[43], 'C');
  EXPECT_EQ(bytes[48], 3);
  EXPECT_EQ(bytes[64], 0x0D);
  // Records start at 65, right after the header; the space before each one marks it as not
  // deleted.
  EXPECT_EQ(bytes.substr(65), std::string(" xyz def\x1A"));
}

// An append rewrites the header's date and counts only: the version, the
// language byte and the bytes another writer set stay.
TEST(DbfFile, AppendKeepsTheHeaderBytesOfTheWriter) {
  TempDir dir;
  const std::string path = two_records(dir);
  std::string bytes = read_file(path);
  // These three bytes differ from what the library wrote, so an append that rebuilt the header
  // from scratch would show.
  bytes[0] = static_cast<char>(0x83);
  bytes[29] = 87;
  bytes[14] = 1;
  write_file(path, bytes);
  int d = -1;
  // Mode 2 allows writing; the tests that only read open with mode 1.
  ASSERT_EQ(dbf_open(&d, path.c_str(), 2), 0);
  EXPECT_EQ(dbf_info(d, DBF_INFO_LANGUAGE), 87);
  EXPECT_EQ(dbf_write_record(d, std::string("new"), 3), 0);
  EXPECT_EQ(dbf_close(d), 0);
  const std::string after = read_file(path);
  // The cast is needed where char is signed: 0x83 would otherwise compare as -125.
  EXPECT_EQ(static_cast<unsigned char>(after[0]), 0x83);
  EXPECT_EQ(after[29], 87);
  EXPECT_EQ(after[14], 1);
  EXPECT_EQ(after[4], 3) << "three records";
  // Bytes 8 to 31, that is everything in the header after the version, date and record count.
  EXPECT_EQ(after.substr(8, 24), bytes.substr(8, 24)) << "lengths and the rest as they were";
  // A new file takes the language byte it is given.
  const std::string fresh = dir.file("fresh.dbf");
  ASSERT_EQ(dbf_create(&d, fresh.c_str()), 0);
  ASSERT_EQ(dbf_write_header(d, 0, 3, 1, 3), 0);
  EXPECT_EQ(dbf_close(d), 0);
  EXPECT_EQ(read_file(fresh)[29], 3);
}

TEST(DbfFile, ReadsRecordsAndTheDeletionMark) {
  TempDir dir;
  std::string path = two_records(dir);
  std::string bytes = read_file(path);
  // Offset 69 = 65 + 4, the deletion mark of record 2.
  bytes[69] = '*';  // record 2 deleted
  write_file(path, bytes);
  int d = -1;
  ASSERT_EQ(dbf_open(&d, path.c_str(), 1), 0);
  EXPECT_EQ(dbf_info(d, DBF_INFO_FIELD_COUNT), 1);
  EXPECT_EQ(dbf_info(d, DBF_INFO_RECORD_COUNT), 2);
  // Holds the field bytes only, without deletion mark or terminating zero, hence the explicit
  // length in the comparisons.
  char buffer[3];
  EXPECT_EQ(dbf_read_record(d, buffer, 1), 0);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  // A deleted record is still read into the buffer; the result tells it apart: 0 for a live
  // record, 1 for a deleted one, -1 for none.
  EXPECT_EQ(dbf_read_record(d, buffer, 2), 1);
  EXPECT_EQ(std::string(buffer, 3), "def");
  EXPECT_EQ(dbf_read_record(d, buffer, 3), -1);
  EXPECT_EQ(dbf_write_record(d, std::string("abc"), 1), -1) << "opened for reading";
  EXPECT_EQ(dbf_close(d), 0);
}

TEST(DbfFile, RefusesHeadersThatDisagreeWithTheFile) {
  TempDir dir;
  std::string good = read_file(two_records(dir));
  // Each case overwrites a few bytes at one offset of a good 74-byte file. Three records would
  // need 65 + 3 * 4 = 77 bytes; record length 5 is not 1 + 3; header length 0x7fff = 32767 lies
  // past the end; 0x21 = 33 leaves no room for a descriptor between the header and its terminator.
  struct {
    const char* what;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"more records than the file holds", 4, std::string("\x03\x00\x00\x00", 4)},
      {"record length beyond the fields", 10, std::string("\x05\x00", 2)},
      {"header length past the file", 8, std::string("\xff\x7f", 2)},
      {"header too short for a field", 8, std::string("\x21\x00", 2)},
      {"field of width 0", 48, std::string("\x00", 1)},
      {"no terminator", 64, std::string(" ", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    // Replaces as many bytes as it inserts, so the file size stays the same and only the named
    // value is wrong.
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    write_file(dir.file("bad.dbf"), bytes);
    int d = -1;
    EXPECT_EQ(dbf_open(&d, dir.file("bad.dbf").c_str(), 1), vak::VK_FILE_IO_ERROR);
  }
  // Twenty bytes are less than the fixed 32-byte header.
  write_file(dir.file("short.dbf"), good.substr(0, 20));
  int d = -1;
  EXPECT_EQ(dbf_open(&d, dir.file("short.dbf").c_str(), 1), vak::VK_FILE_IO_ERROR);
  EXPECT_EQ(dbf_open(&d, dir.file("none.dbf").c_str(), 1), -1);
}

TEST(DbfFile, CopiesOnlyToNewNamesAndNeverThroughALink) {
  TempDir dir;
  std::string path = two_records(dir);
  EXPECT_EQ(dbf_copy(path.c_str(), dir.file("copy.dbf").c_str()), 0);
  EXPECT_EQ(read_file(dir.file("copy.dbf")), read_file(path));
  EXPECT_EQ(dbf_copy(path.c_str(), dir.file("copy.dbf").c_str()), -1) << "exists";
  ASSERT_EQ(::symlink(dir.file("elsewhere.dbf").c_str(), dir.file("link.dbf").c_str()), 0);
  // dbf_exists gives 0 for a name that is taken. The link's target doesn't exist, so a check that
  // followed the link would call the name free, and a copy would then create elsewhere.dbf.
  EXPECT_EQ(dbf_exists(dir.file("link.dbf").c_str()), 0) << "a dangling link is taken";
  EXPECT_EQ(dbf_copy(path.c_str(), dir.file("link.dbf").c_str()), -1);
  EXPECT_NE(dbf_exists(dir.file("elsewhere.dbf").c_str()), 0) << "nothing written through the link";
  int d = -1;
  EXPECT_EQ(dbf_create(&d, dir.file("link.dbf").c_str()), -1);
  EXPECT_EQ(dbf_delete(dir.file("copy.dbf").c_str()), 0);
  EXPECT_EQ(dbf_delete(dir.file("copy.dbf").c_str()), -1);
}

TEST(DbfFile, RunsOutOfDescriptors) {
  TempDir dir;
  std::string path = two_records(dir);
  std::vector<int> open;
  int d = -1;
  while (dbf_open(&d, path.c_str(), 1) == 0) open.push_back(d);
  // The count is exact only if each descriptor opened earlier in the same process was closed
  // again, so a test that leaks one makes this fail.
  EXPECT_EQ(open.size(), static_cast<std::size_t>(DBF_MAX_OPEN_FILES));
  EXPECT_EQ(dbf_open(&d, path.c_str(), 1), vak::VK_OUT_OF_CLMEM);
  for (int x : open) EXPECT_EQ(dbf_close(x), 0);
  // A descriptor already closed is refused, not closed twice.
  EXPECT_EQ(dbf_close(open[0]), -1);
}

}  // namespace
