// Stream buffers: rows and blobs filled on one end, sent over a channel and
// read back on the other, in both encodings; the block's native layout; the
// status codes of the buffer's states; refusal of damaged blocks.
#include "protocol/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/compressed_feature.h"
#include "protocol/row_records.h"
#include "row_fixtures.h"
#include "svrsys/status.h"
#include "testing/feature_fixtures.h"

namespace {

using vak::feature::test::Feature;
using vak::row::test::ChannelPair;
using vak::row::test::Row;

// Owns one STREAM_BUFFER for the length of a scope. The constructor takes the maximum before the
// minimum, while SB_init wants the minimum first, so the arguments change places here. A failed
// SB_init is only recorded, since gtest's fatal assertions cannot be used in a constructor.
// Copying a Buffer would free the same sb twice.
struct Buffer {
  STREAM_BUFFER* sb = nullptr;
  Buffer(int16_t type, int32_t max, int32_t encoding, int32_t min = 0, int32_t min_objects = 0) {
    EXPECT_EQ(SB_init(type, min, max, min_objects, encoding, &sb), 0);
  }
  ~Buffer() { SB_free(sb); }
};

// The position in this list is the column index: fillRow and the round trip address the shape as
// 6, the blob as 7 and the raster as 8 by number, so a reordering has to be carried through there.
const std::vector<int32_t> kAllTypes = {VK_SMALLINT,  VK_INTEGER, VK_FLOAT, VK_DOUBLE, VK_STRING,
                                        VK_DATE_TYPE, VK_SHAPE,   VK_BLOB,  VK_RASTER};

// Fills the writer's row `k` of the all-types table.
void fillRow(Row& row, int k, Feature& shape) {
  // Indicator 2 marks a value as present; other tests here use 1 for null and 3 for a shape that
  // is not sent.
  row.present({2, 2, 2, 2, 2, 2, 2, 2, 2});
  row.buf<int16_t>(0) = static_cast<int16_t>(-7 - k);
  row.buf<int32_t>(1) = 123456 + k;
  row.buf<float>(2) = 1.5f + static_cast<float>(k);
  row.buf<double>(3) = -2.25 * (k + 1);
  std::strcpy(&row.buf<char>(4), k ? "second row" : "ab");
  row.buf<VK_DATE>(5) = VK_DATE{1, 2, 3, 4, 5, 106 + k, 6, 7, 0};
  shape.set(FG_SHAPE_LINE, {{10, 20}, {30, 40 + k}, {50, 60}});
  shape.f.shape.fid = 900 + k;
  // The shape goes into the row in compressed form, and the reader has to uncompress it before it
  // looks at points.
  ASSERT_EQ(VKS_feature_compress(&shape.f, 0), 0);
  // The row only points at the caller's feature, so that has to stay alive and unchanged until
  // SB_put_row has taken the row.
  row.r.values[6] = &shape.f;
  row.buf<int32_t>(8) = 4242;
  row.extras[0] = 31 + k;
}

// Makes a blob text that differs per row and shows lost or shifted bytes: 7 and 26 share no
// factor, so 26 successive characters are all different. Row 0 begins "aho", row 1 begins "bip".
std::string blobOf(int k, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(k)) % 26);
  return s;
}

