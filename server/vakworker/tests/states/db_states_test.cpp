// States through real workers: the state commands with their locks, owner
// rules, merge and delete in the database, and the stream state context with
// its versioned-query description, its automatic state locks, and the rows
// copied and restored between states.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/flags.h"
#include "dbcatalog/multiversion.h"
#include "dbcatalog/registry.h"
#include "dbcore/connection.h"
#include "dbcore/state_rows.h"
#include "protocol/channel_records.h"
#include "svrsys/locks.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "vakworker/registrations.h"
#include "vakworker/registry_cache.h"
#include "vakworker/server_handle.h"
#include "vakworker/states.h"
#include "vakworker/stream_state.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::read_long;
using wt::su;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "stown" + kTag;
const std::string kOther = "stoth" + kTag;
// A user who is granted nothing on the granted tables below.
const std::string kNone = "stnone" + kTag;
const std::string kPassword = "state-test-pw";
constexpr int32_t kRelease = 92000;

// Registrations, ids from the instance's pool: mvparcels and mvroads
// (multiversion, a blob column each), plain (not multiversion), mvbroken
// (flagged multiversion but without adds and deletes tables: every row
// operation on it fails).
int32_t kParcels = 0, kRoads = 0, kPlain = 0, kBroken = 0;
// grplain and grlayer (multiversion, grlayer with a layer of points): no
// right on them for anyone but their owner until a test grants one.
int32_t kGrPlain = 0, kGrLayer = 0;
const std::string kGrPlainName = kOwner + ".grplain";
const std::string kGrLayerName = kOwner + ".grlayer";
// The adds and deletes tables of mvparcels, "get<id>()" of its getters.
std::string adds_table() { return kOwner + ".a" + std::to_string(kParcels); }
std::string deletes_table() { return kOwner + ".d" + std::to_string(kParcels); }
std::string getter_tail(int32_t id) { return "get" + std::to_string(id) + "()"; }
const std::string kParcelsName = kOwner + ".mvparcels";
const std::string kRoadsName = kOwner + ".mvroads";

std::string one(const std::string& sql) {
  const auto v = su()->scalar(sql);
  EXPECT_TRUE(v.has_value()) << sql << ": " << su()->error();
  return v.value_or("<none>");
}

void exec(const std::string& sql) { EXPECT_TRUE(su()->exec(sql)) << sql << ": " << su()->error(); }

REGISTRATION registration(int32_t id, const std::string& table, int32_t flags) {
  REGISTRATION r;
  db_registration_clear(&r);
  r.registration_id = id;
  std::snprintf(r.database_name, sizeof r.database_name, "%s", wt::database().c_str());
  std::snprintf(r.table_owner, sizeof r.table_owner, "%s", kOwner.c_str());
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table.c_str());
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "objectid");
  r.object_flags = flags;
  return r;
}

std::string fixture_status() {
  static const std::string status = [] {
    for (int32_t* id : {&kParcels, &kRoads, &kPlain, &kBroken, &kGrPlain, &kGrLayer}) {
      *id = SM_shared_info(wt::segment(), SM_INFO_NEW_REGISTRATION_ID);
      if (*id < 1) return std::string("no registration id");
    }
    if (std::string e = wt::make_login_roles({kOwner, kOther, kNone}, kPassword, false); !e.empty()) return e;
    const std::string o = kOwner;
    const std::string db = wt::database();
    auto reg = [&](int id, const std::string& table) {
      // row-id column (1), layer (4), multiversion (8)
      const int flags = id == kPlain ? 1 : id == kGrLayer ? 13 : 9;
      return "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
             "rowid_column, "
             "object_flags, registration_date) VALUES (" +
             std::to_string(id) + ", '" + db + "', '" + o + "', '" + table + "', 'objectid', " +
             std::to_string(flags) + ", 0)";
    };
    std::vector<std::string> statements{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        "CREATE SCHEMA " + kOther + " AUTHORIZATION " + kOther,
        "GRANT USAGE, CREATE ON SCHEMA " + o + " TO PUBLIC",
        "GRANT ALL ON SCHEMA " + o + " TO vak",
        reg(kParcels, "mvparcels"),
        reg(kRoads, "mvroads"),
        reg(kPlain, "plain"),
        reg(kBroken, "mvbroken"),
        reg(kGrPlain, "grplain"),
        reg(kGrLayer, "grlayer"),
        "CREATE SCHEMA " + kNone + " AUTHORIZATION " + kNone,
        "CREATE TABLE " + kGrPlainName + " (objectid integer, name varchar(20))",
        "CREATE TABLE " + kGrLayerName + " (objectid integer, name varchar(20), shape vakext.st_geometry)",
        "ALTER TABLE " + kGrPlainName + " OWNER TO " + o,
        "ALTER TABLE " + kGrLayerName + " OWNER TO " + o,
        "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) SELECT 1, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
        "EXISTS (SELECT 1 FROM vak.spatial_references WHERE srid = 1)",
        "INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
        "geometry_type, srid) VALUES ('" +
            db + "', '" + o + "', 'grlayer', 'shape', 1, 1)",
        "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, layer_mask, "
        "minx, "
        "miny, maxx, maxy, cdate, srid, base_layer_id, description, eflags, layer_config, "
        "optimal_array_size, "
        "stats_date, minimum_id) SELECT coalesce(max(layer_id), 0) + 1, '" +
            db + "', '" + o +
            "', 'grlayer', 'shape', 0, 0, 0, 1, 1, 1000, 1, 0, NULL, 2, NULL, NULL, NULL, 1 FROM "
            "vak.layers",
    };
    for (const char* t : {"mvparcels", "mvroads", "plain", "mvbroken"}) {
      const std::string name = o + "." + t;
      const std::string blob = std::string(t) == "plain" ? "" : ", doc bytea";
      statements.push_back("CREATE TABLE " + name + " (objectid integer, name varchar(20)" + blob + ")");
      statements.push_back("ALTER TABLE " + name + " OWNER TO " + o);
      statements.push_back("GRANT ALL ON " + name + " TO PUBLIC");
    }
    statements.push_back("INSERT INTO " + o +
                         ".mvparcels (objectid, name) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    for (const std::string& sql : statements) {
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    }
    // The owner switches the tables into multiversion storage.
    if (!su()->exec("GRANT USAGE, CREATE ON SCHEMA vak TO " + o)) return su()->error();
    db_instance_settings settings;
    db_connection* owner = nullptr;
    if (DB_instance_open("", o.c_str(), kPassword.c_str(), &settings, 0, &owner) != 0)
      return std::string("owner connection");
    const std::pair<int32_t, const char*> versioned[] = {
        {kParcels, "mvparcels"}, {kRoads, "mvroads"}, {kGrPlain, "grplain"}, {kGrLayer, "grlayer"}};
    for (const auto& [id, table] : versioned) {
      const REGISTRATION r = registration(id, table, id == kGrLayer ? 13 : 9);
      if (const int rc = DB_registered_table_multiversion(owner, &r, 1); rc != 0) {
        const db_xerr e = DB_instance_get_xerr(owner);
        DB_instance_close(owner);
        return "multiversion " + std::to_string(id) + ": " + std::to_string(rc) + " " + e.message + " " +
               e.text;
      }
      const std::string n = std::to_string(id);
      if (id != kGrPlain && id != kGrLayer &&
          !su()->exec("GRANT ALL ON " + o + ".a" + n + ", " + o + ".d" + n + " TO PUBLIC"))
        return su()->error();
    }
    DB_instance_close(owner);
    // The instance's shared registrations, as a registration writer leaves them.
    const std::pair<int32_t, const char*> shared[] = {{kParcels, "mvparcels"}, {kRoads, "mvroads"},
                                                      {kPlain, "plain"},       {kBroken, "mvbroken"},
                                                      {kGrPlain, "grplain"},   {kGrLayer, "grlayer"}};
    for (const auto& [id, table] : shared) {
      const REGISTRATION r = registration(id, table, id == kPlain ? 1 : id == kGrLayer ? 13 : 9);
      if (const int rc = SM_shared_registration_set(wt::segment(), id, &r); rc != 0)
        return "shared registration " + std::to_string(id) + ": " + std::to_string(rc);
    }
    return std::string();
  }();
  return status;
}

