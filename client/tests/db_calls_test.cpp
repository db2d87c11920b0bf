// The layer, registration, state, version, locator, raster and constraint
// calls end to end: a real portierd, real workers and the real database.
// Families a worker does not serve yet (it answers -88) skip their test and
// say so.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/locator_calls.h"
#include "client/raster_calls.h"
#include "client/raster_import.h"
#include "client/registration_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "database_users.h"
#include "geometry/coordref.h"
#include "geometry/envelope.h"
#include "geometry/shape.h"
#include "portierd_instance.h"
#include "protocol/compressed_feature.h"
#include "svrsys/status.h"
#include "test_tables.h"
#include "testing/pg.h"

namespace {

namespace wt = vak::worker_test;

using vak::client_test::column;

using vak::client_test::make_user;
using vak::client_test::su;

std::string scalar(const std::string& sql) {
  const auto v = su()->scalar(sql);
  return v ? *v : std::string("<") + su()->error() + ">";
}

// The plan of a query, its lines joined.
std::string plan(const std::string& sql) {
  EXPECT_TRUE(su()->exec("SET enable_seqscan = off")) << su()->error();
  std::string joined;
  for (const auto& row : su()->query("EXPLAIN " + sql).value_or(std::vector<std::optional<std::string>>{}))
    joined += row.value_or("") + "\n";
  EXPECT_TRUE(su()->exec("RESET enable_seqscan"));
  return joined;
}

class Calls : public vak::client_test::Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    ASSERT_NE(su(), nullptr);
    c_ = connect();
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    if (c_ != nullptr) VK_connection_free(c_);
  }
  VK_CONNECTION* connect() {
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    EXPECT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &c), 0)
        << error.status << " " << error.message << " " << error.message2;
    return c;
  }
  // A fresh table of the connected user.
  void table(const char* name, std::vector<COLUMN_DEF> columns) {
    VK_table_delete(c_, name);
    ASSERT_EQ(VK_table_create(c_, name, static_cast<int16_t>(columns.size()), columns.data(), "DEFAULTS"), 0);
  }
  // A fresh table of an id column with the raster column img: the raster
  // column's id, 0 when it could not be made.
  int32_t raster_table(const char* name) {
    VK_table_delete(c_, name);
    COLUMN_DEF id = column("id", VK_INTEGER, 10, false);
    if (VK_table_create(c_, name, 1, &id, "DEFAULTS") != 0) return 0;
    RASTERCOLUMN* rc = nullptr;
    if (VK_rascolinfo_create(&rc) != 0) return 0;
    RASTERCOLUMN info{};
    const bool made = VK_rascolinfo_set_raster_column(rc, name, "img") == 0 &&
                      FgCoordRefSetXY(rc->coordref, 0, 0, 1000) == 0 && VK_rastercolumn_create(c_, rc) == 0 &&
                      VK_rastercolumn_get_info_by_name(c_, name, "img", &info) == 0;
    VK_rascolinfo_free(rc);
    const int32_t column_id = made ? info.rastercolumn_id : 0;
    if (made) VK_rastercolumn_free_info(&info);
    return column_id;
  }
  VK_CONNECTION* c_ = nullptr;
};

// A table keeps its owner through a rename: a new name naming another owner
// is refused (-96) and the table stays as it was, one naming the table's own
// owner (in any case) or none renames it in its schema. The administrator
// renames another user's table within that user's schema only. The same for
// a registered table (its registry row follows) and one whose registration
// was deleted first.
TEST_F(Calls, ARenameNamingAnotherOwnerIsRefusedNeverDoneUnderAnotherName) {
  const std::string tag = std::to_string(::getpid());
  const std::string a = "rna" + tag, b = "rnb" + tag, pw = "rename-pw";
  ASSERT_EQ(make_user(a, pw) + make_user(b, pw), "");
  std::string upper_b = b;
  for (char& ch : upper_b) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  VK_ERROR error{};
  VK_CONNECTION* cb = nullptr;
  ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", b.c_str(), pw.c_str(), &error, &cb), 0)
      << error.message;
  // The rn_ tables of the two users and the administrator, and b's registry rows.
  const auto seen = [&] {
    return scalar(
               "SELECT coalesce(string_agg(schemaname || '.' || tablename, ' ' ORDER BY 1), '') FROM "
               "pg_tables WHERE schemaname IN ('" +
               a + "', '" + b + "', 'vak') AND tablename LIKE 'rn\\_%'") +
           " | " +
           scalar("SELECT coalesce(string_agg(table_name, ' '), '') FROM vak.table_registry WHERE owner = '" +
                  b + "'");
  };
  struct Case {
    bool admin;
    std::string from, to;
    int rc;
    std::string table;  // b's table after the call
  };
  const std::vector<Case> cases{
      {false, "rn_b", a + ".rn_x", vak::VK_NOT_TABLE_OWNER, "rn_b"},
      {false, b + ".rn_b", a + ".rn_x", vak::VK_NOT_TABLE_OWNER, "rn_b"},
      {false, "rn_b", "vak.rn_x", vak::VK_NOT_TABLE_OWNER, "rn_b"},
      {false, "rn_b", upper_b + ".rn_c", 0, "rn_c"},
      {false, "rn_c", b + ".rn_d", 0, "rn_d"},
      {true, b + ".rn_d", a + ".rn_x", vak::VK_NOT_TABLE_OWNER, "rn_d"},
      {true, b + ".rn_d", "vak.rn_x", vak::VK_NOT_TABLE_OWNER, "rn_d"},
      {true, b + ".rn_d", b + ".rn_e", 0, "rn_e"},
      {true, b + ".rn_e", "rn_b", 0, "rn_b"},
  };
  for (const bool registered : {true, false}) {
    VK_table_delete(cb, "rn_b");
    const COLUMN_DEF id = column("id", VK_INTEGER, 10);
    ASSERT_EQ(VK_table_create(cb, "rn_b", 1, &id, "DEFAULTS"), 0);
    if (!registered) {
      ASSERT_EQ(VK_registration_delete(cb, "rn_b"), 0);
    }
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(registered ? "registered: " : "unregistered: ") +
                   (k.admin ? "vak" : b.c_str()) + " renames " + k.from + " to " + k.to);
      EXPECT_EQ(VK_table_rename(k.admin ? c_ : cb, k.from.c_str(), k.to.c_str()), k.rc);
      EXPECT_EQ(seen(), b + "." + k.table + " | " + (registered ? k.table : ""));
      // The connection goes on.
      int32_t mask = 0;
      EXPECT_EQ(VK_table_get_permissions(cb, k.table.c_str(), &mask), 0);
    }
  }
  EXPECT_EQ(VK_table_delete(cb, "rn_b"), 0);
  VK_connection_free(cb);
}

