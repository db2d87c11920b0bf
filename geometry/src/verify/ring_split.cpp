// Cutting area parts at their repeated points (FgsSplitRings).
//
// A part holds closed rings one after another, with nothing to say where one
// ends and the next begins. A part that can be read as rings that each pass
// no point twice is read so (simpleRings: of several such readings the one
// with the fewest rings whose sides meet elsewhere than at neighbours'
// common vertex, then the least sum of areas, then the most jumps); each of
// those rings is a loop. Any other part is read in two steps:
//
// 1. Runs. A run is a closed stretch of the part: it starts and ends at the
//    same point and takes at least three steps. The runs follow one another
//    and the step from one run's end to the next run's start is a jump, no
//    side of the area. A ring that starts where the one before closed shares
//    that point once the repeat is dropped and simply lengthens the run. Of
//    the readings into runs the one with the most jumps is taken (on equal
//    counts the last run starts as late as it can, and so on backward): a
//    reading with fewer jumps takes a step between two rings as a side. It is
//    found in one pass, keeping per point the best reading that can start a
//    run there (a table of the part's points).
// 2. Loops. Each run is walked with a stack of its entries and a table from
//    point to stack place: an entry whose point is on the stack closes a loop
//    from there (innermost first) and the loop's first entry stays on the
//    stack. Every loop passes no point twice; a run that is one ring passing
//    no point twice is one loop. Loops are written in the order of their
//    first entries.
//
// Both steps are linear in the part's points (the tables are open-addressed);
// a part can produce one entry per loop more than it holds, so the output
// grows as needed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "geometry/measure.h"
#include "geometry/rings.h"
#include "shape/shape_internal.h"
#include "verify/ring_buffer.h"
#include "verify/verify_internal.h"

using vak::geometry::detail::boxHolds;
using vak::geometry::detail::cross;
using vak::geometry::detail::half;
using vak::geometry::detail::HalfPoint;
using vak::geometry::detail::placeInPoints;
using vak::geometry::detail::RingBuffer;
using vak::geometry::detail::ringInside;
using vak::geometry::detail::Wide;
using vak::geometry::detail::writeBack;

namespace {

bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }
bool isMarker(const POINT& p) { return p.x == -1 && p.y == -1; }

// An open-addressed table from a point (x, y) to a value of type V.
template <class V>
class PointTable {
 public:
  PointTable(size_t n, V empty) : empty_(empty) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    mask_ = cap - 1;
    keys_.assign(cap, 0);
    used_.assign(cap, false);
    values_.assign(cap, empty);
  }
  // The value of p, made (as the empty value) when p is new.
  V& at(const POINT& p) {
    const size_t i = slot(p);
    if (!used_[i]) {
      used_[i] = true;
      keys_[i] = key(p);
      values_[i] = empty_;
    }
    return values_[i];
  }
  // The value of p, or the empty value when p has none.
  V get(const POINT& p) const {
    const size_t i = slot(p);
    return used_[i] ? values_[i] : empty_;
  }

 private:
  static uint64_t key(const POINT& p) {
    return (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y);
  }
  size_t slot(const POINT& p) const {
    const uint64_t k = key(p);
    size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    while (used_[i] && keys_[i] != k) i = (i + 1) & mask_;
    return i;
  }
  V empty_;
  size_t mask_ = 0;
  std::vector<uint64_t> keys_;
  std::vector<bool> used_;
  std::vector<V> values_;
};

// Rings of at most this many sides are told apart by whether their sides
// meet only at their common vertices (a cost that stays linear in the part).
constexpr int32_t kCheckedSides = 16;

