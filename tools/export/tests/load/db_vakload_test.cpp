// vakload against the instance scripts/test serves: export files made by
// the library's writer, loaded by the program as a user runs it, and read
// back through the client library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/flags.h"
#include "client/catalog.h"
#include "client/connection.h"
#include "client/filters.h"
#include "client/layer_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "export/codecs.h"
#include "export/writer.h"
#include "fixtures.h"
#include "geometry/coordref.h"
#include "geometry/generators.h"
#include "geometry/shape.h"
#include "protocol/compressed_feature.h"
#include "served_support.h"
#include "svrsys/record_helpers.h"
#include "vakx21_fixture.h"
#include "writer_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kLayerFlags =
    VK_LAYER_POINT | VK_LAYER_LINE | VK_LAYER_AREA | VK_LAYER_Z | VK_LAYER_MULTIPART;

// What record i of a written file holds (values and the shape's points as
// the reader gives them back).
struct Row {
  int16_t s = 0;
  int32_t oid = 0;
  float f = 0;
  double d = 0;
  std::string name;
  std::string blob;
  VK_DATE day{};
  bool nulls = false;  // S, F, NAME, B and DAY NULL
  std::vector<POINT> points;
  std::vector<int32_t> z;
  int16_t entity = 0;
};

Row row_of(int i) {
  Row r;
  r.oid = i + 1;
  r.nulls = i % 5 == 4;
  r.s = static_cast<int16_t>(i % 300 - 100);
  r.f = static_cast<float>(i) / 4.0f;
  r.d = i * 1.125 + 0.5;
  r.name = "name " + std::to_string(i);
  r.blob = std::string(static_cast<size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
  r.day = VK_DATE{i % 60, i % 60, i % 24, i % 28 + 1, i % 12, 100 + i % 30, 0, 0, 0};
  // Microseconds, which a made column keeps: the last one of a leap day
  // stays on that day.
  if (i == 1) r.day = VK_DATE{59, 59, 23, 29, 1, 124, 0, 0, 0};
  VKS_date_set_microseconds(&r.day, i == 1 ? 999999 : i * 12347 % 1000000);
  return r;
}

// The shape of record i: a point, a line or an area with an island, all
// with z.
int make_shape(int i, FgShape* shape) {
  const double x = 10 + (i % 100) * 3.0, y = 20 + (i / 100) * 3.0;
  switch (i % 3) {
    case 0: {
      const double xy[2] = {x, y};
      const double z[1] = {5.0 + i};
      return FgShapeGeneratePoint(1, xy, z, nullptr, shape);
    }
    case 1: {
      const double xy[6] = {x, y, x + 1, y + 0.5, x + 2, y + 2};
      const double z[3] = {1, 2, 3};
      return FgShapeGenerateLine(3, 1, nullptr, xy, z, nullptr, shape);
    }
    default: {
      const double xy[20] = {x,       y,       x + 2,   y,       x + 2,   y + 2,   x,
                             y + 2,   x,       y,       x + 0.5, y + 0.5, x + 0.5, y + 1.5,
                             x + 1.5, y + 1.5, x + 1.5, y + 0.5, x + 0.5, y + 0.5};
      const double z[10] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
      const int32_t offsets[2] = {0, 5};
      return FgShapeGeneratePolygon(10, 2, offsets, xy, z, nullptr, shape);
    }
  }
}

FgCoordRef* make_coordref() {
  FgCoordRef* cr = nullptr;
  EXPECT_EQ(FgCoordRefCreate(&cr), 0);
  cr->falsex = -1000.0;
  cr->falsey = -1000.0;
  cr->falsez = -1000.0;
  cr->falsem = 0.0;
  cr->xyunits = 1000.0;
  cr->zunits = 1000.0;
  cr->munits = 1.0;
  cr->xyround = 0.001;
  cr->zround = 0.001;
  cr->mround = 1.0;
  cr->xyhalf = 0.0005;
  cr->zhalf = 0.0005;
  cr->mhalf = 0.5;
  return cr;
}

std::vector<COLUMN_DEF> columns_812() {
  return {
      xtest::def("S", VK_SMALLINT, 4, 0, 1, 3),    xtest::def("OBJECTID", VK_INTEGER, 10, 0, 0, 2),
      xtest::def("F", VK_FLOAT, 6, 2, 1, 3),       xtest::def("D", VK_DOUBLE, 15, 3, 1, 3),
      xtest::def("NAME", VK_STRING, 20, 0, 1, 3),  xtest::def("B", VK_BLOB, 0, 0, 1, 3),
      xtest::def("DAY", VK_DATE_TYPE, 0, 0, 1, 3), xtest::def("SHAPE", VK_SHAPE, 0, 0, 1, 3),
  };
}

const char* const kHeader812 = "'VAKX' 08 01 02 0a 'S' 00 00 01 00 00 00 00 00000000";

// An 8.1.2 file of `records` records; `cut` bytes taken off its end; the
// record `far_day` (when >= 0) dated in the year 10000. The rows written are
// returned.
std::vector<Row> write_812(const std::string& path, int records, size_t cut = 0, int far_day = -1) {
  std::vector<Row> rows;
  {
    xtest::Writer w(path, 0, xtest::hex(kHeader812));
    FgCoordRef* cr = make_coordref();
    LAYER layer{};
    layer.layer_id = 1;
    layer.grid_size_1 = 100.0;
    layer.extent = VK_ENVELOPE{0.0, 0.0, 400.0, 400.0};
    layer.layer_flags = kLayerFlags;
    std::strcpy(layer.table_name, "src");
    std::strcpy(layer.table_owner, "vak");
    std::strcpy(layer.spatial_column, "shape");
    layer.privileges = 30;
    layer.optimal_array_size = 0;  // the instance's shape buffer
    layer.minimum_id = 1;
    std::vector<COLUMN_DEF> defs = columns_812();
    int16_t count = static_cast<int16_t>(defs.size());
    EXPECT_EQ(VKX_write_tag(w.v, 16), 0);
    EXPECT_EQ(VKXVOL_coordref(w.v, cr), 1);
    EXPECT_EQ(VKX_write_tag(w.v, 256), 0);
    EXPECT_EQ(VKXVOL_layer(w.v, &layer), 1);
    EXPECT_EQ(VKX_write_tag(w.v, 1), 0);
    EXPECT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
    EXPECT_EQ(VKX_write_tag(w.v, 65536), 0);
    COMPRESSED_FEATURE feature{};
    EXPECT_EQ(FgsShapeInit(cr, &feature.shape), 0);
    for (int i = 0; i < records; ++i) {
      Row r = row_of(i);
      if (i == far_day) {
        r.nulls = false;
        r.day = VK_DATE{0, 0, 0, 1, 0, 8100, 0, 0, 0};
      }
      FgShape* shape = nullptr;
      EXPECT_EQ(FgShapeCreate(cr, &shape), 0);
      EXPECT_EQ(make_shape(i, shape), 0) << i;
      EXPECT_EQ(FgsShapeMemcpy(&feature.shape, shape), 0);
      FgShapeFree(shape);
      feature.shape.fid = r.oid;
      EXPECT_EQ(VK_shape_prepare_for_insert(&feature, kLayerFlags), 0) << i;
      char name[21] = {};
      std::snprintf(name, sizeof name, "%s", r.name.c_str());
      BLOB_DATA blob{static_cast<int32_t>(r.blob.size()), r.blob.data()};
      void* values[8] = {&r.s, &r.oid, &r.f, &r.d, name, &blob, &r.day, nullptr};
      int16_t ind[8] = {2, 2, 2, 2, 2, 2, 2, 2};
      if (r.nulls) ind[0] = ind[2] = ind[4] = ind[5] = ind[6] = 1;
      EXPECT_EQ(VKX_write_record(w.v, count, defs.data(), ind, values, &feature, nullptr), 0);
      EXPECT_EQ(VKS_feature_uncompress(1, &feature), 0);
      rows.push_back(r);
    }
    VKS_comp_feature_free(&feature);
    FgCoordRefFree(feature.shape.coordref);  // FgsShapeInit's own copy
    FgCoordRefFree(cr);
    EXPECT_EQ(w.finish(), 0);
  }
  // The shapes as the reader gives them back.
  vakxfile* h = nullptr;
  EXPECT_EQ(VK_vakxfile_create(&h), 0);
  int version[3] = {0, 0, 0}, variant = 0;
  EXPECT_EQ(VK_vakxfile_open(h, path.c_str(), version, &variant), 0);
  EXPECT_EQ(VK_vakxfile_read_header(h), 0);
  EXPECT_EQ(VK_vakxfile_alloc_buffers(h), 0);
  for (Row& r : rows) {
    EXPECT_EQ(VK_vakxfile_read_record(h), 0);
    const FgShape& shape = h->feature->shape;
    r.points.assign(shape.points, shape.points + shape.num_points);
    if (shape.zvals != nullptr) r.z.assign(shape.zvals, shape.zvals + shape.num_points);
    r.entity = shape.entity;
    VK_vakxfile_free_blobs(h);
  }
  VK_vakxfile_close(h);
  if (cut > 0) fs::resize_file(path, fs::file_size(path) - cut);
  return rows;
}

struct RunResult {
  int status = -1;
  std::string out;
};

class Vakload : public xtest::ServedTest {
 protected:
  // The program with the served instance's connection; the password comes
  // from the environment. Standard output and error together.
  RunResult run(const std::string& arguments, const std::string& input = "") {
    // Never on the shell's command line, which every user of the machine sees.
    ::setenv("VAKPASSWORD", s_.password.c_str(), 1);
    const std::string command = "VAKSERVER=127.0.0.1 " + std::string(VAKLOAD_PATH) + " -i " + s_.service +
                                " -u vak " + arguments +
                                (input.empty() ? " </dev/null" : " <'" + input + "'") + " 2>&1";
    RunResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
  }
  int count(const std::string& table) {
    VK_STREAM* st = nullptr;
    EXPECT_EQ(VK_stream_create(c_, &st), 0);
    int32_t n = -1;
    if (VK_stream_prepare_sql(st, ("SELECT CAST(COUNT(*) AS INTEGER) FROM " + table).c_str()) == 0 &&
        VK_stream_execute(st) == 0 && VK_stream_fetch(st) == 0)
      VK_stream_get_integer(st, 1, &n);
    VK_stream_free(st);
    return n;
  }
  // Every row of the table through a query, compared with what was written.
  void expect_rows(const std::string& table, const std::vector<Row>& want) {
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    VK_SQL_CONSTRUCT* construct = nullptr;
    ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
    ASSERT_EQ(VK_sql_construct_set_table(construct, 0, table.c_str()), 0);
    const char* names[] = {"S", "OBJECTID", "F", "D", "NAME", "B", "DAY", "SHAPE"};
    ASSERT_EQ(VK_stream_query(st, 8, names, construct), 0);
    VK_sql_construct_free(construct);
    ASSERT_EQ(VK_stream_execute(st), 0);
    int16_t s = 0;
    int32_t oid = 0;
    double f = 0;  // a file's FLOAT is made a DOUBLE column
    double d = 0;
    char name[21] = "";
    BLOB_DATA blob{0, nullptr};
    VK_DATE day{};
    COMPRESSED_FEATURE shape{};
    int16_t ind[8] = {};
    void* values[8] = {&s, &oid, &f, &d, name, &blob, &day, &shape};
    for (int16_t i = 0; i < 8; ++i) ASSERT_EQ(VK_stream_bind_output_column(st, i + 1, values[i], &ind[i]), 0);
    std::map<int32_t, bool> seen;
    while (VK_stream_fetch(st) == 0) {
      // D tells the records apart (the row ids are the server's after a
      // reload).
      const auto at = static_cast<int32_t>((d - 0.5) / 1.125 + 0.5);
      ASSERT_GE(at, 0);
      ASSERT_LT(at, static_cast<int32_t>(want.size()));
      const Row& r = want[static_cast<size_t>(at)];
      SCOPED_TRACE("record " + std::to_string(at));
      seen[at] = true;
      EXPECT_DOUBLE_EQ(d, r.d);
      if (r.nulls) {
        EXPECT_EQ(ind[0], 1);
        EXPECT_EQ(ind[2], 1);
        EXPECT_EQ(ind[4], 1);
        EXPECT_EQ(ind[5], 1);
        EXPECT_EQ(ind[6], 1);
      } else {
        EXPECT_EQ(s, r.s);
        EXPECT_EQ(f, static_cast<double>(r.f));
        EXPECT_EQ(std::string(name), r.name);
        EXPECT_EQ(std::string(static_cast<const char*>(blob.data), static_cast<size_t>(blob.size)), r.blob);
        EXPECT_EQ(day.tm_mday, r.day.tm_mday);
        EXPECT_EQ(day.tm_mon, r.day.tm_mon);
        EXPECT_EQ(day.tm_year, r.day.tm_year);
        EXPECT_EQ(day.tm_hour, r.day.tm_hour);
        EXPECT_EQ(day.tm_min, r.day.tm_min);
        EXPECT_EQ(day.tm_sec, r.day.tm_sec);
        EXPECT_EQ(VKS_date_microseconds(day), VKS_date_microseconds(r.day));
      }
      ASSERT_EQ(ind[7], 2);
      ASSERT_EQ(shape.shape.num_points, static_cast<int32_t>(r.points.size()));
      for (size_t k = 0; k < r.points.size(); ++k) {
        EXPECT_EQ(shape.shape.points[k].x, r.points[k].x) << k;
        EXPECT_EQ(shape.shape.points[k].y, r.points[k].y) << k;
        if (!r.z.empty()) {
          ASSERT_NE(shape.shape.zvals, nullptr);
          EXPECT_EQ(shape.shape.zvals[k], r.z[k]);
        }
      }
    }
    EXPECT_EQ(seen.size(), want.size());
    std::free(blob.data);
    VKS_comp_feature_free(&shape);
    VK_stream_free(st);
  }

  xtest::TempDir dir_;
};

TEST_F(Vakload, CreateReadsBackEqualThenInitReloadsAndAppendAdds) {
  const std::string t = table("vl_every_type");
  const std::string file = dir_.file("every.vkx");
  const std::vector<Row> rows = write_812(file, 60);
  RunResult r = run("-o create -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   60 records read.  \n   60 records stored.\n"), std::string::npos) << r.out;
  expect_rows(t, rows);
  // The layer is back in normal I/O mode after the load.
  LAYER layer{};
  ASSERT_EQ(VK_layer_get_info(c_, t.c_str(), "shape", &layer), 0);
  EXPECT_EQ(layer.layer_flags & VK_LAYER_LOAD_ONLY_MODE, 0);
  VK_layer_free_info(&layer);

  // init empties the table first.
  r = run("-o init -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(t), 60);
  expect_rows(t, rows);
  LAYER after{};
  ASSERT_EQ(VK_layer_get_info(c_, t.c_str(), "shape", &after), 0);
  EXPECT_EQ(after.layer_flags & VK_LAYER_LOAD_ONLY_MODE, 0);
  VK_layer_free_info(&after);
  // Its spatial index is back after the load-only mode of init.
  EXPECT_EQ(count("pg_indexes WHERE tablename = '" + t + "' AND indexdef ILIKE '%USING gist%'"), 1);

  // create into the existing table: its line, nothing loaded, exit 3.
  r = run("-o create -t " + t + " -f " + file);
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Business table \"" + t + "\" already exists.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    0 record read.  \n    0 record stored.\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(t), 60);
}

// A record the database road cannot carry (a date of the year 10000) is
// refused inside the buffered write, which vakload always uses: the
// refusal names the column, the value and the SQLSTATE.
TEST_F(Vakload, ARefusedRecordNamesItsColumnValueAndState) {
  const std::string t = table("vl_far_day");
  const std::string file = dir_.file("far_day.vkx");
  write_812(file, 12, 0, 7);
  const RunResult r = run("-o create -t " + t + " -f " + file);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"day\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10000-01-01"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("22008"), std::string::npos) << r.out;
}

