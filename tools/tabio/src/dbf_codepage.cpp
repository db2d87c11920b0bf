/*
 * Finds the code page of a dBASE table's text and converts between it and UTF-8.
 * dbf_file_code_page tries a .cpg file beside the table first, then the header's language byte,
 * and yields a name of the kind DbfTextCodec::open takes. The codec holds one iconv handle for
 * each direction; to_file and from_file convert a text whole or hand back the character or byte
 * that stopped them, which dbf_character_name can put into words. Conversion moves state inside
 * the handles, so one codec must not serve two threads at once.
 */
#include "tabio/dbf_codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <utility>

#include <sys/stat.h>

namespace {

// The language bytes of the dBASE language drivers and the code page each
// names. Kamenicky (895) and Mazovia (620), which the C library does not
// convert, are left out: a file naming them takes ASCII texts only.
struct Language {
  std::uint8_t byte;
  const char* code_page;
};

constexpr Language kLanguages[] = {
    {1, "CP437"},       {2, "CP850"},    {3, "CP1252"},    {4, "MACINTOSH"},
    {8, "CP865"},       {10, "CP850"},   {11, "CP437"},    {13, "CP437"},
    {14, "CP850"},      {15, "CP437"},   {16, "CP850"},    {17, "CP437"},
    {18, "CP850"},      {19, "CP932"},   {20, "CP850"},    {21, "CP437"},
    {22, "CP850"},      {23, "CP865"},   {24, "CP437"},    {25, "CP437"},
    {26, "CP850"},      {27, "CP437"},   {28, "CP863"},    {29, "CP850"},
    {31, "CP852"},      {34, "CP852"},   {35, "CP852"},    {36, "CP860"},
    {37, "CP850"},      {38, "CP866"},   {55, "CP850"},    {64, "CP852"},
    {77, "CP936"},      {78, "CP949"},   {79, "CP950"},    {80, "CP874"},
    {87, "ISO-8859-1"}, {88, "CP1252"},  {89, "CP1252"},   {100, "CP852"},
    {101, "CP866"},     {102, "CP865"},  {103, "CP861"},   {106, "CP737"},
    {107, "CP857"},     {108, "CP863"},  {120, "CP950"},   {121, "CP949"},
    {122, "CP936"},     {123, "CP932"},  {124, "CP874"},   {134, "CP737"},
    {135, "CP852"},     {136, "CP857"},  {150, "CP10007"}, {151, "MAC-CENTRALEUROPE"},
    {200, "CP1250"},    {201, "CP1251"}, {202, "CP1254"},  {203, "CP1253"},
    {204, "CP1257"},
};

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool all_digits(const std::string& text) {
  // Six digits at most, so std::stol on an accepted text cannot overflow.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

iconv_t handle_of(void* p) { return static_cast<iconv_t>(p); }

// The length of the UTF-8 character that starts with `lead` (1 for a byte
// that starts none).
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Leads from 0xF5 up also reach this line and count as 1, as do 0x80 to 0xC1 below: none of them
  // starts a valid UTF-8 character.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Converts `text` whole with `cd`: true, or false with *at the offset of
// the first byte that could not be converted.
bool convert(iconv_t cd, std::string_view text, std::string* out, size_t* at) {
  // A refused text can leave the handle in a shifted state, which would spoil the next conversion.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial state
  out->clear();
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  std::string block(text.size() * 4 + 16, '\0');
  // The text, a block at a time; then the shift back to the initial state
  // of the code pages that have one.
  for (bool text_done = false;;) {
    char* next = block.data();
    size_t room = block.size();
    const size_t n =
        text_done ? iconv(cd, nullptr, nullptr, &next, &room) : iconv(cd, &in, &in_left, &next, &room);
    out->append(block.data(), block.size() - room);
    if (n != static_cast<size_t>(-1)) {
      if (text_done) return true;
      text_done = true;
      continue;
    }
    // iconv has moved in and in_left past what it converted, so the next round resumes there with
    // an empty block.
    if (errno == E2BIG) continue;  // the block is full: the rest in the next
    *at = text_done ? text.size() : static_cast<size_t>(in - text.data());
    return false;
  }
}

bool failed(iconv_t cd) { return cd == reinterpret_cast<iconv_t>(-1); }

}  // namespace

std::string dbf_language_code_page(std::uint8_t language) {
  for (const Language& l : kLanguages)
    if (l.byte == language) return l.code_page;
  return std::string();
}

// Turns the content of a .cpg file into a name for iconv. "1252" becomes "CP1252", "8859-1" and
// "88591" both become "ISO-8859-1", and "LDID/87" goes through the language table to "ISO-8859-1".
// What fits no pattern comes back trimmed but otherwise as written. An LDID byte missing from the
// table gives an empty string.
std::string dbf_cpg_code_page(std::string_view text) {
  const std::string name = trimmed(text);
  const std::string key = upper(name);
  if (key == "UTF-8" || key == "UTF8" || key == "65001") return "UTF-8";
  if (key.rfind("LDID/", 0) == 0) {
    const std::string number = key.substr(5);
    if (!all_digits(number)) return name;
    const long byte = std::stol(number);
    return byte >= 0 && byte <= 255 ? dbf_language_code_page(static_cast<std::uint8_t>(byte)) : name;
  }
  if (key.rfind("8859", 0) == 0) {
    std::string part = key.substr(4);
    if (!part.empty() && (part[0] == '-' || part[0] == '_')) part.erase(0, 1);
    if (all_digits(part)) return "ISO-8859-" + part;
  }
  if (all_digits(key)) {
    const long number = std::stol(key);
    if ((number >= 437 && number <= 950) || (number >= 1250 && number <= 1258) ||
        (number >= 10000 && number <= 10082))
      return "CP" + key;
    return name;
  }
  return name;
}

std::string dbf_code_page_file(const std::string& path) {
  // Searching for both characters at once tells an extension from a dot in a folder name:
  // "a.b/roads" stops at the slash and becomes "a.b/roads.cpg", while "a.b/roads.dbf" loses its
  // extension first.
  const std::size_t dot = path.find_last_of("./");
  const bool extension = dot != std::string::npos && path[dot] == '.';
  return (extension ? path.substr(0, dot) : path) + ".cpg";
}

// False means that a .cpg file is there but could not be read; finding no code page is still true,
// with named left as DbfCodePageOrigin{} sets it. A language byte missing from the table sets
// named with an empty name, so callers can tell an unknown code page from none.
bool dbf_file_code_page(const std::string& path, std::uint8_t language, DbfCodePageOrigin* out) {
  *out = DbfCodePageOrigin{};
  const std::string cpg = dbf_code_page_file(path);
  struct stat st {};
  if (::stat(cpg.c_str(), &st) == 0) {
    std::ifstream in(cpg, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    const std::string named = trimmed(text.str().substr(0, 256));
    // A blank .cpg file names nothing, so the language byte decides.
    if (!named.empty()) {
      out->name = dbf_cpg_code_page(named);
      out->origin = "code-page file " + cpg + " (\"" + named + "\")";
      out->named = true;
      return true;
    }
  }
  if (language != 0) {
    out->name = dbf_language_code_page(language);
    char origin[48];
    std::snprintf(origin, sizeof origin, "language byte %u (0x%02X)", static_cast<unsigned>(language),
                  static_cast<unsigned>(language));
    out->origin = origin;
    out->named = true;
  }
  return true;
}

DbfTextCodec::DbfTextCodec(std::string name, std::string origin)
    : name_(std::move(name)), origin_(std::move(origin)) {}

DbfTextCodec::~DbfTextCodec() {
  if (to_ != nullptr) iconv_close(handle_of(to_));
  if (from_ != nullptr) iconv_close(handle_of(from_));
}

// Null means that memory ran out. An empty name, or one iconv does not know, still gives a codec,
// so callers must not take a non-null result as proof that the name was usable.
std::shared_ptr<DbfTextCodec> DbfTextCodec::open(const std::string& name, const std::string& origin) {
  std::shared_ptr<DbfTextCodec> codec;
  try {
    codec.reset(new DbfTextCodec(name, origin));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (name.empty()) return codec;
  // iconv_open takes the target first: to writes the code page, from reads it.
  const iconv_t to = iconv_open(name.c_str(), "UTF-8");
  const iconv_t from = iconv_open("UTF-8", name.c_str());
  if (failed(to) || failed(from)) {
    if (!failed(to)) iconv_close(to);
    if (!failed(from)) iconv_close(from);
    return codec;  // not known: ASCII only
  }
  codec->to_ = to;
  codec->from_ = from;
  return codec;
}

bool DbfTextCodec::convert_whole(void* cd, std::string_view text, std::string* out, size_t* at) const {
  if (known()) return convert(handle_of(cd), text, out, at);
  // Not known: ASCII only.
  for (*at = 0; *at < text.size(); ++*at)
    if (static_cast<unsigned char>(text[*at]) >= 0x80) return false;
  *out = std::string(text);
  return true;
}

// On failure the refused character is kept in refused_ and, if asked for, copied to *refused. It
// is empty when the text itself converted but the closing shift did not. *out may then hold the
// part converted so far.
bool DbfTextCodec::to_file(std::string_view text, std::string* out, std::string* refused) {
  size_t at = 0;
  if (convert_whole(to_, text, out, &at)) return true;
  const size_t n = at < text.size() ? utf8_length(static_cast<unsigned char>(text[at])) : 0;
  refused_ = std::string(text.substr(at, n));
  if (refused != nullptr) *refused = refused_;
  return false;
}

bool DbfTextCodec::from_file(std::string_view bytes, std::string* out, std::string* refused) {
  size_t at = 0;
  if (convert_whole(from_, bytes, out, &at)) return true;
  // One byte, not a whole character: the bytes are in the file's code page, where UTF-8 lengths
  // mean nothing.
  refused_ = std::string(bytes.substr(at, at < bytes.size() ? 1 : 0));
  if (refused != nullptr) *refused = refused_;
  return false;
}

std::string dbf_character_name(std::string_view text) {
  if (text.empty()) return "the end of the text";
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t n = utf8_length(lead);
  char name[16];
  // A byte that starts no whole UTF-8 character is named by its value.
  const auto byte_name = [&] {
    std::snprintf(name, sizeof name, "0x%02X", static_cast<unsigned>(lead));
    return std::string(name);
  };
  if ((n == 1 && lead >= 0x80) || text.size() < n) return byte_name();
  // The mask keeps the payload bits of the lead byte, 0x1F for two bytes, 0x0F for three and 0x07
  // for four. For C3 A9 the lead gives 3, then 3 << 6 | 0x29 is 0xE9, named U+00E9.
  unsigned long code = n == 1 ? lead : (lead & (0xFFu >> (n + 1)));
  for (size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return byte_name();
    code = (code << 6) | (c & 0x3F);
  }
  std::snprintf(name, sizeof name, "U+%04lX", code);
  return name;
}
