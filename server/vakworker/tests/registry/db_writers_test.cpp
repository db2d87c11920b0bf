// The system-table writers and the diff list, run in this process on a
// connection record of its own over the harness's instance: the real
// database, the real shared segment.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcore/cli.h"
#include "dbcore/errors.h"
#include "dbcore/state_rows.h"
#include "geometry/coordref.h"
#include "svrsys/locks.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "vakworker/registrations.h"
#include "vakworker/registry_cache.h"
#include "vakworker/server_handle.h"
#include "vakworker/writers.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;

const std::string kTag = std::to_string(::getpid());

std::string scalar(const std::string& sql) {
  auto* su = wt::su();
  if (!su) return "no connection";
  return su->scalar(sql).value_or("NULL");
}

// A connection record as a worker of the administrator has it: the
// harness's database connection, the instance's segment, a cache.
class Writers : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    // Ids 1 to 4 belong to the lock tests' fixture, which writes them
    // directly: keep them off the ids taken here.
    static const bool reserved = [] {
      for (int i = 0; i < 4; ++i) SM_shared_info(wt::segment(), SM_INFO_NEW_REGISTRATION_ID);
      return true;
    }();
    (void)reserved;
    h_.db = wt::dba();
    h_.shm = wt::segment();
    std::snprintf(h_.user, sizeof h_.user, "vak");
    ASSERT_EQ(registry_cache_create(&h_, &h_.registry), 0);
  }
  void TearDown() override { registry_cache_free(h_.registry); }

  STATE child_of(int32_t parent, std::vector<int32_t> ancestors) {
    ancestors.push_back(parent);
    STATE s{};
    std::memcpy(s.tag, "StA", 4);
    std::snprintf(s.owner, sizeof s.owner, "vak");
    unsigned char* bytes = nullptr;
    int32_t length = 0;
    // The encoder leaves the last id (the state's own) out.
    ancestors.push_back(0);
    EXPECT_EQ(db_encode_state_lineage(ancestors, &bytes, &length), 0);
    s.lineage = bytes;
    s.lineage_length = length;
    s.lineage_name = std::atoi(
        scalar("SELECT lineage_name FROM vak.states WHERE state_id = " + std::to_string(parent)).c_str());
    owned_.push_back(bytes);
    return s;
  }
  ~Writers() override {
    for (unsigned char* b : owned_) std::free(b);
  }

  server_handle h_;
  std::vector<unsigned char*> owned_;
};

REGISTRATION registration(int32_t id, const char* table, const char* owner) {
  REGISTRATION r{};
  std::memcpy(r.tag, "ReG", 4);
  r.registration_id = id;
  std::snprintf(r.database_name, sizeof r.database_name, "%s", wt::database().c_str());
  std::snprintf(r.table_owner, sizeof r.table_owner, "%s", owner);
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table);
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "OBJECTID");
  std::snprintf(r.config_keyword, sizeof r.config_keyword, "DEFAULTS");
  r.object_flags = 0x1;
  r.minimum_id = 1;
  return r;
}

