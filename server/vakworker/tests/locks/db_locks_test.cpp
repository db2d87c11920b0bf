// Layer, table, object and row locks of real workers, in the instance's
// shared lock tables, with conflicts between two worker processes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/channel_records.h"
#include "svrsys/locks.h"
#include "svrsys/regcache.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::finish;
using wt::read_long;

// Starts real worker processes, sends them lock commands as numeric codes with arguments, and
// compares the answers and the lock lists with expected values. The roles, tables and shared
// registrations are made once per process and used by all the tests. A command is begun with its
// code and texts, completed with its other arguments in order, and ended by finish, which gives
// the answer. Locks outlive the command that took them, so the steps of a test build on each other
// and locks have to be freed before the next step that expects none.
const std::string kTag = std::to_string(::getpid());
// The process id in the names keeps the roles and schemas of test processes running side by side
// apart.
const std::string kOwner = "lkowner" + kTag;
const std::string kReader = "lkreader" + kTag;
const std::string kPassword = "lock-test-pw";
// Must equal the layer_id written into vak.layers below. The worker commands name the table and
// column instead; only the Auto Area locks taken directly in the segment use this number.
const int32_t kLayer = 7;

// Tables of the owner: parcels (registered, layer 7), pview (registered as a
// view), plock (row locking), norowid (no row-id column), loose (not
// registered). The reader may select from parcels.
std::string fixture_status() {
  // A local static runs the set-up on the first call only. Later calls get the same text back, so
  // a failed set-up fails every test instead of being tried again on half-made tables. Empty means
  // success.
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kReader}, kPassword, false); !e.empty()) return e;
    auto* su = wt::su();
    const std::string db = wt::database();
    const std::string o = kOwner;
    // The rowid text goes into the statement as it is, so the caller passes either a quoted
    // literal such as 'objectid' or the bare word NULL.
    auto reg = [&](int id, const std::string& table, const std::string& rowid, int flags) {
      return "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
             "rowid_column, "
             "object_flags, registration_date) VALUES (" +
             std::to_string(id) + ", '" + db + "', '" + o + "', '" + table + "', " + rowid + ", " +
             std::to_string(flags) + ", 0)";
    };
    // Only parcels is created as a table. The names pview, plock and norowid exist just as
    // registry rows, and loose has neither, which is what makes it unregistered.
    const std::vector<std::string> statements{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        // Every user's log-file tables live in the user's own schema.
        "CREATE SCHEMA " + kReader + " AUTHORIZATION " + kReader,
        "GRANT USAGE ON SCHEMA " + o + " TO PUBLIC",
        "CREATE TABLE " + o + ".parcels (objectid integer, shape geometry)",
        "ALTER TABLE " + o + ".parcels OWNER TO " + o,
        "GRANT SELECT ON " + o + ".parcels TO " + kReader,
        "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
        "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
        "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
            db + "', '" + o + "', 'parcels', 'shape', 8, 1)",
        "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
        "minx, "
        "miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
        "optimal_array_size, "
        "stats_date, minimum_id) VALUES (7, '" +
            db + "', '" + o +
            "', 'parcels', 'shape', 0, 1, 2, 3, 4, 1000, 1, 0, NULL, 16, NULL, NULL, NULL, 1)",
        reg(1, "parcels", "'objectid'", 7),
        reg(2, "pview", "'objectid'", 0x80),
        reg(3, "plock", "'objectid'", 0x20),
        reg(4, "norowid", "NULL", 0),
    };
    for (const std::string& sql : statements) {
      if (!su->exec(sql)) return sql + ": " + su->error();
    }
    // The instance's registrations live in its shared segment (the listener
    // seeds it from the registry at start-up): the rows written after the
    // seeding go there too.
    struct Shared {
      int32_t id;
      const char* table;
      const char* rowid;
      int32_t flags;
    };
    // These values repeat the reg() rows by hand, with an empty row-id column in place of NULL.
    // Change both together, or the registry and the shared segment disagree.
    for (const Shared& r : {Shared{1, "parcels", "objectid", 7}, Shared{2, "pview", "objectid", 0x80},
                            Shared{3, "plock", "objectid", 0x20}, Shared{4, "norowid", "", 0}}) {
      if (!wt::share_registration(r.id, o, r.table, r.rowid, r.flags))
        return std::string("shared registration");
    }
    return std::string();
  }();
  return status;
}

class WorkerLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    // The instance has to be up before the fixture, which writes to the vak tables and to the
    // shared segment. A failed assertion here keeps the test body from running.
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
  }
};

std::unique_ptr<wt::Worker> worker(const std::string& user, int16_t read_only = 0,
                                   int32_t max_array_bytes = 1 << 20) {
  wt::StartOptions o;
  o.user = user;
  o.password = kPassword;
  o.read_only = read_only;
  o.max_array_bytes = max_array_bytes;
  return wt::ready_worker(o);
}

// Leaves the command open: the caller writes any further arguments in the order the worker reads
// them and then calls finish.
void begin(wt::Worker& w, int32_t code, std::initializer_list<const char*> texts) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  for (const char* t : texts) EXPECT_EQ(CH_write_string(w.channel(), t), 0);
}

const std::string kParcels = kOwner + ".parcels";

// The Auto Area locks this process takes for an insert stream go with all its
// layer locks (as the listener, it would judge its own entries dead anyway).
int drop_own_locks() { return SM_locks_delete_user(wt::segment(), static_cast<int32_t>(::getpid())); }

// Corners in plane coordinates, unlike the scaled integers of the ENVELOPE values passed to the
// segment.
struct Box {
  double minx, miny, maxx, maxy;
};

// A layer lock of a kind: 0/1 whole layer (code 9), 2/3 an area (code 10).
int32_t layer_lock(wt::Worker& w, int kind, const Box& b = {0, 0, 10, 10},
                   const std::string& table = kParcels) {
  // Type 2 is shared and 1 is exclusive here, the reverse of the table locks of code 93, where 1
  // is shared and 2 exclusive.
  const int32_t type = (kind == 0 || kind == 2) ? 2 : 1;
  begin(w, kind <= 1 ? 9 : 10, {table.c_str(), "shape"});
  EXPECT_EQ(CH_write_long(w.channel(), type), 0);
  // Code 9 takes no box, so b is ignored for kinds 0 and 1; four doubles sent all the same would
  // be left in the channel ahead of the next command.
  if (kind >= 2) {
    for (double v : {b.minx, b.miny, b.maxx, b.maxy}) EXPECT_EQ(CH_write_lfloat(w.channel(), v), 0);
  }
  return finish(w);
}

int32_t modify(wt::Worker& w, int32_t type, const Box& b) {
  begin(w, 11, {kParcels.c_str(), "shape"});
  EXPECT_EQ(CH_write_long(w.channel(), type), 0);
  for (double v : {b.minx, b.miny, b.maxx, b.maxy}) EXPECT_EQ(CH_write_lfloat(w.channel(), v), 0);
  return finish(w);
}

// Code 13 has no arguments and names no table. It releases table locks as well as layer locks,
// which TableAndObjectLocks relies on.
int32_t free_all(wt::Worker& w) {
  EXPECT_EQ(CH_write_long(w.channel(), 13), 0);
  return finish(w);
}

// On a refusal the count stays 0 and the result is empty, just as for a layer without locks; only
// *rc tells the two apart. The buffer holds at most 16 locks.
std::vector<VK_LAYER_LOCKS> layer_locks(wt::Worker& w, int32_t* rc) {
  begin(w, 73, {kParcels.c_str(), "shape"});
  *rc = finish(w);
  std::vector<VK_LAYER_LOCKS> list(16);
  int32_t count = 0;
  if (*rc == 0) {
    EXPECT_EQ(CH_read_vk_layer_locks_list(w.channel(), list.data(), &count, list.size()), 0);
  }
  list.resize(static_cast<size_t>(count));
  return list;
}

