// Spatial filter tests: the search envelope of a filter set, the envelope
// test and the exact test through the geometry library.
#include "protocol/filter_tests.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "geometry/bytecode.h"
#include "geometry/envelope.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "testing/feature_fixtures.h"

namespace {

using vak::feature::test::Feature;

std::vector<POINT> box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Search shapes and the filters over them.
struct Filters {
  std::vector<std::unique_ptr<Feature>> shapes;
  std::vector<VK_FILTER> filters;
  FgsStagedShape* staged = nullptr;
  ~Filters() { VKS_free_feature_specs(static_cast<int16_t>(filters.size()), filters.data(), staged); }

  void add(int16_t entity, const std::vector<POINT>& pts, int32_t method, int32_t truth) {
    auto f = std::make_unique<Feature>();
    if (!pts.empty()) f->set(entity, pts);
    f->f.shape.entity = entity;
    if (!pts.empty()) {
      EXPECT_EQ(FgsNvelop(&f->f.shape), 0);
    }
    VK_FILTER flt{};
    flt.filter_type = VK_SHAPE_FILTER;
    flt.shape = &f->f;
    flt.method = method;
    flt.truth = truth;
    filters.push_back(flt);
    shapes.push_back(std::move(f));
  }
  void addBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t method, int32_t truth) {
    add(FG_SHAPE_AREA, box(x0, y0, x1, y1), method, truth);
  }
  FILTER_SET set(int want = 0) {
    if (staged == nullptr) {
      EXPECT_EQ(VKS_generate_feature_specs(static_cast<int16_t>(filters.size()), filters.data(), &staged), 0);
    }
    return FILTER_SET{static_cast<int16_t>(filters.size()), filters.data(), want, staged};
  }
  int analyze(int32_t grid, int32_t* nothing, ENVELOPE* env) {
    return VKS_analyze_filters(static_cast<int16_t>(filters.size()), filters.data(), grid, nothing, env);
  }
};

bool same(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx == b.minx && a.miny == b.miny && a.maxx == b.maxx && a.maxy == b.maxy;
}