TEST_F(Vakload, AppendToAMissingTableIsRefused) {
  const std::string t = table("vl_missing");
  const std::string file = dir_.file("one.vkx");
  write_812(file, 1);
  const RunResult r = run("-o append -t " + t + " -f " + file);
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Business table \"" + t + "\" not found.\n"), std::string::npos) << r.out;
}

TEST_F(Vakload, ProgressLinesAndCountsFollowTheCommitInterval) {
  const std::string t = table("vl_progress");
  const std::string file = dir_.file("250.vkx");
  write_812(file, 250);
  RunResult r = run("-o create -t " + t + " -c 100 -v -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t a = r.out.find("100 records processed\n");
  const size_t b = r.out.find("200 records processed\n");
  const size_t c = r.out.find("250 records processed\n");
  ASSERT_NE(a, std::string::npos) << r.out;
  ASSERT_NE(b, std::string::npos) << r.out;
  ASSERT_NE(c, std::string::npos) << r.out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(r.out.find("  250 records read.  \n  250 records stored.\n"), std::string::npos) << r.out;

  // One record: no plural ending.
  const std::string t1 = table("vl_one");
  const std::string one = dir_.file("one.vkx");
  write_812(one, 1);
  r = run("-o create -t " + t1 + " -f " + one);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("    1 record read.  \n    1 record stored.\n"), std::string::npos) << r.out;
}

