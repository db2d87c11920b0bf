// Versions and the state tree through real workers: the version commands
// with their access rule, locks and the default state; trimming,
// compressing and deleting ranges of states with the rows of a
// multiversion table.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
#include "vakworker/versions.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::read_long;
using wt::su;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "vrown" + kTag;
const std::string kOther = "vroth" + kTag;
const std::string kPassword = "version-test-pw";
constexpr int32_t kRelease = 92000;
constexpr int32_t kPublic = 1, kProtected = 2, kPrivate = 0;

// mvparcels (multiversion) and mvbroken (flagged multiversion, without adds
// and deletes tables: every row fold on it fails).
int32_t kParcels = 0, kBroken = 0;
const std::string kParcelsName = kOwner + ".mvparcels";

std::string one(const std::string& sql) {
  const auto v = su()->scalar(sql);
  EXPECT_TRUE(v.has_value()) << sql << ": " << su()->error();
  return v.value_or("<none>");
}

void exec(const std::string& sql) { EXPECT_TRUE(su()->exec(sql)) << sql << ": " << su()->error(); }

REGISTRATION registration(int32_t id, const std::string& table) {
  REGISTRATION r;
  db_registration_clear(&r);
  r.registration_id = id;
  std::snprintf(r.database_name, sizeof r.database_name, "%s", wt::database().c_str());
  std::snprintf(r.table_owner, sizeof r.table_owner, "%s", kOwner.c_str());
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table.c_str());
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "objectid");
  r.object_flags = 9;
  return r;
}

std::string fixture_status() {
  static const std::string status = [] {
    for (int32_t* id : {&kParcels, &kBroken}) {
      *id = SM_shared_info(wt::segment(), SM_INFO_NEW_REGISTRATION_ID);
      if (*id < 1) return std::string("no registration id");
    }
    if (std::string e = wt::make_login_roles({kOwner, kOther}, kPassword, false); !e.empty()) return e;
    const std::string o = kOwner;
    const std::string db = wt::database();
    std::vector<std::string> statements{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        "CREATE SCHEMA " + kOther + " AUTHORIZATION " + kOther,
        "GRANT USAGE, CREATE ON SCHEMA " + o + " TO PUBLIC",
        "GRANT ALL ON SCHEMA " + o + " TO vak",
    };
    for (const auto& [id, t] : {std::pair{kParcels, "mvparcels"}, std::pair{kBroken, "mvbroken"}}) {
      statements.push_back(
          "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
          "object_flags, registration_date) VALUES (" +
          std::to_string(id) + ", '" + db + "', '" + o + "', '" + t + "', 'objectid', 9, 0)");
      statements.push_back("CREATE TABLE " + o + "." + t + " (objectid integer, name varchar(20))");
      statements.push_back("ALTER TABLE " + o + "." + t + " OWNER TO " + o);
      statements.push_back("GRANT ALL ON " + o + "." + t + " TO PUBLIC");
    }
    for (const std::string& sql : statements) {
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    }
    if (!su()->exec("GRANT USAGE, CREATE ON SCHEMA vak TO " + o)) return su()->error();
    db_instance_settings settings;
    db_connection* owner = nullptr;
    if (DB_instance_open("", o.c_str(), kPassword.c_str(), &settings, 0, &owner) != 0)
      return std::string("owner connection");
    const REGISTRATION r = registration(kParcels, "mvparcels");
    const int rc = DB_registered_table_multiversion(owner, &r, 1);
    DB_instance_close(owner);
    if (rc != 0) return "multiversion: " + std::to_string(rc);
    const std::string n = std::to_string(kParcels);
    if (!su()->exec("GRANT ALL ON " + o + ".a" + n + ", " + o + ".d" + n + " TO PUBLIC"))
      return su()->error();
    for (const auto& [id, t] : {std::pair{kParcels, "mvparcels"}, std::pair{kBroken, "mvbroken"}}) {
      const REGISTRATION shared = registration(id, t);
      if (SM_shared_registration_set(wt::segment(), id, &shared) != 0)
        return std::string("shared registration");
    }
    return std::string();
  }();
  return status;
}

class WorkerVersions : public ::testing::Test {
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
  return wt::ready_worker(o, kRelease);
}

int32_t send(wt::Worker& w) {
  EXPECT_EQ(CH_flush(w.channel()), 0);
  return read_long(w);
}

int32_t call(wt::Worker& w, int32_t code, const std::vector<int32_t>& longs = {}) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  for (int32_t v : longs) EXPECT_EQ(CH_write_long(w.channel(), v), 0);
  return send(w);
}

// A command whose request is one name (102, 104, 200).
int32_t by_name(wt::Worker& w, int32_t code, const std::string& name, VERSION* out = nullptr) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  EXPECT_EQ(CH_write_string(w.channel(), name.c_str()), 0);
  const int32_t rc = send(w);
  if (code == 104 && rc == 0) {
    VERSION got{};
    EXPECT_EQ(CH_read_version(w.channel(), &got), 0);
    if (out != nullptr) *out = got;
  }
  return rc;
}