TEST(AnalyzeFilters, SearchEnvelopeByMode) {
  struct Case {
    const char* name;
    std::vector<std::array<int32_t, 6>> filters;  // box, method, truth
    int32_t grid;
    int rc;
    int nothing;
    ENVELOPE env;
  };
  const ENVELOPE empty{INT32_MAX, INT32_MAX, 0, 0};
  const std::vector<Case> cases = {
      {"smallest of two", {{0, 0, 10, 10, SM_CP, 1}, {5, 5, 8, 8, SM_CP, 1}}, 0, 0, 0, {5, 5, 8, 8}},
      {"intersection", {{0, 0, 10, 10, SM_SC, 1}, {5, 5, 8, 8, SM_CP, 1}}, 0, 0, 0, {5, 5, 8, 8}},
      {"intersection, second", {{0, 0, 10, 10, SM_CP, 1}, {5, 5, 8, 8, SM_SC, 1}}, 0, 0, 0, {5, 5, 8, 8}},
      {"disjoint intersection", {{0, 0, 4, 4, SM_SC, 1}, {5, 5, 8, 8, SM_SC, 1}}, 0, 0, 1, {5, 5, 4, 4}},
      {"truth 0 ignored", {{0, 0, 10, 10, SM_CP, 1}, {5, 5, 6, 6, SM_CP, 0}}, 0, 0, 0, {0, 0, 10, 10}},
      {"only truth 0", {{0, 0, 10, 10, SM_CP, 0}}, 0, vak::VK_INVALID_FILTERS, 0, empty},
      // By grid cells of 100: both boxes cover one cell; the first stays.
      {"grid ties keep first",
       {{0, 0, 90, 90, SM_CP, 1}, {10, 10, 20, 20, SM_CP, 1}},
       100,
       0,
       0,
       {0, 0, 90, 90}},
      {"grid fewer cells",
       {{0, 0, 150, 150, SM_CP, 1}, {10, 10, 20, 20, SM_CP, 1}},
       100,
       0,
       0,
       {10, 10, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filters fs;
    for (const auto& f : c.filters) fs.addBox(f[0], f[1], f[2], f[3], f[4], f[5]);
    int32_t nothing = -1;
    ENVELOPE env{};
    EXPECT_EQ(fs.analyze(c.grid, &nothing, &env), c.rc);
    EXPECT_EQ(nothing, c.nothing);
    EXPECT_TRUE(same(env, c.env)) << env.minx << "," << env.miny << "," << env.maxx << "," << env.maxy;
  }
}

TEST(AnalyzeFilters, NilShapeAndBadFilters) {
  Filters fs;
  fs.addBox(0, 0, 10, 10, SM_CP, 1);
  fs.add(FG_SHAPE_NIL, {}, SM_CP, 1);
  int32_t nothing = 0;
  ENVELOPE env{};
  EXPECT_EQ(fs.analyze(0, &nothing, &env), 0);
  EXPECT_EQ(nothing, 1);

  Filters bad;
  bad.addBox(0, 0, 10, 10, SM_CP, 1);
  bad.addBox(0, 0, 5, 5, SM_CP, 1);
  bad.filters[1].filter_type = VK_ID_FILTER;
  EXPECT_EQ(bad.analyze(0, &nothing, &env), vak::VK_INVALID_FILTER_TYPE);
  FgsStagedShape* staged = reinterpret_cast<FgsStagedShape*>(&bad);
  EXPECT_EQ(VKS_generate_feature_specs(2, bad.filters.data(), &staged), vak::VK_INVALID_FILTER_TYPE);
  EXPECT_EQ(staged, nullptr);

  Filters none;
  EXPECT_EQ(none.analyze(0, &nothing, &env), 0);
  EXPECT_EQ(nothing, 0);
  EXPECT_TRUE(same(env, ENVELOPE{INT32_MAX, INT32_MAX, 0, 0}));
}

CANDIDATE cand(int32_t fid, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return CANDIDATE{fid, 0, 0, ENVELOPE{x0, y0, x1, y1}};
}

TEST(TestEnvelopes, WhatEnvelopesSettle) {
  struct Case {
    const char* name;
    int32_t method;
    int32_t truth;
    std::vector<int32_t> kept;
  };
  // Candidates against the search box (0, 0, 100, 100): 1 disjoint, 2
  // overlapping its edge, 3 well inside.
  const std::vector<CANDIDATE> cands = {cand(1, 200, 200, 300, 300), cand(2, 90, 90, 110, 110),
                                        cand(3, 40, 40, 60, 60)};
  const std::vector<Case> cases = {
      {"envelope method, truth 1", SM_ENVP, 1, {2, 3}},
      {"envelope method, truth 0", SM_ENVP, 0, {1}},
      {"interiors, truth 1", SM_AI, 1, {2, 3}},
      {"interiors, truth 0: inside fails at once", SM_AI, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filters fs;
    fs.addBox(0, 0, 100, 100, c.method, c.truth);
    FILTER_SET set = fs.set();
    std::vector<int32_t> words(cands.size(), 0x7777), ids(cands.size(), 0);
    int32_t kept = -1;
    ASSERT_EQ(VKS_test_envelopes(3, cands.data(), &set, words.data(), &kept, ids.data()), 0);
    ids.resize(static_cast<size_t>(kept));
    EXPECT_EQ(ids, c.kept);
    // Output rows follow the output ids; a candidate inside the area is
    // proven by its envelope.
    for (int32_t k = 0; k < kept; ++k)
      EXPECT_EQ(words[static_cast<size_t>(k)],
                (ids[static_cast<size_t>(k)] == 3 && c.method == SM_AI) ? VK_RELATION_BY_ENVELOPE : 0);
  }
}

// A compressed point feature, as a fetch hands it over.
void pointFeature(Feature& f, int32_t fid, int32_t x, int32_t y) {
  f.set(FG_SHAPE_POINT, {{x, y}});
  f.f.shape.fid = fid;
  ASSERT_EQ(VKS_feature_compress(&f.f, 0), 0);
}

TEST(TestFeatures, ExactTestKeepsWhatTheGeometryLibraryDecides) {
  struct Case {
    const char* name;
    int32_t method;
    int32_t truth;
    std::vector<int32_t> kept;
  };
  const std::vector<Case> cases = {
      {"inside, truth 1", SM_AI, 1, {1, 3}},
      {"inside, truth 0", SM_AI, 0, {2}},
      {"envelope only keeps all", SM_ENVP, 1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filters fs;
    // An L-shaped area: its envelope holds (80, 80), the area does not.
    fs.add(FG_SHAPE_AREA, {{0, 0}, {100, 0}, {100, 50}, {50, 50}, {50, 100}, {0, 100}, {0, 0}}, c.method,
           c.truth);
    FILTER_SET set = fs.set();
    Feature f[3];
    pointFeature(f[0], 1, 10, 10);
    pointFeature(f[1], 2, 80, 80);
    pointFeature(f[2], 3, 20, 90);
    COMPRESSED_FEATURE feats[3] = {f[0].f, f[1].f, f[2].f};
    std::vector<int32_t> words(3, 0), ids(3, 0);
    int32_t kept = -1;
    const int rc = VKS_test_features(3, feats, nullptr, 1, &set, words.data(), &kept, ids.data());
    for (int i = 0; i < 3; ++i) f[i].f = feats[i];  // the uncompressed arrays go back to their owners
    ASSERT_EQ(rc, 0);
    ids.resize(static_cast<size_t>(kept));
    EXPECT_EQ(ids, c.kept);
  }
}

TEST(TestFeatures, WordsFollowSurvivorsAndPresetWordsSkipTheTest) {
  Filters fs;
  fs.addBox(0, 0, 100, 100, SM_AI, 1);
  FILTER_SET set = fs.set(1);
  Feature f[3];
  pointFeature(f[0], 1, 200, 200);  // fails
  pointFeature(f[1], 2, 50, 50);    // passes
  pointFeature(f[2], 3, 300, 300);  // outside, but the envelope test proved it
  COMPRESSED_FEATURE feats[3] = {f[0].f, f[1].f, f[2].f};
  std::vector<int32_t> words = {0, 0, VK_RELATION_BY_ENVELOPE}, ids(3, 0);
  int32_t kept = -1;
  const int rc = VKS_test_features(3, feats, nullptr, 1, &set, words.data(), &kept, ids.data());
  for (int i = 0; i < 3; ++i) f[i].f = feats[i];
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(kept, 2);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 3);
  // Row 0 is feature 2's computed word; row 1 the relation computed anew for
  // feature 3 (want_relations), not feature 1's word.
  EXPECT_NE(words[0] & FG_REL_COMPUTED, 0);
  EXPECT_NE(words[0] & FG_REL_II, 0);
  EXPECT_EQ(words[1] & FG_REL_II, 0);
}

TEST(TestFeatures, WantRelationsFillsEnvelopeOnlyMethods) {
  Filters fs;
  fs.addBox(0, 0, 100, 100, SM_ENVP, 1);
  FILTER_SET set = fs.set(1);
  Feature f;
  pointFeature(f, 7, 50, 50);
  std::vector<int32_t> words(1, 0), ids(1, 0);
  int32_t kept = -1;
  ASSERT_EQ(VKS_test_features(1, &f.f, nullptr, 1, &set, words.data(), &kept, ids.data()), 0);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(f.f.shape.points[0].x, 50);  // uncompressed
  EXPECT_NE(words[0] & FG_REL_COMPUTED, 0);
}

}  // namespace

namespace {

// Method 16: the relation byte code decides after the search comparison.
TEST(TestFeatures, RelationByteCode) {
  unsigned char* code = nullptr;
  ASSERT_EQ(FgCompareCompile("RELATE(G1, G2, 'T********')", &code), 0);
  std::string text(reinterpret_cast<char*>(code));
  std::free(code);
  struct Case {
    const char* name;
    std::string relation;
    int rc;
    std::vector<int32_t> kept;
  };
  const std::vector<Case> cases = {
      {"interiors meet", text, 0, {1}},
      {"malformed code ends the test", std::string("\x1d"), VKS_map_shape_error_to_vak(-2003), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filters fs;
    fs.addBox(0, 0, 100, 100, SM_CBM, 1);
    std::string relation = c.relation;
    fs.filters[0].relation = relation.data();
    FILTER_SET set = fs.set();
    Feature f[2];
    pointFeature(f[0], 1, 50, 50);
    pointFeature(f[1], 2, 500, 500);
    COMPRESSED_FEATURE feats[2] = {f[0].f, f[1].f};
    std::vector<int32_t> words(2, 0), ids(2, 0);
    int32_t kept = -1;
    const int rc = VKS_test_features(2, feats, nullptr, 1, &set, words.data(), &kept, ids.data());
    for (int i = 0; i < 2; ++i) f[i].f = feats[i];
    EXPECT_EQ(rc, c.rc);
    ids.resize(static_cast<size_t>(kept));
    EXPECT_EQ(ids, c.kept);
  }
}

}  // namespace
