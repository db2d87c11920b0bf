// Code pages: the machine's code page, pair decisions, byte maps built from
// the generated files, the double-byte converters and case folding.
#include "svrsys/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace {

// Scratch folders go under VAK_TEST_TMP (set by the test script) or /tmp.
std::filesystem::path test_base() {
  // An empty VAK_TEST_TMP counts as unset.
  const char* base = std::getenv("VAK_TEST_TMP");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// A home whose locale/codepage folder holds the code-page list and the map files that the tests
// read.
const std::string kHome = VAK_TEST_CODEPAGE_HOME;

// Gives each test a folder of its own as TEMP and points VAKHOME at the real code-page files. Both
// variables are set again before every test, so a test may unset or redirect VAKHOME without harm
// to the next one.
class CodepageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps apart runs of the same test that go on at the same time.
    temp_ = test_base() / ("cpg_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(temp_);
    ::setenv("VAKHOME", kHome.c_str(), 1);
    ::setenv("TEMP", temp_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(temp_); }

  // A worker's record for a server of code page `own` and a client `client`.
  CODEPAGE_INFO worker(const char* own, const char* client, int expected_rc = 0) {
    // The id is the name's place in kCodepageNames plus one, so "sjis" with id 4 sits at index 3.
    // A name that is not in the list leaves id 0. The class is looked up from the id and so has to
    // come after the loop.
    CODEPAGE_INFO record{};
    CODEPAGE_HEAD head{};
    head.id = 0;
    for (int i = 0; i < kCodepageNameCount; ++i)
      if (std::strcmp(kCodepageNames[i], own) == 0) head.id = i + 1;
    head.cpg_class = CODEPAGE_class_of(head.id);
    // The copy stops one byte short, and the last byte is still zero from the initialisation, so
    // the name is terminated.
    std::strncpy(head.name, own, sizeof head.name - 1);
    EXPECT_EQ(CODEPAGE_svrcpginit(client, &head, 2, &record), expected_rc) << own << " " << client;
    return record;
  }

  std::filesystem::path temp_;
};

// Converts text from the server's code page to the client's. The text is padded with zeros up to
// size, which gives the converter room to grow it, and the result is read up to the first zero.
std::string to_client(const CODEPAGE_INFO& r, std::string text, int size = 64) {
  std::string buffer = text;
  buffer.resize(static_cast<size_t>(size), '\0');
  EXPECT_EQ(CODEPAGE_tocpg(buffer.data(), size, &r), 0);
  return std::string(buffer.c_str());
}

// The opposite direction of to_client, with the same padding, so one record can be checked both
// ways.
std::string to_native(const CODEPAGE_INFO& r, std::string text, int size = 64) {
  std::string buffer = text;
  buffer.resize(static_cast<size_t>(size), '\0');
  EXPECT_EQ(CODEPAGE_tonative(buffer.data(), size, &r), 0);
  return std::string(buffer.c_str());
}

TEST_F(CodepageTest, MachineCodePageComesFromConfiguration) {
  const struct {
    // Flag 1 answers from the ansi setting and flag 0 from the oem one. An empty or unknown
    // setting gives the default, 1252 or 437. So does a code page of the other kind: 850 as ansi
    // gives 1252, and 1252 as oem gives 437.
    const char* ansi;
    const char* oem;
    int flag;
    int32_t id;
    int32_t cls;
    const char* name;
  } cases[] = {
      {"", "", 1, 40, 1, "1252"},     {"", "", 0, 20, 1, "437"},         {"1250", "", 1, 38, 1, "1250"},
      {"1258", "", 1, 46, 1, "1258"}, {"932", "", 1, 4, 2, "sjis"},      {"874", "", 1, 48, 1, "th"},
      {"850", "", 1, 40, 1, "1252"},  {"", "950", 0, 1, 2, "big5"},      {"", "720", 0, 35, 1, "720"},
      {"", "869", 0, 33, 1, "869"},   {"", "1252", 0, 20, 1, "437"},     {"UTF-8", "", 1, 0, 1, "utf8"},
      {"", "65001", 0, 0, 1, "utf8"}, {"garbage", "", 1, 40, 1, "1252"},
  };
  for (const auto& c : cases) {
    CODEPAGE_configure(c.ansi, c.oem);
    CODEPAGE_HEAD head{};
    CODEPAGE_get(&head, c.flag);
    EXPECT_EQ(head.id, c.id) << c.ansi << "/" << c.oem;
    EXPECT_EQ(head.cpg_class, c.cls) << c.ansi << "/" << c.oem;
    EXPECT_STREQ(head.name, c.name);
  }
  // The settings outlive the call that made them, so they are cleared for the tests that follow.
  CODEPAGE_configure("", "");
}

TEST_F(CodepageTest, PairDecisions) {
  const struct {
    const char* own;
    // The client name may carry a locale in front, of which the part after the last dot counts,
    // and hyphens and letter case do not matter: "EN_US.8859-2" finds the same id 8 as "88592".
    const char* client;
    // Double-byte code pages convert only within a language here: sjis with jpn_euc, and big5 with
    // tw_euc. Pairs such as sjis and big5, or sjis and 88591, get 0, as do 1252 and 88591. The
    // peer id is filled in either way.
    int convert;
    int32_t peer_id;
  } cases[] = {
      {"1252", "88591", 0, 7},         {"88591", "1252", 0, 40},  {"1252", "88592", 1, 8},
      {"1252", "en_us.x.88592", 1, 8}, {"1252", "1252", 0, 40},   {"sjis", "big5", 0, 1},
      {"sjis", "jpn_euc", 1, 5},       {"jpn_euc", "sjis", 1, 4}, {"big5", "tw_euc", 1, 2},
      {"tw_euc", "big5", 1, 1},        {"1252", "zh", 0, 3},      {"ko", "ko", 0, 6},
      {"1252", "nonesuch", 0, 0},      {"1252", "utf-8", 0, 0},   {"1252", "8859-1", 0, 7},
      {"1252", "EN_US.8859-2", 1, 8},  {"sjis", "88591", 0, 7},   {"zh", "88591", 0, 7},
      {"437", "850", 1, 21},
  };
  for (const auto& c : cases) {
    // The worker helper also expects return code 0, so an unknown client such as "nonesuch" is not
    // an error: it gets peer id 0 and no conversion.
    const CODEPAGE_INFO r = worker(c.own, c.client);
    EXPECT_EQ(r.convert, c.convert) << c.own << " " << c.client;
    EXPECT_EQ(r.peer.id, c.peer_id) << c.own << " " << c.client;
  }
}

TEST_F(CodepageTest, Utf8ServerNeverConverts) {
  CODEPAGE_INFO record{};
  const CODEPAGE_HEAD utf8{0, 1, "utf8"};
  // The client's 88592 would need a conversion from 1252, but with a utf8 server the two bytes of
  // an e acute must come through untouched.
  EXPECT_EQ(CODEPAGE_svrcpginit("88592", &utf8, 2, &record), 0);
  EXPECT_EQ(record.convert, 0);
  EXPECT_EQ(to_client(record, "\xc3\xa9"), "\xc3\xa9");
}

TEST_F(CodepageTest, SingleByteMapsConvertBothWaysAndMarkMissingCharacters) {
  const CODEPAGE_INFO r = worker("1252", "88592");
  // The checks below mean nothing without a conversion, so the test stops here if none was set up.
  ASSERT_EQ(r.convert, 1);
  // S caron: 1252 0x8A, 8859-2 0xA9; the euro sign and undefined 0x81 have no
  // place in 8859-2; ASCII passes.
  EXPECT_EQ(to_client(r, "a\x8a\x80\x81z"), "a\xa9??z");
  // 0xE9 is e acute in both code pages and so maps to itself, while S caron moves from 0xA9 back
  // to 0x8A.
  EXPECT_EQ(to_native(r, "\xa9\xe9"), "\x8a\xe9");
  // Ř (8859-2 0xD8) is not in 1252.
  EXPECT_EQ(to_native(r, "\xd8"), "?");
  // No temporary table is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(temp_));
}

TEST_F(CodepageTest, ListenerPreparesOnlyTheClientDirection) {
  CODEPAGE_INFO record{};
  // This call takes no head for the server, so the record's own code page has to be filled in
  // before it.
  record.own = CODEPAGE_HEAD{40, 1, "1252"};
  ASSERT_EQ(CODEPAGE_portiercpginit("866", 2, &record), 0);
  ASSERT_EQ(record.convert, 1);
  EXPECT_EQ(to_client(record, "\xe9"), "?");  // é is not in 866
  std::string buffer = "\xa0";
  // The direction from the client has no map in this record, so the call has to report a failure
  // instead of passing the byte through as if it were converted.
  EXPECT_NE(CODEPAGE_tonative(buffer.data(), 2, &record), 0);
}

TEST_F(CodepageTest, MissingFilesGiveTheirCodes) {
  ::unsetenv("VAKHOME");
  // Without VAKHOME the files cannot be located at all, which has a different code from a home
  // that lacks the map files, tested below with -1006. In both cases convert must stay 0, so that
  // later calls do not use maps that were never loaded.
  CODEPAGE_INFO r = worker("1252", "88592", -1007);
  EXPECT_EQ(r.convert, 0);

  // A home with the code-page list but no map files.
  const auto home = temp_ / "home";
  std::filesystem::create_directories(home / "locale" / "codepage");
  // The list is copied so that the names can still be looked up and the failure comes from the map
  // files alone.
  std::filesystem::copy_file(kHome + "/locale/codepage/codepage.txt",
                             home / "locale" / "codepage" / "codepage.txt");
  ::setenv("VAKHOME", home.c_str(), 1);
  r = worker("1252", "88592", -1006);
  EXPECT_EQ(r.convert, 0);
}

TEST_F(CodepageTest, ShiftJisAndEucJp) {
  const CODEPAGE_INFO r = worker("sjis", "jpn_euc");
  ASSERT_EQ(r.convert, 1);
  const struct {
    // A hex escape takes in every hex digit that follows it, so a plain letter placed right after
    // one must not be from a to f, in either case. Z, z, q, l and x are fine.
    const char* sjis;
    const char* euc;
  } cases[] = {
      {"\x82\xa0", "\xa4\xa2"},  // hiragana a
      {"\xb1", "\x8e\xb1"},      // half-width katakana
      {"\x88\x9f", "\xb0\xa1"},  // first level-1 kanji
      {"A\x82\xa0Z", "A\xa4\xa2Z"},
  };
  // Each row is checked in both directions, so it must be a pair that converts back to exactly the
  // same bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(to_client(r, c.sjis), c.euc);
    EXPECT_EQ(to_native(r, c.euc), c.sjis);
  }
  // A lead byte without its trail byte is not a character.
  EXPECT_EQ(to_client(r, "a\x82"), "a?");
  // The stray lead byte gives one question mark, and the zero after it is not taken as its trail
  // byte.
  EXPECT_EQ(to_native(r, "a\xa4"), "a?");
}

