/*
 * Fills a caller's buffer with a server name taken from VAKSERVER, else the host name, else
 * "localhost", and overwrites a word in place with 'x'.
 */
#include "svrsys/tool_args.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

int VKS_default_server(char* buffer, std::size_t size, std::FILE* messages) {
  if (buffer == nullptr || size == 0) return -1;
  const char* setting = std::getenv("VAKSERVER");
  // A setting that does not fit with its closing zero is passed over, not cut.
  if (setting != nullptr && setting[0] != '\0' && std::strlen(setting) < size) {
    std::memcpy(buffer, setting, std::strlen(setting) + 1);
    return 0;
  }
  // One byte is held back from gethostname, so the name is zero-terminated even when it is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && std::strlen(host) < size) {
    std::memcpy(buffer, host, std::strlen(host) + 1);
    return 0;
  }
  if (messages != nullptr) std::fprintf(messages, "\tError getting local Hostname ...\n");
  std::snprintf(buffer, size, "%s", "localhost");
  return 0;
}

void VKS_wipe_argument(char* word) {
  for (char* p = word; p != nullptr && *p != '\0'; ++p) *p = 'x';
}
