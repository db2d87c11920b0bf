// Channels of the XDR kind: the transport's record discipline on the wire,
// every primitive and record kind exchanged with a second process, and
// lengths and counts from a lying peer refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "feature_fixtures.h"
#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/xdr_instance_records.h"
#include "protocol/xdr_records.h"
#include "protocol/xdr_transport.h"
#include "record_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace t = vak::test;
namespace rl = vak::records;

Bytes be32(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
  return b;
}

// One XDR record in a single last fragment.
Bytes record(const Bytes& body) {
  Bytes b = be32({0x80000000u | static_cast<uint32_t>(body.size())});
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct Channel {
  CHANL_IO* ch;
  explicit Channel(int fd) : ch(CH_create(CH_XDR, 0, &fd)) {}
  ~Channel() { CH_destroy(ch); }
};

// --- the transport on the wire ------------------------------------------------------------

TEST(XdrTransport, EachValueIsOneRecordAndLeavesAtTheFlush) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* io = XDR_create(&lb.a.fd, 4096, 8192);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->stream.x_op, XDR_DECODE);  // a new transport is reading
  EXPECT_EQ(XDR_flush(io), 0);             // and a reading flush sends nothing
  ASSERT_EQ(XDR_write_long(io, 5), 0);
  ASSERT_EQ(XDR_write_long(io, 6), 0);
  ASSERT_EQ(XDR_flush(io), 0);
  EXPECT_EQ(lb.peer_read(16), be32({0x80000004u, 5, 0x80000004u, 6}));

  // A record the reader decodes only in part: the rest is skipped.
  ASSERT_TRUE(lb.peer_write(record(be32({7, 8}))));
  ASSERT_TRUE(lb.peer_write(record(be32({9}))));
  int32_t v = 0;
  ASSERT_EQ(XDR_read_long(io, &v), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(XDR_read_long(io, &v), 0);
  EXPECT_EQ(v, 9);
  XDR_destroy(io, 1);
}

TEST(XdrTransport, ABlobIsOneRecord) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* w = XDR_create(&lb.a.fd, 4096, 8192);
  XDR_IO* r = XDR_create(&lb.b.fd, 4096, 8192);
  std::vector<char> blob(60001);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
  ASSERT_EQ(XDR_write_blob_seg(w, blob.data(), 60000, 0), 0);
  ASSERT_EQ(XDR_write_blob_seg(w, blob.data() + 60000, 1, 1), 0);
  ASSERT_EQ(XDR_write_blob_end(w, 60001, 0), 0);
  ASSERT_EQ(XDR_write_long(w, 42), 0);
  ASSERT_EQ(XDR_flush(w), 0);

  std::vector<char> got(60001);
  int32_t len = 0, last = 0;
  ASSERT_EQ(XDR_read_blob_seg(r, got.data(), got.size(), &len, &last), 0);
  EXPECT_EQ(len, 60000);
  EXPECT_EQ(last, 0);
  ASSERT_EQ(XDR_read_blob_seg(r, got.data() + 60000, 1, &len, &last), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(last, 1);
  ASSERT_EQ(XDR_read_blob_end(r, 60001, 1), 0);
  EXPECT_EQ(got, blob);
  int32_t v = 0;
  ASSERT_EQ(XDR_read_long(r, &v), 0);  // the next record follows the padding
  EXPECT_EQ(v, 42);
  XDR_destroy(w, 0);
  XDR_destroy(r, 0);
}

TEST(XdrTransport, InstanceLocksGoOneRecordEach) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* w = XDR_create(&lb.a.fd, 1024, 2048);
  const VK_INSTANCE_TABLE_LOCK a{4242, 7, 1}, b{4243, 8, 0};
  ASSERT_EQ(XDR_write_long(w, 2), 0);
  ASSERT_EQ(XDR_write_vk_instance_table_lock(w, &a), 0);
  ASSERT_EQ(XDR_write_vk_instance_version_lock(w, &b), 0);
  ASSERT_EQ(XDR_flush(w), 0);
  EXPECT_EQ(lb.peer_read(8 + 16 + 16),
            (Bytes{0x80, 0, 0, 4, 0,    0, 0, 2,  0x80, 0, 0,    12,   0, 0, 0x10, 0x92, 0, 0, 0, 7,
                   0,    0, 0, 1, 0x80, 0, 0, 12, 0,    0, 0x10, 0x93, 0, 0, 0,    8,    0, 0, 0, 0}));
  XDR_destroy(w, 0);
}