VERSION record(const std::string& name, int32_t access, int32_t state, const std::string& parent = "") {
  VERSION v{};
  std::memcpy(v.tag, "VeR", 4);
  std::snprintf(v.name, sizeof v.name, "%s", name.c_str());
  std::snprintf(v.description, sizeof v.description, "about %s", name.c_str());
  std::snprintf(v.parent_name, sizeof v.parent_name, "%s", parent.c_str());
  v.access = access;
  v.state_id = state;
  return v;
}

int32_t create(wt::Worker& w, const VERSION& v, int16_t rule = 0, VERSION* out = nullptr) {
  EXPECT_EQ(CH_write_long(w.channel(), 101), 0);
  EXPECT_EQ(CH_write_version(w.channel(), &v), 0);
  EXPECT_EQ(CH_write_short(w.channel(), rule), 0);
  const int32_t rc = send(w);
  if (rc == 0) {
    VERSION got{};
    EXPECT_EQ(CH_read_version(w.channel(), &got), 0);
    if (out != nullptr) *out = got;
  }
  return rc;
}

int32_t change_state(wt::Worker& w, const VERSION& v, int32_t state) {
  EXPECT_EQ(CH_write_long(w.channel(), 100), 0);
  EXPECT_EQ(CH_write_version(w.channel(), &v), 0);
  EXPECT_EQ(CH_write_long(w.channel(), state), 0);
  return send(w);
}

int32_t alter(wt::Worker& w, const VERSION& v) {
  EXPECT_EQ(CH_write_long(w.channel(), 99), 0);
  EXPECT_EQ(CH_write_version(w.channel(), &v), 0);
  return send(w);
}

int32_t rename(wt::Worker& w, const std::string& from, const std::string& to) {
  EXPECT_EQ(CH_write_long(w.channel(), 103), 0);
  EXPECT_EQ(CH_write_string(w.channel(), from.c_str()), 0);
  EXPECT_EQ(CH_write_string(w.channel(), to.c_str()), 0);
  return send(w);
}

int32_t lock(wt::Worker& w, const std::string& name, int16_t type) {
  EXPECT_EQ(CH_write_long(w.channel(), 199), 0);
  EXPECT_EQ(CH_write_string(w.channel(), name.c_str()), 0);
  EXPECT_EQ(CH_write_short(w.channel(), type), 0);
  return send(w);
}

// VersionGetLocks: the return code, then always the count and the list.
int32_t get_locks(wt::Worker& w, const std::string& name, std::vector<VK_VERSION_LOCK>* out) {
  EXPECT_EQ(CH_write_long(w.channel(), 201), 0);
  EXPECT_EQ(CH_write_string(w.channel(), name.c_str()), 0);
  const int32_t rc = send(w);
  const int32_t count = read_long(w);
  out->assign(static_cast<size_t>(std::max(count, 0)), VK_VERSION_LOCK{});
  int32_t n = 0;
  if (count > 0) {
    EXPECT_EQ(CH_read_vk_version_lock_list(w.channel(), out->data(), &n, out->size()), 0);
  }
  return rc;
}

// VersionGetList: the names listed, sorted.
int32_t list(wt::Worker& w, const std::string& where, std::vector<std::string>* names) {
  EXPECT_EQ(CH_write_long(w.channel(), 105), 0);
  EXPECT_EQ(CH_write_dynamic_string(w.channel(), where.c_str()), 0);
  const int32_t rc = send(w);
  names->clear();
  if (rc != 0) return rc;
  const int32_t count = read_long(w);
  std::vector<VERSION> got(static_cast<size_t>(std::max(count, 1)));
  int32_t n = 0;
  if (count > 0) {
    EXPECT_EQ(CH_read_version_list(w.channel(), got.data(), &n, got.size()), 0);
  }
  for (int32_t i = 0; i < n; ++i) names->push_back(got[static_cast<size_t>(i)].name);
  std::sort(names->begin(), names->end());
  return rc;
}

// StateCreate (108): the new state id or the failure code.
int32_t new_state(wt::Worker& w, int32_t parent, bool closed = true) {
  STATE request{};
  std::memcpy(request.tag, "StA", 4);
  request.closing_time = closed ? 1 : 0;
  EXPECT_EQ(CH_write_long(w.channel(), 108), 0);
  EXPECT_EQ(CH_write_long(w.channel(), parent), 0);
  EXPECT_EQ(CH_write_state(w.channel(), &request), 0);
  const int32_t rc = send(w);
  if (rc != 0) return rc;
  STATE got{};
  EXPECT_EQ(CH_read_state(w.channel(), &got), 0);
  std::free(got.lineage);
  return got.state_id;
}

int32_t default_state() { return SM_shared_info(wt::segment(), SM_INFO_DEFAULT_STATE_ID); }

bool state_exists(int32_t id) {
  return one("SELECT count(*) FROM vak.states WHERE state_id = " + std::to_string(id)) == "1";
}

