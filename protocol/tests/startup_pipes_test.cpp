// The start-up pipes: value bytes, refusals, and the listener/worker exchange
// of the 29 start-up values between two processes over the instance's FIFOs.
#include "protocol/startup_pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "svrsys/subprograms.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A private FIFO held open for reading and writing, as the listener holds its
// start-up pipes.
struct Fifo {
  std::string path;
  int fd = -1;
  explicit Fifo(const std::string& name) : path("/tmp/hB_" + name + "_" + std::to_string(::getpid())) {
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) == 0) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Fifo() {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
  Bytes take(size_t n) const {
    Bytes b(n);
    return ::read(fd, b.data(), n) == static_cast<ssize_t>(n) ? b : Bytes{};
  }
  void put(const Bytes& b) const {
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  bool empty() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
};

// The 29 start-up values in their order: strings, longs and two shorts.
using Value = std::variant<std::string, int32_t, int16_t>;
std::vector<Value> startup_values() {
  return {std::string("null=password"),
          int32_t{1},
          int32_t{0},
          int32_t{16384},
          int32_t{32768},
          int32_t{200},
          int32_t{10},
          std::string("/srv/vak"),
          std::string("UNUSED"),
          std::string("/tmp"),
          int32_t{1000000},
          int32_t{1000000},
          int32_t{102400},
          int32_t{1000},
          int32_t{512},
          int32_t{500},
          int32_t{25},
          int32_t{3},
          int32_t{400000},
          int32_t{50000},
          int32_t{30000},
          int32_t{100},
          int32_t{550000},
          int32_t{4711},
          int32_t{-1},
          std::string("vakdb"),
          int16_t{1},
          int16_t{0},
          int32_t{-302}};
}

// The worker's side of the exchange: reads every value, compares it, answers
// 0, port -1, 0, its pid and "null=user"; or the number of the first value
// that did not arrive as sent.
int worker_exchange(const char* to_server, const char* to_client) {
  int wr = -1, rd = -1;
  if (LO_open_client(to_server, to_client, &wr, &rd) != 0) return 1;
  int32_t bad = 0, number = 0;
  for (const Value& v : startup_values()) {
    ++number;
    bool ok = false;
    if (const auto* s = std::get_if<std::string>(&v)) {
      char buffer[512];
      ok = LO_read_string(rd, buffer) == 0 && *s == buffer;
    } else if (const auto* l = std::get_if<int32_t>(&v)) {
      int32_t got = 0;
      ok = LO_read_long(rd, &got) == 0 && got == *l;
    } else {
      int16_t got = 0;
      ok = LO_read_short(rd, &got) == 0 && got == std::get<int16_t>(v);
    }
    if (!ok && bad == 0) bad = number;
  }
  if (bad != 0) {
    LO_write_long(wr, -bad);
  } else {
    LO_write_long(wr, 0);
    LO_write_long(wr, -1);
    LO_write_long(wr, 0);
    LO_write_long(wr, static_cast<int32_t>(::getpid()));
    LO_write_string(wr, "null=user");
  }
  LO_close(rd);
  LO_close(wr);
  return 0;
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t pos = 0; pos < all.size();) {
    const size_t end = all.find('\0', pos);
    args.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

}  // namespace

TEST(StartupPipes, ValueBytes) {
  Fifo f("values");
  ASSERT_GE(f.fd, 0);
  ASSERT_EQ(LO_write_long(f.fd, 0x01020304), 0);
  EXPECT_EQ(f.take(4), (Bytes{4, 3, 2, 1}));
  ASSERT_EQ(LO_write_short(f.fd, -2), 0);
  EXPECT_EQ(f.take(2), (Bytes{0xFE, 0xFF}));
  ASSERT_EQ(LO_write_string(f.fd, "ab"), 0);
  EXPECT_EQ(f.take(6), (Bytes{2, 0, 0, 0, 'a', 'b'}));
  // The empty text cannot be sent and writes nothing.
  EXPECT_EQ(LO_write_string(f.fd, ""), -1);
  EXPECT_TRUE(f.empty());

  // A string read back is terminated although no terminator travelled.
  f.put({3, 0, 0, 0, 'x', 'y', 'z'});
  char buffer[512];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(LO_read_string(f.fd, buffer), 0);
  EXPECT_STREQ(buffer, "xyz");
  int16_t s = 0;
  f.put({0x34, 0x12});
  ASSERT_EQ(LO_read_short(f.fd, &s), 0);
  EXPECT_EQ(s, 0x1234);
}

TEST(StartupPipes, StringRefusals) {
  Fifo f("strings");
  ASSERT_GE(f.fd, 0);
  char buffer[512];
  f.put({0, 0, 0, 0});  // length 0
  EXPECT_EQ(LO_read_string(f.fd, buffer), -1);
  f.put({0x00, 0x02, 0, 0});  // 512: no room for the NUL in 512 bytes
  EXPECT_EQ(LO_read_string(f.fd, buffer), -1);
  f.put({0xFF, 0xFF, 0xFF, 0xFF});  // negative
  EXPECT_EQ(LO_read_string(f.fd, buffer), -1);
  char small[4];
  f.put({4, 0, 0, 0});
  EXPECT_EQ(LO_read_string_n(f.fd, small, sizeof small), -1);
  // What the refusals left behind is discarded at disconnect.
  EXPECT_EQ(LO_disconnect(f.fd), 1);
  EXPECT_TRUE(f.empty());
}

TEST(StartupPipes, ShortReadIsAFailure) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const uint8_t two[2] = {1, 2};
  ASSERT_EQ(::write(p[1], two, 2), 2);
  ::close(p[1]);  // the writer is gone after two bytes
  int32_t v = 0;
  EXPECT_EQ(LO_read_long(p[0], &v), -1);
  ::close(p[0]);
  EXPECT_EQ(LO_wait_for_client(-1, 0, 0), -1);
}

