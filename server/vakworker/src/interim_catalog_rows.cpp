// LAYERS and TABLE_REGISTRY writers and the table-registration services used
// by the layer and table operations.
#include "interim_catalog_rows.h"

#include <strings.h>
#include <cstring>
#include <ctime>

#include "dbcatalog/layer_rows.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/metadata.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registry.h"
#include "dbcatalog/table_alter.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/registry_cache.h"
#include "vakworker/session.h"

namespace vak::worker::interim {
namespace {

// Cuts the text to N - 1 bytes and terminates it: a 40-character name copied into char[32] keeps
// its first 31 characters. N comes from the array itself, so the destination must be a real array
// and not a pointer.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
  // A null text counts as empty, so optional names and keywords can be passed on without a test by
  // the caller.
  const char* from = text != nullptr ? text : "";
  const size_t n = strnlen(from, N - 1);
  std::memcpy(out, from, n);
  out[n] = '\0';
}

// Folds in place and passes the whole array size, terminator included.
template <size_t N>
void fold(server_handle* h, char (&text)[N]) {
  operation_fold_name(h, text, static_cast<int>(N));
}

// The seed of a new layer's counter: the minimum id less one.
int32_t fid_start_on_insert(void* user_data, int32_t) {
  // A minimum id of 100 gives a seed of 99, so the first id handed out is 100. A minimum of 0 or
  // below is taken as 1 and gives a seed of 0.
  const auto* layer = static_cast<const LAYER*>(user_data);
  return (layer->minimum_id > 0 ? layer->minimum_id : 1) - 1;
}

// The end of every writer: the instance lock again for a threaded worker,
// the error record for a failure.
int finish(server_handle* h, int rc) {
  // This runs on success too, so a threaded worker that leaves a writer through here holds the
  // instance lock again.
  if (h->threaded != 0) DB_instance_lock(h->db);
  if (rc != 0) operation_copy_xerr(h);
  return rc;
}

// The writers that test for these two statuses hand them straight back, past finish: the instance
// lock is not retaken and the error record is not copied.
bool early(int rc) { return rc == VK_ROWLOCKING_NOT_SUPPORTED || rc == VK_DBMS_CONNECTION_LOST; }

// The owner is left in the case it came in. find_registration also passes the owner unfolded, so
// the stored and the searched key follow the same rule; folding it in one place only would make
// lookups miss.
void fold_registration(server_handle* h, REGISTRATION* r) {
  fold(h, r->database_name);
  fold(h, r->table_name);
  fold(h, r->rowid_column);
  fold(h, r->mv_view_name);
}

// The registration of parsed names in the shared registrations.
int find_registration(server_handle* h, const char* database, const char* owner, const char* table,
                      REGISTRATION* out) {
  // The arguments are const and folding works in place, so the search needs its own copies of the
  // names.
  char d[32], t[160];
  copy_text(d, database);
  copy_text(t, table);
  fold(h, d);
  fold(h, t);
  return SM_registration_find(h->shm, d, owner, t, out);
}

// The buffers start empty, so a part of the name that is not filled in reaches the search as an
// empty string.
int find_by_name(server_handle* h, const char* name, REGISTRATION* out) {
  char database[32] = "", owner[32] = "", table[160] = "";
  DB_table_parse_name(h->db, name, database, owner, table);
  return find_registration(h, database, owner, table, out);
}

// The clearing must come first, because it would wipe the fields set after it. Flags, row-id
// column, description and keyword stay as the clearing leaves them until the caller fills them in.
REGISTRATION new_registration(int32_t id, const char* database, const char* owner, const char* table) {
  REGISTRATION r{};
  db_registration_clear(&r);
  r.registration_id = id;
  copy_text(r.database_name, database);
  copy_text(r.table_owner, owner);
  copy_text(r.table_name, table);
  r.registration_date = static_cast<int32_t>(std::time(nullptr));
  r.minimum_id = 1;
  r.privileges = DB_REG_PRIVILEGES_UNKNOWN;
  return r;
}

// Turns the 0 that means no id is left into a status. The callers test only for a value below 0,
// so this status has to be negative for them to stop.
int take_new_registration_id(server_handle* h) {
  const int id = registration_id_take(h);
  if (id < 0) return id;
  return id == 0 ? VK_MAX_REGISTRATIONS_EXCEEDED : id;
}

}  // namespace

// The raw result is handed on, so a caller has to check for 0 as well as for a negative status;
// only registration ids have a helper here that does so.
int layer_id_take(server_handle* h) { return SM_shared_info(h->shm, SM_INFO_NEW_LAYER_ID); }
void layer_id_return(server_handle* h, int32_t id) { SM_return_layer_id(h->shm, id); }
int registration_id_take(server_handle* h) { return SM_shared_info(h->shm, SM_INFO_NEW_REGISTRATION_ID); }
void registration_id_return(server_handle* h, int32_t id) { SM_return_registration_id(h->shm, id); }

