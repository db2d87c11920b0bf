// Transfer buffers: heap below one page, whole mapped pages from there up.
#include "svrsys/buffer.h"

#include <sys/mman.h>

#include <cstdlib>

#include "svrsys/status.h"

void* VKS_buffer_alloc(size_t size) {
  if (size == 0) return nullptr;
  if (size < vak::kPageBufferThreshold) return std::calloc(1, size);
  // Anonymous mappings are zeroed, page aligned and rounded up to whole pages
  // by the kernel.
  void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return region == MAP_FAILED ? nullptr : region;
}

int VKS_buffer_free(void* buffer, size_t size) {
  if (buffer == nullptr) return vak::VK_INVALID_POINTER;
  if (size == 0) return vak::VK_INVALID_PARAM_VALUE;
  if (size < vak::kPageBufferThreshold) {
    std::free(buffer);
    return 0;
  }
  return ::munmap(buffer, size) == 0 ? 0 : -1;
}
