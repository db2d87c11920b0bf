// Adapter libraries bound to streams of a real worker: library names, a
// missing entry point, failures of SSA_init, rows from the adapter with
// shapes, rows into the adapter written through its own connection, a
// filter over a query, reuse of library and thread, Shutdown on the
// adapter's channel, and the read-only mode inherited by the adapter.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/coordref.h"
#include "protocol/channel_records.h"
#include "protocol/compressed_feature.h"
#include "protocol/coordref_transmission.h"
#include "protocol/row_records.h"
#include "protocol/stream_buffer.h"
#include "testing/pg.h"
#include "testing/worker_harness.h"

namespace {

namespace wt = vak::worker_test;
namespace fs = std::filesystem;

const std::string kTag = std::to_string(::getpid());

// One input value of StreamInvokeSsa. A shape input is a line (a point for
// one point) in coordinate system `cs` (0 none, else an id; -1 a text that
// names no system) with `units`; `go` other than 0 calls it off.
struct Input {
  int32_t type;
  std::string text;
  int32_t number = 0;
  std::vector<POINT> points = {};
  int32_t cs = 0;
  double units = 1;
  int32_t go = 0;
};
Input text(const std::string& t) { return {5, t, 0}; }
Input integer(int32_t v) { return {2, "", v}; }
Input shape(std::vector<POINT> points, int32_t cs, double units, int32_t go = 0) {
  return {8, "", 0, std::move(points), cs, units, go};
}

// A line of n points along x, 3 units apart.
std::vector<POINT> line(int32_t n, int32_t x0) {
  std::vector<POINT> p;
  for (int32_t i = 0; i < n; ++i) p.push_back(POINT{x0 + 3 * i, 7 + (i % 2)});
  return p;
}

// The shape input in its compressed form and its coordinate reference.
struct ShapeInput {
  COMPRESSED_FEATURE f{};
  vak::geometry::CoordRefPtr ref = vak::geometry::makeCoordRef();
  explicit ShapeInput(const Input& in) {
    EXPECT_EQ(FgsShapeInit(nullptr, &f.shape), 0);
    const auto n = static_cast<int32_t>(in.points.size());
    EXPECT_EQ(VKS_comp_feature_alloc(&f, n, 0, 1), 0);
    std::copy(in.points.begin(), in.points.end(), f.shape.points);
    f.shape.num_points = n;
    f.shape.entity = n == 1 ? 1 : 2;
    EXPECT_EQ(VKS_feature_compress(&f, 0), 0);
    if (in.cs > 0) {
      EXPECT_EQ(FgCoordRefSetById(ref.get(), in.cs), 0);
    }
    EXPECT_EQ(FgCoordRefSetXY(ref.get(), -400, -400, in.units), 0);
    EXPECT_EQ(VKS_prepare_coordsys_for_transmission(ref.get()), 0);
    if (in.cs < 0) {
      EXPECT_EQ(FgsCoordRefSetDescriptionText(ref.get(), "no such system"), 0);
    }
  }
  ~ShapeInput() {
    VKS_comp_feature_free(&f);
    FgCoordRefFree(f.shape.coordref);
  }
};

class WorkerSsa : public ::testing::Test {
 protected:
  void SetUp() override {
    VAK_REQUIRE_DATABASE();
    ASSERT_EQ(wt::instance_status(), "");
    // The test adapters go into the home's ssa folder.
    const fs::path ssa = fs::path(wt::home()) / "ssa";
    fs::create_directories(ssa);
    for (const char* lib : {"filter.so", "nofetch.so"}) {
      fs::copy_file(fs::path(VAK_TEST_SSA_DIR) / lib, ssa / lib, fs::copy_options::overwrite_existing);
    }
  }

  void start(int16_t read_only = 0, int32_t channel_kind = 0) {
    wt::StartOptions o;
    o.read_only = read_only;
    o.channel_kind = channel_kind;
    encoding_ = channel_kind;
    w_ = wt::start(o);
    ASSERT_TRUE(w_ && w_->answered() && w_->reply().status == 0 && w_->ready());
    ch_ = w_->channel();
  }

  void TearDown() override {
    for (COLUMN_DEF* d : defs_) std::free(d);
  }

