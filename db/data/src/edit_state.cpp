// The edit part of a stream, a member of the stream's data part and released
// with it, and what insert and update streams share: the target and its
// layer, the row buffer, the row copy and the binding of the shape's values.
#include "edit_state.h"
#include "dbcore/sqlstates.h"
#include "insert_batch.h"
#include "query_parts.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "dbcatalog/layer_rows.h"
#include "dbcatalog/layers.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/stream.h"
#include "dbdata/edit.h"
#include "geometry/units.h"
#include "protocol/compressed_feature.h"
#include "protocol/varlong.h"
#include "stream_data.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// Whether a shape's kind is among the layer's entity types, so that a shape
// the layer's column would refuse never reaches the statement. A layer
// without entity bits and a nil shape are not judged here; the two line
// kinds go into a layer of either.
bool kind_allowed(int32_t entity, int32_t layer_flags) {
  // Bits outside the entity mask, such as those for z values or measures, play no part in this
  // test; dims_allowed judges them.
  const int32_t kinds = layer_flags & VK_LAYER_ENTITY_BITS;
  if (kinds == 0) return true;
  // Only the low byte gives the kind, so an entity of 0x104 is judged as 4, a line.
  switch (entity & 0xff) {
    case 1:
      return (kinds & VK_LAYER_POINT) != 0;
    case 2:
    case 4:
      return (kinds & (VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE)) != 0;
    case 8:
      return (kinds & VK_LAYER_AREA) != 0;
    default:
      return true;
  }
}

// Whether a shape holds only the z values and measures its layer allows
// (content flags, byte 5 of the compressed buffer); a shape holding more is
// refused (-35) with a message naming the layer, never stored without them.
int dims_allowed(db_stream* stream, const COMPRESSED_FEATURE& f, const LAYER& layer, int32_t size) {
  // A buffer shorter than the header may not reach byte 5, so there are no flags to judge and the
  // shape passes.
  if (f.buffer == nullptr || size < VK_COMPRESSED_HEADER_SIZE) return 0;
  const int flags = f.buffer[5];
  const char* extra = nullptr;
  // Z values are tested first; a shape that exceeds the layer in both respects is reported for its
  // z values alone.
  if ((flags & VK_CF_Z) != 0 && (layer.layer_flags & VK_LAYER_Z) == 0)
    extra = "z values";
  else if ((flags & VK_CF_MEASURES) != 0 && (layer.layer_flags & VK_LAYER_MEASURES) == 0)
    extra = "measures";
  if (extra == nullptr) return 0;
  db_diag diag;
  diag.code = vak::VK_ENTITY_NOT_ALLOWED;
  // The layer's names are fixed arrays, so each is printed with a bounded length and needs no
  // terminator when it fills its array.
  std::snprintf(diag.message, sizeof diag.message, "Layer %.*s.%.*s (%.*s) does not allow shapes with %s",
                static_cast<int>(strnlen(layer.table_owner, sizeof layer.table_owner)), layer.table_owner,
                static_cast<int>(strnlen(layer.table_name, sizeof layer.table_name)), layer.table_name,
                static_cast<int>(strnlen(layer.spatial_column, sizeof layer.spatial_column)),
                layer.spatial_column, extra);
  db_record_stream_dbms_error(stream, diag);
  return vak::VK_ENTITY_NOT_ALLOWED;
}

// Gives the bytes a column takes in the row buffer. 0 is a valid answer, for texts; -1 marks a
// type that cannot be edited, which makes db_edit_layout refuse the whole row.
int32_t slot_size(const COLUMN_DEF& def, bool annotation) {
  switch (def.type) {
    case VK_SMALLINT:
      return 2;
    case VK_INTEGER:
    case VK_FLOAT:
      return 4;
    case VK_DOUBLE:
      // A double's slot holds the binary value at its start and, from kDoubleTextAt on, the text
      // that is sent to the database.
      return static_cast<int32_t>(kDoubleTextAt + kDoubleTextRoom);
    case VK_STRING:
      return 0;  // held in the edit state's texts
    case VK_BLOB:
      return static_cast<int32_t>(sizeof(BLOB_DATA));
    case VK_DATE_TYPE:
      return static_cast<int32_t>(sizeof(SQL_TIMESTAMP_STRUCT));
    case VK_SHAPE:
      return static_cast<int32_t>(sizeof(COMPRESSED_FEATURE) + (annotation ? sizeof(ANNO) : 0));
    case VK_RASTER:
      return static_cast<int32_t>(sizeof(RASTERATTR));
    default:
      return -1;
  }
}

// Parameter number of column i (0: the column is not in the statement).
SQLUSMALLINT param_of(const db_edit_state* e, int i) {
  if (i < 0 || static_cast<size_t>(i) >= e->params.size()) return 0;
  return static_cast<SQLUSMALLINT>(e->params[static_cast<size_t>(i)]);
}

bool is_shape(const db_edit_state* e, int i) { return i == e->shape_column; }

// The row buffer is plain bytes, so the number is copied out instead of being read through a cast
// pointer, which would break the aliasing rules.
template <class T>
double read_number(const unsigned char* at) {
  T v{};
  std::memcpy(&v, at, sizeof v);
  return static_cast<double>(v);
}

