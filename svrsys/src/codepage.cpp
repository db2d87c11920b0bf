// Code pages of a connection: the machine's own code page, the decision on a
// client's code page, the byte maps of single-byte pairs, in-place conversion
// and case folding (see svrsys/codepage.h).
#include "svrsys/codepage.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "svrsys/hashtable.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

// Settles which code page the machine uses and whether a client's texts must be converted, then
// converts and case-folds them in place. The init calls look the client's name up in codepage.txt,
// apply the pair rules and, for single-byte pages, build 128-entry byte maps from two map files.
// The convert flag, converters and maps they leave in the record steer the later conversion and
// fold calls. The configured names are shared state under a mutex. A name's position in this list
// plus one is its id, so reordering it would change the ids.
const char* const kCodepageNames[kCodepageNameCount] = {
    "big5",  "tw_euc", "zh",    "sjis",  "jpn_euc", "ko",     "88591",  "88592",  "88593",  "88594",
    "88595", "88596",  "88597", "88598", "88599",   "885910", "885913", "885915", "roman8", "437",
    "850",   "851",    "852",   "855",   "857",     "860",    "861",    "862",    "863",    "864",
    "865",   "866",    "869",   "708",   "720",     "737",    "775",    "1250",   "1251",   "1252",
    "1253",  "1254",   "1255",  "1256",  "1257",    "1258",
};

namespace {

constexpr int kMapSize = 128;
constexpr int32_t kUnknownByte = '?';

std::mutex g_config_mutex;
std::optional<std::string> g_ansi;
std::optional<std::string> g_oem;

void set_head(CODEPAGE_HEAD* head, int32_t id, const char* name) {
  head->id = id;
  head->cpg_class = CODEPAGE_class_of(id);
  std::memset(head->name, 0, sizeof head->name);
  std::strncpy(head->name, name, sizeof head->name - 1);
}

const char* list_name(int32_t id) {
  if (id >= 1 && id <= kCodepageNameCount) return kCodepageNames[id - 1];
  return id == CODEPAGE_ID_TH ? "th" : "";
}

int32_t list_id(std::string_view name) {
  for (int i = 0; i < kCodepageNameCount; ++i)
    if (name == kCodepageNames[i]) return i + 1;
  return CODEPAGE_ID_UNKNOWN;
}

bool is_utf8_name(const char* value) {
  return ::strcasecmp(value, "65001") == 0 || ::strcasecmp(value, "utf8") == 0 ||
         ::strcasecmp(value, "utf-8") == 0;
}

// The id of a Windows code page number under the mapping rules below.
int32_t machine_id(long number, bool ansi) {
  switch (number) {
    case 874:
      return CODEPAGE_ID_TH;
    case 932:
      return CODEPAGE_ID_SJIS;
    case 936:
      return CODEPAGE_ID_ZH;
    case 950:
      return CODEPAGE_ID_BIG5;
    case 949:
      return CODEPAGE_ID_KO;
    default:
      break;
  }
  if (ansi) {
    // Positions in kCodepageNames: 1250 stands 38th, so 1251 gives 39 and 1258 gives 46. A number
    // outside the run, 0 included, falls to 1252.
    if (number >= 1250 && number <= 1258 && number != 1252) return static_cast<int32_t>(38 + (number - 1250));
    return CODEPAGE_ID_1252;
  }
  // The order must match kCodepageNames from its 21st entry on: 850 gives 21 and 869 gives 33. The
  // next array continues at 34 with 708.
  static constexpr long kOem[] = {850, 851, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869};
  for (int i = 0; i < 13; ++i)
    if (kOem[i] == number) return 21 + i;
  static constexpr long kArabicBaltic[] = {708, 720, 737, 775};
  for (int i = 0; i < 4; ++i)
    if (kArabicBaltic[i] == number) return 34 + i;
  return 20;  // "437"
}

std::string home_codepage_dir() {
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/locale/codepage";
}

void print_open_error() { VKS_message(vak::MsgLevel::kError, "OPEN: %s\n", std::strerror(errno)); }

// Names that may form a file name under the code-page folder.
bool safe_file_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// Finds the client's code page in codepage.txt by its name for the DBMS kind.
int codepage_find(const char* name, int dbms_id, CODEPAGE_HEAD* peer) {
  const std::string dir = home_codepage_dir();
  if (dir.empty()) return vak::VK_NO_CPG_DIRECTORY;
  std::ifstream file(dir + "/codepage.txt");
  if (!file) {
    print_open_error();
    return vak::VK_NO_CPG_DIRECTORY;
  }
  // Set before the DBMS kind is checked or a line is read, so an unsupported kind or an unlisted
  // name still answers 0 with an unknown peer, which codepage_check_pair takes as no conversion.
  set_head(peer, CODEPAGE_ID_UNKNOWN, "");
  if (dbms_id < 1 || dbms_id > 6) return 0;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    // A usable line has seven words: the code page's own name, then its name for each of the DBMS
    // kinds 1 to 6, so dbms_id indexes the words directly. Shorter lines are skipped and further
    // words ignored.
    for (std::string word; w.size() < 7 && words >> word;) w.push_back(word);
    if (w.size() < 7) continue;
    if (::strcasecmp(w[static_cast<size_t>(dbms_id)].c_str(), name) != 0) continue;
    const int32_t id = list_id(w[0]);
    set_head(peer, id, w[0].substr(0, sizeof peer->name - 1).c_str());
    if (id == CODEPAGE_ID_UNKNOWN) peer->cpg_class = CODEPAGE_CLASS_DOUBLE;
    return 0;
  }
  return 0;
}

