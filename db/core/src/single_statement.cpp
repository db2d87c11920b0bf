// The one-statement check of text that a client sends for a clause or a
// statement.
//
// The server runs every statement of a text it is given, so a ";" outside
// literals and comments would let a where clause run statements of its own.
// The text is read as the server's scanner reads it: '...' literals (doubled
// quotes, backslash escapes in E'...'), "..." names, $tag$...$tag$ literals,
// "--" comments to the line end and nested /* */ comments. Which "$" opens a
// dollar quote follows the scanner too: a "$" inside a name or key word
// (letters, digits, "_" and "$" continue one) opens none, "$" and digits are
// a parameter, and a tag never starts with a digit; anywhere else (behind a
// number, a parameter, a closing quote of any kind, an operator) "$tag$"
// opens one. Anything unclosed is refused too: the server would read it
// differently.
//
// Whether a backslash escapes in a plain '...' literal depends on the
// session's standard_conforming_strings, which sessions start with on but
// which a client's own SQL can turn off (SET, set_config). The text is
// therefore read both ways and taken only when both readings split it into
// the same literals, names and comments: no setting can then make a
// second statement of it.
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbcore/query_text.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

bool digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }

// The bytes that start a name or key word, and those that continue one.
bool name_start(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch >= 0x80;
}
bool name_byte(unsigned char ch) { return name_start(ch) || digit(ch) || ch == '$'; }

// The length of a "$tag$" opening at `at` (0 when there is none): a tag
// starts with a name-start byte and goes on with name bytes other than "$".
std::size_t dollar_tag(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  if (i < text.size() && text[i] != '$' && !name_start(static_cast<unsigned char>(text[i]))) return 0;
  while (i < text.size() && text[i] != '$' && name_byte(static_cast<unsigned char>(text[i]))) ++i;
  return i < text.size() && text[i] == '$' ? i - at + 1 : 0;
}

// The end of the number starting at `at` (a digit, or "." before one):
// digits, a point and digits ("1..2" is 1 and ".."), an exponent only when
// digits follow it.
std::size_t number_end(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  const auto is_digit = [&](std::size_t k) { return k < n && digit(static_cast<unsigned char>(text[k])); };
  std::size_t i = at;
  while (is_digit(i)) ++i;
  if (i < n && text[i] == '.' && !(i + 1 < n && text[i + 1] == '.')) {
    ++i;
    while (is_digit(i)) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
    if (is_digit(k)) {
      i = k;
      while (is_digit(i)) ++i;
    }
  }
  return i;
}

// The spans of the literals, quoted names and comments of one reading of
// the text (plain literals with backslash escapes or without), or nothing
// when that reading finds a second statement or something unclosed.
// With `statement_end`, a ";" is read as any other character and the end of
// the text's last byte that is no blank, ";" or comment is stored there.
// `why` (when given) names what made the reading fail.
std::optional<std::vector<std::size_t>> read_spans(std::string_view text, bool plain_escapes,
                                                   std::size_t* statement_end = nullptr,
                                                   const char** why = nullptr) {
  const auto refuse = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  const std::size_t n = text.size();
  std::vector<std::size_t> spans;
  std::size_t i = 0;
  if (statement_end != nullptr) *statement_end = 0;
  while (i < n) {
    const char ch = text[i];
    const std::size_t start = i;
    const bool comment =
        (ch == '-' && i + 1 < n && text[i + 1] == '-') || (ch == '/' && i + 1 < n && text[i + 1] == '*');
    if (statement_end != nullptr && !comment && ch != ';' && !std::isspace(static_cast<unsigned char>(ch)))
      *statement_end = i + 1;  // moved past a literal or name below
    if (ch == '\0') return refuse("a zero byte");
    if (ch == ';' && statement_end == nullptr) return refuse("a second statement behind \";\"");
    if (ch == '\'') {
      // Backslashes escape in an E'...' literal that is a token of its own,
      // and in the other literals only in the reading with escapes.
      const bool escapes = plain_escapes || (i > 0 && (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                                             !(i > 1 && name_byte(static_cast<unsigned char>(text[i - 2]))));
      for (++i;; ++i) {
        if (i >= n) return refuse("a literal '...' left open");
        if (text[i] == '\\' && escapes) {
          ++i;
          continue;
        }
        if (text[i] == '\'') {
          if (i + 1 < n && text[i + 1] == '\'') {
            ++i;
            continue;
          }
          break;
        }
      }
      ++i;
    } else if (ch == '"') {
      const std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) return refuse("a quoted name \"...\" left open");
      i = end + 1;  // a doubled quote is two names read back to back
    } else if (ch == '-' && i + 1 < n && text[i + 1] == '-') {
      const std::size_t end = text.find_first_of("\r\n", i);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (ch == '/' && i + 1 < n && text[i + 1] == '*') {
      int depth = 1;
      for (i += 2; depth > 0; ++i) {
        if (i + 1 >= n) return refuse("a comment /* left open");
        if (text[i] == '/' && text[i + 1] == '*') {
          ++depth;
          ++i;
        } else if (text[i] == '*' && text[i + 1] == '/') {
          --depth;
          ++i;
        }
      }
    } else if (ch == '$' && dollar_tag(text, i) != 0) {
      const std::size_t length = dollar_tag(text, i);
      const std::size_t end = text.find(text.substr(i, length), i + length);
      if (end == std::string_view::npos) return refuse("a $tag$ literal left open");
      i = end + length;
    } else {
      // A name or key word (a "$" in it is part of it), a number, a
      // parameter or any other single byte: nothing that hides a ";".
      const auto byte = static_cast<unsigned char>(ch);
      if (name_start(byte)) {
        while (i < n && name_byte(static_cast<unsigned char>(text[i]))) ++i;
      } else if (digit(byte) || (ch == '.' && i + 1 < n && digit(static_cast<unsigned char>(text[i + 1])))) {
        i = number_end(text, i);
      } else if (ch == '$') {
        for (++i; i < n && digit(static_cast<unsigned char>(text[i]));) ++i;
      } else {
        ++i;  // a blank or ";" leaves the statement's end where it was
        continue;
      }
      if (statement_end != nullptr) *statement_end = i;
      continue;
    }
    if (statement_end != nullptr && !comment) *statement_end = i;
    spans.push_back(start);
    spans.push_back(i);
  }
  return spans;
}

}  // namespace

