/*
 * Starts child processes, collects their ends, and wraps named semaphores, private directories and
 * FIFOs. A start forks, executes the program and learns of a failed exec through a pipe, so the
 * caller gets either a running child or an errno value. The semaphore class owns one handle:
 * create and open fill it, post and the waits use it, and close or the destructor gives it up.
 * Names go through posix_object_name first, so a bad one ends in EINVAL before any system call.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/shm.h"

namespace vak::platform {

namespace {

// Loops because write may take only part of the data: after 1 of 4 bytes, the next call starts at
// p + 1 with 3 left. Any error but EINTR gives -1.
ssize_t write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

// The parent blocks on the pipe until the child has executed or failed. End of file means exec
// succeeded; a whole int is the child's errno. `pid` is written only on success.
int spawn_process(const std::string& path, const std::vector<std::string>& argv,
                  std::optional<std::span<const int>> inherit, pid_t* pid) {
  if (pid == nullptr || path.empty() || argv.empty()) return EINVAL;
  // Everything the child touches is prepared before fork: between fork and
  // exec only async-signal-safe calls are made.
  std::vector<char*> args;
  // One extra entry for the null pointer that ends the list execv reads. The others point into the
  // strings of `argv`, which outlive the fork.
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<int> keep;
  if (inherit) keep.assign(inherit->begin(), inherit->end());

  int report[2];
  // Close-on-exec is what signals success: a successful exec closes the child's write end, and the
  // parent reads end of file.
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;

  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, since the close calls may overwrite errno.
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  if (child == 0) {
    // The signal mask survives exec, so signals blocked in the calling thread would stay blocked
    // in the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (inherit) {
      // Marks the descriptors instead of closing them, so the report pipe still works if exec
      // fails. The standard streams 0 to 2 are left alone.
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Older kernels: mark them one by one.
        const long top = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      }
      // Has to follow the blanket marking, which would otherwise set the flag again on the listed
      // descriptors.
      for (int fd : keep) {
        if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
      }
    }
    ::execv(path.c_str(), args.data());
    const int err = errno;
    write_all(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    // exec failed: the child has already ended; reap it here.
    int status = 0;
    // Without this wait the failed child would stay a zombie, as the caller never receives its
    // pid.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return err != 0 ? err : ENOEXEC;
  }
  *pid = child;
  return 0;
}

int open_process_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// False covers both a child that still runs and a waitid error, such as a pid that is not a child
// of this process.
bool reap_if_ended(pid_t pid, int killed_code, int* exit_code, int* signal) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid left at 0 tells that case
  // apart.
  if (rc != 0 || info.si_pid == 0) return false;
  // An exit with status 3 gives exit code 3 and signal 0; a death by SIGKILL gives `killed_code`
  // and signal 9.
  if (exit_code != nullptr) *exit_code = info.si_code == CLD_EXITED ? info.si_status : killed_code;
  if (signal != nullptr) *signal = info.si_code == CLD_EXITED ? 0 : info.si_status;
  return true;
}

NamedSemaphore::NamedSemaphore(NamedSemaphore&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}

NamedSemaphore& NamedSemaphore::operator=(NamedSemaphore&& other) noexcept {
  if (this != &other) {
    close();
    sem_ = std::exchange(other.sem_, nullptr);
  }
  return *this;
}

NamedSemaphore::~NamedSemaphore() { close(); }

bool NamedSemaphore::valid() const { return sem_ != nullptr; }

int NamedSemaphore::create(std::string_view name, NamedSemaphore& out) {
  const std::string path = posix_object_name(name);
  if (path.empty()) return EINVAL;
  sem_t* s = ::sem_open(path.c_str(), O_CREAT | O_EXCL, 0600, 0U);
  if (s == SEM_FAILED) return errno;
  // The old handle is dropped only once the new one exists, so a failed call leaves `out` as it
  // was.
  out.close();
  out.sem_ = s;
  return 0;
}

int NamedSemaphore::open(std::string_view name, NamedSemaphore& out) {
  const std::string path = posix_object_name(name);
  if (path.empty()) return EINVAL;
  sem_t* s = ::sem_open(path.c_str(), 0);
  if (s == SEM_FAILED) return errno;
  // Only a semaphore of this user that is private to it (glibc keeps it as
  // /dev/shm/sem.<name>); another user's under the same name is refused.
  struct stat st {};
  // For "/jobs" this examines /dev/shm/sem.jobs. lstat does not follow a symbolic link, so a link
  // fails the regular-file test.
  if (::lstat(("/dev/shm/sem." + path.substr(1)).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::sem_close(s);
    return EPERM;
  }
  out.close();
  out.sem_ = s;
  return 0;
}

int NamedSemaphore::remove(std::string_view name) {
  const std::string path = posix_object_name(name);
  if (path.empty()) return EINVAL;
  return ::sem_unlink(path.c_str()) == 0 ? 0 : errno;
}

int NamedSemaphore::post(int max_count) {
  if (sem_ == nullptr) return EBADF;
  auto* s = static_cast<sem_t*>(sem_);
  int value = 0;
  // At the limit nothing is posted and the result is still 0, so 0 does not tell the caller that
  // the count rose.
  if (::sem_getvalue(s, &value) == 0 && value >= max_count) return 0;
  return ::sem_post(s) == 0 ? 0 : errno;
}

int NamedSemaphore::wait() {
  if (sem_ == nullptr) return EBADF;
  while (::sem_wait(static_cast<sem_t*>(sem_)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int NamedSemaphore::wait_for(int ms) {
  if (sem_ == nullptr) return EBADF;
  // sem_timedwait takes an absolute CLOCK_REALTIME time. It is computed once, so waits resumed
  // after a signal do not extend the limit.
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // tv_nsec must stay below one second. With 1500 ms added to 700000000 ns, the sum 1200000000
  // becomes one more second and 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (::sem_timedwait(static_cast<sem_t*>(sem_), &deadline) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void NamedSemaphore::close() {
  if (sem_ != nullptr) {
    ::sem_close(static_cast<sem_t*>(sem_));
    sem_ = nullptr;
  }
}

int ensure_private_directory(const std::string& path) {
  if (path.empty()) return EINVAL;
  // Creating first and examining only on EEXIST leaves no gap between a check and the creation.
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EPERM;
  return 0;
}

int open_private_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    if (errno != EEXIST) return -1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
      // Set by hand because the successful lstat left no errno that describes the refusal.
      errno = EPERM;
      return -1;
    }
  }
  // Read-write: opening never waits for the other end.
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

}  // namespace vak::platform
