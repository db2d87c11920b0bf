/*
 * Converts shapes between coordinate references and checks where the points land, what is cut away
 * and what state the output is left in. refFor builds references whose grid comes from an
 * envelope, points and line fill shapes in plane units, and planeXY reads results back in plane
 * units, so expectations are written in degrees or metres. Tolerances follow from the grid step of
 * the references involved. Several tests reuse one output shape across calls, so a later check
 * also depends on the earlier content being replaced.
 */
#include "geometry/reproject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/generators.h"
#include "geometry/units.h"
#include "geometry/verify.h"
#include "test_shapes.h"

namespace vak::geometry {
namespace {

using test::shapeOf;

// A coordinate reference for an EPSG code (0: none) covering the envelope.
CoordRefPtr refFor(int32_t code, VK_ENVELOPE env, bool zm = false) {
  CoordRefPtr r = makeCoordRef();
  EXPECT_TRUE(r);
  // With code 0 the reference keeps its grid but has no coordinate system, so converting between
  // two such references is a pure rescale.
  if (code != 0) {
    EXPECT_EQ(FgCoordRefSetById(r.get(), code), FG_SUCCESS);
  }
  // The longer side of the envelope is spread over 2147483645 system units. kWorldDegrees is 800
  // wide, which gives a step of about 3.7e-7 degrees; kMercator gives about 0.02 m.
  EXPECT_EQ(FgCoordRefSetXYByEnvelope(r.get(), &env), FG_SUCCESS);
  if (zm) {
    // Origin first, then units per value: z gets steps of 0.001 and measures steps of 0.01, which
    // the z and measure tolerances below rely on.
    EXPECT_EQ(FgCoordRefSetZ(r.get(), -1000.0, 1000.0), FG_SUCCESS);
    EXPECT_EQ(FgCoordRefSetM(r.get(), 0.0, 100.0), FG_SUCCESS);
  }
  return r;
}

// Geographic intermediates are held in system units of a reference spanning
// 722 degrees: a step of 3.4e-7 degrees, under 4 cm on the ground.
constexpr double kMetres = 0.1;

// Wider than the valid longitudes and latitudes, so that a coordinate at 180 or slightly past a
// limit still fits the grid.
const VK_ENVELOPE kWorldDegrees{-400.0, -100.0, 400.0, 100.0};
const VK_ENVELOPE kMercator{-2.1e7, -2.1e7, 2.1e7, 2.1e7};
const VK_ENVELOPE kUtm{-2.0e6, -1.0e7, 3.0e6, 1.0e7};

// The shape's points in plane units (separators skipped).
std::vector<double> planeXY(const FgShape& s) {
  std::vector<double> out;
  for (int32_t i = 0; i < s.num_points; ++i) {
    // Tested on the raw system pair before conversion; a converted separator would show up as a
    // false coordinate and shift all later indices.
    if (s.points[i].x == -1 && s.points[i].y == 0) continue;
    double xy[2];
    EXPECT_EQ(FgsSimplePointsToPlane(s.coordref, 1, 0, s.points + i, nullptr, nullptr, xy, nullptr, nullptr),
              FG_SUCCESS);
    out.push_back(xy[0]);
    out.push_back(xy[1]);
  }
  return out;
}

// The point count is half the vector length, so xy must hold complete x, y pairs. A generation
// failure is recorded but the shape is still returned.
ShapePtr points(const FgCoordRef* ref, std::vector<double> xy) {
  ShapePtr s = makeShape(ref);
  EXPECT_EQ(FgShapeGeneratePoint(static_cast<int32_t>(xy.size() / 2), xy.data(), nullptr, nullptr, s.get()),
            FG_SUCCESS);
  return s;
}

// Builds a single part, hence the count of 1 with no part offsets. If given, z and m need one
// value per point, not per coordinate.
ShapePtr line(const FgCoordRef* ref, std::vector<double> xy, const double* z = nullptr,
              const double* m = nullptr) {
  ShapePtr s = makeShape(ref);
  EXPECT_EQ(FgShapeGenerateLine(static_cast<int32_t>(xy.size() / 2), 1, nullptr, xy.data(), z, m, s.get()),
            FG_SUCCESS);
  return s;
}

// The size check must abort, since the loop indexes want by got's length. ASSERT leaves just this
// helper; the calling test carries on.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
}

// There are no coordinates to convert, yet the output must still take over the target reference.
TEST(Reproject, NilInputGivesNilUnderTarget) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), merc = refFor(3857, kMercator);
  ShapePtr in = makeShape(wgs.get()), out = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(in.get(), merc.get(), nullptr, out.get()), FG_SUCCESS);
  EXPECT_EQ(out->entity, FG_SHAPE_NIL);
  EXPECT_TRUE(FgCoordRefIsEqual(out->coordref, merc.get()));
}

