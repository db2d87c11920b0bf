// The creation driver of a new instance: the release row and its check,
// then every missing system table in a fixed order. Nothing is rolled back
// on a failure (each statement commits on its own); a later run resumes
// with the first missing table.

#include "base/records.h"
#include "dbcore/errors.h"
#include "dbcore/routines.h"
#include "dbcore/system_tables.h"
#include "dbcore/transaction.h"
#include "dbcore/vorede.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// Shows the error held by the connection at the moment of the call, so call it after the failing
// step and before running another statement.
void print_dbms_lines(db_connection* connection) {
  const db_xerr x = DB_instance_get_xerr(connection);
  VKS_message(vak::MsgLevel::kError, "DBMS error code: %d\n%s\n%s\n", x.native, x.message, x.text);
}

// One table of the creation order. The loop below probes with exists and calls create only when
// the probe gives a code that means missing.
struct Step {
  const char* table;        // as printed
  const char* create_name;  // as printed in the creation failure
  // Returns 0 when the table is there; otherwise a code that the loop sorts into missing or
  // failed.
  int (*exists)(db_connection*);
  // Null for STATE_LINEAGES, whose creation function takes two more arguments and is called
  // directly by the loop.
  int (*create)(db_connection*, const vorede_system_params*);
};

// Fits the three-argument creation function to Step::create. Its address also marks the VOREDE row
// in the loop, so that row must keep pointing here.
int create_vorede(db_connection* connection, const vorede_system_params* storage) {
  return DB_instance_vorede_table_create(connection, nullptr, storage);
}

}  // namespace

