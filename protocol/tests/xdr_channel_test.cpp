// Channels of the XDR kind: the transport's record discipline on the wire,
// every primitive and record kind exchanged with a second process, and
// lengths and counts from a lying peer refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "channel_script.h"
#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/xdr_instance_records.h"
#include "protocol/xdr_records.h"
#include "protocol/xdr_transport.h"
#include "record_fixtures.h"
#include "testing/feature_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace t = vak::test;
namespace rl = vak::records;

// The shifts 24, 16, 8 and 0 put the highest byte first, so 0x80000004 becomes 80 00 00 04.
Bytes be32(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
  return b;
}

// One XDR record in a single last fragment.
Bytes record(const Bytes& body) {
  // The top bit of the header marks the last fragment and the other 31 bits give the length of the
  // body, so a body of one word is announced by 0x80000004.
  Bytes b = be32({0x80000000u | static_cast<uint32_t>(body.size())});
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The destructor closes the channel even when a failed ASSERT leaves the test early.
struct Channel {
  CHANL_IO* ch;
  explicit Channel(int fd) : ch(CH_create(CH_XDR, 0, &fd)) {}
  ~Channel() { CH_destroy(ch); }
};

// --- the transport on the wire ------------------------------------------------------------

TEST(XdrTransport, EachValueIsOneRecordAndLeavesAtTheFlush) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* io = XDR_create(&lb.a.fd, 4096, 8192);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->stream.x_op, XDR_DECODE);  // a new transport is reading
  EXPECT_EQ(XDR_flush(io), 0);             // and a reading flush sends nothing
  ASSERT_EQ(XDR_write_long(io, 5), 0);
  ASSERT_EQ(XDR_write_long(io, 6), 0);
  ASSERT_EQ(XDR_flush(io), 0);
  // The two values are not joined: each has its own header and four bytes, which makes 16 bytes in
  // all.
  EXPECT_EQ(lb.peer_read(16), be32({0x80000004u, 5, 0x80000004u, 6}));

  // A record the reader decodes only in part: the rest is skipped.
  ASSERT_TRUE(lb.peer_write(record(be32({7, 8}))));
  ASSERT_TRUE(lb.peer_write(record(be32({9}))));
  int32_t v = 0;
  ASSERT_EQ(XDR_read_long(io, &v), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(XDR_read_long(io, &v), 0);
  // The 8 behind the 7 was never asked for; had it stayed in the stream, this read would have
  // returned it.
  EXPECT_EQ(v, 9);
  XDR_destroy(io, 1);
}

