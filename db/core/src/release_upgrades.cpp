// The release upgrade steps that end the routines' creation run: objects
// that older releases made for registered tables brought up to this one.
// Each step reads the stored release first and does nothing outside its
// range, so an instance made by this release is never touched. Every
// change commits as it is made; a step that fails leaves the registrations
// before the failing one upgraded.
#include <cstdio>
#include <string>
#include <vector>

#include "base/records.h"
#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/names.h"
#include "dbcore/routines.h"
#include "dbcore/sqlstates.h"
#include "dbcore/system_tables.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "system_table_rules.h"

namespace {

// These are base names; drop_old_views adds the schema and the registration id. For owner gis and
// id 7 the first entry becomes gis.VAK_std_log_view_7. A name taken off this list leaves its views
// standing in upgraded instances.
constexpr const char* kOldViews[] = {
    "VAK_std_log_view",
    "VAK_std_log_sublineage_view",
    "VAK_std_view",
    "VAK_std_sublineage_view",
    "VAK_std_log_equiv_view",
    "VAK_std_log_sublineage_equiv_view",
    "VAK_std_equiv_view",
    "VAK_std_sublineage_equiv_view",
    "VAK_nch_update_view",
    "VAK_nch_sublineage_update_view",
    "VAK_nch_log_update_view",
    "VAK_nch_log_sublineage_update_view",
    "VAK_nch_update_equiv_view",
    "VAK_nch_sublineage_update_equiv_view",
    "VAK_nch_log_update_equiv_view",
    "VAK_nch_log_sublineage_update_equiv_view",
    "VAK_nch_delete_view",
    "VAK_nch_sublineage_delete_view",
    "VAK_nch_log_delete_view",
    "VAK_nch_log_sublineage_delete_view",
    "VAK_nch_delete_equiv_view",
    "VAK_nch_sublineage_delete_equiv_view",
    "VAK_nch_log_delete_equiv_view",
    "VAK_nch_log_sublineage_delete_equiv_view",
    "VAK_update_nch_view",
    "VAK_update_sublineage_nch_view",
    "VAK_update_log_nch_view",
    "VAK_update_log_sublineage_nch_view",
    "VAK_update_nch_equiv_view",
    "VAK_update_sublineage_nch_equiv_view",
    "VAK_update_log_nch_equiv_view",
    "VAK_update_log_sublineage_nch_equiv_view",
};

// One row of vak.table_registry as read_registrations gives it. A null text column is held as an
// empty string, and register_row_ids turns empty texts back into nulls.
struct Registration {
  int32_t id = 0;
  int32_t flags = 0;
  std::string owner, table, description, keyword, view;
};

// The stored release, or -1 when it cannot be read (no step runs then).
int32_t stored_release(db_connection* connection) {
  // A failed read does not fail the upgrade: -1 is below every range and differs from 82000, so
  // each step returns 0.
  RELEASE release{};
  return DB_instance_get_release(connection, &release) == 0 ? release.release_number : -1;
}

// The registrations the query selects: id, flags, owner, table name,
// description, keyword, view name. 0 or -51 (kept).
int read_registrations(db_connection* connection, const std::string& where, std::vector<Registration>* out) {
  // The condition is pasted into the SQL as it stands, so it must be a fixed text; both callers
  // pass a literal.
  db_cli cli;
  db_cli_init(connection, &cli);
  int32_t id = 0, flags = 0;
  // Room for every value of the columns (VARCHAR(32), (128), (65), (32) and
  // (32) count characters of up to 4 bytes): the driver never cuts one.
  char owner[32 * 4 + 1] = {}, table[128 * 4 + 1] = {}, description[65 * 4 + 1] = {},
                      keyword[32 * 4 + 1] = {}, view[32 * 4 + 1] = {};
  // Only the five text columns have an indicator, in select order from owner to view. id and flags
  // are read without one.
  SQLLEN ind[5] = {};
  const std::string sql =
      "SELECT registration_id, object_flags, owner, table_name, description, config_keyword, imv_view_name "
      "FROM vak.table_registry WHERE " +
      where + " ORDER BY registration_id";
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &id, sizeof id, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &flags, sizeof flags, nullptr);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, owner, sizeof owner, &ind[0]);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, table, sizeof table, &ind[1]);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, description, sizeof description, &ind[2]);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, keyword, sizeof keyword, &ind[3]);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, view, sizeof view, &ind[4]);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  // Every fetch refills the same buffers, so a row is copied into out before the next one is read.
  // The loop ends with VK_FINISHED when the rows run out, which counts as success below.
  while (r == 0 && (r = db_cli_fetch(&cli)) == 0) {
    const auto text = [&](const char* v, SQLLEN i) { return i == SQL_NULL_DATA ? std::string() : v; };
    out->push_back({id, flags, text(owner, ind[0]), text(table, ind[1]), text(description, ind[2]),
                    text(keyword, ind[3]), text(view, ind[4])});
  }
  if (r == vak::VK_FINISHED) r = 0;
  // After a failure out may already hold the rows read so far; both callers return the error
  // without using them.
  if (r != 0) {
    db_cli_error_to_instance(connection, &cli);
    r = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  // The rows are all in memory by now, so the read's transaction ends here, before the caller
  // starts changing objects.
  db_commit_work(connection);
  return r;
}