std::string parent_of(int32_t id) {
  return one("SELECT coalesce(max(parent_state_id)::text, 'none') FROM vak.states WHERE state_id = " +
             std::to_string(id));
}

// Rows of a state written directly: the edits a versioned write would make.
void mark_modified(int32_t reg, int32_t state) {
  exec("INSERT INTO vak.mvtables_modified (state_id, registration_id) VALUES (" + std::to_string(state) +
       ", " + std::to_string(reg) + ") ON CONFLICT DO NOTHING");
}
void add_row(int32_t row, int32_t state, const std::string& name) {
  exec("INSERT INTO " + kOwner + ".a" + std::to_string(kParcels) +
       " (objectid, name, vak_state_id) VALUES (" + std::to_string(row) + ", '" + name + "', " +
       std::to_string(state) + ")");
  mark_modified(kParcels, state);
}
void delete_row(int32_t version, int32_t row, int32_t at) {
  exec("INSERT INTO " + kOwner + ".d" + std::to_string(kParcels) + " VALUES (" + std::to_string(version) +
       ", " + std::to_string(row) + ", " + std::to_string(at) + ")");
  mark_modified(kParcels, at);
}

// The rows a state sees in mvparcels, as "id:name" sorted.
std::string rows_seen(int32_t state) {
  const std::string s = std::to_string(state);
  const std::string lineage =
      "SELECT l.lineage_id FROM vak.state_lineages l, vak.states t WHERE t.state_id = " + s +
      " AND l.lineage_name = t.lineage_name AND l.lineage_id <= " + s;
  const std::string o = kOwner, d = o + ".d" + std::to_string(kParcels),
                    a = o + ".a" + std::to_string(kParcels);
  return one(
      "SELECT coalesce(string_agg(objectid || ':' || name, ' ' ORDER BY objectid), '') FROM (SELECT "
      "b.objectid, b.name FROM " +
      o + ".mvparcels b WHERE NOT EXISTS (SELECT 1 FROM " + d +
      " d WHERE d.vak_state_id = 0 AND d.vak_deletes_row_id = b.objectid AND d.deleted_at IN (" + lineage +
      ")) UNION ALL SELECT a.objectid, a.name FROM " + a + " a WHERE a.vak_state_id IN (" + lineage +
      ") AND NOT EXISTS (SELECT 1 FROM " + d +
      " d WHERE d.vak_state_id = a.vak_state_id AND d.vak_deletes_row_id = a.objectid AND d.deleted_at IN (" +
      lineage + "))) v");
}

// Every row of the table's three parts, to compare before and after.
std::string table_dump() {
  const std::string o = kOwner, n = std::to_string(kParcels);
  return one(
      "SELECT coalesce(string_agg(t, ' ' ORDER BY t), '') FROM (SELECT 'b' || objectid || name AS t FROM " +
      o + ".mvparcels UNION ALL SELECT 'a' || vak_state_id || '/' || objectid || name FROM " + o + ".a" + n +
      " UNION ALL SELECT 'd' || vak_state_id || '/' || vak_deletes_row_id || '@' || deleted_at FROM " + o +
      ".d" + n + ") x");
}

// ---- Versions --------------------------------------------------------------------

