// The shared-memory transport: chunks through one mapped area, a robust
// mutex, four event flags and a futex wake word; the set-up over a Unix
// socket.
#include "protocol/shm_io.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace {

using vak::shm::kChunk;

constexpr uint32_t kMagic = 0x4D534B56;  // "VKSM"
constexpr uint32_t kLayout = 1;
// A section larger than this is not one of ours.
constexpr off_t kMaxSection = 16 << 20;
constexpr char kOfferByte = 'S';
constexpr char kAckByte = 'A';

// The start of the section. Both ends run this build, so the layout is the
// compiler's; the magic word and the offsets are checked by the receiver.
struct Header {
  uint32_t magic;
  uint32_t layout;
  uint32_t area_offset;
  uint32_t area_size;
  pthread_mutex_t mutex;
  uint32_t wake;
  uint32_t event[4];  // per side s: [2s] may write, [2s + 1] data ready
  int32_t count;
};

constexpr size_t kAreaOffset = (sizeof(Header) + 63) / 64 * 64;

size_t section_size() {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
  return (kAreaOffset + kChunk + p - 1) / p * p;
}

// --- waiting and signalling ---------------------------------------------------

void signal_peer(SHM_IO* io) {
  __atomic_add_fetch(io->wake, 1, __ATOMIC_RELEASE);
  ::syscall(SYS_futex, io->wake, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// True when the peer process has ended (or cannot be looked at any more);
// the pidfd is then closed and the channel dead.
bool peer_ended(SHM_IO* io) {
  if (io->peer_process < 0) return true;
  pollfd p{io->peer_process, POLLIN, 0};
  const int r = ::poll(&p, 1, 0);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  ::close(io->peer_process);
  io->peer_process = -1;
  return true;
}

// The mutex, held or not. A peer that died holding it leaves the shared
// state half-changed: the lock is made usable again, but the transfer fails.
struct Held {
  SHM_IO* io;
  bool held = false;
  explicit Held(SHM_IO* s) : io(s) {}
  ~Held() {
    if (held) ::pthread_mutex_unlock(io->mutex);
  }
  bool lock() {
    const int r = ::pthread_mutex_lock(io->mutex);
    if (r == EOWNERDEAD) {
      ::pthread_mutex_consistent(io->mutex);
      held = true;
      return false;
    }
    held = r == 0;
    return held;
  }
  void unlock() {
    if (held) ::pthread_mutex_unlock(io->mutex);
    held = false;
  }
};

// Waits, holding the mutex between looks, until `ready()` is true: true. False
// when the peer has ended or a lock fails.
template <class Ready>
bool guarded_wait(Held& h, Ready&& ready) {
  SHM_IO* io = h.io;
  for (;;) {
    if (io->peer_process < 0) return false;
    if (ready()) return true;
    const uint32_t seen = __atomic_load_n(io->wake, __ATOMIC_ACQUIRE);
    h.unlock();
    const timespec slice{vak::shm::kWaitSliceMs / 1000, (vak::shm::kWaitSliceMs % 1000) * 1000000L};
    // A relative time-out runs on CLOCK_MONOTONIC.
    const long r = ::syscall(SYS_futex, io->wake, FUTEX_WAIT, seen, &slice, nullptr, 0);
    if (r != 0 && errno == ETIMEDOUT && peer_ended(io)) return false;
    if (!h.lock()) return false;
  }
}

}  // namespace

// --- transfers -------------------------------------------------------------------

ssize_t shm_write(SHM_IO* io, const void* data, size_t n) {
  if (n == 0) return 0;
  if (io == nullptr || data == nullptr) return 0;
  const auto* in = static_cast<const uint8_t*>(data);
  Held h(io);
  if (!h.lock()) return 0;
  for (size_t done = 0; done < n;) {
    const size_t c = n - done < kChunk ? n - done : kChunk;
    // The area is free once this end may write and no chunk of the peer is
    // left in it.
    if (!guarded_wait(h, [&] { return *io->write_free != 0 && *io->count == 0; })) return 0;
    *io->write_free = 0;
    std::memcpy(io->area, in + done, c);
    *io->count = static_cast<int32_t>(c);
    *io->data_ready = 1;
    signal_peer(io);
    // The peer sets "may write" when it has taken the whole chunk; it stays
    // set for the next chunk.
    if (!guarded_wait(h, [&] { return *io->write_free != 0; })) return 0;
    done += c;
  }
  return static_cast<ssize_t>(n);
}

ssize_t shm_read(SHM_IO* io, void* dest, size_t n) {
  if (n == 0) return 0;
  if (io == nullptr || dest == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(dest);
  Held h(io);
  if (!h.lock()) return 0;
  for (size_t got = 0; got < n;) {
    // In the middle of a chunk the rest is this channel's: no new chunk is
    // awaited until it is taken.
    if (io->read_offset == 0) {
      if (!guarded_wait(h, [&] { return *io->peer_ready != 0; })) return 0;
      *io->peer_ready = 0;
    }
    const int32_t count = *io->count;
    if (count <= 0 || static_cast<size_t>(count) > io->area_size - io->read_offset) return 0;
    const size_t c = n - got < static_cast<size_t>(count) ? n - got : static_cast<size_t>(count);
    std::memcpy(out + got, io->area + io->read_offset, c);
    *io->count = count - static_cast<int32_t>(c);
    io->read_offset += c;
    got += c;
    if (*io->count == 0) {
      io->read_offset = 0;
      *io->read_done = 1;
      signal_peer(io);
    }
  }
  return static_cast<ssize_t>(n);
}

int shm_data_waiting(SHM_IO* io) {
  if (io == nullptr) return 0;
  Held h(io);
  if (!h.lock()) return 0;
  return *io->peer_ready != 0 || io->read_offset > 0 ? 1 : 0;
}

void shm_destroy(SHM_IO* io) {
  if (io == nullptr) return;
  if (io->view != nullptr) ::munmap(io->view, io->view_size);
  if (io->mapping >= 0) ::close(io->mapping);
  if (io->peer_process >= 0) ::close(io->peer_process);
  delete io;
}

// --- set-up ------------------------------------------------------------------------

namespace {

// The socket's peer: another process of this user. Its pid and a pidfd
// (-1 when the peer is not acceptable).
int peer_of(int sock, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  if (cred.uid != ::geteuid() || cred.pid <= 0 || cred.pid == ::getpid()) return -1;
  int pidfd = -1;
  len = sizeof pidfd;
  // The kernel's own descriptor of the peer leaves no window for a reused
  // pid; older kernels only give the pid.
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0 || len != sizeof pidfd)
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred.pid, 0));
  if (pidfd < 0) return -1;
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  *pid = cred.pid;
  return pidfd;
}

