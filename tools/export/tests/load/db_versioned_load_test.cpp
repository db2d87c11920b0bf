// Versioned loads and raster post-processing against the instance that
// scripts/test serves: versions on open and closed states, the version
// moved after the load, moved meanwhile by a second connection, locked;
// owners compared exactly between two real logins whose names differ only
// in case; band statistics computed through the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "client/connection.h"
#include "client/raster_calls.h"
#include "client/raster_import.h"
#include "client/registration_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "export/errors.h"
#include "export/raster_post.h"
#include "export/target.h"
#include "export/vakxfile.h"
#include "export/version_load.h"
#include "geometry/coordref.h"
#include "served_support.h"
#include "svrsys/status.h"

namespace {

using xtest::Captured;
using xtest::Served;
using xtest::served;

// Exercises versioned loading against a live server: S_vakimp_setupVersion picks the state a load
// writes into, and VKS_vakimp_updateVersionLoad settles the version afterwards. A typical test
// puts a version on an open or closed state, runs the setup, writes a row into the state it
// returned, runs the update, then reads version, state and rows back from the server. The order
// matters because the update takes only the load handle and works from what the setup left there.
// Connection, handle and captured output belong to the fixture and are shared by its helpers. The
// owner test adds database roles made through psql, and the raster test uses the same handle for
// band statistics.
class VersionedLoad : public testing::Test {
 protected:
  // When there is no served instance the skip returns before anything is opened, so c_ and h_ stay
  // null and both lists stay empty; TearDown still runs and has to cope with that.
  void SetUp() override {
    s_ = served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    c_ = connect();
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(VK_vakxfile_create(&h_), 0);
    ASSERT_EQ(VK_vakxfile_set_connection(h_, c_), 0);
    ASSERT_EQ(VK_vakxfile_set_user(h_, "vak"), 0);
    // The handle's messages and the connection's errors go to the same captured file, so a test
    // can compare everything printed with one call to messages_.text().
    ASSERT_EQ(VK_vakxfile_set_output(h_, messages_.fp), 0);
    vakerr_set_output(c_, messages_.fp);
  }
  // The handle goes first, while the connection it was given is still open, and the connection
  // last, because the deletes need it. Version deletes are not checked, since a listed version may
  // not have been made; table deletes must succeed.
  void TearDown() override {
    if (h_ != nullptr) VK_vakxfile_free(h_);
    vakerr_set_output(nullptr, nullptr);
    for (const std::string& v : versions_) VK_version_delete(c_, v.c_str());
    for (const std::string& t : tables_) EXPECT_EQ(VK_table_delete(c_, t.c_str()), 0) << t;
    if (c_ != nullptr) VK_connection_free(c_);
  }
  // A failure is recorded without stopping, because the ASSERT macros only work in functions
  // returning void. Callers therefore check the pointer themselves, and they own the connection;
  // only c_ is freed by TearDown.
  VK_CONNECTION* connect() {
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    EXPECT_EQ(
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c), 0)
        << error.status << " " << error.message;
    return c;
  }
  // A multiversion table of ids whose row ids the server keeps, named for
  // this run and deleted after it.
  std::string table(const char* base) {
    // With process id 4711, "vl_open_rows" becomes "vl_open_rows_4711", so runs at the same time
    // don't share a table. The name is listed before the create, so the cleanup covers a table
    // whose later setup fails.
    const std::string name = std::string(base) + "_" + std::to_string(::getpid());
    tables_.push_back(name);
    COLUMN_DEF columns[2]{};
    std::snprintf(columns[0].name, sizeof columns[0].name, "id");
    columns[0].type = VK_INTEGER;
    columns[0].size = 10;
    std::snprintf(columns[1].name, sizeof columns[1].name, "objectid");
    columns[1].type = VK_INTEGER;
    columns[1].size = 10;
    EXPECT_EQ(VK_table_create(c_, name.c_str(), 2, columns, "DEFAULTS"), 0);
    // The result is ignored because the name may or may not be registered at this point; only the
    // create below has to succeed.
    VK_registration_delete(c_, name.c_str());
    REGISTRATION r{};
    EXPECT_EQ(VK_reginfo_set_table_name(&r, name.c_str()), 0);
    // The server fills objectid, which is why insert() binds the id column alone.
    EXPECT_EQ(VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
    EXPECT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
    EXPECT_EQ(VK_reginfo_set_minimum_id(&r, 1), 0);
    EXPECT_EQ(VK_registration_create(c_, &r), 0);
    return name;
  }
  // A new state, child of the base state, open or closed.
  int32_t state(bool open) {
    STATE s{};
    EXPECT_EQ(VK_state_create(c_, 0, &s), 0);
    // The id is copied out before the state's info is freed. A new state starts open, so closing
    // it is the only extra step.
    const int32_t id = s.state_id;
    VK_state_free_info(&s);
    if (!open) {
      EXPECT_EQ(VK_state_close(c_, id), 0);
    }
    return id;
  }
  // A version "vak.<name>" of the given access on `state`.
  void version(const char* name, int32_t state_id, int32_t access = VK_VERSION_ACCESS_PUBLIC) {
    // The ASSERTs here leave only this helper, not the calling test, which goes on to its own
    // checks.
    const std::string full = std::string("vak.") + name;
    // Version names carry no process id, so one left by an earlier run would make the create fail.
    // The result is ignored, as normally there is nothing to delete.
    VK_version_delete(c_, full.c_str());
    VERSION* v = nullptr;
    ASSERT_EQ(VK_versioninfo_create(&v), 0);
    ASSERT_EQ(VK_versioninfo_set_name(v, full.c_str()), 0);
    ASSERT_EQ(VK_versioninfo_set_access(v, access), 0);
    ASSERT_EQ(VK_versioninfo_set_description(v, "loader test"), 0);
    ASSERT_EQ(VK_versioninfo_set_state_id(v, state_id), 0);
    ASSERT_EQ(VK_version_create(c_, v, VK_VERSION_NAME_KEEP), 0);
    VK_versioninfo_free(v);
    // Reached only when the create succeeded, since a failed ASSERT returns earlier.
    versions_.push_back(full);
  }
  // Asks the server on each call instead of reading the handle, so it also sees a move made by
  // another connection.
  int32_t version_state(const std::string& name) {
    VERSION v{};
    EXPECT_EQ(VK_version_get_info(c_, name.c_str(), &v), 0);
    return v.state_id;
  }
  bool state_open(int32_t id) {
    STATE s{};
    EXPECT_EQ(VK_state_get_info(c_, id, &s), 0);
    // A closing time of zero marks an open state. It is read before the info is freed.
    const bool open = s.closing_time == 0;
    VK_state_free_info(&s);
    return open;
  }
  // One row written into `state` the way the loaders write (its row id
  // drawn for it).
  void insert(const char* table_name, int32_t state_id, int32_t id) {
    VK_STREAM* s = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &s), 0);
    ASSERT_EQ(VK_stream_set_state(s, state_id, -1, 0), 0);
    const char* names[] = {"id"};
    ASSERT_EQ(VK_stream_insert_table(s, table_name, 1, names), 0);
    ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
    // The stream is given the address of the parameter id, so the execute has to happen before
    // this function returns. The extended error is fetched from the stream and printed before the
    // stream is freed.
    const int rc = VK_stream_execute(s);
    VK_ERROR e{};
    if (rc != 0) VK_stream_get_ext_error(s, &e);
    EXPECT_EQ(rc, 0) << e.message << " " << e.message2;
    EXPECT_EQ(VK_stream_free(s), 0);
  }
  // The ids `state` shows.
  std::vector<int32_t> ids(const char* table_name, int32_t state_id) {
    std::vector<int32_t> out;
    VK_STREAM* s = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &s), 0);
    EXPECT_EQ(VK_stream_set_state(s, state_id, -1, 0), 0);
    VK_SQL_CONSTRUCT* sql = nullptr;
    EXPECT_EQ(VK_sql_construct_alloc(1, &sql), 0);
    EXPECT_EQ(VK_sql_construct_set_table(sql, 0, table_name), 0);
    const char* names[] = {"id"};
    EXPECT_EQ(VK_stream_query(s, 1, names, sql), 0);
    EXPECT_EQ(VK_stream_execute(s), 0);
    // Rows come back in fetch order with no sorting. The tests expect at most one row per state,
    // so their comparisons don't depend on the order.
    while (VK_stream_fetch(s) == 0) {
      int32_t v = 0;
      EXPECT_EQ(VK_stream_get_integer(s, 1, &v), 0);
      out.push_back(v);
    }
    VK_sql_construct_free(sql);
    VK_stream_free(s);
    return out;
  }

  Served s_;
  VK_CONNECTION* c_ = nullptr;
  vakxfile* h_ = nullptr;
  Captured messages_;
  // Full names with the owner in front, such as "vak.vl_open", because TearDown passes them to the
  // delete unchanged.
  std::vector<std::string> versions_;
  std::vector<std::string> tables_;
};

