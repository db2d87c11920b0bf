// Helpers of the routine families: the CREATE text of one routine, the
// rights test every writing routine shares, and the making of a family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbcore/routines.h"

struct db_connection;

namespace dbcore::routines {

struct routine_def {
  const char* name;  // bare name, created as vak.<name>
  std::string sql;   // the whole CREATE FUNCTION text
};

// How a family's CREATE and DROP statements run: most run without a commit
// (the grant commits); the raster-column family commits each statement and
// does not undo the run when a CREATE fails.
enum class family_mode { plain, committed };

// "CREATE FUNCTION vak.<name>(<params>) RETURNS <returns>" in PL/pgSQL,
// run with the owner's rights and a fixed search path.
std::string function_text(std::string_view name, std::string_view params, std::string_view returns,
                          std::string_view body);

// A condition that holds when the session's user may write a row owned by
// the owner expression: the user owns it, or the user is the administrator
// (the routines' owner).
std::string may_write(std::string_view owner_expression);
// A condition that holds for the administrator only.
inline constexpr const char* kIsAdministrator = "(session_user = current_user)";

// Drops the family's routines, then creates and grants each in order,
// appending its name to created. 0, -1 (failed CREATE) or -51 (failed
// grant); a failure drops everything in created again (a failed CREATE of
// the committed mode excepted, which leaves the run's routines in place).
int make_family(db_connection* connection, db_routine_list* created, const std::vector<routine_def>& defs,
                family_mode mode = family_mode::plain);

}  // namespace dbcore::routines
