// The tools' error printers.
#include "export/errors.h"

#include <cstring>
#include <initializer_list>

#include "client/connection.h"
#include "client/error_text.h"
#include "client/stream.h"

namespace {

// Borrowed pointer, read by vakerr_print; nothing here closes it, so the connection has to stay
// open as long as vakerr_print may be called with VK_DBMS_ERROR.
VK_CONNECTION* saved_connection = nullptr;
FILE* saved_output = nullptr;

FILE* output() { return saved_output != nullptr ? saved_output : stderr; }

// The extended-error lines; the native code.
int print_extended(FILE* out, int fetched, const VK_ERROR& e) {
  // After a failed fetch e is not looked at: the fetch status is printed and the native code goes
  // back as 0.
  if (fetched != 0) {
    std::fprintf(out, "  Underlying Database error, unable to get extended info : %ld\n",
                 static_cast<long>(fetched));
    return 0;
  }
  std::fprintf(out, "Extended DBMS error code: %d\n", e.native_code);
  for (const char* text : {e.message, e.message2}) {
    const size_t n = vakerr_trimmed_length(text);
    // Printed by length, because the trimmed text has no terminator at its new end.
    if (n > 0) std::fprintf(out, "%.*s \n", static_cast<int>(n), text);
  }
  return e.native_code;
}

// The code line, and the text kept for the end (one that begins with a line
// feed), or null.
const char* print_code(FILE* out, int code, const char* text, const char* sep) {
  char buffer[VK_ERROR_TEXT_SIZE] = "";
  const char* known = VK_error_get_string(code, buffer) == 0 ? buffer : "***INVALID_ERROR_CODE***";
  // With "\nlocked" the code line goes out bare and "locked" is handed back for the caller to
  // print last; "busy" goes in parentheses on the code line itself.
  if (text == nullptr || text[0] == '\0' || text[0] == '\n') {
    std::fprintf(out, "VAK Code (%d)%s %s \n", code, sep, known);
    return text != nullptr && text[0] == '\n' ? text + 1 : nullptr;
  }
  std::fprintf(out, "VAK Code (%d)%s %s  (%s) \n", code, sep, known, text);
  return nullptr;
}

}  // namespace

void vakerr_set_output(VK_CONNECTION* conn, FILE* fp) {
  // A null conn keeps the earlier connection, whereas a null fp does reset the stream to stderr.
  if (conn != nullptr) saved_connection = conn;
  saved_output = fp != nullptr ? fp : stderr;
}

// "abc \n" gives 3; null, or a text of nothing but blanks and line feeds, gives 0.
size_t vakerr_trimmed_length(const char* text) {
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n')) --n;
  return n;
}

int vakerr_print_stream(VK_STREAM* stream, int code, const char* text) {
  FILE* out = output();
  const char* kept = print_code(out, code, text, "=");
  int native = 0;
  if (code == vak::VK_DBMS_ERROR && stream != nullptr) {
    VK_ERROR e{};
    // print_extended takes e by reference, so it sees what the fetch stored whichever argument is
    // evaluated first.
    native = print_extended(out, VK_stream_get_ext_error(stream, &e), e);
  }
  if (kept != nullptr) std::fprintf(out, "%s \n", kept);
  return native;
}

int vakerr_print_connection(VK_CONNECTION* conn, int code, const char* text) {
  FILE* out = output();
  const char* kept = print_code(out, code, text, ":");
  int native = 0;
  if (code == vak::VK_DBMS_ERROR && conn != nullptr) {
    VK_ERROR e{};
    native = print_extended(out, VK_connection_get_ext_error(conn, &e), e);
  }
  if (kept != nullptr) std::fprintf(out, "%s \n", kept);
  return native;
}

int vakerr_print(int code, const char* text) { return vakerr_print_connection(saved_connection, code, text); }
