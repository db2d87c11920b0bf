// Column-definition files: the line syntax, comments and end lines, type
// words, widths and attributes, token codes, duplicates and the printer.
#include "tabio/coldef_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

using vak::testing::read_file;
using vak::testing::TempDir;
using vak::testing::write_file;

namespace {

// Reads the stream from its start, whatever was read before, and leaves the position at the end. A
// test that shares one stream between calls therefore sees the messages of the earlier calls as
// well.
std::string stream_text(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

// One text to parse and what it should give. In these rows a missing width is 0, missing decimals
// are -1, and nullable is 1 unless NOT_NULL is accepted.
struct ParseCase {
  int kind;
  const char* text;
  int result;
  const char* name;
  int type, width, decimals, nullable, index, token;
};

TEST(ColDefParse, DefinitionTexts) {
  // The type codes depend on the kind: kind 1 uses letters such as 'C' and 'N', the other kinds
  // use numbers. The stored width can differ from the written one: under kind 2, "BINARY 4" gives
  // 2 and "FLOAT 7" gives 8. Quotes let a name hold a space and a dot.
  const ParseCase cases[] = {
      {3, "Name VK_STRING(20) NOT_NULL INDEX", 0, "Name", 5, 20, -1, 0, 1, 53},
      {3, "Name FOO", -53, "Name", 0, 0, -1, 1, 0, 0},
      {3, "Name NOT_NULL", 0, "Name", 0, 0, -1, 0, 0, 21},
      {3, "Name", 0, "Name", 0, 0, -1, 1, 0, 11},
      {3, "Area vk_dbl(12,3) idx null", 0, "Area", 4, 12, 3, 1, 1, 64},
      {3, "Pop long", 0, "Pop", 2, 0, -1, 1, 0, 22},
      // A word past or out of its place is refused, never passed over: a
      // width that is not all digits, a second nullability word.
      {3, "Name VK_STRING 1x NOT_NULL", -56, "Name", 5, 0, -1, 1, 0, 0},
      {3, "Name VK_STRING 99999999999", -56, "Name", 5, 0, -1, 1, 0, 0},
      {3, "Name VK_INTEGER NULL NOT_NULL", -56, "Name", 2, 0, -1, 1, 0, 0},
      {3, "'Long name.x' VK_DATE", 0, "Long name.x", 7, 0, -1, 1, 0, 22},
      {1, "Code CHR(8)", 0, "Code", 'C', 8, -1, 1, 0, 33},
      {1, "Amount N 10 2", 0, "Amount", 'N', 10, 2, 1, 0, 44},
      {2, "Flag BINARY 4", 0, "Flag", 5, 2, -1, 1, 0, 33},
      {2, "Ratio FLOAT 7", 0, "Ratio", 6, 8, -1, 1, 0, 33},
      {4, "Ok TBL_LOGICAL", 0, "Ok", 10, 0, -1, 1, 0, 22},
      {4, "# note", 0, "", 0, 0, -1, 1, 0, 10},
      {9, "Name", -66, "", 0, 0, -1, 1, 0, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh definition for each row keeps fields set by one text from passing for the result of
    // the next.
    conv::ColDef def;
    EXPECT_EQ(ColDef_parse(c.kind, c.text, &def), c.result);
    // For -53 and -66 the status is the whole check, so the other values in those rows are not
    // compared.
    if (c.result != 0 && c.result != -56) continue;
    EXPECT_STREQ(def.name, c.name);
    EXPECT_EQ(def.type, c.type);
    EXPECT_EQ(def.width, c.width);
    // After -56 the parts read before the bad word are still compared: "Name VK_STRING 1x
    // NOT_NULL" keeps its name and type 5, and its width stays 0. The remaining fields are not
    // checked.
    if (c.result != 0) continue;
    EXPECT_EQ(def.decimals, c.decimals);
    EXPECT_EQ(def.nullable, c.nullable);
    EXPECT_EQ(def.index, c.index);
    EXPECT_EQ(def.token_code, c.token);
  }
}

// The same kind of text can pass, or fail with -56 or -66, depending on whether its type word
// belongs to the kind asked for.
TEST(ColDefParse, KindCheck) {
  conv::ColDef def;
  EXPECT_EQ(ColDef_parse_kind(3, 1, "A VK_STRING 4", &def, 0), 0);
  EXPECT_EQ(ColDef_parse_kind(2, 1, "A CHR 4", &def, 0), -56);
  EXPECT_EQ(ColDef_parse_kind(4, 1, "A STRING 4", &def, 0), -66);
  // With 0 as the second argument, a type word from another kind is accepted and the definition
  // takes that kind: LOGICAL turns the requested 3 into kind 4, type 10.
  EXPECT_EQ(ColDef_parse_kind(3, 0, "A LOGICAL", &def, 0), 0);
  EXPECT_EQ(def.kind, 4);
  EXPECT_EQ(def.type, 10);
}

TEST(ColDefLines, CommentsAndEndLines) {
  struct {
    const char* line;
    bool comment, end;
  } cases[] = {
      {"# STOP", true, true},     {"  ## stop here", true, true}, {"/* EXIT", true, true},
      {"/** End */", true, true}, {"# a note", true, false},      {"/* exits */", true, true},
      {"\t# STOP", false, false}, {"NAME X", false, false},       {"#", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(conv_is_comment_line(c.line), c.comment);
    EXPECT_EQ(conv_is_end_line(c.line), c.end);
  }
  // An empty string passes as all digits while a null does not, so a caller that needs a number
  // must test for emptiness itself.
  EXPECT_TRUE(conv_is_all_digits(""));
  EXPECT_TRUE(conv_is_all_digits("0123"));
  EXPECT_FALSE(conv_is_all_digits("1x"));
  EXPECT_FALSE(conv_is_all_digits(nullptr));
}

// The line after the end line holds a type word that would be refused, so a result of 0 also shows
// that reading stopped there.
TEST(ColDefFile, ReadsDefinitionsUntilTheEndLine) {
  TempDir dir;
  write_file(dir.file("cols.txt"),
             "# columns to load\n"
             "\n"
             "POP_1990 POP90 VK_INTEGER 10\n"
             "name NAME VK_STRING(40) NOT_NULL\n"
             "AREA\n"
             "/* EXIT */\n"
             "IGNORED IGNORED VK_FOO\n");
  ConvList list;
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(ConvList_read_file(out, 3, 1, dir.file("cols.txt").c_str(), &list, 0), 0);
  // The lines below index three entries, so a wrong count has to end the test here.
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.source_names[0], "POP_1990");
  EXPECT_STREQ(list.entries[0].name, "POP90");
  EXPECT_EQ(list.entries[0].width, 10);
  EXPECT_EQ(list.entries[1].nullable, 0);
  EXPECT_STREQ(list.entries[2].name, "AREA") << "the source name when none is given";
  EXPECT_EQ(stream_text(out), "");
  std::fclose(out);
}

// One list and one stream serve several reads here, so the count checks also show what a read
// leaves in a list that was used before.
TEST(ColDefFile, FailuresAndEmptyFiles) {
  TempDir dir;
  ConvList list;
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(ConvList_read_file(out, 3, 1, dir.file("missing.txt").c_str(), &list, 0), -79);

  write_file(dir.file("comments.txt"), "# one\n/* two */\n");
  // A file without a single definition is a failure, whether it holds just comments or its end
  // line comes first, as in the next file.
  EXPECT_EQ(ConvList_read_file(out, 3, 1, dir.file("comments.txt").c_str(), &list, 0), -1);
  EXPECT_EQ(list.count, 0);

  write_file(dir.file("stop.txt"), "# STOP\nA B VK_INTEGER\n");
  EXPECT_EQ(ConvList_read_file(out, 3, 1, dir.file("stop.txt").c_str(), &list, 0), -1);

  write_file(dir.file("bad.txt"), "A B VK_INTEGER\nC D FOO 3\nE F VK_DATE\n");
  // The call returns -1 for a bad line, while the line's own status, -53, appears in the printed
  // text.
  EXPECT_EQ(ConvList_read_file(out, 3, 1, dir.file("bad.txt").c_str(), &list, 0), -1);
  EXPECT_EQ(list.count, 1) << "the list read so far stays";
  std::string text = stream_text(out);
  EXPECT_NE(text.find("Error Code (-53): "), std::string::npos) << text;
  // The quoted text starts at the target name, without the source "C", and the line number counts
  // from 1.
  EXPECT_NE(text.find("Line  2: Error in parsing ColDef string: \"FOO\" names no type.\n  \"D FOO 3\"  \n"),
            std::string::npos)
      << text;
  std::fclose(out);
}

// Sources match without regard to case, so "city" replaces "CITY". The new definition takes the
// old one's place in the list, which leaves two entries with the replaced one still first.
TEST(ColDefFile, DuplicateSourceReplacesTheEarlierDefinition) {
  TempDir dir;
  write_file(dir.file("dup.txt"), "CITY TOWN VK_STRING 20\nRIVER RIVER\ncity CITY VK_STRING 40 NOT_NULL\n");
  ConvList list;
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(ConvList_read_file(out, 3, 1, dir.file("dup.txt").c_str(), &list, 1), 0);
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.entries[0].name, "CITY");
  EXPECT_EQ(list.entries[0].width, 40);
  EXPECT_EQ(stream_text(out),
            "Duplicate selection column 'city', overwrite earlier column definition. \n"
            "\tFrom TOWN,VK_STRING,20 to CITY,VK_STRING,40,NotNull \n\n");
  std::fclose(out);
}

// The one reader of both tools: each refusal with its line, its reason
// and the word that shows it; every target once.
TEST(ColDefFile, OneReaderOneSetOfChecks) {
  TempDir dir;
  // Targets also match without regard to case, so "x" collides with "X", and a lone source counts
  // as its own target. With later_replaces, "A Z" gives up the X that "A X" had taken, so "C X" is
  // accepted; the reader still returns four definitions, the replaced one included.
  const struct {
    const char* what;
    const char* file;
    bool later_replaces;
    int result;
    int line;  // of the refusal, or the count of definitions read
    ConvFault::Kind fault;
    const char* note;  // the printed reason
  } cases[] = {
      {"definitions, parentheses and a lone source",
       "A X VK_STRING(20) NOT_NULL INDEX\nB\nC Y VK_DOUBLE 12 3\n", false, 0, 3, ConvFault::kNone, ""},
      {"a negative width", "A X VK_STRING 20\nB Y VK_STRING -5\n", false, -56, 2, ConvFault::kNegativeWidth,
       "Line  2: Error in parsing ColDef string: a negative width (-5).\n  \"Y VK_STRING -5\" "},
      {"negative decimals", "B Y VK_DOUBLE 12 -3\n", false, -56, 1, ConvFault::kNegativeDecimals,
       "negative decimals (-3)"},
      {"a word past its place", "B Y VK_DOUBLE 12 3 junk\n", false, -56, 1, ConvFault::kWord,
       "the word \"junk\" is out of its place"},
      {"a width after the nullability", "B Y VK_STRING NOT_NULL 40\n", false, -56, 1, ConvFault::kWord,
       "the word \"40\" is out of its place"},
      {"no type", "B Y WHAT 4\n", false, -53, 1, ConvFault::kType, "\"WHAT\" names no type"},
      {"a width beyond an int", "B Y VK_STRING 2147483648\n", false, -56, 1, ConvFault::kNumber,
       "\"2147483648\" is beyond"},
      {"decimals beyond their range", "B Y VK_DOUBLE 40 32768\n", false, -56, 1, ConvFault::kNumber,
       "\"32768\" is beyond"},
      {"a name too long", "B abcdefghijabcdefghijabcdefghij_x\n", false, -56, 1, ConvFault::kName,
       "longer than 31 bytes"},
      {"a target twice", "A X VK_INTEGER\nB Y\nC x VK_STRING 4\n", false, -56, 3, ConvFault::kTarget,
       "Line  3: Error in parsing ColDef string: column \"x\" is named as a target again (line 1 names it "
       "first).\n  \"x VK_STRING 4\" "},
      {"a lone source that is another's target", "A B\nB\n", false, -56, 2, ConvFault::kTarget,
       "column \"B\" is named as a target again"},
      {"one source twice, every line standing", "A X\nA Y\n", false, 0, 2, ConvFault::kNone, ""},
      {"one source twice into one target", "A X\nA X\n", false, -56, 2, ConvFault::kTarget, "(line 1"},
      {"a later line replacing its source frees the target", "A X\nB Y\nA Z\nC X\n", true, 0, 4,
       ConvFault::kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("case.txt"), c.file);
    std::vector<ConvDefinition> read;
    ConvDefinitionFailure failure;
    const int result = conv_read_definitions(
        dir.file("case.txt").c_str(),
        [](const char* text, conv::ColDef* def, ConvFault* fault) {
          // The reader takes its parser as an argument; this one fixes the kind and the type
          // lookup, so the cases test the reader with server type words.
          return ColDef_parse_words(CONV_KIND_SERVER, conv_vk_type, text, def, fault);
        },
        c.later_replaces, &read, &failure);
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      // On success the line field holds the number of definitions, and there is no failure to look
      // at.
      EXPECT_EQ(static_cast<int>(read.size()), c.line);
      continue;
    }
    EXPECT_EQ(failure.line, c.line);
    EXPECT_EQ(failure.status, c.result);
    // Many refusals share the status -56, so the fault kind is what tells a negative width from a
    // repeated target.
    EXPECT_EQ(failure.fault.kind, c.fault);
    const std::string note = conv_definition_failure_note(failure);
    EXPECT_NE(note.find(c.note), std::string::npos) << note;
  }
  std::vector<ConvDefinition> read;
  ConvDefinitionFailure failure;
  EXPECT_EQ(conv_read_definitions(dir.file("missing.txt").c_str(), nullptr, false, &read, &failure), -79);
  EXPECT_EQ(failure.line, 0);
}

// The printer writes "NotNull" and "Index" where the parser read NOT_NULL and INDEX. The text form
// puts the width in parentheses, the list form puts commas between the parts.
TEST(ColDefFormat, TextAndListForms) {
  conv::ColDef def;
  ASSERT_EQ(ColDef_parse(3, "Name VK_STRING(20) NOT_NULL INDEX", &def), 0);
  EXPECT_EQ(ColDef_format_text(def), "Name VK_STRING(20) NotNull Index");
  EXPECT_EQ(ColDef_format_list(def), "Name,VK_STRING,20,NotNull,Index");
  ASSERT_EQ(ColDef_parse(1, "Amount N 10 2", &def), 0);
  // A first argument of 0 leaves out the name but keeps the space that would follow it.
  EXPECT_EQ(ColDef_format(0, def, CONV_FORM_TEXT), " N(10,2)");
  // These switches outlast the call and affect later formatting, so both are turned on again below
  // for the tests that follow.
  conv_show_index(0);
  conv_show_notnull(0);
  ASSERT_EQ(ColDef_parse(3, "Name VK_STRING(20) NOT_NULL INDEX", &def), 0);
  EXPECT_EQ(ColDef_format_text(def), "Name VK_STRING(20)");
  conv_show_index(1);
  conv_show_notnull(1);
  int status = 0;
  // A type that was not set and an unknown one get different names but the same status, -53.
  def.type = 0;
  EXPECT_STREQ(ColDef_type_name(def, &status), "ColType_NotSet");
  EXPECT_EQ(status, -53);
  def.type = 99;
  EXPECT_STREQ(ColDef_type_name(def, &status), "VK_ColType_Unknown");
  EXPECT_EQ(status, -53);
  EXPECT_STREQ(conv_vk_type_name(31), "VK_GEOMETRY");
  EXPECT_STREQ(conv_dbase_type_name('M'), "M");
  EXPECT_STREQ(conv_info_type_name(4), "N");
}

// A detail text goes in parentheses after the message, unless it starts with a line break, in
// which case it is printed on its own line. A null detail is allowed, and a code without a text
// gets a placeholder.
TEST(ColDefErrors, PrintedWithTheStatusText) {
  std::FILE* out = std::tmpfile();
  conv_print_error(out, -79, nullptr);
  conv_print_error(out, -39, "x");
  conv_print_error(out, -13, "\nsecond line");
  std::string text = stream_text(out);
  // The 16 characters cover just the code, which leaves the wording of the status text free to
  // change.
  EXPECT_EQ(text.substr(0, 16), "Error Code (-79)");
  EXPECT_NE(text.find("Error Code (-39): ***INVALID_ERROR_CODE***  (x) \n"), std::string::npos) << text;
  EXPECT_NE(text.find(" \nsecond line \n"), std::string::npos) << text;
  std::fclose(out);
}

}  // namespace
