// The raster-column, metadata, locator and VOREDE routines.
//
// Rights: raster columns, metadata and locators are written by their owner
// or the administrator (a raster column routine, which has no status,
// refuses with a failed statement, SQLSTATE 42501); the VOREDE table is
// written by the administrator only. Inserts name their columns, so that a
// table repaired with an added column still gets each value in its place.
#include <string>
#include <vector>

#include "dbcore/routines.h"
#include "routine_family.h"

using dbcore::routines::family_mode;
using dbcore::routines::function_text;
using dbcore::routines::kIsAdministrator;
using dbcore::routines::may_write;
using dbcore::routines::routine_def;

namespace {

std::string raster_refuse(const std::string& condition) {
  return "IF " + condition +
         " THEN RAISE EXCEPTION 'permission denied for raster column' USING ERRCODE = "
         "'insufficient_privilege'; END IF; ";
}

std::string raster_refuse_foreign() {
  return raster_refuse(
      "EXISTS (SELECT 1 FROM vak.raster_columns WHERE rastercolumn_id = rastercolumn_id_v AND "
      "NOT " +
      may_write("owner") + ")");
}

// -20025 when a row of the table matching the condition belongs to another
// user (owner column given).
std::string refuse_foreign(const char* table, const char* owner, const std::string& where) {
  return std::string("IF EXISTS (SELECT 1 FROM vak.") + table + " WHERE " + where + " AND NOT " +
         may_write(owner) + ") THEN RETURN -20025; END IF; ";
}

}  // namespace

int db_create_rastercolumn_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def> defs = {
      {"insert_rastercolumn",
       function_text(
           "insert_rastercolumn",
           "rastercolumn_id_v INTEGER, description_v VARCHAR(65), database_name_v VARCHAR(32), "
           "owner_v VARCHAR(32), table_name_v VARCHAR(128), raster_column_v VARCHAR(128), cdate_v "
           "INTEGER, config_keyword_v VARCHAR(32), minimum_id_v INTEGER, base_rastercolumn_id_v "
           "INTEGER, rastercolumn_mask_v INTEGER, srid_v INTEGER",
           "void",
           "BEGIN " + raster_refuse("NOT " + may_write("owner_v")) +
               "INSERT INTO vak.raster_columns (rastercolumn_id, description, database_name, owner, "
               "table_name, raster_column, cdate, config_keyword, minimum_id, base_rastercolumn_id, "
               "rastercolumn_mask, srid) VALUES (rastercolumn_id_v, description_v, database_name_v, "
               "owner_v, table_name_v, raster_column_v, cdate_v, config_keyword_v, minimum_id_v, "
               "base_rastercolumn_id_v, rastercolumn_mask_v, srid_v); END")},
      {"delete_rastercolumn",
       function_text("delete_rastercolumn", "rastercolumn_id_v INTEGER", "void",
                     "BEGIN " + raster_refuse_foreign() +
                         "DELETE FROM vak.raster_columns WHERE rastercolumn_id = rastercolumn_id_v; END")},
      {"update_rastercolumn",
       function_text(
           "update_rastercolumn",
           "rastercolumn_id_v INTEGER, description_v VARCHAR(65), config_keyword_v VARCHAR(32), "
           "minimum_id_v INTEGER, rastercolumn_mask_v INTEGER",
           "void",
           "BEGIN " + raster_refuse_foreign() +
               "UPDATE vak.raster_columns SET description = description_v, config_keyword = "
               "config_keyword_v, minimum_id = minimum_id_v, rastercolumn_mask = rastercolumn_mask_v "
               "WHERE rastercolumn_id = rastercolumn_id_v; END")},
      {"rename_rastercolumn",
       function_text("rename_rastercolumn", "rastercolumn_id_v INTEGER, table_name_v VARCHAR(160)", "void",
                     "BEGIN " + raster_refuse_foreign() +
                         "UPDATE vak.raster_columns SET table_name = table_name_v WHERE rastercolumn_id = "
                         "rastercolumn_id_v; END")},
  };
  return make_family(connection, created, defs, family_mode::committed);
}

