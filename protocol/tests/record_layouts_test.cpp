// The layout tables against the wire images: sizes, alignment of every
// field on the 32-bit hosts, no overlaps, and a sample of wire offsets
// checked on the bytes themselves.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "protocol/record_layouts.h"
#include "record_fixtures.h"

namespace {

using namespace vak::records;

// Checks the layout tables in two independent ways. The first test flattens the typed tables into
// Shape values, so that layouts of different record types can sit in one list and go through the
// same loop, which compares sizes with literals and walks the fields in table order. The second
// encodes sample records into buffers and loads words and strings at literal offsets, so a wrong
// offset in a table cannot confirm itself. A change to a layout therefore has to be made in the
// table and in the numbers here.
struct Shape {
  std::string record;
  uint32_t size;
  uint32_t expected;
  std::vector<std::tuple<std::string, uint32_t, uint32_t, FieldKind>> fields;
};

// Each Layout<R> is a type of its own, so the fields are copied into plain tuples here. The
// expected size is carried along and compared later, under the trace naming the record.
template <class R>
Shape shape_of(const Layout<R>& l, uint32_t expected) {
  Shape s{l.record, l.size, expected, {}};
  for (const auto& f : l.fields) s.fields.emplace_back(f.name, f.offset, f.width, f.kind);
  return s;
}

// A layout missing from this list gets no size or alignment check, so a new table is added here
// with its literal size.
std::vector<Shape> all_layouts() {
  return {shape_of(kCoordRef, 128),     shape_of(kCoordRefOld, 120),  shape_of(kShape, 96),
          shape_of(kLayer, 456),        shape_of(kLayerOld, 448),     shape_of(kRegistration, 536),
          shape_of(kMetadata, 624),     shape_of(kMetadataOld, 592),  shape_of(kSpatialRef, 336),
          shape_of(kLocator, 184),      shape_of(kColumnDef, 52),     shape_of(kColumnDefOld, 48),
          shape_of(kRelease, 112),      shape_of(kReleaseOld, 80),    shape_of(kFilter, 512),
          shape_of(kRasterColumn, 384), shape_of(kRasterBand, 184),   shape_of(kRaster, 76),
          shape_of(kRasterAttr, 160),   shape_of(kRasConstraint, 40), shape_of(kState, 60),
          shape_of(kStateOld, 56),      shape_of(kVersion, 280),      shape_of(kLogfile, 1048),
          shape_of(kLayerLocks, 72),    shape_of(kTableLock, 40),     shape_of(kObjectLock, 56),
          shape_of(kPoint3D, 12),       shape_of(kDate, 36),          shape_of(kLayerStats, 160),
          shape_of(kGridStats, 52),     shape_of(kSIndexStats, 420)};
}

// Remembers just the end of the previous field, so a table must list its fields by ascending
// offset: a field listed late fails even where no bytes overlap. Gaps pass, both between fields
// and after the last one.
TEST(RecordLayouts, SizesAlignmentAndOrder) {
  for (const Shape& s : all_layouts()) {
    SCOPED_TRACE(s.record);
    EXPECT_EQ(s.size, s.expected);
    uint32_t end = 0;
    bool has_double = false;
    for (const auto& [name, offset, width, kind] : s.fields) {
      SCOPED_TRACE(name);
      EXPECT_GE(offset, end) << "overlaps the field before";
      EXPECT_LE(offset + width, s.size);
      end = offset + width;
      switch (kind) {
        case FieldKind::Double:
          EXPECT_EQ(width, 8u);
          EXPECT_EQ(offset % 8, 0u);
          has_double = true;
          break;
        case FieldKind::Envelope:
          // Plane envelopes are doubles; system-unit envelopes int32.
          EXPECT_EQ(offset % (width == 32 ? 8 : 4), 0u);
          // A 32-byte envelope is four doubles, so it puts the record under the multiple-of-8 rule
          // below just as a Double field does.
          has_double = has_double || width == 32;
          break;
        case FieldKind::Int32:
        case FieldKind::Pointer:
          EXPECT_EQ(width, 4u);
          EXPECT_EQ(offset % 4, 0u);
          break;
        // Width is left open here, unlike for Int32 and Pointer, which must be exactly 4 bytes
        // wide.
        case FieldKind::Int16:
          EXPECT_EQ(offset % 2, 0u);
          break;
        default:
          break;
      }
    }
    // A record holding a double is a multiple of 8 (the older socket filter
    // is a 504-byte prefix, not a record of its own).
    if (has_double) {
      // For example 160 bytes pass as 20 times 8, while a 76-byte record could not hold a double,
      // since 76 leaves 4.
      EXPECT_EQ(s.size % 8, 0u);
    }
  }
}

// Wire offsets, read off the bytes of an image rather than the table.
TEST(RecordLayouts, WireOffsetsOnTheBytes) {
  using vak::native::load_le32;
  auto ref = vak::test::sample_coordref();
  LAYER layer = vak::test::sample_layer(ref.get());
  // encode receives a bare pointer and no length, so the buffer must have the full size of the
  // record.
  std::vector<uint8_t> img(456);
  encode(kLayer, layer, img.data());
  EXPECT_EQ(load_le32(&img[0]), 0u);  // leading word
  EXPECT_EQ(load_le32(&img[4]), 17u);
  // Building the string from a char pointer stops at the first zero byte, so this also needs the
  // name to be terminated within the image.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&img[196])), "roads");
  EXPECT_EQ(load_le32(&img[436]), 1u);
  EXPECT_EQ(load_le32(&img[440]), 0u);  // the COORDREF pointer slot
  EXPECT_EQ(load_le32(&img[444]), 0x55u);
  EXPECT_EQ(load_le32(&img[448]), 9u);

  METADATA md = vak::test::sample_metadata();
  // One record goes through both forms. The current one has 32 bytes more (624 against 592), the
  // text at 168, so what follows moves by 32: "alice" from 168 to 200, the last word from 588 to
  // 620.
  std::vector<uint8_t> cur(624), old(592);
  encode(kMetadata, md, cur.data());
  encode(kMetadataOld, md, old.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&cur[168])), "gis");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&cur[200])), "alice");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&old[168])), "alice");
  EXPECT_EQ(load_le32(&cur[620]), 1700000200u);
  EXPECT_EQ(load_le32(&old[588]), 1700000200u);

  vak::test::StateFixture st;
  // The older form lacks the lineage name word, so the length 5 sits at 48 there instead of 52.
  std::vector<uint8_t> s60(60), s56(56);
  encode(kState, st.record, s60.data());
  encode(kStateOld, st.record, s56.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&s60[0])), "StA");
  EXPECT_EQ(load_le32(&s60[48]), 300u);  // lineage name
  EXPECT_EQ(load_le32(&s60[52]), 5u);    // lineage length
  EXPECT_EQ(load_le32(&s56[48]), 5u);

  vak::test::FilterFixture ff;
  std::vector<uint8_t> f(512);
  encode(kFilter, ff.filters[1], f.data());
  EXPECT_EQ(load_le32(&f[260]), 2u);
  EXPECT_EQ(load_le32(&f[264]), 99u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&f[268])), "parcels");
  EXPECT_EQ(load_le32(&f[496]), 3u);

  std::vector<uint8_t> c(128);
  encode(kCoordRef, *ref, c.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[0])), "CrS");
  EXPECT_EQ(load_le32(&c[116]), 0u);
  // The older form ends at byte 120, so this word exists in the current form alone.
  EXPECT_EQ(load_le32(&c[120]), 4326u);

  LAYER_STATS ls = vak::test::sample_layer_stats();
  std::vector<uint8_t> st160(160);
  encode(kLayerStats, ls, st160.data());
  EXPECT_EQ(load_le32(&st160[40]), 45u);  // total
  EXPECT_EQ(load_le32(&st160[44]), 0u);   // padding before the envelope
  // The total ends at 44, and doubles need a multiple of 8, so the envelope starts at 48 and its
  // 32 bytes end at 80, where the next word is read. The sample doubles are exact in binary, so
  // plain equality works.
  EXPECT_EQ(std::bit_cast<double>(vak::native::load_le64(&st160[48])), -10.5);
  EXPECT_EQ(load_le32(&st160[80]), 1700000300u);
  EXPECT_EQ(load_le32(&st160[96]), 12000u);
  EXPECT_EQ(std::bit_cast<double>(vak::native::load_le64(&st160[104])), 0.5);
  EXPECT_EQ(std::bit_cast<double>(vak::native::load_le64(&st160[152])), 77.0625);

  // All three grid levels travel, also the one not in use.
  S_INDEX_STATS si = vak::test::sample_si_stats();
  std::vector<uint8_t> st420(420);
  encode(kSIndexStats, si, st420.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&st420[226])), "shape");
  EXPECT_EQ(load_le32(&st420[260]), 2u);
  // The three levels are 52 bytes each, starting at 264, 316 and 368; the last ends at 420, the
  // size of the record.
  EXPECT_EQ(load_le32(&st420[264]), 101u);
  EXPECT_EQ(load_le32(&st420[264 + 8]), 110u);   // first group count
  EXPECT_EQ(load_le32(&st420[316 + 48]), 222u);  // level 2, features inside
  EXPECT_EQ(load_le32(&st420[368 + 36]), 317u);  // level 3, last group count

  LOGFILE lf = vak::test::sample_logfile();
  std::vector<uint8_t> l(1048);
  encode(kLogfile, lf, l.data());
  EXPECT_EQ(load_le32(&l[0]), 0u);  // the in-memory "LoG" stays at home
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&l[512])), "ReG");
  EXPECT_EQ(load_le32(&l[516]), 42u);
}

}  // namespace