TEST_F(Calls, ALayerInLoadOnlyModeReadsBackAndGetsItsIndexBack) {
  table("lyr_roads", {column("id", VK_INTEGER, 10, false), column("name", VK_STRING, 20)});
  LAYER* layer = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&layer), 0);
  ASSERT_EQ(VK_layerinfo_set_spatial_column(layer, "lyr_roads", "shape"), 0);
  ASSERT_EQ(VK_layerinfo_set_flags(layer, VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART), 0);
  ASSERT_EQ(FgCoordRefSetXY(layer->coordref, -1000, -2000, 100), 0);
  int32_t kind = 0;
  VK_SPATIAL_INDEX_PARAM params[3];
  double sizes[3];
  ASSERT_EQ(VKS_parse_spatial_index_parameters("GRID,100,400,2000", &kind, params), 0);
  ASSERT_EQ(VKS_spatial_index_params_to_array(kind, params, sizes), 0);
  ASSERT_EQ(VK_layerinfo_set_grid_sizes(layer, sizes[0], sizes[1], sizes[2]), 0);
  ASSERT_EQ(VK_layerinfo_set_load_mode(layer, VK_LAYER_LOAD_MODE_LOAD_ONLY), 0);
  ASSERT_EQ(VK_layerinfo_set_config_keyword(layer, "DEFAULTS"), 0);
  ASSERT_EQ(VK_layerinfo_set_minimum_id(layer, 1), 0);
  const int created = VK_layer_create(c_, layer);
  ASSERT_TRUE(created == 0 || created == vak::VK_SPATIAL_INDEX_NOT_CREATED) << created;
  // A second create is refused (the worker answers -51 from the layers
  // table's key rather than -19 today).
  EXPECT_NE(VK_layer_create(c_, layer), 0);

  LAYER got{};
  ASSERT_EQ(VK_layer_get_info(c_, "lyr_roads", "shape", &got), 0);
  char table[VK_QUALIFIED_NAME_SIZE], spatial[VK_COLUMN_NAME_SIZE], text[64];
  ASSERT_EQ(VK_layerinfo_get_spatial_column(&got, table, spatial), 0);
  EXPECT_STREQ(table, "vak.lyr_roads");
  EXPECT_STREQ(spatial, "shape");
  EXPECT_EQ(got.database_name[0] == ' ', false);
  // The layers table keeps no grid sizes: the layer's index is the storage
  // keyword's (a GiST index), which reads back as kind 0.
  ASSERT_EQ(VKS_layerinfo_spatial_index_text(&got, text, sizeof text), 0);
  EXPECT_STREQ(text, "VOREDE");
  double x = 0, y = 0, units = 0;
  ASSERT_EQ(FgCoordRefGetXY(got.coordref, &x, &y, &units), 0);
  EXPECT_EQ(x, -1000);
  EXPECT_EQ(y, -2000);
  EXPECT_EQ(units, 100);
  int32_t mode = -1, access = 0, flags = 0;
  ASSERT_EQ(VK_layerinfo_get_load_mode(&got, &mode), 0);
  EXPECT_EQ(mode, VK_LAYER_LOAD_MODE_LOAD_ONLY);
  ASSERT_EQ(VK_layerinfo_get_access(&got, &access), 0);
  EXPECT_EQ(access & (VK_PRIV_SELECT | VK_PRIV_INSERT), VK_PRIV_SELECT | VK_PRIV_INSERT);
  ASSERT_EQ(VK_layerinfo_get_flags(&got, &flags), 0);
  EXPECT_EQ(flags & (VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART),
            VK_LAYER_LINE | VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART);
  LAYER by_id{};
  ASSERT_EQ(VK_layer_get_info_by_id(c_, got.layer_id, &by_id), 0);
  EXPECT_STREQ(by_id.table_name, "lyr_roads");
  VK_layer_free_info(&by_id);
  LAYER* all = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_layer_get_info_list(c_, &all, &count), 0);
  bool listed = false;
  for (int32_t i = 0; i < count; ++i) listed = listed || all[i].layer_id == got.layer_id;
  EXPECT_TRUE(listed);
  VK_layer_free_info_list(all, count);

  // No spatial index while loading; leaving load-only builds it again.
  const std::string indexes =
      "SELECT count(*) FROM pg_indexes WHERE tablename = 'lyr_roads' AND indexdef LIKE '%USING gist%'";
  const std::string query = "SELECT id FROM vak.lyr_roads WHERE shape && ST_MakeEnvelope(0, 0, 10, 10)";
  EXPECT_EQ(scalar(indexes), "0");
  EXPECT_EQ(plan(query).find("Index"), std::string::npos) << plan(query);
  ASSERT_EQ(VK_layerinfo_set_load_mode(&got, VK_LAYER_LOAD_MODE_NORMAL), 0);
  ASSERT_EQ(VK_layer_alter(c_, &got), 0);
  EXPECT_EQ(scalar(indexes), "1");
  EXPECT_NE(plan(query).find("Index"), std::string::npos) << plan(query);
  LAYER normal{};
  ASSERT_EQ(VK_layer_get_info(c_, "lyr_roads", "shape", &normal), 0);
  ASSERT_EQ(VK_layerinfo_get_load_mode(&normal, &mode), 0);
  EXPECT_EQ(mode, VK_LAYER_LOAD_MODE_NORMAL);
  VK_layer_free_info(&normal);

  // The delete leaves neither the layer nor, with its table, anything else.
  const std::string id = std::to_string(got.layer_id);
  ASSERT_EQ(VK_layer_delete(c_, "lyr_roads", "shape"), 0);
  EXPECT_EQ(VK_layer_get_info(c_, "lyr_roads", "shape", &got), vak::VK_LAYER_NOEXIST);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.layers WHERE layer_id = " + id), "0");
  EXPECT_EQ(VK_table_delete(c_, "lyr_roads"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_class WHERE relname = 'lyr_roads'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.geometry_columns WHERE f_table_name = 'lyr_roads'"), "0");
  VK_layer_free_info(&got);
  VK_layerinfo_free(layer);
}

TEST_F(Calls, RegistrationsAreMadeReadAlteredListedAndDropped) {
  table("reg_parcels", {column("id", VK_INTEGER, 10, false), column("name", VK_STRING, 20)});
  REGISTRATION* r = nullptr;
  ASSERT_EQ(VK_reginfo_create(&r), 0);
  VK_registration_delete(c_, "reg_parcels");
  EXPECT_EQ(VK_registration_get_info(c_, "reg_parcels", r), vak::VK_TABLE_NOTREGISTERED);
  ASSERT_EQ(VK_reginfo_set_table_name(r, "reg_parcels"), 0);
  ASSERT_EQ(VK_reginfo_set_rowid_column(r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
  ASSERT_EQ(VK_reginfo_set_minimum_id(r, 10), 0);
  ASSERT_EQ(VK_reginfo_set_config_keyword(r, "DEFAULTS"), 0);
  ASSERT_EQ(VK_registration_create(c_, r), 0);

  REGISTRATION* got = nullptr;
  ASSERT_EQ(VK_reginfo_create(&got), 0);
  ASSERT_EQ(VK_registration_get_info(c_, "reg_parcels", got), 0);
  char name[VK_QUALIFIED_NAME_SIZE], rowid[32];
  int32_t type = 0, id = 0, minimum = 0;
  ASSERT_EQ(VK_reginfo_get_table_name(got, name), 0);
  EXPECT_STREQ(name, "vak.reg_parcels");
  ASSERT_EQ(VK_reginfo_get_rowid_column(got, rowid, &type), 0);
  EXPECT_STREQ(rowid, "objectid");
  EXPECT_EQ(type, VK_REG_ROWID_TYPE_SERVER);
  EXPECT_EQ(VK_reginfo_is_multiversion(got), 0);
  ASSERT_EQ(VK_reginfo_get_minimum_id(got, &minimum), 0);
  EXPECT_EQ(minimum, 10);
  ASSERT_EQ(VK_reginfo_get_id(got, &id), 0);
  EXPECT_GT(id, 0);
  // Row ids are drawn one per row by the server: the only allocation.
  int32_t allocation = -1;
  ASSERT_EQ(VK_reginfo_get_rowid_allocation(got, &allocation), 0);
  EXPECT_EQ(allocation, VK_REG_ROWID_ALLOCATION_SINGLE);
  EXPECT_EQ(VK_reginfo_set_rowid_allocation(got, VK_REG_ROWID_ALLOCATION_SINGLE), 0);
  EXPECT_EQ(VK_reginfo_set_rowid_allocation(got, 2), vak::VK_NOT_SUPPORTED);
  REGISTRATION user_ids{};
  ASSERT_EQ(VK_reginfo_set_rowid_column(&user_ids, "objectid", VK_REG_ROWID_TYPE_USER), 0);
  ASSERT_EQ(VK_reginfo_get_rowid_allocation(&user_ids, &allocation), 0);
  EXPECT_EQ(allocation, 0);
  EXPECT_EQ(VK_reginfo_set_rowid_allocation(&user_ids, VK_REG_ROWID_ALLOCATION_SINGLE),
            vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(got->database_name[0] == ' ', false);

  // Altered to multiversion with a higher minimum id; read back by id.
  ASSERT_EQ(VK_reginfo_set_multiversion(got, 1), 0);
  ASSERT_EQ(VK_reginfo_set_minimum_id(got, 500), 0);
  ASSERT_EQ(VK_registration_alter(c_, got), 0);
  REGISTRATION again{};
  ASSERT_EQ(VK_registration_get_info_by_id(c_, id, &again), 0);
  EXPECT_EQ(VK_reginfo_is_multiversion(&again), 1);
  EXPECT_EQ(again.minimum_id, 500);

  REGISTRATION* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_registration_get_info_list(c_, &list, &count), 0);
  bool listed = false;
  for (int32_t i = 0; i < count; ++i)
    if (list[i].registration_id == id) {
      listed = true;
      EXPECT_STREQ(list[i].table_name, "reg_parcels");
      EXPECT_EQ(list[i].database_name[0] == ' ', false);
    }
  EXPECT_TRUE(listed);
  VK_registration_free_info_list(list, count);

  EXPECT_EQ(VK_table_delete(c_, "reg_parcels"), 0);
  EXPECT_EQ(VK_registration_get_info_by_id(c_, id, &again), -219);
  VK_reginfo_free(got);
  VK_reginfo_free(r);
}

TEST_F(Calls, StatesAreMadeClosedAndOpened) {
  STATE base{};
  ASSERT_EQ(VK_state_get_info(c_, 0, &base), 0);
  EXPECT_EQ(base.state_id, 0);
  STATE child{};
  ASSERT_EQ(VK_state_create(c_, 0, &child), 0);
  EXPECT_GT(child.state_id, 0);
  EXPECT_EQ(child.closing_time, 0);
  EXPECT_STREQ(child.owner, "vak");
  EXPECT_EQ(VK_state_close(c_, child.state_id), 0);
  STATE closed{};
  ASSERT_EQ(VK_state_get_info(c_, child.state_id, &closed), 0);
  EXPECT_NE(closed.closing_time, 0);
  EXPECT_EQ(VK_state_open(c_, child.state_id), 0);
  STATE opened{};
  ASSERT_EQ(VK_state_get_info(c_, child.state_id, &opened), 0);
  EXPECT_EQ(opened.closing_time, 0);
  STATE* list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(
      VK_state_get_info_list(c_, ("state_id = " + std::to_string(child.state_id)).c_str(), &list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].state_id, child.state_id);
  VK_state_free_info_list(list, count);
  EXPECT_EQ(VK_state_get_info(c_, 2000000000, &closed), vak::VK_STATE_NOEXIST);
  EXPECT_EQ(VK_state_delete(c_, child.state_id), 0);
  for (STATE* s : {&base, &child, &closed, &opened}) VK_state_free_info(s);
}

// Versions: one made on the base state and moved onto a child state; once a
// second connection has moved it on, the first one's move fails.
TEST_F(Calls, AVersionMovedByAnotherConnectionRefusesTheStaleMove) {
  table("ver_parcels", {column("id", VK_INTEGER, 10, false), column("name", VK_STRING, 20)});
  REGISTRATION r{};
  VK_registration_delete(c_, "ver_parcels");
  ASSERT_EQ(VK_reginfo_set_table_name(&r, "ver_parcels"), 0);
  ASSERT_EQ(VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
  ASSERT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
  ASSERT_EQ(VK_reginfo_set_minimum_id(&r, 1), 0);
  ASSERT_EQ(VK_registration_create(c_, &r), 0);
  REGISTRATION stored{};
  ASSERT_EQ(VK_registration_get_info(c_, "ver_parcels", &stored), 0);
  EXPECT_EQ(VK_reginfo_is_multiversion(&stored), 1);

  VERSION probe{};
  const int served = VK_version_get_info(c_, "DEFAULT", &probe);
  ASSERT_NE(served, vak::VK_NOT_SUPPORTED) << "the worker serves the version commands";
  VERSION* v = nullptr;
  ASSERT_EQ(VK_versioninfo_create(&v), 0);
  VK_version_delete(c_, "vak.e2e_edits");
  ASSERT_EQ(VK_versioninfo_set_name(v, "vak.e2e_edits"), 0);
  ASSERT_EQ(VK_versioninfo_set_access(v, VK_VERSION_ACCESS_PUBLIC), 0);
  ASSERT_EQ(VK_versioninfo_set_description(v, "moved by two"), 0);
  ASSERT_EQ(VK_versioninfo_set_state_id(v, 0), 0);
  ASSERT_EQ(VK_version_create(c_, v, VK_VERSION_NAME_KEEP), 0);
  EXPECT_EQ(VK_version_create(c_, v, VK_VERSION_NAME_KEEP), vak::VK_VERSION_EXISTS);
  VERSION got{};
  ASSERT_EQ(VK_version_get_info(c_, "vak.e2e_edits", &got), 0);
  int32_t access = 0;
  ASSERT_EQ(VK_versioninfo_get_access(&got, &access), 0);
  EXPECT_EQ(access, VK_VERSION_ACCESS_PUBLIC);
  EXPECT_EQ(VK_version_get_info(c_, "vak.no_such_version", &got), vak::VK_VERSION_NOEXIST);

  STATE first{}, second{};
  ASSERT_EQ(VK_state_create(c_, 0, &first), 0);
  ASSERT_EQ(VK_version_change_state(c_, v, first.state_id), 0);
  EXPECT_EQ(v->state_id, first.state_id);

  VK_CONNECTION* other = connect();
  ASSERT_NE(other, nullptr);
  VERSION theirs{};
  ASSERT_EQ(VK_version_get_info(other, "vak.e2e_edits", &theirs), 0);
  EXPECT_EQ(theirs.state_id, first.state_id);
  ASSERT_EQ(VK_state_close(c_, first.state_id), 0);
  ASSERT_EQ(VK_state_create(other, first.state_id, &second), 0);
  ASSERT_EQ(VK_version_change_state(other, &theirs, second.state_id), 0);

  EXPECT_EQ(VK_version_change_state(c_, v, 0), vak::VK_VERSION_STATE_CHANGED);
  EXPECT_EQ(v->state_id, first.state_id);
  ASSERT_EQ(VK_version_get_info(c_, "vak.e2e_edits", &got), 0);
  EXPECT_EQ(got.state_id, second.state_id);

  // Locks: the other connection's exclusive lock is seen and conflicts.
  ASSERT_EQ(VK_version_lock(other, "vak.e2e_edits", VK_VERSION_LOCK_EXCLUSIVE), 0);
  EXPECT_EQ(VK_version_lock(c_, "vak.e2e_edits", VK_VERSION_LOCK_SHARED), vak::VK_LOCK_CONFLICT);
  VK_VERSION_LOCK* locks = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_version_get_locks(c_, "vak.e2e_edits", &locks, &count), 0);
  EXPECT_EQ(count, 1);
  VK_version_free_locks(locks);
  EXPECT_EQ(VK_version_unlock(other, "vak.e2e_edits"), 0);
  VK_connection_free(other);

  EXPECT_EQ(VK_version_delete(c_, "vak.e2e_edits"), 0);
  VK_state_free_info(&first);
  VK_state_free_info(&second);
  VK_versioninfo_free(v);
  VK_table_delete(c_, "ver_parcels");
}

TEST_F(Calls, ALocatorRoundTripsItsProperties) {
  LOCATOR* probe = nullptr;
  ASSERT_EQ(VK_locatorinfo_create(&probe), 0);
  const int served = VK_locator_get_info(c_, "e2e_streets", probe);
  if (served == vak::VK_NOT_SUPPORTED) VK_locatorinfo_free(probe);
  ASSERT_NE(served, vak::VK_NOT_SUPPORTED) << "the worker serves the locator commands";
  if (served == 0) {
    int32_t old = 0;
    VK_locatorinfo_get_id(probe, &old);
    ASSERT_EQ(VK_locator_delete(c_, old), 0);
  }
  LOCATOR* l = nullptr;
  ASSERT_EQ(VK_locatorinfo_create(&l), 0);
  ASSERT_EQ(VK_locatorinfo_set_name(l, "e2e_streets"), 0);
  ASSERT_EQ(VK_locatorinfo_set_category(l, "Address"), 0);
  ASSERT_EQ(VK_locatorinfo_set_description(l, "three properties"), 0);
  ASSERT_EQ(VK_locatorinfo_set_type(l, VK_LOCATOR_DEFINED), 0);
  const std::string long_value(254, 'v');
  const char* names[] = {"buildversion", "long", "quoted"};
  const char* values[] = {"$ Revision: 1.5 $", long_value.c_str(), "it's \"here\""};
  ASSERT_EQ(VK_locatorinfo_set_property_values(l, 3, names, values), 0);
  ASSERT_EQ(VK_locator_create(c_, l), 0);
  EXPECT_EQ(VK_locator_create(c_, l), vak::VK_LOCATOR_EXISTS);

  ASSERT_EQ(VK_locator_get_info(c_, "e2e_streets", probe), 0);
  char category[VK_LOCATOR_NAME_SIZE];
  ASSERT_EQ(VK_locatorinfo_get_category(probe, category), 0);
  EXPECT_STREQ(category, "Address");
  int32_t type = -1, count = 0, id = 0;
  ASSERT_EQ(VK_locatorinfo_get_type(probe, &type), 0);
  EXPECT_EQ(type, VK_LOCATOR_DEFINED);
  char** got_names = nullptr;
  char** got_values = nullptr;
  ASSERT_EQ(VK_locatorinfo_get_property_values(probe, &count, &got_names, &got_values), 0);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    // Stored in any order: look each up by name.
    int found = -1;
    for (int j = 0; j < 3; ++j)
      if (std::strcmp(got_names[j], names[i]) == 0) found = j;
    ASSERT_GE(found, 0) << names[i];
    EXPECT_STREQ(got_values[found], values[i]);
  }
  VK_locatorinfo_free_property_values(count, got_names, got_values);
  ASSERT_EQ(VK_locatorinfo_get_id(probe, &id), 0);
  EXPECT_EQ(VK_locator_delete(c_, id), 0);
  EXPECT_NE(VK_locator_get_info(c_, "e2e_streets", probe), 0);
  VK_locatorinfo_free(probe);
  VK_locatorinfo_free(l);
}

// Property names fill their whole room of 32 bytes, in ASCII and in
// two-byte characters: create and alter store them whole, the reads give
// them back whole; a name of 33 bytes is refused by the client.
TEST_F(Calls, LocatorPropertyNamesOfTheWholeRoomAreKeptWhole) {
  LOCATOR* probe = nullptr;
  ASSERT_EQ(VK_locatorinfo_create(&probe), 0);
  if (VK_locator_get_info(c_, "e2e_names", probe) == 0) {
    int32_t old = 0;
    VK_locatorinfo_get_id(probe, &old);
    ASSERT_EQ(VK_locator_delete(c_, old), 0);
  }
  std::string two_byte;
  for (int i = 0; i < 16; ++i) two_byte += "é";
  const std::string ascii(32, 'n');
  ASSERT_EQ(two_byte.size(), 32u);
  LOCATOR* l = nullptr;
  ASSERT_EQ(VK_locatorinfo_create(&l), 0);
  ASSERT_EQ(VK_locatorinfo_set_name(l, "e2e_names"), 0);
  ASSERT_EQ(VK_locatorinfo_set_type(l, VK_LOCATOR_DEFINED), 0);
  const std::string too_long = ascii + "x";
  const char* refused[] = {too_long.c_str()};
  const char* one_value[] = {"v"};
  EXPECT_EQ(VK_locatorinfo_set_property_values(l, 1, refused, one_value), vak::VK_INVALID_PARAM_VALUE);

  // The names as the reads give them back, and as psql sees the rows.
  const auto stored = [&] {
    std::string out;
    if (const int rc = VK_locator_get_info(c_, "e2e_names", probe); rc != 0) return std::to_string(rc);
    int32_t count = 0;
    char** names = nullptr;
    char** values = nullptr;
    if (VK_locatorinfo_get_property_values(probe, &count, &names, &values) != 0) return std::string("get");
    std::vector<std::string> pairs;
    for (int32_t i = 0; i < count; ++i) pairs.push_back(std::string(names[i]) + "=" + values[i]);
    VK_locatorinfo_free_property_values(count, names, values);
    std::sort(pairs.begin(), pairs.end());
    for (const std::string& p : pairs) out += p + " ";
    return out + "| " +
           scalar(
               "SELECT string_agg(property || '=' || prop_value, ' ' ORDER BY property COLLATE \"C\") FROM "
               "vak.metadata "
               "WHERE object_type = 2 AND object_name = 'e2e_names'");
  };
  const char* names[] = {ascii.c_str(), two_byte.c_str()};
  const char* values[] = {"ascii", "two-byte"};
  ASSERT_EQ(VK_locatorinfo_set_property_values(l, 2, names, values), 0);
  ASSERT_EQ(VK_locator_create(c_, l), 0);
  EXPECT_EQ(stored(),
            ascii + "=ascii " + two_byte + "=two-byte | " + ascii + "=ascii " + two_byte + "=two-byte");

  const char* altered[] = {"altered", "again"};
  ASSERT_EQ(VK_locatorinfo_set_property_values(probe, 2, names, altered), 0);
  ASSERT_EQ(VK_locator_alter(c_, probe), 0);
  EXPECT_EQ(stored(),
            ascii + "=altered " + two_byte + "=again | " + ascii + "=altered " + two_byte + "=again");

  int32_t id = 0;
  ASSERT_EQ(VK_locatorinfo_get_id(probe, &id), 0);
  EXPECT_EQ(VK_locator_delete(c_, id), 0);
  VK_locatorinfo_free(probe);
  VK_locatorinfo_free(l);
}

// A locator is found by its name: one without a name is not stored, and a
// locator that does not exist is -275.
TEST_F(Calls, ALocatorWithoutANameIsRefusedAndAMissingOneIsNamedSo) {
  LOCATOR* l = nullptr;
  ASSERT_EQ(VK_locatorinfo_create(&l), 0);
  ASSERT_EQ(VK_locatorinfo_set_category(l, "Address"), 0);
  ASSERT_EQ(VK_locatorinfo_set_type(l, VK_LOCATOR_DEFINED), 0);
  const std::string before = scalar("SELECT count(*) FROM vak.locators");
  EXPECT_EQ(VK_locator_create(c_, l), vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.locators"), before);
  const std::string unused = scalar("SELECT coalesce(max(locator_id), 0) + 1000 FROM vak.locators");
  EXPECT_EQ(VK_locator_get_info_by_id(c_, std::stoi(unused), l), vak::VK_LOCATOR_NOEXIST);
  EXPECT_EQ(VK_locator_get_info(c_, "e2e_no_such_locator", l), vak::VK_LOCATOR_NOEXIST);
  EXPECT_EQ(VK_locator_delete(c_, std::stoi(unused)), vak::VK_LOCATOR_NOEXIST);
  VK_locatorinfo_free(l);
}

TEST_F(Calls, ARasterColumnIsMadeReadAndDropped) {
  table("ras_images", {column("id", VK_INTEGER, 10, false)});
  RASTERCOLUMN* rc = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&rc), 0);
  RASTERCOLUMN probe{};
  const int served = VK_rastercolumn_get_info_by_name(c_, "ras_images", "img", &probe);
  if (served == vak::VK_NOT_SUPPORTED) VK_rascolinfo_free(rc);
  ASSERT_NE(served, vak::VK_NOT_SUPPORTED) << "the worker serves the raster commands";
  EXPECT_EQ(served, vak::VK_RASCOL_NOEXIST);
  ASSERT_EQ(VK_rascolinfo_set_raster_column(rc, "ras_images", "img"), 0);
  ASSERT_EQ(VK_rascolinfo_set_config_keyword(rc, "DEFAULTS"), 0);
  ASSERT_EQ(FgCoordRefSetXY(rc->coordref, 0, 0, 1000), 0);
  ASSERT_EQ(VK_rastercolumn_create(c_, rc), 0);
  EXPECT_EQ(VK_rastercolumn_create(c_, rc), vak::VK_RASCOL_EXISTS);
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, "ras_images", "img", &probe), 0);
  char table[VK_QUALIFIED_NAME_SIZE], name[VK_COLUMN_NAME_SIZE];
  ASSERT_EQ(VK_rascolinfo_get_raster_column(&probe, table, name), 0);
  EXPECT_STREQ(table, "vak.ras_images");
  EXPECT_STREQ(name, "img");
  RASTERCOLUMN by_id{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_id(c_, probe.rastercolumn_id, &by_id), 0);
  EXPECT_STREQ(by_id.raster_column, "img");
  RASTERBAND* bands = nullptr;
  int32_t count = -1;
  ASSERT_EQ(VK_raster_get_bands(c_, probe.rastercolumn_id, 0, &bands, &count), 0);
  EXPECT_EQ(count, 0);

  // Listed with its coordinate reference, in both channel kinds.
  for (const char* kind : {"native", "xdr"}) {
    SCOPED_TRACE(kind);
    ::setenv("VAKCHANNEL", kind, 1);
    VK_CONNECTION* lister = connect();
    ::unsetenv("VAKCHANNEL");
    ASSERT_NE(lister, nullptr);
    RASTERCOLUMN* all = nullptr;
    int32_t columns = 0;
    ASSERT_EQ(VK_rastercolumn_get_info_list(lister, &all, &columns), 0);
    int listed = 0;
    for (int32_t i = 0; i < columns; ++i)
      if (all[i].rastercolumn_id == probe.rastercolumn_id) {
        ++listed;
        EXPECT_STREQ(all[i].raster_column, "img");
        EXPECT_NE(all[i].database_name[0], ' ');
        double x = -1, y = -1, units = 0;
        ASSERT_NE(all[i].coordref, nullptr);
        EXPECT_EQ(FgCoordRefGetXY(all[i].coordref, &x, &y, &units), 0);
        EXPECT_EQ(units, 1000);
      }
    EXPECT_EQ(listed, 1);
    VK_rastercolumn_free_info_list(all, columns);
    VK_connection_free(lister);
  }

  // Altered: a higher minimum raster id reads back.
  ASSERT_EQ(VK_rascolinfo_set_minimum_id(&probe, 50), 0);
  ASSERT_EQ(VK_rastercolumn_alter(c_, &probe), 0);
  RASTERCOLUMN altered{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_id(c_, probe.rastercolumn_id, &altered), 0);
  EXPECT_EQ(altered.minimum_raster_id, 50);
  VK_rastercolumn_free_info(&altered);

  // Grants reach the table; a revoke takes them back; a grantee that is no
  // plain name is refused by the server and one too long by the library.
  su()->exec("DO $$ BEGIN CREATE ROLE e2e_viewer; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
  const std::string can_read = "SELECT has_table_privilege('e2e_viewer', 'vak.ras_images', 'SELECT')::int";
  EXPECT_EQ(scalar(can_read), "0");
  ASSERT_EQ(VK_rastercolumn_grant_access(c_, "ras_images", "img", VK_PRIV_SELECT, 0, "e2e_viewer"), 0);
  EXPECT_EQ(scalar(can_read), "1");
  ASSERT_EQ(VK_rastercolumn_revoke_access(c_, "ras_images", "img", VK_PRIV_SELECT, "e2e_viewer"), 0);
  EXPECT_EQ(scalar(can_read), "0");
  EXPECT_NE(
      VK_rastercolumn_grant_access(c_, "ras_images", "img", VK_PRIV_SELECT, 0, "x; DROP TABLE ras_images"),
      0);
  EXPECT_EQ(
      VK_rastercolumn_grant_access(c_, "ras_images", "img", VK_PRIV_SELECT, 0, std::string(40, 'u').c_str()),
      vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_class WHERE relname = 'ras_images'"), "1");
  EXPECT_EQ(VK_rastercolumn_delete(c_, "ras_images", "img"), 0);
  EXPECT_EQ(VK_rastercolumn_get_info_by_name(c_, "ras_images", "img", &probe), vak::VK_RASCOL_NOEXIST);
  VK_rastercolumn_free_info(&probe);
  VK_rastercolumn_free_info(&by_id);
  VK_rascolinfo_free(rc);
  VK_table_delete(c_, "ras_images");
}

// The tiles of a raster handed over a row at a time; `fail_at` makes the
// call for that row fail with `failure`, `band_shift` names bands that are
// not there.
struct TileSource {
  std::vector<std::vector<RASTILE>> rows;
  size_t next = 0;
  size_t fail_at = 1000;
  int failure = 0;
  // A connection the callback calls on, and the answer it got.
  VK_CONNECTION* probe = nullptr;
  int probed = 0;
  static int call(void* handle, RASTILE** tiles, int32_t* count) {
    auto* t = static_cast<TileSource*>(handle);
    *tiles = nullptr;
    *count = 0;
    int32_t now = 0;
    if (t->probe != nullptr) t->probed = VK_connection_get_server_time(t->probe, &now);
    if (t->next == t->fail_at) return t->failure;
    if (t->next >= t->rows.size()) return 0;
    std::vector<RASTILE>& row = t->rows[t->next++];
    *tiles = row.data();
    *count = static_cast<int32_t>(row.size());
    return 0;
  }
};

double be_double(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  double d = 0;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// A two-band 8-bit raster of 3 x 3 tiles of 128 x 128 pixels comes in
// through the tile callback, a row of tiles per call, over several tile
// buffers (the instance's raster buffer holds six such tiles); its tiles are
// stored byte for byte and the bands' statistics are computed when asked
// for.
TEST_F(Calls, ARasterInsertedThroughTheTileCallbackReadsBack) {
  table("ras_import", {column("id", VK_INTEGER, 10, false)});
  RASTERCOLUMN* rc = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&rc), 0);
  ASSERT_EQ(VK_rascolinfo_set_raster_column(rc, "ras_import", "img"), 0);
  ASSERT_EQ(FgCoordRefSetXY(rc->coordref, 0, 0, 1000), 0);
  ASSERT_EQ(VK_rastercolumn_create(c_, rc), 0);
  RASTERCOLUMN column_info{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, "ras_import", "img", &column_info), 0);
  const int32_t column_id = column_info.rastercolumn_id;

  constexpr int32_t kTile = 128, kPixel8 = 64;
  RASTERATTR a{};
  a.tile_width = a.tile_height = kTile;
  a.band_width = a.band_height = 3 * kTile;
  a.band_count = 2;
  a.pixel_type = kPixel8;
  a.extent = VK_ENVELOPE{0, 0, 3 * kTile - 1, 3 * kTile - 1};
  // Tile (r, c) of band b holds 10 b + 3 r + c in every pixel.
  std::vector<std::vector<unsigned char>> data;
  data.reserve(18);
  TileSource source;
  for (int32_t r = 0; r < 3; ++r) {
    source.rows.emplace_back();
    for (int32_t b = 1; b <= 2; ++b)
      for (int32_t c = 0; c < 3; ++c) {
        data.emplace_back(kTile * kTile, static_cast<unsigned char>(10 * b + 3 * r + c));
        source.rows.back().push_back(
            RASTILE{b, kPixel8 << 16, r, c, 0, data.back().data(), kTile * kTile, kTile * kTile});
      }
  }

  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "img"};
  ASSERT_EQ(VK_stream_insert_table(s, "ras_import", 2, names), 0);
  int32_t id = 1;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &a, nullptr), 0);
  int32_t raster_id = 0;
  EXPECT_EQ(VK_stream_last_inserted_raster_id(s, &raster_id), vak::VK_INVALID_PARAM_VALUE);
  // Not in import mode: refused before anything is sent.
  EXPECT_EQ(VK_stream_execute(s), vak::VK_INVALID_PARAM_VALUE);
  ASSERT_EQ(VKS_rasterattr_set_import_mode(&a, 1), 0);
  ASSERT_EQ(VK_rasterattr_set_callback(&a, &TileSource::call, &source), 0);
  // A call the callback makes on the connection would break into the
  // row's request: refused, and the row goes on.
  source.probe = c_;
  ASSERT_EQ(VK_stream_execute(s), 0);
  EXPECT_EQ(source.probed, vak::VK_CONNECTION_IN_USE);
  EXPECT_EQ(source.next, 3u);
  ASSERT_EQ(VK_stream_last_inserted_raster_id(s, &raster_id), 0);
  EXPECT_GT(raster_id, 0);
  EXPECT_EQ(scalar("SELECT img FROM vak.ras_import WHERE id = 1"), std::to_string(raster_id));

  RASTERBAND* bands = nullptr;
  int32_t count = 0;
  ASSERT_EQ(VK_raster_get_bands(c_, column_id, raster_id, &bands, &count), 0);
  ASSERT_EQ(count, 2);
  const std::string blocks = "vak.vak_blk_" + std::to_string(column_id);
  auto hex = [](const std::vector<unsigned char>& bytes) {
    char two[3];
    std::string h;
    for (int shift = 0; shift < 32; shift += 8) {  // the stored length, little-endian
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(bytes.size() >> shift) & 0xffu);
      h += two;
    }
    for (unsigned char byte : bytes) {
      std::snprintf(two, sizeof two, "%02x", byte);
      h += two;
    }
    return h;
  };
  for (int32_t k = 0; k < count; ++k) {
    RASTERBAND& band = bands[k];
    const int32_t b = band.sequence;
    SCOPED_TRACE(b);
    EXPECT_EQ(band.width, 3 * kTile);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(scalar("SELECT length(block_data) || ' ' || (block_data = decode('" +
                         hex(std::vector<unsigned char>(kTile * kTile,
                                                        static_cast<unsigned char>(10 * b + 3 * r + c))) +
                         "', 'hex')) FROM " + blocks +
                         " WHERE rasterband_id = " + std::to_string(band.rasterband_id) +
                         " AND rrd_factor = 0 AND row_nbr = " + std::to_string(r) +
                         " AND col_nbr = " + std::to_string(c)),
                  std::to_string(kTile * kTile + 4) + " true")
            << r << "," << c;

    // Statistics only when asked for.
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    EXPECT_NE(VK_rasterband_get_statistics(c_, column_id, band.rasterband_id, &bytes, &size), 0);
    std::free(bytes);
    bytes = nullptr;
    ASSERT_EQ(VK_rasbandinfo_set_bin_function(&band, VK_BIN_FUNCTION_DEFAULT, 256, nullptr), 0);
    ASSERT_EQ(VK_rasterband_alter(c_, &band), 0);
    ASSERT_EQ(VK_rasterband_get_statistics(c_, column_id, band.rasterband_id, &bytes, &size), 0);
    ASSERT_GE(size, 28);
    EXPECT_EQ(be_double(bytes + 4), 10 * b);       // minimum
    EXPECT_EQ(be_double(bytes + 12), 10 * b + 8);  // maximum
    EXPECT_EQ(be_double(bytes + 20), 10 * b + 4);  // mean of nine equal tiles
    std::free(bytes);
  }
  VK_rasterband_free_info_list(bands, count);

  // Rows whose raster stops: the callback's failure or a band that is not
  // there ends the row, and nothing of it stays.
  struct Case {
    const char* what;
    size_t fail_at;
    int failure;
    int32_t band;  // of the second row's first tile
    int expected;
  };
  const Case cases[] = {{"the callback fails on the second row", 1, -1234, 1, -1234},
                        {"a band number the raster has not", 1000, 0, 3, vak::VK_RASTERBAND_NOEXIST}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    source.next = 0;
    source.fail_at = k.fail_at;
    source.failure = k.failure;
    source.rows[1][0].band_number = k.band;
    ++id;
    EXPECT_EQ(VK_stream_execute(s), k.expected);
    EXPECT_EQ(scalar("SELECT count(*) FROM vak.ras_import WHERE id = " + std::to_string(id)), "0");
    source.rows[1][0].band_number = 1;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.ras_import"), "1");
  EXPECT_EQ(scalar("SELECT count(DISTINCT raster_id) FROM vak.vak_bnd_" + std::to_string(column_id)), "1");
  VK_rasterattr_clear_import(&a);
  EXPECT_EQ(VK_stream_free(s), 0);
  VK_rastercolumn_free_info(&column_info);
  VK_rascolinfo_free(rc);
  VK_table_delete(c_, "ras_import");
}