// A request that arrived together with the one being read is taken into the
// stream's buffer by the same receive; it still counts as waiting until it is
// read, on a socket and over a recorded image alike. A record of several
// fragments, and one whose header alone has arrived, count as well.
TEST(XdrTransport, ARecordReadAheadStillCountsAsWaiting) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* io = XDR_create(&lb.a.fd, 4096, 8192);
  ASSERT_NE(io, nullptr);
  // Nothing has been sent yet, and the answer is 0, not an error and not a wait.
  EXPECT_EQ(XDR_data_waiting(io), 0);
  Bytes two = record(be32({1}));
  // The first header lacks the top bit, so the record goes on in a second fragment that holds the
  // 3.
  const Bytes fragments = be32({0x00000004u, 2, 0x80000004u, 3});  // one record, two fragments
  two.insert(two.end(), fragments.begin(), fragments.end());
  ASSERT_TRUE(lb.peer_write(two));
  int32_t v = 0;
  ASSERT_EQ(XDR_read_long(io, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(XDR_data_waiting(io), 1);  // the second record sits in the buffer
  ASSERT_EQ(XDR_read_long(io, &v), 0);
  EXPECT_EQ(v, 2);
  // The 3 is still unread, but it belongs to the record just read and so does not count as
  // waiting.
  EXPECT_EQ(XDR_data_waiting(io), 0);
  // Only the next record's header has come: waiting; then the rest arrives.
  ASSERT_TRUE(lb.peer_write(be32({0x80000004u})));
  // One means that a record has begun, not that it is complete: a read at this point would have to
  // wait for the body.
  EXPECT_EQ(XDR_data_waiting(io), 1);
  ASSERT_TRUE(lb.peer_write(be32({4})));
  ASSERT_EQ(XDR_read_long(io, &v), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(XDR_data_waiting(io), 0);
  XDR_destroy(io, 0);

  Bytes image = record(be32({5}));
  const Bytes next = record(be32({6}));
  image.insert(image.end(), next.begin(), next.end());
  // The recorded stream has no socket behind it, so the second record can be found in the image
  // alone.
  XDR_IO* recorded = vak::xdr::create_over_image(image);
  ASSERT_NE(recorded, nullptr);
  ASSERT_EQ(XDR_read_long(recorded, &v), 0);
  EXPECT_EQ(XDR_data_waiting(recorded), 1);
  ASSERT_EQ(XDR_read_long(recorded, &v), 0);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(XDR_data_waiting(recorded), 0);
  XDR_destroy(recorded, 0);
}

TEST(XdrTransport, ABlobIsOneRecord) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* w = XDR_create(&lb.a.fd, 4096, 8192);
  XDR_IO* r = XDR_create(&lb.b.fd, 4096, 8192);
  // The blob is far larger than the buffer sizes given above, and its odd length of 60001 leaves a
  // remainder of 1 when divided by 4.
  std::vector<char> blob(60001);
  // The pattern repeats after 256 bytes, so bytes that were lost or moved by a few places would
  // show in the comparison.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
  ASSERT_EQ(XDR_write_blob_seg(w, blob.data(), 60000, 0), 0);
  ASSERT_EQ(XDR_write_blob_seg(w, blob.data() + 60000, 1, 1), 0);
  // The end call is told the total of both segments, since the padding depends on it: 60001 bytes
  // need three more to reach a multiple of four. The reader passes the same total to its own end
  // call.
  ASSERT_EQ(XDR_write_blob_end(w, 60001, 0), 0);
  ASSERT_EQ(XDR_write_long(w, 42), 0);
  ASSERT_EQ(XDR_flush(w), 0);

  std::vector<char> got(60001);
  int32_t len = 0, last = 0;
  ASSERT_EQ(XDR_read_blob_seg(r, got.data(), got.size(), &len, &last), 0);
  EXPECT_EQ(len, 60000);
  EXPECT_EQ(last, 0);
  ASSERT_EQ(XDR_read_blob_seg(r, got.data() + 60000, 1, &len, &last), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(last, 1);
  ASSERT_EQ(XDR_read_blob_end(r, 60001, 1), 0);
  EXPECT_EQ(got, blob);
  int32_t v = 0;
  ASSERT_EQ(XDR_read_long(r, &v), 0);  // the next record follows the padding
  EXPECT_EQ(v, 42);
  XDR_destroy(w, 0);
  XDR_destroy(r, 0);
}

TEST(XdrTransport, InstanceLocksGoOneRecordEach) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* w = XDR_create(&lb.a.fd, 1024, 2048);
  const VK_INSTANCE_TABLE_LOCK a{4242, 7, 1}, b{4243, 8, 0};
  ASSERT_EQ(XDR_write_long(w, 2), 0);
  ASSERT_EQ(XDR_write_vk_instance_table_lock(w, &a), 0);
  ASSERT_EQ(XDR_write_vk_instance_version_lock(w, &b), 0);
  ASSERT_EQ(XDR_flush(w), 0);
  // The count takes 4 + 4 bytes and each lock 4 + 12, with a header of 0x8000000C. 4242 is 0x1092
  // and 4243 is 0x1093, so the bytes show which lock is which.
  EXPECT_EQ(lb.peer_read(8 + 16 + 16),
            (Bytes{0x80, 0, 0, 4, 0,    0, 0, 2,  0x80, 0, 0,    12,   0, 0, 0x10, 0x92, 0, 0, 0, 7,
                   0,    0, 0, 1, 0x80, 0, 0, 12, 0,    0, 0x10, 0x93, 0, 0, 0,    8,    0, 0, 0, 0}));
  XDR_destroy(w, 0);
}

TEST(XdrTransport, ConstructForms) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* w = XDR_create(&lb.a.fd, 4096, 8192);
  XDR_IO* r = XDR_create(&lb.b.fd, 4096, 8192);
  char where[] = "a=1";
  VK_SQL_CONSTRUCT c{0, nullptr, where};
  ASSERT_EQ(XDR_write_construct(w, &c, false), 0);
  ASSERT_EQ(XDR_write_construct(w, &c, true), 0);
  ASSERT_EQ(XDR_flush(w), 0);
  // The current form packs the characters: a table count of 0, a length of 4 with the closing zero
  // counted, and four bytes of text make 12.
  Bytes current = be32({0x8000000Cu, 0, 4});
  for (char ch : {'a', '=', '1', '\0'}) current.push_back(static_cast<uint8_t>(ch));
  // The old form spends a whole word on every character, so its body is 4 + 4 + 4 * 4 = 24 bytes,
  // or 0x18.
  const Bytes old = be32({0x80000018u, 0, 4, 'a', '=', '1', 0});
  Bytes got(current.size() + old.size());
  // These bytes are taken straight from the descriptor that r also uses. It works because r has
  // not read anything yet and so holds nothing in its buffer.
  ASSERT_EQ(CH_readn(lb.b.fd, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 16), current);
  EXPECT_EQ(Bytes(got.begin() + 16, got.end()), old);

  // A table name of 170 characters is written, but a reader takes at most 161.
  std::string name(170, 't');
  char* tables[] = {name.data()};
  VK_SQL_CONSTRUCT longer{1, tables, nullptr};
  ASSERT_EQ(XDR_write_construct(w, &longer, false), 0);
  ASSERT_EQ(XDR_flush(w), 0);
  VK_SQL_CONSTRUCT back{};
  EXPECT_EQ(XDR_read_construct(r, &back, false), -1);
  // After a refusal the construct owns no tables, so there is nothing to free.
  EXPECT_EQ(back.tables, nullptr);
  XDR_destroy(w, 0);
  XDR_destroy(r, 0);
}