// The multiversion registrations, object-model tables left out.
int multiversion_registrations(db_connection* connection, std::vector<Registration>* out) {
  // The query leaves out tables by name, while the multiversion flag is tested here on the rows
  // read. The order by registration id is kept.
  std::vector<Registration> all;
  if (const int r = read_registrations(connection, "table_name NOT LIKE 'fst_%'", &all); r != 0) return r;
  for (Registration& g : all)
    if ((g.flags & VK_REG_MULTIVERSION) != 0) out->push_back(std::move(g));
  return 0;
}

// The old views of a table, in its owner's schema (results ignored).
void drop_old_views(db_connection* connection, const Registration& g) {
  // The owner goes into the statement unquoted, so a name that is not a plain identifier skips all
  // of the table's views.
  if (!db_is_sql_identifier(g.owner)) return;
  for (const char* base : db_old_versioned_view_bases()) {
    const std::string sql = "DROP VIEW IF EXISTS " + g.owner + "." + base + "_" + std::to_string(g.id);
    db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT);
  }
}

// which selects the routines to make, the full set or the setter alone. The name of the one that
// failed goes to the debug output only; the caller gets the code.
int remake_routines(db_connection* connection, int32_t id, int which) {
  std::string failed;
  const int r = db_create_registration_routines(connection, id, which, &failed);
  if (r != 0) VKS_print_debug(stderr, "Fail to create procecure %s \n", failed.c_str());
  return r;
}

// The registration written again through the registry routine.
int register_row_ids(db_connection* connection, const Registration& g) {
  db_cli cli;
  db_cli_init(connection, &cli);
  // The two row-id flags are added to the stored ones and the other bits stay as they were. result
  // receives the answer of the SQL function itself.
  int32_t id = g.id, flags = g.flags | VK_REG_ROWID_COLUMN | VK_REG_ROWID_BY_SYSTEM, minimum = 1, result = 0;
  char column[] = "vk_row_id";
  // The bind takes writable buffers and g is const, hence the copies. They must live until the
  // statement has executed.
  std::string description = g.description, keyword = g.keyword, view = g.view;
  // An empty text is sent as null, so a column that read_registrations found null is passed on as
  // null and not as an empty string.
  SQLLEN ind[3] = {description.empty() ? SQL_NULL_DATA : SQL_NTS, keyword.empty() ? SQL_NULL_DATA : SQL_NTS,
                   view.empty() ? SQL_NULL_DATA : SQL_NTS};
  // The seven marks are, in order, id, row-id column, description, flags, keyword, minimum and
  // view. The binds below must keep that order.
  int r = db_cli_prepare(&cli, "SELECT vak.update_registration(?,?,?,?,?,?,?)");
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &id, 0, nullptr);
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, column, sizeof column, nullptr);
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 64, description.data(),
                           static_cast<SQLLEN>(description.size() + 1), &ind[0]);
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &flags, 0, nullptr);
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, keyword.data(),
                           static_cast<SQLLEN>(keyword.size() + 1), &ind[1]);
  if (r == 0) r = db_cli_bind_by_pos(&cli, SQL_C_SLONG, SQL_INTEGER, 0, &minimum, 0, nullptr);
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, view.data(),
                           static_cast<SQLLEN>(view.size() + 1), &ind[2]);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &result, sizeof result, nullptr);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  db_cli_free(&cli);
  // Two answers count: r tells whether the call ran, result what the function returned. The change
  // is committed only when both are 0.
  if (r == 0) r = result;
  if (r == 0) db_commit_work(connection);
  return r;
}

}  // namespace

// Runs for stored releases from 0 to 81299. At 81299 all multiversion registrations are remade; at
// 81300 the step returns 0 at once.
int db_upgrade_registrations_pre81300(db_connection* connection) {
  if (const int32_t release = stored_release(connection); release < 0 || release >= 81300) return 0;
  std::vector<Registration> tables;
  if (const int r = multiversion_registrations(connection, &tables); r != 0) return r;
  for (const Registration& g : tables) {
    // The views go first, since PostgreSQL refuses to drop a function that a view still depends
    // on.
    drop_old_views(connection, g);
    // Each routine is dropped before it is made: a run that stopped half
    // way is run again to its end.
    if (const int r = remake_routines(connection, g.id, DB_REGISTRATION_ALL_ROUTINES); r != 0) return r;
  }
  return 0;
}

