// Client end of the listener handshake, the shared framing, and the
// administrative requests.
#include "protocol/handshake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/socket.h"
#include "svrsys/debug.h"
#include "svrsys/message.h"
#include "svrsys/netlookup.h"
#include "svrsys/status.h"

using namespace vak::handshake;

namespace {

// Carries the listener handshake over a socket as frames: a 4-byte big-endian length, then an XDR
// body. The same filters encode and decode, so the order of fields in a filter is the wire format
// for both ends. Sending encodes the whole record into a local buffer before the socket is
// touched; retrieving checks the length before it reads the body. A client first gets a connected
// socket from VKS_connect_to_portier and then sends its request on it. An administrative request
// is an ordinary request frame followed by a bare 4-byte command.
constexpr size_t kOldReplyBody = 36;

// An XDR memory stream over a caller's buffer, destroyed with its scope.
class MemXdr {
 public:
  MemXdr(void* buffer, unsigned size, xdr_op op) { xdrmem_create(&x_, static_cast<char*>(buffer), size, op); }
  ~MemXdr() { xdr_destroy(&x_); }
  // The stream holds a position inside the caller's buffer, so a copy would advance on its own and
  // be destroyed a second time.
  MemXdr(const MemXdr&) = delete;
  MemXdr& operator=(const MemXdr&) = delete;
  XDR* get() { return &x_; }

 private:
  XDR x_;
};

// A text of a request. Encoding sends a null text as the empty one; decoding
// allocates when the record's pointer is null.
bool_t request_text(XDR* xdrs, char** text) {
  // xdr_string measures the text with strlen when encoding, so a null pointer must be replaced
  // before the call.
  if (xdrs->x_op == XDR_ENCODE && *text == nullptr) {
    char empty[] = "";
    char* p = empty;
    return xdr_string(xdrs, &p, kMaxRequestText);
  }
  return xdr_string(xdrs, text, kMaxRequestText);
}

// A text in a fixed field of `size` bytes. The encoder refuses a field without
// its NUL; the decoder takes at most size - 1 bytes so the NUL fits.
bool_t field_text(XDR* xdrs, char* field, unsigned size) {
  if (xdrs->x_op == XDR_ENCODE && std::memchr(field, '\0', size) == nullptr) return FALSE;
  // The field is part of its record, not a heap block; xdr_string would pass it to free().
  if (xdrs->x_op == XDR_FREE) return TRUE;
  char* p = field;
  // For a 10-byte field the decoder accepts 9 characters and writes the NUL into the tenth byte. A
  // longer text makes the filter fail; it is not cut.
  return xdr_string(xdrs, &p, xdrs->x_op == XDR_DECODE ? size - 1 : size);
}

// XDR puts the high byte first whatever the host's order: 36 becomes 00 00 00 24.
bool encode_long(int32_t value, std::array<unsigned char, 4>& out) {
  MemXdr x(out.data(), out.size(), XDR_ENCODE);
  return xdr_int32_t(x.get(), &value) != 0;
}

bool decode_long(std::array<unsigned char, 4>& in, int32_t* value) {
  MemXdr x(in.data(), in.size(), XDR_DECODE);
  return xdr_int32_t(x.get(), value) != 0;
}

// Sends a 4-byte length and the body; 0 or -10.
int send_frame(int sock, const unsigned char* body, unsigned length) {
  // The length goes out before the body. If the body write fails, the peer has been promised bytes
  // that did not come, so the socket cannot carry another frame.
  std::array<unsigned char, 4> head{};
  if (!encode_long(static_cast<int32_t>(length), head)) return vak::VK_FAILURE;
  if (CH_writen(sock, head.data(), head.size()) != static_cast<ssize_t>(head.size()))
    return vak::VK_NET_FAILURE;
  if (CH_writen(sock, body, length) != static_cast<ssize_t>(length)) return vak::VK_NET_FAILURE;
  return 0;
}

// Reads the 4-byte length of a frame; 0 or -10.
int read_frame_length(int sock, int32_t* length) {
  std::array<unsigned char, 4> head{};
  if (CH_readn(sock, head.data(), head.size()) != static_cast<ssize_t>(head.size()))
    return vak::VK_NET_FAILURE;
  if (!decode_long(head, length)) return vak::VK_NET_FAILURE;
  return 0;
}

}  // namespace

