// DBMS views over lists of tables, and their removal.
//
// A view's select columns and tables are names ([database:][owner.]table.
// column, "*" as the column; tables with an optional alias after a blank):
// every part must be a plain identifier (-322 otherwise), so only the where
// clause is SQL text of the caller's own.
#pragma once

#include <cstdint>

struct db_connection;
struct VK_SQL_CONSTRUCT;

// Creates the view and reports whether it shows a layer's spatial column
// (layer id and the view's name for it) or a raster column (its id and the
// view's name for it); the caller sets both ids to 0 first. When the layer's
// table is registered with a row-id column that the select list lacks, the
// view gets that column too. 0; -133 two spatial columns; -247 two raster
// columns; -38; -37; -238 the view exists; -322; -51; or a lookup's code.
int DB_table_create_view(db_connection* connection, const char* view, int16_t view_column_count,
                         int16_t select_count, char** view_columns, char** select_columns,
                         const VK_SQL_CONSTRUCT* construct, int32_t* layer_id, char* spatial_column,
                         int32_t* rastercolumn_id, char* raster_column);
// DROP VIEW, committed. 0, -22, -239, -37, -25, -322 or -51.
int DB_view_drop(db_connection* connection, const char* view);
