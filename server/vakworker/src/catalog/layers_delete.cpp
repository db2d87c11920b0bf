// Deleting and truncating a layer under the exclusive layer lock.
#include <cstring>
#include <string>

#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/layers.h"
#include "dbcore/connection.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/session.h"
#include "vakworker/streams.h"
#include "vakworker/tables.h"
#include "vakworker/writers.h"

using vak::MsgLevel;

namespace {

// Empties or deletes one layer. layer_delete finds the layer and its table's registration, refuses
// what must not be touched, takes the layer lock and hands over to truncate_layer for mode 0 or to
// delete_layer for other modes; the lock is released after either one. delete_layer works from the
// business table inwards: trigger, shapes and indexes first, then the layer's own tables or views,
// its row and id, and last the registration and the views built over it.
void store_code(server_handle* h, int rc) {
  // Reset first, so that no detail of an earlier error stays beside the new code.
  h->xerr = db_xerr{};
  h->xerr.code = rc;
}

// Truncation: the shapes go (the rows of a spatial-type layer stay with NULL
// shapes), the side tables are emptied, and the feature ids restart at the
// layer's minimum id.
int truncate_layer(server_handle* h, const LAYER& layer, const REGISTRATION* registration,
                   const char* table) {
  int rc = (layer.layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) != 0
               ? DB_layer_null_spatial_column(h->db, &layer, registration, nullptr)
               : DB_layer_truncate(h->db, layer.layer_id, registration);
  if (rc != 0) {
    return operation_failed(h, rc, [&] { operation_update_rollback(h); });
  }
  rc = registration_truncate(h, table);
  // Cleared before it is seeded, so that the old count does not survive. The seed is the minimum
  // id less one: a minimum of 100 seeds 99, and one of zero or less counts as 1 and seeds 0.
  layer_fid_counter_reset(h, layer.layer_id);
  layer_fid_start_seed_minimum(h, &layer);
  return rc;
}

// Removes the layer's spatial objects from a table that keeps its shapes in
// another form than the DBMS's spatial type. The tolerated failures print a
// warning; another failure undoes the steps before it.
int clear_business_table(server_handle* h, const LAYER& layer, const REGISTRATION* registration,
                         bool multiversion) {
  const int32_t id = layer.layer_id;
  int rc = DB_layer_null_spatial_column(h->db, &layer, registration, nullptr);
  // Missing rights or a missing table must not block the deletion, or a layer whose table has gone
  // could not be removed. The next step overwrites rc, so the tolerated code goes no further than
  // the warning.
  if (rc == vak::VK_NO_PERMISSIONS) {
    VKS_message(MsgLevel::kWarning,
                "Warning::User %s does not have UPDATE permissions on the business table for layer %d.",
                h->user, id);
  } else if (rc == vak::VK_TABLE_NOEXIST) {
    VKS_message(MsgLevel::kWarning,
                "Warning::The business table for layer %d does not exist, or is not visible to user %s.", id,
                h->user);
  } else if (rc != 0) {
    // delete_layer dropped the user trigger just before this call, so a failure makes it again.
    // For a multiversion table no trigger was dropped, and none is made.
    return operation_failed(h, rc, [&] {
      if (!multiversion) DB_layer_create_user_trigger(h->db, &layer);
    });
  }
  rc = DB_layer_disable_attr_indices(h->db, id);
  if (rc == vak::VK_NO_PERMISSIONS || rc == vak::VK_INDEX_NOEXIST) {
    VKS_message(MsgLevel::kWarning,
                "Warning::The index on the business table for layer %d could not be dropped by %s.", id,
                h->user);
  } else if (rc != 0) {
    return operation_failed(h, rc, [&] {
      if (!multiversion) DB_layer_create_user_trigger(h->db, &layer);
    });
  }
  // The adds table is found by the registration id, so this step needs the registration as well as
  // the flag.
  if (multiversion && registration != nullptr) {
    rc = DB_layer_disable_adds_indices(h->db, id, registration->registration_id);
    if (rc == vak::VK_NO_PERMISSIONS || rc == vak::VK_INDEX_NOEXIST) {
      VKS_message(MsgLevel::kWarning,
                  "Warning::The index on the adds table for layer %d could not be dropped by %s.", id,
                  h->user);
    } else if (rc != 0) {
      return operation_failed(h, rc, [&] { DB_layer_enable_attr_indices(h->db, &layer); });
    }
  }
  // A plain 0 instead of rc, which may still hold one of the tolerated codes.
  return 0;
}

// Runs with the layer lock held by layer_delete, which also releases it, so an early return here
// needs no unlocking.
int delete_layer(server_handle* h, const LAYER& layer, const REGISTRATION* registration, bool view) {
  const int32_t id = layer.layer_id;
  const bool multiversion =
      registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0;
  const bool spatial_type = (layer.layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) != 0;
  int rc = 0;
  // The owner is tested before the first change, so a refusal leaves trigger, shapes and indexes
  // as they were.
  if (id != 0 && operation_owner_check(h, layer.table_owner) != 0)
    return operation_owner_refused(h, layer.table_owner,
                                   std::string("the layer of ") + layer.table_owner + "." + layer.table_name +
                                       "." + layer.spatial_column);
  // The same layers that go through clear_business_table next, less the multiversion ones. Their
  // trigger has to go before the shapes are set to NULL.
  if (!multiversion && !view && !spatial_type) {
    rc = DB_layer_drop_user_trigger(h->db, id);
    if (rc != 0) {
      operation_failed(h, rc, [&] { operation_update_rollback(h); });
      if (rc == vak::VK_NO_PERMISSIONS) {
        VKS_message(MsgLevel::kError, "Check that table permisions (ALTER TABLE) have been granted to %s.",
                    h->user);
        return rc;
      }
      // Missing rights reach the client as such. Other failures are folded into one general code,
      // after operation_failed has been given the original one.
      return vak::VK_DBMS_ERROR;
    }
  }
  if (!view && !spatial_type && id != 0) {
    rc = clear_business_table(h, layer, registration, multiversion);
    if (rc != 0) {
      operation_update_rollback(h);
      return rc;
    }
  }
  if (view) {
    rc = DB_layer_drop_views(h->db, id);
    if (rc == vak::VK_NO_PERMISSIONS || rc == vak::VK_VIEW_NOEXIST || rc == vak::VK_LAYER_NOEXIST) {
      VKS_message(MsgLevel::kWarning, "Warning::Some views for layer %d could not be dropped by %s.", id,
                  h->user);
      // Set back to 0 so that the shared test after both branches lets the deletion go on.
      rc = 0;
    }
  } else {
    rc = DB_layer_drop_tables(h->db, id);
    if (rc == vak::VK_NO_PERMISSIONS || rc == vak::VK_TABLE_NOEXIST || rc == vak::VK_LAYER_NOEXIST) {
      VKS_message(MsgLevel::kWarning, "Warning::Some tables for layer %d could not be dropped by %s.", id,
                  h->user);
      rc = 0;
    }
  }
  if (rc != 0) {
    return operation_failed(h, rc, [&] { operation_update_rollback(h); });
  }
  // The id can be given to a new layer once it is returned, and that layer must not start from
  // this one's feature-id counters.
  SM_layer_clear_fids(h->shm, id);
  // The id goes back only with its row: a row that stays keeps its id.
  rc = systable_layer_delete(h, id);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  systable_layer_id_return(h, id);
  // A failure here doesn't end the function: the layer's row is gone already, so the views over it
  // still have to be dropped. If that fails too, its code replaces this one.
  int result = layer_registration_remove(h, &layer);
  if (!view) {
    const int dropped = view_layers_drop(h, id, 1);
    if (dropped != 0) result = dropped;
  }
  return result;
}

}  // namespace