bool named(const CODEPAGE_HEAD& head, const char* name) { return std::strcmp(head.name, name) == 0; }

// Decides whether texts must be converted between the own code page and the
// client's; sets record->peer and record->convert.
int codepage_check_pair(const char* client_name, CODEPAGE_INFO* record, int dbms_id) {
  // Only the part after the last dot counts, so "a.b" is looked up as "b"; a name without a dot is
  // used whole.
  const char* dot = std::strrchr(client_name, '.');
  const char* name = dot != nullptr ? dot + 1 : client_name;
  record->convert = 0;
  if (codepage_find(name, dbms_id, &record->peer) != 0) return vak::VK_NO_CPG_DIRECTORY;

  const CODEPAGE_HEAD& own = record->own;
  const CODEPAGE_HEAD& peer = record->peer;
  if (peer.id == CODEPAGE_ID_UNKNOWN || peer.id == own.id) return 0;
  if (named(own, kCodepageUtf8Name)) return 0;  // a UTF-8 server never converts

  // The chain goes by the peer first. A multibyte peer converts only with its partner (big5 with
  // tw_euc, sjis with jpn_euc), zh and ko never. So when the own page is single-byte and convert
  // stays true, the peer is single-byte too, which prepare relies on when it builds byte maps.
  bool convert = true;
  if (named(peer, "big5"))
    convert = named(own, "tw_euc");
  else if (named(peer, "tw_euc"))
    convert = named(own, "big5");
  else if (named(peer, "sjis"))
    convert = named(own, "jpn_euc");
  else if (named(peer, "jpn_euc"))
    convert = named(own, "sjis");
  else if (named(peer, "zh") || named(peer, "ko"))
    convert = false;
  else if (named(peer, "88591") && named(own, "1252"))
    convert = false;
  else if (named(peer, "1252") && named(own, "88591"))
    convert = false;
  // A multibyte own code page converts only with its partner above: there is
  // no byte map of a multibyte code page to any other.
  else if (own.cpg_class != CODEPAGE_CLASS_SINGLE)
    convert = false;
  record->convert = convert ? 1 : 0;
  return 0;
}

// One line of a map file. An empty unicode_word marks a byte without a character, which
// codepage_load_map skips on both sides.
struct MapLine {
  std::string byte_word;     // two characters
  std::string unicode_word;  // four characters, lower case
};

bool is_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return !s.empty();
}