// Runs for stored releases below 81200 and takes registrations without a row-id column. A table
// that already has a vk_row_id column gets it set to NOT NULL and is then registered with it.
int db_upgrade_row_id_columns_pre81200(db_connection* connection) {
  if (const int32_t release = stored_release(connection); release < 0 || release >= 81200) return 0;
  std::vector<Registration> tables;
  if (const int r = read_registrations(
          connection, "upper(table_name) NOT LIKE 'FST_%' AND rowid_column IS NULL", &tables);
      r != 0)
    return r;
  for (const Registration& g : tables) {
    if ((g.flags & VK_REG_HAS_LAYER) == 0) continue;
    // Both names are put into SQL text unquoted, so a registration with any other kind of name is
    // passed over.
    if (!db_is_sql_identifier(g.owner) || !db_is_sql_identifier(g.table)) continue;
    const std::string table = g.owner + "." + g.table;
    std::string tested;
    // The probe separates a table that lacks the column, which is skipped, from any other failure,
    // which ends the step with an error.
    if (dbcore::systab::prepare_probe(connection, "select VK_ROW_ID from " + table, &tested) != 0) {
      if (tested == sqlstate::kOdbcColumnNotFound)
        continue;  // no row-id column of the system's: left as it is
      return vak::VK_DBMS_ERROR;
    }
    // A refused ALTER, for example because the user does not own the table, is only reported. The
    // column is still registered, and the owner can add the constraint later.
    if (dbcore::systab::run_repair(connection,
                                   "ALTER TABLE " + table + " ALTER COLUMN vk_row_id SET NOT NULL") != 0)
      VKS_message(vak::MsgLevel::kError,
                  "VAK user can't change VK_ROW_ID column of %s from NULL to NOT NULL.\n The table owner can "
                  "change it manually later.\n",
                  table.c_str());
    // A failure here is reported and the loop goes on, so one table does not hold up the others.
    if (register_row_ids(connection, g) != 0)
      VKS_message(vak::MsgLevel::kError, "Can't alter the registration entry for %s.\n", g.table.c_str());
  }
  return 0;
}

// Runs for the stored release 82000 alone, neither older nor newer, and remakes only the setter
// routine of each multiversion table.
int db_upgrade_lineageid_setters_82000(db_connection* connection) {
  if (stored_release(connection) != 82000) return 0;
  std::vector<Registration> tables;
  if (const int r = multiversion_registrations(connection, &tables); r != 0) return r;
  for (const Registration& g : tables)
    if (const int r = remake_routines(connection, g.id, DB_REGISTRATION_SETTER); r != 0) return r;
  return 0;
}

// Runs for stored releases below 83000. Dropping the views here overlaps with the pre-81300 step,
// but instances from 81300 on do not pass through that one.
int db_upgrade_deletes_indexes_pre83000(db_connection* connection) {
  if (const int32_t release = stored_release(connection); release < 0 || release >= 83000) return 0;
  std::vector<Registration> tables;
  if (const int r = multiversion_registrations(connection, &tables); r != 0) return r;
  for (const Registration& g : tables) {
    drop_old_views(connection, g);
    char deletes[200] = {};
    // Without a deletes table name there is nothing to index, so the registration is skipped; its
    // old views are gone by then.
    if (db_deletes_table_name(connection, g.id, nullptr, g.owner.c_str(), deletes) != 0 || deletes[0] == '\0')
      continue;
    // The index lands in the deletes table's schema; its result is ignored.
    const std::string sql = "CREATE INDEX IF NOT EXISTS d" + std::to_string(g.id) + "_idx4 on " + deletes +
                            " (vak_deletes_row_id,deleted_at) ";
    // For id 7 the index is d7_idx4. IF NOT EXISTS lets the step run again over tables that
    // already have it.
    db_execute_ddlsql(connection, sql.c_str(), 0, DB_COMMIT);
  }
  return 0;
}

// The steps run in the listed order and the first failure ends the run. Each reads the stored
// release for itself and none updates it, so a later run meets the same ranges. An instance at
// 81100 passes through the first, second and fourth step, one at 82000 through the third and
// fourth.
int db_release_upgrade_steps(db_connection* connection) {
  for (int (*step)(db_connection*) :
       {db_upgrade_registrations_pre81300, db_upgrade_row_id_columns_pre81200,
        db_upgrade_lineageid_setters_82000, db_upgrade_deletes_indexes_pre83000})
    if (const int r = step(connection); r != 0) return r;
  return 0;
}

// The span refers to the static array above, so it stays valid for the whole run of the program.
std::span<const char* const> db_old_versioned_view_bases() { return kOldViews; }
