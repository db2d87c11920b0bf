// The native record codec in memory: each record read back equal, the older
// forms, what follows an image, and the refusal of counts, lengths and
// lineages that do not fit what is really there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/native_codec.h"
#include "protocol/native_records.h"
#include "record_fixtures.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

using vak::test::MemoryMover;
namespace nat = vak::native;
namespace rec = vak::records;

// Moves what one mover wrote into the input of a fresh one.
MemoryMover replay(const MemoryMover& written) {
  // The bytes are copied, so the mover that wrote them keeps its output and one image can be
  // replayed more than once, as the shape test does with a good and a too small receiver.
  MemoryMover r;
  r.in = written.out;
  return r;
}

// Runs both forms through one path: write, replay, read into a record with stale values, compare
// with the expectation for that form. The older form carries neither layer_mask and base_layer_id
// nor the srid of the COORDREF, so those are expected as 0 there.
TEST(NativeRecords, LayerCurrentAndOlderForm) {
  auto ref = vak::test::sample_coordref();
  const LAYER layer = vak::test::sample_layer(ref.get());
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "older" : "current");
    MemoryMover w;
    ASSERT_EQ(nat::write_layer(w, layer, old), 0);
    // The image, then the COORDREF image and its description (4 + 11 + 1).
    EXPECT_EQ(w.out.size(), (old ? 448u + 120u : 456u + 128u) + 16u);
    MemoryMover r = replay(w);
    LAYER got{};
    // Stale values on purpose: the older image has no bytes for these two fields, so the reader
    // has to store 0 in them itself. Had they started at 0, a reader that skipped them would pass
    // unnoticed.
    got.layer_mask = got.base_layer_id = 1234;
    ASSERT_EQ(nat::read_layer(r, got, old), 0);
    ASSERT_NE(got.coordref, nullptr);  // made by the reader: it had none
    // The whole input must be consumed. A byte left over would be taken for the start of the next
    // record on a real stream.
    EXPECT_EQ(r.pos, r.in.size());
    LAYER want = layer;
    // The expectation is the layer that was written, less what the older form cannot carry.
    if (old) want.layer_mask = want.base_layer_id = 0;
    vak::test::expect_same_fields(rec::kLayer, want, got);
    FgCoordRef want_ref = *ref;
    if (old) want_ref.srid = 0;
    vak::test::expect_same_coordref(want_ref, *got.coordref);
    // The reader allocated this COORDREF because got came in without one, so the receiver has to
    // free it. The one that was written still belongs to ref.
    FgCoordRefFree(got.coordref);
  }
}

// An empty description is sent as its 4-byte length alone, without even a NUL: 128 + 4 = 132
// bytes. It reads back as null, so an empty and a missing description cannot be told apart after a
// round trip.
TEST(NativeRecords, CoordRefEmptyDescriptionReadsNull) {
  auto ref = vak::test::sample_coordref("");
  // The destination starts with a text of its own, which the reader must replace by null and not
  // leave standing.
  auto dest = vak::test::sample_coordref("old text");
  MemoryMover w;
  ASSERT_EQ(nat::write_coordref(w, *ref, false), 0);
  ASSERT_EQ(w.out.size(), 132u);
  MemoryMover r = replay(w);
  ASSERT_EQ(nat::read_coordref(r, *dest, false), 0);
  EXPECT_EQ(dest->description, nullptr);
}