// Output holds (1, 2) beforehand, and the final comparison proves that none of the refused calls
// wrote to it. The zeroed reference has no valid tag, and plain has no coordinate system to set
// against 4326.
TEST(Reproject, ArgumentErrorsLeaveTheOutputAlone) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), plain = refFor(0, kWorldDegrees);
  ShapePtr in = points(wgs.get(), {10, 20});
  ShapePtr out = points(wgs.get(), {1, 2});
  FgCoordRef bad{};
  EXPECT_EQ(FgShapeChangeCoordRef(nullptr, wgs.get(), nullptr, out.get()), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeChangeCoordRef(in.get(), wgs.get(), nullptr, nullptr), FG_INVALID_SHAPE);
  EXPECT_EQ(FgShapeChangeCoordRef(in.get(), &bad, nullptr, out.get()), FG_INVALID_COORDREF);
  EXPECT_EQ(FgShapeChangeCoordRef(in.get(), plain.get(), nullptr, out.get()), FG_COORDREFS_DIFFER);
  ASSERT_EQ(FgShapeSetReadOnly(out.get(), 1), FG_SUCCESS);
  EXPECT_EQ(FgShapeChangeCoordRef(in.get(), wgs.get(), nullptr, out.get()), FG_READ_ONLY);
  ASSERT_EQ(FgShapeSetReadOnly(out.get(), 0), FG_SUCCESS);
  expectNear(planeXY(*out), {1, 2}, 1e-6);
}

// Neither reference has a coordinate system, so just the grid changes. The missing measure (NaN)
// must come out as NaN and not be scaled like a number.
TEST(Reproject, RescaleKeepsZAndMeasures) {
  CoordRefPtr from = refFor(0, {0, 0, 1000, 1000}, true);
  CoordRefPtr to = refFor(0, {-5000, -5000, 5000, 5000}, true);
  const double z[] = {1.5, 2.5, 3.5}, m[] = {0.0, 10.0, NAN};
  ShapePtr in = line(from.get(), {10, 10, 500, 20, 990, 900}, z, m);
  ShapePtr out = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(in.get(), to.get(), nullptr, out.get()), FG_SUCCESS);
  EXPECT_TRUE(FgCoordRefIsEqual(out->coordref, to.get()));
  expectNear(planeXY(*out), {10, 10, 500, 20, 990, 900}, 1e-3);
  ASSERT_TRUE(out->zvals && out->mvals);
  std::vector<double> xy(6), zz(3), mm(3);
  ASSERT_EQ(FgsSimplePointsToPlane(out->coordref, 3, 0, out->points, out->zvals, out->mvals, xy.data(),
                                   zz.data(), mm.data()),
            FG_SUCCESS);
  // One grid step is allowed: 0.001 for z and 0.01 for measures.
  EXPECT_NEAR(zz[2], 3.5, 1e-3);
  EXPECT_NEAR(mm[1], 10.0, 1e-2);
  EXPECT_TRUE(std::isnan(mm[2]));
}

// One case per projection. Both vectors are flat x, y lists of equal length, and env must contain
// the projected points or they cannot be stored.
struct RoundTrip {
  int32_t code;
  VK_ENVELOPE env;
  std::vector<double> lonlat, projected;
  double tolerance;  // in target units on the way out
};

