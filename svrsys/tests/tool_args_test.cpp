// The default server of the tools and the client library, and the wiping of
// a password word.
#include "svrsys/tool_args.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string this_host() {
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

TEST(ToolArgs, DefaultServer) {
  const std::string host = this_host();
  ASSERT_FALSE(host.empty());
  struct Case {
    const char* setting;  // null: unset
    std::size_t room;
    std::string expected;
  } cases[] = {
      {"dbhost.example", 64, "dbhost.example"},
      {nullptr, 64, host},
      {"", 64, host},
      // A setting that does not fit is no setting.
      {"a-name-too-long-for-the-room", 16, host.size() < 16 ? host : "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    if (c.setting != nullptr)
      ::setenv("VAKSERVER", c.setting, 1);
    else
      ::unsetenv("VAKSERVER");
    std::string buffer(c.room, '#');
    EXPECT_EQ(VKS_default_server(buffer.data(), buffer.size(), nullptr), 0);
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
  }
  ::unsetenv("VAKSERVER");
  EXPECT_EQ(VKS_default_server(nullptr, 8, nullptr), -1);
}

TEST(ToolArgs, WipesAWord) {
  char word[] = "S3cret";
  VKS_wipe_argument(word);
  EXPECT_STREQ(word, "xxxxxx");
  VKS_wipe_argument(nullptr);
}

}  // namespace
