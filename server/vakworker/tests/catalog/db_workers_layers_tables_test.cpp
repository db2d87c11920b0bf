// Layers and tables through real workers: creation, reads, deletion and
// truncation, alteration, and the table commands, with a second worker (and
// a second user) holding locks or lacking rights.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcatalog/registry.h"
#include "dbcore/instance_counts.h"
#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "svrsys/bitmap.h"
#include "svrsys/regcache.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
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

const std::string kTag = std::to_string(::getpid());
const std::string kOwner = "lyowner" + kTag;
const std::string kOther = "lyother" + kTag;
const std::string kPassword = "layer-test-pw";
constexpr int kReservedIds = 10;

// The owner's schema holds the tables of the tests; the other user may only
// read what is granted.
std::string fixture_status() {
  static const std::string status = [] {
    if (std::string e = wt::make_login_roles({kOwner, kOther}, kPassword, true); !e.empty()) return e;
    if (!su()->exec("GRANT USAGE ON SCHEMA " + kOwner + " TO PUBLIC")) return su()->error();
    // Other tests of this program write rows with fixed low ids straight
    // into the system tables: the pools keep those ids away from these.
    for (int selector : {SM_INFO_NEW_LAYER_ID, SM_INFO_NEW_REGISTRATION_ID}) {
      std::vector<int> high;
      for (int id = SM_shared_info(wt::segment(), selector); id > 0;
           id = SM_shared_info(wt::segment(), selector)) {
        if (id > kReservedIds) {
          high.push_back(id);
          break;
        }
      }
      for (int id : high) {
        if (selector == SM_INFO_NEW_LAYER_ID) SM_return_layer_id(wt::segment(), id);
        if (selector == SM_INFO_NEW_REGISTRATION_ID) SM_return_registration_id(wt::segment(), id);
      }
    }
    return std::string();
  }();
  return status;
}

// A table of the owner's, made by the superuser.
void owner_table(const std::string& name, const std::string& columns) {
  ASSERT_TRUE(su()->exec("CREATE TABLE " + kOwner + "." + name + " (" + columns + ")")) << su()->error();
  ASSERT_TRUE(su()->exec("ALTER TABLE " + kOwner + "." + name + " OWNER TO " + kOwner)) << su()->error();
}

// Shared memory follows rows other tests wrote directly.
void reseed() {
  SM_MASTER* shm = wt::segment();
  VKS_BITMAP* ids = nullptr;
  if (DB_instance_get_layer_number_bitmap(wt::dba(), SM_shared_info(shm, SM_INFO_LAYERS), &ids) == 0) {
    for (int32_t i = 0; i < kReservedIds; ++i) VKS_Bitmap_Set(ids, i, 1);
    SM_available_layer_ids_set(shm, ids);
    VKS_Bitmap_Destroy(ids);
  }
  REGISTRATION row{};
  for (int rc = DB_registration_scan(wt::dba(), 1, &row); rc == 0;
       rc = DB_registration_scan(wt::dba(), 0, &row))
    SM_shared_registration_set(shm, row.registration_id, &row);
}

class WorkerLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    ASSERT_EQ(fixture_status(), "");
    reseed();
  }
};

std::unique_ptr<wt::Worker> worker(const std::string& user) {
  wt::StartOptions o;
  o.user = user;
  o.password = kPassword;
  return wt::ready_worker(o);
}

// A layer record with a reference of its own.
struct Layer {
  LAYER layer{};
  Layer(const std::string& table, int32_t eflags) {
    FgCoordRefCreate(&layer.coordref);
    FgCoordRefSetXY(layer.coordref, 0, 0, 1000);
    std::snprintf(layer.table_name, sizeof layer.table_name, "%s", table.c_str());
    std::strcpy(layer.spatial_column, "shape");
    layer.layer_flags = eflags;
    layer.minimum_id = 1;
    layer.extent = VK_ENVELOPE{10, 10, 0, 0};  // inside out
  }
  ~Layer() { FgCoordRefFree(layer.coordref); }
};

int32_t create_layer(wt::Worker& w, const LAYER& layer) {
  send(w, 3);
  EXPECT_EQ(CH_write_layer(w.channel(), &layer), 0);
  EXPECT_EQ(CH_write_long(w.channel(), 0), 0);
  EXPECT_EQ(CH_write_long(w.channel(), 0), 0);
  return finish(w);
}

int32_t delete_layer(wt::Worker& w, const std::string& table, int32_t mode) {
  send(w, 4, {table.c_str(), "shape"});
  EXPECT_EQ(CH_write_long(w.channel(), mode), 0);
  return finish(w);
}

int32_t alter_layer(wt::Worker& w, const LAYER& layer) {
  send(w, 5);
  EXPECT_EQ(CH_write_layer(w.channel(), &layer), 0);
  return finish(w);
}

// GetFeatureTypeByName into a record with a reference of the caller's.
int32_t read_layer(wt::Worker& w, const std::string& table, Layer* out) {
  send(w, 7, {table.c_str(), "shape"});
  const int32_t rc = finish(w);
  if (rc == 0) {
    EXPECT_EQ(CH_read_layer(w.channel(), &out->layer), 0);
  }
  return rc;
}

