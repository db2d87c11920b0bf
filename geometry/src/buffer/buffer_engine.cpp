// The buffer engine: pieces of the input (points, monotone section groups,
// small rings) are outlined one by one and united, neighbours first; for
// areas the band that results is turned into the outward or inward buffer
// by keeping the rings on the wanted side of the input's boundary.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/buffer.h"
#include "geometry/envelope.h"
#include "geometry/filter.h"
#include "geometry/measure.h"
#include "geometry/overlay.h"
#include "geometry/staged.h"
#include "geometry/verify.h"
#include "geometry/zad.h"
#include "shape/shape_internal.h"

using vak::geometry::isSeparator;
using vak::geometry::kEmptyEnvelope;
using vak::geometry::kSeparator;
using vak::geometry::samePoint;
using vak::geometry::ShapePtr;

namespace {

constexpr int32_t kDirectionSteps = 96;

void makeEmptyShape(FgShape* s) {
  s->num_points = 0;
  s->entity = FG_SHAPE_NIL;
  s->envelope = kEmptyEnvelope;
  s->area = 0.0;
}

void clearZM(FgShape* s) {
  for (int32_t i = 0; i < s->num_points; ++i) {
    if (s->zvals) s->zvals[i] = 0;
    if (s->mvals) s->mvals[i] = -1;
  }
}

// Room for n points in a shape of ours (z and measures as it has them).
int room(FgShape* s, int64_t n) {
  if (n > INT32_MAX) return FG_TOO_MANY_POINTS;
  if (n <= s->capacity && s->points != nullptr) return FG_SUCCESS;
  return FgsShapeAllocate(s, static_cast<int32_t>(std::max<int64_t>(n, 1)), s->zvals != nullptr,
                          s->mvals != nullptr);
}

// Copies count, type, envelope and points (z 0, measures -1).
int copyInto(FgShape* target, const FgShape* source, int32_t max_points) {
  if (source->num_points > max_points) return FG_TOO_MANY_POINTS;
  if (const int rc = room(target, source->num_points); rc != FG_SUCCESS) return rc;
  std::copy(source->points, source->points + source->num_points, target->points);
  target->num_points = source->num_points;
  target->entity = source->entity;
  target->envelope = source->envelope;
  target->area = source->area;
  return FG_SUCCESS;
}

struct Engine {
  int32_t max_points;
  vak::geometry::ZadTable table;
  ShapePtr scratch = vak::geometry::makeShape();      // one piece's outline
  ShapePtr accumulator = vak::geometry::makeShape();  // the union of every piece, once finished
  int32_t pieces = 0;
  // Unions waiting to be united, each with its level: a union of level k
  // holds 2^k pieces. Neighbouring pieces (which overlap) are united first,
  // and every union works on a few pieces' worth of points rather than on
  // everything accumulated so far.
  std::vector<std::pair<ShapePtr, int>> pending;

  // One piece at distance d: the outline with the midpoint rule, then
  // without, each verified; up to ten tries, each 50 units farther out.
  int bufferPiece(const FgShape& piece, double d) {
    int status = FG_FALSE;
    for (int attempt = 0; attempt < 10; ++attempt, d += 50.0) {
      for (const int midpoint : {1, 0}) {
        if (const int rc = room(scratch.get(), max_points); rc != FG_SUCCESS) return rc;
        FgsShapeMakeEmpty(scratch.get());
        const int32_t n = FgsPieceOutline(&piece, d, scratch->points, max_points, &table.table, midpoint);
        if (n <= 0) return n == 0 ? FG_INVALID_RESULT : n;
        scratch->num_points = n;
        scratch->entity = FG_SHAPE_AREA;
        status = FgsShapeVerify(scratch.get());
        if (status == FG_SUCCESS) return FG_SUCCESS;
      }
    }
    return status;
  }

