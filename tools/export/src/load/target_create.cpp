// Creating the load's target from the export file: the layer and raster
// column records, the table's definitions for the DBMS, then the table, its
// registration, the layer and the raster column.
#include "export/target_create.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "client/catalog.h"
#include "client/coordref_calls.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/record_checks.h"
#include "client/registration_calls.h"
#include "client/table.h"
#include "export/target.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "tabio/util.h"

namespace {

// Releases at and above this number take INTEGER and DOUBLE columns up to
// ten digits, and spatial-type shape columns as INTEGER on DBMS ids 7 and 8.
constexpr int kRelease81 = 81000;

// The smallest per-row shape buffer every server takes: 8 bytes for each
// row of its largest fetch array (250 rows at most). A file's layer made
// elsewhere may carry a smaller one (or a row count), which would leave the
// new layer unreadable; it then takes the instance's own buffer (0).
constexpr int32_t kSmallestShapeBuffer = 8 * 250;

// Row id types of a column definition and of a registration.
constexpr int16_t kRowidNone = 3;

// Messages may have no stream of their own in the handle; everything printed here goes through
// this function so that a null one falls back to the library's default output.
FILE* messages_of(const vakxfile* h) { return h->messages != nullptr ? h->messages : VKX_default_output(); }

// A reference rebuilt from its own description text (the system the text
// names, with the reference's units kept).
int rebuild_from_description(FgCoordRef* ref) {
  // A reference without a description is left as it is and counts as success, so callers need not
  // test for one first.
  if (ref == nullptr || ref->description == nullptr || ref->description[0] == '\0') return 0;
  // The text is copied out because the call rewrites the very reference that owns it.
  const std::string text = ref->description;
  return VK_coordref_set_by_description(ref, text.c_str());
}

// Takes the field as an array of exactly 32 so that its size is known here. A name over 31
// characters is cut, and the result is always terminated.
void copy_name(char (&field)[32], const char* name) { std::snprintf(field, sizeof field, "%s", name); }

}  // namespace

int VKX_entity_to_geometry_type(int flags, int* type) {
  if (type == nullptr) return vak::VK_INVALID_POINTER;
  const bool multi = (flags & VK_LAYER_MULTIPART) != 0;
  const bool points = (flags & VK_LAYER_POINT) != 0;
  // Both line flags count as one kind, so a layer that allows lines and simple lines still gets 22
  // or 29 and not the mixed code.
  const bool lines = (flags & (VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE)) != 0;
  const bool areas = (flags & VK_LAYER_AREA) != 0;
  const int kinds = (points ? 1 : 0) + (lines ? 1 : 0) + (areas ? 1 : 0);
  if (kinds != 1)
    *type = 31;
  else if (points)
    *type = multi ? 28 : 20;
  else if (lines)
    *type = multi ? 29 : 22;
  else
    *type = multi ? 30 : 24;
  return 0;
}

int VKX_is_sql_keyword(const char* name) { return util_is_sql_keyword(name); }

// The longest string column for a DBMS id, used by VKX_target_definitions to cut wider ones.
// Column types other than strings give 0, and an id not listed, including a negative unknown one,
// takes the cautious 255.
int VKX_max_string_size(int column_type, int dbms_id) {
  if (column_type != VK_STRING) return 0;
  switch (dbms_id) {
    case 1:
      return 4000;
    case 2:
      return 32767;
    case 4:
    case 8:
      return 32672;
    case 5:
      return 8000;
    default:
      return 255;
  }
}

// Only the first character that is not a blank decides, in either case, so "  spatial" gives the
// spatial type. Null, empty or unlisted text gives 0, which adds no storage bit when the caller
// ORs it in.
int32_t S_vakxio_storage_flags(const char* storage) {
  if (storage == nullptr) return 0;
  while (*storage == ' ') ++storage;
  switch (*storage) {
    case 'B':
    case 'b':
      return VK_LAYER_STORAGE_BINARY;
    case 'N':
    case 'n':
      return VK_LAYER_STORAGE_NORMALIZED;
    case 'Q':
    case 'q':
      return VK_LAYER_STORAGE_SQL;
    case 'S':
    case 's':
      return VK_LAYER_STORAGE_SPATIAL_TYPE;
    case 'W':
    case 'w':
      return VK_LAYER_STORAGE_WKB;
    default:
      return 0;
  }
}

