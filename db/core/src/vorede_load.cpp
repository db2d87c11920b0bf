// Loading the vorede file into the VOREDE table in one transaction: block
// by block, older parameter names converted, storage text that is not
// PostgreSQL's dropped with a warning, and the default rows completed.
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "dbcore/system_tables.h"
#include "dbcore/vorede.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// The whole name is compared, case ignored. Rows that pass are stored as read, while storage
// parameters take the separate path through db_vorede_postgres_storage().
bool is_text_parameter(const std::string& name) {
  for (const char* t : {"COMMENT", "UI_TEXT", "UI_NETWORK_TEXT", "UI_TOPOLOGY_TEXT"})
    if (strcasecmp(name.c_str(), t) == 0) return true;
  return false;
}

}  // namespace

// Accepts an optional WITH (...) followed by an optional TABLESPACE name, and nothing else. "WITH
// (fillfactor=80) TABLESPACE ts1" passes; the same clauses in reverse order, a quoted tablespace
// name, or a semicolon or nested parenthesis inside WITH do not. An empty or blank string also
// passes, so callers test for emptiness themselves.
bool db_vorede_postgres_storage(const std::string& value) {
  // Static, so the expression is compiled once and not for each value checked.
  static const std::regex kForm(R"(^\s*(WITH\s*\([^();]*\))?\s*(TABLESPACE\s+[A-Za-z_][A-Za-z0-9_]*)?\s*$)",
                                std::regex::icase);
  return std::regex_match(value, kForm);
}

