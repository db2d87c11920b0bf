// Log-file handles: open and close, ids written and removed a hundred at a
// time through parameter arrays, ids read in row sets, a query's rows
// appended, and counting.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dbcatalog/logfiles.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "logfiles/logfile_state.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "svrsys/status.h"

namespace dbcatalog {

namespace {

// DB_log_open accepts only modes from DB_LOG_READ to DB_LOG_WRITE_NEW, so whatever is not read is
// one of the three write modes.
bool is_write(const LogHandle& h) { return h.mode != DB_LOG_READ; }

// Prepares a write statement of the handle with its one id parameter bound
// to the id buffer. 0 or -51 (recorded).
int prepare_id_statement(db_connection* connection, LogHandle* h, const std::string& sql,
                         std::unique_ptr<BoundStatement>* out) {
  // The statement reaches the handle only when it is fully prepared. After a failure the handle's
  // pointer stays as it was, and the other functions test that pointer to see whether they can
  // write.
  auto st = std::make_unique<BoundStatement>(connection);
  int r = st->prepare(sql);
  // The binding is to the handle's own buffers, which are refilled between runs without a new
  // bind. The handle is held by unique_ptr, so it keeps its address when the list of handles grows
  // or shifts.
  if (r == 0) r = st->bind_int_array(h->ids, h->indicators);
  if (r != 0) {
    st->record();
    return vak::VK_DBMS_ERROR;
  }
  *out = std::move(st);
  return 0;
}

// Runs a write statement over the buffered ids, then commits outside a user
// transaction (inside one the ids stay part of it).
int run_buffer(db_connection* connection, LogHandle* h, std::unique_ptr<BoundStatement>* st) {
  // An indicator of 0 marks the id as present; a leftover SQL_NULL_DATA would send a null in its
  // place.
  for (int i = 0; i < h->buffered; ++i) h->indicators[i] = 0;
  // The statement runs once for each buffered id: with 37 in the buffer, the first 37 array
  // elements are used and the rest ignored.
  int r = (*st)->execute(h->buffered);
  // An update that matches no row answers DB_NO_DATA. Removing an id that the log file does not
  // hold is thus no failure.
  if (r == DB_NO_DATA) r = 0;
  if (r == 0) r = DB_trans_def_start(connection);
  if (r != 0) {
    (*st)->record();
    // The failed statement is dropped. Without its insert statement a handle answers
    // VK_LOG_NOT_OPEN to further writes, while a remove statement is prepared again by the next
    // DB_log_delete_id_list.
    st->reset();
    h->last_status = vak::VK_DBMS_ERROR;
    return vak::VK_DBMS_ERROR;
  }
  h->buffered = 0;
  h->last_status = 0;
  return 0;
}

// The common checks of the id-list writers: 0 and the handle, or a status.
int writer(db_connection* connection, int32_t number, const int32_t* ids, int32_t count, LogHandle** out) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  // A null list is refused even with a count of 0, which is why db_log_settle passes the address
  // of a dummy id.
  if (ids == nullptr || count < 0) return vak::VK_INVALID_PARAM_VALUE;
  if (number <= 0) return vak::VK_LOG_NOT_OPEN;
  LogHandle* h = find_handle(state, number);
  if (h == nullptr) return vak::VK_LOG_NOT_OPEN;
  if (!is_write(*h)) return vak::VK_LOG_NOACCESS;
  // A write handle gets its insert statement when it is opened, so a missing one means that an
  // earlier run failed.
  if (!h->insert) return vak::VK_LOG_NOT_OPEN;
  *out = h;
  return 0;
}

}  // namespace

// One buffer serves both additions and removals, and removals_pending says which kind it holds.
// This function leaves a buffer of removals alone and flush_deletes leaves one of additions alone,
// so callers may call both in turn and at most one writes.
int flush_adds(db_connection* connection, LogHandle* h) {
  if (!is_write(*h)) return vak::VK_LOG_NOACCESS;
  if (!h->insert) return vak::VK_LOG_NOT_OPEN;
  if (h->removals_pending || h->buffered == 0) return 0;
  return run_buffer(connection, h, &h->insert);
}

