// The instance that scripts/test serves the way scripts/run does: its
// facts, and the programs the end-to-end tests run beside it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vak::client_test {

namespace fs = std::filesystem;

// The served instance: its service (its port), the database and the
// cluster's address from the instance cluster's pgpass file.
struct Served {
  std::string service, password, host, port, database, passfile;
};

inline Served served() {
  Served s;
  const char* home = std::getenv("VAK_TEST_INSTANCE_HOME");
  const char* passfile = std::getenv("VAK_TEST_INSTANCE_PGPASSFILE");
  if (home == nullptr || passfile == nullptr) return s;
  s.passfile = passfile;
  std::ifstream services(fs::path(home) / "etc" / "services.vak");
  services >> s.service;
  std::ifstream pass(passfile);
  for (std::string line; std::getline(pass, line);) {
    // host:port:database:user:password
    std::vector<std::string> fields;
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t at = line.find(':', from);
      if (at == std::string::npos) break;
      fields.push_back(line.substr(from, at - from));
      from = at + 1;
    }
    if (fields.size() == 4 && fields[3] == "vak") {
      s.host = fields[0];
      s.port = fields[1];
      s.database = fields[2] == "*" ? "vak" : fields[2];
      s.password = line.substr(from);
    }
  }
  return s;
}

// What a program prints on standard output; its exit status in *status.
inline std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace vak::client_test
