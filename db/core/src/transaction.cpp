// Transactions. Inside a user transaction the default-transaction steps
// commit nothing; the interval control commits every N rows of a load.
#include "dbcore/transaction.h"

#include <algorithm>
#include <cstdint>

#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "svrsys/status.h"

namespace {

// Inside a user transaction or a unit nothing is committed before its end.
bool held(const db_connection* connection) {
  return connection->user_transaction != 0 || connection->unit_open != 0;
}

}  // namespace

// Starting means committing what is pending, so that the statements that follow form a new
// transaction. While held it does nothing and returns 0.
int DB_trans_def_start(db_connection* connection) {
  if (held(connection)) return 0;
  return db_commit_ddlsql(connection);
}

int DB_trans_defwr_start(db_connection* connection) { return DB_trans_def_start(connection); }
int DB_trans_updt_start(db_connection* connection) { return DB_trans_def_start(connection); }
// Commit and start are the same operation here: both end the pending work, unless it is held.
int DB_trans_updt_commit(db_connection* connection) { return DB_trans_def_start(connection); }

// The stored error code is cleared even when the commit itself is held back.
int DB_trans_def_commit(db_connection* connection) {
  connection->xerr.code = 0;
  return DB_trans_def_start(connection);
}

int DB_trans_updt_rollback(db_connection* connection) {
  if (held(connection) || !connection->transactions_supported) return 0;
  return db_rollback_ddlsql(connection);
}

int DB_trans_user_start(db_connection* connection) {
  // This must come before the flag is set: with user_transaction at 1, held would turn the commit
  // into nothing and earlier work would slip into the user's transaction.
  const int result = DB_trans_def_start(connection);
  connection->user_transaction = 1;
  connection->operation_counter = 0;
  return result;
}

int DB_trans_user_commit(db_connection* connection) {
  connection->user_transaction = 0;
  const int result = db_commit_ddlsql(connection);
  connection->operation_counter = 0;
  return result;
}

int DB_trans_user_rollback(db_connection* connection) {
  // Cleared first, because DB_trans_updt_rollback does nothing while a user transaction is marked.
  connection->user_transaction = 0;
  const int result = DB_trans_updt_rollback(connection);
  connection->operation_counter = 0;
  return result;
}

// Switches the driver to manual commit when there is a handle. An interval of 0 or less turns off
// the interval commits inside a user transaction.
int DB_trans_set_autocommit(db_connection* connection, int32_t interval) {
  if (connection->hdbc != nullptr)
    SQLSetConnectAttr(connection->hdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
  connection->commit_interval = interval;
  return 0;
}

// Called once per operation. Outside a user transaction each call commits, unless a unit is open.
// Inside one with interval 3, the first two calls only count; the third resets the counter and
// commits.
int DB_trans_auto_commit_control(db_connection* connection) {
  if (connection->unit_open != 0) return 0;
  if (!connection->user_transaction) return db_commit_ddlsql(connection);
  if (connection->commit_interval <= 0) return 0;
  if (++connection->operation_counter < connection->commit_interval) return 0;
  connection->operation_counter = 0;
  return db_commit_ddlsql(connection);
}

int db_in_user_transaction(db_connection* connection) { return connection->user_transaction; }

int DB_trans_unit_start(db_connection* connection) {
  if (held(connection)) return 0;
  // What was pending before the unit is not part of it.
  const int result = db_commit_ddlsql(connection);
  // The unit opens only if the earlier work could be committed. Inside a user transaction none is
  // opened, and DB_trans_unit_end then finds nothing to end.
  if (result == 0) connection->unit_open = 1;
  return result;
}

int DB_trans_unit_end(db_connection* connection, int commit) {
  if (connection->unit_open == 0) return 0;
  connection->unit_open = 0;
  return commit != 0 ? db_commit_ddlsql(connection) : db_rollback_ddlsql(connection);
}

// Lets DDL statements inside a unit leave the commit to the unit's end.
int db_ddl_commit_mode(const db_connection* connection) {
  return connection->unit_open != 0 ? DB_NO_COMMIT : DB_COMMIT;
}

int db_in_ddl_unit(db_connection* connection, const std::function<int()>& work) {
  // A nested call joins the open unit, and the outermost call decides on commit or rollback.
  if (connection->unit_open != 0) return work();
  if (const int r = db_commit_ddlsql(connection); r != 0) return r;
  connection->unit_open = 1;
  const int r = work();
  const int end = DB_trans_unit_end(connection, r == 0 ? 1 : 0);
  // The failure of the work outranks the result of the rollback that followed it.
  return r != 0 ? r : end;
}

int DB_trans_release_requests(db_connection* connection) { return db_commit_ddlsql(connection); }

void DB_trans_set_rollback_notifier() {}

// A non-zero mode only sets the flag. Mode 0 also deletes the lineage rows whose name no state
// uses any more; finding none is a success.
int DB_trans_set_compress_mode(db_connection* connection, int mode) {
  if (mode != 0) {
    connection->compress_mode = 1;
    return 0;
  }
  connection->compress_mode = 0;
  const int result = db_execute_ddlsql(connection,
                                       "DELETE FROM vak.state_lineages WHERE  lineage_name NOT IN (SELECT  "
                                       "s.lineage_name FROM   vak.states s)",
                                       0, DB_COMMIT);
  return result == 0 || result == 1 || result == DB_NO_DATA ? 0 : result;
}

// INT32_MAX stands for no limit. With interval 100 and 40 operations counted the answer is 60, and
// it never falls below 1.
int32_t DB_trans_rows_before_commit(db_connection* connection) {
  if (!connection->user_transaction || connection->commit_interval <= 0) return INT32_MAX;
  return std::max(connection->commit_interval - connection->operation_counter, 1);
}

int DB_trans_auto_commit_rows(db_connection* connection, int32_t rows) {
  if (rows <= 0) return 0;
  if (!connection->user_transaction || connection->commit_interval <= 0)
    return DB_trans_auto_commit_control(connection);
  // The control call adds the last row itself, hence rows - 1. With interval 100, counter 40 and
  // 60 rows, the sum is 99 here and 100 there, which commits. Rows beyond the interval are not
  // carried over.
  connection->operation_counter += rows - 1;
  return DB_trans_auto_commit_control(connection);
}

int DB_trans_load_rows(db_connection* connection, int32_t rows) {
  if (rows <= 0 || connection->unit_open != 0) return 0;
  // load_rows serves only loads outside a user transaction that have an interval; the rest goes by
  // the operation counter or commits at once.
  if (connection->user_transaction || connection->commit_interval <= 0)
    return DB_trans_auto_commit_rows(connection, rows);
  connection->load_rows += rows;
  // With interval 1000, a first batch of 600 only counts and a second one reaches 1200 and
  // commits. Batches are never split.
  if (connection->load_rows < connection->commit_interval) return 0;
  return db_commit_ddlsql(connection);
}

int32_t DB_trans_load_pending(const db_connection* connection) { return connection->load_rows; }

int32_t DB_trans_load_room(const db_connection* connection) {
  if (connection->user_transaction || connection->unit_open != 0 || connection->commit_interval <= 0)
    return INT32_MAX;
  // At least 1, so a caller that sizes its batches by this still moves on.
  return std::max(connection->commit_interval - connection->load_rows, 1);
}

// Commits the rows of a load that did not fill the interval; with none counted it does nothing.
int DB_trans_load_settle(db_connection* connection) {
  if (connection->load_rows <= 0) return 0;
  return db_commit_ddlsql(connection);
}
