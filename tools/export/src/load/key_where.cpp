// The where clause of one record's key columns.
#include "export/key_where.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// Turns the key values of the current record into the text of an SQL where clause.
// S_vakimp_buildKeyWhere walks the handle's key columns, finds each one's name, value and null
// indicator, and joins the conditions that S_vakimp_keyCondition writes with AND. Names go into
// the text unquoted, so they must pass the identifier test, while values are written as literals
// by column type. A failure on one key leaves the whole clause empty.
bool plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (const char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  return true;
}

// The column part of "[database:][owner.]table.column" (or a bare name).
std::string_view column_part(std::string_view qualified) {
  // Cuts after the last dot or colon: "db:own.tab.col" gives "col", a bare "col" is returned
  // whole, and a trailing dot gives an empty name.
  const size_t dot = qualified.find_last_of(".:");
  return dot == std::string_view::npos ? qualified : qualified.substr(dot + 1);
}

}  // namespace

// Writes one condition into text, which is emptied first and stays empty on a refusal. The null
// indicator is looked at before type and value, so a null key needs no value pointer.
int S_vakimp_keyCondition(const char* name, const COLUMN_DEF* column, const void* value, int16_t indicator,
                          std::string* text) {
  if (name == nullptr || column == nullptr || text == nullptr) return vak::VK_INVALID_POINTER;
  text->clear();
  if (!plain_identifier(name)) return vak::VK_INVALID_PARAM_VALUE;
  const std::string lhs = std::string(name);
  // In SQL a comparison with NULL is never true, so "= NULL" would match no row.
  if (indicator == 1) {
    *text = lhs + " IS NULL";
    return 0;
  }
  const int32_t type = column->type;
  if (type < VK_SMALLINT || type > VK_RASTER) return vak::VK_INVALID_COLUMN_TYPE_CODE;
  // These types have no literal form here, so they can serve as a key only when the value is null.
  if (type == VK_BLOB || type == VK_SHAPE || type == VK_RASTER) return vak::VK_FAILURE;
  if (value == nullptr) return vak::VK_INVALID_POINTER;
  switch (type) {
    case VK_SMALLINT:
      *text = lhs + " = " + std::to_string(*static_cast<const int16_t*>(value));
      break;
    case VK_INTEGER:
      *text = lhs + " = " + std::to_string(*static_cast<const int32_t*>(value));
      break;
    case VK_FLOAT:
      *text = lhs + " = '" + vak::number_text(*static_cast<const float*>(value)) + "'";
      break;
    case VK_DOUBLE:
      *text = lhs + " = '" + vak::number_text(*static_cast<const double*>(value)) + "'";
      break;
    case VK_STRING: {
      // A value with a backslash is written as an escape literal, whose
      // reading no session setting changes (the worker refuses a plain
      // literal that standard_conforming_strings would read two ways).
      std::string literal;
      bool escaped = false;
      // A quote is doubled in both literal forms, so O'Neil-1 becomes 'O''Neil-1'. A backslash is
      // doubled and also switches the form, so a\b becomes E'a\\b'.
      for (const char* p = static_cast<const char*>(value); *p != '\0'; ++p) {
        literal += *p;
        if (*p == '\'') literal += '\'';
        if (*p == '\\') {
          literal += '\\';
          escaped = true;
        }
      }
      *text = lhs + (escaped ? " = E'" : " = '") + literal + "'";
      break;
    }
    default: {  // VK_DATE_TYPE
      const auto* d = static_cast<const VK_DATE*>(value);
      char stamp[96];
      // Years count from 1900 and months from 0, so tm_year 100, tm_mon 0, tm_mday 5 at midnight
      // gives 2000-01-05 00:00:00.
      std::snprintf(stamp, sizeof stamp, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", d->tm_year + 1900,
                    d->tm_mon + 1, d->tm_mday, d->tm_hour, d->tm_min, d->tm_sec);
      // A timestamp's microseconds, when it has some, are part of its key.
      if (const int32_t us = VKS_date_microseconds(*d); us != 0) {
        const std::size_t at = std::strlen(stamp);
        // The zero padding keeps the value: 1500 microseconds must read .001500, as .1500 would
        // mean 150000.
        std::snprintf(stamp + at, sizeof stamp - at, ".%6.6d", static_cast<int>(us));
      }
      *text = lhs + " = TIMESTAMP '" + stamp + "'";
      break;
    }
  }
  return 0;
}

// Builds the clause in a local text and hands it over only when every key succeeded. With no keys
// it returns 0 and an empty clause.
int S_vakimp_buildKeyWhere(const vakxfile* h, std::string* where) {
  if (where == nullptr) return vak::VK_INVALID_POINTER;
  where->clear();
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  std::string text;
  for (int16_t i = 0; i < h->key_count; ++i) {
    if (static_cast<size_t>(i) >= h->key_positions.size()) return vak::VK_INVALID_POINTER;
    const int16_t position = h->key_positions[static_cast<size_t>(i)];
    if (position < 0 || position >= h->column_count || static_cast<size_t>(position) >= h->values.size() ||
        static_cast<size_t>(position) >= h->indicators.size())
      return vak::VK_INVALID_PARAM_VALUE;
    const COLUMN_DEF& column = h->columns[static_cast<size_t>(position)];
    std::string_view name;
    if (h->key_qualified != nullptr && h->key_qualified[i][0] != '\0')
      name = column_part(h->key_qualified[i]);
    // Falls back to the file's column name when no qualified name gives one. The length is bounded
    // by the array, so a name that fills it without a terminator is still read correctly.
    if (name.empty()) name = std::string_view(column.name, strnlen(column.name, sizeof column.name));
    // A FLOAT key on a DOUBLE column is the 4-byte value widened, as the
    // column holds the FLOATs loaded into it (the literal of the float
    // itself would read as another double).
    const void* value = h->values[static_cast<size_t>(position)];
    // The type is changed on a copy, so the handle's own column stays FLOAT for reading further
    // records.
    COLUMN_DEF compared = column;
    double widened = 0;
    // key_positions holds the file positions first and the target positions after them: with 2
    // keys, slots 0 and 1 are the file's, 2 and 3 the target's. A missing or negative target
    // leaves the value as it is.
    const auto slot = static_cast<size_t>(h->key_count + i);
    const int16_t target = slot < h->key_positions.size() ? h->key_positions[slot] : -1;
    if (column.type == VK_FLOAT && value != nullptr && target >= 0 &&
        static_cast<size_t>(target) < h->target_columns.size() &&
        h->target_columns[static_cast<size_t>(target)].type == VK_DOUBLE) {
      // A float 0.1 widens to about 0.10000000149, which is what the DOUBLE column holds; the text
      // 0.1 would not equal it.
      widened = *static_cast<const float*>(value);
      compared.type = VK_DOUBLE;
      value = &widened;
    }
    std::string condition;
    const int rc = S_vakimp_keyCondition(std::string(name).c_str(), &compared, value,
                                         h->indicators[static_cast<size_t>(position)], &condition);
    if (rc != 0) return rc;
    if (!text.empty()) text += " AND ";
    text += condition;
  }
  *where = std::move(text);
  return 0;
}
