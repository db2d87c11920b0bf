// Registrations through real workers: create, alter, delete, lookups with
// the user's bits and their cache, lists, row-id ranges and dependent tables.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/channel_records.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::finish;
using wt::read_long;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "rgowner" + kTag;
const std::string kOther = "rgother" + kTag;
const std::string kPassword = "registration-test-pw";

// The owner's tables: plain (objectid 1..3) and plain_v over it, mvt,
// cached, layert (registered with a layer flag), hidden (flag 0x800), fresh
// (no row-id column), txn and behind; the administrator's vak.mvt<pid> for
// multiversion. The other user holds no right on any of them.
std::string fixture_status() {
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kOther}, kPassword, false); !e.empty()) return e;
    auto* su = wt::su();
    const std::string o = kOwner;
    const std::vector<std::string> statements{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        "CREATE SCHEMA " + kOther + " AUTHORIZATION " + kOther,
        "GRANT USAGE ON SCHEMA " + o + " TO PUBLIC",
        "CREATE TABLE " + o + ".plain (objectid integer, name text)",
        "INSERT INTO " + o + ".plain VALUES (1, 'a'), (2, 'b'), (3, 'c')",
        "CREATE VIEW " + o + ".plain_v AS SELECT objectid FROM " + o + ".plain",
        "CREATE TABLE " + o + ".mvt (objectid integer NOT NULL, name text)",
        "CREATE TABLE " + o + ".cached (objectid integer, name text)",
        // The per-table state routines of a multiversion table go into the
        // system schema, where the administrator creates them.
        "CREATE TABLE vak.mvt" + kTag + " (objectid integer NOT NULL, name text)",
        "ALTER TABLE vak.mvt" + kTag + " OWNER TO vak",
        "CREATE TABLE vak.mvnew" + kTag + " (objectid integer NOT NULL, name text)",
        "ALTER TABLE vak.mvnew" + kTag + " OWNER TO vak",
        "CREATE TABLE " + o + ".layert (objectid integer, name text)",
        "CREATE TABLE " + o + ".hidden (objectid integer)",
        "CREATE TABLE " + o + ".fresh (name text)",
        "CREATE TABLE " + o + ".txn (objectid integer, name text)",
        "CREATE TABLE " + o + ".behind (objectid integer, name text)",
        "INSERT INTO " + o + ".fresh VALUES ('x'), ('y')",
    };
    for (const std::string& sql : statements) {
      if (!su->exec(sql)) return sql + ": " + su->error();
    }
    for (const char* t :
         {"plain", "plain_v", "mvt", "cached", "layert", "hidden", "fresh", "txn", "behind"}) {
      if (!su->exec("ALTER TABLE " + o + "." + t + " OWNER TO " + o)) return su->error();
    }
    // Ids 1 to 4 of the shared segment belong to the lock tests' fixture,
    // which writes them directly: keep them off the ids handed out here.
    for (int i = 0; i < 4; ++i) SM_shared_info(wt::segment(), SM_INFO_NEW_REGISTRATION_ID);
    return std::string();
  }();
  return status;
}

class WorkerRegistrations : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
  }
};

std::unique_ptr<wt::Worker> worker(const std::string& user) {
  wt::StartOptions o;
  o.user = user;
  if (user != "vak") o.password = kPassword;
  return wt::ready_worker(o);
}

REGISTRATION record(const std::string& table, const char* rowid, int32_t flags, int32_t id = 0) {
  REGISTRATION r{};
  std::memcpy(r.tag, "ReG", 4);
  r.registration_id = id;
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table.c_str());
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "%s", rowid);
  r.object_flags = flags;
  r.minimum_id = 1;
  return r;
}

int32_t change(wt::Worker& w, int32_t code, const REGISTRATION& r) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  EXPECT_EQ(CH_write_registration(w.channel(), &r), 0);
  return finish(w);
}

int32_t create(wt::Worker& w, const std::string& table, const char* rowid, int32_t flags) {
  return change(w, 77, record(table, rowid, flags));
}

