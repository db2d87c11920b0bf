// The child manager with real worker processes. The children are this test
// binary itself: when its first argument starts with "vakchild-" it runs the
// small worker below (before the test framework starts) and never returns.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "svrsys/status.h"
#include "svrsys/subprograms.h"

namespace {

// Reads the arguments from /proc because the caller runs during static initialisation, where argc
// and argv are not at hand. The entries there are separated by NUL bytes, so arguments with spaces
// stay whole.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string a;
  while (std::getline(in, a, '\0')) args.push_back(a);
  return args;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

std::string g_dir;  // the child's work folder (its "client host" argument)

// Leaves a word in a file telling whether the guard worker had already begun its release when the
// stop was acted on; the parent reads it to check the order.
void stop_callback() { touch(g_dir + "/stopped", exists(g_dir + "/releasing") ? "after" : "before"); }

// Worker modes. Arguments: mode, folder, database, user, channel, semaphore, in pipe, out pipe.
[[noreturn]] void child_main(const std::vector<std::string>& a) {
  ::alarm(60);  // never outlive a broken test
  // a[0] is the program path, so the mode is a[1] and the folder a[2].
  g_dir = a.size() > 2 ? a[2] : "/tmp";
  const std::string mode = a[1];
  if (mode == "vakchild-args") {
    std::ofstream out(g_dir + "/args." + std::to_string(::getpid()));
    for (std::size_t i = 1; i < a.size(); ++i) out << a[i] << '\n';
    // _Exit runs no destructors, so without this close the buffered lines would be lost.
    out.close();
    std::_Exit(7);
  }
  // Nine entries are the program path plus the eight arguments listed above; a[6] is the semaphore
  // name.
  if (a.size() < 9) std::_Exit(2);
  SubPrograms_OnStop(stop_callback, a[6].c_str());
  if (mode == "vakchild-guard") {
    // The guard is taken before "held" appears, so a parent that sees the file knows its stop
    // request meets a held guard.
    SubPrograms_StopHandling(0);
    touch(g_dir + "/held");
    // Waits at most 2000 * 10 ms = 20 s, well inside the 60 s alarm.
    for (int i = 0; i < 2000 && !exists(g_dir + "/go"); ++i) ::usleep(10 * 1000);
    // Must be written before the guard is released, or a stop callback run on release could still
    // record "before".
    touch(g_dir + "/releasing");
    SubPrograms_StopHandling(1);
  }
  for (;;) ::pause();
}

// Initialising this constant is what diverts a worker before main. It must stay below g_dir, which
// child_main assigns: objects in one file are constructed in order of definition.
const bool g_child_mode = [] {
  const auto a = own_arguments();
  if (a.size() > 1 && a[1].rfind("vakchild-", 0) == 0) child_main(a);
  return false;
}();

std::string self_path() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::mutex g_deaths_lock;
// Keeping a list of codes for each pid makes a death reported twice visible.
std::map<int32_t, std::vector<int32_t>> g_deaths;  // pid -> reported codes

void on_death(int32_t pid, int32_t code) {
  std::lock_guard<std::mutex> lk(g_deaths_lock);
  g_deaths[pid].push_back(code);
}

std::size_t deaths_reported() {
  std::lock_guard<std::mutex> lk(g_deaths_lock);
  std::size_t n = 0;
  for (const auto& [pid, codes] : g_deaths) n += codes.size();
  return n;
}

// Polls every 20 ms and returns false on timeout. Several conditions lock g_deaths_lock, which is
// not recursive, so the caller must not hold it here.
bool wait_until(const std::function<bool()>& done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The process name stands in parentheses and may itself contain spaces or ')', so the search is
  // for the last one. In "12 (a b) S 1" it is at index 7 and the state letter at 9. A vanished
  // process gives an empty line and false.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Gives each test its own temporary folder, an empty death map and a freshly initialised manager.
// The manager is ended before the folder holding its run directory is deleted.
class SubPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vak-subprog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    service_ = "svc" + std::to_string(::getpid());
    ::unsetenv("VAKHOME");
    {
      std::lock_guard<std::mutex> lk(g_deaths_lock);
      g_deaths.clear();
    }
    ASSERT_EQ(SubPrograms_Initialize((dir_ + "/run").c_str(), service_.c_str(), on_death), 0);
  }
  void TearDown() override {
    SubPrograms_End();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The folder is placed right after the mode, where child_main expects it. Each call overwrites
  // in_ and out_.
  int start(const std::string& mode, const std::vector<std::string>& rest = {"db", "user", "chan"}) {
    std::vector<std::string> args{mode, dir_};
    args.insert(args.end(), rest.begin(), rest.end());
    return SubPrograms_StartProgramArgv(1, 0, self_path(), &in_, &out_, args);
  }
  std::string dir_, service_;
  int in_ = -1, out_ = -1;
};

TEST_F(SubPrograms, SeventyChildrenStoppedOrKilledAreEachReportedOnceWhileReportingIsOn) {
  std::vector<int> pids;
  for (int i = 0; i < 70; ++i) {
    const int pid = start("vakchild-wait");
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  EXPECT_GE(in_, 0);
  EXPECT_GE(out_, 0);
  // Reporting is off (every start paused it): stop half, kill half.
  for (int i = 0; i < 70; ++i) {
    ASSERT_EQ(i % 2 == 0 ? SubPrograms_StopProgram(pids[i]) : SubPrograms_TerminateProgram(pids[i]), 0);
  }
  // A zombie has died but has not been reaped, so this shows all 70 are dead while the manager
  // still holds back their reports.
  ASSERT_TRUE(wait_until([&] {
    for (int pid : pids) {
      if (!is_zombie(pid)) return false;
    }
    return true;
  }));
  EXPECT_EQ(deaths_reported(), 0u);
  for (int pid : pids) EXPECT_EQ(SubPrograms_ProgramAlive(pid), 1);  // not reported yet

  SubPrograms_DeathHandling(1);
  ASSERT_TRUE(wait_until([] { return deaths_reported() >= 70; }));
  // Leaves time for a surplus second report to arrive before the counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> lk(g_deaths_lock);
  ASSERT_EQ(g_deaths.size(), 70u);
  for (int i = 0; i < 70; ++i) {
    ASSERT_EQ(g_deaths[pids[i]].size(), 1u) << "pid " << pids[i];
    EXPECT_EQ(g_deaths[pids[i]][0], i % 2 == 0 ? 0 : SUBPROGRAMS_KILLED_EXIT_CODE);
    EXPECT_EQ(SubPrograms_ProgramAlive(pids[i]), 0);
  }
}

// Asked for, a death by a signal is reported as the system exception
// 0xC0000000 | signal; an exit keeps its status either way.
TEST_F(SubPrograms, SignalDeathsAsSystemExceptionsWhenAskedFor) {
  struct Case {
    int report;
    bool kill;
    int32_t expected;
  };
  // SIGKILL is 9, hence 0xC0000009 in the first case; with the switch off the same kill gives the
  // fixed code.
  const Case cases[] = {
      {1, true, static_cast<int32_t>(0xC0000009u)}, {1, false, 0}, {0, true, SUBPROGRAMS_KILLED_EXIT_CODE}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.report) + (k.kill ? " killed" : " stopped"));
    SubPrograms_ReportSignals(k.report);
    const int pid = start("vakchild-wait");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(k.kill ? SubPrograms_TerminateProgram(pid) : SubPrograms_StopProgram(pid), 0);
    // Needed in every round, since each start pauses reporting again.
    SubPrograms_DeathHandling(1);
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> lk(g_deaths_lock);
      return g_deaths.count(pid) != 0;
    }));
    std::lock_guard<std::mutex> lk(g_deaths_lock);
    EXPECT_EQ(g_deaths[pid].front(), k.expected);
  }
  SubPrograms_ReportSignals(0);
}

