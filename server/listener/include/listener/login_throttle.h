// Failed logins counted per key (an address, or an address and a user).
//
// Each failed login (a refused password or user, a clock difference, a
// password that cannot be unpacked) counts against its key; the delay of a
// key with failures doubles with each failure from 100 ms up to 5 s. A
// key's failures are forgotten a minute after its last one. The listener
// holds back the answer of a failed login by its address's delay, and
// starts the workers of keys without recent failures ahead of the others;
// it never holds back a login that succeeds. The table forgets idle keys
// when it grows large.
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
  // The failures of `peer` not yet forgotten at `now`.
  int failures(const std::string& peer, Clock::time_point now) const;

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
