// The prepared form of a staged search shape (see prepared_shape.h).

#include "index/prepared_shape.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "shape/shape_internal.h"

namespace vak::geometry::detail {

namespace {

// Bands of equal height over the y range of the sections, one band per two
// to four sections (the height a power of two): a ray finds the sections it
// may cross in its own band.
// A shape whose sections reach over many bands each (tall sections on a
// narrow range) would make the lists grow past a few entries a section:
// then the tree of y ranges serves alone.
void buildBands(PreparedShape& p) {
  p.bandStart.clear();
  p.bandItems.clear();
  const size_t n = p.sections.size();
  if (n == 0) return;
  const int64_t y0 = p.root.miny, span = int64_t{p.root.maxy} - p.root.miny + 1;
  const int64_t wanted = std::max<int64_t>(1, std::min<int64_t>(span, static_cast<int64_t>(n / 2)));
  int shift = 0;
  while ((int64_t{1} << shift) * wanted < span) ++shift;
  const int64_t bands = ((span - 1) >> shift) + 1;
  auto bandOf = [&](int32_t y) { return static_cast<size_t>((int64_t{y} - y0) >> shift); };
  std::vector<uint32_t> start(static_cast<size_t>(bands) + 1, 0);
  size_t total = 0;
  for (const FgsSection* s : p.sections) {
    const int32_t lo = std::min(s->first->y, s->last->y), hi = std::max(s->first->y, s->last->y);
    total += bandOf(hi) - bandOf(lo) + 1;
    if (total > 16 * n + 1024) return;
    for (size_t b = bandOf(lo); b <= bandOf(hi); ++b) ++start[b + 1];
  }
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  p.bandItems.resize(total);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const FgsSection* s = p.sections[i];
    const int32_t lo = std::min(s->first->y, s->last->y), hi = std::max(s->first->y, s->last->y);
    const int32_t minx = std::min(s->first->x, s->last->x), maxx = std::max(s->first->x, s->last->x);
    for (size_t b = bandOf(lo); b <= bandOf(hi); ++b)
      p.bandItems[fill[b]++] = PreparedShape::BandItem{minx, maxx, lo, hi, static_cast<uint32_t>(i)};
  }
  // By least x: a ray toward decreasing x stops at the first section wholly
  // to the right of its start.
  for (size_t b = 0; b + 1 < start.size(); ++b)
    std::sort(p.bandItems.begin() + start[b], p.bandItems.begin() + start[b + 1],
              [](const auto& a, const auto& c) { return a.minx < c.minx; });
  p.bandY0 = y0;
  p.bandShift = shift;
  p.bandStart = std::move(start);
}

bool build(PreparedShape& p, FgsStagedShape& staged) {
  std::vector<ENVELOPE> boxes;
  p.root = ENVELOPE{2147483647, 2147483647, 0, 0};
  p.sections.clear();
  p.rings.clear();
  p.pieces.clear();
  int64_t count = 0;
  for (FgsStagedRing* r = staged.rings; r != staged.rings_end; ++r)
    for (FgsSection* s = r->sections; s != r->sections_end; ++s) count += piecesOf(*s);
  // Reserved whole: sections points into it.
  p.pieces.reserve(static_cast<size_t>(count));
  for (FgsStagedRing* r = staged.rings; r != staged.rings_end; ++r) {
    for (FgsSection* s = r->sections; s != r->sections_end; ++s) {
      // Pieces of a monotone section are monotone, of the same type; the
      // next one starts at the end point of the one before.
      POINT* from = s->first;
      do {
        POINT* to = s->last - from > kPieceSegments ? from + kPieceSegments : s->last;
        p.pieces.push_back(FgsSection{from, to, s->type, s->ring});
        from = to;
        const FgsSection& piece = p.pieces.back();
        boxes.push_back(boxOf(*piece.first, *piece.last));
        p.root = p.sections.empty() ? boxes.back() : p.root;
        widen(p.root, boxes.back());
        p.sections.push_back(&piece);
        p.rings.push_back(r);
      } while (from < s->last);
    }
  }
  p.tree.build(boxes);
  for (ENVELOPE& b : boxes) b.minx = b.maxx = 0;
  p.rows.build(boxes);
  buildBands(p);
  p.marks.assign(static_cast<size_t>(std::max(staged.shape->num_points, 0)), 0);
  p.lastValid = false;
  p.block = staged.block;
  return true;
}

}  // namespace

int32_t& preparedMinSections() {
  static int32_t sections = 48;
  return sections;
}

PreparedShape* prepare(FgsStagedShape& staged) { return prepare(staged, preparedMinSections()); }