TEST_F(Vakload, AFileCutInARecordRollsBackTheOpenInterval) {
  const std::string t = table("vl_cut");
  const std::string whole = dir_.file("whole.vkx");
  write_812(whole, 250);
  // Where the last record begins: the size of the same file without it.
  const std::string shorter = dir_.file("249.vkx");
  write_812(shorter, 249);
  const auto last = static_cast<size_t>(fs::file_size(shorter));
  const auto end = static_cast<size_t>(fs::file_size(whole));
  ASSERT_GT(end, last + 24);
  // Cut points in the last record: inside its 8 NULL-indicator bytes,
  // right behind them, inside its values, and just before its end.
  const struct {
    const char* where;
    size_t size;
  } cuts[] = {
      {"after the first indicator byte", last + 1},
      {"after four indicator bytes", last + 4},
      {"after seven indicator bytes", last + 7},
      {"behind the indicators", last + 8},
      {"inside the values", last + 20},
      {"8 bytes before the end", end - 8},
  };
  const std::string file = dir_.file("cut.vkx");
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.where);
    drop(t);
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    fs::resize_file(file, cut.size);
    const RunResult r = run("-o create -t " + t + " -c 100 -f " + file);
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("vakload error. \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  249 records read.  \n  200 records stored.\n"), std::string::npos) << r.out;
    // The two finished intervals stay, the open one is gone.
    EXPECT_EQ(count(t), 200);
  }
  // A file that ends where a record would begin is whole.
  drop(t);
  const RunResult r = run("-o create -t " + t + " -c 100 -f " + shorter);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(t), 249);
}

