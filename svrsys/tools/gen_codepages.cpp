// Build step: writes the instance's code-page files and the double-byte
// tables of the converters, all taken from the C library's iconv tables.
//
//   gen_codepages <codepage folder> <tables source file>
//
// Into the code-page folder: "codepage.txt" (one line per code page: its list
// name, then the names under which the six DBMS kinds know it) and one map
// file "<list name>.txt" per single-byte code page: 128 lines "XX UUUU", the
// byte and its Unicode value, in byte order from 0x80. A byte that the code
// page leaves undefined is written with the value FFFD, which the map builder
// never matches.
//
// Into the tables source: the Big5 (with the Hong Kong supplementary set) and
// CNS 11643 (planes 1, 2, 3 and 15) decoding tables, indexed as the converters
// index them, and the summary tables that encode UCS-2 back into both.
//
// Code page 720 has no iconv table; its map is kept here.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kUnmapped = 0xFFFD;

struct SingleByte {
  const char* list_name;
  const char* charset;  // iconv name; null for a table kept here
};

// Every single-byte code page of the built-in list, and "th" for the Thai
// code page of the machine.
const SingleByte kSingleByte[] = {
    {"88591", "ISO-8859-1"}, {"88592", "ISO-8859-2"},   {"88593", "ISO-8859-3"},   {"88594", "ISO-8859-4"},
    {"88595", "ISO-8859-5"}, {"88596", "ISO-8859-6"},   {"88597", "ISO-8859-7"},   {"88598", "ISO-8859-8"},
    {"88599", "ISO-8859-9"}, {"885910", "ISO-8859-10"}, {"885913", "ISO-8859-13"}, {"885915", "ISO-8859-15"},
    {"roman8", "HP-ROMAN8"}, {"437", "IBM437"},         {"850", "IBM850"},         {"851", "IBM851"},
    {"852", "IBM852"},       {"855", "IBM855"},         {"857", "IBM857"},         {"860", "IBM860"},
    {"861", "IBM861"},       {"862", "IBM862"},         {"863", "IBM863"},         {"864", "IBM864"},
    {"865", "IBM865"},       {"866", "IBM866"},         {"869", "IBM869"},         {"708", "ASMO-708"},
    {"720", nullptr},        {"737", "CP737"},          {"775", "CP775"},          {"1250", "CP1250"},
    {"1251", "CP1251"},      {"1252", "CP1252"},        {"1253", "CP1253"},        {"1254", "CP1254"},
    {"1255", "CP1255"},      {"1256", "CP1256"},        {"1257", "CP1257"},        {"1258", "CP1258"},
    {"th", "CP874"},
};

