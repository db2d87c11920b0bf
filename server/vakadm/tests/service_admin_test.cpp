// vakadm against a stand-in listener program: register, start with the
// password on a pipe, status, a second start, stop, delete; and the refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using vakadm_test::read_file;
using vakadm_test::run_tool;

class VakadmService : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("vakadm_home_" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    fs::create_symlink(VAK_TEST_SERVICE_PROGRAM, home_ / "bin" / "portierd");
    ::setenv("VAKKEYSTORE", (home_ / "keystore").c_str(), 1);
    ::unsetenv("VAK_TEST_SERVICE_MODE");
  }
  void TearDown() override {
    run_tool({"stop", service_}, "", VAKADM_PROGRAM);
    ::unsetenv("VAKKEYSTORE");
    fs::remove_all(home_);
  }
  vakadm_test::ToolRun vakadm(std::vector<std::string> words, const std::string& input = "") {
    return run_tool(std::move(words), input, VAKADM_PROGRAM);
  }
  fs::path home_;
  std::string service_ = "vakadm" + std::to_string(getpid());
};

TEST_F(VakadmService, RegistersStartsQueriesStopsAndDeletes) {
  auto r = vakadm({"register", service_, "-H", home_.string()}, "s3cret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The instance key holds the password scrambled, in a file only its owner reads.
  const fs::path key = home_ / "keystore" / "instances" / service_;
  const std::string stored = read_file(key);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  r = vakadm({"status", service_});
  EXPECT_EQ(r.status, 3) << r.out << r.err;

  r = vakadm({"start", service_}, "s3cret\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The listener got the home and a scrambled password on its descriptor,
  // never the clear one.
  const std::string received = read_file(home_ / "received");
  EXPECT_EQ(received.rfind(home_.string() + "\nfd:", 0), 0u) << received;
  EXPECT_EQ(received.find("s3cret"), std::string::npos);

  r = vakadm({"status", service_});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("SERVICE_RUNNING"), std::string::npos) << r.out;
  r = vakadm({"start", service_}, "s3cret\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("running already"), std::string::npos) << r.out;

  r = vakadm({"delete", service_});
  EXPECT_EQ(r.status, 1);  // not while it runs

  r = vakadm({"stop", service_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vakadm({"status", service_}).status, 3);
  EXPECT_EQ(vakadm({"stop", service_}).status, 0);  // stopped already

  // The listener program must be in the home's bin folder.
  fs::remove(home_ / "bin" / "portierd");
  r = vakadm({"start", service_}, "s3cret\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to find a portierd program to run (-131)"), std::string::npos) << r.err;
  EXPECT_EQ(vakadm({"status", service_}).status, 3);

  r = vakadm({"delete", service_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(key));
  EXPECT_EQ(vakadm({"delete", service_}).status, 1);
}

// An account that cannot read the key store, or reach the listener program,
// is told so with the path and the cause: never that the service is not
// registered or has no home. As root, whom no file mode stops, the commands
// run as nobody from a copy of the program that account can run.
TEST_F(VakadmService, AKeyStoreOrProgramClosedToTheAccountIsNamed) {
  ASSERT_EQ(vakadm({"register", service_, "-H", home_.string()}, "s3cret\n").status, 0);
  const bool root = ::geteuid() == 0;
  const fs::path copy = home_ / "vakadm";
  fs::copy_file(VAKADM_PROGRAM, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const auto as_closed_account = [&](std::vector<std::string> words) {
    if (!root) return vakadm(std::move(words), "s3cret\n");
    words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()});
    return run_tool(std::move(words), "s3cret\n", "/usr/bin/setpriv");
  };
  const fs::path keystore = home_ / "keystore";
  fs::permissions(keystore, root ? fs::perms::owner_all : fs::perms::none, fs::perm_options::replace);
  for (const char* verb : {"status", "stop", "start", "delete"}) {
    SCOPED_TRACE(verb);
    const auto r = as_closed_account({verb, service_});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(keystore.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not registered"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no registered home"), std::string::npos) << r.err;
  }
  fs::permissions(keystore, fs::perms::owner_all, fs::perm_options::replace);

  const fs::path bin = home_ / "bin";
  fs::permissions(bin, root ? fs::perms::owner_all : fs::perms::none, fs::perm_options::replace);
  const auto r = as_closed_account({"register", service_ + "b", "-H", home_.string()});
  fs::permissions(bin, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot be reached: the folder " + bin.string() + " is closed to this account"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("is not an executable listener program"), std::string::npos) << r.err;
}

TEST_F(VakadmService, RefusesBadInput) {
  struct Case {
    std::vector<std::string> words;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {{"register"}, "", 2},
      {{"register", "../x", "-H", "/tmp"}, "pw\n", 2},              // not a plain name
      {{"register", "svc", "-H", "relative"}, "pw\n", 2},           // home must be absolute
      {{"register", "svc", "-H", "/nonexistent/home"}, "pw\n", 1},  // no listener program
      {{"register", "svc", "-H", "/tmp", "-p", "pw"}, "", 2},       // no password option
      {{"stop", "svc", "-t", "0"}, "", 2},
      {{"frobnicate", "svc"}, "", 2},
      {{"start", "unregistered"}, "pw\n", 1},  // no home known
  };
  for (const Case& c : cases) {
    const auto r = vakadm(c.words, c.input);
    EXPECT_EQ(r.status, c.status) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "") << r.err;
  }
  // Without a key store every command says so (and how to name one), rather
  // than that the service is unknown or its state unreadable.
  const std::string no_store = "vakadm: set VAKKEYSTORE to the key store's absolute path, or VAKHOME";
  for (const char* store : {"", "relative/keystore"}) {
    if (store[0] == '\0')
      ::unsetenv("VAKKEYSTORE");
    else
      ::setenv("VAKKEYSTORE", store, 1);
    ::unsetenv("VAKHOME");
    for (const auto& words :
         {std::vector<std::string>{"status", "svc"}, std::vector<std::string>{"stop", "svc"},
          std::vector<std::string>{"register", "svc", "-H", home_.string()}}) {
      const auto r = vakadm(words, "pw\n");
      EXPECT_EQ(r.status, 1) << words[0] << " " << store;
      EXPECT_NE(r.err.find("vakadm: no key store found: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(no_store), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Error opening"), std::string::npos) << r.err;
    }
  }
  ::setenv("VAKKEYSTORE", (home_ / "keystore").c_str(), 1);

  // An empty password is refused before anything is written.
  auto r = vakadm({"register", service_, "-H", home_.string()}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(home_ / "keystore" / "instances" / service_));
}

}  // namespace
