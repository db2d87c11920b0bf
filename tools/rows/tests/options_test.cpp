// The command line of vak2rows: each case parsed against a listener that is
// not there (port 1 of the loopback), so that only the options are judged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rows/vak2rows.h"

namespace {

// What one run leaves behind: return code, options as far as they were filled, and printed text.
// All three are needed, because a run that fails still has its options judged.
struct Parsed {
  int rc;
  Vak2rowsOptions options;
  std::string out;
};

// Builds an argument list like the one main receives: the program name first, a null pointer last
// and not counted. The words are taken by value because the parser gets writable pointers into
// them; the vector must not grow once argv is filled.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "vak2rows");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed p;
  // Google Test allows one capture of standard output at a time, so it has to be ended before the
  // next call to parse.
  testing::internal::CaptureStdout();
  p.rc = vak2rows_parse_options(static_cast<int>(words.size()), argv.data(), &p.options);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// The options needed to get past the required ones. The extra words come last, so a case can give
// an option again, as the one with a 32-letter -u does.
std::vector<std::string> line(std::vector<std::string> extra) {
  std::vector<std::string> w = {"-s", "127.0.0.1", "-i", "port:1", "-u", "u", "-t", "t"};
  w.insert(w.end(), extra.begin(), extra.end());
  return w;
}

TEST(Vak2rowsOptions, Cases) {
  // A refused option leaves its default in place: -o "appendix" still ends as CONV_OP_APPEND, and
  // -a "allx" as mode 3. Errors do not stop the parsing, so the later fields of such a case are
  // still filled and checked.
  struct Case {
    std::vector<std::string> extra;
    int operation, output_type, attribute_mode;
    // A dBASE name without an extension gets one in its own letter case: "OUT" becomes "OUT.DBF",
    // while "out" and "Out" get ".dbf". "out.txt" stays as it is. Without -T the type is taken
    // from the extension, but a bare ".dbf" yields none, and a -T that is given outweighs it.
    const char* output_name;
    const char* message;  // in the output, or "" for none of the option errors
  } cases[] = {
      {{"-o", "a", "-f", "x.dbf"}, CONV_OP_APPEND, TABLE_DBASE, 3, "x.dbf", ""},
      {{"-o", "c", "-f", "x.dbf"}, CONV_OP_CREATE, TABLE_DBASE, 3, "x.dbf", ""},
      {{"-o", "appendix", "-f", "x.dbf"},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, Invalid -o operation \"appendix\""},
      {{"-o", "APPEND", "-f", "x.dbf"},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, Invalid -o operation \"APPEND\""},
      {{"-a", "al", "-f", "x.dbf"}, CONV_OP_APPEND, TABLE_DBASE, 3, "x.dbf", ""},
      {{"-a", "file=", "-f", "x.dbf"},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, Invalid -a option \"file=\""},
      {{"-a", "allx", "-f", "x.dbf"},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, Invalid -a option \"allx\""},
      {{"-T", "dBASE", "-f", "OUT"}, CONV_OP_APPEND, TABLE_DBASE, 3, "OUT.DBF", ""},
      {{"-T", "dBASE", "-f", "out"}, CONV_OP_APPEND, TABLE_DBASE, 3, "out.dbf", ""},
      {{"-T", "dBASE", "-f", "Out"}, CONV_OP_APPEND, TABLE_DBASE, 3, "Out.dbf", ""},
      {{"-T", "dBASE", "-f", "out.txt"}, CONV_OP_APPEND, TABLE_DBASE, 3, "out.txt", ""},
      {{"-T", "dbasefile", "-f", "o"}, CONV_OP_APPEND, TABLE_DBASE, 3, "o.dbf", ""},
      {{"-T", "info", "-f", "o"}, CONV_OP_APPEND, TABLE_INFO, 3, "o", ""},
      {{"-T", "Vak", "-f", "o"}, CONV_OP_APPEND, TABLE_SERVER, 3, "o", ""},
      {{"-T", "INFOX", "-f", "o"}, CONV_OP_APPEND, 0, 3, "o", "Error, Invalid (-T) file type \"INFOX\"."},
      {{"-f", ".dbf"}, CONV_OP_APPEND, 0, 3, ".dbf", "Error, the output table type (-T) must be specified!"},
      {{"-f", "x.dbf", "-T", "VAK"}, CONV_OP_APPEND, TABLE_SERVER, 3, "x.dbf", ""},
      {{"-f", "x.dbf", "-k", "DEFAULTS"},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, The -k option is not allowed for vak2rows command."},
      {{"-f", "x.dbf", "-I"},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, The -I option is not allowed for vak2rows command."},
      {{"-f", "x.dbf", "-c", "12x"},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, Invalid -c option value: \"12x\""},
      {{"-f", "x.dbf", "-w", "'a = 1"}, CONV_OP_APPEND, TABLE_DBASE, 3, "x.dbf", ""},
      {{"-f", std::string(256, 'f')}, CONV_OP_APPEND, 0, 3, "", "Error, the -f value is too long"},
      {{"-f", "x.dbf", "-u", std::string(32, 'u')},
       CONV_OP_APPEND,
       TABLE_DBASE,
       3,
       "x.dbf",
       "Error, the -u value is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.size() > 1 ? c.extra[0] + " " + c.extra[1] : "");
    Parsed p = parse(line(c.extra));
    // No listener answers at port 1: every case ends in the usage.
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.options.operation, c.operation);
    EXPECT_EQ(p.options.output_type, c.output_type);
    EXPECT_EQ(p.options.attribute_mode, c.attribute_mode);
    EXPECT_EQ(p.options.output_name, c.output_name);
    // Expected in every case, those with an option error included: it shows that the run went on
    // as far as asking the host.
    EXPECT_NE(p.out.find("Error getting instance configuration for host \"127.0.0.1\""), std::string::npos);
    // An empty message is skipped, since searching for an empty text succeeds everywhere and would
    // prove nothing.
    if (c.message[0] != '\0') {
      EXPECT_NE(p.out.find(c.message), std::string::npos) << p.out;
    }
    // Each run fills its own options, so they are released inside the loop.
    vak2rows_options_free(&p.options);
  }
}

TEST(Vak2rowsOptions, ShortAndLongLines) {
  Parsed p = parse({"-v"});
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.out, "") << "-v alone shows the usage without a message";
  // Too few words to be a real command: the usage is the answer, without naming what is missing.
  p = parse({"-o", "append"});
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.out, "");
  // 24 arguments with the program name. The text is compared as a whole, so no other message may
  // appear beside this one.
  std::vector<std::string> many(23, "-v");
  p = parse(many);
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.out, "Error, too many arguments. \n");
  p = parse({"-h"});
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.options.help, 1);
  p = parse({"-t", "t", "--help"});
  EXPECT_EQ(p.options.help, 1);
  // -k is refused after every other message of the run.
  p = parse(line({"-f", "x.dbf", "-o", "bad", "-k", "K"}));
  // Compares places in the output: -o comes before -k on the command line too, so what counts is
  // that both messages appear in this order.
  EXPECT_LT(p.out.find("Invalid -o operation"), p.out.find("The -k option is not allowed"));
  // A stray word is refused.
  p = parse(line({"-f", "x.dbf", "stray"}));
  EXPECT_NE(p.out.find("Error, unexpected argument \"stray\""), std::string::npos);
  // Missing -t and -f.
  p = parse({"-s", "127.0.0.1", "-i", "port:1", "-u", "u", "-v"});
  EXPECT_NE(p.out.find("Error, input file name (-f) must be specified!"), std::string::npos);
  EXPECT_NE(p.out.find("Error, the out_table name (-t) must ALWAYS be specified!"), std::string::npos);
}

}  // namespace