// Writes one keyword's block: the text rows first, then the storage rows taken from the three
// parsed structures. It stops at the first failed insert and neither commits nor rolls back; the
// caller must end the transaction.
int S_insert_voredeTab_data(db_connection* connection, const vorede_rows& rows, const vorede_params& params,
                            const vorede_logfile_params& logfile, const vorede_raster_params& raster,
                            vorede_failed_row* failed, int32_t* param_flags) {
  if (rows.count == 0) return 0;
  // All storage rows go under the first row's keyword, so rows must belong to a single block. With
  // no rows there is no keyword, hence the early return above.
  const std::string k = rows.keywords[0].substr(0, 32);
  const auto insert = [&](const std::string& keyword, const std::string& name, const std::string& value) {
    // strncpy() adds no terminator when it copies a full 32 characters; the zero-filled 33rd byte
    // supplies it.
    char kw[33] = {}, pn[33] = {};
    std::strncpy(kw, keyword.c_str(), 32);
    std::strncpy(pn, name.c_str(), 32);
    const int r = db_vorede_insert_row(connection, kw, pn, value.c_str(), failed);
    if (r != 0) {
      VKS_message(vak::MsgLevel::kError, "S_insert_voredeTab_data(): Error insert data to VOREDE table.");
      return r;
    }
    // A negative index means the row is not one of the default rows. For the others the flag
    // records that the file supplied the row, which later decides which default groups are still
    // needed.
    if (const int row = db_vorede_default_row_index(kw, pn); row >= 0 && param_flags != nullptr)
      param_flags[row] = 1;
    return 0;
  };
  // Rows with other names are passed over here; their values are expected in params, logfile and
  // raster.
  for (int32_t i = 0; i < rows.count; ++i)
    if (is_text_parameter(rows.parameter_names[i]))
      if (const int r = insert(rows.keywords[i], rows.parameter_names[i], rows.config_strings[i]); r != 0)
        return r;
  if (params.a_tblsp[0] != '\0' || params.a_ix_tblsp[0] != '\0' || params.a_init != 0 || params.a_next != 0 ||
      params.a_ix_fill != 0 || params.a_lock_row != 0)
    VKS_message(vak::MsgLevel::kWarning,
                "WARNING: the storage parameters of the older form under %s are not used by this server.",
                k.c_str());
  const auto& c = params.config;
  const auto& l = logfile.config;
  const auto& x = raster.config;
  // Each current name is paired with its sources in order of preference, the older shared name
  // last. With B_INDEX_ROWID and B_INDEX_USER both empty and B_INDEX_1 set to "TABLESPACE t1",
  // both current names get a row with "TABLESPACE t1".
  const std::vector<std::pair<const char*, std::vector<const char*>>> kStorage = {
      {"B_STORAGE", {c[VOREDE_P_B_STORAGE]}},
      {"B_INDEX_ROWID", {c[VOREDE_P_B_INDEX_ROWID], c[VOREDE_P_B_INDEX_1]}},
      {"B_RTREE", {c[VOREDE_P_B_RTREE]}},
      {"B_INDEX_USER", {c[VOREDE_P_B_INDEX_USER], c[VOREDE_P_B_INDEX_1]}},
      {"A_STORAGE", {c[VOREDE_P_A_STORAGE]}},
      {"A_INDEX_ROWID", {c[VOREDE_P_A_INDEX_ROWID], c[VOREDE_P_A_INDEX_1]}},
      {"A_INDEX_STATEID", {c[VOREDE_P_A_INDEX_STATEID], c[VOREDE_P_A_INDEX_2]}},
      {"A_RTREE", {c[VOREDE_P_A_RTREE]}},
      {"A_INDEX_USER", {c[VOREDE_P_A_INDEX_USER], c[VOREDE_P_A_INDEX_1]}},
      {"D_STORAGE", {c[VOREDE_P_D_STORAGE]}},
      {"D_INDEX_STATE_ROWID", {c[VOREDE_P_D_INDEX_STATE_ROWID], c[VOREDE_P_D_INDEX_1]}},
      {"D_INDEX_DELETED_AT", {c[VOREDE_P_D_INDEX_DELETED_AT], c[VOREDE_P_D_INDEX_2]}},
      {"S_STORAGE", {c[VOREDE_P_S_STORAGE]}},
      {"LF_STORAGE", {l[0]}},
      {"LF_INDEXES", {l[1], l[5]}},
      {"LD_STORAGE", {l[2]}},
      {"LD_INDEX_DATA_ID", {l[3], l[5]}},
      {"LD_INDEX_ROWID", {l[4], l[6]}},
      {"RAS_STORAGE", {x[0]}},
      {"RAS_INDEX_ID", {x[1], x[2]}},
      {"BND_STORAGE", {x[3]}},
      {"BND_INDEX_ID", {x[4], x[6]}},
      {"BND_INDEX_COMPOSITE", {x[5], x[7]}},
      {"AUX_STORAGE", {x[8]}},
      {"AUX_INDEX_COMPOSITE", {x[9], x[10]}},
      {"BLK_STORAGE", {x[11]}},
      {"BLK_INDEX_COMPOSITE", {x[12], x[13]}},
      {"STATE_LINEAGES_TABLE", {c[VOREDE_P_STATE_LINEAGES_TABLE]}},
      {"STATES_TABLE", {c[VOREDE_P_STATES_TABLE]}},
      {"STATES_INDEX", {c[VOREDE_P_STATES_INDEX]}},
      {"VERSIONS_TABLE", {c[VOREDE_P_VERSIONS_TABLE]}},
      {"VERSIONS_INDEX", {c[VOREDE_P_VERSIONS_INDEX]}},
      {"MVTABLES_MODIFIED_TABLE", {c[VOREDE_P_MVTABLES_MODIFIED_TABLE]}},
      {"MVTABLES_MODIFIED_INDEX", {c[VOREDE_P_MVTABLES_MODIFIED_INDEX]}},
  };
  for (const auto& [name, sources] : kStorage) {
    const char* value = nullptr;
    for (const char* s : sources)
      if (s[0] != '\0') {
        value = s;
        break;
      }
    // No source has text, so no row is written and no flag is set for this name.
    if (value == nullptr) continue;
    // Only the chosen text is checked. If it is rejected, the older name is not tried in its
    // place, and the load goes on without this row.
    if (!db_vorede_postgres_storage(value)) {
      VKS_message(vak::MsgLevel::kWarning,
                  "WARNING: %s '%s' of %s is no storage text of this server: dropped.", name, value,
                  k.c_str());
      continue;
    }
    if (const int r = insert(k, name, value); r != 0) return r;
  }
  return 0;
}

