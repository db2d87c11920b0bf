// The FROM-clause item of a multiversion table: the entry's names and
// lineage texts, the shared pieces, the output modes, the standard view,
// the setter call, the length estimate and the where-clause helpers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dbcatalog/layers.h"
#include "dbcatalog/logfiles.h"
#include "dbcatalog/table_describe.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "dbcore/shape_store.h"
#include "dbcore/sqlstates.h"
#include "dbcore/table_text.h"
#include "dbcore/transaction.h"
#include "dbdata/mv_query.h"
#include "dbdata/mv_views.h"
#include "mv_query_parts.h"
#include "svrsys/status.h"
#include "svrsys/text.h"
#include "versioned_rows_text.h"

namespace dbdata::mv {

namespace {

// Builds the FROM-clause item that replaces a multiversion table, for the standard view the view's
// name and an alias. db_mv_versioned_from goes through a statement's tables and calls
// db_mv_table_sql, which has make_entry resolve and check the names and then chooses the standard
// view or a difference text by kind. The standard view's text calls getter routines for state,
// lineage and log, so the same view serves different states, and the session's setter must run
// before the item is queried. std_view_sql therefore ends with db_mv_lineage_set whether it found
// the view or created it.
constexpr int kStateIdGetter = 4, kLineageIdGetter = 5, kDiffIdGetter = 8, kLogIdGetter = 9,
              kLineageNameGetter = 10, kDiffLineageNameGetter = 12, kSetter = 4;

// The getter argument is 1 for a routine that reads a session value and 0 for the setter; kind
// tells which value is meant.
std::string routine(int32_t id, int kind, int getter) {
  char name[129] = {};
  db_mv_function_name(id, name, sizeof name, kind, getter);
  return std::string("vak.") + name;
}

// The casts matter because tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The lineage sub-select of one side, with this table's getters: the whole
// lineage, or (above) the part above the common ancestor.
std::string lineage_text(db_connection* connection, int32_t id, bool difference, bool above, bool pretty) {
  char table[200] = {};
  db_state_lineages_name(connection, table);
  const std::string e = pretty ? "\n" : "";
  const std::string state_fn = routine(id, difference ? kDiffIdGetter : kStateIdGetter, 1);
  const std::string name_fn = routine(id, difference ? kDiffLineageNameGetter : kLineageNameGetter, 1);
  std::string s = "SELECT /*+AVOID_INDEX(l lineage_id_idx), AVOID_FULL(l)*/ l.lineage_id " + e + "FROM " +
                  table + " l " + e + "WHERE l.lineage_name = " + name_fn + "()" + " AND " + e +
                  " l.lineage_id <= " + state_fn + "()";
  // The comparison is strict, so the common ancestor itself is left out: state 9 above ancestor 3
  // gives the lineage's ids from 4 to 9.
  if (above) s += std::string(" AND ") + e + "l.lineage_id > " + routine(id, kLineageIdGetter, 1) + "()";
  return s + e;
}

// A side with no states above the common ancestor: the empty set, in the
// same form (it may stand inside IN (...) or EXISTS (... AND x=l.lineage_id)).
std::string empty_lineage_text(db_connection* connection) {
  char table[200] = {};
  db_state_lineages_name(connection, table);
  return std::string("SELECT l.lineage_id FROM ") + table + " l WHERE 1 = 0 ";
}

}  // namespace

// Gives the bounded text whether or not the query has a sublineage, unlike the entry's ss and sd,
// which hold the empty set when there is none.
std::string sublineage_text(const Entry& e, bool difference) {
  return lineage_text(e.connection, e.id, difference, true, std::getenv("VAKPRETTYSQL") != nullptr);
}

Text::Text() : pretty(std::getenv("VAKPRETTYSQL") != nullptr) {}

// One call makes one line of pretty output, so pieces that must stay together, such as a table
// name and its column, go into the same call.
Text& Text::add(std::initializer_list<std::string_view> pieces) {
  for (std::string_view p : pieces) s += p;
  if (pretty) s += '\n';
  return *this;
}

// Fills the entry that the text builders share. It keeps pointers to mv and to its table element,
// so mv must outlive the entry and its table array must not move meanwhile. On an error the entry
// may be partly filled and must not be used.
int make_entry(db_connection* connection, MV_QUERY* mv, const char* table_name, const char* default_owner,
               int32_t index, Entry* e) {
  if (connection == nullptr || mv == nullptr || table_name == nullptr || mv->tables == nullptr || index < 0 ||
      index >= mv->table_count)
    return vak::VK_INVALID_PARAM_VALUE;
  const MV_TABLE& t = mv->tables[index];
  if (t.registration_id <= 0) return vak::VK_INVALID_PARAM_VALUE;
  e->connection = connection;
  e->mv = mv;
  e->table_entry = &t;
  e->id = t.registration_id;
  char user[129] = {};
  DB_instance_get_current_user(connection, user);
  // User, owner and table are lowered alike, which lets create_view compare owner and user
  // directly.
  e->user = vak::ascii_lower(user);
  char database[32] = {}, owner[32] = {}, table[160] = {};
  db_split_table_name(connection, table_name, default_owner != nullptr ? default_owner : user, database,
                      owner, table);
  e->database = database;
  e->owner = vak::ascii_lower(owner);
  e->table = vak::ascii_lower(table);
  // These names are spliced unquoted into statements where parameters cannot stand, such as CREATE
  // VIEW, so each must pass as an identifier first. The row-id column and the alias get the same
  // check below.
  if (!db_is_sql_identifier(e->owner) || !db_is_sql_identifier(e->table) || !db_is_sql_identifier(e->user))
    return vak::VK_INVALID_IDENTIFIER;
  e->table_sql = e->owner + "." + e->table;
  char adds[228] = {}, deletes[228] = {};
  if (const int r = db_adds_table_name(connection, e->id, database, e->owner.c_str(), adds); r != 0) return r;
  if (const int r = db_deletes_table_name(connection, e->id, database, e->owner.c_str(), deletes); r != 0)
    return r;
  e->adds = adds;
  e->deletes = deletes;
  e->rowid = t.rowid_column;
  if (!db_is_sql_identifier(e->rowid)) return vak::VK_INVALID_IDENTIFIER;
  // Without an alias of its own, the table with registration 12 is called V__12.
  e->alias = t.alias[0] != '\0' ? std::string(t.alias) : "V__" + std::to_string(e->id);
  if (!db_is_sql_identifier(e->alias)) return vak::VK_INVALID_IDENTIFIER;
  const bool pretty = std::getenv("VAKPRETTYSQL") != nullptr;
  // Only the presence of the query's sublineage texts counts here; the texts themselves are
  // rebuilt below with this table's getters.
  e->has_sub = mv->sublineage_sql != nullptr;
  e->has_diff_sub = mv->diff_sublineage_sql != nullptr;
  e->ls = lineage_text(connection, e->id, false, false, pretty);
  e->ld = lineage_text(connection, e->id, true, false, pretty);
  e->ss = e->has_sub ? lineage_text(connection, e->id, false, true, pretty) : empty_lineage_text(connection);
  e->sd =
      e->has_diff_sub ? lineage_text(connection, e->id, true, true, pretty) : empty_lineage_text(connection);
  e->has_log = mv->logfile != nullptr;
  if (e->has_log) {
    char ldb[32] = {}, lowner[32] = {}, lname[160] = {};
    if (db_log_split_name(connection, mv->logfile->name, ldb, lowner, lname) != 0)
      return vak::VK_INVALID_PARAM_VALUE;
    // The data table is looked up for the log's owner, who need not be the current user.
    if (const int r = db_log_data_table(connection, vak::ascii_lower(lowner).c_str(), &e->log_data_table);
        r != 0)
      return r;
  }
  return 0;
}

namespace {

// The companion columns of the shapes among `names` that the table really
// has (the description leaves them out): a view without them would give
// its shapes back without their annotation, separators and exact header.
int companion_columns(const Entry& e, std::vector<std::string>* names) {
  db_cli cli;
  db_cli_init(e.connection, &cli);
  char owner[64] = {}, table[192] = {}, column[192] = {};
  // The buffers are larger than the ones make_entry split the names into (32 and 160 bytes), so
  // neither name is cut.
  std::snprintf(owner, sizeof owner, "%s", e.owner.c_str());
  std::snprintf(table, sizeof table, "%s", e.table.c_str());
  SQLLEN column_ind = 0;
  int r = db_cli_prepare(&cli,
                         "SELECT column_name::varchar FROM information_schema.columns WHERE table_schema = ? "
                         "AND table_name = ? ORDER BY ordinal_position");
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, sizeof owner, owner, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, sizeof table, table, 0, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, column, sizeof column, &column_ind);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  std::vector<std::string> found;
  const size_t suffix = std::strlen(kDbShapeCompanionSuffix);
  while (r == 0 && (r = db_cli_fetch(&cli)) == 0) {
    const std::string name = vak::ascii_lower(column);
    // The <= also skips a column named exactly like the suffix, which would leave an empty base
    // name.
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kDbShapeCompanionSuffix) != 0)
      continue;
    const std::string base = name.substr(0, name.size() - suffix);
    // A companion is taken only when its shape column is in the list and it is not listed itself,
    // so no column appears twice.
    if (std::find(names->begin(), names->end(), base) != names->end() &&
        std::find(names->begin(), names->end(), name) == names->end())
      found.push_back(name);
  }
  db_cli_free(&cli);
  // The fetch loop ends with VK_FINISHED after the last row; any other code is an error, and then
  // names is left unchanged.
  if (r != vak::VK_FINISHED) return r;
  names->insert(names->end(), found.begin(), found.end());
  return 0;
}

