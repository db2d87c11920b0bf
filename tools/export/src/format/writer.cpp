// The write side of the record layout.
#include "export/writer.h"

#include <cstring>

#include "export/codecs.h"
#include "export/format.h"
#include "format/xdr_items.h"
#include "svrsys/status.h"

namespace it = vak::xfile::items;

namespace {

// Writes the raster element that follows the other values of a record. The item functions take
// writable pointers because they serve both directions, so the const input is copied into locals
// first.
int write_raster(VKXVOL* v, XDR* x, const VKX_RASTER_VALUE& r) {
  int32_t id = r.raster_id, per_row = r.tiles_per_row, rows = r.tile_rows, f1 = r.further[0],
          f2 = r.further[1], bands = static_cast<int32_t>(r.bands.size());
  char description[sizeof r.description];
  std::memcpy(description, r.description, sizeof description);
  if (!(it::i32(x, &id) && it::text(x, description, sizeof description, 64) && it::i32(x, &per_row) &&
        it::i32(x, &rows) && it::i32(x, &f1) && it::i32(x, &f2) && it::i32(x, &bands)))
    return vak::VK_FAILURE;
  // The band count has already gone out, so exactly that many bands must follow.
  for (const RASTERBAND& b : r.bands) {
    RASTERBAND copy = b;
    if (!VKXVOL_rasterband(v, &copy)) return vak::VK_FAILURE;
  }
  for (const auto& tile : r.tiles) {
    RASTILE t{};
    std::vector<unsigned char> bytes = tile;
    t.data = bytes.data();
    t.length = static_cast<int32_t>(bytes.size());
    // A return of 0 is an error only for a tile that has bytes; for an empty tile it is accepted
    // and the loop goes on.
    if (!VKXVOL_tile(v, &t, t.length) && t.length > 0) return vak::VK_FAILURE;
  }
  return 0;
}

}  // namespace

// The version code and volume number stay 0 here. VKXVOL_set_header works out the code, and
// write_header fills in the volume type and number.
VKX_HEADER VKX_header_812() {
  VKX_HEADER header{};
  std::memcpy(header.magic, "VAKX", 4);
  header.major = 8;
  header.minor = 1;
  header.level = 2;
  header.variant = vak::xfile::kVariantFinal;
  return header;
}

int VKX_write_tag(VKXVOL* v, int32_t tag) {
  if (VKXVOL_check(v) != 0 || VKXVOL_is_decode(v)) return vak::VK_FAILURE;
  return VKXVOL_long(v, &tag) ? 0 : vak::VK_FAILURE;
}

// Writes one record in the order VKX_xdr_record reads it: the indicators, the values that are not
// NULL in column order, then the raster. A count of 0 or less writes nothing.
int VKX_write_record(VKXVOL* v, int16_t count, const COLUMN_DEF* defs, const int16_t* indicators,
                     void* const* values, COMPRESSED_FEATURE* feature, const VKX_RASTER_VALUE* raster) {
  if (VKXVOL_check(v) != 0 || VKXVOL_is_decode(v)) return vak::VK_FAILURE;
  if (count <= 0) return 0;
  if (defs == nullptr || indicators == nullptr || values == nullptr) return vak::VK_INVALID_POINTER;
  XDR* x = VKXVOL_xdr(v);
  const auto n = static_cast<size_t>(count);
  std::vector<char> flags(n);
  for (size_t i = 0; i < n; ++i) flags[i] = static_cast<char>(indicators[i]);
  // One byte per column, then padding to the XDR unit: 5 columns take 5 bytes and 3 of padding.
  if (!it::raw(x, flags.data(), n) || !it::pad(x, n)) return vak::VK_FAILURE;
  bool raster_present = false;
  for (size_t i = 0; i < n; ++i) {
    // A NULL column adds nothing to the body; its indicator alone tells the reader to skip it.
    if (indicators[i] == VK_IND_NULL) continue;
    const COLUMN_DEF& def = defs[i];
    void* value = values[i];
    // Shape and raster columns are not served from values but from the feature and raster
    // arguments, which are checked separately.
    if (def.type >= VK_SMALLINT && def.type <= VK_DATE_TYPE && value == nullptr)
      return vak::VK_INVALID_POINTER;
    bool ok = true;
    switch (def.type) {
      case VK_SMALLINT:
        ok = it::i16(x, static_cast<int16_t*>(value));
        break;
      case VK_INTEGER:
        ok = it::i32(x, static_cast<int32_t*>(value));
        break;
      case VK_FLOAT:
        ok = it::f32(x, static_cast<float*>(value));
        break;
      case VK_DOUBLE:
        ok = it::f64(x, static_cast<double*>(value));
        break;
      case VK_STRING:
        ok = it::text(x, static_cast<char*>(value), static_cast<size_t>(def.size) + 1,
                      static_cast<uint32_t>(def.size));
        break;
      case VK_BLOB: {
        auto* blob = static_cast<BLOB_DATA*>(value);
        int32_t size = blob->size;
        // Count, bytes, padding: the order read_blob expects.
        ok = it::i32(x, &size) && size >= 0 && it::raw(x, blob->data, static_cast<size_t>(size)) &&
             it::pad(x, static_cast<size_t>(size));
        break;
      }
      case VK_DATE_TYPE:
        ok = VKXVOL_date(v, static_cast<VK_DATE*>(value)) != 0;
        break;
      case VK_SHAPE:
        if (feature == nullptr) return vak::VK_INVALID_POINTER;
        // VKXVOL_shape returns 0 for success, the opposite of VKXVOL_date above.
        ok = VKXVOL_shape(v, feature) == 0;
        break;
      case VK_RASTER:
        // Only noted here, since the raster element comes after all other values, wherever its
        // column stands.
        raster_present = true;
        break;
      default:
        return vak::VK_INVALID_COLUMN_TYPE_CODE;
    }
    if (!ok) return vak::VK_FAILURE;
  }
  if (raster_present) {
    if (raster == nullptr) return vak::VK_INVALID_POINTER;
    return write_raster(v, x, *raster);
  }
  return 0;
}