// Whether segments a0-a1 and b0-b1 share a point (a0-a0 is the point a0).
bool segmentsMeet(const POINT& a0, const POINT& a1, const POINT& b0, const POINT& b1) {
  auto side = [](const POINT& p, const POINT& q, const POINT& r) {
    return vak::geometry::detail::signOf(
        cross(int64_t{q.x} - p.x, int64_t{q.y} - p.y, int64_t{r.x} - p.x, int64_t{r.y} - p.y));
  };
  auto within = [](const POINT& p, const POINT& q, const POINT& r) {  // r in the box of p-q
    return r.x >= std::min(p.x, q.x) && r.x <= std::max(p.x, q.x) && r.y >= std::min(p.y, q.y) &&
           r.y <= std::max(p.y, q.y);
  };
  const int d1 = side(a0, a1, b0), d2 = side(a0, a1, b1), d3 = side(b0, b1, a0), d4 = side(b0, b1, a1);
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (d1 == 0 && within(a0, a1, b0)) || (d2 == 0 && within(a0, a1, b1)) ||
         (d3 == 0 && within(b0, b1, a0)) || (d4 == 0 && within(b0, b1, a1));
}

// Whether the closed ring first .. last (passing no point twice) is a plain
// polygon: its sides meet only where neighbours share their vertex.
bool plainPolygon(const POINT* first, const POINT* last) {
  const ptrdiff_t m = last - first;
  for (ptrdiff_t k = 0; k < m; ++k) {
    for (ptrdiff_t l = k + 1; l < m; ++l) {
      const POINT& a0 = first[k];
      const POINT& a1 = first[k + 1];
      const POINT& b0 = first[l];
      const POINT& b1 = first[l + 1];
      if (l == k + 1) {
        // Neighbours: the far end of one on the other is a fold back.
        if (segmentsMeet(a0, a0, b0, b1) || segmentsMeet(a0, a1, b1, b1)) return false;
      } else if (k == 0 && l == m - 1) {
        if (segmentsMeet(a1, a1, b0, b1) || segmentsMeet(a0, a1, b0, b0)) return false;
      } else if (segmentsMeet(a0, a1, b0, b1)) {
        return false;
      }
    }
  }
  return true;
}

struct Loop {
  int32_t opening;     // the part's entry the loop starts at
  size_t first, last;  // in the loop buffer
};

class PartSplitter {
 public:
  PartSplitter(const FgShape& s, int32_t b, int32_t e) : s_(s), b_(b), e_(e) {}

  // Reads the part into runs; FG_RING_NOT_CLOSED when it holds none.
  int read() {
    const int32_t n = e_ - b_ + 1;
    constexpr int32_t kNo = INT32_MIN;
    // jumps[t]: the most jumps of a reading of the entries up to t whose
    // last run ends at t; from[t] that run's start.
    std::vector<int32_t> jumps(static_cast<size_t>(n), kNo), from(static_cast<size_t>(n), -1);
    struct Best {
      int32_t jumps;
      int32_t start;
    };
    // Per point: the best reading that starts a run at one of its entries
    // at least three steps back.
    PointTable<Best> starts(static_cast<size_t>(n), Best{kNo, -1});
    const POINT* p = s_.points + b_;
    for (int32_t t = 3; t < n; ++t) {
      const int32_t s = t - 3;
      const int32_t before = s == 0 ? 0 : jumps[static_cast<size_t>(s - 1)];
      if (before != kNo) {
        const int32_t h = s == 0 ? 0 : before + 1;
        Best& best = starts.at(p[s]);
        if (h >= best.jumps) best = Best{h, s};
      }
      const Best best = starts.get(p[t]);
      if (best.jumps != kNo) {
        jumps[static_cast<size_t>(t)] = best.jumps;
        from[static_cast<size_t>(t)] = best.start;
      }
    }
    if (n < 4 || jumps[static_cast<size_t>(n - 1)] == kNo) return FG_RING_NOT_CLOSED;
    for (int32_t t = n - 1; t >= 0; t = from[static_cast<size_t>(t)] - 1)
      runs_.emplace_back(b_ + from[static_cast<size_t>(t)], b_ + t);
    std::reverse(runs_.begin(), runs_.end());
    return FG_SUCCESS;
  }