// Returns 0 once all steps are through, else stops at the first failure. The order matters: the
// release is checked before the table steps, the routines come before the migration that uses
// them, and the load of the vorede file needs the VOREDE table.
int DB_instance_system_tables_create(db_connection* connection, const vorede_system_params* storage) {
  int r = DB_trans_def_start(connection);
  if (r != 0) {
    print_dbms_lines(connection);
    VKS_message(vak::MsgLevel::kError, "ERROR starting default transaction. (%d).\n", r);
    return r;
  }

  RELEASE stored{};
  r = DB_instance_get_release(connection, &stored);
  // This code is taken to mean that no release is stored yet: the current one is written and then
  // used for the check below. Other non-zero codes end the run.
  if (r == vak::VK_NOT_SUPPORTED) {
    RELEASE current{};
    db_current_release(&current);
    r = DB_instance_release_table_create(connection, &current, storage);
    if (r != 0) {
      VKS_message(vak::MsgLevel::kError, "Error creating VERSION table. (%d)\n", r);
      print_dbms_lines(connection);
      return r;
    }
    VKS_message(vak::MsgLevel::kInfo, "VERSION table created...\n");
    stored = current;
  } else if (r != 0) {
    print_dbms_lines(connection);
    VKS_message(vak::MsgLevel::kError, "ERROR getting VAK server Release. (%d).\n", r);
    return r;
  }
  // Both bounds are allowed values. The check stands before the loop, so an instance with a
  // release outside the range gets none of the tables below.
  if (stored.release_number < DB_RELEASE_LOWEST || stored.release_number > DB_RELEASE_HIGHEST) {
    VKS_message(vak::MsgLevel::kError,
                "Previous VAK Server Release %d.%d.%d is not compatible with the current Release %d.%d.%d.",
                stored.major, stored.minor, stored.fix_level, 8, 3, 0);
    return vak::VK_NOT_SUPPORTED;
  }

  // The rows run from top to bottom. STATES must stay ahead of STATE_LINEAGES, because the
  // creation of the latter is told whether STATES was made in this run.
  static const Step kSteps[] = {
      {"SPATIAL_REFERENCES", "SPATIAL_REFERENCE", DB_instance_spatial_ref_table_exists,
       DB_instance_spatial_ref_table_create},
      {"GEOMETRY_COLUMNS", "GEOMETRY_COLUMNS", DB_instance_geocol_table_exists,
       DB_instance_geocol_table_create},
      {"LAYERS", "LAYERS", DB_instance_layers_table_exists, DB_instance_layers_table_create},
      {"RASTER_COLUMNS", "RASTER_COLUMNS", DB_instance_rascol_table_exists, DB_instance_rascol_table_create},
      {"TABLE_REGISTRY", "TABLE_REGISTRY", DB_instance_registry_table_exists,
       DB_instance_registry_table_create},
      {"STATES", "STATES", DB_instance_states_table_exists, DB_instance_states_table_create},
      {"VERSIONS", "VERSIONS", DB_instance_versions_table_exists, DB_instance_versions_table_create},
      {"MVTABLES_MODIFIED", "MVTABLES_MODIFIED", DB_instance_modified_table_exists,
       DB_instance_modified_table_create},
      {"METADATA", "METADATA", DB_instance_metadata_table_exists, DB_instance_metadata_table_create},
      {"STATE_LINEAGES", "STATE_LINEAGES", DB_instance_lineages_table_exists, nullptr},
      {"LOCATORS", "LOCATORS", DB_instance_vaklocators_table_exists, DB_instance_vaklocators_table_create},
      {"VOREDE", "VOREDE", DB_instance_vorede_table_exists, create_vorede},
  };

  bool states_created = false;
  // Set when VOREDE was found and not made in this run. If a first run creates VOREDE and then
  // fails on the routines, the second run finds the table and migrates it too.
  bool vorede_existed = false;
  for (const Step& step : kSteps) {
    // Special rows are recognised by the address of their exists function, so replacing that
    // function in kSteps means changing these comparisons as well.
    const bool layers = step.exists == DB_instance_layers_table_exists;
    const bool lineages = step.exists == DB_instance_lineages_table_exists;
    // The LAYERS probe has its own code for a missing table. With the general code, a missing
    // LAYERS would be reported as a schema that needs an upgrade.
    const int missing = layers ? vak::VK_LAYERS_TABLE_NOEXIST : vak::VK_TABLE_NOEXIST;
    const int probe = step.exists(connection);
    if (probe == 0) {
      if (step.create == create_vorede) vorede_existed = true;
      continue;
    }
    // For STATE_LINEAGES a missing column also leads to creation. Probe VK_ATTR_NOEXIST passes 1
    // as the third argument below, VK_TABLE_NOEXIST passes 0.
    const bool is_missing = probe == missing || (lineages && probe == vak::VK_ATTR_NOEXIST);
    if (!is_missing) {
      // A LAYERS probe that fails in another way ends with VK_FAILURE, while the other tables hand
      // their probe code to the caller.
      if (layers) {
        VKS_message(vak::MsgLevel::kError, "Need to upgrade VAK table schema.\n");
        print_dbms_lines(connection);
        return vak::VK_FAILURE;
      }
      VKS_message(vak::MsgLevel::kError, "Unable to verify the existence of the %s table, error = %d.\n",
                  step.table, probe);
      print_dbms_lines(connection);
      return probe;
    }
    VKS_message(vak::MsgLevel::kInfo, "%s table being created...\n", step.table);
    const int created =
        lineages ? DB_instance_lineages_table_create(
                       connection, storage, probe == vak::VK_ATTR_NOEXIST ? 1 : 0, states_created ? 1 : 0)
                 : step.create(connection, storage);
    // The caller sees only VK_FAILURE; the code of the failed creation appears in the message
    // alone.
    if (created != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in creating %s table.\nError: %d\n", step.create_name,
                  created);
      print_dbms_lines(connection);
      return vak::VK_FAILURE;
    }
    VKS_message(vak::MsgLevel::kInfo, "%s table created...\n", step.table);
    // Reached only after a successful creation, so a STATES table that already existed leaves the
    // flag false.
    if (step.exists == DB_instance_states_table_exists) states_created = true;
  }

  // The stored routines: made when one is missing or older.
  if (DB_instance_stored_procedures_exists(connection) != 0) {
    VKS_message(vak::MsgLevel::kInfo, "DBMS stored procedures being created or updated...");
    // Any non-zero answer of the check leads here, not just a particular code for missing or older
    // routines.
    if (const int made = DB_instance_stored_procedures_create(connection); made != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR creating DBMS stored procedures. (%d)", made);
      print_dbms_lines(connection);
      return made;
    }
    VKS_message(vak::MsgLevel::kInfo, "DBMS stored procedures created or updated...");
  }

  // A VOREDE table of an older installation is brought to the current
  // parameter names (through the routines, hence after them).
  if (vorede_existed) {
    vorede_failed_row failed{};
    if (const int migrated = DB_vorede_table_migrate(connection, &failed); migrated != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR migrating the VOREDE table. (%d)", migrated);
      print_dbms_lines(connection);
      return migrated;
    }
  }

  // Last the vorede file of the home's etc folder goes into the VOREDE
  // table; without the file the default rows are inserted (when the home
  // is known), which is no failure of an installation.
  vorede_failed_row failed{};
  // This runs on each call that gets this far, also when no table had to be created.
  const int loaded = DB_instance_load_vorede_table(connection, "vorede.vak", &failed, 0);
  if (loaded != 0 && loaded != vak::VK_VOREDE_FILE_MISSING) {
    VKS_message(vak::MsgLevel::kError, "ERROR loading the VOREDE table. (%d)", loaded);
    print_dbms_lines(connection);
    return loaded;
  }
  return 0;
}