TEST_F(VersionedLoad, AnOpenStateIsWrittenAsItIsAndTheVersionStays) {
  const std::string rows = table("vl_open_rows");
  const int32_t open = state(true);
  version("vl_open", open);
  int32_t st = 0, is_new = 0;
  // The bare name is enough: the handle's user is vak, and the full name "vak.vl_open" is expected
  // back in the handle. An open state is returned as it is with is_new 0, so the update has
  // nothing to move.
  ASSERT_EQ(S_vakimp_setupVersion(h_, "vl_open", 3, &st, &is_new), 0);
  EXPECT_EQ(st, open);
  EXPECT_EQ(is_new, 0);
  EXPECT_STREQ(h_->version_full_name, "vak.vl_open");
  insert(rows.c_str(), st, 7);
  ASSERT_EQ(VKS_vakimp_updateVersionLoad(h_), 0);
  EXPECT_EQ(version_state("vak.vl_open"), open);
  EXPECT_TRUE(state_open(open));
  EXPECT_EQ(ids(rows.c_str(), open), std::vector<int32_t>{7});
  EXPECT_EQ(messages_.text(), "");
}

TEST_F(VersionedLoad, AClosedStateGetsAChildTheVersionMovesOnto) {
  const std::string rows = table("vl_closed_rows");
  const int32_t closed = state(false);
  version("vl_closed", closed);
  // The last check of this test expects the line the update prints about the version, so the
  // handle is made verbose for it.
  ASSERT_EQ(VK_vakxfile_set_verbose(h_, 1), 0);
  int32_t st = 0, is_new = 0;
  ASSERT_EQ(S_vakimp_setupVersion(h_, "vl_closed", 1, &st, &is_new), 0);
  EXPECT_EQ(is_new, 1);
  EXPECT_NE(st, closed);
  // The update receives nothing but the handle, so the child's id has to be kept there between the
  // two calls.
  EXPECT_EQ(h_->new_state_id, st);
  EXPECT_TRUE(state_open(st));
  insert(rows.c_str(), st, 8);
  EXPECT_EQ(version_state("vak.vl_closed"), closed);  // not before the load is done
  ASSERT_EQ(VKS_vakimp_updateVersionLoad(h_), 0);
  EXPECT_EQ(version_state("vak.vl_closed"), st);
  // Finishing the load closes the child as well as moving the version, so the next load into this
  // version will need a child of its own.
  EXPECT_FALSE(state_open(st));
  EXPECT_EQ(ids(rows.c_str(), st), std::vector<int32_t>{8});
  // The row belongs to the child alone: the child shows 8, while the parent state still shows
  // nothing.
  EXPECT_EQ(ids(rows.c_str(), closed), std::vector<int32_t>{});
  EXPECT_EQ(messages_.text(), "Update version \"vak.vl_closed\" info.\n");
}

