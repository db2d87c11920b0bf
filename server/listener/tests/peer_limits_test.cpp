// The summarised log lines per peer and the slowing of failed logins.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "listener/login_throttle.h"
#include "listener/peer_log.h"

namespace {

using vak::portier::LoginThrottle;
using vak::portier::PeerLog;
using namespace std::chrono_literals;

TEST(PeerLog, OneLineOfAKindPerPeerAndIntervalWithTheCountHeldBack) {
  PeerLog log(60s, 3);
  const auto t0 = PeerLog::Clock::time_point{} + 1h;
  int held = -1;
  EXPECT_TRUE(log.admit("a", 1, t0, &held));
  EXPECT_EQ(held, 0);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(log.admit("a", 1, t0 + 1s, &held));
  EXPECT_TRUE(log.admit("a", 2, t0 + 1s, &held)) << "another kind";
  EXPECT_TRUE(log.admit("b", 1, t0 + 1s, &held)) << "another peer";
  // Full of peers seen within the interval: a new one is dropped.
  EXPECT_FALSE(log.admit("c", 1, t0 + 2s, &held));
  EXPECT_EQ(log.size(), 3u);
  // After the interval the line goes out with the count held back.
  EXPECT_TRUE(log.admit("a", 1, t0 + 61s, &held));
  EXPECT_EQ(held, 5);
  // Old peers make room again.
  EXPECT_TRUE(log.admit("d", 1, t0 + 200s, &held));
  EXPECT_LE(log.size(), 3u);
}

TEST(LoginThrottle, DelaysDoubleToTheirBoundAndAreForgotten) {
  struct Case {
    int failures;
    std::chrono::milliseconds delay;
  };
  for (const Case& c :
       {Case{0, 0ms}, Case{1, 100ms}, Case{2, 200ms}, Case{4, 800ms}, Case{7, 5000ms}, Case{40, 5000ms}})
    EXPECT_EQ(LoginThrottle::delay(c.failures), c.delay) << c.failures;

  LoginThrottle t(2);
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  EXPECT_EQ(t.not_before("a", t0), t0);
  t.failed("a", t0);
  t.failed("a", t0);
  EXPECT_EQ(t.not_before("a", t0), t0 + 200ms);
  EXPECT_EQ(t.not_before("b", t0), t0) << "another address is not slowed";
  // One start per delay.
  t.started("a", t0 + 200ms);
  EXPECT_EQ(t.not_before("a", t0 + 200ms), t0 + 400ms);
  // A minute without failures: forgotten.
  EXPECT_EQ(t.not_before("a", t0 + 61s), t0 + 61s);
  t.failed("a", t0 + 61s);
  EXPECT_EQ(t.not_before("a", t0 + 61s), t0 + 61s + 100ms);
  // The table stays bounded.
  t.failed("b", t0 + 62s);
  t.failed("c", t0 + 63s);
  EXPECT_EQ(t.size(), 2u);
}

}  // namespace
