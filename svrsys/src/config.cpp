// Reader of the instance parameter file "portierd.defs".
//
// Each line names one keyword and its value; "#" starts a comment. A keyword
// is recognised only as the first word of its line and only as a whole word:
// STATELOCKS, MAXTABLELOCKS and OBJECTLOCKS lines never set LOCKS. Line ends
// of files written on Windows ("\r\n") are accepted.
#include "svrsys/config.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// Text stored as the log path wherever this code sets one; no log directory is taken from the file
// or the environment.
constexpr const char* kUnused = "UNUSED";

// How a numeric keyword accepts its value.
enum class Accept {
  // Negative values pass too, which matters for the signed keywords: "BLOBMEM -1" stores -1.
  NonZero,      // 0 is ignored
  NonNegative,  // 0 or more
  // Needed where 0 and negative values both carry meaning, as for MAXTIMEDIFF with its default of
  // -1.
  Any,          // any value
};

// One row drives the defaults, the parsing and the report of a keyword. The row's position is also
// its index in Found::numeric.
struct NumericKeyword {
  const char* keyword;
  int32_t VK_INSTANCE_CONFIG::*field;
  int32_t default_value;
  Accept accept;
  // Without it the '-' is skipped like any other character before the digits, so "TIMEOUT -5"
  // reads as 5.
  bool is_signed;  // a '-' before the digits belongs to the value
};

// In record order.
constexpr NumericKeyword kNumeric[] = {
    {"CONNECTIONS", &VK_INSTANCE_CONFIG::connections, 64, Accept::NonZero, false},
    {"LOCKS", &VK_INSTANCE_CONFIG::locks, 10000, Accept::NonZero, false},
    {"STATELOCKS", &VK_INSTANCE_CONFIG::statelocks, 10000, Accept::NonZero, false},
    {"MAXTABLELOCKS", &VK_INSTANCE_CONFIG::maxtablelocks, 10000, Accept::NonZero, false},
    {"OBJECTLOCKS", &VK_INSTANCE_CONFIG::objectlocks, 10000, Accept::NonZero, false},
    {"LAYERS", &VK_INSTANCE_CONFIG::layers, 500, Accept::NonZero, false},
    {"REGISTRATIONS", &VK_INSTANCE_CONFIG::registrations, 1000, Accept::NonZero, false},
    {"RASTERCOLUMNS", &VK_INSTANCE_CONFIG::rastercolumns, 500, Accept::NonZero, false},
    {"TIMEOUT", &VK_INSTANCE_CONFIG::timeout, 10, Accept::NonZero, false},
    {"MINBUFSIZE", &VK_INSTANCE_CONFIG::minbufsize, 16384, Accept::NonZero, false},
    {"MAXBUFSIZE", &VK_INSTANCE_CONFIG::maxbufsize, 32768, Accept::NonZero, false},
    {"MINBUFOBJECTS", &VK_INSTANCE_CONFIG::minbufobjects, 200, Accept::NonZero, false},
    {"MAXBLOBSIZE", &VK_INSTANCE_CONFIG::maxblobsize, 1000000, Accept::NonZero, false},
    {"BLOBMEM", &VK_INSTANCE_CONFIG::blobmem, 1000000, Accept::NonZero, true},
    {"AUTOCOMMIT", &VK_INSTANCE_CONFIG::autocommit, 1000, Accept::NonNegative, false},
    {"MAXINITIALFEATS", &VK_INSTANCE_CONFIG::maxinitialfeats, 10000, Accept::NonZero, true},
    {"MAXDISTINCT", &VK_INSTANCE_CONFIG::maxdistinct, 512, Accept::NonNegative, false},
    {"MAXSTREAMS", &VK_INSTANCE_CONFIG::maxstreams, 25, Accept::NonNegative, false},
    {"STREAMPOOLSIZE", &VK_INSTANCE_CONFIG::streampoolsize, 3, Accept::NonNegative, false},
    {"SHAPEPTSBUFSIZE", &VK_INSTANCE_CONFIG::shapeptsbufsize, 400000, Accept::NonNegative, false},
    {"ATTRBUFSIZE", &VK_INSTANCE_CONFIG::attrbufsize, 50000, Accept::NonNegative, false},
    {"BLOBBUFSIZE", &VK_INSTANCE_CONFIG::blobbufsize, 30000, Accept::NonNegative, false},
    {"RASTERBUFSIZE", &VK_INSTANCE_CONFIG::rasterbufsize, 102400, Accept::NonNegative, false},
    {"MAXARRAYSIZE", &VK_INSTANCE_CONFIG::maxarraysize, 100, Accept::NonNegative, false},
    {"MAXARRAYBYTES", &VK_INSTANCE_CONFIG::maxarraybytes, kMaxArrayBytesDefault, Accept::NonZero, false},
    {"MAXTIMEDIFF", &VK_INSTANCE_CONFIG::maxtimediff, -1, Accept::Any, true},
    {"LOGINTIMEOUT", &VK_INSTANCE_CONFIG::login_timeout, 5, Accept::NonZero, false},
    {"LOGINQUEUE", &VK_INSTANCE_CONFIG::login_queue, 256, Accept::NonZero, false},
    {"MAXSHAPEPOINTS", &VK_INSTANCE_CONFIG::maxshapepoints, kMaxShapePointsDefault, Accept::NonZero, false},
};
// Doubles as the "no such keyword" result of numeric_index.
constexpr size_t kNumericCount = std::size(kNumeric);

