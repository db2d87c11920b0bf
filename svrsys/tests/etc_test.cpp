/*
 * Runs the readers of the set-up files, the message catalogue, the temporary file calls and the
 * release record against real files. Tests on the fixture get a fresh folder under /tmp, with
 * VAKHOME pointing to it; they write their input there through write_etc or a stream, call the
 * library and check results, messages and environment. TearDown removes the folder but leaves the
 * environment as it is, so a test must put each variable it checks into a known state first.
 */
#include "svrsys/etc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class EtcFiles : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vak_etc_XXXXXX";
    // mkdtemp writes the real name over the X characters, so the pattern has to be a writable
    // array and names the new folder afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "etc");
    setenv("VAKHOME", home_.c_str(), 1);
    // Cleared so that a value inherited from the calling shell cannot reach the code under test.
    unsetenv("VAKDBECHO");
  }
  void TearDown() override { fs::remove_all(home_); }

  void write_etc(const char* name, const std::string& text, mode_t mode = 0600) {
    const fs::path path = home_ / "etc" / name;
    std::ofstream(path) << text;
    // The stream above is a temporary that closes at the end of its statement, so the text is
    // already on disk here. The explicit chmod is needed because the umask cuts the mode of a
    // newly made file: 0666 would typically become 0644.
    chmod(path.c_str(), mode);
  }

  fs::path home_;
};

}  // namespace

TEST_F(EtcFiles, DbinitSetsAndClearsVariables) {
  // Both variables start in the opposite state to the one expected, so only the file can bring
  // about the result.
  setenv("VAK_ETC_CLEARED", "old", 1);
  unsetenv("VAK_ETC_SET");
  write_etc("dbinit.vak",
            "# start-up environment\n"
            "set VAK_ETC_SET=1\n"
            "/* old style comment */\n"
            "\n"
            "unset VAK_ETC_CLEARED\r\n"
            "set NOEQUALSIGN\n"
            "export IGNORED=1\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Etc_dbinit_set(home_.c_str(), 1), 1);
  const std::string echo = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(getenv("VAK_ETC_SET"), "1");
  EXPECT_EQ(getenv("VAK_ETC_CLEARED"), nullptr);  // removed, not set to ""
  EXPECT_EQ(getenv("IGNORED"), nullptr);
  // The applied lines are echoed as they stand, even with the carriage return of the unset line.
  // The comments, the set line without an equal sign and the export line do not show up.
  EXPECT_EQ(echo, "\nReading " + (home_ / "etc" / "dbinit.vak").string() +
                      ":\n\nset VAK_ETC_SET=1\nunset VAK_ETC_CLEARED\r\n\n");
}

TEST_F(EtcFiles, DbinitWritableByOthersIsRefused) {
  // The modes let group and others, only the group, and only others write. The owner keeps write
  // permission in each, so write_etc can overwrite the file in the next round.
  for (mode_t mode : {0666, 0620, 0602}) {
    unsetenv("LD_PRELOAD_TEST");
    write_etc("dbinit.vak", "set LD_PRELOAD_TEST=/tmp/evil.so\n", mode);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Etc_dbinit_set(home_.c_str(), 0), -1) << std::oct << mode;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("writable by group or others"), std::string::npos);
    EXPECT_EQ(getenv("LD_PRELOAD_TEST"), nullptr);
  }
  // Read permission for group and others does no harm; just the write bits lead to refusal.
  write_etc("dbinit.vak", "set LD_PRELOAD_TEST=ok\n", 0644);
  EXPECT_EQ(Etc_dbinit_set(home_.c_str(), 0), 1);
  fs::remove(home_ / "etc" / "dbinit.vak");
  EXPECT_EQ(Etc_dbinit_set(home_.c_str(), 0), -1);
}

TEST_F(EtcFiles, ServiceName) {
  char name[16];
  EXPECT_EQ(Etc_service_get(home_.c_str(), name, sizeof name), -1);  // no file
  write_etc("services.vak", "# the service\n\n/* x */\n   ovik_vak 5151/tcp\n other\n");
  // Leading blanks are dropped and the name ends at the blank before the port. The first line that
  // is neither a comment nor empty wins, so "other" is not looked at.
  ASSERT_EQ(Etc_service_get(home_.c_str(), name, sizeof name), 0);
  EXPECT_STREQ(name, "ovik_vak");
  char small[8];
  EXPECT_EQ(Etc_service_get(home_.c_str(), small, sizeof small), -1);  // "ovik_vak" needs 9 bytes
  write_etc("services.vak", "# only comments\n");
  EXPECT_EQ(Etc_service_get(home_.c_str(), name, sizeof name), -1);
}