// Delete and update work in an open state as it is; a closed state takes
// no changes, so they open a child state there as the loads do.
TEST_F(VersionedLoad, DeleteAndUpdateOpenAChildStateOnlyOnAClosedOne) {
  const int32_t open = state(true);
  version("vl_keys", open);
  for (const int operation : {5, 6}) {
    // is_new starts at 1 here and at 0 in the second loop, each time the opposite of what is
    // expected, so a setup that left it untouched would fail the check.
    int32_t st = 0, is_new = 1;
    ASSERT_EQ(S_vakimp_setupVersion(h_, "vl_keys", operation, &st, &is_new), 0);
    EXPECT_EQ(st, open);
    EXPECT_EQ(is_new, 0);
    // -1 means that no child state was made, so the update leaves the version where it is.
    EXPECT_EQ(h_->new_state_id, -1);
    EXPECT_EQ(VKS_vakimp_updateVersionLoad(h_), 0);
  }
  EXPECT_EQ(version_state("vak.vl_keys"), open);
  // Closing the state under the version turns the same calls into the other case.
  ASSERT_EQ(VK_state_close(c_, open), 0);
  // Each round's update leaves the version on a child that is closed again, so the next round also
  // starts from a closed state. The version walks down a chain: the original state, then the
  // children made for 5, 6 and 7.
  for (const int operation : {5, 6, 7}) {
    SCOPED_TRACE(operation);
    const int32_t before = version_state("vak.vl_keys");
    int32_t st = 0, is_new = 0;
    ASSERT_EQ(S_vakimp_setupVersion(h_, "vl_keys", operation, &st, &is_new), 0);
    EXPECT_EQ(is_new, 1);
    EXPECT_NE(st, before);
    EXPECT_EQ(h_->new_state_id, st);
    ASSERT_EQ(VKS_vakimp_updateVersionLoad(h_), 0);
    EXPECT_EQ(version_state("vak.vl_keys"), st);
  }
}

