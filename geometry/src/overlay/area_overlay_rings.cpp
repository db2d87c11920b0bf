// Faces of the overlay graph traced into rings, the rings sectioned and
// nested (each ring learns the smallest ring enclosing it).
//
// A traced ring keeps its face on its inner side: an outer boundary comes out
// counterclockwise, a hole of the face clockwise. Rings that no contact cut
// are copied whole and placed by nesting alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry/measure.h"
#include "index/box_tree.h"
#include "overlay/overlay_internal.h"

namespace vak::geometry::overlay {

namespace {

constexpr ENVELOPE kEmpty{2147483647, 2147483647, 0, 0};

ENVELOPE boxOfPoints(const POINT* first, const POINT* last) {
  ENVELOPE b = kEmpty;
  for (const POINT* p = first; p <= last; ++p) {
    b.minx = std::min(b.minx, p->x);
    b.miny = std::min(b.miny, p->y);
    b.maxx = std::max(b.maxx, p->x);
    b.maxy = std::max(b.maxy, p->y);
  }
  return b;
}

long double spread(const ENVELOPE& b) {
  const long double side =
      std::max(static_cast<long double>(b.maxx) - b.minx, static_cast<long double>(b.maxy) - b.miny);
  return side * side;
}

// Gives 1 .. 4 sections per group of at most 31, as staging does.
constexpr ptrdiff_t kGroupSize = 31;

// A traced face boundary that passes a node more than once (a hole touching
// the outer boundary, holes touching each other, lobes meeting at a point)
// is cut into loops that each pass every point once; each loop is a ring of
// its own and nesting places it. One ring through a point three times, or
// through one point twice within a loop around another (a hole's boundary
// running round an island it touches), is no form verification can pair up.
// Loops without area (out and back along one path) are dropped.
// A point inside a half-edge is a vertex no other boundary reaches (a
// vertex another boundary or a cut reaches ends its half-edge), so a ring
// can pass a point twice only where its half-edges (`members`) start.
void addLoops(Work& w, const Ring& ring, const std::vector<int32_t>& members, std::vector<uint64_t>& starts) {
  auto key = [](const POINT& p) {
    return (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y);
  };
  starts.clear();
  for (const int32_t h : members) starts.push_back(key(*w.edges[static_cast<size_t>(h)].from));
  std::sort(starts.begin(), starts.end());
  if (std::adjacent_find(starts.begin(), starts.end()) == starts.end()) {
    w.rings.push_back(ring);
    return;
  }
  const std::vector<POINT> pts(w.ring_points.begin() + static_cast<ptrdiff_t>(ring.first),
                               w.ring_points.begin() + static_cast<ptrdiff_t>(ring.last) + 1);
  std::unordered_map<uint64_t, size_t> at;
  std::vector<POINT> path;
  w.ring_points.resize(ring.first);
  auto emit = [&](size_t from) {
    Ring loop = ring;
    loop.loop = true;
    loop.first = w.ring_points.size();
    w.ring_points.insert(w.ring_points.end(), path.begin() + static_cast<ptrdiff_t>(from), path.end());
    w.ring_points.push_back(path[from]);
    loop.last = w.ring_points.size() - 1;
    loop.area = FgsShellArea(&w.ring_points[loop.first], &w.ring_points[loop.last]);
    if (loop.last - loop.first < 3 || loop.area == 0.0) {
      w.ring_points.resize(loop.first);
      return;
    }
    loop.box = boxOfPoints(&w.ring_points[loop.first], &w.ring_points[loop.last]);
    w.rings.push_back(loop);
  };
  for (size_t k = 0; k < pts.size(); ++k) {
    const POINT& q = pts[k];
    const auto found = at.find(key(q));
    if (found == at.end()) {
      at.emplace(key(q), path.size());
      path.push_back(q);
      continue;
    }
    const size_t from = found->second;
    emit(from);
    for (size_t j = from + 1; j < path.size(); ++j) at.erase(key(path[j]));
    path.resize(from + 1);
  }
}

// Whether p lies on the ring (a vertex or inside a segment), exactly: only
// the segments of the staged groups and sections whose box holds p are
// tested.
bool onStagedRing(const FgsStagedRing& ring, const POINT& p) {
  auto holds = [&](const ENVELOPE& b) {
    return b.minx <= p.x && p.x <= b.maxx && b.miny <= p.y && p.y <= b.maxy;
  };
  for (const FgsSectionGroup* g = ring.groups; g != ring.groups_end; ++g) {
    if (!holds(g->box)) continue;
    for (const FgsSection* sec = g->sections; sec != g->sections_end; ++sec) {
      const POINT& f = *sec->first;
      const POINT& l = *sec->last;
      if (!holds(ENVELOPE{std::min(f.x, l.x), std::min(f.y, l.y), std::max(f.x, l.x), std::max(f.y, l.y)}))
        continue;
      for (const POINT* q = sec->first; q < sec->last; ++q) {
        const POINT& a = q[0];
        const POINT& b = q[1];
        if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x) || p.y < std::min(a.y, b.y) ||
            p.y > std::max(a.y, b.y))
          continue;
        const __int128 cross = static_cast<__int128>(int64_t{b.x} - a.x) * (int64_t{p.y} - a.y) -
                               static_cast<__int128>(int64_t{b.y} - a.y) * (int64_t{p.x} - a.x);
        if (cross == 0) return true;
      }
    }
  }
  return false;
}

}  // namespace

