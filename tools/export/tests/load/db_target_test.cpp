// Target checks and creation against the instance scripts/test serves: a
// table and layer made from an 8.1.2 file and checked back, layer
// differences against a served layer, reserved column names, key columns,
// and tables that init makes and append refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/catalog.h"
#include "client/index_text.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/record_checks.h"
#include "client/registration_calls.h"
#include "client/table.h"
#include "client/version_calls.h"
#include "export/target.h"
#include "export/target_create.h"
#include "fixtures.h"
#include "testing/served_instance.h"
#include "writer_support.h"

namespace {

namespace fs = std::filesystem;
// A column definition without a row id type.
COLUMN_DEF def(const char* name, int32_t type, int32_t size, int16_t decimals, int32_t nulls) {
  return xtest::def(name, type, size, decimals, nulls, 3);
}

using Served = vak::testing::ServedInstance;
Served served() { return vak::testing::served_instance(); }

// A handle whose file holds `columns` and, when given, a layer; messages in
// a scratch stream.
struct Handle {
  // Member initialisers run before the constructor body, so the stream already exists when the
  // body passes it to VK_vakxfile_set_output.
  vakxfile* h = nullptr;
  FILE* messages = std::tmpfile();
  // No export file is opened: the columns go straight into the handle, and column_count has to be
  // set by hand to match them. The checks are EXPECT because gtest's ASSERT macros return from the
  // function, which a constructor does not allow.
  Handle(VK_CONNECTION* c, const std::vector<COLUMN_DEF>& columns, const LAYER* layer = nullptr) {
    EXPECT_EQ(VK_vakxfile_create(&h), 0);
    VK_vakxfile_set_output(h, messages);
    h->columns = columns;
    h->column_count = static_cast<int16_t>(columns.size());
    if (layer != nullptr) {
      EXPECT_EQ(VK_vakxfile_set_layer(h, layer), 0);
    }
    EXPECT_EQ(VK_vakxfile_set_connection(h, c), 0);
    EXPECT_EQ(VK_vakxfile_set_user(h, "vak"), 0);
  }
  // The handle goes first and the library's default output is reset before the stream is closed,
  // so that neither is left with a closed FILE.
  ~Handle() {
    VK_vakxfile_free(h);
    VKX_set_default_output(nullptr);
    std::fclose(messages);
  }
  std::string text() {
    std::fflush(messages);
    std::rewind(messages);
    std::string out;
    for (int ch; (ch = std::fgetc(messages)) != EOF;) out.push_back(static_cast<char>(ch));
    return out;
  }
};

// Gives each test its own connection as user vak and a list of the names it uses. Tests announce a
// table through table() before making it, so that TearDown can remove it even when an ASSERT ends
// the test early.
class ServedTarget : public testing::Test {
 protected:
  void SetUp() override {
    const Served s = served();
    // A skip here keeps the test body from running, but gtest still calls TearDown, with c_ null
    // and both lists empty. An instance that has a service but no password is a failure, not a
    // skip.
    if (s.service.empty()) GTEST_SKIP() << "scripts/test made no served instance";
    ASSERT_FALSE(s.password.empty());
    VK_ERROR error{};
    ASSERT_EQ(
        VK_connection_create("127.0.0.1", s.service.c_str(), "", "vak", s.password.c_str(), &error, &c_), 0)
        << error.status << " " << error.message;
  }
  void TearDown() override {
    // Layers are deleted before the tables they lie on. The results are ignored because a name may
    // belong to something the test never made, as with xload_reserved, whose creation is refused.
    for (const auto& [table, column] : layers_) VK_layer_delete(c_, table.c_str(), column.c_str());
    for (const std::string& table : tables_) VK_table_delete(c_, table.c_str());
    if (c_ != nullptr) VK_connection_free(c_);
  }
  // A fresh name, dropped (with its layer) before and after the test.
  const char* table(const char* name, const char* layer_column = nullptr) {
    // The returned pointer is the caller's own argument, not the stored copy, so it lives as long
    // as what was passed in; the tests pass literals. Calling it twice with one name lists the
    // name twice, which only repeats a delete whose result is ignored.
    if (layer_column != nullptr) {
      VK_layer_delete(c_, name, layer_column);
      layers_.emplace_back(name, layer_column);
    }
    VK_table_delete(c_, name);
    tables_.emplace_back(name);
    return name;
  }
  VK_CONNECTION* c_ = nullptr;
  // Table name and spatial column of each layer to delete.
  std::vector<std::pair<std::string, std::string>> layers_;
  std::vector<std::string> tables_;
};

TEST_F(ServedTarget, ThisServerIsDbmsTwo) {
  int32_t id = 0;
  ASSERT_EQ(VKS_get_dbms_id(c_, &id), 0);
  EXPECT_EQ(id, 2);
  // Handle never sets dbms_id itself, so the value seen here was put there by the library calls
  // its constructor makes with the connection.
  Handle f(c_, {def("ID", VK_INTEGER, 10, 0, 1)});
  EXPECT_EQ(f.h->dbms_id, 2);
}

TEST_F(ServedTarget, LayerMadeFromAn812FileReadsBackAsTheFilesLayer) {
  xtest::TempDir dir;
  const std::string name = dir.file("rivers.vkx");
  xtest::write_file(name, xtest::hex(xtest::k812));
  const char* rivers = table("xload_rivers", "shape");

  xtest::Reader r;
  ASSERT_EQ(r.start(name), 0);
  ASSERT_EQ(VK_vakxfile_set_connection(r.h, c_), 0);
  ASSERT_EQ(VK_vakxfile_set_user(r.h, "vak"), 0);
  LAYER* layer = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&layer), 0);
  const double no_grid[4] = {0, 0, 0, -5};
  // This fills the layer record from the file's layer and the arguments; the table and layer are
  // made on the server by VK_vakxfile_create_target below. The empty keyword comes back as
  // DEFAULTS.
  ASSERT_EQ(VK_vakxfile_make_layer(r.h, "vak", rivers, "shape", "", 1, no_grid, "", layer), 0);
  EXPECT_STREQ(layer->config_keyword, "DEFAULTS");
  EXPECT_NE(layer->layer_flags & VK_LAYER_LOAD_ONLY_MODE, 0) << "a load without a version starts load-only";
  ASSERT_EQ(VK_vakxfile_create_target(r.h, rivers, "", layer, nullptr), 0) << r.messages_text();
  // The same call succeeded above. It is refused now because the layer exists on the server.
  EXPECT_EQ(VK_vakxfile_make_layer(r.h, "vak", rivers, "shape", "", 1, no_grid, "", layer), -19);

  // A second record, filled from the server, so that the comparison sets what was stored against
  // what the file holds and not against the record used for creation.
  LAYER* back = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&back), 0);
  ASSERT_EQ(VKX_layer_get_info(c_, rivers, "shape", back), 0);
  int detail = 0;
  char difference[VKX_COMPARE_NAME_SIZE] = "";
  EXPECT_EQ(VK_vakxfile_compare_layers(back, &r.h->layer, &detail, difference), 0) << difference;
  // Literal values as well: the comparison above shows only that both sides agree, not that they
  // hold the right numbers.
  EXPECT_EQ(back->coordref->falsex, -100.0);
  EXPECT_EQ(back->coordref->xyunits, 1000.0);
  // The mask leaves out other bits, such as load-only mode, which belong to this load and not to
  // the file.
  EXPECT_EQ(back->layer_flags & (VK_LAYER_LINE | VK_LAYER_Z | VK_LAYER_ANNOTATION),
            VK_LAYER_LINE | VK_LAYER_Z | VK_LAYER_ANNOTATION);

  // The row id column the file names is the registration's.
  REGISTRATION* reg = nullptr;
  ASSERT_EQ(VK_reginfo_create(&reg), 0);
  ASSERT_EQ(VK_registration_get_info(c_, rivers, reg), 0);
  char rowid[32] = {};
  int32_t type = 0;
  ASSERT_EQ(VK_reginfo_get_rowid_column(reg, rowid, &type), 0);
  // Compared without regard to case, so the check does not depend on how the server folds names.
  EXPECT_EQ(strcasecmp(rowid, "OBJECTID"), 0) << rowid;
  EXPECT_EQ(type, VK_REG_ROWID_TYPE_USER);
  VK_reginfo_free(reg);
  char shape[32], raster[32];
  ASSERT_EQ(VKX_table_shape_columns(c_, rivers, shape, raster), 0);
  EXPECT_EQ(strcasecmp(shape, "shape"), 0) << shape;
  EXPECT_STREQ(raster, "");

  // Appending the same file: the layers agree, the columns map one to one.
  // The row ids are the user's (kept by the table's user), so the file's
  // row id column is loaded too, not left to the registration.
  xtest::Reader again;
  ASSERT_EQ(again.start(name), 0);
  ASSERT_EQ(VK_vakxfile_set_connection(again.h, c_), 0);
  LAYER* target = nullptr;
  RASTERCOLUMN* no_raster = nullptr;
  // Starts at a value that is neither 0 nor 1, so a call that left it unset would fail the check
  // below.
  int load_only = -1;
  ASSERT_EQ(VK_vakxfile_open_target(again.h, rivers, "shape", &target, nullptr, &no_raster, VKX_OP_APPEND,
                                    &load_only),
            0)
      << again.messages_text();
  // The layer was made load-only above and no load has finished since, so the append finds it
  // still in that mode.
  EXPECT_EQ(load_only, 1);
  EXPECT_EQ(again.h->registered, 1);
  EXPECT_EQ(VKX_map_count(again.h), 8);
  // The file's FLOAT column was made a DOUBLE: an append converts it.
  EXPECT_EQ(again.h->converted, 1) << again.messages_text();
  EXPECT_NE(again.messages_text().find("\"f\" column of VK_DOUBLE type, input data from VK_FLOAT"),
            std::string::npos)
      << again.messages_text();
  // No column is reported as dropped, which agrees with the count of eight mapped columns.
  EXPECT_EQ(again.messages_text().find("exists in export file's attribute. Drop\n"), std::string::npos);
  // VK_vakxfile_open_target set this pointer from null; the record is the caller's to free.
  VK_layerinfo_free(target);
  VK_layerinfo_free(back);
  VK_layerinfo_free(layer);
}

