// The compressed feature codec: the peers' buffers byte for byte, the
// defaults for absent values, the skip flag, buffer sizing, round trips of
// random shapes of every entity type, and damaged buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "protocol/anno.h"
#include "protocol/compressed_feature.h"
#include "protocol/varlong.h"
#include "svrsys/status.h"
#include "testing/feature_fixtures.h"

namespace {

using vak::feature::test::Bytes;
using vak::feature::test::Feature;
using vak::feature::test::mOf;
using vak::feature::test::pointsOf;
using vak::feature::test::shapeOf;
using vak::feature::test::zOf;

// The four layer bits a caller can ask for. Asking for a layer the shape does not have is
// harmless: its content bit stays 0 and no bytes are written, so tests pass kAll for bare points
// and lines too.
constexpr int32_t kAll = VK_LAYER_Z | VK_LAYER_MEASURES | VK_LAYER_ANNOTATION | VK_LAYER_CAD;
constexpr int kDamaged = vak::VK_SHAPE_INTEGRITY_ERROR;

// --- The peers' buffers ------------------------------------------------------------

TEST(CompressedFeature, NilShapeIsEightBytes) {
  // Even with all layers asked for, a nil shape has no body: the length, the content flags and the
  // annotation flags are all zero, and the fixed header is the whole buffer.
  Feature nil;
  nil.set(FG_SHAPE_NIL, {});
  ASSERT_EQ(VKS_feature_compress(&nil.f, kAll), 0);
  EXPECT_EQ(nil.bytes(), Bytes(8, 0));
}

TEST(CompressedFeature, PointIsTenBytes) {
  // The layout the other byte tests build on: bytes 0 to 4 hold the body length as a varLONG
  // padded with zeros, byte 5 the content flags, byte 6 the annotation flags, and the body starts
  // at byte 8. Here the body is two one-byte values, 10 and 20.
  Feature point;
  point.set(FG_SHAPE_POINT, {{10, 20}});
  ASSERT_EQ(VKS_comp_feature_alloc(&point.f, 1, 0, 0), 0);
  ASSERT_EQ(VKS_feature_compress(&point.f, 0), 0);
  EXPECT_EQ(point.bytes(), (Bytes{0x02, 0, 0, 0, 0, 0x00, 0x00, 0, 0x0A, 0x14}));
}

TEST(CompressedFeature, LineCodesTheSecondPointAsDifference) {
  Feature line;
  line.set(FG_SHAPE_LINE, {{100, 100}, {164, 100}});
  ASSERT_EQ(VKS_feature_compress(&line.f, 0), 0);
  const Bytes bytes = line.bytes();
  ASSERT_EQ(bytes.size(), 15u);
  EXPECT_EQ(bytes[0], 0x07);
  // The first byte of a varLONG holds six value bits, with 0x40 as sign and 0x80 for "more
  // follows"; later bytes hold seven bits. So 100 = 36 + 1 * 64 becomes A4 01, and the step of 64
  // in x becomes 80 01. The step of 0 in y takes one byte, which makes a body of 7.
  EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.end()), (Bytes{0xA4, 0x01, 0xA4, 0x01, 0x80, 0x01, 0x00}));
  // The arrays now hold differences; uncompressing gives the points back.
  EXPECT_EQ(pointsOf(line.f.shape), (std::vector<POINT>{{100, 100}, {64, 0}}));
  // Works on the same record: the bytes in the buffer are still intact, and the differences in the
  // arrays are overwritten by the decoded points. A caller who needs the coordinates after
  // compressing has to do this or keep a copy.
  ASSERT_EQ(VKS_feature_uncompress(0, &line.f), 0);
  EXPECT_EQ(pointsOf(line.f.shape), (std::vector<POINT>{{100, 100}, {164, 100}}));
}

TEST(CompressedFeature, ZAndMeasuresFollowThePointsAsDifferences) {
  Feature f;
  // Each array is differenced on its own, starting from its first value. The points give 5, 5, 1,
  // -1; z gives 10, -3 (0A 43); the measures give -1 and 100 - (-1) = 101 (41 A5 01). Minus one is
  // 0x41, the sign bit plus 1.
  f.set(FG_SHAPE_LINE, {{5, 5}, {6, 4}}, {10, 7}, {-1, 100});
  ASSERT_EQ(VKS_feature_compress(&f.f, VK_LAYER_Z | VK_LAYER_MEASURES), 0);
  EXPECT_EQ(f.bytes(),
            (Bytes{0x09, 0, 0, 0, 0, 0x03, 0x00, 0, 0x05, 0x05, 0x01, 0x41, 0x0A, 0x43, 0x41, 0xA5, 0x01}));
}

