// The command line without a database: usage and its exit status, invalid
// operations, the empty password at the prompt, and the DBMS family of the
// program's name.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"
#include "vakadm/prep.h"

namespace {

using vakadm_test::run_tool;

const std::string kShortUsageTail =
    "-?\n-h\n-o upgrade  [-H <vak_directory>] [-p <DB_Admin_password>] [-N] [-q]\n"
    "-o list     [-H <vak_directory>] [-p <DB_Admin_password>] [-q]\n"
    "-o install  [-H <vak_directory>] [-p <DB_Admin_password>] [-N] [-q]\n";

std::string usage_head() { return std::string("\n\nUsage for ") + VAKPREP_PROGRAM + ":\n\n"; }

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("vakprep_home_" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    setenv("VAKHOME", home_.c_str(), 1);
    // No data source: a connection attempt would fail with "Unable to connect".
    setenv("ODBCSYSINI", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(CommandLine, UsageAndInvalidOperations) {
  auto r = run_tool({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage_head() + kShortUsageTail);
  EXPECT_EQ(r.err, "");

  r = run_tool({"-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out + r.err, "");

  // -h after -o clears the chosen operation: the long usage it asked for,
  // status 0.
  r = run_tool({"-o", "list", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(usage_head() + kShortUsageTail + "Operations:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\t-? \tPrint Options\n"), std::string::npos);
  EXPECT_NE(r.out.find("standard\ninput when that is not a terminal"), std::string::npos);

  // --help is -h: the long usage, status 0, whatever comes before it.
  for (const auto& words :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-o", "list", "--help"}}) {
    r = run_tool(words);
    EXPECT_EQ(r.status, 0) << words.back();
    EXPECT_EQ(r.out.rfind(usage_head() + kShortUsageTail + "Operations:\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }

  // -h before -o: the operation runs (here as far as the connection).
  r = run_tool({"-h", "-o", "list"}, "x\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Usage for"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Error: Unable to connect\n"), std::string::npos) << r.err;

  for (const char* op : {"Install", "LIST", "drop"}) {
    r = run_tool({"-o", op, "-p", "x"});
    EXPECT_EQ(r.status, 1) << op;
    EXPECT_EQ(r.err, std::string("Invalid Operation: ") + op + "\n");
    EXPECT_EQ(r.out, usage_head() + kShortUsageTail);
    r = run_tool({"-q", "-o", op});
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, EmptyPasswordEndsBeforeAnyConnection) {
  for (const char* answer : {"", "\n"}) {
    const auto r = run_tool({"-o", "install", "-N"}, answer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: DBA password must be specified.\n");
    EXPECT_EQ(r.out.rfind("Enter DBA password: \n" + usage_head(), 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Setup Utility"), std::string::npos);  // no banner: no connection was tried
  }
  // A password on standard input (not a terminal) is read and used.
  const auto r = run_tool({"-o", "list", "-q"}, "secret\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Unable to connect\n"), std::string::npos) << r.err;
}

// A data source whose server does not answer (nothing listens on port 1):
// the last line is the driver's, naming the host, the port and why, rather
// than the status text of a missing data source.
TEST_F(CommandLine, AServerThatIsDownIsNamedOnTheLastLine) {
  const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  if (::access(driver, R_OK) != 0) GTEST_SKIP() << "no PostgreSQL ODBC driver at " << driver;
  std::ofstream(home_ / "odbc.ini") << "[vak]\nDriver=" << driver
                                    << "\nServername=127.0.0.1\nPort=1\nDatabase=vak\n";
  std::ofstream(home_ / "odbcinst.ini") << "";
  const auto r = run_tool({"-o", "upgrade", "-N", "-q", "-p", "x"});
  EXPECT_EQ(r.status, 1);
  // Only the connection failure: no line of a data source not found.
  EXPECT_NE(r.err.find("Error: Unable to connect\nError: The database server cannot be reached: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("(-158)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("data source name"), std::string::npos) << r.err;
  const size_t last = r.err.rfind('\n', r.err.size() - 2);
  const std::string line = r.err.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_EQ(line.rfind("Error: The database server cannot be reached: ", 0), 0u) << r.err;
  EXPECT_NE(line.find("127.0.0.1"), std::string::npos) << line;
  EXPECT_NE(line.find("port 1 "), std::string::npos) << line;
  EXPECT_NE(line.find("Connection refused"), std::string::npos) << line;
}

TEST_F(CommandLine, HomeMustExist) {
  auto r = run_tool({"-o", "list", "-p", "x", "-H", (home_ / "missing").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: The supplied path for the VAK home directory is invalid (-106).\n"
            "Error: Unable to set up for DBMS connection.\n");
  unsetenv("VAKHOME");
  r = run_tool({"-o", "list", "-p", "x"});
  EXPECT_EQ(
      r.err,
      "Error: No VAKHOME environment variable set (-95).\nError: Unable to set up for DBMS connection.\n");
}

TEST(Family, ProgramNames) {
  const struct {
    const char* argv0;
    const char* family;
  } cases[] = {{"vakprepinfx", "informix"},
               {"/opt/vak/bin/VAKPREPINFX.exe", "informix"},
               {"c:\\vak\\bin\\vakprepmssql.exe", "sqlserver"},
               {"./vakprepora9i", "oracle9i"},
               {"vakprepora8i", "oracle"},
               {"vakprepdb2", "db2"},
               {"vakprep", "unknown"}};
  for (const auto& c : cases) {
    std::string word = c.argv0;
    EXPECT_STREQ(vakprep_family(word.data()), c.family) << c.argv0;
  }
}

}  // namespace
