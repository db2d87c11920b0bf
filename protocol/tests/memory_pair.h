// Ends of the memory transports for the tests: two linked coordinated-memory
// channels in this process, and a shared-memory channel to a forked child
// over a real Unix socket (the child accepts the section, the parent offers
// it, as a client and its worker do).
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "protocol/channel.h"
#include "protocol/shm_io.h"

namespace vak::test {

struct CmemPair {
  CHANL_IO* a = nullptr;
  CHANL_IO* b = nullptr;
  explicit CmemPair(int old_peer = 0)
      : a(CH_create(CH_COORDINATED_MEMORY, old_peer, nullptr)),
        b(CH_create(CH_COORDINATED_MEMORY, old_peer, nullptr)) {
    if (CH_cmem_link(a, b) != 0) {
      CH_destroy(a);
      CH_destroy(b);
      a = b = nullptr;
    }
  }
  CmemPair(const CmemPair&) = delete;
  CmemPair& operator=(const CmemPair&) = delete;
  ~CmemPair() {
    CH_destroy(a);
    CH_destroy(b);
  }
  bool ok() const { return a != nullptr && b != nullptr; }
};

// A listening Unix socket at a fresh path, removed with the object.
struct UnixListener {
  std::string path;
  int fd = -1;
  UnixListener() {
    static std::atomic<int> serial{0};
    path = "/tmp/hB_shm_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".sock";
    ::unlink(path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address();
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  ~UnixListener() {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
  sockaddr_un address() const {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
  }
  // A new connection to this socket, or -1.
  int connect() const {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address();
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
};

// The worker's end of a shared-memory channel to a forked client. The child
// runs `client` on its own end and exits with its result (100 and up: its
// set-up failed).
struct ShmChild {
  CHANL_IO* ch = nullptr;
  pid_t pid = -1;
  int status = -1;
  explicit ShmChild(const std::function<int(CHANL_IO*)>& client, int old_peer = 0) {
    UnixListener l;
    if (l.fd < 0) return;
    pid = ::fork();
    if (pid == 0) {
      const int s = l.connect();
      SHM_IO* io = nullptr;
      if (s < 0 || shm_accept(s, &io) != 0) ::_exit(100);
      ::close(s);
      CHANL_IO* c = CH_create(CH_SHARED_MEMORY, old_peer, nullptr);
      if (c == nullptr || CH_attach_shm(c, io) != 0) ::_exit(101);
      const int rc = client(c);
      CH_destroy(c);
      ::_exit(rc);
    }
    if (pid < 0) return;
    const int s = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    SHM_IO* io = nullptr;
    if (s >= 0 && shm_offer(s, &io) == 0) {
      ch = CH_create(CH_SHARED_MEMORY, old_peer, nullptr);
      if (ch == nullptr || CH_attach_shm(ch, io) != 0) shm_destroy(io);
    }
    if (s >= 0) ::close(s);
  }
  ShmChild(const ShmChild&) = delete;
  ShmChild& operator=(const ShmChild&) = delete;
  // The child's exit code (-1 when it did not exit normally).
  int wait() {
    if (pid > 0 && status < 0) {
      int st = 0;
      if (::waitpid(pid, &st, 0) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      pid = -1;
    }
    return status;
  }
  ~ShmChild() {
    CH_destroy(ch);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
};

}  // namespace vak::test
