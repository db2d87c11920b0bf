// Setting up the memory channels: a worker hosted in a thread of the
// client's process, and a worker process that attaches the shared section
// only when its peer is the client it serves.
#include "protocol/channel_setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// Linking the two channels takes the place of a connection here. The thread answers with the code
// plus the length of the name, 23 + 5 = 28, so the sum shows that both values arrived intact.
TEST(ChannelSetup, AWorkerHostedInAThread) {
  CHANL_IO* client = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  CHANL_IO* worker = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  ASSERT_EQ(CH_CMEM_readjust_chanlsys(worker, client), 0);
  std::thread hosted([&] {
    int32_t code = 0;
    char name[32];
    if (CH_read_command(worker, &code) == 0 && CH_read_string(worker, name, sizeof name) == 0)
      CH_write_long(worker, code + static_cast<int32_t>(std::strlen(name)));
  });
  int32_t answer = 0;
  EXPECT_EQ(CH_write_command(client, 23), 0);
  EXPECT_EQ(CH_write_string(client, "roads"), 0);
  EXPECT_EQ(CH_read_long(client, &answer), 0);
  // The thread works on the worker channel, so it must end before CH_destroy. The checks above are
  // EXPECT because an ASSERT returning early would destroy a joinable std::thread, which
  // terminates the process.
  hosted.join();
  EXPECT_EQ(answer, 28);
  EXPECT_EQ(CH_CMEM_readjust_chanlsys(worker, client), -1) << "linked once";
  CH_destroy(worker);
  CH_destroy(client);
}

TEST(ChannelSetup, TheWorkerAttachesOnlyItsOwnClient) {
  const std::string path = "/tmp/hB_setup_" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int lst = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening starts before the fork, so the client's connect finds the socket whichever process
  // runs first.
  ASSERT_EQ(::listen(lst, 1), 0);
  const pid_t pid = ::fork();
  // The child leaves by _exit on every path and never runs the parent's checks or exit handlers.
  // Status 1 means connecting or section set-up failed, 2 the attach or the write.
  if (pid == 0) {  // the client
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SHM_IO* io = nullptr;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || SHM_client_init(s, &io) != 0)
      ::_exit(1);
    CHANL_IO* ch = CH_create(CH_SHARED_MEMORY, 0, nullptr);
    if (CH_attach_shm(ch, io) != 0 || CH_write_long(ch, 4711) != 0) ::_exit(2);
    CH_destroy(ch);
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  const int s = ::accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
  SHM_IO* io = nullptr;
  ASSERT_EQ(SHM_server_init(s, &io), 0);
  CHANL_IO* ch = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  // A refusal must leave channel and section usable: the next line passes the same pair with the
  // right pid.
  EXPECT_EQ(CH_reset_shared_chanl_io(ch, io, pid + 1), -1) << "another client";
  ASSERT_EQ(CH_reset_shared_chanl_io(ch, io, pid), 0);
  int32_t v = 0;
  EXPECT_EQ(CH_read_long(ch, &v), 0);
  EXPECT_EQ(v, 4711);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  CH_destroy(ch);
  ::close(s);
  ::close(lst);
  ::unlink(path.c_str());
}

}  // namespace
