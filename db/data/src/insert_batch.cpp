// Buffered inserts many rows to a statement. The rows of a buffer are copied
// into the stream's batch as they are decoded and go to the database as one
// "INSERT ... SELECT ... FROM (VALUES (...), (...), ...)" with every row's
// values bound, one round trip for the lot.
//
// Each row keeps the meaning it has when it is inserted alone:
// - a row that cannot be added (its shape cannot be converted, its extent
//   not measured, the auto-log has no row-id column) is not added, and the
//   caller sends the rows before it first;
// - when the statement fails, the database undoes it whole (statement-level
//   rollback), and the rows are then inserted one at a time until the one
//   that fails: the rows before it are in, the failing row is named by its
//   index, and the rows after it are left out;
// - the auto-log gets the ids and the running extent the envelopes of the
//   rows that went in, in row order.
// Commits are the caller's (DB_trans_auto_commit_rows for the rows in).
//
// Statements are kept by row count: a stream whose buffers hold the same
// number of rows prepares one. At most kKeptStatements are kept; the one
// used longest ago goes first.
//
// A text is gathered at its own length into the batch's bytes, as blobs and
// shapes are, never in a slot of its column's width (an unbounded text is
// 1 MiB wide): the bytes cap counts what the rows hold.
//
// A shape's well-known binary, its companion value and a blob travel as hex text
// (decoded by the statement): the driver passes a text parameter on whole,
// but walks a binary one byte by byte for its trace, whether tracing is on
// or not, a quarter of the worker's time on a load of areas.
//
// Where the database's time goes (a load of 100,000 areas of 100 vertices,
// about 63 rows a statement): the statement's own work is at the heap's
// floor. After the first five executions the database keeps a generic plan
// (bind about 0.04 ms), decoding and building the shapes is about a fifth
// of an execution, and the rest is the heap insert. About half of the
// session's time in the database goes to adding pages to the table: an
// INSERT takes its buffers from the whole shared pool (a new session faults
// each buffer page in once and writes every new page out), where a COPY
// reuses a small ring. No form of INSERT takes that ring, so the statement's
// shape cannot remove it; it falls away once a session has touched the pool.
#include "insert_batch.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "dbcore/cli.h"
#include "dbcore/stream.h"
#include "dbcore/transaction.h"
#include "dbdata/edit.h"
#include "edit_state.h"
#include "stream_data.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Rows to one statement: beyond about a thousand the time per row stops
// falling.
constexpr int32_t kMaxRows = 1000;
// PostgreSQL takes at most 65535 parameters a statement; the driver's own
// limits are lower for large values.
constexpr int32_t kMaxParams = 30000;
// The bytes of shapes and texts a batch holds before it is sent.
constexpr size_t kMaxBytes = size_t{8} << 20;
constexpr size_t kKeptStatements = 4;

db_insert_batch* batch_of(db_edit_state* e) {
  if (e->batch == nullptr) e->batch = std::make_unique<db_insert_batch>();
  return e->batch.get();
}

// Parameters of one row in the statement: the markers of its value list.
int32_t params_per_row(const db_edit_state* e) {
  int32_t n = e->companion_param;
  for (size_t i = 0; i < e->params.size(); ++i) {
    if (e->params[i] == 0) continue;
    // A shape's annotation text follows its value.
    n = std::max(n, e->params[i] + (static_cast<int32_t>(i) == e->shape_column ? 1 : 0));
  }
  return n;
}

// The columns of a type in the stream (blobs, texts), each a value of every
// gathered row.
size_t columns_of_type(const db_edit_state* e, int32_t type) {
  size_t n = 0;
  for (int i = 0; i < e->count; ++i) n += e->defs[i].type == type ? 1 : 0;
  return n;
}

