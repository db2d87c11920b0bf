// The channel over a real loopback connection: creation, flushing, waiting
// input, and the refusal of values that do not fit the caller's room.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/sockio.h"

namespace {

using vak::test::Loopback;
using Bytes = std::vector<uint8_t>;

struct ChannelTest : ::testing::Test {
  Loopback lb;
  CHANL_IO* ch = nullptr;
  void SetUp() override {
    ASSERT_TRUE(lb.ok());
    ch = CH_create(CH_SOCKET, 0, &lb.a.fd);
    ASSERT_NE(ch, nullptr);
  }
  void TearDown() override { CH_destroy(ch); }
};

TEST(ChannelCreate, KindsAndArguments) {
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  EXPECT_EQ(CH_create(CH_SOCKET, 0, nullptr), nullptr);  // a socket channel needs its socket
  EXPECT_EQ(CH_create(7, 0, &lb.a.fd), nullptr);
  EXPECT_EQ(CH_create(-1, 0, &lb.a.fd), nullptr);

  CHANL_IO* ch = CH_create(CH_SOCKET, 1, &lb.a.fd);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->kind, CH_SOCKET);
  EXPECT_EQ(ch->old_peer, 1);
  EXPECT_EQ(ch->peer_release, 0);
  EXPECT_EQ(ch->sock->send_size, 4096u);
  EXPECT_EQ(ch->sock->recv_size, 8192u);
  CH_set_release(ch, 83002);
  EXPECT_EQ(ch->peer_release, 83002);
  CH_destroy(ch);

  // A shared-memory channel has no transport until its set-up fills the slot:
  // flushing has nothing to do, and transfers fail.
  CHANL_IO* shm = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm->shm, nullptr);
  EXPECT_EQ(CH_flush(shm), 0);
  int32_t v;
  EXPECT_EQ(CH_read_long(shm, &v), -1);
  CH_destroy(shm);

  // The socket stays the caller's.
  EXPECT_EQ(::fcntl(lb.a.fd, F_GETFD), FD_CLOEXEC);
}

