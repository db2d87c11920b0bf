// The listener handshake: message bytes, framing refusals, connecting, and a
// client/listener open between two processes over loopback.
#include "protocol/handshake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "loopback.h"
#include "svrsys/scrambler.h"
#include "svrsys/status.h"

using vak::test::Fd;
using vak::test::Loopback;
using Bytes = std::vector<uint8_t>;

namespace {

// XDR sends a long as four bytes, highest first. The cast to unsigned keeps the shifts well
// defined for negative values: -1 gives ff ff ff ff, and 83002 (0x1443a) gives 00 01 44 3a.
Bytes be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A listening loopback socket and its port.
struct Listener {
  Fd fd;
  uint16_t port = 0;
  Listener() {
    fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The address is zeroed, so the port asked for is 0 and the kernel picks a free one. That
    // keeps tests from colliding on a fixed port number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // getsockname reads back the port the kernel chose. If one of the three calls fails, port
    // stays 0, which is why tests check it before connecting.
    if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd.fd, 4) == 0 &&
        ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  // One of the two spellings of a port used with VKS_connect_to_portier here, such as "port:5151";
  // ConnectErrors also passes the bare number.
  std::string service() const { return "port:" + std::to_string(port); }
};

}  // namespace

// The administrative request: kind -1, five empty texts, spare 0, the release
// (83001 only for command 606), framed, then the code as one XDR long.
TEST(Handshake, AdministrativeRequestBytes) {
  for (int32_t command : {500, 0, 606}) {
    Loopback lb;
    ASSERT_TRUE(lb.ok());
    ASSERT_EQ(VKS_portier_command(lb.a.fd, command), 0);
    const int32_t release = command == 606 ? 83001 : 83002;
    // The length 32 counts the eight longs from the kind to the release. The command code comes
    // after them, outside the frame, so it is not part of the length.
    const Bytes want = cat({be32(32), be32(-1), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0),
                            be32(release), be32(command)});
    EXPECT_EQ(lb.peer_read(want.size()), want) << command;

    // The listener's side reads the same back.
    Loopback back;
    ASSERT_TRUE(back.peer_write(want));
    req4io r{};
    // Reading the request consumes the length and its 32 bytes and leaves the command code in the
    // stream. VKS_get_admin_command must therefore come second.
    ASSERT_EQ(VKS_retrieve_xdr_request(back.a.fd, &r), 0);
    EXPECT_EQ(r.kind, -1);
    EXPECT_STREQ(r.database, "");
    EXPECT_EQ(r.release, release);
    // A start value that matches none of the commands tried, so a call that returns 0 without
    // storing a code would show.
    int32_t code = -7;
    ASSERT_EQ(VKS_get_admin_command(back.a.fd, &code), 0);
    EXPECT_EQ(code, command);
    VKS_free_req4io(&r);
  }
}

TEST(Handshake, OpenRequestBytes) {
  Loopback lb;
  ASSERT_TRUE(lb.ok());
  char id[] = "app", host[] = "h1", db[] = "gis", user[] = "ann", pw[] = "1234_x";
  req4io r{2, id, host, db, 0, {user, pw}, 83002};
  ASSERT_EQ(VKS_send_xdr_request(lb.a.fd, &r), 0);
  // An XDR text is its length without padding, then its bytes filled with zeros to a multiple of
  // four. "app" is the count 3 and four bytes; "1234_x" is the count 6 and eight bytes.
  const auto str = [](const char* s, Bytes padded) {
    return cat({be32(static_cast<int32_t>(std::strlen(s))), padded});
  };
  // The body is 56 bytes: 4 for the kind, 8 for each of the first three texts, 4 for the spare
  // long, 8 for the user, 12 for the password and 4 for the release. The frame length leaves out
  // its own four bytes, so 60 are read.
  const Bytes body = cat({be32(2), str("app", {'a', 'p', 'p', 0}), str("h1", {'h', '1', 0, 0}),
                          str("gis", {'g', 'i', 's', 0}), be32(0), str("ann", {'a', 'n', 'n', 0}),
                          str("1234_x", {'1', '2', '3', '4', '_', 'x', 0, 0}), be32(83002)});
  EXPECT_EQ(lb.peer_read(4 + body.size()), cat({be32(static_cast<int32_t>(body.size())), body}));

  // A text above 256 bytes cannot be encoded: nothing is sent.
  std::string long_text(257, 'u');
  r.user_info.user = long_text.data();
  EXPECT_EQ(VKS_send_xdr_request(lb.a.fd, &r), vak::VK_INVALID_PARAM_VALUE);
}

