// Export files of versions 3.0.2 and 8.1.2 assembled by hand, field by
// field: the reader decodes them as expected and the writer reproduces them
// byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "export/codecs.h"
#include "export/writer.h"
#include "fixtures.h"
#include "protocol/anno.h"
#include "writer_support.h"
#include "xfile_support.h"

namespace {

using xtest::Bytes;
using xtest::def;
using xtest::hex;
using xtest::k302;
using xtest::k812;
using xtest::OutFeature;
using xtest::Writer;

// The first word is the length of the body, low byte first: 4, for the four bytes after the second
// word. The body agrees with the points Version302Decodes reads back: 0a 14 is (10, 20), and 14 14
// is a step of 20 in x and in y to (30, 40).
const Bytes kLineCompressed = hex("04000000 00000000 0a141414");
// The body length 2a is 42: four bytes of x and y, two of z, four more and 32 zeros. The z bytes
// 05 02 are 5 and a step of 2, read back as 5 and 7. Whoever lengthens the body must raise the
// first byte with it.
const Bytes kZAnnoCompressed =
    hex("2a000000 00050000 0a141414 0502 000007 00"
        "0000000000000000 0000000000000000 0000000000000000 0000000000000000");

TEST(Fixtures, Version302Decodes) {
  xtest::TempDir dir;
  const std::string name = dir.file("roads.000");
  xtest::write_file(name, hex(k302));
  xtest::Reader r;
  // The reader gets the name without its extension and has to find roads.000 by itself; file_name
  // below shows which file it took.
  ASSERT_EQ(r.start(dir.file("roads")), 0) << r.messages_text();
  EXPECT_EQ(r.version[0], 3);
  EXPECT_EQ(r.version[1], 0);
  EXPECT_EQ(r.version[2], 2);
  EXPECT_EQ(r.variant, 10);
  EXPECT_EQ(r.h->header.version_code, 302);
  EXPECT_EQ(r.h->file_name, name);

  const LAYER& l = r.h->layer;
  EXPECT_EQ(r.h->has_layer, 1);
  EXPECT_EQ(l.layer_id, 7);
  EXPECT_STREQ(l.description, "roads");
  EXPECT_EQ(l.grid_size_1, 1000.0);
  EXPECT_EQ(l.extent.maxx, 100.0);
  EXPECT_EQ(l.layer_flags, 0x200014);
  EXPECT_STREQ(l.database_name, "");
  EXPECT_STREQ(l.table_name, "roads");
  EXPECT_STREQ(l.table_owner, "ann");
  EXPECT_STREQ(l.spatial_column, "shape");
  EXPECT_EQ(l.creation_date, 1600000000);
  EXPECT_EQ(l.privileges, 30);
  EXPECT_STREQ(l.config_keyword, "DEFAULTS");
  EXPECT_EQ(l.optimal_array_size, 100);
  EXPECT_EQ(l.minimum_id, 1);
  ASSERT_NE(r.h->coordref, nullptr);
  // The layer points at the handle's own coordinate reference, not at a second copy, so the two
  // cannot drift apart.
  EXPECT_EQ(l.coordref, r.h->coordref);
  EXPECT_EQ(r.h->coordref->xyunits, 1.0);
  EXPECT_EQ(r.h->coordref->zhalf, 0.5);

  ASSERT_EQ(r.h->column_count, 4);
  EXPECT_STREQ(r.h->columns[1].name, "NAME");
  EXPECT_EQ(r.h->columns[1].size, 10);
  for (const COLUMN_DEF& d : r.h->columns) EXPECT_EQ(d.rowid_type, 3) << d.name;
  EXPECT_EQ(r.h->shape_file_position, 3);

  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<int32_t>(0), 42);
  EXPECT_EQ(r.text(1), "Main St");
  const auto day = r.value<VK_DATE>(2);
  EXPECT_EQ(day.tm_year, 126);
  // Days of the year count from 0: 15 December comes after 334 days of earlier months plus 14 of
  // its own, which gives 348.
  EXPECT_EQ(day.tm_yday, 348);
  EXPECT_EQ(r.indicator(3), VK_IND_VALUE);
  // The shape is decoded into the handle's feature; for column 3 itself the test asks for nothing
  // but the indicator.
  const COMPRESSED_FEATURE* f = r.h->feature;
  EXPECT_EQ(f->shape.fid, 1);
  ASSERT_EQ(f->shape.num_points, 2);
  EXPECT_EQ(f->shape.points[0].x, 10);
  EXPECT_EQ(f->shape.points[0].y, 20);
  EXPECT_EQ(f->shape.points[1].x, 30);
  EXPECT_EQ(f->shape.points[1].y, 40);
  ASSERT_NE(f->anno, nullptr);
  EXPECT_STREQ(f->anno->text, "Main");

  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<int32_t>(0), 43);
  EXPECT_EQ(r.indicator(1), VK_IND_NULL);
  EXPECT_EQ(r.indicator(2), VK_IND_NULL);  // all zeros: a NULL date
  EXPECT_EQ(r.indicator(3), VK_IND_NULL);
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
  // The end of the file is a lasting state: reading on gives -4 again, not a different error.
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
}