// Both workers log in as the same user, so a conflict goes by the worker holding the lock and not
// by the user. The fifth column is the Auto Area lock, which can be held but has no row because no
// command here asks for it. Each of the 5 * 4 * 3 combinations starts from an unlocked layer.
TEST_F(WorkerLocks, LayerLockCompatibilityBetweenTwoWorkers) {
  auto holder = worker(kOwner);
  auto asker = worker(kOwner);
  ASSERT_TRUE(holder && asker);
  // [asked][held]: 1 compatible, 0 conflict, 2 conflict only when overlapping.
  const int matrix[4][5] = {
      {1, 0, 1, 0, 0},
      {0, 0, 0, 0, 0},
      {1, 0, 1, 2, 2},
      {0, 0, 2, 2, 2},
  };
  const Box held{0, 0, 10, 10};
  const Box overlapping{5, 5, 15, 15};
  // Shares only the corner (10, 10) with the held box and is still expected to conflict: area
  // borders count as part of the area.
  const Box touching{10, 10, 20, 20};
  const Box apart{100, 100, 110, 110};
  for (int h = 0; h < 5; ++h) {
    for (int a = 0; a < 4; ++a) {
      for (const Box& box : {overlapping, touching, apart}) {
        SCOPED_TRACE("held " + std::to_string(h) + ", asked " + std::to_string(a) + " at " +
                     std::to_string(box.minx));
        if (h < 4) {
          ASSERT_EQ(layer_lock(*holder, h, held), 0);
        } else {
          // The Auto Area lock of an insert stream, held by this process.
          const ENVELOPE e{1000000, 2000000, 1010000, 2010000};
          // The envelope is the held box in the units of spatial reference 1: (0 + 1000) * 1000 =
          // 1000000 and (0 + 2000) * 1000 = 2000000 for the lower corner, 1010000 and 2010000 for
          // the upper one.
          ASSERT_EQ(SM_autolock_add(wt::segment(), kLayer, &e), 0);
        }
        const int cell = matrix[a][h];
        const bool whole = a <= 1 || h <= 1;
        // With kind 3 held and kind 2 asked the cell is 2: the boxes starting at 5 and 10 give -49
        // and the one at 100 gives 0. With kind 0 held and kind 2 asked the cell is 1, so all
        // three boxes pass.
        const bool conflict = cell == 0 || (cell == 2 && !whole && box.minx != apart.minx);
        EXPECT_EQ(layer_lock(*asker, a, box), conflict ? -49 : 0);
        // Freeing everything answers 0 even when the request was refused and nothing is held,
        // unlike FreeLock, which answers -48.
        EXPECT_EQ(free_all(*asker), 0);
        if (h < 4) {
          EXPECT_EQ(free_all(*holder), 0);
        } else {
          // This lock belongs to the test process, so the workers' free_all would not remove it.
          EXPECT_EQ(drop_own_locks(), 0);
        }
      }
    }
  }
}

