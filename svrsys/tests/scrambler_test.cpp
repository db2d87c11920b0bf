// The password scrambler: the transfer form, round trips, refusals, key files.
#include "svrsys/scrambler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "svrsys/status.h"

namespace sc = vak::scrambler;

namespace {

std::vector<int> bytes_of(const std::string& s) {
  std::vector<int> v;
  for (char c : s) v.push_back(static_cast<unsigned char>(c));
  return v;
}

}  // namespace

// The form is fixed: peers at both ends must produce and read these bytes.
// "x" for release 0 (keying row 1): random '+' (43), then the stamp digits
// "5F5E1000" in places 0..7 and 'x' in place 8; byte 0 = (43 + 41 + 0 + 0 + 7)
// mod 255 + 1 = 92, byte 1 = ('5' + 3 + 1 + 92 + 3) mod 255 + 1 = 153, ...;
// the check letter 'V' (86) ends it.
TEST(Scrambler, GoldenForms) {
  struct Case {
    const char* password;
    int32_t release;
    std::vector<int> bytes;
  };
  const Case cases[] = {
      {"secret", 83002, {80, 226, 57, 230, 57, 240, 108, 58, 135, 1, 167, 56, 181, 36, 18, 86}},
      {"x", 0, {92, 153, 55, 139, 23, 173, 250, 87, 220, 106, 86}},
  };
  for (const auto& c : cases) {
    const std::string s = sc::scramble(c.password, c.release, 0x5F5E1000u, 12345u, sc::default_keys());
    EXPECT_EQ(bytes_of(s), c.bytes) << c.password;
    const auto back = sc::unscramble(s, c.release, sc::default_keys());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->password, c.password);
    EXPECT_EQ(back->time_stamp, 0x5F5E1000);
  }
}

TEST(Scrambler, ExportedEntryPointsRoundTrip) {
  const std::time_t before = std::time(nullptr);
  char a[64], b[64];
  ASSERT_EQ(VKS_string_mem2net_by_release("Pa55word!", 83002, a), 19);
  ASSERT_EQ(VKS_string_mem2net_by_release("Pa55word!", 83002, b), 19);
  // The random first character, the stamp and the check letter change; a
  // repeat can match by chance only if all three do, so two tries suffice
  // unless the generator is broken.
  if (std::string(a) == b) {
    ASSERT_EQ(VKS_string_mem2net_by_release("Pa55word!", 83002, b), 19);
  }
  EXPECT_NE(std::string(a), std::string(b));
  for (const char* text : {a, b}) {
    char out[64];
    int32_t stamp = 0;
    ASSERT_EQ(VKS_string_net2mem_by_release(text, 83002, out, &stamp), 9);
    EXPECT_STREQ(out, "Pa55word!");
    EXPECT_GE(stamp, static_cast<int32_t>(before));
    EXPECT_LE(stamp, static_cast<int32_t>(std::time(nullptr)));
  }
  // Release 0 forms.
  char one[16], out[16];
  int32_t stamp = 0;
  ASSERT_EQ(VKS_string_mem2net("q", one), 11);
  ASSERT_EQ(VKS_string_net2mem(one, out, &stamp), 1);
  EXPECT_STREQ(out, "q");
  EXPECT_NE(stamp, 0);
}

// Every password of bytes 1..255 survives every variant, and no scrambled
// byte is 0.
TEST(Scrambler, RoundTripsAllBytesAndReleases) {
  std::mt19937 rng(7);
  for (int32_t release : {0, 80000, 81200, 83001, 83002, 99999}) {
    for (int i = 0; i < 200; ++i) {
      std::string pw(1 + rng() % 40, '\0');
      for (char& c : pw) c = static_cast<char>(1 + rng() % 255);
      const std::string s = sc::scramble(pw, release, static_cast<uint32_t>(rng()),
                                         static_cast<uint32_t>(rng()), sc::default_keys());
      ASSERT_EQ(s.size(), pw.size() + 10);
      ASSERT_EQ(s.find('\0'), std::string::npos);
      EXPECT_GE(s.back(), 'A');
      EXPECT_LE(s.back(), 'Z');
      const auto back = sc::unscramble(s, release, sc::default_keys());
      ASSERT_TRUE(back.has_value());
      ASSERT_EQ(back->password, pw);
    }
  }
}

