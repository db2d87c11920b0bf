// Transfer buffers: plain zeroed memory without a header.
//
// Buffers below 4096 bytes come from the C heap; from 4096 bytes up they are a
// fresh page-aligned region of whole pages mapped from the system, so that
// large buffers never fragment the heap and go back to the system at release.
// The buffer carries no header: the caller hands its size again at release,
// and the same size rule chooses how it is released.
#pragma once

#include <cstddef>

// A zeroed buffer of the given size, or null for size 0 or when memory runs out.
void* VKS_buffer_alloc(size_t size);

// Releases a buffer from VKS_buffer_alloc. Returns 0; -65 for a null buffer;
// -66 for size 0; -1 when the system refuses to release a page region.
int VKS_buffer_free(void* buffer, size_t size);

namespace vak {
// The size from which buffers are mapped from the system rather than taken
// from the heap.
inline constexpr size_t kPageBufferThreshold = 4096;
}  // namespace vak
