/*
 * Checks the path of a message from the reporting calls to where it ends up: a callback sink that
 * collects levels and texts, or a log file. The sink and the level stay in force between calls, so
 * a test that changes them puts them back before it looks at what it collected.
 */
#include "svrsys/message.h"

#include "svrsys/bitmap.h"
#include "svrsys/debug.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Captured {
  std::vector<std::pair<vak::MsgLevel, std::string>> lines;
};

// The context is the Captured given when the sink was set. The line arrives as a view, so the text
// is copied into a string that outlives the call.
void capture(vak::MsgLevel level, std::string_view line, void* context) {
  static_cast<Captured*>(context)->lines.emplace_back(level, std::string(line));
}

TEST(MessageSink, LevelsFilterAndLinesArriveWhole) {
  Captured got;
  VKS_message_set_sink(capture, &got);
  vak::MsgLevel old = VKS_message_set_level(vak::MsgLevel::kWarning);
  VKS_message(vak::MsgLevel::kError, "table %s: %d\n", "roads", -37);
  VKS_message(vak::MsgLevel::kInfo, "dropped");
  std::string big(3000, 'x');
  // 3000 characters and a closing bar: the bar shows that the tail of a long line was not cut off.
  VKS_message(vak::MsgLevel::kWarning, "%s|", big.c_str());
  VKS_message_set_level(old);
  // The sink points at a local variable, so it must be gone before the test returns, and a failed
  // ASSERT returns at once.
  VKS_message_set_sink(nullptr, nullptr);
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0].second, "table roads: -37");
  EXPECT_EQ(got.lines[1].second, big + "|");
}

TEST(MessageSink, FileIsPrivateAndAppended) {
  std::string path = ::testing::TempDir() + "message_test.log";
  ::unlink(path.c_str());
  ASSERT_EQ(VKS_message_to_file(path.c_str()), 0);
  VKS_message(vak::MsgLevel::kError, "first");
  VKS_message(vak::MsgLevel::kError, "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first\nsecond\n");
  EXPECT_EQ(VKS_message_to_file("/nonexistent-dir/x.log"), -1);
  EXPECT_EQ(VKS_message_to_file(nullptr), 0);
  ::unlink(path.c_str());
}

// The libraries report through the sink, never straight to standard error: a
// program that points the sink elsewhere gets their errors and warnings there.
TEST(MessageSink, LibraryReportsReachTheSink) {
  Captured got;
  VKS_message_set_sink(capture, &got);
  VKS_BITMAP* set = VKS_Bitmap_Create(8, 0);
  ASSERT_NE(set, nullptr);
  // Eight bits are numbered 0 to 7, so bit 8 is the first one outside. It reads as 0, and the
  // refusal becomes the first captured line.
  EXPECT_EQ(VKS_Bitmap_Test(set, 8), 0u);
  VKS_Bitmap_Destroy(set);
  testing::internal::CaptureStderr();
  VKS_message(vak::MsgLevel::kWarning, "marker");
  const std::string direct = testing::internal::GetCapturedStderr();
  VKS_message_set_sink(nullptr, nullptr);
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0].first, vak::MsgLevel::kError);
  EXPECT_EQ(got.lines[0].second, "Bitmap range exceeded: testing bit 8 out of 8");
  EXPECT_EQ(got.lines[1].second, "marker");
  EXPECT_EQ(direct, "");  // nothing went to standard error
}

// Verbose-mode diagnostics for standard error arrive as debug lines.
TEST(MessageSink, VerboseDiagnosticsReachTheSink) {
  Captured got;
  VKS_message_set_sink(capture, &got);
  // The level has to let debug lines through, or the filter would drop them before the sink.
  const vak::MsgLevel old = VKS_message_set_level(vak::MsgLevel::kDebug);
  ::setenv("VAKVERBOSE", "1", 1);
  EXPECT_EQ(VKS_print_debug(stderr, "fetch %d rows\n", 100), 0);
  ::unsetenv("VAKVERBOSE");
  EXPECT_EQ(VKS_print_debug(stderr, "quiet\n"), 0);
  VKS_message_set_level(old);
  VKS_message_set_sink(nullptr, nullptr);
  ASSERT_EQ(got.lines.size(), 1u);
  EXPECT_EQ(got.lines[0].first, vak::MsgLevel::kDebug);
  EXPECT_EQ(got.lines[0].second, "fetch 100 rows");
}

}  // namespace