// Up to 128 lines of a map file; nothing when it cannot be opened. A line
// that is not "XX UUUU" or carries FFFD stands for an undefined byte (an
// empty unicode word).
std::optional<std::vector<MapLine>> read_map_file(const std::string& dir, const char* name) {
  if (!safe_file_name(name)) {
    errno = ENOENT;
    print_open_error();
    return std::nullopt;
  }
  std::ifstream file(dir + "/" + name + ".txt");
  if (!file) {
    print_open_error();
    return std::nullopt;
  }
  std::vector<MapLine> lines;
  std::string line;
  while (lines.size() < kMapSize && std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string byte_word, unicode_word;
    words >> byte_word >> unicode_word;
    MapLine entry;
    entry.byte_word = byte_word.substr(0, 2);
    entry.unicode_word = unicode_word.substr(0, 4);
    // Folded so that "00E9" in one file and "00e9" in the other give the same lookup key.
    for (char& c : entry.unicode_word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!is_hex(entry.byte_word) || entry.unicode_word.size() != 4 || !is_hex(entry.unicode_word) ||
        entry.unicode_word == "fffd")
      entry.unicode_word.clear();
    // Undefined lines are stored too: codepage_load_map takes line i of the source as byte 0x80 +
    // i, so dropping one would shift the bytes after it. Blank and # lines hold no place.
    lines.push_back(std::move(entry));
  }
  return lines;
}

