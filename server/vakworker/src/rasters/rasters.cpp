// Rasters and raster bands: ids from the shared segment, creation, deletion,
// reads, lists, attach and detach, colour maps and statistics reads.
#include "vakworker/rasters.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dbcatalog/raster_aux.h"
#include "dbcatalog/raster_bands.h"
#include "dbcatalog/raster_columns.h"
#include "dbcatalog/raster_rows.h"
#include "protocol/pixel_compress.h"
#include "protocol/raster_bitmap.h"
#include "svrsys/message.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"
#include "vakworker/operation.h"
#include "vakworker/pyramid.h"
#include "vakworker/raster_columns.h"

namespace {

// Limit for one side only; whether both sides together make an allowed tile is decided by
// tile_size_of.
constexpr int32_t kLargestTileSide = 65535;

// The raster column by id in the default transaction; a failure is copied
// into the error record.
int read_column(server_handle* h, int32_t id, RASTERCOLUMN* out) {
  *out = RASTERCOLUMN{};
  int r = operation_read_start(h);
  if (r != 0) return r;
  r = DB_rastercolumn_get_info_by_id(h->db, nullptr, id, out);
  if (r != 0) operation_failed(h, r);
  return r;
}

// Handed to the shared segment as a callback, with the database connection as user data. One int32
// carries either the largest stored id or the failure code; the two can be told apart because
// status codes are negative.
int32_t largest_raster_id(void* user_data, const void* column) {
  uint32_t id = 0;
  const int r = DB_raster_get_max_id(static_cast<db_connection*>(user_data),
                                     static_cast<const RASTERCOLUMN*>(column)->rastercolumn_id, &id);
  return r != 0 ? r : static_cast<int32_t>(id);
}

int32_t largest_band_id(void* user_data, const void* column) {
  uint32_t id = 0;
  const int r = DB_rasterband_get_max_id(static_cast<db_connection*>(user_data),
                                         static_cast<const RASTERCOLUMN*>(column)->rastercolumn_id, &id);
  return r != 0 ? r : static_cast<int32_t>(id);
}

// A failed write: the error record, then the rollback (nothing inside a user
// transaction).
int failed_write(server_handle* h, int r) {
  return operation_failed(h, r, [&] { operation_update_rollback(h); });
}

// Writes the colour map under the band's column id and band id, so both must be set in the band
// before. On failure it fills the error record but leaves the open write to the caller.
int store_colormap(server_handle* h, const RASTERBAND& band, const unsigned char* colormap, int32_t size) {
  db_band_object object{};
  object.connection = h->db;
  object.rastercolumn_id = band.rastercolumn_id;
  object.rasterband_id = band.rasterband_id;
  object.type = DB_AUX_COLORMAP;
  object.bytes = colormap;
  object.length = size;
  // No commit of its own: the colour map belongs to the same write as the band row and must stand
  // or fall with it.
  object.commit = 0;
  const int r = DB_rasterband_set_serialized_object(&object);
  if (r != 0) operation_failed(h, r);
  return r;
}

int read_object(server_handle* h, int32_t rastercolumn_id, int32_t band_id, int32_t type,
                unsigned char** bytes, int32_t* length) {
  if (bytes == nullptr || length == nullptr) return vak::VK_INVALID_POINTER;
  *bytes = nullptr;
  *length = 0;
  RASTERCOLUMN column;
  int r = read_column(h, rastercolumn_id, &column);
  if (r != 0) return r;
  r = DB_rasterband_get_serialized_object(h->db, rastercolumn_id, band_id, type, bytes, length);
  // VK_FINISHED means that the band has no such object. It is passed on as an ordinary answer,
  // without an entry in the error record.
  return r == vak::VK_FINISHED ? r : operation_failed(h, r);
}

// Attach (raster id) or detach (its negative) a band.
int set_band_raster(server_handle* h, int32_t rastercolumn_id, int32_t band_id, int32_t raster_id,
                    const RASTERCOLUMN* given, bool attach) {
  if (const int r = operation_read_only(h); r != 0) return r;
  RASTERCOLUMN column;
  int r = 0;
  // A column given by the caller saves the catalogue read, but the read transaction still has to
  // be started for the reads of band and raster below.
  if (given != nullptr) {
    column = *given;
    r = operation_read_start(h);
  } else {
    r = read_column(h, rastercolumn_id, &column);
  }
  if (r != 0) return r;
  RASTERBAND band{};
  r = DB_rasterband_get_info_by_id(h->db, nullptr, column.rastercolumn_id, band_id, &band);
  RASTER raster{};
  // The raster has to exist for a detach as well as for an attach.
  if (r == 0) r = DB_raster_get_info_by_id(h->db, nullptr, column.rastercolumn_id, raster_id, &raster);
  if (r != 0) return operation_failed(h, r);
  // Refuses to detach a band of another raster and one already detached: a stored -7 is not equal
  // to 7.
  if (!attach && band.raster_id != raster_id) return vak::VK_RASTERBAND_NOT_OF_RASTER;
  // Everything up to here only reads, so these failures return without a rollback.
  r = rastercolumn_app_id_check(h, &column, 0x400);
  if (r != 0) return r;
  if ((r = operation_update_start(h)) != 0) return r;
  // Detaching from raster 7 stores -7, so the row still shows where the band belonged. Attaching
  // overwrites whatever raster id was there.
  band.raster_id = attach ? raster_id : -raster_id;
  r = DB_rasterband_def_update(h->db, &band);
  if (r != 0) return failed_write(h, r);
  r = operation_update_commit(h);
  if (r != 0) operation_update_rollback(h);
  return r;
}

}  // namespace

