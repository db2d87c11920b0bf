// The vorede file: keyword blocks ("##KEYWORD" ... "END") of parameter
// lines, the reader of one block into the storage records and the writer
// of the whole table.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/vorede.h"
#include "internal.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// Reads keyword blocks of a text file into storage records and writes the whole table back in the
// same layout. A table of current names says which record and slot a value belongs to, while the
// older names go to fields of their own. The reader works on one line buffer that the caller
// shares with it: the buffer holds the next unread line whenever a parameter is done, so a line
// that ends one value can also start the next. The writer checks the file name, selects the rows
// sorted by keyword and uses the same name table to decide which values get quotes.
struct current_name {
  const char* name;
  enum kind { table, system, logfile, raster, text } where;
  int slot;
};

// The 50 current parameter names and where each value is kept.
constexpr current_name kCurrent[] = {
    {"B_STORAGE", current_name::table, VOREDE_P_B_STORAGE},
    {"B_INDEX_ROWID", current_name::table, VOREDE_P_B_INDEX_ROWID},
    {"B_INDEX_USER", current_name::table, VOREDE_P_B_INDEX_USER},
    {"B_INDEX_1", current_name::table, VOREDE_P_B_INDEX_1},
    {"B_RTREE", current_name::table, VOREDE_P_B_RTREE},
    {"A_STORAGE", current_name::table, VOREDE_P_A_STORAGE},
    {"A_INDEX_ROWID", current_name::table, VOREDE_P_A_INDEX_ROWID},
    {"A_INDEX_STATEID", current_name::table, VOREDE_P_A_INDEX_STATEID},
    {"A_INDEX_USER", current_name::table, VOREDE_P_A_INDEX_USER},
    {"A_INDEX_1", current_name::table, VOREDE_P_A_INDEX_1},
    {"A_INDEX_2", current_name::table, VOREDE_P_A_INDEX_2},
    {"A_RTREE", current_name::table, VOREDE_P_A_RTREE},
    {"D_STORAGE", current_name::table, VOREDE_P_D_STORAGE},
    {"D_INDEX_STATE_ROWID", current_name::table, VOREDE_P_D_INDEX_STATE_ROWID},
    {"D_INDEX_DELETED_AT", current_name::table, VOREDE_P_D_INDEX_DELETED_AT},
    {"D_INDEX_1", current_name::table, VOREDE_P_D_INDEX_1},
    {"D_INDEX_2", current_name::table, VOREDE_P_D_INDEX_2},
    {"S_STORAGE", current_name::table, VOREDE_P_S_STORAGE},
    {"STATES_TABLE", current_name::system, VOREDE_P_STATES_TABLE},
    {"STATES_INDEX", current_name::system, VOREDE_P_STATES_INDEX},
    {"STATE_LINEAGES_TABLE", current_name::system, VOREDE_P_STATE_LINEAGES_TABLE},
    {"VERSIONS_TABLE", current_name::system, VOREDE_P_VERSIONS_TABLE},
    {"VERSIONS_INDEX", current_name::system, VOREDE_P_VERSIONS_INDEX},
    {"MVTABLES_MODIFIED_TABLE", current_name::system, VOREDE_P_MVTABLES_MODIFIED_TABLE},
    {"MVTABLES_MODIFIED_INDEX", current_name::system, VOREDE_P_MVTABLES_MODIFIED_INDEX},
    {"LF_STORAGE", current_name::logfile, 0},
    {"LF_INDEXES", current_name::logfile, 1},
    {"LD_STORAGE", current_name::logfile, 2},
    {"LD_INDEX_DATA_ID", current_name::logfile, 3},
    {"LD_INDEX_ROWID", current_name::logfile, 4},
    {"LD_INDEX_1", current_name::logfile, 5},
    {"LD_INDEX_2", current_name::logfile, 6},
    {"RAS_STORAGE", current_name::raster, 0},
    {"RAS_INDEX_ID", current_name::raster, 1},
    {"RAS_INDEX_1", current_name::raster, 2},
    {"BND_STORAGE", current_name::raster, 3},
    {"BND_INDEX_ID", current_name::raster, 4},
    {"BND_INDEX_COMPOSITE", current_name::raster, 5},
    {"BND_INDEX_1", current_name::raster, 6},
    {"BND_INDEX_2", current_name::raster, 7},
    {"AUX_STORAGE", current_name::raster, 8},
    {"AUX_INDEX_COMPOSITE", current_name::raster, 9},
    {"AUX_INDEX_1", current_name::raster, 10},
    {"BLK_STORAGE", current_name::raster, 11},
    {"BLK_INDEX_COMPOSITE", current_name::raster, 12},
    {"BLK_INDEX_1", current_name::raster, 13},
    {"COMMENT", current_name::text, 0},
    {"UI_TEXT", current_name::text, 0},
    {"UI_NETWORK_TEXT", current_name::text, 0},
    {"UI_TOPOLOGY_TEXT", current_name::text, 0},
};

