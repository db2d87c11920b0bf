// Raster and band ids by raster-column record: the forms the worker calls,
// over the id pools kept per raster-column id (id_pools.cpp).

#include "base/records.h"
#include "svrsys/shm.h"
#include "svrsys/status.h"

using vak::VK_FAILURE;

// The column record is read here for its id, so null is refused before the call; the other
// arguments go on unchecked. The result code is the pool function's own.
int SM_raster_get_id(SM_MASTER* master, const RASTERCOLUMN* column, SM_RASTER_ID_CALLBACK callback,
                     void* user_data, int32_t* raster_id) {
  if (column == nullptr) return VK_FAILURE;
  // The id selects the pool, and the record itself goes along with the callback and its user data.
  return SM_raster_get_id_for(master, column->rastercolumn_id, column->minimum_raster_id, column, callback,
                              user_data, raster_id);
}

// Only the record's id is used, so the return reaches the same pool as the get if both records
// carry the same rastercolumn_id.
int SM_raster_return_id(SM_MASTER* master, const RASTERCOLUMN* column, int32_t raster_id) {
  if (column == nullptr) return VK_FAILURE;
  return SM_raster_return_id_for(master, column->rastercolumn_id, raster_id);
}

int SM_raster_clear_ids(SM_MASTER* master, const RASTERCOLUMN* column) {
  if (column == nullptr) return VK_FAILURE;
  return SM_raster_clear_ids_for(master, column->rastercolumn_id);
}

// Unlike the raster form, this passes no minimum id from the record.
int SM_rasterband_get_id(SM_MASTER* master, const RASTERCOLUMN* column, SM_RASTER_ID_CALLBACK callback,
                         void* user_data, int32_t* band_id) {
  if (column == nullptr) return VK_FAILURE;
  return SM_rasterband_get_id_for(master, column->rastercolumn_id, column, callback, user_data, band_id);
}

int SM_rasterband_return_id(SM_MASTER* master, const RASTERCOLUMN* column, int32_t band_id) {
  if (column == nullptr) return VK_FAILURE;
  return SM_rasterband_return_id_for(master, column->rastercolumn_id, band_id);
}

// Clears by column id through the band function; raster ids have their own clear call.
int SM_rasterband_clear_ids(SM_MASTER* master, const RASTERCOLUMN* column) {
  if (column == nullptr) return VK_FAILURE;
  return SM_rasterband_clear_ids_for(master, column->rastercolumn_id);
}
