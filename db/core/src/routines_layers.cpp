// The spatial-reference and layer routines: rows of spatial_references,
// layers and geometry_columns, a layer's two rows kept in step.
//
// Rights: a layer is written by its owner or the administrator. Spatial
// references are shared: every user adds them (a new layer needs one) and
// may take the table lock that draws a new id; altering or deleting one,
// or changing its text through a layer, is refused (-20025) while a layer
// or raster column of another user refers to it, unless the caller is the
// administrator.
#include <string>
#include <vector>

#include "dbcore/routines.h"
#include "routine_family.h"

using dbcore::routines::function_text;
using dbcore::routines::kIsAdministrator;
using dbcore::routines::may_write;
using dbcore::routines::routine_def;

namespace {

const char* const kSpatialReferenceParams =
    "new_srid integer, new_falsex float, new_falsey float, new_xyunits float, new_falsez float, "
    "new_zunits float, new_falsem float, new_munits float, new_srtext char(2048), "
    "new_description varchar(64), new_auth_name varchar(255), new_auth_srid integer";

// -20025 when a row of another user refers to the srid.
std::string refuse_shared_srid(const std::string& srid) {
  return std::string("IF NOT ") + kIsAdministrator +
         " AND (EXISTS (SELECT 1 FROM vak.layers WHERE srid = " + srid + " AND NOT " + may_write("owner") +
         ") OR EXISTS (SELECT 1 FROM vak.raster_columns WHERE srid = " + srid + " AND NOT " +
         may_write("owner") + ")) THEN RETURN -20025; END IF; ";
}

// -20025 when the layer exists and belongs to another user.
std::string refuse_foreign_layer(const char* id) {
  return std::string("IF EXISTS (SELECT 1 FROM vak.layers WHERE layer_id = ") + id + " AND NOT " +
         may_write("owner") + ") THEN RETURN -20025; END IF; ";
}

const char* const kPrivilege = "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END";

}  // namespace

int db_create_spatial_reference_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def> defs = {
      {"delete_spatial_references",
       function_text("delete_spatial_references", "old_sref_id integer", "integer",
                     "BEGIN " + refuse_shared_srid("old_sref_id") +
                         "DELETE FROM vak.spatial_references WHERE srid = old_sref_id; RETURN 0; " +
                         kPrivilege)},
      {"insert_spatial_references",
       function_text(
           "insert_spatial_references", kSpatialReferenceParams, "integer",
           "BEGIN INSERT INTO vak.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
           "falsem, munits, srtext, description, auth_name, auth_srid) VALUES (new_srid, new_falsex, "
           "new_falsey, new_xyunits, new_falsez, new_zunits, new_falsem, new_munits, new_srtext, "
           "new_description, new_auth_name, new_auth_srid); RETURN 0; "
           "EXCEPTION WHEN unique_violation OR insufficient_privilege THEN RETURN -20025; END")},
      {"alter_spatial_references",
       function_text(
           "alter_spatial_references", kSpatialReferenceParams, "integer",
           "BEGIN " + refuse_shared_srid("new_srid") +
               "UPDATE vak.spatial_references SET falsex = new_falsex, falsey = new_falsey, xyunits = "
               "new_xyunits, falsez = new_falsez, zunits = new_zunits, falsem = new_falsem, munits = "
               "new_munits, srtext = new_srtext, description = new_description, auth_name = "
               "new_auth_name, auth_srid = new_auth_srid WHERE srid = new_srid; RETURN 0; " +
               kPrivilege)},
      {"lock_spatial_references",
       function_text("lock_spatial_references", "", "void",
                     "BEGIN LOCK TABLE vak.spatial_references IN EXCLUSIVE MODE; END")},
      {"check_spid",
       function_text("check_spid", "ck_srid integer", "integer",
                     "BEGIN IF EXISTS (SELECT srid FROM vak.spatial_references WHERE srid = ck_srid) THEN "
                     "RETURN 0; END IF; RETURN 20020; END")},
  };
  return make_family(connection, created, defs);
}