// The type a value list gives a column's marker, so that the rows' values
// reach the select list typed (an untyped marker in a value list is text);
// "" for a blob, sent as hex text as a shape is. A row written alone
// binds its values to the column itself, which the database reads them
// as; the value list reads them so where the system's type would change
// them or not be taken: a double or float into a numeric column is read as
// the numeric its digits give (through a double the database would keep
// 15 digits of 17), a text into a column of another kind (an integer wider
// than INTEGER travels as text) as that column's type.
std::string marker_type(const COLUMN_DEF& def, const db_edit_column_type* target) {
  if (target != nullptr && !target->name.empty()) {
    if ((def.type == VK_DOUBLE || def.type == VK_FLOAT) && target->name == "numeric") return target->name;
    if (def.type == VK_STRING && !target->text) return target->name;
  }
  switch (def.type) {
    case VK_SMALLINT:
      return "smallint";
    case VK_INTEGER:
    case VK_RASTER:
      return "integer";
    case VK_FLOAT:
      return "real";
    case VK_DOUBLE:
      return "double precision";
    case VK_STRING:
      return "varchar";
    case VK_DATE_TYPE:
      return "timestamp";
    case VK_BLOB:
      return "";
    default:
      return "bytea";
  }
}

// The shape item of the gathered rows' statement. A layer of one kind has a
// constructor that checks the shape's kind; its body holds a subquery, so
// the database cannot fold it into the statement and runs it as a function
// call of its own for every row (about 4 us a row, a third of a point
// load's time in the database). A shape whose well-known binary header
// names the layer's kind (the little-endian ISO form the server writes)
// passes that check anyway: it takes the plain constructor, which the
// database folds in, made a collection for a multipart layer as the typed
// constructor makes it. Every other value (NULL, another kind or byte
// order, bytes too short for a header) goes to the typed constructor, which
// answers it as it answers a row inserted alone.
std::string shape_item(const db_edit_state* e, const std::string& wkb, const std::string& anno) {
  std::string typed = e->constructor;
  const size_t at = typed.find("?,?");
  if (at != std::string::npos) typed.replace(at, 3, wkb + ", " + anno);
  const int32_t kind = e->constructor_kind;  // 1 point, 3 line, 5 area; +6 multipart; 0 any
  if (kind <= 0 || kind > 11) return typed;
  const bool multipart = kind > 6;
  const int32_t one = ((multipart ? kind - 6 : kind) + 1) / 2;  // its well-known binary code: 1, 2, 3
  std::string headers;
  for (const int32_t code : {one, multipart ? one + 3 : 0}) {
    if (code == 0) continue;
    for (const int32_t dims : {0, 1000, 2000, 3000}) {  // plain, z, measures, both
      const int32_t t = code + dims;
      char hex[16];
      std::snprintf(hex, sizeof hex, "01%02x%02x0000", t & 0xff, t >> 8);
      headers += std::string(headers.empty() ? "" : ", ") + "pg_catalog.decode('" + hex + "', 'hex')";
    }
  }
  std::string plain =
      "VK_GeomFromVak(" + wkb + ", " + anno + ", " + std::to_string(e->constructor_srid) + ")";
  if (multipart) plain = "ST_Multi(" + plain + ")";
  return "CASE WHEN substring(" + wkb + " FROM 1 FOR 5) IN (" + headers + ") THEN " + plain + " ELSE " +
         typed + " END";
}

// The base types of the target's columns the statement names, into the
// batch's marker types. 0 or -51.
int learn_marker_types(db_stream* stream, db_edit_state* e) {
  db_insert_batch* b = batch_of(e);
  std::vector<db_edit_column_type> found;
  if (const int r = db_edit_column_types(stream, e, &found); r != 0) return r;
  b->marker_types.assign(static_cast<size_t>(e->count), std::string());
  for (int i = 0; i < e->count; ++i)
    b->marker_types[static_cast<size_t>(i)] = marker_type(e->defs[i], &found[static_cast<size_t>(i)]);
  return 0;
}