// Folding is done on a copy, so the caller's record keeps its spelling. The row is written first,
// and the shared segment changes only when that has worked.
int layer_insert(server_handle* h, const LAYER& layer) {
  LAYER copy = layer;
  fold(h, copy.database_name);
  fold(h, copy.table_name);
  fold(h, copy.spatial_column);
  int rc = DB_sp_layers_def_insert(h->db, &copy);
  // The table found missing here is the LAYERS table itself, not the user's table, hence the
  // separate status. The mapping comes before the early return, so every path out sees the mapped
  // value.
  if (rc == VK_TABLE_NOEXIST) rc = VK_LAYERS_TABLE_NOEXIST;
  if (early(rc)) return rc;
  if (rc == 0) {
    SM_layer_touch(h->shm, layer.layer_id);
    // The counter is cleared before it is seeded, so nothing left over from an earlier layer with
    // the same id survives and the new seed stands.
    SM_layer_clear_fids(h->shm, layer.layer_id);
    // The const is cast away only to fit the untyped callback argument; fid_start_on_insert casts
    // it back to const and just reads the minimum id.
    SM_layer_set_fid_start(h->shm, layer.layer_id, &fid_start_on_insert, const_cast<LAYER*>(&layer));
  }
  return finish(h, rc);
}

// Only the row and the layer's stamp change. The feature-id counter is left alone, so a new
// minimum id in the record does not reseed it.
int layer_update(server_handle* h, const LAYER& layer) {
  LAYER copy = layer;
  fold(h, copy.database_name);
  fold(h, copy.table_name);
  fold(h, copy.spatial_column);
  const int rc = DB_sp_layers_def_update(h->db, &copy);
  if (early(rc)) return rc;
  if (rc == 0) SM_layer_touch(h->shm, layer.layer_id);
  return finish(h, rc);
}

// The counter goes with the row, so a later layer under this id does not carry on from the old
// numbers. The id itself is not given back here; that is the caller's step, through
// layer_id_return.
int layer_delete(server_handle* h, int32_t layer_id) {
  const int rc = DB_sp_layers_def_delete(h->db, layer_id);
  if (early(rc)) return rc;
  if (rc == 0) {
    SM_layer_touch(h->shm, layer_id);
    SM_layer_clear_fids(h->shm, layer_id);
  }
  return finish(h, rc);
}

// The new name is cut to 159 characters and folded before it is stored, which matches what
// layer_insert writes for a table name.
int layer_rename(server_handle* h, int32_t layer_id, const char* new_table) {
  char name[160];
  copy_text(name, new_table);
  fold(h, name);
  const int rc = DB_sp_layers_def_change_table_name(h->db, layer_id, name);
  if (early(rc)) return rc;
  if (rc == 0) SM_layer_touch(h->shm, layer_id);
  return finish(h, rc);
}

// The table row comes first and the shared copy follows only on success, so a row the database
// refused does not appear in the shared registrations. Both receive the same folded copy.
int registration_insert(server_handle* h, const REGISTRATION& registration) {
  REGISTRATION copy = registration;
  fold_registration(h, &copy);
  int rc = DB_sp_registry_def_insert(h->db, &copy);
  if (early(rc)) return rc;
  if (rc == 0) rc = SM_shared_registration_set(h->shm, copy.registration_id, &copy);
  return finish(h, rc);
}

// The whole record is written to the row and to the shared copy. Callers therefore start from a
// registration they have just read and change single fields, since a field left blank would
// overwrite the stored one.
int registration_update(server_handle* h, const REGISTRATION& registration) {
  REGISTRATION copy = registration;
  fold_registration(h, &copy);
  int rc = DB_sp_registry_def_update(h->db, &copy);
  if (early(rc)) return rc;
  if (rc == 0) rc = SM_shared_registration_set(h->shm, copy.registration_id, &copy);
  return finish(h, rc);
}

// Removes the row only. The shared copy has to be cleared separately, which
// table_registration_remove does before it calls this.
int registration_delete(server_handle* h, int32_t registration_id) {
  return finish(h, DB_sp_registry_def_delete(h->db, registration_id));
}

