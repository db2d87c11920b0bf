// Row-id columns, privileges and columns of registered tables.
#include "dbcatalog/registered_tables.h"

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcatalog/editable_views.h"
#include "dbcatalog/layer_tables.h"
#include "dbcatalog/layers.h"
#include "dbcatalog/raster_catalogue.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/table_alter.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/transaction.h"
#include "dbcore/vorede.h"
#include "support/bound_statement.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

bool flag(const REGISTRATION* reg, int32_t bit) { return (reg->object_flags & bit) != 0; }

// [database:]owner.table as the name functions take it.
std::string base_name(const REGISTRATION* reg) {
  std::string name;
  if (reg->database_name[0] != '\0') name.append(reg->database_name).append(":");
  return name.append(reg->table_owner).append(".").append(reg->table_name);
}

int sql_name(db_connection* connection, const std::string& name, std::string* out) {
  char buffer[260] = {};
  if (const int r = db_table_sql_name(connection, name.c_str(), buffer, sizeof buffer); r != 0) return r;
  *out = buffer;
  return 0;
}

int companion_names(db_connection* connection, const REGISTRATION* reg, std::string* adds,
                    std::string* deletes) {
  char a[200] = {}, d[200] = {};
  if (const int r =
          db_adds_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner, a);
      r != 0)
    return r;
  if (const int r =
          db_deletes_table_name(connection, reg->registration_id, reg->database_name, reg->table_owner, d);
      r != 0)
    return r;
  *adds = a;
  *deletes = d;
  return 0;
}

// The column as the catalogue knows it.
struct ColumnFacts {
  bool table_found = false;
  bool column_found = false;
  bool is_int4 = false;
  bool not_null = false;
};

int column_facts(db_connection* connection, const std::string& table_sql, const char* column,
                 ColumnFacts* out) {
  dbcatalog::BoundStatement st(connection);
  char type[64] = {}, not_null[8] = {};
  int32_t found = 0;
  SQLLEN ind[3] = {};
  int r = st.prepare(
      "SELECT to_regclass(?) IS NOT NULL, "
      "(SELECT format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
      "to_regclass(?) AND a.attname = lower(?) AND NOT a.attisdropped AND a.attnum > 0), "
      "(SELECT a.attnotnull::text FROM pg_catalog.pg_attribute a WHERE a.attrelid = to_regclass(?) AND "
      "a.attname = lower(?) AND NOT a.attisdropped AND a.attnum > 0)");
  for (const std::string_view v :
       {std::string_view(table_sql), std::string_view(table_sql), std::string_view(column),
        std::string_view(table_sql), std::string_view(column)})
    if (r == 0) r = st.bind_text(v);
  if (r == 0) r = st.define_int(&found, &ind[0]);
  if (r == 0) r = st.define_text(type, sizeof type, &ind[1]);
  if (r == 0) r = st.define_text(not_null, sizeof not_null, &ind[2]);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  if (r != 0) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  out->table_found = found != 0;
  out->column_found = ind[1] != SQL_NULL_DATA;
  out->is_int4 = out->column_found && std::string_view(type) == "integer";
  out->not_null = ind[2] != SQL_NULL_DATA && std::string_view(not_null) == "true";
  return 0;
}