// Ends the transaction on every path. With reload zero, a file that cannot be opened leads to the
// default rows being committed, yet the result is still VK_VOREDE_FILE_MISSING, so that status
// does not mean that nothing was written. With reload nonzero the same case rolls back.
int db_copy_vorede_FileToTable(db_connection* connection, const char* file_name, vorede_failed_row* failed,
                               int reload) {
  // Flags are indexed by default row and shared by all blocks of the file; groups is derived from
  // them once the file has been read.
  std::array<int32_t, 123> flags{};
  std::array<int32_t, 17> groups{};
  if (const int r = db_vorede_file_name_check(connection, file_name); r != 0) {
    db_rollback_work(connection);
    return r;
  }
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr || *home == '\0') {
    db_rollback_work(connection);
    VKS_message(vak::MsgLevel::kError, "db_copy_vorede_FileToTable() EV_vak_dir Read Error.");
    return vak::VK_VOREDE_FILE_MISSING;
  }
  const std::string path = std::string(home) + "/etc/" + file_name;
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    if (reload) {
      db_rollback_work(connection);
      VKS_message(vak::MsgLevel::kError,
                  "db_copy_vorede_FileToTable() Error Opening VOREDE file.\nOPEN VOREDE");
      return vak::VK_VOREDE_FILE_MISSING;
    }
    VKS_message(vak::MsgLevel::kWarning,
                "WARNING: File %s is not found in %s directory.\n\t Inserting the default values.", file_name,
                home);
    if (S_insert_voredeTab_defaults_data(connection, file_name, nullptr, failed, nullptr) != 0) {
      db_rollback_work(connection);
      return vak::VK_DBMS_ERROR;
    }
    db_commit_work(connection);
    return vak::VK_VOREDE_FILE_MISSING;
  }
  // For use only while the file is open. Failures after the loop roll back by themselves, since a
  // second fclose() on the same stream is undefined.
  const auto fail = [&] {
    std::fclose(file);
    db_rollback_work(connection);
    return vak::VK_DBMS_ERROR;
  };
  char line[2112];
  bool have_line = std::fgets(line, sizeof line, file) != nullptr;
  // At the top of each pass, line holds text that has not been examined yet, so every branch must
  // read the next line before it loops.
  while (have_line) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    // A block heading is "##" followed directly by a name; a bare "##" and lines starting with
    // "###" are skipped.
    if (std::strncmp(p, "##", 2) != 0 || p[2] == '#' || p[2] == '\n' || p[2] == '\0') {
      have_line = std::fgets(line, sizeof line, file) != nullptr;
      continue;
    }
    // For "##DEFAULTS" the scan from p + 3 counts 7 characters, and the one at p[2] makes 8.
    // Reading p + 3 is valid because p[2] was found not to be the terminator.
    std::string keyword(p + 2, 1 + std::strcspn(p + 3, " \t\n"));
    if (keyword.size() > 31) keyword.resize(31);
    // A heading on the file's last line has no block. The loop ends, but the rows loaded so far
    // are kept and the defaults still completed.
    if (std::fgets(line, sizeof line, file) == nullptr) break;
    // Declared inside the loop so that one keyword's values cannot carry over into the next block.
    vorede_params params;
    vorede_logfile_params logfile;
    vorede_raster_params raster;
    vorede_rows rows;
    // The block's first line has already been taken from the file, so it is handed over in line.
    db_read_voredeFile_paramsForAKeyword(file, &params, &logfile, &raster, 0, keyword.c_str(), &rows, line);
    bool ui = false;
    // A prefix test: any name starting with UI_TEXT counts, but UI_NETWORK_TEXT and
    // UI_TOPOLOGY_TEXT do not.
    for (const std::string& n : rows.parameter_names) ui = ui || strncasecmp(n.c_str(), "UI_TEXT", 7) == 0;
    if (!ui && strncasecmp(keyword.c_str(), "NETWORK_DEFAULTS", 16) != 0 &&
        strncasecmp(keyword.c_str(), "TOPOLOGY_DEFAULTS", 17) != 0) {
      // The three vectors and count must grow together. The added row also keeps count above zero,
      // without which S_insert_voredeTab_data() would return before writing the block's storage
      // rows.
      rows.keywords.push_back(keyword);
      rows.parameter_names.emplace_back("UI_TEXT");
      rows.config_strings.emplace_back("");
      ++rows.count;
    }
    if (S_insert_voredeTab_data(connection, rows, params, logfile, raster, failed, flags.data()) != 0)
      return fail();
    // The reader stops at the block's END line (or at the end of the file).
    have_line = std::fgets(line, sizeof line, file) != nullptr;
  }
  std::fclose(file);
  db_vorede_default_groups(flags.data(), groups.data());
  bool complete = true;
  for (int32_t g : groups) complete = complete && g != 0;
  // A group left at zero is not covered by the file. These defaults join the same transaction, so
  // a failure here also discards the rows loaded from the file.
  if (!complete &&
      S_insert_voredeTab_defaults_data(connection, file_name, groups.data(), failed, flags.data()) != 0) {
    db_rollback_work(connection);
    return vak::VK_DBMS_ERROR;
  }
  db_commit_work(connection);
  return 0;
}

