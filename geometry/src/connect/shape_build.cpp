// FgShapeBuild: simple lines or areas assembled from the segments of a line.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/build_ops.h"
#include "geometry/connect.h"
#include "geometry/staged.h"
#include "geometry/verify.h"
#include "shape/shape_internal.h"

using vak::geometry::FgsPoint3M;
using vak::geometry::isSeparator;
using vak::geometry::kSeparator;

namespace {

// One path or ring found by the connect walk.
struct BuildEntry {
  // The buffer must stay put while the entry is staged, because `shape` points into it.
  std::vector<POINT> points;
  // Part key set in buildRings: a positive ring gets its own index after the size sort, a negative
  // ring the index of the positive ring found to hold it.
  int32_t group = 0;
  double area = 0.0;
  ENVELOPE box{};
  FgShape shape{};          // header over `points` for staging
  FgsStagedShape staged{};  // staged on first use
  bool is_staged = false;
};

// Holds the rings from collect until buildRings can order them. `positive` counts entries with an
// area above 0. The destructor releases entries that are still staged, which covers the early
// returns of buildRings.
struct BuildList {
  std::vector<BuildEntry> entries;
  int32_t positive = 0;
  ~BuildList() {
    for (BuildEntry& e : entries) {
      if (e.is_staged) vak::geometry::releaseStaged(e.staged);
    }
  }
};

// Connect callback for the plain area modes; `data` must be a BuildList. A failed allocation comes
// back as a code, so that no exception passes through the connect walk.
int collect(void* data, const POINT* points, int32_t count, double area) {
  auto* list = static_cast<BuildList*>(data);
  try {
    BuildEntry e;
    e.points.assign(points, points + count);
    e.area = area;
    e.box = vak::geometry::kEmptyEnvelope;
    for (const POINT& p : e.points) {
      e.box.minx = std::min(e.box.minx, p.x);
      e.box.miny = std::min(e.box.miny, p.y);
      e.box.maxx = std::max(e.box.maxx, p.x);
      e.box.maxy = std::max(e.box.maxy, p.y);
    }
    if (area > 0.0) ++list->positive;
    list->entries.push_back(std::move(e));
    return 0;
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

// Appends one path as a new part of the target (a separator with z 0 and
// measure -1 before it when the target holds points already).
int appendPath(FgShape* t, const FgsPoint3M* points, int32_t count) {
  // Counts a separator slot even for an empty target, in 64 bits so that the sum cannot wrap. A
  // target of 5 points taking a path of 4 needs 10: the separator goes to position 5, the path to
  // 6..9.
  const int64_t need = int64_t{t->num_points} + count + 1;
  if (need > INT32_MAX) return FG_TOO_MANY_POINTS;
  if (need > t->capacity) {
    if (const int rc =
            FgsShapeAllocate(t, static_cast<int32_t>(need), t->zvals != nullptr, t->mvals != nullptr);
        rc != FG_SUCCESS)
      return rc;
  }
  int32_t w = t->num_points;
  if (w > 0) {
    t->points[w] = kSeparator;
    if (t->zvals) t->zvals[w] = 0;
    if (t->mvals) t->mvals[w] = -1;
    ++w;
    t->entity |= FG_SHAPE_MULTIPART;
  }
  for (int32_t i = 0; i < count; ++i, ++w) {
    t->points[w] = POINT{points[i].x, points[i].y};
    if (t->zvals) t->zvals[w] = points[i].z;
    if (t->mvals) t->mvals[w] = points[i].m;
  }
  t->num_points = w;
  return 0;
}

int appendPath3M(void* data, const FgsPoint3M* points, int32_t count, double) {
  return appendPath(static_cast<FgShape*>(data), points, count);
}

// Plain paths and rings of modes 1 and 3 become parts of their own, as the
// z/m family makes them; verification orients and nests them.
int appendPlain(void* data, const POINT* points, int32_t count, double) {
  try {
    // FgShapeBuild has released the target's z and measure arrays on this route, so the 0 and -1
    // only fill the record.
    std::vector<FgsPoint3M> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
      p[static_cast<size_t>(i)] = FgsPoint3M{points[i].x, points[i].y, 0, -1};
    return appendPath(static_cast<FgShape*>(data), p.data(), count);
  } catch (const std::bad_alloc&) {
    return FG_OUT_OF_MEMORY;
  }
}

// Shared edges count as within. The test spares buildRings from staging rings that cannot hold the
// hole.
bool boxWithin(const ENVELOPE& inner, const ENVELOPE& outer) {
  return inner.minx >= outer.minx && inner.miny >= outer.miny && inner.maxx <= outer.maxx &&
         inner.maxy <= outer.maxy;
}

// Stages an entry once and reuses it for later holes. The staged record points at e.shape, which
// points at e.points, so the list must not be sorted or grown before the release.
int stageEntry(BuildEntry& e) {
  if (e.is_staged) return FG_SUCCESS;
  FgShape& s = e.shape;
  s = FgShape{};
  s.entity = FG_SHAPE_AREA;
  s.points = e.points.data();
  s.num_points = static_cast<int32_t>(e.points.size());
  s.capacity = s.num_points;
  s.envelope = e.box;
  s.flags = FG_FLAG_EXTENT;
  e.staged = FgsStagedShape{};
  e.staged.shape = &s;
  if (const int rc = FgsStageShape(&e.staged, nullptr); rc != FG_SUCCESS) return rc;
  // Set only after staging succeeded, because the flag is what makes the entry subject to
  // releaseStaged.
  e.is_staged = true;
  return FG_SUCCESS;
}

// Writes the collected paths and rings into the target as area parts.
int buildRings(BuildList& list, FgShape* t) {
  auto& en = list.entries;
  if (en.empty()) return FG_RING_NOT_CLOSED;
  if (list.positive == 0) return FG_INVALID_RESULT;
  int64_t total = 0;
  for (const BuildEntry& e : en) total += static_cast<int64_t>(e.points.size());
  // One separator fewer than there are positive rings: two outer rings of 5 points and a hole of 4
  // need 14 + 1 = 15 slots.
  total += list.positive - 1;
  if (total > INT32_MAX) return FG_TOO_MANY_POINTS;
  if (const int rc =
          FgsShapeAllocate(t, static_cast<int32_t>(total), t->zvals != nullptr, t->mvals != nullptr);
      rc != FG_SUCCESS)
    return rc;
  int32_t w = 0;
  auto put = [&](const BuildEntry& e) {
    for (const POINT& p : e.points) {
      t->points[w] = p;
      if (t->zvals) t->zvals[w] = 0;
      if (t->mvals) t->mvals[w] = -1;
      ++w;
    }
  };
  auto separator = [&] {
    t->points[w] = kSeparator;
    if (t->zvals) t->zvals[w] = 0;
    if (t->mvals) t->mvals[w] = -1;
    ++w;
    t->entity |= FG_SHAPE_MULTIPART;
  };
  const size_t n = en.size();
  if (list.positive == 1) {
    // A single positive ring takes all the others into its part, so no containment test is needed;
    // it only has to come before the holes.
    if (en[0].area < 0.0) {
      for (size_t i = 1; i < n; ++i) {
        if (en[i].area > 0.0) {
          std::swap(en[0], en[i]);
          break;
        }
      }
    }
    for (const BuildEntry& e : en) put(e);
  } else if (static_cast<size_t>(list.positive) == n) {
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) separator();
      put(en[i]);
    }
  } else {
    // Smallest first, so that the upward search from a hole meets its tightest container first.
    // Areas 100, -10, 400, -50 become -10, -50, 100, 400, and the positive rings get groups 2 and
    // 3.
    std::stable_sort(en.begin(), en.end(), [](const BuildEntry& a, const BuildEntry& b) {
      return std::fabs(a.area) < std::fabs(b.area);
    });
    for (size_t i = 0; i < n; ++i) {
      BuildEntry& e = en[i];
      if (e.area > 0.0) {
        e.group = static_cast<int32_t>(i);
        continue;
      }
      e.group = 0;
      // The middle of the first segment is tested because a vertex may be a point where the hole
      // touches its outer ring. The 64-bit sum keeps large coordinates from overflowing; x values
      // 3 and 6 give 4. The entry must have at least two points.
      const POINT mid{static_cast<int32_t>((int64_t{e.points[0].x} + e.points[1].x) / 2),
                      static_cast<int32_t>((int64_t{e.points[0].y} + e.points[1].y) / 2)};
      for (size_t j = i + 1; j < n; ++j) {
        BuildEntry& c = en[j];
        if (c.area < 0.0 || !boxWithin(e.box, c.box)) continue;
        if (const int rc = stageEntry(c); rc != FG_SUCCESS) return rc;
        if (FgsPointInArea(&mid, &c.staged)) {
          e.group = static_cast<int32_t>(j);
          break;
        }
      }
    }
    // Staged records point into the entries: release them before moving.
    for (BuildEntry& e : en) {
      if (e.is_staged) vak::geometry::releaseStaged(e.staged);
      // Cleared so that the BuildList destructor does not release the record a second time.
      e.is_staged = false;
    }
    // Brings each part together with its positive ring ahead of its holes. If -10 lies in 100 and
    // -50 only in 400, the output is 100, -10, separator, 400, -50.
    std::stable_sort(en.begin(), en.end(), [](const BuildEntry& a, const BuildEntry& b) {
      if (a.group != b.group) return a.group < b.group;
      return a.area > b.area;
    });
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && en[i].group != en[i - 1].group) separator();
      put(en[i]);
    }
  }
  t->num_points = w;
  return FG_SUCCESS;
}

