/*
 * Checks message output through both destinations: a callback that collects lines in a local
 * record through its context pointer, and a log file read back from disk.
 */
#include "svrsys/message.h"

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

// Copies the text because the view need not outlive the call.
void capture(vak::MsgLevel level, std::string_view line, void* context) {
  static_cast<Captured*>(context)->lines.emplace_back(level, std::string(line));
}

TEST(MessageSink, LevelsFilterAndLinesArriveWhole) {
  Captured got;
  VKS_message_set_sink(capture, &got);
  vak::MsgLevel old = VKS_message_set_level(vak::MsgLevel::kWarning);
  VKS_message(vak::MsgLevel::kError, "table %s: %d\n", "roads", -37);
  VKS_message(vak::MsgLevel::kInfo, "dropped");
  // With the closing bar the line is 3001 characters, so any truncation would lose the bar.
  std::string big(3000, 'x');
  VKS_message(vak::MsgLevel::kWarning, "%s|", big.c_str());
  VKS_message_set_level(old);
  // Detached before the assertions, since a failed ASSERT returns at once and the sink would keep
  // pointing at the dead local.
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
  // Neither message carried a newline; the file has one after each.
  EXPECT_EQ(text.str(), "first\nsecond\n");
  EXPECT_EQ(VKS_message_to_file("/nonexistent-dir/x.log"), -1);
  EXPECT_EQ(VKS_message_to_file(nullptr), 0);
  ::unlink(path.c_str());
}

}  // namespace