  // The part's rings when each passes no point twice and no two share a
  // point (each ring closes at the only later copy of its first point): then
  // the rings are the only reading and their own loops.
  bool plainRings(std::vector<std::pair<int32_t, int32_t>>& rings) const {
    PointTable<uint32_t> count(static_cast<size_t>(e_ - b_ + 1), 0);
    for (int32_t i = b_; i <= e_; ++i) ++count.at(s_.points[i]);
    const POINT* p = s_.points;
    for (int32_t f = b_; f <= e_;) {
      if (count.get(p[f]) != 2) return false;
      int32_t l = f + 1;
      while (l <= e_ && !(p[l].x == p[f].x && p[l].y == p[f].y)) {
        if (count.get(p[l]) != 1) return false;
        ++l;
      }
      if (l > e_ || l - f < 3) return false;
      rings.emplace_back(f, l);
      f = l + 1;
    }
    return true;
  }

  // The part read as rings that each pass no point twice (entries first ..
  // last): a ring closes at the first later copy of its first point, and the
  // next ring starts at that copy (the rings share the point) or right after
  // it (a jump). False when the part has no such reading. Rings written one
  // after another, each passing no point twice, always have this reading,
  // whatever vertex each starts at, its direction and the order of the
  // rings. Where rings share points there can be others; of those the one
  // with the most jumps is taken (on equal counts a ring is followed by a
  // jump rather than by a ring sharing its closing point).
  bool simpleRings(std::vector<std::pair<int32_t, int32_t>>& rings) const {
    const int32_t n = e_ - b_ + 1;
    constexpr int32_t kNone = INT32_MAX;
    const POINT* p = s_.points + b_;
    // next[i]: the first later entry of the same point. The ring from i
    // passes no point twice when no entry from i on repeats before next[i]:
    // the least next[] from i on is next[i] itself.
    std::vector<int32_t> next(static_cast<size_t>(n), kNone);
    // ring[i]: 0 no ring starts at i; 1 one does; 2 one does whose sides
    // meet elsewhere than where neighbours share their vertex.
    std::vector<uint8_t> ring(static_cast<size_t>(n), 0);
    {
      PointTable<int32_t> seen(static_cast<size_t>(n), -1);
      int32_t least = kNone;
      for (int32_t i = n - 1; i >= 0; --i) {
        int32_t& later = seen.at(p[i]);
        const int32_t c = later >= 0 ? later : kNone;
        later = i;
        next[static_cast<size_t>(i)] = c;
        least = std::min(least, c);
        if (c == kNone || c - i < 3 || least != c) continue;
        ring[static_cast<size_t>(i)] = c - i <= kCheckedSides && !plainPolygon(p + i, p + c) ? 2 : 1;
      }
    }
    rings = reading(next, ring);
    return !rings.empty();
  }

  // Appends the part's loops to rings: its rings that pass no point twice
  // when it can be read so, else the loops of its runs.
  int loopsOf(RingBuffer& rings, std::vector<Loop>& loops) {
    std::vector<std::pair<int32_t, int32_t>> simple;
    if (simpleRings(simple)) {
      // Each ring is a loop of its own.
      for (const auto& [first, last] : simple) {
        const size_t start = rings.size();
        for (int32_t i = first; i <= last; ++i) rings.append(s_, i);
        loops.push_back(Loop{first, start, rings.size() - 1});
      }
      return FG_SUCCESS;
    }
    if (const int rc = read(); rc != FG_SUCCESS) return rc;
    writeLoops(rings, loops);
    return FG_SUCCESS;
  }