TEST(StartupPipes, ClientRefusesWhatIsNoFifo) {
  const std::string file = "/tmp/hB_not_a_fifo_" + std::to_string(::getpid());
  std::ofstream(file) << "x";
  Fifo f("client");
  int wr = -1, rd = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(LO_open_client(f.path.c_str(), file.c_str(), &wr, &rd), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error waiting for read pipe"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LO_open_client(file.c_str(), f.path.c_str(), &wr, &rd), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("error waiting for write pipe"), std::string::npos);
  std::remove(file.c_str());
  EXPECT_EQ(LO_open_server(f.fd, f.fd), 0);
  EXPECT_EQ(LO_open_server(f.fd, 0 /* not a FIFO here */), -1);
}

// Runs as the worker when the listener test starts this binary again.
TEST(StartupPipesWorker, DISABLED_Exchange) {
  const auto args = own_command_line();
  ASSERT_GE(args.size(), 3u);
  // The pipe names are the last two arguments: client-to-server, then
  // server-to-client.
  std::exit(worker_exchange(args[args.size() - 2].c_str(), args[args.size() - 1].c_str()));
}

TEST(StartupPipes, TwentyNineValuesBetweenTwoProcesses) {
  const std::string run = "/tmp/hB_run_" + std::to_string(::getpid());
  const std::string service = "hBpipes" + std::to_string(::getpid());
  ASSERT_EQ(::unsetenv("VAKHOME"), 0);
  ASSERT_EQ(SubPrograms_Initialize(run.c_str(), service.c_str(), nullptr), 0);
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string self = own_command_line().front();
  int in = -1, out = -1;
  const std::vector<std::string> worker_args = {"--gtest_filter=StartupPipesWorker.DISABLED_Exchange",
                                                "--gtest_also_run_disabled_tests"};
  const int pid = SubPrograms_StartProgramArgv(0, 0, "/proc/self/exe", &in, &out, worker_args);
  ASSERT_GT(pid, 0) << self;
  ASSERT_EQ(LO_open_server(out, in), 0);
  for (const Value& v : startup_values()) {
    if (const auto* s = std::get_if<std::string>(&v)) {
      ASSERT_EQ(LO_write_string(out, s->c_str()), 0);
    } else if (const auto* l = std::get_if<int32_t>(&v)) {
      ASSERT_EQ(LO_write_long(out, *l), 0);
    } else {
      ASSERT_EQ(LO_write_short(out, std::get<int16_t>(v)), 0);
    }
  }
  ASSERT_EQ(LO_wait_for_client(in, pid, 60), 1);
  int32_t status = -1, port = 0, second = -1, worker_pid = 0;
  char user[512];
  ASSERT_EQ(LO_read_long(in, &status), 0);
  ASSERT_EQ(status, 0) << "the worker saw value " << -status << " differ";
  ASSERT_EQ(LO_read_long(in, &port), 0);
  ASSERT_EQ(LO_read_long(in, &second), 0);
  ASSERT_EQ(LO_read_long(in, &worker_pid), 0);
  ASSERT_EQ(LO_read_string(in, user), 0);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(worker_pid, pid);
  EXPECT_STREQ(user, "null=user");
  EXPECT_EQ(LO_disconnect(out), 1);
  EXPECT_EQ(LO_disconnect(in), 1);

  // A worker that ends without answering: the wait reports it instead of
  // leaving the listener blocked, and the values it never read are discarded.
  const int dead = SubPrograms_StartProgramArgv(0, 0, "/bin/false", &in, &out, {});
  ASSERT_GT(dead, 0);
  ASSERT_EQ(LO_write_string(out, "null=password"), 0);
  ASSERT_EQ(LO_write_long(out, 1), 0);
  EXPECT_EQ(LO_wait_for_client(in, dead, 60), 0);
  EXPECT_EQ(LO_disconnect(out), 1);
  EXPECT_EQ(LO_disconnect(in), 1);
  pollfd p{out, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);

  SubPrograms_End();
  ::rmdir(run.c_str());
}

namespace {

void write_values(int out) {
  for (const Value& v : startup_values()) {
    if (const auto* s = std::get_if<std::string>(&v)) {
      ASSERT_EQ(LO_write_string(out, s->c_str()), 0);
    } else if (const auto* l = std::get_if<int32_t>(&v)) {
      ASSERT_EQ(LO_write_long(out, *l), 0);
    } else {
      ASSERT_EQ(LO_write_short(out, std::get<int16_t>(v)), 0);
    }
  }
}

// A worker made of a shell line; its last three arguments are the stop
// semaphore, the pipe to the listener ($2) and the pipe from it ($3).
int start_shell_worker(const char* line, int* in, int* out) {
  return SubPrograms_StartProgramArgv(0, 0, "/bin/sh", in, out, {"-c", line, "sh"});
}

}  // namespace

// Workers start one after another on the instance's one pair of pipes: what a
// worker that died half-way leaves in them never shifts the next worker's
// values or answer, and a half-written answer fails the listener's read
// instead of blocking it for ever.
TEST(StartupPipes, AWorkerThatDiesHalfWayDisturbsNotTheNext) {
  const std::string run = "/tmp/hB_run2_" + std::to_string(::getpid());
  const std::string service = "hBhalf" + std::to_string(::getpid());
  ASSERT_EQ(::unsetenv("VAKHOME"), 0);
  ASSERT_EQ(SubPrograms_Initialize(run.c_str(), service.c_str(), nullptr), 0);
  int in = -1, out = -1;

  // Reads 20 bytes of its values and dies.
  const int reader = start_shell_worker("head -c 20 \"$3\" > /dev/null", &in, &out);
  ASSERT_GT(reader, 0);
  write_values(out);
  EXPECT_EQ(LO_wait_for_client(in, reader, 60), 0);
  EXPECT_EQ(LO_disconnect(out), 1);
  EXPECT_EQ(LO_disconnect(in), 1);

  // Answers a status and half of the next long, and dies.
  const int writer = start_shell_worker("printf '\\000\\000\\000\\000\\001\\002' > \"$2\"", &in, &out);
  ASSERT_GT(writer, 0);
  write_values(out);
  ASSERT_EQ(LO_wait_for_client(in, writer, 60), 1);
  int32_t status = -1, port = 0;
  EXPECT_EQ(LO_read_long(in, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(LO_read_long(in, &port), -1) << "half a value from a dead worker";
  EXPECT_EQ(LO_disconnect(out), 1);
  EXPECT_EQ(LO_disconnect(in), 1);

  // The next worker gets every value as sent, and its answer is read whole.
  const int good = SubPrograms_StartProgramArgv(
      0, 0, "/proc/self/exe", &in, &out,
      {"--gtest_filter=StartupPipesWorker.DISABLED_Exchange", "--gtest_also_run_disabled_tests"});
  ASSERT_GT(good, 0);
  write_values(out);
  ASSERT_EQ(LO_wait_for_client(in, good, 60), 1);
  int32_t second = -1, worker_pid = 0;
  char user[512];
  ASSERT_EQ(LO_read_long(in, &status), 0);
  EXPECT_EQ(status, 0) << "the worker saw value " << -status << " differ";
  ASSERT_EQ(LO_read_long(in, &port), 0);
  ASSERT_EQ(LO_read_long(in, &second), 0);
  ASSERT_EQ(LO_read_long(in, &worker_pid), 0);
  ASSERT_EQ(LO_read_string(in, user), 0);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(worker_pid, good);
  EXPECT_STREQ(user, "null=user");
  EXPECT_EQ(LO_disconnect(out), 1);
  EXPECT_EQ(LO_disconnect(in), 1);

  SubPrograms_End();
  ::rmdir(run.c_str());
}
