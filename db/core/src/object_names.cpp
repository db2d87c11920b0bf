// Names of system tables and per-object tables, indexes, sequences and
// triggers; the parsers of qualified table, column and version names.
//
// The system's names have the Informix form database:owner.table, with the
// owner in single quotes for adds and deletes tables. PostgreSQL knows one
// database per connection and schemas in place of owners, so every name is
// written as owner.table: the database part is dropped (a foreign one is
// refused where the caller names one) and the owner is written bare, to be
// folded like the schema it names.
#include "dbcore/names.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/rules.h"
#include "internal.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// Owner of the system tables and routines; system_table and db_qualify_routine_name put it in
// front of their names.
constexpr const char* kAdminUser = "vak";

// Copies the terminator too and knows no buffer size, so out must have room for text.size() + 1
// bytes. put_cut is the bounded form.
void put(char* out, const std::string& text) { std::memcpy(out, text.c_str(), text.size() + 1); }

// Reads null as empty text, because building a std::string from a null pointer is undefined. The
// identifier checks then refuse the empty text like any other bad name.
std::string text_of(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

void system_table(char* out, const char* table) {
  if (out != nullptr) put(out, std::string(kAdminUser) + "." + table);
}

// Blanks, tabs and newlines around a text removed.
std::string trimmed(std::string_view text) { return std::string(vak::trim(text, " \t\n\r")); }

// The limit counts bytes, not characters, and leaves out the terminator.
std::string cut(std::string text, std::size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// Writes the text into a buffer of `size` bytes, cut to fit.
void put_cut(char* out, const std::string& text, std::size_t size) { put(out, cut(text, size - 1)); }

// The record sizes of the name parts (terminator included).
constexpr std::size_t kOwnerSize = 32, kTableSize = 160, kVersionSize = 64;

// Folds in the string's own storage, passing the length along; an empty text skips the call.
std::string folded(db_connection* connection, std::string text) {
  if (!text.empty()) db_identifier_to_lower(connection, text.data(), static_cast<int>(text.size()), 1);
  return text;
}

// Without a connection the result is empty, which same_database takes as no database named.
std::string current_database(db_connection* connection) {
  return connection != nullptr ? connection->current_database : "";
}

std::string current_user(db_connection* connection) { return connection != nullptr ? connection->user : ""; }

// Whether a database part names the connected database (or none).
bool same_database(db_connection* connection, std::string_view database) {
  // Nothing to compare counts as a match, so a name without a database part passes.
  if (database.empty() || connection == nullptr) return true;
  std::string a(database), b = current_database(connection);
  // Both sides are lowered because the case of either may differ. The cast to unsigned char is
  // needed since tolower is undefined for negative char values.
  for (auto& ch : a) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (auto& ch : b) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return a == b;
}

// Whether a name is "<identifier>" or "<identifier>.<identifier>".
bool plain_or_qualified(std::string_view name) {
  // Splitting at the first dot also refuses three-part names: a.b.c gives a and b.c, and the
  // second half fails because a dot is no identifier character.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return db_is_sql_identifier(name);
  return db_is_sql_identifier(name.substr(0, dot)) && db_is_sql_identifier(name.substr(dot + 1));
}

// "owner.<name>" or "<name>" for the owner-optional builders.
int owned(const char* owner, const std::string& name, char* out) {
  // Null and empty owners differ here: null asks for the bare name, while an empty owner fails the
  // identifier check below. On failure out is left untouched.
  if (owner == nullptr) {
    put(out, name);
    return 0;
  }
  if (!db_is_sql_identifier(owner)) return vak::VK_INVALID_IDENTIFIER;
  put(out, std::string(owner) + "." + name);
  return 0;
}

// Builds the letter and registration id, so 'A' and 12 give A12, and puts the table's owner in
// front. An owner found through the registration callback wins over the caller's database and
// owner, which serve only when there is no callback or it returns non-zero.
int adds_or_deletes(db_connection* connection, int32_t id, const char* database, const char* owner,
                    char letter, char* out) {
  const std::string name = letter + std::to_string(id);
  std::string db;
  std::string who;
  REGISTRATION registration{};
  if (connection != nullptr && connection->settings.registration_by_id != nullptr &&
      connection->settings.registration_by_id(connection->settings.user_data, id, &registration) == 0) {
    db = registration.database_name;
    who = registration.table_owner;
  } else {
    // With neither a registration nor an owner the bare name is a valid answer, and the database
    // argument is not looked at.
    if (owner == nullptr || *owner == '\0') {
      put(out, name);
      return 0;
    }
    db = text_of(database);
    who = owner;
  }
  // Applies to both sources: a registration that names another database is refused just like a
  // caller's argument.
  if (!same_database(connection, db)) return vak::VK_INVALID_DATABASE;
  if (!db_is_sql_identifier(who)) return vak::VK_INVALID_IDENTIFIER;
  put(out, who + "." + name);
  return 0;
}

// User and suffix form a single identifier with no owner in front, so the length limit covers both
// together. A null user yields the suffix alone, which still passes because it starts with an
// underscore.
int logfile_table(db_connection* connection, const char* database, const char* user, const char* suffix,
                  char* out) {
  if (!same_database(connection, text_of(database))) return vak::VK_INVALID_DATABASE;
  const std::string name = text_of(user) + suffix;
  if (!db_is_sql_identifier(name)) return vak::VK_INVALID_IDENTIFIER;
  put(out, name);
  return 0;
}

// The table parser: see DB_table_parse_name.
struct TableParts {
  std::string database, owner, table;
};

// Splits from the right: the last dot ends the owner, and the last colon before it ends the
// database. The text mydb:'ann'.roads gives mydb, ann and roads. Without a dot the whole text is
// the table, even if it holds a colon, and the default owner and current database fill the rest.
TableParts split_table(db_connection* connection, const char* name, const std::string& default_owner) {
  TableParts p;
  const std::string work = trimmed(text_of(name));
  const auto dot = work.rfind('.');
  if (dot == std::string::npos) {
    p.owner = default_owner;
    p.table = work;
    p.database = current_database(connection);
  } else {
    p.table = work.substr(dot + 1);
    const std::string prefix = work.substr(0, dot);
    const auto colon = prefix.rfind(':');
    if (colon != std::string::npos) {
      p.database = prefix.substr(0, colon);
      p.owner = prefix.substr(colon + 1);
    } else {
      p.owner = prefix;
      p.database = current_database(connection);
    }
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // which would make the length passed to substr wrap around.
    if (p.owner.size() >= 2 && p.owner.front() == '\'' && p.owner.back() == '\'')
      p.owner = p.owner.substr(1, p.owner.size() - 2);
  }
  // Database and table are folded but the owner keeps its spelling, so a later comparison of
  // owners is sensitive to case.
  p.database = folded(connection, p.database);
  p.table = folded(connection, p.table);
  return p;
}

// Holds at most 31 bytes of database and column and 159 of table, one less than their buffers,
// leaving room for the terminator. A default owner is stored at full length.
struct ColumnParts {
  std::string database, owner, table, column;
  bool cut = false;  // a part was longer than its buffer
};

// Takes the column after the last dot, the table after the one before it, then the owner with an
// optional database before a colon: db:ann.roads.id gives db, ann, roads and id. Unlike
// split_table it neither trims blanks nor strips quotes from the owner, and it leaves the database
// empty when the name has none.
ColumnParts split_column(db_connection* connection, const char* name, const std::string& default_owner) {
  ColumnParts p;
  const std::string work = text_of(name);
  const auto dot = work.rfind('.');
  if (dot == std::string::npos) {
    p.column = work;
  } else {
    p.column = work.substr(dot + 1);
    const std::string rest = work.substr(0, dot);
    const auto dot2 = rest.rfind('.');
    if (dot2 == std::string::npos) {
      // The length is tested before the cut, since afterwards a shortened table cannot be told
      // from one of exactly 159 bytes.
      p.cut = rest.size() > 159;
      p.table = cut(rest, 159);
      p.owner = default_owner;
    } else {
      // This difference is the table's length: ann.roads has 9 bytes with the dot at 3, leaving 5.
      p.cut = rest.size() - dot2 - 1 > 159;
      p.table = cut(rest.substr(dot2 + 1), 159);
      const std::string prefix = rest.substr(0, dot2);
      const auto colon = prefix.rfind(':');
      if (colon != std::string::npos) {
        // The colon's position equals the length of the database part, so it is tested directly
        // against the limit.
        p.cut = p.cut || prefix.size() - colon - 1 > 31 || colon > 31;
        p.owner = cut(prefix.substr(colon + 1), 31);
        p.database = cut(prefix.substr(0, colon), 31);
      } else {
        p.cut = p.cut || prefix.size() > 31;
        p.owner = cut(prefix, 31);
      }
    }
  }
  // Catches the two parts not measured so far, the column and a default owner. It has to come
  // before the next line, which shortens the column.
  p.cut = p.cut || p.column.size() > 31 || p.table.size() > 159 || p.owner.size() > 31;
  p.column = folded(connection, cut(p.column, 31));
  p.table = folded(connection, p.table);
  p.database = folded(connection, p.database);
  return p;
}

// Logs the message and records it on the connection under the invalid identifier code. A caller
// with another code must set it afterwards, as db_table_sql_name does.
void refuse(db_connection* connection, const std::string& message) {
  VKS_message(vak::MsgLevel::kError, "%s\n", message.c_str());
  // Without a connection there is nowhere to keep the error, so the log line is all that remains.
  if (connection == nullptr) return;
  connection->xerr.code = vak::VK_INVALID_IDENTIFIER;
  connection->xerr.native = 0;
  dbcore::copy_text(connection->xerr.message, message);
  connection->xerr.text[0] = '\0';
}

// Prefix, number and suffix built by appending: GCC 12 at -O3 reports a false
// overlap in "literal" + std::string, which inserts in front.
std::string numbered(const char* prefix, int32_t id, const char* suffix = "") {
  std::string name = prefix;
  name += std::to_string(id);
  name += suffix;
  return name;
}

}  // namespace

// The connection plays no part in this group of names: the owner is fixed, so this one gives
// vak.Layers with or without a connection. A null out is ignored.
void db_layers_name(db_connection*, char* out) { system_table(out, "Layers"); }
void db_spatial_references_name(db_connection*, char* out) { system_table(out, "spatial_references"); }
void db_geometry_columns_name(db_connection*, char* out) { system_table(out, "Geometry_Columns"); }
void db_metadata_name(db_connection*, char* out) { system_table(out, "METADATA"); }
void db_locators_name(db_connection*, char* out) { system_table(out, "LOCATORS"); }
void db_raster_columns_name(db_connection*, char* out) { system_table(out, "RASTER_COLUMNS"); }
void db_table_registry_name(db_connection*, char* out) { system_table(out, "table_registry"); }
void db_mvtables_modified_name(db_connection*, char* out) { system_table(out, "mvtables_modified"); }
void db_states_name(db_connection*, char* out) { system_table(out, "states"); }
void db_state_lineages_name(db_connection*, char* out) { system_table(out, "state_lineages"); }
void db_versions_name(db_connection*, char* out) { system_table(out, "versions"); }
void db_version_table_name(db_connection*, char* out) { system_table(out, "version"); }
void db_vorede_name(db_connection*, char* out) { system_table(out, "vorede"); }

// Registration 12 of owner ann gives ann.A12; the deletes table differs only in its letter,
// ann.D12.
int db_adds_table_name(db_connection* connection, int32_t id, const char* database, const char* owner,
                       char* out) {
  return adds_or_deletes(connection, id, database, owner, 'A', out);
}

int db_deletes_table_name(db_connection* connection, int32_t id, const char* database, const char* owner,
                          char* out) {
  return adds_or_deletes(connection, id, database, owner, 'D', out);
}

// Turns ann.roads into ann.roads_a. There is no status, so an empty out is how a caller learns
// that the base was missing or did not form a valid name.
void db_adds_index_name(const char* base, char* out) {
  out[0] = '\0';
  if (base == nullptr || *base == '\0') return;
  std::string name = trimmed(cut(base, 129));
  if (name.empty()) return;
  // Cutting to 127 leaves room for the two bytes of the suffix, so the name never exceeds 129
  // bytes, or 130 with its terminator.
  name = cut(name, 127) + "_a";
  if (plain_or_qualified(name)) put(out, name);
}

// Id 7 with owner ann gives ann.A7_PK_IX3; a null owner gives the name alone.
int db_adds_pk_index_name(int32_t id, const char* owner, char* out) {
  return owned(owner, numbered("A", id, "_PK_IX3"), out);
}

int db_deletes_index_names(int32_t id, const char* owner, char* out1, char* out2, char* out3, char* out4) {
  // The owner is checked once before anything is written. The calls in the loop therefore cannot
  // fail, which is why their results are dropped, and a refusal leaves all four buffers untouched.
  if (owner != nullptr && !db_is_sql_identifier(owner)) return vak::VK_INVALID_IDENTIFIER;
  char* outs[] = {out1, out2, out3, out4};
  // The index number counts from 1, so id 7 gives D7_IDX1 to D7_IDX4.
  for (int i = 0; i < 4; ++i) owned(owner, numbered("D", id, "_IDX") + std::to_string(i + 1), outs[i]);
  return 0;
}

int db_rowid_index_name(int32_t id, const char* owner, char* out) {
  return owned(owner, numbered("R", id, "_VAK_ROWID_UK"), out);
}

// The sequence name is also the stem of the index name above: R7 here, R7_VAK_ROWID_UK there.
int db_rowid_sequence_name(int32_t id, const char* owner, char* out) {
  return owned(owner, numbered("R", id), out);
}

int db_l_table_name(int32_t id, const char* owner, char* out) { return owned(owner, numbered("L", id), out); }

void db_imv_trigger_name(int32_t id, int kind, char* out) {
  static const char* const kinds[] = {"INSERT", "DELETE", "UPDATE"};
  // The kind indexes the array, so anything outside 0 to 2 must stop here. Out is then left as it
  // was, not emptied; kind 1 with id 7 gives V7_DELETE.
  if (kind < 0 || kind > 2) return;
  put(out, numbered("V", id, "_") + kinds[kind]);
}

// Only the layer id matters: layer 3 gives F3, with no owner in front.
void db_feature_table_name(db_stream*, int32_t layer_id, char* out) { put(out, numbered("F", layer_id)); }

// Yields an empty name for any layer, without reading it.
void db_layer_feature_table_name(const LAYER*, char* out) { out[0] = '\0'; }

int db_layer_table_name(const LAYER* layer, char* out) {
  // The database name is passed along but has no effect, since db_qualify_name ignores its first
  // parameter.
  return db_qualify_name(layer->database_name, layer->table_owner, layer->table_name, out);
}

// Both parts are required: a null owner or table reads as empty and is refused, leaving out
// untouched. Case is kept as given.
int db_qualify_name(const char*, const char* owner, const char* table, char* out) {
  if (!db_is_sql_identifier(text_of(owner)) || !db_is_sql_identifier(text_of(table)))
    return vak::VK_INVALID_IDENTIFIER;
  put(out, text_of(owner) + "." + text_of(table));
  return 0;
}

int db_rastercolumn_block_table_name(const RASTERCOLUMN* column, char* out) {
  // Only the owner needs checking, because the rest of the name is a fixed prefix and a number, as
  // in ann.VAK_BLK_5.
  if (!db_is_sql_identifier(column->table_owner)) return vak::VK_INVALID_IDENTIFIER;
  put(out, std::string(column->table_owner) + ".VAK_BLK_" + std::to_string(column->rastercolumn_id));
  return 0;
}

// The index carries no owner: column 5 gives VAK_BLK_5_UK.
void db_block_index_name(int32_t rastercolumn_id, char* out) {
  put(out, "VAK_BLK_" + std::to_string(rastercolumn_id) + "_UK");
}

// User ann gives ann_vak_logfiles. A database other than the connected one is refused before the
// name is built.
int db_logfiles_table_name(db_connection* connection, const char* database, const char* user, char* out) {
  return logfile_table(connection, database, user, "_vak_logfiles", out);
}

int db_logfile_data_table_name(db_connection* connection, const char* database, const char* user, char* out) {
  return logfile_table(connection, database, user, "_vak_logfile_data", out);
}

// The integer parameter does not influence the result.
void db_qualify_routine_name(db_connection*, const char* routine, int, char* out) {
  put(out, std::string(kAdminUser) + "." + text_of(routine));
}

// Reports failure only through an empty out, as there is no status. With a null table it returns
// before clearing, so out then keeps its old content.
void DB_table_make_name(const char*, const char* owner, const char* table, char* out) {
  if (out == nullptr || table == nullptr) return;
  out[0] = '\0';
  if (!db_is_sql_identifier(text_of(owner)) || !db_is_sql_identifier(table)) return;
  put(out, text_of(owner) + "." + table);
}

void DB_get_qualify_table_name(const LAYER* layer, char* out) {
  if (layer == nullptr || out == nullptr) return;
  // A table name that already contains a dot is taken as qualified, and the layer's owner is not
  // added a second time.
  const std::string name = std::strchr(layer->table_name, '.') != nullptr
                               ? std::string(layer->table_name)
                               : std::string(layer->table_owner) + "." + layer->table_name;
  // Cleared only once name holds its own copy of the layer's texts; an invalid name then leaves
  // out empty.
  out[0] = '\0';
  if (plain_or_qualified(name)) put(out, name);
}

// The buffers must be 32, 32 and 160 bytes, and none may be null. Longer parts are cut to fit.
void db_split_table_name(db_connection* connection, const char* name, const char* default_owner,
                         char* database, char* owner, char* table) {
  const TableParts p = split_table(connection, name, text_of(default_owner));
  put_cut(database, p.database, kOwnerSize);
  put_cut(owner, p.owner, kOwnerSize);
  put_cut(table, p.table, kTableSize);
}

// A name without an owner gets the connection's user as its owner.
int DB_table_parse_name(db_connection* connection, const char* name, char* database, char* owner,
                        char* table) {
  db_split_table_name(connection, name, current_user(connection).c_str(), database, owner, table);
  return 0;
}

void db_split_column_name(db_connection* connection, const char* name, const char* default_owner,
                          char* database, char* owner, char* table, char* column) {
  ColumnParts p = split_column(connection, name, text_of(default_owner));
  // The database buffer is optional. When the name has no database part, the connected one is
  // reported.
  if (database != nullptr) {
    if (p.database.empty()) p.database = current_database(connection);
    put_cut(database, p.database, kOwnerSize);
  }
  // The owner may be the caller's default, which split_column does not cut, so it is bounded here.
  // Table and column already fit their buffers and are copied directly.
  put_cut(owner, p.owner, kOwnerSize);
  put(table, p.table);
  put(column, p.column);
}

int DB_column_parse_name(db_connection* connection, const char* name, char* database, char* owner,
                         char* table, char* column) {
  // A client's name whose parts do not fit their buffers is refused, not
  // cut into another name.
  ColumnParts p = split_column(connection, name, current_user(connection));
  if (p.database.empty()) p.database = current_database(connection);
  // The database filled in from the connection was not measured by split_column, so its length is
  // tested here, but only if the caller asked for it.
  if (p.cut || p.owner.size() >= kOwnerSize || (database != nullptr && p.database.size() >= kOwnerSize)) {
    // All outputs are emptied, so a caller that ignores the status does not go on with old names.
    for (char* out : {database, owner, table, column})
      if (out != nullptr) out[0] = '\0';
    return vak::VK_INVALID_IDENTIFIER;
  }
  // Splits the same text with the same default owner again; the parts are now known to fit, so the
  // cuts inside change nothing.
  db_split_column_name(connection, name, current_user(connection).c_str(), database, owner, table, column);
  return 0;
}

// The last dot separates owner from version, so ann.v1.2 gives owner ann.v1 and version 2. Without
// a dot the owner is the connection's user. Neither part is folded or trimmed.
int DB_version_parse_name(db_connection* connection, const char* name, char* owner, char* version) {
  const std::string text = text_of(name);
  const auto dot = text.rfind('.');
  const std::string who = dot == std::string::npos ? current_user(connection) : text.substr(0, dot);
  const std::string what = dot == std::string::npos ? text : text.substr(dot + 1);
  // The sizes include the terminator, so equality is already too long: an owner may have 31 bytes
  // and a version 63.
  if (who.size() >= kOwnerSize || what.size() >= kVersionSize) {
    owner[0] = version[0] = '\0';
    return vak::VK_INVALID_IDENTIFIER;
  }
  put(owner, who);
  put(version, what);
  return 0;
}

// Only the parsed name is folded. The database, owner and table to compare with are matched byte
// for byte, so they must already be in folded form.
int db_table_name_matches(db_connection* connection, const char* name, const char* database,
                          const char* owner, const char* table) {
  const TableParts p = split_table(connection, name, current_user(connection));
  return p.database == text_of(database) && p.owner == text_of(owner) && p.table == text_of(table) ? 1 : 0;
}

// A part that the name leaves out matches anything: id matches that column in every table. Once a
// table is named, owner and database are filled in, so roads.id matches only under the default
// owner and in the current database.
int db_column_name_matches(db_connection* connection, const char* name, const char* default_owner,
                           const char* database, const char* owner, const char* table, const char* column) {
  ColumnParts p = split_column(connection, name, text_of(default_owner));
  // Covers a name with an empty owner part, such as .roads.id, for which split_column does not use
  // the default.
  if (!p.table.empty() && p.owner.empty()) p.owner = text_of(default_owner);
  if (!p.table.empty() && p.database.empty()) p.database = current_database(connection);
  // Case is ignored for the column alone; the parts below are compared exactly.
  if (!dbcore::equal_nocase(p.column, text_of(column))) return 0;
  if (!p.table.empty() && p.table != text_of(table)) return 0;
  if (!p.owner.empty() && p.owner != text_of(owner)) return 0;
  if (!p.database.empty() && p.database != text_of(database)) return 0;
  return 1;
}

// Doubles single quotes in place, so it's becomes it''s, and adds no enclosing quotes. The buffer
// must hold the longer text: twice the length plus one byte if every character is a quote.
char* db_quote_literal(char* text) {
  if (text == nullptr) return text;
  // The whole text is doubled: a copy cut at some length would silently
  // drop the rest of the caller's value.
  const std::string copy = text;
  // Each doubled quote moves the write position further ahead of the read position, so reading
  // from text itself would meet bytes already overwritten.
  std::size_t at = 0;
  for (const char ch : copy) {
    text[at++] = ch;
    if (ch == '\'') text[at++] = '\'';
  }
  text[at] = '\0';
  return text;
}

std::string db_sql_literal(std::string_view text) {
  // A text with a backslash goes into an E'...' literal with its
  // backslashes doubled: it then reads the same whatever the session's
  // standard_conforming_strings (which a client's own SQL can change).
  const bool escaped = text.find('\\') != std::string_view::npos;
  std::string out = escaped ? "E'" : "'";
  for (const char ch : text) {
    out += ch;
    // A backslash is doubled only in the escaped form; in a plain literal it never occurs. The
    // text a\b'c becomes E'a\\b''c'.
    if (ch == '\'' || (escaped && ch == '\\')) out += ch;
  }
  out += '\'';
  return out;
}

namespace {

// PostgreSQL's reserved key words (category R of pg_get_keywords()) and its
// key words reserved for function and type names (category T), upper case.
// A test compares the list with the server's own.
constexpr std::string_view kPostgresReserved[] = {
    "ALL",
    "ANALYSE",
    "ANALYZE",
    "AND",
    "ANY",
    "ARRAY",
    "AS",
    "ASC",
    "ASYMMETRIC",
    "AUTHORIZATION",
    "BINARY",
    "BOTH",
    "CASE",
    "CAST",
    "CHECK",
    "COLLATE",
    "COLLATION",
    "COLUMN",
    "CONCURRENTLY",
    "CONSTRAINT",
    "CREATE",
    "CROSS",
    "CURRENT_CATALOG",
    "CURRENT_DATE",
    "CURRENT_ROLE",
    "CURRENT_SCHEMA",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "DEFAULT",
    "DEFERRABLE",
    "DESC",
    "DISTINCT",
    "DO",
    "ELSE",
    "END",
    "EXCEPT",
    "FALSE",
    "FETCH",
    "FOR",
    "FOREIGN",
    "FREEZE",
    "FROM",
    "FULL",
    "GRANT",
    "GROUP",
    "HAVING",
    "ILIKE",
    "IN",
    "INITIALLY",
    "INNER",
    "INTERSECT",
    "INTO",
    "IS",
    "ISNULL",
    "JOIN",
    "LATERAL",
    "LEADING",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "NATURAL",
    "NOT",
    "NOTNULL",
    "NULL",
    "OFFSET",
    "ON",
    "ONLY",
    "OR",
    "ORDER",
    "OUTER",
    "OVERLAPS",
    "PLACING",
    "PRIMARY",
    "REFERENCES",
    "RETURNING",
    "RIGHT",
    "SELECT",
    "SESSION_USER",
    "SIMILAR",
    "SOME",
    "SYMMETRIC",
    "TABLE",
    "TABLESAMPLE",
    "THEN",
    "TO",
    "TRAILING",
    "TRUE",
    "UNION",
    "UNIQUE",
    "USER",
    "USING",
    "VARIADIC",
    "VERBOSE",
    "WHEN",
    "WHERE",
    "WINDOW",
    "WITH",
};

}  // namespace

bool db_is_reserved_word(std::string_view word) {
  for (const std::string_view reserved : kPostgresReserved) {
    // Equal lengths keep the index into reserved in range and rule out matching a mere prefix,
    // such as IN against INTO.
    if (reserved.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      const auto c = static_cast<unsigned char>(word[i]);
      // Raises only ASCII letters, independent of the locale, and only on the word's side, so the
      // entries of the list must stay in upper case.
      same = (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) == static_cast<unsigned char>(reserved[i]);
    }
    if (same) return true;
  }
  return false;
}

// Accepts names that can be written without quotes: no blanks, dots, quotes or colons. Reserved
// words pass too; db_is_reserved_word is the separate test for them.
bool db_is_sql_identifier(std::string_view part) {
  if (part.empty() || part.size() > DB_MAX_IDENTIFIER) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto ch = static_cast<unsigned char>(part[i]);
    // Bytes from 0x80 up count as letters, so UTF-8 names pass without being decoded; the length
    // limit therefore counts bytes.
    const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || ch >= 0x80;
    const bool later = (ch >= '0' && ch <= '9') || ch == '$';
    // Digits and the dollar sign are allowed after the first byte only: a1 passes, 1a does not.
    if (!letter && !(i > 0 && later)) return false;
  }
  return true;
}