TEST(Reproject, RoundTripsThroughProjections) {
  // Spherical Mercator x is longitude times 6378137 * pi / 180, so 10 degrees give 1113194.9079
  // and -75 give -8348961.8095. For 32633 the central meridian is 15 E with a false easting of
  // 500000, so (15, 0) lands on (500000, 0).
  const RoundTrip cases[] = {
      {3857, kMercator, {10, 0, -75, 40}, {1113194.9079, 0, -8348961.8095, 4865942.2795}, kMetres},
      {32633, kUtm, {15, 0, 16, 48}, {500000, 0, 574595.11, 5316784.01}, kMetres},
  };
  CoordRefPtr wgs = refFor(4326, kWorldDegrees);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    CoordRefPtr proj = refFor(c.code, c.env);
    ShapePtr in = line(wgs.get(), c.lonlat), there = makeShape(), back = makeShape();
    ASSERT_EQ(FgShapeChangeCoordRef(in.get(), proj.get(), nullptr, there.get()), FG_SUCCESS);
    expectNear(planeXY(*there), c.projected, c.tolerance);
    ASSERT_EQ(FgShapeChangeCoordRef(there.get(), wgs.get(), nullptr, back.get()), FG_SUCCESS);
    // Two roundings to system units (degrees at ~1.9e-7, metres at ~2e-2).
    expectNear(planeXY(*back), c.lonlat, 1e-6);
  }
}

TEST(Reproject, AreaRoundTripKeepsItsShape) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), merc = refFor(3857, kMercator);
  ShapePtr in = makeShape(wgs.get());
  double ring[] = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
  ASSERT_EQ(FgShapeGeneratePolygon(5, 1, nullptr, ring, nullptr, nullptr, in.get()), FG_SUCCESS);
  ShapePtr there = makeShape(), back = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(in.get(), merc.get(), nullptr, there.get()), FG_SUCCESS);
  ASSERT_EQ(FgShapeChangeCoordRef(there.get(), wgs.get(), nullptr, back.get()), FG_SUCCESS);
  EXPECT_EQ(back->entity, FG_SHAPE_AREA);
  // Compared with the points the input holds rather than with the ring literal, so anything the
  // generator does to the ring is on both sides. Since sizes must match too, the conversions may
  // not add or drop vertices, nor change their order.
  std::vector<double> got = planeXY(*back), want = planeXY(*in);
  expectNear(got, want, 1e-6);
}

TEST(Reproject, HorizonCutsToTheZone) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), utm = refFor(32633, kUtm);
  // Multipoint: the zone of 32633 runs from 12 E to 18 E.
  ShapePtr mp = points(wgs.get(), {10, 45, 13, 45, 17, 46, 20, 45, 14, -5});
  ShapePtr out = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(mp.get(), utm.get(), nullptr, out.get()), FG_SUCCESS);
  // 10 E and 20 E fall outside the zone by longitude. (14, -5) is within the longitudes but south
  // of the equator, so the cut has a southern limit as well, leaving 13 E and 17 E.
  EXPECT_EQ(out->num_points, 2);
  // A line across the eastern edge of the zone ends on the edge.
  ShapePtr ln = line(wgs.get(), {16, 40, 20, 40});
  ASSERT_EQ(FgShapeChangeCoordRef(ln.get(), utm.get(), nullptr, out.get()), FG_SUCCESS);
  std::vector<double> xy = planeXY(*out);
  ASSERT_EQ(xy.size(), 4u);
  // The expected end is found by projecting (18, 40) on its own. The line runs along latitude 40,
  // so the crossing has that latitude. This also requires a point exactly on the edge to be kept.
  ShapePtr edgeUtm = makeShape();
  ShapePtr edgePoint = points(wgs.get(), {18, 40});
  ASSERT_EQ(FgShapeChangeCoordRef(edgePoint.get(), utm.get(), nullptr, edgeUtm.get()), FG_SUCCESS);
  expectNear({xy[2], xy[3]}, planeXY(*edgeUtm), 1.0);
  // Wholly outside: nothing is left, which verification refuses.
  ShapePtr far = points(wgs.get(), {100, 45});
  // The output still holds the two points of the cut line here, so the zero count shows that this
  // failure empties it, unlike the argument errors.
  EXPECT_EQ(FgShapeChangeCoordRef(far.get(), utm.get(), nullptr, out.get()), FG_TOO_FEW_POINTS);
  EXPECT_EQ(out->num_points, 0);
}