TEST(Handshake, RetrieveResult) {
  open_res full{};
  full.status = 0;
  full.worker_pid = 4242;
  full.server_release = 83002;
  full.port = -1;
  full.max_buffer_size = 32768;
  full.connection_type = 1;
  full.channel_kind = 1;
  std::strcpy(full.first_text, "en_US.819^5 vak_test");
  std::strcpy(full.second_text, "KEY");
  {
    Loopback lb;
    ASSERT_TRUE(lb.ok());
    // VKS_send_xdr_result writes what VKS_retrieve_xdr_result reads.
    ASSERT_EQ(VKS_send_xdr_result(lb.b.fd, &full), 0);
    open_res got{};
    ASSERT_EQ(VKS_retrieve_xdr_result(lb.a.fd, &got), 0);
    EXPECT_EQ(got.worker_pid, 4242);
    EXPECT_EQ(got.port, -1);
    EXPECT_STREQ(got.first_text, "en_US.819^5 vak_test");
    EXPECT_STREQ(got.second_text, "KEY");
  }

  // The older form is nine longs, 36 bytes, with no texts. The second long comes back as
  // worker_pid and the seventh as max_buffer_size.
  const Bytes old_ok =
      cat({be32(0), be32(7), be32(0), be32(83002), be32(0), be32(0), be32(100), be32(1), be32(1)});
  // A nonzero first long in the older form comes back as worker_status, while the call itself
  // still returns 0. A caller has to look at the fields as well as at the return code.
  const Bytes old_dbms =
      cat({be32(-51), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0)});
  // Eleven longs, a text of 512 bytes and an empty second text make 564 bytes. That is below the
  // 1068 limit, so the refusal comes from the text and not from the frame length.
  const Bytes text512 = cat({be32(0), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0),
                             be32(0), be32(0), be32(512), Bytes(512, 'a'), be32(0)});
  struct Case {
    const char* name;
    Bytes wire;
    bool close_after;
    int rc;
  };
  // Where a bare length is sent and the peer stays open, the call has to refuse on the length
  // alone; waiting for a body would hang the test. The length 1 is a refusal in itself and maps to
  // VK_NOT_SUPPORTED, unlike the lengths out of range.
  const std::vector<Case> cases = {
      {"older form", cat({be32(36), old_ok}), false, 0},
      {"older form with DBMS error", cat({be32(36), old_dbms}), false, 0},
      {"refusal length 1", be32(1), false, vak::VK_NOT_SUPPORTED},
      {"length above 1068", be32(1069), false, vak::VK_FAILURE},
      {"negative length", be32(-5), false, vak::VK_FAILURE},
      {"length lies about the body", cat({be32(100), Bytes(10, 0)}), true, vak::VK_NET_FAILURE},
      {"short length", Bytes{0, 0}, true, vak::VK_NET_FAILURE},
      {"neither form", cat({be32(8), be32(0), be32(0)}), false, vak::VK_FAILURE},
      {"text without room for its NUL", cat({be32(static_cast<int32_t>(text512.size())), text512}), false,
       vak::VK_FAILURE},
  };
  for (const auto& c : cases) {
    Loopback lb;
    ASSERT_TRUE(lb.ok());
    ASSERT_TRUE(lb.peer_write(c.wire));
    // Closing the peer's end turns the missing bytes into an end of stream. Without it the read
    // would block for the rest of the body.
    if (c.close_after) lb.b.reset();
    open_res got{};
    // Marks that show which fields the call writes: older form success clears both, while the
    // older form with an error leaves both as they were.
    got.dbms_code = 77;
    std::strcpy(got.first_text, "kept");
    EXPECT_EQ(VKS_retrieve_xdr_result(lb.a.fd, &got), c.rc) << c.name;
    if (std::string(c.name) == "older form") {
      EXPECT_EQ(got.worker_pid, 7);
      EXPECT_EQ(got.max_buffer_size, 100);
      EXPECT_EQ(got.worker_status, 0);
      EXPECT_EQ(got.dbms_code, 0);
      EXPECT_STREQ(got.first_text, "");
    } else if (std::string(c.name) == "older form with DBMS error") {
      EXPECT_EQ(got.worker_status, -51);
      EXPECT_EQ(got.dbms_code, 77);  // kept for the caller
      EXPECT_STREQ(got.first_text, "kept");
    }
  }
}

