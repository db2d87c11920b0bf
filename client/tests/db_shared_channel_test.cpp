// The shared-memory channel (type 4) through a real portierd and a real
// worker: a client that offers it from this machine's loopback gets it and
// is served over it; the same offer from another address of this machine
// gets the handed socket (type 1), whatever host name the client claims.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/stream.h"
#include "portierd_instance.h"
#include "svrsys/status.h"

namespace {

using vak::client_test::Instance;

// This machine's first IPv4 address outside the loopback net, or "".
std::string other_local_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (const ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = "";
    if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

struct SharedOffer {
  SharedOffer() { ::setenv("VAKSHAREDMEMORY", "1", 1); }
  ~SharedOffer() { ::unsetenv("VAKSHAREDMEMORY"); }
};

TEST_F(Instance, ALoopbackClientIsServedOverSharedMemory) {
  SharedOffer offer;
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c), 0)
      << error.status << " " << error.message << " " << error.message2;
  int32_t type = 0, server_id = 0, now = 0;
  ASSERT_EQ(VK_connection_get_connection_type(c, &type), 0);
  EXPECT_EQ(type, 4);
  ASSERT_EQ(VK_connection_get_server_id(c, &server_id), 0);
  EXPECT_GT(server_id, 0);

  RELEASE asked{};
  ASSERT_EQ(VK_connection_query_release(c, &asked), 0);
  EXPECT_EQ(asked.release_number, 83002);
  EXPECT_EQ(VK_connection_get_server_time(c, &now), 0);
  EXPECT_EQ(VK_connection_start_transaction(c), 0);
  EXPECT_EQ(VK_connection_start_transaction(c), -68);
  EXPECT_EQ(VK_connection_rollback_transaction(c), 0);

  // A small fetch: rows of a query read back through a stream.
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c, &s), 0);
  ASSERT_EQ(VK_stream_prepare_sql(s, "SELECT n, 'row ' || n FROM generate_series(1, 3) AS n ORDER BY n"), 0);
  int32_t id = 0;
  char label[21] = "";
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, label, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  std::vector<std::string> read;
  int rc = 0;
  while ((rc = VK_stream_fetch(s)) == 0) read.push_back(std::to_string(id) + ":" + label);
  EXPECT_EQ(rc, -4);
  EXPECT_EQ(read, (std::vector<std::string>{"1:row 1", "2:row 2", "3:row 3"}));
  EXPECT_EQ(VK_stream_free(s), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
}

TEST_F(Instance, AnOfferFromAnotherAddressGetsTheHandedSocket) {
  const std::string address = other_local_address();
  if (address.empty()) GTEST_SKIP() << "this machine has no address outside the loopback net";
  SharedOffer offer;
  // The address is taken as it stands, not looked up by name (it may have
  // no reverse entry).
  ::setenv("VAKNOIPTEST", "1", 1);
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  const int created = VK_connection_create(address.c_str(), service(), "", "vak", password(), &error, &c);
  ::unsetenv("VAKNOIPTEST");
  ASSERT_EQ(created, 0) << error.status << " " << error.message << " " << error.message2;
  int32_t type = 0, now = 0;
  ASSERT_EQ(VK_connection_get_connection_type(c, &type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(VK_connection_get_server_time(c, &now), 0);
  EXPECT_EQ(VK_connection_free(c), 0);
}

}  // namespace