// The order is fixed: the block reader takes the index from old_index as the choice of field, with
// 0 to 2 for texts and 3 to 7 for numbers. The loop in old_index counts to 8, so both change
// together.
constexpr const char* kOld[] = {"A_TBLSP", "A_IX_TBLSP", "A_SBLOB_DBS", "A_CLUSTER",
                                "A_INIT",  "A_NEXT",     "A_IX_FILL",   "A_LOCK_ROW"};

// Returns a pointer into the static table, or null for an unknown word; case is ignored.
const current_name* find_current(const char* word) {
  for (const current_name& c : kCurrent)
    if (strcasecmp(word, c.name) == 0) return &c;
  return nullptr;
}

int old_index(const char* word) {
  for (int i = 0; i < 8; ++i)
    if (strcasecmp(word, kOld[i]) == 0) return i;
  return -1;
}

// The terminating zero counts as a control character, which is what stops the scanning loops at
// the end of a line. The cast keeps bytes above 0x7F from turning negative and ending a value
// early.
bool ends_value(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }

// Cuts the comment and the leading blanks; the first word (31 characters
// at most) into word. Returns the start of the line's text.
char* split_line(char* line, char* word) {
  // A "##KEYWORD" line is cut to nothing here, so it comes back with an empty word and is passed
  // over like a comment line.
  if (char* hash = std::strchr(line, '#')) *hash = '\0';
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  int n = 0;
  while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && p[n] != '\n' && n < 31) {
    word[n] = p[n];
    ++n;
  }
  word[n] = '\0';
  return p;
}

// Compares the first three letters, in upper case only; the block reader accepts other spellings
// of the full word later.
bool starts_end(const char* word) { return std::strncmp(word, "END", 3) == 0; }

// The caller's line buffer must hold at least 2112 bytes. A longer line arrives in pieces over
// several calls.
bool read_raw(char* line, std::FILE* file) { return std::fgets(line, 2112, file) != nullptr; }

}  // namespace

// Tells the writer which values to put in quotes: those of the current names. The older names are
// written bare, as their branch of the reader does not look for quotes.
int db_vorede_quoted_parameter(const char* name) { return name != nullptr && find_current(name) != nullptr; }

// The block reader uses this to notice that a quoted value was never closed: a line starting with
// a known name, an older name or END cannot belong to the value.
int db_vorede_known_parameter(const char* word) {
  return word != nullptr &&
         (find_current(word) != nullptr || old_index(word) >= 0 || strcasecmp(word, "END") == 0);
}

// Skips blank and comment lines, then leaves the text at the start of line and its first word in
// word, which needs 32 bytes. Returns 0, or VK_FINISHED when nothing more can be read.
int db_vorede_next_line(char* line, char* word, std::FILE* file) {
  for (;;) {
    if (!read_raw(line, file)) return vak::VK_FINISHED;
    char* p = split_line(line, word);
    if (word[0] == '\0') continue;
    // The text moves within its own buffer, so the ranges may overlap and memcpy would not do.
    std::memmove(line, p, std::strlen(p) + 1);
    return 0;
  }
}

