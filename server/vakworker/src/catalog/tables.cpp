// The table operations and the registered-table frame they share.
#include "vakworker/tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "catalog/layers_registration.h"
#include "dbcatalog/editable_views.h"
#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/mv_views_drop.h"
#include "dbcatalog/permissions.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/registered_tables.h"
#include "dbcatalog/statistics.h"
#include "dbcatalog/table_alter.h"
#include "dbcatalog/table_views.h"
#include "dbcatalog/tables.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "protocol/channel_records.h"
#include "svrsys/buffer.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/regcache.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/raster_columns.h"
#include "vakworker/registrations.h"
#include "vakworker/session.h"
#include "vakworker/streams.h"
#include "vakworker/writers.h"

using vak::MsgLevel;

namespace {

// Replaces the whole error record, not just its code, so that no detail of an earlier error stays
// beside the new code.
void store_code(server_handle* h, int rc) {
  h->xerr = db_xerr{};
  h->xerr.code = rc;
}

// The exclusive table lock of a registration; another connection's lock
// gives -248, stored as the code of the error record.
int lock_table(server_handle* h, int32_t registration_id) {
  // On 0 the caller holds the lock and must reach unlock_table on every way out. On a failure
  // there is nothing to release.
  int rc = SM_table_lock_add(h->shm, registration_id, SM_EXCLUSIVE_TABLE);
  if (rc == vak::VK_LOCK_CONFLICT) rc = vak::VK_TABLE_LOCKED;
  if (rc != 0) store_code(h, rc);
  return rc;
}

// Counterpart of lock_table. It returns nothing, so callers keep their own result across the
// unlock.
void unlock_table(server_handle* h, int32_t registration_id) {
  SM_table_lock_delete(h->shm, registration_id);
}

// A change of a table that may be registered: the plain change for a table
// without registration, else the registered change under the exclusive
// table lock (a view refused first when view_test is set).
int registered_frame(server_handle* h, const char* table, bool view_test, const std::function<int()>& plain,
                     const std::function<int(const REGISTRATION&)>& registered) {
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  // Only this one code selects the plain change. Any other lookup error ends the call, so a failed
  // lookup is not taken for an unregistered table.
  if (rc == vak::VK_TABLE_NOTREGISTERED) return plain();
  if (rc != 0) return rc;
  if (view_test && (r.object_flags & VK_REG_VIEW) != 0) return vak::VK_NOT_SUPPORTED_ON_VIEW;
  // Tested before the lock is taken, so a refusal has nothing to release.
  if (app_id_required(h, &r, 0x200)) return vak::VK_APPLICATION_ID_REQUIRED;
  rc = lock_table(h, r.registration_id);
  if (rc != 0) return rc;
  // The result is held while the lock is released, so the lock goes whether or not the change
  // succeeded. The callback must not unlock the table itself.
  rc = registered(r);
  unlock_table(h, r.registration_id);
  return rc;
}

bool multiversion(const REGISTRATION& r) { return (r.object_flags & VK_REG_MULTIVERSION) != 0; }

// The owner part of a [database:][owner.]table name (empty without one).
std::string owner_part(const char* name) {
  // The database part ends at the first colon and the owner at the last dot after it.
  // "db:owner.roads" gives "owner", while "db:roads" and "roads" give an empty string.
  const char* start = std::strchr(name, ':');
  start = start != nullptr ? start + 1 : name;
  const char* dot = std::strrchr(start, '.');
  return dot != nullptr ? std::string(start, dot) : std::string();
}

// The table part of a name.
std::string table_part(const char* name) {
  // The last dot wins over a colon, and without either the whole name is the table.
  // "db:owner.roads" and "db:roads" both give "roads".
  const char* dot = std::strrchr(name, '.');
  const char* colon = std::strrchr(name, ':');
  const char* start = dot != nullptr ? dot + 1 : (colon != nullptr ? colon + 1 : name);
  return start;
}

// After a registered grant or revoke every connection reads its rights
// again: the registration's stamp moves on, and the layer's too, since a
// connection checks its cached registration and its cached layer each
// against its own stamp.
int touch_after_grant(server_handle* h, const REGISTRATION& r) {
  if (const int rc = registration_touch(h, r.registration_id); rc != 0) return rc;
  if ((r.object_flags & VK_REG_HAS_LAYER) != 0) {
    char qualified[256];
    DB_table_make_name(r.database_name, r.table_owner, r.table_name, qualified);
    LAYER* layer = nullptr;
    // The layer is looked up under the registration's own owner and full name, not under the
    // connection's user, who may be someone else.
    const int rc = DB_layer_get_info_by_table_name(h->db, nullptr, qualified, nullptr, r.table_owner, &layer);
    if (rc != 0) return operation_failed(h, rc);
    SM_layer_touch(h->shm, layer->layer_id);
  }
  return 0;
}

// What the catalogue still holds of a table of this name that was dropped
// outside the server (its registration, layer, raster column, metadata and
// the locators only it used) goes before a new table takes the name, by the
// road of a delete of a missing table. Nothing goes while a relation holds
// the name (the create then answers -62). 0, or what stands in the way.
int stale_catalogue_remove(server_handle* h, const char* table) {
  // Starts as taken, so the name counts as free only when the check succeeds and says so. A failed
  // start, a failed check and a name in use all return 0 with a cleared error record, and the
  // create itself then reports the problem.
  int taken = 1;
  if (DB_trans_def_start(h->db) != 0 || db_table_name_taken(h->db, table, &taken) != 0 || taken != 0) {
    h->xerr = db_xerr{};
    return 0;
  }
  REGISTRATION r{};
  LAYER* layer = nullptr;
  // Any answer but "not registered" counts here, including an error for a registration whose table
  // is missing. table_delete sorts out these cases itself.
  const bool registered = registration_get_by_name(h, table, &r) != vak::VK_TABLE_NOTREGISTERED;
  const bool has_layer =
      DB_layer_get_info_by_table_name(h->db, nullptr, table, nullptr, h->user, &layer) == 0 &&
      layer != nullptr;
  if (registered || has_layer) {
    // Mode 1 asks for a drop, not a truncate. The three "does not exist" codes are expected, since
    // no relation holds the name; any other failure stops the create.
    const int rc = table_delete(h, table, 1);
    if (rc != 0 && rc != vak::VK_TABLE_NOEXIST && rc != vak::VK_VIEW_NOEXIST && rc != vak::VK_LAYER_NOEXIST)
      return rc;
  }
  // The lookups and the delete may have left an expected error behind, which must not show up as
  // the result of the create.
  h->xerr = db_xerr{};
  // Metadata rows whose registration went before the table (a registered
  // table's went with its registration above).
  return table_metadata_remove(h, table);
}

}  // namespace