// A temporary file named from TEMP and the prefix "vak", made with mode 0600.
std::string make_temp_path() {
  const char* dir = std::getenv("TEMP");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string path = std::string(dir) + "/vakXXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// Builds map: entry i is code page B's byte for code page A's byte 0x80 + i,
// '?' where B lacks the character. False when a file or the temporary table
// is missing.
bool codepage_load_map(const char* from, const char* to, int32_t* map) {
  const std::string dir = home_codepage_dir();
  const auto target = read_map_file(dir, to);
  if (!target) return false;

  const std::string path = make_temp_path();
  if (path.empty()) return false;
  vak::HashTablePtr table(htopen(path.c_str(), 1, 4, 6, 180));
  if (!table) {
    ::unlink(path.c_str());
    return false;
  }
  for (const MapLine& line : *target) {
    if (line.unicode_word.empty()) continue;
    char record[6];
    std::memcpy(record, line.unicode_word.data(), 4);
    std::memcpy(record + 4, line.byte_word.data(), 2);
    if (htsearch(table.get(), record, HT_INSERT) == -1) return false;  // full; a repeat keeps the first
  }

  const auto source = read_map_file(dir, from);
  if (!source) return false;
  for (int i = 0; i < kMapSize; ++i) {
    map[i] = kUnknownByte;
    if (static_cast<size_t>(i) >= source->size()) continue;
    const MapLine& line = (*source)[static_cast<size_t>(i)];
    if (line.unicode_word.empty()) continue;
    char record[7] = {};
    std::memcpy(record, line.unicode_word.data(), 4);
    // A hit puts the stored entry into record, so the two digits after the key are the target's
    // byte; the seventh position terminates them for strtol.
    if (htsearch(table.get(), record, HT_FIRST) > 0) {
      record[6] = '\0';
      map[i] = static_cast<int32_t>(std::strtol(record + 4, nullptr, 16));
    }
  }
  return true;
}

// The own page alone decides, which is enough because codepage_check_pair turns convert on for a
// multibyte own page only with its one partner. In the default case both directions share one
// function and differ in the map that convert_counted hands over.
void install_converters(CODEPAGE_INFO* record, bool to_native_too) {
  switch (record->own.id) {
    case CODEPAGE_ID_BIG5:
      record->to_client = CODEPAGE_convert_big5_to_euctw;
      record->to_native = CODEPAGE_convert_euctw_to_big5;
      break;
    case CODEPAGE_ID_TW_EUC:
      record->to_client = CODEPAGE_convert_euctw_to_big5;
      record->to_native = CODEPAGE_convert_big5_to_euctw;
      break;
    case CODEPAGE_ID_SJIS:
      record->to_client = CODEPAGE_convert_sjis_to_euc;
      record->to_native = CODEPAGE_convert_euc_to_sjis;
      break;
    case CODEPAGE_ID_JPN_EUC:
      record->to_client = CODEPAGE_convert_euc_to_sjis;
      record->to_native = CODEPAGE_convert_sjis_to_euc;
      break;
    default:
      record->to_client = CODEPAGE_convert_bytemap;
      // The listener has no to-native map: it never converts that way.
      record->to_native = to_native_too ? CODEPAGE_convert_bytemap : nullptr;
      break;
  }
}

void clear_conversion(CODEPAGE_INFO* record) {
  set_head(&record->peer, CODEPAGE_ID_UNKNOWN, "");
  record->convert = 0;
  for (int i = 0; i < kMapSize; ++i) {
    record->to_native_map[i] = kUnknownByte;
    record->to_client_map[i] = kUnknownByte;
  }
  record->to_client = nullptr;
  record->to_native = nullptr;
}

// Starts from a cleared record, so a null client name or a failure leaves convert at 0 and texts
// pass unchanged. With both set, the to-native map is required too. The converters go in last,
// once the needed maps have loaded.
int prepare(const char* client_cpg, int dbms_id, CODEPAGE_INFO* record, bool both) {
  clear_conversion(record);
  if (client_cpg == nullptr) return 0;
  const int rc = codepage_check_pair(client_cpg, record, dbms_id);
  if (rc != 0 || !record->convert) {
    record->convert = 0;
    return rc;
  }
  if (record->own.cpg_class == CODEPAGE_CLASS_SINGLE) {
    if (!codepage_load_map(record->own.name, record->peer.name, record->to_client_map) ||
        (both && !codepage_load_map(record->peer.name, record->own.name, record->to_native_map))) {
      record->convert = 0;
      return vak::VK_NO_CPG_CONVERSION;
    }
  }
  install_converters(record, both);
  return 0;
}

// A terminated text gives up one byte of capacity so that the terminator still fits after growth:
// "abc" in 8 bytes is converted with length 3 and capacity 7. A text that fills the buffer may use
// all of it and gets no terminator.
int convert_terminated(char* text, int buffer_size, const CODEPAGE_INFO* record, bool to_client) {
  if (text == nullptr || record == nullptr) return vak::VK_INVALID_POINTER;
  if (buffer_size <= 0) return vak::VK_INVALID_PARAM_VALUE;
  const auto size = static_cast<size_t>(buffer_size);
  const size_t length = ::strnlen(text, size);
  const bool terminated = length < size;
  size_t new_length = length;
  const int rc = to_client
                     ? CODEPAGE_tocpg_n(text, length, terminated ? size - 1 : size, record, &new_length)
                     : CODEPAGE_tonative_n(text, length, terminated ? size - 1 : size, record, &new_length);
  if (rc == 0 && terminated) text[new_length] = '\0';
  return rc;
}

int convert_counted(char* text, size_t length, size_t capacity, const CODEPAGE_INFO* record,
                    size_t* new_length, bool to_client) {
  if (text == nullptr || record == nullptr) return vak::VK_INVALID_POINTER;
  if (length > capacity) return vak::VK_INVALID_PARAM_VALUE;
  // Stored before the early return, since convert_terminated writes its terminator at this length
  // even when nothing is converted.
  if (new_length != nullptr) *new_length = length;
  if (!record->convert) return 0;
  const CODEPAGE_CONVERTER converter = to_client ? record->to_client : record->to_native;
  // Reached by a to-native call on a record that CODEPAGE_portiercpginit prepared for a
  // single-byte pair, which has no converter that way.
  if (converter == nullptr) return vak::VK_FAILURE;
  return converter(text, length, capacity, to_client ? record->to_client_map : record->to_native_map,
                   new_length);
}

// A missing record counts as single-byte. That treatment also suits UTF-8, where no byte of a
// multibyte character has the value of an ASCII letter.
bool is_single_byte(const CODEPAGE_INFO* record) {
  return record == nullptr ||
         (record->own.cpg_class != CODEPAGE_CLASS_DOUBLE && record->own.cpg_class != CODEPAGE_CLASS_EUC4);
}

// Multibyte text is walked character by character because a second byte can have the value of an
// ASCII letter, in sjis or big5 for example, and folding it would turn one character into another.
template <class Fold>
char* fold(char* text, const CODEPAGE_INFO* record, Fold fold_byte) {
  if (text == nullptr) return text;
  auto* s = reinterpret_cast<unsigned char*>(text);
  if (is_single_byte(record)) {
    for (; *s != 0; ++s) *s = fold_byte(*s);
    return text;
  }
  while (*s != 0) {
    // Reading s[1] is within the text because s[0] is not the terminator; at the last byte it
    // reads the terminator itself.
    const int lead = CODEPAGE_isleadbyte(record, s[0], s[1]);
    if (lead == 0) {
      *s = fold_byte(*s);
      ++s;
      continue;
    }
    // Skip the whole character, but never past the text's end.
    const int further = lead == 1 ? 1 : 3;
    ++s;
    for (int k = 0; k < further && *s != 0; ++k) ++s;
  }
  return text;
}

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Lead bytes are judged by the own page, so client text is first turned into that page, folded
// there and turned back. Without conversion it is folded as it stands up to its terminator, and
// buffer_size plays no part.
char* cpg_fold(char* text, int buffer_size, const CODEPAGE_INFO* record, bool to_upper) {
  if (text == nullptr) return text;
  if (record == nullptr || !record->convert || buffer_size <= 0) {
    return to_upper ? VKS_ToUpper(text, record) : VKS_ToLower(text, record);
  }
  const auto size = static_cast<size_t>(buffer_size);
  const std::string original(text, ::strnlen(text, size));
  if (CODEPAGE_tonative(text, buffer_size, record) != 0) return text;
  if (to_upper)
    VKS_ToUpper(text, record);
  else
    VKS_ToLower(text, record);
  if (CODEPAGE_tocpg(text, buffer_size, record) != 0) {
    // Back in the client's code page it no longer fits: keep the text as it came.
    std::memcpy(text, original.data(), original.size());
    if (original.size() < size) text[original.size()] = '\0';
  }
  return text;
}

}  // namespace

