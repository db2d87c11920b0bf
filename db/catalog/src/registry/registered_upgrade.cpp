// The release upgrade of multiversion registrations' objects.
#include "dbcatalog/registered_upgrade.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/registry.h"
#include "dbcatalog/statistics.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "support/bound_statement.h"
#include "support/storage_keyword.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

bool is_multiversion(const REGISTRATION* reg) { return (reg->object_flags & VK_REG_MULTIVERSION) != 0; }

// "a<id>" or "d<id>", the table part the statistics are gathered on.
std::string companion(char kind, int32_t id) { return std::string(1, kind).append(std::to_string(id)); }

// The tablespace of a storage clause " TABLESPACE <name>", else "" (any
// other clause is not applied to another owner's table).
std::string tablespace_of(const std::string& storage) {
  std::istringstream words(storage);
  std::string keyword, name, rest;
  words >> keyword >> name >> rest;
  if (strcasecmp(keyword.c_str(), "TABLESPACE") != 0 || !rest.empty() || !db_is_sql_identifier(name)) {
    if (!storage.empty())
      VKS_message(vak::MsgLevel::kDebug, "Storage clause <%s> not applied to another owner's table",
                  storage.c_str());
    return "";
  }
  return name;
}

// One index of the upgrade on a table of another owner, made by the
// extension's vk_upgrade_index: 0 (also when it exists), or the failure's
// status with its diagnostic kept.
int index_for_another_owner(db_connection* connection, const char* table, const std::string& name,
                            const char* columns, const std::string& storage) {
  std::string lower_name = name;
  for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string space = tablespace_of(storage);
  dbcatalog::BoundStatement st(connection);
  int32_t answer = 0;
  SQLLEN indicator = 0;
  int r = st.prepare(
      "SELECT vakext.vk_upgrade_index(CAST(? AS text)::regclass, CAST(? AS name), "
      "string_to_array(CAST(? AS text), ',')::name[], CAST(? AS name))");
  if (r == 0) r = st.bind_text(table);
  if (r == 0) r = st.bind_text(lower_name);
  if (r == 0) r = st.bind_text(columns);
  if (r == 0) r = space.empty() ? st.bind_null_text() : st.bind_text(space);
  if (r == 0) r = st.define_int(&answer, &indicator);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  if (r != 0) {
    st.record();
    if (st.diag().sqlstate == std::string("42883"))
      VKS_message(vak::MsgLevel::kError,
                  "The extension vak of this database is older than 1.5: ALTER EXTENSION vak UPDATE");
    return r;
  }
  db_commit_work(connection);
  return 0;
}

}  // namespace

int db_adds_table_statistics_upgrade(db_connection* connection, const REGISTRATION* reg) {
  std::string storage;
  if (const int r = dbcatalog::keyword_storage(connection, reg->config_keyword, dbcatalog::StorageUse::kTable,
                                               1, &storage);
      r != 0)
    return r;
  const std::string adds = companion('a', reg->registration_id);
  return db_update_statistics(connection, 1, reg->table_owner, adds.c_str(), -1, 0);
}

int S_deletes_table_index_upgrade(db_connection* connection, const REGISTRATION* reg) {
  std::string storage;
  if (const int r = dbcatalog::keyword_storage(connection, reg->config_keyword, dbcatalog::StorageUse::kIndex,
                                               2, &storage);
      r != 0)
    return r;
  char deletes[200] = {};
  if (const int r = db_deletes_table_name(connection, reg->registration_id, reg->database_name,
                                          reg->table_owner, deletes);
      r != 0)
    return r;
  char table[228] = {};
  if (const int r = db_table_sql_name(connection, deletes, table, sizeof table); r != 0) return r;
  const std::string base = companion('d', reg->registration_id);
  const struct {
    const char* suffix;
    const char* columns;
  } indexes[] = {{"_idx4", "deleted_at,vak_state_id"}, {"_idx5", "vak_deletes_row_id"}};
  // Only a table's owner may index it: another owner's table is indexed
  // through the extension's routine, which the database's owner may call.
  char user[64] = {};
  DB_instance_get_current_user(connection, user);
  const bool own = std::strcmp(user, reg->table_owner) == 0;
  for (const auto& index : indexes) {
    const std::string name = base + index.suffix;
    std::string sql = "CREATE INDEX ";
    sql.append(name).append(" ON ").append(table).append(" (").append(index.columns).append(") ");
    sql += storage;
    const int r = own ? db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT)
                      : index_for_another_owner(connection, table, name, index.columns, storage);
    if (r == 0 || r == vak::VK_INDEX_EXISTS) continue;
    VKS_message(vak::MsgLevel::kDebug, "S_deletes_table_index_upgrade Execute Error (%d) creating index %s",
                r, name.c_str());
    VKS_message(vak::MsgLevel::kDebug, "SQL stmt <%s>", sql.c_str());
    return r;
  }
  return db_update_statistics(connection, 1, reg->table_owner, base.c_str(), -1, 0);
}