int registration_rename(server_handle* h, int32_t registration_id, const char* new_table) {
  char name[160];
  copy_text(name, new_table);
  fold(h, name);
  int rc = DB_sp_registry_def_change_table_name(h->db, registration_id, name);
  if (early(rc)) return rc;
  if (rc == 0) {
    // The shared copy is read, changed in one field and stored again, so its flags, row-id column
    // and other fields survive the rename.
    REGISTRATION shared{};
    rc = SM_shared_registration_get(h->shm, registration_id, &shared);
    if (rc != 0) return rc;
    copy_text(shared.table_name, name);
    rc = SM_shared_registration_set(h->shm, registration_id, &shared);
  }
  return finish(h, rc);
}

// Chooses between two ways to the same search. A layer with database "prod" and table "roads" is
// looked up by its fields; an empty database or a table name such as "gis.roads" goes through a
// qualified name that is parsed into its parts.
int registration_of_layer(server_handle* h, const LAYER& layer, REGISTRATION* out) {
  if (layer.database_name[0] == '\0' || std::strchr(layer.table_name, '.') != nullptr) {
    char qualified[256];
    DB_get_qualify_table_name(&layer, qualified);
    // With no qualified name to use, the bare table name is parsed instead.
    return find_by_name(h, qualified[0] != '\0' ? qualified : layer.table_name, out);
  }
  return find_registration(h, layer.database_name, layer.table_owner, layer.table_name, out);
}

int layer_registration_check(server_handle* h, const LAYER& layer, int* multiversion) {
  *multiversion = 0;
  REGISTRATION r{};
  // A failed lookup of whatever kind ends the check with 0 and *multiversion still 0, so an
  // unregistered table does not stop a layer from being made.
  if (registration_of_layer(h, layer, &r) != 0) return 0;
  if (app_id_required(h, &r, 0x200)) return VK_APPLICATION_ID_REQUIRED;
  // Without a row-id column there is no name to clash with, and *multiversion stays 0 even when
  // the registration has the multiversion bit.
  if ((r.object_flags & DB_REG_ROWID_COLUMN) == 0) return 0;
  *multiversion = (r.object_flags & DB_REG_MULTIVERSION) != 0 ? 1 : 0;
  // The registration's column name was folded when stored while the layer's may still be as typed,
  // so case is ignored: "objectid" and "OBJECTID" clash.
  if (strcasecmp(r.rowid_column, layer.spatial_column) == 0) return VK_ROWID_NAMED_AS_SPATIAL_COLUMN;
  return 0;
}

// Has three outcomes: an unregistered table gets a new registration, a registered one without the
// layer flag gains it, and one that has the flag is refused.
int layer_registration_add(server_handle* h, const LAYER& layer) {
  REGISTRATION r{};
  int rc = registration_of_layer(h, layer, &r);
  if (rc == VK_TABLE_NOTREGISTERED) {
    const int id = take_new_registration_id(h);
    if (id < 0) return id;
    char database[32] = "", owner[32] = "", table[160] = "";
    // The same choice as in registration_of_layer, so that the new registration is stored under
    // the names a later lookup will use.
    if (layer.database_name[0] == '\0' || std::strchr(layer.table_name, '.') != nullptr) {
      DB_table_parse_name(h->db, layer.table_name, database, owner, table);
    } else {
      copy_text(database, layer.database_name);
      copy_text(owner, layer.table_owner);
      copy_text(table, layer.table_name);
    }
    REGISTRATION fresh = new_registration(id, database, owner, table);
    copy_text(fresh.description, layer.description);
    copy_text(fresh.config_keyword, layer.config_keyword);
    fresh.object_flags = DB_REG_HAS_LAYER;
    rc = registration_insert(h, fresh);
    if (rc != 0) {
      // The id was taken before the row was written, so on failure it is given back; otherwise it
      // would stay used up with no registration behind it.
      registration_id_return(h, id);
      return rc;
    }
    // The search first keeps an id from being entered twice in the connection's cache. A
    // connection may have no cache at all.
    if (h->registry != nullptr && registry_cache_find(h->registry, id) == nullptr)
      registry_cache_add(h->registry, id);
    return 0;
  }
  if (rc != 0) return rc;
  if ((r.object_flags & DB_REG_HAS_LAYER) != 0) return VK_LAYER_EXISTS;
  r.object_flags |= DB_REG_HAS_LAYER;
  // A description the table already has is kept; the layer's is used only to fill an empty one.
  if (r.description[0] == '\0') copy_text(r.description, layer.description);
  // The row-id column can be taken over from the base layer's table. If one of the steps fails,
  // the registration is still updated with the layer flag, just without a row-id column from the
  // base.
  if ((r.object_flags & 0x80) != 0 && layer.base_layer_id > 0) {
    LAYER* base = nullptr;
    REGISTRATION base_registration{};
    // The order of the tests matters: base is still null until the layer lookup has succeeded, and
    // only then may it be dereferenced.
    if (DB_layer_get_info(h->db, nullptr, layer.base_layer_id, &base) == 0 &&
        registration_of_layer(h, *base, &base_registration) == 0 &&
        (base_registration.object_flags & DB_REG_ROWID_COLUMN) != 0) {
      // The by-system bit is copied only when the base registration has it, so both tables agree
      // on who fills the column.
      r.object_flags |= DB_REG_ROWID_COLUMN | (base_registration.object_flags & DB_REG_ROWID_BY_SYSTEM);
      copy_text(r.rowid_column, base_registration.rowid_column);
    }
  }
  return registration_update(h, r);
}

