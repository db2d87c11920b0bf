// Creating, altering and deleting registrations, their exclusive table lock,
// and the registration services of the layer, table, raster-column and view
// operations.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbcatalog/editable_views.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/locators.h"
#include "dbcatalog/metadata.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registered_links.h"
#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "registry/registration_tables.h"
#include "svrsys/codepage.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "vakworker/locks.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/registry_cache.h"
#include "vakworker/server_handle.h"
#include "vakworker/session.h"
#include "vakworker/streams.h"
#include "vakworker/writers.h"

namespace {

using vak::MsgLevel;

// Cuts the text to N - 1 bytes and zeroes the rest, so the field is always terminated: a 32-byte
// field keeps at most 31 bytes. A null source gives an empty text. The target is cleared first, so
// src must not point into it.
template <std::size_t N>
void set_text(char (&dst)[N], const char* src) {
  std::memset(dst, 0, N);
  if (src != nullptr) std::memcpy(dst, src, strnlen(src, N - 1));
}

// The parts start zeroed, so one that the parser does not fill reads as an empty text.
struct ParsedName {
  char database[32] = {};
  char owner[32] = {};
  char table[160] = {};
};

ParsedName parse(server_handle* h, const char* name) {
  ParsedName p;
  DB_table_parse_name(h->db, name, p.database, p.owner, p.table);
  return p;
}

// The table's names into the record.
void set_names(REGISTRATION* r, const ParsedName& name) {
  set_text(r->database_name, name.database);
  set_text(r->table_owner, name.owner);
  set_text(r->table_name, name.table);
}

// A cleared record naming the table.
REGISTRATION named(const ParsedName& name) {
  REGISTRATION r{};
  db_registration_clear(&r);
  set_names(&r, name);
  return r;
}

// The buffer starts zeroed, so the result is an empty text if the call writes nothing. Callers
// compare it with an owner name byte by byte, so case counts there.
std::string current_user(server_handle* h) {
  char user[kDbNameTextSize] = {};
  DB_instance_get_current_user(h->db, user);
  return user;
}

// Compares fixed-size fields without regard to case, reading at most n bytes, so a field without a
// closing zero is not overrun. OBJECTID equals objectid; id and id2 differ at the third byte,
// where a zero meets a 2.
bool same_name_folded(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (std::tolower(ca) != std::tolower(cb)) return false;
    // Both bytes are equal here, so a zero in one means that both names end.
    if (ca == '\0') return true;
  }
  return true;
}

// The spatial column of the layer on the registration's table, for the
// whole-layer write lock that guards the turning on of row locking.
int layer_column(server_handle* h, const REGISTRATION& r, std::string* column) {
  LAYER* layer = nullptr;
  char table[256] = {};
  DB_table_make_name(r.database_name, r.table_owner, r.table_name, table);
  const int rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, nullptr, r.table_owner, &layer);
  // A lookup that succeeds without finding a layer becomes VK_FAILURE, so 0 from this function
  // means that the column is set.
  if (rc != 0 || layer == nullptr) return rc != 0 ? rc : vak::VK_FAILURE;
  *column = vak::field_text(layer->spatial_column);
  return 0;
}

// The composed name goes to the layer lock calls and layer lookups. Lock and unlock both build it
// here, from the same record fields, so they name the same table.
std::string qualified(const REGISTRATION& r) {
  char table[256] = {};
  DB_table_make_name(r.database_name, r.table_owner, r.table_name, table);
  return table;
}

// The whole-layer write lock of a row-locking change; -49 becomes -21.
int row_lock_layer_lock(server_handle* h, const REGISTRATION& r, std::string* column) {
  // The column is filled before the lock is tried and stays filled when the lock fails.
  // row_lock_layer_unlock takes a non-empty column as a held lock, so a caller that goes on to its
  // cleanup after a failure must clear the column first.
  if (const int rc = layer_column(h, r, column); rc != 0) return rc;
  const int rc = layer_lock_add(h, qualified(r).c_str(), column->c_str(), 1);
  return rc == vak::VK_LOCK_CONFLICT ? vak::VK_LAYER_INUSE : rc;
}

void row_lock_layer_unlock(server_handle* h, const REGISTRATION& r, const std::string& column) {
  // An empty column means that no lock was taken, so failure paths can call this without asking
  // first.
  if (!column.empty()) layer_lock_delete(h, qualified(r).c_str(), column.c_str());
}

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// Callback of SM_locks_find_on_table: the strongest lock this process holds.
struct OwnLock {
  int32_t me;
  int32_t strongest;
};

int note_own_lock(void* data, const SM_TABLE_LOCK* e) {
  auto* own = static_cast<OwnLock*>(data);
  // Locks of other owners are passed over. The value starts at 0 and can only rise, so the order
  // in which the entries come does not matter.
  if (e->owner == own->me && e->type > own->strongest) own->strongest = e->type;
  return 0;
}

// The shared row-id counter after a change: user data is the minimum and,
// when known, the highest row id a new column gave.
struct RowidSeed {
  // The lowest id the counter may give next.
  int32_t minimum;
  int32_t highest;  // -1: raise to the minimum only
};

