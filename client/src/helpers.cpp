// Environment, password and banner helpers.
#include "client/helpers.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "svrsys/scrambler.h"
#include "svrsys/status.h"

// Copies text from outside the program (environment variables, name=value settings, a typed
// password, a connection string) into buffers the caller owns, and prints a start banner. The
// copying functions compare lengths before they write, so a text that does not fit is refused
// instead of cut. A connection string is split into views of the caller's own text, which the
// small predicates in the unnamed namespace check before put stores them. Nothing is remembered
// between calls; the terminal mode changed for the password prompt is put back before that
// function returns.
int VKS_copy_env_var(char* buffer, size_t size, const char* name) {
  if (buffer == nullptr || size == 0 || name == nullptr) return vak::VK_INVALID_POINTER;
  buffer[0] = '\0';
  const char* v = std::getenv(name);
  // Only an unset variable gives -1; one that is set but empty copies as an empty text and returns
  // 0.
  if (v == nullptr) return -1;
  const size_t n = std::strlen(v);
  // The terminator needs a byte too: with size 8 a value of 7 characters fits and one of 8 is
  // refused, leaving the buffer empty.
  if (n >= size) return vak::VK_INVALID_PARAM_VALUE;
  std::memcpy(buffer, v, n + 1);
  return 0;
}

// Searches entries of the form name=value, the form VKS_parse_url_string stores. The first match
// decides: if its value is too long the search ends with an error and later entries are not tried.
int VKS_copy_env_var_from_list(char* buffer, size_t size, const char* name, int count,
                               const char (*settings)[VKS_URL_SETTING_SIZE]) {
  if (buffer == nullptr || size == 0 || name == nullptr || (settings == nullptr && count > 0))
    return vak::VK_INVALID_POINTER;
  buffer[0] = '\0';
  const size_t n = std::strlen(name);
  for (int i = 0; i < count; ++i) {
    const char* setting = settings[i];
    // A setting that does not end inside its room is no setting.
    if (std::memchr(setting, '\0', VKS_URL_SETTING_SIZE) == nullptr) continue;
    // The '=' right after the name keeps "AB" from matching "ABC=1".
    if (std::strncmp(setting, name, n) != 0 || setting[n] != '=') continue;
    const char* value = setting + n + 1;
    const size_t length = std::strlen(value);
    if (length >= size) return vak::VK_INVALID_PARAM_VALUE;
    std::memcpy(buffer, value, length + 1);
    return 0;
  }
  return -1;
}

int VKS_get_password(char* buffer, size_t size) {
  if (buffer == nullptr || size < 2) return vak::VK_INVALID_POINTER;
  buffer[0] = '\0';
  termios old{};
  // Input from a pipe or file skips the terminal steps and is read in the same way.
  const bool tty = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // With ECHO off, ECHONL still shows the line end, so the cursor moves on after Enter.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool got = std::fgets(buffer, static_cast<int>(size), stdin) != nullptr;
  // Restored before the result is looked at, so a failed read does not leave the terminal without
  // echo.
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (!got) {
    buffer[0] = '\0';
    return -1;
  }
  const size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') {
    buffer[n - 1] = '\0';
    // A line ending in CR LF loses both: "abc\r\n" has n = 5, and clearing indexes 4 and 3 leaves
    // "abc".
    if (n > 1 && buffer[n - 2] == '\r') buffer[n - 2] = '\0';
    return 0;
  }
  // No line end: the line was longer than the buffer (or input ended without
  // one, which is a whole password).
  if (std::feof(stdin)) return 0;
  // The part already read is wiped and the rest of the line is read off, so that it is not taken
  // as the answer to the next prompt.
  std::memset(buffer, 0, size);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  return -1;
}

void VKS_print_banner(FILE* out, const char* release, const char* title) {
  if (out == nullptr) return;
  std::fprintf(out, "\n%s\n", title != nullptr ? title : "");
  if (release != nullptr && *release != '\0') std::fprintf(out, "%s\n", release);
  std::fprintf(out, "\n");
  std::fflush(out);
}

int VKS_string_unpack(const char* packed, int32_t key_release, char* out, int32_t* time_stamp) {
  return VKS_string_net2mem_by_release(packed, key_release, out, time_stamp);
}