// Kept apart from the numeric rows because the value is a word: on, yes or true in any case gives
// 1, any other word gives 0.
struct BooleanKeyword {
  const char* keyword;
  int32_t VK_INSTANCE_CONFIG::*field;
  int32_t default_value;
};

constexpr BooleanKeyword kBoolean[] = {
    {"STATECACHING", &VK_INSTANCE_CONFIG::state_caching, 1},
    {"TCPKEEPALIVE", &VK_INSTANCE_CONFIG::tcp_keepalive, 0},
    {"READONLY", &VK_INSTANCE_CONFIG::read_only, 0},
};

// Numeric keywords in the order of the "not found" report; TIMEOUT,
// SHAPEPTSBUFSIZE, BLOBBUFSIZE, LOGINTIMEOUT, LOGINQUEUE and MAXSHAPEPOINTS
// are never reported.
constexpr const char* kNumericReportOrder[] = {
    "LOCKS",         "STATELOCKS",    "MAXTABLELOCKS",  "OBJECTLOCKS",   "LAYERS",      "REGISTRATIONS",
    "RASTERCOLUMNS", "ATTRBUFSIZE",   "RASTERBUFSIZE",  "MAXARRAYSIZE",  "CONNECTIONS", "MINBUFSIZE",
    "MAXBUFSIZE",    "MINBUFOBJECTS", "MAXBLOBSIZE",    "BLOBMEM",       "AUTOCOMMIT",  "MAXINITIALFEATS",
    "MAXDISTINCT",   "MAXSTREAMS",    "STREAMPOOLSIZE", "MAXARRAYBYTES",
};

// Compares whole names, so LOCKS cannot match STATELOCKS. Callers that pass a fixed name use the
// result as an index unchecked, so such a name must stay in kNumeric.
size_t numeric_index(std::string_view keyword) {
  for (size_t i = 0; i < kNumericCount; ++i)
    if (keyword == kNumeric[i].keyword) return i;
  return kNumericCount;
}

// Refuses a value that does not fit, terminator included, instead of cutting it, and then leaves
// the field as it was. An empty value counts as copied.
bool copy_path(char (&field)[kInstancePathSize], const char* value) {
  const size_t length = std::strlen(value);
  if (length >= kInstancePathSize) return false;
  std::memcpy(field, value, length + 1);
  return true;
}

// The first word of a line and where its value starts.
struct KeywordLine {
  // Both members are views into the caller's line and last no longer than it does.
  std::string_view keyword;
  std::string_view rest;
};

// The keyword ends at the first character that is not a letter, digit or underscore, so
// "LOCKS=500" splits into "LOCKS" and "=500". A line that starts with other punctuation yields an
// empty keyword.
KeywordLine split_keyword(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  size_t end = start;
  while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
    ++end;
  return {line.substr(start, end - start), line.substr(end)};
}

// A number: skip to the first digit (or '-' for a signed keyword) and read
// the leading digits, saturating at the int32 range. False when the rest of
// the line holds no digit.
bool read_number(std::string_view rest, bool is_signed, int32_t* value) {
  size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (std::isdigit(static_cast<unsigned char>(c))) break;
    // The sign counts only directly before a digit; in "- 5" it is skipped and the result is 5.
    if (is_signed && c == '-' && i + 1 < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i + 1])))
      break;
    ++i;
  }
  if (i >= rest.size()) return false;
  bool negative = false;
  if (rest[i] == '-') {
    negative = true;
    ++i;
  }
  long long magnitude = 0;
  for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
    magnitude = magnitude * 10 + (rest[i] - '0');
    // Capping inside the loop keeps a long run of digits from overflowing the accumulator. The cap
    // is one above INT32_MAX so that -2147483648 can still be read.
    if (magnitude > static_cast<long long>(INT32_MAX) + 1) magnitude = static_cast<long long>(INT32_MAX) + 1;
  }
  long long v = negative ? -magnitude : magnitude;
  // A positive value gets the tighter limit here: 9999999999 is capped at 2147483648 above and
  // stored as 2147483647.
  if (v > INT32_MAX) v = INT32_MAX;
  *value = static_cast<int32_t>(v);
  return true;
}

