// Test support for the tests against the instance that scripts/test serves:
// its service and the password of the cluster user vak, and a scratch
// stream that messages go to.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/layer_calls.h"
#include "client/table.h"
#include "testing/served_instance.h"

namespace xtest {

using Served = vak::testing::ServedInstance;
inline Served served() { return vak::testing::served_instance(); }

// A test against the served instance: a connection as the user vak, and the
// tables the test makes, dropped with their layers before and after.
class ServedTest : public testing::Test {
 protected:
  void SetUp() override {
    s_ = served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    VK_ERROR error{};
    ASSERT_EQ(
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c_), 0)
        << error.status << " " << error.message;
  }
  void TearDown() override {
    for (const std::string& t : tables_) drop(t);
    if (c_ != nullptr) VK_connection_free(c_);
  }
  void drop(const std::string& table) {
    VK_layer_delete(c_, table.c_str(), "shape");
    VK_table_delete(c_, table.c_str());
  }
  // A table this test makes; dropped before and after.
  std::string table(const std::string& name) {
    drop(name);
    tables_.push_back(name);
    return name;
  }

  Served s_;
  VK_CONNECTION* c_ = nullptr;
  std::vector<std::string> tables_;
};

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