// The column names of the entry's table in catalogue order.
int described_columns(const Entry& e, std::vector<std::string>* out) {
  int16_t count = 0;
  COLUMN_DEF* columns = nullptr;
  int32_t* lengths = nullptr;
  int16_t* types = nullptr;
  int r = db_describe_table(e.connection, nullptr, nullptr, e.table_sql.c_str(), &count, &columns, &lengths,
                            &types);
  if (r == 0)
    for (int16_t i = 0; i < count; ++i) out->push_back(vak::ascii_lower(columns[i].name));
  // The arrays are released on failure too. They start as null, so one that was never allocated
  // does no harm.
  std::free(columns);
  std::free(lengths);
  std::free(types);
  return r;
}

int column_names(const Entry& e, bool describe, std::vector<std::string>* out) {
  const MV_TABLE& t = *e.table_entry;
  // The caller's own column list is used only when describe is false and the list is not empty;
  // otherwise the table is described.
  if (!describe && t.columns != nullptr && t.column_count > 0) {
    for (int16_t i = 0; i < t.column_count; ++i) out->push_back(t.columns[i] != nullptr ? t.columns[i] : "");
  } else if (const int r = described_columns(e, out); r != 0) {
    return r;
  }
  // The shapes' companion columns go last, whichever list was used.
  if (const int r = companion_columns(e, out); r != 0) return r;
  for (const std::string& c : *out)
    if (!db_is_sql_identifier(c)) return vak::VK_INVALID_IDENTIFIER;
  return out->empty() ? vak::VK_INVALID_PARAM_VALUE : 0;
}