// An update stream sends a raster with the new values (the set-up looks
// the raster column's id up). A row's raster is replaced by clearing it
// first: the raster column's guard flags the old raster and keeps it, and
// then takes the new one; its tiles are those sent.
TEST_F(Calls, ARasterUpdatedThroughAnUpdateStreamReplacesTheRowsRaster) {
  table("ras_update", {column("id", VK_INTEGER, 10, false)});
  RASTERCOLUMN* rc = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&rc), 0);
  ASSERT_EQ(VK_rascolinfo_set_raster_column(rc, "ras_update", "img"), 0);
  ASSERT_EQ(FgCoordRefSetXY(rc->coordref, 0, 0, 1000), 0);
  ASSERT_EQ(VK_rastercolumn_create(c_, rc), 0);
  RASTERCOLUMN column_info{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, "ras_update", "img", &column_info), 0);
  const std::string id_text = std::to_string(column_info.rastercolumn_id);

  // One band of one 128 x 128 tile of 8 bits, every pixel `value`.
  constexpr int32_t kTile = 128, kPixel8 = 64;
  RASTERATTR a{};
  a.tile_width = a.tile_height = a.band_width = a.band_height = kTile;
  a.band_count = 1;
  a.pixel_type = kPixel8;
  a.extent = VK_ENVELOPE{0, 0, kTile - 1, kTile - 1};
  std::vector<unsigned char> pixels(kTile * kTile);
  TileSource source;
  source.rows.push_back({RASTILE{1, kPixel8 << 16, 0, 0, 0, pixels.data(), kTile * kTile, kTile * kTile}});
  ASSERT_EQ(VKS_rasterattr_set_import_mode(&a, 1), 0);
  ASSERT_EQ(VK_rasterattr_set_callback(&a, &TileSource::call, &source), 0);
  const auto send = [&](VK_STREAM* s, unsigned char value) {
    std::fill(pixels.begin(), pixels.end(), value);
    source.next = 0;
    return VK_stream_execute(s);
  };
  const auto stored_value = [&] {
    return scalar("SELECT get_byte(block_data, 4) FROM vak.vak_blk_" + id_text + " k JOIN vak.vak_bnd_" +
                  id_text + " b ON b.rasterband_id = k.rasterband_id JOIN vak.ras_update r ON r.img = " +
                  "b.raster_id WHERE r.id = 1 AND k.rrd_factor = 0");
  };

  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "img"};
  ASSERT_EQ(VK_stream_insert_table(s, "ras_update", 2, names), 0);
  int32_t id = 1;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &a, nullptr), 0);
  ASSERT_EQ(send(s, 5), 0);
  const std::string old = scalar("SELECT img FROM vak.ras_update WHERE id = 1");
  EXPECT_EQ(stored_value(), "5");

  const char* img[] = {"img"};
  int16_t indicator = VK_IND_NULL;
  ASSERT_EQ(VK_stream_update_table(s, "ras_update", 1, img, "id = 1"), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &a, &indicator), 0);
  ASSERT_EQ(send(s, 0), 0);
  EXPECT_EQ(source.next, 0u);  // a NULL raster sends no tile
  EXPECT_EQ(scalar("SELECT coalesce(img, 0) FROM vak.ras_update WHERE id = 1"), "0");
  EXPECT_EQ(scalar("SELECT raster_flags FROM vak.vak_ras_" + id_text + " WHERE raster_id = " + old), old);

  indicator = VK_IND_VALUE;
  ASSERT_EQ(VK_stream_update_table(s, "ras_update", 1, img, "id = 1"), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &a, &indicator), 0);
  ASSERT_EQ(send(s, 9), 0);
  EXPECT_EQ(source.next, 1u);
  int32_t raster_id = 0;
  ASSERT_EQ(VK_stream_last_inserted_raster_id(s, &raster_id), 0);
  EXPECT_EQ(scalar("SELECT img FROM vak.ras_update WHERE id = 1"), std::to_string(raster_id));
  EXPECT_NE(std::to_string(raster_id), old);
  EXPECT_EQ(stored_value(), "9");
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.vak_bnd_" + id_text + " WHERE raster_id = " + old), "1");

  VK_rasterattr_clear_import(&a);
  EXPECT_EQ(VK_stream_free(s), 0);
  VK_rastercolumn_free_info(&column_info);
  VK_rascolinfo_free(rc);
  VK_table_delete(c_, "ras_update");
}

