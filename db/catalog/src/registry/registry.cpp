// The table registry: the block scan of its rows, single reads, privilege
// masks of a list, the registration check of a table and the filling from
// LAYERS.
#include "dbcatalog/registry.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dbcatalog/layers.h"
#include "dbcatalog/table_alter.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/instance_counts.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "dbcore/rules.h"
#include "dbcore/transaction.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

// Reads and fills the table registry. Scans and single reads share one select list, bind_block and
// row_to_registration, so a change of column order has to be made in all three. A scan lives in
// the connection's catalog state between calls and hands out one row per call from blocks fetched
// ahead. Single reads use a statement of their own, and either take the connection's default
// transaction step afterwards (the get functions) or leave it to the caller (the read functions).
// The remaining functions fill in privilege masks, test a table by planning a query on it, and
// copy LAYERS into the registry.
void db_registration_clear(REGISTRATION* out) {
  std::memset(out, 0, sizeof *out);
  // Four bytes are the three letters and the terminating zero.
  std::memcpy(out->tag, "ReG", 4);
  // The same value row_to_registration gives a row whose minimum_id is NULL.
  out->minimum_id = 1;
}

namespace dbcatalog {

namespace {

// Rows per fetch of a scan and the length of each column array. The counters rows_left and next
// are int16_t, so a larger block must still fit them.
constexpr int kBlock = 100;

// The position in this list is the column number used elsewhere: the n-th name, counted from 0,
// belongs to ind[n] and to the n-th define call of bind_block. The text ends after FROM so that
// the registry's name can be appended.
constexpr const char* kSelectList =
    "SELECT registration_id,database_name,table_name,owner,rowid_column,       "
    "description,object_flags,registration_date,       config_keyword,minimum_id,imv_view_name FROM ";

std::string registry_name(db_connection* connection) {
  char name[228] = {};
  db_table_registry_name(connection, name);
  return name;
}

bool is_null(SQLLEN indicator) { return indicator == SQL_NULL_DATA; }

}  // namespace

// One registry row per index of the block, column by column. Text buffers
// hold any value the columns can have (a cut value fails the fetch); the
// record's widths apply when a row is copied.
struct RegistryScan {
  // Holds the open cursor. bind_block ties it to the arrays below, so this object must stay where
  // it is while the statement lives.
  std::unique_ptr<BoundStatement> statement;
  bool in_progress = false;
  // Can be true while rows_left is above zero: a short block is known to be the last before its
  // rows are handed out.
  bool end_reached = false;
  // Rows of the current block not yet handed out; the first of them is at index next.
  int16_t rows_left = 0;
  int16_t next = 0;
  int32_t fetched = 0;

  int32_t id[kBlock] = {};
  char database[kBlock][132] = {};
  char table[kBlock][516] = {};
  char owner[kBlock][132] = {};
  char rowid[kBlock][132] = {};
  char description[kBlock][264] = {};
  int32_t flags[kBlock] = {};
  int32_t date[kBlock] = {};
  char config[kBlock][132] = {};
  int32_t minimum[kBlock] = {};
  char view[kBlock][132] = {};
  // Column first, then row: ind[9][i] tells whether minimum_id of row i is NULL.
  SQLLEN ind[11][kBlock] = {};

