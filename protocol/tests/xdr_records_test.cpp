// XDR images of records and single values, coded over memory streams.
#include <gtest/gtest.h>
#include <rpc/xdr.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/xdr_memory.h"
#include "protocol/xdr_records.h"
#include "record_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A memory stream over its own block; `bytes()` is what was encoded so far.
struct Mem {
  std::vector<char> block;
  XDR x{};
  explicit Mem(size_t n = 8192, xdr_op op = XDR_ENCODE) : block(n) { xdrmem_create(&x, block.data(), n, op); }
  explicit Mem(const Bytes& in) : block(in.begin(), in.end()) {
    xdrmem_create(&x, block.data(), static_cast<u_int>(block.size()), XDR_DECODE);
  }
  ~Mem() { xdr_destroy(&x); }
  Bytes bytes() { return Bytes(block.begin(), block.begin() + XDR_GETPOS(&x)); }
};

Bytes be32(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
  return b;
}

template <class R, class F>
Bytes encode(F filter, R r) {
  Mem m;
  EXPECT_EQ(filter(&m.x, &r), 1);
  return m.bytes();
}

TEST(XdrRecords, TableLockImageIsTwelveBytes) {
  VK_TABLE_LOCK r{};
  VAK_SET(r.user, "abc");
  r.lock_mode = 2;
  EXPECT_EQ(encode(xdr_VK_TABLE_LOCK, r), (Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 2}));
}

TEST(XdrRecords, ReleaseDescriptionFormFollowsMajorVersion) {
  RELEASE r = vak::test::sample_release();
  r.major = 3;
  Bytes old = encode(xdr_RELEASE, r);
  ASSERT_EQ(old.size(), 12u + 64 * 4 + 4);
  EXPECT_EQ(Bytes(old.begin() + 12, old.begin() + 16), be32({'s'}));
  RELEASE back{};
  std::memset(back.description, 'x', sizeof back.description);
  Mem in(old);
  ASSERT_EQ(xdr_RELEASE(&in.x, &back), 1);
  EXPECT_STREQ(back.description, "server release 8.3.2");
  EXPECT_EQ(back.release_number, 83002);

  r.major = 4;
  Bytes current = encode(xdr_RELEASE, r);
  const std::string text = "server release 8.3.2";
  EXPECT_EQ(current.size(), 12u + 4 + 20 + 4);
  EXPECT_EQ(Bytes(current.begin() + 12, current.begin() + 16), be32({static_cast<uint32_t>(text.size())}));
}

TEST(XdrRecords, CoordRefOrderAndDescription) {
  auto ref = vak::test::sample_coordref("GEOGCS", 4326);
  Bytes b = encode(xdr_COORDREF, *ref);
  ASSERT_EQ(b.size(), 13u * 8 + 4 + 12 + 4);
  // false origins x, y, z, m come first, then the units.
  Mem in(b);
  double v[4];
  for (double& d : v) ASSERT_TRUE(xdr_double(&in.x, &d));
  EXPECT_EQ(v[0], -180.0);
  EXPECT_EQ(v[1], -90.0);
  EXPECT_EQ(v[2], -1000.0);
  EXPECT_EQ(v[3], -5.0);
  EXPECT_EQ(Bytes(b.begin() + 104, b.end()),
            (Bytes{0, 0, 0, 6, 0, 0, 0, 6, 'G', 'E', 'O', 'G', 'C', 'S', 0, 0, 0, 0, 0x10, 0xE6}));

  // Without description: length 0, no text; the receiver keeps its own.
  ASSERT_EQ(FgsCoordRefSetDescriptionText(ref.get(), nullptr), 0);
  Bytes none = encode(xdr_COORDREF, *ref);
  EXPECT_EQ(none.size(), 13u * 8 + 4 + 4);
  auto receiver = vak::test::sample_coordref("KEEP", 1);
  Mem in2(none);
  ASSERT_EQ(xdr_COORDREF(&in2.x, receiver.get()), 1);
  EXPECT_STREQ(receiver->description, "KEEP");
  EXPECT_EQ(receiver->srid, 4326);
}

