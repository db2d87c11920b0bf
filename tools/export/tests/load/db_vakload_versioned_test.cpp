// vakload into versions and with rasters, against the instance scripts/test
// serves: create and append with -V on an open state, on a closed state
// (a child state the version moves onto), a point layer among them, and
// with the version moved by a second connection while the load runs (the
// file then comes through a pipe the test holds back); an 8.1 raster file
// loaded by create, its tiles stored as written and its bands' statistics
// computed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/catalog.h"
#include "client/connection.h"
#include "client/filters.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "export/codecs.h"
#include "export/raster_stats.h"
#include "export/writer.h"
#include "geometry/coordref.h"
#include "geometry/generators.h"
#include "geometry/shape.h"
#include "protocol/compressed_feature.h"
#include "served_support.h"
#include "writer_support.h"

namespace {

using xtest::def;
using xtest::hex;

// An 8.1.2 file of columns ID and NAME (no layer, no row id column), rows
// first..last named "row <id> <text>".
void write_rows(const std::string& path, int32_t first, int32_t last,
                const char* text = "of a versioned load, with text to fill it") {
  xtest::Writer w(path, 0, hex("'VAKX' 08 01 02 0a 'S' 00000000000000 00000000"));
  std::vector<COLUMN_DEF> defs = {def("ID", VK_INTEGER, 10, 0, 0, 3), def("NAME", VK_STRING, 60, 0, 1, 3)};
  int16_t count = 2;
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  for (int32_t id = first; id <= last; ++id) {
    char name[61] = {};
    std::snprintf(name, sizeof name, "row %d %s", id, text);
    void* values[2] = {&id, name};
    const int16_t ind[2] = {2, 2};
    ASSERT_EQ(VKX_write_record(w.v, 2, defs.data(), ind, values, nullptr, nullptr), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

// An 8.1.2 file of a point layer: columns ID and SHAPE, rows first..last
// with the point (id + shift, id + shift); `present` is the indicator byte
// of a value.
void write_points(const std::string& path, int32_t first, int32_t last, double shift = 0,
                  int16_t present = 2) {
  xtest::Writer w(path, 0, hex("'VAKX' 08 01 02 0a 'S' 00000000000000 00000000"));
  FgCoordRef* cr = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&cr), 0);
  ASSERT_EQ(FgCoordRefSetXY(cr, -1000, -1000, 1000), 0);
  LAYER layer{};
  layer.layer_id = 1;
  layer.grid_size_1 = 100.0;
  layer.extent = VK_ENVELOPE{0.0, 0.0, 400.0, 400.0};
  layer.layer_flags = VK_LAYER_POINT;
  std::strcpy(layer.table_name, "src");
  std::strcpy(layer.table_owner, "vak");
  std::strcpy(layer.spatial_column, "shape");
  layer.privileges = 30;
  layer.minimum_id = 1;
  std::vector<COLUMN_DEF> defs = {def("ID", VK_INTEGER, 10, 0, 0, 3), def("SHAPE", VK_SHAPE, 0, 0, 1, 3)};
  int16_t count = 2;
  ASSERT_EQ(VKX_write_tag(w.v, 16), 0);
  ASSERT_EQ(VKXVOL_coordref(w.v, cr), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 256), 0);
  ASSERT_EQ(VKXVOL_layer(w.v, &layer), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
  COMPRESSED_FEATURE feature{};
  ASSERT_EQ(FgsShapeInit(cr, &feature.shape), 0);
  for (int32_t id = first; id <= last; ++id) {
    FgShape* shape = nullptr;
    ASSERT_EQ(FgShapeCreate(cr, &shape), 0);
    const double xy[2] = {id + shift, id + shift};
    ASSERT_EQ(FgShapeGeneratePoint(1, xy, nullptr, nullptr, shape), 0);
    ASSERT_EQ(FgsShapeMemcpy(&feature.shape, shape), 0);
    FgShapeFree(shape);
    feature.shape.fid = id;
    ASSERT_EQ(VK_shape_prepare_for_insert(&feature, VK_LAYER_POINT), 0);
    int32_t value = id;
    void* values[2] = {&value, nullptr};
    const int16_t ind[2] = {present, present};
    ASSERT_EQ(VKX_write_record(w.v, 2, defs.data(), ind, values, &feature, nullptr), 0);
    ASSERT_EQ(VKS_feature_uncompress(1, &feature), 0);
  }
  VKS_comp_feature_free(&feature);
  FgCoordRefFree(feature.shape.coordref);
  FgCoordRefFree(cr);
  ASSERT_EQ(w.finish(), 0);
}

struct RunResult {
  int status = -1;
  std::string out;
};

class VakloadVersioned : public testing::Test {
 protected:
  void SetUp() override {
    s_ = xtest::served();
    if (s_.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    c_ = connect();
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    for (const std::string& t : tables_) EXPECT_EQ(VK_table_delete(c_, t.c_str()), 0) << t;
    for (const std::string& v : versions_) VK_version_delete(c_, v.c_str());
    if (c_ != nullptr) VK_connection_free(c_);
  }
  VK_CONNECTION* connect() {
    VK_ERROR error{};
    VK_CONNECTION* c = nullptr;
    EXPECT_EQ(
        VK_connection_create("127.0.0.1", s_.service.c_str(), "", "vak", s_.password.c_str(), &error, &c), 0)
        << error.status << " " << error.message;
    return c;
  }
  // A table name of this process, deleted after the test.
  std::string table(const std::string& base) {
    const std::string name = base + "_" + std::to_string(::getpid());
    VK_table_delete(c_, name.c_str());
    tables_.push_back(name);
    return name;
  }
  // A new state, child of the base state, open or closed.
  int32_t state(bool open) {
    STATE s{};
    EXPECT_EQ(VK_state_create(c_, 0, &s), 0);
    const int32_t id = s.state_id;
    VK_state_free_info(&s);
    if (!open) {
      EXPECT_EQ(VK_state_close(c_, id), 0);
    }
    return id;
  }
  // The public version "vak.<name>" on `state_id`.
  void version(const std::string& name, int32_t state_id) {
    const std::string full = "vak." + name;
    VK_version_delete(c_, full.c_str());
    VERSION* v = nullptr;
    ASSERT_EQ(VK_versioninfo_create(&v), 0);
    ASSERT_EQ(VK_versioninfo_set_name(v, full.c_str()), 0);
    ASSERT_EQ(VK_versioninfo_set_access(v, VK_VERSION_ACCESS_PUBLIC), 0);
    ASSERT_EQ(VK_versioninfo_set_state_id(v, state_id), 0);
    ASSERT_EQ(VK_version_create(c_, v, VK_VERSION_NAME_KEEP), 0);
    VK_versioninfo_free(v);
    versions_.push_back(full);
  }
  VERSION version_info(const std::string& full) {
    VERSION v{};
    EXPECT_EQ(VK_version_get_info(c_, full.c_str(), &v), 0) << full;
    return v;
  }
  bool state_open(int32_t id) {
    STATE s{};
    EXPECT_EQ(VK_state_get_info(c_, id, &s), 0);
    const bool open = s.closing_time == 0;
    VK_state_free_info(&s);
    return open;
  }
  // The ids `state_id` shows of the table.
  std::set<int32_t> ids(const std::string& name, int32_t state_id) {
    std::set<int32_t> out;
    VK_STREAM* s = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &s), 0);
    EXPECT_EQ(VK_stream_set_state(s, state_id, -1, 0), 0);
    VK_SQL_CONSTRUCT* sql = nullptr;
    EXPECT_EQ(VK_sql_construct_alloc(1, &sql), 0);
    EXPECT_EQ(VK_sql_construct_set_table(sql, 0, name.c_str()), 0);
    const char* names[] = {"id"};
    EXPECT_EQ(VK_stream_query(s, 1, names, sql), 0);
    EXPECT_EQ(VK_stream_execute(s), 0);
    int32_t id = 0;
    EXPECT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
    while (VK_stream_fetch(s) == 0) out.insert(id);
    VK_sql_construct_free(sql);
    VK_stream_free(s);
    return out;
  }
  // The rows `state_id` shows of the table: id to name.
  std::map<int32_t, std::string> names(const std::string& name, int32_t state_id) {
    std::map<int32_t, std::string> out;
    VK_STREAM* s = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &s), 0);
    EXPECT_EQ(VK_stream_set_state(s, state_id, -1, 0), 0);
    VK_SQL_CONSTRUCT* sql = nullptr;
    EXPECT_EQ(VK_sql_construct_alloc(1, &sql), 0);
    EXPECT_EQ(VK_sql_construct_set_table(sql, 0, name.c_str()), 0);
    const char* columns[] = {"id", "name"};
    EXPECT_EQ(VK_stream_query(s, 2, columns, sql), 0);
    EXPECT_EQ(VK_stream_execute(s), 0);
    int32_t id = 0;
    char text[61] = {};
    EXPECT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
    EXPECT_EQ(VK_stream_bind_output_column(s, 2, text, nullptr), 0);
    while (VK_stream_fetch(s) == 0) out[id] = text;
    VK_sql_construct_free(sql);
    VK_stream_free(s);
    return out;
  }
  static std::map<int32_t, std::string> named(int32_t first, int32_t last, const char* text) {
    std::map<int32_t, std::string> out;
    for (int32_t i = first; i <= last; ++i) out[i] = "row " + std::to_string(i) + " " + text;
    return out;
  }
  static std::set<int32_t> range(int32_t first, int32_t last) {
    std::set<int32_t> s;
    for (int32_t i = first; i <= last; ++i) s.insert(i);
    return s;
  }
  std::string command(const std::string& arguments) const {
    // The password goes through the environment: a shell's command line is
    // visible to every user of the machine.
    ::setenv("VAKPASSWORD", s_.password.c_str(), 1);
    return "VAKSERVER=127.0.0.1 " + std::string(VAKLOAD_PATH) + " -i " + s_.service + " -u vak " + arguments;
  }
  static RunResult finish(FILE* p) {
    RunResult r;
    if (p == nullptr) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
  }
  RunResult run(const std::string& arguments) {
    return finish(::popen((command(arguments) + " </dev/null 2>&1").c_str(), "r"));
  }
  int32_t scalar(const std::string& sql) {
    VK_STREAM* st = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &st), 0);
    int32_t n = -1;
    if (VK_stream_prepare_sql(st, sql.c_str()) == 0 && VK_stream_execute(st) == 0 && VK_stream_fetch(st) == 0)
      VK_stream_get_integer(st, 1, &n);
    VK_stream_free(st);
    return n;
  }

  xtest::Served s_;
  VK_CONNECTION* c_ = nullptr;
  std::vector<std::string> tables_, versions_;
  xtest::TempDir dir_;
};