int table_create(server_handle* h, const char* table, int16_t count, const COLUMN_DEF* columns,
                 const char* keyword) {
  if (h->read_only != 0) return h->read_only_code;
  if (const int rc = stale_catalogue_remove(h, table); rc != 0) return rc;
  // The table and its registration are one unit: other connections see
  // both at once, and a refused registration takes the table back with it.
  // Inside a user transaction the table's DDL commits on its own, so a
  // refused registration drops it.
  if (const int rc = DB_trans_unit_start(h->db); rc != 0) return operation_failed(h, rc);
  int rc = DB_table_create(h->db, table, count, columns, keyword, 0);
  // Both forms of the memory failure leave as VK_OUT_OF_SVMEM and bypass operation_failed, unlike
  // the other create errors.
  if (rc == -999) rc = vak::VK_OUT_OF_SVMEM;
  if (rc != 0 && rc != vak::VK_OUT_OF_SVMEM) operation_failed(h, rc);
  // Remembered apart from rc, which the registration overwrites, because the cleanup must know
  // whether there is a table to drop.
  const bool made = rc == 0;
  if (rc == 0) rc = table_registration_add(h, table, keyword);
  if (rc == 0) {
    // The second argument of the unit's end is 1 to keep the work and 0 to give it up. The update
    // is committed whatever the unit's end returned, and an error of the unit takes precedence
    // over one of the commit.
    rc = operation_failed(h, DB_trans_unit_end(h->db, 1));
    const int settled = operation_update_commit(h);
    return rc != 0 ? rc : settled;
  }
  // The calls below may set errors of their own, so the reason for the refusal is saved first and
  // restored last.
  const db_xerr kept = h->xerr;
  DB_trans_unit_end(h->db, 0);
  if (made && h->user_trans_open != 0) DB_table_drop(h->db, table);
  operation_update_rollback(h);
  h->xerr = kept;
  return rc;
}

