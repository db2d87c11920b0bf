// Band statistics and tile origins after a raster was loaded.
#include "export/raster_post.h"

#include <cstring>

#include "client/raster_calls.h"
#include "export/errors.h"
#include "svrsys/status.h"

namespace {

// Finishes a loaded raster by going through its bands on the server: each takes over the file's
// band name, has its statistics calculated and, for files of older releases, may get a corrected
// tile origin. S_vakimp_rasterPostProcess drives this, and VKX_band_origin_moves decides on the
// origin by testing whether the block origin lies off the extent's lower corner in either record.
// Band errors are printed and the loop goes on.
bool origin_off_corner(const RASTERBAND& b) {
  return b.block_origin_x != b.extent.minx || b.block_origin_y != b.extent.miny;
}

}  // namespace

// Releases after the named limit never move the origin. Up to it, one band record off its corner
// is enough, be it the file's or the server's.
int VKX_band_origin_moves(int32_t release, const RASTERBAND& file_band, const RASTERBAND& server_band) {
  if (release > VKX_LAST_RELEASE_WITHOUT_TILE_ORIGIN) return 0;
  return origin_off_corner(file_band) || origin_off_corner(server_band) ? 1 : 0;
}

int S_vakimp_rasterPostProcess(vakxfile* h, const RASTERCOLUMN* raster_column, int32_t raster_id) {
  if (const int rc = VK_vakxfile_check(h); rc != 0) return rc;
  if (raster_column == nullptr) return vak::VK_INVALID_POINTER;
  VK_CONNECTION* conn = h->connection;
  const int32_t column_id = raster_column->rastercolumn_id;
  RASTER raster{};
  // Failing to read the raster or its bands is printed and answered with 0, so the load is not
  // failed for it; only the release query below returns its code.
  if (const int rc = VK_raster_get_info_by_id(conn, column_id, raster_id, &raster); rc != 0) {
    vakerr_print(rc, "\nError in getting raster info by ID.");
    return 0;
  }
  RASTERBAND* bands = nullptr;
  int32_t count = 0;
  if (const int rc = VK_raster_get_bands(conn, column_id, raster_id, &bands, &count); rc != 0) {
    vakerr_print(rc, "\nError in getting raster band list info.");
    return 0;
  }
  RELEASE release{};
  if (const int rc = VK_connection_get_release(conn, &release); rc != 0) {
    VK_rasterband_free_info_list(bands, count);
    return rc;
  }
  // The file's bands of this raster, in the server's order.
  int32_t file_count = h->rasterattr != nullptr ? h->rasterattr->band_count : 0;
  // The file's count is cut to the slots of h->bands: a count of 4 with a capacity of 3 pairs
  // three bands, and the fourth server band keeps its name and origin.
  if (file_count > h->band_capacity) file_count = h->band_capacity;
  if (h->bands == nullptr) file_count = 0;
  const FgCoordRef* coordref = h->rastercolumn != nullptr && h->rastercolumn->coordref != nullptr
                                   ? h->rastercolumn->coordref
                                   : h->coordref;
  for (int32_t i = 0; i < count; ++i) {
    RASTERBAND& band = bands[i];
    const RASTERBAND* file_band = i < file_count ? h->bands[i] : nullptr;
    // Decided before the band is altered, because the record is read again further down and would
    // no longer show the origin it came with.
    const bool move =
        file_band != nullptr && VKX_band_origin_moves(release.release_number, *file_band, band) != 0;
    // The band keeps the file's name: it travels apart from the tiles.
    if (file_band != nullptr) std::memcpy(band.name, file_band->name, sizeof band.name);
    band.name[sizeof band.name - 1] = '\0';
    int rc = VK_rasbandinfo_set_bin_function(&band, VK_BIN_FUNCTION_DEFAULT, 0, nullptr);
    if (rc == 0) rc = VK_rasterband_alter(conn, &band);
    if (rc != 0) {
      VK_rasbandinfo_clear_bin_function(&band);
      vakerr_print(rc, "\nError in calculating raster band's statistic.");
    } else if (move) {
      // The record is fetched anew so that the second alter starts from what the server stored
      // with the first one.
      rc = VK_rasterband_get_info_by_id(conn, column_id, band.rasterband_id, &band);
      if (rc != 0) vakerr_print(rc, "\nError in getting raster band info.");
    }
    if (!move) continue;
    double x = 0.0;
    double y = 0.0;
    rc = VKS_rasbandinfo_get_tile_origin(file_band, coordref, &x, &y);
    if (rc == 0) {
      band.block_origin_x = x;
      band.block_origin_y = y;
      if (const int altered = VK_rasterband_alter(conn, &band); altered != 0)
        vakerr_print(altered, "\nError in altering raster band's block origin.");
    } else if (rc != vak::VK_NO_COORDREF) {
      vakerr_print(rc, "\nError in getting raster band's tile origin.");
    }
  }
  VK_rasterband_free_info_list(bands, count);
  return 0;
}