  // Appends every loop of every run to out, ordered by their first entries.
  void writeLoops(RingBuffer& out, std::vector<Loop>& loops) const {
    RingBuffer raw(s_);
    std::vector<Loop> found;
    PointTable<int32_t> onStack(static_cast<size_t>(e_ - b_ + 1), -1);
    std::vector<int32_t> stack;
    for (const auto& [first, last] : runs_) {
      stack.assign(1, first);
      onStack.at(s_.points[first]) = 0;
      for (int32_t i = first + 1; i <= last; ++i) {
        int32_t& place = onStack.at(s_.points[i]);
        if (place < 0) {
          place = static_cast<int32_t>(stack.size());
          stack.push_back(i);
          continue;
        }
        const size_t start = raw.size();
        for (size_t k = static_cast<size_t>(place); k < stack.size(); ++k) raw.append(s_, stack[k]);
        raw.append(s_, i);
        found.push_back(Loop{stack[static_cast<size_t>(place)], start, raw.size() - 1});
        for (size_t k = static_cast<size_t>(place) + 1; k < stack.size(); ++k)
          onStack.at(s_.points[stack[k]]) = -1;
        stack.resize(static_cast<size_t>(place) + 1);
      }
      onStack.at(s_.points[first]) = -1;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Loop& x, const Loop& y) { return x.opening < y.opening; });
    for (const Loop& l : found) {
      const size_t start = out.size();
      for (size_t i = l.first; i <= l.last; ++i) out.appendFrom(raw, i);
      loops.push_back(Loop{l.opening, start, out.size() - 1});
    }
  }

 private:
  // The reading into rings that pass no point twice (entries relative to
  // the part's start; ring[i]: one such ring starts at i) with the most
  // jumps; empty when there is none.
  std::vector<std::pair<int32_t, int32_t>> reading(const std::vector<int32_t>& next,
                                                   const std::vector<uint8_t>& ring) const {
    const int32_t n = e_ - b_ + 1;
    // best[i]: of the readings of entries i .. n - 1 that start with a ring
    // at i, the least sum of the rings' doubled areas (absolute) and on equal
    // sums the most jumps; follow[i]: where its second ring starts.
    struct Score {
      int32_t crossed = 0;  // rings whose sides meet elsewhere
      Wide area = -1;       // -1: no reading
      int32_t jumps = 0;
    };
    auto better = [](const Score& a, const Score& b) {
      if (b.area < 0) return true;
      if (a.crossed != b.crossed) return a.crossed < b.crossed;
      return a.area < b.area || (a.area == b.area && a.jumps >= b.jumps);
    };
    std::vector<Score> best(static_cast<size_t>(n));
    std::vector<int32_t> follow(static_cast<size_t>(n), -1);
    const POINT* p = s_.points + b_;
    // swept[k]: the doubled area swept by the steps up to entry k, so that
    // a ring's doubled area is the difference at its ends.
    std::vector<Wide> swept(static_cast<size_t>(n), 0);
    for (int32_t k = 1; k < n; ++k)
      swept[static_cast<size_t>(k)] =
          swept[static_cast<size_t>(k) - 1] + cross(p[k - 1].x, p[k - 1].y, p[k].x, p[k].y);
    for (int32_t i = n - 1; i >= 0; --i) {
      if (ring[static_cast<size_t>(i)] == 0) continue;
      const int32_t c = next[static_cast<size_t>(i)];
      Wide own = swept[static_cast<size_t>(c)] - swept[static_cast<size_t>(i)];
      if (own < 0) own = -own;
      const int32_t crossed = ring[static_cast<size_t>(i)] == 2 ? 1 : 0;
      if (c == n - 1) {
        best[static_cast<size_t>(i)] = Score{crossed, own, 0};
        continue;
      }
      const Score& shared = best[static_cast<size_t>(c)];
      const Score& jumped = best[static_cast<size_t>(c) + 1];
      if (jumped.area >= 0 && better(Score{jumped.crossed, jumped.area, jumped.jumps + 1}, shared)) {
        best[static_cast<size_t>(i)] = Score{crossed + jumped.crossed, own + jumped.area, jumped.jumps + 1};
        follow[static_cast<size_t>(i)] = c + 1;
      } else if (shared.area >= 0) {
        best[static_cast<size_t>(i)] = Score{crossed + shared.crossed, own + shared.area, shared.jumps};
        follow[static_cast<size_t>(i)] = c;
      }
    }
    std::vector<std::pair<int32_t, int32_t>> rings;
    if (best[0].area < 0) return rings;
    for (int32_t i = 0; i >= 0; i = follow[static_cast<size_t>(i)])
      rings.emplace_back(b_ + i, b_ + next[static_cast<size_t>(i)]);
    return rings;
  }

  const FgShape& s_;
  int32_t b_, e_;
  std::vector<std::pair<int32_t, int32_t>> runs_;  // first and last entry
};

