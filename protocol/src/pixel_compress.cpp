// zlib streams, the codec context and the stored forms of raster tiles.
//
// Sizes taken from callers and peers are int32; every one is checked
// against the area it describes before a byte is read or written, and the
// arithmetic on them runs in size_t / int64.
#include "protocol/pixel_compress.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "pixel_codec_internal.h"
#include "svrsys/debug.h"
#include "svrsys/status.h"

// Turns raster tiles between their raw form (pixels, then an optional mask) and a stored form that
// is plain, zlib or JPEG. The two pixel data entry points check the caller's int32 sizes, then
// hand over to encode_stored and decode_stored, which the tile buffer shares. Those draw zlib
// streams and JPEG objects from a CODEC, where each is created on first use, kept for later tiles
// and released by VKS_codec_end. Lengths passed by pointer carry the capacity or input size in and
// the produced size out, and change only on success.
struct VKS_ZSTREAM {
  int32_t kind;  // 1 deflate, 0 inflate
  z_stream z;
};

namespace {

constexpr int32_t kDeflate = 1;
constexpr int32_t kInflate = 0;

// The caller's pointer is cleared before anything can fail, so after a failure it reads as null
// and a later ensure call tries again.
int make_stream(VKS_ZSTREAM** out, int32_t kind) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  *out = nullptr;
  // Zeroed memory matters here: zlib reads zalloc, zfree and opaque during init, and null selects
  // its default allocator. inflateInit also looks at next_in and avail_in.
  auto* s = static_cast<VKS_ZSTREAM*>(std::calloc(1, sizeof(VKS_ZSTREAM)));
  if (s == nullptr) return vak::VK_NO_MEMORY;
  s->kind = kind;
  const int rc = kind == kDeflate ? deflateInit(&s->z, Z_DEFAULT_COMPRESSION) : inflateInit(&s->z);
  if (rc != Z_OK) {
    VKS_print_debug(stderr,
                    kind == kDeflate ? "ZLIB deflateInit error: %d\n" : "ZLIB inflateInit error: %d\n", rc);
    std::free(s);
    return rc == Z_MEM_ERROR ? vak::VK_NO_MEMORY : vak::VK_FAILURE;
  }
  *out = s;
  return 0;
}

int end_stream(VKS_ZSTREAM* s, int32_t kind) {
  if (s == nullptr) return vak::VK_INVALID_POINTER;
  // Ending a deflate stream with inflateEnd, or the reverse, would hand zlib the wrong internal
  // state, so the kind is checked before zlib or free is reached.
  if (s->kind != kind) return vak::VK_INVALID_PARAM_VALUE;
  const int rc = kind == kDeflate ? deflateEnd(&s->z) : inflateEnd(&s->z);
  std::free(s);
  // A stream ended in mid-data answers Z_DATA_ERROR but is freed all the same.
  if (rc != Z_OK && rc != Z_DATA_ERROR) {
    VKS_print_debug(stderr, kind == kDeflate ? "ZLIB deflateEnd error: %d\n" : "ZLIB inflateEnd error: %d\n",
                    rc);
    return vak::VK_FAILURE;
  }
  return 0;
}

// Runs one complete stream in a single call. On entry *out_len is the capacity of out; on success
// it becomes the number of bytes produced, which cannot exceed that capacity and so fits int32.
int run_stream(VKS_ZSTREAM* s, int32_t kind, unsigned char* out, int32_t* out_len, const unsigned char* in,
               int32_t in_len) {
  if (s == nullptr || out_len == nullptr || (out == nullptr && *out_len > 0) || (in == nullptr && in_len > 0))
    return vak::VK_INVALID_POINTER;
  if (s->kind != kind) return vak::VK_INVALID_PARAM_VALUE;
  // A negative length would turn into a huge uInt in the casts below.
  if (in_len < 0 || *out_len < 0) return vak::VK_FAILURE;
  s->z.next_in = const_cast<Bytef*>(in);
  s->z.avail_in = static_cast<uInt>(in_len);
  s->z.next_out = out;
  s->z.avail_out = static_cast<uInt>(*out_len);
  // Z_FINISH with all input and all output space given at once means that only Z_STREAM_END is
  // success. Output that runs full or input that stops early gives another code and fails.
  const int rc = kind == kDeflate ? deflate(&s->z, Z_FINISH) : inflate(&s->z, Z_FINISH);
  // The total must be read before the reset, which sets it back to zero. The reset comes before
  // the result is judged, so that a failed run still leaves the stream ready for the next tile.
  const uLong total = s->z.total_out;
  const int reset = kind == kDeflate ? deflateReset(&s->z) : inflateReset(&s->z);
  if (rc != Z_STREAM_END) {
    VKS_print_debug(stderr, kind == kDeflate ? "ZLIB deflate error: %d\n" : "ZLIB inflate error: %d\n", rc);
    return vak::VK_FAILURE;
  }
  if (reset != Z_OK) {
    VKS_print_debug(
        stderr, kind == kDeflate ? "ZLIB deflateReset error: %d\n" : "ZLIB inflateReset error: %d\n", reset);
    return vak::VK_FAILURE;
  }
  *out_len = static_cast<int32_t>(total);
  return 0;
}

}  // namespace

