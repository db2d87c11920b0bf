// Log files: named sets of row ids of a registered table or layer, kept in
// two tables per user (<user>.<user>_vak_logfiles, one row per log file, and
// <user>.<user>_vak_logfile_data, one row per id) and reached through
// numbered handles of a connection.
//
// A log-file name is [database:][owner.]name; a backslash, "|", ",", ";",
// "!" or blank (the first of these that occurs, at its last occurrence)
// may stand for the dot, so joe\sel, "joe sel" and 'joe'.Sel all name joe's
// log file sel. Names are kept in lower case.
//
// Every operation but the table test and creation, the grants, DB_log_init
// and DB_log_end returns -44 before DB_log_init and after DB_log_end.
// Writes (create, delete, alter, open for writing, combine into, copy into,
// sort) are allowed to the owner and to the administrative user vak (-44
// otherwise). Nothing here commits inside a user transaction, so a rollback
// undoes it; outside one, flushes, deletes and reads commit, while create,
// alter, emptying, copy and db_log_add_query leave their last rows to
// the caller's next commit.
#pragma once

#include <cstdint>
#include <string>

#include "base/records.h"

struct db_connection;

// LOGFILE flags.
inline constexpr int32_t DB_LOG_PERSISTENT = 1;     // clear: temporary, removed at the connection's end
inline constexpr int32_t DB_LOG_ROWID_VALUES = 2;   // ids are values of the registered row-id column
inline constexpr int32_t DB_LOG_LAYER = 4;          // the target is a layer
inline constexpr int32_t DB_LOG_DATA_WITH_LOG = 8;  // data rows are deleted with the log file

// Open modes.
inline constexpr int32_t DB_LOG_READ = 0;
inline constexpr int32_t DB_LOG_WRITE_EMPTY = 1;   // empty it first (created when missing)
inline constexpr int32_t DB_LOG_WRITE_APPEND = 2;  // it must exist
inline constexpr int32_t DB_LOG_WRITE_NEW = 3;     // it must not exist

// Set operations of DB_log_combine.
inline constexpr int32_t DB_LOG_INTERSECT = 1;
inline constexpr int32_t DB_LOG_UNION = 2;
inline constexpr int32_t DB_LOG_DIFFERENCE = 3;  // first minus second
inline constexpr int32_t DB_LOG_SYMDIFF = 4;

// Size of the buffer DB_log_make_name writes (a made name is at most 24
// characters longer than the user name).
inline constexpr int DB_LOG_NAME_SIZE = 226;

// --- Tables and the log-file system of a connection -----------------------

// 0 when the current user's two tables and its id function exist, else -37.
int DB_log_system_tables_exist(db_connection* connection);
// Makes the current user's tables, indexes, id sequence and function
// (storage from the VOREDE keyword LOGFILE_<user> and LOGFILE_DEFAULTS);
// what exists already counts as made. 0, -288 (a message says which step
// failed), -66, or the keyword resolution's failure.
int DB_log_system_tables_create(db_connection* connection);
// Starts the connection's log-file system: computes the session tag and
// removes the user's temporary log files whose process has gone. 0.
int DB_log_init(db_connection* connection);
// Ends it: removes the temporary log files this connection made, deletes
// orphaned data rows, releases every handle without writing its buffer. 0.
int DB_log_end(db_connection* connection);
// The session tag: (server id % 10000) * 10000 + (start time % 10000) of
// the connection's process (0 before DB_log_init).
int32_t db_log_session_tag(db_connection* connection);

// --- Whole log files ------------------------------------------------------

// A new name "'<user>'.XX<8-digit tag>_<n>" (n counts up per process, so
// connections of one process never make the same name). out holds at least
// DB_LOG_NAME_SIZE bytes. 0 or -44.
int DB_log_make_name(db_connection* connection, char* out);
// Creates the log file the record names for its table (record.target_table,
// or record.registration when its id is set); fills its ids, tag, layer and
// qualified names. 0, -44, -66, -37 (table not registered, layer unknown),
// -186 (flag 2 without a row-id column), -252 (the name exists), or -51.
int DB_log_create(db_connection* connection, LOGFILE* record);
// 0, -44, -66, -253 (open on this connection), -43 (no such log file), -51.
int DB_log_delete(db_connection* connection, const char* name);
// Changes the flags of the log file (by the record's name and log-file id).
// 0, -44, -66, -43, -51.
int DB_log_alter(db_connection* connection, const LOGFILE* record);
// 0, -44, -66, -43, -12, -51.
int DB_log_get_by_name(db_connection* connection, const char* name, LOGFILE* out);
// The owner's (empty or null: the current user's) log files, or those of one
// table: one calloc'ed array freed by the caller with std::free (null with a
// count of 0). 0, -44, -66, -12, -51; by table also the lookup's status.
int DB_log_get_by_owner(db_connection* connection, const char* owner, LOGFILE** out, int32_t* count);
int DB_log_get_by_table(db_connection* connection, const char* owner, const char* table, LOGFILE** out,
                        int32_t* count);
