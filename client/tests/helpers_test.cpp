// The tools' helpers: environment copies and a password from standard input.
#include "client/helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(Helpers, CopyEnvironmentVariable) {
  char buf[8];
  ASSERT_EQ(::setenv("VAK_TEST_COPY", "inst_1", 1), 0);
  EXPECT_EQ(VKS_copy_env_var(buf, sizeof buf, "VAK_TEST_COPY"), 0);
  EXPECT_STREQ(buf, "inst_1");
  ASSERT_EQ(::setenv("VAK_TEST_COPY", "too_long_value", 1), 0);
  EXPECT_EQ(VKS_copy_env_var(buf, sizeof buf, "VAK_TEST_COPY"), -66);
  ASSERT_EQ(::unsetenv("VAK_TEST_COPY"), 0);
  EXPECT_EQ(VKS_copy_env_var(buf, sizeof buf, "VAK_TEST_COPY"), -1);
  EXPECT_STREQ(buf, "");
}

// The password as a child reads it from a pipe on its standard input: the
// exit code says whether it read `want` (0), something else (1) or failed (2).
int password_from(const std::string& input, const char* want, size_t size) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    char buf[64];
    if (VKS_get_password(buf, size) != 0) ::_exit(2);
    ::_exit(std::strcmp(buf, want) == 0 ? 0 : 1);
  }
  ::close(p[0]);
  if (::write(p[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
  ::close(p[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Helpers, PasswordIsOneLineOfStandardInput) {
  EXPECT_EQ(password_from("s3cret\nnext line\n", "s3cret", 64), 0);
  EXPECT_EQ(password_from("crlf\r\n", "crlf", 64), 0);
  EXPECT_EQ(password_from("no line end", "no line end", 64), 0);
  EXPECT_EQ(password_from("", "", 64), 2);
  EXPECT_EQ(password_from("much too long\n", "", 8), 2) << "never cut silently";
}

}  // namespace
