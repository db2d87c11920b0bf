// Records and sections: strings kept narrower than the file has them, blob
// buffers, dates by version, section tags, column lists and their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "export/codecs.h"
#include "writer_support.h"

namespace {

using xtest::Bytes;
using xtest::def;
using xtest::hex;
using xtest::Writer;

// Twenty bytes: the tag, three version numbers, the variant, the volume type and eleven zeros. The
// second header differs in byte 11 alone, counted from 0, which says that the column definitions
// carry row id types.
const char* const kHeader812 = "'VAKX' 08 01 02 0a 'S' 00000000000000 00000000";
const char* const kHeader812RowIds = "'VAKX' 08 01 02 0a 'S' 00000100000000 00000000";

// An 8.x table without layer: the columns, then the records through `rows`.
template <class Rows>
void write_table(const std::string& name, const char* header, std::vector<COLUMN_DEF> defs, Rows rows) {
  Writer w(name, 0, hex(header));
  int16_t count = static_cast<int16_t>(defs.size());
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  // The end tag closes the section list. Records follow it directly, without a tag of their own,
  // so all definitions must be written before it.
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  // A fatal assertion inside the callback returns from the callback alone; the file is still
  // finished afterwards.
  rows(w.v, defs);
  ASSERT_EQ(w.finish(), 0);
}

TEST(Records, StringWiderInTheFileKeepsTheColumnSizeAndStaysInStep) {
  xtest::TempDir dir;
  const std::string forty(40, 'x');
  write_table(dir.file("t"), kHeader812, {def("NAME", 5, 40, 0, 1, 3), def("N", 2, 4, 0, 1, 3)},
              [&](VKXVOL* v, const std::vector<COLUMN_DEF>& defs) {
                std::string text = forty;
                // Marks the twentieth character, the last one that fits the narrowed column. A cut
                // one place too early would lose the y, and one too late would let an x follow it.
                text[19] = 'y';
                int32_t n = 7;
                void* values[2] = {text.data(), &n};
                const int16_t ind[2] = {2, 2};
                ASSERT_EQ(VKX_write_record(v, 2, defs.data(), ind, values, nullptr, nullptr), 0);
                n = 8;
                ASSERT_EQ(VKX_write_record(v, 2, defs.data(), ind, values, nullptr, nullptr), 0);
              });
  xtest::Reader r;
  // The steps are taken one by one because the widths have to be changed after the header is read
  // and before the buffers are allocated.
  ASSERT_EQ(r.open(dir.file("t")), 0);
  ASSERT_EQ(VK_vakxfile_read_header(r.h), 0);
  // The loader keeps the column at 20 and reads the file's 40.
  r.h->columns[0].size = 20;
  // One entry per column. The 0 left for N means that no separate file width is set, and it is
  // read as defined.
  r.h->file_widths.assign(2, 0);
  r.h->file_widths[0] = 40;
  ASSERT_EQ(VK_vakxfile_alloc_buffers(r.h), 0);
  for (int32_t n : {7, 8}) {
    ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
    EXPECT_EQ(r.text(0), std::string(19, 'x') + "y");
    // The number comes out right only if all 40 characters were taken from the stream, including
    // the 20 that were dropped.
    EXPECT_EQ(r.value<int32_t>(1), n);
  }
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);

  // A file width beyond the work buffer is refused, never overrun.
  xtest::Reader wide;
  ASSERT_EQ(wide.open(dir.file("t")), 0);
  ASSERT_EQ(VK_vakxfile_read_header(wide.h), 0);
  wide.h->columns[0].size = 20;
  wide.h->file_widths.assign(2, 0);
  // Allocation still accepts this width; the refusal comes when the first record is read.
  wide.h->file_widths[0] = 4096;
  ASSERT_EQ(VK_vakxfile_alloc_buffers(wide.h), 0);
  EXPECT_EQ(VK_vakxfile_read_record(wide.h), -156);
}

