/*
 * Checks the conversion between plane doubles and int32 system values, which is (v - f) * u + 0.5
 * cut to an integer one way and s / u + f the other, for origin f and units u. It goes from single
 * values to point arrays and envelopes, and ends with round trips over many values.
 * FgsValueToPlane needs the rounding step and its half, so FgsCalcCRound and then FgsCalcHalfSU
 * run first. The truncation switch is process-wide and changes the results of every later
 * conversion to plane while it is set.
 */
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "test_shapes.h"

namespace {

using namespace vak::geometry;

// Sets the process-wide switch for one test and clears it after.
struct TruncationSwitch {
  // Must be held in a named local: a temporary would clear the switch again at the end of its own
  // statement. The destructor also runs when an ASSERT leaves the test early. It writes 0 rather
  // than the former value, so two of these must not be nested.
  TruncationSwitch() { FgGlobalCoordinateTruncationFlag = 1; }
  ~TruncationSwitch() { FgGlobalCoordinateTruncationFlag = 0; }
};

TEST(Units, ValueToSystem) {
  struct Case {
    double v;
    int rc;
    int32_t s;
  } cases[] = {
      {10.0, FG_SUCCESS, 0},
      {9.999, FG_COORD_OUT_OF_BOUNDS, 0},
      {10.0014, FG_SUCCESS, 1},
      {10.0016, FG_SUCCESS, 2},
      {std::numeric_limits<double>::quiet_NaN(), FG_SUCCESS, -1},
      {std::numeric_limits<double>::infinity(), FG_COORD_OUT_OF_BOUNDS, 0},
  };
  for (const Case& c : cases) {
    // The preset value shows that a failed conversion leaves the output alone. NaN is no failure:
    // it succeeds and stores -1.
    int32_t s = 12345;
    EXPECT_EQ(FgsValueToSystem(10.0, 1000.0, c.v, &s), c.rc) << c.v;
    EXPECT_EQ(s, c.rc == FG_SUCCESS ? c.s : 12345) << c.v;
  }
}

TEST(Units, UpperBoundIsExact) {
  int32_t s = 0;
  EXPECT_EQ(FgsValueToSystem(0.0, 1.0, 2147483646.5, &s), FG_SUCCESS);  // d = 2147483647.0
  EXPECT_EQ(s, 2147483647);
  // The next double lifts the sum just over 2147483647.0, and it is refused, not cut back to the
  // limit.
  const double above = std::nextafter(2147483646.5, 1e300);
  EXPECT_EQ(FgsValueToSystem(0.0, 1.0, above, &s), FG_COORD_OUT_OF_BOUNDS);
}

TEST(Units, ValueToPlane) {
  double v = 0;
  EXPECT_EQ(FgsValueToPlane(5, 10, 0.1, 0.05, -1, &v), FG_SUCCESS);
  EXPECT_TRUE(std::isnan(v));
  FgsValueToPlane(0, 1000, 0.001, 0.0005, 123456, &v);
  EXPECT_DOUBLE_EQ(v, 123.456);
  FgsValueToPlane(0, 3, 0.1, 0.05, 1, &v);
  EXPECT_DOUBLE_EQ(v, 1.0 / 3.0);
  // A distance of -1 stays -1, whereas a value of -1 becomes NaN.
  FgsDistanceToPlane(0, 3, 0.1, 0.05, -1.0, &v);
  EXPECT_EQ(v, -1.0);
  // From here to the end of the test results are cut to the step, so 1/3 with step 0.1 gives 0.3,
  // while 123.456 already fits its step of 0.001.
  TruncationSwitch on;
  FgsValueToPlane(0, 3, 0.1, 0.05, 1, &v);
  EXPECT_DOUBLE_EQ(v, 0.3);
  FgsValueToPlane(0, 1000, 0.001, 0.0005, 123456, &v);
  EXPECT_DOUBLE_EQ(v, 123.456);
}

TEST(Units, RoundingSteps) {
  struct Case {
    // The step shrinks as soon as the units pass a power of ten: 100 gives 0.01 but 101 gives
    // 0.001. Units of 1.5 still give 1.
    double u, r;
  } cases[] = {{1, 1},      {1.5, 1},     {2, 0.1},      {10, 0.1},      {11, 0.01},
               {100, 0.01}, {101, 0.001}, {1000, 0.001}, {1001, 0.0001}, {1000000, 0.000001}};
  for (const Case& c : cases) {
    double r = 0, h = 0;
    FgsCalcCRound(c.u, &r);
    FgsCalcHalfSU(r, &h);
    // Compared exactly, so the step must be the very double that the decimal constant denotes.
    EXPECT_EQ(r, c.r) << c.u;
    EXPECT_EQ(h, c.r / 2) << c.u;
  }
}

TEST(Units, PointArrays) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 10, 20, 10), FG_SUCCESS);
  const double xy[] = {10, 20, 11, 21, 12.5, 22};
  const double m[] = {NAN, 3, 4};
  POINT points[3];
  int32_t z[3], ms[3];
  ASSERT_EQ(FgsSimplePointsToSystem(ref.get(), 3, xy, nullptr, m, points, z, ms), FG_SUCCESS);
  // With origin (10, 20) and 10 units, 12.5 becomes 2.5 * 10 = 25 and 22 becomes 20.
  EXPECT_EQ(points[2], (POINT{25, 20}));
  EXPECT_EQ(z[0], 0);  // no z input: zeros
  EXPECT_EQ(ms[0], -1);
  EXPECT_EQ(ms[1], 3);

  // NaN is accepted as a measure but refused as a coordinate.
  const double nanX[] = {NAN, 20};
  EXPECT_EQ(FgsSimplePointsToSystem(ref.get(), 1, nanX, nullptr, nullptr, points, nullptr, nullptr),
            FG_COORD_OUT_OF_BOUNDS);

  // Reading order 1 reverses every output.
  const POINT in[] = {{0, 0}, {10, 10}, {-1, 0}};
  const int32_t inM[] = {-1, 5, -7};
  double out[6], outZ[3], outM[3];
  // The separator comes last in the input and so first in the output. Any negative measure turns
  // into NaN, -7 just like -1.
  ASSERT_EQ(FgsSimplePointsToPlane(ref.get(), 3, 1, in, nullptr, inM, out, outZ, outM), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(out[0], 10 - 0.1);  // a separator's x converts like any value
  EXPECT_DOUBLE_EQ(out[4], 10);
  EXPECT_TRUE(std::isnan(outM[0]));
  EXPECT_EQ(outM[1], 5);
  EXPECT_TRUE(std::isnan(outM[2]));
  EXPECT_EQ(outZ[0], 0.0);

  FgsPlanePoint plane[2] = {{10, 20, 1, NAN}, {11, 21, 2, 6}};
  FgsSystemPoint sys[2];
  ASSERT_EQ(FgsPointsToSystem(ref.get(), 2, plane, sys), FG_SUCCESS);
  EXPECT_EQ(sys[0].m, -1);
  EXPECT_EQ(sys[1].x, 10);
  FgsPlanePoint back[2];
  ASSERT_EQ(FgsPointsToPlane(ref.get(), 2, 1, sys, back), FG_SUCCESS);
  EXPECT_DOUBLE_EQ(back[0].x, 11);
  EXPECT_TRUE(std::isnan(back[1].m));
  EXPECT_EQ(FgsPointsToSystem(ref.get(), -1, plane, sys), FG_INVALID_PARAM);
}