// The counter is only ever raised. With a minimum of 100 and a highest id of 250 the wanted value
// is 251: a counter at 180 goes to 251, one at 300 stays. With highest at -1 the wanted value is
// 100, so a counter at 50 goes to 100.
int raise_rowid_counter(void* data, REGISTRATION* /*registration*/, int32_t* next) {
  const auto* seed = static_cast<const RowidSeed*>(data);
  int64_t wanted = seed->minimum;
  if (seed->highest >= 0 && int64_t{seed->highest} + 1 > wanted) wanted = int64_t{seed->highest} + 1;
  // An unseeded counter (0) is seeded at the first range.
  if (*next != 0 && *next < wanted) *next = static_cast<int32_t>(wanted);
  // A counter at 0 is set here only when the highest existing id is known; without it, it stays 0.
  // A minimum of 100 and a highest id of 99, as an empty table gives, start it at 100.
  if (*next == 0 && seed->highest >= 0) *next = static_cast<int32_t>(wanted);
  return 0;
}

// Ids a new registration tries before it gives up on a taken one.
constexpr int kRegistrationIdTries = 64;

// A new registration of the table: id taken, written, cache entry made. An
// id the table already holds (a hosted worker draws from its own segment,
// which another hosted worker's registrations do not reach) stays taken in
// the segment, and the next id is tried; the row the database refused
// spoils nothing of the transaction.
int insert_new(server_handle* h, REGISTRATION* r) {
  r->registration_date = now();
  if (r->minimum_id == 0) r->minimum_id = 1;
  // Starting with the code for a taken id makes the first pass run. The loop ends on success, on
  // another failure or after the last try, and then this same code is the answer.
  int rc = vak::VK_INVALID_REGID;
  for (int tries = 0; rc == vak::VK_INVALID_REGID && tries < kRegistrationIdTries; ++tries) {
    const int32_t id = systable_registration_id_take(h);
    // A negative value is a failure code, 0 means that no id is left, and a positive value is the
    // id.
    if (id < 0) return id;
    if (id == 0) return vak::VK_MAX_REGISTRATIONS_EXCEEDED;
    r->registration_id = id;
    rc = systable_registration_insert(h, r);
    if (rc != 0 && rc != vak::VK_INVALID_REGID) systable_registration_id_return(h, id);
  }
  if (rc != 0) return rc;
  // The row is written by now, so the result of adding the cache entry does not change the answer.
  if (registry_cache_find(h->registry, r->registration_id) == nullptr)
    registry_cache_add(h->registry, r->registration_id);
  return 0;
}

// The registration of the named table, or -220 / the lookup's failure.
int find(server_handle* h, const char* database, const char* owner, const char* table, REGISTRATION* out) {
  return SM_registration_find(h->shm, database, owner, table, out);
}

// The locators only this table uses and its metadata rows (its locator
// links among them), named by the registration's database, owner and table:
// a locator another table also uses stays, with that table's link. Every
// step runs, the first failure is the answer.
int remove_metadata(server_handle* h, const REGISTRATION& r) {
  // Example: the table links locators 5 and 7, and another table links 7 too. Locator 5 is deleted
  // and 7 stays, then the table's own metadata rows go, its link to 7 among them.
  int first = 0;
  auto keep = [&](int rc) {
    if (first == 0 && rc != 0) first = rc;
  };
  // The table's locators, read before its metadata rows (its links) go.
  int32_t* locators = nullptr;
  int32_t locator_count = 0;
  keep(DB_registered_table_get_locator(h->db, &r, &locators, &locator_count));
  for (int32_t i = 0; i < locator_count; ++i) {
    int linked = 0;
    const int look = db_locator_linked_elsewhere(h->db, locators[i], r.table_name, r.database_name,
                                                 r.table_owner, &linked);
    keep(look);
    // When the lookup fails, the locator may still be in use elsewhere, so it is kept, as a shared
    // one is.
    if (look != 0 || linked != 0) continue;
    int32_t* left_without = nullptr;
    int32_t left_count = 0;
    keep(DB_sp_vaklocators_def_delete(h->db, locators[i], &left_without, &left_count));
    std::free(left_without);
  }
  std::free(locators);
  keep(DB_sp_metadata_def_delete_by_where(h->db, &r, nullptr));
  return first;
}

}  // namespace

// --- table lock ------------------------------------------------------------------

int registration_table_lock(server_handle* h, const REGISTRATION* r, int32_t* previous, int32_t* locked) {
  *previous = 0;
  *locked = 0;
  // Streams on the table are checked before a lock is touched, so a refusal here leaves both
  // outputs at 0 and nothing to restore.
  if (const int rc = stream_check_table_in_use(h, r->registration_id); rc != 0) return rc;
  // Looks up this process's own locks before the new one is added; afterwards the new lock would
  // be counted too. A process that held type 1 gets 1 in *previous, and
  // registration_table_lock_restore later swaps the type 2 lock back for it.
  OwnLock own{h->shm->owner_pid, 0};
  SM_locks_find_on_table(h->shm, r->registration_id, 1, note_own_lock, &own);
  const int rc = SM_table_lock_add(h->shm, r->registration_id, 2);
  if (rc != 0) return rc == vak::VK_LOCK_CONFLICT ? vak::VK_TABLE_LOCKED : rc;
  *locked = 1;
  *previous = own.strongest >= 2 ? 2 : own.strongest;
  return 0;
}

