// Reading locator template files and ordering their revisions.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "vakadm/locator_templates.h"

namespace {

namespace lt = vak::locators;

// Checks how locator template text becomes a Template and how revisions are ranked. The revision
// test calls the parser and the comparison directly, while the file tests go through the fixture's
// read(), which writes the text to disk and hands the path to the reader. Named fields and the
// parallel names and values lists are then checked against what was written.
TEST(LocatorTemplate, RevisionsParseAndOrderAsDottedNumbers) {
  std::string r;
  EXPECT_EQ(lt::locator_parse_revision("$ Revision: 1.10 $", &r), 0);
  EXPECT_EQ(r, "1.10");
  EXPECT_EQ(lt::locator_parse_revision("Revision 1.2", &r), -1);
  EXPECT_EQ(lt::locator_parse_revision("$ Revision: 1.2 $", nullptr), -65);
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Parts compare as numbers, so 1.10 beats 1.9 because 10 > 9, where a string comparison would
  // say the opposite. A missing part counts as zero, making 1.0 equal to 1.
  for (const Case& c : {Case{"1.10", "1.9", 1}, Case{"1.5", "1.5", 0}, Case{"1.5", "1.6", -1},
                        Case{"2", "1.99", 1}, Case{"1.0", "1", 0}, Case{"", "0.1", -1}}) {
    const int got = lt::locator_compare_build_versions(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

class TemplateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("vak_lot_" + std::to_string(getpid()) + ".lot");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  int read(const std::string& text, lt::Template* t) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens it. Opening truncates, so a second read() replaces the first text.
    std::ofstream(path_) << text;
    return lt::locator_read_template(path_.c_str(), t);
  }
  std::filesystem::path path_;
};

TEST_F(TemplateFile, KeysQuotesCommentsAndProperties) {
  lt::Template t;
  ASSERT_EQ(read("; a comment = not a line\n\n  NAME = \"Streets\"  \ncategory=Address\n"
                 "Description = one\ntype=VK_LOCATOR_TEMPLATE\nBuildVersion=$ Revision: 1.6 $\n"
                 "quote=\"\nspaced = a=b \n",
                 &t),
            0);
  EXPECT_EQ(t.name, "Streets");
  EXPECT_EQ(t.category, "Address");
  EXPECT_EQ(t.description, "one");
  EXPECT_EQ(t.type, 0);
  EXPECT_EQ(t.build_version, "1.6");
  // BuildVersion fills its own field and also stays in the property list, ahead of quote and
  // spaced in file order.
  ASSERT_EQ(t.names.size(), 3u);
  EXPECT_EQ(t.names[0], "BuildVersion");
  EXPECT_EQ(t.values[1], "\"");  // one quote stays as it is
  EXPECT_EQ(t.names[2], "spaced");
  EXPECT_EQ(t.values[2], "a=b");
}

TEST_F(TemplateFile, BadLinesTypesAndTooManyProperties) {
  lt::Template t;
  EXPECT_EQ(read("name=x\nno equals sign\n", &t), -1);
  EXPECT_EQ(lt::locator_read_template("/nonexistent/x.lot", &t), -1);
  ASSERT_EQ(read("name=x\ntype=vk_locator_defined\n", &t), 0);
  EXPECT_EQ(t.type, -1);  // values compare exactly
  std::string many = "name=x\ntype=VK_LOCATOR_DEFINED\n";
  // The bound is inclusive: p0 to p2048 makes 2049 properties.
  for (int i = 0; i <= 2048; ++i) many.append("p").append(std::to_string(i)).append("=v\n");
  // More properties than a locator keeps: the file fails.
  EXPECT_EQ(read(many, &t), -1);
  EXPECT_TRUE(t.names.empty());
}

}  // namespace
