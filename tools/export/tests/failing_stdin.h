// Test support: runs a shell command whose standard input gives some bytes
// and then fails with EIO, as a device that stops answering does.
//
// The bytes go through a pseudo-terminal in raw mode: the command reads the
// master side; once the test has written every byte and closed the slave
// side, the kernel answers the next read of the master with EIO. The bytes
// are written by a thread while the command reads, so any length passes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

struct FailingRun {
  int status = -1;  // exit status, -1 when the command did not exit
  std::string out;  // standard output and error together
};

inline FailingRun run_with_failing_stdin(const std::string& command, const std::vector<char>& bytes) {
  FailingRun r;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
  const char* slave_name = ::ptsname(master);
  const int slave = slave_name != nullptr ? ::open(slave_name, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    ::close(master);
    return r;
  }
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  int out[2];
  if (::pipe(out) != 0) {
    ::close(master);
    ::close(slave);
    return r;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(master, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(master);
    ::close(slave);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(master);
  ::close(out[1]);
  std::thread writer([slave, &bytes] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(slave, bytes.data() + done, bytes.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::tcdrain(slave);
    ::close(slave);
  });
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    r.out.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  writer.join();
  int w = 0;
  if (child > 0 && ::waitpid(child, &w, 0) == child && WIFEXITED(w)) r.status = WEXITSTATUS(w);
  return r;
}

}  // namespace xtest
