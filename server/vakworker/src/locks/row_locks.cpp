// Row locks: checks, then the back end's answer.
#include "vakworker/row_locks.h"

#include <string>

#include "dbcore/rules.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"

namespace {

// Answers row-lock requests by looking up the table's registration, testing the caller's rights on
// it and only then asking the back end. Requests that pass their checks end in this function,
// which starts from VK_ROWLOCKING_NOT_SUPPORTED and puts that code back if the back end sets 0, so
// passing the checks is not reported as success. Outputs are cleared before the first check, so an
// error leaves a zero count and null lists.
int unsupported(const REGISTRATION& reg) {
  int32_t code = vak::VK_ROWLOCKING_NOT_SUPPORTED;
  DB_row_lock_is_enable(&reg, &code);
  return code != 0 ? code : vak::VK_ROWLOCKING_NOT_SUPPORTED;
}

// The shared checks of add and remove by ids: `rights` are the bits one of
// which the user needs.
int change_checks(server_handle* h, const char* table, int32_t rights, REGISTRATION* reg) {
  // The read-only test comes before the lookup, so a read-only connection gets its own code even
  // for a table that cannot be found.
  const int read_only = operation_read_only(h);
  if (read_only != 0) return read_only;
  const int rc = registration_get_by_name(h, table, reg);
  if (rc != 0) return rc;
  if ((reg->object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  // One matching bit is enough: with UPDATE | INSERT asked for, a user holding only INSERT passes.
  // The INSERT bit also picks the message, since add asks for it and remove does not.
  if ((reg->privileges & rights) == 0)
    return operation_refused(h,
                             (rights & VK_PRIV_INSERT) != 0 ? "the UPDATE or INSERT right a row lock needs"
                                                            : "the UPDATE or DELETE right a row lock needs",
                             "table " + registration_name(*reg));
  return 0;
}

}  // namespace

int row_lock_add(server_handle* h, const char* table, int32_t, const int32_t*, int32_t, int32_t* count_out) {
  *count_out = 0;
  REGISTRATION reg;
  const int rc = change_checks(h, table, VK_PRIV_UPDATE | VK_PRIV_INSERT, &reg);
  if (rc != 0) return rc;
  // Tested last, so a view or a missing right is reported ahead of a missing row id column.
  if (reg.rowid_column[0] == '\0') return vak::VK_NO_ROWID_COLUMN;
  return unsupported(reg);
}

int row_lock_remove_by_ids(server_handle* h, const char* table, int32_t, const int32_t*, int32_t,
                           int32_t* count_out) {
  *count_out = 0;
  REGISTRATION reg;
  const int rc = change_checks(h, table, VK_PRIV_UPDATE | VK_PRIV_DELETE, &reg);
  if (rc != 0) return rc;
  return unsupported(reg);
}

int row_lock_remove_by_query(server_handle* h, const char* table, int32_t, const char*) {
  REGISTRATION reg;
  const int rc = registration_get_by_name(h, table, &reg);
  if (rc != 0) return rc;
  if ((reg.privileges & (VK_PRIV_UPDATE | VK_PRIV_DELETE)) == 0)
    return operation_refused(h, "the UPDATE or DELETE right a row lock needs",
                             "table " + registration_name(reg));
  return unsupported(reg);
}

int row_lock_list(server_handle* h, const char* table, const char*, int32_t* count, int32_t** ids,
                  char*** owners) {
  *count = 0;
  *ids = nullptr;
  *owners = nullptr;
  REGISTRATION reg;
  const int rc = registration_get_by_name(h, table, &reg);
  if (rc != 0) return rc;
  if ((reg.object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  // Listing changes nothing, so SELECT is enough and the connection's read-only state is not
  // consulted.
  if ((reg.privileges & VK_PRIV_SELECT) == 0)
    return operation_refused(h, "the SELECT right", "table " + registration_name(reg));
  return unsupported(reg);
}

int row_lock_set_stream(server_stream* stream, int32_t) {
  // The back end reports no switch: the stream keeps reading as usual.
  stream->row_lock_switch = 0;
  return 0;
}
