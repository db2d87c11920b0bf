// Literal id lists turned into parameters, and the stream's copy of a
// client's query description.
//
// An id list is only rewritten when every entry is a plain integer: binding
// anything else (an expression, a quoted text, a number out of range) as an
// id would run a different query than the one the client wrote.
#include "dbcore/query_text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "dbcore/stream.h"
#include "internal.h"
#include "svrsys/helpers.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

constexpr int32_t kPlaceholderSlot = 10;
constexpr int32_t kTableSlot = 259;
constexpr int32_t kColumnSlot = 260;
constexpr int32_t kHintSlot = 1025;

bool blank(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }

// One list entry as an int32: blanks around an optionally signed decimal
// number, nothing else.
bool parse_id(std::string_view entry, int32_t* id) {
  while (!entry.empty() && blank(entry.front())) entry.remove_prefix(1);
  while (!entry.empty() && blank(entry.back())) entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '+') entry.remove_prefix(1);
  if (entry.empty()) return false;
  const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), *id);
  return ec == std::errc() && end == entry.data() + entry.size();
}

bool identifier_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return std::isalnum(c) != 0 || ch == '_' || ch == '$' || c >= 0x80;
}

// A malloc'ed copy of a text; null for a null or empty text (an absent
// clause). False when memory runs out.
bool copy_clause(const char* text, char** out) {
  *out = nullptr;
  if (text == nullptr || text[0] == '\0') return true;
  const std::size_t n = std::strlen(text) + 1;
  *out = static_cast<char*>(std::malloc(n));
  if (*out == nullptr) return false;
  std::memcpy(*out, text, n);
  return true;
}

// Copies count texts into one block of slots of the given size. Entries
// must fit their slot (a cut name would name something else); null entries
// stay empty. 0, -66, -12.
int copy_texts(char* const* from, int32_t count, int32_t slot, char*** out) {
  *out = nullptr;
  if (count < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (count == 0) return 0;
  if (from == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  for (int32_t i = 0; i < count; ++i)
    if (from[i] != nullptr && std::strlen(from[i]) >= static_cast<std::size_t>(slot))
      return vak::VK_INVALID_PARAM_VALUE;
  if (VKS_allocate_string_array(out, count, slot) != 0) return vak::VK_OUT_OF_SVMEM;
  for (int32_t i = 0; i < count; ++i)
    if (from[i] != nullptr) dbcore::copy_text((*out)[i], static_cast<std::size_t>(slot), from[i]);
  return 0;
}

}  // namespace

int db_parse_id_list(const char* list, int32_t* count, int32_t** ids, char*** placeholders) {
  if (list == nullptr) return vak::VK_FAILURE;
  if (count == nullptr || ids == nullptr || placeholders == nullptr) return vak::VK_INVALID_POINTER;
  *count = 0;
  *ids = nullptr;
  *placeholders = nullptr;
  std::vector<int32_t> values;
  std::string_view rest(list);
  for (;;) {
    const auto comma = rest.find(',');
    int32_t id = 0;
    if (!parse_id(rest.substr(0, comma), &id)) return vak::VK_INVALID_PARAM_VALUE;
    values.push_back(id);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const auto n = static_cast<int32_t>(values.size());
  auto* id_array = static_cast<int32_t*>(std::malloc(values.size() * sizeof(int32_t)));
  if (id_array == nullptr) return vak::VK_OUT_OF_SVMEM;
  char** texts = nullptr;
  if (VKS_allocate_string_array(&texts, n, kPlaceholderSlot) != 0) {
    std::free(id_array);
    return vak::VK_OUT_OF_SVMEM;
  }
  for (int32_t i = 0; i < n; ++i) {
    id_array[i] = values[static_cast<std::size_t>(i)];
    dbcore::copy_text(texts[i], kPlaceholderSlot, "?");
  }
  *count = n;
  *ids = id_array;
  *placeholders = texts;
  return 0;
}

int db_parse_id_in_list(const char* text, const char* column, int32_t* count, int32_t** ids,
                        char*** placeholders, char** new_text) {
  if (text == nullptr || column == nullptr || count == nullptr || ids == nullptr || placeholders == nullptr ||
      new_text == nullptr)
    return vak::VK_INVALID_POINTER;
  *count = 0;
  *ids = nullptr;
  *placeholders = nullptr;
  *new_text = nullptr;
  const std::string_view statement(text);
  const std::string needle = std::string(column) + " IN (";
  std::size_t open = std::string_view::npos;
  for (std::size_t from = 0;;) {
    const std::size_t at = statement.find(needle, from);
    if (at == std::string_view::npos) return 0;
    const std::size_t paren = at + needle.size() - 1;
    // The column must be a whole name (not the end of a longer one), and a
    // list that starts with a letter is a subquery.
    const bool whole = at == 0 || !identifier_char(statement[at - 1]);
    const bool subquery =
        paren + 1 < statement.size() && std::isalpha(static_cast<unsigned char>(statement[paren + 1])) != 0;
    if (whole && !subquery) {
      open = paren;
      break;
    }
    from = paren + 1;
  }
  const std::size_t close = statement.find(')', open + 1);
  if (close == std::string_view::npos) return 0;
  const std::string list(statement.substr(open + 1, close - open - 1));
  int32_t n = 0;
  int32_t* id_array = nullptr;
  char** texts = nullptr;
  const int r = db_parse_id_list(list.c_str(), &n, &id_array, &texts);
  if (r == vak::VK_INVALID_PARAM_VALUE) return 0;  // not a plain id list: left as written
  if (r != 0) return r;
  std::string rebuilt(statement.substr(0, open + 1));
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) rebuilt += ',';
    rebuilt += texts[i];
  }
  rebuilt += ") ";
  rebuilt += statement.substr(close + 1);
  char* out = static_cast<char*>(std::malloc(rebuilt.size() + 1));
  if (out == nullptr) {
    std::free(id_array);
    std::free(texts);
    return vak::VK_OUT_OF_SVMEM;
  }
  std::memcpy(out, rebuilt.c_str(), rebuilt.size() + 1);
  *count = n;
  *ids = id_array;
  *placeholders = texts;
  *new_text = out;
  return 0;
}