// Create into a version on an open state writes into that state and leaves
// the version where it is; append into a version on a closed state writes
// into a child state the version moves onto.
TEST_F(VakloadVersioned, OpenStatesAreWrittenClosedOnesGetAChildTheVersionMovesOnto) {
  const std::string t = table("vv_rows");
  const std::string first = dir_.file("first.vkx"), second = dir_.file("second.vkx");
  write_rows(first, 1, 150);
  write_rows(second, 151, 180);
  const int32_t open = state(true);
  version("vv_open", open);
  RunResult r = run("-o create -t " + t + " -V vv_open -c 100 -v -f " + first);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Load as version \"vak.vv_open\" into state " + std::to_string(open) + ". \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  150 records read.  \n  150 records stored.\n"), std::string::npos) << r.out;
  EXPECT_EQ(version_info("vak.vv_open").state_id, open);
  EXPECT_TRUE(state_open(open));
  EXPECT_EQ(ids(t, open), range(1, 150));
  EXPECT_TRUE(ids(t, 0).empty());  // nothing in the base state
  REGISTRATION reg{};
  ASSERT_EQ(VK_registration_get_info(c_, t.c_str(), &reg), 0);
  EXPECT_NE(reg.object_flags & VK_REG_MULTIVERSION, 0);
  EXPECT_EQ(strcasecmp(reg.rowid_column, "ROW_ID"), 0) << reg.rowid_column;

  // The open state closed, another version on it: append lands in a child.
  ASSERT_EQ(VK_state_close(c_, open), 0);
  version("vv_closed", open);
  r = run("-o append -t " + t + " -V vv_closed -c 100 -v -f " + second);
  ASSERT_EQ(r.status, 0) << r.out;
  const int32_t child = version_info("vak.vv_closed").state_id;
  EXPECT_NE(child, open);
  EXPECT_NE(
      r.out.find("Load as version \"vak.vv_closed\" into child state " + std::to_string(child) + ". \n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Update version \"vak.vv_closed\" info.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(state_open(child));
  EXPECT_EQ(ids(t, child), range(1, 180));
  EXPECT_EQ(ids(t, open), range(1, 150));
  EXPECT_EQ(version_info("vak.vv_open").state_id, open);

  // Refusals before anything changes: append without a version into the
  // multiversion table, with a version into a table that is not one, init
  // with a version.
  const std::string plain = table("vv_plain");
  {
    const RunResult made = run("-o create -t " + plain + " -f " + second);
    ASSERT_EQ(made.status, 0) << made.out;
  }
  struct Case {
    std::string arguments;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"-o append -t " + t + " -f " + second, 3,
       "Appending to VAK versioned table, version name must be specified.\n"},
      {"-o append -t " + plain + " -V vv_open -f " + second, 3,
       "Abort APPEND operation, target layer is not version enabled.\n"},
      {"-o init -t " + t + " -V vv_open -f " + second, 1,
       "INIT operation on versioned table is not allowed.\n"},
      {"-o append -t " + t + " -V vv_none -f " + second, 3, "Error in setting up version \"vv_none\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.arguments);
    r = run(k.arguments);
    EXPECT_EQ(r.status, k.status) << r.out;
    EXPECT_NE(r.out.find(k.line), std::string::npos) << r.out;
  }
  EXPECT_EQ(ids(t, child), range(1, 180));
  EXPECT_EQ(ids(plain, 0), range(151, 180));

  // A table the system does not know yet (made in SQL): append with a
  // version registers it as multiversion, its row ids the server's.
  const std::string outside = table("vv_outside");
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(
      VK_stream_prepare_sql(st, ("CREATE TABLE vak." + outside + " (id integer, name varchar(60))").c_str()),
      0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  VK_stream_free(st);
  r = run("-o append -t " + outside + " -V vv_open -f " + second);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Version enabling target layer...\n"), std::string::npos) << r.out;
  const int32_t outside_child = version_info("vak.vv_open").state_id;
  EXPECT_NE(outside_child, open);  // the version's state was closed above
  EXPECT_EQ(ids(outside, outside_child), range(151, 180));
  EXPECT_TRUE(ids(outside, 0).empty());
}

// A layer made by a versioned create: its points in the version's state,
// the layer in normal I/O mode afterwards; append adds in a child state.
TEST_F(VakloadVersioned, ALayerIntoAVersion) {
  const std::string t = table("vv_points");
  const std::string first = dir_.file("first.vkx"), second = dir_.file("second.vkx");
  write_points(first, 1, 40);
  write_points(second, 41, 50);
  const int32_t open = state(true);
  version("vv_points", open);
  RunResult r = run("-o create -t " + t + " -V vv_points -f " + first);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ids(t, open), range(1, 40));
  LAYER layer{};
  ASSERT_EQ(VK_layer_get_info(c_, t.c_str(), "shape", &layer), 0);
  EXPECT_EQ(layer.layer_flags & VK_LAYER_LOAD_ONLY_MODE, 0);
  VK_layer_free_info(&layer);
  ASSERT_EQ(VK_state_close(c_, open), 0);
  r = run("-o append -t " + t + " -V vv_points -f " + second);
  ASSERT_EQ(r.status, 0) << r.out;
  const int32_t child = version_info("vak.vv_points").state_id;
  EXPECT_NE(child, open);
  EXPECT_EQ(ids(t, child), range(1, 50));
  // The points read back where they were written, in the child state.
  VK_STREAM* s = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &s), 0);
  ASSERT_EQ(VK_stream_set_state(s, child, -1, 0), 0);
  VK_SQL_CONSTRUCT* sql = nullptr;
  ASSERT_EQ(VK_sql_construct_alloc(1, &sql), 0);
  ASSERT_EQ(VK_sql_construct_set_table(sql, 0, t.c_str()), 0);
  const char* names[] = {"id", "shape"};
  ASSERT_EQ(VK_stream_query(s, 2, names, sql), 0);
  VK_sql_construct_free(sql);
  ASSERT_EQ(VK_stream_execute(s), 0);
  int32_t id = 0;
  COMPRESSED_FEATURE shape{};
  ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
  ASSERT_EQ(VK_stream_bind_output_column(s, 2, &shape, nullptr), 0);
  int rows = 0;
  while (VK_stream_fetch(s) == 0) {
    ++rows;
    ASSERT_EQ(shape.shape.num_points, 1) << id;
    // In system units: (x + 1000) * 1000.
    EXPECT_DOUBLE_EQ(shape.shape.envelope.minx, (id + 1000) * 1000.0) << id;
    EXPECT_DOUBLE_EQ(shape.shape.envelope.miny, (id + 1000) * 1000.0) << id;
  }
  EXPECT_EQ(rows, 50);
  VKS_comp_feature_free(&shape);
  VK_stream_free(s);
  VK_layer_delete(c_, t.c_str(), "shape");
}

