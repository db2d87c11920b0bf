// The volume stream: header checks of every version, volumes joined byte for
// byte, volume faults, standard input, and the write side's volume cutting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "export/codecs.h"
#include "export/writer.h"
#include "fixtures.h"
#include "xfile_support.h"

namespace {

using xtest::Bytes;
using xtest::hex;

struct HeaderCase {
  const char* bytes;  // the header and a few body bytes
  int open;           // VK_vakxfile_open's status
  int code;           // the version code when open
};

TEST(Volume, HeaderOfEveryVersion) {
  const HeaderCase cases[] = {
      {"'VAKX' 03 00 00 0a", 0, 300},
      {"'VAKX' 03 00 01 01", 0, 301},
      {"'VAKX' 03 00 02 04", 0, 302},
      {"'VAKX' 03 00 00 02", 0, 300},
      {"'VAKX' 03 00 00 03", 0, 300},
      {"'VAKX' 03 00 00 05", -156, 0},  // no such variant
      {"'VAKX' 03 00 00 00", -156, 0},
      {"'VAKX' 03 00 03 0a", -156, 0},
      {"'VAKX' 03 01 00 0a", -156, 0},
      {"'VAKX' 02 01 01 0a", 0, 211},
      {"'VAKX' 02 01 00 0a", -156, 0},
      {"'VAKX' 01 00 00 0a", -156, 0},
      {"'VAKX' ff 00 00 0a", -156, 0},
      {"'XXXX' 03 00 00 0a", 0, 300},  // the magic is carried, not checked
      {"'VAKX' 08 01 00 0a 'S' 00000000000000 00000000", 0, 810},
      {"'VAKX' 08 01 02 01 'S' 00000000000000 00000000", 0, 812},
      {"'VAKX' 08 00 0a 0a 'S' 00000000000000 00000000", 0, 810},  // only the sum counts
      {"'VAKX' 08 01 01 0a 'S' 00000000000000 00000000", -156, 0},
      {"'VAKX' 08 01 03 0a 'S' 00000000000000 00000000", -156, 0},
      {"'VAKX' 08 01 02 04 'S' 00000000000000 00000000", -156, 0},  // 8.x: Final or Development only
      {"'VAKX' 08 01 02 0a 'M' 00000000000000 00000000", 0, 812},
      {"'VAKX' 08 01 02 0a 'V' 00000000000000 00000000", -156, 0},  // volume 0 of type V
      {"'VAKX' 08 01 02 0a 'X' 00000000000000 00000000", -156, 0},
      {"'VAKX' 08 01 02 0a 'M' 00000000000000 00000003", -315, 0},  // first volume numbered 3
      {"'VAKX' 08 01 02 0a 'S' 00000000000000 000000", -156, 0},    // short 8.x part
      {"'VAKX' 03 00", -156, 0},                                    // short header
      {"", -156, 0},
  };
  xtest::TempDir dir;
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    xtest::write_file(dir.file("h"), hex(c.bytes));
    xtest::Reader r;
    ASSERT_EQ(r.open(dir.file("h")), c.open);
    if (c.open == 0) {
      EXPECT_EQ(r.h->header.version_code, c.code);
    }
  }
}

TEST(Volume, Version211IsLeftToItsOwnReader) {
  xtest::TempDir dir;
  xtest::write_file(dir.file("old"), hex("'VAKX' 02 01 01 0a 00000000"));
  xtest::Reader r;
  ASSERT_EQ(r.open(dir.file("old")), 0);
  EXPECT_EQ(r.version[0], 2);
  ASSERT_NE(r.h->input, nullptr);  // the first volume's file, for the old reader
  EXPECT_EQ(VK_vakxfile_read_header(r.h), -66);
  EXPECT_EQ(std::ftell(r.h->input), 8);  // just behind the header
}

TEST(Volume, BodySplitAnywhereReadsTheSame) {
  const Bytes file = hex(xtest::k812);
  xtest::TempDir dir;
  xtest::write_file(dir.file("whole"), file);
  const std::string whole = xtest::read_all(dir.file("whole"));
  ASSERT_NE(whole.find("Elm label"), std::string::npos) << whole;
  ASSERT_NE(whole.find("end -4"), std::string::npos) << whole;
  // Every cut: inside the sections, the indicators, a string, the blob, the
  // compressed shape and the annotation text.
  for (size_t cut = 0; cut <= file.size() - 20; ++cut) {
    SCOPED_TRACE(cut);
    xtest::write_two_volumes(dir.file("split"), file, cut);
    EXPECT_EQ(xtest::read_all(dir.file("split")), whole);
    // Named by its first volume, the set reads the same.
    if (cut % 97 == 0) {
      EXPECT_EQ(xtest::read_all(dir.file("split.000")), whole);
    }
  }
}

struct FollowingCase {
  char type;
  uint8_t number;
};

