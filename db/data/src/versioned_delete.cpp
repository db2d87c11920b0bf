// Versioned deletes: the (row id, state) pairs the state sees under the
// where clause or id list are read first; the state's own versions are
// deleted 150 pairs a statement (dbcatalog/row_state.h: a merge's copy
// keeps a deletes row), every other version
// gets its deletes row, 100 rows a statement. The read binds the caller's
// ids (a literal row-id list of the where clause, or the id list); the
// statements carry only numbers read from the database.
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

#include "dbcatalog/row_state.h"
#include "dbcatalog/state_fold.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/query_text.h"
#include "dbcore/stream.h"
#include "dbdata/stream.h"
#include "dbdata/versioned_edit.h"
#include "edit_state.h"
#include "stream_data.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"
#include "versioned_edit_state.h"

namespace {

// Deletes rows as one state of a multiversion table sees them. Both entry points end in
// delete_rows, which reads the visible (row id, state) pairs and sorts them into versions of the
// state itself, to be removed, and versions of other states, to be hidden by a deletes row. Full
// batches become SQL text while the pairs are walked, and the collected statements run as one unit
// at the end. The batch sizes are kept on the stream's versioned edit record, where a separate
// call reads them.
constexpr size_t kDeletesBatch = 100;
constexpr size_t kAddsBatch = 150;

// Pairs wait in hide and remove until a batch is full. Flushing only turns them into text in unit,
// so nothing reaches the database while the pairs are still being sorted.
struct Batches {
  std::vector<std::pair<int32_t, int32_t>> hide;    // (row id, version's state)
  std::vector<std::pair<int32_t, int32_t>> remove;  // (row id, state)
  std::vector<std::string> unit;                    // the statements, run together at the end
};

// Builds one INSERT for the waiting pairs. With state 9 and the pairs (7,0) and (8,3) the values
// are (7,0,9),(8,3,9): the row, the state whose version is hidden, and the state that hides it. An
// empty batch adds neither a statement nor a size.
int flush_hide(const db_versioned_names& n, int32_t state, Batches* b, std::vector<int32_t>* written) {
  if (b->hide.empty()) return 0;
  std::string sql = "INSERT INTO " + n.deletes + " (vak_deletes_row_id,vak_state_id,deleted_at) VALUES ";
  for (size_t i = 0; i < b->hide.size(); ++i)
    sql += (i > 0 ? ",(" : "(") + std::to_string(b->hide[i].first) + "," + std::to_string(b->hide[i].second) +
           "," + std::to_string(state) + ")";
  b->unit.push_back(sql);
  written->push_back(static_cast<int32_t>(b->hide.size()));
  b->hide.clear();
  return 0;
}

int flush_remove(const db_versioned_names& n, Batches* b, std::vector<int32_t>* written) {
  if (b->remove.empty()) return 0;
  // The condition matches whole pairs through alias a, as in ROW(a.id,a.vak_state_id) IN
  // (ROW(7,9),ROW(8,9)), so other versions of the same row id stay untouched.
  std::string which = "ROW(a." + n.rowid + ",a.vak_state_id) IN (";
  for (size_t i = 0; i < b->remove.size(); ++i)
    which += (i > 0 ? ",ROW(" : "ROW(") + std::to_string(b->remove[i].first) + "," +
             std::to_string(b->remove[i].second) + ")";
  which += ")";
  // One batch may yield several statements, but it is recorded as a single size, which counts
  // pairs and not statements.
  for (std::string& sql : db_own_versions_delete_sql(n.table, n.adds, n.deletes, n.rowid, which))
    b->unit.push_back(std::move(sql));
  written->push_back(static_cast<int32_t>(b->remove.size()));
  b->remove.clear();
  return 0;
}

int delete_rows(db_stream* stream, const REGISTRATION* reg, const std::string& where_body,
                const std::string& ids, const MV_QUERY* mv) {
  db_versioned_edit* v = db_versioned_edits(stream, true);
  if (v == nullptr) return vak::VK_OUT_OF_SVMEM;
  // Cleared ahead of the checks, so a call that fails below does not leave the sizes of an earlier
  // delete on the record.
  v->delete_batches.clear();
  v->adds_batches.clear();
  if (mv->lineage_sql == nullptr || mv->lineage_sql[0] == '\0') return vak::VK_INVALID_PARAM_VALUE;
  if (!where_body.empty() && !db_is_single_statement(where_body)) return vak::VK_INVALID_SQL;
  db_versioned_names n;
  if (const int r = db_versioned_names_of(stream->connection, reg, &n); r != 0) {
    // The error details sit on the connection; they are copied so that the caller finds them on
    // the stream it passed in.
    if (r == vak::VK_DBMS_ERROR) db_xerr_copy_to_stream(stream->connection, stream);
    return r;
  }
  std::vector<std::pair<int32_t, int32_t>> rows;
  // The whole result is read into memory before any change is made, so the deletes cannot affect
  // which rows the read finds.
  if (const int r = db_versioned_read_pairs(stream->connection, n, mv->lineage_sql, where_body, ids, &rows,
                                            &stream->statement_text);
      r != 0) {
    VKS_print_debug(stderr, "ODBC error in S_stream_delete_state_where()\n  table = %s\n  where = %s\n",
                    n.table.c_str(), where_body.c_str());
    if (r == vak::VK_DBMS_ERROR) db_xerr_copy_to_stream(stream->connection, stream);
    return r;
  }
  Batches b;
  for (const auto& row : rows) {
    // The pair's second number is the state that added the version. When it equals the state being
    // edited, the version is removed; otherwise other states may still need it, so it is only
    // hidden.
    if (row.second == mv->state_id) {
      b.remove.push_back(row);
      if (b.remove.size() == kAddsBatch)
        if (const int r = flush_remove(n, &b, &v->adds_batches); r != 0) return r;
    } else {
      b.hide.push_back(row);
      // Flushing at exactly the limit keeps each statement within it: 250 pairs to hide give sizes
      // of 100, 100 and 50.
      if (b.hide.size() == kDeletesBatch)
        if (const int r = flush_hide(n, mv->state_id, &b, &v->delete_batches); r != 0) return r;
    }
  }
  // The last, partly filled batches go out here. If the final pair just filled a batch, that list
  // is empty and its flush does nothing.
  if (const int r = flush_hide(n, mv->state_id, &b, &v->delete_batches); r != 0) return r;
  if (const int r = flush_remove(n, &b, &v->adds_batches); r != 0) return r;
  if (rows.empty()) return vak::VK_NO_ROWS_DELETED;
  // All of the call's statements or none.
  if (const int r = db_execute_dml_unit(stream->connection, b.unit, "Error when deleting rows in a state.");
      r != 0) {
    VKS_print_debug(stderr, "OCI error in S_stream_delete_state_finish()\n");
    db_xerr_copy_to_stream(stream->connection, stream);
    // The sizes were noted when the text was built, before anything ran, so they are taken back
    // when the unit fails.
    v->delete_batches.clear();
    v->adds_batches.clear();
    return r;
  }
  return 0;
}

}  // namespace