TEST_F(CodepageTest, GrowingPastTheBufferIsRefusedAndLeavesTheText) {
  const CODEPAGE_INFO r = worker("sjis", "jpn_euc");
  // Four katakana grow to eight bytes: a buffer of 8 holds 7 and the zero.
  char buffer[8] = "\xb1\xb2\xb3\xb4";
  // Each katakana gains a 0x8E in front, so the result needs 4 * 2 bytes and a zero, 9 in all. One
  // byte less is refused, and the next check shows that no partly converted text is left in the
  // buffer.
  EXPECT_EQ(CODEPAGE_tocpg(buffer, 8, &r), -66);
  EXPECT_STREQ(buffer, "\xb1\xb2\xb3\xb4");
  char roomy[9] = "\xb1\xb2\xb3\xb4";
  EXPECT_EQ(CODEPAGE_tocpg(roomy, 9, &r), 0);
  EXPECT_STREQ(roomy, "\x8e\xb1\x8e\xb2\x8e\xb3\x8e\xb4");

  // Counted form: exact capacity.
  char counted[4] = {'\xb1', 'x', 0, 0};
  size_t length = 0;
  // The counted form takes the text length and then the capacity, and needs no room for a zero:
  // 0xB1 becomes two bytes and x stays one, which fills the 3 exactly.
  EXPECT_EQ(CODEPAGE_tocpg_n(counted, 2, 3, &r, &length), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(counted, 3), "\x8e\xb1x");
  char full[3] = {'\xb1', '\xb2', 'x'};
  // Here 2 + 2 + 1 = 5 bytes would be needed and 3 are there.
  EXPECT_EQ(CODEPAGE_tocpg_n(full, 3, 3, &r, &length), -66);
  EXPECT_EQ(std::string(full, 3), "\xb1\xb2x");
}

