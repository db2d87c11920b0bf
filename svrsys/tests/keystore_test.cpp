/*
 * Exercises the key store, which keeps named values in one file for each instance plus a base
 * file, all below a root folder. The fixture sets that root to a folder inside a fresh scratch
 * directory, so each test begins without a store. Most tests write through the VKS_ calls and
 * check the return code, the text on stderr and the files themselves; read_key shows types and raw
 * bytes where a plain text read would hide them. The root is a setting of the whole process, which
 * is why TearDown takes it back.
 */
#include "svrsys/keystore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace ks = vak::keystore;

class KeyStore : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vak_keystore_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only a name so far: the folder is made by the first call that writes or lists, and some
    // tests check for its absence or creation.
    root_ = dir_ / "store";
    ASSERT_EQ(VKS_keystore_set_root(root_.c_str()), 0);
  }
  void TearDown() override {
    VKS_keystore_set_root(nullptr);
    fs::remove_all(dir_);
  }

  std::string get(const char* instance, const char* name, size_t size = 300) {
    // Filled with a byte other than zero, so that a value stored without its terminator would show
    // up as a longer text.
    std::string buffer(size, '\x7f');
    if (VKS_GetKeyValue(instance, name, buffer.data(), buffer.size()) != 0) return "<failed>";
    return buffer.c_str();
  }

  fs::path dir_;
  fs::path root_;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // A plain EXPECT, because ASSERT returns without a value and cannot be used in a function that
  // has a result. The mask below keeps the set-id and sticky bits, so an expected 0700 also says
  // that these are off.
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(KeyStore, ValuesRoundTripInPrivateFiles) {
  ASSERT_EQ(VKS_RegisterKey("inst1", "VAKHOME", "/opt/vak"), 0);
  ASSERT_EQ(VKS_RegisterKey("inst1", "NLS_LANG", "en_US.8859-1"), 0);
  ASSERT_EQ(VKS_RegisterKey(nullptr, "DEFAULT", "base value"), 0);  // the base key
  // Value names match without regard to case; a change replaces the value.
  ASSERT_EQ(VKS_RegisterKey("inst1", "vakhome", "/srv/vak"), 0);

  EXPECT_EQ(get("inst1", "VAKHOME"), "/srv/vak");
  EXPECT_EQ(get("inst1", "nls_lang"), "en_US.8859-1");
  EXPECT_EQ(get(nullptr, "DEFAULT"), "base value");
  EXPECT_EQ(mode_of(root_), 0700u);
  EXPECT_EQ(mode_of(root_ / "instances"), 0700u);
  // The key of an instance is a single file named after it, while the base key lies beside the
  // instances folder and so cannot clash with an instance called "base".
  EXPECT_EQ(mode_of(root_ / "instances" / "inst1"), 0600u);
  EXPECT_EQ(mode_of(root_ / "base"), 0600u);
}