// Common exit once the segments are being processed. The line's coordinate reference is taken over
// only after verification passed; a failure from any step empties the target, so no half-built
// parts remain.
int finish(FgShape* line, FgShape* target, int rc) {
  if (rc == FG_SUCCESS) rc = FgsShapeVerify(target);
  if (rc == FG_SUCCESS) {
    FgsCoordRefMemcpy(target->coordref, line->coordref);
    return rc;
  }
  if (rc == FG_FALSE || rc == FG_INTEGRITY_ERROR) rc = FG_INVALID_RESULT;
  FgsShapeMakeEmpty(target);
  return rc;
}

}  // namespace

extern "C" {

// Cuts the line into segments, indexes them and lets the connect walk pass each path or ring to a
// callback that fills the target. Mode 1 gives lines, other modes areas. `flags` reaches only the
// walk for lines with z or measures.
int FgShapeBuild(FgShape* line, int32_t mode, int32_t unique, int32_t flags, FgShape* target) {
  if (!FgsShapeIsActive(line) || !FgsShapeIsActive(target)) return FG_INVALID_SHAPE;
  if (FgsShapeIsReadOnlyFlagSet(target)) return FG_READ_ONLY;
  if ((line->entity & FG_SHAPE_LINE) == 0) return FG_INVALID_ENTITY;
  if (line->points == nullptr || line->num_points < 0 || line->num_points > line->capacity)
    return FG_INTEGRITY_ERROR;
  FgsShapeMakeEmpty(target);
  const bool zm = line->zvals != nullptr || line->mvals != nullptr;
  // The callbacks write z and measures wherever the target has the arrays, so arrays the line
  // lacks must go first.
  if (line->zvals == nullptr) {
    std::free(target->zvals);
    target->zvals = nullptr;
  }
  if (line->mvals == nullptr) {
    std::free(target->mvals);
    target->mvals = nullptr;
  }
  // Only a starting size, since appendPath grows the target when needed. 10 points ask for 20
  // slots, an empty line for 1, and more than 1073741823 points are refused.
  const int64_t room = std::max<int64_t>(int64_t{line->num_points} * 2, 1);
  if (room > INT32_MAX) return FG_TOO_MANY_POINTS;
  if (const int rc = FgsShapeAllocate(target, static_cast<int32_t>(room), line->zvals != nullptr,
                                      line->mvals != nullptr);
      rc != FG_SUCCESS)
    return rc;
  target->num_points = 0;
  // Set before the walk, because the callbacks add the multipart flag to it.
  target->entity = mode == 1 ? FG_SHAPE_SIMPLE_LINE : FG_SHAPE_AREA;
  const int no_junction_order = mode == 1 ? 1 : 0;
  const POINT* p = line->points;
  const int32_t n = line->num_points;
  try {
    if (zm) {
      std::vector<FgsLinkRecord3M> rec;
      rec.reserve(static_cast<size_t>(n) * 2);
      auto at = [&](int32_t i) {
        return FgsPoint3M{p[i].x, p[i].y, line->zvals ? line->zvals[i] : 0, line->mvals ? line->mvals[i] : 0};
      };
      for (int32_t i = 0; i + 1 < n; ++i) {
        // Skipping pairs that touch a separator keeps parts from being bridged: A, B, separator,
        // C, D gives only A-B and C-D.
        if (isSeparator(p[i]) || isSeparator(p[i + 1])) continue;
        rec.push_back(FgsLinkRecord3M{at(i), at(i + 1), 0, 0, 0, 0});
      }
      // Taken before the resize, which adds as many blank records behind the segments. The indexer
      // is told the segment count, and the walk then gets k instead.
      const size_t count = rec.size();
      rec.resize(count * 2);
      const int32_t k =
          FgsIndexSegments3M(rec.data(), static_cast<int32_t>(count), no_junction_order, unique);
      if (k == 0) return finish(line, target, FG_INVALID_RESULT);
      const int32_t found = FgsConnectSegments3M(rec.data(), k, mode, flags, appendPath3M, target);
      if (found <= 0) return finish(line, target, found == 0 ? FG_INVALID_RESULT : found);
      return finish(line, target, FG_SUCCESS);
    }
    std::vector<FgsLinkRecord> rec;
    rec.reserve(static_cast<size_t>(n) * 2);
    for (int32_t i = 0; i + 1 < n; ++i) {
      if (isSeparator(p[i]) || isSeparator(p[i + 1])) continue;
      rec.push_back(FgsLinkRecord{p[i], p[i + 1], 0, 0, 0, 0});
    }
    const size_t count = rec.size();
    rec.resize(count * 2);
    const int32_t k = FgsIndexSegments(rec.data(), static_cast<int32_t>(count), no_junction_order, unique);
    if (k == 0) return finish(line, target, FG_INVALID_RESULT);
    // Modes 1 and 3 can write each path at once. The others collect first, because the part a hole
    // belongs to is known only when all rings are there.
    if (mode == 1 || mode == 3) {
      const int32_t found = FgsConnectSegments(rec.data(), k, mode, appendPlain, target);
      if (found <= 0) return finish(line, target, found == 0 ? FG_INVALID_RESULT : found);
      return finish(line, target, FG_SUCCESS);
    }
    BuildList list;
    const int32_t found = FgsConnectSegments(rec.data(), k, mode, collect, &list);
    if (found <= 0) return finish(line, target, found == 0 ? FG_INVALID_RESULT : found);
    return finish(line, target, buildRings(list, target));
  } catch (const std::bad_alloc&) {
    return finish(line, target, FG_OUT_OF_MEMORY);
  }
}

}  // extern "C"
