// Test support for the tests against the instance that scripts/test serves:
// its service and the password of the cluster user vak, and a scratch
// stream that messages go to.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace xtest {

struct Served {
  std::string service, password;
};

inline Served served() {
  Served s;
  const char* home = std::getenv("VAK_TEST_INSTANCE_HOME");
  const char* passfile = std::getenv("VAK_TEST_INSTANCE_PGPASSFILE");
  if (home == nullptr || passfile == nullptr) return s;
  std::ifstream services(std::filesystem::path(home) / "etc" / "services.vak");
  services >> s.service;
  std::ifstream pass(passfile);
  for (std::string line; std::getline(pass, line);) {
    // host:port:database:user:password
    size_t at = 0;
    int fields = 0;
    std::string user;
    for (size_t from = 0; fields < 4; ++fields, from = at + 1) {
      at = line.find(':', from);
      if (at == std::string::npos) break;
      if (fields == 3) user = line.substr(from, at - from);
    }
    if (fields == 4 && user == "vak") s.password = line.substr(at + 1);
  }
  return s;
}

// What was written to `fp`, read back.
struct Captured {
  FILE* fp = std::tmpfile();
  Captured() = default;
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  ~Captured() {
    if (fp != nullptr) std::fclose(fp);
  }
  std::string text() {
    std::fflush(fp);
    std::rewind(fp);
    std::string out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;) out.append(buffer, n);
    std::fseek(fp, 0, SEEK_END);
    return out;
  }
};

}  // namespace xtest
