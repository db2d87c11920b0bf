// Log files on a real server: the per-user tables, names, id lists through
// handles at the block edges, set operations, duplicate removal, the
// temporary sweeps and transactions.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "dbcatalog/logfiles.h"
#include "dbcore/transaction.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "testing/db_catalog_fixture.h"

namespace {

using dbcatalog_test::CatalogDatabase;

// Process lookup of the sweep test: only server 1 started at 1234 runs.
int process_by_id(void*, int32_t id, SM_PINFO* out) {
  // Each id other than 1 counts as gone, which is what lets the sweep test mark a log as left
  // behind by a dead process.
  if (id != 1) return -1;
  *out = SM_PINFO{};
  // These two values make up the expected session tag: server id 1 followed by start time 1234
  // gives 11234.
  out->server_id = 1;
  out->start_time = 1234;
  return 0;
}
// The connection's own process is the one the lookup knows, so a log tagged by it can never look
// abandoned.
int own_process(void*, SM_PINFO* out) { return process_by_id(nullptr, 1, out); }

// Fixture for log files owned by reader_. SetUp makes and registers two tables, then opens c_ with
// its log tables ready. make() and read() go through the handle calls, while rows() counts the
// data table directly through su_, so a test can compare what the log functions report with what
// is really stored.
class LogFiles : public CatalogDatabase {
 protected:
  void SetUp() override {
    CatalogDatabase::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be checked
    // here before any SQL is sent.
    if (IsSkipped() || HasFatalFailure()) return;
    sql("CREATE TABLE " + reader_ + ".parcels (oid integer, name text)");
    // Handing the table over makes reader_ its owner, the same user whose connection later creates
    // logs on it.
    sql("ALTER TABLE " + reader_ + ".parcels OWNER TO " + reader_);
    sql("CREATE TABLE " + reader_ + ".roads (oid integer)");
    sql("ALTER TABLE " + reader_ + ".roads OWNER TO " + reader_);
    // The fixed ids 5 and 6 let a test check which table a log belongs to; a log on parcels must
    // carry registration id 5.
    for (const auto& [id, table] : {std::pair{5, "parcels"}, std::pair{6, "roads"}})
      sql("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
          "object_flags, registration_date) VALUES (" +
          std::to_string(id) + ", '" + database_ + "', '" + reader_ + "', '" + table + "', 'oid', 1, 0)");
    c_ = open_logs();
  }

  // Opens a further connection as reader_. The order matters: the log tables must exist before
  // DB_log_init, and the calls on logs come after it. With processes set, the fake lookup above is
  // installed before the open, so the sweep at the start can tell living tags from dead ones.
  db_connection* open_logs(bool processes = false) {
    db_instance_settings settings;
    if (processes) {
      settings.process_by_id = &process_by_id;
      settings.own_process = &own_process;
    }
    db_connection* c = nullptr;
    EXPECT_EQ(DB_instance_open("", reader_.c_str(), password_.c_str(), &settings, 0, &c), 0);
    connections_.push_back(c);
    // Nonzero means the tables are absent. The tables are per user, so a second connection of
    // reader_ finds those of the first and skips the creation.
    if (DB_log_system_tables_exist(c) != 0) {
      EXPECT_EQ(DB_log_system_tables_create(c), 0);
    }
    EXPECT_EQ(DB_log_init(c), 0);
    return c;
  }

  // A log file of parcels holding ids (created, written, closed).
  void make(db_connection* c, const std::string& name, const std::vector<int32_t>& ids, int32_t flags = 1) {
    // An ASSERT here leaves only this helper, not the calling test, so a failed make shows up
    // again in the checks that follow it.
    LOGFILE f{};
    std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
    std::snprintf(f.target_table, sizeof f.target_table, "%s", "parcels");
    // With the default 1 the log outlives DB_log_end; the tests pass 0 or DB_LOG_DATA_WITH_LOG to
    // get a temporary one.
    f.flags = flags;
    int32_t h = 0;
    ASSERT_EQ(DB_log_open(c, &f, DB_LOG_WRITE_NEW, &h), 0) << name;
    ASSERT_EQ(DB_log_add_id_list(c, h, ids.data(), static_cast<int32_t>(ids.size())), 0);
    ASSERT_EQ(DB_log_close(c, h), 0);
  }

