// The index and view commands of tables: create an index (31, and 217 for
// a column text of any length), drop one (32), create several (90),
// describe them (91), create a view (92), create and delete the editable
// view of a multiversion table (181, 182).
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/table_list.h"
#include "dbcore/rules.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/server_handle.h"
#include "vakworker/table_indexes.h"
#include "vakworker/table_views.h"

namespace vak::worker {
namespace {

// Rooms of the fixed texts: the most characters they hold, and the end.
constexpr size_t kTableRoom = 160;
// Holds 227 characters and the end, where kTableRoom holds 159. Dropping an index and both
// commands of the editable view use it for the table.
constexpr size_t kLongTableRoom = 228;
constexpr size_t kIndexRoom = 160;
constexpr size_t kLongIndexRoom = 196;
// Limits the column text of 31 only; 217 has its text allocated by the reader.
constexpr size_t kColumnRoom = 2048;
constexpr size_t kKeywordRoom = 32;

// Used while the request is still being read; whatever fields remain are left unread.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

// A dynamic string owned here; null reads as empty.
struct Text {
  char* p = nullptr;
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // The source is left null, so exactly one Text frees the buffer. The vectors below rely on this,
  // since a Text cannot be copied.
  Text(Text&& o) noexcept : p(o.p) { o.p = nullptr; }
  // The buffer is released with free, so p must be null or come from malloc.
  ~Text() { std::free(p); }
  const char* c_str() const { return p != nullptr ? p : ""; }
};

void keyword_to_native(server_handle* h, char* keyword) {
  // Converts in place within the 32 bytes of the room, so the caller's buffer must be at least
  // that large.
  if (h->codepage.convert != 0) CODEPAGE_tonative(keyword, kKeywordRoom, &h->codepage);
  // Set after the conversion, so a text that fills the room still has an end; at most 31 bytes
  // remain.
  keyword[kKeywordRoom - 1] = '\0';
}

// The fields after the column text of 31 and 217.
int create_index(server_handle* h, const char* table, const char* column) {
  // Picks up the request in the middle: the caller must have read the table and the column text,
  // and must not have answered yet.
  int32_t unique = 0, ascending = 0;
  char index[kIndexRoom] = "", keyword[kKeywordRoom] = "";
  if (CH_read_long(h->channel, &unique) != 0 || CH_read_long(h->channel, &ascending) != 0 ||
      CH_read_string(h->channel, index, sizeof index) != 0 ||
      CH_read_string(h->channel, keyword, sizeof keyword) != 0)
    return request_failed(h);
  // The name is checked after the last read, so a refusal leaves no field of the request behind.
  const int rc = DB_check_identifier(h->db, index);
  if (rc != 0) return answer(h, rc);
  keyword_to_native(h, keyword);
  return answer(h, table_create_index(h, table, column, unique, ascending, index, keyword));
}

int SV_table_create_index(server_handle* h) {
  char table[kTableRoom] = "", column[kColumnRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, column, sizeof column) != 0)
    return request_failed(h);
  return create_index(h, table, column);
}

int SV_table_create_long_index(server_handle* h) {
  char table[kTableRoom] = "";
  Text column;
  // The reader fills the Text's own pointer, so the destructor frees the buffer on each return.
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_text(h->channel, &column.p) != 0)
    return request_failed(h);
  // The column lives until this call returns, which keeps the pointer valid throughout
  // create_index.
  return create_index(h, table, column.c_str());
}

int SV_table_delete_index(server_handle* h) {
  char table[kLongTableRoom] = "", index[kLongIndexRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, index, sizeof index) != 0)
    return request_failed(h);
  return answer(h, table_drop_index(h, table, index));
}

// Keeps the count beside the list because the release needs both. Null and 0 stand for nothing
// read yet.
struct Indexes {
  int16_t count = 0;
  INDEX_DEF* list = nullptr;
  ~Indexes() { CH_free_index_def(list, count); }
};

int SV_table_create_indexes(server_handle* h) {
  char table[kTableRoom] = "", keyword[kKeywordRoom] = "";
  int16_t n = 0;
  Indexes indexes;
  if (CH_read_string(h->channel, table, sizeof table) != 0 || CH_read_short(h->channel, &n) != 0 ||
      CH_read_index_def(h->channel, &indexes.count, &indexes.list) != 0 ||
      CH_read_string(h->channel, keyword, sizeof keyword) != 0)
    return request_failed(h);
  // The number of indexes travels twice, as n and within the definitions. They must agree because
  // the loop below runs to n: 3 against a list of 2 would read past its end.
  if (indexes.count != n) return answer(h, VK_INVALID_PARAM_VALUE);
  int rc = 0;
  // All names are checked before anything is created, so a bad third name also prevents the first
  // two indexes.
  for (int16_t i = 0; rc == 0 && i < n; ++i) rc = DB_check_identifier(h->db, indexes.list[i].name);
  if (rc != 0) return answer(h, rc);
  keyword_to_native(h, keyword);
  return answer(h, table_create_indexes(h, table, n, indexes.list, keyword));
}