int db_create_layer_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def> defs = {
      // The geometry_columns row may exist already (then it is kept, also
      // when the layers row cannot be made). A layers row whose key or id is
      // taken answers -20019 and takes back a geometry_columns row made here.
      {"insert_layer",
       function_text(
           "insert_layer",
           "layer_idVAR INTEGER, descriptionVAR VARCHAR(65), database_nameVAR VARCHAR(32), ownerVAR "
           "VARCHAR(32), table_nameVAR VARCHAR(128), spatial_columnVAR VARCHAR(128), eflagsVAR INTEGER, "
           "layer_maskVAR INTEGER, minxVAR FLOAT, minyVAR FLOAT, maxxVAR FLOAT, maxyVAR FLOAT, cdateVAR "
           "INTEGER, layer_configVAR VARCHAR(32), optimal_array_sizeVAR INTEGER, stats_dateVAR INTEGER, "
           "minimum_idVAR INTEGER, sridVAR INTEGER, base_layer_idVAR INTEGER, geo_typeVAR INTEGER",
           "integer",
           "DECLARE made boolean := true; status integer := 0; BEGIN IF NOT " + may_write("ownerVAR") +
               " THEN RETURN -20025; END IF; "
               "BEGIN INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
               "f_geometry_column, geometry_type, srid) VALUES (database_nameVAR, ownerVAR, table_nameVAR, "
               "spatial_columnVAR, geo_typeVAR, sridVAR); "
               "EXCEPTION WHEN unique_violation THEN made := false; "
               "WHEN insufficient_privilege THEN RETURN -20025; END; "
               "BEGIN INSERT INTO vak.layers (layer_id, description, database_name, owner, table_name, "
               "spatial_column, eflags, layer_mask, minx, miny, maxx, maxy, cdate, layer_config, "
               "optimal_array_size, stats_date, minimum_id, srid, base_layer_id) VALUES (layer_idVAR, "
               "descriptionVAR, database_nameVAR, ownerVAR, table_nameVAR, spatial_columnVAR, eflagsVAR, "
               "layer_maskVAR, minxVAR, minyVAR, maxxVAR, maxyVAR, cdateVAR, layer_configVAR, "
               "optimal_array_sizeVAR, stats_dateVAR, minimum_idVAR, sridVAR, base_layer_idVAR); "
               "EXCEPTION WHEN unique_violation THEN status := -20019; "
               "WHEN insufficient_privilege THEN status := -20025; END; "
               "IF status <> 0 AND made THEN DELETE FROM vak.geometry_columns WHERE f_table_catalog = "
               "database_nameVAR AND f_table_schema = ownerVAR AND f_table_name = table_nameVAR AND "
               "f_geometry_column = spatial_columnVAR; END IF; RETURN status; END")},
      {"delete_layer",
       function_text("delete_layer", "old_layer_id integer", "integer",
                     "DECLARE o varchar(32); t varchar(128); c varchar(128); BEGIN "
                     "SELECT owner, table_name, spatial_column INTO o, t, c FROM vak.layers WHERE layer_id = "
                     "old_layer_id; IF FOUND AND NOT " +
                         may_write("o") +
                         " THEN RETURN -20025; END IF; "
                         "DELETE FROM vak.layers WHERE layer_id = old_layer_id; "
                         "DELETE FROM vak.geometry_columns WHERE f_table_schema = o AND f_table_name = t AND "
                         "f_geometry_column = c; RETURN 0; " +
                         kPrivilege)},
      {"update_layer",
       function_text(
           "update_layer",
           "layer_idVAR INTEGER, descriptionVAR VARCHAR(65), eflagsVAR INTEGER, layer_maskVAR "
           "INTEGER, minxVAR FLOAT, minyVAR FLOAT, maxxVAR FLOAT, maxyVAR FLOAT, layer_configVAR "
           "VARCHAR(32), optimal_array_sizeVAR INTEGER, stats_dateVAR INTEGER, minimum_idVAR INTEGER",
           "integer",
           "BEGIN " + refuse_foreign_layer("layer_idVAR") +
               "UPDATE vak.layers SET description = descriptionVAR, eflags = eflagsVAR, layer_mask = "
               "layer_maskVAR, minx = minxVAR, miny = minyVAR, maxx = maxxVAR, maxy = maxyVAR, "
               "layer_config = layer_configVAR, optimal_array_size = optimal_array_sizeVAR, "
               "stats_date = stats_dateVAR, minimum_id = minimum_idVAR WHERE layer_id = layer_idVAR; "
               "RETURN 0; " +
               kPrivilege)},
      {"update_layer_extent",
       function_text(
           "update_layer_extent",
           "wanted_layer_id integer, new_minx float, new_miny float, new_maxx float, new_maxy float",
           "integer",
           "BEGIN " + refuse_foreign_layer("wanted_layer_id") +
               "UPDATE vak.layers SET minx = LEAST(minx, new_minx), miny = LEAST(miny, new_miny), "
               "maxx = GREATEST(maxx, new_maxx), maxy = GREATEST(maxy, new_maxy) WHERE layer_id = "
               "wanted_layer_id; RETURN 0; " +
               kPrivilege)},
      {"change_layer_table_name",
       function_text(
           "change_layer_table_name", "new_table_name VARCHAR(128), wanted_layer_id integer", "integer",
           "DECLARE o varchar(32); t varchar(128); c varchar(128); BEGIN "
           "SELECT owner, table_name, spatial_column INTO o, t, c FROM vak.layers WHERE layer_id = "
           "wanted_layer_id; IF NOT FOUND THEN RETURN 0; END IF; IF NOT " +
               may_write("o") +
               " THEN RETURN -20025; END IF; "
               "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
               "f_geometry_column, storage_type, geometry_type, coord_dimension, srid) SELECT "
               "f_table_catalog, f_table_schema, new_table_name, f_geometry_column, storage_type, "
               "geometry_type, coord_dimension, srid FROM vak.geometry_columns WHERE f_table_schema "
               "= o AND f_table_name = t AND f_geometry_column = c; "
               "UPDATE vak.layers SET table_name = new_table_name WHERE layer_id = wanted_layer_id; "
               "DELETE FROM vak.geometry_columns WHERE f_table_schema = o AND f_table_name = t AND "
               "f_geometry_column = c; RETURN 0; " +
               kPrivilege)},
      {"update_spatial_references",
       function_text("update_spatial_references", "wanted_layer_id integer, new_srtext char(2048)", "integer",
                     "DECLARE s integer; BEGIN " + refuse_foreign_layer("wanted_layer_id") +
                         "SELECT srid INTO s FROM vak.layers WHERE layer_id = wanted_layer_id; " +
                         refuse_shared_srid("s") +
                         "UPDATE vak.spatial_references SET srtext = new_srtext WHERE srid IN (SELECT srid "
                         "FROM vak.layers WHERE layer_id = wanted_layer_id); RETURN 0; " +
                         kPrivilege)},
      {"update_layer_srid",
       function_text(
           "update_layer_srid", "wanted_layer_id integer, new_srid integer", "integer",
           "BEGIN " + refuse_foreign_layer("wanted_layer_id") +
               "UPDATE vak.layers SET srid = new_srid WHERE layer_id = wanted_layer_id; RETURN 0; " +
               kPrivilege)},
      {"insert_spatial_ref",
       function_text(
           "insert_spatial_ref",
           "sridVAR integer, falsexVAR float, falseyVAR float, xyunitsVAR float, falsezVAR float, "
           "zunitsVAR float, falsemVAR float, munitsVAR float, srtextVAR char(2048)",
           "integer",
           std::string("BEGIN INSERT INTO vak.spatial_references (srid, falsex, falsey, xyunits, falsez, "
                       "zunits, falsem, munits, srtext) VALUES (sridVAR, falsexVAR, falseyVAR, "
                       "xyunitsVAR, falsezVAR, zunitsVAR, falsemVAR, munitsVAR, srtextVAR); RETURN 0; ") +
               kPrivilege)},
  };
  return make_family(connection, created, defs);
}
