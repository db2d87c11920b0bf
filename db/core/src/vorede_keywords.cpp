// Reading VOREDE rows and resolving a keyword's storage parameters, with
// the fallback keyword's strings for the parameters it leaves out; the
// insert of one row through insert_vorede.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "dbcore/rules.h"
#include "dbcore/vorede.h"
#include "internal.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// A keyword folded to upper case, 32 characters at most.
std::string folded(db_connection* connection, const char* keyword) {
  // One byte more than strncpy may fill, and zeroed, so the copy is terminated even when the
  // keyword is cut at 32 characters.
  char copy[33] = {};
  std::strncpy(copy, keyword, 32);
  db_identifier_to_upper(connection, copy, static_cast<int>(std::strlen(copy)));
  return copy;
}

// Takes the slot as an array, not a pointer, so that its size stays part of the type.
template <std::size_t N>
void put(char (&slot)[N], const std::string& text) {
  dbcore::copy_text(slot, text);
}

// The slot of a parameter name in a list, or -1.
int slot_of(const std::string& name, std::initializer_list<std::pair<const char*, int>> names) {
  // Ignores case and returns the first match. Callers test for -1 before using the result as an
  // index.
  for (const auto& [n, slot] : names)
    if (strcasecmp(name.c_str(), n) == 0) return slot;
  return -1;
}

// Compares over the length of keyword only, so a row keyword that merely begins with it also
// matches. An empty keyword would match every row; the raster reader replaces it before calling.
bool same_over(const std::string& row_keyword, std::string_view keyword) {
  return strncasecmp(row_keyword.c_str(), std::string(keyword).c_str(), keyword.size()) == 0;
}

}  // namespace

// Cuts the text in place by moving its terminating zero; null is left alone. A caller that passes
// a std::string's data must resize the string afterwards.
void db_trim_trailing_blanks(char* text) {
  if (text == nullptr) return;
  std::size_t n = std::strlen(text);
  // The test of n comes first, so a text made up of blanks ends as an empty one without a read
  // before its start.
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r'))
    --n;
  text[n] = '\0';
}

// Mode 0 selects one keyword, mode 2 the whole table sorted by keyword, and any other mode the
// rows of two keywords. On failure out is left empty. No match is a success with count 0, so
// callers that care must test the count.
int db_vorede_select(db_connection* connection, const char* keyword, const char* second_keyword,
                     vorede_rows* out, int mode) {
  *out = vorede_rows{};
  // Only mode 2 adds an order. The readers below sort rows by their keyword as they come, and do
  // not rely on own rows arriving before the fallback's.
  std::string sql = "SELECT keyword, parameter_name, config_string FROM vak.vorede";
  const std::string first =
      keyword != nullptr && *keyword != '\0' ? folded(connection, keyword) : std::string();
  // Taken as given, unlike the first keyword, which is folded; the callers here pass constants
  // already in upper case.
  const std::string second = second_keyword != nullptr ? second_keyword : "";
  if (mode == 2)
    sql += " order by keyword";
  else if (mode == 0)
    sql += " where keyword = ?";
  else
    sql += " where keyword = ? OR keyword = ?";
  db_cli cli;
  db_cli_init(connection, &cli);
  // Room for every value of the columns (32, 32 and 2,048 characters of up
  // to 4 bytes): the driver never cuts one.
  char k[32 * 4 + 1] = {}, p[32 * 4 + 1] = {}, s[2048 * 4 + 1] = {};
  SQLLEN ki = 0, pi = 0, si = 0;
  // The strings and their lengths are locals of the whole function, because ODBC reads bound
  // parameters when the statement executes, not when they are bound.
  SQLLEN first_ind = static_cast<SQLLEN>(first.size()), second_ind = static_cast<SQLLEN>(second.size());
  int r = db_cli_prepare(&cli, sql.c_str());
  if (r == 0 && mode != 2)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, const_cast<char*>(first.c_str()),
                           static_cast<SQLLEN>(first.size() + 1), &first_ind);
  if (r == 0 && mode != 2 && mode != 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, const_cast<char*>(second.c_str()),
                           static_cast<SQLLEN>(second.size() + 1), &second_ind);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, k, sizeof k, &ki);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, p, sizeof p, &pi);
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_CHAR, s, sizeof s, &si);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  // Runs until the fetch returns something other than 0, either VK_FINISHED after the last row or
  // an error; the two are told apart below.
  while (r == 0 && (r = db_cli_fetch(&cli)) == 0) {
    // A NULL column leaves the buffer as the previous row filled it, so it has to be emptied, or
    // the old text would be taken for this row.
    if (si == SQL_NULL_DATA) s[0] = '\0';
    db_trim_trailing_blanks(s);
    out->keywords.emplace_back(ki == SQL_NULL_DATA ? "" : k);
    out->parameter_names.emplace_back(pi == SQL_NULL_DATA ? "" : p);
    out->config_strings.emplace_back(s);
    ++out->count;
  }
  if (r == vak::VK_FINISHED) r = 0;
  // The error has to be passed to the connection before the statement is freed. Rows fetched so
  // far are dropped, so a caller never works with part of a result.
  if (r != 0) {
    db_cli_error_to_instance(connection, &cli);
    db_xerr_default_dbms_error(connection);
    *out = vorede_rows{};
    r = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  return r;
}