  // Outlines a piece and unites it with what came before. The union is
  // sized from its own traced rings; only a result beyond max_points fails.
  // A path whose outline never verifies (a hairpin turn folding the path
  // back along itself can cut the outline's loops wrongly) goes segment by
  // segment instead: the union of the segments' capsules is the same band.
  int add(const FgShape& piece, double d) {
    if (const int rc = bufferPiece(piece, d); rc != FG_SUCCESS) {
      if (rc == FG_OUT_OF_MEMORY || rc == FG_TOO_MANY_POINTS || piece.entity == FG_SHAPE_POINT ||
          piece.num_points < 3)
        return rc;
      for (int32_t i = 0; i + 1 < piece.num_points; ++i) {
        POINT* p = piece.points + i;
        if (samePoint(p[0], p[1])) continue;
        const ENVELOPE box{std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y), std::max(p[0].x, p[1].x),
                           std::max(p[0].y, p[1].y)};
        FgShape segment{};
        segment.entity = FG_SHAPE_SIMPLE_LINE;
        segment.points = p;
        segment.num_points = 2;
        segment.capacity = 2;
        segment.envelope = box;
        if (const int src = add(segment, d); src != FG_SUCCESS) return src;
      }
      return FG_SUCCESS;
    }
    ++pieces;
    ShapePtr piece_shape = vak::geometry::makeShape();
    if (!piece_shape) return FG_OUT_OF_MEMORY;
    if (const int rc = copyInto(piece_shape.get(), scratch.get(), INT32_MAX); rc != FG_SUCCESS) return rc;
    pending.emplace_back(std::move(piece_shape), 0);
    while (pending.size() >= 2 && pending[pending.size() - 2].second == pending.back().second) {
      if (const int rc = uniteLastTwo(); rc != FG_SUCCESS) return rc;
    }
    return FG_SUCCESS;
  }

  // Unites the last two pending unions into the one before the last.
  int uniteLastTwo() {
    FgShape* a = pending[pending.size() - 2].first.get();
    FgShape* b = pending.back().first.get();
    if (const int rc = FgsUnionAreas(a, b, a); rc != FG_SUCCESS) return rc;
    pending[pending.size() - 2].second += 1;
    pending.pop_back();
    // The union is sized from its own rings; only a real excess fails.
    return a->num_points > max_points ? FG_TOO_MANY_POINTS : FG_SUCCESS;
  }

  // Unites what is pending into the accumulator.
  int finish() {
    while (pending.size() >= 2) {
      if (const int rc = uniteLastTwo(); rc != FG_SUCCESS) return rc;
    }
    if (pending.empty()) return FG_SUCCESS;
    accumulator = std::move(pending.back().first);
    pending.clear();
    return FG_SUCCESS;
  }
};

FgShape pieceOf(int16_t type, POINT* first, int32_t count, const ENVELOPE& box) {
  FgShape p{};
  p.entity = type;
  p.points = first;
  p.num_points = count;
  p.capacity = count;
  p.envelope = box;
  return p;
}

void widen(ENVELOPE& b, const POINT& p) {
  b.minx = std::min(b.minx, p.x);
  b.miny = std::min(b.miny, p.y);
  b.maxx = std::max(b.maxx, p.x);
  b.maxy = std::max(b.maxy, p.y);
}

struct StagedGuard {
  FgsStagedShape staged{};
  ~StagedGuard() { vak::geometry::releaseStaged(staged); }
};

// Keeps the rings of the band on the wanted side of the input's boundary
// (outside for an outward buffer, inside for an inward one) and writes the
// result into `out`.
int selectRings(FgShape* band, const FgsStagedShape& input, bool outward, FgShape* out, int32_t max_points) {
  StagedGuard g;
  g.staged.shape = band;
  if (const int rc = FgsStageShape(&g.staged, nullptr); rc != FG_SUCCESS) return rc;
  struct Kept {
    FgsStagedRing* ring;
    double area;
    int32_t parent;
  };
  std::vector<Kept> kept;
  bool dropped = false;
  for (FgsStagedRing* r = g.staged.rings; r != g.staged.rings_end; ++r) {
    const bool inside = FgsPointInArea(r->first, &input) != 0;
    if (inside != outward) {
      kept.push_back(Kept{r, r->area, -1});
    } else {
      dropped = true;
    }
  }
  if (kept.empty()) {
    makeEmptyShape(out);
    return FG_SUCCESS;
  }
  if (dropped) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return std::fabs(a.area) < std::fabs(b.area); });
    for (size_t i = 0; i < kept.size(); ++i) {
      const ENVELOPE& in = kept[i].ring->box;
      for (size_t j = i + 1; j < kept.size(); ++j) {
        const ENVELOPE& o = kept[j].ring->box;
        if (o.minx < in.minx && o.miny < in.miny && o.maxx > in.maxx && o.maxy > in.maxy &&
            FgsPointInRing(kept[i].ring->first, kept[j].ring)) {
          kept[i].parent = static_cast<int32_t>(j);
          break;
        }
      }
    }
  }
  if (!outward) {
    // The holes of the band become the outer rings of the inward buffer.
    for (Kept& k : kept) {
      FgsReverseRing(k.ring);
      k.area = -k.area;
    }
  }
  if (!dropped) return copyInto(out, band, max_points);
  std::vector<POINT> pts;
  ENVELOPE env = kEmptyEnvelope;
  double area = 0.0;
  int16_t type = FG_SHAPE_NIL;
  for (size_t i = kept.size(); i-- > 0;) {
    if (!(kept[i].area > 0.0)) continue;
    if (type != FG_SHAPE_NIL) {
      pts.push_back(kSeparator);
      type = FG_SHAPE_MULTIAREA;
    } else {
      type = FG_SHAPE_AREA;
    }
    auto write = [&](const Kept& k) {
      pts.insert(pts.end(), k.ring->first, k.ring->last + 1);
      area += k.area;
    };
    write(kept[i]);
    for (POINT* p = kept[i].ring->first; p <= kept[i].ring->last; ++p) widen(env, *p);
    for (size_t j = i; j-- > 0;) {
      if (kept[j].area < 0.0 && kept[j].parent == static_cast<int32_t>(i)) write(kept[j]);
    }
  }
  if (pts.size() > static_cast<size_t>(max_points)) return FG_TOO_MANY_POINTS;
  if (const int rc = room(out, static_cast<int64_t>(pts.size())); rc != FG_SUCCESS) return rc;
  std::copy(pts.begin(), pts.end(), out->points);
  out->num_points = static_cast<int32_t>(pts.size());
  out->entity = type;
  out->envelope = type == FG_SHAPE_NIL ? kEmptyEnvelope : env;
  out->area = area;
  return FG_SUCCESS;
}