constexpr const char* kStateColumn = "VAK_STATE_ID";

}  // namespace

// Writes the columns with the side's letter in front. For objectid and name, letter b and
// add_state_id, the result is "b.objectid,b.name , 0 VAK_STATE_ID ". For the base side the state
// id is the literal 0, for any other letter it is the column itself.
int select_list(const Entry& e, char letter, bool add_state_id, bool describe, Text* out) {
  std::vector<std::string> names;
  if (const int r = column_names(e, describe, &names); r != 0) return r;
  const bool base = letter == 'b' || letter == 'B';
  const std::string prefix = std::string(1, letter) + ".";
  bool has_state = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (iequals(names[i], kStateColumn)) {
      has_state = true;
      out->join(base ? "0 " : prefix);
    } else {
      out->join(prefix);
    }
    out->join(names[i]);
    out->join(i + 1 < names.size() ? "," : " ");
  }
  if (!has_state && add_state_id) {
    out->join(", ");
    out->join(base ? "0 " : prefix);
    out->join(kStateColumn);
    out->join(" ");
  }
  if (out->pretty) out->s += '\n';
  return 0;
}

// A view's column names are matched to its select by position. This list must therefore keep the
// order of select_list called with add_state_id and describe both true, including the state id at
// the end when the table has no such column.
int view_column_list(const Entry& e, Text* out) {
  std::vector<std::string> names;
  if (const int r = column_names(e, true, &names); r != 0) return r;
  bool has_state = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    has_state = has_state || iequals(names[i], kStateColumn);
    out->join(names[i]);
    out->join(i + 1 < names.size() ? "," : " ");
  }
  if (!has_state) {
    out->join(",");
    out->join(kStateColumn);
    out->join(" ");
  }
  out->add({" "});
  return 0;
}