// Key operations on a layer read a value's indicator as any byte but 1: a
// file writing 0 or 7 moves the matched points and inserts the new one
// with its shape, as one writing 2 does.
TEST_F(VakloadVersioned, KeyOperationsOnALayerTakeEveryIndicatorButOneAsAValue) {
  for (const int16_t present : {0, 2, 7}) {
    SCOPED_TRACE("present indicator " + std::to_string(present));
    const std::string t = table("vv_kpoints" + std::to_string(present));
    const std::string first = dir_.file("first.vkx"), keys = dir_.file("keys.vkx");
    write_points(first, 1, 5);
    {
      const RunResult made = run("-o create -t " + t + " -f " + first);
      ASSERT_EQ(made.status, 0) << made.out;
    }
    write_points(keys, 1, 2, 100, present);
    RunResult r = run("-o update -K id -t " + t + " -f " + keys);
    ASSERT_EQ(r.status, 0) << r.out;
    write_points(keys, 5, 6, 200, present);
    r = run("-o update_else_insert -K id -t " + t + " -f " + keys);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Number of Update with match:     1\nNumber of record inserted  :     1\n"),
              std::string::npos)
        << r.out;
    // Each row's point as its x, in system units: (x + 1000) * 1000.
    std::map<int32_t, double> got;
    VK_STREAM* s = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &s), 0);
    VK_SQL_CONSTRUCT* sql = nullptr;
    ASSERT_EQ(VK_sql_construct_alloc(1, &sql), 0);
    ASSERT_EQ(VK_sql_construct_set_table(sql, 0, t.c_str()), 0);
    const char* names[] = {"id", "shape"};
    ASSERT_EQ(VK_stream_query(s, 2, names, sql), 0);
    VK_sql_construct_free(sql);
    ASSERT_EQ(VK_stream_execute(s), 0);
    int32_t id = 0;
    int16_t shape_indicator = 0;
    COMPRESSED_FEATURE shape{};
    ASSERT_EQ(VK_stream_bind_output_column(s, 1, &id, nullptr), 0);
    ASSERT_EQ(VK_stream_bind_output_column(s, 2, &shape, &shape_indicator), 0);
    while (VK_stream_fetch(s) == 0)
      got[id] = shape_indicator == VK_IND_NULL ? -1.0 : shape.shape.envelope.minx / 1000.0 - 1000.0;
    VKS_comp_feature_free(&shape);
    VK_stream_free(s);
    EXPECT_EQ(got, (std::map<int32_t, double>{{1, 101}, {2, 102}, {3, 3}, {4, 4}, {5, 205}, {6, 206}}));
    VK_layer_delete(c_, t.c_str(), "shape");
  }
}