// Settles the spatial index of the new layer from the caller's request, the index of the file's
// layer and what the DBMS needs. It either writes three grid sizes to the output record or returns
// 0 with the record untouched. Keyword, storage and messages may be null.
int VKX_choose_grid(const LAYER* file_layer, int dbms_id, int release,
                    const double grid[VKX_GRID_REQUEST_SIZE], const char* keyword, const char* storage,
                    LAYER* out, FILE* messages) {
  if (file_layer == nullptr || grid == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  const char* store = storage != nullptr ? storage : "";
  // The file's layer or the storage text can each make this a spatial-type layer. An S anywhere in
  // the text counts, unless the text begins with '0'.
  const bool spatial_type = (file_layer->layer_flags & VK_LAYER_STORAGE_SPATIAL_TYPE) != 0 ||
                            (store[0] != '0' && std::strpbrk(store, "sS") != nullptr);
  int32_t kind = 0;
  double s1 = 0, s2 = 0, s3 = 0;
  if (const int rc = VKS_layerinfo_get_spatial_index(file_layer, &kind, &s1, &s2, &s3); rc != 0) return rc;
  // Whether the DBMS needs grid sizes worked out: id 1 does unless the shapes are a spatial type,
  // ids 2 and 7 do not, and every other id does.
  const bool computed_needed = dbms_id == 1 ? !spatial_type : !(dbms_id == 2 || dbms_id == 7);
  double request[VKX_GRID_REQUEST_SIZE] = {grid[0], grid[1], grid[2], grid[3]};
  // Three zero sizes with the "not given" mark mean that the caller asked for nothing in
  // particular. Any other combination is an explicit request and reaches the output record unless
  // a computed grid replaces it.
  const bool default_request =
      request[0] == 0 && request[1] == 0 && request[2] == 0 && request[3] == VK_SPATIAL_INDEX_NOT_GIVEN;
  const bool no_keyword = keyword == nullptr || keyword[0] == '\0';
  bool chosen = false;
  bool compute = false;
  if (default_request) {
    if (spatial_type) {
      // A spatial-type layer gets zero sizes when no storage was named or the file's layer had a
      // grid. With a storage named and another kind of index, nothing is chosen and the record
      // stays as it came.
      if (store[0] == '\0' || kind == VK_SPATIAL_INDEX_GRID) {
        request[0] = request[1] = request[2] = request[3] = 0;
        chosen = true;
      }
    } else if (computed_needed && no_keyword && kind != VK_SPATIAL_INDEX_GRID) {
      compute = true;
    }
  }
  // Below release 81000 a file layer without a grid gets a computed one wherever the DBMS needs
  // it, even if a keyword or explicit sizes were given.
  if (release < kRelease81 && kind != VK_SPATIAL_INDEX_GRID && computed_needed) compute = true;
  if (compute) {
    // A grid of cells a 64th of the layer's extent from its false origin,
    // and at least 256 system units wide.
    VK_ENVELOPE envelope{};
    if (const int rc = VK_layerinfo_get_envelope(file_layer, &envelope); rc != 0) return rc;
    double false_x = 0, false_y = 0, units = 1;
    if (const int rc = VK_coordref_get_xy(file_layer->coordref, &false_x, &false_y, &units); rc != 0)
      return rc;
    // The larger of the two spans sets the cell, so one size serves both axes. With a span of
    // 100000 and 1 unit, 100000 / 64 = 1562.5 rounds up to 1563, which is wide enough to stay.
    const double extent = std::max(envelope.maxx - false_x, envelope.maxy - false_y);
    double size = std::ceil(extent / 64);
    // The floor is measured in system units, so it depends on the scale. A span of 6.4 at 10 units
    // first gives 1, only 10 system units; 256 / 10 = 25.6 then makes the size 26, or 260 system
    // units.
    if (units * size < 256) size = std::trunc(std::ceil(256 / units));
    request[0] = size;
    request[1] = request[2] = 0;
    request[3] = VK_SPATIAL_INDEX_GRID;
    chosen = true;
  }
  // With no request and nothing chosen the record keeps the index it already has, which for
  // VK_vakxfile_make_layer is what the duplicate of the file's layer brought.
  if (default_request && !chosen) return 0;
  if (const int rc = VK_layerinfo_set_grid_sizes(out, request[0], request[1], request[2]); rc != 0) return rc;
  char text[128] = {};
  // The text is made from the output record after the sizes are set, so the message reports what
  // the layer holds and not what was asked for.
  VKS_layerinfo_spatial_index_text(out, text, sizeof text);
  if (messages != nullptr) std::fprintf(messages, "Set Spatial Index parameters to:  %s\n", text);
  return 0;
}

int S_vakxio_set_grid(vakxfile* h, const double grid[VKX_GRID_REQUEST_SIZE], const char* keyword,
                      const char* storage, LAYER* out) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  RELEASE release{};
  if (const int rc = VK_connection_get_release(h->connection, &release); rc != 0) return rc;
  return VKX_choose_grid(&h->layer, h->dbms_id, release.release_number, grid, keyword, storage, out,
                         messages_of(h));
}