class WorkerStates : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
  }
};

// ---- The client side -------------------------------------------------------------

std::unique_ptr<wt::Worker> worker(const std::string& user, int16_t read_only = 0) {
  wt::StartOptions o;
  o.user = user;
  if (user != "vak") o.password = kPassword;
  o.read_only = read_only;
  // The current record forms in both directions.
  return wt::ready_worker(o, kRelease);
}

int32_t call(wt::Worker& w, int32_t code, const std::vector<int32_t>& longs = {}) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  for (int32_t v : longs) EXPECT_EQ(CH_write_long(w.channel(), v), 0);
  EXPECT_EQ(CH_flush(w.channel()), 0);
  return read_long(w);
}

std::vector<int32_t> lineage_of(const STATE& s) {
  std::vector<int32_t> ids;
  if (s.lineage != nullptr) {
    EXPECT_EQ(db_decode_state_lineage(s.lineage, s.lineage_length, &ids), 0);
  }
  return ids;
}

// StateCreate (108): the return code; on 0 the new state.
int32_t create_state(wt::Worker& w, int32_t parent, int32_t closing, STATE* out = nullptr) {
  STATE request{};
  std::memcpy(request.tag, "StA", 4);
  request.closing_time = closing;
  // A lineage from the client is discarded.
  unsigned char junk[] = {2, 7, 9};
  request.lineage = junk;
  request.lineage_length = 2;
  EXPECT_EQ(CH_write_long(w.channel(), 108), 0);
  EXPECT_EQ(CH_write_long(w.channel(), parent), 0);
  EXPECT_EQ(CH_write_state(w.channel(), &request), 0);
  EXPECT_EQ(CH_flush(w.channel()), 0);
  const int32_t rc = read_long(w);
  STATE got{};
  if (rc == 0) {
    EXPECT_EQ(CH_read_state(w.channel(), &got), 0);
  }
  if (out != nullptr) {
    *out = got;
  } else {
    std::free(got.lineage);
  }
  return rc;
}

// A new state id (or the failure code).
int32_t new_state(wt::Worker& w, int32_t parent, bool closed) {
  STATE s{};
  const int32_t rc = create_state(w, parent, closed ? 1 : 0, &s);
  std::free(s.lineage);
  return rc == 0 ? s.state_id : rc;
}

int32_t state_get(wt::Worker& w, int32_t id, STATE* out) {
  const int32_t rc = call(w, 116, {id});
  if (rc == 0) {
    EXPECT_EQ(CH_read_state(w.channel(), out), 0);
  }
  return rc;
}

int32_t merge(wt::Worker& w, int32_t target, int32_t source, STATE* out) {
  const int32_t rc = call(w, 112, {target, source});
  if (rc == 0) {
    EXPECT_EQ(CH_read_state(w.channel(), out), 0);
  }
  return rc;
}

int32_t create_stream(wt::Worker& w) {
  const int32_t id = call(w, 44);
  for (int i = 0; id > 0 && i < 4; ++i) read_long(w);
  return id;
}

// 118 or 120 on a stream.
int32_t stream_rows(wt::Worker& w, int32_t code, int32_t stream, const std::string& table,
                    const std::vector<int32_t>& ids) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  EXPECT_EQ(CH_write_long(w.channel(), stream), 0);
  EXPECT_EQ(CH_write_string(w.channel(), table.c_str()), 0);
  EXPECT_EQ(CH_write_long(w.channel(), static_cast<int32_t>(ids.size())), 0);
  for (int32_t id : ids) EXPECT_EQ(CH_write_long(w.channel(), id), 0);
  EXPECT_EQ(CH_flush(w.channel()), 0);
  return read_long(w);
}

int32_t states_count(const std::string& where) {
  return std::stoi(one("SELECT count(*) FROM vak.states WHERE " + where));
}

// State locks of the instance as "owner:state:kind" for one state.
std::vector<std::string> locks_on(int32_t state_id) {
  struct Walk {
    int32_t id;
    std::vector<std::string> out;
  } walk{state_id, {}};
  SM_state_locks_display_used(
      wt::segment(),
      [](void* data, const SM_STATE_LOCK* e) {
        auto* w = static_cast<Walk*>(data);
        if (e->state_id == w->id) w->out.push_back(std::to_string(e->type));
        return 0;
      },
      &walk);
  return walk.out;
}

// Rows of a state written directly: the edits a versioned write would make.
void mark_modified(int32_t reg, int32_t state) {
  exec("INSERT INTO vak.mvtables_modified (state_id, registration_id) VALUES (" + std::to_string(state) +
       ", " + std::to_string(reg) + ")");
}
void add_row(int32_t reg, int32_t row, int32_t state, const std::string& name) {
  exec("INSERT INTO " + kOwner + ".a" + std::to_string(reg) + " (objectid, name, vak_state_id) VALUES (" +
       std::to_string(row) + ", '" + name + "', " + std::to_string(state) + ")");
}
void delete_row(int32_t reg, int32_t version, int32_t row, int32_t at) {
  exec("INSERT INTO " + kOwner + ".d" + std::to_string(reg) + " VALUES (" + std::to_string(version) + ", " +
       std::to_string(row) + ", " + std::to_string(at) + ")");
}