TEST_F(VersionedLoad, AVersionMovedMeanwhileLeavesANewVersionOnTheChildState) {
  const std::string rows = table("vl_moved_rows");
  const int32_t closed = state(false);
  version("vl_moved", closed);
  int32_t st = 0, is_new = 0;
  ASSERT_EQ(S_vakimp_setupVersion(h_, "vl_moved", 3, &st, &is_new), 0);
  ASSERT_EQ(is_new, 1);
  insert(rows.c_str(), st, 9);

  // A second connection moves the version during the load.
  VK_CONNECTION* other = connect();
  ASSERT_NE(other, nullptr);
  VERSION theirs{};
  // The version is read again after the setup, through the second connection, because the state
  // change works from a VERSION record.
  ASSERT_EQ(VK_version_get_info(other, "vak.vl_moved", &theirs), 0);
  STATE elsewhere{};
  // This state is made from the same closed parent the load started from, so the version ends up
  // on a different state from the load's child st.
  ASSERT_EQ(VK_state_create(other, closed, &elsewhere), 0);
  ASSERT_EQ(VK_version_change_state(other, &theirs, elsewhere.state_id), 0);

  // The substitute is named after the version and the child state: state 42 gives
  // "vak.vl_moved_42". It is listed for cleanup before the update makes it, so a failed check
  // further down doesn't leave it behind.
  const std::string made = "vak.vl_moved_" + std::to_string(st);
  versions_.push_back(made);
  // The update still returns 0: the other connection's move stands, and the loaded row stays
  // reachable through the substitute version.
  ASSERT_EQ(VKS_vakimp_updateVersionLoad(h_), 0);
  EXPECT_EQ(version_state("vak.vl_moved"), elsewhere.state_id);
  EXPECT_STREQ(h_->version_created, made.c_str());
  VERSION v{};
  ASSERT_EQ(VK_version_get_info(c_, made.c_str(), &v), 0);
  EXPECT_EQ(v.state_id, st);
  int32_t access = -1;
  ASSERT_EQ(VK_versioninfo_get_access(&v, &access), 0);
  // The substitute is protected although the version it stands in for was made public.
  EXPECT_EQ(access, VK_VERSION_ACCESS_PROTECTED);
  char description[64];
  ASSERT_EQ(VK_versioninfo_get_description(&v, description), 0);
  EXPECT_STREQ(description, "Created by vakload");
  EXPECT_FALSE(state_open(st));
  EXPECT_EQ(ids(rows.c_str(), st), std::vector<int32_t>{9});
  // The output must name the version that could not be updated, the status code and the name to
  // use instead. Only parts are searched for, as other text may stand around them.
  const std::string text = messages_.text();
  EXPECT_NE(text.find("Unable to update version \"vak.vl_moved\" info."), std::string::npos) << text;
  EXPECT_NE(text.find("VAK Code (-174)"), std::string::npos) << text;
  EXPECT_NE(text.find("  Use version name \"" + made + "\" instead.\n"), std::string::npos) << text;
  // Kept until now because its state id is compared above.
  VK_state_free_info(&elsewhere);
  VK_connection_free(other);
}