bool db_is_single_statement(std::string_view text) { return db_single_statement_refusal(text).empty(); }

std::string db_single_statement_refusal(std::string_view text) {
  const char* why = nullptr;
  const auto plain = read_spans(text, false, nullptr, &why);
  if (plain) {
    const auto escaped = read_spans(text, true);
    if (escaped && *escaped == *plain) return {};
    why = "a backslash in a literal, which a session with standard_conforming_strings off reads otherwise";
  }
  return vak::format("The text is not one statement: %s (%d)", why != nullptr ? why : "it cannot be read",
                     vak::VK_INVALID_SQL);
}

std::string db_escape_literals_marked_upper(std::string_view text) {
  std::string out(text);
  const auto spans = read_spans(text, false);
  if (!spans) return out;
  // A literal's span starts at its quote; an "e" right before it that is a
  // token of its own makes it an escape literal.
  for (std::size_t k = 0; k < spans->size(); k += 2) {
    const std::size_t at = (*spans)[k];
    if (text[at] == '\'' && at > 0 && text[at - 1] == 'e' &&
        !(at > 1 && name_byte(static_cast<unsigned char>(text[at - 2]))))
      out[at - 1] = 'E';
  }
  return out;
}

bool db_copy_with_client(std::string_view text) {
  const auto spans = read_spans(text, false, nullptr);
  if (!spans) return false;
  // The words outside literals, quoted names and comments, and the depth of
  // parentheses each stands at.
  struct Word {
    std::string upper;
    int depth;
  };
  std::vector<Word> words;
  int depth = 0;
  std::size_t next_span = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (next_span < spans->size() && i == (*spans)[next_span]) {
      // A literal or quoted name is a token of its own; a comment is none.
      const std::string_view span = text.substr(i, (*spans)[next_span + 1] - i);
      if (span.substr(0, 2) != "--" && span.substr(0, 2) != "/*") words.push_back({std::string(), depth});
      i = (*spans)[next_span + 1];
      next_span += 2;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (name_start(byte)) {
      std::string word;
      while (i < text.size() && name_byte(static_cast<unsigned char>(text[i])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
      words.push_back({word, depth});
      continue;
    }
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    ++i;
  }
  if (words.empty() || words[0].upper != "COPY") return false;
  // The client's end of the copy: STDIN or STDOUT right behind the TO or
  // FROM of the statement itself (not of a query in parentheses).
  for (std::size_t k = 1; k + 1 < words.size(); ++k)
    if (words[k].depth == 0 && (words[k].upper == "TO" || words[k].upper == "FROM") &&
        (words[k + 1].upper == "STDIN" || words[k + 1].upper == "STDOUT"))
      return true;
  return false;
}

std::string_view db_statement_without_end(std::string_view text) {
  std::size_t end = 0;
  if (!read_spans(text, false, &end)) return text;
  return text.substr(0, end);
}

std::string db_where_body(const char* where) {
  if (where == nullptr) return {};
  std::string_view w = where;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto skip_blanks = [&] {
    while (!w.empty() && blank(w.front())) w.remove_prefix(1);
  };
  skip_blanks();
  // "where" as a key word of its own, as the server's scanner ends one: at
  // the text's end or at any byte that cannot continue a name (a blank, "(",
  // a comment "/*" or "--", a quote, an operator).
  if (w.size() >= 5 && (w.size() == 5 || !name_byte(static_cast<unsigned char>(w[5])))) {
    bool word = true;
    for (std::size_t i = 0; i < 5 && word; ++i)
      word = std::tolower(static_cast<unsigned char>(w[i])) == "where"[i];
    if (word) {
      w.remove_prefix(5);
      skip_blanks();
    }
  }
  w = db_statement_without_end(w);
  for (const char c : w)
    if (!blank(c)) return db_escape_literals_marked_upper(w);
  return {};
}