// The log file's row ids as a sub-query in the FROM clause.
void log_join(const Entry& e, Text* out) {
  if (!e.has_log) return;
  // The piece ends in a comma, so another FROM item has to follow it. The log id comes from a
  // getter, which lets the same view read whichever log the session has set.
  out->add({" (SELECT  DISTINCT vak_row_id "});
  out->add({"FROM ", e.log_data_table, " "});
  out->add({"WHERE ", e.log_data_table, ".logfile_data_id = ", routine(e.id, kLogIdGetter, 1), "()) LF,"});
}

// Ties the side with this letter to the LF sub-query of log_join. Both write nothing without a
// log, so they must be used together.
void log_condition(const Entry& e, char letter, Text* out) {
  if (!e.has_log) return;
  out->add({" AND LF.vak_row_id = ", std::string(1, letter), ".", e.rowid, " "});
}

// An empty name from the naming routine gives an empty result; otherwise the view is placed in the
// current user's schema.
int view_name(const Entry& e, int32_t kind, std::string* out) {
  char name[DB_MV_VIEW_NAME_SIZE] = {};
  if (const int r = db_mv_view_name(e.id, kind, e.has_log, e.has_sub, e.owner.c_str(), e.user.c_str(), name);
      r != 0)
    return r;
  *out = name[0] == '\0' ? std::string() : e.user + "." + vak::ascii_lower(name);
  return 0;
}

int create_view(const Entry& e, const std::string& view, const std::string& text) {
  int r = db_execute_ddlsql(e.connection, text.c_str(), DB_RECORD_ERROR, DB_NO_COMMIT);
  // Two connections may make the same view at once: the later one meets
  // "exists", or the catalogue's unique index while the other is committing.
  if (r == vak::VK_TABLE_EXISTS ||
      (r != 0 && std::strncmp(DB_instance_get_xerr(e.connection).text, sqlstate::kUniqueViolation, 5) == 0)) {
    // The view is there already, which is what the caller wanted. The recorded error is cleared so
    // that it does not surface later, and the grants are left to the connection that made the
    // view.
    DB_instance_clear_xerr(e.connection);
    return 0;
  }
  if (r != 0) return r;
  // Grants are copied only when the user owns the table. If that fails, the view is dropped again,
  // since otherwise later reads would find it and never copy them.
  if (e.owner == e.user) {
    const std::string bare = view.substr(view.find('.') + 1);
    r = db_view_copy_select_grants(e.connection, e.owner.c_str(), e.table.c_str(), bare.c_str());
    if (r != 0) {
      // The DROP and the transaction call may overwrite the connection's error, so the cause of
      // the failure is saved and put back.
      const db_xerr kept = e.connection->xerr;
      const std::string drop = "DROP VIEW IF EXISTS " + view;
      db_execute_ddlsql(e.connection, drop.c_str(), 0, DB_NO_COMMIT);
      DB_trans_def_start(e.connection);
      e.connection->xerr = kept;
      return r;
    }
  }
  // A read commits no client work: the view and its grants are committed
  // here only outside a user transaction; inside one they go with it (a
  // rollback takes the view along, and the next read makes it again).
  return DB_trans_def_start(e.connection) == 0 ? 0 : vak::VK_DBMS_ERROR;
}

