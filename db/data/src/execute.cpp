// Prepare, describe and execute a stream's query. Executing is where the
// search envelope enters the SQL: it becomes a search shape (a point, a
// two-point line or a rectangle) in the stored shape form, converted to the
// geometry the spatial column compares with and written into the text as
// the second argument of VK_EnvelopesIntersect. The columns that exact
// filtering needs (the registered row id, the shape and its companion
// value) are appended behind the caller's columns, hidden from the caller.
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/reader_srid.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/dates.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/shape_store.h"
#include "dbcore/sqlstate.h"
#include "dbcore/sqlstates.h"
#include "dbcore/stream.h"
#include "dbcore/stream_columns.h"
#include "dbcore/types.h"
#include "dbdata/search_shape.h"
#include "dbdata/stream.h"
#include "geometry/coordref.h"
#include "geometry/generators.h"
#include "geometry/relation.h"
#include "geometry/shape.h"
#include "geometry/units.h"
#include "protocol/compressed_feature.h"
#include "protocol/filter_tests.h"
#include "protocol/varlong.h"
#include "stream_data.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

using vak::MsgLevel;

// The state as the mappings test it (the server's own state, or the
// translated one).
bool state_is(const db_diag& diag, const char* state) {
  if (std::strcmp(diag.sqlstate, state) == 0) return true;
  const char* tested = db_tested_state(diag.sqlstate);
  return tested != nullptr && std::strcmp(tested, state) == 0;
}

// The states the server gives while it parses a statement's text (before
// anything runs): what a failed prepare reports.
bool is_parse_failure(const db_diag& diag) {
  return state_is(diag, sqlstate::kOdbcTableNotFound) || state_is(diag, sqlstate::kOdbcColumnNotFound) ||
         state_is(diag, sqlstate::kOdbcSyntaxError) || state_is(diag, sqlstate::kSyntaxError) ||
         state_is(diag, sqlstate::kOrderByColumnNotSelected);
}

// A failed prepare: mapped states leave the stream's error record as it
// was, but for a statement the database could not read, whose text says
// where.
int prepare_failure_of(db_stream* stream, const db_diag& diag) {
  if (state_is(diag, sqlstate::kOdbcTableNotFound)) return vak::VK_TABLE_NOEXIST;
  if (state_is(diag, sqlstate::kSyntaxErrorOrAccessRule))
    return db_refuse_by_database(stream->connection, stream, diag);
  if (state_is(diag, sqlstate::kOdbcColumnNotFound)) return vak::VK_ATTR_NOEXIST;
  db_record_stream_dbms_error(stream, diag);
  if (!(state_is(diag, sqlstate::kOdbcSyntaxError) || state_is(diag, sqlstate::kSyntaxError) ||
        state_is(diag, sqlstate::kOrderByColumnNotSelected)))
    return vak::VK_DBMS_ERROR;
  // The record answers the status given, with the database's text.
  if (db_xerr* kept = db_stream_xerr(stream)) kept->code = vak::VK_INVALID_SQL;
  return vak::VK_INVALID_SQL;
}

int prepare_failure(db_stream* stream, SQLHSTMT* handle, int code) {
  const db_diag diag = db_get_diag_rec(stream->connection, handle, code);
  db_close_cursor(handle);
  return prepare_failure_of(stream, diag);
}

// A failed execution: the statement ran (or failed to start) in the server.
int execute_failure_of(db_stream* stream, const db_diag& diag) {
  db_record_stream_dbms_error(stream, db_stream_refusal_of(diag));
  if (state_is(diag, sqlstate::kOdbcTableNotFound) || state_is(diag, sqlstate::kUndefinedObject))
    return vak::VK_TABLE_NOEXIST;
  if (state_is(diag, sqlstate::kOdbcSyntaxError)) return vak::VK_INVALID_SQL;
  return vak::VK_DBMS_ERROR;
}