TEST_F(ServedTarget, LayerDifferencesAgainstAServedLayer) {
  const char* parcels = table("xload_parcels", "shape");
  const std::vector<COLUMN_DEF> columns = {def("ID", VK_INTEGER, 10, 0, 1), def("NAME", VK_STRING, 20, 0, 1)};
  // The table starts with ID and NAME only. The shape column comes with VK_layer_create below,
  // which is why a matching file maps three columns later on.
  ASSERT_EQ(VK_table_create(c_, parcels, 2, columns.data(), "DEFAULTS"), 0);
  LAYER* served_layer = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&served_layer), 0);
  ASSERT_EQ(VK_layerinfo_set_spatial_column(served_layer, parcels, "shape"), 0);
  ASSERT_EQ(VK_layerinfo_set_flags(served_layer, VK_LAYER_POINT | VK_LAYER_LINE), 0);
  // The baseline for the cases: false origin 0, 0 and 100 units, with points and lines allowed.
  ASSERT_EQ(FgCoordRefSetXY(served_layer->coordref, 0, 0, 100), 0);
  ASSERT_EQ(VK_layerinfo_set_grid_sizes(served_layer, 1000, 0, 0), 0);
  const int made = VK_layer_create(c_, served_layer);
  ASSERT_TRUE(made == 0 || made == -1012) << made;

  // The file's side of one comparison, then the expected return code, detail code and error name.
  struct Case {
    const char* what;
    double falsex, units;
    int32_t flags;
    int result, detail;
    const char* name;
  };
  // Each case departs from the served layer in one respect. Entity types need not be equal: points
  // alone fit a layer of points and lines, while areas, which it does not allow, give -29 with
  // detail -6. A false x of 5 against 0 gives detail -2, and 10 units against 100 give detail -3,
  // both under -24.
  const Case cases[] = {
      {"points into points and lines", 0, 100, VK_LAYER_POINT, 0, 0, ""},
      {"areas into points and lines", 0, 100, VK_LAYER_AREA, -29, -6, "INCOMPATIBLE_ENTITY_TYPE"},
      {"another false origin", 5, 100, VK_LAYER_POINT, -24, -2, "INCOMPATIBLE_FALSE_ORIGIN_XY"},
      {"other units", 0, 10, VK_LAYER_POINT, -24, -3, "INCOMPATIBLE_SCALE_XY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A shallow copy: file.coordref still points at the served layer's record until it is replaced
    // below. Changing it in place would alter served_layer for the later cases.
    LAYER file = *served_layer;
    FgCoordRef* ref = nullptr;
    ASSERT_EQ(FgCoordRefCreate(&ref), 0);
    ASSERT_EQ(FgCoordRefSetXY(ref, c.falsex, 0, c.units), 0);
    file.coordref = ref;
    file.layer_flags = c.flags;
    Handle f(
        c_,
        {def("ID", VK_INTEGER, 10, 0, 1), def("NAME", VK_STRING, 20, 0, 1), def("shape", VK_SHAPE, 0, 0, 1)},
        &file);
    // Freed before the handle is used, so the test counts on the handle not needing this record
    // after its constructor.
    FgCoordRefFree(ref);
    LAYER* target = nullptr;
    int load_only = 0;
    EXPECT_EQ(
        VK_vakxfile_open_target(f.h, parcels, "shape", &target, nullptr, nullptr, VKX_OP_APPEND, &load_only),
        c.result);
    int code = 0, detail = 0;
    char text[512], text2[4096];
    // The handle keeps the last result, so the code read back must equal the one returned; after a
    // success the name is empty.
    VK_vakxfile_get_error(f.h, &code, &detail, text, text2);
    EXPECT_EQ(code, c.result);
    EXPECT_EQ(detail, c.detail);
    EXPECT_STREQ(text, c.name);
    if (c.result == 0) {
      EXPECT_EQ(VKX_map_count(f.h), 3);
    }
    VK_layerinfo_free(target);
  }
  VK_layerinfo_free(served_layer);
}

