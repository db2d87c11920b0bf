// The registry routines: rows of table_registry and mvtables_modified.
// A registration is written by its owner or the administrator; another
// user gets -20025 and nothing changes.
// The texts are in db/core/sql/registry.sql.
#include "dbcore/routines.h"
#include "routine_family.h"
#include "routine_files.h"

int db_create_registry_routines(db_connection* connection, db_routine_list* created) {
  return dbcore::routines::make_family(connection, created, dbcore::routines::routines_of("registry.sql"));
}
