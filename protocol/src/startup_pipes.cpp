// The start-up pipes over the instance's FIFOs.
#include "protocol/startup_pipes.h"
#include "svrsys/config.h"
#include "svrsys/message.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using vak::startup_pipes::kMaxString;

constexpr auto kPollStep = std::chrono::milliseconds(20);

// The worker whose answer is awaited on a listener's pipe, from the
// LO_wait_for_client that saw it answer until LO_disconnect or LO_close: pipe
// descriptor -> the worker's pidfd. The listener holds its FIFOs open for
// writing itself, so a worker that dies in the middle of a value leaves no end
// of file behind; a read on a watched pipe fails instead of waiting for bytes
// that can no longer come. kEnded: the worker had ended (and was reaped)
// before the wait looked at it.
constexpr int kEnded = -2;      // not a status code: a watch entry's mark
constexpr int kUnwatched = -1;  // not a status code: a watch entry's mark
std::mutex watch_mutex;
std::unordered_map<int, int> watched;

void forget_worker(int pipe) {
  std::lock_guard lock(watch_mutex);
  if (auto it = watched.find(pipe); it != watched.end()) {
    if (it->second >= 0) ::close(it->second);
    watched.erase(it);
  }
}

void watch_worker(int pipe, int pidfd) {
  forget_worker(pipe);
  std::lock_guard lock(watch_mutex);
  watched[pipe] = pidfd;
}

int watched_worker(int pipe) {
  std::lock_guard lock(watch_mutex);
  const auto it = watched.find(pipe);
  return it == watched.end() ? kUnwatched : it->second;
}

// Waits until `fd` is readable: true; false when the watched worker has ended
// and nothing more is in the pipe (everything it wrote is there once its
// pidfd reports the end).
bool readable_or_worker_alive(int fd, int pidfd) {
  if (pidfd < 0) {
    // An ended worker: only what is in the pipe now counts.
    pollfd now{fd, POLLIN, 0};
    return ::poll(&now, 1, 0) == 1 && (now.revents & POLLIN) != 0;
  }
  pollfd fds[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if ((fds[0].revents & POLLIN) != 0) return true;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return false;
    if ((fds[1].revents & POLLIN) != 0) {
      pollfd last{fd, POLLIN, 0};
      return ::poll(&last, 1, 0) == 1 && (last.revents & POLLIN) != 0;
    }
  }
}

bool read_exact(int fd, void* buffer, size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  const int worker = watched_worker(fd);
  while (got < n) {
    if (worker != kUnwatched && !readable_or_worker_alive(fd, worker)) return false;
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // an error, or the end of file of a vanished writer
    got += static_cast<size_t>(r);
  }
  return true;
}

bool write_exact(int fd, const void* buffer, size_t n) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  size_t sent = 0;
  while (sent < n) {
    const ssize_t r = ::write(fd, p + sent, n - sent);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

void put_le32(unsigned char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get_le32(const unsigned char* in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

bool is_own_fifo(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
}

// Opens `path` with `flags` once it exists as a FIFO (and, for writing, once a
// reader holds it), trying for the open wait. The descriptor, or -1 with the
// last error in *error.
int open_when_ready(const char* path, int flags, int* error) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(vak::startup_pipes::kOpenWaitMs);
  for (;;) {
    // Non-blocking: a read open must not wait for a writer and a write open
    // reports a FIFO without reader (ENXIO) instead of waiting for one.
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      if (!is_own_fifo(fd)) {
        ::close(fd);
        *error = EPERM;
        return -1;
      }
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
      }
      return fd;
    }
    *error = errno;
    if (*error != ENOENT && *error != ENXIO && *error != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(kPollStep);
  }
}

int pidfd_for(int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

}  // namespace

int LO_open_client(const char* write_pipe, const char* read_pipe, int* write_handle, int* read_handle) {
  if (write_pipe == nullptr || read_pipe == nullptr || write_handle == nullptr || read_handle == nullptr)
    return -1;
  int error = 0;
  const int rd = open_when_ready(read_pipe, O_RDONLY, &error);
  if (rd < 0) {
    VKS_message(vak::MsgLevel::kError, "error waiting for read pipe (%d)\n", error);
    return -1;
  }
  const int wr = open_when_ready(write_pipe, O_WRONLY, &error);
  if (wr < 0) {
    VKS_message(vak::MsgLevel::kError, "error waiting for write pipe (%d)\n", error);
    ::close(rd);
    return -1;
  }
  *read_handle = rd;
  *write_handle = wr;
  return 0;
}

int LO_open_server(int first_pipe, int second_pipe) {
  return is_own_fifo(first_pipe) && is_own_fifo(second_pipe) ? 0 : -1;
}

int LO_wait_for_client(int pipe, int32_t pid, int seconds) {
  if (pipe < 0) return -1;
  const int pidfd = pidfd_for(pid);
  const int result = LO_wait_for_client_pidfd(pipe, pidfd, seconds);
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

int LO_wait_for_client_pidfd(int pipe, int pidfd, int seconds) {
  if (pipe < 0) return -1;
  pollfd fds[2] = {{pipe, POLLIN, 0}, {pidfd, POLLIN, 0}};
  const nfds_t count = pidfd >= 0 ? 2 : 1;
  // Never a wait without an end: a worker that neither answers nor ends (or
  // a process descriptor that names another process) costs at most this.
  if (seconds <= 0) seconds = LO_MAX_WAIT_SECONDS;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int result = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    // Without a process descriptor (the process is gone already) only what is
    // in the pipe now counts.
    if (pidfd < 0) timeout = 0;
    const int r = ::poll(fds, count, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      result = -1;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      result = 1;
      break;
    }
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      result = -1;
      break;
    }
    if (r == 0 || (count == 2 && (fds[1].revents & POLLIN) != 0)) {
      // The worker ended or the time ran out: one last look at the pipe, for
      // an answer written just before the end.
      pollfd last{pipe, POLLIN, 0};
      result = ::poll(&last, 1, 0) == 1 && (last.revents & POLLIN) != 0 ? 1 : 0;
      break;
    }
  }
  // The reads of the answer that follow watch the worker through a copy of
  // its pidfd (the caller keeps its own; a worker without one has ended: its
  // whole answer, if any, is in the pipe already).
  if (result == 1) {
    const int copy = pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1;
    watch_worker(pipe, copy >= 0 ? copy : kEnded);
  }
  return result;
}