int bufferShape(FgShape* shape, double distance, FgShape* out, int32_t max_points) {
  const double a = std::fabs(distance);
  if (!(a >= 1.0) || a + 0.5 > 2147483647.0) return FG_INVALID_BUFFER_DISTANCE;
  const double g = std::trunc(a + 1.0);
  const ENVELOPE& env = shape->envelope;
  if (env.minx - g <= 0.0 || env.miny - g <= 0.0 || g >= 2147483647.0 - env.maxx ||
      g >= 2147483647.0 - env.maxy)
    return FG_INVALID_BUFFER_DISTANCE;
  Engine engine{max_points, {}, vak::geometry::makeShape(), vak::geometry::makeShape(), 0, {}};
  if (!engine.scratch || !engine.accumulator) return FG_OUT_OF_MEMORY;
  if (vak::geometry::buildZadTable(kDirectionSteps, engine.table) != FG_SUCCESS) return FG_FALSE;
  const bool area = (shape->entity & FG_SHAPE_AREA) != 0;
  if (!area) distance = a;
  const int kind = shape->entity & 0xff;
  const int32_t n = shape->num_points;
  if (shape->entity == FG_SHAPE_POINT) {
    if (n != 1) return FG_INVALID_ENTITY;
    const FgShape piece =
        pieceOf(FG_SHAPE_POINT, shape->points, 1,
                ENVELOPE{shape->points[0].x, shape->points[0].y, shape->points[0].x, shape->points[0].y});
    if (const int rc = engine.bufferPiece(piece, a); rc != FG_SUCCESS) return rc;
    return copyInto(out, engine.scratch.get(), max_points);
  }
  bool whole = false;
  switch (kind) {
    case FG_SHAPE_POINT:
      if (n < 2) return FG_INVALID_ENTITY;
      break;
    case FG_SHAPE_LINE:
      break;
    case FG_SHAPE_SIMPLE_LINE:
      whole = shape->zvals == nullptr;
      break;
    case FG_SHAPE_AREA:
      whole = true;
      break;
    default:
      return FG_INVALID_ENTITY;
  }
  const bool outward = distance > 0.0;
  const double w = 2.0 * g;
  bool small = false;
  if (static_cast<double>(env.maxx) - env.minx <= w || static_cast<double>(env.maxy) - env.miny <= w) {
    if (!outward) {
      makeEmptyShape(out);
      return FG_SUCCESS;
    }
    small = true;
  }
  // The working shape: a copy of the header over our own copy of the points,
  // without z and measures.
  std::vector<POINT> work;
  FgShape ws = *shape;
  ws.zvals = nullptr;
  ws.mvals = nullptr;
  ws.coordref = nullptr;
  auto pointPiece = [&](POINT* p) {
    return engine.add(pieceOf(FG_SHAPE_POINT, p, 1, ENVELOPE{p->x, p->y, p->x, p->y}), a);
  };
  if (kind == FG_SHAPE_POINT) {
    for (int32_t i = 0; i < n; ++i) {
      if (const int rc = pointPiece(&shape->points[i]); rc != FG_SUCCESS) return rc;
    }
  } else {
    if (whole) {
      work.assign(shape->points, shape->points + n);
    } else {
      std::vector<POINT> part;
      for (int32_t i = 0; i <= n; ++i) {
        if (i < n && !isSeparator(shape->points[i])) {
          if (part.empty() || !samePoint(part.back(), shape->points[i])) part.push_back(shape->points[i]);
          continue;
        }
        if (part.size() >= 2) {
          if (!work.empty()) work.push_back(kSeparator);
          work.insert(work.end(), part.begin(), part.end());
        } else if (part.size() == 1) {
          if (const int rc = pointPiece(&part[0]); rc != FG_SUCCESS) return rc;
        }
        part.clear();
      }
    }
    ws.points = work.data();
    ws.num_points = static_cast<int32_t>(work.size());
    ws.capacity = ws.num_points;
    if (ws.num_points > 0) {
      if (ws.num_points < n) {
        if (const int rc = FgsNvelop(&ws); rc != FG_SUCCESS) return rc;
      }
      // Thinning at 4 units; a ring that collapses leaves every point as it was.
      const std::vector<POINT> before = work;
      const int32_t kept = FgsFilter(&ws, 4.0);
      if (kept == FG_INTEGRITY_ERROR) {
        work = before;
        ws.points = work.data();
      } else if (kept < 0) {
        return kept;
      } else {
        ws.num_points = kept;
      }
    }
  }
  StagedGuard input;
  if (ws.num_points > 0 && kind != FG_SHAPE_POINT) {
    input.staged.shape = &ws;
    if (const int rc = FgsStageShape(&input.staged, nullptr); rc != FG_SUCCESS) return rc;
    const bool one = (kind == FG_SHAPE_AREA && input.staged.num_parts == 1) ||
                     (kind == FG_SHAPE_SIMPLE_LINE && input.staged.num_rings == 1);
    if (small && whole && one) {
      // The whole input is one piece.
      const FgShape piece = pieceOf(kind == FG_SHAPE_AREA ? FG_SHAPE_AREA : FG_SHAPE_SIMPLE_LINE, ws.points,
                                    ws.num_points, ws.envelope);
      if (const int rc = engine.bufferPiece(piece, a); rc != FG_SUCCESS) return rc;
      return copyInto(out, engine.scratch.get(), max_points);
    }
    for (FgsStagedRing* r = input.staged.rings; r != input.staged.rings_end; ++r) {
      const bool small_ring = r->box.maxx - r->box.minx < w || r->box.maxy - r->box.miny < w;
      if (whole && small_ring) {
        const int32_t count = static_cast<int32_t>(r->last - r->first) + 1;
        if (const int rc = engine.add(pieceOf(FG_SHAPE_SIMPLE_LINE, r->first, count, r->box), a);
            rc != FG_SUCCESS)
          return rc;
        continue;
      }
      for (FgsSection* s = r->sections; s != r->sections_end;) {
        if (s->type > 3) {
          ++s;
          continue;
        }
        bool marks[4] = {false, false, false, false};
        FgsSection* e = s;
        ENVELOPE box = kEmptyEnvelope;
        while (e != r->sections_end && e->type <= 3 && !marks[e->type]) {
          marks[(e->type + 2) % 4] = true;
          widen(box, *e->first);
          widen(box, *e->last);
          ++e;
        }
        POINT* first = s->first;
        POINT* last = (e - 1)->last;
        const int32_t count = static_cast<int32_t>(last - first) + 1;
        if (const int rc = engine.add(pieceOf(FG_SHAPE_SIMPLE_LINE, first, count, box), a); rc != FG_SUCCESS)
          return rc;
        s = e;
      }
    }
  }
  if (const int rc = engine.finish(); rc != FG_SUCCESS) return rc;
  if (engine.pieces == 0) {
    makeEmptyShape(out);
    return FG_SUCCESS;
  }
  FgShape* band = engine.accumulator.get();
  if (!area) return copyInto(out, band, max_points);
  if (outward && (band->entity & FG_SHAPE_MULTIPART) == 0 &&
      samePoint(band->points[0], band->points[band->num_points - 1])) {
    // A single ring (islands would follow it): nothing lies on the wrong side.
    return copyInto(out, band, max_points);
  }
  return selectRings(band, input.staged, outward, out, max_points);
}

}  // namespace

extern "C" {

int FgsBuffer(FgShape* shape, double distance, FgShape* out, int32_t max_points) {
  if (shape == nullptr || out == nullptr || shape->points == nullptr) return FG_NULL_POINTER;
  if (max_points < 1) return FG_INVALID_PARAM;
  try {
    const int rc = bufferShape(shape, distance, out, max_points);
    if (rc == FG_SUCCESS) clearZM(out);
    return rc;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

}  // extern "C"
