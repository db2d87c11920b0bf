// What a layer's table refuses or mends itself, whoever writes it (psql,
// desktop programs, loaders): the named check `<column>_grid` refuses a shape
// with a coordinate beyond the layer's grid (a coordinate no read of the row
// could convert into system units), and two row triggers clear the companion
// value (`<column>_vkx`) when an update changes the geometry without writing
// it. The objects are made by the extension's vk_guard_layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct db_connection;
struct LAYER;
struct REGISTRATION;

// A row that lies beyond its layer's grid: its table, its row id (the
// row's ctid when the table has no row-id column) and which of its
// coordinates lie where.
struct db_grid_offender {
  std::string table;
  std::string row_id;
  std::string why;
};

// The name of the grid check of a spatial column.
std::string db_grid_check_name(const std::string& spatial_column);

// Makes the layer table's guards (and those of its adds table when the
// registration is multiversion), in the caller's transaction: the grid
// check, validated when no row breaks it (else left NOT VALID, still
// refusing new rows), and the companion triggers where the table has the
// companion column. `offenders`, when given, receives the rows that break
// the check (at most 100 a table). A layer on a view is left alone. 0, or
// the failing statement's status (recorded).
int db_layer_guards_make(db_connection* connection, const LAYER* layer, const REGISTRATION* registration,
                         std::vector<db_grid_offender>* offenders);

// The same guards on one table of the layer (an adds table made when its
// table becomes multiversion), `rowid` its row-id column; the rows beyond
// the grid are not listed.
int db_layer_guards_make_on(db_connection* connection, const LAYER* layer, const char* table,
                            const char* rowid);

// Takes the guards off the layer's table (and its adds table when the
// table is multiversion) as the layer goes, in the caller's transaction. 0,
// or the failing statement's status (recorded).
int db_layer_guards_drop(db_connection* connection, const LAYER* layer);

// The upgrade of the layers made before their tables had the guards: each
// layer is guarded in a transaction of its own; a layer that cannot be is
// reported and the run goes on; each row beyond its layer's grid is
// reported with its table, row id and coordinates, and what to do. 0, or
// the listing's failure; the counts of layers guarded and failed and of
// rows beyond their grid.
int db_layers_guards_upgrade(db_connection* connection, int32_t* guarded, int32_t* failed,
                             int32_t* offending);
