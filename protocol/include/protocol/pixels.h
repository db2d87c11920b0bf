// One pixel of a raw tile read as a double or stored from a double.
//
// Buffers are raw tiles in host byte order. The index counts pixels: bits for
// 1-bit pixels (pixel i is mask 0x80 >> (i % 8) of byte i / 8), nibbles for
// 4-bit pixels (the high nibble of byte i / 2 for even i, the low one for
// odd i), elements of the pixel's size otherwise.
//
// Writers round half away from zero (add 0.5 to a non-negative value,
// subtract 0.5 from a negative one, truncate) and clamp to the pixel type,
// comparing the rounded value before truncation: 126.6 -> 127.1 -> 127 in a
// signed byte. A NaN is stored as 0 (as cleared for 1-bit pixels).
//
// Every accessor returns 0, or -65 for a missing buffer or value pointer.
#pragma once

#include <cstdint>

int VKS_pixel_read_1bit(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_1bit(void* buffer, int32_t index, double value);
int VKS_pixel_read_4bit(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_4bit(void* buffer, int32_t index, double value);
int VKS_pixel_read_char(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_char(void* buffer, int32_t index, double value);
int VKS_pixel_read_uchar(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_uchar(void* buffer, int32_t index, double value);
int VKS_pixel_read_short(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_short(void* buffer, int32_t index, double value);
int VKS_pixel_read_ushort(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_ushort(void* buffer, int32_t index, double value);
int VKS_pixel_read_long(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_long(void* buffer, int32_t index, double value);
int VKS_pixel_read_ulong(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_ulong(void* buffer, int32_t index, double value);
int VKS_pixel_read_float(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_float(void* buffer, int32_t index, double value);
int VKS_pixel_read_double(const void* buffer, int32_t index, double* value);
int VKS_pixel_write_double(void* buffer, int32_t index, double value);