  // Reads a whole log through a read handle and returns its ids sorted, duplicates included, so
  // that callers can compare with a plain list.
  std::vector<int32_t> read(db_connection* c, const std::string& name) {
    LOGFILE f{};
    std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
    int32_t h = 0;
    EXPECT_EQ(DB_log_open(c, &f, DB_LOG_READ, &h), 0) << name;
    std::vector<int32_t> all, block(1000);
    int32_t n = 0;
    int r = 0;
    do {
      r = DB_log_get_id_list(c, h, 1000, block.data(), &n);
      // The block is appended before the status is looked at, because the last ids arrive together
      // with VK_FINISHED: a log of 1, 2, 3 gives n = 3 and VK_FINISHED on the very first call.
      all.insert(all.end(), block.begin(), block.begin() + n);
    } while (r == 0);
    EXPECT_EQ(r, vak::VK_FINISHED);
    EXPECT_EQ(DB_log_close(c, h), 0);
    // Sorting keeps the comparisons independent of the order in which the server returns the rows.
    std::sort(all.begin(), all.end());
    return all;
  }

  // Counts stored rows only, so ids still held in a writer's buffer are not seen. A failed query
  // gives -1, which no real count can equal.
  int64_t rows(const std::string& where) {
    const auto value =
        su_->scalar("SELECT count(*) FROM " + reader_ + "." + reader_ + "_vak_logfile_data WHERE " + where);
    EXPECT_TRUE(value.has_value()) << su_->error();
    return value ? std::stoll(*value) : -1;
  }

