// Multiversion tables of an owner who has no rights on the system's schema,
// and their editable views kept in step with the table, through real
// workers: the state routines made and dropped for that owner only; the
// view made again after a column is added or dropped, after a layer adds
// its columns and after a rename, each time with an insert through the
// view; the view, its trigger functions and the versioned tables gone when
// multiversion is switched off (the row-id sequence too); a switch refused
// while a stream of the same worker uses the table; the view's row ids from
// the top of the range down, refusals of ids the view may not give, and the
// library's ranges stopping below the view's.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dbcatalog/editable_views.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace {

namespace wt = vak::worker_test;

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "evowner" + kTag;
const std::string kOther = "evother" + kTag;
const std::string kPassword = "editable-view-pw";
constexpr int kReservedIds = 10;

std::unique_ptr<vak::testing::OdbcSession> connect_as(const std::string& user, const std::string& password,
                                                      const std::string& db) {
  const auto facts = vak::testing::pg_facts();
  if (!facts) return nullptr;
  auto s = std::make_unique<vak::testing::OdbcSession>();
  if (!s->connect(vak::testing::odbc_connection_string(*facts, user, password, db))) return nullptr;
  return s;
}

std::unique_ptr<vak::testing::OdbcSession> connect_as_superuser(const std::string& db) {
  const auto facts = vak::testing::pg_facts();
  if (!facts) return nullptr;
  return connect_as(facts->superuser, vak::testing::pg_password(*facts, facts->superuser), db);
}

vak::testing::OdbcSession* su() {
  static std::unique_ptr<vak::testing::OdbcSession> session = connect_as_superuser(wt::database());
  return session.get();
}

// The owner gets a schema of its own and nothing on schema vak beyond what
// every user has.
std::string fixture_status() {
  static const std::string status = [] {
    auto admin = connect_as_superuser("");
    if (!admin || su() == nullptr) return std::string("superuser connection");
    for (const std::string& u : {kOwner, kOther}) {
      admin->exec("DROP ROLE IF EXISTS " + u);
      if (!admin->exec("CREATE ROLE " + u + " LOGIN PASSWORD '" + kPassword + "'")) return admin->error();
      if (!su()->exec("CREATE SCHEMA " + u + " AUTHORIZATION " + u)) return su()->error();
    }
    // Other tests of this program write layers and registrations with
    // fixed low ids straight into the system tables and the segment: the
    // pools keep those ids away from these.
    for (int selector : {SM_INFO_NEW_LAYER_ID, SM_INFO_NEW_REGISTRATION_ID}) {
      for (int id = SM_shared_info(wt::segment(), selector); id > 0;
           id = SM_shared_info(wt::segment(), selector)) {
        if (id <= kReservedIds) continue;
        if (selector == SM_INFO_NEW_LAYER_ID) SM_return_layer_id(wt::segment(), id);
        if (selector == SM_INFO_NEW_REGISTRATION_ID) SM_return_registration_id(wt::segment(), id);
        break;
      }
    }
    // The editable views' lineage test comes with the stored routines: no
    // one makes it here.
    return std::string();
  }();
  return status;
}

std::string text(const std::string& query) {
  const auto value = su()->scalar(query);
  return value ? *value : "<none>";
}
int number(const std::string& query) { return std::atoi(text(query).c_str()); }

class EditableViews : public ::testing::Test {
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
  o.password = kPassword;
  auto w = wt::start(o);
  if (!w || !w->answered() || w->reply().status != 0 || !w->ready()) return nullptr;
  return w;
}

int32_t read_long(wt::Worker& w) {
  int32_t v = -12345;
  EXPECT_EQ(CH_read_long(w.channel(), &v), 0);
  return v;
}

void send(wt::Worker& w, int32_t code, std::initializer_list<const char*> texts = {}) {
  EXPECT_EQ(CH_write_long(w.channel(), code), 0);
  for (const char* t : texts) EXPECT_EQ(CH_write_string(w.channel(), t), 0);
}

int32_t finish(wt::Worker& w) {
  EXPECT_EQ(CH_flush(w.channel()), 0);
  return read_long(w);
}