TEST(Units, Envelopes) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 0, 0, 10), FG_SUCCESS);
  ENVELOPE e{};
  const VK_ENVELOPE flat{1, 1, 1, 2};
  ASSERT_EQ(FgsEnvelopeToSystem(ref.get(), &flat, &e), FG_SUCCESS);
  EXPECT_EQ(e.minx, 10);
  EXPECT_EQ(e.maxx, 10);
  // Here minx 2 exceeds maxx 1, which yields the empty envelope instead of an error.
  const VK_ENVELOPE inside_out{2, 1, 1, 2};
  ASSERT_EQ(FgsEnvelopeToSystem(ref.get(), &inside_out, &e), FG_SUCCESS);
  EXPECT_EQ(e.minx, 2147483647);
  EXPECT_EQ(e.maxx, 0);
  const VK_ENVELOPE negative{-1, 1, 1, 2};
  EXPECT_EQ(FgsEnvelopeToSystem(ref.get(), &negative, &e), FG_COORD_OUT_OF_BOUNDS);
  VK_ENVELOPE p{};
  // The empty envelope crosses over as plain numbers; dividing by the 10 units would have changed
  // 2147483647.
  const ENVELOPE none{2147483647, 2147483647, 0, 0};
  ASSERT_EQ(FgsEnvelopeToPlane(ref.get(), &none, &p), FG_SUCCESS);
  EXPECT_EQ(p.minx, 2147483647.0);
  EXPECT_EQ(p.maxy, 0.0);
}

// Every system value whose plane value lies in the valid range (0 to
// 2147483646) survives system -> plane -> system exactly, at the usual units
// and some origins. 2147483647 is stored only from a sum of exactly
// 2147483647.0; its plane value s / u + f lies half a unit above the range.
TEST(Units, RoundTripIsExactForRandomSystemValues) {
  // The fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int32_t> value(0, 2147483646);
  for (double u : {1.0, 1000.0, 1e6}) {
    for (double f : {0.0, 10.0, -180.0, 5e5}) {
      double r, h;
      FgsCalcCRound(u, &r);
      FgsCalcHalfSU(r, &h);
      for (int i = 0; i < 200000; ++i) {
        // The first three passes pin the ends of the range, and the rest are random.
        const int32_t s = i < 3 ? std::array<int32_t, 3>{0, 1, 2147483646}[i] : value(random);
        double plane;
        FgsValueToPlane(f, u, r, h, s, &plane);
        // No conversion yields -7, so a stale output cannot pass for a result.
        int32_t back = -7;
        ASSERT_EQ(FgsValueToSystem(f, u, plane, &back), FG_SUCCESS) << s;
        ASSERT_EQ(back, s) << "u " << u << " f " << f;
      }
    }
  }
  double top;
  FgsValueToPlane(0.0, 1.0, 1.0, 0.5, 2147483647, &top);
  int32_t back = 0;
  EXPECT_EQ(FgsValueToSystem(0.0, 1.0, top, &back), FG_COORD_OUT_OF_BOUNDS);
}

TEST(Units, RoundTripWithTheTruncationSwitch) {
  TruncationSwitch on;
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> value(0, 2147483646);
  // For these units the step equals 1 / u (1 and 0.001), so each system value has its own multiple
  // of the step and cutting to it loses nothing.
  for (double u : {1.0, 1000.0}) {
    double r, h;
    FgsCalcCRound(u, &r);
    FgsCalcHalfSU(r, &h);
    for (int i = 0; i < 100000; ++i) {
      const int32_t s = value(random);
      double plane;
      FgsValueToPlane(0.0, u, r, h, s, &plane);
      int32_t back = -7;
      ASSERT_EQ(FgsValueToSystem(0.0, u, plane, &back), FG_SUCCESS);
      ASSERT_EQ(back, s) << "u " << u;
    }
  }
}

}  // namespace
