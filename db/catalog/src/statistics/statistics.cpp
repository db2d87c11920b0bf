// Optimiser statistics: ANALYZE of tables and their companions.
#include <strings.h>

#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcatalog/object_names.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/statistics.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

using namespace dbcatalog;

namespace {

// Bits of the mask for DB_table_update_dbms_stats. kAll is the sum of the five kinds, 2 + 4 + 16 +
// 32 + 64 = 118; a mask equal to it tolerates missing adds and deletes tables. kOther selects no
// table of its own.
constexpr int32_t kAdds = 2, kDeletes = 4, kOther = 16, kTable = 32, kRaster = 64, kAll = 118;
constexpr int32_t kAnyKind = kAdds | kDeletes | kOther | kTable | kRaster;

// Turns an option word, in any letter case, into its 1-based place in the list: DROP gives 2,
// ROUTINE 7. A null option gives -1 and succeeds; an unknown or empty word fails. The order
// matters, since db_update_statistics tests for 4 to 7, SPECIFIC to ROUTINE.
int code_of(const char* option, int16_t* code) {
  *code = -1;
  if (option == nullptr) return 0;
  static const char* const kWords[] = {"DISTRIBUTIONS", "DROP",    "RESOLUTION", "SPECIFIC", "FUNCTION",
                                       "PROCEDURE",     "ROUTINE", "LOW",        "MEDIUM",   "HIGH"};
  for (int i = 0; i < 10; ++i)
    if (strcasecmp(option, kWords[i]) == 0) {
      *code = static_cast<int16_t>(i + 1);
      return 0;
    }
  return vak::VK_INVALID_PARAM_VALUE;
}

int table_statistics(db_connection* connection, const std::string& name, int16_t code) {
  return db_update_statistics(connection, 1, nullptr, name.c_str(), code, 0);
}

// Analyzes the band table and then the block table of the table's raster column. A table without
// such a column returns 0, and a failure on the band table leaves the block table alone.
int raster_statistics(db_connection* connection, const std::string& owner_table, int16_t code) {
  RASTERCOLUMN raster{};
  const int r = DB_rastercolumn_get_info_by_name(connection, nullptr, owner_table.c_str(), nullptr,
                                                 connection->user, &raster);
  if (r == vak::VK_RASCOL_NOEXIST) return 0;
  if (r != 0 && r != vak::VK_NO_PERMISSIONS) return r;
  char band[228] = {}, block[228] = {};
  db_band_table_name(connection, nullptr, raster.rastercolumn_id, band);
  db_block_table_name(connection, nullptr, raster.rastercolumn_id, block);
  if (const int s = table_statistics(connection, band, code); s != 0) return s;
  return table_statistics(connection, block, code);
}

// The registration's multiversion flag: 1, 0 (also unregistered), or a failure.
int multiversion(db_connection* connection, const char* owner, const char* table) {
  REGISTRATION registration{};
  const int r = db_get_registration_by_name(connection, owner, ".", table, &registration);
  // VK_FAILURE is read like a missing registration, so callers go on as with a plain table. Other
  // failures pass through, and callers recognise them by a value below zero.
  if (r == vak::VK_TABLE_NOTREGISTERED || r == vak::VK_FAILURE) return 0;
  if (r != 0) return r;
  return (registration.object_flags & VK_REG_MULTIVERSION) != 0 ? 1 : 0;
}

// Builds the name of the adds or deletes table from the registration id, so it is called only
// after multiversion has returned 1 for the same owner and table.
std::string companion(db_connection* connection, bool adds, const char* owner, const char* table) {
  REGISTRATION registration{};
  db_get_registration_by_name(connection, owner, ".", table, &registration);
  char name[228] = {};
  (adds ? db_adds_table_name : db_deletes_table_name)(connection, registration.registration_id, nullptr,
                                                      owner, name);
  return name;
}

}  // namespace

// Issues ANALYZE for one table, or with no table name when table is 0. The code matters only in
// that second case, where 4 to 7 return before any statement runs.
int db_update_statistics(db_connection* connection, int16_t table, const char* owner, const char* name,
                         int16_t code, int32_t) {
  std::string sql = "ANALYZE";
  if (table != 0) {
    // A bare name is the owner's table (the connection's user's without one):
    // the upgrade and the multiversion switch pass other owners' tables.
    std::string named = name != nullptr ? name : "";
    if (owner != nullptr && owner[0] != '\0' && named.find('.') == std::string::npos)
      named = std::string(owner) + "." + named;
    char qualified[228] = {};
    if (const int r = db_table_sql_name(connection, named.c_str(), qualified, sizeof qualified); r != 0)
      return r;
    sql += std::string(" ") + qualified;
  } else if (code >= 4 && code <= 7) {
    return 0;  // routines have no statistics here
  }
  const int r = db_execute_ddlsql(connection, sql.c_str(), 0, DB_NO_COMMIT);
  if (r == 0 || r == DB_NO_DATA) return 0;
  // VK_TABLE_NOEXIST has to survive this mapping: DB_table_update_dbms_stats ignores it for a
  // companion table when the mask is kAll.
  return r == vak::VK_TABLE_NOEXIST || r == vak::VK_NO_PERMISSIONS ? r : vak::VK_DBMS_ERROR;
}

