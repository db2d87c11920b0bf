// The session commands: error retrieval, user transactions, Shutdown,
// database list and use, commit interval, release and time, DBMS facts,
// application ids and the client's release.
#include <cstdlib>
#include <ctime>
#include <string>

#include "dbcore/connection.h"
#include "dbcore/rules.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "svrsys/status.h"
#include "vakworker/dispatch.h"
#include "vakworker/server_handle.h"
#include "vakworker/session.h"
#include "vakworker/worker.h"

namespace vak::worker {
namespace {

// A request record that cannot be read: the answer is -10.
int request_failed(server_handle* h) {
  return_code_write(h->channel, VK_NET_FAILURE);
  return VK_NET_FAILURE;
}

// An error record as GetConnectionError and GetstreamError send it: the code,
// and only when it is not 0 the DBMS code and the two texts.
int write_xerr(server_handle* h, const db_xerr& e) {
  // This code describes the error being reported, not this command: once the record is sent the
  // handler returns 0, even if the code is nonzero.
  return_code_write(h->channel, e.code);
  if (e.code == 0) return 0;
  if (CH_write_long(h->channel, e.native) != 0 || CH_write_string(h->channel, e.message) != 0 ||
      CH_write_string(h->channel, e.text) != 0) {
    return VK_NET_FAILURE;
  }
  return 0;
}

// A status, a count and that many texts, all written whatever the status.
int write_text_list(server_handle* h, int status, int32_t count, char** list) {
  // The client reads a count after a failed status too, so it is forced to 0 and no entry of the
  // list is touched.
  if (status != 0) count = 0;
  int rc =
      CH_write_long(h->channel, status) == 0 && CH_write_long(h->channel, count) == 0 ? 0 : VK_NET_FAILURE;
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    if (CH_write_string(h->channel, list[i]) != 0) rc = VK_NET_FAILURE;
  }
  // Freed only after a 0 status, and after the loop has finished with the entries. The status
  // itself is not returned: rc tells only whether the writing worked.
  if (status == 0) db_free_string_array(nullptr, list, count);
  if (rc != 0) return_code_write(h->channel, VK_NET_FAILURE);
  return rc;
}

int SV_get_connection_error(server_handle* h) {
  db_xerr e;
  return write_xerr(h, *server_xerr_get(&e, h));
}

int SV_get_connection_error_string(server_handle* h) {
  int32_t code = 0;
  if (CH_read_long(h->channel, &code) != 0) return request_failed(h);
  std::string text;
  const int rc = message_text_get(h, code, &text);
  return_code_write(h->channel, rc);
  // A nonzero code ends the reply, so the client must read a text only after a 0.
  if (rc != 0) return rc;
  return CH_write_string(h->channel, text.c_str()) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_get_stream_error(server_handle* h) {
  int32_t id = 0;
  if (CH_read_long(h->channel, &id) != 0) return request_failed(h);
  const server_stream* s = stream_find(h, id);
  if (s == nullptr) {
    return_code_write(h->channel, VK_STREAM_NOEXIST);
    return VK_STREAM_NOEXIST;
  }
  db_xerr e;
  return write_xerr(h, *stream_xerr_get(&e, s));
}

int answer(server_handle* h, int rc) {
  return_code_write(h->channel, rc);
  return rc;
}

int SV_begin_transaction(server_handle* h) { return answer(h, user_trans_start(h)); }
int SV_commit_transaction(server_handle* h) { return answer(h, user_trans_commit(h)); }
int SV_rollback_transaction(server_handle* h) { return answer(h, user_trans_rollback(h)); }

int SV_shutdown(server_handle* h) {
  // The handle is closed first because server_exit ends the process and does not come back, which
  // is why no return statement follows. This handler writes no return code itself.
  server_handle_close(h);
  server_exit(kExitShutdown);
}

int SV_database_list(server_handle* h) {
  int32_t count = 0;
  char** list = nullptr;
  const int rc = database_get_list(h, &count, &list);
  return_code_write(h->channel, rc);
  if (rc != 0) return rc;
  int result = 0;
  // A count that cannot be written is followed by a second code, while a name that fails later
  // only sets the result. Either way no further names are written and the list is freed below.
  if (CH_write_long(h->channel, count) != 0) {
    return_code_write(h->channel, VK_NET_FAILURE);
    result = VK_NET_FAILURE;
  }
  for (int32_t i = 0; result == 0 && i < count; ++i) {
    if (CH_write_dynamic_string(h->channel, list[i]) != 0) result = VK_NET_FAILURE;
  }
  db_free_string_array(nullptr, list, count);
  return result;
}

int SV_database_use(server_handle* h) {
  char* name = nullptr;
  if (CH_read_dynamic_string(h->channel, &name) != 0) return request_failed(h);
  // The name can still be null after a successful read and is then passed on as an empty string.
  // Keeping the code in rc lets the buffer be freed before the answer.
  const int rc = database_use(h, name != nullptr ? name : "");
  std::free(name);
  return answer(h, rc);
}

int SV_set_auto_commit(server_handle* h) {
  int32_t interval = 0;
  if (CH_read_long(h->channel, &interval) != 0) return request_failed(h);
  return answer(h, trans_set_autocommit(h, interval));
}

int SV_get_rls_version(server_handle* h) {
  // No return code comes before the record, so it is the first thing the client reads. The server
  // time and the two user-name commands reply the same way, and a failed write shows only in the
  // handler's result.
  return CH_write_release(h->channel, &h->release) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_get_server_time(server_handle* h) {
  return CH_write_long(h->channel, static_cast<int32_t>(std::time(nullptr))) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_get_dbms_info(server_handle* h) {
  int32_t id = 0, properties = 0;
  const int rc = dbms_info_get(h, &id, &properties);
  return_code_write(h->channel, rc);
  if (rc != 0) return rc;
  return CH_write_long(h->channel, id) == 0 && CH_write_long(h->channel, properties) == 0 ? 0
                                                                                          : VK_NET_FAILURE;
}

int SV_get_dbms_function(server_handle* h) {
  int32_t count = 0;
  char** list = nullptr;
  const int status = DB_dbms_get_function_name(&count, &list);
  return write_text_list(h, status, count, list);
}

int SV_get_dbms_res_keyword(server_handle* h) {
  int32_t count = 0;
  char** list = nullptr;
  const int status = DB_dbms_get_reserved_keyword_list(&count, &list);
  return write_text_list(h, status, count, list);
}

int SV_dbms_qualify_rules(server_handle* h) {
  int32_t mask = 0;
  char separators[16] = "";
  const int status = DB_dbms_get_qualify_rules(&mask, separators);
  // All three values are written whatever the status, so the client can read a fixed layout. The
  // mask starts at 0 and the separators as an empty string, which gives them defined contents if
  // the call fails without setting them. The separators must fit 16 bytes with their terminator.
  if (CH_write_long(h->channel, status) != 0 || CH_write_long(h->channel, mask) != 0 ||
      CH_write_string(h->channel, separators) != 0) {
    return_code_write(h->channel, VK_NET_FAILURE);
    return VK_NET_FAILURE;
  }
  return 0;
}

// The ids arrive as a count and that many int32. An array larger than
// MAXARRAYBYTES (or than memory allows) is read and dropped, so the channel
// stays in step, and the answer is -12 with the previous ids kept.
int SV_application_ids_set(server_handle* h) {
  int32_t count = 0;
  if (CH_read_long(h->channel, &count) != 0) return request_failed(h);
  // A count of 0 or less has no ids behind it on the channel, so nothing more is read and the
  // operation gets an empty set.
  if (count <= 0) return answer(h, app_ids_set(h, nullptr, 0));
  // Computed in 64 bits because the count comes from the client: 1073741824 ids need 4294967296
  // bytes, which would wrap to 0 in 32 bits and pass the limit below.
  const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(int32_t));
  int32_t* ids = nullptr;
  // With a limit of 1000 bytes, 250 ids are accepted and 251 are not. Over the limit no allocation
  // is tried, and ids stays null just as it does when malloc fails, so one branch handles both.
  if (bytes <= h->max_array_bytes) {
    ids = static_cast<int32_t*>(std::malloc(static_cast<std::size_t>(bytes)));
  }
  if (ids == nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t dropped = 0;
      if (CH_read_long(h->channel, &dropped) != 0) return request_failed(h);
    }
    return answer(h, VK_OUT_OF_SVMEM);
  }
  if (CH_read_fid_array(h->channel, ids, count) != 0) {
    std::free(ids);
    return request_failed(h);
  }
  // The handler neither frees nor uses the array after this call, whatever code comes back: from
  // here on it is left to app_ids_set.
  return answer(h, app_ids_set(h, ids, count));
}

int SV_get_db_user_name(server_handle* h) {
  // Starts out empty, so an empty string is sent if the call stores no name. A name has to fit 256
  // bytes with its terminator.
  char name[256] = "";
  DB_instance_get_current_user(h->db, name);
  return CH_write_string(h->channel, name) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_get_vakdba_name(server_handle* h) {
  char name[256] = "";
  DB_instance_get_admin_user(h->db, name);
  return CH_write_string(h->channel, name) == 0 ? 0 : VK_NET_FAILURE;
}

int SV_tell_server_client_release(server_handle* h) {
  int32_t release = 0;
  // Nothing is written on either path, not even after a failed read, so the client must not wait
  // for an answer to this command.
  if (CH_read_long(h->channel, &release) != 0) return VK_NET_FAILURE;
  // The client's release goes to the channel. It does not replace h->release, which
  // SV_get_rls_version sends.
  CH_set_release(h->channel, release);
  return 0;
}

}  // namespace

void register_session_commands(CommandTable& t) {
  t[command::GetConnectionError] = SV_get_connection_error;
  t[command::GetConnectionErrorString] = SV_get_connection_error_string;
  t[command::GetstreamError] = SV_get_stream_error;
  t[command::BeginTransaction] = SV_begin_transaction;
  t[command::CommitTransaction] = SV_commit_transaction;
  t[command::RollbackTransaction] = SV_rollback_transaction;
  t[command::Shutdown] = SV_shutdown;
  t[command::DatabaseList] = SV_database_list;
  t[command::DatabaseUse] = SV_database_use;
  t[command::SetAutoCommit] = SV_set_auto_commit;
  t[command::GetRlsVersion] = SV_get_rls_version;
  t[command::GetServerTime] = SV_get_server_time;
  t[command::GetDbmsInfo] = SV_get_dbms_info;
  t[command::GetDbmsFunction] = SV_get_dbms_function;
  t[command::DbmsQualifyRules] = SV_dbms_qualify_rules;
  t[command::ApplicationIdsSet] = SV_application_ids_set;
  t[command::GetDbmsResKeyword] = SV_get_dbms_res_keyword;
  t[command::GetDbUserName] = SV_get_db_user_name;
  t[command::GetVakdbaName] = SV_get_vakdba_name;
  t[command::TellServerClientRelease] = SV_tell_server_client_release;
}

}  // namespace vak::worker
