// Log lines about one peer, summarised: a flood of hostile connections must
// not grow the logs without bound.
//
// A line of one kind about one peer address goes out at most once per
// interval (a minute in the listener); the lines held back meanwhile are
// counted and the next line that goes out says how many there were. The
// table forgets peers whose interval has passed when it grows large, so its
// own size stays bounded as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace vak::portier {

class PeerLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PeerLog(Clock::duration interval = std::chrono::minutes(1), std::size_t max_entries = 4096)
      : interval_(interval), max_entries_(max_entries) {}

  // Whether a line of `kind` about `peer` may be written at `now`. When it
  // may, *held_back is the number of such lines held back since the last one
  // written (0 for the first).
  bool admit(const std::string& peer, int kind, Clock::time_point now, int* held_back);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Clock::time_point last;
    int held_back = 0;
  };
  void forget_old(Clock::time_point now);

  Clock::duration interval_;
  std::size_t max_entries_;
  std::map<std::pair<std::string, int>, Entry> entries_;
};

}  // namespace vak::portier
