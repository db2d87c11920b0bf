// The operations of the session commands.
#include "vakworker/session.h"

#include <cstdlib>
#include <cstring>

#include "base/records.h"
#include "dbcore/rules.h"
#include "dbcore/transaction.h"
#include "svrsys/status.h"
#include "vakworker/registrations.h"
#include "vakworker/server_handle.h"
#include "vakworker/stream_state.h"

// Carries out the session commands on a connection's handle: message texts, application ids, user
// transactions, autocommit and the choice of database. The user_trans_open flag is the state that
// ties them together: user_trans_start raises it, and user_trans_end lowers it for commit and
// rollback alike, then has the registrations written meanwhile settled. Where a database call
// fails, its error record is copied to the handle for the client to fetch.
int message_text_get(const server_handle* handle, int32_t code, std::string* text) {
  const MESSAGE_FILE& m = handle->messages;
  if (m.text == nullptr) return vak::VK_NO_LOCALIZED_MESSAGES;
  // Warnings -1000.. are counted from -1000, errors from 0; a code that
  // selects no entry of the file has no text (the table has nothing past its
  // last entry to read).
  char* const* entries = m.errors;
  // Negated in 64 bits, since the lowest int32_t has no positive counterpart in 32. Code -5
  // selects error 5, code -1003 warning 3.
  int64_t index = -static_cast<int64_t>(code);
  int32_t count = m.error_count;
  if (code < -999) {
    entries = m.warnings;
    index = -static_cast<int64_t>(code) - 1000;
    count = m.warning_count;
  }
  if (entries == nullptr || index < 0 || index >= count) return vak::VK_INVALID_PARAM_VALUE;
  const char* p = entries[index];
  // A text ends where the next one starts, so the table needs a pointer behind its last counted
  // entry too.
  const char* const end = entries[index + 1];
  text->clear();
  while (p < end && *p != '\0') {
    // Drops the carriage return only; the line feed is judged on the next turn.
    if (*p == '\r' && p + 1 < end && p[1] == '\n') {
      ++p;
      continue;
    }
    if (*p == '\n') {
      if (p + 1 < end && p[1] == '+') {
        p += 2;  // a continuation: the line end and its "+" go
        continue;
      }
      break;
    }
    text->push_back(*p++);
  }
  if (text->size() > kMessageTextMax) text->resize(kMessageTextMax);
  return 0;
}

int app_ids_set(server_handle* handle, int32_t* ids, int32_t count) {
  // The handle owns the array, so ids must come from malloc. A null ids clears the list, whatever
  // count says.
  std::free(handle->app_ids);
  handle->app_ids = ids;
  handle->app_id_count = ids != nullptr ? count : 0;
  return 0;
}

bool app_id_required(const server_handle* handle, const REGISTRATION* registration, int32_t flag) {
  return (registration->object_flags & flag) != 0 && handle->app_id_count <= 0;
}

int user_trans_start(server_handle* handle) {
  if (handle->read_only != 0) return handle->read_only_code;
  if (handle->user_trans_open != 0) return vak::VK_TRANS_IN_PROGRESS;
  const int rc = DB_trans_user_start(handle->db);
  if (rc == 0) {
    // From here on operation_update_start and operation_update_commit leave the transaction alone.
    handle->user_trans_open = 1;
  } else {
    handle->user_trans_open = 0;
    handle->xerr = handle->db->xerr;
  }
  return rc;
}

namespace {

int user_trans_end(server_handle* handle, int (*end)(db_connection*)) {
  if (handle->read_only != 0) {
    handle->user_trans_open = 0;
    return handle->read_only_code;
  }
  const int rc = end(handle->db);
  if (rc != 0) handle->xerr = handle->db->xerr;
  // Lowered even when the end failed, so a new transaction can be started afterwards.
  handle->user_trans_open = 0;
  registration_writes_settle(handle);
  return rc;
}

}  // namespace

// A transaction that does not commit takes the marks of its versioned
// edits along: the streams forget them, and their next edits mark again.
int user_trans_commit(server_handle* handle) {
  const int rc = user_trans_end(handle, DB_trans_user_commit);
  if (rc != 0) stream_state_marks_forget(handle);
  return rc;
}
int user_trans_rollback(server_handle* handle) {
  // Forgotten before the rollback and whatever its result, whereas a commit drops the marks only
  // when it fails.
  stream_state_marks_forget(handle);
  return user_trans_end(handle, DB_trans_user_rollback);
}

int trans_set_autocommit(server_handle* handle, int32_t interval) {
  if (handle->read_only != 0) return handle->read_only_code;
  return DB_trans_set_autocommit(handle->db, interval);
}

int database_get_list(server_handle* handle, int32_t* count, char*** list) {
  const int rc = DB_database_list(handle->db, count, list);
  if (rc != 0) handle->xerr = handle->db->xerr;
  return rc;
}

int database_use(server_handle* handle, const char* name) {
  const int rc = DB_database_use(handle->db, name);
  if (rc != 0) handle->xerr = handle->db->xerr;
  return rc;
}

int dbms_info_get(server_handle*, int32_t* dbms_id, int32_t* properties) {
  *dbms_id = DB_dbms_get_id();
  *properties = DB_dbms_get_properties();
  return 0;
}
