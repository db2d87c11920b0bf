// The release 2.1 reader: the hand-assembled fixture (and the test writer
// reproducing it), the conversions, the refusals of oversized input, and the
// hand-over to an export-file handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "export/vakx21.h"
#include "svrsys/status.h"
#include "vakx21_fixture.h"
#include "writer_support.h"

namespace {

using xtest::Bytes;
using xtest21::Reader;
using xtest21::Record;
using xtest21::Value;

// Later tests make their damaged files with the writer, so it is first held against bytes put
// together without it.
TEST(Vakx21, WriterReproducesTheHandAssembledFixture) {
  const Bytes hand = xtest21::hand_assembled();
  const Bytes written = xtest21::fixture_file().bytes();
  // Equal sizes are required first, which keeps written[i] in range in the loop below.
  ASSERT_EQ(written.size(), hand.size());
  for (size_t i = 0; i < hand.size(); ++i) ASSERT_EQ(written[i], hand[i]) << "byte " << i;
}

TEST(Vakx21, HandAssembledFixtureReads) {
  xtest::TempDir dir;
  xtest::write_file(dir.file("roads.vkx"), xtest21::hand_assembled());
  // Opening and reading the header are separate steps with a status each. The columns and their
  // buffers exist only after header_and_buffers() has succeeded.
  Reader r(dir.file("roads.vkx"));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.header_and_buffers(), 0);
  const vakx21file& h = *r.h;
  EXPECT_STREQ(h.dataset.name, "ROADS");
  EXPECT_EQ(h.dataset.max_points, 10);
  EXPECT_EQ(h.dataset.system_units, 100);
  EXPECT_EQ(h.dataset.creation_time, 1797339900);
  EXPECT_EQ(h.dataset.rounding_step, 0.01);
  EXPECT_STREQ(h.layer.description, "Roads,centerline:main");
  // The permission is the character '2', not the number 2.
  EXPECT_EQ(h.layer.permission, '2');
  EXPECT_STREQ(h.layer.config_keyword, "DEFAULTS");
  ASSERT_EQ(h.columns->count, 7);
  EXPECT_STREQ(r.column(6).name, "PHOTO");
  EXPECT_EQ(r.column(0).width, 20);
  // Room for points is twice the dataset's max_points of 10. The test of oversized input goes one
  // over this limit and one over the 200 bytes below, with 21 points and 201 bytes.
  EXPECT_EQ(h.feature.capacity, 20);
  EXPECT_EQ(h.feature.buffer_capacity, 200);

  // The deltas (100, 200), (10, -10), (0, 0) are the points (100, 200),
  // (110, 190), (110, 190); every value is there.
  COMP_FEATURE21* f = nullptr;
  ASSERT_EQ(r.record(&f), 0);
  EXPECT_EQ(f->layer_number, 7);
  EXPECT_EQ(f->type, VKX21_LINE_STRING);
  EXPECT_EQ(f->symbol, 5);
  ASSERT_EQ(f->points.size(), 3u);
  EXPECT_EQ(f->points[0].x, 100);
  EXPECT_EQ(f->points[0].y, 200);
  EXPECT_EQ(f->points[1].x, 110);
  EXPECT_EQ(f->points[1].y, 190);
  EXPECT_EQ(f->points[2].x, 110);
  EXPECT_EQ(f->points[2].y, 190);
  // value is an untyped pointer, so each cast here has to match the type of its column.
  EXPECT_STREQ(static_cast<char*>(r.column(0).value), "Main Street");
  EXPECT_EQ(*static_cast<int16_t*>(r.column(1).value), 2);
  EXPECT_EQ(*static_cast<int32_t*>(r.column(2).value), 42);
  EXPECT_EQ(*static_cast<float*>(r.column(3).value), 0.5f);
  EXPECT_EQ(*static_cast<double*>(r.column(4).value), 12.25);
  // Read with struct tm's way of counting, year 99 is 1999 and day 151 is 1 June, since January to
  // May have 151 days and the count starts at 0.
  const auto* built = static_cast<VK_DATE*>(r.column(5).value);
  EXPECT_EQ(built->tm_year, 99);
  EXPECT_EQ(built->tm_min, 30);
  EXPECT_EQ(built->tm_yday, 151);
  // This pointer is used again for the third record: the reader refills the same BLOB_DATA, so
  // only its size and data change.
  auto* blob = static_cast<BLOB_DATA*>(r.column(6).value);
  ASSERT_EQ(blob->size, 10);
  // The string is built from the pointer and a length, because a blob need not end in a zero byte.
  EXPECT_EQ(std::string(blob->data, 10), "hello blob");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(*r.column(i).indicator, 0);
  // The blob's bytes belong to the record just read and are released before the next one is read.
  // The second record has no blob, so no such call follows it.
  VKX21_free_blobs(7, r.h->columns->columns);