// Both records lack a field in the older form, and the reader fills each gap by its own rule:
// object_database is cleared, while lineage_name takes the value of state_id.
TEST(NativeRecords, MetadataAndStateOlderForms) {
  METADATA md = vak::test::sample_metadata();
  MemoryMover w;
  ASSERT_EQ(nat::write_metadata(w, md, true), 0);
  EXPECT_EQ(w.out.size(), 592u);
  MemoryMover r = replay(w);
  METADATA got{};
  // Text left from earlier use. The older image says nothing about this field, so a reader that
  // ignored it would leave "stale" behind.
  VAK_SET(got.object_database, "stale");
  ASSERT_EQ(nat::read_metadata(r, got, true), 0);
  METADATA want = md;
  std::memset(want.object_database, 0, sizeof want.object_database);
  vak::test::expect_same_fields(rec::kMetadata, want, got);

  vak::test::StateFixture st;
  MemoryMover ws;
  ASSERT_EQ(nat::write_state(ws, st.record, true), 0);
  // The older state image is 56 bytes against 60 for the current one. The 4-byte lineage length
  // and the lineage bytes follow in both forms.
  EXPECT_EQ(ws.out.size(), 56u + 4u + st.lineage.size());
  MemoryMover rs = replay(ws);
  STATE s{};
  ASSERT_EQ(nat::read_state(rs, s, true), 0);
  // The older image has no lineage_name, so the reader puts the state's own id there.
  EXPECT_EQ(s.lineage_name, s.state_id);
  ASSERT_NE(s.lineage, nullptr);
  EXPECT_EQ(0, std::memcmp(s.lineage, st.lineage.data(), st.lineage.size()));
  CH_free_state_lineage(&s);
}

