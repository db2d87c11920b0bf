// Log-file operations: each forwards to the catalogue and copies its error
// record into the connection's on failure.
#include "vakworker/logfiles.h"

#include <cstdlib>
#include <cstring>

#include "dbcatalog/envelopes.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcore/rules.h"
#include "dbcore/transaction.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"

namespace {

// Runs log-file requests against the catalogue and turns its return codes into the connection's
// answers. Catalogue errors go through `failed`, which records them on the handle and hands the
// code back, while argument checks made here return their code without a record. Calls that
// create, alter, copy or combine logs pass through `settle` to be committed. Ids are added between
// log_ids_start and log_ids_end, which bracket them in one unit. Lists from the catalogue are
// copied into vectors and freed here.
int failed(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

// The catalogue leaves the last rows of a log file's creation, alteration
// or copy to the connection's next commit. Outside a user transaction they
// are committed here, so that other connections see them at once and a
// worker that ends abruptly loses nothing it answered 0 for.
int settle(server_handle* h, int rc) {
  // Only negative codes are errors. A positive one survives a successful commit and is returned as
  // it came, while a failed commit replaces it.
  if (rc < 0) return failed(h, rc);
  const int committed = operation_update_commit(h);
  return committed != 0 ? committed : rc;
}

// Strictly less, to leave a byte for the terminator: with room 32, a text of 31 characters fits
// and one of 32 does not. The memcpy calls in log_open, which copy strlen + 1 bytes, rely on this.
bool fits(const char* text, size_t room) { return std::strlen(text) < room; }

// Takes ownership of `list`: the rows are copied, then the array is freed, so the caller must not
// touch it again. A negative count is read as 0 and gives an empty vector.
int to_list(LOGFILE* list, int32_t count, std::vector<LOGFILE>* out) {
  out->assign(list, list + (count > 0 ? count : 0));
  std::free(list);
  return 0;
}

// A grantee reaches GRANT and REVOKE as a name: one plain identifier.
int grantee_check(server_handle* h, const char* grantee) {
  const int rc = DB_check_identifier(h->db, grantee);
  if (rc != 0) return rc;
  // A qualified name such as "a.b" is refused even if the identifier check lets it through.
  return std::strpbrk(grantee, ".:") != nullptr ? vak::VK_INVALID_IDENTIFIER : 0;
}

// Access is given or taken per owner, not per log: the name is split in three, but only `owner` is
// passed on. The grantee is checked before the split, so a bad grantee is reported first.
int grant_or_revoke(server_handle* h, const char* name, const char* grantee, bool grant) {
  int rc = grantee_check(h, grantee);
  if (rc != 0) return rc;
  char database[32] = "", owner[32] = "", logname[160] = "";
  rc = db_log_split_name(h->db, name, database, owner, logname);
  if (rc != 0) return rc;
  rc = grant ? DB_log_grant_access(h->db, owner, grantee) : DB_log_revoke_access(h->db, owner, grantee);
  return failed(h, rc);
}

}  // namespace

int log_open(server_handle* h, const char* name, int32_t type, const char* table, int32_t persistence,
             char* table_out, int32_t* log_handle) {
  *log_handle = 0;
  if (!fits(name, sizeof LOGFILE::name)) return vak::VK_INVALID_PARAM_VALUE;
  LOGFILE record{};
  std::memcpy(record.name, name, std::strlen(name) + 1);
  // DB_LOG_LAYER is set on each log opened here; persistence adds its bit only for the value 1,
  // and other values leave the log without it.
  record.flags = DB_LOG_LAYER | (persistence == 1 ? DB_LOG_PERSISTENT : 0);
  // These two modes need a target table, so its layer must be found first; the layer supplies the
  // spatial column stored with the log. In other modes `table` is not read.
  if (type == DB_LOG_WRITE_EMPTY || type == DB_LOG_WRITE_NEW) {
    if (!fits(table, sizeof record.target_table)) return vak::VK_INVALID_PARAM_VALUE;
    LAYER* layer = nullptr;
    const int rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, nullptr, h->user, &layer);
    if (rc != 0) return failed(h, rc);
    std::memcpy(record.target_table, table, std::strlen(table) + 1);
    std::memcpy(record.spatial_column, layer->spatial_column, sizeof record.spatial_column);
    record.spatial_column[sizeof record.spatial_column - 1] = '\0';
  }
  int rc = DB_log_open(h->db, &record, type, log_handle);
  if (rc != 0) return failed(h, rc);
  // Appending goes to a log that already has its table, so the name is read back from the open
  // log. `table_out` is written in this mode only and must have room for the whole target_table
  // field.
  if (type == DB_LOG_WRITE_APPEND) {
    LOGFILE opened{};
    rc = DB_log_get_by_fdes(h->db, *log_handle, &opened);
    if (rc != 0) return failed(h, rc);
    std::memcpy(table_out, opened.target_table, sizeof opened.target_table);
    table_out[sizeof opened.target_table - 1] = '\0';
  }
  return 0;
}

