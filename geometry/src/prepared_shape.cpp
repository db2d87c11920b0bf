// The prepared form of a staged search shape (see prepared_shape.h).

#include "prepared_shape.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vak::geometry::detail {

namespace {

// Leaves in sort-tile order: by the middle of y, in horizontal slices, each
// slice by the middle of x, so that neighbouring leaves share a node. The
// slices run along x because point in area asks for horizontal rays.
void tileOrder(std::vector<size_t>& order, const std::vector<ENVELOPE>& box) {
  // The sum of both sides is twice the middle and sorts the same; it is taken in 64 bits because
  // two int32_t values can overflow.
  auto midX = [&](size_t i) { return int64_t{box[i].minx} + box[i].maxx; };
  auto midY = [&](size_t i) { return int64_t{box[i].miny} + box[i].maxy; };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return midY(a) < midY(b); });
  const size_t n = order.size();
  // With a fan-out of 4, for example, 20 sections make 5 leaf nodes, 3 slices and 12 sections per
  // slice, so the second slice takes the remaining 8 and no third one is sorted.
  const size_t leaves = (n + PreparedShape::kFanout - 1) / PreparedShape::kFanout;
  const auto slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
  const size_t perSlice = std::max<size_t>(1, slices) * PreparedShape::kFanout;
  for (size_t s = 0; s < n; s += perSlice) {
    const auto first = order.begin() + static_cast<ptrdiff_t>(s);
    const auto last = order.begin() + static_cast<ptrdiff_t>(std::min(n, s + perSlice));
    std::sort(first, last, [&](size_t a, size_t b) { return midX(a) < midX(b); });
  }
}

bool build(PreparedShape& p, FgsStagedShape& staged) {
  std::vector<ENVELOPE> box;
  std::vector<FgsStagedRing*> ringOf;
  for (FgsStagedRing* r = staged.rings; r != staged.rings_end; ++r) {
    for (FgsSection* s = r->sections; s != r->sections_end; ++s) {
      // The box comes from the two end points alone, so it covers the section only as long as
      // neither coordinate turns back inside it.
      box.push_back(boxOf(*s->first, *s->last));
      ringOf.push_back(r);
    }
  }
  const size_t n = box.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  tileOrder(order, box);
  std::vector<const FgsSection*> all;
  all.reserve(n);
  // This walk must visit the sections in the same order as the one above: one index in order
  // stands for the same section in box, ringOf and all.
  for (FgsStagedRing* r = staged.rings; r != staged.rings_end; ++r)
    for (FgsSection* s = r->sections; s != r->sections_end; ++s) all.push_back(s);
  p.sections.resize(n);
  p.rings.resize(n);
  p.boxes.clear();
  p.boxes.reserve(n + n / (PreparedShape::kFanout - 1) + 2);
  for (size_t i = 0; i < n; ++i) {
    p.sections[i] = all[order[i]];
    p.rings[i] = ringOf[order[i]];
    p.boxes.push_back(box[order[i]]);
  }
  p.levelStart.assign(1, 0);
  size_t levelSize = n;
  // All levels lie in one array, leaves first, and levelStart holds where each begins. With a
  // fan-out of 4, 20 leaves get 5 nodes and then 2, so levelStart is 0, 20, 25. The loop stops
  // once a level fits one node, so the top level may hold several boxes.
  while (levelSize > static_cast<size_t>(PreparedShape::kFanout)) {
    const size_t from = p.levelStart.back();
    p.levelStart.push_back(p.boxes.size());
    for (size_t i = 0; i < levelSize; i += PreparedShape::kFanout) {
      ENVELOPE b = p.boxes[from + i];
      const size_t last = std::min(levelSize, i + PreparedShape::kFanout);
      for (size_t c = i + 1; c < last; ++c) widen(b, p.boxes[from + c]);
      p.boxes.push_back(b);
    }
    levelSize = p.boxes.size() - p.levelStart.back();
  }
  p.marks.assign(static_cast<size_t>(std::max(staged.shape->num_points, 0)), 0);
  // The tree points into the staged sections and rings, so it is good only for this block; prepare
  // and preparedOf compare it before they hand the tree out.
  p.block = staged.block;
  return true;
}

}  // namespace