TEST(CompressedFeature, MaskLeavesOutWhatItDoesNotSelect) {
  Feature f;
  f.set(FG_SHAPE_POINT, {{1, 2}}, {3}, {4});
  // The shape has z, but the mask does not name it, so the value 3 appears nowhere and the content
  // flags are 0x02. The two queries that follow answer from what was compressed, not from the
  // arrays still held by the shape.
  ASSERT_EQ(VKS_feature_compress(&f.f, VK_LAYER_MEASURES), 0);
  EXPECT_EQ(f.bytes(), (Bytes{0x03, 0, 0, 0, 0, 0x02, 0x00, 0, 0x01, 0x02, 0x04}));
  EXPECT_EQ(VKS_comp_feature_has_measure(&f.f), 1);
  EXPECT_EQ(VKS_comp_feature_has_3D(&f.f), 0);
}

TEST(CompressedFeature, BareAnnotationBlock) {
  Feature f;
  f.set(FG_SHAPE_POINT, {{1, 1}});
  // The record comes with defaults: the third coded property is 7 below although the test never
  // sets it. Code that fills a record by hand instead of creating it would produce other bytes.
  ASSERT_EQ(VKS_anno_create(&f.f.anno), 0);
  f.f.anno->int_property_1 = 64;
  f.f.anno->real_property_1 = 1.0;
  ASSERT_EQ(VKS_feature_compress(&f.f, VK_LAYER_ANNOTATION), 0);
  const Bytes b = f.bytes();
  // Header, point pair, two bytes for 64, one byte for each of the other two integer properties,
  // the alignment marker, and four raw doubles. The doubles are not varLONGs, so they take 32
  // bytes whatever they hold.
  ASSERT_EQ(b.size(), 8u + 2 + 2 + 1 + 1 + 1 + 32);
  EXPECT_EQ(b[5], VK_CF_ANNO);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 15), (Bytes{0x80, 0x01, 0x00, 0x07, 0x00}));
  // 1.0 as a little-endian double, then three zero doubles.
  Bytes doubles(32, 0);
  doubles[6] = 0xF0;
  doubles[7] = 0x3F;
  EXPECT_EQ(Bytes(b.begin() + 15, b.end()), doubles);
  EXPECT_EQ(VKS_comp_feature_has_anno(&f.f), 1);
}

TEST(CompressedFeature, AlignmentBlockIsLittleEndianFieldByField) {
  Feature f;
  f.set(FG_SHAPE_POINT, {{1, 1}});
  ASSERT_EQ(VKS_anno_create(&f.f.anno), 0);
  ASSERT_EQ(VKS_anno_alignment_alloc(&f.f.anno->alignment), 0);
  ANNO_ALIGNMENT& al = *f.f.anno->alignment;
  al.alignment_int_1 = 0x01020304;
  al.alignment_shorts_1[0] = 0x0506;
  al.alignment_shorts_2[19] = -2;
  al.alignment_real_2 = -2.0;
  ASSERT_EQ(VKS_feature_compress(&f.f, VK_LAYER_ANNOTATION), 0);
  const Bytes b = f.bytes();
  // The three integer properties keep their defaults here and take one byte each, so the marker is
  // at 13 and the alignment fields start at 14. A property of 64 or more would move all offsets
  // below.
  const size_t at = 8 + 2 + 4;  // the point pair, three properties and the marker
  EXPECT_EQ(b[at - 1], 0x01);
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(Bytes(b.begin() + at + 8, b.begin() + at + 10), (Bytes{0x06, 0x05}));
  // The block is packed: two 4-byte integers, two arrays of twenty shorts at 8 and 48, and two
  // doubles at 88 and 96. Element 19 of the second array is therefore at 48 + 2 * 19 = 86, and the
  // second double ends the block at 104.
  EXPECT_EQ(Bytes(b.begin() + at + 86, b.begin() + at + 88), (Bytes{0xFE, 0xFF}));
  EXPECT_EQ(Bytes(b.begin() + at + 96, b.begin() + at + 104), (Bytes{0, 0, 0, 0, 0, 0, 0, 0xC0}));
}

TEST(CompressedFeature, EmptyCadPartIsNotWritten) {
  Feature f;
  f.set(FG_SHAPE_POINT, {{1, 1}});
  // The CAD record exists but its length is 0. What counts is the length, not the pointer: no flag
  // is set, and the buffer is the same as for a point without any CAD record.
  f.f.cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
  ASSERT_EQ(VKS_feature_compress(&f.f, VK_LAYER_CAD), 0);
  EXPECT_EQ(f.bytes(), (Bytes{0x02, 0, 0, 0, 0, 0x00, 0x00, 0, 0x01, 0x01}));
  EXPECT_EQ(VKS_comp_feature_has_cad(&f.f), 0);
}

// --- Uncompressing ------------------------------------------------------------------