TEST_F(WorkerLocks, ListModifyFreeAndAKilledHolder) {
  auto a = worker(kOwner);
  auto b = worker(kOwner);
  ASSERT_TRUE(a && b);
  int32_t rc = 0;
  EXPECT_TRUE(layer_locks(*a, &rc).empty());
  EXPECT_EQ(rc, 0);
  // Overlapping Shared Area locks both pass; an Update Area over them fails.
  EXPECT_EQ(layer_lock(*a, 2, {0, 0, 10, 10}), 0);
  EXPECT_EQ(layer_lock(*b, 2, {5, 5, 15, 15}), 0);
  EXPECT_EQ(layer_lock(*b, 3, {5, 5, 15, 15}), -49);
  // Removes b's shared lock, so that the modify that follows finds nothing of b's and the list
  // holds a's lock alone.
  EXPECT_EQ(free_all(*b), 0);
  // ModifyAreaLock needs a lock; an inside-out envelope makes it whole-layer.
  EXPECT_EQ(modify(*b, 1, {50, 50, 60, 60}), -48);
  const ENVELOPE e{1200000, 2200000, 1210000, 2210000};  // plane 200, 200 .. 210, 210
  ASSERT_EQ(SM_autolock_add(wt::segment(), kLayer, &e), 0);
  auto list = layer_locks(*b, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(list.size(), 1u);  // the Auto Area lock is left out
  EXPECT_STREQ(list[0].user, kOwner.c_str());
  EXPECT_EQ(list[0].lock_type, 2);
  EXPECT_DOUBLE_EQ(list[0].area.minx, 0);
  EXPECT_DOUBLE_EQ(list[0].area.maxy, 10);
  EXPECT_EQ(drop_own_locks(), 0);
  // The minimum 10 lies above the maximum 0, which turns a's area lock into one on the whole
  // layer; type 2 keeps it shared.
  EXPECT_EQ(modify(*a, 2, {10, 10, 0, 0}), 0);
  list = layer_locks(*b, &rc);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].lock_type, 2);
  // A whole-layer lock is listed with its minimum far above its maximum, so a reader of the list
  // must not take these four values for a real area.
  EXPECT_EQ(list[0].area.minx, 9.9e99);
  EXPECT_EQ(list[0].area.miny, 9.9e99);
  EXPECT_EQ(list[0].area.maxx, -9.9e99);
  EXPECT_EQ(list[0].area.maxy, -9.9e99);
  // The box 50 to 60 lies outside a's former area of 0 to 10, so the refusal shows that the
  // modified lock really covers the whole layer.
  EXPECT_EQ(layer_lock(*b, 3, {50, 50, 60, 60}), -49);  // the whole layer is shared now
  // FreeLock: the own lock once, then -48.
  begin(*a, 12, {kParcels.c_str(), "shape"});
  EXPECT_EQ(finish(*a), 0);
  begin(*a, 12, {kParcels.c_str(), "shape"});
  EXPECT_EQ(finish(*a), -48);
  // A killed worker's locks go to the other worker.
  EXPECT_EQ(layer_lock(*a, 1), 0);
  EXPECT_EQ(layer_lock(*b, 0), -49);
  ASSERT_EQ(wt::kill(a->pid()), 0);
  // The exit has to be awaited before b asks again, since a's lock only lapses once its process is
  // gone.
  EXPECT_TRUE(a->wait_exit().has_value());
  EXPECT_EQ(layer_lock(*b, 0), 0);
  EXPECT_EQ(free_all(*b), 0);
}

// SELECT is enough for a shared lock, while the exclusive and update kinds answer -25. The second
// half repeats requests on a read-only worker of the owner, whose rights are sufficient, so -302
// there comes from the mode and not from missing rights.
TEST_F(WorkerLocks, RegistrationRightsAndReadOnly) {
  auto reader = worker(kReader);
  ASSERT_TRUE(reader);
  EXPECT_EQ(layer_lock(*reader, 0), 0);
  EXPECT_EQ(layer_lock(*reader, 1), -25);
  EXPECT_EQ(layer_lock(*reader, 3), -25);
  EXPECT_EQ(free_all(*reader), 0);
  struct Case {
    const char* table;
    int32_t rc;
  };
  // The empty box is never sent, because kind 0 locks the whole layer. The answers tell an
  // unregistered table (-220), a view (-251) and a table with row locking (-223) apart.
  for (const Case& c : {Case{"loose", -220}, Case{"pview", -251}, Case{"plock", -223}}) {
    auto owner = worker(kOwner);
    ASSERT_TRUE(owner);
    EXPECT_EQ(layer_lock(*owner, 0, {}, kOwner + "." + c.table), c.rc) << c.table;
  }

  auto ro = worker(kOwner, 1);
  ASSERT_TRUE(ro);
  EXPECT_EQ(layer_lock(*ro, 0), 0);
  EXPECT_EQ(layer_lock(*ro, 2), 0);
  EXPECT_EQ(layer_lock(*ro, 1), -302);
  int32_t rc = 0;
  // The list is empty although this worker was just answered 0 for two shared locks: in read-only
  // mode a 0 does not mean that the lock can be found here.
  EXPECT_TRUE(layer_locks(*ro, &rc).empty());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(CH_write_long(ro->channel(), 20), 0);  // BeginTransaction
  EXPECT_EQ(finish(*ro), -302);
  begin(*ro, 93, {kParcels.c_str()});
  EXPECT_EQ(CH_write_long(ro->channel(), 2), 0);
  EXPECT_EQ(finish(*ro), -302);
  begin(*ro, 94, {kParcels.c_str()});
  // Answers 0 although the lock request before it was refused; on an ordinary worker, freeing a
  // table lock that is not held gives -48.
  EXPECT_EQ(finish(*ro), 0);
  begin(*ro, 12, {kParcels.c_str(), "shape"});
  EXPECT_EQ(finish(*ro), -302);
  EXPECT_EQ(free_all(*ro), -302);
}