// The size by which a part's outer ring is chosen: the exact doubled area,
// and between rings of equal area the least vertex (x, then y), so that the
// choice never depends on the order of the rings, where each starts or its
// direction.
struct RingSize {
  Wide twice = 0;  // absolute
  POINT least{};
};

RingSize sizeOf(const POINT* first, const POINT* last) {
  RingSize r;
  r.least = *first;
  for (const POINT* q = first; q < last; ++q) {
    r.twice += cross(q[0].x, q[0].y, q[1].x, q[1].y);
    if (q->x < r.least.x || (q->x == r.least.x && q->y < r.least.y)) r.least = *q;
  }
  if (r.twice < 0) r.twice = -r.twice;
  return r;
}

bool larger(const RingSize& a, const RingSize& b) {
  if (a.twice != b.twice) return a.twice > b.twice;
  return a.least.x != b.least.x ? a.least.x < b.least.x : a.least.y < b.least.y;
}

// Orients the ring first .. last of the buffer; gives its (new) signed area.
double orient(RingBuffer& out, size_t first, size_t last, bool counterclockwise) {
  const double a = out.area(first, last);
  if ((counterclockwise && a < 0.0) || (!counterclockwise && a > 0.0)) {
    if (last - first >= 2) out.reverse(first + 1, last - 1);
    return -a;
  }
  return a;
}

