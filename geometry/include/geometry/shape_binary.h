// The binary shape form: one shape in plane coordinates as a byte block (a
// type code, a box, part offsets and arrays of doubles for x/y, z and m),
// little-endian, and the cursor routines that move int32 and double values
// between a byte cursor and arrays, as stored or byte-reversed.
//
// Type codes: 0 nil; points 1, 9 (z), 21 (m), 11 (z and m); multipoints 8,
// 20, 28, 18; lines 3, 10, 23, 13; areas 5, 19, 25, 15. The readers also
// accept 536870962 (a line) and 536870963 (an area), which are never written.
//
// The readers take the length of the caller's buffer and read nothing past
// it: a record whose counts or offsets claim more bytes than the buffer holds
// is refused with -2039. Bytes after the record are ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include "geometry/shape.h"

extern "C" {

inline constexpr int32_t FG_BINARY_LINE_ALT = 536870962;  // 0x20000032
inline constexpr int32_t FG_BINARY_AREA_ALT = 536870963;  // 0x20000033

// Cursor routines. The flag is non-zero for values stored little-endian (the
// platform's order) and zero for big-endian ones; each value is converted on
// its own. The cursor advances by 4 (8) bytes per value; the caller makes
// sure the bytes are there.
void FgGetInteger(const unsigned char** cursor, int flag, int32_t count, int32_t* values);
void FgGetDouble(const unsigned char** cursor, int flag, int32_t count, double* values);
void FgPutInteger(unsigned char** cursor, int flag, int32_t count, const int32_t* values);
void FgPutDouble(unsigned char** cursor, int flag, int32_t count, const double* values);

// Writers: the record into a buffer of `size` bytes; out_size receives the
// record's size. -2039 (out_size untouched, nothing written) when the buffer
// is smaller than the record. The two are the same writer.
int FgShapeToBinary(FgShape* shape, int size, int* out_size, void* buffer);
int FgShapeToBinaryByteOrder(FgShape* shape, int size, int* out_size, void* buffer);
int FgShapeGetBinarySize(const FgShape* shape, int* out_size);

// Readers: one record from `size` bytes into the shape, converted into the
// system units of the shape's coordinate reference; out_code receives the
// record's type code on success. Lines and areas are verified. The two are
// the same reader.
int FgShapeFromBinary(const void* buffer, size_t size, int* out_code, FgShape* shape);
int FgShapeFromBinaryByteOrder(const void* buffer, size_t size, int* out_code, FgShape* shape);

// An area record whose rings are already in the writer's form (each outer
// ring followed by its holes): holes are joined to the part before them by
// their sign alone, and the shape is marked trusted (0x40). The result is
// still verified.
int FgShapePolygonFromTrustedBinary(const void* buffer, size_t size, FgShape* shape);

}  // extern "C"