  db_connection* c_ = nullptr;
};

// Names are resolved to one stored form, and lookups by name and by table, deletion and the owner
// check all work from it.
TEST_F(LogFiles, TablesAreMadeOnceAndNamesDenoteTheSameLog) {
  EXPECT_EQ(DB_log_system_tables_exist(c_), 0);
  EXPECT_EQ(DB_log_system_tables_create(c_), 0);  // again: what exists counts as made
  make(c_, "sel", {1, 2, 3});
  // The owner may be joined by a backslash, a blank or a dot, may be quoted, or may be left out;
  // case does not matter. All four spellings must give the lower-case reader_.sel.
  for (const std::string& name :
       {reader_ + "\\sel", reader_ + " sel", "'" + reader_ + "'.Sel", std::string("SEL")}) {
    LOGFILE f{};
    ASSERT_EQ(DB_log_get_by_name(c_, name.c_str(), &f), 0) << name;
    EXPECT_EQ(std::string(f.name), reader_ + ".sel");
    EXPECT_EQ(f.registration_id, 5);
    EXPECT_EQ(std::string(f.target_table), reader_ + ".parcels");
  }
  LOGFILE f{};
  EXPECT_EQ(DB_log_get_by_name(c_, "nosuch", &f), vak::VK_LOG_NOEXIST);
  EXPECT_EQ(DB_log_delete(c_, "nosuch"), vak::VK_LOG_NOEXIST);
  // Quotes in a name are data, never SQL.
  EXPECT_EQ(DB_log_get_by_name(c_, "x'or'1'='1", &f), vak::VK_LOG_NOEXIST);

  char made[DB_LOG_NAME_SIZE] = {};
  ASSERT_EQ(DB_log_make_name(c_, made), 0);
  const std::string prefix = "'" + reader_ + "'.XX";
  EXPECT_EQ(std::string(made).substr(0, prefix.size()), prefix);
  EXPECT_EQ(std::strlen(made), prefix.size() + 8 + 2);  // eight tag digits, "_", one counter digit

  LOGFILE* list = nullptr;
  int32_t n = 0;
  // An empty owner finds the connected user's own table, so the log "sel" made above is the one
  // result. The list is the caller's to free.
  ASSERT_EQ(DB_log_get_by_table(c_, "", "parcels", &list, &n), 0);
  EXPECT_EQ(n, 1);
  std::free(list);
  ASSERT_EQ(DB_log_get_by_table(c_, "", "roads", &list, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(DB_log_delete(c_, (reader_ + " sel").c_str()), 0);
  EXPECT_EQ(DB_log_get_by_name(c_, "sel", &f), vak::VK_LOG_NOEXIST);

  // Another user's log file: no write right.
  f = LOGFILE{};
  std::snprintf(f.name, sizeof f.name, "%s.mine", owner_.c_str());
  std::snprintf(f.target_table, sizeof f.target_table, "parcels");
  EXPECT_EQ(DB_log_create(c_, &f), vak::VK_LOG_NOACCESS);
}

// A grant gives another user reading and nothing more: appending and deleting stay with the owner
// of the log.
TEST_F(LogFiles, AnotherUserReadsButNeverWrites) {
  make(c_, "shared", {4, 5});
  // c_ is connected as reader_, so it may not hand out rights on the logs of owner_.
  EXPECT_EQ(DB_log_grant_access(c_, owner_.c_str(), reader_.c_str()), vak::VK_LOG_NOACCESS);
  EXPECT_EQ(DB_log_grant_access(c_, reader_.c_str(), "x; DROP TABLE y"), vak::VK_INVALID_IDENTIFIER);
  db_instance_settings settings;
  db_connection* other = nullptr;
  ASSERT_EQ(DB_instance_open("", owner_.c_str(), password_.c_str(), &settings, 0, &other), 0);
  connections_.push_back(other);
  // DB_log_init succeeds for a user for whom this test has made no log tables; reading someone
  // else's log does not need them.
  ASSERT_EQ(DB_log_init(other), 0);
  const std::string name = reader_ + ".shared";
  LOGFILE f{};
  ASSERT_EQ(DB_log_grant_access(c_, reader_.c_str(), owner_.c_str()), 0);
  ASSERT_EQ(DB_log_get_by_name(other, name.c_str(), &f), 0);
  EXPECT_EQ(read(other, name), (std::vector<int32_t>{4, 5}));
  int32_t h = 0;
  EXPECT_EQ(DB_log_open(other, &f, DB_LOG_WRITE_APPEND, &h), vak::VK_LOG_NOACCESS);
  EXPECT_EQ(DB_log_delete(other, name.c_str()), vak::VK_LOG_NOACCESS);
  EXPECT_EQ(DB_log_revoke_access(c_, reader_.c_str(), owner_.c_str()), 0);
}

// Follows one log through the buffer of a writer, the blocks of a reader and the removal of ids.
// The list sizes are chosen to end off the block edges, so partly filled blocks are covered on
// both sides.
TEST_F(LogFiles, IdsGoInBlocksAndComeBackInBlocks) {
  LOGFILE f{};
  std::snprintf(f.name, sizeof f.name, "big");
  std::snprintf(f.target_table, sizeof f.target_table, "parcels");
  f.flags = 1;
  int32_t h = 0;
  ASSERT_EQ(DB_log_open(c_, &f, DB_LOG_WRITE_NEW, &h), 0);
  std::vector<int32_t> ids(250);
  std::iota(ids.begin(), ids.end(), 1);
  ids.push_back(0);  // skipped
  ids.push_back(-7);
  ASSERT_EQ(DB_log_add_id_list(c_, h, ids.data(), static_cast<int32_t>(ids.size())), 0);
  // Of the 252 ids given, 250 are valid; they fill two arrays of 100, and the remaining 50 wait in
  // the handle.
  EXPECT_EQ(rows("logfile_data_id = " + std::to_string(f.data_id)), 200);  // two arrays written, 50 buffered
  int32_t h2 = 0;
  // The first writer is still open, and a second one is refused even on the same connection.
  EXPECT_EQ(DB_log_open(c_, &f, DB_LOG_WRITE_APPEND, &h2), vak::VK_LOG_OPEN_FOR_WRITE);
  int32_t n = 0;
  ASSERT_EQ(DB_log_count(c_, &f, &n), 0);  // counts the buffered ids too
  EXPECT_EQ(n, 250);
  const int32_t more[] = {251};
  ASSERT_EQ(DB_log_add_id_list(c_, h, more, 1), 0);  // the writer goes on
  ASSERT_EQ(DB_log_close(c_, h), 0);

  // 251 ids read 150 at a time come as 150 with status 0, then 101 with VK_FINISHED. A further
  // call repeats VK_FINISHED with n = 0, so a reader may call once too often without getting old
  // ids again.
  ASSERT_EQ(DB_log_open(c_, &f, DB_LOG_READ, &h), 0);
  std::vector<int32_t> out(150);
  ASSERT_EQ(DB_log_get_id_list(c_, h, 150, out.data(), &n), 0);
  EXPECT_EQ(n, 150);
  std::vector<int32_t> seen(out.begin(), out.begin() + n);
  ASSERT_EQ(DB_log_get_id_list(c_, h, 150, out.data(), &n), vak::VK_FINISHED);
  EXPECT_EQ(n, 101);
  seen.insert(seen.end(), out.begin(), out.begin() + n);
  EXPECT_EQ(DB_log_get_id_list(c_, h, 150, out.data(), &n), vak::VK_FINISHED);
  EXPECT_EQ(n, 0);
  std::sort(seen.begin(), seen.end());
  std::vector<int32_t> want(251);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(DB_log_add_id_list(c_, h, more, 1), vak::VK_LOG_NOACCESS);  // a read handle
  ASSERT_EQ(DB_log_close(c_, h), 0);
  EXPECT_EQ(DB_log_close(c_, h), vak::VK_LOG_NOT_OPEN);

  // Removal moves rows to -1 and the count drops.
  ASSERT_EQ(DB_log_open(c_, &f, DB_LOG_WRITE_APPEND, &h), 0);
  // 251 ids less these three leaves 248. The three rows are still in the data table under data id
  // -1 until a sweep takes them.
  const int32_t gone[] = {1, 2, 3};
  ASSERT_EQ(DB_log_delete_id_list(c_, h, gone, 3), 0);
  ASSERT_EQ(DB_log_close(c_, h), 0);
  ASSERT_EQ(DB_log_count(c_, &f, &n), 0);
  EXPECT_EQ(n, 248);
  EXPECT_EQ(rows("logfile_data_id = -1"), 3);
}

// Checks the set operations on a = {1, 2, 3, 4} and b = {3, 4, 5}, then copying and the removal of
// duplicates.
TEST_F(LogFiles, CombineCopyAndSort) {
  make(c_, "a", {1, 2, 3, 4});
  make(c_, "b", {3, 4, 5});
  struct Case {
    int32_t op;
    std::vector<int32_t> want;
  };
  // Operation 1 keeps the common ids, 2 joins both sets, 3 takes b away from a, and 4 keeps the
  // ids found in just one of them: 1 and 2 from a, 5 from b.
  for (const Case& k : {Case{1, {3, 4}}, Case{2, {1, 2, 3, 4, 5}}, Case{3, {1, 2}}, Case{4, {1, 2, 5}}}) {
    std::string result = "r";
    result += std::to_string(k.op);
    int32_t n = 0;
    ASSERT_EQ(DB_log_combine(c_, "a", "b", result.c_str(), k.op, &n), 0) << k.op;
    EXPECT_EQ(n, static_cast<int32_t>(k.want.size()));
    EXPECT_EQ(read(c_, result), k.want) << k.op;
  }
  int32_t n = 0;
  // An existing log that is not one of the inputs is not overwritten, and an unknown operation is
  // refused without leaving an empty result log behind.
  EXPECT_EQ(DB_log_combine(c_, "a", "b", "r1", 1, &n), vak::VK_LOG_EXISTS);
  EXPECT_EQ(DB_log_combine(c_, "a", "b", "r5", 5, &n), vak::VK_INVALID_PARAM_VALUE);
  LOGFILE f{};
  EXPECT_EQ(DB_log_get_by_name(c_, "r5", &f), vak::VK_LOG_NOEXIST);
  // The result may be an input: its contents are replaced, no made log stays.
  ASSERT_EQ(DB_log_combine(c_, "a", "b", "a", 3, &n), 0);
  EXPECT_EQ(read(c_, "a"), (std::vector<int32_t>{1, 2}));
  LOGFILE* list = nullptr;
  ASSERT_EQ(DB_log_get_by_owner(c_, "", &list, &n), 0);
  EXPECT_EQ(n, 6);  // a, b, r1..r4
  std::free(list);
  // Inputs of different tables.
  LOGFILE other{};
  std::snprintf(other.name, sizeof other.name, "onroads");
  std::snprintf(other.target_table, sizeof other.target_table, "roads");
  other.flags = 1;
  ASSERT_EQ(DB_log_create(c_, &other), 0);
  // Ids of parcels and ids of roads denote rows of different tables, so combining them has no
  // meaning and is refused.
  EXPECT_EQ(DB_log_combine(c_, "a", "onroads", "x", 2, &n), vak::VK_INVALID_PARAM_VALUE);

  ASSERT_EQ(DB_log_copy(c_, "b", "bcopy"), 0);
  EXPECT_EQ(read(c_, "bcopy"), (std::vector<int32_t>{3, 4, 5}));

  // Duplicates: written twice, kept once.
  make(c_, "dup", {7, 7, 8, 8, 8, 9});
  ASSERT_EQ(DB_log_get_by_name(c_, "dup", &f), 0);
  // Writing does not filter duplicates, so all six rows are stored. DB_log_sort then reports and
  // leaves three: 7, 8 and 9.
  EXPECT_EQ(rows("logfile_data_id = " + std::to_string(f.data_id)), 6);
  ASSERT_EQ(DB_log_sort(c_, "dup", &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(rows("logfile_data_id = " + std::to_string(f.data_id)), 3);
}

// Covers both ways a temporary log ends: with its own connection, or at the next start when its
// process no longer runs.
TEST_F(LogFiles, TemporaryLogsGoWithTheirConnectionOnly) {
  // Two connections of one process share the tag; each end removes only its own.
  db_connection* other = open_logs();
  make(c_, "mine", {1}, DB_LOG_DATA_WITH_LOG);
  make(other, "theirs", {2}, 0);  // data stays behind as orphans until a sweep
  ASSERT_EQ(DB_log_end(c_), 0);
  LOGFILE f{};
  EXPECT_EQ(DB_log_get_by_name(c_, "mine", &f), vak::VK_LOG_NOACCESS);  // ended
  // After DB_log_end the connection refuses log calls until it is initialised again; only then can
  // the lookup tell that "mine" is really gone.
  ASSERT_EQ(DB_log_init(c_), 0);
  EXPECT_EQ(DB_log_get_by_name(c_, "mine", &f), vak::VK_LOG_NOEXIST);
  ASSERT_EQ(DB_log_get_by_name(c_, "theirs", &f), 0);
  // The data id is kept now, because once the log's row is removed its name no longer leads to the
  // data rows.
  const int32_t theirs_data = f.data_id;
  ASSERT_EQ(DB_log_end(other), 0);
  EXPECT_EQ(DB_log_get_by_name(c_, "theirs", &f), vak::VK_LOG_NOEXIST);
  EXPECT_EQ(rows("logfile_data_id = " + std::to_string(theirs_data)), 0);  // the orphan sweep

  // A temporary log of a process that has gone is swept at the next start.
  make(c_, "stale", {3}, 0);
  // Tag 21234 stands for server 2, which process_by_id does not know, so this log counts as
  // abandoned.
  sql("UPDATE " + reader_ + "." + reader_ +
      "_vak_logfiles SET session_tag = 21234 WHERE logfile_name = 'stale'");
  make(c_, "live", {4}, 0);
  // Tag 11234 is server 1 started at 1234, the one process the lookup reports as running, so this
  // log must survive.
  sql("UPDATE " + reader_ + "." + reader_ +
      "_vak_logfiles SET session_tag = 11234 WHERE logfile_name = 'live'");
  // The sweep happens inside open_logs, when DB_log_init runs with the process lookup installed.
  db_connection* starter = open_logs(true);
  EXPECT_EQ(DB_log_get_by_name(starter, "stale", &f), vak::VK_LOG_NOEXIST);
  EXPECT_EQ(DB_log_get_by_name(starter, "live", &f), 0);
  EXPECT_EQ(db_log_session_tag(starter), 11234);  // server 1, started at 1234
}

// Rows whose data id belongs to no log are removed at the end whatever their number, while the two
// rows of "kept" stay.
TEST_F(LogFiles, TheEndSweepsSmallAndLargeOrphanSetsAlike) {
  make(c_, "kept", {1, 2});
  const std::string data = reader_ + "." + reader_ + "_vak_logfile_data";
  // Over 50000 orphans are deleted per data id in ranges; fewer at once.
  sql("INSERT INTO " + data + " SELECT 999, g FROM generate_series(1, 120001) g");
  // Eleven rows, few enough for the single delete; the ids run through zero and below to show that
  // the sweep does not depend on the id values.
  sql("INSERT INTO " + data + " SELECT 998, g FROM generate_series(-5, 5) g");
  ASSERT_EQ(DB_log_end(c_), 0);
  EXPECT_EQ(rows("logfile_data_id IN (998, 999)"), 0);
  EXPECT_EQ(rows("true"), 2);
  // Data id -1 is where removed ids are put, so these rows are swept in the same way as orphans.
  sql("INSERT INTO " + data + " SELECT -1, g FROM generate_series(1, 10) g");
  ASSERT_EQ(DB_log_init(c_), 0);
  ASSERT_EQ(DB_log_end(c_), 0);
  EXPECT_EQ(rows("true"), 2);
}

// Log writes made inside a user transaction belong to it, including those already sent to the
// server before the rollback.
TEST_F(LogFiles, ARolledBackUserTransactionLeavesTheLogAsItWas) {
  make(c_, "kept", {1, 2});
  LOGFILE f{};
  std::snprintf(f.name, sizeof f.name, "kept");
  ASSERT_EQ(DB_trans_user_start(c_), 0);
  int32_t h = 0;
  ASSERT_EQ(DB_log_open(c_, &f, DB_LOG_WRITE_APPEND, &h), 0);
  // 150 ids are more than one array of 100, so some rows are written while the ids are added and
  // the rest on closing. Starting at 100 keeps them apart from 1 and 2, and the count becomes 152.
  std::vector<int32_t> ids(150);
  std::iota(ids.begin(), ids.end(), 100);
  ASSERT_EQ(DB_log_add_id_list(c_, h, ids.data(), 150), 0);
  ASSERT_EQ(DB_log_close(c_, h), 0);
  int32_t n = 0;
  ASSERT_EQ(DB_log_count(c_, &f, &n), 0);
  EXPECT_EQ(n, 152);
  ASSERT_EQ(DB_trans_user_rollback(c_), 0);
  EXPECT_EQ(read(c_, "kept"), (std::vector<int32_t>{1, 2}));
}

// A temporary log made straight from an id list is turned into a condition that restricts a query
// on the table.
TEST_F(LogFiles, RestrictionAndTemporaryIdLists) {
  std::vector<int32_t> ids(300);
  std::iota(ids.begin(), ids.end(), 1);
  LOGFILE f{};
  // No name is given, so the call makes one and returns it in f, from where the condition is
  // built.
  ASSERT_EQ(db_log_write_temporary(c_, nullptr, ids.data(), 300, &f), 0);
  std::string where;
  ASSERT_EQ(db_log_restriction_sql(c_, f.name, "p.oid", &where), 0);
  sql("INSERT INTO " + reader_ + ".parcels SELECT g, 'x' FROM generate_series(250, 400) g");
  // The log holds 1 to 300 and the table 250 to 400; they share 250 to 300, which is 51 rows. The
  // query runs through su_ and not c_, so the ids must already be visible outside the connection
  // that wrote them.
  EXPECT_EQ(su_->scalar("SELECT count(*) FROM " + reader_ + ".parcels p WHERE " + where), "51")
      << su_->error();
  // The column text becomes part of the SQL, so anything that is not a plain column name is
  // refused.
  EXPECT_EQ(db_log_restriction_sql(c_, f.name, "oid); DROP TABLE x; --", &where), vak::VK_INVALID_IDENTIFIER);
  ASSERT_EQ(DB_log_end(c_), 0);
  EXPECT_EQ(rows("true"), 0);
}

}  // namespace