// Converts a short string with the system's iconv, as a second opinion on the tables. The result
// is empty when iconv does not know a charset or cannot convert the input, so callers can tell a
// missing character from a wrong one.
std::optional<std::string> iconv_convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure with the value -1 cast to its handle type, not with null.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string input = in;
  std::string out(64, '\0');
  char* src = input.data();
  size_t src_left = input.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  // The second call, with no input, writes out whatever the converter still holds back. Without it
  // the end of the result could be lost.
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  // dst_left is the room not used: one UTF-32 character leaves 60 of the 64 bytes, so 4 are kept.
  out.resize(out.size() - dst_left);
  return out;
}

TEST_F(CodepageTest, Big5AndEucTw) {
  const CODEPAGE_INFO r = worker("big5", "tw_euc");
  ASSERT_EQ(r.convert, 1);
  EXPECT_EQ(to_client(r, "a\xa4\x40"), "a\xc4\xa1");  // U+4E00, plane 1
  EXPECT_EQ(to_native(r, "\xc4\xa1z"), "\xa4\x40z");
  // Characters outside plane 1 take four bytes: 0x8E, a plane byte (0xA2 for plane 2), then row
  // and cell.
  EXPECT_EQ(to_native(r, "\x8e\xa2\xa1\xa1"), "\xc9\x40");  // plane 2, U+4E42
  EXPECT_EQ(to_client(r, "\xc9\x40"), "\x8e\xa2\xa1\xa1");
  // An unknown plane byte: 0x8E alone, then a plane-1 pair outside the
  // table's rows, then a lone byte.
  EXPECT_EQ(to_native(r, "\x8e\xa9\xa1\xa1x"), "???x");
  // A lead byte with nothing after it becomes a single question mark.
  EXPECT_EQ(to_native(r, "\xff"), "?");
}

