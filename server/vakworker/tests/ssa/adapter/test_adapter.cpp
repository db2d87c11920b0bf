// The adapter library the worker tests bind to streams. What it does is
// chosen by its first input (a text) or, as a filter, by the filter text:
//
//   "rows"       row source: columns n (integer), label (string), spot
//                (shape); second input (integer) rows, each with a point.
//                Row 1's label tells how often SSA_init ran in this loaded
//                copy and whether the connection is the one it saw before.
//                A third input k (integer) moves the shapes of row k and
//                later to coordinate system 4326 with 1000 units.
//   "shape"      row source over a shape input (the second): one row whose
//                n is the shape's point count, whose label tells its first
//                point, coordinate system and units, and whose shape is the
//                input shape in the input's coordinate reference.
//   "consume"    rows from the client: each row's (n, label) is inserted
//                through the adapter's own connection (InsertTable) into
//                the table named by the second input (a text), inside
//                SSA_exec.
//   "count"      row source over the adapter's own connection: SSA_init
//                counts the rows of the table named by the second input
//                with a query of its own; one row (n) holds the count.
//   "fail_init"  SSA_init fails with 5 and a text of its own.
//   "end_thread" SSA_init sends Shutdown on its connection's channel and
//                then succeeds (one column, no rows).
//   filter "drop_odd": passes the rows whose first integer column is even;
//                "pass_all" passes every row; "twice" gives each row back
//                twice, the copy with 100 added to the integer, "copy" as
//                its first text and its shape moved by 1000 units in x;
//                "refuse:N" fails SSA_exec (9) on the row whose integer is
//                N and passes the others. The filter serves a query's rows
//                and the rows of an insert or update stream alike.
//
// Built without SSA_fetch (NO_FETCH) it is the library that lacks an entry
// point.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/ssa_connection.h"
#include "client/stream.h"
#include "geometry/coordref.h"
#include "geometry/shape.h"
#include "protocol/channel.h"
#include "protocol/commands.h"
#include "vakworker/ssa_adapter.h"

