// The column map: the file's columns against the target's, by name or in
// order, with the numeric conversions; the key columns; the update list; and
// the values bound for converted columns.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "client/registration_calls.h"
#include "client/table.h"
#include "export/target.h"
#include "protocol/list_names.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// Decides which file columns go into which target columns, and converts record values where the
// numeric types differ. S_vakxio_map_columns pairs columns by name and fills parallel lists on the
// handle, while S_vakxio_match_columns checks that two tables agree in order.
// S_vakxio_check_key_columns stores the key positions that the update list is built from, so it
// has to run before an update mapping. After each record is read, VKX_convert_mapped_values fills
// one conversion slot per converted file column, and VKX_column_binding hands out either that slot
// or the record's own value.
bool numeric(int32_t type) { return type >= VK_SMALLINT && type <= VK_DOUBLE; }

// A shape column: the file's VK_SHAPE, or the geometry type (20 to 31) a
// served table describes its spatial column with.
bool shape_type(int32_t type) { return type == VK_SHAPE || (type >= 20 && type <= 31); }

// The same column type, every shape type counting as one.
bool same_type(int32_t a, int32_t b) { return a == b || (shape_type(a) && shape_type(b)); }

// Callers pass numeric types, so the default stands for DOUBLE.
const char* numeric_name(int32_t type) {
  switch (type) {
    case VK_SMALLINT:
      return "SMALLINT";
    case VK_INTEGER:
      return "INTEGER";
    case VK_FLOAT:
      return "FLOAT";
    default:
      return "DOUBLE";
  }
}

// Prints the line of an accepted conversion with the target column's name,
// the target type and the file type.
void print_conversion(FILE* out, int kind, const char* column, int32_t target_type, int32_t file_type) {
  if (kind == 2)
    std::fprintf(out, "\"%s\" column of VK_%s type, input data from VK_%s (warning)\n", column,
                 numeric_name(target_type), numeric_name(file_type));
  else
    std::fprintf(out, "\"%s\" column of VK_%s type, input data from VK_%s \n", column,
                 numeric_name(target_type), numeric_name(file_type));
}

// Whether a target column may take a file column; prints an accepted
// conversion and clears *exact. 0 or -55.
int check_pair(const COLUMN_DEF& target, const COLUMN_DEF& file, int* exact) {
  // Two numeric columns always go together, at worst with a warning: an INTEGER target takes a
  // DOUBLE file column with kind 2, a DOUBLE target takes a FLOAT with kind 1. Whether a given
  // value fits is checked later, record by record.
  if (numeric(target.type) && numeric(file.type)) {
    const int kind = VKX_conversion_kind(target.type, file.type);
    if (kind < 0) return kind;
    if (kind > 0) {
      print_conversion(VKX_default_output(), kind, target.name, target.type, file.type);
      *exact = 0;
    }
    return 0;
  }
  if (!same_type(target.type, file.type)) return vak::VK_TYPE_CONVERSION;
  // A STRING column narrower than the file's would cut its values.
  if (target.type == VK_STRING && target.size < file.size) return vak::VK_TYPE_CONVERSION;
  return 0;
}

int index_of(const char* name, int16_t count, const COLUMN_DEF* defs) {
  // Null and empty names count as not found, so a table without a spatial or raster column gives
  // -1 and needs no case of its own.
  if (name == nullptr || name[0] == '\0' || defs == nullptr) return -1;
  return VKX_column_index(name, count, defs);
}

// Records a failure on the handle. The format takes name and then more as strings, and may leave
// out the second, since surplus arguments are ignored. The text is built in a local buffer first,
// so the arguments may point into the handle's old message, and an overlong text is cut to the
// field.
void set_error(vakxfile* h, int code, int detail, const char* format, const char* name, const char* more) {
  char text[512];
  std::snprintf(text, sizeof text, format, name, more);
  h->error_code = code;
  h->error_detail = detail;
  std::snprintf(h->error_text, sizeof h->error_text, "%s", text);
  h->error_text2[0] = '\0';
  h->error_flag = 1;
}

// A type without its prefix and its width: "STRING(300)", "DATE".
std::string type_text(const COLUMN_DEF& c) {
  // Skips the three characters of the prefix when they are there; the width is added for strings,
  // where it can be the cause of a refusal.
  const char* type = VKS_get_col_type_str(c.type);
  if (std::strncmp(type, "VK_", 3) == 0) type += 3;
  return c.type == VK_STRING ? std::string(type) + "(" + std::to_string(c.size) + ")" : std::string(type);
}

