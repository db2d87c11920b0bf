// The inspection program on release 2.1 files: describe, list and stats of
// the hand-assembled fixture against golden files (byte for byte), Z tables,
// local creation times, files without columns, and refused files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "vakx21_fixture.h"

namespace {

using xtest21::Record;
using xtest21::Value;

struct RunResult {
  int status = -1;
  std::string out;
};

// The program in `dir` with the given time zone, the C locale and no
// reachable instance.
RunResult run(const std::string& dir, const std::string& args, const std::string& tz = "UTC") {
  const std::string cmd =
      "cd '" + dir + "' && env TZ='" + tz + "' LC_ALL=C VAKSERVER=local '" VAKXPEEK_PATH "' " + args;
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// Compares with the golden file; VAK_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& got) {
  const std::string path = std::string(VAKXPEEK_GOLDEN_DIR) + "/" + name;
  if (const char* u = std::getenv("VAK_UPDATE_GOLDEN"); u != nullptr && u[0] == '1') {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << name;
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want) << name;
}

TEST(Vakxpeek21, FixtureGoldenOutput) {
  xtest::TempDir dir;
  xtest::write_file(dir.file("roads.vkx"), xtest21::hand_assembled());
  const struct {
    const char* args;
    const char* golden;
  } kRuns[] = {
      {"-f roads.vkx", "v211_describe.txt"},
      {"-o stats -f roads.vkx", "v211_stats.txt"},
      {"-o list -s -a -f roads.vkx", "v211_list_sa.txt"},
  };
  for (const auto& k : kRuns) {
    const RunResult r = run(dir.file(""), k.args);
    EXPECT_EQ(r.status, 0) << k.args << "\n" << r.out;
    expect_golden(k.golden, r.out);
  }
  // Meters after every world value; the first feature is number 2.
  const RunResult list = run(dir.file(""), "-o list -s -f roads.vkx");
  EXPECT_NE(list.out.find("Feature Number        ........... 2        \n"), std::string::npos);
  EXPECT_NE(list.out.find("Annotation Pt X       ...........      1001.05000 (Meters)\n"), std::string::npos);
  EXPECT_EQ(list.out.find("Attribute Record"), std::string::npos);
  // Creation times in local time: 13:05 UTC, 15:05 two hours east.
  EXPECT_NE(run(dir.file(""), "-f roads.vkx").out.find("Creation Time:         13:05 \n"), std::string::npos);
  EXPECT_NE(run(dir.file(""), "-f roads.vkx", "<+02>-2").out.find("Creation Time:         15:05 \n"),
            std::string::npos);
  // The date is mm/dd/yy: the year's last two digits, never the years since 1900.
  EXPECT_NE(run(dir.file(""), "-f roads.vkx").out.find("Creation Date:         12/15/26 \n"),
            std::string::npos);
}

xtest21::File small_file(int32_t entity_flags) {
  xtest21::File f = xtest21::fixture_file();
  f.layer.entity_flags = entity_flags;
  f.dataset.unit_type = 1;
  f.columns.clear();
  f.records.clear();
  return f;
}

// A Z layer: a feature whose z are all 0 has the table without Z.
TEST(Vakxpeek21, ZTables) {
  xtest21::File f = small_file(0x10004);
  Record flat;
  flat.type = VKX21_LINE_STRING;
  flat.points = {{100, 100}, {400, 500}};
  flat.z = {0, 0};
  Record raised = flat;
  raised.z = {250, -50};
  f.records = {flat, raised};
  xtest::TempDir dir;
  f.write(dir.file("z.vkx"));
  const RunResult r = run(dir.file(""), "-o list -s -f z.vkx");
  EXPECT_EQ(r.status, 0) << r.out;
  expect_golden("v211_z_list_s.txt", r.out);
  const size_t second = r.out.find("Feature Number        ........... 3");
  ASSERT_NE(second, std::string::npos);
  const std::string first_part = r.out.substr(0, second);
  EXPECT_NE(first_part.find("Point          X                 Y              Distance \n"),
            std::string::npos);
  EXPECT_EQ(first_part.find("2D Distance"), std::string::npos);
  EXPECT_NE(
      r.out.find("Point          X                 Y                 Z              2D Distance \n", second),
      std::string::npos);
  EXPECT_NE(r.out.find("    2       1004.00000       2005.00000         -0.50000            5.000\n", second),
            std::string::npos);
  EXPECT_NE(r.out.find("(Feet)"), std::string::npos);
}

// Without columns no attribute record is listed, with -a alone or with -s.
TEST(Vakxpeek21, NoColumnsNoAttributeRecords) {
  xtest21::File f = small_file(0x1);
  Record point;
  point.type = VKX21_POINT;
  point.points = {{500, 500}};
  f.records = {point, point};
  xtest::TempDir dir;
  f.write(dir.file("points.vkx"));
  for (const char* args : {"-o list -a -f points.vkx", "-o list -s -a -f points.vkx"}) {
    const RunResult r = run(dir.file(""), args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    EXPECT_NE(r.out.find("Attribute Columns:     0 \n"), std::string::npos) << args;
    EXPECT_EQ(r.out.find("Attribute Record"), std::string::npos) << args << "\n" << r.out;
    EXPECT_NE(r.out.find("Total Point Features:\t\t         2\n"), std::string::npos) << args;
  }
}

// Files the reader refuses: the error line, the status, exit 1.
TEST(Vakxpeek21, RefusedFiles) {
  xtest::TempDir dir;
  xtest21::File big = xtest21::fixture_file();
  big.records[2].point_count = 21;
  big.write(dir.file("big.vkx"));
  xtest21::File named = xtest21::fixture_file();
  named.columns[0].name = std::string(32, 'N');
  named.write(dir.file("named.vkx"));
  xtest::write_file(dir.file("short.vkx"), xtest::hex("'VAKX' 02 01 01 0a 00000000"));
  // A whole file cut in its last record.
  const xtest21::File whole = xtest21::fixture_file();
  xtest::Bytes bytes = whole.bytes();
  bytes.resize(bytes.size() - 3);
  xtest::write_file(dir.file("cut.vkx"), bytes);
  const std::string last = "Record " + std::to_string(whole.records.size()) +
                           " of \"cut.vkx\" is cut short or damaged (its bytes do not decode as the "
                           "file's columns and shape).\n";
  const struct {
    const char* args;
    const char* step;
    const char* status;
    bool described;
    std::string named;  // the line naming the file and the record
  } kCases[] = {
      {"-o stats -f big.vkx", "Error in listing layer statistics.", "vakxpeek error (-156) \n", true, ""},
      {"-f named.vkx", "Error in reading VAKX header.", "vakxpeek error (-66) \n", false, ""},
      {"-f short.vkx", "Error in reading VAKX header.", "vakxpeek error (-1) \n", false,
       "The header of \"short.vkx\" is cut short or damaged"},
      {"-o stats -f cut.vkx", "Error in listing layer statistics.", "vakxpeek error (-", true, last},
      {"-o list -s -a -f cut.vkx", "Error in listing layer statistics.", "vakxpeek error (-", true, last},
  };
  for (const auto& c : kCases) {
    const RunResult r = run(dir.file(""), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.out.find(c.step), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.status), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.find("Dataset:") != std::string::npos, c.described) << c.args << "\n" << r.out;
    if (!c.named.empty()) {
      EXPECT_NE(r.out.find(c.named), std::string::npos) << c.args << "\n" << r.out;
    }
  }
  // The features before the oversized one were listed.
  EXPECT_NE(run(dir.file(""), "-o list -s -f big.vkx").out.find("Feature Number        ........... 3"),
            std::string::npos);
}

}  // namespace