// Walks the views over a layer breadth first, with out serving as both the result and the queue.
// If layer 5 has view layers 8 and 9, and 8 has 12, out becomes 8, 9, 12; the starting layer is
// not in it. The layers must form no cycle, since ids already found are not filtered out.
int view_layer_ids_collect(server_handle* h, int32_t layer_id, std::vector<int32_t>* out) {
  out->clear();
  auto gather = [&](int32_t id) {
    int32_t n = 0;
    int32_t* ids = nullptr;
    const int rc = DB_view_layer_get_ids(h->db, id, &n, &ids);
    // The ids are copied before the array is freed. The free also runs after a failure, where a
    // null pointer does no harm.
    if (rc == 0) out->insert(out->end(), ids, ids + n);
    std::free(ids);
    return rc;
  };
  int rc = gather(layer_id);
  // The size is read again on each pass because gather appends to the vector. The id is passed by
  // value, as the insert may move the elements.
  for (size_t i = 0; rc == 0 && i < out->size(); ++i) rc = gather((*out)[i]);
  // The caller gets the whole list or an empty one, never a part of it.
  if (rc != 0) out->clear();
  return rc;
}

int view_layers_drop(server_handle* h, int32_t layer_id, int remove_registration) {
  std::vector<int32_t> ids;
  // The list is complete before the first drop, so the deletions below cannot change what the walk
  // finds.
  int rc = view_layer_ids_collect(h, layer_id, &ids);
  if (rc != 0) return operation_failed(h, rc);
  int result = 0;
  for (const int32_t id : ids) {
    LAYER* cached = nullptr;
    rc = DB_layer_get_info(h->db, nullptr, id, &cached);
    // A layer the user may not read is logged and skipped with its row in place, and it does not
    // change the result.
    if (rc == vak::VK_NO_PERMISSIONS) {
      VKS_message(MsgLevel::kError,
                  "Check that table permisions (SELECT/UPDATE/INSERT/DELETE) have been granted to %s.",
                  h->user);
      continue;
    }
    if (rc != 0) return operation_failed(h, rc);
    // Copied before the drops, so the registration removal can still use the record after the
    // layer's row is gone.
    const LAYER layer = *cached;
    rc = DB_layer_drop_views(h->db, id);
    if (rc != 0) return operation_failed(h, rc);
    rc = systable_layer_delete(h, id);
    if (rc == vak::VK_LAYER_NOEXIST) return rc;
    if (rc != 0) {
      // The id stays with a row that stays.
      result = rc;
      continue;
    }
    // The id is given back only once its row is deleted. Earlier, a new layer could receive an id
    // that a row still carries.
    systable_layer_id_return(h, id);
    if (remove_registration != 0) {
      rc = layer_registration_remove(h, &layer);
      // A failure here does not stop the loop. The remaining layers are still handled, and the
      // last failure recorded becomes the result.
      if (rc != 0) result = rc;
    }
  }
  return result;
}