// Fills the record of the layer to be created, but creates nothing: VK_vakxfile_create_target does
// that with the record. The file's layer is duplicated first, and the later steps replace what
// must differ in the target.
int VK_vakxfile_make_layer(vakxfile* h, const char* owner, const char* table, const char* spatial_column,
                           const char* keyword, int minimum_id, const double grid[VKX_GRID_REQUEST_SIZE],
                           const char* storage, LAYER* out) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (out == nullptr || grid == nullptr) return vak::VK_INVALID_POINTER;
  if (table == nullptr || table[0] == '\0' || spatial_column == nullptr || spatial_column[0] == '\0')
    return vak::VK_INVALID_PARAM_VALUE;
  {
    // The lookup writes to a throwaway record so that the caller's stays untouched. Only "does not
    // exist" lets the work go on; any other failure is returned as it is, not taken for a free
    // name.
    LAYER* probe = nullptr;
    if (const int rc = VK_layerinfo_create(&probe); rc != 0) return rc;
    const int found = VK_layer_get_info(h->connection, table, spatial_column, probe);
    // Freed before the result is looked at, so that neither return below leaks it.
    VK_layerinfo_free(probe);
    if (found == 0) return vak::VK_LAYER_EXISTS;
    if (found != vak::VK_LAYER_NOEXIST) return found;
  }
  // Rebuilt in the handle before the duplicate is taken, so that the new layer receives the
  // rebuilt reference.
  if (const int rc = rebuild_from_description(h->layer.coordref); rc != 0) return rc;
  if (const int rc = VK_layerinfo_duplicate(&h->layer, out); rc != 0) return rc;
  if (const int rc = VK_layerinfo_set_spatial_column(out, table, spatial_column); rc != 0) return rc;
  // The owner argument is a fallback: it fills the field only when the record still has no owner
  // after the names are set.
  if (out->table_owner[0] == '\0' && owner != nullptr) copy_name(out->table_owner, owner);
  out->database_name[0] = '\0';
  out->minimum_id = minimum_id;
  // A buffer of 250, as from a row count, becomes 0, while 2000 and above is kept.
  if (out->optimal_array_size < kSmallestShapeBuffer) out->optimal_array_size = 0;
  if (const int rc = S_vakxio_set_grid(h, grid, keyword, storage, out); rc != 0) return rc;
  // A negative state means the load does not go into a version; only such a load starts the layer
  // in load-only mode here.
  if (h->state_id < 0) out->layer_flags |= VK_LAYER_LOAD_ONLY_MODE;
  out->privileges |= VK_PRIV_SELECT | VK_PRIV_INSERT;
  // The storage bits that came from the file are cleared before the new one is added; otherwise
  // the layer could claim two kinds of storage at once.
  out->layer_flags &= ~(VKX_LAYER_STORAGE_KIND_BITS | VK_LAYER_STORAGE_SPATIAL_TYPE);
  const char* letter = storage != nullptr ? storage : "";
  // Ids 7 and 8 take SQL storage when none is named. On other ids an empty text adds no storage
  // bit at all.
  if (letter[0] == '\0' && (h->dbms_id == 7 || h->dbms_id == 8)) letter = "Q";
  out->layer_flags |= S_vakxio_storage_flags(letter);
  return VK_layerinfo_set_config_keyword(out,
                                         keyword != nullptr && keyword[0] != '\0' ? keyword : "DEFAULTS");
}

