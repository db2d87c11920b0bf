// Verbose-mode diagnostics and the environment wrappers.
#include "svrsys/debug.h"

#include "svrsys/message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

int VKS_print_debug(FILE* stream, const char* format, ...) {
  // The variable is read at every call so that verbose mode can be switched
  // on and off while a process runs.
  if (VKS_getenv("VAKVERBOSE") == nullptr) return 0;
  if (stream == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  // Diagnostics meant for standard error go through the message sink, so
  // that a program's log gets them.
  if (stream == stderr) {
    VKS_vmessage(vak::MsgLevel::kDebug, format, args);
    va_end(args);
    return 0;
  }
  const int written = std::vfprintf(stream, format, args);
  va_end(args);
  if (written < 0) return -1;
  if (std::fflush(stream) != 0) return -1;
  return 0;
}

const char* VKS_getenv(const char* name) {
  if (name == nullptr) return nullptr;
  return std::getenv(name);
}

int VKS_putenv(const char* assignment) {
  if (assignment == nullptr) return -1;
  const char* eq = std::strchr(assignment, '=');
  if (eq == nullptr || eq == assignment) return -1;
  const std::string name(assignment, static_cast<size_t>(eq - assignment));
  // setenv copies the text, so the caller's buffer may be reused; an empty
  // value removes the variable, since glibc would otherwise keep it set with
  // an empty value.
  if (eq[1] == '\0') return ::unsetenv(name.c_str()) == 0 ? 0 : -1;
  return ::setenv(name.c_str(), eq + 1, 1) == 0 ? 0 : -1;
}
