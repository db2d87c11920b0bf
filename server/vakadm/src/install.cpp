// The instance check that both roads run first, and the install: system
// tables, VOREDE, stored routines and the shared-memory probe that proves no
// listener runs for the instance.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbcatalog/reader_srid.h"
#include "dbcore/connection.h"
#include "dbcore/routines.h"
#include "dbcore/system_tables.h"
#include "svrsys/etc.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakadm/pending.h"
#include "vakadm/prep.h"
#include "vakadm/printers.h"

namespace {

// Prepares an instance's folders and configuration, then builds its system objects in the
// database. vakprep_install starts with the instance check, because the check fills run.config,
// which the shared-memory probe reads at the end. In between come the release row, the system
// tables and VOREDE, and then vakprep_routines_and_vorede, which learns from run.vorede_created
// whether the table still has to be loaded. The release row, VOREDE and the stored procedures are
// created only after a test of what the database already holds.
void copy_path(char* out, const char* text) { std::snprintf(out, kInstancePathSize, "%s", text); }

}  // namespace

int vakprep_instance_check(VakprepRun& run, bool quiet) {
  VK_INSTANCE_CONFIG& c = run.config;
  copy_path(c.log_path, "UNUSED");
  // Emptied before the defaults are read, so that an empty path afterwards means that they gave no
  // temporary folder and get_tmp_path has to supply one.
  c.tmp_path[0] = '\0';
  if (get_home_path(&c) != 0) {
    if (!quiet) std::printf("ERROR, Environment Variable: %s not defined.\n", "VAKHOME");
    return -1;
  }
  if (read_configuration(&c, 1) != 0) {
    if (!quiet) std::puts("ERROR, Cannot Read Defaults File\n");
    return -1;
  }
  // Set a second time because read_configuration works on the same struct: whatever it left in
  // log_path is replaced.
  copy_path(c.log_path, "UNUSED");
  if (c.tmp_path[0] == '\0') get_tmp_path(&c);
  if (validate_read_only_path(c.home_path, quiet) != 0) {
    if (!quiet) std::printf("ERROR, %s: Cannot access %s\n", "VAKHOME", c.home_path);
    return -1;
  }
  // From here on the whole process works in the home folder, so relative paths resolve against it.
  if (chdir(c.home_path) != 0) {
    // errno is saved at once, since the printf calls below may change it before strerror needs it.
    const int error = errno;
    if (!quiet) {
      std::printf("ERROR, %d: Cannot set working directory to %s\n", error, c.home_path);
      std::printf("chdir: %s\n", std::strerror(error));
    }
    return -1;
  }
  if (validate_path(c.tmp_path, quiet) == 0) return 0;
  // The temporary folder cannot be used: fall back to the system's default.
  copy_path(c.tmp_path, kDefaultTempDirectory);
  // The second test looks at the default folder. If it passes, tmp_path keeps that default, and
  // this is the path the shared-memory probe later hands to SM_master_create.
  if (validate_path(c.tmp_path, quiet) == 0) return 0;
  if (!quiet) std::printf("ERROR, %s: Cannot access %s\n", "VAKTMP", c.tmp_path);
  return -1;
}