TEST_F(WorkerVersions, AccessMatrixNamesAndLocks) {
  auto owner = worker(kOwner);
  auto other = worker(kOther);
  auto reader = worker(kOther, 1);
  ASSERT_TRUE(owner && other && reader);
  const std::string p = "pv" + kTag, r = "rv" + kTag, u = "uv" + kTag;
  VERSION pv{}, rv{}, uv{};
  ASSERT_EQ(create(*owner, record(p, kPrivate, 0), 0, &pv), 0);
  ASSERT_EQ(create(*owner, record(r, kProtected, 0), 0, &rv), 0);
  ASSERT_EQ(create(*owner, record(u, kPublic, 0), 0, &uv), 0);
  EXPECT_STREQ(pv.owner, kOwner.c_str());
  EXPECT_GT(pv.version_id, 0);
  EXPECT_NE(pv.version_id, rv.version_id);
  const std::string P = kOwner + "." + p, R = kOwner + "." + r, U = kOwner + "." + u;
  const int32_t s = new_state(*owner, 0);
  ASSERT_GT(s, 0);

  // Reads by another user: a Private version is missing, like one that is.
  struct Read {
    std::string name;
    int32_t expect;
  };
  for (const Read& c : std::vector<Read>{{P, -126}, {R, 0}, {U, 0}, {kOwner + ".nosuch", -126}, {p, -126}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(by_name(*other, 104, c.name), c.expect);
  }
  EXPECT_EQ(by_name(*owner, 104, p), 0);
  for (const auto& [id, expect] :
       std::vector<std::pair<int32_t, int32_t>>{{pv.version_id, -126}, {rv.version_id, 0}}) {
    EXPECT_EQ(call(*other, 202, {id}), expect);
    if (expect == 0) {
      VERSION got{};
      EXPECT_EQ(CH_read_version(other->channel(), &got), 0);
      EXPECT_STREQ(got.name, r.c_str());
    }
  }
  std::vector<std::string> names;
  ASSERT_EQ(list(*other, "", &names), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), p), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), r), 1);
  ASSERT_EQ(list(*owner, "owner = '" + kOwner + "'", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{p, r, u}));
  EXPECT_EQ(list(*owner, "1 = 1; DELETE FROM vak.versions", &names), -42);

  // Writes by another user: change state only on a Public version; the
  // owner's checks for alter, rename and delete; a Private parent of another
  // user is missing.
  struct Write {
    const char* what;
    int32_t got, expect;
  };
  const std::vector<Write> writes{
      {"change state, protected", change_state(*other, rv, s), -25},
      {"change state, public", change_state(*other, uv, s), 0},
      {"change state, stale record", change_state(*other, uv, 0), -174},
      {"change state, missing state", change_state(*owner, pv, 999999), -172},
      {"alter by another", alter(*other, rv), -25},
      {"rename by another", rename(*other, R, "x" + kTag), -25},
      {"delete by another", by_name(*other, 102, R), -25},
      {"child of a private version",
       create(*other,
              [&] {
                VERSION v = record("c" + kTag, kPublic, 0, p);
                std::snprintf(v.parent_owner, sizeof v.parent_owner, "%s", kOwner.c_str());
                return v;
              }()),
       -126},
      {"taken name, rule 0", create(*owner, record(p, kPrivate, 0)), -177},
      {"new name with another owner", rename(*owner, P, kOther + ".z" + kTag), -171},
      {"new name too long", rename(*owner, P, std::string(70, 'n')), -171},
  };
  for (const Write& c : writes) EXPECT_EQ(c.got, c.expect) << c.what;
  VERSION got{};
  ASSERT_EQ(by_name(*owner, 104, U, &got), 0);
  EXPECT_EQ(got.state_id, s);

  // A taken name under rule 1 gets a counter; a Protected parent is read.
  VERSION unique{};
  VERSION child = record(r, kPublic, 0, r);
  ASSERT_EQ(create(*owner, child, 1, &unique), 0);
  EXPECT_EQ(std::string(unique.name), r + "1");
  EXPECT_EQ(unique.parent_id, rv.version_id);

  // Alter changes only status and description; rename keeps the owner.
  VERSION altered = rv;
  altered.access = kPublic;
  altered.state_id = 12345;
  std::snprintf(altered.description, sizeof altered.description, "changed");
  ASSERT_EQ(alter(*owner, altered), 0);
  ASSERT_EQ(by_name(*owner, 104, R, &got), 0);
  EXPECT_EQ(got.access, kPublic);
  EXPECT_EQ(got.state_id, 0);
  EXPECT_STREQ(got.description, "changed");
  ASSERT_EQ(rename(*owner, P, kOwner + ".q" + kTag), 0);
  EXPECT_EQ(by_name(*owner, 104, P), -126);
  ASSERT_EQ(by_name(*owner, 104, "q" + kTag, &got), 0);
  EXPECT_EQ(got.version_id, pv.version_id);

  // Locks: the client's exclusive lock against another worker, the list of
  // holders, read-only refusals, unlock twice.
  std::vector<VK_VERSION_LOCK> locks;
  EXPECT_EQ(get_locks(*owner, U, &locks), 0);
  EXPECT_TRUE(locks.empty());
  EXPECT_EQ(get_locks(*owner, kOwner + ".nosuch", &locks), -126);
  EXPECT_TRUE(locks.empty());
  EXPECT_EQ(get_locks(*other, "q" + kTag, &locks), -126);
  // Another user's Private version is missing to every lock call, as to
  // the reads: no lock is taken, none is listed.
  const std::string Q = kOwner + ".q" + kTag;
  EXPECT_EQ(lock(*other, Q, 0), -126);
  EXPECT_EQ(lock(*other, Q, 1), -126);
  EXPECT_EQ(by_name(*other, 200, Q), -126);
  EXPECT_EQ(get_locks(*other, Q, &locks), -126);
  ASSERT_EQ(get_locks(*owner, Q, &locks), 0);
  EXPECT_TRUE(locks.empty());
  // The object lock call reaches a version's lock only where the version
  // lock call does.
  const auto object_lock = [&](wt::Worker& w, int32_t version_id, int16_t type) {
    VK_OBJECT_LOCK key{};
    std::memcpy(&key.leading_word, "ObL", 4);
    key.object_id = version_id;
    key.object_type = kVersionObjectType;
    key.application = kVersionLockApplication;
    EXPECT_EQ(CH_write_long(w.channel(), 196), 0);
    EXPECT_EQ(CH_write_object_lock(w.channel(), &key), 0);
    EXPECT_EQ(CH_write_short(w.channel(), type), 0);
    return send(w);
  };
  EXPECT_EQ(object_lock(*other, pv.version_id, 1), -126);
  ASSERT_EQ(get_locks(*owner, Q, &locks), 0);
  EXPECT_TRUE(locks.empty());
  // The automatic kinds are the operations' own, never a client's: through
  // the version lock call and through the object lock call alike. The
  // owner's alter, rename and delete then find no lock in their way.
  EXPECT_EQ(lock(*other, U, 2), -66);
  EXPECT_EQ(lock(*other, U, 3), -66);
  for (const int16_t automatic : {2, 3}) {
    SCOPED_TRACE(automatic);
    EXPECT_EQ(object_lock(*other, uv.version_id, automatic), -66);
    EXPECT_EQ(object_lock(*owner, uv.version_id, automatic), -66);
  }
  ASSERT_EQ(get_locks(*owner, U, &locks), 0);
  EXPECT_TRUE(locks.empty());
  {
    const std::string t = "tv" + kTag, T = kOwner + "." + t;
    VERSION tv{};
    ASSERT_EQ(create(*owner, record(t, kPublic, 0), 0, &tv), 0);
    for (const int16_t automatic : {2, 3}) EXPECT_EQ(object_lock(*other, tv.version_id, automatic), -66);
    VERSION changed = tv;
    std::snprintf(changed.description, sizeof changed.description, "changed");
    EXPECT_EQ(alter(*owner, changed), 0);
    EXPECT_EQ(rename(*owner, T, kOwner + ".t2" + kTag), 0);
    EXPECT_EQ(by_name(*owner, 102, kOwner + ".t2" + kTag), 0);
    EXPECT_EQ(by_name(*owner, 104, kOwner + ".t2" + kTag), -126);
  }
  EXPECT_EQ(lock(*owner, U, 1), 0);
  EXPECT_EQ(lock(*other, U, 1), -49);
  EXPECT_EQ(lock(*other, U, 0), -49);
  ASSERT_EQ(get_locks(*other, U, &locks), 0);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_STREQ(locks[0].user, kOwner.c_str());
  EXPECT_EQ(locks[0].lock_mode, 1);
  // The automatic lock of alter conflicts with the client's exclusive lock.
  EXPECT_EQ(alter(*other, uv), -49);
  EXPECT_EQ(lock(*reader, U, 0), 0);
  EXPECT_EQ(lock(*reader, U, 1), -302);
  EXPECT_EQ(by_name(*reader, 200, U), 0);
  ASSERT_EQ(get_locks(*other, U, &locks), 0);
  EXPECT_EQ(locks.size(), 1u);
  EXPECT_EQ(by_name(*owner, 200, U), 0);
  EXPECT_EQ(by_name(*owner, 200, U), -48);
  EXPECT_EQ(by_name(*owner, 200, kOwner + ".nosuch"), -126);

  // Delete, and the read-only refusal of every write.
  EXPECT_EQ(by_name(*reader, 102, R), -302);
  EXPECT_EQ(by_name(*owner, 102, r + "1"), 0);
  EXPECT_EQ(by_name(*owner, 102, R), 0);
  EXPECT_EQ(by_name(*owner, 104, R), -126);
}