namespace {

enum class Mode { kRows, kShape, kConsume, kCount, kEndThread, kFilter };

struct State {
  Mode mode = Mode::kRows;
  int32_t rows = 0;
  int32_t next = 0;
  std::string table;
  int pending = 0;        // filter: copies of the last row still to give
  bool pass_all = false;  // filter: every row passes
  bool twice = false;     // filter: every row comes back twice
  int32_t refuse = -1;    // filter: the integer of the row SSA_exec refuses
  int int_col = -1, text_col = -1, shape_col = -1;
  int32_t count = 0;
  int32_t switch_at = 0;           // rows: the first row in 4326, 0 never
  std::vector<POINT> points;       // shape: the input's points
  vak::geometry::CoordRefPtr ref;  // shape: the input's reference
  std::string error;
};

State g_state;
int g_inits = 0;
VK_CONNECTION* g_last_connection = nullptr;

void fail_text(const std::string& text) { g_state.error = text; }

std::string text_input(int16_t n, const INPUT_DESC* in, void* const* values, int i) {
  if (i >= n || in[i].type != SSA_INPUT_STRING) return "";
  return static_cast<const char*>(values[i]);
}

// Inserts (n, label) into `table` through the adapter's connection.
int insert_row(VK_CONNECTION* c, const std::string& table, void** values, int16_t* indicators) {
  VK_STREAM* s = nullptr;
  int rc = VK_stream_create(c, &s);
  if (rc != 0) return rc;
  const char* names[2] = {"n", "label"};
  rc = VK_stream_insert_table(s, table.c_str(), 2, names);
  if (rc == 0) rc = VK_stream_bind_input_column(s, 1, values[0], &indicators[0]);
  if (rc == 0) rc = VK_stream_bind_input_column(s, 2, values[1], &indicators[1]);
  if (rc == 0) rc = VK_stream_execute(s);
  const int freed = VK_stream_free(s);
  return rc != 0 ? rc : freed;
}

int count_rows(VK_CONNECTION* c, const std::string& table, int32_t* out) {
  VK_STREAM* s = nullptr;
  int rc = VK_stream_create(c, &s);
  if (rc != 0) return rc;
  const std::string sql = "select count(*)::integer from " + table;
  int32_t value = 0;
  int16_t ind = 0;
  rc = VK_stream_prepare_sql(s, sql.c_str());
  if (rc == 0) rc = VK_stream_bind_output_column(s, 1, &value, &ind);
  if (rc == 0) rc = VK_stream_execute(s);
  if (rc == 0) rc = VK_stream_fetch(s);
  VK_stream_free(s);
  *out = value;
  return rc;
}

COLUMN_DEF column(const char* name, int32_t type, int32_t size) {
  COLUMN_DEF d{};
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.type = type;
  d.size = size;
  d.nulls_allowed = 1;
  return d;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SSA_init(int32_t* handle, VK_CONNECTION* connection,
                                                    int16_t input_count, const INPUT_DESC* inputs,
                                                    void* const* values, int16_t column_count,
                                                    const COLUMN_DEF* columns, const SSA_STREAM_SETTINGS*,
                                                    FgCoordRef*) {
  ++g_inits;
  const bool same_connection = connection == g_last_connection;
  g_last_connection = connection;
  g_state = State{};
  *handle = 7;
  const std::string what = text_input(input_count, inputs, values, 0);
  if (column_count > 0) {
    for (int16_t i = column_count - 1; i >= 0; --i) {
      if (columns[i].type == VK_INTEGER) g_state.int_col = i;
      if (columns[i].type == VK_STRING) g_state.text_col = i;
      if (columns[i].type == VK_SHAPE) g_state.shape_col = i;
    }
    const bool refuse = what.rfind("refuse:", 0) == 0;
    if ((what != "drop_odd" && what != "pass_all" && what != "twice" && !refuse) || g_state.int_col < 0) {
      fail_text(
          "this filter wants \"drop_odd\", \"pass_all\", \"twice\" or \"refuse:N\" over an integer "
          "column");
      return 3;
    }
    g_state.mode = Mode::kFilter;
    g_state.pass_all = what == "pass_all" || refuse;
    g_state.twice = what == "twice";
    if (refuse) g_state.refuse = std::atoi(what.c_str() + 7);
    return 0;
  }
  if (what == "fail_init") {
    fail_text("the adapter refuses to start");
    return 5;
  }
  if (what == "end_thread") {
    CHANL_IO* ch = nullptr;
    if (VKS_connection_get_chanlsys(connection, &ch) != 0 || CH_write_long(ch, vak::command::Shutdown) != 0 ||
        CH_flush(ch) != 0) {
      fail_text("cannot send Shutdown");
      return 6;
    }
    g_state.mode = Mode::kEndThread;
    return 0;
  }
  if (what == "consume") {
    g_state.mode = Mode::kConsume;
    g_state.table = text_input(input_count, inputs, values, 1);
    return 0;
  }
  if (what == "count") {
    g_state.mode = Mode::kCount;
    const int rc = count_rows(connection, text_input(input_count, inputs, values, 1), &g_state.count);
    if (rc != 0) {
      fail_text("count query failed: " + std::to_string(rc));
      return 4;
    }
    g_state.rows = 1;
    return 0;
  }
  if (what == "shape") {
    if (input_count < 2 || inputs[1].type != SSA_INPUT_SHAPE) {
      fail_text("a shape input is wanted");
      return 8;
    }
    const auto* f = static_cast<const COMPRESSED_FEATURE*>(values[1]);
    g_state.mode = Mode::kShape;
    g_state.rows = 1;
    g_state.points.assign(f->shape.points, f->shape.points + f->shape.num_points);
    g_state.ref = vak::geometry::makeCoordRef();
    if (!g_state.ref || FgCoordRefDuplicate(f->shape.coordref, g_state.ref.get()) != 0) {
      fail_text("cannot keep the shape's reference");
      return 12;
    }
    int32_t id = 0;
    double fx = 0, fy = 0, units = 0;
    FgCoordRefGetId(f->shape.coordref, &id);
    FgCoordRefGetXY(f->shape.coordref, &fx, &fy, &units);
    g_state.table = "x=" + std::to_string(f->shape.num_points > 0 ? f->shape.points[0].x : -1) +
                    " id=" + std::to_string(id) + " units=" + std::to_string(static_cast<int>(units));
    return 0;
  }
  g_state.mode = Mode::kRows;
  g_state.rows =
      input_count > 1 && inputs[1].type == SSA_INPUT_INTEGER ? *static_cast<int32_t*>(values[1]) : 0;
  g_state.switch_at =
      input_count > 2 && inputs[2].type == SSA_INPUT_INTEGER ? *static_cast<int32_t*>(values[2]) : 0;
  g_state.table = "inits=" + std::to_string(g_inits) + (same_connection ? " same" : " new");
  return 0;
}

__attribute__((visibility("default"))) int SSA_describe(int32_t, VK_CONNECTION*, int16_t* count,
                                                        COLUMN_DEF** columns) {
  std::vector<COLUMN_DEF> d;
  switch (g_state.mode) {
    case Mode::kRows:
    case Mode::kShape:
      d = {column("n", VK_INTEGER, 4), column("label", VK_STRING, 40), column("spot", VK_SHAPE, 0)};
      break;
    case Mode::kConsume:
      d = {column("n", VK_INTEGER, 4), column("label", VK_STRING, 40)};
      break;
    default:
      d = {column("n", VK_INTEGER, 4)};
      break;
  }
  auto* out = static_cast<COLUMN_DEF*>(std::malloc(d.size() * sizeof(COLUMN_DEF)));
  if (out == nullptr) return 12;
  std::memcpy(out, d.data(), d.size() * sizeof(COLUMN_DEF));
  *columns = out;
  *count = static_cast<int16_t>(d.size());
  return 0;
}

__attribute__((visibility("default"))) int SSA_exec(int32_t, VK_CONNECTION* connection, void** values,
                                                    int16_t* indicators, int32_t end) {
  if (end != 0) return 0;
  if (g_state.mode == Mode::kFilter) {
    const int c = g_state.int_col;
    const bool has = indicators[c] == VK_IND_VALUE;
    const int32_t v = has ? *static_cast<int32_t*>(values[c]) : 0;
    if (has && v == g_state.refuse) {
      fail_text("row " + std::to_string(v) + " refused");
      return 9;
    }
    g_state.pending = g_state.twice ? 2 : (g_state.pass_all || (has && v % 2 == 0)) ? 1 : 0;
    return 0;
  }
  if (g_state.mode != Mode::kConsume) return 0;
  const int rc = insert_row(connection, g_state.table, values, indicators);
  if (rc != 0) {
    fail_text("insert through the adapter's connection failed: " + std::to_string(rc));
    return 9;
  }
  return SSA_NO_ROW;
}

#ifndef NO_FETCH
__attribute__((visibility("default"))) int SSA_fetch(int32_t, VK_CONNECTION*, void** values,
                                                     int16_t* indicators) {
  switch (g_state.mode) {
    case Mode::kFilter: {
      if (g_state.pending == 0) return SSA_NO_ROW;
      if (--g_state.pending == 0 && g_state.twice) {
        // The copy: another integer, text and place.
        *static_cast<int32_t*>(values[g_state.int_col]) += 100;
        if (g_state.text_col >= 0 && indicators[g_state.text_col] == VK_IND_VALUE)
          std::snprintf(static_cast<char*>(values[g_state.text_col]), 5, "copy");
        if (g_state.shape_col >= 0 && indicators[g_state.shape_col] == VK_IND_VALUE) {
          FgShape& sh = static_cast<COMPRESSED_FEATURE*>(values[g_state.shape_col])->shape;
          for (int32_t k = 0; k < sh.num_points; ++k) sh.points[k].x += 1000;
        }
      }
      return 0;
    }
    case Mode::kCount:
      if (g_state.next >= g_state.rows) return SSA_NO_ROW;
      ++g_state.next;
      *static_cast<int32_t*>(values[0]) = g_state.count;
      indicators[0] = VK_IND_VALUE;
      return 0;
    case Mode::kRows: {
      if (g_state.next >= g_state.rows) return SSA_NO_ROW;
      const int32_t n = ++g_state.next;
      *static_cast<int32_t*>(values[0]) = n;
      indicators[0] = VK_IND_VALUE;
      const std::string label = n == 1 ? g_state.table : "row " + std::to_string(n);
      std::snprintf(static_cast<char*>(values[1]), 41, "%s", label.c_str());
      indicators[1] = VK_IND_VALUE;
      auto* f = static_cast<COMPRESSED_FEATURE*>(values[2]);
      if (FgsShapeAllocate(&f->shape, 1, 0, 0) != 0) {
        fail_text("no memory for a point");
        return 12;
      }
      f->shape.points[0] = POINT{1000 * n, 2000 * n};
      f->shape.num_points = 1;
      f->shape.entity = 1;  // a point
      f->shape.fid = n;
      if (g_state.switch_at > 0 && n == g_state.switch_at &&
          (FgCoordRefSetById(f->shape.coordref, 4326) != 0 ||
           FgCoordRefSetXY(f->shape.coordref, -400, -400, 1000) != 0)) {
        fail_text("cannot set the coordinate system");
        return 11;
      }
      indicators[2] = VK_IND_VALUE;
      return 0;
    }
    case Mode::kShape: {
      if (g_state.next >= g_state.rows) return SSA_NO_ROW;
      ++g_state.next;
      *static_cast<int32_t*>(values[0]) = static_cast<int32_t>(g_state.points.size());
      indicators[0] = VK_IND_VALUE;
      std::snprintf(static_cast<char*>(values[1]), 41, "%s", g_state.table.c_str());
      indicators[1] = VK_IND_VALUE;
      auto* f = static_cast<COMPRESSED_FEATURE*>(values[2]);
      const auto n = static_cast<int32_t>(g_state.points.size());
      if (FgsShapeAllocate(&f->shape, n, 0, 0) != 0) {
        fail_text("no memory for the shape");
        return 12;
      }
      std::copy(g_state.points.begin(), g_state.points.end(), f->shape.points);
      if (FgCoordRefDuplicate(g_state.ref.get(), f->shape.coordref) != 0) {
        fail_text("cannot set the shape's reference");
        return 12;
      }
      f->shape.num_points = n;
      f->shape.entity = n == 1 ? 1 : 2;  // a point or a line
      indicators[2] = VK_IND_VALUE;
      return 0;
    }
    default:
      return SSA_NO_ROW;
  }
}
#endif

__attribute__((visibility("default"))) int SSA_close(int32_t, VK_CONNECTION*, int32_t) { return 0; }

__attribute__((visibility("default"))) int SSA_free_description(COLUMN_DEF* columns) {
  std::free(columns);
  return 0;
}

__attribute__((visibility("default"))) void SSA_get_last_error(char* text) {
  std::snprintf(text, SSA_ERROR_TEXT_SIZE, "%s", g_state.error.c_str());
}

}  // extern "C"