TEST_F(Writers, RegistrationNamesFoldedOwnerKeptSharedCopyInStep) {
  const int32_t id = systable_registration_id_take(&h_);
  ASSERT_GT(id, 0);
  const std::string table = "WrReg" + kTag;
  const REGISTRATION r = registration(id, table.c_str(), "MixedOwner");
  ASSERT_EQ(systable_registration_insert(&h_, &r), 0) << h_.xerr.message;
  ASSERT_EQ(db_commit_work(h_.db), 0);
  EXPECT_STREQ(r.table_name, table.c_str());  // the caller's record stays
  const std::string where = " FROM vak.table_registry WHERE registration_id = " + std::to_string(id);
  EXPECT_EQ(scalar("SELECT table_name" + where), "wrreg" + kTag);
  EXPECT_EQ(scalar("SELECT rowid_column" + where), "objectid");
  EXPECT_EQ(scalar("SELECT owner" + where), "MixedOwner");
  REGISTRATION shared{};
  ASSERT_EQ(SM_shared_registration_get(h_.shm, id, &shared), 0);
  EXPECT_EQ(std::string(shared.table_name), "wrreg" + kTag);
  EXPECT_STREQ(shared.table_owner, "MixedOwner");
  const int32_t stamp = SM_registration_time_last_modified(h_.shm, id);

  // Rename: the row and the shared copy follow.
  ASSERT_EQ(systable_registration_rename(&h_, id, ("Renamed" + kTag).c_str()), 0);
  ASSERT_EQ(db_commit_work(h_.db), 0);
  ASSERT_EQ(SM_shared_registration_get(h_.shm, id, &shared), 0);
  EXPECT_EQ(std::string(shared.table_name), "renamed" + kTag);
  EXPECT_EQ(scalar("SELECT table_name" + where), "renamed" + kTag);
  EXPECT_NE(SM_registration_time_last_modified(h_.shm, id), stamp);

  // Delete touches only the row; an id beyond the segment is refused by the
  // shared side after the row was written.
  ASSERT_EQ(SM_shared_registration_clear(h_.shm, id), 0);
  ASSERT_EQ(systable_registration_delete(&h_, id), 0);
  EXPECT_EQ(scalar("SELECT count(*)" + where), "0");
  EXPECT_EQ(systable_registration_id_return(&h_, id), 0);
}

TEST_F(Writers, LayerInsertFoldsNamesAndSeedsTheFirstFeatureId) {
  const int32_t id = systable_layer_id_take(&h_);
  ASSERT_GT(id, 0);
  FgCoordRef* ref = nullptr;
  FgCoordRefCreate(&ref);
  ref->falsex = -1000;
  ref->falsey = -2000;
  ref->xyunits = 1000;
  LAYER l{};
  l.layer_id = id;
  l.coordref = ref;
  std::snprintf(l.database_name, sizeof l.database_name, "%s", wt::database().c_str());
  std::snprintf(l.table_owner, sizeof l.table_owner, "MixedOwner");
  std::snprintf(l.table_name, sizeof l.table_name, "WrLayer%s", kTag.c_str());
  std::snprintf(l.spatial_column, sizeof l.spatial_column, "SHAPE");
  l.layer_flags = 0x10 | 0x8000000;
  l.minimum_id = 500;
  ASSERT_EQ(systable_layer_insert(&h_, &l), 0) << h_.xerr.message;
  ASSERT_EQ(db_commit_work(h_.db), 0);
  EXPECT_STREQ(l.spatial_column, "SHAPE");  // the caller's record stays
  const std::string where = " FROM vak.layers WHERE layer_id = " + std::to_string(id);
  EXPECT_EQ(scalar("SELECT table_name" + where), "wrlayer" + kTag);
  EXPECT_EQ(scalar("SELECT spatial_column" + where), "shape");
  EXPECT_EQ(scalar("SELECT owner" + where), "MixedOwner");
  EXPECT_EQ(SM_layer_get_fid_range(h_.shm, id, 1), 500);
  EXPECT_EQ(SM_layer_get_fid_range(h_.shm, id, 1), 501);

  // Without a LAYERS table the insert answers -78 (the rename is undone
  // with the transaction).
  LAYER second = l;
  second.layer_id = id + 1000;
  ASSERT_EQ(
      db_execute_ddlsql(h_.db, "ALTER TABLE vak.layers RENAME TO layers_away", DB_RECORD_ERROR, DB_NO_COMMIT),
      0);
  const int rc = systable_layer_insert(&h_, &second);
  db_rollback_work(h_.db);
  // The layer code may have committed on the way: the table goes back by
  // its name in any case.
  auto* su = wt::su();
  ASSERT_TRUE(su);
  su->exec("ALTER TABLE IF EXISTS vak.layers_away RENAME TO layers");
  EXPECT_EQ(rc, -78) << h_.xerr.message;
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_class WHERE relname = 'layers'"), "1");

  ASSERT_EQ(systable_layer_delete(&h_, id), 0);
  EXPECT_EQ(scalar("SELECT count(*)" + where), "0");
  systable_layer_id_return(&h_, id);
  FgCoordRefFree(ref);
}

