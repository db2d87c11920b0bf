// Log files through real workers: handles, paging of ids, counts, sorting,
// set operations, copies, types, names, lists and grants, with a second
// user who reads only what the owner grants.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::su;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "lgowner" + kTag;
const std::string kOther = "lgother" + kTag;
const std::string kPassword = "log-test-pw";

std::string fixture_status() {
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kOther}, kPassword, true); !e.empty()) return e;
    for (const std::string& sql : {"CREATE TABLE " + kOwner + ".roads (id integer, name varchar(20))",
                                   "ALTER TABLE " + kOwner + ".roads OWNER TO " + kOwner,
                                   "GRANT SELECT ON " + kOwner + ".roads TO " + kOther})
      if (!su()->exec(sql)) return su()->error();
    return std::string();
  }();
  return status;
}

std::unique_ptr<wt::Worker> worker(const std::string& user) {
  wt::StartOptions o;
  o.user = user;
  o.password = kPassword;
  return wt::ready_worker(o);
}

// A client of one worker: commands are written field by field and the
// answers read back in the same way.
struct Client {
  std::unique_ptr<wt::Worker> w;
  CHANL_IO* ch() const { return w->channel(); }

  int32_t read_long() {
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch(), &v), 0);
    return v;
  }
  std::string read_string() {
    char text[512] = "";
    EXPECT_EQ(CH_read_string(ch(), text, sizeof text), 0);
    return text;
  }
  void send(int32_t code, std::initializer_list<std::string> texts = {}) {
    EXPECT_EQ(CH_write_long(ch(), code), 0);
    for (const std::string& t : texts) EXPECT_EQ(CH_write_string(ch(), t.c_str()), 0);
  }
  void put(int32_t v) { EXPECT_EQ(CH_write_long(ch(), v), 0); }
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch()), 0);
    return read_long();
  }

  // OpenLog; the handle (or the negative code). Type 2 answers the log
  // file's table name first.
  int32_t open(const std::string& name, int32_t type, const std::string& table = "", int32_t persistent = 1,
               std::string* log_table = nullptr) {
    send(15, {name});
    put(type);
    if (type == 1 || type == 3) {
      EXPECT_EQ(CH_write_string(ch(), table.c_str()), 0);
    }
    put(persistent);
    const int32_t rc = finish();
    if (rc != 0) return rc;
    if (type == 2) {
      const std::string t = read_string();
      if (log_table != nullptr) *log_table = t;
    }
    return read_long();
  }
  int32_t add(int32_t handle, const std::vector<int32_t>& ids) {
    send(19);
    put(handle);
    put(static_cast<int32_t>(ids.size()));
    if (!ids.empty()) {
      EXPECT_EQ(CH_write_fid_array(ch(), ids.data(), static_cast<int32_t>(ids.size())), 0);
    }
    return finish();
  }
  int32_t close(int32_t handle) {
    send(16);
    put(handle);
    return finish();
  }
  // A persistent log file of the layer with the ids.
  void make(const std::string& name, const std::vector<int32_t>& ids) {
    const int32_t handle = open(name, 3, kOwner + ".roads");
    ASSERT_GT(handle, 0) << name;
    ASSERT_EQ(add(handle, ids), 0);
    ASSERT_EQ(close(handle), 0);
  }
  // LogGetIdList: the code, the ids into *ids.
  int32_t page(int32_t handle, int32_t maximum, std::vector<int32_t>* ids) {
    send(158);
    put(handle);
    put(maximum);
    const int32_t rc = finish();
    ids->clear();
    if (rc != 0 && rc != -4) return rc;
    const int32_t n = read_long();
    if (n > 0) {
      ids->resize(static_cast<size_t>(n));
      EXPECT_EQ(CH_read_fid_array(ch(), ids->data(), n), 0);
    }
    return rc;
  }
  int32_t get(const std::string& name, LOGFILE* out) {
    send(151, {name});
    const int32_t rc = finish();
    if (rc == 0) {
      EXPECT_EQ(CH_read_logfile(ch(), out), 0);
    }
    return rc;
  }
  // LogCountIds of a named log file.
  int32_t count(const std::string& name) {
    LOGFILE record{};
    const int32_t rc = get(name, &record);
    if (rc != 0) return rc;
    send(157);
    EXPECT_EQ(CH_write_logfile(ch(), &record), 0);
    const int32_t status = finish();
    return status == 0 ? read_long() : status;
  }
  int32_t combine(const std::string& a, const std::string& b, const std::string& result, int32_t op) {
    send(39, {a, b, result});
    put(op);
    return finish();
  }
  int32_t grant(int32_t code, const std::string& name, const std::string& user) {
    send(code, {name, user});
    return finish();
  }
};

