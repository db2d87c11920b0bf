// A long session's worker stays flat: thousands of stream cycles on one
// connection through the served instance (free SQL and queries run and
// read whole, statements only described, prepares refused) leave the
// worker's anonymous memory (its heap, RssAnon of /proc) where a short
// warm-up left it. A statement the database driver is not made to let go
// of costs some 400 bytes, 4 MB over 10,000 cycles. bench_stream_cycles
// runs 100,000.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "served_instance.h"
#include "testing/stream_cycles.h"

namespace {

namespace ct = vak::client_test;
using vak::testing::StreamCycle;

constexpr int kWarmUp = 500;
constexpr int kCycles = 10000;
// What the worker may grow by over kCycles after the warm-up: the memory
// allocator's pages, never a share of every statement.
constexpr long kMarginKb = 2 * 1024;

struct Road {
  const char* name;
  StreamCycle kind;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class ServedStreamCycles : public testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    s_ = ct::served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    // One table for each road: the roads run side by side.
    table_ = std::string("stream_cycles_") + GetParam().name;
    ct::psql_ok(s_, "DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ +
                        " (id integer, name varchar(20)); INSERT INTO " + table_ +
                        " SELECT g, 'row ' || g FROM generate_series(1, " +
                        std::to_string(vak::testing::kStreamCycleRows) + ") AS g;");
    VK_ERROR error{};
    ASSERT_EQ(
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c_), 0)
        << error.status << " " << error.message;
    ASSERT_EQ(VK_connection_get_server_id(c_, &worker_), 0);
    ASSERT_GT(worker_, 0);
  }
  void TearDown() override {
    if (c_ != nullptr) VK_connection_free(c_);
    if (!table_.empty()) ct::psql_ok(s_, "DROP TABLE IF EXISTS " + table_ + ";");
  }

  // Runs n cycles: the first failing cycle's number and status, or "".
  std::string cycles(int n) {
    for (int i = 0; i < n; ++i)
      if (const int r = vak::testing::run_stream_cycle(c_, GetParam().kind, table_); r != 0)
        return "cycle " + std::to_string(i) + ": " + std::to_string(r);
    return {};
  }

  ct::Served s_;
  std::string table_;
  VK_CONNECTION* c_ = nullptr;
  int32_t worker_ = 0;
};

TEST_P(ServedStreamCycles, TheWorkerStaysFlat) {
  ASSERT_EQ(cycles(kWarmUp), "");
  const long before = vak::testing::process_status_kb(worker_, "RssAnon:");
  ASSERT_GT(before, 0);
  ASSERT_EQ(cycles(kCycles), "");
  const long after = vak::testing::process_status_kb(worker_, "RssAnon:");
  RecordProperty("growth_kb", std::to_string(after - before));
  EXPECT_LT(after - before, kMarginKb) << "the worker's anonymous memory grew from " << before << " to "
                                       << after << " kB over " << kCycles << " cycles";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ServedStreamCycles,
    testing::Values(Road{"free_sql", StreamCycle::kFreeSql}, Road{"query", StreamCycle::kQuery},
                    Road{"described", StreamCycle::kDescribed}, Road{"refused", StreamCycle::kRefused}),
    [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
