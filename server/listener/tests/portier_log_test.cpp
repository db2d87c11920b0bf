// The listener's log lines: printf into a string cut at a limit, and the
// line portier_log writes for a message past its limit.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "listener/portier.h"

namespace {

using vak::portier::format_cut;

std::string cut(std::size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string cut(std::size_t limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_cut(limit, format, args);
  va_end(args);
  return text;
}

TEST(FormatCut, KeepsAtMostTheLimitsBytes) {
  struct Case {
    std::size_t limit;
    const char* word;
    int number;
    std::string expected;
  };
  const std::vector<Case> cases{
      {20, "peer", 7, "peer 7"},  // shorter: as printf writes it
      {6, "peer", 7, "peer 7"},   // exactly the limit
      {5, "peer", 17, "peer "},   // longer: cut at the limit
      {0, "peer", 7, ""},         // no room at all
      {511, "", -2147483647 - 1, " -2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.limit, "%s %d", c.word, c.number), c.expected) << c.limit;
}

// A message past the log's limit is cut to 2,047 bytes; the line is the
// 24-character time, " - ", the message and a newline, in one write.
TEST(PortierLog, ALongMessageIsCutToTheLogsLimitInOneLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int kept = vak::portier::state().log_fd;
  vak::portier::state().log_fd = fds[1];
  const std::string message(3000, 'x');
  vak::portier::portier_log("%s", message.c_str());
  vak::portier::portier_log("short %d", 42);
  vak::portier::state().log_fd = kept;
  ::close(fds[1]);
  std::string written;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    written.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);

  ASSERT_EQ(vak::portier::kLogMessageLimit, 2047u);
  const std::size_t first_end = written.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = written.substr(0, first_end);
  ASSERT_GT(first.size(), 27u);
  EXPECT_EQ(first.substr(24, 3), " - ");
  EXPECT_EQ(first.substr(27), std::string(2047, 'x'));
  const std::string second = written.substr(first_end + 1);
  ASSERT_GT(second.size(), 27u);
  EXPECT_EQ(second.substr(24), " - short 42\n");
}

}  // namespace
