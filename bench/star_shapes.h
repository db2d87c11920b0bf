// Star rings for the benchmarks' search areas: a wavy circle with a random
// radius step at every vertex.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/types.h"

namespace vak::bench {

// A star ring of n vertices, counterclockwise unless clockwise is set: a
// wavy circle whose radius at every vertex is moved at random by up to three
// vertex spacings (a tenth of the radius at most), so nearly every vertex
// turns while two such rings cross a bounded number of times per wave; a
// smooth ring is not moved (it turns one way for thousands of vertices).
// Closed by its first point.
inline std::vector<POINT> star(std::mt19937& rng, int n, double cx, double cy, double r, bool clockwise,
                               bool smooth = false) {
  const double noise = smooth ? 0.0 : std::min(0.1 * r, 3 * 2 * M_PI * r / n);
  std::uniform_real_distribution<double> jitter(-noise, noise);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  const double p = phase(rng);
  std::vector<POINT> ring;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    const double rr = r * (0.8 + 0.1 * std::sin(5 * t + p)) + jitter(rng);
    ring.push_back(POINT{static_cast<int32_t>(std::lround(cx + rr * std::cos(t))),
                         static_cast<int32_t>(std::lround(cy + rr * std::sin(t)))});
  }
  if (clockwise) std::reverse(ring.begin() + 1, ring.end());
  ring.push_back(ring.front());
  return ring;
}

}  // namespace vak::bench