// Numbers the rows from the registration's minimum id in physical order,
// one committed chunk at a time. The order is taken once, before the first
// change, so that rows moved by the updates keep their place in it.
int fill_rowid_column(db_connection* connection, const REGISTRATION* reg, const std::string& table_sql,
                      const char* column) {
  const auto fail = [&](int r) {
    VKS_message(vak::MsgLevel::kDebug, "db_execute_rowid_update(): Error: Update Rowid column...");
    db_execute_ddlsql(connection, "DROP TABLE IF EXISTS pg_temp.vak_rowid_fill", 0, DB_COMMIT);
    return r == vak::VK_TABLE_NOEXIST || r == vak::VK_NO_PERMISSIONS ? r : vak::VK_DBMS_ERROR;
  };
  db_execute_ddlsql(connection, "DROP TABLE IF EXISTS pg_temp.vak_rowid_fill", 0, DB_COMMIT);
  std::string snapshot =
      "CREATE TEMPORARY TABLE vak_rowid_fill AS SELECT ctid AS row_place, row_number() OVER (ORDER BY ctid) "
      "AS "
      "row_number FROM ";
  snapshot += table_sql;
  if (const int r = db_execute_ddlsql(connection, snapshot.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0)
    return fail(r);
  int32_t count = 0;
  {
    dbcatalog::BoundStatement st(connection);
    SQLLEN ind = 0;
    int r = st.prepare("SELECT count(*)::integer FROM pg_temp.vak_rowid_fill");
    if (r == 0) r = st.define_int(&count, &ind);
    if (r == 0) r = st.execute();
    if (r == 0) r = st.fetch();
    if (r != 0) {
      st.record();
      return fail(r);
    }
  }
  const int64_t first_id = reg->minimum_id > 0 ? reg->minimum_id : 1;
  for (int64_t low = 0; low < count; low += DB_ROWID_FILL_CHUNK) {
    std::string update = "UPDATE ";
    update.append(table_sql).append(" t SET ").append(column).append(" = (");
    update.append(std::to_string(first_id - 1))
        .append(" + f.row_number)::integer FROM pg_temp.vak_rowid_fill f");
    update.append(" WHERE t.ctid = f.row_place AND f.row_number > ").append(std::to_string(low));
    update.append(" AND f.row_number <= ").append(std::to_string(low + DB_ROWID_FILL_CHUNK));
    if (const int r = db_execute_ddlsql(connection, update.c_str(), DB_RECORD_ERROR, DB_COMMIT);
        r != 0 && r != DB_NO_DATA)
      return fail(r);
  }
  db_execute_ddlsql(connection, "DROP TABLE IF EXISTS pg_temp.vak_rowid_fill", 0, DB_COMMIT);
  return 0;
}

// The keyword's B_INDEX_ROWID clause with a leading blank, or empty.
int rowid_index_storage(db_connection* connection, const REGISTRATION* reg, std::string* out) {
  out->clear();
  if (reg->config_keyword[0] == '\0') return 0;
  auto params = std::make_unique<vorede_params>();
  if (const int r = db_read_storage_config(connection, params.get(), reg->config_keyword); r != 0) return r;
  if (params->hit_count < 100) return vak::VK_INVALID_LAYER_KEYWORD;
  if (params->config[VOREDE_P_B_INDEX_ROWID][0] != '\0')
    out->append(" ").append(params->config[VOREDE_P_B_INDEX_ROWID]);
  return 0;
}

// The row-id column may be neither the spatial nor the raster column.
int not_a_shape_or_raster_column(db_connection* connection, const REGISTRATION* reg) {
  const std::string table = base_name(reg);
  if (flag(reg, VK_REG_HAS_LAYER)) {
    LAYER* layer = nullptr;
    const int r = DB_layer_get_info_by_table_name(connection, nullptr, table.c_str(), reg->rowid_column,
                                                  reg->table_owner, &layer);
    if (r == 0) return vak::VK_INVALID_COLUMN_TYPE_CODE;
    if (r != vak::VK_LAYER_NOEXIST) return r;
  }
  if (flag(reg, VK_REG_HAS_RASTER)) {
    RASTERCOLUMN raster{};
    const int r = DB_rastercolumn_get_info_by_name(connection, nullptr, table.c_str(), reg->rowid_column,
                                                   reg->table_owner, &raster);
    if (r == 0) return vak::VK_INVALID_COLUMN_TYPE_CODE;
    if (r != vak::VK_RASCOL_NOEXIST) return r;
  }
  return 0;
}

}  // namespace

