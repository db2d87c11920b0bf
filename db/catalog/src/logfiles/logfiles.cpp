// Log-file tables and whole log files: the per-user tables, id sequence and
// function, the connection's log-file system (session tag, start-up sweep,
// end), names, and create, delete, alter, read and grants.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/registry.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/record_text.h"
#include "dbcore/rules.h"
#include "dbcore/sqlstates.h"
#include "dbcore/transaction.h"
#include "dbcore/vorede.h"
#include "logfiles/logfile_state.h"
#include "support/bound_statement.h"
#include "support/catalog_state.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"

namespace dbcatalog {

namespace {

// Names made by DB_log_make_name count per process: two connections of one
// process (the adapter threads') share the session tag and must not make
// the same name.
std::atomic<int32_t> g_name_counter{0};

// The column order is a contract with log_select, which binds the name first and then five
// integers in exactly this sequence.
constexpr const char* kSelectList =
    "SELECT   logfile_name,  logfile_id,  logfile_data_id,  registration_id,  flags,  session_tag  FROM ";

// The status of the call is not passed on. The buffer starts zeroed, so if nothing is written the
// result is an empty string, which callers such as DB_log_system_tables_create test for.
std::string current_user(db_connection* connection) {
  char user[kDbNameTextSize] = {};
  DB_instance_get_current_user(connection, user);
  return user;
}

std::string current_database(db_connection* connection) {
  char database[kDbNameTextSize] = {};
  DB_database_get_current(connection, database);
  return database;
}

// For owner "Anna" and suffix "_vak_logfiles" this gives "anna.anna_vak_logfiles". The text is
// pasted unquoted into statements everywhere, so both the folded owner and the full table name
// must pass as identifiers; out is untouched otherwise.
int derived_name(const std::string& owner, const char* suffix, std::string* out) {
  const std::string folded = lower(owner);
  const std::string table = folded + suffix;
  if (!db_is_sql_identifier(folded) || !db_is_sql_identifier(table)) return vak::VK_INVALID_IDENTIFIER;
  *out = folded + "." + table;
  return 0;
}

// The registration of a log file's target from the settings' callback, or
// from the registry itself on a connection without one.
int registration_by_name(db_connection* connection, const std::string& owner, const std::string& table,
                         REGISTRATION* out) {
  if (connection->settings.registration_by_name != nullptr)
    return db_get_registration_by_name(connection, owner.c_str(), ".", table.c_str(), out);
  return DB_registration_get_by_name(connection, (owner + "." + table).c_str(), out);
}

int registration_by_id(db_connection* connection, int32_t id, REGISTRATION* out) {
  if (connection->settings.registration_by_id != nullptr)
    return connection->settings.registration_by_id(connection->settings.user_data, id, out);
  return DB_registration_get_by_id(connection, id, out);
}

// The layer of a registration's table: its id and spatial column. 0 or -37.
int layer_of(db_connection* connection, const REGISTRATION& reg, int32_t* layer_id, char* column,
             std::size_t column_size) {
  LAYER* layer = nullptr;
  const std::string table = std::string(reg.table_owner) + "." + reg.table_name;
  // A zero status alone is not enough: a null layer or an id that is not positive also counts as
  // no layer.
  if (DB_layer_get_info_by_table_name(connection, nullptr, table.c_str(), nullptr, reg.table_owner, &layer) !=
          0 ||
      layer == nullptr || layer->layer_id <= 0)
    return vak::VK_TABLE_NOEXIST;
  *layer_id = layer->layer_id;
  cut_copy(column, column_size, layer->spatial_column);
  return 0;
}

// Packs a process id and its start time into one number, four decimal digits each. Id 321 started
// at 1700001234 gives 321 * 10000 + 1234 = 3211234. The largest value is 99999999, so it fits an
// int32, and DB_log_init takes the two parts apart again.
int32_t compute_tag(db_connection* connection) {
  SM_PINFO* own = nullptr;
  int64_t id = getpid();
  int64_t start = std::time(nullptr);
  // The process record from the settings wins when it has a positive server id. Otherwise the tag
  // rests on the operating system's process id and the current time.
  if (connection->settings.own_process != nullptr) {
    SM_PINFO record{};
    if (connection->settings.own_process(connection->settings.user_data, &record) == 0) own = &record;
    if (own != nullptr && own->server_id > 0) {
      id = own->server_id;
      start = own->start_time;
    }
  }
  return static_cast<int32_t>((id % 10000) * 10000 + (start % 10000));
}

}  // namespace

LogState* log_state(db_connection* connection) {
  db_catalog* catalog = state_of(connection);
  if (catalog == nullptr) return nullptr;
  // The catalog state owns the object and callers only borrow the pointer. DB_log_end empties it
  // but does not free it, so a later DB_log_init reuses the same one.
  if (!catalog->log) {
    try {
      catalog->log = std::make_shared<LogState>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return catalog->log.get();
}

// The gate for nearly all public calls: a null connection, one that never ran DB_log_init and one
// that ran DB_log_end all give null, which callers mostly report as no access.
LogState* ready_log_state(db_connection* connection) {
  if (connection == nullptr) return nullptr;
  LogState* state = log_state(connection);
  return state != nullptr && state->initialised ? state : nullptr;
}

// Brings the accepted spellings to one form: at most one separator is turned into a dot, the name
// is split, and the parts are cleaned and checked. The parts in out are written before the checks,
// so they count only when the result is 0.
int split_log_name(db_connection* connection, const char* text, LogName* out) {
  if (text == nullptr || *text == '\0') return vak::VK_INVALID_PARAM_VALUE;
  std::string name = text;
  // The order of this list decides, not the position in the text: the first listed character that
  // occurs anywhere is used, and only its last occurrence becomes a dot. "anna|roads" turns into
  // "anna.roads".
  for (const char separator : {'\\', '|', ',', ';', '!', ' '}) {
    const auto at = name.rfind(separator);
    if (at == std::string::npos) continue;
    // A blank at either end is trimmed, not a separator.
    if (separator == ' ') {
      // " anna roads " is trimmed to "anna roads" and becomes "anna.roads", while " roads " is
      // only trimmed and gets no dot. A text of blanks alone has no first character and is
      // refused.
      const auto first = name.find_first_not_of(' ');
      const auto last = name.find_last_not_of(' ');
      if (first == std::string::npos) return vak::VK_INVALID_PARAM_VALUE;
      name = name.substr(first, last - first + 1);
      const auto inner = name.rfind(' ');
      if (inner == std::string::npos) break;
      name[inner] = '.';
    } else {
      name[at] = '.';
    }
    break;
  }
  char database[kDbNameTextSize] = {}, owner[kDbNameTextSize] = {}, table[161] = {};
  const std::string user = current_user(connection);
  // The buffers start zeroed and the status is not looked at, so a part left unwritten is empty
  // and is caught by the checks below.
  db_split_table_name(connection, name.c_str(), user.c_str(), database, owner, table);
  // Blanks inside the parts are dropped.
  auto squeeze = [](const char* s) {
    std::string t;
    for (; *s != '\0'; ++s)
      if (*s != ' ') t += *s;
    return t;
  };
  // Database and name are folded so that lookups, the unique name column and log_is_open agree
  // whatever case the caller typed. The owner keeps its case because may_write_log compares it
  // exactly.
  out->database = lower(squeeze(database));
  out->owner = squeeze(owner);
  out->name = lower(squeeze(table));
  // 64 is the width of the logfile_name column, so a longer name is refused here before any
  // statement sees it.
  if (out->name.empty() || out->name.size() > 64 || out->owner.empty() || !db_is_sql_identifier(out->owner))
    return vak::VK_INVALID_PARAM_VALUE;
  // A log file can only be addressed in the database the connection is on. A name without a
  // database gets the current one, so the part is filled in for later comparisons.
  if (!out->database.empty() && !equal_nocase(out->database, current_database(connection)))
    return vak::VK_INVALID_PARAM_VALUE;
  if (out->database.empty()) out->database = current_database(connection);
  return 0;
}

// This is the program's own rule. The database's privileges apply on top of it, and log_execute
// reports their refusal with the same status.
bool may_write_log(db_connection* connection, const std::string& owner) {
  const std::string user = current_user(connection);
  return owner == user || user == "vak";
}

int split_writable_log_name(db_connection* connection, const char* text, LogName* out) {
  if (split_log_name(connection, text, out) != 0) return vak::VK_INVALID_PARAM_VALUE;
  return may_write_log(connection, out->owner) ? 0 : vak::VK_LOG_NOACCESS;
}

int logfiles_table(db_connection*, const std::string& owner, std::string* out) {
  return derived_name(owner, "_vak_logfiles", out);
}

int data_table(db_connection*, const std::string& owner, std::string* out) {
  return derived_name(owner, "_vak_logfile_data", out);
}

int id_function(db_connection*, const std::string& owner, std::string* out) {
  return derived_name(owner, "_vak_logfiles_nextval", out);
}

// Binds the parameters in the order of the placeholders; after a failure the remaining steps are
// skipped and the first status is kept. Nothing is rolled back here, so a caller that chains
// several uncommitted statements has to deal with what already ran.
int log_execute(db_connection* connection, const std::string& sql, std::initializer_list<Param> params,
                bool commit) {
  BoundStatement st(connection);
  int r = st.prepare(sql);
  for (const Param& p : params)
    if (r == 0) r = p.is_text ? st.bind_text(p.text) : st.bind_int(p.number);
  if (r == 0) r = st.execute();
  // An INSERT ... SELECT over an empty source is a valid result, an empty log file, so statements
  // that begin with INSERT are exempt from the no-row status. The test looks at the very start of
  // the text and is case-sensitive.
  if (r == 0 && st.affected() == 0 && sql.rfind("INSERT", 0) != 0) r = DB_NO_DATA;
  st.close();
  // The statement is closed before the transaction ends. A statement that touched no row commits
  // too, so earlier uncommitted work is not left hanging on it.
  if ((r == 0 || r == DB_NO_DATA) && commit && DB_trans_def_start(connection) != 0) return vak::VK_DBMS_ERROR;
  if (r == DB_NO_DATA) return vak::VK_LOG_NOEXIST;
  if (r == vak::VK_NO_PERMISSIONS) return vak::VK_LOG_NOACCESS;
  return r;
}

int next_log_id(db_connection* connection, const std::string& owner, int32_t* out) {
  std::string function;
  if (const int r = id_function(connection, owner, &function); r != 0) return r;
  BoundStatement st(connection);
  int32_t value = 0;
  SQLLEN ind = 0;
  // Goes through the owner's function and not the sequence itself, because a grantee holds rights
  // on the function only.
  int r = st.prepare("SELECT " + function + "()");
  if (r == 0) r = st.define_int(&value, &ind);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  // A null result is treated like a failed fetch, so out never receives a made-up id.
  if (r != 0 || ind == SQL_NULL_DATA) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  *out = value;
  return 0;
}

// Reads all matching rows first, closes the statement, and only then looks up the registration and
// layer of each. The condition is pasted into the SQL, so values belong in params behind
// placeholders. The output is cleared at the start and filled at the end, so a failure leaves it
// empty.
int log_select(db_connection* connection, const std::string& owner, const std::string& condition,
               std::initializer_list<Param> params, std::vector<LOGFILE>* out) {
  out->clear();
  std::string table;
  if (const int r = logfiles_table(connection, owner, &table); r != 0) return r;
  std::string sql = kSelectList + table + " ";
  if (!condition.empty()) sql += " WHERE " + condition;
  sql += " ORDER BY logfile_id";
  BoundStatement st(connection);
  int r = st.prepare(sql);
  // A missing right on another owner's table shows up when preparing and is turned into the
  // log-file status for no access.
  if (r == vak::VK_NO_PERMISSIONS) return vak::VK_LOG_NOACCESS;
  if (r != 0) return r;
  for (const Param& p : params)
    if (r == 0) r = p.is_text ? st.bind_text(p.text) : st.bind_int(p.number);
  // The column holds up to 64 characters, which is at most 256 bytes in UTF-8, so the buffer has
  // room for the longest name and its terminator.
  char name[264] = {};
  int32_t values[5] = {};
  SQLLEN ind[6] = {};
  if (r == 0) r = st.define_text(name, sizeof name, &ind[0]);
  for (int i = 0; i < 5 && r == 0; ++i) r = st.define_int(&values[i], &ind[i + 1]);
  if (r == 0) r = st.execute();
  std::vector<LOGFILE> rows;
  db_record_texts texts;
  while (r == 0) {
    r = st.fetch();
    if (r != 0) break;
    try {
      rows.emplace_back();
    } catch (const std::bad_alloc&) {
      return vak::VK_OUT_OF_SVMEM;
    }
    LOGFILE& f = rows.back();
    // Every field not set below must read as zero. The layer id and the spatial column in
    // particular stay empty unless the lookup after the loop fills them.
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.tag, "LoG", 4);
    texts.copy(f.name, owner + "." + name, "logfile_name");
    f.logfile_id = values[0];
    f.data_id = values[1];
    f.registration_id = values[2];
    f.flags = values[3];
    f.session_tag = values[4];
  }
  // The loop has one good way out, the end of the rows. A failed bind, execute or fetch arrives
  // here with another status and is recorded as a database error.
  if (r != vak::VK_FINISHED) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  st.close();
  // A name longer than the record's field is refused, never cut.
  if (const int t = texts.result(connection); t != 0) return t;
  // The target's registration and layer; a failed lookup leaves them empty.
  for (LOGFILE& f : rows) {
    // A target that is no longer registered does not hide the log file. The row's own
    // registration_id stays in the record, while the target table and layer fields remain empty.
    if (registration_by_id(connection, f.registration_id, &f.registration) != 0) {
      db_registration_clear(&f.registration);
      f.registration.minimum_id = 0;
      continue;
    }
    std::snprintf(f.target_table, sizeof f.target_table, "%s.%s", f.registration.table_owner,
                  f.registration.table_name);
    if ((f.flags & DB_LOG_LAYER) != 0)
      layer_of(connection, f.registration, &f.layer_id, f.spatial_column, sizeof f.spatial_column);
  }
  // This is the call log_execute commits with, so outside a user transaction a lookup also ends
  // whatever the caller left uncommitted. Keep that in mind when placing a lookup between
  // uncommitted statements.
  DB_trans_def_start(connection);
  *out = std::move(rows);
  return 0;
}

// Empties a log file by pointing its row at an unused data id, so the old ids stop belonging to it
// in one single-row update. With data id 40 and a new id 57, the row changes to 57 and the rows
// under 40 are deleted or left behind. Nothing is committed here.
int renew_data_id(db_connection* connection, const std::string& owner, LOGFILE* record) {
  std::string table, data;
  if (const int r = logfiles_table(connection, owner, &table); r != 0) return r;
  if (const int r = data_table(connection, owner, &data); r != 0) return r;
  int32_t id = 0;
  if (const int r = next_log_id(connection, owner, &id); r != 0) return r;
  // The old id is kept before the record is overwritten, since the delete below still needs it.
  const int32_t old_id = record->data_id;
  if (const int r =
          log_execute(connection, "UPDATE " + table + " SET logfile_data_id = ? WHERE logfile_id = ?",
                      {id, record->logfile_id}, false);
      r != 0)
    return r;
  record->data_id = id;
  if ((record->flags & DB_LOG_DATA_WITH_LOG) != 0) {
    const int r =
        log_execute(connection, "DELETE FROM " + data + " WHERE logfile_data_id = ?", {old_id}, false);
    // An empty log file has no rows to delete, which is no error.
    if (r != 0 && r != vak::VK_LOG_NOEXIST) return r;
  }
  return 0;
}

// Looks only at this connection's handles; a log file opened through another connection is not
// noticed. The parts are compared exactly, so the name must come from split_log_name.
bool log_is_open(LogState* state, const LogName& name) {
  for (const auto& h : state->handles)
    if (h->database == name.database && h->owner == name.owner && h->name == name.name) return true;
  return false;
}

LogHandle* find_handle(LogState* state, int32_t number) {
  for (const auto& h : state->handles)
    if (h->number == number) return h.get();
  return nullptr;
}

void forget_temporary(LogState* state, int32_t logfile_id) { std::erase(state->made_temporary, logfile_id); }

// Reads the row first, because its id, flags and data id are needed after it is gone. The row is
// then deleted before the data, each step with its own commit, so a failure in between leaves
// orphaned ids and not a log file that has lost its ids.
int remove_log(db_connection* connection, const char* text) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (text == nullptr || *text == '\0') return vak::VK_INVALID_PARAM_VALUE;
  LogName name;
  if (split_log_name(connection, text, &name) != 0) return vak::VK_INVALID_PARAM_VALUE;
  if (log_is_open(state, name)) return vak::VK_LOG_IS_OPEN;
  if (!may_write_log(connection, name.owner)) return vak::VK_LOG_NOACCESS;
  std::vector<LOGFILE> rows;
  if (const int r = log_select(connection, name.owner, "logfile_name = ?", {name.name}, &rows); r != 0)
    return r;
  if (rows.empty()) return vak::VK_LOG_NOEXIST;
  std::string table, data;
  if (const int r = logfiles_table(connection, name.owner, &table); r != 0) return r;
  if (const int r = data_table(connection, name.owner, &data); r != 0) return r;
  if (const int r =
          log_execute(connection, "DELETE FROM " + table + " WHERE logfile_name = ?", {name.name}, true);
      r != 0)
    return r;
  // Done only once the row is really deleted, so a failed removal leaves the log file on the list
  // that DB_log_end works through.
  forget_temporary(state, rows.front().logfile_id);
  // Without this flag the ids stay in the data table as orphans until DB_log_end sweeps them.
  if ((rows.front().flags & DB_LOG_DATA_WITH_LOG) != 0) {
    const int r = log_execute(connection, "DELETE FROM " + data + " WHERE logfile_data_id = ?",
                              {rows.front().data_id}, true);
    if (r != 0 && r != vak::VK_LOG_NOEXIST) return r;
  }
  return 0;
}

// Adds to whatever the target's data id already holds, so callers pass a target that is new or has
// just been given a new data id. Source and target may lie in different owners' tables.
int copy_rows(db_connection* connection, const std::string& source_owner, const std::string& target_owner,
              const LOGFILE& source, const LOGFILE& target) {
  std::string from, to;
  if (const int r = data_table(connection, source_owner, &from); r != 0) return r;
  if (const int r = data_table(connection, target_owner, &to); r != 0) return r;
  const int r = log_execute(connection,
                            "INSERT INTO " + to +
                                " (logfile_data_id, vak_row_id) SELECT DISTINCT ?::integer, "
                                "vak_row_id  FROM " +
                                from + "  WHERE logfile_data_id = ? ",
                            {target.data_id, source.data_id}, false);
  return r == vak::VK_LOG_NOEXIST ? 0 : r;
}

}  // namespace dbcatalog

