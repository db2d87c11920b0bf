// Seeding a new segment from the rows of a real database: the pools take the
// ids in use, the counters start past the highest ids, and an id outside the
// segment's range fails the seeding.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "svrsys/codepage.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "vakworker/seeding.h"

namespace {

namespace wt = vak::worker_test;

// Writes rows straight into the system tables over an administrator session, creates a shared
// segment, runs the server's init functions on it and reads the result back through the SM_ calls.
// The order matters: rows go in before the init call that is to see them, and the segment must
// exist before any init call. The tests share one database and one segment pointer, so TearDown
// empties the tables and destroys a segment that is still held.
class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    const auto facts = vak::testing::pg_facts();
    ASSERT_TRUE(admin_.connect(vak::testing::odbc_connection_string(
        *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())))
        << admin_.error();
    // The layers' parent rows are not the point here: their checks are off
    // for this session.
    ASSERT_TRUE(admin_.exec("SET session_replication_role = replica")) << admin_.error();
  }
  void TearDown() override {
    for (const char* table : {"layers", "metadata", "locators", "table_registry"})
      admin_.exec(std::string("DELETE FROM vak.") + table);
    // The version goes back to state 0 before the other states are deleted. With this session's
    // checks off, nothing would refuse a DEFAULT version left naming a deleted state.
    admin_.exec("UPDATE vak.versions SET state_id = 0 WHERE name = 'DEFAULT'");
    admin_.exec("DELETE FROM vak.states WHERE state_id <> 0");
    if (shm_ != nullptr) SM_master_destroy(shm_);
  }
  // Adds a layer row named after its id, so add_layer(3) gives table t3. A failed ASSERT leaves
  // this helper but not the calling test.
  void add_layer(int id) {
    const std::string n = std::to_string(id);
    ASSERT_TRUE(
        admin_.exec("INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, "
                    "eflags, layer_mask, minx, miny, maxx, maxy, cdate, srid, base_layer_id) VALUES (" +
                    n + ", '', 'vak', 't" + n + "', 'shape', 0, 0, 0, 0, 1, 1, 0, 1, 0)"))
        << admin_.error();
  }
  // Leaves description and minimum_id NULL, so a test can see how the seeding reads a missing
  // minimum.
  void add_registration(int id, const std::string& table, int flags) {
    const std::string n = std::to_string(id);
    ASSERT_TRUE(
        admin_.exec("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
                    "rowid_column, description, object_flags, registration_date, config_keyword, minimum_id) "
                    "VALUES (" +
                    n + ", '', 'joe', '" + table + "', 'objectid', NULL, " + std::to_string(flags) +
                    ", 1000, 'DEFAULTS', NULL)"))
        << admin_.error();
  }
  // A new segment of 10 layers and 5 raster columns.
  void make_segment() {
    static CODEPAGE_INFO codepage{};
    // The process id keeps concurrent runs apart. Within one process the name repeats, so a test
    // destroys its segment before making another.
    const std::string name = "vaks" + std::to_string(::getpid());
    ASSERT_EQ(SM_master_create(wt::dba(), name.c_str(), nullptr, 4, 8, 8, 8, 10, 10, 5, 8, &codepage, &shm_),
              0);
  }

  vak::testing::OdbcSession admin_;
  // Null whenever no segment is held. A test that destroys the segment itself must reset this, or
  // TearDown would destroy it a second time.
  SM_MASTER* shm_ = nullptr;
};