TEST(Volume, FollowingVolumeThatDoesNotFitFailsTheRead) {
  const Bytes file = hex(xtest::k812);
  xtest::TempDir dir;
  // Cut inside the first record's blob: the record's read needs volume 1.
  const size_t cut = file.size() - 20 - 200;
  for (const FollowingCase c : {FollowingCase{'M', 1}, FollowingCase{'V', 2}, FollowingCase{'S', 1}}) {
    SCOPED_TRACE(c.type);
    xtest::write_two_volumes(dir.file("bad"), file, cut, c.type, c.number);
    const std::string got = xtest::read_all(dir.file("bad"));
    EXPECT_EQ(got.find('|'), std::string::npos) << got;
    // The record's read fails with what was wrong: a volume that does not
    // follow the one before it.
    EXPECT_NE(got.find("end -315"), std::string::npos) << got;
  }
  // A volume that is missing where a record needs its bytes fails the read
  // naming it; one missing between two records is the end of the set.
  xtest::write_two_volumes(dir.file("gone"), file, cut);
  std::remove(dir.file("gone.001").c_str());
  {
    xtest::Reader r;
    ASSERT_EQ(r.start(dir.file("gone")), 0);
    EXPECT_EQ(VK_vakxfile_read_record(r.h), -280);
    std::string why;
    EXPECT_EQ(VK_vakxfile_read_failure(r.h, &why), -280);
    EXPECT_NE(why.find("gone.001\" is missing"), std::string::npos) << why;
  }
  // The read callback itself: the body of volume 0, then -1 where volume 1
  // does not fit, and -1 again.
  xtest::write_two_volumes(dir.file("cb"), file, 8, 'M', 1);
  xtest::Reader r;
  ASSERT_EQ(r.open(dir.file("cb")), 0);
  char buffer[64];
  EXPECT_EQ(S_VKXVOL_read(r.h->volume, buffer, sizeof buffer), 8);
  EXPECT_EQ(S_VKXVOL_read(r.h->volume, buffer, sizeof buffer), -1);
  // A missing following volume: -1 as well.
  std::remove(dir.file("cb.001").c_str());
  xtest::Reader missing;
  ASSERT_EQ(missing.open(dir.file("cb")), 0);
  EXPECT_EQ(S_VKXVOL_read(missing.h->volume, buffer, sizeof buffer), 8);
  EXPECT_EQ(S_VKXVOL_read(missing.h->volume, buffer, sizeof buffer), -1);
  EXPECT_EQ(missing.messages_text(), "");
}