  int32_t read_long() {
    int32_t v = -12345;
    EXPECT_EQ(CH_read_long(ch_, &v), 0);
    return v;
  }
  void begin(int32_t code, int32_t stream) {
    EXPECT_EQ(CH_write_long(ch_, code), 0);
    EXPECT_EQ(CH_write_long(ch_, stream), 0);
  }
  int32_t finish() {
    EXPECT_EQ(CH_flush(ch_), 0);
    return read_long();
  }

  int32_t create_stream() {
    EXPECT_EQ(CH_write_long(ch_, 44), 0);
    const int32_t id = finish();
    for (int i = 0; id > 0 && i < 4; ++i) read_long();
    return id;
  }

  // StreamInvokeSsa: the return code; on 0 the columns.
  int32_t invoke(int32_t stream, int16_t direction, const std::vector<Input>& inputs, const std::string& name,
                 std::vector<COLUMN_DEF>* columns = nullptr) {
    begin(126, stream);
    EXPECT_EQ(CH_write_short(ch_, direction), 0);
    EXPECT_EQ(CH_write_short(ch_, static_cast<int16_t>(inputs.size())), 0);
    std::vector<INPUT_DESC> descs;
    for (const Input& in : inputs)
      descs.push_back({in.type, in.type == 5 ? static_cast<int32_t>(in.text.size()) : 4});
    EXPECT_EQ(CH_write_input_desc(ch_, static_cast<int16_t>(descs.size()), descs.data()), 0);
    std::vector<std::unique_ptr<ShapeInput>> shapes;
    for (const Input& in : inputs) {
      if (in.type == 5) {
        EXPECT_EQ(CH_write_dynamic_string(ch_, in.text.c_str()), 0);
      } else if (in.type == 8) {
        // Go-ahead, the worker's ready answer, then the shape.
        EXPECT_EQ(CH_write_long(ch_, in.go), 0);
        if (in.go != 0) {
          EXPECT_EQ(CH_flush(ch_), 0);
          return in.go;
        }
        const int32_t ready = finish();
        if (ready != 0) return ready;
        shapes.push_back(std::make_unique<ShapeInput>(in));
        EXPECT_EQ(CH_write_compressed_feature(ch_, &shapes.back()->f), 0);
      } else {
        EXPECT_EQ(CH_write_long(ch_, in.number), 0);
      }
    }
    EXPECT_EQ(CH_write_string(ch_, name.c_str()), 0);
    // Each shape's reference is answered; a failure comes again as the code.
    for (const auto& sh : shapes) {
      EXPECT_EQ(CH_write_coordref(ch_, sh->ref.get()), 0);
      const int32_t answered = finish();
      if (answered != 0) {
        EXPECT_EQ(read_long(), answered);
        return answered;
      }
    }
    const int32_t rc = finish();
    if (rc != 0) return rc;
    int16_t n = 0;
    COLUMN_DEF* d = nullptr;
    EXPECT_EQ(CH_read_column_def(ch_, &n, &d), 0);
    defs_.push_back(d);
    if (columns != nullptr) columns->assign(d, d + n);
    auto ref = vak::geometry::makeCoordRef();
    EXPECT_EQ(CH_read_coordref(ch_, ref.get()), 0);
    return 0;
  }

  int32_t set_filter(int32_t stream, const std::string& name, const std::string& filter) {
    begin(127, stream);
    EXPECT_EQ(CH_write_string(ch_, name.c_str()), 0);
    EXPECT_EQ(CH_write_dynamic_string(ch_, filter.c_str()), 0);
    return finish();
  }

  // PrepareSql: the return code (the columns read and dropped).
  int32_t prepare(int32_t stream, const std::string& sql) {
    begin(49, stream);
    EXPECT_EQ(CH_write_string(ch_, sql.c_str()), 0);
    const int32_t rc = finish();
    if (rc == 0) {
      int16_t n = 0;
      COLUMN_DEF* d = nullptr;
      EXPECT_EQ(CH_read_column_def(ch_, &n, &d), 0);
      std::free(d);
    }
    return rc;
  }