// The raster counterpart of VK_vakxfile_make_layer, with the same probe, duplicate and rename. The
// handle must hold a raster column record, and load-only mode is set whether or not the load goes
// into a version.
int VK_vakxfile_make_rastercolumn(vakxfile* h, const char* owner, const char* table,
                                  const char* raster_column, const char* keyword, int minimum_id,
                                  RASTERCOLUMN* out) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  if (table == nullptr || table[0] == '\0' || raster_column == nullptr || raster_column[0] == '\0')
    return vak::VK_INVALID_PARAM_VALUE;
  if (h->rastercolumn == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  {
    RASTERCOLUMN* probe = nullptr;
    if (const int rc = VK_rascolinfo_create(&probe); rc != 0) return rc;
    const int found = VK_rastercolumn_get_info_by_name(h->connection, table, raster_column, probe);
    VK_rascolinfo_free(probe);
    if (found == 0) return vak::VK_RASCOL_EXISTS;
    if (found != vak::VK_RASCOL_NOEXIST) return found;
  }
  FgCoordRef* ref = h->rastercolumn->coordref;
  if (ref != nullptr && ref->description != nullptr && ref->description[0] != '\0') {
    // Kept for the message below, since a failed rebuild may already have changed the reference's
    // own text.
    const std::string text = ref->description;
    if (const int rc = rebuild_from_description(ref); rc != 0) {
      std::fprintf(
          messages_of(h),
          "Error: Cannot create projection/geographic coordinate system %s from description string.\n",
          text.c_str());
      return rc;
    }
  }
  if (const int rc = VK_rascolinfo_duplicate(h->rastercolumn, out); rc != 0) return rc;
  if (const int rc = VK_rascolinfo_set_raster_column(out, table, raster_column); rc != 0) return rc;
  if (out->table_owner[0] == '\0' && owner != nullptr) copy_name(out->table_owner, owner);
  out->database_name[0] = '\0';
  out->minimum_raster_id = minimum_id;
  out->rastercolumn_mask |= VK_RASCOL_LOAD_ONLY_MODE;
  // The whole storage field is cleared first, so the new column has kind 1 whatever the file's
  // column used.
  out->rastercolumn_mask &= ~VK_RASCOL_STORAGE_KIND_MASK;
  out->rastercolumn_mask |= VK_RASCOL_STORAGE_KIND_1;
  out->privileges |= VK_PRIV_SELECT | VK_PRIV_INSERT;
  // A keyword that does not fit the record's room is not cut: the default
  // storage is taken instead.
  const size_t n = keyword != nullptr ? std::strlen(keyword) : 0;
  return VK_rascolinfo_set_config_keyword(out, n >= 1 && n <= 31 ? keyword : "DEFAULTS");
}

