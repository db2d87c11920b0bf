// The shape store conversion without a server: the geometry written for a
// stored form, a geometry without companion value (its rings turned as the
// system keeps them, an empty one the nil shape), a companion value that
// does not belong to its geometry set aside, and refusals of damaged input.
#include "dbcore/shape_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "geometry/envelope.h"
#include "geometry/shape.h"
#include "svrsys/status.h"
#include "testing/shape_store_fixtures.h"

using namespace shape_store_test;

namespace {

// Every round-trip case and a shape without points.
std::vector<ShapeCase> cases_and_nil() {
  std::vector<ShapeCase> cases = round_trip_cases();
  cases.emplace_back("nil", FG_SHAPE_NIL, std::vector<POINT>{});
  return cases;
}

// A case's stored form written to the columns and read back: the codes of
// both steps, the stored form and text read, and the envelope when asked.
struct ReadBack {
  int to = -1, from = -1;
  Bytes stored;
  std::string text;
  ENVELOPE envelope{1, 2, 3, 4};
};
ReadBack read_back(const ShapeCase& c, const FgCoordRef* ref, bool with_envelope) {
  ReadBack r;
  const Bytes stored = stored_form(c);
  db_shape_columns cols;
  r.to = db_shape_to_columns(stored.data(), stored.size(), c.anno, ref, &cols);
  if (r.to != 0) return r;
  r.from = db_shape_from_columns(cols.wkb.data(), cols.wkb.size(), cols.extra.data(), cols.extra.size(), ref,
                                 &r.stored, &r.text, with_envelope ? &r.envelope : nullptr);
  return r;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes le64(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(ShapeStore, WritesIsoWellKnownBinaryInPlaneUnits) {
  auto ref = reference(1000);
  // A ZM point: x = 1500 / 1000 - 400.25, y = 2000 / 1000 - 300.5, z, and a
  // missing measure as NaN.
  ShapeCase c{"", FG_SHAPE_POINT, {{1500, 2000}}, {3000}, {-1}};
  const Bytes stored = stored_form(c);
  db_shape_columns cols;
  ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), "label", ref.get(), &cols), 0);
  const Bytes want = cat({{1},
                          le32(3001),
                          le64(1.5 - 400.25),
                          le64(2.0 - 300.5),
                          le64(3.0 - 50.0),
                          le64(std::numeric_limits<double>::quiet_NaN())});
  EXPECT_EQ(cols.wkb, want);
  // The companion value starts with the text, as VK_Anno_Text reads it.
  ASSERT_GE(cols.extra.size(), 7u);
  EXPECT_EQ(cols.extra[0], 1);
  EXPECT_EQ(cols.extra[1], 5);
  EXPECT_EQ(std::string(cols.extra.begin() + 2, cols.extra.begin() + 7), "label");

  Bytes back;
  std::string text;
  ASSERT_EQ(db_shape_from_columns(cols.wkb.data(), cols.wkb.size(), cols.extra.data(), cols.extra.size(),
                                  ref.get(), &back, &text),
            0);
  EXPECT_EQ(back, stored);
  EXPECT_EQ(text, "label");
}

