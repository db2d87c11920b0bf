// Command codes: the name table, the old numbering, and what a channel sends
// toward current and older peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"
#include "protocol/sockio.h"
#include "svrsys/status.h"

namespace {

using vak::test::Loopback;
using Bytes = std::vector<uint8_t>;

TEST(CommandNames, TableRunsFromGetConnectionErrorToTheEndMarker) {
  EXPECT_STREQ(CH_command_name(vak::command::GetConnectionError), "GetConnectionError");
  EXPECT_STREQ(CH_command_name(vak::command::Shutdown), "Shutdown");
  EXPECT_STREQ(CH_command_name(vak::command::GetstreamError), "GetstreamError");
  EXPECT_STREQ(CH_command_name(vak::command::TellServerClientRelease), "TellServerClientRelease");
  EXPECT_EQ(vak::command::Shutdown, 23);
  EXPECT_EQ(vak::command::SetStreamSpec, 47);
  EXPECT_EQ(vak::command::TellServerClientRelease, 218);
  // The end marker sits one past the last code, 218. The array holds it, but CH_command_name
  // treats 219 as out of range and gives null.
  EXPECT_STREQ(CH_command_names[219], "EndOfCommands_");
  EXPECT_EQ(CH_command_name(219), nullptr);
  EXPECT_EQ(CH_command_name(-1), nullptr);
  for (int i = 0; i < vak::command::kCount; ++i) ASSERT_NE(std::string(CH_command_names[i]), "") << i;
}

// Each range gives the distance from a current code to its old one: 47 becomes 48, 64 becomes 63,
// 76 becomes 74. Codes with shift 99 must give -1. No two current codes share an old number.
TEST(OldCommandCodes, TableByRange) {
  struct Range {
    int first, last, shift;  // shift 99: no old code
  };
  const Range ranges[] = {{0, 0, 0},   {1, 1, 99},   {2, 20, -1},  {21, 32, 0},  {33, 47, 1},  {48, 48, 99},
                          {49, 62, 0}, {63, 63, 99}, {64, 64, -1}, {65, 65, 99}, {66, 76, -2}, {77, 218, 99}};
  int covered = 0;
  for (const auto& r : ranges)
    for (int c = r.first; c <= r.last; ++c, ++covered)
      EXPECT_EQ(CH_old_command_code(c), r.shift == 99 ? -1 : c + r.shift) << c;
  // The ranges run from 0 to 218 without a gap, so the count is 219; a code added to the table
  // without a range here fails this check.
  EXPECT_EQ(covered, vak::command::kCount);
  EXPECT_EQ(CH_old_command_code(219), -1);
  EXPECT_EQ(CH_old_command_code(-3), -1);
}

// What CH_write_command does with a code: its status, and the code that
// reaches the peer (none for a refusal).
TEST(WriteCommand, TowardAnOlderPeer) {
  // Two refusals are kept apart: -88 for a code in the table that has no old number, such as 48,
  // and -1 for one outside the table, such as 219.
  struct Case {
    int32_t code;
    int status;
    int32_t sent;  // -1: nothing sent
  };
  const Case cases[] = {
      {23, 0, 23},   {2, 0, 1},     {47, 0, 48},   {64, 0, 63},   {76, 0, 74},    {0, 0, 0},     {1, -88, -1},
      {48, -88, -1}, {63, -88, -1}, {65, -88, -1}, {77, -88, -1}, {218, -88, -1}, {219, -1, -1}, {-1, -1, -1},
  };
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  CHANL_IO* ch = CH_create(CH_SOCKET, 1, &lb.a.fd);
  ASSERT_NE(ch, nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(CH_write_command(ch, c.code), c.status) << c.code;
    // An accepted code waits in the buffer as 4 bytes, while a refused one leaves nothing there.
    // The flush in each round empties the buffer, so the next count starts from zero.
    EXPECT_EQ(so_pending_output(ch->sock), c.sent < 0 ? 0u : 4u) << c.code;
    ASSERT_EQ(CH_flush(ch), 0);
    if (c.sent >= 0) {
      EXPECT_EQ(lb.peer_read(4), (Bytes{uint8_t(c.sent), 0, 0, 0})) << c.code;
    }
  }
  CH_destroy(ch);
}

// With old_peer 0 the writer skips both translation and range check, so even 219 and -5 return 0.
TEST(WriteCommand, TowardACurrentPeerEveryCodeGoesUnchanged) {
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &lb.a.fd);
  ASSERT_NE(ch, nullptr);
  for (int32_t code : {0, 1, 48, 218, 219, -5}) ASSERT_EQ(CH_write_command(ch, code), 0) << code;
  ASSERT_EQ(CH_flush(ch), 0);
  // Six codes of 4 bytes make 24, low byte first; -5 travels as FB FF FF FF.
  EXPECT_EQ(lb.peer_read(24),
            (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 48, 0, 0, 0, 218, 0, 0, 0, 219, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF}));
  // The reader neither translates nor checks the range.
  ASSERT_TRUE(lb.peer_write({0xDB, 0, 0, 0}));
  int32_t code = 0;
  ASSERT_EQ(CH_read_command(ch, &code), 0);
  EXPECT_EQ(code, 219);
  CH_destroy(ch);
}

}  // namespace