// Fetches the rows of the keyword and of DEFAULTS in one query, sorts them into out and a fallback
// record, then fills the gaps in out from the fallback. A null or empty keyword gives the DEFAULTS
// strings.
int db_read_storage_config(db_connection* connection, vorede_params* out, const char* keyword) {
  *out = vorede_params{};
  vorede_params fallback{};
  const std::string given = keyword != nullptr ? keyword : "";
  // Two forms are kept: lookup, trimmed and never empty for an empty keyword, goes to the query,
  // while given decides which rows count as the caller's own.
  std::string lookup = given;
  db_trim_trailing_blanks(lookup.data());
  lookup.resize(std::strlen(lookup.c_str()));
  if (given.empty()) lookup = "DEFAULTS";
  vorede_rows rows;
  if (const int r = db_vorede_select(connection, lookup.c_str(), "DEFAULTS", &rows, 1); r != 0) return r;
  // Own rows are those whose keyword begins like the caller's text over
  // the lookup keyword's length (so DEFAULT also owns the DEFAULTS rows,
  // and an empty keyword owns none).
  for (int32_t i = 0; i < rows.count; ++i) {
    const bool mine = strncasecmp(rows.keywords[i].c_str(), given.c_str(), lookup.size()) == 0;
    // Own rows count 100 and fallback rows 1. Three own rows and 22 fallback rows give 322; an
    // empty keyword with the same fallback gives 22.
    out->hit_count = static_cast<int16_t>(out->hit_count + (mine ? 100 : 1));
    const std::string& name = rows.parameter_names[i];
    const int slot = slot_of(name, {{"B_STORAGE", VOREDE_P_B_STORAGE},
                                    {"B_INDEX_ROWID", VOREDE_P_B_INDEX_ROWID},
                                    {"B_INDEX_USER", VOREDE_P_B_INDEX_USER},
                                    {"B_RTREE", VOREDE_P_B_RTREE},
                                    {"A_STORAGE", VOREDE_P_A_STORAGE},
                                    {"A_INDEX_ROWID", VOREDE_P_A_INDEX_ROWID},
                                    {"A_INDEX_STATEID", VOREDE_P_A_INDEX_STATEID},
                                    {"A_INDEX_USER", VOREDE_P_A_INDEX_USER},
                                    {"A_RTREE", VOREDE_P_A_RTREE},
                                    {"D_STORAGE", VOREDE_P_D_STORAGE},
                                    {"D_INDEX_STATE_ROWID", VOREDE_P_D_INDEX_STATE_ROWID},
                                    {"D_INDEX_DELETED_AT", VOREDE_P_D_INDEX_DELETED_AT},
                                    {"S_STORAGE", VOREDE_P_S_STORAGE}});
    if (slot >= 0) {
      // Both records are filled in the same pass, so the order of the rows does not matter.
      put(mine ? out->config[slot] : fallback.config[slot], rows.config_strings[i]);
      continue;
    }
    // The system tables' names count only in DATA_DICTIONARY rows. They go straight into out and
    // get no fallback, so a missing one stays empty.
    if (strncasecmp(rows.keywords[i].c_str(), "DATA_DICTIONARY", 15) != 0) continue;
    const int system = slot_of(name, {{"STATES_TABLE", VOREDE_P_STATES_TABLE},
                                      {"STATES_INDEX", VOREDE_P_STATES_INDEX},
                                      {"STATE_LINEAGES_TABLE", VOREDE_P_STATE_LINEAGES_TABLE},
                                      {"VERSIONS_TABLE", VOREDE_P_VERSIONS_TABLE},
                                      {"VERSIONS_INDEX", VOREDE_P_VERSIONS_INDEX},
                                      {"MVTABLES_MODIFIED_TABLE", VOREDE_P_MVTABLES_MODIFIED_TABLE},
                                      {"MVTABLES_MODIFIED_INDEX", VOREDE_P_MVTABLES_MODIFIED_INDEX}});
    if (system >= 0) put(out->config[system], rows.config_strings[i]);
  }
  // Lists the same 13 slots as the first name list above; a name added there needs its slot here
  // too, or it gets no fallback. An own row with an empty or blank string counts as left out,
  // since the select has trimmed it, and takes the default.
  for (int slot : {VOREDE_P_B_STORAGE, VOREDE_P_B_INDEX_ROWID, VOREDE_P_B_INDEX_USER, VOREDE_P_B_RTREE,
                   VOREDE_P_A_STORAGE, VOREDE_P_A_INDEX_ROWID, VOREDE_P_A_INDEX_STATEID,
                   VOREDE_P_A_INDEX_USER, VOREDE_P_A_RTREE, VOREDE_P_D_STORAGE, VOREDE_P_D_INDEX_STATE_ROWID,
                   VOREDE_P_D_INDEX_DELETED_AT, VOREDE_P_S_STORAGE})
    if (out->config[slot][0] == '\0')
      std::memcpy(out->config[slot], fallback.config[slot], sizeof fallback.config[slot]);
  return 0;
}

