// Calls of the instance's stored routines with bound parameters and their
// one-row status; not exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbcore/cli.h"

struct db_connection;

namespace dbcatalog {

// One input parameter: an integer or a text, either possibly NULL. A text
// is sent with at most `size` characters (0: whole), and as NULL when it is
// empty and `null_when_empty` is set.
struct RoutineArg {
  bool is_text = false;
  int32_t number = 0;
  std::string text;
  std::size_t size = 0;
  bool null_when_empty = false;
  bool null = false;

  static RoutineArg integer(int32_t v) { return {false, v, {}, 0, false, false}; }
  static RoutineArg null_integer() { return {false, 0, {}, 0, false, true}; }
  static RoutineArg string(const char* v, std::size_t size, bool null_when_empty) {
    return {true, 0, v != nullptr ? std::string(v) : std::string(), size, null_when_empty, false};
  }
  static RoutineArg string(std::string v, bool null_when_empty = false) {
    return {true, 0, std::move(v), 0, null_when_empty, false};
  }
  static RoutineArg null_text() { return {true, 0, {}, 0, false, true}; }
};

// Runs vak.<routine> with the arguments and applies the
// routines' result rule: 0; the status plus 20000 for -20998 .. -20001;
// -51 for any other status (kept as the native code) and for a failed
// statement (its diagnostic kept in the connection's extended error). A
// refusal keeps `message`, else "Error executing stored procedure
// vak.<routine>", in the extended error.
int call_routine(db_connection* connection, const char* routine, const std::vector<RoutineArg>& args,
                 const char* message = nullptr);

}  // namespace dbcatalog