// Returns 0 when every required step succeeded, and otherwise the code of the step that stopped
// it. A null service means that the name is looked up with Etc_service_get from VAKHOME; a given
// name is cut to 255 characters.
int vakprep_install(VakprepRun& run, const char* service, bool quiet) {
  std::fflush(stdout);
  const char* home = std::getenv("VAKHOME");
  if (home == nullptr) return 1;
  char service_name[256] = {};
  if (service != nullptr)
    std::snprintf(service_name, sizeof service_name, "%s", service);
  else
    Etc_service_get(home, service_name, sizeof service_name);

  if (const int r = vakprep_instance_check(run, quiet); r != 0) return r;
  db_connection* c = run.connection;

  if (DB_instance_lock(c) == vak::VK_DBMS_ERROR) {
    VKS_message(vak::MsgLevel::kError, "Underlying DBMS error while attempting to lock database.\n");
    return vak::VK_DBMS_ERROR;
  }
  // A storage configuration that cannot be read is worth a warning and no more: the creates below
  // still receive run.storage, as the call left it.
  if (const int r = vakprep_read_storage_config(c, &run.storage); r != 0)
    VKS_message(vak::MsgLevel::kWarning, " Warning DB_read_system_tab_storage_config: %d\n", r);

  // A new instance's release row says first that its install has not
  // finished; the road puts the release's texts there at its very end.
  if (RELEASE stored{}; DB_instance_get_release(c, &stored) == vak::VK_NOT_SUPPORTED) {
    RELEASE pending{};
    db_current_release(&pending);
    std::snprintf(pending.description, sizeof pending.description, "%s", kReleaseInstallPending);
    // The row goes in before the system tables. If a later step fails, the next run finds the
    // pending text in it and takes the install road again instead of treating the instance as
    // complete.
    if (const int r = DB_instance_release_table_create(c, &pending, &run.storage); r != 0) {
      VKS_message(vak::MsgLevel::kError, "Error creating VERSION table. (%d)\n", r);
      vakprep_print_dbms_details(c);
      return r;
    }
    VKS_message(vak::MsgLevel::kInfo, "VERSION table created...\n");
  }

  if (const int r = DB_instance_system_tables_create(c, &run.storage); r != 0) return r;

  // There are three outcomes: VK_TABLE_NOEXIST creates the table, 0 means that it is there and
  // stays untouched, and any other code ends the install, because the state of the table is
  // unknown.
  const int vorede = DB_instance_vorede_table_exists(c);
  if (vorede == vak::VK_TABLE_NOEXIST) {
    vakprep_progress("VOREDE table being created...\n");
    if (const int r = DB_instance_vorede_table_create(c, "vorede.vak", &run.storage); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in creating vorede table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    vakprep_progress("VOREDE table created...\n");
    // Set only after the create succeeded. vakprep_routines_and_vorede loads rows on this flag, so
    // a table that was already there is not loaded a second time.
    run.vorede_created = true;
  } else if (vorede != 0) {
    VKS_message(vak::MsgLevel::kError, "Unable to verify the existence of the VOREDE table, error = %d.\n",
                vorede);
    vakprep_print_dbms_details(c);
    return vorede;
  }

  if (const int r = vakprep_routines_and_vorede(run); r != 0) return r;
  // The probe comes last, and its result is the result of the install: a running instance makes
  // the install fail even though the tables above have been made.
  return vakprep_probe_shared_memory(run, service_name,
                                     "Instance shared memory active, shutdown and try again.\n");
}

// Works from run.connection and run.vorede_created alone, so a caller has to settle the VOREDE
// table and the flag first. Failures in here are reported with the DBMS details and come back as
// -1, whatever the original code was.
int vakprep_routines_and_vorede(VakprepRun& run) {
  db_connection* c = run.connection;
  if (DB_instance_stored_procedures_exists(c) != 0) {
    vakprep_progress("DBMS stored procedures being created or updated...\n");
    if (const int r = DB_instance_stored_procedures_create(c); r != 0) {
      VKS_message(vak::MsgLevel::kError, "ERROR in creating system stored procedures.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
    vakprep_progress("DBMS stored procedures created or updated...\n");
  }
  // Outside readers connecting as the administrator see PostGIS's
  // geometry_columns and spatial_ref_sys before the system's tables of the
  // same names.
  if (const int r = db_reader_search_path(c); r != 0) {
    VKS_message(vak::MsgLevel::kError, "ERROR in setting the administrator's search path.\nError: %d\n", r);
    vakprep_print_dbms_details(c);
    return -1;
  }
  if (run.vorede_created) {
    const int r = vakprep_load_vorede(c);
    // A missing VOREDE file is tolerated and the table stays as created; any other load error
    // fails the step.
    if (r != 0 && r != vak::VK_VOREDE_FILE_MISSING) {
      VKS_message(vak::MsgLevel::kError, "ERROR in loading vorede table.\nError: %d\n", r);
      vakprep_print_dbms_details(c);
      return -1;
    }
  }
  return 0;
}

// Finds out whether a listener is active by trying to create the instance's shared memory with the
// configured limits. Success means that nobody held it, so the segment is destroyed again at once
// and nothing stays behind for a later start to trip over.
int vakprep_probe_shared_memory(VakprepRun& run, const char* service, const char* running_text) {
  const VK_INSTANCE_CONFIG& c = run.config;
  SM_MASTER* master = nullptr;
  const int r = SM_master_create(run.connection, service, c.tmp_path, c.connections, c.locks, c.statelocks,
                                 c.maxtablelocks, c.layers, c.registrations, c.rastercolumns, c.objectlocks,
                                 &run.codepage, &master);
  if (r == vak::VK_INSTANCE_RUNNING) {
    VKS_message(vak::MsgLevel::kInfo, "%s", running_text);
    // The probe's VK_INSTANCE_RUNNING is turned into VK_INSTANCE_RUNNING_ALREADY, the code
    // vakprep_claim_instance also gives for a serving listener. The caller supplies the text, so
    // each road can word it its own way.
    return vak::VK_INSTANCE_RUNNING_ALREADY;
  }
  if (r == 0) {
    SM_master_destroy(master);
    return 0;
  }
  VKS_message(vak::MsgLevel::kError, "Unable to start up shared memory, error %d.\n", r);
  VKS_message(vak::MsgLevel::kInfo, "If portierd is up and running, shutdown and try again.\n");
  return r;
}