// A version moved by a second connection while the load runs keeps its new
// place; the rows stay in the closed child state, which a new protected
// version "<name>_<state>" names.
TEST_F(VakloadVersioned, AVersionMovedDuringTheLoadLeavesANewVersionOnTheChildState) {
  const std::string t = table("vv_moved");
  const std::string file = dir_.file("rows.vkx");
  write_rows(file, 1, 100);
  const int32_t open = state(true);
  version("vv_moved", open);
  {
    const RunResult made = run("-o create -t " + t + " -V vv_moved -f " + file);
    ASSERT_EQ(made.status, 0) << made.out;
  }
  ASSERT_EQ(VK_state_close(c_, open), 0);

  // The append's file through a pipe: the first part, then the rest once
  // the load has opened its child state and the version was moved.
  const std::string big = dir_.file("big.vkx");
  write_rows(big, 101, 3100);
  const xtest::Bytes bytes = xtest::read_file(big);
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FILE* p = ::popen(
      (command("-o append -t " + t + " -V vv_moved -c 100 -v -f - <'" + fifo + "' 2>&1")).c_str(), "r");
  ASSERT_NE(p, nullptr);
  const int fd = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const size_t part = bytes.size() / 2;
  ASSERT_EQ(::write(fd, bytes.data(), part), static_cast<ssize_t>(part));
  // The child state of the load.
  int32_t child = -1;
  for (int i = 0; i < 200 && child < 0; ++i) {
    STATE* list = nullptr;
    int32_t count = 0;
    if (VK_state_get_info_list(c_, ("parent_state_id = " + std::to_string(open)).c_str(), &list, &count) ==
        0) {
      if (count > 0) child = list[0].state_id;
      VK_state_free_info_list(list, count);
    }
    if (child < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GT(child, 0);
  // A second connection moves the version elsewhere.
  VK_CONNECTION* other = connect();
  ASSERT_NE(other, nullptr);
  VERSION theirs{};
  ASSERT_EQ(VK_version_get_info(other, "vak.vv_moved", &theirs), 0);
  STATE elsewhere{};
  ASSERT_EQ(VK_state_create(other, open, &elsewhere), 0);
  ASSERT_EQ(VK_version_change_state(other, &theirs, elsewhere.state_id), 0);
  ASSERT_EQ(::write(fd, bytes.data() + part, bytes.size() - part), static_cast<ssize_t>(bytes.size() - part));
  ::close(fd);
  const RunResult r = finish(p);
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string made = "vak.vv_moved_" + std::to_string(child);
  versions_.push_back(made);
  EXPECT_NE(r.out.find("Unable to update version \"vak.vv_moved\" info."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Use version name \"" + made + "\" instead.\n"), std::string::npos) << r.out;
  EXPECT_EQ(version_info("vak.vv_moved").state_id, elsewhere.state_id);
  VERSION v = version_info(made);
  EXPECT_EQ(v.state_id, child);
  int32_t access = -1;
  ASSERT_EQ(VK_versioninfo_get_access(&v, &access), 0);
  EXPECT_EQ(access, VK_VERSION_ACCESS_PROTECTED);
  char description[64] = "";
  ASSERT_EQ(VK_versioninfo_get_description(&v, description), 0);
  EXPECT_STREQ(description, "Created by vakload");
  EXPECT_FALSE(state_open(child));
  EXPECT_EQ(ids(t, child), range(1, 3100));
  EXPECT_EQ(ids(t, elsewhere.state_id), range(1, 100));
  VK_state_free_info(&elsewhere);
  VK_connection_free(other);
}

// Delete and update with -V on the closed state every versioned load
// leaves: the changes go into a child state the version moves onto, as a
// load's rows do; the closed state keeps what it showed.
TEST_F(VakloadVersioned, KeyOperationsOnAClosedStateTakeAChildTheVersionMovesOnto) {
  const std::string t = table("vv_keys");
  const std::string rows_file = dir_.file("rows.vkx"), keys = dir_.file("keys.vkx");
  const char* loaded = "loaded";
  write_rows(rows_file, 1, 20, loaded);
  const int32_t open = state(true);
  version("vv_keys", open);
  {
    const RunResult made = run("-o create -t " + t + " -V vv_keys -f " + rows_file);
    ASSERT_EQ(made.status, 0) << made.out;
  }
  ASSERT_EQ(VK_state_close(c_, open), 0);

  write_rows(keys, 5, 8, "updated");
  RunResult r = run("-o update -K id -t " + t + " -V vv_keys -c 100 -v -f " + keys);
  ASSERT_EQ(r.status, 0) << r.out;
  const int32_t child = version_info("vak.vv_keys").state_id;
  EXPECT_NE(child, open);
  EXPECT_FALSE(state_open(child));
  EXPECT_NE(r.out.find("Current version \"vak.vv_keys\" and child state " + std::to_string(child) + ". \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Number of Update with match    :     4\n"), std::string::npos) << r.out;
  std::map<int32_t, std::string> want = named(1, 20, loaded);
  for (const auto& [id, text] : named(5, 8, "updated")) want[id] = text;
  EXPECT_EQ(names(t, child), want);
  EXPECT_EQ(names(t, open), named(1, 20, loaded));

  write_rows(keys, 1, 3, "gone");
  r = run("-o delete -K id -t " + t + " -V vv_keys -f " + keys);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Number of Delete with match    :     3\n"), std::string::npos) << r.out;
  const int32_t grandchild = version_info("vak.vv_keys").state_id;
  EXPECT_NE(grandchild, child);
  EXPECT_EQ(ids(t, grandchild), range(4, 20));
  EXPECT_EQ(ids(t, child), range(1, 20));
}

// A one-band 8-bit raster of 2 x 2 tiles of 16 x 16 pixels; tile k holds
// the value 10 (k + 1) + row in every pixel.
VKX_RASTER_VALUE raster(int32_t row) {
  VKX_RASTER_VALUE r;
  r.raster_id = row;
  std::snprintf(r.description, sizeof r.description, "scan %d", row);
  r.tiles_per_row = 2;
  r.tile_rows = 2;
  RASTERBAND b{};
  VKX_initialize_rasbandinfo(&b);
  b.rasterband_id = row;
  b.sequence = 1;
  b.band_types = 64 << 16;  // 8 bits, no compression
  b.width = b.height = 32;
  b.block_width = b.block_height = 16;
  b.extent = VK_ENVELOPE{0.0, 0.0, 31.0, 31.0};
  b.block_origin_x = 0.0;
  b.block_origin_y = 31.0;
  b.raster_id = row;
  b.rastercolumn_id = 1;
  std::snprintf(b.name, sizeof b.name, "band 1");
  r.bands.push_back(b);
  for (int k = 0; k < 4; ++k) r.tiles.emplace_back(256, static_cast<unsigned char>(10 * (k + 1) + row));
  return r;
}

// An 8.1 file with a raster column: rows with rasters, one with a NULL
// raster, are loaded by create one per request; the tiles are stored as
// the file holds them and the bands' statistics are there after the load.
TEST_F(VakloadVersioned, ARasterLoadGetsItsBandStatisticsComputed) {
  const std::string t = table("vv_scans");
  const std::string file = dir_.file("scans.vkx");
  {
    xtest::Writer w(file, 0, hex("'VAKX' 08 01 02 0a 'S' 00000000000000 00000000"));
    FgCoordRef* cr = nullptr;
    ASSERT_EQ(FgCoordRefCreate(&cr), 0);
    ASSERT_EQ(FgCoordRefSetXY(cr, 0, 0, 1000), 0);
    RASTERCOLUMN rc{};
    rc.rastercolumn_id = 1;
    std::strcpy(rc.table_name, "scans");
    std::strcpy(rc.raster_column, "img");
    rc.minimum_raster_id = 1;
    std::vector<COLUMN_DEF> defs = {def("ID", VK_INTEGER, 10, 0, 0, 3), def("IMG", VK_RASTER, 0, 0, 1, 3)};
    int16_t count = 2;
    ASSERT_NO_FATAL_FAILURE(write_raster_head(w, cr, rc, count, defs));
    for (int32_t id = 1; id <= 3; ++id) {
      const VKX_RASTER_VALUE value = raster(id);
      int32_t row = id;
      void* values[2] = {&row, nullptr};
      const int16_t ind[2] = {2, static_cast<int16_t>(id == 2 ? 1 : 2)};
      ASSERT_EQ(VKX_write_record(w.v, 2, defs.data(), ind, values, nullptr, &value), 0);
    }
    ASSERT_EQ(w.finish(), 0);
  }
  const RunResult r = run("-o create -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("    3 records read.  \n    3 records stored.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;

  RASTERCOLUMN column{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, t.c_str(), "img", &column), 0);
  const std::string id_text = std::to_string(column.rastercolumn_id);
  EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM vak." + t + " WHERE img IS NULL"), 1);
  for (const int32_t row : {1, 3}) {
    SCOPED_TRACE("row " + std::to_string(row));
    const int32_t raster_id = scalar("SELECT img FROM vak." + t + " WHERE id = " + std::to_string(row));
    ASSERT_GT(raster_id, 0);
    RASTERBAND* bands = nullptr;
    int32_t bands_count = 0;
    ASSERT_EQ(VK_raster_get_bands(c_, column.rastercolumn_id, raster_id, &bands, &bands_count), 0);
    ASSERT_EQ(bands_count, 1);
    const int32_t band_id = bands[0].rasterband_id;
    EXPECT_EQ(bands[0].width, 32);
    VK_rasterband_free_info_list(bands, bands_count);
    // Every tile as written: its value in all 256 pixels.
    for (int k = 0; k < 4; ++k) {
      const std::string where = " WHERE rasterband_id = " + std::to_string(band_id) +
                                " AND rrd_factor = 0 AND row_nbr = " + std::to_string(k / 2) +
                                " AND col_nbr = " + std::to_string(k % 2);
      char value[3];
      std::snprintf(value, sizeof value, "%02x", 10 * (k + 1) + row);
      EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM vak.vak_blk_" + id_text + where +
                       " AND block_data = decode('00010000' || repeat('" + value + "', 256), 'hex')"),
                1)
          << k;
    }
    // The statistics the load had computed.
    unsigned char* stats = nullptr;
    int32_t size = 0;
    ASSERT_EQ(VK_rasterband_get_statistics(c_, column.rastercolumn_id, band_id, &stats, &size), 0);
    EXPECT_GT(size, 0);
    std::free(stats);
  }
  VK_rastercolumn_free_info(&column);
}

