// The exact angle order of directions that the overlay graph and the
// verification rebuild sort their edges by.
#include <gtest/gtest.h>

#include <cmath>

#include "primitives/direction_order.h"

namespace {

using vak::geometry::compareAngles;
using vak::geometry::Direction;

double atan2Of(const Direction& d) {
  return std::atan2(static_cast<double>(d.dy), static_cast<double>(d.dx));
}

TEST(DirectionOrder, AgreesWithAtan2AndSeparatesWhatItCannot) {
  constexpr int32_t m = 2147483644;
  struct Case {
    POINT a, b;  // directions from the origin
    int order;   // of a against b
    bool atan2Ties;
  } cases[] = {
      {{1, 0}, {0, 1}, -1, false},
      {{-1, 0}, {0, -1}, 1, false},           // pi against -pi/2
      {{-1, 0}, {-5, 0}, 0, false},           // both pi
      {{1, -1}, {1, 0}, -1, false},           // -pi/4 below 0
      {{-3, 1}, {-3, -1}, 1, false},          // just below pi above just above -pi
      {{2, 4}, {1, 2}, 0, false},             // one direction, two lengths
      {{m, m - 1}, {m - 1, m - 2}, 1, true},  // one unit of cross product apart
      {{-m, m - 1}, {-(m - 1), m - 2}, -1, true},
      {{m - 1, -m}, {m - 2, -(m - 1)}, 1, true},
  };
  for (const Case& k : cases) {
    const POINT o{0, 0};
    const Direction a(o, k.a), b(o, k.b);
    EXPECT_EQ(compareAngles(a, b), k.order) << k.a.x << "," << k.a.y << " / " << k.b.x << "," << k.b.y;
    EXPECT_EQ(compareAngles(b, a), -k.order);
    if (k.atan2Ties) {
      EXPECT_EQ(atan2Of(a), atan2Of(b)) << "atan2 cannot order these";
    } else if (k.order != 0) {
      EXPECT_EQ(atan2Of(a) > atan2Of(b), k.order > 0);
    }
  }
}

}  // namespace