TEST(XdrTransport, ConstructForms) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* w = XDR_create(&lb.a.fd, 4096, 8192);
  XDR_IO* r = XDR_create(&lb.b.fd, 4096, 8192);
  char where[] = "a=1";
  VK_SQL_CONSTRUCT c{0, nullptr, where};
  ASSERT_EQ(XDR_write_construct(w, &c, false), 0);
  ASSERT_EQ(XDR_write_construct(w, &c, true), 0);
  ASSERT_EQ(XDR_flush(w), 0);
  Bytes current = be32({0x8000000Cu, 0, 4});
  for (char ch : {'a', '=', '1', '\0'}) current.push_back(static_cast<uint8_t>(ch));
  const Bytes old = be32({0x80000018u, 0, 4, 'a', '=', '1', 0});
  Bytes got(current.size() + old.size());
  ASSERT_EQ(CH_readn(lb.b.fd, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 16), current);
  EXPECT_EQ(Bytes(got.begin() + 16, got.end()), old);

  // A table name of 170 characters is written, but a reader takes at most 161.
  std::string name(170, 't');
  char* tables[] = {name.data()};
  VK_SQL_CONSTRUCT longer{1, tables, nullptr};
  ASSERT_EQ(XDR_write_construct(w, &longer, false), 0);
  ASSERT_EQ(XDR_flush(w), 0);
  VK_SQL_CONSTRUCT back{};
  EXPECT_EQ(XDR_read_construct(r, &back, false), -1);
  EXPECT_EQ(back.tables, nullptr);
  XDR_destroy(w, 0);
  XDR_destroy(r, 0);
}

// --- a channel of kind 1 between two processes --------------------------------------------------

// One exchange: the parent writes a value and reads back what the child
// echoed; the child reads it and writes it back.
struct Step {
  std::string name;
  std::function<bool(CHANL_IO*)> parent;
  std::function<bool(CHANL_IO*)> child;
};

template <class R>
void same_tags(const R& want, R& got) {
  if constexpr (requires { got.tag; }) std::memcpy(got.tag, want.tag, sizeof got.tag);
  if constexpr (requires { got.registration.tag; })
    std::memcpy(got.registration.tag, want.registration.tag, sizeof got.registration.tag);
}

// A raster band's statistics, colour map and update mask never travel in XDR.
RASTERBAND xdr_band() {
  RASTERBAND b = vak::test::sample_rasterband();
  b.update_mask = 0;
  return b;
}

template <class R>
Step single(std::string name, int (*w)(CHANL_IO*, const R*), int (*r)(CHANL_IO*, R*), R sample,
            const rl::Layout<R>& layout) {
  return Step{name,
              [=, &layout](CHANL_IO* ch) {
                R got{};
                if (w(ch, &sample) != 0 || r(ch, &got) != 0) return false;
                same_tags(sample, got);
                t::expect_same_fields(layout, sample, got);
                return true;
              },
              [=](CHANL_IO* ch) {
                R tmp{};
                return r(ch, &tmp) == 0 && w(ch, &tmp) == 0;
              }};
}

template <class R>
Step list(std::string name, int (*w)(CHANL_IO*, const R*, int32_t), int (*r)(CHANL_IO*, R*, int32_t*, size_t),
          std::vector<R> sample, const rl::Layout<R>& layout) {
  return Step{name,
              [=, &layout](CHANL_IO* ch) {
                std::vector<R> got(sample.size() + 2);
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
                std::vector<R> tmp(16);
                int32_t n = 0;
                return r(ch, tmp.data(), &n, tmp.size()) == 0 && w(ch, tmp.data(), n) == 0;
              }};
}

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
  t::OwnedCoordRef ref = t::sample_coordref();
  t::LocatorFixture locator;
  t::StateFixture state;
  t::FilterFixture filters;
  vak::feature::test::Feature feature;
  Samples() {
    feature.set(FG_SHAPE_LINE, {{100, 100}, {164, 100}, {200, 300}}, {1, 2, 3});
    EXPECT_EQ(VKS_feature_compress(&feature.f, VK_FEATURE_Z), 0);
  }
};

