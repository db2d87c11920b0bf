// The areas the worker locks before an edit: the envelope of what a table
// update touches (the rows under its where clause and the new shape), of
// the row a delete removes, and of the rows of an id list, in system units.
// The extents come from the database's aggregates, never from fetching
// shapes.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbcatalog/envelopes.h"
#include "dbcatalog/layers.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/stream.h"
#include "dbdata/edit.h"
#include "edit_state.h"
#include "geometry/units.h"
#include "protocol/compressed_feature.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Inside out on either axis counts as empty, while a single point, with equal minima and maxima,
// does not. The start value extent_of writes, {2147483647, 2147483647, 0, 0}, is empty by this
// test.
bool empty(const VK_ENVELOPE& e) { return e.minx > e.maxx || e.miny > e.maxy; }

// Grows out in place and expects both envelopes in system units. Callers put a real envelope into
// out first: an unset one, with maxima of 0, would pull 0 into the result.
void widen(ENVELOPE* out, const ENVELOPE& in) {
  out->minx = std::min(out->minx, in.minx);
  out->miny = std::min(out->miny, in.miny);
  out->maxx = std::max(out->maxx, in.maxx);
  out->maxy = std::max(out->maxy, in.maxy);
}

// The plane extent of the layer table's rows under a condition (null: all).
int extent_of(db_stream* stream, const LAYER* layer, const std::string& table, const char* condition,
              VK_ENVELOPE* out) {
  // The construct takes mutable char pointers, so table and condition are copied into locals that
  // live until the aggregate returns.
  std::string t = table;
  char* tables[1] = {t.data()};
  std::string where = condition != nullptr ? condition : "";
  // An empty condition goes in as null, the same as no where clause, so an update stream with an
  // empty where measures the whole table.
  VK_SQL_CONSTRUCT construct{1, tables, where.empty() ? nullptr : where.data()};
  double lz = 0, hz = 0;
  *out = VK_ENVELOPE{2147483647.0, 2147483647.0, 0, 0};
  const int r = DB_layer_calculate_envelope(stream->connection, layer, &construct, 0, 0, out, &lz, &hz);
  // For these two codes the database's own error is on the connection and is carried over to the
  // stream the caller will ask.
  if (r == vak::VK_DBMS_ERROR || r == vak::VK_INVALID_SQL) db_xerr_copy_to_stream(stream->connection, stream);
  return r;
}

// Turns the geometry library's error code into a status of this layer, so callers can return it as
// it is.
int to_system(const LAYER* layer, const VK_ENVELOPE& plane, ENVELOPE* out) {
  const int r = FgsEnvelopeToSystem(layer->coordref, &plane, out);
  return r == 0 ? 0 : VKS_map_shape_error_to_vak(r);
}

}  // namespace

int DB_envelope_get_update(db_stream* stream, const int16_t* null_flags, void* const* values,
                           ENVELOPE* envelope_out, int32_t* layer_id_out) {
  if (stream == nullptr || stream->data == nullptr || null_flags == nullptr || values == nullptr ||
      envelope_out == nullptr)
    return vak::VK_INVALID_POINTER;
  db_edit_state* e = db_edits(stream);
  int shape = -1;
  for (int i = 0; e->defs != nullptr && i < e->count; ++i)
    if (e->defs[i].type == VK_SHAPE) shape = i;
  // Without a shape column or a layer this succeeds and writes neither output, so the caller must
  // set both beforehand.
  if (shape < 0 || e->layer == nullptr) return 0;
  // Only a flag of exactly 1 marks the shape as null; a null value pointer ends up the same way,
  // as no new shape.
  const COMPRESSED_FEATURE* f =
      null_flags[shape] == 1 ? nullptr : static_cast<const COMPRESSED_FEATURE*>(values[shape]);
  VK_ENVELOPE plane{};
  if (const int r = extent_of(stream, e->layer, e->target, e->where.c_str(), &plane); r != 0) return r;
  if (empty(plane)) {
    // No row with an extent and no new shape leave nothing to lock: success again, with the
    // outputs untouched.
    if (f == nullptr) return 0;
    *envelope_out = f->shape.envelope;
  } else {
    if (const int r = to_system(e->layer, plane, envelope_out); r != 0) return r;
    // The feature's envelope is already in system units, so only the old extent was converted. Old
    // x of 100 to 200 and new x of 150 to 400 give 100 to 400.
    if (f != nullptr) widen(envelope_out, f->shape.envelope);
  }
  if (layer_id_out != nullptr) *layer_id_out = e->layer->layer_id;
  return 0;
}

// Needs no prepared edit: the layer is looked up by the registered table name, and the row is
// found through the registration's row id column.
int DB_envelope_get_delete(db_stream* stream, const REGISTRATION* registration, int32_t row_id,
                           ENVELOPE* envelope_out, int32_t* layer_id_out) {
  if (stream == nullptr || stream->data == nullptr || registration == nullptr || envelope_out == nullptr)
    return vak::VK_INVALID_POINTER;
  const std::string table = std::string(registration->table_owner) + "." + registration->table_name;
  LAYER* layer = nullptr;
  if (const int r = DB_layer_get_info_by_table_name(stream->connection, stream, table.c_str(), nullptr,
                                                    stream->user, &layer);
      r != 0)
    return r;
  const std::string rowid = db_edit_column_part(registration->rowid_column);
  if (rowid.empty()) return vak::VK_NO_SYSTEM_ROWID;
  // The text needs no quoting, as the column passed the identifier check and the id is a number.
  // Column OBJECTID and id 42 give "objectid = 42".
  const std::string condition = rowid + " = " + std::to_string(row_id);
  VK_ENVELOPE plane{};
  if (const int r = extent_of(stream, layer, table, condition.c_str(), &plane); r != 0) return r;
  // An empty extent is an error here, whereas DB_envelope_get_update accepts it.
  if (empty(plane)) return vak::VK_NO_SUCH_ROW;
  if (const int r = to_system(layer, plane, envelope_out); r != 0) return r;
  if (layer_id_out != nullptr) *layer_id_out = layer->layer_id;
  return 0;
}

