// A complete client program: connect to an instance, make a table with an
// area layer, insert three squares, query them with a spatial filter and
// read the shapes back, then free everything and drop the table.
//
//   vakclient_example [--help] SERVER INSTANCE DATABASE USER [TABLE]
//
// The password comes from the environment variable VAKPASSWORD, else from
// the terminal (without echo) or one line of standard input. Prints one line
// per row found ("id NAME points x0,y0 ...") and exits 0, or prints the
// failing call's status text and exits 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/connection.h"
#include "client/error_text.h"
#include "client/filters.h"
#include "client/helpers.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/stream.h"
#include "client/table.h"
#include "geometry/coordref.h"
#include "geometry/relation.h"
#include "geometry/shape.h"
#include "protocol/compressed_feature.h"
#include "svrsys/status.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "usage: vakclient_example [--help] SERVER INSTANCE DATABASE USER [TABLE]\n"
               "  Makes TABLE (default example_squares) with an area layer, inserts three\n"
               "  squares, finds those that touch or overlap a search box and prints them.\n"
               "  The password is read from VAKPASSWORD, else from the terminal.\n");
}

// Prints the failing step with the status's text; true when it failed.
bool failed(const char* step, int status) {
  if (status == 0) return false;
  char text[512] = "";
  if (VK_error_get_string(status, text) != 0) std::snprintf(text, sizeof text, "(no text)");
  std::fprintf(stderr, "%s: %d %s\n", step, status, text);
  return true;
}

// The layer's coordinate reference: plane coordinates x, y become
// (x - (-1000)) * 100 and (y - (-1000)) * 100 in the integer system units
// every shape is held in.
constexpr double kFalseOrigin = -1000;
constexpr double kUnits = 100;
int32_t units(double v) { return static_cast<int32_t>((v - kFalseOrigin) * kUnits + 0.5); }
double plane(int32_t v) { return v / kUnits + kFalseOrigin; }

// A square area with its lower left corner at (x, y): a ring closed by its
// first point.
int make_square(double x, double y, double side, FgShape* shape) {
  if (const int rc = FgsShapeAllocate(shape, 5, 0, 0); rc != FG_SUCCESS) return rc;
  const double xs[5] = {x, x + side, x + side, x, x};
  const double ys[5] = {y, y, y + side, y + side, y};
  for (int i = 0; i < 5; ++i) shape->points[i] = POINT{units(xs[i]), units(ys[i])};
  shape->num_points = 5;
  shape->entity = FG_SHAPE_AREA;
  return 0;
}