// The parameter is the buffer encoding, so each TEST_P of this suite runs once native and once
// with XDR.
class StreamRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(StreamRoundTrip, RowsAndBlobsArriveAsSent) {
  const int encoding = GetParam();
  // The channel kind has to match the buffer's encoding: an XDR buffer travels over a CH_XDR
  // channel, a native one over CH_SOCKET.
  ChannelPair ch(encoding == SB_XDR_ENCODING ? CH_XDR : CH_SOCKET);
  ASSERT_TRUE(ch.lb.ok() && ch.w && ch.r);
  Buffer out(SB_WRITE_BUFFER, 8192, encoding);
  Row row(kAllTypes, 1);
  ASSERT_EQ(row.rc, 0);
  Feature shapes[2];
  for (int k = 0; k < 2; ++k) {
    fillRow(row, k, shapes[k]);
    // The status says that blob pieces are expected next. It comes from SB_put_row having met a
    // blob column, even one that is null, as StatesAndDirections shows.
    ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), vak::VK_ROW_BLOBS_FOLLOW);
    const std::string blob = blobOf(k, 101 + static_cast<size_t>(k));  // odd lengths: XDR pads
    // Each blob goes in as two pieces for column 7, and only the second carries SB_LAST_PIECE,
    // which ends the blob. The pieces are 50 and 51 bytes for row 0, 50 and 52 for row 1, so three
    // of the four are no multiple of XDR's four-byte unit.
    ASSERT_EQ(SB_put_blob(50, blob.data(), 7, 0, out.sb), 0);
    ASSERT_EQ(SB_put_blob(static_cast<int32_t>(blob.size() - 50), blob.data() + 50, 7, SB_LAST_PIECE, out.sb),
              0);
  }
  ASSERT_EQ(SB_set_last_buffer(out.sb), 0);
  ASSERT_EQ(SB_send_buffer(ch.w, out.sb), 0);

  Buffer in(SB_READ_BUFFER, 8192, encoding);
  Row got(kAllTypes, 1);
  ANNO* no_anno = nullptr;
  // Neither end has an annotation record in this test, so no annotation text is expected along
  // with the shapes.
  ASSERT_EQ(got.buf<COMPRESSED_FEATURE>(6).anno, no_anno);
  ASSERT_EQ(SB_receive_buffer(ch.r, in.sb), 0);
  EXPECT_EQ(SB_get_object_count(in.sb), 2);
  EXPECT_EQ(SB_is_last(in.sb), 1);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(SB_get_row(in.sb, &got.r), 0);
    EXPECT_EQ(got.extras[0], 31 + k);
    EXPECT_EQ(got.val<int16_t>(0), -7 - k);
    EXPECT_EQ(got.val<int32_t>(1), 123456 + k);
    EXPECT_EQ(got.val<float>(2), 1.5f + static_cast<float>(k));
    EXPECT_EQ(got.val<double>(3), -2.25 * (k + 1));
    EXPECT_STREQ(static_cast<const char*>(got.r.values[4]), k ? "second row" : "ab");
    EXPECT_EQ(got.val<VK_DATE>(5).tm_year, 106 + k);
    EXPECT_EQ(got.val<int32_t>(8), 4242);
    COMPRESSED_FEATURE& f = got.buf<COMPRESSED_FEATURE>(6);
    EXPECT_EQ(f.shape.fid, 900 + k);
    ASSERT_EQ(f.shape.num_points, 3);
    // The point count and fid are readable straight after SB_get_row, but the points only after
    // this call. The middle point is checked because its y, 40 + k, tells the rows apart.
    ASSERT_EQ(VKS_feature_uncompress(1, &f), 0);
    EXPECT_EQ(f.shape.points[1].y, 40 + k);
    BLOB_DATA blob{};
    // The blob is fetched after its own row and before the next one, the order in which it was
    // put. The two pieces come back joined, 50 + 51 = 101 bytes for row 0, in memory that the
    // caller frees.
    ASSERT_EQ(SB_get_blob(in.sb, &got.r, 7, &blob), 0);
    EXPECT_EQ(std::string(blob.data, static_cast<size_t>(blob.size)),
              blobOf(k, 101 + static_cast<size_t>(k)));
    std::free(blob.data);
  }
  // The writer marked this block as the last, so running out of rows means the end; without that
  // mark the answer would be VK_BUFFER_DRAINED.
  EXPECT_EQ(SB_get_row(in.sb, &got.r), vak::VK_FINISHED);
}

INSTANTIATE_TEST_SUITE_P(Encodings, StreamRoundTrip, ::testing::Values(SB_NATIVE_ENCODING, SB_XDR_ENCODING));