// The number in column i's slot of `row` (laid out as the edit part's row
// buffer), when the column is bound as a number.
std::optional<double> slot_number(const db_edit_state* e, const unsigned char* row, int i) {
  const COLUMN_DEF& def = e->defs[i];
  db_param_form f{};
  // A raster is bound as a long too, but what it binds is an id, so it does not count as a number
  // here.
  if (def.type == VK_RASTER || !db_edit_fixed_form(def, &f)) return std::nullopt;
  const unsigned char* at = row + e->offsets[static_cast<size_t>(i)] + f.value_offset;
  // A double is bound as text and would fall to the default case below; its binary value is read
  // from the start of the slot, where db_edit_copy_row put it.
  if (def.type == VK_DOUBLE) return read_number<double>(row + e->offsets[static_cast<size_t>(i)]);
  switch (f.c_type) {
    case SQL_C_SHORT:
      return read_number<int16_t>(at);
    case SQL_C_LONG:
      return read_number<int32_t>(at);
    case SQL_C_FLOAT:
      return read_number<float>(at);
    default:
      return std::nullopt;
  }
}

// The plane envelope of a feature whose stored envelope is (0, 0, 0, 0),
// measured from its points.
int measure_feature(const COMPRESSED_FEATURE* f, ENVELOPE* out) {
  // A negative size is an error code, returned before anything is allocated.
  const int32_t size = VKS_get_compressed_buffer_size(f);
  if (size < 0) return size;
  const int32_t mask = (VKS_comp_feature_has_3D(f) != 0 ? VK_LAYER_Z : 0) |
                       (VKS_comp_feature_has_measure(f) != 0 ? VK_LAYER_MEASURES : 0);
  // The points are unpacked in a private copy, so the caller's feature, still to be sent in its
  // compressed form, is not changed.
  COMPRESSED_FEATURE copy{};
  int r = VKS_comp_feature_alloc(&copy, f->shape.num_points, mask, 1);
  if (r == 0) r = VKS_comp_feature_alloc_by_size(&copy, mask, size);
  if (r == 0) {
    std::memcpy(copy.buffer, f->buffer, static_cast<size_t>(size));
    copy.shape.num_points = f->shape.num_points;
    copy.shape.entity = f->shape.entity;
    r = VKS_feature_uncompress(1, &copy);
  }
  // Computes the envelope from the unpacked points, so it has to follow the uncompress step. Each
  // step runs only if those before it succeeded, while the free below runs in either case.
  if (r == 0) r = VKS_calc_notransmit_fields(&copy);
  if (r == 0) *out = copy.shape.envelope;
  VKS_comp_feature_free(&copy);
  return r == -999 ? vak::VK_OUT_OF_SVMEM : r;
}

}  // namespace

namespace {

// Code 0, which db_edit_set_constructor uses when there is no layer, takes the default, the
// constructor for any geometry.
const char* constructor_name(int32_t code) {
  switch (code) {
    case 1:
      return "VK_PointFromVak";
    case 7:
      return "VK_MPointFromVak";
    case 3:
      return "VK_LineFromVak";
    case 9:
      return "VK_MLineFromVak";
    case 5:
      return "VK_PolyFromVak";
    case 11:
      return "VK_MPolyFromVak";
    default:
      return "VK_GeomFromVak";
  }
}

}  // namespace

void db_edit_set_constructor(db_edit_state* e, const LAYER* layer, int32_t srid) {
  int32_t code = 0;
  if (layer != nullptr) db_layer_geometry_type(layer->layer_flags, &code);
  // The two markers take the shape's bytes and its annotation text, in that order, which is why
  // db_edit_number_params counts two for a shape. Code 5 with srid 3 gives
  // "VK_PolyFromVak(?,?,3)".
  e->constructor = std::string(constructor_name(code)) + "(?,?," + std::to_string(srid) + ")";
  e->constructor_kind = code;
  e->constructor_srid = srid;
}

// Looks for a column named after the shape column with "_vkx" added, so "shape" asks for
// "shape_vkx", in the table that db_edit_resolve_target put on the stream.
int db_edit_companion_exists(db_stream* stream, const std::string& column, bool* exists) {
  *exists = false;
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(stream->connection, stream, &h); r != 0) return r;
  std::string owner = stream->owner, table = stream->table, col = column + "_vkx";
  // PostgreSQL folds unquoted names to lower case and the catalogue comparison is exact, so all
  // three names are folded first.
  for (std::string* s : {&owner, &table, &col})
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  SQLINTEGER count = 0;
  SQLLEN ind = 0;
  SQLRETURN r = SQLPrepare(h,
                           reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                               "SELECT count(*) FROM information_schema.columns WHERE table_schema = ? AND "
                               "table_name = ? AND column_name = ?")),
                           SQL_NTS);
  const std::string* values[3] = {&owner, &table, &col};
  // ODBC reads bound buffers at execute time, so the three strings must stay unchanged until
  // SQLExecute has run. The null indicator means each one ends at its terminator.
  for (SQLUSMALLINT p = 1; p <= 3 && SQL_SUCCEEDED(r); ++p)
    r = SQLBindParameter(h, p, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0,
                         const_cast<char*>(values[p - 1]->c_str()), 0, nullptr);
  if (SQL_SUCCEEDED(r)) r = SQLExecute(h);
  if (SQL_SUCCEEDED(r)) r = SQLBindCol(h, 1, SQL_C_LONG, &count, 0, &ind);
  if (SQL_SUCCEEDED(r)) r = SQLFetch(h);
  int code = 0;
  // The diagnostics belong to the handle, so they are recorded before the cursor is closed. After
  // a failure count is still 0 and exists stays false.
  if (!SQL_SUCCEEDED(r)) code = db_edit_dbms_error(stream, &h, "companion_exists", r);
  db_close_cursor(&h);
  *exists = count > 0;
  return code;
}

