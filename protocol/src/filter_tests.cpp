// Spatial filter tests: search envelope, staged search shapes, envelope test
// and exact test.
#include "protocol/filter_tests.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "geometry/bytecode.h"
#include "geometry/envelope.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Narrows candidate features to those that satisfy a list of spatial filters. VKS_analyze_filters
// reduces the filters to one search envelope or finds that nothing can qualify, and
// VKS_generate_feature_specs prepares the search shapes for the tests. VKS_test_envelopes settles
// what envelopes alone can settle and leaves a row of words, one per filter, for each survivor.
// VKS_test_features takes the survivors in the same order, passes over the exact search where a
// word is already set, and compares geometry for the rest. In both tests a filter with a zero
// truth flag is satisfied when its relation does not hold.
constexpr ENVELOPE kEmpty{INT32_MAX, INT32_MAX, 0, 0};

bool is_shape_filter(const VK_FILTER& f) { return f.filter_type == VK_SHAPE_FILTER && f.shape != nullptr; }
bool must_hold(const VK_FILTER& f) { return f.truth != 0; }

// An envelope of a single point, with equal minimum and maximum, is not empty.
bool is_empty(const ENVELOPE& e) {
  return (e.minx == kEmpty.minx && e.miny == kEmpty.miny && e.maxx == kEmpty.maxx && e.maxy == kEmpty.maxy) ||
         e.minx > e.maxx || e.miny > e.maxy;
}

// The measure by which the smallest-envelope mode compares: grid cells with
// a grid size, else width plus height. 64-bit, so that no envelope wraps.
int64_t envelope_measure(const ENVELOPE& e, int32_t grid) {
  if (grid > 0) {
    // Counts the cells touched per axis: with grid 100, x from 50 to 250 touches cells 0 to 2,
    // which makes 3, and y from 0 to 99 makes 1, so the measure is 3.
    const int64_t cx = int64_t{e.maxx} / grid - int64_t{e.minx} / grid + 1;
    const int64_t cy = int64_t{e.maxy} / grid - int64_t{e.miny} / grid + 1;
    return cx * cy;
  }
  return int64_t{e.maxx} + e.maxy - e.minx - e.miny;
}

bool intersection_method(int32_t m) { return m == SM_SC || m == SM_SC_NO_ET || m == SM_IDENTICAL; }

// The comparisons are strict, so envelopes that share just an edge or a corner are not disjoint.
bool disjoint(const ENVELOPE& c, const ENVELOPE& s) {
  return c.minx > s.maxx || c.miny > s.maxy || c.maxx < s.minx || c.maxy < s.miny;
}

// The relation byte code of a filter, bounded by its slot.
int evaluate_code(const VK_FILTER& f, const FgShape& feature, uint32_t word, const int32_t* matrix) {
  const auto* code = reinterpret_cast<const unsigned char*>(f.relation);
  const size_t size = code ? strnlen(f.relation, kFilterRelationSize) + 1 : 0;
  return FgEvaluateRelationN(f.shape->shape.entity, feature.entity, word, matrix, code, size);
}

}  // namespace