// Works out the target's columns in three passes: find the shape, raster and row id columns and
// cut long strings; check names and adjust sizes; then order the columns and fill the handle's
// maps. Layer and raster records may be null, and their columns then keep the file's names.
int VKX_target_definitions(vakxfile* h, int dbms_id, int release, const LAYER* layer, const RASTERCOLUMN* rc,
                           VKX_TARGET_TABLE* out) {
  if (const int s = VK_vakxfile_check(h); s != 0) return s;
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  const int16_t count = h->column_count;
  if (count <= 0 || h->columns.size() < static_cast<size_t>(count)) return vak::VK_INVALID_PARAM_VALUE;
  const int longest = VKX_max_string_size(VK_STRING, dbms_id);
  // The definitions are changed in a C array of their own, released on every return by std::free.
  std::unique_ptr<COLUMN_DEF, void (*)(void*)> copy(nullptr, std::free);
  {
    COLUMN_DEF* made = nullptr;
    if (const int s = VKS_column_def_duplicate(count, h->columns.data(), &made); s != 0) return s;
    copy.reset(made);
  }
  COLUMN_DEF* defs = copy.get();
  const bool rowid_types = VKX_has_rowid_type(h) != 0;
  // Positions from an earlier call must not linger: the search below takes a row id column only
  // while its position is still negative.
  h->shape_file_position = -1;
  h->raster_file_position = -1;
  h->rowid_position = -1;
  FILE* messages = messages_of(h);

  for (int16_t i = 0; i < count; ++i) {
    COLUMN_DEF& d = defs[i];
    if (d.type == VK_SHAPE) {
      if (layer != nullptr) copy_name(d.name, layer->spatial_column);
      d.decimal_digits = 0;
      d.nulls_allowed = 1;
      if (dbms_id == 7 || dbms_id == 8) {
        int type = VK_INTEGER;
        // Before release 81000 these ids declare the shape by its geometry code, so a multipart
        // area layer gives 30. Without a layer record the type stays INTEGER.
        if (release < kRelease81 && layer != nullptr) VKX_entity_to_geometry_type(layer->layer_flags, &type);
        d.type = release >= kRelease81 ? VK_INTEGER : type;
        d.size = 0;
      } else {
        d.type = VK_INTEGER;
        d.size = dbms_id == 1 ? 38 : 0;
      }
      h->shape_file_position = i;
    } else if (d.type == VK_RASTER) {
      if (rc != nullptr) copy_name(d.name, rc->raster_column);
      d.decimal_digits = 0;
      d.nulls_allowed = 1;
      d.type = VK_INTEGER;
      d.size = 0;
      h->raster_file_position = i;
    } else if (d.type == VK_STRING && d.size > longest) {
      // The first cut allocates a list with one entry per file column. An entry of 0 means that
      // the column was not cut.
      if (!h->truncated) {
        h->truncated = 1;
        try {
          h->file_widths.assign(static_cast<size_t>(count), 0);
        } catch (const std::bad_alloc&) {
          return vak::VK_OUT_OF_CLMEM;
        }
        std::fprintf(messages,
                     "Truncate STRING type attribute columns to DBMS max size, may lose information...\n");
      }
      h->file_widths[static_cast<size_t>(i)] = d.size;
      std::fprintf(messages, " Truncate string type column \"%s\" to size %d from %d\n", d.name, longest,
                   d.size);
      d.size = longest;
      // The handle's own column is narrowed as well, and the width in the file survives only in
      // file_widths. On id 5 a width of 10000 becomes 8000 in both definitions, with 10000 kept
      // aside.
      h->columns[static_cast<size_t>(i)].size = longest;
    } else if ((d.rowid_type == VK_REG_ROWID_TYPE_SERVER || d.rowid_type == VK_REG_ROWID_TYPE_USER) &&
               d.type == VK_INTEGER && h->rowid_position < 0) {
      h->rowid_position = i;
      copy_name(h->rowid_column, d.name);
      h->rowid_type = d.rowid_type;
      // Server ids are asked for only when the file has them and the load goes into a version.
      // With a negative state, a server column is registered as a user one.
      h->rowid_type_requested = d.rowid_type == VK_REG_ROWID_TYPE_USER || h->state_id < 0
                                    ? VK_REG_ROWID_TYPE_USER
                                    : VK_REG_ROWID_TYPE_SERVER;
    }
  }
  // Only a file that declares no row id type is searched by name. The names are tried in this
  // order, not in column order, and a match must be an INTEGER that allows no nulls.
  if (!rowid_types && h->rowid_position < 0) {
    for (const char* name : {"VK_ROW_ID", "OBJECTID", "ROW_ID"}) {
      const int at = VKX_column_index(name, count, defs);
      if (at < 0 || defs[at].type != VK_INTEGER || defs[at].nulls_allowed != 0) continue;
      h->rowid_position = static_cast<int16_t>(at);
      copy_name(h->rowid_column, defs[at].name);
      h->rowid_type = VK_REG_ROWID_TYPE_SERVER;
      // A multiversion table (a load into a version) needs the server's ids.
      h->rowid_type_requested = h->state_id < 0 ? VK_REG_ROWID_TYPE_USER : VK_REG_ROWID_TYPE_SERVER;
      break;
    }
  }

  const int digits = release >= kRelease81 ? 10 : 9;
  for (int16_t i = 0; i < count; ++i) {
    COLUMN_DEF& d = defs[i];
    // Checked after the shape and raster columns took their new names, and before anything is
    // created, so a bad name costs no cleanup on the server.
    if (VKX_is_sql_keyword(d.name)) {
      std::fprintf(messages, "\"%s\" is an SQL keyword, hence not a legal column name.\n", d.name);
      return vak::VK_SQL_KEYWORD_VIOLATION;
    }
    switch (d.type) {
      case VK_SMALLINT:
        if (d.size >= 5) d.size = 0;
        break;
      case VK_INTEGER:
        // A width of 10 passes from release 81000 on but is too wide before it, where it becomes
        // 38 on id 1 and 0 elsewhere.
        if (d.size > digits) d.size = release < kRelease81 && dbms_id == 1 ? 38 : 0;
        // This server takes an INTEGER of 0, or of 5 to 10 digits: a
        // narrower size (a width in bytes, as files often carry) is reset.
        if (dbms_id == 2 && d.size > 0 && d.size < 5) d.size = 0;
        break;
      case VK_FLOAT:
        if (d.size >= 7) d.size = d.decimal_digits = 0;
        // This server keeps a FLOAT of any size as a fixed-point number,
        // which cuts the 4-byte values a file holds: the column is made a
        // DOUBLE, which holds every one of them exactly (the records keep
        // the file's FLOAT and are bound through a conversion).
        if (dbms_id == 2) {
          d.type = VK_DOUBLE;
          d.size = d.decimal_digits = 0;
        }
        break;
      case VK_DOUBLE:
        // With a limit of 10, a size of 10 or 38 without decimals is reset to 0 while 12 is kept,
        // except on id 2, which resets them all. With decimals, only sizes up to 7 are reset.
        if (d.decimal_digits == 0) {
          if (d.size <= digits || d.size == 38 || dbms_id == 2) d.size = 0;
        } else if (d.size <= 7) {
          d.size = d.decimal_digits = 0;
        }
        break;
      case VK_DATE_TYPE:
        // The file's dates carry microseconds: the column keeps all six
        // digits of them, so that none is rounded away.
        d.decimal_digits = 6;
        break;
      default:
        break;
    }
  }

  // The target: attribute columns in file order, then the shape and raster
  // columns, which the layer and the raster column make.
  if (const int s = S_vakxio_alloc_column_map(h, VKX_OP_CREATE, count); s != 0) return s;
  // A shape or raster column is set apart only if the handle also has the layer or raster column
  // for it; otherwise it stays among the attributes as an ordinary column.
  const bool with_shape = h->has_layer && h->shape_file_position >= 0;
  const bool with_raster = h->has_raster && h->raster_file_position >= 0;
  try {
    out->columns.clear();
    // Adds one file column to the target and to the parallel maps, whose entries at one index
    // describe the same column. For a file of id, shape, name the target is id, name, shape, and
    // the file positions read 0, 2, 1.
    auto add = [&](int16_t i) {
      COLUMN_DEF d = defs[i];
      // The table is made with a plain column here; VK_vakxfile_create_target turns it into the
      // row id when it registers the table.
      if (i == h->rowid_position) d.rowid_type = kRowidNone;
      // A column made of another numeric type than the file's takes the
      // file's values through a conversion.
      const int32_t file_type = h->columns[static_cast<size_t>(i)].type;
      // For example, a FLOAT that became a DOUBLE on id 2 is marked for conversion to DOUBLE. The
      // range tests keep this to the numeric types.
      if (d.type != file_type && d.type >= VK_SMALLINT && d.type <= VK_DOUBLE && file_type >= VK_SMALLINT &&
          file_type <= VK_DOUBLE && static_cast<size_t>(i) < h->conversion_types.size())
        h->conversion_types[static_cast<size_t>(i)] = d.type;
      out->columns.push_back(d);
      h->map_file_positions.push_back(i);
      h->map_target_positions.push_back(static_cast<int16_t>(out->columns.size() - 1));
      h->map_names.emplace_back(d.name);
      h->map_target_types.push_back(d.type);
    };
    for (int16_t i = 0; i < count; ++i)
      if (!(with_shape && i == h->shape_file_position) && !(with_raster && i == h->raster_file_position))
        add(i);
    if (with_shape) {
      add(h->shape_file_position);
      h->shape_target_position = static_cast<int16_t>(out->columns.size() - 1);
      // The loader binds the shape as a shape.
      h->map_target_types.back() = VK_SHAPE;
    }
    if (with_raster) {
      add(h->raster_file_position);
      h->raster_target_position = static_cast<int16_t>(out->columns.size() - 1);
      h->map_target_types.back() = VK_RASTER;
    }
    h->target_columns = out->columns;
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_CLMEM;
  }
  const auto entries = static_cast<int16_t>(out->columns.size());
  int16_t table_count = entries;
  // Shape and raster sit at the end, so the first table_count entries are the attributes: five
  // columns with a shape give 4. A file of only a shape and a raster would give 0, and then both
  // are counted so that the table has columns.
  if (entries > 1) {
    table_count = static_cast<int16_t>(entries - (with_shape ? 1 : 0) - (with_raster ? 1 : 0));
    if (table_count <= 0) table_count = entries;
  }
  out->table_count = table_count;
  return 0;
}

