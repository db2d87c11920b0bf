// Bringing an older VOREDE table to the current parameter names, and the
// storage clauses of the system tables (keyword DATA_DICTIONARY) from the
// table or, before the table exists, from the vorede file.
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/system_tables.h"
#include "dbcore/vorede.h"
#include "internal.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// One keyword's rows by parameter name (upper case).
using keyword_rows = std::map<std::string, std::string>;

// Deletes the keyword's row of one parameter, in the caller's transaction;
// keyword and name are bound. 0 or -51 (the error kept).
int delete_parameter(db_connection* connection, const std::string& keyword, const std::string& name) {
  db_cli cli;
  db_cli_init(connection, &cli);
  // SQL_NTS tells the driver to find each length by the terminator. The indicators and both
  // strings are bound by address, so they must stay alive and unmoved until the statement has run.
  SQLLEN ki = SQL_NTS, ni = SQL_NTS;
  // Only the keyword is converted to upper case. The name is compared with upper(parameter_name)
  // as given, so callers must pass it in upper case.
  std::string k = vak::ascii_upper(keyword), n = name;
  int r =
      db_cli_prepare(&cli, "DELETE FROM vak.vorede WHERE upper(keyword) = ? AND upper(parameter_name) = ?");
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, k.data(), static_cast<SQLLEN>(k.size() + 1),
                           &ki);
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, n.data(), static_cast<SQLLEN>(n.size() + 1),
                           &ni);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == vak::VK_FINISHED) r = 0;  // no row deleted
  if (r != 0) {
    // The error is copied to the connection before the statement is freed, because it is read from
    // the statement.
    db_cli_error_to_instance(connection, &cli);
    db_xerr_default_dbms_error(connection);
    r = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  return r;
}

// Converts one keyword's older index names: each older row is deleted and
// its string goes to the current names the keyword has no row of its own
// for. 0 or the first failure.
int migrate_keyword(db_connection* connection, const std::string& keyword, const keyword_rows& rows,
                    vorede_failed_row* failed) {
  // Looks at the rows as they were read; deletes and inserts made here do not change the answer.
  // The D_INDEX_2 test below relies on this, since that name must still count as present after its
  // row is gone.
  const auto has = [&](const char* name) { return rows.count(name) != 0; };
  const auto add = [&](const char* name, const char* from) {
    // A row the keyword already has under the current name wins over the older string.
    if (has(name)) return 0;
    char k[33] = {}, p[33] = {};
    dbcore::copy_text(k, keyword);
    dbcore::copy_text(p, name);
    // at() throws for a name that is not there; both uses pass an older name that has just been
    // found in rows.
    return db_vorede_insert_row(connection, k, p, rows.at(from).c_str(), failed);
  };
  // An older name with an empty list is deleted without passing its string on, as with A_INDEX_2.
  struct rename {
    const char* old_name;
    std::vector<const char*> current;
  };
  // D_INDEX_2 is handled beside D_INDEX_1 below.
  static const rename kRenames[] = {
      {"B_INDEX_1", {"B_INDEX_ROWID", "B_INDEX_USER"}},
      {"A_INDEX_1", {"A_INDEX_ROWID", "A_INDEX_STATEID", "A_INDEX_USER"}},
      {"A_INDEX_2", {}},
      {"D_INDEX_1", {"D_INDEX_STATE_ROWID"}},
      {"D_INDEX_2", {"D_INDEX_DELETED_AT"}},
      {"LD_INDEX_1", {"LF_INDEXES", "LD_INDEX_DATA_ID"}},
      {"LD_INDEX_2", {"LD_INDEX_ROWID"}},
      {"RAS_INDEX_1", {"RAS_INDEX_ID"}},
      {"BND_INDEX_1", {"BND_INDEX_ID"}},
      {"BND_INDEX_2", {"BND_INDEX_COMPOSITE"}},
      {"AUX_INDEX_1", {"AUX_INDEX_COMPOSITE"}},
      {"BLK_INDEX_1", {"BLK_INDEX_COMPOSITE"}},
  };
  // With B_INDEX_1 set to "TABLESPACE t1" and B_INDEX_USER already present, B_INDEX_1 is deleted,
  // B_INDEX_ROWID is inserted with "TABLESPACE t1", and B_INDEX_USER stays as it is.
  for (const rename& step : kRenames) {
    if (!has(step.old_name)) continue;
    if (const int r = delete_parameter(connection, keyword, step.old_name); r != 0) return r;
    for (const char* name : step.current)
      if (const int r = add(name, step.old_name); r != 0) return r;
    // Without D_INDEX_2 the deleted-at index takes D_INDEX_1's string.
    if (std::strcmp(step.old_name, "D_INDEX_1") == 0 && !has("D_INDEX_2"))
      if (const int r = add("D_INDEX_DELETED_AT", "D_INDEX_1"); r != 0) return r;
  }
  return 0;
}

