// A client connection to an instance: the open handshake with the instance's
// listener, the worker's release handshake, and the session calls (release,
// DBMS facts, user names, transactions, commit interval, extended errors).
//
// Results are 0 or a negative status code. A call whose request or reply
// could not travel gives -10 and leaves the connection lost: every later call
// on it gives -10 at once (the byte stream has lost its place).
//
// Settings read at VK_connection_create:
//   VAKCHANNEL  "native" (default): the worker speaks native records;
//               "xdr": XDR records. Any other value is refused with -66.
//   VAKSERVER   the listener's host when the call names none (this host's
//               name when neither does, else "localhost": VKS_default_server).
//   VAKINSTANCE the instance (service name) when the call names none.
// The password never leaves the process in clear: it travels scrambled and
// every copy the call makes is wiped before it returns.
//
// Threads: a connection carries one call at a time. Every call on it, or
// on a stream made from it, holds the connection from its first byte to its
// last reply; a call from another thread meanwhile answers -111 at once
// ("Connection being used by another thread") and sends nothing, so
// requests never interleave and no call waits for another. The calls are
// not queued: a thread that shares a connection repeats a call refused
// with -111 (or the threads take turns by a lock of their own). A
// connection is bound to no thread: any thread may call on it while no
// other's call is in flight. The getters of what the worker told at the
// start (release, largest blob, channel kind, connection type, server id)
// are always answered. Connections share nothing: threads with a
// connection each never refuse one another.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/error_text.h"

// One connection; made by VK_connection_create, freed by VK_connection_free.
struct VK_CONNECTION;

// The release this library speaks (the key of the password scrambling too).
inline constexpr int32_t VK_CLIENT_RELEASE = 83002;

// The server name that asks for a worker inside the calling process.
inline constexpr const char* VK_LOCAL_SERVER = "local";

// Opens a connection: the listener of `instance` on `server` starts a worker
// for `user` on `database` (null or empty: the instance's own). 0 with the
// connection in *connection; otherwise the status, with `error` (when given)
// holding the status and, after -51, the DBMS's native code and two texts.
// -9 for a refused user or password, -88 for a listener that refuses this
// release, -100/-101/-102 when the listener cannot be reached, -66 for a text
// too long for the request or an unknown VAKCHANNEL.
//
// The server "local" needs no listener: the worker library is loaded into
// this process (VAKWORKERLIB, an absolute path, else libvakworkerifx.so in
// VAKHOME's bin or lib folder) and a worker runs on a thread of its own with
// the instance settings of VAKHOME's etc/portierd.defs, over an in-process
// memory channel (connection type 5). -88 when the library or the home
// cannot be found; the worker's own start-up failures as their status (-51
// with the DBMS's texts). VK_connection_free ends that thread.
int VK_connection_create(const char* server, const char* instance, const char* database, const char* user,
                         const char* password, VK_ERROR* error, VK_CONNECTION** connection);

// Ends the worker's session (Shutdown) and frees the connection. 0; -65 for
// null. The connection is freed also when the worker is already gone. -111
// while another thread's call on it is in flight: nothing is freed. Its
// streams should be freed first; one freed later answers -92
// (client/stream.h).
int VK_connection_free(VK_CONNECTION* connection);

// A connection over a socket whose worker has been started and handed over
// already: reads the worker's release handshake and tells it this release.
// `channel_kind` 0 native records, 1 XDR. The connection owns the socket from
// then on (also on failure, when it is closed). 0, -10, -66, -65.
int VKS_connection_attach(int sock, int32_t channel_kind, VK_CONNECTION** connection);

// What the worker told at the start: its release record, the largest blob it
// takes, its stream pool size, and how the connection was made.
int VK_connection_get_release(VK_CONNECTION* connection, RELEASE* release);
int VK_connection_get_max_blob_size(VK_CONNECTION* connection, int32_t* size);
// 0 native records, 1 XDR.
int VK_connection_get_channel_kind(VK_CONNECTION* connection, int32_t* kind);
// 1 socket handed over by the listener, 3 the worker's own port, 5 a worker
// hosted in this process.
int VK_connection_get_connection_type(VK_CONNECTION* connection, int32_t* type);
// The worker's process id as the listener reported it (0 when unknown).
int VK_connection_get_server_id(VK_CONNECTION* connection, int32_t* id);

// The worker's release record as it reports it now (GetRlsVersion).
int VK_connection_query_release(VK_CONNECTION* connection, RELEASE* release);
// The server's clock, seconds since 1970.
int VK_connection_get_server_time(VK_CONNECTION* connection, int32_t* seconds);
// The DBMS id and its property bits.
int VK_connection_get_dbms_info(VK_CONNECTION* connection, int32_t* dbms_id, int32_t* properties);
// The administrative user and the connected user; `size` bytes of room each.
// -66 when the name does not fit (the buffer is emptied).
int VK_connection_get_vakdba_name(VK_CONNECTION* connection, char* name, int size);
int VK_connection_get_user_name(VK_CONNECTION* connection, char* name, int size);

// User transactions. Starting one while one is open gives -68.
int VK_connection_start_transaction(VK_CONNECTION* connection);
int VK_connection_commit_transaction(VK_CONNECTION* connection);
int VK_connection_rollback_transaction(VK_CONNECTION* connection);
// Inside a user transaction, the worker commits after every `interval`
// written rows (0: only when told to).
int VK_connection_set_transaction_autocommit(VK_CONNECTION* connection, int32_t interval);

// The connection's last DBMS failure: status (0 when none), native code and
// the two texts. Reading it does not clear it.
int VK_connection_get_ext_error(VK_CONNECTION* connection, VK_ERROR* error);
