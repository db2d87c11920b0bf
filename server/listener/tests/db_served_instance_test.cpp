// The instance that scripts/test serves the way scripts/run does (programs
// installed into a home, system tables by the setup tool, the listener
// registered and started through the service control): it runs, answers the
// status request, and no process shows the DBA password in its arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "protocol/handshake.h"
#include "protocol/xdr_instance_records.h"
#include "protocol/xdr_transport.h"
#include "svrsys/service.h"
#include "testing/ports.h"
#include "testing/served_instance.h"

namespace {

namespace fs = std::filesystem;

using Served = vak::testing::ServedInstance;
using vak::testing::served_instance;

TEST(ServedInstance, RunsAnswersStatusAndHidesThePassword) {
  const Served s = served_instance();
  if (s.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
  ASSERT_FALSE(s.service.empty());
  ASSERT_FALSE(s.password.empty());

  ::setenv("VAKKEYSTORE", (fs::path(s.home) / "etc" / "keystore").c_str(), 1);
  vak::service::Status status;
  ASSERT_EQ(vak::service::query(s.service, status), 0);
  EXPECT_EQ(status.state, VKS_SERVICE_RUNNING);
  ::unsetenv("VAKKEYSTORE");

  const int sock = vak::testing::connect_loopback(std::stoi(s.service));
  ASSERT_GE(sock, 0);
  int fd = sock;
  ASSERT_EQ(VKS_portier_command(sock, 500), 0);
  XDR_IO* io = XDR_create(&fd, 1024, 2048);
  ASSERT_NE(io, nullptr);
  char nls[256] = "";
  ASSERT_EQ(XDR_read_string(io, nls, sizeof nls), 0);
  ASSERT_EQ(XDR_write_dynamic_string(io, "none"), 0);
  ASSERT_EQ(XDR_flush(io), 0);
  VK_INSTANCE_STATUS st{};
  EXPECT_EQ(XDR_read_vk_instance_status(io, &st), 0);
  EXPECT_EQ(st.release.release_number, 83002);
  EXPECT_EQ(st.listener_state, 1);
  XDR_destroy(io, 0);
  ::close(sock);

  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    if (!cmdline) continue;
    std::stringstream text;
    text << cmdline.rdbuf();
    EXPECT_EQ(text.str().find(s.password), std::string::npos) << entry.path();
  }
}

}  // namespace
