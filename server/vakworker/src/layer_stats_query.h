// The statistics of a layer's shapes and the highest feature id of its
// table, read with aggregate queries over the business table. The feature id
// of a row is the value of its registration's row-id column.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "vakworker/server_handle.h"

// The shared registration of the layer's table: 0, -220, or a segment
// failure. No permission check: the layer's reader holds its rights.
int layer_table_registration(server_handle* handle, const LAYER& layer, REGISTRATION* out);
// "owner.table" and the row-id column (empty when the registration names
// none) of the layer's table; -322 when a name is not a plain identifier.
int layer_fid_source(server_handle* handle, const LAYER& layer, char* table, char* rowid_column);
// 0 or -51 (the message in the connection's error record).
int layer_stats_query(server_handle* handle, const LAYER& layer, LAYER_STATS* out);
int layer_max_fid_query(server_handle* handle, const LAYER& layer, int32_t* highest);