TEST(Records, BlobBufferOnlyGrows) {
  xtest::TempDir dir;
  write_table(dir.file("b"), kHeader812, {def("B", 6, 0, 0, 1, 3)},
              [&](VKXVOL* v, const std::vector<COLUMN_DEF>& defs) {
                std::vector<char> bytes(100);
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
                const int16_t ind[1] = {2};
                // From large to small with an empty one between, so that a buffer replaced for a
                // smaller blob would show as a changed pointer.
                for (int32_t size : {100, 0, 50, 3}) {
                  BLOB_DATA blob{size, bytes.data()};
                  void* values[1] = {&blob};
                  ASSERT_EQ(VKX_write_record(v, 1, defs.data(), ind, values, nullptr, nullptr), 0);
                }
              });
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("b")), 0);
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  // Copies the size and the pointer but not the bytes. It serves below to compare addresses, since
  // the bytes are overwritten by later records.
  const BLOB_DATA first = r.value<BLOB_DATA>(0);
  ASSERT_EQ(first.size, 100);
  EXPECT_EQ(first.data[99], 99);
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<BLOB_DATA>(0).size, 0);
  EXPECT_EQ(r.value<BLOB_DATA>(0).data, first.data);  // the 100-byte buffer is kept
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  ASSERT_EQ(r.value<BLOB_DATA>(0).size, 50);
  EXPECT_EQ(r.value<BLOB_DATA>(0).data[49], 49);
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.value<BLOB_DATA>(0).size, 3);
  // Freeing clears the pointer in the slot too, and the read after it still finds the normal end
  // of the file.
  VK_vakxfile_free_blobs(r.h);
  EXPECT_EQ(r.value<BLOB_DATA>(0).data, nullptr);
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
}

// A blob whose count the file does not hold: the read fails with the bytes
// there, and no buffer of the announced size is made.
TEST(Records, BlobCountBeyondTheDataFails) {
  xtest::TempDir dir;
  // One blob column B, then a record whose indicator says value and whose count is 7fffffff, or
  // 2147483647 bytes, of which four are there.
  const Bytes file =
      xtest::concat({hex(kHeader812), hex("00000001 00000001 00000001 'B' 000000 00000006 00000000"
                                          "00000000 00000001 00010000"
                                          "02000000 7fffffff 'abcd'")});
  xtest::write_file(dir.file("b"), file);
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("b")), 0);
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -1);
  // The failed read used up what was left, so the next one finds the plain end of the file.
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
}

TEST(Records, DateNeedsVersion302) {
  xtest::TempDir dir;
  const char* const layer_3x =
      "00000001 00000000 0000000000000000 0000000000000000 0000000000000000"
      "0000000000000000 0000000000000000 0000000000000000 0000000000000000"
      "00000004 00000000 00000001 't' 000000 00000000 00000000 00000000 00000000"
      "00000000 00000000 00000000 00000000"
      "0000000000000000 0000000000000000 0000000000000000 0000000000000000"
      "3ff0000000000000 3ff0000000000000 3ff0000000000000"
      "3ff0000000000000 3ff0000000000000 3ff0000000000000"
      "3fe0000000000000 3fe0000000000000 3fe0000000000000 00000000"
      "00000001 00000001 'D' 000000 00000007 00000000 00000000 00000001"
      "02000000 00000001 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000";
  // The two files differ in the third version number alone. The record holds an indicator and nine
  // words for the nine fields of a date; the first word is 1, so the date is not the all-zero one
  // that reads as NULL.
  for (const auto& [level, want] : {std::pair{"01", -1}, std::pair{"02", 0}}) {
    SCOPED_TRACE(level);
    xtest::write_file(dir.file("d"),
                      xtest::concat({hex(std::string("'VAKX' 03 00 ") + level + " 0a"), hex(layer_3x)}));
    xtest::Reader r;
    // A date column is accepted in the header of either version; the difference shows when a
    // record is read.
    ASSERT_EQ(r.start(dir.file("d")), 0);
    EXPECT_EQ(VK_vakxfile_read_record(r.h), want);
  }
}

// The words that follow the file header, and the code that reading the header must give for them.
struct SectionCase {
  const char* sections;
  int status;
};