// The rows a state sees in mvparcels, as "id:name" sorted, read through the
// lineage rows of the database.
std::string rows_seen(int32_t state) {
  const std::string s = std::to_string(state);
  const std::string lineage =
      "SELECT l.lineage_id FROM vak.state_lineages l, vak.states t WHERE t.state_id = " + s +
      " AND l.lineage_name = t.lineage_name AND l.lineage_id <= " + s;
  const std::string o = kOwner;
  return one(
      "SELECT coalesce(string_agg(objectid || ':' || name, ' ' ORDER BY objectid), '') FROM (SELECT "
      "b.objectid, "
      "b.name FROM " +
      o + ".mvparcels b WHERE NOT EXISTS (SELECT 1 FROM " + o + ".d" + std::to_string(kParcels) +
      " d WHERE d.vak_state_id = 0 AND d.vak_deletes_row_id = b.objectid AND d.deleted_at IN (" + lineage +
      ")) UNION ALL SELECT a.objectid, a.name FROM " + o + ".a" + std::to_string(kParcels) +
      " a WHERE a.vak_state_id IN (" + lineage + ") AND NOT EXISTS (SELECT 1 FROM " + o + ".d" +
      std::to_string(kParcels) +
      " d WHERE d.vak_state_id = a.vak_state_id AND d.vak_deletes_row_id = a.objectid AND d.deleted_at "
      "IN (" +
      lineage + "))) v");
}

// ---- The state commands --------------------------------------------------------------

TEST_F(WorkerStates, CreateOpenCloseAndTheServerBuiltLineage) {
  auto w = worker(kOwner);
  ASSERT_TRUE(w);
  STATE child{};
  ASSERT_EQ(create_state(*w, 0, 0, &child), 0);
  EXPECT_STREQ(child.owner, kOwner.c_str());
  EXPECT_EQ(child.closing_time, 0);
  EXPECT_EQ(child.lineage_length, 1);
  EXPECT_EQ(lineage_of(child), std::vector<int32_t>{0});
  const int32_t open_id = child.state_id;
  std::free(child.lineage);

  // Under an open parent: -176 and nothing made.
  const int32_t before = states_count("true");
  EXPECT_EQ(create_state(*w, open_id, 0), -176);
  EXPECT_EQ(states_count("true"), before);
  EXPECT_EQ(create_state(*w, 999999, 0), -172);

  // A closing time asks for a closed state; its child's lineage extends it.
  const int32_t closed = new_state(*w, 0, true);
  ASSERT_GT(closed, 0);
  STATE got{};
  ASSERT_EQ(state_get(*w, closed, &got), 0);
  EXPECT_NE(got.closing_time, 0);
  std::free(got.lineage);
  STATE grandchild{};
  ASSERT_EQ(create_state(*w, closed, 0, &grandchild), 0);
  EXPECT_EQ(lineage_of(grandchild), (std::vector<int32_t>{0, closed}));
  EXPECT_EQ(grandchild.lineage_length, 2);
  std::free(grandchild.lineage);

  // Open and close are idempotent; a closed state with a child stays closed.
  struct Case {
    int32_t code, state, expect;
  };
  for (const Case& c : std::vector<Case>{{113, open_id, 0},
                                         {106, open_id, 0},
                                         {106, open_id, 0},
                                         {113, open_id, 0},
                                         {113, closed, -175},
                                         {106, 999999, -172}}) {
    SCOPED_TRACE(std::to_string(c.code) + " on " + std::to_string(c.state));
    EXPECT_EQ(call(*w, c.code, {c.state}), c.expect);
  }
  EXPECT_EQ(states_count("closing_time IS NULL AND state_id = " + std::to_string(open_id)), 1);

  // The base state comes from the database with an empty lineage.
  STATE base{};
  ASSERT_EQ(state_get(*w, 0, &base), 0);
  EXPECT_EQ(base.state_id, 0);
  EXPECT_EQ(base.lineage_length, 0);
  std::free(base.lineage);

  // Another user may read but not change the state.
  auto other = worker(kOther);
  ASSERT_TRUE(other);
  EXPECT_EQ(call(*other, 106, {open_id}), -25);
  EXPECT_EQ(call(*other, 109, {open_id}), -25);
  ASSERT_EQ(state_get(*other, open_id, &got), 0);
  std::free(got.lineage);
}