void owner_table(const std::string& name, const std::string& columns) {
  ASSERT_TRUE(su()->exec("CREATE TABLE " + kOwner + "." + name + " (" + columns + ")")) << su()->error();
  ASSERT_TRUE(su()->exec("ALTER TABLE " + kOwner + "." + name + " OWNER TO " + kOwner)) << su()->error();
}

// The worker's last error record, as text.
std::string last_error(wt::Worker& w) {
  send(w, 0);
  const int32_t code = finish(w);
  int32_t native = 0;
  char message[1024] = "", more[1024] = "";
  if (code != 0) {
    CH_read_long(w.channel(), &native);
    CH_read_string(w.channel(), message, sizeof message);
    CH_read_string(w.channel(), more, sizeof more);
  }
  return std::to_string(code) + " " + std::to_string(native) + " " + message + " " + more;
}

int32_t by_name(wt::Worker& w, const std::string& table, REGISTRATION* out) {
  send(w, 80, {table.c_str()});
  const int32_t rc = finish(w);
  if (rc == 0) {
    EXPECT_EQ(CH_read_registration(w.channel(), out), 0);
  }
  return rc;
}

int32_t register_table(wt::Worker& w, const std::string& table, int32_t flags) {
  REGISTRATION r{};
  std::memcpy(r.tag, "ReG", 4);
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table.c_str());
  std::strcpy(r.rowid_column, "objectid");
  r.object_flags = flags;
  r.minimum_id = 1;
  send(w, 77);
  EXPECT_EQ(CH_write_registration(w.channel(), &r), 0);
  return finish(w);
}

// RegistrationAlter with the stored record's object flags replaced.
int32_t alter_flags(wt::Worker& w, const std::string& table, int32_t flags) {
  REGISTRATION r{};
  if (const int32_t rc = by_name(w, table, &r); rc != 0) return rc;
  r.object_flags = flags;
  send(w, 76);
  EXPECT_EQ(CH_write_registration(w.channel(), &r), 0);
  return finish(w);
}

int32_t column_change(wt::Worker& w, int32_t code, const std::string& table, const char* column) {
  send(w, code, {table.c_str()});
  if (code == 89) {
    EXPECT_EQ(CH_write_string(w.channel(), column), 0);
  } else {
    COLUMN_DEF def{};
    std::snprintf(def.name, sizeof def.name, "%s", column);
    def.type = VK_INTEGER;
    def.size = 10;
    def.nulls_allowed = 1;
    EXPECT_EQ(CH_write_column_def(w.channel(), 1, &def), 0);
  }
  return finish(w);
}

// TableDelete: the table, its registration and layer go, and their ids
// return to the pools (other tests of this program write fixed ids).
int32_t drop_table(wt::Worker& w, const std::string& table) {
  send(w, 25, {table.c_str()});
  EXPECT_EQ(CH_write_long(w.channel(), 1), 0);
  return finish(w);
}

int32_t create_layer(wt::Worker& w, const std::string& table) {
  LAYER layer{};
  FgCoordRefCreate(&layer.coordref);
  FgCoordRefSetXY(layer.coordref, 0, 0, 1000);
  std::snprintf(layer.table_name, sizeof layer.table_name, "%s", table.c_str());
  std::strcpy(layer.spatial_column, "shape");
  layer.layer_flags = 0x4 | 0x40000;
  layer.minimum_id = 1;
  layer.extent = VK_ENVELOPE{10, 10, 0, 0};
  send(w, 3);
  EXPECT_EQ(CH_write_layer(w.channel(), &layer), 0);
  EXPECT_EQ(CH_write_long(w.channel(), 0), 0);
  EXPECT_EQ(CH_write_long(w.channel(), 0), 0);
  const int32_t rc = finish(w);
  FgCoordRefFree(layer.coordref);
  return rc;
}

