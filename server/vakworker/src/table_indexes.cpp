// Index operations of plain and registered tables.
#include "vakworker/table_indexes.h"

#include <cstring>
#include <functional>
#include <string>

#include "dbcatalog/registered_indexes.h"
#include "dbcatalog/table_alter.h"
#include "svrsys/helpers.h"
#include "svrsys/locks.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/session.h"

namespace {

// Creates, drops and describes table indexes for a worker session, choosing between a plain and a
// registered form of each change. Changes first refuse a read-only session, then pass two
// callbacks to index_frame, which runs exactly one of them or returns an error. A nonzero result
// of a database call goes through copied, so the session's error record is filled before the code
// is returned. Describing skips the frame and takes no lock here.
int copied(server_handle* h, int rc) {
  if (rc != 0) operation_copy_xerr(h);
  return rc;
}

// The plain change for a table without registration; else, under the
// exclusive table lock, the registered change (a view refused first when
// view_test is set).
int index_frame(server_handle* h, const char* table, bool view_test, const std::function<int()>& plain,
                const std::function<int(const REGISTRATION&)>& registered) {
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  if (rc == vak::VK_TABLE_NOTREGISTERED) return plain();
  if (rc != 0) return copied(h, rc);
  // This test precedes locking, so a refused view leaves no lock to release. Dropping an index
  // passes false and is not stopped here.
  if (view_test && (r.object_flags & kRegistrationView) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  if (app_id_required(h, &r, 0x200)) return vak::VK_APPLICATION_ID_REQUIRED;
  rc = SM_table_lock_add(h->shm, r.registration_id, SM_EXCLUSIVE_TABLE);
  if (rc != 0) {
    if (rc == vak::VK_LOCK_CONFLICT) rc = vak::VK_TABLE_LOCKED;
    // The failure comes from the lock call, not from a database call, so the error record is
    // cleared and filled by hand instead of through copied.
    h->xerr = db_xerr{};
    h->xerr.code = rc;
    return rc;
  }
  rc = registered(r);
  // Runs whether the change succeeded or failed; an early return between the lock and this line
  // would leave the table locked.
  SM_table_lock_delete(h->shm, r.registration_id);
  return rc;
}

// Null and "" both become "DEFAULTS". Only the plain calls use this; the registered ones receive
// the caller's keyword unchanged.
const char* or_defaults(const char* keyword) {
  return keyword != nullptr && keyword[0] != '\0' ? keyword : "DEFAULTS";
}

}  // namespace

int table_create_index(server_handle* h, const char* table, const char* column, int32_t unique,
                       int32_t ascending, const char* index, const char* keyword) {
  if (h->read_only != 0) return h->read_only_code;
  return index_frame(
      h, table, true,
      [&] {
        return copied(h, DB_table_create_index(h->db, table, column, unique, ascending, index,
                                               or_defaults(keyword), 0));
      },
      [&](const REGISTRATION& r) {
        return copied(h,
                      DB_registered_table_create_index(h->db, &r, column, unique, ascending, index, keyword));
      });
}

int table_drop_index(server_handle* h, const char* table, const char* index) {
  if (h->read_only != 0) return h->read_only_code;
  std::string name = table != nullptr ? table : "";
  std::string trimmed = name;
  // Spaces are removed in the copy's buffer, which leaves the std::string's length as it was, so
  // the test below looks at the first character instead of empty(). A table name of only spaces
  // thus counts as missing and is looked up from the index name.
  VKS_RemoveSpaces(trimmed.data());
  if (trimmed.c_str()[0] == '\0') {
    char found[160] = {};
    const int rc = DB_table_get_name_from_index_name(h->db, index, found);
    if (rc != 0) return copied(h, rc);
    name = found;
  }
  return index_frame(
      h, name.c_str(), false, [&] { return copied(h, DB_table_drop_index(h->db, name.c_str(), index)); },
      [&](const REGISTRATION& r) { return copied(h, DB_registered_table_drop_index(h->db, &r, index)); });
}

int table_create_indexes(server_handle* h, const char* table, int16_t count, const INDEX_DEF* indexes,
                         const char* keyword) {
  if (h->read_only != 0) return h->read_only_code;
  return index_frame(
      h, table, true,
      [&] {
        return copied(h, DB_table_create_indexes(h->db, table, count, indexes, or_defaults(keyword), 0));
      },
      [&](const REGISTRATION& r) {
        return copied(h, DB_registered_table_create_indexes(h->db, &r, count, indexes, keyword));
      });
}

int table_describe_indexes(server_handle* h, const char* table, int16_t* count, INDEX_DEF** indexes) {
  *count = 0;
  *indexes = nullptr;
  const int rc = DB_table_describe_indexes(h->db, table, count, indexes);
  // Only this code copies the database error; other failures return with the session's record
  // untouched.
  if (rc == vak::VK_DBMS_ERROR) operation_copy_xerr(h);
  return rc;
}
