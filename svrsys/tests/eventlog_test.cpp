/*
 * Tests how an event id and its strings become a log line, how one source name comes to hold for
 * the whole process, and how sources are entered in and removed from the key store. The text and
 * process tests need no store. The registration tests use a fixture that directs the store to a
 * fresh folder, and read the written key back through the key store's own functions.
 */
#include "svrsys/eventlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "svrsys/keystore.h"

namespace {

namespace fs = std::filesystem;
namespace ks = vak::keystore;

TEST(EventLog, EventTextsPutTheStringsInPlace) {
  struct Case {
    int id;
    std::vector<const char*> strings;
    const char* expected;
  };
  const Case cases[] = {
      {SERVICE_CREATED, {"inst"}, "[100] Service inst created."},
      {SERVICE_DELETED, {"inst"}, "[101] Service inst deleted."},
      {SERVICE_DELETE_FAILED, {"inst"}, "[102] Service inst could not be deleted."},
      {SERVICE_STARTED, {"inst"}, "[105] Service inst started."},
      {SERVICE_STOPPED, {"inst"}, "[108] Service inst stopped."},
      {SERVICE_NO_DBA_PASSWORD, {}, "[109] No DBA password is registered for the service."},
      {SERVICE_FAILED,
       {"inst", "Connection to RDBMS failed"},
       "[110] Service inst failed: Connection to RDBMS failed"},
      // A missing string shows as nothing; line ends cannot forge a line.
      {SERVICE_FAILED, {"inst"}, "[110] Service inst failed: "},
      {SERVICE_FAILED, {"inst", "two\nlines\r"}, "[110] Service inst failed: two lines "},
      // Format characters are data.
      {SERVICE_STARTED, {"%s%n"}, "[105] Service %s%n started."},
      {4711, {"a", "b"}, "[4711] a b"},
  };
  // The number of strings goes along with the array, so the event without strings passes a count
  // of 0, and its pointer may then be null. An id without a text of its own, 4711, gives its
  // number and the strings joined by blanks.
  for (const Case& c : cases) {
    EXPECT_EQ(vak::eventlog::event_text(c.id, c.strings.data(), static_cast<int>(c.strings.size())),
              c.expected);
  }
}

TEST(EventLog, TheFirstEventFixesTheSourceOfTheProcess) {
  VKS_LogEvent(VKS_EVENT_INFORMATION, SERVICE_STARTED, "vak_first_source", "vak_first_source", nullptr,
               nullptr);
  // The source belongs to the process and outlasts a test, so the name is read back here instead
  // of being compared with "vak_first_source", which holds only if no earlier test logged an
  // event.
  const std::string first = vak::eventlog::current_source();
  ASSERT_FALSE(first.empty());  // the first event of this test process, or an earlier one
  VKS_LogEvent(VKS_EVENT_ERROR, SERVICE_FAILED, "vak_second_source", "x", "y", nullptr);
  VKS_LogEvent(VKS_EVENT_WARNING, 4711, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(vak::eventlog::current_source(), first);
}

class EventSource : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vak_eventlog_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // This only names the store folder and does not make it; the check that refused calls touched
    // nothing depends on that.
    ASSERT_EQ(VKS_keystore_set_root((dir_ / "store").c_str()), 0);
  }
  void TearDown() override {
    // Taken back before the folder goes, so that later tests in this process do not inherit a root
    // that no longer exists.
    VKS_keystore_set_root(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(EventSource, RegisterRecordsTheKindsAndTheMessageFile) {
  EXPECT_EQ(VKS_RegisterEventLog("", "/opt/vak/bin/portierd"), -65);
  EXPECT_EQ(VKS_RegisterEventLog(nullptr, "/opt/vak/bin/portierd"), -65);
  EXPECT_EQ(VKS_RegisterEventLog("inst", nullptr), -65);
  EXPECT_FALSE(fs::exists(dir_ / "store"));  // nothing touched

  ASSERT_EQ(VKS_RegisterEventLog("inst", "/opt/vak/bin/portierd"), 0);
  std::vector<ks::Value> values;
  ASSERT_EQ(ks::read_key({ks::Area::eventlog, "inst"}, values), 0);
  const ks::Value* types = ks::find_value(values, "TypesSupported");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->type, ks::ValueType::dword);
  // The number 7 as four bytes, lowest first. The length is given because the string would
  // otherwise end at the first zero byte.
  EXPECT_EQ(types->data, std::string("\x07\0\0\0", 4));
  const ks::Value* file = ks::find_value(values, "EventMessageFile");
  ASSERT_NE(file, nullptr);
  // The path has 21 characters; the stored data includes its terminating zero, hence 22.
  EXPECT_EQ(file->data, std::string("/opt/vak/bin/portierd", 22));

  EXPECT_EQ(VKS_UnRegisterEventLog("inst"), 0);
  EXPECT_EQ(ks::read_key({ks::Area::eventlog, "inst"}, values), ENOENT);
  EXPECT_EQ(VKS_UnRegisterEventLog("inst"), -1);
}

TEST_F(EventSource, UnregisterWithoutAnySourcesFolder) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(VKS_UnRegisterEventLog("inst"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening eventlog key\n");
}

}  // namespace