int flush_deletes(db_connection* connection, LogHandle* h) {
  if (!is_write(*h)) return vak::VK_LOG_NOACCESS;
  if (!h->insert) return vak::VK_LOG_NOT_OPEN;
  if (!h->removals_pending) return 0;
  // The remove statement is prepared only at the first removal, so unlike the insert statement it
  // may be absent on a handle in good order.
  if (!h->remove) return vak::VK_LOG_NOT_OPEN;
  h->removals_pending = false;
  if (h->buffered == 0) return 0;
  return run_buffer(connection, h, &h->remove);
}

}  // namespace dbcatalog

using namespace dbcatalog;

int DB_log_open(db_connection* connection, LOGFILE* record, int32_t mode, int32_t* handle) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (handle == nullptr) return vak::VK_INVALID_POINTER;
  *handle = 0;
  if (record == nullptr) return vak::VK_INVALID_POINTER;
  // The range test lets the switch below treat its default branch as DB_LOG_WRITE_NEW.
  if (mode < DB_LOG_READ || mode > DB_LOG_WRITE_NEW) return vak::VK_INVALID_PARAM_VALUE;
  LogName name;
  if (split_log_name(connection, record->name, &name) != 0) return vak::VK_INVALID_PARAM_VALUE;
  const bool may_write = may_write_log(connection, name.owner);
  LOGFILE stored{};
  const int found = DB_log_get_by_name(connection, record->name, &stored);
  // A log file that does not exist is no error yet; the mode decides below whether it must exist,
  // must not, or may do either.
  if (found != 0 && found != vak::VK_LOG_NOEXIST) return found;
  if (found == 0) {
    // A caller that names a target table must name the one the existing log file was made for,
    // whatever the case of the letters. An empty target accepts the stored one.
    if (record->target_table[0] != '\0') {
      char database[kDbNameTextSize] = {}, owner[kDbNameTextSize] = {}, table[161] = {};
      DB_table_parse_name(connection, record->target_table, database, owner, table);
      if (!equal_nocase(owner, stored.registration.table_owner) ||
          lower(table) != lower(stored.registration.table_name))
        return vak::VK_LOG_EXISTS;
    }
    *record = stored;
  }
  switch (mode) {
    case DB_LOG_READ:
      if (found != 0) return found;
      break;
    // Both cases are accepted: a missing log file is created further down, an existing one gets a
    // new data id.
    case DB_LOG_WRITE_EMPTY:
      if (!may_write) return vak::VK_LOG_NOACCESS;
      break;
    case DB_LOG_WRITE_APPEND:
      if (found != 0) return found;
      if (!may_write) return vak::VK_LOG_NOACCESS;
      break;
    default:
      if (found == 0) return vak::VK_LOG_EXISTS;
      if (!may_write) return vak::VK_LOG_NOACCESS;
  }
  // A writer needs the log file to itself, so even an open reader refuses it. A reader may join a
  // writer, whose buffered ids are first written out so that the reader's query can find them.
  for (const auto& h : state->handles) {
    if (h->database != name.database || h->owner != name.owner || h->name != name.name) continue;
    if (mode != DB_LOG_READ) return vak::VK_LOG_OPEN_FOR_WRITE;
    if (is_write(*h)) {
      if (const int r = flush_adds(connection, h.get()); r != 0) return r;
      if (const int r = flush_deletes(connection, h.get()); r != 0) return r;
    }
  }
  if (mode == DB_LOG_WRITE_NEW || (mode == DB_LOG_WRITE_EMPTY && found != 0)) {
    if (const int r = DB_log_create(connection, record); r != 0) return r;
  } else if (mode == DB_LOG_WRITE_EMPTY) {
    // This must come before the handle copies the record and before the insert text is built,
    // since both take the data id from the record.
    if (const int r = renew_data_id(connection, name.owner, record); r != 0) return r;
  }
  std::unique_ptr<LogHandle> h;
  try {
    h = std::make_unique<LogHandle>();
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  h->record = *record;
  h->mode = mode;
  h->database = name.database;
  h->owner = name.owner;
  h->name = name.name;
  // Only the insert statement is prepared at opening. A reader's query waits for the first
  // DB_log_get_id_list, so opening a handle merely to look at its record runs no query over the
  // ids.
  if (mode != DB_LOG_READ) {
    std::string data;
    if (const int r = data_table(connection, name.owner, &data); r != 0) return r;
    // The data id is fixed for the life of the handle and goes into the text, which leaves the row
    // id as the one parameter: for data id 7 the values are (7, ?).
    if (const int r = prepare_id_statement(connection, h.get(),
                                           "INSERT INTO " + data + " (logfile_data_id,vak_row_id)  VALUES (" +
                                               std::to_string(record->data_id) + ", ?)",
                                           &h->insert);
        r != 0)
      return r;
  }
  // The number is taken after the last step that can fail, so a failed opening uses none up.
  h->number = ++state->handle_counter;
  *handle = h->number;
  state->handles.insert(state->handles.begin(), std::move(h));
  return 0;
}