int32_t by_name(wt::Worker& w, const std::string& table, REGISTRATION* out) {
  EXPECT_EQ(CH_write_long(w.channel(), 80), 0);
  EXPECT_EQ(CH_write_string(w.channel(), table.c_str()), 0);
  const int32_t rc = finish(w);
  if (rc == 0) {
    EXPECT_EQ(CH_read_registration(w.channel(), out), 0);
  }
  return rc;
}

int32_t by_id(wt::Worker& w, int32_t id, REGISTRATION* out) {
  EXPECT_EQ(CH_write_long(w.channel(), 79), 0);
  EXPECT_EQ(CH_write_long(w.channel(), id), 0);
  const int32_t rc = finish(w);
  if (rc == 0) {
    EXPECT_EQ(CH_read_registration(w.channel(), out), 0);
  }
  return rc;
}

int32_t remove(wt::Worker& w, const std::string& table) {
  EXPECT_EQ(CH_write_long(w.channel(), 78), 0);
  EXPECT_EQ(CH_write_string(w.channel(), table.c_str()), 0);
  return finish(w);
}

std::vector<std::string> list(wt::Worker& w, int32_t* rc) {
  EXPECT_EQ(CH_write_long(w.channel(), 82), 0);
  *rc = finish(w);
  std::vector<std::string> names;
  if (*rc != 0) return names;
  std::vector<REGISTRATION> records(256);
  int32_t count = 0;
  EXPECT_EQ(CH_read_registration_list(w.channel(), records.data(), &count, records.size()), 0);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(records[static_cast<size_t>(i)].database_name[0], ' ');
    names.push_back(std::string(records[static_cast<size_t>(i)].table_owner) + "." +
                    records[static_cast<size_t>(i)].table_name);
  }
  return names;
}

struct Range {
  int32_t rc, first, count;
};

Range take(wt::Worker& w, const std::string& table, int32_t count) {
  EXPECT_EQ(CH_write_long(w.channel(), 205), 0);
  EXPECT_EQ(CH_write_string(w.channel(), table.c_str()), 0);
  EXPECT_EQ(CH_write_long(w.channel(), count), 0);
  Range r{finish(w), 0, 0};
  if (r.rc == 0) {
    r.first = read_long(w);
    r.count = read_long(w);
  }
  return r;
}

int32_t give_back(wt::Worker& w, const std::string& table, int32_t first, int32_t count) {
  EXPECT_EQ(CH_write_long(w.channel(), 206), 0);
  EXPECT_EQ(CH_write_string(w.channel(), table.c_str()), 0);
  EXPECT_EQ(CH_write_long(w.channel(), first), 0);
  EXPECT_EQ(CH_write_long(w.channel(), count), 0);
  return finish(w);
}

bool relation_exists(const std::string& schema, const std::string& name) {
  auto* su = wt::su();
  if (!su) return false;
  const auto n = su->scalar(
      "SELECT count(*) FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace "
      "WHERE s.nspname = '" +
      schema + "' AND c.relname = '" + name + "'");
  return n.value_or("0") != "0";
}

const std::string kPlain = kOwner + ".plain";
const std::string kMvt = "vak.mvt" + kTag;