  // GetStreamError: code, DBMS code, message, text.
  struct Error {
    int32_t code = 0, native = 0;
    std::string message, text;
  };
  Error stream_error(int32_t stream) {
    begin(2, stream);
    Error e;
    e.code = finish();
    if (e.code != 0) {
      e.native = read_long();
      char m[512] = {}, t[4096] = {};
      EXPECT_EQ(CH_read_string(ch_, m, sizeof m), 0);
      EXPECT_EQ(CH_read_string(ch_, t, sizeof t), 0);
      e.message = m;
      e.text = t;
    }
    return e;
  }

  // NextBuffer until the last one: the rows as (n, label, shape's first x),
  // with the reference values an adapter's rows carry: the row's flags,
  // and the coordinate system id and units the client holds at that row.
  struct Row {
    int32_t n;
    std::string label;
    int32_t x;
    int32_t flags = 0;
    int32_t cs = 0;
    double units = 0;
    bool out_of_band = false;
  };
  std::vector<Row> fetch_all(int32_t stream, std::vector<COLUMN_DEF>& columns, int32_t* status = nullptr,
                             int* buffers = nullptr) {
    std::vector<Row> got;
    STREAM_BUFFER* sb = nullptr;
    EXPECT_EQ(SB_init(SB_READ_BUFFER, 4096, 65536, 512, encoding_, &sb), 0);
    ROW_POINTERS row{};
    row.column_count = static_cast<int16_t>(columns.size());
    row.columns = columns.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    auto ref = vak::geometry::makeCoordRef();
    auto take = [&](int32_t flags, bool oob) {
      Row r{*static_cast<int32_t*>(row.value_buffers[0]), "", -1, flags};
      r.out_of_band = oob;
      if (columns.size() > 1) r.label = static_cast<char*>(row.value_buffers[1]);
      if (columns.size() > 2 && row.indicators[2] == VK_IND_VALUE) {
        auto* f = static_cast<COMPRESSED_FEATURE*>(row.value_buffers[2]);
        if (VKS_feature_uncompress(1, f) == 0 && f->shape.num_points > 0) r.x = f->shape.points[0].x;
      }
      double fx = 0, fy = 0;
      FgCoordRefGetId(ref.get(), &r.cs);
      FgCoordRefGetXY(ref.get(), &fx, &fy, &r.units);
      got.push_back(r);
    };
    for (int guard = 0; guard < 1000; ++guard) {
      begin(52, stream);
      EXPECT_EQ(CH_flush(ch_), 0);
      const int rc = SB_receive_buffer(ch_, sb);
      if (rc != 0) {
        if (status != nullptr) *status = rc;
        break;
      }
      if (buffers != nullptr) ++*buffers;
      if (SB_is_out_of_band(sb) == 1) {
        int32_t flags = 0;
        EXPECT_EQ(VKS_read_out_of_band_coordref(ch_, &row, &flags, ref.get()), 0);
        EXPECT_EQ(VKS_read_out_of_band_row(ch_, &row, 1), 0);
        take(flags, true);
        continue;
      }
      for (;;) {
        int32_t flags = 0;
        EXPECT_EQ(SB_get_coordref(sb, &row, &flags, ref.get()), 0);
        if (SB_get_row(sb, &row) != 0) break;
        take(flags, false);
      }
      if (SB_is_last(sb) == 1) break;
    }
    VKS_free_row_pointers(&row);
    SB_free(sb);
    return got;
  }

  // SetStreamSpec of the first three values (buffer sizes and row count).
  int32_t stream_spec(int32_t min_size, int32_t max_size, int32_t min_rows) {
    EXPECT_EQ(CH_write_long(ch_, 47), 0);
    const int32_t v[10] = {min_size, max_size, min_rows};
    for (int32_t x : v) EXPECT_EQ(CH_write_long(ch_, x), 0);
    return finish();
  }

  // SsaExecute of direction 2: one out-of-band row (n, label).
  int32_t send_row(int32_t stream, std::vector<COLUMN_DEF>& columns, int32_t n, const std::string& label) {
    begin(128, stream);
    ROW_POINTERS row{};
    row.column_count = static_cast<int16_t>(columns.size());
    row.columns = columns.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    *static_cast<int32_t*>(row.value_buffers[0]) = n;
    row.indicators[0] = VK_IND_VALUE;
    std::snprintf(static_cast<char*>(row.value_buffers[1]), 41, "%s", label.c_str());
    row.indicators[1] = VK_IND_VALUE;
    EXPECT_EQ(VKS_write_out_of_band_row(ch_, &row), 0);
    VKS_free_row_pointers(&row);
    return finish();
  }

