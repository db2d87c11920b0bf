// Buffering of the socket transport over a real loopback connection. The
// transport's own counters say what stays buffered; the raw peer says what
// was sent.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <numeric>
#include <vector>

#include "loopback.h"
#include "protocol/sockio.h"

namespace {

using vak::test::Loopback;
using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed = 0) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

struct SockIoTest : ::testing::Test {
  Loopback lb;
  SOCK_IO* io = nullptr;
  void SetUp() override {
    ASSERT_TRUE(lb.ok());
    io = SO_create(&lb.a.fd, 4096, 8192);
    ASSERT_NE(io, nullptr);
  }
  void TearDown() override { SO_destroy(io); }
};

TEST_F(SockIoTest, PartSizesAreRoundedToEight) {
  SOCK_IO* odd = SO_create(&lb.a.fd, 4095, 8190);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->send_size, 4096u);
  EXPECT_EQ(odd->recv_size, 8192u);
  SO_destroy(odd);
}

// Writes into an empty or part-filled send part: what is sent at once and
// what stays buffered.
TEST_F(SockIoTest, SendPartLeavesWhenFullAndLargeWritesBypassIt) {
  struct Case {
    size_t before, size, sent, pending;
  };
  const Case cases[] = {
      {0, 4096, 4096, 0},    // exactly a part: sent at once, never left full
      {0, 4097, 4097, 0},    // more than a part into an empty one: sent directly
      {100, 5000, 5100, 0},  // more than fits behind 100 bytes: both leave in one send
      {4000, 200, 4200, 0},  // a short tail that overflows the part goes with it
      {0, 10, 0, 10},        // small values wait for a flush
  };
  for (const auto& c : cases) {
    Bytes first = pattern(c.before, 1), second = pattern(c.size, 2);
    ASSERT_EQ(so_write_bytes(io, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(so_write_bytes(io, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    EXPECT_EQ(so_pending_output(io), c.pending) << c.before << "+" << c.size;
    Bytes expect = first;
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(lb.peer_read(c.sent), Bytes(expect.begin(), expect.begin() + c.sent));
    ASSERT_EQ(so_flush(io), 0);
    EXPECT_EQ(so_pending_output(io), 0u);
    EXPECT_EQ(lb.peer_read(c.pending), Bytes(expect.begin() + c.sent, expect.end()));
  }
}

TEST_F(SockIoTest, ReadSendsPendingOutputFirstAndReadsAhead) {
  ASSERT_EQ(SO_write_long(io, 42), 0);
  EXPECT_EQ(so_pending_output(io), 4u);
  // The peer answers with three longs; reading one sends the request first
  // and keeps the other two buffered.
  ASSERT_TRUE(lb.peer_write({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  int32_t v = 0;
  ASSERT_EQ(SO_read_long(io, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(so_pending_output(io), 0u);
  EXPECT_EQ(lb.peer_read(4), (Bytes{42, 0, 0, 0}));
  EXPECT_EQ(so_unread_input(io), 8u);
  EXPECT_EQ(so_data_waiting(io), 1);  // from the read-ahead, without polling
  ASSERT_EQ(SO_read_long(io, &v), 0);
  ASSERT_EQ(SO_read_long(io, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(so_unread_input(io), 0u);
  EXPECT_EQ(so_data_waiting(io), 0);
}

// Reads larger than the receive part, with and without bytes already
// buffered, arrive whole and in order.
TEST_F(SockIoTest, LargeReadsArriveWholeWhateverIsBuffered) {
  for (size_t lead : {size_t{0}, size_t{12}, size_t{8000}}) {
    Bytes lead_bytes = pattern(lead, 3), big = pattern(30000, 4);
    Bytes all = lead_bytes;
    all.insert(all.end(), big.begin(), big.end());
    ASSERT_TRUE(lb.peer_write(all));
    Bytes got_lead(lead), got(big.size());
    if (lead > 0) {
      ASSERT_EQ(so_read_bytes(io, got_lead.data(), lead), static_cast<ssize_t>(lead));
    }
    ASSERT_EQ(so_read_bytes(io, got.data(), got.size()), static_cast<ssize_t>(got.size())) << lead;
    EXPECT_EQ(got_lead, lead_bytes);
    EXPECT_EQ(got, big) << lead;
    EXPECT_EQ(so_unread_input(io), 0u);
  }
}

TEST_F(SockIoTest, ZeroByteReadOnlyFlushes) {
  ASSERT_EQ(SO_write_short(io, 5), 0);
  EXPECT_EQ(so_read_bytes(io, nullptr, 0), 0);
  EXPECT_EQ(so_pending_output(io), 0u);
  EXPECT_EQ(lb.peer_read(2), (Bytes{5, 0}));
}

TEST_F(SockIoTest, DestroySendsWhatIsBuffered) {
  ASSERT_EQ(SO_write_long(io, 7), 0);
  SO_destroy(io);
  io = nullptr;
  EXPECT_EQ(lb.peer_read(4), (Bytes{7, 0, 0, 0}));
}

TEST(SockIoUnbuffered, EveryTransferGoesStraightToTheSocket) {
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  SOCK_IO* io = SO_create(&lb.a.fd, 0, 8192);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->block, nullptr);
  ASSERT_EQ(SO_write_long(io, 9), 0);
  EXPECT_EQ(so_pending_output(io), 0u);
  EXPECT_EQ(lb.peer_read(4), (Bytes{9, 0, 0, 0}));
  ASSERT_TRUE(lb.peer_write({1, 0, 2, 0}));
  int16_t s = 0;
  ASSERT_EQ(SO_read_short(io, &s), 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(so_unread_input(io), 0u);  // nothing read ahead
  ASSERT_EQ(SO_read_short(io, &s), 0);
  EXPECT_EQ(s, 2);
  SO_destroy(io);
}

TEST(SocketLoops, ReadnReturnsThePartBeforeThePeerClosed) {
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  ASSERT_TRUE(lb.peer_write({1, 2, 3, 4, 5}));
  lb.b.reset();
  uint8_t buf[10];
  EXPECT_EQ(CH_readn(lb.a.fd, buf, sizeof buf), 5);
  EXPECT_EQ(CH_readn(lb.a.fd, buf, sizeof buf), 0);
}

TEST(SocketLoops, ReadnTakesMoreThanOneRecvWorth) {
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  Bytes big = pattern(200000);
  // The peer writes from a second end while this end reads, so neither
  // blocks on a full socket buffer.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(lb.peer_write(big) ? 0 : 1);
  Bytes got(big.size());
  EXPECT_EQ(CH_readn(lb.a.fd, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, big);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two pieces far larger than the socket's buffers: the gathered send goes on
// where each partial send stopped, across the boundary of the pieces.
TEST(SocketLoops, WritenPairSendsBothPiecesWholeAndInOrder) {
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  const Bytes first = pattern(3001, 3), second = pattern(700001, 4);
  Bytes expect = first;
  expect.insert(expect.end(), second.begin(), second.end());
  // The peer reads from a second process while this end writes, so neither
  // blocks on a full socket buffer.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(lb.peer_read(expect.size()) == expect ? 0 : 1);
  EXPECT_EQ(CH_writen_pair(lb.a.fd, first.data(), first.size(), second.data(), second.size()),
            static_cast<ssize_t>(expect.size()));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SocketLoops, WritingToAClosedPeerFailsWithoutSigpipe) {
  const Bytes chunk(65536, 0x5A);
  const auto one = [&](int fd) { return CH_writen(fd, chunk.data(), chunk.size()); };
  const auto pair = [&](int fd) { return CH_writen_pair(fd, chunk.data(), 100, chunk.data(), chunk.size()); };
  for (const auto& write : {std::function<ssize_t(int)>(one), std::function<ssize_t(int)>(pair)}) {
    Loopback lb;
    ASSERT_TRUE(lb.ok());
    lb.b.reset();
    ssize_t r = 0;
    // The first sends may still be queued; once the peer's reset arrives a
    // send fails. Without MSG_NOSIGNAL the process would die here.
    for (int i = 0; i < 1000 && r >= 0; ++i) r = write(lb.a.fd);
    EXPECT_EQ(r, -1);
  }
}

}  // namespace