// A stream of this process that follows the default state.
class Connection {
 public:
  explicit Connection(const std::string& user) {
    db_instance_settings settings;
    EXPECT_EQ(DB_instance_open("", user.c_str(), kPassword.c_str(), &settings, 0, &h_.db), 0);
    h_.shm = wt::segment();
    std::snprintf(h_.user, sizeof h_.user, "%s", user.c_str());
    h_.state_caching = 1;
    EXPECT_EQ(registry_cache_create(&h_, &h_.registry), 0);
    s_.owner = &h_;
    stream_state_init(&s_, default_state());
  }
  ~Connection() {
    stream_state_destroy(&s_);
    if (h_.db != nullptr) DB_instance_close(h_.db);
    if (h_.registry != nullptr) registry_cache_free(h_.registry);
  }
  // The state the stream's next query reads, with its lineage.
  int32_t query_state(std::vector<int32_t>* lineage) {
    std::string table = kParcelsName, column = "*";
    char* t[] = {table.data()};
    char* c[] = {column.data()};
    VK_SQL_CONSTRUCT construct{1, t, nullptr};
    EXPECT_EQ(mv_query_build(&s_, &construct, c, 1, 0, registrations_of_tables(s_.owner, &construct)), 0);
    lineage->clear();
    if (s_.state.lineage != nullptr) {
      EXPECT_EQ(db_decode_state_lineage(s_.state.lineage, s_.state.lineage_length, lineage), 0);
    }
    const int32_t id = s_.mv_query.state_id;
    mv_query_free(&s_);
    return id;
  }

 private:
  server_handle h_;
  server_stream s_;
};

