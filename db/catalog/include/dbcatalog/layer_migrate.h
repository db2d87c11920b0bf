// Layers of an older layers table copied into LAYERS. The older layout named
// a layer's table by f_table_catalog, f_table_schema, f_table_name and
// f_geometry_column, took the srid from the layer's GEOMETRY_COLUMNS row and
// had no layer_mask and base_layer_id. The instance setup tool renames that
// table, creates the current LAYERS and calls the migration with the old
// name; it runs on an administrator's connection.
//
// Nothing here commits: the inserted rows stay in the connection's
// transaction, and a failed insert rolls back every row inserted so far.
#pragma once

#include <cstdint>

struct db_connection;
struct LAYER;

// Copies every layer of the current database from the older table
// ([database:][owner.]table) into LAYERS, with eflags 0x8000000 set and
// 0x2000000 cleared, mask, base layer id and grid sizes 0, statistics date
// 0, minimum id 1 for NULL or 0, and the envelope grown by the extent of the
// layer's shapes. A missing older table copies nothing. 0; -1 (the older
// table cannot be read); -19 (a layer exists already; all rolled back); -51;
// -86; -322 (a name that is not [owner.]table of plain identifiers); the
// query's preparation failure.
int DB_layers_table_migrate(db_connection* connection, const char* old_table);

// One LAYERS row from the record (its reference's srid), without a commit.
// 0; -86 empty table name; -19 the layer exists; -51. A failure rolls the
// connection's transaction back.
int S_insert_layers_def_only(db_connection* connection, const LAYER* layer);