TEST_F(EtcFiles, MessageFileIndexesErrorsAndWarnings) {
  fs::create_directories(home_ / "locale" / "msg" / "de");
  std::ofstream(home_ / "locale" / "msg" / "de" / "vak_error.msg") << "# errors\n"
                                                                      "Erfolg\n"
                                                                      "Fehlgeschlagen\n"
                                                                      "+ und weiter\n"
                                                                      "\n"
                                                                      "Drei\n"
                                                                      "# ---- WARNING MESSAGE ----\n"
                                                                      "Warnung null\n"
                                                                      "Warnung eins\n";
  MESSAGE_FILE messages;
  ASSERT_EQ(read_message("vak", "de", &messages), 0);
  // Entries count from 0 and a "+" line adds none: Erfolg is 0, Fehlgeschlagen 1, Drei 2. The
  // warning heading starts a second count, again from 0.
  ASSERT_EQ(messages.error_count, 3);
  ASSERT_EQ(messages.warning_count, 2);
  // An entry ends where the next begins, so the array holds one pointer more than its count: the
  // last error, 2 of 3, reads errors[3].
  const auto text = [](char** entries, int i) { return std::string(entries[i], entries[i + 1]); };
  EXPECT_EQ(text(messages.errors, 0), "Erfolg\n");
  EXPECT_EQ(text(messages.errors, 1), "Fehlgeschlagen\n+ und weiter\n\n");  // the "+" line continues it
  EXPECT_EQ(text(messages.errors, 2), "Drei\n");
  EXPECT_EQ(text(messages.warnings, 1), "Warnung eins\n");
  free_message(&messages);

  testing::internal::CaptureStderr();
  EXPECT_EQ(read_message("vak", "fr", &messages), -1011);
  EXPECT_EQ(read_message("vak", "..", &messages), -1011);
  EXPECT_EQ(read_message("../../etc/x", "de", &messages), -1011);
  unsetenv("VAKHOME");
  EXPECT_EQ(read_message("vak", "de", &messages), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot locate VAKHOME\n"), std::string::npos);
}

TEST_F(EtcFiles, TemporaryFilesArePrivate) {
  int32_t error = 0;
  const std::string dir = home_.string();
  // This compares addresses, not text: the call hands back the very pointer it was given.
  EXPECT_EQ(initialize_temporary_files(dir.c_str(), &error), dir.c_str());
  char* path = nullptr;
  int fd = -1;
  ASSERT_EQ(open_temporary_file(&path, &fd), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(fs::path(path).parent_path(), home_);
  EXPECT_EQ(fs::path(path).filename().string().rfind("vak", 0), 0u);
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(write(fd, "abc", 3), 3);
  // Copied so that the check after the cleanup need not touch path again.
  const std::string kept = path;
  cleanup_temporary_file(path, fd);
  EXPECT_FALSE(fs::exists(kept));

  const std::string missing = dir + "/no/such/dir";
  initialize_temporary_files(missing.c_str(), &error);
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_temporary_file(&path, &fd), -59);
  testing::internal::GetCapturedStderr();
  // path still held the earlier address before this call, so a null here shows that the failed
  // open reset it.
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(error, ENOENT);
}

TEST(Release, FilledWithPatchLevelZero) {
  RELEASE release;
  std::memset(&release, 0x7f, sizeof release);  // whatever the record held before
  VKS_get_release(&release);
  EXPECT_EQ(release.major, 8);
  EXPECT_EQ(release.minor, 3);
  EXPECT_EQ(release.fix_level, 0);
  EXPECT_EQ(release.release_number, 83002);
  const std::string description = release.description;
  EXPECT_EQ(description.rfind("Informix  Build ", 0), 0u) << description;
  // __DATE__ has 11 characters, with the day padded to two places, so the tail compared here must
  // equal the day this test was compiled.
  EXPECT_EQ(description.substr(description.size() - 11), __DATE__);
}
