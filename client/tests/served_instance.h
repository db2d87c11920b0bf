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

#include "testing/served_instance.h"

namespace vak::client_test {

namespace fs = std::filesystem;

// The served instance: its service (its port), the database and the
// cluster's address from the instance cluster's pgpass file.
using Served = vak::testing::ServedInstance;
inline Served served() { return vak::testing::served_instance(); }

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

// psql on the instance's database as the user vak (unaligned, tuples only,
// stopping at the first error), the SQL on standard input: its output with
// its errors, its exit status in *status.
inline std::string psql_as_vak(const Served& s, const std::string& text, int* status) {
  return run("printf '%s' " + quoted(text) + " | PGOPTIONS='-csearch_path=vak,public' PGPASSFILE=" +
                 quoted(s.passfile) + " psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + quoted(s.host) + " -p " +
                 s.port + " -d " + quoted(s.database) + " -U vak -f - 2>&1",
             status);
}

}  // namespace vak::client_test
