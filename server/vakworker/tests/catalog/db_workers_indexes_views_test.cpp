// Table indexes, views and editable views through real workers, with a
// second user, a second connection holding the table lock, and a user
// whose name differs from the owner's only in case.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/editable_views.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "svrsys/shm.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"
#include "worker_fixture.h"

namespace {

namespace wt = vak::worker_test;
using wt::finish;
using wt::number;
using wt::read_long;
using wt::send;
using wt::su;
using wt::text;

// Roles belong to the whole PostgreSQL cluster, so the process id keeps two runs at the same time
// apart: process 4242 works with ixowner4242, ixother4242 and IXOWNER4242.
const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "ixowner" + kTag;
const std::string kOther = "ixother" + kTag;
// The owner's name in capitals: another role to the DBMS.
const std::string kShouting = "IXOWNER" + kTag;
const std::string kPassword = "index-test-pw";

// Runs its SQL once per process, in the initializer of a static local; later calls return the
// stored text. Empty means ready, otherwise it is the error of the first step that failed, which
// SetUp prints. A failure is stored too and not tried again.
std::string fixture_status() {
  static const std::string status = [] {
    auto admin = wt::superuser_session("");
    if (!admin || su() == nullptr) return std::string("superuser connection");
    for (const std::string& u : {kOwner, kOther, kShouting}) {
      // The quotes keep the capitals. Without them PostgreSQL folds IXOWNER4242 to ixowner4242,
      // and the third round would drop and remake the owner's role.
      admin->exec("DROP ROLE IF EXISTS \"" + u + "\"");
      if (!admin->exec("CREATE ROLE \"" + u + "\" LOGIN PASSWORD '" + kPassword + "'")) return admin->error();
    }
    // These names are lower case already, so they need no quotes. The capitals role gets no schema
    // and reaches the owner's tables by qualified name.
    for (const std::string& u : {kOwner, kOther})
      if (!su()->exec("CREATE SCHEMA " + u + " AUTHORIZATION " + u)) return su()->error();
    // USAGE lets the other roles resolve names in this schema but gives them no right on the
    // tables in it.
    if (!su()->exec("GRANT USAGE ON SCHEMA " + kOwner + " TO PUBLIC")) return su()->error();
    // Versioning a table of the owner's reaches into the system's schema.
    if (!su()->exec("GRANT USAGE, CREATE ON SCHEMA vak TO " + kOwner)) return su()->error();
    // The editable views' lineage test comes with the stored routines: no
    // one makes it here.
    return std::string();
  }();
  return status;
}

class WorkerIndexesViews : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can count on the roles and
  // schemas being there.
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
  }
};

// Each call starts a session of its own, so two workers of one user are still two lock holders.
// Callers test the pointer before they use it.
std::unique_ptr<wt::Worker> worker(const std::string& user) {
  wt::StartOptions o;
  o.user = user;
  o.password = kPassword;
  return wt::ready_worker(o);
}

// A table of the owner's made by the superuser (not registered).
void owner_table(const std::string& name, const std::string& columns) {
  // A fatal assertion leaves this helper and not the calling test, which goes on to its next
  // statement. The table belongs to the superuser until the ALTER below; PostgreSQL lets a table's
  // owner index it, so the worker's commands depend on that second step.
  ASSERT_TRUE(su()->exec("CREATE TABLE " + kOwner + "." + name + " (" + columns + ")")) << su()->error();
  ASSERT_TRUE(su()->exec("ALTER TABLE " + kOwner + "." + name + " OWNER TO " + kOwner)) << su()->error();
}

