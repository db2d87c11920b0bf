// What a client's transaction and an answered success promise, through real
// workers on the test cluster: versioned inserts, updates, deletes and row
// copies in a state go with the user transaction (a rollback leaves none of
// them in any state, a commit all of them); a merge that fails in its
// second table leaves nothing and was never committed in parts; a versioned
// read inside a transaction commits none of its earlier writes; a close
// whose flush fails answers the failure and writes no row; a raster column
// whose registration fails is not made at all; and a new multiversion
// registration's row is written before its routines are made. The tables
// are read back with the superuser's own session.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/multiversion.h"
#include "protocol/channel_records.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::su;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "trowner" + kTag;
const std::string kReader = "trreader" + kTag;
const std::string kPassword = "transaction-test-pw";
const std::string kMva = kOwner + ".mva";
const std::string kMvb = kOwner + ".mvb";

// mva and mvb: multiversion tables of the owner (registrations from the
// instance's pool), base rows 1..5 each; the reader may select from mvb, so
// a view over mvb takes that grant along.
int32_t kA = 0, kB = 0;
std::string adds(int32_t reg) { return kOwner + ".a" + std::to_string(reg); }

void exec(const std::string& sql) { EXPECT_TRUE(su()->exec(sql)) << sql << ": " << su()->error(); }

std::string fixture_status() {
  static const std::string status = [] {
    for (int32_t* id : {&kA, &kB}) {
      *id = SM_shared_info(wt::segment(), SM_INFO_NEW_REGISTRATION_ID);
      if (*id < 1) return std::string("no registration id");
    }
    if (std::string e = wt::make_login_roles({kOwner, kReader}, kPassword, false); !e.empty()) return e;
    const std::string o = kOwner;
    std::vector<std::string> statements{
        "CREATE SCHEMA " + o + " AUTHORIZATION " + o,
        "GRANT USAGE ON SCHEMA " + o + " TO PUBLIC",
        "GRANT ALL ON SCHEMA " + o + " TO vak",
        "GRANT USAGE, CREATE ON SCHEMA vak TO " + o,
    };
    for (const auto& [id, table] : {std::pair{kA, "mva"}, std::pair{kB, "mvb"}}) {
      const std::string name = o + "." + table;
      statements.push_back("CREATE TABLE " + name + " (objectid integer, name varchar(20))");
      statements.push_back("ALTER TABLE " + name + " OWNER TO " + o);
      statements.push_back("GRANT ALL ON " + name + " TO vak");
      statements.push_back("INSERT INTO " + name + " SELECT g, 'base' FROM generate_series(1, 5) g");
      statements.push_back(
          "INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, rowid_column, "
          "object_flags, registration_date) VALUES (" +
          std::to_string(id) + ", '" + wt::database() + "', '" + o + "', '" + table + "', 'objectid', 1, 0)");
    }
    statements.push_back("GRANT SELECT ON " + kMvb + " TO " + kReader);
    for (const std::string& sql : statements)
      if (!su()->exec(sql)) return sql + ": " + su()->error();
    for (const auto& [id, table] : {std::pair{kA, "mva"}, std::pair{kB, "mvb"}}) {
      if (std::string e = wt::make_multiversion(id, o, kPassword, table); !e.empty()) return e;
      if (!su()->exec("UPDATE vak.table_registry SET object_flags = 9 WHERE registration_id = " +
                      std::to_string(id)))
        return su()->error();
      if (!wt::share_registration(id, o, table, "objectid", 9)) return std::string("shared registration");
    }
    return std::string();
  }();
  return status;
}

