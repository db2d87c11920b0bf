// vakload: loads one export file (or an export stream on standard input)
// into a table, layer or raster column of an instance: create makes the
// target from the file, init empties an existing one first, append adds to
// it. One connection, one operation, one transaction; the count lines are
// printed at the end. The exit codes are listed in export/vakload.h and in
// the --help text.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/dbms_banner.h"
#include "client/error_text.h"
#include "client/helpers.h"
#include "client/instance.h"
#include "export/key_load.h"
#include "export/vakload.h"
#include "protocol/instance_records.h"
#include "svrsys/status.h"

namespace {

// The release text of the instance, for the banner (empty when it cannot be
// asked).
const char* release_of(const char* server, const char* instance) {
  static VK_INSTANCE_STATUS status;
  std::memset(&status, 0, sizeof status);
  if (VK_instance_status(server, instance, &status) != 0) std::memset(&status, 0, sizeof status);
  status.release.description[sizeof status.release.description - 1] = '\0';
  return status.release.description;
}

void clear_secret(vakload_options* o) { std::memset(o->password, 0, sizeof o->password); }

[[noreturn]] void finish(FILE* out, int code) {
  std::fflush(out);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      char server[64] = "";
      conv_default_server(stdout, server, sizeof server);
      vakload_full_help(stdout, release_of(server, ""));
      finish(stdout, VKLOAD_EXIT_OK);
    }
  }

  static vakload_options o;
  FILE* out = stdout;
  const int parsed = conv_parse_options(1, argc, argv, &o);
  if (parsed == VKLOAD_PARSE_USAGE) {
    clear_secret(&o);
    const int user_required = o.dbms_id == 10 || o.dbms_id == 5 ? 0 : 1;
    if (o.server[0] == '\0') conv_default_server(stdout, o.server, sizeof o.server);
    const char* release = release_of(o.server, o.instance);
    if (o.help) {
      // The help asked for is no failure, as with --help.
      vakload_full_help(out, release);
      finish(out, VKLOAD_EXIT_OK);
    }
    if (argc < 2)
      vakload_usage(out, 0, user_required, release);
    else
      vakload_usage_for_operations(out, argc, argv, user_required, release);
    finish(out, VKLOAD_EXIT_USAGE);
  }
  if (parsed == VKLOAD_PARSE_STOP) finish(out, VKLOAD_EXIT_USAGE);

  // The banner names the DBMS the instance runs as the DBMS itself answers
  // it, once logged in; without a login (a missing file, a refused login)
  // it names none.
  const bool from_stdin = std::strcmp(o.file, "-") == 0;
  char resolved[512] = "";
  const bool missing = !from_stdin && VK_vakxfile_find(o.file, resolved) == 0;
  VK_ERROR error{};
  VK_CONNECTION* connection = nullptr;
  const int connected = missing ? vak::VK_FAILURE
                                : VK_connection_create(o.server, o.instance, o.database, o.user, o.password,
                                                       &error, &connection);
  clear_secret(&o);
  std::string dbms;
  if (connected == 0) vak::client::dbms_name(connection, &dbms);
  VKS_print_banner(out, vak::client::banner_release(release_of(o.server, o.instance), dbms.c_str()).c_str(),
                   "VAKX File Import");
  std::fflush(out);

  if (from_stdin) out = stderr;
  if (missing) {
    std::fprintf(out, "Export file %s does not exist. \n", resolved);
    finish(out, VKLOAD_EXIT_FILE);
  }
  if (connected != 0) {
    std::fprintf(out, "Unable to create a connection on server %s, for user %s.\n", o.server, o.user);
    if (error.status == -51) {
      std::fprintf(out, "Extended DBMS error code: %d\n", error.native_code);
      std::fprintf(out, "%s\n", error.message);
      std::fprintf(out, "%s\n", error.message2);
    } else {
      char text[512] = "";
      if (VK_error_get_string(connected, text) != 0 || text[0] == '\0')
        std::snprintf(text, sizeof text, "%s", "***INVALID_ERROR_CODE***");
      std::fprintf(out, "VAK Code (%d): %s.\n", connected, text);
    }
    finish(out, VKLOAD_EXIT_USAGE);
  }

  if (o.operation == VKLOAD_DELETE || o.operation == VKLOAD_UPDATE ||
      o.operation == VKLOAD_UPDATE_ELSE_INSERT) {
    // "Delete", "Update", "Update_else_insert".
    std::string name = conv_operation_name(o.operation, nullptr);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (!from_stdin) std::fprintf(out, "%s with select key from exportfile %s ...\n", name.c_str(), o.file);
    std::fflush(out);
    std::vector<char*> keys;
    for (std::string& k : o.key_columns) keys.push_back(k.data());
    int matched = 0, unmatched = 0;
    vakimp_outcome outcome;
    const int rc = S_vakimp_selectKeyOperation(connection, o.operation, o.file, static_cast<int>(keys.size()),
                                               keys.data(), o.user, o.table, o.column, o.version,
                                               o.commit_interval, o.verbose, &matched, &unmatched, &outcome);
    std::fflush(stderr);
    if (rc != 0 && outcome.exit_code == VKLOAD_EXIT_OK) outcome.exit_code = VKLOAD_EXIT_LOAD;
    if (rc != 0)
      std::fprintf(out, "vakload error on '%s' operation.\n", conv_operation_name(o.operation, nullptr));
    if (o.operation == VKLOAD_UPDATE_ELSE_INSERT) {
      std::fprintf(out, "Number of Update with match: %5d\n", matched);
      std::fprintf(out, "Number of record%s %5d\n",
                   unmatched > 1 ? "s inserted :" : " inserted  :", unmatched);
    } else {
      std::fprintf(out, "Number of %s with match    : %5d\n", name.c_str(), matched);
      std::fprintf(out, "Number of %s with no match : %5d\n", name.c_str(), unmatched);
    }
    VK_connection_free(connection);
    finish(out, outcome.exit_code);
  }

  if (!from_stdin) std::fprintf(out, "Importing VAKX from %s ...\n", o.file);
  std::fflush(out);
  const double grid[4] = {o.grid[0], o.grid[1], o.grid[2], static_cast<double>(o.index_kind)};
  int read = 0, stored = 0;
  vakimp_outcome outcome;
  const int rc = S_vakimp_importFile(connection, o.file, o.table, o.user, o.column, o.version, o.operation,
                                     o.keyword, o.commit_interval, o.minimum_id, grid, o.storage, o.verbose,
                                     &read, &stored, &outcome);
  std::fflush(stderr);
  if (rc != 0 && outcome.exit_code == VKLOAD_EXIT_OK) outcome.exit_code = VKLOAD_EXIT_LOAD;
  if (outcome.hard_failure) std::fprintf(out, "vakload error. \n");
  vakload_print_counts(out, read, stored);
  VK_connection_free(connection);
  finish(out, outcome.exit_code);
}
