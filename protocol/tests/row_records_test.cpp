// Row records, out-of-band rows and direct blobs over real channels and files.
#include "protocol/row_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "row_fixtures.h"
#include "svrsys/status.h"

namespace {

using vak::row::test::ChannelPair;
using vak::row::test::Row;

// Runs row and blob calls end to end: a Row fixture owns the buffers, one end of a ChannelPair
// writes and the other reads, in the order of writing. Large payloads are written from a second
// thread, because a writer may block until the reader drains the connection, and that thread is
// joined before its channel is destroyed. Some tests send a plain number after the blobs, which
// arrives intact only if the reads consumed exactly the blob bytes. The payload pattern repeats
// after 251 bytes, and 60000 leaves 11 when divided by 251, so consecutive full segments differ
// and a swapped or repeated one shows up.
std::string bytesOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 % 251);
  return s;
}

TEST(RowPointers, AllocateAndFree) {
  Row row({VK_SMALLINT, VK_STRING, VK_BLOB, VK_SHAPE, VK_RASTER}, 0, 0);
  ASSERT_EQ(row.rc, 0);
  // After allocation each value points at its own buffer; reads and by-value texts may rely on
  // that link.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(row.r.values[i], row.r.value_buffers[i]);
  const BLOB_DATA& blob = row.buf<BLOB_DATA>(2);
  EXPECT_EQ(blob.size, 0);
  EXPECT_EQ(blob.data, nullptr);

  // A blob size above zero gives the column an area up front, with its capacity in size; with
  // zero, as above, the blob starts empty with null data.
  Row sized({VK_BLOB}, 0, 100);
  EXPECT_EQ(sized.buf<BLOB_DATA>(0).size, 100);
  EXPECT_NE(sized.buf<BLOB_DATA>(0).data, nullptr);

  // One unknown type refuses the whole record. Row's destructor still passes it to
  // VKS_free_row_pointers, so a failed allocation has to leave the record in a state that can be
  // freed.
  Row bad({VK_INTEGER, 10});
  EXPECT_EQ(bad.rc, vak::VK_INVALID_COLUMN_TYPE);
  EXPECT_EQ(bad.r.indicators, nullptr);
}

// Indicator 1 marks a NULL column, 2 a column with a value. The write result tells the sender
// whether blob contents must follow the row; none are sent here, and the second row is read
// straight after the first, so a row itself carries no blob bytes.
TEST(OutOfBandRow, RoundTripAndBlobResult) {
  for (int kind : {CH_SOCKET, CH_XDR}) {
    SCOPED_TRACE(kind);
    ChannelPair ch(kind);
    Row row({VK_INTEGER, VK_STRING, VK_DOUBLE, VK_BLOB, VK_DATE_TYPE}, 2);
    row.present({2, 2, 1, 2, 2});
    row.buf<int32_t>(0) = -99;
    std::strcpy(&row.buf<char>(1), "text");
    row.buf<VK_DATE>(4).tm_year = 126;
    row.extras = {5, 6};
    // Assigning to the vector may move its storage, so the raw pointer in the record is taken
    // again.
    row.r.extras = row.extras.data();
    EXPECT_EQ(VKS_write_out_of_band_row(ch.w, &row.r), vak::VK_ROW_BLOBS_FOLLOW);
    row.present({2, 2, 1, 1, 2});  // the blob NULL: nothing follows
    EXPECT_EQ(VKS_write_out_of_band_row(ch.w, &row.r), 0);

    Row got({VK_INTEGER, VK_STRING, VK_DOUBLE, VK_BLOB, VK_DATE_TYPE}, 2);
    for (int16_t blob_ind : {2, 1}) {
      ASSERT_EQ(VKS_read_out_of_band_row(ch.r, &got.r, 1), 0);
      EXPECT_EQ(got.r.indicators[3], blob_ind);
      EXPECT_EQ(got.val<int32_t>(0), -99);
      EXPECT_STREQ(static_cast<const char*>(got.r.values[1]), "text");
      EXPECT_EQ(got.val<VK_DATE>(4).tm_year, 126);
      EXPECT_EQ(got.extras[1], 6);
    }
  }
}

// The sender has three columns and the receiver two; the read reports a network failure instead of
// filling the two it has room for.
TEST(OutOfBandRow, ColumnCountMustMatch) {
  ChannelPair ch(CH_SOCKET);
  Row row({VK_INTEGER, VK_INTEGER, VK_INTEGER});
  row.present({1, 1, 1});
  ASSERT_EQ(VKS_write_out_of_band_row(ch.w, &row.r), 0);
  Row got({VK_INTEGER, VK_INTEGER});
  EXPECT_EQ(VKS_read_out_of_band_row(ch.r, &got.r, 1), vak::VK_NET_FAILURE);
}

