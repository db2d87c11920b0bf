// Adapter connections: a client connection over an in-process memory
// channel to a worker's adapter thread.
#include "client/ssa_connection.h"

#include <cstdio>
#include <memory>
#include <new>

#include "session.h"
#include "svrsys/status.h"

namespace {

void set_status(VK_ERROR* e, int32_t status, const char* message) {
  // The error record is optional, so callers need not test for it.
  if (e == nullptr) return;
  e->status = status;
  e->native_code = 0;
  std::snprintf(e->message, sizeof e->message, "%s", message);
  e->message2[0] = '\0';
}

}  // namespace

int VKS_ssa_connection_create(VK_CONNECTION** connection, VK_ERROR* error, const RELEASE* release,
                              int32_t max_blob_size) {
  set_status(error, 0, "");
  if (connection == nullptr) {
    set_status(error, vak::VK_INVALID_POINTER, "");
    return vak::VK_INVALID_POINTER;
  }
  *connection = nullptr;
  // The unique_ptr owns the connection until release() hands it to the caller, so an early return
  // frees it.
  auto c = std::unique_ptr<VK_CONNECTION>(new (std::nothrow) VK_CONNECTION);
  if (c) c->ch = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  if (!c || c->ch == nullptr) {
    set_status(error, vak::VK_OUT_OF_CLMEM, "Cannot create the adapter connection's channel");
    return vak::VK_OUT_OF_CLMEM;
  }
  c->channel_kind = 0;
  c->connection_type = VK_SSA_CONNECTION_TYPE;
  if (release != nullptr) {
    c->release = *release;
  } else {
    // Without a caller's release only the number is filled in, with this client's own.
    c->release.release_number = VK_CLIENT_RELEASE;
  }
  c->max_blob_size = max_blob_size;
  // The channel keeps its own blob limit beside the connection's, so a later change to one must be
  // made in both.
  CH_set_release(c->ch, c->release.release_number);
  c->ch->max_blob_size = max_blob_size;
  *connection = c.release();
  return 0;
}

// Lends the connection's own channel without passing ownership. A connection that has none gives a
// null channel and VK_NET_FAILURE.
int VKS_connection_get_chanlsys(VK_CONNECTION* connection, CHANL_IO** channel) {
  if (connection == nullptr || channel == nullptr) return vak::VK_INVALID_POINTER;
  *channel = connection->ch;
  return connection->ch != nullptr ? 0 : vak::VK_NET_FAILURE;
}