int layer_delete(server_handle* h, const char* table, const char* column, int32_t mode) {
  if (h->read_only != 0) return h->read_only_code;
  int rc = operation_outside_user_trans(h);
  if (rc != 0) return rc;
  rc = operation_update_start(h);
  if (rc != 0) return rc;

  LAYER* cached = nullptr;
  rc = DB_layer_get_info_by_table_name(h->db, nullptr, table, column, h->user, &cached);
  if (rc != 0) {
    if (rc == vak::VK_NO_PERMISSIONS) {
      VKS_message(MsgLevel::kError,
                  "Check that table permisions (SELECT/UPDATE/INSERT/DELETE) have been granted to %s.",
                  h->user);
    }
    return operation_failed(h, rc, [&] { operation_update_rollback(h); });
  }
  // Copied by value, so that the steps below don't depend on the record behind cached while the
  // layer is being removed.
  const LAYER layer = *cached;
  rc = stream_check_layer_in_use(h, layer.layer_id);
  if (rc != 0) {
    store_code(h, rc);
    operation_update_rollback(h);
    return rc;
  }
  REGISTRATION registration{};
  rc = registration_get_by_name(h, table, &registration);
  // A table without a registration is allowed. It counts as neither view nor multiversion, and the
  // helpers get a null registration.
  const bool registered = rc == 0;
  if (rc != 0 && rc != vak::VK_TABLE_NOTREGISTERED) {
    store_code(h, rc);
    operation_update_rollback(h);
    return rc;
  }
  if (registered && app_id_required(h, &registration, 0x200)) {
    operation_update_rollback(h);
    return vak::VK_APPLICATION_ID_REQUIRED;
  }
  const bool view = registered && (registration.object_flags & VK_REG_VIEW) != 0;

  const ENVELOPE whole{0, 0, 0, 0};
  // Taken after the refusals and before the first change. No return may be added between here and
  // SM_lock_delete, or the layer would stay locked.
  rc = SM_lock_add(h->shm, layer.layer_id, SM_UPDATE_LAYER, &whole);
  if (rc != 0) {
    store_code(h, rc);
    operation_update_rollback(h);
    return rc;
  }
  const REGISTRATION* reg = registered ? &registration : nullptr;
  if (mode == 0) {
    // Truncating a view's layer is refused through rc and not by a return, so that the lock is
    // still released.
    rc = view ? vak::VK_NOT_SUPPORTED_ON_VIEW : truncate_layer(h, layer, reg, table);
  } else {
    rc = delete_layer(h, layer, reg, view);
  }
  SM_lock_delete(h->shm, layer.layer_id);
  // Covers failures that come back without a rollback of their own, such as the refusal for a
  // view.
  if (rc != 0) operation_update_rollback(h);
  return rc;
}
