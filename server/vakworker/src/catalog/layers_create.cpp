// Creating a layer on a table, on an existing spatial column, or on a view
// over another layer's table.
#include <cstring>

#include "catalog/layers_registration.h"
#include "dbcatalog/editable_views.h"
#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/layers.h"
#include "dbcore/names.h"
#include "dbcore/rules.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/writers.h"

namespace {

// Creates a layer's catalogue entry, either for a table's spatial column or for a view over
// another layer. Both public functions work in the same order: verify the table, check its
// registration, take a layer id, write the LAYERS row, grant and make the DBMS objects, commit,
// and only then add the shared registration. The id and the row are undone by explicit calls as
// well as by the rollback, and the error record in the handle is kept through that undoing so that
// the client sees the first failure.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
  // A null text is copied as an empty one. Text longer than N - 1 characters is cut there, which
  // leaves room for the terminator.
  const char* from = text != nullptr ? text : "";
  const size_t n = strnlen(from, N - 1);
  std::memcpy(out, from, n);
  out[n] = '\0';
}

void permission_hint(const server_handle* h, const char* what) {
  VKS_message(vak::MsgLevel::kError, "Check that table permisions (%s) have been granted to %s.", what,
              h->user);
}

// A new layer id: -16 when none is left.
int take_layer_id(server_handle* h) {
  const int id = systable_layer_id_take(h);
  if (id < 0) return id;
  // Zero from the counter means no id was left. Turned into a negative code here, it lets the
  // callers test for id < 0 alone.
  return id == 0 ? vak::VK_MAX_LAYERS_EXCEEDED : id;
}

// Undoes a failed creation after its LAYERS row was written: the grant
// revoked (when given), the layer's objects dropped (when made), the row
// deleted and, when that worked, the id given back; then the rollback. The
// client sees the error record of the step that failed.
void undo_created(server_handle* h, const LAYER& layer, bool revoke, bool drop_objects) {
  // The undo steps use the same handle and may overwrite its error record, so the record is set
  // aside first and put back before the rollback.
  const db_xerr kept = h->xerr;
  if (revoke) DB_layer_grant_vak_privileges(h->db, &layer, 0);
  if (drop_objects) DB_layer_drop_tables(h->db, layer.layer_id);
  if (systable_layer_delete(h, layer.layer_id) == 0) systable_layer_id_return(h, layer.layer_id);
  h->xerr = kept;
  operation_update_rollback(h);
}

// The registration of the new layer's table records its row-id column once
// the layer's table has one that the registration lacks.
int keep_rowid_column(server_handle* h, const LAYER& layer, const REGISTRATION& verified) {
  REGISTRATION now{};
  // A registration that can't be read is no failure of the creation: there is then nothing to
  // complete, and 0 is returned.
  if (layer_table_registration(h, layer, &now) != 0) return 0;
  if ((now.object_flags & VK_REG_ROWID_COLUMN) != 0 || verified.rowid_column[0] == '\0') return 0;
  copy_text(now.rowid_column, verified.rowid_column);
  // The flag for ids made by the system is carried over only when the verified table had it. It
  // decides below whether a column default is made.
  now.object_flags |= VK_REG_ROWID_COLUMN | (verified.object_flags & VK_REG_ROWID_BY_SYSTEM);
  if (const int rc = registration_update(h, &now); rc != 0) return rc;
  // Rows written without a row id by other programs take one of the
  // server's own range.
  if ((now.object_flags & VK_REG_ROWID_BY_SYSTEM) == 0) return 0;
  const int rc = DB_registered_table_rowid_default_make(h->db, &now);
  return rc != 0 ? operation_failed(h, rc) : 0;
}

}  // namespace

