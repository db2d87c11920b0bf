/*
 * Checks that buffers come back zeroed and writable to the last byte, on a page boundary from 4096
 * bytes up, and that bad arguments get their codes. The free call is given the same size as the
 * allocation.
 */
#include "svrsys/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Buffer, SmallFromHeapLargeFromWholePages) {
  struct Case {
    size_t size;
    bool page_aligned;
  } cases[] = {{1, false}, {4095, false}, {4096, true}, {4097, true}, {1 << 20, true}};
  for (const auto& c : cases) {
    auto* buffer = static_cast<unsigned char*>(VKS_buffer_alloc(c.size));
    ASSERT_NE(buffer, nullptr) << c.size;
    for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(buffer[i], 0) << c.size << " at " << i;
    buffer[c.size - 1] = 0xAB;  // the whole size is writable
    if (c.page_aligned) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 4096, 0u) << c.size;
    }
    EXPECT_EQ(VKS_buffer_free(buffer, c.size), 0) << c.size;
  }
}

TEST(Buffer, RefusesZeroSizeAndNull) {
  EXPECT_EQ(VKS_buffer_alloc(0), nullptr);
  EXPECT_EQ(VKS_buffer_free(nullptr, 10), -65);
  void* buffer = VKS_buffer_alloc(16);
  // The refused call leaves the buffer allocated, so the next line can still free it.
  EXPECT_EQ(VKS_buffer_free(buffer, 0), -66);
  EXPECT_EQ(VKS_buffer_free(buffer, 16), 0);
}