// A nonzero mode removes the layer with its tables or views and its row. Mode 0 only empties it,
// which is refused for a layer on a view.
int table_layer_delete(server_handle* h, const LAYER* layer, int32_t mode) {
  if (const int rc = operation_owner_refused(
          h, layer->table_owner,
          std::string("the layer of ") + layer->table_name + "." + layer->spatial_column);
      rc != 0)
    return rc;
  int rc = stream_check_layer_in_use(h, layer->layer_id);
  const ENVELOPE whole{0, 0, 0, 0};
  // The lock is asked for only when no stream uses the layer. Both refusals share the exit below,
  // where no lock is held yet.
  if (rc == 0) rc = SM_lock_add(h->shm, layer->layer_id, SM_UPDATE_LAYER, &whole);
  if (rc != 0) {
    store_code(h, rc);
    operation_update_rollback(h);
    return rc;
  }
  // The steps below work from a copy, so they do not depend on the caller's record once the
  // layer's row is deleted.
  const LAYER kept = *layer;
  const bool view = (kept.layer_flags & VK_LAYER_ON_VIEW) != 0;
  if (mode != 0) {
    rc = view ? DB_layer_drop_views(h->db, kept.layer_id) : DB_layer_drop_tables(h->db, kept.layer_id);
    // Objects that are already missing, or that this user may not drop, do not keep the layer's
    // row alive: they are logged and the removal goes on. The "missing" code depends on the kind
    // of layer, hence the choice between view and table.
    if (rc == vak::VK_NO_PERMISSIONS || rc == vak::VK_LAYER_NOEXIST ||
        rc == (view ? vak::VK_VIEW_NOEXIST : vak::VK_TABLE_NOEXIST)) {
      VKS_message(MsgLevel::kWarning, "Warning::Some %s for layer %d could not be dropped by %s.",
                  view ? "views" : "tables", kept.layer_id, h->user);
      rc = 0;
    }
    if (rc != 0) {
      operation_failed(h, rc, [&] { operation_update_rollback(h); });
    } else {
      SM_layer_clear_fids(h->shm, kept.layer_id);
      rc = systable_layer_delete(h, kept.layer_id);
      if (rc != 0) {
        operation_update_rollback(h);
      } else {
        systable_layer_id_return(h, kept.layer_id);
        // Only a layer on a table takes the layers of its views along. The 0 leaves the
        // registrations of those views in place.
        if (!view) rc = view_layers_drop(h, kept.layer_id, 0);
      }
    }
  } else if (view) {
    rc = vak::VK_NOT_SUPPORTED_ON_VIEW;
  } else {
    REGISTRATION r{};
    // An unregistered table is normal here and is truncated with a null registration. Any other
    // lookup failure stops before data is touched.
    const int found = layer_table_registration(h, kept, &r);
    if (found != 0 && found != vak::VK_TABLE_NOTREGISTERED) {
      store_code(h, found);
      operation_update_rollback(h);
      rc = found;
    } else {
      rc = DB_layer_truncate(h->db, kept.layer_id, found == 0 ? &r : nullptr);
      operation_failed(h, rc, [&] { operation_update_rollback(h); });
      layer_fid_counter_reset(h, kept.layer_id);
      layer_fid_start_seed_minimum(h, &kept);
    }
  }
  // All branches after the lock meet here, which is why they set rc instead of returning. A return
  // added above would leave the layer locked.
  SM_lock_delete(h->shm, kept.layer_id);
  return rc;
}

