// vak2rows writes into an existing dBASE file in the file's own code page:
// files GDAL wrote in single-byte (and one double-byte) code pages named by
// their language byte or by a code-page file, appended to and emptied by
// vak2rows, read back by GDAL's ogrinfo with the records that were there
// and the new ones; a character the code page lacks is refused with its
// record and column.
#include <string>
#include <vector>

#include "served_rows.h"

namespace {

using namespace served_rows;

bool have_gdal() {
  return std::system("command -v ogr2ogr >/dev/null 2>&1 && command -v ogrinfo >/dev/null 2>&1") == 0;
}

class Vak2rowsCodePage : public Vak2rows {
 protected:
  // A table of an id and a name with these rows (id from 1 on).
  void names_table(const std::string& table, const std::vector<std::string>& names) {
    make(table, {col("id", VK_INTEGER, 10), col("name", VK_STRING, 20)});
    for (size_t i = 0; i < names.size(); ++i)
      sql("INSERT INTO " + table + " VALUES (" + std::to_string(i + 1) + ", '" + names[i] + "')");
  }
  // GDAL writes the rows of the table with id 1 into a new dBASE file, in
  // the code page of its layer creation option ENCODING ("LDID/87": the
  // language byte 87; "CP1252": a code-page file).
  std::string gdal_writes(const std::string& table, const std::string& file, const std::string& encoding) {
    return output_of("PGPASSFILE='" + s_.passfile + "' ogr2ogr -lco ENCODING=" + encoding + " '" + file +
                     "' 'PG:host=" + s_.host + " port=" + s_.port + " dbname=" + s_.database +
                     " user=vak' -sql 'SELECT id, name FROM vak." + table + " WHERE id = 1'");
  }
  // The records as ogrinfo reads them, in id order: "<id> <name>" each.
  std::vector<std::string> gdal_reads(const std::string& file, const std::string& layer) {
    const std::string listing =
        output_of("ogrinfo -ro -q '" + file + "' -sql 'SELECT id, name FROM " + layer + " ORDER BY id'");
    std::vector<std::string> rows;
    std::string id;
    for (size_t at = 0; at < listing.size();) {
      size_t end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      const std::string line = listing.substr(at, end - at);
      at = end + 1;
      const size_t equals = line.find(") = ");
      if (equals == std::string::npos) continue;
      const std::string value = line.substr(equals + 4);
      if (line.find(" id (") != std::string::npos) id = value;
      if (line.find(" name (") != std::string::npos) rows.push_back(id + " " + value);
    }
    return rows;
  }
  static int language_byte(const std::string& file) {
    const std::string bytes = read_file(file);
    return bytes.size() > 29 ? static_cast<unsigned char>(bytes[29]) : -1;
  }
};

// For each code page a language byte names: GDAL's record and the one
// vak2rows appends read back whole, the byte kept, no code-page file made.
TEST_F(Vak2rowsCodePage, AppendWritesInTheLanguageBytesCodePage) {
  if (!have_gdal()) GTEST_SKIP() << "ogr2ogr and ogrinfo (package gdal-bin, scripts/deps) are not installed";
  const struct {
    int language;
    const char* code_page;
    std::string there, appended;
  } cases[] = {
      {87, "ISO-8859-1", "café", "naïve"},  {3, "CP1252", "€uro", "Œuvre"},
      {1, "CP437", "café", "Ärger"},        {2, "CP850", "Søren", "naïve"},
      {38, "CP866", "Мир", "Привет"},       {100, "CP852", "Łódź", "Žluť"},
      {200, "CP1250", "Łódź", "Žluť"},      {201, "CP1251", "Мир", "Київ"},
      {202, "CP1254", "İstanbul", "Göğüs"}, {203, "CP1253", "Αθήνα", "Ωμέγα"},
      {204, "CP1257", "Rīga", "Šiauliai"},  {150, "CP10007", "Мир", "Привет"},
      {19, "CP932", "日本", "東京"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.code_page) + " (language byte " + std::to_string(k.language) + ")");
    names_table("rows_cp", {k.there, k.appended});
    TempDir dir;
    const std::string file = dir.file("cp.dbf");
    const std::string made = gdal_writes("rows_cp", file, "LDID/" + std::to_string(k.language));
    ASSERT_EQ(language_byte(file), k.language) << made;
    ASSERT_EQ(gdal_reads(file, "cp"), (std::vector<std::string>{"1 " + k.there})) << made;
    int status = -1;
    const std::string out = run("-o append -t rows_cp -w 'id = 2' -f " + file + " -T dBASE", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(language_byte(file), k.language);
    EXPECT_FALSE(fs::exists(dir.file("cp.cpg")));
    EXPECT_EQ(gdal_reads(file, "cp"), (std::vector<std::string>{"1 " + k.there, "2 " + k.appended})) << out;
  }
}

// A code-page file names the code page before the language byte; an init
// empties the file and writes in its code page too, byte and file kept.
TEST_F(Vak2rowsCodePage, CodePageFileAndInitKeepTheFilesCodePage) {
  if (!have_gdal()) GTEST_SKIP() << "ogr2ogr and ogrinfo (package gdal-bin, scripts/deps) are not installed";
  names_table("rows_cpg", {"Œuvre", "€uro", "naïve"});
  TempDir dir;
  const std::string file = dir.file("cpg.dbf");
  const std::string made = gdal_writes("rows_cpg", file, "CP1252");
  ASSERT_EQ(read_file(dir.file("cpg.cpg")), "CP1252") << made;
  int status = -1;
  std::string out = run("-o append -t rows_cpg -w 'id = 2' -f " + file + " -T dBASE", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(read_file(dir.file("cpg.cpg")), "CP1252");
  EXPECT_EQ(gdal_reads(file, "cpg"), (std::vector<std::string>{"1 Œuvre", "2 €uro"})) << out;

  names_table("rows_latin", {"café", "naïve", "über"});
  const std::string latin = dir.file("latin.dbf");
  gdal_writes("rows_latin", latin, "LDID/87");
  out = run("-o init -t rows_latin -w 'id > 1' -f " + latin + " -T dBASE", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(language_byte(latin), 87);
  EXPECT_FALSE(fs::exists(dir.file("latin.cpg")));
  EXPECT_EQ(gdal_reads(latin, "latin"), (std::vector<std::string>{"2 naïve", "3 über"})) << out;
}

// A character the file's code page lacks refuses its record, naming the
// column, the character and the code page; the other records are stored.
// A language byte this system does not know takes ASCII texts only.
TEST_F(Vak2rowsCodePage, ACharacterTheCodePageLacksIsRefusedByColumn) {
  if (!have_gdal()) GTEST_SKIP() << "ogr2ogr and ogrinfo (package gdal-bin, scripts/deps) are not installed";
  names_table("rows_lacks", {"café", "€uro", "naïve", "Мир"});
  TempDir dir;
  const std::string file = dir.file("lacks.dbf");
  const std::string made = gdal_writes("rows_lacks", file, "LDID/87");
  ASSERT_EQ(language_byte(file), 87) << made;
  int status = -1;
  std::string out = run("-o append -t rows_lacks -w 'id > 1' -f " + file + " -T dBASE", &status);
  EXPECT_EQ(status, 2) << out;
  const std::string of = " of \"" + file + "\": ";
  for (const std::string& line : {"Record 1" + of + "Error in setting column \"name\". Skipping record.",
                                  std::string("TBL_ValueNotInCodePage"), std::string("U+20AC"),
                                  std::string("code page ISO-8859-1"), std::string("language byte 87 (0x57)"),
                                  "Record 3" + of + "Error in setting column \"name\". Skipping record.",
                                  std::string("U+041C"), std::string("1      records stored.")})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(language_byte(file), 87);
  EXPECT_EQ(gdal_reads(file, "lacks"), (std::vector<std::string>{"1 café", "3 naïve"})) << out;

  // Kamenicky (104), which the C library does not convert: ASCII only.
  names_table("rows_ascii", {"plain", "more", "é"});
  const std::string ascii = dir.file("ascii.dbf");
  gdal_writes("rows_ascii", ascii, "LDID/87");
  std::string bytes = read_file(ascii);
  bytes[29] = 104;
  write_file(ascii, bytes);
  out = run("-o append -t rows_ascii -w 'id > 1' -f " + ascii + " -T dBASE", &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("Record 2 of \"" + ascii + "\": Error in setting column \"name\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("ASCII texts only"), std::string::npos) << out;
  EXPECT_NE(out.find("language byte 104 (0x68)"), std::string::npos) << out;
  EXPECT_EQ(language_byte(ascii), 104);
}

}  // namespace
