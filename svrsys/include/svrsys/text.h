// Text helpers shared by every module: case folding of ASCII letters,
// trimming, and printf into a string. Bytes outside ASCII pass unchanged.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vak {

// Blank, tab, line feed, carriage return, form feed and vertical tab.
inline constexpr std::string_view kBlanks = " \t\n\r\f\v";

// The text with A-Z folded to a-z (lower) or a-z to A-Z (upper).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Folds in place up to the terminator or `size` bytes, whichever comes first.
void ascii_lower_in_place(char* text, std::size_t size);

// The text without the leading and trailing characters found in `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = kBlanks);
// Cuts trailing characters found in `blanks` off a terminated text in place.
void trim_end_in_place(char* text, std::string_view blanks = kBlanks);

// The length of the well-formed UTF-8 multibyte character that starts at
// text[at] (2 to 4 bytes, all of them 0x80 and above), or 0 when none starts
// there or it does not end within the text. ASCII bytes give 0.
std::size_t utf8_multibyte_length(std::string_view text, std::size_t at);

// The fewest digits that read back as the same value (std::to_chars'
// shortest form, the text PostgreSQL prints for a double or a real), with
// the database's spelling of the values that are no number: NaN, Infinity
// and -Infinity. The one text of a double the system hands the database.
std::string number_text(double value);
std::string number_text(float value);

// A record's fixed text field (a char array whose text may fill it with no
// terminator) as a string: its bytes up to the terminator or the field's end.
template <std::size_t N>
std::string field_text(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

// printf into a string of the length the result needs.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, va_list args);

}  // namespace vak