// A row whose texts are allocated by the values: a 1 MiB wide text column
// starts small and grows by each value read into it (short, past its first
// room, the whole width, short again), beside a narrow one; a value longer
// than the width is refused all the same.
TEST_P(StreamRoundTrip, WideTextsGrowByTheirValues) {
  const int encoding = GetParam();
  ChannelPair ch(encoding == SB_XDR_ENCODING ? CH_XDR : CH_SOCKET);
  ASSERT_TRUE(ch.lb.ok() && ch.w && ch.r);
  const std::vector<std::string> texts = {"\u00e4b", std::string(300, 'w'), std::string(VK_LONGEST_TEXT, 'z'),
                                          "kurz"};
  // Room for all four rows in one block: only one text has the full width, so no put can report a
  // full buffer or an out-of-band row.
  Buffer out(SB_WRITE_BUFFER, 4 * VK_LONGEST_TEXT, encoding);
  Row row({VK_STRING, VK_STRING});
  row.cols[1].size = VK_LONGEST_TEXT;
  for (const std::string& t : texts) {
    row.present({2, 2});
    std::strcpy(&row.buf<char>(0), "n");
    // The text is used in place instead of being copied into the row's own buffer, so texts has to
    // outlive the puts.
    row.r.values[1] = const_cast<char*>(t.c_str());
    ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), 0);
  }
  ASSERT_EQ(SB_set_last_buffer(out.sb), 0);
  ASSERT_EQ(SB_send_buffer(ch.w, out.sb), 0);

  Buffer in(SB_READ_BUFFER, 4 * VK_LONGEST_TEXT, encoding);
  Row got({VK_STRING, VK_STRING});
  got.cols[1].size = VK_LONGEST_TEXT;
  // The column already has its full width here, yet the capacity checked next stays at 1024 or
  // less: the width is a limit, not the size of the first allocation.
  ASSERT_EQ(VKS_allocate_row_pointers_by_value(&got.r, 0), 0);
  EXPECT_LE(VKS_row_text_capacity(&got.r, 1), 1024u);
  ASSERT_EQ(SB_receive_buffer(ch.r, in.sb), 0);
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.size());
    ASSERT_EQ(SB_get_row(in.sb, &got.r), 0);
    EXPECT_STREQ(static_cast<const char*>(got.r.values[0]), "n");
    EXPECT_EQ(static_cast<const char*>(got.r.values[1]), t);
    // A buffer that grows may move, so values[1] has to follow value_buffers[1]; a pointer taken
    // before SB_get_row must not be used after it.
    EXPECT_EQ(got.r.values[1], got.r.value_buffers[1]);
    // One byte more than the text, for the NUL. The widest text therefore needs VK_LONGEST_TEXT +
    // 1, and the refusal at the end asks for one byte beyond that.
    EXPECT_GE(VKS_row_text_capacity(&got.r, 1), t.size() + 1);
  }
  EXPECT_EQ(SB_get_row(in.sb, &got.r), vak::VK_FINISHED);
  // Past the width: no buffer is grown for it.
  EXPECT_EQ(VKS_row_text_room(&got.r, 1, VK_LONGEST_TEXT + 2), vak::VK_INVALID_PARAM_VALUE);
}

// All indicators come first as two-byte values, then the values without alignment: 6 + (4 + 3) + 2
// = 15 bytes. The null integer takes no space beyond its indicator, and the string's length of 3
// counts its NUL. The expected bytes are little-endian.
TEST(StreamBuffer, NativeBlockLayout) {
  Buffer out(SB_WRITE_BUFFER, 256, SB_NATIVE_ENCODING);
  Row row({VK_STRING, VK_INTEGER, VK_SMALLINT});
  row.present({2, 1, 2});
  std::strcpy(&row.buf<char>(0), "ab");
  row.buf<int16_t>(2) = 0x0102;
  ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), 0);
  const std::vector<uint8_t> want = {2, 0, 1, 0, 2,   0,       // indicators
                                     3, 0, 0, 0, 'a', 'b', 0,  // the string with its NUL
                                     2, 1};                    // the short
  ASSERT_EQ(SB_get_bytes_used(out.sb), static_cast<int>(want.size()));
  EXPECT_EQ(std::vector<uint8_t>(out.sb->block, out.sb->block + want.size()), want);
}

