// The writers of system-table rows and the shared segment's side of them.
#include "vakworker/writers.h"

#include <cstring>
#include <ctime>

#include "dbcatalog/layer_rows.h"
#include "dbcatalog/raster_catalogue.h"
#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/sqlstates.h"
#include "dbdata/state_calls.h"
#include "svrsys/codepage.h"
#include "svrsys/locks.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registry_cache.h"
#include "vakworker/server_handle.h"

namespace {

// Writes system-table rows through the DB_sp_ routines and, once a write has succeeded, brings the
// shared segment in line with it where it keeps something about the row. A writer typically checks
// its pointers, works on a local copy, calls its database routine, lets early_return pick out the
// answers that leave at once, and ends in finish. Layer, registration and raster column names are
// folded first; state and version records go as given. Registration writers also note the id in
// the connection's registry cache, so that its shared entry can be settled later.
template <std::size_t N>
void fold(const server_handle* h, char (&field)[N]) {
  operation_fold_name(h, field, static_cast<int>(N));
}

template <std::size_t N>
void copy_name(char (&dst)[N], const char* src) {
  // Zeroing the whole field first makes a null src an empty name and keeps the end terminated: at
  // most N - 1 bytes are copied, so a 32-byte field takes 31 bytes of a longer name and drops the
  // rest.
  std::memset(dst, 0, N);
  if (src != nullptr) std::memcpy(dst, src, strnlen(src, N - 1));
}

// The configuration keyword of an update goes to the database in the
// client's code page when the connection converts.
template <std::size_t N>
void keyword_to_client(const server_handle* h, char (&field)[N]) {
  // The field is converted in place, so callers pass a field of their local copy and never one of
  // the record they were given.
  if (h->codepage.convert != 0) CODEPAGE_tocpg(field, static_cast<int>(N), &h->codepage);
}

// Seconds from the worker's own clock, not the database's; the lineage stamps come from here.
int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// Answers the writer returns before the frame's last steps: -1008 always,
// -69 for the writers that keep the connection's record as it is.
bool early_return(int rc, bool connection_lost_too) {
  // A writer that gets true here skips finish, so the connection's error record keeps what it held
  // before.
  return rc == vak::VK_ROWLOCKING_NOT_SUPPORTED ||
         (connection_lost_too && rc == vak::VK_DBMS_CONNECTION_LOST);
}

// The frame's end: the instance lock again in a threaded worker, the error
// record on failure.
int finish(server_handle* h, int rc) {
  // The lock comes before the error record because operation_failed reads that record from the
  // instance. The lock is still held when the writer returns. With rc 0 the connection's earlier
  // error record stays as it was.
  if (h->threaded != 0) DB_instance_lock(h->db);
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

LAYER folded_layer(const server_handle* h, const LAYER& layer) {
  LAYER copy = layer;
  fold(h, copy.database_name);
  fold(h, copy.table_name);
  fold(h, copy.spatial_column);
  return copy;
}

// table_owner is not folded, so it keeps the caller's spelling. The folded copy goes both to the
// database and to the shared segment, which keeps the names in the two alike.
REGISTRATION folded_registration(const server_handle* h, const REGISTRATION& registration) {
  REGISTRATION copy = registration;
  fold(h, copy.database_name);
  fold(h, copy.table_name);
  fold(h, copy.rowid_column);
  fold(h, copy.mv_view_name);
  return copy;
}

RASTERCOLUMN folded_rastercolumn(const server_handle* h, const RASTERCOLUMN& column) {
  RASTERCOLUMN copy = column;
  fold(h, copy.database_name);
  fold(h, copy.table_name);
  fold(h, copy.raster_column);
  return copy;
}

}  // namespace

// Callback for SM_layer_set_fid_start: the untyped pointer has to be the LAYER handed over with
// it. A minimum_id of 1 gives 0, one of 1000 gives 999.
int32_t layer_fid_start_on_insert(void* layer, int32_t /*layer_id*/) {
  return static_cast<const LAYER*>(layer)->minimum_id - 1;
}

// --- LAYERS ------------------------------------------------------------------

int systable_layer_insert(server_handle* h, const LAYER* layer) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  LAYER copy = folded_layer(h, *layer);
  int rc = DB_sp_layers_def_insert(h->db, &copy);
  if (early_return(rc, true)) return rc;
  // The LAYERS table itself missing: reported by the routine as a failed
  // statement on a missing table.
  if (rc == vak::VK_TABLE_NOEXIST ||
      (rc == vak::VK_DBMS_ERROR &&
       std::strcmp(DB_instance_get_xerr(h->db).text, sqlstate::kUndefinedTable) == 0)) {
    // Decided before finish, while the instance still holds the failed insert's error text.
    // Callers see one code for a missing LAYERS table, whichever of the two ways it was reported.
    rc = vak::VK_LAYERS_TABLE_NOEXIST;
  }
  if (rc == 0) {
    // The segment is changed only after the row is in. Clearing comes before the new start, so
    // nothing kept for an earlier layer of the same id is left beside it; the start is computed
    // from copy, which is still alive here.
    SM_layer_touch(h->shm, copy.layer_id);
    SM_layer_clear_fids(h->shm, copy.layer_id);
    SM_layer_set_fid_start(h->shm, copy.layer_id, layer_fid_start_on_insert, &copy);
  }
  return finish(h, rc);
}