TEST(CompressedFeature, AbsentZReadsZeroAndAbsentMeasuresMinusOne) {
  Feature sent;
  sent.set(FG_SHAPE_LINE, {{1, 1}, {2, 2}, {3, 1}});
  ASSERT_EQ(VKS_feature_compress(&sent.f, kAll), 0);
  Feature got;
  // The receiving arrays start with stale values on purpose. A decoder that merely skipped absent
  // parts would leave the 5s standing, and a reused record would then show the z and measures of
  // the previous row.
  got.set(FG_SHAPE_LINE, {{9, 9}, {9, 9}, {9, 9}}, {5, 5, 5}, {5, 5, 5});
  got.receive(sent.bytes(), 3);
  ASSERT_EQ(VKS_feature_uncompress(0, &got.f), 0);
  EXPECT_EQ(pointsOf(got.f.shape), (std::vector<POINT>{{1, 1}, {2, 2}, {3, 1}}));
  EXPECT_EQ(zOf(got.f.shape), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(mOf(got.f.shape), (std::vector<int32_t>{-1, -1, -1}));
}

TEST(CompressedFeature, SkipFlagLeavesAnnotationAndCadAlone) {
  Feature sent;
  sent.set(FG_SHAPE_POINT, {{7, 8}}, {9}, {10});
  ASSERT_EQ(VKS_anno_create(&sent.f.anno), 0);
  sent.f.anno->int_property_1 = 99;
  sent.f.cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
  sent.f.cad->data = static_cast<unsigned char*>(std::malloc(3));
  std::memcpy(sent.f.cad->data, "abc", 3);
  sent.f.cad->length = sent.f.cad->capacity = 3;
  ASSERT_EQ(VKS_feature_compress(&sent.f, kAll), 0);
  EXPECT_EQ(sent.f.buffer[5], VK_CF_Z | VK_CF_MEASURES | VK_CF_ANNO | VK_CF_CAD);

  Feature got;
  got.receive(sent.bytes(), 1);
  ASSERT_EQ(VKS_anno_create(&got.f.anno), 0);
  // The record has an annotation ready to be filled, so a result of 0 in int_property_1 instead of
  // the sent 99 shows that the flag, not a missing record, kept the block out. Points, z and
  // measures are decoded either way.
  ASSERT_EQ(VKS_feature_uncompress(1, &got.f), 0);
  EXPECT_EQ(pointsOf(got.f.shape), (std::vector<POINT>{{7, 8}}));
  EXPECT_EQ(zOf(got.f.shape), (std::vector<int32_t>{9}));
  EXPECT_EQ(mOf(got.f.shape), (std::vector<int32_t>{10}));
  EXPECT_EQ(got.f.anno->int_property_1, 0);
  EXPECT_EQ(got.f.cad, nullptr);

  // Without the flag, and without an annotation record: the block is passed
  // over and the CAD part is read into a record made for it.
  VKS_anno_free(got.f.anno);
  got.f.anno = nullptr;
  // The same buffer is decoded a second time, which works because uncompressing does not consume
  // it. The two optional parts differ: an annotation needs a record supplied by the caller, while
  // a CAD record is made on demand.
  ASSERT_EQ(VKS_feature_uncompress(0, &got.f), 0);
  ASSERT_NE(got.f.cad, nullptr);
  EXPECT_EQ(Bytes(got.f.cad->data, got.f.cad->data + got.f.cad->length), (Bytes{'a', 'b', 'c'}));
}

TEST(CompressedFeature, TailLocatesAnnotationAndCad) {
  Feature f;
  f.set(FG_SHAPE_LINE, {{1, 1}, {300, 1}}, {1, 2});
  ASSERT_EQ(VKS_anno_create(&f.f.anno), 0);
  ASSERT_EQ(VKS_feature_compress(&f.f, kAll), 0);
  const unsigned char* tail = nullptr;
  int32_t length = -1;
  ASSERT_EQ(VKS_get_compressed_anno_cad(&f.f, &tail, &length), 0);
  // The tail begins where z ends. The point values are 1, 1, 299 and 0, where 299 is past 63 and
  // so takes two bytes, and the z values 1 and 1 take one each.
  EXPECT_EQ(tail, f.f.buffer + 8 + 1 + 1 + 2 + 1 + 1 + 1);
  EXPECT_EQ(length, 1 + 1 + 1 + 1 + 32);

  Feature plain;
  plain.set(FG_SHAPE_POINT, {{1, 1}});
  ASSERT_EQ(VKS_feature_compress(&plain.f, kAll), 0);
  // The tail and length still hold the answer for the first feature, so the null and 0 checked
  // next prove that the call clears its outputs when there is neither annotation nor CAD, and
  // still reports success.
  ASSERT_EQ(VKS_get_compressed_anno_cad(&plain.f, &tail, &length), 0);
  EXPECT_EQ(tail, nullptr);
  EXPECT_EQ(length, 0);
}

TEST(CompressedFeature, NotTransmittedFieldsOfAnArea) {
  Feature f;
  f.set(FG_SHAPE_AREA, {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}});
  // These fields are not in the buffer and have to be worked out from the points. The ring is a
  // square of side 10, giving area 100 and perimeter 40; without measures the minimum measure is
  // -1, the value for "absent".
  ASSERT_EQ(VKS_calc_notransmit_fields(&f.f), 0);
  EXPECT_DOUBLE_EQ(f.f.shape.area, 100.0);
  EXPECT_DOUBLE_EQ(f.f.shape.length, 40.0);
  EXPECT_EQ(f.f.shape.envelope.minx, 10);
  EXPECT_EQ(f.f.shape.envelope.maxy, 20);
  EXPECT_EQ(f.f.shape.mmin, -1);
  EXPECT_TRUE(FgsShapeIsExtentFlagSet(&f.f.shape) && FgsShapeIsAreaFlagSet(&f.f.shape) &&
              FgsShapeIsLengthFlagSet(&f.f.shape));
}

