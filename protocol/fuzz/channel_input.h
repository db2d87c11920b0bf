// A channel whose peer has sent the fuzz input and closed: the readers see
// the bytes, then the end of the connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "protocol/channel.h"

namespace vak::fuzz {

class ChannelInput {
 public:
  // Inputs longer than a socket buffer are cut: the writer must not block.
  static constexpr size_t kMaxInput = 64 * 1024;

  ChannelInput(int kind, const uint8_t* data, size_t size) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
    int room = static_cast<int>(kMaxInput) * 2;
    ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    size = size < kMaxInput ? size : kMaxInput;
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(fds_[0], data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(fds_[0], SHUT_WR);
    channel_ = CH_create(kind, 0, &fds_[1]);
  }
  ~ChannelInput() {
    if (channel_ != nullptr) CH_destroy(channel_);
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  ChannelInput(const ChannelInput&) = delete;
  ChannelInput& operator=(const ChannelInput&) = delete;

  CHANL_IO* get() const { return channel_; }

 private:
  int fds_[2] = {-1, -1};
  CHANL_IO* channel_ = nullptr;
};

}  // namespace vak::fuzz