// The layer on the owner's roads, made through a worker for each test and
// deleted after it, so the instance's layer ids are free again for the
// tests that follow in this process.
int32_t layer_create(Client& c) {
  LAYER layer{};
  FgCoordRefCreate(&layer.coordref);
  FgCoordRefSetXY(layer.coordref, 0, 0, 1000);
  std::snprintf(layer.table_name, sizeof layer.table_name, "roads");
  std::strcpy(layer.spatial_column, "shape");
  layer.layer_flags = 0x4;
  layer.minimum_id = 1;
  layer.extent = VK_ENVELOPE{10, 10, 0, 0};
  c.send(3);
  EXPECT_EQ(CH_write_layer(c.ch(), &layer), 0);
  c.put(0);
  c.put(0);
  const int32_t rc = c.finish();
  FgCoordRefFree(layer.coordref);
  return rc;
}

class WorkerLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
    owner.w = worker(kOwner);
    ASSERT_TRUE(owner.w);
    const int32_t created = layer_create(owner);
    ASSERT_TRUE(created == 0 || created == -1012) << created;
  }
  void TearDown() override {
    if (!owner.w) return;
    owner.w.reset();
    Client c{worker(kOwner)};
    if (!c.w) return;
    c.send(4, {kOwner + ".roads", "shape"});
    c.put(1);
    EXPECT_EQ(c.finish(), 0);
  }
  Client owner;
};

std::vector<int32_t> range(int32_t first, int32_t count) {
  std::vector<int32_t> ids(static_cast<size_t>(count));
  std::iota(ids.begin(), ids.end(), first);
  return ids;
}

// An add of a million ids is one transaction: a worker killed while psql
// sees the add writing leaves the log file as it was, and one that
// answered holds every id, killed or not.
TEST_F(WorkerLogFiles, AKilledAddLeavesAllItsIdsOrNone) {
  owner.make("whole", {1, 2, 3});
  const std::vector<int32_t> ids = range(2000001, 1000000);
  const std::string data = kOwner + "." + kOwner + "_vak_logfile_data";
  const std::string added = "SELECT count(*) FROM " + data + " WHERE vak_row_id > 2000000";
  const std::string writing =
      "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = '" + kOwner +
      "_vak_logfile_data' AND l.mode = 'RowExclusiveLock' AND l.pid <> pg_backend_pid()";
  {
    Client doomed{worker(kOwner)};
    ASSERT_TRUE(doomed.w);
    const int32_t handle = doomed.open("whole", 2);
    ASSERT_GT(handle, 0);
    const pid_t pid = doomed.w->pid();
    // The ids travel from a thread of their own: the worker takes them as
    // it writes them, and the kill ends the sending.
    std::thread sender([&] {
      CH_write_long(doomed.ch(), 19);
      CH_write_long(doomed.ch(), handle);
      CH_write_long(doomed.ch(), static_cast<int32_t>(ids.size()));
      CH_write_fid_array(doomed.ch(), ids.data(), static_cast<int32_t>(ids.size()));
      CH_flush(doomed.ch());
    });
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
      seen = wt::number(writing) > 0;
      if (!seen) ::usleep(1000);
    }
    EXPECT_TRUE(seen);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    sender.join();
    ASSERT_TRUE(wt::exit_code(pid, 30).has_value());
  }
  // The killed backend's transaction ends with its session.
  for (int i = 0; i < 30000 && wt::number(writing) > 0; ++i) ::usleep(1000);
  EXPECT_EQ(wt::number(added), 0);
  EXPECT_EQ(owner.count("whole"), 3);

  Client whole{worker(kOwner)};
  ASSERT_TRUE(whole.w);
  const int32_t handle = whole.open("whole", 2);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(whole.add(handle, ids), 0);
  EXPECT_EQ(wt::number(added), 1000000);
  ASSERT_EQ(::kill(whole.w->pid(), SIGKILL), 0);
  ASSERT_TRUE(wt::exit_code(whole.w->pid(), 30).has_value());
  EXPECT_EQ(wt::number(added), 1000000);
  EXPECT_EQ(owner.count("whole"), 1000003);
}

