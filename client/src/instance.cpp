// Status and configuration of an instance: an administrative request to its
// listener, the code-page exchange ("none": texts as the listener has them),
// then one record.
#include "client/instance.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "client/connection.h"
#include "listener_deadline.h"
#include "protocol/handshake.h"
#include "protocol/xdr_instance_records.h"
#include "protocol/xdr_transport.h"
#include "svrsys/status.h"
#include "svrsys/tool_args.h"

namespace {

// Sends the request and the code-page answer, then reads the record with
// `read` into `out`.
template <typename Record>
int admin_report(const char* server, const char* instance, int32_t command, int (*read)(XDR_IO*, Record*),
                 Record* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  std::memset(out, 0, sizeof *out);
  char default_server[256] = "";
  if (server == nullptr || *server == '\0') {
    VKS_default_server(default_server, sizeof default_server, nullptr);
    server = default_server;
  }
  if (::strcasecmp(server, VK_LOCAL_SERVER) == 0) return vak::VK_NOT_SUPPORTED;
  int sock = -1;
  const vak::client::ListenerDeadline deadline;
  if (const int rc = VKS_connect_to_portier(server, instance, &sock); rc != 0) return rc;
  // The whole request is bound: a listener that never answers costs no more.
  deadline.bound(sock);
  int rc = VKS_portier_command(sock, command);
  XDR_IO* io = rc == 0 ? XDR_create(&sock, 1024, 2048) : nullptr;
  if (rc == 0 && io == nullptr) rc = vak::VK_OUT_OF_CLMEM;
  if (rc == 0) {
    // The listener names its DBMS's code-page setting; this client takes
    // the texts unconverted.
    char nls[257] = "";
    if (XDR_read_string(io, nls, sizeof nls) != 0 || XDR_write_dynamic_string(io, "none") != 0 ||
        XDR_flush(io) != 0 || read(io, out) != 0) {
      rc = vak::VK_NET_FAILURE;
    }
  }
  if (io != nullptr) XDR_destroy(io, 0);
  ::close(sock);
  if (rc != 0 && deadline.passed()) rc = vak::VK_NET_TIMEOUT;
  return rc;
}

}  // namespace

int VK_instance_status(const char* server, const char* instance, VK_INSTANCE_STATUS* status) {
  return admin_report(server, instance, 500, XDR_read_vk_instance_status, status);
}

int VK_instance_configuration(const char* server, const char* instance, instance_config_report* config) {
  return admin_report(server, instance, 501, XDR_read_vk_instance_config, config);
}
