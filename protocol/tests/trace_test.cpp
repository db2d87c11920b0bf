// Request tracing: file numbering, trace letters, and a traced channel whose
// peer is another process.
#include "protocol/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "protocol/channel.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory and the two trace variables, restored afterwards.
class TraceEnv : public ::testing::Test {
 protected:
  // The directory name joins the test's name and the process id, so neither another test nor
  // another run at the same time shares it. Anything left under that name is removed first,
  // because leftover numbered files would shift the numbers the tests expect.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vak_trace_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Both variables end up unset, whatever they held before the test. They belong to the whole
    // process, so a value left here would turn tracing on for channels created by later tests.
    unsetenv("VAKINTERCEPTLOC");
    unsetenv("VAKINTERCEPT");
    fs::remove_all(dir_);
  }
  // A null letters pointer removes VAKINTERCEPT, while an empty string leaves it set with nothing
  // in it. The change is seen by the whole process and inherited by a forked child, so it has to
  // come before the threads start or the fork.
  void trace_to(const std::string& base, const char* letters) {
    setenv("VAKINTERCEPTLOC", (dir_ / base).c_str(), 1);
    if (letters != nullptr)
      setenv("VAKINTERCEPT", letters, 1);
    else
      unsetenv("VAKINTERCEPT");
  }
  // The temporary stream is closed at the end of the statement, so the empty file exists when the
  // next line runs.
  void touch(const std::string& name) { std::ofstream(dir_ / name) << ""; }
  // A file that cannot be opened gives an empty string, not an error, so a missing trace shows up
  // in the comparisons that follow.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// The next number is the highest one found behind the same base name, plus one, padded to at least
