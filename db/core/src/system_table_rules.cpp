// Rules shared by the system-table operations.
#include "system_table_rules.h"

#include <cstring>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/sqlstate.h"
#include "svrsys/status.h"

namespace dbcore::systab {

// A slot outside 0 to 10 is no error: the statement comes back as it was, as it does for a null
// storage. The read is bounded by the slot's array size, so a text that fills its array without a
// terminator is still taken whole.
std::string with_storage(std::string sql, const vorede_system_params* storage, int slot) {
  if (storage == nullptr || storage->hit_count < 100 || slot < 0 || slot > 10) return sql;
  const char* text = storage->storage[slot];
  const std::size_t n = strnlen(text, sizeof storage->storage[slot]);
  if (n == 0) return sql;
  sql += ' ';
  sql.append(text, n);
  return sql;
}

int run_create(db_connection* connection, const std::string& sql) {
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

// With commit set, the no-row case still ends through db_commit_work, and the code of that commit
// becomes the result. Without it DB_NO_DATA simply turns into 0.
int run_repair(db_connection* connection, const std::string& sql, bool commit) {
  const int r = db_execute_ddlsql(connection, sql.c_str(), 0, commit ? DB_COMMIT : DB_NO_COMMIT);
  if (r == DB_NO_DATA && commit) return db_commit_work(connection);  // a repair that found no row to change
  return r == DB_NO_DATA ? 0 : r;
}

int run_probe(db_connection* connection, const std::string& sql) {
  return db_execute_ddlsql(connection, sql.c_str(), 0, DB_NO_COMMIT);
}

// Stops at the first grant that fails. Both go through run_create with DB_COMMIT, so they are two
// separate commits and not one step.
int grant_select(db_connection* connection, const std::string& qualified_name) {
  if (const int r = run_create(connection, "GRANT USAGE ON SCHEMA vak TO PUBLIC"); r != 0) return r;
  return run_create(connection, "GRANT SELECT ON " + qualified_name + " TO PUBLIC");
}

int prepare_probe(db_connection* connection, const std::string& sql, std::string* tested) {
  db_cli cli;
  db_cli_init(connection, &cli);
  const int r = db_cli_prepare(&cli, sql.c_str());
  // The SQLSTATE lives in cli, so it has to be read before db_cli_free. On success *tested keeps
  // what the caller had in it.
  if (r != 0 && tested != nullptr) *tested = db_tested_state(cli.sqlstate);
  db_cli_free(&cli);
  return r;
}

int query_int(db_connection* connection, const std::string& sql, int32_t* out, bool* null_or_none,
              bool keep) {
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t value = 0;
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &value, sizeof value, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  *null_or_none = r == vak::VK_FINISHED || (r == 0 && indicator == SQL_NULL_DATA);
  // The end of the rows is already noted in *null_or_none, so it counts as success from here on.
  if (r == vak::VK_FINISHED) r = 0;
  // For NULL or no row *out is left alone, and a default set by the caller survives.
  if (r == 0 && !*null_or_none) *out = value;
  // A missing table keeps its own code, so callers can tell it apart; other failures become
  // VK_DBMS_ERROR. The error is copied from cli to the connection before cli is freed.
  if (r != 0 && r != vak::VK_TABLE_NOEXIST) {
    if (keep) db_cli_error_to_instance(connection, &cli);
    r = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  return r;
}

// A query that fails also answers false, and its error is not kept in the connection.
bool relation_exists(db_connection* connection, const char* name) {
  int32_t n = 0;
  bool none = false;
  const std::string sql =
      "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace s ON "
      "s.oid = c.relnamespace WHERE s.nspname = 'vak' AND c.relname = " +
      db_sql_literal(name);
  return query_int(connection, sql, &n, &none, false) == 0 && n > 0;
}

// The callback must fit its name and the terminator into 228 bytes. The buffer starts zeroed, so a
// callback that writes nothing gives an empty string.
std::string qualified(void (*name)(db_connection*, char*), db_connection* connection) {
  char out[228] = {};
  name(connection, out);
  return out;
}

}  // namespace dbcore::systab
