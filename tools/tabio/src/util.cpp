/*
 * Handles names, paths, letter case, fixed-width fields, SQL words and dates as C strings. Names
 * and paths are built in a std::string and leave through put, which refuses a result that does not
 * fit, whereas util_fixed_to_c cuts its result short. The codepage name and the case switch are
 * shared by the whole process. util_fold_case obeys the switch, while the comparisons, and the
 * keyword lookup built on them, ignore case whatever it says.
 */
#include "tabio/util.h"
#include "svrsys/record_helpers.h"
#include "svrsys/text.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string codepage = "OEM";
int case_sensitive = 1;

// Changes A to Z alone, whatever the locale, so the bytes of accented or multibyte characters pass
// through as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Copies text into out when it fits with its terminator.
int put(const std::string& text, char* out, std::size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  // The terminator counts, so a 4-character text needs an out_size of 5. A text that is too long
  // leaves an empty string, not a shortened path that could name another file.
  if (text.size() + 1 > out_size) {
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace

void util_inform(const char* text, int /*flag*/) {
  std::fputs(text != nullptr ? text : "", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int util_set_codepage(const char* name) {
  codepage = name != nullptr ? name : "";
  return 0;
}

// The pointer leads into the shared string, so a later util_set_codepage may invalidate it; copy
// the name to keep it.
const char* util_codepage() { return codepage.c_str(); }

int util_cp_from_file(char* /*text*/, std::size_t /*length*/) { return 0; }

int util_case_sensitive(int on) {
  int previous = case_sensitive;
  case_sensitive = on != 0 ? 1 : 0;
  return previous;
}

int util_name_normalize(const char* name, char* out, std::size_t out_size, int option) {
  // Clearing out first means a refused name leaves an empty string. It also means name must not
  // point to out, since it would be emptied before it is read.
  if (out != nullptr && out_size > 0) out[0] = '\0';
  if (name == nullptr || (option != UTIL_NAME_DBASE_TABLE && option != UTIL_NAME_DIRECTORY)) return -1;
  std::string text(name);
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  text.erase(0, start);
  if (text.empty()) return -1;
  if (option == UTIL_NAME_DIRECTORY) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
  } else {
    // The dot is looked for after the last slash, so "v1.2/roads" becomes "v1.2/roads.dbf" while
    // "data/roads.dbf" stays as it is.
    std::size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty()) return -1;  // a directory, not a table
    if (last.find('.') == std::string::npos) text += ".dbf";
  }
  return put(text, out, out_size);
}

char* util_lower(char* text) {
  if (text != nullptr) vak::ascii_lower_in_place(text, SIZE_MAX);
  return text;
}

char* util_name_case(char* text) {
  for (char* p = text; p != nullptr && *p != '\0'; ++p) *p = upper(*p);
  return text;
}

char* util_fold_case(char* text) { return case_sensitive != 0 ? text : util_lower(text); }

int util_multibyte_check() { return 0; }

int util_strcasecmp(const char* a, const char* b) {
  return util_strncasecmp(a, b, static_cast<std::size_t>(-1));
}

// Two null pointers compare equal, and a null sorts before a string. Bytes are compared unsigned,
// so those above 127 come after ASCII.
int util_strncasecmp(const char* a, const char* b, std::size_t n) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(lower(a[i]));
    unsigned char y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
  return 0;
}

// The text ends at width or at the first null byte, then loses its trailing spaces: "AB   " with
// width 5 gives "AB". A null field gives an empty string.
char* util_fixed_to_c(char* out, std::size_t out_size, const char* field, std::size_t width) {
  if (out == nullptr || out_size == 0) return out;
  std::size_t n = 0;
  while (n < width && field != nullptr && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  if (n > out_size - 1) n = out_size - 1;
  if (n > 0) std::memcpy(out, field, n);
  out[n] = '\0';
  return out;
}

char* util_fixed_to_c_value(char* out, std::size_t out_size, const char* field, std::size_t width) {
  return util_fixed_to_c(out, out_size, field, width);
}

int util_dir_of(const char* path, char* out, std::size_t out_size) {
  std::string text = path != nullptr ? path : "";
  std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return put(".", out, out_size);
  if (slash == 0) return put("/", out, out_size);
  return put(text.substr(0, slash), out, out_size);
}

int util_path_join(const char* directory, const char* file, char* out, std::size_t out_size) {
  std::string text = directory != nullptr ? directory : "";
  if (!text.empty() && text.back() != '/') text += '/';
  text += file != nullptr ? file : "";
  return put(text, out, out_size);
}

namespace {

constexpr const char* kSqlKeywords[] = {
    "ALL",      "AND",      "ANY",      "AS",        "ASC",        "AUTHORIZATION", "AVG",     "BEGIN",
    "BETWEEN",  "BY",       "CHAR",     "CHARACTER", "CHECK",      "CLOSE",         "COBOL",   "COMMIT",
    "CONTINUE", "COUNT",    "CREATE",   "CURRENT",   "CURSOR",     "DEC",           "DECIMAL", "DECLARE",
    "DELETE",   "DESC",     "DISTINCT", "DOUBLE",    "END",        "ESCAPE",        "EXEC",    "EXIST",
    "FETCH",    "FLOAT",    "FOR",      "FORTRAN",   "FOUND",      "FROM",          "GO",      "GOTO",
    "GRANT",    "GROUP",    "HAVING",   "IN",        "INDICATOR",  "INSERT",        "INT",     "INTEGER",
    "INTO",     "IS",       "LANGUAGE", "LEVEL",     "LIKE",       "MAX",           "MIN",     "MODULE",
    "NOT",      "NULL",     "NUMERIC",  "OF",        "ON",         "OPEN",          "OPTION",  "OR",
    "ORDER",    "PASCAL",   "PLI",      "PRECISION", "PRIVILEGES", "PROCEDURE",     "PUBLIC",  "REAL",
    "ROLLBACK", "SCHEMA",   "SECTION",  "SELECT",    "SET",        "SMALLINT",      "SOME",    "SQL",
    "SQLCODE",  "SQLERROR", "SUM",      "TABLE",     "TO",         "UNION",         "UNIQUE",  "UPDATE",
    "USER",     "VALUES",   "VIEW",     "WHENEVER",  "WHERE",      "WITH",          "WORK",
};
// Adding or removing a word means changing this count too.
static_assert(sizeof kSqlKeywords / sizeof kSqlKeywords[0] == 95);

}  // namespace

int util_is_sql_keyword(const char* name) {
  if (name == nullptr) return 0;
  for (const char* word : kSqlKeywords)
    if (util_strcasecmp(word, name) == 0) return 1;
  return 0;
}

// Reads eight digits as year, month and day, and ignores what follows them. A shorter string fails
// at its terminator, which is no digit, so nothing past it is read. The outputs are written on
// success alone, and a null one is skipped.
bool util_calendar_date(const char* field, int* year, int* month, int* day) {
  if (field == nullptr) return false;
  int parts[3] = {};
  const int widths[3] = {4, 2, 2};
  const char* p = field;
  for (int k = 0; k < 3; ++k)
    for (int n = 0; n < widths[k]; ++n, ++p) {
      if (*p < '0' || *p > '9') return false;
      parts[k] = parts[k] * 10 + (*p - '0');
    }
  const int y = parts[0], m = parts[1], d = parts[2];
  // The month is checked before the day, so VKS_days_in_month is called with months 1 to 12:
  // "20231301" is refused at month 13.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > VKS_days_in_month(y, m)) return false;
  if (year != nullptr) *year = y;
  if (month != nullptr) *month = m;
  if (day != nullptr) *day = d;
  return true;
}