TEST_F(SubPrograms, StopWhileTheChildHoldsTheStopGuardWaitsForRelease) {
  const int pid = start("vakchild-guard");
  ASSERT_GT(pid, 0);
  SubPrograms_DeathHandling(1);
  ASSERT_TRUE(wait_until([&] { return exists(dir_ + "/held"); }));
  ASSERT_EQ(SubPrograms_StopProgram(pid), 0);
  // Nothing can be waited for when proving that a stop has not happened, so the test allows a
  // fixed 300 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(exists(dir_ + "/stopped"));
  EXPECT_EQ(SubPrograms_ProgramAlive(pid), 1);
  touch(dir_ + "/go");
  // Once the death is reported the child can write no more, so "stopped" is complete when read.
  ASSERT_TRUE(wait_until([] { return deaths_reported() == 1; }));
  std::ifstream in(dir_ + "/stopped");
  std::string when;
  in >> when;
  EXPECT_EQ(when, "after");
  std::lock_guard<std::mutex> lk(g_deaths_lock);
  EXPECT_EQ(g_deaths[pid], std::vector<int32_t>{0});
}

TEST_F(SubPrograms, ArgumentsArriveUnsplitWithTheSemaphoreAndPipeNamesLast) {
  // Spaces, quotes and shell characters would be split or expanded if the command passed through a
  // shell.
  const std::vector<std::string> odd{"data base", "o'brien \"x\"", "chan $HOME; rm -rf /"};
  const int pid = start("vakchild-args", odd);
  ASSERT_GT(pid, 0);
  SubPrograms_DeathHandling(1);
  ASSERT_TRUE(wait_until([] { return deaths_reported() == 1; }));
  std::ifstream in(dir_ + "/args." + std::to_string(pid));
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  // The worker skips its program path, so got[0] is the mode, got[1] the folder and odd starts at
  // got[2].
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[2], odd[0]);
  EXPECT_EQ(got[3], odd[1]);
  EXPECT_EQ(got[4], odd[2]);
  EXPECT_EQ(got[5], SubPrograms_StopSemaphoreName(::getpid(), 1));
  EXPECT_EQ(got[6], dir_ + "/run/vak_client_to_server_FIFO_" + service_);
  EXPECT_EQ(got[7], dir_ + "/run/vak_server_to_client_FIFO_" + service_);
  std::lock_guard<std::mutex> lk(g_deaths_lock);
  EXPECT_EQ(g_deaths[pid], std::vector<int32_t>{7});
}

