// Default and user transactions of a connection, the commit interval and the
// compress mode. Every connection runs with autocommit off: these operations
// decide when its work is committed.
#pragma once

#include <cstdint>
#include <functional>

struct db_connection;

// Default-transaction steps: inside a user transaction 0 at once, otherwise
// commit (0 or -51).
int DB_trans_def_start(db_connection* connection);
int DB_trans_defwr_start(db_connection* connection);
int DB_trans_updt_start(db_connection* connection);
int DB_trans_updt_commit(db_connection* connection);
// Clears the extended-error code, then as DB_trans_def_start.
int DB_trans_def_commit(db_connection* connection);
// Outside a user transaction, rolls back; otherwise 0.
int DB_trans_updt_rollback(db_connection* connection);

int DB_trans_user_start(db_connection* connection);
int DB_trans_user_commit(db_connection* connection);
int DB_trans_user_rollback(db_connection* connection);

// Switches autocommit off again and sets the commit interval. 0.
int DB_trans_set_autocommit(db_connection* connection, int32_t interval);
// Called after each row of a load: commits outside a user transaction, and
// inside one on every interval-th call. 0 or -51.
int DB_trans_auto_commit_control(db_connection* connection);
int db_in_user_transaction(db_connection* connection);
// A unit of the connection's own, for an operation of several steps that
// must commit or roll back whole: from its start (which commits what was
// pending) to its end, the default-transaction steps, the commit interval
// and the statement helpers commit nothing, as inside a user transaction;
// the end commits the unit (commit set) or rolls it back. Inside a user
// transaction (or another unit) the start opens nothing and the end does
// nothing: the steps are part of the enclosing transaction. 0 or -51.
int DB_trans_unit_start(db_connection* connection);
int DB_trans_unit_end(db_connection* connection, int commit);
// The commit mode of a grant or revoke: DB_NO_COMMIT inside a unit of
// db_in_ddl_unit, else DB_COMMIT.
int db_ddl_commit_mode(const db_connection* connection);
// Runs `work` (0 or a status), the statements of one grant or revoke over
// several objects, as one unit. A DDL statement commits what was pending,
// inside a user transaction too; so does the unit's start, unless a unit is
// open already (the statements then belong to it). Statements run with
// db_ddl_commit_mode commit nothing while it is open; the unit is committed
// whole when `work` gives 0, rolled back whole otherwise. The first
// failure's code (-51 for the start or the end).
int db_in_ddl_unit(db_connection* connection, const std::function<int()>& work);
// Commits now, inside a user transaction too. 0 or -51.
int DB_trans_release_requests(db_connection* connection);
void DB_trans_set_rollback_notifier();
int DB_trans_set_compress_mode(db_connection* connection, int mode);

// Rows of a load that may still go in before DB_trans_auto_commit_rows
// commits inside a user transaction: the rest of the interval; without a
// user transaction or an interval, INT32_MAX (any number, one commit).
int32_t DB_trans_rows_before_commit(db_connection* connection);
// DB_trans_auto_commit_control for `rows` rows that went in together, with
// the commit where the rows one by one would have made the last one: at once
// outside a user transaction, inside one when the interval is reached. A
// caller keeps `rows` within DB_trans_rows_before_commit so that no commit
// is skipped. 0 or -51.
int DB_trans_auto_commit_rows(db_connection* connection, int32_t rows);

// A load's rows outside a user transaction: rows that went in whole are
// counted and committed together once the commit interval is reached, not
// at once (a commit waits for the log's flush to disk; one per interval is
// what makes a load fast). Until then they wait in the open transaction,
// and whoever puts them there settles them before anything else can end
// that transaction: DB_trans_load_settle commits them, so a rollback never
// takes rows that went in whole. Inside a user transaction, or without an
// interval, as DB_trans_auto_commit_rows. Every commit and rollback of the
// connection clears the count. 0 or -51.
int DB_trans_load_rows(db_connection* connection, int32_t rows);
// The rows of DB_trans_load_rows not committed yet.
int32_t DB_trans_load_pending(const db_connection* connection);
// Rows that DB_trans_load_rows takes before it commits outside a user
// transaction: the rest of the interval (at least 1); INT32_MAX inside a
// user transaction (its own interval applies) or without an interval.
int32_t DB_trans_load_room(const db_connection* connection);
// Commits the waiting rows of DB_trans_load_rows; 0 at once when none wait.
// 0 or -51.
int DB_trans_load_settle(db_connection* connection);