void registration_table_lock_restore(server_handle* h, const REGISTRATION* r, int32_t previous,
                                     int32_t locked) {
  // With locked at 0 nothing was taken, so failure paths can call this at any point. Otherwise the
  // lock goes first and the earlier one, if there was one, is added again.
  if (locked == 0) return;
  SM_table_lock_delete(h->shm, r->registration_id);
  if (previous > 0) SM_table_lock_add(h->shm, r->registration_id, previous);
}

// --- create ----------------------------------------------------------------------

int registration_create(server_handle* h, const REGISTRATION* in) {
  if (in == nullptr) return vak::VK_INVALID_POINTER;
  // The table_name of the request may carry database and owner; its parts replace the three name
  // fields of the copy below.
  const ParsedName name = parse(h, in->table_name);
  if (current_user(h) != name.owner) return vak::VK_NOT_TABLE_OWNER;
  REGISTRATION found{};
  const int look = find(h, name.database, name.owner, name.table, &found);
  if (look == 0) return vak::VK_TABLE_REGISTERED;
  // The lookup has to answer that the table is not registered. Any other failure leaves that open
  // and ends the call.
  if (look != vak::VK_TABLE_NOTREGISTERED) return look;
  const int32_t flags = in->object_flags;
  // Multiversion tables and row locks both need a row id kept by the server, so the request must
  // ask for that as well.
  if ((flags & (VK_REG_MULTIVERSION | VK_REG_ROW_LOCKING)) != 0 && (flags & VK_REG_ROWID_BY_SYSTEM) == 0) {
    return vak::VK_NO_SYSTEM_ROWID;
  }
  REGISTRATION r = *in;
  set_names(&r, name);
  // Folded before the checks and the column step, because the SQL quotes the name and its case
  // then counts.
  operation_fold_name(h, r.rowid_column, sizeof r.rowid_column);
  if (const int rc = DB_registration_verify_table(h->db, &r); rc != 0) return operation_failed(h, rc);
  if (r.config_keyword[0] == '\0') set_text(r.config_keyword, "DEFAULTS");
  // A view name sent with the request is not taken over.
  std::memset(r.mv_view_name, 0, sizeof r.mv_view_name);
  if (r.minimum_id == 0) r.minimum_id = 1;

  const int32_t id = systable_registration_id_take(h);
  if (id < 0) return id;
  if (id == 0) return vak::VK_MAX_REGISTRATIONS_EXCEEDED;
  // The cache entry is made while nothing is written yet, so a failure here has just the id to
  // give back.
  if (const int rc = registry_cache_add(h->registry, id); rc != 0) {
    systable_registration_id_return(h, id);
    return rc;
  }
  r.registration_id = id;
  r.registration_date = now();
  bool row_written = false;
  bool made_multiversion = false;
  bool made_default = false;
  // Empty as long as no layer lock is held; fail hands it to the unlock as it is.
  std::string locked_column;
  // Every failure from here on gives the id back and undoes what was made.
  // The switch-off runs while the registry row still names the owner; the
  // row goes after it (the switch's statements may have committed it).
  auto fail = [&](int rc, bool copy_error) {
    // copy_error is true for results of calls on h->db, whose error still has to be passed to the
    // handle, and false for results of calls on the handle itself.
    if (copy_error) operation_failed(h, rc);
    operation_update_rollback(h);
    // The cleanup below runs database calls that may overwrite the error record, so the first
    // error is saved and put back after them.
    const db_xerr kept = h->xerr;
    if (made_multiversion) DB_registered_table_multiversion(h->db, &r, 0);
    if (made_default) DB_registered_table_rowid_default_drop(h->db, &r);
    if (row_written) systable_registration_delete(h, id);
    h->xerr = kept;
    row_lock_layer_unlock(h, r, locked_column);
    registry_cache_remove(h->registry, id);
    // The id goes back last, once the row and the cache entry that carry it have been dealt with;
    // given back earlier, it could be drawn again while they still stand.
    systable_registration_id_return(h, id);
    return rc;
  };
  if (const int rc = operation_update_start(h); rc != 0) return fail(rc, false);
  // This step commits its own work, so it has to stay ahead of the insert: after it, the commit
  // would also make the registry row permanent before the rest is built.
  if ((flags & VK_REG_ROWID_BY_SYSTEM) != 0) {
    int32_t highest = -1;
    if (const int rc = worker_table_add_rowid_column(h->db, &r, &highest); rc != 0) return fail(rc, true);
  }
  // The registry row comes first, in the same transaction as what follows:
  // the per-registration routines then belong to the registration's owner
  // from their creation on, and no owner of another table named a<id> may
  // drop them in between.
  {
    // The keyword is converted in a copy, so that the later calls, which get r, still see it
    // unconverted.
    REGISTRATION row = r;
    if (h->codepage.convert != 0) CODEPAGE_tocpg(row.config_keyword, sizeof row.config_keyword, &h->codepage);
    if (const int rc = systable_registration_insert(h, &row); rc != 0) return fail(rc, false);
    row_written = true;
  }
  if ((flags & VK_REG_MULTIVERSION) != 0) {
    if (const int rc = DB_registered_table_multiversion(h->db, &r, 1); rc != 0) return fail(rc, true);
    made_multiversion = true;
  }
  if ((r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 && (r.object_flags & VK_REG_VIEW) == 0) {
    // Set before the call, unlike made_multiversion, so that a default that was only partly made
    // is dropped too.
    made_default = true;
    if (const int rc = DB_registered_table_rowid_default_make(h->db, &r); rc != 0) return fail(rc, true);
  }
  if ((flags & VK_REG_ROW_LOCKING) != 0 && (flags & VK_REG_HAS_LAYER) != 0) {
    // A table with a layer cannot have both multiversion and row locking. The multiversion switch
    // has already run here, so fail has to turn it off again.
    if (made_multiversion) return fail(vak::VK_INVALID_LOCK_MODE, false);
    if (const int rc = row_lock_layer_lock(h, r, &locked_column); rc != 0) {
      VKS_message(MsgLevel::kWarning,
                  "Warning: encountered error %d while attempting to setup table %s for ROW_LOCK.", rc,
                  name.table);
      // No lock is held, but the column may already be filled; left so, fail would release a lock
      // this call never took.
      locked_column.clear();
      return fail(rc, true);
    }
  }
  if ((flags & VK_REG_ROW_LOCKING) != 0) {
    if (const int rc = DB_row_lock_table_create(h->db, &r); rc != 0) return fail(rc, true);
  }
  if (const int rc = operation_update_commit(h); rc != 0) {
    // The commit failed, so the shared entry must not go on describing a registration without a
    // row.
    SM_shared_registration_clear(h->shm, id);
    return fail(rc, false);
  }
  // The layer lock covers the change itself and is released once the change is committed.
  row_lock_layer_unlock(h, r, locked_column);
  return 0;
}

// --- alter -----------------------------------------------------------------------

int registration_alter(server_handle* h, const REGISTRATION* in) {
  if (in == nullptr) return vak::VK_INVALID_POINTER;
  REGISTRATION current{};
  // The id picks the registration, and the table's names come from the stored record, not from the
  // request.
  if (const int rc = registration_get_by_id(h, in->registration_id, &current); rc != 0) return rc;
  if (const int rc = operation_owner_refused(h, current.table_owner,
                                             "the registration of " + registration_name(current));
      rc != 0)
    return rc;
  const int32_t was = current.object_flags;
  const int32_t asked = in->object_flags;
  const bool turn_mv_off = (was & VK_REG_MULTIVERSION) != 0 && (asked & VK_REG_MULTIVERSION) == 0;
  // Turning multiversion off asks for more than the check above: the connected user has to be the
  // table owner by exact name.
  if (turn_mv_off && current_user(h) != current.table_owner) return vak::VK_NOT_TABLE_OWNER;
  if (app_id_required(h, &current, VK_REG_APP_IDS_FOR_DEFINITION)) return vak::VK_APPLICATION_ID_REQUIRED;

  // The requested name counts when the request carries the row-id column flag; otherwise the
  // stored name stays. Folding comes before the comparison, so a name that differs from the stored
  // one only by folding is not a rename.
  char new_rowid[32] = {};
  if ((asked & VK_REG_ROWID_COLUMN) != 0)
    set_text(new_rowid, in->rowid_column);
  else
    set_text(new_rowid, current.rowid_column);
  operation_fold_name(h, new_rowid, sizeof new_rowid);
  const bool rowid_renamed = std::strncmp(new_rowid, current.rowid_column, sizeof new_rowid) != 0;

  if ((was & VK_REG_HAS_LAYER) != 0) {
    LAYER* layer = nullptr;
    const int rc = DB_layer_get_info_by_table_name(h->db, nullptr, qualified(current).c_str(), nullptr,
                                                   current.table_owner, &layer);
    if (rc != 0) return operation_failed(h, rc);
    // On a layer with this storage flag, a row-id column kept by the server cannot be swapped for
    // another one.
    if (layer != nullptr && (layer->layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) != 0 &&
        (was & VK_REG_ROWID_BY_SYSTEM) != 0 && rowid_renamed) {
      return vak::VK_ROWID_COLUMN_EXISTS;
    }
  }

  // r is the record to be stored, and current stays as it was, because the undo and switch-off
  // steps below still need the old column name and flags.
  REGISTRATION r = current;
  // A request cannot take the layer flag away; layer_registration_remove does that.
  r.object_flags = asked | (was & VK_REG_HAS_LAYER);
  set_text(r.rowid_column, new_rowid);
  std::memcpy(r.description, in->description, sizeof r.description);
  r.minimum_id = in->minimum_id;
  // An empty keyword keeps the stored one.
  if (in->config_keyword[0] != '\0')
    std::memcpy(r.config_keyword, in->config_keyword, sizeof r.config_keyword);
  r.privileges = 0;

  if ((asked & (VK_REG_MULTIVERSION | VK_REG_ROW_LOCKING)) != 0 && (asked & VK_REG_ROWID_BY_SYSTEM) == 0) {
    return vak::VK_NO_SYSTEM_ROWID;
  }
  // While multiversion stays on, the row-id column cannot change. The comparison ignores case, so
  // ObjectId sent for a stored objectid is accepted.
  if ((asked & VK_REG_MULTIVERSION) != 0 && (was & VK_REG_MULTIVERSION) != 0 &&
      !same_name_folded(in->rowid_column, current.rowid_column, sizeof current.rowid_column) &&
      (asked & VK_REG_ROWID_COLUMN) != 0) {
    return vak::VK_MULTIVERSION_UNSUPPORTED;
  }
  const bool turn_mv_on = (asked & VK_REG_MULTIVERSION) != 0 && (was & VK_REG_MULTIVERSION) == 0;
  // The exclusive or leaves the bit set when the two flags differ, so a view can neither gain nor
  // lose the server-kept row id. Asking for what it already has is fine.
  if ((was & VK_REG_VIEW) != 0 && (turn_mv_on || ((asked ^ was) & VK_REG_ROWID_BY_SYSTEM) != 0)) {
    return vak::VK_NOT_SUPPORTED_ON_VIEW;
  }
  if ((was & VK_REG_HAS_RASTER) != 0 && turn_mv_on) return vak::VK_NOT_IMPLEMENTED;

  const bool rowlock_on = (asked & VK_REG_ROW_LOCKING) != 0 && (was & VK_REG_ROW_LOCKING) == 0;
  const bool rowlock_off = (was & VK_REG_ROW_LOCKING) != 0 && (asked & VK_REG_ROW_LOCKING) == 0;
  std::string locked_column;
  if ((r.object_flags & VK_REG_HAS_LAYER) != 0) {
    if ((asked & VK_REG_ROW_LOCKING) != 0 && (asked & VK_REG_MULTIVERSION) != 0)
      return vak::VK_INVALID_LOCK_MODE;
    if (rowlock_on) {
      // The lock is taken before fail exists and before the update starts, so a failure returns
      // directly. From here on, the way out has to release it.
      if (const int rc = row_lock_layer_lock(h, current, &locked_column); rc != 0) return rc;
    } else if (rowlock_off) {
      std::string column;
      // If no layer can be found, there is no layer lock to release and the change goes on.
      // VK_NO_LOCKS below is accepted for the same reason.
      if (layer_column(h, current, &column) == 0) {
        const int rc = layer_lock_delete(h, qualified(current).c_str(), column.c_str());
        if (rc != 0 && rc != vak::VK_NO_LOCKS) return rc;
      }
    }
  }

  int32_t previous = 0, table_locked = 0;
  // Each flag marks a finished step for fail to undo, except made_default, which is set ahead of
  // its call, and added_column, which fail does not read: it decides below how the id counter is
  // raised.
  bool made_mv = false, made_rowlock = false, added_column = false, made_default = false;
  int32_t highest = -1;
  auto fail = [&](int rc) {
    // The rollback comes first, then the switches made so far are taken back, and the locks go
    // last, so the table stays locked while it is being restored.
    operation_update_rollback(h);
    if (made_mv) DB_registered_table_multiversion(h->db, &r, 0);
    if (made_rowlock) DB_row_lock_table_drop(h->db, &r);
    if (made_default) DB_registered_table_rowid_default_drop(h->db, &r);
    row_lock_layer_unlock(h, current, locked_column);
    registration_table_lock_restore(h, &r, previous, table_locked);
    return rc;
  };
  if (const int rc = operation_update_start(h); rc != 0) return fail(rc);

  // True when the server starts to keep the row id and when it already keeps it but under another
  // column name. In the second case the new column is added, or used if it exists.
  const bool new_server_column =
      (asked & VK_REG_ROWID_BY_SYSTEM) != 0 && ((was & VK_REG_ROWID_BY_SYSTEM) == 0 || rowid_renamed);
  if (new_server_column) {
    if (const int rc = worker_table_add_rowid_column(h->db, &r, &highest); rc != 0) {
      return fail(operation_failed(h, rc));
    }
    added_column = true;
    made_default = true;
    // Made for r, so the default goes on the new column.
    if (const int rc = DB_registered_table_rowid_default_make(h->db, &r); rc != 0) {
      return fail(operation_failed(h, rc));
    }
  }
  if ((was & VK_REG_ROWID_BY_SYSTEM) != 0 && (asked & VK_REG_ROWID_BY_SYSTEM) == 0) {
    // The shared entry goes before the default is dropped, and the drop gets current, since r may
    // already carry another column name.
    registry_cache_note_write(h->registry, r.registration_id);
    if (const int rc = SM_shared_registration_clear(h->shm, r.registration_id); rc != 0) return fail(rc);
    if (const int rc = DB_registered_table_rowid_default_drop(h->db, &current); rc != 0) {
      return fail(operation_failed(h, rc));
    }
  }
  if (turn_mv_on || turn_mv_off) {
    // Only a multiversion switch needs the table lock; the other changes leave previous and
    // table_locked at 0, which makes the later restore do nothing.
    if (const int rc = registration_table_lock(h, &r, &previous, &table_locked); rc != 0) {
      // This result does not come from a database call, so the code is set here directly and not
      // through operation_failed.
      h->xerr.code = rc;
      return fail(rc);
    }
    if (turn_mv_on) {
      if (const int rc = DB_registered_table_multiversion(h->db, &r, 1); rc != 0) {
        return fail(operation_failed(h, rc));
      }
      // Set after success, so fail turns multiversion off only if this call turned it on.
      made_mv = true;
    } else {
      // Gets current, because r has already lost the multiversion flag. A failure is logged and
      // noted but does not stop the change: the registration goes on to be stored without
      // multiversion.
      if (const int rc = DB_registered_table_multiversion(h->db, &current, 0); rc != 0) {
        VKS_message(
            MsgLevel::kWarning,
            "Warning: encountered error %d while attempting to drop adds and deletes tables for table %s.",
            rc, qualified(current).c_str());
        operation_failed(h, rc);
      }
      std::memset(r.mv_view_name, 0, sizeof r.mv_view_name);
    }
  }
  if (rowlock_on) {
    if (const int rc = DB_row_lock_table_create(h->db, &r); rc != 0) {
      return fail(operation_failed(h, rc));
    }
    made_rowlock = true;
  } else if (rowlock_off) {
    // A failed drop is only logged; the registration still loses its row-locking flag in the
    // update below.
    if (const int rc = DB_row_lock_table_drop(h->db, &r); rc != 0) {
      VKS_message(MsgLevel::kWarning,
                  "Warning: encountered error %d while attempting to drop row lock table.", rc);
    }
  }
  // The registry row is written after the structures it describes, so a failure above leaves the
  // stored record as it was.
  if (const int rc = systable_registration_update(h, &r); rc != 0) return fail(rc);
  if (const int rc = operation_update_commit(h); rc != 0) return fail(rc);
  // Both locks are held until the commit is through, so nobody can take them while the change is
  // half done. The table lock falls back to what the process held before.
  row_lock_layer_unlock(h, current, locked_column);
  registration_table_lock_restore(h, &r, previous, table_locked);
  // The counter is moved after the commit, so an alter that fails earlier leaves it alone. It
  // needs moving for a new row-id column or a higher minimum, for example 1 raised to 1000.
  if ((r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 && (added_column || r.minimum_id > current.minimum_id)) {
    // A negative value means that the column was there already and was not numbered, so its
    // highest id is read from the table. If that is 500, new ids start at 501 or at the minimum,
    // whichever is higher.
    if (added_column && highest < 0) {
      if (const int rc = worker_table_max_rowid(h->db, &r, &highest); rc != 0) return operation_failed(h, rc);
    }
    RowidSeed seed{r.minimum_id, added_column ? highest : -1};
    if (const int rc = SM_shared_registration_operate(h->shm, r.registration_id, raise_rowid_counter, &seed);
        rc != 0) {
      return rc;
    }
    if (registry_cache_entry* e = registry_cache_find(h->registry, r.registration_id); e != nullptr) {
      e->rowids_seeded = 1;
    }
  }
  return 0;
}

// --- delete ----------------------------------------------------------------------

int registration_delete(server_handle* h, const char* table) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  const ParsedName name = parse(h, table);
  if (current_user(h) != name.owner) return vak::VK_NOT_TABLE_OWNER;
  REGISTRATION r{};
  if (const int rc = find(h, name.database, name.owner, name.table, &r); rc != 0) return rc;
  // These have to be removed or turned off first; the delete does not do it for the caller.
  if ((r.object_flags &
       (VK_REG_HAS_LAYER | VK_REG_MULTIVERSION | VK_REG_ROW_LOCKING | VK_REG_DELETE_BLOCKED)) != 0) {
    return vak::VK_OBJECT_HAS_DEPENDENTS;
  }
  if (app_id_required(h, &r, VK_REG_APP_IDS_FOR_DEFINITION)) return vak::VK_APPLICATION_ID_REQUIRED;
  // Dropped before the row goes, so that no new user finds it meanwhile.
  // After a failed delete the next lookup fills it from the row again, and
  // the end of the connection's transaction stores it again.
  registry_cache_note_write(h->registry, r.registration_id);
  if (const int rc = SM_shared_registration_clear(h->shm, r.registration_id); rc != 0) return rc;
  // The default is dropped while the row still exists; if that fails, the row stays and the delete
  // can be repeated.
  if ((r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0)
    if (const int rc = DB_registered_table_rowid_default_drop(h->db, &r); rc != 0)
      return operation_failed(h, rc);
  if (const int rc = systable_registration_delete(h, r.registration_id); rc != 0) return rc;
  // Reached only after the row is deleted, so a failed delete keeps the cache entry.
  registry_cache_remove(h->registry, r.registration_id);
  return 0;
}

// --- services --------------------------------------------------------------------

int layer_registration_check(server_handle* h, const LAYER* layer, int32_t* multiversion) {
  *multiversion = 0;
  REGISTRATION r{};
  // Every lookup failure counts as no registration here and answers 0, whereas
  // layer_registration_add reports it.
  if (find(h, layer->database_name, layer->table_owner, layer->table_name, &r) != 0) return 0;
  if (app_id_required(h, &r, VK_REG_APP_IDS_FOR_DEFINITION)) return vak::VK_APPLICATION_ID_REQUIRED;
  if ((r.object_flags & VK_REG_ROWID_COLUMN) == 0) return 0;
  *multiversion = r.object_flags & VK_REG_MULTIVERSION;
  // One column cannot be both row id and spatial column. *multiversion is set by then, even for a
  // refusal, and holds the flag bit itself, so callers should test for nonzero and not for 1.
  if (same_name_folded(r.rowid_column, layer->spatial_column, sizeof r.rowid_column)) {
    return vak::VK_SPATIAL_COLUMN_NOT_NULL;
  }
  return 0;
}

int layer_registration_add(server_handle* h, const LAYER* layer) {
  REGISTRATION r{};
  const int look = find(h, layer->database_name, layer->table_owner, layer->table_name, &r);
  if (look == vak::VK_TABLE_NOTREGISTERED) {
    db_registration_clear(&r);
    set_text(r.database_name, layer->database_name);
    set_text(r.table_owner, layer->table_owner);
    set_text(r.table_name, layer->table_name);
    // Copies the full width of the target field, so the layer's description must be at least as
    // long; the same goes for the keyword.
    std::memcpy(r.description, layer->description, sizeof r.description);
    std::memcpy(r.config_keyword, layer->config_keyword, sizeof r.config_keyword);
    r.object_flags = VK_REG_HAS_LAYER;
    return insert_new(h, &r);
  }
  if (look != 0) return look;
  // A table has at most one layer on its registration, so a second add is refused and the row is
  // not touched.
  if ((r.object_flags & VK_REG_HAS_LAYER) != 0) return vak::VK_LAYER_EXISTS;
  r.object_flags |= VK_REG_HAS_LAYER;
  // A description already stored is kept; the layer's text only fills an empty one.
  if (r.description[0] == '\0') std::memcpy(r.description, layer->description, sizeof r.description);
  // A view on a base layer takes over the row-id column of the base table's registration. If the
  // base layer or its registration cannot be read, this part is skipped and the view still gets
  // its layer flag.
  if ((r.object_flags & VK_REG_VIEW) != 0 && layer->base_layer_id > 0) {
    LAYER* base = nullptr;
    if (DB_layer_get_info(h->db, nullptr, layer->base_layer_id, &base) == 0 && base != nullptr) {
      REGISTRATION base_reg{};
      if (find(h, base->database_name, base->table_owner, base->table_name, &base_reg) == 0) {
        // The mask lets just these two flags through, so multiversion or row locking of the base
        // table does not reach the view.
        r.object_flags |= base_reg.object_flags & (VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM);
        std::memcpy(r.rowid_column, base_reg.rowid_column, sizeof r.rowid_column);
      }
    }
  }
  r.privileges = 0;
  return systable_registration_update(h, &r);
}

int layer_registration_remove(server_handle* h, const LAYER* layer) {
  REGISTRATION r{};
  const int look = find(h, layer->database_name, layer->table_owner, layer->table_name, &r);
  if (look == vak::VK_TABLE_NOTREGISTERED) return 0;
  if (look != 0) return look;
  // Removing a layer that is not noted is no error, so the call can be repeated. The registration
  // itself stays and loses only the flag.
  if ((r.object_flags & VK_REG_HAS_LAYER) == 0) return 0;
  r.object_flags &= ~VK_REG_HAS_LAYER;
  r.privileges = 0;
  return systable_registration_update(h, &r);
}

int rastercolumn_registration_check(server_handle* h, const RASTERCOLUMN* column, int32_t* multiversion) {
  *multiversion = 0;
  REGISTRATION r{};
  // As in layer_registration_check, a failed lookup counts as no registration.
  if (find(h, column->database_name, column->table_owner, column->table_name, &r) != 0) return 0;
  if (app_id_required(h, &r, VK_REG_APP_IDS_FOR_DEFINITION)) return vak::VK_APPLICATION_ID_REQUIRED;
  if ((r.object_flags & VK_REG_ROWID_COLUMN) == 0) return 0;
  *multiversion = r.object_flags & VK_REG_MULTIVERSION;
  // The raster column cannot be the row-id column either; case is ignored.
  if (same_name_folded(r.rowid_column, column->raster_column, sizeof r.rowid_column)) {
    return vak::VK_RASTER_COLUMN_IN_USE;
  }
  return 0;
}

int rastercolumn_registration_add(server_handle* h, const RASTERCOLUMN* column) {
  REGISTRATION r{};
  const int look = find(h, column->database_name, column->table_owner, column->table_name, &r);
  // An unregistered table gets a registration whose one flag is the raster flag; one that is
  // registered keeps its flags and gains this one.
  if (look == vak::VK_TABLE_NOTREGISTERED) {
    db_registration_clear(&r);
    set_text(r.database_name, column->database_name);
    set_text(r.table_owner, column->table_owner);
    set_text(r.table_name, column->table_name);
    std::memcpy(r.description, column->description, sizeof r.description);
    std::memcpy(r.config_keyword, column->config_keyword, sizeof r.config_keyword);
    r.object_flags = VK_REG_HAS_RASTER;
    return insert_new(h, &r);
  }
  if (look != 0) return look;
  if ((r.object_flags & VK_REG_HAS_RASTER) != 0) return vak::VK_RASCOL_EXISTS;
  r.object_flags |= VK_REG_HAS_RASTER;
  if (r.description[0] == '\0') std::memcpy(r.description, column->description, sizeof r.description);
  r.privileges = 0;
  return systable_registration_update(h, &r);
}

int rastercolumn_registration_remove(server_handle* h, const RASTERCOLUMN* column) {
  REGISTRATION r{};
  // Unlike the layer counterpart, this answers 0 for every lookup failure, not only for an
  // unregistered table.
  if (find(h, column->database_name, column->table_owner, column->table_name, &r) != 0) return 0;
  if ((r.object_flags & VK_REG_HAS_RASTER) == 0) return 0;
  r.object_flags &= ~VK_REG_HAS_RASTER;
  r.privileges = 0;
  return systable_registration_update(h, &r);
}

int table_registration_add(server_handle* h, const char* table, const char* config_keyword) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  // The record starts cleared with just the names filled; insert_new adds the id, the date and the
  // minimum of 1. A null keyword is stored as an empty one.
  REGISTRATION r = named(parse(h, table));
  set_text(r.config_keyword, config_keyword);
  return insert_new(h, &r);
}

int table_registration_remove(server_handle* h, const char* table) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  const ParsedName name = parse(h, table);
  REGISTRATION r{};
  const int look = find(h, name.database, name.owner, name.table, &r);
  // A table without a registration is no error, so a caller can use this on any table it drops.
  if (look == vak::VK_TABLE_NOTREGISTERED) return 0;
  if (look != 0) return look;
  // Dropped before the row goes, so that no new user finds it meanwhile.
  // After a failed delete the next lookup fills it from the row again, and
  // the end of the connection's transaction stores it again.
  registry_cache_note_write(h->registry, r.registration_id);
  if (const int rc = SM_shared_registration_clear(h->shm, r.registration_id); rc != 0) return rc;
  if (const int rc = systable_registration_delete(h, r.registration_id); rc != 0) return rc;
  // From here every step runs; the first failure is the answer.
  int first = systable_registration_id_return(h, r.registration_id);
  auto keep = [&](int rc) {
    if (first == 0 && rc != 0) first = rc;
  };
  // r is a copy read before the row was deleted, so its flags and names still tell what has to be
  // removed.
  if ((r.object_flags & VK_REG_MULTIVERSION) != 0) keep(DB_registered_table_multiversion(h->db, &r, 0));
  if ((r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0) keep(DB_registered_table_rowid_default_drop(h->db, &r));
  if ((r.object_flags & VK_REG_ROW_LOCKING) != 0) {
    const int rc = DB_row_lock_table_drop(h->db, &r);
    // A lock table that is already gone is what is wanted, so it does not count as a failure.
    if (rc != vak::VK_TABLE_NOEXIST) keep(rc);
  }
  keep(remove_metadata(h, r));
  registry_cache_remove(h->registry, r.registration_id);
  return first;
}

int table_metadata_remove(server_handle* h, const char* table) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  // Works from the names alone, so the table need not have a registration, and neither the
  // registry nor the caches are touched.
  return remove_metadata(h, named(parse(h, table)));
}