int systable_layer_update(server_handle* h, const LAYER* layer) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  LAYER copy = folded_layer(h, *layer);
  // Done on the copy, so the caller's record keeps its keyword as it was.
  keyword_to_client(h, copy.config_keyword);
  const int rc = DB_sp_layers_def_update(h->db, &copy);
  if (early_return(rc, true)) return rc;
  if (rc == 0) SM_layer_touch(h->shm, copy.layer_id);
  return finish(h, rc);
}

int systable_layer_delete(server_handle* h, int32_t layer_id) {
  const int rc = DB_sp_layers_def_delete(h->db, layer_id);
  if (early_return(rc, true)) return rc;
  // A failed delete changes nothing in the segment: the layer still has its row, so what is kept
  // for it there must stay.
  if (rc == 0) {
    SM_layer_touch(h->shm, layer_id);
    SM_layer_clear_fids(h->shm, layer_id);
  }
  return finish(h, rc);
}

int systable_layer_rename(server_handle* h, int32_t layer_id, const char* new_table_name) {
  if (new_table_name == nullptr) return vak::VK_INVALID_POINTER;
  // The name is cut to 159 bytes and folded in this buffer; the caller's string is only read.
  char name[160];
  copy_name(name, new_table_name);
  fold(h, name);
  const int rc = DB_sp_layers_def_change_table_name(h->db, layer_id, name);
  if (early_return(rc, true)) return rc;
  if (rc == 0) SM_layer_touch(h->shm, layer_id);
  return finish(h, rc);
}

// --- TABLE_REGISTRY ------------------------------------------------------------

// Every registry row written is noted on the connection: its transaction may
// still end in a rollback, after which the shared entry is made what the
// registry holds again (registration_writes_settle).
int systable_registration_insert(server_handle* h, const REGISTRATION* registration) {
  if (registration == nullptr) return vak::VK_INVALID_POINTER;
  REGISTRATION copy = folded_registration(h, *registration);
  int rc = DB_sp_registry_def_insert(h->db, &copy);
  if (early_return(rc, true)) return rc;
  if (rc == 0) {
    // Noted before the shared entry is changed, so the id is on the list even if the set below
    // fails. A failure of that set becomes the writer's answer, although the database has taken
    // the row.
    registry_cache_note_write(h->registry, copy.registration_id);
    rc = SM_shared_registration_set(h->shm, copy.registration_id, &copy);
  }
  return finish(h, rc);
}