// TableCreate of a registered table: objectid integer not null, name.
int32_t create_table(wt::Worker& w, const std::string& table) {
  // The writes follow the order in which the command is read: table, column count, column records,
  // then an empty configuration keyword. The return value is the worker's answer code.
  send(w, 24, {table.c_str()});
  COLUMN_DEF columns[2] = {};
  std::strcpy(columns[0].name, "objectid");
  columns[0].type = VK_INTEGER;
  columns[0].size = 10;
  std::strcpy(columns[1].name, "name");
  columns[1].type = VK_STRING;
  columns[1].size = 20;
  // The first column keeps the zero of the initializer here, which is what makes objectid not
  // null.
  columns[1].nulls_allowed = 1;
  EXPECT_EQ(CH_write_short(w.channel(), 2), 0);
  EXPECT_EQ(CH_write_column_def(w.channel(), 2, columns), 0);
  EXPECT_EQ(CH_write_string(w.channel(), ""), 0);
  return finish(w);
}

// Sends one index request and returns the worker's code. Code 31 is called with a single column,
// code 217 with a comma-separated list such as "objectid, name". A failed write is reported
// without stopping, so the answer is still collected.
int32_t create_index(wt::Worker& w, int32_t code, const std::string& table, const char* column,
                     const char* index, const char* keyword) {
  send(w, code, {table.c_str()});
  if (code == 217) {
    EXPECT_EQ(CH_write_string(w.channel(), column), 0);
  } else {
    EXPECT_EQ(CH_write_string(w.channel(), column), 0);
  }
  EXPECT_EQ(CH_write_long(w.channel(), 0), 0);
  EXPECT_EQ(CH_write_long(w.channel(), 1), 0);
  EXPECT_EQ(CH_write_string(w.channel(), index), 0);
  EXPECT_EQ(CH_write_string(w.channel(), keyword), 0);
  return finish(w);
}

// max() over no rows is null, which coalesce turns into "-". The query thus gives one row either
// way, and "-" means that the owner has no index of this name.
std::string index_def(const std::string& index) {
  return text("SELECT coalesce(max(indexdef), '-') FROM pg_indexes WHERE schemaname = '" + kOwner +
              "' AND indexname = '" + index + "'");
}

// Here "-" means an index without storage options. There is no max() around it, so a missing index
// gives no row at all: ask after the index has been made.
std::string index_options(const std::string& index) {
  return text(
      "SELECT coalesce(array_to_string(c.reloptions, ','), '-') FROM pg_class c JOIN pg_namespace n ON "
      "n.oid = c.relnamespace WHERE n.nspname = '" +
      kOwner + "' AND c.relname = '" + index + "'");
}