TEST_F(Seeding, PoolsAndCountersFollowTheRowsInUse) {
  add_layer(1);
  add_layer(3);
  ASSERT_TRUE(
      admin_.exec("INSERT INTO vak.metadata (record_id, object_name, object_owner, object_type, "
                  "creation_date) VALUES (7, 'm', 'vak', 1, now())"))
      << admin_.error();
  ASSERT_TRUE(
      admin_.exec("INSERT INTO vak.locators (locator_id, name, owner, category, type, description) "
                  "VALUES (4, 'l', 'vak', 'c', 1, 'd')"))
      << admin_.error();
  ASSERT_TRUE(
      admin_.exec("INSERT INTO vak.states (state_id, owner, creation_time, parent_state_id, "
                  "lineage_name) VALUES (9, 'vak', now(), 0, 9)"))
      << admin_.error();
  // The administrator's DEFAULT version names the default state.
  ASSERT_TRUE(admin_.exec("UPDATE vak.versions SET state_id = 9 WHERE name = 'DEFAULT' AND owner = 'vak'"))
      << admin_.error();
  make_segment();
  // An ASSERT failing inside make_segment returns from that helper alone, so the pointer is
  // checked again here before use.
  ASSERT_NE(shm_, nullptr);

  EXPECT_EQ(layer_init(shm_, wt::dba()), 0);
  EXPECT_EQ(metadata_init(shm_, wt::dba()), 0);
  EXPECT_EQ(rascol_init(shm_, wt::dba()), 0);
  EXPECT_EQ(version_init(shm_, wt::dba()), 0);
  EXPECT_EQ(locator_init(shm_, wt::dba()), 0);

  // The rows carry cdate 0, so a nonzero time here marks an id in use and is not that column's
  // value.
  EXPECT_NE(SM_layer_get_time_last_modified(shm_, 1), 0);
  EXPECT_EQ(SM_layer_get_time_last_modified(shm_, 2), 0);
  EXPECT_NE(SM_layer_get_time_last_modified(shm_, 3), 0);
  // Layers 1 and 3 are taken, so the gap at 2 is handed out, not 4. The metadata, locator and
  // state counters below instead go one past the highest id, as 7 gives 8.
  EXPECT_EQ(SM_shared_info(shm_, SM_INFO_NEW_LAYER_ID), 2);  // the first id not in use
  EXPECT_EQ(SM_shared_info(shm_, SM_INFO_NEW_METADATA_ID), 8);
  EXPECT_EQ(SM_shared_info(shm_, SM_INFO_NEW_LOCATOR_ID), 5);
  EXPECT_EQ(SM_shared_info(shm_, SM_INFO_NEW_STATE_ID), 10);
  EXPECT_EQ(SM_shared_info(shm_, SM_INFO_DEFAULT_STATE_ID), 9);
  // No raster column rows were added, so numbering starts at 1.
  EXPECT_EQ(SM_shared_info(shm_, SM_INFO_NEW_RASTER_COLUMN_ID), 1);
}

TEST_F(Seeding, LayerIdOutsideTheSegmentFails) {
  // With 10 layers the valid ids are 1 to 10; these two lie just outside either end.
  for (int id : {0, 11}) {
    SCOPED_TRACE(id);
    add_layer(id);
    make_segment();
    ASSERT_NE(shm_, nullptr);
    EXPECT_EQ(layer_init(shm_, wt::dba()), -28);
    SM_master_destroy(shm_);
    shm_ = nullptr;
    // Without this the row with id 0 would still be there in the second round and could cause the
    // failure expected of 11.
    admin_.exec("DELETE FROM vak.layers");
  }
}

// The segment's registration cache holds every registry row under its id,
// with the row's names and flags; an id beyond REGISTRATIONS (10 here) fails.
TEST_F(Seeding, RegistryRowsAreCachedUnderTheirIds) {
  add_registration(2, "parcels", 7);
  // Id 10 is the last that fits, and the capital letter shows that the cached name is lower case.
  add_registration(10, "Roads", 1);
  make_segment();
  ASSERT_NE(shm_, nullptr);
  EXPECT_EQ(registry_init(shm_, wt::dba()), 0);

  REGISTRATION r{};
  ASSERT_EQ(SM_shared_registration_get(shm_, 2, &r), 0);
  EXPECT_EQ(r.registration_id, 2);
  EXPECT_STREQ(r.table_owner, "joe");
  EXPECT_STREQ(r.table_name, "parcels");
  EXPECT_STREQ(r.rowid_column, "objectid");
  EXPECT_EQ(r.object_flags, 7);
  EXPECT_EQ(r.minimum_id, 1);  // NULL reads as 1
  ASSERT_EQ(SM_shared_registration_get(shm_, 10, &r), 0);
  EXPECT_STREQ(r.table_name, "roads");
  // An unused id within range still returns 0, so a caller has to look at the name to tell an
  // empty slot.
  ASSERT_EQ(SM_shared_registration_get(shm_, 3, &r), 0);
  EXPECT_EQ(r.table_name[0], '\0');  // an empty slot
  EXPECT_EQ(SM_shared_info(shm_, SM_INFO_REGISTRATIONS_IN_USE), 2);

  SM_master_destroy(shm_);
  shm_ = nullptr;
  // Rows 2 and 10 are still in the table and were accepted before, so the failure below comes from
  // id 11.
  add_registration(11, "beyond", 1);
  make_segment();
  ASSERT_NE(shm_, nullptr);
  EXPECT_EQ(registry_init(shm_, wt::dba()), -219);
}

}  // namespace