// With neither a condition nor ids, the read has no WHERE, so an empty condition deletes each row
// the state sees.
int DB_stream_delete_state_where(db_stream* stream, const REGISTRATION* reg, const char* where_clause,
                                 const MV_QUERY* mv) {
  if (stream == nullptr || stream->data == nullptr || reg == nullptr || mv == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  return delete_rows(stream, reg, db_where_body(where_clause), std::string(), mv);
}

int DB_stream_delete_state_by_ids(db_stream* stream, const REGISTRATION* reg, const int32_t* ids,
                                  int32_t count, const MV_QUERY* mv) {
  if (stream == nullptr || stream->data == nullptr || reg == nullptr || mv == nullptr)
    return vak::VK_INVALID_POINTER;
  DB_stream_clear_xerr(stream);
  // An empty list deletes nothing, and a null one could not be read when the array text is built.
  // The earlier batch sizes are still cleared, as the record describes the latest delete.
  if (count <= 0 || ids == nullptr) {
    db_versioned_edit* v = db_versioned_edits(stream, true);
    if (v != nullptr) v->delete_batches.clear(), v->adds_batches.clear();
    return vak::VK_NO_ROWS_DELETED;
  }
  return delete_rows(stream, reg, std::string(), db_int_array_text(ids, count), mv);
}

// Copies the sizes of the last delete to the outputs that are not null. The record is looked up
// without making one, so a stream that has none gives empty lists.
void db_stream_state_delete_batches(db_stream* stream, std::vector<int32_t>* deletes_rows,
                                    std::vector<int32_t>* adds_pairs) {
  db_versioned_edit* v = db_versioned_edits(stream, false);
  if (deletes_rows != nullptr) *deletes_rows = v != nullptr ? v->delete_batches : std::vector<int32_t>();
  if (adds_pairs != nullptr) *adds_pairs = v != nullptr ? v->adds_batches : std::vector<int32_t>();
}
