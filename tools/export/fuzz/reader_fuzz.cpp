// Fuzz target: an export file as a reader finds it.
//
// Input: the bytes of a single-volume export file. They are put in an
// anonymous memory file and read as the tools read a file: open, header,
// buffers, then records until the reader reports the end or a failure.
//
// Whatever the bytes, the reader must stay inside its buffers, answer 0 or a
// status, and release everything at close.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "export/vakxfile.h"

namespace {

// The most records read from one input.
constexpr int kMaxRecords = 2000;

FILE* quiet() {
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("vakx", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  vakxfile* h = nullptr;
  if (VK_vakxfile_create(&h) == 0) {
    VK_vakxfile_set_output(h, quiet());
    int version[3];
    int variant = 0;
    if (VK_vakxfile_open(h, name.c_str(), version, &variant) == 0 && VK_vakxfile_read_header(h) == 0 &&
        VK_vakxfile_alloc_buffers(h) == 0) {
      for (int i = 0; i < kMaxRecords && VK_vakxfile_read_record(h) == 0; ++i) VK_vakxfile_free_blobs(h);
    }
    if (VK_vakxfile_close(h) != 0) VK_vakxfile_free(h);
  }
  close(fd);
  return 0;
}
