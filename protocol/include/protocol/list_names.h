// Names of codes as the listing tools and the record dumps show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Column type name: "VK_SMALLINT" .. "VK_RASTER" for 1 to 9, the geometry
// type names for 20 to 31, an empty text for 10 to 19, "UNKNOWN" otherwise.
const char* VKS_get_col_type_str(int32_t type);
// Four-character row-id owner text: "    ", "VAK ", "USER", "    ", " ?  ".
const char* VKS_get_rowid_type_str(int32_t type);
// "NONE", "NEAREST", "BILINEAR", "BICUBIC", else "UNKNOWN".
const char* VKS_get_interpolation_type_str(int32_t code);
// Pixel type (bit depth * 8, + 1 signed, + 2 real) as "8BIT_U" and kin.
const char* VKS_get_pixel_type_str(int32_t code);
// Shape type name, blank-padded; "Unknown Type" outside the nine types.
const char* VKS_decode_entity(int32_t type);
// "SELECT, UPDATE, INSERT, DELETE" for the set bits, "<None>" for none;
// the text is cut to fit `size` bytes. Returns buffer.
char* VKS_decode_privileges(int32_t mask, char* buffer, size_t size);
// strftime of `t` in local time into buffer (`size` bytes; empty when the
// text does not fit). Returns buffer.
char* VKS_timestr(time_t t, char* buffer, size_t size, const char* format);
