// vakload's command line: one table of command lines with the result, the
// chosen values and the lines printed; the count lines' plural rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "export/vakload.h"
#include "xfile_support.h"

namespace {

// What one command line gave: the return value, the captured standard output and the filled
// options. result starts at -1, a value no test here expects, so a result that was left unset
// cannot pass for 0 or 1.
struct Parsed {
  int result = -1;
  std::string out;
  vakload_options o{};
};

// Parses the words (the program name is added). No instance is asked:
// the server "local" has no listener, so the configuration is not read.
Parsed parse(const std::vector<std::string>& words) {
  ::setenv("VAKSERVER", "local", 1);
  ::setenv("VAKPASSWORD", "secret", 1);
  ::unsetenv("VAKUSER");
  ::unsetenv("VAKDATABASE");
  // argv will point into these strings, so every word has to be in place before the first w.data()
  // is taken; a later insert could move the strings and leave the pointers dangling.
  std::vector<std::string> storage = {"vakload"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The loop takes w by reference because the pointer must lead into storage; the text of a copy
  // would be gone at the end of each turn.
  for (std::string& w : storage) argv.push_back(w.data());
  // The closing null pointer follows the convention of main's argv. It is not counted, since the
  // argument count is taken from storage.
  argv.push_back(nullptr);
  Parsed p;
  // Standard output alone is captured, so text sent to standard error would not appear in out.
  testing::internal::CaptureStdout();
  p.result = conv_parse_options(1, static_cast<int>(storage.size()), argv.data(), &p.o);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// A load command line with the required parts and `more` words.
std::vector<std::string> load(std::vector<std::string> more) {
  // -u has to be given because parse() unsets VAKUSER. The extra words go last: load({"-o", "a"})
  // gives -t t1 -f x.vkx -u vak -o a.
  std::vector<std::string> w = {"-t", "t1", "-f", "x.vkx", "-u", "vak"};
  w.insert(w.end(), more.begin(), more.end());
  return w;
}

// printed is looked for anywhere in the output, so other lines around it do no harm, while
// printed_nothing demands silence. Each row of the table uses one of the two.
struct Case {
  const char* name;
  std::vector<std::string> words;
  int result;
  int operation;         // -1: not checked
  const char* printed;   // a text the output holds ("" nothing checked)
  bool printed_nothing;  // the output must be empty
};

// The rows also fix how numbers are treated. -c 5 and -c -1 are raised to 100 with a message and
// still succeed, but -c x prints both the error and that message and fails. -M accepts 1 and
// refuses 0; 4294967295 is reported as -1, the same bits read as a signed 32-bit number.
TEST(VakloadOptions, CommandLines) {
  // 160 characters are more than a -t value may have. The row expects a refusal, not a name cut
  // short.
  const std::string long_table(160, 'a');
  // Case does not matter for the -o word (I, UEI). A short form such as a, c or creat is enough,
  // and createABC still means create. The update family is stricter: u and upd are refused, ue and
  // update_ mean update_else_insert, and update is the plain update. The rows also tie -K to the
  // operation: d without it is refused, as is append with it.
  const Case cases[] = {
      {"nothing", {}, 1, -1, "", true},
      {"append alone", {"-o", "append"}, 1, -1, "", true},
      {"one word", {"-v"}, 1, -1, "", true},
      {"default append", load({}), 0, VKLOAD_APPEND, "", true},
      {"a", load({"-o", "a"}), 0, VKLOAD_APPEND, "", true},
      {"i", load({"-o", "I"}), 0, VKLOAD_INIT, "", true},
      {"u invalid", load({"-o", "u"}), 1, -1, "\tError, Invalid -o operation \"u\"\n", false},
      {"upd invalid", load({"-o", "upd"}), 1, -1, "Invalid -o operation \"upd\"", false},
      {"storage letter", load({"-T", "w"}), 0, -1, "", true},
      {"storage unknown", load({"-T", "X"}), 1, -1, "\tError, Invalid -T storage \"X\": B, N, Q, S or W\n",
       false},
      {"storage empty", load({"-T", ""}), 1, -1, "Invalid -T storage \"\"", false},
      {"ue", load({"-o", "ue", "-K", "id"}), 0, VKLOAD_UPDATE_ELSE_INSERT, "", true},
      {"UEI", load({"-o", "UEI", "-K", "id"}), 0, VKLOAD_UPDATE_ELSE_INSERT, "", true},
      {"update_", load({"-o", "update_", "-K", "id"}), 0, VKLOAD_UPDATE_ELSE_INSERT, "", true},
      {"update_else_insert", load({"-o", "update_else_insert", "-K", "id"}), 0, VKLOAD_UPDATE_ELSE_INSERT, "",
       true},
      {"update", load({"-o", "update", "-K", "id"}), 0, VKLOAD_UPDATE, "", true},
      {"c", load({"-o", "c"}), 0, VKLOAD_CREATE, "", true},
      {"createABC", load({"-o", "createABC"}), 0, VKLOAD_CREATE, "", true},
      {"creat", load({"-o", "creat"}), 0, VKLOAD_CREATE, "", true},
      {"d without keys", load({"-o", "d"}), 1, -1,
       "\tError, key columns (-K) must be specified on this operation.\n", false},
      {"keys with append", load({"-o", "append", "-K", "id"}), 1, -1,
       "\tError, key columns (-K) option is not allowed for this operation.\n", false},
      {"keys without -o", load({"-K", "id,name"}), 1, -1, "\tError, operation (-o) must be specified\n",
       false},
      {"c 5", load({"-c", "5"}), 0, -1, "Commit interval too small, set to 100. \n", false},
      {"c -1", load({"-c", "-1"}), 0, -1, "Commit interval too small, set to 100. \n", false},
      {"c x", load({"-c", "x"}), 1, -1,
       "\tError, Invalid -c option value: \"x\"\nCommit interval too small, set to 100. \n", false},
      {"M 0", load({"-M", "0"}), 1, -1, "\tError, Invalid (-M) layer minimum ID 0\n", false},
      {"M 4294967295", load({"-M", "4294967295"}), 1, -1, "\tError, Invalid (-M) layer minimum ID -1\n",
       false},
      {"M 1", load({"-M", "1"}), 0, -1, "", true},
      {"M x", load({"-M", "x"}), 1, -1, "\tError, Invalid -M option value: \"x\"\n", false},
      {"init with -V", load({"-o", "init", "-V", "v1"}), 1, -1,
       "\tError, INIT operation on versioned table is not allowed.\n", false},
      {"append with -V", load({"-V", "v1"}), 0, VKLOAD_APPEND, "", true},
      {"create with -V", load({"-o", "create", "-V", "v1"}), 0, VKLOAD_CREATE, "", true},
      {"long -t", {"-t", long_table, "-f", "x", "-u", "vak"}, 1, -1, "the -t value is too long", false},
      {"long -p", load({"-p", std::string(130, 'p')}), 1, -1, "the -p value is too long", false},
      {"two letters -T", load({"-T", "SQ"}), 1, -1, "the -T value is too long", false},
      {"-X", load({"-X", "1"}), 1, -1, "\tError, The -X option is not allowed.\n", false},
      {"-r", load({"-r", "1"}), 1, -1, "\tError, The -r option is not allowed.\n", false},
      {"-O", load({"-O"}), 1, -1, "\tError, The -O option is not allowed.\n", false},
      {"-w", load({"-w", "'a = 1"}), 1, -1,
       "WARNING: use double quotes for where_clause string.\nLast option parsed was \"-w 'a = 1\"\n"
       "\tError, The -w option is not allowed.\n",
       false},
      {"a all", load({"-a", "a"}), 0, -1, "", true},
      {"a ALL", load({"-a", "ALL"}), 0, -1, "", true},
      {"a file=", load({"-a", "file="}), 1, -1, "\tError, Invalid -a option \"file=\"\n", false},
      {"a columns", load({"-a", "columns"}), 1, -1, "\tError, Invalid -a option \"columns\"\n", false},
      {"no table",
       {"-f", "x", "-u", "vak"},
       1,
       -1,
       "\tError, Table name (-t or -l) must be specified!\n",
       false},
      {"no file",
       {"-o", "delete", "-t", "t"},
       1,
       -1,
       "\tError, VakxFile (-f) must ALWAYS be specified!\n",
       false},
      {"-l two commas", load({"-l", "a,b,c"}), 1, -1,
       "Error, Invalid table,column Specification: \"-l a,b,c\"\n", false},
      {"-t comma",
       {"-t", "a,b", "-f", "x", "-u", "vak"},
       1,
       -1,
       "Error, Invalid table name Specification: \"-t a,b\"\n",
       false},
      {"bad -g", load({"-g", "GRID"}), 1, -1, "\tError, Invalid (-g) Spatial Index Specification: \"GRID\"\n",
       false},
      {"-h", load({"-h"}), 1, -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new Parsed with zeroed options, so no value carries over from the row
    // before.
    const Parsed p = parse(c.words);
    EXPECT_EQ(p.result, c.result) << p.out;
    // -1 skips this check. Every refused row uses it, as do accepted rows that are about an option
    // other than -o.
    if (c.operation >= 0) {
      EXPECT_EQ(p.o.operation, c.operation);
    }
    if (c.printed_nothing) {
      EXPECT_EQ(p.out, "");
    }
    if (c.printed[0] != '\0') {
      EXPECT_NE(p.out.find(c.printed), std::string::npos) << p.out;
    }
  }
}

TEST(VakloadOptions, ValuesAreKept) {
  // One accepted line sets many options at once. Together with the program name it has 20 words,
  // which matters for the word limit checked at the end of this test.
  Parsed p = parse(load({"-c", "5", "-M", "7", "-g", "10,30,90", "-k", "KW", "-T", "S", "-v", "-D", "db"}));
  EXPECT_EQ(p.result, 0) << p.out;
  // The 5 was raised to the minimum of 100, and the raised value is what the loader gets to see.
  EXPECT_EQ(p.o.commit_interval, 100);
  EXPECT_EQ(p.o.minimum_id, 7);
  // The three -g numbers arrive in grid in the order they were given, and this form of the option
  // sets index_kind to 1.
  EXPECT_EQ(p.o.index_kind, 1);
  EXPECT_DOUBLE_EQ(p.o.grid[0], 10);
  EXPECT_DOUBLE_EQ(p.o.grid[1], 30);
  EXPECT_DOUBLE_EQ(p.o.grid[2], 90);
  EXPECT_STREQ(p.o.keyword, "KW");
  EXPECT_STREQ(p.o.storage, "S");
  EXPECT_EQ(p.o.verbose, 1);
  EXPECT_STREQ(p.o.database, "db");
  EXPECT_STREQ(p.o.password, "secret");  // from VAKPASSWORD
  const xtest::TempDir dir;
  const std::string columns = dir.file("cols.txt");
  // The stream is a temporary that is destroyed at the end of this statement, so the text is
  // written and the file closed before parse() opens it.
  std::ofstream(columns) << "ID ID INTEGER\n";
  // Here -i names the instance on the command line, while parse() still sets VAKSERVER to local;
  // the word from the command line is the one expected in the options.
  p = parse(load({"-i", "port:1", "-a", "file=" + columns}));
  EXPECT_EQ(p.result, 0) << p.out;
  EXPECT_STREQ(p.o.instance, "port:1");
  EXPECT_EQ(p.o.attribute_mode, VKLOAD_ATTRIBUTES_FILE);
  EXPECT_EQ(p.o.column_file, columns);

  // -t then -l: the -l conflict, table b and column c are kept.
  p = parse({"-t", "a", "-l", "b,c", "-f", "x", "-u", "vak"});
  // The conflict is reported and the result is 1, yet the options are still written. A caller must
  // therefore look at the result before it uses any field.
  EXPECT_EQ(p.result, 1);
  EXPECT_NE(p.out.find("\tError, Invalid -l option, table name already set by -t option <1,a>\n"),
            std::string::npos)
      << p.out;
  EXPECT_STREQ(p.o.table, "b");
  EXPECT_STREQ(p.o.column, "c");
  // -l then -t: the -t conflict, table a is kept.
  p = parse({"-l", "b,c", "-t", "a", "-f", "x", "-u", "vak"});
  EXPECT_EQ(p.result, 1);
  EXPECT_NE(p.out.find("\tError, Invalid -t option, table name already set by -l option \n"),
            std::string::npos);
  // In both orders the table of the later option is the one left in the structure: b when -l comes
  // last, a when -t does.
  EXPECT_STREQ(p.o.table, "a");

  // Standard input, and a -p value wiped from the words.
  std::vector<std::string> words = {"vakload", "-t", "t", "-f", "-", "-u", "vak", "-p", "pw"};
  // The parser is called directly here because the test must look at the words afterwards, and
  // those of parse() are gone when it returns. The environment variables set by the parse() calls
  // above are still in force.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  vakload_options o{};
  // The captured text is thrown away below; the capture just keeps it out of the test's own
  // output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(conv_parse_options(1, static_cast<int>(argv.size()), argv.data(), &o), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(o.file, "-");
  EXPECT_STREQ(o.password, "pw");
  // Word 8 is the -p value, counting the program name as word 0. It is overwritten in place with
  // one x per character, while o.password still reads "pw", so the options hold a copy of their
  // own.
  EXPECT_STREQ(argv[8], "xx");

  // Too many words.
  std::vector<std::string> many(23, "-v");
  // With the program name the parser is given 24 words. The comparison is exact, so the refusal
  // must be the one line printed.
  p = parse(many);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, "Error, too many arguments. \n");
}

// -a file=: the column-definition file is read and checked; a file that
// cannot be read or a line that is no definition refuses the command line.
TEST(VakloadOptions, ColumnDefinitionFile) {
  // Each row writes a small definition file and passes it to a load line that is otherwise good,
  // so a refusal can come from the file alone.
  const xtest::TempDir dir;
  const struct {
    const char* name;
    const char* text;  // null: no file
    int result;
    int definitions;
    const char* printed;
  } cases[] = {
      {"definitions",
       "# the columns\nNAME NAME VK_STRING(20) NOT_NULL\n  ID ID INTEGER\n/* END */\nBAD line here\n", 0, 2,
       ""},
      {"missing", nullptr, 1, 0, "No such file or directory"},
      {"bad type", "A A STRING\n\nB B NOSUCHTYPE\n", 1, 0,
       "Line  3: Error in parsing ColDef string: \"NOSUCHTYPE\" names no type.\n  \"B NOSUCHTYPE\""},
      {"bad width", "A A STRING 99999999999\n", 1, 0,
       "Line  1: Error in parsing ColDef string: \"99999999999\" is beyond"},
      // The checks of vak2rows' reader, which is this one.
      {"negative width", "A A STRING 20\nB B STRING -5\n", 1, 0,
       "Line  2: Error in parsing ColDef string: a negative width (-5)."},
      {"word out of place", "A A STRING 20 NOT_NULL 4\n", 1, 0,
       "Line  1: Error in parsing ColDef string: the word \"4\" is out of its place."},
      {"duplicate target", "A X STRING 20\nB x INTEGER\n", 1, 0,
       "Line  2: Error in parsing ColDef string: column \"x\" is named as a target again (line 1 names it "
       "first)."},
      {"comments only", "# nothing\n", 1, 0, "one at least is needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row has a file named after it, so the path of the "missing" row cannot meet a file
    // written for another row.
    const std::string path = dir.file(std::string(c.name) + ".txt");
    if (c.text != nullptr) std::ofstream(path) << c.text;
    const Parsed p = parse(load({"-a", "file=" + path}));
    EXPECT_EQ(p.result, c.result) << p.out;
    // A refusal has two parts: a line that names the file, checked here, and the reason from the
    // table, checked below.
    if (c.result != 0) {
      EXPECT_NE(p.out.find("\tError, reading column specification file \"" + path + "\"\n"),
                std::string::npos)
          << p.out;
    }
    // An empty text is found at position 0 of any string, so the accepted row passes here without
    // a special case.
    EXPECT_NE(p.out.find(c.printed), std::string::npos) << p.out;
    if (c.definitions > 0) {
      // These two checks use ASSERT because the lines after them go through the pointer and read
      // element 0.
      ASSERT_NE(p.o.column_list, nullptr);
      ASSERT_EQ(p.o.column_list->count, c.definitions);
      // The first entry comes from NAME NAME VK_STRING(20) NOT_NULL: the width is taken from the
      // brackets and NOT_NULL turns nullable to 0.
      EXPECT_EQ(p.o.column_list->source_names[0], "NAME");
      EXPECT_EQ(p.o.column_list->entries[0].type, 5);
      EXPECT_EQ(p.o.column_list->entries[0].width, 20);
      EXPECT_EQ(p.o.column_list->entries[0].nullable, 0);
    } else {
      // A refused file leaves no partial list. In "bad type" the first line is a good definition,
      // and still the pointer stays null.
      EXPECT_EQ(p.o.column_list, nullptr);
    }
  }
}

// Codes outside the known range, here 8 and 0, still give a printable name, so a caller can put
// the result straight into a message. The failure shows in the status, which is -66 for 8.
TEST(VakloadOptions, OperationNames) {
  int status = 0;
  EXPECT_STREQ(conv_operation_name(7, &status), "update_else_insert");
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(conv_operation_name(8, &status), "NoSet");
  EXPECT_EQ(status, -66);
  EXPECT_STREQ(conv_operation_name(0, &status), "NoSet");
}

// The singular covers 0 and 1, and the plural begins at 2. Numbers are set right in five places,
// so 250 has two blanks before it and 0 has four.
TEST(VakloadCounts, PluralRule) {
  struct {
    int read, stored;
    const char* text;
  } const cases[] = {
      {0, 0, "    0 record read.  \n    0 record stored.\n"},
      {1, 1, "    1 record read.  \n    1 record stored.\n"},
      {250, 2, "  250 records read.  \n    2 records stored.\n"},
  };
  for (const auto& c : cases) {
    char* buffer = nullptr;
    size_t size = 0;
    // The stream writes to memory that it allocates itself. buffer and size are brought up to date
    // by a flush or a close, so they may be read only after fclose, and the caller then has to
    // free the buffer.
    FILE* f = open_memstream(&buffer, &size);
    vakload_print_counts(f, c.read, c.stored);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, size), c.text);
    std::free(buffer);
  }
}

}  // namespace
