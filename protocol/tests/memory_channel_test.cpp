// Channels of the memory kinds: every value and record crosses between two
// threads (coordinated memory) and two processes (shared memory) with the
// script the XDR channel runs, and both move exactly the socket's bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channel_script.h"
#include "loopback.h"
#include "memory_pair.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/cmem_io.h"
#include "protocol/memory_records.h"
#include "protocol/shm_io.h"
#include "record_fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Allocations of the current thread are not leaks while one of these lives.
struct LeakCheckOff {
#if defined(__SANITIZE_ADDRESS__)
  LeakCheckOff() { __lsan_disable(); }
  ~LeakCheckOff() { __lsan_enable(); }
#endif
};

using Bytes = std::vector<uint8_t>;
namespace t = vak::test;
namespace cs = vak::test::channel_script;

TEST(MemoryChannel, EveryValueAndRecordCrossesBetweenTwoThreads) {
  t::CmemPair p;
  ASSERT_TRUE(p.ok());
  cs::Samples samples;
  const std::vector<cs::Step> steps = cs::script(samples);
  int child_failed = 0;
  std::thread child([&] {
    // The echoing steps are written for a child process that exits without
    // freeing what it read back; in a thread the leak checker would count it.
    [[maybe_unused]] LeakCheckOff off;
    for (size_t i = 0; i < steps.size() && child_failed == 0; ++i)
      if (!steps[i].child(p.b)) child_failed = static_cast<int>(i) + 1;
  });
  for (const cs::Step& st : steps) {
    EXPECT_TRUE(st.parent(p.a)) << st.name;
    if (CH_broken(p.a)) break;
  }
  // A failed parent end leaves the child waiting: closing the parent's end
  // releases it.
  if (CH_broken(p.a)) {
    CH_destroy(p.a);
    p.a = nullptr;
  }
  child.join();
  EXPECT_EQ(child_failed, 0) << "the echoing thread failed at step " << child_failed;
}

TEST(MemoryChannel, EveryValueAndRecordCrossesBetweenTwoProcesses) {
  cs::Samples samples;
  const std::vector<cs::Step> steps = cs::script(samples);
  t::ShmChild c([&](CHANL_IO* ch) {
    for (size_t i = 0; i < steps.size(); ++i)
      if (!steps[i].child(ch)) return static_cast<int>(i) + 1;
    return 0;
  });
  ASSERT_NE(c.ch, nullptr);
  for (const cs::Step& st : steps) {
    EXPECT_TRUE(st.parent(c.ch)) << st.name;
    if (CH_broken(c.ch)) break;
  }
  EXPECT_EQ(c.wait(), 0) << "the echoing process failed at step (or set-up, 100 and up)";
}

// --- the same bytes as the socket ---------------------------------------------------

struct Case {
  const char* name;
  std::function<int(CHANL_IO*)> write;
};

Bytes via_socket(const std::vector<Case>& cases, int old_peer, int release) {
  t::Loopback link;
  EXPECT_TRUE(link.ok());
  CHANL_IO* ch = CH_create(CH_SOCKET, old_peer, &link.a.fd);
  CH_set_release(ch, release);
  for (const Case& c : cases) EXPECT_EQ(c.write(ch), 0) << c.name;
  CH_destroy(ch);
  link.a.reset();
  Bytes all;
  uint8_t buf[4096];
  for (ssize_t n; (n = ::recv(link.b.fd, buf, sizeof buf, 0)) > 0;) all.insert(all.end(), buf, buf + n);
  return all;
}

// The table: primitive values and records in both forms, written by the
// tested end. The filter array is left out of the older forms: only there the
// memory kinds differ from the socket (see below).
std::vector<Case> byte_cases(const t::OwnedCoordRef& ref, const LAYER& layer, const METADATA& md,
                             t::StateFixture& state, t::FilterFixture& filters, t::LocatorFixture& locator) {
  return {
      {"values",
       [](CHANL_IO* ch) {
         const int16_t shorts[2] = {7, -8};
         const int32_t fids[3] = {1, 2, 3};
         const VK_DATE d{1, 2, 3, 4, 5, 106, 6, 7, 0};
         const uint8_t blob[5] = {9, 8, 7, 6, 5};
         return CH_write_long(ch, -2) | CH_write_ulong(ch, 0xA1B2C3D4u) | CH_write_short(ch, -3) |
                CH_write_float(ch, 1.5f) | CH_write_lfloat(ch, -0.25) | CH_write_short_array(ch, 2, shorts) |
                CH_write_fid_array(ch, fids, 3) | CH_write_fid_array(ch, fids, 0) |
                CH_write_string(ch, "ab") | CH_write_string(ch, "") | CH_write_dynamic_string(ch, nullptr) |
                CH_write_date(ch, &d) | CH_write_block(ch, blob, 5) | CH_write_blob_seg(ch, blob, 5, 1) |
                CH_write_blob_end(ch, 5, 1) | CH_write_command(ch, 23);
       }},
      {"coordref", [&](CHANL_IO* ch) { return CH_write_coordref(ch, ref.get()); }},
      {"layer", [&](CHANL_IO* ch) { return CH_write_layer(ch, &layer); }},
      {"metadata", [&](CHANL_IO* ch) { return CH_write_metadata(ch, &md); }},
      {"state list", [&](CHANL_IO* ch) { return CH_write_state_list(ch, &state.record, 1); }},
      {"locator", [&](CHANL_IO* ch) { return CH_write_locator(ch, &locator.record); }},
      {"filter array", [&](CHANL_IO* ch) { return CH_write_filter_array(ch, 2, filters.filters); }},
      {"feature", [&](CHANL_IO* ch) { return CH_writef(ch, &filters.feature.shape); }},
      {"statistics",
       [](CHANL_IO* ch) {
         const LAYER_STATS ls = t::sample_layer_stats();
         const S_INDEX_STATS si = t::sample_si_stats();
         return CH_write_vk_layer_stats(ch, &ls) | CH_write_vk_si_stats(ch, &si);
       }},
      {"raster records",
       [](CHANL_IO* ch) {
         const RASTERBAND b = t::sample_rasterband();
         const RASTER r = t::sample_raster();
         return CH_write_rasterband(ch, &b) | CH_write_raster(ch, &r);
       }},
      {"versions and locks",
       [](CHANL_IO* ch) {
         const VERSION v = t::sample_version();
         const VK_OBJECT_LOCK o = t::sample_object_lock();
         const LOGFILE f = t::sample_logfile();
         return CH_write_version_list(ch, &v, 1) | CH_write_object_lock_list(ch, &o, 1) |
                CH_write_logfile(ch, &f);
       }},
  };
}