using namespace dbcatalog;

// Zero means the log-file system is not running on this connection.
int32_t db_log_session_tag(db_connection* connection) {
  LogState* state = ready_log_state(connection);
  return state != nullptr ? state->tag : 0;
}

int db_log_split_name(db_connection* connection, const char* name, char* database, char* owner,
                      char* logname) {
  LogName parts;
  if (connection == nullptr || split_log_name(connection, name, &parts) != 0)
    return vak::VK_INVALID_PARAM_VALUE;
  // A null pointer skips that part. The sizes are fixed here, so the caller's buffers must hold
  // 32, 32 and 160 bytes.
  if (database != nullptr) cut_copy(database, 32, parts.database.c_str());
  if (owner != nullptr) cut_copy(owner, 32, parts.owner.c_str());
  if (logname != nullptr) cut_copy(logname, 160, parts.name.c_str());
  return 0;
}

int db_log_data_table(db_connection* connection, const char* owner, std::string* out) {
  if (owner == nullptr || out == nullptr) return vak::VK_INVALID_POINTER;
  return data_table(connection, owner, out);
}

// Tests the current user's tables by preparing a query on each without running it. Any failure to
// prepare counts as missing, whatever its cause, so the answer is only present or not present.
int DB_log_system_tables_exist(db_connection* connection) {
  const std::string user = current_user(connection);
  std::string table, data, function;
  if (logfiles_table(connection, user, &table) != 0 || data_table(connection, user, &data) != 0 ||
      id_function(connection, user, &function) != 0)
    return vak::VK_TABLE_NOEXIST;
  for (const std::string& sql :
       {"SELECT logfile_data_id FROM " + table + " ", "SELECT logfile_data_id FROM " + data + " "}) {
    BoundStatement st(connection);
    if (st.prepare(sql) != 0) {
      // The failed prepare still belongs to a transaction, which is ended before returning.
      DB_trans_def_start(connection);
      return vak::VK_TABLE_NOEXIST;
    }
  }
  // The function, looked up in the catalog (preparing does not resolve it).
  const std::string folded = lower(user);
  BoundStatement st(connection);
  int32_t n = 0;
  SQLLEN ind = 0;
  int r = st.prepare(
      "SELECT count(*)::integer FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = "
      "p.pronamespace WHERE n.nspname = ? AND p.proname = ?");
  // The names are bound in lower case because derived_name folds them and the function is created
  // unquoted, which is also how the database stores them.
  if (r == 0) r = st.bind_text(folded);
  if (r == 0) r = st.bind_text(folded + "_vak_logfiles_nextval");
  if (r == 0) r = st.define_int(&n, &ind);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  st.close();
  DB_trans_def_start(connection);
  return r == 0 && n > 0 ? 0 : vak::VK_TABLE_NOEXIST;
}