TEST_F(WorkerVersions, TheAdministratorsDefaultCarriesTheDefaultState) {
  auto admin = worker("vak");
  auto owner = worker(kOwner);
  ASSERT_TRUE(admin && owner);
  const int32_t a = new_state(*admin, 0);
  const int32_t b = new_state(*admin, a);
  ASSERT_GT(b, 0);
  VERSION def{};
  ASSERT_EQ(by_name(*admin, 104, "vak.DEFAULT", &def), 0);
  if (def.state_id != 0) {
    ASSERT_EQ(change_state(*admin, def, 0), 0);
  }
  def.state_id = 0;
  ASSERT_EQ(change_state(*admin, def, a), 0);
  def.state_id = a;
  EXPECT_EQ(default_state(), a);
  Connection follower(kOwner);
  std::vector<int32_t> lineage;
  EXPECT_EQ(follower.query_state(&lineage), a);

  // Another user's "DEFAULT" leaves the default state alone, through create
  // and change state alike.
  VERSION mine{};
  ASSERT_EQ(create(*owner, record("DEFAULT", kPublic, a), 0, &mine), 0);
  ASSERT_EQ(change_state(*owner, mine, b), 0);
  EXPECT_EQ(default_state(), a);

  // The administrator's moves it, and a stream that follows the default
  // reads the new state with its lineage.
  ASSERT_EQ(change_state(*admin, def, b), 0);
  EXPECT_EQ(default_state(), b);
  EXPECT_EQ(follower.query_state(&lineage), b);
  EXPECT_EQ(lineage, (std::vector<int32_t>{0, a}));

  // The database keeps the administrator's "DEFAULT": deleting or renaming
  // it is refused, and the default state stays where it is.
  EXPECT_EQ(by_name(*admin, 102, "DEFAULT"), -25);
  EXPECT_EQ(rename(*admin, "DEFAULT", "other" + kTag), -25);
  EXPECT_EQ(default_state(), b);
  // Renaming another version of the administrator to "DEFAULT" is refused
  // by the name taken.
  VERSION spare{};
  ASSERT_EQ(create(*admin, record("spare" + kTag, kPublic, a), 0, &spare), 0);
  EXPECT_EQ(rename(*admin, "spare" + kTag, "DEFAULT"), -177);
  EXPECT_EQ(default_state(), b);
  EXPECT_EQ(by_name(*admin, 102, "spare" + kTag), 0);
  EXPECT_EQ(default_state(), b);

  // Back to the base state for the other tests.
  def.state_id = b;
  ASSERT_EQ(change_state(*admin, def, 0), 0);
  EXPECT_EQ(default_state(), 0);
  EXPECT_EQ(by_name(*owner, 102, "DEFAULT"), 0);
}

// ---- The state tree ----------------------------------------------------------------

// The version named on a state, made directly.
void version_on(int32_t state, const std::string& name) {
  exec(
      "INSERT INTO vak.versions (name, owner, version_id, status, state_id, description, parent_name, "
      "parent_owner, parent_version_id, creation_time) VALUES ('" +
      name + "', '" + kOwner + "', (SELECT coalesce(max(version_id), 0) + 1000 FROM vak.versions), 1, " +
      std::to_string(state) + ", NULL, NULL, NULL, NULL, now())");
}
void drop_version(const std::string& name) { exec("DELETE FROM vak.versions WHERE name = '" + name + "'"); }

TEST_F(WorkerVersions, TrimFoldsThePathIntoTheHighStateOrChangesNothing) {
  auto w = worker(kOwner);
  auto other = worker(kOther);
  auto admin = worker("vak");
  ASSERT_TRUE(w && other && admin);
  // 0 - l - m - h - k, and a branch x off m.
  const int32_t l = new_state(*w, 0), m = new_state(*w, l), h = new_state(*w, m), k = new_state(*w, h, false);
  const int32_t x = new_state(*w, m, false);
  ASSERT_GT(x, 0);
  add_row(10, l, "ten-l");
  add_row(11, m, "eleven-m");
  delete_row(l, 10, m);
  add_row(10, m, "ten-m");
  add_row(12, h, "twelve-h");
  delete_row(m, 11, k);
  add_row(13, x, "thirteen-x");
  const std::string seen_h = rows_seen(h), seen_k = rows_seen(k);
  ASSERT_EQ(seen_h, "10:ten-m 11:eleven-m 12:twelve-h");

  // Refusals change nothing.
  const std::string before = table_dump();
  version_on(x, "vx" + kTag);
  struct Refused {
    const char* what;
    wt::Worker* by;
    int32_t low, high, expect;
  };
  for (const Refused& c : std::vector<Refused>{{"low equals high", w.get(), h, h, -190},
                                               {"not an ancestor", w.get(), k, h, -190},
                                               {"another user", other.get(), l, h, -25},
                                               {"from the base, not the administrator", w.get(), 0, h, -25},
                                               {"a version in a branch that goes", w.get(), l, h, -179},
                                               {"missing state", w.get(), l, 999999, -172}}) {
    EXPECT_EQ(call(*c.by, 114, {c.low, c.high}), c.expect) << c.what;
  }
  EXPECT_EQ(table_dump(), before);
  for (const int32_t s : {l, m, h, k, x}) EXPECT_TRUE(state_exists(s)) << s;
  drop_version("vx" + kTag);

  // Another worker's lock on a state that goes: -191.
  EXPECT_EQ(call(*other, 111, {x, 2}), 0);
  EXPECT_EQ(call(*w, 114, {l, h}), -191);
  EXPECT_EQ(call(*other, 115, {x}), 0);

  // A failure in one table leaves every table as it was.
  mark_modified(kBroken, m);
  EXPECT_NE(call(*w, 114, {l, h}), 0);
  EXPECT_EQ(table_dump(), before);
  for (const int32_t s : {l, m, h, k, x}) EXPECT_TRUE(state_exists(s)) << s;
  exec("DELETE FROM vak.mvtables_modified WHERE registration_id = " + std::to_string(kBroken));

  // The trim: the path and the branch go, h and k read the same.
  ASSERT_EQ(call(*w, 114, {l, h}), 0);
  for (const int32_t s : {l, m, x}) EXPECT_FALSE(state_exists(s)) << s;
  EXPECT_EQ(parent_of(h), "0");
  EXPECT_EQ(parent_of(k), std::to_string(h));
  EXPECT_EQ(rows_seen(h), seen_h);
  EXPECT_EQ(rows_seen(k), seen_k);
  EXPECT_EQ(
      one("SELECT count(*) FROM " + kOwner + ".a" + std::to_string(kParcels) + " WHERE vak_state_id IN (" +
          std::to_string(l) + "," + std::to_string(m) + "," + std::to_string(x) + ")"),
      "0");

  // A state of h's lineage that STATES lacks: -172 before anything changes.
  const int32_t l2 = new_state(*w, 0), m2 = new_state(*w, l2), h2 = new_state(*w, m2, false);
  ASSERT_GT(h2, 0);
  exec("DELETE FROM vak.states WHERE state_id = " + std::to_string(m2));
  EXPECT_EQ(call(*w, 114, {l2, h2}), -172);
  EXPECT_TRUE(state_exists(l2));
  EXPECT_TRUE(state_exists(h2));
}

