// Locator templates loaded over the in-process server "local": the install
// of a folder, the refresh of an older stored revision only, an existing
// defined locator, a file without a type, and a folder with no template.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/locator_calls.h"
#include "local_connection.h"
#include "svrsys/status.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "vakadm/locator_templates.h"

namespace {

namespace fs = std::filesystem;
namespace lt = vak::locators;
namespace wt = vak::worker_test;

class LocatorTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    VK_ERROR error{};
    ASSERT_EQ(vakadm_test::connect_local(&c_, &error), 0) << error.message;
    home_ = fs::temp_directory_path() / ("vak_lot_home_" + std::to_string(getpid()));
    fs::create_directories(home_ / "geocode" / "templates");
    for (const char* name : {"LotStreets", "LotDefined", "LotNoType"}) drop(name);
  }
  void TearDown() override {
    if (c_ != nullptr) {
      for (const char* name : {"LotStreets", "LotDefined", "LotNoType"}) drop(name);
      VK_connection_free(c_);
    }
    fs::remove_all(home_);
    ::unsetenv("VAKWORKERLIB");
  }
  void drop(const char* name) {
    LOCATOR* l = nullptr;
    VK_locatorinfo_create(&l);
    int32_t id = 0;
    if (VK_locator_get_info(c_, name, l) == 0 && VK_locatorinfo_get_id(l, &id) == 0)
      VK_locator_delete(c_, id);
    VK_locatorinfo_free(l);
  }
  void write(const char* file, const std::string& text) {
    std::ofstream(home_ / "geocode" / "templates" / file) << text;
  }
  // The stored "buildversion" value and locator id, or "none".
  std::string stored(const char* name, int32_t* id = nullptr) {
    LOCATOR* l = nullptr;
    VK_locatorinfo_create(&l);
    std::string out = "none";
    if (VK_locator_get_info(c_, name, l) == 0) {
      out = "";
      if (id != nullptr) VK_locatorinfo_get_id(l, id);
      int32_t n = 0;
      char **names = nullptr, **values = nullptr;
      if (VK_locatorinfo_get_property_values(l, &n, &names, &values) == 0) {
        for (int32_t i = 0; i < n; ++i)
          if (std::string(names[i]) == "BuildVersion") out = values[i];
        VK_locatorinfo_free_property_values(n, names, values);
      }
    }
    VK_locatorinfo_free(l);
    return out;
  }
  static std::string streets(const char* revision) {
    return std::string(
               "name=LotStreets\ncategory=Address\ntype=VK_LOCATOR_TEMPLATE\n"
               "BuildVersion=$ Revision: ") +
           revision + " $\n";
  }
  VK_CONNECTION* c_ = nullptr;
  fs::path home_;
};

TEST_F(LocatorTemplates, InstallThenRefreshOnlyNewerRevisions) {
  // No template: an instance without locators; the step loaded nothing.
  EXPECT_EQ(lt::load_locator_templates(c_, lt::kInstallMode, home_.c_str()), vak::VK_INVALID_PATHNAME);

  write("streets.lot", streets("1.5"));
  write("defined.lot", "name=LotDefined\ncategory=Address\ntype=VK_LOCATOR_DEFINED\n");
  write("notype.lot", "name=LotNoType\ncategory=Address\n");
  ASSERT_EQ(lt::load_locator_templates(c_, lt::kInstallMode, home_.c_str()), 0);
  int32_t first = 0, again = 0;
  EXPECT_EQ(stored("LotStreets", &first), "$ Revision: 1.5 $");
  EXPECT_NE(stored("LotDefined"), "none");
  EXPECT_EQ(stored("LotNoType"), "none");  // no type: counted as loaded, nothing made

  // The same revision is left alone; the defined locator's -276 does not stop
  // the install.
  ASSERT_EQ(lt::load_locator_templates(c_, lt::kInstallMode, home_.c_str()), 0);
  EXPECT_EQ(stored("LotStreets", &again), "$ Revision: 1.5 $");
  EXPECT_EQ(again, first);
  EXPECT_EQ(lt::locator_load_template(c_, (home_ / "geocode" / "templates" / "defined.lot").c_str()), -276);

  // 1.10 is newer than 1.5: the locator is written again, in place.
  write("streets.lot", streets("1.10"));
  ASSERT_EQ(lt::load_locator_templates(c_, lt::kUpgradeMode, home_.c_str()), 0);
  EXPECT_EQ(stored("LotStreets", &again), "$ Revision: 1.10 $");
  EXPECT_EQ(again, first);

  // A newer template that cannot be stored leaves the old locator whole.
  write("streets.lot", streets("2.0") + std::string(300, 'n') + "=v\n");
  EXPECT_EQ(lt::load_locator_templates(c_, lt::kInstallMode, home_.c_str()), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(stored("LotStreets", &again), "$ Revision: 1.10 $");
  EXPECT_EQ(again, first);
}

// The templates load in name order, whatever order the folder lists them in.
TEST_F(LocatorTemplates, TemplatesLoadInNameOrder) {
  // Both name one locator: the later file in name order writes it last.
  for (const char* file : {"b.lot", "a.lot", "c.lot"}) {
    write(file, "name=LotDefined\ncategory=Address\ntype=VK_LOCATOR_DEFINED\nBuildVersion=" +
                    std::string(1, file[0]) + "\n");
  }
  ASSERT_EQ(lt::load_locator_templates(c_, lt::kUpgradeMode, home_.c_str()), 0);
  // A defined locator is made once (the others answer -276): by a.lot.
  EXPECT_EQ(stored("LotDefined"), "a");
}

}  // namespace