// --- Sizing ----------------------------------------------------------------------------

TEST(CompressedFeature, BufferSizes) {
  struct Case {
    int32_t n;
    int32_t mask;
    int32_t expected;
  };
  // The first three sizes fit 500 + 10 n, plus 250 + 5 n for z and the same again for measures:
  // ten points with z give 600 + 300 = 900. A point needs at most ten bytes, as its two varLONGs
  // take up to five each.
  for (const Case& c : std::vector<Case>{{10, 0, 600},
                                         {10, VK_LAYER_Z, 900},
                                         {10, VK_LAYER_Z | VK_LAYER_MEASURES, 1200},
                                         {0, VK_LAYER_ANNOTATION | VK_LAYER_CAD, 572}}) {
    Feature f;
    ASSERT_EQ(VKS_comp_feature_alloc(&f.f, c.n, c.mask, 1), 0);
    EXPECT_EQ(f.f.buffer_size, c.expected) << c.n << " " << c.mask;
    EXPECT_GE(f.f.shape.capacity, c.n);
    EXPECT_EQ(f.f.shape.zvals != nullptr, (c.mask & VK_LAYER_Z) != 0);
    // Enough for the worst case already: nothing changes.
    unsigned char* before = f.f.buffer;
    // Room is judged by the worst case for the points, without the reserve included in the first
    // size. One point more therefore fits, and the buffer must keep its address as well as its
    // size.
    ASSERT_EQ(VKS_comp_feature_alloc(&f.f, c.n + 1, c.mask, 0), 0);
    EXPECT_EQ(f.f.buffer, before);
    EXPECT_EQ(f.f.buffer_size, c.expected);
  }
  // In this call n is a number of bytes, not of points: 100 bytes become 600, and z or measures
  // add a flat 250 each, since their values are already part of the given size.
  for (const Case& c : std::vector<Case>{{100, 0, 600},
                                         {100, VK_LAYER_Z, 850},
                                         {100, VK_LAYER_Z | VK_LAYER_MEASURES, 1100},
                                         {100, VK_LAYER_MEASURES, 850}}) {
    Feature f;
    ASSERT_EQ(VKS_comp_feature_alloc_by_size(&f.f, c.mask, c.n), 0);
    EXPECT_EQ(f.f.buffer_size, c.expected) << c.mask;
    // Asks for exactly the size already there. If the reserve were added before the comparison,
    // repeated calls with the current size would make the buffer grow without end.
    ASSERT_EQ(VKS_comp_feature_alloc_by_size(&f.f, c.mask, c.expected), 0);
    EXPECT_EQ(f.f.buffer_size, c.expected);
  }
  Feature f;
  EXPECT_EQ(VKS_comp_feature_alloc(&f.f, -1, 0, 1), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VKS_comp_feature_alloc_by_size(&f.f, 0, -1), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VKS_comp_feature_alloc(nullptr, 1, 0, 1), vak::VK_INVALID_POINTER);
}

TEST(CompressedFeature, CompressGrowsABufferTooSmallForThePoints) {
  Feature f;
  std::vector<POINT> points;
  // The steps of about a million need three bytes per value, so 999 points take 6 bytes each and
  // the first takes 5 + 1: a body of 6000 bytes against a buffer of 501. The largest y is
  // 998983018, so no coordinate overflows.
  for (int32_t i = 0; i < 1000; ++i) points.push_back({2000000000 - i * 1000003, 1 + i * 999983});
  f.set(FG_SHAPE_LINE, points);
  ASSERT_EQ(VKS_comp_feature_alloc_by_size(&f.f, 0, 1), 0);  // 501 bytes: far too small
  ASSERT_EQ(VKS_feature_compress(&f.f, 0), 0);
  EXPECT_GE(f.f.buffer_size, VKS_get_compressed_buffer_size(&f.f));
  ASSERT_EQ(VKS_feature_uncompress(0, &f.f), 0);
  EXPECT_EQ(pointsOf(f.f.shape), points);
}

TEST(CompressedFeature, FreeEmptiesTheRecord) {
  Feature f;
  f.set(FG_SHAPE_POINT, {{1, 1}}, {1});
  ASSERT_EQ(VKS_anno_create(&f.f.anno), 0);
  ASSERT_EQ(VKS_feature_compress(&f.f, kAll), 0);
  // Counts and pointers are cleared together, which leaves a record that can be queried again: the
  // annotation query below finds no buffer and answers 0 instead of reading the freed one.
  ASSERT_EQ(VKS_comp_feature_free(&f.f), 0);
  EXPECT_EQ(f.f.shape.num_points, 0);
  EXPECT_EQ(f.f.buffer_size, 0);
  EXPECT_EQ(f.f.buffer, nullptr);
  EXPECT_EQ(f.f.anno, nullptr);
  EXPECT_EQ(f.f.shape.points, nullptr);
  EXPECT_EQ(f.f.shape.zvals, nullptr);
  EXPECT_EQ(VKS_comp_feature_has_anno(&f.f), 0);
  EXPECT_EQ(VKS_comp_feature_has_3D(nullptr), 0);
}