// An unset variable is no error here: -1 becomes 0 and the buffer holds an empty text. Other codes
// pass through.
int OVIK_get_jclient_key(char* buffer, size_t size) {
  const int rc = VKS_copy_env_var(buffer, size, "VAKCLIENTKEY");
  return rc == -1 ? 0 : rc;
}

namespace {

bool plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

// A service as the listener takes it: a plain name, or "port:N" (any case)
// naming a port directly.
bool service_name(std::string_view s) {
  if (plain_name(s)) return true;
  // The shortest direct form has six characters, as in "port:5": the colon at index 4 and digits
  // from index 5 on.
  if (s.size() < 6 || s[4] != ':') return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != "port"[i]) return false;
  for (size_t i = 5; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool put(char* out, size_t size, std::string_view part) {
  // Equal sizes are refused because of the terminator; on refusal nothing is written.
  if (part.size() >= size) return false;
  std::memcpy(out, part.data(), part.size());
  out[part.size()] = '\0';
  return true;
}

bool setting_ok(std::string_view s) {
  const size_t eq = s.find('=');
  // The name before the first '=' must not be empty. What follows is not checked, so "a=" and
  // "a=b=c" both pass.
  if (eq == 0 || eq == std::string_view::npos) return false;
  for (size_t i = 0; i < eq; ++i)
    if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '_') return false;
  return true;
}

}  // namespace

int VKS_parse_url_string(const char* text, char* dbms, char* server, char* instance, char* database,
                         int* setting_count, char (*settings)[VKS_URL_SETTING_SIZE], int* url_mode) {
  if (text == nullptr || dbms == nullptr || server == nullptr || instance == nullptr || database == nullptr ||
      setting_count == nullptr || settings == nullptr || url_mode == nullptr)
    return vak::VK_INVALID_POINTER;
  dbms[0] = server[0] = instance[0] = database[0] = '\0';
  *setting_count = 0;
  *url_mode = 0;
  const std::string_view t(text);
  // A service cannot contain '/', so this form never hides a text with "://".
  if (service_name(t)) return put(instance, VKS_URL_INSTANCE_SIZE, t) ? 0 : vak::VK_INVALID_PARAM_VALUE;

  // Parts may already be stored when a later one fails; clearing them keeps a caller from using
  // half a result.
  auto refuse = [&] {
    dbms[0] = server[0] = instance[0] = database[0] = '\0';
    *setting_count = 0;
    return vak::VK_INVALID_PARAM_VALUE;
  };
  const size_t scheme_end = t.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return refuse();
  const std::string_view scheme = t.substr(0, scheme_end);
  for (const char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return refuse();
  std::string_view rest = t.substr(scheme_end + 3);
  std::string_view query;
  // The query is cut off before slashes are counted, so a setting's value may contain '/'.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const size_t s1 = rest.find('/');
  if (s1 == std::string_view::npos) return refuse();
  const size_t s2 = rest.find('/', s1 + 1);
  if (s2 == std::string_view::npos || rest.find('/', s2 + 1) != std::string_view::npos) return refuse();
  const std::string_view srv = rest.substr(0, s1), inst = rest.substr(s1 + 1, s2 - s1 - 1),
                         db = rest.substr(s2 + 1);
  if (!service_name(inst) || (!srv.empty() && !plain_name(srv)) || (!db.empty() && !plain_name(db)))
    return refuse();
  if (!put(dbms, VKS_URL_DBMS_SIZE, scheme) || !put(server, VKS_URL_SERVER_SIZE, srv) ||
      !put(instance, VKS_URL_INSTANCE_SIZE, inst) || !put(database, VKS_URL_DATABASE_SIZE, db))
    return refuse();
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view one = query.substr(0, amp);
    // The count is tested first, so put never writes past the last row.
    if (*setting_count == VKS_URL_MAX_SETTINGS || !setting_ok(one) ||
        !put(settings[*setting_count], VKS_URL_SETTING_SIZE, one))
      return refuse();
    ++*setting_count;
    // A single trailing '&' leaves an empty query and ends the loop, while "a=1&&b=2" yields an
    // empty setting and is refused.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  *url_mode = 1;
  return 0;
}
