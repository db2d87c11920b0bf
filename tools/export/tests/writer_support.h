// Test support: files made through the library's write side.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "export/codecs.h"
#include "export/writer.h"
#include "protocol/anno.h"
#include "xfile_support.h"

namespace xtest {

// A feature to write: the compressed bytes and an annotation text.
struct OutFeature {
  COMPRESSED_FEATURE* f = static_cast<COMPRESSED_FEATURE*>(std::calloc(1, sizeof(COMPRESSED_FEATURE)));
  OutFeature(int32_t fid, int32_t points, int16_t entity, const Bytes& compressed, const char* anno) {
    f->shape.fid = fid;
    f->shape.num_points = points;
    f->shape.entity = entity;
    // No bytes: no buffer (a shape element of compressed size 0).
    if (!compressed.empty()) {
      f->buffer = static_cast<unsigned char*>(std::malloc(compressed.size()));
      std::memcpy(f->buffer, compressed.data(), compressed.size());
      f->buffer_size = static_cast<int32_t>(compressed.size());
    }
    if (anno != nullptr) {
      f->anno = static_cast<ANNO*>(std::calloc(1, sizeof(ANNO)));
      VKS_initialize_anno(f->anno);
      std::snprintf(f->anno->text, sizeof f->anno->text, "%s", anno);
    }
  }
  ~OutFeature() {
    VKS_comp_feature_free(f);
    std::free(f);
  }
};

// A writer over a file, owned by a handle of its own.
struct Writer {
  vakxfile* owner = nullptr;
  VKXVOL* v = nullptr;
  Writer(const std::string& name, int volume_size, const Bytes& header_bytes) {
    EXPECT_EQ(VK_vakxfile_create(&owner), 0);
    EXPECT_EQ(VKXVOL_create(&v, name.c_str(), volume_size, VKXVOL_WRITE, 64, owner), 0);
    VKX_HEADER h{};
    std::memcpy(h.magic, header_bytes.data(), 4);
    h.major = static_cast<int8_t>(header_bytes[4]);
    h.minor = static_cast<int8_t>(header_bytes[5]);
    h.level = static_cast<int8_t>(header_bytes[6]);
    h.variant = static_cast<int8_t>(header_bytes[7]);
    if (header_bytes.size() >= 16) std::memcpy(h.properties, &header_bytes[9], 7);
    EXPECT_EQ(VKXVOL_set_header(v, &h), 0);
  }
  int finish() {
    const int rc = VKXVOL_free(v);
    v = nullptr;
    return rc;
  }
  ~Writer() {
    if (v != nullptr) VKXVOL_free(v);
    VK_vakxfile_free(owner);
  }
};

inline COLUMN_DEF def(const char* name, int32_t type, int32_t size, int16_t decimals, int32_t nulls,
                      int16_t rowid) {
  COLUMN_DEF d{};
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.type = type;
  d.size = size;
  d.decimal_digits = decimals;
  d.nulls_allowed = nulls;
  d.rowid_type = rowid;
  return d;
}

// The head of a raster file, each part behind its tag: the coordinate
// reference (freed here), the raster column and the column definitions,
// then the tag of the rows, which the caller writes.
inline void write_raster_head(Writer& w, FgCoordRef* cr, RASTERCOLUMN& rc, int16_t& count,
                              std::vector<COLUMN_DEF>& defs) {
  ASSERT_EQ(VKX_write_tag(w.v, 16), 0);
  ASSERT_EQ(VKXVOL_coordref(w.v, cr), 1);
  FgCoordRefFree(cr);
  ASSERT_EQ(VKX_write_tag(w.v, 4096), 0);
  ASSERT_EQ(VKXVOL_rastercolumn(w.v, &rc), 1);
  ASSERT_EQ(VKX_write_tag(w.v, 1), 0);
  ASSERT_EQ(VKXVOL_column_defs(w.v, &count, &defs), 0);
  ASSERT_EQ(VKX_write_tag(w.v, 65536), 0);
}

}  // namespace xtest