TEST_F(WorkerLocks, TableAndObjectLocks) {
  auto a = worker(kOwner);
  auto b = worker(kOwner);
  auto reader = worker(kReader);
  ASSERT_TRUE(a && b && reader);
  auto table_lock = [](wt::Worker& w, int32_t type) {
    begin(w, 93, {kParcels.c_str()});
    EXPECT_EQ(CH_write_long(w.channel(), type), 0);
    return finish(w);
  };
  EXPECT_EQ(table_lock(*reader, 2), -25);
  EXPECT_EQ(table_lock(*reader, 1), 0);
  EXPECT_EQ(table_lock(*a, 1), 0);  // shared locks go together
  EXPECT_EQ(table_lock(*b, 2), -49);
  begin(*b, 95, {kParcels.c_str()});
  ASSERT_EQ(finish(*b), 0);
  std::vector<VK_TABLE_LOCK> list(8);
  int32_t count = 0;
  ASSERT_EQ(CH_read_vk_table_lock_list(b->channel(), list.data(), &count, list.size()), 0);
  ASSERT_EQ(count, 2);
  std::vector<std::string> users{list[0].user, list[1].user};
  // The order of the entries is not relied on, so the names are sorted first. Both locks are
  // shared, so lock_mode can be checked on either entry.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{kOwner, kReader}));
  EXPECT_EQ(list[0].lock_mode, 1);
  begin(*reader, 94, {kParcels.c_str()});
  EXPECT_EQ(finish(*reader), 0);
  begin(*reader, 94, {kParcels.c_str()});
  EXPECT_EQ(finish(*reader), -48);
  // Works only because the reader has freed its shared lock by now, which leaves a as the sole
  // holder.
  EXPECT_EQ(table_lock(*a, 2), 0);  // the own shared lock becomes exclusive
  EXPECT_EQ(table_lock(*b, 1), -49);
  EXPECT_EQ(free_all(*a), 0);
  EXPECT_EQ(table_lock(*b, 1), 0);
  EXPECT_EQ(free_all(*b), 0);

  VK_OBJECT_LOCK key{};
  // The four bytes are the three letters and the terminating zero of the literal.
  std::memcpy(&key.leading_word, "ObL", 4);
  key.object_id = 5;
  key.object_type = 9;
  key.application = 1;
  auto object_lock = [&](wt::Worker& w, int32_t code, int16_t type) {
    EXPECT_EQ(CH_write_long(w.channel(), code), 0);
    EXPECT_EQ(CH_write_object_lock(w.channel(), &key), 0);
    // Only code 196 carries a lock type. For 197 the command ends with the record and the type
    // argument is ignored.
    if (code == 196) {
      EXPECT_EQ(CH_write_short(w.channel(), type), 0);
    }
    return finish(w);
  };
  EXPECT_EQ(object_lock(*a, 196, 1), 0);
  EXPECT_EQ(object_lock(*b, 196, 0), -49);
  // The list of every object lock (all-zero example).
  VK_OBJECT_LOCK example{};
  std::memcpy(&example.leading_word, "ObL", 4);
  EXPECT_EQ(CH_write_long(b->channel(), 198), 0);
  EXPECT_EQ(CH_write_object_lock(b->channel(), &example), 0);
  ASSERT_EQ(finish(*b), 0);
  std::vector<VK_OBJECT_LOCK> objects(8);
  ASSERT_EQ(CH_read_object_lock_list(b->channel(), objects.data(), &count, objects.size()), 0);
  // One entry, so b's refused request left nothing behind. The pid tells which worker holds the
  // lock, as both have the same owner name.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(objects[0].pid, a->pid());
  EXPECT_STREQ(objects[0].owner, kOwner.c_str());
  EXPECT_EQ(objects[0].object_id, 5);
  EXPECT_EQ(objects[0].lock_type, 1);
  // A lock is freed only by its holder: the same key answers -48 to b and then 0 to a.
  EXPECT_EQ(object_lock(*b, 197, 0), -48);  // b holds none
  EXPECT_EQ(object_lock(*a, 197, 0), 0);
  EXPECT_EQ(object_lock(*b, 196, 0), 0);
  EXPECT_EQ(free_all(*b), 0);
}