TEST(Fixtures, Version812Decodes) {
  xtest::TempDir dir;
  const std::string name = dir.file("rivers.vkx");
  xtest::write_file(name, hex(k812));
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("rivers")), 0) << r.messages_text();
  EXPECT_EQ(r.h->header.version_code, 812);
  EXPECT_EQ(r.h->header.volume_type, 'S');
  EXPECT_EQ(r.h->rowid_types, 1);
  // The tags are gathered by OR, the bodiless 3 and the end tag among them: 16 + 256 + 3 + 65536 =
  // 65811, since the 1 is already contained in the 3.
  EXPECT_EQ(r.h->sections, 16 | 256 | 1 | 3 | 65536);
  EXPECT_EQ(r.h->coordref->falsex, -100.0);
  EXPECT_EQ(r.h->coordref->xyunits, 1000.0);
  EXPECT_EQ(r.h->coordref->srid, 42);
  EXPECT_EQ(r.h->layer.layer_id, 3);
  EXPECT_STREQ(r.h->layer.database_name, "db01");
  EXPECT_STREQ(r.h->layer.table_name, "rivers");
  EXPECT_EQ(r.h->layer.layer_flags, 0x210004);
  EXPECT_EQ(r.h->layer.coordref, r.h->coordref);

  ASSERT_EQ(r.h->column_count, 8);
  // This header announces row id types, so each definition carries its own: OBJECTID has 1 and the
  // ordinary columns have 3.
  EXPECT_EQ(r.h->columns[1].rowid_type, 1);
  EXPECT_EQ(r.h->columns[0].rowid_type, 3);
  EXPECT_EQ(r.h->columns[3].decimal_digits, 2);
  EXPECT_EQ(r.h->columns[4].size, 20);

  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<int16_t>(0), -7);
  EXPECT_EQ(r.value<int32_t>(1), 1);
  EXPECT_EQ(r.value<float>(2), 1.5f);
  EXPECT_EQ(r.value<double>(3), 2.25);
  EXPECT_EQ(r.text(4), "Elm");
  const auto blob = r.value<BLOB_DATA>(5);
  ASSERT_EQ(blob.size, 5);
  EXPECT_EQ(std::string(blob.data, 5), "hello");
  EXPECT_EQ(r.value<VK_DATE>(6).tm_year, 100);
  // The pointer is taken once and used again after the second record, so the handle must keep the
  // same feature object from one read to the next.
  const COMPRESSED_FEATURE* f = r.h->feature;
  EXPECT_EQ(f->shape.fid, 7);
  ASSERT_EQ(f->shape.num_points, 2);
  ASSERT_NE(f->shape.zvals, nullptr);
  EXPECT_EQ(f->shape.zvals[0], 5);
  EXPECT_EQ(f->shape.zvals[1], 7);
  EXPECT_EQ(f->shape.points[1].y, 40);
  ASSERT_NE(f->anno, nullptr);
  EXPECT_STREQ(f->anno->text, "Elm label");
  EXPECT_EQ(f->anno->int_property_3, 7);
  // Freeing the blobs between two records also sets the size in the value slot to 0, and the next
  // read has to cope with a column whose buffer is gone.
  VK_vakxfile_free_blobs(r.h);
  EXPECT_EQ(r.value<BLOB_DATA>(5).size, 0);

  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.indicator(0), VK_IND_NULL);
  EXPECT_EQ(r.value<int32_t>(1), 2);
  EXPECT_EQ(r.indicator(2), VK_IND_NULL);
  EXPECT_EQ(r.indicator(3), VK_IND_NULL);
  // An empty string and a blob of 0 bytes are values, not NULLs; a date of zeros, by contrast,
  // comes back as NULL two columns further on.
  EXPECT_EQ(r.text(4), "");
  EXPECT_EQ(r.indicator(5), VK_IND_VALUE);
  EXPECT_EQ(r.value<BLOB_DATA>(5).size, 0);
  EXPECT_EQ(r.indicator(6), VK_IND_NULL);
  EXPECT_EQ(r.indicator(7), VK_IND_NULL);
  EXPECT_EQ(f->shape.fid, 7);  // the last shape stays as it was
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
}

