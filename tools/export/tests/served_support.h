// Test support for the tests against the instance that scripts/test serves:
// its service and the password of the cluster user vak, and a scratch
// stream that messages go to.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/served_instance.h"

namespace xtest {

using Served = vak::testing::ServedInstance;
inline Served served() { return vak::testing::served_instance(); }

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
