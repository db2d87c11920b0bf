// Segment index and connection, written once for both record families.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "geometry/cluster.h"
#include "geometry/connect.h"
#include "geometry/fg_error.h"
#include "primitives/direction_order.h"

using vak::geometry::compareAngles;
using vak::geometry::Direction;
using vak::geometry::FgsPoint3M;

namespace {

int cmp(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

struct Plain {
  using Record = FgsLinkRecord;
  using Point = POINT;
  using Fn = FgsConnectFn;
  static int compare(const POINT& a, const POINT& b, int) {
    const int c = cmp(a.x, b.x);
    return c != 0 ? c : cmp(a.y, b.y);
  }
  static int full(const POINT& a, const POINT& b) { return compare(a, b, 0); }
  static int64_t x(const POINT& p) { return p.x; }
  static int64_t y(const POINT& p) { return p.y; }
};

struct WithZM {
  using Record = FgsLinkRecord3M;
  using Point = FgsPoint3M;
  using Fn = FgsConnect3MFn;
  // Node identity: x, y and, as the flags say, z (bit 1) and m (bit 2).
  static int compare(const FgsPoint3M& a, const FgsPoint3M& b, int flags) {
    const FgsPointRecord p{a.x, a.y, a.z, a.m}, q{b.x, b.y, b.z, b.m};
    return FgsPMskComp(&p, &q, flags & 3);
  }
  static int full(const FgsPoint3M& a, const FgsPoint3M& b) { return compare(a, b, 3); }
  static int64_t x(const FgsPoint3M& p) { return p.x; }
  static int64_t y(const FgsPoint3M& p) { return p.y; }
};

template <typename F>
bool byStart(const typename F::Record& a, const typename F::Record& b) {
  const int c = F::full(a.start, b.start);
  return c != 0 ? c < 0 : F::full(a.end, b.end) < 0;
}

template <typename F>
bool byEnd(const typename F::Record& a, const typename F::Record& b) {
  const int c = F::full(a.end, b.end);
  return c != 0 ? c < 0 : F::full(a.start, b.start) < 0;
}

template <typename F>
bool sameSegment(const typename F::Record& a, const typename F::Record& b) {
  return F::full(a.start, b.start) == 0 && F::full(a.end, b.end) == 0;
}

template <typename F>
int32_t indexSegments(typename F::Record* r, int32_t count, int no_junction_order, int unique) {
  using Record = typename F::Record;
  if (r == nullptr || count <= 0) return 0;
  // Every record runs from its larger point to its smaller one.
  for (int32_t i = count - 1; i >= 0; --i) {
    if (F::full(r[i].start, r[i].end) < 0) {
      std::swap(r[i].start, r[i].end);
      r[i].direction = 0;
    } else {
      r[i].direction = 1;
    }
    r[i].used = 0;
    r[i].node = 0;
    r[i].link = 0;
  }
  std::sort(r, r + count, byStart<F>);
  int32_t kept = 0;
  for (int32_t i = 0; i < count;) {
    int32_t j = i + 1;
    while (j < count && sameSegment<F>(r[i], r[j])) ++j;
    if (!(unique == 1 && j - i > 1)) r[kept++] = r[i];
    i = j;
  }
  if (kept == 0) return 0;
  const int32_t n = kept * 2;
  for (int32_t i = 0; i < kept; ++i) {
    Record rev = r[i];
    std::swap(rev.start, rev.end);
    rev.direction = r[i].direction ? 0 : 1;
    r[kept + i] = rev;
  }
  // In end order a record's position is its reverse's position in start
  // order: at first every record continues along its own reverse.
  std::sort(r, r + n, byEnd<F>);
  for (int32_t i = 0; i < n; ++i) r[i].link = i;
  std::vector<std::pair<Direction, Record>> junction;  // grows with the junction
  for (int32_t i = 0; i < n;) {
    int32_t j = i + 1;
    while (j < n && F::full(r[i].end, r[j].end) == 0) ++j;
    const int32_t k = j - i;
    if (k == 2) {
      std::swap(r[i].link, r[i + 1].link);
    } else if (k >= 3 && no_junction_order == 0) {
      // The records leave the junction toward their starts; they are ordered
      // by that direction's angle, largest first, exactly (direction_order.h):
      // two directions a double angle cannot tell apart still come apart,
      // and only two records on one line in one direction refuse the junction.
      junction.clear();
      for (int32_t m = i; m < j; ++m) {
        const Direction d(F::x(r[m].start) - F::x(r[m].end), F::y(r[m].start) - F::y(r[m].end));
        if (d.dx == 0 && d.dy == 0) return 0;
        junction.emplace_back(d, r[m]);
      }
      std::stable_sort(junction.begin(), junction.end(),
                       [](const auto& a, const auto& b) { return compareAngles(a.first, b.first) > 0; });
      for (int32_t m = 0; m + 1 < k; ++m) {
        if (compareAngles(junction[static_cast<size_t>(m)].first,
                          junction[static_cast<size_t>(m + 1)].first) == 0)
          return 0;
      }
      // Each record continues along the reverse of the next one clockwise.
      const int32_t first_link = junction[0].second.link;
      for (int32_t m = 0; m < k; ++m) {
        Record rec = junction[static_cast<size_t>(m)].second;
        rec.link = m + 1 < k ? junction[static_cast<size_t>(m + 1)].second.link : first_link;
        r[i + m] = rec;
      }
    }
    i = j;
  }
  std::sort(r, r + n, byStart<F>);
  return n;
}

template <typename F>
double ringArea(const std::vector<typename F::Point>& p) {
  // Shoelace sum relative to the first point, exact in 128 bits: the
  // products of 33-bit differences do not fit a double's mantissa, and a
  // thin ring's area is the small difference of two large products.
  if (p.empty()) return 0.0;
  const int64_t ox = F::x(p[0]), oy = F::y(p[0]);
  __int128 sum = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const int64_t x0 = F::x(p[i]) - ox, y0 = F::y(p[i]) - oy;
    const int64_t x1 = F::x(p[i + 1]) - ox, y1 = F::y(p[i + 1]) - oy;
    sum += static_cast<__int128>(x0) * y1 - static_cast<__int128>(x1) * y0;
  }
  return static_cast<double>(sum) / 2.0;
}

template <typename F>
int32_t connectSegments(typename F::Record* r, int32_t n, int mode, int flags, typename F::Fn fn,
                        void* data) {
  using Point = typename F::Point;
  if (mode < 1 || mode > 5 || r == nullptr || n <= 0 || fn == nullptr) return 0;
  try {
    std::vector<Point> path;
    path.reserve(static_cast<size_t>(n) + 1);
    int32_t found = 0;
    if (mode == 1) {
      for (int32_t i = 0; i < n;) {
        int32_t j = i + 1;
        while (j < n && F::compare(r[i].start, r[j].start, flags) == 0) ++j;
        for (int32_t m = i; m < j; ++m) r[m].node = (j - i != 2) ? 1 : 0;
        i = j;
      }
      for (int32_t i = 0; i < n; ++i) {
        if (!r[i].node || r[i].used) continue;
        path.clear();
        path.push_back(r[i].start);
        r[i].used = 1;
        int32_t c = r[i].link;
        // Stops at a node record (its start is the far node) or when a broken
        // chain would loop for ever.
        for (int32_t steps = 0; steps <= n; ++steps) {
          path.push_back(r[c].start);
          if (r[c].node) break;
          r[c].used = 1;
          c = r[c].link;
        }
        const int32_t count = static_cast<int32_t>(path.size());
        int rc = 0;
        if (c == i) {
          const double area = ringArea<F>(path);
          if (area > 0.0) {
            rc = fn(data, path.data(), count, area);
            ++found;
          }
        } else if (F::compare(path.front(), path.back(), flags) < 0) {
          rc = fn(data, path.data(), count, 0.0);
          ++found;
        }
        if (rc != 0) return rc;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      if (r[i].used) continue;
      if (mode == 4 && r[i].direction != 1) continue;
      if (mode == 5 && r[i].direction != 0) continue;
      path.clear();
      path.push_back(r[i].start);
      r[i].used = 1;
      int32_t c = r[i].link;
      // The links form a permutation, so the chain returns to its start.
      for (int32_t steps = 0; c != i && steps <= n; ++steps) {
        path.push_back(r[c].start);
        r[c].used = 1;
        c = r[c].link;
      }
      if (c != i) continue;
      path.push_back(r[i].start);
      const double area = ringArea<F>(path);
      const bool pass = (mode == 1 || mode == 2) ? area > 0.0 : mode == 3 ? area < 0.0 : area != 0.0;
      if (!pass) continue;
      ++found;
      if (const int rc = fn(data, path.data(), static_cast<int32_t>(path.size()), area); rc != 0) return rc;
    }
    return found;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // namespace

extern "C" {

int32_t FgsIndexSegments(FgsLinkRecord* records, int32_t count, int no_junction_order, int unique) {
  return indexSegments<Plain>(records, count, no_junction_order, unique);
}

int32_t FgsIndexSegments3M(FgsLinkRecord3M* records, int32_t count, int no_junction_order, int unique) {
  return indexSegments<WithZM>(records, count, no_junction_order, unique);
}

int32_t FgsConnectSegments(FgsLinkRecord* records, int32_t n, int mode, FgsConnectFn fn, void* data) {
  return connectSegments<Plain>(records, n, mode, 0, fn, data);
}

int32_t FgsConnectSegments3M(FgsLinkRecord3M* records, int32_t n, int mode, int flags, FgsConnect3MFn fn,
                             void* data) {
  return connectSegments<WithZM>(records, n, mode, flags, fn, data);
}

}  // extern "C"
