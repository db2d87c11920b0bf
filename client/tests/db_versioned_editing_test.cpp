// Versioned editing by two database users through the client library and a
// real portierd: each user edits a version of his own on a multiversion
// table the administrator owns and granted him, one table with a layer of
// points and one without. Inserts, updates and deletes in each user's state,
// each user seeing his own edits and not the other's, the base state
// untouched, the layer's extent covering every row after each user's
// writes, and the six difference reads between the two states. New rows
// of one user through the library and of another through the table's
// editable view in SQL, each in a version of his own and in one state: the
// row ids differ, and merges of the two states either way keep both rows;
// the same through two psql sessions under REPEATABLE READ and
// SERIALIZABLE. Sessions that set no version (psql, GDAL's ogr2ogr) editing
// the base state 0 through the view, read back alike by psql and by new
// library streams; the refusals of the row-id roads with their reasons.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/filters.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/registration_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "database_users.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "geometry/wkt.h"
#include "portierd_instance.h"
#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "served_instance.h"
#include "svrsys/status.h"
#include "testing/pg.h"
#include "testing/temp_dir.h"
#include "testing/worker_harness.h"

namespace {

const std::string kTag = std::to_string(::getpid());
const std::string kEditorA = "veda" + kTag;
const std::string kEditorB = "vedb" + kTag;
const std::string kPassword = "versioned-editing-pw";

using vak::client_test::su;

// A database user of the test's password.
std::string make_user(const std::string& user) { return vak::client_test::make_user(user, kPassword); }

// Plane coordinates x, y are held as (x + 100) * 1000 system units.
FgCoordRef* grid_reference() {
  FgCoordRef* r = nullptr;
  if (FgCoordRefCreate(&r) != 0) return nullptr;
  if (FgCoordRefSetXY(r, -100, -100, 1000) != 0) {
    FgCoordRefFree(r);
    return nullptr;
  }
  return r;
}

struct Point {
  double x, y;
};

// One user's connection with a stream on his state. Every call's code is
// returned; a failure's extended error goes into the test's output.
class Editor {
 public:
  Editor(const char* service, const std::string& user, const std::string& password, FgCoordRef* ref,
         bool layer)
      : ref_(ref), layer_(layer) {
    VK_ERROR error{};
    EXPECT_EQ(VK_connection_create("127.0.0.1", service, "", user.c_str(), password.c_str(), &error, &c_), 0)
        << user << ": " << error.status << " " << error.message << " " << error.message2;
  }
  ~Editor() {
    if (c_ != nullptr) VK_connection_free(c_);
  }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  VK_CONNECTION* connection() const { return c_; }

  // Writes through a fresh stream in `state` (-1: none set); `setup` sets
  // it up, binds and executes. The stream's free answers too (its extent
  // update): the first non-zero code of the two.
  int write(int32_t state, const std::function<int(VK_STREAM*)>& setup) {
    VK_STREAM* s = nullptr;
    if (const int rc = VK_stream_create(c_, &s); rc != 0) return rc;
    int rc = state >= 0 ? VK_stream_set_state(s, state, -1, 0) : 0;
    if (rc == 0) rc = setup(s);
    if (rc != 0) {
      VK_ERROR e{};
      VK_stream_get_ext_error(s, &e);
      ADD_FAILURE() << "write " << rc << ": " << e.message << " | " << e.message2;
    }
    const int freed = VK_stream_free(s);
    EXPECT_EQ(freed, 0) << "stream free";
    return rc != 0 ? rc : freed;
  }

  // Rows (id, name, point) into `table`; the row-id column is named on a
  // layer's table, where the ids are the application's.
  int insert(const std::string& table, int32_t state, const std::vector<std::pair<int32_t, Point>>& rows,
             const char* name) {
    return write(state, [&](VK_STREAM* s) {
      const char* with_layer[] = {"id", "name", "shape", "objectid"};
      const char* plain[] = {"id", "name"};
      int rc = VK_stream_insert_table(s, table.c_str(), layer_ ? 4 : 2, layer_ ? with_layer : plain);
      int32_t id = 0;
      char text[21] = {};
      std::snprintf(text, sizeof text, "%s", name);
      COMPRESSED_FEATURE f{};
      if (rc == 0) rc = VK_stream_bind_input_column(s, 1, &id, nullptr);
      if (rc == 0) rc = VK_stream_bind_input_column(s, 2, text, nullptr);
      if (rc == 0 && layer_) rc = VK_stream_bind_input_column(s, 3, &f, nullptr);
      if (rc == 0 && layer_) rc = VK_stream_bind_input_column(s, 4, &id, nullptr);
      for (const auto& [row, at] : rows) {
        if (rc != 0) break;
        id = row;
        if (layer_) rc = point_feature(at, &f);
        if (rc == 0) rc = VK_stream_execute(s);
      }
      VKS_comp_feature_free(&f);
      return rc;
    });
  }

  // New name (and point, on a layer's table) for the row of `id`.
  int update(const std::string& table, int32_t state, int32_t id, const char* name,
             const Point* at = nullptr) {
    return write(state, [&](VK_STREAM* s) {
      const char* with_shape[] = {"name", "shape"};
      const char* name_only[] = {"name"};
      const bool shape = layer_ && at != nullptr;
      const std::string where = "id = " + std::to_string(id);
      int rc = VK_stream_update_table(s, table.c_str(), shape ? 2 : 1, shape ? with_shape : name_only,
                                      where.c_str());
      char text[21] = {};
      std::snprintf(text, sizeof text, "%s", name);
      COMPRESSED_FEATURE f{};
      if (rc == 0) rc = VK_stream_bind_input_column(s, 1, text, nullptr);
      if (rc == 0 && shape) rc = VK_stream_bind_input_column(s, 2, &f, nullptr);
      if (rc == 0 && shape) rc = point_feature(*at, &f);
      if (rc == 0) rc = VK_stream_execute(s);
      VKS_comp_feature_free(&f);
      return rc;
    });
  }

  int remove(const std::string& table, int32_t state, int32_t id) {
    return write(state, [&](VK_STREAM* s) {
      return VK_stream_delete_from_table(s, table.c_str(), ("id = " + std::to_string(id)).c_str());
    });
  }

  // "id:name" of the rows `state` shows (against `other` by difference
  // type `type`), sorted by id; the code on a failure. State -1 sets none:
  // a new stream's own.
  std::string rows(const std::string& table, int32_t state, int32_t other = -1, int32_t type = 0) {
    VK_STREAM* s = nullptr;
    if (const int rc = VK_stream_create(c_, &s); rc != 0) return std::to_string(rc);
    VK_SQL_CONSTRUCT* sql = nullptr;
    int rc = state != -1 ? VK_stream_set_state(s, state, other, type) : 0;
    if (rc == 0) rc = VK_sql_construct_alloc(1, &sql);
    if (rc == 0) rc = VK_sql_construct_set_table(sql, 0, table.c_str());
    const char* names[] = {"id", "name"};
    if (rc == 0) rc = VK_stream_query(s, 2, names, sql);
    if (rc == 0) rc = VK_stream_execute(s);
    int32_t id = 0;
    char name[21] = {};
    if (rc == 0) rc = VK_stream_bind_output_column(s, 1, &id, nullptr);
    if (rc == 0) rc = VK_stream_bind_output_column(s, 2, name, nullptr);
    std::map<int32_t, std::string> seen;
    while (rc == 0 && (rc = VK_stream_fetch(s)) == 0) seen[id] = name;
    VK_sql_construct_free(sql);
    VK_stream_free(s);
    if (rc != vak::VK_FINISHED) return std::to_string(rc);
    std::string out;
    for (const auto& [k, v] : seen) {
      if (!out.empty()) out += ' ';
      out.append(std::to_string(k)).append(":").append(v);
    }
    return out;
  }

 private:
  int point_feature(Point at, COMPRESSED_FEATURE* f) {
    vak::geometry::ShapePtr shape = vak::geometry::makeShape(ref_);
    if (!shape) return vak::VK_OUT_OF_CLMEM;
    char wkt[64];
    std::snprintf(wkt, sizeof wkt, "POINT(%g %g)", at.x, at.y);
    int code = 0;
    if (const int rc = FgShapeFromText(0, wkt, &code, shape.get()); rc != 0) return rc;
    VKS_comp_feature_free(f);
    *f = COMPRESSED_FEATURE{};
    if (const int rc = FgsShapeCopy(shape.get(), &f->shape); rc != 0) return rc;
    return VK_shape_prepare_for_insert(f, VK_LAYER_POINT);
  }

