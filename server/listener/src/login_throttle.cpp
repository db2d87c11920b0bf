// Failed logins slowed per address.
#include "listener/login_throttle.h"

#include <algorithm>

namespace vak::portier {

// Makes a peer wait longer after repeated failed logins. failed counts the failure and sets the
// peer's next_start, not_before reports that time, and started sets it anew when an attempt
// begins. The wait doubles from kFirstDelay, so a third failure gives four times that, capped at
// kMaxDelay. An entry whose last failure is kMemory old or older counts as forgotten.
LoginThrottle::Clock::duration LoginThrottle::delay(int failures) {
  if (failures <= 0) return Clock::duration::zero();
  Clock::duration d = kFirstDelay;
  for (int i = 1; i < failures && d < kMaxDelay; ++i) d *= 2;
  return std::min(d, kMaxDelay);
}

const LoginThrottle::Entry* LoginThrottle::current(const std::string& peer, Clock::time_point now) const {
  const auto it = entries_.find(peer);
  if (it == entries_.end() || now - it->second.last_failure >= kMemory) return nullptr;
  return &it->second;
}

LoginThrottle::Clock::time_point LoginThrottle::not_before(const std::string& peer,
                                                           Clock::time_point now) const {
  const Entry* e = current(peer, now);
  return e == nullptr ? now : e->next_start;
}

int LoginThrottle::failures(const std::string& peer, Clock::time_point now) const {
  const Entry* e = current(peer, now);
  return e == nullptr ? 0 : e->failures;
}

void LoginThrottle::started(const std::string& peer, Clock::time_point now) {
  const auto it = entries_.find(peer);
  if (it == entries_.end() || now - it->second.last_failure >= kMemory) return;
  // Counted from the start of this attempt, so the next one has to wait even before this one's
  // result is known.
  it->second.next_start = now + delay(it->second.failures);
}

void LoginThrottle::failed(const std::string& peer, Clock::time_point now) {
  auto it = entries_.find(peer);
  if (it == entries_.end()) {
    if (entries_.size() >= max_entries_)
      std::erase_if(entries_, [&](const auto& item) { return now - item.second.last_failure >= kMemory; });
    // Still full: the oldest failure makes room.
    if (entries_.size() >= max_entries_) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last_failure < b.second.last_failure;
      }));
    }
    it = entries_.emplace(peer, Entry{}).first;
  }
  Entry& e = it->second;
  if (now - e.last_failure >= kMemory) e.failures = 0;
  e.failures += 1;
  e.last_failure = now;
  // The later time wins, so a new failure cannot shorten a wait already set.
  e.next_start = std::max(e.next_start, now + delay(e.failures));
}

}  // namespace vak::portier
