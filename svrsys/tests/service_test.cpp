/*
 * Runs the service calls end to end: a real child program is registered in a throwaway key store,
 * started, paused, stopped, killed and deleted, and its state is read back after each step. The
 * fixture gives a test its own store, home and service name, so create() has to come before a
 * start can succeed. Control reaches the child through its arguments, a descriptor, signals and
 * VAK_TEST_SERVICE_MODE; evidence comes back through the home's "received" file, /proc, the pid
 * file and the reported status. The remaining tests call the status file, the polling interval and
 * the password reader directly in the test process.
 */
#include "svrsys/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "svrsys/keystore.h"
#include "svrsys/scrambler.h"

namespace {

namespace fs = std::filesystem;
namespace ks = vak::keystore;

// Reads to the end of the stream instead of asking for a size, which suits /proc files, whose
// reported size is 0. Binary data with embedded NULs is kept whole, and a file that cannot be
// opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The buffer starts as "unchanged" so that a query which succeeds without writing a text can be
// told from one that names a state; a failed query gives "<failed>".
std::string state_of(const std::string& service) {
  char text[32] = "unchanged";
  if (VKS_QueryServiceStatus(service.c_str(), text, sizeof text) != 0) return "<failed>";
  return text;
}

// Waits (bounded) until the service reports `wanted`.
bool wait_for_state(const std::string& service, const std::string& wanted) {
  // 500 tries 10 ms apart give the service about five seconds before the test fails.
  for (int i = 0; i < 500; ++i) {
    if (state_of(service) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Fixture for one registered service. Its store, home and name are fresh for each test, and
// TearDown ends a child that a failed assertion left behind before the folder is removed.
class Service : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vak_service_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    home_ = dir_ / "home";
    fs::create_directories(home_);
    ASSERT_EQ(VKS_keystore_set_root((dir_ / "store").c_str()), 0);
    // The pid separates test processes running at once, the counter separates tests within one
    // process.
    name_ = "svc" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
    unsetenv("VAK_TEST_SERVICE_MODE");
  }
  void TearDown() override {
    // A service a failed test left running is ended.
    vak::service::Status status;
    // The pid check matters: kill with pid 0 would signal the test's own process group.
    if (vak::service::query(name_, status) == 0 && status.pid > 0) kill(status.pid, SIGKILL);
    VKS_keystore_set_root(nullptr);
    unsetenv("VAK_TEST_SERVICE_MODE");
    fs::remove_all(dir_);
  }

  // Hands back the result code instead of asserting on it, so tests can also expect a refusal such
  // as EEXIST for a second registration.
  int create(const char* account = nullptr) {
    return VKS_CreateService(name_.c_str(), "Test service", VAK_TEST_SERVICE_PROGRAM, nullptr, account,
                             nullptr);
  }

  fs::path dir_;
  fs::path home_;
  std::string name_;
  // Static because googletest builds a new fixture object for each test; a plain member would
  // start from 0 every time.
  static inline int counter_ = 0;
};

}  // namespace

TEST_F(Service, CreateRecordsTheServiceAndItsEventSource) {
  ASSERT_EQ(create(), 0);
  std::vector<ks::Value> record;
  ASSERT_EQ(ks::read_key({ks::Area::services, name_}, record), 0);
  // Text values are stored with their terminating NUL, so the expected data carries one too.
  EXPECT_EQ(ks::find_value(record, "ImagePath")->data, std::string(VAK_TEST_SERVICE_PROGRAM) + '\0');
  // The length 4 is given because the literal holds NULs; without it the string would end after
  // the first byte. The number 2 is stored low byte first.
  EXPECT_EQ(ks::find_value(record, "Start")->data, std::string("\x02\0\0\0", 4));  // automatic
  EXPECT_EQ(ks::find_value(record, "ObjectName")->data, std::string(1, '\0'));
  std::vector<ks::Value> source;
  ASSERT_EQ(ks::read_key({ks::Area::eventlog, name_}, source), 0);
  EXPECT_EQ(state_of(name_), "SERVICE_STOPPED");

  EXPECT_EQ(create(), EEXIST);
  EXPECT_EQ(VKS_CreateService(name_.c_str(), "d", "relative/prog", nullptr, nullptr, nullptr), EINVAL);
  EXPECT_EQ(VKS_CreateService("../x", "d", VAK_TEST_SERVICE_PROGRAM, nullptr, nullptr, nullptr), EINVAL);

  // An account without a backslash names a local account; dependencies are
  // kept as a list.
  const std::string other = name_ + "b";
  // The literal's own terminator follows the last "\0", so the dependency list ends in an empty
  // string: 5 bytes for dep1, 5 for dep2 and 1 more make the 11 expected below.
  ASSERT_EQ(
      VKS_CreateService(other.c_str(), "d", VAK_TEST_SERVICE_PROGRAM, "dep1\0dep2\0", "someone", "secret"),
      0);
  ASSERT_EQ(ks::read_key({ks::Area::services, other}, record), 0);
  EXPECT_EQ(ks::find_value(record, "ObjectName")->data, std::string(".\\someone") + '\0');
  EXPECT_EQ(ks::find_value(record, "DependOnService")->data, std::string("dep1\0dep2\0\0", 11));
  // The account's password is not kept anywhere in the store.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "store")) {
    if (entry.is_regular_file()) {
      // Searches for the password "secret" written as hex digits: s is 73, e is 65, c is 63, r is
      // 72, t is 74.
      EXPECT_EQ(read_file(entry.path()).find("736563726574"), std::string::npos);
    }
  }
  // Starting it under another account is refused.
  EXPECT_EQ(VKS_start_service(nullptr, other.c_str(), nullptr, nullptr), EPERM);
}