TEST_F(ChannelTest, FlushAndDestroySendBufferedValues) {
  ASSERT_EQ(CH_write_long(ch, 1), 0);
  ASSERT_EQ(CH_flush(ch), 0);
  EXPECT_EQ(lb.peer_read(4), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(CH_flush(ch), 0);  // nothing buffered
  ASSERT_EQ(CH_write_short(ch, 2), 0);
  CH_destroy(ch);
  ch = nullptr;
  EXPECT_EQ(lb.peer_read(2), (Bytes{2, 0}));
}

TEST_F(ChannelTest, DataWaitingSeesTheSocketAndTheReadAhead) {
  EXPECT_EQ(CH_data_waiting(ch), 0);
  ASSERT_TRUE(lb.peer_write({5, 0, 0, 0, 6, 0, 0, 0}));
  int32_t v = 0;
  ASSERT_EQ(CH_read_long(ch, &v), 0);  // blocks until the bytes are there
  EXPECT_EQ(CH_data_waiting(ch), 1);   // the second long is read ahead
  ASSERT_EQ(CH_read_long(ch, &v), 0);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(CH_data_waiting(ch), 0);
}

TEST_F(ChannelTest, PeerClosingMidValueGivesAShortReadAndLosesTheChannel) {
  ASSERT_TRUE(lb.peer_write({1, 2}));
  lb.b.reset();
  int32_t v = 0;
  EXPECT_EQ(CH_read_long(ch, &v), -1);
  EXPECT_EQ(CH_broken(ch), 1);
  EXPECT_EQ(CH_read_long(ch, &v), -1);
  EXPECT_EQ(CH_write_long(ch, 1), -1);
}

// A length or count from the peer that does not fit the caller's room is
// refused before anything is stored past it, and the channel is then lost.
TEST(ChannelRefusal, LengthsThatDoNotFitAreRefused) {
  constexpr uint8_t kCanary = 0xC5;
  struct Case {
    const char* name;
    Bytes sent;
    size_t room;  // elements the reader offers
    size_t elem;  // bytes per element
    std::function<int(CHANL_IO*, uint8_t*, size_t)> read;
    bool accepted;
  };
  auto le = [](int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return Bytes{uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  };
  auto with = [](Bytes head, size_t n) {
    head.insert(head.end(), n, 'q');
    return head;
  };
  auto read_string = [](CHANL_IO* ch, uint8_t* buf, size_t room) {
    return CH_read_string(ch, reinterpret_cast<char*>(buf), room);
  };
  auto read_seg = [](CHANL_IO* ch, uint8_t* buf, size_t room) {
    int32_t len, last;
    return CH_read_blob_seg(ch, buf, room, &len, &last);
  };
  auto read_shorts = [](CHANL_IO* ch, uint8_t* buf, size_t room) {
    int16_t n;
    return CH_read_short_array(ch, &n, reinterpret_cast<int16_t*>(buf), room);
  };
  Bytes seg_head = le(17);
  Bytes last = le(1);
  seg_head.insert(seg_head.end(), last.begin(), last.end());
  const std::vector<Case> cases = {
      {"string that fits exactly", with(le(16), 16), 16, 1, read_string, true},
      {"string one byte too long", with(le(17), 17), 16, 1, read_string, false},
      {"string of a huge length", le(0x7FFFFFFF), 16, 1, read_string, false},
      {"string of a negative length", le(-5), 16, 1, read_string, false},
      {"blob segment above the room", with(seg_head, 17), 16, 1, read_seg, false},
      {"negative blob segment",
       [&] {
         Bytes b = le(-1);
         b.insert(b.end(), 4, 0);
         return b;
       }(),
       16, 1, read_seg, false},
      {"short array above the room", {9, 0, 1, 0, 2, 0}, 4, 2, read_shorts, false},
  };
  for (const auto& c : cases) {
    Loopback lb;
    ASSERT_TRUE(lb.ok());
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &lb.a.fd);
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(lb.peer_write(c.sent));
    Bytes buf(64, kCanary);
    size_t room_bytes = c.room * c.elem;
    int rc = c.read(ch, buf.data(), c.room);
    EXPECT_EQ(rc, c.accepted ? 0 : -1) << c.name;
    EXPECT_EQ(CH_broken(ch), c.accepted ? 0 : 1) << c.name;
    for (size_t i = room_bytes; i < buf.size(); ++i) ASSERT_EQ(buf[i], kCanary) << c.name << " byte " << i;
    CH_destroy(ch);
  }
}

TEST_F(ChannelTest, HugeDynamicStringIsRefusedWithoutAllocating) {
  ASSERT_TRUE(lb.peer_write({0xFF, 0xFF, 0xFF, 0x7F}));
  char* s = nullptr;
  EXPECT_EQ(CH_read_dynamic_string(ch, &s), -1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(CH_broken(ch), 1);
}

TEST_F(ChannelTest, StringReaderTerminatesWhatItStores) {
  // A peer that sends no NUL in its last byte still leaves a terminated text.
  ASSERT_TRUE(lb.peer_write({3, 0, 0, 0, 'a', 'b', 'c'}));
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  ASSERT_EQ(CH_read_string(ch, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ab");
}

TEST_F(ChannelTest, LargeBlobSegmentsCrossWhole) {
  // The blob writers cut blobs into segments of 60000 bytes.
  Bytes seg(60000);
  for (size_t i = 0; i < seg.size(); ++i) seg[i] = static_cast<uint8_t>(i % 251);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The peer echoes one segment: 8 header bytes and the data.
    Bytes in = lb.peer_read(8 + seg.size());
    _exit(in.size() == 8 + seg.size() && lb.peer_write(in) ? 0 : 1);
  }
  ASSERT_EQ(CH_write_blob_seg(ch, seg.data(), static_cast<int32_t>(seg.size()), 1), 0);
  Bytes back(seg.size());
  int32_t len = 0, last = 0;
  ASSERT_EQ(CH_read_blob_seg(ch, back.data(), back.size(), &len, &last), 0);
  EXPECT_EQ(len, 60000);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(back, seg);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