// A word: skip control and white-space characters, then take the run up to
// the next one. Empty when the line holds none.
std::string_view read_word(std::string_view rest) {
  // Punctuation does not separate, so an '=' stays part of the word, unlike in read_number, which
  // skips it. A path containing a space ends at that space.
  const auto separator = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::iscntrl(u) || std::isspace(u);
  };
  size_t start = 0;
  while (start < rest.size() && separator(rest[start])) ++start;
  size_t end = start;
  while (end < rest.size() && !separator(rest[end])) ++end;
  return rest.substr(start, end - start);
}

bool truth_of(std::string_view word) {
  // strcasecmp needs a terminated string, which a view into the line does not provide.
  const std::string w(word);
  return ::strcasecmp(w.c_str(), "on") == 0 || ::strcasecmp(w.c_str(), "yes") == 0 ||
         ::strcasecmp(w.c_str(), "true") == 0;
}

// Records which keywords the file set with an acceptable value. A rejected value leaves its flag
// clear, so the report treats that keyword as missing.
struct Found {
  bool numeric[kNumericCount] = {};
  bool boolean[std::size(kBoolean)] = {};
  bool temp = false;
  bool logs = false;
  bool maxbufcount = false;
};

// Handles one line; when a keyword is repeated, the last acceptable value stands. Lines must come
// in file order for that to hold.
void apply_line(VK_INSTANCE_CONFIG* config, std::string_view line, Found& found) {
  // The comment is cut before anything is parsed, so a '#' inside a path ends the path as well.
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  const KeywordLine parsed = split_keyword(line);
  const std::string_view keyword = parsed.keyword;
  if (keyword.empty()) return;

  if (const size_t i = numeric_index(keyword); i < kNumericCount) {
    const NumericKeyword& k = kNumeric[i];
    int32_t value = 0;
    // A line without a usable number returns before the store, keeping the default or the value of
    // an earlier line.
    if (!read_number(parsed.rest, k.is_signed, &value)) return;
    if (k.accept == Accept::NonZero && value == 0) return;
    if (k.accept == Accept::NonNegative && value < 0) return;
    config->*k.field = value;
    found.numeric[i] = true;
    return;
  }
  if (keyword == "MAXBUFCOUNT") {
    // The obsolete name of MINBUFOBJECTS; the new name wins whenever it has
    // been seen.
    const size_t target = numeric_index("MINBUFOBJECTS");
    // This covers the new name coming first. When it comes later, its own branch simply overwrites
    // the value stored here.
    if (found.numeric[target]) return;
    int32_t value = 0;
    if (!read_number(parsed.rest, false, &value) || value == 0) return;
    config->minbufobjects = value;
    // The flag of MINBUFOBJECTS stays clear on purpose of the report, which then names it as
    // missing and says that the value came from the old keyword.
    found.maxbufcount = true;
    return;
  }
  if (keyword == "TEMP") {
    config->tmp_path[0] = '\0';
    const std::string word(read_word(parsed.rest));
    if (!word.empty() && copy_path(config->tmp_path, word.c_str())) found.temp = true;
    return;
  }
  if (keyword == "LOGS") {
    // The value on the line is not read; the keyword's presence alone matters.
    std::snprintf(config->log_path, sizeof config->log_path, "%s", kUnused);
    found.logs = true;
    return;
  }
  for (size_t b = 0; b < std::size(kBoolean); ++b) {
    if (keyword != kBoolean[b].keyword) continue;
    const std::string_view word = read_word(parsed.rest);
    // A keyword with no word after it changes nothing and is still reported as missing.
    if (word.empty()) return;
    config->*kBoolean[b].field = truth_of(word) ? 1 : 0;
    found.boolean[b] = true;
    return;
  }
  // Unknown keywords are ignored.
}

void report_missing(const char* keyword) {
  VKS_message(vak::MsgLevel::kWarning, "WARNING: Parameter \"%s\" not found in defaults file!\n", keyword);
}

