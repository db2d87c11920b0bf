// Bringing the objects of every multiversion registration up to date after a
// release change: the adds and deletes tables' statistics, the deletes
// table's newer indexes, and the dropping of versioned views left by older
// releases (they are made again on demand).
#pragma once

#include <string>

struct REGISTRATION;
struct db_connection;

// The stored routines re-created, then db_registered_objects_upgrade. 0 or
// the first failure's status.
int db_registered_tables_upgrade(db_connection* connection);
// Every registration of the registry in id order: db_registration_upgrade,
// then its older versioned views dropped; the first failure of either ends
// the run and is returned. 0 at the end of the registry; a failed scan's
// status.
int db_registered_objects_upgrade(db_connection* connection);
// The same; drop_old_views false keeps every view (a setup run on an
// instance whose views are of this release: they keep their grants). A
// view that cannot be dropped sets *failure (when given) as
// db_drop_old_versioned_views does.
int db_registered_objects_upgrade(db_connection* connection, bool drop_old_views,
                                  std::string* failure = nullptr);
// Nothing for a table that is not multiversion; else the adds table's
// statistics, then the deletes table's indexes and statistics. 0 or the
// first failure (-87 for a keyword without rows of its own).
int db_registration_upgrade(db_connection* connection, const REGISTRATION* reg);
int db_adds_table_statistics_upgrade(db_connection* connection, const REGISTRATION* reg);
// The indexes <d>_idx4 (deleted_at, vak_state_id) and <d>_idx5
// (vak_deletes_row_id) on the deletes table, with the keyword's
// D_INDEX_STATE_ROWID storage; an index that exists already is kept. Then
// the table's statistics.
int S_deletes_table_index_upgrade(db_connection* connection, const REGISTRATION* reg);
// Drops the views, in any schema, whose names older releases gave the
// registration's versioned reads (a base name, the id, and for another
// user's view that user's name). 0 when all are gone; else the first failed
// drop's status (-51, with the DBMS error recorded): that view and the rest
// stay, a message names it and the relations that depend on it, and
// *failure (when given) describes the step for the setup tool's report.
int db_drop_old_versioned_views(db_connection* connection, int id, std::string* failure = nullptr);