// Expects an upper-case name. The set must hold the same names as kRenames: a keyword whose only
// older name is missing here would never reach migrate_keyword().
bool is_old_index_name(const std::string& name) {
  static const std::set<std::string> kNames = {"B_INDEX_1",   "A_INDEX_1",   "A_INDEX_2",   "D_INDEX_1",
                                               "D_INDEX_2",   "LD_INDEX_1",  "LD_INDEX_2",  "RAS_INDEX_1",
                                               "BND_INDEX_1", "BND_INDEX_2", "AUX_INDEX_1", "BLK_INDEX_1"};
  return kNames.count(name) != 0;
}

}  // namespace

// Reads the whole table before changing it, then converts every affected keyword in one
// transaction, so a failure undoes the keywords already done. Once it has succeeded, another run
// finds no older names and changes nothing.
int db_migrate_old_index_params(db_connection* connection, vorede_failed_row* failed) {
  vorede_rows rows;
  if (const int r = db_vorede_select(connection, nullptr, nullptr, &rows, 2); r != 0) {
    db_rollback_work(connection);
    return r;
  }
  std::map<std::string, keyword_rows> by_keyword;
  std::set<std::string> old_keywords;
  for (int32_t i = 0; i < rows.count; ++i) {
    // Names are folded to upper case to match the tables above, so if two rows of a keyword differ
    // only in the case of the name, the later string is kept. The keyword keeps its stored
    // spelling, which new rows then carry.
    const std::string name = vak::ascii_upper(rows.parameter_names[i]);
    by_keyword[rows.keywords[i]][name] = rows.config_strings[i];
    if (is_old_index_name(name)) old_keywords.insert(rows.keywords[i]);
  }
  for (const std::string& keyword : old_keywords)
    if (const int r = migrate_keyword(connection, keyword, by_keyword[keyword], failed); r != 0) {
      db_rollback_work(connection);
      return r;
    }
  db_commit_work(connection);
  return 0;
}

// Marks the default rows already in the table and inserts the groups that are not covered.
// param_flags must not be null and must start zeroed, because flags are only ever set here.
int db_migrate_add_defaults(db_connection* connection, vorede_failed_row* failed, int32_t* param_flags) {
  vorede_rows rows;
  if (const int r = db_vorede_select(connection, nullptr, nullptr, &rows, 2); r != 0) return r;
  for (int32_t i = 0; i < rows.count; ++i) {
    const int row = db_vorede_default_row_index(rows.keywords[i].c_str(), rows.parameter_names[i].c_str());
    if (row >= 0) param_flags[row] = 1;
  }
  std::array<int32_t, 17> groups{};
  db_vorede_default_groups(param_flags, groups.data());
  // When all groups are covered nothing is inserted, and the commit below merely ends the
  // transaction.
  bool complete = true;
  for (int32_t g : groups) complete = complete && g != 0;
  if (!complete) {
    if (const int r =
            S_insert_voredeTab_defaults_data(connection, "VOREDE", groups.data(), failed, param_flags);
        r != 0) {
      db_rollback_work(connection);
      return r;
    }
  }
  db_commit_work(connection);
  return 0;
}

// Renaming comes first so that the converted index rows count as present when the defaults are
// checked. The two steps commit separately: if the second fails, the renamed rows remain.
int DB_vorede_table_migrate(db_connection* connection, vorede_failed_row* failed) {
  std::array<int32_t, 123> flags{};
  if (const int r = db_migrate_old_index_params(connection, failed); r != 0) return r;
  return db_migrate_add_defaults(connection, failed, flags.data());
}