// A mosaic through an update stream whose tile callback fails at once:
// the row's raster keeps every tile and pyramid tile as they were.
TEST_F(Calls, AMosaicWhoseCallbackFailsAtOnceKeepsTheRastersTiles) {
  const int32_t column_id = raster_table("ras_refused");
  ASSERT_GT(column_id, 0);
  const std::string id_text = std::to_string(column_id);
  constexpr int32_t kTile = 32, kPixel8 = 64;
  RASTERATTR a{};
  a.tile_width = a.tile_height = kTile;
  a.band_width = a.band_height = 4 * kTile;
  a.band_count = 1;
  a.pixel_type = kPixel8;
  a.max_level = 2;
  a.interpolation = 1;
  a.extent = VK_ENVELOPE{0, 0, 4 * kTile - 1, 4 * kTile - 1};
  std::vector<std::vector<unsigned char>> data;
  data.reserve(16);
  TileSource source;
  source.rows.emplace_back();
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      data.emplace_back(kTile * kTile, static_cast<unsigned char>(4 * r + c));
      source.rows[0].push_back(
          RASTILE{1, kPixel8 << 16, r, c, 0, data.back().data(), kTile * kTile, kTile * kTile});
    }
  ASSERT_EQ(VKS_rasterattr_set_import_mode(&a, 1), 0);
  ASSERT_EQ(VK_rasterattr_set_callback(&a, &TileSource::call, &source), 0);
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "img"};
  ASSERT_EQ(VK_stream_insert_table(s, "ras_refused", 2, names), 0);
  int32_t id = 1;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &a, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(s), 0);
  const std::string tiles =
      "SELECT count(*) || ' ' || string_agg(k.rasterband_id || '/' || k.rrd_factor || '/' || k.row_nbr || "
      "'/' "
      "|| k.col_nbr || '/' || md5(k.block_data), ' ' ORDER BY k.rasterband_id, k.rrd_factor, k.row_nbr, "
      "k.col_nbr) FROM vak.vak_blk_" +
      id_text + " k JOIN vak.vak_bnd_" + id_text +
      " b ON abs(k.rasterband_id) = b.rasterband_id JOIN vak.ras_refused r ON r.img = b.raster_id";
  const std::string before = scalar(tiles);
  ASSERT_EQ(before.substr(0, 3), "21 ");  // 16 tiles, 4 on level 1, 1 on level 2

  // A 32 x 32 window at tile (1, 1).
  a.mosaic = 1;
  a.band_width = a.band_height = kTile;
  a.extent = VK_ENVELOPE{kTile, 2 * kTile, 2 * kTile - 1, 3 * kTile - 1};
  source.next = 0;
  source.fail_at = 0;
  source.failure = -1;
  const char* img[] = {"img"};
  ASSERT_EQ(VK_stream_update_table(s, "ras_refused", 1, img, "id = 1"), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &a, nullptr), 0);
  EXPECT_EQ(VK_stream_execute(s), -1);
  EXPECT_EQ(scalar(tiles), before);

  VK_rasterattr_clear_import(&a);
  EXPECT_EQ(VK_stream_free(s), 0);
  VK_table_delete(c_, "ras_refused");
}

