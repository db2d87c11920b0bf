// The packed box tree against a plain scan: every query finds exactly the
// boxes that meet it, for sizes with one, two and three levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "index/box_tree.h"

namespace {

using vak::geometry::detail::BoxTree;

ENVELOPE randomBox(std::mt19937& rng, int32_t extent, int32_t size) {
  std::uniform_int_distribution<int32_t> at(0, extent), side(0, size);
  const int32_t x = at(rng), y = at(rng);
  return ENVELOPE{x, y, x + side(rng), y + side(rng)};
}

bool meet(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy;
}

TEST(BoxTree, QueriesFindExactlyTheMeetingBoxes) {
  std::mt19937 rng(7);
  for (const size_t n : {0u, 1u, 16u, 17u, 300u, 5000u}) {
    std::vector<ENVELOPE> boxes;
    for (size_t i = 0; i < n; ++i) boxes.push_back(randomBox(rng, 100000, 3000));
    BoxTree tree;
    tree.build(boxes);
    ASSERT_EQ(tree.size(), n);
    for (int q = 0; q < 200; ++q) {
      // Thin rays and points as well as boxes: the shapes queries take.
      ENVELOPE box = randomBox(rng, 100000, q % 3 == 0 ? 0 : 20000);
      if (q % 3 == 1) box.minx = INT32_MIN;
      std::vector<uint32_t> found, expected;
      tree.query(box, [&](size_t leaf) {
        found.push_back(tree.entry(leaf));
        EXPECT_TRUE(meet(tree.leafBox(leaf), boxes[tree.entry(leaf)]) &&
                    tree.leafBox(leaf).minx == boxes[tree.entry(leaf)].minx);
        return 0;
      });
      for (size_t i = 0; i < n; ++i)
        if (meet(boxes[i], box)) expected.push_back(static_cast<uint32_t>(i));
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, expected) << "n " << n << " query " << q;
    }
  }
}

TEST(BoxTree, QueryStopsAtTheFirstNonZeroAnswer) {
  std::vector<ENVELOPE> boxes(100, ENVELOPE{0, 0, 10, 10});
  BoxTree tree;
  tree.build(boxes);
  int calls = 0;
  EXPECT_EQ(tree.query(ENVELOPE{5, 5, 5, 5}, [&](size_t) { return ++calls == 3 ? 42 : 0; }), 42);
  EXPECT_EQ(calls, 3);
}

}  // namespace