// With size 0 or less, *text must be null or a malloc block, which is resized and stays the
// caller's. With a positive size, *text is the caller's own buffer of that many bytes.
int put_item(const std::string& item, int32_t size, char** text) {
  if (size <= 0) {
    // The result goes to a separate pointer, so if realloc fails *text still points to the old
    // block and the caller can free it.
    char* copy = static_cast<char*>(std::realloc(*text, item.size() + 1));
    if (copy == nullptr) return vak::VK_OUT_OF_SVMEM;
    std::memcpy(copy, item.c_str(), item.size() + 1);
    *text = copy;
    return 0;
  }
  char* buffer = *text;
  // One byte beyond text and zero is required: an item of 10 characters needs a size of 12. The
  // largest int32_t means no limit.
  if (size == 2147483647 || static_cast<std::size_t>(size) >= item.size() + 2) {
    std::memcpy(buffer, item.c_str(), item.size() + 1);
    return 0;
  }
  // Length starts at 1: a buffer of size bytes holds size - 2 characters.
  const std::size_t fits = size >= 2 ? static_cast<std::size_t>(size) - 2 : 0;
  // A size of 10 with a 20-character item leaves 8 characters and the zero. The shortened text is
  // handed back together with the error code.
  std::memcpy(buffer, item.data(), fits);
  buffer[fits] = '\0';
  return vak::VK_SQL_TOO_LONG;
}

// The standard view: the rows as they stand in the state set on the session.
int std_view_sql(Entry& e, int32_t size, char** text, int32_t create) {
  std::string hint = " ";
  LAYER* layer = nullptr;
  // A table that is not a layer, or a failed lookup, just keeps the blank hint. Layer 7 gives the
  // index name A7_IX1_A.
  if (DB_layer_get_info_by_table_name(e.connection, nullptr, e.table.c_str(), nullptr, e.owner.c_str(),
                                      &layer) == 0 &&
      layer != nullptr)
    hint = " /*+INDEX (a A" + std::to_string(layer->layer_id) + "_IX1_A) */ ";
  std::string view;
  if (const int r = view_name(e, MV_KIND_STANDARD, &view); r != 0) return r;
  Text item;
  item.add({view, " ", e.alias});
  const int exists = db_view_exists(e.connection, view.c_str());
  // With create 0 the item is returned even though the view may not exist, which is enough for
  // measuring its length.
  if (exists == vak::VK_VIEW_EXISTS || create == 0) {
    if (const int r = put_item(item.s, size, text); r != 0) return r;
    return db_mv_lineage_set(e.connection, e.mv, e.id);
  }
  Text c;
  c.add({"CREATE VIEW ", view, "("});
  if (const int r = view_column_list(e, &c); r != 0) return r;
  c.join(") AS (");
  VersionedRowsParts parts;
  parts.table = e.table_sql;
  parts.adds = e.adds;
  parts.deletes = e.deletes;
  parts.rowid = e.rowid;
  parts.lineage = e.ls;
  parts.adds_hint = hint;
  Text base, adds, log, base_log, adds_log;
  // Both sides ask for the state id and the described columns, in line with view_column_list
  // above; different flags here would shift the view's columns.
  if (const int r = select_list(e, 'b', true, true, &base); r != 0) return r;
  if (const int r = select_list(e, 'a', true, true, &adds); r != 0) return r;
  log_join(e, &log);
  log_condition(e, 'b', &base_log);
  log_condition(e, 'a', &adds_log);
  parts.base_columns = base.s;
  parts.adds_columns = adds.s;
  parts.log_from = log.s;
  parts.log_base_condition = base_log.s;
  parts.log_adds_condition = adds_log.s;
  versioned_rows_select(parts, &c);
  c.join(") ");
  // The item is written before the view is made, so a buffer that is too small returns without
  // creating anything.
  if (const int r = put_item(item.s, size, text); r != 0) return r;
  if (const int r = create_view(e, view, c.s); r != 0) return r;
  return db_mv_lineage_set(e.connection, e.mv, e.id);
}

}  // namespace dbdata::mv

using namespace dbdata::mv;