TEST_F(VersionedLoad, LocksAndMissingVersionsAreRefused) {
  const int32_t open = state(true);
  version("vl_locked", open);
  VK_CONNECTION* other = connect();
  ASSERT_NE(other, nullptr);
  // A shared lock held by another connection is already enough to refuse operation 3.
  ASSERT_EQ(VK_version_lock(other, "vak.vl_locked", VK_VERSION_LOCK_SHARED), 0);
  int32_t st = 0, is_new = 0;
  EXPECT_EQ(S_vakimp_setupVersion(h_, "vl_locked", 3, &st, &is_new), vak::VK_NO_PERMISSIONS);
  // Reading (delete and update) takes no lock of its own.
  EXPECT_EQ(S_vakimp_setupVersion(h_, "vl_locked", 5, &st, &is_new), 0);
  EXPECT_EQ(st, open);
  ASSERT_EQ(VK_version_unlock(other, "vak.vl_locked"), 0);
  // The same call succeeds once the lock is gone, which shows that the lock alone caused the
  // refusal.
  EXPECT_EQ(S_vakimp_setupVersion(h_, "vl_locked", 3, &st, &is_new), 0);
  VK_connection_free(other);

  EXPECT_EQ(S_vakimp_setupVersion(h_, "vl_no_such_version", 3, &st, &is_new), vak::VK_VERSION_NOEXIST);
  // st still held the open state's id from the call before, so -1 proves that the failed setup
  // resets it and leaves no usable state behind.
  EXPECT_EQ(st, -1);
  EXPECT_EQ(S_vakimp_setupVersion(h_, "", 3, &st, &is_new), vak::VK_INVALID_PARAM_VALUE);
  // A state that is not the user's.
  ASSERT_EQ(VK_vakxfile_set_user(h_, "somebody"), 0);
  // The connection is still vak's login; only the user name on the handle has changed.
  EXPECT_EQ(S_vakimp_setupVersion(h_, "vl_locked", 3, &st, &is_new), vak::VK_NO_PERMISSIONS);
}