// "INSERT INTO <target>  (<columns>) SELECT <items> FROM (VALUES (...), ...)
// AS v (p1, p2, ...)": the rows' values as a value list of typed markers,
// the shape built by the layer's constructor once in the select list (a
// constructor in every row would be planned once per row).
std::string batch_text(const db_edit_state* e, int32_t rows) {
  const int32_t per_row = params_per_row(e);
  // A marker's type; "" for a value sent as hex text.
  std::vector<std::string> types(static_cast<size_t>(per_row) + 1, "");
  std::string items;
  const auto column = [](int param) { return "v.p" + std::to_string(param); };
  for (size_t i = 0; i < e->params.size(); ++i) {
    const int param = e->params[i];
    if (param == 0) continue;
    if (!items.empty()) items += ", ";
    if (static_cast<int32_t>(i) == e->shape_column) {
      // The shape's value and its annotation text.
      items += shape_item(e, column(param), column(param + 1));
      types[static_cast<size_t>(param) + 1] = "text";
    } else {
      items += column(param);
      types[static_cast<size_t>(param)] = e->batch->marker_types[i];
    }
  }
  if (e->companion_param > 0) items += ", " + column(e->companion_param);
  if (e->insert_state > 0) items += ", " + std::to_string(e->insert_state);
  std::string tuple = "(";
  for (int32_t m = 1; m <= per_row; ++m) {
    const std::string& type = types[static_cast<size_t>(m)];
    if (m > 1) tuple += ", ";
    tuple += type.empty() ? "pg_catalog.decode(?::text, 'hex')" : "?::" + type;
  }
  tuple += ")";
  std::string sql = e->insert_head + "SELECT " + items + " FROM (VALUES ";
  sql.reserve(sql.size() + static_cast<size_t>(rows) * (tuple.size() + 2) +
              16 * static_cast<size_t>(per_row));
  for (int32_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += tuple;
  }
  sql += ") AS v (";
  for (int32_t m = 1; m <= per_row; ++m) sql += (m > 1 ? ", p" : "p") + std::to_string(m);
  return sql + ")";
}

