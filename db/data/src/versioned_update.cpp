// Versioned updates: the rows a state sees are read through the versioned
// source as (row id, state) pairs; a version of the state itself is updated
// in place in the adds table, any other is copied into the adds table as
// the state's version (inside the database: every column whole), hidden by
// a deletes row, and then updated in place like the state's own.
#include <sqlext.h>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/reader_srid.h"
#include "dbcatalog/state_fold.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/query_text.h"
#include "dbcore/stream.h"
#include "dbdata/edit.h"
#include "dbdata/stream.h"
#include "dbdata/versioned_edit.h"
#include "edit_state.h"
#include "stream_data.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "versioned_edit_state.h"

namespace {

// Prepares sql with `count` int32 input parameters bound to the statement's
// values. 0 or the prepare's mapped failure.
int prepare_ints(db_stream* stream, db_int_statement* s, const std::string& sql, int count) {
  // A handle already there means the statement was prepared earlier, so the call does nothing and
  // the new text in sql is not looked at.
  if (s->handle != nullptr) return 0;
  if (const int r = db_open_cursor(stream->connection, stream, &s->handle); r != 0) return r;
  // The addresses of s->values and s->indicators are bound, not their contents: a run stores its
  // numbers in values and SQLExecute reads them then. The struct must therefore stay where it is
  // for as long as the handle lives.
  SQLRETURN p = SQLPrepare(s->handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  for (int i = 0; i < count && SQL_SUCCEEDED(p); ++i) {
    s->indicators[i] = 4;
    p = SQLBindParameter(s->handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG,
                         SQL_INTEGER, 0, 0, &s->values[i], 4, &s->indicators[i]);
  }
  // ODBC lets a driver put off reporting a bad statement at SQLPrepare. Asking for the parameter
  // count, whose result is dropped, can bring such an error out here, where it is still mapped as
  // a prepare failure.
  SQLSMALLINT ignored = 0;
  if (SQL_SUCCEEDED(p)) p = SQLNumParams(s->handle, &ignored);
  if (!SQL_SUCCEEDED(p)) {
    const int code = db_edit_prepare_error(stream, &s->handle);
    db_close_cursor(&s->handle);
    return code;
  }
  return 0;
}

// Runs a prepared statement; *rows (may be null) gets the rows it touched.
int run_ints(db_stream* stream, db_int_statement* s, const char* routine, SQLLEN* rows) {
  const SQLRETURN x = SQLExecute(s->handle);
  SQLLEN n = 0;
  // SQL_NO_DATA is how ODBC 3 reports a searched insert or update that touched no row, so it
  // counts as success with n left at 0.
  if (x != SQL_NO_DATA && !SQL_SUCCEEDED(x)) {
    // The error is recorded before SQLFreeStmt, because the next ODBC call on a handle discards
    // the diagnostics of the last one.
    const int code = db_edit_dbms_error(stream, &s->handle, routine, x);
    SQLFreeStmt(s->handle, SQL_CLOSE);
    return code;
  }
  // A row count the driver cannot give is taken as 0, which update_row turns into "no rows
  // updated" for a copy. SQL_CLOSE then ends the execution but keeps the prepared text and the
  // bound parameters for the next run.
  if (x != SQL_NO_DATA && !SQL_SUCCEEDED(SQLRowCount(s->handle, &n))) n = 0;
  SQLFreeStmt(s->handle, SQL_CLOSE);
  if (rows != nullptr) *rows = n;
  return 0;
}

// The caller's value of an id column as int32 (floats truncated toward 0).
int id_value(const COLUMN_DEF& def, int16_t flag, const void* value, int32_t* out) {
  // A null id can name no row, whether it comes as flag 1 or as a null pointer.
  if (flag == 1 || value == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  switch (def.type) {
    case VK_SMALLINT: {
      int16_t v = 0;
      // Copied bytewise, since the caller's untyped pointer need not be aligned for the type; the
      // other cases do the same.
      std::memcpy(&v, value, 2);
      *out = v;
      return 0;
    }
    case VK_INTEGER:
      std::memcpy(out, value, 4);
      return 0;
    // Truncation drops the fraction on either side of zero: 7.9 gives 7 and -7.9 gives -7.
    case VK_FLOAT: {
      float v = 0;
      std::memcpy(&v, value, 4);
      *out = static_cast<int32_t>(std::trunc(v));
      return 0;
    }
    case VK_DOUBLE: {
      double v = 0;
      std::memcpy(&v, value, 8);
      *out = static_cast<int32_t>(std::trunc(v));
      return 0;
    }
    default:
      return vak::VK_INVALID_PARAM_VALUE;
  }
}

// Common part of the four inits.
int init_common(db_stream* stream, const REGISTRATION* reg, int16_t count, const COLUMN_DEF* columns,
                db_versioned_edit** out) {
  // These checks, and the identifier checks below, come before the reset, so an init they refuse
  // leaves the stream's former edit in place.
  if (stream == nullptr || stream->data == nullptr || reg == nullptr || count <= 0 || columns == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  // Both names are later written into SQL text, where no parameter can stand for them, so only
  // plain identifiers are accepted.
  if (!db_is_sql_identifier(reg->rowid_column) || !db_is_sql_identifier(reg->table_name))
    return vak::VK_INVALID_PARAM_VALUE;
  db_versioned_edit* v = db_versioned_edits_reset(stream);
  if (v == nullptr) return vak::VK_OUT_OF_SVMEM;
  // The column definitions are copied, so the caller's array may go away after the init. set_count
  // starts as all of them; the by-id and ordered inits lower it by one, as their last column is
  // the row id and not a value to write.
  v->caller.assign(columns, columns + count);
  v->set_count = count;
  std::snprintf(stream->database, sizeof stream->database, "%s", reg->database_name);
  std::snprintf(stream->owner, sizeof stream->owner, "%s", reg->table_owner);
  std::snprintf(stream->table, sizeof stream->table, "%s", reg->table_name);
  *out = v;
  return 0;
}

// The table's layer, for a registration with one.
int find_layer(db_stream* stream, const REGISTRATION* reg, LAYER** out) {
  *out = nullptr;
  // A table without a layer is no error: *out stays null, and prepare_in_place then skips all
  // shape handling.
  if ((reg->object_flags & VK_REG_HAS_LAYER) == 0) return 0;
  // A layer already set on the stream is used as it is, which saves the lookup by owner.table.
  if (stream->layer != nullptr) {
    *out = stream->layer;
    return 0;
  }
  const std::string table = std::string(reg->table_owner) + "." + reg->table_name;
  return DB_layer_get_info_by_table_name(stream->connection, stream, table.c_str(), nullptr, stream->user,
                                         out);
}

// Prepares the in-place update of the adds table: the written columns
// (the caller's compared columns but the row-id column) set, keyed by row
// id and VAK_STATE_ID.
int prepare_in_place(db_stream* stream, db_versioned_edit* v) {
  // A set in_place counts as fully built. That is why prepare deletes and clears it after a
  // failure; a half-built one would otherwise pass for ready on the next try.
  if (v->in_place != nullptr) return 0;
  db_stream* sub = nullptr;
  if (const int r = DB_stream_init(&sub, stream->connection, stream->user, db_data(stream)->settings); r != 0)
    return r;
  // Stored in v at once, before anything below can fail, so that the error paths have an owner for
  // the stream: prepare or the destructor frees it.
  v->in_place = sub;
  db_edit_state* e = db_edits(sub);
  if (e == nullptr) return vak::VK_OUT_OF_SVMEM;
  e->target = v->names.adds;
  // The adds name is split at its first dot, e.g. "gis.a12" into owner "gis" and table "a12";
  // without a dot the owner is left empty.
  const size_t dot = v->names.adds.find('.');
  std::snprintf(sub->owner, sizeof sub->owner, "%s",
                dot == std::string::npos ? "" : v->names.adds.substr(0, dot).c_str());
  std::snprintf(sub->table, sizeof sub->table, "%s",
                (dot == std::string::npos ? v->names.adds : v->names.adds.substr(dot + 1)).c_str());
  e->layer = v->layer;
  if (v->layer != nullptr) {
    db_stream_set_layer_info(sub, v->layer);
    std::snprintf(sub->spatial_column, sizeof sub->spatial_column, "%s", v->layer->spatial_column);
  }
  const std::string rowid = vak::ascii_lower(v->names.rowid);
  e->columns.clear();
  v->in_place_defs.clear();
  v->set_positions.clear();
  e->shape_column = -1;
  // Three lists grow in step: e->columns, in_place_defs and set_positions, the last one mapping
  // back to the caller's arrays. For caller columns (id, name, shape) with row-id column id,
  // e->columns is name, shape, set_positions is {1, 2}, and shape_column is 1, the index in
  // e->columns and not the caller's 2.
  for (int i = 0; i < v->set_count; ++i) {
    std::string part = db_edit_column_part(v->caller[static_cast<size_t>(i)].name);
    if (part.empty()) return vak::VK_INVALID_IDENTIFIER;
    if (part == rowid) continue;  // a row keeps its id in every version
    if (v->layer != nullptr && v->caller[static_cast<size_t>(i)].type == VK_SHAPE &&
        strcasecmp(part.c_str(), v->layer->spatial_column) == 0)
      e->shape_column = static_cast<int32_t>(e->columns.size());
    e->columns.push_back(part);
    v->in_place_defs.push_back(v->caller[static_cast<size_t>(i)]);
    v->set_positions.push_back(i);
  }
  // Here e->statement stays null, which update_in_place reads as "no column to write" and returns
  // 0.
  if (e->columns.empty()) return 0;  // nothing to write: the copy is the new version
  v->shape_written = e->shape_column >= 0;
  COLUMN_DEF key{};
  std::snprintf(key.name, sizeof key.name, "%s", rowid.c_str());
  key.type = VK_INTEGER;
  key.size = 4;
  // The row id goes in as the last entry, after the columns to set, so that db_edit_copy_row fills
  // it like any other column. The SET loop stops before it, and from here on in_place_defs and
  // e->columns are one longer than set_positions.
  e->columns.push_back(rowid);
  v->in_place_defs.push_back(key);
  if (e->shape_column >= 0) {
    int32_t srid = 0;
    const int r = db_get_shape_srid(stream->connection, sub, v->layer, &srid);
    if (r == 100) return vak::VK_FAILURE;
    if (r != 0) return r;
    db_edit_set_constructor(e, v->layer, srid);
    if (const int c =
            db_edit_companion_exists(sub, e->columns[static_cast<size_t>(e->shape_column)], &e->companion);
        c != 0)
      return c;
  }
  const int last = static_cast<int>(e->columns.size()) - 1;
  // The number returned is that of the row-id marker in the WHERE clause, and the state marker is
  // the next one. With two columns of one marker each, the row id is parameter 3 and the state
  // parameter 4; the markers in the text must keep this order.
  const int key_param = db_edit_number_params(e, last, true);
  std::string sql = "UPDATE " + e->target + " SET";
  for (int i = 0; i < last; ++i)
    sql += " " + e->columns[static_cast<size_t>(i)] + " = " + db_edit_value_item(e, i) + ",";
  if (e->companion_param > 0) sql += " " + e->columns[static_cast<size_t>(e->shape_column)] + "_vkx = ?,";
  // Every SET item ends in a comma, and at least one column is there by now, so the character
  // removed is the last of these commas.
  sql.pop_back();
  sql += " WHERE " + rowid + " = ? AND vak_state_id = ?";
  e->params[static_cast<size_t>(last)] = key_param;
  if (const int r = db_edit_layout(sub, static_cast<int16_t>(v->in_place_defs.size()),
                                   v->in_place_defs.data(), "db_state_update_in_place");
      r != 0)
    return r;
  sub->statement_text = sql;
  if (const int r = db_open_cursor(stream->connection, sub, &e->statement); r != 0) return r;
  SQLRETURN p = SQLPrepare(e->statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
  SQLSMALLINT ignored = 0;
  if (SQL_SUCCEEDED(p)) p = SQLNumParams(e->statement, &ignored);
  if (!SQL_SUCCEEDED(p)) {
    const int code = db_edit_prepare_error(stream, &e->statement);
    e->drop_statement();
    return code;
  }
  if (const int r = db_edit_bind_fixed(sub); r != 0) return r;
  v->row_state_indicator = 4;
  // The state is no column of the layout, so db_edit_bind_fixed does not cover it and it is bound
  // here by hand. v->row_state is read at each execute, so update_in_place sets it first.
  p = SQLBindParameter(e->statement, static_cast<SQLUSMALLINT>(key_param + 1), SQL_PARAM_INPUT, SQL_C_SLONG,
                       SQL_INTEGER, 0, 0, &v->row_state, 4, &v->row_state_indicator);
  if (!SQL_SUCCEEDED(p)) return db_edit_dbms_error(stream, &e->statement, "db_state_update_in_place", p);
  v->in_place_flags.assign(e->columns.size(), 2);
  v->in_place_values.assign(e->columns.size(), nullptr);
  return 0;
}

// Writes the caller's columns over the state's version of the row. 0;
// -1005 when the version is not there; a failure.
int update_in_place(db_stream* stream, db_versioned_edit* v, int32_t row_id, const int16_t* flags,
                    void* const* values) {
  db_edit_state* e = db_edits(v->in_place);
  if (e->statement == nullptr) return 0;  // no column to write
  // A null shape_count marks the first call, which prepares the count statement; later calls only
  // run it again. The id is copied into v->shape_count_id because that address stays bound to the
  // statement, while row_id ends with this call.
  if (v->shape_written) {
    // How many versions carry the row's id; each version holds its own
    // shape, so an in-place write never changes another version's.
    const bool first = v->shape_count == nullptr;
    v->shape_count_id = row_id;
    if (const int r = S_is_shape_multiply_used(
            stream, v->names.table.c_str(), v->names.adds.c_str(), v->names.rowid.c_str(),
            v->layer->spatial_column, &v->shape_count_id, first ? 1 : 0, &v->shape_count, &v->shape_shared);
        r != 0)
      return r;
  }
  // Moves the caller's flags and values from their own positions to those of the update. The
  // arrays have one slot more than set_positions; that last slot is the row-id key, filled just
  // below from v->row_id.
  for (size_t k = 0; k < v->set_positions.size(); ++k) {
    v->in_place_flags[k] = flags[v->set_positions[k]];
    v->in_place_values[k] = values[v->set_positions[k]];
  }
  v->row_id = row_id;
  v->row_state = v->state_id;
  v->in_place_flags.back() = 2;
  v->in_place_values.back() = &v->row_id;
  int r = db_edit_copy_row(v->in_place, v->in_place_flags.data(), v->in_place_values.data());
  if (r == 0) {
    const SQLRETURN x = SQLExecute(e->statement);
    SQLLEN rows = 0;
    if (x != SQL_NO_DATA && !SQL_SUCCEEDED(x)) {
      r = db_edit_dbms_error(stream, &e->statement, "db_state_update_in_place", x);
      e->drop_statement();
      return r;
    }
    if (x != SQL_NO_DATA && !SQL_SUCCEEDED(SQLRowCount(e->statement, &rows))) rows = 0;
    SQLFreeStmt(e->statement, SQL_CLOSE);
    // No row with this id and state was in the adds table. An update with unchanged values still
    // counts its row, so 0 does mean a missing version.
    if (rows == 0) return vak::VK_NO_ROWS_UPDATED;
    // The extent first grows on the inner stream, which knows the adds table's shape column, and
    // is then merged into the caller's stream, so that one shows the envelope of the shapes
    // written.
    r = db_edit_grow_extent(v->in_place, v->in_place_flags.data(), v->in_place_values.data());
    if (r == 0) r = db_stream_merge_envelope(stream, db_stream_running_extent(v->in_place));
  } else if (r == vak::VK_DBMS_ERROR) {
    *db_stream_xerr(stream) = *db_stream_xerr(v->in_place);
  }
  return r == -999 ? vak::VK_OUT_OF_SVMEM : r;
}

// First execute: names, the rows query, the copy and hide statements.
int prepare(db_stream* stream, const REGISTRATION* reg, const MV_QUERY* mv, db_versioned_edit* v) {
  // An empty lineage would leave nothing to put after IN in the rows query, so it is refused
  // before any statement is built. The state id and lineage are taken here only, so they hold for
  // every later execute until a new init.
  if (mv->lineage_sql == nullptr || mv->lineage_sql[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  // The names lookup records a database error on the connection; it is copied to the stream, where
  // callers of the stream functions look for it.
  if (const int r = db_versioned_names_of(stream->connection, reg, &v->names); r != 0) {
    if (r == vak::VK_DBMS_ERROR) db_xerr_copy_to_stream(stream->connection, stream);
    return r;
  }
  if (const int r = find_layer(stream, reg, &v->layer); r != 0) return r;
  v->state_id = mv->state_id;
  const db_versioned_names& n = v->names;
  // Every id reaches the query as a bound value: a literal id list of the
  // where clause, the set-row id, the by-id row and the ordered ids.
  if (const int r = db_where_ids_of(v->where_body, n.rowid, &v->where_ids); r != 0) return r;
  std::string where;
  if (!v->where_ids.body.empty()) where = "(" + v->where_ids.body + ")";
  // Only the where-clause init sets where_body, so in these forms the where ids are empty,
  // db_bind_where_ids has nothing to bind, and parameter 1 is free for the row id. The ordered
  // form uses the same slot for its array.
  if (v->has_fixed_row || v->form == db_versioned_edit::kById) where = n.alias + "." + n.rowid + " = ?";
  if (v->form == db_versioned_edit::kOrdered) where = n.alias + "." + n.rowid + " = ANY (CAST(? AS int4[]))";
  // ORDER BY 1 sorts by row id, and the ordered form depends on it. For the ids {5,2,9} the rows
  // come as 2, 5, 9, whatever order the init was given, so the caller has to execute in ascending
  // row-id order. An id given twice still yields its row once.
  const std::string sql = "SELECT " + n.alias + "." + n.rowid + ", " + n.alias + ".vak_state_id FROM " +
                          db_versioned_rows_sql(n, mv->lineage_sql) + " " + n.alias +
                          (where.empty() ? std::string() : " WHERE " + where) + " ORDER BY 1";
  stream->statement_text = sql;
  if (const int r = db_open_cursor(stream->connection, stream, &v->query); r != 0) return r;
  SQLRETURN p = SQLPrepare(v->query, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (SQL_SUCCEEDED(p)) p = db_bind_where_ids(v->query, 1, &v->where_ids, &v->where_id_lengths);
  if (SQL_SUCCEEDED(p) && (v->has_fixed_row || v->form == db_versioned_edit::kById)) {
    // The set-row form binds its fixed id through the same slot.
    if (v->has_fixed_row) v->expected = v->fixed_row;
    v->expected_indicator = 4;
    p = SQLBindParameter(v->query, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v->expected, 4,
                         &v->expected_indicator);
  }
  if (SQL_SUCCEEDED(p) && v->form == db_versioned_edit::kOrdered) {
    // ordered_ids is bound by address with its length, so the string must not change while the
    // query is in use.
    v->ordered_ids_length = static_cast<SQLLEN>(v->ordered_ids.size());
    p = SQLBindParameter(v->query, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, v->ordered_ids.size(), 0,
                         v->ordered_ids.data(), v->ordered_ids_length, &v->ordered_ids_length);
  }
  SQLSMALLINT ignored = 0;
  if (SQL_SUCCEEDED(p)) p = SQLNumParams(v->query, &ignored);
  if (!SQL_SUCCEEDED(p)) {
    const int code = db_edit_prepare_error(stream, &v->query);
    db_close_cursor(&v->query);
    return code;
  }
  std::string list, from_base, from_adds;
  // Each name brings its own comma, so vak_state_id, or the state's number in the SELECT, can
  // follow directly. For state 7 and columns "a" and "b" this makes INSERT ...
  // ("a","b",vak_state_id) SELECT "a","b",7. The insert lists its columns by name, so the adds
  // table's column order does not matter.
  for (const std::string& c : n.columns) {
    list += c + ",";
  }
  const std::string S = std::to_string(v->state_id);
  int r = prepare_ints(stream, &v->copy_base,
                       "INSERT INTO " + n.adds + " (" + list + "vak_state_id) SELECT " + list + S + " FROM " +
                           n.table + " WHERE " + n.rowid + " = ?",
                       1);
  if (r == 0)
    r = prepare_ints(stream, &v->copy_adds,
                     "INSERT INTO " + n.adds + " (" + list + "vak_state_id) SELECT " + list + S + " FROM " +
                         n.adds + " WHERE " + n.rowid + " = ? AND vak_state_id = ?",
                     2);
  if (r == 0)
    r = prepare_ints(
        stream, &v->hide,
        "INSERT INTO " + n.deletes + " (vak_state_id,vak_deletes_row_id,deleted_at) VALUES (?,?,?)", 3);
  if (r == 0) r = prepare_in_place(stream, v);
  if (r != 0) {
    // The next execute prepares again from the start.
    db_close_cursor(&v->query);
    delete v->in_place;
    v->in_place = nullptr;
    return r;
  }
  // Set last, when every statement is ready; until then each execute comes back to prepare.
  v->prepared = true;
  return 0;
}

// Reads the (row id, state) pairs of the query.
int read_rows(db_stream* stream, db_versioned_edit* v) {
  // The whole result is read and the cursor closed before any row is written. The updates insert
  // into the adds and deletes tables that this query reads, so writing during the fetch would
  // change its own source.
  v->rows.clear();
  v->next = 0;
  int32_t id = 0, state = 0;
  SQLLEN id_ind = 0, state_ind = 0;
  SQLRETURN x = SQLExecute(v->query);
  if (SQL_SUCCEEDED(x)) x = SQLBindCol(v->query, 1, SQL_C_SLONG, &id, 4, &id_ind);
  if (SQL_SUCCEEDED(x)) x = SQLBindCol(v->query, 2, SQL_C_SLONG, &state, 4, &state_ind);
  while (SQL_SUCCEEDED(x)) {
    x = SQLFetch(v->query);
    if (SQL_SUCCEEDED(x) && id_ind != SQL_NULL_DATA) v->rows.emplace_back(id, state);
  }
  // The loop ends on the first call that does not succeed; SQL_NO_DATA is the normal end, and
  // anything else is a failure of the execute, a bind or a fetch.
  if (x != SQL_NO_DATA) {
    const int code = db_edit_dbms_error(stream, &v->query, "DB_stream_execute_update_state", x);
    SQLFreeStmt(v->query, SQL_CLOSE);
    return code;
  }
  SQLFreeStmt(v->query, SQL_CLOSE);
  // id and state are locals, so their column bindings must not outlive this call.
  SQLFreeStmt(v->query, SQL_UNBIND);
  return 0;
}

// One row: in place for the state's own version, else a new version.
int update_row(db_stream* stream, db_versioned_edit* v, int32_t row_id, int32_t row_state,
               const int16_t* flags, void* const* values) {
  // For state 7, row (12, 0) is copied from the base table as (12, 7), hidden by the deletes row
  // (0, 12, 7), and then updated as (12, 7). Row (12, 4) goes the same way but is copied from the
  // adds table. Row (12, 7) skips this block, so a second update of a row makes no second version.
  if (row_state != v->state_id) {
    db_int_statement* copy = row_state == 0 ? &v->copy_base : &v->copy_adds;
    // copy_base has a single parameter, so it ignores values[1]; copy_adds uses both to pick one
    // version of the row.
    copy->values[0] = row_id;
    copy->values[1] = row_state;
    SQLLEN rows = 0;
    if (const int r = run_ints(stream, copy, "DB_stream_execute_update_state", &rows); r != 0) return r;
    if (rows == 0 && row_state == 0) {
      // Version (id, 0) is a base row or one state 0 added itself (a row
      // written with no version set), never both.
      v->copy_adds.values[0] = row_id;
      v->copy_adds.values[1] = 0;
      if (const int r = run_ints(stream, &v->copy_adds, "DB_stream_execute_update_state", &rows); r != 0)
        return r;
    }
    // Checked before the hide, so a row without a copy is not hidden: hiding it first could leave
    // the state with no version of the row at all.
    if (rows != 1) return vak::VK_NO_ROWS_UPDATED;
    // The order is that of the insert's columns: the state that added the hidden version, the row
    // id, and the state that hides it.
    v->hide.values[0] = row_state;
    v->hide.values[1] = row_id;
    v->hide.values[2] = v->state_id;
    if (const int r = run_ints(stream, &v->hide, "DB_stream_execute_update_state", nullptr); r != 0) return r;
  }
  return update_in_place(stream, v, row_id, flags, values);
}

// Runs one execute. The first one prepares; the where and by-id forms then read their rows anew
// each time, while the ordered form reads once and hands out one row per call. Each row goes
// through update_row and, with a log on, into the log. A failure returns at once, and nothing here
// undoes the rows already written in the same call.
int execute(db_stream* stream, const REGISTRATION* reg, const MV_QUERY* mv, const int16_t* flags,
            void* const* values, int32_t log_handle) {
  db_versioned_edit* v = db_versioned_edits(stream, false);
  if (v == nullptr || v->caller.empty()) return vak::VK_INVALID_PARAM_VALUE;
  db_stream_data* d = db_data(stream);
  if (log_handle > 0 && d->auto_log == 0) {
    // The stream edits its layer's table: a layer log of that layer fits.
    if (stream->layer == nullptr && (reg->object_flags & VK_REG_HAS_LAYER) != 0) {
      LAYER* layer = nullptr;
      if (const int r = find_layer(stream, reg, &layer); r != 0) return r;
      db_stream_set_layer_info(stream, layer);
    }
    // Comes after the layer has been set on the stream, since the log is matched against that
    // layer.
    if (const int r = DB_stream_set_auto_log(stream, log_handle); r != 0) return r;
  }
  if (!v->prepared) {
    if (const int r = prepare(stream, reg, mv, v); r != 0) return r;
  }
  const bool by_ids = v->form != db_versioned_edit::kWhere;
  if (by_ids) {
    // In the by-id and ordered forms the caller's last column is the row id, never a value to
    // write. It lands in v->expected, which the by-id query reads as its parameter and the ordered
    // form compares with the next row.
    const size_t last = v->caller.size() - 1;
    if (const int r = id_value(v->caller[last], flags[last], values[last], &v->expected); r != 0) return r;
  }
  // This must follow the assignment of v->expected, because the by-id query takes its id from
  // there when it runs.
  if (v->form != db_versioned_edit::kOrdered || !v->executed) {
    if (const int r = read_rows(stream, v); r != 0) return r;
    v->executed = true;
  }
  std::vector<std::pair<int32_t, int32_t>> rows;
  if (v->form == db_versioned_edit::kOrdered) {
    // All rows of the ordered query have been handed out.
    if (v->next >= v->rows.size()) return vak::VK_FINISHED;
    // The position moves on even when the ids differ. With rows 2, 5, 9, a first call for 5 meets
    // row 2 and fails, and a second call for 5 then meets row 5 and succeeds. An id the state does
    // not see gives no row, so the call for it meets the row after it.
    const auto row = v->rows[v->next++];
    if (row.first != v->expected) {
      VKS_print_debug(stderr,
                      "In DB_stream_execute_update_state(), performing an ordered update on %s\n*** Expected "
                      "row id %d, received row id %d ***\n",
                      v->names.table.c_str(), v->expected, row.first);
      return vak::VK_UNEXPECTED_ROW;
    }
    rows.assign(1, row);
  } else {
    rows = v->rows;
  }
  for (const auto& [row_id, row_state] : rows) {
    if (const int r = update_row(stream, v, row_id, row_state, flags, values); r != 0) return r;
    if (d->auto_log != 0 && d->auto_log_handle > 0) {
      int32_t id = row_id;
      if (const int r = DB_log_add_id_list(stream->connection, d->auto_log_handle, &id, 1); r != 0) return r;
    }
  }
  // Only the where form, the set-row form included, reports that nothing matched. A by-id execute
  // for a row the state does not see returns 0 with nothing written.
  if (v->form == db_versioned_edit::kWhere && rows.empty()) return vak::VK_NO_ROWS_UPDATED;
  return 0;
}

// A name of the system's own making as SQL: plain identifiers joined by ".".
bool plain_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  std::string part;
  // Each part is tested when its dot or the final zero is reached, so "gis.a12" is tested as "gis"
  // and then "a12". The loop has no end condition of its own because the zero returns.
  for (const char* p = name;; ++p) {
    if (*p == '.' || *p == '\0') {
      if (!db_is_sql_identifier(part)) return false;
      part.clear();
      if (*p == '\0') return true;
    } else {
      part += *p;
    }
  }
}

}  // namespace

// Counts the versions of one row id in the base table and the adds table, in all states and
// without regard to deletes rows, and sets *shared to 1 for more than one. A call with prepare set
// builds *statement and binds the address id; later calls with prepare 0 read that same address,
// so it has to stay valid and hold the new id.
int S_is_shape_multiply_used(db_stream* stream, const char* table, const char* adds_table,
                             const char* rowid_column, const char*, const int32_t* id, int prepare,
                             SQLHSTMT* statement, int32_t* shared) {
  if (stream == nullptr || id == nullptr || statement == nullptr || shared == nullptr)
    return vak::VK_INVALID_POINTER;
  *shared = 0;
  if (rowid_column == nullptr || rowid_column[0] == '\0') return vak::VK_NO_ROWID_COLUMN;
  if (prepare != 0) {
    if (!plain_name(table) || !plain_name(adds_table) || !db_is_sql_identifier(rowid_column))
      return vak::VK_INVALID_IDENTIFIER;
    if (*statement != nullptr) db_close_cursor(statement);
    // UNION ALL keeps both counts even when they are equal. With one base row and one added
    // version the counts are 1 and 1; a plain UNION would merge them into one row, and the total
    // would be 1 instead of 2.
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + rowid_column +
                            " = ? UNION ALL SELECT COUNT(*) FROM " + adds_table + " WHERE " + rowid_column +
                            " = ?";
    if (const int r = db_open_cursor(stream->connection, stream, statement); r != 0) return r;
    SQLRETURN p = SQLPrepare(*statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(p)) {
      VKS_print_debug(stderr, "S_is_shape_multiply_used() ODBC parse error (%d).\n", static_cast<int>(p));
      const int code = db_edit_dbms_error(stream, statement, "S_is_shape_multiply_used", p);
      db_close_cursor(statement);
      return code;
    }
    for (SQLUSMALLINT i = 1; i <= 2 && SQL_SUCCEEDED(p); ++i)
      p = SQLBindParameter(*statement, i, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                           const_cast<int32_t*>(id), 4, nullptr);
    if (!SQL_SUCCEEDED(p)) {
      db_edit_dbms_error(stream, statement, "S_is_shape_multiply_used", p);
      db_close_cursor(statement);
      return vak::VK_DBMS_ERROR;
    }
  }
  // Reached with a null statement when prepare is 0 and no earlier call has made one.
  if (*statement == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // Executed and fetched on the statement alone: the cursor is closed
  // after the two counts and the transaction stays open.
  int32_t count = 0;
  SQLLEN indicator = 0;
  SQLRETURN x = SQLExecute(*statement);
  if (SQL_SUCCEEDED(x)) x = SQLBindCol(*statement, 1, SQL_C_SLONG, &count, 4, &indicator);
  int64_t total = 0;
  // One fetch per count and no third, so a good run ends on success rather than on SQL_NO_DATA.
  // The sum is kept in 64 bits, since two int32 counts can exceed one.
  for (int row = 0; row < 2 && SQL_SUCCEEDED(x); ++row) {
    x = SQLFetch(*statement);
    if (SQL_SUCCEEDED(x) && indicator != SQL_NULL_DATA) total += count;
  }
  if (x != SQL_NO_DATA && !SQL_SUCCEEDED(x)) {
    const int code = db_edit_dbms_error(stream, statement, "S_is_shape_multiply_used", x);
    SQLFreeStmt(*statement, SQL_CLOSE);
    return code;
  }
  SQLFreeStmt(*statement, SQL_CLOSE);
  // count and indicator are locals, and the statement stays open for later calls, so the column is
  // unbound here.
  SQLFreeStmt(*statement, SQL_UNBIND);
  *shared = total > 1 ? 1 : 0;
  return 0;
}

// The edit holds its copy and hide statements as members, so they are closed this way when the
// edit itself is destroyed.
db_int_statement::~db_int_statement() {
  if (handle != nullptr) db_close_cursor(&handle);
}

// Runs when the stream lets go of the edit, for example when a new init replaces it. The copy and
// hide members close themselves after this body.
db_versioned_edit::~db_versioned_edit() {
  if (query != nullptr) db_close_cursor(&query);
  if (shape_count != nullptr) db_close_cursor(&shape_count);
  // Deleted, not closed: a close would commit the connection's work.
  delete in_place;
}

// Returns the stream's edit, or null when no init has made one and make is false; execute and the
// count rely on that null to refuse a stream without an init. The stream keeps ownership, so the
// pointer is good only until the next reset.
db_versioned_edit* db_versioned_edits(db_stream* stream, bool make) {
  if (stream == nullptr || stream->data == nullptr) return nullptr;
  db_stream_data* d = db_data(stream);
  if (d->versioned == nullptr && make) d->versioned = std::make_shared<db_versioned_edit>();
  return d->versioned.get();
}

// Puts an empty edit in place of the old one, so no form, where text, prepared statement or read
// position carries over from one init to the next.
db_versioned_edit* db_versioned_edits_reset(db_stream* stream) {
  if (stream == nullptr || stream->data == nullptr) return nullptr;
  db_data(stream)->versioned = std::make_shared<db_versioned_edit>();
  return db_data(stream)->versioned.get();
}

int DB_stream_update_state_init(db_stream* stream, const REGISTRATION* reg, int16_t count,
                                const COLUMN_DEF* columns, const char* where_clause) {
  db_versioned_edit* v = nullptr;
  if (const int r = init_common(stream, reg, count, columns, &v); r != 0) return r;
  v->form = db_versioned_edit::kWhere;
  v->where_body = db_where_body(where_clause);
  // Without a condition, every row the state sees will be updated.
  if (v->where_body.empty()) return 0;
  // The body is pasted into larger statements, so it must not hold a second one.
  if (!db_is_single_statement(v->where_body)) return vak::VK_INVALID_SQL;
  // The clause is tried once against the table's versioned rows.
  db_versioned_names names;
  if (const int r = db_versioned_names_of(stream->connection, reg, &names); r != 0) {
    if (r == vak::VK_DBMS_ERROR) db_xerr_copy_to_stream(stream->connection, stream);
    return r;
  }
  // The database has to parse the clause and resolve its names, but false keeps any row from being
  // selected, so the NULL lineage does no harm. The parentheses matter: without them, "a = 1 OR b
  // = 2" would read as (false AND a = 1) OR b = 2.
  const std::string sql = "SELECT 1 FROM " + db_versioned_rows_sql(names, "NULL") + " " + names.alias +
                          " WHERE false AND (" + v->where_body + ")";
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(stream->connection, stream, &h); r != 0) return r;
  const SQLRETURN x = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  int code = 0;
  if (!SQL_SUCCEEDED(x) && x != SQL_NO_DATA) code = db_edit_prepare_error(stream, &h);
  db_close_cursor(&h);
  return code;
}

// Uses the where form with a row id fixed at the init, so all count columns are values to write,
// and an execute that finds no such row reports it instead of returning 0.
int DB_stream_set_row_state_init(db_stream* stream, const REGISTRATION* reg, int16_t count,
                                 const COLUMN_DEF* columns, int32_t row_id) {
  db_versioned_edit* v = nullptr;
  if (const int r = init_common(stream, reg, count, columns, &v); r != 0) return r;
  v->form = db_versioned_edit::kWhere;
  v->has_fixed_row = true;
  v->fixed_row = row_id;
  return 0;
}

// The row id comes with each execute as the last column. For columns (a, b, id) count is 3 and
// set_count 2, so a and b are written and id picks the row.
int DB_stream_update_row_state_init(db_stream* stream, const REGISTRATION* reg, int16_t count,
                                    const COLUMN_DEF* columns) {
  db_versioned_edit* v = nullptr;
  if (const int r = init_common(stream, reg, count, columns, &v); r != 0) return r;
  v->form = db_versioned_edit::kById;
  v->set_count = static_cast<int16_t>(count - 1);
  return 0;
}

int DB_stream_update_ordered_state_init(db_stream* stream, const REGISTRATION* reg, const int32_t* row_ids,
                                        int32_t id_count, int16_t count, const COLUMN_DEF* columns,
                                        MV_QUERY* mv) {
  // Tested before init_common, so an empty id list does not throw away the stream's former edit.
  if (row_ids == nullptr || id_count <= 0) return vak::VK_INVALID_PARAM_VALUE;
  db_versioned_edit* v = nullptr;
  if (const int r = init_common(stream, reg, count, columns, &v); r != 0) return r;
  v->form = db_versioned_edit::kOrdered;
  v->set_count = static_cast<int16_t>(count - 1);
  // The ids are turned into one array text here, so the caller's list is not needed after the
  // init. mv, in contrast, is kept as a pointer and not copied.
  v->ordered_ids = db_int_array_text(row_ids, id_count);
  if (mv != nullptr) db_data(stream)->mv = mv;
  return 0;
}

// null_flags and values need one entry for each column given at the init, in that order, with the
// trailing row id included for the by-id and ordered forms.
int DB_stream_execute_update_state(db_stream* stream, const REGISTRATION* reg, const MV_QUERY* mv,
                                   const int16_t* null_flags, void* const* values, int32_t log_handle) {
  if (stream == nullptr || stream->data == nullptr || reg == nullptr || mv == nullptr ||
      null_flags == nullptr || values == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  return execute(stream, reg, mv, null_flags, values, log_handle);
}

// Counts the rows a where or set-row update would touch, up to room, without running the update or
// changing the edit. It builds its own names and statement, so it works before the first execute
// too. The by-id and ordered forms are refused.
int DB_stream_update_state_count(db_stream* stream, const REGISTRATION* reg, const MV_QUERY* mv, int32_t room,
                                 int32_t* count) {
  if (stream == nullptr || stream->data == nullptr || reg == nullptr || mv == nullptr || count == nullptr)
    return vak::VK_INVALID_POINTER;
  *count = 0;
  DB_stream_clear_xerr(stream);
  const db_versioned_edit* v = db_versioned_edits(stream, false);
  if (v == nullptr || v->caller.empty() || v->form != db_versioned_edit::kWhere || room <= 0 ||
      mv->lineage_sql == nullptr || mv->lineage_sql[0] == '\0')
    return vak::VK_INVALID_PARAM_VALUE;
  db_versioned_names n;
  if (const int r = db_versioned_names_of(stream->connection, reg, &n); r != 0) {
    if (r == vak::VK_DBMS_ERROR) db_xerr_copy_to_stream(stream->connection, stream);
    return r;
  }
  // The rows as the update's own query reads them, every id bound.
  db_where_ids where_ids;
  if (const int r = db_where_ids_of(v->where_body, n.rowid, &where_ids); r != 0) return r;
  std::string where;
  if (!where_ids.body.empty()) where = "(" + where_ids.body + ")";
  // A copy, because v is const here and SQLBindParameter takes a non-const address.
  int32_t fixed_row = v->fixed_row;
  if (v->has_fixed_row) where = n.alias + "." + n.rowid + " = ?";
  // LIMIT sits inside the subquery, so the database can stop at room rows: with room 100 and 250
  // matching rows the count is 100. A result equal to room therefore means "room or more".
  const std::string sql = "SELECT count(*) FROM (SELECT 1 FROM " + db_versioned_rows_sql(n, mv->lineage_sql) +
                          " " + n.alias + (where.empty() ? std::string() : " WHERE " + where) + " LIMIT " +
                          std::to_string(room) + ") selected";
  SQLHSTMT h = nullptr;
  if (const int r = db_open_cursor(stream->connection, stream, &h); r != 0) return r;
  std::vector<SQLLEN> lengths;
  SQLLEN fixed_indicator = 4;
  SQLRETURN x = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  // Exactly one of the two bindings applies, as both start at parameter 1 and the set-row form has
  // no where ids.
  if (SQL_SUCCEEDED(x) && v->has_fixed_row)
    x = SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &fixed_row, 4,
                         &fixed_indicator);
  else if (SQL_SUCCEEDED(x))
    x = db_bind_where_ids(h, 1, &where_ids, &lengths);
  int32_t found = 0;
  SQLLEN found_indicator = 0;
  if (SQL_SUCCEEDED(x)) x = SQLExecute(h);
  if (SQL_SUCCEEDED(x)) x = SQLBindCol(h, 1, SQL_C_SLONG, &found, 4, &found_indicator);
  if (SQL_SUCCEEDED(x)) x = SQLFetch(h);
  int code = 0;
  if (!SQL_SUCCEEDED(x)) {
    code = db_edit_prepare_error(stream, &h);
  } else if (found_indicator != SQL_NULL_DATA) {
    *count = found;
  }
  db_close_cursor(&h);
  return code;
}
