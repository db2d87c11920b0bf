// The listener's state and its log file portierd.log.
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "listener/portier.h"
#include "svrsys/text.h"

namespace vak::portier {

Listener& state() {
  static Listener listener;
  return listener;
}

namespace {

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string format_cut(std::size_t limit, const char* format, va_list args) {
  std::string text = vak::vformat(format, args);
  if (text.size() > limit) text.resize(limit);
  return text;
}

void portier_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_cut(kLogMessageLimit, format, args);
  va_end(args);

  const time_t now = ::time(nullptr);
  char stamp[32] = "";
  ::ctime_r(&now, stamp);
  if (const size_t n = std::strlen(stamp); n > 0 && stamp[n - 1] == '\n') stamp[n - 1] = '\0';

  // One write per line, so lines of the watcher and the service thread never
  // interleave; a message that ends in a newline leaves an empty line.
  std::string line = stamp;
  line += " - ";
  line += message;
  line += '\n';
  const int fd = state().log_fd >= 0 ? state().log_fd : STDERR_FILENO;
  write_all(fd, line.data(), line.size());
}

}  // namespace vak::portier