int db_copy_query_clauses(const VK_QUERYINFO* from, VK_QUERYINFO* to) {
  if (from == nullptr || to == nullptr) return vak::VK_INVALID_POINTER;
  if (!copy_clause(from->construct.where_clause, &to->construct.where_clause)) return vak::VK_OUT_OF_SVMEM;
  if (!copy_clause(from->logfile_name, &to->logfile_name)) return vak::VK_OUT_OF_SVMEM;
  if (!copy_clause(from->by_clause, &to->by_clause)) return vak::VK_OUT_OF_SVMEM;
  if (to->by_clause != nullptr) VKS_UpperCase(to->by_clause);
  to->num_hints = 0;
  if (from->num_hints > 0 && from->hints != nullptr && from->hints[0] != nullptr) {
    if (const int r = copy_texts(from->hints, from->num_hints, kHintSlot, &to->hints); r != 0) return r;
    to->num_hints = from->num_hints;
  }
  to->further_value = from->further_value;
  return 0;
}

int db_stream_set_query_info(db_stream* stream, const VK_QUERYINFO* info) {
  if (info == nullptr) return vak::VK_INVALID_QUERYINFO_OBJECT;
  if (stream == nullptr) return vak::VK_INVALID_POINTER;
  std::unique_ptr<db_query_info> copy;
  try {
    copy = std::make_unique<db_query_info>();
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  VK_QUERYINFO& to = copy->info;
  if (const int r =
          copy_texts(info->construct.tables, info->construct.num_tables, kTableSlot, &to.construct.tables);
      r != 0)
    return r;
  to.construct.num_tables = info->construct.num_tables;
  if (const int r = copy_texts(info->columns, info->num_columns, kColumnSlot, &to.columns); r != 0) return r;
  to.num_columns = info->num_columns;
  to.query_type = info->query_type;
  if (const int r = db_copy_query_clauses(info, &to); r != 0) return r;
  stream->query_info = std::move(copy);
  stream->table_count = stream->query_info->info.construct.num_tables;
  stream->table_names = stream->query_info->info.construct.tables;
  stream->where_clause = stream->query_info->info.construct.where_clause;
  return 0;
}