int table_delete(server_handle* h, const char* table, int32_t mode) {
  if (h->read_only != 0) return h->read_only_code;
  LAYER* cached = nullptr;
  // The layer is read first, while the table and its rows still exist. A missing or unreadable
  // layer is no error and just leaves has_layer false.
  int rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, nullptr, h->user, &cached);
  if (rc != 0 && rc != vak::VK_LAYER_NOEXIST && rc != vak::VK_NO_PERMISSIONS) return operation_failed(h, rc);
  const bool has_layer = rc == 0 && cached != nullptr;
  LAYER layer{};
  // A copy, because the layer is deleted near the end, after many other catalogue calls.
  if (has_layer) layer = *cached;

  REGISTRATION r{};
  rc = registration_get_by_name(h, table, &r);
  // A registration can outlive its table. The record starts zeroed, so a positive id beside
  // VK_TABLE_NOEXIST shows that the lookup did find one, and it is then locked and removed like
  // any other.
  const bool registered = rc == 0 || (rc == vak::VK_TABLE_NOEXIST && r.registration_id > 0);
  if (rc == 0 && app_id_required(h, &r, 0x200)) return vak::VK_APPLICATION_ID_REQUIRED;
  // The three "not there" codes go on, since a drop can still clear what the catalogue holds under
  // the name.
  if (rc != 0 && rc != vak::VK_TABLE_NOTREGISTERED && rc != vak::VK_TABLE_NOEXIST &&
      rc != vak::VK_VIEW_NOEXIST)
    return rc;
  // The table's raster column goes with it: read before the table changes.
  RASTERCOLUMN raster{};
  const bool has_raster = rc == 0 && (r.object_flags & VK_REG_HAS_RASTER) != 0;
  if (has_raster) {
    rc = DB_rastercolumn_get_info_by_name(h->db, nullptr, table, nullptr, h->user, &raster);
    if (rc != 0) return operation_failed(h, rc);
  }
  if (registered) {
    // From here each early return has to release this lock first.
    rc = lock_table(h, r.registration_id);
    if (rc != 0) return rc;
    const std::string owner = owner_part(table);
    // A name without an owner part skips this check.
    if (!owner.empty() && operation_owner_check(h, owner.c_str()) != 0) {
      unlock_table(h, r.registration_id);
      return operation_owner_refused(h, owner.c_str(), std::string("table ") + table);
    }
  }

  // Mode 0 empties the table and keeps it; any other mode drops it.
  if (mode == 0) {
    if (registered && (r.object_flags & VK_REG_VIEW) != 0) {
      unlock_table(h, r.registration_id);
      return vak::VK_NOT_SUPPORTED_ON_VIEW;
    }
    rc = DB_table_truncate(h->db, table);
    if (rc == 0) {
      // The registration follows only after the database has truncated the table, and the commit
      // only after both succeed.
      rc = registration_truncate(h, table);
      if (rc == 0) rc = operation_update_commit(h);
    } else {
      operation_failed(h, rc);
    }
  } else {
    // The editable view reads the table: the DBMS drops no table a view
    // depends on. It is made again when the table stays.
    const bool editable_view = registered && multiversion(r) && r.mv_view_name[0] != '\0';
    if (editable_view) {
      rc = operation_failed(h, DB_registered_table_delete_imv_view(h->db, &r));
      if (rc != 0) {
        unlock_table(h, r.registration_id);
        return rc;
      }
    }
    // So do the views versioned reads left (each read makes its view again
    // when the table stays after all).
    if (registered && multiversion(r)) {
      rc = operation_failed(h, db_registration_drop_mv_views(h->db, r.registration_id));
      if (rc != 0) {
        if (editable_view) {
          // The editable view is already gone while the table stays, so it is made again from the
          // same record. The error that stopped the drop is kept across that call.
          const db_xerr kept = h->xerr;
          DB_registered_table_create_imv_view(h->db, &r);
          h->xerr = kept;
        }
        unlock_table(h, r.registration_id);
        return rc;
      }
    }
    rc = DB_table_drop(h->db, table);
    if (rc != 0) operation_failed(h, rc);
    // The drop failed, so the view removed above is put back without losing the drop's error.
    if (rc != 0 && editable_view) {
      const db_xerr kept = h->xerr;
      DB_registered_table_create_imv_view(h->db, &r);
      h->xerr = kept;
    }
    // The DBMS refuses DROP TABLE on a view (not only as a missing table):
    // the name may be a view's.
    if (rc == vak::VK_TABLE_NOEXIST || rc == vak::VK_DBMS_ERROR) {
      // The table's error is set aside while the name is tried as a view. A successful view drop
      // turns the result into 0. If the table was missing and the view exists but cannot be
      // dropped, the view's error is reported. Otherwise the table's error stands: VK_DBMS_ERROR
      // followed by VK_VIEW_NOEXIST stays VK_DBMS_ERROR.
      const db_xerr table_error = h->xerr;
      const int view = DB_view_drop(h->db, table);
      if (view == 0) {
        rc = 0;
      } else if (rc == vak::VK_TABLE_NOEXIST && view != vak::VK_VIEW_NOEXIST) {
        rc = operation_failed(h, view);
      } else {
        h->xerr = table_error;
      }
    }
    // A missing table still loses its registration. When that removal succeeds, rc stays
    // VK_TABLE_NOEXIST, so the caller learns that there was no table.
    if (rc == 0 || (rc == vak::VK_TABLE_NOEXIST && registered)) {
      const int removed = table_registration_remove(h, table);
      if (removed != 0) rc = removed;
    }
    // A table whose registration went first still takes its metadata rows
    // along, so that a new table of its name starts without them.
    if (rc == 0 && !registered) rc = table_metadata_remove(h, table);
  }
  if (registered) unlock_table(h, r.registration_id);

  // The layer's deletion overwrites rc, but the raster column's fate depends on what happened to
  // the table.
  const int table_result = rc;
  if (has_layer && (rc == 0 || rc == vak::VK_TABLE_NOEXIST || rc == vak::VK_VIEW_NOEXIST)) {
    // A missing table has nothing left to truncate, so its layer is removed even when mode is 0.
    rc = table_layer_delete(h, &layer, rc == vak::VK_TABLE_NOEXIST ? 1 : mode);
  }
  if (has_raster &&
      (table_result == 0 || table_result == vak::VK_TABLE_NOEXIST || table_result == vak::VK_VIEW_NOEXIST)) {
    // The same rule as for the layer: the raster column is removed for a drop or a missing table,
    // and only emptied when an existing table was truncated.
    const int dropped =
        rastercolumn_table_delete(h, &raster, table_result == vak::VK_TABLE_NOEXIST || mode != 0 ? 1 : 0);
    // The raster result replaces a success or a missing table, but not another failure, such as
    // one from the layer.
    if (rc == 0 || rc == vak::VK_TABLE_NOEXIST) rc = dropped;
  }
  return rc;
}