// A state lock of another process (a live worker, which this process, in
// the listener's place, knows as its child), taken under its id.
int foreign_state_lock(SM_MASTER* m, int32_t owner, int32_t state, int32_t type, bool add) {
  const int32_t me = m->owner_pid;
  m->owner_pid = owner;
  const int rc = add ? SM_state_lock_add(m, state, type) : SM_state_lock_delete(m, state, 0);
  m->owner_pid = me;
  return rc;
}

std::unique_ptr<wt::Worker> live_worker() {
  wt::StartOptions o;
  return wt::ready_worker(o);
}

struct LockCount {
  int32_t state;
  int32_t own, others;
  int32_t me;
};

int count_lock(void* data, const SM_STATE_LOCK* e) {
  auto* c = static_cast<LockCount*>(data);
  if (e->state_id == c->state) ++(e->owner == c->me ? c->own : c->others);
  return 0;
}

TEST_F(Writers, StatesInsertedAndDeletedReleasingOnlyOwnLocks) {
  // A next state id of 0 from the segment: -1, nothing inserted.
  const int32_t kept = h_.shm->header()->next_state_id;
  const std::string states = scalar("SELECT count(*) FROM vak.states");
  ASSERT_EQ(SM_next_state_id_set(h_.shm, -1), 0);
  int32_t id = 7, lineage = 0, time = 0;
  STATE s = child_of(0, {});
  EXPECT_EQ(systable_state_insert(&h_, &s, &id, &lineage, &time), -1);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.states"), states);
  ASSERT_EQ(SM_next_state_id_set(h_.shm, kept), 0);

  ASSERT_EQ(systable_state_insert(&h_, &s, &id, &lineage, &time), 0) << h_.xerr.message;
  ASSERT_GT(id, 0);
  EXPECT_EQ(scalar("SELECT parent_state_id FROM vak.states WHERE state_id = " + std::to_string(id)), "0");
  int32_t stamped = 0;
  ASSERT_EQ(SM_lineage_get_last_modified(h_.shm, lineage, &stamped), 0);
  EXPECT_EQ(stamped, time);

  auto other = live_worker();
  ASSERT_TRUE(other);
  ASSERT_EQ(SM_state_lock_add(h_.shm, id, 2), 0);
  ASSERT_EQ(foreign_state_lock(h_.shm, other->pid(), id, 2, true), 0);
  ASSERT_EQ(systable_states_delete(&h_, &id, 1, lineage, -1), 0) << h_.xerr.message;
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.states WHERE state_id = " + std::to_string(id)), "0");
  LockCount locks{id, 0, 0, h_.shm->owner_pid};
  SM_state_locks_display_used(h_.shm, count_lock, &locks);
  EXPECT_EQ(locks.own, 0);
  EXPECT_EQ(locks.others, 1);
  EXPECT_EQ(foreign_state_lock(h_.shm, other->pid(), id, 2, false), 0);
}