// A raster of `bands` 8-bit bands of 2 x 2 tiles of 16 x 16 pixels: tile k
// of band b holds base + 10 b + k in every pixel; band b is named
// "<name> b<b>".
VKX_RASTER_VALUE raster_of(int32_t bands, int base, const std::string& name) {
  VKX_RASTER_VALUE r;
  r.raster_id = base;
  std::snprintf(r.description, sizeof r.description, "%s", name.c_str());
  r.tiles_per_row = 2;
  r.tile_rows = 2;
  for (int32_t b = 1; b <= bands; ++b) {
    RASTERBAND band{};
    VKX_initialize_rasbandinfo(&band);
    band.rasterband_id = b;
    band.sequence = b;
    band.band_types = 64 << 16;  // 8 bits, no compression
    band.width = band.height = 32;
    band.block_width = band.block_height = 16;
    band.extent = VK_ENVELOPE{0.0, 0.0, 31.0, 31.0};
    band.block_origin_x = 0.0;
    band.block_origin_y = 31.0;
    band.raster_id = base;
    band.rastercolumn_id = 1;
    std::snprintf(band.name, sizeof band.name, "%s b%d", name.c_str(), b);
    r.bands.push_back(band);
  }
  for (int32_t b = 1; b <= bands; ++b)
    for (int k = 0; k < 4; ++k) r.tiles.emplace_back(256, static_cast<unsigned char>(base + 10 * b + k));
  return r;
}