// A database login of the served instance's cluster, made through psql as
// the administrator vak (who may create roles): a login role granted to vak
// as the server's users are, with a schema of its own when `schema` is set,
// then `grants` run. Dropped with everything it owns when the object goes.
class Login {
 public:
  // `quoted` is the role's name as SQL spells it ("Name" keeps its case).
  Login(std::string name, std::string quoted, bool schema, const std::string& grants = "")
      : name_(std::move(name)), quoted_(std::move(quoted)) {
    const char* passfile = std::getenv("VAK_TEST_INSTANCE_PGPASSFILE");
    // Without a password file psql_ stays empty, so sql() returns false, nothing is created and
    // made() reports false.
    if (passfile == nullptr) return;
    std::ifstream pass(passfile);
    for (std::string line; std::getline(pass, line);) {
      std::vector<std::string> f;
      std::stringstream in(line);
      for (std::string part; std::getline(in, part, ':');) f.push_back(part);
      // A password file line reads host:port:database:user:password, so f[3] is the user. The
      // first line for vak is taken.
      if (f.size() < 5 || f[3] != "vak") continue;
      std::string database = f[2];
      // A "*" matches any database in a password file but is no name to connect to, so the real
      // one is read from the file "database" in the same directory, with "vak" as the fallback.
      if (database == "*") {
        std::ifstream named(std::filesystem::path(passfile).parent_path() / "database");
        if (!(named >> database)) database = "vak";
      }
      // ON_ERROR_STOP makes psql exit with a non-zero status when a statement fails, which sql()
      // relies on to tell failure from success. -X keeps a personal psqlrc from changing the
      // session.
      psql_ = "PGPASSFILE='" + std::string(passfile) +
              "' PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 -h '" + f[0] +
              "' -p " + f[1] + " -d '" + database + "' -U vak >/dev/null";
      break;
    }
    // Process ids get reused, so a role of this name may remain from an earlier run and would make
    // CREATE ROLE fail.
    drop();
    // The role must exist before it can be granted, and vak needs membership in it to create a
    // schema it owns. The extra grants come last so that they can name all of this.
    made_ =
        sql("CREATE ROLE " + quoted_ + " LOGIN PASSWORD '" + password_ + "'; GRANT " + quoted_ + " TO vak;" +
            (schema ? " CREATE SCHEMA " + quoted_ + " AUTHORIZATION " + quoted_ + ";" : "") + grants);
  }
  // The destructor drops the role, so a copy going out of scope would remove it while the other
  // object still uses it.
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  ~Login() { drop(); }
  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }

 private:
  // The statements go to psql through its standard input. pclose waits for psql to end, so their
  // effect is in place when this returns true.
  bool sql(const std::string& text) const {
    if (psql_.empty()) return false;
    FILE* p = ::popen(psql_.c_str(), "w");
    if (p == nullptr) return false;
    std::fputs(text.c_str(), p);
    return ::pclose(p) == 0;
  }
  // DROP ROLE refuses a role that still owns objects, so those go first. DROP OWNED fails for a
  // missing role, hence the lookup, which compares name_ as a plain string with exact case, while
  // quoted_ is the form used as an identifier.
  void drop() const {
    sql("DO $$ BEGIN IF EXISTS (SELECT FROM pg_roles WHERE rolname = '" + name_ +
        "') THEN EXECUTE 'DROP OWNED BY " + quoted_ + " CASCADE'; END IF; END $$; DROP ROLE IF EXISTS " +
        quoted_ + ";");
  }
  std::string name_, quoted_, psql_;
  std::string password_ = "owner-case-pw-" + std::to_string(::getpid());
  bool made_ = false;
};