TEST(XdrRecords, RecordsRoundTripFieldByField) {
  auto ref = vak::test::sample_coordref();
  namespace t = vak::test;
  namespace r = vak::records;
  // Tags never travel: the receiver's record keeps its own.
  auto check = [](auto filter, auto want, const auto& layout) {
    Bytes b = encode(filter, want);
    decltype(want) got{};
    if constexpr (requires { got.tag; }) std::memcpy(got.tag, want.tag, sizeof got.tag);
    if constexpr (requires { got.registration.tag; })
      std::memcpy(got.registration.tag, want.registration.tag, sizeof got.registration.tag);
    Mem in(b);
    ASSERT_EQ(filter(&in.x, &got), 1) << layout.record;
    EXPECT_EQ(XDR_GETPOS(&in.x), b.size()) << layout.record;
    t::expect_same_fields(layout, want, got);
  };
  check(xdr_REGISTRATION, t::sample_registration(), r::kRegistration);
  check(xdr_VERSION, t::sample_version(), r::kVersion);
  check(xdr_LOGFILE, t::sample_logfile(), r::kLogfile);
  check(xdr_VK_LAYER_LOCKS, t::sample_layer_lock(), r::kLayerLocks);
  check(xdr_VK_OBJECT_LOCK, t::sample_object_lock(), r::kObjectLock);
  check(xdr_LAYER_STATS, t::sample_layer_stats(), r::kLayerStats);
  check(xdr_S_INDEX_STATS, t::sample_si_stats(), r::kSIndexStats);
  check(xdr_RELEASE, t::sample_release(), r::kRelease);
  LAYER layer = t::sample_layer(ref.get());
  Bytes b = encode(xdr_LAYER, layer);
  LAYER got{};
  Mem in(b);
  ASSERT_EQ(xdr_LAYER(&in.x, &got), 1);
  got.coordref = layer.coordref;
  t::expect_same_fields(r::kLayer, layer, got);
}

TEST(XdrRecords, TextLongerThanItsFieldIsRefused) {
  // A string of 32 bytes cannot go into a char[32] user field with its NUL.
  Bytes b = be32({32});
  b.resize(b.size() + 32, 'u');
  Bytes tail = be32({1});
  b.insert(b.end(), tail.begin(), tail.end());
  VK_TABLE_LOCK r{};
  VAK_SET(r.user, "before");
  Mem in(b);
  EXPECT_EQ(xdr_VK_TABLE_LOCK(&in.x, &r), 1);  // the user slot holds 36
  Bytes over = be32({36});
  over.resize(over.size() + 36, 'u');
  Mem in2(over);
  VAK_SET(r.user, "before");
  EXPECT_EQ(xdr_VK_TABLE_LOCK(&in2.x, &r), 0);
  EXPECT_STREQ(r.user, "before");
}

TEST(XdrRecords, FeatureHeaderKeepsTheReceiversArrays) {
  vak::test::FilterFixture fx;
  FgShape s = fx.feature.shape;
  s.num_points = 0;
  Bytes b = encode(xdr_FEATURE_STRUCT, s);
  // reserved, id, count, type, envelope (4), z and m ranges (4), area,
  // length, then the four presence words.
  EXPECT_EQ(b.size(), 4u * 4 + 16 + 16 + 16 + 16);
  FgShape got{};
  POINT own[1];
  got.points = own;
  Mem in(b);
  ASSERT_EQ(xdr_FEATURE_STRUCT(&in.x, &got), 1);
  EXPECT_EQ(got.points, own);
  EXPECT_EQ(got.zvals, nullptr);
  EXPECT_EQ(got.fid, 7);
  EXPECT_EQ(got.entity, FG_SHAPE_LINE);
}

