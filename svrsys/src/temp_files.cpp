// The worker's temporary files and the server's release record.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "svrsys/dbms_facts.h"
#include "svrsys/etc.h"
#include "svrsys/message.h"
#include "svrsys/status.h"

namespace {

// Set once by the worker at start-up, before any other thread runs.
std::string g_directory = "/tmp";
int32_t* g_error_slot = nullptr;

void store_error(int error) {
  if (g_error_slot != nullptr) *g_error_slot = error;
}

}  // namespace

const char* initialize_temporary_files(const char* directory, int32_t* error_slot) {
  if (directory != nullptr) g_directory = directory;
  g_error_slot = error_slot;
  return directory;
}

int open_temporary_file(char** path, int* fd) {
  if (path == nullptr || fd == nullptr) return vak::VK_INVALID_POINTER;
  *path = nullptr;
  *fd = -1;
  std::string pattern = g_directory;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "vakXXXXXX";
  char* name = ::strdup(pattern.c_str());
  if (name == nullptr) {
    store_error(ENOMEM);
    return vak::VK_TEMP_IO_ERROR;
  }
  // mkstemp makes the name and creates the file (mode 0600) in one step, so
  // no other process can slip a file in between.
  const int descriptor = ::mkostemp(name, O_CLOEXEC);
  if (descriptor < 0) {
    store_error(errno);
    VKS_message(vak::MsgLevel::kError, "%s: %s", "OPEN", std::strerror(errno));
    std::free(name);
    return vak::VK_TEMP_IO_ERROR;
  }
  *path = name;
  *fd = descriptor;
  return 0;
}

void cleanup_temporary_file(char* path, int fd) {
  if (fd >= 0) ::close(fd);
  if (path != nullptr) {
    ::unlink(path);
    std::free(path);
  }
}

void VKS_get_release(RELEASE* release) {
  if (release == nullptr) return;
  int major = 0, minor = 0, patch = 0;
  const int read = std::sscanf("8.3", "%d.%d.%d", &major, &minor, &patch);
  release->major = major;
  release->minor = minor;
  // The release text has no third number: the patch level is 0, never
  // whatever the record happened to hold (it is sent to clients).
  release->fix_level = read >= 3 ? patch : 0;
  release->release_number = 83002;
  char name[64] = "", date[64] = "", build[64] = "";
  DB_dbms_get_rev(name, sizeof name, date, sizeof date, build, sizeof build);
  // Cut to the description's size (it always fits with this database layer).
  const std::string description = std::string(name) + " " + build + " " + date;
  const size_t length = std::min(description.size(), sizeof release->description - 1);
  std::memcpy(release->description, description.data(), length);
  release->description[length] = '\0';
}