TEST_F(KeyStore, GetKeyValueRefusesWhatItCannotGive) {
  ASSERT_EQ(VKS_RegisterKey("inst1", "DESCRIPTION", "12345"), 0);
  // A buffer of exactly the text and its zero is enough; one byte less is not
  // (and nothing is written).
  EXPECT_EQ(get("inst1", "DESCRIPTION", 6), "12345");
  char small[5];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(VKS_GetKeyValue("inst1", "DESCRIPTION", small, sizeof small), -1);
  EXPECT_EQ(std::string(small, sizeof small), "xxxxx");

  // A missing value: -1 without a message; a missing key: the open message.
  testing::internal::CaptureStderr();
  // The key exists and only the value is missing, which callers may expect, so nothing is printed.
  // For the unknown instance below the message carries the system error number, 2 for ENOENT.
  EXPECT_EQ(get("inst1", "NLS_LANG"), "<failed>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("nosuch", "VAKHOME"), "<failed>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error opening " + (root_ / "instances" / "nosuch").string() + " key (2)\n");
}

TEST_F(KeyStore, RegisterServiceStoresThePasswordAsBinaryWithItsZero) {
  ASSERT_EQ(VKS_RegisterService("inst2", "Test instance", "/opt/vak", "#Scr4mbled", nullptr), 0);
  std::vector<ks::Value> values;
  ASSERT_EQ(ks::read_key({ks::Area::instances, "inst2"}, values), 0);
  ASSERT_EQ(values.size(), 3u);  // no ORACLE_SID unless given
  // The values are compared by position, so their order in the key is part of what is tested.
  EXPECT_EQ(values[0].name, "DESCRIPTION");
  EXPECT_EQ(values[1].name, "VAKHOME");
  EXPECT_EQ(values[2].name, "VAK_DBA_PASSWORD");
  EXPECT_EQ(values[2].type, ks::ValueType::binary);
  // Ten characters and the terminating zero make 11 bytes; the length has to be given for the zero
  // to be counted.
  EXPECT_EQ(values[2].data, std::string("#Scr4mbled", 11));
  EXPECT_EQ(values[0].type, ks::ValueType::string);
  // The text read accepts a binary value as well as a string.
  EXPECT_EQ(get("inst2", "VAK_DBA_PASSWORD"), "#Scr4mbled");

  ASSERT_EQ(VKS_RegisterService("inst3", "d", "/h", "pw", "ORCL"), 0);
  EXPECT_EQ(get("inst3", "ORACLE_SID"), "ORCL");

  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_RegisterService("inst4", "d", nullptr, "pw", nullptr), -1);
  // The message names the value that could not be stored, not the instance.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error registering service 'VAKHOME'\n");
}

