/*
 * Checks how coordinate-system handles are made, described, compared and refused. The systems come
 * from EPSG codes through PROJ's database, or from a WKT1 constant without an identifier, which
 * exercises the paths where text must be preserved and no code can be found. Most handles are held
 * in CoordSysPtr, while geographic bases and units are borrowed from them.
 */
#include "crs/coordsys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using vak::crs::CoordSysPtr;

// A geographic system in WKT1 text with the older parameter names, with an unusual spacing that a
// re-serialisation would not keep.
const char* kOlderWkt1Wgs84 =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

TEST(CoordSys, FromCodeDescribesItselfAndKnowsItsKind) {
  CoordSysPtr wgs84 = vak::crs::fromCode(4326);
  ASSERT_TRUE(wgs84);
  EXPECT_EQ(xfm_coordsys_p(wgs84.get()), 1);
  EXPECT_EQ(xfm_factory_code(wgs84.get()), 4326);
  EXPECT_EQ(xfm_geogcs_p(wgs84.get()), 1);
  EXPECT_EQ(xfm_projcs_p(wgs84.get()), 0);
  // No text was supplied, so this one was generated from the PROJ object.
  EXPECT_NE(vak::crs::text(wgs84.get()).find("WGS 84"), std::string_view::npos);
  // The same pointer is expected, not merely an equal system.
  EXPECT_EQ(xfm_projcs_geogcs(wgs84.get()), wgs84.get());
  // The factor of an angular unit is radians per unit, so a degree gives pi / 180.
  EXPECT_NEAR(xfm_unit_factor(xfm_geogcs_unit(wgs84.get())), M_PI / 180.0, 1e-15);
}

TEST(CoordSys, ProjectedSystemHasItsGeographicSystemAndLinearUnit) {
  CoordSysPtr utm = vak::crs::fromCode(32632);
  ASSERT_TRUE(utm);
  EXPECT_EQ(xfm_projcs_p(utm.get()), 1);
  EXPECT_EQ(xfm_geogcs_p(utm.get()), 0);
  // The angular unit has to be asked of the base system; the projected handle itself answers null.
  EXPECT_EQ(xfm_geogcs_unit(utm.get()), nullptr);
  EXPECT_DOUBLE_EQ(xfm_unit_factor(xfm_projcs_unit(utm.get())), 1.0);
  const XfmCoordSys* base = xfm_projcs_geogcs(utm.get());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(xfm_geogcs_p(base), 1);
  CoordSysPtr wgs84 = vak::crs::fromCode(4326);
  EXPECT_EQ(xfm_geogcs_eq(base, wgs84.get()), 1);
  // Although both rest on the same geographic system, the comparison demands that each argument be
  // geographic itself.
  EXPECT_EQ(xfm_geogcs_eq(utm.get(), wgs84.get()), 0);
}

TEST(CoordSys, TextIsKeptByteForByte) {
  CoordSysPtr cs = vak::crs::fromText(kOlderWkt1Wgs84);
  ASSERT_TRUE(cs);
  EXPECT_EQ(vak::crs::text(cs.get()), kOlderWkt1Wgs84);
  char buffer[512];
  // The returned length leaves out the closing zero.
  EXPECT_EQ(xfm_coordsys_to_string(cs.get(), buffer, sizeof buffer),
            static_cast<int>(std::strlen(kOlderWkt1Wgs84)));
  EXPECT_STREQ(buffer, kOlderWkt1Wgs84);
  CoordSysPtr clone(xfm_coordsys_clone(cs.get()));
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.get(), cs.get());
  // The clone must carry the original spelling, not a text written anew by PROJ.
  EXPECT_EQ(vak::crs::text(clone.get()), kOlderWkt1Wgs84);
}

