// The memory transports' hand-over: coordinated memory between two threads,
// shared memory between two processes (chunks, partial reads, zero-byte
// transfers, a killed peer, the peer checks of the set-up, and one read
// position per channel).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "memory_pair.h"
#include "protocol/channel.h"
#include "protocol/cmem_io.h"
#include "protocol/shm_io.h"

namespace {

namespace t = vak::test;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Until `cond` holds, or about ten seconds have passed.
template <class F>
bool eventually(F&& cond) {
  for (int i = 0; i < 10000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// --- coordinated memory ----------------------------------------------------------------

TEST(CmemTransport, AWriteReturnsOnlyOnceItsBytesAreTaken) {
  t::CmemPair p;
  ASSERT_TRUE(p.ok());
  // Transfers of nothing never wait: there is no reader here.
  EXPECT_EQ(cmem_write(p.a->cmem, "x", 0), 0);
  EXPECT_EQ(cmem_read(p.a->cmem, nullptr, 0), 0);
  EXPECT_EQ(CH_write_fid_array(p.a, nullptr, 0), 0);
  EXPECT_EQ(CH_flush(p.a), 0);
  EXPECT_EQ(CH_data_waiting(p.b), 0);

  std::atomic<bool> returned{false};
  std::thread writer([&] {
    // The first write of an end goes without waiting for any read.
    EXPECT_EQ(CH_write_long(p.a, 0x01020304), 0);
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return CH_data_waiting(p.b) == 1; }));
  EXPECT_FALSE(returned) << "the writer returned before its bytes were taken";
  uint8_t b[4];
  ASSERT_EQ(cmem_read(p.b->cmem, b, 4), 4);
  writer.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(CH_data_waiting(p.b), 0);
}

TEST(CmemTransport, ReadsAndWritesOfDifferentSizesKeepTheStream) {
  t::CmemPair p;
  ASSERT_TRUE(p.ok());
  std::thread writer([&] {
    EXPECT_EQ(cmem_write(p.a->cmem, "abcd", 4), 4);
    EXPECT_EQ(cmem_write(p.a->cmem, "efgh", 4), 4);
    EXPECT_EQ(cmem_write(p.a->cmem, "12345678", 8), 8);
  });
  char eight[9] = {};
  ASSERT_EQ(cmem_read(p.b->cmem, eight, 8), 8);  // two hand-overs
  EXPECT_STREQ(eight, "abcdefgh");
  char four[5] = {};
  ASSERT_EQ(cmem_read(p.b->cmem, four, 4), 4);  // half of one hand-over
  EXPECT_STREQ(four, "1234");
  EXPECT_EQ(CH_data_waiting(p.b), 1) << "the rest stays for the next read";
  ASSERT_EQ(cmem_read(p.b->cmem, four, 4), 4);
  EXPECT_STREQ(four, "5678");
  writer.join();
}

TEST(CmemTransport, ClosingOneEndReleasesTheOther) {
  t::CmemPair p;
  ASSERT_TRUE(p.ok());
  std::thread reader([&] {
    int32_t v = 0;
    EXPECT_EQ(CH_read_long(p.b, &v), -1);
    EXPECT_TRUE(CH_broken(p.b));
  });
  // Whether the read is already waiting or not, it fails instead of hanging.
  CH_destroy(p.a);
  p.a = nullptr;
  reader.join();
  EXPECT_EQ(CH_write_long(p.b, 1), -1);
}

TEST(CmemTransport, LinkingAndMissingTransports) {
  t::CmemPair p;
  ASSERT_TRUE(p.ok());
  CHANL_IO* c = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CH_cmem_link(c, p.a), -1) << "already linked";
  EXPECT_EQ(CH_cmem_link(c, c), -1);
  EXPECT_EQ(CH_write_long(c, 1), -1) << "an unlinked end fails instead of waiting";
  CH_destroy(c);

  // A shared-memory channel is unusable until its transport is attached.
  CHANL_IO* s = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CH_write_long(s, 1), -1);
  EXPECT_EQ(CH_data_waiting(s), -1);
  EXPECT_EQ(CH_flush(s), 0);
  EXPECT_EQ(CH_attach_shm(s, nullptr), -1);
  EXPECT_EQ(CH_cmem_link(s, p.a), -1);
  CH_destroy(s);
  EXPECT_EQ(CH_create(4, 0, nullptr), nullptr);
}

// --- shared memory ----------------------------------------------------------------------

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

