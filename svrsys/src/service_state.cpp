// The pid file of a running service and the hand-over of its password.
//
// The pid file holds one fixed-width line, "<pid> <state> <wait hint>\n"
// (10, 1 and 10 characters), rewritten in place with one pwrite, so a reader
// never sees a shorter or mixed line. The service holds an exclusive
// open-file-description write lock on it for its whole life: the lock goes
// with the process (also when it is killed), and F_OFD_GETLK lets a reader
// test it without taking it, so a look at the state never disturbs a
// service that is just taking its lock.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "svrsys/keystore.h"
#include "svrsys/service.h"

namespace vak::service {

namespace {

constexpr size_t kLineLength = 24;

// Whether some process holds a write lock on the open file.
int lock_held(int fd, bool* held) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return errno;
  *held = probe.l_type != F_UNLCK;
  return 0;
}

bool parse_line(const char* text, size_t size, Status& out) {
  if (size != kLineLength || text[kLineLength - 1] != '\n') return false;
  long pid = 0;
  int state = 0;
  unsigned long hint = 0;
  if (std::sscanf(text, "%ld %d %lu", &pid, &state, &hint) != 3) return false;
  if (pid <= 0 || state < VKS_SERVICE_STOPPED || state > VKS_SERVICE_PAUSED || hint > 0xffffffffUL)
    return false;
  out.pid = static_cast<pid_t>(pid);
  out.state = state;
  out.wait_hint = static_cast<uint32_t>(hint);
  return true;
}

}  // namespace

std::string pid_file_path(const std::string& service) {
  const std::string root = keystore::root();
  if (root.empty() || !keystore::valid_key_name(service)) return {};
  return root + "/run/" + service + ".pid";
}

int query(const std::string& service, Status& out) {
  out = Status{};
  const std::string path = pid_file_path(service);
  if (path.empty()) return EINVAL;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  bool held = false;
  int rc = lock_held(fd, &held);
  if (rc == 0 && held) {
    char line[kLineLength + 1] = {};
    const ssize_t n = ::pread(fd, line, kLineLength + 1, 0);
    if (n < 0) {
      rc = errno;
    } else if (!parse_line(line, static_cast<size_t>(n), out)) {
      // A holder that has not written its first line yet is starting.
      out = Status{VKS_SERVICE_START_PENDING, 0, 0};
      if (n != 0) rc = EINVAL;
    }
  }
  ::close(fd);
  return rc;
}

int poll_interval_ms(uint32_t wait_hint) {
  const uint32_t tenth = wait_hint / 10;
  if (tenth < 1000) return 1000;
  if (tenth > 10000) return 10000;
  return static_cast<int>(tenth);
}

int read_start_password(const char* argument, char* out, size_t out_size) {
  if (argument == nullptr || out == nullptr || out_size == 0) return EINVAL;
  out[0] = '\0';
  if (std::strcmp(argument, "#") == 0) return 0;
  if (std::strncmp(argument, "fd:", 3) != 0) return EINVAL;
  int fd = -1;
  const char* end = argument + std::strlen(argument);
  const auto [ptr, ec] = std::from_chars(argument + 3, end, fd);
  if (ec != std::errc() || ptr != end || fd < 0) return EINVAL;
  size_t done = 0;
  int rc = 0;
  for (;;) {
    char block[256];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    if (n == 0) break;
    if (done + static_cast<size_t>(n) >= out_size ||
        std::memchr(block, 0, static_cast<size_t>(n)) != nullptr) {
      rc = E2BIG;
      break;
    }
    std::memcpy(out + done, block, static_cast<size_t>(n));
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (rc != 0) {
    std::memset(out, 0, out_size);
    return rc;
  }
  out[done] = '\0';
  return 0;
}

StatusFile::~StatusFile() { close(); }

int StatusFile::open(const std::string& service, uint32_t wait_hint) {
  close();
  const std::string path = pid_file_path(service);
  if (path.empty()) return EINVAL;
  if (const int rc = keystore::ensure_area(keystore::Area::base); rc != 0) return rc;
  if (const int rc = platform::ensure_private_directory(keystore::root() + "/run"); rc != 0) return rc;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int err = errno;
      ::close(fd);
      return (err == EAGAIN || err == EACCES) ? EALREADY : err;
    }
    // The previous holder removes the file before it lets the lock go: a
    // lock won on a file that has lost its name is taken again on the new one.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = path;
    if (::fchmod(fd_, 0600) != 0 || ::ftruncate(fd_, 0) != 0) {
      const int err = errno;
      close();
      return err;
    }
    return report(VKS_SERVICE_START_PENDING, wait_hint);
  }
  return EAGAIN;
}

int StatusFile::report(int state, uint32_t wait_hint) {
  if (fd_ < 0) return EBADF;
  // The pid and the hint fit ten digits; the state is one digit.
  char line[64];
  std::snprintf(line, sizeof line, "%10ld %1d %10lu\n", static_cast<long>(::getpid()), state % 10,
                static_cast<unsigned long>(wait_hint));
  const ssize_t n = ::pwrite(fd_, line, kLineLength, 0);
  if (n < 0) return errno;
  return n == static_cast<ssize_t>(kLineLength) ? 0 : EIO;
}

void StatusFile::close() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace vak::service
