// vak2rows: copies a server table into a dBASE file, an INFO table or
// another server table.
//
// Exit status: 0 when every record read was stored (or the help was asked
// for), 2 when the copy ran to its end but records were reported and
// skipped, 1 after the usage of a refused command line, a failed connection
// or a failed conversion.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/connection.h"
#include "client/dbms_banner.h"
#include "client/error_text.h"
#include "client/helpers.h"
#include "client/instance.h"
#include "rows/server.h"
#include "rows/vak2rows.h"
#include "svrsys/tool_args.h"
#include "tabio/util.h"

namespace {

VK_INSTANCE_STATUS g_status{};

void inform(const char* format, const char* a, const char* b = "") {
  char line[512];
  std::snprintf(line, sizeof line, format, a, b);
  util_inform(line, -1);
}

}  // namespace

int main(int argc, char** argv) {
  // The code pages of the table files are single-byte: the names and texts
  // pass unchanged.
  util_set_codepage("OEM");
  util_case_sensitive(1);
  ServerTable_Adapter_Install();

  Vak2rowsOptions options;
  const int parsed = vak2rows_parse_options(argc, argv, &options);
  if (parsed == 2) return 1;
  if (parsed == 1) {
    const int user_required = options.user_optional != 0 ? 0 : 1;
    std::string server = options.server;
    if (server.empty()) {
      char host[VAK2ROWS_SERVER_SIZE] = {};
      VKS_default_server(host, sizeof host, nullptr);
      server = host;
    }
    VK_instance_status(server.c_str(), options.instance.c_str(), &g_status);
    if (options.help > 0 || argc < 2)
      vak2rows_usage(stdout, g_status.release.description, options.help, user_required);
    else
      vak2rows_usage_for_operations(stdout, g_status.release.description, argc, argv, user_required);
    const int help = options.help;
    vak2rows_options_free(&options);
    // The help asked for is no failure; any other usage is a refused
    // command line.
    return help > 0 ? 0 : 1;
  }

  VK_instance_status(options.server.c_str(), options.instance.c_str(), &g_status);
  g_status.release.description[sizeof g_status.release.description - 1] = '\0';

  VK_ERROR error{};
  VK_CONNECTION* connection = nullptr;
  const int status =
      VK_connection_create(options.server.c_str(), options.instance.c_str(), options.database.c_str(),
                           options.user.c_str(), options.password.c_str(), &error, &connection);
  // The banner names the DBMS as it names itself once logged in, none before.
  std::string dbms;
  if (status == 0) vak::client::dbms_name(connection, &dbms);
  VKS_print_banner(stdout, vak::client::banner_release(g_status.release.description, dbms.c_str()).c_str(),
                   "Table Unloading");
  if (status != 0) {
    if (options.user.empty())
      inform("Unable to create a connection on server %s.", options.server.c_str());
    else
      inform("Unable to create a connection on server %s, for user %s.", options.server.c_str(),
             options.user.c_str());
    if (status == -51) {
      char line[64];
      std::snprintf(line, sizeof line, "Extended DBMS error code: %d", error.native_code);
      util_inform(line, -1);
      error.message[sizeof error.message - 1] = '\0';
      error.message2[sizeof error.message2 - 1] = '\0';
      util_inform(error.message, -1);
      util_inform(error.message2, -1);
    } else {
      char text[VK_ERROR_TEXT_SIZE];
      if (VK_error_get_string(status, text) != 0)
        std::snprintf(text, sizeof text, "***INVALID_ERROR_CODE***");
      char line[VK_ERROR_TEXT_SIZE + 32];
      std::snprintf(line, sizeof line, "VAK Code (%d): %s.", status, text);
      util_inform(line, -1);
    }
    std::memset(&error, 0, sizeof error);
    vak2rows_options_free(&options);
    return 1;
  }

  int processed = 0, stored = 0;
  const int result = rows2rows_convert(connection, &options, &processed, &stored);
  char line[64];
  std::snprintf(line, sizeof line, "%-6d records processed. ", processed);
  util_inform(line, -1);
  std::snprintf(line, sizeof line, "%-6d records stored.", stored);
  util_inform(line, -1);
  VK_connection_free(connection);
  vak2rows_options_free(&options);
  if (result != 0) return 1;
  return stored < processed ? 2 : 0;
}
