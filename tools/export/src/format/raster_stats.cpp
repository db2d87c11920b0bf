// Tile statistics of a raster, band lists, and the folding of a raster's
// bands into its RASTERATTR.
#include "export/raster_stats.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "export/format.h"
#include "protocol/raster_records.h"
#include "svrsys/status.h"

namespace xf = vak::xfile;

namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// The settings every band of a raster must share.
struct BandShape {
  // Holds the packed fields of a band already taken apart, so that alike compares plain values and
  // VKX_rasterattr_from_bands can copy them from the first band.
  int32_t width, height, tile_width, tile_height;
  VK_ENVELOPE extent;
  double origin_x, origin_y;
  int32_t pixel_type, compression, max_level, interpolation, skip_level_one;
};

// The band's tile origin: the computed one, which the band also takes when
// its stored origin is not its envelope's upper-left corner. -278 gives
// (0, 0) and says that origins are not compared.
int tile_origin(RASTERBAND* band, const FgCoordRef* coordref, double* x, double* y, bool* compare) {
  const int rc = VKS_rasbandinfo_get_tile_origin(band, coordref, x, y);
  if (rc == vak::VK_NO_COORDREF) {
    *x = 0.0;
    *y = 0.0;
    *compare = false;
    return 0;
  }
  if (rc != 0) return rc;
  // The comparison is exact. Note that this changes the caller's band record, not just the
  // outputs.
  if (band->block_origin_x != band->extent.minx || band->block_origin_y != band->extent.maxy) {
    band->block_origin_x = *x;
    band->block_origin_y = *y;
  }
  return 0;
}

// Unpacks band_types and band_flags. Types of 0x00400400 give pixel type 64 and compression 1;
// flags of 0x00034002 give max_level 3, interpolation 2 and skip_level_one 1. The casts to
// unsigned keep a set top bit from being spread by the shifts.
BandShape shape_of(const RASTERBAND& b, double origin_x, double origin_y) {
  const auto types = static_cast<uint32_t>(b.band_types);
  const auto flags = static_cast<uint32_t>(b.band_flags);
  return BandShape{b.width,
                   b.height,
                   b.block_width,
                   b.block_height,
                   b.extent,
                   origin_x,
                   origin_y,
                   static_cast<int32_t>(types >> 16),
                   static_cast<int32_t>((types >> 10) & 0x3f),
                   static_cast<int32_t>(flags >> 16),
                   static_cast<int32_t>(flags & 0x7),
                   (flags & 0x4000) != 0 ? 1 : 0};
}

// Extents and origins are compared without tolerance, so bands that differ in the last bit of a
// coordinate do not match.
bool alike(const BandShape& a, const BandShape& b, bool compare_origin) {
  return a.width == b.width && a.height == b.height && a.tile_width == b.tile_width &&
         a.tile_height == b.tile_height && a.extent.minx == b.extent.minx && a.extent.miny == b.extent.miny &&
         a.extent.maxx == b.extent.maxx && a.extent.maxy == b.extent.maxy &&
         (!compare_origin || (a.origin_x == b.origin_x && a.origin_y == b.origin_y)) &&
         a.pixel_type == b.pixel_type && a.compression == b.compression && a.max_level == b.max_level &&
         a.interpolation == b.interpolation && a.skip_level_one == b.skip_level_one;
}

}  // namespace

int VKX_rasterattr_ok(const RASTERATTR* attr) { return VKS_rasterattr_ok(attr); }

// Starts the statistics of one raster. The ids and sizes are copied from attr, so
// VKX_rasterattr_from_bands has to have filled it before.
int VKX_raster_stats_init(VKX_RASTER_STATS* stats, const RASTERATTR* attr) {
  if (stats == nullptr) return vak::VK_INVALID_POINTER;
  if (const int rc = VKX_rasterattr_ok(attr); rc != 0) return rc;
  *stats = VKX_RASTER_STATS{};
  stats->rastercolumn_id = attr->rastercolumn_id;
  stats->raster_id = attr->raster_id;
  stats->band_count = attr->band_count;
  stats->tile_width = attr->tile_width;
  stats->tile_height = attr->tile_height;
  // A pixel type of 64 gives a depth of 8, the same division as in VKX_tile_size.
  stats->bit_depth = attr->pixel_type / 8;
  // Starting at the largest value lets the first tile set the minimum; with no tiles it stays
  // there.
  stats->smallest = kIntMax;
  stats->further[0] = kIntMax;
  return 0;
}

// Requires positive ids and a positive band count. Adding a tile and finishing both go through
// this test, so neither works on statistics without a raster.
int VKX_raster_stats_check(const VKX_RASTER_STATS* stats) {
  if (stats == nullptr) return vak::VK_INVALID_POINTER;
  if (stats->rastercolumn_id <= 0) return vak::VK_RASCOL_NUMBER_OUT_OF_RANGE;
  if (stats->raster_id <= 0) return vak::VK_RASTERBAND_NOT_OF_RASTER;
  if (stats->band_count <= 0) return vak::VK_INVALID_RASTERBAND_NUMBER;
  return 0;
}