// --- Round trips of random shapes ------------------------------------------------------

class ShapeMaker {
 public:
  explicit ShapeMaker(uint32_t seed) : rng_(seed) {}

  // A coordinate near 1, near 2^31 - 1, or anywhere between.
  int32_t coordinate() {
    switch (rng_() % 3) {
      case 0:
        return 1 + static_cast<int32_t>(rng_() % 1000);
      case 1:
        return INT32_MAX - static_cast<int32_t>(rng_() % 1000);
      default:
        return 1 + static_cast<int32_t>(rng_() % static_cast<uint32_t>(INT32_MAX));
    }
  }
  POINT point() { return {coordinate(), coordinate()}; }
  int32_t any() { return static_cast<int32_t>(rng_()); }
  // The result lies in 0 to n - 1; n must not be 0, as it is the divisor.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // Points of a valid shape of the entity: parts separated by (-1, 0), area
  // rings closed.
  std::vector<POINT> points(int16_t entity) {
    const int kind = entity & 0xff;
    const bool multi = (entity & FG_SHAPE_MULTIPART) != 0;
    // The low byte of the entity gives the kind and a separate bit says multipart. Multipart
    // shapes get 2 to 4 parts, so at least one separator occurs in multipart lines and areas.
    // Multipoints have none: each point is a part.
    const int parts = multi ? 2 + static_cast<int>(below(3)) : 1;
    std::vector<POINT> out;
    if (kind == FG_SHAPE_NIL) return out;
    if (kind == FG_SHAPE_POINT) {
      for (int i = 0; i < parts; ++i) out.push_back(point());
      return out;
    }
    for (int part = 0; part < parts; ++part) {
      if (part > 0) out.push_back({-1, 0});
      if (kind == FG_SHAPE_AREA) {
        const POINT a = point();
        const int32_t d = 1 + static_cast<int32_t>(below(1000000));
        // The side goes left or down when going right or up would pass INT32_MAX. With a.x =
        // INT32_MAX - 5 and d = 10, x2 is INT32_MAX - 15. Comparing with INT32_MAX - d keeps the
        // test itself from overflowing. Flipping one axis reverses the direction of the ring, so
        // both directions occur.
        const int32_t x2 = a.x > INT32_MAX - d ? a.x - d : a.x + d;
        const int32_t y2 = a.y > INT32_MAX - d ? a.y - d : a.y + d;
        out.insert(out.end(), {a, {x2, a.y}, {x2, y2}, {a.x, y2}, a});
      } else {
        const int n = 2 + static_cast<int>(below(20));
        for (int i = 0; i < n; ++i) out.push_back(point());
      }
    }
    return out;
  }

  std::vector<int32_t> values(size_t n, bool measures) {
    std::vector<int32_t> v(n);
    // About a quarter of the measures are -1, the mark for "no measure", so that absent values are
    // mixed with real ones inside one array. The others may be any 32-bit number, negative ones
    // included.
    for (int32_t& x : v) x = measures && below(4) == 0 ? -1 : any();
    return v;
  }

  vak::geometry::ShapePtr annoShape(int16_t entity) {
    const std::vector<POINT> p = points(entity);
    return shapeOf(entity, p, below(2) ? values(p.size(), false) : std::vector<int32_t>{},
                   below(2) ? values(p.size(), true) : std::vector<int32_t>{});
  }

 private:
  std::mt19937 rng_;
};

constexpr int16_t kEntities[] = {
    FG_SHAPE_NIL,       FG_SHAPE_POINT,       FG_SHAPE_MULTIPOINT,       FG_SHAPE_LINE,
    FG_SHAPE_MULTILINE, FG_SHAPE_SIMPLE_LINE, FG_SHAPE_MULTISIMPLE_LINE, FG_SHAPE_AREA,
    FG_SHAPE_MULTIAREA};

void expectSameShape(const FgShape& a, const FgShape& b, const std::string& what) {
  EXPECT_EQ(a.entity, b.entity) << what;
  EXPECT_EQ(pointsOf(a), pointsOf(b)) << what;
  EXPECT_EQ(zOf(a), zOf(b)) << what;
  EXPECT_EQ(mOf(a), mOf(b)) << what;
}

