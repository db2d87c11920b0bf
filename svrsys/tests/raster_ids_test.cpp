// Raster and band ids taken through the raster column's record.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/records.h"
#include "svrsys/shm.h"

namespace {

struct Seed {
  int32_t answer = 5;
  const void* seen = nullptr;  // the column the callback was given
  int calls = 0;
};

int32_t seed(void* user_data, const void* column) {
  auto& s = *static_cast<Seed*>(user_data);
  s.seen = column;
  ++s.calls;
  return s.answer;
}

TEST(RasterIds, ByRecordSeedReturnAndClear) {
  std::string inst = "t";
  inst += std::to_string(::getpid());
  inst += "_rasrec";
  SM_MASTER* m = nullptr;
  ASSERT_EQ(SM_master_create(nullptr, inst.c_str(), "", 8, 5, 6, 7, 4, 3, 2, 9, nullptr, &m), 0);
  RASTERCOLUMN column{};
  column.rastercolumn_id = 2;
  column.minimum_raster_id = 100;
  Seed s;
  int32_t id = 0;
  // Unseeded: the larger of the callback's answer + 1 and the minimum id.
  ASSERT_EQ(SM_raster_get_id(m, &column, seed, &s, &id), 0);
  EXPECT_EQ(id, 100);
  EXPECT_EQ(s.seen, &column);
  ASSERT_EQ(SM_raster_get_id(m, &column, seed, &s, &id), 0);
  EXPECT_EQ(id, 101);
  EXPECT_EQ(s.calls, 1);
  ASSERT_EQ(SM_raster_return_id(m, &column, 100), 0);  // not the last one handed out
  ASSERT_EQ(SM_raster_return_id(m, &column, 101), 0);
  ASSERT_EQ(SM_raster_get_id(m, &column, seed, &s, &id), 0);
  EXPECT_EQ(id, 101);
  // Cleared: the next use seeds again.
  s.answer = 400;
  ASSERT_EQ(SM_raster_clear_ids(m, &column), 0);
  ASSERT_EQ(SM_raster_get_id(m, &column, seed, &s, &id), 0);
  EXPECT_EQ(id, 401);

  // Bands: no minimum id; a failing seed leaves the counter unseeded.
  s.answer = -51;
  EXPECT_EQ(SM_rasterband_get_id(m, &column, seed, &s, &id), -51);
  s.answer = 5;
  ASSERT_EQ(SM_rasterband_get_id(m, &column, seed, &s, &id), 0);
  EXPECT_EQ(id, 6);
  ASSERT_EQ(SM_rasterband_return_id(m, &column, 6), 0);
  ASSERT_EQ(SM_rasterband_get_id(m, &column, seed, &s, &id), 0);
  EXPECT_EQ(id, 6);
  ASSERT_EQ(SM_rasterband_clear_ids(m, &column), 0);
  s.answer = 9;
  ASSERT_EQ(SM_rasterband_get_id(m, &column, seed, &s, &id), 0);
  EXPECT_EQ(id, 10);

  EXPECT_EQ(SM_raster_get_id(m, nullptr, seed, &s, &id), -1);
  EXPECT_EQ(SM_rasterband_clear_ids(m, nullptr), -1);
  SM_master_destroy(m);
}

}  // namespace