TEST_F(ServedTarget, ReservedColumnNamesAreRefusedBeforeTheTableIsMade) {
  struct Case {
    const char* column;
    int result;
  } cases[] = {{"Order", -292}, {"limit", -322}, {"offset", -322}};
  // ID is acceptable in every round, so the refusal comes from the second column. Order, written
  // here in mixed case, has a code of its own; limit and offset share another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const char* name = table("xload_reserved");
    Handle f(c_, {def("ID", VK_INTEGER, 10, 0, 1), def(c.column, VK_INTEGER, 10, 0, 1)});
    EXPECT_EQ(VK_vakxfile_create_target(f.h, name, "", nullptr, nullptr), c.result);
    int16_t count = 0;
    COLUMN_DEF* defs = nullptr;
    // The refusal alone would not show whether a table had been made first, so the server is
    // asked, and -37 is its answer for a missing table.
    EXPECT_EQ(VK_table_describe(c_, name, &count, &defs), -37) << "no table is left behind";
    VK_table_free_descriptions(defs);
  }
}

TEST_F(ServedTarget, InitMakesAMissingTableAppendRefusesIt) {
  const char* towns = table("xload_towns");
  const std::vector<COLUMN_DEF> columns = {def("ID", VK_INTEGER, 10, 0, 1), def("NAME", VK_STRING, 20, 0, 1)};
  // The three handles depend on their order: append needs the table missing, init then makes it,
  // and update opens the one init made.
  Handle append(c_, columns);
  int load_only = 0;
  EXPECT_EQ(VK_vakxfile_open_target(append.h, towns, "", nullptr, "", nullptr, VKX_OP_APPEND, &load_only),
            -55);
  Handle init(c_, columns);
  ASSERT_EQ(VK_vakxfile_open_target(init.h, towns, "", nullptr, "", nullptr, VKX_OP_INIT, &load_only), 0);
  EXPECT_EQ(VKX_map_count(init.h), 2);

  // update with key ID: both columns mapped, only NAME updated.
  Handle update(c_, columns);
  // The key names are passed as a char* array, so the name needs a writable buffer and not a
  // literal.
  char id[] = "ID";
  char* keys[] = {id};
  ASSERT_EQ(VK_vakxfile_set_key_columns(update.h, 1, keys), 0);
  ASSERT_EQ(VK_vakxfile_open_target(update.h, towns, "", nullptr, "", nullptr, VKX_OP_UPDATE, &load_only), 0);
  EXPECT_EQ(VKX_map_count(update.h), 2);
  // The key column finds the row and is left out of the columns to be set, although it is still
  // mapped.
  ASSERT_EQ(update.h->update_names.size(), 1u);
  EXPECT_EQ(strcasecmp(update.h->update_names[0].c_str(), "NAME"), 0);
  EXPECT_EQ(update.h->key_positions, (std::vector<int16_t>{0, 0}));
}