TEST_F(WorkerIndexesViews, IndexesOfPlainAndRegisteredTables) {
  auto owner = worker(kOwner);
  // The same user as the owner on a second connection, so that the refusal below can come from the
  // lock alone and not from missing rights.
  auto locker = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(owner && locker && other);

  // A table without registration: an empty keyword takes DEFAULTS' index
  // storage; a spatial column gets a GiST index.
  owner_table("plain", "id integer, shape geometry");
  // Clears the parameter first, so that the row inserted next is the one value DEFAULTS has for
  // it.
  ASSERT_TRUE(
      su()->exec("DELETE FROM vak.vorede WHERE keyword = 'DEFAULTS' AND parameter_name = 'B_INDEX_USER'"));
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.vorede (keyword, parameter_name, config_string) VALUES ('DEFAULTS', "
                 "'B_INDEX_USER', 'WITH (fillfactor = 90)')"));
  EXPECT_EQ(create_index(*owner, 31, "plain", "id", "plain_id", ""), 0);
  // PostgreSQL records reloptions just for options that were spelled out, so this text proves that
  // the DEFAULTS row reached the CREATE INDEX, even though 90 is also the B-tree default.
  EXPECT_EQ(index_options("plain_id"), "fillfactor=90");
  // The table is shared by all sessions; the row goes again so that later requests with an empty
  // keyword do not pick it up.
  ASSERT_TRUE(
      su()->exec("DELETE FROM vak.vorede WHERE keyword = 'DEFAULTS' AND parameter_name = 'B_INDEX_USER'"));
  EXPECT_EQ(create_index(*owner, 31, "plain", "shape", "plain_shape", ""), 0);
  EXPECT_NE(index_def("plain_shape").find("USING gist"), std::string::npos) << index_def("plain_shape");
  // An unknown keyword is an error and does not fall back to DEFAULTS.
  EXPECT_EQ(create_index(*owner, 31, "plain", "id", "plain_kw", "NOSUCHKEYWORD"), -87);

  // A registered table: names checked first, the table lock of another
  // connection refused, another user refused.
  ASSERT_EQ(create_table(*owner, "towns"), 0);
  const std::string towns = kOwner + ".towns";
  EXPECT_EQ(create_index(*owner, 31, "towns", "name", "bad name", ""), -322);
  // The locker takes the table lock. The assertion on its answer is fatal because the -248 below
  // means nothing without the lock.
  send(*locker, 93, {"towns"});
  EXPECT_EQ(CH_write_long(locker->channel(), 1), 0);
  ASSERT_EQ(finish(*locker), 0);
  EXPECT_EQ(create_index(*owner, 31, "towns", "name", "towns_name", ""), -248);
  // The lock has to go before the same request is repeated, or that would be refused as well.
  send(*locker, 94, {"towns"});
  ASSERT_EQ(finish(*locker), 0);
  EXPECT_EQ(index_def("towns_name"), "-");
  EXPECT_EQ(create_index(*owner, 31, "towns", "name", "towns_name", ""), 0);
  EXPECT_NE(index_def("towns_name"), "-");
  // The table is named with its owner, since the other user's own schema has no towns.
  EXPECT_EQ(create_index(*other, 31, towns, "objectid", "towns_other", ""), -25);
  EXPECT_EQ(create_index(*owner, 217, "towns", "objectid, name", "towns_pair", ""), 0);
  EXPECT_NE(index_def("towns_pair").find("(objectid, name)"), std::string::npos) << index_def("towns_pair");

  // Several at once: a bad name stops them all before any is made.
  auto indexes = [&](std::vector<std::string> names) {
    std::vector<INDEX_DEF> defs(names.size());
    // The records point into these vectors, which must live until the write is done. When blocks
    // grows, its inner vectors are moved and keep their buffers, so earlier pointers stay good;
    // ascending gets its full size at once because addresses of its elements are taken.
    std::vector<std::vector<char>> blocks;
    std::vector<int32_t> ascending(names.size(), 1);
    for (size_t i = 0; i < names.size(); ++i) {
      std::snprintf(defs[i].name, sizeof defs[i].name, "%s", names[i].c_str());
      defs[i].num_columns = 1;
      // One block holds a pointer array of one entry and, right behind it, 33 bytes for the name
      // it points to. With 8-byte pointers that is 41 bytes, and the name starts at offset 8.
      blocks.emplace_back(sizeof(char*) + 33, '\0');
      char** slot = reinterpret_cast<char**>(blocks.back().data());
      slot[0] = blocks.back().data() + sizeof(char*);
      std::strcpy(slot[0], "name");
      defs[i].column_names = slot;
      defs[i].ascending = &ascending[i];
    }
    send(*owner, 90, {"towns"});
    EXPECT_EQ(CH_write_short(owner->channel(), static_cast<int16_t>(defs.size())), 0);
    EXPECT_EQ(CH_write_index_def(owner->channel(), static_cast<int16_t>(defs.size()), defs.data()), 0);
    EXPECT_EQ(CH_write_string(owner->channel(), ""), 0);
    return finish(*owner);
  };
  // The good name comes first on purpose: if names were checked one at a time while indexes are
  // made, towns_a would exist afterwards.
  EXPECT_EQ(indexes({"towns_a", "towns b"}), -322);
  EXPECT_EQ(index_def("towns_a"), "-");
  EXPECT_EQ(indexes({"towns_a", "towns_b"}), 0);

  // Described in name order.
  send(*other, 91, {towns.c_str()});
  // The user who was refused an index with -25 may still describe the table's indexes.
  ASSERT_EQ(finish(*other), 0);
  int16_t count = 0;
  INDEX_DEF* described = nullptr;
  ASSERT_EQ(CH_read_index_def(other->channel(), &count, &described), 0);
  // Copies of the names, because the array the read allocated is freed before they are compared.
  std::vector<std::string> names;
  for (int16_t i = 0; i < count; ++i) names.emplace_back(described[i].name);
  CH_free_index_def(described, count);
  for (const char* wanted : {"towns_a", "towns_b", "towns_name", "towns_pair"})
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;

  // Dropped with a blank table name: the table is found from the index.
  send(*owner, 32, {" \t", "towns_pair"});
  EXPECT_EQ(finish(*owner), 0);
  EXPECT_EQ(index_def("towns_pair"), "-");
  // An empty name counts as blank too, and plain was never registered, so the lookup from index to
  // table does not depend on a registration.
  send(*owner, 32, {"", "plain_shape"});
  EXPECT_EQ(finish(*owner), 0);
  EXPECT_EQ(index_def("plain_shape"), "-");
}