std::vector<Step> script(Samples& s) {
  std::vector<Step> steps;
  auto value = [&](std::string name, std::function<bool(CHANL_IO*)> p, std::function<bool(CHANL_IO*)> c) {
    steps.push_back(Step{std::move(name), std::move(p), std::move(c)});
  };
  value(
      "long",
      [](CHANL_IO* ch) {
        int32_t v;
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
        const double a[2] = {0.5, 1e300};
        double got[2] = {};
        return XDR_write_lfloat_array(ch->xdr, a, 2) == 0 && CH_read_lfloat_array(ch, got, 2) == 0 &&
               got[1] == 1e300;
      },
      [](CHANL_IO* ch) {
        double a[2];
        return CH_read_lfloat_array(ch, a, 2) == 0 && XDR_write_lfloat_array(ch->xdr, a, 2) == 0;
      });
  value(
      "strings",
      [](CHANL_IO* ch) {
        char got[32];
        char* dyn = reinterpret_cast<char*>(1);
        char* empty = reinterpret_cast<char*>(1);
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
        char *c = nullptr, *d = nullptr;
        return CH_read_string(ch, a, sizeof a) == 0 && CH_read_string(ch, b, sizeof b) == 0 &&
               CH_read_dynamic_string(ch, &c) == 0 && CH_read_dynamic_string(ch, &d) == 0 &&
               CH_write_string(ch, a) == 0 && CH_write_string(ch, b) == 0 &&
               CH_write_dynamic_string(ch, c) == 0 && CH_write_dynamic_string(ch, d) == 0;
      });
  value(
      "date and block",
      [](CHANL_IO* ch) {
        VK_DATE d{1, 2, 3, 4, 5, 106, 6, 300, 0}, got{};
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
        l[1].layer_id = 18;
        LAYER one{}, got[3]{};
        int32_t n = 0;
        bool ok = CH_write_layer(ch, &l[0]) == 0 && CH_write_layer_list(ch, l, 2) == 0 &&
                  CH_read_layer(ch, &one) == 0 && CH_read_layer_list(ch, got, &n, 3) == 0 && n == 2;
        if (ok) {
          t::expect_same_coordref(*ref, *one.coordref);
          LAYER cmp = got[1];  // compared without its own reference
          cmp.coordref = l[1].coordref;
          t::expect_same_fields(rl::kLayer, l[1], cmp);
        }
        FgCoordRefFree(one.coordref);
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
        got2.coordref = own.release();
        bool ok = CH_write_rastercolumn(ch, &rc) == 0 && CH_write_rastercolumn(ch, &none) == 0 &&
                  CH_read_rastercolumn(ch, &got) == 0 && CH_read_rastercolumn(ch, &got2) == 0;
        ok = ok && std::memcmp(got.database_name, rc.database_name, 32) == 0 && got.coordref != nullptr &&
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
  STATE st = s.state.record;
  value(
      "state and state list",
      [st](CHANL_IO* ch) {
        CH_set_release(ch, 83002);
        STATE pair[2] = {st, st}, one{}, got[2]{};
        pair[1].lineage = nullptr;
        pair[1].lineage_length = 0;
        int32_t n = 0;
        bool ok = CH_write_state(ch, &st) == 0 && CH_write_state_list(ch, pair, 2) == 0 &&
                  CH_read_state(ch, &one) == 0 && CH_read_state_list(ch, got, &n, 2) == 0 && n == 2;
        ok = ok && one.lineage_name == 300 && one.lineage != nullptr &&
             std::memcmp(one.lineage, st.lineage, 8) == 0 && got[1].lineage == nullptr;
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
        int32_t asc[] = {1, 0};
        INDEX_DEF d[2]{};
        d[0].num_columns = 2;
        d[0].column_names = cols;
        d[0].ascending = asc;
        VAK_SET(d[0].name, "ix_ab");
        d[0].unique = 1;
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
        ok = ok && got[0].shape != nullptr && got[0].shape->shape.num_points == 3 &&
             got[0].shape->shape.zvals[2] == 3 && std::strcmp(got[0].relation, "T*F**F***") == 0 &&
             got[1].shape == nullptr && got[1].fid == 99 && std::strcmp(got[1].id_table, "parcels") == 0 &&
             got[1].relation == nullptr;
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
        bool ok = CH_writef(ch, shape) == 0 && CH_readf(ch, &got, 1) == 0 && got.num_points == 3 &&
                  got.points[1].y == 40 && got.zvals != nullptr && got.zvals[0] == 1 && got.mvals == nullptr;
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
        const int32_t size = VKS_get_compressed_buffer_size(cf);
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

TEST(XdrChannel, EveryValueAndRecordCrossesToAnotherProcess) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  Samples samples;
  std::vector<Step> steps = script(samples);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    lb.a.reset();
    int fd = lb.b.fd;
    CHANL_IO* ch = CH_create(CH_XDR, 0, &fd);
    int failed = ch == nullptr ? 100 : 0;
    for (size_t i = 0; i < steps.size() && failed == 0; ++i)
      if (!steps[i].child(ch)) failed = static_cast<int>(i) + 1;
    CH_destroy(ch);  // sends what is left
    ::_exit(failed);
  }
  lb.b.reset();
  Channel c(lb.a.fd);
  ASSERT_NE(c.ch, nullptr);
  for (const Step& st : steps) {
    EXPECT_TRUE(st.parent(c.ch)) << st.name;
    if (CH_broken(c.ch)) break;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "child failed at step " << WEXITSTATUS(status);
}

// --- lying peers -------------------------------------------------------------------------------

struct Lie {
  const char* name;
  Bytes wire;
  std::function<int(CHANL_IO*)> read;
};

TEST(XdrChannel, LyingLengthsAndCountsAreRefusedAndLoseTheChannel) {
  const std::vector<Lie> lies = {
      {"string above the room", record(be32({20, 0, 0, 0, 0, 0})),
       [](CHANL_IO* ch) {
         char b[8];
         return CH_read_string(ch, b, sizeof b);
       }},
      {"dynamic string above 1 MiB", record(be32({(1u << 20) + 1})),
       [](CHANL_IO* ch) {
         char* p = nullptr;
         return CH_read_dynamic_string(ch, &p);
       }},
      {"negative dynamic string", record(be32({0xFFFFFFFFu})),
       [](CHANL_IO* ch) {
         char* p = nullptr;
         return CH_read_dynamic_string(ch, &p);
       }},
      {"short array above the room", record(be32({5, 1, 2, 3, 4, 5})),
       [](CHANL_IO* ch) {
         int16_t a[2], n;
         return CH_read_short_array(ch, &n, a, 2);
       }},
      {"fid array above the count", record(be32({4, 1, 2, 3, 4})),
       [](CHANL_IO* ch) {
         int32_t a[3];
         return CH_read_fid_array(ch, a, 3);
       }},
      {"blob segment above the room", record(be32({100, 1})),
       [](CHANL_IO* ch) {
         char b[16];
         int32_t l, f;
         return CH_read_blob_seg(ch, b, sizeof b, &l, &f);
       }},
      {"layer list of 5001", record(be32({5001})),
       [](CHANL_IO* ch) {
         std::vector<LAYER> a(6000);
         int32_t n;
         return CH_read_layer_list(ch, a.data(), &n, a.size());
       }},
      {"table lock list above the room", record(be32({3})),
       [](CHANL_IO* ch) {
         VK_TABLE_LOCK a[2];
         int32_t n;
         return CH_read_vk_table_lock_list(ch, a, &n, 2);
       }},
      {"compressed feature of 7 bytes", record(be32({1, 0, 0, 7})),
       [](CHANL_IO* ch) {
         COMPRESSED_FEATURE f{};
         return CH_read_compressed_feature(ch, &f);
       }},
      {"compressed feature with more points than bytes", record(be32({1, 100, 2, 10, 0x02000000u, 0, 0, 0})),
       [](CHANL_IO* ch) {
         COMPRESSED_FEATURE f{};
         int rc = CH_read_compressed_feature(ch, &f);
         std::free(f.buffer);
         return rc;
       }},
      {"feature into too small arrays",
       record(be32({0, 1, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})),
       [](CHANL_IO* ch) {
         POINT p[2];
         FgShape s{};
         s.points = p;
         s.capacity = 2;
         return CH_readf(ch, &s, 0);
       }},
      {"state lineage that contradicts its length", record(be32({1, 5, 5, 0, 0, 0, 3, 3, 0x02010200u})),
       [](CHANL_IO* ch) {
         STATE s[1]{};
         int32_t n;
         CH_set_release(ch, 83002);
         return CH_read_state_list(ch, s, &n, 1);
       }},
      {"filter of type 3", record(be32({3, 0, 0, 3})),
       [](CHANL_IO* ch) {
         VK_FILTER* f = nullptr;
         int16_t n;
         return CH_read_filter_array(ch, &n, &f);
       }},
  };
  for (const Lie& lie : lies) {
    t::Loopback lb;
    ASSERT_TRUE(lb.ok());
    Channel c(lb.a.fd);
    ASSERT_TRUE(lb.peer_write(lie.wire)) << lie.name;
    EXPECT_EQ(lie.read(c.ch), -1) << lie.name;
    EXPECT_TRUE(CH_broken(c.ch)) << lie.name;
    int32_t v;
    EXPECT_EQ(CH_read_long(c.ch, &v), -1) << lie.name;
  }
}

TEST(XdrChannel, ReadOnlyRasterRecords) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  Channel c(lb.a.fd);
  // A constraint with two bands and no extent, then one with an extent.
  Bytes wire = record(be32({2, 2, 7, 9, 0, 55}));
  Bytes second = record(be32({1, 0, 1, 10, 20, 30, 40, 66}));
  wire.insert(wire.end(), second.begin(), second.end());
  ASSERT_TRUE(lb.peer_write(wire));
  RASCONSTRAINT* r = nullptr;
  ASSERT_EQ(CH_read_rasconstraint(c.ch, &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->band_count, 2);
  EXPECT_EQ(r->band_numbers[1], 9);
  EXPECT_EQ(r->extent_given, 0);
  EXPECT_EQ(r->closing_word, 55);
  std::free(r->band_numbers);
  std::free(r);
  ASSERT_EQ(CH_read_rasconstraint(c.ch, &r), 0);
  EXPECT_EQ(r->band_numbers, nullptr);
  EXPECT_EQ(r->max_row, 40);
  EXPECT_EQ(r->closing_word, 66);
  std::free(r);
}

}  // namespace
