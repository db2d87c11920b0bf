// Comparators that give points, segment records and weighted records a total
// order for qsort.

#include "geometry/segment.h"

using vak::geometry::FgsPoint3M;
using vak::geometry::FgsWeightedSegment;
using vak::geometry::FgsWeightedSegment3M;

namespace {

// Compares instead of subtracting, because a - b can overflow int32_t: -2147483648 against 1 would
// come out positive on wraparound.
int cmp(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// x decides and y only breaks ties, so (3, 9) sorts before (4, 1).
int pointCompare(const POINT& a, const POINT& b) {
  const int c = cmp(a.x, b.x);
  return c != 0 ? c : cmp(a.y, b.y);
}

// A later coordinate counts only while the earlier ones tie; 0 means that x, y, z and m all agree.
int point3MCompare(const FgsPoint3M& a, const FgsPoint3M& b) {
  int c = cmp(a.x, b.x);
  if (c == 0) c = cmp(a.y, b.y);
  if (c == 0) c = cmp(a.z, b.z);
  if (c == 0) c = cmp(a.m, b.m);
  return c;
}

// Larger key first.
int keyCompare(double a, double b) { return a > b ? -1 : (a < b ? 1 : 0); }

}  // namespace

extern "C" {

int FgsPComp(const void* a, const void* b) {
  return pointCompare(*static_cast<const POINT*>(a), *static_cast<const POINT*>(b));
}

int FgsPComp3M(const void* a, const void* b) {
  return point3MCompare(*static_cast<const FgsPoint3M*>(a), *static_cast<const FgsPoint3M*>(b));
}

// Each sorted element must begin with two adjacent POINTs. The first point leads, so segments
// sharing it end up next to each other.
int FgsLFComp(const void* a, const void* b) {
  const auto* p = static_cast<const POINT*>(a);
  const auto* q = static_cast<const POINT*>(b);
  const int c = pointCompare(p[0], q[0]);
  return c != 0 ? c : pointCompare(p[1], q[1]);
}

// Here the second point leads: (9, 9)-(1, 1) sorts before (0, 0)-(2, 2), the reverse of FgsLFComp.
int FgsLBComp(const void* a, const void* b) {
  const auto* p = static_cast<const POINT*>(a);
  const auto* q = static_cast<const POINT*>(b);
  const int c = pointCompare(p[1], q[1]);
  return c != 0 ? c : pointCompare(p[0], q[0]);
}

int FgsLF3MComp(const void* a, const void* b) {
  const auto* p = static_cast<const FgsPoint3M*>(a);
  const auto* q = static_cast<const FgsPoint3M*>(b);
  const int c = point3MCompare(p[0], q[0]);
  return c != 0 ? c : point3MCompare(p[1], q[1]);
}

int FgsLB3MComp(const void* a, const void* b) {
  const auto* p = static_cast<const FgsPoint3M*>(a);
  const auto* q = static_cast<const FgsPoint3M*>(b);
  const int c = point3MCompare(p[1], q[1]);
  return c != 0 ? c : point3MCompare(p[0], q[0]);
}

// Only the key is read. Equal keys return 0, and qsort leaves the relative order of such records
// unspecified.
int FgsVComp(const void* a, const void* b) {
  return keyCompare(static_cast<const FgsWeightedSegment*>(a)->key,
                    static_cast<const FgsWeightedSegment*>(b)->key);
}

int FgsVComp3M(const void* a, const void* b) {
  return keyCompare(static_cast<const FgsWeightedSegment3M*>(a)->key,
                    static_cast<const FgsWeightedSegment3M*>(b)->key);
}

}  // extern "C"