int systable_registration_update(server_handle* h, const REGISTRATION* registration) {
  if (registration == nullptr) return vak::VK_INVALID_POINTER;
  REGISTRATION copy = folded_registration(h, *registration);
  keyword_to_client(h, copy.config_keyword);
  int rc = DB_sp_registry_def_update(h->db, &copy);
  if (early_return(rc, true)) return rc;
  if (rc == 0) {
    registry_cache_note_write(h->registry, copy.registration_id);
    rc = SM_shared_registration_set(h->shm, copy.registration_id, &copy);
  }
  return finish(h, rc);
}

// The shared entry goes with the row (callers may have dropped it before:
// another connection may have filled it from the row meanwhile).
int systable_registration_delete(server_handle* h, int32_t registration_id) {
  int rc = DB_sp_registry_def_delete(h->db, registration_id);
  // A lost connection goes on to finish here and fills the connection's error record, whereas
  // insert, update and rename of a registration return at once on it.
  if (early_return(rc, false)) return rc;
  if (rc == 0) {
    // A deleted id is noted as well: after a rollback the row is there again, while its shared
    // entry has been cleared.
    registry_cache_note_write(h->registry, registration_id);
    rc = SM_shared_registration_clear(h->shm, registration_id);
  }
  return finish(h, rc);
}

int systable_registration_rename(server_handle* h, int32_t registration_id, const char* new_table_name) {
  if (new_table_name == nullptr) return vak::VK_INVALID_POINTER;
  char name[160];
  copy_name(name, new_table_name);
  fold(h, name);
  int rc = DB_sp_registry_def_change_table_name(h->db, registration_id, name);
  if (early_return(rc, true)) return rc;
  if (rc == 0) {
    registry_cache_note_write(h->registry, registration_id);
    REGISTRATION shared{};
    if (const int got = SM_shared_registration_get(h->shm, registration_id, &shared); got != 0) return got;
    // A rename has no full REGISTRATION at hand, so the shared entry is read whole, changed in
    // this one field and stored back. copy_name cuts the name to the size of table_name.
    copy_name(shared.table_name, name);
    rc = SM_shared_registration_set(h->shm, registration_id, &shared);
  }
  return finish(h, rc);
}

// --- RASTER_COLUMNS ------------------------------------------------------------

int systable_rastercolumn_insert(server_handle* h, const RASTERCOLUMN* column) {
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  const RASTERCOLUMN copy = folded_rastercolumn(h, *column);
  // The raster column writers make no call to the shared segment after the database routine; only
  // the frame's end follows.
  const int rc = DB_sp_rastercolumn_def_insert(h->db, &copy);
  if (early_return(rc, false)) return rc;
  return finish(h, rc);
}

int systable_rastercolumn_update(server_handle* h, const RASTERCOLUMN* column) {
  if (column == nullptr) return vak::VK_INVALID_POINTER;
  RASTERCOLUMN copy = folded_rastercolumn(h, *column);
  keyword_to_client(h, copy.config_keyword);
  const int rc = DB_sp_rastercolumn_def_update(h->db, &copy);
  if (early_return(rc, false)) return rc;
  return finish(h, rc);
}

int systable_rastercolumn_delete(server_handle* h, int32_t rastercolumn_id) {
  const int rc = DB_sp_rastercolumn_def_delete(h->db, rastercolumn_id);
  if (early_return(rc, false)) return rc;
  return finish(h, rc);
}

int systable_rastercolumn_rename(server_handle* h, int32_t rastercolumn_id, const char* new_table_name) {
  if (new_table_name == nullptr) return vak::VK_INVALID_POINTER;
  char name[160];
  copy_name(name, new_table_name);
  fold(h, name);
  const int rc = DB_sp_rastercolumn_def_rename(h->db, rastercolumn_id, name);
  // Unlike the other raster column writers, this one leaves at once on a lost connection.
  if (early_return(rc, true)) return rc;
  return finish(h, rc);
}

