// Every record between two processes over loopback sockets: a child writes
// each sample record through its channel, the parent checks the bytes that
// arrive against the committed golden images (record_golden.h), and in a
// second run reads every record back through its own channel, equal field by
// field.
//
// To rewrite the goldens after a deliberate format change:
//   VAK_WRITE_RECORD_GOLDEN=protocol/tests/record_golden.h protocol_tests
//       --gtest_filter=RecordGolden.BytesFromAnotherProcess   (one line)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "record_fixtures.h"
#include "record_golden.h"
#include "svrsys/record_helpers.h"
#include "testing/feature_fixtures.h"

namespace {

namespace rec = vak::records;
using vak::feature::test::Feature;
using vak::test::expect_same_fields;

// Two compressed features: a line with an annotation (its text travels
// behind the buffer) and a point with z and no annotation.
struct CompressedSamples {
  Feature annotated;
  Feature plain;
  CompressedSamples() {
    // The order matters: the shape is set first, the annotation must exist before its text can be
    // filled in, the allocation makes room for the buffer, and compressing comes last so that it
    // sees the finished values.
    annotated.set(FG_SHAPE_LINE, {{100, 100}, {164, 100}, {200, 50}});
    annotated.f.shape.fid = 77;
    EXPECT_EQ(VKS_anno_create(&annotated.f.anno), 0);
    std::strcpy(annotated.f.anno->text, "Main St");
    annotated.f.anno->real_property_1 = 12.5;
    // The count equals the number of points set above, and the same layer mask goes to the
    // allocation and to the compression. The plain feature below follows the same rule with one
    // point and the z mask.
    EXPECT_EQ(VKS_comp_feature_alloc(&annotated.f, 3, VK_LAYER_ANNOTATION, 0), 0);
    EXPECT_EQ(VKS_feature_compress(&annotated.f, VK_LAYER_ANNOTATION), 0);
    plain.set(FG_SHAPE_POINT, {{10, 20}}, {5});
    plain.f.shape.fid = 8;
    EXPECT_EQ(VKS_comp_feature_alloc(&plain.f, 1, VK_LAYER_Z, 0), 0);
    EXPECT_EQ(VKS_feature_compress(&plain.f, VK_LAYER_Z), 0);
  }
};

// Every sample, made before the fork so both processes hold the same values.
struct Samples {
  // Must stay the first member. Members are initialized in declaration order, and the layer,
  // spatial reference and raster column below take this pointer. They share one reference, which
  // only this member frees.
  vak::test::OwnedCoordRef ref = vak::test::sample_coordref();
  LAYER layer = vak::test::sample_layer(ref.get());
  REGISTRATION reg = vak::test::sample_registration();
  METADATA md = vak::test::sample_metadata();
  vak::test::StateFixture state;
  VERSION version = vak::test::sample_version();
  LOGFILE logfile = vak::test::sample_logfile();
  VK_SPATIALREF sref = vak::test::sample_spatialref(ref.get());
  vak::test::LocatorFixture locator;
  // The row id kinds are 1 and 0, so the 3 expected from an old peer cannot be mistaken for a
  // carried value.
  COLUMN_DEF cols[2] = {vak::test::sample_column_def("objectid", VK_INTEGER, 1),
                        vak::test::sample_column_def("name", VK_STRING, 0)};
  vak::test::FilterFixture filters;
  RASTERCOLUMN rcol = vak::test::sample_rastercolumn(ref.get());
  RASTERBAND band = vak::test::sample_rasterband();
  RASTER raster = vak::test::sample_raster();
  RELEASE release = vak::test::sample_release();
  VK_LAYER_LOCKS layer_lock = vak::test::sample_layer_lock();
  VK_TABLE_LOCK table_lock = vak::test::sample_table_lock();
  VK_OBJECT_LOCK object_lock = vak::test::sample_object_lock();
  LAYER_STATS layer_stats = vak::test::sample_layer_stats();
  S_INDEX_STATS si_stats = vak::test::sample_si_stats();
  CompressedSamples compressed;
  POINT3D pt{1, -2, 3};
  ENVELOPE env{1, 2, 3, 4};
  VK_DATE date{1, 2, 3, 4, 5, 123, 6, 7, 0};
  INPUT_DESC inputs[2] = {{VK_INTEGER, 4}, {VK_STRING, 40}};
  // From here on, several members point at their neighbours: the name list at this array,
  // `construct` at `tables` and `where`. Copying a Samples object would leave the copy pointing
  // into the original, which is why it is passed by reference. The array sizes count the
  // terminating zero, so "owner" needs 6.
  char idx_c1[6] = "owner";
  char* idx_names[1] = {idx_c1};
  int32_t idx_asc[1] = {1};
  INDEX_DEF index{};
  char table_name[6] = "roads";
  char* tables[1] = {table_name};
  char where[8] = "fid > 3";
  VK_SQL_CONSTRUCT construct{1, tables, where};
  RASTERATTR attr{};
  Samples() {
    index.num_columns = 1;
    index.column_names = idx_names;
    index.ascending = idx_asc;
    VAK_SET(index.name, "roads_ix1");
    index.unique = 1;
    attr.word_a = 1;
    attr.mosaic = 2;
    attr.raster_id = 6;
    attr.rastercolumn_id = 8;
    attr.tile_width = attr.tile_height = 128;
    attr.band_width = 4096;
    attr.band_height = 2048;
    attr.band_count = 3;
    attr.pixel_type = 8;
    attr.compression = 0x10001;
    attr.max_level = 5;
    attr.skip_level_one = 1;
    attr.word_c = 3;
    attr.pyramid_rebuild = 4;
    attr.colormap_size = 5;
    attr.interpolation = 2;
    attr.extent = VK_ENVELOPE{0, 0, 4096, 2048};
    attr.tile_origin_x = -0.5;
    attr.tile_origin_y = 2048.5;
  }
};

// One record in one wire form. The writer runs in the child and the reader in the parent, each on
// a channel made with the same old_peer and release, so that both ends choose the same form.
struct Case {
  // Key into the golden map and into the map of received bytes, so it must be unique: a second
  // case of the same name would overwrite the first one's bytes.
  std::string name;
  int old_peer;
  // Handed to CH_set_release before anything is sent or read. The metadata and state cases vary it
  // to reach their older forms; the others leave it at 0.
  int release;
  // Returns 0 on success; any other value counts as a failed writer.
  std::function<int(CHANL_IO*)> write;
  // Returns void so that the ASSERT macros can be used inside. A failed ASSERT leaves only this
  // function, and the caller's loop goes on to the next case.
  std::function<void(CHANL_IO*)> read_and_check;
};

// The functions stored in the cases hold `s` by reference, so `s` must outlive the returned
// vector. Loop variables and parameters are captured by value, because they are gone by the time a
// case runs.
std::vector<Case> cases(Samples& s) {
  std::vector<Case> c;
  const int cur = kCurrentRecordRelease;
  auto coordref_case = [&s](const char* name, int old) {
    return Case{name, old, 0, [&s](CHANL_IO* ch) { return CH_write_coordref(ch, s.ref.get()); },
                [&s, old](CHANL_IO* ch) {
                  // Starts with another description and srid 1, so a read that left either of them
                  // alone would fail the comparison.
                  auto got = vak::test::sample_coordref("x", 1);
                  ASSERT_EQ(CH_read_coordref(ch, got.get()), 0);
                  // A plain copy that shares the description pointer with the sample, so it must
                  // not be freed.
                  FgCoordRef want = *s.ref;
                  // The old image is 120 bytes against 128 and brings no srid, so 0 is expected
                  // even though the target started with 1.
                  if (old) want.srid = 0;
                  vak::test::expect_same_coordref(want, *got);
                }};
  };
  c.push_back(coordref_case("COORDREF", 0));
  c.push_back(coordref_case("COORDREF_OLD", 1));
  for (int old : {0, 1}) {
    c.push_back({old ? "LAYER_OLD" : "LAYER", old, 0,
                 [&s](CHANL_IO* ch) { return CH_write_layer(ch, &s.layer); },
                 [&s, old](CHANL_IO* ch) {
                   LAYER got{};
                   ASSERT_EQ(CH_read_layer(ch, &got), 0);
                   LAYER want = s.layer;
                   // The old layer image is 8 bytes shorter, 448 against 456, and these two fields
                   // must read back as 0.
                   if (old) want.layer_mask = want.base_layer_id = 0;
                   // The layout follows the form that was sent. The mask is then compared on its
                   // own, so that it is checked for the old form as well.
                   expect_same_fields(old ? rec::kLayerOld : rec::kLayer, want, got);
                   EXPECT_EQ(got.layer_mask, want.layer_mask);
                   EXPECT_STREQ(got.coordref->description, s.ref->description);
                   // `got` began with a null coordref, so this one was made by the read and
                   // belongs to the test.
                   FgCoordRefFree(got.coordref);
                 }});
  }
  c.push_back({"LAYER_LIST", 0, 0,
               [&s](CHANL_IO* ch) {
                 // Both entries borrow the same coordinate reference. Only the id differs, which
                 // shows that the second entry was read from its own place and not from the first
                 // one's bytes.
                 LAYER two[2] = {s.layer, s.layer};
                 two[1].layer_id = 18;
                 return CH_write_layer_list(ch, two, 2);
               },
               [&s](CHANL_IO* ch) {
                 LAYER got[2]{};
                 int32_t n = 0;
                 ASSERT_EQ(CH_read_layer_list(ch, got, &n, 2), 0);
                 ASSERT_EQ(n, 2);
                 expect_same_fields(rec::kLayer, s.layer, got[0]);
                 EXPECT_EQ(got[1].layer_id, 18);
                 // Each entry read has its own reference to free, although the sender used one for
                 // both.
                 for (auto& l : got) FgCoordRefFree(l.coordref);
               }});
  c.push_back({"REGISTRATION", 0, 0, [&s](CHANL_IO* ch) { return CH_write_registration(ch, &s.reg); },
               [&s](CHANL_IO* ch) {
                 REGISTRATION got{};
                 ASSERT_EQ(CH_read_registration(ch, &got), 0);
                 expect_same_fields(rec::kRegistration, s.reg, got);
               }});
  // Metadata changes form with the release, not with old_peer: one release below the current one
  // already gives the older image, 592 bytes against 624.
  for (int release : {cur, cur - 1}) {
    const bool old = release < cur;
    c.push_back({old ? "METADATA_OLD" : "METADATA", 0, release,
                 [&s](CHANL_IO* ch) { return CH_write_metadata_list(ch, &s.md, 1); },
                 [&s, old](CHANL_IO* ch) {
                   METADATA got[1]{};
                   int32_t n = 0;
                   ASSERT_EQ(CH_read_metadata_list(ch, got, &n, 1), 0);
                   ASSERT_EQ(n, 1);
                   METADATA want = s.md;
                   // The older form has no room for the database name, so the whole field is
                   // expected to be zero.
                   if (old) std::memset(want.object_database, 0, sizeof want.object_database);
                   expect_same_fields(rec::kMetadata, want, got[0]);
                 }});
  }
  // For states the older form is reached with release 0.
  for (int release : {cur, 0}) {
    const bool old = release < cur;
    c.push_back({old ? "STATE_OLD" : "STATE", 0, release,
                 [&s](CHANL_IO* ch) { return CH_write_state_list(ch, &s.state.record, 1); },
                 [&s, old](CHANL_IO* ch) {
                   STATE got[1]{};
                   int32_t n = 0;
                   ASSERT_EQ(CH_read_state_list(ch, got, &n, 1), 0);
                   STATE want = s.state.record;
                   // Under the older form the name is expected to equal the state id: the sample's
                   // 300 turns into 70000.
                   if (old) want.lineage_name = want.state_id;
                   expect_same_fields(rec::kState, want, got[0]);
                   ASSERT_NE(got[0].lineage, nullptr);
                   // The layout comparison does not follow the pointer, so the lineage bytes are
                   // compared here, the length at their head included.
                   EXPECT_EQ(0, std::memcmp(got[0].lineage, s.state.lineage.data(), s.state.lineage.size()));
                   CH_free_state_lineage(&got[0]);
                 }});
  }
  c.push_back({"VERSION", 0, 0, [&s](CHANL_IO* ch) { return CH_write_version_list(ch, &s.version, 1); },
               [&s](CHANL_IO* ch) {
                 VERSION got{};
                 int32_t n = 0;
                 ASSERT_EQ(CH_read_version_list(ch, &got, &n, 1), 0);
                 expect_same_fields(rec::kVersion, s.version, got);
               }});
  c.push_back({"LOGFILE", 0, 0, [&s](CHANL_IO* ch) { return CH_write_logfile(ch, &s.logfile); },
               [&s](CHANL_IO* ch) {
                 LOGFILE got{};
                 ASSERT_EQ(CH_read_logfile(ch, &got), 0);
                 expect_same_fields(rec::kLogfile, s.logfile, got);
               }});
  c.push_back({"VK_SPATIALREF", 0, 0, [&s](CHANL_IO* ch) { return CH_write_spatialref_list(ch, &s.sref, 1); },
               [&s](CHANL_IO* ch) {
                 VK_SPATIALREF got{};
                 int32_t n = 0;
                 ASSERT_EQ(CH_read_spatialref_list(ch, &got, &n, 1), 0);
                 expect_same_fields(rec::kSpatialRef, s.sref, got);
                 vak::test::expect_same_coordref(*s.ref, *got.coordref);
                 FgCoordRefFree(got.coordref);
               }});
  c.push_back({"LOCATOR", 0, 0, [&s](CHANL_IO* ch) { return CH_write_locator(ch, &s.locator.record); },
               [&s](CHANL_IO* ch) {
                 LOCATOR got{};
                 ASSERT_EQ(CH_read_locator(ch, &got), 0);
                 expect_same_fields(rec::kLocator, s.locator.record, got);
                 // Checks the second property, which arrives intact only if everything before it
                 // was read with the right lengths.
                 EXPECT_STREQ(got.property_values[1], "B-7");
                 CH_free_locator_properties(&got);
               }});
  for (int old : {0, 1}) {
    c.push_back({old ? "COLUMN_DEF_OLD" : "COLUMN_DEF", old, 0,
                 [&s](CHANL_IO* ch) { return CH_write_column_def(ch, 2, s.cols); },
                 [&s, old](CHANL_IO* ch) {
                   int16_t n = 0;
                   // The reader allocates the array and sets the pointer; the test releases it
                   // with free.
                   COLUMN_DEF* got = nullptr;
                   ASSERT_EQ(CH_read_column_def(ch, &n, &got), 0);
                   ASSERT_EQ(n, 2);
                   COLUMN_DEF want = s.cols[0];
                   // An old peer's column is expected to show 3 here, although the sample holds 1.
                   if (old) want.rowid_type = 3;
                   expect_same_fields(rec::kColumnDef, want, got[0]);
                   std::free(got);
                 }});
    c.push_back({old ? "VK_FILTER_OLD" : "VK_FILTER", old, 0,
                 [&s](CHANL_IO* ch) { return CH_write_filter_array(ch, 2, s.filters.filters); },
                 [&s, old](CHANL_IO* ch) {
                   int16_t n = 0;
                   VK_FILTER* got = nullptr;
                   ASSERT_EQ(CH_read_filter_array(ch, &n, &got), 0);
                   ASSERT_EQ(n, 2);
                   // The id filter is compared whole, while the shape filter is checked through
                   // the shape it carries.
                   expect_same_fields(rec::kFilter, s.filters.filters[1], got[1]);
                   expect_same_fields(rec::kShape, s.filters.feature.shape, got[0].shape->shape);
                   // True in two situations: an old peer and no relation, or a current peer and a
                   // relation. Either mismatch fails.
                   EXPECT_EQ(got[0].relation == nullptr, old == 1);
                   // Takes the count as well, since each filter may have its own shape and
                   // relation to release.
                   CH_free_filter_array(got, n);
                 }});
  }
  c.push_back({"INDEX_DEF", 0, 0, [&s](CHANL_IO* ch) { return CH_write_index_def(ch, 1, &s.index); },
               [](CHANL_IO* ch) {
                 int16_t n = 0;
                 INDEX_DEF* got = nullptr;
                 ASSERT_EQ(CH_read_index_def(ch, &n, &got), 0);
                 ASSERT_EQ(n, 1);
                 // Spot checks on what lies behind pointers and on the name, instead of a
                 // comparison through a layout.
                 EXPECT_STREQ(got[0].column_names[0], "owner");
                 EXPECT_STREQ(got[0].name, "roads_ix1");
                 CH_free_index_def(got, n);
               }});
  c.push_back({"VK_SQL_CONSTRUCT", 0, 0, [&s](CHANL_IO* ch) { return CH_write_construct(ch, &s.construct); },
               [](CHANL_IO* ch) {
                 VK_SQL_CONSTRUCT got{};
                 ASSERT_EQ(CH_read_construct(ch, &got), 0);
                 EXPECT_STREQ(got.tables[0], "roads");
                 EXPECT_STREQ(got.where_clause, "fid > 3");
                 CH_free_construct(&got);
               }});
  c.push_back({"RASTERCOLUMN", 0, 0, [&s](CHANL_IO* ch) { return CH_write_rastercolumn(ch, &s.rcol); },
               [&s](CHANL_IO* ch) {
                 RASTERCOLUMN got{};
                 ASSERT_EQ(CH_read_rastercolumn(ch, &got), 0);
                 expect_same_fields(rec::kRasterColumn, s.rcol, got);
                 FgCoordRefFree(got.coordref);
               }});
  c.push_back({"RASTERBAND", 0, 0, [&s](CHANL_IO* ch) { return CH_write_rasterband(ch, &s.band); },
               [&s](CHANL_IO* ch) {
                 RASTERBAND got{};
                 ASSERT_EQ(CH_read_rasterband(ch, &got), 0);
                 RASTERBAND want = s.band;
                 want.update_mask = 0;  // never taken from a peer
                 // The sample was sent with 3 in this field, so a 0 shows that the value was not
                 // carried over.
                 EXPECT_EQ(got.update_mask, 0);
                 EXPECT_EQ(got.extent.maxx, want.extent.maxx);
                 EXPECT_STREQ(got.name, want.name);
                 EXPECT_EQ(got.block_origin_y, want.block_origin_y);
               }});
  c.push_back({"RASTER", 0, 0, [&s](CHANL_IO* ch) { return CH_write_raster(ch, &s.raster); },
               [&s](CHANL_IO* ch) {
                 RASTER got{};
                 ASSERT_EQ(CH_read_raster(ch, &got), 0);
                 expect_same_fields(rec::kRaster, s.raster, got);
               }});
  // Records the server only reads: the peer's image is sent as a block.
  c.push_back({"RASTERATTR", 0, 0,
               [&s](CHANL_IO* ch) {
                 // encode is given no length, so this array must be at least as large as the
                 // layout. All of it is sent, which makes its size part of the golden bytes.
                 uint8_t image[160];
                 rec::encode(rec::kRasterAttr, s.attr, image);
                 return CH_write_block(ch, image, sizeof image);
               },
               [&s](CHANL_IO* ch) {
                 RASTERATTR got{};
                 ASSERT_EQ(CH_read_rasterattr(ch, &got), 0);
                 expect_same_fields(rec::kRasterAttr, s.attr, got);
               }});
  c.push_back({"RASCONSTRAINT", 0, 0,
               [](CHANL_IO* ch) {
                 // The pointer to the band numbers is null in the image; the numbers themselves, 1
                 // and 3, are sent behind it as longs, and the reader builds the array from them.
                 RASCONSTRAINT r{0, 2, 2, nullptr, 0, 0, 0, 0, 0, 9};
                 uint8_t image[40];
                 rec::encode(rec::kRasConstraint, r, image);
                 int rc = CH_write_block(ch, image, sizeof image);
                 return rc | CH_write_long(ch, 1) | CH_write_long(ch, 3);
               },
               [](CHANL_IO* ch) {
                 RASCONSTRAINT* got = nullptr;
                 ASSERT_EQ(CH_read_rasconstraint(ch, &got), 0);
                 EXPECT_EQ(got->band_numbers[1], 3);
                 EXPECT_EQ(got->closing_word, 9);
                 VKS_rasconstraint_free(got);
               }});
  c.push_back({"VK_LAYER_LOCKS", 0, 0,
               [&s](CHANL_IO* ch) { return CH_write_vk_layer_locks_list(ch, &s.layer_lock, 1); },
               [&s](CHANL_IO* ch) {
                 VK_LAYER_LOCKS got{};
                 int32_t n = 0;
                 ASSERT_EQ(CH_read_vk_layer_locks_list(ch, &got, &n, 1), 0);
                 expect_same_fields(rec::kLayerLocks, s.layer_lock, got);
               }});
  c.push_back({"VK_TABLE_LOCK", 0, 0,
               [&s](CHANL_IO* ch) { return CH_write_vk_table_lock_list(ch, &s.table_lock, 1); },
               [&s](CHANL_IO* ch) {
                 VK_TABLE_LOCK got{};
                 int32_t n = 0;
                 // Written by the table lock writer but read by the version lock reader, so the
                 // two have to keep the same form.
                 ASSERT_EQ(CH_read_vk_version_lock_list(ch, &got, &n, 1), 0);
                 expect_same_fields(rec::kTableLock, s.table_lock, got);
               }});
  c.push_back({"VK_OBJECT_LOCK", 0, 0,
               [&s](CHANL_IO* ch) { return CH_write_object_lock_list(ch, &s.object_lock, 1); },
               [&s](CHANL_IO* ch) {
                 VK_OBJECT_LOCK got{};
                 int32_t n = 0;
                 ASSERT_EQ(CH_read_object_lock_list(ch, &got, &n, 1), 0);
                 expect_same_fields(rec::kObjectLock, s.object_lock, got);
               }});
  c.push_back({"RELEASE", 0, 0, [&s](CHANL_IO* ch) { return CH_write_release(ch, &s.release); },
               [&s](CHANL_IO* ch) {
                 RELEASE got{};
                 ASSERT_EQ(CH_read_release(ch, &got), 0);
                 expect_same_fields(rec::kRelease, s.release, got);
               }});
  c.push_back({"FEATURE", 0, 0, [&s](CHANL_IO* ch) { return CH_writef(ch, &s.filters.feature.shape); },
               [&s](CHANL_IO* ch) {
                 FgShape got{};
                 ASSERT_EQ(CH_readf(ch, &got, 1), 0);
                 expect_same_fields(rec::kShape, s.filters.feature.shape, got);
                 // The last point and the last z value are checked because a short read or a wrong
                 // offset in the arrays would show there first.
                 EXPECT_EQ(got.points[2].x, 50);
                 EXPECT_EQ(got.zvals[2], 3);
                 std::free(got.points);
                 std::free(got.zvals);
               }});
  c.push_back({"LAYER_STATS", 0, 0,
               [&s](CHANL_IO* ch) { return CH_write_vk_layer_stats(ch, &s.layer_stats); },
               [&s](CHANL_IO* ch) {
                 LAYER_STATS got{};
                 ASSERT_EQ(CH_read_vk_layer_stats(ch, &got), 0);
                 expect_same_fields(rec::kLayerStats, s.layer_stats, got);
               }});
  c.push_back({"S_INDEX_STATS", 0, 0, [&s](CHANL_IO* ch) { return CH_write_vk_si_stats(ch, &s.si_stats); },
               [&s](CHANL_IO* ch) {
                 S_INDEX_STATS got{};
                 ASSERT_EQ(CH_read_vk_si_stats(ch, &got), 0);
                 expect_same_fields(rec::kSIndexStats, s.si_stats, got);
                 // Level 2 has base 300, and 300 + 22 gives 322.
                 EXPECT_EQ(got.levels[2].features_inside, 322);  // the level not in use travels too
               }});
  c.push_back({"COMPRESSED_FEATURE", 0, 0,
               [&s](CHANL_IO* ch) { return CH_write_compressed_feature(ch, &s.compressed.annotated.f); },
               [&s](CHANL_IO* ch) {
                 Feature got;
                 // The annotation is created before the read, so the text that follows the buffer
                 // has somewhere to go.
                 ASSERT_EQ(VKS_anno_create(&got.f.anno), 0);
                 ASSERT_EQ(CH_read_compressed_feature(ch, &got.f), 0);
                 EXPECT_EQ(got.f.shape.fid, 77);
                 EXPECT_EQ(got.f.shape.entity, FG_SHAPE_LINE);
                 // The compressed bytes must match exactly before anything is unpacked; the points
                 // and the annotation's property are looked at only after uncompressing.
                 EXPECT_EQ(got.bytes(), s.compressed.annotated.bytes());
                 EXPECT_EQ(got.f.buffer_size, static_cast<int32_t>(got.bytes().size()));
                 EXPECT_STREQ(got.f.anno->text, "Main St");
                 ASSERT_EQ(VKS_feature_uncompress(0, &got.f), 0);
                 EXPECT_EQ(got.f.shape.points[2], (POINT{200, 50}));
                 EXPECT_EQ(got.f.anno->real_property_1, 12.5);
               }});
  c.push_back({"COMPRESSED_FEATURE_PLAIN", 0, 0,
               [&s](CHANL_IO* ch) { return CH_write_compressed_feature(ch, &s.compressed.plain.f); },
               [&s](CHANL_IO* ch) {
                 Feature got;
                 ASSERT_EQ(VKS_anno_create(&got.f.anno), 0);
                 // Puts old text in place, so the check below proves that the read cleared it and
                 // not merely that it was empty from the start.
                 std::strcpy(got.f.anno->text, "stale");
                 ASSERT_EQ(CH_read_compressed_feature(ch, &got.f), 0);
                 EXPECT_EQ(got.bytes(), s.compressed.plain.bytes());
                 EXPECT_STREQ(got.f.anno->text, "");  // no annotation: the text is emptied
                 ASSERT_EQ(VKS_feature_uncompress(1, &got.f), 0);
                 EXPECT_EQ(got.f.shape.zvals[0], 5);
               }});
  c.push_back({"VALUES", 0, 0,
               [&s](CHANL_IO* ch) {
                 return CH_write_pt3d(ch, &s.pt) | CH_write_envp(ch, &s.env) | CH_write_date(ch, &s.date) |
                        CH_write_input_desc(ch, 2, s.inputs);
               },
               [&s](CHANL_IO* ch) {
                 POINT3D p{};
                 ENVELOPE e{};
                 VK_DATE d{};
                 int16_t n = 0;
                 INPUT_DESC* in = nullptr;
                 ASSERT_EQ(CH_read_pt3d(ch, &p) | CH_read_envp(ch, &e) | CH_read_date(ch, &d), 0);
                 ASSERT_EQ(CH_read_input_desc(ch, &n, &in), 0);
                 expect_same_fields(rec::kPoint3D, s.pt, p);
                 expect_same_fields(rec::kDate, s.date, d);
                 EXPECT_EQ(e.maxy, 4);
                 ASSERT_EQ(n, 2);
                 // The second descriptor is checked, which shows that both entries came through.
                 EXPECT_EQ(in[1].size, 40);
                 std::free(in);
               }});
  return c;
}

// Two lowercase digits a byte, high half first: 0xA3 becomes "a3". The goldens are compared as
// text, so changing the case or adding separators would fail every one of them.
std::string hex(const std::vector<uint8_t>& v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Runs `writer` for every case in a child process, one loopback per case.
void in_child(std::vector<Case>& all, std::vector<vak::test::Loopback>& links) {
  // The child gets its own copy of the samples and of the socket descriptors. It writes on each
  // link's `a` end, and the parent reads from `b`.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      CHANL_IO* ch = CH_create(CH_SOCKET, all[i].old_peer, &links[i].a.fd);
      // Set before the write, since the release decides which form some records take.
      CH_set_release(ch, all[i].release);
      // Counts failures and carries on, so one bad writer does not keep the later cases from being
      // sent.
      if (all[i].write(ch) != 0) ++failures;
      // The channel goes first, while the descriptor it was given is still open; then the socket
      // end is reset.
      CH_destroy(ch);
      links[i].a.reset();
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent, so the child does
    // not repeat the parent's output or cleanup. The status is only 0 or 1, because an exit code
    // keeps 8 bits and a count of 256 would look like success.
    _exit(failures == 0 ? 0 : 1);
  }
  // The parent holds copies of the writing ends too. While one is open, a read on `b` would wait
  // for more data and never see the end of the stream.
  for (auto& l : links) l.a.reset();
  int status = 0;
  // Nothing is read until the child has finished, so each case must fit in the buffers of its own
  // link. A record too large for them would leave the child stuck in its write and the parent
  // stuck here.
  waitpid(pid, &status, 0);
  // The exit status has a meaning only after a normal exit, so a child killed by a signal is
  // caught first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer failed in the child";
}

TEST(RecordGolden, BytesFromAnotherProcess) {
  // Declared before the cases, and so destroyed after them, because they refer to it.
  Samples s;
  auto all = cases(s);
  std::vector<vak::test::Loopback> links(all.size());
  for (auto& l : links) ASSERT_TRUE(l.ok());
  in_child(all, links);

  std::map<std::string, std::string> got;
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    for (;;) {
      // A stream may deliver a record in several pieces, so the loop collects them until recv
      // returns 0 at the end of the stream, or fails.
      ssize_t n = ::recv(links[i].b.fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
    }
    got[all[i].name] = hex(bytes);
  }

  // Rewrites the golden file instead of comparing. The test still uses the goldens it was compiled
  // with, so a rebuild is needed before the new ones count.
  if (const char* path = std::getenv("VAK_WRITE_RECORD_GOLDEN")) {
    FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "// Golden native images of the sample records (record_fixtures.h), as a\n"
                 "// child process sends them over a socket. Written by record_golden_test.\n"
                 "#pragma once\n\n#include <map>\n#include <string>\n\n"
                 "inline const std::map<std::string, std::string> kRecordGolden = {\n");
    // The map is sorted by name, so the order of entries does not depend on the order of the
    // cases. Names and hex digits go out unescaped, so a case name must not contain a quote or a
    // backslash.
    for (auto& [name, h] : got) std::fprintf(f, "    {\"%s\",\n     \"%s\"},\n", name.c_str(), h.c_str());
    std::fprintf(f, "};\n");
    std::fclose(f);
    // Ends the test at this point, so the fresh bytes are not checked against the goldens they
    // have just replaced.
    GTEST_SKIP() << "goldens written to " << path;
  }

  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    auto it = kRecordGolden.find(c.name);
    // Stops the test when a case has no golden yet, since the next line would otherwise read
    // through the end iterator.
    ASSERT_NE(it, kRecordGolden.end());
    EXPECT_EQ(got[c.name], it->second);
  }
  // The image sizes, on the golden bytes themselves (hex: two digits a byte).
  const std::map<std::string, size_t> image_bytes = {
      {"COORDREF", 128 + 4 + 12},
      {"COORDREF_OLD", 120 + 4 + 12},
      {"LAYER", 456 + 128 + 4 + 12},
      {"LAYER_OLD", 448 + 120 + 4 + 12},
      {"METADATA", 4 + 624},
      {"METADATA_OLD", 4 + 592},
      {"REGISTRATION", 536},
      {"VERSION", 4 + 280},
      {"LOGFILE", 1048},
      {"RASTER", 76},
      {"RASTERBAND", 184},
      {"RELEASE", 112},
      {"VK_OBJECT_LOCK", 4 + 56},
      {"VK_TABLE_LOCK", 4 + 40},
      {"VK_LAYER_LOCKS", 4 + 72},
      {"LAYER_STATS", 160},
      {"S_INDEX_STATS", 420},
      // The 16 bytes of fields, the buffer, the text "Main St" as a string.
      {"COMPRESSED_FEATURE", 16 + s.compressed.annotated.bytes().size() + 4 + 8},
      {"COMPRESSED_FEATURE_PLAIN", 16 + s.compressed.plain.bytes().size()},
  };
  // For COORDREF the sum is 128 for the image, 4 for the string length and 12 for the eleven
  // characters of the description with their zero: 144 bytes, or 288 digits. Lists begin with a
  // 4-byte count. Cases missing from the table are checked against their golden only.
  for (auto& [name, size] : image_bytes) EXPECT_EQ(kRecordGolden.at(name).size(), 2 * size) << name;
}

// Forks a fresh writer and takes the bytes through the reading functions. By the time the loop
// starts the child has ended, so every record is already waiting in its link.
TEST(RecordGolden, ReadByAnotherProcessFieldByField) {
  Samples s;
  auto all = cases(s);
  std::vector<vak::test::Loopback> links(all.size());
  for (auto& l : links) ASSERT_TRUE(l.ok());
  in_child(all, links);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    CHANL_IO* ch = CH_create(CH_SOCKET, all[i].old_peer, &links[i].b.fd);
    ASSERT_NE(ch, nullptr);
    // The same old_peer and release as on the writing side; with other values the reader could
    // expect a different form from the one that was sent.
    CH_set_release(ch, all[i].release);
    all[i].read_and_check(ch);
    int32_t extra;
    // The writing end is closed, so one more read must fail. If it succeeds, the reader took fewer
    // bytes than the writer sent.
    EXPECT_EQ(CH_read_long(ch, &extra), -1) << "bytes left behind the record";
    CH_destroy(ch);
  }
}

}  // namespace