// Create and init load with the layer's spatial index dropped and build it
// once at the end; whatever the load's outcome, the layer is back in normal
// I/O mode with its one GiST index, holding the committed intervals. An
// append keeps the index as it is, also when it fails.
TEST_F(Vakload, TheLayerEndsInNormalModeWithItsIndexAfterALoadThatWorksOrFails) {
  const std::string t = table("vl_modes");
  const std::string whole = dir_.file("modes.vkx");
  write_812(whole, 250);
  const std::string cut = dir_.file("modes_cut.vkx");
  fs::copy_file(whole, cut);
  fs::resize_file(cut, fs::file_size(whole) - 8);  // inside the last record
  const struct {
    const char* what;
    const char* arguments;
    const std::string& file;
    int status;
    int rows;
  } cases[] = {
      {"create", "-o create", whole, 0, 250},
      {"init, the file cut in its last record", "-o init", cut, 4, 200},
      {"init", "-o init", whole, 0, 250},
      {"append, the file cut", "-o append", cut, 4, 450},
  };
  const auto check = [&](const std::string& what, int rows) {
    SCOPED_TRACE(what);
    LAYER layer{};
    ASSERT_EQ(VK_layer_get_info(c_, t.c_str(), "shape", &layer), 0);
    EXPECT_EQ(layer.layer_flags & VK_LAYER_LOAD_ONLY_MODE, 0);
    VK_layer_free_info(&layer);
    EXPECT_EQ(count("pg_indexes WHERE tablename = '" + t + "' AND indexdef ILIKE '%USING gist%'"), 1);
    EXPECT_EQ(count(t), rows);
  };
  for (const auto& c : cases) {
    const RunResult r = run(std::string(c.arguments) + " -c 100 -t " + t + " -f " + c.file);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    check(c.what, c.rows);
  }
  // A create whose load fails keeps its table with the committed intervals.
  drop(t);
  const RunResult r = run("-o create -c 100 -t " + t + " -f " + cut);
  EXPECT_EQ(r.status, 4) << r.out;
  check("create, the file cut", 200);
}