// --- STATES --------------------------------------------------------------------

int systable_state_insert(server_handle* h, const STATE* state, int32_t* state_id, int32_t* lineage_name,
                          int32_t* time, bool commit) {
  if (state == nullptr || state_id == nullptr || lineage_name == nullptr || time == nullptr) {
    return vak::VK_INVALID_POINTER;
  }
  *state_id = 0;
  STATE copy = *state;
  // The new id is taken from the shared segment and replaces whatever state_id the caller's record
  // holds. A value below 1 is no id, and the writer stops before the database is called, with
  // *state_id already 0.
  const int32_t next = SM_shared_info(h->shm, SM_INFO_NEW_STATE_ID);
  if (next < 1) return vak::VK_FAILURE;
  copy.state_id = next;
  int32_t new_id = 0;
  int32_t new_lineage = 0;
  const int rc = commit ? DB_sp_states_def_insert(h->db, &copy, &new_id, &new_lineage)
                        : db_sp_states_def_insert_uncommitted(h->db, &copy, &new_id, &new_lineage);
  if (early_return(rc, false)) return rc;
  // The id reported by the routine wins, and 0 means it named none: with next at 41, a new_id of 0
  // returns 41 and a new_id of 40 returns 40. The lineage and the time are handed out only on
  // success, and the segment gets the same time as the caller.
  if (rc == 0) {
    *state_id = new_id != 0 ? new_id : next;
    *lineage_name = new_lineage;
    *time = now();
    SM_lineage_set_last_modified(h->shm, new_lineage, *time);
  }
  return finish(h, rc);
}

int systable_state_update(server_handle* h, const STATE* state, int32_t* time, int32_t* closing_time) {
  if (state == nullptr || time == nullptr || closing_time == nullptr) return vak::VK_INVALID_POINTER;
  const STATE copy = *state;
  // closing_time is filled by the database routine, while *time is taken from the worker's clock
  // after the update has succeeded.
  const int rc = DB_sp_states_def_update(h->db, &copy, closing_time);
  if (early_return(rc, false)) return rc;
  if (rc == 0) {
    *time = now();
    SM_lineage_set_last_modified(h->shm, copy.lineage_name, *time);
  }
  return finish(h, rc);
}

int systable_states_delete(server_handle* h, const int32_t* state_ids, int32_t count, int32_t lineage_a,
                           int32_t lineage_b, bool commit) {
  // A null list is accepted when count is 0; the database routine is still called, and the lock
  // loop below makes no turn.
  if (state_ids == nullptr && count > 0) return vak::VK_INVALID_POINTER;
  const int rc = commit ? DB_sp_states_def_delete(h->db, state_ids, count)
                        : db_sp_states_def_delete_uncommitted(h->db, state_ids, count);
  if (early_return(rc, false)) return rc;
  if (rc == 0) {
    const int32_t t = now();
    SM_lineage_set_last_modified(h->shm, lineage_a, t);
    // -1 stands for no second lineage. Lineages 7 and 7 get one stamp; 7 and 9 both get the same
    // t, since the clock is read once.
    if (lineage_b != -1 && lineage_b != lineage_a) SM_lineage_set_last_modified(h->shm, lineage_b, t);
    // Only this connection's client lock on each deleted state; another
    // connection's locks are theirs to release.
    for (int32_t i = 0; i < count; ++i) SM_state_lock_delete(h->shm, state_ids[i], 0);
  }
  return finish(h, rc);
}

int systable_state_trim_lineage(server_handle* h, int32_t state_id, int32_t lineage_name, int32_t low_id,
                                int32_t high_id) {
  const int rc = DB_sp_states_def_trim_lineage(h->db, state_id, low_id, high_id);
  if (early_return(rc, false)) return rc;
  // lineage_name serves only this stamp; the database routine works from the state and the two
  // bounds.
  if (rc == 0) SM_lineage_set_last_modified(h->shm, lineage_name, now());
  return finish(h, rc);
}

