// The editable view of a multiversion table and its three triggers: the
// SQL of all of them is made here and nowhere else.
#include "dbcatalog/editable_views.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/registered_tables.h"
#include "dbcatalog/row_state.h"
#include "dbcatalog/table_views.h"
#include "dbcatalog/tables.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "support/bound_statement.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

constexpr const char* kStateColumn = "vak_state_id";
constexpr const char* kLineageTest = "vak.state_in_current_lineage";

// The names a view and its triggers need.
struct Names {
  int32_t id = 0;
  std::string owner, table, view, adds, deletes, rowid, sequence;
  std::vector<std::string> columns;  // lower case, VAK_STATE_ID among them
  std::vector<std::string> data;     // the columns other than VAK_STATE_ID
};

// The names of the table's row ids: the table, its row-id column, its
// adds and deletes tables (made or not) and the row-id sequence.
int rowid_names_of(db_connection* connection, const REGISTRATION* reg, Names* n) {
  if (connection == nullptr || reg == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  n->id = reg->registration_id;
  n->owner = vak::ascii_lower(reg->table_owner);
  n->table = vak::ascii_lower(reg->table_name);
  n->rowid = vak::ascii_lower(reg->rowid_column);
  if (!db_is_sql_identifier(n->owner) || !db_is_sql_identifier(n->table) || !db_is_sql_identifier(n->rowid))
    return vak::VK_INVALID_IDENTIFIER;
  char adds[228] = {}, deletes[228] = {}, sequence[228] = {};
  if (const int r = db_adds_table_name(connection, n->id, nullptr, n->owner.c_str(), adds); r != 0) return r;
  if (const int r = db_deletes_table_name(connection, n->id, nullptr, n->owner.c_str(), deletes); r != 0)
    return r;
  if (const int r = db_rowid_sequence_name(n->id, n->owner.c_str(), sequence); r != 0) return r;
  n->adds = vak::ascii_lower(adds);
  n->deletes = vak::ascii_lower(deletes);
  n->sequence = vak::ascii_lower(sequence);
  return 0;
}

int names_of(db_connection* connection, const REGISTRATION* reg, char** columns, int16_t count, Names* n) {
  if (connection == nullptr || reg == nullptr || columns == nullptr || count <= 0)
    return vak::VK_INVALID_PARAM_VALUE;
  if (const int r = rowid_names_of(connection, reg, n); r != 0) return r;
  std::string view = vak::ascii_lower(reg->mv_view_name);
  if (view.empty()) return vak::VK_INVALID_PARAM_VALUE;
  if (view.find('.') == std::string::npos) view = n->owner + "." + view;
  const std::size_t dot = view.find('.');
  if (!db_is_sql_identifier(view.substr(0, dot)) || !db_is_sql_identifier(view.substr(dot + 1)))
    return vak::VK_INVALID_IDENTIFIER;
  n->view = view;
  bool has_state = false;
  for (int16_t i = 0; i < count; ++i) {
    if (columns[i] == nullptr) return vak::VK_INVALID_PARAM_VALUE;
    const std::string c = vak::ascii_lower(columns[i]);
    if (!db_is_sql_identifier(c)) return vak::VK_INVALID_IDENTIFIER;
    n->columns.push_back(c);
    if (c == kStateColumn)
      has_state = true;
    else
      n->data.push_back(c);
  }
  return has_state ? 0 : vak::VK_INVALID_PARAM_VALUE;
}

int put(const std::string& s, int32_t size, char** text) {
  if (size <= 0) {
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (copy == nullptr) return vak::VK_OUT_OF_SVMEM;
    std::memcpy(copy, s.c_str(), s.size() + 1);
    *text = copy;
    return 0;
  }
  if (*text == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (size == 2147483647 || static_cast<std::size_t>(size) >= s.size() + 2) {
    std::memcpy(*text, s.c_str(), s.size() + 1);
    return 0;
  }
  const std::size_t fits = size >= 2 ? static_cast<std::size_t>(size) - 2 : 0;
  std::memcpy(*text, s.data(), fits);
  (*text)[fits] = '\0';
  return vak::VK_SQL_TOO_LONG;
}

std::string joined(const std::vector<std::string>& items, const std::string& prefix) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) s += (i == 0 ? "" : ",") + prefix + items[i];
  return s;
}