bool wait_readable(int sock, int ms) {
  pollfd p{sock, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r == 1 && (p.revents & POLLIN) != 0;
  }
}

bool send_byte(int sock, char b, int fd) {
  iovec iov{&b, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    const ssize_t r = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
}

// One byte and at most one descriptor; every other descriptor that came
// along is closed. The byte, or -1.
int receive_byte(int sock, int* fd) {
  *fd = -1;
  if (!wait_readable(sock, vak::shm::kSetupWaitMs)) return -1;
  char b = 0;
  iovec iov{&b, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r;
  do {
    r = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < k; ++i) {
      int got;
      std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
      if (*fd < 0)
        *fd = got;
      else
        ::close(got);
    }
  }
  if (r != 1 || (msg.msg_flags & MSG_CTRUNC) != 0) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
    return -1;
  }
  return static_cast<unsigned char>(b);
}

SHM_IO* make_end(int mapping, void* view, size_t view_size, int side, int pidfd, pid_t pid) {
  auto* io = new (std::nothrow) SHM_IO{};
  if (io == nullptr) return nullptr;
  auto* h = static_cast<Header*>(view);
  io->write_free = &h->event[2 * side];
  io->data_ready = &h->event[2 * side + 1];
  io->read_done = &h->event[2 * (1 - side)];
  io->peer_ready = &h->event[2 * (1 - side) + 1];
  io->mutex = &h->mutex;
  io->wake = &h->wake;
  io->mapping = mapping;
  io->peer_process = pidfd;
  io->view = view;
  io->view_size = view_size;
  io->count = &h->count;
  io->area = static_cast<uint8_t*>(view) + h->area_offset;
  io->area_size = h->area_size;
  io->read_offset = 0;
  io->peer_pid = pid;
  return io;
}

