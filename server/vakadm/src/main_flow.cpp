// The main flow: options, home, password, connection, installed release and
// the road (install, upgrade or list).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/connection.h"
#include "dbcore/cli.h"
#include "dbcore/connection.h"
#include "dbcore/system_tables.h"
#include "svrsys/dbms_facts.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakadm/fst_schema.h"
#include "vakadm/locator_templates.h"
#include "vakadm/prep.h"
#include "vakadm/printers.h"

// Runs the setup program from the command line to the exit code. vakprep_main settles options,
// home and password, connects, reads the installed release and picks a road. The steps share a
// VakprepRun, which owns up to three sessions: connection for the system tables, direct for the
// featurestore and locator steps, and claim, which keeps listeners out. The roads close the first
// before opening the second and set freed pointers to null, so this destructor releases what an
// early return left open. The claim goes last, so the instance stays held until the other sessions
// are closed.
VakprepRun::~VakprepRun() {
  if (connection != nullptr) DB_instance_close(connection);
  if (direct != nullptr) VK_connection_free(direct);
  if (claim != nullptr) DB_instance_close(claim);
}

// Opens a session of its own for the claim, because run.connection is closed halfway through a
// road while the claim has to last for the whole run. Returns 0 with the claim held,
// VK_INSTANCE_RUNNING_ALREADY on a lock conflict, and VK_DBMS_ERROR for anything else.
int vakprep_claim_instance(VakprepRun& run, const db_instance_settings& settings) {
  // The claim is the session lock a read-write listener takes at its start
  // and keeps while it serves; whichever home the listener was started from,
  // its database is this one.
  int rc = DB_instance_open_as_dba(run.options.password.c_str(), &settings, &run.claim);
  if (rc == 0) rc = DB_instance_claim(run.claim);
  if (rc == 0) {
    // Ends the transaction so that none stays open on this session during the long steps; the
    // claim belongs to the session and not to the transaction.
    db_commit_work(run.claim);
    return 0;
  }
  std::fflush(stdout);
  if (rc == vak::VK_LOCK_CONFLICT) {
    VKS_message(vak::MsgLevel::kError,
                "Lock conflict detected for underlying database: a listener serves it (or another setup "
                "run is changing it).\nStop the listener and try again.\n");
    return vak::VK_INSTANCE_RUNNING_ALREADY;
  }
  VKS_message(vak::MsgLevel::kError, "Underlying DBMS error while attempting to lock database.\n");
  vakprep_print_dbms_details(run.claim);
  return vak::VK_DBMS_ERROR;
}

// Opens an in-process connection as vak and brings the featurestore schema up to date. It reads
// run.admin_database, which close_connection fills, so it has to run after that call. Both roads
// use it, the install road included, with the same "upgrade" operation.
int vakprep_featurestore_step(VakprepRun& run) {
  // The worker library runs inside this process: a relative path would be
  // looked up along the loader's path, not where the operator meant.
  if (const char* lib = std::getenv("VAKWORKERLIB"); lib != nullptr && *lib != '\0' && *lib != '/') {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kError,
                "\nVAKWORKERLIB (%s) is not an absolute path: set it to the worker library's absolute path, "
                "or unset it to use the library in VAKHOME's bin or lib folder.\n",
                lib);
    return -1;
  }
  char instance[64];
  // The instance name carries the DBMS family: the family sqlserver gives "vak:sqlserver".
  std::snprintf(instance, sizeof instance, "vak:%s", run.family);
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  const int rc = VK_connection_create("local", instance, run.admin_database, "vak",
                                      run.options.password.c_str(), &error, &c);
  if (rc != 0) {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kError, "\nConnection to vak failed(%d)\n", error.status);
    if (error.message[0] != '\0') VKS_message(vak::MsgLevel::kError, "Extended error: %s\n", error.message);
    return -1;
  }
  // Handed to the run before the schema work starts: the locator step needs it next, and if the
  // schema step fails the destructor frees it.
  run.direct = c;
  return vak::fst::featurestore_schema_admin("upgrade", c, run.options.quiet ? nullptr : stdout);
}