// Fills out in step with the edit's columns: entry i describes column i. A column the catalogue
// does not return keeps a default entry, with an empty name and no bounds.
int db_edit_column_types(db_stream* stream, const db_edit_state* e, std::vector<db_edit_column_type>* out) {
  out->assign(static_cast<size_t>(std::max<int16_t>(e->count, 0)), db_edit_column_type{});
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(stream->connection, stream, &h); r != 0) return r;
  char name[256] = {}, type[256] = {}, declared[256] = {}, category[8] = {};
  SQLLEN name_ind = 0, type_ind = 0, declared_ind = 0, category_ind = 0;
  std::string target = e->target;
  // A domain is replaced by its base type, with the digits declared on the domain. to_regclass
  // gives NULL for an unknown table, so that case ends as no rows and not as an error.
  SQLRETURN r = SQLPrepare(
      h,
      reinterpret_cast<SQLCHAR*>(const_cast<char*>(
          "SELECT a.attname::text, pg_catalog.format_type(b.oid, NULL), "
          "pg_catalog.format_type(b.oid, CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END), "
          "b.typcategory::text "
          "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
          "JOIN pg_catalog.pg_type b ON b.oid = CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END "
          "WHERE a.attrelid = pg_catalog.to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped")),
      SQL_NTS);
  if (SQL_SUCCEEDED(r))
    r = SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, target.data(), 0, nullptr);
  if (SQL_SUCCEEDED(r)) r = SQLExecute(h);
  if (SQL_SUCCEEDED(r)) r = SQLBindCol(h, 1, SQL_C_CHAR, name, sizeof name, &name_ind);
  if (SQL_SUCCEEDED(r)) r = SQLBindCol(h, 2, SQL_C_CHAR, type, sizeof type, &type_ind);
  if (SQL_SUCCEEDED(r)) r = SQLBindCol(h, 3, SQL_C_CHAR, declared, sizeof declared, &declared_ind);
  if (SQL_SUCCEEDED(r)) r = SQLBindCol(h, 4, SQL_C_CHAR, category, sizeof category, &category_ind);
  while (SQL_SUCCEEDED(r)) {
    r = SQLFetch(h);
    if (r == SQL_NO_DATA) break;
    // After a failed fetch, continue leads to the loop condition, which then ends the loop. A type
    // name that is NULL or was cut to the buffer is skipped, since comparing it would mislead.
    if (!SQL_SUCCEEDED(r) || type_ind <= 0 || type_ind >= static_cast<SQLLEN>(sizeof type)) continue;
    db_edit_column_type found{type, std::strcmp(category, "S") == 0};
    // Only a numeric with declared digits matches both numbers: "numeric(10,2)" gives precision 10
    // and scale 2, while a bare "numeric" stays unbounded.
    if (declared_ind > 0 && std::sscanf(declared, "numeric(%d,%d)", &found.precision, &found.scale) == 2)
      found.bounded =
          found.precision > 0 && found.precision <= 1000 && found.scale >= -1000 && found.scale <= 1000;
    for (int i = 0; i < e->count && static_cast<size_t>(i) < e->columns.size(); ++i)
      if (e->columns[static_cast<size_t>(i)] == name) (*out)[static_cast<size_t>(i)] = found;
  }
  int code = 0;
  // SQL_NO_DATA is the normal end of the rows, yet SQL_SUCCEEDED is false for it, so it is
  // excluded by name.
  if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r)) code = db_edit_dbms_error(stream, &h, "db_edit_column_types", r);
  db_close_cursor(&h);
  return code;
}

db_edit_state::~db_edit_state() { drop_statement(); }

// May be called again at any time: the error path of db_edit_bind_fixed uses it, and the
// destructor runs it once more.
void db_edit_state::drop_statement() {
  if (statement != nullptr) db_close_cursor(&statement);
  statement = nullptr;
  // Bindings end with their statement, so each text is marked unbound. A remembered pointer would
  // make db_edit_copy_row skip the bind on the next statement.
  texts_bound.assign(texts_bound.size(), nullptr);
  if (batch != nullptr) {
    batch->clear_rows();
    batch->drop_statements();
  }
}

// Creates the edit part at first use. It is null only for a stream without a data part, so callers
// that have checked stream->data use the result directly. The stream keeps ownership.
db_edit_state* db_edits(db_stream* stream) {
  if (stream == nullptr || stream->data == nullptr) return nullptr;
  db_stream_data* d = db_data(stream);
  if (d->edits == nullptr) d->edits = std::make_unique<db_edit_state>();
  return d->edits.get();
}

// Takes what follows the last dot and folds it to lower case: "GIS.ROADS.ObjectID" gives
// "objectid". Null and anything that is not a plain identifier give an empty string, which callers
// refuse, as they put the result into SQL text unquoted.
std::string db_edit_column_part(const char* name) {
  if (name == nullptr) return {};
  const char* dot = std::strrchr(name, '.');
  std::string part = dot != nullptr ? dot + 1 : name;
  if (!db_is_sql_identifier(part)) return {};
  for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return part;
}

// Must be called while the handle is still open, because the diagnostics are read from it. The
// given code only goes to the log; the result is VK_DBMS_ERROR for each failure.
int db_edit_dbms_error(db_stream* stream, SQLHSTMT* handle, const char* routine, int code) {
  VKS_message(vak::MsgLevel::kError, "%s Execute Error (%d).", routine, code);
  db_record_stream_dbms_error(stream, db_get_diag_rec(stream->connection, handle, vak::VK_DBMS_ERROR));
  return vak::VK_DBMS_ERROR;
}