// --- ids -----------------------------------------------------------------------

int raster_id_take(server_handle* h, const RASTERCOLUMN* column, int32_t* raster_id) {
  if (column == nullptr || raster_id == nullptr) return vak::VK_INVALID_POINTER;
  // The callback and the connection go along so that the segment can ask the catalogue for the
  // largest id in use.
  return SM_raster_get_id(h->shm, column, largest_raster_id, h->db, raster_id);
}
int raster_id_return(server_handle* h, const RASTERCOLUMN* column, int32_t raster_id) {
  // For an id whose row was never stored; the create functions call it after a failed insert or
  // commit.
  return SM_raster_return_id(h->shm, column, raster_id);
}
int rasterband_id_take(server_handle* h, const RASTERCOLUMN* column, int32_t* band_id) {
  if (column == nullptr || band_id == nullptr) return vak::VK_INVALID_POINTER;
  return SM_rasterband_get_id(h->shm, column, largest_band_id, h->db, band_id);
}
int rasterband_id_return(server_handle* h, const RASTERCOLUMN* column, int32_t band_id) {
  return SM_rasterband_return_id(h->shm, column, band_id);
}

// --- rasters -------------------------------------------------------------------

int raster_create(server_handle* h, RASTER* raster, const RASTERCOLUMN* given, bool unnamed) {
  if (raster == nullptr) return vak::VK_INVALID_POINTER;
  // Refused before a transaction is started or an id taken, so there is nothing to undo.
  if (const int r = operation_read_only(h); r != 0) return r;
  int r = operation_update_start(h);
  if (r != 0) return r;
  RASTERCOLUMN column;
  // Without a given column, the raster's own rastercolumn_id selects the one to read.
  if (given != nullptr) {
    column = *given;
  } else if ((r = DB_rastercolumn_get_info_by_id(h->db, nullptr, raster->rastercolumn_id, &column)) != 0)
    return operation_failed(h, r);
  int32_t id = 0;
  if ((r = raster_id_take(h, &column, &id)) != 0) return r;
  // Usable ids start at 1: raster id 0 stands for the whole column in band lists, and negative ids
  // mark detached bands.
  if (id < 1) return vak::VK_NO_RASTER_ID;
  // Both ids are written into the caller's record before the insert and stay there even if it
  // fails, so only a return of 0 makes them valid.
  raster->raster_id = id;
  raster->rastercolumn_id = column.rastercolumn_id;
  r = unnamed ? DB_raster_def_insert_unnamed(h->db, raster) : DB_raster_def_insert(h->db, raster);
  if (r != 0) {
    // The id comes from shared memory, which no database rollback reaches, so it has to be given
    // back by hand.
    return operation_failed(h, r, [&] { raster_id_return(h, &column, id); });
  }
  // Inside a user transaction the row waits for the user's own commit, and the id stays taken.
  if (h->user_trans_open != 0) return 0;
  r = operation_update_commit(h);
  if (r != 0) {
    // Rollback first, then the id: once it is free another caller may get it, and by then the
    // unfinished row must be gone.
    operation_update_rollback(h);
    raster_id_return(h, &column, id);
  }
  return r;
}