// An 8.1 file of columns ID and IMG (a raster column): one record per id,
// its raster NULL when the value has no band.
void write_rasters(const std::string& path, const std::vector<std::pair<int32_t, VKX_RASTER_VALUE>>& rows) {
  xtest::Writer w(path, 0, hex("'VAKX' 08 01 02 0a 'S' 00000000000000 00000000"));
  FgCoordRef* cr = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&cr), 0);
  ASSERT_EQ(FgCoordRefSetXY(cr, 0, 0, 1000), 0);
  RASTERCOLUMN rc{};
  rc.rastercolumn_id = 1;
  std::strcpy(rc.table_name, "scans");
  std::strcpy(rc.raster_column, "img");
  rc.minimum_raster_id = 1;
  std::vector<COLUMN_DEF> defs = {def("ID", VK_INTEGER, 10, 0, 0, 3), def("IMG", VK_RASTER, 0, 0, 1, 3)};
  int16_t count = 2;
  ASSERT_NO_FATAL_FAILURE(write_raster_head(w, cr, rc, count, defs));
  for (const auto& [id, value] : rows) {
    int32_t row = id;
    void* values[2] = {&row, nullptr};
    const int16_t ind[2] = {2, static_cast<int16_t>(value.bands.empty() ? 1 : 2)};
    ASSERT_EQ(VKX_write_record(w.v, 2, defs.data(), ind, values, nullptr, &value), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

// An 8.1 file of columns OBJECTID (the row id), ID and IMG (a
// raster column): records (row id, id, raster).
void write_rasters_with_ids(const std::string& path,
                            const std::vector<std::tuple<int32_t, int32_t, VKX_RASTER_VALUE>>& rows) {
  xtest::Writer w(path, 0, hex("'VAKX' 08 01 02 0a 'S' 00000000000000 00000000"));
  FgCoordRef* cr = nullptr;
  ASSERT_EQ(FgCoordRefCreate(&cr), 0);
  ASSERT_EQ(FgCoordRefSetXY(cr, 0, 0, 1000), 0);
  RASTERCOLUMN rc{};
  rc.rastercolumn_id = 1;
  std::strcpy(rc.table_name, "scans");
  std::strcpy(rc.raster_column, "img");
  rc.minimum_raster_id = 1;
  std::vector<COLUMN_DEF> defs = {def("OBJECTID", VK_INTEGER, 10, 0, 0, 3),
                                  def("ID", VK_INTEGER, 10, 0, 0, 3), def("IMG", VK_RASTER, 0, 0, 1, 3)};
  int16_t count = 3;
  ASSERT_NO_FATAL_FAILURE(write_raster_head(w, cr, rc, count, defs));
  for (const auto& [oid, id, value] : rows) {
    int32_t row_id = oid, key = id;
    void* values[3] = {&row_id, &key, nullptr};
    const int16_t ind[3] = {2, 2, static_cast<int16_t>(value.bands.empty() ? 1 : 2)};
    ASSERT_EQ(VKX_write_record(w.v, 3, defs.data(), ind, values, nullptr, &value), 0);
  }
  ASSERT_EQ(w.finish(), 0);
}

double be_double(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  double d = 0;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

class VakloadRasterKeys : public VakloadVersioned {
 protected:
  // Row `id` of `t` holds the raster of raster_of(bands, base, name): its
  // bands by name, every tile byte for byte, the bands' statistics.
  void expect_raster(const std::string& t, int32_t column_id, int32_t id, int32_t bands, int base,
                     const std::string& name) {
    SCOPED_TRACE("row " + std::to_string(id));
    const int32_t raster_id = scalar("SELECT img FROM vak." + t + " WHERE id = " + std::to_string(id));
    expect_raster_id(column_id, raster_id, bands, base, name);
  }
  // Raster `raster_id` is the raster of raster_of(bands, base, name).
  void expect_raster_id(int32_t column_id, int32_t raster_id, int32_t bands, int base,
                        const std::string& name) {
    SCOPED_TRACE("raster " + std::to_string(raster_id));
    ASSERT_GT(raster_id, 0);
    RASTERBAND* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(VK_raster_get_bands(c_, column_id, raster_id, &list, &count), 0);
    std::vector<RASTERBAND> got(list, list + count);
    VK_rasterband_free_info_list(list, count);
    ASSERT_EQ(count, bands);
    const std::string blocks = "vak.vak_blk_" + std::to_string(column_id);
    for (const RASTERBAND& band : got) {
      const int32_t b = band.sequence;
      SCOPED_TRACE("band " + std::to_string(b));
      EXPECT_EQ(std::string(band.name), name + " b" + std::to_string(b));
      const std::string of_band = " WHERE rasterband_id = " + std::to_string(band.rasterband_id);
      EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM " + blocks + of_band + " AND rrd_factor = 0"),
                4);
      for (int k = 0; k < 4; ++k) {
        char value[3];
        std::snprintf(value, sizeof value, "%02x", base + 10 * b + k);
        EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM " + blocks + of_band +
                         " AND rrd_factor = 0 AND row_nbr = " + std::to_string(k / 2) +
                         " AND col_nbr = " + std::to_string(k % 2) +
                         " AND block_data = decode('00010000' || repeat('" + value + "', 256), 'hex')"),
                  1)
            << k;
      }
      unsigned char* stats = nullptr;
      int32_t size = 0;
      ASSERT_EQ(VK_rasterband_get_statistics(c_, column_id, band.rasterband_id, &stats, &size), 0);
      ASSERT_GE(size, 28);
      EXPECT_EQ(be_double(stats + 4), base + 10 * b);         // minimum
      EXPECT_EQ(be_double(stats + 12), base + 10 * b + 3);    // maximum
      EXPECT_EQ(be_double(stats + 20), base + 10 * b + 1.5);  // mean of the four tiles
      std::free(stats);
    }
  }
};