int VKS_deflate_init(VKS_ZSTREAM** stream) { return make_stream(stream, kDeflate); }
int VKS_inflate_init(VKS_ZSTREAM** stream) { return make_stream(stream, kInflate); }
int VKS_deflate_end(VKS_ZSTREAM* stream) { return end_stream(stream, kDeflate); }
int VKS_inflate_end(VKS_ZSTREAM* stream) { return end_stream(stream, kInflate); }

int VKS_deflate(VKS_ZSTREAM* stream, unsigned char* out, int32_t* out_len, const unsigned char* in,
                int32_t in_len) {
  return run_stream(stream, kDeflate, out, out_len, in, in_len);
}

int VKS_inflate(VKS_ZSTREAM* stream, unsigned char* out, int32_t* out_len, const unsigned char* in,
                int32_t in_len) {
  return run_stream(stream, kInflate, out, out_len, in, in_len);
}

int VKS_codec_init(CODEC** codec) {
  if (codec == nullptr) return vak::VK_INVALID_POINTER;
  *codec = static_cast<CODEC*>(std::calloc(1, sizeof(CODEC)));
  return *codec == nullptr ? vak::VK_NO_MEMORY : 0;
}

// Members are null until first used, because VKS_codec_init zeroes the context, so only the
// objects that were really created are ended. The context itself is freed last.
int VKS_codec_end(CODEC* codec) {
  if (codec == nullptr) return vak::VK_INVALID_POINTER;
  if (codec->inflate != nullptr) VKS_inflate_end(codec->inflate);
  if (codec->deflate != nullptr) VKS_deflate_end(codec->deflate);
  if (codec->jpeg_decompress != nullptr) VKS_jpeg_end(codec->jpeg_decompress);
  if (codec->jpeg_compress != nullptr) VKS_jpeg_end(codec->jpeg_compress);
  std::free(codec);
  return 0;
}