// The server compares owners exactly: a login whose name differs from a
// version's or state's owner only in case is another user. A protected
// version is written by its owner alone, and a state (under a public
// version too) by its owner alone; the owner himself is let through.
// (The server keeps a user's own tables in the schema of the folded name:
// the two logins share the lower-case one's, whose first login makes them.)
TEST_F(VersionedLoad, OwnersCompareExactlyAcrossLoginsDifferingOnlyInCase) {
  const std::string tag = std::to_string(::getpid());
  // With process id 4711 the roles are vkcase4711 and "Vkcase4711"; without the quotes the second
  // would fold to the first. The lower-case login is declared first because the other's grant
  // names its schema, and is destroyed last for the same reason.
  const Login other("vkcase" + tag, "vkcase" + tag, true);
  const std::string mixed = "\"Vkcase" + tag + "\"";
  const Login owner("Vkcase" + tag, mixed, false,
                    " GRANT USAGE ON SCHEMA vkcase" + tag + " TO " + mixed + ";");
  ASSERT_TRUE(owner.made());
  ASSERT_TRUE(other.made());
  auto login = [&](const Login& l) {
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    EXPECT_EQ(VK_connection_create("127.0.0.1", s_.service.c_str(), "", l.name().c_str(),
                                   l.password().c_str(), &error, &c),
              0)
        << l.name() << ": " << error.status << " " << error.message << " " << error.message2;
    return c;
  };
  // The lower-case user has to connect first: that login makes the tables in the shared schema, on
  // which the other role was only granted USAGE.
  VK_CONNECTION* theirs = login(other);
  VK_CONNECTION* mine = login(owner);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);

  // The owner's open state, under a protected and a public version.
  STATE made{};
  ASSERT_EQ(VK_state_create(mine, 0, &made), 0);
  const int32_t open = made.state_id;
  VK_state_free_info(&made);
  std::vector<std::string> names;
  for (const auto& [name, access] : {std::pair{"vl_case_protected", VK_VERSION_ACCESS_PROTECTED},
                                     std::pair{"vl_case_public", VK_VERSION_ACCESS_PUBLIC}}) {
    // The owner part keeps its case, as in "Vkcase4711.vl_case_public". These versions are not put
    // into versions_, because the owner's own connection deletes them below.
    const std::string full = owner.name() + "." + name;
    VERSION* v = nullptr;
    ASSERT_EQ(VK_versioninfo_create(&v), 0);
    ASSERT_EQ(VK_versioninfo_set_name(v, full.c_str()), 0);
    ASSERT_EQ(VK_versioninfo_set_access(v, access), 0);
    ASSERT_EQ(VK_versioninfo_set_state_id(v, open), 0);
    ASSERT_EQ(VK_version_create(mine, v, VK_VERSION_NAME_KEEP), 0) << full;
    VK_versioninfo_free(v);
    names.push_back(full);
  }

  struct Case {
    VK_CONNECTION* c;
    const Login* user;
    std::string version;
    int status;
  };
  const Case cases[] = {
      {mine, &owner, names[0], 0},
      {mine, &owner, names[1], 0},
      {theirs, &other, names[0], vak::VK_NO_PERMISSIONS},  // a protected version not his
      {theirs, &other, names[1], vak::VK_NO_PERMISSIONS},  // public, but the state is not his
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user->name() + " into " + c.version);
    // Each case needs its own handle, since connection and user differ from those of h_. It is
    // freed before the connection it uses.
    vakxfile* h = nullptr;
    ASSERT_EQ(VK_vakxfile_create(&h), 0);
    ASSERT_EQ(VK_vakxfile_set_connection(h, c.c), 0);
    ASSERT_EQ(VK_vakxfile_set_user(h, c.user->name().c_str()), 0);
    ASSERT_EQ(VK_vakxfile_set_output(h, messages_.fp), 0);
    int32_t st = -1, is_new = 0;
    EXPECT_EQ(S_vakimp_setupVersion(h, c.version.c_str(), 3, &st, &is_new), c.status);
    if (c.status == 0) {
      EXPECT_EQ(st, open);
      EXPECT_EQ(is_new, 0);
    }
    VK_vakxfile_free(h);
  }

  // The versions go before the state they stand on. Both connections are closed before the Login
  // objects leave scope and drop their roles.
  for (const std::string& v : names) EXPECT_EQ(VK_version_delete(mine, v.c_str()), 0) << v;
  EXPECT_EQ(VK_state_delete(mine, open), 0);
  VK_connection_free(theirs);
  VK_connection_free(mine);
}

// The tiles of a one-band 8-bit raster of 2 x 1 tiles of 16 x 16 pixels.
struct Tiles {
  // One byte per pixel, 16 x 16 = 256 per tile. The left tile is filled with 5 and the right one
  // with 15, so the band isn't uniform.
  std::vector<unsigned char> left = std::vector<unsigned char>(256, 5);
  std::vector<unsigned char> right = std::vector<unsigned char>(256, 15);
  // The tiles point into the two vectors above, so those must be declared first, and a copied
  // Tiles would still point at the original's pixels.
  std::vector<RASTILE> row{RASTILE{1, 64 << 16, 0, 0, 0, left.data(), 256, 256},
                           RASTILE{1, 64 << 16, 0, 1, 0, right.data(), 256, 256}};
  bool sent = false;
  // The handle is the Tiles object registered with the callback. The first call hands over both
  // tiles, and later calls give null and a count of 0 to say there are no more.
  static int call(void* handle, RASTILE** tiles, int32_t* count) {
    auto* t = static_cast<Tiles*>(handle);
    *tiles = t->sent ? nullptr : t->row.data();
    *count = t->sent ? 0 : 2;
    t->sent = true;
    return 0;
  }
};

