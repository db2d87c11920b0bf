// Case folding, trimming and printf into a string.
#include "svrsys/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vak {

namespace {
// Bytes from 0x80 up pass through unchanged, so folding never damages a UTF-8 sequence and does
// not depend on the locale.
char lower_of(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_of(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Returns 0 for an ASCII byte as well as for a stray continuation byte or a cut-off sequence; E2
// 82 AC gives 3, but E2 82 at the end of the text gives 0.
std::size_t utf8_multibyte_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char b = static_cast<unsigned char>(text[at]);
  // C0 and C1 would spell ASCII characters at length (overlong), F5 and up
  // lie past the last code point.
  const std::size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4
                                                      : 0;
  // Subtracting cannot wrap, since at < text.size() was checked above.
  if (length == 0 || length > text.size() - at) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  return length;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_of(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_of(c);
  return out;
}

// Stops at size or at the first NUL, so a full buffer needs no terminator.
void ascii_lower_in_place(char* text, std::size_t size) {
  if (text == nullptr) return;
  for (std::size_t i = 0; i < size && text[i] != '\0'; ++i) text[i] = lower_of(text[i]);
}

// The result points into the caller's text and lives only as long as it does. For "  ab " with a
// space as blank, first is 2 and last is 3, giving two characters.
std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

void trim_end_in_place(char* text, std::string_view blanks) {
  if (text == nullptr) return;
  std::size_t n = std::strlen(text);
  while (n > 0 && blanks.find(text[n - 1]) != std::string_view::npos) --n;
  text[n] = '\0';
}

namespace {
template <typename T>
std::string shortest_text(T value) {
  // to_chars would spell these values "nan" and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
}  // namespace

std::string number_text(double value) { return shortest_text(value); }
// Kept apart from the double overload: 0.1f gives "0.1" here, but widened to double it would give
// "0.10000000149011612".
std::string number_text(float value) { return shortest_text(value); }

std::string vformat(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  // The measuring pass uses up its argument list, so it runs on a copy and args stays fresh for
  // the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  // The extra byte takes vsnprintf's terminator; the resize drops it again.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace vak