// A state of the owner under the base state, on a lineage of its own.
void make_state(int32_t id, bool closed) {
  const std::string s = std::to_string(id);
  exec(
      "INSERT INTO vak.states (state_id, owner, creation_time, closing_time, parent_state_id, lineage_name) "
      "VALUES (" +
      s + ", '" + kOwner + "', LOCALTIMESTAMP(0), " + (closed ? "LOCALTIMESTAMP(0)" : "NULL") + ", 0, " + s +
      ")");
  exec("INSERT INTO vak.state_lineages (lineage_name, lineage_id) VALUES (" + s + ", 0), (" + s + ", " + s +
       ")");
}
// A row version a state added, and the state's mark on the table.
void state_row(int32_t reg, int32_t state, int32_t row, const std::string& name) {
  exec("INSERT INTO " + adds(reg) + " (objectid, name, vak_state_id) VALUES (" + std::to_string(row) + ", '" +
       name + "', " + std::to_string(state) + ")");
  exec("INSERT INTO vak.mvtables_modified (state_id, registration_id) SELECT " + std::to_string(state) +
       ", " + std::to_string(reg) +
       " WHERE NOT EXISTS (SELECT 1 FROM vak.mvtables_modified WHERE state_id = " + std::to_string(state) +
       " AND registration_id = " + std::to_string(reg) + ")");
}

// The rows a state wrote into a table, as "adds | deleted row ids | marks".
std::string written(int32_t reg, int32_t state) {
  const std::string s = std::to_string(state), r = std::to_string(reg);
  return wt::one("SELECT coalesce((SELECT string_agg(objectid || ':' || name, ' ' ORDER BY objectid) FROM " +
                 adds(reg) + " WHERE vak_state_id = " + s + "), '') || ' | ' || coalesce((SELECT " +
                 "string_agg(vak_deletes_row_id::text, ' ' ORDER BY vak_deletes_row_id) FROM " + kOwner +
                 ".d" + r + " WHERE deleted_at = " + s + "), '') || ' | ' || (SELECT count(*) FROM " +
                 "vak.mvtables_modified WHERE state_id = " + s + " AND registration_id = " + r + ")");
}

