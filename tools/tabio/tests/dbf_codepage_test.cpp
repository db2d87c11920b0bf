// The code page of a dBASE file's texts: what a language byte and a
// code-page file name, and texts converted whole or refused by the
// character the code page lacks.
#include "tabio/dbf_codepage.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

using vak::testing::TempDir;
using vak::testing::write_file;

namespace {

// Every language byte the table names converts, both ways, and gives back
// what it took.
TEST(DbfCodePage, EveryNamedLanguageConverts) {
  int named = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string name = dbf_language_code_page(static_cast<std::uint8_t>(byte));
    if (name.empty()) continue;
    ++named;
    SCOPED_TRACE(std::to_string(byte) + " " + name);
    const auto codec = DbfTextCodec::open(name, "language byte");
    ASSERT_TRUE(codec);
    EXPECT_TRUE(codec->known());
    std::string out, back;
    ASSERT_TRUE(codec->to_file("Plain ASCII 123", &out, nullptr));
    EXPECT_EQ(out, "Plain ASCII 123");
    ASSERT_TRUE(codec->from_file(out, &back, nullptr));
    EXPECT_EQ(back, "Plain ASCII 123");
  }
  EXPECT_GE(named, 60);
  EXPECT_EQ(dbf_language_code_page(0), "");
  EXPECT_EQ(dbf_language_code_page(87), "ISO-8859-1");
  EXPECT_EQ(dbf_language_code_page(104), "") << "Kamenicky, which the C library lacks";
}

// A character each code page has is written as its byte there; one it
// lacks refuses the text by that character, never a text of another code
// page.
TEST(DbfCodePage, TextsWholeOrRefusedByTheCharacter) {
  const struct {
    std::uint8_t language;
    std::string text, bytes;  // bytes empty: refused
    std::string refused;
  } cases[] = {
      {87, "caf\xc3\xa9", "caf\xe9", ""},  // ISO-8859-1
      {87,
       "\xe2\x82\xac"
       "uro",
       "", "U+20AC"},  // no euro sign there
      {3,
       "\xe2\x82\xac"
       "uro",
       "\x80uro", ""},                      // CP1252 has it
      {1, "caf\xc3\xa9", "caf\x82", ""},    // CP437
      {2, "na\xc3\xafve", "na\x8bve", ""},  // CP850
      {200,
       "\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "\xa3\xf3"
       "d\x9f",
       ""},                                                   // CP1250 "Łódź"
      {201, "\xd0\x9c\xd0\xb8\xd1\x80", "\xcc\xe8\xf0", ""},  // CP1251 "Мир"
      {203, "\xce\xa9", "\xd9", ""},                          // CP1253 omega
      {38, "\xd0\x9c\xd0\xb8\xd1\x80", "\x8c\xa8\xe0", ""},   // CP866 "Мир"
      {201, "caf\xc3\xa9", "", "U+00E9"},                     // no é in Cyrillic
      {87, "\xf0\x9f\x98\x80", "", "U+1F600"},                // four bytes of UTF-8
  };
  for (const auto& k : cases) {
    const std::string name = dbf_language_code_page(k.language);
    SCOPED_TRACE(name + " " + k.text);
    const auto codec = DbfTextCodec::open(name, "language byte");
    ASSERT_TRUE(codec && codec->known());
    std::string out, refused;
    const bool ok = codec->to_file(k.text, &out, &refused);
    EXPECT_EQ(ok, !k.bytes.empty());
    if (!ok) {
      EXPECT_EQ(dbf_character_name(refused), k.refused);
      EXPECT_EQ(dbf_character_name(codec->last_refused()), k.refused);
      continue;
    }
    EXPECT_EQ(out, k.bytes);
    std::string back;
    ASSERT_TRUE(codec->from_file(out, &back, nullptr));
    EXPECT_EQ(back, k.text);
  }
  // A byte CP1252 leaves undefined is no text of it.
  const auto cp1252 = DbfTextCodec::open("CP1252", "language byte");
  std::string out, refused;
  EXPECT_FALSE(cp1252->from_file("a\x81z", &out, &refused));
  EXPECT_EQ(dbf_character_name(refused), "0x81");
  // A code page this system does not know takes ASCII only.
  const auto unknown = DbfTextCodec::open("", "language byte 104 (0x68)");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->known());
  EXPECT_TRUE(unknown->to_file("plain", &out, nullptr));
  EXPECT_EQ(out, "plain");
  EXPECT_FALSE(unknown->to_file("caf\xc3\xa9", &out, &refused));
  EXPECT_EQ(dbf_character_name(refused), "U+00E9");
  EXPECT_FALSE(DbfTextCodec::open("NO-SUCH-PAGE", "x")->known());
}

TEST(DbfCodePage, CodePageFilesAndTheirPrecedence) {
  const struct {
    const char* text;
    const char* name;
  } names[] = {
      {"UTF-8", "UTF-8"},           {"utf8\n", "UTF-8"},        {"65001", "UTF-8"},
      {"1252", "CP1252"},           {" 850 ", "CP850"},         {"CP1251", "CP1251"},
      {"88591", "ISO-8859-1"},      {"8859-15", "ISO-8859-15"}, {"8859_2", "ISO-8859-2"},
      {"ISO-8859-1", "ISO-8859-1"}, {"LDID/87", "ISO-8859-1"},  {"LDID/201", "CP1251"},
      {"OEM 850", "OEM 850"},
  };
  for (const auto& n : names) EXPECT_EQ(dbf_cpg_code_page(n.text), n.name) << n.text;

  TempDir dir;
  const std::string dbf = dir.file("parcels.dbf");
  EXPECT_EQ(dbf_code_page_file(dbf), dir.file("parcels.cpg"));
  EXPECT_EQ(dbf_code_page_file(dir.file("parcels")), dir.file("parcels.cpg"));
  DbfCodePageOrigin found;
  // No code-page file, no language byte: nothing named.
  ASSERT_TRUE(dbf_file_code_page(dbf, 0, &found));
  EXPECT_FALSE(found.named);
  ASSERT_TRUE(dbf_file_code_page(dbf, 87, &found));
  EXPECT_TRUE(found.named);
  EXPECT_EQ(found.name, "ISO-8859-1");
  EXPECT_EQ(found.origin, "language byte 87 (0x57)");
  ASSERT_TRUE(dbf_file_code_page(dbf, 104, &found));
  EXPECT_TRUE(found.named);
  EXPECT_EQ(found.name, "");
  // The code-page file comes first; an empty one names nothing.
  write_file(dir.file("parcels.cpg"), "CP1252");
  ASSERT_TRUE(dbf_file_code_page(dbf, 87, &found));
  EXPECT_EQ(found.name, "CP1252");
  EXPECT_NE(found.origin.find("parcels.cpg"), std::string::npos) << found.origin;
  write_file(dir.file("parcels.cpg"), "\n");
  ASSERT_TRUE(dbf_file_code_page(dbf, 87, &found));
  EXPECT_EQ(found.name, "ISO-8859-1");
}

}  // namespace
