// The registered-table operations as the registration commands use them,
// over the catalogue's: the highest row id as a signed value, the row-id
// column with the highest id given, and the versioned tables emptied and
// committed.
#pragma once

#include <cstdint>

struct db_connection;
struct REGISTRATION;

// The highest value of the row-id column (of the base table, and of the adds
// table of a multiversion registration below the editable view's range); 0
// for an empty table or a registration without a row-id column.
int worker_table_max_rowid(db_connection* connection, const REGISTRATION* registration, int32_t* highest);

// Makes the registration's row-id column a server-kept one (numbered when
// missing or not unique, NOT NULL, unique index); *highest is then the
// highest id in the table.
int worker_table_add_rowid_column(db_connection* connection, const REGISTRATION* registration,
                                  int32_t* highest);

// Empties the adds and deletes tables of a multiversion registration and
// commits.
int worker_table_truncate_versions(db_connection* connection, const REGISTRATION* registration);

// The tables that exist for the registration (feature, adds and deletes,
// raster tables), each and the array malloc'ed (string_list_free).
int worker_table_dependents(db_connection* connection, const REGISTRATION* registration, char*** names,
                            int32_t* count);