TEST_F(KeyStore, UnRegisterKeyDeletesOneValue) {
  ASSERT_EQ(VKS_RegisterKey("inst1", "A", "1"), 0);
  ASSERT_EQ(VKS_RegisterKey("inst1", "B", "2"), 0);
  // Deletion ignores case just as reading does, and leaves the other values of the key alone.
  EXPECT_EQ(VKS_UnRegisterKey("inst1", "a"), 0);
  EXPECT_EQ(get("inst1", "A"), "<failed>");
  EXPECT_EQ(get("inst1", "B"), "2");
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_UnRegisterKey("inst1", "A"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error Deleting  A key (2)\n");
  testing::internal::CaptureStderr();
  // A missing key gives a different message from a missing value in an existing key, though both
  // carry error 2 and return -1.
  EXPECT_EQ(VKS_UnRegisterKey("nosuch", "A"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error opening/deleting " + (root_ / "instances" / "nosuch").string() + " key (2)\n");
}

TEST_F(KeyStore, NamesThatCouldLeaveTheStoreAreRefused) {
  struct Case {
    const char* instance;
    const char* value;
  };
  // The instance becomes a file name, so separators, dots and the empty name are refused, as is
  // one of 34 characters. Tabs and line ends are refused in value names because they separate the
  // fields and lines of a key file.
  const Case cases[] = {
      {"../escape", "V"},
      {"a/b", "V"},
      {".", "V"},
      {"", "V"},
      {"0123456789012345678901234567890123", "V"},  // longer than a service name
      {"inst", "BAD\nNAME"},
      {"inst", "TAB\tNAME"},
      {"inst", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(VKS_RegisterKey(c.instance, c.value, "x"), -1) << c.instance << " " << c.value;
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  // A bad value name is refused before the key file is made, so no empty key remains.
  EXPECT_FALSE(fs::exists(root_ / "instances" / "inst"));
}

TEST_F(KeyStore, KeyFilesOthersMayWriteOrDamagedFilesAreRefused) {
  ASSERT_EQ(VKS_RegisterKey("inst1", "VAKHOME", "/opt/vak"), 0);
  const fs::path file = root_ / "instances" / "inst1";
  // Mode 0622 lets group and others write. The error number in the messages is then 1, EPERM, for
  // readers and writers alike.
  chmod(file.c_str(), 0622);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("inst1", "VAKHOME"), "<failed>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening " + file.string() + " key (1)\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_RegisterKey("inst1", "OTHER", "x"), -1);  // not rewritten either
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening/creating " + file.string() + " key (1)\n");

  // A sound file has the line "VAKKEY 1" and then, for each value, name, type and data in hex,
  // split by tabs. The samples break this in turn: an empty file, an odd number of hex digits, an
  // unknown type, a last line without its line end, another number in the heading, and one name
  // twice in different case.
  const char* damaged[] = {
      "",           "VAKKEY 1\nVAKHOME\t1\t2f6\n",   "VAKKEY 1\nVAKHOME\t9\t2f\n", "VAKKEY 1\nVAKHOME\t1\t2f",
      "VAKKEY 2\n", "VAKKEY 1\nA\t1\t00\na\t1\t00\n"};
  for (const char* text : damaged) {
    std::ofstream(file, std::ios::trunc) << text;
    // Truncating keeps the old mode. Without this the 0622 from above would still be in force and
    // give error 1 before the contents mattered; damaged contents give 22, EINVAL.
    chmod(file.c_str(), 0600);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get("inst1", "VAKHOME"), "<failed>") << text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening " + file.string() + " key (22)\n");
  }
}

TEST_F(KeyStore, RootComesFromTheSettingThenVakKeyStoreThenVakHome) {
  // The root set by the fixture would win over both variables, so it has to go first.
  VKS_keystore_set_root(nullptr);
  const char* old_store = std::getenv("VAKKEYSTORE");
  const char* old_home = std::getenv("VAKHOME");
  // Copied, since the pointers from getenv may no longer be valid once setenv has changed the
  // variables.
  const std::string saved_store = old_store ? old_store : "", saved_home = old_home ? old_home : "";
  char out[512];
  setenv("VAKHOME", "/vak/home", 1);
  unsetenv("VAKKEYSTORE");
  ASSERT_EQ(VKS_keystore_get_root(out, sizeof out), 0);
  // A root taken from VAKHOME has /etc/keystore added, while VAKKEYSTORE below is used as it
  // stands.
  EXPECT_STREQ(out, "/vak/home/etc/keystore");
  setenv("VAKKEYSTORE", "/vak/store", 1);
  ASSERT_EQ(VKS_keystore_get_root(out, sizeof out), 0);
  EXPECT_STREQ(out, "/vak/store");
  EXPECT_EQ(VKS_keystore_get_root(out, 5), -1);  // does not fit
  EXPECT_EQ(VKS_keystore_set_root("relative/path"), -65);
  ASSERT_EQ(VKS_keystore_set_root("/set/root"), 0);
  ASSERT_EQ(VKS_keystore_get_root(out, sizeof out), 0);
  EXPECT_STREQ(out, "/set/root");
  unsetenv("VAKKEYSTORE");
  unsetenv("VAKHOME");
  VKS_keystore_set_root(nullptr);
  // With no setting and neither variable there is no default root, and the call fails.
  EXPECT_EQ(VKS_keystore_get_root(out, sizeof out), -1);
  // Restored only if set before; a variable that was missing at the start stays unset.
  if (old_store) setenv("VAKKEYSTORE", saved_store.c_str(), 1);
  if (old_home) setenv("VAKHOME", saved_home.c_str(), 1);
  VKS_keystore_set_root(root_.c_str());
}

TEST_F(KeyStore, ListServiceGivesEveryInstanceInNameOrder) {
  ASSERT_EQ(VKS_RegisterService("zeta", "Last", "/z", "pw", nullptr), 0);
  ASSERT_EQ(VKS_RegisterService("alpha", "First", "/a", "pw", nullptr), 0);
  ASSERT_EQ(VKS_RegisterService("mid", "Middle", "/m", "pw", nullptr), 0);
  ASSERT_EQ(VKS_RegisterKey("mid", "NLS_LANG", "de_DE.8859-1"), 0);

  VKS_SERVICE_INFO* entries[4] = {};
  int count = -1;
  // An empty name asks for all instances. The entries are allocated by the call and have to be
  // given back with VKS_FreeServiceList.
  ASSERT_EQ(VKS_ListService("", &count, entries, 4), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(entries[0]->name, "alpha");
  EXPECT_STREQ(entries[0]->description, "First");
  EXPECT_STREQ(entries[0]->home, "/a");
  // A value that was never registered, here NLS_LANG, is listed as an empty text; a missing home
  // is an error, as shown further down.
  EXPECT_STREQ(entries[0]->nls_lang, "");
  EXPECT_STREQ(entries[1]->name, "mid");
  EXPECT_STREQ(entries[1]->nls_lang, "de_DE.8859-1");
  EXPECT_STREQ(entries[2]->name, "zeta");
  EXPECT_EQ(entries[3], nullptr);
  VKS_FreeServiceList(entries, count);

  // Too small an array: nothing allocated, the count needed is given.
  ASSERT_EQ(VKS_ListService("", &count, entries, 2), -66);
  // The caller can use this count to try again with an array that is large enough.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(entries[0], nullptr);

  ASSERT_EQ(VKS_ListService("mid", &count, entries, 1), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(entries[0]->home, "/m");
  VKS_FreeServiceList(entries, count);

  // An instance without a home, or with a description longer than its field.
  ASSERT_EQ(VKS_RegisterKey("nohome", "DESCRIPTION", "x"), 0);
  EXPECT_EQ(VKS_ListService("nohome", &count, entries, 1), -1);
  // One incomplete instance makes the whole listing fail, and the null entry below shows that
  // nothing is left for the caller to free.
  EXPECT_EQ(VKS_ListService("", &count, entries, 4), -1);
  EXPECT_EQ(entries[0], nullptr);
  ASSERT_EQ(VKS_UnRegisterKey("nohome", "DESCRIPTION"), 0);
  // The key outlives its last value: it still exists after the line above and must be deleted on
  // its own.
  ASSERT_EQ(VKS_DeleteInstanceKey("nohome"), 0);
  ASSERT_EQ(VKS_RegisterKey("mid", "DESCRIPTION", std::string(256, 'd').c_str()), 0);
  EXPECT_EQ(VKS_ListService("mid", &count, entries, 1), -1);
}

TEST_F(KeyStore, ListServiceMakesTheStoreWhenMissing) {
  VKS_SERVICE_INFO* entries[1] = {};
  int count = -1;
  EXPECT_EQ(VKS_ListService("", &count, entries, 1), 0);
  EXPECT_EQ(count, 0);
  // Listing makes the missing folders and finds nothing in them, whereas deleting an instance
  // without a store is an error.
  EXPECT_TRUE(fs::is_directory(root_ / "instances"));
}

TEST_F(KeyStore, DeleteInstanceKey) {
  testing::internal::CaptureStderr();
  // Empty and null names are turned down with a message of their own, even though there is no
  // store yet either.
  EXPECT_EQ(VKS_DeleteInstanceKey(""), -1);
  EXPECT_EQ(VKS_DeleteInstanceKey(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid Key name\nInvalid Key name\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_DeleteInstanceKey("inst1"), -1);  // no store yet
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening instance key\n");

  ASSERT_EQ(VKS_RegisterService("inst1", "d", "/h", "pw", nullptr), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_DeleteInstanceKey("other"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening other key\n");
  EXPECT_EQ(VKS_DeleteInstanceKey("inst1"), 0);
  EXPECT_FALSE(fs::exists(root_ / "instances" / "inst1"));
}

// Three processes add 30 values each to the same key file. As a change concerns the whole file,
// two writers that did not wait for each other could each put back a version without the other's
// value.
TEST_F(KeyStore, WritersInSeveralProcessesLoseNoValue) {
  constexpr int kProcesses = 3;
  constexpr int kValues = 30;
  pid_t children[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int failures = 0;
      for (int v = 0; v < kValues; ++v) {
        std::string name = "P";
        name += std::to_string(p);
        name += "_";
        name += std::to_string(v);
        // Each failed call adds one; the child can report it only through its exit status, as its
        // own test results never reach the parent.
        failures += VKS_RegisterKey("shared", name.c_str(), name.c_str()) != 0;
      }
      // _exit ends the child at once. A normal return would run the rest of the test and TearDown
      // in the child, which would delete the store while the others still write to it.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<ks::Value> values;
  ASSERT_EQ(ks::read_key({ks::Area::instances, "shared"}, values), 0);
  // The names run from P0_0 to P2_29 and are all different, so exactly 90 values must be there.
  EXPECT_EQ(values.size(), static_cast<size_t>(kProcesses * kValues));
  // No temporary file of a change is left behind.
  int files = 0;
  // Counts whatever lies in the folder, so any extra file beside the key "shared" makes the test
  // fail.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "instances")) ++files;
  EXPECT_EQ(files, 1);
}