int LO_read_long(int pipe, int32_t* value) {
  unsigned char b[4];
  if (value == nullptr || !read_exact(pipe, b, sizeof b)) return -1;
  *value = static_cast<int32_t>(get_le32(b));
  return 0;
}

int LO_write_long(int pipe, int32_t value) {
  unsigned char b[4];
  put_le32(b, static_cast<uint32_t>(value));
  return write_exact(pipe, b, sizeof b) ? 0 : -1;
}

int LO_read_short(int pipe, int16_t* value) {
  unsigned char b[2];
  if (value == nullptr || !read_exact(pipe, b, sizeof b)) return -1;
  *value = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  return 0;
}

int LO_write_short(int pipe, int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  return write_exact(pipe, b, sizeof b) ? 0 : -1;
}

int LO_read_string_n(int pipe, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return -1;
  int32_t length = 0;
  if (LO_read_long(pipe, &length) != 0) return -1;
  if (length <= 0 || length >= size) return -1;
  if (!read_exact(pipe, buffer, static_cast<size_t>(length))) return -1;
  buffer[length] = '\0';
  return 0;
}

int LO_read_string(int pipe, char* buffer) { return LO_read_string_n(pipe, buffer, kMaxString + 1); }

int LO_write_string(int pipe, const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(INT32_MAX) - 4) return -1;
  // One write: on a pipe a write of up to PIPE_BUF bytes is never split
  // between writers.
  std::vector<unsigned char> bytes(4 + n);
  put_le32(bytes.data(), static_cast<uint32_t>(n));
  std::memcpy(bytes.data() + 4, text, n);
  return write_exact(pipe, bytes.data(), bytes.size()) ? 0 : -1;
}

int LO_close(int pipe) {
  forget_worker(pipe);
  return ::close(pipe) == 0 ? 1 : 0;
}

int LO_disconnect(int pipe) {
  forget_worker(pipe);
  const int fl = ::fcntl(pipe, F_GETFL);
  if (fl < 0 || ::fcntl(pipe, F_SETFL, fl | O_NONBLOCK) != 0) return 0;
  unsigned char scratch[1024];
  ssize_t r;
  do {
    r = ::read(pipe, scratch, sizeof scratch);
  } while (r > 0 || (r < 0 && errno == EINTR));
  const bool drained = r == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  if (::fcntl(pipe, F_SETFL, fl) != 0) return 0;
  return drained ? 1 : 0;
}

int LO_write_worker_start_values(int pipe, const VK_INSTANCE_CONFIG& c, const worker_start_values& v) {
  bool ok = true;
  // Every value is written even after a failure: the pipe's reader is then
  // ended by its starter, never left in the middle of a value.
  auto l = [&](int32_t x) { ok = LO_write_long(pipe, x) == 0 && ok; };
  auto s = [&](const char* x) { ok = LO_write_string(pipe, x) == 0 && ok; };
  auto h = [&](int32_t x) { ok = LO_write_short(pipe, static_cast<int16_t>(x)) == 0 && ok; };
  s(v.password == nullptr || v.password[0] == '\0' ? "null=password" : v.password);
  l(v.connection_type);
  l(v.channel_kind);
  l(c.minbufsize);
  l(c.maxbufsize);
  l(c.minbufobjects);
  l(c.timeout);
  s(c.home_path);
  s(c.log_path[0] != '\0' ? c.log_path : "UNUSED");
  s(c.tmp_path);
  l(c.maxblobsize);
  l(c.blobmem);
  l(c.rasterbufsize);
  l(c.autocommit);
  l(c.maxdistinct);
  l(c.layers);
  l(c.maxstreams);
  l(c.streampoolsize);
  l(c.shapeptsbufsize);
  l(c.attrbufsize);
  l(c.blobbufsize);
  l(c.maxarraysize);
  l(c.maxarraybytes);
  l(static_cast<int32_t>(::getpid()));
  l(v.socket_value);
  s(v.admin_database);
  h(c.state_caching);
  h(c.read_only);
  l(v.read_only_code);
  return ok ? 0 : -1;
}
