// Snap rounding of the overlay's nodes.
//
// A crossing of two boundaries rarely lies on the integer grid; it is
// rounded to the nearest grid point, and that moves the two pieces that end
// there. Moved pieces may then run over a third segment or across a vertex
// they used to pass on the other side. Snap rounding makes the cut
// boundaries consistent again:
//
// - Every rounded crossing is a hot pixel: the unit square around a grid
//   point. Every piece that passes through a hot pixel (the closed square)
//   is cut at the pixel's centre, so everything near a rounded point goes
//   through it.
// - The pieces are then checked against each other. A piece end lying inside
//   another piece becomes a hot pixel as well; a proper crossing of two
//   pieces is rounded into a new hot pixel. The two steps repeat until no
//   piece crosses or ends inside another.
//
// The pieces that come out meet only at their end points or lie on each
// other end to end, so every face the graph traces is a valid ring on the
// integer grid. Each segment keeps its cut points as a path in walking
// order; the nodes handed to the half-edge builder follow that path.
// Input vertices that other boundaries reach exactly become node vertices,
// and their rings count as touched.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "overlay/overlay_internal.h"

namespace vak::geometry::overlay {

namespace {

using i128 = __int128;

bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

bool pointLess(const POINT& a, const POINT& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// Cross product of (b - a) and (c - a), exact.
i128 orient(const POINT& a, const POINT& b, const POINT& c) {
  return static_cast<i128>(int64_t{b.x} - a.x) * (int64_t{c.y} - a.y) -
         static_cast<i128>(int64_t{b.y} - a.y) * (int64_t{c.x} - a.x);
}

int sign(i128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// p strictly inside segment (a, b): collinear, in the box, not an end.
bool insideSegment(const POINT& a, const POINT& b, const POINT& p) {
  if (same(p, a) || same(p, b)) return false;
  if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x) || p.y < std::min(a.y, b.y) ||
      p.y > std::max(a.y, b.y))
    return false;
  return orient(a, b, p) == 0;
}

// Does segment (a, b) meet the closed unit square centred on h? In doubled
// coordinates relative to h the square is [-1, 1] x [-1, 1].
// With `corner_too` false a piece that meets the square at one corner only
// (the line through it grazes the corner) does not count.
bool passesPixel(const POINT& a, const POINT& b, const POINT& h, bool corner_too = true) {
  const int64_t ax = 2 * (int64_t{a.x} - h.x), ay = 2 * (int64_t{a.y} - h.y);
  const int64_t bx = 2 * (int64_t{b.x} - h.x), by = 2 * (int64_t{b.y} - h.y);
  if (std::min(ax, bx) > 1 || std::max(ax, bx) < -1 || std::min(ay, by) > 1 || std::max(ay, by) < -1)
    return false;
  const int64_t dx = bx - ax, dy = by - ay;
  int pos = 0, neg = 0;
  for (const auto& [cx, cy] : {std::pair<int64_t, int64_t>{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
    const i128 c = static_cast<i128>(dx) * (cy - ay) - static_cast<i128>(dy) * (cx - ax);
    if (c > 0)
      ++pos;
    else if (c < 0)
      ++neg;
  }
  if (!corner_too && (pos == 3 || neg == 3) && pos + neg == 3) return false;
  return pos != 4 && neg != 4;
}

i128 floorDiv(i128 n, i128 d) {  // d > 0
  i128 q = n / d;
  if ((n % d != 0) && (n < 0)) --q;
  return q;
}

// The proper crossing of (a, b) and (c, d), rounded half up to the grid.
POINT roundedCrossing(const POINT& a, const POINT& b, const POINT& c, const POINT& d) {
  const int64_t rx = int64_t{b.x} - a.x, ry = int64_t{b.y} - a.y;
  const int64_t sx = int64_t{d.x} - c.x, sy = int64_t{d.y} - c.y;
  i128 den = static_cast<i128>(rx) * sy - static_cast<i128>(ry) * sx;
  i128 num = static_cast<i128>(int64_t{c.x} - a.x) * sy - static_cast<i128>(int64_t{c.y} - a.y) * sx;
  if (den < 0) {
    den = -den;
    num = -num;
  }
  // coordinate = a + rx * num / den; rounded = floor((2 * (a * den + rx * num) + den) / (2 * den)).
  const i128 x = floorDiv(2 * (static_cast<i128>(a.x) * den + static_cast<i128>(rx) * num) + den, 2 * den);
  const i128 y = floorDiv(2 * (static_cast<i128>(a.y) * den + static_cast<i128>(ry) * num) + den, 2 * den);
  return POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

struct Segment {
  int area;
  int32_t index;  // of its first point in the area's array
  FgsStagedRing* ring;
  std::vector<POINT> path;  // its cut points in walking order, ends included; empty while uncut
};

struct Piece {
  uint32_t segment;
  POINT a, b;
  ENVELOPE box;
};

// An index of grid points (hot pixels or input vertices) for the question
// "which of them lie within half a unit of piece (a, b)". The points are
// kept sorted by x; a piece whose x range holds few of them scans that
// range. Where a range holds many (points stacked in a column, long pieces
// across dense parts), the points are also put in columns of 2^shift units
// of x, each sorted by y (built on first need): a piece asks each column its
// box spans for the y range the piece covers over that column (widened by a
// unit on either side), so it looks at the points along it rather than every
// point of its box. The column width follows the input's segment length, so
// a piece spans a few columns; one spanning more than kMaxColumns scans.
class PixelIndex {
 public:
  static constexpr int64_t kMaxColumns = 64;
  static constexpr ptrdiff_t kShortScan = 64;

  void reset(const std::vector<POINT>& sorted, int shift) {
    sorted_ = &sorted;
    shift_ = shift;
    keyed_.clear();
    built_ = false;
  }

  // Calls fn(p) for every indexed point p in the box of (a, b) that may lie
  // within half a unit of it (a superset; the caller tests each).
  template <typename Fn>
  void near(const POINT& a, const POINT& b, Fn&& fn) const {
    const int32_t minx = std::min(a.x, b.x), maxx = std::max(a.x, b.x);
    const int32_t miny = std::min(a.y, b.y), maxy = std::max(a.y, b.y);
    const int64_t c0 = column(minx), c1 = column(maxx);
    const auto first = std::lower_bound(sorted_->begin(), sorted_->end(), POINT{minx, INT32_MIN}, pointLess);
    const auto end = sorted_->end();
    const auto bound = end - first > kShortScan ? first + kShortScan : end;
    auto last = first;
    while (last != bound && last->x <= maxx) ++last;
    const bool shortRange = last == end || last->x > maxx;
    if (shortRange || c1 - c0 >= kMaxColumns) {
      for (auto it = first; it != end && it->x <= maxx; ++it)
        if (it->y >= miny && it->y <= maxy) fn(*it);
      return;
    }
    if (!built_) build();
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    for (int64_t c = c0; c <= c1; ++c) {
      // The column's share of the box, and the piece's y over it.
      const int64_t x0 = std::max<int64_t>(minx, c << shift_);
      const int64_t x1 = std::min<int64_t>(maxx, ((c + 1) << shift_) - 1);
      int64_t ylo = miny, yhi = maxy;
      if (dx != 0) {
        const double ya = a.y + dy * ((static_cast<double>(x0) - 1 - a.x) / dx);
        const double yb = a.y + dy * ((static_cast<double>(x1) + 1 - a.x) / dx);
        ylo = std::max<int64_t>(miny, static_cast<int64_t>(std::floor(std::min(ya, yb))) - 2);
        yhi = std::min<int64_t>(maxy, static_cast<int64_t>(std::ceil(std::max(ya, yb))) + 2);
        if (ylo > yhi) continue;
      }
      auto it = std::lower_bound(keyed_.begin(), keyed_.end(),
                                 Keyed{c, POINT{INT32_MIN, static_cast<int32_t>(ylo)}},
                                 [](const Keyed& e, const Keyed& k) {
                                   return e.column != k.column ? e.column < k.column : pointLessYX(e.p, k.p);
                                 });
      for (; it != keyed_.end() && it->column == c && it->p.y <= yhi; ++it)
        if (it->p.x >= minx && it->p.x <= maxx) fn(it->p);
    }
  }

 private:
  struct Keyed {
    int64_t column;
    POINT p;
  };
  static bool pointLessYX(const POINT& a, const POINT& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }
  int64_t column(int32_t x) const { return int64_t{x} >> shift_; }

  // The points sorted by x already come column by column: each column is
  // sorted by y on its own.
  void build() const {
    keyed_.reserve(sorted_->size());
    for (const POINT& p : *sorted_) keyed_.push_back(Keyed{column(p.x), p});
    for (size_t i = 0; i < keyed_.size();) {
      size_t j = i + 1;
      while (j < keyed_.size() && keyed_[j].column == keyed_[i].column) ++j;
      std::sort(keyed_.begin() + static_cast<ptrdiff_t>(i), keyed_.begin() + static_cast<ptrdiff_t>(j),
                [](const Keyed& a, const Keyed& b) { return pointLessYX(a.p, b.p); });
      i = j;
    }
    built_ = true;
  }

  const std::vector<POINT>* sorted_ = nullptr;
  int shift_ = 0;
  mutable std::vector<Keyed> keyed_;
  mutable bool built_ = false;
};

// The snapper's working stores. They are kept per thread and only cleared
// between calls, so that a large overlay does not fetch (and fault in) fresh
// memory from the kernel for them on every call.
struct SnapStores {
  std::vector<Segment> segments;
  std::vector<int32_t> segmentOf[2];
  std::vector<POINT> hot;
  std::vector<POINT> vertices;
  std::vector<POINT> fresh;
  std::vector<Piece> pieces;
  std::vector<std::pair<uint32_t, POINT>> cuts;
  PixelIndex hotIndex;
  PixelIndex vertexIndex;
  bool busy = false;
};

SnapStores& threadStores() {
  thread_local SnapStores stores;
  return stores;
}

class Snapper {
 public:
  // Borrows the thread's stores (a fresh set should a snapper already hold
  // them, which no caller does today).
  explicit Snapper(Work& w)
      : w_(w),
        own_(threadStores().busy ? std::make_unique<SnapStores>() : nullptr),
        st_(own_ ? *own_ : threadStores()),
        segments_(st_.segments),
        segmentOf_(st_.segmentOf),
        hot_(st_.hot),
        vertices_(st_.vertices),
        fresh_(st_.fresh),
        pieces_(st_.pieces) {
    st_.busy = true;
    hot_.clear();
    vertices_.clear();
    fresh_.clear();
    pieces_.clear();
    st_.cuts.clear();
  }
  ~Snapper() { st_.busy = false; }
  Snapper(const Snapper&) = delete;
  Snapper& operator=(const Snapper&) = delete;

  int run();

 private:
  void collectSegments();
  void seedFromNodes();
  void shareCuts();
  bool snapAll();
  void snapPiece(const POINT& a, const POINT& b, bool cut, std::vector<POINT>& out, int depth);
  void hits(const POINT& a, const POINT& b, bool cut, std::vector<POINT>& out) const;
  void collectPieces();
  size_t findConflicts();
  void addHot(const POINT& p) { fresh_.push_back(p); }
  bool mergeHot();
  void writeNodes();
  void markVertices();
  int columnShift() const;

  static const POINT* pathBegin(const Segment& s, const POINT* pts) {
    return s.path.empty() ? pts + s.index : s.path.data();
  }

  Work& w_;
  std::unique_ptr<SnapStores> own_;
  SnapStores& st_;
  std::vector<Segment>& segments_;
  std::vector<int32_t>* segmentOf_;
  std::vector<POINT>& hot_;       // sorted, unique
  std::vector<POINT>& vertices_;  // every input vertex, sorted, unique
  std::vector<POINT>& fresh_;     // found this round
  std::vector<Piece>& pieces_;
  int shift_ = 0;  // of the pixel indexes' columns
};

// Columns of the pixel indexes about twice the mean extent of a segment
// (the larger of its x and y steps), so that most pieces span one to three.
int Snapper::columnShift() const {
  if (segments_.empty()) return 0;
  double sum = 0;
  for (const Segment& seg : segments_) {
    const POINT* p = w_.staged[seg.area].shape->points + seg.index;
    sum +=
        static_cast<double>(std::max(std::abs(int64_t{p[1].x} - p[0].x), std::abs(int64_t{p[1].y} - p[0].y)));
  }
  const double mean = sum / static_cast<double>(segments_.size());
  int shift = 0;
  while (shift < 31 && std::ldexp(1.0, shift) < 2 * mean) ++shift;
  return shift;
}

// The segment records of an earlier call are taken over in place, so their
// cut paths keep the memory they had.
void Snapper::collectSegments() {
  size_t count = 0;
  for (int k = 0; k < 2; ++k) {
    FgsStagedShape& st = w_.staged[k];
    const POINT* pts = st.shape->points;
    segmentOf_[k].assign(static_cast<size_t>(st.shape->num_points), -1);
    for (FgsStagedRing* r = st.rings; r != st.rings_end; ++r) {
      for (const POINT* p = r->first; p < r->last; ++p) {
        if (same(p[0], p[1])) continue;
        const int32_t i = static_cast<int32_t>(p - pts);
        segmentOf_[k][static_cast<size_t>(i)] = static_cast<int32_t>(count);
        if (count == segments_.size()) segments_.emplace_back();
        Segment& seg = segments_[count++];
        seg.area = k;
        seg.index = i;
        seg.ring = r;
        seg.path.clear();
      }
    }
  }
  segments_.resize(count);
}

// The nodes the contact search found: rounded crossings become hot pixels;
// every node becomes a cut point of its segment, in order along it.
void Snapper::seedFromNodes() {
  // (segment, cut point) pairs, grouped by segment: one flat store rather
  // than a list per segment.
  auto& cuts = st_.cuts;
  for (const Node& n : w_.nodes) {
    const int32_t s = segmentOf_[n.area][static_cast<size_t>(n.segment)];
    if (s < 0) continue;
    cuts.emplace_back(static_cast<uint32_t>(s), n.p);
    if (n.rounded) fresh_.push_back(n.p);
  }
  std::stable_sort(cuts.begin(), cuts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<POINT> c;
  for (size_t i = 0; i < cuts.size();) {
    const uint32_t s = cuts[i].first;
    c.clear();
    for (; i < cuts.size() && cuts[i].first == s; ++i) c.push_back(cuts[i].second);
    Segment& seg = segments_[s];
    const POINT* pts = w_.staged[seg.area].shape->points;
    const POINT a = pts[seg.index], b = pts[seg.index + 1];
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    auto along = [&](const POINT& p) {
      return static_cast<i128>(dx) * (int64_t{p.x} - a.x) + static_cast<i128>(dy) * (int64_t{p.y} - a.y);
    };
    std::sort(c.begin(), c.end(), [&](const POINT& p, const POINT& q) {
      const i128 tp = along(p), tq = along(q);
      return tp != tq ? tp < tq : pointLess(p, q);
    });
    c.erase(std::unique(c.begin(), c.end(), same), c.end());
    seg.path.push_back(a);
    for (const POINT& p : c)
      if (!same(p, seg.path.back()) && !same(p, b)) seg.path.push_back(p);
    seg.path.push_back(b);
    if (seg.path.size() == 2) seg.path.clear();
  }
  shareCuts();
  mergeHot();
}

// Segments of the two areas that lie on each other (flagged same way or
// opposite way) are cut alike. The half-edge builder keeps one copy of such
// a pair only while neither is cut, and a point within rounding distance of
// one copy cuts only that one (the other area's own vertex is tested against
// its own segments exactly), so each copy takes the cut points of both.
void Snapper::shareCuts() {
  struct Key {
    POINT lo, hi;
    uint32_t segment;
  };
  std::vector<Key> keys;
  for (size_t s = 0; s < segments_.size(); ++s) {
    const Segment& seg = segments_[s];
    if ((w_.flags[seg.area][static_cast<size_t>(seg.index)] & (kSameWay | kOppositeWay)) == 0) continue;
    const POINT* p = w_.staged[seg.area].shape->points + seg.index;
    const bool forward = pointLess(p[0], p[1]);
    keys.push_back(Key{forward ? p[0] : p[1], forward ? p[1] : p[0], static_cast<uint32_t>(s)});
  }
  if (keys.size() < 2) return;
  auto less = [](const Key& a, const Key& b) {
    if (!same(a.lo, b.lo)) return pointLess(a.lo, b.lo);
    if (!same(a.hi, b.hi)) return pointLess(a.hi, b.hi);
    return a.segment < b.segment;
  };
  std::sort(keys.begin(), keys.end(), less);
  std::vector<POINT> cuts;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && same(keys[j].lo, keys[i].lo) && same(keys[j].hi, keys[i].hi)) ++j;
    cuts.clear();
    for (size_t g = i; g < j; ++g) {
      const std::vector<POINT>& path = segments_[keys[g].segment].path;
      if (path.size() > 2) cuts.insert(cuts.end(), path.begin() + 1, path.end() - 1);
    }
    if (j - i > 1 && !cuts.empty()) {
      for (size_t g = i; g < j; ++g) {
        Segment& seg = segments_[keys[g].segment];
        const POINT* pts = w_.staged[seg.area].shape->points;
        const POINT a = pts[seg.index], b = pts[seg.index + 1];
        const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
        auto along = [&](const POINT& p) {
          return static_cast<i128>(dx) * (int64_t{p.x} - a.x) + static_cast<i128>(dy) * (int64_t{p.y} - a.y);
        };
        std::vector<POINT> c = cuts;
        std::sort(c.begin(), c.end(), [&](const POINT& p, const POINT& q) {
          const i128 tp = along(p), tq = along(q);
          return tp != tq ? tp < tq : pointLess(p, q);
        });
        c.erase(std::unique(c.begin(), c.end(), same), c.end());
        seg.path.assign(1, a);
        for (const POINT& p : c)
          if (!same(p, seg.path.back()) && !same(p, b)) seg.path.push_back(p);
        seg.path.push_back(b);
        if (seg.path.size() == 2) seg.path.clear();
      }
    }
    i = j;
  }
}

bool Snapper::mergeHot() {
  std::sort(fresh_.begin(), fresh_.end(), pointLess);
  fresh_.erase(std::unique(fresh_.begin(), fresh_.end(), same), fresh_.end());
  std::vector<POINT> added;
  std::set_difference(fresh_.begin(), fresh_.end(), hot_.begin(), hot_.end(), std::back_inserter(added),
                      pointLess);
  fresh_.clear();
  if (added.empty()) return false;
  std::vector<POINT> merged;
  merged.reserve(hot_.size() + added.size());
  std::merge(hot_.begin(), hot_.end(), added.begin(), added.end(), std::back_inserter(merged), pointLess);
  hot_.swap(merged);
  st_.hotIndex.reset(hot_, shift_);
  return true;
}

// The hot pixels piece (a, b) passes through, other than its own ends. A
// grid point whose pixel the piece meets lies in the piece's box.
// The pieces of a cut segment also pass through the pixels of the input
// vertices: a moved piece must not pass a vertex on the other side than its
// segment did (the face between them would turn inside out without any
// crossing). Segments nothing cut keep their place and their side. A piece
// that only grazes the corner of a vertex's pixel is not moved to it: the
// vertex lies off the piece, and moving a thin ring's side onto its own
// vertex folds the whole ring away.
void Snapper::hits(const POINT& a, const POINT& b, bool cut, std::vector<POINT>& out) const {
  out.clear();
  for (const PixelIndex* set : {&st_.hotIndex, &st_.vertexIndex}) {
    if (set == &st_.vertexIndex && !cut) break;
    const bool hot = set == &st_.hotIndex;
    set->near(a, b, [&](const POINT& p) {
      if (!same(p, a) && !same(p, b) && passesPixel(a, b, p, hot)) out.push_back(p);
    });
  }
}

// Appends the piece (a, b), cut at every hot pixel it passes, to `out`
// (without a). The parts of a cut piece are snapped again: they may pass
// pixels the whole piece missed.
void Snapper::snapPiece(const POINT& a, const POINT& b, bool cut, std::vector<POINT>& out, int depth) {
  std::vector<POINT> h;
  hits(a, b, cut, h);
  if (h.empty() || depth > 32) {
    out.push_back(b);
    return;
  }
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  auto along = [&](const POINT& p) {
    return static_cast<i128>(dx) * (int64_t{p.x} - a.x) + static_cast<i128>(dy) * (int64_t{p.y} - a.y);
  };
  std::sort(h.begin(), h.end(), [&](const POINT& p, const POINT& q) {
    const i128 tp = along(p), tq = along(q);
    return tp != tq ? tp < tq : pointLess(p, q);
  });
  h.erase(std::unique(h.begin(), h.end(), same), h.end());
  POINT prev = a;
  h.push_back(b);
  for (const POINT& p : h) {
    if (same(p, prev)) continue;
    snapPiece(prev, p, true, out, depth + 1);
    prev = p;
  }
}

// Cuts every piece at the hot pixels it passes; true when anything was cut.
bool Snapper::snapAll() {
  bool changed = false;
  std::vector<POINT> path;
  for (Segment& seg : segments_) {
    const POINT* pts = w_.staged[seg.area].shape->points;
    const POINT* p = pathBegin(seg, pts);
    const size_t n = seg.path.empty() ? 2 : seg.path.size();
    path.clear();
    path.push_back(p[0]);
    for (size_t i = 0; i + 1 < n; ++i) snapPiece(p[i], p[i + 1], !seg.path.empty(), path, 0);
    if (path.size() != n) {
      seg.path.swap(path);
      changed = true;
    }
  }
  return changed;
}

void Snapper::collectPieces() {
  pieces_.clear();
  pieces_.reserve(segments_.size());
  for (size_t s = 0; s < segments_.size(); ++s) {
    const Segment& seg = segments_[s];
    const POINT* p = pathBegin(seg, w_.staged[seg.area].shape->points);
    const size_t n = seg.path.empty() ? 2 : seg.path.size();
    for (size_t i = 0; i + 1 < n; ++i) {
      const POINT a = p[i], b = p[i + 1];
      pieces_.push_back(
          Piece{static_cast<uint32_t>(s), a, b,
                ENVELOPE{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}});
    }
  }
  std::sort(pieces_.begin(), pieces_.end(),
            [](const Piece& a, const Piece& b) { return a.box.minx < b.box.minx; });
}

// Pieces that end inside another piece or cross it: the end point, or the
// rounded crossing, becomes a hot pixel. Gives the number found.
size_t Snapper::findConflicts() {
  size_t found = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& f = pieces_[i];
    for (size_t j = i + 1; j < pieces_.size() && pieces_[j].box.minx <= f.box.maxx; ++j) {
      const Piece& g = pieces_[j];
      if (g.box.miny > f.box.maxy || g.box.maxy < f.box.miny) continue;
      bool touch = false;
      for (const POINT& p : {g.a, g.b})
        if (insideSegment(f.a, f.b, p)) {
          addHot(p);
          touch = true;
        }
      for (const POINT& p : {f.a, f.b})
        if (insideSegment(g.a, g.b, p)) {
          addHot(p);
          touch = true;
        }
      if (touch) {
        ++found;
        continue;
      }
      const int o1 = sign(orient(f.a, f.b, g.a)), o2 = sign(orient(f.a, f.b, g.b));
      const int o3 = sign(orient(g.a, g.b, f.a)), o4 = sign(orient(g.a, g.b, f.b));
      if (o1 * o2 < 0 && o3 * o4 < 0) {
        addHot(roundedCrossing(f.a, f.b, g.a, g.b));
        ++found;
      }
    }
  }
  return found;
}

// The cut points become the nodes of their segments, in path order.
void Snapper::writeNodes() {
  w_.nodes.clear();
  for (const Segment& seg : segments_) {
    if (seg.path.size() < 3) continue;
    for (size_t i = 1; i + 1 < seg.path.size(); ++i)
      w_.nodes.push_back(Node{seg.area, seg.index, seg.path[i], false});
    if (!seg.ring->marks[kTouched]) seg.ring->marks[kTouched] = 1;
  }
}

// An input vertex that another vertex or a cut point meets is a node vertex;
// its ring is touched (own contact when only its own area meets it there).
void Snapper::markVertices() {
  struct Entry {
    POINT p;
    int area;
    int32_t index;  // -1 for a cut point
    FgsStagedRing* ring;
  };
  std::vector<Entry> entries;
  for (int k = 0; k < 2; ++k) {
    FgsStagedShape& st = w_.staged[k];
    const POINT* pts = st.shape->points;
    for (FgsStagedRing* r = st.rings; r != st.rings_end; ++r)
      for (const POINT* p = r->first; p < r->last; ++p)
        entries.push_back(Entry{*p, k, static_cast<int32_t>(p - pts), r});
  }
  for (const Node& n : w_.nodes) entries.push_back(Entry{n.p, n.area, -1, nullptr});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return pointLess(a.p, b.p); });
  for (size_t i = 0; i < entries.size();) {
    size_t j = i + 1;
    while (j < entries.size() && same(entries[j].p, entries[i].p)) ++j;
    if (j - i > 1) {
      bool areas[2] = {false, false};
      for (size_t g = i; g < j; ++g) areas[entries[g].area] = true;
      for (size_t g = i; g < j; ++g) {
        const Entry& e = entries[g];
        if (e.index < 0) continue;
        w_.flags[e.area][static_cast<size_t>(e.index)] |= kNodeVertex;
        if (!e.ring->marks[kTouched]) {
          e.ring->marks[kTouched] = 1;
          if (!areas[1 - e.area]) e.ring->marks[kOwnContact] = 1;
        }
      }
    }
    i = j;
  }
}

int Snapper::run() {
  collectSegments();
  for (int k = 0; k < 2; ++k) {
    for (const FgsStagedRing* r = w_.staged[k].rings; r != w_.staged[k].rings_end; ++r)
      vertices_.insert(vertices_.end(), r->first, r->last);
  }
  std::sort(vertices_.begin(), vertices_.end(), pointLess);
  vertices_.erase(std::unique(vertices_.begin(), vertices_.end(), same), vertices_.end());
  shift_ = columnShift();
  st_.vertexIndex.reset(vertices_, shift_);
  st_.hotIndex.reset(hot_, shift_);
  seedFromNodes();
  // Each round adds at least one new hot pixel; a handful of rounds is the
  // rule, the bound only guards against a pathological cascade.
  for (int round = 0;; ++round) {
    for (int pass = 0; pass < 8 && snapAll(); ++pass) {
    }
    collectPieces();
    if (findConflicts() == 0) break;
    if (!mergeHot() || round > 1000) return FG_FALSE;
  }
  writeNodes();
  markVertices();
  return FG_SUCCESS;
}

}  // namespace

int snapRound(Work& w) {
  Snapper s(w);
  return s.run();
}

}  // namespace vak::geometry::overlay
