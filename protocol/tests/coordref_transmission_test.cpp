// Coordinate references beside an adapter's rows, through real socket
// channels in both encodings: rows that carry a reference only when it
// changes, spread over several buffers (a row refused by a full buffer takes
// its reference out again and puts it into the next one), and values that
// run past what arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/channel.h"
#include "protocol/compressed_feature.h"
#include "protocol/coordref_transmission.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Joins two channels by a socket pair within one process and runs each test once per encoding.
// Both rows share the column array, one integer and one shape; out_ is what gets sent and in_
// receives.
class CoordrefTransmission : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fds_[0] = fds[0];
    fds_[1] = fds[1];
    // The parameter also goes to SB_init as the encoding, so 0 and 1 have to agree with the buffer
    // encodings as well as with the channel kinds chosen here.
    const int kind = GetParam() == 0 ? CH_SOCKET : CH_XDR;
    writer_ = CH_create(kind, 0, &fds_[0]);
    reader_ = CH_create(kind, 0, &fds_[1]);
    ASSERT_TRUE(writer_ && reader_);
    columns_[0].type = VK_INTEGER;
    columns_[0].size = 4;
    columns_[1].type = VK_SHAPE;
    // The column types must be set before this loop, since the row storage is allocated from them.
    for (ROW_POINTERS* r : {&out_, &in_}) {
      r->column_count = 2;
      r->columns = columns_;
      ASSERT_EQ(VKS_allocate_row_pointers(r, 0), 0);
    }
  }
  void TearDown() override {
    VKS_free_row_pointers(&out_);
    VKS_free_row_pointers(&in_);
    CH_destroy(writer_);
    CH_destroy(reader_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Row n: the integer n and a point at (10 n, 20 n), compressed.
  void set_row(int32_t n) {
    *static_cast<int32_t*>(out_.values[0]) = n;
    out_.indicators[0] = VK_IND_VALUE;
    auto* f = static_cast<COMPRESSED_FEATURE*>(out_.values[1]);
    ASSERT_EQ(VKS_comp_feature_alloc(f, 1, 0, 1), 0);
    f->shape.points[0] = POINT{10 * n, 20 * n};
    f->shape.num_points = 1;
    f->shape.entity = 1;
    // The feature is allocated and compressed anew for each row, because the row sends the
    // compressed bytes and not the point array.
    ASSERT_EQ(VKS_feature_compress(f, 0), 0);
    out_.indicators[1] = VK_IND_VALUE;
  }
  int fds_[2] = {-1, -1};
  CHANL_IO* writer_ = nullptr;
  CHANL_IO* reader_ = nullptr;
  COLUMN_DEF columns_[2] = {};
  ROW_POINTERS out_{}, in_{};
};

TEST_P(CoordrefTransmission, ReferencesTravelWithTheirRowsAcrossBuffers) {
  const int32_t encoding = GetParam();
  auto plane = vak::geometry::makeCoordRef();
  auto geographic = vak::geometry::makeCoordRef();
  ASSERT_EQ(FgCoordRefSetById(geographic.get(), 4326), 0);
  ASSERT_EQ(FgCoordRefSetXY(geographic.get(), -400, -400, 1000), 0);
  ASSERT_EQ(VKS_prepare_coordsys_for_transmission(geographic.get()), 0);
  // The reference changes at rows 5 and 30; the rows fill several buffers.
  auto flags_of = [](int32_t n) { return n == 5 || n == 30 ? VK_FEATURE_COORDREF_CHANGED | 0x200000 : 0; };
  auto ref_of = [&](int32_t n) { return n >= 5 && n < 30 ? geographic.get() : plane.get(); };
  STREAM_BUFFER* wb = nullptr;
  ASSERT_EQ(SB_init(SB_WRITE_BUFFER, 100, 2000, 1000, encoding, &wb), 0);
  int sent = 0;
  for (int32_t n = 1; n <= 60; ++n) {
    set_row(n);
    // A second try is needed only when the first finds the buffer full; by then the buffer has
    // been sent and emptied, so another refusal would repeat forever and fails the test instead.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int32_t mark = -1;
      int rc = SB_put_coordref(&out_, flags_of(n), ref_of(n), &mark, wb);
      if (rc == 0) rc = SB_put_row(&out_, 1, wb);
      if (rc == 0) break;
      ASSERT_EQ(rc, vak::VK_BUFFER_FULL) << n;
      // The reference goes in before its row. If the row does not fit, the reference must come out
      // again, or this buffer would end with a reference that has no row and the next would carry
      // it twice.
      SB_unput_coordref(wb, mark);
      ASSERT_EQ(SB_send_buffer(writer_, wb), 0);
      ++sent;
      SB_reset(wb);
      ASSERT_EQ(attempt, 0) << "a row that fits no empty buffer";
    }
  }
  // The reader's outer loop stops at this mark, so it has to be set before the final send. All
  // data is written before any is read, in one thread, so the whole stream must fit into the
  // socket's own buffer.
  SB_set_last_buffer(wb);
  ASSERT_EQ(SB_send_buffer(writer_, wb), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  SB_free(wb);
  EXPECT_GE(sent, 2);

  STREAM_BUFFER* rb = nullptr;
  ASSERT_EQ(SB_init(SB_READ_BUFFER, 100, 2000, 1000, encoding, &rb), 0);
  // Lives outside both loops because a row without a change flag leaves it as it was: rows 6 to 29
  // depend on what row 5 brought, even when they arrive in a later buffer.
  auto held = vak::geometry::makeCoordRef();
  int32_t n = 0;
  for (bool last = false; !last;) {
    ASSERT_EQ(SB_receive_buffer(reader_, rb), 0);
    last = SB_is_last(rb) == 1;
    for (;;) {
      int32_t flags = -1;
      // Must come before the row, in the order of writing. At the end of a buffer this call still
      // succeeds, and it is the failing SB_get_row that ends the inner loop.
      ASSERT_EQ(SB_get_coordref(rb, &in_, &flags, held.get()), 0);
      if (SB_get_row(rb, &in_) != 0) break;
      ++n;
      ASSERT_EQ(*static_cast<int32_t*>(in_.value_buffers[0]), n);
      EXPECT_EQ(flags, flags_of(n)) << n;
      int32_t id = -1;
      double fx = 0, fy = 0, units = 0;
      ASSERT_EQ(FgCoordRefGetId(held.get(), &id), 0);
      ASSERT_EQ(FgCoordRefGetXY(held.get(), &fx, &fy, &units), 0);
      // Rows 5 to 29 show the geographic reference. From row 30 the id is 0 and the units are 1
      // again, so a change back to the plain reference has to replace all that was held.
      EXPECT_EQ(id, n >= 5 && n < 30 ? 4326 : 0) << n;
      EXPECT_EQ(units, n >= 5 && n < 30 ? 1000.0 : 1.0) << n;
      auto* f = static_cast<COMPRESSED_FEATURE*>(in_.value_buffers[1]);
      ASSERT_EQ(VKS_feature_uncompress(1, f), 0);
      EXPECT_EQ(f->shape.points[0].x, 10 * n);
    }
  }
  EXPECT_EQ(n, 60);
  SB_free(rb);
}

TEST_P(CoordrefTransmission, ValuesThatRunPastTheBufferAreRefused) {
  const int32_t encoding = GetParam();
  // A row without shapes carries nothing.
  ROW_POINTERS plain{};
  plain.column_count = 1;
  plain.columns = columns_;
  STREAM_BUFFER* wb = nullptr;
  ASSERT_EQ(SB_init(SB_WRITE_BUFFER, 100, 2000, 10, encoding, &wb), 0);
  int32_t mark = -1;
  // The flag announces a change, yet the reference is null. With no shape column in the row
  // nothing is written, not even the flags: mark and bytes used stay 0.
  ASSERT_EQ(SB_put_coordref(&plain, VK_FEATURE_COORDREF_CHANGED, nullptr, &mark, wb), 0);
  EXPECT_EQ(mark, 0);
  EXPECT_EQ(SB_get_bytes_used(wb), 0);
  // Flags that say a reference follows where only the row's bytes are.
  set_row(1);
  ASSERT_EQ(SB_put_coordref(&out_, 0, nullptr, &mark, wb), 0);
  ASSERT_EQ(SB_put_row(&out_, 0, wb), 0);
  // Sets a bit in the highest byte of the flag word, giving 0x10000000. That byte comes first in
  // XDR and is at index 3 in the native form of a little-endian machine.
  wb->block[encoding == SB_XDR_ENCODING ? 0 : 3] |= 0x10;
  SB_set_last_buffer(wb);
  ASSERT_EQ(SB_send_buffer(writer_, wb), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  SB_free(wb);
  STREAM_BUFFER* rb = nullptr;
  ASSERT_EQ(SB_init(SB_READ_BUFFER, 100, 2000, 10, encoding, &rb), 0);
  ASSERT_EQ(SB_receive_buffer(reader_, rb), 0);
  auto held = vak::geometry::makeCoordRef();
  int32_t flags = 0;
  // The row's own bytes are now taken for a reference, and the lengths found there reach past what
  // arrived. The reader has to report this instead of reading on.
  EXPECT_EQ(SB_get_coordref(rb, &in_, &flags, held.get()), vak::VK_NET_FAILURE);
  SB_free(rb);
}

TEST_P(CoordrefTransmission, OutOfBandRowsCarryTheirReferenceOnTheChannel) {
  auto geographic = vak::geometry::makeCoordRef();
  ASSERT_EQ(FgCoordRefSetById(geographic.get(), 4269), 0);
  ASSERT_EQ(VKS_prepare_coordsys_for_transmission(geographic.get()), 0);
  set_row(3);
  ASSERT_EQ(VKS_write_out_of_band_coordref(writer_, &out_, VK_FEATURE_COORDREF_CHANGED, geographic.get()), 0);
  ASSERT_EQ(VKS_write_out_of_band_row(writer_, &out_), 0);
  // The second row carries flags but no reference, so the reader must keep the first one: both
  // rounds of the loop below expect id 4269, although only the first has the change flag.
  ASSERT_EQ(VKS_write_out_of_band_coordref(writer_, &out_, 0, nullptr), 0);
  ASSERT_EQ(VKS_write_out_of_band_row(writer_, &out_), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  auto held = vak::geometry::makeCoordRef();
  for (int32_t expected : {VK_FEATURE_COORDREF_CHANGED, 0}) {
    int32_t flags = -1, id = 0;
    ASSERT_EQ(VKS_read_out_of_band_coordref(reader_, &in_, &flags, held.get()), 0);
    ASSERT_EQ(VKS_read_out_of_band_row(reader_, &in_, 1), 0);
    EXPECT_EQ(flags, expected);
    ASSERT_EQ(FgCoordRefGetId(held.get(), &id), 0);
    EXPECT_EQ(id, 4269);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, CoordrefTransmission, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Native") : std::string("Xdr");
                         });

}  // namespace
