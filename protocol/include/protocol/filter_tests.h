// Spatial filter tests: the three steps the server runs for a query that
// carries spatial filters (all of which must be satisfied).
//
//   VKS_analyze_filters  before the query: one search envelope for the
//                        database's envelope pre-selection, and whether no
//                        feature can qualify at all;
//   VKS_test_envelopes   per fetched row: what the envelopes alone settle;
//   VKS_test_features    per remaining row: the exact test through the
//                        geometry library's search comparison.
//
// Result words: the caller provides one row of `filter_count` int32 words per
// candidate; a word is an FgRelationMask. Output rows are kept beside the
// output ids: the row of the k-th survivor is row k.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "geometry/relation.h"
#include "geometry/staged.h"
#include "geometry/types.h"
#include "protocol/compressed_feature.h"

// What the exact test leaves in the words besides its answer
// (FILTER_SET::want_relations).
enum : int32_t {
  // Only pass or fail: the geometry library stops at the first contact that
  // decides a filter's method, and the word holds what it found up to there
  // (the relation byte code of method 16 still gets the whole relation).
  VK_FILTER_WORDS_NONE = 0,
  // Every filter's whole relation word, envelope methods included; every
  // candidate uncompressed.
  VK_FILTER_WORDS_ALL = 1,
  // The whole relation word of each filter the exact test compares (what a
  // fetch hands a client that asks for filter results).
  VK_FILTER_WORDS_COMPARED = 2,
};

// The filters of one query, kept by its stream.
struct FILTER_SET {
  int16_t filter_count;
  VK_FILTER* filters;
  int32_t want_relations;         // VK_FILTER_WORDS_NONE, _ALL or _COMPARED
  FgsStagedShape* staged_shapes;  // one per filter, from VKS_generate_feature_specs
};

// A candidate row for the envelope test.
struct CANDIDATE {
  int32_t fid;
  int32_t reserved_1;  // not read by the test
  int32_t reserved_2;
  ENVELOPE envelope;  // system units
};

// Word set when the envelopes alone prove the relation: computed, feature
// inside the search shape, interiors meet.
inline constexpr int32_t VK_RELATION_BY_ENVELOPE = 0x9080;

// 0, -127 (no filter must hold), -119 (a filter that is not a shape filter);
// -66 for missing arguments. `grid` 0 or less: compare envelopes by size.
int VKS_analyze_filters(int16_t count, const VK_FILTER* filters, int32_t grid, int32_t* nothing_qualifies,
                        ENVELOPE* envelope);
// One zero-filled staged shape per filter (malloc'd array), each pointing at
// its filter's search shape. 0, -12, -119 (no array is then given out), -66.
int VKS_generate_feature_specs(int16_t count, const VK_FILTER* filters, FgsStagedShape** out);
// Frees each staged shape's block, then the array; null is ignored.
void VKS_free_feature_specs(int16_t count, const VK_FILTER* filters, FgsStagedShape* staged);

// The envelope test. `words` holds a row per candidate. The survivor count is
// given out also when the test ends with an error.
int VKS_test_envelopes(int32_t count, const CANDIDATE* candidates, FILTER_SET* set, int32_t* words,
                       int32_t* survivors, int32_t* ids);
// The exact test. `words` row k belongs to feature k on input (as the envelope
// test left it); `envelopes` may be null (then computed after uncompression).
int VKS_test_features(int32_t count, COMPRESSED_FEATURE* features, const ENVELOPE* envelopes, int uncompress,
                      FILTER_SET* set, int32_t* words, int32_t* survivors, int32_t* ids);
