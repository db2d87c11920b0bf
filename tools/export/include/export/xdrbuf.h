// A buffered XDR stream over two callbacks: the codecs of the export files
// run libtirpc's filters on it while the bytes come from (or go to) wherever
// the callbacks take them.
//
// The stream has no record marks: the bytes are the XDR values back to back.
// Every "long" is 4 bytes (an int32 on the wire, whatever the host's long).
// A stream either decodes or encodes, fixed at creation.
//
// Callbacks: `read(user, buffer, n)` and `write(user, bytes, n)` return the
// bytes moved (a read may move fewer than asked), 0 at the end of the data,
// -1 on failure. A value whose bytes cannot all be had (end or failure)
// fails; after a failed callback the stream stays failed.
#pragma once

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>

using XDRBUF_read_fn = int (*)(void* user, void* buffer, int n);
using XDRBUF_write_fn = int (*)(void* user, const void* bytes, int n);

struct XDRBUF {
  XDR xdr;                // the stream for the filters (x_private points here)
  void* user;             // handed to the callbacks
  XDRBUF_read_fn read;    //
  XDRBUF_write_fn write;  //
  int decode;             // 1 decoding, 0 encoding
  int failed;             // a callback failed or the data ended inside a value
  uint8_t* buf;           // `size` bytes
  size_t size;            //
  size_t pos;             // decoding: next unread byte; encoding: unused
  size_t end;             // decoding: end of the bytes read; encoding: bytes buffered
  uint64_t position;      // bytes consumed or produced since creation
};

// A new stream: 0; -65 without `out` or without the callback its direction
// needs; -66 for a size of 0 or less; -13 without memory. `size` is the
// buffer's size (`buffer_size` is kept for its sign only and may be negative;
// `size` is normally its absolute value), rounded up to a multiple of 4.
int XDRBUF_create(XDRBUF** out, int buffer_size, int decode, void* user, XDRBUF_read_fn read,
                  XDRBUF_write_fn write, int size);

// The XDR stream for libtirpc's filters.
XDR* XDRBUF_xdr(XDRBUF* s);

// One value each way: 0, or -1 when it fails.
int XDRBUF_long(XDRBUF* s, int32_t* value);
// A counted string of at most `max` bytes; decoding allocates when *text is
// null (release with XDRBUF_mem_free).
int XDRBUF_string(XDRBUF* s, char** text, unsigned max);
// n bytes, padded to a multiple of 4.
int XDRBUF_opaque(XDRBUF* s, void* data, unsigned n);

// Encoding: hands the buffered bytes to the write callback: 0 or -1.
// Decoding: 0, nothing to do.
int XDRBUF_flush(XDRBUF* s);
// Decoding: drops the bytes read ahead (after a reposition of the source).
void XDRBUF_trash(XDRBUF* s);
// Flushes an encoding stream and frees it: 0, or the flush's -1 (the stream
// is freed either way). Nothing for null.
int XDRBUF_destroy(XDRBUF* s);

// The allocator of the strings and byte areas the decoders hand out.
void* XDRBUF_mem_alloc(size_t n);
void* XDRBUF_mem_realloc(void* p, size_t n);
void XDRBUF_mem_free(void* p);