TEST(Handshake, RetrieveRequestRefusesLyingLengths) {
  const Bytes good = cat({be32(-1), be32(0), be32(0), be32(0), be32(0), be32(0), be32(0), be32(83002)});
  // The count 257 is one above the limit and pads to 260, so the body is 268 bytes. All of it is
  // sent and the frame length is true, which leaves the text's own count as the reason to refuse.
  Bytes long_text = cat({be32(2), be32(257), Bytes(260, 'z')});
  struct Case {
    const char* name;
    Bytes wire;
    bool close_after;
    int rc;
  };
  // The bytes for length 513 are all sent, so that case tests the upper limit and not a short
  // read. In the last case a body of 12 bytes claims a text of 400 where four bytes remain.
  const std::vector<Case> cases = {
      {"good", cat({be32(32), good}), false, 0},
      {"length 513", cat({be32(513), Bytes(513, 0)}), false, vak::VK_FAILURE},
      {"huge length", be32(0x7fffffff), false, vak::VK_FAILURE},
      {"length 0", be32(0), false, vak::VK_FAILURE},
      {"short body", cat({be32(32), Bytes(8, 0)}), true, vak::VK_NET_FAILURE},
      {"text above 256", cat({be32(static_cast<int32_t>(long_text.size())), long_text}), false,
       vak::VK_FAILURE},
      {"count beyond the body", cat({be32(12), be32(2), be32(400), be32(0)}), false, vak::VK_FAILURE},
  };
  for (const auto& c : cases) {
    Loopback lb;
    ASSERT_TRUE(lb.ok());
    ASSERT_TRUE(lb.peer_write(c.wire));
    if (c.close_after) lb.b.reset();
    req4io r{};
    EXPECT_EQ(VKS_retrieve_xdr_request(lb.a.fd, &r), c.rc) << c.name;
    if (c.rc != 0) {
      // The free below also runs after a refusal, so a refused request must not leave a pointer to
      // memory already released.
      EXPECT_EQ(r.first_text, nullptr) << c.name;  // nothing left allocated
    }
    VKS_free_req4io(&r);
  }
}

