// Round trips of a small request and reply over the shared-memory channel
// between two processes, beside the same exchange over the loopback socket
// channel (also with a worker process) and over coordinated memory between
// two threads. The worker echoes until the Shutdown command.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "protocol/channel.h"
#include "protocol/shm_io.h"

namespace {

// The worker's loop: command, long and string in; status and long out.
void serve(CHANL_IO* ch) {
  int32_t code, id;
  char name[64];
  // Shutdown or a failed read ends the loop, and with it the worker.
  while (CH_read_command(ch, &code) == 0 && code != vak::command::Shutdown) {
    if (CH_read_long(ch, &id) != 0 || CH_read_string(ch, name, sizeof name) != 0) break;
    CH_write_long(ch, 0);
    CH_write_long(ch, id + 1);
    CH_flush(ch);
  }
}

// The client's loop, timed.
void request(benchmark::State& state, CHANL_IO* ch) {
  // Each request carries the number from the last reply, and serve() adds one, so ids run 0, 1, 2
  // and a round trip cannot start before the previous one has finished.
  int32_t id = 0;
  for (auto _ : state) {
    int32_t status, next;
    CH_write_command(ch, vak::command::LayerGetEnvelope);
    CH_write_long(ch, id);
    CH_write_string(ch, "roads");
    if (CH_read_long(ch, &status) != 0 || CH_read_long(ch, &next) != 0) {
      state.SkipWithError("channel failed");
      break;
    }
    id = next;
  }
  // Sent after a failed iteration too: serve() ends on Shutdown, and the callers then wait for the
  // worker with waitpid or join.
  CH_write_command(ch, vak::command::Shutdown);
  CH_flush(ch);
  state.SetItemsProcessed(state.iterations());
}

void BM_RoundTripSharedMemory(benchmark::State& state) {
  // The process id keeps parallel runs apart; the unlink clears a leftover file, on which bind
  // would fail.
  const std::string path = "/tmp/vak_bench_shm_" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int lst = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Listening starts before the fork, so the child's connect finds the socket even if it runs
  // before the parent reaches accept4.
  if (::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lst, 1) != 0) {
    state.SkipWithError("no Unix socket");
    return;
  }
  // The process that listens accepts: a socket's peer credentials name the
  // process that connected, and for the connecting side the one that listened.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SHM_IO* io = nullptr;
    // _exit skips the exit handlers and stdio buffers that fork copied from the parent, so nothing
    // runs or prints twice.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || shm_accept(s, &io) != 0) ::_exit(1);
    CHANL_IO* ch = CH_create(CH_SHARED_MEMORY, 0, nullptr);
    CH_attach_shm(ch, io);
    serve(ch);
    CH_destroy(ch);
    ::_exit(0);
  }
  const int s = ::accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
  SHM_IO* io = nullptr;
  CHANL_IO* ch = nullptr;
  if (s >= 0 && shm_offer(s, &io) == 0) {
    ch = CH_create(CH_SHARED_MEMORY, 0, nullptr);
    CH_attach_shm(ch, io);
    request(state, ch);
  } else {
    // Without a channel no Shutdown is sent, so the child is killed; otherwise the waitpid below
    // could block.
    state.SkipWithError("no shared-memory channel");
    ::kill(pid, SIGKILL);
  }
  CH_destroy(ch);
  ::waitpid(pid, nullptr, 0);
  if (s >= 0) ::close(s);
  ::close(lst);
  ::unlink(path.c_str());
}
// Wall time, since the worker's share of a round trip runs in another process and does not show in
// this thread's CPU time.
BENCHMARK(BM_RoundTripSharedMemory)->UseRealTime();

void BM_RoundTripLoopbackSocket(benchmark::State& state) {
  const int lst = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in a is still zero, so bind picks a free one and getsockname writes it back into a,
  // where the parent's connect reads it.
  socklen_t len = sizeof a;
  ::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lst, 1);
  ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int s = ::accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
    // TCP_NODELAY, set on both ends, stops small writes from waiting for the acknowledgement of
    // earlier ones.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &s);
    serve(ch);
    CH_destroy(ch);
    ::_exit(0);
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &s);
    request(state, ch);
    CH_destroy(ch);
  } else {
    state.SkipWithError("no loopback connection");
    ::kill(pid, SIGKILL);
  }
  ::waitpid(pid, nullptr, 0);
  ::close(s);
  ::close(lst);
}
BENCHMARK(BM_RoundTripLoopbackSocket)->UseRealTime();

void BM_RoundTripCoordinatedMemory(benchmark::State& state) {
  CHANL_IO* worker_end = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  CHANL_IO* client_end = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  if (CH_cmem_link(worker_end, client_end) != 0) {
    state.SkipWithError("no memory channel");
  } else {
    // The ends are linked before the thread starts. request() finishes with Shutdown, which lets
    // join return, and the ends may be destroyed only after the join, as the worker uses
    // worker_end until then.
    std::thread worker([&] { serve(worker_end); });
    request(state, client_end);
    worker.join();
  }
  CH_destroy(client_end);
  CH_destroy(worker_end);
}
BENCHMARK(BM_RoundTripCoordinatedMemory)->UseRealTime();

}  // namespace
