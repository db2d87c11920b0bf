#include "crs/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using vak::crs::CoordSysPtr;
using vak::crs::fromCode;
using vak::crs::GeogTranPtr;
using vak::crs::HorizonPtr;

namespace {

struct RoundTripCase {
  int32_t code;
  double lon, lat;
  double x, y;       // expected projected coordinates
  double tolerance;  // metres on the way out, and degrees * 1e-5 back
};

TEST(Transform, ProjectsAndRoundTrips) {
  const RoundTripCase cases[] = {
      // Web Mercator: x = R * lambda, R = 6378137.
      {3857, 10.0, 0.0, 1113194.9079327357, 0.0, 1e-6},
      {3857, -75.0, 40.0, -8348961.809495518, 4865942.279503176, 1e-6},
      // UTM 33N: the central meridian 15 E on the equator is at 500000, 0.
      {32633, 15.0, 0.0, 500000.0, 0.0, 1e-6},
      {32633, 16.0, 48.0, 574595.11, 5316784.01, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    CoordSysPtr cs = fromCode(c.code);
    ASSERT_TRUE(cs);
    double xy[2] = {c.lon, c.lat};
    ASSERT_EQ(xfm_geog_to_proj(cs.get(), 1, xy), 1);
    EXPECT_NEAR(xy[0], c.x, c.tolerance);
    EXPECT_NEAR(xy[1], c.y, c.tolerance);
    ASSERT_EQ(xfm_proj_to_geog(cs.get(), 1, xy), 1);
    EXPECT_NEAR(xy[0], c.lon, 1e-9);
    EXPECT_NEAR(xy[1], c.lat, 1e-9);
  }
}

TEST(Transform, UnconvertiblePointsAreNotCounted) {
  CoordSysPtr merc = fromCode(32633);
  // A quarter turn from the central meridian on the equator is where the
  // transverse projection breaks down.
  double xy[] = {10.0, 20.0, 105.0, 0.0, NAN, 1.0, 20.0, 10.0};
  EXPECT_EQ(xfm_geog_to_proj(merc.get(), 4, xy), 2);
  EXPECT_EQ(xy[2], 105.0);  // left as it was
  EXPECT_EQ(xy[3], 0.0);
  CoordSysPtr wgs = fromCode(4326);
  EXPECT_EQ(xfm_geog_to_proj(wgs.get(), 1, xy), 0);  // not projected
  EXPECT_EQ(xfm_geog_to_proj(nullptr, 1, xy), 0);
  EXPECT_EQ(xfm_proj_to_geog(merc.get(), 0, xy), 0);
}

TEST(Transform, GeographicTransformationBothWays) {
  CoordSysPtr wgs = fromCode(4326), nad27 = fromCode(4267), merc = fromCode(3857);
  EXPECT_EQ(xfm_geogtran_create(wgs.get(), merc.get()), nullptr);
  GeogTranPtr t(xfm_geogtran_create(nad27.get(), wgs.get()));
  ASSERT_TRUE(t);
  EXPECT_TRUE(xfm_geogtran_p(t.get()));
  EXPECT_FALSE(xfm_geogtran_p(nullptr));
  EXPECT_TRUE(xfm_coordsys_eq(xfm_geogtran_geogcs1(t.get()), nad27.get()));
  EXPECT_TRUE(xfm_coordsys_eq(xfm_geogtran_geogcs2(t.get()), wgs.get()));
  double xy[] = {-100.0, 40.0};
  ASSERT_EQ(xfm_geog1_to_geog2(t.get(), 1, xy, nullptr), 1);
  // The datum shift in the middle of the continent is some tens of metres.
  EXPECT_GT(std::fabs(xy[0] + 100.0) + std::fabs(xy[1] - 40.0), 1e-5);
  EXPECT_LT(std::fabs(xy[0] + 100.0) + std::fabs(xy[1] - 40.0), 1e-2);
  ASSERT_EQ(xfm_geog2_to_geog1(t.get(), 1, xy, nullptr), 1);
  EXPECT_NEAR(xy[0], -100.0, 1e-6);
  EXPECT_NEAR(xy[1], 40.0, 1e-6);
  int dummy = 0;
  EXPECT_EQ(xfm_geog1_to_geog2(t.get(), 1, xy, &dummy), 0);
}

TEST(Transform, HorizonIsTheAreaOfUse) {
  CoordSysPtr utm = fromCode(32633), merc = fromCode(3857), wgs = fromCode(4326);
  EXPECT_EQ(xfm_generate_horizon(wgs.get()), nullptr);
  HorizonPtr h(xfm_generate_horizon(utm.get()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h.get()[0].count, 1);
  EXPECT_EQ(h.get()[0].status, 0);
  EXPECT_EQ(h.get()[0].replicate, 3);
  ASSERT_GE(h.get()[0].npoints, 2);
  const double* c = h.get()[0].coords;
  EXPECT_DOUBLE_EQ(c[0], 12.0);
  EXPECT_DOUBLE_EQ(c[2], 18.0);
  EXPECT_DOUBLE_EQ(c[1], 0.0);
  EXPECT_DOUBLE_EQ(c[3], 84.0);
  HorizonPtr w(xfm_generate_horizon(merc.get()));
  ASSERT_TRUE(w);
  EXPECT_EQ(w.get()[0].replicate, 0);  // the whole circle needs no copies
  EXPECT_NEAR(w.get()[0].coords[3], 85.06, 0.01);
}

TEST(Transform, HorizonAcrossTheAntimeridianIsTwoBoxes) {
  // NAD83 / Alaska Albers declares an area of use from 172 E to 129 W.
  CoordSysPtr albers = fromCode(3338);
  ASSERT_TRUE(albers);
  HorizonPtr h(xfm_generate_horizon(albers.get()));
  ASSERT_TRUE(h);
  ASSERT_EQ(h.get()[0].count, 2);
  EXPECT_DOUBLE_EQ(h.get()[0].coords[2], 180.0);
  EXPECT_DOUBLE_EQ(h.get()[1].coords[0], -180.0);
}

TEST(Transform, ThreadsProjectConcurrently) {
  CoordSysPtr utm = fromCode(32633);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        double xy[] = {12.5 + 0.01 * i, 45.0 + t};
        if (xfm_geog_to_proj(utm.get(), 1, xy) != 1 || xfm_proj_to_geog(utm.get(), 1, xy) != 1) return;
        if (std::fabs(xy[0] - (12.5 + 0.01 * i)) > 1e-9) return;
      }
      ok[t] = 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 1) << t;
}

}  // namespace
