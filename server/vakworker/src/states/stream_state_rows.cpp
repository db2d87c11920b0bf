// Rows carried between states through a stream: the copy of listed rows as
// the difference state sees them into the stream's state, and their restore
// to what the state's ancestors hold. Neither commits: the work stays in the
// connection's transaction until the next command that starts one, or the
// user transaction's commit.
#include "vakworker/stream_state_rows.h"

#include <cstdlib>
#include <string>

#include "dbcore/transaction.h"
#include "dbdata/state_copy.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/session.h"
#include "vakworker/states.h"
#include "vakworker/stream_state.h"

namespace {

// The checks both operations share: the transaction start, the registration
// with delete rights, the application ids and the multiversion flag.
int rows_start(server_stream* s, const char* table) {
  server_handle* h = s->owner;
  if (const int rc = DB_trans_defwr_start(h->db); rc != 0) {
    return stream_failed(s, rc, stream_detail::kConnection);
  }
  if (const int rc = registration_get_by_name(h, table, &s->registration); rc != 0) return rc;
  if ((s->registration.privileges & VK_PRIV_DELETE) == 0)
    return stream_refused(s, "the DELETE right", "table " + registration_name(s->registration));
  if (app_id_required(h, &s->registration, 0x400)) return vak::VK_APPLICATION_ID_REQUIRED;
  if ((s->registration.object_flags & VK_REG_MULTIVERSION) == 0) return vak::VK_NOT_MULTIVERSION;
  return 0;
}

}  // namespace

int stream_copy_state_rows(server_stream* s, const char* table, const int32_t* ids, int32_t count) {
  server_handle* h = s->owner;
  if (const int rc = rows_start(s, table); rc != 0) return rc;
  if (const int rc = stream_state_acquire(s); rc != 0) return rc;
  int rc = stream_state_check_writable(s);
  if (rc == 0 && s->diff_state_set == 0) rc = vak::VK_STATE_REQUIRED;
  if (rc == 0) rc = stream_state_refresh(s);
  if (rc != 0) {
    stream_state_release(s);
    return rc;
  }
  const int32_t reg = s->registration.registration_id;
  char* source = nullptr;
  char* target = nullptr;
  rc = state_lineage_string(h, &s->diff_state, reg, &source, 1, 0);
  if (rc == 0) rc = state_lineage_string(h, &s->state, reg, &target, 0, 0);
  if (rc == 0) {
    rc = DB_registered_table_copy_state_rows(h->db, &s->registration, s->diff_state.state_id, source,
                                             s->diff_state.lineage_name, s->state.state_id, target,
                                             s->state.lineage_name, ids, count);
    if (rc != 0) stream_failed(s, rc, stream_detail::kConnection);
  }
  std::free(source);
  std::free(target);
  if (rc == 0) {
    rc = stream_table_mark_modified(h, &s->registration, s->state_set, &s->state, &s->state_regs);
    if (rc != 0) s->xerr = h->xerr;
  }
  if (rc != 0) operation_update_rollback(h);
  stream_state_release(s);
  return rc;
}

int stream_restore_rows(server_stream* s, const char* table, const int32_t* ids, int32_t count) {
  server_handle* h = s->owner;
  if (const int rc = rows_start(s, table); rc != 0) return rc;
  // A table whose row ids the server hands out gets its counter seeded.
  if ((s->registration.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0) {
    if (const int rc = registration_rowid_range_ensure(h, s->registration.registration_id); rc != 0)
      return rc;
  }
  if (const int rc = stream_state_acquire(s); rc != 0) return rc;
  int rc = stream_state_check_writable(s);
  if (rc == 0) {
    rc = DB_registered_table_restore_rows(h->db, &s->registration, s->state.state_id, ids, count);
    if (rc != 0) {
      stream_failed(s, rc, stream_detail::kConnection);
      operation_update_rollback(h);
    }
  }
  stream_state_release(s);
  return rc;
}