namespace {

// A text the database refused for its column's type (an integer wider than
// INTEGER travels as text: `value "9223372036854775808" is out of range
// for type bigint`, `invalid input syntax for type bigint: "1x"`): the
// message names the column too. The column is the statement's one text
// column of that type, or the one whose value (of a row written alone) is
// the refused text; none is named when that does not tell it.
void name_refused_text(db_stream* stream, const db_edit_state* e, const unsigned char* row,
                       const SQLLEN* indicators, db_diag* diag) {
  const std::string_view message = diag->message;
  // The refused value stands between the first two double quotes, in both message forms: `invalid
  // input syntax for type bigint: "1x"` gives the value 1x and the type bigint.
  const size_t open = message.find('"');
  const size_t close = open == std::string_view::npos ? open : message.find('"', open + 1);
  const size_t type_at = message.find("for type ");
  // A message without a quoted value or a type name is left as the database wrote it.
  if (close == std::string_view::npos || type_at == std::string_view::npos) return;
  const std::string value(message.substr(open + 1, close - open - 1));
  std::string type(message.substr(type_at + 9));
  type = type.substr(0, type.find_first_of(":; \n"));
  std::vector<db_edit_column_type> declared;
  // Naming the column is an extra; if the catalogue cannot be read, the original message is kept.
  if (db_edit_column_types(stream, e, &declared) != 0) return;
  int found = -1, candidates = 0;
  for (int i = 0; i < e->count && static_cast<size_t>(i) < declared.size(); ++i) {
    if (e->defs[i].type != VK_STRING || param_of(e, i) == 0 || indicators[i] == SQL_NULL_DATA ||
        declared[static_cast<size_t>(i)].name != type)
      continue;
    ++candidates;
    // The first candidate is kept until another one holds the refused text. That comparison is
    // made only for the edit state's own row, since e->texts holds the texts of that row alone.
    if (found < 0 || (row == e->row.data() && e->texts[static_cast<size_t>(i)] == value)) found = i;
  }
  // With bigint columns holding "12" and "1x" and "1x" refused, the second is named. For a row
  // from elsewhere the same two candidates cannot be told apart, so none is named.
  if (found < 0 ||
      (candidates > 1 && !(row == e->row.data() && e->texts[static_cast<size_t>(found)] == value)))
    return;
  const COLUMN_DEF& def = e->defs[found];
  // The new text includes the old message, so it is built apart before it overwrites
  // diag->message.
  const std::string named = vak::format("The value \"%s\" of column \"%.*s\" is refused by its type %s: %s",
                                        value.c_str(), static_cast<int>(strnlen(def.name, sizeof def.name)),
                                        def.name, type.c_str(), diag->message);
  std::snprintf(diag->message, sizeof diag->message, "%s", named.c_str());
}

}  // namespace

// Records the database's error for one row, naming the column at fault where it can be found. row
// must follow the layout of the edit state's buffer; if it or indicators is null, the message
// stays plain.
int db_edit_row_dbms_error(db_stream* stream, SQLHSTMT* handle, const char* routine, const unsigned char* row,
                           const SQLLEN* indicators) {
  VKS_message(vak::MsgLevel::kError, "%s Execute Error.", routine);
  // Taken first, before the catalogue query below runs on the same connection.
  db_diag diag = db_get_diag_rec(stream->connection, handle, vak::VK_DBMS_ERROR);
  const db_edit_state* e = db_edits(stream);
  if (std::strcmp(diag.sqlstate, sqlstate::kNumericValueOutOfRange) == 0 && row != nullptr &&
      indicators != nullptr) {
    // Only a numeric column's declared digits bound its values; what the
    // column is comes from the catalogue, as a described DOUBLE may be a
    // double precision column or a numeric of 15 digits and more. The
    // driver undoes the failed statement alone, so the transaction takes
    // the query; when it fails, no column is named.
    std::vector<db_edit_column_type> declared;
    if (db_edit_column_types(stream, e, &declared) != 0) declared.clear();
    for (int i = 0; i < e->count && static_cast<size_t>(i) < declared.size(); ++i) {
      const db_edit_column_type& t = declared[static_cast<size_t>(i)];
      if (!t.bounded || param_of(e, i) == 0 || indicators[i] == SQL_NULL_DATA) continue;
      const std::optional<double> v = slot_number(e, row, i);
      // A NaN is accepted by numeric whatever its digits, so it cannot be the value that was out
      // of range.
      if (!v || std::isnan(*v)) continue;
      // numeric(p, s) holds what rounds to less than 10^(p - s) at s decimals,
      // and no infinity.
      const long double bound = std::pow(10.0L, t.precision - t.scale) - 0.5L * std::pow(10.0L, -t.scale);
      // For numeric(5,2) the bound is 1000 - 0.005 = 999.995, so 999.99 passes and 999.996, which
      // rounds to 1000.00, is named. For numeric(2,-3) it is 100000 - 500 = 99500.
      if (std::isfinite(*v) && std::fabs(static_cast<long double>(*v)) < bound) continue;
      const COLUMN_DEF& def = e->defs[i];
      const std::string named =
          vak::format("The value %s of column \"%.*s\" does not fit its %d digits, %d after the point: %s",
                      vak::number_text(*v).c_str(), static_cast<int>(strnlen(def.name, sizeof def.name)),
                      def.name, t.precision, t.scale, diag.message);
      std::snprintf(diag.message, sizeof diag.message, "%s", named.c_str());
      // The first column that does not fit is named and the search ends.
      break;
    }
  }
  // Reached when no number was at fault, or when a text could not be read as its type. The check
  // on "The value" keeps a message that already names a column from being wrapped a second time.
  if ((std::strcmp(diag.sqlstate, sqlstate::kNumericValueOutOfRange) == 0 ||
       std::strcmp(diag.sqlstate, sqlstate::kInvalidTextRepresentation) == 0) &&
      std::strncmp(diag.message, "The value", 9) != 0 && row != nullptr && indicators != nullptr)
    name_refused_text(stream, e, row, indicators, &diag);
  db_record_stream_dbms_error(stream, diag);
  return vak::VK_DBMS_ERROR;
}