// DOS Arabic (720), bytes 0x80..0xFF; FFFD where the code page has no character.
const std::array<uint16_t, 128> kCp720 = {
    0xFFFD, 0xFFFD, 0x00E9, 0x00E2, 0xFFFD, 0x00E0, 0xFFFD, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0xFFFD, 0xFFFD, 0xFFFD,  // 88
    0xFFFD, 0x0651, 0x0652, 0x00F4, 0x00A4, 0x0640, 0x00FB, 0x00F9,  // 90
    0x0621, 0x0622, 0x0623, 0x0624, 0x00A3, 0x0625, 0x0626, 0x0627,  // 98
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,  // A0
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0636, 0x0637, 0x0638, 0x0639, 0x063A, 0x0641, 0x00B5, 0x0642,  // E0
    0x0643, 0x0644, 0x0645, 0x0646, 0x0647, 0x0648, 0x0649, 0x064A,  // E8
    0x2261, 0x064B, 0x064C, 0x064D, 0x064E, 0x064F, 0x0650, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Further names under which a client may name a code page; every code page is
// also known under its list name. The same name stands for every DBMS kind.
const std::pair<const char*, const char*> kAliases[] = {
    {"big5", "big5-hkscs"},
    {"big5", "cp950"},
    {"tw_euc", "euc-tw"},
    {"tw_euc", "euc_tw"},
    {"zh", "gb"},
    {"zh", "gb2312"},
    {"zh", "gbk"},
    {"zh", "euc_cn"},
    {"zh", "cp936"},
    {"sjis", "sjis-s"},
    {"sjis", "shift_jis"},
    {"sjis", "cp932"},
    {"jpn_euc", "ujis"},
    {"jpn_euc", "euc-jp"},
    {"jpn_euc", "euc_jp"},
    {"ko", "ksc"},
    {"ko", "euc-kr"},
    {"ko", "euc_kr"},
    {"ko", "cp949"},
    {"88591", "8859-1"},
    {"88591", "iso-8859-1"},
    {"88591", "latin1"},
    {"88591", "819"},
    {"88592", "8859-2"},
    {"88592", "iso-8859-2"},
    {"88592", "latin2"},
    {"88593", "8859-3"},
    {"88593", "iso-8859-3"},
    {"88594", "8859-4"},
    {"88594", "iso-8859-4"},
    {"88595", "8859-5"},
    {"88595", "iso-8859-5"},
    {"88596", "8859-6"},
    {"88596", "iso-8859-6"},
    {"88597", "8859-7"},
    {"88597", "iso-8859-7"},
    {"88598", "8859-8"},
    {"88598", "iso-8859-8"},
    {"88599", "8859-9"},
    {"88599", "iso-8859-9"},
    {"885910", "8859-10"},
    {"885910", "iso-8859-10"},
    {"885913", "8859-13"},
    {"885913", "iso-8859-13"},
    {"885915", "8859-15"},
    {"885915", "iso-8859-15"},
    {"885915", "latin9"},
    {"roman8", "hp-roman8"},
    {"th", "874"},
    {"th", "cp874"},
    {"utf8", "utf-8"},
};

const char* const kListNames[] = {
    "big5",  "tw_euc", "zh",    "sjis",  "jpn_euc", "ko",     "88591",  "88592",  "88593",  "88594",
    "88595", "88596",  "88597", "88598", "88599",   "885910", "885913", "885915", "roman8", "437",
    "850",   "851",    "852",   "855",   "857",     "860",    "861",    "862",    "863",    "864",
    "865",   "866",    "869",   "708",   "720",     "737",    "775",    "1250",   "1251",   "1252",
    "1253",  "1254",   "1255",  "1256",  "1257",    "1258",
};

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one whole input in a fresh state (flushing what a stateful
  // converter holds back); nothing when iconv refuses it.
  std::optional<std::string> convert(const std::string& in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string input = in;
    std::array<char, 64> out{};
    char* src = input.data();
    size_t src_left = input.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return std::nullopt;
    if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return std::nullopt;
    if (src_left != 0) return std::nullopt;
    return std::string(out.data(), out.size() - dst_left);
  }

 private:
  iconv_t cd_;
};

// One Unicode value of the basic plane, or FFFD, for the bytes in a charset.
uint16_t decode(Iconv& cd, const std::string& bytes) {
  const auto out = cd.convert(bytes);
  if (!out || out->size() != 4) return kUnmapped;  // not exactly one character
  const auto* u = reinterpret_cast<const unsigned char*>(out->data());
  const uint32_t value = u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24;
  return value > 0xFFFF ? kUnmapped : static_cast<uint16_t>(value);
}

std::optional<std::string> encode(Iconv& cd, uint16_t value) {
  std::string in(4, '\0');
  in[0] = static_cast<char>(value & 0xFF);
  in[1] = static_cast<char>(value >> 8);
  return cd.convert(in);
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "gen_codepages: cannot write " << path << "\n";
    return false;
  }
  return true;
}