int db_create_metadata_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def> defs = {
      {"insert_metadata",
       function_text(
           "insert_metadata",
           "record_idVal INTEGER, object_nameVal VARCHAR(32), object_databaseVal VARCHAR(32), "
           "object_ownerVal VARCHAR(32), object_typeVal INTEGER, class_nameVal VARCHAR(32), "
           "propertyVal VARCHAR(32), prop_valueVal VARCHAR(255), descriptionVal VARCHAR(64)",
           "integer",
           "BEGIN IF NOT " + may_write("object_ownerVal") +
               " THEN RETURN -20025; END IF; "
               "INSERT INTO vak.metadata (record_id, object_name, object_database, object_owner, "
               "object_type, class_name, property, prop_value, description, creation_date) VALUES "
               "(record_idVal, object_nameVal, object_databaseVal, object_ownerVal, object_typeVal, "
               "class_nameVal, propertyVal, prop_valueVal, descriptionVal, LOCALTIMESTAMP(0)); "
               "RETURN 0; EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
      {"update_metadata",
       function_text(
           "update_metadata",
           "record_idVal INTEGER, class_nameVal VARCHAR(32), propertyVal VARCHAR(32), prop_valueVal "
           "VARCHAR(255), descriptionVal VARCHAR(64), creation_dateVAR timestamp(0)",
           "integer",
           "BEGIN " + refuse_foreign("metadata", "object_owner", "record_id = record_idVal") +
               "UPDATE vak.metadata SET class_name = class_nameVal, property = propertyVal, "
               "prop_value = prop_valueVal, description = descriptionVal, creation_date = "
               "creation_dateVAR WHERE record_id = record_idVal; RETURN 0; "
               "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
      {"delete_metadata",
       function_text(
           "delete_metadata",
           "id1 INTEGER, id2 INTEGER, id3 INTEGER, id4 INTEGER, id5 INTEGER, id6 INTEGER, id7 "
           "INTEGER, id8 INTEGER, id9 INTEGER, id10 INTEGER",
           "integer",
           "BEGIN " +
               refuse_foreign("metadata", "object_owner",
                              "record_id IN (id1, id2, id3, id4, id5, id6, id7, id8, id9, id10)") +
               "DELETE FROM vak.metadata WHERE record_id IN (id1, id2, id3, id4, id5, id6, id7, id8, "
               "id9, id10); RETURN 0; "
               "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
  };
  return make_family(connection, created, defs);
}

int db_create_locator_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def> defs = {
      {"insert_locator",
       function_text("insert_locator",
                     "locator_idVal INTEGER, nameVal VARCHAR(32), categoryVal VARCHAR(32), typeVal INTEGER, "
                     "descriptionVal VARCHAR(64), ownerVal VARCHAR(32)",
                     "integer",
                     "BEGIN IF NOT " + may_write("ownerVal") +
                         " THEN RETURN -20025; END IF; "
                         "INSERT INTO vak.locators (locator_id, name, owner, category, type, description) "
                         "VALUES (locator_idVal, nameVal, ownerVal, categoryVal, typeVal, descriptionVal); "
                         "RETURN 0; EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; "
                         "WHEN unique_violation THEN RETURN -20276; END")},
      {"update_locator",
       function_text("update_locator",
                     "locator_idVal INTEGER, nameVal VARCHAR(32), categoryVal VARCHAR(32), typeVal INTEGER, "
                     "descriptionVal VARCHAR(32)",
                     "integer",
                     "BEGIN " + refuse_foreign("locators", "owner", "locator_id = locator_idVal") +
                         "UPDATE vak.locators SET name = nameVal, category = categoryVal, type = typeVal, "
                         "description = descriptionVal WHERE locator_id = locator_idVal; RETURN 0; "
                         "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; "
                         "WHEN unique_violation THEN RETURN -20276; END")},
      {"delete_locator", function_text("delete_locator", "id1 INTEGER", "integer",
                                       "BEGIN " + refuse_foreign("locators", "owner", "locator_id = id1") +
                                           "DELETE FROM vak.locators WHERE locator_id = id1; RETURN 0; "
                                           "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
  };
  return make_family(connection, created, defs);
}

int db_create_vorede_routines(db_connection* connection, db_routine_list* created) {
  const std::string refuse = std::string("IF NOT ") + kIsAdministrator + " THEN RETURN -20025; END IF; ";
  const std::vector<routine_def> defs = {
      {"truncate_vorede", function_text("truncate_vorede", "", "integer",
                                        "BEGIN " + refuse +
                                            "DELETE FROM vak.vorede; RETURN 0; "
                                            "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; "
                                            "WHEN undefined_table THEN RETURN -20037; END")},
      // A row whose keyword and parameter name exist already is kept as it is.
      {"insert_vorede",
       function_text(
           "insert_vorede",
           "keywordVAR VARCHAR(32), parameter_nameVAR VARCHAR(32), config_stringVAR CHAR(2048)", "integer",
           "BEGIN " + refuse +
               "INSERT INTO vak.vorede (keyword, parameter_name, config_string) VALUES (keywordVAR, "
               "parameter_nameVAR, config_stringVAR); RETURN 0; "
               "EXCEPTION WHEN unique_violation THEN RETURN 0; "
               "WHEN insufficient_privilege THEN RETURN -20025; END")},
  };
  return make_family(connection, created, defs);
}
