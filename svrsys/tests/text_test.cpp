/*
 * Checks the text helpers: ASCII case change, trimming, printf-style formatting, UTF-8 character
 * length and number-to-text conversion. Most tests walk a table of inputs and expected results,
 * and the in-place helpers run on local char arrays whose contents carry over from one call to the
 * next. No state is shared between tests, so they can run in any order.
 */
#include "svrsys/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

TEST(Text, CaseFoldsAsciiLettersOnly) {
  EXPECT_EQ(vak::ascii_lower("Parcels_2.OWNER \xC4"), "parcels_2.owner \xC4");
  EXPECT_EQ(vak::ascii_upper("parcels_2.owner \xE4"), "PARCELS_2.OWNER \xE4");
  // The array holds 8 bytes: ABC, a terminator, DEF and the closing terminator. A length of 2
  // leaves the C alone, and the full length must still stop at the first terminator.
  char text[] = "ABC\0DEF";
  vak::ascii_lower_in_place(text, 2);
  EXPECT_STREQ(text, "abC");
  vak::ascii_lower_in_place(text, sizeof text);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(text[4], 'D');  // nothing past the terminator
}

TEST(Text, TrimTakesOnlyTheGivenBlanks) {
  struct Case {
    const char* text;
    const char* blanks;
    const char* trimmed;
  } cases[] = {
      {" \t a b \r\n", nullptr, "a b"}, {" \t\r\n\f\v", nullptr, ""}, {"", nullptr, ""},
      {"\t a \t", " ", "\t a \t"},      {"  a\r", " \t", "a\r"},
  };
  for (const auto& c : cases) {
    // A null blanks entry selects the one-argument trim, so those rows pin down its default set,
    // which includes \f and \v.
    const std::string_view got = c.blanks == nullptr ? vak::trim(c.text) : vak::trim(c.text, c.blanks);
    EXPECT_EQ(got, c.trimmed) << '"' << c.text << '"';
  }
  char text[] = "name \t\r\n";
  // The last character is a newline, which is not in the given set, so trimming stops at once and
  // the inner space stays.
  vak::trim_end_in_place(text, " ");
  EXPECT_STREQ(text, "name \t\r\n");
  vak::trim_end_in_place(text);
  EXPECT_STREQ(text, "name");
  char blanks[] = "   ";
  vak::trim_end_in_place(blanks);
  EXPECT_STREQ(blanks, "");
}

TEST(Text, FormatGrowsToTheResult) {
  EXPECT_EQ(vak::format("%s-%d", "layer", 42), "layer-42");
  const std::string long_text(5000, 'x');
  EXPECT_EQ(vak::format("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(vak::format("%s", ""), "");
}

TEST(Text, Utf8MultibyteLengthTakesOnlyWholeWellFormedCharacters) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t length;
  };
  // The overlong row C0 A7 would decode to 0x27, a quote, if only the payload bits were read.
  const Case cases[] = {
      {"\xC3\xA9", 0, 2},          // é
      {"a\xE2\x82\xAC", 1, 3},     // €
      {"\xF0\x9F\x98\x80", 0, 4},  // a four-byte character
      {"a", 0, 0},                 // ASCII is not multibyte
      {"\xC3", 0, 0},              // cut at the end
      {"\xE2\x82", 0, 0},          // cut at the end
      {"\xC3\x27", 0, 0},          // a quote is no trail byte
      {"\xC0\xA7", 0, 0},          // overlong
      {"\xF5\x80\x80\x80", 0, 0},  // past the last code point
      {"\xA9", 0, 0},              // a trail byte alone
      {"\xC3\xA9", 2, 0},          // past the end
  };
  for (const Case& c : cases) EXPECT_EQ(vak::utf8_multibyte_length(c.text, c.at), c.length) << c.at;
}

// The shortest text that reads back as the same value, and the database's
// spelling of the values that are no number.
TEST(Text, NumberTextIsTheShortestThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e-20, "1e-20"},
      {32767.4, "32767.4"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vak::number_text(c.value), c.text);
    // NaN never compares equal to itself, so only finite values are read back.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(vak::number_text(c.value).c_str(), nullptr), c.value);
    }
  }
  // Widened to double, 0.1F would print as 0.10000000149011612, so a float needs its own shortest
  // form.
  EXPECT_EQ(vak::number_text(0.1F), "0.1");
}
