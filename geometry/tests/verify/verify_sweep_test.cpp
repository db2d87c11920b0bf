// The whole-area sweep of verification against the ring pair sweep, and many
// rings meeting at one point.
#include <cmath>
#include <random>
#include <vector>

#include "test_shapes.h"
#include "verify/verify_internal.h"

namespace {

using namespace vak::geometry::detail;

// What the rebuild reads of the marks: where a ring is cut (its first place
// also cut where its closing place is marked) and which segments are shared.
std::vector<uint8_t> cutsOf(const FgsVerifyContext& c) {
  std::vector<uint8_t> out(c.marks.size(), 0);
  for (const VerifyRing& r : c.rings)
    for (int32_t i = r.first; i < r.last; ++i) {
      const uint8_t m =
          c.marks[static_cast<size_t>(i)] | (i == r.first ? c.marks[static_cast<size_t>(r.last)] : 0);
      out[static_cast<size_t>(i)] =
          static_cast<uint8_t>(((m & (kMarkTouch | kMarkSharedStart)) != 0 ? 1 : 0) |
                               (c.marks[static_cast<size_t>(i)] & kMarkSharedStart));
    }
  return out;
}

// Random areas on small grids (crossings, shared sides, spikes, touches and
// rings through one point are all common): wherever the whole sweep answers,
// the ring pairs find no fault and set the same cuts and flags.
TEST(VerifySweep, WholeAreaSweepAgreesWithRingPairs) {
  std::mt19937 rng(124);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int answered = 0, touching = 0;
  for (int it = 0; it < 60000; ++it) {
    std::vector<POINT> pts;
    const int parts = pick(1, 3), g = pick(3, 7);
    for (int p = 0; p < parts; ++p) {
      if (p) pts.push_back({-1, 0});
      const int rings = pick(1, 3);
      for (int r = 0; r < rings; ++r) {
        const int n = pick(3, 6);
        const POINT f{pick(0, g), pick(0, g)};
        pts.push_back(f);
        for (int i = 1; i < n; ++i) pts.push_back({pick(0, g), pick(0, g)});
        pts.push_back(f);
      }
    }
    auto s = vak::geometry::makeShape();
    ASSERT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
    std::copy(pts.begin(), pts.end(), s->points);
    s->num_points = static_cast<int32_t>(pts.size());
    s->entity = FG_SHAPE_AREA;
    if (FgsNvelop(s.get()) != FG_SUCCESS || FgsSplitRings(s.get(), FGS_SPLIT_ORIENTING) != FG_SUCCESS)
      continue;
    FgsVerifyContext whole;
    whole.shape = s.get();
    whole.area = true;
    ASSERT_EQ(buildRecords(whole), FG_SUCCESS);
    if (whole.vertical) continue;
    whole.callback = FgsVerifySegments2D;
    FgsVerifyContext pairs;
    pairs.shape = s.get();
    pairs.area = true;
    ASSERT_EQ(buildRecords(pairs), FG_SUCCESS);
    pairs.callback = FgsVerifySegments2D;
    const std::vector<uint8_t> before = whole.marks;
    const bool quick = sweepWholeArea(whole);
    const int rc = sweepRingPairs(pairs);
    if (!quick) {
      EXPECT_EQ(whole.marks, before) << ::testing::PrintToString(pts);
      continue;
    }
    ++answered;
    if (whole.touch) ++touching;
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(pts);
    EXPECT_EQ(whole.touch, pairs.touch) << ::testing::PrintToString(pts);
    EXPECT_EQ(cutsOf(whole), cutsOf(pairs)) << ::testing::PrintToString(pts);
    for (size_t r = 0; r < whole.rings.size(); ++r)
      EXPECT_EQ(whole.rings[r].flags, pairs.rings[r].flags) << ::testing::PrintToString(pts);
  }
  EXPECT_GT(answered, 2000);
  EXPECT_GT(touching, 300);
}

// One ring (c, a1, b1, c, a2, b2, c, ...) through n narrow triangles around c.
std::vector<POINT> trianglesAtOnePoint(int n, double widen) {
  const POINT c{200000, 200000};
  std::vector<POINT> pts{c};
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n, b = 2.0 * M_PI * (i + (i == 0 ? widen : 0.6)) / n;
    pts.push_back(POINT{static_cast<int32_t>(c.x + 100000 * std::cos(a)),
                        static_cast<int32_t>(c.y + 100000 * std::sin(a))});
    pts.push_back(POINT{static_cast<int32_t>(c.x + 100000 * std::cos(b)),
                        static_cast<int32_t>(c.y + 100000 * std::sin(b))});
    pts.push_back(c);
  }
  return pts;
}

TEST(VerifySweep, TrianglesMeetingInOnePoint) {
  for (const double widen : {0.6, 1.5}) {
    const std::vector<POINT> pts = trianglesAtOnePoint(300, widen);
    auto s = vak::geometry::makeShape();
    ASSERT_EQ(FgsShapeAllocate(s.get(), static_cast<int32_t>(pts.size()), 0, 0), FG_SUCCESS);
    std::copy(pts.begin(), pts.end(), s->points);
    s->num_points = static_cast<int32_t>(pts.size());
    s->entity = FG_SHAPE_AREA;
    double area = 0.0;
    for (size_t i = 0; i + 3 < pts.size(); i += 3) area += std::fabs(FgsShellArea(&pts[i], &pts[i + 3]));
    if (widen > 1.0) {
      // The first triangle reaches over its neighbour.
      EXPECT_EQ(FgsShapeVerify(s.get()), FG_SELF_INTERSECTION);
      continue;
    }
    ASSERT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
    EXPECT_EQ(s->entity, FG_SHAPE_MULTIAREA);
    EXPECT_EQ(FgsShapeNumParts(s.get()), 300);
    EXPECT_DOUBLE_EQ(s->area, area);
  }
}

}  // namespace
