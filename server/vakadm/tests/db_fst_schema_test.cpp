// The object-model tables over the client's in-process server "local"
// against a prepared instance: the whole schema made by an upgrade of a
// database without it, a second run that makes nothing, the release paths
// (current, 1.3.-1, an older one, an unknown one, an empty release table)
// and the operation names.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/table.h"
#include "local_connection.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "vakadm/fst_schema.h"

namespace {

namespace fst = vak::fst;
namespace wt = vak::worker_test;

// Collects what the schema step writes.
class Output {
 public:
  // The temporary file is open for both writing and reading and disappears when the destructor
  // closes it.
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  // Flushes pending writes, then reads the file from its start, so a call returns everything
  // written so far, not just what is new since the last call. Reading ends at the end of the file,
  // so later writes append.
  std::string text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

// Gives each test a connection to a database without the schema, so a test has to create whatever
// state it needs.
class FstSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    VK_ERROR error{};
    ASSERT_EQ(vakadm_test::connect_local(&c_, &error), 0) << error.status << " " << error.message;
    fst::fst_set_output(nullptr);
    // Clears tables that an interrupted earlier run may have left. The result is ignored because
    // usually there is nothing to remove.
    fst::fst_schema_remove(c_);
  }
  // Also runs after a fatal assertion in SetUp, hence the null check. The test body's Output
  // objects are closed by now, so the output is reset before the removal could write to one of
  // them.
  void TearDown() override {
    if (c_ != nullptr) {
      fst::fst_set_output(nullptr);
      fst::fst_schema_remove(c_);
      VK_connection_free(c_);
    }
    fst::fst_set_output(nullptr);
    ::unsetenv("VAKWORKERLIB");
  }
  // Folds a failed read into the returned string, so one comparison covers both outcomes: "1.3.0"
  // for a release row, "rc -4" for an empty table.
  std::string release() {
    int32_t a = 0, b = 0, d = 0;
    const int rc = fst::fst_release_read(c_, &a, &b, &d);
    if (rc != 0) return "rc " + std::to_string(rc);
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(d);
  }
  // Returns -1 when the table cannot be described, which the tests use as the sign that it does
  // not exist.
  int16_t column_count(const char* table) {
    int16_t n = 0;
    COLUMN_DEF* cols = nullptr;
    if (VK_table_describe(c_, table, &n, &cols) != 0) return -1;
    VK_table_free_descriptions(cols);
    return n;
  }
  VK_CONNECTION* c_ = nullptr;
};

TEST_F(FstSchema, UpgradeWithoutTheSchemaMakesEveryTableOnceAndRelease130) {
  Output out;
  ASSERT_EQ(fst::featurestore_schema_admin("upgrade", c_, out.file()), 0) << out.text();
  const std::string first = out.text();
  // A match at position 0 with the search limited to 0 means the text starts with this heading.
  EXPECT_EQ(first.rfind("\nCreating FeatureStore Schema\n---------------------------\n", 0), 0u) << first;
  EXPECT_EQ(first.find("up to date"), std::string::npos);
  EXPECT_NE(first.find("Registering OID column OID on table FST_NetWeights\n"), std::string::npos);
  EXPECT_EQ(first.find("ERROR INFO"), std::string::npos) << first;
  for (const fst::Table& t : fst::fst_tables()) {
    EXPECT_NE(first.find(std::string("Creating table ") + t.name + "...\n"), std::string::npos) << t.name;
    EXPECT_EQ(column_count(t.name), static_cast<int16_t>(t.columns.size())) << t.name;
  }
  EXPECT_EQ(release(), "1.3.0");

  // A second run finds the current release and changes nothing; "add" finds
  // every table and keeps the one release row.
  Output again;
  // The operation name is given in capitals here to show that case does not matter.
  ASSERT_EQ(fst::featurestore_schema_admin("UPGRADE", c_, again.file()), 0);
  EXPECT_EQ(again.text(), "FeatureStore Schema is up to date.\n");
  Output add;
  ASSERT_EQ(fst::featurestore_schema_admin("add", c_, add.file()), 0);
  EXPECT_EQ(add.text().find("Creating table"), std::string::npos) << add.text();
  EXPECT_NE(add.text().find("FST_Release already exists!\n"), std::string::npos);
  EXPECT_EQ(release(), "1.3.0");
}