// Frees what the query owns but not the struct itself, then resets it, so a second call finds
// nothing to free. Each table's column_count must still match its allocated columns.
void DB_mv_query_free(MV_QUERY* mv) {
  if (mv == nullptr) return;
  for (char* t : {mv->lineage_sql, mv->diff_lineage_sql, mv->sublineage_sql, mv->diff_sublineage_sql})
    std::free(t);
  if (mv->tables != nullptr) {
    for (int32_t i = 0; i < mv->table_count; ++i) {
      MV_TABLE& t = mv->tables[i];
      if (t.columns != nullptr)
        for (int16_t c = 0; c < t.column_count; ++c) std::free(t.columns[c]);
      std::free(t.columns);
    }
    std::free(mv->tables);
  }
  std::free(mv->logfile);
  *mv = MV_QUERY{};
  mv->layer_table = -1;
}

// Stores the query's ids in the session, where the getters in the view texts read them. It does
// not commit, so a caller's open transaction goes on, and its failure is recorded and returned
// because the item would otherwise read values set earlier. A query without a log passes -1 as the
// log id.
int db_mv_lineage_set(db_connection* connection, const MV_QUERY* mv, int32_t registration_id) {
  if (connection == nullptr || mv == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  char sql[512];
  std::snprintf(sql, sizeof sql, "SELECT %s(%d, %d, %d, %d, %d, %d, NULL, %d)",
                routine(registration_id, kSetter, 0).c_str(), mv->state_id, mv->lineage_id, mv->diff_state_id,
                mv->start_id, mv->logfile != nullptr ? mv->logfile->data_id : -1, mv->lineage_name,
                mv->diff_lineage_name);
  return db_execute_ddlsql(connection, sql, DB_RECORD_ERROR, DB_NO_COMMIT);
}

int db_mv_table_sql(db_connection* connection, MV_QUERY* mv, const char* table_name,
                    const char* default_owner, int32_t index, int32_t size, char** text, int32_t create) {
  if (text == nullptr || mv == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  // A caller's buffer is emptied first, so an error before the item is written leaves an empty
  // string and not old text. With size 0 or less, *text is left for put_item to resize.
  if (size > 0) {
    if (*text == nullptr) return vak::VK_INVALID_PARAM_VALUE;
    (*text)[0] = '\0';
  }
  Entry e;
  if (const int r = make_entry(connection, mv, table_name, default_owner, index, &e); r != 0) return r;
  switch (mv->kind) {
    case MV_KIND_STANDARD:
    case MV_KIND_STATE_COPY:
      return std_view_sql(e, size, text, create);
    case MV_KIND_NCH_UPDATE:
    case MV_KIND_NCH_DELETE:
    case MV_KIND_UPDATE_NCH:
    case MV_KIND_UPDATE_UPDATE:
    case MV_KIND_UPDATE_DELETE:
    case MV_KIND_INSERT:
    case MV_KIND_EMPTY:
      return difference_sql(e, size, text, create);
    default:
      return vak::VK_INVALID_PARAM_VALUE;
  }
}

int db_mv_versioned_from(db_connection* connection, MV_QUERY* mv, const VK_SQL_CONSTRUCT* construct,
                         DB_VERSIONED_FROM* out) {
  if (connection == nullptr || mv == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *out = DB_VERSIONED_FROM{};
  out->kind = mv->kind;
  // For these kinds, or without a table list, the call succeeds with the kind set and no items, so
  // callers must not index items before checking its size.
  if (mv->kind <= MV_KIND_NO_STATE || construct == nullptr || construct->tables == nullptr) return 0;
  try {
    // There is one slot per table of the construct; a table skipped below keeps an empty string,
    // so positions still match the construct.
    out->items.resize(static_cast<std::size_t>(std::max<int32_t>(construct->num_tables, 0)));
    for (int32_t i = 0; i < construct->num_tables; ++i) {
      if (i >= mv->table_count || mv->tables == nullptr || mv->tables[i].registration_id == 0) continue;
      // The table's name without the alias the construct may give it; an
      // alias names the table's item, so that the where clause's "p.column"
      // reads it as the query's statement does.
      db_table_text entry;
      if (const int r =
              db_parse_table_text(construct->tables[i] != nullptr ? construct->tables[i] : "", &entry);
          r != 0)
        return r;
      if (!entry.alias.empty()) {
        // The alias needs room for its closing zero. One that is too long is refused, because a
        // cut alias would no longer match the where clause.
        if (entry.alias.size() >= sizeof mv->tables[i].alias) return vak::VK_INVALID_IDENTIFIER;
        // This must happen before db_mv_table_sql, whose make_entry reads the alias from mv. It
        // stays in mv after the call.
        std::snprintf(mv->tables[i].alias, sizeof mv->tables[i].alias, "%s", entry.alias.c_str());
      }
      char* text = nullptr;
      const int r = db_mv_table_sql(connection, mv, entry.name.c_str(), connection->user, i, 0, &text, 1);
      if (r == 0 && text != nullptr) out->items[static_cast<std::size_t>(i)] = text;
      // Freed before the result is checked, so the error path releases the text too.
      std::free(text);
      if (r != 0) return r;
    }
  } catch (const std::bad_alloc&) {
    return vak::VK_OUT_OF_SVMEM;
  }
  return 0;
}

int32_t db_mv_table_sql_length(db_connection* connection, MV_QUERY* mv, const char* table_name,
                               const char* default_owner, int32_t index) {
  if (mv == nullptr || table_name == nullptr) return 1;
  const int32_t k = mv->kind;
  // These kinds are estimated without building anything: 10 columns and a 12-character table name
  // give 350 + 12 + 195 = 557.
  if (mv->state_id != 0 && (k == 2 || k == 4 || k == 6 || k == 7 || k == 8) && mv->tables != nullptr &&
      mv->table_count > 0)
    return mv->tables[0].column_count * 35 + static_cast<int32_t>(std::strlen(table_name)) + 195;
  char* built = nullptr;
  // The other kinds are built with create 0 and measured, closing zero included; a failed build
  // counts as 1. For the standard view this also runs the session setter.
  db_mv_table_sql(connection, mv, table_name, default_owner, index, 0, &built, 0);
  const int32_t length = built != nullptr ? static_cast<int32_t>(std::strlen(built)) + 1 : 1;
  std::free(built);
  return length;
}

// Null counts as blank. Only space, tab and newline are skipped, so a carriage return makes the
// text non-blank.
int db_is_blank(const char* text) {
  if (text == nullptr) return 1;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n') return 0;
  return 1;
}

// Returns a pointer into text, not a copy, so it is valid only as long as text is. "  WHERE a = 1"
// gives "a = 1"; an empty text, or "where " with nothing behind it, gives null.
const char* db_where_clause_body(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // The length test keeps the six-character view inside the string. The space is part of the
  // match, so a name such as "whereabouts" is not taken for the keyword.
  if (std::strlen(p) > 5 && iequals(std::string_view(p, 6), "where ")) {
    p += 6;
    while (*p == ' ' || *p == '\t') ++p;
  }
  return *p == '\0' ? nullptr : p;
}

// Extends a statement that already has a WHERE condition: both "where x = 1" and "x = 1" are added
// as " and x = 1", while "order by x" is added without the "and". A blank tail or a null sql
// changes nothing and returns 0.
int DB_sql_append_constraint(char* sql, std::size_t size, const char* tail) {
  if (sql == nullptr || db_is_blank(tail)) return 0;
  std::string added = " ";
  const char* p = tail;
  while (*p == ' ') ++p;
  if (std::strlen(p) >= 6 && iequals(std::string_view(p, 6), "where ")) {
    added += "and ";
    added += p + 6;
  } else {
    const bool clause = std::strlen(p) >= 5 && (iequals(std::string_view(p, 5), "order") ||
                                                iequals(std::string_view(p, 5), "group") ||
                                                iequals(std::string_view(p, 5), "union"));
    if (!clause) added += "and ";
    added += tail;
  }
  // If no zero is found within size, used equals size and the test below refuses the append
  // instead of writing past the buffer.
  const std::size_t used = strnlen(sql, size);
  // The whole addition must fit with its zero, or sql stays as it was: 10 characters plus 6 need a
  // size of 17.
  if (used + added.size() + 1 > size) return vak::VK_SQL_TOO_LONG;
  std::memcpy(sql + used, added.c_str(), added.size() + 1);
  return 0;
}