// A tag has a body only when it equals 1, 16 or 256 exactly. The tag 3 shares a bit with 1 yet is
// passed over: were it taken for a column list, the 300 after it would be read as 768 columns. The
// codes tell apart known tags that are refused (-328), tags or counts out of range (-156) and
// reads that fail (-1).
TEST(Records, SectionTags) {
  const SectionCase cases[] = {
      {"00010000", 0},
      {"00000200 00010000", -328},  // 512
      {"00000002", -328},
      {"00000004", -328},
      {"00002000", -328},  // 8192
      {"00000020", -156},  // shares no bit
      {"00000000", -156},
      {"00000003 00000300 00010000", 0},  // bits of known tags, no body
      {"00000001 00001001", -156},        // a column count of 4097
      {"00000001 ffffffff 00010000", 0},  // a negative count: no columns
      {"00000001 00010000", -1},          // a count no short holds
      {"", -1},                           // no end tag
  };
  xtest::TempDir dir;
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.sections);
    xtest::write_file(dir.file("s"), xtest::concat({hex(kHeader812), hex(c.sections)}));
    xtest::Reader r;
    ASSERT_EQ(r.open(dir.file("s")), 0);
    EXPECT_EQ(VK_vakxfile_read_header(r.h), c.status);
  }
}

TEST(Records, ColumnListForms) {
  xtest::TempDir dir;
  // Tag 1 and a count of 2, then for each column the length of its name, the name padded to four
  // bytes, type, size, digits and a flag. For D the size and digits are both 26 in hex, which is
  // 38.
  const char* const defs =
      "00000001 00000002 00000001 'D' 000000 00000004 00000026 00000026 00000001"
      "00000002 'DT' 0000 00000007 00000008 00000000 00000001";
  // Byte 11 clear: no row id types, every column an ordinary one.
  xtest::write_file(dir.file("c"), xtest::concat({hex(kHeader812), hex(defs), hex("00010000")}));
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("c")), 0);
  ASSERT_EQ(r.h->column_count, 2);
  EXPECT_EQ(r.h->rowid_types, 0);
  EXPECT_EQ(r.h->columns[0].decimal_digits, 9);  // DOUBLE 38/38 reads as 9 digits
  EXPECT_EQ(r.h->columns[1].size, 0);            // DATE size forced to 0
  for (const COLUMN_DEF& d : r.h->columns) EXPECT_EQ(d.rowid_type, 3);
  EXPECT_EQ(r.h->coordref, nullptr);  // no section 16, no layer or raster column
  // The same definitions read as carrying row id types fall out of step.
  xtest::write_file(dir.file("c2"), xtest::concat({hex(kHeader812RowIds), hex(defs), hex("00010000")}));
  xtest::Reader r2;
  // The reader trusts byte 11 and takes an extra word for each column. Which code results depends
  // on where it loses its step, so the test asks for some failure and not a particular one.
  EXPECT_NE(r2.start(dir.file("c2")), 0);
}

TEST(Records, NoColumnsReadsNothing) {
  xtest::TempDir dir;
  xtest::write_file(dir.file("z"),
                    xtest::concat({hex(kHeader812), hex("00000001 00000000 00010000 00000000")}));
  // One word is left after the end tag, so the file is not at its end when the record is asked
  // for.
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("z")), 0);
  EXPECT_EQ(r.h->column_count, 0);
  // Calls the record decoder directly: with no columns to go through it succeeds without touching
  // the stream.
  EXPECT_EQ(VKX_xdr_record(r.h), 0);
}

TEST(Records, ShapeColumnWithoutLayerIsRefused) {
  xtest::TempDir dir;
  xtest::write_file(
      dir.file("s"),
      xtest::concat({hex(kHeader812), hex("00000001 00000001 00000001 'S' 000000 00000008 00000000"
                                          "00000000 00000001 00010000 02000000 00000001")}));
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("s")), 0);
  // The header and the buffers raise no objection to a shape column of type 8 on its own. The read
  // is refused because without a layer there is nothing to decode the shape with.
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -156);
}

