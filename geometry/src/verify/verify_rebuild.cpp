// Re-forming area rings that touch (verification's rebuild).
//
// The sweep marked every touch point (1) and the start of every segment that
// two rings run in opposite directions (4). Each ring is cut at its marked
// points into pieces; a segment starting at a point marked 4 belongs to no
// piece, so shared segments dissolve. At every point where pieces meet, the
// piece ends are ordered by the direction of their first step away from the
// point, counterclockwise angle largest first, and an arriving piece goes on
// with the next end in that order, which must leave the point: the new rings
// keep the area on their left and part where they only touch. A point where
// one end only meets is -2030; an arriving piece followed by another
// arriving one (pieces head to head) is -2027. The new rings are nested by
// size (outer rings from the largest down get part numbers, islands join
// their container's part; an outer ring inside another is -2034, an island in
// no outer ring is loose, -2031) and written back, the shape's arrays grown
// first when the rings need more room.
//
// The work lists grow with the input: any number of piece ends may meet at a
// point.

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/measure.h"
#include "index/box_tree.h"
#include "primitives/direction_order.h"
#include "verify/ring_buffer.h"
#include "verify/verify_internal.h"

namespace vak::geometry::detail {
namespace {

struct Piece {
  int32_t ring;    // ring record
  int32_t start;   // position in the ring, 0 .. n-1 (n = its segments)
  int32_t length;  // segments
};

struct End {
  POINT at;
  vak::geometry::Direction direction;
  size_t piece;
  bool arriving;
};

struct NewRing {
  size_t first = 0, last = 0;  // in the buffer
  double area = 0.0;
  ENVELOPE box{};
  int32_t part = 0;  // 0: dropped
  bool outer = false;
};

}  // namespace

int rebuildTouchingRings(FgsVerifyContext& c) {
  const POINT* pts = c.points;
  auto index = [&](const VerifyRing& r, int64_t pos) {
    const int32_t n = r.last - r.first;
    return r.first + static_cast<int32_t>(((pos % n) + n) % n);
  };
  auto markAt = [&](const VerifyRing& r, int32_t pos) {
    uint8_t m = c.marks[static_cast<size_t>(r.first + pos)];
    if (pos == 0) m = static_cast<uint8_t>(m | c.marks[static_cast<size_t>(r.last)]);
    return m;
  };

  // Pieces.
  RingBuffer out(*c.shape);
  std::vector<std::pair<size_t, size_t>> built;  // rings in `out`
  std::vector<Piece> pieces;
  for (const VerifyRing& r : c.rings) {
    const int32_t n = r.last - r.first;
    if (n < 1) continue;
    std::vector<int32_t> cuts;
    for (int32_t pos = 0; pos < n; ++pos) {
      if ((markAt(r, pos) & (kMarkTouch | kMarkSharedStart)) != 0) cuts.push_back(pos);
    }
    if (cuts.empty()) {  // untouched: stays as it is
      const size_t start = out.size();
      for (int32_t i = r.first; i <= r.last; ++i) out.append(*c.shape, i);
      built.emplace_back(start, out.size() - 1);
      continue;
    }
    for (size_t k = 0; k < cuts.size(); ++k) {
      const int32_t s = cuts[k];
      if ((c.marks[static_cast<size_t>(r.first + s)] & kMarkSharedStart) != 0) continue;
      const int32_t t = k + 1 < cuts.size() ? cuts[k + 1] : cuts[0] + n;
      pieces.push_back(Piece{r.ring, s, t - s});
    }
  }

  // Piece ends at their points.
  std::vector<End> ends;
  ends.reserve(pieces.size() * 2);
  for (size_t p = 0; p < pieces.size(); ++p) {
    const VerifyRing& r = c.rings[static_cast<size_t>(pieces[p].ring)];
    const POINT& s0 = pts[index(r, pieces[p].start)];
    const POINT& s1 = pts[index(r, pieces[p].start + 1)];
    const POINT& e0 = pts[index(r, int64_t{pieces[p].start} + pieces[p].length)];
    const POINT& e1 = pts[index(r, int64_t{pieces[p].start} + pieces[p].length - 1)];
    ends.push_back(End{s0, vak::geometry::Direction(s0, s1), p, false});
    ends.push_back(End{e0, vak::geometry::Direction(e0, e1), p, true});
  }
  std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
    if (a.at.x != b.at.x) return a.at.x < b.at.x;
    if (a.at.y != b.at.y) return a.at.y < b.at.y;
    if (const int order = vak::geometry::compareAngles(a.direction, b.direction); order != 0)
      return order > 0;
    return a.arriving < b.arriving;
  });
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> next(pieces.size(), kNone);
  c.multiPoints = 0;
  for (size_t i = 0; i < ends.size();) {
    size_t j = i + 1;
    while (j < ends.size() && ends[j].at.x == ends[i].at.x && ends[j].at.y == ends[i].at.y) ++j;
    const size_t count = j - i;
    if (count == 1) return FG_RING_NOT_CLOSED;
    if (count > 2) ++c.multiPoints;
    for (size_t k = i; k < j; ++k) {
      if (!ends[k].arriving) continue;
      const End& follower = ends[k + 1 < j ? k + 1 : i];
      if (count == 2) {
        const End& other = ends[k == i ? i + 1 : i];
        if (other.arriving) return FG_RINGS_OVERLAP;
        next[ends[k].piece] = other.piece;
      } else {
        if (follower.arriving) return FG_RINGS_OVERLAP;
        next[ends[k].piece] = follower.piece;
      }
    }
    i = j;
  }

  // Rings: pieces chained head to tail.
  std::vector<bool> used(pieces.size(), false);
  for (size_t start = 0; start < pieces.size(); ++start) {
    if (used[start]) continue;
    const size_t first = out.size();
    size_t cur = start;
    for (;;) {
      if (cur == kNone || used[cur]) return FG_RINGS_OVERLAP;
      used[cur] = true;
      const Piece& piece = pieces[cur];
      const VerifyRing& r = c.rings[static_cast<size_t>(piece.ring)];
      for (int32_t k = 0; k < piece.length; ++k) out.append(*c.shape, index(r, int64_t{piece.start} + k));
      cur = next[cur];
      if (cur == start) break;
    }
    const POINT p0 = out.points[first];
    const int32_t z0 = out.hasZ ? out.z[first] : 0;
    const int32_t m0 = out.hasM ? out.m[first] : -1;
    out.appendMark(p0, z0, m0);
    built.emplace_back(first, out.size() - 1);
  }

  // New ring records; rings without area are slivers of dissolved segments.
  std::vector<NewRing> rings;
  for (const auto& [f, l] : built) {
    if (l - f < 3) continue;
    NewRing nr;
    nr.first = f;
    nr.last = l;
    nr.area = out.area(f, l);
    if (nr.area == 0.0) continue;
    nr.box = out.box(f, l);
    nr.outer = nr.area > 0.0;
    rings.push_back(nr);
  }
  if (rings.empty()) return FG_INTEGRITY_ERROR;

  // Parts by nesting, from the largest ring down.
  std::vector<size_t> order(rings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return std::fabs(rings[a].area) < std::fabs(rings[b].area); });
  // Containers come from a tree of the boxes, tried smallest first.
  std::vector<ENVELOPE> boxes(order.size());
  for (size_t j = 0; j < order.size(); ++j) boxes[j] = rings[order[j]].box;
  BoxTree tree;
  tree.build(boxes);
  std::vector<size_t> candidates;
  int32_t parts = 0;
  bool loose = false;  // an island in no outer ring
  for (size_t k = order.size(); k-- > 0;) {
    NewRing& r = rings[order[k]];
    const NewRing* container = nullptr;
    candidates.clear();
    forBoxesHolding(tree, r.box, [&](size_t j) {
      if (j > k) candidates.push_back(j);
    });
    std::sort(candidates.begin(), candidates.end());
    for (const size_t j : candidates) {
      const NewRing& o = rings[order[j]];
      // Rebuilt rings may touch: the ring is placed exactly by its vertices.
      const POINT* of = &out.points[o.first];
      const POINT* ol = &out.points[o.last];
      if (ringInside(&out.points[r.first], &out.points[r.last],
                     [&](const HalfPoint& p) { return placeInPoints(p, of, ol); })) {
        container = &o;
        break;
      }
    }
    if (r.outer) {
      if (container != nullptr && container->outer) return FG_PARTS_OVERLAP;
      r.part = ++parts;
    } else if (container != nullptr && container->outer) {
      r.part = container->part;
    } else {
      loose = true;
    }
  }
  if (loose) return FG_HOLE_OUTSIDE_SHELL;
  std::vector<size_t> kept;
  for (size_t i = 0; i < rings.size(); ++i) {
    if (rings[i].part > 0) kept.push_back(i);
  }
  if (kept.empty()) return FG_INTEGRITY_ERROR;
  std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) {
    if (rings[a].part != rings[b].part) return rings[a].part < rings[b].part;
    return std::fabs(rings[a].area) > std::fabs(rings[b].area);
  });

  // Write-back: each part an outer ring followed by its islands.
  RingBuffer result(*c.shape);
  ENVELOPE env{2147483647, 2147483647, 0, 0};
  double area = 0.0;
  int32_t lastPart = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    const NewRing& r = rings[kept[i]];
    const bool startsPart = r.part != lastPart;
    if (startsPart != r.outer) return FG_INTEGRITY_ERROR;
    if (startsPart && lastPart != 0) result.appendMark(POINT{-1, 0}, 0, -1);
    lastPart = r.part;
    // Start the ring at a point it passes only once, so that its first later
    // copy is its closing point.
    const size_t n = r.last - r.first;
    std::vector<size_t> byPoint(n);
    for (size_t k = 0; k < n; ++k) byPoint[k] = r.first + k;
    auto less = [&](size_t a, size_t b) {
      const POINT& p = out.points[a];
      const POINT& q = out.points[b];
      return p.x != q.x ? p.x < q.x : (p.y != q.y ? p.y < q.y : a < b);
    };
    std::sort(byPoint.begin(), byPoint.end(), less);
    size_t rot = n;
    for (size_t k = 0; k < n;) {
      size_t e = k + 1;
      while (e < n && out.points[byPoint[e]].x == out.points[byPoint[k]].x &&
             out.points[byPoint[e]].y == out.points[byPoint[k]].y)
        ++e;
      if (e - k == 1) rot = std::min(rot, byPoint[k] - r.first);
      k = e;
    }
    if (rot == n) rot = 0;
    for (size_t k = 0; k <= n; ++k) result.appendFrom(out, r.first + (rot + k) % n);
    if (i == 0) {
      env = r.box;
    } else {
      env.minx = std::min(env.minx, r.box.minx);
      env.miny = std::min(env.miny, r.box.miny);
      env.maxx = std::max(env.maxx, r.box.maxx);
      env.maxy = std::max(env.maxy, r.box.maxy);
    }
    area += r.area;
  }
  if (const int rc = writeBack(*c.shape, result); rc != FG_SUCCESS) return rc;
  c.shape->entity = lastPart > 1 ? FG_SHAPE_MULTIAREA : FG_SHAPE_AREA;
  c.shape->envelope = env;
  c.shape->area = area;
  return FG_SUCCESS;
}

}  // namespace vak::geometry::detail