TEST_F(Writers, DiffListHoldsTheTablesModifiedOnTheWayBetweenTwoStates) {
  // Three registrations in the segment, and the state tree
  //   0 - a - b
  //   0 - c
  std::vector<int32_t> regs;
  for (int i = 0; i < 3; ++i) {
    const int32_t rid = systable_registration_id_take(&h_);
    ASSERT_GT(rid, 0);
    const std::string table = "diff" + std::to_string(i) + "_" + kTag;
    const REGISTRATION r = registration(rid, table.c_str(), "vak");
    ASSERT_EQ(systable_registration_insert(&h_, &r), 0) << h_.xerr.message;
    ASSERT_EQ(db_commit_work(h_.db), 0);
    regs.push_back(rid);
  }
  int32_t a = 0, b = 0, c = 0, lineage = 0, time = 0;
  STATE sa = child_of(0, {});
  ASSERT_EQ(systable_state_insert(&h_, &sa, &a, &lineage, &time), 0) << h_.xerr.message;
  STATE sb = child_of(a, {0});
  ASSERT_EQ(systable_state_insert(&h_, &sb, &b, &lineage, &time), 0) << h_.xerr.message;
  STATE sc = child_of(0, {});
  ASSERT_EQ(systable_state_insert(&h_, &sc, &c, &lineage, &time), 0) << h_.xerr.message;
  auto* su = wt::su();
  ASSERT_TRUE(su);
  for (auto [state, reg] : {std::pair{a, regs[0]}, std::pair{b, regs[1]}, std::pair{c, regs[2]}}) {
    ASSERT_TRUE(su->exec("INSERT INTO vak.mvtables_modified (state_id, registration_id) VALUES (" +
                         std::to_string(state) + ", " + std::to_string(reg) + ")"))
        << su->error();
  }
  struct Case {
    const char* what;
    int32_t from, to;
    std::vector<int32_t> ids;
  };
  const std::vector<Case> cases{
      {"a state and its parent", b, a, {regs[1]}},
      {"the parent and its child", a, b, {regs[1]}},
      {"a state and the base state", b, 0, {regs[0], regs[1]}},
      {"two branches", b, c, {regs[0], regs[1], regs[2]}},
      {"a state and itself", a, a, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    REGISTRATION* list = nullptr;
    int32_t count = -1;
    ASSERT_EQ(registration_get_diff_list(&h_, k.from, k.to, &list, &count), 0) << h_.xerr.message;
    std::vector<int32_t> got;
    for (int32_t i = 0; i < count; ++i) got.push_back(list[i].registration_id);
    registration_list_free(count, list);
    EXPECT_EQ(got, k.ids);
  }
  // The automatic state locks are gone again; a state locked exclusively
  // by another process makes the list wait for nothing: -191.
  LockCount locks{a, 0, 0, h_.shm->owner_pid};
  SM_state_locks_display_used(h_.shm, count_lock, &locks);
  EXPECT_EQ(locks.own, 0);
  auto other = live_worker();
  ASSERT_TRUE(other);
  ASSERT_EQ(foreign_state_lock(h_.shm, other->pid(), b, 3, true), 0);
  REGISTRATION* list = nullptr;
  int32_t count = 0;
  EXPECT_EQ(registration_get_diff_list(&h_, a, b, &list, &count), -191);
  EXPECT_EQ(foreign_state_lock(h_.shm, other->pid(), b, 3, false), 0);
  const int32_t me = h_.shm->owner_pid;
  locks = LockCount{a, 0, 0, me};
  SM_state_locks_display_used(h_.shm, count_lock, &locks);
  EXPECT_EQ(locks.own, 0);
}

}  // namespace

namespace {

struct TableLockCount {
  int32_t me;
  int32_t own_shared, own_exclusive;
};

int count_table_lock(void* data, const SM_TABLE_LOCK* e) {
  auto* c = static_cast<TableLockCount*>(data);
  if (e->owner == c->me) ++(e->type == 2 ? c->own_exclusive : c->own_shared);
  return 0;
}

TEST_F(Writers, TableLockOfAChangeRefusesAnOpenStreamAndRestoresTheHeldLock) {
  const int32_t id = systable_registration_id_take(&h_);
  ASSERT_GT(id, 0);
  const REGISTRATION r = registration(id, ("locked" + kTag).c_str(), "vak");
  ASSERT_EQ(systable_registration_insert(&h_, &r), 0) << h_.xerr.message;
  ASSERT_EQ(db_commit_work(h_.db), 0);
  // A stream of the connection on the table.
  server_stream stream;
  stream.id = 1;
  stream.registration = r;
  h_.streams = &stream;
  int32_t previous = -1, locked = -1;
  EXPECT_EQ(registration_table_lock(&h_, &r, &previous, &locked), -329);
  EXPECT_EQ(locked, 0);
  h_.streams = nullptr;
  // The connection's own shared lock comes back after the change.
  ASSERT_EQ(SM_table_lock_add(h_.shm, id, 1), 0);
  ASSERT_EQ(registration_table_lock(&h_, &r, &previous, &locked), 0);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(previous, 1);
  TableLockCount during{h_.shm->owner_pid, 0, 0};
  SM_locks_find_on_table(h_.shm, id, 1, count_table_lock, &during);
  EXPECT_EQ(during.own_exclusive, 1);
  registration_table_lock_restore(&h_, &r, previous, locked);
  TableLockCount after{h_.shm->owner_pid, 0, 0};
  SM_locks_find_on_table(h_.shm, id, 1, count_table_lock, &after);
  EXPECT_EQ(after.own_exclusive, 0);
  EXPECT_EQ(after.own_shared, 1);
  EXPECT_EQ(SM_table_lock_delete(h_.shm, id), 0);
  ASSERT_EQ(SM_shared_registration_clear(h_.shm, id), 0);
  ASSERT_EQ(systable_registration_delete(&h_, id), 0);
  systable_registration_id_return(&h_, id);
}

}  // namespace

