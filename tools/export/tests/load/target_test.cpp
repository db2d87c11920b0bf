// Target checks and target creation without a server: the layer comparison,
// privileges, the column map with its conversions and keys, converted
// values, the grid of a new layer and the definitions of a new table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/index_text.h"
#include "export/target.h"
#include "export/target_create.h"
#include "geometry/coordref.h"
#include "writer_support.h"

namespace {

// A column definition without a row id type.
COLUMN_DEF def(const char* name, int32_t type, int32_t size, int16_t decimals, int32_t nulls) {
  return xtest::def(name, type, size, decimals, nulls, 3);
}

// Flushing and rewinding are needed to switch the stream from writing to reading. As reading
// starts at the beginning, a call returns everything written so far, not just what is new since
// the last one. The int keeps EOF apart from a byte of value 255.
std::string text_of(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

// A handle whose file holds `columns` (and a layer when `layer` is given),
// with its messages (and the library's) in a scratch stream.
struct Handle {
  vakxfile* h = nullptr;
  FILE* messages = std::tmpfile();
  explicit Handle(const std::vector<COLUMN_DEF>& columns, const LAYER* layer = nullptr) {
    // EXPECT is used because the ASSERT macros return from the function, which does not work
    // inside a constructor.
    EXPECT_EQ(VK_vakxfile_create(&h), 0);
    VK_vakxfile_set_output(h, messages);
    h->columns = columns;
    h->column_count = static_cast<int16_t>(columns.size());
    if (layer != nullptr) {
      EXPECT_EQ(VK_vakxfile_set_layer(h, layer), 0);
    }
  }
  ~Handle() {
    VK_vakxfile_free(h);
    // The default output must be reset before the stream is closed, or a later message of the
    // library could be written to a closed FILE.
    VKX_set_default_output(nullptr);
    std::fclose(messages);
  }
  std::string text() { return text_of(messages); }
};

// A layer record with a reference of its own.
struct Layer {
  LAYER l{};
  // The reference is created here and freed once in the destructor. A test that copies l, as
  // RowIdColumnAndShapeLast does, shares the pointer with this object: the copy must not free it
  // and must not outlive it.
  Layer(double fx, double fy, double units, int32_t flags, const char* description = nullptr) {
    EXPECT_EQ(FgCoordRefCreate(&l.coordref), 0);
    EXPECT_EQ(FgCoordRefSetXY(l.coordref, fx, fy, units), 0);
    if (description != nullptr) {
      EXPECT_EQ(FgsCoordRefSetDescriptionText(l.coordref, description), 0);
    }
    l.layer_flags = flags;
    std::snprintf(l.table_name, sizeof l.table_name, "parcels");
    std::snprintf(l.spatial_column, sizeof l.spatial_column, "shape");
  }
  ~Layer() { FgCoordRefFree(l.coordref); }
};

TEST(CompareLayers, EachDifferenceWithItsName) {
  const int32_t points = VK_LAYER_POINT;
  const int32_t points_lines = VK_LAYER_POINT | VK_LAYER_LINE;
  struct Case {
    const char* what;
    // These are the target's values. The file's layer stays at origin 0, 0 with 100 units, so a
    // row differs from it just where its own numbers do.
    double fx, fy, units, fz;
    // The file's entity types must be contained in the target's: points fit into points and lines
    // with 0, while points and lines into points give -29. Storage bits take no part in this.
    int32_t target_flags, file_flags;
    const char *target_text, *file_text;
    int result, detail;
    const char* name;
  };
  const Case cases[] = {
      {"equal", 0, 0, 100, 0, points, points, nullptr, nullptr, 0, 0, "untouched"},
      {"false origin y", 0, 5, 100, 0, points, points, nullptr, nullptr, -24, -2,
       "INCOMPATIBLE_FALSE_ORIGIN_XY"},
      {"units", 0, 0, 1000, 0, points, points, nullptr, nullptr, -24, -3, "INCOMPATIBLE_SCALE_XY"},
      {"false origin z", 0, 0, 100, 7, points, points, nullptr, nullptr, -24, -4,
       "INCOMPATIBLE_FALSE_ORIGIN_Z"},
      {"points into points and lines", 0, 0, 100, 0, points_lines, points, nullptr, nullptr, 0, 0,
       "untouched"},
      {"lines into points", 0, 0, 100, 0, points, points_lines, nullptr, nullptr, -29, -6,
       "INCOMPATIBLE_ENTITY_TYPE"},
      {"storage kinds do not count", 0, 0, 100, 0, points, points | VK_LAYER_STORAGE_BINARY, nullptr, nullptr,
       0, 0, "untouched"},
      {"descriptions differ in case only", 0, 0, 100, 0, points, points, "Local Grid", "LOCAL GRID", 0, 0,
       "untouched"},
      {"descriptions differ", 0, 0, 100, 0, points, points, "Local Grid", "Other Grid", -138, -7,
       "INCOMPATIBLE_COORDSYS"},
      {"one described, one not", 0, 0, 100, 0, points, points, "Local Grid", nullptr, -138, -7,
       "INCOMPATIBLE_COORDSYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layer file(0, 0, 100, c.file_flags, c.file_text);
    Layer target(c.fx, c.fy, c.units, c.target_flags, c.target_text);
    // The false origin z is written straight into the reference, as the constructor above sets x,
    // y and units.
    target.l.coordref->falsez = c.fz;
    // Neither 99 nor "untouched" is a result of the comparison. For equal layers they show that
    // the detail is set to 0 while the name buffer is left alone.
    int detail = 99;
    char name[VKX_COMPARE_NAME_SIZE] = "untouched";
    EXPECT_EQ(VK_vakxfile_compare_layers(&target.l, &file.l, &detail, name), c.result);
    EXPECT_EQ(detail, c.detail);
    EXPECT_STREQ(name, c.name);
    // Descriptions are compared without regard to case, and this would catch a comparison that
    // folds them in place. EXPECT_STREQ also accepts two null pointers, which covers the rows
    // without a description.
    EXPECT_STREQ(target.l.coordref->description, c.target_text) << "descriptions are left as they were";
  }
}

TEST(MissingPrivileges, ListedByOperation) {
  const int select = VK_PRIV_SELECT, insert = VK_PRIV_INSERT, all = VK_PRIV_OWNER;
  struct Case {
    int operation, privileges, result;
    const char* text;
  } cases[] = {
      {VKX_OP_CREATE, all, 0, ""},
      {VKX_OP_INIT, select, -25, "Insert,Delete"},
      {VKX_OP_APPEND, insert, 0, ""},
      {VKX_OP_DELETE, 0, -25, "Delete,Select"},
      {VKX_OP_UPDATE, select, -25, "Update"},
      {VKX_OP_UPDATE_ELSE_INSERT, select, -25, "Insert,Update"},
      {VKX_OP_READ, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // The buffer starts as "x" so that a row with nothing missing proves an empty string is
    // written, not merely that the buffer was skipped.
    char text[VKX_PRIVILEGE_TEXT_SIZE] = "x";
    EXPECT_EQ(VKX_missing_privileges(c.operation, c.privileges, text), c.result) << c.operation;
    EXPECT_STREQ(text, c.text) << c.operation;
  }
}

TEST(ColumnMap, ByNameWithTheConversionLines) {
  // The two lists differ in order, letter case and types, and EXTRA has no partner. Columns are
  // paired by name without regard to case, and a file column left over costs a warning and the
  // exact flag, not the call.
  Handle f({def("ID", VK_INTEGER, 10, 0, 0), def("NAME", VK_STRING, 20, 0, 1),
            def("VAL", VK_INTEGER, 10, 0, 1), def("RATIO", VK_FLOAT, 0, 0, 1),
            def("EXTRA", VK_INTEGER, 10, 0, 1)});
  const std::vector<COLUMN_DEF> target = {def("id", VK_INTEGER, 10, 0, 0), def("ratio", VK_INTEGER, 10, 0, 1),
                                          def("val", VK_DOUBLE, 0, 0, 1), def("name", VK_STRING, 30, 0, 1)};
  int exact = 1;
  ASSERT_EQ(S_vakxio_map_columns(f.h, VKX_OP_APPEND, "", "", 4, target.data(), &exact), 0);
  EXPECT_EQ(exact, 0);
  // Lines come in the file's column order, so "val" (file position 2) is reported before "ratio"
  // (file position 3), although the target has them the other way round.
  EXPECT_EQ(f.text(),
            "\"val\" column of VK_DOUBLE type, input data from VK_INTEGER \n"
            "\"ratio\" column of VK_INTEGER type, input data from VK_FLOAT (warning)\n"
            "Warning: VAKX's column \"EXTRA\" not found in target table.\n");
  ASSERT_EQ(VKX_map_count(f.h), 4);
  EXPECT_EQ(f.h->map_file_positions, (std::vector<int16_t>{0, 1, 2, 3}));
  // Read together with the file positions above: NAME at file position 1 goes to target position
  // 3, and RATIO at 3 goes to 1. EXTRA at 4 appears in neither list.
  EXPECT_EQ(f.h->map_target_positions, (std::vector<int16_t>{0, 3, 2, 1}));
  // The map takes the target's spelling "val", not the file's "VAL", since these names are used
  // against the target table.
  EXPECT_EQ(f.h->map_names[2], "val");
  // The list of columns to set belongs to updates, so an append leaves it empty.
  EXPECT_TRUE(f.h->update_names.empty());

  // Exact lists print nothing; refused pairs are -55.
  Handle g({def("A", VK_DOUBLE, 0, 0, 1)});
  const std::vector<COLUMN_DEF> same = {def("a", VK_DOUBLE, 0, 0, 1)};
  // Null names for the spatial and row id columns are accepted just like the empty strings passed
  // above.
  ASSERT_EQ(S_vakxio_map_columns(g.h, VKX_OP_APPEND, nullptr, nullptr, 1, same.data(), &exact), 0);
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(g.text(), "");
  const std::vector<COLUMN_DEF> text = {def("a", VK_STRING, 40, 0, 1)};
  EXPECT_EQ(S_vakxio_map_columns(g.h, VKX_OP_APPEND, nullptr, nullptr, 1, text.data(), &exact), -55);
  Handle s({def("A", VK_STRING, 30, 0, 1)});
  const std::vector<COLUMN_DEF> narrow = {def("a", VK_STRING, 20, 0, 1)};
  EXPECT_EQ(S_vakxio_map_columns(s.h, VKX_OP_APPEND, nullptr, nullptr, 1, narrow.data(), &exact), -55)
      << "a narrower STRING would cut the values";
  // A shape column on one side only.
  const std::vector<COLUMN_DEF> shaped = {def("a", VK_STRING, 40, 0, 1), def("shape", VK_SHAPE, 0, 0, 1)};
  // The target has a shape column but the file has none, and this is refused, whereas an ordinary
  // column missing on one side, such as EXTRA, was a warning.
  EXPECT_EQ(S_vakxio_map_columns(s.h, VKX_OP_APPEND, "shape", nullptr, 2, shaped.data(), &exact), -55);
  // A served table describes its shape column with a geometry type.
  Layer layer(0, 0, 100, VK_LAYER_POINT);
  Handle p({def("A", VK_STRING, 30, 0, 1), def("SHAPE", VK_SHAPE, 0, 0, 1)}, &layer.l);
  // Type 31 is not VK_SHAPE. The column is recognised as the shape by matching the spatial name
  // passed to the call, and it counts as one of the two mapped columns.
  const std::vector<COLUMN_DEF> served = {def("a", VK_STRING, 40, 0, 1), def("shape", 31, 0, 0, 1)};
  EXPECT_EQ(S_vakxio_map_columns(p.h, VKX_OP_APPEND, "shape", nullptr, 2, served.data(), &exact), 0);
  EXPECT_EQ(p.h->shape_target_position, 1);
  EXPECT_EQ(VKX_map_count(p.h), 2);
}

TEST(ColumnMap, ConversionTable) {
  // Rows: target SMALLINT, INTEGER, FLOAT, DOUBLE; columns: the file's.
  const int want[4][4] = {{0, 1, 2, 2}, {1, 0, 2, 2}, {2, 2, 0, 2}, {1, 1, 1, 0}};
  for (int t = 1; t <= 4; ++t)
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(VKX_conversion_kind(t, f), want[t - 1][f - 1]) << t << " " << f;
  EXPECT_EQ(VKX_conversion_kind(VK_STRING, VK_DOUBLE), -55);
  EXPECT_EQ(VKX_conversion_kind(VK_DATE_TYPE, VK_DATE_TYPE), 0);
}

TEST(ColumnMap, UpdateListLeavesTheKeysOut) {
  Handle f({def("ID", VK_INTEGER, 10, 0, 0), def("NAME", VK_STRING, 20, 0, 1)});
  char id[] = "ID";
  char* keys[] = {id};
  ASSERT_EQ(VK_vakxfile_set_key_columns(f.h, 1, keys), 0);
  std::snprintf(f.h->table_name, sizeof f.h->table_name, "bob.towns");
  const std::vector<COLUMN_DEF> target = {def("ID", VK_INTEGER, 10, 0, 0), def("NAME", VK_STRING, 20, 0, 1)};
  // The keys are resolved before the map is built, because the update list made by the map has to
  // leave them out. This step also joins table and column name to "bob.towns.ID", the form from
  // which the where clause takes the part after the last dot.
  ASSERT_EQ(S_vakxio_check_key_columns(f.h, "", "", 2, target.data()), 0);
  EXPECT_STREQ(f.h->key_qualified[0], "bob.towns.ID");
  int exact = 0;
  ASSERT_EQ(S_vakxio_map_columns(f.h, VKX_OP_UPDATE, "", "", 2, target.data(), &exact), 0);
  // The key stays in the map, so its value is still there for the where clause; it is missing just
  // from the columns to be set. Of positions 0 and 1, the update list keeps 1.
  EXPECT_EQ(VKX_map_count(f.h), 2);
  EXPECT_EQ(f.h->update_names, (std::vector<std::string>{"NAME"}));
  EXPECT_EQ(f.h->update_file_positions, (std::vector<int16_t>{1}));
}

TEST(ColumnMap, KeyColumnRefusals) {
  Layer layer(0, 0, 100, VK_LAYER_POINT);
  struct Case {
    const char *key, *spatial;
    std::vector<COLUMN_DEF> target;
    int code, detail;
    const char* text;
  };
  const std::vector<COLUMN_DEF> plain = {def("ID", VK_INTEGER, 10, 0, 0), def("B", VK_BLOB, 0, 0, 1),
                                         def("shape", VK_SHAPE, 0, 0, 1)};
  // Key columns are held to stricter rules than others. INTEGER into DOUBLE is an ordinary
  // conversion in the map, but on a key it is refused with -206. In the last row the types differ
  // as well, yet the spatial column is what gets reported, so that check comes before the type
  // check.
  const Case cases[] = {
      {"shape", "shape", plain, -1, -10, "Cannot specify Spatial column \"shape\" on VAKX as key."},
      {"NOPE", "shape", plain, -38, -9, "Key column \"NOPE\" not found in VAKX export."},
      {"ID", "shape", {def("B", VK_BLOB, 0, 0, 1)}, -38, -9, "Key column \"ID\" not found in target table."},
      {"ID",
       "shape",
       {def("ID", VK_DOUBLE, 0, 0, 1)},
       -206,
       -8,
       "Column type mismatch on key column \"ID\"."},
      {"B", "shape", plain, -1, -10, "Key column \"B\" with column type VK_BLOB not allowed."},
      {"ID",
       "ID",
       {def("ID", VK_SHAPE, 0, 0, 1)},
       -1,
       -10,
       "Cannot specify Spatial column \"ID\" on target as key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Handle f({def("ID", VK_INTEGER, 10, 0, 0), def("B", VK_BLOB, 0, 0, 1), def("shape", VK_SHAPE, 0, 0, 1)},
             &layer.l);
    // The key list takes char pointers, so the literal is copied into a writable buffer that lives
    // as long as the handle is used.
    char key[32];
    std::snprintf(key, sizeof key, "%s", c.key);
    char* keys[] = {key};
    ASSERT_EQ(VK_vakxfile_set_key_columns(f.h, 1, keys), 0);
    EXPECT_EQ(S_vakxio_check_key_columns(f.h, c.spatial, "", static_cast<int16_t>(c.target.size()),
                                         c.target.data()),
              c.code);
    int code = 0, detail = 0;
    char text[512], text2[4096];
    // The returned code alone cannot tell the cases apart: -38 covers a key missing from the
    // export as well as from the target. The message stored in the handle makes the difference.
    VK_vakxfile_get_error(f.h, &code, &detail, text, text2);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(detail, c.detail);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(ColumnMap, InOrder) {
  // The shape stands at position 1 in the file and at 0 in the target. Matching by order steps
  // over it on both sides, so A meets a and B meets b.
  const std::vector<COLUMN_DEF> file = {def("A", VK_INTEGER, 10, 0, 1), def("SHAPE", VK_SHAPE, 0, 0, 1),
                                        def("B", VK_STRING, 10, 0, 1)};
  const std::vector<COLUMN_DEF> target = {def("shape", VK_SHAPE, 0, 0, 1), def("a", VK_DOUBLE, 0, 0, 1),
                                          def("b", VK_STRING, 10, 0, 1)};
  FILE* out = std::tmpfile();
  // This call takes no handle, so its messages go to the library's default stream, which is
  // redirected here and restored before the file is closed.
  VKX_set_default_output(out);
  int16_t ts = -1, fs = -1;
  int exact = 1;
  EXPECT_EQ(S_vakxio_match_columns(3, target.data(), 3, file.data(), "shape", &ts, &fs, &exact), 0);
  EXPECT_EQ(ts, 0);
  EXPECT_EQ(fs, 1);
  EXPECT_EQ(exact, 0);
  EXPECT_EQ(text_of(out), "\"a\" column of VK_DOUBLE type, input data from VK_INTEGER \n");
  // Order alone does not suffice: the third pair is now c against B, and differing names are
  // refused even though the types agree. The calls after it fail on a differing column count and
  // on a spatial name the target lacks.
  std::vector<COLUMN_DEF> renamed = target;
  std::snprintf(renamed[2].name, sizeof renamed[2].name, "c");
  EXPECT_EQ(S_vakxio_match_columns(3, renamed.data(), 3, file.data(), "shape", &ts, &fs, &exact), -55);
  EXPECT_EQ(S_vakxio_match_columns(2, target.data(), 3, file.data(), "shape", &ts, &fs, &exact), -55);
  EXPECT_EQ(S_vakxio_match_columns(3, target.data(), 3, file.data(), "geom", &ts, &fs, &exact), -55);
  VKX_set_default_output(nullptr);
  std::fclose(out);
}

TEST(ColumnMap, RecordsKeepTheFileTypesAndBindConvertedValues) {
  Handle f({def("N", VK_INTEGER, 10, 0, 1), def("R", VK_FLOAT, 0, 0, 1), def("D", VK_DOUBLE, 0, 0, 1)});
  const std::vector<COLUMN_DEF> target = {def("N", VK_DOUBLE, 0, 0, 1), def("R", VK_INTEGER, 10, 0, 1),
                                          def("D", VK_INTEGER, 10, 0, 1)};
  int exact = 1;
  ASSERT_EQ(S_vakxio_map_columns(f.h, VKX_OP_APPEND, "", "", 3, target.data(), &exact), 0);
  // Buffers are allocated after the map is made. The decoded values keep the file's types in their
  // own place, and converted copies are what the binding hands out.
  ASSERT_EQ(VK_vakxfile_alloc_buffers(f.h), 0);
  EXPECT_EQ(f.h->columns[0].type, VK_INTEGER) << "decoding keeps the file's types";
  *static_cast<int32_t*>(f.h->values[0]) = 7;
  *static_cast<float*>(f.h->values[1]) = 3.6f;
  *static_cast<double*>(f.h->values[2]) = -2.5;
  f.h->indicators.assign(3, VK_IND_VALUE);
  ASSERT_EQ(VKX_convert_mapped_values(f.h), 0);
  const char* name = nullptr;
  void* value = nullptr;
  int16_t* indicator = nullptr;
  ASSERT_EQ(VKX_map_binding(f.h, 0, &name, &value, &indicator), 0);
  EXPECT_STREQ(name, "N");
  EXPECT_EQ(*static_cast<double*>(value), 7.0);
  // The binding hands out the record's own indicator, not a copy, so a NULL set later is seen
  // without binding again.
  EXPECT_EQ(indicator, &f.h->indicators[0]);
  ASSERT_EQ(VKX_map_binding(f.h, 1, &name, &value, &indicator), 0);
  // 3.6 is rounded to 4; cutting off the fraction would give 3.
  EXPECT_EQ(*static_cast<int32_t*>(value), 4);
  ASSERT_EQ(VKX_map_binding(f.h, 2, &name, &value, &indicator), 0);
  EXPECT_EQ(*static_cast<int32_t*>(value), -3) << "halves round away from zero";
  // The map has entries 0 to 2, so index 3 is one past the end.
  EXPECT_EQ(VKX_map_binding(f.h, 3, &name, &value, &indicator), -66);
  // A value the target type cannot hold ends the record rather than being cut.
  *static_cast<double*>(f.h->values[2]) = 1e10;
  // 1e10 is beyond the highest INTEGER, 2147483647.
  EXPECT_EQ(VKX_convert_mapped_values(f.h), -55);
  f.h->indicators[2] = VK_IND_NULL;
  EXPECT_EQ(VKX_convert_mapped_values(f.h), 0) << "NULL values are not converted";
}

// The edges of the whole-number targets: a value that rounds inside the
// range is stored rounded, one that rounds outside is refused with -55 (a
// half below the lowest value was once taken for the highest).
TEST(ColumnMap, WholeNumberTargetsRefuseValuesRoundingOutsideTheirRange) {
  struct Case {
    int32_t target;
    double value;
    int want_status;
    int32_t want;
  };
  // The limit is tested on the rounded value. -32768.4 rounds to -32768 and fits; -32768.5 rounds
  // away from zero to -32769 and does not. At the upper end 32767.5 becomes 32768 and is refused,
  // and -0.5 becomes -1, not 0.
  const Case cases[] = {
      {VK_SMALLINT, -32768.4, 0, -32768},  {VK_SMALLINT, -32768.5, -55, 0},
      {VK_SMALLINT, 32767.4, 0, 32767},    {VK_SMALLINT, 32767.5, -55, 0},
      {VK_SMALLINT, -0.5, 0, -1},          {VK_INTEGER, -2147483648.4, 0, INT32_MIN},
      {VK_INTEGER, -2147483648.5, -55, 0}, {VK_INTEGER, 2147483647.4, 0, INT32_MAX},
      {VK_INTEGER, 2147483647.5, -55, 0},  {VK_INTEGER, -1e300, -55, 0},
  };
  for (const Case& c : cases) {
    Handle f({def("D", VK_DOUBLE, 0, 0, 1)});
    const std::vector<COLUMN_DEF> target = {def("D", c.target, c.target == VK_SMALLINT ? 0 : 10, 0, 1)};
    int exact = 1;
    FILE* out = std::tmpfile();
    VKX_set_default_output(out);
    ASSERT_EQ(S_vakxio_map_columns(f.h, VKX_OP_APPEND, "", "", 1, target.data(), &exact), 0);
    VKX_set_default_output(nullptr);
    std::fclose(out);
    ASSERT_EQ(VK_vakxfile_alloc_buffers(f.h), 0);
    *static_cast<double*>(f.h->values[0]) = c.value;
    f.h->indicators.assign(1, VK_IND_VALUE);
    EXPECT_EQ(VKX_convert_mapped_values(f.h), c.want_status) << c.value;
    // A refused value leaves nothing converted to compare, so the binding is not read.
    if (c.want_status != 0) continue;
    const char* name = nullptr;
    void* value = nullptr;
    int16_t* indicator = nullptr;
    ASSERT_EQ(VKX_map_binding(f.h, 0, &name, &value, &indicator), 0);
    // The value must be read through the target's type: a SMALLINT takes two bytes, and reading
    // four would take in bytes that are not part of it.
    const int32_t got =
        c.target == VK_SMALLINT ? *static_cast<int16_t*>(value) : *static_cast<int32_t*>(value);
    EXPECT_EQ(got, c.want) << c.value;
  }
}

TEST(TargetCreation, Grid) {
  struct Case {
    const char* what;
    int dbms, release;
    double units, file_grid;
    // A fourth number of 0, as in the rows with empty braces, stands for no request; the test then
    // passes the array none instead.
    double request[4];
    const char *keyword, *storage;
    int32_t file_flags;
    double want0;
    const char* line;
  };
  const double none[4] = {0, 0, 0, VK_SPATIAL_INDEX_NOT_GIVEN};
  // A wanted grid of 500 together with a null line means that the call changed nothing and printed
  // nothing. Otherwise the line repeats the grid chosen, as with GRID,256, except for spatial type
  // storage, where the grid is 0 and a word takes its place.
  const Case cases[] = {
      {"computed: 16, then 256", 1, 83002, 1, 0, {}, "", "", VK_LAYER_POINT, 256, "GRID,256"},
      {"computed: 16 is enough", 1, 83002, 100, 0, {}, "", "", VK_LAYER_POINT, 16, "GRID,16"},
      {"the file's grid is kept", 1, 83002, 1, 500, {}, "", "", VK_LAYER_POINT, 500, nullptr},
      {"a keyword keeps the file's", 1, 83002, 1, 0, {}, "POINTS", "", VK_LAYER_POINT, 500, nullptr},
      {"spatial storage on id 1", 1, 83002, 1, 0, {}, "", "S", VK_LAYER_POINT, 500, nullptr},
      {"ours needs none", 2, 83002, 1, 0, {}, "", "", VK_LAYER_POINT, 500, nullptr},
      {"spatial type storage",
       2,
       83002,
       1,
       0,
       {},
       "",
       "",
       VK_LAYER_POINT | VK_LAYER_STORAGE_SPATIAL_TYPE,
       0,
       "VOREDE"},
      {"old release", 4, 80100, 1, 0, {}, "KW", "", VK_LAYER_POINT, 256, "GRID,256"},
      {"asked for", 2, 83002, 1, 0, {100, 0, 0, 1}, "", "", VK_LAYER_POINT, 100, "GRID,100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layer file(0, 0, c.units, c.file_flags);
    file.l.extent = {0, 0, 1000, 600};
    file.l.grid_size_1 = c.file_grid;
    LAYER out{};
    // The output starts with a grid of 500, a value the computed rows do not give, so it shows
    // whether the call wrote a grid of its own.
    out.grid_size_1 = 500;
    FILE* messages = std::tmpfile();
    const bool asked = c.request[3] != 0;
    EXPECT_EQ(VKX_choose_grid(&file.l, c.dbms, c.release, asked ? c.request : none, c.keyword, c.storage,
                              &out, messages),
              0);
    EXPECT_EQ(out.grid_size_1, c.want0);
    EXPECT_EQ(text_of(messages),
              c.line != nullptr ? std::string("Set Spatial Index parameters to:  ") + c.line + "\n" : "");
    std::fclose(messages);
  }
}

TEST(TargetCreation, SmallRules) {
  struct {
    int flags, type;
  } kinds[] = {{VK_LAYER_POINT, 20},
               {VK_LAYER_POINT | VK_LAYER_MULTIPART, 28},
               {VK_LAYER_LINE, 22},
               {VK_LAYER_SIMPLE_LINE | VK_LAYER_MULTIPART, 29},
               {VK_LAYER_AREA, 24},
               {VK_LAYER_AREA | VK_LAYER_MULTIPART, 30},
               {VK_LAYER_POINT | VK_LAYER_LINE, 31},
               {0, 31}};
  for (const auto& k : kinds) {
    int type = 0;
    EXPECT_EQ(VKX_entity_to_geometry_type(k.flags, &type), 0);
    EXPECT_EQ(type, k.type) << k.flags;
  }
  // Keywords are matched as whole words without regard to case, so "Order" is one and "ORDERS" is
  // not.
  EXPECT_EQ(VKX_is_sql_keyword("Order"), 1);
  EXPECT_EQ(VKX_is_sql_keyword("work"), 1);
  EXPECT_EQ(VKX_is_sql_keyword("ORDERS"), 0);
  EXPECT_EQ(VKX_is_sql_keyword("limit"), 0) << "left to the server's identifier check";
  // The limit depends on the database id in the second argument. A type that is not a string has
  // the limit 0.
  EXPECT_EQ(VKX_max_string_size(VK_STRING, 1), 4000);
  EXPECT_EQ(VKX_max_string_size(VK_STRING, 2), 32767);
  EXPECT_EQ(VKX_max_string_size(VK_STRING, 8), 32672);
  EXPECT_EQ(VKX_max_string_size(VK_STRING, 5), 8000);
  EXPECT_EQ(VKX_max_string_size(VK_STRING, 3), 255);
  EXPECT_EQ(VKX_max_string_size(VK_INTEGER, 2), 0);
  // The storage letter is found after a leading blank and in either case. An unknown letter or a
  // null text gives no flags instead of an error.
  EXPECT_EQ(S_vakxio_storage_flags(" s"), VK_LAYER_STORAGE_SPATIAL_TYPE);
  EXPECT_EQ(S_vakxio_storage_flags("Q"), VK_LAYER_STORAGE_SQL);
  EXPECT_EQ(S_vakxio_storage_flags("x"), 0);
  EXPECT_EQ(S_vakxio_storage_flags(nullptr), 0);
}

TEST(TargetCreation, Definitions) {
  struct Case {
    const char* what;
    int dbms, release;
    COLUMN_DEF column;
    int result;
    int32_t size;
    const char* lines;
  };
  // The same column can end with a different size on id 1 and id 2. A size of 0 means the declared
  // width is dropped: INTEGER 4 keeps 4 on id 1 but gets 0 on id 2. The release matters too, since
  // INTEGER 10 on id 1 becomes 38 at 80100 and stays 10 at 83002.
  const Case cases[] = {
      {"long STRING on id 1", 1, 83002, def("NOTE", VK_STRING, 5000, 0, 1), 0, 4000,
       "Truncate STRING type attribute columns to DBMS max size, may lose information...\n"
       " Truncate string type column \"NOTE\" to size 4000 from 5000\n"},
      {"long STRING on ours", 2, 83002, def("NOTE", VK_STRING, 5000, 0, 1), 0, 5000, ""},
      {"INTEGER 10 at 80100 on id 1", 1, 80100, def("N", VK_INTEGER, 10, 0, 1), 0, 38, ""},
      {"INTEGER 10 at 83002", 1, 83002, def("N", VK_INTEGER, 10, 0, 1), 0, 10, ""},
      {"INTEGER 4 (bytes) on ours", 2, 83002, def("N", VK_INTEGER, 4, 0, 1), 0, 0, ""},
      {"INTEGER 4 on id 1", 1, 83002, def("N", VK_INTEGER, 4, 0, 1), 0, 4, ""},
      {"INTEGER 12 at 83002", 2, 83002, def("N", VK_INTEGER, 12, 0, 1), 0, 0, ""},
      {"SMALLINT 5", 2, 83002, def("N", VK_SMALLINT, 5, 0, 1), 0, 0, ""},
      {"DOUBLE 38", 2, 83002, def("N", VK_DOUBLE, 38, 0, 1), 0, 0, ""},
      {"DOUBLE 20 on ours", 2, 83002, def("N", VK_DOUBLE, 20, 0, 1), 0, 0, ""},
      {"DOUBLE 20 on id 1", 1, 83002, def("N", VK_DOUBLE, 20, 0, 1), 0, 20, ""},
      {"FLOAT 4 on ours", 2, 83002, def("N", VK_FLOAT, 4, 0, 1), 0, 0, ""},
      {"FLOAT 4 on id 1", 1, 83002, def("N", VK_FLOAT, 4, 0, 1), 0, 4, ""},
      {"FLOAT 6,2 on ours", 2, 83002, def("N", VK_FLOAT, 6, 2, 1), 0, 0, ""},
      {"FLOAT 6,2 on id 1", 1, 83002, def("N", VK_FLOAT, 6, 2, 1), 0, 6, ""},
      {"DOUBLE 15,2", 2, 83002, def("N", VK_DOUBLE, 15, 2, 1), 0, 15, ""},
      {"reserved name", 2, 83002, def("Order", VK_INTEGER, 10, 0, 1), -292, 0,
       "\"Order\" is an SQL keyword, hence not a legal column name.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The column under test stands behind a plain ID, so its results are found at index 1.
    Handle f({def("ID", VK_INTEGER, 10, 0, 1), c.column});
    VKX_TARGET_TABLE t;
    EXPECT_EQ(VKX_target_definitions(f.h, c.dbms, c.release, nullptr, nullptr, &t), c.result);
    EXPECT_EQ(f.text(), c.lines);
    if (c.result != 0) continue;
    ASSERT_EQ(t.columns.size(), 2u);
    // No layer is passed, so both columns belong to the table itself.
    EXPECT_EQ(t.table_count, 2);
    EXPECT_EQ(t.columns[1].size, c.size);
    // This server keeps a fixed-point FLOAT: the column is made a DOUBLE,
    // which holds every 4-byte value, and the records are converted.
    if (c.column.type == VK_FLOAT) {
      EXPECT_EQ(t.columns[1].type, c.dbms == 2 ? VK_DOUBLE : VK_FLOAT);
      EXPECT_EQ(f.h->conversion_types[1], c.dbms == 2 ? VK_DOUBLE : 0);
      if (c.dbms == 2) {
        // This matters for the FLOAT 6,2 row: its two decimals must go along with the size, or the
        // DOUBLE would be fixed-point again.
        EXPECT_EQ(t.columns[1].decimal_digits, 0);
      }
    }
    if (c.size != c.column.size && c.column.type == VK_STRING) {
      // The file's own width is remembered when the column is cut: NOTE becomes 4000 in the table
      // while the handle keeps 5000 for the file's side.
      EXPECT_EQ(f.h->file_widths[1], c.column.size);
    }
  }
}

TEST(TargetCreation, RowIdColumnAndShapeLast) {
  Layer layer(0, 0, 100, VK_LAYER_AREA);
  Handle f({def("SHAPE", VK_SHAPE, 0, 0, 1), def("NAME", VK_STRING, 10, 0, 1),
            def("objectid", VK_INTEGER, 10, 0, 0)},
           &layer.l);
  // The target is the file's layer with another name for the shape column, which shows that the
  // new table takes "geom" and not the file's "SHAPE".
  LAYER target = layer.l;
  std::snprintf(target.spatial_column, sizeof target.spatial_column, "geom");
  VKX_TARGET_TABLE t;
  ASSERT_EQ(VKX_target_definitions(f.h, 2, 83002, &target, nullptr, &t), 0);
  // This is the position in the file. In the new table the same column stands at index 1, because
  // SHAPE has been moved from the front to the end.
  EXPECT_EQ(f.h->rowid_position, 2);
  EXPECT_STREQ(f.h->rowid_column, "objectid");
  EXPECT_EQ(f.h->rowid_type, 1);
  EXPECT_EQ(f.h->rowid_type_requested, 2);
  ASSERT_EQ(t.columns.size(), 3u);
  EXPECT_STREQ(t.columns[0].name, "NAME");
  EXPECT_EQ(t.columns[1].rowid_type, 3);
  EXPECT_STREQ(t.columns[2].name, "geom");
  EXPECT_EQ(t.table_count, 2) << "the layer makes the shape column";
  EXPECT_EQ(f.h->shape_file_position, 0);
  EXPECT_EQ(f.h->shape_target_position, 2);
  // Table order expressed in file positions: NAME (1), objectid (2), then the shape (0).
  EXPECT_EQ(f.h->map_file_positions, (std::vector<int16_t>{1, 2, 0}));
  EXPECT_EQ(f.h->map_names[2], "geom");

  // A nullable OBJECTID is no row id column; a file alone with its shape
  // column gives the table that column.
  Handle g({def("SHAPE", VK_SHAPE, 0, 0, 1), def("OBJECTID", VK_INTEGER, 10, 0, 1)}, &layer.l);
  ASSERT_EQ(VKX_target_definitions(g.h, 2, 83002, &target, nullptr, &t), 0);
  EXPECT_EQ(g.h->rowid_position, -1);
  Handle s({def("SHAPE", VK_SHAPE, 0, 0, 1)}, &layer.l);
  ASSERT_EQ(VKX_target_definitions(s.h, 2, 83002, &target, nullptr, &t), 0);
  EXPECT_EQ(t.table_count, 1);
  // This INTEGER column is not in the file, whose one column is the shape. The shape is left to
  // the layer, so without the extra column the table would have none to be created with.
  EXPECT_EQ(t.columns[0].type, VK_INTEGER);
}

}  // namespace