  // SsaExecute (128) or FlushBufferedWrites (68) of buffered rows (n,
  // label): the pending code; the buffer goes only after a 0.
  int32_t send_buffer(int32_t code, int32_t stream, std::vector<COLUMN_DEF>& columns,
                      const std::vector<std::pair<int32_t, std::string>>& rows,
                      int32_t* final_code = nullptr) {
    STREAM_BUFFER* sb = nullptr;
    EXPECT_EQ(SB_init(SB_WRITE_BUFFER, 4096, 65536, 512, 0, &sb), 0);
    ROW_POINTERS row{};
    row.column_count = static_cast<int16_t>(columns.size());
    row.columns = columns.data();
    EXPECT_EQ(VKS_allocate_row_pointers(&row, 0), 0);
    for (const auto& [n, label] : rows) {
      *static_cast<int32_t*>(row.value_buffers[0]) = n;
      row.indicators[0] = VK_IND_VALUE;
      std::snprintf(static_cast<char*>(row.value_buffers[1]), 41, "%s", label.c_str());
      row.indicators[1] = VK_IND_VALUE;
      EXPECT_EQ(SB_put_row(&row, 1, sb), 0);
    }
    begin(code, stream);
    const int32_t pending = finish();
    if (pending == 0) {
      if (code == 68) SB_set_last_buffer(sb);
      EXPECT_EQ(SB_send_buffer(ch_, sb), 0);
      EXPECT_EQ(CH_flush(ch_), 0);
    }
    if (code == 68 && final_code != nullptr) *final_code = read_long();
    VKS_free_row_pointers(&row);
    SB_free(sb);
    return pending;
  }

  // The sum of n over the table's rows whose label is LIKE `pattern`.
  int32_t sum_of(int32_t stream, const std::string& table, const std::string& pattern) {
    std::vector<COLUMN_DEF> one(1);
    one[0].type = VK_INTEGER;
    EXPECT_EQ(prepare(stream, "SELECT sum(n)::integer FROM " + table + " WHERE label LIKE '" + pattern + "'"),
              0);
    begin(50, stream);
    EXPECT_EQ(finish(), 0);
    const std::vector<Row> rows = fetch_all(stream, one);
    return rows.size() == 1 ? rows[0].n : -1;
  }

  // A table every user may read and write, made by the superuser.
  std::string make_sink(int32_t, const std::string& suffix) {
    const std::string table = "public.ssa_sink_" + suffix + kTag;
    const auto facts = vak::testing::pg_facts();
    vak::testing::OdbcSession su;
    EXPECT_TRUE(su.connect(vak::testing::odbc_connection_string(
        *facts, facts->superuser, vak::testing::pg_password(*facts, facts->superuser), wt::database())));
    su.exec("DROP TABLE IF EXISTS " + table);
    EXPECT_TRUE(su.exec("CREATE TABLE " + table + " (n integer, label varchar(40))")) << su.error();
    EXPECT_TRUE(su.exec("GRANT ALL ON " + table + " TO PUBLIC")) << su.error();
    return table;
  }

  std::unique_ptr<wt::Worker> w_;
  CHANL_IO* ch_ = nullptr;
  int32_t encoding_ = 0;
  std::vector<COLUMN_DEF*> defs_;
};

TEST_F(WorkerSsa, OnlyBareNamesInsideTheSsaFolderAreLoaded) {
  start();
  const int32_t s = create_stream();
  // A copy of the adapter outside the ssa folder, reachable by a path.
  const fs::path outside = fs::temp_directory_path() / ("ssa_outside_" + kTag + ".so");
  fs::copy_file(fs::path(VAK_TEST_SSA_DIR) / "filter.so", outside, fs::copy_options::overwrite_existing);
  struct Case {
    std::string name;
    int32_t rc;
  };
  const std::vector<Case> cases{
      {"filter", 0},
      {"filter.so", 0},
      {"../ssa/filter", -183},
      {"/tmp/x", -183},
      {outside.string(), -183},
      {outside.stem().string(), -183},  // a bare name that is not in the folder
      {"a.b", -183},
      {".so", -183},
      {"", -183},
      {"filter.so.so", -183},
      {"fil ter", -183},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invoke(s, 1, {text("rows"), integer(2)}, c.name), c.rc) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(stream_error(s).code, -183) << c.name;
    }
  }
  fs::remove(outside);
  // The worker still serves its client.
  EXPECT_EQ(create_stream(), s + 1);
}

