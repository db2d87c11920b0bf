// Stored-routine calls of the catalogue (see routine_call.h).
#include "routine_call.h"

#include <algorithm>

#include "catalog_state.h"
#include "dbcore/routines.h"
#include "svrsys/status.h"

namespace dbcatalog {

// Calls a stored routine of the vak schema and turns the integer it answers into a status. The
// routine name becomes part of the SQL text, while arguments are bound: two of them give {call
// vak.name(?,?)}. The answer is fetched as a one-column row, and db_routine_status interprets it.
int call_routine(db_connection* connection, const char* routine, const std::vector<RoutineArg>& args) {
  std::string sql = std::string("{call vak.") + routine + "(";
  for (std::size_t i = 0; i < args.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")}";
  // Values and indicators live until the statement is gone.
  std::vector<int32_t> numbers(args.size());
  // Sized once and never grown, because the bindings keep the addresses of the elements.
  std::vector<std::string> texts(args.size());
  std::vector<SQLLEN> indicators(args.size());
  Statement statement(connection);
  int r = db_cli_prepare(&statement, sql.c_str());
  for (std::size_t i = 0; r == 0 && i < args.size(); ++i) {
    const RoutineArg& a = args[i];
    if (!a.is_text) {
      numbers[i] = a.number;
      indicators[i] = 0;
      r = db_cli_bind_by_pos(&statement, SQL_C_SLONG, SQL_INTEGER, 0, &numbers[i], 0, &indicators[i]);
      continue;
    }
    texts[i] = a.text.substr(0, a.size);
    indicators[i] = a.null_when_empty && texts[i].empty() ? SQL_NULL_DATA : SQL_NTS;
    // The declared size is at least 1, even for an argument of size 0.
    r = db_cli_bind_by_pos(&statement, SQL_C_CHAR, SQL_VARCHAR, std::max<std::size_t>(a.size, 1),
                           texts[i].data(), static_cast<SQLLEN>(texts[i].size() + 1), &indicators[i]);
  }
  int32_t status = 0;
  SQLLEN status_indicator = 0;
  if (r == 0) r = db_cli_define_by_pos(&statement, SQL_C_SLONG, &status, sizeof status, &status_indicator);
  if (r == 0) r = db_cli_execute_stmt(&statement, 1);
  if (r == 0) r = db_cli_fetch(&statement);
  if (r != 0) {
    // Recorded while the statement, which carries the diagnostic, still exists.
    record_failure(connection, nullptr, &statement);
    return vak::VK_DBMS_ERROR;
  }
  // A routine that answers NULL is treated as one that answered 0.
  if (status_indicator == SQL_NULL_DATA) status = 0;
  const std::string qualified = std::string("vak.") + routine;
  return db_routine_status(connection, qualified.c_str(), status);
}

}  // namespace dbcatalog