TEST(ShapeStore, GeometryWithoutCompanionValueGetsTheKindsEntityAndSeparators) {
  auto ref = reference(1);
  // MULTILINESTRING((0 0, 1 1), (2 2, 3 3)) in plane units, big-endian.
  auto be32 = [](uint32_t v) {
    return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  auto be64 = [](double d) {
    Bytes b = le64(d);
    return Bytes(b.rbegin(), b.rend());
  };
  auto line = [&](double a, double b) {
    return cat({{0}, be32(2), be32(2), be64(a - 400.25), be64(a - 300.5), be64(b - 400.25), be64(b - 300.5)});
  };
  const Bytes wkb = cat({{0}, be32(5), be32(2), line(10, 11), line(12, 13)});
  Bytes stored;
  std::string text = "old";
  ASSERT_EQ(db_shape_from_columns(wkb.data(), wkb.size(), nullptr, 0, ref.get(), &stored, &text), 0);
  ShapeCase want{"", FG_SHAPE_MULTILINE, {{10, 10}, {11, 11}, kSep, {12, 12}, {13, 13}}, {}, {}};
  EXPECT_EQ(stored, stored_form(want));
  EXPECT_EQ(text, "");
}

TEST(ShapeStore, TheReadGivesTheEnvelopeTheUncompressedShapeHas) {
  auto ref = reference(1);
  for (const ShapeCase& c : cases_and_nil()) {
    SCOPED_TRACE(c.name);
    const ReadBack r = read_back(c, ref.get(), true);
    ASSERT_EQ(r.to, 0);
    ASSERT_EQ(r.from, 0);
    const ENVELOPE& got = r.envelope;
    // What the envelope computation gives on the case's own points.
    FgShape shape{};
    const auto n = static_cast<int32_t>(c.points.size());
    ASSERT_EQ(FgsShapeAllocate(&shape, n > 0 ? n : 1, 0, 0), FG_SUCCESS);
    std::copy(c.points.begin(), c.points.end(), shape.points);
    shape.num_points = n;
    shape.entity = c.entity;
    ASSERT_EQ(FgsNvelop(&shape), FG_SUCCESS);
    EXPECT_EQ(got.minx, shape.envelope.minx);
    EXPECT_EQ(got.miny, shape.envelope.miny);
    EXPECT_EQ(got.maxx, shape.envelope.maxx);
    EXPECT_EQ(got.maxy, shape.envelope.maxy);
    FgsShapeFreeArrays(&shape);
  }
}

TEST(ShapeStore, RefusesDamagedInput) {
  auto ref = reference(1);
  const Bytes stored = stored_form(round_trip_cases()[3]);  // the area with islands
  db_shape_columns cols;
  ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), nullptr, ref.get(), &cols), 0);
  Bytes back;
  std::string text;
  constexpr int kDamaged = vak::VK_SHAPE_INTEGRITY_ERROR;

  // Stored forms: cut short, a point count the buffer cannot hold, a ring
  // that never closes.
  EXPECT_EQ(db_shape_to_columns(stored.data(), stored.size() - 3, nullptr, ref.get(), &cols), kDamaged);
  Bytes many = stored;
  many[0] = 0x3f;  // 63 points
  EXPECT_EQ(db_shape_to_columns(many.data(), many.size(), nullptr, ref.get(), &cols), kDamaged);
  ShapeCase open{"", FG_SHAPE_AREA, {{0, 0}, {0, 9}, {9, 9}, {9, 0}}, {}, {}};
  const Bytes open_form = stored_form(open);
  EXPECT_EQ(db_shape_to_columns(open_form.data(), open_form.size(), nullptr, ref.get(), &cols), kDamaged);

  ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), nullptr, ref.get(), &cols), 0);
  // Well-known binary cut anywhere, or with a count larger than its bytes.
  for (size_t cut : {size_t{0}, size_t{4}, size_t{9}, cols.wkb.size() - 1}) {
    EXPECT_EQ(db_shape_from_columns(cols.wkb.data(), cut, cols.extra.data(), cols.extra.size(), ref.get(),
                                    &back, &text),
              kDamaged)
        << cut;
  }
  Bytes big = cols.wkb;
  big[5] = 0xff;  // ring count
  EXPECT_EQ(db_shape_from_columns(big.data(), big.size(), nullptr, 0, ref.get(), &back, &text), kDamaged);
  // A plane value beyond the system range of another reference.
  const Bytes top_form = stored_form(round_trip_cases()[12]);  // near 2^31
  db_shape_columns top;
  ASSERT_EQ(db_shape_to_columns(top_form.data(), top_form.size(), nullptr, ref.get(), &top), 0);
  auto fine = reference(1000);
  EXPECT_EQ(db_shape_from_columns(top.wkb.data(), top.wkb.size(), nullptr, 0, fine.get(), &back, &text),
            vak::VK_COORD_OUT_OF_RANGE);
  EXPECT_EQ(db_shape_to_columns(nullptr, 0, nullptr, ref.get(), &cols), vak::VK_INVALID_POINTER);

  char name[64];
  EXPECT_EQ(db_shape_companion_column("shape", name, sizeof name), 0);
  EXPECT_STREQ(name, "shape_vkx");
  EXPECT_EQ(db_shape_companion_column(std::string(60, 'a').c_str(), name, sizeof name),
            vak::VK_INVALID_IDENTIFIER);
}

namespace {

// A shape of the case's points, verified.
vak::geometry::ShapePtr verified(const ShapeCase& c) {
  auto s = vak::geometry::makeShape();
  const auto n = static_cast<int32_t>(c.points.size());
  EXPECT_EQ(FgsShapeAllocate(s.get(), n, 0, 0), FG_SUCCESS);
  std::copy(c.points.begin(), c.points.end(), s->points);
  s->num_points = n;
  s->entity = c.entity;
  EXPECT_EQ(FgsShapeVerify(s.get()), FG_SUCCESS);
  return s;
}

}  // namespace