// A missing table or column becomes a status of its own with nothing recorded on the stream; a
// missing right goes through the common refusal, and other errors are recorded in full.
int db_edit_prepare_error(db_stream* stream, SQLHSTMT* handle) {
  const db_diag diag = db_get_diag_rec(stream->connection, handle, vak::VK_DBMS_ERROR);
  if (std::strcmp(diag.sqlstate, sqlstate::kUndefinedTable) == 0) return vak::VK_TABLE_NOEXIST;
  if (std::strcmp(diag.sqlstate, sqlstate::kUndefinedColumn) == 0) return vak::VK_ATTR_NOEXIST;
  if (std::strcmp(diag.sqlstate, sqlstate::kInsufficientPrivilege) == 0)
    return db_refuse_by_database(stream->connection, stream, diag);
  db_record_stream_dbms_error(stream, diag);
  return vak::VK_DBMS_ERROR;
}

int db_edit_resolve_target(db_stream* stream, const char* table, int32_t privilege) {
  db_edit_state* e = db_edits(stream);
  db_connection* c = stream->connection;
  char target[200] = {};
  if (const int r = db_table_sql_name(c, table, target, sizeof target); r != 0) return r;
  e->target = target;
  db_split_table_name(c, table, stream->user, stream->database, stream->owner, stream->table);
  // What an earlier target left is cleared before the lookup, so a table without a layer does not
  // inherit the previous layer, constructor or spatial column.
  e->layer = nullptr;
  e->constructor.clear();
  e->constructor_kind = 0;
  e->constructor_srid = 0;
  e->companion = false;
  stream->spatial_column[0] = '\0';
  LAYER* layer = nullptr;
  const int r = DB_layer_get_info_by_table_name(c, stream, table, nullptr, stream->user, &layer);
  // A table that is not a layer is a valid target: these two codes lead to success with e->layer
  // null, which later steps take as not spatial.
  if (r != 0 && r != vak::VK_LAYER_NOEXIST && r != vak::VK_TABLE_NOEXIST) return r;
  if (r != 0 || layer == nullptr) return 0;
  // One matching bit is enough when privilege asks for several. The layer is stored only after
  // this test, so a refused one is not left in the edit state.
  if ((layer->privileges & privilege) == 0)
    return db_refuse_right(c, stream, privilege == 2 ? "the SELECT right" : "the rights an edit needs",
                           std::string("table ") + layer->table_owner + "." + layer->table_name);
  e->layer = layer;
  db_stream_set_layer_info(stream, layer);
  std::snprintf(stream->spatial_column, sizeof stream->spatial_column, "%s", layer->spatial_column);
  return 0;
}

// The names passed on point into e->columns, so that list must be filled before the call and must
// not change during it.
int db_edit_find_raster_column(db_stream* stream, const char* table, int32_t privilege) {
  db_edit_state* e = db_edits(stream);
  std::vector<char*> names;
  for (std::string& c : e->columns) names.push_back(c.data());
  char* tables[1] = {const_cast<char*>(table)};
  return db_stream_find_raster_column(stream, static_cast<int>(names.size()), names.data(), 1, tables,
                                      privilege);
}

// Lays out the row buffer and resets indicators and texts. It has to run before
// db_edit_bind_fixed, since the assigns may move the memory that bound parameters point to.
int db_edit_layout(db_stream* stream, int16_t count, const COLUMN_DEF* defs, const char* routine) {
  db_edit_state* e = db_edits(stream);
  if (defs == nullptr || count != static_cast<int16_t>(e->columns.size())) return vak::VK_INVALID_PARAM_VALUE;
  const bool annotation = e->layer != nullptr && (e->layer->layer_flags & VK_LAYER_ANNOTATION) != 0;
  e->offsets.assign(static_cast<size_t>(count), 0);
  int32_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t size = slot_size(defs[i], annotation);
    if (size < 0) {
      VKS_message(vak::MsgLevel::kError, "%s::Invalid column data type (%d)", routine, defs[i].type);
      return vak::VK_WRONG_COLUMN_TYPE;
    }
    e->offsets[static_cast<size_t>(i)] = total;
    // Slots are rounded up to 8 bytes to keep the values aligned: 2 and 4 both take 8. A text
    // takes 0 and shares its offset with the next column, which is harmless because nothing is
    // written to a text's slot.
    total += (size + 7) / 8 * 8;
  }
  e->row.assign(static_cast<size_t>(total), 0);
  e->indicators.assign(static_cast<size_t>(count), 0);
  e->texts.assign(static_cast<size_t>(count), std::string());
  e->texts_bound.assign(static_cast<size_t>(count), nullptr);
  e->count = count;
  // The definitions are not copied, so the caller's array must outlive the edit state's use of
  // them.
  e->defs = defs;
  return 0;
}