// A table count past the room is refused with -12 and its record left
// behind whole: the next record is read in step.
TEST(XdrTransport, AConstructPastItsRoomIsRefusedAndLeftBehind) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  XDR_IO* w = XDR_create(&lb.a.fd, 4096, 8192);
  XDR_IO* r = XDR_create(&lb.b.fd, 4096, 8192);
  char a[] = "a", b[] = "b", c[] = "c";
  char* tables[] = {a, b, c};
  VK_SQL_CONSTRUCT three{3, tables, nullptr};
  // The same three tables are offered to a reader with room for two, which refuses them, and to
  // one with room for exactly three, which takes them.
  for (const int32_t room : {2, 3}) {
    SCOPED_TRACE(room);
    ASSERT_EQ(XDR_write_construct(w, &three, false), 0);
    ASSERT_EQ(XDR_write_long(w, 77), 0);
    ASSERT_EQ(XDR_flush(w), 0);
    VK_SQL_CONSTRUCT back{};
    EXPECT_EQ(XDR_read_construct(r, &back, false, room), room < 3 ? -12 : 0);
    EXPECT_EQ(back.num_tables, room < 3 ? 0 : 3);
    // The construct is freed after either outcome; after the refusal it holds no tables.
    CH_free_construct(&back);
    int32_t next = 0;
    // The 77 arrives in both rounds, so the refusal has skipped the names that were not read.
    ASSERT_EQ(XDR_read_long(r, &next), 0);
    EXPECT_EQ(next, 77);
  }
  // A count of 0x7fffffff with a few names behind it.
  vak::xdr::begin_write(w);
  // The count is written by hand with the bare XDR calls, because the writer above takes its count
  // from a real table array.
  int32_t count = 0x7fffffff;
  ASSERT_TRUE(xdr_int(&w->stream, &count));
  for (u_int empty = 0, i = 0; i < 100; ++i) ASSERT_TRUE(xdr_u_int(&w->stream, &empty));
  ASSERT_EQ(XDR_write_long(w, 78), 0);
  ASSERT_EQ(XDR_flush(w), 0);
  VK_SQL_CONSTRUCT back{};
  // No room is passed here, so it is the reader's default limit that refuses the count.
  EXPECT_EQ(XDR_read_construct(r, &back, false), -12);
  EXPECT_EQ(back.tables, nullptr);
  int32_t next = 0;
  ASSERT_EQ(XDR_read_long(r, &next), 0);
  EXPECT_EQ(next, 78);
  XDR_destroy(w, 0);
  XDR_destroy(r, 0);
}

// --- a channel of kind 1 between two processes --------------------------------------------------

using namespace vak::test::channel_script;

