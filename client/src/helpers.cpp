// Environment, password and banner helpers.
#include "client/helpers.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "svrsys/status.h"

int VKS_copy_env_var(char* buffer, size_t size, const char* name) {
  if (buffer == nullptr || size == 0 || name == nullptr) return vak::VK_INVALID_POINTER;
  buffer[0] = '\0';
  const char* v = std::getenv(name);
  if (v == nullptr) return -1;
  const size_t n = std::strlen(v);
  if (n >= size) return vak::VK_INVALID_PARAM_VALUE;
  std::memcpy(buffer, v, n + 1);
  return 0;
}

int VKS_get_password(char* buffer, size_t size) {
  if (buffer == nullptr || size < 2) return vak::VK_INVALID_POINTER;
  buffer[0] = '\0';
  termios old{};
  const bool tty = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool got = std::fgets(buffer, static_cast<int>(size), stdin) != nullptr;
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (!got) {
    buffer[0] = '\0';
    return -1;
  }
  const size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') {
    buffer[n - 1] = '\0';
    if (n > 1 && buffer[n - 2] == '\r') buffer[n - 2] = '\0';
    return 0;
  }
  // No line end: the line was longer than the buffer (or input ended without
  // one, which is a whole password).
  if (std::feof(stdin)) return 0;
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