TEST(StreamBuffer, StatesAndDirections) {
  Buffer in(SB_READ_BUFFER, 64, SB_NATIVE_ENCODING);
  Buffer out(SB_WRITE_BUFFER, 64, SB_NATIVE_ENCODING);
  Row row({VK_INTEGER, VK_BLOB});
  row.present({2, 2});
  BLOB_DATA blob{};
  EXPECT_EQ(SB_get_row(in.sb, &row.r), vak::VK_BUFFER_DRAINED);
  // The flag is set directly because SB_set_last_buffer refuses a read buffer, as checked below.
  in.sb->last = 1;
  EXPECT_EQ(SB_get_row(in.sb, &row.r), vak::VK_FINISHED);
  EXPECT_EQ(SB_get_row(out.sb, &row.r), vak::VK_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_put_row(&row.r, 0, in.sb), vak::VK_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_set_last_buffer(in.sb), vak::VK_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_get_blob(out.sb, &row.r, 1, &blob), vak::VK_WRONG_BUFFER_DIRECTION);
  // These refusals come from a buffer that holds no data, so the column index, the column type and
  // the null indicator are judged before any blob bytes are sought. With two columns, 2 is the
  // first index out of range.
  EXPECT_EQ(SB_get_blob(in.sb, &row.r, 2, &blob), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(SB_get_blob(in.sb, &row.r, 0, &blob), vak::VK_WRONG_COLUMN_TYPE);
  row.present({2, 1});
  EXPECT_EQ(SB_get_blob(in.sb, &row.r, 1, &blob), vak::VK_NULL_BLOB);

  STREAM_BUFFER* bad = nullptr;
  // In turn: an unknown buffer type, a minimum of 20 above the maximum of 10, and a negative
  // object count.
  EXPECT_EQ(SB_init(3, 0, 10, 0, 0, &bad), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(SB_init(1, 20, 10, 0, 0, &bad), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(SB_init(1, 0, 10, -1, 0, &bad), vak::VK_INVALID_PARAM_VALUE);

  // A buffer that holds bytes cannot turn around.
  row.present({2, 1});
  ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), vak::VK_ROW_BLOBS_FOLLOW);
  EXPECT_EQ(SB_set_type(out.sb, SB_READ_BUFFER), vak::VK_FAILURE);
  EXPECT_EQ(out.sb->type, SB_WRITE_BUFFER);
  // The refused change left the type as it was; only after the reset has emptied the buffer may it
  // turn into a read buffer.
  SB_reset(out.sb);
  EXPECT_EQ(SB_set_type(out.sb, SB_READ_BUFFER), 0);
  EXPECT_EQ(SB_get_row(out.sb, &row.r), vak::VK_BUFFER_DRAINED);
}

TEST(StreamBuffer, FullAndFillThresholds) {
  Row row({VK_INTEGER});
  row.present({2});
  // Each row: 2 + 4 bytes.
  Buffer out(SB_WRITE_BUFFER, 14, SB_NATIVE_ENCODING);
  EXPECT_EQ(SB_put_row(&row.r, 0, out.sb), 0);
  EXPECT_EQ(SB_put_row(&row.r, 0, out.sb), 0);
  // Two rows take 12 of the 14 bytes and a third would need 18. The refused row leaves the buffer
  // as it was, with a count of 2.
  EXPECT_EQ(SB_put_row(&row.r, 0, out.sb), vak::VK_BUFFER_FULL);
  EXPECT_EQ(SB_get_object_count(out.sb), 2);

  // A maximum of 100 bytes, a minimum of 50 and a minimum of two objects. Two rows are only 12
  // bytes, far below 50, so reaching the object count alone is enough to stop a put with the fill
  // flag.
  Buffer fill(SB_WRITE_BUFFER, 100, SB_NATIVE_ENCODING, 50, 2);
  EXPECT_EQ(SB_put_row(&row.r, 1, fill.sb), 0);
  EXPECT_EQ(SB_put_row(&row.r, 1, fill.sb), 0);
  EXPECT_EQ(SB_put_row(&row.r, 1, fill.sb), vak::VK_BUFFER_FULL);  // two rows reached
  EXPECT_EQ(SB_put_row(&row.r, 0, fill.sb), 0);                    // without the fill flag it fits

  // Thresholds of 0 still let an empty buffer take its first row.
  Buffer zero(SB_WRITE_BUFFER, 100, SB_NATIVE_ENCODING, 0, 0);
  EXPECT_EQ(SB_put_row(&row.r, 1, zero.sb), 0);
  EXPECT_EQ(SB_put_row(&row.r, 1, zero.sb), vak::VK_BUFFER_FULL);
}

// The row needs 2 + 4 + 25 = 31 bytes, more than the whole block of 16. Sending the buffer and
// trying again would never make it fit, so the status differs from VK_BUFFER_FULL and the row
// itself follows on the channel.
TEST(StreamBuffer, RowLargerThanEmptyBufferGoesOutOfBand) {
  ChannelPair ch(CH_SOCKET);
  Buffer out(SB_WRITE_BUFFER, 16, SB_NATIVE_ENCODING);
  Row row({VK_STRING});
  row.present({2});
  std::strcpy(&row.buf<char>(0), "far too long for sixteen");
  ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), vak::VK_ROW_OUT_OF_BAND);
  EXPECT_EQ(SB_is_out_of_band(out.sb), 1);
  // The buffer has to go first: it tells the reader that a row follows outside it. The reader
  // keeps the same order, buffer, SB_get_row, then the row from the channel.
  ASSERT_EQ(SB_send_buffer(ch.w, out.sb), 0);
  ASSERT_EQ(VKS_write_out_of_band_row(ch.w, &row.r), 0);

  Buffer in(SB_READ_BUFFER, 16, SB_NATIVE_ENCODING);
  Row got({VK_STRING});
  ASSERT_EQ(SB_receive_buffer(ch.r, in.sb), 0);
  EXPECT_EQ(SB_get_row(in.sb, &got.r), vak::VK_ROW_OUT_OF_BAND);
  ASSERT_EQ(VKS_read_out_of_band_row(ch.r, &got.r, 1), 0);
  EXPECT_STREQ(static_cast<const char*>(got.r.values[0]), "far too long for sixteen");
}