int view_registration_add(server_handle* h, const char* view) {
  if (view == nullptr) return vak::VK_INVALID_POINTER;
  const ParsedName name = parse(h, view);
  REGISTRATION r{};
  if (find(h, name.database, name.owner, name.table, &r) == 0) return vak::VK_TABLE_REGISTERED;
  // Built anew, so that nothing the lookup may have left in r reaches the new record.
  r = named(name);
  if (const int rc = DB_registration_verify_table(h->db, &r); rc != 0) return operation_failed(h, rc);
  set_text(r.config_keyword, "DEFAULTS");
  // Set after the verification and as the only flag, so whatever flags the record had by then are
  // replaced.
  r.object_flags = VK_REG_VIEW;
  return insert_new(h, &r);
}

int registration_truncate(server_handle* h, const char* table) {
  if (table == nullptr) return vak::VK_INVALID_POINTER;
  const ParsedName name = parse(h, table);
  REGISTRATION r{};
  const int look = find(h, name.database, name.owner, name.table, &r);
  if (look == vak::VK_TABLE_NOTREGISTERED) return 0;
  if (look != 0) return look;
  // Clears what the registration keeps beside the table: the version tables, then the row locks. A
  // failure ends the call, and steps already done are not undone here.
  if ((r.object_flags & VK_REG_MULTIVERSION) != 0) {
    if (const int rc = worker_table_truncate_versions(h->db, &r); rc != 0) return operation_failed(h, rc);
  }
  if ((r.object_flags & VK_REG_ROW_LOCKING) != 0) {
    if (const int rc = DB_row_lock_table_truncate(h->db, &r); rc != 0) return rc;
  }
  if ((r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0) {
    // The counter is not set back: with -1 it is raised to the minimum at most. One at 300 with a
    // minimum of 1 stays at 300, so ids of the removed rows are not given out again.
    RowidSeed seed{r.minimum_id, -1};
    return SM_shared_registration_operate(h->shm, r.registration_id, raise_rowid_counter, &seed);
  }
  return 0;
}

int registration_update(server_handle* h, const REGISTRATION* registration) {
  return systable_registration_update(h, registration);
}

int registration_touch(server_handle* h, int32_t id) {
  // Valid ids are positive, so 0 and negative values are refused before shared memory is touched.
  if (id <= 0) return vak::VK_INVALID_REGID;
  return SM_shared_registration_touch(h->shm, id);
}