TEST_F(Service, StartHandsThePasswordOverADescriptorAndStopEndsIt) {
  ASSERT_EQ(create(), 0);
  const char* password = "dba-Secret";
  ASSERT_EQ(VKS_start_service(nullptr, name_.c_str(), home_.c_str(), password), 0);
  // Read once without waiting: a start that returns 0 must already have seen the service running.
  EXPECT_EQ(state_of(name_), "SERVICE_RUNNING");

  vak::service::Status status;
  ASSERT_EQ(vak::service::query(name_, status), 0);
  ASSERT_GT(status.pid, 0);
  const fs::path pid_file = vak::service::pid_file_path(name_);
  struct stat st {};
  ASSERT_EQ(stat(pid_file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: owner read and write, nobody
  // else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The arguments: home, the descriptor; the scrambled password arrived on
  // it and unscrambles (release 83002) to the password.
  std::istringstream received(read_file(home_ / "received"));
  std::string home_arg, password_arg, scrambled_hex, scrambled;
  std::getline(received, home_arg);
  std::getline(received, password_arg);
  std::getline(received, scrambled_hex);
  ASSERT_EQ(scrambled_hex.size() % 2, 0u) << scrambled_hex;
  // Two hex digits make one byte, so "5c" becomes 92. The even length asserted above keeps substr
  // from ending on half a byte.
  for (size_t i = 0; i < scrambled_hex.size(); i += 2)
    scrambled += static_cast<char>(std::stoi(scrambled_hex.substr(i, 2), nullptr, 16));
  EXPECT_EQ(home_arg, home_.string());
  EXPECT_EQ(password_arg, "fd:3");
  char clear[64] = {};
  int32_t stamp = 0;
  // The return value is the password's length, 10 for "dba-Secret". Passing c_str() works because
  // a scrambled text has no zero byte inside.
  ASSERT_EQ(VKS_string_net2mem_by_release(scrambled.c_str(), VKS_SERVICE_PASSWORD_RELEASE, clear, &stamp),
            static_cast<int>(std::strlen(password)));
  EXPECT_STREQ(clear, password);

  // Neither form of the password is in the service's argument vector or
  // environment; the service finds the key store through VAKKEYSTORE.
  const std::string proc = "/proc/" + std::to_string(status.pid);
  const std::string cmdline = read_file(proc + "/cmdline");
  const std::string environ_text = read_file(proc + "/environ");
  // The scrambled form is searched for as well, since anyone who knows the release can turn it
  // back into the password.
  for (const std::string& secret : {std::string(password), scrambled}) {
    EXPECT_EQ(cmdline.find(secret), std::string::npos);
    EXPECT_EQ(environ_text.find(secret), std::string::npos);
  }
  EXPECT_NE(environ_text.find("VAKKEYSTORE=" + (dir_ / "store").string()), std::string::npos);

  // Running already: -209, and no second process.
  EXPECT_EQ(VKS_start_service(nullptr, name_.c_str(), home_.c_str(), password), -209);
  vak::service::Status again;
  ASSERT_EQ(vak::service::query(name_, again), 0);
  EXPECT_EQ(again.pid, status.pid);

  // Pause and continue arrive as signals; the state follows.
  ASSERT_EQ(kill(status.pid, SIGUSR1), 0);
  EXPECT_TRUE(wait_for_state(name_, "SERVICE_PAUSED"));
  ASSERT_EQ(kill(status.pid, SIGUSR2), 0);
  EXPECT_TRUE(wait_for_state(name_, "SERVICE_RUNNING"));

  ASSERT_EQ(VKS_stop_service(name_.c_str()), 0);
  EXPECT_TRUE(wait_for_state(name_, "SERVICE_STOPPED"));
  // An orderly stop removes the pid file, unlike the SIGKILL case, where it stays.
  EXPECT_FALSE(fs::exists(pid_file));
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_stop_service(name_.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VAK service " + name_ + " is already stopped\n");
}

TEST_F(Service, StartWithoutHomeOrPasswordPassesTheMarks) {
  ASSERT_EQ(create(), 0);
  // The home goes by the key store instead; the service writes nothing then,
  // so this checks only that it runs with "#" and "#".
  ASSERT_EQ(VKS_start_service("localhost", name_.c_str(), nullptr, nullptr), 0);
  vak::service::Status status;
  ASSERT_EQ(vak::service::query(name_, status), 0);
  const std::string cmdline = read_file("/proc/" + std::to_string(status.pid) + "/cmdline");
  // /proc separates arguments with NULs, so comparing the whole text also proves that no further
  // argument was passed.
  EXPECT_EQ(cmdline, std::string(VAK_TEST_SERVICE_PROGRAM) + '\0' + name_ + '\0' + "#" + '\0' + "#" + '\0');
  EXPECT_EQ(VKS_stop_service(name_.c_str()), 0);
  EXPECT_TRUE(wait_for_state(name_, "SERVICE_STOPPED"));
}

TEST_F(Service, AServiceThatEndsDuringItsStartIsReported) {
  ASSERT_EQ(create(), 0);
  for (const char* mode : {"fail", "quit"}) {
    // Set before the start because the child takes the mode from the environment it inherits. The
    // state check at the end of the round ensures the second mode begins with a stopped service.
    setenv("VAK_TEST_SERVICE_MODE", mode, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(VKS_start_service(nullptr, name_.c_str(), home_.c_str(), "pw"), -1) << mode;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name_ +
                                                          " service failed during initialization.\n"
                                                          "Please check event log or error log files.\n");
    EXPECT_EQ(state_of(name_), "SERVICE_STOPPED");
  }
}

TEST_F(Service, AKilledServiceIsStoppedAndStartsAgain) {
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(VKS_start_service(nullptr, name_.c_str(), home_.c_str(), nullptr), 0);
  vak::service::Status status;
  ASSERT_EQ(vak::service::query(name_, status), 0);
  // SIGKILL cannot be caught, so the service gets no chance to report its end or tidy up. The
  // state therefore has to come from whether the file is held, not from what it contains.
  ASSERT_EQ(kill(status.pid, SIGKILL), 0);
  // The pid file stays with its pid, but nobody holds it.
  EXPECT_TRUE(wait_for_state(name_, "SERVICE_STOPPED"));
  EXPECT_TRUE(fs::exists(vak::service::pid_file_path(name_)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_stop_service(name_.c_str()), -1);
  // The text is discarded, but the capture must be ended so that stderr is restored.
  testing::internal::GetCapturedStderr();
  // The leftover pid file must not count as a running service, or this start would give -209.
  ASSERT_EQ(VKS_start_service(nullptr, name_.c_str(), home_.c_str(), nullptr), 0);
  EXPECT_EQ(VKS_stop_service(name_.c_str()), 0);
  EXPECT_TRUE(wait_for_state(name_, "SERVICE_STOPPED"));
}

// The calls differ in how they refuse an unknown service: start and delete return ENOENT, while
// stop returns -1, and -65 for a null name.
TEST_F(Service, UnknownServicesAndMachines) {
  EXPECT_EQ(VKS_start_service(nullptr, name_.c_str(), nullptr, nullptr), ENOENT);
  EXPECT_EQ(state_of(name_), "<failed>");
  EXPECT_EQ(VKS_stop_service(name_.c_str()), -1);
  EXPECT_EQ(VKS_stop_service(nullptr), -65);
  EXPECT_EQ(VKS_DeleteService(name_.c_str()), ENOENT);
  // Registered first, so that the next refusal is about the machine and not about a missing
  // record.
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(VKS_start_service("elsewhere.example", name_.c_str(), nullptr, nullptr), ENOTSUP);
  // "SERVICE_STOPPED" needs 16 bytes with its NUL, so 8 are too few and the query fails.
  char small[8];
  EXPECT_EQ(VKS_QueryServiceStatus(name_.c_str(), small, sizeof small), -1);
}

TEST_F(Service, DeleteRemovesTheRecordAndTheEventSource) {
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(VKS_DeleteService(name_.c_str()), 0);
  std::vector<ks::Value> values;
  EXPECT_EQ(ks::read_key({ks::Area::services, name_}, values), ENOENT);
  EXPECT_EQ(ks::read_key({ks::Area::eventlog, name_}, values), ENOENT);
  EXPECT_EQ(VKS_DeleteService(name_.c_str()), ENOENT);

  // A running service that is deleted runs on and can still be stopped.
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(VKS_start_service(nullptr, name_.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(VKS_DeleteService(name_.c_str()), 0);
  EXPECT_EQ(VKS_stop_service(name_.c_str()), 0);
  vak::service::Status status;
  // wait_for_state cannot be used here: without a record VKS_QueryServiceStatus fails, whereas
  // vak::service::query still reads the status.
  for (int i = 0; i < 500 && vak::service::query(name_, status) == 0 && status.state != VKS_SERVICE_STOPPED;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status.state, VKS_SERVICE_STOPPED);
}

// Here the test process itself plays the service, which is why the reported pid is getpid().
TEST_F(Service, TheStatusFileAllowsOneHolder) {
  vak::service::StatusFile first;
  ASSERT_EQ(first.open(name_, 3000), 0);
  vak::service::Status status;
  ASSERT_EQ(vak::service::query(name_, status), 0);
  EXPECT_EQ(status.state, VKS_SERVICE_START_PENDING);
  EXPECT_EQ(status.pid, getpid());
  EXPECT_EQ(status.wait_hint, 3000u);
  // A second holder (another open file description) is refused.
  vak::service::StatusFile second;
  // Refused although both holders are in one process, so the hold belongs to the open file and not
  // to the pid.
  EXPECT_EQ(second.open(name_, 0), EALREADY);
  ASSERT_EQ(first.report(VKS_SERVICE_PAUSE_PENDING, 0), 0);
  // A pause pending leaves the caller's text as it was.
  EXPECT_EQ(state_of(name_), "<failed>");  // no service record yet
  ASSERT_EQ(create(), 0);
  // This is the text state_of put in its buffer: the query succeeded but wrote nothing.
  EXPECT_EQ(state_of(name_), "unchanged");
  first.close();
  ASSERT_EQ(vak::service::query(name_, status), 0);
  EXPECT_EQ(status.state, VKS_SERVICE_STOPPED);
  // The object refused earlier can be opened once the first holder has closed.
  EXPECT_EQ(second.open(name_, 0), 0);
}

TEST(ServicePolling, IntervalIsATenthOfTheWaitHintWithinOneAndTenSeconds) {
  // The hint is divided by ten and then held between 1000 and 10000 ms: 5000 gives 500, raised to
  // 1000; 15000 gives 1500; 0xffffffff gives 429496729, cut to 10000. That last case also fails if
  // the hint is turned into a signed int too early.
  const std::pair<uint32_t, int> cases[] = {{0, 1000},           {5000, 1000},  {10000, 1000},
                                            {15000, 1500},       {30000, 3000}, {100000, 10000},
                                            {0xffffffffu, 10000}};
  for (const auto& [hint, interval] : cases)
    EXPECT_EQ(vak::service::poll_interval_ms(hint), interval) << hint;
}

TEST(ServicePassword, ReadStartPassword) {
  // Room for seven characters and the NUL, so "1234567" just fits and "12345678" is too big.
  char out[8];
  EXPECT_EQ(vak::service::read_start_password("#", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // Each text breaks the form "fd:" plus a number in its own way: no prefix, no digits, a sign, or
  // something after the digits.
  for (const char* bad : {"", "3", "fd:", "fd:x", "fd:-1", "fd:3x"}) {
    EXPECT_EQ(vak::service::read_start_password(bad, out, sizeof out), EINVAL) << bad;
  }
  struct Case {
    std::string sent;
    int rc;
    const char* got;
  };
  const Case cases[] = {{"abc", 0, "abc"},
                        {"1234567", 0, "1234567"},
                        {"12345678", E2BIG, ""},
                        {std::string("a\0b", 3), E2BIG, ""}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    // Closed before reading, so that the reader meets the end of the data instead of waiting for
    // more. The few bytes written fit in the pipe's buffer, so one thread can do both.
    close(fds[1]);
    const std::string arg = "fd:" + std::to_string(fds[0]);
    EXPECT_EQ(vak::service::read_start_password(arg.c_str(), out, sizeof out), c.rc) << c.sent;
    EXPECT_STREQ(out, c.got);
    // fcntl fails on a closed descriptor; this must hold after a refusal too, not just after a
    // good read.
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);  // the descriptor is closed
  }
}

// The listener's start: the home and its program are checked, the service
// name comes from the home's services file, and a failed start says so.
TEST_F(Service, StartPortierChecksTheHomeAndFindsTheServiceName) {
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(VKS_start_portier((dir_ / "none").c_str(), "pw", nullptr), -106);
  EXPECT_EQ(VKS_start_portier(home_.c_str(), "pw", nullptr), -131);
  fs::create_directories(home_ / "bin" / "portierd");  // a folder is no program
  EXPECT_EQ(VKS_start_portier(home_.c_str(), "pw", nullptr), -131);
  fs::remove(home_ / "bin" / "portierd");
  fs::create_symlink(VAK_TEST_SERVICE_PROGRAM, home_ / "bin" / "portierd");
  // None of the refused calls above may have started the service.
  EXPECT_EQ(state_of(name_), "SERVICE_STOPPED");

  // No services file: the default name, which is not registered here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_start_portier(home_.c_str(), "pw", nullptr), -1);
  // rfind with position 0 tests for a prefix, which leaves the number in the brackets open.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error starting ovik_vak service(", 0), 0u);

  fs::create_directories(home_ / "etc");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // start reads it.
  std::ofstream(home_ / "etc" / "services.vak") << "# the instance\n" << name_ << " 5151/tcp\n";
  ::setenv("VAKHOME", home_.c_str(), 1);
  // With neither home nor name given, the home comes from VAKHOME and the name from the services
  // file found there, past its comment line.
  ASSERT_EQ(VKS_start_portier(nullptr, "pw", nullptr), 0);
  ::unsetenv("VAKHOME");
  EXPECT_EQ(state_of(name_), "SERVICE_RUNNING");
  EXPECT_EQ(VKS_start_portier(home_.c_str(), "pw", name_.c_str()), -209);
  ASSERT_EQ(VKS_stop_service(name_.c_str()), 0);
  EXPECT_TRUE(wait_for_state(name_, "SERVICE_STOPPED"));

  // The service has to be stopped by now, or the start would return -209 before the mode had any
  // effect.
  setenv("VAK_TEST_SERVICE_MODE", "fail", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_start_portier(nullptr, nullptr, name_.c_str()), -1);
  // Searched for, not compared whole, because the start's own message about the failed
  // initialization can be in the same output.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error starting " + name_ + " service(-1)\n"),
            std::string::npos);
}