// The registration itself stays, since the table may remain registered without a layer. When the
// flag is already off nothing is written.
int layer_registration_remove(server_handle* h, const LAYER& layer) {
  REGISTRATION r{};
  const int rc = registration_of_layer(h, layer, &r);
  if (rc == VK_TABLE_NOTREGISTERED) return 0;
  if (rc != 0) return rc;
  if ((r.object_flags & DB_REG_HAS_LAYER) == 0) return 0;
  r.object_flags &= ~DB_REG_HAS_LAYER;
  return registration_update(h, r);
}

// Registers the table without the layer flag, so a later layer_registration_add takes its update
// path. A null keyword is stored as an empty one.
int table_registration_add(server_handle* h, const char* table, const char* keyword) {
  const int id = take_new_registration_id(h);
  if (id < 0) return id;
  char database[32] = "", owner[32] = "", name[160] = "";
  DB_table_parse_name(h->db, table, database, owner, name);
  REGISTRATION fresh = new_registration(id, database, owner, name);
  copy_text(fresh.config_keyword, keyword);
  int rc = registration_insert(h, fresh);
  if (rc != 0) {
    registration_id_return(h, id);
    return rc;
  }
  if (h->registry != nullptr && registry_cache_find(h->registry, id) == nullptr) {
    rc = registry_cache_add(h->registry, id);
    if (rc != 0) registration_id_return(h, id);
  }
  return rc;
}

// The local copy of the registration is what the later steps work from: the shared copy and the
// row are gone by the time the multiversion tables and the metadata are removed.
int table_registration_remove(server_handle* h, const char* table) {
  REGISTRATION r{};
  int rc = find_by_name(h, table, &r);
  if (rc == VK_TABLE_NOTREGISTERED) return 0;
  if (rc != 0) return rc;
  rc = SM_shared_registration_clear(h->shm, r.registration_id);
  if (rc != 0) return rc;
  rc = registration_delete(h, r.registration_id);
  if (rc != 0) return rc;
  // The id goes back only once the shared copy and the row are both removed; a failure before this
  // point leaves it taken.
  registration_id_return(h, r.registration_id);
  int result = 0;
  // Keeps the first failure while the remaining steps still run. If the multiversion step returns
  // -51 and the metadata step then fails with another status, -51 is the result.
  auto keep = [&](int step) {
    if (result == 0 && step != 0) result = step;
  };
  if ((r.object_flags & DB_REG_MULTIVERSION) != 0) {
    const int m = DB_registered_table_multiversion(h->db, &r, 0);
    if (m != 0) operation_copy_xerr(h);
    keep(m);
  }
  const int md = DB_sp_metadata_def_delete_by_where(h->db, &r, nullptr);
  if (md != 0) operation_copy_xerr(h);
  keep(md);
  if (h->registry != nullptr) registry_cache_remove(h->registry, r.registration_id);
  return result;
}

// The business table itself is not touched; a table without the multiversion flag gives 0 with
// nothing done.
int registration_truncate(server_handle* h, const char* table) {
  REGISTRATION r{};
  const int rc = find_by_name(h, table, &r);
  if (rc == VK_TABLE_NOTREGISTERED) return 0;
  if (rc != 0) return rc;
  if ((r.object_flags & DB_REG_MULTIVERSION) != 0) {
    char adds[256] = "", deletes[256] = "";
    // Each step runs only while t is 0. Both names are built before either table is emptied, so a
    // failure to build a name leaves both tables as they were.
    int t = db_adds_table_name(h->db, r.registration_id, nullptr, r.table_owner, adds);
    if (t == 0) t = db_deletes_table_name(h->db, r.registration_id, nullptr, r.table_owner, deletes);
    if (t == 0) t = DB_table_truncate(h->db, adds);
    if (t == 0) t = DB_table_truncate(h->db, deletes);
    if (t != 0) {
      operation_copy_xerr(h);
      return t;
    }
  }
  return 0;
}

int registration_touch(server_handle* h, int32_t registration_id) {
  if (registration_id < 1) return VK_INVALID_REGID;
  return SM_shared_registration_touch(h->shm, registration_id);
}

}  // namespace vak::worker::interim