TEST_F(WorkerSsa, MissingEntryPointAndFailingInit) {
  start();
  const int32_t s = create_stream();
  EXPECT_EQ(invoke(s, 1, {text("rows"), integer(1)}, "nofetch"), -183);
  // SSA_init's own code and text come back through GetStreamError.
  EXPECT_EQ(invoke(s, 1, {text("fail_init")}, "filter"), -188);
  const Error e = stream_error(s);
  EXPECT_EQ(e.code, -188);
  EXPECT_EQ(e.native, 5);
  EXPECT_NE(e.message.find("SSA_init"), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("filter.so"), std::string::npos) << e.message;
  EXPECT_EQ(e.text, "the adapter refuses to start");
  // The library was unloaded: a good invocation loads it again.
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(invoke(s, 1, {text("rows"), integer(1)}, "filter", &cols), 0);
  EXPECT_EQ(cols.size(), 3u);
}

TEST_F(WorkerSsa, AdapterRowsWithShapesAndReuse) {
  start();
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(invoke(s, 1, {text("rows"), integer(3)}, "filter", &cols), 0);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_STREQ(cols[0].name, "n");
  EXPECT_EQ(cols[1].type, VK_STRING);
  EXPECT_EQ(cols[2].type, VK_SHAPE);
  begin(128, s);
  ASSERT_EQ(finish(), 0);
  std::vector<Row> rows = fetch_all(s, cols);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].n, i + 1);
    EXPECT_EQ(rows[i].x, 1000 * (i + 1));
  }
  const std::string first = rows[0].label;
  // Closed and invoked again: the same loaded library and connection.
  begin(46, s);
  EXPECT_EQ(CH_write_long(ch_, 0), 0);
  ASSERT_EQ(finish(), 0);
  ASSERT_EQ(invoke(s, 1, {text("rows"), integer(1)}, "filter", &cols), 0);
  begin(128, s);
  ASSERT_EQ(finish(), 0);
  rows = fetch_all(s, cols);
  ASSERT_EQ(rows.size(), 1u);
  const int inits = std::atoi(first.substr(first.find('=') + 1).c_str());
  EXPECT_EQ(rows[0].label, "inits=" + std::to_string(inits + 1) + " same");
  // The adapter's own query runs through its connection inside SSA_init.
  const std::string table = make_sink(create_stream(), "count");
  const int32_t other = create_stream();
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(prepare(other, "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'x')"), 0);
    begin(50, other);
    ASSERT_EQ(finish(), 0);
  }
  std::vector<COLUMN_DEF> one;
  ASSERT_EQ(invoke(s, 1, {text("count"), text(table)}, "filter", &one), 0);
  begin(128, s);
  ASSERT_EQ(finish(), 0);
  rows = fetch_all(s, one);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].n, 4);
  // Deleting the stream unloads the adapter and ends its thread.
  begin(45, s);
  EXPECT_EQ(finish(), 0);
  EXPECT_GT(create_stream(), 0);
}

