// Staging: a line or area cut into monotone sections with boxes.
//
// The counting pass and the staging passes cut sections with the same
// routine, so the block sized from the counts always holds what the passes
// write; the passes still check every slot against the block's end. Ring
// records, sections and groups lie in one malloc'd block, in that order.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "geometry/measure.h"
#include "index/prepared_shape.h"
#include "index/staging_internal.h"
#include "shape/shape_internal.h"

using vak::geometry::detail::boxOf;
using vak::geometry::detail::cutSections;
using vak::geometry::detail::isVertical;
using vak::geometry::detail::PointIndex;
using vak::geometry::detail::ringEnd;
using vak::geometry::detail::widen;

namespace {

constexpr int32_t kIndexThreshold = 1000;
constexpr int32_t kGroupSize = 31;

bool isSep(const POINT& p) { return p.x == -1 && p.y == 0; }

bool usable(const FgShape* s) {
  return s != nullptr && s->points != nullptr && s->num_points > 0 && s->num_points <= s->capacity;
}

// Calls fn(part number, first, last) for every part (runs between separators).
template <typename Fn>
int forParts(const FgShape* s, Fn&& fn) {
  int32_t part = 0;
  int32_t b = 0;
  for (int32_t i = 0; i <= s->num_points; ++i) {
    if (i == s->num_points || isSep(s->points[i])) {
      if (const int rc = fn(part, b, i - 1); rc != 0) return rc;
      ++part;
      b = i + 1;
    }
  }
  return 0;
}

// Calls fn(first, closing) for every ring of the area part b..e; `open` is
// the code for a ring whose first point has no later copy.
template <typename Fn>
int forRings(const FgShape* s, int32_t b, int32_t e, int open, Fn&& fn) {
  PointIndex index;
  const bool indexed = e - b + 1 > kIndexThreshold && index.build(s, b, e);
  for (int32_t i = b; i <= e;) {
    const int32_t j = i < e ? ringEnd(s, i, e, indexed ? &index : nullptr) : i;
    if (j == i) return open;
    if (const int rc = fn(i, j); rc != 0) return rc;
    i = j + 1;
  }
  return 0;
}

bool isArea(const FgShape* s) { return (s->entity & FG_SHAPE_AREA) != 0; }

// A zero-length step is a vertical step; without z it has no meaning here.
int countRun(const FgShape* s, int32_t first, int32_t last, int32_t& sections) {
  return cutSections(s->points, s->zvals, first, last, [&](int32_t, int32_t, uint16_t type) {
    if (isVertical(type) && s->zvals == nullptr) return static_cast<int>(FG_FALSE);
    ++sections;
    return 0;
  });
}

// Group pass: each ring's sections are bundled in order into groups of at
// most 31; a group's box covers the end points of its sections (sections are
// monotone, so that is their box) and a ring's box covers its groups. A ring
// that kept no section has no group and an empty box. Every group slot is
// checked against the end of the room the caller gave (`limit`, a byte
// address, since the groups start wherever the last section ended).
int groupSections(FgsStagedShape& staged, const std::byte* limit) {
  FgsSectionGroup* group = staged.groups;
  for (FgsStagedRing* q = staged.rings; q != staged.rings_end; ++q) {
    q->groups = group;
    q->box = ENVELOPE{2147483647, 2147483647, 0, 0};
    for (FgsSection* sec = q->sections; sec != q->sections_end;) {
      if (reinterpret_cast<const std::byte*>(group + 1) > limit) return FG_INTEGRITY_ERROR;
      FgsSection* end = sec + std::min<ptrdiff_t>(kGroupSize, q->sections_end - sec);
      FgsSectionGroup g{sec, end, boxOf(*sec->first, *sec->last)};
      for (FgsSection* t = sec + 1; t != end; ++t) widen(g.box, boxOf(*t->first, *t->last));
      widen(q->box, g.box);
      *group++ = g;
      sec = end;
    }
    q->groups_end = group;
  }
  staged.groups_end = group;
  staged.num_groups = static_cast<int32_t>(group - staged.groups);
  return FG_SUCCESS;
}

}  // namespace