TEST_F(ServedTarget, RasterColumnKeywordThatDoesNotFitBecomesDefaults) {
  RASTERCOLUMN* file_column = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&file_column), 0);
  // The handle keeps the record it is given: it goes first.
  std::unique_ptr<RASTERCOLUMN, void (*)(RASTERCOLUMN*)> keep(file_column, VK_rascolinfo_free);
  // Declared after keep and therefore destroyed before it, since locals are destroyed in reverse
  // order.
  Handle f(c_, {def("ID", VK_INTEGER, 10, 0, 1), def("IMAGE", VK_RASTER, 0, 0, 1)});
  ASSERT_EQ(VK_vakxfile_set_rastercolumn(f.h, file_column), 0);
  // One character too many: 32 are replaced by DEFAULTS, not shortened, while the 31 tried below
  // are kept whole.
  const std::string long_keyword(32, 'K');
  RASTERCOLUMN* out = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&out), 0);
  // Only a record is filled here. The test makes no table xload_images, so none is listed for
  // deletion.
  ASSERT_EQ(VK_vakxfile_make_rastercolumn(f.h, "vak", "xload_images", "image", long_keyword.c_str(), 1, out),
            0);
  EXPECT_STREQ(out->config_keyword, "DEFAULTS");
  EXPECT_EQ(out->rastercolumn_mask & (VK_RASCOL_LOAD_ONLY_MODE | VK_RASCOL_STORAGE_KIND_MASK),
            VK_RASCOL_LOAD_ONLY_MODE | VK_RASCOL_STORAGE_KIND_1);
  ASSERT_EQ(VK_vakxfile_make_rastercolumn(f.h, "vak", "xload_images", "image", std::string(31, 'K').c_str(),
                                          1, out),
            0);
  EXPECT_EQ(std::string(out->config_keyword), std::string(31, 'K'));
  // An empty table name is refused.
  EXPECT_EQ(VK_vakxfile_make_rastercolumn(f.h, "vak", "", "image", "", 1, out), -66);
  VK_rascolinfo_free(out);
}