int DB_log_close(db_connection* connection, int32_t number) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  const auto it = std::find_if(state->handles.begin(), state->handles.end(),
                               [&](const auto& h) { return h->number == number; });
  if (it == state->handles.end()) return vak::VK_LOG_NOT_OPEN;
  int r = 0;
  // Closing is what writes the last, partly filled block; ids added since the last full block
  // reach the table here at the latest.
  if (is_write(**it)) {
    r = flush_adds(connection, it->get());
    if (r == 0) r = flush_deletes(connection, it->get());
  }
  // The handle goes even when the flush failed. The caller gets the status but cannot retry with
  // the same number.
  state->handles.erase(it);
  return r;
}

int DB_log_add_id_list(db_connection* connection, int32_t number, const int32_t* ids, int32_t count) {
  LogHandle* h = nullptr;
  if (const int r = writer(connection, number, ids, count, &h); r != 0) return r;
  if (count == 0) return 0;
  // Pending removals are written first, both because they occupy the buffer and to keep the order
  // of calls: removing 5 and then adding it must leave 5 in the log file.
  if (const int r = flush_deletes(connection, h); r != 0) return r;
  for (int32_t i = 0; i < count; ++i) {
    // Ids of 0 or less are passed over without an error and are not counted in the total.
    if (ids[i] <= 0) continue;
    h->ids[h->buffered++] = ids[i];
    ++h->total;
    // Given an empty buffer and 250 valid ids, two blocks of 100 are written here and 50 stay
    // buffered until a later call flushes them.
    if (h->buffered == kLogBlock)
      if (const int r = flush_adds(connection, h); r != 0) return r;
  }
  h->last_status = 0;
  return 0;
}

int db_log_settle(db_connection* connection, int32_t number, int keep) {
  LogHandle* h = nullptr;
  const int32_t none = 0;
  if (const int r = writer(connection, number, &none, 0, &h); r != 0) return r;
  // Dropping affects only what is still buffered. After 250 additions to a new handle, 200 are
  // already written and stay with the transaction; the 50 left are discarded and the total goes
  // from 250 to 200.
  if (keep == 0) {
    // Removals were never added to the total, so discarding them takes nothing off.
    h->total -= h->removals_pending ? 0 : h->buffered;
    h->buffered = 0;
    h->removals_pending = false;
    return 0;
  }
  if (const int r = flush_adds(connection, h); r != 0) return r;
  return flush_deletes(connection, h);
}