TEST_F(SubPrograms, UnknownIdsEndedManagerAndUnsupportedStarts) {
  // Process 1 exists but was not started by this manager, so it counts as unknown and not alive.
  EXPECT_EQ(SubPrograms_StopProgram(1), -3);
  EXPECT_EQ(SubPrograms_TerminateProgram(1), -3);
  EXPECT_EQ(SubPrograms_ProgramAlive(1), 0);
  int in = -1, out = -1;
  EXPECT_EQ(SubPrograms_StartProgramAsUser(1, 0, "/h", &in, &out, "dom\\u", "secret", 0, nullptr),
            vak::VK_NOT_SUPPORTED);
  EXPECT_EQ(SubPrograms_StartProgramArgv(1, 0, "/nonexistent/vakworker", &in, &out, {"a"}), -2);
  // Suspending twice and resuming twice are harmless.
  SubPrograms_DeathHandling(0);
  SubPrograms_DeathHandling(0);
  SubPrograms_DeathHandling(1);
  SubPrograms_DeathHandling(1);
  // TearDown calls this again, so ending twice must be harmless.
  SubPrograms_End();
  EXPECT_EQ(SubPrograms_StopProgram(1), vak::VK_FAILURE);
  EXPECT_EQ(SubPrograms_TerminateProgram(1), vak::VK_FAILURE);
  EXPECT_EQ(SubPrograms_StartProgramArgv(1, 0, self_path(), &in, &out, {"a"}), -4);
}

TEST(SubProgramNames, StopSemaphoreNames) {
  EXPECT_EQ(SubPrograms_StopSemaphoreName(1234, 1), "VAK_stop_semaphore_1234_1");
  EXPECT_EQ(SubPrograms_StopSemaphoreName(1234, 2), "VAK_stop_semaphore_1234_2");
}

}  // namespace
