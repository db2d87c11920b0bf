// The setup tool vakprepinfx: command line, the install, upgrade and list
// roads over the database connection of the administrative user, and the
// system table upgrade.
#pragma once

#include <cstdint>
#include <string>

#include "base/records.h"
#include "dbcore/system_tables.h"
#include "svrsys/codepage.h"
#include "svrsys/config.h"

struct db_connection;
struct db_instance_settings;
struct VK_CONNECTION;

// The release this tool installs.
inline constexpr const char* kVakprepRelease = "8.3";
inline constexpr int32_t kVakprepReleaseNumber = 83002;
inline constexpr bool vakprep_release_in_range(int32_t number) { return number >= 83000 && number <= 83999; }

struct VakprepOptions {
  std::string operation;
  std::string home;
  std::string password;
  bool password_given = false;
  std::string user;    // taken and not used by this DBMS port
  std::string server;  // taken and not used by this DBMS port
  bool confirm = true;
  bool quiet = false;
  bool long_usage = false;
  bool operation_chosen = false;
  bool help_asked = false;  // -h or -?
  bool bad_option = false;  // a word the parser refused
};

// The state of one run.
struct VakprepRun {
  VakprepOptions options;
  db_connection* connection = nullptr;
  VK_CONNECTION* direct = nullptr;  // the in-process client connection of the object-model step
  db_connection* claim = nullptr;   // holds the database's instance claim until the run ends
  const db_instance_settings* settings = nullptr;  // of every connection the run opens
  CODEPAGE_INFO codepage{};
  char admin_database[33] = {};
  char family[32] = {};
  bool rewrite_version = true;
  VK_INSTANCE_CONFIG config{};
  vorede_system_params storage{};
  bool registry_created = false;
  bool states_created = false;
  bool vorede_created = false;
  // The step a failed run stopped at, named in its last line ("" when the
  // failure's own lines name it).
  std::string failed_step;

  VakprepRun() = default;
  VakprepRun(const VakprepRun&) = delete;
  VakprepRun& operator=(const VakprepRun&) = delete;
  ~VakprepRun();  // closes a connection still open
};

// The object-model step of both roads: opens the direct client connection
// (server "local") as vak and brings the FST_ tables to the current release,
// writing to standard output. 0, -1 when the connection fails, else the
// failing code.
int vakprep_featurestore_step(VakprepRun& run);

// The whole program: the exit status (0 success or declined, 1 failure).
int vakprep_main(int argc, char** argv);

// Command line. Parses into run.options; a password given with -p is wiped
// from the argument words once copied.
void vakprep_parse_options(int argc, char** argv, VakprepOptions* options);
void vakprep_usage(const char* program, bool long_form);
void vakprep_banner();
// Asks "Are you sure? (Y/N): "; true only for an answer beginning with Y or y.
bool vakprep_confirm();
// The home folder from -H or VAKHOME, exported as VAKHOME. 0, -95, -106.
int vakprep_set_home(VakprepOptions* options);
// The DBMS family of the program's file name; cuts argv0's base name at its
// first '.' in place.
const char* vakprep_family(char* argv0);
// Reads the DBA password: without echo from a terminal, else one line of
// standard input. At most 33 characters.
std::string vakprep_read_password();

// Takes the database's instance claim on a connection of its own, held until
// the run ends, so that no listener serves the database while the install or
// upgrade changes it, and none starts before it is done. 0; -209 after its
// message when a listener (of any home) or another setup run holds it; -51.
int vakprep_claim_instance(VakprepRun& run, const db_instance_settings& settings);

// The roads.
int vakprep_list(VakprepRun& run, const RELEASE& installed);
bool vakprep_release_is_current(VakprepRun& run);
int vakprep_instance_check(VakprepRun& run, bool quiet);
int vakprep_install(VakprepRun& run, const char* service, bool quiet);
int vakprep_upgrade_tables(VakprepRun& run, const RELEASE& installed, bool quiet, bool confirm);
int vakprep_upgrade_catalog_tables(VakprepRun& run, bool quiet, bool confirm);
int vakprep_rename_table(VakprepRun& run, const char* old_name, const char* new_name);
int vakprep_create_geometry_columns(VakprepRun& run);
// The stored routines made when missing or older, then the VOREDE table
// loaded when this run created it: 0, or -1 after the failure is printed.
int vakprep_routines_and_vorede(VakprepRun& run);
// Creates the instance's shared segment and destroys it at once: 0, -209
// (running_text printed) when a live listener owns it, or the creation's code.
int vakprep_probe_shared_memory(VakprepRun& run, const char* service, const char* running_text);
