// Status codes shared by every module of the server core.
//
// Every operation returns an int: 0 for success or a negative code, results
// through out-parameters. The codes and their fixed texts form one vocabulary
// for the whole system (codes -1 to -329, warnings -1000 to -1012, and the
// codes the server keeps to itself beyond them). They are defined once, in
// the list svrsys/status_codes.def (code, text, name, alias); this header
// makes one constant per name of that list. To add a code, add its row there.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace vak {

// One constant per name, and one per alias (the same value under a second
// name). A name given twice is a redefinition and fails the build.
#define VAK_STATUS_NAMES(code, name, ...) \
  inline constexpr int name = code;       \
  __VA_OPT__(inline constexpr int __VA_ARGS__ = code;)
#define VAK_STATUS(code, text, ...) __VA_OPT__(VAK_STATUS_NAMES(code, __VA_ARGS__))
#include "svrsys/status_codes.def"
#undef VAK_STATUS
#undef VAK_STATUS_NAMES

namespace status_list {

// Every code of the list, in its order.
inline constexpr auto kCodes = std::to_array<int>({
#define VAK_STATUS(code, text, ...) code,
#include "svrsys/status_codes.def"
#undef VAK_STATUS
});

// Whether no code is listed twice.
consteval bool codes_unique() {
  auto sorted = kCodes;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}
static_assert(codes_unique(), "svrsys/status_codes.def lists a status code twice");

}  // namespace status_list

}  // namespace vak
