// The text form: a keyword naming the geometry and its dimensions ("POINT",
// "LINESTRING ZM", ...), then coordinates in nested parentheses, or the word
// EMPTY. The type code is 4 * kind + 2 * z + m, kind 1 point, 2 multipoint,
// 3 linestring, 4 polygon, 5 multilinestring, 6 multipolygon (codes 4 to 27).
#pragma once
#include <cstdint>
#include "geometry/shape.h"

extern "C" {

// Writes the text of the shape under `code` (0: the shape's own) into a
// buffer of maxlen bytes, terminating zero included; -2042 when it does not
// fit (the buffer then holds a truncated text).
int FgShapeToText(const FgShape* shape, int code, unsigned int maxlen, char* text);
// Reads a shape from a zero-terminated text; out_code receives the text's
// own code once its header is read. An expected code of 4, 8, 12, 16, 20 or
// 24 requires that kind (any dimensions).
int FgShapeFromText(int expected, const char* text, int* out_code, FgShape* shape);
// An estimate of the buffer a writer needs.
int FgShapeGetTextSize(const FgShape* shape, int* out_size);

}  // extern "C"