namespace {

// Whether some connection holds the instance lock (a share lock on
// vak.version) of this test's database at this moment. The locks of the
// cluster's other databases, copies of one template whose tables have the
// same oids, are not counted.
bool instance_lock_held() {
  return scalar(
             "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation JOIN pg_namespace n "
             "ON n.oid = c.relnamespace WHERE l.database = (SELECT d.oid FROM pg_database d WHERE d.datname "
             "= "
             "current_database()) AND n.nspname = 'vak' AND c.relname = 'version' AND l.mode = "
             "'ShareLock' AND l.granted") != "0";
}

TEST_F(Writers, ThreadedWorkerTakesTheInstanceLockAgainAfterEachWrite) {
  ASSERT_EQ(db_commit_work(h_.db), 0);
  ASSERT_FALSE(instance_lock_held());
  h_.threaded = 1;
  // A write that succeeds (a trim of a state that is not the high one does
  // nothing) and one that fails.
  EXPECT_EQ(systable_state_trim_lineage(&h_, 5, 0, 1, 9), 0);
  EXPECT_TRUE(instance_lock_held());
  ASSERT_EQ(db_commit_work(h_.db), 0);
  ASSERT_FALSE(instance_lock_held());
  const int rc = systable_version_delete(&h_, "vak", ("nosuch" + kTag).c_str());
  EXPECT_TRUE(instance_lock_held()) << rc;
  ASSERT_EQ(db_commit_work(h_.db), 0);
  h_.threaded = 0;
  EXPECT_EQ(systable_state_trim_lineage(&h_, 5, 0, 1, 9), 0);
  EXPECT_FALSE(instance_lock_held());
}

}  // namespace

namespace {

TEST_F(Writers, TruncatingAVersionedTableEmptiesItsAddsAndDeletes) {
  auto* su = wt::su();
  ASSERT_TRUE(su);
  const std::string table = "vak.trunc" + kTag;
  ASSERT_TRUE(su->exec("CREATE TABLE " + table + " (objectid integer NOT NULL, name text)")) << su->error();
  ASSERT_TRUE(su->exec("ALTER TABLE " + table + " OWNER TO vak")) << su->error();
  REGISTRATION asked = registration(0, table.c_str(), "vak");
  std::snprintf(asked.rowid_column, sizeof asked.rowid_column, "objectid");
  asked.object_flags = 0x1 | 0x2 | 0x8;
  ASSERT_EQ(registration_create(&h_, &asked), 0) << h_.xerr.message;
  REGISTRATION r{};
  ASSERT_EQ(registration_get_by_name(&h_, table.c_str(), &r), 0);
  const std::string adds = "vak.a" + std::to_string(r.registration_id);
  const std::string deletes = "vak.d" + std::to_string(r.registration_id);
  ASSERT_TRUE(su->exec("INSERT INTO " + adds + " (objectid, name, vak_state_id) VALUES (7, 'x', 1)"))
      << su->error();
  ASSERT_TRUE(
      su->exec("INSERT INTO " + deletes + " (vak_state_id, vak_deletes_row_id, deleted_at) VALUES (0, 7, 1)"))
      << su->error();
  ASSERT_EQ(registration_truncate(&h_, table.c_str()), 0) << h_.xerr.message;
  EXPECT_EQ(scalar("SELECT count(*) FROM " + adds), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM " + deletes), "0");
  // An unregistered table has nothing to truncate.
  EXPECT_EQ(registration_truncate(&h_, ("vak.nosuch" + kTag).c_str()), 0);
}

}  // namespace