// The one table of how fixed size columns are sent, used both for binding and for reading a slot
// back. False means the column has no fixed form, and out is then left alone.
bool db_edit_fixed_form(const COLUMN_DEF& def, db_param_form* out) {
  db_param_form f;
  switch (def.type) {
    case VK_SMALLINT:
      f = {SQL_C_SHORT, SQL_SMALLINT, 2, 2, 0};
      break;
    case VK_INTEGER:
      f = {SQL_C_LONG, SQL_INTEGER, 0, 4, 0};
      break;
    case VK_RASTER:
      // The slot holds the whole RASTERATTR, but the offset makes the database receive only its
      // raster_id.
      f = {SQL_C_LONG, SQL_INTEGER, 0, 4, offsetof(RASTERATTR, raster_id)};
      break;
    case VK_FLOAT:
      f = {SQL_C_FLOAT, SQL_REAL, 4, 4, 0};
      break;
    case VK_DOUBLE:
      // Sent as text from the second part of the slot; the declared size leaves out the
      // terminator.
      f = {SQL_C_CHAR, SQL_DOUBLE, kDoubleTextRoom - 1, kDoubleTextRoom, kDoubleTextAt};
      break;
    case VK_DATE_TYPE:
      // 26 characters and 6 decimal digits: the driver sends the fraction
      // only for as many digits as the parameter declares.
      f = {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, sizeof(SQL_TIMESTAMP_STRUCT), 0, 6};
      break;
    default:
      return false;  // shapes, blobs and texts are bound per row
  }
  *out = f;
  return true;
}

// Binds addresses, not contents: text and indicator must stay in place until the statement runs.
// The declared size is at least 1, while room is the buffer's real length.
SQLRETURN db_edit_bind_text(SQLHSTMT statement, SQLUSMALLINT marker, const COLUMN_DEF& def, const char* text,
                            size_t room, SQLLEN* indicator) {
  return SQLBindParameter(statement, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                          static_cast<SQLULEN>(std::max(def.size, 1)), 0, const_cast<char*>(text),
                          static_cast<SQLLEN>(room), indicator);
}

// Binds each fixed size column to its slot once per statement. After that db_edit_copy_row only
// rewrites the bytes, so row and indicators must not be resized while the statement is in use.
int db_edit_bind_fixed(db_stream* stream) {
  db_edit_state* e = db_edits(stream);
  // A statement prepared anew binds its texts at the next row.
  e->texts_bound.assign(static_cast<size_t>(e->count), nullptr);
  for (int i = 0; i < e->count; ++i) {
    db_param_form f{};
    if (!db_edit_fixed_form(e->defs[i], &f) || param_of(e, i) == 0) continue;
    unsigned char* slot = e->row.data() + e->offsets[static_cast<size_t>(i)];
    const SQLRETURN r =
        SQLBindParameter(e->statement, param_of(e, i), SQL_PARAM_INPUT, f.c_type, f.sql_type, f.size,
                         f.digits, slot + f.value_offset, f.length, &e->indicators[static_cast<size_t>(i)]);
    if (!SQL_SUCCEEDED(r)) {
      const int code = db_edit_dbms_error(stream, &e->statement, "S_bind_column Bind", r);
      // Comes after the error was read from the handle, which this closes.
      e->drop_statement();
      return code;
    }
  }
  return 0;
}

// Numbers the markers in column order and returns the next free one. Four columns with the shape
// second and a companion give 1, 2, 4, 5, companion 6 and result 7; without the shape they give 1,
// 0, 2, 3 and result 4. columns must not exceed e->columns.
int db_edit_number_params(db_edit_state* e, int columns, bool with_shape) {
  e->params.assign(e->columns.size(), 0);
  e->companion_param = 0;
  int next = 1;
  for (int i = 0; i < columns; ++i) {
    if (is_shape(e, i) && !with_shape) continue;
    e->params[static_cast<size_t>(i)] = next;
    next += is_shape(e, i) ? 2 : 1;
  }
  // The companion's marker follows those of all the columns, so the statement text must place it
  // after their values.
  if (with_shape && e->shape_column >= 0 && e->shape_column < columns && e->companion)
    e->companion_param = next++;
  return next;
}

// Must agree with the numbering above: a shape's item brings two markers and any other item one.
// The constructor has to be set first, as db_edit_resolve_target leaves it empty.
std::string db_edit_value_item(const db_edit_state* e, int i) {
  return is_shape(e, i) ? e->constructor : std::string("?");
}