int32_t layer_lock(wt::Worker& w, const std::string& table) {
  send(w, 9, {table.c_str(), "shape"});
  EXPECT_EQ(CH_write_long(w.channel(), 1), 0);
  return finish(w);
}

int32_t free_lock(wt::Worker& w, const std::string& table) {
  send(w, 12, {table.c_str(), "shape"});
  return finish(w);
}

// The id the shared pool hands out next (taken and given back).
int32_t next_layer_id() {
  const int id = SM_shared_info(wt::segment(), SM_INFO_NEW_LAYER_ID);
  if (id > 0) SM_return_layer_id(wt::segment(), id);
  return id;
}

// Whether the shared pool would hand the id out (every id taken on the way
// is given back).
bool layer_id_is_free(int32_t wanted) {
  std::vector<int> taken;
  bool found = false;
  for (int id = SM_shared_info(wt::segment(), SM_INFO_NEW_LAYER_ID); id > 0;
       id = SM_shared_info(wt::segment(), SM_INFO_NEW_LAYER_ID)) {
    taken.push_back(id);
    if (id == wanted) {
      found = true;
      break;
    }
  }
  for (int id : taken) SM_return_layer_id(wt::segment(), id);
  return found;
}

std::string q(const std::string& table) { return kOwner + "." + table; }

TEST_F(WorkerLayers, CreateReadAndListALayer) {
  owner_table("roads", "id integer, name varchar(20)");
  auto w = worker(kOwner);
  ASSERT_TRUE(w);
  Layer l("roads", 0x4 | 0x40000);
  const int32_t created = create_layer(*w, l.layer);
  ASSERT_TRUE(created == 0 || created == -1012) << created;

  // The stored record: the empty extent for an inside-out envelope, the
  // keyword DEFAULTS, the user as owner, the database behind a blank.
  Layer got("", 0);
  ASSERT_EQ(read_layer(*w, q("roads"), &got), 0);
  EXPECT_EQ(got.layer.extent.minx, 9.999e35);
  EXPECT_EQ(got.layer.extent.miny, 9.999e35);
  EXPECT_EQ(got.layer.extent.maxx, -9.999e35);
  EXPECT_EQ(got.layer.extent.maxy, -9.999e35);
  EXPECT_STREQ(got.layer.config_keyword, "DEFAULTS");
  EXPECT_EQ(std::string(got.layer.table_owner), kOwner);
  EXPECT_EQ(std::string(got.layer.database_name), " " + wt::database());
  EXPECT_NE(got.layer.layer_flags & 0x8000000, 0);
  const int32_t id = got.layer.layer_id;
  EXPECT_EQ(number("SELECT count(*) FROM vak.layers WHERE layer_id = " + std::to_string(id) +
                   " AND layer_config = 'DEFAULTS'"),
            1);
  // A second layer on the same column: the layer exists, the first stays.
  Layer again("roads", 0x4 | 0x40000);
  EXPECT_EQ(create_layer(*w, again.layer), vak::VK_MAX_LAYERS_EXCEEDED);
  EXPECT_EQ(number("SELECT count(*) FROM vak.layers WHERE table_name = 'roads'"), 1);
  // The table is registered with the layer flag and its row-id column.
  EXPECT_EQ(text("SELECT object_flags & 5 FROM vak.table_registry WHERE owner = '" + kOwner +
                 "' AND table_name = 'roads'"),
            "5");

  // By id, and in the list of all layers.
  send(*w, 6);
  EXPECT_EQ(CH_write_long(w->channel(), id), 0);
  ASSERT_EQ(finish(*w), 0);
  Layer by_id("", 0);
  ASSERT_EQ(CH_read_layer(w->channel(), &by_id.layer), 0);
  EXPECT_STREQ(by_id.layer.table_name, "roads");
  EXPECT_EQ(by_id.layer.database_name[0], ' ');

  send(*w, 8);
  ASSERT_EQ(finish(*w), 0);
  int32_t count = read_long(*w);
  ASSERT_GT(count, 0);
  std::vector<LAYER> list(static_cast<size_t>(count));
  for (LAYER& entry : list) FgCoordRefCreate(&entry.coordref);
  int32_t listed = 0;
  ASSERT_EQ(CH_read_layer_list(w->channel(), list.data(), &listed, list.size()), 0);
  bool found = false;
  for (LAYER& entry : list) {
    found = found || entry.layer_id == id;
    EXPECT_EQ(entry.database_name[0], ' ');
    FgCoordRefFree(entry.coordref);
  }
  EXPECT_TRUE(found);

  // Reads of the layer's statistics and names.
  struct {
    int32_t code;
    int32_t expected;
  } const plain[] = {{72, -64}, {71, 0}};
  for (const auto& c : plain) {
    SCOPED_TRACE(c.code);
    send(*w, c.code, {q("roads").c_str(), "shape"});
    ASSERT_EQ(finish(*w), c.expected);
    if (c.code == 71) {
      LAYER_STATS stats{};
      ASSERT_EQ(CH_read_vk_layer_stats(w->channel(), &stats), 0);
      EXPECT_EQ(stats.total_count, 0);
      EXPECT_EQ(stats.layer_id, id);
    }
  }
  send(*w, 165, {q("roads").c_str(), "shape"});
  EXPECT_EQ(CH_write_long(w->channel(), 0), 0);
  ASSERT_EQ(finish(*w), 0);
  char* expression = nullptr;
  ASSERT_EQ(CH_read_dynamic_string(w->channel(), &expression), 0);
  EXPECT_STREQ(expression, "ST_NumPoints(shape)");
  std::free(expression);
  send(*w, 165, {q("roads").c_str(), "shape"});
  EXPECT_EQ(CH_write_long(w->channel(), 14), 0);
  EXPECT_EQ(finish(*w), -66);

  send(*w, 74);
  ASSERT_EQ(finish(*w), 0);
  EXPECT_EQ(read_long(*w), 0);
  const int32_t names = read_long(*w);
  ASSERT_EQ(names, 14);
  for (int i = 0; i < names; ++i) {
    char* name = nullptr;
    ASSERT_EQ(CH_read_dynamic_string(w->channel(), &name), 0);
    EXPECT_TRUE(name == nullptr || *name == '\0');
    std::free(name);
  }

  // The instance-wide stamp is the largest layer stamp.
  send(*w, 75);
  const int32_t stamp = finish(*w);
  EXPECT_GT(stamp, 0);
  EXPECT_GE(stamp, SM_layer_get_time_last_modified(wt::segment(), id));

  // Another user who may not read the table does not see the layer.
  auto other = worker(kOther);
  ASSERT_TRUE(other);
  send(*other, 8);
  ASSERT_EQ(finish(*other), 0);
  count = read_long(*other);
  if (count > 0) {
    std::vector<LAYER> theirs(static_cast<size_t>(count));
    for (LAYER& entry : theirs) FgCoordRefCreate(&entry.coordref);
    ASSERT_EQ(CH_read_layer_list(other->channel(), theirs.data(), &listed, theirs.size()), 0);
    for (LAYER& entry : theirs) {
      EXPECT_NE(entry.layer_id, id);
      FgCoordRefFree(entry.coordref);
    }
  }

  // A layer grant: the grantee is one plain identifier before any SQL runs;
  // granted, the other user reads the layer.
  for (const std::string& grantee : {std::string("x; drop table y"), std::string("a.b"), kOther}) {
    send(*w, 69, {q("roads").c_str(), "shape"});
    EXPECT_EQ(CH_write_long(w->channel(), 2), 0);
    EXPECT_EQ(CH_write_long(w->channel(), 0), 0);
    EXPECT_EQ(CH_write_string(w->channel(), grantee.c_str()), 0);
    EXPECT_EQ(finish(*w), grantee == kOther ? 0 : -322) << grantee;
  }
  Layer theirs("", 0);
  EXPECT_EQ(read_layer(*other, q("roads"), &theirs), 0);
  EXPECT_EQ(theirs.layer.layer_id, id);
}

