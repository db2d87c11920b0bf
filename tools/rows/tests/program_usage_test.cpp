// The usage of vak2rows as a user sees it: which synopsis each command line
// brings, and the exit status. No listener answers (port 1 of the loopback).
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs the built program through a shell, one command line per table row, and checks its exit
// status and which usage texts it prints. run joins standard error to the captured output and
// gives the program an empty standard input, so a prompt cannot hang the test. The arguments are
// pasted unquoted, so the shell splits and interprets them.
std::string run(const std::string& arguments, int* status) {
  const std::string command = "VAKSERVER=127.0.0.1 VAKINSTANCE=port:1 " + std::string(VAK2ROWS_PROGRAM) +
                              " " + arguments + " </dev/null 2>&1";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // When the pipe cannot be opened *status stays as the caller set it, so the -1 the loop starts
  // with fails the status check.
  if (p == nullptr) return out;
  char buffer[4096];
  // The pipe is read to its end before pclose, otherwise a program still writing could block or be
  // cut off.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  // pclose returns a wait status, not the exit code; -1 stands for a shell that did not exit
  // normally, and no case expects it.
  const int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool has(const std::string& out, const char* text) { return out.find(text) != std::string::npos; }

TEST(Vak2rowsUsage, SynopsesByCommandLine) {
  // Each flag is checked both ways: true demands the text and false forbids it.
  struct Case {
    const char* arguments;
    bool append, init, create, description, chooser;
    const char* message;
    int status;  // the help asked for is no failure
  } cases[] = {
      {"", true, true, true, false, false, "vak2rows -h \n\nvak2rows -o append ", 1},
      {"-h", true, true, true, true, false, "\nOperation: \n", 0},
      {"--help", true, true, true, true, false, "Exit status:", 0},
      {"--help", true, true, true, true, false, "VAKPASSWORD", 0},
      {"--help", true, true, true, true, false, "keep the day only", 0},
      {"-o append", true, false, false, false, false,
       "                  [-w <\"where_clause\">] \n\nvak2rows -h \n", 1},
      {"-v", false, false, false, false, true, "vak2rows -? \n", 1},
      {"-o create -t created -f x.dbf -u u -k K", false, false, true, false, false,
       "Error, The -k option is not allowed for vak2rows command.", 1},
      {"-o init -t t -f x.dbf -u u -I", false, true, false, false, false,
       "Error, The -I option is not allowed for vak2rows command.", 1},
      {"-v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v -v", false, false, false, false,
       true, "Error, too many arguments. \n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    int status = -1;
    const std::string out = run(c.arguments, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(has(out, "Table Unloading")) << out;
    // The synopsis offers only what the program takes.
    EXPECT_FALSE(has(out, "[-I]")) << out;
    EXPECT_FALSE(has(out, "[-k ")) << out;
    EXPECT_EQ(has(out, "vak2rows -o append "), c.append) << out;
    EXPECT_EQ(has(out, "vak2rows -o init "), c.init) << out;
    EXPECT_EQ(has(out, "vak2rows -o create "), c.create) << out;
    EXPECT_EQ(has(out, "Options: "), c.description) << out;
    // The two blanks after the program name keep this text from also matching the single-blank
    // searches above.
    EXPECT_EQ(has(out, "vak2rows  -o { append | init | create }"), c.chooser) << out;
    EXPECT_TRUE(has(out, c.message)) << out;
  }
}

}  // namespace
