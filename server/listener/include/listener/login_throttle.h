// Failed logins slowed per peer address.
//
// Each failed login (a refused password or user, a clock difference, a
// password that cannot be unpacked) counts against its address; an address
// with failures may start one worker per delay, the delay doubling with
// each failure from 100 ms up to 5 s. An address's failures are forgotten a
// minute after its last one. The listener keeps a delayed connection aside
// and serves everyone else meanwhile, so a flood from one address slows
// only that address. The table forgets idle addresses when it grows large.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace vak::portier {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration kFirstDelay = std::chrono::milliseconds(100);
  static constexpr Clock::duration kMaxDelay = std::chrono::seconds(5);
  static constexpr Clock::duration kMemory = std::chrono::minutes(1);

  explicit LoginThrottle(std::size_t max_entries = 4096) : max_entries_(max_entries) {}

  // When a login from `peer` may start a worker (now or earlier: at once).
  Clock::time_point not_before(const std::string& peer, Clock::time_point now) const;
  // A worker is started for `peer` at `now`: the next one waits a delay.
  void started(const std::string& peer, Clock::time_point now);
  void failed(const std::string& peer, Clock::time_point now);

  // The delay after `failures` failures (0: none).
  static Clock::duration delay(int failures);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point next_start;
  };
  const Entry* current(const std::string& peer, Clock::time_point now) const;

  std::size_t max_entries_;
  std::map<std::string, Entry> entries_;
};

}  // namespace vak::portier
