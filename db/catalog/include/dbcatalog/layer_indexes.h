// A layer's spatial indexes (GiST on the spatial column of its table, and
// of its adds table when the table is multiversion), its update trigger,
// the switch between load-only and normal I/O modes, the removal of its
// database objects and the regeneration of its spatial index.
//
// Names: the base-table index "A<layer id>_IX1" (drops also name
// "A<layer id>_IX2", never made), the adds-table index "A<layer id>_IX1_a",
// the trigger "SC_UPD_CASC_<layer id>" (never made; dropped where a layer's
// objects go, its absence no error). Indexes live in their table's schema.
// The configuration keyword's B_RTREE / A_RTREE text follows the CREATE
// INDEX unchanged.
#pragma once

#include <cstdint>

struct db_connection;
struct LAYER;
struct REGISTRATION;

// Creates the base-table spatial index, committed, then the table's
// statistics. 0; -87 for a keyword without rows of its own (no statement
// run); -63 when the index exists; the CREATE's status (the index name
// appended to the extended error's message); -51 when the statistics fail
// (the index stays); -322 for names that are no plain identifiers.
int DB_layer_enable_attr_indices(db_connection* connection, const LAYER* layer);
// Drops both base-table index names; a missing index is no error. The
// status of the second drop.
int DB_layer_disable_attr_indices(db_connection* connection, int32_t layer_id);
// The adds table's spatial index, as DB_layer_enable_attr_indices.
int DB_layer_enable_adds_indices(db_connection* connection, const LAYER* layer, int32_t registration_id);
int DB_layer_disable_adds_indices(db_connection* connection, int32_t layer_id, int32_t registration_id);
// Drops the update trigger; a missing one (or a missing layer) is no error.
int DB_layer_drop_user_trigger(db_connection* connection, int32_t layer_id);
// The system makes no update trigger: 0.
int DB_layer_create_user_trigger(db_connection* connection, const LAYER* layer);
// Load-only mode: the trigger (unless multiversion) and the spatial indexes
// (the adds table's too when multiversion) are dropped. 0 always.
int DB_layer_set_load_only_mode(db_connection* connection, const LAYER* layer,
                                const REGISTRATION* registration);
// Normal mode: the indexes made again. 0 or the first failure.
int DB_layer_set_normal_io_mode(db_connection* connection, const LAYER* layer,
                                const REGISTRATION* registration);
// A deleted layer's objects: its indexes and trigger dropped, its cache
// entry removed, committed. 0, or the lookup's or a drop's failure.
int DB_layer_drop_tables(db_connection* connection, int32_t layer_id);
// The system has no layer views: the cache entry goes, 0.
int DB_layer_drop_views(db_connection* connection, int32_t layer_id);
int DB_layer_create_views(db_connection* connection, int32_t layer_id);
// Annotation and CAD stay with the shapes: adding is a no-op (0), removing
// is refused (-160).
int DB_layer_add_anno_column(db_connection* connection, const LAYER* layer);
int DB_layer_delete_anno_column(db_connection* connection, const LAYER* layer);
// Not offered: -1008.
int DB_layer_delete_feat_by_entity(db_connection* connection, const LAYER* layer, int32_t entity);
int DB_layer_sp_stats(db_connection* connection, const LAYER* layer);
// Drops and re-creates the spatial index, then commits unless a user
// transaction is open; "Generated Spatial Index" as an information line
// unless quiet. 0 or the creation's or commit's failure.
int DB_layer_generate_spix(db_connection* connection, const LAYER* layer, int quiet);
