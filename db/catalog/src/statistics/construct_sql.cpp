// The where clause, table entries and log-file restriction of a construct.
#include "statistics/construct_sql.h"

#include <cstring>

#include "base/records.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/table_text.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace dbcatalog {

namespace {}  // namespace

// Turns a query construct's where clause and table entries, and a log file's id list, into SQL
// text that a caller joins into one statement. Names are resolved or checked before their text is
// handed out, and a nonzero status means the piece must not be used. versioned_log_rowid comes
// after logfile_from_entry, because it replaces the row-id reference written there.
int construct_where(const VK_SQL_CONSTRUCT* construct, std::string* where) {
  *where = construct != nullptr ? db_where_body(construct->where_clause) : std::string();
  // The || binds tighter than the ?:, so an empty clause gives 0 without the single-statement
  // test.
  return where->empty() || db_is_single_statement(*where) ? 0 : vak::VK_INVALID_SQL;
}

int construct_table_entry(db_connection* connection, const char* entry, std::string* name_part,
                          std::string* sql) {
  db_table_text text;
  const int parsed = db_parse_table_text(entry != nullptr ? entry : "", &text);
  *name_part = text.name;
  // name_part is already written here, even for a failed parse, while sql is still untouched.
  if (parsed != 0) return parsed;
  char name[300] = {};
  // With a resolved name "gis.roads" and the alias "r", sql becomes "gis.roads r".
  if (const int r = db_table_sql_name(connection, name_part->c_str(), name, sizeof name); r != 0) return r;
  *sql = std::string(name) + (text.alias.empty() ? "" : " " + text.alias);
  return 0;
}

int logfile_from_entry(db_connection* connection, const LOGFILE& logfile, std::string* from_entry,
                       std::string* registration_rowid) {
  char database[32] = {}, owner[32] = {}, name[160] = {};
  db_split_table_name(connection, logfile.name, connection->user, database, owner, name);
  char data[300] = {};
  if (const int r = db_logfile_data_table_name(connection, database, owner, data); r != 0) return r;
  const std::string log_owner = lower(owner);
  const REGISTRATION& reg = logfile.registration;
  const std::string reg_owner = lower(vak::field_text(reg.table_owner)),
                    reg_table = vak::field_text(reg.table_name), rowid = vak::field_text(reg.rowid_column);
  // These names enter the statement as bare text, so each must be a plain identifier. DISTINCT
  // keeps an id stored twice from joining its row twice.
  if (!db_is_sql_identifier(log_owner) || !db_is_sql_identifier(reg_owner) ||
      !db_is_sql_identifier(reg_table) || !db_is_sql_identifier(rowid))
    return vak::VK_INVALID_IDENTIFIER;
  *from_entry = "(SELECT DISTINCT vak_row_id FROM " + log_owner + "." + data +
                " WHERE logfile_data_id = " + std::to_string(logfile.data_id) + ") LF_";
  *registration_rowid = reg_owner + "." + reg_table + "." + rowid;
  return 0;
}

void versioned_log_rowid(db_connection* connection, const LOGFILE& logfile, const std::string& table_name,
                         const std::string* item, std::string* registration_rowid) {
  const REGISTRATION& reg = logfile.registration;
  // The alias is what follows the item's last space: "(SELECT ...) r" with the column "id" gives
  // "r.id". Without a space, npos + 1 is 0 and the whole item is taken.
  if (item == nullptr || db_table_name_matches(connection, table_name.c_str(), reg.database_name,
                                               reg.table_owner, reg.table_name) == 0)
    return;
  *registration_rowid = item->substr(item->find_last_of(' ') + 1) + "." + vak::field_text(reg.rowid_column);
}

}  // namespace dbcatalog
