// Sample records for the record tests: one of each, with every carried field
// set to a distinct value, and a byte mover over memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/records.h"
#include "geometry/coordref.h"
#include "protocol/compressed_feature.h"
#include "protocol/native_records.h"
#include "protocol/record_layouts.h"
#include "protocol/varlong.h"

namespace vak::test {

// Writes append to `out`; reads take from `in`, failing at its end.
struct MemoryMover final : native::Mover {
  // `put` only ever adds at the end of `out`, and `get` never looks there. To read back what was
  // written, a test has to copy `out` into `in` itself.
  std::vector<uint8_t> out;
  std::vector<uint8_t> in;
  // Index in `in` of the next byte to hand out. `get` keeps it at or below in.size(), so a test
  // that replaces `in` with something shorter must also set it back.
  size_t pos = 0;
  int put(const void* data, size_t n) override {
    auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
    return 0;
  }
  int get(void* dest, size_t n) override {
    // Compares against what is left instead of adding `n` to `pos`, which could wrap for a huge
    // `n`. With 10 bytes in `in` and `pos` at 8, a request for 4 finds 4 > 2 and fails, leaving
    // both `dest` and `pos` as they were.
    if (n > in.size() - pos) return -1;
    std::memcpy(dest, in.data() + pos, n);
    pos += n;
    return 0;
  }
};

// Zeroes the whole field before copying, so the bytes behind the text are the same on every run
// and can be compared as an image. Text longer than n - 1 is cut, and the last byte stays zero.
// `n` must be at least 1, because n - 1 would wrap for 0.
inline void set_text(char* field, size_t n, const char* text) {
  std::memset(field, 0, n);
  std::strncpy(field, text, n - 1);
}
// `field` must be a real char array: for a pointer, sizeof would give the pointer's own size. The
// name is fully qualified so the macro also works outside this namespace.
#define VAK_SET(field, text) ::vak::test::set_text(field, sizeof field, text)

// Lets unique_ptr release the reference through the library's own free function instead of delete.
struct CoordRefDeleter {
  void operator()(FgCoordRef* r) const { FgCoordRefFree(r); }
};
using OwnedCoordRef = std::unique_ptr<FgCoordRef, CoordRefDeleter>;

// The three scale groups are consistent in themselves: each round value is one over its units and
// each half value is half of that. For xy that is 1 / 1000000 = 0.000001 and 0.0000005, for z 1 /
// 100 = 0.01 and 0.005, for m 1 / 10 = 0.1 and 0.05.
inline OwnedCoordRef sample_coordref(const char* description = "GEOGCS[\"x\"]", int32_t srid = 4326) {
  FgCoordRef* r = nullptr;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only in
  // void functions.
  EXPECT_EQ(FgCoordRefCreate(&r), 0);
  r->falsex = -180.0;
  r->falsey = -90.0;
  r->xyunits = 1000000.0;
  r->xyround = 0.000001;
  r->xyhalf = 0.0000005;
  r->falsez = -1000.0;
  r->zunits = 100.0;
  r->zround = 0.01;
  r->zhalf = 0.005;
  r->falsem = -5.0;
  r->munits = 10.0;
  r->mround = 0.1;
  r->mhalf = 0.05;
  r->srid = srid;
  EXPECT_EQ(FgsCoordRefSetDescriptionText(r, description), 0);
  return OwnedCoordRef(r);
}

// The record borrows `ref` and does not own it. The caller keeps the reference alive as long as
// the layer, or any plain copy of it, is in use.
inline LAYER sample_layer(FgCoordRef* ref) {
  LAYER r{};
  r.layer_id = 17;
  r.extent = VK_ENVELOPE{1.5, 2.5, 100.25, 200.75};
  VAK_SET(r.description, "roads of the county");
  r.grid_size_1 = 1000.0;
  r.grid_size_2 = 5000.0;
  r.grid_size_3 = 0.0;
  r.layer_flags = VK_LAYER_LINE | VK_LAYER_Z | VK_LAYER_STORAGE_WKB;
  VAK_SET(r.database_name, "gis");
  VAK_SET(r.table_owner, "alice");
  VAK_SET(r.table_name, "roads");
  VAK_SET(r.spatial_column, "shape");
  r.creation_date = 1700000000;
  r.privileges = 0x1F;
  VAK_SET(r.config_keyword, "DEFAULTS");
  r.optimal_array_size = 100;
  r.stats_date = 1700000500;
  r.minimum_id = 1;
  r.coordref = ref;
  // This mask and the base layer id below are nonzero so that the old-peer case, which expects
  // both to read back as 0, can tell a dropped field from a carried one.
  r.layer_mask = 0x55;
  r.base_layer_id = 9;
  return r;
}

inline REGISTRATION sample_registration() {
  REGISTRATION r{};
  // Four bytes: the three letters and the literal's terminating zero.
  std::memcpy(r.tag, "ReG", 4);
  r.registration_id = 42;
  VAK_SET(r.database_name, "gis");
  VAK_SET(r.table_owner, "alice");
  VAK_SET(r.table_name, "parcels");
  VAK_SET(r.rowid_column, "objectid");
  VAK_SET(r.description, "parcels of land");
  r.object_flags = VK_REG_ROWID_COLUMN | VK_REG_MULTIVERSION;
  r.registration_date = 1700000100;
  r.privileges = 7;
  VAK_SET(r.config_keyword, "DEFAULTS");
  r.minimum_id = 1000;
  VAK_SET(r.mv_view_name, "parcels_mv");
  return r;
}

inline METADATA sample_metadata() {
  METADATA r{};
  r.record_id = 5;
  VAK_SET(r.object_name, "parcels");
  // Must stay non-empty: the METADATA_OLD case expects this field to come back blank, which would
  // prove nothing if it were blank to begin with.
  VAK_SET(r.object_database, "gis");
  VAK_SET(r.object_owner, "alice");
  r.object_type = 2;
  VAK_SET(r.class_name, "survey");
  VAK_SET(r.property, "source");
  VAK_SET(r.property_value, "county survey office, 2021 edition");
  VAK_SET(r.description, "where the parcels came from");
  r.creation_date = 1700000200;
  return r;
}

inline VK_SPATIALREF sample_spatialref(FgCoordRef* ref) {
  VK_SPATIALREF r{};
  r.srid = 4326;
  VAK_SET(r.description, "WGS 84");
  VAK_SET(r.auth_name, "EPSG");
  r.auth_srid = 4326;
  // Borrowed, as in sample_layer.
  r.coordref = ref;
  return r;
}

// A locator and the storage its property arrays point into.
struct LocatorFixture {
  // The record's pointers lead through the pointer vectors into these strings, so none of the four
  // vectors may change size after construction. A copy of the fixture would still point into the
  // original's storage.
  std::vector<std::string> names{"street", "zone"};
  std::vector<std::string> values{"Main Street", "B-7"};
  std::vector<char*> name_ptrs, value_ptrs;
  LOCATOR record{};
  LocatorFixture() {
    for (auto& s : names) name_ptrs.push_back(s.data());
    for (auto& s : values) value_ptrs.push_back(s.data());
    record.locator_id = 3;
    VAK_SET(record.name, "addresses");
    VAK_SET(record.owner, "alice");
    VAK_SET(record.category, "address");
    record.type = VK_LOCATOR_DEFINED;
    VAK_SET(record.description, "street addresses");
    record.property_count = 2;
    // Taken only after both loops are done, since push_back may move a vector's storage and leave
    // an earlier data() pointer dangling.
    record.property_names = name_ptrs.data();
    record.property_values = value_ptrs.data();
  }
};

// Only name, type and row id kind vary between columns; size, digits and nullability are the same
// for each column made here.
inline COLUMN_DEF sample_column_def(const char* name, int32_t type, int16_t rowid) {
  COLUMN_DEF c{};
  VAK_SET(c.name, name);
  c.type = type;
  c.size = 40;
  c.decimal_digits = 2;
  c.nulls_allowed = 1;
  c.rowid_type = rowid;
  return c;
}

inline RELEASE sample_release() {
  RELEASE r{};
  r.major = 8;
  r.minor = 3;
  r.fix_level = 2;
  VAK_SET(r.description, "server release 8.3.2");
  r.release_number = 83002;
  return r;
}

inline RASTERCOLUMN sample_rastercolumn(FgCoordRef* ref) {
  RASTERCOLUMN r{};
  r.rastercolumn_id = 8;
  VAK_SET(r.description, "orthophotos");
  std::memcpy(r.database_name, "gis", 4);
  VAK_SET(r.table_owner, "alice");
  VAK_SET(r.table_name, "photos");
  VAK_SET(r.raster_column, "image");
  r.creation_date = 1700000300;
  r.privileges = 3;
  VAK_SET(r.config_keyword, "RASTER");
  r.minimum_raster_id = 1;
  r.base_rastercolumn_id = 0;
  r.rastercolumn_mask = 0x11;
  r.coordref = ref;
  return r;
}

inline RASTERBAND sample_rasterband() {
  RASTERBAND r{};
  r.rasterband_id = 21;
  r.sequence = 1;
  r.creation_date = 1700000400;
  r.last_modified = 1700000450;
  // The two packed words come to 0x54002 and 0x80400. Neither reads the same with its bytes
  // reversed, so a byte order mistake changes the image.
  r.band_flags = (5 << 16) | 0x4000 | 2;
  r.band_types = (8 << 16) | (1 << 10);
  r.width = 4096;
  r.height = 2048;
  r.block_width = 128;
  r.block_height = 128;
  r.block_origin_x = -0.5;
  r.block_origin_y = 2048.5;
  r.raster_id = 6;
  r.rastercolumn_id = 8;
  r.extent = VK_ENVELOPE{0.0, 0.0, 4096.0, 2048.0};
  VAK_SET(r.name, "red");
  // Nonzero, because the RASTERBAND case checks that this field reads back as 0.
  r.update_mask = 0x3;
  return r;
}

inline RASTER sample_raster() {
  RASTER r{};
  r.raster_id = 6;
  r.rastercolumn_id = 8;
  VAK_SET(r.description, "sheet 12");
  return r;
}

inline VERSION sample_version() {
  VERSION r{};
  std::memcpy(r.tag, "VeR", 4);
  VAK_SET(r.name, "edits");
  VAK_SET(r.owner, "alice");
  r.version_id = 12;
  r.access = VK_VERSION_PROTECTED;
  r.state_id = 77;
  VAK_SET(r.description, "spring edits");
  VAK_SET(r.parent_name, "DEFAULT");
  VAK_SET(r.parent_owner, "vak");
  r.parent_id = 1;
  r.creation_time = 1700000600;
  return r;
}

inline LOGFILE sample_logfile() {
  LOGFILE r{};
  std::memcpy(r.tag, "LoG", 4);
  VAK_SET(r.name, "selection_1");
  VAK_SET(r.target_table, "parcels");
  VAK_SET(r.spatial_column, "shape");
  r.registration_id = 42;
  r.logfile_id = 4;
  r.data_id = 40;
  r.flags = VK_LOG_PERSISTENT | VK_LOG_LAYER_TARGET;
  r.session_tag = 99;
  r.layer_id = 17;
  // Held by value, so the whole registration sits inside the log file record; its id is the same
  // 42 as registration_id above.
  r.registration = sample_registration();
  return r;
}

// A state whose lineage holds the given ids.
struct StateFixture {
  std::vector<uint8_t> lineage;
  STATE record{};
  // Builds the lineage as a length followed by the encoded ids. The length counts the bytes of the
  // encoded body, not the ids, and is itself written with encodeArray as an array of one.
  explicit StateFixture(std::vector<int32_t> ids = {0, 1, 5, 300, 70000}) {
    std::vector<uint8_t> body = varlong::encodeArray(ids);
    lineage = varlong::encodeArray(std::vector<int32_t>{static_cast<int32_t>(body.size())});
    lineage.insert(lineage.end(), body.begin(), body.end());
    std::memcpy(record.tag, "StA", 4);
    record.state_id = 70000;
    VAK_SET(record.owner, "alice");
    record.creation_time = 1700000700;
    record.closing_time = 1700000800;
    // Differs from state_id, so the STATE_OLD case can see the name being replaced by the state
    // id.
    record.lineage_name = 300;
    // The number of ids, 5 by default, unlike the byte count stored at the head of `lineage`.
    record.lineage_length = static_cast<int32_t>(ids.size());
    // Points into the vector above, so it is set once the insert is done, and a copied fixture
    // would still refer to the original's bytes.
    record.lineage = lineage.data();
  }
};

inline VK_LAYER_LOCKS sample_layer_lock() {
  VK_LAYER_LOCKS r{};
  VAK_SET(r.user, "alice");
  r.lock_type = 3;
  r.area = VK_ENVELOPE{10.0, 20.0, 30.0, 40.0};
  return r;
}

inline VK_TABLE_LOCK sample_table_lock() {
  VK_TABLE_LOCK r{};
  VAK_SET(r.user, "bob");
  r.lock_mode = 2;
  return r;
}

inline VK_OBJECT_LOCK sample_object_lock() {
  VK_OBJECT_LOCK r{};
  r.pid = 4242;
  VAK_SET(r.owner, "carol");
  r.object_id = 12;
  r.object_type = 1;
  r.application = 999;
  r.lock_type = 3;
  return r;
}

inline LAYER_STATS sample_layer_stats() {
  LAYER_STATS r{};
  r.layer_id = 17;
  // Pointers to the nine per-type counters, so that one loop can number them 1 to 9. Their sum is
  // 45, the value of total_count. A counter added here also needs the loop bound and the total
  // changed.
  int32_t* counts[] = {&r.nil_count,       &r.point_count,       &r.multipoint_count,        &r.line_count,
                       &r.multiline_count, &r.simple_line_count, &r.multi_simple_line_count, &r.area_count,
                       &r.multiarea_count};
  for (int i = 0; i < 9; ++i) *counts[i] = i + 1;
  r.total_count = 45;
  r.extent = VK_ENVELOPE{-10.5, -20.25, 1000.0, 2000.0};
  r.last_modified = 1700000300;
  r.min_fid = 1;
  r.max_fid = 1999999999;
  r.min_points = 1;
  r.max_points = 12000;
  r.min_area = 0.5;
  r.max_area = 123456.75;
  r.min_length = 1.25;
  r.max_length = 9876.5;
  r.mean_points = 33.5;
  r.mean_area = 999.125;
  r.mean_length = 77.0625;
  return r;
}

inline S_INDEX_STATS sample_si_stats() {
  S_INDEX_STATS r{};
  VAK_SET(r.table, "gis.alice.roads");
  VAK_SET(r.column, "shape");
  r.num_levels = 2;
  // Fills every level, although num_levels says 2, so a test can check that unused levels are
  // carried too. Level 0 has base 100 and gets 101, 102, 110 to 117 and 120 to 122; level 1 gets
  // the same pattern from 200. No value occurs twice.
  for (int l = 0; l < kSpatialIndexLevels; ++l) {
    VK_GRID_STATS& g = r.levels[l];
    const int32_t base = 100 * (l + 1);
    g.features = base + 1;
    g.index_records = base + 2;
    for (int i = 0; i < 8; ++i) g.group_counts[i] = base + 10 + i;
    g.max_features_per_cell = base + 20;
    g.grid_cells = base + 21;
    g.features_inside = base + 22;
  }
  return r;
}

// Two filters: a shape filter with a relation text and an id filter.
struct FilterFixture {
  // The filters point at `feature` and `relation`, and the shape points at the vectors and this
  // reference, all inside the same object. The fixture must therefore stay where it was built: a
  // copied or moved one would refer to the old members.
  OwnedCoordRef ref = sample_coordref("PROJCS[\"y\"]", 3857);
  COMPRESSED_FEATURE feature{};
  std::vector<POINT> points{{10, 20}, {30, 40}, {50, 60}};
  std::vector<int32_t> z{1, 2, 3};
  std::string relation = "T*F**F***";
  VK_FILTER filters[2]{};
  FilterFixture() {
    FgShape& s = feature.shape;
    std::memcpy(s.tag, "HiL", 4);
    s.fid = 7;
    s.num_points = 3;
    s.entity = FG_SHAPE_LINE;
    // Matches the three points: x runs from 10 to 50 and y from 20 to 60. The z range below
    // matches `z` in the same way.
    s.envelope = ENVELOPE{10, 20, 50, 60};
    s.zmin = 1;
    s.zmax = 3;
    s.mmin = -1;
    s.mmax = -1;
    s.length = 56.5;
    s.points = points.data();
    s.zvals = z.data();
    s.capacity = 3;
    s.flags = FG_FLAG_EXTENT;
    s.coordref = ref.get();
    VAK_SET(filters[0].table, "roads");
    VAK_SET(filters[0].column, "shape");
    filters[0].filter_type = VK_SHAPE_FILTER;
    filters[0].shape = &feature;
    filters[0].method = VK_FILTER_RELATION_METHOD;
    filters[0].truth = 1;
    filters[0].relation = relation.data();
    VAK_SET(filters[1].table, "roads");
    VAK_SET(filters[1].column, "shape");
    filters[1].filter_type = VK_ID_FILTER;
    // The id filter sets no shape and no relation; both stay null from the initializer.
    filters[1].fid = 99;
    VAK_SET(filters[1].id_table, "parcels");
    filters[1].method = 3;
    filters[1].truth = 0;
  }
};

// Field by field: each carried field's image bytes must agree.
template <class R>
void expect_same_fields(const records::Layout<R>& layout, const R& want, const R& got) {
  // Encodes both records and compares only the byte ranges the layout names, so gaps between
  // fields do not matter. Anything outside the layout, such as text or arrays sent behind the
  // image, goes unchecked and needs its own comparison.
  std::vector<uint8_t> a(layout.size), b(layout.size);
  records::encode(layout, want, a.data());
  records::encode(layout, got, b.data());
  for (const auto& f : layout.fields)
    EXPECT_EQ(0, std::memcmp(a.data() + f.offset, b.data() + f.offset, f.width))
        << layout.record << "." << f.name << " differs";
}

// The description is compared apart because it travels as a string behind the fixed image.
inline void expect_same_coordref(const FgCoordRef& want, const FgCoordRef& got) {
  expect_same_fields(records::kCoordRef, want, got);
  EXPECT_STREQ(want.description, got.description);
}

}  // namespace vak::test