TEST_F(WorkerLogFiles, PagesHandlesAndCounts) {
  owner.make("pages", range(1, 2500));

  // Type 2 answers the log file's table name before the handle; types 0
  // and 3 the handle alone. An open log file is opened again only for
  // reading.
  std::string table;
  const int32_t appender = owner.open("pages", 2, "", 1, &table);
  ASSERT_GT(appender, 0);
  EXPECT_NE(table.find("roads"), std::string::npos) << table;
  EXPECT_EQ(owner.open("pages", 2), -46);
  const int32_t reader = owner.open("pages", 0);
  ASSERT_GT(reader, 0);
  // LogIdList with a count of 0 applies nothing and reads nothing more.
  EXPECT_EQ(owner.add(appender, {}), 0);
  owner.send(34);
  owner.put(appender);
  ASSERT_EQ(owner.finish(), 0);
  EXPECT_EQ(owner.read_long(), 2500);
  ASSERT_EQ(owner.close(appender), 0);

  // Pages of at most 1000; the last one with -4 and the rest, then -4 and
  // nothing. A largest count of 0 is refused by the catalogue.
  std::vector<int32_t> ids;
  EXPECT_EQ(owner.page(reader, 0, &ids), -66);
  struct {
    int32_t maximum, code;
    size_t size;
  } const pages[] = {{5000, 0, 1000}, {1000, 0, 1000}, {5000, -4, 500}, {5000, -4, 0}};
  std::vector<int32_t> all;
  for (const auto& p : pages) {
    ASSERT_EQ(owner.page(reader, p.maximum, &ids), p.code);
    EXPECT_EQ(ids.size(), p.size);
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, range(1, 2500));
  ASSERT_EQ(owner.close(reader), 0);
  // A closed handle names nothing; the handle of another connection neither.
  EXPECT_EQ(owner.page(reader, 10, &ids), -45);
  Client second{worker(kOwner)};
  ASSERT_TRUE(second.w);
  const int32_t mine = owner.open("pages", 0);
  ASSERT_GT(mine, 0);
  EXPECT_EQ(second.page(mine, 10, &ids), -45);
  ASSERT_EQ(owner.close(mine), 0);

  // Deleting ids, duplicates sorted away.
  const int32_t writer = owner.open("pages", 2);
  ASSERT_GT(writer, 0);
  owner.send(159);
  owner.put(writer);
  owner.put(500);
  EXPECT_EQ(CH_write_fid_array(owner.ch(), range(1, 500).data(), 500), 0);
  EXPECT_EQ(owner.finish(), 0);
  EXPECT_EQ(owner.add(writer, {600, 601}), 0);
  ASSERT_EQ(owner.close(writer), 0);
  owner.send(33, {"pages"});
  ASSERT_EQ(owner.finish(), 0);
  EXPECT_EQ(owner.read_long(), 2000);
  EXPECT_EQ(owner.count("pages"), 2000);
}