TEST_F(WorkerLayers, CreationRefusalsTakeNoLayerId) {
  owner_table("mvt", "objectid integer NOT NULL, name varchar(20)");
  owner_table("taken", "id integer");
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.table_registry (registration_id, database_name, owner, table_name, "
                 "rowid_column, object_flags, registration_date) SELECT COALESCE(MAX(registration_id), 0) "
                 "+ 1, '" +
                 wt::database() + "', '" + kOwner + "', 'mvt', 'objectid', 11, 0 FROM vak.table_registry"))
      << su()->error();
  reseed();
  auto w = worker(kOwner);
  ASSERT_TRUE(w);
  struct {
    int32_t eflags;
    int32_t expected;
  } const cases[] = {{0x10 | 0x800000, -166}, {0x10 | 0x100000, -299}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const int32_t before = next_layer_id();
    Layer l("mvt", c.eflags);
    EXPECT_EQ(create_layer(*w, l.layer), c.expected);
    EXPECT_EQ(next_layer_id(), before);
  }
  EXPECT_EQ(number("SELECT count(*) FROM vak.layers WHERE owner = '" + kOwner + "' AND table_name = 'mvt'"),
            0);

  // A LAYERS insert that fails gives its id back: the pool's next id is
  // held by a row written behind the pool's back.
  const int32_t id = next_layer_id();
  ASSERT_GT(id, 0);
  // The rows below need a spatial reference (run alone, no layer made one).
  ASSERT_TRUE(su()->exec(
      "INSERT INTO vak.spatial_references (srid, description, falsex, falsey, xyunits, falsez, zunits, "
      "falsem, munits, srtext) SELECT 999, 'plane', -1000, -2000, 1000, 0, 1, 0, 1, 'UNKNOWN' WHERE NOT "
      "EXISTS (SELECT 1 FROM vak.spatial_references)"))
      << su()->error();
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
                 "f_geometry_column, geometry_type, srid) SELECT 'x', 'x', 'x', 'x', 8, MIN(srid) FROM "
                 "vak.spatial_references"))
      << su()->error();
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, "
                 "layer_mask, minx, miny, maxx, maxy, cdate, srid, base_layer_id, eflags, minimum_id) "
                 "SELECT " +
                 std::to_string(id) +
                 ", 'x', 'x', 'x', 'x', 0, 0, 0, 0, 0, 0, MIN(srid), 0, 16, 1 FROM "
                 "vak.spatial_references"))
      << su()->error();
  Layer l("taken", 0x2);
  EXPECT_EQ(create_layer(*w, l.layer), vak::VK_MAX_LAYERS_EXCEEDED);
  EXPECT_EQ(next_layer_id(), id);
  EXPECT_EQ(number("SELECT count(*) FROM vak.layers WHERE table_name = 'taken'"), 0);
  ASSERT_TRUE(su()->exec("DELETE FROM vak.layers WHERE layer_id = " + std::to_string(id)));
  ASSERT_TRUE(su()->exec("DELETE FROM vak.geometry_columns WHERE f_table_catalog = 'x'"));
}