// --- filters ----------------------------------------------------------------

bool_t xdr_client_user_info(XDR* xdrs, client_user_info* info) {
  return request_text(xdrs, &info->user) && request_text(xdrs, &info->password);
}

// The chain stops at the first field that fails. A decode that fails at `database` therefore
// leaves `first_text` and `client_host` already allocated, and the caller of the filter has to
// release them.
bool_t xdr_req4io(XDR* xdrs, req4io* r) {
  return xdr_int32_t(xdrs, &r->kind) && request_text(xdrs, &r->first_text) &&
         request_text(xdrs, &r->client_host) && request_text(xdrs, &r->database) &&
         xdr_int32_t(xdrs, &r->spare) && xdr_client_user_info(xdrs, &r->user_info) &&
         xdr_int32_t(xdrs, &r->release);
}

// Nine ints of 4 bytes make the 36 bytes of kOldReplyBody. A field added here would change the
// current form too, because xdr_open_res starts with this filter.
bool_t xdr_open_res_old(XDR* xdrs, open_res* r) {
  return xdr_int32_t(xdrs, &r->status) && xdr_int32_t(xdrs, &r->worker_pid) &&
         xdr_int32_t(xdrs, &r->spare_id) && xdr_int32_t(xdrs, &r->server_release) &&
         xdr_int32_t(xdrs, &r->port) && xdr_int32_t(xdrs, &r->worker_value) &&
         xdr_int32_t(xdrs, &r->max_buffer_size) && xdr_int32_t(xdrs, &r->connection_type) &&
         xdr_int32_t(xdrs, &r->channel_kind);
}

// Appends to the older form, so its shortest body is 52 bytes: 36, two more ints, and a 4-byte
// length for each of two empty texts.
bool_t xdr_open_res(XDR* xdrs, open_res* r) {
  return xdr_open_res_old(xdrs, r) && xdr_int32_t(xdrs, &r->worker_status) &&
         xdr_int32_t(xdrs, &r->dbms_code) && field_text(xdrs, r->first_text, sizeof r->first_text) &&
         field_text(xdrs, r->second_text, sizeof r->second_text);
}

// Use it only on a record whose texts are null or came from malloc, as decoding leaves them. The
// pointers are set to null, so a second call does nothing.
void VKS_free_req4io(req4io* r) {
  if (r == nullptr) return;
  for (char** p :
       {&r->first_text, &r->client_host, &r->database, &r->user_info.user, &r->user_info.password}) {
    std::free(*p);  // xdr_string allocates with malloc
    *p = nullptr;
  }
}

// --- framing ----------------------------------------------------------------

int VKS_send_xdr_request(int sock, const req4io* request) {
  if (request == nullptr) return vak::VK_INVALID_POINTER;
  std::array<unsigned char, kRequestEncodeSize> body{};
  req4io copy = *request;  // the filter takes a mutable record; encoding leaves it as it was
  unsigned used;
  {
    MemXdr x(body.data(), body.size(), XDR_ENCODE);
    if (!xdr_req4io(x.get(), &copy)) return vak::VK_INVALID_PARAM_VALUE;
    // The position is the number of bytes encoded, and it has to be read while the stream still
    // exists. Only that part of the buffer is sent.
    used = xdr_getpos(x.get());
  }
  return send_frame(sock, body.data(), used);
}