TEST_F(WorkerLogFiles, SetOperationsCopiesAndTypes) {
  owner.make("left", range(1, 10));
  owner.make("right", range(11, 5));
  struct {
    int32_t op, expected;
  } const cases[] = {{1, 0}, {2, 15}, {3, 10}, {4, 15}, {9, -66}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(owner.combine("left", "right", "both", c.op), c.expected);
    if (c.expected >= 0) {
      EXPECT_EQ(owner.count("both"), c.expected);
      // A result that exists and is no input is refused: the next case
      // makes it anew.
      owner.send(17, {"both"});
      EXPECT_EQ(owner.finish(), 0);
    }
  }
  owner.send(40, {"left", "copied"});
  ASSERT_EQ(owner.finish(), 0);
  EXPECT_EQ(owner.count("copied"), 10);

  // SetLogType 2 keeps the target bits alone; 1 makes it persistent again;
  // another type is refused and changes nothing.
  LOGFILE record{};
  ASSERT_EQ(owner.get("copied", &record), 0);
  record.flags = 15;
  owner.send(156);
  EXPECT_EQ(CH_write_logfile(owner.ch(), &record), 0);
  ASSERT_EQ(owner.finish(), 0);
  struct {
    int32_t type, code, flags;
  } const types[] = {{2, 0, 6}, {7, -66, 6}, {1, 0, 7}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    owner.send(38, {"copied"});
    owner.put(t.type);
    EXPECT_EQ(owner.finish(), t.code);
    ASSERT_EQ(owner.get("copied", &record), 0);
    EXPECT_EQ(record.flags, t.flags);
  }

  // Lists by owner and by table, and deletion.
  for (int32_t code : {152, 153}) {
    SCOPED_TRACE(code);
    if (code == 152) {
      owner.send(152, {kOwner});
    } else {
      owner.send(153, {"", "roads"});
    }
    ASSERT_EQ(owner.finish(), 0);
    const int32_t n = owner.read_long();
    ASSERT_GE(n, 3);  // left, right, copied
    std::vector<LOGFILE> list(static_cast<size_t>(n));
    int32_t listed = 0;
    ASSERT_EQ(CH_read_logfile_list(owner.ch(), list.data(), &listed, list.size()), 0);
    EXPECT_EQ(listed, n);
    bool seen = false;
    for (const LOGFILE& l : list) seen = seen || std::strstr(l.name, "copied") != nullptr;
    EXPECT_TRUE(seen);
  }
  owner.send(17, {"copied"});
  EXPECT_EQ(owner.finish(), 0);
  EXPECT_EQ(owner.get("copied", &record), -43);
}

TEST_F(WorkerLogFiles, NamesRecordsAndGrants) {
  // A made name opens a new log file; the record-based create, open and
  // handle read agree on it.
  owner.send(41);
  ASSERT_EQ(owner.finish(), 0);
  const std::string made = owner.read_string();
  EXPECT_NE(made.find(kOwner), std::string::npos);
  LOGFILE record{};
  std::snprintf(record.name, sizeof record.name, "%s", made.c_str());
  std::snprintf(record.target_table, sizeof record.target_table, "%s.roads", kOwner.c_str());
  std::strcpy(record.spatial_column, "shape");
  record.flags = 5;
  owner.send(155);
  EXPECT_EQ(CH_write_logfile(owner.ch(), &record), 0);
  ASSERT_EQ(owner.finish(), 0);
  LOGFILE created{};
  ASSERT_EQ(CH_read_logfile(owner.ch(), &created), 0);
  EXPECT_GT(created.logfile_id, 0);
  owner.send(155);
  EXPECT_EQ(CH_write_logfile(owner.ch(), &record), 0);
  EXPECT_EQ(owner.finish(), -252);

  owner.send(150);
  EXPECT_EQ(CH_write_logfile(owner.ch(), &created), 0);
  owner.put(2);
  ASSERT_EQ(owner.finish(), 0);
  LOGFILE opened{};
  ASSERT_EQ(CH_read_logfile(owner.ch(), &opened), 0);
  const int32_t handle = owner.read_long();
  EXPECT_EQ(opened.logfile_id, created.logfile_id);
  ASSERT_EQ(owner.add(handle, {7, 8, 9}), 0);
  owner.send(154);
  owner.put(handle);
  ASSERT_EQ(owner.finish(), 0);
  LOGFILE by_handle{};
  ASSERT_EQ(CH_read_logfile(owner.ch(), &by_handle), 0);
  EXPECT_EQ(by_handle.logfile_id, created.logfile_id);
  ASSERT_EQ(owner.close(handle), 0);

  // The other user cannot reach the owner's log files until granted; the
  // grant lets them read, not write; the revoke takes the grantee's own
  // rights back. Grantees are one plain identifier.
  Client other{worker(kOther)};
  ASSERT_TRUE(other.w);
  const std::string granted = "SELECT count(*) FROM information_schema.role_table_grants WHERE grantee = '" +
                              kOther + "' AND table_schema = '" + kOwner + "' AND table_name <> 'roads'";
  EXPECT_NE(other.get(made, &record), 0);
  for (const std::string& bad : {std::string("x; drop table y"), std::string("a.b"), std::string("")})
    EXPECT_EQ(owner.grant(192, made, bad), -322) << bad;
  EXPECT_EQ(other.grant(192, made, kOther), -44);
  ASSERT_EQ(owner.grant(192, made, kOther), 0);
  EXPECT_EQ(su()->scalar(granted).value_or(""), "2");
  ASSERT_EQ(other.get(made, &record), 0);
  EXPECT_EQ(record.logfile_id, created.logfile_id);
  EXPECT_EQ(other.count(made), 3);
  EXPECT_EQ(other.open(made, 2), -44);
  EXPECT_EQ(owner.grant(193, made, "bad name"), -322);
  ASSERT_EQ(owner.grant(193, made, kOther), 0);
  EXPECT_EQ(su()->scalar(granted).value_or(""), "0");
}

