// Shared steps of the tile codecs (the tile buffer encodes and decodes with
// the same code as the pixel data operations).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/pixel_compress.h"

namespace vak::pixel {

int ensure_deflate(CODEC& c);
int ensure_inflate(CODEC& c);
int ensure_jpeg_compress(CODEC& c);
int ensure_jpeg_decompress(CODEC& c);

// True when pixels of this depth are turned round between host and stored order.
bool needs_byte_order(int32_t depth);

// raw[0..raw_len) (pixels then mask) becomes its stored form in
// out[0..out_cap); raw is turned to stored byte order in place. out may be
// raw itself only for compression 0. Messages name `who`.
int encode_stored(CODEC& codec, unsigned char* raw, size_t raw_len, size_t pixel_len, int32_t band_types,
                  int32_t quality, int32_t width, int32_t height, unsigned char* out, size_t out_cap,
                  size_t* out_len, const char* who);

// data[0..len) in stored form becomes the raw tile in out[0..out_cap).
// Compression types other than 0, 1, 2 leave out untouched (0).
int decode_stored(CODEC& codec, const unsigned char* data, size_t len, size_t pixel_len, int32_t band_types,
                  unsigned char* out, size_t out_cap, unsigned char* scratch, size_t scratch_cap,
                  size_t* out_len);

}  // namespace vak::pixel
