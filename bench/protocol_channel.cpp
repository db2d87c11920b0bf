// The channel over loopback TCP: round trips of a small request and reply,
// the exchange of a fetch (a short request answered by a stream buffer's
// header and block), and the throughput of 60000-byte blob segments (the
// size the blob writers use). An echo thread plays the worker.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "protocol/channel.h"

namespace {

// A connected loopback pair; both ends closed at the end.
struct Pair {
  int client = -1, server = -1;
  Pair() {
    int lst = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lst, 1);
    ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = ::accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(lst);
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Pair() {
    ::close(client);
    ::close(server);
  }
};

// Request: command code, a long and a short string; reply: status and a long.
void BM_SmallRequestReply(benchmark::State& state) {
  Pair p;
  std::thread worker([&] {
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &p.server);
    int32_t code, id;
    char name[64];
    while (CH_read_command(ch, &code) == 0 && code != vak::command::Shutdown) {
      if (CH_read_long(ch, &id) != 0 || CH_read_string(ch, name, sizeof name) != 0) break;
      CH_write_long(ch, 0);
      CH_write_long(ch, id + 1);
      CH_flush(ch);
    }
    CH_destroy(ch);
  });
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &p.client);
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
  CH_write_command(ch, vak::command::Shutdown);
  CH_flush(ch);
  worker.join();
  CH_destroy(ch);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallRequestReply);

// A fetch's exchange: the client asks for the next buffer (a command and a
// long) and reads the answer as SB_send_buffer writes it, a header of five
// longs and a short, then the block of rows. Argument: the block's bytes
// (4100, a small buffer of the test listener's 4096-byte fill threshold;
// 16400; 65000, a whole block of its largest size).
void BM_StreamBufferExchange(benchmark::State& state) {
  const auto bytes = static_cast<int32_t>(state.range(0));
  Pair p;
  std::thread worker([&] {
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &p.server);
    std::vector<uint8_t> block(static_cast<size_t>(bytes), 0x42);
    int32_t code, stream;
    while (CH_read_command(ch, &code) == 0 && code != vak::command::Shutdown) {
      if (CH_read_long(ch, &stream) != 0) break;
      CH_write_long(ch, 0);
      CH_write_long(ch, bytes);
      CH_write_long(ch, 100);
      CH_write_short(ch, -1);
      CH_write_long(ch, 0);
      CH_write_long(ch, 0);
      CH_write_block(ch, block.data(), block.size());
      CH_flush(ch);
    }
    CH_destroy(ch);
  });
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &p.client);
  std::vector<uint8_t> block(static_cast<size_t>(bytes));
  for (auto _ : state) {
    int32_t status = -1, used = 0, rows = 0, last = 0, out_of_band = 0;
    int16_t partial = 0;
    CH_write_command(ch, vak::command::NextBuffer);
    CH_write_long(ch, 1);
    if (CH_read_long(ch, &status) != 0 || CH_read_long(ch, &used) != 0 || CH_read_long(ch, &rows) != 0 ||
        CH_read_short(ch, &partial) != 0 || CH_read_long(ch, &last) != 0 ||
        CH_read_long(ch, &out_of_band) != 0 || used != bytes ||
        CH_read_block(ch, block.data(), block.size()) != 0) {
      state.SkipWithError("channel failed");
      break;
    }
  }
  CH_write_command(ch, vak::command::Shutdown);
  CH_flush(ch);
  worker.join();
  CH_destroy(ch);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StreamBufferExchange)->Arg(4100)->Arg(16400)->Arg(65000);

// One side streams segments; the other reads them into its buffer.
void BM_BlobSegments(benchmark::State& state) {
  constexpr int32_t kSeg = 60000;
  Pair p;
  std::thread reader([&] {
    CHANL_IO* ch = CH_create(CH_SOCKET, 0, &p.server);
    std::vector<uint8_t> buf(kSeg);
    int32_t len, last = 0;
    while (last == 0 && CH_read_blob_seg(ch, buf.data(), buf.size(), &len, &last) == 0) {
    }
    CH_destroy(ch);
  });
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &p.client);
  std::vector<uint8_t> seg(kSeg, 0x42);
  for (auto _ : state) {
    if (CH_write_blob_seg(ch, seg.data(), kSeg, 0) != 0) {
      state.SkipWithError("channel failed");
      break;
    }
  }
  CH_write_blob_seg(ch, nullptr, 0, 1);
  CH_flush(ch);
  reader.join();
  CH_destroy(ch);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSeg));
}
BENCHMARK(BM_BlobSegments);

}  // namespace
