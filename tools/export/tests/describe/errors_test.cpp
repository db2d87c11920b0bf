// The error printers' lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/error_text.h"
#include "export/errors.h"

namespace {

// The printers' output into a scratch stream.
struct Captured {
  FILE* fp = std::tmpfile();
  Captured() { vakerr_set_output(nullptr, fp); }
  ~Captured() {
    // The printers let go of the stream before it is closed, so that no later line goes to a
    // closed FILE.
    vakerr_set_output(nullptr, nullptr);
    std::fclose(fp);
  }
  std::string text() {
    // The flush has to come between the printers' writes and the reads below; the rewind then
    // makes text() return everything printed so far.
    std::fflush(fp);
    std::rewind(fp);
    std::string s;
    // c is an int so that EOF stays distinct from a 0xff byte.
    for (int c; (c = std::fgetc(fp)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  }
};

// The expected lines take their wording from the client library's own lookup, so the cases fix
// only the layout around it.
std::string text_of(int code) {
  char buffer[VK_ERROR_TEXT_SIZE] = "";
  VK_error_get_string(code, buffer);
  return buffer;
}

TEST(Errors, CodeLines) {
  struct Case {
    bool stream;
    int code;
    const char* text;
    std::string want;
  };
  // A null and an empty text give the same line; the stream form has "=" where the plain one has
  // ":".
  const Case cases[] = {
      {false, -37, nullptr, "VAK Code (-37): " + text_of(-37) + " \n"},
      {false, -37, "", "VAK Code (-37): " + text_of(-37) + " \n"},
      {false, -37, "roads", "VAK Code (-37): " + text_of(-37) + "  (roads) \n"},
      {true, -37, "roads", "VAK Code (-37)= " + text_of(-37) + "  (roads) \n"},
      {true, -4, nullptr, "VAK Code (-4)= " + text_of(-4) + " \n"},
      {false, -39, "x", "VAK Code (-39): ***INVALID_ERROR_CODE***  (x) \n"},
      {false, 12345, nullptr, "VAK Code (12345): ***INVALID_ERROR_CODE*** \n"},
      // A text that begins with a line feed comes last, without it.
      {false, -51, "\nError in opening table.",
       "VAK Code (-51): " + text_of(-51) + " \nError in opening table. \n"},
      {true, -51, "\nError in opening table.",
       "VAK Code (-51)= " + text_of(-51) + " \nError in opening table. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Captured out;
    const int native = c.stream ? vakerr_print_stream(nullptr, c.code, c.text) : vakerr_print(c.code, c.text);
    EXPECT_EQ(native, 0);
    EXPECT_EQ(out.text(), c.want);
  }
}

TEST(Errors, TrimmedLength) {
  EXPECT_EQ(vakerr_trimmed_length(nullptr), 0u);
  EXPECT_EQ(vakerr_trimmed_length(""), 0u);
  EXPECT_EQ(vakerr_trimmed_length("abc \n \n"), 3u);
  // Only the tail is trimmed: the leading space and the inner tab count, which gives 4.
  EXPECT_EQ(vakerr_trimmed_length(" a\tb"), 4u);
  EXPECT_EQ(vakerr_trimmed_length(" \n "), 0u);
}

}  // namespace
