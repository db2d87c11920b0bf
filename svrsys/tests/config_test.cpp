/*
 * Checks how the parameter file is read into an instance record, and the helpers that find and
 * check paths. A test writes the file's text into a home folder of its own, reads it into a
 * cleared record, and compares fields, return code and the messages caught from the standard error
 * stream. The code under test takes its paths from VAKHOME and VAKTMP, which the fixture sets
 * before each test, so a test is free to unset them.
 */
#include "svrsys/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A private instance home holding etc/portierd.defs (or no file at all).
class ParameterFile : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/vak_config_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directory(home_ / "etc");
    setenv("VAKHOME", home_.c_str(), 1);
    setenv("VAKTMP", "/tmp/vak-tmp", 1);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Opening the stream empties an old file, so a test can call this again for each case. The
  // temporary stream closes at the end of the statement, and the text is on disk before the next
  // read.
  void write(const std::string& text) { std::ofstream(home_ / "etc" / "portierd.defs") << text; }

  // Reads the file; the messages on the standard error stream go to *messages.
  int read(VK_INSTANCE_CONFIG* config, int quiet, std::string* messages = nullptr) {
    *config = VK_INSTANCE_CONFIG{};
    // The record was cleared just before, so a default seen by a test was set by
    // read_configuration itself.
    testing::internal::CaptureStderr();
    const int rc = read_configuration(config, quiet);
    const std::string text = testing::internal::GetCapturedStderr();
    if (messages) *messages = text;
    return rc;
  }

  fs::path home_;
};

}  // namespace

TEST_F(ParameterFile, MissingFileMeansDefaults) {
  // With no file the call still succeeds, and one warning about the file takes the place of a
  // warning for each keyword.
  VK_INSTANCE_CONFIG config;
  std::string messages;
  ASSERT_EQ(read(&config, 0, &messages), 0);
  EXPECT_EQ(config.connections, 64);
  EXPECT_EQ(config.locks, 10000);
  EXPECT_EQ(config.maxarraybytes, 550000);
  EXPECT_EQ(config.maxtimediff, -1);
  EXPECT_EQ(config.state_caching, 1);
  EXPECT_EQ(config.read_only, 0);
  EXPECT_STREQ(config.home_path, home_.c_str());
  EXPECT_STREQ(config.tmp_path, "/tmp/vak-tmp");
  EXPECT_STREQ(config.log_path, "");  // left as the caller had it
  EXPECT_NE(messages.find("Warning: Couldn't open " + home_.string() +
                          "/etc/portierd.defs file.\n"
                          "Using default values.\n"),
            std::string::npos);
  EXPECT_EQ(messages.find("not found in defaults file"), std::string::npos);
}

TEST_F(ParameterFile, MissingHomeIsAnError) {
  unsetenv("VAKHOME");
  VK_INSTANCE_CONFIG config;
  // Unlike a missing file, a missing VAKHOME fails the call, but only after the defaults are in
  // place.
  EXPECT_EQ(read(&config, 1), -1);
  EXPECT_EQ(config.locks, 10000);  // defaults are already set
}