// Standard input holds one volume: an 'M' header does not make it roll, and
// it is never closed.
TEST(Volume, StandardInputNeverRollsOrCloses) {
  const Bytes file = hex(xtest::k812);
  xtest::TempDir dir;
  Bytes first(file.begin(), file.end() - 40);
  first[8] = 'M';
  xtest::write_file(dir.file("in"), first);
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  const int fd = ::open(dir.file("in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 0), 0);
  close(fd);
  std::clearerr(stdin);
  {
    xtest::Reader r;
    ASSERT_EQ(r.start("-"), 0);
    EXPECT_TRUE(r.h->file_name.empty());
    EXPECT_EQ(r.h->input, stdin);
    EXPECT_FALSE(r.h->volume->multi);
    int volume = 7, offset = 7;
    EXPECT_EQ(VKXVOL_getpos(r.h->volume, &volume, &offset), 0);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(VKXVOL_setpos(r.h->volume, 0, 0), -296);
    EXPECT_EQ(VK_vakxfile_read_record(r.h), 0);
    EXPECT_NE(VK_vakxfile_read_record(r.h), 0);  // the cut second record
    EXPECT_EQ(r.h->volume->volume, 0);
  }
  EXPECT_NE(fcntl(0, F_GETFD), -1);  // still open
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  std::clearerr(stdin);
}

// The write side: volumes of the given size, header included, each with its
// own header; an 8.x set reads back as the single file does.
TEST(Volume, WriterCutsVolumes) {
  xtest::TempDir dir;
  vakxfile* owner = nullptr;
  ASSERT_EQ(VK_vakxfile_create(&owner), 0);
  const Bytes body = hex("00000001 00000002 00000003 00000004 00000005");

  VKXVOL* v = nullptr;
  ASSERT_EQ(VKXVOL_create(&v, dir.file("small").c_str(), 10, VKXVOL_WRITE, 16, owner), 0);
  VKX_HEADER h{{'V', 'A', 'K', 'X'}, 3, 0, 2, 10, 'S', {}, 0, 0};
  ASSERT_EQ(VKXVOL_set_header(v, &h), 0);
  for (int32_t i = 1; i <= 5; ++i) ASSERT_EQ(VKXVOL_long(v, &i), 1);
  ASSERT_EQ(VKXVOL_free(v), 0);
  for (int i = 0; i < 5; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "small.%03d", i);
    const Bytes got = xtest::read_file(dir.file(name));
    ASSERT_EQ(got.size(), 12u) << name;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), hex("'VAKX' 03 00 02 0a"));
    EXPECT_EQ(Bytes(got.begin() + 8, got.end()), Bytes(body.begin() + 4 * i, body.begin() + 4 * i + 4));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("small.005")));

  // A volume that its header fills: refused, never an endless run of volumes.
  ASSERT_EQ(VKXVOL_create(&v, dir.file("tiny").c_str(), 8, VKXVOL_WRITE, 16, owner), 0);
  ASSERT_EQ(VKXVOL_set_header(v, &h), 0);
  int32_t one = 1;
  EXPECT_EQ(VKXVOL_long(v, &one), 1);  // buffered
  EXPECT_NE(VKXVOL_free(v), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("tiny.001")));

  // 8.x: 'M' then 'V' with the volume's number; read back whole.
  const Bytes file = hex(xtest::k812);
  ASSERT_EQ(VKXVOL_create(&v, dir.file("big").c_str(), 64, VKXVOL_WRITE, 16, owner), 0);
  VKX_HEADER h8{{'V', 'A', 'K', 'X'}, 8, 1, 2, 10, 'S', {0, 0, 1, 0, 0, 0, 0}, 0, 0};
  ASSERT_EQ(VKXVOL_set_header(v, &h8), 0);
  Bytes rest(file.begin() + 20, file.end());
  for (size_t i = 0; i < rest.size(); i += 4) {
    int32_t word = static_cast<int32_t>(uint32_t{rest[i]} << 24 | uint32_t{rest[i + 1]} << 16 |
                                        uint32_t{rest[i + 2]} << 8 | rest[i + 3]);
    ASSERT_EQ(VKXVOL_long(v, &word), 1);
  }
  ASSERT_EQ(VKXVOL_free(v), 0);
  const Bytes v0 = xtest::read_file(dir.file("big.000"));
  const Bytes v1 = xtest::read_file(dir.file("big.001"));
  ASSERT_EQ(v0.size(), 64u);
  EXPECT_EQ(v0[8], 'M');
  EXPECT_EQ(v1[8], 'V');
  EXPECT_EQ(Bytes(v1.begin() + 16, v1.begin() + 20), hex("00000001"));
  xtest::write_file(dir.file("single"), file);
  EXPECT_EQ(xtest::read_all(dir.file("big")), xtest::read_all(dir.file("single")));
  VK_vakxfile_free(owner);
}

TEST(Volume, CreateChecksItsArguments) {
  vakxfile* owner = nullptr;
  ASSERT_EQ(VK_vakxfile_create(&owner), 0);
  VKXVOL* v = nullptr;
  EXPECT_EQ(VKXVOL_create(nullptr, "x", 0, 1, 64, owner), -65);
  EXPECT_EQ(VKXVOL_create(&v, "x", 0, 1, 64, nullptr), -65);
  EXPECT_EQ(VKXVOL_create(&v, "", 0, 1, 64, owner), -66);
  EXPECT_EQ(VKXVOL_create(&v, "x", 0, 4, 64, owner), -66);
  EXPECT_EQ(VKXVOL_create(&v, std::string(508, 'a').c_str(), 0, 2, 64, owner), -66);
  FILE* sink = std::tmpfile();
  VK_vakxfile_set_output(owner, sink);
  EXPECT_EQ(VKXVOL_create(&v, "/nonexistent/vakx", 0, 1, 64, owner), -1);
  std::rewind(sink);
  char line[128] = "";
  ASSERT_NE(std::fgets(line, sizeof line, sink), nullptr);
  EXPECT_STREQ(line, "Unable to open file /nonexistent/vakx\n");
  std::fclose(sink);
  VKX_set_default_output(nullptr);
  EXPECT_EQ(VKXVOL_check(nullptr), -65);
  VK_vakxfile_free(owner);
}

}  // namespace

namespace {

// Repositioning drops the bytes read ahead: the header sections read again
// from just behind the volume header, and the records follow.
TEST(Volume, SetposRereadsFromTheOffset) {
  xtest::TempDir dir;
  xtest::write_file(dir.file("f"), hex(xtest::k812));
  const std::string whole = xtest::read_all(dir.file("f"));
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("f")), 0);
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(VKXVOL_setpos(r.h->volume, 1, 20), -1);  // a single-volume stream has only volume 0
  ASSERT_EQ(VKXVOL_setpos(r.h->volume, 0, 20), 0);
  ASSERT_EQ(VK_vakxfile_read_header(r.h), 0);
  ASSERT_EQ(VK_vakxfile_alloc_buffers(r.h), 0);
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.text(4), "Elm");
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<int32_t>(1), 2);
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
}

}  // namespace
