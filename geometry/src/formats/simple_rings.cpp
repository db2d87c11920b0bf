// An area part's rings cut where they touch themselves (simple_rings.h).
//
// A first pass over the part finds whether any ring passes a point twice
// (one open-addressed table of points and the latest entry holding each; a
// long part's table of last copies, which finds its ring ends, answers
// at once when it holds as many points as the part has entries less its
// rings' closing copies); most parts do not, and nothing more is done for
// them. Otherwise every ring
// of the part is walked with a stack of entries and a table from point to
// stack place: an entry whose point is already on the stack closes the loop
// from that place to the top, which is taken off (the place itself stays:
// the loop's vertex still belongs to what encloses it). The ring's closing
// entry closes the last loop, the rest of the ring with its own start.
// Loops are sorted into outer rings and islands by the sign of their area;
// islands are given to outer rings by an exact point-in-ring test in
// doubled coordinates (a point of the island off the outer ring's boundary:
// a vertex, else the middle of a side).

#include "geometry/simple_rings.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "shape/shape_internal.h"

namespace vak::geometry {
namespace {

using detail::PointIndex;
using detail::ringEnd;

constexpr int32_t kIndexThreshold = 1000;  // parts longer than this find ring ends through a hash index

uint64_t keyOf(const POINT& p) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32) | static_cast<uint32_t>(p.y);
}

