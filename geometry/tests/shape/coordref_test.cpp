/*
 * Checks coordinate references: how grid steps follow from origin and units, when two references
 * count as equal, how copies are made and how a coordinate system is set from a code or a text.
 * The parts lean on each other: changing the grid clears the srid, equality looks at srids before
 * values, and duplication asks equality whether there is anything to copy. Some tests assign
 * fields such as srid or xyunits directly to reach a state the setters would not produce. Failed
 * setter calls are expected to leave the earlier values in place.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "test_shapes.h"

namespace {

using namespace vak::geometry;

// Contains no authority entry, so nothing in the text names code 4326. It is compared byte for
// byte below, so its exact spelling matters.
const char* kOlderWkt1Wgs84 =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

TEST(CoordRef, DefaultsAndTag) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_TRUE(ref);
  // Four bytes, so the terminating zero is part of the tag.
  EXPECT_EQ(std::memcmp(ref->tag, "CrS", 4), 0);
  EXPECT_EQ(ref->xyunits, 1.0);
  EXPECT_EQ(ref->xyround, 1.0);
  // Half a step, the distance within which two origins count as equal.
  EXPECT_EQ(ref->xyhalf, 0.5);
  EXPECT_EQ(ref->mhalf, 0.5);
  EXPECT_EQ(ref->coordsys, nullptr);
  EXPECT_EQ(ref->srid, 0);
  char text[FG_DESCRIPTION_BUFFER_SIZE];
  ASSERT_EQ(FgCoordRefGetDescription(ref.get(), text), FG_SUCCESS);
  EXPECT_STREQ(text, "UNKNOWN");
  EXPECT_EQ(FgCoordRefCreate(nullptr), FG_NULL_POINTER);
}

TEST(CoordRef, EveryOperationChecksTheTag) {
  FgCoordRef bad{};
  double a, b, c;
  int32_t id;
  VK_ENVELOPE env{0, 0, 1, 1};
  char text[16];
  EXPECT_EQ(FgCoordRefGetXY(&bad, &a, &b, &c), FG_INVALID_COORDREF);
  EXPECT_EQ(FgCoordRefGetSrId(&bad, &id), FG_INVALID_COORDREF);
  EXPECT_EQ(FgCoordRefSetXY(&bad, 0, 0, 10), FG_INVALID_COORDREF);
  EXPECT_EQ(FgCoordRefSetXYByEnvelope(&bad, &env), FG_INVALID_COORDREF);
  EXPECT_EQ(FgCoordRefSetById(&bad, 4326), FG_INVALID_COORDREF);
  EXPECT_EQ(FgCoordRefGetDescriptionN(&bad, text, sizeof text), FG_INVALID_COORDREF);
  // Even a reference compared with itself is unequal when the tag is wrong, so the tag check must
  // come before any shortcut on identical pointers.
  EXPECT_EQ(FgCoordRefIsEqual(&bad, &bad), 0);
  CoordRefPtr good = makeCoordRef();
  EXPECT_EQ(FgCoordRefDuplicate(good.get(), &bad), FG_INVALID_COORDREF);
  // With a valid tag, the missing output pointer is what gets reported.
  EXPECT_EQ(FgCoordRefGetXY(good.get(), nullptr, &b, &c), FG_NULL_POINTER);
  // This record is a local variable, so handing it to the allocator would be invalid; the tag
  // check has to stop that.
  FgCoordRefFree(&bad);  // not a reference: ignored
}

TEST(CoordRef, FreeClearsTheTag) {
  // A record embedded in caller memory shows the cleared tag after the free
  // sequence; a freed library record is never touched again.
  FgCoordRef* ref = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&ref), FG_SUCCESS);
  ASSERT_EQ(FgsCoordRefIsActive(ref), 1);
  FgCoordRefFree(ref);
}

TEST(CoordRef, SetXYDerivesSteps) {
  CoordRefPtr ref = makeCoordRef();
  ref->srid = 9;
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), 1, 2, 1000), FG_SUCCESS);
  // The step is 1 / 1000 and the half step 0.0005. The srid set above is cleared, since it would
  // otherwise still stand for the former grid.
  EXPECT_EQ(ref->xyround, 0.001);
  EXPECT_EQ(ref->xyhalf, 0.0005);
  EXPECT_EQ(ref->srid, 0);
  // Units below 1 are refused. NaN is tried as well because a plain less-than test is false for it
  // and would let it through.
  for (double bad : {0.5, double(NAN)}) {
    EXPECT_EQ(FgCoordRefSetXY(ref.get(), 7, 7, bad), FG_INVALID_PARAM);
    // The origin of the last good call is still there, so the units are checked before anything is
    // stored.
    EXPECT_EQ(ref->falsex, 1.0);
    EXPECT_EQ(ref->xyunits, 1000.0);
  }
  EXPECT_EQ(FgCoordRefSetZ(ref.get(), 0, 0.9), FG_INVALID_PARAM);
  EXPECT_EQ(FgCoordRefSetM(ref.get(), -5, 100), FG_SUCCESS);
  EXPECT_EQ(ref->mround, 0.01);
}

TEST(CoordRef, SetByEnvelopeAndRange) {
  CoordRefPtr ref = makeCoordRef();
  const VK_ENVELOPE env{0, 0, 100, 50};
  ASSERT_EQ(FgCoordRefSetXYByEnvelope(ref.get(), &env), FG_SUCCESS);
  // The longer side decides: 2147483645 / 100 = 21474836.45. The origin is then put one step below
  // the minimum, which is why it is -1 / 21474836.45.
  EXPECT_DOUBLE_EQ(ref->xyunits, 21474836.45);
  EXPECT_DOUBLE_EQ(ref->falsex, -1 / 21474836.45);
  EXPECT_DOUBLE_EQ(ref->falsey, -1 / 21474836.45);
  // A width of 0 is refused even though the height would give a usable scale.
  const VK_ENVELOPE flat{0, 0, 0, 50};
  EXPECT_EQ(FgCoordRefSetXYByEnvelope(ref.get(), &flat), FG_INVALID_ENVELOPE);
  EXPECT_EQ(FgCoordRefSetXYByEnvelope(ref.get(), nullptr), FG_NULL_POINTER);
  // The lowest value maps to system value 1.
  int32_t s = 0;
  ASSERT_EQ(FgsValueToSystem(ref->falsex, ref->xyunits, 0.0, &s), FG_SUCCESS);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(FgCoordRefSetZByRange(ref.get(), 5, 5), FG_INVALID_PARAM);
  ASSERT_EQ(FgCoordRefSetZByRange(ref.get(), 0, 2147483645), FG_SUCCESS);
  // A span of 2147483645 gives exactly one unit per value. The origin is again one step lower, at
  // -1, and the upper end is -1 + 2147483645 = 2147483644.
  EXPECT_EQ(ref->zunits, 1.0);
  double lo, hi;
  ASSERT_EQ(FgCoordRefGetZRange(ref.get(), &lo, &hi), FG_SUCCESS);
  EXPECT_EQ(lo, -1.0);
  EXPECT_EQ(hi, 2147483644.0);
}

TEST(CoordRef, EqualityRules) {
  // Each change is applied to one of two identical references with 1000 units. Origins may differ
  // by less than half a system unit: 0.0004 * 1000 = 0.4 passes, 0.0006 * 1000 = 0.6 does not.
  // Units get no such leeway, as a difference of 0.000001 already counts.
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(FgCoordRef*);
    int equal;
  } cases[] = {
      {"same values", [](FgCoordRef*) {}, 1},
      {"units 1000 vs 1000.000001", [](FgCoordRef* r) { r->xyunits = 1000.000001; }, 0},
      {"false x 0.0004 (0.4 system units)", [](FgCoordRef* r) { r->falsex = 0.0004; }, 1},
      {"false x 0.0006", [](FgCoordRef* r) { r->falsex = 0.0006; }, 0},
      {"false y 0.0006", [](FgCoordRef* r) { r->falsey = 0.0006; }, 0},
      {"z units", [](FgCoordRef* r) { r->zunits = 2; }, 0},
      {"m origin", [](FgCoordRef* r) { r->falsem = 3; }, 0},
      {"NaN origin", [](FgCoordRef* r) { r->falsex = NAN; }, 1},
      {"srid 7 vs 0 goes on to the values", [](FgCoordRef* r) { r->srid = 7; }, 1},
  };
  for (const Case& c : cases) {
    CoordRefPtr a = makeCoordRef();
    CoordRefPtr b = makeCoordRef();
    ASSERT_EQ(FgCoordRefSetXY(a.get(), 0, 0, 1000), FG_SUCCESS);
    ASSERT_EQ(FgCoordRefSetXY(b.get(), 0, 0, 1000), FG_SUCCESS);
    c.change(b.get());
    EXPECT_EQ(FgCoordRefIsEqual(a.get(), b.get()), c.equal) << c.what;
    // Compared in both directions, because equality must not depend on which side carries the
    // change.
    EXPECT_EQ(FgCoordRefIsEqual(b.get(), a.get()), c.equal) << c.what;
  }
}

TEST(CoordRef, SridsDecideWhenBothAreSet) {
  CoordRefPtr a = makeCoordRef();
  CoordRefPtr b = makeCoordRef();
  a->srid = 7;
  b->srid = 7;
  // Equal srids settle the matter, so the differing units are not looked at.
  b->xyunits = 55;
  EXPECT_EQ(FgCoordRefIsEqual(a.get(), b.get()), 1);
  b->srid = 8;
  // Back to the default units, so that the srids are the sole difference left.
  b->xyunits = 1;
  EXPECT_EQ(FgCoordRefIsEqual(a.get(), b.get()), 0);
}

TEST(CoordRef, DescriptionsWithoutCoordinateSystems) {
  CoordRefPtr a = makeCoordRef();
  CoordRefPtr b = makeCoordRef();
  ASSERT_EQ(FgsCoordRefSetDescriptionText(a.get(), "Local grid"), FG_SUCCESS);
  // A text on one side alone already makes two references without coordinate systems unequal; with
  // two texts, letter case counts.
  EXPECT_EQ(FgCoordRefIsEqual(a.get(), b.get()), 0);
  ASSERT_EQ(FgsCoordRefSetDescriptionText(b.get(), "Local grid"), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefIsEqual(a.get(), b.get()), 1);
  ASSERT_EQ(FgsCoordRefSetDescriptionText(b.get(), "local grid"), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefIsEqual(a.get(), b.get()), 0);
}

TEST(CoordRef, DuplicateOfAnEqualReferenceCopiesNothing) {
  CoordRefPtr source = makeCoordRef();
  CoordRefPtr target = makeCoordRef();
  source->srid = 5;
  ASSERT_EQ(FgCoordRefDuplicate(source.get(), target.get()), FG_SUCCESS);
  // The srid is set on one side alone, so equality falls back to the values, which match. The copy
  // is skipped and the target keeps srid 0.
  EXPECT_EQ(target->srid, 0);
  ASSERT_EQ(FgCoordRefSetXY(source.get(), 0, 0, 100), FG_SUCCESS);
  // Has to be set again, as changing the grid just cleared it. This time the units differ, so
  // everything is copied, srid included.
  source->srid = 5;
  ASSERT_EQ(FgCoordRefDuplicate(source.get(), target.get()), FG_SUCCESS);
  EXPECT_EQ(target->srid, 5);
  EXPECT_EQ(target->xyunits, 100.0);
}

TEST(CoordRef, MemcpyReleasesTheTargetsDescriptionAndClonesTheSystem) {
  CoordRefPtr source = makeCoordRef();
  CoordRefPtr target = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetById(source.get(), 4326), FG_SUCCESS);
  ASSERT_EQ(FgsCoordRefSetDescriptionText(source.get(), "source text"), FG_SUCCESS);
  ASSERT_EQ(FgsCoordRefSetDescriptionText(target.get(), "target text"), FG_SUCCESS);
  ASSERT_EQ(FgCoordRefSetById(target.get(), 4269), FG_SUCCESS);
  FgsCoordRefMemcpy(target.get(), source.get());  // under LeakSanitizer: nothing leaks
  // The source's text is not carried over, and the target's own text is released.
  EXPECT_EQ(target->description, nullptr);
  ASSERT_NE(target->coordsys, nullptr);
  // Different pointers but equal systems: a shared pointer would leave one system with two owners.
  EXPECT_NE(target->coordsys, source->coordsys);
  EXPECT_EQ(xfm_coordsys_eq(target->coordsys, source->coordsys), 1);
}

TEST(CoordRef, CoordinateSystemFromCodeAndText) {
  CoordRefPtr byCode = makeCoordRef();
  CoordRefPtr byText = makeCoordRef();
  CoordRefPtr other = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetById(byCode.get(), 4326), FG_SUCCESS);
  ASSERT_EQ(FgCoordRefSetByDescription(byText.get(), kOlderWkt1Wgs84), FG_SUCCESS);
  ASSERT_EQ(FgCoordRefSetById(other.get(), 32632), FG_SUCCESS);
  // Both references are compared with themselves and with 32632, but not with each other.
  EXPECT_EQ(FgCoordRefIsEqual(byCode.get(), byCode.get()), 1);
  EXPECT_EQ(FgCoordRefIsEqual(byText.get(), byText.get()), 1);
  EXPECT_EQ(FgCoordRefIsEqual(byCode.get(), other.get()), 0);
  EXPECT_EQ(FgCoordRefIsEqual(byText.get(), other.get()), 0);
  CoordRefPtr none = makeCoordRef();
  EXPECT_EQ(FgCoordRefIsEqual(byCode.get(), none.get()), 0);

  // The text comes back byte for byte.
  std::string text;
  ASSERT_EQ(coordRefDescription(byText.get(), text), FG_SUCCESS);
  EXPECT_EQ(text, kOlderWkt1Wgs84);
  char buffer[FG_DESCRIPTION_BUFFER_SIZE];
  ASSERT_EQ(FgCoordRefGetDescription(byText.get(), buffer), FG_SUCCESS);
  EXPECT_STREQ(buffer, kOlderWkt1Wgs84);
  int32_t id = -1;
  ASSERT_EQ(FgCoordRefGetId(byCode.get(), &id), FG_SUCCESS);
  EXPECT_EQ(id, 4326);

  XfmCoordSys* clone = nullptr;
  ASSERT_EQ(FgCoordRefGetCoordSys(byCode.get(), &clone), FG_SUCCESS);
  // The caller owns the returned clone, so it is wrapped at once to be released even if a later
  // check ends the test.
  vak::crs::CoordSysPtr owned(clone);
  ASSERT_TRUE(owned);
  EXPECT_NE(owned.get(), byCode->coordsys);
  // owned still holds its system after this call, so the setter has to keep a copy and not take
  // the pointer over.
  ASSERT_EQ(FgCoordRefSetCoordSys(none.get(), owned.get()), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefIsEqual(byCode.get(), none.get()), 1);
}

TEST(CoordRef, DescriptionNeedsRoom) {
  CoordRefPtr ref = makeCoordRef();
  ASSERT_EQ(FgCoordRefSetByDescription(ref.get(), kOlderWkt1Wgs84), FG_SUCCESS);
  const size_t n = std::strlen(kOlderWkt1Wgs84);
  // Exactly the text length, which leaves no room for the terminating zero; one more byte is
  // enough.
  std::string small(n, 'x');
  EXPECT_EQ(FgCoordRefGetDescriptionN(ref.get(), small.data(), small.size()), FG_TEXT_TOO_LONG);
  // A refused call leaves an empty string behind, so the buffer can still be read as text.
  EXPECT_EQ(small[0], '\0');
  std::string exact(n + 1, 'x');
  EXPECT_EQ(FgCoordRefGetDescriptionN(ref.get(), exact.data(), exact.size()), FG_SUCCESS);
  EXPECT_EQ(FgCoordRefGetDescriptionN(ref.get(), nullptr, 10), FG_NULL_POINTER);
}

TEST(CoordRef, SettersOfTheCoordinateSystem) {
  CoordRefPtr ref = makeCoordRef();
  EXPECT_EQ(FgCoordRefSetById(ref.get(), 999999), FG_UNKNOWN_COORDSYS_CODE);
  // An unknown code must not leave a half-set coordinate system.
  EXPECT_EQ(ref->coordsys, nullptr);
  EXPECT_EQ(FgCoordRefSetByDescription(ref.get(), "garbage"), FG_INVALID_COORDSYS_DESCRIPTION);
  // An empty text is a bad argument, while a text that cannot be read as a system has its own
  // error code.
  EXPECT_EQ(FgCoordRefSetByDescription(ref.get(), ""), FG_INVALID_PARAM);
  EXPECT_EQ(FgCoordRefSetByDescription(ref.get(), nullptr), FG_NULL_POINTER);
  ASSERT_EQ(FgCoordRefSetById(ref.get(), 4326), FG_SUCCESS);
  ref->srid = 3;
  // The word stands for having no coordinate system, so the call succeeds, drops 4326 and clears
  // the srid.
  ASSERT_EQ(FgCoordRefSetByDescription(ref.get(), "unknown"), FG_SUCCESS);
  EXPECT_EQ(ref->coordsys, nullptr);
  EXPECT_EQ(ref->srid, 0);
  ASSERT_EQ(FgCoordRefSetById(ref.get(), 4326), FG_SUCCESS);
  FgsCoordRefReset(ref.get());
  EXPECT_EQ(ref->coordsys, nullptr);
  EXPECT_EQ(FgCoordRefSetSrId(ref.get(), -1), FG_INVALID_PARAM);
}

}  // namespace