int traceRings(Work& w, bool sliver, double min_area, double max_spread) {
  const size_t baseRings = w.rings.size();
  const size_t basePoints = w.ring_points.size();
  int status = FG_SUCCESS;
  std::vector<int32_t> members;
  std::vector<uint64_t> starts;
  const size_t n = w.edges.size();
  for (size_t start = 0; start < n; ++start) {
    if ((w.edges[start].state & kUsed) || w.edges[start].coverage == 0) continue;
    Ring ring{};
    ring.first = w.ring_points.size();
    ring.parent = -1;
    members.clear();
    size_t i = start;
    for (size_t steps = 0;; ++steps) {
      HalfEdge& e = w.edges[i];
      if (steps > n || (e.state & kUsed)) return FG_FALSE;  // links that do not close a face
      ring.coverage |= e.coverage;
      e.state |= kUsed;
      members.push_back(static_cast<int32_t>(i));
      if (e.from < e.to) {
        for (const POINT* p = e.from; p < e.to; ++p) w.ring_points.push_back(*p);
      } else {
        for (const POINT* p = e.from; p > e.to; --p) w.ring_points.push_back(*p);
      }
      if (e.link < 0 || static_cast<size_t>(e.link) >= n) return FG_FALSE;
      i = static_cast<size_t>(e.link);
      if (i == start) break;
    }
    const HalfEdge& head = w.edges[start];
    w.ring_points.push_back(*head.from);
    ring.last = w.ring_points.size() - 1;
    // Face labelling gave every half-edge of the face the same coverage.
    ring.touched = 1;
    ring.own_contact = (head.state & kFromOwnContact) ? 1 : 0;
    ring.copied = false;
    ring.right = 0;
    ring.area = FgsShellArea(&w.ring_points[ring.first], &w.ring_points[ring.last]);
    ring.box = boxOfPoints(&w.ring_points[ring.first], &w.ring_points[ring.last]);
    const double a = std::fabs(ring.area);
    const bool isSliver = sliver && (a < min_area || spread(ring.box) / a > max_spread);
    if (!isSliver) {
      addLoops(w, ring, members, starts);
      continue;
    }
    // A sliver: its half-edges that belong to no second-area boundary go; the
    // others take the first area in on the side the sliver was on, so the
    // sliver's face merges into its neighbour when the graph is rebuilt.
    bool marked = false;
    for (const int32_t h : members) {
      const int32_t t = twinIndex(w, h);
      if (t < 0) continue;
      HalfEdge& he = w.edges[static_cast<size_t>(h)];
      HalfEdge& te = w.edges[static_cast<size_t>(t)];
      if (!(he.inner & 2) && !(te.inner & 2)) {
        he.state |= kRemove;
        te.state |= kRemove;
        marked = true;
      }
    }
    if (!marked) {
      addLoops(w, ring, members, starts);
      continue;
    }
    status = FG_FALSE;
    for (const int32_t h : members) {
      HalfEdge& he = w.edges[static_cast<size_t>(h)];
      if (he.state & kRemove) continue;
      const int32_t t = twinIndex(w, h);
      if (t < 0) continue;
      HalfEdge& te = w.edges[static_cast<size_t>(t)];
      if (ring.coverage == 2) {
        he.inner |= 1;
        te.outer |= 1;
      } else {
        he.outer |= 1;
        te.inner |= 1;
      }
      setWind(he);
      setWind(te);
    }
  }
  if (status != FG_SUCCESS) {
    w.rings.resize(baseRings);
    w.ring_points.resize(basePoints);
  }
  return status;
}