  // Drops the statement and its cursor. Later calls with first == 0 then answer VK_OUT_OF_CONTEXT
  // until a new scan starts; end_reached and fetched are reset by start_scan, not here.
  void stop() {
    statement.reset();
    in_progress = false;
    rows_left = 0;
    next = 0;
  }
};

namespace {

// Row i of a block into the record by the null rules. 0, or -51 (recorded)
// for a text longer than its field of the record, which is never cut.
int row_to_registration(db_connection* connection, const RegistryScan& s, int i, REGISTRATION* out) {
  // Clearing comes first because a NULL text is skipped below and must leave an empty field, not
  // the caller's old content.
  db_registration_clear(out);
  db_record_texts texts;
  auto text = [&](char* field, std::size_t size, const char* value, int column, const char* name) {
    if (!is_null(s.ind[column][i])) texts.copy(field, size, value, name);
  };
  out->registration_id = s.id[i];
  text(out->database_name, sizeof out->database_name, s.database[i], 1, "table_registry.database_name");
  text(out->table_name, sizeof out->table_name, s.table[i], 2, "table_registry.table_name");
  text(out->table_owner, sizeof out->table_owner, s.owner[i], 3, "table_registry.owner");
  text(out->rowid_column, sizeof out->rowid_column, s.rowid[i], 4, "table_registry.rowid_column");
  text(out->description, sizeof out->description, s.description[i], 5, "table_registry.description");
  out->object_flags = s.flags[i];
  out->registration_date = s.date[i];
  text(out->config_keyword, sizeof out->config_keyword, s.config[i], 8, "table_registry.config_keyword");
  out->minimum_id = is_null(s.ind[9][i]) ? 1 : s.minimum[i];
  text(out->mv_view_name, sizeof out->mv_view_name, s.view[i], 10, "table_registry.imv_view_name");
  return texts.result(connection);
}

// Binds the eleven columns to the block's arrays.
int bind_block(BoundStatement* st, RegistryScan* s) {
  // No position is passed, so the order of the calls decides the column. The first failure skips
  // the rest and is returned. For a text the size given is that of one row's buffer, which is also
  // the distance between rows: row 3 of table starts 3 * 516 = 1548 bytes in.
  int r = st->define_int(s->id, s->ind[0]);
  if (r == 0) r = st->define_text(&s->database[0][0], sizeof s->database[0], s->ind[1]);
  if (r == 0) r = st->define_text(&s->table[0][0], sizeof s->table[0], s->ind[2]);
  if (r == 0) r = st->define_text(&s->owner[0][0], sizeof s->owner[0], s->ind[3]);
  if (r == 0) r = st->define_text(&s->rowid[0][0], sizeof s->rowid[0], s->ind[4]);
  if (r == 0) r = st->define_text(&s->description[0][0], sizeof s->description[0], s->ind[5]);
  if (r == 0) r = st->define_int(s->flags, s->ind[6]);
  if (r == 0) r = st->define_int(s->date, s->ind[7]);
  if (r == 0) r = st->define_text(&s->config[0][0], sizeof s->config[0], s->ind[8]);
  if (r == 0) r = st->define_int(s->minimum, s->ind[9]);
  if (r == 0) r = st->define_text(&s->view[0][0], sizeof s->view[0], s->ind[10]);
  return r;
}

// Fetches the next block: 0 (end_reached set on no data or a short block)
// or -51 with the diagnostic recorded and the scan stopped.
int fetch_block(db_connection* connection, RegistryScan* s) {
  const int r = s->statement->fetch();
  if (r == vak::VK_FINISHED) {
    s->end_reached = true;
    s->rows_left = 0;
  } else if (r != 0) {
    // The diagnostic is taken before stop(), which destroys the statement holding it.
    s->statement->record();
    s->stop();
    (void)connection;
    return vak::VK_DBMS_ERROR;
  } else {
    s->rows_left = static_cast<int16_t>(s->statement->rows());
    // With 250 rows the blocks are 100, 100 and 50, and the third ends the scan without another
    // fetch. With 200 rows the second block is full, so a third fetch is needed to learn that
    // there is no more data.
    if (s->rows_left < kBlock) s->end_reached = true;
  }
  s->fetched += s->rows_left;
  s->next = 0;
  return 0;
}

// Begins again at the lowest id, dropping a scan still in progress. On 0 the first block is
// already loaded, or, for an empty registry, end_reached is set with no rows left.
int start_scan(db_connection* connection, RegistryScan* s) {
  s->stop();
  s->end_reached = false;
  s->fetched = 0;
  s->statement = std::make_unique<BoundStatement>(connection);
  BoundStatement* st = s->statement.get();
  int r = st->prepare(std::string(kSelectList) + registry_name(connection) + " ORDER BY registration_id");
  if (r != 0) {
    s->stop();
    return r;
  }
  // The columns are bound after execution, which is early enough: the arrays are filled by the
  // fetch.
  r = st->execute(kBlock, true);
  if (r == 0) r = bind_block(st, s);
  if (r != 0) {
    st->record();
    s->stop();
    return vak::VK_DBMS_ERROR;
  }
  // Set before the first fetch, so that the stop() of a failed fetch is what clears it.
  s->in_progress = true;
  return fetch_block(connection, s);
}

// Reads the first registry row matching a WHERE tail with its parameters;
// with `commit` the connection's default transaction step follows.
int read_one(db_connection* connection, const std::string& where, std::initializer_list<Param> params,
             REGISTRATION* out, bool commit = true) {
  // Only row 0 is used, but the struct lets bind_block and row_to_registration serve here too. Its
  // text buffers alone take 1440 bytes a row, 144000 for the block, so it goes on the heap.
  auto s = std::make_unique<RegistryScan>();
  BoundStatement st(connection);
  // The tail becomes part of the SQL text; values belong in params, one for each question mark and
  // in the same order.
  int r = st.prepare(std::string(kSelectList) + registry_name(connection) + " WHERE " + where);
  for (const Param& p : params)
    if (r == 0) r = p.is_text ? st.bind_text(p.text) : st.bind_int(p.number);
  if (r == 0) r = st.execute(1, true);
  if (r == 0) r = bind_block(&st, s.get());
  if (r == 0) r = st.fetch();
  // Tested before the general failure below, because VK_FINISHED is nonzero too. A missing row is
  // an ordinary answer and still gets the transaction step.
  if (r == vak::VK_FINISHED || (r == 0 && st.rows() == 0)) {
    if (commit) DB_trans_def_start(connection);
    return vak::VK_TABLE_NOTREGISTERED;
  }
  if (r != 0) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  const int copied = row_to_registration(connection, *s, 0, out);
  // The cursor is closed before the transaction step ends the read.
  st.close();
  if (copied != 0) return copied;
  if (commit) DB_trans_def_start(connection);
  return 0;
}

}  // namespace

}  // namespace dbcatalog