TEST(Fixtures, WriterReproduces302) {
  xtest::TempDir dir;
  const Bytes want = hex(k302);
  // The schema as the reader gives it back.
  xtest::write_file(dir.file("in"), want);
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("in")), 0);

  Writer w(dir.file("out"), 0, want);
  // The VKXVOL layer and coordinate reference calls report success as 1, while the column
  // definitions and the VKX_write calls report it as 0. In 3.0.2 layer, coordinate reference and
  // columns follow each other in this fixed order with no section tags between them.
  ASSERT_EQ(VKXVOL_layer_old(w.v, &r.h->layer), 1);
  ASSERT_EQ(VKXVOL_coordref_old(w.v, r.h->coordref), 1);
  int16_t count = r.h->column_count;
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &r.h->columns), 0);

  int32_t id = 42;
  char name[11] = "Main St";
  VK_DATE day{5, 30, 12, 15, 11, 126, 2, 348, 0};
  OutFeature shape(1, 2, 4, kLineCompressed, "Main");
  // The shape's slot stays null because the shape travels in the feature argument of
  // VKX_write_record.
  void* values[4] = {&id, name, &day, nullptr};
  const int16_t all[4] = {2, 2, 2, 2};
  ASSERT_EQ(VKX_write_record(w.v, count, r.h->columns.data(), all, values, shape.f, nullptr), 0);
  // The values array holds addresses, so changing the variables is enough to change what the
  // second record writes.
  id = 43;
  day = VK_DATE{};
  // An indicator of 2 marks a value and 1 a NULL. The zeroed date is still written with 2; it is
  // the reader that turns it into a NULL, as Version302Decodes expects.
  const int16_t some[4] = {2, 1, 2, 1};
  ASSERT_EQ(VKX_write_record(w.v, count, r.h->columns.data(), some, values, nullptr, nullptr), 0);
  ASSERT_EQ(w.finish(), 0);
  EXPECT_EQ(xtest::read_file(dir.file("out")), want);
}

TEST(Fixtures, WriterReproduces812) {
  xtest::TempDir dir;
  const Bytes want = hex(k812);
  Writer w(dir.file("out"), 0, want);
  FgCoordRef* cr = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&cr), 0);
  cr->falsex = -100.0;
  cr->falsey = cr->falsez = cr->falsem = 0.0;
  cr->xyunits = 1000.0;
  cr->zunits = cr->munits = 1.0;
  // The rounding values follow from the units: 1 / 1000 = 0.001 for x and y, and half of that,
  // 0.0005, in xyhalf. With 1 unit in z and m they are 1.0 and 0.5.
  cr->xyround = 0.001;
  cr->zround = cr->mround = 1.0;
  cr->xyhalf = 0.0005;
  cr->zhalf = cr->mhalf = 0.5;
  cr->srid = 42;
  LAYER layer{};
  layer.layer_id = 3;
  layer.grid_size_1 = 1000.0;
  layer.extent = VK_ENVELOPE{-100.0, 0.0, 100.0, 100.0};
  layer.layer_flags = 0x210004;
  std::strcpy(layer.database_name, "db01");
  std::strcpy(layer.table_name, "rivers");
  std::strcpy(layer.table_owner, "bob");
  std::strcpy(layer.spatial_column, "shape");
  layer.creation_date = 1600000000;
  layer.privileges = 2;
  layer.optimal_array_size = 100;
  layer.minimum_id = 1;
  // The arguments are name, type, size, decimal digits, a flag and the row id type. The types
  // match the variables below: 1 short, 2 long, 3 float, 4 double, 5 string, 6 blob, 7 date, 8
  // shape.
  std::vector<COLUMN_DEF> defs = {
      def("S", 1, 2, 0, 1, 3),   def("OBJECTID", 2, 4, 0, 0, 1), def("F", 3, 4, 0, 1, 3),
      def("D", 4, 15, 2, 1, 3),  def("NAME", 5, 20, 0, 1, 3),    def("B", 6, 0, 0, 1, 3),
      def("DAY", 7, 0, 0, 1, 3), def("SHAPE", 8, 0, 0, 1, 3),
  };
  int16_t count = 8;
  // In 8.1.2 every section starts with its tag: 16 for the coordinate reference, 256 for the
  // layer, 1 for the columns. Tag 3 has no body, and 65536 ends the list, after which the records
  // begin.
  ASSERT_EQ(VKX_write_tag(w.v, 16), 0);
  ASSERT_EQ(VKXVOL_coordref(w.v, cr), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 256), 0);
  ASSERT_EQ(VKXVOL_layer(w.v, &layer), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 3), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  // The coordinate reference can go as soon as its section is written: layer.coordref was never
  // set to it, and the record calls get no pointer to it.
  FgCoordRefFree(cr);

  int16_t s = -7;
  int32_t oid = 1;
  float fl = 1.5f;
  double d = 2.25;
  // One byte more than the column size of 20, for the terminator.
  char name[21] = "Elm";
  char hello[] = "hello";
  BLOB_DATA blob{5, hello};
  VK_DATE day{5, 10, 8, 1, 0, 100, 6, 0, 0};
  OutFeature shape(7, 2, 4, kZAnnoCompressed, "Elm label");
  void* values[8] = {&s, &oid, &fl, &d, name, &blob, &day, nullptr};
  const int16_t all[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), all, values, shape.f, nullptr), 0);
  oid = 2;
  name[0] = '\0';
  blob = BLOB_DATA{0, nullptr};
  day = VK_DATE{};
  const int16_t some[8] = {1, 2, 1, 1, 2, 2, 2, 1};
  ASSERT_EQ(VKX_write_record(w.v, count, defs.data(), some, values, nullptr, nullptr), 0);
  ASSERT_EQ(w.finish(), 0);
  EXPECT_EQ(xtest::read_file(dir.file("out")), want);
}

}  // namespace