// Prints the values in effect for keywords the file did not set. It has to run before
// read_configuration clamps and swaps, otherwise adjusted values would be shown as defaults.
void report_not_found(const VK_INSTANCE_CONFIG* config, const Found& found) {
  if (!found.temp) {
    report_missing("TEMP");
    VKS_message(vak::MsgLevel::kWarning, "WARNING: Setting %s to \"%s\"\n", "TEMP", config->tmp_path);
  }
  for (const char* keyword : kNumericReportOrder) {
    const size_t i = numeric_index(keyword);
    if (found.numeric[i]) continue;
    report_missing(keyword);
    // The value here is not the default, so the message has to name its real source.
    if (std::string_view(keyword) == "MINBUFOBJECTS" && found.maxbufcount)
      VKS_message(vak::MsgLevel::kWarning, "WARNING: taking value %d from obsolete parameter \"%s\"\n",
                  config->minbufobjects, "MAXBUFCOUNT");
    else
      VKS_message(vak::MsgLevel::kWarning, "WARNING: Setting %s to \"%d\"\n", keyword,
                  config->*kNumeric[i].field);
  }
  for (size_t b = 0; b < std::size(kBoolean); ++b) {
    if (found.boolean[b]) continue;
    report_missing(kBoolean[b].keyword);
    VKS_message(vak::MsgLevel::kWarning, "WARNING: Setting %s to \"%s\"\n", kBoolean[b].keyword,
                kBoolean[b].default_value ? "TRUE" : "FALSE");
  }
  // MAXTIMEDIFF is absent from the ordered list and gets its turn here, after the booleans.
  const size_t diff = numeric_index("MAXTIMEDIFF");
  if (!found.numeric[diff]) {
    report_missing("MAXTIMEDIFF");
    VKS_message(vak::MsgLevel::kWarning, "WARNING: Setting %s to \"%d\"\n", "MAXTIMEDIFF",
                config->maxtimediff);
  }
  // Checked even when both keywords were found. Setting LAYERS to 2000 and leaving REGISTRATIONS
  // at 1000 triggers it, but the values are kept and reading goes on.
  if (config->layers > config->registrations) {
    VKS_message(vak::MsgLevel::kWarning, "WARNING: LAYERS (%d) is larger than REGISTRATIONS (%d)!\n",
                config->layers, config->registrations);
    VKS_message(vak::MsgLevel::kWarning, "WARNING: Every layer requires a registration number!\n");
  }
}

}  // namespace

// Fills the record in layers: built-in defaults, then the environment for the paths, then the
// file, and finally range corrections. The caller must have set home_path, at least to an empty
// string, because its content is examined. Failure can leave the record partly or wholly filled.
int read_configuration(VK_INSTANCE_CONFIG* config, int quiet) {
  if (config == nullptr) return vak::VK_FAILURE;
  for (const auto& k : kNumeric) config->*k.field = k.default_value;
  for (const auto& b : kBoolean) config->*b.field = b.default_value;

  config->tmp_path[0] = '\0';
  for (const char* name : {"VAKTMP", "TEMP", "TMP"}) {
    const char* value = VKS_getenv(name);
    // A value too long for the field is passed over and the next variable is tried. An empty one
    // ends the search and leads to the default directory below.
    if (value != nullptr && copy_path(config->tmp_path, value)) break;
  }
  if (config->tmp_path[0] == '\0') copy_path(config->tmp_path, kDefaultTempDirectory);

  // A field with no terminator within its size cannot be used as a string, so it is treated as
  // empty.
  if (strnlen(config->home_path, kInstancePathSize) == kInstancePathSize) config->home_path[0] = '\0';
  // A home path supplied by the caller takes precedence; VAKHOME is consulted just when there is
  // none.
  if (config->home_path[0] == '\0') {
    const char* home = VKS_getenv("VAKHOME");
    if (home == nullptr || !copy_path(config->home_path, home)) {
      config->home_path[0] = '\0';
      return vak::VK_FAILURE;
    }
  }

  const std::string file_name = std::string(config->home_path) + "/etc/portierd.defs";
  std::ifstream file(file_name);
  // An unreadable file is no failure: the call succeeds with the defaults and the environment's
  // temp path. The messages appear whatever quiet says, and the corrections further down are not
  // reached.
  if (!file) {
    VKS_message(vak::MsgLevel::kError, "%s: %s", "OPEN", std::strerror(errno));
    VKS_message(vak::MsgLevel::kWarning, "Warning: Couldn't open %s file.\n", file_name.c_str());
    VKS_message(vak::MsgLevel::kWarning, "Using default values.\n");
    return 0;
  }

  Found found;
  std::string line;
  while (std::getline(file, line)) {
    // getline removes the "\n" but leaves the "\r" of a Windows line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    apply_line(config, line, found);
  }
  file.close();

  if (!quiet) {
    // In a quiet call without a LOGS line, log_path keeps what the caller had in it.
    if (!found.logs) std::snprintf(config->log_path, sizeof config->log_path, "%s", kUnused);
    report_not_found(config, found);
  }

  config->login_timeout = std::clamp(config->login_timeout, kLoginTimeoutMin, kLoginTimeoutMax);
  config->login_queue = std::clamp(config->login_queue, kLoginQueueMin, kLoginQueueMax);
  config->maxshapepoints = std::clamp(config->maxshapepoints, kMaxShapePointsMin, kMaxShapePointsMax);
  // The lower limits come before the swap, so both sizes are at least 4096 whichever way round
  // they end up. A too small maximum becomes 12288 rather than 4096.
  if (config->minbufsize < 4096) config->minbufsize = 4096;
  if (config->maxbufsize < 4096) config->maxbufsize = 12288;
  // Raising one keyword alone can invert the pair: MINBUFSIZE 65536 with the default maximum of
  // 32768 ends as 32768 and 65536.
  if (config->maxbufsize < config->minbufsize) std::swap(config->minbufsize, config->maxbufsize);

  // Added in 64 bits, because two int32 values near their limit would overflow an int. The
  // defaults give 400000 + 50000 = 450000.
  const long long array_bytes = static_cast<long long>(config->shapeptsbufsize) + config->attrbufsize;
  // The excess makes the call fail just when it is not quiet; a quiet call returns 0 with the
  // sizes as they were read.
  if (array_bytes > config->maxarraybytes && !quiet) {
    VKS_message(vak::MsgLevel::kError, "\nERROR: Invalid array buffer sizes.\n");
    VKS_message(vak::MsgLevel::kError, "\t Array buffer sizes (%lld) exceed MAXARRAYBYTES(%d).\n",
                array_bytes, config->maxarraybytes);
    return vak::VK_FAILURE;
  }
  return 0;
}