bool init_header(Header* h, size_t size) {
  pthread_mutexattr_t a;
  if (::pthread_mutexattr_init(&a) != 0) return false;
  const bool ok = ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
                  ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
                  ::pthread_mutex_init(&h->mutex, &a) == 0;
  ::pthread_mutexattr_destroy(&a);
  if (!ok) return false;
  h->layout = kLayout;
  h->area_offset = static_cast<uint32_t>(kAreaOffset);
  h->area_size = static_cast<uint32_t>(size - kAreaOffset);
  h->wake = 0;
  // Each end may write first; nothing is ready.
  h->event[0] = 1;
  h->event[1] = 0;
  h->event[2] = 1;
  h->event[3] = 0;
  h->count = 0;
  __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
  return true;
}

}  // namespace

int shm_offer(int sock, SHM_IO** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  pid_t pid = 0;
  const int pidfd = peer_of(sock, &pid);
  if (pidfd < 0) return -1;
  const size_t size = section_size();
  const int fd = ::memfd_create("vak_channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  void* view = MAP_FAILED;
  // Sealed at its size: neither end can shrink the section under the other's
  // mapping.
  bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
  if (ok) view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ok = ok && view != MAP_FAILED && init_header(static_cast<Header*>(view), size) &&
       send_byte(sock, kOfferByte, fd);
  int extra = -1;
  ok = ok && receive_byte(sock, &extra) == kAckByte;
  if (extra >= 0) ::close(extra);
  SHM_IO* io = ok ? make_end(fd, view, size, 0, pidfd, pid) : nullptr;
  if (io == nullptr) {
    if (view != MAP_FAILED) ::munmap(view, size);
    if (fd >= 0) ::close(fd);
    ::close(pidfd);
    return -1;
  }
  *out = io;
  return 0;
}

int shm_accept(int sock, SHM_IO** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  pid_t pid = 0;
  const int pidfd = peer_of(sock, &pid);
  if (pidfd < 0) return -1;
  int fd = -1;
  bool ok = receive_byte(sock, &fd) == kOfferByte && fd >= 0;
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
       st.st_size >= static_cast<off_t>(kAreaOffset + kChunk) && st.st_size <= kMaxSection &&
       (::fcntl(fd, F_GET_SEALS) & F_SEAL_SHRINK) != 0;
  const size_t size = ok ? static_cast<size_t>(st.st_size) : 0;
  void* view = ok ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (view != MAP_FAILED) {
    const auto* h = static_cast<const Header*>(view);
    ok = __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) == kMagic && h->layout == kLayout &&
         h->area_offset == kAreaOffset && h->area_size >= kChunk &&
         static_cast<size_t>(h->area_offset) + h->area_size <= size;
  } else {
    ok = false;
  }
  ok = ok && send_byte(sock, kAckByte, -1);
  SHM_IO* io = ok ? make_end(fd, view, size, 1, pidfd, pid) : nullptr;
  if (io == nullptr) {
    if (view != MAP_FAILED) ::munmap(view, size);
    if (fd >= 0) ::close(fd);
    ::close(pidfd);
    return -1;
  }
  *out = io;
  return 0;
}