// A row's raster replaced inside a user transaction beside a plain column
// update of the same row: psql sees neither before the transaction ends; a
// rollback takes both back (every tile and level by md5 as before), a
// commit keeps both.
TEST_F(Calls, ARasterReplacedInAUserTransactionGoesWithItsRollbackOrCommit) {
  table("ras_trans", {column("id", VK_INTEGER, 10, false), column("v", VK_INTEGER, 10, true)});
  RASTERCOLUMN* rc = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&rc), 0);
  ASSERT_EQ(VK_rascolinfo_set_raster_column(rc, "ras_trans", "img"), 0);
  ASSERT_EQ(FgCoordRefSetXY(rc->coordref, 0, 0, 1000), 0);
  ASSERT_EQ(VK_rastercolumn_create(c_, rc), 0);
  VK_rascolinfo_free(rc);
  RASTERCOLUMN info{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, "ras_trans", "img", &info), 0);
  const std::string id_text = std::to_string(info.rastercolumn_id);
  VK_rastercolumn_free_info(&info);

  // 64 x 64 pixels of 8 bits in tiles of 32, one level above: tile (r, c)
  // holds value + 2 r + c.
  constexpr int32_t kTile = 32, kPixel8 = 64;
  RASTERATTR a{};
  a.tile_width = a.tile_height = kTile;
  a.band_width = a.band_height = 2 * kTile;
  a.band_count = 1;
  a.pixel_type = kPixel8;
  a.max_level = 1;
  a.interpolation = 1;
  a.extent = VK_ENVELOPE{0, 0, 2 * kTile - 1.0, 2 * kTile - 1.0};
  std::vector<std::vector<unsigned char>> data;
  TileSource source;
  const auto fill = [&](unsigned char value) {
    data.clear();
    data.reserve(4);
    source.rows.assign(1, {});
    source.next = 0;
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        data.emplace_back(kTile * kTile, static_cast<unsigned char>(value + 2 * r + c));
        source.rows[0].push_back(
            RASTILE{1, kPixel8 << 16, r, c, 0, data.back().data(), kTile * kTile, kTile * kTile});
      }
  };
  ASSERT_EQ(VKS_rasterattr_set_import_mode(&a, 1), 0);
  ASSERT_EQ(VK_rasterattr_set_callback(&a, &TileSource::call, &source), 0);
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "v", "img"};
  ASSERT_EQ(VK_stream_insert_table(s, "ras_trans", 3, names), 0);
  int32_t id = 1, v = 1;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &v, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 3, &a, nullptr), 0);
  fill(10);
  ASSERT_EQ(VK_stream_execute(s), 0);
  // The row's v and every tile of its raster, shown or hidden, by md5.
  const std::string row =
      "SELECT r.v || ' ' || string_agg(sign(k.rasterband_id) || '/' || k.rrd_factor || '/' || k.row_nbr || "
      "'/' || k.col_nbr || '/' || md5(k.block_data), ' ' ORDER BY sign(k.rasterband_id), k.rrd_factor, "
      "k.row_nbr, k.col_nbr) FROM vak.ras_trans r JOIN vak.vak_bnd_" +
      id_text + " b ON b.raster_id = r.img JOIN vak.vak_blk_" + id_text +
      " k ON abs(k.rasterband_id) = b.rasterband_id WHERE r.id = 1 GROUP BY r.v";
  const std::string before = scalar(row);
  ASSERT_EQ(before.substr(0, 2), "1 ");

  const char* img[] = {"img"};
  const char* v_only[] = {"v"};
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    ASSERT_EQ(VK_connection_start_transaction(c_), 0);
    ASSERT_EQ(VK_stream_update_table(s, "ras_trans", 1, img, "id = 1"), 0);
    ASSERT_EQ(VK_stream_bind_input_column(s, 1, &a, nullptr), 0);
    fill(commit ? 50 : 30);
    ASSERT_EQ(VK_stream_execute(s), 0);
    ASSERT_EQ(VK_stream_update_table(s, "ras_trans", 1, v_only, "id = 1"), 0);
    v = commit ? 3 : 2;
    ASSERT_EQ(VK_stream_bind_input_column(s, 1, &v, nullptr), 0);
    ASSERT_EQ(VK_stream_execute(s), 0);
    EXPECT_EQ(scalar(row), before);
    if (commit) {
      ASSERT_EQ(VK_connection_commit_transaction(c_), 0);
    } else {
      ASSERT_EQ(VK_connection_rollback_transaction(c_), 0);
      EXPECT_EQ(scalar(row), before);
    }
  }
  // Committed: v and the tiles of the second replacement, its level built.
  const std::string after = scalar(row);
  EXPECT_EQ(after.substr(0, 2), "3 ");
  EXPECT_NE(after, before);
  EXPECT_EQ(scalar("SELECT string_agg(get_byte(k.block_data, 4)::text, ',' ORDER BY k.row_nbr, k.col_nbr) "
                   "FROM vak.ras_trans r JOIN vak.vak_bnd_" +
                   id_text + " b ON b.raster_id = r.img JOIN vak.vak_blk_" + id_text +
                   " k ON k.rasterband_id = b.rasterband_id WHERE r.id = 1 AND k.rrd_factor = 0"),
            "50,51,52,53");
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.vak_blk_" + id_text + " WHERE rrd_factor = 1"), "1");
  VK_rasterattr_clear_import(&a);
  EXPECT_EQ(VK_stream_free(s), 0);
  VK_table_delete(c_, "ras_trans");
}

