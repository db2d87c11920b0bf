// Polygon pairs shared by the comparisons of the set operations and the
// overlay with an independent library and by the stored-form test of their
// results: the random generator (star-shaped rings on a small grid, so that
// shared vertices, collinear sides and touching rings are common) and the
// pairs that long random runs once found faulty, kept as fixed cases.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry.h"

namespace polygon_pairs {

using Ring = std::vector<POINT>;

// A star-shaped ring around (cx, cy) of at most n points: sorted random
// angles, random radii, rounded to whole units (repeated points dropped),
// closed, counter-clockwise or clockwise.
inline Ring starRing(std::mt19937& rng, double cx, double cy, double rmin, double rmax, int n, bool ccw) {
  std::uniform_real_distribution<double> angle(0.0, 2 * M_PI), radius(rmin, rmax);
  std::vector<double> a(static_cast<size_t>(n));
  for (double& v : a) v = angle(rng);
  std::sort(a.begin(), a.end());
  Ring r;
  for (double t : a) {
    const double rad = radius(rng);
    const POINT p{static_cast<int32_t>(std::lround(cx + rad * std::cos(t))),
                  static_cast<int32_t>(std::lround(cy + rad * std::sin(t)))};
    if (r.empty() || r.back().x != p.x || r.back().y != p.y) r.push_back(p);
  }
  if (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
  r.push_back(r.front());
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

// The rings of a random polygon centred in [20, 40]^2: an outer ring of 3
// to 12 points and radii 8 to 20, with `island` an island of radii 2 to 6.
// False when a ring collapsed below a triangle; the caller filters the rest
// (validity in both libraries).
inline bool randomRings(std::mt19937& rng, bool island, std::vector<Ring>& rings) {
  std::uniform_real_distribution<double> c(20, 40);
  const double cx = c(rng), cy = c(rng);
  std::uniform_int_distribution<int> count(3, 12);
  rings = {starRing(rng, cx, cy, 8, 20, count(rng), true)};
  if (island) rings.push_back(starRing(rng, cx, cy, 2, 6, count(rng), false));
  for (const Ring& r : rings)
    if (r.size() < 4) return false;
  return true;
}

// "(x y,x y,...)"
inline std::string wktRing(const Ring& r) {
  std::string s = "(";
  for (size_t i = 0; i < r.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(r[i].x);
    s += ' ';
    s += std::to_string(r[i].y);
  }
  return s + ")";
}

// "POLYGON((x y,...),(x y,...))"
inline std::string wktPolygon(const std::vector<Ring>& rings) {
  std::string s = "POLYGON(";
  for (size_t i = 0; i < rings.size(); ++i) {
    if (i) s += ',';
    s += wktRing(rings[i]);
  }
  return s + ")";
}

// "POLYGON((x y,...),(x y,...))" with whole numbers, as wktPolygon writes it
// and the fixed pairs below are; no rings for anything else.
inline std::vector<Ring> parsePolygon(const std::string& wkt) {
  std::vector<Ring> rings;
  size_t i = wkt.find("((");
  if (i == std::string::npos) return rings;
  ++i;
  while (i < wkt.size() && wkt[i] == '(') {
    Ring r;
    ++i;
    for (;;) {
      char* end = nullptr;
      const long x = std::strtol(wkt.c_str() + i, &end, 10);
      const long y = std::strtol(end, &end, 10);
      r.push_back(POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)});
      i = static_cast<size_t>(end - wkt.c_str());
      if (wkt[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    rings.push_back(r);
    ++i;  // ')'
    if (i < wkt.size() && wkt[i] == ',') ++i;
  }
  return rings;
}

using Pair = std::array<const char*, 2>;

// Pairs that long random runs of the overlay once found faulty: failed
// calls (nodes left with one half-edge, unresolved islands), pieces that did
// not verify, and results that verified but were wrong in area (a face whose
// coverage its nodes disagreed about).
inline constexpr Pair kFormerlyFaultyPairs[] = {
    {{"POLYGON((13 11,22 14,46 19,13 11))",
      "POLYGON((53 31,40 40,37 41,29 28,26 17,28 15,48 13,49 19,53 31),(38 24,40 21,38 19,35 19,35 20,34 "
      "19,34 20,31 24,33 24,34 24,35 28,38 24))"}},
    {{"POLYGON((14 32,27 26,41 21,14 32))", "POLYGON((53 36,38 44,33 45,26 44,26 27,33 16,53 36))"}},
    {{"POLYGON((20 37,27 35,22 32,18 32,24 28,20 24,50 29,20 37))",
      "POLYGON((47 40,40 41,43 48,25 46,24 50,10 32,25 28,33 26,47 40),(33 36,33 34,30 35,28 32,28 30,25 "
      "35,33 36))"}},
    {{"POLYGON((23 36,27 32,25 33,29 25,17 21,25 15,27 11,32 8,34 9,35 4,45 15,23 36))",
      "POLYGON((40 40,42 44,42 47,20 35,36 21,35 24,47 25,46 26,51 31,40 40))"}},
    {{"POLYGON((24 44,23 43,7 21,24 44))",
      "POLYGON((42 39,33 42,30 43,30 50,17 42,15 43,18 38,20 15,32 23,40 32,42 39))"}},
    {{"POLYGON((30 38,20 32,19 29,18 17,11 13,40 12,30 38),(33 24,32 22,28 21,24 19,25 21,25 24,24 25,25 "
      "27,28 26,30 24,33 24))",
      "POLYGON((41 47,39 45,40 47,32 55,25 41,25 37,28 24,30 28,41 47))"}},
    {{"POLYGON((30 39,25 52,8 41,10 38,1 33,13 25,15 17,18 24,20 28,28 23,30 39))",
      "POLYGON((12 20,9 17,13 18,24 11,12 20))"}},
    {{"POLYGON((34 25,32 27,31 38,30 38,28 35,6 31,11 24,9 21,12 21,8 19,20 15,34 25))",
      "POLYGON((26 46,19 48,19 35,7 20,30 23,26 46),(25 30,25 23,24 24,22 24,22 23,20 27,23 32,23 31,25 "
      "33,28 32,25 30))"}},
    {{"POLYGON((34 30,25 37,21 35,19 23,15 9,31 16,34 30),(30 24,32 21,30 19,29 20,28 21,27 18,26 21,27 "
      "28,28 27,30 25,33 26,30 24))",
      "POLYGON((47 30,43 31,41 33,42 36,40 36,28 37,20 34,23 29,25 17,42 16,50 23,47 30))"}},
    {{"POLYGON((34 45,29 57,17 55,18 49,5 50,4 48,11 44,0 40,35 31,35 40,34 45),(26 41,25 40,23 40,18 "
      "36,18 38,15 37,18 41,19 43,20 44,22 43,26 41))",
      "POLYGON((35 46,20 48,4 33,11 29,19 27,27 27,30 24,35 46))"}},
    {{"POLYGON((34 46,32 50,17 34,37 24,34 29,37 31,38 31,34 46),(29 41,30 36,23 39,25 39,24 41,29 41))",
      "POLYGON((38 36,38 40,26 51,24 43,13 33,13 30,17 20,19 16,21 23,38 36))"}},
    {{"POLYGON((35 49,21 39,21 24,26 24,38 30,44 31,35 49),(28 29,33 31,33 28,32 29,30 27,28 29))",
      "POLYGON((44 42,40 52,13 45,17 41,14 29,23 27,29 24,31 23,35 23,40 28,44 36,44 42))"}},
    {{"POLYGON((37 25,39 28,30 31,27 32,19 31,10 22,13 13,19 10,32 7,32 16,35 21,37 25))",
      "POLYGON((44 32,49 34,35 50,27 43,25 42,25 38,27 36,24 38,46 22,51 26,44 32))"}},
    {{"POLYGON((37 26,39 33,19 33,21 8,38 9,39 11,36 16,37 26),(32 27,28 23,26 19,23 23,24 25,25 28,25 "
      "27,27 28,30 28,32 27))",
      "POLYGON((14 49,14 31,28 32,33 27,14 49),(21 32,23 33,22 33,21 32))"}},
    {{"POLYGON((37 34,40 43,35 41,28 46,21 40,21 22,33 19,37 21,40 28,37 34))",
      "POLYGON((27 43,11 23,38 25,46 22,27 43),(34 32,30 27,30 28,29 25,28 26,28 27,26 25,25 29,24 33,26 "
      "33,30 35,34 32))"}},
    {{"POLYGON((37 38,35 38,22 53,22 24,38 35,37 38),(26 38,26 36,28 35,26 34,23 41,25 38,26 38))",
      "POLYGON((33 40,33 42,25 47,16 48,9 46,14 39,6 35,4 33,21 30,21 21,26 22,31 32,33 40),(24 40,21 "
      "36,21 37,18 36,22 42,24 43,24 40))"}},
    {{"POLYGON((38 32,22 31,27 16,38 32))", "POLYGON((33 46,21 30,21 29,33 46))"}},
    // Two thin triangles that snap rounding folded away whole (overlay
    // -2013, union -2000) while vertex pixels counted a grazed corner.
    {{"POLYGON((41 46,23 48,15 49,41 46))", "POLYGON((40 38,37 51,43 31,40 38))"}},
    {{"POLYGON((39 44,37 48,36 54,30 47,29 59,17 25,24 27,26 26,42 30,40 33,39 44),(31 40,31 37,30 36,25 "
      "34,26 38,22 38,24 41,24 43,28 41,32 41,31 40))",
      "POLYGON((29 57,25 49,23 48,12 46,17 33,21 34,26 26,47 33,42 34,29 57))"}},
    {{"POLYGON((41 30,36 34,38 40,31 40,23 35,20 20,17 18,25 10,37 20,39 22,41 30))",
      "POLYGON((37 32,17 40,11 34,16 18,12 12,17 14,22 6,34 14,32 20,33 19,33 20,36 21,37 32),(28 25,31 "
      "24,25 22,24 21,23 22,22 22,23 24,25 28,27 26,28 25))"}},
    {{"POLYGON((41 33,40 34,39 40,29 17,37 10,46 16,41 33))", "POLYGON((54 34,42 33,40 33,54 34))"}},
    {{"POLYGON((44 51,41 52,34 54,33 54,31 50,26 49,19 42,23 26,28 31,23 25,25 24,47 31,44 51))",
      "POLYGON((35 44,9 33,15 31,14 19,29 19,35 44),(30 33,26 27,25 28,25 35,30 33))"}},
    {{"POLYGON((44 56,43 57,28 48,22 46,21 35,22 27,26 29,31 24,38 23,45 24,42 35,44 56),(38 41,37 39,38 "
      "38,37 36,32 36,31 44,35 45,36 44,37 40,38 41))",
      "POLYGON((42 27,39 25,40 26,42 28,21 27,13 15,22 6,42 27),(34 23,31 18,29 16,28 23,34 23))"}},
    {{"POLYGON((46 49,41 45,38 53,20 32,41 25,46 49))",
      "POLYGON((51 44,40 44,24 24,35 21,37 25,54 24,50 29,56 26,49 30,49 31,51 44),(41 37,41 31,33 34,36 "
      "35,37 40,40 40,41 37))"}},
    {{"POLYGON((48 34,43 33,39 46,14 34,19 30,22 20,48 34),(31 30,35 28,32 27,34 27,31 26,30 25,28 25,25 "
      "26,26 30,27 33,32 32,31 30))",
      "POLYGON((18 45,12 28,12 23,18 23,24 21,30 26,18 45))"}},
    {{"POLYGON((49 34,50 44,21 37,18 36,26 34,23 31,28 29,25 24,28 26,32 25,45 18,49 34),(39 34,35 27,33 "
      "29,33 30,34 33,34 34,35 34,34 36,35 38,37 36,39 35,40 35,39 34))",
      "POLYGON((24 44,43 25,43 26,24 44))"}},
    {{"POLYGON((50 43,40 49,34 54,30 43,32 29,34 24,32 20,38 29,50 43))",
      "POLYGON((11 26,8 19,34 16,31 20,37 19,11 26))"}},
    // A node left with one half-edge (-666).
    {{"POLYGON((14 47,9 46,14 28,31 27,14 47),(25 34,27 31,27 30,24 28,20 33,25 34))",
      "POLYGON((45 22,34 29,24 10,45 22))"}},
    // Unions whose traced face passed a point three times (-2030 on
    // verification): the island left over touches the outer boundary and
    // another island.
    {{"POLYGON((18 43,9 49,16 19,27 16,37 27,18 43),(24 34,23 32,23 29,19 28,15 32,18 33,17 33,16 33,22 "
      "39,22 "
      "35,26 35,24 34))",
      "POLYGON((40 34,27 47,18 33,40 34))"}},
    {{"POLYGON((43 26,41 30,41 32,32 33,32 34,18 33,16 24,11 17,25 12,28 15,31 7,45 15,43 26),(32 25,32 "
      "22,33 "
      "21,26 24,26 25,24 27,25 27,27 27,27 30,29 30,32 25))",
      "POLYGON((52 43,51 50,42 53,38 57,27 44,20 41,23 35,31 33,26 25,34 27,57 33,54 34,52 43))"}},
    // Two thin triangles that snap rounding folds away entirely (-2013,
    // the union -2000): the pieces are what the uncut rings leave.
    {{"POLYGON((40 51,36 26,37 30,40 51))", "POLYGON((22 39,16 41,40 31,22 39))"}},
    // Islands sharing a side that a vertex within rounding distance cut in
    // one copy only: the other copy was left out uncut (-2000, the union
    // -666 for a node with one half-edge).
    {{"POLYGON((39 38,22 32,18 24,28 18,32 6,40 13,39 13,39 38),(37 30,37 25,32 24,31 27,32 28,34 31,36 "
      "28,37 "
      "30))",
      "POLYGON((48 33,43 35,37 34,22 23,20 21,26 22,25 20,29 7,32 18,54 25,48 33),(38 28,36 24,34 23,29 "
      "27,30 "
      "28,33 28,33 30,33 31,34 30,34 31,36 28,38 28))"}},
    // A traced ring passing twice through a point of the island (-2030).
    {{"POLYGON((43 39,38 31,27 4,43 39))",
      "POLYGON((53 41,33 46,22 39,30 24,34 20,44 23,53 41),(38 33,41 29,41 28,35 34,39 36,38 33))"}},
};

// Results that the verifier once rejected as overlapping parts (-2034): two
// parts of one piece touch at a vertex, and the middle of a segment of the
// smaller one, rounded toward its first point, falls beside that ring and
// inside the other part.
inline constexpr Pair kTouchingPartsPairs[] = {
    {{"POLYGON((24 38,25 18,42 10,51 22,50 25,24 38),(38 26,35 25,32 21,31 24,30 25,28 27,34 29,35 31,38 "
      "28,38 26))",
      "POLYGON((25 55,19 40,26 18,25 55))"}},
    {{"POLYGON((45 37,42 42,9 38,13 28,11 27,18 30,35 19,36 29,45 37))",
      "POLYGON((28 53,21 46,13 32,10 23,18 21,37 22,28 53))"}},
    {{"POLYGON((53 36,39 50,33 46,28 44,22 39,18 24,24 26,24 24,28 17,50 27,53 36),(40 32,39 31,33 27,31 "
      "28,32 32,38 36,36 33,40 34,37 33,40 32))",
      "POLYGON((44 23,42 31,42 35,38 32,30 38,10 24,27 11,30 14,44 23))"}},
};

// The seeds of the set operations' comparison, and its pairs per seed
// (VAK_SET_PAIRS raises it for a longer local run, or lowers it).
inline constexpr unsigned kSetSeeds[] = {3u, 11u, 2027u};
inline int setPairCount() {
  const char* v = std::getenv("VAK_SET_PAIRS");
  return v != nullptr && *v != '\0' ? std::atoi(v) : 500;
}

}  // namespace polygon_pairs
