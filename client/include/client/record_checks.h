// Record helpers the tools share: clearing and checking layer and raster
// column records, copying column definitions, and the DBMS id of a
// connection.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

// Clears a layer record for filling: every field zero, grid sizes 0, the
// minimum id 1. The record's coordinate reference pointer is kept (a
// record that owns one keeps it). 0; -65 for null.
int VKS_initialize_layerinfo(LAYER* layer);
// 0 when the record can be used: its texts end inside their rooms and its
// coordinate reference, when it has one, is live. -65 for null; -2 else.
int VKS_layer_info_ok(const LAYER* layer);
// The same for raster column records (minimum raster id 1): 0, -65, -244.
int VKS_initialize_rascolinfo(RASTERCOLUMN* column);
int VKS_rastercolumn_info_ok(const RASTERCOLUMN* column);

// A copy of `count` definitions (at least one) in one block that
// VK_table_free_descriptions releases. 0; -65; -66 for a count below 1;
// -13.
int VKS_column_def_duplicate(int16_t count, const COLUMN_DEF* columns, COLUMN_DEF** copy);

// The DBMS id of the connection's server (2 for this system's). 0, or the
// status of asking it (*dbms_id is then left alone).
int VKS_get_dbms_id(VK_CONNECTION* connection, int32_t* dbms_id);