TEST_F(WorkerVersions, TrimFromTheBaseMakesTheHighStateTheBase) {
  auto admin = worker("vak");
  auto w = worker(kOwner);
  ASSERT_TRUE(admin && w);
  // No version may stand on a state that goes, the base state among them.
  exec("DELETE FROM vak.versions WHERE NOT (owner = 'vak' AND name = 'DEFAULT')");
  // Every state outside h's subtree goes: only this table is to hold their
  // rows (other tests of the process may have left tables behind).
  exec("DELETE FROM vak.mvtables_modified WHERE registration_id <> " + std::to_string(kParcels));
  // 0 - a - h - k: h becomes the base, k its child; every view stays.
  const int32_t a = new_state(*w, 0), h = new_state(*w, a), k = new_state(*w, h, false);
  ASSERT_GT(k, 0);
  add_row(20, a, "twenty-a");
  add_row(21, h, "twentyone-h");
  delete_row(a, 20, h);
  add_row(20, h, "twenty-h");
  add_row(22, k, "twentytwo-k");
  delete_row(h, 21, k);
  const std::string seen_h = rows_seen(h), seen_k = rows_seen(k);
  VERSION def{};
  ASSERT_EQ(by_name(*admin, 104, "DEFAULT", &def), 0);
  ASSERT_EQ(change_state(*admin, def, h), 0);
  ASSERT_EQ(default_state(), h);
  version_on(0, "base" + kTag);
  EXPECT_EQ(call(*admin, 114, {0, h}), -179);
  drop_version("base" + kTag);

  ASSERT_EQ(call(*admin, 114, {0, h}), 0);
  EXPECT_FALSE(state_exists(a));
  EXPECT_FALSE(state_exists(h));
  EXPECT_EQ(parent_of(k), "0");
  EXPECT_EQ(rows_seen(0), seen_h);
  EXPECT_EQ(rows_seen(k), seen_k);
  EXPECT_EQ(one("SELECT count(*) FROM " + kOwner + ".a" + std::to_string(kParcels) +
                " WHERE vak_state_id <> " + std::to_string(k)),
            "0");
  // The default version stood on h: it and the default state are on 0.
  ASSERT_EQ(by_name(*admin, 104, "DEFAULT", &def), 0);
  EXPECT_EQ(def.state_id, 0);
  EXPECT_EQ(default_state(), 0);
}

