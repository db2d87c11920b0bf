// Fuzz target: the body of a release 2.1 export file.
//
// Input: the bytes after the 8-byte volume header. The header "VAKX" 2.1.1
// is put in front and the whole is read as the inspection tool reads it:
// the export-file handle opens it and hands its file to the 2.1 reader,
// which reads the header blocks, builds a loader's export-file handle from
// them, and scans every record with the listing of features and values.
//
// Whatever the bytes, the reader must stay inside its buffers, answer 0 or a
// status, and release everything at close.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "export/errors.h"
#include "export/statistics.h"
#include "export/vaklist21.h"
#include "export/vakx21.h"

namespace {

FILE* quiet() {
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

bool put(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("vakx21", MFD_CLOEXEC);
  if (fd < 0) return 0;
  const uint8_t header[8] = {'V', 'A', 'K', 'X', 2, 1, 1, 10};
  if (!put(fd, header, sizeof header) || !put(fd, data, size)) {
    close(fd);
    return 0;
  }
  VKX_set_default_output(quiet());
  vaklist21_set_output(quiet());
  vakerr_set_output(nullptr, quiet());
  VKX21_set_null_warning(nullptr, quiet());
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  vakxfile* opener = nullptr;
  vakx21file* h21 = nullptr;
  if (VK_vakxfile_create(&opener) == 0) {
    VK_vakxfile_set_output(opener, quiet());
    int version[3] = {0, 0, 0};
    int variant = 0;
    if (VK_vakxfile_open(opener, name.c_str(), version, &variant) == 0) {
      FILE* fp = VKX21_take_input(opener);
      if (VKX21_open(name.c_str(), fp, version, variant, &h21) != 0 && fp != nullptr) std::fclose(fp);
    }
    VK_vakxfile_close(opener);
  }
  if (h21 != nullptr) {
    vakxfile* loader = nullptr;
    if (VKX21_read_header(h21) == 0 && VKX21_alloc_buffers(h21) == 0 && VK_vakxfile_create(&loader) == 0) {
      VK_vakxfile_set_output(loader, quiet());
      VKX21_to_vakxfile(loader, h21, "t", "o", "shape", 1);
      VKX21_STATS stats{};
      VKX21_get_statistics(h21, VKX_LIST_BOTH, &stats);
    }
    VKX21_close(h21);
    if (loader != nullptr) VK_vakxfile_free(loader);
  }
  close(fd);
  return 0;
}
