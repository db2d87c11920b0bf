// The VOREDE rows every instance has: the fallback keywords, the system
// tables' keyword and the keywords of the network, topology, metadata and
// survey features. Missing ones are inserted, each with a warning.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbcore/errors.h"
#include "dbcore/vorede.h"
#include "svrsys/message.h"

namespace {

// Holds a fixed list of keyword and parameter pairs and inserts the ones an instance lacks. The
// list is built once and walked in the same order by the functions here, so a pair's position in
// it serves as its row number. A caller can look up row numbers, mark the rows it has found in a
// flag array, fold those flags into one flag per keyword, and hand either array to the insert.
// Reordering the list renumbers the rows for all of these at once.
struct group {
  const char* keyword;
  std::vector<const char*> parameters;
};

const std::vector<group>& groups() {
  static const std::vector<const char*> kMultiversion = {
      "B_STORAGE", "B_INDEX_ROWID", "B_INDEX_USER",        "B_RTREE",
      "A_STORAGE", "A_INDEX_ROWID", "A_INDEX_STATEID",     "A_INDEX_USER",
      "A_RTREE",   "D_STORAGE",     "D_INDEX_STATE_ROWID", "D_INDEX_DELETED_AT"};
  // The same names as kMultiversion without B_RTREE and A_RTREE, so 10 instead of 12.
  static const std::vector<const char*> kNetworkPart = {
      "B_STORAGE",       "B_INDEX_ROWID", "B_INDEX_USER", "A_STORAGE",           "A_INDEX_ROWID",
      "A_INDEX_STATEID", "A_INDEX_USER",  "D_STORAGE",    "D_INDEX_STATE_ROWID", "D_INDEX_DELETED_AT"};
  // The lambda runs once, on the first call; later calls get the same vector, so references and
  // row numbers stay valid for the life of the program.
  static const std::vector<group> kGroups = [] {
    std::vector<group> g;
    const std::vector<const char*> defaults = {
        "UI_TEXT",     "B_STORAGE",           "B_INDEX_ROWID",      "B_INDEX_USER", "B_RTREE",
        "A_STORAGE",   "A_INDEX_ROWID",       "A_INDEX_STATEID",    "A_INDEX_USER", "A_RTREE",
        "D_STORAGE",   "D_INDEX_STATE_ROWID", "D_INDEX_DELETED_AT", "RAS_STORAGE",  "RAS_INDEX_ID",
        "BND_STORAGE", "BND_INDEX_COMPOSITE", "BND_INDEX_ID",       "AUX_STORAGE",  "AUX_INDEX_COMPOSITE",
        "BLK_STORAGE", "BLK_INDEX_COMPOSITE"};
    // These 22 names take rows 0 to 21, so LOGFILE_DEFAULTS starts at row 22.
    g.push_back({"DEFAULTS", defaults});
    g.push_back(
        {"LOGFILE_DEFAULTS",
         {"UI_TEXT", "LF_STORAGE", "LF_INDEXES", "LD_STORAGE", "LD_INDEX_DATA_ID", "LD_INDEX_ROWID"}});
    // Works on a copy, because the topology groups below still need kMultiversion as it is. With
    // the two names added, the group has 14 rows, 28 to 41.
    std::vector<const char*> network = kMultiversion;
    network.push_back("UI_NETWORK_TEXT");
    network.push_back("COMMENT");
    g.push_back({"NETWORK_DEFAULTS", network});
    g.push_back({"NETWORK_DEFAULTS::NETWORK", kNetworkPart});
    g.push_back({"NETWORK_DEFAULTS::DESC", kNetworkPart});
    g.push_back({"DATA_DICTIONARY",
                 {"B_STORAGE", "B_INDEX_ROWID", "B_INDEX_USER", "STATE_LINEAGES_TABLE", "STATES_TABLE",
                  "STATES_INDEX", "VERSIONS_TABLE", "VERSIONS_INDEX", "MVTABLES_MODIFIED_TABLE",
                  "MVTABLES_MODIFIED_INDEX"}});
    g.push_back(
        {"QLX_METADATA", {"B_STORAGE", "B_INDEX_ROWID", "B_RTREE", "B_INDEX_USER", "COMMENT", "UI_TEXT"}});
    g.push_back({"QLX_METADATARELATIONSHIPS", {"B_STORAGE", "B_INDEX_ROWID", "B_INDEX_USER"}});
    g.push_back({"QLX_METADATATAGS", {"B_STORAGE", "B_INDEX_ROWID", "B_INDEX_USER"}});
    g.push_back({"QLX_METADATATHUMBNAILS", {"B_STORAGE", "B_INDEX_USER"}});
    g.push_back({"QLX_METADATAUSERS", {"B_STORAGE", "B_INDEX_ROWID", "B_INDEX_USER"}});
    g.push_back({"QLX_METADATAVALUES", {"B_STORAGE", "B_INDEX_USER"}});
    g.push_back({"QLX_METADATAWORDINDEX", {"B_STORAGE", "B_INDEX_USER"}});
    g.push_back({"QLX_METADATAWORDS", {"B_STORAGE", "B_INDEX_ROWID", "B_INDEX_USER"}});
    g.push_back({"SURVEY_MULTI_BINARY", {"S_STORAGE", "UI_TEXT"}});
    std::vector<const char*> topology = {"UI_TOPOLOGY_TEXT"};
    topology.insert(topology.end(), kMultiversion.begin(), kMultiversion.end());
    g.push_back({"TOPOLOGY_DEFAULTS", topology});
    g.push_back({"TOPOLOGY_DEFAULTS::DIRTYAREAS", kMultiversion});
    return g;
  }();
  return kGroups;
}

bool ends_with(const char* text, const char* tail) {
  const std::size_t n = std::strlen(text), m = std::strlen(tail);
  // The length test comes first: without it a text shorter than the tail would give a pointer
  // before its start.
  return n >= m && strcasecmp(text + n - m, tail) == 0;
}

// The default string: tables get no clause, indexes a fill factor, the
// texts their fixed wording.
std::string default_string(const char* keyword, const char* parameter) {
  const std::string p = parameter;
  if (p == "UI_NETWORK_TEXT") return "The network default configuration";
  if (p == "UI_TOPOLOGY_TEXT") return "The topology default configuration";
  if (p == "COMMENT")
    return std::strcmp(keyword, "QLX_METADATA") == 0
               ? "The QLX metadata feature class"
               : "The base system initialization parameters for NETWORK_DEFAULTS";
  // Matches anywhere in the name, so LF_INDEXES gets the fill factor as well as names such as
  // B_INDEX_ROWID.
  if (p.find("INDEX") != std::string::npos) return "WITH (fillfactor = 90)";
  if (ends_with(parameter, "_RTREE")) return " ";
  return "";
}

}  // namespace