PreparedShape* prepare(FgsStagedShape& staged, int32_t minSections) {
  if (staged.block == nullptr || staged.shape == nullptr) return nullptr;
  if (staged.num_sections < minSections) {
    // Few sections may still be long ones: they count by their pieces.
    int64_t count = 0;
    for (const FgsSection* s = staged.sections; s != staged.sections_end && count < minSections; ++s)
      count += piecesOf(*s);
    if (count < minSections) return nullptr;
  }
  auto* p = static_cast<PreparedShape*>(staged.prepared);
  if (p != nullptr && p->block == staged.block &&
      p->marks.size() == static_cast<size_t>(staged.shape->num_points))
    return p;
  try {
    if (p == nullptr) {
      p = new PreparedShape;
      staged.prepared = p;
    }
    if (!build(*p, staged)) return nullptr;
  } catch (const std::bad_alloc&) {
    releasePrepared(staged);
    return nullptr;
  }
  return p;
}

void releasePrepared(FgsStagedShape& staged) {
  delete static_cast<PreparedShape*>(staged.prepared);
  staged.prepared = nullptr;
}

int comparePrepared(const PreparedShape& prep, FgsStagedShape* a, FgsStagedShape* b,
                    FgsSegmentPairCallback callback, void* data) {
  if (prep.sections.empty()) return FG_SUCCESS;
  const ENVELOPE& root = prep.root;
  const POINT* baseA = a->shape->points;
  const int32_t* zA = a->shape->zvals;
  const POINT* baseB = b->shape->points;
  const int32_t* zB = b->shape->zvals;
  // One tree query per group of b; its sections pick their partners from
  // what the query found.
  struct Found {
    const FgsSection* section;
    FgsStagedRing* ring;
    ENVELOPE box;
  };
  std::vector<Found> found;
  for (FgsStagedRing* rb = b->rings; rb != b->rings_end; ++rb) {
    if (rb->groups == rb->groups_end || !boxesMeet(rb->box, root)) continue;
    for (FgsSectionGroup* gb = rb->groups; gb != rb->groups_end; ++gb) {
      if (!boxesMeet(gb->box, root)) continue;
      found.clear();
      prep.query(gb->box, [&](const FgsSection* sa, FgsStagedRing* ra) {
        found.push_back(Found{sa, ra, boxOf(*sa->first, *sa->last)});
        return 0;
      });
      if (found.empty()) continue;
      const auto count = static_cast<size_t>(gb->sections_end - gb->sections);
      if (found.size() > 8 * count) {
        // The group's box holds much of a's boundary: each section asks the
        // tree for its own partners instead.
        for (FgsSection* sb = gb->sections; sb != gb->sections_end; ++sb) {
          const int rc = prep.query(boxOf(*sb->first, *sb->last), [&](const FgsSection* sa,
                                                                      FgsStagedRing* ra) {
            return sweepSections(*sa, baseA, zA, *sb, baseB, zB, [&](const POINT* segA, const POINT* segB) {
              FgsSegmentPair pair{const_cast<POINT*>(segA), const_cast<POINT*>(segB), ra, rb, a, b, data};
              return callback(&pair);
            });
          });
          if (rc != 0) return rc;
        }
        continue;
      }
      for (FgsSection* sb = gb->sections; sb != gb->sections_end; ++sb) {
        const ENVELOPE boxB = boxOf(*sb->first, *sb->last);
        for (const Found& f : found) {
          if (!boxesMeet(f.box, boxB)) continue;
          FgsStagedRing* ra = f.ring;
          const int rc =
              sweepSections(*f.section, baseA, zA, *sb, baseB, zB, [&](const POINT* segA, const POINT* segB) {
                FgsSegmentPair pair{const_cast<POINT*>(segA), const_cast<POINT*>(segB), ra, rb, a, b, data};
                return callback(&pair);
              });
          if (rc != 0) return rc;
        }
      }
    }
  }
  return FG_SUCCESS;
}

int pointInPrepared(const POINT& p, const PreparedShape& prep) {
  // Sections a ray toward decreasing x can cross have p.y in their y range;
  // sectionParity applies the exact rule (half-open range, minimum x).
  int parity = 0;
  if (!prep.bandStart.empty()) {
    if (p.y < prep.root.miny || p.y > prep.root.maxy) return 0;
    const auto b = static_cast<size_t>((int64_t{p.y} - prep.bandY0) >> prep.bandShift);
    for (uint32_t k = prep.bandStart[b]; k < prep.bandStart[b + 1]; ++k) {
      const PreparedShape::BandItem& item = prep.bandItems[k];
      if (item.minx > p.x) break;
      if (p.y < item.miny || p.y >= item.maxy) continue;  // lower bound only, as sectionParity
      if (p.x >= item.maxx) {
        parity ^= 1;
        continue;
      }
      const FgsSection* s = prep.sections[item.index];
      parity ^= sectionParity(p, s, s + 1);
    }
    return parity;
  }
  prep.rows.query(ENVELOPE{0, p.y, 0, p.y}, [&](size_t leaf) {
    const FgsSection* s = prep.sections[prep.rows.entry(leaf)];
    parity ^= sectionParity(p, s, s + 1);
    return 0;
  });
  return parity;
}