// A layer record with a reference of its own.
struct Layer {
  LAYER layer{};
  // The reference made here is freed by the destructor. Hand the record on by pointer or
  // reference: a copy would free the same reference a second time.
  explicit Layer(const std::string& table) {
    FgCoordRefCreate(&layer.coordref);
    FgCoordRefSetXY(layer.coordref, 0, 0, 1000);
    std::snprintf(layer.table_name, sizeof layer.table_name, "%s", table.c_str());
    std::strcpy(layer.spatial_column, "shape");
    layer.layer_flags = 0x4 | 0x40000;
    layer.minimum_id = 1;
    // Inside out, as the minimum 10 lies above the maximum 0. The server stores such an envelope
    // as the empty extent.
    layer.extent = VK_ENVELOPE{10, 10, 0, 0};
  }
  ~Layer() { FgCoordRefFree(layer.coordref); }
};

// Both counts go out before the names, which tells the reader how many strings belong to each
// list. The view's column names come first, then the expressions they stand for, paired by
// position.
int32_t create_view(wt::Worker& w, const std::string& view, std::vector<const char*> view_columns,
                    std::vector<const char*> selected, const char* table) {
  send(w, 92, {view.c_str()});
  EXPECT_EQ(CH_write_short(w.channel(), static_cast<int16_t>(view_columns.size())), 0);
  EXPECT_EQ(CH_write_short(w.channel(), static_cast<int16_t>(selected.size())), 0);
  for (const char* c : view_columns) EXPECT_EQ(CH_write_string(w.channel(), c), 0);
  for (const char* c : selected) EXPECT_EQ(CH_write_string(w.channel(), c), 0);
  // The construct takes writable strings, so the name is copied; anything beyond 193 characters is
  // cut.
  char name[194] = {};
  std::snprintf(name, sizeof name, "%s", table);
  char* tables[] = {name};
  VK_SQL_CONSTRUCT construct{1, tables, nullptr};
  EXPECT_EQ(CH_write_construct(w.channel(), &construct), 0);
  return finish(w);
}

// Three parts: views in the DBMS, the view bit of the registration, and layers. The middle one is
// 128 for a registered view, 0 for a registration without the bit and -1 for none, so "1/128/1" is
// a complete view layer and "0/-1/0" no trace of one.
std::string view_state(const std::string& view) {
  return text(
      "SELECT (SELECT count(*) FROM pg_views WHERE schemaname = '" + kOwner + "' AND viewname = '" + view +
      "') || '/' || (SELECT coalesce(max(object_flags & 128), -1) FROM vak.table_registry WHERE owner = '" +
      kOwner + "' AND table_name = '" + view +
      "') || '/' || (SELECT count(*) FROM vak.layers WHERE owner = '" + kOwner + "' AND table_name = '" +
      view + "')");
}