// The statement for `rows` rows, prepared on first use. 0 or -51.
int statement_for(db_stream* stream, db_edit_state* e, int32_t rows, SQLHSTMT* out) {
  db_insert_batch* b = batch_of(e);
  ++b->uses;
  for (db_insert_batch::Prepared& p : b->statements) {
    if (p.rows == rows) {
      p.last_use = b->uses;
      *out = p.statement;
      return 0;
    }
  }
  if (b->statements.size() >= kKeptStatements) {
    auto oldest = std::min_element(b->statements.begin(), b->statements.end(),
                                   [](const auto& x, const auto& y) { return x.last_use < y.last_use; });
    db_close_cursor(&oldest->statement);
    b->statements.erase(oldest);
  }
  if (b->marker_types.size() != static_cast<size_t>(e->count))
    if (const int r = learn_marker_types(stream, e); r != 0) return r;
  std::string sql = batch_text(e, rows);
  db_insert_batch::Prepared p;
  p.rows = rows;
  p.last_use = b->uses;
  if (const int r = db_open_cursor(stream->connection, stream, &p.statement); r != 0) return r;
  // The driver sends the text with the first execute; errors show there.
  if (!SQL_SUCCEEDED(SQLPrepare(p.statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) {
    const int code = db_edit_dbms_error(stream, &p.statement, "DB_stream_insert_batch_execute", -1);
    db_close_cursor(&p.statement);
    return code;
  }
  b->statements.push_back(p);
  *out = p.statement;
  return 0;
}

// The two digits of each byte value, one table look-up a byte (a shape's
// bytes are most of what a load of areas sends).
constexpr std::array<std::array<unsigned char, 2>, 256> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<std::array<unsigned char, 2>, 256> pairs{};
  for (size_t b = 0; b < pairs.size(); ++b)
    pairs[b] = {static_cast<unsigned char>(kDigits[b >> 4]), static_cast<unsigned char>(kDigits[b & 15])};
  return pairs;
}();

// Appends bytes as hex text and a zero behind it; gives the text's place,
// and its length as the indicator (SQL_NULL_DATA stays).
void append_hex(std::vector<unsigned char>* out, std::span<const unsigned char> bytes, size_t* at,
                SQLLEN* indicator) {
  *at = out->size();
  if (*indicator == SQL_NULL_DATA) return;
  const size_t from = out->size();
  out->resize(from + 2 * bytes.size() + 1);
  unsigned char* p = out->data() + from;
  for (const unsigned char byte : bytes) {
    std::memcpy(p, kHexPairs[byte].data(), 2);
    p += 2;
  }
  *p = 0;
  *indicator = static_cast<SQLLEN>(2 * bytes.size());
}

// Binds a value held as hex text in the batch's bytes.
SQLRETURN bind_hex(SQLHSTMT statement, SQLUSMALLINT marker, db_insert_batch* b, size_t at,
                   SQLLEN* indicator) {
  static char none = 0;
  char* text = *indicator > 0 ? reinterpret_cast<char*>(b->bytes.data() + at) : &none;
  return SQLBindParameter(statement, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                          static_cast<SQLULEN>(std::max<SQLLEN>(*indicator, 1)), 0, text,
                          std::max<SQLLEN>(*indicator, 0) + 1, indicator);
}

// Binds rows [first, first + rows) of the batch to the statement's markers.
// 0 or -51.
int bind_rows(db_stream* stream, db_edit_state* e, SQLHSTMT statement, int32_t first, int32_t rows) {
  db_insert_batch* b = e->batch.get();
  const int32_t per_row = params_per_row(e);
  const size_t blob_count = columns_of_type(e, VK_BLOB);
  const size_t text_count = columns_of_type(e, VK_STRING);
  static unsigned char none = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const auto row = static_cast<size_t>(first + k);
    const int32_t base = k * per_row;
    unsigned char* slots = b->slots.data() + row * b->row_size;
    SQLLEN* indicators = b->indicators.data() + row * static_cast<size_t>(e->count);
    db_insert_batch::Blob* blobs = b->blobs.data() + row * blob_count;
    db_insert_batch::Text* texts = b->texts.data() + row * text_count;
    for (int i = 0; i < e->count; ++i) {
      const int param = e->params[static_cast<size_t>(i)];
      // Every text column has its value in every row, in the statement or not.
      db_insert_batch::Text* text = e->defs[i].type == VK_STRING ? texts++ : nullptr;
      if (param == 0) continue;
      const auto p = static_cast<SQLUSMALLINT>(base + param);
      SQLRETURN r = SQL_SUCCESS;
      db_param_form f{};
      if (i == e->shape_column) {
        db_insert_batch::Shape& s = b->shapes[row];
        r = bind_hex(statement, p, b, s.wkb_at, &s.wkb_indicator);
        if (SQL_SUCCEEDED(r)) {
          auto* text = reinterpret_cast<char*>(s.anno_indicator > 0 ? b->bytes.data() + s.anno_at : &none);
          r = SQLBindParameter(statement, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                               SQL_VARCHAR, 255, 0, text, std::max<SQLLEN>(s.anno_indicator, 0) + 1,
                               &s.anno_indicator);
        }
        if (SQL_SUCCEEDED(r) && e->companion_param > 0)
          r = bind_hex(statement, static_cast<SQLUSMALLINT>(base + e->companion_param), b, s.extra_at,
                       &s.extra_indicator);
      } else if (e->defs[i].type == VK_BLOB) {
        db_insert_batch::Blob& blob = *blobs++;
        r = bind_hex(statement, p, b, blob.at, &blob.indicator);
      } else if (text != nullptr) {
        auto* value =
            reinterpret_cast<const char*>(text->indicator >= 0 ? b->bytes.data() + text->at : &none);
        r = db_edit_bind_text(statement, p, e->defs[i], value,
                              static_cast<size_t>(std::max<SQLLEN>(text->indicator, 0)) + 1,
                              &text->indicator);
      } else if (db_edit_fixed_form(e->defs[i], &f)) {
        r = SQLBindParameter(statement, p, SQL_PARAM_INPUT, f.c_type, f.sql_type, f.size, f.digits,
                             slots + e->offsets[static_cast<size_t>(i)] + f.value_offset, f.length,
                             &indicators[i]);
      } else {
        return vak::VK_WRONG_COLUMN_TYPE;
      }
      if (!SQL_SUCCEEDED(r)) return db_edit_dbms_error(stream, &statement, "S_bind_column Bind", r);
    }
  }
  return 0;
}