// Writes a part's loops to out. Orienting: the largest loop is the outer
// ring, counterclockwise. A loop inside it is an island, clockwise; a loop
// that shares a point with another loop and lies outside it is an area of its
// own, counterclockwise (the sweep and the rebuild join it to the outer ring
// where they share a side or make it a part of its own where they touch). A
// loop that shares no point is clockwise: inside it is an island, outside it
// is loose either way. Loops without area stay for the sweep to judge, as
// they are.
int placeLoops(RingBuffer& rings, const std::vector<Loop>& loops, bool orienting, RingBuffer& out,
               double& total) {
  if (!orienting) {
    for (size_t i = 0; i < rings.size(); ++i) out.appendFrom(rings, i);
    return FG_SUCCESS;
  }
  // Loops sharing a point with another loop of the part.
  std::vector<uint8_t> meets(loops.size(), 0);
  {
    PointTable<int32_t> holder(rings.size(), -1);
    for (size_t r = 0; r < loops.size(); ++r) {
      for (size_t i = loops[r].first; i < loops[r].last; ++i) {
        int32_t& h = holder.at(rings.points[i]);
        if (h >= 0 && h != static_cast<int32_t>(r)) meets[r] = meets[static_cast<size_t>(h)] = 1;
        h = static_cast<int32_t>(r);
      }
    }
  }
  std::vector<double> areas(loops.size());
  size_t outer = 0;
  RingSize most;
  for (size_t r = 0; r < loops.size(); ++r) {
    areas[r] = rings.area(loops[r].first, loops[r].last);
    const RingSize size = sizeOf(&rings.points[loops[r].first], &rings.points[loops[r].last]);
    if (r == 0 || larger(size, most)) {
      most = size;
      outer = r;
    }
  }
  if (most.twice == 0) return FG_RING_WITHOUT_AREA;
  const Loop& o = loops[outer];
  total += orient(rings, o.first, o.last, true);
  const POINT* of = &rings.points[o.first];
  const POINT* ol = &rings.points[o.last];
  const ENVELOPE outerBox = rings.box(o.first, o.last);
  auto copy = [&](const Loop& l) {
    for (size_t i = l.first; i <= l.last; ++i) out.appendFrom(rings, i);
  };
  copy(o);
  for (size_t r = 0; r < loops.size(); ++r) {
    if (r == outer) continue;
    const Loop& l = loops[r];
    if (areas[r] != 0.0) {
      const bool inside =
          meets[r] == 0 || (boxHolds(outerBox, rings.box(l.first, l.last)) &&
                            ringInside(&rings.points[l.first], &rings.points[l.last],
                                       [&](const HalfPoint& q) { return placeInPoints(q, of, ol); }));
      total += orient(rings, l.first, l.last, !inside);
    }
    copy(l);
  }
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

void FgsReversePoints(POINT* first, POINT* last) {
  if (first != nullptr && last != nullptr && first < last) std::reverse(first, last + 1);
}

void FgsReverseValues(int32_t* first, int32_t* last) {
  if (first != nullptr && last != nullptr && first < last) std::reverse(first, last + 1);
}

int FgsOrientRing(FgShape* shape, POINT* first, POINT* last, int counterclockwise) {
  if (shape == nullptr || first == nullptr || last == nullptr) return FG_NULL_POINTER;
  if (first < shape->points || last < first || last >= shape->points + shape->num_points)
    return FG_INVALID_PARAM;
  const double a = FgsShellArea(first, last);
  if (a == 0.0) return FG_RING_WITHOUT_AREA;
  double signedArea = a;
  if ((counterclockwise != 0 && a < 0.0) || (counterclockwise == 0 && a > 0.0)) {
    // The ring's first and closing points stay; the points between turn.
    const ptrdiff_t i = first - shape->points;
    const ptrdiff_t j = last - shape->points;
    FgsReversePoints(first + 1, last - 1);
    if (shape->zvals != nullptr) FgsReverseValues(shape->zvals + i + 1, shape->zvals + j - 1);
    if (shape->mvals != nullptr) FgsReverseValues(shape->mvals + i + 1, shape->mvals + j - 1);
    signedArea = -a;
  }
  shape->area += signedArea;
  return FG_SUCCESS;
}

namespace {
int splitRings(FgShape* shape, int mode);
}

int FgsSplitRings(FgShape* shape, int mode) {
  try {
    return splitRings(shape, mode);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"

namespace {

// The stretches of the part b .. e between its ring markers, each a closed
// ring of at least three steps; empty when the part holds no marker.
std::vector<std::pair<int32_t, int32_t>> markedRings(const FgShape& s, int32_t b, int32_t e) {
  std::vector<std::pair<int32_t, int32_t>> rings;
  for (int32_t f = b, i = b; i <= e + 1; ++i) {
    if (i <= e && !isMarker(s.points[i])) continue;
    if (i > e && rings.empty()) break;
    rings.emplace_back(f, i - 1);
    f = i + 1;
  }
  return rings;
}

bool closedRing(const FgShape& s, const std::pair<int32_t, int32_t>& r) {
  return r.second - r.first >= 3 && s.points[r.first].x == s.points[r.second].x &&
         s.points[r.first].y == s.points[r.second].y;
}

// Removes the ring markers of every part where they do not stand between
// closed rings: such a part is read as though it had none.
void dropStrayMarkers(FgShape& s) {
  int32_t to = 0;
  for (int32_t b = 0, i = 0; i <= s.num_points; ++i) {
    if (i < s.num_points && !isSep(s.points[i])) continue;
    const auto rings = markedRings(s, b, i - 1);
    const bool keep =
        std::all_of(rings.begin(), rings.end(), [&](const auto& r) { return closedRing(s, r); });
    for (int32_t k = b; k <= i && k < s.num_points; ++k) {
      if (!keep && isMarker(s.points[k])) continue;
      s.points[to] = s.points[k];
      if (s.zvals != nullptr) s.zvals[to] = s.zvals[k];
      if (s.mvals != nullptr) s.mvals[to] = s.mvals[k];
      ++to;
    }
    b = i + 1;
  }
  s.num_points = to;
}

int splitRings(FgShape* shape, int mode) {
  if (shape == nullptr || shape->points == nullptr) return FG_NULL_POINTER;
  if (shape->num_points < 1 || shape->num_points > shape->capacity) return FG_RING_NOT_CLOSED;
  const bool orienting = mode == FGS_SPLIT_ORIENTING;
  FgShape& s = *shape;
  dropStrayMarkers(s);

  // Parts.
  std::vector<std::pair<int32_t, int32_t>> parts;
  for (int32_t b = 0, i = 0; i <= s.num_points; ++i) {
    if (i == s.num_points || isSep(s.points[i])) {
      parts.emplace_back(b, i - 1);
      b = i + 1;
    }
  }

  RingBuffer out(s);
  double total = 0.0;
  for (size_t pi = 0; pi < parts.size(); ++pi) {
    const auto [b, e] = parts[pi];
    if (e - b < 1) return FG_RING_NOT_CLOSED;
    if (const auto marked = markedRings(s, b, e); !marked.empty()) {
      // The rings as written, each read into loops on its own.
      RingBuffer rings(s);
      std::vector<Loop> loops;
      for (const auto& [first, last] : marked) {
        if (const int rc = PartSplitter(s, first, last).loopsOf(rings, loops); rc != FG_SUCCESS) return rc;
      }
      if (const int rc = placeLoops(rings, loops, orienting, out, total); rc != FG_SUCCESS) return rc;
      if (pi + 1 < parts.size()) out.appendMark(POINT{-1, 0}, 0, -1);
      continue;
    }
    PartSplitter splitter(s, b, e);
    std::vector<std::pair<int32_t, int32_t>> plain;
    if (splitter.plainRings(plain)) {
      if (plain.size() == 1 && parts.size() == 1) {
        // A single ring: only its direction may change.
        s.area = 0.0;
        return orienting ? FgsOrientRing(shape, s.points + b, s.points + e, 1) : FG_SUCCESS;
      }
      if (!orienting) {
        for (int32_t i = b; i <= e; ++i) out.append(s, i);
      } else {
        // The largest ring is the outer one; the others are islands.
        size_t outer = 0;
        RingSize most = sizeOf(s.points + plain[0].first, s.points + plain[0].second);
        for (size_t r = 1; r < plain.size(); ++r) {
          const RingSize size = sizeOf(s.points + plain[r].first, s.points + plain[r].second);
          if (larger(size, most)) {
            most = size;
            outer = r;
          }
        }
        if (most.twice == 0) return FG_RING_WITHOUT_AREA;
        for (size_t k = 0; k < plain.size(); ++k) {
          const size_t r = k == 0 ? outer : (k <= outer ? k - 1 : k);
          const size_t start = out.size();
          for (int32_t i = plain[r].first; i <= plain[r].second; ++i) out.append(s, i);
          if (out.area(start, out.size() - 1) != 0.0) total += orient(out, start, out.size() - 1, r == outer);
        }
      }
    } else {
      RingBuffer rings(s);
      std::vector<Loop> loops;
      if (const int rc = splitter.loopsOf(rings, loops); rc != FG_SUCCESS) return rc;
      if (const int rc = placeLoops(rings, loops, orienting, out, total); rc != FG_SUCCESS) return rc;
    }
    if (pi + 1 < parts.size()) out.appendMark(POINT{-1, 0}, 0, -1);
  }
  if (const int rc = writeBack(s, out); rc != FG_SUCCESS) return rc;
  s.area = orienting ? total : 0.0;
  return FG_SUCCESS;
}

}  // namespace