TEST(XdrMemory, ValuesSwitchDirectionAndPadBlocks) {
  Mem m(64);
  ASSERT_EQ(XDRMEM_write_block(&m.x, "abcde", 5), 0);
  EXPECT_EQ(m.bytes(), (Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0}));
  // A read from a writing stream switches it; a write after it lands at the
  // stream's current position.
  XDR_SETPOS(&m.x, 0);
  char five[5];
  ASSERT_EQ(XDRMEM_read_block(&m.x, five, 5), 0);
  EXPECT_EQ(m.x.x_op, XDR_DECODE);
  ASSERT_EQ(XDRMEM_write_long(&m.x, 5), 0);
  EXPECT_EQ(m.x.x_op, XDR_ENCODE);
  EXPECT_EQ(m.bytes(), (Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 0, 0, 5}));

  // A date cut short: the record is cleared first.
  Mem shortd(be32({1, 2, 3}));
  VK_DATE d{9, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(XDRMEM_read_date(&shortd.x, &d), -1);
  EXPECT_EQ(d.tm_sec, 1);
  EXPECT_EQ(d.tm_hour, 3);
  EXPECT_EQ(d.tm_mday, 0);
  EXPECT_EQ(d.tm_isdst, 0);

  // Strings: bounded by the caller's room.
  Mem s(64);
  ASSERT_EQ(XDRMEM_write_string(&s.x, "hello"), 0);
  XDR_SETPOS(&s.x, 0);
  char small[4];
  EXPECT_EQ(XDRMEM_read_string(&s.x, small, sizeof small), -1);
  XDR_SETPOS(&s.x, 0);
  char room[6];
  EXPECT_EQ(XDRMEM_read_string(&s.x, room, sizeof room), 0);
  EXPECT_STREQ(room, "hello");
}

TEST(XdrMemory, FeatureRoundTripAndRewindOnFailure) {
  vak::test::FilterFixture fx;
  Mem m(512);
  ASSERT_EQ(XDRMEM_feature(&fx.feature.shape, &m.x), 0);
  const Bytes image = m.bytes();
  // Header (15 items, 80 bytes), 3 pairs, 3 z values, no measures.
  EXPECT_EQ(image.size(), 80u + 24 + 12);

  std::vector<POINT> pts(3);
  std::vector<int32_t> z(3), mv(3, 77);
  FgShape got{};
  got.points = pts.data();
  got.zvals = z.data();
  got.mvals = mv.data();
  got.capacity = 3;
  Mem in(image);
  ASSERT_EQ(XDRMEM_feature(&got, &in.x), 0);
  EXPECT_EQ(pts[2].x, 50);
  EXPECT_EQ(z[1], 2);
  EXPECT_EQ(mv[0], 0);  // not announced: cleared
  EXPECT_EQ(got.points, pts.data());

  // Too small an array: refused, the stream back where it stood.
  got.capacity = 2;
  Mem in2(image);
  EXPECT_EQ(XDRMEM_feature(&got, &in2.x), -1);
  EXPECT_EQ(XDR_GETPOS(&in2.x), 0u);
  EXPECT_EQ(got.points, pts.data());
}

}  // namespace

namespace {

TEST(XdrRecords, BlobSegmentAndItsPadding) {
  Mem out;
  char data[5] = {'a', 'b', 'c', 'd', 'e'};
  int32_t len = 5, last = 1;
  ASSERT_TRUE(XDR_blob_seg(&out.x, data, sizeof data, &len, &last));
  ASSERT_TRUE(XDR_blob_end(&out.x, len));
  const Bytes image = out.bytes();
  Bytes want = be32({5, 1});
  want.insert(want.end(), {'a', 'b', 'c', 'd', 'e', 0, 0, 0});
  EXPECT_EQ(image, want);

  Mem in(image);
  char got[5] = {};
  int32_t n = 0, flag = 0;
  ASSERT_TRUE(XDR_blob_seg(&in.x, got, sizeof got, &n, &flag));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(std::string(got, 5), "abcde");
  EXPECT_TRUE(XDR_blob_end(&in.x, n));
  EXPECT_EQ(XDR_GETPOS(&in.x), image.size());

  // A segment longer than the room is refused before a byte is stored.
  Mem small(image);
  char tiny[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(XDR_blob_seg(&small.x, tiny, sizeof tiny, &n, &flag));
  EXPECT_EQ(tiny[0], 'x');
  // No length pointer: nothing moves.
  EXPECT_TRUE(XDR_blob_seg(&small.x, nullptr, 0, nullptr, nullptr));
  EXPECT_FALSE(XDR_blob_end(&small.x, -1));
}

}  // namespace
