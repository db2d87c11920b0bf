// Whole transfers on a connected stream socket, and the socket errors that
// callers tell apart.
//
// Both loops repeat a call that a signal interrupted. A send never raises
// SIGPIPE: a peer that has closed gives an error result, never the death of
// the process.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

// Receives until n bytes have arrived, asking for at most 65535 bytes per
// call. Returns n; the count so far when the peer closed first (0 from recv);
// -1 on a socket error.
ssize_t CH_readn(int sock, void* buffer, size_t n);

// Sends until all n bytes are gone. Returns n; the count so far when a send
// moves nothing; -1 on a socket error (a closed peer included).
ssize_t CH_writen(int sock, const void* buffer, size_t n);

// Sends n1 bytes of `first` and then n2 bytes of `second` as one gathered
// transfer (the peer sees them in one piece where the socket allows), until
// all are gone. Returns n1 + n2; the count so far when a send moves nothing;
// -1 on a socket error (a closed peer included).
ssize_t CH_writen_pair(int sock, const void* first, size_t n1, const void* second, size_t n2);

// Sends small writes at once instead of holding them back until the peer
// acknowledges the last segment (Nagle's rule). A channel writes one whole
// buffer per flush and then waits for the reply, so a held-back tail would
// wait for the peer's delayed acknowledgement on every exchange. Does nothing
// on a socket that is not TCP (a local socket) and never fails the caller.
void CH_set_no_delay(int sock);

namespace vak {

// Largest byte count asked of one recv call.
inline constexpr size_t kMaxRecvPerCall = 65535;

// The socket errors that connection code tests by name. The system reports
// them by these errno values; the numbers older logs show for them are
// 10061, 10054, 10060 and 4.
inline constexpr int kSockErrConnRefused = ECONNREFUSED;
inline constexpr int kSockErrConnReset = ECONNRESET;
inline constexpr int kSockErrTimedOut = ETIMEDOUT;
inline constexpr int kSockErrInterrupted = EINTR;

// The error of the last failed socket call of this thread (the number that
// diagnostics print as "errno = %d").
inline int last_socket_error() { return errno; }

}  // namespace vak
