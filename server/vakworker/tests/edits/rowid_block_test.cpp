// The sizes of the row-id blocks an insert stream asks for, one request
// after another.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vakworker/registrations.h"
#include "vakworker/server_handle.h"

namespace {

// Each case sets up a handle and a stream, asks for one block after another and compares the sizes
// with a fixed list. The same handle and stream serve every request of a case, because a size
// depends on the requests before it. In the first case the cap is 32768 / 16384 * 200 = 400, so
// 256 is followed by 400 and not by 512; with 10 and 25 from the environment, 20 is followed by
// 25.
struct Case {
  const char* what;
  int32_t buffered;
  int32_t min_size, max_size, min_objects, max_min_objects;
  const char* small_env;
  const char* large_env;
  std::vector<int32_t> blocks;
};

class RowIdBlocks : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    // The environment belongs to the whole process, so a setting left here would change the blocks
    // of the cases that run later.
    unsetenv("VAKSMALLIDBLOCK");
    unsetenv("VAKLARGEIDBLOCK");
  }
};

TEST_P(RowIdBlocks, FollowOneAnother) {
  const Case& c = GetParam();
  if (c.small_env != nullptr) setenv("VAKSMALLIDBLOCK", c.small_env, 1);
  if (c.large_env != nullptr) setenv("VAKLARGEIDBLOCK", c.large_env, 1);
  server_handle h;
  h.stream_spec[0] = c.min_size;
  h.stream_spec[1] = c.max_size;
  h.stream_spec[2] = c.min_objects;
  h.stream_spec_max[2] = c.max_min_objects;
  server_stream s;
  s.buffered_writes = c.buffered;
  std::vector<int32_t> got;
  // The expected list also sets the number of requests; its repeated last value checks that the
  // size stays put once the cap is reached.
  for (std::size_t i = 0; i < c.blocks.size(); ++i) got.push_back(stream_rowid_block_next(&h, &s));
  EXPECT_EQ(got, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RowIdBlocks,
    ::testing::Values(
        Case{"buffered: doubling up to the ratio of the sizes times the objects",
             1,
             16384,
             32768,
             200,
             200,
             nullptr,
             nullptr,
             {16, 32, 64, 128, 256, 400, 400}},
        Case{"unbuffered: one id, then the small block",
             0,
             16384,
             32768,
             200,
             200,
             nullptr,
             nullptr,
             {1, 16, 16, 16}},
        Case{"a MINBUFSIZE of 0 takes the largest MINBUFOBJECTS",
             1,
             0,
             32768,
             200,
             300,
             nullptr,
             nullptr,
             {16, 32, 64, 128, 256, 300, 300}},
        Case{"blocks from the environment", 1, 16384, 32768, 200, 200, "10", "25", {10, 20, 25, 25}},
        Case{"an unreadable setting is left aside", 0, 16384, 32768, 200, 200, "ten", nullptr, {1, 16}},
        Case{"a large block below the small one", 1, 16384, 16384, 4, 4, nullptr, nullptr, {16, 16, 16}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

}  // namespace