TEST(MemoryChannel, TheSocketsBytesInBothFormsOverBothKinds) {
  auto ref = t::sample_coordref();
  const LAYER layer = t::sample_layer(ref.get());
  const METADATA md = t::sample_metadata();
  t::StateFixture state;
  t::FilterFixture filters;
  t::LocatorFixture locator;
  for (const auto& [old_peer, release] : {std::pair{0, kCurrentRecordRelease}, std::pair{1, 0}}) {
    SCOPED_TRACE(old_peer ? "older forms" : "current forms");
    std::vector<Case> cases = byte_cases(ref, layer, md, state, filters, locator);
    if (old_peer) std::erase_if(cases, [](const Case& c) { return std::string(c.name) == "filter array"; });
    const Bytes want = via_socket(cases, old_peer, release);
    ASSERT_GT(want.size(), 3000u);

    t::CmemPair p(old_peer);
    ASSERT_TRUE(p.ok());
    CH_set_release(p.a, release);
    // Coordinated memory: a second thread takes every byte until the writing
    // end closes.
    Bytes got;
    std::thread reader([&] {
      uint8_t buf[512];
      for (ssize_t n; (n = cmem_read(p.b->cmem, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    });
    for (const Case& c : cases) EXPECT_EQ(c.write(p.a), 0) << c.name;
    // Closing the writing end releases a reader still waiting for bytes.
    CH_destroy(p.a);
    p.a = nullptr;
    reader.join();
    EXPECT_EQ(got, want);

    // Shared memory: the client process writes, this end takes the bytes.
    t::ShmChild c(
        [&](CHANL_IO* ch) {
          CH_set_release(ch, release);
          for (const Case& k : cases)
            if (k.write(ch) != 0) return 1;
          return 0;
        },
        old_peer);
    ASSERT_NE(c.ch, nullptr);
    Bytes shm(want.size());
    ASSERT_EQ(shm_read(c.ch->shm, shm.data(), shm.size()), ssize_t(shm.size()));
    EXPECT_EQ(shm, want);
    EXPECT_EQ(c.wait(), 0);
  }
}

// Toward an older peer the socket cuts each filter to 504 bytes and drops the
// relation texts; the memory kinds keep both.
TEST(MemoryChannel, OlderFilterArrayKeepsItsRelationTexts) {
  t::FilterFixture filters;
  t::CmemPair p(1);
  ASSERT_TRUE(p.ok());
  VK_FILTER* got = nullptr;
  int16_t n = 0;
  std::thread reader([&] { EXPECT_EQ(CH_read_filter_array(p.b, &n, &got), 0); });
  EXPECT_EQ(CH_write_filter_array(p.a, 2, filters.filters), 0);
  reader.join();
  ASSERT_EQ(n, 2);
  ASSERT_NE(got[0].relation, nullptr);
  EXPECT_STREQ(got[0].relation, "T*F**F***");
  ASSERT_NE(got[0].shape, nullptr);
  EXPECT_EQ(got[0].shape->shape.num_points, 3);
  CH_free_filter_array(got, n);
}

// The transports' own record operations move the channel's bytes.
TEST(MemoryChannel, TransportRecordOperationsMatchTheChannel) {
  auto ref = t::sample_coordref();
  const LAYER layer = t::sample_layer(ref.get());
  t::CmemPair p;
  ASSERT_TRUE(p.ok());
  LAYER back{};
  ASSERT_EQ(FgCoordRefCreate(&back.coordref), FG_SUCCESS);
  std::thread reader([&] { EXPECT_EQ(cmem_read_layer(p.b->cmem, &back), 0); });
  EXPECT_EQ(CH_write_layer(p.a, &layer), 0);
  reader.join();
  EXPECT_STREQ(back.table_name, layer.table_name);
  t::expect_same_coordref(*ref, *back.coordref);
  FgCoordRefFree(back.coordref);
  EXPECT_EQ(cmem_write_layer(nullptr, &layer), -1);
  EXPECT_EQ(shm_write_layer(nullptr, &layer), -1);
}

}  // namespace
