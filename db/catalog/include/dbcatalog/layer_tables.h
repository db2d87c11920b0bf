// The user table under a layer: checked and given a spatial column of the
// st_ type that fits the layer's entity bits, declared as plain geometry
// with the type's kind check (dbcore/types.h; with its companion column
// <column>_vkx bytea, see dbcore/shape_store.h) and a row-id column; the
// layer's table granted and revoked, its shapes nulled; and a layer made on
// an existing spatial column verified against the shapes it holds.
//
// Names reach DDL only as plain identifiers (db_layer_table_name,
// db_is_sql_identifier: -322 otherwise); values are bound. A where clause
// given to DB_layer_null_spatial_column is SQL by purpose and runs with the
// caller's rights.
#pragma once

#include <cstdint>

struct db_connection;
struct LAYER;
struct REGISTRATION;

// The spatial column's st_ type and column type (20..31) for a geometry
// type code (db_layer_geometry_type); code 0 or an unknown one gives
// st_geometry (31).
const char* db_layer_spatial_type(int32_t geometry_type, int32_t* column_type);

// Checks the layer's table ([database:][owner.]table of the connected
// user) before a layer is made on it: fills the layer's database and table
// names, sets eflags 0x20000000 for a view, fills the registration (when
// given) from the registry, and re-creates a table whose only column is an
// integer spatial column with the layer's st_ type (its rows are lost).
// Commits. 0; -96 another owner's table; -161 a table named like the
// spatial column; -37 no such table; -114 a spatial column of another
// type; -26 an st_ column declared NOT NULL; -51; errors of the lookups.
int DB_layer_verify_table(db_connection* connection, LAYER* layer, REGISTRATION* registration);
// Adds the spatial column (and the row-id column OBJECTID, kept by the
// system, filled 1..n for rows already there, when the table has no
// NOT NULL integer column) and, unless the layer is load-only, its spatial
// index. 0 or the first failure.
int DB_layer_alter_user_table(db_connection* connection, LAYER* layer, REGISTRATION* registration);
// GRANT the mask's rights on the layer's table to user (SELECT with any of
// 2, 4, 8). 0; -105 when the DBMS refuses; -322; the statement's status.
int DB_layer_grant_access(db_connection* connection, const LAYER* layer, int32_t mask, int grant_option,
                          const char* user);
// REVOKE the mask's rights. 0; -105; -322; a status.
int DB_layer_revoke_access(db_connection* connection, const LAYER* layer, int32_t mask, const char* user);
// SELECT on the layer's table granted to (flag 1) or revoked from vak. 0
// (also when the DBMS refuses: nothing to give or take); -37; -51.
int DB_layer_grant_vak_privileges(db_connection* connection, const LAYER* layer, int32_t flag);
// Every shape of the layer made NULL (the rows stay), committed. 0 or a
// status.
int DB_layer_truncate(db_connection* connection, int32_t layer_id, const REGISTRATION* registration);
// Shapes made NULL where the condition holds (all without one), in the
// table and, when multiversion, in its adds table; committed. 0 (also when
// no row matched); -12; the first failing UPDATE's status.
int DB_layer_null_spatial_column(db_connection* connection, const LAYER* layer,
                                 const REGISTRATION* registration, const char* where);

// A layer on an existing st_ column: sets eflags 0x8000000, checks the grid
// sizes, and reads from the shapes present their extent into the layer's
// envelope and their srid's origins, units and text into its reference.
// A table without the column or without shapes leaves the record as it is.
// 0; a grid error; -29 when the column's st_ type does not fit the entity
// bits; -12; -51 (also for a srid with no SPATIAL_REFERENCES row).
int DB_layer_verify(db_connection* connection, LAYER* layer);
int db_layer_read_spatial_extent(db_connection* connection, LAYER* layer);
// 0 when the column's st_ type fits the entity bits (or is not one the
// rule names), -29 when not, or a status.
int db_layer_check_column_type(db_connection* connection, const LAYER* layer);