int raster_delete(server_handle* h, int32_t rastercolumn_id, int32_t raster_id) {
  if (int r = operation_read_only(h); r != 0) return r;
  RASTERCOLUMN column;
  int r = read_column(h, rastercolumn_id, &column);
  if (r != 0) return r;
  RASTER raster{};
  // Only the read's result matters here: a raster that does not exist is reported as an error
  // instead of being deleted without effect.
  r = DB_raster_get_info_by_id(h->db, nullptr, rastercolumn_id, raster_id, &raster);
  if (r != 0) return operation_failed(h, r);
  if ((r = rastercolumn_app_id_check(h, &column, 0x400)) != 0) return r;
  // Column, raster and application id have been checked by now, so only failures after this point
  // need a rollback.
  if ((r = operation_update_start(h)) != 0) return r;
  // One write: every tile, band and object row goes at its commit, or none.
  r = DB_raster_def_delete(h->db, rastercolumn_id, raster_id);
  if (r != 0) return failed_write(h, r);
  r = operation_update_commit(h);
  if (r != 0) operation_update_rollback(h);
  return r;
}

int raster_get_info(server_handle* h, int32_t rastercolumn_id, int32_t raster_id, RASTER* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  RASTERCOLUMN column;
  // The column is read first, so a wrong column id is reported as such and not as a missing
  // raster.
  int r = read_column(h, rastercolumn_id, &column);
  if (r != 0) return r;
  r = DB_raster_get_info_by_id(h->db, nullptr, rastercolumn_id, raster_id, out);
  if (r != 0) operation_failed(h, r);
  return r;
}

int raster_add_band(server_handle* h, int32_t rastercolumn_id, int32_t band_id, int32_t raster_id,
                    const RASTERCOLUMN* column) {
  // column may be null; it is then read from the catalogue by its id.
  return set_band_raster(h, rastercolumn_id, band_id, raster_id, column, true);
}

int raster_drop_band(server_handle* h, int32_t rastercolumn_id, int32_t band_id, int32_t raster_id) {
  // Passes no column, so a detach always reads it fresh.
  return set_band_raster(h, rastercolumn_id, band_id, raster_id, nullptr, false);
}

// --- bands ---------------------------------------------------------------------

int rasterband_check(const RASTERBAND* band) {
  if (band == nullptr) return vak::VK_INVALID_POINTER;
  // The rules a band must meet before it is stored or measured; creation and the statistics both
  // call this. Apart from a null band, every violation gives the same code.
  if (band->width < 1 || band->height < 1) return vak::VK_INVALID_PARAM_VALUE;
  if (band->block_width < 1 || band->block_height < 1 || band->block_width > kLargestTileSide ||
      band->block_height > kLargestTileSide)
    return vak::VK_INVALID_PARAM_VALUE;
  vak::pyramid::PixelAccess access;
  if (vak::pyramid::pixel_access_of(vak::pixel::pixel_type_of(band->band_types), &access) != 0)
    return vak::VK_INVALID_PARAM_VALUE;
  vak::pyramid::TileSize size;
  // Both sides can be within their limit while the pair is still refused for this pixel size.
  if (vak::pyramid::tile_size_of(band->block_width, band->block_height, access.bits, &size) != 0)
    return vak::VK_INVALID_PARAM_VALUE;
  const int32_t c = vak::pixel::compression_of(band->band_types);
  if (c != vak::pixel::kCompressNone && c != vak::pixel::kCompressLz77 && c != vak::pixel::kCompressJpeg)
    return vak::VK_INVALID_PARAM_VALUE;
  // The low three bits of the flags hold a number of their own, with kBicubic as the highest one
  // allowed; the remaining bits are not checked here.
  if ((band->band_flags & 7) > vak::pyramid::kBicubic) return vak::VK_INVALID_PARAM_VALUE;
  return 0;
}