  VK_CONNECTION* c_ = nullptr;
  FgCoordRef* ref_;
  bool layer_;
};

class AdminWorker;

class VersionedEditing : public vak::client_test::Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    ASSERT_NE(su(), nullptr);
    static const std::string users = make_user(kEditorA) + make_user(kEditorB);
    ASSERT_EQ(users, "");
    ref_ = grid_reference();
    ASSERT_NE(ref_, nullptr);
    VK_ERROR error{};
    ASSERT_EQ(VK_connection_create("127.0.0.1", service(), "", "vak", password(), &error, &admin_), 0)
        << error.message;
  }
  void TearDown() override {
    if (admin_ != nullptr) VK_connection_free(admin_);
    FgCoordRefFree(ref_);
  }

  // The administrator's table (id, name) with a layer of `layer_flags`
  // (OBJECTID, the row-id column the layer adds, kept by the server), or
  // (id, name, objectid) registered with the server's row ids in objectid.
  // "" or what failed.
  std::string create_table(const std::string& table, bool layer, int32_t layer_flags) {
    VK_layer_delete(admin_, table.c_str(), "shape");
    VK_table_delete(admin_, table.c_str());
    std::vector<COLUMN_DEF> columns(layer ? 2 : 3);
    const char* names[] = {"id", "name", "objectid"};
    for (size_t i = 0; i < columns.size(); ++i) {
      std::snprintf(columns[i].name, sizeof columns[i].name, "%s", names[i]);
      columns[i].type = i == 1 ? VK_STRING : VK_INTEGER;
      columns[i].size = i == 1 ? 20 : 10;
      columns[i].nulls_allowed = 1;
    }
    if (const int rc = VK_table_create(admin_, table.c_str(), static_cast<int16_t>(columns.size()),
                                       columns.data(), "DEFAULTS");
        rc != 0)
      return "table " + std::to_string(rc);
    if (layer) {
      LAYER* l = nullptr;
      if (VK_layerinfo_create(&l) != 0) return "layer record";
      std::unique_ptr<LAYER, void (*)(LAYER*)> owned(l, VK_layerinfo_free);
      if (VK_layerinfo_set_spatial_column(l, table.c_str(), "shape") != 0 ||
          VK_layerinfo_set_flags(l, layer_flags) != 0 || VK_layerinfo_set_coordref(l, ref_) != 0 ||
          VK_layerinfo_set_grid_sizes(l, 100, 0, 0) != 0 ||
          VK_layerinfo_set_config_keyword(l, "DEFAULTS") != 0)
        return "layer fields";
      const int made = VK_layer_create(admin_, l);
      if (made != 0 && made != vak::VK_SPATIAL_INDEX_NOT_CREATED) return "layer " + std::to_string(made);
    } else {
      // The table's own registration gives way to one whose row ids the
      // server keeps in objectid.
      VK_registration_delete(admin_, table.c_str());
      REGISTRATION r{};
      if (VK_reginfo_set_table_name(&r, table.c_str()) != 0 ||
          VK_reginfo_set_rowid_column(&r, "objectid", VK_REG_ROWID_TYPE_SERVER) != 0 ||
          VK_reginfo_set_minimum_id(&r, 1) != 0)
        return "registration fields";
      if (const int rc = VK_registration_create(admin_, &r); rc != 0)
        return "registration " + std::to_string(rc);
    }
    return "";
  }

  // The administrator's multiversion table (id, name), with a layer of
  // points or a row-id column of its own, holding rows 1 to 6 named "base"
  // at (i, i); the grantees (both editors unless named) may select, insert,
  // update and delete. "" or what failed.
  std::string make_table(const std::string& table, bool layer,
                         const std::vector<std::string>& grantees = {kEditorA, kEditorB}) {
    if (const std::string made = create_table(table, layer, VK_LAYER_POINT); !made.empty()) return made;
    Editor owner(service(), "vak", password(), ref_, layer);
    std::vector<std::pair<int32_t, Point>> base;
    for (int32_t i = 1; i <= 6; ++i) base.push_back({i, Point{double(i), double(i)}});
    if (const int rc = owner.insert(table, -1, base, "base"); rc != 0)
      return "base rows " + std::to_string(rc);
    REGISTRATION r{};
    if (const int rc = VK_registration_get_info(admin_, table.c_str(), &r); rc != 0)
      return "registration read " + std::to_string(rc);
    if (VK_reginfo_set_multiversion(&r, 1) != 0) return "multiversion flag";
    if (const int rc = VK_registration_alter(admin_, &r); rc != 0)
      return "multiversion " + std::to_string(rc);
    for (const std::string& user : grantees)
      if (const int rc = VK_table_grant_access(admin_, table.c_str(), VK_PRIV_OWNER, 0, user.c_str());
          rc != 0)
        return "grant " + std::to_string(rc);
    return "";
  }

  // make_table(table, false) with the editable view <table>_ev made by the
  // administrator's worker, and the table's registration read back. "" or
  // what failed.
  std::string make_table_and_view(const std::string& table, AdminWorker* admin, REGISTRATION* reg);

  // The layer's extent as stored, "minx miny maxx maxy".
  std::string extent(const std::string& table) {
    LAYER l{};
    if (const int rc = VK_layer_get_info(admin_, table.c_str(), "shape", &l); rc != 0)
      return std::to_string(rc);
    VK_ENVELOPE e{};
    VK_layerinfo_get_envelope(&l, &e);
    VK_layer_free_info(&l);
    char text[128];
    std::snprintf(text, sizeof text, "%g %g %g %g", e.minx, e.miny, e.maxx, e.maxy);
    return text;
  }

  // Each user's open state under the base state and his version on it,
  // named with its parent's owner.
  int32_t own_state(Editor& e, const std::string& version) {
    STATE st{};
    EXPECT_EQ(VK_state_create(e.connection(), 0, &st), 0);
    const int32_t id = st.state_id;
    VK_state_free_info(&st);
    VERSION* v = nullptr;
    EXPECT_EQ(VK_versioninfo_create(&v), 0);
    EXPECT_EQ(VK_versioninfo_set_name(v, version.c_str()), 0);
    EXPECT_EQ(VK_versioninfo_set_state_id(v, id), 0);
    EXPECT_EQ(VK_versioninfo_set_access(v, VK_VERSION_ACCESS_PRIVATE), 0);
    // Named without its owner, the administrator's DEFAULT is the user's
    // own, which does not exist: the error says which name was not found.
    EXPECT_EQ(VK_versioninfo_set_parent_name(v, "DEFAULT"), 0);
    EXPECT_EQ(VK_version_create(e.connection(), v, VK_VERSION_NAME_UNIQUE), vak::VK_VERSION_NOEXIST);
    VK_ERROR why{};
    VK_connection_get_ext_error(e.connection(), &why);
    EXPECT_NE(std::string(why.message2).find("Parent version"), std::string::npos) << why.message2;
    EXPECT_NE(std::string(why.message2).find(".DEFAULT"), std::string::npos) << why.message2;
    EXPECT_EQ(VK_versioninfo_set_parent_name(v, "vak.DEFAULT"), 0);
    EXPECT_EQ(VK_version_create(e.connection(), v, VK_VERSION_NAME_UNIQUE), 0);
    VK_versioninfo_free(v);
    return id;
  }

  // A new state of the editor's off `parent`: its id, or the code.
  static int32_t state_off(Editor& e, int32_t parent) {
    STATE st{};
    const int rc = VK_state_create(e.connection(), parent, &st);
    const int32_t id = st.state_id;
    VK_state_free_info(&st);
    return rc != 0 ? rc : id;
  }

  // The editor's private version `name` on an existing state: 0 or the code.
  static int version_on(Editor& e, const std::string& name, int32_t state) {
    VERSION* v = nullptr;
    if (const int rc = VK_versioninfo_create(&v); rc != 0) return rc;
    int rc = VK_versioninfo_set_name(v, name.c_str());
    if (rc == 0) rc = VK_versioninfo_set_state_id(v, state);
    if (rc == 0) rc = VK_versioninfo_set_access(v, VK_VERSION_ACCESS_PRIVATE);
    if (rc == 0) rc = VK_versioninfo_set_parent_name(v, "vak.DEFAULT");
    if (rc == 0) rc = VK_version_create(e.connection(), v, VK_VERSION_NAME_UNIQUE);
    VK_versioninfo_free(v);
    return rc;
  }

  VK_CONNECTION* admin_ = nullptr;
  FgCoordRef* ref_ = nullptr;
};

// The extent "minx miny maxx maxy" covers every point.
bool covers(const std::string& extent, const std::vector<Point>& points) {
  double minx = 0, miny = 0, maxx = 0, maxy = 0;
  if (std::sscanf(extent.c_str(), "%lf %lf %lf %lf", &minx, &miny, &maxx, &maxy) != 4) return false;
  for (const Point& p : points)
    if (p.x < minx || p.x > maxx || p.y < miny || p.y > maxy) return false;
  return true;
}

TEST_F(VersionedEditing, TwoUsersEditTheirOwnVersions) {
  struct Case {
    const char* what;
    bool layer;
  };
  for (const Case& k : {Case{"a table with a layer", true}, Case{"a table without a layer", false}}) {
    SCOPED_TRACE(k.what);
    const std::string table = std::string(k.layer ? "ve_layer_" : "ve_table_") + kTag;
    ASSERT_EQ(make_table(table, k.layer), "");
    const std::string qualified = "vak." + table;
    Editor a(service(), kEditorA, kPassword, ref_, k.layer);
    Editor b(service(), kEditorB, kPassword, ref_, k.layer);
    ASSERT_NE(a.connection(), nullptr);
    ASSERT_NE(b.connection(), nullptr);
    const int32_t sa = own_state(a, "edits_" + table);
    const int32_t sb = own_state(b, "edits_" + table);
    ASSERT_GT(sa, 0);
    ASSERT_GT(sb, 0);
    const std::string base = "1:base 2:base 3:base 4:base 5:base 6:base";
    std::vector<Point> stored;
    for (int i = 1; i <= 6; ++i) stored.push_back({double(i), double(i)});

    // A: row 1 changed and moved, 2 and 3 renamed, 6 deleted, 10 added.
    const Point moved{30, 28}, added_a{-7, 12}, added_b{40, -9};
    EXPECT_EQ(a.update(qualified, sa, 1, "a1", &moved), 0);
    EXPECT_EQ(a.update(qualified, sa, 2, "a2"), 0);
    EXPECT_EQ(a.update(qualified, sa, 3, "a3"), 0);
    EXPECT_EQ(a.remove(qualified, sa, 6), 0);
    EXPECT_EQ(a.insert(qualified, sa, {{10, added_a}}, "a10"), 0);
    stored.insert(stored.end(), {moved, added_a});
    if (k.layer) {
      EXPECT_TRUE(covers(extent(table), stored)) << extent(table);
    }
    const std::string seen_a = "1:a1 2:a2 3:a3 4:base 5:base 10:a10";
    EXPECT_EQ(a.rows(qualified, sa), seen_a);
    EXPECT_EQ(b.rows(qualified, sb), base);

    // B: 2 renamed, 3 deleted, 4 renamed, 5 deleted, 20 added.
    EXPECT_EQ(b.update(qualified, sb, 2, "b2"), 0);
    EXPECT_EQ(b.remove(qualified, sb, 3), 0);
    EXPECT_EQ(b.update(qualified, sb, 4, "b4"), 0);
    EXPECT_EQ(b.remove(qualified, sb, 5), 0);
    EXPECT_EQ(b.insert(qualified, sb, {{20, added_b}}, "b20"), 0);
    stored.push_back(added_b);
    if (k.layer) {
      EXPECT_TRUE(covers(extent(table), stored)) << extent(table);
    }
    EXPECT_EQ(b.rows(qualified, sb), "1:base 2:b2 4:b4 6:base 20:b20");
    EXPECT_EQ(a.rows(qualified, sa), seen_a);
    // The base state, which DEFAULT shows, is untouched.
    EXPECT_EQ(a.rows(qualified, 0), base);
    EXPECT_EQ(
        su()->scalar("SELECT string_agg(id || ':' || name, ' ' ORDER BY id) FROM " + qualified).value_or(""),
        base);

    // A's state against B's, by the six difference types: 1 unchanged by A,
    // updated by B; 2 unchanged by A, deleted by B; 3 updated by A,
    // unchanged by B; 4 updated by both; 5 updated by A, deleted by B; 6
    // inserted by A.
    const char* differences[] = {"4:base", "5:base", "1:a1", "2:a2", "3:a3", "10:a10"};
    for (int32_t type = 1; type <= 6; ++type)
      EXPECT_EQ(a.rows(qualified, sa, sb, type), differences[type - 1]) << "type " << type;

    for (Editor* e : {&a, &b}) EXPECT_EQ(VK_version_delete(e->connection(), ("edits_" + table).c_str()), 0);
    EXPECT_EQ(VK_state_delete(a.connection(), sa), 0);
    EXPECT_EQ(VK_state_delete(b.connection(), sb), 0);
  }
}