TEST_F(WorkerLayers, DeleteAndTruncateUnderTheLayerLock) {
  owner_table("parks", "id integer");
  ASSERT_TRUE(su()->exec("GRANT SELECT ON " + q("parks") + " TO " + kOther));
  auto w = worker(kOwner);
  auto holder = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(w && holder && other);
  Layer l("parks", 0x10);
  l.layer.minimum_id = 100;
  const int32_t created = create_layer(*w, l.layer);
  ASSERT_TRUE(created == 0 || created == -1012) << created;
  Layer got("", 0);
  ASSERT_EQ(read_layer(*w, q("parks"), &got), 0);
  const int32_t id = got.layer.layer_id;
  // The first feature id is the minimum id.
  EXPECT_EQ(SM_layer_get_fid_range(wt::segment(), id, 5), 100);

  // Another connection's lock: -49, nothing changes.
  ASSERT_EQ(layer_lock(*holder, q("parks")), 0);
  EXPECT_EQ(delete_layer(*w, q("parks"), 1), -49);
  EXPECT_EQ(free_lock(*holder, q("parks")), 0);
  // Another owner's layer: -25, and no lock is left behind.
  EXPECT_EQ(delete_layer(*other, q("parks"), 1), -25);
  EXPECT_EQ(layer_lock(*holder, q("parks")), 0);
  EXPECT_EQ(free_lock(*holder, q("parks")), 0);
  // Inside a user transaction: -68.
  send(*w, 20);
  ASSERT_EQ(finish(*w), 0);
  EXPECT_EQ(delete_layer(*w, q("parks"), 1), -68);
  send(*w, 22);
  ASSERT_EQ(finish(*w), 0);

  // A layer on a view is not truncated.
  const std::string parks_registration = " WHERE owner = '" + kOwner + "' AND table_name = 'parks'";
  ASSERT_TRUE(
      su()->exec("UPDATE vak.table_registry SET object_flags = object_flags | 128" + parks_registration));
  reseed();
  const int locks_before = SM_shared_info(wt::segment(), SM_INFO_LOCKS_IN_USE);
  EXPECT_EQ(delete_layer(*w, q("parks"), 0), -251);
  EXPECT_EQ(SM_shared_info(wt::segment(), SM_INFO_LOCKS_IN_USE), locks_before);
  ASSERT_TRUE(
      su()->exec("UPDATE vak.table_registry SET object_flags = object_flags & ~128" + parks_registration));
  reseed();

  // Truncation empties the shapes and restarts the feature ids.
  ASSERT_TRUE(su()->exec("INSERT INTO " + q("parks") + " (id, objectid) VALUES (1, 1), (2, 2)"))
      << su()->error();
  EXPECT_EQ(delete_layer(*w, q("parks"), 0), 0);
  EXPECT_EQ(SM_layer_get_fid_range(wt::segment(), id, 1), 100);
  EXPECT_EQ(number("SELECT count(*) FROM " + q("parks") + " WHERE shape IS NOT NULL"), 0);

  // A LAYERS-row delete that fails is answered, and the row keeps its id.
  ASSERT_TRUE(
      su()->exec("CREATE FUNCTION vak.keep_parks() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
                 "OLD.table_name = 'parks' THEN RAISE EXCEPTION 'kept'; END IF; RETURN OLD; END $$"))
      << su()->error();
  ASSERT_TRUE(
      su()->exec("CREATE TRIGGER keep_parks BEFORE DELETE ON vak.layers FOR EACH ROW EXECUTE FUNCTION "
                 "vak.keep_parks()"))
      << su()->error();
  EXPECT_LT(delete_layer(*w, q("parks"), 1), 0);
  ASSERT_TRUE(su()->exec("DROP TRIGGER keep_parks ON vak.layers"));
  ASSERT_TRUE(su()->exec("DROP FUNCTION vak.keep_parks()"));
  EXPECT_EQ(number("SELECT count(*) FROM vak.layers WHERE layer_id = " + std::to_string(id)), 1);
  EXPECT_FALSE(layer_id_is_free(id));
  EXPECT_EQ(layer_lock(*holder, q("parks")), 0);
  EXPECT_EQ(free_lock(*holder, q("parks")), 0);

  // Deletion: the row goes, the id is free again, the registration loses
  // the layer flag.
  EXPECT_EQ(delete_layer(*w, q("parks"), 1), 0);
  EXPECT_EQ(number("SELECT count(*) FROM vak.layers WHERE layer_id = " + std::to_string(id)), 0);
  EXPECT_EQ(number("SELECT object_flags & 4 FROM vak.table_registry WHERE owner = '" + kOwner +
                   "' AND table_name = 'parks'"),
            0);
  EXPECT_EQ(read_layer(*w, q("parks"), &got), -20);
  EXPECT_TRUE(layer_id_is_free(id));
  EXPECT_EQ(layer_lock(*holder, q("parks")), -20);
}