TEST_F(CodepageTest, EucTwPlaneCharactersBecomeBig5WhenBig5HasThem) {
  // Cross-check against iconv over a sample of planes 2 and 3.
  const CODEPAGE_INFO r = worker("big5", "tw_euc");
  int mapped = 0, missing = 0;
  // The steps of 3 and 5 give 22 rows and 19 cells in each plane, 836 codes in all, which keeps
  // the test quick and still spreads it over the table.
  for (unsigned plane : {0xA2u, 0xA3u})
    for (unsigned row = 0xA1; row <= 0xE0; row += 3)
      for (unsigned cell = 0xA1; cell <= 0xFE; cell += 5) {
        const std::string euc{'\x8e', static_cast<char>(plane), static_cast<char>(row),
                              static_cast<char>(cell)};
        // With the byte order named in the charset, iconv adds no byte-order mark, so one
        // character is exactly four bytes.
        const auto unicode = iconv_convert("UTF-32LE", "EUC-TW", euc);
        // Skips codes that iconv does not have, and characters above U+FFFF, whose third byte is
        // not zero in little-endian order.
        if (!unicode || unicode->size() != 4 || (*unicode)[2] != 0 || (*unicode)[3] != 0) continue;
        const auto big5 = iconv_convert("BIG5-HKSCS", "UTF-32LE", *unicode);
        const std::string got = to_native(r, euc);
        // Big5 codes are reached through the index (lead - 0x88) * 157 + cell,
        // in 0..626 and 817..18682 only.
        bool reachable = false;
        if (big5 && big5->size() == 2) {
          const unsigned lead = static_cast<unsigned char>((*big5)[0]);
          const unsigned trail = static_cast<unsigned char>((*big5)[1]);
          // A lead byte has 157 trail bytes: 63 from 0x40 to 0x7E, then 94 from 0xA1 to 0xFE.
          // Subtracting 0x62 makes 0xA1 follow on as cell 63. So 0x8D 0x60 gives 5 * 157 + 32 =
          // 817, the first code after the gap, and 0xFE 0xFE gives 118 * 157 + 156 = 18682, the
          // last.
          const int index = (static_cast<int>(lead) - 0x88) * 157 +
                            static_cast<int>(trail <= 0x7E ? trail - 0x40 : trail - 0x62);
          reachable = lead >= 0x88 && (index <= 626 || index >= 817);
        }
        if (reachable) {
          EXPECT_EQ(got, *big5) << std::hex << plane << " " << row << " " << cell;
          ++mapped;
        } else {
          EXPECT_EQ(got, "?") << std::hex << plane << " " << row << " " << cell;
          ++missing;
        }
      }
  // Guards against a loop that checked nothing, for example because iconv lacks one of the
  // charsets and every code was skipped.
  EXPECT_GT(mapped, 100);
  EXPECT_GT(missing, 0);
}