TEST(CoordSys, ToStringRefusesAShortBuffer) {
  CoordSysPtr cs = vak::crs::fromText(kOlderWkt1Wgs84);
  ASSERT_TRUE(cs);
  const size_t n = std::strlen(kOlderWkt1Wgs84);
  std::string buffer(n, 'x');  // one byte short: no room for the zero
  // The size equals the text length n, and n >= n is already refused; n + 1 would be the smallest
  // size accepted.
  EXPECT_EQ(xfm_coordsys_to_string(cs.get(), buffer.data(), buffer.size()), -1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(xfm_coordsys_to_string(cs.get(), nullptr, 100), -1);
  char small[4];
  EXPECT_EQ(xfm_coordsys_to_string(nullptr, small, sizeof small), -1);
}

TEST(CoordSys, Equality) {
  CoordSysPtr byCode = vak::crs::fromCode(4326);
  CoordSysPtr byText = vak::crs::fromText(kOlderWkt1Wgs84);
  CoordSysPtr other = vak::crs::fromCode(4269);
  CoordSysPtr projected = vak::crs::fromCode(3857);
  ASSERT_TRUE(byCode && byText && other && projected);
  EXPECT_EQ(xfm_coordsys_eq(byCode.get(), byCode.get()), 1);
  EXPECT_EQ(xfm_coordsys_eq(byText.get(), byText.get()), 1);
  // The texts differ, so this goes past the shortcut to PROJ's comparison. EPSG:4326 puts latitude
  // first and the WKT1 text does not, which must not matter.
  EXPECT_EQ(xfm_coordsys_eq(byCode.get(), byText.get()), 1);
  // EPSG:4269 is NAD83, also geographic in degrees but on another datum.
  EXPECT_EQ(xfm_coordsys_eq(byCode.get(), other.get()), 0);
  EXPECT_EQ(xfm_coordsys_eq(byCode.get(), projected.get()), 0);
  EXPECT_EQ(xfm_coordsys_eq(byCode.get(), nullptr), 0);
  // Two nulls are not equal, because neither is a live handle.
  EXPECT_EQ(xfm_coordsys_eq(nullptr, nullptr), 0);
}

TEST(CoordSys, CodeFromTheDescriptionsIdentifier) {
  CoordSysPtr wgs84 = vak::crs::fromCode(4326);
  // The generated WKT names its EPSG code, and reading it back must recover that code although
  // none is passed in. The copy into std::string supplies a zero-terminated text.
  CoordSysPtr again = vak::crs::fromText(std::string(vak::crs::text(wgs84.get())).c_str());
  ASSERT_TRUE(again);
  EXPECT_EQ(xfm_factory_code(again.get()), 4326);
  CoordSysPtr older = vak::crs::fromText(kOlderWkt1Wgs84);
  EXPECT_EQ(xfm_factory_code(older.get()), 0);  // carries no identifier
}

TEST(CoordSys, BadInputGivesNoHandle) {
  // The empty text is turned away before PROJ is called; the others reach its parser.
  struct Case {
    const char* text;
  } cases[] = {{""}, {"not a system"}, {"GEOGCS[\"x\""}, {"+proj=merc"} /* an operation, not a system */};
  for (const Case& c : cases) {
    EXPECT_EQ(xfm_coordsys_from_string(c.text), nullptr) << c.text;
  }
  EXPECT_EQ(xfm_coordsys_from_string(nullptr), nullptr);
  EXPECT_EQ(xfm_factory(0), nullptr);
  EXPECT_EQ(xfm_factory(-4326), nullptr);
  // Zero and negative codes are refused up front, while this one passes that check and fails in
  // the database lookup.
  EXPECT_EQ(xfm_factory(999999), nullptr);
}

TEST(CoordSys, NullHandleIsHarmless) {
  EXPECT_EQ(xfm_coordsys_p(nullptr), 0);
  EXPECT_EQ(xfm_coordsys_clone(nullptr), nullptr);
  // There is no result to compare; the call just has to return.
  xfm_coordsys_del(nullptr);
  EXPECT_EQ(xfm_factory_code(nullptr), 0);
  EXPECT_EQ(xfm_coordsys_text(nullptr), nullptr);
  EXPECT_EQ(xfm_unit_factor(nullptr), 0.0);
  EXPECT_STREQ(xfm_unit_name(nullptr), "");
}

}  // namespace
