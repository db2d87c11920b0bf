// A queried table's text: its name and its alias.
#include "dbcore/table_text.h"

#include <cctype>

#include "dbcore/names.h"
#include "internal.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view t) { return vak::trim(t); }

// The first word of t and what follows it (trimmed).
std::string_view next_word(std::string_view* t) {
  std::size_t end = 0;
  while (end < t->size() && !blank((*t)[end])) ++end;
  const std::string_view word = t->substr(0, end);
  *t = trimmed(t->substr(end));
  return word;
}

}  // namespace

int db_parse_table_text(std::string_view text, db_table_text* out) {
  std::string_view rest = trimmed(text);
  out->name = std::string(next_word(&rest));
  out->alias = std::string(rest);
  if (rest.empty()) return 0;
  // "AS alias": the key word is dropped; "AS" alone is no alias.
  std::string_view alias = next_word(&rest);
  if (dbcore::equal_nocase(alias, "as") && !rest.empty()) alias = next_word(&rest);
  if (!rest.empty() || !db_is_sql_identifier(alias) || db_is_reserved_word(alias))
    return vak::VK_INVALID_IDENTIFIER;
  out->alias = std::string(alias);
  return 0;
}

std::string db_column_without_alias(std::string_view column, int count, const char* const* tables) {
  const std::string_view written = trimmed(column);
  const std::size_t dot = written.find('.');
  // Only "alias.column": an owner-qualified or database-qualified name
  // names its table itself.
  if (dot == std::string_view::npos || written.find('.', dot + 1) != std::string_view::npos ||
      written.find(':') != std::string_view::npos || tables == nullptr)
    return std::string(column);
  const std::string_view qualifier = written.substr(0, dot);
  for (int t = 0; t < count; ++t) {
    db_table_text parsed;
    if (tables[t] == nullptr || db_parse_table_text(tables[t], &parsed) != 0 || parsed.alias.empty())
      continue;
    if (dbcore::equal_nocase(parsed.alias, qualifier)) return parsed.name + std::string(written.substr(dot));
  }
  return std::string(column);
}
