// Layers: the layer record's helpers and the layer calls (create, alter,
// delete, get by id, list). The look-up by table and column is in catalog.h,
// the spatial-index texts and grid sizes in index_text.h.
//
// A layer record made by VK_layerinfo_create owns its coordinate reference;
// the calls that fill a record keep the record's own coordinate reference
// and make one when it has none (VK_layer_free_info or VK_layerinfo_free
// releases it). Results are 0 or a negative status; the worker's statuses
// pass through (after -51 the details are in VK_connection_get_ext_error).
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

// A zeroed layer record with a coordinate reference of its own: 0, -65, -13
// (no memory). VK_layerinfo_free releases both.
int VK_layerinfo_create(LAYER** layer);
void VK_layerinfo_free(LAYER* layer);
// Copies `source` into `target`, whose coordinate reference (made when it has
// none) receives a copy of the source's: 0, -65, -13.
int VK_layerinfo_duplicate(const LAYER* source, LAYER* target);

// The table ("[database:][owner.]table", checked and split as
// VK_table_parse_qualified_name does) and the spatial column: 0, -65, -66.
int VK_layerinfo_set_spatial_column(LAYER* layer, const char* table, const char* column);
// The table as "[owner.]table" (VK_QUALIFIED_NAME_SIZE bytes) and the column
// (VK_COLUMN_NAME_SIZE bytes).
int VK_layerinfo_get_spatial_column(const LAYER* layer, char* table, char* column);
int VK_layerinfo_get_id(const LAYER* layer, int32_t* id);
// The privilege bits of table.h (VK_PRIV_*) the connected user holds.
int VK_layerinfo_get_access(const LAYER* layer, int32_t* privileges);
int VK_layerinfo_set_access(LAYER* layer, int32_t privileges);
int VK_layerinfo_get_envelope(const LAYER* layer, VK_ENVELOPE* envelope);
int VK_layerinfo_set_envelope(LAYER* layer, const VK_ENVELOPE* envelope);
// The entity and storage flags (VK_LAYER_* of records.h).
int VK_layerinfo_get_flags(const LAYER* layer, int32_t* flags);
int VK_layerinfo_set_flags(LAYER* layer, int32_t flags);
// Load mode: VK_LAYER_LOAD_MODE_NORMAL (the spatial index kept up to date)
// or VK_LAYER_LOAD_MODE_LOAD_ONLY (no spatial index while loading; leaving it
// builds the index again). Other values are -66.
inline constexpr int32_t VK_LAYER_LOAD_MODE_NORMAL = 0;
inline constexpr int32_t VK_LAYER_LOAD_MODE_LOAD_ONLY = 1;
int VK_layerinfo_get_load_mode(const LAYER* layer, int32_t* mode);
int VK_layerinfo_set_load_mode(LAYER* layer, int32_t mode);
// The configuration keyword (at most 31 bytes; longer is -66).
int VK_layerinfo_set_config_keyword(LAYER* layer, const char* keyword);
int VK_layerinfo_set_minimum_id(LAYER* layer, int32_t minimum_id);
// A copy of `coordref` into the record's own (made when it has none), and a
// copy of the record's into `coordref`.
int VK_layerinfo_set_coordref(LAYER* layer, const FgCoordRef* coordref);
int VK_layerinfo_get_coordref(const LAYER* layer, FgCoordRef* coordref);

// Makes the layer the record describes on an existing table: 0; -1012 (a
// warning: the layer is made, its spatial index is not, e.g. in load-only
// mode); -19 the layer exists; -37 no table.
int VK_layer_create(VK_CONNECTION* connection, const LAYER* layer);
// Changes the stored layer named by the record's table and spatial column to
// the record: 0 or -1012 (as above); -20 no layer.
int VK_layer_alter(VK_CONNECTION* connection, const LAYER* layer);
// Drops the layer and its table's spatial column; VK_layer_truncate deletes
// its shapes and keeps the layer.
int VK_layer_delete(VK_CONNECTION* connection, const char* table, const char* column);
int VK_layer_truncate(VK_CONNECTION* connection, const char* table, const char* column);
// The layer with the id (-20 none).
int VK_layer_get_info_by_id(VK_CONNECTION* connection, int32_t id, LAYER* layer);
// Every layer the user may see: 0 with *count records in *layers (each with
// its coordinate reference; release with VK_layer_free_info_list).
int VK_layer_get_info_list(VK_CONNECTION* connection, LAYER** layers, int32_t* count);
void VK_layer_free_info_list(LAYER* layers, int32_t count);