TEST_F(WorkerRegistrations, CreateRefusalsAndTheRecordAsRead) {
  auto owner = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(owner && other);
  ASSERT_EQ(create(*owner, kPlain, "objectid", 0x1 | 0x2), 0);
  struct Case {
    const char* what;
    wt::Worker* w;
    std::string table;
    int32_t flags;
    int32_t rc;
  };
  const std::vector<Case> cases{
      {"registered already", owner.get(), kPlain, 0x3, -218},
      {"multiversion without server row ids", owner.get(), kOwner + ".mvt", 0x1 | 0x8, -169},
      {"row locking without server row ids", owner.get(), kOwner + ".mvt", 0x1 | 0x20, -169},
      {"another database", owner.get(), "elsewhere:" + kOwner + ".mvt", 0x3, -325},
      {"not the owner", other.get(), kOwner + ".mvt", 0x3, -96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(create(*c.w, c.table, "objectid", c.flags), c.rc);
  }
  REGISTRATION r{};
  ASSERT_EQ(by_name(*owner, kPlain, &r), 0);
  EXPECT_EQ(r.privileges, 30);
  EXPECT_EQ(r.object_flags, 0x3);
  EXPECT_STREQ(r.table_name, "plain");
  EXPECT_STREQ(r.rowid_column, "objectid");
  EXPECT_STREQ(r.config_keyword, "DEFAULTS");
  EXPECT_EQ(std::string(r.database_name), std::string(" ").append(wt::database().substr(0, 30)));
  REGISTRATION again{};
  ASSERT_EQ(by_id(*owner, r.registration_id, &again), 0);
  EXPECT_STREQ(again.table_name, "plain");
  EXPECT_STREQ(again.database_name, r.database_name);

  const struct {
    const char* what;
    int32_t id;
    std::string name;
    int32_t rc;
  } lookups[]{
      {"id 0", 0, "", -219},
      {"negative id", -3, "", -219},
      {"id beyond the segment", 1 << 20, "", -219},
      {"unregistered name", -1, kOwner + ".nosuch", -220},
      {"unregistered table that exists", -1, kOwner + ".hidden", -220},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.what);
    REGISTRATION x{};
    EXPECT_EQ(l.id >= 0 || l.name.empty() ? by_id(*owner, l.id, &x) : by_name(*owner, l.name, &x), l.rc);
  }
  // No bits: -25; the administrator gets the record.
  EXPECT_EQ(by_name(*other, kPlain, &r), -25);
  auto admin = worker("vak");
  ASSERT_TRUE(admin);
  EXPECT_EQ(by_name(*admin, kPlain, &r), 0);
  EXPECT_EQ(r.privileges, 0);
}

TEST_F(WorkerRegistrations, BitsComeFromTheCacheUntilTheStampChanges) {
  auto owner = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(owner && other);
  const std::string cached = kOwner + ".cached";
  ASSERT_EQ(create(*owner, cached, "objectid", 0x1), 0);
  REGISTRATION r{};
  ASSERT_EQ(by_name(*other, cached, &r), -25);
  auto* su = wt::su();
  ASSERT_TRUE(su);
  ASSERT_TRUE(su->exec("GRANT SELECT ON " + cached + " TO " + kOther));
  // The registration is unchanged: the cached bits (none) answer, without
  // asking the database again.
  EXPECT_EQ(by_name(*other, cached, &r), -25);
  // Another worker alters the registration: its stamp moves, the bits are
  // read again.
  REGISTRATION owned{};
  ASSERT_EQ(by_name(*owner, cached, &owned), 0);
  REGISTRATION altered = record(cached, "objectid", 0x1, owned.registration_id);
  std::snprintf(altered.description, sizeof altered.description, "described");
  ASSERT_EQ(change(*owner, 76, altered), 0);
  ASSERT_EQ(by_name(*other, cached, &r), 0);
  EXPECT_EQ(r.privileges, 2);
  EXPECT_STREQ(r.description, "described");
  // Only the owner (or the administrator) alters it.
  EXPECT_EQ(change(*other, 76, altered), -25);
  // The list shows what the user may see: the other user sees cached only.
  int32_t rc = 0;
  const auto seen = list(*other, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), cached), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kPlain), 0);
  // A registration with a layer cannot go.
  ASSERT_EQ(create(*owner, kOwner + ".layert", "objectid", 0x1 | 0x4), 0);
  EXPECT_EQ(remove(*owner, kOwner + ".layert"), -222);
}

TEST_F(WorkerRegistrations, ListsLeaveOutUnlistedTablesAndDeleteForgets) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(create(*owner, kOwner + ".hidden", "objectid", 0x1 | 0x800), 0);
  ASSERT_EQ(create(*owner, kOwner + ".fresh", "", 0), 0);
  int32_t rc = 0;
  auto names = list(*owner, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), kOwner + ".hidden"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), kOwner + ".fresh"), 1);
  EXPECT_EQ(remove(*owner, kOwner + ".fresh"), 0);
  REGISTRATION r{};
  EXPECT_EQ(by_name(*owner, kOwner + ".fresh", &r), -220);
  names = list(*owner, &rc);
  EXPECT_EQ(std::count(names.begin(), names.end(), kOwner + ".fresh"), 0);
  // A second worker sees the deletion as well.
  auto second = worker(kOwner);
  ASSERT_TRUE(second);
  EXPECT_EQ(by_name(*second, kOwner + ".fresh", &r), -220);
  EXPECT_EQ(remove(*second, kOwner + ".fresh"), -220);
}