extern "C" {

int32_t FgsCountSections(const POINT* first, const int32_t* firstz, int32_t n) {
  if (first == nullptr || n < 2) return 0;
  int32_t count = 0;
  cutSections(first, firstz, 0, n - 1, [&](int32_t, int32_t, uint16_t) {
    ++count;
    return 0;
  });
  return count;
}

int FgsStageCounts(const FgShape* shape, int32_t* parts, int32_t* rings, int32_t* sections) {
  if (parts == nullptr || rings == nullptr || sections == nullptr) return FG_NULL_POINTER;
  *parts = *rings = *sections = 0;
  if (!usable(shape)) return FG_FALSE;
  int32_t p = 0, r = 0, n = 0;
  const int rc = forParts(shape, [&](int32_t, int32_t b, int32_t e) {
    ++p;
    if (e < b) return 0;
    if (!isArea(shape)) return countRun(shape, b, e, n);
    return forRings(shape, b, e, FG_FALSE, [&](int32_t i, int32_t j) {
      ++r;
      return countRun(shape, i, j, n);
    });
  });
  if (rc != 0) return FG_FALSE;
  *parts = p;
  *rings = r;
  *sections = n;
  return FG_SUCCESS;
}

int FgsStageSections(FgsStagedShape* staged, const ENVELOPE* clip) {
  if (staged == nullptr || staged->shape == nullptr || staged->sections == nullptr) return FG_NULL_POINTER;
  const FgShape* s = staged->shape;
  // The caller's room: sections up to sections_end, then groups (placed right
  // after the last section kept) up to groups_end. Both are read before
  // anything is written, since the records below overwrite them.
  FgsSection* slot = staged->sections;
  FgsSection* const limit = staged->sections_end;
  const auto* const groupLimit = reinterpret_cast<const std::byte*>(staged->groups_end);
  for (FgsStagedRing* ring = staged->rings; ring != staged->rings_end; ++ring) {
    ring->sections = slot;
    const int32_t first = static_cast<int32_t>(ring->first - s->points);
    const int32_t last = static_cast<int32_t>(ring->last - s->points);
    const int rc = cutSections(s->points, s->zvals, first, last, [&](int32_t a, int32_t e, uint16_t type) {
      if (isVertical(type) && s->zvals == nullptr) return static_cast<int>(FG_FALSE);
      if (clip != nullptr) {
        const ENVELOPE box = boxOf(s->points[a], s->points[e]);
        if (box.minx > clip->maxx || clip->minx > box.maxx || box.miny > clip->maxy || clip->miny > box.maxy)
          return 0;
      }
      if (limit != nullptr && slot == limit) return static_cast<int>(FG_INTEGRITY_ERROR);
      *slot++ = FgsSection{s->points + a, s->points + e, type, ring->ring};
      return 0;
    });
    if (rc != 0) return rc;
    ring->sections_end = slot;
  }
  staged->sections_end = slot;
  staged->num_sections = static_cast<int32_t>(slot - staged->sections);
  staged->groups = reinterpret_cast<FgsSectionGroup*>(slot);
  staged->groups_end = staged->groups;
  staged->num_groups = 0;
  // Without a group limit the caller groups the sections itself.
  if (groupLimit == nullptr) return FG_SUCCESS;
  return groupSections(*staged, groupLimit);
}

int FgsStageShape(FgsStagedShape* staged, const ENVELOPE* clip) {
  if (staged == nullptr) return FG_NULL_POINTER;
  staged->block = nullptr;
  FgShape* s = staged->shape;
  if (s == nullptr) return FG_NULL_POINTER;
  const int kind = s->entity & 0xff;
  if (kind != FG_SHAPE_LINE && kind != FG_SHAPE_SIMPLE_LINE && kind != FG_SHAPE_AREA) return FG_FALSE;
  int32_t parts = 0, rings = 0, sections = 0;
  if (const int rc = FgsStageCounts(s, &parts, &rings, &sections); rc != FG_SUCCESS) return rc;

  if ((s->entity & FG_SHAPE_MULTIPART) != 0 && parts == 1) {
    s->entity = static_cast<int16_t>(s->entity & ~FG_SHAPE_MULTIPART);
  } else if ((s->entity & FG_SHAPE_MULTIPART) == 0 && parts > 1) {
    s->entity = static_cast<int16_t>(s->entity | FG_SHAPE_MULTIPART);
  }

  const size_t r = static_cast<size_t>(std::max(parts, rings));
  const size_t nSections = static_cast<size_t>(sections);
  const size_t nGroups = nSections / 30 + r + 1;
  // Sections of a ring never outnumber its points, so these sizes are bounded
  // by the point count; the group records need the stricter alignment.
  static_assert(alignof(FgsSectionGroup) <= alignof(FgsStagedRing) &&
                alignof(FgsSection) <= alignof(FgsStagedRing));
  const size_t bytes = r * sizeof(FgsStagedRing) + nSections * sizeof(FgsSection) +
                       nGroups * sizeof(FgsSectionGroup) + 2 * sizeof(FgsSectionGroup);
  void* block = std::calloc(1, bytes);
  if (block == nullptr) return FG_OUT_OF_MEMORY;
  staged->block = block;
  auto* ringRecords = static_cast<FgsStagedRing*>(block);
  auto fail = [&](int code) {
    std::free(staged->block);
    staged->block = nullptr;
    return code;
  };

  // Ring pass.
  FgsStagedRing* ring = ringRecords;
  const bool area = isArea(s);
  int32_t ringNumber = 0;
  int rc = forParts(s, [&](int32_t part, int32_t b, int32_t e) {
    auto add = [&](int32_t i, int32_t j, double a) {
      *ring = FgsStagedRing{};
      ring->first = s->points + i;
      ring->last = s->points + j;
      ring->area = a;
      ring->box = ENVELOPE{2147483647, 2147483647, 0, 0};
      ring->part = part;
      ring->ring = ringNumber++;
      ++ring;
    };
    if (!area) {
      add(b, std::max(b, e), 0.0);
      return 0;
    }
    bool firstRing = true;
    return forRings(s, b, e, FG_INTEGRITY_ERROR, [&](int32_t i, int32_t j) {
      const double a = FgsShellArea(s->points + i, s->points + j);
      if (firstRing ? !(a > 0.0) : !(a < 0.0)) return static_cast<int>(FG_INTEGRITY_ERROR);
      firstRing = false;
      add(i, j, a);
      return 0;
    });
  });
  if (rc != 0) return fail(rc);
  staged->rings = ringRecords;
  staged->rings_end = ring;
  staged->num_rings = ringNumber;
  staged->num_parts = static_cast<uint32_t>(parts);

  // Section and group passes; the groups may use the room up to the block's
  // end, wherever the kept sections end.
  staged->sections = reinterpret_cast<FgsSection*>(ringRecords + r);
  staged->sections_end = staged->sections + nSections;
  staged->groups_end = reinterpret_cast<FgsSectionGroup*>(staged->sections_end) + nGroups;
  rc = FgsStageSections(staged, clip);
  if (rc != FG_SUCCESS) return fail(rc);
  return FG_SUCCESS;
}

void FgsReverseRing(FgsStagedRing* ring) {
  if (ring == nullptr || ring->first == nullptr || ring->last - ring->first < 3) return;
  std::reverse(ring->first + 1, ring->last);
}

}  // extern "C"

namespace vak::geometry {

void releaseStaged(FgsStagedShape& staged) {
  detail::releasePrepared(staged);
  std::free(staged.block);
  staged.block = nullptr;
}

}  // namespace vak::geometry