TEST_F(VersionedLoad, RasterPostProcessingHasTheServerComputeBandStatistics) {
  // The table name is fixed, so one left by an earlier run is removed first. It isn't in tables_,
  // so the test deletes it itself at the end.
  VK_table_delete(c_, "vl_raster");
  COLUMN_DEF id{};
  std::snprintf(id.name, sizeof id.name, "id");
  id.type = VK_INTEGER;
  id.size = 10;
  ASSERT_EQ(VK_table_create(c_, "vl_raster", 1, &id, "DEFAULTS"), 0);
  RASTERCOLUMN* rc = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&rc), 0);
  ASSERT_EQ(VK_rascolinfo_set_raster_column(rc, "vl_raster", "img"), 0);
  ASSERT_EQ(FgCoordRefSetXY(rc->coordref, 0, 0, 1000), 0);
  ASSERT_EQ(VK_rastercolumn_create(c_, rc), 0);
  RASTERCOLUMN column{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, "vl_raster", "img", &column), 0);

  RASTERATTR a{};
  a.tile_width = a.tile_height = 16;
  // 32 x 16 pixels make exactly the two 16 x 16 tiles. The extent counts from 0 and includes its
  // last pixel, hence 31 and 15.
  a.band_width = 32;
  a.band_height = 16;
  a.band_count = 1;
  a.pixel_type = 64;
  a.extent = VK_ENVELOPE{0, 0, 31, 15};
  Tiles tiles;
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "img"};
  ASSERT_EQ(VK_stream_insert_table(s, "vl_raster", 2, names), 0);
  int32_t row = 1;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &row, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &a, nullptr), 0);
  ASSERT_EQ(VKS_rasterattr_set_import_mode(&a, 1), 0);
  // Import mode and callback are set after the bind but before the execute, which is where the
  // tiles are asked for.
  ASSERT_EQ(VK_rasterattr_set_callback(&a, &Tiles::call, &tiles), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  int32_t raster_id = 0;
  ASSERT_EQ(VK_stream_last_inserted_raster_id(s, &raster_id), 0);
  VK_rasterattr_clear_import(&a);
  ASSERT_EQ(VK_stream_free(s), 0);

  RASTERBAND* bands = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_raster_get_bands(c_, column.rastercolumn_id, raster_id, &bands, &count), 0);
  ASSERT_EQ(count, 1);
  // The band id is copied because the list is freed on the next line.
  const int32_t band_id = bands[0].rasterband_id;
  VK_rasterband_free_info_list(bands, count);
  unsigned char* bytes = nullptr;
  int32_t size = 0;
  // No statistics may exist yet; otherwise finding some later would not show that the
  // post-processing produced them.
  EXPECT_NE(VK_rasterband_get_statistics(c_, column.rastercolumn_id, band_id, &bytes, &size), 0);
  std::free(bytes);
  bytes = nullptr;

  EXPECT_EQ(S_vakimp_rasterPostProcess(h_, &column, raster_id), 0);
  ASSERT_EQ(VK_rasterband_get_statistics(c_, column.rastercolumn_id, band_id, &bytes, &size), 0);
  // Only the presence of statistics is checked, not their values.
  EXPECT_GT(size, 0);
  std::free(bytes);
  EXPECT_EQ(messages_.text(), "");

  // A raster that is not there: reported, and the load goes on.
  EXPECT_EQ(S_vakimp_rasterPostProcess(h_, &column, raster_id + 1000), 0);
  // The return value is 0 here as in the good case, so the message is the only sign that the
  // raster wasn't found.
  EXPECT_NE(messages_.text().find("Error in getting raster info by ID."), std::string::npos)
      << messages_.text();

  VK_rastercolumn_free_info(&column);
  VK_rascolinfo_free(rc);
  VK_table_delete(c_, "vl_raster");
}

}  // namespace
