// The socket's own record operations move the same bytes as the channel's
// operations in the matching form, and read what those write.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/so_records.h"
#include "protocol/sockio.h"
#include "record_fixtures.h"
#include "svrsys/status.h"

namespace {

namespace rec = vak::records;
using Bytes = std::vector<uint8_t>;

// Everything the tested end sent until it closed.
Bytes drain(vak::test::Loopback& link) {
  // Closing this end lets recv return 0 once the bytes already sent are read; with it open the
  // loop would block.
  link.a.reset();
  Bytes all;
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::recv(link.b.fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.insert(all.end(), buf, buf + n);
  }
  return all;
}

// Nobody reads the peer end while the callback runs, so what a case writes must fit in the
// connection's buffers. The transport is destroyed before drain closes the descriptor it works on.
Bytes via_socket(const std::function<int(SOCK_IO*)>& write) {
  vak::test::Loopback link;
  EXPECT_TRUE(link.ok());
  SOCK_IO* io = SO_create(&link.a.fd, 4096, 8192);
  EXPECT_EQ(write(io), 0);
  SO_destroy(io);
  return drain(link);
}

// The form of a record depends on the peer flag and the release, so both are set before the
// callback writes anything.
Bytes via_channel(int old_peer, int release, const std::function<int(CHANL_IO*)>& write) {
  vak::test::Loopback link;
  EXPECT_TRUE(link.ok());
  CHANL_IO* ch = CH_create(CH_SOCKET, old_peer, &link.a.fd);
  CH_set_release(ch, release);
  EXPECT_EQ(write(ch), 0);
  CH_destroy(ch);
  return drain(link);
}

// The peer flag and release apply to the channel side alone; the socket side picks its form by the
// function it calls, such as so_write_metadata_old.
struct Same {
  const char* name;
  int old_peer;
  int release;
  std::function<int(SOCK_IO*)> so;
  std::function<int(CHANL_IO*)> ch;
};

TEST(SocketRecords, SameBytesAsTheChannelInEachForm) {
  auto ref = vak::test::sample_coordref();
  const LAYER layer = vak::test::sample_layer(ref.get());
  const METADATA md = vak::test::sample_metadata();
  vak::test::StateFixture state;
  vak::test::FilterFixture filters;
  const LAYER_STATS ls = vak::test::sample_layer_stats();
  const S_INDEX_STATS si = vak::test::sample_si_stats();
  const POINT3D pt{1, 2, 3};
  const ENVELOPE env{-1, -2, 3, 4};
  // The older form is reached in two ways: by the old peer flag, as for the layer list, or by a
  // release one below the current, as for the metadata.
  const int cur = kCurrentRecordRelease;
  // The callbacks capture by reference, so the sample records above must live until the loop has
  // finished.
  const std::vector<Same> cases = {
      {"layer", 0, 0, [&](SOCK_IO* io) { return SO_write_layer(io, &layer); },
       [&](CHANL_IO* ch) { return CH_write_layer(ch, &layer); }},
      {"older layer list", 1, 0, [&](SOCK_IO* io) { return so_write_layer_list_old(io, &layer, 1); },
       [&](CHANL_IO* ch) { return CH_write_layer_list(ch, &layer, 1); }},
      {"older metadata", 0, cur - 1, [&](SOCK_IO* io) { return so_write_metadata_old(io, &md); },
       [&](CHANL_IO* ch) { return CH_write_metadata(ch, &md); }},
      {"state list", 0, cur, [&](SOCK_IO* io) { return SO_write_state_list(io, &state.record, 1); },
       [&](CHANL_IO* ch) { return CH_write_state_list(ch, &state.record, 1); }},
      {"older filter array", 1, 0,
       [&](SOCK_IO* io) { return so_write_filter_array_old(io, 2, filters.filters); },
       [&](CHANL_IO* ch) { return CH_write_filter_array(ch, 2, filters.filters); }},
      {"statistics", 0, 0,
       [&](SOCK_IO* io) { return SO_write_vk_layer_stats(io, &ls) | SO_write_vk_si_stats(io, &si); },
       [&](CHANL_IO* ch) { return CH_write_vk_layer_stats(ch, &ls) | CH_write_vk_si_stats(ch, &si); }},
      {"shape filter's feature", 0, 0, [&](SOCK_IO* io) { return SO_writef(io, &filters.feature.shape); },
       [&](CHANL_IO* ch) { return CH_writef(ch, &filters.feature.shape); }},
      {"point and envelope", 0, 0,
       [&](SOCK_IO* io) { return SO_write_pt3d(io, &pt) | SO_write_envp(io, &env); },
       [&](CHANL_IO* ch) { return CH_write_pt3d(ch, &pt) | CH_write_envp(ch, &env); }},
  };
  for (const Same& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes so = via_socket(c.so);
    // Two empty streams would compare equal, so a pair of calls that send nothing must not pass.
    EXPECT_FALSE(so.empty());
    EXPECT_EQ(so, via_channel(c.old_peer, c.release, c.ch));
  }
}

// The channel writes from the far end and the socket operations read in the same order, since each
// read has to name the record it expects next. Both ends run in one thread, which works because
// the two records are small.
TEST(SocketRecords, ReadWhatTheChannelWrote) {
  const LAYER_STATS ls = vak::test::sample_layer_stats();
  const COLUMN_DEF col = vak::test::sample_column_def("objectid", VK_INTEGER, 1);
  vak::test::Loopback link;
  ASSERT_TRUE(link.ok());
  CHANL_IO* ch = CH_create(CH_SOCKET, 1, &link.b.fd);  // an old peer: older column definitions
  ASSERT_EQ(CH_write_vk_layer_stats(ch, &ls), 0);
  ASSERT_EQ(CH_write_column_def(ch, 1, &col), 0);
  // Without the flush the records could stay in the channel's buffer and the read below would wait
  // for them forever.
  ASSERT_EQ(CH_flush(ch), 0);
  SOCK_IO* io = SO_create(&link.a.fd, 4096, 8192);
  LAYER_STATS got{};
  ASSERT_EQ(SO_read_vk_layer_stats(io, &got), 0);
  vak::test::expect_same_fields(rec::kLayerStats, ls, got);
  int16_t n = 0;
  // The read allocates the array and passes ownership to the caller, who releases it with free.
  COLUMN_DEF* cols = nullptr;
  ASSERT_EQ(so_read_column_def_old(io, &n, &cols), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(cols[0].name, "objectid");
  // The older record is 48 bytes against 52, so the reader has to fill in this value itself.
  EXPECT_EQ(cols[0].rowid_type, 3);  // the older form has none
  std::free(cols);
  SO_destroy(io);
  CH_destroy(ch);
}

// A null transport gives -1, a null record VK_INVALID_POINTER.
TEST(SocketRecords, MissingTransportOrRecord) {
  LAYER_STATS ls{};
  EXPECT_EQ(SO_write_vk_layer_stats(nullptr, &ls), -1);
  vak::test::Loopback link;
  ASSERT_TRUE(link.ok());
  SOCK_IO* io = SO_create(&link.a.fd, 4096, 8192);
  EXPECT_EQ(SO_write_vk_layer_stats(io, nullptr), vak::VK_INVALID_POINTER);
  // A count of 3 with no list behind it: the pointer must be checked before the count is written,
  // or the peer would wait for three records that never come.
  EXPECT_EQ(SO_write_registration_list(io, nullptr, 3), vak::VK_INVALID_POINTER);
  // Looks at the output buffer itself, since bytes queued by a refused call would otherwise go out
  // in front of the next record.
  EXPECT_EQ(so_pending_output(io), 0u) << "nothing sent for a refused call";
  SO_destroy(io);
}

}  // namespace