using namespace dbcatalog;

// Steps through the registry: a call with nonzero first starts the scan and returns its first row,
// calls with 0 return the following ones, and VK_FINISHED comes after the last. A null out passes
// over a row without copying it.
int DB_registration_scan(db_connection* connection, int first, REGISTRATION* out) {
  db_catalog* state = state_of(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  if (first != 0) {
    // The scan object is made once per connection state and reused by later scans.
    if (!state->registry_scan) {
      try {
        state->registry_scan = std::make_shared<RegistryScan>();
      } catch (const std::bad_alloc&) {
        return vak::VK_OUT_OF_SVMEM;
      }
    }
    if (const int r = start_scan(connection, state->registry_scan.get()); r != 0) return r;
  }
  RegistryScan* s = state->registry_scan.get();
  if (s == nullptr || !s->in_progress) return vak::VK_OUT_OF_CONTEXT;
  if (s->rows_left == 0 && !s->end_reached)
    if (const int r = fetch_block(connection, s); r != 0) return r;
  // Still zero after the fetch above means that the registry was empty or that its last block was
  // a full one.
  if (s->rows_left == 0) {
    s->stop();
    return vak::VK_FINISHED;
  }
  const int copied = out != nullptr ? row_to_registration(connection, *s, s->next, out) : 0;
  // The row counts as handed out even if its copy failed, so the next call goes on with the row
  // after it.
  ++s->next;
  --s->rows_left;
  if (copied != 0) return copied;
  // The server cursor survives a commit; inside a user transaction nothing
  // is committed.
  DB_trans_def_start(connection);
  return 0;
}

int DB_registration_get_by_id(db_connection* connection, int32_t id, REGISTRATION* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  return read_one(connection, "registration_id = ?", {id}, out);
}

namespace {

int read_by_name(db_connection* connection, const char* name, REGISTRATION* out, bool commit) {
  if (connection == nullptr || name == nullptr || *name == '\0' || out == nullptr)
    return vak::VK_INVALID_PARAM_VALUE;
  // Room for 32 bytes of database and owner and 160 of table name, each with its terminating zero.
  char database[33] = {}, owner[33] = {}, table[161] = {};
  DB_table_parse_name(connection, name, database, owner, table);
  // Names are created unquoted: the DBMS keeps them in lower case.
  return read_one(
      connection,
      "lower(database_name) = lower(?) AND lower(owner) = lower(?) AND lower(table_name) = lower(?)",
      {database, owner, table}, out, commit);
}

}  // namespace

int DB_registration_get_by_name(db_connection* connection, const char* name, REGISTRATION* out) {
  return read_by_name(connection, name, out, true);
}

// Same lookup as DB_registration_get_by_id, but the transaction is left as it is.
int DB_registration_read_by_id(db_connection* connection, int32_t id, REGISTRATION* out) {
  if (connection == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  return read_one(connection, "registration_id = ?", {id}, out, false);
}

int DB_registration_read_by_name(db_connection* connection, const char* name, REGISTRATION* out) {
  return read_by_name(connection, name, out, false);
}

int DB_registration_list_get_permissions(db_connection* connection, REGISTRATION* list, int32_t count) {
  if (list == nullptr || count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    REGISTRATION& reg = list[i];
    // Masks already known are kept, so after a DBMS error a repeated call asks again only for the
    // entries not yet settled.
    if (reg.privileges != DB_REG_PRIVILEGES_UNKNOWN) continue;
    int32_t mask = 0;
    const int r = access_mask(connection, nullptr, reg.table_owner, reg.table_name, &mask);
    if (r == vak::VK_DBMS_ERROR) return r;
    // A status other than a DBMS error does not end the loop; that entry gets an empty mask.
    reg.privileges = r == 0 ? mask : 0;
  }
  return 0;
}

// Answers 0 if the DBMS accepts a query on the table, otherwise the status of the step that
// refused it. Only a table of the current database can be checked.
int DB_registration_verify_table(db_connection* connection, const REGISTRATION* registration) {
  if (connection == nullptr || registration == nullptr) return vak::VK_INVALID_POINTER;
  char current[kDbNameTextSize] = {};
  DB_database_get_current(connection, current);
  if (!equal_nocase(current, registration->database_name)) return vak::VK_OUTSIDE_CURRENT_DATABASE;
  const int32_t flags = registration->object_flags;
  // A named column is tested only if the row id column is not maintained by the system. With both
  // flags set, or with neither, the query asks for *.
  std::string column = "*";
  if ((flags & VK_REG_ROWID_COLUMN) != 0 && (flags & VK_REG_ROWID_BY_SYSTEM) == 0) {
    column = registration->rowid_column;
    // The column name goes into the SQL text as it is, so anything but a plain identifier is
    // refused here.
    if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  }
  char table[228] = {};
  if (const int r = db_qualify_name(registration->database_name, registration->table_owner,
                                    registration->table_name, table);
      r != 0)
    return r;
  // The statement is run without rows: the DBMS checks table, column and
  // right only when it plans the statement.
  BoundStatement st(connection);
  int r = st.prepare("SELECT " + column + " FROM " + table + " LIMIT 0");
  if (r == 0) r = st.execute();
  st.close();
  DB_trans_def_start(connection);
  // No data is the expected outcome of LIMIT 0 and counts as success.
  return r == DB_NO_DATA ? 0 : r;
}

int DB_registry_load_from_layers(db_connection* connection, int empty_first, int32_t* layer_count) {
  if (connection == nullptr || layer_count == nullptr) return vak::VK_INVALID_POINTER;
  *layer_count = 0;
  const std::string registry = registry_name(connection);
  if (empty_first != 0)
    if (const int r = DB_table_truncate(connection, registry.c_str()); r != 0) return r;
  char layers[228] = {};
  db_layers_name(connection, layers);
  // The copy runs inside the DBMS. A layer's id becomes the registration id and object_flags is 4
  // in each new row; the columns not named, such as rowid_column and minimum_id, are left to the
  // table's defaults.
  const std::string sql =
      "INSERT INTO " + registry +
      " (registration_id,database_name,                 owner,table_name,description,      "
      "           object_flags,registration_date,config_keyword)   SELECT "
      "layer_id,database_name,owner,table_name,         description,4,cdate,layer_config   "
      "FROM " +
      std::string(layers) + " ";
  const int r = run_bound(connection, sql, {}, false);
  // No data means LAYERS had nothing to copy, which is no failure.
  if (r != 0 && r != DB_NO_DATA) return vak::VK_DBMS_ERROR;
  if (DB_trans_def_start(connection) != 0) return vak::VK_DBMS_ERROR;
  // The count is asked of the instance after the transaction step; it is not the number of rows
  // inserted above.
  return DB_instance_get_layer_count(connection, layer_count);
}