// What rows [0, rows) leave behind once they are in: their auto-log ids and
// their envelopes. 0 or the log's code.
int rows_in(db_stream* stream, db_insert_batch* b, int32_t rows) {
  for (int32_t k = 0; k < rows; ++k) {
    const auto i = static_cast<size_t>(k);
    if (const int r = db_insert_log_add(stream, b->log_ids[i]); r != 0) return r;
    db_stream_merge_envelope(stream, b->extents[i]);
  }
  return 0;
}

}  // namespace

db_insert_batch::~db_insert_batch() { drop_statements(); }

void db_insert_batch::clear_rows() {
  rows = 0;
  slots.clear();
  indicators.clear();
  shapes.clear();
  blobs.clear();
  texts.clear();
  bytes.clear();
  extents.clear();
  log_ids.clear();
}

void db_insert_batch::drop_statements() {
  for (Prepared& p : statements) db_close_cursor(&p.statement);
  statements.clear();
  marker_types.clear();
}

int DB_stream_insert_batch_possible(db_stream* stream) {
  if (stream == nullptr || stream->data == nullptr) return 0;
  const db_edit_state* e = db_edits(stream);
  if (e->statement == nullptr || !e->array_mode || e->insert_head.empty()) return 0;
  return 1;
}

int32_t DB_stream_insert_batch_room(db_stream* stream) {
  if (DB_stream_insert_batch_possible(stream) == 0) return 0;
  db_edit_state* e = db_edits(stream);
  const db_insert_batch* b = batch_of(e);
  // The rows' slots count too (the fixed-size values; texts are in bytes).
  if (b->bytes.size() >= kMaxBytes || b->slots.size() >= kMaxBytes) return 0;
  const int32_t per_row = std::max(params_per_row(e), 1);
  int32_t most = std::min(kMaxRows, kMaxParams / per_row);
  most = std::min(most, DB_trans_rows_before_commit(stream->connection));
  return std::max(most - b->rows, 0);
}

int32_t DB_stream_insert_batch_rows(db_stream* stream) {
  if (stream == nullptr || stream->data == nullptr) return 0;
  const db_edit_state* e = db_edits(stream);
  return e->batch != nullptr ? e->batch->rows : 0;
}