// A tile larger than the stream's raster buffer (the instance's
// RASTERBUFSIZE) cannot travel: a 16-bit raster of 256 x 256 tiles is
// refused with -294, its extended error naming the column, the tile, its
// size and the buffer's, and nothing of the row is stored. The same raster
// in tiles of 128 x 128 is stored.
TEST_F(Calls, ATileLargerThanTheRasterBufferIsRefusedNamingTheTileAndTheLimit) {
  const int32_t column_id = raster_table("ras_wide");
  ASSERT_GT(column_id, 0);
  const std::string id_text = std::to_string(column_id);
  constexpr int32_t kPixel16 = 128;
  RASTERATTR a{};
  a.band_width = a.band_height = 256;
  a.band_count = 1;
  a.pixel_type = kPixel16;
  a.extent = VK_ENVELOPE{0, 0, 255, 255};
  std::vector<std::vector<unsigned char>> data;
  TileSource source;
  const auto describe = [&](int32_t tile) {
    a.tile_width = a.tile_height = tile;
    const int32_t n = 256 / tile;
    data.clear();
    data.reserve(static_cast<size_t>(n * n));
    source.rows.assign(1, {});
    source.next = 0;
    for (int32_t r = 0; r < n; ++r)
      for (int32_t c = 0; c < n; ++c) {
        data.emplace_back(static_cast<size_t>(tile * tile * 2), static_cast<unsigned char>(1 + 2 * r + c));
        source.rows[0].push_back(RASTILE{1, kPixel16 << 16, r, c, 0, data.back().data(),
                                         static_cast<int32_t>(data.back().size()), tile * tile});
      }
  };
  ASSERT_EQ(VKS_rasterattr_set_import_mode(&a, 1), 0);
  ASSERT_EQ(VK_rasterattr_set_callback(&a, &TileSource::call, &source), 0);
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "img"};
  ASSERT_EQ(VK_stream_insert_table(s, "ras_wide", 2, names), 0);
  int32_t id = 1;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &a, nullptr), 0);
  const std::string stored =
      "SELECT (SELECT count(*) FROM vak.ras_wide) || '/' || (SELECT count(*) FROM "
      "vak.vak_ras_" +
      id_text + ") || '/' || (SELECT count(*) FROM vak.vak_blk_" + id_text + ")";

  describe(256);
  EXPECT_EQ(VK_stream_execute(s), vak::VK_RASTER_BUFFER_TOO_SMALL);
  VK_ERROR e{};
  ASSERT_EQ(VK_stream_get_ext_error(s, &e), 0);
  EXPECT_EQ(e.status, vak::VK_RASTER_BUFFER_TOO_SMALL);
  const std::string text = e.message;
  for (const char* part : {"\"img\"", "band 1 at level 0, row 0, column 0", "131072 bytes", "RASTERBUFSIZE"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  EXPECT_EQ(scalar(stored), "0/0/0");

  // In step: the same raster in tiles that fit goes in whole.
  describe(128);
  ASSERT_EQ(VK_stream_execute(s), 0);
  EXPECT_EQ(scalar(stored), "1/1/4");
  EXPECT_EQ(scalar("SELECT string_agg(length(block_data)::text, ',') FROM vak.vak_blk_" + id_text),
            "32772,32772,32772,32772");
  VK_rasterattr_clear_import(&a);
  EXPECT_EQ(VK_stream_free(s), 0);
  VK_table_delete(c_, "ras_wide");
}

// An update stream whose where clause selects one row holding a raster
// works on that raster, keeping its id: a whole new raster replaces its
// bands, a mosaic merges tiles into them, a rebuild makes its pyramid again.
// A where clause that selects several rows, with rasters or without, is
// refused before any tile is sent; on a multiversion table the rows are
// those the stream's state sees.
TEST_F(Calls, AnUpdateStreamWorksOnTheRasterOfTheRowItsWhereClauseSelects) {
  const int32_t column_id = raster_table("ras_where");
  ASSERT_GT(column_id, 0);
  const std::string blocks = "vak.vak_blk_" + std::to_string(column_id);
  const std::string bands = "vak.vak_bnd_" + std::to_string(column_id);

  // One 8-bit band of 128-pixel tiles; `tiles` (row, column, value) are
  // what the callback sends.
  constexpr int32_t kTile = 128, kPixel8 = 64;
  RASTERATTR a{};
  std::vector<std::vector<unsigned char>> data;
  TileSource source;
  const auto describe = [&](int32_t width, int32_t height, double y0,
                            std::vector<std::tuple<int32_t, int32_t, unsigned char>> tiles) {
    a.tile_width = a.tile_height = kTile;
    a.band_width = width;
    a.band_height = height;
    a.band_count = 1;
    a.pixel_type = kPixel8;
    a.max_level = 0;
    a.mosaic = a.pyramid_rebuild = 0;
    a.extent = VK_ENVELOPE{0, y0, width - 1.0, y0 + height - 1};
    data.clear();
    data.reserve(tiles.size());
    source.rows.assign(1, {});
    source.next = 0;
    for (const auto& [r, c, value] : tiles) {
      data.emplace_back(kTile * kTile, value);
      source.rows[0].push_back(
          RASTILE{1, kPixel8 << 16, r, c, 0, data.back().data(), kTile * kTile, kTile * kTile});
    }
  };
  const auto whole = [&](unsigned char value) {
    describe(2 * kTile, 2 * kTile, 0, {{0, 0, value}, {0, 1, value}, {1, 0, value}, {1, 1, value}});
  };
  ASSERT_EQ(VKS_rasterattr_set_import_mode(&a, 1), 0);
  ASSERT_EQ(VK_rasterattr_set_callback(&a, &TileSource::call, &source), 0);
  // The level-0 tile values of a row's raster, by row and column.
  const auto tiles_of = [&](int32_t row) {
    return scalar(
        "SELECT string_agg(get_byte(k.block_data, 4)::text, ',' ORDER BY k.row_nbr, k.col_nbr) FROM " +
        blocks + " k JOIN " + bands + " b ON b.rasterband_id = k.rasterband_id JOIN vak.ras_where r " +
        "ON r.img = b.raster_id WHERE r.id = " + std::to_string(row) + " AND k.rrd_factor = 0");
  };
  // The band's statistics as computed now: minimum, maximum, mean.
  const auto statistics = [&](int32_t raster_id) {
    RASTERBAND* list = nullptr;
    int32_t count = 0;
    std::string text;
    if (VK_raster_get_bands(c_, column_id, raster_id, &list, &count) != 0 || count != 1) return text;
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    if (VK_rasbandinfo_set_bin_function(&list[0], VK_BIN_FUNCTION_DEFAULT, 256, nullptr) == 0 &&
        VK_rasterband_alter(c_, &list[0]) == 0 &&
        VK_rasterband_get_statistics(c_, column_id, list[0].rasterband_id, &bytes, &size) == 0 &&
        size >= 28) {
      char line[96];
      std::snprintf(line, sizeof line, "%g %g %g", be_double(bytes + 4), be_double(bytes + 12),
                    be_double(bytes + 20));
      text = line;
    }
    std::free(bytes);
    VK_rasterband_free_info_list(list, count);
    return text;
  };

  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  const char* names[] = {"id", "img"};
  ASSERT_EQ(VK_stream_insert_table(s, "ras_where", 2, names), 0);
  int32_t id = 0;
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, &a, nullptr), 0);
  for (id = 1; id <= 3; ++id) {
    whole(static_cast<unsigned char>(4 + id));
    ASSERT_EQ(VK_stream_execute(s), 0) << id;
  }
  const std::string raster = scalar("SELECT img FROM vak.ras_where WHERE id = 1");
  const int32_t raster_id = std::stoi(raster);
  ASSERT_EQ(tiles_of(1), "5,5,5,5");

  const char* img[] = {"img"};
  const auto update = [&](const char* where) {
    if (const int rc_set = VK_stream_update_table(s, "ras_where", 1, img, where); rc_set != 0) return rc_set;
    if (const int rc_bind = VK_stream_bind_input_column(s, 1, &a, nullptr); rc_bind != 0) return rc_bind;
    return VK_stream_execute(s);
  };
  // A new raster for row 1: its bands replaced in place, the id kept.
  whole(9);
  ASSERT_EQ(update("id = 1"), 0);
  EXPECT_EQ(source.next, 1u);
  EXPECT_EQ(scalar("SELECT img FROM vak.ras_where WHERE id = 1"), raster);
  EXPECT_EQ(tiles_of(1), "9,9,9,9");
  EXPECT_EQ(scalar("SELECT count(*) FROM " + bands + " WHERE raster_id = " + raster), "1");
  EXPECT_EQ(statistics(raster_id), "9 9 9");
  EXPECT_EQ(tiles_of(2), "6,6,6,6");

  // A mosaic over the upper row of tiles: those merge, the lower row stays.
  describe(2 * kTile, kTile, kTile, {{0, 0, 3}, {0, 1, 3}});
  a.mosaic = 1;
  ASSERT_EQ(update("id = 1"), 0);
  EXPECT_EQ(scalar("SELECT img FROM vak.ras_where WHERE id = 1"), raster);
  EXPECT_EQ(tiles_of(1), "3,3,9,9");
  EXPECT_EQ(statistics(raster_id), "3 9 6");

  // A pyramid rebuild with one level: 256 pixels halved, one tile.
  const std::string level1 = "SELECT count(*) FROM " + blocks + " k JOIN " + bands +
                             " b ON b.rasterband_id = k.rasterband_id WHERE b.raster_id = " + raster +
                             " AND k.rrd_factor = 1";
  EXPECT_EQ(scalar(level1), "0");
  a = RASTERATTR{};
  a.pyramid_rebuild = 1;
  a.max_level = 1;
  a.interpolation = 1;
  source.rows.clear();
  source.next = 0;
  ASSERT_EQ(update("id = 1"), 0);
  EXPECT_EQ(scalar(level1), "1");
  EXPECT_EQ(tiles_of(1), "3,3,9,9");

  // Rows 2 and 3 both hold a raster: refused, no tile sent, nothing changed.
  whole(1);
  EXPECT_EQ(update("id >= 2"), vak::VK_UNEXPECTED_ROW);
  EXPECT_EQ(source.next, 0u);
  EXPECT_EQ(tiles_of(2), "6,6,6,6");
  EXPECT_EQ(tiles_of(3), "7,7,7,7");

  // Rows 4 to 6 hold no raster. A where clause over a row with a raster and
  // one without, or over two without, is refused before any tile: two rows
  // never come to share one raster.
  const char* id_only[] = {"id"};
  ASSERT_EQ(VK_stream_insert_table(s, "ras_where", 1, id_only), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &id, nullptr), 0);
  for (id = 4; id <= 6; ++id) ASSERT_EQ(VK_stream_execute(s), 0) << id;
  const std::string shared =
      "SELECT count(*) FROM (SELECT img FROM vak.ras_where WHERE img IS NOT NULL "
      "GROUP BY img HAVING count(*) > 1) d";
  for (const char* where : {"id IN (3, 4)", "id IN (5, 6)", "id >= 4"}) {
    whole(2);
    EXPECT_EQ(update(where), vak::VK_UNEXPECTED_ROW) << where;
    EXPECT_EQ(source.next, 0u) << where;
  }
  EXPECT_EQ(scalar("SELECT count(img) FROM vak.ras_where WHERE id >= 4"), "0");
  EXPECT_EQ(tiles_of(3), "7,7,7,7");
  // One row without a raster gets one of its own; updated again, it keeps
  // it, and no other row's tiles change.
  whole(8);
  ASSERT_EQ(update("id = 4"), 0);
  EXPECT_EQ(tiles_of(4), "8,8,8,8");
  const std::string raster4 = scalar("SELECT img FROM vak.ras_where WHERE id = 4");
  whole(1);
  ASSERT_EQ(update("id = 4"), 0);
  EXPECT_EQ(scalar("SELECT img FROM vak.ras_where WHERE id = 4"), raster4);
  EXPECT_EQ(tiles_of(4), "1,1,1,1");
  EXPECT_EQ(tiles_of(1), "3,3,9,9");
  EXPECT_EQ(tiles_of(2), "6,6,6,6");
  EXPECT_EQ(tiles_of(3), "7,7,7,7");
  EXPECT_EQ(scalar(shared), "0");
  EXPECT_EQ(VK_stream_free(s), 0);

  // A multiversion table (id, objectid, img) edited in a state: the rows
  // counted are those the state sees. Rows 1 to 3 are the state's, 1 with
  // a raster; row 4 is a sibling state's, out of this state's sight.
  const char* mv = "ras_where_mv";
  VK_table_delete(c_, mv);
  COLUMN_DEF mv_columns[] = {column("id", VK_INTEGER, 10, false), column("objectid", VK_INTEGER, 10)};
  ASSERT_EQ(VK_table_create(c_, mv, 2, mv_columns, "DEFAULTS"), 0);
  VK_registration_delete(c_, mv);
  REGISTRATION r{};
  ASSERT_EQ(VK_reginfo_set_table_name(&r, mv), 0);
  ASSERT_EQ(VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER), 0);
  ASSERT_EQ(VK_reginfo_set_minimum_id(&r, 1), 0);
  ASSERT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
  ASSERT_EQ(VK_registration_create(c_, &r), 0);
  RASTERCOLUMN* mv_rc = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&mv_rc), 0);
  ASSERT_EQ(VK_rascolinfo_set_raster_column(mv_rc, mv, "img"), 0);
  ASSERT_EQ(FgCoordRefSetXY(mv_rc->coordref, 0, 0, 1000), 0);
  ASSERT_EQ(VK_rastercolumn_create(c_, mv_rc), 0);
  VK_rascolinfo_free(mv_rc);
  RASTERCOLUMN mv_info{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, mv, "img", &mv_info), 0);
  const std::string mv_suffix = std::to_string(mv_info.rastercolumn_id);
  VK_rastercolumn_free_info(&mv_info);
  REGISTRATION stored{};
  ASSERT_EQ(VK_registration_get_info(c_, mv, &stored), 0);
  ASSERT_EQ(VK_reginfo_is_multiversion(&stored), 1);
  const std::string adds = "vak.a" + std::to_string(stored.registration_id);
  STATE mine{}, sibling{};
  ASSERT_EQ(VK_state_create(c_, 0, &mine), 0);
  ASSERT_EQ(VK_state_create(c_, 0, &sibling), 0);
  const auto in_state = [&](const STATE& st) {
    VK_STREAM* stream = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &stream), 0);
    EXPECT_EQ(VK_stream_set_state(stream, st.state_id, -1, 0), 0);
    return stream;
  };
  const auto insert_rows = [&](const STATE& st, int32_t first, int32_t last, bool with_raster) {
    VK_STREAM* stream = in_state(st);
    ASSERT_EQ(VK_stream_insert_table(stream, mv, with_raster ? 2 : 1, names), 0);
    ASSERT_EQ(VK_stream_bind_input_column(stream, 1, &id, nullptr), 0);
    if (with_raster) {
      ASSERT_EQ(VK_stream_bind_input_column(stream, 2, &a, nullptr), 0);
    }
    for (id = first; id <= last; ++id) {
      whole(5);
      ASSERT_EQ(VK_stream_execute(stream), 0) << id;
    }
    EXPECT_EQ(VK_stream_free(stream), 0);
  };
  insert_rows(mine, 1, 1, true);
  insert_rows(mine, 2, 3, false);
  insert_rows(sibling, 4, 4, false);
  const std::string rasters_made = "SELECT count(*) FROM vak.vak_ras_" + mv_suffix;
  const std::string before = scalar(rasters_made);
  const std::string mine_id = std::to_string(mine.state_id);
  // The level-0 tile values of the raster row `row` holds in this state.
  const auto mv_tiles = [&](int32_t row) {
    return scalar("SELECT string_agg(get_byte(k.block_data, 4)::text, ',' ORDER BY k.row_nbr, k.col_nbr) " +
                  ("FROM vak.vak_blk_" + mv_suffix) + " k JOIN vak.vak_bnd_" + mv_suffix +
                  " b ON b.rasterband_id = k.rasterband_id JOIN " + adds + " r ON r.img = b.raster_id " +
                  "WHERE r.vak_state_id = " + mine_id + " AND r.id = " + std::to_string(row) +
                  " AND k.rrd_factor = 0");
  };
  ASSERT_EQ(mv_tiles(1), "5,5,5,5");
  const auto mv_update = [&](const char* where) {
    VK_STREAM* stream = in_state(mine);
    int rc = VK_stream_update_table(stream, mv, 1, img, where);
    if (rc == 0) rc = VK_stream_bind_input_column(stream, 1, &a, nullptr);
    if (rc == 0) rc = VK_stream_execute(stream);
    EXPECT_EQ(VK_stream_free(stream), 0);
    return rc;
  };
  struct Case {
    const char* where;
    int rc;
    int32_t row;  // the row given the new raster
  };
  for (const Case& k :
       {Case{"id IN (1, 2)", vak::VK_UNEXPECTED_ROW, 0}, Case{"id IN (2, 3)", vak::VK_UNEXPECTED_ROW, 0},
        Case{"objectid > 0", vak::VK_UNEXPECTED_ROW, 0}, Case{"id IN (2, 4)", 0, 2}, Case{"id = 1", 0, 1}}) {
    whole(static_cast<unsigned char>(k.row + 10));
    EXPECT_EQ(mv_update(k.where), k.rc) << k.where;
    if (k.rc != 0) {
      EXPECT_EQ(source.next, 0u) << k.where;
      EXPECT_EQ(scalar(rasters_made), before) << k.where;
    } else {
      EXPECT_EQ(source.next, 1u) << k.where;
      EXPECT_EQ(mv_tiles(k.row), std::string(k.row == 1 ? "11,11,11,11" : "12,12,12,12")) << k.where;
    }
  }
  EXPECT_EQ(scalar("SELECT count(img) FROM " + adds + " WHERE id IN (3, 4)"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM (SELECT img FROM (SELECT img FROM vak." + std::string(mv) +
                   " UNION ALL SELECT img FROM " + adds + ") u WHERE img IS NOT NULL GROUP BY img " +
                   "HAVING count(*) > 1) d"),
            "0");
  for (STATE* st : {&mine, &sibling}) {
    EXPECT_EQ(VK_state_delete(c_, st->state_id), 0);
    VK_state_free_info(st);
  }

  VK_rasterattr_clear_import(&a);
  VK_table_delete(c_, "ras_where");
  VK_table_delete(c_, mv);
}

// Inserts one row (id, code) through an insert stream: the execute's result.
int insert(VK_CONNECTION* c, int32_t id, const char* code) {
  VK_STREAM* s = nullptr;
  if (const int rc = VK_stream_create(c, &s); rc != 0) return rc;
  const char* columns[] = {"id", "code"};
  int rc = VK_stream_insert_table(s, "con_items", 2, columns);
  char text[11] = "";
  std::snprintf(text, sizeof text, "%s", code);
  if (rc == 0) rc = VK_stream_bind_input_column(s, 1, &id, nullptr);
  if (rc == 0) rc = VK_stream_bind_input_column(s, 2, text, nullptr);
  if (rc == 0) rc = VK_stream_execute(s);
  VK_stream_free(s);
  return rc;
}

TEST_F(Calls, ANamedUniqueConstraintRefusesADuplicateUntilItIsRemoved) {
  table("con_items", {column("id", VK_INTEGER, 10, false), column("code", VK_STRING, 10)});
  const char* columns[] = {"code"};
  ASSERT_EQ(VK_table_create_unique_constraint(c_, "con_items", 1, columns, "con_items_code", "DEFAULTS"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_constraint WHERE conname = 'con_items_code' AND contype = 'u'"),
            "1");
  ASSERT_EQ(insert(c_, 1, "A"), 0);
  EXPECT_NE(insert(c_, 2, "A"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.con_items"), "1");
  const char* key[] = {"id"};
  ASSERT_EQ(VK_table_create_primarykey_constraint(c_, "con_items", 1, key, "con_items_pk", nullptr), 0);
  EXPECT_NE(insert(c_, 1, "B"), 0);

  ASSERT_EQ(VK_table_delete_constraint(c_, "con_items", "con_items_code"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_constraint WHERE conname = 'con_items_code'"), "0");
  EXPECT_EQ(insert(c_, 2, "A"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.con_items WHERE code = 'A'"), "2");
  EXPECT_NE(VK_table_delete_constraint(c_, "con_items", "con_items_code"), 0);
  EXPECT_EQ(VK_table_delete_constraint(c_, "con_items", "x; DROP TABLE con_items"),
            vak::VK_INVALID_PARAM_VALUE);
  EXPECT_EQ(VK_table_delete(c_, "con_items"), 0);
}

}  // namespace

namespace {

// A session whose client turned standard_conforming_strings off still runs
// a client's text only as one statement: a text the two settings would read
// differently is refused, in a where clause and as free SQL.
TEST_F(Calls, TurningStandardStringsOffSmugglesNoSecondStatement) {
  table("ssc_items", {column("id", VK_INTEGER, 10), column("name", VK_STRING, 20)});
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, "SET standard_conforming_strings = off"), 0);
  const int set = VK_stream_execute(st);
  EXPECT_TRUE(set == 0 || set == vak::VK_FINISHED) << set;
  VK_SQL_CONSTRUCT* construct = nullptr;
  ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
  ASSERT_EQ(VK_sql_construct_set_table(construct, 0, "ssc_items"), 0);
  ASSERT_EQ(VK_sql_construct_set_where(construct, "name = 'a\\'' ) ; DROP TABLE vak.ssc_items; --'"), 0);
  const char* columns[] = {"id"};
  int rc = VK_stream_query(st, 1, columns, construct);
  if (rc == 0) rc = VK_stream_execute(st);
  VK_sql_construct_free(construct);
  EXPECT_EQ(rc, vak::VK_INVALID_SQL);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename = 'ssc_items'"),
            "1");
  rc = VK_stream_prepare_sql(st, "SELECT 'a\\'' ; DROP TABLE vak.ssc_items; --'");
  if (rc == 0) rc = VK_stream_execute(st);
  EXPECT_EQ(rc, vak::VK_INVALID_SQL);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename = 'ssc_items'"),
            "1");
  rc = VK_stream_delete_from_table(st, "ssc_items", "name = 'a\\'' ) ; DROP TABLE vak.ssc_items; --'");
  EXPECT_EQ(rc, vak::VK_INVALID_SQL);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename = 'ssc_items'"),
            "1");
  LOCATOR* list = nullptr;
  int32_t count = 0;
  rc = VK_locator_get_info_list(c_, "name = 'a\\'' ; DROP TABLE vak.ssc_items; --'", &list, &count);
  EXPECT_EQ(rc, vak::VK_INVALID_SQL);
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'vak' AND tablename = 'ssc_items'"),
            "1");
  EXPECT_EQ(VK_stream_free(st), 0);
  EXPECT_EQ(VK_table_delete(c_, "ssc_items"), 0);
}

// A dollar quote opened right behind another one's end hides no second
// statement: the server would read the DO's body to its second "$b$" and
// then run the CREATE TABLE; the text is refused and nothing is made.
TEST_F(Calls, ADollarQuoteBehindAnotherSmugglesNoSecondStatement) {
  ASSERT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'injected'"), "0");
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  const char* texts[] = {
      "DO LANGUAGE $l$plpgsql$l$$b$BEGIN END -- $b$; CREATE TABLE injected (i int\n, j int)",
      "SELECT 1$b$ -- $b$; CREATE TABLE injected (i int\n, j int)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    int rc = VK_stream_prepare_sql(st, text);
    if (rc == 0) rc = VK_stream_execute(st);
    EXPECT_EQ(rc, vak::VK_INVALID_SQL);
    EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'injected'"), "0");
  }
  // Behind a closed dollar quote of its own, the body is one statement.
  ASSERT_EQ(
      VK_stream_prepare_sql(st, "DO LANGUAGE $l$plpgsql$l$$b$BEGIN END$b$ -- ; CREATE TABLE injected ()"), 0);
  const int rc = VK_stream_execute(st);
  EXPECT_TRUE(rc == 0 || rc == vak::VK_FINISHED) << rc;
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'injected'"), "0");
  EXPECT_EQ(VK_stream_free(st), 0);
}

// A close whose flush fails keeps the failure's details for the stream and
// the connection.
TEST_F(Calls, AFailedCloseKeepsTheDetailsOfItsFailure) {
  table("close_items", {column("id", VK_INTEGER, 10, false), column("code", VK_STRING, 10)});
  const char* key[] = {"id"};
  ASSERT_EQ(VK_table_create_primarykey_constraint(c_, "close_items", 1, key, "close_items_pk", nullptr), 0);
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  const char* columns[] = {"id", "code"};
  ASSERT_EQ(VK_stream_insert_table(st, "close_items", 2, columns), 0);
  ASSERT_EQ(VK_stream_set_write_mode(st, 1), 0);
  int32_t id = 1;
  char code[11] = "A";
  ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(st, 2, code, nullptr), 0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  ASSERT_EQ(VK_stream_execute(st), 0);  // the same key again, still in the buffer
  EXPECT_EQ(VK_stream_close(st, 1), vak::VK_DBMS_ERROR);
  VK_ERROR stream_error{}, connection_error{};
  ASSERT_EQ(VK_connection_get_ext_error(c_, &connection_error), 0);
  EXPECT_EQ(connection_error.status, vak::VK_DBMS_ERROR);
  EXPECT_NE(std::string(connection_error.message) + connection_error.message2, "");
  ASSERT_EQ(VK_stream_get_ext_error(st, &stream_error), 0);
  EXPECT_EQ(stream_error.status, vak::VK_DBMS_ERROR);
  EXPECT_NE(std::string(stream_error.message) + stream_error.message2, "");
  VK_stream_free(st);
  VK_connection_rollback_transaction(c_);
  EXPECT_EQ(VK_table_delete(c_, "close_items"), 0);
}

// A blob the library cannot send is refused before anything of its row
// goes out: the connection stays in step and serves the next row.
TEST_F(Calls, ABlobTheLibraryRefusesLeavesTheConnectionInStep) {
  table("blob_items", {column("id", VK_INTEGER, 10), column("data", VK_BLOB, 0)});
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "one row per request");
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    const char* columns[] = {"id", "data"};
    ASSERT_EQ(VK_stream_insert_table(st, "blob_items", 2, columns), 0);
    ASSERT_EQ(VK_stream_set_write_mode(st, buffered ? 1 : 0), 0);
    int32_t id = 1;
    char bytes[] = "abc";
    BLOB_DATA blob{-1, bytes};
    ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_input_column(st, 2, &blob, nullptr), 0);
    EXPECT_EQ(VK_stream_execute(st), vak::VK_INVALID_PARAM_VALUE);
    blob.size = 3;
    id = 2;
    EXPECT_EQ(VK_stream_execute(st), 0);
    EXPECT_EQ(VK_stream_free(st), 0);
    int32_t now = 0;
    EXPECT_EQ(VK_connection_get_server_time(c_, &now), 0);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM vak.blob_items WHERE id = 2"), "2");
  EXPECT_EQ(VK_table_delete(c_, "blob_items"), 0);
}

}  // namespace