int stageRings(Work& w) {
  const size_t r = w.rings.size();
  w.ring_shape = FgShape{};
  w.ring_shape.points = w.ring_points.data();
  w.ring_shape.num_points = static_cast<int32_t>(w.ring_points.size());
  w.ring_shape.capacity = w.ring_shape.num_points;
  w.ring_shape.entity = FG_SHAPE_AREA;
  w.staged_rings.assign(r, FgsStagedRing{});
  size_t sections = 0;
  for (size_t i = 0; i < r; ++i) {
    const Ring& ring = w.rings[i];
    FgsStagedRing& s = w.staged_rings[i];
    s.first = w.ring_points.data() + ring.first;
    s.last = w.ring_points.data() + ring.last;
    s.area = ring.area;
    s.box = kEmpty;
    s.ring = static_cast<int32_t>(i);
    sections += static_cast<size_t>(
        FgsCountSections(s.first, nullptr, static_cast<int32_t>(ring.last - ring.first + 1)));
  }
  w.sections.assign(sections + 1, FgsSection{});
  FgsStagedShape st{};
  st.shape = &w.ring_shape;
  st.rings = w.staged_rings.data();
  st.rings_end = w.staged_rings.data() + r;
  st.num_rings = static_cast<int32_t>(r);
  st.sections = w.sections.data();
  st.sections_end = w.sections.data() + w.sections.size();
  if (const int rc = FgsStageSections(&st, nullptr); rc != FG_SUCCESS) return rc;
  // Groups of at most 31 sections with their boxes (the section pass leaves
  // the grouping to its caller).
  w.groups.clear();
  w.groups.reserve(sections / 30 + r + 1);
  for (FgsStagedRing& q : w.staged_rings) {
    const size_t firstGroup = w.groups.size();
    for (FgsSection* sec = q.sections; sec != q.sections_end;) {
      FgsSection* end = sec + std::min<ptrdiff_t>(kGroupSize, q.sections_end - sec);
      FgsSectionGroup g{sec, end, kEmpty};
      for (FgsSection* t = sec; t != end; ++t) {
        g.box.minx = std::min({g.box.minx, t->first->x, t->last->x});
        g.box.miny = std::min({g.box.miny, t->first->y, t->last->y});
        g.box.maxx = std::max({g.box.maxx, t->first->x, t->last->x});
        g.box.maxy = std::max({g.box.maxy, t->first->y, t->last->y});
      }
      q.box.minx = std::min(q.box.minx, g.box.minx);
      q.box.miny = std::min(q.box.miny, g.box.miny);
      q.box.maxx = std::max(q.box.maxx, g.box.maxx);
      q.box.maxy = std::max(q.box.maxy, g.box.maxy);
      w.groups.push_back(g);
      sec = end;
    }
    // Pointers are set once the vector no longer moves (reserved above).
    q.groups = w.groups.data() + firstGroup;
    q.groups_end = w.groups.data() + w.groups.size();
  }
  return FG_SUCCESS;
}

int nestRings(Work& w) {
  std::stable_sort(w.rings.begin(), w.rings.end(), [](const Ring& a, const Ring& b) {
    const double fa = std::fabs(a.area), fb = std::fabs(b.area);
    if (fa != fb) return fa < fb;
    return a.area > b.area;
  });
  if (const int rc = stageRings(w); rc != FG_SUCCESS) return rc;
  const size_t r = w.rings.size();
  // The rings whose box holds a ring's box come from a tree of the boxes and
  // are tried smallest first, as a walk up the sorted list would.
  std::vector<ENVELOPE> boxes(r);
  for (size_t i = 0; i < r; ++i) boxes[i] = w.rings[i].box;
  vak::geometry::detail::BoxTree tree;
  tree.build(boxes);
  std::vector<uint32_t> candidates;
  for (size_t p = 0; p < r; ++p) {
    Ring& ring = w.rings[p];
    ring.parent = -1;
    const POINT& a = w.ring_points[ring.first];
    const POINT& b = w.ring_points[ring.first + 1];
    const POINT middle{(b.x - a.x) / 2 + a.x, (b.y - a.y) / 2 + a.y};
    candidates.clear();
    tree.query(ring.box, [&](size_t leaf) {
      const uint32_t q = tree.entry(leaf);
      const ENVELOPE& qb = w.rings[q].box;
      if (q > p && !(ring.box.minx < qb.minx || ring.box.miny < qb.miny || ring.box.maxx > qb.maxx ||
                     ring.box.maxy > qb.maxy))
        candidates.push_back(q);
      return 0;
    });
    std::sort(candidates.begin(), candidates.end());
    for (const uint32_t q : candidates) {
      // Rings may touch at vertices (loops of one traced face): the first
      // vertex of the ring off q decides exactly; the rounded middle of the
      // first segment only when every vertex lies on q.
      const POINT* test = &middle;
      for (size_t k = ring.first; k < ring.last; ++k) {
        if (!onStagedRing(w.staged_rings[q], w.ring_points[k])) {
          test = &w.ring_points[k];
          break;
        }
      }
      if (FgsPointInRing(test, &w.staged_rings[q]) == 1) {
        ring.parent = static_cast<int32_t>(q);
        break;
      }
    }
  }
  return FG_SUCCESS;
}

}  // namespace vak::geometry::overlay