int db_registration_upgrade(db_connection* connection, const REGISTRATION* reg) {
  if (!is_multiversion(reg)) return 0;
  if (const int r = db_adds_table_statistics_upgrade(connection, reg); r != 0) return r;
  return S_deletes_table_index_upgrade(connection, reg);
}

namespace {

// The relations whose definitions use the view, as "schema.name", joined
// with ", "; "" when none is found (or the catalogue cannot be read).
std::string views_on(db_connection* connection, const std::string& view) {
  dbcatalog::BoundStatement st(connection);
  char names[2048] = {};
  SQLLEN ind = 0;
  int r = st.prepare(
      "SELECT coalesce(string_agg(DISTINCT dn.nspname || '.' || dc.relname, ', '), '') FROM "
      "pg_catalog.pg_depend d JOIN pg_catalog.pg_rewrite w ON w.oid = d.objid JOIN pg_catalog.pg_class dc ON "
      "dc.oid = w.ev_class JOIN pg_catalog.pg_namespace dn ON dn.oid = dc.relnamespace WHERE d.classid = "
      "'pg_catalog.pg_rewrite'::regclass AND d.refclassid = 'pg_catalog.pg_class'::regclass AND d.refobjid = "
      "CAST(? AS text)::regclass AND dc.oid <> d.refobjid");
  if (r == 0) r = st.bind_text(view);
  if (r == 0) r = st.define_text(names, sizeof names, &ind);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  return r == 0 && ind != SQL_NULL_DATA ? std::string(names) : std::string();
}

}  // namespace

int db_drop_old_versioned_views(db_connection* connection, int id, std::string* failure) {
  // The names are the fixed bases and the id, then the user's name for
  // another user's view; the patterns hold nothing else.
  std::string sql = "SELECT schemaname, viewname FROM pg_catalog.pg_views WHERE ";
  bool first = true;
  for (const char* base : db_old_versioned_view_bases()) {
    std::string lower = base;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sql += first ? "" : " OR ";
    first = false;
    sql.append("viewname ~ '^").append(lower).append("_").append(std::to_string(id)).append("(_.+)?$'");
  }
  sql += " ORDER BY 1, 2";
  struct View {
    std::string sql, shown;  // quoted, and as "schema.view"
  };
  std::vector<View> views;
  {
    dbcatalog::BoundStatement st(connection);
    char schema[160] = {}, view[160] = {};
    SQLLEN schema_ind = 0, view_ind = 0;
    if (st.prepare(sql) != 0 || st.define_text(schema, sizeof schema, &schema_ind) != 0 ||
        st.define_text(view, sizeof view, &view_ind) != 0 || st.execute() != 0) {
      st.record();
      if (failure != nullptr) *failure = "finding the versioned views an older release made";
      return vak::VK_DBMS_ERROR;
    }
    while (st.fetch() == 0)
      views.push_back({db_quote_identifier(schema).append(".").append(db_quote_identifier(view)),
                       std::string(schema).append(".").append(view)});
  }
  for (const View& v : views) {
    const std::string drop = std::string("DROP VIEW ").append(v.sql);
    const int r = db_execute_ddlsql(connection, drop.c_str(), DB_RECORD_ERROR, DB_COMMIT);
    if (r == 0) continue;
    // The view stays as the older release made it: the run ends here, and
    // says what keeps the view.
    const db_xerr kept = connection->xerr;
    const std::string users = views_on(connection, v.sql);
    connection->xerr = kept;
    std::string what = "dropping the view " + v.shown + " an older release made";
    if (!users.empty()) what += " (depended on by " + users + ")";
    VKS_message(vak::MsgLevel::kError, "Cannot drop the view %s an older release made%s%s: %s\n",
                v.shown.c_str(), users.empty() ? "" : "; these depend on it: ", users.c_str(), kept.message);
    if (failure != nullptr) *failure = what;
    return r;
  }
  return 0;
}

int db_registered_objects_upgrade(db_connection* connection) {
  return db_registered_objects_upgrade(connection, true);
}

int db_registered_objects_upgrade(db_connection* connection, bool drop_old_views, std::string* failure) {
  REGISTRATION reg{};
  int scan = 0;
  for (int first = 1; (scan = DB_registration_scan(connection, first, &reg)) == 0; first = 0) {
    if (const int r = db_registration_upgrade(connection, &reg); r != 0) return r;
    if (drop_old_views)
      if (const int r = db_drop_old_versioned_views(connection, reg.registration_id, failure); r != 0)
        return r;
  }
  // The end of the registry ends the run; a scan that failed is reported,
  // the tables after it were not brought up to date.
  return scan == vak::VK_FINISHED ? 0 : scan;
}

int db_registered_tables_upgrade(db_connection* connection) {
  if (const int r = DB_instance_stored_procedures_create(connection); r != 0) {
    VKS_message(vak::MsgLevel::kDebug, "The Stored Procedure upgrade for 8.3SP failed");
    return r;
  }
  return db_registered_objects_upgrade(connection);
}