int rasterband_create(server_handle* h, RASTERBAND* band, const RASTERCOLUMN* given,
                      const unsigned char* colormap, int32_t colormap_size) {
  if (band == nullptr) return vak::VK_INVALID_POINTER;
  if (const int r = operation_read_only(h); r != 0) return r;
  // Checked before the transaction starts, so a bad band costs neither a write nor an id.
  if (const int r = rasterband_check(band); r != 0) return r;
  int r = operation_update_start(h);
  if (r != 0) return r;
  RASTERCOLUMN column;
  if (given != nullptr) {
    column = *given;
  } else if ((r = DB_rastercolumn_get_info_by_id(h->db, nullptr, band->rastercolumn_id, &column)) != 0)
    return operation_failed(h, r);
  int32_t id = 0;
  if ((r = rasterband_id_take(h, &column, &id)) != 0) return r;
  if (id < 1) return vak::VK_NO_RASTERBAND_ID;
  // Has to come before the colour map is stored, because the map is filed under these two ids.
  band->rasterband_id = id;
  band->rastercolumn_id = column.rastercolumn_id;
  // Flag, pointer and size must all be there. If one is lacking, the band is created without a
  // colour map and without an error.
  if ((band->band_flags & VK_RASTERBAND_HAS_COLORMAP) != 0 && colormap != nullptr && colormap_size > 0)
    r = store_colormap(h, *band, colormap, colormap_size);
  if (r == 0) {
    r = DB_rasterband_def_insert(h->db, band);
    if (r != 0) operation_failed(h, r);
  }
  // Reached by a failed colour map as well as a failed insert. Both have filled the error record
  // already, so what remains is to give back the id.
  if (r != 0) {
    rasterband_id_return(h, &column, id);
    return r;
  }
  // As for rasters, a user transaction decides later about the row, and the id is kept.
  if (h->user_trans_open != 0) return 0;
  r = operation_update_commit(h);
  if (r != 0) {
    // The row is rolled back before its id is free for others.
    operation_update_rollback(h);
    rasterband_id_return(h, &column, id);
  }
  return r;
}

int rasterband_alter(server_handle* h, RASTERBAND* band, const unsigned char* colormap,
                     int32_t colormap_size) {
  if (band == nullptr) return vak::VK_INVALID_POINTER;
  if (const int r = operation_read_only(h); r != 0) return r;
  int r = operation_update_start(h);
  if (r != 0) return r;
  RASTERBAND stored{};
  // Read after the update has started, so a missing band already needs the rollback.
  r = DB_rasterband_get_info_by_id(h->db, nullptr, band->rastercolumn_id, band->rasterband_id, &stored);
  if (r != 0) return failed_write(h, r);
  auto* stats = static_cast<RASTERBAND_STATS*>(band->statistics);
  // New statistics need both the flag and a record to fill. That record brings the wanted bin
  // settings and receives the figures.
  if (stats != nullptr && (band->band_flags & VK_RASTERBAND_HAS_STATISTICS) != 0) {
    // The statistics are computed from tiles that are already stored. With another size, tile size
    // or origin, the new record would look for them at the wrong places in the grid.
    if (stored.width != band->width || stored.height != band->height ||
        stored.block_width != band->block_width || stored.block_height != band->block_height ||
        stored.block_origin_x != band->block_origin_x || stored.block_origin_y != band->block_origin_y) {
      VKS_message(vak::MsgLevel::kDebug, "rasterband_alter: can't update statistics.");
      operation_update_rollback(h);
      return vak::VK_RASTERBAND_STATS_MISMATCH;
    }
    // Fills the record that band->statistics points to, so the store call below finds the new
    // figures through the band. The histogram it allocates stays with the caller's record.
    if ((r = rasterband_compute_stats(h, band, stats)) != 0) {
      operation_update_rollback(h);
      return r;
    }
    if ((r = DB_rasterband_set_stats(h->db, band, 0)) != 0) return failed_write(h, r);
  }
  if ((band->band_flags & VK_RASTERBAND_HAS_COLORMAP) != 0 && colormap != nullptr && colormap_size > 0) {
    // The error record is filled by store_colormap, so only the rollback is left to do.
    if ((r = store_colormap(h, *band, colormap, colormap_size)) != 0) {
      operation_update_rollback(h);
      return r;
    }
  }
  // The row is written last; statistics, colour map and row then share one commit, and a failure
  // in any of them undoes all.
  r = DB_rasterband_def_update(h->db, band);
  if (r != 0) return failed_write(h, r);
  r = operation_update_commit(h);
  if (r != 0) operation_update_rollback(h);
  return r;
}

int rasterband_delete(server_handle* h, int32_t rastercolumn_id, int32_t band_id) {
  if (int r = operation_read_only(h); r != 0) return r;
  RASTERCOLUMN column;
  int r = read_column(h, rastercolumn_id, &column);
  if (r != 0) return r;
  RASTERBAND band{};
  // The delete below works on the whole band record rather than an id, so the row has to be read
  // first.
  r = DB_rasterband_get_info_by_id(h->db, nullptr, rastercolumn_id, band_id, &band);
  if (r != 0) return operation_failed(h, r);
  if ((r = rastercolumn_app_id_check(h, &column, 0x400)) != 0) return r;
  // The checks above only read; from here on a failure has to be rolled back.
  if ((r = operation_update_start(h)) != 0) return r;
  // One write: every tile, band and object row goes at its commit, or none.
  r = DB_rasterband_def_delete(h->db, &band);
  if (r != 0) return failed_write(h, r);
  r = operation_update_commit(h);
  if (r != 0) operation_update_rollback(h);
  return r;
}