TEST_F(WorkerStates, ListsLocksAndDeletesWithTheirRefusals) {
  auto w = worker(kOwner);
  auto peer = worker(kOwner);
  auto reader = worker(kOwner, 1);
  ASSERT_TRUE(w && peer && reader);
  const int32_t s = new_state(*w, 0, true);
  ASSERT_GT(s, 0);

  // The list by a where clause; more than one statement is refused.
  auto list = [&](const std::string& where, int32_t* count) {
    EXPECT_EQ(CH_write_long(w->channel(), 117), 0);
    EXPECT_EQ(CH_write_dynamic_string(w->channel(), where.c_str()), 0);
    EXPECT_EQ(CH_flush(w->channel()), 0);
    const int32_t rc = read_long(*w);
    *count = 0;
    if (rc != 0) return rc;
    *count = read_long(*w);
    std::vector<STATE> got(static_cast<size_t>(std::max(*count, 1)));
    int32_t n = 0;
    if (*count > 0) {
      EXPECT_EQ(CH_read_state_list(w->channel(), got.data(), &n, got.size()), 0);
    }
    for (int32_t i = 0; i < n; ++i) std::free(got[i].lineage);
    return rc;
  };
  int32_t count = -1;
  EXPECT_EQ(list("state_id = " + std::to_string(s), &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(list("state_id < 0", &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list("state_id = 0; DELETE FROM vak.states", &count), -42);
  EXPECT_GT(states_count("true"), 1);

  // Client locks: conflicts between workers stay -49; unlock twice gives -48.
  EXPECT_EQ(call(*w, 111, {s, 3}), 0);
  EXPECT_EQ(call(*peer, 111, {s, 3}), -49);
  EXPECT_EQ(call(*peer, 111, {s, 2}), -49);
  EXPECT_EQ(call(*w, 115, {s}), 0);
  EXPECT_EQ(call(*w, 115, {s}), -48);
  EXPECT_EQ(call(*w, 111, {999999, 2}), -172);
  // A held client lock makes another worker's change of the state -191.
  EXPECT_EQ(call(*peer, 111, {s, 2}), 0);
  EXPECT_EQ(call(*w, 113, {s}), -191);
  EXPECT_EQ(call(*w, 109, {s}), -191);
  EXPECT_EQ(call(*peer, 115, {s}), 0);
  // The refusal ends with the lock: the same connection opens the state now.
  EXPECT_EQ(call(*w, 113, {s}), 0);
  // The automatic kinds are the operations' own: a client's could never be
  // unlocked.
  EXPECT_EQ(call(*peer, 111, {s, 4}), -66);
  EXPECT_EQ(call(*peer, 111, {s, 5}), -66);
  EXPECT_TRUE(locks_on(s).empty());

  // Read-only: shared kinds answer 0 and take nothing, the others refuse.
  EXPECT_EQ(call(*reader, 111, {s, 2}), 0);
  EXPECT_TRUE(locks_on(s).empty());
  EXPECT_EQ(call(*reader, 111, {s, 3}), -302);
  EXPECT_EQ(call(*reader, 106, {s}), -302);
  EXPECT_EQ(call(*reader, 115, {s}), 0);

  // Delete: a version on it, another user's state, then a clean delete that
  // also lets the owner's client lock go.
  exec(
      "INSERT INTO vak.versions (name, owner, version_id, status, state_id, description, parent_name, "
      "parent_owner, parent_version_id, creation_time) VALUES ('vst" +
      kTag + "', '" + kOwner + "', 900, 1, " + std::to_string(s) + ", NULL, NULL, NULL, NULL, now())");
  EXPECT_EQ(call(*w, 109, {s}), -179);
  exec("DELETE FROM vak.versions WHERE version_id = 900");
  auto other = worker(kOther);
  ASSERT_TRUE(other);
  EXPECT_EQ(call(*other, 109, {s}), -25);
  EXPECT_EQ(call(*w, 111, {s, 2}), 0);
  EXPECT_EQ(call(*w, 109, {s}), 0);
  EXPECT_EQ(states_count("state_id = " + std::to_string(s)), 0);
  EXPECT_TRUE(locks_on(s).empty());
  EXPECT_EQ(call(*w, 109, {s}), -172);
}

TEST_F(WorkerStates, DeleteTakesTheStateRowsAlongOrLeavesEverything) {
  auto w = worker("vak");
  ASSERT_TRUE(w);
  const int32_t s = new_state(*w, 0, false);
  ASSERT_GT(s, 0);
  add_row(kParcels, 50, s, "fifty");
  delete_row(kParcels, 0, 1, s);
  mark_modified(kParcels, s);
  // A table of the state whose rows cannot be removed: the state and all of
  // its rows stay.
  mark_modified(kBroken, s);
  EXPECT_NE(call(*w, 109, {s}), 0);
  EXPECT_EQ(states_count("state_id = " + std::to_string(s)), 1);
  EXPECT_EQ(one("SELECT count(*) FROM " + adds_table() + " WHERE vak_state_id = " + std::to_string(s)), "1");
  EXPECT_EQ(one("SELECT count(*) FROM " + deletes_table() + " WHERE deleted_at = " + std::to_string(s)), "1");

  exec("DELETE FROM vak.mvtables_modified WHERE registration_id = " + std::to_string(kBroken));
  EXPECT_EQ(call(*w, 109, {s}), 0);
  EXPECT_EQ(states_count("state_id = " + std::to_string(s)), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + adds_table() + " WHERE vak_state_id = " + std::to_string(s)), "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + deletes_table() + " WHERE deleted_at = " + std::to_string(s)), "0");
}

TEST_F(WorkerStates, MergeCopiesTheBranchIntoANewStateOrUndoesIt) {
  auto w = worker("vak");
  ASSERT_TRUE(w);
  // 0 - a (closed) - b1 (closed) - b (open); b1 and b edit mvparcels.
  const int32_t a = new_state(*w, 0, true);
  const int32_t b1 = new_state(*w, a, true);
  const int32_t b = new_state(*w, b1, false);
  ASSERT_GT(a, 0);
  ASSERT_GT(b1, 0);
  ASSERT_GT(b, 0);
  add_row(kParcels, 1, b1, "one-b1");
  delete_row(kParcels, 0, 1, b1);
  add_row(kParcels, 4, b1, "four-b1");
  mark_modified(kParcels, b1);
  delete_row(kParcels, 0, 2, b);
  add_row(kParcels, 4, b, "four-b");
  delete_row(kParcels, b1, 4, b);
  mark_modified(kParcels, b);
  ASSERT_EQ(rows_seen(b), "1:one-b1 3:three 4:four-b");

  STATE m{};
  ASSERT_EQ(merge(*w, a, b, &m), 0);
  EXPECT_EQ(m.closing_time, 0);
  EXPECT_EQ(lineage_of(m), (std::vector<int32_t>{0, a}));
  EXPECT_EQ(rows_seen(m.state_id), rows_seen(b));
  EXPECT_EQ(one("SELECT count(*) FROM vak.mvtables_modified WHERE registration_id = " +
                std::to_string(kParcels) + " AND state_id = " + std::to_string(m.state_id)),
            "1");
  std::free(m.lineage);

  // The tables changed between a state and its descendant: only those of the
  // states on the way (a sibling's table is not among them).
  const int32_t sibling = new_state(*w, a, false);
  ASSERT_GT(sibling, 0);
  mark_modified(kRoads, sibling);
  ASSERT_EQ(call(*w, 81, {a, b}), 0);
  std::vector<REGISTRATION> changed(8);
  int32_t changed_count = 0;
  ASSERT_EQ(CH_read_registration_list(w->channel(), changed.data(), &changed_count, changed.size()), 0);
  ASSERT_EQ(changed_count, 1);
  EXPECT_EQ(changed[0].registration_id, kParcels);

  // Merging b's own ancestor brings nothing the target lacks.
  STATE again{};
  ASSERT_EQ(merge(*w, b1, a, &again), 0);
  EXPECT_EQ(rows_seen(again.state_id), rows_seen(b1));
  std::free(again.lineage);

  // An open target; then a branch whose second table cannot be copied: the
  // merge fails and its state and copied rows are gone again.
  EXPECT_EQ(merge(*w, b, a, &again), -176);
  mark_modified(kBroken, b);
  const int32_t before = states_count("true");
  const std::string copied = one("SELECT count(*) FROM " + adds_table());
  EXPECT_NE(merge(*w, a, b, &again), 0);
  EXPECT_EQ(states_count("true"), before);
  EXPECT_EQ(one("SELECT count(*) FROM " + adds_table()), copied);
}

// Rows the merged branch and the target's own lineage both changed: the
// branch's version wins and the new state sees each row once.
TEST_F(WorkerStates, MergeOfARowBothSidesChangedKeepsTheBranchVersionOnce) {
  auto w = worker("vak");
  ASSERT_TRUE(w);
  const int32_t c = new_state(*w, 0, true);
  const int32_t a = new_state(*w, c, true);
  const int32_t b = new_state(*w, c, false);
  ASSERT_GT(b, 0);
  for (int32_t row : {60, 61, 62}) add_row(kParcels, row, c, std::string("c").append(std::to_string(row)));
  // 60 changed on both sides, 61 only under the target, 62 only in b.
  for (const auto& [state, row] :
       std::vector<std::pair<int32_t, int32_t>>{{a, 60}, {a, 61}, {b, 60}, {b, 62}}) {
    delete_row(kParcels, c, row, state);
    add_row(kParcels, row, state, std::string(state == a ? "a" : "b").append(std::to_string(row)));
  }
  mark_modified(kParcels, a);
  mark_modified(kParcels, b);
  STATE m{};
  ASSERT_EQ(merge(*w, a, b, &m), 0);
  EXPECT_EQ(rows_seen(m.state_id), "1:one 2:two 3:three 60:b60 61:a61 62:b62");
  EXPECT_EQ(rows_seen(a), "1:one 2:two 3:three 60:a60 61:a61 62:c62");
  std::free(m.lineage);
}

// ---- Rights of a user other than the owner ---------------------------------------------

struct GrantedTable {
  const char* what;
  const std::string* name;
  const int32_t* id;
  bool layer;
};
const GrantedTable kGranted[] = {{"without a layer", &kGrPlainName, &kGrPlain, false},
                                 {"with a layer", &kGrLayerName, &kGrLayer, true}};

// TableGrantAccess (85) or TableRevokeAccess (86) of select, insert,
// update and delete, through the owner's worker.
int32_t grant(wt::Worker& owner, bool on, const std::string& table, const std::string& user) {
  EXPECT_EQ(CH_write_long(owner.channel(), on ? 85 : 86), 0);
  EXPECT_EQ(CH_write_string(owner.channel(), table.c_str()), 0);
  EXPECT_EQ(CH_write_long(owner.channel(), VK_PRIV_OWNER), 0);
  if (on) {
    EXPECT_EQ(CH_write_short(owner.channel(), 0), 0);
  }
  EXPECT_EQ(CH_write_string(owner.channel(), user.c_str()), 0);
  EXPECT_EQ(CH_flush(owner.channel()), 0);
  return read_long(owner);
}

// What a worker is answered for a table: the registration lookup (80), a
// shared table lock (93, freed again) and, with a layer, a read lock on it
// (9, freed again), as "lookup table-lock layer-lock".
std::string answers(wt::Worker& w, const GrantedTable& t) {
  auto code = [&](int32_t command, std::initializer_list<std::string> texts, std::vector<int32_t> longs) {
    EXPECT_EQ(CH_write_long(w.channel(), command), 0);
    for (const std::string& x : texts) EXPECT_EQ(CH_write_string(w.channel(), x.c_str()), 0);
    for (int32_t v : longs) EXPECT_EQ(CH_write_long(w.channel(), v), 0);
    EXPECT_EQ(CH_flush(w.channel()), 0);
    return read_long(w);
  };
  const int32_t lookup = code(80, {*t.name}, {});
  if (lookup == 0) {
    REGISTRATION r{};
    EXPECT_EQ(CH_read_registration(w.channel(), &r), 0);
    EXPECT_EQ(r.privileges, VK_PRIV_OWNER);
  }
  const int32_t table_lock = code(93, {*t.name}, {SM_SHARED_TABLE});
  if (table_lock == 0) {
    EXPECT_EQ(code(94, {*t.name}, {}), 0);
  }
  std::string out = std::to_string(lookup) + " " + std::to_string(table_lock);
  if (t.layer) {
    const int32_t layer_lock = code(9, {*t.name, "shape"}, {2});
    if (layer_lock == 0) {
      EXPECT_EQ(code(12, {*t.name, "shape"}, {}), 0);
    }
    out += " " + std::to_string(layer_lock);
  }
  return out;
}

// A grant and a revoke reach the connections that looked the table up
// before: each answers by the rights of the moment, the user without
// rights stays refused throughout.
TEST_F(WorkerStates, GrantsAndRevokesReachConnectionsThatLookedTheTableUpBefore) {
  auto owner = worker(kOwner);
  auto granted = worker(kOther);
  auto none = worker(kNone);
  ASSERT_TRUE(owner && granted && none);
  for (const GrantedTable& t : kGranted) {
    SCOPED_TRACE(t.what);
    const std::string refused = t.layer ? "-25 -25 -25" : "-25 -25";
    const std::string allowed = t.layer ? "0 0 0" : "0 0";
    EXPECT_EQ(answers(*granted, t), refused);
    EXPECT_EQ(answers(*none, t), refused);
    ASSERT_EQ(grant(*owner, true, *t.name, kOther), 0);
    EXPECT_EQ(answers(*granted, t), allowed);
    EXPECT_EQ(answers(*none, t), refused);
    ASSERT_EQ(grant(*owner, false, *t.name, kOther), 0);
    EXPECT_EQ(answers(*granted, t), refused);
    EXPECT_EQ(answers(*none, t), refused);
  }
}

// A user merges a branch that changed a table when he holds the rights on
// it, by the rights of the moment; a user without them is refused and
// nothing is made.
TEST_F(WorkerStates, AMergeGoesByTheUsersOwnRightsOnEachTable) {
  auto owner = worker(kOwner);
  auto granted = worker(kOther);
  auto none = worker(kNone);
  ASSERT_TRUE(owner && granted && none);
  for (const GrantedTable& t : kGranted) {
    SCOPED_TRACE(t.what);
    // Per user: a closed target and an open branch that added a row.
    struct Branch {
      wt::Worker* w;
      int32_t target, source;
    };
    Branch branches[] = {{granted.get(), 0, 0}, {none.get(), 0, 0}};
    for (Branch& b : branches) {
      b.target = new_state(*b.w, 0, true);
      b.source = new_state(*b.w, b.target, false);
      ASSERT_GT(b.source, 0);
      add_row(*t.id, 500 + b.source % 1000, b.source, "branch");
      mark_modified(*t.id, b.source);
    }
    const std::string adds = kOwner + ".a" + std::to_string(*t.id);
    auto merged_rows = [&](const STATE& m) {
      return one("SELECT count(*) FROM " + adds + " WHERE vak_state_id = " + std::to_string(m.state_id));
    };
    auto merge_of = [&](const Branch& b) {
      const int32_t before = states_count("true");
      STATE m{};
      const int32_t rc = merge(*b.w, b.target, b.source, &m);
      if (rc == 0) {
        EXPECT_EQ(merged_rows(m), "1");
        std::free(m.lineage);
      } else {
        EXPECT_EQ(states_count("true"), before);
      }
      return rc;
    };
    EXPECT_EQ(merge_of(branches[0]), -25);
    EXPECT_EQ(merge_of(branches[1]), -25);
    ASSERT_EQ(grant(*owner, true, *t.name, kOther), 0);
    EXPECT_EQ(merge_of(branches[0]), 0);
    EXPECT_EQ(merge_of(branches[1]), -25);
    ASSERT_EQ(grant(*owner, false, *t.name, kOther), 0);
    EXPECT_EQ(merge_of(branches[0]), -25);
  }
}

// ---- The stream state context, in this process --------------------------------------

// A connection record of this process on the instance's segment, with bare
// streams (no database stream): what the state context needs.
class Connection {
 public:
  explicit Connection(const std::string& user) {
    db_instance_settings settings;
    const std::string password =
        user == "vak" ? vak::testing::pg_password(*vak::testing::pg_facts(), "vak") : kPassword;
    EXPECT_EQ(DB_instance_open("", user.c_str(), password.c_str(), &settings, 0, &h_.db), 0);
    h_.shm = wt::segment();
    std::snprintf(h_.user, sizeof h_.user, "%s", user.c_str());
    h_.state_caching = 1;
    EXPECT_EQ(registry_cache_create(&h_, &h_.registry), 0);
  }
  ~Connection() {
    for (auto& s : streams_) stream_state_destroy(s.get());
    if (h_.db != nullptr) DB_instance_close(h_.db);
    if (h_.registry != nullptr) registry_cache_free(h_.registry);
  }
  server_handle* handle() { return &h_; }
  server_stream* stream() {
    streams_.push_back(std::make_unique<server_stream>());
    server_stream* s = streams_.back().get();
    s->owner = &h_;
    stream_state_init(s, SM_shared_info(h_.shm, SM_INFO_DEFAULT_STATE_ID));
    return s;
  }

 private:
  server_handle h_;
  std::vector<std::unique_ptr<server_stream>> streams_;
};

int build(server_stream* s, std::vector<std::string> tables, std::vector<std::string> columns = {"*"},
          int32_t no_difference = 0) {
  std::vector<char*> t, c;
  for (auto& x : tables) t.push_back(x.data());
  for (auto& x : columns) c.push_back(x.data());
  VK_SQL_CONSTRUCT construct{static_cast<int32_t>(t.size()), t.data(), nullptr};
  return mv_query_build(s, &construct, c.data(), static_cast<int16_t>(c.size()), no_difference,
                        registrations_of_tables(s->owner, &construct));
}

std::vector<std::string> kept_columns(const MV_TABLE& e) {
  return std::vector<std::string>(e.columns, e.columns + e.column_count);
}

TEST_F(WorkerStates, QueryDescriptionKindsColumnsAndLocks) {
  auto w = worker("vak");
  ASSERT_TRUE(w);
  ASSERT_EQ(SM_default_state_id_set(wt::segment(), 0), 0);
  Connection c("vak");
  // 0 - p (closed) - q (closed) - r (open)
  const int32_t p = new_state(*w, 0, true);
  const int32_t q = new_state(*w, p, true);
  const int32_t r = new_state(*w, q, false);
  ASSERT_GT(r, 0);

  // Following the default state for both, on the base state 0: a new
  // stream and one set to -2 alike, kind 2 with the lock held until the
  // description goes.
  server_stream* s = c.stream();
  for (const bool set : {false, true}) {
    SCOPED_TRACE(set ? "set to -2" : "new");
    if (set) {
      ASSERT_EQ(stream_state_set(s, -2, -2, 0), 0);
    }
    ASSERT_EQ(build(s, {kParcelsName}), 0);
    EXPECT_EQ(s->mv_query.kind, 2);
    EXPECT_EQ(s->mv_query.state_id, 0);
    EXPECT_EQ(locks_on(0), std::vector<std::string>{"4"});
    mv_query_free(s);
    EXPECT_TRUE(locks_on(0).empty());
  }
  // A plain table: kind 0.
  ASSERT_EQ(build(s, {kOwner + ".plain"}), 0);
  EXPECT_EQ(s->mv_query.kind, 0);

  // Kinds of the difference types; an empty side gives 14 (type 3 keeps 8
  // when only the difference side is empty); the write set-up gives 2.
  struct Case {
    int32_t state, diff, type, no_difference, kind;
  };
  for (const Case& k : std::vector<Case>{{q, r, 1, 0, 6},
                                         {r, q, 1, 0, 14},
                                         {r, q, 3, 0, 8},
                                         {r, q, 4, 0, 14},
                                         {q, r, 4, 0, 14},
                                         {r, p, 6, 0, 11},
                                         {r, q, 3, 1, 2},
                                         {r, 0, 5, 0, 14},
                                         {p, q, 3, 0, 14}}) {
    SCOPED_TRACE(std::to_string(k.state) + " / " + std::to_string(k.diff) + " type " +
                 std::to_string(k.type));
    ASSERT_EQ(stream_state_set(s, k.state, k.diff, k.type), 0);
    ASSERT_EQ(build(s, {kParcelsName}, {"*"}, k.no_difference), 0);
    EXPECT_EQ(s->mv_query.kind, k.kind);
    EXPECT_EQ(s->mv_query.state_id, k.state);
    if (k.kind == 14) {
      EXPECT_EQ(s->mv_query.lineage_sql, nullptr);
    }
    if (k.kind != 14) {
      EXPECT_NE(s->mv_query.lineage_sql, nullptr);
    }
  }
  {
    ASSERT_EQ(stream_state_set(s, q, r, 1), 0);
    ASSERT_EQ(build(s, {kParcelsName}), 0);
    EXPECT_EQ(s->mv_query.lineage_id, q);  // the common ancestor
    EXPECT_EQ(s->mv_query.sublineage_sql, nullptr);
    ASSERT_NE(s->mv_query.diff_sublineage_sql, nullptr);
    EXPECT_NE(std::string(s->mv_query.diff_sublineage_sql).find(getter_tail(kParcels)), std::string::npos);
  }

  // Columns: "*" on one table keeps its blob column; on two tables only a
  // column qualified by a table keeps that table's blob; another table's
  // qualifier on a single table is -38.
  ASSERT_EQ(stream_state_set(s, r, -2, 0), 0);
  ASSERT_EQ(build(s, {kParcelsName}), 0);
  EXPECT_EQ(kept_columns(s->mv_query.tables[0]), (std::vector<std::string>{"objectid", "name", "doc"}));
  EXPECT_EQ(s->mv_query.tables[0].has_blob_column, 1);
  EXPECT_EQ(std::string(s->mv_query.tables[0].alias), "V__" + std::to_string(kParcels));
  ASSERT_EQ(build(s, {kParcelsName, kRoadsName}, {"*", "mvroads.doc"}), 0);
  EXPECT_EQ(kept_columns(s->mv_query.tables[0]), (std::vector<std::string>{"objectid", "name"}));
  EXPECT_EQ(kept_columns(s->mv_query.tables[1]), (std::vector<std::string>{"objectid", "name", "doc"}));
  EXPECT_EQ(s->mv_query.tables[0].registration_id, kParcels);
  EXPECT_EQ(s->mv_query.tables[1].registration_id, kRoads);
  // A table written with an alias is the table it names; a column
  // qualified by the alias asks for that table's blob.
  ASSERT_EQ(build(s, {kParcelsName + " p", kRoadsName + " AS r"}, {"*", "r.doc"}), 0);
  EXPECT_EQ(s->mv_query.tables[0].registration_id, kParcels);
  EXPECT_EQ(s->mv_query.tables[1].registration_id, kRoads);
  EXPECT_EQ(std::string(s->mv_query.tables[1].table_name), kRoadsName);
  EXPECT_EQ(kept_columns(s->mv_query.tables[0]), (std::vector<std::string>{"objectid", "name"}));
  EXPECT_EQ(kept_columns(s->mv_query.tables[1]), (std::vector<std::string>{"objectid", "name", "doc"}));
  ASSERT_EQ(build(s, {kParcelsName, kOwner + ".plain"}, {"name"}), 0);
  EXPECT_EQ(s->mv_query.tables[1].registration_id, 0);
  // The texts read the getters of the first versioned table.
  EXPECT_NE(std::string(s->mv_query.lineage_sql).find(getter_tail(kParcels)), std::string::npos);
  ASSERT_EQ(build(s, {kRoadsName, kParcelsName}, {"name"}), 0);
  EXPECT_NE(std::string(s->mv_query.lineage_sql).find(getter_tail(kRoads)), std::string::npos);
  EXPECT_EQ(build(s, {kParcelsName}, {"mvroads.doc"}), -38);
  EXPECT_EQ(s->mv_query.kind, 0);
  EXPECT_TRUE(locks_on(r).empty());

  // A held automatic lock holds off another worker's change of the state.
  ASSERT_EQ(build(s, {kParcelsName}), 0);
  EXPECT_EQ(locks_on(r), std::vector<std::string>{"4"});
  EXPECT_EQ(call(*w, 106, {r}), -191);
  // A new state choice lets the lock go.
  ASSERT_EQ(stream_state_set(s, q, -2, 0), 0);
  EXPECT_TRUE(locks_on(r).empty());
  EXPECT_EQ(call(*w, 106, {r}), 0);
  EXPECT_EQ(call(*w, 113, {r}), 0);

  // With VAKNOSTATEAUTOLOCK no lock is taken.
  ::setenv("VAKNOSTATEAUTOLOCK", "1", 1);
  ASSERT_EQ(stream_state_set(s, r, -2, 0), 0);
  ASSERT_EQ(build(s, {kParcelsName}), 0);
  EXPECT_EQ(s->mv_query.kind, 2);
  EXPECT_TRUE(locks_on(r).empty());
  ::unsetenv("VAKNOSTATEAUTOLOCK");
  mv_query_free(s);
}

TEST_F(WorkerStates, DefaultFollowingStreamsAndTheWriteCheck) {
  auto w = worker("vak");
  auto owner = worker(kOwner);
  ASSERT_TRUE(w && owner);
  Connection c(kOwner);
  // Two states with lineages of the same length, and a closed one.
  const int32_t t1 = new_state(*owner, 0, false);
  const int32_t t2 = new_state(*owner, 0, false);
  const int32_t closed = new_state(*owner, 0, true);
  const int32_t foreign = new_state(*w, 0, false);
  ASSERT_GT(foreign, 0);
  ASSERT_EQ(SM_default_state_id_set(wt::segment(), t1), 0);
  server_stream* s = c.stream();
  ASSERT_EQ(build(s, {kParcelsName}), 0);
  EXPECT_EQ(s->mv_query.state_id, t1);
  EXPECT_EQ(stream_state_check_writable(s), 0);
  ASSERT_EQ(SM_default_state_id_set(wt::segment(), t2), 0);
  ASSERT_EQ(build(s, {kParcelsName}), 0);
  EXPECT_EQ(s->mv_query.state_id, t2);
  EXPECT_EQ(s->state.state_id, t2);
  EXPECT_EQ(lineage_of(s->state), std::vector<int32_t>{0});
  mv_query_free(s);

  // A write set-up's lock follows the default state when it moves: the
  // state followed before is left free, not held until the stream goes.
  ASSERT_EQ(stream_state_acquire(s), 0);
  EXPECT_EQ(locks_on(t2), std::vector<std::string>{"4"});
  ASSERT_EQ(SM_default_state_id_set(wt::segment(), t1), 0);
  ASSERT_EQ(stream_state_acquire(s), 0);
  EXPECT_TRUE(locks_on(t2).empty());
  EXPECT_EQ(locks_on(t1), std::vector<std::string>{"4"});
  EXPECT_EQ(call(*owner, 106, {t2}), 0);
  EXPECT_EQ(call(*owner, 106, {t1}), -191);
  stream_state_release(s);
  EXPECT_TRUE(locks_on(t1).empty());
  EXPECT_EQ(call(*owner, 113, {t2}), 0);

  // The write check: no state, the base state, another user's, a closed one.
  struct Case {
    int32_t state, expect;
  };
  ASSERT_EQ(SM_default_state_id_set(wt::segment(), 0), 0);
  server_stream* fresh = c.stream();
  EXPECT_EQ(stream_state_check_writable(fresh), -187);
  for (const Case& k : std::vector<Case>{{0, -187}, {foreign, -25}, {closed, -25}, {t1, 0}}) {
    SCOPED_TRACE(k.state);
    ASSERT_EQ(stream_state_set(s, k.state, -2, 0), 0);
    EXPECT_EQ(stream_state_check_writable(s), k.expect);
  }
  // A failed choice changes nothing.
  EXPECT_EQ(stream_state_set(s, 999999, -2, 0), -172);
  EXPECT_EQ(s->state.state_id, t1);
  EXPECT_EQ(stream_state_set(s, t1, -2, 7), -66);
}

// ---- Rows between states through a worker's stream ----------------------------------

TEST_F(WorkerStates, CopyAndRestoreRowsThroughAStream) {
  auto w = worker(kOwner);
  ASSERT_TRUE(w);
  ASSERT_EQ(SM_default_state_id_set(wt::segment(), 0), 0);
  const int32_t stream = create_stream(*w);
  ASSERT_GT(stream, 0);
  // No difference state with the default state 0, and a plain table.
  EXPECT_EQ(stream_rows(*w, 118, stream, kParcelsName, {1}), -187);
  EXPECT_EQ(stream_rows(*w, 118, stream, kOwner + ".plain", {1}), -178);
  EXPECT_EQ(stream_rows(*w, 118, 999, kParcelsName, {1}), -107);

  // src edits rows 1 (update) and 2 (delete); dst copies 1, 2 and 3 from it.
  const int32_t base = new_state(*w, 0, true);
  const int32_t src = new_state(*w, base, false);
  const int32_t dst = new_state(*w, base, false);
  ASSERT_GT(dst, 0);
  add_row(kParcels, 1, src, "one-src");
  delete_row(kParcels, 0, 1, src);
  delete_row(kParcels, 0, 2, src);
  add_row(kParcels, 3, dst, "three-dst");
  delete_row(kParcels, 0, 3, dst);
  ASSERT_EQ(call(*w, 119, {stream, dst, src, 1}), 0);
  EXPECT_EQ(stream_rows(*w, 118, stream, kParcelsName, {1, 2, 3}), 0);
  // Row 2, which src does not see, stays as dst sees it.
  EXPECT_EQ(rows_seen(dst), "1:one-src 2:two 3:three");
  EXPECT_EQ(one("SELECT count(*) FROM vak.mvtables_modified WHERE registration_id = " +
                std::to_string(kParcels) + " AND state_id = " + std::to_string(dst)),
            "1");
  EXPECT_TRUE(locks_on(dst).empty());

  // Restore brings the rows back to the ancestors' and marks nothing.
  const int32_t fresh = new_state(*w, base, false);
  add_row(kParcels, 2, fresh, "two-fresh");
  delete_row(kParcels, 0, 2, fresh);
  ASSERT_EQ(call(*w, 119, {stream, fresh, -2, 0}), 0);
  EXPECT_EQ(stream_rows(*w, 120, stream, kParcelsName, {2}), 0);
  // The restore is left to the next transaction start: a later row command's.
  EXPECT_EQ(stream_rows(*w, 120, stream, kOwner + ".plain", {2}), -178);
  EXPECT_EQ(rows_seen(fresh), "1:one 2:two 3:three");
  EXPECT_EQ(one("SELECT count(*) FROM vak.mvtables_modified WHERE state_id = " + std::to_string(fresh)), "0");
  EXPECT_EQ(stream_rows(*w, 120, stream, kParcelsName, {1, 2, 3}), 0);
  EXPECT_EQ(rows_seen(dst), "1:one-src 2:two 3:three");

  // Another user's state cannot be written; 123 and 124 take and give
  // nothing: the next command follows at once.
  auto other = worker(kOther);
  ASSERT_TRUE(other);
  const int32_t os = create_stream(*other);
  ASSERT_EQ(call(*other, 119, {os, dst, src, 1}), 0);
  EXPECT_EQ(stream_rows(*other, 118, os, kParcelsName, {1}), -25);
  ASSERT_EQ(CH_write_long(other->channel(), 123), 0);
  ASSERT_EQ(CH_write_long(other->channel(), 124), 0);
  EXPECT_EQ(call(*other, 119, {os, -2, -2, 0}), 0);
}

// One copy from src into dst over rows each set up their own way below a
// closed common state (whose versions stand for the rows both inherit).
TEST_F(WorkerStates, CopyRowsCaseByCase) {
  auto w = worker(kOwner);
  ASSERT_TRUE(w);
  const int32_t common = new_state(*w, 0, true);
  const int32_t src = new_state(*w, common, false);
  const int32_t dst = new_state(*w, common, false);
  ASSERT_GT(dst, 0);
  struct Case {
    int32_t row;
    const char* inherited;  // the common state's version, or null
    const char* in_src;     // src's own version, "-" for a deletion, or null
    const char* in_dst;     // the same for dst
    bool listed;
    const char* expect;  // what dst sees after the copy, or null
  };
  const Case cases[] = {
      {11, "a11", "s11", nullptr, true, "s11"},        // src changed it: dst takes src's version
      {12, "a12", nullptr, "d12", true, "a12"},        // dst's own change gives way to src's view
      {13, "a13", "-", "d13", true, "d13"},            // src does not see it: dst keeps its own
      {14, "a14", nullptr, "-", true, "a14"},          // dst deleted it: visible again
      {15, nullptr, "s15", nullptr, true, "s15"},      // src's new row appears
      {16, nullptr, nullptr, nullptr, true, nullptr},  // nobody has it
      {17, "a17", nullptr, nullptr, true, "a17"},      // the version both share
      {18, "a18", "s18", nullptr, false, "a18"},       // not listed
  };
  std::vector<int32_t> listed;
  for (const Case& k : cases) {
    if (k.inherited != nullptr) add_row(kParcels, k.row, common, k.inherited);
    const std::pair<int32_t, const char*> edits[] = {{src, k.in_src}, {dst, k.in_dst}};
    for (const auto& [state, edit] : edits) {
      if (edit == nullptr) continue;
      if (k.inherited != nullptr) delete_row(kParcels, common, k.row, state);
      if (std::string(edit) != "-") add_row(kParcels, k.row, state, edit);
    }
    if (k.listed) listed.push_back(k.row);
  }
  const int32_t stream = create_stream(*w);
  ASSERT_GT(stream, 0);
  ASSERT_EQ(call(*w, 119, {stream, dst, src, 1}), 0);
  ASSERT_EQ(stream_rows(*w, 118, stream, kParcelsName, listed), 0);
  // Untouched rows and the shared version write nothing into dst.
  const std::string rows = rows_seen(dst);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.row);
    const std::string token = std::to_string(k.row) + ":";
    const std::size_t at = (" " + rows).find(" " + token);
    if (k.expect == nullptr) {
      EXPECT_EQ(at, std::string::npos) << rows;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << rows;
    EXPECT_EQ(rows.substr(at + token.size(), rows.find(' ', at) - at - token.size()), k.expect) << rows;
  }
  const std::string d = std::to_string(dst);
  EXPECT_EQ(one("SELECT count(*) FROM " + adds_table() + " WHERE vak_state_id = " + d +
                " AND objectid IN (13, 16, 17, 18)"),
            "1");  // 13's own version only
  EXPECT_EQ(one("SELECT count(*) FROM " + deletes_table() + " WHERE deleted_at = " + d +
                " AND vak_deletes_row_id IN (15, 16, 17, 18)"),
            "0");
  // A second copy changes nothing more.
  const std::string adds_before = one("SELECT count(*) FROM " + adds_table());
  ASSERT_EQ(stream_rows(*w, 118, stream, kParcelsName, listed), 0);
  EXPECT_EQ(rows_seen(dst), rows);
  EXPECT_EQ(one("SELECT count(*) FROM " + adds_table()), adds_before);
}

}  // namespace