// Moves one row into the bound buffers, so the statement must be prepared, numbered and bound by
// then. Fixed values are only copied, while texts, blobs and shapes may be bound here.
int db_edit_copy_row(db_stream* stream, const int16_t* null_flags, void* const* values) {
  db_edit_state* e = db_edits(stream);
  if (null_flags == nullptr || values == nullptr) return vak::VK_INVALID_POINTER;
  // Dates first: a row with a date the road cannot carry is refused before
  // anything of it is bound.
  for (int i = 0; i < e->count; ++i) {
    if (e->defs[i].type != VK_DATE_TYPE || null_flags[i] == 1 || values[i] == nullptr) continue;
    const auto* d = static_cast<const VK_DATE*>(values[i]);
    SQL_TIMESTAMP_STRUCT ts{};
    if (!db_tm_to_timestamp(*d, &ts)) {
      const COLUMN_DEF& def = e->defs[i];
      const db_diag diag = db_date_refused(vak::field_text(def.name), *d);
      db_record_stream_dbms_error(stream, diag);
      return vak::VK_DBMS_ERROR;
    }
    std::memcpy(e->row.data() + e->offsets[static_cast<size_t>(i)], &ts, sizeof ts);
  }
  for (int i = 0; i < e->count; ++i) {
    const COLUMN_DEF& def = e->defs[i];
    unsigned char* slot = e->row.data() + e->offsets[static_cast<size_t>(i)];
    // A reference, because the bindings hold this element's address; a local copy would not reach
    // the driver.
    SQLLEN& ind = e->indicators[static_cast<size_t>(i)];
    const bool null = null_flags[i] == 1 || values[i] == nullptr;
    // A null value pointer counts as NULL even if its flag does not say so. For fixed size C types
    // the driver ignores a length of 0.
    ind = null ? SQL_NULL_DATA : 0;
    switch (def.type) {
      case VK_SMALLINT:
        if (!null) std::memcpy(slot, values[i], 2);
        break;
      case VK_INTEGER:
      case VK_FLOAT:
        if (!null) std::memcpy(slot, values[i], 4);
        break;
      case VK_DOUBLE:
        if (!null) {
          double v = 0;
          std::memcpy(&v, values[i], 8);
          // The binary value is kept beside the text so that slot_number can read it back when the
          // database refuses the row.
          std::memcpy(slot, &v, 8);
          const std::string text = vak::number_text(v);
          std::memcpy(slot + kDoubleTextAt, text.c_str(), text.size() + 1);
          ind = static_cast<SQLLEN>(text.size());
        }
        break;
      case VK_RASTER:
        if (!null) std::memcpy(slot, values[i], sizeof(RASTERATTR));
        break;
      case VK_STRING:
        // A column declared with size 0 holds no text: always NULL.
        // The value is held at its own length; the statement binds its
        // buffer again only when it moved.
        if (def.size <= 0) {
          ind = SQL_NULL_DATA;
        } else if (!null) {
          const auto* text = static_cast<const char*>(values[i]);
          std::string& held = e->texts[static_cast<size_t>(i)];
          // The value need not be terminated if it fills its size, and a longer one is cut: size
          // 10 keeps the first 10 bytes of a text of 14.
          held.assign(text, strnlen(text, static_cast<size_t>(def.size)));
          ind = static_cast<SQLLEN>(held.size());
        }
        // Done for NULL too, since each marker needs a binding before the statement can run.
        if (const SQLUSMALLINT p = param_of(e, i); p != 0) {
          const char*& bound = e->texts_bound[static_cast<size_t>(i)];
          const std::string& held = e->texts[static_cast<size_t>(i)];
          // Assigning a longer text may move the string's buffer. The addresses are compared, so
          // the bind is repeated only then or on a new statement.
          if (bound != held.c_str()) {
            const SQLRETURN r =
                db_edit_bind_text(e->statement, p, def, held.c_str(), held.capacity() + 1, &ind);
            if (!SQL_SUCCEEDED(r)) return db_edit_dbms_error(stream, &e->statement, "S_bind_column Bind", r);
            bound = held.c_str();
          }
        }
        break;
      case VK_DATE_TYPE:
        break;  // checked and copied above
      case VK_BLOB: {
        BLOB_DATA blob{};
        if (!null) std::memcpy(&blob, values[i], sizeof blob);
        std::memcpy(slot, &blob, sizeof blob);
        // Refuses a negative size, and a positive one without data, before the driver could read
        // from them.
        if (!null && (blob.size < 0 || (blob.size > 0 && blob.data == nullptr)))
          return vak::VK_INVALID_PARAM_VALUE;
        ind = null ? SQL_NULL_DATA : blob.size;
        if (param_of(e, i) == 0) break;
        static char empty = 0;
        // Bound for each row because the parameter points straight at the caller's bytes, which
        // must stay valid until the statement has run. A blob of size 0 is sent as an empty value,
        // not NULL, and the static byte gives it an address.
        const SQLRETURN r = SQLBindParameter(e->statement, param_of(e, i), SQL_PARAM_INPUT, SQL_C_BINARY,
                                             SQL_LONGVARBINARY, static_cast<SQLULEN>(std::max(blob.size, 1)),
                                             0, blob.data != nullptr ? blob.data : &empty, blob.size, &ind);
        if (!SQL_SUCCEEDED(r)) return db_edit_dbms_error(stream, &e->statement, "S_bind_column Bind", r);
        break;
      }
      case VK_SHAPE: {
        if (param_of(e, i) == 0) break;  // a shape left out of the statement
        // Cleared for each row, so a NULL shape does not carry over the bytes or annotation of the
        // one before.
        e->shape.wkb.clear();
        e->shape.extra.clear();
        e->anno.clear();
        if (!null) {
          const auto* f = static_cast<const COMPRESSED_FEATURE*>(values[i]);
          const int32_t size = VKS_get_compressed_buffer_size(f);
          if (size < 0) return size;
          // Builds the form db_shape_to_columns reads: the point count and the entity as variable
          // length numbers in the first 8 bytes, zeros up to byte 8, then the compressed buffer.
          std::vector<unsigned char> stored(static_cast<size_t>(size) + 8, 0);
          VKS_encode_varLONG(f->shape.entity, VKS_encode_varLONG(f->shape.num_points, stored.data()));
          if (size > 0) std::memcpy(stored.data() + 8, f->buffer, static_cast<size_t>(size));
          if (f->anno != nullptr) e->anno.assign(f->anno->text, strnlen(f->anno->text, 255));
          // The layer supplies the coordinate reference and the allowed kinds, so a shape cannot
          // be converted without one. The cheap checks come before the conversion.
          if (e->layer == nullptr) return vak::VK_LAYER_REQUIRED;
          if (!kind_allowed(f->shape.entity, e->layer->layer_flags)) return vak::VK_ENTITY_NOT_ALLOWED;
          if (const int r = dims_allowed(stream, *f, *e->layer, size); r != 0) return r;
          if (const int r = db_shape_to_columns(stored.data(), stored.size(), e->anno.c_str(),
                                                e->layer->coordref, &e->shape);
              r != 0)
            return r;
        }
        static unsigned char none = 0;
        e->wkb_indicator = null ? SQL_NULL_DATA : static_cast<SQLLEN>(e->shape.wkb.size());
        // An empty annotation is stored as NULL, just as for a shape that has none.
        e->anno_indicator = null || e->anno.empty() ? SQL_NULL_DATA : SQL_NTS;
        e->extra_indicator = null ? SQL_NULL_DATA : static_cast<SQLLEN>(e->shape.extra.size());
        const SQLUSMALLINT p = param_of(e, i);
        // Bound again for each row, as the byte vectors may have moved or changed size. The static
        // byte stands in for an empty vector, and the indicators live in the edit state so they
        // last until the statement runs.
        SQLRETURN r = SQLBindParameter(e->statement, p, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                       std::max<SQLULEN>(e->shape.wkb.size(), 1), 0,
                                       e->shape.wkb.empty() ? &none : e->shape.wkb.data(),
                                       static_cast<SQLLEN>(e->shape.wkb.size()), &e->wkb_indicator);
        if (SQL_SUCCEEDED(r))
          r = SQLBindParameter(e->statement, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                               SQL_VARCHAR, 255, 0, e->anno.data(), 256, &e->anno_indicator);
        // The extra bytes go to the companion column only if db_edit_number_params gave it a
        // marker.
        if (SQL_SUCCEEDED(r) && e->companion_param > 0)
          r = SQLBindParameter(e->statement, static_cast<SQLUSMALLINT>(e->companion_param), SQL_PARAM_INPUT,
                               SQL_C_BINARY, SQL_LONGVARBINARY, std::max<SQLULEN>(e->shape.extra.size(), 1),
                               0, e->shape.extra.empty() ? &none : e->shape.extra.data(),
                               static_cast<SQLLEN>(e->shape.extra.size()), &e->extra_indicator);
        if (!SQL_SUCCEEDED(r)) return db_edit_dbms_error(stream, &e->statement, "S_bind_column Bind", r);
        break;
      }
      // db_edit_layout refuses the same types, so a row laid out there does not get here.
      default:
        VKS_message(vak::MsgLevel::kError, "S_copy_row_data::Invalid column data type (%d)", def.type);
        return vak::VK_WRONG_COLUMN_TYPE;
    }
  }
  return 0;
}