TEST_F(WorkerRegistrations, MultiversionOnAndOffUnderTheTableLock) {
  auto owner = worker("vak");
  auto locker = worker("vak");
  ASSERT_TRUE(owner && locker);
  ASSERT_EQ(create(*owner, kMvt, "objectid", 0x1 | 0x2), 0);
  REGISTRATION r{};
  ASSERT_EQ(by_name(*owner, kMvt, &r), 0);
  const std::string adds = std::string("a").append(std::to_string(r.registration_id));
  const std::string deletes = std::string("d").append(std::to_string(r.registration_id));
  // Another worker's exclusive table lock keeps the change off.
  ASSERT_EQ(CH_write_long(locker->channel(), 93), 0);
  ASSERT_EQ(CH_write_string(locker->channel(), kMvt.c_str()), 0);
  ASSERT_EQ(CH_write_long(locker->channel(), 2), 0);
  ASSERT_EQ(finish(*locker), 0);
  EXPECT_EQ(change(*owner, 76, record(kMvt, "objectid", 0x1 | 0x2 | 0x8, r.registration_id)), -248);
  EXPECT_FALSE(relation_exists("vak", adds));
  ASSERT_EQ(CH_write_long(locker->channel(), 94), 0);
  ASSERT_EQ(CH_write_string(locker->channel(), kMvt.c_str()), 0);
  ASSERT_EQ(finish(*locker), 0);

  ASSERT_EQ(change(*owner, 76, record(kMvt, "objectid", 0x1 | 0x2 | 0x8, r.registration_id)), 0);
  EXPECT_TRUE(relation_exists("vak", adds));
  EXPECT_TRUE(relation_exists("vak", deletes));
  ASSERT_EQ(by_name(*locker, kMvt, &r), 0);
  EXPECT_EQ(r.object_flags & 0x8, 0x8);
  // Versioned tables cannot be deleted; another row-id column is refused.
  EXPECT_EQ(remove(*owner, kMvt), -222);
  EXPECT_EQ(change(*owner, 76, record(kMvt, "name", 0x1 | 0x2 | 0x8, r.registration_id)), -326);
  ASSERT_EQ(change(*owner, 76, record(kMvt, "objectid", 0x1 | 0x2, r.registration_id)), 0);
  EXPECT_FALSE(relation_exists("vak", adds));
  EXPECT_FALSE(relation_exists("vak", deletes));
  // Created multiversion at once.
  const std::string born = "vak.mvnew" + kTag;
  ASSERT_EQ(create(*owner, born, "objectid", 0x1 | 0x2 | 0x8), 0);
  REGISTRATION b{};
  ASSERT_EQ(by_name(*owner, born, &b), 0);
  EXPECT_EQ(b.object_flags, 0x1 | 0x2 | 0x8);
  EXPECT_TRUE(relation_exists("vak", std::string("a").append(std::to_string(b.registration_id))));
  EXPECT_TRUE(relation_exists("vak", std::string("d").append(std::to_string(b.registration_id))));
  EXPECT_EQ(remove(*owner, born), -222);
  // The table lock was only for the change.
  ASSERT_EQ(CH_write_long(locker->channel(), 93), 0);
  ASSERT_EQ(CH_write_string(locker->channel(), kMvt.c_str()), 0);
  ASSERT_EQ(CH_write_long(locker->channel(), 2), 0);
  EXPECT_EQ(finish(*locker), 0);
}