// --- VERSIONS --------------------------------------------------------------------

int systable_version_insert(server_handle* h, const VERSION* version, int32_t name_rule, char* out_name) {
  if (version == nullptr || out_name == nullptr) return vak::VK_INVALID_POINTER;
  const VERSION copy = *version;
  char stored[64] = {};
  const int rc = DB_sp_versions_def_insert(h->db, &copy, name_rule, stored);
  if (early_return(rc, false)) return rc;
  // All 64 bytes are copied, so out_name must have room for 64 however short the name is. Going
  // through stored leaves the caller's buffer untouched when the insert fails.
  if (rc == 0) std::memcpy(out_name, stored, sizeof stored);
  return finish(h, rc);
}

int systable_version_update(server_handle* h, const VERSION* version) {
  if (version == nullptr) return vak::VK_INVALID_POINTER;
  const VERSION copy = *version;
  const int rc = DB_sp_versions_def_update(h->db, &copy);
  if (early_return(rc, false)) return rc;
  return finish(h, rc);
}

int systable_version_delete(server_handle* h, const char* owner, const char* name) {
  if (owner == nullptr || name == nullptr) return vak::VK_INVALID_POINTER;
  // An owner is cut to 31 bytes and a version name to 63. Neither is folded, so both reach the
  // database in the caller's case.
  char own[32], nam[64];
  copy_name(own, owner);
  copy_name(nam, name);
  const int rc = DB_sp_versions_def_delete(h->db, own, nam);
  if (early_return(rc, false)) return rc;
  return finish(h, rc);
}

int systable_version_change_state(server_handle* h, const VERSION* version, int32_t new_state_id) {
  if (version == nullptr) return vak::VK_INVALID_POINTER;
  const VERSION copy = *version;
  // The new state is not written back to the caller's record, which still holds the values it came
  // with.
  const int rc = DB_sp_versions_def_change_state(h->db, &copy, new_state_id);
  if (early_return(rc, false)) return rc;
  return finish(h, rc);
}

int systable_version_rename(server_handle* h, const char* owner, const char* old_name, const char* new_name) {
  if (owner == nullptr || old_name == nullptr || new_name == nullptr) return vak::VK_INVALID_POINTER;
  char own[32], old_n[64], new_n[64];
  copy_name(own, owner);
  copy_name(old_n, old_name);
  copy_name(new_n, new_name);
  const int rc = DB_sp_versions_def_rename(h->db, own, old_n, new_n);
  if (early_return(rc, false)) return rc;
  return finish(h, rc);
}

// --- ids ---------------------------------------------------------------------------

int32_t systable_layer_id_take(server_handle* h) { return SM_shared_info(h->shm, SM_INFO_NEW_LAYER_ID); }
// systable_registration_insert draws no id itself, so the caller takes one here and puts it into
// the record. An id that ends up unused goes back through systable_registration_id_return.
int32_t systable_registration_id_take(server_handle* h) {
  return SM_shared_info(h->shm, SM_INFO_NEW_REGISTRATION_ID);
}
// The value is handed on as it comes, without the check for results below 1 that
// systable_state_insert makes on its own id.
int32_t systable_rastercolumn_id_take(server_handle* h) {
  return SM_shared_info(h->shm, SM_INFO_NEW_RASTER_COLUMN_ID);
}
// Returning an id touches the segment only, with no database call before it, so finish with its
// lock and error record is not needed.
int systable_layer_id_return(server_handle* h, int32_t layer_id) {
  return SM_return_layer_id(h->shm, layer_id);
}
int systable_registration_id_return(server_handle* h, int32_t registration_id) {
  return SM_return_registration_id(h->shm, registration_id);
}
int systable_rastercolumn_id_return(server_handle* h, int32_t rastercolumn_id) {
  return SM_return_rastercolumn_id(h->shm, rastercolumn_id);
}