// Works like db_read_storage_config, with LOGFILE_DEFAULTS as the fallback and no system
// parameters.
int db_read_logfile_storage_config(db_connection* connection, vorede_logfile_params* out,
                                   const char* keyword) {
  *out = vorede_logfile_params{};
  vorede_logfile_params fallback{};
  const std::string given = keyword != nullptr ? keyword : "";
  const std::string lookup = given.empty() ? "LOGFILE_DEFAULTS" : given;
  vorede_rows rows;
  if (const int r = db_vorede_select(connection, lookup.c_str(), "LOGFILE_DEFAULTS", &rows, 1); r != 0)
    return r;
  for (int32_t i = 0; i < rows.count; ++i) {
    // With an empty keyword the comparison runs over the 16 characters of LOGFILE_DEFAULTS against
    // an empty text, so no row is an own row and the whole result comes from the fallback.
    const bool mine = strncasecmp(rows.keywords[i].c_str(), given.c_str(), lookup.size()) == 0;
    out->hit_count = static_cast<int16_t>(out->hit_count + (mine ? 100 : 1));
    // The slot numbers are those of the name table used by the file reader, and the two must
    // agree. Slots 5 and 6 of that table are not read here.
    const int slot = slot_of(rows.parameter_names[i], {{"LF_STORAGE", 0},
                                                       {"LF_INDEXES", 1},
                                                       {"LD_STORAGE", 2},
                                                       {"LD_INDEX_DATA_ID", 3},
                                                       {"LD_INDEX_ROWID", 4}});
    if (slot >= 0) put(mine ? out->config[slot] : fallback.config[slot], rows.config_strings[i]);
  }
  for (int slot = 0; slot < 5; ++slot)
    if (out->config[slot][0] == '\0')
      std::memcpy(out->config[slot], fallback.config[slot], sizeof fallback.config[slot]);
  return 0;
}