  // 0 points: no bytes; every value NULL (-1), no value and no segment read.
  ASSERT_EQ(r.record(&f), 0);
  EXPECT_EQ(f->point_count, 0);
  EXPECT_TRUE(f->points.empty());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(*r.column(i).indicator, -1) << i;

  // 70,000 bytes in two segments read into one buffer.
  ASSERT_EQ(r.record(&f), 0);
  EXPECT_EQ(f->type, VKX21_POLYGON);
  ASSERT_EQ(f->points.size(), 5u);
  EXPECT_EQ(f->points[3].x, 1000);
  EXPECT_EQ(f->points[3].y, 2000);
  EXPECT_EQ(*r.column(0).indicator, -1);
  EXPECT_EQ(*r.column(5).indicator, -1);
  EXPECT_EQ(*static_cast<int32_t*>(r.column(2).value), 43);
  ASSERT_EQ(blob->size, 70000);
  // 70,000 bytes are more than the 60,000 one segment may hold, which is why this blob comes in
  // two. Comparing it whole shows that the second part was joined on at the right place.
  const Bytes expected = xtest21::pattern(70000);
  EXPECT_EQ(std::memcmp(blob->data, expected.data(), 70000), 0);
  VKX21_free_blobs(7, r.h->columns->columns);

  // The clean end has a status of its own, -1, apart from the -156 for damage. f is set to null,
  // so the last record cannot be taken for a new one.
  EXPECT_EQ(r.record(&f), -1);  // the clean end
  EXPECT_EQ(f, nullptr);
}

TEST(Vakx21, Conversions) {
  // The marker keeps only 4, 8, Z and itself: 0x20011 leaves nothing.
  const struct {
    int32_t flags;
    int32_t mask;
  } kMasks[] = {{0x20011, 0},   {0x1, 0x2},         {0x2, 0x4},      {0x4, 0x8},
                {0x8, 0x8},     {0x20, 0x10},       {0x40, 0x40000}, {0x10000, 0x10000},
                {0x20008, 0x8}, {0x30075, 0x10008}, {0x10, 0x10}};
  // Without the marker 0x20000 each flag is mapped by itself; 4 and 8 both give 0x8. With it the
  // rest is dropped: 0x30075 holds the marker, 0x10000, 0x40, 0x20, 0x10, 4 and 1, of which 4
  // gives 0x8 and 0x10000 stays, so the mask is 0x10008.
  for (const auto& c : kMasks) EXPECT_EQ(VKX21_entity_to_mask(c.flags), c.mask) << std::hex << c.flags;
  const int16_t kShapes[] = {0, 1, 2, 4, 4, 8, 8, 0x101, 0};
  // Types 3 and 4 share one shape type, as do 5 and 6. The two ends, 0 and 8, give 0.
  for (int t = 0; t <= 8; ++t) EXPECT_EQ(VKX21_type_to_shape_type(t), kShapes[t]) << t;

  VAKX21_DATASET d{};
  d.system_units = 100;
  d.false_x = 1000;
  d.false_y = -50;
  d.rounding_step = 0.5;
  d.half_unit = 0;
  VKX21_WORLD_POINT w{};
  // g = 1.5 is a multiple of the step: not moved; 1.7 snaps down to 1.5.
  POINT p{150, 170};
  ASSERT_EQ(VKX21_system_to_world(&p, &w, &d), 0);
  // 150 / 100 is 1.5, and with false_x 1000 that is 1001.5. For y the snapped 1.5 and false_y -50
  // give -48.5. Both results are exact in binary, so they can be compared with EXPECT_EQ.
  EXPECT_EQ(w.x, 1001.5);
  EXPECT_EQ(w.y, -48.5);
}