TEST_F(FstSchema, UpgradePathsByTheReleaseFound) {
  struct Case {
    const char* row;  // null: the release table left empty
    int result;
    const char* release_after;
    const char* says;
  };
  // 1.3.-1 counts as current, yet its row ends as 1.3.0. The unknown 2.0.0 is refused and its row
  // kept. Messages for older steps write the release without dots, so 1.0.0 appears as 100.
  const Case cases[] = {
      {"1, 3, -1", 0, "1.3.0", "FeatureStore Schema is up to date.\n"},
      {"2, 0, 0", -1, "2.0.0", "Unknown upgrade path: 2.0.0 to 1.3.0\n"},
      {"1, 2, 0", 0, "1.3.0", "Upgrading release to 1.3.0...\n"},
      {"1, 0, 0", 0, "1.3.0", "Upgrading release 100 to 110...\n"},
      {nullptr, -4, "rc -4", "\nUnable to determine current release from the FST_Release table!\n"},
  };
  // The full schema is made once; the cases change only the release row, so the older releases are
  // upgraded over tables that already exist.
  ASSERT_EQ(fst::featurestore_schema_admin("create", c_, nullptr), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.row == nullptr ? "empty" : k.row);
    // Leaves no row from the previous case, so the upgrade sees just the one inserted below, or
    // none.
    ASSERT_EQ(fst::fst_execute_sql(c_, "DELETE FROM vak.FST_Release"), 0);
    if (k.row != nullptr) {
      const std::string sql = std::string("INSERT INTO vak.FST_Release VALUES (") + k.row + ")";
      ASSERT_EQ(fst::fst_execute_sql(c_, sql.c_str()), 0);
    }
    Output out;
    EXPECT_EQ(fst::featurestore_schema_admin("upgrade", c_, out.file()), k.result);
    EXPECT_NE(out.text().find(k.says), std::string::npos) << out.text();
    if (k.result == -4) {
      EXPECT_NE(out.text().find("ERROR INFO"), std::string::npos);
    }
    // For the empty table this expects "rc -4" again: the failed upgrade must not insert a release
    // row.
    EXPECT_EQ(release(), k.release_after);
  }
}

TEST_F(FstSchema, OlderReleaseGetsItsColumnsAndTables) {
  // A 1.0.0 schema: no IsDefault, no extensions or topology tables.
  ASSERT_EQ(fst::featurestore_schema_admin("create", c_, nullptr), 0);
  for (const char* t : {"FST_Extensions", "FST_TopoRules", "FST_Topologies", "FST_TopoClasses",
                        "FST_Replicas", "FST_ReplicaDatasets"}) {
    ASSERT_EQ(VK_table_delete(c_, t), 0) << t;
  }
  ASSERT_EQ(VK_table_drop_column(c_, "FST_JnConnRules", "IsDefault"), 0);
  // Without this the row would still say 1.3.0, and the upgrade would stop at "up to date" without
  // restoring anything.
  ASSERT_EQ(fst::fst_release_set(c_, 1, 0, 0), 0);
  Output out;
  ASSERT_EQ(fst::featurestore_schema_admin("upgrade", c_, out.file()), 0) << out.text();
  // Asks in lower case for the column dropped as IsDefault, so the lookup must ignore case.
  EXPECT_TRUE(fst::fst_column_exists(c_, "FST_JnConnRules", "isdefault"));
  EXPECT_EQ(column_count("FST_Extensions"), 3);
  EXPECT_EQ(column_count("FST_ReplicaDatasets"), 6);
  EXPECT_EQ(out.text().find("ERROR INFO"), std::string::npos) << out.text();
  EXPECT_EQ(release(), "1.3.0");
}

TEST_F(FstSchema, FailedColumnAddIsUndoneAndTheReleaseStays) {
  // A 0.0.2 schema whose FST_FeatureDataset already has DatabaseName, the
  // next four not, and whose FST_UserMetadata is missing, so the column
  // cannot be added to the last of the six tables.
  ASSERT_EQ(fst::featurestore_schema_admin("create", c_, nullptr), 0);
  const char* named[] = {"FST_ObjectClasses", "FST_RelClasses", "FST_GeomNetworks", "FST_Networks"};
  for (const char* t : named) ASSERT_EQ(VK_table_drop_column(c_, t, "DatabaseName"), 0) << t;
  // Makes the last addition fail after the four tables above have gained their column, so there is
  // something to undo.
  ASSERT_EQ(VK_table_delete(c_, "FST_UserMetadata"), 0);
  ASSERT_EQ(fst::fst_release_set(c_, 0, 0, 2), 0);
  Output out;
  EXPECT_NE(fst::featurestore_schema_admin("upgrade", c_, out.file()), 0);
  EXPECT_NE(out.text().find("Upgrading release 002 to 100...\n"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("ERROR INFO"), std::string::npos) << out.text();
  for (const char* t : named) EXPECT_FALSE(fst::fst_column_exists(c_, t, "DatabaseName")) << t;
  // This column was there before the upgrade, so the undo must remove only what the failed run
  // added.
  EXPECT_TRUE(fst::fst_column_exists(c_, "FST_FeatureDataset", "DatabaseName"));
  EXPECT_EQ(release(), "0.0.2");
}

TEST_F(FstSchema, UnknownOperationIsRefused) {
  Output out;
  EXPECT_EQ(fst::featurestore_schema_admin("update", c_, out.file()), -1);
  EXPECT_EQ(out.text().rfind("\nERROR INFO: ", 0), 0u) << out.text();
  // SetUp removed the schema, so -1 here shows that the refused operation created no release
  // table.
  EXPECT_EQ(column_count("FST_Release"), -1);
}

}  // namespace