// tw_euc is tested first because it stands second in the name list, inside the run from big5 to ko
// that is otherwise double-byte. An id outside the run counts as single-byte.
int32_t CODEPAGE_class_of(int32_t id) {
  if (id == CODEPAGE_ID_TW_EUC) return CODEPAGE_CLASS_EUC4;
  if (id >= CODEPAGE_ID_BIG5 && id <= CODEPAGE_ID_KO) return CODEPAGE_CLASS_DOUBLE;
  return CODEPAGE_CLASS_SINGLE;
}

void CODEPAGE_configure(const char* ansi, const char* oem) {
  std::lock_guard lock(g_config_mutex);
  if (ansi != nullptr) g_ansi = ansi;
  if (oem != nullptr) g_oem = oem;
}

// The configured value comes first, then the environment variable, then the default in machine_id.
// A non-zero flag asks for the ansi setting, zero for the oem one.
void CODEPAGE_get(CODEPAGE_HEAD* head, int flag) {
  if (head == nullptr) return;
  const bool ansi = flag != 0;
  std::string value;
  {
    std::lock_guard lock(g_config_mutex);
    const auto& configured = ansi ? g_ansi : g_oem;
    if (configured) value = *configured;
  }
  if (value.empty()) {
    const char* env = std::getenv(ansi ? "VAKANSICODEPAGE" : "VAKOEMCODEPAGE");
    if (env != nullptr) value = env;
  }
  if (!value.empty() && is_utf8_name(value.c_str())) {
    // The name, not the id, marks UTF-8: codepage_check_pair compares it to switch conversion off.
    set_head(head, CODEPAGE_ID_UNKNOWN, kCodepageUtf8Name);
    head->cpg_class = CODEPAGE_CLASS_SINGLE;
    return;
  }
  char* end = nullptr;
  long number = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
  // Text that is not wholly a number counts as 0, so "850x" gives 1252 for ansi and 437 for oem.
  if (end == nullptr || *end != '\0') number = 0;
  const int32_t id = machine_id(number, ansi);
  set_head(head, id, list_name(id));
}