TEST(XdrChannel, EveryValueAndRecordCrossesToAnotherProcess) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  Samples samples;
  // The steps are built before the fork, so parent and child walk the same list, each doing its
  // own half of every step.
  std::vector<Step> steps = script(samples);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    lb.a.reset();
    int fd = lb.b.fd;
    CHANL_IO* ch = CH_create(CH_XDR, 0, &fd);
    int failed = ch == nullptr ? 100 : 0;
    // The child stops at its first failure and reports that step counted from 1, which leaves 0
    // for success and 100 for a channel that could not be created.
    for (size_t i = 0; i < steps.size() && failed == 0; ++i)
      if (!steps[i].child(ch)) failed = static_cast<int>(i) + 1;
    CH_destroy(ch);  // sends what is left
    ::_exit(failed);
  }
  lb.b.reset();
  Channel c(lb.a.fd);
  ASSERT_NE(c.ch, nullptr);
  for (const Step& st : steps) {
    EXPECT_TRUE(st.parent(c.ch)) << st.name;
    // A broken channel cannot get back in step, so the remaining steps would just repeat the
    // failure.
    if (CH_broken(c.ch)) break;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "child failed at step " << WEXITSTATUS(status);
}

// --- lying peers -------------------------------------------------------------------------------

struct Lie {
  const char* name;
  Bytes wire;
  std::function<int(CHANL_IO*)> read;
};

TEST(XdrChannel, LyingLengthsAndCountsAreRefusedAndLoseTheChannel) {
  const std::vector<Lie> lies = {
      {"string above the room", record(be32({20, 0, 0, 0, 0, 0})),
       [](CHANL_IO* ch) {
         // The wire announces 20 bytes and there is room for 8.
         char b[8];
         return CH_read_string(ch, b, sizeof b);
       }},
      {"dynamic string above 1 MiB", record(be32({(1u << 20) + 1})),
       [](CHANL_IO* ch) {
         // The length is one byte past the limit and no text follows it, so the refusal has to
         // come from the number itself.
         char* p = nullptr;
         return CH_read_dynamic_string(ch, &p);
       }},
      {"negative dynamic string", record(be32({0xFFFFFFFFu})),
       [](CHANL_IO* ch) {
         // Read as a signed number, 0xFFFFFFFF is -1.
         char* p = nullptr;
         return CH_read_dynamic_string(ch, &p);
       }},
      {"short array above the room", record(be32({5, 1, 2, 3, 4, 5})),
       [](CHANL_IO* ch) {
         int16_t a[2], n;
         return CH_read_short_array(ch, &n, a, 2);
       }},
      {"fid array above the count", record(be32({4, 1, 2, 3, 4})),
       [](CHANL_IO* ch) {
         // In this kind of channel the array does carry a count, and the 4 on the wire must match
         // the 3 the caller asks for.
         int32_t a[3];
         return CH_read_fid_array(ch, a, 3);
       }},
      {"blob segment above the room", record(be32({100, 1})),
       [](CHANL_IO* ch) {
         char b[16];
         int32_t l, f;
         return CH_read_blob_seg(ch, b, sizeof b, &l, &f);
       }},
      {"layer list of 5001", record(be32({5001})),
       [](CHANL_IO* ch) {
         // There is room for 6000 layers, so it is a fixed limit and not the caller's room that
         // refuses 5001.
         std::vector<LAYER> a(6000);
         int32_t n;
         return CH_read_layer_list(ch, a.data(), &n, a.size());
       }},
      {"table lock list above the room", record(be32({3})),
       [](CHANL_IO* ch) {
         VK_TABLE_LOCK a[2];
         int32_t n;
         return CH_read_vk_table_lock_list(ch, a, &n, 2);
       }},
      {"compressed feature of 7 bytes", record(be32({1, 0, 0, 7})),
       [](CHANL_IO* ch) {
         COMPRESSED_FEATURE f{};
         return CH_read_compressed_feature(ch, &f);
       }},
      {"feature into too small arrays",
       record(be32({0, 1, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})),
       [](CHANL_IO* ch) {
         POINT p[2];
         FgShape s{};
         s.points = p;
         s.capacity = 2;
         return CH_readf(ch, &s, 0);
       }},
      {"state lineage that contradicts its length", record(be32({1, 5, 5, 0, 0, 0, 3, 3, 0x02010200u})),
       [](CHANL_IO* ch) {
         STATE s[1]{};
         int32_t n;
         CH_set_release(ch, 83002);
         return CH_read_state_list(ch, s, &n, 1);
       }},
      {"filter of type 3", record(be32({3, 0, 0, 3})),
       [](CHANL_IO* ch) {
         VK_FILTER* f = nullptr;
         int16_t n;
         return CH_read_filter_array(ch, &n, &f);
       }},
  };
  for (const Lie& lie : lies) {
    // Each lie needs a connection of its own, because the refusal leaves the channel unusable.
    t::Loopback lb;
    ASSERT_TRUE(lb.ok());
    Channel c(lb.a.fd);
    ASSERT_TRUE(lb.peer_write(lie.wire)) << lie.name;
    EXPECT_EQ(lie.read(c.ch), -1) << lie.name;
    EXPECT_TRUE(CH_broken(c.ch)) << lie.name;
    int32_t v;
    // Once the channel is broken, even a plain read that has nothing to do with the lie fails.
    EXPECT_EQ(CH_read_long(c.ch, &v), -1) << lie.name;
  }
}