TEST(Reproject, AreaIsCutByTheHorizon) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), utm = refFor(32633, kUtm);
  ShapePtr in = makeShape(wgs.get());
  double ring[] = {16, 40, 20, 40, 20, 44, 16, 44, 16, 40};
  ASSERT_EQ(FgShapeGeneratePolygon(5, 1, nullptr, ring, nullptr, nullptr, in.get()), FG_SUCCESS);
  ShapePtr out = makeShape(), back = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(in.get(), utm.get(), nullptr, out.get()), FG_SUCCESS);
  // A cut may change the entity's higher bits, so just the low byte is compared.
  EXPECT_EQ(out->entity & 0xff, FG_SHAPE_AREA);
  // Going back to degrees turns the curved zone edge into a plain longitude of 18 that can be
  // checked directly.
  ASSERT_EQ(FgShapeChangeCoordRef(out.get(), wgs.get(), nullptr, back.get()), FG_SUCCESS);
  // Starting values lie far outside the expected range, so an empty result fails both checks
  // below.
  double maxLon = -1e9, minLon = 1e9;
  const std::vector<double> xy = planeXY(*back);
  for (size_t i = 0; i < xy.size(); i += 2) {
    maxLon = std::max(maxLon, xy[i]);
    minLon = std::min(minLon, xy[i]);
  }
  EXPECT_NEAR(maxLon, 18.0, 1e-6);
  EXPECT_NEAR(minLon, 16.0, 1e-6);
}

TEST(Reproject, ProjectedToGeographicIsNeverCut) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), utm = refFor(32633, kUtm);
  // 1500 km east of the central meridian lies well outside the zone.
  ShapePtr in = points(utm.get(), {2000000, 5000000});
  ShapePtr out = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(in.get(), wgs.get(), nullptr, out.get()), FG_SUCCESS);
  std::vector<double> xy = planeXY(*out);
  ASSERT_EQ(xy.size(), 2u);
  // Checks just that the point stayed east of the zone edge at 18 E, not its exact longitude.
  EXPECT_GT(xy[0], 18.0);
}

TEST(Reproject, UnconvertiblePointGives2026AndEmptyOutput) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees);
  // Coordinates of 5e8 do not fit kUtm, so a much wider envelope is needed to store the point and
  // let the failure arise in the projection itself.
  CoordRefPtr utm = refFor(32633, {-1e9, -1e9, 1e9, 1e9});
  ShapePtr in = points(utm.get(), {5e8, 5e8});
  ShapePtr out = points(wgs.get(), {1, 1});
  EXPECT_EQ(FgShapeChangeCoordRef(in.get(), wgs.get(), nullptr, out.get()), FG_PROJECTION_FAILED);
  // The point (1, 1) held before the call must be gone.
  EXPECT_EQ(out->num_points, 0);
}

TEST(Reproject, GeographicCutJustShortOfTheAntimeridian) {
  // ETRS89 and WGS 84 differ as systems but not (here) in coordinates.
  CoordRefPtr etrs = refFor(4258, kWorldDegrees), wgs = refFor(4326, {-200, -100, 200, 100});
  // The two systems do not compare equal, so a transformation has to be supplied even though it
  // leaves these coordinates unchanged.
  crs::GeogTranPtr t(xfm_geogtran_create(etrs->coordsys, wgs->coordsys));
  ASSERT_TRUE(t);
  ShapePtr ln = line(etrs.get(), {170, 10, 180, 10});
  ShapePtr out = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(ln.get(), wgs.get(), t.get(), out.get()), FG_SUCCESS);
  // The tolerance of 0.0001 is well below the 0.0018 degrees cut off, so an uncut end at 180 would
  // fail.
  expectNear(planeXY(*out), {170, 10, 179.9982, 10}, 1e-4);
  ShapePtr pt = points(etrs.get(), {180, 10});
  EXPECT_EQ(FgShapeChangeCoordRef(pt.get(), wgs.get(), t.get(), out.get()), FG_INTEGRITY_ERROR);
  EXPECT_EQ(out->num_points, 0);
  // Equal systems are only rescaled: nothing is cut.
  CoordRefPtr wgsWide = refFor(4326, kWorldDegrees);
  ShapePtr same = line(wgsWide.get(), {170, 10, 180, 10});
  ASSERT_EQ(FgShapeChangeCoordRef(same.get(), wgs.get(), nullptr, out.get()), FG_SUCCESS);
  expectNear(planeXY(*out), {170, 10, 180, 10}, 1e-6);
}