// A database session of `user`, in his version `version` when one is named.
std::unique_ptr<vak::testing::OdbcSession> sql_session(const std::string& user, const std::string& version) {
  const auto facts = vak::testing::pg_facts();
  auto s = std::make_unique<vak::testing::OdbcSession>();
  if (!facts || !s->connect(vak::testing::odbc_connection_string(*facts, user, kPassword,
                                                                 vak::worker_test::database())))
    return nullptr;
  if (!version.empty() &&
      s->scalar("SELECT o_status FROM vak.set_current_version('" + version + "')").value_or("") != "0")
    return nullptr;
  return s;
}

// psql and GDAL as the cluster's users: a password file with the
// cluster's own entries and the two editors', made once (0600).
const std::string& passfile() {
  static const vak::testing::TempDir folder("vedit");
  static const std::string path = [] {
    const auto facts = vak::testing::pg_facts();
    if (!facts || folder.path().empty()) return std::string();
    std::string text = vak::testing::read_file(facts->passfile);
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const std::string& user : {kEditorA, kEditorB})
      text += facts->host + ":" + facts->port + ":*:" + user + ":" + kPassword + "\n";
    const std::string file = folder.file("pgpass");
    vak::testing::write_file(file, text);
    ::chmod(file.c_str(), 0600);
    return file;
  }();
  return path;
}

// psql as `user` on the instance's database (unaligned, tuples only,
// stopping at the first error), the SQL on standard input: its output with
// its errors; its exit status in *status.
std::string psql_as(const std::string& user, const std::string& sql, int* status) {
  using vak::client_test::quoted;
  const auto facts = vak::testing::pg_facts();
  if (!facts) return "no cluster";
  return vak::client_test::run("printf '%s' " + quoted(sql) + " | PGPASSFILE=" + quoted(passfile()) +
                                   " psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + quoted(facts->host) + " -p " +
                                   quoted(facts->port) + " -d " + quoted(vak::worker_test::database()) +
                                   " -U " + quoted(user) + " -f - 2>&1",
                               status);
}

// ogr2ogr -append of the rows of `csv` (a header line, then the rows) into
// `target` as `user`: its output; its exit status in *status.
std::string gdal_append(const std::string& user, const std::string& csv, const std::string& target,
                        int* status) {
  using vak::client_test::quoted;
  const auto facts = vak::testing::pg_facts();
  if (!facts) return "no cluster";
  vak::testing::TempDir folder("vedit-gdal");
  const std::string file = folder.file("rows.csv");
  vak::testing::write_file(file, csv);
  return vak::client_test::run(
      "PGPASSFILE=" + quoted(passfile()) + " ogr2ogr -update -append -f PostgreSQL " +
          quoted("PG:host=" + facts->host + " port=" + facts->port +
                 " dbname=" + vak::worker_test::database() + " user=" + user) +
          " " + quoted(file) + " -oo AUTODETECT_TYPE=YES -nln " + quoted(target) + " 2>&1",
      status);
}

// The administrator's requests the library does not make (the editable
// view, merges), through a worker of its own.
class AdminWorker {
 public:
  // The administrator's worker, or one of `user` (password: the test's).
  explicit AdminWorker(const std::string& user = "vak") {
    vak::worker_test::StartOptions o;
    if (user != "vak") {
      o.user = user;
      o.password = kPassword;
    }
    w_ = vak::worker_test::start(o);
    if (w_ && (!w_->answered() || w_->reply().status != 0 || !w_->ready())) w_.reset();
  }
  bool ok() const { return w_ != nullptr; }
  // TableCreateIMVView: 0 or the code.
  // TableGrantAccess and TableRevokeAccess: 0 or the code. This worker
  // made the view, so its registration names it.
  int32_t grant(const std::string& table, int32_t mask, int16_t option, const std::string& user) {
    EXPECT_EQ(CH_write_long(w_->channel(), 85), 0);
    EXPECT_EQ(CH_write_string(w_->channel(), table.c_str()), 0);
    EXPECT_EQ(CH_write_long(w_->channel(), mask), 0);
    EXPECT_EQ(CH_write_short(w_->channel(), option), 0);
    EXPECT_EQ(CH_write_string(w_->channel(), user.c_str()), 0);
    return reply();
  }
  int32_t revoke(const std::string& table, int32_t mask, const std::string& user) {
    EXPECT_EQ(CH_write_long(w_->channel(), 86), 0);
    EXPECT_EQ(CH_write_string(w_->channel(), table.c_str()), 0);
    EXPECT_EQ(CH_write_long(w_->channel(), mask), 0);
    EXPECT_EQ(CH_write_string(w_->channel(), user.c_str()), 0);
    return reply();
  }
  int32_t make_view(const std::string& table, const std::string& view) {
    EXPECT_EQ(CH_write_long(w_->channel(), 181), 0);
    EXPECT_EQ(CH_write_string(w_->channel(), table.c_str()), 0);
    EXPECT_EQ(CH_write_string(w_->channel(), view.c_str()), 0);
    return reply();
  }
  // StateMerge of `source` into a new child of `target`: its id or the code.
  int32_t merge(int32_t target, int32_t source) {
    EXPECT_EQ(CH_write_long(w_->channel(), 112), 0);
    EXPECT_EQ(CH_write_long(w_->channel(), target), 0);
    EXPECT_EQ(CH_write_long(w_->channel(), source), 0);
    const int32_t rc = reply();
    if (rc != 0) return rc;
    STATE st{};
    EXPECT_EQ(CH_read_state(w_->channel(), &st), 0);
    std::free(st.lineage);
    return st.state_id;
  }

 private:
  int32_t reply() {
    EXPECT_EQ(CH_flush(w_->channel()), 0);
    int32_t rc = -12345;
    EXPECT_EQ(CH_read_long(w_->channel(), &rc), 0);
    return rc;
  }
  std::unique_ptr<vak::worker_test::Worker> w_;
};

std::string VersionedEditing::make_table_and_view(const std::string& table, AdminWorker* admin,
                                                  REGISTRATION* reg) {
  if (const std::string made = make_table(table, false); !made.empty()) return made;
  if (!admin->ok()) return "administrator's worker";
  if (const int32_t rc = admin->make_view("vak." + table, "vak." + table + "_ev"); rc != 0)
    return "view " + std::to_string(rc);
  if (const int rc = VK_registration_get_info(admin_, table.c_str(), reg); rc != 0)
    return "registration read " + std::to_string(rc);
  return "";
}

