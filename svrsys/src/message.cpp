// The message sink: one writer, one lock, whole lines.
#include "svrsys/message.h"

#include "svrsys/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Filters and formats messages, then delivers each as one line to an installed sink, a log file or
// standard error. VKS_message forwards to VKS_vmessage, which does the filtering and formatting
// before it takes g_lock. That lock guards the sink, its context and the file descriptor, while
// the level is atomic and read without it. A sink is called with g_lock held, so it must not log
// or change the destination itself: std::mutex is not recursive.
std::mutex g_lock;
vak::MsgSink g_sink = nullptr;
void* g_context = nullptr;
int g_fd = -1;                 // the file of VKS_message_to_file, owned here
std::atomic<int> g_level{-1};  // -1: not chosen, decided by VAKVERBOSE at each call

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may accept only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void fd_sink(vak::MsgLevel, std::string_view line, void* context) {
  // The descriptor travels as a number inside the context pointer; nothing is dereferenced.
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(context));
  std::string whole(line);
  // Text and newline go into one buffer so that they can leave in a single write.
  whole.push_back('\n');
  write_all(fd, whole);
}

bool wanted(vak::MsgLevel level) {
  int max = g_level.load(std::memory_order_relaxed);
  if (max < 0) {
    max = std::getenv("VAKVERBOSE") != nullptr ? static_cast<int>(vak::MsgLevel::kDebug)
                                               : static_cast<int>(vak::MsgLevel::kInfo);
  }
  return static_cast<int>(level) <= max;
}

}  // namespace

void VKS_vmessage(vak::MsgLevel level, const char* format, va_list args) {
  if (format == nullptr || !wanted(level)) return;
  std::string text = vak::vformat(format, args);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_sink != nullptr) {
    g_sink(level, text, g_context);
  } else {
    fd_sink(level, text, reinterpret_cast<void*>(static_cast<intptr_t>(g_fd >= 0 ? g_fd : STDERR_FILENO)));
  }
}

void VKS_message(vak::MsgLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VKS_vmessage(level, format, args);
  va_end(args);
}

vak::MsgSink VKS_message_set_sink(vak::MsgSink sink, void* context, void** old_context) {
  std::lock_guard<std::mutex> hold(g_lock);
  vak::MsgSink old = g_sink;
  // Sink and context are read under one lock, so the caller gets a matching pair to restore later.
  if (old_context != nullptr) *old_context = g_context;
  g_sink = sink;
  g_context = sink != nullptr ? context : nullptr;
  return old;
}

int VKS_message_to_file(const char* path) {
  if (path == nullptr) {  // back to standard error
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    return 0;
  }
  if (*path == '\0') return -1;
  // Opened before the old file is touched, so a failure leaves the current destination working.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_fd >= 0) ::close(g_fd);
  g_fd = fd;
  // An installed sink takes precedence over the file, so it must be cleared for the file to
  // receive anything.
  g_sink = nullptr;
  g_context = nullptr;
  return 0;
}

vak::MsgLevel VKS_message_set_level(vak::MsgLevel level) {
  int old = g_level.exchange(static_cast<int>(level));
  if (old < 0) old = static_cast<int>(vak::MsgLevel::kInfo);
  return static_cast<vak::MsgLevel>(old);
}