// The select list of alias letter: base rows read 0 as their state.
std::string select_list(const Names& n, char letter) {
  std::string s;
  for (std::size_t i = 0; i < n.columns.size(); ++i) {
    s += i == 0 ? "" : ",";
    s += n.columns[i] == kStateColumn && letter == 'b' ? "0 " + n.columns[i]
                                                       : std::string(1, letter) + "." + n.columns[i];
  }
  return s + " ";
}

std::string in_lineage(const std::string& state) {
  return std::string(kLineageTest) + " (" + state + ") > 0";
}

// The opening every trigger function shares: the current state, which the
// user must be allowed to write, and the table marked modified in it.
std::string trigger_prologue(const Names& n) {
  const std::string id = std::to_string(n.id);
  return "DECLARE s integer := vakext.vak_session_get_int('G_current_state_id', 0); w integer; v integer; "
         "BEGIN "
         "SELECT o_status INTO w FROM vak.current_version_writable(s); IF w IS DISTINCT FROM 1 THEN RAISE "
         "EXCEPTION 'state % cannot be written (%)', s, w USING ERRCODE = '42501'; END IF; "
         "IF NOT EXISTS (SELECT 1 FROM vak.mvtables_modified m WHERE m.state_id = s AND m.registration_id "
         "= " +
         id + ") THEN PERFORM vak.flag_mvtable_modified(" + id + ", s); END IF; ";
}

// The table of the row ids the view has given, <owner>.r<id>_ids: its key
// is checked against every committed and running transaction whatever the
// inserting transaction's snapshot.
std::string given_ids_table(const std::string& sequence) { return sequence + "_ids"; }

// Whether row id v is held by a row of the table or of any version that the
// transaction sees: the advisory lock (registration id, v) orders inserts
// that take the same id, so that under READ COMMITTED the test sees the
// other's committed row.
std::string rowid_held(const Names& n) {
  return "PERFORM pg_advisory_xact_lock(" + std::to_string(n.id) + ", v); IF EXISTS (SELECT 1 FROM " +
         n.owner + "." + n.table + " WHERE " + n.rowid + " = v) OR EXISTS (SELECT 1 FROM " + n.adds +
         " WHERE " + n.rowid + " = v) ";
}

// Claims v in the table of given ids; FOUND is false when the view gave v
// before. An id a transaction its snapshot cannot see has claimed and
// committed is refused by the database as a serialization failure (40001)
// under REPEATABLE READ and SERIALIZABLE, which the client retries.
std::string rowid_claim(const Names& n) {
  return "INSERT INTO " + given_ids_table(n.sequence) + " (row_id) VALUES (v) ON CONFLICT DO NOTHING; ";
}

// A new row's id: one given must lie in the view's range and be free; else
// the sequence's next free one. The client library's ids lie below the
// range, so the two never meet; a range used up is refused.
std::string insert_function(const Names& n) {
  const std::string floor = std::to_string(DB_EDITABLE_VIEW_ROWID_FLOOR);
  const std::string rowid = "NEW." + n.rowid;
  const std::string used = "RAISE EXCEPTION 'row id % of a new row through the editable view " + n.view +
                           " is already used', v USING ERRCODE = '23505'; ";
  std::string s =
      trigger_prologue(n) + "v := " + rowid + "; IF v IS NULL THEN LOOP BEGIN v := nextval('" + n.sequence +
      "'); EXCEPTION WHEN sequence_generator_limit_exceeded THEN RAISE EXCEPTION 'the editable "
      "view " +
      n.view + " has given all its row ids (" + floor + " to 2147483647)' USING ERRCODE = '2200H'; END; " +
      rowid_held(n) + "THEN CONTINUE; END IF; " + rowid_claim(n) + "EXIT WHEN FOUND; END LOOP; " + rowid +
      " := v; ELSE IF v < " + floor +
      " THEN RAISE EXCEPTION 'row id % of a new row through the editable view " + n.view + " lies below " +
      floor + ", the lowest the view gives (leave " + n.rowid +
      " out to have one given)', v USING ERRCODE = '23514'; END IF; " + rowid_held(n) + "THEN " + used +
      "END IF; " + rowid_claim(n) + "IF NOT FOUND THEN " + used + "END IF; END IF; ";
  return s + "INSERT INTO " + n.adds + " (" + joined(n.data, "") + "," + kStateColumn + ") VALUES (" +
         joined(n.data, "NEW.") + ", s); RETURN NEW; END";
}

