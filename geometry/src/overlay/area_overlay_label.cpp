// Face labelling of the overlay graph: every face learns which areas cover
// it, once, from the graph as a whole.
//
// A face of one connected part of the graph is one cycle of links (the
// boundary of a face of a connected plane graph is a single closed walk).
// Each half-edge knows by how much it changes each area's winding number
// from its outer to its inner side (one boundary, or several that rounding
// folded onto each other). The outer face of a part (its cycle of least
// signed area, walked clockwise) lies where the part's own half-edges are
// absent: its winding is found by a crossing test of a vertex of the part
// against everything else of the area (other parts' half-edges and the
// uncut rings), which no other part touches. The other faces take their
// winding across twins. An area covers a face whose winding is positive.
//
// So every half-edge of a face gets the same coverage, and no node can
// contradict another about the face they share; a region that rounding
// turned inside out (winding below one) counts as uncovered.

#include <algorithm>
#include <vector>

#include "overlay/overlay_internal.h"

namespace vak::geometry::overlay {

namespace {

// Crossing parity of a ray from p toward decreasing x over one segment; y
// ranges include their lower end only, as the staged point-in-area test does.
int crossing(const POINT& p, const POINT& a, const POINT& b) {
  const POINT& lo = a.y <= b.y ? a : b;
  const POINT& hi = a.y <= b.y ? b : a;
  if (lo.y == hi.y || p.y < lo.y || p.y >= hi.y) return 0;
  if (std::min(lo.x, hi.x) > p.x) return 0;
  if (std::max(lo.x, hi.x) <= p.x) return 1;
  const int64_t side =
      (int64_t{p.x} - lo.x) * (int64_t{hi.y} - lo.y) - (int64_t{p.y} - lo.y) * (int64_t{hi.x} - lo.x);
  return side >= 0 ? 1 : 0;
}

}  // namespace

std::vector<uint8_t> insideRounded(const Work& w, int a, const std::vector<Probe>& probes,
                                   const std::vector<int32_t>* edgePart) {
  const size_t m = probes.size();
  std::vector<uint8_t> parity(m, 0);
  if (m == 0) return parity;
  const FgsStagedShape& s = w.staged[a];
  for (size_t k = 0; k < m; ++k) {
    const POINT& p = probes[k].p;
    for (const FgsStagedRing* r = s.rings; r != s.rings_end; ++r) {
      if (r->marks[kTouched]) continue;
      if (p.x < r->box.minx || p.x > r->box.maxx || p.y < r->box.miny || p.y > r->box.maxy) continue;
      parity[k] ^= static_cast<uint8_t>(FgsPointInRing(&p, r));
    }
  }
  // The probes by y, so each segment meets only those within its y range.
  std::vector<size_t> order(m);
  for (size_t k = 0; k < m; ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return probes[x].p.y < probes[y].p.y; });
  const uint8_t bit = static_cast<uint8_t>(1 << a);
  for (size_t i = 0; i < w.edges.size(); ++i) {
    const HalfEdge& e = w.edges[i];
    if (!(e.inner & bit)) continue;  // each piece of the boundary once
    const int32_t part = edgePart != nullptr ? (*edgePart)[i] : -1;
    const ptrdiff_t step = e.from < e.to ? 1 : -1;
    for (const POINT* q = e.from; q != e.to; q += step) {
      const int32_t lo = std::min(q[0].y, q[step].y);
      const int32_t hi = std::max(q[0].y, q[step].y);
      if (lo == hi) continue;
      auto it = std::lower_bound(order.begin(), order.end(), lo,
                                 [&](size_t k, int32_t y) { return probes[k].p.y < y; });
      for (; it != order.end() && probes[*it].p.y < hi; ++it) {
        if (part >= 0 && probes[*it].skip == part) continue;
        parity[*it] ^= static_cast<uint8_t>(crossing(probes[*it].p, q[0], q[step]));
      }
    }
  }
  return parity;
}