// Tries the current form first and falls back to the older one, since nothing in the frame says
// which form the peer used.
int VKS_retrieve_xdr_result(int sock, open_res* reply) {
  if (reply == nullptr) return vak::VK_INVALID_POINTER;
  int32_t length = 0;
  if (const int rc = read_frame_length(sock, &length); rc != 0) return rc;
  // The length alone decides this case; the body is not read.
  if (length == 1) return vak::VK_NOT_SUPPORTED;
  // This check must come before the cast to size_t: a negative length would turn into a huge count
  // and overrun `body`. A length of 0 passes here but fails both forms below.
  if (length < 0 || length > kMaxReplyBody) return vak::VK_FAILURE;
  std::array<unsigned char, kMaxReplyBody> body{};
  const auto n = static_cast<size_t>(length);
  if (CH_readn(sock, body.data(), n) != static_cast<ssize_t>(n)) return vak::VK_NET_FAILURE;

  // Decoded into a scratch record first: a failed current form must not leave
  // half a reply in the caller's record.
  open_res scratch{};
  {
    MemXdr x(body.data(), static_cast<unsigned>(n), XDR_DECODE);
    if (xdr_open_res(x.get(), &scratch)) {
      *reply = scratch;
      return 0;
    }
  }
  // The older form is exactly nine ints: a longer body that failed the
  // current form is damaged, not old.
  if (n != kOldReplyBody) return vak::VK_FAILURE;
  // A 36-byte body gets here because the current form reads its nine ints and then finds no bytes
  // for `worker_status`. The scratch record and the stream both start afresh, as the first try
  // used them up.
  scratch = open_res{};
  MemXdr x(body.data(), static_cast<unsigned>(n), XDR_DECODE);
  if (!xdr_open_res_old(x.get(), &scratch)) return vak::VK_FAILURE;
  // Copied field by field, not as a whole record, so that the fields the older form lacks are left
  // alone until they are settled below.
  reply->status = scratch.status;
  reply->worker_pid = scratch.worker_pid;
  reply->spare_id = scratch.spare_id;
  reply->server_release = scratch.server_release;
  reply->port = scratch.port;
  reply->worker_value = scratch.worker_value;
  reply->max_buffer_size = scratch.max_buffer_size;
  reply->connection_type = scratch.connection_type;
  reply->channel_kind = scratch.channel_kind;
  // The older form has no worker status of its own, so the overall status stands in for it.
  reply->worker_status = scratch.status;
  // With VK_DBMS_ERROR the caller's `dbms_code` and texts keep what they held before the call, so
  // the record should be initialised beforehand.
  if (scratch.status != vak::VK_DBMS_ERROR) {
    reply->dbms_code = 0;
    reply->first_text[0] = '\0';
    reply->second_text[0] = '\0';
  }
  return 0;
}

int VKS_retrieve_xdr_request(int sock, req4io* request) {
  if (request == nullptr) return vak::VK_INVALID_POINTER;
  int32_t length = 0;
  if (const int rc = read_frame_length(sock, &length); rc != 0) return rc;
  // Unlike a reply, a request of length 0 is refused here, before the body is read.
  if (length <= 0 || length > kMaxRequestBody) return vak::VK_FAILURE;
  std::array<unsigned char, kMaxRequestBody> body{};
  const auto n = static_cast<size_t>(length);
  if (CH_readn(sock, body.data(), n) != static_cast<ssize_t>(n)) return vak::VK_NET_FAILURE;
  return VKS_decode_xdr_request(body.data(), n, request);
}

// The text pointers in `request` must be null on entry: a non-null one is taken as a buffer to
// decode into, and on failure it is passed to free(). After success the caller owns the five texts
// and releases them with VKS_free_req4io.
int VKS_decode_xdr_request(const unsigned char* body, size_t length, req4io* request) {
  if (request == nullptr || body == nullptr) return vak::VK_INVALID_POINTER;
  if (length == 0 || length > static_cast<size_t>(kMaxRequestBody)) return vak::VK_FAILURE;
  // The memory stream only reads; it takes a mutable pointer by its interface.
  std::array<unsigned char, kMaxRequestBody> copy{};
  std::memcpy(copy.data(), body, length);
  MemXdr x(copy.data(), static_cast<unsigned>(length), XDR_DECODE);
  if (!xdr_req4io(x.get(), request)) {
    // Releases the texts decoded before the field that failed.
    VKS_free_req4io(request);
    return vak::VK_FAILURE;
  }
  return 0;
}