// A list is sent as the count, then the images side by side, then the lineages in the same order.
// A reader that looked for a lineage right after its image would take the next image for it.
TEST(NativeRecords, StateListFollowersComeAfterAllImages) {
  vak::test::StateFixture a, b({3});
  STATE list[3] = {a.record, b.record, a.record};
  // The middle state is the one without a lineage, so the third is read correctly only if the
  // length of 0 still takes its 4 bytes and nothing more.
  list[1].lineage = nullptr;  // a state without lineage sends L = 0
  MemoryMover w;
  ASSERT_EQ(nat::write_state_list(w, list, 3, false), 0);
  // count, three images, then L and the bytes per state.
  ASSERT_EQ(w.out.size(), 4u + 3 * 60u + 4u + a.lineage.size() + 4u + 4u + a.lineage.size());
  // The images end at 4 + 3 * 60 = 184, where the first length stands. Its bytes start at 188, and
  // the zero length of the second state comes directly behind them.
  EXPECT_EQ(nat::load_le32(&w.out[4 + 3 * 60]), a.lineage.size());
  EXPECT_EQ(nat::load_le32(&w.out[4 + 3 * 60 + 4 + a.lineage.size()]), 0u);

  MemoryMover r = replay(w);
  STATE got[3]{};
  // Starts at an impossible value, so the 3 checked below must have been stored by the reader.
  int32_t count = -1;
  ASSERT_EQ(nat::read_state_list(r, got, &count, 3, false), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(got[1].lineage, nullptr);
  for (auto& s : got) {
    // The middle element is told by its address. Its lineage is null and must not reach memcmp,
    // though the free below is called for it too.
    if (&s != &got[1]) {
      EXPECT_EQ(0, std::memcmp(s.lineage, a.lineage.data(), a.lineage.size()));
    }
    CH_free_state_lineage(&s);
  }
}

// A lineage whose first value or id count contradicts its length is a lie:
// refused, and no buffer stays allocated.
TEST(NativeRecords, LineageThatContradictsItselfIsRefused) {
  // Source of the undamaged lineage. It holds five ids, the number against which the wrong counts
  // below are chosen.
  vak::test::StateFixture good;
  struct Case {
    const char* name;
    std::vector<uint8_t> lineage;
    int32_t ids;
  };
  std::vector<uint8_t> short_body = good.lineage;
  short_body[0] = static_cast<uint8_t>(short_body[0] + 1);  // claims one byte more
  // One lie at a time: the first case keeps the right count of 5 and damages the first value,
  // while the others keep the bytes and give a count one too high, one too low or negative.
  const std::vector<Case> cases = {
      {"first value too large", short_body, 5},
      {"more ids than bytes", good.lineage, 6},
      {"fewer ids than bytes", good.lineage, 4},
      {"negative id count", good.lineage, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryMover w;
    STATE s = good.record;
    s.lineage_length = c.ids;
    // With a null lineage the writer sends lineage_length as it stands, even -1, followed by a
    // length of 0. That gives a well-formed image to which the damaged lineage can be attached by
    // hand.
    s.lineage = nullptr;
    ASSERT_EQ(nat::write_state(w, s, false), 0);
    // Replace the L = 0 by the damaged lineage.
    w.out.resize(60);
    uint8_t len[4];
    nat::store_le32(len, static_cast<uint32_t>(c.lineage.size()));
    // After the cut to 60 bytes only the image is left. The length added here is the true size of
    // the bytes that follow, so the contradiction lies inside the lineage or in the id count and
    // not in a short input.
    w.out.insert(w.out.end(), len, len + 4);
    w.out.insert(w.out.end(), c.lineage.begin(), c.lineage.end());
    MemoryMover r = replay(w);
    STATE got{};
    EXPECT_EQ(nat::read_state(r, got, false), -1);
    // A caller that gets -1 has nothing to free: the pointer is null after the refusal.
    EXPECT_EQ(got.lineage, nullptr);
  }
}

// The count in the input is checked against the caller's array before a record is read. Three
// records offered to room for two give -1, a count of 0 and a position just behind the 4-byte
// count.
TEST(NativeRecords, ListCountsAgainstTheCallersRoom) {
  const REGISTRATION reg = vak::test::sample_registration();
  REGISTRATION three[3] = {reg, reg, reg};
  MemoryMover w;
  ASSERT_EQ(nat::write_registration_list(w, three, 3), 0);

  MemoryMover r = replay(w);
  REGISTRATION room2[2]{};
  int32_t count = -1;
  EXPECT_EQ(nat::read_registration_list(r, room2, &count, 2), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(r.pos, 4u);  // nothing read past the count

  // Zero and a negative count both send 4 bytes and no records, which is why a null array is
  // accepted here. Both read back as an empty list with success, not as an error.
  for (int32_t sent : {0, -5}) {
    MemoryMover e;
    ASSERT_EQ(nat::write_registration_list(e, nullptr, sent), 0);
    EXPECT_EQ(e.out.size(), 4u);
    MemoryMover er = replay(e);
    // Reset in each round so that the 0 below has to come from this read and not from the one
    // before.
    count = -1;
    EXPECT_EQ(nat::read_registration_list(er, room2, &count, 2), 0);
    EXPECT_EQ(count, 0);
  }
}

// Property texts follow the images of the whole list, as lineages do for states. The second half
// shows that the limit on a name is kept by the reader: the writer sends a 40-character name
// without complaint.
TEST(NativeRecords, LocatorPropertiesAndTheirSlots) {
  vak::test::LocatorFixture lf;
  LOCATOR two[2] = {lf.record, lf.record};
  // The count decides, not the pointers: this record still has its name and value arrays, yet none
  // of them is sent and both pointers come back null.
  two[1].property_count = 0;
  MemoryMover w;
  ASSERT_EQ(nat::write_locator_list(w, two, 2), 0);
  // Both images come before the first property.
  EXPECT_EQ(nat::load_le32(&w.out[4 + 2 * 184]), 7u);  // "street" + NUL
  MemoryMover r = replay(w);
  LOCATOR got[2]{};
  int32_t count = 0;
  ASSERT_EQ(nat::read_locator_list(r, got, &count, 2), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(got[0].property_names[1], "zone");
  EXPECT_STREQ(got[0].property_values[0], "Main Street");
  EXPECT_EQ(got[1].property_names, nullptr);
  EXPECT_EQ(got[1].property_values, nullptr);
  for (auto& l : got) CH_free_locator_properties(&l);

  // A name longer than its 33-byte slot is refused.
  std::string long_name(40, 'n');
  // Redirects the first name to a text that needs 40 + 1 bytes, more than the slot of 33 can take.
  lf.name_ptrs[0] = long_name.data();
  MemoryMover wl;
  ASSERT_EQ(nat::write_locator(wl, lf.record), 0);
  MemoryMover rl = replay(wl);
  LOCATOR bad{};
  EXPECT_EQ(nat::read_locator(rl, bad), -1);
  // No half-read property arrays are left behind after the refusal.
  EXPECT_EQ(bad.property_names, nullptr);
}

// The length before the clause counts its NUL, which leaves 0 free to mean null: "" is sent as 1
// and "a=1" as 4. So null and empty stay distinct here, unlike the description of a COORDREF.
TEST(NativeRecords, ConstructWhereClauseForms) {
  struct Case {
    const char* name;
    const char* where;
    std::vector<uint8_t> tail;  // the bytes after the table names
  };
  const std::vector<Case> cases = {{"null clause", nullptr, {0, 0, 0, 0}},
                                   {"empty clause", "", {1, 0, 0, 0, 0}},
                                   {"clause", "a=1", {4, 0, 0, 0, 'a', '=', '1', 0}}};
  char t1[] = "roads";
  char* tables[] = {t1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VK_SQL_CONSTRUCT con{1, tables, const_cast<char*>(c.where)};
    MemoryMover w;
    ASSERT_EQ(nat::write_construct(w, &con), 0);
    // Skips 14 bytes: the table count (4), the length of the only name (4) and "roads" with its
    // NUL (6).
    std::vector<uint8_t> tail(w.out.begin() + 4 + 4 + 6, w.out.end());
    EXPECT_EQ(tail, c.tail);
    MemoryMover r = replay(w);
    VK_SQL_CONSTRUCT got{};
    ASSERT_EQ(nat::read_construct(r, got), 0);
    ASSERT_EQ(got.num_tables, 1);
    EXPECT_STREQ(got.tables[0], "roads");
    if (c.where == nullptr) {
      EXPECT_EQ(got.where_clause, nullptr);
    } else {
      EXPECT_STREQ(got.where_clause, c.where);
    }
    CH_free_construct(&got);
  }
  MemoryMover w;
  ASSERT_EQ(nat::write_construct(w, nullptr), 0);
  // A null construct is sent as a table count of 0 and a clause length of 0, so a reader still
  // finds both numbers in their places.
  EXPECT_EQ(w.out, std::vector<uint8_t>(8, 0));
}

// A table count past the reader's room (or its own bound) is refused with
// -12 as soon as it is read: no name behind it is consumed.
TEST(NativeRecords, ConstructTableCountPastTheRoomIsRefusedBeforeTheNames) {
  struct Case {
    int32_t count, room;
    int expected;
  };
  const int32_t most = nat::kConstructMaxTables;
  // The limit is inclusive, since 3 tables fit a room of 3 and 4 do not. The codec's own maximum
  // applies as well: most + 1 is refused even where the caller offers room for 0x7fffffff, and a
  // room of 0 refuses a single table.
  for (const Case& c : std::vector<Case>{{3, 3, 0},
                                         {4, 3, -12},
                                         {0x7fffffff, 3, -12},
                                         {most, most, 0},
                                         {most + 1, 0x7fffffff, -12},
                                         {1, 0, -12}}) {
    SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.room));
    MemoryMover w;
    ASSERT_EQ(nat::write_long(w, c.count), 0);
    // Capped because a count of 0x7fffffff would otherwise mean writing two billion names. The
    // refused cases don't need them, as the reader stops at the count.
    const int32_t sent = std::min(c.count, most);
    for (int32_t i = 0; i < sent; ++i) ASSERT_EQ(nat::write_string(w, ""), 0);
    ASSERT_EQ(nat::write_long(w, 0), 0);
    MemoryMover r = replay(w);
    VK_SQL_CONSTRUCT got{};
    EXPECT_EQ(nat::read_construct(r, got, c.room), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(got.num_tables, c.count);
      EXPECT_EQ(r.pos, r.in.size());
    } else {
      EXPECT_EQ(got.tables, nullptr);
      // Only the 4 bytes of the count were taken, although names do follow it in the input unless
      // the cap left some out.
      EXPECT_EQ(r.pos, 4u);
    }
    // Runs for the refused cases too, where tables is null and nothing was allocated.
    CH_free_construct(&got);
  }
}

// The first filter carries a relation and a shape with its COORDREF, the second neither. Both
// older-form switches are turned together, so the 504-byte image, the missing relation and the
// shorter COORDREF are checked as one form.
TEST(NativeRecords, FilterArrayWithShapeAndRelation) {
  vak::test::FilterFixture ff;
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "older socket form" : "current");
    MemoryMover w;
    ASSERT_EQ(nat::write_filter_array(w, 2, ff.filters, old, old), 0);
    const size_t image = old ? 504 : 512;
    const size_t text = old ? 0 : 4 + ff.relation.size() + 1;
    // A shape header of 96 bytes, three points of 8 and three z values of 4, 132 in total.
    // Measures are absent and take no room.
    const size_t shape = 96 + 3 * 8 + 3 * 4;
    const size_t cref = (old ? 120 : 128) + 4 + 12;  // "PROJCS[\"y\"]" and its NUL
    // In the older form this gives 2 + 1008 + 0 + 132 + 136 = 1278 bytes. The relation, shape and
    // COORDREF are counted once, as only the first filter has them.
    EXPECT_EQ(w.out.size(), 2 + 2 * image + text + shape + cref);
    MemoryMover r = replay(w);
    int16_t count = 0;
    VK_FILTER* got = nullptr;
    ASSERT_EQ(nat::read_filter_array(r, &count, &got, old, old), 0);
    ASSERT_EQ(count, 2);
    if (old) {
      EXPECT_EQ(got[0].relation, nullptr);
    } else {
      EXPECT_STREQ(got[0].relation, ff.relation.c_str());
    }
    const FgShape& s = got[0].shape->shape;
    ASSERT_EQ(s.num_points, 3);
    EXPECT_EQ(s.points[2].y, 60);
    ASSERT_NE(s.zvals, nullptr);
    EXPECT_EQ(s.zvals[1], 2);
    EXPECT_EQ(s.mvals, nullptr);
    EXPECT_EQ(s.coordref->srid, old ? 0 : 3857);
    EXPECT_EQ(got[1].fid, 99);
    EXPECT_STREQ(got[1].id_table, "parcels");
    EXPECT_EQ(got[1].shape, nullptr);
    CH_free_filter_array(got, count);
  }
  MemoryMover e;
  ASSERT_EQ(nat::write_filter_array(e, 0, nullptr, false, false), 0);
  EXPECT_EQ(e.out.size(), 2u);
  MemoryMover er = replay(e);
  int16_t count = 5;
  // Any non-null address will do. For an empty array the reader must overwrite it with null, or
  // the caller would later try to free it.
  VK_FILTER* got = reinterpret_cast<VK_FILTER*>(&count);
  ASSERT_EQ(nat::read_filter_array(er, &count, &got, false, false), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(got, nullptr);
}

// Here the receiver supplies the arrays and its capacity, and the reader fills them in place. The
// next test passes true instead and receives arrays that the reader allocated.
TEST(NativeRecords, ShapeIntoTheReceiversOwnArrays) {
  vak::test::FilterFixture ff;
  MemoryMover w;
  ASSERT_EQ(nat::write_shape(w, ff.feature.shape), 0);

  // Without a z array the z values are read and dropped; its own measures
  // (none sent) become 0.
  POINT pts[4];
  // The 9s tell cleared entries from untouched ones: three points are sent, so entries 0 to 2
  // become 0 and entry 3 has to stay 9.
  int32_t m[4] = {9, 9, 9, 9};
  FgShape dest{};
  dest.points = pts;
  dest.mvals = m;
  dest.capacity = 4;
  MemoryMover r = replay(w);
  ASSERT_EQ(nat::read_shape(r, dest, false), 0);
  // The z values have no place in dest but must still be consumed, or they would be read as part
  // of whatever comes next.
  EXPECT_EQ(r.pos, r.in.size());
  EXPECT_EQ(dest.points, pts);
  EXPECT_EQ(pts[1].x, 30);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[2], 0);
  EXPECT_EQ(m[3], 9);
  // The capacity goes on describing the receiver's arrays. It does not shrink to the three points
  // stored.
  EXPECT_EQ(dest.capacity, 4);

  // Arrays too small for the points sent: refused before anything is stored.
  POINT two[2] = {{1, 1}, {2, 2}};
  FgShape small{};
  small.points = two;
  small.capacity = 2;
  MemoryMover r2 = replay(w);
  EXPECT_EQ(nat::read_shape(r2, small, false), -1);
  EXPECT_EQ(two[0].x, 1);
}

