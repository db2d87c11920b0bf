// The procedure that numbers a table's row-id column in ctid order.
#include "dbdata/row_id_procedures.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/names.h"
#include "svrsys/status.h"

namespace {

// tolower is defined only for unsigned char values and EOF, so a char that may be negative is cast
// first.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// On return *name holds the procedure's qualified name in a calloc buffer, to be released with
// free. It is filled before the names are checked and the DDL runs, so it is set when those steps
// fail too.
int db_rowid_update_procedure_create(db_connection* connection, const REGISTRATION* registration,
                                     char** name) {
  if (connection == nullptr || registration == nullptr || name == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *name = static_cast<char*>(std::calloc(258, 1));
  if (*name == nullptr) return vak::VK_OUT_OF_SVMEM;
  const std::string owner = lower(registration->table_owner), table = lower(registration->table_name),
                    column = lower(registration->rowid_column);
  const std::string bare = owner + "_" + table + "_rowid_update";
  std::snprintf(*name, 258, "%s.%s", owner.c_str(), bare.c_str());
  // The names go into the DDL unquoted, so each part, and the joined procedure name, must pass as
  // an identifier before the statement is built.
  if (!db_is_sql_identifier(owner) || !db_is_sql_identifier(table) || !db_is_sql_identifier(column) ||
      !db_is_sql_identifier(bare))
    return vak::VK_INVALID_IDENTIFIER;
  // With lowid 100, highid 250 and startid 1 the loop skips 100 rows, takes the next 150 and
  // numbers them 1 to 150; a highid at or below lowid takes none.
  const std::string qualified = owner + "." + table;
  // The rows at the positions asked for, read once in ctid order; each is
  // rewritten by the ctid it had when read.
  const std::string sql =
      "CREATE OR REPLACE PROCEDURE " + std::string(*name) +
      " (lowid integer, highid integer, startid integer) LANGUAGE plpgsql AS $vak$ DECLARE r record; "
      "new_rowid integer := startid; BEGIN FOR r IN SELECT ctid AS c FROM " +
      qualified +
      " ORDER BY ctid OFFSET GREATEST(lowid, 0) LIMIT GREATEST(highid - GREATEST(lowid, 0), 0) LOOP UPDATE " +
      qualified + " SET " + column +
      " = new_rowid WHERE ctid = r.c; new_rowid := new_rowid + 1; END LOOP; "
      "END $vak$";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}
