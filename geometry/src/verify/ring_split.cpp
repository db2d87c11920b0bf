// Cutting area parts at their repeated points (FgsSplitRings).
//
// Per part, every occurrence of a point that occurs more than once is an
// entry. Entries are paired like brackets, scanning backward from the last:
// each entry pairs with the nearest earlier unpaired entry of the same point
// inside the current scope, never with its direct neighbour in the array (a
// vertical step). At the top level the pairs are the part's rings, one after
// another or chained (a ring that closes where the next one starts), read as
// a whole (topLevel below); inside a
// pair with at least two entries between its ends the scan goes one level
// deeper, and an entry without a partner there is passed over (the ring
// simply passes through that point). Every pair makes a ring: its opening
// point, then the points up to its closing point, jumping over each pair
// nested directly inside from its opening to its closing entry.
//
// Scopes are kept on an explicit stack (nesting depth is bounded only by the
// input) and the output grows as needed: a part can produce up to about
// twice its points, one per pair more than it holds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "geometry/measure.h"
#include "geometry/rings.h"
#include "verify/ring_buffer.h"

using vak::geometry::detail::RingBuffer;
using vak::geometry::detail::writeBack;

namespace {

bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }
bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

struct Pair {
  size_t open;  // entry positions
  size_t close;
  std::vector<size_t> children;  // pairs nested directly inside, by entry position
};

class PartSplitter {
 public:
  PartSplitter(const FgShape& s, int32_t b, int32_t e) : s_(s), b_(b), e_(e) {}

  // Finds the entries and pairs them; FG_RING_NOT_CLOSED when they do not
  // form rings.
  int pair() {
    findEntries();
    if (entries_.size() < 2 || entries_.front() != b_ || entries_.back() != e_) return FG_RING_NOT_CLOSED;
    paired_.assign(entries_.size(), false);
    std::vector<std::pair<size_t, size_t>> top;
    if (!topLevel(top)) return FG_RING_NOT_CLOSED;
    for (const auto& [m, t] : top) {
      const size_t id = addPair(m, t, kNone);
      if (t - m - 1 >= 2) scanNested(m + 1, t - 1, id);
    }
    return FG_SUCCESS;
  }

  bool onlyClosure() const { return entries_.size() == 2; }