// Runs 9 entities with 16 combinations of parts, 6 times each: 864 trials. The bits of extras
// select z, measures, annotation and CAD, so extras 5 means z and annotation. The label carries
// the numbers needed to find a failing trial.
TEST(CompressedFeature, RandomShapesRoundTripExactly) {
  ShapeMaker make(4160);
  int trial = 0;
  for (int16_t entity : kEntities) {
    for (int extras = 0; extras < 16; ++extras) {
      for (int repeat = 0; repeat < 6; ++repeat, ++trial) {
        const std::string what = "entity " + std::to_string(entity) + " extras " + std::to_string(extras) +
                                 " trial " + std::to_string(trial);
        const bool z = extras & 1, m = extras & 2, anno = extras & 4, cad = extras & 8;
        const std::vector<POINT> points = make.points(entity);
        const std::vector<int32_t> zs = z ? make.values(points.size(), false) : std::vector<int32_t>{};
        const std::vector<int32_t> ms = m ? make.values(points.size(), true) : std::vector<int32_t>{};
        Feature sent;
        sent.set(entity, points, zs, ms);
        if (anno) {
          ASSERT_EQ(VKS_anno_create(&sent.f.anno), 0);
          ANNO& a = *sent.f.anno;
          a.int_property_1 = make.any();
          a.int_property_2 = make.any();
          a.real_property_3 = -123.25;
          a.real_property_4 = 1e300;
          if (make.below(2)) {
            ASSERT_EQ(VKS_anno_alignment_alloc(&a.alignment), 0);
            a.alignment->alignment_int_2 = make.any();
            a.alignment->alignment_shorts_1[make.below(20)] = static_cast<int16_t>(make.any());
            a.alignment->alignment_real_1 = 0.1;
          }
          if (make.below(2)) {
            ASSERT_EQ(VKS_anno_set_leader(&a, make.annoShape(FG_SHAPE_LINE).get()), 0);
          }
          if (make.below(2)) {
            ASSERT_EQ(VKS_anno_set_placement(&a, make.annoShape(FG_SHAPE_AREA).get()), 0);
          }
        }
        Bytes cad_bytes;
        if (cad) {
          // Between 1 and 200 bytes and never 0, because an empty CAD part is not written and the
          // has_cad check further down would then fail.
          cad_bytes.resize(1 + make.below(200));
          for (uint8_t& b : cad_bytes) b = static_cast<uint8_t>(make.any());
          sent.f.cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
          sent.f.cad->data = static_cast<unsigned char*>(std::malloc(cad_bytes.size()));
          std::memcpy(sent.f.cad->data, cad_bytes.data(), cad_bytes.size());
          sent.f.cad->length = sent.f.cad->capacity = static_cast<int32_t>(cad_bytes.size());
        }
        // The reference copy is made before compressing, which rewrites arrays in place. Comparing
        // with the sent record afterwards could compare with differences instead of the original
        // values.
        ANNO* original_anno = nullptr;
        if (anno) {
          ASSERT_EQ(VKS_anno_create(&original_anno), 0);
          ASSERT_EQ(VKS_anno_copy(sent.f.anno, original_anno), 0);
        }

        ASSERT_EQ(VKS_comp_feature_alloc(&sent.f, static_cast<int32_t>(points.size()), kAll, 0), 0);
        ASSERT_EQ(VKS_feature_compress(&sent.f, kAll), 0) << what;
        // Tests the array and not the z bit of extras: a nil shape has no points, so its z array
        // is empty even when z was selected.
        EXPECT_EQ(VKS_comp_feature_has_3D(&sent.f), zs.empty() ? 0 : 1);
        EXPECT_EQ(VKS_comp_feature_has_cad(&sent.f), cad ? 1 : 0);

        // As the channel delivers it: the bytes and the point count.
        Feature got;
        // The point count has to be passed beside the bytes, as the header has only the body
        // length and flags. Without it the decoder cannot tell where points end and z begins.
        got.receive(sent.bytes(), static_cast<int32_t>(points.size()));
        got.f.shape.entity = entity;  // travels beside the buffer
        if (anno) {
          ASSERT_EQ(VKS_anno_create(&got.f.anno), 0);
        }
        ASSERT_EQ(VKS_feature_uncompress(0, &got.f), 0) << what;
        EXPECT_EQ(pointsOf(got.f.shape), points) << what;
        EXPECT_EQ(zOf(got.f.shape), zs) << what;
        EXPECT_EQ(mOf(got.f.shape), ms) << what;
        if (anno) {
          const ANNO& a = *got.f.anno;
          const ANNO& o = *original_anno;
          EXPECT_EQ(a.int_property_1, o.int_property_1);
          EXPECT_EQ(a.int_property_2, o.int_property_2);
          EXPECT_EQ(a.int_property_3, o.int_property_3);
          // Compares the four doubles bit by bit in one go, which relies on them lying next to
          // each other in the record. Values such as -123.25 and 1e300 must arrive unrounded.
          EXPECT_EQ(std::memcmp(&a.real_property_1, &o.real_property_1, 4 * sizeof(double)), 0);
          ASSERT_EQ(a.alignment != nullptr, o.alignment != nullptr) << what;
          if (a.alignment) {
            EXPECT_EQ(std::memcmp(a.alignment, o.alignment, sizeof(ANNO_ALIGNMENT)), 0);
          }
          ASSERT_EQ(a.leader != nullptr, o.leader != nullptr) << what;
          if (a.leader) expectSameShape(*a.leader, *o.leader, what + " leader");
          ASSERT_EQ(a.placement != nullptr, o.placement != nullptr) << what;
          if (a.placement) expectSameShape(*a.placement, *o.placement, what + " placement");
          VKS_anno_free(original_anno);
        }
        if (cad) {
          ASSERT_NE(got.f.cad, nullptr);
          EXPECT_EQ(Bytes(got.f.cad->data, got.f.cad->data + got.f.cad->length), cad_bytes) << what;
        }
        // The sender's own arrays hold differences until it uncompresses.
        ASSERT_EQ(VKS_feature_uncompress(0, &sent.f), 0);
        EXPECT_EQ(pointsOf(sent.f.shape), points) << what;
      }
    }
  }
}

