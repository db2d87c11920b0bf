// After a raster is loaded: the server computes the statistics of each of
// its bands, and a server of release 83000 or lower, which kept a band's
// tiles counted from its extent's corner, has them moved to the tile
// origin the export file gave the band.
//
// Post-processing never fails a load: every failure is reported on the
// handle's error printer and the next band (or raster) goes on. Only the
// server's release, when it cannot be read, is given back.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "export/vakxfile.h"

// The last release whose bands need their origin moved.
inline constexpr int32_t VKX_LAST_RELEASE_WITHOUT_TILE_ORIGIN = 83000;

// Whether a band's tiles must be moved to the file's origin: only for a
// server of release 83000 or lower, and only when the file's band or the
// server's band has a block origin away from its extent's lower-left
// corner. 1 or 0.
int VKX_band_origin_moves(int32_t release, const RASTERBAND& file_band, const RASTERBAND& server_band);

// The raster `raster_id` of the raster column just loaded from the handle's
// current record: the server computes its bands' statistics (the default
// bins) and, for an old server, moves their tile origins. 0, or the status
// of reading the server's release.
int S_vakimp_rasterPostProcess(vakxfile* h, const RASTERCOLUMN* raster_column, int32_t raster_id);
