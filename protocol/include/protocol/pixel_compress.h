// Pixel data compression: the stored forms of raster tiles and the codec
// context that holds the zlib and JPEG objects used to make and read them.
//
// Band types word: bits 10-15 the compression type (0 none, 1 LZ77, 2 JPEG),
// bits 16-31 the pixel type (depth * 8, + 1 signed, + 2 real), so the depth
// in bits is the pixel type / 8 (1, 4, 8, 16, 32 or 64).
//
// Raw tile: the pixels packed at the band's depth in host order, optionally
// followed by the pixel mask (one bit a pixel). The pixel part's length is
// always passed separately; everything behind it is mask.
//
// Stored tile:
//   - pixels of 16, 32 and 64 bits most significant byte first; 1, 4 and 8
//     bit pixels and the mask bytes unchanged;
//   - compression 0: that form as it stands;
//   - compression 1: one whole zlib stream (default level) of that form;
//   - compression 2 (8-bit pixels only): 0 and a baseline grayscale JPEG
//     stream, or, with mask bytes, 255, the JPEG length J (4 bytes,
//     little-endian), the J JPEG bytes and a zlib stream of the mask bytes.
//
// Every operation writes only inside the areas and capacities it is given:
// an inflated tile larger than its output, a JPEG whose dimensions do not
// match the tile or do not fit the output, or a corrupt stream is -1.
#pragma once

#include <cstdint>

// One zlib stream (kind 1 deflate, 0 inflate). Opaque.
struct VKS_ZSTREAM;
// One libjpeg object (kind 0 compressor, 1 decompressor). Opaque.
struct VKS_JPEG;

// The compression objects of one user, each made on first use.
struct CODEC {
  VKS_ZSTREAM* inflate;
  VKS_ZSTREAM* deflate;
  VKS_JPEG* jpeg_decompress;
  VKS_JPEG* jpeg_compress;
};

namespace vak::pixel {
inline constexpr int32_t kCompressNone = 0;
inline constexpr int32_t kCompressLz77 = 1;
inline constexpr int32_t kCompressJpeg = 2;

inline constexpr int32_t compression_of(int32_t band_types) { return (band_types >> 10) & 0x3F; }
inline constexpr int32_t pixel_type_of(int32_t band_types) {
  return static_cast<int32_t>((static_cast<uint32_t>(band_types) >> 16) & 0xFFFF);
}
inline constexpr int32_t depth_of(int32_t band_types) { return pixel_type_of(band_types) / 8; }
inline constexpr int32_t make_band_types(int32_t pixel_type, int32_t compression) {
  return static_cast<int32_t>((static_cast<uint32_t>(pixel_type) << 16) |
                              (static_cast<uint32_t>(compression & 0x3F) << 10));
}
}  // namespace vak::pixel

// Codec context: -65 without the out pointer, -999 without memory.
int VKS_codec_init(CODEC** codec);
// Ends every object the context holds and frees it. -65 when missing.
int VKS_codec_end(CODEC* codec);

int VKS_deflate_init(VKS_ZSTREAM** stream);
int VKS_deflate_end(VKS_ZSTREAM* stream);
int VKS_inflate_init(VKS_ZSTREAM** stream);
int VKS_inflate_end(VKS_ZSTREAM* stream);

// Compresses (decompresses) the whole input as one stream into the output;
// *out_len holds the output capacity and becomes the output length.
// 0; -65 missing pointers; -66 a stream of the other kind; -1 when the
// stream does not end inside the output (or is corrupt).
int VKS_deflate(VKS_ZSTREAM* stream, unsigned char* out, int32_t* out_len, const unsigned char* in,
                int32_t in_len);
int VKS_inflate(VKS_ZSTREAM* stream, unsigned char* out, int32_t* out_len, const unsigned char* in,
                int32_t in_len);

// JPEG objects, each with an error manager that returns to the caller.
int VKS_jpeg_compress_init(VKS_JPEG** jpeg);
int VKS_jpeg_decompress_init(VKS_JPEG** jpeg);
int VKS_jpeg_end(VKS_JPEG* jpeg);

// Compresses width x height 8-bit samples (rows one after another) as a
// grayscale baseline JPEG. *out_len: capacity in, stream length out.
// pixel_len bounds what is read (width * height must not exceed it).
// 0; -65; -66 a wrong object, a quality outside 0..100, or a size outside
// 1..65500; -1 a full output or a library error.
int VKS_jpeg_compress(VKS_JPEG* jpeg, unsigned char* out, int32_t* out_len, const unsigned char* pixels,
                      int32_t pixel_len, int32_t width, int32_t height, int32_t quality);

// Decompresses one JPEG stream into 8-bit grayscale rows. *out_len:
// capacity in, output width * height out. 0; -65; -66 a wrong object; -1 a
// corrupt stream or an image larger than the capacity.
int VKS_jpeg_decompress(VKS_JPEG* jpeg, unsigned char* out, int32_t* out_len, const unsigned char* in,
                        int32_t in_len);

// Raw tile in data[0..*length) becomes its stored form in place; *length
// becomes the stored size, which never exceeds the raw size (a stored form
// that would is -1, "data buffer too small"). 0, -1, -65, -66.
int VKS_pixel_data_encode(CODEC* codec, unsigned char* data, int32_t* length, int32_t pixel_len,
                          int32_t band_types, int32_t quality, int32_t width, int32_t height,
                          unsigned char* scratch, int32_t scratch_size);

// Stored tile data[0..*length) becomes the raw tile in out[0..out_capacity);
// *length becomes the raw size. For JPEG the image must hold exactly
// pixel_len samples. A compression type other than 0, 1, 2 leaves the
// output untouched and gives 0. 0, -1, -65.
int VKS_pixel_data_decode(CODEC* codec, const unsigned char* data, int32_t* length, unsigned char* out,
                          int32_t out_capacity, int32_t pixel_len, int32_t band_types, unsigned char* scratch,
                          int32_t scratch_size);