// --- Damaged buffers ---------------------------------------------------------------------

// A buffer with every part: z, measures, annotation (alignment, leader with
// z and measures, placement) and CAD.
Bytes fullBuffer(int32_t& num_points) {
  // The checks in here are EXPECT and not ASSERT because a failing ASSERT returns without a value,
  // which a function returning Bytes cannot do.
  Feature f;
  // At the separator, z is 0 and the measure -1. The x after it is INT32_MAX, and its distance
  // from -1 is 2^31, one more than a 32-bit integer holds, so the intact buffer also covers that
  // edge.
  f.set(FG_SHAPE_MULTILINE, {{1, 2}, {3000, 4}, {-1, 0}, {INT32_MAX, 6}, {7, 8}}, {1, 2, 0, 3, 4},
        {-1, 5, -1, 6, 7});
  EXPECT_EQ(VKS_anno_create(&f.f.anno), 0);
  EXPECT_EQ(VKS_anno_alignment_alloc(&f.f.anno->alignment), 0);
  EXPECT_EQ(VKS_anno_set_leader(f.f.anno, shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 9}}, {3, 4}, {5, 6}).get()), 0);
  EXPECT_EQ(VKS_anno_set_placement(f.f.anno, shapeOf(FG_SHAPE_POINT, {{5, 5}}).get()), 0);
  f.f.cad = static_cast<CAD_DATA*>(std::calloc(1, sizeof(CAD_DATA)));
  f.f.cad->data = static_cast<unsigned char*>(std::malloc(4));
  std::memcpy(f.f.cad->data, "CAD!", 4);
  f.f.cad->length = f.f.cad->capacity = 4;
  EXPECT_EQ(VKS_feature_compress(&f.f, kAll), 0);
  num_points = 5;
  return f.bytes();
}

// Rewrites the body length in the header.
void setBodyLength(Bytes& b, int32_t body) {
  // All five length bytes are cleared first, since a shorter code leaves the rest untouched:
  // writing 7 over A4 01 has to give 07 00 and not 07 01.
  std::fill(b.begin(), b.begin() + 5, 0);
  VKS_encode_varLONG(body, b.data());
}

int uncompressBytes(const Bytes& bytes, int32_t num_points, bool with_anno = true) {
  Feature got;
  got.receive(bytes, num_points);
  // Sets the buffer size to the received bytes, so that a length reaching one byte further is
  // already outside. with_anno chooses between the two ways through the annotation block, storing
  // it or passing over it, and both need their own bounds checks.
  got.f.buffer_size = static_cast<int32_t>(bytes.size());  // exactly what arrived
  if (with_anno) {
    EXPECT_EQ(VKS_anno_create(&got.f.anno), 0);
  }
  return VKS_feature_uncompress(0, &got.f);
}

TEST(CompressedFeatureDamage, EveryShortenedBodyIsRefused) {
  int32_t n = 0;
  const Bytes full = fullBuffer(n);
  // The intact buffer must be accepted both ways first; otherwise the refusals below could come
  // from a bad sample rather than from the cut.
  ASSERT_EQ(uncompressBytes(full, n), 0);
  ASSERT_EQ(uncompressBytes(full, n, false), 0);
  // The cuts run from an empty body to one byte short of the full one. The header length is
  // adjusted to match and the flags still promise all parts, so a cut is noticed only while
  // decoding the parts themselves.
  for (size_t body = 0; body + 8 < full.size(); ++body) {
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(8 + body));
    setBodyLength(cut, static_cast<int32_t>(body));
    EXPECT_EQ(uncompressBytes(cut, n), kDamaged) << body;
    EXPECT_EQ(uncompressBytes(cut, n, false), kDamaged) << body;
  }
}