int DB_log_delete_id_list(db_connection* connection, int32_t number, const int32_t* ids, int32_t count) {
  LogHandle* h = nullptr;
  if (const int r = writer(connection, number, ids, count, &h); r != 0) return r;
  if (count == 0) return 0;
  // Buffered additions go first, so that an id added and then removed has its row in the table
  // when the update looks for it.
  if (const int r = flush_adds(connection, h); r != 0) return r;
  if (!h->remove) {
    std::string data;
    if (const int r = data_table(connection, h->owner, &data); r != 0) return r;
    // A removal does not delete the row but moves it to data id -1, where the reads and counts,
    // which filter on the log file's own data id, no longer see it.
    const int r =
        prepare_id_statement(connection, h,
                             "UPDATE " + data + "  SET logfile_data_id = -1  WHERE logfile_data_id = " +
                                 std::to_string(h->record.data_id) + " AND vak_row_id = ?",
                             &h->remove);
    if (r != 0) {
      h->last_status = r;
      return r;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (ids[i] <= 0) continue;
    // Set inside the loop for two reasons: a list without a valid id must not mark the buffer as
    // removals, and flush_deletes clears the flag after each full block.
    h->removals_pending = true;
    h->ids[h->buffered++] = ids[i];
    if (h->buffered == kLogBlock) {
      if (const int r = flush_deletes(connection, h); r != 0) return r;
    }
  }
  h->last_status = 0;
  return 0;
}

int DB_log_get_id_list(db_connection* connection, int32_t number, int32_t maximum, int32_t* ids,
                       int32_t* count) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (ids == nullptr || count == nullptr || maximum < 1) return vak::VK_INVALID_PARAM_VALUE;
  if (number == 0) return vak::VK_LOG_NOT_OPEN;
  *count = 0;
  LogHandle* h = find_handle(state, number);
  if (h == nullptr) return vak::VK_LOG_NOT_OPEN;
  if (is_write(*h)) return vak::VK_LOG_NOACCESS;
  // The status of the last read sticks. Once VK_FINISHED has been returned, further calls repeat
  // it with a count of 0 and the query is not run again.
  if (h->last_status != 0) return h->last_status;
  if (!h->reader) {
    std::string data;
    if (const int r = data_table(connection, h->owner, &data); r != 0) return r;
    auto st = std::make_unique<BoundStatement>(connection);
    // Ids come in ascending order whatever plan the DISTINCT takes (a sort
    // or a hash): a reader paging through a log file sees one stable order.
    int r = st->prepare("SELECT DISTINCT vak_row_id  FROM " + data +
                        "  WHERE logfile_data_id = ? ORDER BY vak_row_id");
    if (r == 0) r = st->bind_int(h->record.data_id);
    if (r == 0) r = st->define_int(h->ids, h->indicators);
    if (r == 0) r = st->execute(kLogBlock, true);
    if (r != 0) {
      st->record();
      h->last_status = vak::VK_DBMS_ERROR;
      return vak::VK_DBMS_ERROR;
    }
    h->reader = std::move(st);
    h->buffered = 0;
  }
  // Ids of the current row set not yet handed out are kept between calls
  // (a maximum below 100 takes a block in several calls).
  static_assert(kLogBlock == 100);
  int status = 0;
  // With 150 ids and a maximum of 60, the first call hands out 60 of the first block. The second
  // takes the remaining 40, fetches the last 50 and takes 20 of them; the third returns 30
  // together with VK_FINISHED. The caller must therefore use the count even when the status is
  // VK_FINISHED.
  while (*count < maximum) {
    if (h->buffered == 0) {
      const int r = h->reader->fetch();
      // The end is noticed only by a fetch that finds nothing. If the last id exactly fills the
      // maximum, that call still returns 0 and the next one VK_FINISHED with no ids.
      if (r == vak::VK_FINISHED || (r == 0 && h->reader->rows() == 0)) {
        h->reader.reset();
        status = vak::VK_FINISHED;
        break;
      }
      if (r != 0) {
        h->reader->record();
        status = r;
        break;
      }
      h->buffered = static_cast<int32_t>(h->reader->rows());
      h->position = 0;
    }
    // Limited both by the room left in the caller's array and by what remains of the current
    // block.
    const int32_t take = std::min(maximum - *count, h->buffered);
    std::memcpy(ids + *count, h->ids + h->position, sizeof(int32_t) * static_cast<std::size_t>(take));
    *count += take;
    h->total += take;
    h->position += take;
    h->buffered -= take;
  }
  h->last_status = status;
  return status;
}

