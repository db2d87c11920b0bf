// The buffer statistics a stream adds to its process record.
#include <gtest/gtest.h>

#include "vakworker/streams.h"

namespace {

TEST(StreamStats, BuffersRowsAndRoundedKilobytes) {
  struct Case {
    int32_t out_of_band, empty, rows, bytes;
    int32_t partial, buffers, features, kb;
  };
  const Case cases[] = {
      {0, 0, 3, 5000, 0, 1, 3, 5},  // 4.88 KB + 0.5
      {0, 0, 1, 600, 0, 1, 1, 1},   // 0.59 KB
      {0, 0, 1, 500, 0, 1, 1, 0},   // 0.49 KB
      {0, 1, 0, 0, 0, 0, 0, 0},     // an empty buffer counts nothing
      {1, 0, 1, 9000, 1, 0, 0, 0},  // a row larger than a buffer: a partial one
  };
  for (const Case& c : cases) {
    SM_PINFO p{};
    stream_buffer_stats_add(&p, c.out_of_band, c.empty, c.rows, c.bytes);
    EXPECT_EQ(p.partial_buffers, c.partial) << c.bytes;
    EXPECT_EQ(p.buffers, c.buffers) << c.bytes;
    EXPECT_EQ(p.buffered_features, c.features) << c.bytes;
    EXPECT_EQ(p.buffered_kb, c.kb) << c.bytes;
  }
  // The sums of three buffers: 5 + 1 + 0 KB.
  SM_PINFO p{};
  for (int32_t bytes : {5000, 600, 500}) stream_buffer_stats_add(&p, 0, 0, 1, bytes);
  EXPECT_EQ(p.buffered_kb, 6);
  EXPECT_EQ(p.buffers, 3);
}

}  // namespace
