// The shared XDR fields: the bytes each field writes (big-endian 4-byte
// units, padding), what decoding does with a short whose word is out of its
// range under either rule, and the bounds of texts and raw runs.
#include "protocol/xdr_fields.h"

#include <gtest/gtest.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <vector>

namespace {

namespace wire = vak::xdr::wire;
using Bytes = std::vector<uint8_t>;

// An XDR memory stream over `bytes` in one direction.
struct Stream {
  Bytes bytes;
  XDR x{};
  Stream(Bytes b, xdr_op op) : bytes(std::move(b)) {
    xdrmem_create(&x, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(bytes.size()), op);
  }
  ~Stream() { xdr_destroy(&x); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  u_int used() { return xdr_getpos(&x); }
  Bytes written() { return Bytes(bytes.begin(), bytes.begin() + used()); }
};

TEST(XdrFields, EachFieldWritesItsBigEndianWords) {
  Stream s(Bytes(64), XDR_ENCODE);
  int32_t i = -2;
  int32_t u = static_cast<int32_t>(0x80000001u);
  int16_t h = -3;
  float f = 1.0f;
  double d = -2.0;
  char bytes[3] = {'a', 'b', 'c'};
  ASSERT_TRUE(wire::i32(&s.x, &i));
  ASSERT_TRUE(wire::u32(&s.x, &u));
  ASSERT_TRUE(wire::i16(&s.x, &h, wire::WideShort::kRefuse));
  ASSERT_TRUE(wire::f32(&s.x, &f));
  ASSERT_TRUE(wire::f64(&s.x, &d));
  ASSERT_TRUE(wire::run(&s.x, bytes, 3));
  ASSERT_TRUE(wire::put_text(&s.x, "xy\0zz", 5, 2));
  const Bytes want = {0xff, 0xff, 0xff, 0xfe, 0x80, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff, 0xfd,
                      0x3f, 0x80, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      'a',  'b',  'c',  0x00, 0x00, 0x00, 0x00, 0x02, 'x',  'y',  0x00, 0x00};
  EXPECT_EQ(s.written(), want);
}

TEST(XdrFields, AWideShortKeepsItsLowBitsOrIsRefused) {
  struct Case {
    Bytes word;
    wire::WideShort rule;
    bool passes;
    int16_t value;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x7f, 0xff}, wire::WideShort::kRefuse, true, 32767},
      {{0xff, 0xff, 0x80, 0x00}, wire::WideShort::kRefuse, true, -32768},
      {{0x00, 0x00, 0x80, 0x00}, wire::WideShort::kRefuse, false, 7},
      {{0x00, 0x01, 0x00, 0x05}, wire::WideShort::kRefuse, false, 7},
      {{0x00, 0x00, 0x80, 0x00}, wire::WideShort::kKeepLowBits, true, -32768},
      {{0x00, 0x01, 0x00, 0x05}, wire::WideShort::kKeepLowBits, true, 5},
  };
  for (const Case& c : cases) {
    Stream s(c.word, XDR_DECODE);
    int16_t v = 7;
    EXPECT_EQ(wire::i16(&s.x, &v, c.rule), c.passes);
    EXPECT_EQ(v, c.value);
  }
}

TEST(XdrFields, BoundsOfTextsAndRuns) {
  Stream s(Bytes(16), XDR_ENCODE);
  // A text above its bound writes nothing.
  EXPECT_FALSE(wire::put_text(&s.x, "abcd", 8, 3));
  EXPECT_EQ(s.used(), 0u);
  // A text fills at most its field when it has no terminator there.
  EXPECT_TRUE(wire::put_text(&s.x, "abcdef", 4, 4));
  EXPECT_EQ(s.written(), (Bytes{0, 0, 0, 4, 'a', 'b', 'c', 'd'}));
  // A run beyond 2^31 - 1 bytes is refused before any byte moves.
  char one = 0;
  EXPECT_FALSE(wire::raw(&s.x, &one, size_t{0x80000000u}));
  EXPECT_EQ(s.used(), 8u);
  // Decoding runs out where the stream does, padding included.
  Stream r(Bytes{'a', 'b', 'c'}, XDR_DECODE);
  char got[3] = {};
  EXPECT_FALSE(wire::run(&r.x, got, 3));
}

}  // namespace
