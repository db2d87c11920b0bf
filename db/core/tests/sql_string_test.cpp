/*
 * Exercises the sql_string text builder in its two modes: growable, where it allocates its own
 * block, and fixed, where it writes into a caller's array. The tests initialise a builder, append
 * to it, then check the return code along with text, length and capacity. The pretty flag is
 * already set when init returns, so PrettyEnv has to be constructed before the init call.
 */
#include "dbcore/sql_string.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// Holds the variable for one scope; the destructor removes it, so a setting made here does not
// reach the next test.
struct PrettyEnv {
  explicit PrettyEnv(bool on) {
    if (on)
      setenv("VAKPRETTYSQL", "", 1);
    else
      unsetenv("VAKPRETTYSQL");
  }
  ~PrettyEnv() { unsetenv("VAKPRETTYSQL"); }
};

TEST(SqlString, NullOrEmptyTextChangesNothing) {
  PrettyEnv env(false);
  sql_string b;
  sql_string_init_growable(&b);
  EXPECT_EQ(sql_string_append(&b, nullptr), 0);
  EXPECT_EQ(sql_string_append(&b, ""), 0);
  EXPECT_EQ(b.text, nullptr);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.capacity, 0);
}

TEST(SqlString, GrowsInStepsOf2048) {
  PrettyEnv env(false);
  sql_string b;
  sql_string_init_growable(&b);
  ASSERT_EQ(sql_string_append(&b, "0123456789"), 0);
  EXPECT_EQ(b.capacity, 2048);
  EXPECT_EQ(b.length, 10);
  EXPECT_STREQ(b.text, "0123456789");
  // Reaching the capacity exactly already grows.
  ASSERT_EQ(sql_string_append(&b, std::string(2030, 'x').c_str()), 0);
  EXPECT_EQ(b.length, 2040);
  EXPECT_EQ(b.capacity, 2048);
  // 2040 + 8 = 2048 characters would leave no byte for the terminating null, hence a second step
  // of 2048.
  ASSERT_EQ(sql_string_append(&b, "12345678"), 0);
  EXPECT_EQ(b.capacity, 4096);
  EXPECT_EQ(b.length, 2048);
  EXPECT_EQ(std::string(b.text).size(), 2048u);
  sql_string_free(&b);
  EXPECT_EQ(b.text, nullptr);
  EXPECT_EQ(b.growable, 1);
}

TEST(SqlString, CallerBufferHoldsSizeMinusTwo) {
  PrettyEnv env(false);
  char buffer[100];
  sql_string b;
  sql_string_init_buffer(&b, buffer, sizeof buffer);
  // Length starts at 1 here, not 0 as in a growable builder: 1 + 50 + 48 = 99, and one more
  // character would reach the size of 100 and is refused.
  EXPECT_EQ(b.length, 1);
  ASSERT_EQ(sql_string_append(&b, std::string(50, 'a').c_str()), 0);
  ASSERT_EQ(sql_string_append(&b, std::string(48, 'b').c_str()), 0);
  EXPECT_EQ(sql_string_append(&b, "c"), -250);
  EXPECT_EQ(std::string(buffer), std::string(50, 'a') + std::string(48, 'b'));
  EXPECT_EQ(b.length, 99);
}

TEST(SqlString, UncheckedBufferIsNotTested) {
  char buffer[64];
  sql_string b;
  // The size given is the largest int32 and switches the bounds test off, so the caller must make
  // the text fit; here 9 bytes go into 64.
  sql_string_init_buffer(&b, buffer, 2147483647);
  EXPECT_EQ(b.unchecked, 1);
  ASSERT_EQ(sql_string_append(&b, "SELECT 1"), 0);
  EXPECT_STREQ(buffer, "SELECT 1");
}

TEST(SqlString, ListStopsAtFirstFailureWithoutLineBreak) {
  PrettyEnv env(true);
  char buffer[8];
  sql_string b;
  sql_string_init_buffer(&b, buffer, sizeof buffer);
  EXPECT_EQ(b.pretty, 1);
  // "abc" brings the length to 4; seven more would make 11 in a buffer of 8. The first piece
  // stays, and the closing line break is left out although pretty is on.
  EXPECT_EQ(sql_string_append_list(&b, "abc", "defghij", nullptr), -250);
  EXPECT_STREQ(buffer, "abc");
}

TEST(SqlString, PrettyFlagDecidesLineBreaks) {
  for (bool pretty : {false, true}) {
    PrettyEnv env(pretty);
    sql_string b;
    sql_string_init_growable(&b);
    EXPECT_EQ(sql_string_newline(&b), 0);
    ASSERT_EQ(sql_string_append_list(&b, "SELECT ", "a", nullptr), 0);
    ASSERT_EQ(sql_string_append_list(&b, "FROM t", nullptr), 0);
    EXPECT_STREQ(b.text, pretty ? "\nSELECT a\nFROM t\n" : "SELECT aFROM t");
    sql_string_free(&b);
  }
}

}  // namespace