namespace {

// Copies the admin database name and closes the connection.
// The locator templates loaded in `mode`: 0, or -269 when there is no
// template but the home holds the desktop library, which makes its own
// locators (the road goes on without a word); any other failure is reported
// with `error` and answers 1, the road's exit code.
int locator_step(VakprepRun& run, int mode, const char* error) {
  // Printed text is flushed before messages go out through VKS_message, so that the two keep their
  // order.
  std::fflush(stdout);
  const int loaded = vak::locators::load_locator_templates(run.direct, mode, run.options.home.c_str());
  if (loaded == 0 || loaded == vak::VK_INVALID_PATHNAME) return loaded;
  std::fflush(stdout);
  VKS_message(vak::MsgLevel::kInfo, "%s", error);
  VKS_message(vak::MsgLevel::kInfo, "VAK schema object install not completed.\n");
  return 1;
}

// The last line of a failed run: the step it stopped at, when known.
void name_failed_step(const VakprepRun& run) {
  if (!run.failed_step.empty())
    VKS_message(vak::MsgLevel::kInfo, "The step that failed: %s.\n", run.failed_step.c_str());
}

// The admin database name is asked for while the connection is still open, since the in-process
// connection needs it later. The pointer is cleared so that the destructor does not close the
// session again.
void close_connection(VakprepRun& run) {
  DB_instance_get_admin_database(run.connection, run.admin_database);
  DB_instance_close(run.connection);
  run.connection = nullptr;
}

// Runs the upgrade in a fixed order: system tables, featurestore schema, locators. The first
// failure ends it with 1. An operator who declines the prompt gets 0, as nothing went wrong.
int upgrade_road(VakprepRun& run, const RELEASE& installed) {
  const VakprepOptions& o = run.options;
  if (o.confirm) {
    std::printf("Upgrade Instance to VAK %s: ", kVakprepRelease);
    if (!vakprep_confirm()) {
      if (!o.quiet) std::printf("Instance not upgraded.\n");
      return 0;
    }
  }
  // The release number alone is not enough: the layers and lineages tables must be there too. Even
  // then the road goes on through all its steps, and the only difference is that rewrite_version
  // is cleared.
  if (vakprep_release_in_range(installed.release_number) && vakprep_release_is_current(run)) {
    std::printf("QuzVak is already at an acceptable release:\n\t%d.%d.%d %s\n", installed.major,
                installed.minor, installed.fix_level, installed.description);
    run.rewrite_version = false;
  }
  if (!o.quiet) std::printf(" \n");
  if (const int r = vakprep_upgrade_tables(run, installed, o.quiet, o.confirm); r != 0) {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kInfo, "VAK release upgrade not completed(%d).\n", r);
    name_failed_step(run);
    return 1;
  }
  close_connection(run);
  if (!o.quiet) std::printf("Upgrading featurestore schema:\n");
  std::fflush(stdout);
  if (vakprep_featurestore_step(run) != 0) {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kInfo, "Featurestore schema object install not completed.\n");
    return 1;
  }
  if (!o.quiet) {
    std::printf("Successfully upgraded featurestore schema.\n");
    std::printf("\nUpgrading locators.....\n");
  }
  const int loaded = locator_step(run, vak::locators::kUpgradeMode, "Error upgrading locators.\n");
  // 1 is the reported failure. VK_INVALID_PATHNAME passes through as a step with nothing to load
  // and does not fail the upgrade.
  if (loaded == 1) return 1;
  // No success line for a step that loaded nothing.
  if (loaded == 0 && !o.quiet) std::printf("Successfully upgraded locators.\n");
  VK_connection_free(run.direct);
  run.direct = nullptr;
  std::fflush(stdout);
  if (!o.quiet) std::printf("\n\nSuccessfully upgraded QuzVak.\n\n");
  std::fflush(stdout);
  return 0;
}

