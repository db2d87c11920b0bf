// The shared-memory channel to a client on this machine (type 4).
//
// The client listens on a Unix socket of its own, named by the worker's
// argument 5, before it asks the listener for a worker. The worker answers
// the listener first (the client waits for the listener's reply before it
// accepts), then connects to that socket and offers a new section on it;
// the set-up checks that the socket's peer is a process of this user.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "connection/parent_reply.h"
#include "protocol/channel_setup.h"
#include "svrsys/message.h"
#include "svrsys/status.h"
#include "vakworker/server_handle.h"
#include "vakworker/worker.h"

namespace vak::worker {

bool meeting_point_valid(const char* name) {
  return name != nullptr && name[0] == '/' && std::strlen(name) < sizeof(sockaddr_un{}.sun_path);
}

int client_attach_shared(server_handle* handle, const char* meeting_point, int pipe) {
  parent_write_status(pipe, 0, 0, 0);
  parent_write_user(pipe, handle->native_user, "null=user");

  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return VK_NET_FAILURE;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, meeting_point, std::strlen(meeting_point));
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    VKS_message(MsgLevel::kError, "Cannot reach the client's meeting point %s", meeting_point);
    ::close(sock);
    return VK_NET_FAILURE;
  }
  SHM_IO* io = nullptr;
  const int offered = SHM_server_init(sock, &io);
  // The section is the channel from here on; the socket only carried it.
  ::close(sock);
  if (offered != 0) {
    VKS_message(MsgLevel::kError, "Cannot create shared channel IO.");
    return VK_NET_FAILURE;
  }
  handle->channel = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  if (handle->channel == nullptr || CH_reset_shared_chanl_io(handle->channel, io, 0) != 0) {
    shm_destroy(io);
    VKS_message(MsgLevel::kError, "Cannot create shared channel IO.");
    return VK_NET_FAILURE;
  }
  return 0;
}

}  // namespace vak::worker
