// Checking an export file against its target: registration, layer, raster
// column, privileges, the table's columns, and the version and state of a
// versioned load.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/catalog.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/registration_calls.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "export/target.h"
#include "geometry/coordref.h"
#include "svrsys/status.h"

namespace {

// Compares an export file with the table it is loaded into or read from, and prepares the handle
// for the transfer. VK_vakxfile_open_target and VK_vakxfile_open_layer check privileges, layer and
// columns, fill the handle's column map and target columns and, for init, create or empty the
// table. VK_vakxfile_use_version and VK_vakxfile_use_state settle which state a versioned load
// works in; the second uses the state_id that the first stores. Refusals come back as status
// codes, some with a text in the handle's error slot.
constexpr double kTolerance = 1e-08;

// The table's description, released with the client's call.
struct Described {
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  Described() = default;
  // Two copies would free the same list twice, so copying is ruled out.
  Described(const Described&) = delete;
  Described& operator=(const Described&) = delete;
  // Runs on each way out of a function, which is why the many early returns below free nothing
  // themselves.
  ~Described() { VK_table_free_descriptions(defs); }
};

// Besides code and text it raises error_flag on the handle. Callers read the text back with
// VK_vakxfile_get_error before they close the handle.
void put_error(vakxfile* h, int code, int detail, const char* text) {
  VK_vakxfile_set_error(h, code, detail, text, nullptr);
  h->error_flag = 1;
}

bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The coordinate system's text of a reference (its stored description, or
// described from its system when `described` is set or it has none).
std::string description_of(const FgCoordRef* ref, bool* described) {
  std::string text;
  if (ref == nullptr) return "UNKNOWN";
  // Once the first reference had to be described from its system, the second is too, even if it
  // has a stored text, so that both sides are worded by the same source.
  if (!*described && ref->description != nullptr && ref->description[0] != '\0') return ref->description;
  *described = true;
  if (vak::geometry::coordRefDescription(ref, text) != 0) return "UNKNOWN";
  return text;
}

// The handle's columns become the described table's (read operation).
int adopt_columns(vakxfile* h, const Described& d) {
  // The old values are released while the old columns still describe them. Afterwards the value
  // lists are empty, so buffers have to be allocated again before a record is read.
  VKX_free_values(h, 1);
  try {
    // The assignment copies the definitions, so they outlive the description they came from.
    h->columns.assign(d.defs, d.defs + d.count);
    h->column_count = d.count;
    h->values.clear();
    h->indicators.clear();
    h->file_widths.clear();
    h->column_pointers.clear();
    h->value_store.clear();
  } catch (...) {
    return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

// Keeps a copy of the table's columns on the handle. The key clause later looks up a key's target
// type here, so positions in this list must be the ones the column maps use.
int keep_target_columns(vakxfile* h, const Described& d) {
  try {
    h->target_columns.assign(d.defs, d.defs + d.count);
  } catch (...) {
    return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

// Privileges and the layer comparison of the init, append and key paths.
// 0, the kept -138, or a refusal with the error slot filled.
int check_layer(vakxfile* h, const LAYER* target, int operation) {
  char missing[VKX_PRIVILEGE_TEXT_SIZE];
  if (VKX_missing_privileges(operation, target->privileges, missing) != 0) {
    put_error(h, vak::VK_NO_PERMISSIONS, 0, missing);
    return vak::VK_NO_PERMISSIONS;
  }
  // Without a layer in the file there is nothing to compare, and the privileges alone decide.
  if (!h->has_layer) return 0;
  int detail = 0;
  char name[VKX_COMPARE_NAME_SIZE] = {};
  const int rc = VK_vakxfile_compare_layers(target, &h->layer, &detail, name);
  if (rc == 0) return 0;
  // The mismatch is put in the error slot even when the caller goes on to tolerate it.
  put_error(h, rc, detail, name);
  return rc;
}

// The row id column the server fills for a registered table (the one a
// layer brings) is the table's own: when the file has no column of that
// name it is left out of the list the file's columns are compared with in
// order, as the server's VK_ROW_ID column is.
void server_rowid_left_out(vakxfile* h, const char* table, Described* d) {
  REGISTRATION* reg = nullptr;
  if (VK_reginfo_create(&reg) != 0) return;
  char column[VK_COLUMN_NAME_SIZE] = {};
  int32_t type = 0;
  // Only a row id column that the server fills is a candidate; if any of the three look-ups does
  // not say so, the list stays as it is.
  const bool found = VK_registration_get_info(h->connection, table, reg) == 0 &&
                     VK_reginfo_get_rowid_column(reg, column, &type) == 0 && type == VK_REG_ROWID_TYPE_SERVER;
  VK_reginfo_free(reg);
  // A file that has a column of this name keeps it in the comparison, so the table's column must
  // stay in the list too.
  if (!found || VKX_column_index(column, h->column_count, h->columns.data()) >= 0) return;
  const int at = VKX_column_index(column, d->count, d->defs);
  if (at < 0) return;
  // Closes the gap in place: ID, A, B with ID removed becomes A, B and the count drops from 3 to
  // 2. The list's address does not change, so it can still be freed.
  for (int16_t j = static_cast<int16_t>(at); j + 1 < d->count; ++j) d->defs[j] = d->defs[j + 1];
  --d->count;
}

// Puts an SQL-stored layer into load-only mode for init.
int load_only_for_init(vakxfile* h, LAYER* target, int operation, int* load_only) {
  // Does nothing unless the layer is stored as SQL, the operation is init and the layer is not in
  // load-only mode already.
  if ((target->layer_flags & VK_LAYER_STORAGE_SQL) == 0 || operation != VKX_OP_INIT || *load_only != 0)
    return 0;
  VK_layerinfo_set_load_mode(target, VK_LAYER_LOAD_MODE_LOAD_ONLY);
  const int rc = VK_layer_alter(h->connection, target);
  // A spatial index that was not created does not stop the load; the mode still counts as set.
  if (rc != 0 && rc != vak::VK_SPATIAL_INDEX_NOT_CREATED) return rc;
  *load_only = 1;
  return 0;
}

}  // namespace

// Lists what the operation needs and the privilege bits lack, separated by commas and in a fixed
// order. An init with no bits gives "Insert,Delete". Returns 0 with an empty text when nothing is
// lacking; text may be null, otherwise it must have room for VKX_PRIVILEGE_TEXT_SIZE characters.
int VKX_missing_privileges(int operation, int privileges, char* text) {
  std::string list;
  auto need = [&](bool wanted, int32_t bit, const char* name) {
    if (!wanted || (privileges & bit) != 0) return;
    if (!list.empty()) list += ',';
    list += name;
  };
  const int op = operation;
  need(op == VKX_OP_CREATE || op == VKX_OP_INIT || op == VKX_OP_APPEND || op == VKX_OP_UPDATE_ELSE_INSERT,
       VK_PRIV_INSERT, "Insert");
  need(op == VKX_OP_INIT || op == VKX_OP_DELETE, VK_PRIV_DELETE, "Delete");
  need(op == VKX_OP_UPDATE || op == VKX_OP_UPDATE_ELSE_INSERT, VK_PRIV_UPDATE, "Update");
  need(op == VKX_OP_DELETE || op == VKX_OP_UPDATE || op == VKX_OP_UPDATE_ELSE_INSERT, VK_PRIV_SELECT,
       "Select");
  if (text != nullptr) std::snprintf(text, VKX_PRIVILEGE_TEXT_SIZE, "%s", list.c_str());
  return list.empty() ? 0 : vak::VK_NO_PERMISSIONS;
}

// Stops at the first difference, in the order xy origin, xy scale, z origin, entity types,
// coordinate system. VK_COORDREF_MISMATCH therefore means that all the earlier checks passed, and
// that is what lets init and append carry on with it. A new check placed after it would be skipped
// in that case.
int VK_vakxfile_compare_layers(const LAYER* target, const LAYER* file, int* detail, char* name) {
  if (target == nullptr || file == nullptr || detail == nullptr || name == nullptr)
    return vak::VK_INVALID_POINTER;
  *detail = 0;
  // A record without a reference compares as the default reference.
  vak::geometry::CoordRefPtr fallback;
  const FgCoordRef* t = target->coordref;
  const FgCoordRef* f = file->coordref;
  if (t == nullptr || f == nullptr) {
    // One default reference serves both sides, so two records without a reference agree on all the
    // reference checks.
    fallback = vak::geometry::makeCoordRef();
    if (!fallback) return vak::VK_OUT_OF_CLMEM;
    if (t == nullptr) t = fallback.get();
    if (f == nullptr) f = fallback.get();
  }
  // The tolerance is absolute, not relative: a difference of 0.000000005 passes and 0.00000002
  // does not, whatever the size of the values.
  auto differs = [](double a, double b) { return std::fabs(a - b) > kTolerance; };
  auto refuse = [&](int code, int d, const char* n) {
    *detail = d;
    std::snprintf(name, VKX_COMPARE_NAME_SIZE, "%s", n);
    return code;
  };
  if (differs(t->falsex, f->falsex) || differs(t->falsey, f->falsey))
    return refuse(vak::VK_LAYER_MISMATCH, VKX_DETAIL_FALSE_ORIGIN_XY, "INCOMPATIBLE_FALSE_ORIGIN_XY");
  if (differs(t->xyunits, f->xyunits))
    return refuse(vak::VK_LAYER_MISMATCH, VKX_DETAIL_SCALE_XY, "INCOMPATIBLE_SCALE_XY");
  if (differs(t->falsez, f->falsez))
    return refuse(vak::VK_LAYER_MISMATCH, VKX_DETAIL_FALSE_ORIGIN_Z, "INCOMPATIBLE_FALSE_ORIGIN_Z");
  // Every entity bit of the file's layer must be one the target takes; how
  // either stores its shapes does not count.
  const int32_t wanted = file->layer_flags & ~VKX_LAYER_STORAGE_KIND_BITS;
  // The test goes one way. File bits 0110 against target bits 0100 leave 0010 and are refused,
  // while extra bits on the target do no harm.
  if ((wanted & ~target->layer_flags) != 0)
    return refuse(vak::VK_INVALID_ENTITY_TYPE, VKX_DETAIL_ENTITY_TYPE, "INCOMPATIBLE_ENTITY_TYPE");
  bool described = false;
  // The target has to be described first, because the flag it may set governs how the file's text
  // is made.
  const std::string target_text = description_of(t, &described);
  const std::string file_text = description_of(f, &described);
  if (strcasecmp(target_text.c_str(), file_text.c_str()) != 0)
    return refuse(vak::VK_COORDREF_MISMATCH, VKX_DETAIL_COORDSYS, "INCOMPATIBLE_COORDSYS");
  return 0;
}

// Fetches the layer and drops one leading blank from the owner and database names, so they can be
// used in comparisons and qualified names.
int VKX_layer_get_info(VK_CONNECTION* conn, const char* table, const char* column, LAYER* out) {
  if (const int rc = VK_layer_get_info(conn, table, column, out); rc != 0) return rc;
  for (char* field : {out->table_owner, out->database_name})
    if (field[0] == ' ') std::memmove(field, field + 1, std::strlen(field));
  return 0;
}

// Describes the table without its VK_ROW_ID column, whatever the case of the name. The later
// columns move up by one, so positions in this list can differ from those in the table itself.
int VKX_table_describe(VK_CONNECTION* conn, const char* table, int16_t* count, COLUMN_DEF** defs) {
  if (count == nullptr || defs == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = VK_table_describe(conn, table, count, defs); rc != 0) return rc;
  for (int16_t i = 0; i < *count; ++i) {
    if (strcasecmp((*defs)[i].name, "VK_ROW_ID") != 0) continue;
    for (int16_t j = i; j + 1 < *count; ++j) (*defs)[j] = (*defs)[j + 1];
    --*count;
    break;
  }
  return 0;
}

// Finds the table's one spatial and one raster column; a name left empty means there is none. Both
// buffers must hold VK_COLUMN_NAME_SIZE characters.
int VKX_table_shape_columns(VK_CONNECTION* conn, const char* table, char* shape_column, char* raster_column) {
  if (conn == nullptr) return vak::VK_INVALID_CONNECTION;
  if (table == nullptr || table[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (shape_column == nullptr || raster_column == nullptr) return vak::VK_INVALID_POINTER;
  shape_column[0] = raster_column[0] = '\0';
  Described d;
  if (const int rc = VKX_table_describe(conn, table, &d.count, &d.defs); rc != 0) return rc;
  int shapes = 0;
  int rasters = 0;
  for (int16_t i = 0; i < d.count; ++i) {
    const int32_t type = d.defs[i].type;
    // The type codes 20 to 31 count as spatial columns in the same way as VK_SHAPE.
    if (type == VK_SHAPE || (type >= 20 && type <= 31)) {
      // A second spatial column is an error, since the caller could not tell which one the file's
      // shapes belong to.
      if (++shapes > 1) return vak::VK_MULTIPLE_SPATIAL_COLUMNS;
      std::snprintf(shape_column, VK_COLUMN_NAME_SIZE, "%s", d.defs[i].name);
    } else if (type == VK_RASTER) {
      if (++rasters > 1) return vak::VK_MULTIPLE_RASTER_COLUMNS;
      std::snprintf(raster_column, VK_COLUMN_NAME_SIZE, "%s", d.defs[i].name);
    }
  }
  return 0;
}

// Opens a table as target or source for one operation and returns 0, a refusal, or for init and
// append the tolerated VK_COORDREF_MISMATCH, so a non-zero result does not always mean that the
// handle is unprepared. Registration and the layer and raster records come first; then init and
// append, read, and the key operations each take their own branch. Records made here are stored
// through layer and rc, also when a later step fails, and the caller frees them.
int VK_vakxfile_open_target(vakxfile* h, const char* table, const char* spatial_column, LAYER** layer,
                            const char* raster_column, RASTERCOLUMN** rc, int operation, int* load_only) {
  if (const int s = VK_vakxfile_check(h); s != 0) return s;
  if (table == nullptr || load_only == nullptr) return vak::VK_INVALID_POINTER;
  *load_only = 0;
  // Clears what an earlier call left, so a text found afterwards belongs to this one.
  VK_vakxfile_set_error(h, 0, 0, nullptr, nullptr);
  if (operation < VKX_OP_INIT || operation > VKX_OP_UPDATE_ELSE_INSERT || table[0] == '\0')
    return vak::VK_INVALID_PARAM_VALUE;
  VK_CONNECTION* conn = h->connection;

  // The registration: its row id column and the registered name.
  if (h->registration == nullptr) {
    if (const int s = VK_reginfo_create(&h->registration); s != 0) return s;
  }
  h->registered = 0;
  if (const int s = VK_registration_get_info(conn, table, h->registration); s == 0) {
    int32_t type = 0;
    VK_reginfo_get_rowid_column(h->registration, h->rowid_column, &type);
    // A type that is neither server nor user is stored as 3.
    h->rowid_type = type == VK_REG_ROWID_TYPE_SERVER || type == VK_REG_ROWID_TYPE_USER ? type : 3;
    VK_reginfo_get_id(h->registration, &h->registration_id);
    VK_reginfo_get_table_name(h->registration, h->table_name);
    h->registered = 1;
  } else if (s != vak::VK_TABLE_NOTREGISTERED && s != vak::VK_NOT_SUPPORTED) {
    return s;
  }
  // The name given by the caller is only the fallback. A registered name was stored above and
  // stays; for an unregistered table the layer's qualified name may still replace this one below.
  if (h->table_name[0] == '\0') std::snprintf(h->table_name, sizeof h->table_name, "%s", table);

  // The target layer and raster column; records made here go back to the
  // caller (or are freed here when the caller has no room for them).
  std::unique_ptr<LAYER, void (*)(LAYER*)> own_layer(nullptr, VK_layerinfo_free);
  LAYER* target = layer != nullptr ? *layer : nullptr;
  const bool spatial_named = spatial_column != nullptr && spatial_column[0] != '\0';
  if (target != nullptr || spatial_named) {
    bool fetch = false;
    if (target == nullptr) {
      if (const int s = VK_layerinfo_create(&target); s != 0) return s;
      if (layer != nullptr)
        *layer = target;
      else
        own_layer.reset(target);
      fetch = true;
    }
    // A record passed in by the caller is used as it is unless it describes another column than
    // the one named; then it is read again.
    if (spatial_named && !same_name(spatial_column, target->spatial_column)) fetch = true;
    if (fetch && spatial_named) {
      if (const int s = VKX_layer_get_info(conn, table, spatial_column, target); s != 0) return s;
    }
    if (!h->registered) {
      char name[VK_QUALIFIED_NAME_SIZE] = {};
      char column[VK_COLUMN_NAME_SIZE] = {};
      if (VK_layerinfo_get_spatial_column(target, name, column) == 0 && name[0] != '\0')
        std::snprintf(h->table_name, sizeof h->table_name, "%s", name);
    }
    *load_only = (target->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0 ? 1 : 0;
  }
  std::unique_ptr<RASTERCOLUMN, void (*)(RASTERCOLUMN*)> own_raster(nullptr, VK_rascolinfo_free);
  RASTERCOLUMN* target_raster = rc != nullptr ? *rc : nullptr;
  const bool raster_named = raster_column != nullptr && raster_column[0] != '\0';
  if (target_raster != nullptr || raster_named) {
    bool fetch = false;
    if (target_raster == nullptr) {
      if (const int s = VK_rascolinfo_create(&target_raster); s != 0) return s;
      if (rc != nullptr)
        *rc = target_raster;
      else
        own_raster.reset(target_raster);
      fetch = true;
    }
    if (raster_named && !same_name(raster_column, target_raster->raster_column)) fetch = true;
    if (fetch && raster_named) {
      if (const int s = VK_rastercolumn_get_info_by_name(conn, table, raster_column, target_raster); s != 0)
        return s;
    }
  }
  // With no column named, the name comes from the record passed in, and with neither it is empty.
  const char* spatial = spatial_named ? spatial_column : (target != nullptr ? target->spatial_column : "");
  const char* raster =
      raster_named ? raster_column : (target_raster != nullptr ? target_raster->raster_column : "");

  int kept = 0;
  if (operation == VKX_OP_INIT || operation == VKX_OP_APPEND) {
    if (h->has_layer && target != nullptr) {
      const int s = check_layer(h, target, operation);
      // A differing coordinate system is remembered in kept and returned at the end, after the
      // handle has been prepared; other differences end the call here.
      if (s != 0 && s != vak::VK_COORDREF_MISMATCH) return s;
      kept = s;
      if (const int m = load_only_for_init(h, target, operation, load_only); m != 0) return m;
    }
    Described d;
    int s = VKX_table_describe(conn, table, &d.count, &d.defs);
    if (s == vak::VK_TABLE_NOEXIST) {
      // Append needs an existing table, whereas init may create one from the file's columns.
      if (operation == VKX_OP_APPEND) return vak::VK_TYPE_CONVERSION;
      if (h->column_count > 0) {
        const char* keyword = h->has_layer ? h->layer.config_keyword : "";
        if (const int c = VK_table_create(conn, table, h->column_count, h->columns.data(), keyword); c != 0)
          return c;
      }
      // The created table is described again, so the map is built on what the server really made.
      // If the file had no columns nothing was created, and this call returns the code for the
      // missing table.
      s = VKX_table_describe(conn, table, &d.count, &d.defs);
      if (s != 0) return s;
      if (const int k = keep_target_columns(h, d); k != 0) return k;
      int exact = 1;
      if (const int m = S_vakxio_map_columns(h, operation, spatial, raster, d.count, d.defs, &exact); m != 0)
        return m;
      // converted tells later steps that at least one column does not match exactly and needs a
      // conversion.
      h->converted = exact ? 0 : 1;
      return kept;
    }
    if (s != 0) return s;
    if (const int k = keep_target_columns(h, d); k != 0) return k;
    int exact = 1;
    if (const int m = S_vakxio_map_columns(h, operation, spatial, raster, d.count, d.defs, &exact); m != 0)
      return m;
    h->converted = exact ? 0 : 1;
    // Emptying the table comes last, after the privilege, layer and column checks, so a refused
    // init leaves the old rows in place.
    if (operation == VKX_OP_INIT) {
      if (const int t = VK_table_truncate(conn, table); t != 0) return t;
    }
    return kept;
  }

  if (operation == VKX_OP_READ) {
    if (target != nullptr) {
      if ((target->privileges & VK_PRIV_SELECT) == 0) return vak::VK_NO_PERMISSIONS;
      if (const int s = VK_vakxfile_set_layer(h, target); s != 0) return s;
      char name[VK_QUALIFIED_NAME_SIZE] = {};
      char column[VK_COLUMN_NAME_SIZE] = {};
      if (VK_layerinfo_get_spatial_column(target, name, column) == 0 && name[0] != '\0')
        std::snprintf(h->table_name, sizeof h->table_name, "%s", name);
    }
    if (target_raster != nullptr) {
      if ((target_raster->privileges & VK_PRIV_SELECT) == 0) return vak::VK_NO_PERMISSIONS;
      if (own_raster) return vak::VK_INVALID_POINTER;  // the handle would keep a record freed here
      if (const int s = VK_vakxfile_set_rastercolumn(h, target_raster); s != 0) return s;
    }
    Described d;
    const int s = VKX_table_describe(conn, table, &d.count, &d.defs);
    // For a read a missing table is accepted, and the handle keeps the columns it has.
    if (s == vak::VK_TABLE_NOEXIST) return kept;
    if (s != 0) return s;
    if (const int k = keep_target_columns(h, d); k != 0) return k;
    // When reading, the table sets the record layout, so its columns replace the handle's.
    if (const int a = adopt_columns(h, d); a != 0) return a;
    return kept;
  }

  // delete, update, update_else_insert
  {
    Described d;
    if (const int s = VKX_table_describe(conn, table, &d.count, &d.defs); s != 0) return s;
    if (const int k = keep_target_columns(h, d); k != 0) return k;
    // The key columns are checked before any mapping. A delete stops after this step, as it writes
    // no columns and needs no map.
    if (const int k = S_vakxio_check_key_columns(h, spatial, raster, d.count, d.defs); k != 0) return k;
    if (operation != VKX_OP_DELETE) {
      int exact = 1;
      if (const int m = S_vakxio_map_columns(h, operation, spatial, raster, d.count, d.defs, &exact); m != 0)
        return m;
      h->converted = exact ? 0 : 1;
    }
  }
  // The layer's own privileges and its comparison matter only when both file and table have a
  // layer.
  if (!h->has_layer || target == nullptr) return kept;
  char missing[VKX_PRIVILEGE_TEXT_SIZE];
  if (VKX_missing_privileges(operation, target->privileges, missing) != 0) {
    put_error(h, vak::VK_NO_PERMISSIONS, 0, missing);
    return vak::VK_NO_PERMISSIONS;
  }
  // A delete stores no shapes, so the layers need not agree.
  if (operation == VKX_OP_DELETE) return kept;
  int detail = 0;
  char name[VKX_COMPARE_NAME_SIZE] = {};
  // Unlike init and append, an update does not tolerate a different coordinate system: any
  // mismatch is returned as a refusal.
  if (const int c = VK_vakxfile_compare_layers(target, &h->layer, &detail, name); c != 0) {
    put_error(h, c, detail, name);
    return c;
  }
  return kept;
}

// Opens a table through its spatial column for init, append or read, and allocates the record
// buffers as well. Like VK_vakxfile_open_target it may finish its work and still return
// VK_COORDREF_MISMATCH.
int VK_vakxfile_open_layer(vakxfile* h, const char* table, const char* spatial_column, int operation,
                           int* load_only) {
  if (const int s = VK_vakxfile_check(h); s != 0) return s;
  if (table == nullptr || spatial_column == nullptr || load_only == nullptr) return vak::VK_INVALID_POINTER;
  *load_only = 0;
  VK_vakxfile_set_error(h, 0, 0, nullptr, nullptr);
  if (operation < VKX_OP_INIT || operation > VKX_OP_READ) return vak::VK_INVALID_PARAM_VALUE;
  VK_CONNECTION* conn = h->connection;
  int kept = 0;

  if (operation == VKX_OP_READ) {
    // The handle's reference is the layer's: the look-up fills it (or makes
    // one when there is none yet).
    if (h->layer.coordref == nullptr) h->layer.coordref = h->coordref;
    if (const int s = VKX_layer_get_info(conn, table, spatial_column, &h->layer); s != 0) return s;
    // The look-up may have made a new reference, so the handle's pointer is set again to keep both
    // the same.
    h->coordref = h->layer.coordref;
    h->has_layer = 1;
    if ((h->layer.privileges & VK_PRIV_SELECT) == 0) return vak::VK_NO_PERMISSIONS;
    *load_only = (h->layer.layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0 ? 1 : 0;
    Described d;
    const int s = VKX_table_describe(conn, table, &d.count, &d.defs);
    // A table that cannot be described because it does not exist leaves the handle's columns as
    // they are; other errors end the read.
    if (s != 0 && s != vak::VK_TABLE_NOEXIST) return s;
    if (s == 0) {
      if (const int k = keep_target_columns(h, d); k != 0) return k;
      if (const int a = adopt_columns(h, d); a != 0) return a;
    }
    return VK_vakxfile_alloc_buffers(h);
  }

  // init and append
  std::unique_ptr<LAYER, void (*)(LAYER*)> target(nullptr, VK_layerinfo_free);
  {
    LAYER* made = nullptr;
    if (const int s = VK_layerinfo_create(&made); s != 0) return s;
    target.reset(made);
  }
  if (const int s = VKX_layer_get_info(conn, table, spatial_column, target.get()); s != 0) return s;
  // One bit decides here, delete for init and insert for append. The text comes from the full
  // list, so an init with neither bit reports "Insert,Delete".
  const int32_t needed = operation == VKX_OP_INIT ? VK_PRIV_DELETE : VK_PRIV_INSERT;
  if ((target->privileges & needed) == 0) {
    char missing[VKX_PRIVILEGE_TEXT_SIZE];
    VKX_missing_privileges(operation, target->privileges, missing);
    put_error(h, vak::VK_NO_PERMISSIONS, 0, missing);
    return vak::VK_NO_PERMISSIONS;
  }
  if (h->has_layer) {
    int detail = 0;
    char name[VKX_COMPARE_NAME_SIZE] = {};
    const int c = VK_vakxfile_compare_layers(target.get(), &h->layer, &detail, name);
    if (c != 0) {
      put_error(h, c, detail, name);
      // The coordinate system mismatch alone is carried along and returned at the end.
      if (c != vak::VK_COORDREF_MISMATCH) return c;
      kept = c;
    }
  }
  *load_only = (target->layer_flags & VK_LAYER_LOAD_ONLY_MODE) != 0 ? 1 : 0;
  if (const int m = load_only_for_init(h, target.get(), operation, load_only); m != 0) return m;
  // This comes after the comparison, which needs the layer that the file brought in h->layer.
  if (const int s = VK_vakxfile_set_layer(h, target.get()); s != 0) return s;

  Described d;
  int s = VKX_table_describe(conn, table, &d.count, &d.defs);
  if (s == vak::VK_TABLE_NOEXIST) {
    if (operation == VKX_OP_APPEND) return vak::VK_TYPE_CONVERSION;
    // A table created here is described again but skips the matching branch below, so no map is
    // built and nothing is emptied.
    if (h->column_count > 0) {
      if (const int c =
              VK_table_create(conn, table, h->column_count, h->columns.data(), h->layer.config_keyword);
          c != 0)
        return c;
    }
    s = VKX_table_describe(conn, table, &d.count, &d.defs);
  } else if (s == 0) {
    int exact = 1;
    // Without a row id column in the file the columns are paired by order; otherwise the general
    // mapping does the work.
    if (h->rowid_position < 0) {
      // Has to run before the matching, because the target positions stored in the map count in
      // the shortened list, which is also the one kept on the handle at the end.
      server_rowid_left_out(h, table, &d);
      // In order: the pairs of the walk become the map; records keep the
      // file's types and converted columns are bound through conversions.
      int16_t target_shape = -1;
      int16_t file_shape = -1;
      if (const int m = S_vakxio_match_columns(d.count, d.defs, h->column_count, h->columns.data(),
                                               spatial_column, &target_shape, &file_shape, &exact);
          m != 0)
        return m;
      if (const int a = S_vakxio_alloc_column_map(h, operation, h->column_count); a != 0) return a;
      try {
        // i walks the target and j the file, both stepping over their shape column. With file ID,
        // SHAPE, NAME and target SHAPE, ID, NAME the pairs are 0 to 1 and 2 to 2.
        int i = 0;
        for (int j = 0; j < h->column_count; ++j) {
          if (j == file_shape) continue;
          if (i == target_shape) ++i;
          const COLUMN_DEF& t = d.defs[i];
          h->map_file_positions.push_back(static_cast<int16_t>(j));
          h->map_target_positions.push_back(static_cast<int16_t>(i));
          h->map_names.emplace_back(t.name);
          h->map_target_types.push_back(t.type);
          // Only a column whose type differs gets a conversion type, at its file position.
          if (t.type != h->columns[static_cast<size_t>(j)].type)
            h->conversion_types[static_cast<size_t>(j)] = t.type;
          ++i;
        }
        // The shape pair goes in last, after all the attributes; in the example above it is 1 to
        // 0.
        h->map_file_positions.push_back(file_shape);
        h->map_target_positions.push_back(target_shape);
        h->map_names.emplace_back(d.defs[target_shape].name);
        h->map_target_types.push_back(d.defs[target_shape].type);
      } catch (...) {
        return vak::VK_OUT_OF_CLMEM;
      }
      h->shape_file_position = file_shape;
      h->shape_target_position = target_shape;
    } else if (const int m = S_vakxio_map_columns(h, operation, spatial_column, "", d.count, d.defs, &exact);
               m != 0) {
      return m;
    }
    h->converted = exact ? 0 : 1;
    if (operation == VKX_OP_INIT) {
      // As in VK_vakxfile_open_target, the rows are removed only after the columns were matched.
      if (const int t = VK_table_truncate(conn, table); t != 0) return t;
    }
  }
  if (s != 0) return s;
  if (const int k = keep_target_columns(h, d); k != 0) return k;
  // The buffers come last, when the columns, the map and the conversion types are settled.
  if (const int a = VK_vakxfile_alloc_buffers(h); a != 0) return a;
  return kept;
}

// Looks up the handle's version and stores its full name and state. For writing, the version must
// carry no locks and must be public or belong to the user.
int VK_vakxfile_use_version(vakxfile* h, int for_write) {
  if (const int s = VK_vakxfile_check(h); s != 0) return s;
  // Both states are reset first, so a failure further down does not leave the state of an earlier
  // version behind.
  h->state_id = -1;
  h->new_state_id = -1;
  if (h->version_name[0] == '\0') return vak::VK_VERSION_NOEXIST;
  // The short name serves as the full name until the server's own is known, so a failed look-up
  // still has a name to report.
  std::snprintf(h->version_full_name, sizeof h->version_full_name, "%s", h->version_name);
  VK_CONNECTION* conn = h->connection;
  if (for_write) {
    VK_VERSION_LOCK* locks = nullptr;
    int32_t count = 0;
    const int s = VK_version_get_locks(conn, h->version_name, &locks, &count);
    // The list is released before the status is checked; only the count is needed after this.
    VK_version_free_locks(locks);
    if (s != 0) return s;
    // A single lock is enough to refuse, whoever holds it.
    if (count > 0) return vak::VK_NO_PERMISSIONS;
  }
  std::unique_ptr<VERSION, void (*)(VERSION*)> version(nullptr, VK_versioninfo_free);
  {
    VERSION* made = nullptr;
    if (const int s = VK_versioninfo_create(&made); s != 0) return s;
    version.reset(made);
  }
  if (const int s = VK_version_get_info(conn, h->version_name, version.get()); s != 0) return s;
  char full[VK_VERSION_FULL_NAME_SIZE] = {};
  if (const int s = VK_versioninfo_get_name(version.get(), full); s != 0) return s;
  std::snprintf(h->version_full_name, sizeof h->version_full_name, "%s", full);
  if (for_write) {
    // Writing into a version that is not public is its owner's alone.
    const char* dot = std::strchr(full, '.');
    const std::string owner =
        dot != nullptr ? std::string(static_cast<const char*>(full), dot) : std::string();
    char user[sizeof h->user] = {};
    std::snprintf(user, sizeof user, "%s", h->user);
    // A user set on the handle goes before the connection's own user.
    if (user[0] == '\0') VK_connection_get_user_name(conn, user, sizeof user);
    int32_t access = 0;
    if (const int s = VK_versioninfo_get_access(version.get(), &access); s != 0) return s;
    // Owners compare exactly, as the server compares them.
    if (access != VK_VERSION_ACCESS_PUBLIC && owner != user) return vak::VK_NO_PERMISSIONS;
  }
  return VK_versioninfo_get_state_id(version.get(), &h->state_id);
}

// Settles the state to work in, starting from h->state_id, so VK_vakxfile_use_version has to
// succeed first. An open state is used as it is. A closed one gets a new child when open_new is
// set, and otherwise is returned as it stands. The version is not moved onto the child here.
int VK_vakxfile_use_state(vakxfile* h, int open_new, int* state_id, int* is_new) {
  if (const int s = VK_vakxfile_check(h); s != 0) return s;
  if (state_id == nullptr || is_new == nullptr) return vak::VK_INVALID_POINTER;
  *is_new = 0;
  *state_id = h->state_id;
  VK_CONNECTION* conn = h->connection;
  STATE state{};
  if (const int s = VK_state_get_info(conn, h->state_id, &state); s != 0) return s;
  // A closing time of 0 marks a state that is still open.
  const bool open = state.closing_time == 0;
  char owner[sizeof state.owner];
  // The owner is copied out because the record is released before the comparison.
  std::memcpy(owner, state.owner, sizeof owner);
  VK_state_free_info(&state);
  char user[sizeof h->user] = {};
  std::snprintf(user, sizeof user, "%s", h->user);
  if (user[0] == '\0') VK_connection_get_user_name(conn, user, sizeof user);
  // The exact compare applies to reading as well as writing: only the state's owner gets past this
  // point.
  if (std::strcmp(owner, user) != 0) return vak::VK_NO_PERMISSIONS;
  if (open || open_new == 0) return 0;
  STATE child{};
  if (const int s = VK_state_create(conn, h->state_id, &child); s != 0) return s;
  const int32_t id = child.state_id;
  const bool child_open = child.closing_time == 0;
  VK_state_free_info(&child);
  // A child that the server returns closed is opened explicitly, since the load needs one it can
  // write to.
  if (!child_open) {
    if (const int s = VK_state_open(conn, id); s != 0) return s;
  }
  // Stored only once the child is known to be open, so after a failure new_state_id does not name
  // an unusable state.
  h->new_state_id = id;
  *state_id = id;
  *is_new = 1;
  return 0;
}