int log_close(server_handle* h, int32_t log_handle) { return failed(h, DB_log_close(h->db, log_handle)); }

int log_delete(server_handle* h, const char* name) { return failed(h, DB_log_delete(h->db, name)); }

// Must come before the log_add_ids calls it groups, with log_ids_end after them. A log that is not
// open or not accessible does not stop the unit from starting; other errors do.
int log_ids_start(server_handle* h, int32_t log_handle) {
  // Ids earlier calls left buffered are theirs: written before the unit.
  if (const int rc = db_log_settle(h->db, log_handle, 1);
      rc != 0 && rc != vak::VK_LOG_NOT_OPEN && rc != vak::VK_LOG_NOACCESS)
    return failed(h, rc);
  return failed(h, DB_trans_unit_start(h->db));
}

// `rc` is the outcome of the adds. If it is 0, the buffered ids are written while the unit is
// still open, and a failure there counts as a failure of the whole. The unit is ended on both
// paths, with 1 only if everything succeeded. The first error is the one returned: a failure to
// end the unit shows only when `rc` is still 0.
int log_ids_end(server_handle* h, int32_t log_handle, int rc) {
  if (rc == 0) rc = failed(h, db_log_settle(h->db, log_handle, 1));
  if (rc != 0) db_log_settle(h->db, log_handle, 0);
  const int ended = DB_trans_unit_end(h->db, rc == 0 ? 1 : 0);
  return rc != 0 ? rc : failed(h, ended);
}

int log_add_ids(server_handle* h, int32_t log_handle, const int32_t* ids, int32_t count) {
  return failed(h, DB_log_add_id_list(h->db, log_handle, ids, count));
}

int log_sort(server_handle* h, const char* name, int32_t* count) {
  *count = 0;
  const int rc = DB_log_sort(h->db, name, count);
  // Positive codes count as success and become 0; the number itself travels through `count`.
  return rc >= 0 ? 0 : failed(h, rc);
}

int log_count(server_handle* h, int32_t log_handle, int32_t* count) {
  *count = 0;
  LOGFILE record{};
  int rc = DB_log_get_by_fdes(h->db, log_handle, &record);
  if (rc != 0) return failed(h, rc);
  rc = DB_log_count(h->db, &record, count);
  return rc >= 0 ? 0 : failed(h, rc);
}

int log_get_envelope(server_handle* h, const char* name, const VK_SQL_CONSTRUCT* construct,
                     VK_ENVELOPE* envelope, double* low, double* high) {
  *envelope = VK_ENVELOPE{};
  *low = *high = 0;
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  LOGFILE record{};
  rc = DB_log_get_by_name(h->db, name, &record);
  if (rc != 0) return failed(h, rc);
  LAYER* layer = nullptr;
  // A layer log carries its layer's id. Another log knows only its target table, so the layer is
  // looked up by that name for the current user.
  if ((record.flags & DB_LOG_LAYER) != 0) {
    rc = DB_layer_get_info(h->db, nullptr, record.layer_id, &layer);
  } else {
    char user[64] = "";
    DB_instance_get_current_user(h->db, user);
    rc = DB_layer_get_info_by_table_name(h->db, nullptr, record.target_table, nullptr, user, &layer);
  }
  if (rc != 0) return failed(h, rc);
  rc = DB_envelope_get_by_logfile(h->db, layer, &record, construct, 0, envelope, low, high);
  return failed(h, rc);
}

