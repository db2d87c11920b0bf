// Helpers of the routine families: one routine's text and the making of a
// family. The texts are in db/core/sql (routine_files.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbcore/routines.h"

struct db_connection;

namespace dbcore::routines {

struct routine_def {
  std::string name;  // bare name, created as vak.<name>
  std::string sql;   // the whole CREATE FUNCTION text
};

// How a family's CREATE and DROP statements run: most run without a commit
// (the grant commits); the raster-column family commits each statement and
// does not undo the run when a CREATE fails.
enum class family_mode { plain, committed };

// Drops the family's routines, then creates and grants each in order,
// appending its name to created. 0, -1 (failed CREATE) or -51 (failed
// grant); a failure drops everything in created again (a failed CREATE of
// the committed mode excepted, which leaves the run's routines in place).
// An empty family (a routine file that could not be read) is -1.
int make_family(db_connection* connection, db_routine_list* created, const std::vector<routine_def>& defs,
                family_mode mode = family_mode::plain);

}  // namespace dbcore::routines