TEST_F(ParameterFile, EmptyFileReportsEveryKeyword) {
  write("");
  VK_INSTANCE_CONFIG config;
  std::string messages;
  ASSERT_EQ(read(&config, 0, &messages), 0);
  // An empty file and a missing one differ here: with a file that can be opened, an absent LOGS
  // gives "UNUSED" instead of leaving the field alone.
  EXPECT_STREQ(config.log_path, "UNUSED");
  std::string expected =
      "WARNING: Parameter \"TEMP\" not found in defaults file!\n"
      "WARNING: Setting TEMP to \"/tmp/vak-tmp\"\n"
      "WARNING: Parameter \"LOCKS\" not found in defaults file!\n"
      "WARNING: Setting LOCKS to \"10000\"\n";
  // Only the first two warnings are compared as a block, which fixes that TEMP comes before LOCKS.
  // The keywords below may come in any order.
  EXPECT_EQ(messages.substr(0, expected.size()), expected);
  for (const char* keyword :
       {"STATELOCKS",    "MAXTABLELOCKS",   "OBJECTLOCKS",   "LAYERS",       "REGISTRATIONS",
        "RASTERCOLUMNS", "ATTRBUFSIZE",     "RASTERBUFSIZE", "MAXARRAYSIZE", "CONNECTIONS",
        "MINBUFSIZE",    "MAXBUFSIZE",      "MINBUFOBJECTS", "MAXBLOBSIZE",  "BLOBMEM",
        "AUTOCOMMIT",    "MAXINITIALFEATS", "MAXDISTINCT",   "MAXSTREAMS",   "STREAMPOOLSIZE",
        "MAXARRAYBYTES", "STATECACHING",    "TCPKEEPALIVE",  "READONLY",     "MAXTIMEDIFF"})
    EXPECT_NE(messages.find(std::string("\"") + keyword + "\" not found"), std::string::npos) << keyword;
  // These four get their defaults without a warning, so the list above must not include them.
  for (const char* silent : {"TIMEOUT", "SHAPEPTSBUFSIZE", "BLOBBUFSIZE", "LOGS"})
    EXPECT_EQ(messages.find(std::string("\"") + silent + "\" not found"), std::string::npos) << silent;
  // Switches are reported as words, although the record holds them as 1 and 0.
  EXPECT_NE(messages.find("WARNING: Setting STATECACHING to \"TRUE\"\n"), std::string::npos);
  EXPECT_NE(messages.find("WARNING: Setting READONLY to \"FALSE\"\n"), std::string::npos);
  // The checks end with MAXTIMEDIFF.
  const std::string tail = "WARNING: Setting MAXTIMEDIFF to \"-1\"\n";
  // Comparing the end of the text shows that nothing is printed after this warning.
  EXPECT_EQ(messages.substr(messages.size() - tail.size()), tail);
}

