// Views over tables and the editable views of multiversion tables.
#include "vakworker/table_views.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbcatalog/editable_views.h"
#include "dbcatalog/table_views.h"
#include "dbcatalog/tables.h"
#include "dbcore/cli.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/raster_columns.h"

namespace {

// Hands a nonzero result to operation_failed and returns it unchanged, so a database call can be
// wrapped and its result tested in one expression.
int copied(server_handle* h, int rc) {
  if (rc != 0) operation_failed(h, rc);
  return rc;
}

// The editable view's name as the registration records it.
template <size_t N>
void set_text(char (&field)[N], const char* value) {
  // At most N-1 characters and the terminator are written, so a longer name is cut. A null value
  // becomes the empty string, which imv_check reads as having no editable view.
  std::snprintf(field, N, "%s", value != nullptr ? value : "");
}

// The registry row and the shared copy of a changed registration.
int registration_store(server_handle* h, REGISTRATION* r) {
  r->privileges = 0;
  // A failed start or update is rolled back and its own code returned. Otherwise the answer is
  // that of the commit.
  int rc = operation_update_start(h);
  if (rc == 0) rc = registration_update(h, r);
  if (rc == 0) return operation_update_commit(h);
  operation_update_rollback(h);
  return rc;
}

// The checks the editable-view changes share.
int imv_check(server_handle* h, const char* table, REGISTRATION* r, bool create) {
  // The lookup fills the caller's record, which the caller then changes and stores, so a result of
  // 0 also means that r is ready for use.
  int rc = registration_get_by_name(h, table, r);
  if (rc != 0) return rc;
  if ((r->object_flags & VK_REG_MULTIVERSION) == 0) return vak::VK_NOT_MULTIVERSION;
  if (create && r->mv_view_name[0] != '\0') return vak::VK_VIEW_EXISTS;
  if (!create && r->mv_view_name[0] == '\0') return vak::VK_VIEW_NOEXIST;
  if (std::strcmp(h->user, r->table_owner) != 0) return vak::VK_NOT_TABLE_OWNER;
  return 0;
}

}  // namespace

int table_create_view(server_handle* h, const char* view, int16_t view_column_count, int16_t select_count,
                      char** view_columns, char** select_columns, const VK_SQL_CONSTRUCT* construct) {
  if (h->read_only != 0) return h->read_only_code;
  int32_t layer_id = 0, raster_id = 0;
  char spatial_column[32] = {}, raster_column[32] = {};
  // The database view comes first because its creation fills in the two ids and column names that
  // the later steps need. An id left at 0 skips its step.
  int rc = DB_table_create_view(h->db, view, view_column_count, select_count, view_columns, select_columns,
                                construct, &layer_id, spatial_column, &raster_id, raster_column);
  if (rc != 0) return copied(h, rc);

  rc = operation_update_start(h);
  if (rc == 0) rc = view_registration_add(h, view);
  if (rc == 0) rc = operation_update_commit(h);
  if (rc != 0) {
    operation_update_rollback(h);
    // The cleanup may overwrite the error record, so the first failure is kept and put back for
    // the caller.
    const db_xerr kept = h->xerr;
    DB_view_drop(h->db, view);
    h->xerr = kept;
    VKS_message(vak::MsgLevel::kError, "Error %d occured when attempting to register view %s", rc, view);
    return rc;
  }
  // The registration is already committed when this runs, so it takes an update of its own to
  // remove it.
  auto registration_drop = [&] {
    const db_xerr kept = h->xerr;
    if (operation_update_start(h) == 0 && table_registration_remove(h, view) == 0)
      operation_update_commit(h);
    else
      operation_update_rollback(h);
    h->xerr = kept;
  };
  if (layer_id != 0) {
    rc = view_layer_create(h, view, spatial_column, layer_id);
    if (rc != 0) {
      const db_xerr kept = h->xerr;
      DB_view_drop(h->db, view);
      h->xerr = kept;
      registration_drop();
      return rc;
    }
  }
  if (raster_id != 0) {
    rc = rastercolumn_create_view(h, view, raster_column, raster_id);
    if (rc != 0) {
      if (layer_id != 0) {
        const db_xerr kept = h->xerr;
        // The layer goes before the registration, in the reverse of the order in which they were
        // made.
        layer_delete(h, view, spatial_column, 1);
        h->xerr = kept;
      }
      registration_drop();
      return rc;
    }
  }
  return 0;
}

int table_create_imv_view(server_handle* h, const char* table, const char* view) {
  if (h->read_only != 0) return h->read_only_code;
  REGISTRATION r{};
  int rc = imv_check(h, table, &r, true);
  if (rc != 0) return rc;
  // The name travels to the database call inside the record. The row is stored only once the view
  // exists.
  set_text(r.mv_view_name, view);
  rc = copied(h, DB_registered_table_create_imv_view(h->db, &r));
  if (rc == 0) rc = registration_store(h, &r);
  return rc;
}

int table_delete_imv_view(server_handle* h, const char* table) {
  if (h->read_only != 0) return h->read_only_code;
  REGISTRATION r{};
  int rc = imv_check(h, table, &r, false);
  if (rc != 0) return rc;
  rc = copied(h, DB_registered_table_delete_imv_view(h->db, &r));
  if (rc != 0) return rc;
  // Cleared only after the drop, which gets the name through this record. The empty name lets a
  // later create pass imv_check.
  r.mv_view_name[0] = '\0';
  return registration_store(h, &r);
}