TEST(ShmTransport, TwoAndAHalfChunksTravelAsThreeTakenOneByOne) {
  const Bytes sent = pattern(250000);
  t::ShmChild c([&](CHANL_IO* ch) { return CH_write_block(ch, sent.data(), sent.size()) == 0 ? 0 : 1; });
  ASSERT_NE(c.ch, nullptr);
  SHM_IO* io = c.ch->shm;
  EXPECT_GE(io->area_size, vak::shm::kChunk);
  Bytes got(sent.size());
  size_t at = 0;
  for (const int32_t chunk : {100000, 100000, 50000}) {
    // The area holds one chunk, which stays until it is wholly taken (only
    // then may the writer put the next one in).
    ASSERT_EQ(shm_read(io, got.data() + at, 1), 1);
    EXPECT_EQ(*io->count, chunk - 1);
    ASSERT_EQ(shm_read(io, got.data() + at + 1, static_cast<size_t>(chunk - 1)), chunk - 1);
    at += static_cast<size_t>(chunk);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(c.wait(), 0);
}

TEST(ShmTransport, SmallReadsAndWritesKeepTheStream) {
  t::ShmChild c([](CHANL_IO* ch) {
    SHM_IO* io = ch->shm;
    int32_t done = 0;
    const bool ok = shm_write(io, "abcd", 4) == 4 && shm_write(io, "efgh", 4) == 4 &&
                    shm_write(io, "12345678", 8) == 8 && CH_read_long(ch, &done) == 0 && done == 1;
    return ok ? 0 : 1;
  });
  ASSERT_NE(c.ch, nullptr);
  SHM_IO* io = c.ch->shm;
  // Nothing moves for 0 bytes, and nothing is awaited.
  EXPECT_EQ(shm_write(io, "x", 0), 0);
  EXPECT_EQ(shm_read(io, nullptr, 0), 0);
  char eight[9] = {};
  ASSERT_EQ(shm_read(io, eight, 8), 8);  // two writes of 4
  EXPECT_STREQ(eight, "abcdefgh");
  char four[5] = {};
  ASSERT_EQ(shm_read(io, four, 4), 4);  // half of one write
  EXPECT_STREQ(four, "1234");
  EXPECT_EQ(CH_data_waiting(c.ch), 1);
  ASSERT_EQ(shm_read(io, four, 4), 4);
  EXPECT_STREQ(four, "5678");
  EXPECT_EQ(CH_data_waiting(c.ch), 0);
  EXPECT_EQ(CH_write_long(c.ch, 1), 0);
  EXPECT_EQ(c.wait(), 0);
}

TEST(ShmTransport, AKilledClientIsNoticedAndTheChannelStaysDead) {
  t::ShmChild c([](CHANL_IO*) {
    ::pause();
    return 0;
  });
  ASSERT_NE(c.ch, nullptr);
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(c.pid, SIGKILL);
  });
  const auto start = Clock::now();
  int32_t v = 0;
  EXPECT_EQ(CH_read_long(c.ch, &v), -1);  // waiting for a request when the client dies
  const auto waited = Clock::now() - start;
  killer.join();
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(c.ch->shm->peer_process, -1);
  EXPECT_EQ(shm_write(c.ch->shm, "abcd", 4), 0) << "every later transfer fails at once";
}

TEST(ShmTransport, EachChannelKeepsItsOwnReadPosition) {
  t::ShmChild one([](CHANL_IO* ch) { return shm_write(ch->shm, "ABCDEFGH", 8) == 8 ? 0 : 1; });
  t::ShmChild two([](CHANL_IO* ch) { return shm_write(ch->shm, "12345678", 8) == 8 ? 0 : 1; });
  ASSERT_NE(one.ch, nullptr);
  ASSERT_NE(two.ch, nullptr);
  char a[5] = {}, b[9] = {}, c[5] = {};
  ASSERT_EQ(shm_read(one.ch->shm, a, 4), 4);
  ASSERT_EQ(shm_read(two.ch->shm, b, 8), 8);
  ASSERT_EQ(shm_read(one.ch->shm, c, 4), 4);
  EXPECT_STREQ(a, "ABCD");
  EXPECT_STREQ(b, "12345678");
  EXPECT_STREQ(c, "EFGH");
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
}

TEST(ShmTransport, SetUpAcceptsOnlyAnotherProcessOfThisUser) {
  // A socket pair of this process names this process as the peer.
  int sp[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
  SHM_IO* io = reinterpret_cast<SHM_IO*>(1);
  EXPECT_EQ(shm_offer(sp[0], &io), -1);
  EXPECT_EQ(io, nullptr);
  ::close(sp[0]);
  ::close(sp[1]);

  // A peer that hands over something that is not a section.
  {
    t::UnixListener l;
    ASSERT_GE(l.fd, 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int s = l.connect();
      int p[2];
      if (s < 0 || ::pipe(p) != 0) ::_exit(1);
      char b = 'S';
      iovec iov{&b, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(cm), &p[0], sizeof(int));
      ::sendmsg(s, &msg, 0);
      char ack;
      ::_exit(::recv(s, &ack, 1, 0) == 0 ? 0 : 2);  // no acknowledgement comes
    }
    ASSERT_GT(pid, 0);
    const int s = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_EQ(shm_accept(s, &io), -1);
    ::close(s);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }

  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to make";
  // A process of another user is refused by both ends.
  t::UnixListener l;
  ASSERT_GE(l.fd, 0);
  ASSERT_EQ(::chmod(l.path.c_str(), 0777), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int s = l.connect();
    SHM_IO* mine = nullptr;
    ::_exit(s >= 0 && shm_accept(s, &mine) == -1 ? 0 : 4);
  }
  ASSERT_GT(pid, 0);
  const int s = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_EQ(shm_offer(s, &io), -1);
  ::close(s);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << WEXITSTATUS(st);
}

}  // namespace