TEST_F(ParameterFile, ValuesAndKeywords) {
  struct Case {
    std::string text;
    // A pointer to a member lets one table check different fields, and lets the same text appear
    // twice with a different field looked at each time.
    int32_t VK_INSTANCE_CONFIG::*field;
    // A 0 counts as not given for LAYERS but is kept for AUTOCOMMIT. MAXSTREAMS drops a minus sign
    // and BLOBMEM keeps it. Sizes below the floor are raised: MAXBUFSIZE 100 becomes 12288, and
    // since that is less than the default MINBUFSIZE of 16384 the two change places, which leaves
    // 12288 as the minimum. Switches go by words, so READONLY 1 does not turn it on.
    int32_t expected;
  } cases[] = {
      {"LAYERS 0\n", &VK_INSTANCE_CONFIG::layers, 500},
      {"LAYERS  # 20\n", &VK_INSTANCE_CONFIG::layers, 500},
      {"LAYERS 20 # comment\n", &VK_INSTANCE_CONFIG::layers, 20},
      {"\tLAYERS\t20\r\n", &VK_INSTANCE_CONFIG::layers, 20},
      {"MAXSTREAMS -5\n", &VK_INSTANCE_CONFIG::maxstreams, 5},
      {"BLOBMEM -5\n", &VK_INSTANCE_CONFIG::blobmem, -5},
      {"MAXTIMEDIFF -1\n", &VK_INSTANCE_CONFIG::maxtimediff, -1},
      {"MAXTIMEDIFF 300\n", &VK_INSTANCE_CONFIG::maxtimediff, 300},
      {"AUTOCOMMIT 0\n", &VK_INSTANCE_CONFIG::autocommit, 0},
      {"CONNECTIONS 99999999999\n", &VK_INSTANCE_CONFIG::connections, 2147483647},
      // Whole keywords only: none of these lines sets LOCKS.
      {"STATELOCKS 5000\n", &VK_INSTANCE_CONFIG::locks, 10000},
      {"STATELOCKS 5000\n", &VK_INSTANCE_CONFIG::statelocks, 5000},
      {"LOCKS 8000\nOBJECTLOCKS 3000\n", &VK_INSTANCE_CONFIG::locks, 8000},
      {"LOCKS 8000\nOBJECTLOCKS 3000\n", &VK_INSTANCE_CONFIG::objectlocks, 3000},
      {"MAXTABLELOCKS 70\n", &VK_INSTANCE_CONFIG::locks, 10000},
      {"XLAYERS 20\n", &VK_INSTANCE_CONFIG::layers, 500},
      {"MINBUFSIZE 100\n", &VK_INSTANCE_CONFIG::minbufsize, 4096},
      {"MAXBUFSIZE 100\nMINBUFSIZE 5000\n", &VK_INSTANCE_CONFIG::maxbufsize, 12288},
      {"MAXBUFSIZE 100\n", &VK_INSTANCE_CONFIG::minbufsize, 12288},  // swapped with the default 16384
      {"MINBUFSIZE 20000\nMAXBUFSIZE 15000\n", &VK_INSTANCE_CONFIG::minbufsize, 15000},
      {"MINBUFSIZE 20000\nMAXBUFSIZE 15000\n", &VK_INSTANCE_CONFIG::maxbufsize, 20000},
      {"MAXBUFCOUNT 300\n", &VK_INSTANCE_CONFIG::minbufobjects, 300},
      {"MINBUFOBJECTS 150\nMAXBUFCOUNT 300\nLAYERS 7\n", &VK_INSTANCE_CONFIG::minbufobjects, 150},
      {"MINBUFOBJECTS 150\nMAXBUFCOUNT 300\nLAYERS 7\n", &VK_INSTANCE_CONFIG::layers, 7},
      {"MAXBUFCOUNT 300\nMINBUFOBJECTS 150\n", &VK_INSTANCE_CONFIG::minbufobjects, 150},
      {"READONLY Yes\n", &VK_INSTANCE_CONFIG::read_only, 1},
      {"READONLY 1\n", &VK_INSTANCE_CONFIG::read_only, 0},
      {"STATECACHING off\n", &VK_INSTANCE_CONFIG::state_caching, 0},
      {"TCPKEEPALIVE TRUE\r\n", &VK_INSTANCE_CONFIG::tcp_keepalive, 1},
  };
  for (const auto& c : cases) {
    write(c.text);
    VK_INSTANCE_CONFIG config;
    // The text is printed on failure, as it is the only thing that tells the cases apart.
    ASSERT_EQ(read(&config, 1), 0) << c.text;
    EXPECT_EQ(config.*c.field, c.expected) << c.text;
  }
}

TEST_F(ParameterFile, ObsoleteNameAndLayerWarnings) {
  // MAXBUFCOUNT stands in for MINBUFOBJECTS only while that one is absent, hence both lines in the
  // warning. The 2000 layers exceed the default of 1000 registrations, which is warned about but
  // does not fail the call.
  write("MAXBUFCOUNT 300\nLAYERS 2000\n");
  VK_INSTANCE_CONFIG config;
  std::string messages;
  ASSERT_EQ(read(&config, 0, &messages), 0);
  EXPECT_NE(messages.find("WARNING: Parameter \"MINBUFOBJECTS\" not found in defaults file!\n"
                          "WARNING: taking value 300 from obsolete parameter \"MAXBUFCOUNT\"\n"),
            std::string::npos);
  EXPECT_NE(messages.find("WARNING: LAYERS (2000) is larger than REGISTRATIONS (1000)!\n"
                          "WARNING: Every layer requires a registration number!\n"),
            std::string::npos);
}

TEST_F(ParameterFile, TempWord) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"TEMP /var/tmp/vak\n", "/var/tmp/vak"}, {"TEMP  /a b\n", "/a"}, {"TEMP\n", ""}, {"TEMP   \r\n", ""}};
  for (const auto& c : cases) {
    write(c.text);
    VK_INSTANCE_CONFIG config;
    std::string messages;
    ASSERT_EQ(read(&config, 0, &messages), 0);
    EXPECT_STREQ(config.tmp_path, c.expected.c_str()) << c.text;
    const bool reported = messages.find("\"TEMP\" not found") != std::string::npos;
    // The warning must appear exactly when no word followed the keyword, so a good value is also
    // checked for silence.
    EXPECT_EQ(reported, c.expected.empty()) << c.text;
  }
}

