// The database operations of the setup tool that sit behind one function each
// (see vakadm/pending.h for what each answers).
#include "vakadm/pending.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "dbcatalog/layer_migrate.h"
#include "dbcatalog/registry.h"
#include "dbcatalog/table_alter.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/system_tables.h"
#include "dbcore/vorede.h"
#include "svrsys/status.h"

namespace {

// A table of the administrative schema from "[database:][owner.]table" as
// "owner.table" (the database part is the connected one): folded to lower
// case; empty when a part holds anything but letters, digits and '_' (the
// names are the tool's own constants, never outside input).
std::string admin_table(std::string_view name) {
  if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  std::string owner = "vak";
  if (const auto dot = name.find('.'); dot != std::string_view::npos) {
    owner.assign(name.substr(0, dot));
    name.remove_prefix(dot + 1);
  }
  std::string table(name);
  for (std::string* part : {&owner, &table}) {
    if (part->empty() || part->size() > 63) return {};
    for (char& c : *part) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
    }
  }
  return owner + "." + table;
}

// One integer from a query of the tool's own text; DB_NO_DATA without a row.
int query_int(db_connection* connection, const std::string& sql, int32_t* out) {
  *out = 0;
  DB_instance_clear_xerr(connection);
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t value = 0;
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &value, sizeof value, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  if (r == vak::VK_FINISHED) r = DB_NO_DATA;
  if (r != 0 && r != DB_NO_DATA) {
    db_cli_error_to_instance(connection, &cli);
    r = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  db_commit_ddlsql(connection);
  if (r == 0) *out = value;
  return r;
}

// The number of rows of an administrative table; -37 when it is missing.
int admin_table_rows(db_connection* connection, const std::string& qualified, int32_t* rows) {
  const auto dot = qualified.find('.');
  int32_t present = 0;
  int r = query_int(connection,
                    "SELECT count(*)::integer FROM pg_catalog.pg_tables WHERE schemaname = '" +
                        qualified.substr(0, dot) + "' AND tablename = '" + qualified.substr(dot + 1) + "'",
                    &present);
  if (r != 0) return r;
  if (present == 0) return vak::VK_TABLE_NOEXIST;
  return query_int(connection, "SELECT count(*)::integer FROM " + qualified, rows);
}

}  // namespace

int vakprep_read_storage_config(db_connection* connection, vorede_system_params* storage) {
  return DB_read_system_tab_storage_config(connection, "DATA_DICTIONARY", "vorede.vak", storage);
}

int vakprep_load_vorede(db_connection* connection) {
  vorede_failed_row failed{};
  return DB_instance_load_vorede_table(connection, "vorede.vak", &failed, 0);
}

int vakprep_migrate_vorede(db_connection* connection) {
  vorede_failed_row failed{};
  return DB_vorede_table_migrate(connection, &failed);
}

int vakprep_table_rename(db_connection* connection, const char* old_name, const char* new_name) {
  const std::string from = admin_table(old_name);
  const std::string to = admin_table(new_name);
  if (from.empty() || to.empty()) return vak::VK_INVALID_PARAM_VALUE;
  DB_instance_clear_xerr(connection);
  return DB_table_rename(connection, from.c_str(), to.c_str());
}

int vakprep_table_drop(db_connection* connection, const char* name) {
  const std::string table = admin_table(name);
  if (table.empty()) return vak::VK_INVALID_PARAM_VALUE;
  DB_instance_clear_xerr(connection);
  return DB_table_drop(connection, table.c_str());
}

int vakprep_layers_migrate(db_connection* connection, const char* old_name) {
  const std::string table = admin_table(old_name);
  if (table.empty()) return vak::VK_INVALID_PARAM_VALUE;
  int32_t rows = 0;
  const int r = admin_table_rows(connection, table, &rows);
  if (r == vak::VK_TABLE_NOEXIST) return 0;
  if (r != 0) return r;
  if (rows == 0) return 0;
  DB_instance_clear_xerr(connection);
  return DB_layers_table_migrate(connection, table.c_str());
}

int vakprep_registry_load_from_layers(db_connection* connection) {
  int32_t layers = 0;
  DB_instance_clear_xerr(connection);
  const int r = DB_registry_load_from_layers(connection, 0, &layers);
  return r != 0 ? r : layers;
}
