// The whole-area sweep of verification: every segment of an area (without z)
// at once, in time n log n however many rings meet at one point.
//
// Touches come from the points: a point that two ring places hold is a touch
// of both (the points are sorted, so rings meeting at one point cost nothing
// extra). Sides two rings run both ways come from the sides sorted by their
// end points. Everything else would be a fault, and a plane sweep finds
// whether there is any: the segments are taken by x (then y) of their ends,
// the ones the sweep line crosses are kept in order by y, and only segments
// next to each other in that order are compared (a segment that meets
// another anywhere but at a common end meets its neighbour first). At each
// end point the segments ending or starting there are compared by direction,
// and a segment passing through the point is a fault.
//
// The sweep changes nothing when it finds a fault (or islands of two parts
// touching, or a side held more than twice, or the same way twice): the ring
// pair sweep then runs and gives the status it always gave. Otherwise it sets
// the marks and flags that sweep would set.

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "geometry/cluster.h"
#include "verify/verify_internal.h"

namespace vak::geometry::detail {
namespace {

using Wide = __int128;

bool before(const POINT& a, const POINT& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
bool same(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
uint64_t keyOf(const POINT& p) {
  return (uint64_t{static_cast<uint32_t>(p.x)} << 32) | static_cast<uint32_t>(p.y);
}

struct Seg {
  POINT p, q;       // p before q
  const POINT* at;  // the segment in the shape: at[0] to at[1]
  int32_t ring;
};

// Whether two segments meet anywhere but at one common end (collinear
// segments leaving a common end the same way overlap).
bool meetBadly(const Seg& s, const Seg& t) {
  const int test = FgsLinSectTest(s.at, t.at);
  if (test == 0) return false;
  const POINT* shared = nullptr;
  const POINT* sOther = nullptr;
  const POINT* tOther = nullptr;
  for (const POINT* a : {&s.p, &s.q})
    for (const POINT* b : {&t.p, &t.q})
      if (same(*a, *b)) {
        shared = a;
        sOther = a == &s.p ? &s.q : &s.p;
        tOther = b == &t.p ? &t.q : &t.p;
      }
  if (shared == nullptr) return true;
  if (test == 1) return false;
  const int64_t dot = (int64_t{sOther->x} - shared->x) * (int64_t{tOther->x} - shared->x) +
                      (int64_t{sOther->y} - shared->y) * (int64_t{tOther->y} - shared->y);
  return dot > 0;
}

class PlaneSweep {
 public:
  explicit PlaneSweep(const std::vector<Seg>& segs) : segs_(segs) {}

  // Whether no two segments meet but at a common end.
  bool clean() {
    struct Event {
      POINT at;
      int32_t seg;
      bool start;
    };
    std::vector<Event> events;
    events.reserve(2 * segs_.size());
    for (size_t k = 0; k < segs_.size(); ++k) {
      events.push_back(Event{segs_[k].p, static_cast<int32_t>(k), true});
      events.push_back(Event{segs_[k].q, static_cast<int32_t>(k), false});
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      if (!same(a.at, b.at)) return before(a.at, b.at);
      return a.start < b.start;  // ends first
    });
    Status status(Less{this});
    std::vector<Status::iterator> where(segs_.size(), status.end());
    std::vector<int32_t> starting;
    std::vector<std::pair<int64_t, int64_t>> directions;
    for (size_t i = 0; i < events.size();) {
      e_ = events[i].at;
      size_t j = i;
      while (j < events.size() && same(events[j].at, e_)) ++j;
      // Segments leaving this point the same way overlap.
      directions.clear();
      for (size_t k = i; k < j; ++k) {
        const Seg& s = segs_[static_cast<size_t>(events[k].seg)];
        const POINT& o = events[k].start ? s.q : s.p;
        int64_t dx = int64_t{o.x} - e_.x, dy = int64_t{o.y} - e_.y;
        const int64_t g = std::gcd(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        directions.emplace_back(dx / g, dy / g);
      }
      std::sort(directions.begin(), directions.end());
      if (std::adjacent_find(directions.begin(), directions.end()) != directions.end()) return false;
      // A segment the point lies inside.
      for (auto it = status.lower_bound(kProbe);
           it != status.end() && yIsHere(segs_[static_cast<size_t>(*it)]); ++it) {
        if (!same(segs_[static_cast<size_t>(*it)].q, e_)) return false;
      }
      starting.clear();
      for (size_t k = i; k < j; ++k) {
        if (events[k].start) {
          starting.push_back(events[k].seg);
        } else {
          status.erase(where[static_cast<size_t>(events[k].seg)]);
        }
      }
      for (const int32_t k : starting) {
        where[static_cast<size_t>(k)] = status.insert(k).first;
        if (collinear_) return false;
      }
      // The new neighbours: the segments just started (all through the
      // point, by slope) against the ones below and above them, or the ones
      // below and above the point against each other.
      const auto first = status.lower_bound(kProbe);
      if (starting.empty()) {
        if (first != status.begin() && first != status.end() &&
            meetBadly(seg(*std::prev(first)), seg(*first)))
          return false;
      } else {
        const auto top = std::next(first, static_cast<std::ptrdiff_t>(starting.size() - 1));
        if (first != status.begin() && meetBadly(seg(*std::prev(first)), seg(*first))) return false;
        if (std::next(top) != status.end() && meetBadly(seg(*top), seg(*std::next(top)))) return false;
      }
      i = j;
    }
    return true;
  }

 private:
  static constexpr int32_t kProbe = -1;

  const Seg& seg(int32_t k) const {
    return segs_[static_cast<size_t>(k)];
  }  // the sweep point itself, below every segment through it

  // y of s at the sweep point's x, as num / den (den > 0); a vertical
  // segment is taken at the sweep point's y, kept within its ends.
  void yOf(const Seg& s, Wide& num, Wide& den) const {
    if (s.p.x == s.q.x) {
      num = std::clamp(e_.y, s.p.y, s.q.y);
      den = 1;
      return;
    }
    den = Wide{s.q.x} - s.p.x;
    num = Wide{s.p.y} * den + (Wide{s.q.y} - s.p.y) * (Wide{e_.x} - s.p.x);
  }
  bool yIsHere(const Seg& s) const {
    Wide num, den;
    yOf(s, num, den);
    return num == Wide{e_.y} * den;
  }
  // a against b at the sweep line: by y, then by slope right of it
  // (vertical steepest); 0 for collinear segments.
  int compare(int32_t a, int32_t b) const {
    if (a == kProbe || b == kProbe) {
      const Seg& s = segs_[static_cast<size_t>(a == kProbe ? b : a)];
      Wide num, den;
      yOf(s, num, den);
      const Wide here = Wide{e_.y} * den;
      const int c = num < here ? -1 : 1;  // a segment through the point lies above the probe
      return a == kProbe ? -c : c;
    }
    const Seg& s = segs_[static_cast<size_t>(a)];
    const Seg& t = segs_[static_cast<size_t>(b)];
    Wide sn, sd, tn, td;
    yOf(s, sn, sd);
    yOf(t, tn, td);
    const Wide l = sn * td, r = tn * sd;
    if (l != r) return l < r ? -1 : 1;
    const bool sv = s.p.x == s.q.x, tv = t.p.x == t.q.x;
    if (sv || tv) return sv && tv ? 0 : (sv ? 1 : -1);
    const Wide ls = (Wide{s.q.y} - s.p.y) * (Wide{t.q.x} - t.p.x);
    const Wide rs = (Wide{t.q.y} - t.p.y) * (Wide{s.q.x} - s.p.x);
    if (ls != rs) return ls < rs ? -1 : 1;
    return 0;
  }
  struct Less {
    const PlaneSweep* sweep;
    bool operator()(int32_t a, int32_t b) const {
      const int c = sweep->compare(a, b);
      if (c != 0) return c < 0;
      if (a != kProbe && b != kProbe && a != b) sweep->collinear_ = true;
      return a < b;
    }
  };
  using Status = std::set<int32_t, Less>;

  const std::vector<Seg>& segs_;
  POINT e_{0, 0};
  mutable bool collinear_ = false;
};

}  // namespace

bool sweepWholeArea(FgsVerifyContext& c) {
  if (!c.area || c.z != nullptr) return false;
  const POINT* pts = c.points;
  // Points: every ring place but the closing one.
  struct Place {
    uint64_t key;
    int32_t at;
    int32_t ring;
  };
  std::vector<Place> places;
  std::vector<Seg> segs;
  for (const VerifyRing& r : c.rings) {
    for (int32_t i = r.first; i < r.last; ++i) {
      places.push_back(Place{keyOf(pts[i]), i, r.ring});
      const bool forward = before(pts[i], pts[i + 1]);
      segs.push_back(Seg{forward ? pts[i] : pts[i + 1], forward ? pts[i + 1] : pts[i], pts + i, r.ring});
    }
  }
  std::sort(places.begin(), places.end(),
            [](const Place& a, const Place& b) { return a.key != b.key ? a.key < b.key : a.at < b.at; });
  std::vector<std::pair<int32_t, int32_t>> touches;  // place, ring
  for (size_t i = 0; i < places.size();) {
    size_t j = i + 1;
    while (j < places.size() && places[j].key == places[i].key) ++j;
    if (j - i > 1) {
      // Islands of two parts touching: the ring pairs give the status.
      int32_t islandPart = -1;
      for (size_t k = i; k < j; ++k) {
        const VerifyRing& r = c.rings[static_cast<size_t>(places[k].ring)];
        if (r.area < 0.0) {
          if (islandPart >= 0 && islandPart != r.part) return false;
          islandPart = r.part;
        }
        touches.emplace_back(places[k].at, places[k].ring);
      }
    }
    i = j;
  }

  // Sides held twice, once each way, are shared; only one of them is swept.
  std::vector<int32_t> order(segs.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const Seg& s = segs[static_cast<size_t>(a)];
    const Seg& t = segs[static_cast<size_t>(b)];
    if (!same(s.p, t.p)) return before(s.p, t.p);
    if (!same(s.q, t.q)) return before(s.q, t.q);
    return a < b;
  });
  std::vector<Seg> swept;
  std::vector<std::pair<int32_t, int32_t>> shared;
  for (size_t i = 0; i < order.size();) {
    const Seg& s = segs[static_cast<size_t>(order[i])];
    size_t j = i + 1;
    while (j < order.size() && same(segs[static_cast<size_t>(order[j])].p, s.p) &&
           same(segs[static_cast<size_t>(order[j])].q, s.q))
      ++j;
    if (j - i > 2) return false;
    if (j - i == 2) {
      const Seg& t = segs[static_cast<size_t>(order[i + 1])];
      if (same(*s.at, *t.at)) return false;  // the same way twice
      shared.emplace_back(order[i], order[i + 1]);
    }
    swept.push_back(s);
    i = j;
  }
  if (!PlaneSweep(swept).clean()) return false;

  for (const auto& [at, ring] : touches) {
    uint8_t& m = c.marks[static_cast<size_t>(at)];
    if (m == 0) m = kMarkTouch;
    c.rings[static_cast<size_t>(ring)].flags |= kRingTouches;
  }
  for (const auto& [a, b] : shared) {
    for (const int32_t k : {a, b}) {
      const Seg& s = segs[static_cast<size_t>(k)];
      c.marks[static_cast<size_t>(s.at - pts)] = kMarkSharedStart;
      c.rings[static_cast<size_t>(s.ring)].flags |= kRingTouches | kRingSharedSegment;
    }
    for (const int32_t k : {a, b}) {
      uint8_t& m = c.marks[static_cast<size_t>(segs[static_cast<size_t>(k)].at + 1 - pts)];
      if (m == 0) m = kMarkTouch;
    }
  }
  c.touch = false;
  for (const VerifyRing& r : c.rings)
    if ((r.flags & kRingTouches) != 0) c.touch = true;
  return true;
}

}  // namespace vak::geometry::detail
