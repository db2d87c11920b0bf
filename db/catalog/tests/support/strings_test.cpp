/*
 * Checks that db_remove_trailing_spaces cuts trailing blanks, tabs and line ends in place, keeps
 * leading and inner blanks, and accepts a null pointer.
 */
#include "dbcatalog/strings.h"

#include <gtest/gtest.h>

#include <string>

TEST(RemoveTrailingSpaces, CutsBlanksTabsAndLineEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"roads  \t\n", "roads"}, {"  roads", "  roads"}, {" \t\r\n", ""}, {"", ""}, {"a b ", "a b"},
  };
  for (const auto& c : cases) {
    std::string buffer = c.in;
    db_remove_trailing_spaces(buffer.data());
    // Read through c_str(), because the cut moves the terminator while buffer.size() keeps the old
    // length.
    EXPECT_EQ(std::string(buffer.c_str()), c.out) << "input '" << c.in << "'";
  }
  db_remove_trailing_spaces(nullptr);  // left alone, no crash
}