TEST_F(WorkerIndexesViews, AViewOfALayerGetsItsLayerOrNothingStays) {
  auto owner = worker(kOwner);
  ASSERT_TRUE(owner);
  // The table starts without a shape column. Creating the layer adds it, and the views below
  // select it as roads.shape.
  owner_table("roads", "id integer, name varchar(20)");
  Layer l("roads");
  send(*owner, 3);
  EXPECT_EQ(CH_write_layer(owner->channel(), &l.layer), 0);
  EXPECT_EQ(CH_write_long(owner->channel(), 0), 0);
  EXPECT_EQ(CH_write_long(owner->channel(), 0), 0);
  const int32_t created = finish(*owner);
  // Either code leaves a layer behind that the views can be built on, so both let the test go on.
  ASSERT_TRUE(created == 0 || created == -1012) << created;

  EXPECT_EQ(create_view(*owner, "bad view", {"id"}, {"roads.id"}, "roads"), -322);
  EXPECT_EQ(create_view(*owner, "roadview", {"id", "bad col"}, {"roads.id", "roads.shape"}, "roads"), -322);
  EXPECT_EQ(view_state("roadview"), "0/-1/0");
  ASSERT_EQ(create_view(*owner, "roadview", {"id", "shape"}, {"roads.id", "roads.shape"}, "roads"), 0);
  EXPECT_EQ(view_state("roadview"), "1/128/1");
  EXPECT_EQ(create_view(*owner, "roadview", {"id", "shape"}, {"roads.id", "roads.shape"}, "roads"), -238);

  // No layer id left: the view and its registration go again.
  std::vector<int> taken;
  // Empties the pool and remembers each id taken. The pool lives in shared memory, so the worker's
  // process finds it empty too.
  for (int id = SM_shared_info(wt::segment(), SM_INFO_NEW_LAYER_ID); id > 0;
       id = SM_shared_info(wt::segment(), SM_INFO_NEW_LAYER_ID))
    taken.push_back(id);
  const int32_t failed =
      create_view(*owner, "roadview2", {"id", "shape"}, {"roads.id", "roads.shape"}, "roads");
  // The ids go back before anything is checked; otherwise later layer creations would find no id.
  for (int id : taken) SM_return_layer_id(wt::segment(), id);
  EXPECT_LT(failed, 0);
  EXPECT_EQ(view_state("roadview2"), "0/-1/0");
}

// A registration follows the answer just when the code is 0; on another code the caller's record
// stays as it was.
int32_t by_name(wt::Worker& w, const std::string& table, REGISTRATION* out) {
  send(w, 80, {table.c_str()});
  const int32_t rc = finish(w);
  if (rc == 0) {
    EXPECT_EQ(CH_read_registration(w.channel(), out), 0);
  }
  return rc;
}