int SV_table_describe_indexes(server_handle* h) {
  char table[kLongIndexRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  Indexes indexes;
  const int rc = table_describe_indexes(h, table, &indexes.count, &indexes.list);
  if (answer(h, rc) != 0) return rc;
  // The code 0 is already out, so a failed write is returned and not answered a second time.
  return CH_write_index_def(h->channel, indexes.count, indexes.list) == 0 ? 0 : VK_NET_FAILURE;
}

// Releases whatever the record holds on each way out, including the refusals that come after the
// table list was read.
struct Construct {
  VK_SQL_CONSTRUCT record{};
  ~Construct() { CH_free_construct(&record); }
};

int SV_table_create_view(server_handle* h) {
  char view[kTableRoom] = "";
  // The first count is for the view's column names, the second for the selected columns. The texts
  // follow in that order, then the table list.
  int16_t n = 0, m = 0;
  if (CH_read_string(h->channel, view, sizeof view) != 0 || CH_read_short(h->channel, &n) != 0 ||
      CH_read_short(h->channel, &m) != 0)
    return request_failed(h);
  // The view's column names end early at an empty one.
  std::vector<Text> view_columns, select_columns;
  for (int16_t i = 0; i < n; ++i) {
    Text t;
    if (CH_read_text(h->channel, &t.p) != 0) return request_failed(h);
    if (t.c_str()[0] == '\0') break;
    // The move leaves t null, so its destructor at the end of the pass does not free the buffer
    // the vector now owns.
    view_columns.push_back(std::move(t));
  }
  for (int16_t i = 0; i < m; ++i) {
    Text t;
    if (CH_read_text(h->channel, &t.p) != 0) return request_failed(h);
    // An empty text is kept here, unlike above, so the list has the m entries announced to
    // table_create_view.
    select_columns.push_back(std::move(t));
  }
  Construct construct;
  const int read = read_table_list(h, &construct.record);
  // A memory shortage keeps its own code; every other failure is answered as a network failure.
  if (read != 0) return answer(h, read == VK_OUT_OF_SVMEM ? read : VK_NET_FAILURE);
  int rc = DB_check_identifier(h->db, view);
  for (size_t i = 0; rc == 0 && i < view_columns.size(); ++i)
    rc = DB_check_identifier(h->db, view_columns[i].c_str());
  if (rc != 0) return answer(h, rc);
  std::vector<char*> vc, sc;
  // These pointers are borrowed from the Texts, so both vectors must stay unchanged until the view
  // is created. None is null, since an empty name ended the list.
  for (Text& t : view_columns) vc.push_back(t.p);
  // A null text becomes an empty literal, which must not be written to; the cast only fits it to
  // the array's type.
  for (Text& t : select_columns) sc.push_back(t.p != nullptr ? t.p : const_cast<char*>(""));
  // The number of names kept is passed, not n: with n at 4 and the third name empty, it is 2.
  return answer(h, table_create_view(h, view, static_cast<int16_t>(vc.size()), m, vc.data(), sc.data(),
                                     &construct.record));
}

int SV_table_create_imv_view(server_handle* h) {
  char table[kLongTableRoom] = "", view[kTableRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0 ||
      CH_read_string(h->channel, view, sizeof view) != 0)
    return request_failed(h);
  const int rc = DB_check_identifier(h->db, view);
  if (rc != 0) return answer(h, rc);
  return answer(h, table_create_imv_view(h, table, view));
}

int SV_table_delete_imv_view(server_handle* h) {
  char table[kLongTableRoom] = "";
  if (CH_read_string(h->channel, table, sizeof table) != 0) return request_failed(h);
  return answer(h, table_delete_imv_view(h, table));
}

}  // namespace

void register_table_index_commands(CommandTable& table) {
  table[command::TableCreateIndex] = &SV_table_create_index;
  table[command::TableDeleteIndex] = &SV_table_delete_index;
  table[command::TableCreateIndexes] = &SV_table_create_indexes;
  table[command::TableDescribeIndexes] = &SV_table_describe_indexes;
  table[command::TableCreateView] = &SV_table_create_view;
  table[command::TableCreateIMVView] = &SV_table_create_imv_view;
  table[command::TableDeleteIMVView] = &SV_table_delete_imv_view;
  // The commands 31 and 217 have separate handlers because their column text is read differently;
  // both end in create_index.
  table[command::TableCreateLongIndex] = &SV_table_create_long_index;
}

}  // namespace vak::worker