TEST_F(ServedTarget, VersionAndStateOfAVersionedLoad) {
  // Removes what an interrupted run may have left; the result is ignored because normally there is
  // nothing to delete.
  VK_version_delete(c_, "vak.xload_edits");
  VERSION* v = nullptr;
  ASSERT_EQ(VK_versioninfo_create(&v), 0);
  std::unique_ptr<VERSION, void (*)(VERSION*)> keep(v, VK_versioninfo_free);
  ASSERT_EQ(VK_versioninfo_set_name(v, "xload_edits"), 0);
  ASSERT_EQ(VK_versioninfo_set_access(v, VK_VERSION_ACCESS_PUBLIC), 0);
  ASSERT_EQ(VK_version_create(c_, v, VK_VERSION_NAME_KEEP), 0);
  STATE first{};
  ASSERT_EQ(VK_state_create(c_, 0, &first), 0);
  // The version has to point at the new state, because VK_vakxfile_use_version takes the handle's
  // state from it.
  ASSERT_EQ(VK_version_change_state(c_, v, first.state_id), 0);

  Handle f(c_, {def("ID", VK_INTEGER, 10, 0, 1)});
  // Given without an owner; the full name checked below has vak in front.
  ASSERT_EQ(VK_vakxfile_set_version_name(f.h, "xload_edits"), 0);
  ASSERT_EQ(VK_vakxfile_use_version(f.h, 1), 0);
  EXPECT_EQ(f.h->state_id, first.state_id);
  EXPECT_STREQ(f.h->version_full_name, "vak.xload_edits");
  int state = 0, is_new = -1;
  // The second argument is 1 for writing and 0 for reading. Only writing needs an open state, so
  // only writing can lead to a new one.
  ASSERT_EQ(VK_vakxfile_use_state(f.h, 1, &state, &is_new), 0);
  EXPECT_EQ(state, first.state_id) << "an open state is taken as it is";
  EXPECT_EQ(is_new, 0);

  // A closed state gets an open child for the load.
  ASSERT_EQ(VK_state_close(c_, first.state_id), 0);
  // For reading, the closed state is returned as it is and no child is made.
  ASSERT_EQ(VK_vakxfile_use_state(f.h, 0, &state, &is_new), 0);
  EXPECT_EQ(state, first.state_id);
  ASSERT_EQ(VK_vakxfile_use_state(f.h, 1, &state, &is_new), 0);
  EXPECT_EQ(is_new, 1);
  EXPECT_NE(state, first.state_id);
  // The handle remembers the state it made, apart from the state_id it took from the version.
  EXPECT_EQ(f.h->new_state_id, state);
  STATE child{};
  ASSERT_EQ(VK_state_get_info(c_, state, &child), 0);
  // A closing time of 0 marks a state that is still open.
  EXPECT_EQ(child.closing_time, 0);
  VK_state_free_info(&child);

  // A locked version is not written into; a missing one is -126.
  ASSERT_EQ(VK_version_lock(c_, "vak.xload_edits", VK_VERSION_LOCK_SHARED), 0);
  EXPECT_EQ(VK_vakxfile_use_version(f.h, 1), -25);
  EXPECT_EQ(VK_vakxfile_use_version(f.h, 0), 0) << "reading does not mind locks";
  ASSERT_EQ(VK_version_unlock(c_, "vak.xload_edits"), 0);
  ASSERT_EQ(VK_vakxfile_set_version_name(f.h, "xload_none"), 0);
  EXPECT_EQ(VK_vakxfile_use_version(f.h, 1), -126);

  // Deletion goes from what refers to what is referred to: the version, then the child state, then
  // its parent.
  EXPECT_EQ(VK_version_delete(c_, "vak.xload_edits"), 0);
  VK_state_delete(c_, state);
  VK_state_delete(c_, first.state_id);
  VK_state_free_info(&first);
}