// Of the three flags set before the round trip only FG_FLAG_EXTENT arrives. The other two must not
// be switched on in the receiver's record by what another side sends.
TEST(NativeRecords, PeerCannotMarkAShapeTrusted) {
  vak::test::FilterFixture ff;
  FgShape s = ff.feature.shape;
  s.flags = FG_FLAG_EXTENT | FG_FLAG_TRUSTED | FG_FLAG_READ_ONLY;
  MemoryMover w;
  ASSERT_EQ(nat::write_shape(w, s), 0);
  MemoryMover r = replay(w);
  FgShape got{};
  ASSERT_EQ(nat::read_shape(r, got, true), 0);
  EXPECT_EQ(got.flags, FG_FLAG_EXTENT);
  // These arrays were allocated by the reader. The arrays of s are shared with the fixture and are
  // not freed here.
  std::free(got.points);
  std::free(got.zvals);
}

// The four bytes at offset 380 tell whether a COORDREF follows. Without one the record ends right
// there, at 384 bytes.
TEST(NativeRecords, RasterColumnWithAndWithoutCoordRef) {
  auto ref = vak::test::sample_coordref();
  RASTERCOLUMN rc = vak::test::sample_rastercolumn(ref.get());
  MemoryMover w;
  ASSERT_EQ(nat::write_rastercolumn(w, rc), 0);
  EXPECT_EQ(nat::load_le32(&w.out[380]), 1u);
  MemoryMover r = replay(w);
  // Has to start zeroed, because the reader frees a COORDREF it finds in the record. The second
  // read below relies on that when it reuses got.
  RASTERCOLUMN got{};
  ASSERT_EQ(nat::read_rastercolumn(r, got), 0);
  ASSERT_NE(got.coordref, nullptr);
  vak::test::expect_same_coordref(*ref, *got.coordref);

  rc.coordref = nullptr;
  MemoryMover w2;
  ASSERT_EQ(nat::write_rastercolumn(w2, rc), 0);
  EXPECT_EQ(w2.out.size(), 384u);
  MemoryMover r2 = replay(w2);
  ASSERT_EQ(nat::read_rastercolumn(r2, got), 0);  // frees the one it had
  EXPECT_EQ(got.coordref, nullptr);
}