// Points of a range and the latest entry seen holding each.
class LatestEntries {
 public:
  explicit LatestEntries(size_t n) {
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    keys_.assign(size, 0);
    entries_.assign(size, -1);
    mask_ = size - 1;
  }
  // The entry that held `key` before (-1: none); `entry` holds it now.
  int32_t replace(uint64_t key, int32_t entry) {
    uint64_t slot = ((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull >> 17) & mask_;
    while (entries_[slot] >= 0 && keys_[slot] != key) slot = (slot + 1) & mask_;
    const int32_t before = entries_[slot];
    keys_[slot] = key;
    entries_[slot] = entry;
    return before;
  }

 private:
  std::vector<uint64_t> keys_;
  std::vector<int32_t> entries_;
  uint64_t mask_ = 0;
};

struct Ring {
  int32_t first;
  int32_t last;  // the closing entry
};

// The part's rings as the shape routines read them; false when one does not
// close or has fewer than four entries. `simple` is set when the hash index
// of a long part shows that the part holds no point twice but the rings'
// closing copies (nothing else need be looked at then).
bool readRings(const FgShape& s, int32_t first, int32_t last, std::vector<Ring>& rings, bool& simple) {
  PointIndex index;
  const bool indexed = last - first > kIndexThreshold && index.build(&s, first, last);
  for (int32_t i = first; i <= last;) {
    const int32_t j = ringEnd(&s, i, last, indexed ? &index : nullptr);
    if (j - i < 3) return false;
    rings.push_back({i, j});
    i = j + 1;
  }
  if (indexed) {
    const auto points = static_cast<size_t>(
        std::count_if(index.last.begin(), index.last.end(), [](int32_t e) { return e >= 0; }));
    simple = points + rings.size() == static_cast<size_t>(last - first + 1);
  }
  return !rings.empty();
}

// Whether some ring holds a point at two of its entries (its closing entry
// aside).
bool touchesItself(const FgShape& s, int32_t first, int32_t last, const std::vector<Ring>& rings) {
  LatestEntries latest(static_cast<size_t>(last - first + 1));
  for (const Ring& r : rings)
    for (int32_t k = r.first; k < r.last; ++k)
      if (latest.replace(keyOf(s.points[k]), k) >= r.first) return true;
  return false;
}

// A loop: its entries in order, closed (the last holds the first's point).
struct Loop {
  std::vector<int32_t> entries;
  __int128 area2 = 0;  // twice the signed area
  bool main = false;   // the rest of a ring, which keeps the ring's start
};

__int128 doubledArea(const FgShape& s, const std::vector<int32_t>& e) {
  __int128 sum = 0;
  for (size_t i = 0; i + 1 < e.size(); ++i) {
    const POINT& a = s.points[e[i]];
    const POINT& b = s.points[e[i + 1]];
    sum += static_cast<__int128>(a.x) * b.y - static_cast<__int128>(b.x) * a.y;
  }
  return sum;
}

// Cuts one ring into loops (appended to `loops`); false when a loop has
// fewer than four entries (a spike or a repeated entry).
bool cutRing(const FgShape& s, const Ring& r, std::vector<Loop>& loops) {
  std::vector<int32_t> stack;
  std::unordered_map<uint64_t, size_t> place;
  for (int32_t k = r.first; k <= r.last; ++k) {
    const uint64_t key = keyOf(s.points[k]);
    const auto hit = place.find(key);
    if (hit == place.end()) {
      place.emplace(key, stack.size());
      stack.push_back(k);
      continue;
    }
    const size_t at = hit->second;
    if (stack.size() - at < 3) return false;
    Loop loop;
    loop.entries.assign(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
    loop.entries.push_back(k);
    loop.main = k == r.last;
    for (size_t t = at + 1; t < stack.size(); ++t) place.erase(keyOf(s.points[stack[t]]));
    stack.resize(at + 1);
    loops.push_back(std::move(loop));
  }
  return true;
}

// A cut loop starts at the vertex where it closed, which the ring around it
// holds too; it is started again at its first vertex that nothing else in the
// part holds, so that a reader finding a ring's end by the last copy of its
// start reads it back as it is. The loop's own entries (all but its first)
// are kept; the new start is written twice.
void startAtOwnVertex(Loop& loop, const std::unordered_map<uint64_t, int32_t>& uses, const FgShape& s) {
  std::vector<int32_t>& e = loop.entries;
  for (size_t t = 1; t + 1 < e.size(); ++t) {
    if (uses.at(keyOf(s.points[e[t]])) != 1) continue;
    std::vector<int32_t> turned(e.begin() + static_cast<std::ptrdiff_t>(t), e.end());
    turned.insert(turned.end(), e.begin() + 1, e.begin() + static_cast<std::ptrdiff_t>(t) + 1);
    e = std::move(turned);
    return;
  }
}

enum class Where { kInside, kOutside, kOnBoundary };

// Where the point t (in doubled coordinates) lies against the ring `e`:
// crossing parity of the ray toward increasing x, exact in 128 bits.
Where locate(const FgShape& s, const std::vector<int32_t>& e, int64_t tx, int64_t ty) {
  bool inside = false;
  for (size_t i = 0; i + 1 < e.size(); ++i) {
    const int64_t px = 2 * int64_t{s.points[e[i]].x}, py = 2 * int64_t{s.points[e[i]].y};
    const int64_t qx = 2 * int64_t{s.points[e[i + 1]].x}, qy = 2 * int64_t{s.points[e[i + 1]].y};
    const __int128 cross =
        static_cast<__int128>(qx - px) * (ty - py) - static_cast<__int128>(qy - py) * (tx - px);
    if (cross == 0 && tx >= std::min(px, qx) && tx <= std::max(px, qx) && ty >= std::min(py, qy) &&
        ty <= std::max(py, qy))
      return Where::kOnBoundary;
    if ((py > ty) != (qy > ty) && (cross > 0) == (qy > py)) inside = !inside;
  }
  return inside ? Where::kInside : Where::kOutside;
}

// Whether the outer ring holds the island: a point of the island off the
// outer ring's boundary decides (islands and outer rings meet at vertices
// only, so a vertex or the middle of a side of the island is one).
bool holds(const FgShape& s, const std::vector<int32_t>& outer, const std::vector<int32_t>& island) {
  for (size_t i = 0; i + 1 < island.size(); ++i) {
    const POINT& p = s.points[island[i]];
    const Where w = locate(s, outer, 2 * int64_t{p.x}, 2 * int64_t{p.y});
    if (w != Where::kOnBoundary) return w == Where::kInside;
  }
  for (size_t i = 0; i + 1 < island.size(); ++i) {
    const POINT& p = s.points[island[i]];
    const POINT& q = s.points[island[i + 1]];
    const Where w = locate(s, outer, int64_t{p.x} + q.x, int64_t{p.y} + q.y);
    if (w != Where::kOnBoundary) return w == Where::kInside;
  }
  return false;
}

SimpleRing runsOf(const std::vector<int32_t>& entries) {
  SimpleRing runs;
  for (const int32_t e : entries) {
    if (!runs.empty() && runs.back().first + runs.back().count == e) {
      ++runs.back().count;
    } else {
      runs.push_back({e, 1});
    }
  }
  return runs;
}

}  // namespace

SimpleRings simplePolygons(const FgShape& shape, int32_t first, int32_t last,
                           std::vector<SimplePolygon>& out) {
  out.clear();
  if (shape.points == nullptr || first < 0 || last < first || last >= shape.num_points ||
      shape.num_points > shape.capacity)
    return SimpleRings::kUnreadable;
  std::vector<Ring> rings;
  bool simple = false;
  if (!readRings(shape, first, last, rings, simple)) return SimpleRings::kUnreadable;
  if (simple || !touchesItself(shape, first, last, rings)) return SimpleRings::kUnchanged;

  std::vector<Loop> loops;
  size_t firstRingLoops = 0;
  for (const Ring& r : rings) {
    if (!cutRing(shape, r, loops)) return SimpleRings::kUnreadable;
    if (firstRingLoops == 0) firstRingLoops = loops.size();
  }
  std::unordered_map<uint64_t, int32_t> uses;  // entries holding each point, closing entries aside
  for (const Ring& r : rings)
    for (int32_t k = r.first; k < r.last; ++k) ++uses[keyOf(shape.points[k])];
  __int128 outward = 0;  // the area of the part's outer boundary: its sign is the outer rings' turn
  for (size_t i = 0; i < loops.size(); ++i) {
    Loop& loop = loops[i];
    loop.area2 = doubledArea(shape, loop.entries);
    if (loop.area2 == 0) return SimpleRings::kUnreadable;
    if (i < firstRingLoops &&
        (loop.area2 < 0 ? -loop.area2 : loop.area2) > (outward < 0 ? -outward : outward))
      outward = loop.area2;
    if (!loop.main) startAtOwnVertex(loop, uses, shape);
  }

  std::vector<size_t> outers, islands;
  for (size_t i = 0; i < loops.size(); ++i)
    ((loops[i].area2 > 0) == (outward > 0) ? outers : islands).push_back(i);
  const auto size = [&](size_t i) { return loops[i].area2 < 0 ? -loops[i].area2 : loops[i].area2; };
  std::stable_sort(outers.begin(), outers.end(), [&](size_t a, size_t b) { return size(a) > size(b); });
  std::vector<std::vector<size_t>> held(outers.size());
  for (const size_t island : islands) {
    size_t owner = 0;  // none holds it (no verified part): the largest takes it
    for (size_t k = outers.size(); k-- > 1;) {
      if (size(outers[k]) > size(island) && holds(shape, loops[outers[k]].entries, loops[island].entries)) {
        owner = k;
        break;
      }
    }
    held[owner].push_back(island);
  }
  for (size_t k = 0; k < outers.size(); ++k) {
    SimplePolygon polygon;
    polygon.rings.push_back(runsOf(loops[outers[k]].entries));
    for (const size_t island : held[k]) polygon.rings.push_back(runsOf(loops[island].entries));
    out.push_back(std::move(polygon));
  }
  return SimpleRings::kSplit;
}

}  // namespace vak::geometry
