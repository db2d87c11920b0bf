// The start-up database checks: the DBA connection, the release, the system
// tables, the stored routines and the instance lock.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dbcore/connection.h"
#include "dbcore/errors.h"
#include "dbcore/instance_claim.h"
#include "dbcore/routines.h"
#include "dbcore/system_tables.h"
#include "listener/portier.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace vak::portier {
namespace {

// Prepares the database for the listener at start-up and later tells whether it may go on serving.
// init_DB opens the DBA connection and keeps it in state(), then checks the release, the system
// tables and the stored procedures in that order, returning at the first failure. Only an instance
// that is not read-only goes on to instance_lock, the last step. instance_claim_kept uses the
// stored connection afterwards to ask whether the claim still holds.
void dbms_error_line(db_connection* db) {
  if (db == nullptr) return;
  const db_xerr x = DB_instance_get_xerr(db);
  VKS_message(MsgLevel::kError, "DBMS error code: %d\n%s\n%s", x.native, x.message, x.text);
}

void print_missing_system_object(const char* name) {
  VKS_message(MsgLevel::kError,
              "\nError locating QuzVak system tables and stored procedures (%s).\nRun QuzVak setup utility "
              "(vakprep*) before starting portierd.\n",
              name);
}

// One table check and how its result is read: 0 passes, missing asks for the setup utility and is
// returned as it is, and extra logs extra_message and is returned as VK_FAILURE.
struct Probe {
  int (*probe)(db_connection*);
  const char* name;
  int missing;
  // 0 where the probe has no second known result; extra_message is then null and is not used.
  int extra;
  const char* extra_message;
};

// The system tables in the order they are checked.
constexpr Probe kProbes[] = {
    {DB_instance_spatial_ref_table_exists, "SPATIAL_REFERENCES", -37, 0, nullptr},
    {DB_instance_geocol_table_exists, "GEOMETRY_COLUMNS", -37, -53,
     "Inconsistent data type in GEOMETRY_COLUMNS table."},
    {DB_instance_layers_table_exists, "LAYERS", -78, -38, "Need to upgrade VAK table schema."},
    {DB_instance_metadata_table_exists, "METADATA", -37, -53, "Inconsistent data type in METADATA table."},
    {DB_instance_rascol_table_exists, "RASTER_COLUMNS", -37, -53,
     "Inconsistent data type in RASTER_COLUMNS table."},
    {DB_instance_registry_table_exists, "TABLE_REGISTRY", -37, 0, nullptr},
    {DB_instance_states_table_exists, "STATES", -37, 0, nullptr},
    {DB_instance_versions_table_exists, "VERSIONS", -37, 0, nullptr},
    {DB_instance_modified_table_exists, "MVTABLES_MODIFIED", -37, 0, nullptr},
    {DB_instance_lineages_table_exists, "STATE_LINEAGES", -37, 0, nullptr},
    {DB_instance_vaklocators_table_exists, "LOCATORS", -37, 0, nullptr},
    {DB_instance_vorede_table_exists, "VOREDE", -37, 0, nullptr},
};

}  // namespace

// The claim comes first, and if it fails the lock is not attempted. The caller gets the code of
// whichever step failed.
int instance_lock(db_connection* db) {
  if (const int rc = DB_instance_claim(db); rc != 0) return rc;
  return DB_instance_lock(db);
}

bool instance_claim_kept() {
  Listener& l = state();
  // init_DB takes no lock for a read-only instance, and without a connection there is nothing to
  // ask, so neither case stops the listener.
  if (l.config.read_only || l.config.dba_connection == nullptr) return true;
  const int rc = DB_instance_claim_held(l.config.dba_connection);
  if (rc == 0) return true;
  // VK_LOCK_CONFLICT is reported as a session that lost the lock, and any other code as a session
  // that has ended. The answer is false either way.
  const char* why = rc == VK_LOCK_CONFLICT ? "its database session no longer holds the instance lock"
                                           : "the database session that held the instance lock has ended";
  portier_log(
      "The listener stops serving: %s (the cluster restarted, or the session was ended), and another "
      "listener or setup run could take the database now. Start the instance again.",
      why);
  VKS_message(MsgLevel::kError, "The listener stops serving: %s (%d).", why, rc);
  return false;
}