// Creates everything in the order of dependence: table, registration, layer, raster column, then
// the load's buffers. A failing step returns its status at once, and nothing done before it is
// undone here.
int VK_vakxfile_create_target(vakxfile* h, const char* table, const char* keyword, LAYER* layer,
                              RASTERCOLUMN* rc) {
  if (const int s = VK_vakxfile_check(h); s != 0) return s;
  if (table == nullptr || table[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  VK_CONNECTION* conn = h->connection;
  RELEASE release{};
  if (const int s = VK_connection_get_release(conn, &release); s != 0) return s;
  // Looked up only while unknown. If the lookup fails the id stays negative and the definitions
  // follow their default branches.
  if (h->dbms_id < 0) {
    int32_t id = -1;
    if (VKS_get_dbms_id(conn, &id) == 0) h->dbms_id = id;
  }
  VKX_TARGET_TABLE target;
  if (const int s = VKX_target_definitions(h, h->dbms_id, release.release_number, layer, rc, &target); s != 0)
    return s;

  if (const int s = VK_table_create(conn, table, target.table_count, target.columns.data(), keyword);
      s != 0) {
    // A keyword error gets an extra hint, but the status is still returned and the load stops.
    if (s == vak::VK_INVALID_LAYER_KEYWORD || s == vak::VK_INVALID_RASTER_KEYWORD) {
      std::fprintf(messages_of(h),
                   "WARNING: Layer configuration keyword \"%s\" may not be in the vorede table.\n",
                   keyword != nullptr ? keyword : "");
      std::fprintf(messages_of(h), "         Or problem with DEFAULTS keyword setting.\n");
    }
    return s;
  }
  std::snprintf(h->table_name, sizeof h->table_name, "%s", table);

  const bool versioned = h->state_id >= 0;
  // A table needs registering for a version or for a row id column; with neither, this block is
  // skipped and the handle is not marked registered.
  if (versioned || h->rowid_position >= 0) {
    if (h->registration == nullptr) {
      if (const int s = VK_reginfo_create(&h->registration); s != 0) return s;
    }
    // The current registration is read first, so that the alteration below changes only the row id
    // and version settings.
    if (const int s = VK_registration_get_info(conn, table, h->registration); s != 0) return s;
    VK_reginfo_get_id(h->registration, &h->registration_id);
    int32_t type = h->rowid_type_requested;
    // A versioned load may have found no row id column and so no type; it then asks for server
    // ids.
    if (type != VK_REG_ROWID_TYPE_SERVER && type != VK_REG_ROWID_TYPE_USER) type = VK_REG_ROWID_TYPE_SERVER;
    if (const int s = VK_reginfo_set_rowid_column(h->registration, h->rowid_column, type); s != 0) return s;
    if (versioned) VK_reginfo_set_multiversion(h->registration, 1);
    if (const int s = VK_registration_alter(conn, h->registration); s != 0) return s;
    // Read back after the change, so that the handle carries the row id column and type as
    // registered, not as requested.
    if (const int s = VK_registration_get_info(conn, table, h->registration); s != 0) return s;
    int32_t registered_type = 0;
    VK_reginfo_get_rowid_column(h->registration, h->rowid_column, &registered_type);
    h->rowid_type_requested = registered_type;
    h->registered = 1;
  }

  if (layer != nullptr) {
    const int s = VK_layer_create(conn, layer);
    // A missing spatial index is reported but does not stop the load; any other failure does.
    if (s == vak::VK_SPATIAL_INDEX_NOT_CREATED) {
      char text[128] = {};
      VKS_layerinfo_spatial_index_text(layer, text, sizeof text);
      std::fprintf(messages_of(h), "Spatial index not created:  %s\n", text);
    } else if (s != 0) {
      return s;
    }
    // The name is copied because the next call fills the same record it would otherwise be read
    // from. The caller's record ends up as the server describes the new layer.
    const std::string column = layer->spatial_column;
    if (const int g = VK_layer_get_info(conn, table, column.c_str(), layer); g != 0) return g;
  }
  if (rc != nullptr) {
    if (const int s = VK_rastercolumn_create(conn, rc); s != 0) return s;
    const std::string column = rc->raster_column;
    if (const int g = VK_rastercolumn_get_info_by_name(conn, table, column.c_str(), rc); g != 0) return g;
  }
  // Left to the end, when the column maps, target types and registration are settled.
  return VK_vakxfile_alloc_buffers(h);
}