// In the base state 0 a base row reads as state 0's own (its state is 0)
// but has no adds row: its delete is recorded as a deletes row (0, id, 0),
// which every lineage sees; a new version of it in state 0 could not be
// told from the base row it replaces (both are (id, 0)), so its update is
// refused, naming the view.
// A version of the current state's own is deleted as the library deletes
// it (dbcatalog/row_state.h), so a merge's copy keeps its deletes row.
std::string delete_function(const Names& n) {
  std::string own;
  for (const std::string& sql :
       db_own_versions_delete_sql(n.owner + "." + n.table, n.adds, n.deletes, n.rowid,
                                  "a." + n.rowid + " = OLD." + n.rowid + " AND a.vak_state_id = s"))
    own += sql + "; ";
  return trigger_prologue(n) + "IF OLD." + kStateColumn + " = s THEN " + own +
         "IF NOT FOUND AND s = 0 THEN INSERT INTO " + n.deletes +
         " (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (0, OLD." + n.rowid +
         ", 0) ON CONFLICT DO NOTHING; END IF; ELSE INSERT INTO " + n.deletes +
         " (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (OLD." + kStateColumn + ", OLD." + n.rowid +
         ", s); END IF; RETURN OLD; END";
}

std::string update_function(const Names& n) {
  std::string sets;
  for (const std::string& c : n.data)
    if (c != n.rowid) sets += (sets.empty() ? "" : ", ") + c + " = NEW." + c;
  const std::string own = " WHERE " + n.rowid + " = OLD." + n.rowid + " AND " + kStateColumn + " = s; ";
  std::string s = trigger_prologue(n) + "IF NEW." + n.rowid + " IS DISTINCT FROM OLD." + n.rowid +
                  " THEN RAISE EXCEPTION 'the row id of a versioned row cannot change' USING ERRCODE = "
                  "'42501'; END IF; IF OLD." +
                  kStateColumn + " = s THEN ";
  s += sets.empty() ? "PERFORM 1 FROM " + n.adds + own : "UPDATE " + n.adds + " SET " + sets + own;
  s += "IF NOT FOUND AND s = 0 THEN RAISE EXCEPTION 'row % of the editable view " + n.view +
       " is a row of the base table, which the base state 0 cannot give a new version: set a version whose "
       "state is open (vak.set_current_version) and update the row there', OLD." +
       n.rowid + " USING ERRCODE = '55000'; END IF; ";
  s += "ELSE INSERT INTO " + n.deletes + " (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (OLD." +
       std::string(kStateColumn) + ", OLD." + n.rowid + ", s); INSERT INTO " + n.adds + " (" +
       joined(n.data, "") + "," + kStateColumn + ") VALUES (" + joined(n.data, "NEW.") +
       ", s); END IF; RETURN NEW; END";
  return s;
}

}  // namespace