TEST(StreamBuffer, BlobCutAtTheBlockEnd) {
  for (int encoding : {SB_NATIVE_ENCODING, SB_XDR_ENCODING}) {
    SCOPED_TRACE(encoding);
    ChannelPair ch(encoding ? CH_XDR : CH_SOCKET);
    Buffer out(SB_WRITE_BUFFER, 64, encoding);
    Row row({VK_BLOB, VK_BLOB});
    row.present({2, 2});
    ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), vak::VK_ROW_BLOBS_FOLLOW);
    const std::string blob = blobOf(0, 100);
    ASSERT_EQ(SB_put_blob(21, blob.data(), 0, 0, out.sb), 0);
    // The indicators and the first 21 blob bytes leave at most 39 of the 64, so 40 more cannot fit
    // in either encoding. The piece is refused whole, not split, and column 0 is noted as the blob
    // that was cut.
    EXPECT_EQ(SB_put_blob(40, blob.data() + 21, 0, 0, out.sb), vak::VK_BUFFER_FULL);
    EXPECT_EQ(SB_get_partial_blob_column_id(out.sb), 0);
    ASSERT_EQ(SB_send_buffer(ch.w, out.sb), 0);

    Buffer in(SB_READ_BUFFER, 64, encoding);
    Row got({VK_BLOB, VK_BLOB});
    ASSERT_EQ(SB_receive_buffer(ch.r, in.sb), 0);
    ASSERT_EQ(SB_get_row(in.sb, &got.r), 0);
    BLOB_DATA b{};
    // The status reports an incomplete blob, but the 21 bytes that did arrive are handed over all
    // the same.
    EXPECT_EQ(SB_get_blob(in.sb, &got.r, 0, &b), vak::VK_BLOB_NOT_IN_BUFFER);
    EXPECT_EQ(std::string(b.data, static_cast<size_t>(b.size)), blob.substr(0, 21));
    // Nothing was put for column 1. The same BLOB_DATA is used again, so its size has to be set
    // back from 21 to 0.
    EXPECT_EQ(SB_get_blob(in.sb, &got.r, 1, &b), vak::VK_BLOB_NOT_IN_BUFFER);
    EXPECT_EQ(b.size, 0);
    std::free(b.data);
  }
}

