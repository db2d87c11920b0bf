// Owner-made indexes of registered tables, kept in step on the adds table
// of a multiversion table.
#include "dbcatalog/registered_indexes.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/tables.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "svrsys/status.h"

namespace {

bool multiversion(const REGISTRATION* reg) { return (reg->object_flags & VK_REG_MULTIVERSION) != 0; }

// The owner passes by an exact, case-sensitive comparison; another user gets the code that
// db_refuse_right returns.
int owner_check(db_connection* connection, const REGISTRATION* reg) {
  char user[64] = {};
  DB_instance_get_current_user(connection, user);
  if (std::strcmp(user, reg->table_owner) == 0) return 0;
  return db_refuse_right(connection, nullptr, "ownership",
                         std::string("the indexes of table ") + reg->table_owner + "." + reg->table_name);
}

// Builds database:owner.table and leaves out an empty database or owner with its separator, so
// without a database the result is owner.table.
std::string base_name(const REGISTRATION* reg) {
  std::string name;
  if (reg->database_name[0] != '\0') name.append(reg->database_name).append(":");
  if (reg->table_owner[0] != '\0') name.append(reg->table_owner).append(".");
  return name + reg->table_name;
}

// Null and empty text count as blank too. The cast is needed because isspace is undefined for
// negative char values other than EOF.
bool blank(const char* text) {
  if (text == nullptr) return true;
  for (; *text != '\0'; ++text)
    if (std::isspace(static_cast<unsigned char>(*text)) == 0) return false;
  return true;
}

const char* keyword_of(const REGISTRATION* reg, const char* keyword) {
  return blank(keyword) ? reg->config_keyword : keyword;
}

// A string comes back whatever the outcome, so *status must be checked before the name is used.
std::string adds_of(db_connection* connection, const REGISTRATION* reg, int* status) {
  char adds[200] = {};
  *status = db_adds_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner, adds);
  return adds;
}

std::string adds_index(const char* index) {
  char name[200] = {};
  db_adds_index_name(index, name);
  return name;
}

}  // namespace

// A multiversion table gets the index twice: on the base table, and under a derived name on its
// adds table. If the second cannot be made, the first is dropped again.
int DB_registered_table_create_index(db_connection* connection, const REGISTRATION* reg, const char* column,
                                     int unique, int ascending, const char* index, const char* keyword) {
  if (multiversion(reg) && unique == 1) return vak::VK_UNIQUE_INDEX_ON_MULTIVERSION;
  if (const int r = owner_check(connection, reg); r != 0) return r;
  const char* kw = keyword_of(reg, keyword);
  const std::string base = base_name(reg);
  if (const int r = DB_table_create_index(connection, base.c_str(), column, unique, ascending, index, kw, 0);
      r != 0)
    return r;
  if (!multiversion(reg)) return 0;
  int r = 0;
  const std::string adds = adds_of(connection, reg, &r);
  const std::string copy = adds_index(index);
  // An empty derived name is noticed after the base index exists, so it goes through the cleanup
  // below instead of returning at once.
  if (r == 0 && copy.empty()) r = vak::VK_INVALID_IDENTIFIER;
  if (r == 0)
    r = DB_table_create_index(connection, adds.c_str(), column, 0, ascending, copy.c_str(), kw,
                              DB_TABLE_ADDS);
  if (r != 0) {
    // The drop may overwrite the connection's error record; the copy keeps the cause of the
    // failure for the caller. The result of the drop itself is ignored.
    const db_xerr kept = connection->xerr;
    DB_table_drop_index(connection, base.c_str(), index);
    connection->xerr = kept;
  }
  return r;
}

int DB_registered_table_drop_index(db_connection* connection, const REGISTRATION* reg, const char* index) {
  if (const int r = owner_check(connection, reg); r != 0) return r;
  const std::string base = base_name(reg);
  if (const int r = DB_table_drop_index(connection, base.c_str(), index); r != 0) return r;
  if (!multiversion(reg)) return 0;
  int r = 0;
  const std::string adds = adds_of(connection, reg, &r);
  if (r != 0) return r;
  r = DB_table_drop_index(connection, adds.c_str(), adds_index(index).c_str());
  // A missing index on the adds table counts as dropped, so the call still succeeds once the base
  // index is gone.
  return r == vak::VK_INDEX_NOEXIST ? 0 : r;
}

// The derived names are built and checked before the first index is created, so a unique index or
// a bad name anywhere in a multiversion table's list refuses the whole call with nothing to undo.
int DB_registered_table_create_indexes(db_connection* connection, const REGISTRATION* reg, int16_t count,
                                       const INDEX_DEF* indexes, const char* keyword) {
  if (const int r = owner_check(connection, reg); r != 0) return r;
  std::vector<INDEX_DEF> copies;
  if (multiversion(reg)) {
    for (int i = 0; i < count; ++i) {
      if (indexes[i].unique != 0) return vak::VK_UNIQUE_INDEX_ON_MULTIVERSION;
      INDEX_DEF copy = indexes[i];
      const std::string name = adds_index(indexes[i].name);
      // The length must stay below the size of the field, because the copy below takes one byte
      // more for the terminator.
      if (name.empty() || name.size() >= sizeof copy.name) return vak::VK_INVALID_IDENTIFIER;
      std::memcpy(copy.name, name.c_str(), name.size() + 1);
      copy.unique = 0;
      copies.push_back(copy);
    }
  }
  const char* kw = keyword_of(reg, keyword);
  const std::string base = base_name(reg);
  if (const int r = DB_table_create_indexes(connection, base.c_str(), count, indexes, kw, 0); r != 0)
    return r;
  if (!multiversion(reg)) return 0;
  int r = 0;
  const std::string adds = adds_of(connection, reg, &r);
  if (r == 0) r = DB_table_create_indexes(connection, adds.c_str(), count, copies.data(), kw, DB_TABLE_ADDS);
  if (r != 0) {
    const db_xerr kept = connection->xerr;
    // The base table's whole list is dropped again, so that the two tables do not end up with
    // different indexes.
    for (int i = 0; i < count; ++i) DB_table_drop_index(connection, base.c_str(), indexes[i].name);
    connection->xerr = kept;
  }
  return r;
}