// Gives the plane extent of this row's shape. A NULL shape, or a table without a layer, succeeds
// with an envelope that merges as nothing.
int db_edit_row_extent(db_stream* stream, const int16_t* null_flags, void* const* values, VK_ENVELOPE* out) {
  db_edit_state* e = db_edits(stream);
  *out = VK_ENVELOPE{1, 1, 0, 0};  // inside out: merges as nothing
  const int i = e->shape_column;
  if (i < 0 || e->layer == nullptr || null_flags[i] == 1 || values[i] == nullptr) return 0;
  const auto* f = static_cast<const COMPRESSED_FEATURE*>(values[i]);
  ENVELOPE env = f->shape.envelope;
  // All zeros is taken as an envelope that was not filled in, so the points are measured. A real
  // point at the origin takes the same path and comes out the same.
  if (env.minx == 0 && env.miny == 0 && env.maxx == 0 && env.maxy == 0) {
    if (const int r = measure_feature(f, &env); r != 0) return VKS_map_shape_error_to_vak(r);
  }
  if (const int r = FgsEnvelopeToPlane(e->layer->coordref, &env, out); r != 0)
    return VKS_map_shape_error_to_vak(r);
  return 0;
}

// The row's extent is worked out in full before the merge, so a failure leaves the stream's
// running extent as it was.
int db_edit_grow_extent(db_stream* stream, const int16_t* null_flags, void* const* values) {
  VK_ENVELOPE plane{};
  if (const int r = db_edit_row_extent(stream, null_flags, values, &plane); r != 0) return r;
  return db_stream_merge_envelope(stream, plane);
}

int db_stream_merge_envelope(db_stream* stream, VK_ENVELOPE in) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  // An envelope inside out on both axes, like the {1, 1, 0, 0} of db_edit_row_extent, changes
  // nothing.
  if (in.minx > in.maxx && in.miny > in.maxy) return 0;
  double* x = db_data(stream)->extent;
  // While the running extent is still inside out, the first envelope replaces it, so its start
  // values do not leak into the result. Later ones widen it: x of 0 to 10 and then 5 to 20 gives 0
  // to 20.
  if (x[0] > x[2] || x[1] > x[3]) {
    x[0] = in.minx, x[1] = in.miny, x[2] = in.maxx, x[3] = in.maxy;
    return 0;
  }
  x[0] = std::min(x[0], in.minx);
  x[1] = std::min(x[1], in.miny);
  x[2] = std::max(x[2], in.maxx);
  x[3] = std::max(x[3], in.maxy);
  return 0;
}

// A copy in plane units, in the order minx, miny, maxx, maxy. It is inside out when the stream has
// no data part, so callers should test for that before using it.
VK_ENVELOPE db_stream_running_extent(db_stream* stream) {
  VK_ENVELOPE out{2147483647.0, 2147483647.0, 0, 0};
  if (stream == nullptr || stream->data == nullptr) return out;
  const double* x = db_data(stream)->extent;
  out.minx = x[0], out.miny = x[1], out.maxx = x[2], out.maxy = x[3];
  return out;
}
