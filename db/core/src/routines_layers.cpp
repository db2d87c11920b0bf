// The spatial-reference and layer routines: rows of spatial_references,
// layers and geometry_columns, a layer's two rows kept in step.
//
// Rights: a layer is written by its owner or the administrator; its extent
// is grown also by a user who may insert into or update its table. Spatial
// references are shared: every user adds them (a new layer needs one) and
// may take the table lock that draws a new id; altering or deleting one,
// or changing its text through a layer, is refused (-20025) while a layer
// or raster column of another user refers to it, unless the caller is the
// administrator.
//
// The texts are in db/core/sql/spatial_references.sql and layers.sql.
#include "dbcore/routines.h"
#include "routine_family.h"
#include "routine_files.h"

using dbcore::routines::make_family;
using dbcore::routines::routines_of;

int db_create_spatial_reference_routines(db_connection* connection, db_routine_list* created) {
  return make_family(connection, created, routines_of("spatial_references.sql"));
}

int db_create_layer_routines(db_connection* connection, db_routine_list* created) {
  return make_family(connection, created, routines_of("layers.sql"));
}