TEST_F(WorkerVersions, CompressDeletesLeavesAndTrimsChains) {
  auto admin = worker("vak");
  auto w = worker(kOwner);
  ASSERT_TRUE(admin && w);
  // Each case starts from a tree of the base state alone (the default
  // version on it unless the case moves it).
  auto reset = [&] {
    exec("DELETE FROM vak.versions WHERE NOT (owner = 'vak' AND name = 'DEFAULT')");
    exec("UPDATE vak.versions SET state_id = 0");
    exec("DELETE FROM vak.mvtables_modified WHERE state_id <> 0");
    exec("DELETE FROM vak.states WHERE state_id <> 0");
    exec("DELETE FROM vak.state_lineages WHERE lineage_name <> 0");
    exec("DELETE FROM vak.state_lineages WHERE lineage_id <> 0");
    exec("TRUNCATE " + kOwner + ".a" + std::to_string(kParcels) + ", " + kOwner + ".d" +
         std::to_string(kParcels));
    exec("TRUNCATE " + kOwner + ".mvparcels");
  };
  EXPECT_EQ(call(*w, 107), -25);

  // One state: nothing to do.
  reset();
  EXPECT_EQ(call(*admin, 107), 0);
  EXPECT_TRUE(state_exists(0));

  // A leaf chain goes up to the state with a version, and to the one with
  // another child.
  reset();
  const int32_t v = new_state(*w, 0), b = new_state(*w, v), c1 = new_state(*w, b), c2 = new_state(*w, b);
  const int32_t leaf = new_state(*w, c1, false);
  ASSERT_GT(leaf, 0);
  version_on(v, "keep" + kTag);
  version_on(c2, "keep2" + kTag);
  EXPECT_EQ(call(*admin, 107), 0);
  EXPECT_FALSE(state_exists(leaf));
  EXPECT_FALSE(state_exists(c1));
  EXPECT_TRUE(state_exists(c2));
  EXPECT_TRUE(state_exists(v));
  // b lost its other child and was trimmed into c2.
  EXPECT_FALSE(state_exists(b));
  EXPECT_EQ(parent_of(c2), std::to_string(v));

  // The chain 0, s5, s9, s12 with only s12 versioned: trimmed from 0, s12
  // becomes the base; with 0 versioned too, s12 a child of 0.
  for (const bool base_versioned : {false, true}) {
    SCOPED_TRACE(base_versioned ? "0 versioned" : "0 free");
    reset();
    const int32_t s5 = new_state(*w, 0), s9 = new_state(*w, s5), s12 = new_state(*w, s9);
    ASSERT_GT(s12, 0);
    add_row(30, s5, "thirty-5");
    add_row(31, s12, "thirtyone-12");
    const std::string seen = rows_seen(s12);
    version_on(s12, "top" + kTag);
    if (!base_versioned)
      exec("UPDATE vak.versions SET state_id = " + std::to_string(s12) + " WHERE name = 'DEFAULT'");
    ASSERT_EQ(call(*admin, 107), 0);
    EXPECT_FALSE(state_exists(s5));
    EXPECT_FALSE(state_exists(s9));
    if (base_versioned) {
      EXPECT_EQ(parent_of(s12), "0");
      EXPECT_EQ(rows_seen(s12), seen);
    } else {
      EXPECT_FALSE(state_exists(s12));
      EXPECT_EQ(one("SELECT state_id FROM vak.versions WHERE name = 'top" + kTag + "'"), "0");
      EXPECT_EQ(rows_seen(0), seen);
    }
  }

  // A state lock anywhere refuses the tree lock.
  reset();
  const int32_t held = new_state(*w, 0);
  EXPECT_EQ(call(*w, 111, {held, 2}), 0);
  EXPECT_EQ(call(*admin, 107), -192);
  EXPECT_TRUE(state_exists(held));
  EXPECT_EQ(call(*w, 115, {held}), 0);
  reset();
}

TEST_F(WorkerVersions, DeleteLayerRemovesARangeWithItsRows) {
  auto w = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(w && other);
  // 0 - p - a - b - c, and d off p.
  const int32_t p = new_state(*w, 0), a = new_state(*w, p), b = new_state(*w, a), c = new_state(*w, b, false);
  const int32_t d = new_state(*w, p, false);
  ASSERT_GT(d, 0);
  add_row(40, a, "forty-a");
  add_row(41, b, "fortyone-b");
  add_row(42, c, "fortytwo-c");
  const std::string before = table_dump();
  struct Refused {
    const char* what;
    wt::Worker* by;
    int32_t start, end, expect;
  };
  for (const Refused& k : std::vector<Refused>{{"end with a child", w.get(), a, b, -175},
                                               {"end off the lineage", w.get(), a, d, -190},
                                               {"start above end", w.get(), c, a, -190},
                                               {"another user", other.get(), a, c, -25},
                                               {"missing", w.get(), a, 999999, -172}}) {
    EXPECT_EQ(call(*k.by, 110, {k.start, k.end}), k.expect) << k.what;
  }
  EXPECT_EQ(table_dump(), before);

  // A table whose rows cannot be removed keeps the states and all rows.
  mark_modified(kBroken, b);
  EXPECT_NE(call(*w, 110, {a, c}), 0);
  EXPECT_EQ(table_dump(), before);
  for (const int32_t s : {a, b, c}) EXPECT_TRUE(state_exists(s)) << s;
  exec("DELETE FROM vak.mvtables_modified WHERE registration_id = " + std::to_string(kBroken));

  ASSERT_EQ(call(*w, 110, {a, c}), 0);
  for (const int32_t s : {a, b, c}) EXPECT_FALSE(state_exists(s)) << s;
  EXPECT_TRUE(state_exists(p));
  EXPECT_TRUE(state_exists(d));
  EXPECT_EQ(
      one("SELECT count(*) FROM " + kOwner + ".a" + std::to_string(kParcels) + " WHERE vak_state_id IN (" +
          std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")"),
      "0");
}

}  // namespace