TEST(Reproject, DatumTransformationDirections) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), nad27 = refFor(4267, kWorldDegrees);
  ShapePtr in = points(nad27.get(), {-100, 40});
  ShapePtr out = makeShape();
  // Both sides have a system but no transformation links them. Unlike the case of a target without
  // any system, the output is reset here instead of left alone.
  EXPECT_EQ(FgShapeChangeCoordRef(in.get(), wgs.get(), nullptr, out.get()), FG_COORDREFS_DIFFER);
  EXPECT_EQ(out->entity, in->entity);  // entity and target kept, no points
  EXPECT_EQ(out->num_points, 0);
  EXPECT_TRUE(FgCoordRefIsEqual(out->coordref, wgs.get()));

  crs::GeogTranPtr forward(xfm_geogtran_create(nad27->coordsys, wgs->coordsys));
  crs::GeogTranPtr inverse(xfm_geogtran_create(wgs->coordsys, nad27->coordsys));
  double want[] = {-100, 40};
  // Converts want in place, so from here on it holds the expected WGS 84 position, not the NAD27
  // input.
  ASSERT_EQ(xfm_geog1_to_geog2(forward.get(), 1, want, nullptr), 1);
  // Both transformations must give the same result: the one built from WGS 84 to NAD27 has to be
  // applied backwards, so the direction comes from matching its systems to the shapes' and not
  // from the caller.
  for (XfmGeogTran* t : {forward.get(), inverse.get()}) {
    ASSERT_EQ(FgShapeChangeCoordRef(in.get(), wgs.get(), t, out.get()), FG_SUCCESS);
    expectNear(planeXY(*out), {want[0], want[1]}, 1e-6);
  }
  // Through a projection on the far side, with the transformation.
  CoordRefPtr merc = refFor(3857, kMercator);
  ASSERT_EQ(FgShapeChangeCoordRef(in.get(), merc.get(), inverse.get(), out.get()), FG_SUCCESS);
  // Reference route: the already shifted point is projected without a transformation, which must
  // match the shift and projection done in one call.
  ShapePtr direct = points(wgs.get(), {want[0], want[1]}), expect = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(direct.get(), merc.get(), nullptr, expect.get()), FG_SUCCESS);
  expectNear(planeXY(*out), planeXY(*expect), kMetres);
  // A transformation between other systems does not fit.
  CoordRefPtr other = refFor(4230, kWorldDegrees);
  EXPECT_EQ(FgShapeChangeCoordRef(in.get(), other.get(), forward.get(), out.get()), FG_COORDREFS_DIFFER);
}

TEST(Reproject, SameRecordOnBothSides) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees), merc = refFor(3857, kMercator);
  ShapePtr s = line(wgs.get(), {10, 0, 11, 1});
  // Input and output are one record, so the source points and reference must be read before the
  // result overwrites them.
  ASSERT_EQ(FgShapeChangeCoordRef(s.get(), merc.get(), nullptr, s.get()), FG_SUCCESS);
  std::vector<double> xy = planeXY(*s);
  ASSERT_EQ(xy.size(), 4u);
  EXPECT_NEAR(xy[0], 1113194.9079, kMetres);
}

TEST(Reproject, ZAndMeasuresTravelThroughProjection) {
  CoordRefPtr wgs = refFor(4326, kWorldDegrees, true), utm = refFor(32633, kUtm, true);
  // The line runs from 16 E to 20 E and is cut at 18 E, a fraction of 0.5: z becomes 10 + 0.5 * 10
  // = 15 and the measure 1 + 0.5 * 2 = 2.
  const double z[] = {10.0, 20.0}, m[] = {1.0, 3.0};
  ShapePtr in = line(wgs.get(), {16, 40, 20, 40}, z, m);
  ShapePtr out = makeShape();
  ASSERT_EQ(FgShapeChangeCoordRef(in.get(), utm.get(), nullptr, out.get()), FG_SUCCESS);
  ASSERT_TRUE(out->zvals && out->mvals);
  ASSERT_EQ(out->num_points, 2);
  std::vector<double> xy(4), zz(2), mm(2);
  ASSERT_EQ(FgsSimplePointsToPlane(out->coordref, 2, 0, out->points, out->zvals, out->mvals, xy.data(),
                                   zz.data(), mm.data()),
            FG_SUCCESS);
  // The first point lies inside the zone, so its values pass through within one grid step.
  EXPECT_NEAR(zz[0], 10.0, 1e-3);
  EXPECT_NEAR(mm[0], 1.0, 1e-2);
  // Cut at 18 E, half way: the values there are interpolated.
  EXPECT_NEAR(zz[1], 15.0, 0.05);
  EXPECT_NEAR(mm[1], 2.0, 0.02);
}

}  // namespace
}  // namespace vak::geometry