// On entry line holds the first line to look at, and on leaving at END it still holds that line.
// All exits return 0, so the caller cannot tell the end of the block from the end of the file. The
// logfile and raster records must be there if the block names their parameters.
int db_read_voredeFile_paramsForAKeyword(std::FILE* file, vorede_params* params,
                                         vorede_logfile_params* logfile, vorede_raster_params* raster,
                                         int only_records, const char* keyword, vorede_rows* rows,
                                         char* line) {
  char word[32] = {};
  const auto record = [&](const char* name, const std::string& value) {
    // Each stored value counts 100, the weight that db_read_storage_config gives to a keyword's
    // own rows.
    params->hit_count = static_cast<int16_t>(params->hit_count + 100);
    // The three lists grow together, so one index addresses the same row in all of them. A nonzero
    // only_records leaves them alone but still counts the hit.
    if (only_records == 0 && rows != nullptr) {
      rows->keywords.emplace_back(keyword);
      rows->parameter_names.emplace_back(name);
      rows->config_strings.push_back(value);
      ++rows->count;
    }
  };
  // Compares 15 characters, so a longer keyword that begins with DATA_DICTIONARY also counts.
  const bool dictionary = strncasecmp(keyword, "DATA_DICTIONARY", 15) == 0;
  for (;;) {
    // Splitting the same line again is harmless, which lets the quoted branch leave a line here
    // for the next round.
    char* p = split_line(line, word);
    if (word[0] == '\0') {
      if (!read_raw(line, file)) return 0;
      continue;
    }
    if (starts_end(word)) return 0;
    // Kept apart from word, which the next read overwrites. Its length also gives the place where
    // the value starts.
    const std::string name = word;
    if (const int old = old_index(word); old >= 0) {
      const char* v = p + name.size();
      std::string taken;
      if (old <= 2) {
        while (*v == ' ' || *v == '\t') ++v;
        // Takes one word of at most 31 characters, so "A_TBLSP space1 more" gives "space1".
        std::size_t n = 0;
        while (v[n] != '\0' && !std::isspace(static_cast<unsigned char>(v[n])) &&
               static_cast<unsigned char>(v[n]) >= 0x20 && n < 31)
          ++n;
        taken.assign(v, n);
        char* field = old == 0 ? params->a_tblsp : old == 1 ? params->a_ix_tblsp : params->a_sblob_dbs;
        if (!taken.empty()) std::snprintf(field, 128, "%s", taken.c_str());
      } else {
        while (*v != '\0' && !std::isdigit(static_cast<unsigned char>(*v))) ++v;
        // Everything before the first digit has been passed over, a minus sign included. Without a
        // digit taken stays empty and nothing is recorded.
        if (*v != '\0') {
          const long number = std::strtol(v, nullptr, 10);
          // A_CLUSTER takes 1 to 255, A_IX_FILL takes 0 and up, the others need more than 0.
          // "A_CLUSTER 300" fails, so the field keeps its old value and no hit is counted.
          const bool ok = old == 3 ? number >= 1 && number <= 255 : old == 6 ? number >= 0 : number > 0;
          if (ok) {
            // The text is made again from the number, so "007" is listed as "7".
            taken = std::to_string(number);
            if (old == 3) params->a_cluster = static_cast<int16_t>(number);
            if (old == 4) params->a_init = static_cast<int32_t>(number);
            if (old == 5) params->a_next = static_cast<int32_t>(number);
            if (old == 6) params->a_ix_fill = static_cast<int32_t>(number);
            if (old == 7) params->a_lock_row = static_cast<int32_t>(number);
          }
        }
      }
      if (!taken.empty()) record(name.c_str(), taken);
      if (db_vorede_next_line(line, word, file) != 0) return 0;
      continue;
    }
    // Catches "end" and "End", which the upper-case test above lets through; here the whole word
    // must match.
    if (strcasecmp(word, "end") == 0) return 0;
    const current_name* current = find_current(word);
    // An unknown name is dropped with its line and neither counted nor listed.
    if (current == nullptr) {
      if (db_vorede_next_line(line, word, file) != 0) return 0;
      continue;
    }
    // The value: unquoted up to a tab, quote or backslash; quoted up to the
    // closing quote, possibly over the following lines.
    const char* v = p + name.size();
    while (*v != '\0' && static_cast<unsigned char>(*v) <= ' ') ++v;
    std::string value;
    // Remembers that the file has run out, so that the value just read is still stored before the
    // function returns.
    bool at_end = false;
    if (*v == '"') {
      ++v;
      const char* e = v;
      while (!ends_value(*e)) ++e;
      value.assign(v, e);
      // A tab, a line end or a backslash stops the scan too; only a quote closes the value,
      // otherwise the following lines are joined to it.
      bool closed = *e == '"';
      while (!closed) {
        // The file ended inside the quotes: what has been gathered so far is kept as the value.
        if (!read_raw(line, file)) {
          at_end = true;
          break;
        }
        char* q = split_line(line, word);
        while (*q == ' ' || *q == '\t' || *q == '\n') ++q;
        if (*q == '\0') continue;
        if (db_vorede_known_parameter(word)) break;  // the line stays for the next round
        const char* f = q;
        while (!ends_value(*f)) ++f;
        // Blanks go on both sides of a joined piece. The two lines "WITH and (fillfactor = 90)"
        // give the value WITH (fillfactor = 90) with one blank at the end.
        value += ' ';
        value.append(q, static_cast<std::size_t>(f - q));
        value += ' ';
        closed = *f == '"';
      }
      // Reads on only after a closing quote. If a known name broke off the value, its line is
      // still in the buffer and reading here would lose it.
      if (closed && db_vorede_next_line(line, word, file) != 0) at_end = true;
    } else {
      const char* e = v;
      while (!ends_value(*e)) ++e;
      value.assign(v, e);
      // The trim works on the raw characters and only moves the terminating zero, so the string's
      // own length has to be set again afterwards.
      db_trim_trailing_blanks(value.data());
      value.resize(std::strlen(value.c_str()));
      if (db_vorede_next_line(line, word, file) != 0) at_end = true;
    }
    if (value.size() > 2047) value.resize(2047);
    // An empty value leaves the slot untouched and adds no hit, as if the line were not there.
    if (!value.empty()) {
      bool kept = true;
      switch (current->where) {
        case current_name::table:
          dbcore::copy_text(params->config[current->slot], value);
          break;
        case current_name::system:
          // The system tables' parameters are taken only under DATA_DICTIONARY. Elsewhere kept
          // turns false, and the value is neither counted nor listed.
          if (dictionary)
            dbcore::copy_text(params->config[current->slot], value);
          else
            kept = false;
          break;
        case current_name::logfile:
          dbcore::copy_text(logfile->config[current->slot], value);
          break;
        case current_name::raster:
          dbcore::copy_text(raster->config[current->slot], value);
          break;
        // The texts have no slot in the records; they reach the caller through the row list alone.
        case current_name::text:
          break;
      }
      // Uses the spelling from the name table, so "b_storage" in the file is listed as B_STORAGE.
      if (kept) record(current->name, value);
    }
    if (at_end) return 0;
  }
}