int db_imv_view_sql(db_connection* connection, const REGISTRATION* registration, char** columns,
                    int16_t column_count, int32_t size, char** text) {
  if (text == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  Names n;
  if (const int r = names_of(connection, registration, columns, column_count, &n); r != 0) return r;
  const std::string s =
      "CREATE OR REPLACE VIEW " + n.view + " AS SELECT " + select_list(n, 'b') + " FROM " + n.owner + "." +
      n.table + " b WHERE NOT EXISTS (SELECT VAK_DELETES_ROW_ID,VAK_STATE_ID FROM " + n.deletes +
      " d WHERE VAK_STATE_ID = 0 AND " + in_lineage("DELETED_AT") + " AND b." + n.rowid +
      " = d.VAK_DELETES_ROW_ID) UNION ALL SELECT " + select_list(n, 'a') + " FROM " + n.adds + " a WHERE " +
      in_lineage("a.VAK_STATE_ID") + " AND NOT EXISTS (SELECT VAK_DELETES_ROW_ID,VAK_STATE_ID FROM " +
      n.deletes + " d WHERE " + in_lineage("DELETED_AT") + " AND a." + n.rowid +
      " = d.VAK_DELETES_ROW_ID AND a.VAK_STATE_ID = d.VAK_STATE_ID)";
  return put(s, size, text);
}

int db_imv_trigger_sql(db_connection* connection, const REGISTRATION* registration, const LAYER*,
                       char** columns, int16_t column_count, int32_t kind, int32_t size, char** text) {
  if (text == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (kind < 0 || kind > 2) {
    if (size > 0 && *text != nullptr) (*text)[0] = '\0';
    if (size <= 0) *text = nullptr;
    return 0;
  }
  Names n;
  if (const int r = names_of(connection, registration, columns, column_count, &n); r != 0) return r;
  char trigger[64] = {};
  db_imv_trigger_name(n.id, kind, trigger);
  const std::string name = vak::ascii_lower(trigger);
  const std::string function = n.owner + "." + name + "_fn";
  static const char* const kEvents[] = {"INSERT", "DELETE", "UPDATE"};
  const std::string body = kind == 0   ? insert_function(n)
                           : kind == 1 ? delete_function(n)
                                       : update_function(n);
  // One statement: the function and the trigger made together.
  const std::string s = "DO $vakdo$ BEGIN EXECUTE $vakfn$CREATE OR REPLACE FUNCTION " + function +
                        " () RETURNS trigger LANGUAGE plpgsql AS $vakbody$ " + body +
                        " $vakbody$$vakfn$; EXECUTE $vakfn$DROP TRIGGER IF EXISTS " + name + " ON " + n.view +
                        "$vakfn$; EXECUTE $vakfn$CREATE TRIGGER " + name + " INSTEAD OF " + kEvents[kind] +
                        " ON " + n.view + " FOR EACH ROW EXECUTE FUNCTION " + function +
                        " ()$vakfn$; END $vakdo$";
  return put(s, size, text);
}

int db_imv_lineage_function_create(db_connection* connection) {
  if (connection == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // Made once by whoever may; a user who may not finds it made.
  const char* probe =
      "SELECT 1 FROM pg_proc p JOIN pg_namespace s ON s.oid = p.pronamespace WHERE s.nspname = "
      "'vak' AND p.proname = 'state_in_current_lineage'";
  SQLHSTMT h = nullptr;
  bool exists = false;
  if (db_open_cursor(connection, nullptr, &h) == 0) {
    SQLRETURN r = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(probe)), SQL_NTS);
    if (SQL_SUCCEEDED(r)) exists = SQL_SUCCEEDED(SQLFetch(h));
    db_close_cursor(&h);
  }
  if (exists) return 0;
  return db_lineage_test_function_create(connection);
}

int db_editable_view_sequence_make(db_connection* connection, const REGISTRATION* registration) {
  if (connection == nullptr || registration == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (!db_is_sql_identifier(registration->table_owner)) return vak::VK_INVALID_IDENTIFIER;
  char sequence[228] = {};
  if (const int r = db_rowid_sequence_name(registration->registration_id,
                                           vak::ascii_lower(registration->table_owner).c_str(), sequence);
      r != 0)
    return r;
  const std::string seq = vak::ascii_lower(sequence);
  const std::string ids = given_ids_table(seq);
  const std::string floor = std::to_string(DB_EDITABLE_VIEW_ROWID_FLOOR);
  // The sequence starts at the top of the range whatever rows hold ids in
  // it already: an insert skips the held ones, so every free id of the
  // range is given, top down.
  const std::string shape =
      " AS integer INCREMENT BY -1 MINVALUE " + floor + " MAXVALUE 2147483647 NO CYCLE START WITH 2147483647";
  // A sequence of an earlier release counts up from the table's highest id
  // into the ids the client library is given: it is turned round. The
  // table of given ids takes inserts from whoever may draw from the
  // sequence, which is exactly who may insert through the view.
  const std::string sql =
      "DO $vakdo$ DECLARE step bigint; BEGIN IF to_regclass('" + seq +
      "') IS NULL THEN EXECUTE 'CREATE SEQUENCE " + seq + shape +
      "'; ELSE SELECT q.seqincrement INTO step FROM pg_catalog.pg_sequence q WHERE q.seqrelid = '" + seq +
      "'::regclass; IF step > 0 THEN EXECUTE 'ALTER SEQUENCE " + seq + shape +
      " RESTART WITH 2147483647'; END IF; END IF; IF to_regclass('" + ids +
      "') IS NULL THEN EXECUTE 'CREATE TABLE " + ids +
      " (row_id integer PRIMARY KEY)'; EXECUTE 'ALTER TABLE " + ids +
      " ENABLE ROW LEVEL SECURITY'; EXECUTE 'CREATE POLICY given ON " + ids +
      " FOR INSERT TO PUBLIC WITH CHECK (pg_catalog.has_sequence_privilege(''" + seq +
      "'', ''USAGE''))'; EXECUTE 'REVOKE ALL ON " + ids + " FROM PUBLIC'; EXECUTE 'GRANT INSERT ON " + ids +
      " TO PUBLIC'; END IF; END $vakdo$";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

int db_editable_view_claim_held_ids(db_connection* connection, const REGISTRATION* registration) {
  Names n;
  if (const int r = rowid_names_of(connection, registration, &n); r != 0) return r;
  const std::string floor = std::to_string(DB_EDITABLE_VIEW_ROWID_FLOOR);
  const std::string claim = "INSERT INTO " + given_ids_table(n.sequence) + " (row_id) SELECT " + n.rowid +
                            " FROM %s WHERE " + n.rowid + " >= " + floor + " ON CONFLICT DO NOTHING";
  // The adds table stands only while the table is multiversion.
  const std::string sql = "DO $vakdo$ BEGIN EXECUTE format($vakq$" + claim + "$vakq$, '" + n.owner + "." +
                          n.table + "'); IF to_regclass('" + n.adds +
                          "') IS NOT NULL THEN EXECUTE format($vakq$" + claim + "$vakq$, '" + n.adds +
                          "'); END IF; END $vakdo$";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

namespace {

// The function <owner>.r<id>_next () that the row-id column's default
// calls.
std::string next_rowid_function(const Names& n) { return n.sequence + "_next"; }

// A row written without a row id takes the sequence's next id that no row
// of the table or of any version holds and that nobody claimed, and claims
// it: the editable view and every other writer draw from one pool. The
// function runs with its owner's rights, so that whoever may insert into
// the table (granted by the library or in SQL) need not be granted the
// sequence and the table of given ids; it refuses a caller who may insert
// into no column of the table. The caller is the role the session has set
// (SET ROLE), else the session's user: inside another function running
// with its owner's rights, the session's role is asked, never the owner.
// The extension's vk_give_rowid_default makes the same function for the
// administrator's road: the two bodies change together.
std::string next_rowid_sql(const Names& n) {
  const std::string floor = std::to_string(DB_EDITABLE_VIEW_ROWID_FLOOR);
  const std::string table = n.owner + "." + n.table;
  return "CREATE OR REPLACE FUNCTION " + next_rowid_function(n) +
         " () RETURNS integer LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, "
         "pg_temp AS $vakbody$ DECLARE v integer; held boolean; caller text := CASE WHEN "
         "current_setting('role') = 'none' THEN session_user ELSE current_setting('role') END; BEGIN IF NOT "
         "has_any_column_privilege(caller, '" +
         table + "', 'INSERT') THEN RAISE EXCEPTION 'permission denied for table " + table +
         ": % may not insert into it', caller USING ERRCODE = '42501'; END IF; LOOP BEGIN v := nextval('" +
         n.sequence +
         "'); EXCEPTION WHEN sequence_generator_limit_exceeded THEN RAISE EXCEPTION 'the table " + table +
         " has given all the row ids of rows written without one (" + floor +
         " to 2147483647)' USING ERRCODE = '2200H'; END; PERFORM pg_advisory_xact_lock(" +
         std::to_string(n.id) + ", v); IF EXISTS (SELECT 1 FROM " + table + " WHERE " + n.rowid +
         " = v) THEN CONTINUE; END IF; IF to_regclass('" + n.adds +
         "') IS NOT NULL THEN EXECUTE 'SELECT EXISTS "
         "(SELECT 1 FROM " +
         n.adds + " WHERE " + n.rowid + " = $1)' INTO held USING v; CONTINUE WHEN held; END IF; " +
         rowid_claim(n) + "EXIT WHEN FOUND; END LOOP; RETURN v; END $vakbody$";
}

}  // namespace

int DB_registered_table_rowid_default_make(db_connection* connection, const REGISTRATION* registration) {
  Names n;
  if (const int r = rowid_names_of(connection, registration, &n); r != 0) return r;
  if (const int r = db_editable_view_sequence_make(connection, registration); r != 0) return r;
  if (const int r = db_editable_view_claim_held_ids(connection, registration); r != 0) return r;
  const std::string function = next_rowid_sql(n);
  if (const int r = db_execute_ddlsql(connection, function.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0)
    return r;
  const std::string set_default = "ALTER TABLE " + n.owner + "." + n.table + " ALTER COLUMN " + n.rowid +
                                  " SET DEFAULT " + next_rowid_function(n) + " ()";
  return db_execute_ddlsql(connection, set_default.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

int db_registered_table_rowid_default_give(db_connection* connection, const REGISTRATION* registration) {
  Names n;
  if (const int r = rowid_names_of(connection, registration, &n); r != 0) return r;
  dbcatalog::BoundStatement statement(connection);
  int r = statement.prepare("SELECT vakext.vk_give_rowid_default(?)");
  if (r == 0) r = statement.bind_int(n.id);
  if (r == 0) r = statement.execute();
  if (r != 0) {
    statement.record();
    db_rollback_ddlsql(connection);
    return r;
  }
  statement.close();
  return db_commit_ddlsql(connection);
}

int DB_registered_table_rowid_default_drop(db_connection* connection, const REGISTRATION* registration) {
  Names n;
  if (const int r = rowid_names_of(connection, registration, &n); r != 0) return r;
  // The default goes first (it depends on the function), while the table
  // and the column stand.
  const std::string table = n.owner + "." + n.table;
  const std::string sql =
      "DO $vakdo$ BEGIN IF EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
      "to_regclass('" +
      table + "') AND a.attname = '" + n.rowid + "' AND NOT a.attisdropped) THEN EXECUTE 'ALTER TABLE " +
      table + " ALTER COLUMN " + n.rowid + " DROP DEFAULT'; END IF; EXECUTE 'DROP FUNCTION IF EXISTS " +
      next_rowid_function(n) + " ()'; END $vakdo$";
  if (const int r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0) return r;
  return db_editable_view_sequence_drop(connection, registration);
}

int db_editable_view_sequence_drop(db_connection* connection, const REGISTRATION* registration) {
  if (connection == nullptr || registration == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (!db_is_sql_identifier(registration->table_owner)) return vak::VK_INVALID_IDENTIFIER;
  char sequence[228] = {};
  if (const int r = db_rowid_sequence_name(registration->registration_id,
                                           vak::ascii_lower(registration->table_owner).c_str(), sequence);
      r != 0)
    return r;
  const std::string seq = vak::ascii_lower(sequence);
  const std::string table = "DROP TABLE IF EXISTS " + given_ids_table(seq);
  if (const int r = db_execute_ddlsql(connection, table.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0)
    return r;
  const std::string drop = "DROP SEQUENCE IF EXISTS " + seq;
  return db_execute_ddlsql(connection, drop.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

int DB_imv_view_create(db_connection* connection, const REGISTRATION* registration, char** columns,
                       int16_t column_count) {
  Names n;
  if (const int r = names_of(connection, registration, columns, column_count, &n); r != 0) return r;
  if (const int r = db_imv_lineage_function_create(connection); r != 0) return r;
  if (const int r = db_editable_view_sequence_make(connection, registration); r != 0) return r;
  if (const int r = db_editable_view_claim_held_ids(connection, registration); r != 0) return r;
  char* text = nullptr;
  int r = db_imv_view_sql(connection, registration, columns, column_count, 0, &text);
  if (r == 0) r = db_execute_ddlsql(connection, text, DB_RECORD_ERROR, DB_COMMIT);
  std::free(text);
  for (int32_t kind = 0; kind < 3 && r == 0; ++kind) {
    text = nullptr;
    r = db_imv_trigger_sql(connection, registration, nullptr, columns, column_count, kind, 0, &text);
    if (r == 0) r = db_execute_ddlsql(connection, text, DB_RECORD_ERROR, DB_COMMIT);
    std::free(text);
  }
  if (r != 0) return r;
  // Whoever may read or write the table may do so through its view: the
  // table's grants of other users are given on the view (a view made again
  // keeps its own), insert with the row-id sequence's usage.
  const std::string grants =
      "DO $vakdo$ DECLARE g record; BEGIN FOR g IN SELECT CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE "
      "quote_ident(o.rolname) END AS who, a.privilege_type AS what, a.is_grantable AS passed FROM "
      "pg_catalog.pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a LEFT JOIN pg_catalog.pg_roles o ON "
      "o.oid = a.grantee WHERE c.oid = '" +
      n.owner + "." + n.table +
      "'::regclass AND a.grantee <> c.relowner AND a.privilege_type IN ('SELECT', 'INSERT', 'UPDATE', "
      "'DELETE') LOOP EXECUTE 'GRANT ' || g.what || ' ON " +
      n.view +
      " TO ' || g.who || CASE WHEN g.passed THEN ' WITH GRANT OPTION' ELSE '' END; IF g.what = "
      "'INSERT' THEN EXECUTE 'GRANT USAGE ON SEQUENCE " +
      n.sequence + " TO ' || g.who; END IF; END LOOP; END $vakdo$";
  return db_execute_ddlsql(connection, grants.c_str(), DB_RECORD_ERROR, DB_COMMIT);
}

int DB_registered_table_create_imv_view(db_connection* connection, const REGISTRATION* registration) {
  if (connection == nullptr || registration == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if ((registration->object_flags & VK_REG_MULTIVERSION) == 0) return vak::VK_NOT_MULTIVERSION;
  if (registration->mv_view_name[0] == '\0') return vak::VK_VIEW_NOEXIST;
  char adds[228] = {};
  if (const int r = db_adds_table_name(connection, registration->registration_id, nullptr,
                                       registration->table_owner, adds);
      r != 0)
    return r;
  // The view shows every column of the adds table, the state column among
  // them, in the adds table's order.
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  int r = DB_table_describe(connection, adds, nullptr, &count, &columns);
  if (r == 0) {
    std::vector<char*> names;
    for (int16_t i = 0; i < count; ++i) names.push_back(columns[i].name);
    r = DB_imv_view_create(connection, registration, names.data(), count);
  }
  std::free(columns);
  return r;
}

int DB_registered_table_delete_imv_view(db_connection* connection, const REGISTRATION* registration) {
  if (connection == nullptr || registration == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (registration->mv_view_name[0] == '\0') return 0;
  const std::string owner = vak::ascii_lower(registration->table_owner);
  std::string view = vak::ascii_lower(registration->mv_view_name);
  if (view.find('.') == std::string::npos) view = owner + "." + view;
  const std::size_t dot = view.find('.');
  if (!db_is_sql_identifier(owner) || !db_is_sql_identifier(view.substr(0, dot)) ||
      !db_is_sql_identifier(view.substr(dot + 1)))
    return vak::VK_INVALID_IDENTIFIER;
  int r = DB_view_drop(connection, view.c_str());
  if (r != 0 && r != vak::VK_VIEW_NOEXIST) return r;
  for (int kind = 0; kind < 3; ++kind) {
    char trigger[64] = {};
    db_imv_trigger_name(registration->registration_id, kind, trigger);
    const std::string sql = "DROP FUNCTION IF EXISTS " + owner + "." + vak::ascii_lower(trigger) + "_fn ()";
    if ((r = db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, DB_COMMIT)) != 0) return r;
  }
  return 0;
}