PreparedShape* prepare(FgsStagedShape& staged) {
  if (staged.block == nullptr || staged.shape == nullptr) return nullptr;
  auto* p = static_cast<PreparedShape*>(staged.prepared);
  // A tree built for the same block and point count is handed out again, with its marks as they
  // were left. Otherwise the same object is rebuilt in place.
  if (p != nullptr && p->block == staged.block && p->marks.size() == static_cast<size_t>(staged.shape->num_points))
    return p;
  try {
    if (p == nullptr) {
      p = new PreparedShape;
      // Stored before the build, so that releasePrepared can free it when the build runs out of
      // memory.
      staged.prepared = p;
    }
    if (!build(*p, staged)) return nullptr;
  } catch (const std::bad_alloc&) {
    releasePrepared(staged);
    return nullptr;
  }
  return p;
}

const PreparedShape* preparedOf(const FgsStagedShape& staged) {
  const auto* p = static_cast<const PreparedShape*>(staged.prepared);
  // Unlike prepare, this builds nothing: a missing or outdated tree answers null.
  if (p == nullptr || staged.block == nullptr || p->block != staged.block) return nullptr;
  return p;
}

void releasePrepared(FgsStagedShape& staged) {
  delete static_cast<PreparedShape*>(staged.prepared);
  staged.prepared = nullptr;
}

int comparePrepared(const PreparedShape& prep, FgsStagedShape* a, FgsStagedShape* b,
                    FgsSegmentPairCallback callback, void* data) {
  // Without sections there are no boxes, and the top level read next would be past the end.
  if (prep.sections.empty()) return FG_SUCCESS;
  // The top level has no single box over it, so the boxes from the last levelStart on are joined
  // into one for the quick tests below.
  ENVELOPE root = prep.boxes[prep.levelStart.back()];
  for (size_t i = prep.levelStart.back() + 1; i < prep.boxes.size(); ++i) widen(root, prep.boxes[i]);
  // The sections in prep are swept against a's points and z values, so prep must have been built
  // from a.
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
      for (FgsSection* sb = gb->sections; sb != gb->sections_end; ++sb) {
        const ENVELOPE boxB = boxOf(*sb->first, *sb->last);
        for (const Found& f : found) {
          // The query ran with the box of the whole group, so a section found there may still miss
          // this one.
          if (!boxesMeet(f.box, boxB)) continue;
          FgsStagedRing* ra = f.ring;
          const int rc =
              sweepSections(*f.section, baseA, zA, *sb, baseB, zB, [&](const POINT* segA, const POINT* segB) {
                FgsSegmentPair pair{const_cast<POINT*>(segA), const_cast<POINT*>(segB), ra, rb, a, b, data};
                return callback(&pair);
              });
          // The first non-zero answer ends the whole comparison and goes back to the caller.
          if (rc != 0) return rc;
        }
      }
    }
  }
  return FG_SUCCESS;
}

int pointInPrepared(const POINT& p, const PreparedShape& prep) {
  // Sections a ray toward decreasing x can cross: minimum x at most p.x and
  // p.y inside the y range; sectionParity applies the exact half-open rule.
  const ENVELOPE ray{INT32_MIN, p.y, p.x, p.y};
  // Each section found flips the parity by its own crossings: two sections crossed once each give
  // 1 and then 0, an even count, while 1 at the end means an odd count.
  int parity = 0;
  prep.query(ray, [&](const FgsSection* s, FgsStagedRing*) {
    parity ^= sectionParity(p, s, s + 1);
    return 0;
  });
  return parity;
}

}  // namespace vak::geometry::detail
