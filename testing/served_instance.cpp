/*
 * Collects the connection details of a test instance from two environment variables and the files
 * they lead to. If either variable is unset, the returned ServedInstance keeps its initial values.
 */
#include "testing/served_instance.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vak::testing {

ServedInstance served_instance() {
  ServedInstance s;
  const char* home = std::getenv("VAK_TEST_INSTANCE_HOME");
  const char* passfile = std::getenv("VAK_TEST_INSTANCE_PGPASSFILE");
  if (home == nullptr || passfile == nullptr) return s;
  s.home = home;
  s.passfile = passfile;
  std::ifstream services(std::filesystem::path(home) / "etc" / "services.vak");
  services >> s.service;
  std::ifstream pass(passfile);
  for (std::string line; std::getline(pass, line);) {
    // host:port:database:user:password
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
      const std::size_t at = line.find(':', from);
      if (at == std::string::npos) break;
      fields.push_back(line.substr(from, at - from));
      from = at + 1;
    }
    // A match does not end the loop, so the last line for "vak" wins.
    if (fields.size() == 4 && fields[3] == "vak") {
      s.host = fields[0];
      s.port = fields[1];
      // A line for any database ("*"): the instance's own is named in the
      // cluster's folder beside the password file.
      s.database = fields[2];
      if (s.database == "*") {
        std::ifstream named(std::filesystem::path(passfile).parent_path() / "database");
        if (!(named >> s.database)) s.database = "vak";
      }
      // After four fields `from` sits just past the fourth colon, so a password keeps any colons
      // of its own.
      s.password = line.substr(from);
    }
  }
  return s;
}

}  // namespace vak::testing
