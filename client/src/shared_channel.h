// The client's side of the shared-memory channel to a worker on this machine.
#pragma once

#include <string>

#include "protocol/channel.h"

namespace vak::client {

// A Unix socket in a fresh folder of its own (mode 0700) on which the worker
// offers its shared-memory section. Closed, and its file and folder removed,
// when it goes.
class MeetingPoint {
 public:
  MeetingPoint() = default;
  MeetingPoint(const MeetingPoint&) = delete;
  MeetingPoint& operator=(const MeetingPoint&) = delete;
  ~MeetingPoint();

  // Makes the folder and listens on the socket: 0, or -10.
  int open();
  // The socket's path, given to the listener in the open request.
  const std::string& name() const { return path_; }
  // Waits (at most `seconds`) for the worker, accepts its section and gives
  // a kind-3 channel over it: 0, -11 when no worker came in time, -10
  // otherwise.
  int accept_channel(int seconds, CHANL_IO** out);

 private:
  int sock_ = -1;
  std::string folder_;
  std::string path_;
};

// Whether this client offers the shared-memory channel (VAKSHAREDMEMORY is
// set to a value other than "0").
bool shared_memory_offered();

}  // namespace vak::client
