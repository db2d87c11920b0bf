// A client connection of the client library over a worker the harness
// started, for the benchmarks that time what a client program sees.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>

#include "client/connection.h"
#include "testing/worker_harness.h"

namespace vak::bench {

struct Client {
  std::unique_ptr<vak::worker_test::Worker> w;
  VK_CONNECTION* c = nullptr;
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (c != nullptr) VK_connection_free(c);
  }
  // Connection type 1: a socket pair; 3: loopback TCP to the worker's port,
  // as a client on the network reaches it.
  bool open(int32_t connection_type = 1) {
    vak::worker_test::StartOptions o;
    o.connection_type = connection_type;
    w = vak::worker_test::start(o);
    if (!w || !w->answered() || w->reply().status != 0) return false;
    if (connection_type == 3 && !w->connect(nullptr)) return false;
    return VKS_connection_attach(::dup(w->socket()), 0, &c) == 0;
  }
};

}  // namespace vak::bench