int table_describe(server_handle* h, const char* table, int16_t* count, COLUMN_DEF** columns) {
  *count = 0;
  *columns = nullptr;
  REGISTRATION r{};
  int rc = registration_get_by_name(h, table, &r);
  // An unregistered table is described too, with a null registration. The outputs are emptied
  // before this, so an early return gives the caller no columns.
  if (rc != 0 && rc != vak::VK_TABLE_NOTREGISTERED) return rc;
  const bool registered = rc == 0;
  rc = operation_read_start(h);
  if (rc != 0) return rc;
  return operation_failed(h, DB_table_describe(h->db, table, registered ? &r : nullptr, count, columns));
}

int table_get_list(server_handle* h, int32_t mask, std::vector<std::string>* out) {
  out->clear();
  REGISTRATION* hidden = nullptr;
  int32_t hidden_count = 0;
  // The unlisted registrations come from shared memory and are struck from the database's list
  // afterwards.
  int rc = SM_registration_get_masked_list(h->shm, VK_REG_UNLISTED, 1, &hidden, &hidden_count);
  if (rc != 0) return rc;
  int32_t count = 0;
  char** names = nullptr;
  rc = operation_read_start(h);
  if (rc == 0) rc = operation_failed(h, DB_table_list(h->db, mask, h->user, &count, &names));
  // Each name is freed even when it is not used. If the list was never read, count is 0 and names
  // is null, so both the loop and the free do nothing.
  for (int32_t i = 0; i < count; ++i) {
    if (rc == 0) out->emplace_back(names[i]);
    std::free(names[i]);
  }
  std::free(names);
  // Each hidden registration takes out at most one name.
  for (int32_t k = 0; k < hidden_count; ++k) {
    const REGISTRATION& reg = hidden[k];
    // The comparison is exact, so the name is built in the full form "database:owner.table", for
    // example "db:owner.roads".
    const std::string name = std::string(reg.database_name) + ":" + reg.table_owner + "." + reg.table_name;
    for (auto it = out->begin(); it != out->end(); ++it) {
      if (*it == name) {
        // The erase invalidates the iterator, so the loop must be left at once.
        out->erase(it);
        break;
      }
    }
  }
  // The size given back counts one record more than the list holds: 3 hidden registrations are
  // freed as 4 records.
  if (hidden != nullptr)
    VKS_buffer_free(hidden, static_cast<size_t>(hidden_count + 1) * sizeof(REGISTRATION));
  if (rc != 0) out->clear();
  return rc;
}

int table_get_permissions(server_handle* h, const char* table, int32_t* mask) {
  *mask = 0;
  // The mask is zeroed beforehand, so a failed start reports no rights.
  int rc = operation_read_start(h);
  if (rc != 0) return rc;
  return operation_failed(h, DB_table_get_permissions(h->db, h->user, table, mask));
}

int table_grant_access(server_handle* h, const char* table, int32_t mask, int32_t grant_option,
                       const char* user) {
  if (h->read_only != 0) return h->read_only_code;
  // The view test is off, so rights can be granted on a registered view as well as on a table.
  return registered_frame(
      h, table, false,
      [&] { return operation_failed(h, DB_table_grant_access(h->db, table, mask, grant_option, user)); },
      [&](const REGISTRATION& r) {
        // The rights follow onto the layer or raster column, the versioned
        // tables and views.
        const int rc =
            operation_failed(h, DB_registered_table_grant_access(h->db, &r, mask, grant_option, user));
        // The stamps move only after the grant succeeded; a refused grant makes no connection read
        // its rights again.
        return rc != 0 ? rc : touch_after_grant(h, r);
      });
}