// Each oversized count, byte count, date, segment or name is refused before
// anything is stored, at the step that meets it.
TEST(Vakx21, OversizedInputIsRefused) {
  // The steps stand in the order in which a record is read. Each row names the one that must
  // refuse it, and the steps before that must succeed.
  enum Step { kHeader, kFeature, kValues, kBlobs };
  const struct Case {
    const char* name;
    void (*mutate)(xtest21::File&);
    Step step;
    int status;
  } kCases[] = {
      {"point count above 2 x max points", [](xtest21::File& f) { f.records[0].point_count = 21; }, kFeature,
       -156},
      {"negative point count", [](xtest21::File& f) { f.records[0].point_count = -1; }, kFeature, -156},
      {"byte count above the buffer",
       [](xtest21::File& f) {
         // The bytes start with the record's real points and are then stretched to 201, so the
         // length alone is wrong, by one.
         f.records[0].bytes = xtest21::compress(f.records[0].points, {});
         f.records[0].bytes.resize(201);
       },
       kFeature, -156},
      {"bytes that run out before the points", [](xtest21::File& f) { f.records[0].bytes = Bytes(12, 0x80); },
       kFeature, -156},
      {"date wider than 64 bytes", [](xtest21::File& f) { f.columns[5].width = 68; }, kHeader, -156},
      {"negative width", [](xtest21::File& f) { f.columns[0].width = -1; }, kHeader, -156},
      {"segment over 60,000 bytes",
       [](xtest21::File& f) { f.records[0].values[6] = Value::of_blob(xtest21::pattern(60001)); }, kBlobs,
       -156},
      {"32-character name", [](xtest21::File& f) { f.columns[2].name = std::string(32, 'N'); }, kHeader, -66},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every row changes a new copy of the fixture, so one damage cannot hide another.
    xtest21::File file = xtest21::fixture_file();
    c.mutate(file);
    xtest::TempDir dir;
    file.write(dir.file("bad.vkx"));
    Reader r(dir.file("bad.vkx"));
    ASSERT_EQ(r.status, 0);
    const int header = r.header_and_buffers();
    if (c.step == kHeader) {
      EXPECT_EQ(header, c.status);
      continue;
    }
    ASSERT_EQ(header, 0);
    COMP_FEATURE21* f = nullptr;
    // The feature is read by the library call and not by r.record(), so that feature, values and
    // blobs each show their own status.
    const int feature = VKX21_read_feature(r.h, &f);
    if (c.step == kFeature) {
      EXPECT_EQ(feature, c.status);
      // An empty list shows that the count was checked before any point was stored.
      EXPECT_TRUE(r.h->feature.points.empty());
      continue;
    }
    ASSERT_EQ(feature, 0);
    VAKX21_COLUMN* cols = r.h->columns->columns;
    // The values come before the blobs in the stream, so they must be read first to bring it to
    // the segment head.
    ASSERT_EQ(xdr_vakx21_values(&r.h->xdr, 7, cols), 0);
    EXPECT_EQ(xdr_vakx21_blobs(&r.h->xdr, 7, cols, 0), c.status);
    // The refused segment left no memory behind, so there is nothing to release here.
    EXPECT_EQ(static_cast<BLOB_DATA*>(cols[6].value)->data, nullptr);
  }
  // A 31-character name fits its slot.
  xtest21::File file = xtest21::fixture_file();
  // 31 characters and the closing zero fill 32 places, so the row above with 32 characters is the
  // first length that does not fit.
  file.columns[2].name = std::string(31, 'N');
  xtest::TempDir dir;
  file.write(dir.file("ok.vkx"));
  Reader r(dir.file("ok.vkx"));
  ASSERT_EQ(r.header_and_buffers(), 0);
  EXPECT_EQ(std::string(r.column(2).name), std::string(31, 'N'));
}

// Returns everything written to fp so far, read from the start, and leaves the position at the
// end. The stream must be open for reading as well as writing.
std::string contents(FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
  return out;
}

