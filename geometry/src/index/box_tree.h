// A packed R-tree over a fixed set of boxes (sort-tile order: rows by the
// middle of y, each row by the middle of x, sixteen entries a node), built
// once and queried for the entries whose box meets a given box, bounds
// included (not exported).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/types.h"

namespace vak::geometry::detail {

class BoxTree {
 public:
  static constexpr size_t kFanout = 16;

  // Builds the tree over boxes; entry i of the caller is leaf(j) == i for
  // some j.
  void build(const std::vector<ENVELOPE>& boxes) {
    const size_t n = boxes.size();
    order_.resize(n);
    for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
    auto midX = [&](uint32_t i) { return int64_t{boxes[i].minx} + boxes[i].maxx; };
    auto midY = [&](uint32_t i) { return int64_t{boxes[i].miny} + boxes[i].maxy; };
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) { return midY(a) < midY(b); });
    const size_t leaves = (n + kFanout - 1) / kFanout;
    const auto rows = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
    const size_t perRow = std::max<size_t>(1, rows) * kFanout;
    for (size_t s = 0; s < n; s += perRow) {
      const auto first = order_.begin() + static_cast<ptrdiff_t>(s);
      const auto last = order_.begin() + static_cast<ptrdiff_t>(std::min(n, s + perRow));
      // Ties by y: a tree of y ranges alone (x all equal) stays sorted by y.
      std::sort(first, last, [&](uint32_t a, uint32_t b) {
        return midX(a) != midX(b) ? midX(a) < midX(b) : midY(a) < midY(b);
      });
    }
    boxes_.clear();
    boxes_.reserve(n + n / (kFanout - 1) + 2);
    for (size_t i = 0; i < n; ++i) boxes_.push_back(boxes[order_[i]]);
    levelStart_.assign(1, 0);
    size_t levelSize = n;
    while (levelSize > kFanout) {
      const size_t from = levelStart_.back();
      levelStart_.push_back(boxes_.size());
      for (size_t i = 0; i < levelSize; i += kFanout) {
        ENVELOPE b = boxes_[from + i];
        const size_t last = std::min(levelSize, i + kFanout);
        for (size_t c = i + 1; c < last; ++c) {
          const ENVELOPE& x = boxes_[from + c];
          b = ENVELOPE{std::min(b.minx, x.minx), std::min(b.miny, x.miny), std::max(b.maxx, x.maxx),
                       std::max(b.maxy, x.maxy)};
        }
        boxes_.push_back(b);
      }
      levelSize = boxes_.size() - levelStart_.back();
    }
  }

  size_t size() const { return order_.size(); }
  // The caller's index of leaf j.
  uint32_t entry(size_t leaf) const { return order_[leaf]; }
  const ENVELOPE& leafBox(size_t leaf) const { return boxes_[leaf]; }

  // Calls fn(leaf) for every leaf whose box meets q; stops at fn's first
  // non-zero result and returns it.
  template <typename Fn>
  int query(const ENVELOPE& q, Fn&& fn) const {
    if (order_.empty()) return 0;
    auto meets = [&](const ENVELOPE& b) {
      return b.minx <= q.maxx && q.minx <= b.maxx && b.miny <= q.maxy && q.miny <= b.maxy;
    };
    // Nodes known to meet q; children are tested before they are pushed,
    // and the leaves under a level-1 node are handed on directly.
    struct Item {
      uint32_t level;
      size_t index;
    };
    Item stack[kFanout * 16];
    int top = 0;
    const auto levels = static_cast<uint32_t>(levelStart_.size());
    const size_t topStart = levelStart_[levels - 1];
    for (size_t i = boxes_.size(); i-- > topStart;)
      if (meets(boxes_[i])) stack[top++] = Item{levels - 1, i - topStart};
    while (top > 0) {
      const Item it = stack[--top];
      if (it.level == 0) {
        if (const int rc = fn(it.index); rc != 0) return rc;
        continue;
      }
      const size_t base = levelStart_[it.level - 1];
      const size_t below = levelStart_[it.level] - base;
      const size_t first = it.index * kFanout;
      const size_t last = std::min(below, first + kFanout);
      if (it.level == 1) {
        for (size_t c = first; c < last; ++c) {
          if (!meets(boxes_[base + c])) continue;
          if (const int rc = fn(c); rc != 0) return rc;
        }
        continue;
      }
      for (size_t c = last; c > first; --c)
        if (meets(boxes_[base + c - 1])) stack[top++] = Item{it.level - 1, c - 1};
    }
    return 0;
  }

 private:
  std::vector<uint32_t> order_;
  std::vector<ENVELOPE> boxes_;
  std::vector<size_t> levelStart_;
};

}  // namespace vak::geometry::detail
