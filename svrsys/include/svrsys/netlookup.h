// Host and service look-ups, thread-safe.
//
// The records returned live in storage of the calling thread and stay valid
// until that thread's next look-up of the same kind.
#pragma once

#include <netdb.h>

// The host record of a name (IPv4 addresses); null when the name is unknown.
// The two further arguments are accepted and ignored.
hostent* VKS_GetHostByName(const char* name, void* reserved1, int reserved2);

// The host record of a 4-byte IPv4 address in network byte order; null when
// the reverse look-up fails. The two further arguments are ignored.
hostent* VKS_GetHostByAddr(const void* address, void* reserved1, int reserved2);

// The service record of a name and protocol. "port:N" (any case, N > 0) is
// port N without asking the system; a name the system does not know that
// reads as a positive number is that port. The port-only answers fill the
// caller's record (name, port in network byte order, protocol, no aliases),
// whose texts must outlive its use. Null when nothing applies.
servent* VKS_GetServByName(const char* name, const char* protocol, servent* record, void* reserved);
