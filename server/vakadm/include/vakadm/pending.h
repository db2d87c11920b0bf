// Database operations of the setup tool, each behind one function here: most
// call the database layer's own operation. Every function answers a status
// code.
#pragma once

struct db_connection;
struct vorede_system_params;

// The storage clauses of the system tables from VOREDE keyword
// "DATA_DICTIONARY" (from the file "vorede.vak" while the table is missing).
// 0 (the record empty when the keyword has no rows of its own); -287 when
// the table is missing and the file cannot be read, or the table read's
// failure: the record stays empty then (the tables get the DBMS defaults).
int vakprep_read_storage_config(db_connection* connection, vorede_system_params* storage);

// Loads "vorede.vak" from the home's etc folder into VOREDE: 0; -287 without
// the file (the default rows are inserted), which install accepts; -51.
int vakprep_load_vorede(db_connection* connection);
// Brings an existing VOREDE table to the current parameter names and
// completes its default rows (a warning each): 0 (committed), or the first
// failure (rolled back).
int vakprep_migrate_vorede(db_connection* connection);

// Renames a table of the administrative schema ("LAYERS" -> "LAYERS_30")
// through the catalogue. 0, -37 when it is missing, -62 when the new name
// exists, -25, -51 (details kept in the connection).
int vakprep_table_rename(db_connection* connection, const char* old_name, const char* new_name);
// Drops a table of the administrative schema; the name may carry the
// database and owner ("vak:vak.layers_30"; the database part is the
// connected one). 0, -37, or another negative code.
int vakprep_table_drop(db_connection* connection, const char* name);

// Copies the rows of an older LAYERS table (named as for vakprep_table_drop)
// into the new LAYERS through the catalogue's DB_layers_table_migrate
// (uncommitted; a failed row rolls every copied row back). 0 when the old
// table is missing or empty; else the migration's answer (the caller undoes
// the conversion on a failure).
int vakprep_layers_migrate(db_connection* connection, const char* old_name);

// Fills TABLE_REGISTRY from LAYERS (one registration per layer, under the
// layer's id, flags 4; rows already there are kept): the number of layers,
// or a negative code (-51 with the details kept in the connection).
int vakprep_registry_load_from_layers(db_connection* connection);