TEST_F(CodepageTest, LeadBytes) {
  // The records are filled by hand with the server's own code page only, since the answer depends
  // on that and on the two bytes, not on a client or a map.
  CODEPAGE_INFO sjis{}, big5{}, euctw{}, latin{};
  sjis.own = CODEPAGE_HEAD{4, 2, "sjis"};
  big5.own = CODEPAGE_HEAD{1, 2, "big5"};
  euctw.own = CODEPAGE_HEAD{2, 4, "tw_euc"};
  latin.own = CODEPAGE_HEAD{40, 1, "1252"};
  const struct {
    const CODEPAGE_INFO* r;
    unsigned char byte, next;
    // 0 is a single byte and 1 the start of a pair. 2 is the start of a four-byte EUC-TW sequence,
    // which 0x8E alone does not settle: followed by 0xA2 it gives 2, followed by 0xA3 it gives 1.
    // The same 0xB1 is a lead byte in big5 but a whole katakana in sjis.
    int lead;
  } cases[] = {
      {&sjis, 'a', 0, 0},      {&sjis, 0x82, 0xA0, 1},  {&sjis, 0xB1, 0, 0},
      {&big5, 0xB1, 0x40, 1},  {&latin, 0xE9, 0, 0},    {&euctw, 0x8E, 0xA2, 2},
      {&euctw, 0x8E, 0xAE, 2}, {&euctw, 0x8E, 0xA3, 1}, {&euctw, 0xC4, 0xA1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CODEPAGE_isleadbyte(c.r, c.byte, c.next), c.lead) << std::hex << int(c.byte);
}

TEST_F(CodepageTest, FoldingSkipsTheBytesOfMultibyteCharacters) {
  CODEPAGE_INFO sjis{}, euctw{}, latin{};
  sjis.own = CODEPAGE_HEAD{4, 2, "sjis"};
  euctw.own = CODEPAGE_HEAD{2, 4, "tw_euc"};
  latin.own = CODEPAGE_HEAD{40, 1, "1252"};
  const struct {
    const CODEPAGE_INFO* r;
    bool upper;
    const char* in;
    // A trail byte can have the value of an ASCII letter: 0x61 is also 'a', and Z ends the
    // four-byte sequence below. Folding such a byte would turn the character into another one.
    const char* out;
  } cases[] = {
      {&sjis, true, "ab\x82\x61z", "AB\x82\x61Z"},              // trail byte 0x61 stays
      {&sjis, true, "\xb1q", "\xb1Q"},                          // katakana is one byte
      {&sjis, true, "q\x82", "Q\x82"},                          // a lead byte at the end
      {&euctw, false, "AB\x8e\xa2\xc1ZC", "ab\x8e\xa2\xc1Zc"},  // four-byte sequence
      {&latin, true, "abc\xe9", "ABC\xe9"},                     // the "C" locale: ASCII only
      {&latin, false, "ABC\xc9", "abc\xc9"},
      {nullptr, true, "mixed Case", "MIXED CASE"},
  };
  for (const auto& c : cases) {
    // Folding works in place, so it needs a writable copy of the literal.
    std::string s = c.in;
    if (c.upper)
      VKS_ToUpper(s.data(), c.r);
    else
      VKS_ToLower(s.data(), c.r);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST_F(CodepageTest, FoldingInTheClientCodePage) {
  const CODEPAGE_INFO r = worker("1252", "88592");
  char name[16] = "Tab\xa9le";  // 8859-2 S caron in the middle
  // The text is in the client's code page here, and only the ASCII letters change. In 8859-2 the
  // small s caron is 0xB9, so 0xA9 staying as it is shows that the letter is left alone in both
  // directions.
  VKS_CpgToLower(name, sizeof name, &r);
  EXPECT_STREQ(name, "tab\xa9le");
  VKS_CpgToUpper(name, sizeof name, &r);
  EXPECT_STREQ(name, "TAB\xa9LE");
}

// iconv's name of every single-byte code page whose map file comes from iconv.
const std::pair<const char*, const char*> kMapCharsets[] = {
    {"88591", "ISO-8859-1"}, {"88592", "ISO-8859-2"},   {"88593", "ISO-8859-3"},   {"88594", "ISO-8859-4"},
    {"88595", "ISO-8859-5"}, {"88596", "ISO-8859-6"},   {"88597", "ISO-8859-7"},   {"88598", "ISO-8859-8"},
    {"88599", "ISO-8859-9"}, {"885910", "ISO-8859-10"}, {"885913", "ISO-8859-13"}, {"885915", "ISO-8859-15"},
    {"roman8", "HP-ROMAN8"}, {"437", "IBM437"},         {"850", "IBM850"},         {"851", "IBM851"},
    {"852", "IBM852"},       {"855", "IBM855"},         {"857", "IBM857"},         {"860", "IBM860"},
    {"861", "IBM861"},       {"862", "IBM862"},         {"863", "IBM863"},         {"864", "IBM864"},
    {"865", "IBM865"},       {"866", "IBM866"},         {"869", "IBM869"},         {"708", "ASMO-708"},
    {"737", "CP737"},        {"775", "CP775"},          {"1250", "CP1250"},        {"1251", "CP1251"},
    {"1252", "CP1252"},      {"1253", "CP1253"},        {"1254", "CP1254"},        {"1255", "CP1255"},
    {"1256", "CP1256"},      {"1257", "CP1257"},        {"1258", "CP1258"},        {"th", "CP874"},
};

// Compares each map file with iconv in both directions. A file holds lines of two hex numbers, the
// byte and its Unicode value, for the upper half of the code page.
TEST(CodepageFiles, EveryMappedByteRoundTripsThroughIconv) {
  for (const auto& [name, charset] : kMapCharsets) {
    std::ifstream file(kHome + "/locale/codepage/" + name + ".txt");
    ASSERT_TRUE(file) << name;
    unsigned expected_byte = 0x80, mapped = 0;
    unsigned byte = 0, unicode = 0;
    while (file >> std::hex >> byte >> unicode) {
      // The counter moves on with each line, so the bytes must run from 0x80 upwards without gaps
      // or repeats. The check after the loop, for 0x100, then proves that all 128 lines were there
      // and readable.
      ASSERT_EQ(byte, expected_byte++) << name;
      // U+FFFD stands for a byte with no character, so there is nothing to compare.
      if (unicode == 0xFFFD) continue;
      ++mapped;
      // Low byte first, as UTF-32LE wants it: 0x20AC becomes AC 20 00 00.
      const std::string utf32{static_cast<char>(unicode & 0xFF), static_cast<char>(unicode >> 8), 0, 0};
      const auto decoded = iconv_convert("UTF-32LE", charset, std::string(1, static_cast<char>(byte)));
      EXPECT_EQ(decoded, utf32) << name << " " << std::hex << byte;
      // Going back as well catches a value that iconv would encode as some other byte.
      const auto encoded = iconv_convert(charset, "UTF-32LE", utf32);
      EXPECT_EQ(encoded, std::string(1, static_cast<char>(byte))) << name << " " << std::hex << byte;
    }
    EXPECT_EQ(expected_byte, 0x100u) << name;
    EXPECT_GT(mapped, 64u) << name;
  }
}

// This code page is not in the iconv table above, so its file is checked only against itself: 128
// lines, 8 of them without a character, and no character given to two bytes, which would make the
// way back ambiguous.
TEST(CodepageFiles, Cp720HasOneByteForEachCharacter) {
  std::ifstream file(kHome + "/locale/codepage/720.txt");
  ASSERT_TRUE(file);
  std::set<unsigned> seen;
  unsigned byte = 0, unicode = 0, lines = 0;
  while (file >> std::hex >> byte >> unicode) {
    ++lines;
    if (unicode != 0xFFFD) {
      // insert reports false in second when the value was already there, which is how a duplicate
      // shows up.
      EXPECT_TRUE(seen.insert(unicode).second) << std::hex << unicode;
    }
  }
  EXPECT_EQ(lines, 128u);
  EXPECT_EQ(seen.size(), 120u);
}

}  // namespace