TEST(StreamBuffer, ShapeNotSentIsNeitherWrittenNorRead) {
  Buffer out(SB_WRITE_BUFFER, 64, SB_NATIVE_ENCODING);
  Row row({VK_SHAPE, VK_INTEGER});
  row.present({3, 2});
  row.buf<int32_t>(1) = 5;
  ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), 0);
  // Two indicators and the integer make 8 bytes: with indicator 3 the shape adds nothing but its
  // indicator, and its record needs no content.
  EXPECT_EQ(SB_get_bytes_used(out.sb), 2 + 2 + 4);
}

// A peer's block whose contents run past the data, or a header that
// announces more than the block holds, is refused.
TEST(StreamBuffer, DamagedBlocksAreRefused) {
  // Appends a long in little-endian order, so 17 becomes 17, 0, 0, 0. The cast to unsigned keeps
  // the shift well defined for negative values.
  auto put32 = [](std::vector<uint8_t>& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  // Builds by hand the 22 bytes that precede a block, five longs and one short, so that the
  // announced size and row count can disagree with the contents.
  auto header = [&](int32_t used, int32_t count) {
    std::vector<uint8_t> b;
    put32(b, 0);
    put32(b, used);
    put32(b, count);
    b.push_back(0xFF);
    b.push_back(0xFF);  // partial blob column -1
    put32(b, 1);
    put32(b, 0);
    return b;
  };
  {
    vak::test::Loopback lb;
    CHANL_IO* r = CH_create(CH_SOCKET, 0, &lb.a.fd);
    Buffer in(SB_READ_BUFFER, 16, SB_NATIVE_ENCODING);
    // The header announces 17 bytes for a block of 16, and no data follows. The refusal has to
    // come from the header alone, as waiting for the data would block.
    ASSERT_TRUE(lb.peer_write(header(17, 1)));
    EXPECT_EQ(SB_receive_buffer(r, in.sb), vak::VK_NET_FAILURE);
    CH_destroy(r);
  }
  struct Case {
    const char* name;
    std::vector<int32_t> types;
    std::vector<uint8_t> block;
  };
  // Each block opens with indicator 2, so a value is expected. The string above the column is
  // whole and terminated within the data, so only a check against the column's width can refuse
  // it. The blob case is refused by SB_get_row already, before anyone asks for the blob.
  const std::vector<Case> cases = {
      {"string longer than the data", {VK_STRING}, {2, 0, 50, 0, 0, 0, 'a', 0}},
      {"string without its NUL", {VK_STRING}, {2, 0, 2, 0, 0, 0, 'a', 'b'}},
      {"string above the column",
       {VK_STRING},
       [] {
         std::vector<uint8_t> b = {2, 0, 40, 0, 0, 0};
         b.insert(b.end(), 39, 'x');
         b.push_back(0);
         return b;
       }()},
      {"integer cut off", {VK_INTEGER}, {2, 0, 1, 2}},
      {"blob piece past the data", {VK_BLOB}, {2, 0, 9, 0, 0, 0, 1, 2}},
      {"shape buffer past the data", {VK_SHAPE}, {2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 64, 0, 0, 0, 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vak::test::Loopback lb;
    CHANL_IO* r = CH_create(CH_SOCKET, 0, &lb.a.fd);
    Buffer in(SB_READ_BUFFER, 256, SB_NATIVE_ENCODING);
    std::vector<uint8_t> bytes = header(static_cast<int32_t>(c.block.size()), 1);
    bytes.insert(bytes.end(), c.block.begin(), c.block.end());
    ASSERT_TRUE(lb.peer_write(bytes));
    // The announced size matches the bytes sent, so receiving succeeds; the contents are judged
    // only when the row is taken out.
    ASSERT_EQ(SB_receive_buffer(r, in.sb), 0);
    Row got(c.types);
    EXPECT_EQ(SB_get_row(in.sb, &got.r), vak::VK_NET_FAILURE);
    CH_destroy(r);
  }
}

TEST(StreamBuffer, ErrorStatusReachesTheReaderAlone) {
  ChannelPair ch(CH_SOCKET);
  Buffer out(SB_WRITE_BUFFER, 64, SB_NATIVE_ENCODING);
  ASSERT_EQ(SB_set_error(out.sb, -51), 0);
  ASSERT_EQ(SB_send_buffer(ch.w, out.sb), 0);
  // A value sent right behind the error buffer shows that the reader, having got -51 from the
  // receive, stands exactly at the next value on the channel.
  ASSERT_EQ(CH_write_long(ch.w, 77), 0);
  // Reader and writer share one thread, so a value still held in the channel's output buffer would
  // leave the read below waiting for ever.
  ASSERT_EQ(CH_flush(ch.w), 0);
  Buffer in(SB_READ_BUFFER, 64, SB_NATIVE_ENCODING);
  EXPECT_EQ(SB_receive_buffer(ch.r, in.sb), -51);
  int32_t next = 0;
  ASSERT_EQ(CH_read_long(ch.r, &next), 0);
  EXPECT_EQ(next, 77);
}

}  // namespace

namespace {

// The annotation text travels beside the buffer when the feature records
// carry an annotation record.
TEST(StreamBuffer, ShapeWithAnnotationText) {
  for (int encoding : {SB_NATIVE_ENCODING, SB_XDR_ENCODING}) {
    SCOPED_TRACE(encoding);
    ChannelPair ch(encoding ? CH_XDR : CH_SOCKET);
    Buffer out(SB_WRITE_BUFFER, 512, encoding);
    Row row({VK_SHAPE});
    row.present({2});
    Feature shape;
    shape.set(FG_SHAPE_POINT, {{7, 8}});
    ASSERT_EQ(VKS_anno_create(&shape.f.anno), 0);
    std::strcpy(shape.f.anno->text, "label");
    ASSERT_EQ(VKS_feature_compress(&shape.f, 0), 0);
    row.r.values[0] = &shape.f;
    ASSERT_EQ(SB_put_row(&row.r, 0, out.sb), 0);
    ASSERT_EQ(SB_send_buffer(ch.w, out.sb), 0);

    Buffer in(SB_READ_BUFFER, 512, encoding);
    Row got({VK_SHAPE});
    COMPRESSED_FEATURE& f = got.buf<COMPRESSED_FEATURE>(0);
    // The reader's feature needs its own annotation record before the receive, so that there is a
    // place for the text; the round trip above leaves it null on both ends.
    ASSERT_EQ(VKS_anno_create(&f.anno), 0);
    ASSERT_EQ(SB_receive_buffer(ch.r, in.sb), 0);
    ASSERT_EQ(SB_get_row(in.sb, &got.r), 0);
    // The text is complete as soon as the row is read; only the points wait for the uncompress.
    EXPECT_STREQ(f.anno->text, "label");
    ASSERT_EQ(VKS_feature_uncompress(1, &f), 0);
    EXPECT_EQ(f.shape.points[0].x, 7);
  }
}

}  // namespace