// Stricter than the two readers above: a keyword without rows of its own is refused with
// VK_INVALID_RASTER_KEYWORD instead of being given the defaults. It does not count hits.
int db_read_raster_storage_config(db_connection* connection, vorede_raster_params* out, const char* keyword) {
  if (out == nullptr || keyword == nullptr) return vak::VK_INVALID_POINTER;
  *out = vorede_raster_params{};
  vorede_raster_params fallback{};
  const std::string k = *keyword != '\0' ? keyword : "DEFAULTS";
  vorede_rows rows;
  if (const int r = db_vorede_select(connection, k.c_str(), "DEFAULTS", &rows, 1); r != 0) return r;
  // With no rows at all, asking for DEFAULTS still succeeds and returns an empty record; any other
  // keyword is unknown.
  if (rows.count == 0) return strcasecmp(k.c_str(), "DEFAULTS") == 0 ? 0 : vak::VK_INVALID_RASTER_KEYWORD;
  bool found = false;
  for (int32_t i = 0; i < rows.count; ++i) {
    vorede_raster_params* into = nullptr;
    // Tested before the fallback, so when DEFAULTS itself is asked for its rows go into out and
    // found becomes true.
    if (same_over(rows.keywords[i], k)) {
      into = out;
      found = true;
    } else if (same_over(rows.keywords[i], "DEFAULTS")) {
      into = &fallback;
    } else {
      continue;
    }
    // The gaps in the numbers, 2, 6, 7, 10 and 13, belong to the _INDEX_1 and _INDEX_2 names,
    // which this reader does not take.
    const int slot = slot_of(rows.parameter_names[i], {{"RAS_STORAGE", 0},
                                                       {"RAS_INDEX_ID", 1},
                                                       {"BND_STORAGE", 3},
                                                       {"BND_INDEX_ID", 4},
                                                       {"BND_INDEX_COMPOSITE", 5},
                                                       {"AUX_STORAGE", 8},
                                                       {"AUX_INDEX_COMPOSITE", 9},
                                                       {"BLK_STORAGE", 11},
                                                       {"BLK_INDEX_COMPOSITE", 12}});
    if (slot >= 0) put(into->config[slot], rows.config_strings[i]);
  }
  // Only fallback rows came back, so the keyword does not exist. Without this test a mistyped
  // keyword would quietly get the defaults.
  if (!found) return vak::VK_INVALID_RASTER_KEYWORD;
  for (int slot : {0, 1, 3, 4, 5, 8, 9, 11, 12})
    if (out->config[slot][0] == '\0')
      std::memcpy(out->config[slot], fallback.config[slot], sizeof fallback.config[slot]);
  return 0;
}

// Both names are folded to upper case in the caller's buffers, so they must be writable, and
// config_string must not be null. On failure the row is copied to failed, if given, and printed;
// with a null failed only the code tells of it.
int db_vorede_insert_row(db_connection* connection, char* keyword, char* parameter_name,
                         const char* config_string, vorede_failed_row* failed) {
  db_identifier_to_upper(connection, keyword, static_cast<int>(strnlen(keyword, 32)));
  db_identifier_to_upper(connection, parameter_name, static_cast<int>(strnlen(parameter_name, 32)));
  db_cli cli;
  db_cli_init(connection, &cli);
  // SQL_NTS makes the driver find the lengths from the terminating zeros, so all three texts must
  // be terminated.
  SQLLEN ki = SQL_NTS, pi = SQL_NTS, si = SQL_NTS, ri = 0;
  int32_t status = 0;
  int r = db_cli_prepare(&cli, "{ call vak.insert_vorede (?,?,?) }");
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, keyword,
                           static_cast<SQLLEN>(std::strlen(keyword) + 1), &ki);
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 32, parameter_name,
                           static_cast<SQLLEN>(std::strlen(parameter_name) + 1), &pi);
  if (r == 0)
    r = db_cli_bind_by_pos(&cli, SQL_C_CHAR, SQL_VARCHAR, 2048, const_cast<char*>(config_string),
                           static_cast<SQLLEN>(std::strlen(config_string) + 1), &si);
  // The routine hands back its status as a result row, so the call needs a column and a fetch like
  // a query.
  if (r == 0) r = db_cli_define_by_pos(&cli, SQL_C_SLONG, &status, sizeof status, &ri);
  if (r == 0) r = db_cli_execute_stmt(&cli, 1);
  if (r == 0) r = db_cli_fetch(&cli);
  // Two kinds of failure meet here: a call that did not run becomes VK_DBMS_ERROR, while one that
  // ran and refused the row is judged by the status it returned.
  if (r == 0) {
    r = db_routine_status(connection, "vak.insert_vorede", status);
  } else {
    db_cli_error_to_instance(connection, &cli);
    db_xerr_default_dbms_error(connection);
    r = vak::VK_DBMS_ERROR;
  }
  db_cli_free(&cli);
  if (r != 0 && failed != nullptr) {
    // Copies at most 31 characters of each name, so a 32-character keyword is reported without its
    // last one.
    dbcore::copy_text(failed->keyword, std::string_view(keyword, strnlen(keyword, 31)));
    dbcore::copy_text(failed->parameter_name, std::string_view(parameter_name, strnlen(parameter_name, 31)));
    dbcore::copy_text(failed->config_string, config_string);
    VKS_message(vak::MsgLevel::kError,
                "Error inserting following data into VOREDE table:\n\tConfig keyword: %s\n\tParameter name: "
                "%s\n\tConfig String : %s",
                failed->keyword, failed->parameter_name, failed->config_string);
  }
  return r;
}
