// The outline of one buffer piece: offset segments on the piece's right side,
// arcs around its convex corners and ends, loops cut away by walking the
// records and jumping at the first crossing with a later record of the run.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "geometry/buffer.h"
#include "geometry/cluster.h"
#include "geometry/filter.h"
#include "geometry/measure.h"
#include "shape/shape_internal.h"

using vak::geometry::samePoint;
using vak::geometry::detail::roundCoord;

namespace {

// One end of an offset segment.
struct OutlineRecord {
  double radius;    // kind 2: distance from the vertex to the point
  POINT p;          // the record's point
  int32_t vertex;   // index of the piece point it belongs to
  int16_t kind;     // 1 start of an offset segment, 2 convex corner or cap, 0 concave corner
  int16_t extreme;  // kind 2 with its vertex on the piece's box
};

enum Kind : int16_t { kConcave = 0, kSegment = 1, kArc = 2 };

ENVELOPE boxOf(const std::vector<POINT>& pts) {
  ENVELOPE b = vak::geometry::kEmptyEnvelope;
  for (const POINT& p : pts) {
    b.minx = std::min(b.minx, p.x);
    b.miny = std::min(b.miny, p.y);
    b.maxx = std::max(b.maxx, p.x);
    b.maxy = std::max(b.maxy, p.y);
  }
  return b;
}

double distance(const POINT& a, const POINT& b) { return FgsPointDistance(&a, &b); }

// The records of a ring (closed, counterclockwise) or an open run; returns
// the index of the end marker (a copy of the first record after the last
// real one), or the record count when there are 4 or fewer.
int32_t outlineRecords(const std::vector<POINT>& pts, bool ring, double d, std::vector<OutlineRecord>& r) {
  const ENVELOPE box = boxOf(pts);
  const int32_t m = static_cast<int32_t>(pts.size());
  r.clear();
  r.reserve(static_cast<size_t>(ring ? 2 * m + 2 : 4 * m + 2));
  auto turnKind = [&](const POINT& a, const POINT& b, const POINT& c) {
    return FgsPointSide(&a, &b, &c) > 0.0 ? kArc : kConcave;
  };
  auto pass = [&](auto at, int32_t steps, bool closing_is_ring) {
    for (int32_t s = 0; s + 1 < steps; ++s) {
      const int32_t j = at(s), k = at(s + 1);
      POINT off[2] = {pts[static_cast<size_t>(j)], pts[static_cast<size_t>(k)]};
      FgsOffsetSegment(&pts[static_cast<size_t>(j)], &pts[static_cast<size_t>(k)], d, off);
      r.push_back(OutlineRecord{0.0, off[0], j, kSegment, 0});
      int16_t kind = kArc;  // the cap at the end of an open pass
      if (s + 2 < steps) {
        kind = turnKind(pts[static_cast<size_t>(j)], pts[static_cast<size_t>(k)],
                        pts[static_cast<size_t>(at(s + 2))]);
      } else if (closing_is_ring) {
        kind = turnKind(pts[static_cast<size_t>(j)], pts[static_cast<size_t>(k)], pts[1]);
      }
      r.push_back(OutlineRecord{0.0, off[1], k, kind, 0});
    }
  };
  pass([](int32_t s) { return s; }, m, ring);
  if (!ring) pass([m](int32_t s) { return m - 1 - s; }, m, false);
  for (OutlineRecord& rec : r) {
    const POINT& v = pts[static_cast<size_t>(rec.vertex)];
    rec.extreme =
        rec.kind == kArc && (v.x == box.minx || v.x == box.maxx || v.y == box.miny || v.y == box.maxy);
  }
  if (r.size() <= 4) return static_cast<int32_t>(r.size());
  const auto first =
      std::find_if(r.begin(), r.end(), [](const OutlineRecord& rec) { return rec.extreme != 0; });
  if (first != r.end()) std::rotate(r.begin(), first, r.end());
  r.push_back(r.front());
  if (r.front().kind == kArc) {
    // Start at a point sure to lie on the outer boundary: straight out from
    // the extreme vertex.
    const POINT& v = pts[static_cast<size_t>(r.front().vertex)];
    const int32_t e = static_cast<int32_t>(std::trunc(d + 0.5));
    POINT x = v;
    if (v.x == box.minx) {
      x.x = v.x - e;
    } else if (v.x == box.maxx) {
      x.x = v.x + e;
    } else if (v.y == box.miny) {
      x.y = v.y - e;
    } else {
      x.y = v.y + e;
    }
    if (!samePoint(x, r.front().p)) {
      r.front().p = x;
      r.push_back(r.front());  // the old marker becomes the last real record
    }
  }
  const int32_t end = static_cast<int32_t>(r.size()) - 1;
  for (int32_t i = 0; i < end; ++i) {
    if (r[static_cast<size_t>(i)].kind == kArc)
      r[static_cast<size_t>(i)].radius =
          distance(pts[static_cast<size_t>(r[static_cast<size_t>(i)].vertex)], r[static_cast<size_t>(i)].p);
  }
  return end;
}

// An edge of the walk: a segment, or an arc around a centre.
struct Edge {
  bool arc = false;
  POINT seg[2]{};
  FgsZad zad{};
  ENVELOPE box{};
  void setSegment(const POINT& a, const POINT& b) {
    arc = false;
    seg[0] = a;
    seg[1] = b;
    box = ENVELOPE{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  }
  void setArc(const POINT& a, const POINT& b, const POINT& centre, double radius) {
    arc = true;
    zad = FgsZad{a, b, centre, radius};
    FgsZadEnvelope(&zad, &box);
  }
};

// The crossing of the current edge with a candidate: a current segment takes
// the common point nearest to its start (the later one on a tie), a current
// arc the first along itself.
bool crossing(const Edge& cur, const Edge& cand, POINT& hit) {
  POINT pts[4];
  int n = 0;
  if (!cur.arc && !cand.arc) {
    n = FgsSegmentCommonPoints(cur.seg, cand.seg, pts);
  } else if (!cur.arc) {
    n = FgsSectAL(cur.seg, &cand.zad, pts);
  } else if (!cand.arc) {
    n = FgsSectAL(cand.seg, &cur.zad, pts);
  } else {
    n = FgsSectAA(&cur.zad, &cand.zad, pts);
  }
  if (n <= 0) return false;
  if (cur.arc || n == 1) {
    hit = pts[0];
    return true;
  }
  const POINT& from = cur.seg[0];
  hit = distance(from, pts[0]) < distance(from, pts[1]) ? pts[0] : pts[1];
  return true;
}

int32_t traceOutline(const std::vector<OutlineRecord>& r, int32_t endm, const std::vector<POINT>& pts,
                     POINT* out, int32_t max_points, const FgsZadTable* table, double d, bool midpoint) {
  const int32_t h = table->n / 2 + 3;
  const double margin = std::trunc(d * 1.01 + 2.0);
  std::vector<POINT> arc(static_cast<size_t>(table->n) + 2);
  auto rec = [&](int32_t i) -> const OutlineRecord& { return r[static_cast<size_t>(i)]; };
  auto vertex = [&](int32_t i) -> const POINT& { return pts[static_cast<size_t>(rec(i).vertex)]; };
  auto edgeOf = [&](int32_t k, Edge& e) {
    if (rec(k).kind == kSegment) {
      e.setSegment(rec(k).p, rec(k + 1).p);
    } else {
      e.setArc(rec(k).p, rec(k + 1).p, vertex(k), rec(k).radius);
    }
  };
  if (max_points < 1) return FG_TOO_MANY_POINTS;
  int32_t w = 0;
  out[w++] = rec(0).p;
  int32_t c = 0, run_end = 0, cand_last = 0;
  while (c < endm) {
    if (c >= run_end) {
      int32_t e = c + 1;
      while (e < endm && !rec(e).extreme) ++e;
      for (int32_t k = e - 1; k > c; --k) {
        if (rec(k).kind == kArc && FgsPointSide(&vertex(c), &vertex(e), &vertex(k)) < 0.0) e = k;
      }
      run_end = e;
      cand_last = e == endm ? endm - 1 : e;
    }
    const OutlineRecord& cr = rec(c);
    if (cr.kind == kConcave) {
      if (w > 1) --w;
      ++c;
      continue;
    }
    const POINT last = out[w - 1];
    POINT target = rec(c + 1).p;
    if (samePoint(last, target)) {
      ++c;
      continue;
    }
    Edge cur;
    auto setCurrent = [&] {
      if (cr.kind == kSegment) {
        cur.setSegment(last, target);
      } else {
        cur.setArc(last, target, vertex(c), cr.radius);
      }
    };
    setCurrent();
    int32_t jump = -1;
    int32_t k = c + 1;
    if (cr.kind == kArc && rec(c + 1).kind == kSegment) ++k;
    for (; k <= cand_last && !samePoint(target, last); ++k) {
      const OutlineRecord& kr = rec(k);
      if (kr.kind == kConcave) continue;
      Edge cand;
      edgeOf(k, cand);
      // The next offset segment after a concave (or straight) corner: where
      // the two do not cross, a small gap between them may be bridged. Across
      // a convex corner the arc is kept: a bridge there would cut the corner
      // by up to d (1 - cos(turn / 2)).
      const bool next_segment =
          cr.kind == kSegment && k == c + 2 && kr.kind == kSegment && rec(c + 1).kind == kConcave;
      if (!next_segment) {
        // Candidates wholly to one side of the current edge are passed over
        // in runs while they stay there.
        auto skipWhile = [&](auto away) {
          while (k + 1 <= cand_last && away(rec(k + 1), k + 1)) ++k;
        };
        if (cand.box.maxx < cur.box.minx) {
          skipWhile([&](const OutlineRecord& q, int32_t i) {
            if (q.kind == kSegment) return q.p.x < cur.box.minx && rec(i + 1).p.x < cur.box.minx;
            return q.kind == kConcave || vertex(i).x < cur.box.minx - margin;
          });
          continue;
        }
        if (cand.box.maxy < cur.box.miny) {
          skipWhile([&](const OutlineRecord& q, int32_t i) {
            if (q.kind == kSegment) return q.p.y < cur.box.miny && rec(i + 1).p.y < cur.box.miny;
            return q.kind == kConcave || vertex(i).y < cur.box.miny - margin;
          });
          continue;
        }
        if (cand.box.minx > cur.box.maxx) {
          skipWhile([&](const OutlineRecord& q, int32_t i) {
            if (q.kind == kSegment) return q.p.x > cur.box.maxx && rec(i + 1).p.x > cur.box.maxx;
            return q.kind == kConcave || vertex(i).x > cur.box.maxx + margin;
          });
          continue;
        }
        if (cand.box.miny > cur.box.maxy) {
          skipWhile([&](const OutlineRecord& q, int32_t i) {
            if (q.kind == kSegment) return q.p.y > cur.box.maxy && rec(i + 1).p.y > cur.box.maxy;
            return q.kind == kConcave || vertex(i).y > cur.box.maxy + margin;
          });
          continue;
        }
      }
      POINT hit{0, 0};
      if (crossing(cur, cand, hit)) {
        target = hit;
        jump = k;
        setCurrent();
      } else if (next_segment && midpoint) {
        // A small gap to the next offset segment is bridged at its middle.
        // The middle lies d (1 - cos(turn / 2)) inside the true outline, so
        // only gaps up to d / 5 (an error of at most d / 200) are bridged; a
        // wider one is left to the crossings with later records.
        const double gap = distance(target, kr.p);
        if (gap <= d / 5.0 && distance(last, target) > gap && distance(kr.p, rec(k + 1).p) > gap) {
          target = POINT{roundCoord((static_cast<double>(target.x) + kr.p.x) / 2.0),
                         roundCoord((static_cast<double>(target.y) + kr.p.y) / 2.0)};
          jump = k;
          setCurrent();
        }
      }
    }
    if (!cur.arc) {
      if (!samePoint(target, last)) {
        if (w >= max_points) return FG_TOO_MANY_POINTS;
        out[w++] = target;
      }
    } else {
      if (w - 1 > max_points - 1 - h) return FG_TOO_MANY_POINTS;
      const int32_t n = FgsZadPoints(&last, &target, &vertex(c), cr.radius, table, arc.data());
      if (n < h) {
        if (w - 1 + n > max_points) return FG_TOO_MANY_POINTS;
        std::copy(arc.begin(), arc.begin() + n, out + (w - 1));
        w += n - 1;
      } else {
        jump = -1;  // more than a half circle: the arc goes, and its jump
      }
    }
    c = jump >= 0 ? jump : c + 1;
  }
  if (!samePoint(out[w - 1], out[0])) {
    if (w >= max_points) return FG_TOO_MANY_POINTS;
    out[w++] = out[0];
  }
  return w;
}

int32_t circle(const POINT& centre, double d, POINT* out, int32_t max_points, const FgsZadTable* table) {
  if (max_points < table->n + 1) return FG_TOO_MANY_POINTS;
  std::vector<POINT> tmp(static_cast<size_t>(table->n) + 2);
  const POINT s{roundCoord(centre.x + d), centre.y};
  const int32_t n = FgsZadPoints(&s, &s, &centre, d, table, tmp.data());
  if (n > max_points) return FG_TOO_MANY_POINTS;
  std::copy(tmp.begin(), tmp.begin() + n, out);
  return n;
}

}  // namespace

extern "C" {

int32_t FgsPieceOutline(const FgShape* piece, double d, POINT* out, int32_t max_points,
                        const FgsZadTable* table, int midpoint) {
  if (piece == nullptr || out == nullptr || table == nullptr || table->steps == nullptr ||
      piece->points == nullptr)
    return FG_NULL_POINTER;
  int type = piece->entity & 0xff;
  if (type != FG_SHAPE_POINT && type != FG_SHAPE_SIMPLE_LINE && type != FG_SHAPE_AREA)
    return FG_INVALID_ENTITY;
  if (!(d >= 1.0)) return FG_INVALID_BUFFER_DISTANCE;
  const ENVELOPE& env = piece->envelope;
  const double g = std::trunc(d);
  if (env.minx - g < 0.0 || env.miny - g < 0.0 || env.maxx + g > 2147483647.0 || env.maxy + g > 2147483647.0)
    return FG_INVALID_BUFFER_DISTANCE;
  if (type == FG_SHAPE_POINT) return circle(piece->points[0], d, out, max_points, table);
  int32_t count = piece->num_points;
  if (type == FG_SHAPE_AREA) {
    int32_t e = count - 1;
    while (e > 0 && !samePoint(piece->points[e], piece->points[0])) --e;
    count = e + 1;
    if (count < 4) return FG_INVALID_RESULT;
  } else if (count < 2) {
    return FG_INVALID_RESULT;
  }
  try {
    // Repeated neighbours carry no segment.
    std::vector<POINT> src;
    src.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      if (src.empty() || !samePoint(src.back(), piece->points[i])) src.push_back(piece->points[i]);
    }
    double t = d / 100000.0;
    if (t < 4.0) t = 4.0;
    const double side =
        std::max(static_cast<double>(env.maxx) - env.minx, static_cast<double>(env.maxy) - env.miny);
    if (side / 10.0 < t) t = side / 10.0;
    if (t < 1.0) t = 1.0;
    std::vector<POINT> pts(src.size());
    const int32_t kept = FgsFilterPoints(src.data(), static_cast<int32_t>(src.size()), pts.data(), t);
    if (kept < 0) return kept;
    pts.resize(static_cast<size_t>(kept));
    const bool closed = kept >= 2 && samePoint(pts.front(), pts.back());
    if (kept < 2 || ((type == FG_SHAPE_AREA || closed) && kept < 4)) {
      // Too little is left: the segment from the first point to the point
      // farthest from it stands for the piece (the envelope's diagonal from
      // (minx, miny) to (maxx, maxy) would cross a run that falls to the
      // right), a circle when every point is the same.
      const POINT a = src.front();
      POINT b = a;
      double best = 0.0;
      for (const POINT& p : src) {
        if (const double dd = distance(a, p); dd > best) {
          best = dd;
          b = p;
        }
      }
      if (samePoint(a, b)) return circle(a, d, out, max_points, table);
      pts = {a, b};
      type = FG_SHAPE_SIMPLE_LINE;
    } else if (closed) {
      type = FG_SHAPE_AREA;
    }
    const bool ring = type == FG_SHAPE_AREA;
    if (ring) {
      const double area = FgsShellArea(pts.data(), pts.data() + pts.size() - 1);
      if (area == 0.0) return FG_INVALID_RESULT;
      if (area < 0.0) std::reverse(pts.begin() + 1, pts.end() - 1);
    }
    std::vector<OutlineRecord> r;
    const int32_t endm = outlineRecords(pts, ring, d, r);
    if (r.size() == 4) {
      // One segment: a capsule.
      std::vector<POINT> a(static_cast<size_t>(table->n) + 2), b(static_cast<size_t>(table->n) + 2);
      const int32_t na = FgsZadPoints(&r[1].p, &r[2].p, &pts[1], d, table, a.data());
      const int32_t nb = FgsZadPoints(&r[3].p, &r[0].p, &pts[0], d, table, b.data());
      if (1 + na + nb > max_points) return FG_TOO_MANY_POINTS;
      int32_t w = 0;
      out[w++] = r[0].p;
      for (int32_t i = 0; i < na; ++i) out[w++] = a[static_cast<size_t>(i)];
      for (int32_t i = 0; i < nb; ++i) out[w++] = b[static_cast<size_t>(i)];
      return w;
    }
    return traceOutline(r, endm, pts, out, max_points, table, d, midpoint != 0);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