int DB_registered_table_add_rowid_column(db_connection* connection, const REGISTRATION* reg) {
  if (connection == nullptr || reg == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  const char* column = reg->rowid_column;
  if (!db_is_sql_identifier(column)) return vak::VK_INVALID_IDENTIFIER;
  std::string storage;
  if (const int r = rowid_index_storage(connection, reg, &storage); r != 0) return r;
  std::string table;
  if (const int r = sql_name(connection, base_name(reg), &table); r != 0) return r;
  const std::string index =
      std::string(1, 'R').append(std::to_string(reg->registration_id)).append("_vak_rowid_uk");
  std::string create = "CREATE UNIQUE INDEX ";
  create.append(index).append(" on ").append(table).append(" (").append(column).append(") ").append(storage);

  ColumnFacts facts;
  if (const int r = column_facts(connection, table, column, &facts); r != 0) return r;
  if (!facts.table_found) return vak::VK_TABLE_NOEXIST;
  bool must_fill = false, must_index = false;
  if (!facts.column_found) {
    std::string add = "ALTER TABLE ";
    add.append(table).append(" ADD ").append(column).append(" INTEGER");
    if (db_execute_ddlsql(connection, add.c_str(), 0, DB_COMMIT) != 0) return vak::VK_DBMS_ERROR;
    must_fill = must_index = true;
  } else {
    if (!facts.is_int4) return vak::VK_INVALID_COLUMN_TYPE_CODE;
    if (const int r = not_a_shape_or_raster_column(connection, reg); r != 0) return r;
    // An index of the column alone may already keep it unique; a plain one
    // gives way to the unique index when the values are not unique.
    int16_t count = 0;
    INDEX_DEF* indexes = nullptr;
    if (const int r = DB_table_describe_indexes(connection, base_name(reg).c_str(), &count, &indexes); r != 0)
      return r;
    const INDEX_DEF* own = nullptr;
    for (int i = 0; i < count && own == nullptr; ++i)
      if (indexes[i].num_columns == 1 && strcasecmp(indexes[i].column_names[0], column) == 0)
        own = &indexes[i];
    int r = 0;
    if (own == nullptr || own->unique == 0) {
      if (db_execute_ddlsql(connection, create.c_str(), 0, DB_COMMIT) != 0) {
        if (own != nullptr) r = DB_table_drop_index(connection, base_name(reg).c_str(), own->name);
        if (r == 0) must_fill = must_index = true;
      }
    }
    for (int i = 0; i < count; ++i) {
      std::free(indexes[i].column_names);
      std::free(indexes[i].ascending);
    }
    std::free(indexes);
    if (r != 0) return r;
  }
  if (must_index) {
    if (const int r = DB_table_drop_index(connection, base_name(reg).c_str(), index.c_str());
        r != 0 && r != vak::VK_INDEX_NOEXIST)
      return r;
  }
  if (must_fill)
    if (const int r = fill_rowid_column(connection, reg, table, column); r != 0) return r;
  if (must_index)
    // Duplicate ids left by the numbering would make the column useless:
    // the index's failure is the answer.
    if (const int r = db_execute_ddlsql(connection, create.c_str(), DB_RECORD_ERROR, DB_COMMIT); r != 0)
      return r;
  if (facts.not_null) return 0;
  std::string not_null = "ALTER TABLE ";
  not_null.append(table).append(" ALTER COLUMN ").append(column).append(" SET NOT NULL");
  return db_execute_ddlsql(connection, not_null.c_str(), 0, DB_COMMIT) == 0 ? 0 : vak::VK_DBMS_ERROR;
}

void db_versioned_views_grant(db_connection* connection, const REGISTRATION* reg, int32_t mask,
                              const char* grantee, int grant) {
  if ((mask & VK_PRIV_SELECT) == 0 || grantee == nullptr || !db_is_sql_identifier(grantee)) return;
  std::vector<std::string> views;
  {
    dbcatalog::BoundStatement st(connection);
    char schema[160] = {}, view[160] = {};
    SQLLEN ind[2] = {};
    const std::string id = std::to_string(reg->registration_id);
    int r = st.prepare(
        "SELECT schemaname, viewname FROM pg_catalog.pg_views WHERE viewname LIKE 'vak_std%view_' || ? OR "
        "viewname LIKE 'vak_nch%view_' || ?");
    if (r == 0) r = st.bind_text(id);
    if (r == 0) r = st.bind_text(id);
    if (r == 0) r = st.define_text(schema, sizeof schema, &ind[0]);
    if (r == 0) r = st.define_text(view, sizeof view, &ind[1]);
    if (r == 0) r = st.execute();
    if (r != 0) {
      st.record();
      return;
    }
    while (st.fetch() == 0)
      if (db_is_sql_identifier(schema) && db_is_sql_identifier(view))
        views.push_back(std::string(schema).append(".").append(view));
  }
  for (const std::string& v : views) {
    std::string sql = grant != 0 ? "GRANT SELECT ON " : "REVOKE ALL ON ";
    sql.append(v).append(grant != 0 ? " TO " : " FROM ").append(grantee).append(grant != 0 ? "" : " CASCADE");
    db_execute_ddlsql(connection, sql.c_str(), 0, db_ddl_commit_mode(connection));
  }
}

namespace {

// The right on the table itself, or on the layer or raster column it has.
int own_rights(db_connection* connection, const REGISTRATION* reg, int32_t mask, int grant_option,
               const char* grantee, bool grant) {
  const std::string table = base_name(reg);
  if (flag(reg, VK_REG_HAS_LAYER)) {
    LAYER* layer = nullptr;
    if (const int r = DB_layer_get_info_by_table_name(connection, nullptr, table.c_str(), nullptr,
                                                      reg->table_owner, &layer);
        r != 0)
      return r;
    if (layer == nullptr) return vak::VK_LAYER_NOEXIST;
    if (const int r = grant ? DB_layer_grant_access(connection, layer, mask, grant_option, grantee)
                            : DB_layer_revoke_access(connection, layer, mask, grantee);
        r != 0)
      return r;
  }
  if (flag(reg, VK_REG_HAS_RASTER)) {
    RASTERCOLUMN raster{};
    if (const int r = DB_rastercolumn_get_info_by_name(connection, nullptr, table.c_str(), nullptr,
                                                       reg->table_owner, &raster);
        r != 0)
      return r;
    if (const int r = grant ? DB_rastercolumn_grant_access(connection, &raster, mask, grant_option, grantee)
                            : DB_rastercolumn_revoke_access(connection, &raster, mask, grantee);
        r != 0)
      return r;
  }
  if (!flag(reg, VK_REG_HAS_LAYER) && !flag(reg, VK_REG_HAS_RASTER))
    return grant ? DB_table_grant_access(connection, table.c_str(), mask, grant_option, grantee)
                 : DB_table_revoke_access(connection, table.c_str(), mask, grantee);
  return 0;
}

// The editable view's rights follow the table's: the mask on the view
// (owner-qualified when its name has no owner); an insert through it draws
// its row id from the registration's sequence, so insert brings the
// sequence's usage along. A view not made (yet) has nothing to grant.
int editable_view_rights(db_connection* connection, const REGISTRATION* reg, int32_t mask, int grant_option,
                         const char* grantee, bool grant) {
  if (reg->mv_view_name[0] == '\0') return 0;
  const int32_t rights = mask & (VK_PRIV_SELECT | VK_PRIV_WRITE);
  if (rights == 0) return 0;
  std::string view = reg->mv_view_name;
  if (view.find('.') == std::string::npos) view = std::string(reg->table_owner) + "." + view;
  if (!db_is_sql_identifier(view.substr(0, view.find('.'))) ||
      !db_is_sql_identifier(view.substr(view.find('.') + 1)))
    return vak::VK_INVALID_IDENTIFIER;
  {
    dbcatalog::BoundStatement st(connection);
    int32_t found = 0;
    SQLLEN ind = 0;
    int r = st.prepare(
        "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
        "c.relnamespace WHERE c.relkind = 'v' AND n.nspname = lower(?) AND c.relname = lower(?)");
    if (r == 0) r = st.bind_text(view.substr(0, view.find('.')));
    if (r == 0) r = st.bind_text(view.substr(view.find('.') + 1));
    if (r == 0) r = st.define_int(&found, &ind);
    if (r == 0) r = st.execute();
    if (r == 0) r = st.fetch();
    if (r != 0) {
      st.record();
      return vak::VK_DBMS_ERROR;
    }
    if (found == 0) return 0;
  }
  if (const int r = grant ? DB_table_grant_access(connection, view.c_str(), rights, grant_option, grantee)
                          : DB_table_revoke_access(connection, view.c_str(), rights, grantee);
      r != 0)
    return r;
  if ((rights & VK_PRIV_INSERT) == 0) return 0;
  char sequence[228] = {};
  if (const int r = db_rowid_sequence_name(reg->registration_id, reg->table_owner, sequence); r != 0)
    return r;
  // The sequence is made with the view; IF EXISTS keeps an older view
  // without one working.
  const std::string sql =
      std::string("DO $vakdo$ BEGIN IF to_regclass('") + sequence + "') IS NOT NULL THEN EXECUTE '" +
      (grant ? "GRANT USAGE ON SEQUENCE " : "REVOKE USAGE ON SEQUENCE ") + sequence +
      (grant ? " TO " : " FROM ") + grantee + (grant ? "" : " CASCADE") + "'; END IF; END $vakdo$";
  return db_execute_ddlsql(connection, sql.c_str(), DB_RECORD_ERROR, db_ddl_commit_mode(connection));
}

// The rights the grantee itself holds on the table, as the database keeps
// them (a mask of VK_PRIV_*): its own grants, PUBLIC's for "public", not
// those of the roles it belongs to.
int held_rights(db_connection* connection, const REGISTRATION* reg, const char* grantee, int32_t* out) {
  *out = 0;
  std::string table;
  if (const int r = sql_name(connection, base_name(reg), &table); r != 0) return r;
  dbcatalog::BoundStatement st(connection);
  SQLLEN ind = 0;
  int r = st.prepare(
      "SELECT coalesce(sum(DISTINCT CASE a.privilege_type WHEN 'SELECT' THEN 2 WHEN 'UPDATE' THEN 4 WHEN "
      "'INSERT' THEN 8 WHEN 'DELETE' THEN 16 ELSE 0 END), 0)::integer FROM pg_catalog.pg_class c CROSS JOIN "
      "LATERAL aclexplode(c.relacl) a WHERE c.oid = CAST(? AS text)::regclass AND a.grantee = CASE WHEN "
      "lower(?) = 'public' THEN 0 ELSE (SELECT o.oid FROM pg_catalog.pg_roles o WHERE o.rolname = lower(?)) "
      "END");
  if (r == 0) r = st.bind_text(table);
  if (r == 0) r = st.bind_text(grantee);
  if (r == 0) r = st.bind_text(grantee);
  if (r == 0) r = st.define_int(out, &ind);
  if (r == 0) r = st.execute();
  if (r == 0) r = st.fetch();
  if (r != 0) {
    st.record();
    return vak::VK_DBMS_ERROR;
  }
  return 0;
}

}  // namespace

namespace {

// The rights on every object of the table (grant): the table (its layer or
// raster column), the adds and deletes tables, the versioned views and the
// editable view with its sequence.
int grant_all(db_connection* connection, const REGISTRATION* reg, int32_t mask, int grant_option,
              const char* grantee) {
  if (const int r = own_rights(connection, reg, mask, grant_option, grantee, true); r != 0) return r;
  if (!flag(reg, VK_REG_MULTIVERSION)) return 0;
  // Versions are written as inserts and deletes whatever the change. The
  // versioned tables are written by the versioned edits only: the grantee
  // gets what they need and never the power to grant it on, whatever the
  // grant option gives on the table.
  const int32_t companions = (mask & VK_PRIV_WRITE) != 0 ? mask | VK_PRIV_WRITE : mask;
  std::string adds, deletes;
  if (const int r = companion_names(connection, reg, &adds, &deletes); r != 0) return r;
  for (const std::string& t : {adds, deletes})
    if (const int r = DB_table_grant_access(connection, t.c_str(), companions, 0, grantee); r != 0) return r;
  db_versioned_views_grant(connection, reg, mask, grantee, 1);
  return editable_view_rights(connection, reg, mask, grant_option, grantee, true);
}

// The rights taken back from every object (revoke), with what the grantee
// passed on from them.
int revoke_all(db_connection* connection, const REGISTRATION* reg, int32_t mask, const char* grantee) {
  if (const int r = own_rights(connection, reg, mask, 0, grantee, false); r != 0) return r;
  if (!flag(reg, VK_REG_MULTIVERSION)) return 0;
  // The editable view loses just the rights revoked.
  if (const int r = editable_view_rights(connection, reg, mask, 0, grantee, false); r != 0) return r;
  std::string adds, deletes;
  if (const int r = companion_names(connection, reg, &adds, &deletes); r != 0) return r;
  // No power to grant on the versioned tables stays (an older release's
  // grant option gave it), nor what was passed on with it.
  for (const std::string& t : {adds, deletes}) {
    std::string name;
    if (const int r = sql_name(connection, t, &name); r != 0) return r;
    const std::string sql =
        "REVOKE GRANT OPTION FOR SELECT, UPDATE, INSERT, DELETE ON " + name + " FROM " + grantee + " CASCADE";
    if (const int r = db_execute_grant(connection, sql.c_str(), db_ddl_commit_mode(connection)); r != 0)
      return r;
  }
  // The versioned tables follow what the grantee still holds on the table:
  // select with select, and the three writes a versioned edit makes while
  // it keeps any write right there. Whatever an earlier grant or revoke
  // left on them is brought in line.
  int32_t held = 0;
  if (const int r = held_rights(connection, reg, grantee, &held); r != 0) return r;
  int32_t companions = 0;
  if ((held & VK_PRIV_SELECT) == 0) companions |= VK_PRIV_SELECT;
  if ((held & VK_PRIV_WRITE) == 0) companions |= VK_PRIV_WRITE;
  if (companions == 0) return 0;
  for (const std::string& t : {adds, deletes})
    if (const int r = DB_table_revoke_access(connection, t.c_str(), companions, grantee); r != 0) return r;
  db_versioned_views_grant(connection, reg, companions, grantee, 0);
  return 0;
}

}  // namespace

int DB_registered_table_grant_access(db_connection* connection, const REGISTRATION* reg, int32_t mask,
                                     int grant_option, const char* grantee) {
  if (connection == nullptr || reg == nullptr || grantee == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (!db_is_sql_identifier(grantee)) return vak::VK_INVALID_IDENTIFIER;
  // One grant or revoke over the table's objects is one transaction: a
  // refusal anywhere leaves every right as it was.
  DB_instance_clear_xerr(connection);
  return db_in_ddl_unit(connection, [&] { return grant_all(connection, reg, mask, grant_option, grantee); });
}

int DB_registered_table_revoke_access(db_connection* connection, const REGISTRATION* reg, int32_t mask,
                                      const char* grantee) {
  if (connection == nullptr || reg == nullptr || grantee == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (!db_is_sql_identifier(grantee)) return vak::VK_INVALID_IDENTIFIER;
  DB_instance_clear_xerr(connection);
  return db_in_ddl_unit(connection, [&] { return revoke_all(connection, reg, mask, grantee); });
}

int DB_registered_table_get_max_rowid(db_connection* connection, const REGISTRATION* reg, uint32_t* out) {
  if (connection == nullptr || reg == nullptr || out == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *out = 0;
  if (!db_is_sql_identifier(reg->rowid_column)) return vak::VK_INVALID_IDENTIFIER;
  std::string table, adds, deletes;
  if (const int r = sql_name(connection, base_name(reg), &table); r != 0) return r;
  // The ids from the floor up are those of rows written without an id
  // (the row-id column's default, the editable view), which reach the
  // table itself also when a version is compressed: they are left out.
  const std::string below_view = std::string(" WHERE ")
                                     .append(reg->rowid_column)
                                     .append(" < ")
                                     .append(std::to_string(DB_EDITABLE_VIEW_ROWID_FLOOR));
  std::vector<std::string> queries = {std::string("SELECT MAX(").append(reg->rowid_column).append(") FROM ") +
                                      table + below_view};
  if (flag(reg, VK_REG_MULTIVERSION)) {
    if (const int r = companion_names(connection, reg, &adds, &deletes); r != 0) return r;
    std::string adds_sql;
    if (const int r = sql_name(connection, adds, &adds_sql); r != 0) return r;
    queries.push_back(std::string("SELECT MAX(").append(reg->rowid_column).append(") FROM ") + adds_sql +
                      below_view);
  }
  for (const std::string& q : queries) {
    dbcatalog::BoundStatement st(connection);
    int32_t value = 0;
    SQLLEN ind = 0;
    int r = st.prepare(q);
    if (r == 0) r = st.define_int(&value, &ind);
    if (r == 0) r = st.execute();
    if (r == 0) r = st.fetch();
    if (r == vak::VK_FINISHED || r == DB_NO_DATA || r == vak::VK_ATTR_NOEXIST) continue;
    if (r != 0) {
      VKS_message(vak::MsgLevel::kDebug, "DB_registered_table_get_max_rowid(%s,%s) ODBC Exec/Fet Error(%d)",
                  reg->table_name, reg->rowid_column, r);
      st.record();
      return vak::VK_DBMS_ERROR;
    }
    if (ind != SQL_NULL_DATA && static_cast<uint32_t>(value) > *out) *out = static_cast<uint32_t>(value);
  }
  return 0;
}

int DB_registered_table_truncate(db_connection* connection, const REGISTRATION* reg) {
  if (connection == nullptr || reg == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  std::string adds, deletes;
  if (const int r = companion_names(connection, reg, &adds, &deletes); r != 0) return r;
  const int first = DB_table_truncate(connection, adds.c_str());
  if (first != 0) return first;
  return DB_table_truncate(connection, deletes.c_str());
}

int DB_registered_table_add_column(db_connection* connection, const REGISTRATION* reg,
                                   const COLUMN_DEF* column) {
  if (connection == nullptr || reg == nullptr || column == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  if (const int r = DB_table_add_column(connection, base_name(reg).c_str(), column); r != 0) return r;
  if (!flag(reg, VK_REG_MULTIVERSION)) return 0;
  std::string adds, deletes;
  if (const int r = companion_names(connection, reg, &adds, &deletes); r != 0) return r;
  if (const int r = DB_table_add_column(connection, adds.c_str(), column); r != 0) return r;
  // The editable view and its insert and update bodies carry the new column.
  return reg->mv_view_name[0] != '\0' ? DB_registered_table_create_imv_view(connection, reg) : 0;
}

int DB_registered_table_drop_column(db_connection* connection, const REGISTRATION* reg, const char* column) {
  if (connection == nullptr || reg == nullptr || column == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  const bool view = flag(reg, VK_REG_MULTIVERSION) && reg->mv_view_name[0] != '\0';
  // The editable view reads the column: it goes first and is made again
  // without the column (also when the drop fails, so that it stays).
  if (view)
    if (const int r = DB_registered_table_delete_imv_view(connection, reg); r != 0) return r;
  int r = DB_table_drop_column(connection, base_name(reg).c_str(), column);
  if (r == 0 && flag(reg, VK_REG_MULTIVERSION)) {
    std::string adds, deletes;
    r = companion_names(connection, reg, &adds, &deletes);
    if (r == 0) r = DB_table_drop_column(connection, adds.c_str(), column);
  }
  if (view) {
    const db_xerr kept = connection->xerr;
    const int made = DB_registered_table_create_imv_view(connection, reg);
    if (r != 0) connection->xerr = kept;
    if (r == 0) r = made;
  }
  return r;
}

int DB_registration_set_rowid_info(...) { return 0; }