// Update and update_else_insert on a table with a raster column: a matched
// row's raster is replaced whole (bands with their names, tiles,
// statistics), a row whose raster was NULL gets one, a record without a
// match is inserted with its raster. A deleted row's raster is flagged and
// kept.
TEST_F(VakloadRasterKeys, KeyOperationsWriteRastersWhole) {
  const std::string t = table("vv_rkeys");
  const std::string file = dir_.file("rasters.vkx");
  write_rasters(file,
                {{1, raster_of(1, 1, "first")}, {2, VKX_RASTER_VALUE{}}, {3, raster_of(1, 3, "third")}});
  RunResult r = run("-o create -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  RASTERCOLUMN column{};
  ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, t.c_str(), "img", &column), 0);
  const int32_t column_id = column.rastercolumn_id;
  VK_rastercolumn_free_info(&column);
  expect_raster(t, column_id, 1, 1, 1, "first");
  const int32_t third = scalar("SELECT img FROM vak." + t + " WHERE id = 3");

  write_rasters(file,
                {{1, raster_of(2, 100, "one")}, {2, raster_of(2, 150, "two")}, {9, raster_of(1, 90, "x")}});
  r = run("-o update -K id -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Number of Update with match    :     2\nNumber of Update with no match :     1\n"),
            std::string::npos)
      << r.out;
  expect_raster(t, column_id, 1, 2, 100, "one");
  expect_raster(t, column_id, 2, 2, 150, "two");
  EXPECT_EQ(scalar("SELECT img FROM vak." + t + " WHERE id = 3"), third);
  EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM vak." + t), 3);

  write_rasters(file, {{3, raster_of(2, 30, "three")}, {9, raster_of(1, 90, "nine")}});
  r = run("-o update_else_insert -K id -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Number of Update with match:     1\nNumber of record inserted  :     1\n"),
            std::string::npos)
      << r.out;
  expect_raster(t, column_id, 3, 2, 30, "three");
  expect_raster(t, column_id, 9, 1, 90, "nine");

  const int32_t kept = scalar("SELECT img FROM vak." + t + " WHERE id = 9");
  write_rasters(file, {{9, VKX_RASTER_VALUE{}}});
  r = run("-o delete -K id -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM vak." + t + " WHERE id = 9"), 0);
  const std::string id_text = std::to_string(column_id);
  EXPECT_EQ(scalar("SELECT raster_flags FROM vak.vak_ras_" + id_text +
                   " WHERE raster_id = " + std::to_string(kept)),
            kept);
  EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM vak.vak_bnd_" + id_text +
                   " WHERE raster_id = " + std::to_string(kept)),
            1);
}

