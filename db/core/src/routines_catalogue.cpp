// The raster-column, metadata, locator and VOREDE routines.
//
// Rights: raster columns, metadata and locators are written by their owner
// or the administrator (a raster column routine, which has no status,
// refuses with a failed statement, SQLSTATE 42501); the VOREDE table is
// written by the administrator only. Inserts name their columns, so that a
// table repaired with an added column still gets each value in its place.
//
// The texts are in db/core/sql/raster_columns.sql, metadata.sql,
// locators.sql and vorede.sql.
#include "dbcore/routines.h"
#include "routine_family.h"
#include "routine_files.h"

using dbcore::routines::family_mode;
using dbcore::routines::make_family;
using dbcore::routines::routines_of;

int db_create_rastercolumn_routines(db_connection* connection, db_routine_list* created) {
  return make_family(connection, created, routines_of("raster_columns.sql"), family_mode::committed);
}

int db_create_metadata_routines(db_connection* connection, db_routine_list* created) {
  return make_family(connection, created, routines_of("metadata.sql"));
}

int db_create_locator_routines(db_connection* connection, db_routine_list* created) {
  return make_family(connection, created, routines_of("locators.sql"));
}

int db_create_vorede_routines(db_connection* connection, db_routine_list* created) {
  return make_family(connection, created, routines_of("vorede.sql"));
}
