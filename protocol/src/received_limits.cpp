// The bound on the points of a shape received from the peer.
#include <atomic>
#include <cstdint>

#include "protocol/compressed_feature.h"

namespace {
std::atomic<int32_t> g_points_limit{0};
}  // namespace

void VKS_set_received_points_limit(int32_t max_points) {
  g_points_limit.store(max_points > 0 ? max_points : 0);
}

int32_t VKS_received_points_limit() { return g_points_limit.load(); }