TEST_F(ParameterFile, InconsistentArraySizes) {
  // Each size is below the limit of 550000, but their sum, 500000 + 60000 = 560000, is above it.
  write("SHAPEPTSBUFSIZE 500000\nATTRBUFSIZE 60000\n");
  VK_INSTANCE_CONFIG config;
  std::string messages;
  EXPECT_EQ(read(&config, 0, &messages), -1);
  EXPECT_NE(messages.find("\nERROR: Invalid array buffer sizes.\n\t Array buffer sizes (560000) exceed "
                          "MAXARRAYBYTES(550000).\n"),
            std::string::npos);
  // With quiet set, the same file is read with code 0.
  EXPECT_EQ(read(&config, 1), 0);
}

// MAXARRAYBYTES bounds the arrays a client sizes by its count: 0 is not
// "no bound" but a value not given, which keeps the default.
TEST_F(ParameterFile, ZeroArrayBytesKeepsTheBound) {
  write("MAXARRAYBYTES 0\n");
  VK_INSTANCE_CONFIG config;
  std::string messages;
  ASSERT_EQ(read(&config, 0, &messages), 0);
  EXPECT_EQ(config.maxarraybytes, 550000);
  EXPECT_NE(messages.find("WARNING: Setting MAXARRAYBYTES to \"550000\""), std::string::npos) << messages;
}

TEST_F(ParameterFile, PathHelpers) {
  VK_INSTANCE_CONFIG config{};
  ASSERT_EQ(get_home_path(&config), 0);
  EXPECT_STREQ(config.home_path, home_.c_str());
  unsetenv("VAKHOME");
  EXPECT_EQ(get_home_path(&config), -1);
  // A failed call empties the path that the earlier call had filled in, so no old value is left
  // behind.
  EXPECT_STREQ(config.home_path, "");
  ASSERT_EQ(get_log_path(&config), 0);
  EXPECT_STREQ(config.log_path, "UNUSED");
  unsetenv("VAKTMP");
  testing::internal::CaptureStderr();
  // A missing VAKTMP is not an error like a missing VAKHOME: the path becomes /tmp, with a
  // warning.
  EXPECT_EQ(get_tmp_path(&config), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: VAKTMP: Setting temp directory to  /tmp\n");
  EXPECT_STREQ(config.tmp_path, "/tmp");

  std::string dir = home_.string() + "/etc/";
  EXPECT_EQ(validate_path(dir.data(), 1), 0);
  // The slash is overwritten inside the string's own storage, so dir.size() still counts it.
  // Comparing through c_str() stops at the new end.
  EXPECT_EQ(dir.c_str(), home_.string() + "/etc");  // trailing '/' removed in place
  std::string missing = home_.string() + "/nothing";
  // A path that does not exist gives the system's error number, while a path that exists but is
  // not a directory gives -2 below.
  EXPECT_EQ(validate_path(missing.data(), 1), ENOENT);
  std::ofstream(home_ / "file") << "x";
  std::string file = (home_ / "file").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(validate_path(file.data(), 0), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), file + ", NOT A DIRECTORY!\n");
  if (geteuid() != 0) {  // root passes every access check
    // Mode 0500 lets the owner read and enter the folder but not write to it, and the call answers
    // that with -2.
    chmod((home_ / "etc").c_str(), 0500);
    std::string ro = (home_ / "etc").string();
    EXPECT_EQ(validate_read_only_path(ro.data(), 1), -2);
    // Write permission is given back because removing entries from a folder needs it, and TearDown
    // deletes the whole tree.
    chmod((home_ / "etc").c_str(), 0700);
  }
}