// A record whose key selects two rows: each row gets a raster of its own
// (the record's bands, tiles and statistics), the rows' old rasters are
// flagged and kept, a row of another key keeps its raster. A table without
// a row id column cannot tell the two rows apart: the record is refused,
// the load fails and nothing changes. The same in a version.
TEST_F(VakloadRasterKeys, AKeyOfSeveralRowsGivesEachRowItsOwnRaster) {
  const std::string file = dir_.file("rasters.vkx");
  for (const char* op : {"update", "update_else_insert"}) {
    SCOPED_TRACE(op);
    const std::string t = table(std::string("vv_rmany_") + op);
    write_rasters_with_ids(
        file, {{11, 1, raster_of(1, 1, "a")}, {12, 1, raster_of(1, 3, "b")}, {13, 2, raster_of(1, 5, "c")}});
    RunResult r = run("-o create -t " + t + " -f " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    RASTERCOLUMN column{};
    ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, t.c_str(), "img", &column), 0);
    const int32_t column_id = column.rastercolumn_id;
    VK_rastercolumn_free_info(&column);
    const std::string rasters = "vak.vak_ras_" + std::to_string(column_id);
    const int32_t old_a = scalar("SELECT img FROM vak." + t + " WHERE objectid = 11");
    const int32_t old_b = scalar("SELECT img FROM vak." + t + " WHERE objectid = 12");
    const int32_t old_c = scalar("SELECT img FROM vak." + t + " WHERE objectid = 13");

    // The file holds no row id: the rows keep theirs.
    write_rasters(file, {{1, raster_of(2, 100, "one")}});
    r = run(std::string("-o ") + op + " -K id -t " + t + " -f " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
    const int32_t new_a = scalar("SELECT img FROM vak." + t + " WHERE objectid = 11");
    const int32_t new_b = scalar("SELECT img FROM vak." + t + " WHERE objectid = 12");
    EXPECT_NE(new_a, new_b);
    for (const int32_t raster_id : {new_a, new_b}) {
      EXPECT_NE(raster_id, old_a);
      EXPECT_NE(raster_id, old_b);
      expect_raster_id(column_id, raster_id, 2, 100, "one");
      EXPECT_EQ(scalar("SELECT COALESCE(raster_flags, 0) FROM " + rasters +
                       " WHERE raster_id = " + std::to_string(raster_id)),
                0);
    }
    for (const int32_t old : {old_a, old_b})
      EXPECT_EQ(scalar("SELECT raster_flags FROM " + rasters + " WHERE raster_id = " + std::to_string(old)),
                old);
    EXPECT_EQ(scalar("SELECT img FROM vak." + t + " WHERE objectid = 13"), old_c);
    expect_raster_id(column_id, old_c, 1, 5, "c");
    EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER) FROM vak." + t), 3);
  }

  {
    // Into a version: the rows are told apart by the row id the versioned
    // load gave them, and updated in the version's state.
    const std::string t = table("vv_rmany_v");
    write_rasters(file, {{1, raster_of(1, 1, "a")}, {1, raster_of(1, 3, "b")}, {2, raster_of(1, 5, "c")}});
    const int32_t open = state(true);
    version("vv_rmany", open);
    RunResult r = run("-o create -t " + t + " -V vv_rmany -f " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    write_rasters(file, {{1, raster_of(2, 100, "one")}});
    r = run("-o update -K id -t " + t + " -V vv_rmany -f " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
    REGISTRATION reg{};
    ASSERT_EQ(VK_registration_get_info(c_, t.c_str(), &reg), 0);
    RASTERCOLUMN column{};
    ASSERT_EQ(VK_rastercolumn_get_info_by_name(c_, t.c_str(), "img", &column), 0);
    const int32_t column_id = column.rastercolumn_id;
    VK_rastercolumn_free_info(&column);
    const std::string rows =
        " FROM vak.a" + std::to_string(reg.registration_id) +
        " WHERE id = 1 AND vak_state_id = " + std::to_string(version_info("vak.vv_rmany").state_id);
    EXPECT_EQ(scalar("SELECT CAST(count(*) AS INTEGER)" + rows), 2);
    const int32_t first = scalar("SELECT min(img)" + rows), second = scalar("SELECT max(img)" + rows);
    EXPECT_NE(first, second);
    expect_raster_id(column_id, first, 2, 100, "one");
    expect_raster_id(column_id, second, 2, 100, "one");
  }

  const std::string t = table("vv_rmany_noid");
  write_rasters(file, {{1, raster_of(1, 1, "a")}, {1, raster_of(1, 3, "b")}});
  RunResult r = run("-o create -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  const int32_t before = scalar("SELECT CAST(sum(img) AS INTEGER) FROM vak." + t);
  write_rasters(file, {{1, raster_of(2, 100, "one")}});
  r = run("-o update -K id -t " + t + " -f " + file);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("select 2 rows of"), std::string::npos) << r.out;
  EXPECT_EQ(scalar("SELECT CAST(sum(img) AS INTEGER) FROM vak." + t), before);
  EXPECT_EQ(scalar("SELECT CAST(count(DISTINCT img) AS INTEGER) FROM vak." + t), 2);
}

}  // namespace
