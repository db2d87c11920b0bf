// Single values through an XDR stream (a memory stream over a caller's block,
// or the XDR transport's record stream). Each operation sets the direction
// it needs first (a reader switches a writing stream to reading and the
// reverse), so one stream can be written and then read back, and answers 0,
// or -1 when the XDR primitive fails (end of the block, a string above 4096
// characters or the caller's room, a bad encoding).
#pragma once

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "geometry/shape.h"

// The longest text a single string value carries: the longest text value
// of a row (base/records.h).
inline constexpr size_t kXdrMaxString = VK_LONGEST_TEXT;

int XDRMEM_read_long(XDR* x, int32_t* v);
int XDRMEM_write_long(XDR* x, int32_t v);
int XDRMEM_read_ulong(XDR* x, uint32_t* v);
int XDRMEM_write_ulong(XDR* x, uint32_t v);
int XDRMEM_read_short(XDR* x, int16_t* v);
int XDRMEM_write_short(XDR* x, int16_t v);
int XDRMEM_read_float(XDR* x, float* v);
int XDRMEM_write_float(XDR* x, float v);
int XDRMEM_read_lfloat(XDR* x, double* v);
int XDRMEM_write_lfloat(XDR* x, double v);

// A string of at most 4096 characters into the caller's buffer of `room`
// bytes (terminated); a text that does not fit is refused.
int XDRMEM_read_string(XDR* x, char* buf, size_t room);
int XDRMEM_write_string(XDR* x, const char* s);

// The nine fields of a VK_DATE; the reader clears the record first, so the
// fields a failing stream did not reach are 0.
int XDRMEM_read_date(XDR* x, VK_DATE* d);
int XDRMEM_write_date(XDR* x, const VK_DATE* d);

// Raw bytes, then padding to a multiple of 4 (written as zeros, passed over
// when read).
int XDRMEM_read_block(XDR* x, void* buf, size_t n);
int XDRMEM_write_block(XDR* x, const void* buf, size_t n);

// A whole uncompressed feature in the stream's direction: the 15 header items,
// then (points above 0) the pairs, the z values and the measures the header
// announces. Decoding fills the shape's own arrays, which must hold the
// points (refused otherwise); announced z values or measures without an
// array of the shape are passed over, and an array the header does not
// announce is cleared to 0. On failure the stream goes back to where it
// stood and the array pointers are the shape's own.
int XDRMEM_feature(FgShape* s, XDR* x);