// One worker and the requests of the commands these tests speak.
class Client {
 public:
  explicit Client(const std::string& user) {
    wt::StartOptions o;
    o.user = user;
    if (user != "vak") o.password = kPassword;
    w_ = wt::ready_worker(o);
  }
  ~Client() {
    VKS_free_row_pointers(&row_);
    SB_free(wb_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ok() const { return w_ != nullptr; }
  CHANL_IO* ch() const { return w_->channel(); }

  int32_t read_long() { return wt::read_long(*w_); }
  int32_t finish() { return wt::finish(*w_); }
  void longs(std::initializer_list<int32_t> values) {
    for (int32_t v : values) EXPECT_EQ(CH_write_long(ch(), v), 0);
  }
  void text(const std::string& t) { EXPECT_EQ(CH_write_string(ch(), t.c_str()), 0); }
  void names(const std::vector<std::string>& n) {
    EXPECT_EQ(CH_write_short(ch(), static_cast<int16_t>(n.size())), 0);
    for (const std::string& s : n) text(s);
  }
  int32_t call(std::initializer_list<int32_t> values) {
    longs(values);
    return finish();
  }

  int32_t create_stream() {
    const int32_t id = call({44});
    for (int i = 0; i < 4; ++i) read_long();
    return id;
  }
  // StreamSetState: the state, the difference state and its type.
  int32_t set_state(int32_t stream, int32_t state, int32_t other, int32_t type) {
    return call({119, stream, state, other, type});
  }
  // The column list of a set-up (no shape columns in these tables).
  void read_columns() {
    VKS_free_row_pointers(&row_);
    int16_t n = 0;
    COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(CH_read_column_def(ch(), &n, &defs), 0);
    columns_.assign(defs, defs + n);
    std::free(defs);
    row_ = ROW_POINTERS{};
    row_.column_count = static_cast<int16_t>(columns_.size());
    row_.columns = columns_.data();
    ASSERT_EQ(VKS_allocate_row_pointers(&row_, 0), 0);
  }
  // InsertTable (59) and UpdateRow (65) set-ups.
  int32_t set_up(int32_t code, int32_t stream, const std::string& table,
                 const std::vector<std::string>& cols) {
    longs({code, stream});
    text(table);
    names(cols);
    const int32_t rc = finish();
    if (rc == 0) {
      if (code == 59) read_long();  // the registration id
      read_columns();
    }
    return rc;
  }
  // The row's values: the integer and text columns named.
  void set(int32_t objectid, const std::string& name = "") {
    for (size_t i = 0; i < columns_.size(); ++i) {
      row_.values[i] = row_.value_buffers[i];
      row_.indicators[i] = VK_IND_VALUE;
      if (columns_[i].type == VK_INTEGER) {
        *static_cast<int32_t*>(row_.values[i]) = objectid;
      } else {
        std::snprintf(static_cast<char*>(row_.values[i]), static_cast<size_t>(columns_[i].size) + 1, "%s",
                      name.c_str());
      }
    }
  }
  // ExecuteInsertTable (60) or ExecuteUpdateRow (63) of the row, out of band.
  int32_t execute(int32_t code, int32_t stream) {
    longs({code, stream});
    EXPECT_EQ(VKS_write_out_of_band_row(ch(), &row_), 0);
    return finish();
  }
  // One buffer of rows (objectids) for a buffered insert stream: the
  // pending code; a GetStreamSpec after it waits until the worker took it.
  int32_t send_buffer(int32_t stream, const std::vector<int32_t>& ids) {
    if (wb_ == nullptr) {
      EXPECT_EQ(SB_init(SB_WRITE_BUFFER, 4096, 65536, 512, 0, &wb_), 0);
    }
    SB_reset(wb_);
    for (int32_t id : ids) {
      set(id);
      EXPECT_EQ(SB_put_row(&row_, 1, wb_), 0);
    }
    const int32_t pending = call({60, stream});
    if (pending == 0) {
      EXPECT_EQ(SB_send_buffer(ch(), wb_), 0);
    }
    longs({48});
    for (int i = 0; i < 10; ++i) EXPECT_GE(i == 0 ? finish() : read_long(), 0);
    return pending;
  }
  // DeleteRow (66) and the state row commands (118) of one table.
  int32_t delete_row(int32_t stream, const std::string& table, int32_t id) {
    longs({66, stream});
    text(table);
    longs({id});
    return finish();
  }
  int32_t copy_rows(int32_t stream, const std::string& table, const std::vector<int32_t>& ids) {
    longs({118, stream});
    text(table);
    longs({static_cast<int32_t>(ids.size())});
    for (int32_t id : ids) longs({id});
    return finish();
  }
  // QueryLayer (53) of objectid and name, then ExecuteSql (50).
  int32_t read_table(int32_t stream, const std::string& table) {
    longs({53, stream});
    names({"objectid", "name"});
    std::string name = table;
    char* tables[1] = {name.data()};
    VK_SQL_CONSTRUCT construct{1, tables, nullptr};
    EXPECT_EQ(CH_write_construct(ch(), &construct), 0);
    if (const int32_t rc = finish(); rc != 0) return rc;
    read_columns();
    return call({50, stream});
  }
  // GetConnectionError (0): the code, and the two texts joined.
  int32_t connection_error(std::string* texts) {
    const int32_t code = call({0});
    if (code == 0) return 0;
    read_long();  // the DBMS code
    char message[4096] = {}, extended[4096] = {};
    EXPECT_EQ(CH_read_string(ch(), message, sizeof message), 0);
    EXPECT_EQ(CH_read_string(ch(), extended, sizeof extended), 0);
    *texts = std::string(message) + " " + extended;
    return code;
  }

 private:
  std::unique_ptr<wt::Worker> w_;
  std::vector<COLUMN_DEF> columns_;
  ROW_POINTERS row_{};
  STREAM_BUFFER* wb_ = nullptr;
};

class WorkerTransactions : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
  }
};

