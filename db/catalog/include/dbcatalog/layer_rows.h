// A layer's catalogue rows (LAYERS, GEOMETRY_COLUMNS and the
// SPATIAL_REFERENCES row it points to) written through the stored routines
// of schema vak, the srid of a coordinate reference found or made, the
// geometry type code of a layer's entity bits, and whether a layer's table
// is a view.
//
// Only the delete commits; the other calls run in the caller's transaction.
// Routine answers follow db_routine_status (0; -20998 .. -20001 give the
// answer + 20000; others -51), with the routine named in the connection's
// extended-error record. Every value is bound.
#pragma once

#include <cstdint>

struct db_connection;
struct FgCoordRef;
struct LAYER;
struct VK_ENVELOPE;

// Inserts the layer's LAYERS and GEOMETRY_COLUMNS rows (srid from
// db_srid_find_or_insert, creation date now, statistics date NULL; an
// empty description, keyword or an optimal array size 0 sent as NULL).
// Folds the record's database name, table name and spatial column to
// lower case. 0; -86 for an empty or blank table name (nothing written);
// -16 when the routine answers that the layer table is full or the layer
// exists; the answer rule; -51.
int DB_sp_layers_def_insert(db_connection* connection, LAYER* layer);
// Deletes the LAYERS and GEOMETRY_COLUMNS rows and commits; the layer's
// cache entry goes in any case. 0; the answer rule; -51.
int DB_sp_layers_def_delete(db_connection* connection, int32_t layer_id);
// Updates the LAYERS row, then the layer's spatial reference: rewrites the
// text of its srid when no other layer uses it, else moves the layer to the
// srid of a reference equal to its own (found or made). Origins and units
// of a shared row never change. 0; the answer rule; -51 (after a rollback
// when the srid's layers cannot be counted or none is found).
int DB_sp_layers_def_update(db_connection* connection, const LAYER* layer);
// Grows the stored envelope to cover the given one. 0; the answer rule; -51
// (rolled back).
int DB_sp_layers_def_update_extent(db_connection* connection, int32_t layer_id, const VK_ENVELOPE* envelope);
// Renames the layer's table in LAYERS and GEOMETRY_COLUMNS. 0; the answer
// rule; -51.
int DB_sp_layers_def_change_table_name(db_connection* connection, int32_t layer_id, const char* new_name);

// The srid of the SPATIAL_REFERENCES row equal to the reference (origins,
// units and text; no text matches "UNKNOWN"), or of a new row made under
// the srid creators' lock (the highest srid + 1), which lasts until the
// caller's transaction ends. 0 with the srid; the answer rule; -51.
int db_srid_find_or_insert(db_connection* connection, const FgCoordRef* reference, int32_t* srid);

// The OGC geometry type of the entity bits: 1 point, 3 line, 5 area, 7, 9,
// 11 their multipart forms; 0 for none or more than one group.
void db_layer_geometry_type(int32_t eflags, int32_t* code);

// Whether the layer's table is a view (owner and table folded to lower
// case). 0 with *is_view 1 or 0; -37 when there is no such table; -51
// (rolled back).
int db_is_layer_a_view(db_connection* connection, const LAYER* layer, int32_t* is_view);