// Out-of-band texts into a row whose texts are held by their values: the
// buffer grows to each value (never to the width of an unbounded text), the
// values arrive whole, empty and longest alike, on both channel kinds; a
// value longer than its column is refused.
TEST(OutOfBandRow, TextsByValue) {
  // The short text after the longest one checks that a buffer already grown does not show
  // leftovers of the earlier value.
  const std::vector<std::string> texts = {
      "\u00e4b", "", std::string(300, 'w'), std::string(9000, 'x'), std::string(VK_LONGEST_TEXT, 'z'),
      "kurz"};
  for (int kind : {CH_SOCKET, CH_XDR}) {
    SCOPED_TRACE(kind);
    ChannelPair ch(kind);
    Row row({VK_STRING, VK_STRING});
    // Raised after Row's constructor has allocated for 32 characters, so the sender's own buffer
    // is too small for the long texts.
    row.cols[1].size = VK_LONGEST_TEXT;
    std::thread writer([&] {
      for (const std::string& t : texts) {
        row.present({2, 2});
        std::strcpy(&row.buf<char>(0), "n");
        // The record borrows the string for the write instead of copying it into the 32-character
        // buffer; texts outlives the thread.
        row.r.values[1] = const_cast<char*>(t.c_str());
        EXPECT_EQ(VKS_write_out_of_band_row(ch.w, &row.r), 0);
      }
    });
    Row got({VK_STRING, VK_STRING});
    got.cols[1].size = VK_LONGEST_TEXT;
    ASSERT_EQ(VKS_allocate_row_pointers_by_value(&got.r, 0), 0);
    for (size_t k = 0; k < texts.size(); ++k) {
      const std::string& t = texts[k];
      SCOPED_TRACE(t.size());
      ASSERT_EQ(VKS_read_out_of_band_row(ch.r, &got.r, 1), 0);
      EXPECT_STREQ(static_cast<const char*>(got.r.values[0]), "n");
      EXPECT_EQ(static_cast<const char*>(got.r.values[1]), t);
      // Growing can move the buffer, so the value must be pointed at it again. A pointer taken
      // from values before a read may be stale after it.
      EXPECT_EQ(got.r.values[1], got.r.value_buffers[1]);
      // Capacity counts the terminator: 9000 characters need at least 9001 bytes.
      EXPECT_GE(VKS_row_text_capacity(&got.r, 1), t.size() + 1);
      // Before any long value the buffer holds what the values needed.
      if (k < 3) {
        // The first three texts need at most 301 bytes with the terminator.
        EXPECT_LE(VKS_row_text_capacity(&got.r, 1), 1024u);
      }
    }
    writer.join();

    // Eleven characters for a column of ten.
    Row narrow({VK_STRING});
    narrow.present({2});
    // The sender's column is 32 wide, so the text is valid there; it is the receiver's width of 10
    // that refuses it.
    std::strcpy(&narrow.buf<char>(0), "elf Zeichen");
    ASSERT_EQ(VKS_write_out_of_band_row(ch.w, &narrow.r), 0);
    Row small({VK_STRING});
    small.cols[0].size = 10;
    ASSERT_EQ(VKS_allocate_row_pointers_by_value(&small.r, 0), 0);
    EXPECT_EQ(VKS_read_out_of_band_row(ch.r, &small.r, 1), vak::VK_NET_FAILURE);
  }
}

