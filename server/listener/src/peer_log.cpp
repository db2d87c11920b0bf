// Summarised log lines per peer.
#include "listener/peer_log.h"

namespace vak::portier {

bool PeerLog::admit(const std::string& peer, int kind, Clock::time_point now, int* held_back) {
  *held_back = 0;
  auto it = entries_.find({peer, kind});
  if (it == entries_.end()) {
    if (entries_.size() >= max_entries_) forget_old(now);
    // Still full of peers seen within the interval: their lines, and this
    // one, are the flood itself; it is dropped without an entry.
    if (entries_.size() >= max_entries_) return false;
    entries_.emplace(std::make_pair(peer, kind), Entry{now, 0});
    return true;
  }
  Entry& e = it->second;
  if (now - e.last < interval_) {
    e.held_back += 1;
    return false;
  }
  *held_back = e.held_back;
  e.last = now;
  e.held_back = 0;
  return true;
}

void PeerLog::forget_old(Clock::time_point now) {
  // A peer whose interval has passed loses only the count of lines held back
  // since its last line: the next one goes out anyway.
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.last >= interval_; });
}

}  // namespace vak::portier