// The owner's per-registration routines in schema vak, each the
// administrator's.
std::string routines(int32_t id) {
  return text(
      "SELECT count(*) || ' ' || count(*) FILTER (WHERE pg_get_userbyid(p.proowner) = 'vak') FROM pg_proc "
      "p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'vak' AND p.proname ~ '_(get|set)" +
      std::to_string(id) + "$'");
}

std::string tables(int32_t id) {
  const std::string n = std::to_string(id);
  return text("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner + "' AND tablename IN ('a" + n +
              "', 'd" + n + "')");
}

std::string view_columns(const std::string& view) {
  return text(
      "SELECT coalesce(string_agg(column_name, ' ' ORDER BY ordinal_position), '-') FROM "
      "information_schema.columns WHERE table_schema = '" +
      kOwner + "' AND table_name = '" + view + "'");
}

// The editable view's row-id sequence of a registration: "increment
// minimum maximum cycles", or "-" when there is none; with " ids" behind
// while its table of given ids exists.
std::string sequence_of(int32_t id) {
  return text(
      "SELECT coalesce((SELECT increment_by || ' ' || min_value || ' ' || max_value || ' ' || cycle "
      "FROM pg_sequences WHERE schemaname = '" +
      kOwner + "' AND sequencename = 'r" + std::to_string(id) + "'), '-') || CASE WHEN to_regclass('" +
      kOwner + ".r" + std::to_string(id) + "_ids') IS NULL THEN '' ELSE ' ids' END");
}
const char* const kDownward = "-1 2136997887 2147483647 false ids";

// An insert through the view by the owner, in the base state.
std::string insert_through(const std::string& view, const std::string& columns, const std::string& values) {
  if (!su()->exec("SET ROLE " + kOwner)) return su()->error();
  const bool inserted =
      su()->exec("INSERT INTO " + kOwner + "." + view + " (" + columns + ") VALUES (" + values + ")");
  const std::string error = inserted ? std::string() : su()->error();
  su()->exec("RESET ROLE");
  return error;
}

// An UPDATE through the view as the owner: "" or the refusal.
std::string update_through(const std::string& view, const std::string& sets, const std::string& where) {
  if (!su()->exec("SET ROLE " + kOwner)) return su()->error();
  const bool updated = su()->exec("UPDATE " + kOwner + "." + view + " SET " + sets + " WHERE " + where);
  const std::string error = updated ? std::string() : su()->error();
  su()->exec("RESET ROLE");
  return error;
}

TEST_F(EditableViews, AnOwnerWithoutRightsOnTheSystemSchemaSwitchesMultiversion) {
  owner_table("wells", "objectid integer NOT NULL, name varchar(20)");
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(number("SELECT count(*) FROM pg_namespace WHERE nspname = 'vak' AND has_schema_privilege('" +
                   kOwner + "', oid, 'CREATE')"),
            0);

  ASSERT_EQ(register_table(*owner, "wells", 0x1 | 0x2), 0) << last_error(*owner);
  REGISTRATION r{};
  ASSERT_EQ(by_name(*owner, "wells", &r), 0);
  const int32_t id = r.registration_id;

  // A stream of the same worker on the table refuses the switch (-329)
  // and leaves the table as it was; closed, the switch passes.
  send(*owner, 44);
  const int32_t stream = finish(*owner);
  for (int i = 0; i < 4; ++i) read_long(*owner);
  ASSERT_GT(stream, 0);
  send(*owner, 59);
  EXPECT_EQ(CH_write_long(owner->channel(), stream), 0);
  EXPECT_EQ(CH_write_string(owner->channel(), "wells"), 0);
  EXPECT_EQ(CH_write_short(owner->channel(), 1), 0);
  EXPECT_EQ(CH_write_string(owner->channel(), "name"), 0);
  ASSERT_EQ(finish(*owner), 0) << last_error(*owner);
  EXPECT_EQ(read_long(*owner), id);
  int16_t count = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(CH_read_column_def(owner->channel(), &count, &defs), 0);
  std::free(defs);
  EXPECT_EQ(alter_flags(*owner, "wells", 0x1 | 0x2 | 0x8), -329);
  EXPECT_EQ(routines(id), "0 0");
  EXPECT_EQ(tables(id), "0");
  send(*owner, 46);
  EXPECT_EQ(CH_write_long(owner->channel(), stream), 0);
  EXPECT_EQ(CH_write_long(owner->channel(), 0), 0);
  EXPECT_EQ(finish(*owner), 0);

  // On through RegistrationAlter: the routines are the administrator's.
  ASSERT_EQ(alter_flags(*owner, "wells", 0x1 | 0x2 | 0x8), 0) << last_error(*owner);
  EXPECT_EQ(routines(id), "7 7");
  EXPECT_EQ(tables(id), "2");

  // Another user reaches the administrator's routine directly and is
  // refused, for this registration and for an id no registration holds.
  auto other = connect_as(kOther, kPassword, wt::database());
  ASSERT_TRUE(other);
  struct {
    int32_t id;
    int32_t make;
  } const refused[] = {{id, 0}, {id, 1}, {id + 100000, 1}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.id);
    const auto answer = other->scalar("SELECT vak.registration_state_routines(" + std::to_string(c.id) +
                                      ", " + std::to_string(c.make) + ")");
    EXPECT_EQ(answer.value_or("<none>"), "-20025") << other->error();
  }
  EXPECT_EQ(routines(id), "7 7");
  EXPECT_EQ(routines(id + 100000), "0 0");

  // Off again: the owner's routines go.
  ASSERT_EQ(alter_flags(*owner, "wells", 0x1 | 0x2), 0) << last_error(*owner);
  EXPECT_EQ(routines(id), "0 0");
  EXPECT_EQ(tables(id), "0");
  EXPECT_EQ(drop_table(*owner, "wells"), 0);
}

