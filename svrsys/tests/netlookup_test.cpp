/*
 * Checks service and host lookups against answers that need no outside server: ports written into
 * the service name itself, and the loopback address. Service answers land in the caller's record,
 * host answers in a record that belongs to the calling thread.
 */
#include "svrsys/netlookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

TEST(NetLookup, ServiceNamesAndPorts) {
  servent record{};
  struct Case {
    const char* name;
    int port;  // 0: no answer expected from the caller's record
  } cases[] = {{"PORT:5151", 5151}, {"port:80", 80}, {"5151", 5151}};
  for (const auto& c : cases) {
    servent* s = VKS_GetServByName(c.name, "tcp", &record, nullptr);
    ASSERT_EQ(s, &record) << c.name;
    // s_port is in network byte order, so it is turned round before it is compared with 5151 or
    // 80.
    EXPECT_EQ(ntohs(static_cast<uint16_t>(s->s_port)), c.port) << c.name;
    EXPECT_STREQ(s->s_name, c.name);
    EXPECT_EQ(s->s_aliases[0], nullptr);
  }
  // "port:0" and "port:" go to the system's database, which does not know them.
  EXPECT_EQ(VKS_GetServByName("port:0", "tcp", &record, nullptr), nullptr);
  EXPECT_EQ(VKS_GetServByName("port:", "tcp", &record, nullptr), nullptr);
  EXPECT_EQ(VKS_GetServByName("abc_no_such_service", "tcp", &record, nullptr), nullptr);
}

TEST(NetLookup, LoopbackHost) {
  hostent* host = VKS_GetHostByName("localhost", nullptr, 0);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(host->h_addr_list[0], nullptr);
  in_addr loopback{};
  inet_pton(AF_INET, "127.0.0.1", &loopback);
  bool has_loopback = false;
  // The list ends with a null pointer, and the loopback address may stand anywhere in it.
  for (char** a = host->h_addr_list; *a; ++a) has_loopback |= std::memcmp(*a, &loopback, 4) == 0;
  EXPECT_TRUE(has_loopback);
  EXPECT_EQ(VKS_GetHostByName("no-such-host.invalid", nullptr, 0), nullptr);

  // Each thread has its own record.
  hostent* other = nullptr;
  // The join comes before the comparison, and only the addresses are compared: the record is not
  // read once its thread has ended.
  std::thread([&] { other = VKS_GetHostByName("localhost", nullptr, 0); }).join();
  EXPECT_NE(other, host);

  hostent* reverse = VKS_GetHostByAddr(&loopback, nullptr, 0);
  if (reverse != nullptr) {  // depends on the machine's hosts file
    EXPECT_EQ(reverse->h_addrtype, AF_INET);
    EXPECT_EQ(std::memcmp(reverse->h_addr_list[0], &loopback, 4), 0);
  }
}
