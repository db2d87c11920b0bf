// The shared steps of worker operations.
#include "vakworker/operation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "svrsys/codepage.h"
#include "svrsys/status.h"
#include "vakworker/registrations.h"

namespace {
// The administrative role of the instance.
constexpr const char* kAdminUser = "vak";
}  // namespace

// 0 means that writing is allowed; otherwise the answer is the code stored with the read-only
// mark, ready to be returned to the client.
int operation_read_only(const server_handle* handle) {
  return handle->read_only != 0 ? handle->read_only_code : 0;
}

// Hands rc back unchanged so that it can close a return statement. With rc 0 or without a database
// connection the earlier error record stays.
int operation_failed(server_handle* handle, int rc) {
  if (rc != 0 && handle->db != nullptr) handle->xerr = DB_instance_get_xerr(handle->db);
  return rc;
}

int stream_failed(server_stream* s, int rc, stream_detail from, stream_code code) {
  if (rc == 0) return 0;
  switch (from) {
    case stream_detail::kStream:
      s->xerr = DB_stream_get_xerr(s->stream);
      break;
    case stream_detail::kStreamOrDatabase:
      s->xerr = DB_stream_get_xerr(s->stream);
      // The stream's own record comes first; the connection's is used only when the stream's
      // carries no code and there is a connection to ask.
      if (s->xerr.code == 0 && s->owner != nullptr && s->owner->db != nullptr)
        s->xerr = DB_instance_get_xerr(s->owner->db);
      break;
    case stream_detail::kDatabase:
      s->xerr = DB_instance_get_xerr(s->owner->db);
      break;
    case stream_detail::kConnection:
      // This case also refreshes the connection's record, so the handle and the stream report the
      // same failure.
      operation_failed(s->owner, rc);
      s->xerr = s->owner->xerr;
      break;
    case stream_detail::kErrno: {
      // errno is read before anything else here, because a later library call may change it.
      const int native = errno;
      s->xerr = db_xerr{};
      s->xerr.code = rc;
      s->xerr.native = native;
      break;
    }
    case stream_detail::kCode:
      s->xerr = db_xerr{};
      s->xerr.code = rc;
      break;
  }
  // With kWhenNone, rc -10 and a record whose code is 0, the code becomes -10; a record that
  // already says -20 keeps it. kFailure puts rc there in both cases.
  if (code == stream_code::kFailure || (code == stream_code::kWhenNone && s->xerr.code == 0))
    s->xerr.code = rc;
  return rc;
}

int operation_outside_user_trans(server_handle* handle) {
  if (handle->user_trans_open != 0) return vak::VK_TRANS_IN_PROGRESS;
  const int rc = DB_trans_release_requests(handle->db);
  return operation_failed(handle, rc);
}

int operation_update_start(server_handle* handle) {
  // Inside a user transaction the write joins it, and start, commit and rollback here do nothing;
  // the user's own commit or rollback ends it.
  if (handle->user_trans_open != 0) return 0;
  const int rc = DB_trans_updt_start(handle->db);
  return operation_failed(handle, rc);
}

int operation_update_commit(server_handle* handle) {
  if (handle->user_trans_open != 0) return 0;
  const int rc = operation_failed(handle, DB_trans_updt_commit(handle->db));
  registration_writes_settle(handle);  // after a commit and after a failed one
  return rc;
}

void operation_update_rollback(server_handle* handle) {
  if (handle->user_trans_open != 0) return;
  // Rolling back and settling may change the error record, but the client has to see the failure
  // that led to the rollback.
  const db_xerr kept = handle->xerr;
  DB_trans_updt_rollback(handle->db);
  registration_writes_settle(handle);
  handle->xerr = kept;
}

int operation_read_start(server_handle* handle) {
  const int rc = DB_trans_def_start(handle->db);
  return operation_failed(handle, rc);
}

int operation_user_is_admin(const server_handle* handle) {
  return std::strcmp(handle->user, kAdminUser) == 0 ? 1 : 0;
}

int operation_owner_check(const server_handle* handle, const char* owner) {
  // A null owner matches no user, so only the administrator passes then.
  if (owner != nullptr && std::strcmp(handle->user, owner) == 0) return 0;
  return operation_user_is_admin(handle) != 0 ? 0 : vak::VK_NO_PERMISSIONS;
}

// The text is cut to the size of the message field. The refusal is both recorded and returned, so
// callers can return this call directly.
int operation_refused(server_handle* handle, const char* what, const std::string& object) {
  handle->xerr = db_xerr{};
  handle->xerr.code = vak::VK_NO_PERMISSIONS;
  std::snprintf(handle->xerr.message, sizeof handle->xerr.message, "%s lacks %s on %s (%d)", handle->user,
                what, object.c_str(), vak::VK_NO_PERMISSIONS);
  return vak::VK_NO_PERMISSIONS;
}

int stream_refused(server_stream* s, const char* what, const std::string& object) {
  operation_refused(s->owner, what, object);
  s->xerr = s->owner->xerr;
  return vak::VK_NO_PERMISSIONS;
}

int operation_owner_refused(server_handle* handle, const char* owner, const std::string& object) {
  if (operation_owner_check(handle, owner) == 0) return 0;
  // For the owner gis the message reads "... lacks ownership (the owner is gis, or the
  // administrator) on ...".
  const std::string what =
      std::string("ownership (the owner is ") + (owner != nullptr ? owner : "") + ", or the administrator)";
  return operation_refused(handle, what.c_str(), object);
}

std::string registration_name(const REGISTRATION& r) {
  char name[512] = "";
  DB_table_make_name(r.database_name, r.table_owner, r.table_name, name);
  return name;
}

// Folds in place; size is the width of the field, not the length of the name in it.
void operation_fold_name(const server_handle* handle, char* name, int size) {
  VKS_CpgToLower(name, size, &handle->codepage);
}