TEST(Scrambler, CheckLetterIsNotVerifiedButVariantMatters) {
  std::string s = sc::scramble("hunter2", 83002, 1700000000u, 99u, sc::default_keys());
  s.back() = s.back() == 'A' ? 'B' : 'A';
  const auto back = sc::unscramble(s, 83002, sc::default_keys());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->password, "hunter2");
  EXPECT_EQ(back->time_stamp, 1700000000);
  // Another variant reads a wrong password (the listener's checks catch it).
  const auto other = sc::unscramble(s, 0, sc::default_keys());
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->password, "hunter2");
}

TEST(Scrambler, RefusalsAndEmptyInput) {
  char out[64] = "junk";
  int32_t stamp = 42;
  char buffer[16];
  EXPECT_EQ(VKS_string_mem2net_by_release("", 83002, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(VKS_string_net2mem_by_release("", 83002, out, &stamp), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(stamp, 42);  // untouched
  // Too short to hold a stamp.
  EXPECT_EQ(VKS_string_net2mem_by_release("abcdefghi", 83002, out, &stamp), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(VKS_string_mem2net_by_release(nullptr, 83002, buffer), vak::VK_INVALID_POINTER);
}

TEST(Scrambler, ClockDifference) {
  struct Case {
    int32_t stamp;
    std::time_t now;
    int32_t max;
    bool ok;
  };
  const Case cases[] = {
      {1000, 5000, -1, true},   // no check
      {1000, 1000, 0, true},    // same second
      {1000, 1001, 0, false},   // one second off with MAXTIMEDIFF 0
      {1060, 1000, 60, true},   // client ahead, inside
      {1000, 1061, 60, false},  // client behind, outside
      {static_cast<int32_t>(0xF0000000u), static_cast<std::time_t>(0xF0000000u), 0, true},  // past 2038
  };
  for (const auto& c : cases) EXPECT_EQ(sc::clock_difference_ok(c.stamp, c.now, c.max), c.ok) << c.stamp;
}

TEST(Scrambler, KeyFilesMustBePrivateAndWellFormed) {
  const std::string path = "/tmp/hB_scrambler_keys_" + std::to_string(::getpid());
  const auto write = [&](const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  };
  std::string good;
  for (int r = 0; r < 3; ++r) {
    good += std::to_string(r);
    for (int k = 0; k < 16; ++k) {
      good += " ";
      good += std::to_string(r * 16 + k);
      good += ".5";
    }
    good += "\n";
  }
  write(good, 0600);
  const auto keys = sc::load_keys(path);
  ASSERT_TRUE(keys.has_value());
  EXPECT_FLOAT_EQ(keys->row[2].offsets[15], 47.5f);
  const std::string s = sc::scramble("pw", 83002, 7u, 7u, *keys);
  EXPECT_EQ(sc::unscramble(s, 83002, *keys)->password, "pw");
  EXPECT_NE(sc::unscramble(s, 83002, sc::default_keys())->password, "pw");

  write(good, 0644);  // readable by others
  EXPECT_FALSE(sc::load_keys(path).has_value());
  // A link to a private file is not followed, whoever made it.
  write(good, 0600);
  const std::string link = path + ".link";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(sc::load_keys(link).has_value());
  std::remove(link.c_str());
  // A private file of another user is not this service's key.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(sc::load_keys(path).has_value());
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  }
  write("0 1 2 3\n", 0600);  // too few offsets
  EXPECT_FALSE(sc::load_keys(path).has_value());
  std::remove(path.c_str());
  EXPECT_FALSE(sc::load_keys(path).has_value());
}