// Only filters that must hold shape the envelope, since a negated one does not confine features to
// any area. The result is the intersection of the envelopes if any such filter uses a containment
// or identity method, else the smallest one.
int VKS_analyze_filters(int16_t count, const VK_FILTER* filters, int32_t grid, int32_t* nothing_qualifies,
                        ENVELOPE* envelope) {
  if (nothing_qualifies == nullptr || envelope == nullptr || (count > 0 && filters == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  const std::span<const VK_FILTER> all(filters, count > 0 ? static_cast<size_t>(count) : 0);

  // A nil search shape that must hold: nothing can qualify.
  for (const VK_FILTER& f : all) {
    if (must_hold(f) && is_shape_filter(f) && f.shape->shape.entity == 0) {
      *nothing_qualifies = 1;
      // The envelope is left unset here, so the caller has to look at nothing_qualifies first.
      return 0;
    }
  }
  *envelope = kEmpty;
  *nothing_qualifies = 0;
  // No filters is a success with an empty envelope, and nothing_qualifies stays 0.
  if (all.empty()) return 0;

  bool any_true = false;
  bool intersect = false;
  for (const VK_FILTER& f : all) {
    if (!must_hold(f)) continue;
    any_true = true;
    if (intersection_method(f.method)) {
      intersect = true;
      break;
    }
  }
  // If all filters are negated there is no envelope to search by.
  if (!any_true) return vak::VK_INVALID_FILTERS;

  if (intersect) {
    // Containment or identity: a feature must lie in every search envelope.
    ENVELOPE acc{0, 0, INT32_MAX, INT32_MAX};
    // One containment or identity filter is enough for the envelopes of all must-hold filters to
    // be intersected. For x ranges 0 to 100 and 60 to 200 this leaves 60 to 100; for 0 to 50 and
    // 60 to 200 the minimum 60 exceeds the maximum 50, so nothing qualifies.
    for (const VK_FILTER& f : all) {
      if (!must_hold(f)) continue;
      if (!is_shape_filter(f)) {
        *envelope = kEmpty;
        return vak::VK_INVALID_FILTER_TYPE;
      }
      const ENVELOPE& e = f.shape->shape.envelope;
      acc.minx = std::max(acc.minx, e.minx);
      acc.miny = std::max(acc.miny, e.miny);
      acc.maxx = std::min(acc.maxx, e.maxx);
      acc.maxy = std::min(acc.maxy, e.maxy);
    }
    *envelope = acc;
    if (is_empty(acc)) *nothing_qualifies = 1;
    return 0;
  }

  // Otherwise the smallest search envelope selects best.
  int rc = 0;
  ENVELOPE best = kEmpty;
  for (const VK_FILTER& f : all) {
    if (!must_hold(f)) continue;
    if (!is_shape_filter(f)) {
      best = kEmpty;
      rc = vak::VK_INVALID_FILTER_TYPE;
      // The scan goes on, so the error is returned together with the smallest envelope among the
      // filters after this one.
      continue;
    }
    const ENVELOPE& e = f.shape->shape.envelope;
    // An empty best is replaced without comparing, as its measure means nothing. On a tie the
    // earlier filter stays.
    if (is_empty(best) || envelope_measure(e, grid) < envelope_measure(best, grid)) best = e;
  }
  *envelope = best;
  return rc;
}

int VKS_generate_feature_specs(int16_t count, const VK_FILTER* filters, FgsStagedShape** out) {
  if (out == nullptr || count < 0 || (count > 0 && filters == nullptr)) return vak::VK_INVALID_PARAM_VALUE;
  *out = nullptr;
  // At least one element is allocated, so a count of zero still gives a non-null array. Clearing
  // it leaves the staged parts empty until a test uses them.
  auto* staged = static_cast<FgsStagedShape*>(
      std::calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(FgsStagedShape)));
  if (staged == nullptr) return vak::VK_OUT_OF_SVMEM;
  for (int16_t i = 0; i < count; ++i) {
    if (!is_shape_filter(filters[i])) {
      // The elements so far only point at shapes of the filters, so freeing the array is enough.
      std::free(staged);
      return vak::VK_INVALID_FILTER_TYPE;
    }
    // The staged shape borrows the shape of the filter, so the filters must outlive the staged
    // array.
    staged[i].shape = &filters[i].shape->shape;
  }
  *out = staged;
  return 0;
}

// The count has to be the one given to VKS_generate_feature_specs, because each element is
// released before the array itself.
void VKS_free_feature_specs(int16_t count, const VK_FILTER* /*filters*/, FgsStagedShape* staged) {
  if (staged == nullptr) return;
  for (int16_t i = 0; i < count; ++i) vak::geometry::releaseStaged(staged[i]);
  std::free(staged);
}

namespace {

bool set_ok(const FILTER_SET* set) {
  return set != nullptr && set->filter_count >= 0 &&
         (set->filter_count == 0 || (set->filters != nullptr && set->staged_shapes != nullptr));
}

// Moves a row of words from `from` to `to` (rows of n words).
void keep_row(int32_t* words, size_t n, size_t from, size_t to) {
  // The caller moves rows downwards only, and a row already in place needs no copy.
  if (from != to) std::memmove(words + to * n, words + from * n, n * sizeof(int32_t));
}

}  // namespace

// Writes the ids of the passing candidates in input order and packs their word rows alike, so row
// k belongs to ids[k]. On an error, survivors tells how many were kept before it.
int VKS_test_envelopes(int32_t count, const CANDIDATE* candidates, FILTER_SET* set, int32_t* words,
                       int32_t* survivors, int32_t* ids) {
  if (survivors == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *survivors = 0;
  if (count < 0 || (count > 0 && (candidates == nullptr || ids == nullptr)) || !set_ok(set) ||
      (count > 0 && set->filter_count > 0 && words == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  const size_t n = static_cast<size_t>(set->filter_count);
  int32_t kept = 0;
  for (int32_t c = 0; c < count; ++c) {
    const CANDIDATE& cand = candidates[c];
    // The row of this candidate is the next output row; it starts clear, so
    // that no word of an earlier, failed candidate survives into it.
    int32_t* row = n ? words + static_cast<size_t>(kept) * n : nullptr;
    if (row) std::fill(row, row + n, 0);
    bool passes = true;
    // All filters have to be satisfied, so the first one that is not ends the work on this
    // candidate.
    for (size_t f = 0; f < n && passes; ++f) {
      const VK_FILTER& flt = set->filters[f];
      if (!is_shape_filter(flt)) {
        *survivors = kept;
        return vak::VK_INVALID_FILTER_TYPE;
      }
      const bool truth = must_hold(flt);
      if (disjoint(cand.envelope, flt.shape->shape.envelope)) {
        // Disjoint envelopes rule the relation out, so a filter that must hold fails and a negated
        // one is satisfied.
        passes = !truth;
        continue;
      }
      // These methods ask for envelope overlap alone, which is established at this point, so no
      // shape has to be consulted.
      if ((flt.method == SM_ENVP || flt.method == SM_ENVP_BY_GRID)) {
        passes = truth;
        continue;
      }
      const int answer = FgsEnvSect(&set->staged_shapes[f], &cand.envelope, flt.method);
      if (answer < 0) {
        *survivors = kept;
        return VKS_map_shape_error_to_vak(answer);
      }
      // The envelope alone proves the relation. The word set for a must-hold filter spares it the
      // exact search in VKS_test_features; a negated filter fails at once.
      if (answer == FG_ENVSECT_INSIDE) {
        if (truth)
          row[f] = VK_RELATION_BY_ENVELOPE;
        else
          passes = false;
      } else if (answer == 0) {
        passes = !truth;
      }
      // 1: undecided, left to the exact test; other answers satisfy the filter.
    }
    // A failed candidate does not advance kept, so its row is cleared and used again by the next
    // one.
    if (passes) ids[kept++] = cand.fid;
  }
  *survivors = kept;
  return 0;
}

// Runs the exact test on each feature, where features[i] must match row i of the words. Passing
// features have their ids and rows packed to the front.
int VKS_test_features(int32_t count, COMPRESSED_FEATURE* features, const ENVELOPE* envelopes, int uncompress,
                      FILTER_SET* set, int32_t* words, int32_t* survivors, int32_t* ids) {
  if (survivors == nullptr) return vak::VK_INVALID_PARAM_VALUE;
  *survivors = 0;
  if (count < 0 || (count > 0 && (features == nullptr || ids == nullptr)) || !set_ok(set) ||
      (count > 0 && set->filter_count > 0 && words == nullptr))
    return vak::VK_INVALID_PARAM_VALUE;
  const size_t n = static_cast<size_t>(set->filter_count);
  const bool want = set->want_relations == VK_FILTER_WORDS_ALL;
  // Without the words asked for, the geometry library answers pass or fail
  // alone; the relation byte code (method 16) reads the whole relation.
  const bool pass_only = set->want_relations == VK_FILTER_WORDS_NONE;
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    COMPRESSED_FEATURE& feature = features[i];
    // The words of feature i are in row i (as the envelope test left them).
    int32_t* row = n ? words + static_cast<size_t>(i) * n : nullptr;
    bool uncompressed = false;
    bool passes = true;
    for (size_t f = 0; f < n && passes; ++f) {
      const VK_FILTER& flt = set->filters[f];
      if (!is_shape_filter(flt)) {
        *survivors = kept;
        return vak::VK_INVALID_FILTER_TYPE;
      }
      const bool truth = must_hold(flt);
      // Uncompressing waits for the first filter that needs geometry and is done once per feature.
      // If no method is above 1 and no words are wanted, it does not happen.
      if (uncompress && !uncompressed && (flt.method > 1 || want)) {
        int rc = VKS_feature_uncompress(1, &feature);
        if (rc == 0) {
          // Envelopes supplied by the caller are used as they are, which saves computing them from
          // the shape.
          if (envelopes)
            feature.shape.envelope = envelopes[i];
          else
            rc = VKS_map_shape_error_to_vak(FgsNvelop(&feature.shape));
        }
        if (rc != 0) {
          *survivors = kept;
          return rc;
        }
        uncompressed = true;
      }
      auto* word = reinterpret_cast<FgRelationMask*>(&row[f]);
      int32_t matrix[9]{};
      // A word that is not zero means the filter is already settled, so the search is passed over
      // and passes stays true.
      if (flt.method > 1 && *word == 0) {
        // SM_CBM is kept out of the pass-only mode because its byte code needs the relation word
        // and matrix filled in.
        const int compute = pass_only && flt.method != SM_CBM ? FG_SRCH_PASS_ONLY : want ? 1 : 0;
        int status = VKS_map_shape_error_to_vak(
            FgsSrchComp(&set->staged_shapes[f], &feature.shape, flt.method, word, matrix, compute));
        if (status == 0 && flt.method == SM_CBM) {
          // The byte code answers 1 for satisfied and 0 for not satisfied; other values are
          // errors.
          const int r = evaluate_code(flt, feature.shape, *word, matrix);
          if (r == 1)
            status = 0;
          else if (r == 0)
            status = vak::VK_FAILURE;
          else {
            status = VKS_map_shape_error_to_vak(r);
            // Left as VK_FAILURE, an evaluation error would look like a plain no, and a negated
            // filter would then pass.
            if (status == vak::VK_FAILURE) status = vak::VK_INVALID_SEARCH_METHOD;
          }
        }
        // -1 only decides the filter; any other failure is an error whatever
        // the truth flag says.
        if (status != 0 && status != vak::VK_FAILURE) {
          *survivors = kept;
          return status;
        }
        // Success with truth 0 gives false, and VK_FAILURE with truth 0 gives true.
        passes = (status == 0) == truth;
        continue;
      }
      // Reached by filters of method 1 or below and by those settled beforehand. The call only
      // fills in the word the caller asked for; a VK_FAILURE from it does not reject the feature.
      if (want) {
        const int status = VKS_map_shape_error_to_vak(
            FgsSrchComp(&set->staged_shapes[f], &feature.shape, SM_ET_OR_AI, word, matrix, 1));
        if (status != 0 && status != vak::VK_FAILURE) {
          *survivors = kept;
          return status;
        }
      }
    }
    if (passes) {
      // If features 0 and 2 pass, row 2 moves to row 1. Since kept does not exceed i, the rows of
      // features still to be tested are not overwritten.
      if (n) keep_row(words, n, static_cast<size_t>(i), static_cast<size_t>(kept));
      ids[kept++] = static_cast<int32_t>(feature.shape.fid);
    }
  }
  *survivors = kept;
  return 0;
}