// Creates the two tables, their indexes, the sequence and the id function for the current user.
// Objects that already exist are accepted, so the call can be repeated after a partial failure to
// create what is still absent.
int DB_log_system_tables_create(db_connection* connection) {
  const std::string user = current_user(connection);
  if (user.empty()) return vak::VK_INVALID_PARAM_VALUE;
  const std::string keyword = "LOGFILE_" + user;
  auto storage = std::make_unique<vorede_logfile_params>();
  if (const int r = db_read_logfile_storage_config(connection, storage.get(), keyword.c_str()); r != 0)
    return r;
  // With no matching keyword the storage texts are blanked, so the statements below get no suffix
  // and the database defaults apply.
  if (storage->hit_count <= 0) {
    VKS_print_debug(
        stderr,
        "Warning: VOREDE file does not contain either LOGFILE_DEFAULTS or %s keywords. VAK logfile "
        "system tables will be created using DBMS default values for user '%s'.\n",
        keyword.c_str(), user.c_str());
    for (auto& text : storage->config) text[0] = '\0';
  }
  std::string table, data, function;
  if (logfiles_table(connection, user, &table) != 0 || data_table(connection, user, &data) != 0 ||
      id_function(connection, user, &function) != 0)
    return vak::VK_INVALID_PARAM_VALUE;
  const std::string u = lower(user);
  const std::string sequence = u + "." + u + "_vak_logfiles_seq";
  const std::string idx1 = u + "_vak_logfile_data_idx1", idx2 = u + "_vak_logfile_data_idx2";
  struct Step {
    std::string sql;
    int tolerated;
    std::string message;
  };
  // Appends a storage clause only when there is one. The slots used are 0 for the log-file table,
  // 2 for the data table, and 3 and 4 for its two indexes.
  auto with = [](const std::string& sql, const char* extra) {
    return extra[0] != '\0' ? sql + " " + extra : sql;
  };
  // The order matters: indexes and grants need their tables, and the function reads from the
  // sequence. The sequence stops at 2147483647 because ids are held in 32-bit integers throughout.
  const std::vector<Step> steps = {
      {with("CREATE TABLE " + table +
                " (  logfile_name    VARCHAR(64) NOT NULL,  logfile_id      INTEGER NOT NULL,  "
                "logfile_data_id "
                "INTEGER NOT NULL,  registration_id INTEGER NOT NULL,  flags           INTEGER NOT NULL,  "
                "session_tag     INTEGER NOT NULL,  CONSTRAINT " +
                u + "_vak_logfiles_pk PRIMARY KEY (logfile_id),  CONSTRAINT " + u +
                "_vak_logfiles_uk UNIQUE (logfile_name),  CONSTRAINT " + u +
                "_vak_logfiles_uk2 UNIQUE (logfile_data_id)) ",
            storage->config[0]),
       vak::VK_TABLE_EXISTS, "Unable to create the " + table + " table"},
      {with("CREATE TABLE " + data +
                " (  logfile_data_id INTEGER NOT NULL,  vak_row_id      INTEGER NOT NULL) ",
            storage->config[2]),
       vak::VK_TABLE_EXISTS, "Unable to create the " + data + " table"},
      {with("CREATE INDEX " + idx1 + " ON " + data + " (logfile_data_id,vak_row_id)", storage->config[3]),
       vak::VK_INDEX_EXISTS, "Unable to create the " + idx1 + " index"},
      {with("CREATE INDEX " + idx2 + " ON " + data + " (vak_row_id)", storage->config[4]),
       vak::VK_INDEX_EXISTS, "Unable to create the " + idx2 + " index"},
      {"GRANT SELECT ON " + table + " TO PUBLIC", 0, "Unable to GRANT SELECT ON " + table + " TO PUBLIC"},
      {"GRANT SELECT ON " + data + " TO PUBLIC", 0, "Unable to GRANT SELECT ON " + data + " TO PUBLIC"},
      {"CREATE SEQUENCE IF NOT EXISTS " + sequence + " MINVALUE 1 MAXVALUE 2147483647", 0,
       "Unable to create the sequence " + sequence},
      // The ids come from a sequence; the function runs with its owner's
      // rights so that a grantee needs no right on the sequence.
      {"CREATE OR REPLACE FUNCTION " + function +
           "() RETURNS integer LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS "
           "$vak$ SELECT nextval('" +
           sequence + "')::integer $vak$",
       0, "Unable to create the SPL" + function + " "},
  };
  for (const Step& step : steps) {
    // Each step commits by itself, so those before a failing one remain in place.
    int r = db_execute_ddlsql(connection, step.sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
    // A tolerated value of 0 means that the step accepts no error status. Table and index steps
    // accept "already exists", while the sequence and function statements handle that case in
    // their own SQL.
    if (r == DB_NO_DATA || (step.tolerated != 0 && r == step.tolerated)) r = 0;
    if (r == 0) continue;
    // The error details are taken before the messages are written, and both messages use this
    // copy.
    const db_xerr x = DB_instance_get_xerr(connection);
    VKS_message(vak::MsgLevel::kError, "%s, error = %d.", step.message.c_str(), r);
    VKS_message(vak::MsgLevel::kError, "DBMS error code: %d\n%s\n%s", x.native, x.message, x.text);
    return vak::VK_LOG_SYSTABLES_CREATE_FAILED;
  }
  return 0;
}

// Must run before the other log-file calls, which refuse to work until the flag at the end is set.
// A sweep that fails or finds no tables does not stop the start: the result is still 0.
int DB_log_init(db_connection* connection) {
  LogState* state = log_state(connection);
  if (state == nullptr) return vak::VK_OUT_OF_SVMEM;
  DB_instance_clear_xerr(connection);
  state->tag = compute_tag(connection);
  // Temporary log files whose process has gone. Without a process lookup
  // no process can be judged gone, and nothing is removed.
  const auto lookup = connection->settings.process_by_id;
  const std::string user = current_user(connection);
  std::vector<LOGFILE> rows;
  std::string table, data;
  // An even flags value means the persistent bit is not set, so only temporary log files are
  // considered, and only those in the current user's own tables.
  if (lookup != nullptr && logfiles_table(connection, user, &table) == 0 &&
      data_table(connection, user, &data) == 0 &&
      log_select(connection, user, " MOD(flags,2) = 0 ", {}, &rows) == 0) {
    for (const LOGFILE& f : rows) {
      // Reverses compute_tag: 3211234 gives process 321 and start remainder 1234. The unsigned
      // type keeps both parts from being negative whatever the column holds.
      const auto tag = static_cast<uint32_t>(f.session_tag);
      SM_PINFO process{};
      // The start time is compared as well because process ids are reused: a new process with the
      // old id has a different remainder in nearly all cases, and its predecessor's log files can
      // then go.
      const bool alive =
          lookup(connection->settings.user_data, static_cast<int32_t>(tag / 10000), &process) == 0 &&
          process.server_id != 0 && static_cast<uint32_t>(process.start_time % 10000) == tag % 10000;
      if (alive) continue;
      // The rows are deleted directly, since remove_log refuses to work before the state is
      // initialised. The row's delete is committed together with its data, or by the call after
      // the loop when the log file has no data to delete.
      int r =
          log_execute(connection, "DELETE FROM " + table + " WHERE logfile_id = ?", {f.logfile_id}, false);
      if (r == 0 && (f.flags & DB_LOG_DATA_WITH_LOG) != 0)
        r = log_execute(connection, "DELETE FROM " + data + " WHERE logfile_data_id = ?", {f.data_id}, true);
      // A row already gone or a log file without ids is passed over. Any other status ends the
      // sweep, and what is left waits for a later start.
      if (r != 0 && r != vak::VK_LOG_NOEXIST) break;
    }
    DB_trans_def_start(connection);
  }
  state->initialised = true;
  return 0;
}

namespace {

// Serves twice: as the largest number of orphans deleted in one statement, and as the width of an
// id range in the larger sweep.
constexpr int32_t kOrphanChunk = 50000;

// Deletes ids whose data id no log file refers to: those left by renew_data_id, by remove_log and
// by duplicate removal. Errors are not reported, and what remains is found again by the next
// sweep.
void remove_orphans(db_connection* connection, const std::string& table, const std::string& data) {
  BoundStatement count(connection);
  int32_t n = 0;
  SQLLEN ind = 0;
  int r = count.prepare("SELECT COUNT(*)::integer FROM " + data +
                        "  WHERE logfile_data_id NOT IN  (SELECT logfile_data_id from " + table + ")");
  if (r == 0) r = count.define_int(&n, &ind);
  if (r == 0) r = count.execute();
  if (r == 0) r = count.fetch();
  count.close();
  if (r != 0) return;
  // The count decides the method: a small number of orphans goes in one committed statement, which
  // spares the grouping query.
  if (n <= kOrphanChunk) {
    log_execute(connection,
                "DELETE FROM " + data + "  WHERE NOT EXISTS ( SELECT *  FROM   " + table +
                    " a WHERE a.logfile_data_id = " + data + ".logfile_data_id)",
                {}, true);
    return;
  }
  // Large sweeps go per data id in id ranges, each committed.
  BoundStatement groups(connection);
  int32_t id = 0, low = 0, high = 0;
  SQLLEN gi[3] = {};
  r = groups.prepare("SELECT logfile_data_id, MIN(vak_row_id), MAX(vak_row_id)  FROM " + data +
                     " WHERE logfile_data_id NOT IN  (SELECT logfile_data_id from " + table +
                     ")  GROUP BY logfile_data_id");
  if (r == 0) r = groups.define_int(&id, &gi[0]);
  if (r == 0) r = groups.define_int(&low, &gi[1]);
  if (r == 0) r = groups.define_int(&high, &gi[2]);
  if (r == 0) r = groups.execute();
  // The ranges are read completely and the query is closed before the first delete, because every
  // delete ends the transaction that the query runs in.
  std::vector<std::array<int32_t, 3>> ranges;
  while (r == 0 && (r = groups.fetch()) == 0) ranges.push_back({id, low, high});
  groups.close();
  for (const auto& g : ranges)
    for (int64_t from = g[1]; from <= g[2]; from += kOrphanChunk) {
      // For ids 1 to 120000 the ranges start at 1, 50001 and 100001. The sum is made in 64 bits so
      // that it cannot overflow near the top, and the cap keeps the bound within an int32
      // parameter.
      const int64_t to = std::min<int64_t>(from + kOrphanChunk, INT32_MAX);
      log_execute(
          connection,
          "DELETE FROM " + data + " WHERE logfile_data_id = ? AND       vak_row_id >= ? AND vak_row_id < ?",
          {g[0], static_cast<int32_t>(from), static_cast<int32_t>(to)}, true);
      if (to == INT32_MAX) break;
    }
}

}  // namespace

// Removes the temporary log files of this connection, sweeps orphans and resets the state. A
// connection that was never initialised, or has ended already, gets 0, so calling it twice does no
// harm.
int DB_log_end(db_connection* connection) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return 0;
  const std::string user = current_user(connection);
  std::string table, data;
  if (logfiles_table(connection, user, &table) == 0 && data_table(connection, user, &data) == 0) {
    // This connection's temporary log files (not those of other connections
    // of the process, which carry the same tag).
    std::vector<LOGFILE> rows;
    if (log_select(connection, user, " session_tag = ?  AND MOD(flags,2) = 0 ", {state->tag}, &rows) == 0) {
      for (const LOGFILE& f : rows) {
        // The tag alone cannot tell connections of one process apart, so the list that
        // DB_log_create keeps decides. A log file missing from it is left for its own connection.
        if (std::find(state->made_temporary.begin(), state->made_temporary.end(), f.logfile_id) ==
            state->made_temporary.end())
          continue;
        // The flags are tested again in the delete, so a log file that another session has made
        // persistent since the query is spared. No row is then touched, the status is not 0, and
        // its data stays too.
        int r = log_execute(connection, "DELETE FROM " + table + " WHERE logfile_id = ? AND MOD(flags,2) = 0",
                            {f.logfile_id}, true);
        if (r == 0 && (f.flags & DB_LOG_DATA_WITH_LOG) != 0)
          log_execute(connection, "DELETE FROM " + data + " WHERE logfile_data_id = ?", {f.data_id}, true);
      }
    }
    // Runs after the deletes above, so it also picks up the ids of temporary log files that did
    // not carry the flag for deleting their data.
    remove_orphans(connection, table, data);
  }
  // Dropping the handles writes nothing, so ids still buffered in a write handle are lost. Write
  // handles have to be closed before this call.
  state->handles.clear();
  state->made_temporary.clear();
  state->initialised = false;
  return 0;
}

