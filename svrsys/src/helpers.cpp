// Name checks, case and blank helpers, assertion, paths and local time.
#include "svrsys/helpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/records.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

constexpr const char* kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Texts read from fixed-width CHAR columns and from files written on Windows
// also end in carriage returns.
bool is_trailing_blank(char c) { return is_blank(c) || c == '\r'; }

}  // namespace

int VKS_name_check(const char* name, int kind) {
  if (name == nullptr || name[0] == '\0') return vak::VK_FAILURE;
  const size_t limit = kind == 1 ? 32 : 14;
  const size_t length = std::strlen(name);
  if (length > limit) return vak::VK_FAILURE;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // Kind 1 names may hold characters of a single-byte code page beyond
    // ASCII; they count as letters.
    if (kind == 1 && byte >= 0x80) continue;
    if (byte == 0 || std::strchr(kNameCharacters, byte) == nullptr) return vak::VK_FAILURE;
  }
  return 0;
}

char* VKS_UpperCase(char* string) {
  if (string == nullptr) return string;
  for (char* p = string; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (std::islower(c)) *p = static_cast<char>(std::toupper(c));
  }
  return string;
}

char* VKS_LowerCase(char* string) {
  if (string == nullptr) return string;
  for (char* p = string; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (std::isupper(c)) *p = static_cast<char>(std::tolower(c));
  }
  return string;
}

void VKS_RemoveSpaces(char* string) {
  if (string == nullptr) return;
  size_t length = std::strlen(string);
  while (length > 0 && is_trailing_blank(string[length - 1])) --length;
  string[length] = '\0';
  size_t lead = 0;
  while (is_blank(string[lead])) ++lead;
  if (lead > 0) std::memmove(string, string + lead, std::strlen(string + lead) + 1);
}

void _VK_Assert(const char* text, unsigned line) {
  std::fflush(nullptr);
  VKS_message(vak::MsgLevel::kError, "\n\nAssertion failed: %s line: %u\n\n", text ? text : "", line);
  std::abort();
}

char* VKS_pathcat(char* path, size_t path_size, const char* component) {
  if (path == nullptr || component == nullptr) return nullptr;
  const size_t length = strnlen(path, path_size);
  // An empty path would turn the component into an absolute path; a path
  // without a terminator inside its buffer is no path at all.
  if (length == 0 || length == path_size) return nullptr;
  const bool needs_separator = path[length - 1] != '/';
  const size_t extra = std::strlen(component) + (needs_separator ? 1 : 0);
  if (length + extra + 1 > path_size) return nullptr;
  char* end = path + length;
  if (needs_separator) *end++ = '/';
  std::memcpy(end, component, std::strlen(component) + 1);
  return path;
}

char* VKS_dirname(const char* path, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  out[0] = '\0';
  if (path == nullptr || path[0] == '\0') return out;
  const char* last = std::strrchr(path, '/');
  size_t keep = last == nullptr ? std::strlen(path) : static_cast<size_t>(last - path);
  if (keep > out_size - 1) keep = out_size - 1;
  std::memcpy(out, path, keep);
  out[keep] = '\0';
  return out;
}

void VKS_localtime(time_t t, VK_DATE* out) {
  if (out == nullptr) return;
  struct tm broken {};
  localtime_r(&t, &broken);
  out->tm_sec = broken.tm_sec;
  out->tm_min = broken.tm_min;
  out->tm_hour = broken.tm_hour;
  out->tm_mday = broken.tm_mday;
  out->tm_mon = broken.tm_mon;
  out->tm_year = broken.tm_year;
  out->tm_wday = broken.tm_wday;
  out->tm_yday = broken.tm_yday;
  out->tm_isdst = broken.tm_isdst;
}