int VKS_send_xdr_result(int sock, const open_res* reply) {
  if (reply == nullptr) return vak::VK_INVALID_POINTER;
  std::array<unsigned char, kMaxReplyBody> body{};
  open_res copy = *reply;
  unsigned used;
  {
    MemXdr x(body.data(), body.size(), XDR_ENCODE);
    // Fails when one of the two texts has no NUL within its field; nothing has been sent by then.
    if (!xdr_open_res(x.get(), &copy)) return vak::VK_INVALID_PARAM_VALUE;
    used = xdr_getpos(x.get());
  }
  return send_frame(sock, body.data(), used);
}

// --- connecting -------------------------------------------------------------

int VKS_make_inet_socket_addr(uint16_t port, const char* host, sockaddr_in* address, int* length) {
  if (host == nullptr || address == nullptr || length == nullptr) return vak::VK_INVALID_POINTER;
  hostent* entry = nullptr;
  in_addr dotted{};
  // A dotted address is looked up by address, anything else by name. Setting VAKNOIPTEST sends
  // dotted addresses through the name lookup as well.
  if (VKS_getenv("VAKNOIPTEST") == nullptr && ::inet_pton(AF_INET, host, &dotted) == 1) {
    entry = VKS_GetHostByAddr(&dotted, nullptr, 0);
  } else {
    entry = VKS_GetHostByName(host, nullptr, 0);
  }
  // The copy below takes exactly 4 bytes from the first address, so the entry has to be IPv4 and
  // hold at least one. A dotted host without an entry also ends here, even though its address
  // parsed.
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
      entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return vak::VK_HOST_UNKNOWN;
  }
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  // `port` is already in network byte order, so it is stored without htons.
  address->sin_port = port;
  std::memcpy(&address->sin_addr, entry->h_addr_list[0], 4);
  *length = static_cast<int>(sizeof(sockaddr_in));
  return 0;
}

namespace {

int attempts_from_environment() {
  const char* text = VKS_getenv("VAKATTEMPTS");
  if (text == nullptr) return kDefaultAttempts;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  // Base 0 reads "0x10" as 16 and "010" as 8. Text without a number, a value below 1, or one too
  // large for a long gives the default, while 40000 fits a long and is cut to 32767.
  if (end == text || errno != 0 || value <= 0) return kDefaultAttempts;
  // The count is a 16-bit number: larger values are held at its maximum.
  return value > SHRT_MAX ? SHRT_MAX : static_cast<int>(value);
}

}  // namespace

