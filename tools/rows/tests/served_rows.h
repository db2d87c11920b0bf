// The served instance as the vak2rows tests reach it: its service and the
// administrator's password, a connection, fresh tables, SQL, and the
// program run as a user runs it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/stream.h"
#include "client/table.h"
#include "rows/server.h"
#include "support.h"
#include "testing/served_instance.h"

namespace served_rows {

namespace fs = std::filesystem;

using Served = vak::testing::ServedInstance;

// The output of a shell command, its errors included.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

inline Served served() { return vak::testing::served_instance(); }

class Vak2rows : public testing::Test {
 protected:
  void SetUp() override {
    s_ = served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    ASSERT_FALSE(s_.password.empty());
    VK_ERROR error{};
    ASSERT_EQ(
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c_), 0)
        << error.status << " " << error.message;
    // The program takes the password from the environment, never from its
    // arguments.
    ::setenv("VAKPASSWORD", s_.password.c_str(), 1);
    ::unsetenv("VAKSERVER");
    ::unsetenv("VAKINSTANCE");
    ServerTable_Adapter_Install();
  }
  void TearDown() override {
    for (const std::string& t : tables_) VK_table_delete(c_, t.c_str());
    if (c_ != nullptr) VK_connection_free(c_);
  }

  // A fresh table of these columns.
  void make(const std::string& table, std::vector<COLUMN_DEF> columns) {
    VK_table_delete(c_, table.c_str());
    ASSERT_EQ(
        VK_table_create(c_, table.c_str(), static_cast<int16_t>(columns.size()), columns.data(), "DEFAULTS"),
        0);
    tables_.push_back(table);
  }
  void sql(const std::string& text) {
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    EXPECT_EQ(VK_stream_prepare_sql(st, text.c_str()), 0) << text;
    EXPECT_EQ(VK_stream_execute(st), 0) << text;
    VK_stream_free(st);
  }
  // The output of psql run on the instance's database as the user vak
  // (unaligned, tuples only; the password from the cluster's file).
  std::string psql(const std::string& text) {
    return output_of("PGOPTIONS='-csearch_path=vak,public' PGPASSFILE='" + s_.passfile +
                     "' psql -X -A -t -q -v ON_ERROR_STOP=1 -h '" + s_.host + "' -p " + s_.port + " -d '" +
                     s_.database + "' -U vak -c \"" + text + "\"");
  }
  // The program's output; its exit status in *status.
  std::string run(const std::string& arguments, int* status) {
    const std::string command = std::string(VAK2ROWS_PROGRAM) + " -s 127.0.0.1 -i " + s_.service +
                                " -u vak " + arguments + " </dev/null 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int rc = ::pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }

#ifdef VAKLOAD_PROGRAM
  // vakload run on the instance as the user vak: its output and errors,
  // then "status <its exit status>".
  std::string vakload(const std::string& arguments) {
    ::setenv("VAKSERVER", "127.0.0.1", 1);
    const std::string out = output_of(std::string(VAKLOAD_PROGRAM) + " -i " + s_.service + " -u vak " +
                                      arguments + " </dev/null 2>&1; echo status $?");
    ::unsetenv("VAKSERVER");
    return out;
  }
#endif

  // The first column of the first row of a query, as an integer (-1 when
  // there is none). The value is read as text: a bigint (count(*)) or a
  // cast to one.
  long number(const std::string& text) {
    VK_STREAM* st = nullptr;
    long out = -1;
    if (VK_stream_create(c_, &st) != 0) return out;
    char value[64] = {};
    int16_t ind = 0;
    if (VK_stream_prepare_sql(st, text.c_str()) == 0 &&
        VK_stream_bind_output_column(st, 1, value, &ind) == 0 && VK_stream_execute(st) == 0 &&
        VK_stream_fetch(st) == 0 && ind != VK_IND_NULL)
      out = std::strtol(value, nullptr, 10);
    VK_stream_free(st);
    return out;
  }

  Served s_;
  VK_CONNECTION* c_ = nullptr;
  std::vector<std::string> tables_;
};

inline COLUMN_DEF col(const char* name, int type, int size, int decimals = 0) {
  COLUMN_DEF c{};
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.size = size;
  c.decimal_digits = static_cast<int16_t>(decimals);
  c.nulls_allowed = 1;
  return c;
}

}  // namespace served_rows
