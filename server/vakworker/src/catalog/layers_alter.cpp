// Altering a layer: its LAYERS row rewritten from a client's record (or a
// closing stream's extent merged into it) under the exclusive layer lock,
// with its I/O mode switched, its view layers kept in step and its
// feature-id counter restarted when minimum_id changes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbcatalog/layer_indexes.h"
#include "dbcatalog/layers.h"
#include "dbcore/names.h"
#include "geometry/coordref.h"
#include "svrsys/locks.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "vakworker/layers.h"
#include "vakworker/operation.h"
#include "vakworker/registrations.h"
#include "vakworker/session.h"
#include "vakworker/tables.h"
#include "vakworker/writers.h"

namespace {

// The extent a client sends for "undefined", and how it is stored.
constexpr double kClientUndefinedLow = 2147483647.0;
constexpr double kClientUndefinedHigh = -2147483647.0;

// The comparisons are strict, so a point or a line (minx equal to maxx) still counts as a valid
// extent.
bool inside_out(const VK_ENVELOPE& e) { return e.minx > e.maxx || e.miny > e.maxy; }

// XOR leaves just the bits that differ, so a layer may keep its Z, measure, entity and multipart
// bits but neither gain nor lose one. Differences in other bits pass with 0.
int entity_change_check(int32_t new_flags, int32_t stored_flags) {
  const int32_t changed = new_flags ^ stored_flags;
  if ((changed & (VK_LAYER_Z | VK_LAYER_MEASURES)) != 0) return vak::VK_INVALID_ENTITY_MASK;
  if ((changed & (VK_LAYER_ENTITY_BITS | VK_LAYER_MULTIPART)) != 0) return vak::VK_INVALID_ENTITY_MASK;
  return 0;
}

// A null reference yields the same empty text as an empty description, so callers can compare two
// layers without testing for null.
std::string reference_text(const FgCoordRef* ref) {
  if (ref == nullptr) return std::string();
  char text[FG_DESCRIPTION_BUFFER_SIZE] = "";
  FgCoordRefGetDescriptionN(ref, text, sizeof text);
  return text;
}

// The stored origins and units of the reference.
void keep_origins(const FgCoordRef* stored, FgCoordRef* target) {
  if (stored == nullptr || target == nullptr) return;
  double fx = 0, fy = 0, xy = 0, fz = 0, zu = 0, fm = 0, mu = 0;
  FgCoordRefGetXY(stored, &fx, &fy, &xy);
  FgCoordRefGetZ(stored, &fz, &zu);
  FgCoordRefGetM(stored, &fm, &mu);
  FgCoordRefSetXY(target, fx, fy, xy);
  FgCoordRefSetZ(target, fz, zu);
  FgCoordRefSetM(target, fm, mu);
}

// With a non-zero flag the record's extent replaces the stored one; with 0 it is merged into it.
// Stored x 0 to 10 merged with incoming x 5 to 20 gives 0 to 20. An inside-out incoming extent
// falls back to the stored one in both modes, apart from the client's undefined marker.
void set_extent(server_handle*, LAYER* layer, const LAYER& stored, int flag) {
  VK_ENVELOPE& e = layer->extent;
  if (flag != 0) {
    // This test has to come before inside_out: the marker has its minimums above its maximums, so
    // it would otherwise be taken for a bad extent and replaced by the stored one.
    const bool undefined = e.minx == kClientUndefinedLow && e.miny == kClientUndefinedLow &&
                           e.maxx == kClientUndefinedHigh && e.maxy == kClientUndefinedHigh;
    if (undefined) {
      // The stored form is still inside out (2147483647 against 0), so a later merge with it takes
      // the incoming extent unchanged.
      e = VK_ENVELOPE{kClientUndefinedLow, kClientUndefinedLow, 0, 0};
    } else if (inside_out(e)) {
      e = stored.extent;
    }
    return;
  }
  if (inside_out(e)) {
    e = stored.extent;
  } else if (!inside_out(stored.extent)) {
    e.minx = std::min(e.minx, stored.extent.minx);
    e.miny = std::min(e.miny, stored.extent.miny);
    e.maxx = std::max(e.maxx, stored.extent.maxx);
    e.maxy = std::max(e.maxy, stored.extent.maxy);
  }
}

// Missing permission keeps its own code; every other failure of a row writer is reported as the
// general DBMS error.
int write_code(int rc) { return rc == vak::VK_NO_PERMISSIONS ? rc : vak::VK_DBMS_ERROR; }

// The view layers over the layer take its reference, extent, grid sizes,
// minimum id, mask and flags.
int view_layers_follow(server_handle* h, const LAYER& base) {
  std::vector<int32_t> ids;
  int rc = view_layer_ids_collect(h, base.layer_id, &ids);
  if (rc != 0) return rc;
  for (const int32_t id : ids) {
    // Cleared for each id, so the reference pointer starts null. The reference is freed on the
    // failure path as well as after the write.
    LAYER view{};
    rc = DB_layer_view_get_info(h->db, nullptr, id, &view);
    if (rc != 0) {
      FgCoordRefFree(view.coordref);
      return operation_failed(h, rc);
    }
    if (view.coordref != nullptr && base.coordref != nullptr) {
      FgsCoordRefSetDescriptionText(view.coordref, base.coordref->description);
      keep_origins(base.coordref, view.coordref);
    }
    view.extent = base.extent;
    view.grid_size_1 = base.grid_size_1;
    view.grid_size_2 = base.grid_size_2;
    view.grid_size_3 = base.grid_size_3;
    view.minimum_id = base.minimum_id;
    view.layer_mask = base.layer_mask;
    // The base layer is not a view, so its flags lack this bit; copying them alone would turn the
    // view's layer into an ordinary one.
    view.layer_flags = base.layer_flags | VK_LAYER_ON_VIEW;
    rc = systable_layer_update(h, &view);
    FgCoordRefFree(view.coordref);
    if (rc != 0) return write_code(rc);
  }
  return 0;
}

// A new minimum id restarts the counter there, unless feature ids at or
// above it are in use already.
void restart_fids(server_handle* h, const LAYER& layer) {
  const int32_t next = SM_layer_get_fid_range(h->shm, layer.layer_id, 0);
  // When the new minimum is at or above the next id, the lookup of the highest id is skipped.
  // Otherwise it decides: with next 500 and minimum 100, a highest id of 300 leaves the counter
  // alone, while 80 lets it restart. A failed lookup also leaves it alone.
  if (layer.minimum_id < next) {
    int32_t highest = 0;
    if (layer_get_max_fid(h, layer.layer_id, &highest) != 0 || layer.minimum_id <= highest) return;
  }
  layer_fid_counter_reset(h, layer.layer_id);
  layer_fid_start_seed_minimum(h, &layer);
}

// Runs under the caller's layer lock and open update, and leaves commit or rollback to the caller.
// It edits the client's record in place until that is what the row should hold, writes the row,
// and only then updates the view layers and the feature-id counter.
int alter_locked(server_handle* h, LAYER* layer, const LAYER& stored, const REGISTRATION* registration,
                 int flag) {
  const bool view = (stored.layer_flags & VK_LAYER_ON_VIEW) != 0;
  if (view && (layer->minimum_id != stored.minimum_id || layer->layer_flags != stored.layer_flags))
    return vak::VK_NOT_SUPPORTED_ON_VIEW;
  int rc = 0;
  if (!view && (layer->layer_flags != stored.layer_flags ||
                std::strncmp(layer->description, stored.description, sizeof layer->description) != 0)) {
    rc = entity_change_check(layer->layer_flags, stored.layer_flags);
    if (rc != 0) return rc;
  }
  int result = 0;
  const bool was_load_only = (stored.layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0;
  const bool load_only = (layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0;
  if (was_load_only && !load_only) {
    if (view) return vak::VK_NOT_SUPPORTED_ON_VIEW;
    rc = DB_layer_set_normal_io_mode(h->db, &stored, registration);
    // A missing spatial index does not stop the alteration: the layer leaves load-only mode
    // flagged as having no index, the remaining steps run, and this code is returned at the end.
    if (rc == vak::VK_SPATIAL_INDEX_NOT_CREATED) {
      result = rc;
      layer->layer_flags |= VK_LAYER_NO_SPATIAL_INDEX;
    } else if (rc != 0)
      return operation_failed(h, rc);
    else {
      layer->layer_flags &= ~(VK_LAYER_LOAD_ONLY_MODE | VK_LAYER_NO_SPATIAL_INDEX);
    }
  } else if (!was_load_only && load_only) {
    if (view) return vak::VK_NOT_SUPPORTED_ON_VIEW;
    if (registration != nullptr && (registration->object_flags & VK_REG_MULTIVERSION) != 0) {
      VKS_message(vak::MsgLevel::kError, "layer_alter: Multiversion NOT SUPPORTED for Load-Only layers.");
      return vak::VK_MULTIVERSION_LOAD_ONLY;
    }
    rc = DB_layer_set_load_only_mode(h->db, &stored, registration);
    if (rc != 0) return operation_failed(h, rc);
    layer->layer_flags |= VK_LAYER_LOAD_ONLY_MODE | VK_LAYER_NO_SPATIAL_INDEX;
  }
  int32_t index_type = 0;
  double s1 = 0, s2 = 0, s3 = 0;
  rc = VKS_layerinfo_get_spatial_index(layer, &index_type, &s1, &s2, &s3);
  if (rc != 0) return rc;
  // The flag follows the index type derived from the record itself, whatever the client sent for
  // it.
  if (index_type == -1) layer->layer_flags |= VK_LAYER_NO_SPATIAL_INDEX;

  const bool had_anno = (stored.layer_flags & VK_LAYER_ANNOTATION) != 0;
  const bool has_anno = (layer->layer_flags & VK_LAYER_ANNOTATION) != 0;
  // rc is 0 here, so when the annotation bit did not change neither call runs and the check below
  // passes.
  if (!had_anno && has_anno) rc = DB_layer_add_anno_column(h->db, &stored);
  if (had_anno && !has_anno) rc = DB_layer_delete_anno_column(h->db, &stored);
  if (rc != 0) return operation_failed(h, rc);
  if ((stored.layer_flags & VK_LAYER_CAD) != 0 && (layer->layer_flags & VK_LAYER_CAD) == 0)
    return vak::VK_CANNOT_REMOVE_ANNO;

  if (view && reference_text(layer->coordref) != reference_text(stored.coordref))
    return vak::VK_NOT_SUPPORTED_ON_VIEW;
  // The client can change the reference's description, but its origins and units are put back to
  // the stored values before the row is written.
  keep_origins(stored.coordref, layer->coordref);

  set_extent(h, layer, stored, flag);
  // Must follow set_extent, since it overrides whatever extent was chosen there.
  if ((stored.layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) != 0 &&
      (layer->layer_mask & VK_LAYER_MASK_WHOLE_GLOBE) != 0)
    layer->extent = VK_ENVELOPE{-180, -90, 180, 90};

  if (layer->table_owner[0] == '\0')
    std::memcpy(layer->table_owner, stored.table_owner, sizeof stored.table_owner);
  // The row written is the one that was looked up and locked, even if the client's record carries
  // another id.
  layer->layer_id = stored.layer_id;
  rc = systable_layer_update(h, layer);
  if (rc != 0) return write_code(rc);
  if (!view) {
    rc = view_layers_follow(h, *layer);
    if (rc != 0) return rc;
  }
  if (layer->minimum_id != stored.minimum_id) restart_fids(h, *layer);
  return result;
}

}  // namespace

// A non-zero flag treats the record as a client's full alteration, and 0 merges its extent into
// the stored one. Checks that need no rollback come first; once the update has started, every
// return passes through a commit or a rollback.
int layer_alter(server_handle* h, LAYER* layer, int flag) {
  if (h->read_only != 0) return h->read_only_code;
  char qualified[256] = "";
  DB_table_make_name(layer->database_name, layer->table_owner, layer->table_name, qualified);
  REGISTRATION registration{};
  int rc = registration_get_by_name(h, qualified[0] != '\0' ? qualified : layer->table_name, &registration);
  const bool registered = rc == 0;
  // A table without a registration can still be altered; any other lookup failure ends the call,
  // with the error record cleared so that it holds this code alone.
  if (rc != 0 && rc != vak::VK_TABLE_NOTREGISTERED) {
    h->xerr = db_xerr{};
    h->xerr.code = rc;
    return rc;
  }
  if (registered && app_id_required(h, &registration, 0x200)) return vak::VK_APPLICATION_ID_REQUIRED;
  rc = operation_update_start(h);
  if (rc != 0) return rc;

  // The lock is taken on the stored layer's id, the one released below: a
  // record whose id differs from the named layer's cannot leave a lock
  // behind.
  LAYER* cached = nullptr;
  if (flag != 0) {
    rc = DB_layer_get_info_by_table_name(h->db, nullptr, layer->table_name, layer->spatial_column, h->user,
                                         &cached);
  } else {
    char name[256] = "";
    DB_get_qualify_table_name(layer, name);
    rc = DB_layer_get_info_by_table_name(h->db, nullptr, name, layer->spatial_column, h->user, &cached);
  }
  if (rc != 0) {
    return operation_failed(h, rc, [&] { operation_update_rollback(h); });
  }
  // The struct copy still shares the reference pointer with the database layer's record, so the
  // reference is duplicated separately. The duplicate belongs to this function and is freed on
  // each path below.
  const LAYER stored = *cached;
  FgCoordRef* stored_ref = nullptr;
  if (stored.coordref != nullptr && FgCoordRefCreate(&stored_ref) == 0) {
    FgCoordRefDuplicate(stored.coordref, stored_ref);
    FgsCoordRefSetDescriptionText(stored_ref, stored.coordref->description);
  }
  LAYER kept = stored;
  kept.coordref = stored_ref;

  const ENVELOPE whole{0, 0, 0, 0};
  rc = SM_lock_add(h->shm, stored.layer_id, SM_UPDATE_LAYER, &whole);
  // No lock was obtained, so this path undoes the update and frees the reference without releasing
  // a lock.
  if (rc != 0) {
    h->xerr = db_xerr{};
    h->xerr.code = rc;
    operation_update_rollback(h);
    FgCoordRefFree(stored_ref);
    return rc;
  }
  rc = alter_locked(h, layer, kept, registered ? &registration : nullptr, flag);
  // The missing-index code is negative, yet the row has been written by then, so it is committed
  // like a success and still returned to the caller.
  if (rc < 0 && rc != vak::VK_SPATIAL_INDEX_NOT_CREATED) {
    operation_update_rollback(h);
  } else {
    operation_update_commit(h);
  }
  // Released only after the commit or rollback, so another connection cannot lock the layer while
  // the change is still pending.
  SM_lock_delete(h->shm, stored.layer_id);
  FgCoordRefFree(stored_ref);
  return rc;
}