int db_vorede_default_row_count() {
  int n = 0;
  for (const group& g : groups()) n += static_cast<int>(g.parameters.size());
  return n;
}

// A row is skipped when its keyword's group flag or its own parameter flag is set. Either array
// may be null; with both null every row is inserted. The first failing insert ends the run with
// its code, and the rows inserted before it are not taken back here.
int S_insert_voredeTab_defaults_data(db_connection* connection, const char* source,
                                     const int32_t* group_flags, vorede_failed_row* failed,
                                     const int32_t* param_flags) {
  int row = 0;
  int index = 0;
  for (const group& g : groups()) {
    const bool complete = group_flags != nullptr && group_flags[index++] != 0;
    for (const char* parameter : g.parameters) {
      const bool present = complete || (param_flags != nullptr && param_flags[row] != 0);
      // Counted before the skip, so that row stays in step with param_flags for present and
      // missing parameters alike.
      ++row;
      if (present) continue;
      VKS_message(vak::MsgLevel::kWarning,
                  "WARNING: %s does not contain %s config parameter '%s'.\n\t Inserting the default values.",
                  source, g.keyword, parameter);
      // The insert folds both names to upper case in place, so it needs writable copies; the
      // zeroed 33rd byte keeps them terminated.
      char keyword[33] = {}, name[33] = {};
      std::strncpy(keyword, g.keyword, 32);
      std::strncpy(name, parameter, 32);
      const std::string value = default_string(g.keyword, parameter);
      if (const int r = db_vorede_insert_row(connection, keyword, name, value.c_str(), failed); r != 0) {
        VKS_message(vak::MsgLevel::kError,
                    "S_insert_voredeTab_defaults_data(): Error insert data to VOREDE table.");
        return r;
      }
    }
  }
  return 0;
}

// Returns the position in the flattened list, ignoring case, or -1 for an unknown pair.
// LOGFILE_DEFAULTS with LF_STORAGE gives 23: 22 rows of DEFAULTS, then UI_TEXT at 22.
int db_vorede_default_row_index(const char* keyword, const char* parameter) {
  int row = 0;
  for (const group& g : groups())
    for (const char* p : g.parameters) {
      if (strcasecmp(g.keyword, keyword) == 0 && strcasecmp(p, parameter) == 0) return row;
      ++row;
    }
  return -1;
}

// Sets a keyword's flag to 1 only if all its parameter flags are set. param_flags needs
// db_vorede_default_row_count() entries and group_flags one per keyword.
void db_vorede_default_groups(const int32_t* param_flags, int32_t* group_flags) {
  int row = 0, index = 0;
  for (const group& g : groups()) {
    int32_t complete = 1;
    // The loop must not stop at the first zero: row has to pass over the whole group for the next
    // one to start at the right flag.
    for (std::size_t i = 0; i < g.parameters.size(); ++i)
      if (param_flags[row++] == 0) complete = 0;
    group_flags[index++] = complete;
  }
}