// The input is laid out by hand, in little-endian numbers: a 40-byte image, then one 4-byte number
// for each band.
TEST(NativeRecords, RasConstraintBandsAndALyingCount) {
  uint8_t image[40] = {};
  nat::store_le32(image + 4, 2);   // level
  nat::store_le32(image + 8, 3);   // bands
  nat::store_le32(image + 16, 1);  // extent given
  // Comes back as max_row.
  nat::store_le32(image + 32, 77);
  MemoryMover r;
  r.in.assign(image, image + 40);
  for (uint32_t b : {5u, 6u, 7u}) {
    uint8_t v[4];
    nat::store_le32(v, b);
    std::copy(v, v + 4, std::back_inserter(r.in));
  }
  RASCONSTRAINT* got = nullptr;
  ASSERT_EQ(nat::read_rasconstraint(r, &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->band_numbers[2], 7);
  EXPECT_EQ(got->max_row, 77);
  VKS_rasconstraint_free(got);

  // A count of two billion bands with three behind it: the read fails when
  // the bytes run out, without reserving room for the count.
  nat::store_le32(r.in.data() + 8, 0x7FFFFFFF);
  r.pos = 0;
  got = nullptr;
  EXPECT_EQ(nat::read_rasconstraint(r, &got), -1);
  EXPECT_EQ(got, nullptr);
}

// Both lists begin with a 2-byte count. Column definitions are flat, so one free releases the
// array, while index definitions own nested arrays and need CH_free_index_def.
TEST(NativeRecords, ColumnAndIndexDefinitions) {
  COLUMN_DEF cols[2] = {vak::test::sample_column_def("objectid", VK_INTEGER, 1),
                        vak::test::sample_column_def("name", VK_STRING, 0)};
  for (bool old : {false, true}) {
    MemoryMover w;
    ASSERT_EQ(nat::write_column_def(w, 2, cols, old), 0);
    EXPECT_EQ(w.out.size(), 2u + 2 * (old ? 48u : 52u));
    MemoryMover r = replay(w);
    int16_t n = 0;
    COLUMN_DEF* got = nullptr;
    ASSERT_EQ(nat::read_column_def(r, &n, &got, old), 0);
    ASSERT_EQ(n, 2);
    // The older form is 4 bytes shorter per column and does not bring rowid_type back as sent: the
    // column written with 1 reads as 3.
    EXPECT_EQ(got[0].rowid_type, old ? 3 : 1);
    EXPECT_STREQ(got[1].name, "name");
    std::free(got);
  }

  char c1[] = "owner", c2[] = "name";
  char* names[] = {c1, c2};
  int32_t asc[] = {1, 0};
  // Zeroed, so the second index keeps a column count of 0. It must come back with null column
  // names and still have its own name read correctly.
  INDEX_DEF idx[2]{};
  idx[0].num_columns = 2;
  idx[0].column_names = names;
  idx[0].ascending = asc;
  VAK_SET(idx[0].name, "roads_ix1");
  idx[0].unique = 1;
  VAK_SET(idx[1].name, "empty_ix");
  MemoryMover w;
  ASSERT_EQ(nat::write_index_def(w, 2, idx), 0);
  MemoryMover r = replay(w);
  int16_t n = 0;
  INDEX_DEF* got = nullptr;
  ASSERT_EQ(nat::read_index_def(r, &n, &got), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(got[0].column_names[1], "name");
  EXPECT_EQ(got[0].ascending[0], 1);
  EXPECT_EQ(got[0].unique, 1);
  EXPECT_EQ(got[1].column_names, nullptr);
  EXPECT_STREQ(got[1].name, "empty_ix");
  CH_free_index_def(got, n);
}

TEST(NativeRecords, ReleaseOlderImage) {
  uint8_t image[80] = {};
  nat::store_le32(image, 3);
  // Copies the 12 characters without a NUL. The zeroed image behind them ends the text.
  std::memcpy(image + 12, "older server", 12);
  nat::store_le32(image + 76, 30000);
  MemoryMover r;
  r.in.assign(image, image + 80);
  RELEASE got{};
  ASSERT_EQ(nat::read_release(r, got, true), 0);
  EXPECT_EQ(got.major, 3);
  EXPECT_STREQ(got.description, "older server");
  EXPECT_EQ(got.release_number, 30000);
}

// The image must not overwrite the tag that marks a live record, or later calls on the handle
// would no longer accept it. That is why got comes from VKS_loginfo_create and is checked through
// VKS_loginfo_get_id after the read.
TEST(NativeRecords, LogfileKeepsTheReceiversTag) {
  const LOGFILE lf = vak::test::sample_logfile();
  MemoryMover w;
  ASSERT_EQ(nat::write_logfile(w, lf), 0);
  MemoryMover r = replay(w);
  LOGFILE* got = nullptr;
  ASSERT_EQ(VKS_loginfo_create(&got), 0);
  ASSERT_EQ(nat::read_logfile(r, *got), 0);
  int32_t id = 0;
  EXPECT_EQ(VKS_loginfo_get_id(got, &id), 0);  // still a live log-file record
  EXPECT_EQ(id, 4);
  vak::test::expect_same_fields(rec::kLogfile, lf, *got);
  EXPECT_STREQ(got->registration.tag, "ReG");
  VKS_loginfo_free(got);
}

// One mover serves three writers that must each fail before their first byte. Output already sent
// cannot be taken back, and a partial record would put the stream out of step.
TEST(NativeRecords, WritersRefuseMissingAttachmentsBeforeSending) {
  LAYER layer{};
  vak::test::StateFixture st;
  // Five bytes in a row have the high bit set, so the first value does not end where it should.
  // The list writer has to find this before it sends even the count.
  st.record.lineage[0] = 0x80 | 0x3F;  // a first value that runs on
  st.record.lineage[1] = 0x80;
  st.record.lineage[2] = 0x80;
  st.record.lineage[3] = 0x80;
  st.record.lineage[4] = 0x80;
  vak::test::LocatorFixture lf;
  // The property count of the fixture stays as it was, so the record promises names that it does
  // not have.
  lf.record.property_names = nullptr;
  MemoryMover w;
  EXPECT_EQ(nat::write_layer(w, layer, false), vak::VK_INVALID_POINTER);
  EXPECT_EQ(nat::write_state_list(w, &st.record, 1, false), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(nat::write_locator(w, lf.record), vak::VK_INVALID_POINTER);
  EXPECT_TRUE(w.out.empty());
}

}  // namespace