int init_DB(const char* dba_password, RELEASE* release, db_instance_settings* settings) {
  Listener& l = state();
  db_connection* db = nullptr;
  int rc = DB_instance_open_as_dba(dba_password, settings, &db);
  // Stored before the result is checked, so state() also has a connection that came back from a
  // failed open. dba_open is set only on success.
  l.config.dba_connection = db;
  if (rc != 0) {
    VKS_message(MsgLevel::kError, "init_DB DB_instance_open_as_dba: %d", rc);
    if (db != nullptr && DB_instance_get_xerr(db).native != 0) dbms_error_line(db);
    return rc;
  }
  l.dba_open = true;
  VKS_message(MsgLevel::kDebug, "Connected to instance . . .");

  *release = RELEASE{};
  rc = DB_instance_get_release(db, release);
  if (rc == VK_NOT_SUPPORTED || rc == 110) {
    // No VERSION table, or no row in it.
    print_missing_system_object("Version");
    return VK_NOT_SUPPORTED;
  }
  if (rc != 0) {
    dbms_error_line(db);
    VKS_message(MsgLevel::kError, "ERROR getting VAK server Release. (%d).", rc);
    return rc;
  }
  // Tested before the release range and the table probes, so that an unfinished install gets its
  // own message rather than one about an incompatible release or a missing table.
  if (db_release_install_pending(*release)) {
    VKS_message(MsgLevel::kError,
                "The install of this instance has not finished: run vakprepinfx -o install to finish it.");
    return VK_NOT_SUPPORTED;
  }
  // Both bounds are themselves accepted releases.
  if (release->release_number < kReleaseLow || release->release_number > kReleaseHigh) {
    VKS_message(MsgLevel::kError,
                "Previous VAK Server Release %d.%d.%d is not compatible with the current Release %d.%d.%d.\n",
                release->major, release->minor, release->fix_level, 8, 3, 0);
    return VK_NOT_SUPPORTED;
  }

  for (const Probe& p : kProbes) {
    rc = p.probe(db);
    if (rc == 0) continue;
    // For LAYERS, -78 is returned unchanged, -38 becomes VK_FAILURE after the upgrade message, and
    // another code such as -5 is logged with the DBMS error and returned as -5.
    if (rc == p.missing) {
      print_missing_system_object(p.name);
      return rc;
    }
    if (p.extra != 0 && rc == p.extra) {
      VKS_message(MsgLevel::kError, "%s", p.extra_message);
      return VK_FAILURE;
    }
    VKS_message(MsgLevel::kError, "Unable to verify the existence of the %s table, error = %d.", p.name, rc);
    dbms_error_line(db);
    return rc;
  }

  // Any result but 0 leads to creating the procedures. That writes to the database, so a read-only
  // instance is refused here instead.
  if (DB_instance_stored_procedures_exists(db) != 0) {
    if (l.config.read_only) {
      VKS_message(
          MsgLevel::kError,
          "Unable to create system stored procedures. The QuzVAK instance is read-only.\nThe READONLY "
          "variable in the $VAKHOME/etc/portierd.defs file is set to TRUE.");
      return VK_NO_PERMISSIONS;
    }
    VKS_message(MsgLevel::kError, "DBMS stored procedures being created or updated...");
    if (const int c = DB_instance_stored_procedures_create(db); c != 0) {
      VKS_message(MsgLevel::kError, "ERROR in creating system stored procedures.\nError: %d", c);
      dbms_error_line(db);
      return VK_FAILURE;
    }
    VKS_message(MsgLevel::kError, "DBMS stored procedures created or updated...");
  }
  if (l.config.read_only) return 0;

  rc = instance_lock(db);
  // Three known causes get a message of their own; any other code is returned without one.
  if (rc == VK_DBMS_ERROR) {
    VKS_message(MsgLevel::kError, "Underlying DBMS error while attempting to lock database.");
  } else if (rc == VK_LOCK_CONFLICT) {
    VKS_message(
        MsgLevel::kError,
        "Lock conflict detected for underlying database: another listener (portierd) serves it read/write,\n"
        "or the setup tool (vakprepinfx) is changing it, or someone is updating the VERSION table.");
  } else if (rc == VK_FAILURE) {
    VKS_message(MsgLevel::kError, "VERSION table not found when locking!");
  }
  if (rc != 0) return rc;
  VKS_message(MsgLevel::kError, "DBMS Connection established...");
  return 0;
}

}  // namespace vak::portier
