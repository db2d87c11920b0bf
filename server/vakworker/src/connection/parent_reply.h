// The worker's one answer to the listener on the answer pipe, and the
// connection of its client.
#pragma once

#include <cstdint>

struct server_handle;

namespace vak::worker {

// Writes long status and, when it is 0, long port, long second value and long
// the worker's pid. A failed write is reported and ends the worker with 2.
void parent_write_status(int pipe, int32_t status, int32_t port, int32_t second);

// The failure answer before the client is connected: the code and, for -51,
// the DBMS code and the two texts of the connection's error record.
void parent_write_failure(int pipe, const server_handle* handle, int32_t code);

// Writes a text to the listener; an empty one as `empty_form`. Ends with 2
// after "Error Writing converted username to Parent" when it fails.
void parent_write_user(int pipe, const char* user, const char* empty_form);

// Answers the listener and connects a client of types 1 to 3. 0; -10 when a
// socket cannot be made or a connection accepted; -11 when no client from
// the client's host connected within the time-out.
int client_accept(server_handle* handle, int32_t handed_socket, int pipe);

// Whether `name` can name a client's Unix-socket meeting point: an absolute
// path that fits a socket address.
bool meeting_point_valid(const char* name);

// Answers the listener, then sets up the shared-memory channel (type 4) with
// the client listening at `meeting_point` and makes it the handle's channel.
// 0, or -10.
int client_attach_shared(server_handle* handle, const char* meeting_point, int pipe);

// Whether a peer address belongs to the named host (any of its addresses).
bool peer_is_host(const void* peer_address, unsigned peer_length, const char* host);

}  // namespace vak::worker