// Whether p lies on the section: 2 on a vertex, 3 inside a segment, 0
// neither (exactly).
static int placeOnSection(const POINT& p, const FgsSection& sec) {
  for (const POINT* q = sec.first; q < sec.last; ++q) {
    const POINT& a = q[0];
    const POINT& b = q[1];
    if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x) || p.y < std::min(a.y, b.y) ||
        p.y > std::max(a.y, b.y))
      continue;
    if ((a.x == p.x && a.y == p.y) || (b.x == p.x && b.y == p.y)) return 2;
    if (cross(int64_t{b.x} - a.x, int64_t{b.y} - a.y, int64_t{p.x} - a.x, int64_t{p.y} - a.y) == 0) return 3;
  }
  return 0;
}

static int locateExactlyUncached(const POINT& p, const PreparedShape& prep);

int locateExactly(const POINT& p, const PreparedShape& prep) {
  if (prep.lastValid && prep.lastWhere != -1 && prep.lastPoint.x == p.x && prep.lastPoint.y == p.y)
    return prep.lastWhere;
  const int where = locateExactlyUncached(p, prep);
  prep.lastPoint = p;
  prep.lastWhere = where;
  prep.lastValid = true;
  return where;
}

static int locateExactlyUncached(const POINT& p, const PreparedShape& prep) {
  if (prep.bandStart.empty()) {
    const int where = locatePrepared(p, prep);
    return where == -1 ? pointInPrepared(p, prep) : where;
  }
  if (p.y < prep.root.miny || p.y > prep.root.maxy || p.x < prep.root.minx || p.x > prep.root.maxx) return 0;
  // Every section holding p meets p's band and starts at or left of p, so
  // the sections the ray's parity reads are the only ones p can lie on.
  const auto b = static_cast<size_t>((int64_t{p.y} - prep.bandY0) >> prep.bandShift);
  int parity = 0;
  for (uint32_t k = prep.bandStart[b]; k < prep.bandStart[b + 1]; ++k) {
    const PreparedShape::BandItem& item = prep.bandItems[k];
    if (item.minx > p.x) break;
    if (p.y < item.miny || p.y > item.maxy) continue;  // neither on it nor crossed by the ray
    const FgsSection* s = prep.sections[item.index];
    if (p.x <= item.maxx)
      if (const int on = placeOnSection(p, *s); on != 0) return on;
    if (p.y == item.maxy) continue;  // y ranges hold their lower bound only
    // Off the section: wholly left of p it is crossed once (it is monotone).
    parity ^= p.x >= item.maxx ? 1 : sectionParity(p, s, s + 1);
  }
  return parity;
}

static int locateUncached(const POINT& p, const PreparedShape& prep);

int locatePrepared(const POINT& p, const PreparedShape& prep) {
  if (prep.lastValid && prep.lastPoint.x == p.x && prep.lastPoint.y == p.y) return prep.lastWhere;
  const int where = locateUncached(p, prep);
  prep.lastPoint = p;
  prep.lastWhere = where;
  prep.lastValid = true;
  return where;
}

static int locateUncached(const POINT& p, const PreparedShape& prep) {
  const auto widen1 = [](int32_t v, int d) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
  };
  const ENVELOPE near{widen1(p.x, -1), widen1(p.y, -1), widen1(p.x, 1), widen1(p.y, 1)};
  bool close = false;
  const int on = prep.queryNear(near, [&](const FgsSection* sec, FgsStagedRing*) {
    close = true;
    const POINT& f = *sec->first;
    const POINT& l = *sec->last;
    // A section is monotone: its end points span its box.
    if (p.x < std::min(f.x, l.x) || p.x > std::max(f.x, l.x) || p.y < std::min(f.y, l.y) ||
        p.y > std::max(f.y, l.y))
      return 0;
    return placeOnSection(p, *sec);
  });
  if (on != 0) return on;
  if (close) return -1;
  return pointInPrepared(p, prep);
}

int clearlyInside(const POINT& p, const PreparedShape& prep) {
  const auto widen1 = [](int32_t v, int d) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + d, INT32_MIN, INT32_MAX));
  };
  const ENVELOPE near{widen1(p.x, -1), widen1(p.y, -1), widen1(p.x, 1), widen1(p.y, 1)};
  if (prep.queryNear(near, [](const FgsSection*, FgsStagedRing*) { return 1; }) != 0) return -1;
  return pointInPrepared(p, prep);
}

}  // namespace vak::geometry::detail