int DB_stream_insert_batch_add(db_stream* stream, const int16_t* null_flags, void* const* values,
                               int32_t log_handle) {
  if (stream == nullptr || stream->data == nullptr || null_flags == nullptr || values == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  if (DB_stream_insert_batch_room(stream) <= 0) return vak::VK_INVALID_PARAM_VALUE;
  db_edit_state* e = db_edits(stream);
  db_insert_batch* b = batch_of(e);
  if (const int r = db_insert_log_use(stream, log_handle); r != 0) return r;
  int32_t log_id = -1;
  if (const int r = db_insert_log_id(stream, null_flags, values, &log_id); r != 0) return r;
  VK_ENVELOPE extent{};
  if (const int r = db_edit_row_extent(stream, null_flags, values, &extent); r != 0) return r;
  // The row's values in the form the single-row statement binds.
  if (const int r = db_edit_copy_row(stream, null_flags, values); r != 0) return r;

  b->row_size = e->row.size();
  b->slots.insert(b->slots.end(), e->row.begin(), e->row.end());
  b->indicators.insert(b->indicators.end(), e->indicators.begin(), e->indicators.end());
  db_insert_batch::Shape shape;
  if (e->shape_column >= 0 && e->params[static_cast<size_t>(e->shape_column)] != 0) {
    shape.wkb_indicator = e->wkb_indicator;
    shape.extra_indicator = e->extra_indicator;
    append_hex(&b->bytes, e->shape.wkb, &shape.wkb_at, &shape.wkb_indicator);
    append_hex(&b->bytes, e->shape.extra, &shape.extra_at, &shape.extra_indicator);
    // The text goes with its length (and a zero behind it).
    shape.anno_at = b->bytes.size();
    b->bytes.insert(b->bytes.end(), e->anno.begin(), e->anno.end());
    b->bytes.push_back(0);
    shape.anno_indicator =
        e->anno_indicator == SQL_NULL_DATA ? SQL_NULL_DATA : static_cast<SQLLEN>(e->anno.size());
  }
  b->shapes.push_back(shape);
  // Blobs as hex text, NULL and empty ones as they are (the copy checked
  // their sizes); a blob outside the statement keeps its place.
  for (int i = 0; i < e->count; ++i) {
    if (e->defs[i].type != VK_BLOB) continue;
    db_insert_batch::Blob blob;
    blob.indicator = e->indicators[static_cast<size_t>(i)];
    BLOB_DATA data{};
    std::memcpy(&data, e->row.data() + e->offsets[static_cast<size_t>(i)], sizeof data);
    const auto* from = reinterpret_cast<const unsigned char*>(data.data);
    append_hex(&b->bytes, {from, from != nullptr ? static_cast<size_t>(std::max(data.size, 0)) : 0}, &blob.at,
               &blob.indicator);
    b->blobs.push_back(blob);
  }
  // Texts at their own length, each with a zero behind it.
  for (int i = 0; i < e->count; ++i) {
    if (e->defs[i].type != VK_STRING) continue;
    db_insert_batch::Text text;
    text.indicator = e->indicators[static_cast<size_t>(i)];
    text.at = b->bytes.size();
    if (text.indicator >= 0) {
      const std::string& value = e->texts[static_cast<size_t>(i)];
      b->bytes.insert(b->bytes.end(), value.begin(), value.end());
      b->bytes.push_back(0);
    }
    b->texts.push_back(text);
  }
  b->extents.push_back(extent);
  b->log_ids.push_back(log_id);
  ++b->rows;
  return 0;
}

int DB_stream_insert_batch_execute(db_stream* stream, int32_t* inserted, int32_t* failed_row) {
  if (inserted != nullptr) *inserted = 0;
  if (failed_row != nullptr) *failed_row = -1;
  if (stream == nullptr || stream->data == nullptr) return vak::VK_INVALID_POINTER;
  db_edit_state* e = db_edits(stream);
  db_insert_batch* b = e->batch.get();
  if (b == nullptr || b->rows == 0) return 0;
  DB_stream_clear_xerr(stream);
  const int32_t rows = b->rows;

  SQLHSTMT statement = nullptr;
  int rc = statement_for(stream, e, rows, &statement);
  if (rc == 0) rc = bind_rows(stream, e, statement, 0, rows);
  if (rc == 0 && SQL_SUCCEEDED(SQLExecute(statement))) {
    rc = rows_in(stream, b, rows);
    if (rc == 0 && inserted != nullptr) *inserted = rows;
    if (rc != 0 && failed_row != nullptr) *failed_row = 0;
    b->clear_rows();
    return rc;
  }
  DB_stream_clear_xerr(stream);

  // The statement failed and was undone: the rows go one at a time, up to
  // the one that fails.
  int32_t done = 0;
  rc = 0;
  for (; done < rows && rc == 0; ++done) {
    rc = statement_for(stream, e, 1, &statement);
    if (rc == 0) rc = bind_rows(stream, e, statement, done, 1);
    if (rc != 0) break;
    if (const SQLRETURN x = SQLExecute(statement); !SQL_SUCCEEDED(x)) {
      const auto row = static_cast<size_t>(done);
      rc = db_edit_row_dbms_error(stream, &statement, "DB_stream_execute_insert_table",
                                  b->slots.data() + row * b->row_size,
                                  b->indicators.data() + row * static_cast<size_t>(e->count));
      break;
    }
  }
  if (const int r = rows_in(stream, b, done); r != 0 && rc == 0) rc = r;
  b->clear_rows();
  if (rc != 0) {
    e->drop_statement();
    if (failed_row != nullptr) *failed_row = done;
  }
  if (inserted != nullptr) *inserted = done;
  return rc;
}