// The service name comes from the argument, then VAKINSTANCE, then the default; an empty string
// counts as not given. `*sock` is set only on success, and the caller then closes it.
int VKS_connect_to_portier(const char* host, const char* service, int* sock) {
  if (host == nullptr || sock == nullptr) return vak::VK_INVALID_POINTER;
  const char* name = service;
  bool is_default = false;
  if (name == nullptr || *name == '\0') name = VKS_getenv("VAKINSTANCE");
  if (name == nullptr || *name == '\0') {
    name = kDefaultService;
    is_default = true;
  }
  const int attempts = attempts_from_environment();

  servent record{};
  uint16_t port;
  // Only the default name may fall back to a fixed port. A name the caller or the environment
  // chose must resolve, or the client could reach the wrong listener.
  if (const servent* s = VKS_GetServByName(name, "tcp", &record, nullptr); s != nullptr) {
    // `s_port` is in network byte order already; the constant in the other branch needs htons.
    port = static_cast<uint16_t>(s->s_port);
  } else if (is_default) {
    port = htons(kDefaultPort);
  } else {
    return vak::VK_SERVICE_UNKNOWN;
  }

  sockaddr_in address{};
  int length = 0;
  if (const int rc = VKS_make_inet_socket_addr(port, host, &address, &length); rc != 0) return rc;

  int error = 0;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Each attempt opens its own socket, because the state of a socket after a failed connect is
    // not specified.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      VKS_message(vak::MsgLevel::kError, "%s: errno = %d\n", "SOCKET", vak::last_socket_error());
      return vak::VK_NET_FAILURE;
    }
    // An interrupted connect is tried again on a fresh socket, like a time-out.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) == 0) {
      CH_set_no_delay(fd);
      *sock = fd;
      return 0;
    }
    // Saved before close(), which may overwrite errno.
    error = vak::last_socket_error();
    ::close(fd);
    // A refusal or reset ends the loop at once: more attempts are spent only on time-outs and
    // interruptions.
    if (error == vak::kSockErrConnRefused || error == vak::kSockErrConnReset) return vak::VK_NO_LISTENER;
    // An interruption uses up an attempt too. On the last one the loop ends and the error is
    // reported below.
    if (error == vak::kSockErrInterrupted) continue;
    if (error == vak::kSockErrTimedOut && attempt < attempts) continue;
    break;
  }
  VKS_message(vak::MsgLevel::kError, "%s: errno = %d\n", "CONNECT", error);
  return vak::VK_FAILURE;
}

// --- administrative requests ----------------------------------------------

int VKS_portier_command(int sock, int32_t command) {
  // One empty array can serve all five texts, since encoding only reads them. This request must
  // not go to VKS_free_req4io, as the array is on the stack.
  char empty[] = "";
  req4io request{};
  request.kind = -1;
  request.first_text = empty;
  request.client_host = empty;
  request.database = empty;
  request.spare = 0;
  request.user_info.user = empty;
  request.user_info.password = empty;
  request.release = command == kRefusedAdminCommand ? kAdminReleaseOld : kServerRelease;
  if (const int rc = VKS_send_xdr_request(sock, &request); rc != 0) return rc;
  std::array<unsigned char, 4> code{};
  // The command follows the request frame without a length of its own; VKS_get_admin_command reads
  // it in that form.
  if (!encode_long(command, code)) return vak::VK_FAILURE;
  if (CH_writen(sock, code.data(), code.size()) != static_cast<ssize_t>(code.size()))
    return vak::VK_NET_FAILURE;
  return 0;
}

// Call it after the request frame has been retrieved, or it would take the frame's length for the
// command.
int VKS_get_admin_command(int sock, int32_t* command) {
  if (command == nullptr) return vak::VK_INVALID_POINTER;
  std::array<unsigned char, 4> code{};
  if (CH_readn(sock, code.data(), code.size()) != static_cast<ssize_t>(code.size()))
    return vak::VK_NET_FAILURE;
  if (!decode_long(code, command)) return vak::VK_NET_FAILURE;
  return 0;
}

int VKS_ping_portier(const char* host, const char* service) {
  int sock = -1;
  if (const int rc = VKS_connect_to_portier(host, service, &sock); rc != 0) return rc;
  // Command 0 is sent and no answer is awaited, so a result of 0 means that the listener accepted
  // the connection and the bytes were written.
  const int rc = VKS_portier_command(sock, 0);
  ::close(sock);
  return rc;
}

int VKS_make_socket_inheritable(int* sock) {
  if (sock == nullptr) return vak::VK_NET_FAILURE;
  // F_DUPFD gives a descriptor without close-on-exec, the flag a started
  // worker needs to find it.
  const int copy = ::fcntl(*sock, F_DUPFD, 0);
  // On failure the original descriptor stays open and `*sock` is unchanged. On success the
  // original is closed, so copies of the old number held elsewhere are stale.
  if (copy < 0) return vak::VK_NET_FAILURE;
  ::close(*sock);
  *sock = copy;
  return 0;
}
