// The pieces the multiversion items share: one entry's names and lineage
// texts, the select lists, the log join, the output modes and the view
// creation. Not exported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbdata/mv_query.h"

struct db_connection;

namespace dbdata::mv {

// A text built in pieces: add() is one multi-piece item (a line break
// follows it when VAKPRETTYSQL is set), join() a single piece without one.
struct Text {
  std::string s;
  bool pretty = false;
  Text();
  Text& add(std::initializer_list<std::string_view> pieces);
  Text& join(std::string_view piece) {
    s += piece;
    return *this;
  }
};

// What the builders need of one entry.
struct Entry {
  db_connection* connection = nullptr;
  MV_QUERY* mv = nullptr;
  const MV_TABLE* table_entry = nullptr;
  int32_t id = 0;
  std::string database, owner, table;  // split with the default owner
  std::string table_sql;               // owner.table
  std::string adds, deletes;           // owner.a<n>, owner.d<n>
  std::string rowid, alias, user;
  // The lineage sub-selects with this entry's getters; a missing side is
  // the empty set.
  std::string ls, ld, ss, sd;
  bool has_sub = false, has_diff_sub = false;
  bool has_log = false;
  std::string log_data_table;  // logowner.logowner_vak_logfile_data
};

// A side's lineage above the common ancestor, with the entry's getters:
// empty when the side has no states above it, whatever the side. Views use
// it for both sides, so that one view text serves every pair of states.
std::string sublineage_text(const Entry& e, bool difference);

// Fills the entry. 0; -66; -322; -162.
int make_entry(db_connection* connection, MV_QUERY* mv, const char* table_name, const char* default_owner,
               int32_t index, Entry* out);

// The select list of alias letter a ('a' or 'b'): described columns or the
// entry's own. 0, -322 (a column that is not a plain name), the describe's
// codes.
int select_list(const Entry& e, char letter, bool add_state_id, bool describe, Text* out);
int view_column_list(const Entry& e, Text* out);
void log_join(const Entry& e, Text* out);
void log_condition(const Entry& e, char letter, Text* out);

// The view of the entry for a kind, qualified with the current user's
// schema ("user.view"), or an empty text for a kind without one.
int view_name(const Entry& e, int32_t kind, std::string* out);

// Creates the view from its text (without commit; "exists" and a racing
// creation count as made), copies the table's SELECT grants when the user
// owns it (the view is dropped again when that fails).
int create_view(const Entry& e, const std::string& view, const std::string& text);

// Writes the item into the caller's output (size <= 0: a new text).
int put_item(const std::string& item, int32_t size, char** text);

int std_view_sql(Entry& e, int32_t size, char** text, int32_t create);
int difference_sql(Entry& e, int32_t size, char** text, int32_t create);

}  // namespace dbdata::mv