// Versioned edits of every kind inside BeginTransaction: RollbackTransaction
// leaves none of them (nor the table's mark) in any state, CommitTransaction
// all of them. Either way the stream marks the table again at its next edit.
TEST_F(WorkerTransactions, VersionedEditsGoWithTheUserTransaction) {
  struct Case {
    const char* what;
    int32_t end;  // 21 commit, 22 rollback
    int32_t state, source;
    std::string after_end;
  };
  const Case cases[] = {
      {"rollback", 22, 8101, 8201, " |  | 0"},
      {"commit", 21, 8102, 8202, "2:upd 60:from-source 100:ins | 2 3 | 1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    make_state(k.state, false);
    make_state(k.source, false);
    state_row(kA, k.source, 60, "from-source");
    Client c(kOwner);
    ASSERT_TRUE(c.ok());
    const int32_t s = c.create_stream(), copier = c.create_stream();
    ASSERT_EQ(c.set_state(s, k.state, k.state, 0), 0);
    ASSERT_EQ(c.set_state(copier, k.state, k.source, 1), 0);

    ASSERT_EQ(c.call({20}), 0);
    ASSERT_EQ(c.set_up(59, s, kMva, {"objectid", "name"}), 0);
    c.set(100, "ins");
    EXPECT_EQ(c.execute(60, s), 0);
    ASSERT_EQ(c.set_up(65, s, kMva, {"name"}), 0);
    c.set(2, "upd");
    EXPECT_EQ(c.execute(63, s), 0);
    EXPECT_EQ(c.delete_row(s, kMva, 3), 0);
    EXPECT_EQ(c.copy_rows(copier, kMva, {60}), 0);
    EXPECT_EQ(c.call({k.end}), 0);
    EXPECT_EQ(written(kA, k.state), k.after_end);

    // The next edit outside a transaction is committed with its mark.
    ASSERT_EQ(c.set_up(59, s, kMva, {"objectid", "name"}), 0);
    c.set(101, "later");
    EXPECT_EQ(c.execute(60, s), 0);
    EXPECT_NE(written(kA, k.state).find("101:later"), std::string::npos);
    EXPECT_EQ(written(kA, k.state).back(), '1');
  }
}

// A merge whose second table refuses its rows (a trigger that raises) is
// one transaction rolled back whole: no state, lineage, row or mark of it
// remains, and the new state's row was never committed while it ran.
TEST_F(WorkerTransactions, AMergeFailingInItsSecondTableLeavesNothing) {
  const int32_t a = 8301, b = 8302;
  make_state(a, true);
  make_state(b, false);
  state_row(kA, b, 70, "b70");
  state_row(kB, b, 70, "b70");
  exec("CREATE FUNCTION " + kOwner +
       ".refuse_merge() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'merge refused; new "
       "state row: %', (SELECT pg_xact_status(s.xmin::text::xid8) FROM vak.states s WHERE s.state_id = "
       "NEW.vak_state_id); END $$");
  exec("CREATE TRIGGER refuse_merge BEFORE INSERT ON " + adds(kB) +
       " FOR EACH ROW WHEN (NEW.vak_state_id <> " + std::to_string(b) + ") EXECUTE FUNCTION " + kOwner +
       ".refuse_merge()");
  const std::string tree =
      "SELECT (SELECT count(*) FROM vak.states) || ' ' || (SELECT count(*) FROM vak.state_lineages) || ' ' "
      "|| "
      "(SELECT count(*) FROM vak.mvtables_modified) || ' ' || (SELECT count(*) FROM " +
      adds(kA) + ") || ' ' || (SELECT count(*) FROM " + kOwner + ".d" + std::to_string(kA) + ")";
  const std::string before = wt::one(tree);

  Client c("vak");
  ASSERT_TRUE(c.ok());
  EXPECT_NE(c.call({112, a, b}), 0);
  std::string why;
  EXPECT_NE(c.connection_error(&why), 0);
  EXPECT_NE(why.find("new state row: in progress"), std::string::npos) << why;
  EXPECT_EQ(wt::one(tree), before);
  exec("DROP TRIGGER refuse_merge ON " + adds(kB));

  // Without the refusal the same merge goes through whole.
  STATE merged{};
  ASSERT_EQ(c.call({112, a, b}), 0);
  ASSERT_EQ(CH_read_state(c.ch(), &merged), 0);
  std::free(merged.lineage);
  EXPECT_EQ(written(kA, merged.state_id), "70:b70 |  | 1");
  EXPECT_EQ(written(kB, merged.state_id), "70:b70 |  | 1");
}

// The first versioned read of the owner's table makes its view and copies
// the table's grants onto it; inside a transaction that commits nothing, so
// the rollback still takes the transaction's earlier write back. Outside
// one the view is made and committed with its grant.
TEST_F(WorkerTransactions, AVersionedReadCommitsNoEarlierWrite) {
  const int32_t state = 8401;
  make_state(state, false);
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  const int32_t writer = c.create_stream(), reader = c.create_stream();
  ASSERT_EQ(c.set_state(writer, state, state, 0), 0);
  ASSERT_EQ(c.set_state(reader, state, state, 0), 0);
  const std::string views = "SELECT count(*) FROM pg_views WHERE schemaname = '" + kOwner +
                            "' AND viewname LIKE '%\\_" + std::to_string(kB) + "'";
  ASSERT_EQ(wt::one(views), "0");

  ASSERT_EQ(c.call({20}), 0);
  ASSERT_EQ(c.set_up(59, writer, kMva, {"objectid", "name"}), 0);
  c.set(110, "in-trans");
  EXPECT_EQ(c.execute(60, writer), 0);
  EXPECT_EQ(c.read_table(reader, kMvb), 0);
  EXPECT_EQ(c.call({22}), 0);
  EXPECT_EQ(written(kA, state), " |  | 0");

  EXPECT_EQ(c.read_table(reader, kMvb), 0);
  EXPECT_EQ(wt::one(views + " AND has_table_privilege('" + kReader +
                    "', quote_ident(schemaname) || '.' || quote_ident(viewname), 'SELECT')"),
            "1");
}

// Buffered inserts whose commit fails at the close's flush (a deferred
// unique key, checked at the commit the commit interval makes there): the
// close answers the failure and no row of them is in the table.
TEST_F(WorkerTransactions, ACloseWhoseFlushFailsAnswersItAndWritesNothing) {
  const std::string table = kOwner + ".keyed";
  exec("CREATE TABLE " + table + " (objectid integer, CONSTRAINT keyed_uk UNIQUE (objectid) DEFERRABLE " +
       "INITIALLY DEFERRED)");
  exec("ALTER TABLE " + table + " OWNER TO " + kOwner);
  exec("INSERT INTO " + table + " VALUES (1)");
  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c.call({37, 3}), 0);  // SetAutoCommit: a commit every third row
  ASSERT_EQ(c.call({20}), 0);
  const int32_t s = c.create_stream();
  ASSERT_EQ(c.set_up(59, s, table, {"objectid"}), 0);
  ASSERT_EQ(c.call({67, s, 1}), 0);
  EXPECT_EQ(c.send_buffer(s, {2, 1}), 0);
  EXPECT_EQ(c.call({46, s, 1}), -51);
  EXPECT_EQ(wt::one("SELECT string_agg(objectid::text, ' ' ORDER BY objectid) FROM " + table), "1");
  c.call({22});
  // The connection goes on.
  EXPECT_GT(c.create_stream(), 0);
}

