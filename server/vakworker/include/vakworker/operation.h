// What every worker operation shares: the read-only refusal, the refusal
// inside a user transaction, the update-transaction bracket, the error
// record, the registration and permission check, the owner rule and the
// folding of names written into the system tables.
//
// Roles of the database are case-sensitive: an owner or the administrative
// user ("vak") is compared exactly, so "BOB" is not "bob" and "Vak" is not the
// administrator.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/records.h"
#include "vakworker/registrations.h"  // the registration lookups every operation uses
#include "vakworker/server_handle.h"

// The privilege bits (VK_PRIV_...) and the object flags of a registration
// (VK_REG_...): base/flags.h.

// The read-only code when the instance runs read-only, else 0.
int operation_read_only(const server_handle* handle);
// Refuses (-68) inside a user transaction; else commits the connection's
// pending work (its failure is copied into the error record and returned).
int operation_outside_user_trans(server_handle* handle);

// The one rule for failure and reply: a service returns a status and, on a
// failure, records its detail with one call, `return operation_failed(h,
// rc);` (the database layer's detail into the connection's error record,
// which GetError answers); only a command handler writes return codes and
// reply records, except the streaming paths named as such (README).
// operation_failed copies the database connection's error record into the
// connection's when rc is not 0, and returns rc.
int operation_failed(server_handle* handle, int rc);
// The same for a failure with a clean-up (a rollback, an undo, a message):
// when rc is not 0 the detail is recorded first (what GetError answers is the
// failure's, not the clean-up's), then the clean-up runs; returns rc.
//   return operation_failed(h, rc, [&] { operation_update_rollback(h); });
template <class CleanUp>
int operation_failed(server_handle* handle, int rc, CleanUp&& clean_up) {
  if (rc == 0) return 0;
  operation_failed(handle, rc);
  std::forward<CleanUp>(clean_up)();
  return rc;
}

// A stream's failure is recorded with one call too, into the stream's error
// record (GetStreamError): `return stream_failed(s, rc, from, code);`. When rc
// is not 0 the record is taken from `from`; its code then follows `code`.
// Returns rc.
enum class stream_detail {
  kStream,            // the database stream's record
  kStreamOrDatabase,  // the stream's; when it holds no code, the database connection's
  kDatabase,          // the database connection's record
  kConnection,        // the connection's failure (operation_failed), the stream's record the same
  kErrno,             // no record: the code, errno as the DBMS code (a log file's failure)
  kCode,              // no record: the code alone
};
enum class stream_code {
  kRecorded,  // the record's own
  kWhenNone,  // rc when the record holds none
  kFailure,   // rc
};
int stream_failed(server_stream* s, int rc, stream_detail from = stream_detail::kStream,
                  stream_code code = stream_code::kRecorded);

// The update bracket: nothing inside a user transaction. start and commit
// copy the error record on failure; rollback keeps the record the client
// must see (the one copied before it).
int operation_update_start(server_handle* handle);
int operation_update_commit(server_handle* handle);
void operation_update_rollback(server_handle* handle);
// The default (read) transaction; a failure is copied into the error record.
int operation_read_start(server_handle* handle);

// 1 when the connection's user is the administrative user (exactly).
int operation_user_is_admin(const server_handle* handle);
// 0 when the connection's user is `owner` (exactly) or the administrator,
// else -25.
int operation_owner_check(const server_handle* handle, const char* owner);

// A refusal for want of a right: the connection's error record says who
// lacks what on which object ("bob lacks the UPDATE right on ann.roads
// (-25)"), and -25 is returned. stream_refused records the same in the
// stream's record as well. `what` names the right, the ownership or the
// role that is missing; `object` what it is missing on.
int operation_refused(server_handle* handle, const char* what, const std::string& object);
int stream_refused(server_stream* s, const char* what, const std::string& object);
// The same for operation_owner_check's refusal: neither the owner nor the
// administrator. Returns 0 when the user is either.
int operation_owner_refused(server_handle* handle, const char* owner, const std::string& object);
// A registered table's name as messages show it ("owner.table").
std::string registration_name(const REGISTRATION& r);

// Folds a name written into the system tables to lower case in place.
void operation_fold_name(const server_handle* handle, char* name, int size);
