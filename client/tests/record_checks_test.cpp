// The record helpers the tools share: layer and raster column records
// cleared and checked, column definitions copied, and coordinate references
// through the client library.
#include "client/record_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/coordref_calls.h"
#include "client/layer_calls.h"
#include "client/raster_calls.h"
#include "client/table.h"
#include "geometry/coordref.h"

namespace {

// Checks the record helpers and coordinate reference calls against good, damaged and null records.
// Records are created by the library, filled with values that differ from the defaults, cleared
// and checked, then damaged one field at a time to see which code comes back. Who owns the
// coordinate reference matters throughout: a record keeps its pointer when it is cleared, and a
// test that swaps the pointer puts it back before freeing the record. The description below is a
// geographic system in well-known text, used for the reference calls.
const char* const kWgs84 =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// Clearing sets the fields to their defaults but keeps the coordinate reference. The check then
// accepts the cleared record and gives -2 for each kind of damage.
TEST(RecordChecks, LayerRecords) {
  LAYER* layer = nullptr;
  ASSERT_EQ(VK_layerinfo_create(&layer), 0);
  // Kept to compare after the clearing, and to put back after the checks that replace it.
  FgCoordRef* ref = layer->coordref;
  layer->layer_flags = VK_LAYER_POINT;
  std::snprintf(layer->table_name, sizeof layer->table_name, "parcels");
  ASSERT_EQ(VKS_initialize_layerinfo(layer), 0);
  EXPECT_EQ(layer->coordref, ref) << "the record keeps its reference";
  EXPECT_EQ(layer->layer_flags, 0);
  EXPECT_STREQ(layer->table_name, "");
  // The default of this field is 1, not 0, so the clearing is more than filling the record with
  // zeros.
  EXPECT_EQ(layer->minimum_id, 1);
  EXPECT_EQ(VKS_layer_info_ok(layer), 0);

  // Texts without their end, or a reference that is not one, make it unusable.
  std::memset(layer->spatial_column, 'x', sizeof layer->spatial_column);
  EXPECT_EQ(VKS_layer_info_ok(layer), -2);
  // Repaired first, so that the next -2 can only come from the reference.
  layer->spatial_column[0] = '\0';
  // A copy on the stack with its tag wiped looks like a reference that was freed, while the real
  // one stays intact.
  FgCoordRef freed_copy = *ref;
  std::memset(freed_copy.tag, 0, sizeof freed_copy.tag);
  layer->coordref = &freed_copy;
  EXPECT_EQ(VKS_layer_info_ok(layer), -2);
  layer->coordref = nullptr;
  EXPECT_EQ(VKS_layer_info_ok(layer), 0) << "no reference at all is allowed";
  // The record must get its own reference back before it is freed: freeing it with the null left
  // in place would lose the one created with it.
  layer->coordref = ref;
  VK_layerinfo_free(layer);
  EXPECT_EQ(VKS_layer_info_ok(nullptr), -65);
  EXPECT_EQ(VKS_initialize_layerinfo(nullptr), -65);
}

// The same contract as for layers, except that an unterminated text gives -244 here instead of -2.
TEST(RecordChecks, RasterColumnRecords) {
  RASTERCOLUMN* column = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&column), 0);
  // Neither value is the default, so the checks after the clearing can't pass by chance.
  column->rastercolumn_mask = 0x100;
  column->minimum_raster_id = 9;
  ASSERT_EQ(VKS_initialize_rascolinfo(column), 0);
  EXPECT_NE(column->coordref, nullptr);
  EXPECT_EQ(column->rastercolumn_mask, 0);
  EXPECT_EQ(column->minimum_raster_id, 1);
  EXPECT_EQ(VKS_rastercolumn_info_ok(column), 0);
  std::memset(column->config_keyword, 'k', sizeof column->config_keyword);
  EXPECT_EQ(VKS_rastercolumn_info_ok(column), -244);
  VK_rascolinfo_free(column);
  EXPECT_EQ(VKS_rastercolumn_info_ok(nullptr), -65);
}

// The copy is a block of its own that the caller frees with VK_table_free_descriptions, as for the
// lists VK_table_describe gives.
TEST(RecordChecks, ColumnDefinitionCopies) {
  COLUMN_DEF columns[2]{};
  std::snprintf(columns[0].name, sizeof columns[0].name, "ID");
  columns[0].type = VK_INTEGER;
  std::snprintf(columns[1].name, sizeof columns[1].name, "NAME");
  columns[1].type = VK_STRING;
  columns[1].size = 40;
  COLUMN_DEF* copy = nullptr;
  ASSERT_EQ(VKS_column_def_duplicate(2, columns, &copy), 0);
  ASSERT_NE(copy, columns);
  EXPECT_STREQ(copy[1].name, "NAME");
  EXPECT_EQ(copy[1].size, 40);
  VK_table_free_descriptions(copy);
  EXPECT_EQ(VKS_column_def_duplicate(0, columns, &copy), -66);
  // The pointer still held the address of the block freed above. A refusal sets it to null, so the
  // caller can't use or free it again.
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(VKS_column_def_duplicate(1, nullptr, &copy), -65);
  int32_t id = 0;
  EXPECT_EQ(VKS_get_dbms_id(nullptr, &id), -65);
}

TEST(CoordrefCalls, OriginsAndDescriptions) {
  // An owning pointer frees the reference at the end of the test, also when an ASSERT leaves
  // early.
  auto ref = vak::geometry::makeCoordRef();
  ASSERT_TRUE(ref);
  ASSERT_EQ(FgCoordRefSetXY(ref.get(), -180, -90, 1e6), 0);
  double x = 0, y = 0, units = 0;
  ASSERT_EQ(VK_coordref_get_xy(ref.get(), &x, &y, &units), 0);
  EXPECT_EQ(x, -180);
  EXPECT_EQ(y, -90);
  EXPECT_EQ(units, 1e6);
  EXPECT_EQ(VK_coordref_get_xy(nullptr, &x, &y, &units), -65);
  // Not null but all zeros, so it lacks the tag of a real reference: -141 instead of the -65 for
  // null.
  FgCoordRef not_one{};
  EXPECT_EQ(VK_coordref_get_xy(&not_one, &x, &y, &units), -141) << "not a coordinate reference";

  ASSERT_EQ(VK_coordref_set_by_description(ref.get(), kWgs84), 0);
  std::string text;
  ASSERT_EQ(vak::geometry::coordRefDescription(ref.get(), text), 0);
  EXPECT_NE(text.find("WGS_1984"), std::string::npos) << text;
  // Three failures with three codes: -66 for an empty text, -143 for one that is no description,
  // and -65 for null.
  EXPECT_EQ(VK_coordref_set_by_description(ref.get(), ""), -66);
  EXPECT_EQ(VK_coordref_set_by_description(ref.get(), "garbage"), -143);
  // "UNKNOWN" is accepted as a description although it names no system, and it replaces the WGS
  // 1984 one set before.
  ASSERT_EQ(VK_coordref_set_by_description(ref.get(), "UNKNOWN"), 0);
  ASSERT_EQ(vak::geometry::coordRefDescription(ref.get(), text), 0);
  EXPECT_EQ(text, "UNKNOWN");
  EXPECT_EQ(VK_coordref_set_by_description(ref.get(), nullptr), -65);
}

}  // namespace