// Names the column whose file and target types do not go together.
void refuse_pair(vakxfile* h, const COLUMN_DEF& target, const COLUMN_DEF& file) {
  const std::string text = "Column \"" + vak::field_text(file.name) + "\": the file's " + type_text(file) +
                           " does not go into the target's " + type_text(target) + " column.";
  // The finished text goes in as an argument, not as the format, so a percent sign in a column
  // name is printed as it is.
  set_error(h, vak::VK_TYPE_CONVERSION, 0, "%s", text.c_str(), "");
}

// Room for one conversion buffer per file column.
int prepare_conversions(vakxfile* h) {
  const auto n = static_cast<size_t>(h->column_count > 0 ? h->column_count : 0);
  try {
    // Slots are indexed by file position, and type 0 marks a column that is not converted.
    // Assigning may move the conversion buffers, so this must happen before their addresses are
    // bound to a stream.
    h->conversion_types.assign(n, 0);
    h->conversions.assign(n, VKX_CONVERTED{});
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

// Adds one map entry (and notes a numeric conversion of the file column).
void add_entry(vakxfile* h, int16_t file_position, int16_t target_position, const COLUMN_DEF& target) {
  // The four lists grow together, and an entry's index means the same column pair in each of them.
  h->map_file_positions.push_back(file_position);
  h->map_target_positions.push_back(target_position);
  h->map_names.emplace_back(target.name);
  h->map_target_types.push_back(target.type);
  const COLUMN_DEF& file = h->columns[static_cast<size_t>(file_position)];
  // conversion_types must already have been sized by prepare_conversions. Equal types leave the 0
  // in place, and the record's own value is bound.
  if (numeric(file.type) && numeric(target.type) && file.type != target.type)
    h->conversion_types[static_cast<size_t>(file_position)] = target.type;
}

// Whether v, rounded to the nearest whole number (halves away from zero),
// lies within T's range: the rounded value, not v, is checked, so that a
// half below the lowest value is refused rather than wrapped.
template <typename T>
bool fits(double v) {
  // NaN and infinities have no whole-number form and are refused. For int16_t, 32767.4 rounds to
  // 32767 and fits, while 32767.5 rounds to 32768 and does not.
  if (!std::isfinite(v)) return false;
  const double r = std::round(v);
  return r >= static_cast<double>(std::numeric_limits<T>::min()) &&
         r <= static_cast<double>(std::numeric_limits<T>::max());
}

}  // namespace

// Grades a type pair: 0 for the same type, 1 for a conversion reported plainly, 2 for one reported
// with a warning, and VK_TYPE_CONVERSION when a non-numeric type meets a different one. Shape
// types are not treated as equal here; check_pair does that itself.
int VKX_conversion_kind(int32_t target_type, int32_t file_type) {
  if (!numeric(target_type) || !numeric(file_type))
    return target_type == file_type ? 0 : vak::VK_TYPE_CONVERSION;
  if (target_type == file_type) return 0;
  // Rows: target SMALLINT, INTEGER, FLOAT, DOUBLE; columns: the file's.
  static const int kTable[4][4] = {
      {0, 1, 2, 2},
      {1, 0, 2, 2},
      {2, 2, 0, 2},
      {1, 1, 1, 0},
  };
  // Relies on the four numeric type codes being 1 to 4 in the table's order. A SMALLINT target
  // with a DOUBLE file column reads row 0, column 3, and gets 2.
  return kTable[target_type - 1][file_type - 1];
}

// Empties the map and update lists left from an earlier mapping, then reserves room for count
// entries. The count serves the reservation alone; the conversion slots are sized by the handle's
// own column count. The update lists are cleared for every operation but reserved just for the two
// that use them.
int S_vakxio_alloc_column_map(vakxfile* h, int operation, int count) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  h->map_file_positions.clear();
  h->map_target_positions.clear();
  h->map_names.clear();
  h->map_target_types.clear();
  h->update_file_positions.clear();
  h->update_target_positions.clear();
  h->update_names.clear();
  try {
    const auto n = static_cast<size_t>(count > 0 ? count : 0);
    h->map_file_positions.reserve(n);
    h->map_target_positions.reserve(n);
    h->map_names.reserve(n);
    h->map_target_types.reserve(n);
    if (operation == VKX_OP_UPDATE || operation == VKX_OP_UPDATE_ELSE_INSERT) {
      h->update_file_positions.reserve(n);
      h->update_target_positions.reserve(n);
      h->update_names.reserve(n);
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_CLMEM;
  }
  return prepare_conversions(h);
}

// Builds the column map by looking up each file column's name among the target's. Shape and raster
// columns are settled first, because a mismatch there refuses the whole load, whereas an ordinary
// file column that the target lacks is skipped. *exact ends as 1 unless a numeric conversion was
// accepted. When a pair is refused, the entries added before it remain on the handle, so the map
// is usable just after a return of 0.
int S_vakxio_map_columns(vakxfile* h, int operation, const char* spatial, const char* raster, int16_t count,
                         const COLUMN_DEF* defs, int* exact) {
  if (h == nullptr || exact == nullptr || (count > 0 && defs == nullptr)) return vak::VK_INVALID_POINTER;
  *exact = 1;
  const COLUMN_DEF* file = h->columns.data();
  const int16_t file_count = h->column_count;

  // The shape columns: both or neither, of one type.
  int file_shape = h->shape_file_position;
  // A position already on the handle wins; otherwise the layer's spatial column name is looked up.
  if (file_shape < 0 && h->has_layer) file_shape = index_of(h->layer.spatial_column, file_count, file);
  const int target_shape = index_of(spatial, count, defs);
  // A file without a shape column needs a target without one. A file with one needs a target shape
  // column too, of any shape type.
  if (file_shape < 0 ? target_shape >= 0
                     : target_shape < 0 || !same_type(defs[target_shape].type, file[file_shape].type))
    return vak::VK_TYPE_CONVERSION;
  int file_raster = h->raster_file_position;
  if (file_raster < 0 && h->rastercolumn != nullptr)
    file_raster = index_of(h->rastercolumn->raster_column, file_count, file);
  const int target_raster = index_of(raster, count, defs);
  // The same rule as for shapes, except that the raster types must be equal.
  if (file_raster < 0 ? target_raster >= 0
                      : target_raster < 0 || defs[target_raster].type != file[file_raster].type)
    return vak::VK_TYPE_CONVERSION;
  // Stored as -1 when neither side has the column; S_vakimp_updateRecords tests for that before it
  // looks for the raster in the lists.
  h->shape_file_position = static_cast<int16_t>(file_shape);
  h->shape_target_position = static_cast<int16_t>(target_shape);
  h->raster_file_position = static_cast<int16_t>(file_raster);
  h->raster_target_position = static_cast<int16_t>(target_raster);

  // The registration's row id column is the server's (or the table's) own:
  // the file's column of that name is not loaded.
  // Only ids the server hands out are left to it; ids the table's user keeps
  // (kind 2) come from the file like any other value.
  h->rowid_position = -1;
  if (h->rowid_column[0] != '\0' && h->rowid_type != VK_REG_ROWID_TYPE_USER) {
    const int at = index_of(h->rowid_column, file_count, file);
    if (at >= 0) {
      h->rowid_position = static_cast<int16_t>(at);
      std::fprintf(VKX_default_output(), "ROWID colume \"%s\" exists in export file's attribute. Drop\n",
                   h->rowid_column);
    }
  }

  // Comes after the positions are set and before the first add_entry, which writes into the
  // conversion slots sized here.
  if (const int rc = S_vakxio_alloc_column_map(h, operation, file_count); rc != 0) return rc;
  const bool updates = operation == VKX_OP_UPDATE || operation == VKX_OP_UPDATE_ELSE_INSERT;
  try {
    for (int16_t i = 0; i < file_count; ++i) {
      if (i == h->rowid_position) continue;
      const int t = index_of(file[i].name, count, defs);
      if (t < 0) {
        // An insert warns about a column it leaves out; for the two update operations it is
        // skipped without a message.
        if (!updates)
          std::fprintf(VKX_default_output(), "Warning: VAKX's column \"%s\" not found in target table.\n",
                       file[i].name);
        continue;
      }
      if (const int rc = check_pair(defs[t], file[i], exact); rc != 0) {
        refuse_pair(h, defs[t], file[i]);
        return rc;
      }
      add_entry(h, i, static_cast<int16_t>(t), defs[t]);
      if (!updates) continue;
      // The first key_count entries of key_positions are file positions, the next key_count the
      // matching target positions. With two keys and {3, 5, 0, 1}, file column 3 pairs with target
      // 0 and 5 with 1, so k = 0 compares entries 0 and 2.
      bool key = false;
      for (int16_t k = 0; k < h->key_count && !key; ++k)
        key = h->key_positions[static_cast<size_t>(k)] == i &&
              h->key_positions[static_cast<size_t>(h->key_count + k)] == t;
      // Key columns stay in the map for inserts but out of the update list: the where clause has
      // already matched them, so there is nothing to set.
      if (key) continue;
      h->update_file_positions.push_back(i);
      h->update_target_positions.push_back(static_cast<int16_t>(t));
      h->update_names.emplace_back(defs[t].name);
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_CLMEM;
  }
  return 0;
}

// Checks that two tables have the same columns in the same order, leaving aside where the shape
// column stands in each. Names are compared without regard to case, and numeric types may differ
// as check_pair allows. A table without the named shape column is refused, and the two positions
// are written once both are found.
int S_vakxio_match_columns(int16_t target_count, const COLUMN_DEF* target, int16_t file_count,
                           const COLUMN_DEF* file, const char* spatial, int16_t* target_shape,
                           int16_t* file_shape, int* exact) {
  if (target == nullptr || file == nullptr || target_shape == nullptr || file_shape == nullptr ||
      exact == nullptr)
    return vak::VK_INVALID_POINTER;
  *exact = 1;
  if (target_count != file_count) return vak::VK_TYPE_CONVERSION;
  const int ts = index_of(spatial, target_count, target);
  const int fs = index_of(spatial, file_count, file);
  if (ts < 0 || fs < 0 || !same_type(target[ts].type, file[fs].type)) return vak::VK_TYPE_CONVERSION;
  *target_shape = static_cast<int16_t>(ts);
  *file_shape = static_cast<int16_t>(fs);
  int i = 0;
  int j = 0;
  // Each cursor steps over its own shape column, so the rest pair up in order. For a target of
  // SHAPE, A, B and a file of A, SHAPE, B, i skips 0 and pairs A with A, then j skips 1 and B
  // meets B. As both counts are equal and one column is skipped on each side, no ordinary column
  // is left over.
  while (i < target_count && j < file_count) {
    if (i == ts) {
      ++i;
      continue;
    }
    if (j == fs) {
      ++j;
      continue;
    }
    if (const int rc = check_pair(target[i], file[j], exact); rc != 0) return rc;
    // The comparison is bounded by the field's width, so a name that fills its field without a
    // terminator is not read past.
    if (strncasecmp(target[i].name, file[j].name, sizeof target[i].name) != 0) return vak::VK_TYPE_CONVERSION;
    ++i;
    ++j;
  }
  return 0;
}

// Checks that each key column exists on both sides, is neither shape, raster nor blob, and has
// comparable types, then stores its file and target positions. The first key that fails ends the
// check, with the reason recorded on the handle. A load without keys passes at once.
int S_vakxio_check_key_columns(vakxfile* h, const char* spatial, const char* raster, int16_t count,
                               const COLUMN_DEF* defs) {
  if (h == nullptr) return vak::VK_INVALID_POINTER;
  if (h->key_count <= 0 || h->key_names == nullptr) return 0;
  const COLUMN_DEF* file = h->columns.data();
  const int16_t file_count = h->column_count;
  const int file_shape = h->has_layer ? index_of(h->layer.spatial_column, file_count, file) : -1;
  const int target_shape = index_of(spatial, count, defs);
  const int file_raster =
      h->rastercolumn != nullptr ? index_of(h->rastercolumn->raster_column, file_count, file) : -1;
  const int target_raster = index_of(raster, count, defs);
  char database[VK_DATABASE_NAME_SIZE] = {};
  char owner[VK_OWNER_NAME_SIZE] = {};
  char table[VK_TABLE_NAME_SIZE] = {};
  char column[VK_COLUMN_NAME_SIZE] = {};
  // The parts are used below to qualify each key's name; an empty table name leaves them empty and
  // that step is skipped.
  if (h->table_name[0] != '\0') VK_table_parse_qualified_name(h->table_name, database, owner, table, column);
  // The caller must have sized the list for both halves, file positions first and target positions
  // after them, as the stores below write at k and at key_count + k.
  if (h->key_positions.size() < 2 * static_cast<size_t>(h->key_count)) return vak::VK_INVALID_PARAM_VALUE;
  for (int16_t k = 0; k < h->key_count; ++k) {
    const char* key = h->key_names[k];
    const int f = index_of(key, file_count, file);
    if (f < 0) {
      set_error(h, vak::VK_ATTR_NOEXIST, VKX_DETAIL_KEY_NOT_FOUND,
                "Key column \"%s\" not found in VAKX export.", key, "");
      return h->error_code;
    }
    // f is 0 or more here, so a missing shape or raster column, held as -1, can never match it.
    if (f == file_shape || f == file_raster) {
      set_error(h, vak::VK_FAILURE, VKX_DETAIL_KEY_REFUSED,
                f == file_shape ? "Cannot specify Spatial column \"%s\" on VAKX as key."
                                : "Cannot specify Raster column \"%s\" on VAKX as key.",
                key, "");
      return h->error_code;
    }
    const int t = index_of(key, count, defs);
    if (t < 0) {
      set_error(h, vak::VK_ATTR_NOEXIST, VKX_DETAIL_KEY_NOT_FOUND,
                "Key column \"%s\" not found in target table.", key, "");
      return h->error_code;
    }
    if (t == target_shape || t == target_raster) {
      set_error(h, vak::VK_FAILURE, VKX_DETAIL_KEY_REFUSED,
                t == target_shape ? "Cannot specify Spatial column \"%s\" on target as key."
                                  : "Cannot specify Raster column \"%s\" on target as key.",
                key, "");
      return h->error_code;
    }
    // Stored before the type checks, so after a refusal the list can already hold the refused key.
    h->key_positions[static_cast<size_t>(k)] = static_cast<int16_t>(f);
    h->key_positions[static_cast<size_t>(h->key_count + k)] = static_cast<int16_t>(t);
    // A FLOAT key matches the DOUBLE column that create makes of a FLOAT
    // (S_vakimp_buildKeyWhere compares the 4-byte value widened).
    const bool widened = file[f].type == VK_FLOAT && defs[t].type == VK_DOUBLE;
    // Keys must have equal types, with FLOAT against DOUBLE as the one exception. An INTEGER key
    // against a SMALLINT column is refused, though the same pair would be accepted for an ordinary
    // column.
    if (file[f].type != defs[t].type && !widened) {
      set_error(h, vak::VK_SQL_TYPE_MISMATCH, VKX_DETAIL_TYPE_MISMATCH,
                "Column type mismatch on key column \"%s\".", key, "");
      return h->error_code;
    }
    if (file[f].type == VK_BLOB) {
      set_error(h, vak::VK_FAILURE, VKX_DETAIL_KEY_REFUSED,
                "Key column \"%s\" with column type %s not allowed.", key,
                VKS_get_col_type_str(file[f].type));
      return h->error_code;
    }
    if (table[0] != '\0' && h->key_qualified != nullptr)
      VK_table_make_qualified_name(database, owner, table, key, h->key_qualified[k], VKX_KEY_QUALIFIED_WIDTH);
  }
  return 0;
}

int VKX_map_count(const vakxfile* h) {
  // An invalid handle counts as an empty map, so a loop over the entries simply does nothing.
  return VK_vakxfile_check(h) == 0 ? static_cast<int>(h->map_file_positions.size()) : 0;
}

// Gives the addresses a stream should bind for one file column. A converted column yields its
// conversion slot, another column the record's own value; the indicator is the record's in both
// cases, so a null needs no conversion. The slot is handed out by its own address, so each member
// the converter writes has to start there.
int VKX_column_binding(vakxfile* h, int file_position, void** value, int16_t** indicator) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (value == nullptr || indicator == nullptr) return vak::VK_INVALID_POINTER;
  if (file_position < 0 || file_position >= h->column_count ||
      static_cast<size_t>(file_position) >= h->values.size() ||
      static_cast<size_t>(file_position) >= h->indicators.size())
    return vak::VK_INVALID_PARAM_VALUE;
  const auto at = static_cast<size_t>(file_position);
  const bool converted = at < h->conversion_types.size() && h->conversion_types[at] != 0;
  *value = converted ? static_cast<void*>(&h->conversions[at]) : h->values[at];
  *indicator = &h->indicators[at];
  return 0;
}

// Looks up an entry of the map rather than a file position. The name points into the handle's list
// and holds until the map is changed or rebuilt.
int VKX_map_binding(vakxfile* h, int entry, const char** name, void** value, int16_t** indicator) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (name == nullptr) return vak::VK_INVALID_POINTER;
  if (entry < 0 || static_cast<size_t>(entry) >= h->map_file_positions.size())
    return vak::VK_INVALID_PARAM_VALUE;
  *name = h->map_names[static_cast<size_t>(entry)].c_str();
  return VKX_column_binding(h, h->map_file_positions[static_cast<size_t>(entry)], value, indicator);
}

