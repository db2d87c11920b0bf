// Stored raster tiles decoded from arbitrary bytes: the first four bytes are
// the band types (pixel type and compression: none, deflate or JPEG), the
// next two the pixel count; the rest is the stored tile. A decoder must stay
// inside its output and scratch areas, and a corrupt JPEG or deflate stream
// must come back as an error, never end the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/pixel_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  int32_t band_types = 0;
  std::memcpy(&band_types, data, 4);
  const int32_t pixel_len = (data[4] | (data[5] << 8)) + 1;
  const unsigned char* stored = data + 6;
  const auto stored_len = static_cast<int32_t>(size - 6);

  static CODEC* codec = [] {
    CODEC* c = nullptr;
    VKS_codec_init(&c);
    return c;
  }();
  if (codec == nullptr) return 0;
  std::vector<unsigned char> out(static_cast<size_t>(pixel_len) * 8 + 64);
  std::vector<unsigned char> scratch(static_cast<size_t>(pixel_len) * 8 + 64);
  int32_t length = stored_len;
  VKS_pixel_data_decode(codec, stored, &length, out.data(), static_cast<int32_t>(out.size()), pixel_len,
                        band_types, scratch.data(), static_cast<int32_t>(scratch.size()));

  // The JPEG and deflate decoders on their own, over the same bytes.
  VKS_JPEG* jpeg = nullptr;
  if (VKS_jpeg_decompress_init(&jpeg) == 0) {
    int32_t out_len = static_cast<int32_t>(out.size());
    VKS_jpeg_decompress(jpeg, out.data(), &out_len, stored, stored_len);
    VKS_jpeg_end(jpeg);
  }
  VKS_ZSTREAM* z = nullptr;
  if (VKS_inflate_init(&z) == 0) {
    int32_t out_len = static_cast<int32_t>(out.size());
    VKS_inflate(z, out.data(), &out_len, stored, stored_len);
    VKS_inflate_end(z);
  }
  return 0;
}