TEST_F(WorkerSsa, FilterDropsRowsWithoutDescribing) {
  start();
  const int32_t s = create_stream();
  ASSERT_EQ(prepare(s, "SELECT g::integer AS n FROM generate_series(1, 9) g"), 0);
  ASSERT_EQ(set_filter(s, "filter", "drop_odd"), 0);
  begin(50, s);
  ASSERT_EQ(finish(), 0);
  std::vector<COLUMN_DEF> one(1);
  one[0].type = VK_INTEGER;
  std::vector<int32_t> got;
  for (const Row& r : fetch_all(s, one)) got.push_back(r.n);
  EXPECT_EQ(got, (std::vector<int32_t>{2, 4, 6, 8}));
  // A filter needs a query; an unknown filter fails in SSA_init.
  const int32_t bare = create_stream();
  EXPECT_EQ(set_filter(bare, "filter", "drop_odd"), -260);
  ASSERT_EQ(prepare(s, "SELECT g::integer AS n FROM generate_series(1, 3) g"), 0);
  EXPECT_EQ(set_filter(s, "filter", "keep_all"), -188);
  EXPECT_EQ(stream_error(s).native, 3);
}

TEST_F(WorkerSsa, ClientRowsGoThroughTheAdaptersConnection) {
  start();
  const int32_t admin = create_stream();
  const std::string table = make_sink(admin, "rw");
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(invoke(s, 2, {text("consume"), text(table)}, "filter", &cols), 0);
  ASSERT_EQ(cols.size(), 2u);
  for (int32_t i = 1; i <= 5; ++i) EXPECT_EQ(send_row(s, cols, i * 10, "r" + std::to_string(i)), 0);
  // Buffered: a buffer per SsaExecute, the last one with FlushBufferedWrites.
  begin(67, s);
  EXPECT_EQ(CH_write_long(ch_, 1), 0);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(send_buffer(128, s, cols, {{1, "b1"}, {2, "b2"}, {3, "b3"}}), 0);
  int32_t final_code = -1;
  EXPECT_EQ(send_buffer(68, s, cols, {{4, "b4"}}, &final_code), 0);
  EXPECT_EQ(final_code, 0);
  EXPECT_EQ(sum_of(admin, table, "r%"), 150);
  EXPECT_EQ(sum_of(admin, table, "b%"), 10);

  // A failing SSA_exec inside a buffer becomes the pending code: the next
  // SsaExecute answers it and the client sends no buffer.
  const int32_t broken = create_stream();
  ASSERT_EQ(invoke(broken, 2, {text("consume"), text("public.ssa_missing_" + kTag)}, "filter", &cols), 0);
  begin(67, broken);
  EXPECT_EQ(CH_write_long(ch_, 1), 0);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(send_buffer(128, broken, cols, {{1, "x"}, {2, "y"}}), 0);
  EXPECT_EQ(send_buffer(128, broken, cols, {{3, "z"}}), -188);
  EXPECT_EQ(stream_error(broken).native, 9);
}

TEST_F(WorkerSsa, ReadOnlyWorkerRefusesTheAdaptersWrites) {
  start(1);
  const std::string table = make_sink(0, "ro");
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(invoke(s, 2, {text("consume"), text(table)}, "filter", &cols), 0);
  EXPECT_EQ(send_row(s, cols, 1, "no"), -188);
  const Error e = stream_error(s);
  EXPECT_EQ(e.native, 9);
  // The adapter's InsertTable got the instance's read-only code.
  EXPECT_NE(e.message.find("failed: -302"), std::string::npos) << e.message;
  const int32_t reader = create_stream();
  ASSERT_EQ(prepare(reader, "SELECT count(*)::integer FROM " + table), 0);
  begin(50, reader);
  ASSERT_EQ(finish(), 0);
  std::vector<COLUMN_DEF> one(1);
  one[0].type = VK_INTEGER;
  const std::vector<Row> rows = fetch_all(reader, one);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].n, 0);
}

TEST_F(WorkerSsa, ShutdownOnTheAdaptersChannelEndsOnlyItsThread) {
  start();
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(invoke(s, 1, {text("end_thread")}, "filter", &cols), 0);
  // The worker still serves its client, and the next invocation gets a new
  // connection and thread whose queries work.
  const int32_t admin = create_stream();
  ASSERT_GT(admin, 0);
  const std::string table = make_sink(admin, "end");
  std::vector<COLUMN_DEF> one;
  ASSERT_EQ(invoke(s, 1, {text("count"), text(table)}, "filter", &one), 0);
  begin(128, s);
  ASSERT_EQ(finish(), 0);
  const std::vector<Row> rows = fetch_all(s, one);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].n, 0);
  EXPECT_FALSE(w_->wait_exit(0).has_value());
}