// Unlike read_configuration, this replaces a home path already in the record. On failure the field
// is left empty, so an old path cannot be mistaken for a current one.
int get_home_path(VK_INSTANCE_CONFIG* config) {
  if (config == nullptr) return vak::VK_FAILURE;
  const char* home = VKS_getenv("VAKHOME");
  if (home == nullptr || !copy_path(config->home_path, home)) {
    config->home_path[0] = '\0';
    return vak::VK_FAILURE;
  }
  return 0;
}

int get_log_path(VK_INSTANCE_CONFIG* config) {
  if (config == nullptr) return vak::VK_FAILURE;
  std::snprintf(config->log_path, sizeof config->log_path, "%s", kUnused);
  return 0;
}

// Looks at VAKTMP alone, without the TEMP and TMP fallbacks of read_configuration. A missing or
// overlong value gives a warning and the default directory, and the call still succeeds.
int get_tmp_path(VK_INSTANCE_CONFIG* config) {
  if (config == nullptr) return vak::VK_FAILURE;
  const char* tmp = VKS_getenv("VAKTMP");
  if (tmp != nullptr && copy_path(config->tmp_path, tmp)) return 0;
  VKS_message(vak::MsgLevel::kWarning, "WARNING: %s: Setting temp directory to  %s\n", "VAKTMP",
              kDefaultTempDirectory);
  copy_path(config->tmp_path, kDefaultTempDirectory);
  return 0;
}

// Returns 0, an errno value when the path is null or stat fails, or VKS_PATH_REFUSED when the path
// exists but is no directory or lacks read or write permission.
int validate_path(char* path, int quiet) {
  if (path == nullptr) return EINVAL;
  const size_t length = std::strlen(path);
  // Edits the caller's buffer, so the path must be writable memory. One trailing slash is removed,
  // and the length test keeps the root "/" from becoming empty.
  if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';

  struct stat info {};
  if (::stat(path, &info) != 0) {
    // Saved before the message is written, since output calls may change errno and the caller
    // needs the reason stat gave.
    const int error = errno;
    if (!quiet) VKS_message(vak::MsgLevel::kError, "%s: %s", path, std::strerror(errno));
    return error;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (!quiet) VKS_message(vak::MsgLevel::kError, "%s, NOT A DIRECTORY!\n", path);
    return VKS_PATH_REFUSED;
  }
  if (::access(path, R_OK | W_OK) != 0) {
    if (!quiet) VKS_message(vak::MsgLevel::kError, "Insufficient access to %s\n", path);
    return VKS_PATH_REFUSED;
  }
  return 0;
}

int validate_read_only_path(char* path, int quiet) { return validate_path(path, quiet); }