// The layer record is both input and output: keyword, owner, extent and ids are filled in or
// corrected on the way. A nonzero result doesn't always mean that nothing was created, since
// VK_SPATIAL_INDEX_NOT_CREATED is returned with the layer in place.
int layer_create(server_handle* h, LAYER* layer, int32_t unused1, int32_t unused2) {
  // With this flag the spatial column is already there: the read-only refusal, the change of
  // owner, the LAYERS insert and the shared registration are all passed over.
  const bool existing = (layer->layer_flags & VK_LAYER_REGISTER_EXISTING) != 0;
  if (!existing && h->read_only != 0) return h->read_only_code;
  int rc = operation_update_start(h);
  if (rc != 0) return rc;

  if (layer->config_keyword[0] == '\0') copy_text(layer->config_keyword, "DEFAULTS");
  if (!existing) copy_text(layer->table_owner, h->user);

  REGISTRATION verified{};
  // Fills verified, which the change of the user table and keep_rowid_column read later, so this
  // call has to come before both.
  rc = DB_layer_verify_table(h->db, layer, &verified);
  if (rc != 0) {
    return operation_failed(h, rc, [&] { operation_update_rollback(h); });
  }
  int result = 0;
  rc = DB_layer_verify(h->db, layer);
  if (rc == vak::VK_SPATIAL_INDEX_NOT_CREATED) {
    // A spatial index that could not be made doesn't stop the creation. The code is kept apart
    // from rc, which the next steps overwrite, and is returned at the end.
    result = rc;
  } else if (rc != 0) {
    return operation_failed(h, rc, [&] { operation_update_rollback(h); });
  }
  VK_ENVELOPE& e = layer->extent;
  // One reversed axis is enough to replace all four values: minx 10 with maxx 5 gives the empty
  // extent even when y is in order. Equal values pass, so the extent of a single point stays as
  // sent.
  if (e.minx > e.maxx || e.miny > e.maxy) {
    e.minx = e.miny = kEmptyExtentLow;
    e.maxx = e.maxy = kEmptyExtentHigh;
  }

  int32_t multiversion = 0;
  rc = layer_registration_check(h, layer, &multiversion);
  if (rc != 0) {
    operation_update_rollback(h);
    return rc;
  }
  // Tested after the registration check, which sets multiversion, and before an id is taken, so
  // that a refusal needs only the rollback.
  if (multiversion != 0 && (layer->layer_flags & VK_LAYER_STORAGE_NORMALIZED) != 0) {
    VKS_message(vak::MsgLevel::kError, "layer_create: Multiversion NOT SUPPORTED for NORMALIZED layers.");
    operation_update_rollback(h);
    return vak::VK_NORMALIZED_UNSUPPORTED;
  }
  if (multiversion != 0 && (layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0) {
    VKS_message(vak::MsgLevel::kError, "layer_create: Multiversion NOT SUPPORTED for Load-Only layers.");
    operation_update_rollback(h);
    return vak::VK_MULTIVERSION_LOAD_ONLY;
  }

  const int id = take_layer_id(h);
  if (id < 0) {
    operation_update_rollback(h);
    return id;
  }
  layer->layer_id = id;
  layer->base_layer_id = 0;

  if (!existing) {
    rc = systable_layer_insert(h, layer);
    if (rc != 0) {
      // The insert failed, so there is no row to delete, and the id goes back directly instead of
      // through undo_created.
      systable_layer_id_return(h, id);
      if (rc == vak::VK_NO_PERMISSIONS) permission_hint(h, "SELECT/UPDATE/INSERT/DELETE");
      operation_update_rollback(h);
      return rc;
    }
  }

  rc = DB_layer_grant_vak_privileges(h->db, layer, 1);
  if (rc != 0) {
    if (rc != vak::VK_TABLE_NOEXIST) operation_failed(h, rc);  // a missing table keeps the record it had
    // The grant itself failed and no objects have been made yet, so both flags are false and just
    // the row and the id are undone.
    undo_created(h, *layer, false, false);
    return rc;
  }
  // Nothing to make per layer in this DBMS; kept for the layer's keyword.
  DB_layer_create_tables(h->db, id, layer->table_name, layer->layer_flags, unused1, unused2,
                         layer->config_keyword);

  rc = DB_layer_alter_user_table(h->db, layer, &verified);
  if (rc != 0) {
    if (rc == vak::VK_NO_PERMISSIONS) permission_hint(h, "ALTER TABLE");
    // From here on the grant and the object step lie behind, so the undo has to revoke and drop as
    // well.
    return operation_failed(h, rc, [&] { undo_created(h, *layer, true, true); });
  }
  rc = operation_update_commit(h);
  if (rc != 0) {
    undo_created(h, *layer, true, true);
    return rc;
  }

  if (existing) {
    // The DBMS keeps such tables itself: no registration is written for them.
    return result;
  }
  rc = layer_registration_add(h, layer);
  // The layer is already committed at this point. A failed registration is therefore only logged,
  // and the caller gets the same result as for a registered layer.
  if (rc != 0) {
    VKS_message(vak::MsgLevel::kError, "Error %d occured when attempting to register layer %s.%s/%s.", rc,
                layer->table_name, layer->table_owner, layer->spatial_column);
    return result;
  }
  if ((layer->layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) != 0) {
    rc = keep_rowid_column(h, *layer, verified);
    if (rc != 0) {
      undo_created(h, *layer, true, true);
      layer_registration_remove(h, layer);
      return rc;
    }
  }
  return result;
}

// Builds the view's layer from the base layer's record, so whatever is not replaced here, such as
// the extent, is the same as in the base layer.
int view_layer_create(server_handle* h, const char* view, const char* column, int32_t base_layer_id) {
  int rc = operation_update_start(h);
  if (rc != 0) return rc;
  LAYER* base = nullptr;
  rc = DB_layer_get_info(h->db, nullptr, base_layer_id, &base);
  if (rc != 0) return operation_failed(h, rc);
  // A copy by value, so that the changes below don't reach the record that base points to.
  LAYER layer = *base;
  copy_text(layer.table_owner, h->user);
  copy_text(layer.table_name, view);
  copy_text(layer.spatial_column, column);
  layer.base_layer_id = base_layer_id;
  // Added to the base layer's flags, not put in their place: the view's layer keeps the storage
  // form of the table beneath it.
  layer.layer_flags |= VK_LAYER_ON_VIEW;

  rc = DB_layer_verify_table(h->db, &layer, nullptr);
  if (rc != 0) return operation_failed(h, rc);
  int32_t multiversion = 0;
  rc = layer_registration_check(h, &layer, &multiversion);
  if (rc != 0) return rc;
  const int id = take_layer_id(h);
  if (id < 0) return id;
  layer.layer_id = id;
  rc = systable_layer_insert(h, &layer);
  if (rc != 0) {
    systable_layer_id_return(h, id);
    if (rc == vak::VK_NO_PERMISSIONS) permission_hint(h, "SELECT/UPDATE/INSERT/DELETE");
    return rc;
  }
  // Does the work of undo_created for a view, with views dropped in place of tables. The views are
  // dropped even when making them failed, and revoke is true only after the grant has succeeded.
  auto undo = [&](bool revoke) {
    const db_xerr kept = h->xerr;
    if (revoke) DB_layer_grant_vak_privileges(h->db, &layer, 0);
    DB_layer_drop_views(h->db, id);
    if (systable_layer_delete(h, id) == 0) systable_layer_id_return(h, id);
    h->xerr = kept;
    operation_update_rollback(h);
  };
  rc = DB_layer_create_views(h->db, id);
  if (rc != 0) {
    return operation_failed(h, rc, [&] { undo(false); });
  }
  rc = DB_layer_grant_vak_privileges(h->db, &layer, 1);
  if (rc != 0) {
    return operation_failed(h, rc, [&] { undo(false); });
  }
  rc = operation_update_commit(h);
  if (rc != 0) {
    undo(true);
    return rc;
  }
  rc = layer_registration_add(h, &layer);
  // As in layer_create, the layer is committed by now, so this failure is logged and the function
  // still returns 0.
  if (rc != 0) {
    VKS_message(vak::MsgLevel::kError, "Error %d occured when attempting to register layer %s.%s/%s.", rc,
                view, layer.table_owner, column);
  }
  return 0;
}