int rasterband_get_info(server_handle* h, int32_t rastercolumn_id, int32_t band_id, RASTERBAND* out) {
  if (out == nullptr) return vak::VK_INVALID_POINTER;
  RASTERCOLUMN column;
  int r = read_column(h, rastercolumn_id, &column);
  if (r != 0) return r;
  // Fills the caller's record directly, so its content counts only when 0 is returned.
  r = DB_rasterband_get_info_by_id(h->db, nullptr, rastercolumn_id, band_id, out);
  if (r != 0) operation_failed(h, r);
  return r;
}

int rasterband_get_list(server_handle* h, int32_t rastercolumn_id, int32_t raster_id, RASTERBAND** bands,
                        int32_t* count) {
  // The result is one calloc'ed array that the caller releases with free. No bands is a success
  // with a null list and count 0.
  if (bands == nullptr || count == nullptr) return vak::VK_INVALID_POINTER;
  *bands = nullptr;
  *count = 0;
  RASTERCOLUMN column;
  int r = read_column(h, rastercolumn_id, &column);
  if (r != 0) return r;
  int32_t n = 0;
  r = DB_rasterband_get_count(h->db, rastercolumn_id, raster_id, &n);
  if (r != 0) return operation_failed(h, r);
  if (n <= 0) return 0;
  auto* list = static_cast<RASTERBAND*>(std::calloc(static_cast<std::size_t>(n), sizeof(RASTERBAND)));
  if (list == nullptr) return vak::VK_OUT_OF_SVMEM;
  int32_t filled = 0;
  RASTERBAND band{};
  r = DB_rasterband_first(h->db, rastercolumn_id, raster_id, &band);
  // Bands the user may not see are left out without an error: of 3 counted bands with 1 refused,
  // the caller gets 2.
  while (r == 0 || r == vak::VK_NO_PERMISSIONS) {
    if (r == 0) {
      if (filled == n) {
        // More bands than counted: the list keeps the counted number; the
        // cursor is run to its end so that it closes.
        while ((r = DB_rasterband_next(h->db, rastercolumn_id, &band)) == 0 || r == vak::VK_NO_PERMISSIONS) {
        }
        // r holds the code that ended the cursor, so the test after the loop treats this exit like
        // the normal one.
        break;
      }
      list[filled++] = band;
    }
    r = DB_rasterband_next(h->db, rastercolumn_id, &band);
  }
  // Any other end is a failure. The partial array is freed, and the caller keeps the null list and
  // count 0 set at the start.
  if (r != vak::VK_FINISHED) {
    return operation_failed(h, r, [&] { std::free(list); });
  }
  *bands = list;
  *count = filled;
  // All bands were refused: the caller gets null, just as for a raster without bands, and has
  // nothing to free.
  if (filled == 0) {
    std::free(list);
    *bands = nullptr;
  }
  return 0;
}

int rasterband_get_stats(server_handle* h, int32_t rastercolumn_id, int32_t band_id, unsigned char** bytes,
                         int32_t* length) {
  // Gives the stored bytes as they are, without computing anything; VK_FINISHED says that none are
  // stored.
  return read_object(h, rastercolumn_id, band_id, DB_AUX_STATISTICS, bytes, length);
}

int rasterband_get_colormap(server_handle* h, int32_t rastercolumn_id, int32_t band_id, unsigned char** bytes,
                            int32_t* length) {
  return read_object(h, rastercolumn_id, band_id, DB_AUX_COLORMAP, bytes, length);
}

int rasterband_grid_offsets(const RASTERBAND* band, int32_t* px, int32_t* py, int32_t* tile_column,
                            int32_t* tile_row) {
  if (band == nullptr || px == nullptr || py == nullptr || tile_column == nullptr || tile_row == nullptr)
    return vak::VK_INVALID_POINTER;
  // The statistics use px and py as the pixels before the band in its first tile, and the other
  // two as the number of that tile in the stored grid.
  vak::pyramid::grid_offsets(*band, px, py, tile_column, tile_row);
  return 0;
}