TEST_F(WorkerRegistrations, RowIdRangesByNameAndDependentTables) {
  auto owner = worker(kOwner);
  auto second = worker(kOwner);
  ASSERT_TRUE(owner && second);
  // plain holds ids 1 to 3 and its registration keeps them (the first test
  // made it; make it here when this test runs alone).
  REGISTRATION r{};
  if (by_name(*owner, kPlain, &r) == -220) {
    ASSERT_EQ(create(*owner, kPlain, "objectid", 0x3), 0);
    ASSERT_EQ(by_name(*owner, kPlain, &r), 0);
  }
  const Range a = take(*owner, kPlain, 10);
  ASSERT_EQ(a.rc, 0);
  EXPECT_GE(a.first, 4);
  EXPECT_EQ(a.count, 10);
  const Range b = take(*second, kPlain, 5);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.first, a.first + 10);
  // Returning an older range changes nothing; the last one comes back.
  EXPECT_EQ(give_back(*owner, kPlain, a.first, 10), 0);
  EXPECT_EQ(give_back(*second, kPlain, b.first, 5), 0);
  const Range c = take(*owner, kPlain, 5);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.first, b.first);
  // A table whose ids the server does not keep, and an unknown table.
  ASSERT_EQ(create(*owner, kOwner + ".fresh", "", 0), 0);
  EXPECT_EQ(take(*owner, kOwner + ".fresh", 1).rc, -114);
  EXPECT_EQ(take(*owner, kOwner + ".nosuch", 1).rc, -220);
  EXPECT_EQ(remove(*owner, kOwner + ".fresh"), 0);
  // Code 83 needs the connection's insert stream on the registration.
  ASSERT_EQ(CH_write_long(owner->channel(), 83), 0);
  ASSERT_EQ(CH_write_long(owner->channel(), r.registration_id), 0);
  EXPECT_EQ(finish(*owner), -107);

  ASSERT_EQ(CH_write_long(owner->channel(), 211), 0);
  ASSERT_EQ(CH_write_string(owner->channel(), kPlain.c_str()), 0);
  ASSERT_EQ(finish(*owner), 0);
  // A plain table has no tables of its own beside it (a view over it is
  // not one).
  EXPECT_EQ(read_long(*owner), 0);
}

TEST_F(WorkerRegistrations, ServerRowIdColumnNumbersExistingRows) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  const std::string table = kOwner + ".fresh";
  REGISTRATION r{};
  if (by_name(*owner, table, &r) == 0) {
    ASSERT_EQ(remove(*owner, table), 0);
  }
  REGISTRATION asked = record(table, "rid", 0x1 | 0x2);
  asked.minimum_id = 100;
  ASSERT_EQ(change(*owner, 77, asked), 0);
  auto* su = wt::su();
  ASSERT_TRUE(su);
  EXPECT_EQ(su->scalar("SELECT min(rid) FROM " + table).value_or(""), "100");
  EXPECT_EQ(su->scalar("SELECT max(rid) FROM " + table).value_or(""), "101");
  const Range next = take(*owner, table, 1);
  ASSERT_EQ(next.rc, 0);
  EXPECT_EQ(next.first, 102);
}