TEST_F(EditableViews, TheViewFollowsItsTable) {
  owner_table("parcels", "objectid integer NOT NULL, name varchar(20)");
  ASSERT_TRUE(su()->exec("INSERT INTO " + kOwner + ".parcels VALUES (1, 'one'), (2, 'two')"));
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(register_table(*owner, "parcels", 0x1 | 0x2 | 0x8), 0) << last_error(*owner);
  send(*owner, 181, {"parcels", "parcels_ev"});
  ASSERT_EQ(finish(*owner), 0);
  REGISTRATION r{};
  ASSERT_EQ(by_name(*owner, "parcels", &r), 0);
  const std::string adds = kOwner + ".a" + std::to_string(r.registration_id);
  EXPECT_EQ(view_columns("parcels_ev"), "objectid name vak_state_id");

  // Each change, then the view's columns and an insert through it that
  // reaches the adds table with every value given.
  struct Step {
    const char* what;
    std::function<int32_t()> change;
    const char* columns;  // how the view's column list starts
    const char* insert_columns;
    const char* insert_values;
    const char* check;  // a condition on the adds row of the insert
  };
  const Step steps[] = {
      {"column added", [&] { return column_change(*owner, 88, "parcels", "zone"); },
       "objectid name vak_state_id zone ", "objectid, name, zone", "2147000011, 'eleven', 5",
       "objectid = 2147000011 AND name = 'eleven' AND zone = 5"},
      {"column dropped", [&] { return column_change(*owner, 89, "parcels", "name"); },
       "objectid vak_state_id zone ", "objectid, zone", "2147000012, 6",
       "objectid = 2147000012 AND zone = 6"},
      {"layer made",
       [&] {
         const int32_t rc = create_layer(*owner, "parcels");
         return rc == -1012 ? 0 : rc;
       },
       "objectid vak_state_id zone shape ", "objectid, zone", "2147000013, 7",
       "objectid = 2147000013 AND zone = 7 AND shape IS NULL"},
      {"table renamed",
       [&] {
         send(*owner, 87, {"parcels", "lots"});
         return finish(*owner);
       },
       "objectid vak_state_id zone shape ", "zone", "8", "zone = 8 AND objectid IS NOT NULL"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.change(), 0) << last_error(*owner);
    const std::string columns = view_columns("parcels_ev") + " ";
    EXPECT_EQ(columns.rfind(s.columns, 0), 0u) << columns;
    EXPECT_EQ(insert_through("parcels_ev", s.insert_columns, s.insert_values), "");
    EXPECT_EQ(number("SELECT count(*) FROM " + adds + " WHERE vak_state_id = 0 AND " + s.check), 1);
  }
  // A row's companion value (the view does not show the column) stays
  // through an update of its other columns through the view, and goes
  // when its geometry is written again there (what a program that does not
  // know the column does), so the row reads as its geometry.
  const std::string companion =
      "SELECT coalesce(encode(shape_vkx, 'hex'), 'null') FROM " + adds + " WHERE objectid = 2147000013";
  ASSERT_TRUE(su()->exec("UPDATE " + adds +
                         " SET shape = 'MULTILINESTRING((0 0,1 1))', shape_vkx = '\\x0102' WHERE objectid = "
                         "2147000013"))
      << su()->error();
  EXPECT_EQ(text(companion), "0102");
  EXPECT_EQ(update_through("parcels_ev", "zone = 9", "objectid = 2147000013"), "");
  EXPECT_EQ(text(companion), "0102");
  EXPECT_EQ(update_through("parcels_ev", "shape = 'MULTILINESTRING((0 0,2 2))'", "objectid = 2147000013"),
            "");
  EXPECT_EQ(text(companion), "null");
  // The view reads the renamed table's rows and its own.
  EXPECT_EQ(number("SELECT count(*) FROM " + kOwner + ".parcels_ev"), 6);
  EXPECT_EQ(
      number("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner + "' AND tablename = 'lots'"), 1);

  // Multiversion off: the view, its trigger functions and the versioned
  // tables go, and the registration forgets the view; the row-id sequence
  // stays for the row-id column's default.
  ASSERT_EQ(by_name(*owner, "lots", &r), 0);
  EXPECT_EQ(sequence_of(r.registration_id), kDownward);
  ASSERT_EQ(alter_flags(*owner, "lots", r.object_flags & ~0x8), 0);
  EXPECT_EQ(view_columns("parcels_ev"), "-");
  EXPECT_EQ(sequence_of(r.registration_id), kDownward);
  EXPECT_EQ(number("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE "
                   "n.nspname = '" +
                   kOwner + "' AND p.proname LIKE 'v" + std::to_string(r.registration_id) + "\\_%'"),
            0);
  EXPECT_EQ(tables(r.registration_id), "0");
  ASSERT_EQ(by_name(*owner, "lots", &r), 0);
  EXPECT_STREQ(r.mv_view_name, "");
  EXPECT_EQ(drop_table(*owner, "lots"), 0) << last_error(*owner);
}

TEST_F(EditableViews, DeletingATableTakesItsViewAlong) {
  owner_table("ponds", "objectid integer NOT NULL, name varchar(20)");
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(register_table(*owner, "ponds", 0x1 | 0x2 | 0x8), 0) << last_error(*owner);
  send(*owner, 181, {"ponds", "ponds_ev"});
  ASSERT_EQ(finish(*owner), 0);
  REGISTRATION r{};
  ASSERT_EQ(by_name(*owner, "ponds", &r), 0);
  EXPECT_EQ(sequence_of(r.registration_id), kDownward);
  ASSERT_EQ(drop_table(*owner, "ponds"), 0) << last_error(*owner);
  EXPECT_EQ(view_columns("ponds_ev"), "-");
  EXPECT_EQ(sequence_of(r.registration_id), "-");
  EXPECT_EQ(
      number("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner + "' AND tablename = 'ponds'"),
      0);
  EXPECT_EQ(tables(r.registration_id), "0");
  EXPECT_EQ(routines(r.registration_id), "0 0");
  EXPECT_EQ(number("SELECT count(*) FROM vak.table_registry WHERE registration_id = " +
                   std::to_string(r.registration_id)),
            0);
}

// The view's new rows take ids from the top of the row-id range down, never
// one a row holds; a given id below the view's range or taken, and an
// insert after the range is used up, are refused with a message naming the
// view. The worker's ranges for the client library stop below the view's.
TEST_F(EditableViews, NewRowsThroughTheViewTakeIdsNoOtherRowHolds) {
  owner_table("lakes", "objectid integer NOT NULL, name varchar(20)");
  // A row of an earlier release holds an id just above the view's floor.
  ASSERT_TRUE(su()->exec("INSERT INTO " + kOwner +
                         ".lakes VALUES (1, 'one'), (2136997877, 'high'), (2136997888, 'in range')"));
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  ASSERT_EQ(register_table(*owner, "lakes", 0x1 | 0x2 | 0x8), 0) << last_error(*owner);
  send(*owner, 181, {"lakes", "lakes_ev"});
  ASSERT_EQ(finish(*owner), 0) << last_error(*owner);
  REGISTRATION r{};
  ASSERT_EQ(by_name(*owner, "lakes", &r), 0);
  const std::string sequence = kOwner + ".r" + std::to_string(r.registration_id);
  const std::string adds = kOwner + ".a" + std::to_string(r.registration_id);
  EXPECT_EQ(sequence_of(r.registration_id), kDownward);

  struct Insert {
    const char* what;
    const char* before;  // the superuser's statement first, when given
    const char* columns;
    const char* values;
    const char* refusal;  // a part of the refusal; "" when it passes
    const char* stored;   // the adds rows' ids afterwards
  };
  const Insert inserts[] = {
      {"the first id", nullptr, "name", "'a'", "", "2147483647"},
      {"a given id in the view's range", nullptr, "objectid, name", "2147483645, 'b'", "",
       "2147483645 2147483647"},
      {"the next id skips the given one", nullptr, "name", "'c'", "", "2147483645 2147483646 2147483647"},
      {"a given id below the range", nullptr, "objectid, name", "2, 'd'",
       "lies below 2136997887, the lowest the view gives", nullptr},
      {"a given id a row holds", nullptr, "objectid, name", "2147483646, 'e'", "is already used", nullptr},
      {"the range used up", "SELECT setval('%s', 2136997887)", "name", "'f'",
       "has given all its row ids (2136997887 to 2147483647)", nullptr},
  };
  std::string stored;
  for (const Insert& i : inserts) {
    SCOPED_TRACE(i.what);
    if (i.before != nullptr) {
      char statement[256];
      std::snprintf(statement, sizeof statement, i.before, sequence.c_str());
      ASSERT_TRUE(su()->exec(statement)) << su()->error();
    }
    const std::string error = insert_through("lakes_ev", i.columns, i.values);
    if (i.refusal[0] == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(i.refusal), std::string::npos) << error;
      EXPECT_NE(error.find(kOwner + ".lakes_ev"), std::string::npos) << error;
    }
    if (i.stored != nullptr) stored = i.stored;
    EXPECT_EQ(text("SELECT string_agg(objectid::text, ' ' ORDER BY objectid) FROM " + adds), stored);
  }

  // The library's ranges: the counter starts above the table's highest id
  // below the view's range, and a range reaching the view's range is
  // refused and given back.
  const auto range = [&](int32_t count) {
    send(*owner, 205, {"lakes"});
    EXPECT_EQ(CH_write_long(owner->channel(), count), 0);
    const int32_t rc = finish(*owner);
    if (rc != 0) return std::to_string(rc);
    const int32_t first = read_long(*owner);
    return std::to_string(first) + "+" + std::to_string(read_long(*owner));
  };
  EXPECT_EQ(range(5), "2136997878+5");
  EXPECT_EQ(range(5), "-1");
  const std::string refused = last_error(*owner);
  EXPECT_NE(refused.find("2136997883 to 2136997887"), std::string::npos) << refused;
  EXPECT_NE(refused.find("lakes reach 2136997887"), std::string::npos) << refused;
  EXPECT_EQ(range(4), "2136997883+4");
  EXPECT_EQ(range(1), "-1");
  EXPECT_EQ(drop_table(*owner, "lakes"), 0) << last_error(*owner);
  EXPECT_EQ(sequence_of(r.registration_id), "-");
}

}  // namespace