// Turns a client's table name into owner.table for use in SQL, with the connection's user as
// default owner. Out is written only when every check has passed.
int db_table_sql_name(db_connection* connection, const char* name, char* out, std::size_t out_size) {
  const TableParts p = split_table(connection, name, current_user(connection));
  if (!same_database(connection, p.database)) {
    refuse(connection,
           "Database " + p.database + " is not the connected database " + current_database(connection) + ".");
    // Replaces the code that refuse has just stored, so it must come after that call; the message
    // stays.
    if (connection != nullptr) connection->xerr.code = vak::VK_INVALID_DATABASE;
    return vak::VK_INVALID_DATABASE;
  }
  for (const std::string* part : {&p.owner, &p.table}) {
    // An overlong part would fail the identifier check as well; testing the length first gives it
    // a message that tells the real reason.
    if (part->size() > DB_MAX_IDENTIFIER) {
      refuse(connection, "Name " + *part + " is longer than 63 bytes.");
      return vak::VK_INVALID_IDENTIFIER;
    }
    if (!db_is_sql_identifier(*part)) {
      refuse(connection, "Name \"" + *part + "\" is not a valid identifier.");
      return vak::VK_INVALID_IDENTIFIER;
    }
  }
  const std::string text = p.owner + "." + p.table;
  // Equality is refused because the terminator needs one more byte. This failure returns its code
  // without a message on the connection.
  if (out == nullptr || text.size() >= out_size) return vak::VK_INVALID_PARAM_VALUE;
  put(out, text);
  return 0;
}

// Accepts any text, unlike the builders that refuse odd names: an embedded double quote is
// doubled, so a"b becomes "a""b". PostgreSQL does not fold quoted names, so the case must already
// be right.
std::string db_quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
