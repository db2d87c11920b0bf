// Every status code has its text; a code without one gives non-zero.
#include "client/error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Sweeps codes 0 to -329 and -1000 to -1012 through one reused buffer, then checks exact wordings,
// gaps and a null buffer.
TEST(ErrorText, EveryCodeAndTheGaps) {
  char text[VK_ERROR_TEXT_SIZE];
  int with_text = 0;
  for (int code = 0; code >= -329; --code) {
    if (VK_error_get_string(code, text) == 0) {
      ++with_text;
      EXPECT_GT(std::strlen(text), 0u) << code;
    } else {
      // A failed lookup must still empty the buffer, or the previous code's text would remain.
      EXPECT_STREQ(text, "") << code;
    }
  }
  // The loop tries 330 codes, less four gaps.
  EXPECT_EQ(with_text, 326);  // -39, -40, -61 and -327 have none
  for (int code = -1000; code >= -1012; --code) EXPECT_EQ(VK_error_get_string(code, text), 0) << code;
  struct Known {
    int code;
    const char* text;
  };
  for (const Known& k :
       {Known{0, "Success"}, Known{-37, "DBMS table not found"}, Known{-51, "Underlying DBMS error"},
        Known{-1002, "No rows were deleted"}, Known{-1005, "No rows were updated"}}) {
    ASSERT_EQ(VK_error_get_string(k.code, text), 0);
    EXPECT_STREQ(text, k.text);
  }
  // -330, -999 and -1013 sit one step outside the two ranges.
  for (const int gap : {-39, -61, -327, -330, -999, -1013, 1, -100000})
    EXPECT_NE(VK_error_get_string(gap, text), 0) << gap;
  // -1 has a text, so the null buffer alone causes -65.
  EXPECT_EQ(VK_error_get_string(-1, nullptr), -65);
}
