// What /proc reports of a process and of the machine: the tests and
// benchmarks that bound a worker's memory read it from outside the worker,
// and the benchmarks note the load they ran under.
#pragma once

#include <cstdint>
#include <cstdio>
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

// The load average of the last minute; -1 when unreadable.
inline double load_average() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

}  // namespace vak::testing
