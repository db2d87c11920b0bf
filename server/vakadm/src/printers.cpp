// The four error printers. A code is looked up in the status-text table by
// its absolute value; a code without an entry prints the table's fixed text
// for unknown codes.
#include "vakadm/printers.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "dbcore/errors.h"
#include "svrsys/error_texts.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

void print_lines(const char* lead, int code, const char* note) {
  VKS_message(vak::MsgLevel::kInfo, "%sError: %s (%d).\n", lead, VKS_error_text(code), code);
  VKS_message(vak::MsgLevel::kInfo, "%sError: %s\n", lead, note != nullptr ? note : "");
}

// The DBMS lines after -51: the message and the second text, or the native
// code alone when there is no message.
void print_dbms_lines(int32_t native, const char* message, const char* text) {
  if (message != nullptr && *message != '\0') {
    VKS_message(vak::MsgLevel::kInfo, "%s\n", message);
    if (text != nullptr && *text != '\0') VKS_message(vak::MsgLevel::kInfo, "%s\n", text);
  } else {
    VKS_message(vak::MsgLevel::kInfo, "DBMS error (%d)\n", native);
  }
}

}  // namespace

void vakprep_print_error(int code, const char* note) { print_lines("", code, note); }

void vakprep_print_dbms_error(db_connection* connection, int code, const char* note) {
  // A server that cannot be reached: the note, then the driver's line, which
  // names the host, the port and why; the status's own text (a data source
  // not found) would name a failure that is not this one.
  if (code == vak::VK_DBMS_UNAVAILABLE && connection != nullptr) {
    if (const std::string line = DB_instance_failure_line(connection); !line.empty()) {
      VKS_message(vak::MsgLevel::kInfo, "Error: %s\n", note != nullptr ? note : "");
      VKS_message(vak::MsgLevel::kInfo, "Error: The database server cannot be reached: %s\n", line.c_str());
      return;
    }
  }
  print_lines("", code, note);
  if (code == vak::VK_DBMS_UNAVAILABLE) return;
  if (code != vak::VK_DBMS_ERROR || connection == nullptr) return;
  const db_xerr xerr = DB_instance_get_xerr(connection);
  print_dbms_lines(xerr.native, xerr.message, xerr.text);
}

void locator_print_text(int code, const char* note) { print_lines("\t", code, note); }

void locator_print_error(int code, const char* note, const VakprepExtError* error) {
  print_lines("\t", code, note);
  if (code != vak::VK_DBMS_ERROR || error == nullptr) return;
  print_dbms_lines(error->native, error->message, error->text);
}

void vakprep_print_dbms_details(db_connection* connection) {
  if (connection == nullptr) return;
  const db_xerr xerr = DB_instance_get_xerr(connection);
  VKS_message(vak::MsgLevel::kInfo, "DBMS error code: %d\n%s\n%s\n", xerr.native, xerr.message, xerr.text);
}

namespace {
bool g_quiet = false;
}  // namespace

void vakprep_set_quiet(bool quiet) { g_quiet = quiet; }

void vakprep_progress(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  VKS_vmessage(vak::MsgLevel::kInfo, format, args);
  va_end(args);
}
