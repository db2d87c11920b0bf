/*
 * Covers the small helpers for names, strings, paths, environment, debug output and dates, mostly
 * with tables of inputs and expected results. The helpers for strings and paths work in buffers
 * the caller owns, so the tests hand over writable arrays and also check what is left in them
 * after a refusal.
 */
#include "svrsys/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/records.h"
#include "svrsys/debug.h"

TEST(NameCheck, AllowedCharactersAndLengths) {
  // Kind 0 takes up to 14 characters and kind 1 up to 32; the byte df passes only with kind 1. The
  // literals with that byte are split because a hex escape would take in the following "e" as
  // another digit.
  struct Case {
    std::string name;
    int kind;
    int expected;
  } cases[] = {
      {"roads_2004-a", 0, 0},
      {"roads_2004-a", 1, 0},
      {"roads.a", 1, -1},
      {"", 1, -1},
      {std::string(14, 'a'), 0, 0},
      {std::string(15, 'a'), 0, -1},
      {std::string(15, 'a'), 1, 0},
      {std::string(32, 'a'), 1, 0},
      {std::string(33, 'a'), 1, -1},
      {"stra\xdf"
       "e",
       1, 0},
      {"stra\xdf"
       "e",
       0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VKS_name_check(c.name.c_str(), c.kind), c.expected) << c.name << " " << c.kind;
  EXPECT_EQ(VKS_name_check(nullptr, 1), -1);
}

TEST(Strings, CaseAndSpaces) {
  char text[] = "Roads_1 x";
  // The text is changed in place and returned, so the next call starts from the upper-case form.
  EXPECT_STREQ(VKS_UpperCase(text), "ROADS_1 X");
  EXPECT_STREQ(VKS_LowerCase(text), "roads_1 x");
  struct Case {
    std::string in, out;
  } cases[] = {{"  \t roads 1 \n", "roads 1"}, {" \t\n ", ""}, {"x", "x"}, {"", ""}};
  for (const auto& c : cases) {
    std::string buffer = c.in;
    VKS_RemoveSpaces(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.out.c_str());
  }
  VKS_RemoveSpaces(nullptr);
}

TEST(Paths, PathcatNeverWritesPastTheBuffer) {
  char path[16] = "/home";
  EXPECT_EQ(VKS_pathcat(path, sizeof path, "etc"), path);
  EXPECT_STREQ(path, "/home/etc");
  char slash[16] = "/home/";
  EXPECT_STREQ(VKS_pathcat(slash, sizeof slash, "etc"), "/home/etc");
  // "/home/etc/" + "abcdef" needs 17 bytes with its terminator.
  EXPECT_EQ(VKS_pathcat(path, sizeof path, "abcdef"), nullptr);
  EXPECT_STREQ(path, "/home/etc");
  EXPECT_STREQ(VKS_pathcat(path, sizeof path, "abcde"), "/home/etc/abcde");  // exactly 16 bytes
  // An empty path is refused, not treated as the current directory.
  char empty[8] = "";
  EXPECT_EQ(VKS_pathcat(empty, sizeof empty, "etc"), nullptr);
}

TEST(Paths, Dirname) {
  // Just the part from the last slash on is cut off. A name without a slash therefore comes back
  // whole, and "/file" leaves nothing.
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {{"/dir/file", "/dir"}, {"dir/", "dir"}, {"/file", ""},
               {"file", "file"},      {"", ""},        {nullptr, ""}};
  for (const auto& c : cases) {
    // Filled beforehand so that an empty result shows the function really wrote its terminator.
    char out[64] = "junk";
    EXPECT_EQ(VKS_dirname(c.path, out, sizeof out), out);
    EXPECT_EQ(std::string(out), c.expected) << (c.path ? c.path : "(null)");
  }
  char small[4];
  // Four bytes hold three characters and the zero: the result is cut short, where VKS_pathcat
  // would refuse.
  EXPECT_STREQ(VKS_dirname("/abcdef/x", small, sizeof small), "/ab");
}

TEST(Environment, PutenvSetsAndRemoves) {
  ASSERT_EQ(VKS_putenv("VAK_HELPERS_TEST=value 1"), 0);
  EXPECT_STREQ(VKS_getenv("VAK_HELPERS_TEST"), "value 1");
  ASSERT_EQ(VKS_putenv("VAK_HELPERS_TEST="), 0);
  EXPECT_EQ(VKS_getenv("VAK_HELPERS_TEST"), nullptr);  // removed, not set to ""
  EXPECT_EQ(VKS_putenv("NOEQUALSIGN"), -1);
  EXPECT_EQ(VKS_putenv("=x"), -1);
}

TEST(Debug, WritesOnlyInVerboseMode) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  unsetenv("VAKVERBOSE");
  // The result is 0 whether or not anything is written, so only the stream shows the difference.
  EXPECT_EQ(VKS_print_debug(stream, "quiet %d\n", 1), 0);
  setenv("VAKVERBOSE", "1", 1);
  EXPECT_EQ(VKS_print_debug(stream, "loud %d\n", 2), 0);
  unsetenv("VAKVERBOSE");
  std::fclose(stream);
  // The memory stream's text is complete only after the fclose above, and it is the caller's to
  // free.
  EXPECT_STREQ(text, "loud 2\n");
  std::free(text);
}

TEST(LocalTime, CopiesTheBreakdown) {
  // A fixed time zone keeps the expected day independent of the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  VK_DATE date{};
  VKS_localtime(1088899200, &date);  // 2004-07-04 00:00:00 UTC
  // Years count from 1900 and months and days of the year from 0: the six months before July 2004
  // have 182 days, and three more give 185.
  EXPECT_EQ(date.tm_year, 104);
  EXPECT_EQ(date.tm_mon, 6);
  EXPECT_EQ(date.tm_mday, 4);
  EXPECT_EQ(date.tm_wday, 0);
  EXPECT_EQ(date.tm_yday, 185);
}