// Keeps running totals only, so the tile's data may be reused right after the call. Tiles of 300
// and 500 bytes add 800 to the sum, and VKX_raster_stats_finish makes 400 of it.
int VKX_raster_stats_add_tile(VKX_RASTER_STATS* stats, const RASTILE* tile) {
  if (const int rc = VKX_raster_stats_check(stats); rc != 0) return rc;
  if (tile == nullptr) return vak::VK_INVALID_POINTER;
  ++stats->tile_count;
  stats->size_sum += tile->length;
  if (tile->length > stats->largest) stats->largest = tile->length;
  if (tile->length < stats->smallest) stats->smallest = tile->length;
  return 0;
}

int VKX_raster_stats_finish(VKX_RASTER_STATS* stats) {
  if (const int rc = VKX_raster_stats_check(stats); rc != 0) return rc;
  // A raster without tiles skips the division by zero and keeps the average it had.
  if (stats->tile_count > 0) stats->average = stats->size_sum / stats->tile_count;
  return 0;
}

void VKX_initialize_rasbandinfo(RASTERBAND* band) {
  if (band != nullptr) *band = RASTERBAND{};
}

// Puts the pointers and the records they point at into a single malloc block. A count of 0 or less
// succeeds with a null list, so callers must not take a zero status as proof of a list.
int VKX_rasterband_list_alloc(int count, RASTERBAND*** list) {
  if (list == nullptr) return vak::VK_INVALID_POINTER;
  *list = nullptr;
  if (count <= 0) return 0;
  // The pointer area, rounded up to the records' alignment, then the records.
  const size_t n = static_cast<size_t>(count);
  const size_t align = alignof(RASTERBAND);
  // With pointers of 8 bytes and an alignment of 16, three bands need 24 bytes of pointers,
  // rounded up to 32, where the first record starts.
  const size_t pointers = (n * sizeof(RASTERBAND*) + align - 1) / align * align;
  // Tested by division, before the size is multiplied out, because the product itself could wrap
  // around and yield too small a block.
  if (n > (std::numeric_limits<size_t>::max() - pointers) / sizeof(RASTERBAND)) return vak::VK_OUT_OF_CLMEM;
  void* block = std::malloc(pointers + n * sizeof(RASTERBAND));
  if (block == nullptr) return vak::VK_OUT_OF_CLMEM;
  auto** ptrs = static_cast<RASTERBAND**>(block);
  auto* records = reinterpret_cast<RASTERBAND*>(static_cast<unsigned char*>(block) + pointers);
  for (size_t i = 0; i < n; ++i) {
    // Placement new starts the record's life inside the block. No destructor is run on release, so
    // RASTERBAND must not come to own anything that needs one.
    ptrs[i] = new (&records[i]) RASTERBAND;
    VKX_initialize_rasbandinfo(ptrs[i]);
  }
  *list = ptrs;
  return 0;
}

// The list and its records are one block, so a single free releases both and a record must never
// be freed by itself. A null list is allowed, as for the first raster of a handle.
void VKX_rasterband_list_free(RASTERBAND** list, int /*count*/) { std::free(list); }

// Takes band 0 as the reference and requires every further band to match it. attr is written only
// after the last band has passed, so a mismatch leaves it unchanged, though origins in the band
// records may already have been replaced.
int VKX_rasterattr_from_bands(RASTERATTR* attr, RASTERBAND* const* bands, const FgCoordRef* coordref) {
  if (const int rc = VKX_rasterattr_ok(attr); rc != 0) return rc;
  if (bands == nullptr) return vak::VK_INVALID_POINTER;
  if (attr->band_count <= 0) return vak::VK_INVALID_RASTERBAND_NUMBER;
  bool compare_origin = true;
  double ox = 0.0, oy = 0.0;
  if (const int rc = tile_origin(bands[0], coordref, &ox, &oy, &compare_origin); rc != 0) return rc;
  const BandShape first = shape_of(*bands[0], ox, oy);
  for (int32_t i = 1; i < attr->band_count; ++i) {
    double bx = 0.0, by = 0.0;
    // If band 0 had no coordinate reference, no further origin is computed and the zeros are not
    // compared. If only a later band lacks one, the comparison is dropped for that band alone.
    bool compare = compare_origin;
    if (compare_origin) {
      if (const int rc = tile_origin(bands[i], coordref, &bx, &by, &compare); rc != 0) return rc;
    }
    if (!alike(first, shape_of(*bands[i], bx, by), compare_origin && compare))
      return vak::VK_RASTERBAND_STATS_MISMATCH;
  }
  attr->rastercolumn_id = bands[0]->rastercolumn_id;
  // The raster record carries the same id, so both are set together.
  if (attr->raster != nullptr) attr->raster->rastercolumn_id = attr->rastercolumn_id;
  attr->band_width = first.width;
  attr->band_height = first.height;
  attr->tile_width = first.tile_width;
  attr->tile_height = first.tile_height;
  attr->extent = first.extent;
  attr->tile_origin_x = first.origin_x;
  attr->tile_origin_y = first.origin_y;
  attr->compression = first.compression;
  attr->pixel_type = first.pixel_type;
  attr->max_level = first.max_level;
  attr->skip_level_one = first.skip_level_one;
  attr->interpolation = first.interpolation;
  return 0;
}