TEST(Handshake, ConnectErrors) {
  Listener open;
  ASSERT_NE(open.port, 0);
  int closed_port;
  {
    // Binding and then releasing a port yields a number that was free a moment ago and has no
    // listener now, so connecting to it is refused.
    Listener gone;
    closed_port = gone.port;
  }
  int sock = -1;
  ASSERT_EQ(VKS_connect_to_portier("127.0.0.1", open.service().c_str(), &sock), 0);
  // The connected socket must carry close-on-exec, so that a program started later does not
  // inherit it. VKS_make_socket_inheritable is the step that gives this up.
  EXPECT_EQ(::fcntl(sock, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(sock);
  EXPECT_EQ(VKS_connect_to_portier("localhost", std::to_string(open.port).c_str(), &sock), 0);
  ::close(sock);

  const std::string closed = "port:" + std::to_string(closed_port);
  EXPECT_EQ(VKS_connect_to_portier("127.0.0.1", closed.c_str(), &sock), vak::VK_NO_LISTENER);
  EXPECT_EQ(VKS_ping_portier("127.0.0.1", closed.c_str()), vak::VK_NO_LISTENER);
  EXPECT_EQ(VKS_connect_to_portier("127.0.0.1", "hB_no_such_service", &sock), vak::VK_SERVICE_UNKNOWN);
  // The .invalid top-level domain is reserved and does not resolve, so this tests a failed name
  // lookup while the service itself is good.
  EXPECT_EQ(VKS_connect_to_portier("no-such-host.invalid", open.service().c_str(), &sock),
            vak::VK_HOST_UNKNOWN);
}

TEST(Handshake, InetAddress) {
  sockaddr_in a{};
  int len = 0;
  // The port is passed in network byte order and stored unchanged; callers convert it with htons.
  // The length returned is the size of a sockaddr_in, 16.
  ASSERT_EQ(VKS_make_inet_socket_addr(htons(5151), "127.0.0.1", &a, &len), 0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(a.sin_port, htons(5151));
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  ::setenv("VAKNOIPTEST", "1", 1);
  // The variable holds for the whole process, so it is removed right after this call, before it
  // can affect the next lookup or another test.
  EXPECT_EQ(VKS_make_inet_socket_addr(htons(1), "127.0.0.1", &a, &len),
            0);  // the name "127.0.0.1" resolves too
  ::unsetenv("VAKNOIPTEST");
  EXPECT_EQ(VKS_make_inet_socket_addr(htons(1), "no-such-host.invalid", &a, &len), vak::VK_HOST_UNKNOWN);
}

TEST(Handshake, MakeSocketInheritable) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  const int before = s;
  // The call replaces the caller's descriptor with a new one lacking close-on-exec and closes the
  // old one. Copies of the old number held elsewhere become stale.
  ASSERT_EQ(VKS_make_socket_inheritable(&s), 0);
  EXPECT_NE(s, before);
  EXPECT_EQ(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(before, F_GETFD), -1);  // the old one is closed
  ::close(s);
  // A number that is not an open descriptor: the call fails and must leave the caller's variable
  // as it was.
  int bad = 100000;
  EXPECT_EQ(VKS_make_socket_inheritable(&bad), vak::VK_NET_FAILURE);
  EXPECT_EQ(bad, 100000);
}

// --- two processes -----------------------------------------------------------

namespace {

constexpr int32_t kMaxTimeDiff = 60;

// A listener's open handshake for one connection, in a child process: the
// release check, reply 1, request 2, the password's stamp against the clock,
// reply 2. The clear password travels back in reply 2's first text so the
// client can see what the listener recovered.
[[noreturn]] void serve_one_open(int listen_fd) {
  const int s = ::accept(listen_fd, nullptr, nullptr);
  if (s < 0) ::_exit(2);
  req4io r{};
  if (VKS_retrieve_xdr_request(s, &r) != 0) ::_exit(3);
  open_res reply{};
  // Both ends are accepted: 80101 and 89999 pass, 80100 and 90000 are refused. A refusal ends the
  // exchange after reply 1, with no second request read.
  if (r.release < 80101 || r.release > 89999) {
    reply.status = vak::VK_NOT_SUPPORTED;
    VKS_send_xdr_result(s, &reply);
    ::_exit(0);
  }
  reply.server_release = 83002;
  std::strcpy(reply.first_text, "C^5 vak_test");
  std::strcpy(reply.second_text, "key");
  if (VKS_send_xdr_result(s, &reply) != 0) ::_exit(4);
  // The release of request 1 is kept because r is freed and filled again by request 2. It selects
  // how the password is unscrambled, so the client must scramble for the release it first
  // announced.
  const int32_t release = r.release;
  VKS_free_req4io(&r);
  if (VKS_retrieve_xdr_request(s, &r) != 0) ::_exit(5);
  // Start from zero, so that reply 1's release and texts do not leak into reply 2.
  reply = open_res{};
  char clear[300];
  int32_t stamp = 0;
  // A negative result is an error code and becomes the reply's status. A positive one brings a
  // stamp that must lie within kMaxTimeDiff of this clock; zero skips the clock test and is
  // accepted.
  const int n = VKS_string_net2mem_by_release(r.user_info.password, release, clear, &stamp);
  if (n < 0) {
    reply.status = n;
  } else if (n > 0 && !vak::scrambler::clock_difference_ok(stamp, std::time(nullptr), kMaxTimeDiff)) {
    reply.status = vak::VK_TIME_DIFFERENCE;
  } else {
    reply.worker_pid = static_cast<int32_t>(::getpid());
    reply.port = -1;
    reply.max_buffer_size = 32768;
    reply.connection_type = 1;
    reply.channel_kind = r.kind == 2 ? 0 : 1;
    std::strcpy(reply.first_text, clear);
  }
  VKS_send_xdr_result(s, &reply);
  VKS_free_req4io(&r);
  ::close(s);
  ::_exit(0);
}

}  // namespace

// The parent plays the client and a forked child the listener. Request 1 carries just the kind and
// the release; names and password follow in request 2, once reply 1 has accepted the release.
TEST(Handshake, OpenBetweenTwoProcesses) {
  struct Case {
    const char* name;
    int32_t release;
    int32_t kind;
    long clock_offset;  // seconds the client's clock is off
    int reply1_status;
    int reply2_status;
  };
  // Where reply 1 refuses, the loop stops before request 2, so the last column is not looked at.
  // The clock offset of -3600 seconds lies far outside the 60 allowed.
  const Case cases[] = {
      {"native records", 83002, 2, 0, 0, 0},
      {"XDR records, older client", 80101, 1, 0, 0, 0},
      {"release too new", 90000, 1, 0, vak::VK_NOT_SUPPORTED, 0},
      {"release too old", 80100, 1, 0, vak::VK_NOT_SUPPORTED, 0},
      {"clock behind", 83002, 1, -3600, 0, vak::VK_TIME_DIFFERENCE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener lst;
    ASSERT_NE(lst.port, 0);
    // The socket is already listening before the fork, so the client can connect even if the child
    // has not reached accept yet; the backlog holds the connection.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) serve_one_open(lst.fd.fd);

    int sock = -1;
    ASSERT_EQ(VKS_connect_to_portier("127.0.0.1", lst.service().c_str(), &sock), 0);
    // The guard takes over the socket, so a failed ASSERT, which returns from the test at once,
    // does not leave it open.
    Fd guard(sock);
    char id[] = "hB test", host[] = "localhost", db[] = "gis", user[] = "ann", empty[] = "";
    req4io r1{c.kind, empty, empty, empty, 0, {empty, empty}, c.release};
    ASSERT_EQ(VKS_send_xdr_request(sock, &r1), 0);
    open_res reply{};
    ASSERT_EQ(VKS_retrieve_xdr_result(sock, &reply), 0);
    EXPECT_EQ(reply.status, c.reply1_status);
    if (c.reply1_status == 0) {
      EXPECT_EQ(reply.server_release, 83002);
      EXPECT_STREQ(reply.second_text, "key");
      const std::string scrambled = vak::scrambler::scramble(
          "s3cret", c.release, static_cast<uint32_t>(std::time(nullptr) + c.clock_offset), 1u,
          vak::scrambler::active_keys());
      // The request takes a writable char pointer, hence a copy that is not const and outlives the
      // send.
      std::string pw = scrambled;
      req4io r2{c.kind, id, host, db, 0, {user, pw.data()}, c.release};
      ASSERT_EQ(VKS_send_xdr_request(sock, &r2), 0);
      reply = open_res{};
      ASSERT_EQ(VKS_retrieve_xdr_result(sock, &reply), 0);
      EXPECT_EQ(reply.status, c.reply2_status);
      if (c.reply2_status == 0) {
        // The child reports its own getpid, which must equal what fork returned here. This shows
        // that the reply came from that process.
        EXPECT_EQ(reply.worker_pid, child);
        EXPECT_EQ(reply.channel_kind, c.kind == 2 ? 0 : 1);
        EXPECT_STREQ(reply.first_text, "s3cret");
      }
    }
    int status = 0;
    // Reaping the child before the next case avoids zombies and brings its exit code: 0 means it
    // got through its side of the exchange.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(Handshake, PingBetweenTwoProcesses) {
  Listener lst;
  ASSERT_NE(lst.port, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int s = ::accept(lst.fd.fd, nullptr, nullptr);
    req4io r{};
    int32_t code = -1;
    // The order of the && chain matters: the framed request must be read before the command code
    // behind it. Both the kind -1 and the code 0 mark a ping.
    const bool ok = s >= 0 && VKS_retrieve_xdr_request(s, &r) == 0 && r.kind == -1 && r.release == 83002 &&
                    VKS_get_admin_command(s, &code) == 0 && code == 0;
    ::_exit(ok ? 0 : 1);
  }
  // The child checks the bytes and exits without sending a reply, so a ping returns 0 without an
  // answer from the listener. What arrived is judged by the child's exit code below.
  EXPECT_EQ(VKS_ping_portier("127.0.0.1", lst.service().c_str()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