TEST_F(WorkerLayers, AlterationRules) {
  owner_table("lakes", "id integer");
  auto w = worker(kOwner);
  auto holder = worker(kOwner);
  ASSERT_TRUE(w && holder);
  Layer l("lakes", 0x10 | 0x400000);
  const int32_t created = create_layer(*w, l.layer);
  ASSERT_TRUE(created == 0 || created == -1012) << created;
  Layer stored("", 0);
  ASSERT_EQ(read_layer(*w, q("lakes"), &stored), 0);
  const int32_t id = stored.layer.layer_id;
  const std::string index_count = "SELECT count(*) FROM pg_indexes WHERE schemaname = '" + kOwner +
                                  "' AND indexname = 'a" + std::to_string(id) + "_ix1'";
  EXPECT_EQ(number(index_count), 1);

  auto altered = [&](auto change) {
    Layer a("", 0);
    EXPECT_EQ(read_layer(*w, q("lakes"), &a), 0);
    a.layer.database_name[0] = '\0';
    std::snprintf(a.layer.table_name, sizeof a.layer.table_name, "%s", q("lakes").c_str());
    change(a.layer);
    return alter_layer(*w, a.layer);
  };
  // Refusals leave the layer as it was and unlocked.
  struct {
    const char* what;
    int32_t flags_on;
    int32_t flags_off;
    int32_t expected;
  } const refusals[] = {
      {"z values", 0x10000, 0, -31},
      {"measures", 0x80000, 0, -31},
      {"entity types", 0x2, 0, -31},
      {"CAD data removed", 0, 0x400000, -160},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(altered([&](LAYER& a) { a.layer_flags = (a.layer_flags | c.flags_on) & ~c.flags_off; }),
              c.expected);
    EXPECT_EQ(layer_lock(*holder, q("lakes")), 0);
    EXPECT_EQ(free_lock(*holder, q("lakes")), 0);
  }
  EXPECT_EQ(number("SELECT eflags FROM vak.layers WHERE layer_id = " + std::to_string(id)),
            stored.layer.layer_flags);

  // A record whose id is not the named layer's: the stored layer is locked
  // and released, no lock stays on the record's id.
  const int locks_before = SM_shared_info(wt::segment(), SM_INFO_LOCKS_IN_USE);
  EXPECT_EQ(altered([&](LAYER& a) { a.layer_id = id + 100; }), 0);
  EXPECT_EQ(SM_shared_info(wt::segment(), SM_INFO_LOCKS_IN_USE), locks_before);
  EXPECT_EQ(layer_lock(*holder, q("lakes")), 0);
  EXPECT_EQ(free_lock(*holder, q("lakes")), 0);

  // The description alone; then a client's undefined extent.
  EXPECT_EQ(altered([](LAYER& a) { std::strcpy(a.description, "water"); }), 0);
  EXPECT_EQ(text("SELECT description FROM vak.layers WHERE layer_id = " + std::to_string(id)), "water");
  EXPECT_EQ(altered([](LAYER& a) {
              a.extent = VK_ENVELOPE{2147483647, 2147483647, -2147483647, -2147483647};
            }),
            0);
  EXPECT_EQ(text("SELECT minx || ',' || maxx FROM vak.layers WHERE layer_id = " + std::to_string(id)),
            "2147483647,0");

  // A view layer over it follows its extent.
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.geometry_columns (f_table_catalog, f_table_schema, f_table_name, "
                 "f_geometry_column, geometry_type, srid) SELECT database_name, owner, 'lakesview', "
                 "spatial_column, 8, srid FROM vak.layers WHERE layer_id = " +
                 std::to_string(id)))
      << su()->error();
  ASSERT_TRUE(su()->exec(
      "INSERT INTO vak.layers (layer_id, database_name, owner, table_name, spatial_column, "
      "layer_mask, minx, miny, maxx, maxy, cdate, srid, base_layer_id, eflags, minimum_id) "
      "SELECT 900, database_name, owner, 'lakesview', spatial_column, 0, 0, 0, 0, 0, 0, srid, " +
      std::to_string(id) + ", eflags | 536870912, 1 FROM vak.layers WHERE layer_id = " + std::to_string(id)))
      << su()->error();
  EXPECT_EQ(altered([](LAYER& a) { a.extent = VK_ENVELOPE{1, 2, 30, 40}; }), 0);
  EXPECT_EQ(
      text("SELECT minx || ',' || miny || ',' || maxx || ',' || maxy FROM vak.layers WHERE layer_id = 900"),
      "1,2,30,40");
  ASSERT_TRUE(su()->exec("DELETE FROM vak.layers WHERE layer_id = 900"));
  ASSERT_TRUE(su()->exec("DELETE FROM vak.geometry_columns WHERE f_table_name = 'lakesview'"));

  // Load-only mode drops the spatial index; leaving it makes it again and
  // clears both flags.
  EXPECT_EQ(altered([](LAYER& a) { a.layer_flags |= 0x100000; }), 0);
  EXPECT_EQ(number(index_count), 0);
  EXPECT_NE(number("SELECT eflags & 1073741824 FROM vak.layers WHERE layer_id = " + std::to_string(id)), 0);
  const int32_t back = altered([](LAYER& a) { a.layer_flags &= ~0x100000; });
  ASSERT_EQ(back, 0);
  EXPECT_EQ(
      number("SELECT eflags & (1048576 | 1073741824) FROM vak.layers WHERE layer_id = " + std::to_string(id)),
      0);
  EXPECT_EQ(number(index_count), 1);

  // Load-only on a multiversion table: -299, unlocked.
  ASSERT_TRUE(
      su()->exec("UPDATE vak.table_registry SET object_flags = object_flags | 8 | 2 | 1 WHERE owner = '" +
                 kOwner + "' AND table_name = 'lakes'"));
  reseed();
  EXPECT_EQ(altered([](LAYER& a) { a.layer_flags |= 0x100000; }), -299);
  EXPECT_EQ(layer_lock(*holder, q("lakes")), 0);
  EXPECT_EQ(free_lock(*holder, q("lakes")), 0);
  ASSERT_TRUE(su()->exec("UPDATE vak.table_registry SET object_flags = object_flags & ~8 WHERE owner = '" +
                         kOwner + "' AND table_name = 'lakes'"));
  reseed();

  // A higher minimum id restarts the counter there.
  EXPECT_EQ(altered([](LAYER& a) { a.minimum_id = 500; }), 0);
  EXPECT_EQ(SM_layer_get_fid_range(wt::segment(), id, 1), 500);
}