// The usage said "NONE -- No spatial index is created" while every kind
// gets the layer's GiST index on this server: --help says what each kind
// makes, and every kind, NONE among them, makes that one index.
TEST_F(Vakload, EverySpatialIndexKindMakesTheIndexTheHelpNames) {
  const RunResult help = run("--help");
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_NE(help.out.find("GiST (R-tree) index on the\n                 spatial column, NONE as well."),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("No spatial index is created"), std::string::npos) << help.out;
  // NONE is recorded as every other kind is: the help says so.
  EXPECT_EQ(help.out.find("Recorded as no index"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("NONE                   -- The same index; the layer reports \n"
                          "                                           VOREDE, as for every kind."),
            std::string::npos)
      << help.out;
  // -h is the same help and no failure either.
  const RunResult h = run("-h");
  EXPECT_EQ(h.status, 0) << h.out;
  EXPECT_NE(h.out.find("VOREDE, as for every kind."), std::string::npos) << h.out;
  const std::string file = dir_.file("kinds.vkx");
  write_812(file, 3);
  for (const char* kind : {"NONE", "RTREE", "FIXED,3", "HYBRID,3,4", "VOREDE", "10,30,90"}) {
    SCOPED_TRACE(kind);
    const std::string t = table("vl_kinds");
    const RunResult r = run("-o create -t " + t + " -g " + kind + " -f " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count("pg_indexes WHERE tablename = '" + t + "' AND indexdef ILIKE '%USING gist%'"), 1);
    EXPECT_EQ(count(t), 3);
    drop(t);
  }
}

TEST_F(Vakload, StandardInputAndGridSizes) {
  const std::string t = table("vl_stdin");
  const std::string file = dir_.file("stdin.vkx");
  write_812(file, 3);
  // Grid sizes that do not grow threefold are refused before anything is made.
  RunResult r = run("-o create -t " + t + " -g 10,20 -f " + file);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("at least 3 times larger than the previous grid size.\n"), std::string::npos) << r.out;
  // From standard input: the banner on standard output, no "Importing" line.
  r = run("-o create -t " + t + " -g 10,30,90 -f -", file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Importing VAKX from"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    3 records read.  \n    3 records stored.\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(t), 3);
}

TEST_F(Vakload, Release30FileLoadsItsLayer) {
  const std::string t = table("vl_roads");
  const std::string file = dir_.file("roads.vkx");
  {
    std::ofstream out(file, std::ios::binary);
    const xtest::Bytes bytes = xtest::hex(xtest::k302);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const RunResult r = run("-o create -l " + t + ",shape -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("    2 records read.  \n    2 records stored.\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(t), 2);
  // The file's layer asks for a shape buffer of 100 bytes, less than any
  // server takes: the new layer has the instance's own and is queried.
  LAYER layer{};
  ASSERT_EQ(VK_layer_get_info(c_, t.c_str(), "shape", &layer), 0);
  EXPECT_EQ(layer.optimal_array_size, 0);
  VK_layer_free_info(&layer);
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  VK_SQL_CONSTRUCT* construct = nullptr;
  ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
  ASSERT_EQ(VK_sql_construct_set_table(construct, 0, t.c_str()), 0);
  const char* names[] = {"ID", "SHAPE"};
  ASSERT_EQ(VK_stream_query(st, 2, names, construct), 0);
  VK_sql_construct_free(construct);
  ASSERT_EQ(VK_stream_execute(st), 0);
  int32_t id = 0;
  COMPRESSED_FEATURE shape{};
  int16_t ind[2] = {};
  ASSERT_EQ(VK_stream_bind_output_column(st, 1, &id, &ind[0]), 0);
  ASSERT_EQ(VK_stream_bind_output_column(st, 2, &shape, &ind[1]), 0);
  std::map<int32_t, int32_t> points;
  int rc = 0;
  while ((rc = VK_stream_fetch(st)) == 0) points[id] = ind[1] == 2 ? shape.shape.num_points : -1;
  EXPECT_EQ(rc, -4);  // the end of the rows, no refusal
  EXPECT_EQ(points, (std::map<int32_t, int32_t>{{42, 2}, {43, -1}}));
  VKS_comp_feature_free(&shape);
  VK_stream_free(st);
}

// A release 2.1.1 file: a point, a line, a polygon with a blob in two
// segments, and a feature without points whose values are all NULL.
xtest21::File file21() {
  xtest21::File f = xtest21::fixture_file();
  std::strcpy(f.layer.description, "Roads,shape:main");
  using xtest21::Value;
  const std::string hello = "hello blob";
  xtest21::Record point;
  point.type = VKX21_POINT;
  point.points = {{1500, 1500}};
  point.values = {Value::of_text("Main Street"),
                  Value::of(2),
                  Value::of(41),
                  Value::of_real(0.5),
                  Value::of_real(12.25),
                  Value::of_date(xtest21::date(1999, 6, 1, 12, 30, 0, 2, 151)),
                  Value::of_blob(xtest::Bytes(hello.begin(), hello.end()))};
  xtest21::Record line;
  line.type = VKX21_LINE_STRING;
  line.points = {{1000, 1000}, {2000, 1500}, {3000, 1000}};
  line.values = {Value::none(),     Value::of(3),  Value::of(42), Value::of_real(1),
                 Value::of_real(7), Value::none(), Value::none()};
  f.records = {point, line, f.records[2], f.records[1]};
  return f;
}

TEST_F(Vakload, Release21FileLoadsWithCreateAndReadsBackEqual) {
  const std::string t = table("vl_roads21");
  const std::string file = dir_.file("roads21.vkx");
  const xtest21::File f = file21();
  f.write(file);
  // The shapes as the 2.1 reader and the shape library make them.
  std::vector<std::vector<POINT>> shapes;
  {
    xtest21::Reader reader(file);
    ASSERT_EQ(reader.status, 0);
    ASSERT_EQ(reader.header_and_buffers(), 0);
    COMP_FEATURE21* feature = nullptr;
    while (reader.record(&feature) == 0) {
      FgShape* shape = nullptr;
      if (feature->point_count > 0) {
        ASSERT_EQ(VKX21_feature_to_shape(feature, &shape), 0);
      }
      shapes.emplace_back(shape != nullptr
                              ? std::vector<POINT>(shape->points, shape->points + shape->num_points)
                              : std::vector<POINT>{});
      if (shape != nullptr) FgShapeFree(shape);
      VKX21_free_blobs(reader.h->columns->count, reader.h->columns->columns);
    }
    ASSERT_EQ(shapes.size(), 4u);
  }
  RunResult r = run("-o create -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Importing spatial column \"shape\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    4 records read.  \n    4 records stored.\n"), std::string::npos) << r.out;

  const auto read_back = [&] {
    VK_STREAM* st = nullptr;
    ASSERT_EQ(VK_stream_create(c_, &st), 0);
    VK_SQL_CONSTRUCT* construct = nullptr;
    ASSERT_EQ(VK_sql_construct_alloc(1, &construct), 0);
    ASSERT_EQ(VK_sql_construct_set_table(construct, 0, t.c_str()), 0);
    const char* names[] = {"NAME", "LANES", "ID", "RATIO", "LENGTH", "BUILT", "PHOTO", "SHAPE"};
    ASSERT_EQ(VK_stream_query(st, 8, names, construct), 0);
    VK_sql_construct_free(construct);
    ASSERT_EQ(VK_stream_execute(st), 0);
    char name[21] = "";
    int16_t lanes = 0;
    int32_t id = 0;
    double ratio = 0;  // a file's FLOAT is made a DOUBLE column
    double length = 0;
    VK_DATE built{};
    BLOB_DATA photo{0, nullptr};
    COMPRESSED_FEATURE shape{};
    int16_t ind[8] = {};
    void* values[8] = {name, &lanes, &id, &ratio, &length, &built, &photo, &shape};
    for (int16_t i = 0; i < 8; ++i) ASSERT_EQ(VK_stream_bind_output_column(st, i + 1, values[i], &ind[i]), 0);
    std::map<int32_t, bool> seen;
    while (VK_stream_fetch(st) == 0) {
      // ID tells the records apart; the last record has none.
      const size_t at = ind[2] == 1 ? 3 : static_cast<size_t>(id - 41);
      ASSERT_LT(at, f.records.size());
      SCOPED_TRACE("record " + std::to_string(at));
      seen[static_cast<int32_t>(at)] = true;
      const std::vector<xtest21::Value>& want = f.records[at].values;
      for (size_t c = 0; c < 7; ++c) EXPECT_EQ(ind[c], want[c].null ? 1 : 2) << c;
      if (!want[0].null) {
        EXPECT_EQ(std::string(name), want[0].text);
      }
      if (!want[1].null) {
        EXPECT_EQ(lanes, want[1].whole);
      }
      if (!want[3].null) {
        EXPECT_EQ(ratio, static_cast<double>(static_cast<float>(want[3].real)));
      }
      if (!want[4].null) {
        EXPECT_DOUBLE_EQ(length, want[4].real);
      }
      if (!want[5].null) {
        EXPECT_EQ(built.tm_year, want[5].date.tm_year);
        EXPECT_EQ(built.tm_mon, want[5].date.tm_mon);
        EXPECT_EQ(built.tm_mday, want[5].date.tm_mday);
        EXPECT_EQ(built.tm_hour, want[5].date.tm_hour);
        EXPECT_EQ(built.tm_min, want[5].date.tm_min);
      }
      if (!want[6].null) {
        const auto* bytes = static_cast<const unsigned char*>(static_cast<const void*>(photo.data));
        // A fetch hands over the whole blob, however long.
        ASSERT_EQ(static_cast<size_t>(photo.size), want[6].blob.size());
        EXPECT_TRUE(std::equal(bytes, bytes + photo.size, want[6].blob.begin()));
      }
      const std::vector<POINT>& points = shapes[at];
      if (points.empty()) {
        EXPECT_EQ(ind[7], 1);
        continue;
      }
      ASSERT_EQ(ind[7], 2);
      ASSERT_EQ(shape.shape.num_points, static_cast<int32_t>(points.size()));
      for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_EQ(shape.shape.points[k].x, points[k].x) << k;
        EXPECT_EQ(shape.shape.points[k].y, points[k].y) << k;
      }
    }
    EXPECT_EQ(seen.size(), f.records.size());
    std::free(photo.data);
    VKS_comp_feature_free(&shape);
    VK_stream_free(st);
  };
  read_back();
  // The blob of 70,000 bytes sent in two segments is whole in the table.
  const auto big_blob_rows = [&] {
    return count(t +
                 " WHERE photo = (SELECT string_agg(chr(97 + i % 26), '' ORDER BY i) FROM "
                 "generate_series(0, 69999) i)::bytea");
  };
  EXPECT_EQ(big_blob_rows(), 1);

  // init reloads it, append adds it once more.
  r = run("-o init -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(t), 4);
  read_back();
  EXPECT_EQ(big_blob_rows(), 1);
  r = run("-o append -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(t), 8);
}

TEST_F(Vakload, MissingFileAndCommandLine) {
  RunResult r = run("-o append -t vl_nothing -f " + dir_.file("absent"));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("does not exist."), std::string::npos) << r.out;
  r = run("-o update -K id -t vl_nothing -f " + dir_.file("absent"));
  EXPECT_NE(r.status, 0) << r.out;
}

// Column names of 31 bytes, ASCII and two-byte, load whole; a table whose
// column (added in psql) has a name longer than the column record holds is
// refused by vakload with a message naming the column and the limit.
TEST_F(Vakload, LongColumnNamesLoadWholeOrAreRefusedByName) {
  const std::string t = table("vl_names");
  std::string two_byte;
  for (int i = 0; i < 15; ++i) two_byte += "\xc3\xa9";
  two_byte += "x";
  const std::vector<std::string> names = {std::string(31, 'a'), two_byte};
  const std::string file = dir_.file("names.vkx");
  {
    xtest::Writer w(file, 0, xtest::hex(kHeader812));
    FgCoordRef* cr = make_coordref();
    LAYER layer{};
    layer.layer_id = 1;
    layer.grid_size_1 = 100.0;
    layer.extent = VK_ENVELOPE{0.0, 0.0, 400.0, 400.0};
    layer.layer_flags = kLayerFlags;
    std::strcpy(layer.table_name, "src");
    std::strcpy(layer.table_owner, "vak");
    std::strcpy(layer.spatial_column, "shape");
    layer.privileges = 30;
    layer.minimum_id = 1;
    std::vector<COLUMN_DEF> defs = {
        xtest::def("OBJECTID", VK_INTEGER, 10, 0, 0, 2), xtest::def(names[0].c_str(), VK_STRING, 20, 0, 1, 3),
        xtest::def(names[1].c_str(), VK_STRING, 20, 0, 1, 3), xtest::def("SHAPE", VK_SHAPE, 0, 0, 1, 3)};
    int16_t count = static_cast<int16_t>(defs.size());
    EXPECT_EQ(VKX_write_tag(w.v, 16), 0);
    EXPECT_EQ(VKXVOL_coordref(w.v, cr), 1);
    EXPECT_EQ(VKX_write_tag(w.v, 256), 0);
    EXPECT_EQ(VKXVOL_layer(w.v, &layer), 1);
    EXPECT_EQ(VKX_write_tag(w.v, 1), 0);
    EXPECT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
    EXPECT_EQ(VKX_write_tag(w.v, 65536), 0);
    COMPRESSED_FEATURE feature{};
    EXPECT_EQ(FgsShapeInit(cr, &feature.shape), 0);
    FgShape* shape = nullptr;
    EXPECT_EQ(FgShapeCreate(cr, &shape), 0);
    EXPECT_EQ(make_shape(0, shape), 0);
    EXPECT_EQ(FgsShapeMemcpy(&feature.shape, shape), 0);
    FgShapeFree(shape);
    feature.shape.fid = 1;
    EXPECT_EQ(VK_shape_prepare_for_insert(&feature, kLayerFlags), 0);
    int32_t oid = 1;
    char first[21] = "first", second[21] = "\xc3\xa9t\xc3\xa9";
    void* values[4] = {&oid, first, second, nullptr};
    int16_t ind[4] = {2, 2, 2, 2};
    EXPECT_EQ(VKX_write_record(w.v, count, defs.data(), ind, values, &feature, nullptr), 0);
    VKS_comp_feature_free(&feature);
    FgCoordRefFree(feature.shape.coordref);
    FgCoordRefFree(cr);
    EXPECT_EQ(w.finish(), 0);
  }
  RunResult r = run("-o create -t " + t + " -f " + file);
  ASSERT_EQ(r.status, 0) << r.out;
  int16_t described_count = 0;
  COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(VK_table_describe(c_, t.c_str(), &described_count, &defs), 0);
  std::vector<std::string> described;
  for (int16_t i = 0; i < described_count; ++i) described.emplace_back(defs[i].name);
  VK_table_free_descriptions(defs);
  EXPECT_NE(std::find(described.begin(), described.end(), names[0]), described.end());
  EXPECT_NE(std::find(described.begin(), described.end(), names[1]), described.end());

  const std::string longer = std::string(31, 'a') + "_and_more_";  // 41 bytes
  VK_STREAM* st = nullptr;
  ASSERT_EQ(VK_stream_create(c_, &st), 0);
  ASSERT_EQ(VK_stream_prepare_sql(st, ("ALTER TABLE " + t + " ADD COLUMN " + longer + " integer").c_str()),
            0);
  ASSERT_EQ(VK_stream_execute(st), 0);
  VK_stream_free(st);
  r = run("-o append -t " + t + " -f " + file);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"" + longer +
                       "\" has a name of 41 bytes; a column description holds names of at "
                       "most 31 bytes"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count(t), 1);
}

}  // namespace