// A raster column whose last step, the registration of its table, fails
// (a trigger on the registry refuses the row) answers the failure and
// leaves no table, trigger or RASTER_COLUMNS row of it; TableDelete of the
// table then leaves nothing behind.
TEST_F(WorkerTransactions, ARasterColumnWhoseRegistrationFailsIsNotMade) {
  const std::string table = kOwner + ".rastab";
  exec("CREATE TABLE " + table + " (objectid integer, name text)");
  exec("ALTER TABLE " + table + " OWNER TO " + kOwner);
  exec("CREATE FUNCTION public.refuse_registry" + kTag +
       "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'registry refused'; END $$");
  exec("CREATE TRIGGER refuse_registry" + kTag +
       " BEFORE INSERT OR UPDATE ON vak.table_registry FOR EACH ROW WHEN (NEW.table_name = 'rastab') EXECUTE "
       "FUNCTION public.refuse_registry" +
       kTag + "()");
  const std::string left =
      "SELECT (SELECT count(*) FROM vak.raster_columns WHERE table_name = 'rastab') || ' ' || (SELECT "
      "count(*) "
      "FROM pg_tables WHERE schemaname = '" +
      kOwner +
      "' AND tablename LIKE 'vak\\_%') || ' ' || (SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid "
      "= "
      "t.tgrelid WHERE c.relname = 'rastab' AND NOT t.tgisinternal) || ' ' || (SELECT count(*) FROM "
      "vak.table_registry WHERE table_name = 'rastab')";

  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  RASTERCOLUMN column{};
  std::snprintf(column.table_name, sizeof column.table_name, "rastab");
  std::snprintf(column.raster_column, sizeof column.raster_column, "img");
  column.minimum_raster_id = 1;
  c.longs({130});
  EXPECT_EQ(CH_write_rastercolumn(c.ch(), &column), 0);
  EXPECT_NE(c.finish(), 0);
  EXPECT_EQ(wt::one(left), "0 0 0 0");
  exec("DROP TRIGGER refuse_registry" + kTag + " ON vak.table_registry");

  c.longs({25});
  c.text(table);
  c.longs({1});
  EXPECT_EQ(c.finish(), 0);
  EXPECT_EQ(
      wt::one("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner + "' AND tablename = 'rastab'"),
      "0");
  EXPECT_EQ(wt::one(left), "0 0 0 0");
}

// RegistrationCreate of a multiversion table writes the registry row before
// it makes the table's routines: each routine, as it is made, finds the
// registration (an event trigger notes what the registry holds then).
TEST_F(WorkerTransactions, ANewMultiversionRegistrationIsWrittenBeforeItsRoutines) {
  const std::string table = kOwner + ".mvnew";
  exec("CREATE TABLE " + table + " (name text)");
  exec("ALTER TABLE " + table + " OWNER TO " + kOwner);
  exec("CREATE TABLE public.routines_seen" + kTag + " (routine text, registered boolean)");
  exec("GRANT INSERT ON public.routines_seen" + kTag + " TO PUBLIC");
  exec("CREATE FUNCTION public.note_routine" + kTag +
       "() RETURNS event_trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN INSERT INTO "
       "public.routines_seen" +
       kTag +
       " SELECT c.object_identity, EXISTS (SELECT 1 FROM vak.table_registry r WHERE r.table_name = 'mvnew') "
       "FROM pg_event_trigger_ddl_commands() c WHERE c.object_identity LIKE 'vak.%'; END $$");
  exec("CREATE EVENT TRIGGER note_routine" + kTag +
       " ON ddl_command_end WHEN TAG IN ('CREATE FUNCTION') EXECUTE FUNCTION public.note_routine" + kTag +
       "()");

  Client c(kOwner);
  ASSERT_TRUE(c.ok());
  REGISTRATION r{};
  std::memcpy(r.tag, "ReG", 4);
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table.c_str());
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "objectid");
  r.object_flags = 0x1 | 0x2 | 0x8;
  r.minimum_id = 1;
  c.longs({77});
  EXPECT_EQ(CH_write_registration(c.ch(), &r), 0);
  const int32_t rc = c.finish();
  exec("DROP EVENT TRIGGER note_routine" + kTag);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(wt::one("SELECT count(*) FROM public.routines_seen" + kTag), "0");
  EXPECT_EQ(wt::one("SELECT count(*) FROM public.routines_seen" + kTag + " WHERE NOT registered"), "0");
}

}  // namespace
