// The query description on both encodings: what the writer sends the reader
// gives back, empty texts come back as none, and the limits are kept on both
// sides.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/channel.h"
#include "protocol/channel_records.h"
#include "protocol/query_info.h"
#include "svrsys/record_helpers.h"
#include "svrsys/status.h"

namespace {

// Gives each test two channels over a connected socket pair, with parameter 0 for CH_SOCKET and 1
// for CH_XDR. Writing and reading happen in one thread, so what a test sends must fit into the
// socket's buffer and be flushed before the read.
class QueryInfoWire : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fds_[0] = fds[0];
    fds_[1] = fds[1];
    const int kind = GetParam() == 0 ? CH_SOCKET : CH_XDR;
    // The address passed is that of the fixture's member and not of the local array, which is gone
    // once SetUp returns.
    writer_ = CH_create(kind, 0, &fds_[0]);
    reader_ = CH_create(kind, 0, &fds_[1]);
    ASSERT_TRUE(writer_ && reader_);
  }
  void TearDown() override {
    // Channels go first, then the descriptors they work on, which the fixture closes itself.
    CH_destroy(writer_);
    CH_destroy(reader_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  CHANL_IO* writer_ = nullptr;
  CHANL_IO* reader_ = nullptr;
};

// Sends a full record and a bare one back to back before a single flush. The bare one reads
// correctly only if the reader consumed exactly the bytes of the first.
TEST_P(QueryInfoWire, RoundTrip) {
  // The record holds plain pointers into these strings, so they have to outlive the write.
  std::string c1 = "objectid", c2 = "owner.parcels.shape", t1 = "owner.parcels", t2 = "blocks b";
  std::string where = "objectid > 3", by = "ORDER BY objectid", hint = "+ a hint", log = "joe.sel";
  char* columns[2] = {c1.data(), c2.data()};
  char* tables[2] = {t1.data(), t2.data()};
  char* hints[1] = {hint.data()};
  VK_QUERYINFO info;
  VKS_initialize_queryinfo(&info);
  info.num_columns = 2;
  info.columns = columns;
  info.construct = VK_SQL_CONSTRUCT{2, tables, where.data()};
  info.query_type = 7;
  info.by_clause = by.data();
  info.num_hints = 1;
  info.hints = hints;
  info.logfile_name = log.data();
  info.further_value = -5;
  ASSERT_EQ(CH_write_query_info(writer_, &info), 0);
  // A second one with nothing optional.
  VK_QUERYINFO bare;
  VKS_initialize_queryinfo(&bare);
  bare.num_columns = 1;
  bare.columns = columns;
  bare.construct = VK_SQL_CONSTRUCT{1, tables, nullptr};
  ASSERT_EQ(CH_write_query_info(writer_, &bare), 0);
  ASSERT_EQ(CH_flush(writer_), 0);

  // Left uninitialised on purpose: the reader has to set each field, including the pointers that
  // are absent from the input.
  VK_QUERYINFO got;
  ASSERT_EQ(CH_read_query_info(reader_, &got), 0);
  ASSERT_EQ(got.num_columns, 2);
  EXPECT_STREQ(got.columns[0], "objectid");
  EXPECT_STREQ(got.columns[1], "owner.parcels.shape");
  ASSERT_EQ(got.construct.num_tables, 2);
  EXPECT_STREQ(got.construct.tables[1], "blocks b");
  EXPECT_STREQ(got.construct.where_clause, "objectid > 3");
  EXPECT_EQ(got.query_type, 7);
  EXPECT_STREQ(got.by_clause, "ORDER BY objectid");
  ASSERT_EQ(got.num_hints, 1);
  EXPECT_STREQ(got.hints[0], "+ a hint");
  EXPECT_STREQ(got.logfile_name, "joe.sel");
  EXPECT_EQ(got.further_value, -5);
  CH_free_query_info(&got);
  // The free also clears the pointers, which lets got be used for the next record.
  EXPECT_EQ(got.columns, nullptr);

  ASSERT_EQ(CH_read_query_info(reader_, &got), 0);
  EXPECT_EQ(got.num_columns, 1);
  // bare never sets query_type, so this is the value from VKS_initialize_queryinfo carried across.
  EXPECT_EQ(got.query_type, 4);
  EXPECT_EQ(got.by_clause, nullptr);
  EXPECT_EQ(got.num_hints, 0);
  EXPECT_EQ(got.logfile_name, nullptr);
  EXPECT_EQ(got.construct.where_clause, nullptr);
  CH_free_query_info(&got);
}

TEST_P(QueryInfoWire, LimitsOnBothSides) {
  // As many characters as the room has bytes, which leaves no place for the NUL: one too long.
  std::string long_name(kQueryInfoColumnRoom, 'c'), table = "t";
  char* columns[1] = {long_name.data()};
  char* tables[1] = {table.data()};
  std::vector<std::string> many(kQueryInfoMaxHints + 1, "h");
  std::vector<char*> hints;
  for (std::string& h : many) hints.push_back(h.data());
  VK_QUERYINFO info;
  VKS_initialize_queryinfo(&info);
  info.num_columns = 1;
  info.columns = columns;
  info.construct = VK_SQL_CONSTRUCT{1, tables, nullptr};
  // The writer refuses what a reader could not take, and sends nothing.
  EXPECT_EQ(CH_write_query_info(writer_, &info), vak::VK_INVALID_PARAM_VALUE);
  // With the name short enough again, the number of hints is the only fault left.
  long_name.resize(10);
  info.num_hints = static_cast<int32_t>(hints.size());
  info.hints = hints.data();
  EXPECT_EQ(CH_write_query_info(writer_, &info), vak::VK_INVALID_PARAM_VALUE);
  // A hand-made record with 65 hints: the reader refuses the count.
  ASSERT_EQ(CH_write_short(writer_, 1), 0);
  // Follows the order the reader expects: column count, names, construct, query type, by clause,
  // hint count. It is understood only because the two refused writes left nothing in the channel.
  ASSERT_EQ(CH_write_string(writer_, "c"), 0);
  VK_SQL_CONSTRUCT construct{1, tables, nullptr};
  ASSERT_EQ(CH_write_construct(writer_, &construct), 0);
  ASSERT_EQ(CH_write_long(writer_, 4), 0);
  ASSERT_EQ(CH_write_dynamic_string(writer_, ""), 0);
  ASSERT_EQ(CH_write_long(writer_, kQueryInfoMaxHints + 1), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  VK_QUERYINFO got;
  EXPECT_EQ(CH_read_query_info(reader_, &got), vak::VK_NET_FAILURE);
  // The column and the construct had already been read when the hint count was refused, so the
  // reader has to release them and leave null pointers.
  EXPECT_EQ(got.columns, nullptr);
  EXPECT_EQ(got.construct.tables, nullptr);
}

// The returned names become the suffix of each test name, so they may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Encodings, QueryInfoWire, ::testing::Values(0, 1),
                         [](const auto& i) { return i.param == 0 ? "native" : "xdr"; });

}  // namespace
