// The log-file system of one connection and the helpers its files share.
// Not exported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "support/bound_statement.h"

struct db_connection;

namespace dbcatalog {

inline constexpr int kLogBlock = 100;

// One open log file of the connection.
struct LogHandle {
  int32_t number = 0;
  LOGFILE record{};
  int32_t mode = 0;
  std::string database, owner, name;       // the split log-file name
  std::unique_ptr<BoundStatement> insert;  // write modes
  std::unique_ptr<BoundStatement> remove;  // made at the first removal
  std::unique_ptr<BoundStatement> reader;  // read mode, made at the first read
  bool removals_pending = false;
  int32_t ids[kLogBlock] = {};
  SQLLEN indicators[kLogBlock] = {};
  int32_t total = 0;
  int32_t buffered = 0;
  int32_t position = 0;  // reading: the next id of the row set in the buffer
  int32_t last_status = 0;
};

struct LogState {
  bool initialised = false;
  int32_t tag = 0;
  int32_t handle_counter = 0;
  std::vector<std::unique_ptr<LogHandle>> handles;  // newest first
  // The temporary log files this connection made: DB_log_end removes these
  // and no others, also when other connections of the process share the tag.
  std::vector<int32_t> made_temporary;
};

// The connection's log-file state (made at the first use; null without
// memory), and the state only when initialised.
LogState* log_state(db_connection* connection);
LogState* ready_log_state(db_connection* connection);

struct LogName {
  std::string database, owner, name;
};

// Splits a log-file name (see dbcatalog/logfiles.h). 0 or -66.
int split_log_name(db_connection* connection, const char* text, LogName* out);
// Owner may be written by the current user (the owner, case-sensitive, or vak).
bool may_write_log(db_connection* connection, const std::string& owner);
// Splits the name of a log file the current user may write: 0, -66 for a
// name that does not split, -44 when the owner is another user.
int split_writable_log_name(db_connection* connection, const char* text, LogName* out);
// "<owner>.<owner>_vak_logfiles" / "_vak_logfile_data" / the id function.
// 0 or -322.
int logfiles_table(db_connection* connection, const std::string& owner, std::string* out);
int data_table(db_connection* connection, const std::string& owner, std::string* out);
int id_function(db_connection* connection, const std::string& owner, std::string* out);

// The log-file rows of owner that match a WHERE condition (with its bound
// parameters), filled into records. 0, -37, -51 (recorded), -12.
int log_select(db_connection* connection, const std::string& owner, const std::string& condition,
               std::initializer_list<Param> params, std::vector<LOGFILE>* out);
// A new id from the owner's sequence. 0 or -51 (recorded).
int next_log_id(db_connection* connection, const std::string& owner, int32_t* out);
// Runs one statement of the log-file tables: no row touched gives -43, a
// refused privilege -44; commit (outside a user transaction) when asked.
int log_execute(db_connection* connection, const std::string& sql, std::initializer_list<Param> params,
                bool commit);
// Gives the log file a new data id (its rows go, with flag 8, or stay as
// orphans). 0 or a status.
int renew_data_id(db_connection* connection, const std::string& owner, LOGFILE* record);
// Removes a log file by name (checks, row and, with flag 8, its data).
int remove_log(db_connection* connection, const char* name);
// Copies the distinct ids of source into target (uncommitted).
int copy_rows(db_connection* connection, const std::string& source_owner, const std::string& target_owner,
              const LOGFILE& source, const LOGFILE& target);
// Whether a handle of the connection is on that log file.
bool log_is_open(LogState* state, const LogName& name);
LogHandle* find_handle(LogState* state, int32_t number);
// Writes the buffered additions / removals of a write handle.
int flush_adds(db_connection* connection, LogHandle* handle);
int flush_deletes(db_connection* connection, LogHandle* handle);
// Forgets a temporary log file the connection made.
void forget_temporary(LogState* state, int32_t logfile_id);

}  // namespace dbcatalog