// The name picks one of three paths. An empty name analyzes what the mask selects; ALL does the
// same but takes the table itself when the mask selects nothing; any other name is first looked up
// as a constraint of the table.
int DB_table_update_dbms_stats(db_connection* connection, const char* table, const char* name,
                               const char* option, int32_t mask) {
  if (connection == nullptr || table == nullptr) return vak::VK_INVALID_POINTER;
  int16_t code = -1;
  if (const int r = code_of(option, &code); r != 0) return r;
  char database[32] = {}, owner[32] = {}, bare[160] = {};
  db_split_table_name(connection, table, connection->user, database, owner, bare);
  const std::string self = std::string(owner) + "." + bare;
  const bool kinds = mask > 0 && (mask & kAnyKind) != 0;

  if (name == nullptr || name[0] == '\0') {
    if (!kinds) return 0;
    if (mask & kTable)
      if (const int r = table_statistics(connection, self, code); r != 0) return r;
    if (mask & kRaster)
      if (const int r = raster_statistics(connection, self, code); r != 0) return r;
    // The table and raster work is done by now: mask 34 (32 + 2) on a table that is not
    // multiversion analyzes the table and then returns VK_NOT_MULTIVERSION.
    const int mv = multiversion(connection, owner, bare);
    if (mv < 0) return mv;
    if (mv == 1) {
      for (const bool adds : {true, false})
        if (mask & (adds ? kAdds : kDeletes)) {
          const int r = table_statistics(connection, companion(connection, adds, owner, bare), code);
          if (r != 0 && !(r == vak::VK_TABLE_NOEXIST && mask == kAll)) return r;
        }
    } else if (mask != kAll && (mask & (kAdds | kDeletes)) != 0) {
      return vak::VK_NOT_MULTIVERSION;
    }
    return 0;
  }

  if (strcasecmp(name, "ALL") == 0) {
    int result = 0;
    if (kinds) {
      // Here the companions come first, unlike above, so the same mask 34 fails before anything
      // has been analyzed.
      const int mv = multiversion(connection, owner, bare);
      if (mv < 0) return mv;
      if (mv == 1) {
        for (const bool adds : {true, false})
          if (mask & (adds ? kAdds : kDeletes)) {
            const int r = table_statistics(connection, companion(connection, adds, owner, bare), code);
            if (r != 0 && !(mask == kAll && (r == vak::VK_TABLE_NOEXIST || r == vak::VK_INDEX_NOEXIST)))
              return r;
          }
      } else if (mask != kAll && (mask & (kAdds | kDeletes)) != 0) {
        return vak::VK_NOT_MULTIVERSION;
      }
      if (mask & kRaster) result = raster_statistics(connection, self, code);
      // Kinds that leave out kTable stop here. A mask with no kind bits skips this whole block and
      // goes straight to the table.
      if ((mask & kTable) == 0) return result;
    }
    return table_statistics(connection, self, code);
  }

  // A named index constraint of the table (or of its adds or deletes table).
  if (mask == kAll) return vak::VK_INDEX_NOEXIST;
  std::string checked = self;
  if (kinds) {
    const int mv = multiversion(connection, owner, bare);
    if (mv < 0) return mv;
    if (mv == 1) {
      // A constraint is looked up on one table, so the mask must name exactly one kind: 2 or 4
      // picks the companion, 32 the table itself, and a combination such as 6 yields
      // VK_INDEX_NOEXIST.
      if (mask == kAdds || mask == kDeletes)
        checked = companion(connection, mask == kAdds, owner, bare);
      else if (mask != kTable)
        return vak::VK_INDEX_NOEXIST;
    } else {
      if ((mask & (kAdds | kDeletes)) != 0) return vak::VK_NOT_MULTIVERSION;
      if (mask != kTable) return vak::VK_INDEX_NOEXIST;
    }
  }
  char index_database[32] = {}, index_owner[32] = {}, index_name[160] = {};
  db_split_table_name(connection, name, connection->user, index_database, index_owner, index_name);
  // Splits at the first dot, planner.parcels giving planner and parcels. PostgreSQL stores
  // unquoted names in lower case, hence the folding. The strings are bound by address, so they
  // must stay unchanged until the execution.
  std::string schema = lower(checked.substr(0, checked.find('.'))),
              tabname = lower(checked.substr(checked.find('.') + 1)), constraint = lower(index_name);
  Statement statement(connection);
  int32_t count = 0;
  int r = db_cli_prepare(
      &statement,
      "SELECT count(*) FROM pg_catalog.pg_constraint c JOIN pg_catalog.pg_class t ON t.oid = "
      "c.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = ? "
      "AND t.relname = ? AND lower(c.conname) = ?");
  for (std::string* value : {&schema, &tabname, &constraint})
    if (r == 0)
      r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, value->size() + 1, value->data(),
                             static_cast<SQLLEN>(value->size() + 1), nullptr);
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &count, 0, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r != 0 || count == 0) return vak::VK_INDEX_NOEXIST;
  return db_update_statistics(connection, 0, nullptr, name, code, 0);
}