// The role is tested first, and only when a connection is given. The name may hold letters,
// digits, dots, underscores and hyphens, which rules out a slash and so keeps the path within the
// etc folder.
int db_vorede_file_name_check(db_connection* connection, const char* file_name) {
  if (connection != nullptr && strcasecmp(connection->user, "vak") != 0)
    return db_refuse_right(connection, nullptr, "the administrator's role",
                           "the files of the instance's etc folder");
  if (file_name == nullptr || *file_name == '\0' || std::strcmp(file_name, ".") == 0 ||
      std::strcmp(file_name, "..") == 0)
    return vak::VK_INVALID_PARAM_VALUE;
  for (const char* c = file_name; *c != '\0'; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '_' && *c != '-')
      return vak::VK_INVALID_PARAM_VALUE;
  // Files of that folder that an export must not overwrite, compared without regard to case.
  for (const char* own : {"dbinit.vak", "services.vak", "portierd.defs"})
    if (strcasecmp(file_name, own) == 0) return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}

int db_copy_vorede_TableToFile(db_connection* connection, const char* file_name) {
  if (const int r = db_vorede_file_name_check(connection, file_name); r != 0) {
    VKS_message(vak::MsgLevel::kError,
                "VOREDE file name refused: a bare file name of the etc folder is needed.");
    return r;
  }
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr || *home == '\0') {
    VKS_message(vak::MsgLevel::kError, "db_copy_vorede_TableToFile() EV_vak_dir Read Error.");
    return vak::VK_VOREDE_FILE_MISSING;
  }
  const std::string path = std::string(home) + "/etc/" + file_name;
  // O_NOFOLLOW makes the open fail if the name is a symbolic link. The 0600 here applies only to a
  // new file, so fchmod below sets the same mode on one that already existed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    // Reached with an open descriptor only if fdopen failed; once it succeeds, the stream owns the
    // descriptor and fclose closes it.
    if (fd >= 0) ::close(fd);
    VKS_message(vak::MsgLevel::kError,
                "db_copy_vorede_TableToFile() Error Opening VOREDE file.\nOPEN VOREDE");
    return vak::VK_VOREDE_FILE_MISSING;
  }
  ::fchmod(fd, 0600);
  vorede_rows rows;
  // Mode 2 reads every row sorted by keyword. The loop below needs that order, since it opens a
  // new block at each change of keyword.
  const int r = db_vorede_select(connection, "", "", &rows, 2);
  // An empty table returns 0 and leaves an empty file; rows.keywords[0] below needs at least one
  // row.
  if (r != 0 || rows.count == 0) {
    std::fclose(out);
    return r;
  }
  std::fprintf(out, "##%s\n", rows.keywords[0].c_str());
  for (int32_t i = 0; i < rows.count; ++i) {
    // Row 0 has its heading already. Going from DEFAULTS to LOGFILE_DEFAULTS writes END, an empty
    // line and "##LOGFILE_DEFAULTS".
    if (i > 0 && strcasecmp(rows.keywords[i].c_str(), rows.keywords[i - 1].c_str()) != 0)
      std::fprintf(out, "%s\n\n##%s\n", "END", rows.keywords[i].c_str());
    const std::string& name = rows.parameter_names[i];
    if (db_vorede_quoted_parameter(name.c_str()))
      std::fprintf(out, "%s\t\"%s\"\n", name.c_str(), rows.config_strings[i].c_str());
    else
      std::fprintf(out, "%s\t%s\n", name.c_str(), rows.config_strings[i].c_str());
  }
  std::fprintf(out, "END\n");
  // fclose writes out what is still buffered, so a failure there means an incomplete file and is
  // reported.
  return std::fclose(out) == 0 ? 0 : vak::VK_VOREDE_FILE_MISSING;
}

int DB_instance_export_vorede(db_connection* connection, const char* file_name) {
  return db_copy_vorede_TableToFile(connection, file_name);
}