bool write_maps(const std::string& dir) {
  for (const SingleByte& cp : kSingleByte) {
    std::array<uint16_t, 128> map{};
    if (cp.charset == nullptr) {
      map = kCp720;
    } else {
      Iconv cd("UTF-32LE", cp.charset);
      if (!cd.ok()) {
        std::cerr << "gen_codepages: iconv lacks " << cp.charset << "\n";
        return false;
      }
      for (int i = 0; i < 128; ++i) map[i] = decode(cd, std::string(1, static_cast<char>(0x80 + i)));
    }
    std::string text;
    char line[16];
    for (int i = 0; i < 128; ++i) {
      std::snprintf(line, sizeof line, "%02X %04X\n", 0x80 + i, map[i]);
      text += line;
    }
    if (!write_file(dir + "/" + cp.list_name + ".txt", text)) return false;
  }

  std::string text =
      "# Code pages: the list name, then the names under which the DBMS kinds 1 to 6\n"
      "# know it. Generated at build time.\n";
  auto line = [&](const std::string& list_name, const std::string& name) {
    text += list_name;
    for (int d = 1; d <= 6; ++d) text += " " + name;
    text += "\n";
  };
  for (const char* name : kListNames) line(name, name);
  line("th", "th");
  line("utf8", "utf8");
  for (const auto& [list_name, alias] : kAliases) line(list_name, alias);
  return write_file(dir + "/codepage.txt", text);
}

// ---- double-byte tables -------------------------------------------------

struct Range {
  uint16_t first;
  uint16_t last;
};

const Range kBig5Ranges[] = {{0x0000, 0x045F}, {0x1E00, 0x1ECF}, {0x2000, 0x22BF}, {0x2400, 0x264F},
                             {0x2E00, 0x2EEF}, {0x3000, 0x9FAF}, {0xE000, 0xEEBF}, {0xF300, 0xF7EF},
                             {0xFA00, 0xFA0F}, {0xFE00, 0xFFEF}};
const Range kCnsRanges[] = {{0x0000, 0x045F}, {0x1E00, 0x1ECF}, {0x2000, 0x22BF}, {0x2400, 0x273F},
                            {0x2E00, 0x9FAF}, {0xE000, 0xEEBF}, {0xF300, 0xF7EF}, {0xFE00, 0xFFEF}};

void emit_array(std::ostringstream& out, const char* type, const std::string& name,
                const std::vector<uint32_t>& values) {
  for (uint32_t v : values)
    if (v > 0xFFFF) throw std::runtime_error("gen_codepages: a table value exceeds 16 bits: " + name);
  out << "extern const " << type << " " << name << "[" << values.size() << "];\n";
  out << "const " << type << " " << name << "[" << values.size() << "] = {";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 12 == 0) out << "\n ";
    out << " 0x" << std::hex << values[i] << std::dec << ",";
  }
  out << "\n};\n\n";
}

// Emits the summary tables that encode UCS-2 through code(u), which gives
// the code of u or nothing.
template <class CodeOf>
void emit_encoder(std::ostringstream& out, const std::string& prefix, const Range* ranges, size_t count,
                  CodeOf code_of) {
  std::vector<uint32_t> range_values;  // first, last, first page, per range
  std::vector<uint32_t> pages;         // index, mask, per 16 code points
  std::vector<uint32_t> codes;
  for (size_t r = 0; r < count; ++r) {
    range_values.push_back(ranges[r].first);
    range_values.push_back(ranges[r].last);
    range_values.push_back(static_cast<uint32_t>(pages.size() / 2));
    for (uint32_t base = ranges[r].first; base <= ranges[r].last; base += 16) {
      uint32_t mask = 0;
      const auto index = static_cast<uint32_t>(codes.size());
      for (uint32_t k = 0; k < 16; ++k) {
        const auto code = code_of(static_cast<uint16_t>(base + k));
        if (!code) continue;
        mask |= 1u << k;
        codes.push_back(*code);
      }
      pages.push_back(index);
      pages.push_back(mask);
    }
  }
  emit_array(out, "uint16_t", prefix + "_ranges", range_values);
  emit_array(out, "uint16_t", prefix + "_pages", pages);
  emit_array(out, "uint16_t", prefix + "_codes", codes);
}

