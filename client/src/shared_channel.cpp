// The client's side of the shared-memory channel: the meeting point on which
// the worker hands over its section.
#include "shared_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/channel_setup.h"
#include "svrsys/status.h"

namespace vak::client {

MeetingPoint::~MeetingPoint() {
  if (sock_ >= 0) ::close(sock_);
  // The socket's file goes before the folder, since rmdir removes only an empty one. Each member
  // is set only after its step succeeded, so an open that stopped halfway is undone just as far as
  // it got.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

int MeetingPoint::open() {
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used: "/var/tmp" gives "/var/tmp/vakchan.XXXXXX", while "tmp" or an
  // unset variable falls back to "/tmp".
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vakchan.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder 0700: no other user can reach the socket.
  if (::mkdtemp(buffer.data()) == nullptr) return VK_NET_FAILURE;
  folder_ = buffer.data();
  const std::string path = folder_ + "/s";
  sockaddr_un address{};
  // A path that fills sun_path is refused too, which keeps a zero byte from address{} behind it.
  // With the 108 bytes Linux has, 107 characters pass and 108 fail.
  if (path.size() >= sizeof address.sun_path) return VK_NET_FAILURE;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  sock_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) return VK_NET_FAILURE;
  if (::bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return VK_NET_FAILURE;
  path_ = path;
  return ::listen(sock_, 1) == 0 ? 0 : VK_NET_FAILURE;
}

int MeetingPoint::accept_channel(int seconds, CHANL_IO** out) {
  *out = nullptr;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  int peer = -1;
  while (peer < 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // This also keeps a negative time from poll, which would wait without end. A remainder under
    // one millisecond is cut to 0 and counts as a timeout.
    if (left <= 0) return VK_NET_TIMEOUT;
    pollfd p{sock_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return VK_NET_FAILURE;
    // A signal or an expired wait goes back to the deadline test, so retries never extend the
    // total time.
    if (ready <= 0) continue;
    peer = ::accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0 && errno != EINTR && errno != ECONNABORTED) return VK_NET_FAILURE;
  }
  SHM_IO* io = nullptr;
  // The set-up refuses a peer that is not a process of this user.
  const int accepted = SHM_client_init(peer, &io);
  ::close(peer);
  if (accepted != 0) return VK_NET_FAILURE;
  CHANL_IO* ch = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  // The section belongs to the channel only once CH_attach_shm succeeds; until then both are freed
  // separately here.
  if (ch == nullptr || CH_attach_shm(ch, io) != 0) {
    if (ch != nullptr) CH_destroy(ch);
    shm_destroy(io);
    return VK_NET_FAILURE;
  }
  *out = ch;
  return 0;
}

bool shared_memory_offered() {
  const char* value = std::getenv("VAKSHAREDMEMORY");
  // Only the exact text "0" and an empty value refuse: "00" or "no" still count as an offer.
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace vak::client