int table_revoke_access(server_handle* h, const char* table, int32_t mask, const char* user) {
  if (h->read_only != 0) return h->read_only_code;
  return registered_frame(
      h, table, false, [&] { return operation_failed(h, DB_table_revoke_access(h->db, table, mask, user)); },
      [&](const REGISTRATION& r) {
        const int rc = operation_failed(h, DB_registered_table_revoke_access(h->db, &r, mask, user));
        // Revoked rights need the stamps as much as granted ones do, or other connections would go
        // on with cached rights.
        return rc != 0 ? rc : touch_after_grant(h, r);
      });
}

int table_rename(server_handle* h, const char* old_name, const char* new_name) {
  if (h->read_only != 0) return h->read_only_code;
  REGISTRATION r{};
  int rc = registration_get_by_name(h, old_name, &r);
  // Without a registration no catalogue row names the table, so the database rename is all there
  // is to do and no lock is taken.
  if (rc == vak::VK_TABLE_NOTREGISTERED)
    return operation_failed(h, DB_table_rename(h->db, old_name, new_name));
  if (rc != 0) return rc;
  LAYER layer{};
  const bool has_layer = (r.object_flags & VK_REG_HAS_LAYER) != 0;
  if (has_layer) {
    LAYER* cached = nullptr;
    // Layer and raster column are read while the old name is still valid, since both are looked up
    // by table name.
    rc = DB_layer_get_info_by_table_name(h->db, nullptr, old_name, nullptr, h->user, &cached);
    if (rc != 0) return operation_failed(h, rc);
    layer = *cached;
  }
  RASTERCOLUMN raster{};
  const bool has_raster = (r.object_flags & VK_REG_HAS_RASTER) != 0;
  if (has_raster) {
    rc = DB_rastercolumn_get_info_by_name(h->db, nullptr, old_name, nullptr, h->user, &raster);
    if (rc != 0) return operation_failed(h, rc);
  }
  if (app_id_required(h, &r, 0x200)) return vak::VK_APPLICATION_ID_REQUIRED;
  rc = lock_table(h, r.registration_id);
  if (rc != 0) return rc;
  const std::string new_table = table_part(new_name);
  const std::string old_table = r.table_name;
  std::string old_qualified = owner_part(old_name);
  old_qualified = old_qualified.empty() ? old_table : old_qualified + "." + old_table;
  // The owner comes from the old name, because the rename changes only the table part. Renaming
  // "db:owner.roads" to "streets" gives "owner.streets", the name under which a later failure
  // finds the table to rename it back.
  std::string new_qualified = owner_part(old_name);
  new_qualified = new_qualified.empty() ? new_table : new_qualified + "." + new_table;

  // The order is database table, registration, layer, raster column. A step that fails undoes the
  // ones before it by renaming back to the old name, so a new step needs its own undo and a place
  // in the later ones.
  rc = operation_failed(h, DB_table_rename(h->db, old_name, new_name));
  if (rc == 0) {
    rc = systable_registration_rename(h, r.registration_id, new_table.c_str());
    if (rc != 0) {
      const db_xerr kept = h->xerr;
      DB_table_rename(h->db, new_qualified.c_str(), old_table.c_str());
      h->xerr = kept;
    }
  }
  if (rc == 0 && has_layer) {
    rc = systable_layer_rename(h, layer.layer_id, new_table.c_str());
    // The trigger is dropped by layer id but created from the layer record, so the record must
    // take the new table name between the two calls. Multiversion tables and layers stored in a
    // spatial type skip this.
    if (rc == 0 && !multiversion(r) && (layer.layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) == 0) {
      DB_layer_drop_user_trigger(h->db, layer.layer_id);
      std::snprintf(layer.table_name, sizeof layer.table_name, "%s", new_table.c_str());
      DB_layer_create_user_trigger(h->db, &layer);
    }
    if (rc == 0) {
      // Moves the layer's stamp, so that connections holding the layer in their cache read it
      // again under its new name.
      SM_layer_touch(h->shm, layer.layer_id);
    } else {
      const db_xerr kept = h->xerr;
      DB_table_rename(h->db, new_qualified.c_str(), old_table.c_str());
      systable_registration_rename(h, r.registration_id, old_table.c_str());
      h->xerr = kept;
    }
  }
  if (rc == 0 && has_raster) {
    rc = rastercolumn_table_rename(h, &raster, new_table.c_str());
    if (rc != 0) {
      // The longest undo: table, registration and, where there is one, the layer get the old name
      // back. The raster error is restored last.
      const db_xerr kept = h->xerr;
      DB_table_rename(h->db, new_qualified.c_str(), old_table.c_str());
      systable_registration_rename(h, r.registration_id, old_table.c_str());
      if (has_layer) systable_layer_rename(h, layer.layer_id, old_table.c_str());
      h->xerr = kept;
    }
  }
  // The renamed rows are committed with the renamed table.
  if (rc == 0) rc = operation_update_commit(h);
  // The editable view made again over the renamed table, while the table
  // is still locked (a failure here leaves the rename in place).
  if (rc == 0 && multiversion(r) && r.mv_view_name[0] != '\0') {
    // The record still carries the old name from the lookup, and the view would be built over a
    // table that no longer exists.
    std::snprintf(r.table_name, sizeof r.table_name, "%s", new_table.c_str());
    rc = operation_failed(h, DB_registered_table_create_imv_view(h->db, &r));
  }
  // So is the function of the row-id column's default, which names it.
  if (rc == 0 && (r.object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 && (r.object_flags & VK_REG_VIEW) == 0) {
    // Set again because the branch above runs only for a multiversion table with an editable view.
    std::snprintf(r.table_name, sizeof r.table_name, "%s", new_table.c_str());
    rc = operation_failed(h, DB_registered_table_rowid_default_make(h->db, &r));
  }
  // Steps after the lock pass their failure down in rc and do not return, so that this release is
  // reached.
  unlock_table(h, r.registration_id);
  return rc;
}

int table_add_column(server_handle* h, const char* table, const COLUMN_DEF* column) {
  if (h->read_only != 0) return h->read_only_code;
  // The view test is on, so a registered view is refused before any lock is taken. An unregistered
  // name goes to the plain change.
  return registered_frame(
      h, table, true, [&] { return operation_failed(h, DB_table_add_column(h->db, table, column)); },
      [&](const REGISTRATION& r) {
        return operation_failed(h, DB_registered_table_add_column(h->db, &r, column));
      });
}

int table_drop_column(server_handle* h, const char* table, const char* column) {
  if (h->read_only != 0) return h->read_only_code;
  // Built like the column add: a registered table is changed under its exclusive lock and through
  // its registration.
  return registered_frame(
      h, table, true, [&] { return operation_failed(h, DB_table_drop_column(h->db, table, column)); },
      [&](const REGISTRATION& r) {
        return operation_failed(h, DB_registered_table_drop_column(h->db, &r, column));
      });
}

int table_update_dbms_stats(server_handle* h, const char* table, const char* column, const char* option,
                            int32_t mask) {
  if (h->read_only != 0) return h->read_only_code;
  // Goes straight to the database, without the registration lookup and table lock of the other
  // changes.
  return DB_table_update_dbms_stats(h->db, table, column, option, mask);
}

int table_calculate_stats(server_handle* h, const char* column, int32_t flags,
                          const VK_SQL_CONSTRUCT* construct, int32_t max_distinct, int32_t* column_size,
                          COLUMN_STATS* stats) {
  int rc = DB_trans_def_start(h->db);
  if (rc != 0) return operation_failed(h, rc);
  // The connection's limit caps the request when it is positive. With a limit of 1000, requests of
  // 0 and 5000 both become 1000 and 200 stays 200; with a limit of 0 the request passes unchanged.
  if (h->max_distinct > 0 && (max_distinct <= 0 || max_distinct > h->max_distinct))
    max_distinct = h->max_distinct;
  rc = DB_table_calculate_stats(h->db, column, flags, construct, max_distinct, column_size, stats);
  // Truncated statistics count as a usable result: the transaction is committed and the code still
  // reaches the caller through the last return.
  if (rc != 0 && rc != vak::VK_STATS_TRUNCATED) return operation_failed(h, rc);
  // A failed commit takes the place of the calculation's own result, even of VK_STATS_TRUNCATED.
  const int committed = DB_trans_def_commit(h->db);
  if (committed != 0) return operation_failed(h, committed);
  return rc;
}