// The shared entry of a registration changed inside a user transaction
// agrees with the registry once the transaction ends: a rolled-back create
// leaves no entry, a rolled-back delete or change brings the old one back.
// Every worker then answers what the registry holds.
TEST_F(WorkerRegistrations, TransactionEndLeavesTheSharedEntryAsTheRegistry) {
  auto owner = worker(kOwner);
  auto second = worker(kOwner);
  ASSERT_TRUE(owner && second);
  auto* su = wt::su();
  ASSERT_TRUE(su);
  const std::string table = kOwner + ".txn";
  auto rows = [&] {
    return su
        ->scalar("SELECT count(*) FROM vak.table_registry WHERE owner = '" + kOwner +
                 "' AND table_name = 'txn'")
        .value_or("?");
  };
  auto description = [&](wt::Worker& w) {
    REGISTRATION r{};
    const int32_t rc = by_name(w, table, &r);
    return rc == 0 ? std::string(r.description) : std::to_string(rc);
  };
  auto transaction = [&](int32_t end, const std::function<void()>& step) {
    ASSERT_EQ(CH_write_long(owner->channel(), 20), 0);
    ASSERT_EQ(finish(*owner), 0);
    step();
    ASSERT_EQ(CH_write_long(owner->channel(), end), 0);
    ASSERT_EQ(finish(*owner), 0);
  };
  REGISTRATION described = record(table, "objectid", 0x1);
  std::snprintf(described.description, sizeof described.description, "first");
  auto make = [&] { ASSERT_EQ(change(*owner, 77, described), 0); };
  auto drop = [&] { ASSERT_EQ(remove(*owner, table), 0); };
  auto alter = [&] {
    REGISTRATION r{};
    ASSERT_EQ(by_name(*owner, table, &r), 0);
    REGISTRATION altered = record(table, "objectid", 0x1, r.registration_id);
    std::snprintf(altered.description, sizeof altered.description, "second");
    ASSERT_EQ(change(*owner, 76, altered), 0);
  };
  constexpr int32_t kCommit = 21, kRollback = 22;
  struct Case {
    const char* what;
    std::function<void()> step;
    int32_t end;
    const char* rows;
    const char* seen;  // the description, or the lookup's answer
  };
  const Case cases[] = {
      {"create rolled back", make, kRollback, "0", "-220"},
      {"create committed", make, kCommit, "1", "first"},
      {"change rolled back", alter, kRollback, "1", "first"},
      {"delete rolled back", drop, kRollback, "1", "first"},
      {"change committed", alter, kCommit, "1", "second"},
      {"delete committed", drop, kCommit, "0", "-220"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transaction(c.end, c.step);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(description(*owner), c.seen);
    EXPECT_EQ(description(*second), c.seen);
    int32_t rc = 0;
    const auto names = list(*second, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), table), c.seen[0] == '-' ? 0 : 1);
  }
  // A client that goes away inside its transaction: the worker rolls back
  // and leaves no entry behind.
  auto leaving = worker(kOwner);
  ASSERT_TRUE(leaving);
  ASSERT_EQ(CH_write_long(leaving->channel(), 20), 0);
  ASSERT_EQ(finish(*leaving), 0);
  ASSERT_EQ(change(*leaving, 77, described), 0);
  EXPECT_EQ(description(*second), "first");
  leaving->close_client();
  ASSERT_TRUE(leaving->wait_exit().has_value());
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(description(*second), "-220");
}

// A registry row the shared segment does not hold (written while the
// instance ran, outside any worker) is read from the registry at the first
// lookup and stored in the segment.
TEST_F(WorkerRegistrations, ARowTheSegmentLacksIsFilledAtTheFirstLookup) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  auto* su = wt::su();
  ASSERT_TRUE(su);
  const int32_t id = SM_shared_info(wt::segment(), SM_INFO_NEW_REGISTRATION_ID);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(
      su->exec("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
               "rowid_column, description, object_flags, registration_date) VALUES (" +
               std::to_string(id) + ", '" + wt::database() + "', '" + kOwner +
               "', 'behind', 'objectid', 'written behind', 1, 0)"));
  REGISTRATION shared{};
  ASSERT_EQ(SM_registration_find(wt::segment(), wt::database().c_str(), kOwner.c_str(), "behind", &shared),
            -220);
  REGISTRATION r{};
  ASSERT_EQ(by_id(*owner, id, &r), 0);
  EXPECT_STREQ(r.description, "written behind");
  EXPECT_EQ(r.privileges, 30);
  ASSERT_EQ(SM_registration_find(wt::segment(), wt::database().c_str(), kOwner.c_str(), "behind", &shared),
            0);
  EXPECT_EQ(shared.registration_id, id);
  EXPECT_EQ(by_name(*owner, kOwner + ".behind", &r), 0);
  EXPECT_EQ(r.registration_id, id);
  // Gone from the registry and the segment: not registered, for either form.
  ASSERT_TRUE(su->exec("DELETE FROM vak.table_registry WHERE registration_id = " + std::to_string(id)));
  ASSERT_EQ(SM_shared_registration_clear(wt::segment(), id), 0);
  EXPECT_EQ(by_id(*owner, id, &r), -219);
  EXPECT_EQ(by_name(*owner, kOwner + ".behind", &r), -220);
}

}  // namespace