void CODEPAGE_get(CODEPAGE_INFO* record, int flag) {
  if (record != nullptr) CODEPAGE_get(&record->own, flag);
}

// The record's own page must already be filled, for instance by CODEPAGE_get, because preparing
// leaves it untouched. For single-byte pages only the to-client direction is made ready.
int CODEPAGE_portiercpginit(const char* client_cpg, int dbms_id, CODEPAGE_INFO* record) {
  if (record == nullptr) return vak::VK_INVALID_POINTER;
  return prepare(client_cpg, dbms_id, record, false);
}

int CODEPAGE_svrcpginit(const char* client_cpg, const CODEPAGE_HEAD* own, int dbms_id,
                        CODEPAGE_INFO* record) {
  if (record == nullptr || own == nullptr) return vak::VK_INVALID_POINTER;
  record->own = *own;
  // The name is later compared and used as a terminated text, so one that fills the field loses
  // its last byte here.
  record->own.name[sizeof record->own.name - 1] = '\0';
  return prepare(client_cpg, dbms_id, record, true);
}

int CODEPAGE_tocpg(char* text, int buffer_size, const CODEPAGE_INFO* record) {
  return convert_terminated(text, buffer_size, record, true);
}

int CODEPAGE_tonative(char* text, int buffer_size, const CODEPAGE_INFO* record) {
  return convert_terminated(text, buffer_size, record, false);
}

int CODEPAGE_tocpg_n(char* text, size_t length, size_t capacity, const CODEPAGE_INFO* record,
                     size_t* new_length) {
  return convert_counted(text, length, capacity, record, new_length, true);
}

int CODEPAGE_tonative_n(char* text, size_t length, size_t capacity, const CODEPAGE_INFO* record,
                        size_t* new_length) {
  return convert_counted(text, length, capacity, record, new_length, false);
}

// One byte becomes one byte, so the length never changes. The map needs 128 entries: byte 0xE9
// reads entry 0xE9 - 0x80 = 105, while bytes below 0x80 are kept.
int CODEPAGE_convert_bytemap(char* text, size_t length, size_t capacity, const int32_t* map,
                             size_t* out_length) {
  if (text == nullptr || map == nullptr) return vak::VK_INVALID_POINTER;
  if (length > capacity) return vak::VK_INVALID_PARAM_VALUE;
  auto* s = reinterpret_cast<unsigned char*>(text);
  for (size_t i = 0; i < length; ++i)
    if (s[i] >= 0x80) s[i] = static_cast<unsigned char>(map[s[i] - 0x80] & 0xFF);
  if (out_length != nullptr) *out_length = length;
  return 0;
}

// Answers 0 for a one-byte character, 1 for a two-byte one and 2 for a four-byte one, and fold
// steps by it. The byte must be the first of its character, since a second byte can look like a
// lead byte.
int CODEPAGE_isleadbyte(const CODEPAGE_INFO* record, unsigned char byte, unsigned char next) {
  if (byte < 0x80 || is_single_byte(record)) return 0;
  if (record->own.cpg_class == CODEPAGE_CLASS_DOUBLE) {
    if (byte >= 0xA0 && byte <= 0xDF && named(record->own, "sjis")) return 0;  // half-width katakana
    return 1;
  }
  // In this class 0x8E opens a four-byte character only before 0xA2 or 0xAE; other high bytes open
  // a two-byte one.
  if (byte == 0x8E && (next == 0xA2 || next == 0xAE)) return 2;
  return 1;
}

char* VKS_ToUpper(char* text, const CODEPAGE_INFO* record) { return fold(text, record, upper); }
char* VKS_ToLower(char* text, const CODEPAGE_INFO* record) { return fold(text, record, lower); }

// When the record converts, buffer_size must be the text's real room, as the text is rewritten
// there in both code pages.
char* VKS_CpgToUpper(char* text, int buffer_size, const CODEPAGE_INFO* record) {
  return cpg_fold(text, buffer_size, record, true);
}

char* VKS_CpgToLower(char* text, int buffer_size, const CODEPAGE_INFO* record) {
  return cpg_fold(text, buffer_size, record, false);
}
