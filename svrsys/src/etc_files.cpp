// The start-up environment file "dbinit.vak" and the service file "services.vak".
//
// dbinit.vak is applied to the listener's environment, which every worker
// inherits: a variable such as LD_PRELOAD or PATH set there runs code in all
// of them. The file is therefore applied only when no one but the service
// account (or root) can have written it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "svrsys/debug.h"
#include "svrsys/etc.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string etc_path(const char* home, const char* name) { return std::string(home) + "/etc/" + name; }

// Comment lines: "#" or "/*" at the start, empty lines, lines of a line end only.
bool is_comment(const std::string& line) {
  return line.empty() || line[0] == '#' || line.rfind("/*", 0) == 0 || line == "\n" || line == "\r\n";
}

std::vector<std::string> words_of(const std::string& line, size_t wanted) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (words.size() < wanted && in >> word) words.push_back(word);
  return words;
}

bool read_line(FILE* file, std::string* line) {
  line->clear();
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

// Whether the file behind fd can only have been written by the service
// account or root.
bool trusted(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    VKS_message(vak::MsgLevel::kError, "%s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    VKS_message(vak::MsgLevel::kWarning, "%s is not a regular file: not applied.\n", path.c_str());
    return false;
  }
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    VKS_message(vak::MsgLevel::kWarning,
                "%s is owned by user %u, not by the service account (%u) or root: not applied.\n",
                path.c_str(), static_cast<unsigned>(info.st_uid), static_cast<unsigned>(::geteuid()));
    return false;
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    VKS_message(vak::MsgLevel::kWarning, "%s is writable by group or others (mode %04o): not applied.\n",
                path.c_str(), static_cast<unsigned>(info.st_mode & 07777));
    return false;
  }
  return true;
}

}  // namespace

int Etc_dbinit_set(const char* home, int echo) {
  if (home == nullptr) return vak::VK_FAILURE;
  const bool echoing = echo != 0 || VKS_getenv("VAKDBECHO") != nullptr;
  const std::string path = etc_path(home, "dbinit.vak");
  File file(std::fopen(path.c_str(), "r"));
  if (!file) return vak::VK_FAILURE;
  if (!trusted(::fileno(file.get()), path)) return vak::VK_FAILURE;
  // The echo: a heading, a blank line, the applied lines, a blank line.
  if (echoing) {
    VKS_message(vak::MsgLevel::kInfo, "\nReading %s:", path.c_str());
    VKS_message(vak::MsgLevel::kInfo, "%s", "");
  }

  int applied = 0;
  std::string line;
  while (read_line(file.get(), &line)) {
    if (is_comment(line)) continue;
    const auto words = words_of(line, 2);
    if (words.size() < 2) continue;
    if (words[0] == "set") {
      if (VKS_putenv(words[1].c_str()) != 0) continue;
      ++applied;
    } else if (words[0] == "unset") {
      // NAME= removes the variable (it is not left set to an empty value).
      if (VKS_putenv((words[1] + "=").c_str()) != 0) continue;
    } else {
      continue;
    }
    if (echoing) VKS_message(vak::MsgLevel::kInfo, "%s", line.c_str());
  }
  if (echoing) VKS_message(vak::MsgLevel::kInfo, "%s", "");
  return applied;
}

int Etc_service_get(const char* home, char* out, size_t out_size) {
  if (home == nullptr || out == nullptr || out_size == 0) return vak::VK_FAILURE;
  File file(std::fopen(etc_path(home, "services.vak").c_str(), "r"));
  if (!file) return vak::VK_FAILURE;
  std::string line;
  while (read_line(file.get(), &line)) {
    if (is_comment(line)) continue;
    const auto words = words_of(line, 1);
    if (words.empty()) continue;
    if (words[0].size() >= out_size) return vak::VK_FAILURE;
    std::memcpy(out, words[0].c_str(), words[0].size() + 1);
    return 0;
  }
  return vak::VK_FAILURE;
}
