// The key-store file reader over arbitrary bytes: the input is written as
// the base key's file of a private store and read back. A file that reads
// must write back to the same values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "svrsys/keystore.h"

namespace ks = vak::keystore;

namespace {

bool same(const std::vector<ks::Value>& a, const std::vector<ks::Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vak-fuzz-keystore." +
                      std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    VKS_keystore_set_root(dir.c_str());
    std::atexit([] { std::filesystem::remove_all(ks::root()); });
    return dir;
  }();
  const ks::KeyRef base{};
  const std::string path = ks::key_path(base);
  if (path.empty()) return 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  std::vector<ks::Value> first;
  if (written && ks::read_key(base, first) == 0) {
    std::vector<ks::Value> again;
    if (ks::update_key(base, false, [](std::vector<ks::Value>&) { return 0; }) != 0 ||
        ks::read_key(base, again) != 0 || !same(first, again))
      __builtin_trap();
  }
  ::unlink(path.c_str());
  return 0;
}