// The release row's own texts, written once every step of an install has
// succeeded: until then the row says that the install has not finished.
int mark_installed(VakprepRun& run) {
  // A new DBA session is needed because the road closed run.connection before the featurestore
  // step.
  db_connection* c = nullptr;
  int r = DB_instance_open_as_dba(run.options.password.c_str(), run.settings, &c);
  RELEASE current{};
  db_current_release(&current);
  // Runs only if the open succeeded, and replaces the pending description with the release's own
  // texts. After that db_release_install_pending no longer sends the next run back to the install
  // road.
  if (r == 0) r = DB_instance_update_release(c, current.release_number, &current);
  if (r != 0) {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kError,
                "ERROR writing the release %d.%d.%d into the VERSION table.\nError: %d\n", current.major,
                current.minor, current.fix_level, r);
    vakprep_print_dbms_details(c);
  }
  if (c != nullptr) DB_instance_close(c);
  return r;
}

// Runs the install in a fixed order: system objects, featurestore schema, locators, and the
// release row at the very end. A failure before that leaves the row pending, so a second run can
// pick the install up again.
int install_road(VakprepRun& run) {
  const VakprepOptions& o = run.options;
  if (o.confirm) {
    std::printf("Install or update QuzVAK schema objects: ");
    if (!vakprep_confirm()) {
      if (!o.quiet) std::printf("Objects not installed or updated.\n");
      return 0;
    }
  }
  if (vakprep_install(run, nullptr, o.quiet) != 0) {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kInfo, "VAK schema object install not completed.\n");
    return 1;
  }
  close_connection(run);
  std::fflush(stdout);
  if (vakprep_featurestore_step(run) != 0) {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kInfo, "VAK schema object install not completed.\n");
    return 1;
  }
  if (!o.quiet) std::printf("\nCreating locators.\n\n");
  // Only 1 stops the road. An instance without templates still counts as installed.
  if (locator_step(run, vak::locators::kInstallMode, "Error creating locators.\n") == 1) return 1;
  VK_connection_free(run.direct);
  run.direct = nullptr;
  if (mark_installed(run) != 0) {
    VKS_message(vak::MsgLevel::kInfo, "VAK schema object install not completed.\n");
    return 1;
  }
  if (!o.quiet) std::printf("\nSuccessfully installed QuzVak.\n\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

// The connection must still be open. Each check answers 0 for a table that exists, so one missing
// table is enough to make the release not current.
bool vakprep_release_is_current(VakprepRun& run) {
  return DB_instance_layers_table_exists(run.connection) == 0 &&
         DB_instance_lineages_table_exists(run.connection) == 0;
}

// Only prints and always returns 0. An installed release outside the accepted range is shown next
// to this program's own, with the advice to upgrade; otherwise the program's release is shown
// together with the DBMS details.
int vakprep_list(VakprepRun&, const RELEASE& installed) {
  int major = 0, minor = 0, fix = 0;
  // Splits the release text into numbers; a part that cannot be read stays 0.
  std::sscanf(kVakprepRelease, "%d.%d.%d", &major, &minor, &fix);
  char name[64] = {}, date[64] = {}, build[64] = {};
  DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
  const std::string dbms = std::string(name) + " " + build + " " + date;
  if (!vakprep_release_in_range(installed.release_number)) {
    std::printf("\nPreviously installed release of the VAK server at Rev:  %d.%d.%d.\n", installed.major,
                installed.minor, installed.fix_level);
    std::printf("Current release of the VAK server at Rev: %d.%d.%d.\n", major, minor, fix);
    std::printf("Run upgrade option.\n\n");
  } else {
    std::printf("\nVAK Server at Rev: %d.%d.%d.\n%s\n\n", major, minor, fix, dbms.c_str());
  }
  return 0;
}

// Returns the process exit code: 0 for success, a declined prompt or the help that was asked for,
// and 1 for failures. Everything up to the claim only reads the database, and the work that
// changes it belongs to the two roads.
int vakprep_main(int argc, char** argv) {
  VakprepRun run;
  VakprepOptions& o = run.options;
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "vakprepinfx";
  vakprep_parse_options(argc, argv, &o);

  if (!o.operation_chosen) {
    if (!o.quiet) vakprep_usage(program, o.long_usage);
    // The usage asked for is the answer; without -o it is a mistake.
    return o.help_asked && !o.bad_option ? 0 : 1;
  }
  if (o.operation != "upgrade" && o.operation != "list" && o.operation != "install") {
    std::fflush(stdout);
    VKS_message(vak::MsgLevel::kInfo, "Invalid Operation: %s\n", o.operation.c_str());
    if (!o.quiet) vakprep_usage(program, o.long_usage);
    return 1;
  }
  vakprep_set_quiet(o.quiet);
  if (const int r = vakprep_set_home(&o); r != 0) {
    vakprep_print_error(r, "Unable to set up for DBMS connection.");
    return 1;
  }
  // run.settings points at this local variable, and mark_installed opens another session through
  // it. That holds because the roads are called from within this function.
  db_instance_settings settings;
  CODEPAGE_get(&run.codepage, 0);
  settings.codepage = &run.codepage;
  run.settings = &settings;

  // The prompt is flushed by hand because it has no newline and could otherwise stay in the buffer
  // while the program waits for input.
  if (!o.password_given) {
    std::printf("Enter DBA password: ");
    std::fflush(stdout);
    o.password = vakprep_read_password();
    std::printf("\n");
    if (o.password.empty()) {
      std::fflush(stdout);
      VKS_message(vak::MsgLevel::kError, "Error: DBA password must be specified.\n");
      if (!o.quiet) vakprep_usage(program, o.long_usage);
      return 1;
    }
  }
  if (!o.quiet) vakprep_banner();

  // vakprep_family takes a writable buffer, so it works on a copy of the program name. The family
  // therefore depends on the name the program was started under.
  std::string base = program;
  std::snprintf(run.family, sizeof run.family, "%s", vakprep_family(base.data()));

  // For sqlserver the session opens as the user vak, for the other families as the DBA.
  const int opened = std::strcmp(run.family, "sqlserver") == 0
                         ? DB_instance_open("vak", "", o.password.c_str(), &settings, 0, &run.connection)
                         : DB_instance_open_as_dba(o.password.c_str(), &settings, &run.connection);
  if (opened != 0) {
    std::fflush(stdout);
    vakprep_print_dbms_error(run.connection, opened, "Unable to connect");
    return 1;
  }

  RELEASE installed{};
  // The operation asked for is only a first guess: the state of the release row below decides
  // which road is taken.
  bool install = o.operation == "install";
  const int got = DB_instance_get_release(run.connection, &installed);
  if (got == vak::VK_NOT_SUPPORTED) {
    if (o.operation == "list") {
      std::fflush(stdout);
      VKS_message(vak::MsgLevel::kInfo, "No VERSION table found for DBMS user \"vak\".\n");
      return 1;
    }
    // No VERSION table means a new instance, so an upgrade request becomes an install. The release
    // is blanked because the failed read gave nothing to rely on.
    install = true;
    installed = RELEASE{};
  } else if (got != 0) {
    std::fflush(stdout);
    vakprep_print_dbms_error(run.connection, got, "Error in getting VAK server Release");
    return 1;
  } else if (db_release_install_pending(installed)) {
    // An install that stopped part-way is finished by this run, whichever
    // road was asked for: its tables are not at any release yet.
    if (o.operation == "list") {
      std::printf(
          "\nThe install of the VAK server at Rev: %d.%d.%d has not finished: run the install option.\n\n",
          installed.major, installed.minor, installed.fix_level);
      return 1;
    }
    if (!o.quiet) std::printf("The last install of this instance did not finish: this run finishes it.\n");
    install = true;
  } else if (install) {
    // The instance is already installed in full, so an install request takes the upgrade road
    // instead.
    install = false;
  }

  // Answered before the claim is taken, so listing works while a listener serves the database.
  if (o.operation == "list") return vakprep_list(run, installed);
  // Taken before either road changes anything, and held until run is destroyed on return, so no
  // read-write listener can start in between.
  if (const int r = vakprep_claim_instance(run, settings); r != 0) {
    if (install)
      VKS_message(vak::MsgLevel::kInfo, "VAK schema object install not completed.\n");
    else
      VKS_message(vak::MsgLevel::kInfo, "VAK release upgrade not completed(%d).\n", r);
    return 1;
  }
  return install ? install_road(run) : upgrade_road(run, installed);
}