namespace vak::pixel {

// The ensure functions create the object on the first call and return 0 at once on later calls, so
// one codec reuses its streams from tile to tile.
int ensure_deflate(CODEC& c) { return c.deflate ? 0 : VKS_deflate_init(&c.deflate); }
int ensure_inflate(CODEC& c) { return c.inflate ? 0 : VKS_inflate_init(&c.inflate); }
int ensure_jpeg_compress(CODEC& c) { return c.jpeg_compress ? 0 : VKS_jpeg_compress_init(&c.jpeg_compress); }
int ensure_jpeg_decompress(CODEC& c) {
  return c.jpeg_decompress ? 0 : VKS_jpeg_decompress_init(&c.jpeg_decompress);
}

// Stored order is big-endian, so only little-endian hosts turn pixels, and only for whole-byte
// depths above 8. Depth 16 or 32 is turned; 1, 8 or 12 is not.
bool needs_byte_order(int32_t depth) {
  return std::endian::native == std::endian::little && depth > 8 && depth % 8 == 0;
}

// Reverses the bytes of each pixel in place: with pixel_size 4, 01 02 03 04 becomes 04 03 02 01.
// pixel_size must not be 0, or the loop would never advance; encode_stored passes at least 2.
void reverse_pixels(unsigned char* data, size_t pixel_len, size_t pixel_size) {
  for (size_t at = 0; at + pixel_size <= pixel_len; at += pixel_size)
    for (size_t a = at, b = at + pixel_size - 1; a < b; ++a, --b) std::swap(data[a], data[b]);
}

int encode_stored(CODEC& codec, unsigned char* raw, size_t raw_len, size_t pixel_len, int32_t band_types,
                  int32_t quality, int32_t width, int32_t height, unsigned char* out, size_t out_cap,
                  size_t* out_len, const char* who) {
  const int32_t c = compression_of(band_types);
  const int32_t d = depth_of(band_types);
  // The JPEG path handles one 8-bit sample per pixel. The test comes before raw is modified.
  if (c == kCompressJpeg && d != 8) {
    VKS_print_debug(stderr, "%s: Invalid pixel depth (%d) for JPEG compression.\n", who, d);
    return VK_INVALID_PARAM_VALUE;
  }
  // This also keeps raw_len - pixel_len, the mask length used further down, from wrapping round.
  if (pixel_len > raw_len) {
    VKS_print_debug(stderr, "%s: invalid pixel data length.\n", who);
    return VK_FAILURE;
  }
  if (needs_byte_order(d)) {
    // A trailing part of a pixel could not be turned. With depth 32, a pixel_len of 10 leaves 2
    // bytes over and is refused.
    if (pixel_len % static_cast<size_t>(d / 8) != 0) {
      VKS_print_debug(stderr, "%s: invalid pixel data length.\n", who);
      return VK_FAILURE;
    }
    // Only the pixel part is turned; the mask behind it is a byte sequence and stays as it is. If
    // a later step fails, raw remains in stored order.
    reverse_pixels(raw, pixel_len, static_cast<size_t>(d / 8));
  }
  // The zlib and JPEG wrappers take int32 capacities, so a larger area is used only up to
  // INT32_MAX.
  const int32_t cap32 = static_cast<int32_t>(std::min<size_t>(out_cap, INT32_MAX));
  if (c == kCompressNone) {
    if (raw_len > out_cap) {
      VKS_print_debug(stderr, "%s: data buffer too small.\n", who);
      return VK_FAILURE;
    }
    if (out != raw) std::memmove(out, raw, raw_len);
    *out_len = raw_len;
    return 0;
  }
  // JPEG tiles need the deflate stream as well, for a mask that follows the image.
  if (int rc = ensure_deflate(codec); rc != 0) return rc;
  if (c == kCompressLz77) {
    int32_t n = cap32;
    // Pixels and mask go into one zlib stream, so no separate mask length is stored.
    const int rc = VKS_deflate(codec.deflate, out, &n, raw, static_cast<int32_t>(raw_len));
    if (rc != 0) {
      VKS_print_debug(stderr, "VKS_deflate: %d\n", rc);
      return VK_FAILURE;
    }
    *out_len = static_cast<size_t>(n);
    return 0;
  }
  if (c != kCompressJpeg) return VK_INVALID_PARAM_VALUE;
  if (int rc = ensure_jpeg_compress(codec); rc != 0) return rc;
  // The JPEG stream goes to offset 5; without a mask it moves to offset 1.
  if (out_cap < 5) {
    VKS_print_debug(stderr, "%s: data buffer too small.\n", who);
    return VK_FAILURE;
  }
  // The 5 bytes kept free are one marker byte and a four-byte JPEG length. j goes in as the
  // remaining capacity and comes back as the stream size.
  int32_t j = cap32 - 5;
  int rc = VKS_jpeg_compress(codec.jpeg_compress, out + 5, &j, raw, static_cast<int32_t>(pixel_len), width,
                             height, quality);
  if (rc != 0) {
    VKS_print_debug(stderr, "VKS_jpeg_compress: %d\n", rc);
    // Rejected parameters, such as a quality outside 0 to 100, keep their own code; other errors
    // become a general failure.
    return rc == VK_INVALID_PARAM_VALUE ? rc : VK_FAILURE;
  }
  const size_t jlen = static_cast<size_t>(j);
  const size_t mask_len = raw_len - pixel_len;
  if (mask_len == 0) {
    // Source and target lie 4 bytes apart and usually overlap, which memmove allows and memcpy
    // does not.
    std::memmove(out + 1, out + 5, jlen);
    out[0] = 0;
    *out_len = jlen + 1;
    return 0;
  }
  // The mask stream gets what the JPEG left over. With a capacity of 1000 and a 300-byte JPEG, it
  // starts at offset 305 and has 695 bytes.
  int32_t m = cap32 - 5 - j;
  rc = VKS_deflate(codec.deflate, out + 5 + jlen, &m, raw + pixel_len, static_cast<int32_t>(mask_len));
  if (rc != 0) {
    VKS_print_debug(stderr, "VKS_deflate: %d\n", rc);
    return VK_FAILURE;
  }
  out[0] = 255;
  // The length is written low byte first whatever the host order: 1000 (0x3E8) is stored as E8 03
  // 00 00. decode_stored rebuilds it the same way.
  const auto ju = static_cast<uint32_t>(jlen);
  for (int k = 0; k < 4; ++k) out[1 + k] = static_cast<unsigned char>(ju >> (8 * k));
  *out_len = jlen + 5 + static_cast<size_t>(m);
  return 0;
}

// Multi-byte pixels that need turning take a path of their own; other tiles are copied or
// decompressed straight into out. scratch is used only when such multi-byte pixels are also
// zlib-compressed.
int decode_stored(CODEC& codec, const unsigned char* data, size_t len, size_t pixel_len, int32_t band_types,
                  unsigned char* out, size_t out_cap, unsigned char* scratch, size_t scratch_cap,
                  size_t* out_len) {
  const int32_t c = compression_of(band_types);
  const int32_t d = depth_of(band_types);
  // Success is returned here without setting *out_len, so a caller must not rely on it for these
  // types.
  if (c != kCompressNone && c != kCompressLz77 && c != kCompressJpeg) return 0;
  if (c != kCompressNone) {
    if (int rc = ensure_inflate(codec); rc != 0) return rc;
  }
  const int32_t out32 = static_cast<int32_t>(std::min<size_t>(out_cap, INT32_MAX));
  if (needs_byte_order(d)) {
    // Only whole multi-byte pixels in stored order can be turned round.
    if (c == kCompressJpeg) {
      VKS_print_debug(stderr, "VKS_pixel_data_decode: Invalid pixel depth (%d) for JPEG compression.\n", d);
      return VK_FAILURE;
    }
    // src and n describe the raw tile in stored order, whether it is the input itself or the
    // inflated copy in scratch.
    const unsigned char* src = data;
    size_t n = len;
    if (c == kCompressLz77) {
      int32_t got = static_cast<int32_t>(std::min<size_t>(scratch_cap, INT32_MAX));
      if (scratch == nullptr) return VK_INVALID_POINTER;
      const int rc = VKS_inflate(codec.inflate, scratch, &got, data, static_cast<int32_t>(len));
      if (rc != 0) {
        VKS_print_debug(stderr, "VKS_inflate: %d\n", rc);
        return VK_FAILURE;
      }
      src = scratch;
      n = static_cast<size_t>(got);
    }
    const size_t size = static_cast<size_t>(d / 8);
    // pixel_len may not exceed n, since n - pixel_len is the mask length copied below.
    if (pixel_len > n || pixel_len % size != 0) {
      VKS_print_debug(stderr, "VKS_pixel_data_decode: invalid pixel data length.\n");
      return VK_FAILURE;
    }
    if (n > out_cap) {
      VKS_print_debug(stderr, "VKS_pixel_data_decode: output buffer too small.\n");
      return VK_FAILURE;
    }
    // Each pixel is copied back to front, so 12 34 becomes 34 12. src and out must not overlap
    // here, because a byte already written would be read again as input.
    for (size_t at = 0; at < pixel_len; at += size)
      for (size_t k = 0; k < size; ++k) out[at + k] = src[at + size - 1 - k];
    std::memmove(out + pixel_len, src + pixel_len, n - pixel_len);
    *out_len = n;
    return 0;
  }
  if (c == kCompressNone) {
    if (len > out_cap) {
      VKS_print_debug(stderr, "VKS_pixel_data_decode: output buffer too small.\n");
      return VK_FAILURE;
    }
    std::memmove(out, data, len);
    *out_len = len;
    return 0;
  }
  if (c == kCompressLz77) {
    int32_t got = out32;
    const int rc = VKS_inflate(codec.inflate, out, &got, data, static_cast<int32_t>(len));
    if (rc != 0) {
      VKS_print_debug(stderr, "VKS_inflate: %d\n", rc);
      return VK_FAILURE;
    }
    *out_len = static_cast<size_t>(got);
    return 0;
  }
  // JPEG: 0 + stream, or 255 + J + stream + zlib mask.
  if (int rc = ensure_jpeg_decompress(codec); rc != 0) return rc;
  if (len < 2) {
    VKS_print_debug(stderr, "VKS_pixel_data_decode: data buffer too small.\n");
    return VK_FAILURE;
  }
  size_t jpeg_at = 1;
  size_t jlen = len - 1;
  // Only 255 announces a mask; any other first byte is read as a JPEG stream running to the end of
  // the data.
  const bool with_mask = data[0] == 255;
  if (with_mask) {
    uint32_t j = 0;
    if (len >= 5)
      for (int k = 0; k < 4; ++k) j |= static_cast<uint32_t>(data[1 + k]) << (8 * k);
    // Testing len < 5 first keeps len - 5 from wrapping round. With len 100, a j of 95 is accepted
    // and 96 is refused.
    if (len < 5 || len - 5 < j) {
      VKS_print_debug(stderr, "VKS_pixel_data_decode: data buffer too small.\n");
      return VK_FAILURE;
    }
    jpeg_at = 5;
    jlen = j;
  }
  int32_t got = out32;
  int rc = VKS_jpeg_decompress(codec.jpeg_decompress, out, &got, data + jpeg_at, static_cast<int32_t>(jlen));
  if (rc != 0) {
    VKS_print_debug(stderr, "VKS_jpeg_decompress: %d\n", rc);
    return VK_FAILURE;
  }
  // The image must be the tile's pixel part: no more, no less.
  if (static_cast<size_t>(got) != pixel_len) {
    VKS_print_debug(stderr, "VKS_pixel_data_decode: JPEG image of %d samples for %zu pixel bytes.\n", got,
                    pixel_len);
    return VK_FAILURE;
  }
  size_t total = pixel_len;
  if (with_mask) {
    // This cannot wrap: the image just decoded has exactly pixel_len bytes and fitted within
    // out_cap.
    int32_t m = static_cast<int32_t>(std::min<size_t>(out_cap - pixel_len, INT32_MAX));
    rc = VKS_inflate(codec.inflate, out + pixel_len, &m, data + 5 + jlen,
                     static_cast<int32_t>(len - 5 - jlen));
    if (rc != 0) {
      VKS_print_debug(stderr, "VKS_inflate: %d\n", rc);
      return VK_FAILURE;
    }
    total += static_cast<size_t>(m);
  }
  *out_len = total;
  return 0;
}

}  // namespace vak::pixel