TEST_F(WorkerIndexesViews, EditableViewOfAMultiversionTable) {
  auto owner = worker(kOwner);
  auto shouting = worker(kShouting);
  ASSERT_TRUE(owner && shouting);
  // Registered multiversion from the start, on a table of the owner's.
  owner_table("parcels", "objectid integer not null, name varchar(20)");
  const std::string parcels = kOwner + ".parcels";
  // With read access granted, the -96 answers below are about ownership. A comparison of owner
  // names that ignores case would let this user through.
  ASSERT_TRUE(su()->exec("GRANT SELECT ON " + parcels + " TO \"" + kShouting + "\""));
  // Registered through TableCreate and so not multiversion, which is the case the -178 below
  // needs.
  ASSERT_EQ(create_table(*owner, "plainparcels"), 0);

  auto imv_create = [&](wt::Worker& w, const std::string& table, const char* view) {
    send(w, 181, {table.c_str(), view});
    return finish(w);
  };
  auto imv_delete = [&](wt::Worker& w, const std::string& table) {
    send(w, 182, {table.c_str()});
    return finish(w);
  };
  EXPECT_EQ(imv_create(*owner, "plainparcels", "parcels_mv"), -178);

  REGISTRATION r{};
  std::memcpy(r.tag, "ReG", 4);
  std::strcpy(r.table_name, "parcels");
  std::strcpy(r.rowid_column, "objectid");
  // Together 11, the same bits the layers tests set to make a registered table multiversion.
  r.object_flags = 0x1 | 0x2 | 0x8;
  r.minimum_id = 1;
  send(*owner, 77);
  EXPECT_EQ(CH_write_registration(owner->channel(), &r), 0);
  {
    const int32_t made = finish(*owner);
    if (made != 0) {
      // Command 0 asks for the details of the failure. Its own code is kept apart from made, and
      // the native code and two messages are read just when it is not 0.
      send(*owner, 0);
      const int32_t code = finish(*owner);
      int32_t native = 0;
      char message[1024] = "", more[1024] = "";
      if (code != 0) {
        CH_read_long(owner->channel(), &native);
        CH_read_string(owner->channel(), message, sizeof message);
        CH_read_string(owner->channel(), more, sizeof more);
      }
      FAIL() << made << " " << code << " " << message << " " << more;
    }
  }

  const std::string view_count =
      "SELECT count(*) FROM pg_views WHERE schemaname = '" + kOwner + "' AND viewname = 'parcels_mv'";
  EXPECT_EQ(imv_create(*owner, "parcels", "bad view"), -322);
  EXPECT_EQ(imv_create(*shouting, parcels, "parcels_mv"), -96);
  // No view has been made yet, since both attempts above were refused.
  EXPECT_EQ(imv_delete(*owner, "parcels"), -239);
  ASSERT_EQ(imv_create(*owner, "parcels", "parcels_mv"), 0);
  EXPECT_EQ(number(view_count), 1);
  // Reads the stored record over the one that was sent, whose registration id was still 0. The id
  // is needed further down to name the table of versioned rows.
  ASSERT_EQ(by_name(*owner, "parcels", &r), 0);
  EXPECT_STREQ(r.mv_view_name, "parcels_mv");
  EXPECT_EQ(imv_create(*owner, "parcels", "parcels_mv"), -238);
  EXPECT_EQ(imv_delete(*shouting, parcels), -96);
  EXPECT_EQ(number(view_count), 1);

  // Rows written through the view land in the table's versioned rows.
  ASSERT_TRUE(su()->exec("SET ROLE " + kOwner));
  // The result is kept so that RESET ROLE runs whether or not the insert worked. The superuser
  // session is shared, and later statements would otherwise run with the owner's rights.
  const bool inserted =
      su()->exec("INSERT INTO " + kOwner + ".parcels_mv (objectid, name) VALUES (2147000007, 'p7')");
  su()->exec("RESET ROLE");
  EXPECT_TRUE(inserted) << su()->error();
  // The versioned rows are in a table named after the registration: id 12 gives a12 in the owner's
  // schema.
  EXPECT_EQ(number("SELECT count(*) FROM " + kOwner + ".a" + std::to_string(r.registration_id) +
                   " WHERE objectid = 2147000007"),
            1);

  ASSERT_EQ(imv_delete(*owner, "parcels"), 0);
  EXPECT_EQ(number(view_count), 0);
  ASSERT_EQ(by_name(*owner, "parcels", &r), 0);
  EXPECT_STREQ(r.mv_view_name, "");
  EXPECT_EQ(imv_delete(*owner, "parcels"), -239);
  // The name is free again after the deletion, where the same request got -238 while the view
  // stood.
  EXPECT_EQ(imv_create(*owner, "parcels", "parcels_mv"), 0);
}

}  // namespace
