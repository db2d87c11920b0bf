// The export-file handle: validity, setters and getters, name slots, column
// look-up, name resolution and opening.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/raster_calls.h"
#include "export/target.h"
#include "export/vakxfile.h"
#include "xfile_support.h"

namespace {

using xtest::hex;

// Owns one handle for the length of a scope. The constructor uses EXPECT because a fatal assertion
// cannot be used in a constructor, so a failed creation is reported but the test runs on. Do not
// copy it: both copies would free the same handle.
struct Handle {
  vakxfile* h = nullptr;
  Handle() { EXPECT_EQ(VK_vakxfile_create(&h), 0); }
  ~Handle() { VK_vakxfile_free(h); }
};

TEST(Handle, CreatedWithItsInitialValues) {
  Handle x;
  vakxfile* h = x.h;
  EXPECT_EQ(VK_vakxfile_check(h), 0);
  EXPECT_EQ(std::string(h->tag), "VkX");
  EXPECT_EQ(h->header.volume_type, 'S');
  EXPECT_EQ(h->rowid_type, 3);
  // Positions are column indexes, where 0 is a real column, so -1 has to stand for "none yet".
  EXPECT_EQ(h->rowid_position, -1);
  EXPECT_EQ(h->shape_file_position, -1);
  EXPECT_EQ(h->total_tiles, -1);
  EXPECT_EQ(h->dbms_id, -1);
  EXPECT_EQ(h->messages, stderr);
  // Two codes recur in these tests: -65 for a null pointer or a handle that does not pass the
  // check, and -66 for an argument that is there but unusable, such as an empty name or a count of
  // 0.
  EXPECT_EQ(VK_vakxfile_create(nullptr), -65);
  EXPECT_EQ(VK_vakxfile_check(nullptr), -65);
  Handle other;
  // One wrong letter in the tag is enough to make the handle invalid, and the setter refuses it
  // just as VK_vakxfile_check does.
  other.h->tag[0] = 'x';
  EXPECT_EQ(VK_vakxfile_check(other.h), -65);
  EXPECT_EQ(VK_vakxfile_set_verbose(other.h, 1), -65);
  // The tag is restored before the destructor passes the handle to VK_vakxfile_free.
  other.h->tag[0] = 'V';
}

TEST(Handle, Setters) {
  Handle x;
  vakxfile* h = x.h;
  EXPECT_EQ(VK_vakxfile_set_connection(h, nullptr), 0);
  EXPECT_EQ(h->dbms_id, -1);
  EXPECT_EQ(VK_vakxfile_set_version_name(h, ""), -66);
  EXPECT_EQ(VK_vakxfile_set_version_name(h, "bob.edits"), 0);
  EXPECT_STREQ(h->version_full_name, "bob.edits");
  EXPECT_EQ(VK_vakxfile_set_user(h, ""), -66);
  // A name of 32 characters is already too long, so the longest user name accepted is shorter than
  // that.
  EXPECT_EQ(VK_vakxfile_set_user(h, std::string(32, 'u').c_str()), -66);
  EXPECT_EQ(VK_vakxfile_set_user(h, "ann"), 0);
  EXPECT_EQ(VK_vakxfile_set_output(h, nullptr), -65);
  FILE* fp = nullptr;
  EXPECT_EQ(VK_vakxfile_get_output(h, &fp), 0);
  // The refused null above did not disturb the stream set at creation.
  EXPECT_EQ(fp, stderr);
  EXPECT_EQ(VK_vakxfile_set_rastercolumn(h, nullptr), -65);
  EXPECT_EQ(VK_vakxfile_set_layer(h, nullptr), -65);

  LAYER layer{};
  std::strcpy(layer.table_name, "roads");
  std::strcpy(layer.spatial_column, "shape");
  layer.layer_id = 4;
  EXPECT_EQ(VK_vakxfile_has_layer(h), 0);
  ASSERT_EQ(VK_vakxfile_set_layer(h, &layer), 0);
  EXPECT_EQ(VK_vakxfile_has_layer(h), 1);
  // The layer came in without a coordinate reference, so setting it made one in the handle and
  // pointed the handle's layer at it.
  ASSERT_NE(h->coordref, nullptr);
  EXPECT_EQ(h->layer.coordref, h->coordref);

  // Filled beforehand so that the empty result proves the call wrote to the buffer. Setting a
  // layer does not set the handle's table name, although the layer names a table.
  char table[VKX_TABLE_NAME_SIZE] = "x";
  EXPECT_EQ(VK_vakxfile_get_table_name(h, nullptr), -65);
  EXPECT_EQ(VK_vakxfile_get_table_name(h, table), 0);
  EXPECT_STREQ(table, "");
}

// A raster column handed in stays the caller's: the handle keeps a copy of
// its coordinate reference and frees only its own.
TEST(Handle, RasterColumnHandedInStaysTheCallers) {
  RASTERCOLUMN* rc = nullptr;
  ASSERT_EQ(VK_rascolinfo_create(&rc), 0);
  std::strcpy(rc->table_name, "scans");
  std::strcpy(rc->raster_column, "r");
  rc->coordref->xyunits = 50.0;
  {
    // The inner scope ends the handle's life before the caller's coordinate reference is looked at
    // again. If the handle freed what it was handed, the later read and VK_rascolinfo_free would
    // touch freed memory.
    Handle x;
    ASSERT_EQ(VK_vakxfile_set_rastercolumn(x.h, rc), 0);
    EXPECT_EQ(VK_vakxfile_has_rastercolumn(x.h), 1);
    ASSERT_NE(x.h->coordref, nullptr);
    EXPECT_NE(x.h->coordref, rc->coordref);
    EXPECT_EQ(x.h->coordref->xyunits, 50.0);
  }
  EXPECT_EQ(rc->coordref->xyunits, 50.0);
  VK_rascolinfo_free(rc);
}

TEST(Handle, ErrorSlot) {
  Handle x;
  vakxfile* h = x.h;
  int code = 0, detail = 0;
  char text[512], text2[4096];
  EXPECT_EQ(VK_vakxfile_set_error(h, -37, 0, "no table", nullptr), 0);
  EXPECT_EQ(h->error_flag, 0);  // a detail of 0 leaves the flag clear
  EXPECT_EQ(VK_vakxfile_get_error(h, &code, &detail, text, text2), 0);
  EXPECT_EQ(code, -37);
  EXPECT_STREQ(text, "no table");
  EXPECT_STREQ(text2, "");
  // Setting an error replaces the whole slot: the null first text reads back as empty, not as "no
  // table" from the call before.
  EXPECT_EQ(VK_vakxfile_set_error(h, -51, 23505, nullptr, "duplicate"), 0);
  EXPECT_EQ(h->error_flag, 1);
  // A caller who does not want the second text may pass null for its buffer.
  EXPECT_EQ(VK_vakxfile_get_error(h, &code, &detail, text, nullptr), 0);
  EXPECT_EQ(detail, 23505);
  EXPECT_STREQ(text, "");
}

TEST(Handle, NameSlotsAndKeyColumns) {
  char** names = nullptr;
  // A slot is the width plus a terminator, rounded up to a multiple of 4: 32 gives 33 and so 36,
  // 259 gives exactly 260, and 1 gives 2 and so 4.
  for (const auto& [width, slot] : {std::pair{32, 36}, std::pair{259, 260}, std::pair{1, 4}}) {
    ASSERT_EQ(VKX_alloc_name_array(3, static_cast<int16_t>(width), &names), 0);
    EXPECT_EQ(names[1] - names[0], slot);
    // Pointers and names share one block, with the first name straight after the three pointers.
    EXPECT_EQ(names[0], reinterpret_cast<char*>(names + 3));
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(names[i], "");
  }
  EXPECT_EQ(VKX_alloc_name_array(0, 32, &names), -66);
  // A refused call also clears the caller's pointer, so the array from the last round cannot be
  // mistaken for a new one.
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(VKX_alloc_name_array(2, 0, &names), -66);

  Handle x;
  const char* keys[] = {"ID", "NAME"};
  EXPECT_EQ(VK_vakxfile_set_key_columns(x.h, 0, const_cast<char**>(keys)), -66);
  ASSERT_EQ(VK_vakxfile_set_key_columns(x.h, 2, const_cast<char**>(keys)), 0);
  EXPECT_EQ(x.h->key_count, 2);
  EXPECT_STREQ(x.h->key_names[1], "NAME");
  EXPECT_STREQ(x.h->key_qualified[0], "");
  // Two keys make four positions, two for each key, all unset at first.
  EXPECT_EQ(x.h->key_positions, (std::vector<int16_t>{-1, -1, -1, -1}));
}

TEST(Handle, ColumnLookUp) {
  COLUMN_DEF defs[3] = {};
  std::strcpy(defs[0].name, "ID");
  std::strcpy(defs[1].name, "SHAPE");
  std::strcpy(defs[2].name, "shape");
  // The comparison ignores case and the first match wins, so "shape" finds SHAPE at 1 and not the
  // exact spelling at 2.
  EXPECT_EQ(VKX_column_index("shape", 3, defs), 1);
  EXPECT_EQ(VKX_column_index("Id", 3, defs), 0);
  EXPECT_EQ(VKX_column_index("none", 3, defs), -1);
  EXPECT_EQ(VKX_column_index("", 3, defs), -1);
  EXPECT_EQ(VKX_column_index("ID", 0, defs), -1);
  EXPECT_EQ(VKX_column_index("ID", 3, nullptr), -1);
  COLUMN_DEF* ptrs[3] = {};
  EXPECT_EQ(VKX_column_pointers(3, defs, ptrs), 0);
  // The pointers lead into the caller's array and not to copies, so they last no longer than that
  // array.
  EXPECT_EQ(ptrs[2], &defs[2]);
  EXPECT_EQ(VKX_column_pointers(0, defs, ptrs), -66);
  EXPECT_EQ(VKX_column_pointers(3, nullptr, ptrs), -65);
}

TEST(Handle, VariantNames) {
  const std::pair<int, const char*> names[] = {{1, "Development"},
                                               {2, "In_House"},
                                               {3, "Spatial_Index_Order"},
                                               {4, "Exchange"},
                                               {10, "Final"},
                                               {0, "Invalid_variant_code"},
                                               {5, "Invalid_variant_code"},
                                               {7, "Invalid_variant_code"},
                                               {9, "Invalid_variant_code"},
                                               {-1, "Invalid_variant_code"}};
  // Codes without a name, negative ones included, still give a printable string, so callers need
  // no null check.
  for (const auto& [code, name] : names) EXPECT_STREQ(VK_vakxfile_variant_name(code), name) << code;
}

// One case of the name search: the file that exists, the name asked for, and what the search must
// leave in its output buffer.
struct FindCase {
  const char* existing;  // the one file there is ("" none)
  const char* asked;
  const char* resolved;  // the last candidate tried, or the one found
  int found;
};

TEST(Handle, NameResolution) {
  const FindCase cases[] = {
      {"roads", "roads", "roads", 1},
      {"roads.000", "roads", "roads.000", 1},
      {"roads.vkx", "roads", "roads.vkx", 1},
      {"roads.VKX", "roads", "roads.VKX", 1},
      {"roads.000", "roads.000", "roads.000", 1},
      {"exp.dat.vkx", "exp.dat", "exp.dat.vkx", 1},
      {"exp..vkx", "exp.", "exp.VKX", 0},  // a trailing dot takes the extension without another
      {"exp.vkx", "exp.", "exp.vkx", 1},
      {"", "roads", "roads.VKX", 0},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.existing) + " " + c.asked);
    // Each case gets an empty directory, so a file made for an earlier case cannot be found by a
    // later one. The .vkx and .VKX cases need a file system that tells upper case from lower.
    xtest::TempDir dir;
    if (c.existing[0] != '\0') xtest::write_file(dir.file(c.existing), hex("00"));
    char resolved[512];
    EXPECT_EQ(VK_vakxfile_find(dir.file(c.asked).c_str(), resolved), c.found);
    // The buffer is filled on failure too: with no file there, it holds the last name tried, which
    // ends in .VKX.
    EXPECT_EQ(std::string(resolved), dir.file(c.resolved));
  }
}

TEST(Handle, OpenRefusals) {
  xtest::TempDir dir;
  xtest::Reader r;
  EXPECT_EQ(VK_vakxfile_open(r.h, nullptr, nullptr, nullptr), -65);
  EXPECT_EQ(r.open(""), -66);
  EXPECT_EQ(r.open(dir.file("missing")), -280);
  EXPECT_EQ(r.open(std::string(600, 'n')), -66);
  // Both parts would be fine as single names; it is the whole path, 501 characters even before the
  // directory is added, that is refused.
  EXPECT_EQ(r.open(dir.file(std::string(250, 'a') + "/" + std::string(250, 'b'))), -66);
  EXPECT_EQ(VK_vakxfile_open(nullptr, "x", nullptr, nullptr), -65);
  EXPECT_EQ(VK_vakxfile_read_header(r.h), -1);  // nothing open
  EXPECT_EQ(VK_vakxfile_read_record(r.h), -1);
  // Refusals are reported through the return code alone and print nothing to the message stream.
  EXPECT_EQ(r.messages_text(), "");
}

}  // namespace
