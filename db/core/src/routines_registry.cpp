// The registry routines: rows of table_registry and mvtables_modified.
// A registration is written by its owner or the administrator; another
// user gets -20025 and nothing changes.
#include <string>
#include <vector>

#include "dbcore/routines.h"
#include "routine_family.h"

using dbcore::routines::function_text;
using dbcore::routines::may_write;
using dbcore::routines::routine_def;

namespace {

// -20025 when the registration exists and belongs to another user.
std::string refuse_foreign(const char* id) {
  return std::string("IF EXISTS (SELECT 1 FROM vak.table_registry WHERE registration_id = ") + id +
         " AND NOT " + may_write("owner") + ") THEN RETURN -20025; END IF; ";
}

// The making (make_them <> 0) or removal of the per-registration routines
// of reg_id, run with the administrator's rights so that a table's owner
// may version the table without rights on the system's schema. Allowed to
// the administrator, to the owner of the registration, and, while no
// registration holds the id, to the owner of its adds table a<reg_id>
// (a registration being made, or one already removed). -20025 to anyone
// else, -20066 for an id below 1. The routine texts are those the
// administrator runs directly, with the id put in for @N@.
std::string state_routines_body() {
  std::string drops, makes;
  for (const db_routine_text& t : db_registration_routine_texts("@N@")) {
    std::string sql = t.sql;
    for (std::size_t at = sql.find("$vak$"); at != std::string::npos; at = sql.find("$vak$", at))
      sql.replace(at, 5, "$vakr$");
    // Dropped only when there, so that the call reports no notices.
    drops +=
        "IF EXISTS (SELECT 1 FROM pg_proc p WHERE p.pronamespace = 'vak'::regnamespace AND p.proname = "
        "replace(lower('" +
        t.name + "'), '@n@', n)) THEN EXECUTE replace('DROP FUNCTION vak." + t.name +
        "', '@N@', n); END IF; ";
    makes += "EXECUTE replace($vakq$" + sql +
             "$vakq$, '@N@', n); EXECUTE replace('GRANT EXECUTE ON FUNCTION vak." + t.name +
             " TO PUBLIC', '@N@', n); ";
  }
  return "DECLARE n text := reg_id::text; BEGIN IF reg_id IS NULL OR reg_id < 1 THEN RETURN -20066; END IF; "
         "IF NOT " +
         std::string(dbcore::routines::kIsAdministrator) +
         " THEN IF EXISTS (SELECT 1 FROM vak.table_registry r WHERE r.registration_id = reg_id) THEN IF NOT "
         "EXISTS (SELECT 1 FROM vak.table_registry r WHERE r.registration_id = reg_id AND lower(r.owner) = "
         "lower(session_user::text)) THEN RETURN -20025; END IF; ELSIF NOT EXISTS (SELECT 1 FROM pg_class c "
         "WHERE c.relname = 'a' || n AND c.relkind = 'r' AND pg_get_userbyid(c.relowner) = session_user) "
         "THEN RETURN -20025; END IF; END IF; " +
         drops + "IF make_them = 0 THEN RETURN 0; END IF; " + makes + "RETURN 0; END";
}

}  // namespace

int db_create_registry_routines(db_connection* connection, db_routine_list* created) {
  const std::vector<routine_def> defs = {
      {"delete_registration",
       function_text("delete_registration", "old_reg_id integer", "integer",
                     "BEGIN " + refuse_foreign("old_reg_id") +
                         "DELETE FROM vak.table_registry WHERE registration_id = old_reg_id; RETURN 0; "
                         "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
      {"insert_registration",
       function_text(
           "insert_registration",
           "registration_idVAR integer, database_nameVAR VARCHAR(32), table_nameVAR VARCHAR(128), "
           "ownerVAR VARCHAR(32), rowid_columnVAR VARCHAR(32), descriptionVAR VARCHAR(65), "
           "object_flagsVAR INTEGER, registration_dateVAR INTEGER, config_keywordVAR VARCHAR(32), "
           "minimum_idVAR INTEGER, imv_view_nameVAR VARCHAR(32)",
           "integer",
           "BEGIN IF NOT " + may_write("ownerVAR") +
               " THEN RETURN -20025; END IF; "
               "INSERT INTO vak.table_registry (registration_id, database_name, table_name, owner, "
               "rowid_column, description, object_flags, registration_date, config_keyword, minimum_id, "
               "imv_view_name) VALUES (registration_idVAR, database_nameVAR, table_nameVAR, ownerVAR, "
               "rowid_columnVAR, descriptionVAR, object_flagsVAR, registration_dateVAR, config_keywordVAR, "
               "minimum_idVAR, imv_view_nameVAR); RETURN 0; "
               "EXCEPTION WHEN unique_violation OR insufficient_privilege THEN RETURN -20025; END")},
      {"update_registration",
       function_text(
           "update_registration",
           "registration_idVAR integer, rowid_columnVAR VARCHAR(32), descriptionVAR VARCHAR(64), "
           "object_flagsVAR INTEGER, config_keywordVAR VARCHAR(32), minimum_idVAR INTEGER, "
           "imv_view_nameVAR VARCHAR(32)",
           "integer",
           "BEGIN " + refuse_foreign("registration_idVAR") +
               "UPDATE vak.table_registry SET rowid_column = rowid_columnVAR, description = "
               "descriptionVAR, object_flags = object_flagsVAR, config_keyword = config_keywordVAR, "
               "minimum_id = minimum_idVAR, imv_view_name = imv_view_nameVAR WHERE registration_id "
               "= registration_idVAR; RETURN 0; "
               "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
      {"change_registration_table_name",
       function_text("change_registration_table_name", "new_table_name VARCHAR(128), wanted_reg_id integer",
                     "integer",
                     "BEGIN " + refuse_foreign("wanted_reg_id") +
                         "UPDATE vak.table_registry SET table_name = new_table_name WHERE registration_id = "
                         "wanted_reg_id; RETURN 0; "
                         "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
      {"clear_registration_modified",
       function_text("clear_registration_modified", "reg_id integer", "integer",
                     "BEGIN " + refuse_foreign("reg_id") +
                         "DELETE FROM vak.mvtables_modified WHERE registration_id = reg_id; RETURN 0; "
                         "EXCEPTION WHEN insufficient_privilege THEN RETURN -20025; END")},
      {"registration_state_routines",
       function_text("registration_state_routines", "reg_id integer, make_them integer", "integer",
                     state_routines_body())},
  };
  return make_family(connection, created, defs);
}
