// Streams of a real worker: ids, MAXSTREAMS, delete, close and the stream
// settings, spoken over the wire with the protocol's own writers.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/channel_records.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::read_long;
using wt::ready_worker;

class WorkerStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
  }
};

// Sends a command and its int32 records; the first int32 of the answer.
int32_t call(wt::Worker& w, int32_t code, const std::vector<int32_t>& request = {}) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  for (int32_t v : request) EXPECT_EQ(CH_write_long(w.channel(), v), 0);
  EXPECT_EQ(CH_flush(w.channel()), 0);
  return read_long(w);
}

// CreateStream: the id (or a negative code alone) and slots 0, 1, 2, 9.
int32_t create(wt::Worker& w, std::array<int32_t, 4>* slots = nullptr) {
  const int32_t id = call(w, 44);
  if (id <= 0) return id;
  std::array<int32_t, 4> s{};
  for (int32_t& v : s) v = read_long(w);
  if (slots != nullptr) *slots = s;
  return id;
}

std::vector<int32_t> get_spec(wt::Worker& w) {
  std::vector<int32_t> spec{call(w, 48)};
  for (int i = 1; i < 10; ++i) spec.push_back(read_long(w));
  return spec;
}

TEST_F(WorkerStreams, IdsAreNeverReusedAndMaxStreamsHolds) {
  wt::StartOptions o;
  o.max_streams = 25;
  auto w = ready_worker(o);
  ASSERT_TRUE(w);
  for (int32_t i = 1; i <= 25; ++i) {
    std::array<int32_t, 4> slots{};
    ASSERT_EQ(create(*w, &slots), i);
    EXPECT_EQ(slots, (std::array<int32_t, 4>{4096, 65536, 512, 102400}));
  }
  EXPECT_EQ(create(*w), -108);
  EXPECT_EQ(call(*w, 45, {3}), 0);
  EXPECT_EQ(create(*w), 26);
  EXPECT_EQ(create(*w), -108);
  // Unknown ids: never made, already deleted; the others stay usable.
  EXPECT_EQ(call(*w, 45, {3}), -107);
  EXPECT_EQ(call(*w, 45, {99}), -107);
  EXPECT_EQ(call(*w, 46, {99, 1}), -107);
  for (int32_t id : {1, 2, 4, 25, 26}) {
    EXPECT_EQ(call(*w, 46, {id, 0}), 0) << id;   // CloseStream without reset
    EXPECT_EQ(call(*w, 46, {id, 1}), 0) << id;   // and with
    EXPECT_EQ(call(*w, 164, {id, 1}), 0) << id;  // RowLockSetStream
    EXPECT_EQ(call(*w, 2, {id}), 0) << id;       // GetStreamError: empty record
  }
  EXPECT_EQ(call(*w, 164, {3, 1}), -107);
  for (int32_t id = 1; id <= 26; ++id) {
    if (id == 3) continue;
    EXPECT_EQ(call(*w, 45, {id}), 0) << id;
  }
  EXPECT_EQ(create(*w), 27);
}

TEST_F(WorkerStreams, NoLimitWhenMaxStreamsIsZero) {
  wt::StartOptions o;
  o.max_streams = 0;
  auto w = ready_worker(o);
  ASSERT_TRUE(w);
  for (int32_t i = 1; i <= 40; ++i) ASSERT_EQ(create(*w), i);
}

TEST_F(WorkerStreams, SetStreamSpecChecksAndKeepsValues) {
  auto w = ready_worker();
  ASSERT_TRUE(w);
  const std::vector<int32_t> start{4096, 65536, 512, 1000, 65536, 65536, 65536, 0, 10, 102400};
  ASSERT_EQ(get_spec(*w), start);

  struct Case {
    const char* what;
    std::vector<int32_t> values;
    int32_t rc;
  };
  const std::vector<Case> refused{
      {"slot 7 above 0", {0, 0, 0, 0, 0, 0, 0, 1, 10, 0}, -159},
      {"MAXARRAYSIZE above the start-up value", {0, 0, 0, 1001, 0, 0, 0, 0, 10, 0}, -159},
      {"BLOBBUFSIZE above the start-up value", {0, 0, 0, 0, 0, 0, 65537, 0, 10, 0}, -159},
      {"MAXBUFSIZE below MINBUFSIZE", {20000, 10000, 0, 0, 0, 0, 0, 0, 10, 0}, -66},
      {"negative MINBUFSIZE", {-1, 0, 0, 0, 0, 0, 0, 0, 10, 0}, -66},
      {"negative STREAMPOOLSIZE", {0, 0, 0, 0, 0, 0, 0, 0, -1, 0}, -66},
      {"negative RASTERBUFSIZE", {0, 0, 0, 0, 0, 0, 0, 0, 10, -5}, -66},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(call(*w, 47, c.values), c.rc) << c.what;
    EXPECT_EQ(get_spec(*w), start) << c.what;
  }
  // All zeros: every slot keeps its value but STREAMPOOLSIZE, taken as sent.
  EXPECT_EQ(call(*w, 47, std::vector<int32_t>(10, 0)), 0);
  std::vector<int32_t> expected = start;
  expected[8] = 0;
  EXPECT_EQ(get_spec(*w), expected);
  // New values reach the next stream; smaller maxima are accepted.
  const std::vector<int32_t> set{8192, 70000, 100, 500, 1024, 2048, 4096, 0, 3, 50000};
  EXPECT_EQ(call(*w, 47, set), 0);
  EXPECT_EQ(get_spec(*w), set);
  std::array<int32_t, 4> slots{};
  ASSERT_EQ(create(*w, &slots), 1);
  EXPECT_EQ(slots, (std::array<int32_t, 4>{8192, 70000, 100, 50000}));
}

}  // namespace