// Replaces the raw tile in data with its stored form. scratch is needed only for compressed types
// and must be separate from data, since it is filled while data is still being read.
int VKS_pixel_data_encode(CODEC* codec, unsigned char* data, int32_t* length, int32_t pixel_len,
                          int32_t band_types, int32_t quality, int32_t width, int32_t height,
                          unsigned char* scratch, int32_t scratch_size) {
  using namespace vak::pixel;
  if (codec == nullptr || data == nullptr || length == nullptr) return vak::VK_INVALID_POINTER;
  // Negative sizes are refused before the casts to size_t would make them enormous.
  if (*length < 0 || pixel_len < 0) return vak::VK_FAILURE;
  const int32_t c = compression_of(band_types);
  const size_t raw_len = static_cast<size_t>(*length);
  // Uncompressed tiles are handled in place, with data as both input and output. Their size does
  // not change, so *length is already right.
  if (c == kCompressNone) {
    size_t n = 0;
    const int rc = encode_stored(*codec, data, raw_len, static_cast<size_t>(pixel_len), band_types, quality,
                                 width, height, data, raw_len, &n, "VKS_pixel_data_encode");
    return rc;
  }
  if (scratch == nullptr) return vak::VK_INVALID_POINTER;
  if (scratch_size < 0) return vak::VK_FAILURE;
  size_t n = 0;
  const int rc =
      encode_stored(*codec, data, raw_len, static_cast<size_t>(pixel_len), band_types, quality, width, height,
                    scratch, static_cast<size_t>(scratch_size), &n, "VKS_pixel_data_encode");
  if (rc != 0) return rc;
  // The stored form replaces the raw tile in the caller's area, which holds
  // the raw size and no more.
  if (n > raw_len) {
    VKS_print_debug(stderr, "VKS_pixel_data_encode: data buffer too small.\n");
    return vak::VK_FAILURE;
  }
  std::memcpy(data, scratch, n);
  *length = static_cast<int32_t>(n);
  return 0;
}

// *length holds the stored size on entry and the raw size after a successful decode. out_capacity
// bounds the result, so n fits int32.
int VKS_pixel_data_decode(CODEC* codec, const unsigned char* data, int32_t* length, unsigned char* out,
                          int32_t out_capacity, int32_t pixel_len, int32_t band_types, unsigned char* scratch,
                          int32_t scratch_size) {
  using namespace vak::pixel;
  if (codec == nullptr || data == nullptr || length == nullptr || out == nullptr)
    return vak::VK_INVALID_POINTER;
  if (*length < 0 || out_capacity < 0 || pixel_len < 0 || scratch_size < 0) return vak::VK_FAILURE;
  size_t n = 0;
  const int rc =
      decode_stored(*codec, data, static_cast<size_t>(*length), static_cast<size_t>(pixel_len), band_types,
                    out, static_cast<size_t>(out_capacity), scratch, static_cast<size_t>(scratch_size), &n);
  // For other compression types decode_stored reports success but n is still 0, so *length is left
  // as the caller gave it.
  const int32_t c = compression_of(band_types);
  if (rc == 0 && (c == kCompressNone || c == kCompressLz77 || c == kCompressJpeg))
    *length = static_cast<int32_t>(n);
  return rc;
}