// The NULL warning is armed for a release 210 server only and printed once;
// a column of unknown type is reported and skipped; a column without a name
// has an empty one.
TEST(Vakx21, NullWarningUnknownTypesAndNamelessColumns) {
  xtest21::File file = xtest21::fixture_file();
  // The two new columns take places 7 and 8 after the fixture's seven. Every record needs a value
  // for each, which the loop below adds.
  file.columns.push_back({9, 4, "ODD"});
  file.columns.push_back({VKX21_STRING, 8, "", false});
  for (Record& r : file.records) {
    r.values.push_back(Value::none());
    r.values.push_back(Value::of_text("tail"));
  }
  xtest::TempDir dir;
  file.write(dir.file("odd.vkx"));
  for (const int32_t release : {83002, 210}) {
    SCOPED_TRACE(release);
    FILE* messages = std::tmpfile();
    RELEASE server{};
    server.release_number = release;
    // The warning is armed before the reader is opened and keeps to the stream given here, so each
    // turn of the loop collects its own messages.
    VKX21_set_null_warning(&server, messages);
    {
      // The inner block ends the reader's life before the messages are read back and the warning
      // is disarmed.
      Reader r(dir.file("odd.vkx"));
      ASSERT_EQ(r.header_and_buffers(), 0);
      EXPECT_STREQ(r.column(8).name, "");
      EXPECT_EQ(r.column(7).value, nullptr);
      COMP_FEATURE21* f = nullptr;
      int records = 0;
      while (r.record(&f) == 0) {
        ++records;
        // The text after the skipped column still reads correctly, so skipping keeps the reader in
        // step with the stream.
        EXPECT_STREQ(static_cast<char*>(r.column(8).value), "tail");
        VKX21_free_blobs(9, r.h->columns->columns);
      }
      EXPECT_EQ(records, 3);
    }
    const std::string said = contents(messages);
    EXPECT_NE(said.find("Invalid VAK Data Type (9)\n"), std::string::npos) << said;
    const size_t warning = said.find("NULL attribute being convert to ZERO or zero length string.\n");
    // The second record alone has NULL in all seven fixture columns, so finding the line once
    // shows that the repeats are held back.
    if (release == 210) {
      ASSERT_NE(warning, std::string::npos) << said;
      EXPECT_EQ(said.find("NULL attribute", warning + 1), std::string::npos) << said;
    } else {
      EXPECT_EQ(warning, std::string::npos) << said;
    }
    // The warning is disarmed before its stream is closed, so that no later read is led to a
    // closed file.
    VKX21_set_null_warning(nullptr, nullptr);
    std::fclose(messages);
  }
}

// A file cut inside a record is damaged, not at its end.
TEST(Vakx21, RecordCutShortIsNotTheEnd) {
  Bytes bytes = xtest21::hand_assembled();
  // The blob (70,016 bytes with its segment heads), the third record's values
  // (40 bytes) and 10 bytes of its compressed points.
  bytes.resize(bytes.size() - 70016 - 40 - 10);
  xtest::TempDir dir;
  xtest::write_file(dir.file("cut.vkx"), bytes);
  Reader r(dir.file("cut.vkx"));
  ASSERT_EQ(r.header_and_buffers(), 0);
  COMP_FEATURE21* f = nullptr;
  ASSERT_EQ(r.record(&f), 0);
  ASSERT_EQ(r.record(&f), 0);
  // Here -156 is required and not -1; a loader that took the cut for the end would report success
  // with a record missing.
  EXPECT_EQ(VKX21_read_feature(r.h, &f), -156);
}

TEST(Vakx21, OpenRefusals) {
  int v21[3] = {2, 1, 1};
  int v20[3] = {2, 0, 1};
  vakx21file* h = nullptr;
  // Each refusal has one cause: here the version is right and the stream is null, and below the
  // stream is good and the version is 2.0.
  EXPECT_EQ(VKX21_open("x", nullptr, v21, 10, &h), -79);
  FILE* fp = std::tmpfile();
  EXPECT_EQ(VKX21_open("x", fp, v20, 10, &h), -66);
  EXPECT_EQ(h, nullptr);
  // The refused open did not take over the stream, so the caller still has to close it.
  std::fclose(fp);
  EXPECT_EQ(VKX21_read_header(nullptr), -65);
  EXPECT_EQ(VKX21_close(nullptr), -65);
}