bool write_tables(const std::string& path) {
  Iconv big5_in("UTF-32LE", "BIG5-HKSCS");
  Iconv big5_out("BIG5-HKSCS", "UTF-32LE");
  Iconv cns_in("UTF-32LE", "EUC-TW");
  Iconv cns_out("EUC-TW", "UTF-32LE");
  if (!big5_in.ok() || !big5_out.ok() || !cns_in.ok() || !cns_out.ok()) {
    std::cerr << "gen_codepages: iconv lacks BIG5-HKSCS or EUC-TW\n";
    return false;
  }

  std::ostringstream out;
  out << "// Generated at build time from the C library's iconv tables. Do not edit.\n"
         "#include <cstdint>\n\nnamespace vak::cpgtab {\n\n";

  // Big5: index (lead - 0x88) * 157 + trail offset, 0 .. 18682.
  std::vector<uint32_t> big5(18683, kUnmapped);
  for (uint32_t index = 0; index < big5.size(); ++index) {
    if (index > 626 && index < 817) continue;
    const uint32_t lead = 0x88 + index / 157;
    const uint32_t cell = index % 157;
    const uint32_t trail = cell < 63 ? 0x40 + cell : 0x62 + cell;
    const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
    big5[index] = decode(big5_in, bytes);
  }
  emit_array(out, "uint16_t", "big5_to_ucs", big5);

  // CNS 11643 planes, index (row - 0x21) * 94 + (cell - 0x21). iconv reaches
  // plane 15 through the plane byte 0xAF.
  struct Plane {
    const char* name;
    int plane_byte;  // 0 for plane 1 (two bytes)
    size_t size;
  };
  const Plane planes[] = {{"cns_plane1", 0, 8691},
                          {"cns_plane2", 0xA2, 7650},
                          {"cns_plane3", 0xA3, 6147},
                          {"cns_plane15", 0xAF, 6170}};
  for (const Plane& plane : planes) {
    std::vector<uint32_t> values(plane.size, kUnmapped);
    for (size_t index = 0; index < plane.size; ++index) {
      std::string bytes;
      if (plane.plane_byte != 0) {
        bytes += static_cast<char>(0x8E);
        bytes += static_cast<char>(plane.plane_byte);
      }
      bytes += static_cast<char>(0xA1 + index / 94);
      bytes += static_cast<char>(0xA1 + index % 94);
      values[index] = decode(cns_in, bytes);
    }
    emit_array(out, "uint16_t", plane.name, values);
  }

  emit_encoder(out, "big5", kBig5Ranges, std::size(kBig5Ranges), [&](uint16_t u) -> std::optional<uint32_t> {
    if (u < 0x80 || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
    const auto bytes = encode(big5_out, u);
    if (!bytes || bytes->size() != 2) return std::nullopt;
    const uint32_t lead = static_cast<unsigned char>((*bytes)[0]);
    const uint32_t trail = static_cast<unsigned char>((*bytes)[1]);
    // Only codes that the decoder's index ranges reach.
    if (lead < 0x88 || lead > 0xFE) return std::nullopt;
    uint32_t cell = 0;
    if (trail >= 0x40 && trail <= 0x7E)
      cell = trail - 0x40;
    else if (trail >= 0xA1 && trail <= 0xFE)
      cell = trail - 0x62;
    else
      return std::nullopt;
    const uint32_t index = (lead - 0x88) * 157 + cell;
    if (index > 626 && index < 817) return std::nullopt;
    return lead << 8 | trail;
  });
  emit_encoder(out, "cns", kCnsRanges, std::size(kCnsRanges), [&](uint16_t u) -> std::optional<uint32_t> {
    if (u < 0x80 || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
    const auto bytes = encode(cns_out, u);
    if (!bytes) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
    if (bytes->size() == 2) return static_cast<uint32_t>((b[0] & 0x7F) << 8 | (b[1] & 0x7F));
    if (bytes->size() != 4 || b[0] != 0x8E) return std::nullopt;
    const uint32_t row = b[2] & 0x7F;
    const uint32_t cell = b[3] & 0x7F;
    switch (b[1]) {  // the plane goes into the top bits
      case 0xA1:
        return row << 8 | cell;
      case 0xA2:
        return row << 8 | cell | 0x80;
      case 0xA3:
        return (row | 0x80) << 8 | cell;
      case 0xAF:
        return (row | 0x80) << 8 | cell | 0x80;
      default:
        return std::nullopt;
    }
  });
  out << "}  // namespace vak::cpgtab\n";
  return write_file(path, out.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_codepages <codepage folder> <tables source file>\n";
    return 2;
  }
  if (!write_maps(argv[1])) return 1;
  if (!write_tables(argv[2])) return 1;
  return 0;
}
