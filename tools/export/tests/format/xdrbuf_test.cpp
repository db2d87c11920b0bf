// The buffered XDR stream: its bytes are plain XDR (libtirpc's memory stream
// reads them), callbacks that move one byte at a time give the same values,
// and a failing or ending source fails the value.
#include "export/xdrbuf.h"

#include <gtest/gtest.h>
#include <rpc/xdr.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Target of sink_write. A per_call below the requested size makes each write short, so the stream
// has to call again for the rest.
struct Sink {
  Bytes bytes;
  int per_call = 1;  // bytes taken per call
  bool fail = false;
};
// Takes at most per_call bytes from the front of data and returns how many it took; with n = 8 and
// per_call = 7 it returns 7, leaving one byte to be offered again. A failing sink stores nothing.
int sink_write(void* user, const void* data, int n) {
  auto* s = static_cast<Sink*>(user);
  if (s->fail) return -1;
  const int k = n < s->per_call ? n : s->per_call;
  const auto* p = static_cast<const uint8_t*>(data);
  s->bytes.insert(s->bytes.end(), p, p + k);
  return k;
}

struct Source {
  Bytes bytes;
  size_t pos = 0;
  int per_call = 1;
  bool fail = false;
};
// Hands out the smallest of what is left, n and per_call. Once pos reaches the end this returns 0,
// which is how the stream learns that the data is over; -1 is reserved for a failure.
int source_read(void* user, void* dest, int n) {
  auto* s = static_cast<Source*>(user);
  if (s->fail) return -1;
  size_t k = s->bytes.size() - s->pos;
  if (k > static_cast<size_t>(n)) k = static_cast<size_t>(n);
  if (k > static_cast<size_t>(s->per_call)) k = static_cast<size_t>(s->per_call);
  std::memcpy(dest, s->bytes.data() + s->pos, k);
  s->pos += k;
  return static_cast<int>(k);
}

// Writes the sample values; the buffer is smaller than they are.
Bytes encode(int per_call) {
  Sink sink;
  sink.per_call = per_call;
  XDRBUF* x = nullptr;
  EXPECT_EQ(XDRBUF_create(&x, 8, 0, &sink, nullptr, sink_write, 8), 0);
  int32_t l = -5;
  char text[] = "roads";
  char* t = text;
  uint8_t raw[5] = {1, 2, 3, 4, 5};
  double d = 2.5;
  EXPECT_EQ(XDRBUF_long(x, &l), 0);
  EXPECT_EQ(XDRBUF_string(x, &t, 64), 0);
  EXPECT_EQ(XDRBUF_opaque(x, raw, 5), 0);
  EXPECT_TRUE(xdr_double(XDRBUF_xdr(x), &d));
  EXPECT_EQ(XDRBUF_destroy(x), 0);  // flushes
  // The bytes are complete only after the destroy above, since the tail may still sit in the
  // buffer until then.
  return sink.bytes;
}

TEST(XdrBuf, WrittenBytesArePlainXdr) {
  const Bytes bytes = encode(1);
  EXPECT_EQ(bytes, encode(4096)) << "the callback's step does not change the bytes";
  // The long, the string's length word, "roads" padded from 5 to 8, the opaque padded from 5 to 8,
  // and the double: 32 bytes.
  ASSERT_EQ(bytes.size(), 4u + 4 + 8 + 8 + 8);
  // -5 in two's complement, high byte first.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFB}));
  XDR mem;
  xdrmem_create(&mem, reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data())),
                static_cast<u_int>(bytes.size()), XDR_DECODE);
  int32_t l = 0;
  // A null pointer makes xdr_string allocate the text while decoding, hence the free at the end.
  char* t = nullptr;
  uint8_t raw[5] = {};
  double d = 0;
  ASSERT_TRUE(xdr_int32_t(&mem, &l));
  ASSERT_TRUE(xdr_string(&mem, &t, 64));
  ASSERT_TRUE(xdr_opaque(&mem, reinterpret_cast<char*>(raw), 5));
  ASSERT_TRUE(xdr_double(&mem, &d));
  EXPECT_EQ(l, -5);
  EXPECT_STREQ(t, "roads");
  EXPECT_EQ(raw[4], 5);
  EXPECT_EQ(d, 2.5);
  std::free(t);
}

TEST(XdrBuf, OneByteReadsGiveTheSameValues) {
  // A step of 3 splits the 4-byte units across calls; 4096 exceeds all 32 bytes, so there only the
  // requested size limits a read.
  for (const int per_call : {1, 3, 4096}) {
    SCOPED_TRACE(per_call);
    Source src;
    src.bytes = encode(7);
    src.per_call = per_call;
    XDRBUF* x = nullptr;
    ASSERT_EQ(XDRBUF_create(&x, 8, 1, &src, source_read, nullptr, 8), 0);
    int32_t l = 0;
    char* t = nullptr;
    uint8_t raw[5] = {};
    double d = 0;
    EXPECT_EQ(XDRBUF_long(x, &l), 0);
    EXPECT_EQ(XDRBUF_string(x, &t, 64), 0);
    EXPECT_EQ(XDRBUF_opaque(x, raw, 5), 0);
    EXPECT_TRUE(xdr_double(XDRBUF_xdr(x), &d));
    EXPECT_EQ(l, -5);
    EXPECT_STREQ(t, "roads");
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(d, 2.5);
    // The string was allocated by the stream, so it goes back through the stream's own release
    // function.
    XDRBUF_mem_free(t);
    // The data ends: the next value fails.
    EXPECT_EQ(XDRBUF_long(x, &l), -1);
    EXPECT_EQ(XDRBUF_destroy(x), 0);
  }
}

TEST(XdrBuf, AFailingCallbackFailsTheValue) {
  Source src;
  src.bytes = {0, 0, 0, 1, 0, 0};  // one long and half of the next
  XDRBUF* x = nullptr;
  ASSERT_EQ(XDRBUF_create(&x, 64, 1, &src, source_read, nullptr, 64), 0);
  int32_t l = 0;
  EXPECT_EQ(XDRBUF_long(x, &l), 0);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(XDRBUF_long(x, &l), -1) << "half a value";
  XDRBUF_destroy(x);

  src = Source{};
  // A whole value is present, so the error below can only come from the callback.
  src.bytes = {0, 0, 0, 1};
  src.fail = true;
  ASSERT_EQ(XDRBUF_create(&x, 64, 1, &src, source_read, nullptr, 64), 0);
  EXPECT_EQ(XDRBUF_long(x, &l), -1);
  XDRBUF_destroy(x);

  Sink sink;
  sink.fail = true;
  // Room for exactly one long: the first stays in the buffer, and the second forces the write that
  // fails.
  ASSERT_EQ(XDRBUF_create(&x, 4, 0, &sink, nullptr, sink_write, 4), 0);
  l = 3;
  EXPECT_EQ(XDRBUF_long(x, &l), 0);   // buffered
  EXPECT_EQ(XDRBUF_long(x, &l), -1);  // the full buffer cannot go
  // The first long is still unwritten, so the final flush fails too and destroy reports it.
  EXPECT_EQ(XDRBUF_destroy(x), -1);

  EXPECT_EQ(XDRBUF_create(nullptr, 8, 1, &src, source_read, nullptr, 8), -65);
  // Reading was asked for without a read callback.
  EXPECT_EQ(XDRBUF_create(&x, 8, 1, &src, nullptr, nullptr, 8), -65);
  EXPECT_EQ(XDRBUF_create(&x, 0, 1, &src, source_read, nullptr, 0), -66);
}

}  // namespace