// AttributeStats: the distribution is cut at the most distinct values asked
// for (a request of 0 takes MAXDISTINCT, 512 here), and the cut results
// still follow -1003.
TEST_F(WorkerLayers, AttributeStatsCutAtTheMostDistinctValues) {
  owner_table("scores", "id integer, grade integer");
  ASSERT_TRUE(
      su()->exec("INSERT INTO " + q("scores") + " VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50)"));
  auto w = worker(kOwner);
  ASSERT_TRUE(w);
  const std::string table = q("scores");
  char* tables[1] = {const_cast<char*>(table.c_str())};
  const VK_SQL_CONSTRUCT construct{1, tables, nullptr};
  struct {
    int32_t asked;
    int32_t expected;
    int32_t values;
  } const cases[] = {{3, -1003, 3}, {0, 0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    send(*w, 14);
    EXPECT_EQ(CH_write_dynamic_string(w->channel(), "grade"), 0);
    EXPECT_EQ(CH_write_long(w->channel(), 0x1 | 0x4 | 0x10 | 0x20), 0);
    EXPECT_EQ(CH_write_construct(w->channel(), &construct), 0);
    EXPECT_EQ(CH_write_long(w->channel(), c.asked), 0);
    ASSERT_EQ(finish(*w), c.expected);
    double minimum = 0, maximum = 0;
    ASSERT_EQ(CH_read_lfloat(w->channel(), &minimum), 0);
    ASSERT_EQ(CH_read_lfloat(w->channel(), &maximum), 0);
    EXPECT_EQ(minimum, 10);
    EXPECT_EQ(maximum, 50);
    EXPECT_EQ(read_long(*w), 5);
    ASSERT_EQ(read_long(*w), c.values);
    EXPECT_EQ(read_long(*w), VK_INTEGER);
    for (int32_t i = 0; i < c.values; ++i) {
      EXPECT_EQ(read_long(*w), 1);
      EXPECT_EQ(read_long(*w), 10 * (i + 1));
    }
  }
}

// TableCreate: an integer id and a text column of the name.
int32_t create_table(wt::Worker& w, const char* table, const char* column) {
  send(w, 24, {table});
  COLUMN_DEF columns[2] = {};
  std::strcpy(columns[0].name, "id");
  columns[0].type = VK_INTEGER;
  columns[0].size = 10;
  columns[0].nulls_allowed = 1;
  std::snprintf(columns[1].name, sizeof columns[1].name, "%s", column);
  columns[1].type = VK_STRING;
  columns[1].size = 20;
  columns[1].nulls_allowed = 1;
  EXPECT_EQ(CH_write_short(w.channel(), 2), 0);
  EXPECT_EQ(CH_write_column_def(w.channel(), 2, columns), 0);
  EXPECT_EQ(CH_write_string(w.channel(), ""), 0);
  return finish(w);
}

TEST_F(WorkerLayers, TableCommands) {
  auto w = worker(kOwner);
  auto other = worker(kOther);
  ASSERT_TRUE(w && other);
  auto create = [&](const char* table, const char* column) { return create_table(*w, table, column); };
  const std::string registered =
      "SELECT count(*) FROM vak.table_registry WHERE owner = '" + kOwner + "' AND table_name = ";
  // A column name that is no regular identifier: nothing is made.
  EXPECT_EQ(create("towns", "bad name"), -322);
  EXPECT_EQ(
      number("SELECT count(*) FROM pg_tables WHERE schemaname = '" + kOwner + "' AND tablename = 'towns'"),
      0);
  ASSERT_EQ(create("towns", "name"), 0);
  EXPECT_EQ(number(registered + "'towns'"), 1);

  // Describe, permissions and list.
  send(*w, 26, {"towns"});
  ASSERT_EQ(finish(*w), 0);
  int16_t count = 0;
  COLUMN_DEF* described = nullptr;
  ASSERT_EQ(CH_read_column_def(w->channel(), &count, &described), 0);
  EXPECT_EQ(count, 2);
  std::free(described);
  send(*w, 30, {"towns"});
  ASSERT_EQ(finish(*w), 0);
  EXPECT_EQ(read_long(*w), 30);
  send(*w, 27);
  EXPECT_EQ(CH_write_long(w->channel(), 0), 0);
  ASSERT_EQ(finish(*w), 0);
  const int32_t tables = read_long(*w);
  bool listed = false;
  for (int32_t i = 0; i < tables; ++i) {
    char* name = nullptr;
    ASSERT_EQ(CH_read_dynamic_string(w->channel(), &name), 0);
    listed = listed || std::string(name).find(kOwner + ".towns") != std::string::npos;
    std::free(name);
  }
  EXPECT_TRUE(listed);

  // Grantees are plain identifiers before any SQL runs.
  send(*w, 85, {"towns"});
  EXPECT_EQ(CH_write_long(w->channel(), 2), 0);
  EXPECT_EQ(CH_write_short(w->channel(), 0), 0);
  EXPECT_EQ(CH_write_string(w->channel(), "public; drop table x"), 0);
  EXPECT_EQ(finish(*w), -322);
  send(*w, 85, {"towns"});
  EXPECT_EQ(CH_write_long(w->channel(), 2), 0);
  EXPECT_EQ(CH_write_short(w->channel(), 0), 0);
  EXPECT_EQ(CH_write_string(w->channel(), kOther.c_str()), 0);
  EXPECT_EQ(finish(*w), 0);

  // A non-owner's delete: -25, and no table lock stays behind.
  send(*other, 25, {q("towns").c_str()});
  EXPECT_EQ(CH_write_long(other->channel(), 1), 0);
  EXPECT_EQ(finish(*other), -25);
  send(*w, 93, {"towns"});
  EXPECT_EQ(CH_write_long(w->channel(), 2), 0);
  EXPECT_EQ(finish(*w), 0);
  send(*w, 94, {"towns"});
  EXPECT_EQ(finish(*w), 0);

  // Emptying keeps the registration.
  ASSERT_TRUE(su()->exec("INSERT INTO " + q("towns") + " VALUES (1, 'a')"));
  send(*w, 25, {"towns"});
  EXPECT_EQ(CH_write_long(w->channel(), 0), 0);
  EXPECT_EQ(finish(*w), 0);
  EXPECT_EQ(number("SELECT count(*) FROM " + q("towns")), 0);
  EXPECT_EQ(number(registered + "'towns'"), 1);

  // Rename of a layer's table moves its LAYERS row.
  Layer l("towns", 0x2);
  const int32_t created = create_layer(*w, l.layer);
  ASSERT_TRUE(created == 0 || created == -1012) << created;
  send(*w, 87, {"towns", "cities"});
  EXPECT_EQ(finish(*w), 0);
  EXPECT_EQ(
      number("SELECT count(*) FROM vak.layers WHERE owner = '" + kOwner + "' AND table_name = 'cities'"), 1);
  EXPECT_EQ(number(registered + "'cities'"), 1);
  send(*w, 87, {"cities", "bad name"});
  EXPECT_EQ(finish(*w), -322);

  // The DBMS table went behind the system's back: a drop still removes the
  // registration, the layer and the table's locator.
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.locators (locator_id, name, owner, category, type, description) "
                 "VALUES (9101, 'cityfinder', '" +
                 kOwner + "', 'address', 1, 'by name')"));
  ASSERT_TRUE(
      su()->exec("INSERT INTO vak.metadata (record_id, object_name, object_database, object_owner, "
                 "object_type, class_name, property, prop_value, creation_date) SELECT 9101, "
                 "'cities', database_name, owner, 1, 'VAK internal', 'Locator ID', '9101', "
                 "LOCALTIMESTAMP(0) FROM vak.table_registry WHERE owner = '" +
                 kOwner + "' AND table_name = 'cities'"));
  ASSERT_TRUE(su()->exec("DROP TABLE " + q("cities")));
  send(*w, 25, {"cities"});
  EXPECT_EQ(CH_write_long(w->channel(), 1), 0);
  const int32_t dropped = finish(*w);
  EXPECT_TRUE(dropped == 0 || dropped == -37) << dropped;
  EXPECT_EQ(number(registered + "'cities'"), 0);
  EXPECT_EQ(
      number("SELECT count(*) FROM vak.layers WHERE owner = '" + kOwner + "' AND table_name = 'cities'"), 0);
  EXPECT_EQ(
      number("SELECT (SELECT count(*) FROM vak.locators WHERE locator_id = 9101) + (SELECT count(*) FROM "
             "vak.metadata WHERE record_id = 9101)"),
      0);

  // A view's name drops the view.
  owner_table("base", "id integer");
  ASSERT_TRUE(su()->exec("CREATE VIEW " + q("bview") + " AS SELECT id FROM " + q("base")));
  ASSERT_TRUE(su()->exec("ALTER VIEW " + q("bview") + " OWNER TO " + kOwner));
  send(*w, 25, {"bview"});
  EXPECT_EQ(CH_write_long(w->channel(), 1), 0);
  EXPECT_EQ(finish(*w), 0);
  EXPECT_EQ(
      number("SELECT count(*) FROM pg_views WHERE schemaname = '" + kOwner + "' AND viewname = 'bview'"), 0);

  // The DBMS's statistics: an unknown option is refused.
  send(*w, 195, {"base"});
  EXPECT_EQ(CH_write_string(w->channel(), ""), 0);
  EXPECT_EQ(CH_write_string(w->channel(), "LOW"), 0);
  EXPECT_EQ(CH_write_long(w->channel(), 32), 0);
  EXPECT_EQ(finish(*w), 0);
  send(*w, 195, {"base"});
  EXPECT_EQ(CH_write_string(w->channel(), ""), 0);
  EXPECT_EQ(CH_write_string(w->channel(), "SIDEWAYS"), 0);
  EXPECT_EQ(CH_write_long(w->channel(), 32), 0);
  EXPECT_EQ(finish(*w), -66);
}

}  // namespace