int labelFaces(Work& w, int* conflicts) {
  const size_t n = w.edges.size();
  if (conflicts != nullptr) *conflicts = 0;
  if (n == 0) return FG_SUCCESS;

  // Cycles of links.
  std::vector<int32_t> cycle(n, -1);
  std::vector<size_t> cycleStart;
  for (size_t s = 0; s < n; ++s) {
    if (cycle[s] >= 0) continue;
    const int32_t id = static_cast<int32_t>(cycleStart.size());
    cycleStart.push_back(s);
    size_t i = s;
    for (size_t steps = 0;; ++steps) {
      if (steps > n || cycle[i] >= 0) return FG_FALSE;  // links that do not close a face
      cycle[i] = id;
      const int32_t next = w.edges[i].link;
      if (next < 0 || static_cast<size_t>(next) >= n) return FG_FALSE;
      i = static_cast<size_t>(next);
      if (i == s) break;
    }
  }
  const size_t c = cycleStart.size();

  std::vector<int32_t> twin(n);
  for (size_t i = 0; i < n; ++i) twin[i] = twinIndex(w, static_cast<int32_t>(i));

  // Connected parts: cycles joined by twins.
  std::vector<int32_t> part(c, -1);
  std::vector<size_t> partEdge;  // a half-edge of each part
  {
    std::vector<int32_t> stack;
    for (size_t s = 0; s < c; ++s) {
      if (part[s] >= 0) continue;
      const int32_t id = static_cast<int32_t>(partEdge.size());
      partEdge.push_back(cycleStart[s]);
      part[s] = id;
      stack.push_back(static_cast<int32_t>(s));
      while (!stack.empty()) {
        const size_t k = static_cast<size_t>(stack.back());
        stack.pop_back();
        size_t i = cycleStart[k];
        do {
          const HalfEdge& e = w.edges[i];
          if (twin[i] >= 0) {
            const int32_t d = cycle[static_cast<size_t>(twin[i])];
            if (part[static_cast<size_t>(d)] < 0) {
              part[static_cast<size_t>(d)] = id;
              stack.push_back(d);
            }
          }
          i = static_cast<size_t>(e.link);
        } while (i != cycleStart[k]);
      }
    }
  }

  // The outer face of each part: the cycle of least signed area (the one
  // walked clockwise around the part).
  std::vector<long double> cycleArea(c, 0.0L);
  for (size_t i = 0; i < n; ++i) {
    const HalfEdge& e = w.edges[i];
    const ptrdiff_t step = e.from < e.to ? 1 : -1;
    long double sum = 0.0L;
    for (const POINT* q = e.from; q != e.to; q += step)
      sum += static_cast<long double>(int64_t{q[0].x} * q[step].y - int64_t{q[step].x} * q[0].y);
    cycleArea[static_cast<size_t>(cycle[i])] += sum;
  }
  const size_t parts = partEdge.size();
  std::vector<int32_t> outerCycle(parts, -1);
  for (size_t k = 0; k < c; ++k) {
    int32_t& o = outerCycle[static_cast<size_t>(part[k])];
    if (o < 0 || cycleArea[k] < cycleArea[static_cast<size_t>(o)]) o = static_cast<int32_t>(k);
  }
  std::vector<int32_t> edgePart(n);
  for (size_t i = 0; i < n; ++i) edgePart[i] = part[static_cast<size_t>(cycle[i])];

  std::vector<uint8_t> coverage(c, 0);
  std::vector<int32_t> winding(c);
  std::vector<uint8_t> known(c);
  std::vector<int32_t> queue;
  for (int a = 0; a < 2; ++a) {
    const uint8_t bit = static_cast<uint8_t>(1 << a);
    std::fill(known.begin(), known.end(), uint8_t{0});
    // Around each part, the area covers what it covers without the part's
    // own half-edges (no other part touches it).
    std::vector<Probe> probes(parts);
    for (size_t p = 0; p < parts; ++p) probes[p] = Probe{*w.edges[partEdge[p]].from, static_cast<int32_t>(p)};
    const std::vector<uint8_t> around = insideRounded(w, a, probes, &edgePart);
    for (size_t p = 0; p < parts; ++p) {
      const size_t o = static_cast<size_t>(outerCycle[p]);
      winding[o] = around[p];
      known[o] = 1;
      queue.assign(1, static_cast<int32_t>(o));
      // Across a half-edge the winding changes by what the half-edge says.
      for (size_t q = 0; q < queue.size(); ++q) {
        const size_t k = static_cast<size_t>(queue[q]);
        size_t i = cycleStart[k];
        do {
          const HalfEdge& e = w.edges[i];
          if (twin[i] >= 0) {
            const size_t d = static_cast<size_t>(cycle[static_cast<size_t>(twin[i])]);
            const int32_t v = winding[k] - e.wind[a];
            if (!known[d]) {
              known[d] = 1;
              winding[d] = v;
              queue.push_back(static_cast<int32_t>(d));
            } else if (winding[d] != v && conflicts != nullptr) {
              ++*conflicts;
            }
          }
          i = static_cast<size_t>(e.link);
        } while (i != cycleStart[k]);
      }
    }
    for (size_t k = 0; k < c; ++k)
      if (known[k] && winding[k] > 0) coverage[k] |= bit;
  }
  for (size_t i = 0; i < n; ++i) w.edges[i].coverage = coverage[static_cast<size_t>(cycle[i])];
  labelCopiedRings(w);
  return FG_SUCCESS;
}

void labelCopiedRings(Work& w) {
  // Rings nothing cut lie inside or outside the other area as rounding left it.
  for (int other = 0; other < 2; ++other) {
    const uint8_t own = static_cast<uint8_t>(other == 1 ? 1 : 2);
    std::vector<Probe> probes;
    std::vector<Ring*> of;
    for (Ring& r : w.rings) {
      if (!r.copied || (r.coverage & ~r.right) != own) continue;
      probes.push_back(Probe{w.ring_points[r.first], -1});
      of.push_back(&r);
    }
    const std::vector<uint8_t> inside = insideRounded(w, other, probes);
    for (size_t k = 0; k < of.size(); ++k) {
      Ring& r = *of[k];
      r.right = inside[k] ? static_cast<uint8_t>(1 << other) : 0;
      r.coverage = static_cast<uint8_t>(own | r.right);
    }
  }
}

}  // namespace vak::geometry::overlay
