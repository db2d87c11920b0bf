// Spatial filter tests: the search envelope of a filter set, the envelope
// test and the exact test through the geometry library.
#include "protocol/filter_tests.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/bytecode.h"
#include "geometry/envelope.h"
#include "geometry/wkt.h"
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

namespace {

// A feature whose shape is read from its text, as a fetch hands it to the
// exact test after uncompression (envelope computed).
struct TextFeature {
  Feature f;
  TextFeature(int32_t fid, const char* text) {
    vak::geometry::ShapePtr s = vak::geometry::makeShape();
    int code = 0;
    EXPECT_EQ(FgShapeFromText(0, text, &code, s.get()), FG_SUCCESS) << text;
    f.set(s->entity, vak::feature::test::pointsOf(*s));
    f.f.shape.fid = fid;
    EXPECT_EQ(FgsNvelop(&f.f.shape), 0) << text;
  }
};

// The rows a filter set keeps from these features, as a fetch runs the two
// tests on each row: the envelope test, then the exact test of the rows it
// leaves undecided. `words` is the set's want_relations.
std::vector<int32_t> kept_rows(Filters& fs, std::vector<std::unique_ptr<TextFeature>>& features,
                               int32_t words) {
  FILTER_SET set = fs.set(words);
  const size_t n = fs.filters.size();
  std::vector<int32_t> kept;
  for (auto& feature : features) {
    COMPRESSED_FEATURE f = feature->f.f;
    std::vector<int32_t> row(n, 0);
    int32_t survivors = 0, id = 0;
    const CANDIDATE c{f.shape.fid, 0, 0, f.shape.envelope};
    EXPECT_EQ(VKS_test_envelopes(1, &c, &set, row.data(), &survivors, &id), 0);
    if (survivors == 0) continue;
    EXPECT_EQ(VKS_test_features(1, &f, nullptr, 0, &set, row.data(), &survivors, &id), 0);
    if (survivors == 1) kept.push_back(id);
  }
  return kept;
}

// The exact test asks the geometry library for pass or fail alone unless
// the words are wanted; for every search method, both truth flags and a
// search area (with an island), a line and a point, it keeps the rows the
// whole relation keeps: points, lines and areas inside, outside, crossing,
// touching the boundary from either side at a vertex or inside a side,
// running along a side, identical, and multipart shapes partly inside.
TEST(TestFeatures, PassAloneKeepsTheRowsOfTheWholeRelation) {
  unsigned char* code = nullptr;
  ASSERT_EQ(FgCompareCompile("RELATE(G1, G2, 'T********')", &code), 0);
  std::string relation(reinterpret_cast<char*>(code));
  std::free(code);
  const char* searches[] = {
      "POLYGON ((100 100, 200 100, 200 200, 100 200, 100 100), (140 140, 140 160, 160 160, 160 140, 140 "
      "140))",
      "LINESTRING (100 100, 200 200, 300 100)",
      "POINT (150 100)",
  };
  const char* texts[] = {
      // Points: inside, on an outer vertex, inside an outer side, outside,
      // in the island, on the island's side, on the line, at its end.
      "POINT (120 120)",
      "POINT (100 100)",
      "POINT (150 100)",
      "POINT (50 50)",
      "POINT (150 150)",
      "POINT (150 140)",
      "POINT (250 150)",
      "POINT (300 100)",
      "MULTIPOINT (120 120, 50 50)",
      // Lines: crossing the outer ring, touching it from outside at a
      // vertex and inside a side, along a side, along it and beyond, inside,
      // outside, inside and ending on a side, in the island ending on its
      // side, the search line and its reverse, crossing it, along part of
      // it, the island's ring, parts touching and crossing.
      "LINESTRING (50 130, 130 130)",
      "LINESTRING (50 50, 100 100)",
      "LINESTRING (150 50, 150 100)",
      "LINESTRING (120 100, 180 100)",
      "LINESTRING (50 100, 150 100)",
      "LINESTRING (110 110, 130 120)",
      "LINESTRING (300 300, 400 350)",
      "LINESTRING (150 100, 150 130)",
      "LINESTRING (145 145, 150 160)",
      "LINESTRING (100 100, 200 200, 300 100)",
      "LINESTRING (300 100, 200 200, 100 100)",
      "LINESTRING (100 200, 200 100)",
      "LINESTRING (150 150, 250 250)",
      "LINESTRING (140 140, 160 140, 160 160, 140 160, 140 140)",
      "MULTILINESTRING ((50 50, 100 100), (300 150, 350 150))",
      "MULTILINESTRING ((100 50, 100 100), (170 50, 170 150))",
      // Areas: inside, over a corner, touching from outside along a side
      // and at a corner, around the search shapes, the search area itself,
      // its outer ring alone, the island's fill, apart, inside touching a
      // side, parts inside and apart.
      "POLYGON ((110 110, 130 110, 130 130, 110 130, 110 110))",
      "POLYGON ((50 50, 120 50, 120 120, 50 120, 50 50))",
      "POLYGON ((120 50, 180 50, 180 100, 120 100, 120 50))",
      "POLYGON ((50 50, 100 50, 100 100, 50 100, 50 50))",
      "POLYGON ((0 0, 400 0, 400 400, 0 400, 0 0))",
      "POLYGON ((100 100, 200 100, 200 200, 100 200, 100 100), (140 140, 140 160, 160 160, 160 140, 140 "
      "140))",
      "POLYGON ((100 100, 200 100, 200 200, 100 200, 100 100))",
      "POLYGON ((140 140, 160 140, 160 160, 140 160, 140 140))",
      "POLYGON ((400 400, 450 400, 450 450, 400 450, 400 400))",
      "POLYGON ((120 100, 140 100, 140 120, 120 120, 120 100))",
      "MULTIPOLYGON (((110 110, 120 110, 120 120, 110 120, 110 110)), ((400 400, 410 400, 410 410, 400 410, "
      "400 "
      "400)))",
  };
  std::vector<std::unique_ptr<TextFeature>> features;
  for (const char* t : texts)
    features.push_back(std::make_unique<TextFeature>(static_cast<int32_t>(features.size()) + 1, t));
  // Per method, whether some row passed and some failed with truth 1.
  std::vector<std::pair<bool, bool>> seen(SM_CBM + 1);
  for (const char* search : searches) {
    vak::geometry::ShapePtr s = vak::geometry::makeShape();
    int text_code = 0;
    ASSERT_EQ(FgShapeFromText(0, search, &text_code, s.get()), FG_SUCCESS) << search;
    const std::vector<POINT> points = vak::feature::test::pointsOf(*s);
    for (int32_t method = SM_ENVP; method <= SM_CBM; ++method) {
      for (int32_t truth : {1, 0}) {
        SCOPED_TRACE(std::string(search) + ", method " + std::to_string(method) + ", truth " +
                     std::to_string(truth));
        // The matrix road is what every fetch ran before; a fresh filter set
        // for each road, so that neither finds the other's staged shape.
        std::vector<int32_t> whole, alone;
        for (int32_t words : {VK_FILTER_WORDS_COMPARED, VK_FILTER_WORDS_NONE}) {
          Filters fs;
          fs.add(s->entity, points, method, truth);
          if (method == SM_CBM) fs.filters[0].relation = relation.data();
          std::vector<int32_t>& rows = words == VK_FILTER_WORDS_NONE ? alone : whole;
          rows = kept_rows(fs, features, words);
          // Once more: the search shape is prepared now, and answers anew.
          EXPECT_EQ(kept_rows(fs, features, words), rows) << "prepared";
        }
        EXPECT_EQ(alone, whole);
        if (truth == 1) {
          seen[static_cast<size_t>(method)].first |= !whole.empty();
          seen[static_cast<size_t>(method)].second |= whole.size() < features.size();
        }
      }
    }
  }
  // The table tells the methods' answers apart: each method with a relation
  // keeps some rows and drops others (the envelope methods keep every row
  // the exact test sees; 14 keeps none).
  for (int32_t method = SM_CP; method <= SM_CBM; ++method) {
    if (method == 14) continue;
    EXPECT_TRUE(seen[static_cast<size_t>(method)].first) << "method " << method << " never passes";
    EXPECT_TRUE(seen[static_cast<size_t>(method)].second) << "method " << method << " never fails";
  }
}

}  // namespace