// Fills the structures from the keyword's block in the file. A keyword that is not found still
// gives 0, with the structures empty, so callers must look at the values or hit_count. When the
// file cannot be opened, the structures are left untouched.
int db_read_keyword_block_from_file(db_connection* connection, const char* keyword, const char* file_name,
                                    vorede_params* params, vorede_logfile_params* logfile,
                                    vorede_raster_params* raster) {
  // Nothing is rolled back: a read has nothing to undo, and the caller's
  // transaction may hold the instance lock.
  (void)connection;
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr || *home == '\0') {
    VKS_message(vak::MsgLevel::kError, "db_copy_vorede_FileToTable() EV_vak_dir Read Error.");
    return vak::VK_VOREDE_FILE_MISSING;
  }
  if (db_vorede_file_name_check(nullptr, file_name) != 0) return vak::VK_VOREDE_FILE_MISSING;
  const std::string path = std::string(home) + "/etc/" + file_name;
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return vak::VK_VOREDE_FILE_MISSING;
  *params = vorede_params{};
  *logfile = vorede_logfile_params{};
  *raster = vorede_raster_params{};
  const std::size_t length = std::strlen(keyword);
  char line[2112];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (std::strncmp(p, "##", 2) != 0 || p[2] == '#') continue;
    // The lengths must agree as well as the text, otherwise a search for DATA would also accept a
    // heading such as ##DATA_DICTIONARY.
    const std::size_t n = std::strcspn(p + 2, " \t\r\n");
    if (n != length || strncasecmp(p + 2, keyword, length) != 0) continue;
    if (std::fgets(line, sizeof line, file) == nullptr) break;
    // The loop goes on after a match, so a later block with the same keyword is read into the same
    // structures. No row list is wanted here, hence the null pointer.
    db_read_voredeFile_paramsForAKeyword(file, params, logfile, raster, 1, keyword, nullptr, line);
  }
  std::fclose(file);
  return 0;
}

// Gives the storage clauses for the system tables, from the VOREDE table if it exists and from the
// file otherwise. The output is cleared first and filled only at the end, so it is all zero after
// a failure.
int DB_read_system_tab_storage_config(db_connection* connection, const char* keyword, const char* file_name,
                                      vorede_system_params* out) {
  *out = vorede_system_params{};
  vorede_params params;
  vorede_logfile_params logfile;
  vorede_raster_params raster;
  int r = 0;
  // Zero means that the table exists.
  if (DB_instance_vorede_table_exists(connection) == 0) {
    r = db_read_storage_config(connection, &params, keyword);
  } else {
    r = db_read_keyword_block_from_file(connection, keyword, file_name, &params, &logfile, &raster);
    // Text from the file reaches PostgreSQL only in its own form.
    for (auto& slot : params.config)
      if (slot[0] != '\0' && !db_vorede_postgres_storage(slot)) {
        VKS_message(vak::MsgLevel::kWarning,
                    "WARNING: storage text \"%s\" of keyword %s is not PostgreSQL's; it is ignored.", slot,
                    keyword);
        // Only the rejected clause is emptied; the keyword's other clauses are still used.
        slot[0] = '\0';
      }
  }
  if (r != 0) {
    VKS_message(vak::MsgLevel::kError,
                "DB_read_system_tab_storage_config() Storage                             Parameter read "
                "ERROR: %d",
                r);
    return r;
  }
  // Too few hits is not an error: a count of 99 returns 0 with the output still zeroed, while 100
  // goes on to the copy.
  if (params.hit_count < 100) return 0;
  out->hit_count = params.hit_count;
  // The system structure and the parameter structure number their slots separately, so each pair
  // gives the target index first and the source index second.
  const std::pair<int, int> kSlots[] = {
      {VOREDE_B_STORAGE, VOREDE_P_B_STORAGE},
      {VOREDE_B_INDEX_USER, VOREDE_P_B_INDEX_USER},
      {VOREDE_B_INDEX_ROWID, VOREDE_P_B_INDEX_ROWID},
      {VOREDE_STATES_TABLE, VOREDE_P_STATES_TABLE},
      {VOREDE_STATES_INDEX, VOREDE_P_STATES_INDEX},
      {VOREDE_STATE_LINEAGES_TABLE, VOREDE_P_STATE_LINEAGES_TABLE},
      {VOREDE_VERSIONS_TABLE, VOREDE_P_VERSIONS_TABLE},
      {VOREDE_VERSIONS_INDEX, VOREDE_P_VERSIONS_INDEX},
      {VOREDE_MVTABLES_MODIFIED_TABLE, VOREDE_P_MVTABLES_MODIFIED_TABLE},
      {VOREDE_MVTABLES_MODIFIED_INDEX, VOREDE_P_MVTABLES_MODIFIED_INDEX},
  };
  // Copies a fixed 2048 bytes and not just the string, so the slots on both sides must be at least
  // that large.
  for (const auto& [system, slot] : kSlots) std::memcpy(out->storage[system], params.config[slot], 2048);
  return 0;
}
