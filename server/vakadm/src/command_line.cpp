// The setup tool's command line, usage, banner, questions, home folder and
// password prompt.
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbcore/connection.h"
#include "svrsys/etc.h"
#include "svrsys/getopt.h"
#include "svrsys/status.h"
#include "vakadm/prep.h"

void vakprep_parse_options(int argc, char** argv, VakprepOptions* options) {
  vak::getopt_reset();
  int letter = 0;
  for (;;) {
    // One option letter per word: the word read decides whether a '?' was
    // asked for or is the parser's refusal.
    const int at = vak::getopt_index;
    const char* word = at >= 1 && at < argc ? argv[at] : nullptr;
    letter = vak::getopt(argc, argv, "qNo:p:u:s:H:h?");
    if (letter == -1) break;
    const char* value = vak::optarg != nullptr ? vak::optarg : "";
    if (letter == 'h' || (letter == '?' && word != nullptr && std::strcmp(word, "-?") == 0))
      options->help_asked = true;
    else if (letter == '?')
      options->bad_option = true;
    switch (letter) {
      case 'o':
        options->operation = value;
        options->operation_chosen = true;
        break;
      case 'H':
        options->home = value;
        break;
      case 'p':
        options->password = value;
        options->password_given = true;
        // The word stays in the process's argument list for as long as the
        // program runs: blank it so that a process listing no longer shows it
        // (not a word the parser reads as the next option too).
        if (vak::optarg != nullptr && vak::optarg[0] != '-')
          std::memset(vak::optarg, 0, std::strlen(vak::optarg));
        break;
      case 'u':
        options->user = value;
        break;
      case 's':
        options->server = value;
        break;
      case 'N':
        options->confirm = false;
        break;
      case 'q':
        options->quiet = true;
        break;
      default:  // 'h', '?' and letters the parser does not know
        options->long_usage = true;
        options->operation_chosen = false;
        break;
    }
  }
}

void vakprep_usage(const char* program, bool long_form) {
  std::printf("\n\nUsage for %s:\n\n", program);
  for (const char* line : {"-?", "-h", "-o upgrade  [-H <vak_directory>] [-p <DB_Admin_password>] [-N] [-q]",
                           "-o list     [-H <vak_directory>] [-p <DB_Admin_password>] [-q]",
                           "-o install  [-H <vak_directory>] [-p <DB_Admin_password>] [-N] [-q]"})
    std::puts(line);
  if (!long_form) return;
  for (const char* line :
       {"Operations:", "\tupgrade \tUpgrade VAK Server", "\tlist \t\tList Installed VAK Release",
        "\tinstall \tCreate or update tables and procedures VAK requires",
        "Options:", "\t-N \tNo verification", "\t-o \tOperation", "\t-p \tVAK DB User password",
        "\t-q \tQuiet", "\t-h \tPrint Options", "\t-? \tPrint Options",
        "Without -p the password is asked for on the terminal, or read as one line from standard",
        "input when that is not a terminal; -p shows the password to anyone who lists processes."})
    std::puts(line);
}

void vakprep_banner() {
  const std::time_t now = std::time(nullptr);
  char when[64] = "\n";
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) asctime_r(&local, when);
  std::printf("\nOVIK QuzVAK Server Setup Utility %s", when);
  std::printf("%s\n", std::string(64, '-').c_str());
}

bool vakprep_confirm() {
  std::fputs("Are you sure? (Y/N): ", stdout);
  std::fflush(stdout);
  char answer[51] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return answer[0] == 'Y' || answer[0] == 'y';
}

int vakprep_set_home(VakprepOptions* options) {
  if (options->home.empty()) {
    const char* home = std::getenv("VAKHOME");
    if (home == nullptr) return vak::VK_NO_VAKHOME;
    options->home = home;
  }
  if (setenv("VAKHOME", options->home.c_str(), 1) != 0) return vak::VK_INVALID_VAKHOME;
  const char* exported = std::getenv("VAKHOME");
  if (exported == nullptr || access(exported, F_OK) != 0) return vak::VK_INVALID_VAKHOME;
  // The connections this program opens use the DBA password it is given and
  // the instance's settings, never what the operator's environment keeps for
  // the database's own tools.
  DB_driver_environment_clear();
  Etc_dbinit_set(options->home.c_str(), 0);
  return 0;
}

const char* vakprep_family(char* argv0) {
  char* base = argv0;
  if (char* slash = std::strrchr(base, '\\'); slash != nullptr)
    base = slash + 1;
  else if (char* s = std::strrchr(base, '/'); s != nullptr)
    base = s + 1;
  if (char* dot = std::strchr(base, '.'); dot != nullptr) *dot = '\0';
  static const struct {
    const char* name;
    const char* family;
  } kFamilies[] = {{"vakprepora8i", "oracle"},
                   {"vakprepora9i", "oracle9i"},
                   {"vakprepmssql", "sqlserver"},
                   {"vakprepinfx", "informix"},
                   {"vakprepdb2", "db2"}};
  for (const auto& f : kFamilies)
    if (strcasecmp(base, f.name) == 0) return f.family;
  return "unknown";
}

std::string vakprep_read_password() {
  // The whole line is the password (a server password may be long); only a
  // line beyond any sane length is refused, read to its end so that what
  // follows it stays in step.
  constexpr std::size_t kMax = 1024;
  std::string password;
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool too_long = false;
  for (int c = std::getc(stdin); c != EOF && c != '\n'; c = std::getc(stdin)) {
    if (password.size() >= kMax) {
      too_long = true;
      continue;
    }
    password.push_back(static_cast<char>(c));
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (too_long) {
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
  }
  return password;
}