// Allocates the statement handle and hands the text to the driver. The
// driver sends nothing yet: the server sees the text when the statement is
// described or executed.
int prepare_text(db_stream* stream, const std::string& sql) {
  db_stream_data* d = db_data(stream);
  db_stream_release_fetch(stream);
  stream->statement_text = sql;
  if (const int r = db_open_cursor(stream->connection, stream, &d->query); r != 0) return r;
  // Rows are read forward once: a forward-only cursor lets the driver hold
  // one block of the server cursor, not the whole result.
  SQLRETURN r = SQLSetStmtAttr(d->query, SQL_ATTR_CURSOR_TYPE,
                               reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
  // The driver reads a SELECT through a server cursor, sending the text
  // with its own statements behind it (";fetch ..."): a line comment on the
  // text's last line would take them in, so such a line is ended.
  std::string text = sql;
  if (const size_t comment = text.rfind("--");
      comment != std::string::npos && text.find_first_of("\r\n", comment) == std::string::npos)
    text += '\n';
  if (SQL_SUCCEEDED(r)) r = SQLPrepare(d->query, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  if (!SQL_SUCCEEDED(r)) return prepare_failure(stream, &d->query, r);
  return 0;
}

bool is_spatial(int32_t type) { return type == VK_SHAPE || (type >= 20 && type <= 31); }

}  // namespace

int db_stream_prepare(db_stream* stream, const std::string& sql) {
  if (const int r = prepare_text(stream, sql); r != 0) return r;
  db_stream_data* d = db_data(stream);
  // The driver sends the statement to the server when it is described:
  // a missing table or a syntax error shows here, not at the first fetch.
  SQLSMALLINT columns = 0;
  const SQLRETURN r = SQLNumResultCols(d->query, &columns);
  if (!SQL_SUCCEEDED(r)) return prepare_failure(stream, &d->query, r);
  return 0;
}

int DB_stream_prepare_sql(db_stream* stream, const char* sql, int) {
  if (stream == nullptr || stream->data == nullptr || sql == nullptr) return vak::VK_INVALID_POINTER;
  return db_stream_prepare(stream, sql);
}

namespace {

// Describes the prepared statement: every result column, hidden ones too.
int describe_all(db_stream* stream, int16_t* count, COLUMN_DEF** columns, int32_t** sizes,
                 int16_t** c_types) {
  db_stream_data* d = db_data(stream);
  return db_describe_select_query(stream->connection, stream, &d->query, stream->statement_text.c_str(),
                                  count, columns, sizes, c_types);
}

int32_t hidden_count(const db_stream_data* d) {
  return d->rowid_appended + d->shape_appended + d->companion_appended;
}

// The stored shape form of a feature whose shape holds its points:
// compressed with `entity_mask` (the shape's arrays then hold differences).
// 0; -82; -12.
int stored_form(COMPRESSED_FEATURE* feature, int32_t entity_mask, std::vector<unsigned char>* out) {
  int r = VKS_comp_feature_alloc(feature, feature->shape.num_points, entity_mask, 0);
  if (r == 0) r = VKS_feature_compress(feature, entity_mask);
  if (r == vak::VK_NO_MEMORY) r = vak::VK_OUT_OF_SVMEM;
  if (r != 0) return r;
  const int32_t size = VKS_get_compressed_buffer_size(feature);
  if (size < 0) return size;
  out->assign(static_cast<size_t>(size) + 8, 0);
  unsigned char* q = VKS_encode_varLONG(feature->shape.num_points, out->data());
  VKS_encode_varLONG(feature->shape.entity, q);
  std::memcpy(out->data() + 8, feature->buffer, static_cast<size_t>(size));
  return 0;
}

// A bytea literal of hex digits holding `bytes`.
std::string bytea_literal(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string literal = "'\\x";
  literal.reserve(literal.size() + 2 * bytes.size() + 8);
  for (const unsigned char b : bytes) {
    literal += kDigits[b >> 4];
    literal += kDigits[b & 15];
  }
  literal += "'::bytea";
  return literal;
}

}  // namespace

int DB_stream_describe_sql(db_stream* stream, const REGISTRATION* registration, int16_t* count,
                           COLUMN_DEF** columns, LAYER*** layers) {
  if (stream == nullptr || stream->data == nullptr || count == nullptr || columns == nullptr)
    return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  db_connection_settle_reads(stream->connection);
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);
  *count = 0;
  *columns = nullptr;
  if (layers != nullptr) *layers = nullptr;
  if (d->query == nullptr) return vak::VK_OUT_OF_CONTEXT;
  std::free(d->columns);
  d->columns = nullptr;
  d->column_count = 0;
  int16_t n = 0;
  int32_t* sizes = nullptr;
  int16_t* c_types = nullptr;
  COLUMN_DEF* defs = nullptr;
  const int r = describe_all(stream, &n, &defs, &sizes, &c_types);
  std::free(sizes);
  std::free(c_types);
  if (r != 0) {
    std::free(defs);
    return r;
  }
  n = static_cast<int16_t>(n - hidden_count(d));
  d->columns = defs;
  d->column_count = n;
  d->column_layers.assign(static_cast<size_t>(n), nullptr);
  std::string rowid;
  int16_t rowid_type = 2;
  if (registration != nullptr && (registration->object_flags & VK_REG_ROWID_COLUMN) != 0) {
    rowid = registration->rowid_column;
    rowid_type = (registration->object_flags & VK_REG_ROWID_BY_SYSTEM) != 0 ? 1 : 2;
  }
  bool rowid_found = false;
  // The layer table's registration, looked at once for all columns.
  std::optional<db_registration_lookup> table_registration;
  const auto is_rowid = [&](const char* name) {
    if (!table_registration) table_registration = db_stream_table_registration(stream);
    return db_stream_is_rowid_column(
               stream, name, table_registration->status == 0 ? &table_registration->record : nullptr) != 0;
  };
  // A log file of row-id values names the row id by its target's column.
  std::string log_rowid;
  if (d->auto_log != 0 && (d->auto_log_record.flags & VK_LOG_TABLE_TARGET) != 0)
    log_rowid = d->auto_log_record.registration.rowid_column;
  for (int16_t i = 0; i < n; ++i) {
    if (!log_rowid.empty() && d->rowid_column < 0 && defs[i].type == VK_INTEGER &&
        strcasecmp(defs[i].name, log_rowid.c_str()) == 0)
      d->rowid_column = i;
    COLUMN_DEF& c = defs[i];
    c.rowid_type = 3;
    if (!rowid_found && !rowid.empty() && strcasecmp(c.name, rowid.c_str()) == 0) {
      c.rowid_type = rowid_type;
      rowid_found = true;
      d->rowid_column = i;
    }
    if (c.type == VK_INTEGER && d->rowid_column < 0 && is_rowid(c.name)) d->rowid_column = i;
    if (c.type == VK_INTEGER && stream->rastercolumn_id != 0 &&
        db_stream_is_raster_column(stream, c.name) != 0) {
      c.type = VK_RASTER;
      c.size = 0;
      c.decimal_digits = 0;
    }
    if (i == d->shape_column && (c.type == VK_BLOB || c.type == VK_STRING || is_spatial(c.type))) {
      c.type = VK_SHAPE;
      c.size = 0;
      c.decimal_digits = 0;
      d->column_layers[i] = stream->layer;
    }
  }
  *count = n;
  *columns = defs;
  if (layers != nullptr) *layers = d->column_layers.data();
  return 0;
}

