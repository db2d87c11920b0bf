/*
 * Checks segment intersection in the plane and in space, and the comparators that order points and
 * segments. The intersection calls return 0 for no contact, 1 for contact at one point and 2 for
 * collinear segments that share at least a point. The caller passes an output point, which the
 * tests prefill with -9 so that an unwanted write shows. Tables drive the planar tests, and each
 * failure prints the row's description.
 */
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "test_shapes.h"

namespace {

using namespace vak::geometry;

TEST(LinSect, Cases) {
  struct Case {
    const char* what;
    POINT a[2], b[2];
    // Direction decides between 1 and 2, not the size of the contact: segments sharing only (10,
    // 0) give 2 when collinear, but 1 when one turns off at a right angle.
    int result;
    // Read only for rows whose result is 1; the others carry {0, 0} as filler.
    POINT at;
  } cases[] = {
      {"crossing", {{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, 1, {5, 5}},
      {"collinear overlap", {{0, 0}, {10, 0}}, {{5, 0}, {20, 0}}, 2, {0, 0}},
      {"collinear apart", {{0, 0}, {10, 0}}, {{11, 0}, {20, 0}}, 0, {0, 0}},
      {"collinear touching ends", {{0, 0}, {10, 0}}, {{10, 0}, {20, 0}}, 2, {0, 0}},
      {"touching at an end", {{0, 0}, {10, 0}}, {{10, 0}, {10, 5}}, 1, {10, 0}},
      {"parallel", {{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, 0, {0, 0}},
      // The lines meet at (10, 0.5), half a unit beyond b's end; the rounded
      // point (10, 1) lies in both boxes.
      {"near miss within rounding", {{0, 0}, {20, 1}}, {{10, 5}, {10, 1}}, 1, {10, 1}},
      {"miss by a unit", {{0, 0}, {20, 0}}, {{10, 5}, {10, 1}}, 0, {0, 0}},
      {"far miss", {{0, 0}, {10, 0}}, {{20, 5}, {20, 1}}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    POINT out{-9, -9};
    EXPECT_EQ(FgsLinSect(c.a, c.b, &out), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(out, c.at) << c.what;
    }
    // A collinear overlap has no single meeting point, so the output must keep its prefilled
    // values.
    if (c.result == 2) {
      EXPECT_EQ(out, (POINT{-9, -9})) << c.what;
    }
  }
}

TEST(LinSect, CrossingAtANegativeCoordinateLeavesOutAlone) {
  const POINT a[2] = {{10, 10}, {20, 20}};  // y = x
  const POINT b[2] = {{10, 12}, {20, 23}};  // y = 1.1 x + 1: the lines meet at x = -10
  // The lines meet at (-10, -10), so a stray write would differ from this prefill.
  POINT out{-9, -9};
  EXPECT_EQ(FgsLinSect(a, b, &out), 0);
  EXPECT_EQ(out, (POINT{-9, -9}));
}

// Side and contact tests decide on exact products at every coordinate: the
// segments below leave a common point in directions whose cross product is
// +-1 while the products themselves are near 1e16 (past the 2^53 that doubles
// hold) or near 2^62.
TEST(LinSect, NearlyParallelSegmentsAtLargeCoordinates) {
  struct Case {
    const char* what;
    POINT a[2], b[2];
    // In the first row, with n = 99999998, the arms are (n + 1, n) and (n, n - 1), so the cross
    // product is (n + 1)(n - 1) - n * n = -1.
    int side;  // sign of FgsPointSide(a0, a1, b1)
    int test;  // FgsLinSectTest
    int sect;  // FgsLinSect
  } cases[] = {
      {"arms of 1e8 from a shared end",
       {{1000, 1000}, {100000999, 100000998}},
       {{1000, 1000}, {100000998, 100000997}},
       -1,
       1,
       1},
      {"arms of 2^31 from a shared end",
       {{0, 0}, {2147483646, 2147483645}},
       {{0, 0}, {2147483645, 2147483644}},
       -1,
       1,
       1},
      {"an end on a long side",
       {{0, 0}, {2147483646, 2147483644}},
       {{1073741823, 1073741822}, {2, 2}},
       1,
       1,
       1},
      {"truly collinear at 2^31",
       {{0, 0}, {2147483646, 2147483646}},
       {{2, 2}, {1073741823, 1073741823}},
       0,
       2,
       2},
      {"a unit apart, parallel",
       {{0, 0}, {2000000000, 1000000000}},
       {{0, 1}, {2000000000, 1000000001}},
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    const double side = FgsPointSide(&c.a[0], &c.a[1], &c.b[1]);
    // Reduces the double to -1, 0 or 1, as only its sign is specified here.
    EXPECT_EQ((side > 0) - (side < 0), c.side) << c.what;
    EXPECT_EQ(FgsLinSectTest(c.a, c.b), c.test) << c.what;
    POINT out{-9, -9};
    EXPECT_EQ(FgsLinSect(c.a, c.b, &out), c.sect) << c.what;
  }
}

TEST(LinSect3D, Cases) {
  int32_t out[3] = {-9, -9, -9};
  const int32_t a[6] = {0, 0, 5, 10, 10, 5};
  const int32_t b7[6] = {0, 10, 7, 10, 0, 7};
  // Seen from above the segments cross at (5, 5), but their heights there are 5 and 7.
  EXPECT_EQ(FgsLinSect3D(a, b7, out), 0);
  const int32_t b5[6] = {0, 10, 5, 10, 0, 5};
  EXPECT_EQ(FgsLinSect3D(a, b5, out), 1);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 5);
  // One vertical plane (y = 3): a level segment and a sloping one.
  const int32_t level[6] = {0, 3, 4, 10, 3, 4};
  const int32_t slope[6] = {0, 3, 0, 10, 3, 10};
  // Both lie over the same line in plan, so height must decide: the slope has z = x and reaches
  // the level 4 at x = 4.
  EXPECT_EQ(FgsLinSect3D(level, slope, out), 1);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 4);
  // Collinear in space.
  const int32_t along[6] = {5, 3, 4, 20, 3, 4};
  EXPECT_EQ(FgsLinSect3D(level, along, out), 2);
}

TEST(PointOrder, Comparators) {
  const POINT p[] = {{1, 5}, {1, 7}, {2, 0}, {1, 9}};
  EXPECT_EQ(FgsPComp(&p[0], &p[1]), -1);
  // x decides before y: 2 > 1 although 0 < 9.
  EXPECT_EQ(FgsPComp(&p[2], &p[3]), 1);
  EXPECT_EQ(FgsPComp(&p[0], &p[0]), 0);
  const POINT s1[2] = {{0, 0}, {5, 5}};
  const POINT s2[2] = {{9, 9}, {5, 6}};
  EXPECT_EQ(FgsLBComp(s1, s2), -1);
  EXPECT_EQ(FgsLFComp(s1, s2), -1);
  EXPECT_EQ(FgsLFComp(s2, s1), 1);

  std::vector<FgsWeightedSegment> w = {{{0, 0}, {1, 1}, 0.5}, {{0, 0}, {1, 1}, 2.0}, {{0, 0}, {1, 1}, 1.0}};
  // Sorts by descending key; the points are identical, so the key alone sets the order.
  std::qsort(w.data(), w.size(), sizeof w[0], FgsVComp);
  EXPECT_EQ(w[0].key, 2.0);
  EXPECT_EQ(w[1].key, 1.0);
  EXPECT_EQ(w[2].key, 0.5);

  const FgsPoint3M q[] = {{1, 1, 1, 1}, {1, 1, 1, 2}, {1, 1, 0, 9}};
  EXPECT_EQ(FgsPComp3M(&q[0], &q[1]), -1);
  // The third value outranks the fourth: 1 > 0 decides although 1 < 9.
  EXPECT_EQ(FgsPComp3M(&q[0], &q[2]), 1);
  const FgsPoint3M seg1[2] = {{0, 0, 0, 0}, {5, 5, 0, 0}};
  const FgsPoint3M seg2[2] = {{0, 0, 0, 0}, {5, 5, 1, 0}};
  // The first points are equal, so the result comes from the second points, which differ only in
  // their third value.
  EXPECT_EQ(FgsLF3MComp(seg1, seg2), -1);
  EXPECT_EQ(FgsLB3MComp(seg2, seg1), 1);
}

}  // namespace
