// The few reads and changes of a registered table that the registration
// operations need from the database: its highest row id, a server-kept
// row-id column, and the views that depend on it. Every name is checked as a
// plain identifier and quoted; values are bound.
#pragma once

#include <cstdint>

struct db_connection;
struct REGISTRATION;

// The highest value of the row-id column (of the base table, and of the adds
// table of a multiversion registration); 0 for an empty table or a
// registration without a row-id column. 0; -322; -37; -38; -51.
int worker_table_max_rowid(db_connection* connection, const REGISTRATION* registration, int32_t* highest);

// Makes the registration's row-id column a server-kept one: an integer
// column added when missing and numbered from the minimum row id, NOT NULL,
// with a unique index. *highest is the highest id given to existing rows, -1
// when the column existed (read the table then). 0; -322; -37; -51.
int worker_table_add_rowid_column(db_connection* connection, const REGISTRATION* registration,
                                  int32_t* highest);

// "owner.view" of every view that reads the table, in name order, each and
// the array malloc'ed (string_list_free). 0; -12; -51.
int worker_table_dependents(db_connection* connection, const REGISTRATION* registration, char*** names,
                            int32_t* count);