// RowLockAdd: table, count, ids, state id; the answer and, after a failure
// other than -12, the long 0.
int32_t row_lock_add(wt::Worker& w, const std::string& table, const std::vector<int32_t>& ids,
                     int32_t count) {
  begin(w, 160, {table.c_str()});
  // The count is passed separately from the ids, so that a test can announce a number that does
  // not match what is sent, such as -3 with no ids.
  EXPECT_EQ(CH_write_long(w.channel(), count), 0);
  for (int32_t id : ids) EXPECT_EQ(CH_write_long(w.channel(), id), 0);
  EXPECT_EQ(CH_write_long(w.channel(), -1), 0);
  return finish(w);
}

TEST_F(WorkerLocks, RowLocksCheckThenAnswerUnsupported) {
  // 16 bytes leave room for four ids of 4 bytes: the three ids of the cases below fit with 12
  // bytes, and five need 20 and are refused.
  auto owner = worker(kOwner, 0, 16);
  auto reader = worker(kReader);
  ASSERT_TRUE(owner && reader);
  struct Case {
    wt::Worker* w;
    std::string table;
    int32_t rc;
  };
  // Each case stops at a different check: view, rights, missing row-id column, registration. The
  // plain parcels request gets past all of them and ends with -1008.
  const std::vector<Case> cases{
      {owner.get(), kOwner + ".pview", -251},   {reader.get(), kParcels, -25},
      {owner.get(), kOwner + ".norowid", -186}, {owner.get(), kParcels, -1008},
      {owner.get(), kOwner + ".loose", -220},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_lock_add(*c.w, c.table, {1, 2, 3}, 3), c.rc) << c.table;
    // This trailing long has to be read, or the next answer would be taken from it and each later
    // one would be off by one.
    EXPECT_EQ(read_long(*c.w), 0) << c.table;
  }
  // More ids than MAXARRAYBYTES (16 bytes) allows: read, dropped, -12 alone.
  EXPECT_EQ(row_lock_add(*owner, kParcels, {1, 2, 3, 4, 5}, 5), -12);
  // A negative count carries no ids.
  EXPECT_EQ(row_lock_add(*owner, kParcels, {}, -3), -66);
  EXPECT_EQ(read_long(*owner), 0);
  // The connection is still in step.
  begin(*owner, 162, {kParcels.c_str()});
  EXPECT_EQ(finish(*owner), -1008);
  begin(*reader, 163, {kParcels.c_str(), kOwner.c_str()});
  EXPECT_EQ(finish(*reader), -1008);
  // MAXARRAYBYTES 0 keeps the default bound (550,000 bytes), never none.
  auto unbounded = worker(kOwner, 0, 0);
  ASSERT_TRUE(unbounded);
  // 137501 ids take 550004 bytes, just over the bound; 137500 would take exactly 550000. No long
  // follows -12, so the next command can be sent at once.
  EXPECT_EQ(row_lock_add(*unbounded, kParcels, std::vector<int32_t>(137501, 1), 137501), -12);
  EXPECT_EQ(row_lock_add(*unbounded, kParcels, {1, 2, 3}, 3), -1008);
  EXPECT_EQ(read_long(*unbounded), 0);
  auto ro = worker(kOwner, 1);
  ASSERT_TRUE(ro);
  EXPECT_EQ(row_lock_add(*ro, kParcels, {1}, 1), -302);
  EXPECT_EQ(read_long(*ro), 0);
}

}  // namespace