// SELECT on the owner's two tables and EXECUTE on the id function, granted
// to or revoked from grantee (the EXECUTE right stays on revoke). 0, -44
// when the caller is neither the owner nor vak, or the first failure.
int DB_log_grant_access(db_connection* connection, const char* owner, const char* grantee);
int DB_log_revoke_access(db_connection* connection, const char* owner, const char* grantee);

// --- Handles and id lists -------------------------------------------------

// Opens the log file for reading or writing (modes above); the record is
// replaced by the stored one. 0 and a handle number > 0; -44, -65, -66, -252,
// -46 (a write open of a log file with a handle here), -43, -12, -51.
int DB_log_open(db_connection* connection, LOGFILE* record, int32_t mode, int32_t* handle);
// Writes what a write handle buffers and releases it (gone in any case).
// The flush status, -44, -45.
int DB_log_close(db_connection* connection, int32_t handle);
// Buffers ids (those <= 0 are skipped), written 100 at a time. 0, -44, -45,
// -66, -51.
int DB_log_add_id_list(db_connection* connection, int32_t handle, const int32_t* ids, int32_t count);
// What a write handle buffers: written (keep set; inside a unit or a user
// transaction it stays part of it), or dropped unwritten (keep 0). 0, -44,
// -45, -51.
int db_log_settle(db_connection* connection, int32_t handle, int keep);
// Moves ids out of the log file (their rows go to data id -1). 0, -44, -45,
// -66, -51.
int DB_log_delete_id_list(db_connection* connection, int32_t handle, const int32_t* ids, int32_t count);
// Up to maximum distinct ids of a read handle. 0 while more may follow; -4
// with the last ids (and on every later call, with none); -44, -45, -66,
// -51.
int DB_log_get_id_list(db_connection* connection, int32_t handle, int32_t maximum, int32_t* ids,
                       int32_t* count);
// A copy of the handle's record. 0, -44, -45, -66.
int DB_log_get_by_fdes(db_connection* connection, int32_t handle, LOGFILE* out);
// Appends the row ids a query selects: "SELECT <row-id column> FROM <the
// log file's table>" or, with a FROM list, "<table>.<row-id column> FROM
// <from>", with " WHERE <condition>". The FROM list and condition are SQL
// the caller builds and vouches for. 0, -44, -45, -12, or a DBMS status.
int db_log_add_query(db_connection* connection, int32_t handle, const char* from, const char* condition);
// The number of distinct ids (this connection's buffered writes included).
// 0, -44, -66, -51.
int DB_log_count(db_connection* connection, const LOGFILE* record, int32_t* count);

// --- Set operations -------------------------------------------------------

// result = first op second (operations above); the result may be one of the
// inputs, whose contents are then replaced. The inputs must target the same
// table in the same way. 0 and the result's count; -44, -66, -252 (result
// exists and is not an input), -253 (an input is open here), or a step's
// status (the result is removed again after a failure).
int DB_log_combine(db_connection* connection, const char* first, const char* second, const char* result,
                   int32_t operation, int32_t* count);
// target = a copy of source (an existing target is replaced). 0, -44, -66,
// -253, or a step's status.
int DB_log_copy(db_connection* connection, const char* source, const char* target);
// Removes duplicate ids (extra rows move to data id -1) and counts. 0, -44,
// -65, -66, -253, -51.
int DB_log_sort(db_connection* connection, const char* name, int32_t* count);

// --- Helpers for the data path --------------------------------------------

// Splits a log-file name (separators above; owner defaults to the current
// user, database to the current one; name folded to lower case) into
// buffers of 32, 32 and 160 bytes. 0 or -66.
int db_log_split_name(db_connection* connection, const char* name, char* database, char* owner,
                      char* logname);
// The owner's data table as SQL names it ("<owner>.<owner>_vak_logfile_data").
// 0 or -322.
int db_log_data_table(db_connection* connection, const char* owner, std::string* out);
// The restriction of a query to a log file's ids:
// "<column> IN (SELECT vak_row_id FROM <data table> WHERE logfile_data_id = <id>)".
// The connection's write handles on that log file are flushed first.
// column is [table.]column of plain identifiers. 0, -44, -66, -322, -43, -51.
int db_log_restriction_sql(db_connection* connection, const char* name, const char* column, std::string* out);
// Writes ids into a new temporary log file of the connection (its data
// goes with it) under a made name, for SQL that needs a long id list; target
// may be null (no table). The record describes the log file; remove it with
// DB_log_delete when done (DB_log_end removes it otherwise). 0 or a status
// of the steps.
int db_log_write_temporary(db_connection* connection, const REGISTRATION* target, const int32_t* ids,
                           int32_t count, LOGFILE* out);