  // Appends every ring (in the order of their opening points) to out and
  // records its range.
  void writeRings(RingBuffer& out, std::vector<std::pair<size_t, size_t>>& ranges) const {
    std::vector<size_t> order(pairs_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      return pairs_[x].open != pairs_[y].open ? pairs_[x].open < pairs_[y].open
                                              : pairs_[x].close < pairs_[y].close;
    });
    for (const size_t id : order) {
      const Pair& p = pairs_[id];
      std::vector<size_t> kids = p.children;
      std::sort(kids.begin(), kids.end(),
                [&](size_t x, size_t y) { return pairs_[x].open < pairs_[y].open; });
      const size_t start = out.size();
      size_t next = 0;
      const int32_t end = entries_[p.close];
      for (int32_t i = entries_[p.open]; i <= end;) {
        out.append(s_, i);
        if (next < kids.size() && entries_[pairs_[kids[next]].open] == i) {
          i = entries_[pairs_[kids[next]].close] + 1;
          ++next;
        } else {
          ++i;
        }
      }
      ranges.emplace_back(start, out.size() - 1);
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The entries are the positions of points the part holds more than once,
  // in array order; prevSame_ links each to the earlier entry of its point.
  // Points are counted in an open-addressed table (one pass to count, one
  // to list), so nothing is sorted.
  void findEntries() {
    const POINT* pts = s_.points;
    const size_t n = static_cast<size_t>(e_ - b_ + 1);
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    struct Slot {
      uint64_t key;
      uint32_t count;  // 0: empty
      size_t last;     // the latest entry of the point so far
    };
    std::vector<Slot> table(cap, Slot{0, 0, kNone});
    auto slotOf = [&](const POINT& p) -> Slot& {
      const uint64_t key = (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y);
      size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (cap - 1);
      while (table[i].count != 0 && table[i].key != key) i = (i + 1) & (cap - 1);
      table[i].key = key;
      return table[i];
    };
    for (int32_t i = b_; i <= e_; ++i) ++slotOf(pts[i]).count;
    prevSame_.clear();
    for (int32_t i = b_; i <= e_; ++i) {
      Slot& sl = slotOf(pts[i]);
      if (sl.count < 2) continue;
      prevSame_.push_back(sl.last);
      sl.last = entries_.size();
      entries_.push_back(i);
    }
  }

  // The nearest earlier unpaired entry of the same point at or above lo that
  // is not the array neighbour of entry k.
  size_t partner(size_t k, size_t lo) const {
    for (size_t m = prevSame_[k]; m != kNone && m >= lo; m = prevSame_[m]) {
      if (!paired_[m] && entries_[k] - entries_[m] > 1) return m;
      if (m == 0) break;
    }
    return kNone;
  }

  // The part's rings at the top level, as pairs of entries: the first ring
  // opens at the part's first point, each later one opens where the one
  // before closes (chained) or right after it (a jump), and the last closes
  // at the part's last point. A ring closes at a later entry of its opening
  // point that is not its array neighbour. Several readings may close; the
  // one taken leaves the fewest doubled sides (a step whose two points the
  // part also joins by another step: reading a jump between two rings as a
  // side makes a spike there and back), then makes the fewest jumps (a step
  // is a side unless the rings cannot close otherwise); among equals a ring
  // closes at its nearest copy, and a ring chains on rather than jumping
  // unless the jump is a vertical step. The reading is found from the end
  // backward in one pass over the entries, so it depends neither on where
  // the part's rings start nor on their order (a ring that closes where the
  // next one starts, at a point a third ring also passes, is read whole).
  bool topLevel(std::vector<std::pair<size_t, size_t>>& top) const {
    const size_t n = entries_.size();
    // A cost: the jumps, less 2^31 for each jump over a doubled side (there
    // are fewer than 2^31 jumps, so a doubled side outweighs them all, and
    // the cost stays above -2^62).
    constexpr int64_t kNever = INT64_MAX;
    constexpr int64_t kDoubled = int64_t{1} << 31;
    const std::vector<bool> doubled = doubledJumps();
    std::vector<size_t> nextSame(n, kNone);
    for (size_t k = 0; k < n; ++k)
      if (prevSame_[k] != kNone) nextSame[prevSame_[k]] = k;
    // best[k]: the least cost from a ring opening at entry k to the part's
    // end; closeAt[k] the entry that ring closes at. after[j]: the least
    // cost after a ring closing at j; chain[j] whether the next ring opens
    // at j. least[j]/leastAt[j]: the least of after over j and the later
    // entries of its point, and the nearest entry giving it.
    std::vector<int64_t> best(n, kNever), after(n, kNever), least(n, kNever);
    std::vector<size_t> closeAt(n, kNone), leastAt(n, kNone);
    std::vector<bool> chain(n, false);
    for (size_t k = n; k-- > 0;) {
      size_t j = nextSame[k];
      if (j != kNone && entries_[j] - entries_[k] == 1) j = nextSame[j];
      if (j != kNone) {
        best[k] = least[j];
        closeAt[k] = leastAt[j];
      }
      if (k == n - 1) {
        after[k] = 0;
      } else {
        const bool adjacent = entries_[k + 1] == entries_[k] + 1;
        const int64_t jump =
            adjacent && best[k + 1] != kNever ? best[k + 1] + 1 - (doubled[k] ? kDoubled : 0) : kNever;
        const bool vertical = adjacent && same(s_.points[entries_[k]], s_.points[entries_[k + 1]]);
        if (best[k] < jump || (best[k] == jump && best[k] != kNever && !vertical)) {
          after[k] = best[k];
          chain[k] = true;
        } else {
          after[k] = jump;
        }
      }
      least[k] = after[k];
      leastAt[k] = k;
      const size_t later = nextSame[k];
      if (later != kNone && least[later] < least[k]) {
        least[k] = least[later];
        leastAt[k] = leastAt[later];
      }
    }
    if (best[0] == kNever) return false;
    for (size_t k = 0;;) {
      const size_t j = closeAt[k];
      top.emplace_back(k, j);
      if (j == n - 1) return true;
      k = chain[j] ? j : j + 1;
    }
  }

  // For each entry followed by an entry at the next point of the part (a
  // step a jump may take): whether another step of the part joins the same
  // two points (either way). Those steps go into an open-addressed table;
  // one pass over the part's steps counts them.
  std::vector<bool> doubledJumps() const {
    const size_t n = entries_.size();
    std::vector<bool> doubled(n, false);
    std::vector<size_t> at;
    for (size_t k = 0; k + 1 < n; ++k)
      if (entries_[k + 1] == entries_[k] + 1) at.push_back(k);
    if (at.empty()) return doubled;
    using Key = std::pair<uint64_t, uint64_t>;
    auto keyOf = [&](int32_t i) {
      const POINT& p = s_.points[i];
      const POINT& q = s_.points[i + 1];
      const uint64_t a = (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y);
      const uint64_t b = (uint64_t{static_cast<uint32_t>(q.x)} << 32) | static_cast<uint32_t>(q.y);
      return Key{std::min(a, b), std::max(a, b)};
    };
    size_t cap = 16;
    while (cap < 2 * at.size()) cap *= 2;
    struct Slot {
      Key key;
      bool used;
      uint32_t count;
    };
    std::vector<Slot> table(cap, Slot{{0, 0}, false, 0});
    auto find = [&](const Key& key) -> Slot& {
      size_t i = static_cast<size_t>(
                     ((key.first * 0x9E3779B97F4A7C15ull) ^ key.second) * 0xC2B2AE3D27D4EB4Full >> 20) &
                 (cap - 1);
      while (table[i].used && table[i].key != key) i = (i + 1) & (cap - 1);
      return table[i];
    };
    for (const size_t k : at) {
      const Key key = keyOf(entries_[k]);
      Slot& sl = find(key);
      sl.key = key;
      sl.used = true;
    }
    for (int32_t i = b_; i < e_; ++i) {
      Slot& sl = find(keyOf(i));
      if (sl.used) ++sl.count;
    }
    for (const size_t k : at) doubled[k] = find(keyOf(entries_[k])).count >= 2;
    return doubled;
  }

  size_t addPair(size_t open, size_t close, size_t parent) {
    paired_[open] = paired_[close] = true;
    pairs_.push_back(Pair{open, close, {}});
    const size_t id = pairs_.size() - 1;
    if (parent != kNone) pairs_[parent].children.push_back(id);
    return id;
  }

  void scanNested(size_t lo, size_t hi, size_t parent) {
    struct Scope {
      size_t lo, hi, parent;
    };
    std::vector<Scope> stack{{lo, hi, parent}};
    while (!stack.empty()) {
      const Scope sc = stack.back();
      stack.pop_back();
      for (size_t k = sc.hi + 1; k-- > sc.lo;) {
        if (paired_[k]) continue;
        const size_t m = partner(k, sc.lo);
        if (m == kNone) continue;  // passed over: the ring goes through this point
        const size_t id = addPair(m, k, sc.parent);
        if (k - m - 1 >= 2) stack.push_back(Scope{m + 1, k - 1, id});
        k = m;  // the loop's decrement continues below the pair
      }
    }
  }

  const FgShape& s_;
  int32_t b_, e_;
  std::vector<int32_t> entries_;  // array indexes, ascending
  std::vector<size_t> prevSame_;
  std::vector<bool> paired_;
  std::vector<Pair> pairs_;
};

// Orients the ring first .. last of the buffer; gives its (new) signed area.
double orient(RingBuffer& out, size_t first, size_t last, bool counterclockwise) {
  const double a = out.area(first, last);
  if ((counterclockwise && a < 0.0) || (!counterclockwise && a > 0.0)) {
    if (last - first >= 2) out.reverse(first + 1, last - 1);
    return -a;
  }
  return a;
}

bool sameBox(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx == b.minx && a.miny == b.miny && a.maxx == b.maxx && a.maxy == b.maxy;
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

int splitRings(FgShape* shape, int mode) {
  if (shape == nullptr || shape->points == nullptr) return FG_NULL_POINTER;
  if (shape->num_points < 1 || shape->num_points > shape->capacity) return FG_RING_NOT_CLOSED;
  const bool orienting = mode == FGS_SPLIT_ORIENTING;
  FgShape& s = *shape;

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
    PartSplitter splitter(s, b, e);
    if (const int rc = splitter.pair(); rc != FG_SUCCESS) return rc;

    if (splitter.onlyClosure()) {
      if (parts.size() == 1) {
        // A single ring: only its direction may change.
        s.area = 0.0;
        return orienting ? FgsOrientRing(shape, s.points + b, s.points + e, 1) : FG_SUCCESS;
      }
      const size_t start = out.size();
      for (int32_t i = b; i <= e; ++i) out.append(s, i);
      if (orienting) {
        const double a = out.area(start, out.size() - 1);
        if (a == 0.0) return FG_RING_WITHOUT_AREA;
        total += orient(out, start, out.size() - 1, true);
      }
    } else {
      RingBuffer rings(s);
      std::vector<std::pair<size_t, size_t>> ranges;
      splitter.writeRings(rings, ranges);
      if (!orienting) {
        for (size_t i = 0; i < rings.size(); ++i) out.appendFrom(rings, i);
      } else {
        ENVELOPE partBox{s.points[b].x, s.points[b].y, s.points[b].x, s.points[b].y};
        for (int32_t i = b; i <= e; ++i) {
          partBox.minx = std::min(partBox.minx, s.points[i].x);
          partBox.miny = std::min(partBox.miny, s.points[i].y);
          partBox.maxx = std::max(partBox.maxx, s.points[i].x);
          partBox.maxy = std::max(partBox.maxy, s.points[i].y);
        }
        // The outer ring spans the part's box; every other ring is an island.
        std::vector<bool> done(ranges.size(), false);
        size_t outer = ranges.size();
        for (size_t r = 0; r < ranges.size() && outer == ranges.size(); ++r) {
          const auto [f, l] = ranges[r];
          if (!sameBox(rings.box(f, l), partBox)) continue;
          done[r] = true;
          if (rings.area(f, l) == 0.0) continue;  // dropped
          total += orient(rings, f, l, true);
          outer = r;
        }
        if (outer == ranges.size()) return FG_HOLE_OUTSIDE_SHELL;
        auto copy = [&](size_t r) {
          for (size_t i = ranges[r].first; i <= ranges[r].second; ++i) out.appendFrom(rings, i);
        };
        copy(outer);
        for (size_t r = 0; r < ranges.size(); ++r) {
          if (done[r]) continue;
          const auto [f, l] = ranges[r];
          if (rings.area(f, l) == 0.0) continue;  // dropped
          total += orient(rings, f, l, false);
          copy(r);
        }
      }
    }
    if (pi + 1 < parts.size()) out.appendMark(POINT{-1, 0}, 0, -1);
  }
  if (const int rc = writeBack(s, out); rc != FG_SUCCESS) return rc;
  s.area = orienting ? total : 0.0;
  return FG_SUCCESS;
}

}  // namespace