int run(VK_CONNECTION* c, const char* table) {
  // The table: an id column, a name, and the row-id column the layer's
  // registration keeps. This program gives the "objectid" values itself (an
  // insert that leaves the column out gets ids drawn by the library).
  VK_layer_delete(c, table, "shape");
  VK_table_delete(c, table);
  COLUMN_DEF columns[2]{};
  std::snprintf(columns[0].name, sizeof columns[0].name, "id");
  columns[0].type = VK_INTEGER;
  columns[0].size = 10;
  std::snprintf(columns[1].name, sizeof columns[1].name, "name");
  columns[1].type = VK_STRING;
  columns[1].size = 16;
  columns[1].nulls_allowed = 1;
  if (failed("VK_table_create", VK_table_create(c, table, 2, columns, "DEFAULTS"))) return 1;

  // The layer: areas that may have several parts (VK_LAYER_MULTIPART; lines
  // would be VK_LAYER_SIMPLE_LINE, points VK_LAYER_POINT), with the
  // coordinate reference above. The library sends the reference with its
  // coordinate system's text, so the layer keeps it.
  LAYER* layer = nullptr;
  if (failed("VK_layerinfo_create", VK_layerinfo_create(&layer))) return 1;
  int rc = VK_layerinfo_set_spatial_column(layer, table, "shape");
  if (rc == 0) rc = VK_layerinfo_set_flags(layer, VK_LAYER_AREA | VK_LAYER_MULTIPART);
  if (rc == 0) rc = FgCoordRefSetXY(layer->coordref, kFalseOrigin, kFalseOrigin, kUnits) == 0 ? 0 : -66;
  if (rc == 0) rc = VK_layerinfo_set_grid_sizes(layer, 100, 0, 0);
  if (rc == 0) rc = VK_layerinfo_set_config_keyword(layer, "DEFAULTS");
  if (rc == 0) {
    rc = VK_layer_create(c, layer);
    if (rc == vak::VK_SPATIAL_INDEX_NOT_CREATED) rc = 0;  // made, without its spatial index yet
  }
  if (failed("VK_layer_create", rc)) {
    VK_layerinfo_free(layer);
    return 1;
  }

  // Three squares of side 10 at x = 0, 10 (sharing an edge with the first)
  // and 30. A shape that goes into a layer travels compressed.
  VK_STREAM* stream = nullptr;
  if (failed("VK_stream_create", VK_stream_create(c, &stream))) {
    VK_layerinfo_free(layer);
    return 1;
  }
  const char* names[] = {"id", "name", "shape", "objectid"};
  rc = VK_stream_insert_table(stream, table, 4, names);
  int32_t id = 0;
  // A text column's width is bytes: the varchar(16) made above is described
  // 64 bytes wide (4 a character), and its buffer holds the width and a
  // terminator.
  char name[4 * 16 + 1] = "";
  COMPRESSED_FEATURE feature{};
  if (rc == 0) rc = VK_stream_bind_input_column(stream, 1, &id, nullptr);
  if (rc == 0) rc = VK_stream_bind_input_column(stream, 2, name, nullptr);
  if (rc == 0) rc = VK_stream_bind_input_column(stream, 3, &feature, nullptr);
  if (rc == 0) rc = VK_stream_bind_input_column(stream, 4, &id, nullptr);  // the row id
  const double corners[3] = {0, 10, 30};
  for (int i = 0; i < 3 && rc == 0; ++i) {
    rc = make_square(corners[i], 0, 10, &feature.shape);
    if (rc == 0) rc = VK_shape_prepare_for_insert(&feature, VK_LAYER_AREA | VK_LAYER_MULTIPART);
    id = i + 1;
    std::snprintf(name, sizeof name, "square%d", id);
    if (rc == 0) rc = VK_stream_execute(stream);
  }
  VKS_comp_feature_free(&feature);
  // Close with reset: the stream forgets its write mode, state and filters
  // and can be set up for the next use.
  if (rc == 0) rc = VK_stream_close(stream, 1);
  if (failed("insert", rc)) {
    VK_stream_free(stream);
    VK_layerinfo_free(layer);
    return 1;
  }

  // The query: id, name and shape of the table's rows...
  VK_SQL_CONSTRUCT* construct = nullptr;
  rc = VK_sql_construct_alloc(1, &construct);
  if (rc == 0) rc = VK_sql_construct_set_table(construct, 0, table);
  const char* wanted[] = {"id", "name", "shape"};
  if (rc == 0) rc = VK_stream_query(stream, 3, wanted, construct);
  VK_sql_construct_free(construct);

  // ...that a search box from (5, 2) to (12, 8) meets (SM_ET_OR_AI: any
  // contact). The search shape is G1, the row's shape G2 (so SM_PC finds the
  // rows that contain the search shape, SM_SC those inside it). A filter's
  // shape is not compressed and carries the layer's coordinate reference.
  // Truth 1: the relation must hold; a filter with truth 0 (must not hold)
  // needs search order 3 when it is the only one. SM_CBM takes a relation
  // such as "G1 TOUCH G2" (VK_filter_set_relation) as its byte code.
  VK_FILTER filter{};
  FgShape box{};
  if (rc == 0) rc = make_square(5, 2, 6, &box);
  if (rc == 0) rc = VK_filter_init_shape(&filter, table, "shape", &box, layer->coordref, SM_ET_OR_AI, 1);
  FgsShapeFreeArrays(&box);
  if (rc == 0) rc = VK_stream_set_spatial_constraints(stream, 2, 0, 1, &filter);
  VK_filter_release(&filter);
  if (rc == 0) rc = VK_stream_execute_spatial_query(stream);

  // The rows: a shape column fills the caller's feature with the shape, its
  // points uncompressed.
  COMPRESSED_FEATURE found{};
  int16_t shape_indicator = 0;
  if (rc == 0) rc = VK_stream_bind_output_column(stream, 1, &id, nullptr);
  if (rc == 0) rc = VK_stream_bind_output_column(stream, 2, name, nullptr);
  if (rc == 0) rc = VK_stream_bind_output_column(stream, 3, &found, &shape_indicator);
  while (rc == 0 && (rc = VK_stream_fetch(stream)) == 0) {
    std::string line = std::to_string(id) + " " + name + " points";
    for (int32_t i = 0; shape_indicator == VK_IND_VALUE && i < found.shape.num_points; ++i) {
      char pair[64];
      std::snprintf(pair, sizeof pair, " %g,%g", plane(found.shape.points[i].x),
                    plane(found.shape.points[i].y));
      line += pair;
    }
    std::printf("%s\n", line.c_str());
  }
  if (rc == vak::VK_FINISHED) rc = 0;
  VKS_comp_feature_free(&found);
  const bool ok = !failed("query", rc);

  // Everything goes: the stream (before its connection), the layer record,
  // the table with its layer.
  VK_stream_free(stream);
  VK_layerinfo_free(layer);
  if (failed("VK_table_delete", VK_table_delete(c, table))) return 1;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
  }
  if (argc < 5 || argc > 6) {
    usage(stderr);
    return 2;
  }
  const char* table = argc == 6 ? argv[5] : "example_squares";
  char password[256] = "";
  if (VKS_copy_env_var(password, sizeof password, "VAKPASSWORD") != 0 &&
      VKS_get_password(password, sizeof password) != 0) {
    std::fprintf(stderr, "no password: set VAKPASSWORD or type it\n");
    return 2;
  }
  VK_ERROR error{};
  VK_CONNECTION* c = nullptr;
  const int rc = VK_connection_create(argv[1], argv[2], argv[3], argv[4], password, &error, &c);
  std::memset(password, 0, sizeof password);
  if (rc != 0) {
    failed("VK_connection_create", rc);
    if (error.message[0] != '\0') std::fprintf(stderr, "  %s %s\n", error.message, error.message2);
    return 1;
  }
  const int result = run(c, table);
  VK_connection_free(c);
  return result;
}
