// The password unscrambler and the key-file reader over arbitrary bytes.
// The first byte picks the part (bit 0: key file), the next four the peer's
// release. An unscrambled password must stay inside the output the entry
// point promises; a printable password must come back as it was scrambled.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svrsys/scrambler.h"

namespace sc = vak::scrambler;

namespace {

void key_file(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vak-fuzz-keys." +
           std::to_string(::getpid());
  }();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (written) {
    if (const auto keys = sc::load_keys(path)) {
      // A table that loads must work both ways.
      const std::string back = sc::unscramble(sc::scramble("secret", 0, 7, 11, *keys), 0, *keys)->password;
      if (back != "secret") __builtin_trap();
    }
  }
  ::unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  if ((data[0] & 1) != 0) {
    key_file(data + 1, size - 1);
    return 0;
  }
  int32_t release = 0;
  std::memcpy(&release, data + 1, 4);
  const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);

  // The C entry point: a terminated text, an output of the promised size.
  const std::string terminated = text.c_str();
  std::vector<char> out(terminated.size() > 9 ? terminated.size() - 9 : 1);
  int32_t stamp = 0;
  VKS_string_net2mem_by_release(terminated.c_str(), release, out.data(), &stamp);

  sc::unscramble(text, release, sc::default_keys());

  bool printable = !text.empty();
  for (const char ch : text) printable = printable && ch >= 0x20 && ch < 0x7F;
  if (printable) {
    const auto back = sc::unscramble(sc::scramble(text, release, 12345, 678, sc::default_keys()), release,
                                     sc::default_keys());
    if (!back || back->password != text) __builtin_trap();
  }
  return 0;
}
