// Host and service look-ups over getaddrinfo/getnameinfo and getservbyname_r.
#include "svrsys/netlookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A host record and the storage it points into, one per thread.
struct HostStorage {
  hostent host{};
  std::string name;
  // Element addresses go into the published record, so this vector must not change once publish
  // has run.
  std::vector<in_addr> addresses;
  std::vector<char*> address_list;
  char* no_aliases[1] = {nullptr};

  // Rebuilds the pointers from name and addresses, so it runs last, after both are filled. The
  // result points into this thread's storage and holds until the next successful look-up of the
  // same kind on the thread.
  hostent* publish() {
    address_list.clear();
    for (auto& a : addresses) address_list.push_back(reinterpret_cast<char*>(&a));
    // Readers of h_addr_list stop at a null entry: two addresses give three entries.
    address_list.push_back(nullptr);
    host.h_name = name.data();
    host.h_aliases = no_aliases;
    host.h_addrtype = AF_INET;
    host.h_length = sizeof(in_addr);
    host.h_addr_list = address_list.data();
    return &host;
  }
};

// Two records keep a by-address look-up from overwriting a by-name result that the same thread
// still uses.
thread_local HostStorage t_by_name;
thread_local HostStorage t_by_addr;

struct ServiceStorage {
  servent service{};
  std::vector<char> buffer = std::vector<char>(4096);
};
thread_local ServiceStorage t_service;

// A decimal number above 0 that fits a port; 0 otherwise.
int positive_port(const char* text) {
  // The digit test refuses the leading blanks and signs that strtol would accept.
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // "80" gives 80, while "80x" stops at the x and gives 0. A number too large for long comes back
  // as LONG_MAX and fails the range test.
  if (*end != '\0' || value <= 0 || value > 65535) return 0;
  return static_cast<int>(value);
}

// The record borrows name and protocol without copying them, so both texts must outlive its use.
servent* fill_port(servent* record, const char* name, const char* protocol, int port) {
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof *record);
  static thread_local char* no_aliases[1] = {nullptr};
  record->s_name = const_cast<char*>(name);
  record->s_aliases = no_aliases;
  record->s_port = static_cast<int>(htons(static_cast<uint16_t>(port)));
  record->s_proto = const_cast<char*>(protocol);
  return record;
}

}  // namespace

hostent* VKS_GetHostByName(const char* name, void*, int) {
  if (name == nullptr) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type keeps an address from being listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return nullptr;
  HostStorage& s = t_by_name;
  // The canonical name belongs to the list, so it is copied before freeaddrinfo.
  s.name = found->ai_canonname ? found->ai_canonname : name;
  s.addresses.clear();
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET)
      s.addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
  ::freeaddrinfo(found);
  if (s.addresses.empty()) return nullptr;
  return s.publish();
}

hostent* VKS_GetHostByAddr(const void* address, void*, int) {
  if (address == nullptr) return nullptr;
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  std::memcpy(&socket_address.sin_addr, address, sizeof(in_addr));
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail instead of coming back as numeric text.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address, host,
                    sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return nullptr;
  HostStorage& s = t_by_addr;
  s.name = host;
  s.addresses.assign(1, socket_address.sin_addr);
  return s.publish();
}

servent* VKS_GetServByName(const char* name, const char* protocol, servent* record, void*) {
  if (name == nullptr) return nullptr;
  // "port:N" names a port directly.
  if (std::strlen(name) > 5 && name[4] == ':' && ::strncasecmp(name, "port", 4) == 0) {
    // "port:5150" gives 5150. An unusable number, as in "port:0", goes on to the services look-up
    // with the whole text.
    if (const int port = positive_port(name + 5)) return fill_port(record, name, protocol, port);
  }
  servent* result = nullptr;
  ServiceStorage& s = t_service;
  // A hit lives in this thread's storage and leaves the caller's record untouched, so callers must
  // read the returned pointer. No match is a zero return with a null result.
  if (::getservbyname_r(name, protocol, &s.service, s.buffer.data(), s.buffer.size(), &result) == 0 &&
      result != nullptr)
    return result;
  // A bare number counts only after the services look-up, so a service entry of that name wins.
  if (const int port = positive_port(name)) return fill_port(record, name, protocol, port);
  return nullptr;
}
