// Fuzz target: a compressed feature buffer as it arrives from a client.
//
// Input: byte 0 chooses the receiving record (bit 0 skip flag, bit 1 an
// annotation record present, bit 2 a CAD record present, bit 3 z and
// measure arrays present already); bytes 1-4 the point count
// (little-endian); the rest is the buffer, its size the capacity.
//
// Whatever the bytes, uncompression must stay inside the buffer and answer
// 0 or a status. A buffer that uncompresses must compress again to one that
// gives the same points, z values and measures.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/compressed_feature.h"

namespace {

struct Feature {
  COMPRESSED_FEATURE f{};
  ~Feature() { VKS_comp_feature_free(&f); }
};

void require(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<int32_t> copyOf(const int32_t* values, int32_t n) {
  return values == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(values, values + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const unsigned choice = data[0];
  int32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n = static_cast<int32_t>(static_cast<uint32_t>(n) | uint32_t{data[1 + i]} << (8 * i));
  const size_t length = size - 5;

  Feature got;
  if (length > 0) {
    got.f.buffer = static_cast<unsigned char*>(std::malloc(length));
    if (got.f.buffer == nullptr) return 0;
    std::memcpy(got.f.buffer, data + 5, length);
    got.f.buffer_size = static_cast<int32_t>(length);
  }
  if (choice & 2) VKS_anno_create(&got.f.anno);
  if (choice & 4) got.f.cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
  if ((choice & 8) && n >= 0 && n < 100000) FgsShapeAllocate(&got.f.shape, n, 1, 1);
  got.f.shape.num_points = n;

  const unsigned char* tail = nullptr;
  int32_t tail_length = 0;
  VKS_get_compressed_anno_cad(&got.f, &tail, &tail_length);
  require(tail == nullptr ||
          (tail >= got.f.buffer && tail + tail_length <= got.f.buffer + got.f.buffer_size));
  const int32_t total = VKS_get_compressed_buffer_size(&got.f);
  require(total < 0 || total <= got.f.buffer_size);

  if (VKS_feature_uncompress(static_cast<int>(choice & 1), &got.f) != 0) return 0;

  // Again through compression, into a fresh record as the peer would see it.
  const FgShape& s = got.f.shape;
  const std::vector<POINT> points(s.points, s.points + n);
  const std::vector<int32_t> z = copyOf(s.zvals, n);
  const std::vector<int32_t> m = copyOf(s.mvals, n);
  const int32_t mask = VK_LAYER_Z | VK_LAYER_MEASURES | VK_LAYER_ANNOTATION | VK_LAYER_CAD;
  require(VKS_feature_compress(&got.f, mask) == 0);
  const int32_t again = VKS_get_compressed_buffer_size(&got.f);
  require(again >= 8 && again <= got.f.buffer_size);

  Feature back;
  back.f.buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(again)));
  if (back.f.buffer == nullptr) return 0;
  std::memcpy(back.f.buffer, got.f.buffer, static_cast<size_t>(again));
  back.f.buffer_size = again;
  back.f.shape.num_points = n;
  require(VKS_feature_uncompress(1, &back.f) == 0);
  const FgShape& b = back.f.shape;
  require(n == 0 || std::memcmp(b.points, points.data(), points.size() * sizeof(POINT)) == 0);
  require(copyOf(b.zvals, n) == z);
  require(copyOf(b.mvals, n) == m);
  return 0;
}