namespace {

// A table dropped in psql leaves its name free for a new table whatever the
// catalogue still holds of it: the registration, the layer, the metadata
// rows and the locator it alone used go, whether its registration is still
// there or was deleted in psql too, and the new table lists none of them.
TEST_F(WorkerLayers, ATableDroppedOutsideTheServerLeavesItsNameFree) {
  auto w = worker(kOwner);
  ASSERT_TRUE(w);
  for (const bool registration_gone : {false, true}) {
    SCOPED_TRACE(registration_gone ? "registration deleted in psql" : "registration left");
    const std::string t = registration_gone ? "dropped2" : "dropped1";
    const std::string locator = "loc" + t + kTag;
    ASSERT_EQ(create_table(*w, t.c_str(), "name"), 0);
    Layer l(t, 0x2);
    ASSERT_EQ(create_layer(*w, l.layer), 0);
    METADATA m{};
    std::strcpy(m.class_name, "survey");
    std::strcpy(m.property, "surveyed");
    std::strcpy(m.property_value, "1999");
    send(*w, 174, {t.c_str()});
    EXPECT_EQ(CH_write_long(w->channel(), 1), 0);
    EXPECT_EQ(CH_write_metadata(w->channel(), &m), 0);
    ASSERT_EQ(finish(*w), 0);
    LOCATOR made{};
    std::snprintf(made.name, sizeof made.name, "%s", locator.c_str());
    std::strcpy(made.category, "Address");
    made.type = VK_LOCATOR_DEFINED;
    send(*w, 96, {t.c_str()});
    EXPECT_EQ(CH_write_locator(w->channel(), &made), 0);
    ASSERT_EQ(finish(*w), 0);
    const std::string of_table = "owner = '" + kOwner + "' AND table_name = '" + t + "'";
    const int32_t old_id = number("SELECT registration_id FROM vak.table_registry WHERE " + of_table);
    ASSERT_GT(old_id, 0);
    const std::string metadata = "SELECT count(*) FROM vak.metadata WHERE object_owner = '" + kOwner +
                                 "' AND object_name = '" + t + "'";
    ASSERT_EQ(number(metadata), 2);  // the property and the locator link

    ASSERT_TRUE(su()->exec("DROP TABLE " + q(t))) << su()->error();
    if (registration_gone) {
      ASSERT_TRUE(su()->exec("DELETE FROM vak.table_registry WHERE " + of_table)) << su()->error();
    }
    ASSERT_EQ(create_table(*w, t.c_str(), "label"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM vak.table_registry WHERE " + of_table), 1);
    EXPECT_EQ(number("SELECT object_flags & 256 FROM vak.table_registry WHERE " + of_table), 0);
    EXPECT_EQ(number("SELECT count(*) FROM vak.layers WHERE " + of_table), 0);
    EXPECT_EQ(number(metadata), 0);
    EXPECT_EQ(number("SELECT count(*) FROM vak.locators WHERE name = '" + locator + "'"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM information_schema.columns WHERE table_schema = '" + kOwner +
                     "' AND table_name = '" + t + "' AND column_name = 'label'"),
              1);
    // The new table reads no metadata of the old one.
    send(*w, 177, {t.c_str()});
    ASSERT_EQ(finish(*w), 0);
    EXPECT_EQ(read_long(*w), 0);
    send(*w, 25, {t.c_str()});
    EXPECT_EQ(CH_write_long(w->channel(), 1), 0);
    EXPECT_EQ(finish(*w), 0);
  }
}

}  // namespace