// A ring passing a point twice goes out as the loops it makes there; the
// companion value brings the stored form back byte for byte, and without it
// the geometry reads back as the same area once verified.
TEST(ShapeStore, RingsTouchingThemselvesAreWrittenAsTheirLoops) {
  for (double units : {1.0, 1000.0}) {
    auto ref = reference(units);
    for (const TouchingCase& c : touching_ring_cases()) {
      SCOPED_TRACE(std::string(c.shape.name) + " units " + std::to_string(units));
      const Bytes stored = stored_form(c.shape);
      db_shape_columns cols;
      ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), nullptr, ref.get(), &cols), 0);
      Bytes back;
      std::string text;
      ASSERT_EQ(db_shape_from_columns(cols.wkb.data(), cols.wkb.size(), cols.extra.data(), cols.extra.size(),
                                      ref.get(), &back, &text),
                0);
      EXPECT_EQ(back, stored);
      ASSERT_EQ(db_shape_from_columns(cols.wkb.data(), cols.wkb.size(), nullptr, 0, ref.get(), &back, &text),
                0);
      EXPECT_EQ(back, stored_form(c.written));

      // The point order's runs must lie within the geometry's points, or
      // the companion value is set aside.
      Bytes bad = cols.extra;
      bad[bad.size() - 1] = 0x7f;  // the last run's count
      ASSERT_EQ(db_shape_from_columns(cols.wkb.data(), cols.wkb.size(), bad.data(), bad.size(), ref.get(),
                                      &back, &text),
                0);
      EXPECT_EQ(back, stored_form(c.written));
    }
  }
  // The verified forms are the same area (the last case is none).
  const auto cases = touching_ring_cases();
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].shape.name);
    auto original = verified(cases[i].shape);
    auto written = verified(cases[i].written);
    EXPECT_EQ(area_cycles(*original), area_cycles(*written));
    EXPECT_EQ(FgsShapeArea(original.get()), FgsShapeArea(written.get()));
  }
}

// The decode keeps its working room from one shape to the next: shapes of
// every kind, size and dimension, decoded one after another in two orders,
// each give their own stored form and text back.
TEST(ShapeStore, DecodesOneAfterAnotherEachGiveTheirOwnStoredForm) {
  auto ref = reference(1000);
  const std::vector<ShapeCase> cases = cases_and_nil();
  std::vector<ShapeCase> order = cases;
  order.insert(order.end(), cases.rbegin(), cases.rend());
  for (const ShapeCase& c : order) {
    SCOPED_TRACE(c.name);
    const ReadBack r = read_back(c, ref.get(), false);
    ASSERT_EQ(r.to, 0);
    ASSERT_EQ(r.from, 0);
    EXPECT_EQ(r.stored, stored_form(c));
    EXPECT_EQ(r.text, c.anno != nullptr ? c.anno : "");
  }
}

namespace {

// Well-known binary (little-endian) of a polygon or multipolygon in plane
// units of reference(1), from rings of system points.
using Rings = std::vector<std::vector<POINT>>;
Bytes polygon_wkb(const Rings& rings) {
  Bytes out = cat({{1}, le32(3), le32(static_cast<uint32_t>(rings.size()))});
  for (const auto& ring : rings) {
    out = cat({out, le32(static_cast<uint32_t>(ring.size()))});
    for (const POINT& p : ring) out = cat({out, le64(p.x - 400.25), le64(p.y - 300.5)});
  }
  return out;
}
Bytes multi_wkb(uint32_t type, const std::vector<Bytes>& members) {
  Bytes out = cat({{1}, le32(type), le32(static_cast<uint32_t>(members.size()))});
  for (const Bytes& m : members) out = cat({out, m});
  return out;
}
Bytes line_wkb(const std::vector<POINT>& points) {
  Bytes out = cat({{1}, le32(2), le32(static_cast<uint32_t>(points.size()))});
  for (const POINT& p : points) out = cat({out, le64(p.x - 400.25), le64(p.y - 300.5)});
  return out;
}

int read(const Bytes& wkb, const Bytes& extra, const FgCoordRef* ref, Bytes* stored) {
  std::string text;
  return db_shape_from_columns(wkb.data(), wkb.size(), extra.empty() ? nullptr : extra.data(), extra.size(),
                               ref, stored, &text);
}

}  // namespace

