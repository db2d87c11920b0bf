// What a process holds, as /proc reports it: the tests and benchmarks that
// bound a worker's memory read it from outside the worker.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace vak::testing {

// A field of /proc/<pid>/status in kB ("VmRSS:", "RssAnon:", "VmHWM:"); -1
// when the process or the field is missing.
inline long process_status_kb(int32_t pid, std::string_view field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, field.size(), field) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

}  // namespace vak::testing