int DB_instance_load_vorede_table(db_connection* connection, const char* file_name, vorede_failed_row* failed,
                                  int reload) {
  return db_copy_vorede_FileToTable(connection, file_name, failed, reload);
}

// Empties the table through vak.truncate_vorede and loads the file again. The name is checked
// first, so a bad one is refused before any row is removed.
int DB_instance_import_vorede(db_connection* connection, const char* file_name, vorede_failed_row* failed) {
  if (const int r = db_vorede_file_name_check(connection, file_name); r != 0) return r;
  int32_t status = 0;
  bool none = false;
  // The table is emptied in the import's transaction: a failed load puts
  // the rows back.
  db_cli cli;
  db_cli_init(connection, &cli);
  SQLLEN indicator = 0;
  int r = db_cli_prepare(&cli, "{ call vak.truncate_vorede( ) }");
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &status, sizeof status, &indicator);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  // VK_FINISHED means that the call returned no status row. There is no driver error to copy then,
  // but it still counts as a failure below.
  none = r == vak::VK_FINISHED;
  if (r != 0 && !none) db_cli_error_to_instance(connection, &cli);
  db_cli_free(&cli);
  if (r != 0) {
    db_rollback_work(connection);
    return vak::VK_DBMS_ERROR;
  }
  // Reload is 1 here: a missing file must roll back and bring the old rows back, not replace them
  // with defaults.
  if (status == 0) return db_copy_vorede_FileToTable(connection, file_name, failed, 1);
  // This status leads to creating the table first. There are no old rows to protect, so the load
  // runs with reload 0 and a missing file yields the default rows.
  if (status == -20037) {
    // If the storage read fails, this structure stays zeroed and the table is created without
    // configured clauses.
    vorede_system_params storage{};
    DB_read_system_tab_storage_config(connection, "DATA_DICTIONARY", "vorede.vak", &storage);
    if (const int c = DB_instance_vorede_table_create(connection, nullptr, &storage); c != 0) return c;
    return db_copy_vorede_FileToTable(connection, file_name, failed, 0);
  }
  db_rollback_work(connection);
  VKS_message(vak::MsgLevel::kError, "Error: Could not truncate VOREDE Table: %d", static_cast<int>(status));
  return db_routine_status(connection, "vak.truncate_vorede", status);
}