TEST(Records, CoordRefMadeForALayerWithoutSection16) {
  xtest::TempDir dir;
  const char* const layer =
      "00000100 00000001 00000000 0000000000000000 0000000000000000 0000000000000000"
      "0000000000000000 0000000000000000 0000000000000000 0000000000000000"
      "00000004 00000000 00000001 't' 000000 00000000 00000001 's' 000000 00000000 00000000 00000000"
      "00000000 00000000 00000000 00000000 00000000 00010000";
  xtest::write_file(dir.file("l"), xtest::concat({hex(kHeader812), hex(layer)}));
  xtest::Reader r;
  ASSERT_EQ(r.open(dir.file("l")), 0);
  ASSERT_EQ(VK_vakxfile_read_header(r.h), 0);
  // Reading the header alone leaves the coordinate reference null; allocating the buffers creates
  // it and ties the layer to it. Code that runs between the two calls must not follow that
  // pointer.
  EXPECT_EQ(r.h->coordref, nullptr);
  ASSERT_EQ(VK_vakxfile_alloc_buffers(r.h), 0);
  ASSERT_NE(r.h->coordref, nullptr);
  EXPECT_EQ(r.h->layer.coordref, r.h->coordref);
  EXPECT_EQ(VK_vakxfile_has_layer(r.h), 1);
  ASSERT_NE(r.h->feature, nullptr);
  // With a layer present, allocation also prepares the feature and gives it a buffer before any
  // shape has been seen.
  EXPECT_GT(r.h->feature->buffer_size, 0);
}

}  // namespace

namespace {

// A layer file whose shapes are given as compressed bytes.
void write_shapes(const std::string& name, const std::vector<xtest::Bytes>& shapes,
                  const std::vector<int32_t>& points) {
  Writer w(name, 0, hex(kHeader812));
  LAYER layer{};
  std::strcpy(layer.table_name, "t");
  std::strcpy(layer.spatial_column, "s");
  layer.layer_flags = 0x4;
  std::vector<COLUMN_DEF> defs = {def("S", 8, 0, 0, 1, 3)};
  int16_t count = 1;
  ASSERT_EQ(VKX_write_tag(w.v, 256), 0);
  ASSERT_EQ(VKXVOL_layer(w.v, &layer), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  // Needs a point count for every shape. Feature ids count from 1, so the first shape gets 1 and
  // the second 2.
  for (size_t i = 0; i < shapes.size(); ++i) {
    xtest::OutFeature f(static_cast<int32_t>(i + 1), points[i], 4, shapes[i], nullptr);
    void* values[1] = {nullptr};
    const int16_t ind[1] = {2};
    ASSERT_EQ(VKX_write_record(w.v, 1, defs.data(), ind, values, f.f, nullptr), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

TEST(Records, ShapeWithoutCompressedBytesIsEmpty) {
  xtest::TempDir dir;
  write_shapes(dir.file("s"), {hex("04000000 00000000 0a141414"), {}}, {2, 0});
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("s")), 0);
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  EXPECT_EQ(r.h->feature->shape.num_points, 2);
  ASSERT_EQ(VK_vakxfile_read_record(r.h), 0);
  // The new id arrives even though the shape is empty, which shows that the feature was filled
  // from this record.
  EXPECT_EQ(r.h->feature->shape.fid, 2);
  EXPECT_EQ(r.h->feature->shape.num_points, 0);  // not the shape before
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -4);
}

TEST(Records, CompressedShapeLongerThanItsBytesFails) {
  xtest::TempDir dir;
  write_shapes(dir.file("s"), {hex("04000000 00000000 0a141414")}, {2});
  // The body length then says 8 bytes where 4 came.
  xtest::Bytes file = xtest::read_file(dir.file("s"));
  // The pattern is the outer length 0c, or 12, and the twelve bytes of the shape, as they stand in
  // the file.
  const xtest::Bytes shape = hex("0000000c 04000000 00000000 0a141414");
  const auto at = std::search(file.begin(), file.end(), shape.begin(), shape.end());
  // Guards the write below, which would go past the end of the buffer if the pattern were not
  // found.
  ASSERT_NE(at, file.end());
  // Changes the inner body length, low byte first, from 4 to 8 and leaves the outer 12 alone. The
  // stream therefore stays in step, and it is the decoding of the shape that runs out of bytes.
  at[4] = 0x08;
  xtest::write_file(dir.file("s"), file);
  xtest::Reader r;
  ASSERT_EQ(r.start(dir.file("s")), 0);
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -1);
}

}  // namespace
