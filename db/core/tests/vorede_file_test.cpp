// The vorede file's block reader over a real file.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dbcore/vorede.h"

namespace {

// Receives everything one reader call fills in: three parameter groups and the list of rows it
// accepted.
struct Block {
  vorede_params params;
  vorede_logfile_params logfile;
  vorede_raster_params raster;
  vorede_rows rows;
};

// Reads the file's blocks in order, as the loaders do: find a header, read
// the first body line, let the reader take the body.
std::vector<std::pair<std::string, Block>> read_all(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  // The reader continues from the file's current position, so the stream must be back at the start
  // after writing.
  std::rewind(f);
  std::vector<std::pair<std::string, Block>> blocks;
  char line[2112];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    // A header needs a character after "##" that is neither another '#' nor the end of the line,
    // so "### not a header" is passed over.
    if (std::strncmp(p, "##", 2) != 0 || p[2] == '#' || p[2] == '\n' || p[2] == '\0') continue;
    // The first keyword character is taken as it is and the search for the end starts behind it:
    // for "##ROADS", four characters after the R plus one make 5.
    std::string keyword(p + 2, std::strcspn(p + 3, " \t\n") + 1);
    auto& [name, block] = blocks.emplace_back(keyword, Block{});
    // The reader expects the first body line already in the buffer and reads on from there through
    // END, so the outer loop resumes behind the block.
    if (std::fgets(line, sizeof line, f) == nullptr) break;
    EXPECT_EQ(db_read_voredeFile_paramsForAKeyword(f, &block.params, &block.logfile, &block.raster, 0,
                                                   name.c_str(), &block.rows, line),
              0);
  }
  std::fclose(f);
  return blocks;
}

TEST(VoredeFile, BlockReader) {
  const auto blocks = read_all(
      "### not a header\n"
      "any text between blocks\n"
      "##ROADS\n"
      "# a comment\n"
      "\n"
      "B_STORAGE    EXTENT SIZE 16 NEXT SIZE 16\n"
      "A_STORAGE\t\"WITH (fillfactor = 80)\"   # why\n"
      "D_STORAGE \"part one\n"
      "   part two\n"
      "   part three\"\n"
      "B_RTREE \"unclosed\n"
      "  more\n"
      "A_INIT -20\n"
      "A_CLUSTER 300\n"
      "A_IX_FILL 0\n"
      "STATES_TABLE \"only for the data dictionary\"\n"
      "ui_text \"roads\"\n"
      "UNKNOWN whatever\n"
      "B_INDEX_USER unquoted\tafter a tab\n"
      "A_RTREE \"\"\n"
      "END\n"
      "\n"
      "##NOEND\n"
      "LF_STORAGE \"lf\"\n"
      "##NEXT\n"
      "RAS_STORAGE \"ras\"\n"
      "end\n");
  // Three headers but two blocks: NOEND is not closed, so "##NEXT" is consumed as part of its
  // body.
  ASSERT_EQ(blocks.size(), 2u);
  const Block& roads = blocks[0].second;
  EXPECT_EQ(blocks[0].first, "ROADS");
  EXPECT_STREQ(roads.params.config[VOREDE_P_B_STORAGE], "EXTENT SIZE 16 NEXT SIZE 16");
  EXPECT_STREQ(roads.params.config[VOREDE_P_A_STORAGE], "WITH (fillfactor = 80)");
  // Line breaks inside a quoted value become blanks, so the stored text is a single line.
  EXPECT_STREQ(roads.params.config[VOREDE_P_D_STORAGE], "part one part two  part three ");
  EXPECT_STREQ(roads.params.config[VOREDE_P_B_RTREE], "unclosed more ");  // ended by the next name
  EXPECT_STREQ(roads.params.config[VOREDE_P_STATES_TABLE], "");
  // A tab ends an unquoted value, whereas spaces do not, as B_STORAGE shows.
  EXPECT_STREQ(roads.params.config[VOREDE_P_B_INDEX_USER], "unquoted");
  EXPECT_STREQ(roads.params.config[VOREDE_P_A_RTREE], "");
  // The sign is dropped: -20 is stored as 20.
  EXPECT_EQ(roads.params.a_init, 20);
  // 300 is not taken over and makes no row. A_IX_FILL's 0 is an accepted value and does make one.
  EXPECT_EQ(roads.params.a_cluster, 0);
  EXPECT_EQ(roads.params.a_ix_fill, 0);
  // B_STORAGE A_STORAGE D_STORAGE B_RTREE A_INIT A_IX_FILL UI_TEXT B_INDEX_USER
  EXPECT_EQ(roads.params.hit_count, 800);
  // Eight accepted parameters at 100 each make the 800. STATES_TABLE and UNKNOWN count in neither
  // total.
  ASSERT_EQ(roads.rows.count, 8);
  // Rows keep file order from index 0 and hold the value as converted, "20" and not "-20"; names
  // are stored in upper case.
  EXPECT_EQ(roads.rows.parameter_names[4], "A_INIT");
  EXPECT_EQ(roads.rows.config_strings[4], "20");
  EXPECT_EQ(roads.rows.parameter_names[6], "UI_TEXT");
  EXPECT_EQ(roads.rows.config_strings[6], "roads");
  // Without its END a block runs on through the next one.
  const Block& noend = blocks[1].second;
  EXPECT_EQ(blocks[1].first, "NOEND");
  // The prefix picks the group: LF_ goes to the log file parameters, RAS_ to the raster ones.
  EXPECT_STREQ(noend.logfile.config[0], "lf");
  EXPECT_STREQ(noend.raster.config[0], "ras");
  EXPECT_EQ(noend.rows.count, 2);
}

// 0 accepts a name and -66 refuses it. Besides path parts and stray characters, certain names are
// refused as such: "dbinit.vak" is formed just like "vorede.vak".
TEST(VoredeFile, NamesAClientMayGive) {
  const struct {
    const char* name;
    int expected;
  } kNames[] = {{"vorede.vak", 0}, {"export-1.vak", 0}, {"../vorede.vak", -66},
                {"a/b", -66},      {"dbinit.vak", -66}, {"PORTIERD.DEFS", -66},
                {"", -66},         {"..", -66},         {"x'; drop table", -66}};
  for (const auto& n : kNames) EXPECT_EQ(db_vorede_file_name_check(nullptr, n.name), n.expected) << n.name;
}

}  // namespace