// Rows other programs wrote: polygons whose rings run either way read as
// the system's areas (outer ring counterclockwise, islands clockwise), and
// every empty geometry reads as the nil shape.
TEST(ShapeStore, TheGeometryAloneReadsWithRingsTurnedAndEmptiesNil) {
  auto ref = reference(1);
  const std::vector<POINT> ccw{{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}};
  const std::vector<POINT> cw{{0, 0}, {0, 9}, {9, 9}, {9, 0}, {0, 0}};
  const std::vector<POINT> hole_cw{{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}};
  const std::vector<POINT> hole_ccw{{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
  auto joined = [](std::initializer_list<std::vector<POINT>> rings) {
    std::vector<POINT> all;
    for (const auto& r : rings) all.insert(all.end(), r.begin(), r.end());
    return all;
  };
  const Bytes want_area = stored_form({"", FG_SHAPE_AREA, joined({ccw, hole_cw})});
  for (const Rings& rings :
       {Rings{cw, hole_ccw}, Rings{cw, hole_cw}, Rings{ccw, hole_ccw}, Rings{ccw, hole_cw}}) {
    Bytes got;
    ASSERT_EQ(read(polygon_wkb(rings), {}, ref.get(), &got), 0);
    EXPECT_EQ(got, want_area);
  }
  Bytes got;
  const std::vector<POINT> far{{20, 20}, {20, 29}, {29, 29}, {29, 20}, {20, 20}};  // clockwise
  ASSERT_EQ(read(multi_wkb(6, {polygon_wkb({cw}), polygon_wkb({far})}), {}, ref.get(), &got), 0);
  const std::vector<POINT> far_ccw(far.rbegin(), far.rend());
  std::vector<POINT> parts = ccw;
  parts.push_back(kSep);
  parts.insert(parts.end(), far_ccw.begin(), far_ccw.end());
  EXPECT_EQ(got, stored_form({"", FG_SHAPE_MULTIAREA, parts}));

  const Bytes nil = stored_form({"", FG_SHAPE_NIL, std::vector<POINT>{}});
  const Bytes nan = le64(std::numeric_limits<double>::quiet_NaN());
  for (const Bytes& empty : {cat({{1}, le32(6), le32(0)}), cat({{1}, le32(3), le32(0)}),
                             cat({{1}, le32(2), le32(0)}), cat({{1}, le32(1), nan, nan})}) {
    ASSERT_EQ(read(empty, {}, ref.get(), &got), 0);
    EXPECT_EQ(got, nil);
  }
}

// A companion value that another shape left (the geometry written again
// without it: another point count, other parts, cut) is set aside: the row
// reads as its geometry alone says. One that belongs to it gives the stored
// form back.
TEST(ShapeStore, ACompanionValueOfAnotherGeometryIsSetAside) {
  auto ref = reference(1);
  const ShapeCase lines{"", FG_SHAPE_MULTILINE, {{0, 0}, {5, 5}, kSep, {7, 7}, {9, 1}, {12, 4}}};
  const Bytes stored = stored_form(lines);
  db_shape_columns cols;
  ASSERT_EQ(db_shape_to_columns(stored.data(), stored.size(), "anno", ref.get(), &cols), 0);
  Bytes got;
  ASSERT_EQ(read(cols.wkb, cols.extra, ref.get(), &got), 0);
  EXPECT_EQ(got, stored);

  const Bytes other_parts = multi_wkb(5, {line_wkb({{0, 0}, {5, 5}, {7, 7}}), line_wkb({{9, 1}, {12, 4}})});
  const Bytes more_points =
      multi_wkb(5, {line_wkb({{0, 0}, {5, 5}, {6, 6}}), line_wkb({{7, 7}, {9, 1}, {12, 4}})});
  const Bytes one_part = line_wkb({{0, 0}, {5, 5}, {7, 7}, {9, 1}, {12, 4}});
  const Bytes cut(cols.extra.begin(), cols.extra.begin() + 10);
  for (const Bytes& wkb : {other_parts, more_points, one_part, cols.wkb}) {
    for (const Bytes& extra : {cols.extra, cut}) {
      if (wkb == cols.wkb && extra == cols.extra) continue;
      Bytes alone;
      ASSERT_EQ(read(wkb, {}, ref.get(), &alone), 0);
      ASSERT_EQ(read(wkb, extra, ref.get(), &got), 0);
      EXPECT_EQ(got, alone);
    }
  }

  // An area's rings turned the other way (the same points): read turned
  // back, as the geometry alone reads.
  const ShapeCase area = round_trip_cases()[3];  // the area with islands
  const Bytes area_form = stored_form(area);
  ASSERT_EQ(db_shape_to_columns(area_form.data(), area_form.size(), nullptr, ref.get(), &cols), 0);
  Rings turned;
  for (const auto& [b, e] : {std::pair{0, 5}, std::pair{5, 9}, std::pair{9, 13}})
    turned.emplace_back(area.points.rbegin() + (13 - e), area.points.rbegin() + (13 - b));
  ASSERT_EQ(read(polygon_wkb(turned), cols.extra, ref.get(), &got), 0);
  EXPECT_EQ(got, area_form);
}
