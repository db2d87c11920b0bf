// The growth of a layer's envelope by a stream's running extent: the rules
// a closing write stream applies (DB_layer_update_extent calls them).
#include <gtest/gtest.h>

#include "base/records.h"
#include "dbcatalog/layers.h"

namespace {

TEST(LayerExtent, GrowsOnlyWhenTheStreamReachesPastIt) {
  LAYER layer{};
  layer.layer_id = 3;
  layer.extent = {0, 0, 10, 10};
  LAYER out{};
  const VK_ENVELOPE inside{1, 1, 9, 9}, touching{0, 1, 9, 9}, beyond{-5, 2, 3, 20},
      empty{2147483647.0, 2147483647.0, 0, 0};
  EXPECT_EQ(db_layer_grow_extent(&layer, &inside, &out), -1);
  ASSERT_EQ(db_layer_grow_extent(&layer, &touching, &out), 0);
  EXPECT_EQ(out.extent.minx, 0);
  EXPECT_EQ(out.extent.maxy, 10);
  ASSERT_EQ(db_layer_grow_extent(&layer, &beyond, &out), 0);
  EXPECT_EQ(out.extent.minx, -5);
  EXPECT_EQ(out.extent.maxy, 20);
  EXPECT_EQ(db_layer_grow_extent(&layer, &empty, &out), -1);
  layer.extent = empty;
  ASSERT_EQ(db_layer_grow_extent(&layer, &inside, &out), 0);
  EXPECT_EQ(out.extent.maxx, 9);
}

}  // namespace