TEST_F(VersionedEditing, LibraryAndEditableViewInsertsKeepTheirOwnRowIds) {
  const std::string table = "ve_ids_" + kTag;
  const std::string qualified = "vak." + table;
  const std::string view = qualified + "_ev";
  ASSERT_EQ(make_table(table, false), "");
  AdminWorker admin;
  ASSERT_TRUE(admin.ok());
  ASSERT_EQ(admin.make_view(qualified, view), 0);
  // B's rights reach the view and its row-id sequence through the library.
  ASSERT_EQ(VK_table_grant_access(admin_, table.c_str(), VK_PRIV_OWNER, 0, kEditorB.c_str()), 0);
  REGISTRATION reg{};
  ASSERT_EQ(VK_registration_get_info(admin_, table.c_str(), &reg), 0);
  const std::string adds = "vak.a" + std::to_string(reg.registration_id);
  Editor a(service(), kEditorA, kPassword, ref_, false);
  Editor b(service(), kEditorB, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  ASSERT_NE(b.connection(), nullptr);
  // "id:objectid" of the new rows (id 10 and up) of the adds table in the
  // lineage of a state.
  const auto new_ids = [&](int32_t state) {
    const std::string s = std::to_string(state);
    return su()
        ->scalar("SELECT string_agg(id || ':' || objectid, ' ' ORDER BY id) FROM " + adds +
                 " WHERE id >= 10 AND vak_state_id IN (SELECT l.lineage_id FROM vak.state_lineages l JOIN "
                 "vak.states t ON t.lineage_name = l.lineage_name WHERE t.state_id = " +
                 s + " AND l.lineage_id <= " + s + ")")
        .value_or("-");
  };
  const std::string top = "2147483647";  // the view's first id, counted down

  // Each user in a version of his own: A through the library, B through
  // the view.
  const int32_t sa = own_state(a, "ids_a_" + table);
  const int32_t sb = own_state(b, "ids_b_" + table);
  ASSERT_GT(sa, 0);
  ASSERT_GT(sb, 0);
  EXPECT_EQ(a.insert(qualified, sa, {{10, Point{}}}, "a10"), 0);
  {
    auto as_b = sql_session(kEditorB, "ids_b_" + table);
    ASSERT_TRUE(as_b);
    EXPECT_TRUE(as_b->exec("INSERT INTO " + view + " (id, name) VALUES (20, 'b20')")) << as_b->error();
  }
  // The library's id lies below the view's range.
  const std::string from_library = new_ids(sa);
  ASSERT_EQ(from_library.rfind("10:", 0), 0u) << from_library;
  EXPECT_LT(std::stoll(from_library.substr(3)), 2136997887LL) << from_library;
  EXPECT_EQ(new_ids(sb), "20:" + top);
  // Merged either way, both new rows are there with their own ids.
  EXPECT_EQ(VK_state_close(a.connection(), sa), 0);
  EXPECT_EQ(VK_state_close(b.connection(), sb), 0);
  const std::string both = "1:base 2:base 3:base 4:base 5:base 6:base 10:a10 20:b20";
  for (const auto& [target, source] : {std::pair{sa, sb}, std::pair{sb, sa}}) {
    SCOPED_TRACE(std::to_string(target) + " <- " + std::to_string(source));
    const int32_t merged = admin.merge(target, source);
    ASSERT_GT(merged, 0);
    EXPECT_EQ(a.rows(qualified, merged), both);
    EXPECT_EQ(new_ids(merged), from_library + " 20:" + top);
  }

  // In one state: the library's row, then one through the view.
  const int32_t one = own_state(a, "ids_one_" + table);
  ASSERT_GT(one, 0);
  EXPECT_EQ(a.insert(qualified, one, {{30, Point{}}}, "a30"), 0);
  {
    auto as_a = sql_session(kEditorA, "ids_one_" + table);
    ASSERT_TRUE(as_a);
    EXPECT_TRUE(as_a->exec("INSERT INTO " + view + " (id, name) VALUES (31, 'a31')")) << as_a->error();
  }
  EXPECT_EQ(a.rows(qualified, one), "1:base 2:base 3:base 4:base 5:base 6:base 30:a30 31:a31");
  const std::string in_one = new_ids(one);
  ASSERT_EQ(in_one.rfind("30:", 0), 0u) << in_one;
  EXPECT_LT(std::stoll(in_one.substr(3)), 2136997887LL) << in_one;
  EXPECT_NE(in_one.find(" 31:2147483646"), std::string::npos) << in_one;
}

// Two editors, each in a version of his own, give the same row id through
// the editable view, or one gives the id the view's sequence hands out next
// while the other leaves it to the sequence, the second in a transaction
// whose snapshot was taken while the first was still running. Under
// REPEATABLE READ and SERIALIZABLE the second is refused with a failure it
// may retry (a serialization failure, or the id refused as used); the
// retry takes another id, and merges of the two states either way keep
// both rows with their own ids.
TEST_F(VersionedEditing, ViewRowIdsHoldUnderEveryIsolationLevel) {
  const std::string table = "ve_iso_" + kTag;
  const std::string qualified = "vak." + table;
  const std::string view = qualified + "_ev";
  AdminWorker admin;
  REGISTRATION reg{};
  ASSERT_EQ(make_table_and_view(table, &admin, &reg), "");
  const std::string adds = "vak.a" + std::to_string(reg.registration_id);
  const std::string sequence = "vak.r" + std::to_string(reg.registration_id);
  Editor a(service(), kEditorA, kPassword, ref_, false);
  Editor b(service(), kEditorB, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  ASSERT_NE(b.connection(), nullptr);
  const auto in_version = [](const std::string& version, const std::string& sql) {
    return "SELECT o_status FROM vak.set_current_version('" + version + "');\n" + sql;
  };
  const auto objectid = [&](int32_t id) {
    return su()
        ->scalar("SELECT coalesce(string_agg(objectid::text, ','), '') FROM " + adds +
                 " WHERE id = " + std::to_string(id))
        .value_or("-");
  };

  struct Case {
    const char* level;
    bool sequence;  // B leaves the id to the sequence
  };
  int32_t n = 0;
  for (const Case& k : {Case{"REPEATABLE READ", false}, Case{"REPEATABLE READ", true},
                        Case{"SERIALIZABLE", false}, Case{"SERIALIZABLE", true}}) {
    SCOPED_TRACE(std::string(k.level) + (k.sequence ? ", the sequence's next id" : ", the same id"));
    ++n;
    const std::string va = "iso_a" + std::to_string(n) + "_" + table;
    const std::string vb = "iso_b" + std::to_string(n) + "_" + table;
    const int32_t sa = own_state(a, va);
    const int32_t sb = own_state(b, vb);
    ASSERT_GT(sa, 0);
    ASSERT_GT(sb, 0);
    const int32_t id_a = 100 + 2 * n, id_b = 101 + 2 * n;
    // A gives the id the sequence hands out next, or one of the range.
    const std::string given =
        k.sequence ? su()->scalar("SELECT CASE WHEN is_called THEN last_value - 1 ELSE last_value END FROM " +
                                  sequence)
                         .value_or("-")
                   : std::to_string(2147300000 + n);
    // A inserts, tells that it did (a file its psql touches) and commits
    // seconds later; B starts its transaction only then.
    std::string out_a;
    int status_a = -1;
    std::atomic<bool> a_done{false};
    vak::testing::TempDir signal("vedit-iso");
    const std::string inserted = signal.file("inserted");
    std::thread first([&] {
      out_a =
          psql_as(kEditorA,
                  in_version(va, "BEGIN;\nINSERT INTO " + view + " (id, objectid, name) VALUES (" +
                                     std::to_string(id_a) + ", " + given + ", 'a');\n\\! touch " +
                                     vak::client_test::quoted(inserted) + "\nSELECT pg_sleep(4);\nCOMMIT;\n"),
                  &status_a);
      a_done = true;
    });
    for (int i = 0; i < 600 && !std::filesystem::exists(inserted) && !a_done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string insert_b =
        k.sequence ? "INSERT INTO " + view + " (id, name) VALUES (" + std::to_string(id_b) + ", 'b');\n"
                   : "INSERT INTO " + view + " (id, objectid, name) VALUES (" + std::to_string(id_b) + ", " +
                         given + ", 'b');\n";
    int status_b = -1;
    const std::string out_b =
        psql_as(kEditorB,
                in_version(vb, std::string("BEGIN ISOLATION LEVEL ") + k.level +
                                   ";\nSELECT 'seen ' || count(*) FROM " + adds +
                                   " WHERE objectid = " + given + ";\n" + insert_b + "COMMIT;\n"),
                &status_b);
    first.join();
    EXPECT_EQ(status_a, 0) << out_a;
    EXPECT_EQ(objectid(id_a), given);
    // B's snapshot, taken while A had not committed, does not see A's row:
    // B is refused. (Had it seen the row, B would have taken another id.)
    if (out_b.find("seen 0") != std::string::npos) {
      EXPECT_NE(status_b, 0) << out_b;
    }
    if (status_b != 0) {
      EXPECT_TRUE(out_b.find("could not serialize") != std::string::npos ||
                  out_b.find("is already used") != std::string::npos)
          << out_b;
      EXPECT_EQ(objectid(id_b), "");
      // The retry: the same id is refused as used; the sequence gives
      // another one.
      int again = -1;
      const std::string retried = psql_as(
          kEditorB,
          in_version(vb, std::string("BEGIN ISOLATION LEVEL ") + k.level + ";\n" + insert_b + "COMMIT;\n"),
          &again);
      if (k.sequence) {
        EXPECT_EQ(again, 0) << retried;
      } else {
        EXPECT_NE(again, 0);
        EXPECT_NE(retried.find("is already used"), std::string::npos) << retried;
      }
    }
    const std::string got_b = objectid(id_b);
    EXPECT_NE(got_b, given);
    // Both states closed and merged either way: A's row and B's (when it
    // was taken), each with its own id.
    EXPECT_EQ(VK_state_close(a.connection(), sa), 0);
    EXPECT_EQ(VK_state_close(b.connection(), sb), 0);
    std::string both = "1:base 2:base 3:base 4:base 5:base 6:base " + std::to_string(id_a) + ":a";
    if (!got_b.empty()) both += " " + std::to_string(id_b) + ":b";
    for (const auto& [target, source] : {std::pair{sa, sb}, std::pair{sb, sa}}) {
      SCOPED_TRACE(std::to_string(target) + " <- " + std::to_string(source));
      const int32_t merged = admin.merge(target, source);
      ASSERT_GT(merged, 0);
      EXPECT_EQ(a.rows(qualified, merged), both);
    }
  }
}

// A session that sets no version (psql, GDAL) edits the default version's
// base state 0 through the editable view: GDAL's appended rows become adds
// rows of state 0, which a new stream of the library reads as a stream set
// to the default state does; a base row's delete is recorded in the deletes
// table; its update, which state 0 cannot record, is refused naming the
// view; a row of state 0's own is updated in place. In a version the same
// update is recorded as versions are.
TEST_F(VersionedEditing, SessionsWithoutAVersionEditTheBaseState) {
  const std::string table = "ve_base_" + kTag;
  const std::string qualified = "vak." + table;
  const std::string view = qualified + "_ev";
  AdminWorker admin;
  REGISTRATION reg{};
  ASSERT_EQ(make_table_and_view(table, &admin, &reg), "");
  const std::string id = std::to_string(reg.registration_id);
  Editor a(service(), kEditorA, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  const std::string base = "1:base 2:base 3:base 4:base 5:base 6:base";
  const auto seen_by_psql = [&] {
    int status = -1;
    const std::string out = psql_as(
        kEditorA, "SELECT string_agg(id || ':' || name, ' ' ORDER BY id) FROM " + view + ";\n", &status);
    return status == 0 && !out.empty() ? out.substr(0, out.size() - 1) : out;
  };

  // GDAL appends two rows into the view.
  int status = -1;
  const std::string appended = gdal_append(kEditorA, "id,name\n11,gdal11\n12,gdal12\n", view, &status);
  ASSERT_EQ(status, 0) << appended;
  const std::string eight = base + " 11:gdal11 12:gdal12";
  EXPECT_EQ(seen_by_psql(), eight);
  EXPECT_EQ(su()->scalar("SELECT string_agg(id || ':' || vak_state_id, ' ' ORDER BY id) FROM vak.a" + id)
                .value_or("-"),
            "11:0 12:0");
  // One answer for the default version: a new stream, and one set to it.
  EXPECT_EQ(a.rows(qualified, -1), eight);
  EXPECT_EQ(a.rows(qualified, -2), eight);

  // psql without a version: a base row's update refused, naming the view;
  // its delete recorded; a row of state 0 updated in place.
  const std::string objectid_2 =
      su()->scalar("SELECT objectid FROM " + qualified + " WHERE id = 2").value_or("-");
  struct Edit {
    const char* sql;
    const char* refusal;  // a part of psql's error; nullptr when it passes
    std::string after;    // the rows psql then reads through the view
  };
  const Edit edits[] = {
      {"UPDATE %s SET name = 'changed' WHERE id = 1", "is a row of the base table", eight},
      {"DELETE FROM %s WHERE id = 2", nullptr, "1:base 3:base 4:base 5:base 6:base 11:gdal11 12:gdal12"},
      {"UPDATE %s SET name = 'renamed' WHERE id = 11", nullptr,
       "1:base 3:base 4:base 5:base 6:base 11:renamed 12:gdal12"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.sql);
    char sql[256];
    std::snprintf(sql, sizeof sql, e.sql, view.c_str());
    const std::string out = psql_as(kEditorA, std::string(sql) + ";\n", &status);
    if (e.refusal != nullptr) {
      EXPECT_NE(status, 0);
      EXPECT_NE(out.find(e.refusal), std::string::npos) << out;
      EXPECT_NE(out.find(view), std::string::npos) << out;
    } else {
      EXPECT_EQ(status, 0) << out;
    }
    EXPECT_EQ(seen_by_psql(), e.after);
    EXPECT_EQ(a.rows(qualified, -1), e.after);
  }
  EXPECT_EQ(
      su()->scalar("SELECT string_agg(vak_state_id || ',' || vak_deletes_row_id || ',' || deleted_at, ' ') "
                   "FROM vak.d" +
                   id)
          .value_or("-"),
      "0," + objectid_2 + ",0");
  // The base table itself is untouched.
  EXPECT_EQ(
      su()->scalar("SELECT string_agg(id || ':' || name, ' ' ORDER BY id) FROM " + qualified).value_or(""),
      base);

  // In a version of his own the same update is recorded as a new version.
  const int32_t sa = own_state(a, "base_a_" + table);
  ASSERT_GT(sa, 0);
  const std::string out = psql_as(kEditorA,
                                  "SELECT o_status FROM vak.set_current_version('base_a_" + table +
                                      "');\nUPDATE " + view + " SET name = 'changed' WHERE id = 1;\n",
                                  &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(a.rows(qualified, sa), "1:changed 3:base 4:base 5:base 6:base 11:renamed 12:gdal12");
  EXPECT_EQ(a.rows(qualified, -1), "1:base 3:base 4:base 5:base 6:base 11:renamed 12:gdal12");
}

// Rows written without a row id into a table whose row ids the server
// gives, a layer's or a registered one, with and without multiversion: by
// psql as a user granted through the library and as one granted in SQL,
// and by ogr2ogr -append. Each takes an id of its own from the top of the
// range the server's pools never give, claimed; the library then updates
// and deletes each such row alone; renamed, the table goes on giving ids.
// A user who may not insert into the table cannot draw an id.
TEST_F(VersionedEditing, RowsWrittenWithoutAnIdGetIdsOfTheirOwn) {
  const struct {
    const char* what;
    bool layer, multiversion;
  } cases[] = {{"layer", true, false},
               {"layer, multiversion", true, true},
               {"registered", false, false},
               {"registered, multiversion", false, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string table = "ve_noid" + std::to_string(&k - cases) + "_" + kTag;
    const std::string qualified = "vak." + table;
    ASSERT_EQ(create_table(table, k.layer, VK_LAYER_POINT), "");
    Editor owner(service(), "vak", password(), ref_, k.layer);
    ASSERT_EQ(owner.insert(qualified, -1, {{1, Point{1, 1}}, {2, Point{2, 2}}}, "base"), 0);
    REGISTRATION reg{};
    ASSERT_EQ(VK_registration_get_info(admin_, table.c_str(), &reg), 0);
    if (k.multiversion) {
      ASSERT_EQ(VK_reginfo_set_multiversion(&reg, 1), 0);
      ASSERT_EQ(VK_registration_alter(admin_, &reg), 0);
    }
    const std::string next = "vak.r" + std::to_string(reg.registration_id) + "_next";
    int status = -1;
    std::string out = psql_as(kEditorB, "SELECT " + next + " ();\n", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("may not insert into it"), std::string::npos) << out;

    ASSERT_EQ(VK_table_grant_access(admin_, table.c_str(), VK_PRIV_OWNER, 0, kEditorA.c_str()), 0);
    ASSERT_TRUE(su()->exec("GRANT INSERT ON " + qualified + " TO " + kEditorB)) << su()->error();
    out = psql_as(kEditorA, "INSERT INTO " + qualified + " (id, name) VALUES (20, 'a20'), (21, 'a21');\n",
                  &status);
    EXPECT_EQ(status, 0) << out;
    out = psql_as(kEditorB, "INSERT INTO " + qualified + " (id, name) VALUES (30, 'b30');\n", &status);
    EXPECT_EQ(status, 0) << out;
    out = gdal_append(kEditorA, "id,name\n40,gdal40\n41,gdal41\n", qualified, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(su()->scalar("SELECT string_agg(id || ':' || CASE WHEN objectid >= 2136997887 THEN 'top' ELSE "
                           "'pool' END, ' ' ORDER BY id) || ' ' || count(DISTINCT objectid) || ' ' || "
                           "count(g.row_id) FROM " +
                           qualified + " t LEFT JOIN vak.r" + std::to_string(reg.registration_id) +
                           "_ids g ON g.row_id = t.objectid")
                  .value_or("-"),
              "1:pool 2:pool 20:top 21:top 30:top 40:top 41:top 7 5");

    // A multiversion table is edited in a state of the owner's.
    const int32_t state = k.multiversion ? state_off(owner, 0) : -1;
    ASSERT_GE(state, -1);
    ASSERT_EQ(owner.update(qualified, state, 20, "changed"), 0);
    ASSERT_EQ(owner.remove(qualified, state, 21), 0);
    EXPECT_EQ(owner.rows(qualified, state), "1:base 2:base 20:changed 30:b30 40:gdal40 41:gdal41");

    // Renamed, the table still gives such rows ids of their own.
    const std::string renamed = "vak." + table + "_r";
    ASSERT_EQ(VK_table_rename(admin_, qualified.c_str(), renamed.c_str()), 0);
    out = psql_as(kEditorB, "INSERT INTO " + renamed + " (id, name) VALUES (50, 'b50');\n", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(su()->scalar("SELECT count(*) FROM " + renamed + " WHERE id = 50 AND objectid >= 2136997887")
                  .value_or("-"),
              "1");
  }
}

// "id:name ..." of the rows `user` reads through the view in his version
// `version`, by psql and, when `gdal`, by ogrinfo; what failed otherwise.
std::string view_rows(const std::string& user, const std::string& version, const std::string& view,
                      bool gdal) {
  int status = -1;
  if (!gdal) {
    const std::string out =
        psql_as(user,
                "SELECT o_status FROM vak.set_current_version('" + version +
                    "');\nSELECT string_agg(id || ':' || name, ' ' ORDER BY id) FROM " + view + ";\n",
                &status);
    if (status != 0 || out.rfind("0\n", 0) != 0) return out;
    return out.substr(2, out.size() > 3 ? out.size() - 3 : 0);
  }
  using vak::client_test::quoted;
  const auto facts = vak::testing::pg_facts();
  if (!facts) return "no cluster";
  const std::string out = vak::client_test::run(
      "PGPASSFILE=" + quoted(passfile()) + " ogrinfo -ro -q " +
          quoted("PG:host=" + facts->host + " port=" + facts->port +
                 " dbname=" + vak::worker_test::database() + " user=" + user) +
          " -oo " +
          quoted("PRELUDE_STATEMENTS=DO $$BEGIN PERFORM vak.set_current_version('" + version + "'); END$$") +
          " -sql " + quoted("SELECT id, name FROM " + view + " ORDER BY id") + " 2>&1",
      &status);
  if (status != 0) return out;
  // "  id (Integer) = 1" then "  name (String) = base" for each row.
  std::string rows, id;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    if (line.find("id (") != std::string::npos && line.find("id (") < eq) {
      id = line.substr(eq + 3);
    } else if (line.find("name (") != std::string::npos) {
      rows += (rows.empty() ? "" : " ") + id + ":" + line.substr(eq + 3);
    }
  }
  return rows;
}

// Edits made with no version set (state 0: psql, GDAL) read alike inside a
// version, whether the version was made before or after them: through the
// editable view after vak.set_current_version (psql and ogrinfo) and
// through the library. Inside the version such rows are updated and
// deleted once through either road, each change recorded once.
TEST_F(VersionedEditing, EditsWithoutAVersionReadAlikeInsideAVersion) {
  const std::string table = "ve_zero_" + kTag;
  const std::string qualified = "vak." + table;
  const std::string view = qualified + "_ev";
  AdminWorker admin;
  REGISTRATION reg{};
  ASSERT_EQ(make_table_and_view(table, &admin, &reg), "");
  const std::string deletes = "vak.d" + std::to_string(reg.registration_id);
  Editor a(service(), kEditorA, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  const std::string before = "zb_" + table, after = "za_" + table;
  const int32_t sb = own_state(a, before);
  ASSERT_GT(sb, 0);
  int status = -1;
  const std::string edits = psql_as(kEditorA,
                                    "DELETE FROM " + view + " WHERE id = 2;\nINSERT INTO " + view +
                                        " (id, name) VALUES (10, 'ten'), (11, 'eleven');\nUPDATE " + view +
                                        " SET name = 'eleven2' WHERE id = 11;\n",
                                    &status);
  ASSERT_EQ(status, 0) << edits;
  const int32_t sa = own_state(a, after);
  ASSERT_GT(sa, 0);
  vak::client_test::run("command -v ogrinfo >/dev/null 2>&1", &status);
  const bool ogr = status == 0;
  const std::string seen = "1:base 3:base 4:base 5:base 6:base 10:ten 11:eleven2";
  for (const auto& [version, state] : {std::pair{before, sb}, std::pair{after, sa}}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(view_rows(kEditorA, version, view, false), seen);
    if (ogr) {
      EXPECT_EQ(view_rows(kEditorA, version, view, true), seen);
    }
    EXPECT_EQ(a.rows(qualified, state), seen);
  }

  // Inside the earlier version through the view: each change takes one row
  // and is recorded once; a second delete, and the delete of the row
  // state 0 deleted, take none.
  const auto in_before = [&](const std::string& sql) {
    int rc = -1;
    const std::string out =
        psql_as(kEditorA, "SELECT o_status FROM vak.set_current_version('" + before + "');\n" + sql, &rc);
    return rc == 0 ? out : "failed: " + out;
  };
  EXPECT_EQ(in_before("WITH u AS (UPDATE " + view +
                      " SET name = 'ten in b' WHERE id = 10 RETURNING id) SELECT count(*) FROM u;\n"),
            "0\n1\n");
  for (const int times : {1, 0})
    EXPECT_EQ(in_before("WITH d AS (DELETE FROM " + view +
                        " WHERE id = 11 RETURNING id) SELECT count(*) FROM d;\n"),
              "0\n" + std::to_string(times) + "\n");
  EXPECT_EQ(
      in_before("WITH d AS (DELETE FROM " + view + " WHERE id = 2 RETURNING id) SELECT count(*) FROM d;\n"),
      "0\n0\n");
  const std::string in_b = "1:base 3:base 4:base 5:base 6:base 10:ten in b";
  EXPECT_EQ(view_rows(kEditorA, before, view, false), in_b);
  EXPECT_EQ(a.rows(qualified, sb), in_b);
  EXPECT_EQ(su()->scalar("SELECT count(*) FROM " + deletes + " WHERE deleted_at = " + std::to_string(sb))
                .value_or("-"),
            "2");

  // Inside the later version through the library: the same, read alike.
  EXPECT_EQ(a.update(qualified, sa, 10, "ten in a"), 0);
  EXPECT_EQ(a.remove(qualified, sa, 11), 0);
  const std::string in_a = "1:base 3:base 4:base 5:base 6:base 10:ten in a";
  EXPECT_EQ(view_rows(kEditorA, after, view, false), in_a);
  EXPECT_EQ(a.rows(qualified, sa), in_a);
  EXPECT_EQ(su()->scalar("SELECT count(*) FROM " + deletes + " WHERE deleted_at = " + std::to_string(sa))
                .value_or("-"),
            "2");
  // State 0 itself is as the edits left it.
  EXPECT_EQ(a.rows(qualified, -1), seen);
}

// A row a merge copied into a user's state and then deleted (or updated)
// there stays deleted (or updated) when the state is merged back: B's new
// row reaches the trunk's state T0 through his merge m1; A merges m1 into
// his own closed state off T0 and edits the copied row in the merged state
// (or in a child of it), through the library or through the editable view,
// then merges his state into m1. The rows of that merge are the ones A saw.
TEST_F(VersionedEditing, ARowEditedAfterAReconcileIsMergedBackAsEdited) {
  const std::string table = "ve_rec_" + kTag;
  const std::string qualified = "vak." + table;
  const std::string view = qualified + "_ev";
  AdminWorker admin;
  REGISTRATION reg{};
  ASSERT_EQ(make_table_and_view(table, &admin, &reg), "");
  Editor a(service(), kEditorA, kPassword, ref_, false);
  Editor b(service(), kEditorB, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  ASSERT_NE(b.connection(), nullptr);
  AdminWorker merges_a(kEditorA), merges_b(kEditorB);
  ASSERT_TRUE(merges_a.ok());
  ASSERT_TRUE(merges_b.ok());
  STATE trunk{};
  ASSERT_EQ(VK_state_create(admin_, 0, &trunk), 0);
  const int32_t t0 = trunk.state_id;
  VK_state_free_info(&trunk);
  ASSERT_EQ(VK_state_close(admin_, t0), 0);
  const std::string base = "1:base 2:base 3:base 4:base 5:base 6:base";

  enum class Edit { kDelete, kUpdate, kDeleteInChild, kDeleteAndInsertAgain };
  struct Case {
    Edit edit;
    bool view;
    const char* name;
  };
  int n = 0;
  for (const Case& k :
       {Case{Edit::kDelete, false, "delete, library"}, Case{Edit::kDelete, true, "delete, view"},
        Case{Edit::kUpdate, false, "update, library"}, Case{Edit::kUpdate, true, "update, view"},
        Case{Edit::kDeleteInChild, false, "delete in a child, library"},
        Case{Edit::kDeleteInChild, true, "delete in a child, view"},
        Case{Edit::kDeleteAndInsertAgain, false, "delete and insert again, library"},
        Case{Edit::kDeleteAndInsertAgain, true, "delete and insert again, view"}}) {
    SCOPED_TRACE(k.name);
    ++n;
    const int32_t row = 20 + n;
    const std::string id = std::to_string(row);
    // 1. B's row 20+n reaches T0's child m1.
    const int32_t sb = state_off(b, t0);
    ASSERT_GT(sb, 0);
    ASSERT_EQ(b.insert(qualified, sb, {{row, Point{}}}, "b"), 0);
    ASSERT_EQ(VK_state_close(b.connection(), sb), 0);
    const int32_t m1 = merges_b.merge(t0, sb);
    ASSERT_GT(m1, 0);
    ASSERT_EQ(VK_state_close(b.connection(), m1), 0);
    // 2. A's closed state off T0 gets m1 merged in.
    const int32_t sa = state_off(a, t0);
    ASSERT_GT(sa, 0);
    ASSERT_EQ(VK_state_close(a.connection(), sa), 0);
    const int32_t a2 = merges_a.merge(sa, m1);
    ASSERT_GT(a2, 0);
    ASSERT_EQ(a.rows(qualified, a2), base + " " + id + ":b");
    // 3. A edits the copied row there or in a child.
    int32_t edited = a2;
    if (k.edit == Edit::kDeleteInChild) {
      ASSERT_EQ(VK_state_close(a.connection(), a2), 0);
      edited = state_off(a, a2);
      ASSERT_GT(edited, 0);
    }
    const std::string version = "rec" + std::to_string(n) + "_" + table;
    ASSERT_EQ(version_on(a, version, edited), 0);
    std::string expected = base;
    if (k.edit == Edit::kUpdate) {
      expected += " " + id + ":changed";
      if (k.view) {
        EXPECT_EQ(view_rows(kEditorA, version, view, false), base + " " + id + ":b");
        int rc = -1;
        const std::string out =
            psql_as(kEditorA,
                    "SELECT o_status FROM vak.set_current_version('" + version + "');\nUPDATE " + view +
                        " SET name = 'changed' WHERE id = " + id + ";\n",
                    &rc);
        ASSERT_EQ(rc, 0) << out;
      } else {
        ASSERT_EQ(a.update(qualified, edited, row, "changed"), 0);
      }
    } else {
      if (k.view) {
        int rc = -1;
        std::string sql = "SELECT o_status FROM vak.set_current_version('" + version + "');\nDELETE FROM " +
                          view + " WHERE id = " + id + ";\n";
        if (k.edit == Edit::kDeleteAndInsertAgain)
          sql += "INSERT INTO " + view + " (id, name) VALUES (" + id + ", 'again');\n";
        const std::string out = psql_as(kEditorA, sql, &rc);
        ASSERT_EQ(rc, 0) << out;
      } else {
        ASSERT_EQ(a.remove(qualified, edited, row), 0);
        if (k.edit == Edit::kDeleteAndInsertAgain) {
          ASSERT_EQ(a.insert(qualified, edited, {{row, Point{}}}, "again"), 0);
        }
      }
      if (k.edit == Edit::kDeleteAndInsertAgain) expected += " " + id + ":again";
    }
    EXPECT_EQ(a.rows(qualified, edited), expected);
    EXPECT_EQ(view_rows(kEditorA, version, view, false), expected);
    // 4. A's state merged into m1.
    ASSERT_EQ(VK_state_close(a.connection(), edited), 0);
    const int32_t posted = merges_a.merge(m1, edited);
    ASSERT_GT(posted, 0);
    EXPECT_EQ(a.rows(qualified, posted), expected);
    EXPECT_EQ(b.rows(qualified, posted), expected);
  }
}

// The server's answers on the roads beside the view: switching multiversion
// on over a row-id column where an outside writer left the column's default
// in two rows is refused naming the column and the id, and the default
// stays; a range of row ids for the library that would reach the view's
// range is refused with the reason in the stream's extended error.
TEST_F(VersionedEditing, RowIdRefusalsCarryTheirReasons) {
  const std::string table = "ve_dup_" + kTag;
  const std::string qualified = "vak." + table;
  // A layer gives the table its row-id column OBJECTID, kept by the server.
  ASSERT_EQ(create_table(table, true, VK_LAYER_NIL | VK_LAYER_POINT), "");
  const std::string column_default =
      "SELECT coalesce(column_default, '-') FROM information_schema.columns WHERE table_schema = 'vak' AND "
      "table_name = '" +
      table + "' AND column_name = 'objectid'";
  const std::string default_before = su()->scalar(column_default).value_or("<none>");

  // An outside writer gives two rows one OBJECTID.
  int status = -1;
  std::string written = psql_as(
      "vak", "INSERT INTO " + qualified + " (id, name, objectid) VALUES (1, 'one', 0), (2, 'two', 0);\n",
      &status);
  ASSERT_EQ(status, 0) << written;
  REGISTRATION r{};
  ASSERT_EQ(VK_registration_get_info(admin_, table.c_str(), &r), 0);
  ASSERT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
  EXPECT_EQ(VK_registration_alter(admin_, &r), vak::VK_DBMS_ERROR);
  VK_ERROR why{};
  VK_connection_get_ext_error(admin_, &why);
  const std::string refusal = std::string(why.message) + " | " + why.message2;
  EXPECT_NE(refusal.find("objectid"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("holds id 0 in 2 rows"), std::string::npos) << refusal;
  ASSERT_EQ(VK_registration_get_info(admin_, table.c_str(), &r), 0);
  EXPECT_EQ(r.object_flags & VK_REG_MULTIVERSION, 0);
  EXPECT_EQ(su()->scalar(column_default).value_or("<none>"), default_before);
  EXPECT_EQ(default_before, "vak.r" + std::to_string(r.registration_id) + "_next()");

  // With ids of their own, one just below the view's range, the switch
  // passes; the library's first id comes after it, and the next range,
  // which would reach the view's range, is refused with its reason.
  written = psql_as(
      "vak", "UPDATE " + qualified + " SET objectid = CASE id WHEN 1 THEN 1 ELSE 2136997880 END;\n", &status);
  ASSERT_EQ(status, 0) << written;
  ASSERT_EQ(VK_reginfo_set_multiversion(&r, 1), 0);
  ASSERT_EQ(VK_registration_alter(admin_, &r), 0);
  ASSERT_EQ(VK_table_grant_access(admin_, table.c_str(), VK_PRIV_OWNER, 0, kEditorA.c_str()), 0);
  Editor a(service(), kEditorA, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  const int32_t sa = own_state(a, "dup_a_" + table);
  ASSERT_GT(sa, 0);
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(a.connection(), &s), 0);
  ASSERT_EQ(VK_stream_set_state(s, sa, -1, 0), 0);
  const char* names[] = {"id", "name"};
  ASSERT_EQ(VK_stream_insert_table(s, qualified.c_str(), 2, names), 0);
  int32_t row = 0;
  char name[21] = "new";
  ASSERT_EQ(VK_stream_bind_input_column(s, 1, &row, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_input_column(s, 2, name, nullptr), 0);
  row = 3;
  EXPECT_EQ(VK_stream_execute(s), 0);
  row = 4;
  EXPECT_EQ(VK_stream_execute(s), vak::VK_FAILURE);
  VK_ERROR e{};
  VK_stream_get_ext_error(s, &e);
  const std::string reason = std::string(e.message) + " | " + e.message2;
  EXPECT_NE(reason.find("2136997887"), std::string::npos) << reason;
  EXPECT_NE(reason.find(table), std::string::npos) << reason;
  EXPECT_NE(reason.find("editable view"), std::string::npos) << reason;
  VK_stream_free(s);
  EXPECT_EQ(
      su()->scalar("SELECT string_agg(objectid::text, ' ') FROM vak.a" + std::to_string(r.registration_id))
          .value_or("-"),
      "2136997881");
}

// The rights a role holds on an object as the database keeps them: each
// right, "*" where it may grant it on; "" for none.
std::string acl(const std::string& object, const std::string& role) {
  return su()
      ->scalar(
          "SELECT coalesce(string_agg(a.privilege_type || CASE WHEN a.is_grantable THEN '*' ELSE '' END, "
          "',' ORDER BY a.privilege_type), '') FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a "
          "JOIN pg_roles r ON r.oid = a.grantee WHERE c.oid = '" +
          object + "'::regclass AND r.rolname = '" + role + "'")
      .value_or("?");
}

// The extended error of a connection, both texts.
std::string ext_error(VK_CONNECTION* c) {
  VK_ERROR e{};
  VK_connection_get_ext_error(c, &e);
  return std::string(e.message) + " | " + e.message2;
}

// A refusal for want of a right says, in the extended error of the
// connection or stream refused, who lacks which right on what object. A may
// only read the table, B has no right on it.
TEST_F(VersionedEditing, EachRefusalForWantOfARightNamesTheRightAndTheObject) {
  const std::string table = "vr_rights_" + kTag;
  const std::string qualified = "vak." + table;
  ASSERT_EQ(make_table(table, false, {}), "");
  ASSERT_EQ(VK_table_grant_access(admin_, table.c_str(), VK_PRIV_SELECT, 0, kEditorA.c_str()), 0);
  Editor a(service(), kEditorA, kPassword, ref_, false);
  Editor b(service(), kEditorB, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  ASSERT_NE(b.connection(), nullptr);
  const int32_t state = own_state(a, "rights_a_" + table);
  ASSERT_GT(state, 0);
  // A stream call's code and the stream's extended error.
  const auto on_stream = [](Editor& e, const std::function<int(VK_STREAM*)>& call) {
    VK_STREAM* s = nullptr;
    EXPECT_EQ(VK_stream_create(e.connection(), &s), 0);
    const int rc = call(s);
    VK_ERROR error{};
    VK_stream_get_ext_error(s, &error);
    VK_stream_free(s);
    return std::make_pair(rc, std::string(error.message) + " | " + error.message2);
  };
  const auto on_connection = [](Editor& e, int rc) { return std::make_pair(rc, ext_error(e.connection())); };
  const char* name[] = {"name"};
  REGISTRATION reg{};
  ASSERT_EQ(VK_registration_get_info(a.connection(), qualified.c_str(), &reg), 0);
  const struct {
    const char* what;
    std::function<std::pair<int, std::string>()> call;
    std::vector<std::string> says;
  } cases[] = {
      {"an update without the right",
       [&] {
         return on_stream(a, [&](VK_STREAM* s) {
           return VK_stream_update_table(s, qualified.c_str(), 1, name, "id = 1");
         });
       },
       {kEditorA + " lacks the UPDATE right on table ", table}},
      {"a delete without the right",
       [&] {
         return on_stream(
             a, [&](VK_STREAM* s) { return VK_stream_delete_from_table(s, qualified.c_str(), "id = 1"); });
       },
       {kEditorA + " lacks the DELETE right on table ", table}},
      {"an insert without the right",
       [&] {
         return on_stream(
             a, [&](VK_STREAM* s) { return VK_stream_insert_table(s, qualified.c_str(), 1, name); });
       },
       {kEditorA + " lacks the INSERT right on table ", table}},
      {"a registration read without any right",
       [&] {
         REGISTRATION r{};
         return on_connection(b, VK_registration_get_info(b.connection(), qualified.c_str(), &r));
       },
       {kEditorB + " lacks every right (SELECT, INSERT, UPDATE, DELETE) on table ", table}},
      {"a registration change by another than its owner",
       [&] { return on_connection(a, VK_registration_alter(a.connection(), &reg)); },
       {kEditorA + " lacks ownership (the owner is vak, or the administrator) on the registration of ",
        table}},
      {"another user's state closed",
       [&] { return on_connection(b, VK_state_close(b.connection(), state)); },
       {kEditorB + " lacks ownership (the owner is " + kEditorA + ", or the administrator) on state " +
        std::to_string(state)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto [rc, text] = k.call();
    EXPECT_EQ(rc, vak::VK_NO_PERMISSIONS) << text;
    for (const std::string& part : k.says)
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(VK_version_delete(a.connection(), ("rights_a_" + table).c_str()), 0);
  EXPECT_EQ(VK_state_delete(a.connection(), state), 0);
}

// A grant with the grant option reaches the adds and deletes tables without
// the power to grant them on; the library's revoke takes back every right
// on every object of the table, with what the grantee passed on from it
// (also through an older release's grant option on the versioned tables),
// or is refused with the database's text and changes nothing.
TEST_F(VersionedEditing, ARevokeTakesBackWhatItsGrantOptionPassedOn) {
  const std::string table = "vr_rights_" + kTag;
  const std::string qualified = "vak." + table;
  const std::string view = qualified + "_ev";
  const std::string u2 = kEditorA, u3 = kEditorB;
  ASSERT_EQ(make_table(table, false, {}), "");
  AdminWorker admin;
  ASSERT_TRUE(admin.ok());
  ASSERT_EQ(admin.make_view(qualified, view), 0);
  REGISTRATION reg{};
  ASSERT_EQ(VK_registration_get_info(admin_, table.c_str(), &reg), 0);
  const std::string id = std::to_string(reg.registration_id);
  const std::string adds = "vak.a" + id, deletes = "vak.d" + id, sequence = "vak.r" + id;
  const std::string versioned = "vak.vak_std_view_" + id;
  ASSERT_TRUE(su()->exec("CREATE VIEW " + versioned + " AS SELECT 1 AS one")) << su()->error();
  ASSERT_TRUE(su()->exec("ALTER VIEW " + versioned + " OWNER TO vak")) << su()->error();
  const std::string objects[] = {qualified, view, adds, deletes, versioned};

  ASSERT_EQ(admin.grant(qualified, VK_PRIV_OWNER, 1, u2), 0);
  EXPECT_EQ(acl(qualified, u2), "DELETE*,INSERT*,SELECT*,UPDATE*");
  EXPECT_EQ(acl(view, u2), "DELETE*,INSERT*,SELECT*,UPDATE*");
  EXPECT_EQ(acl(adds, u2), "DELETE,INSERT,SELECT,UPDATE");
  EXPECT_EQ(acl(deletes, u2), "DELETE,INSERT,SELECT,UPDATE");
  EXPECT_EQ(acl(versioned, u2), "SELECT");

  // Through the library u2 cannot pass the table on: the versioned tables
  // would not follow. The grant is refused whole, with the server's text.
  {
    Editor as_u2(service(), u2, kPassword, ref_, false);
    ASSERT_NE(as_u2.connection(), nullptr);
    EXPECT_EQ(VK_table_grant_access(as_u2.connection(), qualified.c_str(), VK_PRIV_OWNER, 0, u3.c_str()),
              vak::VK_INVALID_GRANT_REVOKE);
    EXPECT_NE(ext_error(as_u2.connection()).find("no privileges were granted"), std::string::npos)
        << ext_error(as_u2.connection());
    for (const std::string& o : objects) EXPECT_EQ(acl(o, u3), "") << o;
  }
  // In SQL u2 passes on what it may grant on, and nothing on the versioned
  // tables; with the option an older release gave it there, those too.
  auto as_u2 = sql_session(u2, "");
  ASSERT_TRUE(as_u2);
  for (const std::string& sql : {"GRANT SELECT, INSERT ON " + qualified + " TO " + u3,
                                 "GRANT SELECT, INSERT, DELETE ON " + view + " TO " + u3,
                                 "GRANT INSERT, DELETE, SELECT ON " + adds + " TO " + u3})
    EXPECT_TRUE(as_u2->exec(sql)) << sql << ": " << as_u2->error();
  EXPECT_EQ(acl(adds, u3), "");
  ASSERT_TRUE(su()->exec("GRANT SELECT, INSERT, UPDATE, DELETE ON " + adds + ", " + deletes + " TO " + u2 +
                         " WITH GRANT OPTION"))
      << su()->error();
  for (const std::string& sql :
       {"GRANT INSERT, DELETE, SELECT ON " + adds + " TO " + u3, "GRANT INSERT ON " + deletes + " TO " + u3})
    EXPECT_TRUE(as_u2->exec(sql)) << sql << ": " << as_u2->error();
  EXPECT_EQ(acl(adds, u3), "DELETE,INSERT,SELECT");
  // u3 holds its rights on the table without the option: its revoke takes
  // nothing (the server only warns), and is refused whole with the
  // server's text, as the grant above is.
  {
    Editor as_u3(service(), u3, kPassword, ref_, false);
    ASSERT_NE(as_u3.connection(), nullptr);
    std::map<std::string, std::string> held;
    for (const std::string& o : objects) held[o] = acl(o, u2);
    EXPECT_EQ(VK_table_revoke_access(as_u3.connection(), qualified.c_str(), VK_PRIV_SELECT, u2.c_str()),
              vak::VK_INVALID_GRANT_REVOKE);
    EXPECT_NE(ext_error(as_u3.connection()).find("could be revoked"), std::string::npos)
        << ext_error(as_u3.connection());
    for (const std::string& o : objects) EXPECT_EQ(acl(o, u2), held[o]) << o;
  }

  // A revoke the database refuses part-way (the deletes table is away)
  // leaves every right as it was.
  const std::string away = "d" + id + "_away";
  ASSERT_TRUE(su()->exec("ALTER TABLE " + deletes + " RENAME TO " + away)) << su()->error();
  std::map<std::string, std::string> before;
  for (const std::string& o : objects)
    for (const std::string& r : {u2, u3})
      if (o != deletes) before[o + " " + r] = acl(o, r);
  EXPECT_NE(VK_table_revoke_access(admin_, table.c_str(), VK_PRIV_OWNER, u2.c_str()), 0);
  EXPECT_NE(ext_error(admin_).find("d" + id), std::string::npos) << ext_error(admin_);
  for (const std::string& o : objects)
    for (const std::string& r : {u2, u3}) {
      if (o != deletes) {
        EXPECT_EQ(acl(o, r), before[o + " " + r]) << o << " " << r;
      }
    }
  ASSERT_TRUE(su()->exec("ALTER TABLE vak." + away + " RENAME TO d" + id)) << su()->error();
  // A refusal of the first statement carries the database's text too.
  const std::string nobody = "vrn" + kTag;
  EXPECT_EQ(VK_table_revoke_access(admin_, table.c_str(), VK_PRIV_OWNER, nobody.c_str()), vak::VK_DBMS_ERROR);
  EXPECT_NE(ext_error(admin_).find("role \"" + nobody + "\" does not exist"), std::string::npos)
      << ext_error(admin_);

  // The revoke: nothing is left to u2 or to u3 on any object; neither can
  // read any of them, take a row id or plant a row in a closed state.
  ASSERT_EQ(admin.revoke(qualified, VK_PRIV_OWNER, u2), 0);
  auto as_u3 = sql_session(u3, "");
  ASSERT_TRUE(as_u3);
  for (const std::string& o : objects) {
    for (const std::string& r : {u2, u3}) EXPECT_EQ(acl(o, r), "") << o << " " << r;
    for (auto* s : {as_u2.get(), as_u3.get()}) {
      EXPECT_FALSE(s->exec("SELECT count(*) FROM " + o)) << o;
      EXPECT_EQ(s->sqlstate(), "42501") << o << ": " << s->error();
    }
  }
  for (auto* s : {as_u2.get(), as_u3.get()}) {
    EXPECT_FALSE(s->exec("SELECT nextval('" + sequence + "')"));
    EXPECT_EQ(s->sqlstate(), "42501") << s->error();
    EXPECT_FALSE(
        s->exec("INSERT INTO " + adds + " (id, name, objectid, vak_state_id) VALUES (99, 'x', 99, 0)"));
    EXPECT_EQ(s->sqlstate(), "42501") << s->error();
  }
  EXPECT_EQ(acl(sequence, u2), "");
  // A second revoke finds nothing to take and answers 0.
  EXPECT_EQ(admin.revoke(qualified, VK_PRIV_OWNER, u2), 0);
}

// A user's state is deleted with its rows in every table it modified, or,
// when the user may no longer write a table the state modified, the delete
// is refused and the state kept whole; the administrator's delete then
// takes it with its rows.
TEST_F(VersionedEditing, AStateIsDeletedWithItsRowsOrKeptWhole) {
  const std::string table = "vr_state_" + kTag;
  const std::string qualified = "vak." + table;
  ASSERT_EQ(make_table(table, false), "");
  REGISTRATION reg{};
  ASSERT_EQ(VK_registration_get_info(admin_, table.c_str(), &reg), 0);
  const std::string id = std::to_string(reg.registration_id);
  // "state rows: adds deletes" of a state.
  const auto facts = [&](int32_t state) {
    const std::string s = std::to_string(state);
    return su()
        ->scalar("SELECT (SELECT count(*) FROM vak.states WHERE state_id = " + s + ") || ' rows: ' || " +
                 "(SELECT count(*) FROM vak.a" + id + " WHERE vak_state_id = " + s + ") || ' ' || " +
                 "(SELECT count(*) FROM vak.d" + id + " WHERE deleted_at = " + s + ")")
        .value_or("?");
  };
  Editor a(service(), kEditorA, kPassword, ref_, false);
  Editor b(service(), kEditorB, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  ASSERT_NE(b.connection(), nullptr);
  const int32_t sa = own_state(a, "gone_a_" + table);
  const int32_t sb = own_state(b, "gone_b_" + table);
  ASSERT_GT(sa, 0);
  ASSERT_GT(sb, 0);
  EXPECT_EQ(a.update(qualified, sa, 1, "a1"), 0);
  EXPECT_EQ(b.update(qualified, sb, 2, "b2"), 0);
  EXPECT_EQ(facts(sa), "1 rows: 1 1");
  EXPECT_EQ(facts(sb), "1 rows: 1 1");

  // B keeps his rights: his state goes with its rows.
  EXPECT_EQ(VK_version_delete(b.connection(), ("gone_b_" + table).c_str()), 0);
  EXPECT_EQ(VK_state_delete(b.connection(), sb), 0);
  EXPECT_EQ(facts(sb), "0 rows: 0 0");
  // A lost them: his delete is refused and the state stays whole.
  ASSERT_EQ(VK_table_revoke_access(admin_, table.c_str(), VK_PRIV_OWNER, kEditorA.c_str()), 0);
  EXPECT_EQ(VK_version_delete(a.connection(), ("gone_a_" + table).c_str()), 0);
  EXPECT_EQ(VK_state_delete(a.connection(), sa), vak::VK_NO_PERMISSIONS);
  EXPECT_NE(ext_error(a.connection()).find("lacks the rights to delete the state's rows of table"),
            std::string::npos)
      << ext_error(a.connection());
  EXPECT_EQ(facts(sa), "1 rows: 1 1");
  EXPECT_EQ(VK_state_delete(admin_, sa), 0);
  EXPECT_EQ(facts(sa), "0 rows: 0 0");
}

// Another user's private version is missing to every version lock call, as
// to VK_version_get_info, and stays free for its owner to alter, rename and
// delete.
TEST_F(VersionedEditing, AnotherUsersPrivateVersionIsMissingToTheLockCalls) {
  Editor a(service(), kEditorA, kPassword, ref_, false);
  Editor b(service(), kEditorB, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  ASSERT_NE(b.connection(), nullptr);
  const std::string name = "priv_" + kTag;
  ASSERT_GT(own_state(a, name), 0);
  const std::string full = kEditorA + "." + name;
  VERSION seen{};
  EXPECT_EQ(VK_version_get_info(b.connection(), full.c_str(), &seen), vak::VK_VERSION_NOEXIST);
  EXPECT_EQ(VK_version_lock(b.connection(), full.c_str(), VK_VERSION_LOCK_EXCLUSIVE),
            vak::VK_VERSION_NOEXIST);
  EXPECT_EQ(VK_version_lock(b.connection(), full.c_str(), VK_VERSION_LOCK_SHARED), vak::VK_VERSION_NOEXIST);
  EXPECT_EQ(VK_version_unlock(b.connection(), full.c_str()), vak::VK_VERSION_NOEXIST);
  VK_VERSION_LOCK* locks = nullptr;
  int32_t count = -1;
  EXPECT_EQ(VK_version_get_locks(b.connection(), full.c_str(), &locks, &count), vak::VK_VERSION_NOEXIST);
  EXPECT_EQ(count, 0);
  VK_version_free_locks(locks);

  // No lock was taken: the owner's list is empty and every change goes.
  ASSERT_EQ(VK_version_get_locks(a.connection(), full.c_str(), &locks, &count), 0);
  EXPECT_EQ(count, 0);
  VK_version_free_locks(locks);
  VERSION mine{};
  ASSERT_EQ(VK_version_get_info(a.connection(), full.c_str(), &mine), 0);
  ASSERT_EQ(VK_versioninfo_set_description(&mine, "still mine"), 0);
  EXPECT_EQ(VK_version_alter(a.connection(), &mine), 0);
  const std::string renamed = full + "_r";
  EXPECT_EQ(VK_version_rename(a.connection(), full.c_str(), (name + "_r").c_str()), 0);
  EXPECT_EQ(VK_version_delete(a.connection(), renamed.c_str()), 0);
}

// A refusal caused by another user's lock lasts as long as that lock: once
// it is released, the refused connection's next try goes through.
TEST_F(VersionedEditing, ARefusalEndsWithTheLockThatCausedIt) {
  Editor a(service(), kEditorA, kPassword, ref_, false);
  Editor b(service(), kEditorB, kPassword, ref_, false);
  ASSERT_NE(a.connection(), nullptr);
  ASSERT_NE(b.connection(), nullptr);
  VK_CONNECTION* ca = a.connection();
  VK_CONNECTION* cb = b.connection();
  // A's protected version (B may read it, so lock it) and an open state.
  const std::string name = "held_" + kTag;
  ASSERT_GT(own_state(a, name), 0);
  const std::string full = kEditorA + "." + name;
  VERSION v{};
  ASSERT_EQ(VK_version_get_info(ca, full.c_str(), &v), 0);
  ASSERT_EQ(VK_versioninfo_set_access(&v, VK_VERSION_ACCESS_PROTECTED), 0);
  ASSERT_EQ(VK_version_alter(ca, &v), 0);
  // A record never read back (no id) names the version as well.
  VERSION* named = nullptr;
  ASSERT_EQ(VK_versioninfo_create(&named), 0);
  std::unique_ptr<VERSION, void (*)(VERSION*)> owned(named, VK_versioninfo_free);
  ASSERT_EQ(VK_versioninfo_set_name(named, full.c_str()), 0);
  ASSERT_EQ(VK_versioninfo_set_access(named, VK_VERSION_ACCESS_PROTECTED), 0);
  STATE st{};
  ASSERT_EQ(VK_state_create(ca, 0, &st), 0);
  const int32_t state = st.state_id;
  VK_state_free_info(&st);

  struct Case {
    const char* what;
    std::function<int()> lock, refused, unlock;
    int refusal;
  };
  const Case cases[] = {
      {"version, exclusive", [&] { return VK_version_lock(cb, full.c_str(), VK_VERSION_LOCK_EXCLUSIVE); },
       [&] { return VK_version_alter(ca, &v); }, [&] { return VK_version_unlock(cb, full.c_str()); },
       vak::VK_LOCK_CONFLICT},
      {"version, a record without its id",
       [&] { return VK_version_lock(cb, full.c_str(), VK_VERSION_LOCK_EXCLUSIVE); },
       [&] { return VK_version_alter(ca, named); }, [&] { return VK_version_unlock(cb, full.c_str()); },
       vak::VK_LOCK_CONFLICT},
      {"version, shared", [&] { return VK_version_lock(cb, full.c_str(), VK_VERSION_LOCK_SHARED); },
       [&] { return VK_version_delete(ca, full.c_str()); },
       [&] { return VK_version_unlock(cb, full.c_str()); }, vak::VK_LOCK_CONFLICT},
      {"state", [&] { return VK_state_lock(cb, state, 3); }, [&] { return VK_state_delete(ca, state); },
       [&] { return VK_state_unlock(cb, state); }, vak::VK_STATE_IN_USE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.lock(), 0);
    EXPECT_EQ(c.refused(), c.refusal);
    EXPECT_EQ(c.refused(), c.refusal);
    EXPECT_EQ(c.unlock(), 0);
    EXPECT_EQ(c.refused(), 0);
  }
  VERSION gone{};
  EXPECT_EQ(VK_version_get_info(ca, full.c_str(), &gone), vak::VK_VERSION_NOEXIST);
  EXPECT_EQ(VK_state_get_info(ca, state, &st), vak::VK_STATE_NOEXIST);
}

}  // namespace