// The loaders' handle: header, layer, coordinate reference, columns and the
// shape; the 2.1 reader reads into its buffers. Either handle may go first.
TEST(Vakx21, HandOverToAnExportFileHandle) {
  xtest::TempDir dir;
  xtest::write_file(dir.file("roads.vkx"), xtest21::hand_assembled());
  // The whole test runs in both orders because the two handles share buffers, and a mistake about
  // who owns them may show in one order only.
  for (const bool reader_first : {true, false}) {
    SCOPED_TRACE(reader_first ? "reader closed first" : "handle freed first");
    auto* r = new Reader(dir.file("roads.vkx"));
    ASSERT_EQ(r->header_and_buffers(), 0);
    // The DBMS number has to be set before the hand-over, because the sizes given to column 4
    // below depend on it.
    r->h->dbms_id = 7;
    vakxfile* h = nullptr;
    ASSERT_EQ(VK_vakxfile_create(&h), 0);
    ASSERT_EQ(VKX21_to_vakxfile(h, r->h, "roads", "gis", "centerline", 1), 0);
    EXPECT_EQ(h->header.version_code, 211);
    EXPECT_EQ(h->header.major, 2);
    EXPECT_EQ(h->dbms_id, 7);
    // The seven columns of the file come first and the shape column is added last, at index 7,
    // under the name passed in the call.
    ASSERT_EQ(h->column_count, 8);
    EXPECT_STREQ(h->columns[0].name, "NAME");
    EXPECT_EQ(h->columns[0].size, 20);
    EXPECT_EQ(h->columns[4].size, 31);  // DBMS 7
    EXPECT_EQ(h->columns[4].decimal_digits, 9);
    EXPECT_EQ(h->columns[7].type, VK_SHAPE);
    EXPECT_STREQ(h->columns[7].name, "centerline");
    EXPECT_EQ(h->values[7], h->feature);
    EXPECT_EQ(h->indicators[0], VK_IND_VALUE);
    EXPECT_EQ(h->column_pointers[7], &h->columns[7]);
    EXPECT_EQ(h->layer.layer_flags, 0x2 | 0x8 | 0x10);
    EXPECT_EQ(h->layer.privileges, 30);
    EXPECT_EQ(h->layer.grid_size_1, 1000.0);
    EXPECT_STREQ(h->layer.table_owner, "gis");
    EXPECT_STREQ(h->layer.description, "Roads,centerline:main");
    ASSERT_NE(h->coordref, nullptr);
    EXPECT_EQ(h->coordref->falsex, 1000);
    EXPECT_EQ(h->coordref->xyunits, 100);
    EXPECT_EQ(h->coordref->zunits, 100);
    EXPECT_EQ(h->coordref->xyround, 0.01);

    COMP_FEATURE21* f = nullptr;
    ASSERT_EQ(r->record(&f), 0);
    // Both handles point at one buffer, so a record read through the 2.1 reader is in the
    // export-file handle at once, without a copy.
    EXPECT_EQ(r->column(0).value, h->values[0]);
    EXPECT_STREQ(static_cast<char*>(h->values[0]), "Main Street");
    EXPECT_EQ(static_cast<BLOB_DATA*>(h->values[6])->size, 10);
    ASSERT_EQ(h->feature->shape.num_points, 3);
    EXPECT_EQ(h->feature->shape.points[1].x, 110);
    EXPECT_EQ(h->feature->shape.points[2].y, 190);

    // Values into a loader's target columns of other types.
    const COLUMN_DEF targets[] = {
        xtest::def("NAME", VK_STRING, 4, 0, 1, 0),   xtest::def("LANES", VK_DOUBLE, 0, 0, 1, 0),
        xtest::def("SHAPE", VK_SHAPE, 0, 0, 1, 0),   xtest::def("ID", VK_SMALLINT, 0, 0, 1, 0),
        xtest::def("RATIO", VK_INTEGER, 0, 0, 1, 0), xtest::def("LENGTH", VK_SMALLINT, 0, 0, 1, 0),
    };
    // Four characters and the closing zero. The question marks make it visible if the conversion
    // leaves the end unwritten.
    char name[5] = "????";
    double lanes = 0;
    int16_t id = 0, length = 0;
    // Starts at 9 so that the 0 expected below must have been written: 0.5 loses its fraction.
    int32_t ratio = 9;
    // The entries run parallel to targets. They are matched to the file's columns by name, not by
    // place: ID is fourth here and third in the file. The shape has no value of this kind, so its
    // place is null.
    void* const target_values[] = {name, &lanes, nullptr, &id, &ratio, &length};
    ASSERT_EQ(VKX21_convert_values(r->h, 6, targets, target_values), 0);
    // "Main Street" is cut to the target's width of 4. In the same way 12.25 becomes 12 in a small
    // integer.
    EXPECT_STREQ(name, "Main");
    EXPECT_EQ(lanes, 2.0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(ratio, 0);
    EXPECT_EQ(length, 12);
    // The record's blob leaves with either handle; the rest stays valid.
    if (reader_first) {
      delete r;
      VK_vakxfile_close(h);
    } else {
      VK_vakxfile_close(h);
      delete r;
    }
  }
}

}  // namespace