// The same cases over native and XDR channels.
class WorkerSsaEncodings : public WorkerSsa, public ::testing::WithParamInterface<int32_t> {};

TEST_P(WorkerSsaEncodings, RowsCarryTheirCoordinateReferenceWhenItChanges) {
  start(0, GetParam());
  // Small buffers: the rows span many, and a row that does not fit goes
  // into the next buffer together with its reference.
  ASSERT_EQ(stream_spec(200, 4000, 2), 0);
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  ASSERT_EQ(invoke(s, 1, {text("rows"), integer(300), integer(150)}, "filter", &cols), 0);
  begin(128, s);
  ASSERT_EQ(finish(), 0);
  int buffers = 0;
  const std::vector<Row> rows = fetch_all(s, cols, nullptr, &buffers);
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_GT(buffers, 2);
  for (int32_t i = 0; i < 300; ++i) {
    const Row& r = rows[static_cast<size_t>(i)];
    const int32_t n = i + 1;
    EXPECT_EQ(r.n, n);
    EXPECT_EQ(r.x, 1000 * n);
    // Only the row whose reference differs from the row before carries it.
    EXPECT_EQ((r.flags & VK_FEATURE_COORDREF_CHANGED) != 0, n == 150) << n;
    EXPECT_EQ(r.cs, n >= 150 ? 4326 : 0) << n;
    EXPECT_EQ(r.units, n >= 150 ? 1000.0 : 1.0) << n;
  }
}

TEST_P(WorkerSsaEncodings, ShapeInputsReachTheAdapterWithTheirCoordinateSystem) {
  start(0, GetParam());
  ASSERT_EQ(stream_spec(200, 4000, 2), 0);
  const int32_t s = create_stream();
  std::vector<COLUMN_DEF> cols;
  struct Case {
    Input in;
    std::string label;
    bool out_of_band;
  };
  // The adapter gives the shape back in the input's reference: a long line
  // does not fit a buffer and comes out of band with its reference.
  const std::vector<Case> cases{
      {shape(line(3000, 50), 4326, 1000), "x=50 id=4326 units=1000", true},
      {shape(line(1, 9), 0, 10), "x=9 id=0 units=10", false},
      {shape(line(40, 5), 4269, 100), "x=5 id=4269 units=100", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(invoke(s, 1, {text("shape"), c.in}, "filter", &cols), 0) << c.label;
    begin(128, s);
    ASSERT_EQ(finish(), 0);
    const std::vector<Row> rows = fetch_all(s, cols);
    ASSERT_EQ(rows.size(), 1u) << c.label;
    const Row& r = rows[0];
    EXPECT_EQ(r.n, static_cast<int32_t>(c.in.points.size()));
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.x, c.in.points[0].x);
    EXPECT_EQ(r.out_of_band, c.out_of_band) << c.label;
    EXPECT_NE(r.flags & VK_FEATURE_COORDREF_CHANGED, 0) << c.label;
    EXPECT_EQ(r.cs, c.in.cs) << c.label;
    EXPECT_EQ(r.units, c.in.units) << c.label;
  }
  // A shape the client calls off ends the command with nothing written; a
  // reference whose text names no system is answered with the failure,
  // which comes again as the command's code. The worker serves on.
  EXPECT_EQ(invoke(s, 1, {text("shape"), shape(line(2, 1), 0, 1, -77)}, "filter"), -77);
  const int32_t bad = invoke(s, 1, {text("shape"), shape(line(2, 1), -1, 1)}, "filter");
  EXPECT_LT(bad, 0);
  EXPECT_EQ(invoke(s, 1, {text("shape"), shape(line(2, 1), 0, 1)}, "nofetch"), -183);
  ASSERT_EQ(invoke(s, 1, {text("shape"), shape(line(2, 4), 0, 1)}, "filter", &cols), 0);
  begin(128, s);
  ASSERT_EQ(finish(), 0);
  const std::vector<Row> rows = fetch_all(s, cols);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "x=4 id=0 units=1");
}

INSTANTIATE_TEST_SUITE_P(Encodings, WorkerSsaEncodings, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return i.param == 0 ? std::string("Native") : std::string("Xdr");
                         });

}  // namespace