// Fills the conversion slots from the record just read; it must run after each read and before the
// streams execute. Each value passes through a double, which holds every SMALLINT, INTEGER and
// FLOAT exactly, so a change of value can come just from the step to the target type.
int VKX_convert_mapped_values(vakxfile* h) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  // Takes the shortest of the lists so that no index runs past one of them. Without a column map
  // there are no conversion types, n is 0 and the call succeeds.
  const size_t n = std::min({h->conversion_types.size(), h->values.size(), h->indicators.size(),
                             h->columns.size(), h->conversions.size()});
  for (size_t i = 0; i < n; ++i) {
    const int32_t to = h->conversion_types[i];
    // A null keeps whatever the slot held before; its indicator is the one bound with the slot and
    // marks the value as null.
    if (to == 0 || h->indicators[i] == VK_IND_NULL || h->values[i] == nullptr) continue;
    double v = 0;
    const void* from = h->values[i];
    switch (h->columns[i].type) {
      case VK_SMALLINT:
        v = *static_cast<const int16_t*>(from);
        break;
      case VK_INTEGER:
        v = *static_cast<const int32_t*>(from);
        break;
      case VK_FLOAT:
        v = *static_cast<const float*>(from);
        break;
      case VK_DOUBLE:
        v = *static_cast<const double*>(from);
        break;
      default:
        // A conversion is noted just for numeric file columns, so another type here means the
        // columns and the map no longer agree.
        return vak::VK_TYPE_CONVERSION;
    }
    VKX_CONVERTED& out = h->conversions[i];
    // A value the target type cannot hold is refused rather than cut, and
    // the refusal names the column, the value and the target type.
    const auto refuse = [&] {
      // The type's name without its prefix: "SMALLINT".
      const char* type = VKS_get_col_type_str(to);
      if (std::strncmp(type, "VK_", 3) == 0) type += 3;
      char text[256];
      // Seventeen digits identify a double exactly, so the message shows the real value. The
      // precision on the name stops at the field's end even without a terminator.
      std::snprintf(text, sizeof text,
                    "The value %.17g of column \"%.*s\" does not fit the target's %s column.", v,
                    static_cast<int>(sizeof h->columns[i].name), h->columns[i].name, type);
      set_error(h, vak::VK_TYPE_CONVERSION, 0, "%s", text, "");
      return vak::VK_TYPE_CONVERSION;
    };
    switch (to) {
      case VK_SMALLINT:
        // Checked before the cast, because casting a double outside the integer's range is
        // undefined in C++. Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        if (!fits<int16_t>(v)) return refuse();
        out.smallint_value = static_cast<int16_t>(std::round(v));
        break;
      case VK_INTEGER:
        if (!fits<int32_t>(v)) return refuse();
        out.integer_value = static_cast<int32_t>(std::round(v));
        break;
      case VK_FLOAT:
        // Past the largest float, or a non-zero value that would become 0.
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return refuse();
        // 1e-50 would turn into 0 and is refused, while a true 0 passes. NaN and infinities also
        // pass, as a float can hold them.
        if (v != 0 && static_cast<float>(v) == 0) return refuse();
        out.float_value = static_cast<float>(v);
        break;
      default:
        // Widening keeps the file's value exactly, so a FLOAT of 0.1 arrives as about
        // 0.10000000149, not as the double nearest to 0.1.
        out.double_value = v;
        break;
    }
  }
  return 0;
}