int DB_log_make_name(db_connection* connection, char* out) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  // For user anna, tag 3211234 and counter 0 the name is "'anna'.XX03211234_0", the tag being
  // padded to eight digits. Nothing is reserved in the table: the name is taken only once
  // DB_log_create stores it. The buffer must hold DB_LOG_NAME_SIZE bytes.
  std::snprintf(out, DB_LOG_NAME_SIZE, "'%s'.XX%.8d_%d", current_user(connection).c_str(), state->tag,
                g_name_counter.fetch_add(1));
  return 0;
}

// Resolves the target table, takes an id and stores the row. The record's name and ids change only
// after the insert has succeeded, while its registration, target and layer fields may be filled in
// even when a later step fails. The insert is not committed here.
int DB_log_create(db_connection* connection, LOGFILE* record) {
  LogState* state = ready_log_state(connection);
  if (state == nullptr) return vak::VK_LOG_NOACCESS;
  if (record == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  LogName name;
  if (const int r = split_writable_log_name(connection, record->name, &name); r != 0) return r;
  std::string table;
  if (const int r = logfiles_table(connection, name.owner, &table); r != 0) return r;
  // The target's registration (a registration id of -1 names no table).
  if (record->registration_id == 0 || record->registration.registration_id == 0) {
    char database[kDbNameTextSize] = {}, owner[kDbNameTextSize] = {}, target[161] = {};
    if (record->target_table[0] == '\0') return vak::VK_TABLE_NOEXIST;
    DB_table_parse_name(connection, record->target_table, database, owner, target);
    REGISTRATION reg;
    db_registration_clear(&reg);
    if (const int r = registration_by_name(connection, owner, target, &reg); r != 0)
      return r == vak::VK_TABLE_NOTREGISTERED ? vak::VK_TABLE_NOEXIST : r;
    if (reg.registration_id == 0) return vak::VK_TABLE_NOEXIST;
    record->registration = reg;
    std::snprintf(record->target_table, sizeof record->target_table, "%s:%s.%s", reg.database_name,
                  reg.table_owner, reg.table_name);
  }
  record->registration_id = record->registration.registration_id;
  // A log file of row id values makes no sense for a table registered without a row id column.
  if ((record->flags & DB_LOG_ROWID_VALUES) != 0 && record->registration.rowid_column[0] == '\0')
    return vak::VK_NO_ROWID_COLUMN;
  // The layer is looked up only when the caller left its id or spatial column open; values already
  // given are used as they are.
  if ((record->flags & DB_LOG_LAYER) != 0 && (record->layer_id == 0 || record->spatial_column[0] == '\0')) {
    if (const int r = layer_of(connection, record->registration, &record->layer_id, record->spatial_column,
                               sizeof record->spatial_column);
        r != 0)
      return r;
  }
  int32_t id = 0;
  // Sequence values are not given back, so a refused insert leaves a gap in the ids. Nothing
  // relies on them being consecutive.
  if (const int r = next_log_id(connection, name.owner, &id); r != 0) return r;
  // Persistent log files carry tag 0 and belong to no session. The others carry the session's tag,
  // which the sweeps in DB_log_init and DB_log_end rely on.
  const int32_t tag = (record->flags & DB_LOG_PERSISTENT) != 0 ? 0 : state->tag;
  BoundStatement st(connection);
  int r =
      st.prepare("INSERT INTO " + table +
                 " (  logfile_name,  logfile_id,  logfile_data_id,  registration_id,  flags,  session_tag) "
                 "VALUES (?,?,?,?,?,?)");
  if (r == 0) r = st.bind_text(name.name);
  // The same number serves as log-file id and first data id. The two part when renew_data_id
  // replaces the data id, so code must not treat them as equal.
  for (const int32_t v : {id, id, record->registration_id, record->flags, tag})
    if (r == 0) r = st.bind_int(v);
  if (r == 0) r = st.execute();
  if (r != 0) {
    // A name that exists is refused: the record must not take ids that no
    // stored row carries.
    if (std::strcmp(st.diag().sqlstate, sqlstate::kUniqueViolation) == 0) return vak::VK_LOG_EXISTS;
    if (r == vak::VK_NO_PERMISSIONS) return vak::VK_LOG_NOACCESS;
    // Only a general database error is recorded; the statuses above already say what went wrong.
    if (r == vak::VK_DBMS_ERROR) st.record();
    return r;
  }
  // The caller's spelling is replaced by the full form "database:owner.name", built from the
  // cleaned parts.
  std::snprintf(record->name, sizeof record->name, "%s:%s.%s", name.database.c_str(), name.owner.c_str(),
                name.name.c_str());
  record->logfile_id = id;
  record->data_id = id;
  record->session_tag = tag;
  // Without this entry DB_log_end would skip the log file, and it would stay until a later start
  // finds its process gone.
  if (tag != 0) state->made_temporary.push_back(id);
  return 0;
}

int DB_log_delete(db_connection* connection, const char* name) { return remove_log(connection, name); }

// Changes the flags and nothing else. The name selects the owner's table and is checked for the
// right to write, but the row is found by logfile_id, so the record should come from a read or a
// create. The session tag stays as it was, and the change is not committed here.
int DB_log_alter(db_connection* connection, const LOGFILE* record) {
  if (ready_log_state(connection) == nullptr) return vak::VK_LOG_NOACCESS;
  if (record == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  LogName name;
  if (const int r = split_writable_log_name(connection, record->name, &name); r != 0) return r;
  std::string table;
  if (const int r = logfiles_table(connection, name.owner, &table); r != 0) return r;
  return log_execute(connection, "UPDATE " + table + " SET  flags = ?  WHERE logfile_id = ?",
                     {record->flags, record->logfile_id}, false);
}

// Anyone may ask for any owner's log file; whether the row can be read is left to the database's
// privileges. Names are unique per owner, so at most one row comes back, and out is written only
// on success.
int DB_log_get_by_name(db_connection* connection, const char* text, LOGFILE* out) {
  if (ready_log_state(connection) == nullptr) return vak::VK_LOG_NOACCESS;
  if (text == nullptr || *text == '\0' || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  LogName name;
  if (split_log_name(connection, text, &name) != 0) return vak::VK_INVALID_PARAM_VALUE;
  std::vector<LOGFILE> rows;
  if (const int r = log_select(connection, name.owner, "logfile_name = ?", {name.name}, &rows); r != 0)
    return r;
  if (rows.empty()) return vak::VK_LOG_NOEXIST;
  *out = rows.front();
  return 0;
}

namespace {

int hand_out(const std::vector<LOGFILE>& rows, LOGFILE** out, int32_t* count) {
  *out = nullptr;
  *count = 0;
  if (rows.empty()) return 0;
  // The records leave as one plain block from calloc that the caller then owns. An empty result is
  // a success with a null pointer and a count of 0, so there is nothing to release in that case.
  auto* list = static_cast<LOGFILE*>(std::calloc(rows.size(), sizeof(LOGFILE)));
  if (list == nullptr) return vak::VK_OUT_OF_SVMEM;
  std::memcpy(list, rows.data(), rows.size() * sizeof(LOGFILE));
  *out = list;
  *count = static_cast<int32_t>(rows.size());
  return 0;
}

std::string owner_or_user(db_connection* connection, const char* owner) {
  return owner == nullptr || *owner == '\0' ? current_user(connection) : std::string(owner);
}

}  // namespace

int DB_log_get_by_owner(db_connection* connection, const char* owner, LOGFILE** out, int32_t* count) {
  if (ready_log_state(connection) == nullptr) return vak::VK_LOG_NOACCESS;
  if (out == nullptr || count == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  std::vector<LOGFILE> rows;
  const int r = log_select(connection, owner_or_user(connection, owner), "", {}, &rows);
  // A bad owner name is a wrong argument from the caller's point of view, so the identifier status
  // is translated.
  if (r == vak::VK_INVALID_IDENTIFIER) return vak::VK_INVALID_PARAM_VALUE;
  return r != 0 ? r : hand_out(rows, out, count);
}

int DB_log_get_by_table(db_connection* connection, const char* owner, const char* table, LOGFILE** out,
                        int32_t* count) {
  if (ready_log_state(connection) == nullptr) return vak::VK_LOG_NOACCESS;
  if (table == nullptr || *table == '\0' || out == nullptr || count == nullptr)
    return vak::VK_INVALID_PARAM_VALUE;
  char database[kDbNameTextSize] = {}, table_owner[kDbNameTextSize] = {}, name[161] = {};
  // Two owners are in play: table_owner belongs to the target table, while the owner argument says
  // whose log files are searched.
  DB_table_parse_name(connection, table, database, table_owner, name);
  REGISTRATION reg;
  db_registration_clear(&reg);
  // The table has to be registered, because log files refer to it by registration id only. A
  // failed lookup is returned as it is.
  if (const int r = registration_by_name(connection, table_owner, name, &reg); r != 0) return r;
  std::vector<LOGFILE> rows;
  const int r = log_select(connection, owner_or_user(connection, owner), "(registration_id = ?)",
                           {reg.registration_id}, &rows);
  if (r == vak::VK_INVALID_IDENTIFIER) return vak::VK_INVALID_PARAM_VALUE;
  return r != 0 ? r : hand_out(rows, out, count);
}

namespace {

int grant_or_revoke(db_connection* connection, const char* owner, const char* grantee, bool grant) {
  if (owner == nullptr || grantee == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  const std::string user = current_user(connection);
  // The case of the owner does not matter here, unlike in may_write_log, since the table names are
  // built from the folded owner anyway.
  if (!equal_nocase(owner, user) && user != "vak") return vak::VK_LOG_NOACCESS;
  // The grantee is pasted into each statement, as a role name cannot be bound as a parameter.
  if (!db_is_sql_identifier(grantee)) return vak::VK_INVALID_IDENTIFIER;
  std::string table, data, function;
  if (const int r = logfiles_table(connection, owner, &table); r != 0) return r;
  if (const int r = data_table(connection, owner, &data); r != 0) return r;
  if (const int r = id_function(connection, owner, &function); r != 0) return r;
  const std::string g = grantee;
  std::vector<std::string> steps;
  // Granting needs four rights: entering the schema, reading both tables and calling the id
  // function. Revoking takes back the two table rights only; schema usage and the function right
  // stay with the grantee.
  if (grant)
    steps = {"GRANT USAGE ON SCHEMA " + lower(owner) + " TO " + g, "GRANT SELECT ON " + table + " TO " + g,
             "GRANT SELECT ON " + data + " TO " + g, "GRANT EXECUTE ON FUNCTION " + function + "() TO " + g};
  else
    steps = {"REVOKE SELECT ON " + table + " FROM " + g, "REVOKE SELECT ON " + data + " FROM " + g};
  int r = 0;
  for (const std::string& sql : steps) {
    // Each statement commits on its own, so an error halfway leaves the earlier ones in force.
    // Repeating the call is harmless, since a right that is already granted can be granted again.
    r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
    if (r == DB_NO_DATA || r == vak::VK_TABLE_EXISTS) r = 0;
    if (r != 0) return r;
  }
  return r;
}

}  // namespace

int DB_log_grant_access(db_connection* connection, const char* owner, const char* grantee) {
  return grant_or_revoke(connection, owner, grantee, true);
}

int DB_log_revoke_access(db_connection* connection, const char* owner, const char* grantee) {
  return grant_or_revoke(connection, owner, grantee, false);
}