TEST(CompressedFeatureDamage, DamagedHeadersAndCounts) {
  int32_t n = 0;
  const Bytes full = fullBuffer(n);
  const size_t body = full.size() - 8;
  // Offsets inside the annotation block: behind the points, z and measures.
  Feature probe;
  probe.receive(full, n);
  const unsigned char* tail = nullptr;
  int32_t tail_length = 0;
  ASSERT_EQ(VKS_get_compressed_anno_cad(&probe.f, &tail, &tail_length), 0);
  const size_t anno_at = static_cast<size_t>(tail - probe.f.buffer);

  struct Case {
    const char* name;
    std::function<void(Bytes&, int32_t&)> damage;
  };
  // One change per case. A body of n bytes cannot hold n points, as each takes at least two. 0x80
  // and 0x40 are the "more follows" and sign bits of the flag bytes. The last case hits the CAD
  // length, one byte in front of the four data bytes, and turns 4 into 63.
  const std::vector<Case> cases = {
      {"body beyond the buffer",
       [&](Bytes& b, int32_t&) { setBodyLength(b, static_cast<int32_t>(body + 1)); }},
      {"negative body", [](Bytes& b, int32_t&) { setBodyLength(b, -1); }},
      {"body varLONG over five bytes", [](Bytes& b, int32_t&) { std::fill(b.begin(), b.begin() + 5, 0x80); }},
      {"multi-byte content flags", [](Bytes& b, int32_t&) { b[5] |= 0x80; }},
      {"negative annotation flags", [](Bytes& b, int32_t&) { b[6] |= 0x40; }},
      {"point count beyond the body", [&](Bytes&, int32_t& count) { count = static_cast<int32_t>(body); }},
      {"huge point count", [](Bytes&, int32_t& count) { count = INT32_MAX; }},
      {"negative point count", [](Bytes&, int32_t& count) { count = -1; }},
      {"point varLONG over five bytes",
       [](Bytes& b, int32_t&) { std::fill(b.begin() + 8, b.begin() + 14, 0xFF); }},
      {"alignment marker 2", [&](Bytes& b, int32_t&) { b[anno_at + 3] = 2; }},
      {"leader count huge",
       [&](Bytes& b, int32_t&) {
         // marker 1, 104 + 32 raw bytes, then the leader's type and count.
         const size_t at = anno_at + 4 + 104 + 32 + 1;
         // BF 7F decodes to 63 + 127 * 64 = 8191, far more than the rest of the body could supply.
         b[at] = 0xBF;  // a 2-byte count where one byte stood: the rest no longer fits
         b[at + 1] = 0x7F;
       }},
      {"CAD length beyond the body", [&](Bytes& b, int32_t&) { b[b.size() - 5] = 0x3F; }},
  };
  for (const Case& c : cases) {
    Bytes damaged = full;
    int32_t count = n;
    c.damage(damaged, count);
    EXPECT_EQ(uncompressBytes(damaged, count), kDamaged) << c.name;
  }

  // The size and tail queries refuse a damaged header alike.
  Bytes over = full;
  setBodyLength(over, static_cast<int32_t>(body + 1));
  Feature f;
  f.receive(over, n);
  f.f.buffer_size = static_cast<int32_t>(over.size());
  // The size and the status share one return value, so callers must check for the error code
  // before using the result as a size.
  EXPECT_EQ(VKS_get_compressed_buffer_size(&f.f), kDamaged);
  EXPECT_EQ(VKS_get_compressed_anno_cad(&f.f, &tail, &tail_length), kDamaged);
  EXPECT_EQ(tail, nullptr);
  // The header is made valid again and the count is now the only thing wrong, so this refusal
  // comes from the count. Doubling INT32_MAX in 32 bits would overflow, which the bounds check
  // must not fall for.
  f.f.shape.num_points = INT32_MAX;
  setBodyLength(over, static_cast<int32_t>(body));
  std::memcpy(f.f.buffer, over.data(), 8);
  EXPECT_EQ(VKS_get_compressed_anno_cad(&f.f, &tail, &tail_length), kDamaged);
}

TEST(CompressedFeatureDamage, RandomCorruptionNeverReadsOutside) {
  int32_t n = 0;
  const Bytes full = fullBuffer(n);
  std::mt19937 rng(161);
  for (int i = 0; i < 3000; ++i) {
    Bytes b = full;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // Any byte can be hit, header included, and the new value may equal the old one or change a
    // coordinate only. That is why 0 is accepted beside the integrity error: such a buffer is
    // still well formed.
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    const int rc = uncompressBytes(b, n, (i & 1) != 0);
    EXPECT_TRUE(rc == 0 || rc == kDamaged) << rc;
  }
}

TEST(CompressedFeature, InitializedCadPartIsEmpty) {
  unsigned char byte = 7;
  // The data pointer refers to a local variable, so the call must drop it without freeing it. It
  // is meant for fresh records; on one that owns its data the memory would be lost.
  CAD_DATA cad{3, 9, 9, &byte};
  EXPECT_EQ(VKS_initialize_cad(&cad), 0);
  EXPECT_EQ(cad.reserved, 0);
  EXPECT_EQ(cad.length, 0);
  EXPECT_EQ(cad.capacity, 0);
  EXPECT_EQ(cad.data, nullptr);
  EXPECT_EQ(VKS_initialize_cad(nullptr), -65);
}

}  // namespace