TEST_F(ServedTarget, LayerOnlyPathOfA302File) {
  xtest::TempDir dir;
  const std::string name = dir.file("roads.vkx");
  xtest::write_file(name, xtest::hex(xtest::k302));
  const char* roads = table("xload_roads", "shape");
  {
    // The inner scope ends this reader before the same file is opened again for the append.
    xtest::Reader r;
    ASSERT_EQ(r.start(name), 0);
    ASSERT_EQ(VK_vakxfile_set_connection(r.h, c_), 0);
    LAYER* layer = nullptr;
    ASSERT_EQ(VK_layerinfo_create(&layer), 0);
    const double no_grid[4] = {0, 0, 0, -5};
    ASSERT_EQ(VK_vakxfile_make_layer(r.h, "vak", roads, "shape", "", 1, no_grid, "", layer), 0);
    ASSERT_EQ(VK_vakxfile_create_target(r.h, roads, "", layer, nullptr), 0) << r.messages_text();
    VK_layerinfo_free(layer);
  }
  // Appending: the lists agree in order (the server's own row id column
  // of the layer left out), the layer becomes the handle's.
  xtest::Reader r;
  ASSERT_EQ(r.start(name), 0);
  ASSERT_EQ(VK_vakxfile_set_connection(r.h, c_), 0);
  int load_only = -1;
  ASSERT_EQ(VK_vakxfile_open_layer(r.h, roads, "shape", VKX_OP_APPEND, &load_only), 0) << r.messages_text();
  EXPECT_EQ(load_only, 1);
  EXPECT_EQ(VKX_map_count(r.h), 4);
  // Unlike the 8.1.2 file, whose FLOAT column is converted on append, this one needs no
  // conversion.
  EXPECT_EQ(r.h->converted, 0);
  EXPECT_EQ(r.h->columns[0].type, VK_INTEGER) << "records keep the file's types";
  EXPECT_EQ(strcasecmp(r.h->layer.table_name, "xload_roads"), 0) << r.h->layer.table_name;
  // A file whose columns are not the table's is refused.
  xtest::Reader other;
  ASSERT_EQ(other.start(name), 0);
  ASSERT_EQ(VK_vakxfile_set_connection(other.h, c_), 0);
  // Only the column name in memory changes; the file stays as it was. One differing name is enough
  // for the refusal, with the code an append to a missing table also gets.
  std::snprintf(other.h->columns[1].name, sizeof other.h->columns[1].name, "TITLE");
  EXPECT_EQ(VK_vakxfile_open_layer(other.h, roads, "shape", VKX_OP_APPEND, &load_only), -55);
}

}  // namespace
