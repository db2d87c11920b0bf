// The session calls: release, clock, DBMS facts, user names, transactions,
// commit interval and the connection's extended error.
#include <cstring>

#include "client/connection.h"
#include "protocol/channel_records.h"
#include "protocol/commands.h"
#include "session.h"
#include "svrsys/status.h"

namespace {

namespace cmd = vak::command;
using vak::client::begin;
using vak::client::lost;
using vak::client::send;
using vak::client::send_and_read_code;
using vak::client::simple_call;

// A name the worker sends without a return code.
int read_name(VK_CONNECTION* c, int32_t command, char* name, int size) {
  // The Call stays in scope until the function returns, so the request and the reading of its
  // answer share one guard. Its status is checked before c is used.
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (name == nullptr || size <= 0) return vak::VK_INVALID_POINTER;
  // Once the arguments are accepted the caller's old text goes, so a request that fails leaves an
  // empty name. A null name or a size of 0 returns earlier.
  name[0] = '\0';
  if (const int rc = begin(c, command); rc != 0) return rc;
  if (send(c) != 0) return vak::VK_NET_FAILURE;
  char buffer[512] = "";
  // The answer is read into a local buffer first, whatever the caller's size, so a short caller's
  // buffer does not leave half a string on the channel for the next call to trip over.
  if (CH_read_string(c->ch, buffer, sizeof buffer) != 0) return lost(c);
  // The string is already off the channel here, so a name that copy_text cannot place fails this
  // call alone and the connection is not given up through lost.
  return vak::client::copy_text(name, size, buffer) ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

}  // namespace

// Answers from the value kept in the connection: no Call is made and nothing is sent.
// VK_connection_query_release is the one that asks the worker.
int VK_connection_get_release(VK_CONNECTION* c, RELEASE* release) {
  if (c == nullptr || release == nullptr) return vak::VK_INVALID_POINTER;
  *release = c->release;
  return 0;
}

// The same field limits the blobs that collect_row lets a stream write; there a value of 0 or less
// switches that check off.
int VK_connection_get_max_blob_size(VK_CONNECTION* c, int32_t* size) {
  if (c == nullptr || size == nullptr) return vak::VK_INVALID_POINTER;
  *size = c->max_blob_size;
  return 0;
}

// Streams pass this same value to SB_init when they make their read and write buffers.
int VK_connection_get_channel_kind(VK_CONNECTION* c, int32_t* kind) {
  if (c == nullptr || kind == nullptr) return vak::VK_INVALID_POINTER;
  *kind = c->channel_kind;
  return 0;
}

int VK_connection_get_connection_type(VK_CONNECTION* c, int32_t* type) {
  if (c == nullptr || type == nullptr) return vak::VK_INVALID_POINTER;
  *type = c->connection_type;
  return 0;
}

int VK_connection_get_server_id(VK_CONNECTION* c, int32_t* id) {
  if (c == nullptr || id == nullptr) return vak::VK_INVALID_POINTER;
  *id = c->server_id;
  return 0;
}

// The answer is the release record alone, with no return code before it, so this uses send and not
// send_and_read_code.
int VK_connection_query_release(VK_CONNECTION* c, RELEASE* release) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (release == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::GetRlsVersion); rc != 0) return rc;
  if (send(c) != 0) return vak::VK_NET_FAILURE;
  return CH_read_release(c->ch, release) == 0 ? 0 : lost(c);
}

int VK_connection_get_server_time(VK_CONNECTION* c, int32_t* seconds) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (seconds == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::GetServerTime); rc != 0) return rc;
  if (send(c) != 0) return vak::VK_NET_FAILURE;
  return CH_read_long(c->ch, seconds) == 0 ? 0 : lost(c);
}

// This answer starts with a return code, and the two values are read only when it is 0. On any
// other code both outputs keep what the caller had in them.
int VK_connection_get_dbms_info(VK_CONNECTION* c, int32_t* dbms_id, int32_t* properties) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (dbms_id == nullptr || properties == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::GetDbmsInfo); rc != 0) return rc;
  int32_t code = 0;
  if (send_and_read_code(c, &code) != 0) return vak::VK_NET_FAILURE;
  if (code != 0) return code;
  // The reads run left to right in the order the values arrive. If the second fails, dbms_id may
  // already be changed although the call returns an error.
  return CH_read_long(c->ch, dbms_id) == 0 && CH_read_long(c->ch, properties) == 0 ? 0 : lost(c);
}

int VK_connection_get_vakdba_name(VK_CONNECTION* c, char* name, int size) {
  return read_name(c, cmd::GetVakdbaName, name, size);
}

int VK_connection_get_user_name(VK_CONNECTION* c, char* name, int size) {
  return read_name(c, cmd::GetDbUserName, name, size);
}

int VK_connection_start_transaction(VK_CONNECTION* c) { return simple_call(c, cmd::BeginTransaction); }
int VK_connection_commit_transaction(VK_CONNECTION* c) { return simple_call(c, cmd::CommitTransaction); }
int VK_connection_rollback_transaction(VK_CONNECTION* c) { return simple_call(c, cmd::RollbackTransaction); }

int VK_connection_set_transaction_autocommit(VK_CONNECTION* c, int32_t interval) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  // Refused before begin, so no half-built request is left on the channel. An interval of 0 passes
  // and is left to the worker to judge.
  if (interval < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (const int rc = begin(c, cmd::SetAutoCommit); rc != 0) return rc;
  if (CH_write_long(c->ch, interval) != 0) return lost(c);
  int32_t code = 0;
  if (send_and_read_code(c, &code) != 0) return vak::VK_NET_FAILURE;
  return code;
}

namespace vak::client {

// The error record that GetConnectionError and GetstreamError send: the code,
// and only when it is not 0 the native code and the two texts.
int read_ext_error(VK_CONNECTION* c, VK_ERROR* error) {
  // Clearing the whole record first means a code of 0 leaves empty texts and no native code from
  // an earlier error.
  std::memset(error, 0, sizeof *error);
  int32_t code = 0;
  if (CH_read_long(c->ch, &code) != 0) return lost(c);
  error->status = code;
  // Nothing follows a code of 0, so reading on would wait for bytes that do not come or take those
  // of a later answer.
  if (code == 0) return 0;
  if (CH_read_long(c->ch, &error->native_code) != 0 ||
      CH_read_string(c->ch, error->message, sizeof error->message) != 0 ||
      CH_read_string(c->ch, error->message2, sizeof error->message2) != 0) {
    return lost(c);
  }
  return 0;
}

}  // namespace vak::client

// A return of 0 means the record was read, not that the connection has no error: that is in
// error->status. VK_stream_get_ext_error reads its record through the same read_ext_error.
int VK_connection_get_ext_error(VK_CONNECTION* c, VK_ERROR* error) {
  const vak::client::Call call(c);
  if (call.status() != 0) return call.status();
  if (error == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = begin(c, cmd::GetConnectionError); rc != 0) return rc;
  if (send(c) != 0) return vak::VK_NET_FAILURE;
  return vak::client::read_ext_error(c, error);
}
