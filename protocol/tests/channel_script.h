// One script of every primitive value and record kind, exchanged between the
// two ends of a channel of any kind: the parent end writes each value and
// reads back what the child end echoed; the child reads it and writes it back.
// The same steps run over XDR, socket and memory channels.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/xdr_transport.h"
#include "record_fixtures.h"
#include "testing/feature_fixtures.h"

namespace vak::test::channel_script {

namespace t = vak::test;
namespace rl = vak::records;

// No channel operation writes a double array: XDR sends it counted, the
// native kinds as the doubles one after another.
inline int write_lfloats(CHANL_IO* ch, const double* a, int32_t n) {
  // Only writing needs this branch, as CH_read_lfloat_array is used to read the values back on
  // every kind of channel.
  if (ch->kind == CH_XDR) return XDR_write_lfloat_array(ch->xdr, a, n);
  for (int32_t i = 0; i < n; ++i)
    if (CH_write_lfloat(ch, a[i]) != 0) return -1;
  return 0;
}

// One exchange: the parent writes a value and reads back what the child
// echoed; the child reads it and writes it back.
struct Step {
  // Serves as a label only. The name is not sent, so nothing on the channel tells the two ends
  // which step they are in.
  std::string name;
  // Returns false when a call fails or a value checked inside the step differs. Comparisons made
  // through the expect_same helpers do not change this result.
  std::function<bool(CHANL_IO*)> parent;
  // Must read exactly what parent writes, in the same order, and then write in the order that
  // parent reads. Otherwise the two ends lose their place in the stream.
  std::function<bool(CHANL_IO*)> child;
};

// Overwrites the tags of the record read back with those of the sample, so a field comparison made
// afterwards cannot fail on a tag. The requires checks drop the copy for record types that have no
// tag or no registration, which lets one template serve them all.
template <class R>
void same_tags(const R& want, R& got) {
  if constexpr (requires { got.tag; }) std::memcpy(got.tag, want.tag, sizeof got.tag);
  if constexpr (requires { got.registration.tag; })
    std::memcpy(got.registration.tag, want.registration.tag, sizeof got.registration.tag);
}

// A raster band's statistics, colour map and update mask never travel in XDR.
inline RASTERBAND xdr_band() {
  // The mask is cleared in the sample itself, so the record that comes back can be compared with
  // it field by field on any channel kind.
  RASTERBAND b = vak::test::sample_rasterband();
  b.update_mask = 0;
  return b;
}

// Builds the step for a record with one write and one read function. The sample and both function
// pointers are captured by value, but the layout is captured by reference and so must outlive the
// step. The layouts passed in script are the named ones from rl.
template <class R>
Step single(std::string name, int (*w)(CHANL_IO*, const R*), int (*r)(CHANL_IO*, R*), R sample,
            const rl::Layout<R>& layout) {
  return Step{name,
              [=, &layout](CHANL_IO* ch) {
                R got{};
                if (w(ch, &sample) != 0 || r(ch, &got) != 0) return false;
                // Has to come before the comparison, which would otherwise see whatever tag the
                // reader left in got.
                same_tags(sample, got);
                t::expect_same_fields(layout, sample, got);
                return true;
              },
              [=](CHANL_IO* ch) {
                // The child starts from a zeroed record, so it can only send back what it has
                // read.
                R tmp{};
                return r(ch, &tmp) == 0 && w(ch, &tmp) == 0;
              }};
}

// Builds the step for a counted list, where the reader fills storage supplied by the caller and is
// told how many records fit.
template <class R>
Step list(std::string name, int (*w)(CHANL_IO*, const R*, int32_t), int (*r)(CHANL_IO*, R*, int32_t*, size_t),
          std::vector<R> sample, const rl::Layout<R>& layout) {
  return Step{name,
              [=, &layout](CHANL_IO* ch) {
                // Two spare elements make the capacity differ from the count: for a sample of two
                // the reader is offered room for four and must still report 2.
                std::vector<R> got(sample.size() + 2);
                // Starting at -1 means that a reader which leaves the count alone fails the check,
                // even for an empty sample.
                int32_t n = -1;
                if (w(ch, sample.data(), static_cast<int32_t>(sample.size())) != 0 ||
                    r(ch, got.data(), &n, got.size()) != 0 || n != static_cast<int32_t>(sample.size()))
                  return false;
                for (size_t i = 0; i < sample.size(); ++i) {
                  same_tags(sample[i], got[i]);
                  t::expect_same_fields(layout, sample[i], got[i]);
                }
                return true;
              },
              [=](CHANL_IO* ch) {
                // The child does not know the sample size and offers 16 slots, so a sample passed
                // to list must not hold more records than that.
                std::vector<R> tmp(16);
                int32_t n = 0;
                return r(ch, tmp.data(), &n, tmp.size()) == 0 && w(ch, tmp.data(), n) == 0;
              }};
}

// Builds the step for arrays that the reader allocates itself. The count is an int16_t, and
// elements are compared by the same callback in place of a layout.
template <class R>
Step array(std::string name, int (*w)(CHANL_IO*, int16_t, const R*), int (*r)(CHANL_IO*, int16_t*, R**),
           std::vector<R> sample, std::function<void(const R&, const R&)> same) {
  return Step{name,
              [=](CHANL_IO* ch) {
                R* got = nullptr;
                int16_t n = -1;
                if (w(ch, static_cast<int16_t>(sample.size()), sample.data()) != 0 || r(ch, &n, &got) != 0 ||
                    n != static_cast<int16_t>(sample.size()))
                  return false;
                // The callback returns nothing, so a differing element is reported by the
                // expectations inside it and not by the step's result.
                for (size_t i = 0; i < sample.size(); ++i) same(sample[i], got[i]);
                std::free(got);  // the elements' own blocks are left to the process end
                return true;
              },
              [=](CHANL_IO* ch) {
                R* tmp = nullptr;
                int16_t n = 0;
                return r(ch, &n, &tmp) == 0 && w(ch, n, tmp) == 0;
              }};
}

// Children of the exchange own these samples too (they are made before fork).
struct Samples {
  // The steps built by script keep raw pointers into these members, so a Samples object must stay
  // alive and in place until the last step has run.
  t::OwnedCoordRef ref = t::sample_coordref();
  t::LocatorFixture locator;
  t::StateFixture state;
  t::FilterFixture filters;
  vak::feature::test::Feature feature;
  Samples() {
    // The shape and its z values have to be in place before the compression below, which produces
    // the buffer that the compressed feature step sends and compares.
    feature.set(FG_SHAPE_LINE, {{100, 100}, {164, 100}, {200, 300}}, {1, 2, 3});
    EXPECT_EQ(VKS_feature_compress(&feature.f, VK_LAYER_Z), 0);
  }
};

// Builds the steps in the order in which they are to be run. Both ends need the same list and the
// same order, because the channel carries just the values. The steps are returned by value but
// still point into s.
inline std::vector<Step> script(Samples& s) {
  std::vector<Step> steps;
  // Appends a step from a pair of hand-written functions, for exchanges that do not fit single,
  // list or array.
  auto value = [&](std::string name, std::function<bool(CHANL_IO*)> p, std::function<bool(CHANL_IO*)> c) {
    steps.push_back(Step{std::move(name), std::move(p), std::move(c)});
  };
  value(
      "long",
      [](CHANL_IO* ch) {
        int32_t v;
        // The && chain fixes the order: write, then read, then compare. It stops at the first
        // failure, so v is not looked at unless the read has filled it.
        return CH_write_long(ch, -7) == 0 && CH_read_long(ch, &v) == 0 && v == -7;
      },
      [](CHANL_IO* ch) {
        int32_t v;
        return CH_read_long(ch, &v) == 0 && CH_write_long(ch, v) == 0;
      });
  value(
      "ulong",
      [](CHANL_IO* ch) {
        uint32_t v;
        // 4000000000 lies above the largest signed 32-bit value, 2147483647, so the top bit has to
        // survive the trip.
        return CH_write_ulong(ch, 4000000000u) == 0 && CH_read_ulong(ch, &v) == 0 && v == 4000000000u;
      },
      [](CHANL_IO* ch) {
        uint32_t v;
        return CH_read_ulong(ch, &v) == 0 && CH_write_ulong(ch, v) == 0;
      });
  value(
      "float",
      [](CHANL_IO* ch) {
        float v;
        // 1.5 has an exact binary form, so comparing with == is valid. The same holds for -2.25 in
        // the next step.
        return CH_write_float(ch, 1.5f) == 0 && CH_read_float(ch, &v) == 0 && v == 1.5f;
      },
      [](CHANL_IO* ch) {
        float v;
        return CH_read_float(ch, &v) == 0 && CH_write_float(ch, v) == 0;
      });
  value(
      "lfloat",
      [](CHANL_IO* ch) {
        double v;
        return CH_write_lfloat(ch, -2.25) == 0 && CH_read_lfloat(ch, &v) == 0 && v == -2.25;
      },
      [](CHANL_IO* ch) {
        double v;
        return CH_read_lfloat(ch, &v) == 0 && CH_write_lfloat(ch, v) == 0;
      });
  value(
      "short",
      [](CHANL_IO* ch) {
        int16_t v;
        // -300 needs more than one byte and is negative, so a lost high byte or a lost sign would
        // show.
        return CH_write_short(ch, -300) == 0 && CH_read_short(ch, &v) == 0 && v == -300;
      },
      [](CHANL_IO* ch) {
        int16_t v;
        return CH_read_short(ch, &v) == 0 && CH_write_short(ch, v) == 0;
      });
  value(
      "short array",
      [](CHANL_IO* ch) {
        const int16_t a[3] = {1, -2, 3};
        // The buffer has four slots for three values, so n == 3 must come from the count that was
        // sent and not from the room offered.
        int16_t got[4] = {}, n = 0;
        return CH_write_short_array(ch, 3, a) == 0 && CH_read_short_array(ch, &n, got, 4) == 0 && n == 3 &&
               got[1] == -2;
      },
      [](CHANL_IO* ch) {
        int16_t a[8], n = 0;
        return CH_read_short_array(ch, &n, a, 8) == 0 && CH_write_short_array(ch, n, a) == 0;
      });
  value(
      "fid array",
      [](CHANL_IO* ch) {
        // 70000 does not fit in 16 bits; cut down to them it would arrive as 4464. The reader
        // returns no count here, so both ends have to agree on three values.
        const int32_t a[3] = {5, 6, 70000};
        int32_t got[3] = {};
        return CH_write_fid_array(ch, a, 3) == 0 && CH_read_fid_array(ch, got, 3) == 0 && got[2] == 70000;
      },
      [](CHANL_IO* ch) {
        int32_t a[3];
        return CH_read_fid_array(ch, a, 3) == 0 && CH_write_fid_array(ch, a, 3) == 0;
      });
  value(
      "lfloat array",
      [](CHANL_IO* ch) {
        // 1e300 is far beyond the range of a float, so passing through single precision would lose
        // it.
        const double a[2] = {0.5, 1e300};
        double got[2] = {};
        return write_lfloats(ch, a, 2) == 0 && CH_read_lfloat_array(ch, got, 2) == 0 && got[1] == 1e300;
      },
      [](CHANL_IO* ch) {
        double a[2];
        return CH_read_lfloat_array(ch, a, 2) == 0 && write_lfloats(ch, a, 2) == 0;
      });
  value(
      "strings",
      [](CHANL_IO* ch) {
        char got[32];
        char* dyn = reinterpret_cast<char*>(1);
        // Starts as a non-null value, so the null check below proves that the reader stored a null
        // for the null string that was sent.
        char* empty = reinterpret_cast<char*>(1);
        // All four strings go out before the first is read back, which matches a child that reads
        // all four before it echoes any. The empty string and the null string are separate cases:
        // the first comes back as "", the second as a null pointer.
        bool ok = CH_write_string(ch, "layer_1") == 0 && CH_write_string(ch, "") == 0 &&
                  CH_write_dynamic_string(ch, "where x > 1") == 0 &&
                  CH_write_dynamic_string(ch, nullptr) == 0;
        ok = ok && CH_read_string(ch, got, sizeof got) == 0 && std::strcmp(got, "layer_1") == 0;
        ok = ok && CH_read_string(ch, got, sizeof got) == 0 && got[0] == '\0';
        ok = ok && CH_read_dynamic_string(ch, &dyn) == 0 && dyn != nullptr &&
             std::strcmp(dyn, "where x > 1") == 0;
        ok = ok && CH_read_dynamic_string(ch, &empty) == 0 && empty == nullptr;
        std::free(dyn);
        return ok;
      },
      [](CHANL_IO* ch) {
        char a[32], b[32];
        // The reader leaves d null for the null string, and writing it again sends the same case
        // back to the parent.
        char *c = nullptr, *d = nullptr;
        return CH_read_string(ch, a, sizeof a) == 0 && CH_read_string(ch, b, sizeof b) == 0 &&
               CH_read_dynamic_string(ch, &c) == 0 && CH_read_dynamic_string(ch, &d) == 0 &&
               CH_write_string(ch, a) == 0 && CH_write_string(ch, b) == 0 &&
               CH_write_dynamic_string(ch, c) == 0 && CH_write_dynamic_string(ch, d) == 0;
      });
  value(
      "date and block",
      [](CHANL_IO* ch) {
        // The nine values are all different, so fields that changed places would show up in the
        // year or the day of the year.
        VK_DATE d{1, 2, 3, 4, 5, 106, 6, 300, 0}, got{};
        // There is no room for a terminator. The block is raw bytes of an agreed length, so it is
        // compared with memcmp.
        char blk[5];
        return CH_write_date(ch, &d) == 0 && CH_write_block(ch, "abcde", 5) == 0 &&
               CH_read_date(ch, &got) == 0 && got.tm_year == 106 && got.tm_yday == 300 &&
               CH_read_block(ch, blk, 5) == 0 && std::memcmp(blk, "abcde", 5) == 0;
      },
      [](CHANL_IO* ch) {
        VK_DATE d{};
        char blk[5];
        return CH_read_date(ch, &d) == 0 && CH_read_block(ch, blk, 5) == 0 && CH_write_date(ch, &d) == 0 &&
               CH_write_block(ch, blk, 5) == 0;
      });
  value(
      "blob",
      [](CHANL_IO* ch) {
        char got[8];
        int32_t len = 0, last = 0;
        // Sends "abc" marked as not last and "de" marked as last, then ends the blob with the
        // total of 5. The child joins the pieces, so a single segment of 5 bytes marked as last
        // comes back.
        return CH_write_blob_seg(ch, "abc", 3, 0) == 0 && CH_write_blob_seg(ch, "de", 2, 1) == 0 &&
               CH_write_blob_end(ch, 5, 1) == 0 && CH_read_blob_seg(ch, got, 8, &len, &last) == 0 &&
               len == 5 && last == 1 && std::memcmp(got, "abcde", 5) == 0 && CH_read_blob_end(ch, 5, 1) == 0;
      },
      [](CHANL_IO* ch) {
        char a[8];
        int32_t l1, f1, l2, f2;
        return CH_read_blob_seg(ch, a, 8, &l1, &f1) == 0 &&
               CH_read_blob_seg(ch, a + l1, 8 - l1, &l2, &f2) == 0 && CH_read_blob_end(ch, l1 + l2, 1) == 0 &&
               CH_write_blob_seg(ch, a, l1 + l2, 1) == 0 && CH_write_blob_end(ch, l1 + l2, 1) == 0;
      });

  steps.push_back(single("pt3d", CH_write_pt3d, CH_read_pt3d, POINT3D{1, -2, 3}, rl::kPoint3D));
  steps.push_back(single("release", CH_write_release, CH_read_release, t::sample_release(), rl::kRelease));
  steps.push_back(single("registration", CH_write_registration, CH_read_registration,
                         t::sample_registration(), rl::kRegistration));
  steps.push_back(list("registration list", CH_write_registration_list, CH_read_registration_list,
                       std::vector<REGISTRATION>{t::sample_registration(), t::sample_registration()},
                       rl::kRegistration));
  steps.push_back(
      single("metadata", CH_write_metadata, CH_read_metadata, t::sample_metadata(), rl::kMetadataOld));
  steps.push_back(list("metadata list", CH_write_metadata_list, CH_read_metadata_list,
                       std::vector<METADATA>{t::sample_metadata()}, rl::kMetadataOld));
  steps.push_back(single("rasterband", CH_write_rasterband, CH_read_rasterband, xdr_band(), rl::kRasterBand));
  steps.push_back(single("raster", CH_write_raster, CH_read_raster, t::sample_raster(), rl::kRaster));
  steps.push_back(single("version", CH_write_version, CH_read_version, t::sample_version(), rl::kVersion));
  steps.push_back(list("version list", CH_write_version_list, CH_read_version_list,
                       std::vector<VERSION>{t::sample_version(), t::sample_version()}, rl::kVersion));
  steps.push_back(single("logfile", CH_write_logfile, CH_read_logfile, t::sample_logfile(), rl::kLogfile));
  steps.push_back(list("logfile list", CH_write_logfile_list, CH_read_logfile_list,
                       std::vector<LOGFILE>{t::sample_logfile()}, rl::kLogfile));
  steps.push_back(list("layer locks", CH_write_vk_layer_locks_list, CH_read_vk_layer_locks_list,
                       std::vector<VK_LAYER_LOCKS>{t::sample_layer_lock()}, rl::kLayerLocks));
  steps.push_back(list("table locks", CH_write_vk_table_lock_list, CH_read_vk_table_lock_list,
                       std::vector<VK_TABLE_LOCK>{t::sample_table_lock(), t::sample_table_lock()},
                       rl::kTableLock));
  // The table lock sample and layout fit here because list deduces a single R from all its
  // arguments, so this call compiles only if VK_VERSION_LOCK and VK_TABLE_LOCK name the same type.
  steps.push_back(list("version locks", CH_write_vk_version_lock_list, CH_read_vk_version_lock_list,
                       std::vector<VK_VERSION_LOCK>{t::sample_table_lock()}, rl::kTableLock));
  steps.push_back(single("object lock", CH_write_object_lock, CH_read_object_lock, t::sample_object_lock(),
                         rl::kObjectLock));
  steps.push_back(list("object locks", CH_write_object_lock_list, CH_read_object_lock_list,
                       std::vector<VK_OBJECT_LOCK>{t::sample_object_lock()}, rl::kObjectLock));
  steps.push_back(single("layer stats", CH_write_vk_layer_stats, CH_read_vk_layer_stats,
                         t::sample_layer_stats(), rl::kLayerStats));
  steps.push_back(single("index stats", CH_write_vk_si_stats, CH_read_vk_si_stats, t::sample_si_stats(),
                         rl::kSIndexStats));
  // The record type is spelled out because it cannot be deduced from a braced list or from a
  // lambda passed as a std::function.
  steps.push_back(array<COLUMN_DEF>(
      "column defs", CH_write_column_def, CH_read_column_def,
      {t::sample_column_def("id", VK_INTEGER, 1), t::sample_column_def("name", VK_STRING, 0)},
      [](const COLUMN_DEF& a, const COLUMN_DEF& b) { t::expect_same_fields(rl::kColumnDef, a, b); }));
  steps.push_back(array<INPUT_DESC>("input desc", CH_write_input_desc, CH_read_input_desc,
                                    {{VK_INTEGER, 4}, {VK_STRING, 40}},
                                    [](const INPUT_DESC& a, const INPUT_DESC& b) {
                                      EXPECT_EQ(a.type, b.type);
                                      EXPECT_EQ(a.size, b.size);
                                    }));

  // Records with attachments.
  FgCoordRef* ref = s.ref.get();
  value(
      "coordref",
      [ref](CHANL_IO* ch) {
        // Begins with contents unlike those of ref, so equality afterwards shows that the reader
        // replaced them. The child does the same with "X".
        auto got = t::sample_coordref("OTHER", 1);
        if (CH_write_coordref(ch, ref) != 0 || CH_read_coordref(ch, got.get()) != 0) return false;
        t::expect_same_coordref(*ref, *got);
        return true;
      },
      [](CHANL_IO* ch) {
        auto tmp = t::sample_coordref("X", 0);
        return CH_read_coordref(ch, tmp.get()) == 0 && CH_write_coordref(ch, tmp.get()) == 0;
      });
  value(
      "layer and layer list",
      [ref](CHANL_IO* ch) {
        LAYER l[2] = {t::sample_layer(ref), t::sample_layer(ref)};
        // Gives the second layer its own id, so a list that repeated the first layer would fail
        // the comparison of got[1].
        l[1].layer_id = 18;
        LAYER one{}, got[3]{};
        int32_t n = 0;
        bool ok = CH_write_layer(ch, &l[0]) == 0 && CH_write_layer_list(ch, l, 2) == 0 &&
                  CH_read_layer(ch, &one) == 0 && CH_read_layer_list(ch, got, &n, 3) == 0 && n == 2;
        if (ok) {
          t::expect_same_coordref(*ref, *one.coordref);
          // The layout comparison would see two different coordref pointers, so this shallow copy
          // borrows the pointer of l[1]. got[1] keeps its own reference, which is freed below; cmp
          // must not be freed.
          LAYER cmp = got[1];  // compared without its own reference
          cmp.coordref = l[1].coordref;
          t::expect_same_fields(rl::kLayer, l[1], cmp);
        }
        FgCoordRefFree(one.coordref);
        // Runs over all three elements although two were sent. The array was zeroed, so an element
        // the reader did not fill passes a null pointer.
        for (LAYER& g : got) FgCoordRefFree(g.coordref);
        return ok;
      },
      [](CHANL_IO* ch) {
        LAYER one{}, l[4]{};
        int32_t n = 0;
        return CH_read_layer(ch, &one) == 0 && CH_read_layer_list(ch, l, &n, 4) == 0 &&
               CH_write_layer(ch, &one) == 0 && CH_write_layer_list(ch, l, n) == 0;
      });
  value(
      "spatial reference",
      [ref](CHANL_IO* ch) {
        VK_SPATIALREF sr = t::sample_spatialref(ref), got{};
        if (CH_write_spatialref(ch, &sr) != 0 || CH_read_spatialref(ch, &got) != 0) return false;
        t::expect_same_coordref(*ref, *got.coordref);
        FgCoordRefFree(got.coordref);
        return std::strcmp(got.auth_name, "EPSG") == 0;
      },
      [](CHANL_IO* ch) {
        VK_SPATIALREF tmp{};
        return CH_read_spatialref(ch, &tmp) == 0 && CH_write_spatialref(ch, &tmp) == 0;
      });
  value(
      "raster column",
      [ref](CHANL_IO* ch) {
        RASTERCOLUMN rc = t::sample_rastercolumn(ref), none = t::sample_rastercolumn(nullptr), got{};
        std::memset(rc.database_name, 'd', sizeof rc.database_name);  // all 32 bytes in use
        auto own = t::sample_coordref("OWN", 2);
        RASTERCOLUMN got2{};
        // The record that will receive none starts out holding a reference, handed over by
        // release. The reader must then set the pointer to null and not leave the old one in
        // place.
        got2.coordref = own.release();
        bool ok = CH_write_rastercolumn(ch, &rc) == 0 && CH_write_rastercolumn(ch, &none) == 0 &&
                  CH_read_rastercolumn(ch, &got) == 0 && CH_read_rastercolumn(ch, &got2) == 0;
        // XDR carries a name that fills all 32 bytes; a native reader ends
        // the text inside its slot.
        const size_t kept = ch->kind == CH_XDR ? 32 : 31;
        // The name fills its array and has no terminator, so it is compared by length with memcmp
        // and not with strcmp.
        ok = ok && std::memcmp(got.database_name, rc.database_name, kept) == 0 && got.coordref != nullptr &&
             got2.coordref == nullptr && std::strcmp(got.table_name, rc.table_name) == 0;
        if (got.coordref) t::expect_same_coordref(*ref, *got.coordref);
        FgCoordRefFree(got.coordref);
        return ok;
      },
      [](CHANL_IO* ch) {
        RASTERCOLUMN a{}, b{};
        return CH_read_rastercolumn(ch, &a) == 0 && CH_read_rastercolumn(ch, &b) == 0 &&
               CH_write_rastercolumn(ch, &a) == 0 && CH_write_rastercolumn(ch, &b) == 0;
      });
  // A shallow copy: its lineage pointer still refers to the block held by s.state.
  STATE st = s.state.record;
  value(
      "state and state list",
      [st](CHANL_IO* ch) {
        // Both ends set the same release before the exchange and set 0 after it, so the value does
        // not carry over into later steps.
        CH_set_release(ch, 83002);
        STATE pair[2] = {st, st}, one{}, got[2]{};
        // The second list element has no lineage, so one list covers both cases, and
        // got[1].lineage has to come back null.
        pair[1].lineage = nullptr;
        pair[1].lineage_length = 0;
        int32_t n = 0;
        bool ok = CH_write_state(ch, &st) == 0 && CH_write_state_list(ch, pair, 2) == 0 &&
                  CH_read_state(ch, &one) == 0 && CH_read_state_list(ch, got, &n, 2) == 0 && n == 2;
        ok = ok && one.lineage_name == 300 && one.lineage != nullptr &&
             std::memcmp(one.lineage, st.lineage, 8) == 0 && got[1].lineage == nullptr;
        // Only these two records received a lineage block of their own; pair and st share the one
        // in the fixture.
        CH_free_state_lineage(&one);
        CH_free_state_lineage(&got[0]);
        CH_set_release(ch, 0);
        return ok;
      },
      [](CHANL_IO* ch) {
        CH_set_release(ch, 83002);
        STATE one{}, l[4]{};
        int32_t n = 0;
        bool ok = CH_read_state(ch, &one) == 0 && CH_read_state_list(ch, l, &n, 4) == 0 &&
                  CH_write_state(ch, &one) == 0 && CH_write_state_list(ch, l, n) == 0;
        CH_set_release(ch, 0);
        return ok;
      });
  LOCATOR loc = s.locator.record;
  value(
      "locator and locator list",
      [loc](CHANL_IO* ch) {
        LOCATOR one{}, got[2]{};
        int32_t n = 0;
        bool ok = CH_write_locator(ch, &loc) == 0 && CH_write_locator_list(ch, &loc, 1) == 0 &&
                  CH_read_locator(ch, &one) == 0 && CH_read_locator_list(ch, got, &n, 2) == 0 && n == 1;
        // The single record is checked by a value and the list element by a name, so both property
        // arrays are covered.
        ok = ok && one.property_count == 2 && std::strcmp(one.property_values[0], "Main Street") == 0 &&
             std::strcmp(got[0].property_names[1], "zone") == 0;
        CH_free_locator_properties(&one);
        CH_free_locator_properties(&got[0]);
        return ok;
      },
      [](CHANL_IO* ch) {
        LOCATOR one{}, l[2]{};
        int32_t n = 0;
        return CH_read_locator(ch, &one) == 0 && CH_read_locator_list(ch, l, &n, 2) == 0 &&
               CH_write_locator(ch, &one) == 0 && CH_write_locator_list(ch, l, n) == 0;
      });
  value(
      "construct",
      [](CHANL_IO* ch) {
        char t1[] = "parcels", t2[] = "roads";
        char* tables[] = {t1, t2};
        char where[] = "a = 1";
        VK_SQL_CONSTRUCT c{2, tables, where}, got{}, empty{};
        // A null construct may be written too. It arrives as a record with no tables and a null
        // where clause, so empty owns nothing that needs freeing.
        bool ok = CH_write_construct(ch, &c) == 0 && CH_write_construct(ch, nullptr) == 0 &&
                  CH_read_construct(ch, &got) == 0 && CH_read_construct(ch, &empty) == 0;
        ok = ok && got.num_tables == 2 && std::strcmp(got.tables[1], "roads") == 0 &&
             std::strcmp(got.where_clause, "a = 1") == 0 && empty.num_tables == 0 &&
             empty.where_clause == nullptr;
        CH_free_construct(&got);
        return ok;
      },
      [](CHANL_IO* ch) {
        VK_SQL_CONSTRUCT a{}, b{};
        return CH_read_construct(ch, &a) == 0 && CH_read_construct(ch, &b) == 0 &&
               CH_write_construct(ch, &a) == 0 && CH_write_construct(ch, &b) == 0;
      });
  value(
      "index defs",
      [](CHANL_IO* ch) {
        char c1[] = "a", c2[] = "b";
        char* cols[] = {c1, c2};
        // Runs parallel to the column names: "a" has 1 and "b" has 0. Checking index 1 below
        // therefore tests the second entry of both arrays.
        int32_t asc[] = {1, 0};
        INDEX_DEF d[2]{};
        d[0].num_columns = 2;
        d[0].column_names = cols;
        d[0].ascending = asc;
        VAK_SET(d[0].name, "ix_ab");
        d[0].unique = 1;
        // This definition keeps the zero column count and null arrays from its initialisation,
        // which tests an index without columns next to one with two.
        VAK_SET(d[1].name, "ix_none");
        INDEX_DEF* got = nullptr;
        int16_t n = 0;
        bool ok = CH_write_index_def(ch, 2, d) == 0 && CH_read_index_def(ch, &n, &got) == 0 && n == 2;
        ok = ok && std::strcmp(got[0].column_names[1], "b") == 0 && got[0].ascending[1] == 0 &&
             got[0].unique == 1 && got[1].num_columns == 0 && std::strcmp(got[1].name, "ix_none") == 0;
        CH_free_index_def(got, n);
        return ok;
      },
      [](CHANL_IO* ch) {
        INDEX_DEF* a = nullptr;
        int16_t n = 0;
        return CH_read_index_def(ch, &n, &a) == 0 && CH_write_index_def(ch, n, a) == 0;
      });
  VK_FILTER* filters = s.filters.filters;
  value(
      "filter array",
      [filters](CHANL_IO* ch) {
        VK_FILTER* got = nullptr;
        int16_t n = 0;
        bool ok =
            CH_write_filter_array(ch, 2, filters) == 0 && CH_read_filter_array(ch, &n, &got) == 0 && n == 2;
        // The two filters take opposite forms. The first carries a shape and a relation but the
        // second has neither and names feature 99 in "parcels", so the null pointers have to
        // survive as well as the data.
        ok = ok && got[0].shape != nullptr && got[0].shape->shape.num_points == 3 &&
             got[0].shape->shape.zvals[2] == 3 && std::strcmp(got[0].relation, "T*F**F***") == 0 &&
             got[1].shape == nullptr && got[1].fid == 99 && std::strcmp(got[1].id_table, "parcels") == 0 &&
             got[1].relation == nullptr;
        // Runs only after the checks above, because it follows the shape pointers of got[0].
        if (ok) t::expect_same_coordref(*filters[0].shape->shape.coordref, *got[0].shape->shape.coordref);
        CH_free_filter_array(got, n);
        return ok;
      },
      [](CHANL_IO* ch) {
        VK_FILTER* a = nullptr;
        int16_t n = 0;
        return CH_read_filter_array(ch, &n, &a) == 0 && CH_write_filter_array(ch, n, a) == 0;
      });
  FgShape* shape = &s.filters.feature.shape;
  value(
      "feature",
      [shape](CHANL_IO* ch) {
        FgShape got{};
        // The sample has z values but no measures, so zvals must be filled and mvals must stay
        // null.
        bool ok = CH_writef(ch, shape) == 0 && CH_readf(ch, &got, 1) == 0 && got.num_points == 3 &&
                  got.points[1].y == 40 && got.zvals != nullptr && got.zvals[0] == 1 && got.mvals == nullptr;
        // The reader allocated these arrays for the zeroed shape, so the parent frees them after
        // the checks.
        std::free(got.points);
        std::free(got.zvals);
        return ok;
      },
      [](CHANL_IO* ch) {
        FgShape tmp{};
        return CH_readf(ch, &tmp, 1) == 0 && CH_writef(ch, &tmp) == 0;
      });
  COMPRESSED_FEATURE* cf = &s.feature.f;
  value(
      "compressed feature",
      [cf](CHANL_IO* ch) {
        vak::feature::test::Feature got;
        bool ok = CH_write_compressed_feature(ch, cf) == 0 && CH_read_compressed_feature(ch, &got.f) == 0;
        // The size is worked out from the source feature, so it serves both as the expected
        // buffer_size and as the number of bytes to compare.
        const int32_t size = VKS_get_compressed_buffer_size(cf);
        // The point count is checked as well as the bytes, since the reader has to fill in the
        // shape that goes with the buffer.
        ok = ok && got.f.buffer_size == size &&
             std::memcmp(got.f.buffer, cf->buffer, static_cast<size_t>(size)) == 0 &&
             got.f.shape.num_points == 3;
        return ok;
      },
      [](CHANL_IO* ch) {
        COMPRESSED_FEATURE tmp{};
        return CH_read_compressed_feature(ch, &tmp) == 0 && CH_write_compressed_feature(ch, &tmp) == 0;
      });
  return steps;
}

}  // namespace vak::test::channel_script
