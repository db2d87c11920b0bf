// The instance that scripts/test serves the way scripts/run does: its
// facts, and the programs the end-to-end tests run beside it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/stream.h"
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

// psql as psql_as_vak runs it, a failure added to the test: its output.
inline std::string psql_ok(const Served& s, const std::string& text) {
  int status = 0;
  const std::string out = psql_as_vak(s, text, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// A connection as vak through the listener, over a channel of the kind
// ("native" or "xdr"); null, a failure added to the test, when refused.
inline VK_CONNECTION* connect_over(const Served& s, const char* channel) {
  ::setenv("VAKCHANNEL", channel, 1);
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  const int rc =
      VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c);
  ::unsetenv("VAKCHANNEL");
  if (rc != 0) ADD_FAILURE() << "connect " << rc << " " << error.message;
  return c;
}

// A test on the served instance over one table of its own (`table_`,
// dropped at the end), skipped when scripts/test made no instance.
class ServedTableTest : public ::testing::Test {
 protected:
  explicit ServedTableTest(std::string table) : table_(std::move(table)) {}
  void SetUp() override {
    s_ = served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
  }
  void TearDown() override {
    if (!s_.service.empty()) psql("DROP TABLE IF EXISTS " + table_);
  }
  VK_CONNECTION* connect(const char* channel) { return connect_over(s_, channel); }
  // A stream on `c` inserting into the table's `columns`, buffered or a row
  // per request; null, a failure added to the test, when refused.
  VK_STREAM* insert_stream(VK_CONNECTION* c, std::initializer_list<const char*> columns, bool buffered) {
    VK_STREAM* st = nullptr;
    int rc = VK_stream_create(c, &st);
    if (rc == 0) {
      const std::vector<const char*> names(columns);
      rc = VK_stream_insert_table(st, table_.c_str(), static_cast<int16_t>(names.size()), names.data());
    }
    if (rc == 0 && buffered) rc = VK_stream_set_write_mode(st, 1);
    if (rc == 0) return st;
    ADD_FAILURE() << "an insert stream on " << table_ << ": " << rc;
    if (st != nullptr) VK_stream_free(st);
    return nullptr;
  }
  // psql on the instance's database as the user vak (unaligned, tuples
  // only), the SQL on standard input.
  std::string psql(const std::string& text) { return psql_ok(s_, text); }

  Served s_;
  const std::string table_;
};

}  // namespace vak::client_test