// three digits. With 001, 007, x and 12abc present the digits at the front of 12abc count as 12,
// so the result is 013, and other.050 has no say because its base differs.
TEST_F(TraceEnv, NextFileNumber) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "run.001"},
      {{"run.001", "run.007", "run.x", "other.050", "run.12abc"}, "run.013"},
      {{"run.999"}, "run.1000"},
      {{"run.99999999999999999999"}, "run.001"},  // out of range: skipped
  };
  for (const Case& c : cases) {
    // The files of the case before would count as well: the run.1000 made by the third case would
    // turn the fourth case's run.001 into run.1001.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    for (const std::string& n : c.present) touch(n);
    trace_to("run", nullptr);
    FILE* f = nullptr;
    uint16_t flags = 0;
    char path[4096];
    ASSERT_EQ(CH_trace_open(&f, &flags, path, sizeof path), 0);
    ASSERT_NE(f, nullptr);
    CH_trace_close(&f);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(std::string(path), (dir_ / c.expected).string());
    struct stat st {};
    ASSERT_EQ(::stat(path, &st), 0) << c.expected;
    // The mask drops the file type bits. What remains must be read and write for the owner alone,
    // as a trace can hold the values that were exchanged.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The cases fix the bits as 1 for read, 2 for write, 4 for the command name, 8 for time and 16 for
// flush. Unset and empty letters both give 1 + 2 + 4 = 7. When letters are given without read or
// write, as in "t", "F" or "xyz", the command name comes on by itself.
TEST_F(TraceEnv, LettersChooseTheFlags) {
  struct Case {
    const char* letters;
    uint16_t flags;
    const char* mode;
  };
  const Case cases[] = {
      {nullptr, 7, "Command Name, Read, Write"},
      {"", 7, "Command Name, Read, Write"},
      {"t", 4 | 8, "Command Name, Time"},
      {"rW", 1 | 2, " Read, Write"},  // the words keep their leading blank
      {"F", 4 | 16, "Command Name, Flush"},
      {"xyz", 4, "Command Name"},
  };
  for (const Case& c : cases) {
    trace_to("flags", c.letters);
    FILE* f = nullptr;
    uint16_t flags = 0;
    char path[4096];
    ASSERT_EQ(CH_trace_open(&f, &flags, path, sizeof path), 0);
    EXPECT_EQ(flags, c.flags) << (c.letters ? c.letters : "(unset)");
    // The trace is closed before it is read back, since header text still in the stdio buffer
    // would be absent from the file.
    CH_trace_close(&f);
    const std::string text = slurp(path);
    EXPECT_NE(text.find(std::string("File:  ") + path + "\nMode:  " + c.mode + "\nTime:  "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n" + std::string(74, '-') + "\n\n"), std::string::npos);
  }
}

TEST_F(TraceEnv, TimeStampsAreProcessWide) {
  trace_to("time", "t");
  FILE* a = nullptr;
  FILE* b = nullptr;
  uint16_t fa = 0, fb = 0;
  char path[4096];
  ASSERT_EQ(CH_trace_open(&a, &fa, path, sizeof path), 0);
  ASSERT_EQ(CH_trace_open(&b, &fb, path, sizeof path), 0);
  // The label call receives no channel and no file, so whether it shows a time can only follow
  // from a process-wide setting.
  EXPECT_TRUE(std::regex_match(CH_trace_label("R"), std::regex(R"(\[R \d\d:\d\d\])")));
  CH_trace_close(&a);  // closing one trace turns time stamps off for all
  // Trace b is still open and was opened with time stamps on, yet the label has already lost its
  // time.
  EXPECT_STREQ(CH_trace_label("W"), "[W]");
  CH_trace_close(&b);

  trace_to("time", "T");
  ASSERT_EQ(CH_trace_open(&a, &fa, path, sizeof path), 0);
  // The capital letter adds seconds to the hours and minutes that the small one gives.
  EXPECT_TRUE(std::regex_match(CH_trace_label("R"), std::regex(R"(\[R \d\d:\d\d:\d\d\])")));
  CH_trace_close(&a);
}

// Channels that start tracing at the same time each get a file of their
// own, made new (never one that existed before).
TEST_F(TraceEnv, EveryTraceIsANewFileOfItsOwn) {
  trace_to("race", "C");
  constexpr int kChannels = 16;
  FILE* files[kChannels] = {};
  // Every thread writes to its own slot of files and paths, so neither array needs a lock, and the
  // join below comes before the first read.
  char paths[kChannels][4096] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kChannels; ++i)
    threads.emplace_back([&, i] {
      uint16_t flags = 0;
      // The result is not looked at here: files starts out null, so an open that fails is caught
      // by the null check after the join.
      CH_trace_open(&files[i], &flags, paths[i], sizeof paths[i]);
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (int i = 0; i < kChannels; ++i) {
    ASSERT_NE(files[i], nullptr);
    distinct.insert(paths[i]);
    struct stat st {};
    ASSERT_EQ(::stat(paths[i], &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CH_trace_close(&files[i]);
  }
  // Two threads that had settled on the same number would leave fewer than 16 paths in the set.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kChannels));
}

// Threads that open, trace into and close channels of their own at once
// share nothing unguarded: the process-wide settings are atomic, and each
// thread builds its entries' labels in a buffer of its own.
TEST_F(TraceEnv, ThreadsTraceTheirOwnChannelsAtOnce) {
  trace_to("threads", "RWF");
  constexpr int kThreads = 8;
  // The threads just count what goes wrong, and the one check is made on the main thread after all
  // have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      char rw[8], label[16];
      std::snprintf(rw, sizeof rw, "R%d", i);
      // For thread 3 the expected label is "[R3]", without a time, because the letters RWF do not
      // ask for one.
      std::snprintf(label, sizeof label, "[%s]", rw);
      for (int k = 0; k < 50; ++k) {
        FILE* f = nullptr;
        uint16_t flags = 0;
        char path[4096] = "";
        if (CH_trace_open(&f, &flags, path, sizeof path) != 0 || f == nullptr) {
          ++wrong;
          return;
        }
        for (int n = 0; n < 20; ++n) {
          CH_trace_long(f, n, rw);
          // The label is compared right after an entry was written with the same text. A buffer
          // shared between threads would sooner or later show another thread's digit here.
          if (std::strcmp(label, CH_trace_label(rw)) != 0) ++wrong;
        }
        CH_trace_close(&f);
        // Removing the file keeps the directory small and lets a later open take a low number
        // again, so the threads go on competing for the same names.
        fs::remove(path);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TraceEnv, MissingDirectoryLeavesTheChannelUntraced) {
  setenv("VAKINTERCEPTLOC", (dir_ / "nowhere" / "run").c_str(), 1);
  vak::test::Loopback lb;
  ASSERT_TRUE(lb.ok());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both output streams are captured around the creation: the complaint belongs on stderr, and
  // stdout has to stay empty.
  CHANL_IO* ch = CH_create(CH_SOCKET, 0, &lb.a.fd);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->trace_file, nullptr);
  EXPECT_EQ(ch->trace_flags, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, (dir_ / "nowhere").string() +
                     " not found.\nERROR OPENING INTERCEPT FILE . ABORT INTERCEPTION !\n");
  // The failed trace must not cost the channel its use, so an ordinary write still succeeds.
  EXPECT_EQ(CH_write_long(ch, 5), 0);
  CH_destroy(ch);

  touch("plain");
  // Here the parent of the base name exists but is a plain file. That changes the first line of
  // the message, while the second stays the same.
  setenv("VAKINTERCEPTLOC", (dir_ / "plain" / "run").c_str(), 1);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  ch = CH_create(CH_SOCKET, 0, &lb.a.fd);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            (dir_ / "plain").string() +
                " is not a directory.\nERROR OPENING INTERCEPT FILE . ABORT INTERCEPTION !\n");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->trace_file, nullptr);
  CH_destroy(ch);
}

// The worker end runs in a child process with tracing on; the parent is the
// untraced client that sends a request and reads the reply.
TEST_F(TraceEnv, TracedChannelBetweenTwoProcesses) {
  vak::test::Loopback lb;
  ASSERT_TRUE(lb.ok());
  CHANL_IO* client = CH_create(CH_SOCKET, 0, &lb.a.fd);  // before tracing is switched on
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(client->trace_file, nullptr);
  // With srv.004 present the child's trace becomes srv.005, which is the name looked up at the
  // end.
  touch("srv.004");
  trace_to("srv", nullptr);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CHANL_IO* w = CH_create(CH_SOCKET, 0, &lb.b.fd);
    int32_t code = 0, n = 0;
    char text[64];
    int16_t shorts[4];
    int16_t count = 0;
    unsigned char blob[30];
    int32_t blen = 0, last = 0;
    // The reads follow the order of the client's writes further down, and the chain stops at the
    // first failure. Changing one side means changing the other, and the expected trace text as
    // well.
    int ok = w != nullptr && w->trace_file != nullptr && CH_read_command(w, &code) == 0 &&
             CH_read_long(w, &n) == 0 && CH_read_string(w, text, sizeof text) == 0 &&
             CH_read_short_array(w, &count, shorts, 4) == 0 &&
             CH_read_blob_seg(w, blob, sizeof blob, &blen, &last) == 0 && CH_write_lfloat(w, 2.5) == 0 &&
             CH_write_command(w, 9999) == 0 && CH_flush(w) == 0;
    // _exit neither flushes stdio buffers nor runs the fixture's TearDown, which would delete the
    // directory the parent still needs. Whatever the channel holds must therefore be out once this
    // call returns.
    CH_destroy(w);
    _exit(ok ? 0 : 1);
  }
  // The child has its own copy of the environment since the fork, so this affects the parent
  // alone.
  unsetenv("VAKINTERCEPTLOC");
  const int16_t shorts[3] = {1, -2, 3};
  unsigned char blob[30];
  for (int i = 0; i < 30; ++i) blob[i] = static_cast<unsigned char>(0xA0 + i);
  ASSERT_EQ(CH_write_command(client, vak::command::TellServerClientRelease), 0);
  ASSERT_EQ(CH_write_long(client, -42), 0);
  ASSERT_EQ(CH_write_string(client, "hello"), 0);
  ASSERT_EQ(CH_write_short_array(client, 3, shorts), 0);
  ASSERT_EQ(CH_write_blob_seg(client, blob, 30, 1), 0);
  // The child answers after it has read the whole request. Without this flush, values still held
  // in the channel would leave both processes waiting for each other.
  ASSERT_EQ(CH_flush(client), 0);
  double d = 0;
  int32_t code = 0;
  ASSERT_EQ(CH_read_lfloat(client, &d), 0);
  ASSERT_EQ(CH_read_command(client, &code), 0);
  EXPECT_EQ(code, 9999);
  int status = 0;
  // The trace is read after the child has ended, when nothing more can be added to it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  CH_destroy(client);

  const fs::path file = dir_ / "srv.005";
  ASSERT_TRUE(fs::exists(file));
  const std::string text = slurp(file);
  const std::string rule(74, '-');
  // The header holds a time that cannot be predicted, so the text is compared from its end and,
  // separately, from its start. Of the 30 blob bytes A0 to BD the trace shows the first 25, up to
  // B8, followed by dots. The code 9999 has no name and is printed as invalid.
  const std::string expected_tail =
      "Additional Information:\n\tCommunication type SOCKET\n" + rule + "\n \n" + std::string(40, '=') +
      "\n[R] Command:      TellServerClientRelease\n"
      "[R] Long:         -42\n"
      "[R] String:       \"hello\"\n"
      "[R] ShortArray:   [3] 1, -2, 3\n"
      "[R] Blob_Segment:\n"
      "\tBufferInfo:\t[25/30]\n"
      "\tBufferInHex:\t\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8...\"\n"
      "\tLast Seg.:\tYes\n"
      "[W] LFloat:       2.500000000000\n" +
      std::string(40, '=') + "\n[W] Command:      Invalid_Command_Code 9999\n";
  // This has to stop the test first: with a shorter text the subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(text.size(), expected_tail.size());
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail) << text;
  EXPECT_EQ(text.rfind("File:  " + file.string() + "\nMode:  Command Name, Read, Write\n", 0), 0u) << text;
}

}  // namespace