int DB_log_get_by_fdes(db_connection* connection, int32_t number, LOGFILE* out) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (number == 0) return vak::VK_LOG_NOT_OPEN;
  if (out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  LogHandle* h = find_handle(state, number);
  if (h == nullptr) return vak::VK_LOG_NOT_OPEN;
  *out = h->record;
  return 0;
}

int db_log_add_query(db_connection* connection, int32_t number, const char* from, const char* condition) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (number <= 0) return vak::VK_LOG_NOT_OPEN;
  LogHandle* h = find_handle(state, number);
  if (h == nullptr) return vak::VK_LOG_NOT_OPEN;
  if (!is_write(*h)) return vak::VK_LOG_NOACCESS;
  if (!h->insert) return vak::VK_LOG_NOT_OPEN;
  std::string data, target;
  if (const int r = data_table(connection, h->owner, &data); r != 0) return r;
  const REGISTRATION& reg = h->record.registration;
  const std::string column = reg.rowid_column;
  // The column name becomes part of the SQL text, so anything but a plain identifier is refused.
  if (!db_is_sql_identifier(column)) return vak::VK_NO_ROWID_COLUMN;
  char table[228] = {};
  if (const int r = db_qualify_name(reg.database_name, reg.table_owner, reg.table_name, table); r != 0)
    return r;
  // The ids go from query to table inside the server, past the handle's buffer and its total. Ids
  // already in the log file may be inserted again; reading and counting use DISTINCT and so see
  // each once.
  std::string sql = "INSERT INTO " + data + "  (logfile_data_id, vak_row_id)  SELECT  " +
                    std::to_string(h->record.data_id) + ", ";
  // Without a from list the target table is the only source and the bare column is enough. With
  // one, other tables may have a column of that name, so it is qualified, and the list must
  // contain the target table under the name db_qualify_name gives it.
  if (from == nullptr || *from == '\0')
    sql += column + " FROM " + table + " ";
  else
    sql += std::string(table) + "." + column + " FROM " + from + " ";
  if (condition != nullptr && *condition != '\0') sql += " WHERE " + std::string(condition);
  const int r = log_execute(connection, sql, {}, false);
  return r == vak::VK_LOG_NOEXIST ? 0 : r;
}

int DB_log_count(db_connection* connection, const LOGFILE* record, int32_t* count) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (record == nullptr || count == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *count = 0;
  LogName name;
  if (split_log_name(connection, record->name, &name) != 0) return vak::VK_INVALID_PARAM_VALUE;
  // Ids still buffered in this connection's write handles on the same log file are written first,
  // or the count would miss them.
  for (const auto& h : state->handles) {
    if (!is_write(*h) || h->record.logfile_id != record->logfile_id) continue;
    if (const int r = flush_adds(connection, h.get()); r != 0) return r;
    if (const int r = flush_deletes(connection, h.get()); r != 0) return r;
  }
  std::string data;
  if (const int r = data_table(connection, name.owner, &data); r != 0) return r;
  BoundStatement st(connection);
  int32_t n = 0;
  SQLLEN ind = 0;
  // The count is of distinct ids, in line with DB_log_get_id_list: after adding 5, 5 and 9 the
  // answer is 2.
  int r =
      st.prepare("SELECT count(DISTINCT vak_row_id)::integer  FROM  " + data + "  WHERE logfile_data_id = ?");
  if (r == 0) r = st.bind_int(record->data_id);
  if (r == 0) r = st.define_int(&n, &ind);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  if (r == vak::VK_FINISHED) return 0;
  if (r != 0) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  // The cursor is closed before the next call, which commits when no user transaction is open.
  st.close();
  DB_trans_def_start(connection);
  *count = n;
  return 0;
}