TEST_F(WorkerLogFiles, EnvelopeAndReadOnlyService) {
  // Three rows, two of them logged: the envelope covers those two.
  const std::string roads = kOwner + ".roads";
  const std::string srid =
      su()->scalar("SELECT srid FROM vak.layers WHERE owner = '" + kOwner + "' AND table_name = 'roads'")
          .value_or("0");
  for (const char* row : {"901, 'LINESTRING(1 2, 2 3)'", "902, 'LINESTRING(4 5, 5 7)'",
                          "903, 'LINESTRING(100 100, 101 101)'"}) {
    ASSERT_TRUE(su()->exec("INSERT INTO " + roads + " (objectid, shape) SELECT v.id, ST_GeomFromText(v.w, " +
                           srid + ") FROM (VALUES (" + row + ")) AS v(id, w)"))
        << row;
  }
  owner.make("two", {901, 902});
  std::string table = roads;
  char* tables[1] = {table.data()};
  VK_SQL_CONSTRUCT construct{1, tables, nullptr};
  owner.send(36, {"two"});
  EXPECT_EQ(CH_write_construct(owner.ch(), &construct), 0);
  ASSERT_EQ(owner.finish(), 0);
  double v[6] = {};
  for (double& d : v) EXPECT_EQ(CH_read_lfloat(owner.ch(), &d), 0);
  EXPECT_DOUBLE_EQ(v[0], 1);
  EXPECT_DOUBLE_EQ(v[1], 2);
  EXPECT_DOUBLE_EQ(v[2], 5);
  EXPECT_DOUBLE_EQ(v[3], 7);
  owner.send(36, {"nosuch"});
  EXPECT_EQ(CH_write_construct(owner.ch(), &construct), 0);
  EXPECT_EQ(owner.finish(), -43);

  // Ids sent to a handle that names nothing are still read: the answer is
  // the failure and the next command is served.
  std::vector<int32_t> ids(1500, 5);
  owner.send(19);
  owner.put(4711);
  owner.put(1500);
  EXPECT_EQ(CH_write_fid_array(owner.ch(), ids.data(), 1500), 0);
  EXPECT_EQ(owner.finish(), -45);
  EXPECT_EQ(owner.count("two"), 2);

  // Log files are served in read-only mode.
  wt::StartOptions o;
  o.user = kOwner;
  o.password = kPassword;
  o.read_only = 1;
  Client ro{wt::start(o)};
  ASSERT_TRUE(ro.w && ro.w->ready());
  const int32_t handle = ro.open("readonly", 3, roads);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(ro.add(handle, {1, 2, 3}), 0);
  EXPECT_EQ(ro.close(handle), 0);
  EXPECT_EQ(ro.count("readonly"), 3);
}

}  // namespace