// Success does not imply an envelope: with count 0, or when no block yields an extent,
// envelope_out keeps its inside out start, which the caller can test for.
int DB_envelope_get_id_list(db_stream* stream, const REGISTRATION* registration, const LAYER* layer,
                            const int32_t* ids, int32_t count, ENVELOPE* envelope_out) {
  if (stream == nullptr || registration == nullptr || layer == nullptr || envelope_out == nullptr ||
      (count > 0 && ids == nullptr))
    return vak::VK_INVALID_POINTER;
  *envelope_out = ENVELOPE{2147483647, 2147483647, 0, 0};
  const std::string rowid = db_edit_column_part(registration->rowid_column);
  if (rowid.empty()) return vak::VK_NO_SYSTEM_ROWID;
  // Rows identified by their spatial column have no envelope of their own.
  if (strcasecmp(rowid.c_str(), layer->spatial_column) == 0) return 0;
  const std::string table = std::string(layer->table_owner) + "." + layer->table_name;
  bool any = false;
  // The ids go in blocks of 150 to bound the length of each statement: 320 ids run as 0 to 149,
  // 150 to 299 and 300 to 319.
  for (int32_t start = 0; start < count; start += 150) {
    std::string condition = rowid + " IN (";
    for (int32_t i = start; i < std::min(count, start + 150); ++i) condition += std::to_string(ids[i]) + ",";
    // Overwrites the last comma, so "IN (7,8," becomes "IN (7,8)". The loop condition ensures at
    // least one id per block, so there is always a comma to replace.
    condition.back() = ')';
    VK_ENVELOPE plane{};
    if (const int r = extent_of(stream, layer, table, condition.c_str(), &plane); r != 0) return r;
    // Skipped before the conversion, so that inside out numbers are not turned into system units
    // and merged.
    if (empty(plane)) continue;
    ENVELOPE block{};
    if (const int r = to_system(layer, plane, &block); r != 0) return r;
    // The first block with an extent replaces the start value; only later ones are merged into it.
    if (!any)
      *envelope_out = block;
    else
      widen(envelope_out, block);
    any = true;
  }
  return 0;
}

// The result stays in plane units, unlike that of the other functions here, and fits the
// old_envelope argument of DB_envelope_readjust.
int DB_envelope_get_rows_update(db_stream* stream, const int16_t*, VK_ENVELOPE* envelope_out, int32_t,
                                int32_t row_id_value, const char* row_column, int32_t* layer_id_out) {
  if (stream == nullptr || stream->data == nullptr || envelope_out == nullptr) return vak::VK_INVALID_POINTER;
  db_edit_state* e = db_edits(stream);
  bool shape = false;
  for (int i = 0; e->defs != nullptr && i < e->count; ++i) shape = shape || e->defs[i].type == VK_SHAPE;
  if (!shape || e->layer == nullptr) return 0;
  // The caller's row column wins over the one kept in the edit state; either is cut to its last
  // part and checked before it enters the SQL text.
  const std::string column =
      db_edit_column_part(row_column != nullptr ? row_column : e->rowid_column.c_str());
  if (column.empty()) return vak::VK_INVALID_IDENTIFIER;
  std::string t = e->target;
  char* tables[1] = {t.data()};
  // The row id travels as a parameter, through the pointer to row_id_value handed over below, not
  // as text in the condition.
  std::string where = column + " = ?";
  VK_SQL_CONSTRUCT construct{1, tables, where.data()};
  *envelope_out = VK_ENVELOPE{2147483647.0, 2147483647.0, 0, 0};
  double lz = 0, hz = 0;
  const int r =
      DB_layer_calculate_row_envelope(stream, e->layer, &construct, 0, envelope_out, &lz, &hz, &row_id_value);
  if (r != 0) return r;
  if (layer_id_out != nullptr) *layer_id_out = e->layer->layer_id;
  return 0;
}

// Does the work of DB_envelope_get_update without a query: the caller supplies the old extent in
// plane units, and the new shape's envelope is merged into it.
int DB_envelope_readjust(db_stream* stream, const int16_t* null_flags, void* const* values,
                         VK_ENVELOPE old_envelope, ENVELOPE* envelope_out) {
  if (stream == nullptr || stream->data == nullptr || null_flags == nullptr || values == nullptr ||
      envelope_out == nullptr)
    return vak::VK_INVALID_POINTER;
  db_edit_state* e = db_edits(stream);
  int shape = -1;
  for (int i = 0; e->defs != nullptr && i < e->count; ++i)
    if (e->defs[i].type == VK_SHAPE) shape = i;
  if (shape < 0 || e->layer == nullptr) return 0;
  const COMPRESSED_FEATURE* f =
      null_flags[shape] == 1 ? nullptr : static_cast<const COMPRESSED_FEATURE*>(values[shape]);
  // With no old extent the new shape's envelope stands alone; if the shape is null too,
  // envelope_out is left as it was.
  if (empty(old_envelope)) {
    if (f != nullptr) *envelope_out = f->shape.envelope;
    return 0;
  }
  if (const int r = to_system(e->layer, old_envelope, envelope_out); r != 0) return r;
  if (f != nullptr) widen(envelope_out, f->shape.envelope);
  return 0;
}