namespace {

// An area's rings in plane units; the rings follow each other in one part.
using Rings = std::vector<std::vector<std::pair<int, int>>>;

// The area as a client that says it verified it sends it: no unverified
// mark, whatever its rings do. Units of the layer below: origin (-1000,
// -2000), 1000 units a plane unit.
void claimed_area(const Rings& rings, COMPRESSED_FEATURE* f) {
  VKS_comp_feature_free(f);
  *f = COMPRESSED_FEATURE{};
  std::vector<POINT> points;
  for (const auto& ring : rings)
    for (const auto& [x, y] : ring) points.push_back(POINT{(x + 1000) * 1000, (y + 2000) * 1000});
  ASSERT_EQ(FgsShapeAllocate(&f->shape, static_cast<int32_t>(points.size()), 0, 0), FG_SUCCESS);
  std::copy(points.begin(), points.end(), f->shape.points);
  f->shape.num_points = static_cast<int32_t>(points.size());
  f->shape.entity = FG_SHAPE_AREA;
  ASSERT_EQ(FgsNvelop(&f->shape), 0);
  ASSERT_EQ(VKS_feature_compress(f, 0), 0);
}

// An area whose flags say it is verified is verified by the worker before
// its row reaches the database: rings that cross are refused with -82 on
// each write road (a row, a buffer of rows, an update), nothing of the row
// is written and the connection serves the next row; sound areas are
// stored, and every stored area is valid to the database's own test. An
// update stream's where clause holds for each of its rows of new values.
TEST_F(Calls, AnAreaThatClaimsToBeVerifiedIsVerifiedBeforeItIsStored) {
  const char* name = "claimed_areas";
  VK_layer_delete(c_, name, "shape");
  table(name, {column("id", VK_INTEGER, 10)});
  const int made = vak::client_test::make_test_layer(c_, name, VK_LAYER_AREA);
  ASSERT_TRUE(made == 0 || made == vak::VK_SPATIAL_INDEX_NOT_CREATED) << made;

  const Rings square{{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}};
  struct Case {
    const char* what;
    Rings rings;
    int rc;
  };
  const std::vector<Case> cases{
      {"a square", square, 0},
      {"the square the other way round", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, 0},
      {"a ring that crosses itself",
       {{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}},
       vak::VK_SHAPE_INTEGRITY_ERROR},
      {"an island that crosses its outer ring",
       {square[0], {{5, 5}, {15, 5}, {15, 8}, {5, 8}, {5, 5}}},
       vak::VK_SHAPE_INTEGRITY_ERROR},
      {"two rings of one part that overlap",
       {square[0], {{5, 5}, {5, 15}, {15, 15}, {15, 5}, {5, 5}}},
       vak::VK_SHAPE_INTEGRITY_ERROR},
  };
  COMPRESSED_FEATURE f{}, sound{}, oblong{};
  claimed_area(square, &sound);
  claimed_area({{{0, 0}, {0, 5}, {20, 5}, {20, 0}, {0, 0}}}, &oblong);
  int32_t id = 0;
  const char* insert_columns[] = {"id", "shape", "objectid"};
  const char* update_columns[] = {"shape"};
  int stored = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    claimed_area(c.rings, &f);
    const int32_t base = static_cast<int32_t>(100 * (k + 1));
    for (const bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (buffered ? ", a buffer of rows" : ", one row"));
      VK_STREAM* st = nullptr;
      ASSERT_EQ(VK_stream_create(c_, &st), 0);
      ASSERT_EQ(VK_stream_insert_table(st, name, 3, insert_columns), 0);
      ASSERT_EQ(VK_stream_set_write_mode(st, buffered ? 1 : 0), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &id, nullptr), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 2, &f, nullptr), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 3, &id, nullptr), 0);
      id = base + (buffered ? 2 : 1);
      const int rc = VK_stream_execute(st);
      EXPECT_EQ(buffered ? VK_stream_flush_buffered_writes(st) : rc, c.rc);
      stored += c.rc == 0 ? 1 : 0;
      // The stream serves on: a sound area goes in after it.
      ASSERT_EQ(VK_stream_bind_input_column(st, 2, &sound, nullptr), 0);
      ASSERT_EQ(VK_stream_set_write_mode(st, buffered ? 1 : 0), 0);
      id = base + (buffered ? 12 : 11);
      EXPECT_EQ(VK_stream_execute(st), 0);
      EXPECT_EQ(VK_stream_close(st, 1), 0);
      ++stored;
      EXPECT_EQ(VK_stream_free(st), 0);
    }
    {  // an update of a row that holds the square
      SCOPED_TRACE(std::string(c.what) + ", an update");
      const std::string where = "id = " + std::to_string(base + 11);
      VK_STREAM* st = nullptr;
      ASSERT_EQ(VK_stream_create(c_, &st), 0);
      ASSERT_EQ(VK_stream_update_table(st, name, 1, update_columns, where.c_str()), 0);
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &f, nullptr), 0);
      EXPECT_EQ(VK_stream_execute(st), c.rc);
      // The next row of new values goes to the same row: the where clause
      // holds for every execute of the stream.
      ASSERT_EQ(VK_stream_bind_input_column(st, 1, &oblong, nullptr), 0);
      EXPECT_EQ(VK_stream_execute(st), 0);
      EXPECT_EQ(VK_stream_free(st), 0);
    }
  }
  VKS_comp_feature_free(&f);
  VKS_comp_feature_free(&sound);
  VKS_comp_feature_free(&oblong);
  const std::string t = std::string("vak.") + name;
  EXPECT_EQ(scalar("SELECT count(*) FROM " + t), std::to_string(stored));
  EXPECT_EQ(scalar("SELECT count(*) FROM " + t + " WHERE NOT ST_IsValid(shape)"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM " + t + " WHERE ST_Area(shape) <> 100"), "0");
  EXPECT_EQ(scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + t + " WHERE ST_XMax(shape) = 20"),
            "111,211,311,411,511");
  EXPECT_EQ(VK_layer_delete(c_, name, "shape"), 0);
  EXPECT_EQ(VK_table_delete(c_, name), 0);
}

}  // namespace
