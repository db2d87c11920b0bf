// Stored-routine calls of the catalogue with argument values (see
// routine_call.h), made through the one routine call of the catalogue.
#include "support/routine_call.h"

#include <cstdio>

#include "dbcore/connection.h"
#include "support/catalog_routine_call.h"

namespace dbcatalog {

int call_routine(db_connection* connection, const char* routine, const std::vector<RoutineArg>& args,
                 const char* message) {
  // The call reads its values at run(): they live here until then.
  std::vector<int32_t> numbers(args.size());
  std::vector<std::string> texts(args.size());
  RoutineCall call(connection, routine);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const RoutineArg& a = args[i];
    if (!a.is_text) {
      numbers[i] = a.number;
      call.integer(&numbers[i], a.null);
      continue;
    }
    texts[i] = a.size > 0 ? a.text.substr(0, a.size) : a.text;
    call.untyped(a.null ? nullptr : texts[i].c_str(), a.null || a.null_when_empty);
  }
  int32_t status = 0;
  if (const int r = call.run(&status); r != 0) return r;
  const int code = call.status(status);
  if (code != 0 && message != nullptr)
    std::snprintf(connection->xerr.message, sizeof connection->xerr.message, "%s", message);
  return code;
}

}  // namespace dbcatalog
