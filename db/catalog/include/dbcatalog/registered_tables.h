// Registered tables as a whole, beyond their registry row: the row-id column
// the system fills and keeps unique, privileges that follow the table onto
// its layer or raster column, its adds and deletes tables and its versioned
// views, the highest row id in use, emptying the versioned tables, and
// columns added to or dropped from the table and its adds table.
//
// Every name reaches SQL through db_table_sql_name or the identifier check
// (-322 otherwise); grantees must be plain identifiers.
#pragma once

#include <cstdint>

struct COLUMN_DEF;
struct REGISTRATION;
struct db_connection;

// Row ids at or above this value belong to the row-id sequence of rows
// written without an id (the editable view's and the row-id column's
// default), which counts down from 2147483647.
inline constexpr int32_t DB_EDITABLE_VIEW_ROWID_FLOOR = 2136997887;
// Rows numbered per committed chunk when a row-id column is filled.
inline constexpr int32_t DB_ROWID_FILL_CHUNK = 50000;

// Gives the table its integer row-id column (the registration's), unique
// under the index R<id>_vak_rowid_uk and NOT NULL. An existing column of
// unique values keeps them; a missing one, or one whose values the unique
// index refuses, is numbered from the registration's minimum id in the
// table's physical order, 50,000 rows per committed chunk. 0; -87 keyword
// without rows of its own; -53 a column that is not a 32-bit integer or is
// the table's spatial or raster column; -37 no such table; -51 (diagnostic
// recorded) or the unique index's failure after the numbering.
int DB_registered_table_add_rowid_column(db_connection* connection, const REGISTRATION* reg);

// The mask (2 select, 4 update, 8 insert, 16 delete) on the table, or on its
// layer or raster column when it has one; on a multiversion table also on
// its adds and deletes tables (any write right there brings all three),
// select on its versioned views, and the mask on its editable view when it
// has one (insert with the usage of the view's row-id sequence). Stops at
// the first failing object.
int DB_registered_table_grant_access(db_connection* connection, const REGISTRATION* reg, int32_t mask,
                                     int grant_option, const char* grantee);
// Mirrors the grant; the editable view loses the rights of the mask. The
// adds and deletes tables and the versioned views then follow what the
// grantee itself still holds on the table, as the database keeps it: select
// goes with select, and all three write rights go once no write right is
// left on the table.
int DB_registered_table_revoke_access(db_connection* connection, const REGISTRATION* reg, int32_t mask,
                                      const char* grantee);
// Grants select on (grant 1) or revokes all on (0) the registration's
// versioned views; only when the mask holds select. Failures are passed over.
void db_versioned_views_grant(db_connection* connection, const REGISTRATION* reg, int32_t mask,
                              const char* grantee, int grant);

// The highest row id below DB_EDITABLE_VIEW_ROWID_FLOOR of the table and,
// when multiversion, of its adds table (unsigned comparison). 0; -51.
int DB_registered_table_get_max_rowid(db_connection* connection, const REGISTRATION* reg, uint32_t* out);
// Empties the adds and then the deletes table, not committed. The first
// failure.
int DB_registered_table_truncate(db_connection* connection, const REGISTRATION* reg);
// The column on the table and, when multiversion, on its adds table; the
// editable view, when there is one, is made again over the new columns.
int DB_registered_table_add_column(db_connection* connection, const REGISTRATION* reg,
                                   const COLUMN_DEF* column);
int DB_registered_table_drop_column(db_connection* connection, const REGISTRATION* reg, const char* column);
// Kept for callers of older releases; does nothing. 0.
int DB_registration_set_rowid_info(...);