// A feature whose count or buffer header contradicts a size in range is its
// own record: it is refused with -82 (nothing of it stored) and the channel
// reads on from the next record.
TEST(XdrChannel, AFeatureWhoseCountLiesIsRefusedInStep) {
  struct Case {
    const char* name;
    Bytes wire;
  };
  // The three records differ in just two places, the count in the second word and the buffer's
  // header in the fifth. The size stays in range, unlike the 7 bytes in the test above, which cost
  // the reader its channel.
  const std::vector<Case> cases = {
      {"more points than bytes", record(be32({1, 100, 2, 10, 0x02000000u, 0, 0, 0}))},
      {"a negative count", record(be32({1, 0xffffffffu, 2, 10, 0x02000000u, 0, 0, 0}))},
      {"a header that contradicts the size", record(be32({1, 1, 2, 10, 0x7f000000u, 0, 0, 0}))},
  };
  for (const Case& k : cases) {
    t::Loopback lb;
    ASSERT_TRUE(lb.ok());
    Channel c(lb.a.fd);
    Bytes wire = k.wire;
    const Bytes next = record(be32({77}));
    // The good record goes out in the same write, so it is already behind the refused one when the
    // reader has to find its start.
    wire.insert(wire.end(), next.begin(), next.end());
    ASSERT_TRUE(lb.peer_write(wire)) << k.name;
    COMPRESSED_FEATURE f{};
    // The marker must survive the call, which shows that the refused record did not overwrite the
    // caller's shape.
    f.shape.fid = 4242;
    EXPECT_EQ(CH_read_compressed_feature(c.ch, &f), -82) << k.name;
    EXPECT_EQ(f.shape.fid, 4242) << k.name;
    EXPECT_EQ(f.buffer, nullptr) << k.name;
    EXPECT_FALSE(CH_broken(c.ch)) << k.name;
    int32_t v = 0;
    EXPECT_EQ(CH_read_long(c.ch, &v), 0) << k.name;
    EXPECT_EQ(v, 77) << k.name;
  }
}

TEST(XdrChannel, ReadOnlyRasterRecords) {
  t::Loopback lb;
  ASSERT_TRUE(lb.ok());
  Channel c(lb.a.fd);
  // A constraint with two bands and no extent, then one with an extent.
  Bytes wire = record(be32({2, 2, 7, 9, 0, 55}));
  // With 0 bands no band numbers follow the count. The next word, 1, announces the extent, so four
  // more words come before the closing 66; in the first record that word is 0 and the closing 55
  // follows at once.
  Bytes second = record(be32({1, 0, 1, 10, 20, 30, 40, 66}));
  wire.insert(wire.end(), second.begin(), second.end());
  ASSERT_TRUE(lb.peer_write(wire));
  RASCONSTRAINT* r = nullptr;
  ASSERT_EQ(CH_read_rasconstraint(c.ch, &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->band_count, 2);
  EXPECT_EQ(r->band_numbers[1], 9);
  EXPECT_EQ(r->extent_given, 0);
  EXPECT_EQ(r->closing_word, 55);
  // The reader allocates the record and its band array separately. The array goes first, because
  // its pointer is stored in the record.
  std::free(r->band_numbers);
  std::free(r);
  ASSERT_EQ(CH_read_rasconstraint(c.ch, &r), 0);
  // Without bands the pointer is null, so this time the record alone has to be freed.
  EXPECT_EQ(r->band_numbers, nullptr);
  EXPECT_EQ(r->max_row, 40);
  EXPECT_EQ(r->closing_word, 66);
  std::free(r);
}

}  // namespace