int log_set_type(server_handle* h, const char* name, int32_t type) {
  LOGFILE record{};
  const int rc = DB_log_get_by_name(h->db, name, &record);
  if (rc != 0) return failed(h, rc);
  // Type 1 adds the persistent bit and keeps the rest. Type 2 keeps only the row id and layer
  // bits, so the persistent bit and all others are dropped. Another type returns before anything
  // is written.
  if (type == 1) {
    record.flags |= DB_LOG_PERSISTENT;
  } else if (type == 2) {
    record.flags &= DB_LOG_ROWID_VALUES | DB_LOG_LAYER;
  } else {
    return vak::VK_INVALID_PARAM_VALUE;
  }
  return settle(h, DB_log_alter(h->db, &record));
}

int log_combine(server_handle* h, const char* first, const char* second, const char* result,
                int32_t operation) {
  int32_t count = 0;
  const int rc = DB_log_combine(h->db, first, second, result, operation, &count);
  if (rc < 0) return failed(h, rc);
  // Settled with 0 rather than `rc`, because the answer is the number of ids: a count of 12 is
  // returned as 12, unless the commit fails and its code takes precedence.
  const int settled = settle(h, 0);
  return settled != 0 ? settled : count;
}

int log_copy(server_handle* h, const char* source, const char* target) {
  return settle(h, DB_log_copy(h->db, source, target));
}

int log_make_name(server_handle* h, char* out) { return failed(h, DB_log_make_name(h->db, out)); }

// `record` is both input and output: after the open it is overwritten with what the catalogue
// holds for the new handle.
int log_open_by_info(server_handle* h, LOGFILE* record, int32_t mode, int32_t* log_handle) {
  *log_handle = 0;
  int rc = DB_log_open(h->db, record, mode, log_handle);
  if (rc != 0) return failed(h, rc);
  rc = DB_log_get_by_fdes(h->db, *log_handle, record);
  return failed(h, rc);
}

int log_get_by_name(server_handle* h, const char* name, LOGFILE* out) {
  return failed(h, DB_log_get_by_name(h->db, name, out));
}

int log_get_by_owner(server_handle* h, const char* owner, std::vector<LOGFILE>* out) {
  out->clear();
  LOGFILE* list = nullptr;
  int32_t count = 0;
  const int rc = DB_log_get_by_owner(h->db, owner, &list, &count);
  if (rc != 0) {
    // The list starts as null, so this is harmless if the call failed before allocating and
    // prevents a leak if it failed after.
    std::free(list);
    return failed(h, rc);
  }
  return to_list(list, count, out);
}

int log_get_by_table(server_handle* h, const char* owner, const char* table, std::vector<LOGFILE>* out) {
  out->clear();
  LOGFILE* list = nullptr;
  int32_t count = 0;
  const int rc = DB_log_get_by_table(h->db, owner, table, &list, &count);
  if (rc != 0) {
    std::free(list);
    return failed(h, rc);
  }
  return to_list(list, count, out);
}

int log_get_by_id(server_handle* h, int32_t log_handle, LOGFILE* out) {
  return failed(h, DB_log_get_by_fdes(h->db, log_handle, out));
}

int log_create(server_handle* h, LOGFILE* record) { return settle(h, DB_log_create(h->db, record)); }

int log_alter(server_handle* h, const LOGFILE* record) { return settle(h, DB_log_alter(h->db, record)); }

int log_count_ids(server_handle* h, const LOGFILE* record, int32_t* count) {
  *count = 0;
  const int rc = DB_log_count(h->db, record, count);
  return rc >= 0 ? 0 : failed(h, rc);
}

int log_get_id_list(server_handle* h, int32_t log_handle, int32_t maximum, int32_t* ids, int32_t* count) {
  *count = 0;
  // The cap bounds what is written to `ids`: the caller needs room for the smaller of `maximum`
  // and kLogPageMax.
  if (maximum > kLogPageMax) maximum = kLogPageMax;
  const int rc = DB_log_get_id_list(h->db, log_handle, maximum, ids, count);
  // VK_FINISHED marks the end of the ids, not an error: it reaches the caller without being
  // recorded on the connection.
  if (rc != 0 && rc != vak::VK_FINISHED) return failed(h, rc);
  return rc;
}

int log_delete_id_list(server_handle* h, int32_t log_handle, const int32_t* ids, int32_t count) {
  return failed(h, DB_log_delete_id_list(h->db, log_handle, ids, count));
}

int log_grant_access(server_handle* h, const char* name, const char* grantee) {
  return grant_or_revoke(h, name, grantee, true);
}

int log_revoke_access(server_handle* h, const char* name, const char* grantee) {
  return grant_or_revoke(h, name, grantee, false);
}
