// The listener handshake: finding and connecting to an instance's listener,
// the framed XDR request and reply of the open handshake, the administrative
// requests, and handing a socket on to a worker.
//
// Every handshake message is a 4-byte length (one XDR long, big-endian) and an
// XDR body of that many bytes holding one record. Requests are encoded in at
// most 1024 bytes and the listener accepts at most 512; replies are encoded in
// at most 1068 bytes and the client accepts at most that. Nothing read from
// the peer is trusted: a length above the bound is refused before anything is
// read into memory, and a short body is a network failure.
//
// Results: 0 or a negative status code; see each operation.
#pragma once

#include <netinet/in.h>
#include <rpc/xdr.h>

#include <cstdint>

// --- records ------------------------------------------------------------------

// The user and the password field of a request (its own filter).
struct client_user_info {
  char* user;      // at most 256
  char* password;  // request 1: the client's channel name or ""; request 2: the scrambled password
};

// A request to the listener. Texts are NUL-terminated, at most 256 bytes on
// the wire; a null text is sent as the empty one. Decoding allocates every
// text that is null in the record; VKS_free_req4io releases them.
struct req4io {
  int32_t kind;       // -1 administrative; 2 native records; other: XDR records
  char* first_text;   // the client's identification text
  char* client_host;  // the client machine's host name
  char* database;     // the database the worker is to use
  int32_t spare;      // 0 in administrative requests
  client_user_info user_info;
  int32_t release;  // the client's release number
};

namespace vak::handshake {
inline constexpr int kOpenResTextSize = 512;
}  // namespace vak::handshake

// The listener's reply (1068 bytes in memory).
struct open_res {
  int32_t status;           // 0 or a negative code (-51: fields 11 to 13 say which)
  int32_t worker_pid;       // reply 2
  int32_t spare_id;         // not set by the listener
  int32_t server_release;   // 83002 in reply 1
  int32_t port;             // the worker's port when it listens for the client
  int32_t worker_value;     // the third value of the worker's start-up answer
  int32_t max_buffer_size;  // the instance's MAXBUFSIZE
  int32_t connection_type;  // 1 socket handed over, 3 worker listens, 4 shared memory
  int32_t channel_kind;     // 1 XDR, 0 native records
  int32_t worker_status;    // the status of the worker's start-up answer
  int32_t dbms_code;        // the DBMS's native code when the status is -51
  char first_text[vak::handshake::kOpenResTextSize];
  char second_text[vak::handshake::kOpenResTextSize];
};
static_assert(sizeof(open_res) == 1068);

// --- XDR filters (1 success, 0 at the first field that fails) -----------------
//
// Texts longer than their bound fail. A received open_res text must leave room
// for its NUL in the 512-byte field, so the decoder takes at most 511 bytes.

bool_t xdr_client_user_info(XDR* xdrs, client_user_info* info);
bool_t xdr_req4io(XDR* xdrs, req4io* request);
bool_t xdr_open_res(XDR* xdrs, open_res* reply);
// Fields 1 to 9 only (36 bytes): the reply of listeners of older releases.
bool_t xdr_open_res_old(XDR* xdrs, open_res* reply);

// Frees the texts a decoded request holds and nulls them.
void VKS_free_req4io(req4io* request);

// --- framing ----------------------------------------------------------------

namespace vak::handshake {
inline constexpr int kRequestEncodeSize = 1024;  // a sender's encoding room
inline constexpr int kMaxRequestBody = 512;      // what the listener accepts
inline constexpr int kMaxReplyBody = 1068;       // what the client accepts
inline constexpr int kMaxRequestText = 256;      // bound of every request text
inline constexpr int32_t kServerRelease = 83002;
inline constexpr int32_t kAdminReleaseOld = 83001;  // the release of command 606
inline constexpr int32_t kRefusedAdminCommand = 606;
inline constexpr uint16_t kDefaultPort = 5151;
inline constexpr const char* kDefaultService = "ovik_vak";
inline constexpr int kDefaultAttempts = 4;
}  // namespace vak::handshake

// Encodes and sends a framed request: 0; -10 when the length or the body did
// not go out in full; -66 when the request cannot be encoded (a text longer
// than 256 bytes); -65 for a null request.
int VKS_send_xdr_request(int sock, const req4io* request);

// Reads one framed reply: 0; -10 when the length or the body was not read in
// full; -88 when the length is 1 (the listener refuses this client); -1 when
// the length exceeds 1068 or the body is neither a current reply nor exactly
// the 36 bytes of the older form. An older 36-byte
// reply fills fields 1 to 9, copies the status into the worker status and,
// unless the status is -51, clears the DBMS code and both texts.
int VKS_retrieve_xdr_result(int sock, open_res* reply);

// The listener's side of the same framing. VKS_retrieve_xdr_request reads one
// request of at most 512 bytes into `request` (its texts null on entry; free
// them with VKS_free_req4io): 0; -10 when fewer bytes arrive than the length
// or the body needs; -1 when the length is 0 or above 512 (nothing more is
// read) or the body does not decode (nothing stays allocated).
int VKS_retrieve_xdr_request(int sock, req4io* request);
// Decodes the body of one request frame (the bytes after its length) into
// `request` (texts null on entry): 0; -1 when the length is 0 or above 512
// or the body does not decode (nothing stays allocated).
int VKS_decode_xdr_request(const unsigned char* body, size_t length, req4io* request);
// Encodes and sends a framed reply: 0; -10 when it did not go out in full;
// -66 when a text is not terminated inside its field.
int VKS_send_xdr_result(int sock, const open_res* reply);

// --- connecting -------------------------------------------------------------

// Fills an IPv4 socket address (port in network byte order) and sets the
// length to 16. Unless VAKNOIPTEST is set, a dotted address is looked up
// backwards and its host entry's first address is used; any other text is
// resolved by name. -100 when the host cannot be resolved; -65 for a null
// argument.
int VKS_make_inet_socket_addr(uint16_t port, const char* host, sockaddr_in* address, int* length);

// Connects to the listener of `service` (null or empty: VAKINSTANCE, else the
// default "ovik_vak", whose port is 5151 when the services database does not
// know it) on `host`, trying VAKATTEMPTS times (default 4). 0 with the socket
// (close-on-exec) in *sock; -101 when the connection is refused or reset; -102
// for a named service that is unknown; -100 when the host is unknown; -10 when
// no socket can be made; -1 for other connect failures.
int VKS_connect_to_portier(const char* host, const char* service, int* sock);

// --- administrative requests ----------------------------------------------

// Sends an administrative request (kind -1, empty texts, release 83002, or
// 83001 for command 606) and then the command code as one XDR long. 0; the
// sending status; -10 when the 4 bytes of the code did not go out.
int VKS_portier_command(int sock, int32_t command);
// The listener's side: reads the 4-byte code. 0; -10 when fewer bytes arrive.
int VKS_get_admin_command(int sock, int32_t* command);
// Connects, sends command 0, closes: the command's status or the connect error.
int VKS_ping_portier(const char* host, const char* service);

// Replaces *sock by a duplicate that a started worker inherits (no
// close-on-exec) and closes the old descriptor. 0; -10 when the duplicate
// cannot be made (the descriptor stays as it was).
int VKS_make_socket_inheritable(int* sock);