// Segment lengths and last flags as they travel on a native channel.
TEST(DirectBlob, SegmentsOnTheWire) {
  struct Case {
    size_t size;
    std::vector<std::pair<int32_t, int32_t>> segments;
  };
  // An empty blob still sends one segment, as the reader needs a last flag to stop. A blob of
  // exactly 60000 bytes sets the flag on its full segment, with no empty one after it.
  const std::vector<Case> cases = {{0, {{0, 1}}},
                                   {60000, {{60000, 1}}},
                                   {60001, {{60000, 0}, {1, 1}}},
                                   {120001, {{60000, 0}, {60000, 0}, {1, 1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A bare loopback instead of a ChannelPair, so that the peer sees the raw bytes and no channel
    // decodes them.
    vak::test::Loopback lb;
    CHANL_IO* w = CH_create(CH_SOCKET, 0, &lb.a.fd);
    std::string data = bytesOf(c.size);
    BLOB_DATA blob{static_cast<int32_t>(c.size), data.data()};
    std::thread writer([&] { EXPECT_EQ(VKS_write_direct_blob(w, &blob), 0); });
    for (const auto& [len, last] : c.segments) {
      const std::vector<uint8_t> head = lb.peer_read(8);
      ASSERT_EQ(head.size(), 8u);
      int32_t got_len = 0, got_last = 0;
      // The 8-byte head is the length followed by the last flag, compared in host byte order
      // without conversion.
      std::memcpy(&got_len, head.data(), 4);
      std::memcpy(&got_last, head.data() + 4, 4);
      EXPECT_EQ(got_len, len);
      EXPECT_EQ(got_last, last);
      EXPECT_EQ(lb.peer_read(static_cast<size_t>(len)).size(), static_cast<size_t>(len));
    }
    writer.join();
    CH_destroy(w);
  }
}

// A reader takes no blob past the channel's largest (MAXBLOBSIZE), in
// memory, into a file or discarded: a peer cannot make it hold gigabytes.
TEST(DirectBlob, LongerThanTheLargestIsRefused) {
  // Mode 0 reads into memory, 1 into a file descriptor, 2 discards.
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    ChannelPair ch(CH_SOCKET);
    // Segment heads carry no total, so the reader finds out on the way: 60000 fits, the second
    // segment makes 120000 and passes the limit.
    ch.r->max_blob_size = 100000;
    const std::string data = bytesOf(130000);
    BLOB_DATA out{static_cast<int32_t>(data.size()), const_cast<char*>(data.data())};
    // The write result is not checked, as the reader gives up in the middle of the blob.
    std::thread writer([&] { VKS_write_direct_blob(ch.w, &out); });
    char path[] = "/tmp/vak_blob_XXXXXX";
    const int fd = mode == 1 ? mkstemp(path) : -1;
    BLOB_DATA in{};
    EXPECT_EQ(VKS_read_direct_blob(ch.r, 0, mode == 2, fd, &in), -10);
    // Unread segments remain in the stream, so the next read would take blob bytes for a message;
    // the channel is marked broken instead.
    EXPECT_NE(ch.r->broken, 0);
    writer.join();  // the rest of the blob fits the connection's buffers
    if (fd >= 0) {
      close(fd);
      unlink(path);
    }
    std::free(in.data);
  }
}

TEST(DirectBlob, IntoMemoryFileOrNowhere) {
  for (int kind : {CH_SOCKET, CH_XDR}) {
    SCOPED_TRACE(kind);
    ChannelPair ch(kind);
    const std::string data = bytesOf(130000);
    BLOB_DATA out{static_cast<int32_t>(data.size()), const_cast<char*>(data.data())};
    std::thread writer([&] {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(VKS_write_direct_blob(ch.w, &out), 0);
      EXPECT_EQ(CH_write_long(ch.w, 12345), 0);
      // The number waits in the channel's buffer until flushed; without this the reader's last
      // call could wait forever.
      EXPECT_EQ(CH_flush(ch.w), 0);
    });
    BLOB_DATA mem{};
    EXPECT_EQ(VKS_read_direct_blob(ch.r, 0, 0, -1, &mem), 0);
    EXPECT_EQ(std::string(mem.data, static_cast<size_t>(mem.size)), data);

    char path[] = "/tmp/vak_blob_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    BLOB_DATA file{};
    EXPECT_EQ(VKS_read_direct_blob(ch.r, 0, 0, fd, &file), 0);
    EXPECT_EQ(file.size, 130000);
    std::string back(data.size(), '\0');
    // pread takes an explicit offset, so it does not matter that the writes left the file position
    // at the end.
    EXPECT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, data);
    close(fd);
    unlink(path);

    BLOB_DATA gone{};
    EXPECT_EQ(VKS_read_direct_blob(ch.r, 0, 1, -1, &gone), 0);
    EXPECT_EQ(gone.size, 130000);
    int32_t next = 0;
    EXPECT_EQ(CH_read_long(ch.r, &next), 0);
    EXPECT_EQ(next, 12345);
    writer.join();
    std::free(mem.data);
    std::free(file.data);
    std::free(gone.data);
  }
}

// 70000 bytes travel as segments of 60000 and 10000. The failure comes at the first, yet the
// second must still be read off and the full size reported, or the number behind the blob would be
// misread.
TEST(DirectBlob, FileWriteFailureStillConsumesTheBlob) {
  ChannelPair ch(CH_SOCKET);
  const std::string data = bytesOf(70000);
  BLOB_DATA out{static_cast<int32_t>(data.size()), const_cast<char*>(data.data())};
  std::thread writer([&] {
    EXPECT_EQ(VKS_write_direct_blob(ch.w, &out), 0);
    EXPECT_EQ(CH_write_long(ch.w, 8), 0);
    EXPECT_EQ(CH_flush(ch.w), 0);
  });
  const int fd = open("/dev/null", O_RDONLY);  // every write fails
  ASSERT_GE(fd, 0);
  BLOB_DATA in{};
  EXPECT_EQ(VKS_read_direct_blob(ch.r, 0, 0, fd, &in), vak::VK_FILE_IO_ERROR);
  EXPECT_EQ(in.size, 70000);
  int32_t next = 0;
  EXPECT_EQ(CH_read_long(ch.r, &next), 0);
  EXPECT_EQ(next, 8);
  writer.join();
  close(fd);
  std::free(in.data);
}

// With the second argument set, the blob goes into the caller's area and size gives its capacity.
// A blob of 100 bytes for 50 is refused, not cut short. The area belongs to the vector, so it is
// not freed here.
TEST(DirectBlob, KeptAreaIsNotOverrun) {
  ChannelPair ch(CH_SOCKET);
  const std::string data = bytesOf(100);
  BLOB_DATA out{100, const_cast<char*>(data.data())};
  ASSERT_EQ(VKS_write_direct_blob(ch.w, &out), 0);
  std::vector<char> area(50);
  BLOB_DATA in{50, area.data()};
  EXPECT_EQ(VKS_read_direct_blob(ch.r, 1, 0, -1, &in), vak::VK_NET_FAILURE);
}

}  // namespace