// ---- The search shape ---------------------------------------------------------

int db_make_search_shape(const FgCoordRef* ref, const ENVELOPE& env, std::vector<unsigned char>* out) {
  if (ref == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  double p[4];
  FgsValueToPlane(ref->falsex, ref->xyunits, ref->xyround, ref->xyhalf, env.minx, &p[0]);
  FgsValueToPlane(ref->falsey, ref->xyunits, ref->xyround, ref->xyhalf, env.miny, &p[1]);
  FgsValueToPlane(ref->falsex, ref->xyunits, ref->xyround, ref->xyhalf, env.maxx, &p[2]);
  FgsValueToPlane(ref->falsey, ref->xyunits, ref->xyround, ref->xyhalf, env.maxy, &p[3]);
  COMPRESSED_FEATURE f{};
  int r = FgsShapeInit(ref, &f.shape);
  int32_t mark = 0;
  if (r == 0) {
    if (env.minx == env.maxx && env.miny == env.maxy) {
      r = FgShapeGeneratePoint(1, p, nullptr, nullptr, &f.shape);
      mark = VK_LAYER_POINT;
    } else if (env.minx == env.maxx || env.miny == env.maxy) {
      const double xy[4] = {p[0], p[1], env.minx == env.maxx ? p[0] : p[2],
                            env.minx == env.maxx ? p[3] : p[1]};
      r = FgShapeGenerateSimpleLine(2, 1, nullptr, xy, nullptr, nullptr, &f.shape);
      mark = VK_LAYER_SIMPLE_LINE;
    } else {
      const VK_ENVELOPE box{p[0], p[1], p[2], p[3]};
      r = FgShapeGenerateRectangle(&box, &f.shape);
      mark = VK_LAYER_AREA;
    }
    r = VKS_map_shape_error_to_vak(r);
  }
  if (r == 0) r = stored_form(&f, mark, out);
  VKS_comp_feature_free(&f);
  if (f.shape.coordref != nullptr) FgCoordRefFree(f.shape.coordref);
  return r;
}

namespace {

// The registered row-id column of the layer table, as an appended column.
int append_rowid(db_stream* stream, bool required) {
  db_stream_data* d = db_data(stream);
  if (d->from_text.empty()) return 0;
  const db_registration_lookup found = db_stream_table_registration(stream);
  const int r = found.status;
  const REGISTRATION& reg = found.record;
  if (r != 0 && !(r == vak::VK_TABLE_NOTREGISTERED && !required)) return r;
  if (r != 0 || (reg.object_flags & VK_REG_ROWID_COLUMN) == 0 || !db_is_sql_identifier(reg.rowid_column)) {
    if (!required) return 0;
    VKS_print_debug(
        stderr,
        "There is no registered ROWID requested for this operation on this table. \t\t                       "
        "Please run vaklayer -o alter_reg ... \n");
    return vak::VK_NO_ROWID_COLUMN;
  }
  d->rowid_expr = d->layer_qualifier + "." + reg.rowid_column;
  d->rowid_appended = 1;
  return 0;
}

void append_shape(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  d->shape_appended = 1;
  d->shape_in_select = 1;
  d->companion_expr = d->layer_qualifier + "." + stream->spatial_column + kDbShapeCompanionSuffix;
}

// The log target's registered row-id column, appended for logging.
int append_log_rowid(db_stream* stream) {
  db_stream_data* d = db_data(stream);
  const LOGFILE& log = d->auto_log_record;
  char database[32] = {}, owner[32] = {}, table[160] = {};
  db_split_table_name(stream->connection, log.target_table, stream->user, database, owner, table);
  std::string qualifier = db_stream_qualifier_of(stream, owner, table);
  if (qualifier.empty()) qualifier = d->layer_qualifier;
  const char* rowid = log.registration.rowid_column;
  if (rowid[0] == '\0' || !db_is_sql_identifier(rowid) || qualifier.empty()) return vak::VK_NO_ROWID_COLUMN;
  d->rowid_expr = qualifier + "." + rowid;
  d->rowid_appended = 1;
  return 0;
}

int own_feature(db_stream_data* d) {
  if (d->own_feature == nullptr) {
    d->own_feature = new (std::nothrow) COMPRESSED_FEATURE{};
    if (d->own_feature == nullptr) return vak::VK_OUT_OF_SVMEM;
  }
  d->current = d->own_feature;
  return 0;
}

// The layer's record and the srid its shapes carry in SQL.
int layer_srid(db_stream* stream, LAYER** layer, int32_t* srid) {
  if (const int r = DB_layer_get_info(stream->connection, stream, stream->layer->layer_id, layer); r != 0)
    return r;
  // The srid of a reference without a SPATIAL_REFERENCES row stays the
  // layer's own. Looked up once while the layer stays as it is.
  const LAYER* found_layer = *layer;
  return db_layer_fact(
      stream->connection, found_layer, DB_LAYER_FACT_SEARCH_SRID,
      [&](int32_t* found) {
        *found = found_layer->coordref != nullptr ? found_layer->coordref->srid : 0;
        const int s = db_get_srid(stream->connection, stream, found_layer->coordref, found);
        return s < 0 ? s : 0;
      },
      srid);
}

// The srid the layer's stored shapes carry, asked once per layer cache
// entry.
int shape_srid(db_stream* stream, const LAYER* layer, int32_t* srid) {
  return db_layer_fact(
      stream->connection, layer, DB_LAYER_FACT_SHAPE_SRID,
      [&](int32_t* found) { return db_get_shape_srid(stream->connection, stream, layer, found); }, srid);
}

// The filters' own tests for the statement (db_filter_conditions) in the
// srid of the layer's stored shapes.
int filter_conditions(db_stream* stream, const LAYER* layer, std::string* out) {
  int32_t srid = 0;
  if (const int r = shape_srid(stream, layer, &srid); r != 0) return r;
  return db_filter_conditions(stream, layer->coordref, srid, out);
}

int bind_search_shape(db_stream* stream, const LAYER* layer, int32_t srid, std::string* condition) {
  db_stream_data* d = db_data(stream);
  if (const int r = db_make_search_shape(layer->coordref, d->search, &d->search_shape); r != 0) return r;
  db_shape_columns cols;
  if (const int r = db_shape_to_columns(d->search_shape.data(), d->search_shape.size(), nullptr,
                                        layer->coordref, &cols);
      r != 0)
    return r;
  d->search_wkb = std::move(cols.wkb);
  // The shape goes into the text as a bytea literal of hex digits (nothing
  // else can appear in it), as the driver would put a bound value there
  // itself: a statement without parameters is run at once, where one with
  // a parameter costs two more round trips to the server for its types.
  const std::string literal = bytea_literal(d->search_wkb);
  *condition = "VK_EnvelopesIntersect(" + d->layer_qualifier + "." + stream->spatial_column +
               ", VK_GeomFromVak(" + literal + ",NULL," + std::to_string(srid) + "))";
  return 0;
}

// The area whose rows the filters settle by their envelopes alone, for a
// query whose shape column is hidden: only the rows outside it need their
// shapes read. Each filter's envelope is drawn in by one system unit; a
// filter that is not an envelope test must answer "inside for certain" for
// that rectangle (a rectangular search area under a method that a feature
// inside it satisfies, or fails when the filter must not hold; never an area
// with an island in the rectangle, whose hole the rectangle holds). The area
// is the meet of those rectangles, kept to non-negative system coordinates
// (where the envelope test is the one the decode's envelope gets). Every
// envelope inside it gets the answer the area itself gets from the
// envelope test: it meets every filter's envelope, the envelope tests
// answer alike for it, and the rectangle answers hold for whatever lies
// within the rectangle. That answer (pass or fail, and the filter words)
// is worked out here once. When the SQL envelope test alone decides, the
// area is the whole non-negative range and every row inside passes.
// Empty when a filter is left: every row then brings its shape.
//
// The SQL compares the boxes PostgreSQL keeps in single precision, rounded
// outward: the area in plane units is drawn in by one more system unit and
// by far more than that rounding, so that a box the SQL finds inside it
// converts to system units inside the area.
int plan_decided_area(db_stream* stream, int32_t srid) {
  db_stream_data* d = db_data(stream);
  // The reference the fetch converts shapes with.
  const FgCoordRef* ref = stream->layer->coordref;
  if (d->filter_count <= 0 || d->specs == nullptr || ref == nullptr || ref->xyunits <= 0) return 0;
  int64_t area[4] = {0, 0, INT32_MAX, INT32_MAX};
  const bool all_pass = db_envelope_decides(d);
  for (int16_t i = 0; i < d->filter_count && !all_pass; ++i) {
    const VK_FILTER& f = d->filters[i];
    if (f.filter_type != VK_SHAPE_FILTER || f.shape == nullptr) return 0;
    const ENVELOPE& s = f.shape->shape.envelope;
    if (int64_t{s.maxx} - s.minx < 3 || int64_t{s.maxy} - s.miny < 3) return 0;
    const ENVELOPE inner{s.minx + 1, s.miny + 1, s.maxx - 1, s.maxy - 1};
    if (f.method != SM_ENVP && f.method != SM_ENVP_BY_GRID) {
      const int answer = FgsEnvSect(&d->specs[i], &inner, f.method);
      if (answer < 0) return VKS_map_shape_error_to_vak(answer);
      if (answer != FG_ENVSECT_INSIDE) return 0;
    }
    area[0] = std::max<int64_t>(area[0], inner.minx);
    area[1] = std::max<int64_t>(area[1], inner.miny);
    area[2] = std::min<int64_t>(area[2], inner.maxx);
    area[3] = std::min<int64_t>(area[3], inner.maxy);
  }
  if (area[0] + 2 >= area[2] || area[1] + 2 >= area[3]) return 0;
  if (!all_pass) {
    // The answer of every envelope in the area: the area's own.
    const ENVELOPE e{static_cast<int32_t>(area[0]), static_cast<int32_t>(area[1]),
                     static_cast<int32_t>(area[2]), static_cast<int32_t>(area[3])};
    FILTER_SET set{d->filter_count, d->filters, 0, d->specs};
    CANDIDATE candidate{0, 0, 0, e};
    int32_t survivors = 0, id = 0;
    d->decided_words.assign(static_cast<size_t>(d->filter_count), 0);
    if (const int r = VKS_test_envelopes(1, &candidate, &set, d->decided_words.data(), &survivors, &id);
        r != 0)
      return r;
    d->decided_pass = survivors == 1;
    // No filter may be left to the exact test (the probes above rule it
    // out; checked all the same).
    for (int16_t i = 0; i < d->filter_count && d->decided_pass; ++i)
      if (d->filters[i].method > SM_ENVP_BY_GRID && d->decided_words[static_cast<size_t>(i)] == 0) return 0;
  } else {
    d->decided_pass = true;
    d->decided_words.assign(static_cast<size_t>(d->filter_count), 0);
  }
  // One more system unit in, then the single-precision margin.
  double plane[4];
  for (int k = 0; k < 4; ++k) {
    const double origin = k % 2 == 0 ? ref->falsex : ref->falsey;
    const double unit = static_cast<double>(area[k] + (k < 2 ? 1 : -1));
    plane[k] = unit / ref->xyunits + origin;
  }
  const double margin = 1e-6 * std::max({1.0, std::fabs(plane[0]), std::fabs(plane[1]), std::fabs(plane[2]),
                                         std::fabs(plane[3])});
  plane[0] += margin;
  plane[1] += margin;
  plane[2] -= margin;
  plane[3] -= margin;
  if (!(plane[0] < plane[2] && plane[1] < plane[3])) return 0;
  char text[200];
  std::snprintf(text, sizeof text, "ST_MakeEnvelope(%.17g,%.17g,%.17g,%.17g,%d)", plane[0], plane[1],
                plane[2], plane[3], static_cast<int>(srid));
  d->decided_area = text;
  d->decided_appended = 1;
  return 0;
}

// Plans the decided area of a query whose shape column is hidden; the
// area's srid is the one the search shape carries (the box comparison
// itself does not look at it).
int plan_decided_rows(db_stream* stream, int32_t srid) {
  db_stream_data* d = db_data(stream);
  d->decided_appended = 0;
  d->decided_area.clear();
  if (d->shape_appended == 0 || d->filter_count <= 0 || stream->layer == nullptr) return 0;
  return plan_decided_area(stream, srid);
}

int32_t round8(int32_t n) { return (n + 7) & ~7; }

// The room a row's binary value has in the block: a blob's or a companion
// value's, and the bounds of a shape's (its share of the shape buffer).
constexpr int32_t kBinaryRoom = 256;
// The room of a text in the block from which it is bound as a wide text.
constexpr int32_t kTextRoom = 256;
int32_t binary_room(int32_t share) { return round8(std::clamp(share, 64, 65536)); }
// The most bytes a block of rows takes.
constexpr int64_t kMostBlockBytes = 1 << 20;

bool is_binary(int32_t type) { return type == VK_BLOB || type == VK_SHAPE || (type >= 20 && type <= 31); }

// The C type and the bytes a fixed-size column takes.
bool fixed_layout(int32_t type, int16_t described_c_type, int32_t described_size, int16_t* c_type,
                  int32_t* size) {
  switch (type) {
    case VK_SMALLINT:
      *c_type = SQL_C_SSHORT;
      *size = 2;
      return true;
    case VK_INTEGER:
    case VK_RASTER:
      *c_type = SQL_C_SLONG;
      *size = 4;
      return true;
    case VK_FLOAT:
      *c_type = SQL_C_FLOAT;
      *size = 4;
      return true;
    case VK_DOUBLE:
      *c_type = SQL_C_DOUBLE;
      *size = 8;
      return true;
    case VK_STRING:
      *c_type = SQL_C_CHAR;
      *size = (described_size > 0 ? described_size : 1) + 1;
      return true;
    case VK_DATE_TYPE:
      if (described_c_type == DB_C_DATE) {
        *c_type = SQL_C_TYPE_DATE;
        *size = sizeof(SQL_DATE_STRUCT);
      } else if (described_c_type == DB_C_TIME) {
        *c_type = SQL_C_TYPE_TIME;
        *size = sizeof(SQL_TIME_STRUCT);
      } else {
        *c_type = SQL_C_TYPE_TIMESTAMP;
        *size = sizeof(SQL_TIMESTAMP_STRUCT);
      }
      return true;
    default:
      return false;
  }
}

int execute_failure(db_stream* stream, SQLRETURN code) {
  db_stream_data* d = db_data(stream);
  VKS_message(MsgLevel::kError, "db_execute_sql Execute Error (%d).\n", static_cast<int>(code));
  const db_diag diag = db_get_diag_rec(stream->connection, &d->query, code);
  db_close_cursor(&d->query);
  return execute_failure_of(stream, diag);
}

// A failed first execution of a statement that was never described: the
// server parsed the text only now, so a failure of the text itself (a
// missing table or column, a syntax error) is reported as a failed prepare
// reports it; anything else as a failed execution.
int run_failure(db_stream* stream, SQLRETURN code) {
  db_stream_data* d = db_data(stream);
  const db_diag diag = db_get_diag_rec(stream->connection, &d->query, code);
  db_close_cursor(&d->query);
  if (is_parse_failure(diag)) return prepare_failure_of(stream, diag);
  VKS_message(MsgLevel::kError, "db_execute_sql Execute Error (%d).\n", static_cast<int>(code));
  return execute_failure_of(stream, diag);
}

// A failure found after the statement ran: its cursor is closed, the
// statement stays prepared.
int after_run_failure(db_stream* stream, int code) {
  SQLFreeStmt(db_data(stream)->query, SQL_CLOSE);
  return code;
}

}  // namespace

int db_execute_sql(db_stream* stream, const std::string& condition, bool with_by) {
  db_stream_data* d = db_data(stream);
  d->companion_appended = (d->has_companion && d->shape_in_select != 0) ? 1 : 0;
  // The statement is run first and described from its result: describing
  // an unexecuted statement costs the driver two more round trips to the
  // server (parse and describe) for what the first block of rows carries
  // anyway. Columns may be bound until the first fetch.
  if (const int r = prepare_text(stream, db_stream_statement(stream, condition, with_by)); r != 0) return r;
  const SQLRETURN e = SQLExecute(d->query);
  if (!SQL_SUCCEEDED(e) && e != SQL_NO_DATA) return run_failure(stream, e);

  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int16_t* c_types = nullptr;
  int r = db_describe_select_query(stream->connection, stream, &d->query, stream->statement_text.c_str(),
                                   &count, &defs, &sizes, &c_types);
  if (r != 0) {
    std::free(defs);
    std::free(sizes);
    std::free(c_types);
    return d->query != nullptr ? after_run_failure(stream, r) : r;
  }
  const int32_t callers = count - hidden_count(d);
  d->caller_count = callers;
  int32_t next = callers;
  d->fetch_rowid = d->rowid_appended != 0 ? next++ : d->rowid_column;
  d->fetch_shape = d->shape_appended != 0 ? next++ : d->shape_column;
  d->fetch_companion = d->companion_appended != 0 ? next++ : -1;

  // The shape buffer of a row.
  if (d->shape_in_select != 0) {
    const int32_t array = d->settings.spec[DB_MAXARRAYSIZE];
    d->shape_buffer_size = (stream->layer != nullptr && stream->layer->optimal_array_size > 0)
                               ? stream->layer->optimal_array_size
                               : d->settings.spec[DB_SHAPEPTSBUFSIZE];
    if (d->shape_buffer_size < 8 * array || d->shape_buffer_size <= 0) r = vak::VK_INVALID_SHAPE_BUFFER;
  }
  d->fetch.assign(static_cast<size_t>(count), db_fetch_column{});
  // The rows of a block: the stream's array size. A binary value has its
  // share of the shape buffer per row (a blob or a companion value a fixed
  // room); a longer one is read whole from the driver's row when it is
  // reached (fetch.cpp).
  int32_t rows = std::clamp(d->settings.spec[DB_MAXARRAYSIZE], 1, kDbMaxArraySize);
  int32_t row_bytes = 0;
  for (int16_t i = 0; i < count && r == 0; ++i) {
    db_fetch_column& c = d->fetch[static_cast<size_t>(i)];
    c.type = defs[i].type;
    // The raster column's value is the raster's id, handed out in the
    // caller's raster record.
    if (c.type == VK_INTEGER && i < callers && stream->rastercolumn_id != 0 &&
        db_stream_is_raster_column(stream, defs[i].name) != 0)
      c.type = VK_RASTER;
    if (i == d->fetch_shape) c.type = VK_SHAPE;
    if (i == d->fetch_companion) c.type = VK_BLOB;
    if (i == d->fetch_rowid) c.type = VK_INTEGER;
    c.size = sizes[i];
    if (is_binary(c.type)) {
      c.binary = true;
      c.c_type = SQL_C_BINARY;
      c.size = kBinaryRoom;
      // The shape crosses the driver as the hex text the server sends
      // (two digits a byte), decoded by the fetch: the driver's own
      // conversion to bytes costs several times the rest of a row. Its room
      // holds the text of its share of the shape buffer and a terminator.
      if (i == d->fetch_shape) {
        c.hex = true;
        c.c_type = SQL_C_CHAR;
        c.size = round8(2 * binary_room(d->shape_buffer_size / rows) + 1);
      }
      continue;
    }
    // A wide text has a room of its own in the block, as a binary value has,
    // and is read whole from the driver's row when longer (fetch.cpp).
    if (c.type == VK_STRING && defs[i].size >= kTextRoom) {
      c.c_type = SQL_C_CHAR;
      c.size = kTextRoom;
      c.text_width = defs[i].size;
      c.name = defs[i].name;
      continue;
    }
    if (!fixed_layout(c.type, c_types[i], defs[i].size, &c.c_type, &c.size)) {
      VKS_message(MsgLevel::kError, "db_fetch_attr_row() Error in converting database type = %d\n", c.type);
      r = vak::VK_TYPE_CONVERSION;
      break;
    }
    c.bound = true;
    if (c.type == VK_DATE_TYPE) c.name = defs[i].name;  // which a date's refusal names
    // A numeric column's values may lie beyond a double (the driver reads
    // them as an infinity or 0): the fetch checks those against the text.
    if (c.type == VK_DOUBLE) {
      SQLLEN sql_type = 0;
      if (SQL_SUCCEEDED(SQLColAttribute(d->query, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_CONCISE_TYPE,
                                        nullptr, 0, nullptr, &sql_type)) &&
          (sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL)) {
        c.numeric = true;
        c.name = defs[i].name;
      }
    }
    row_bytes += round8(c.size);
  }
  std::free(defs);
  std::free(sizes);
  std::free(c_types);
  if (r != 0) return after_run_failure(stream, r);
  // Every fixed-size value of a row must fit the attribute block.
  if (row_bytes > d->settings.spec[DB_ATTRBUFSIZE]) {
    VKS_message(MsgLevel::kError,
                "db_init_attr_array: a row's columns need %d bytes, more than the attribute buffer's %d\n",
                row_bytes, d->settings.spec[DB_ATTRBUFSIZE]);
    return after_run_failure(stream, vak::VK_ARRAY_BYTES_EXCEEDED);
  }
  // A wide row takes fewer rows a block: the block stays within
  // kMostBlockBytes (one row at least).
  int64_t row_room = 0;
  for (const db_fetch_column& c : d->fetch) row_room += c.size;
  if (row_room > 0 && row_room * rows > kMostBlockBytes)
    rows = static_cast<int32_t>(std::max<int64_t>(1, kMostBlockBytes / row_room));
  size_t block = 0;
  for (db_fetch_column& c : d->fetch) {
    c.offset = static_cast<int32_t>(block);
    block += static_cast<size_t>(round8(c.size * rows));
    c.indicators.assign(static_cast<size_t>(rows), 0);
  }
  d->attributes.assign(block > 0 ? block : 8, 0);
  d->block_rows = rows;
  d->block_fetched = 0;
  d->block_at = -1;
  d->row_status.assign(static_cast<size_t>(rows), 0);
  SQLRETURN b =
      SQLSetStmtAttr(d->query, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  if (SQL_SUCCEEDED(b))
    b = SQLSetStmtAttr(d->query, SQL_ATTR_ROW_ARRAY_SIZE,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0);
  if (SQL_SUCCEEDED(b)) b = SQLSetStmtAttr(d->query, SQL_ATTR_ROW_STATUS_PTR, d->row_status.data(), 0);
  if (SQL_SUCCEEDED(b)) b = SQLSetStmtAttr(d->query, SQL_ATTR_ROWS_FETCHED_PTR, &d->block_fetched, 0);
  for (int16_t i = 0; i < count && SQL_SUCCEEDED(b); ++i) {
    db_fetch_column& c = d->fetch[static_cast<size_t>(i)];
    b = SQLBindCol(d->query, static_cast<SQLUSMALLINT>(i + 1), c.c_type, d->attributes.data() + c.offset,
                   c.size, c.indicators.data());
  }
  if (!SQL_SUCCEEDED(b)) {
    VKS_message(MsgLevel::kError, "db_init_attr_array Define Error (%d).\n", static_cast<int>(b));
    return execute_failure(stream, b);
  }
  d->executed = true;
  d->rejected_valid = false;
  return 0;
}

int DB_stream_execute_query(db_stream* stream, int32_t log_handle, int32_t no_shape, void** values) {
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_stream_data* d = db_data(stream);
  DB_instance_clear_xerr(stream->connection);
  DB_stream_clear_xerr(stream);
  if (d->query_built == 0) return vak::VK_OUT_OF_CONTEXT;
  // A new execution: hidden columns are laid out afresh.
  d->rowid_appended = d->shape_appended = d->companion_appended = d->decided_appended = 0;
  // Filters set after the query may have given it its layer: the hidden
  // columns and the envelope test name the layer table as the query does.
  if (d->layer_qualifier.empty() && stream->layer != nullptr)
    d->layer_qualifier = db_stream_qualifier_of(stream, stream->owner, stream->table);
  if (log_handle > 0) {
    if (d->auto_log == 0 || d->auto_log_handle != log_handle)
      if (const int r = db_stream_open_auto_log(stream, log_handle); r != 0) return r;
    if (d->rowid_column < 0)
      if (const int r = append_log_rowid(stream); r != 0) return r;
  }
  if (d->filter_count > 0 && d->specs == nullptr) {
    const int r = VKS_generate_feature_specs(d->filter_count, d->filters, &d->specs);
    if (r != 0) return r == vak::VK_NO_MEMORY ? vak::VK_OUT_OF_SVMEM : r;
  }
  d->filter_words.assign(static_cast<size_t>(d->filter_count > 0 ? d->filter_count : 1), 0);
  d->current = nullptr;
  if (d->shape_column >= 0 && values != nullptr)
    d->current = static_cast<COMPRESSED_FEATURE*>(values[d->shape_column]);
  d->held_valid = false;

  std::string condition;
  if (d->search_active != 0 && stream->layer != nullptr) {
    if (d->current == nullptr)
      if (const int r = own_feature(d); r != 0) return r;
    if (d->rowid_column < 0)
      if (const int r = append_rowid(stream, true); r != 0) return r;
    if (d->shape_column < 0) append_shape(stream);
    LAYER* layer = nullptr;
    int32_t srid = 0;
    if (const int r = layer_srid(stream, &layer, &srid); r != 0) return r;
    if (const int r = plan_decided_rows(stream, srid); r != 0) return r;
    if (const int r = bind_search_shape(stream, layer, srid, &condition); r != 0) return r;
    std::string tests;
    if (const int r = filter_conditions(stream, layer, &tests); r != 0) return r;
    if (!tests.empty()) condition += " and " + tests;
    d->search_condition = condition;
    d->first_fetch_done = 0;
    d->pending = true;  // runs at the first fetch
    return 0;
  }
  d->search_active = 0;
  if (d->filter_count > 0 && stream->table_count > 0) {
    if (stream->layer == nullptr) return vak::VK_LAYER_REQUIRED;
    if (d->rowid_column < 0)
      if (const int r = append_rowid(stream, true); r != 0) return r;
    if (d->shape_column < 0) {
      append_shape(stream);
      if (const int r = own_feature(d); r != 0) return r;
      const FgCoordRef* ref = stream->layer->coordref;
      if (const int r = plan_decided_rows(stream, ref != nullptr ? ref->srid : 0); r != 0) return r;
    }
    // Without a search envelope (one over the whole layer, a log file's
    // query) the filters' own tests still keep the rows that cannot pass
    // in the server; the by-clause stays.
    if (d->preselect) {
      LAYER* layer = nullptr;
      if (const int r = DB_layer_get_info(stream->connection, stream, stream->layer->layer_id, &layer);
          r != 0)
        return r;
      if (const int r = filter_conditions(stream, layer, &condition); r != 0) return r;
    }
  } else if (stream->layer != nullptr && d->shape_column >= 0 && d->rowid_column < 0) {
    // The row id lets a repeated feature go without decoding; a table
    // without a registered row-id column is read all the same.
    if (const int r = append_rowid(stream, false); r != 0) return r;
  }
  if (d->shape_column >= 0 && d->current == nullptr)
    if (const int r = own_feature(d); r != 0) return r;
  (void)no_shape;
  d->search_condition.clear();
  d->pending = false;
  return db_execute_sql(stream, condition, true);
}
