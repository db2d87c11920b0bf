// The table registry (vak.table_registry): the scan of its rows into
// REGISTRATION records, single reads by id and by name, the privilege masks
// of a list, the registration check of a table, the filling from LAYERS and
// the writes through the registry's stored routines.
#pragma once

#include <cstdint>

#include "base/records.h"

struct db_connection;

// The object flags of a registration (VK_REG_...): base/flags.h.

// The privileges field holds -1 while the mask is not yet known.
inline constexpr int32_t DB_REG_PRIVILEGES_UNKNOWN = -1;

// The next registry row in registration-id order (rows are read 100 at a
// time). first != 0 starts a new scan (abandoning one in progress). 0 and
// the row; -4 after the last row (the scan is then idle); -14 when first is
// 0 and no scan is in progress; -12; -51 (diagnostic recorded, scan idle).
// Outside a user transaction the connection's work is committed after each
// row; inside one nothing is committed.
int DB_registration_scan(db_connection* connection, int first, REGISTRATION* out);

// Reads one registration by id, or by [database:][owner.]table (owner
// defaults to the connected user). The privileges field is 0. 0; -220 when
// there is no such row; -66 for a missing argument; -51 (recorded).
int DB_registration_get_by_id(db_connection* connection, int32_t id, REGISTRATION* out);
int DB_registration_get_by_name(db_connection* connection, const char* name, REGISTRATION* out);
// The same reads inside the caller's transaction: nothing is committed, so
// a lookup in the middle of an operation leaves the operation's pending
// work to its own commit or rollback.
int DB_registration_read_by_id(db_connection* connection, int32_t id, REGISTRATION* out);
int DB_registration_read_by_name(db_connection* connection, const char* name, REGISTRATION* out);

// For each record whose privileges field is -1: the connected user's mask
// on its table (2 select, 4 update, 8 insert, 16 delete; 30 for the owner;
// 0 when the user holds none). 0, or -51 at the first DBMS failure (the
// later records keep -1).
int DB_registration_list_get_permissions(db_connection* connection, REGISTRATION* list, int32_t count);

// Whether the record's table can be registered: it lies in the current
// database (-325 otherwise) and it, and its row-id column when the user
// assigns the row ids (flag 1 without flag 2), can be selected. 0, -325,
// -37 (no such table), -38 (no such column), -322 (a name that is not a
// plain identifier), -65, or -51.
int DB_registration_verify_table(db_connection* connection, const REGISTRATION* registration);

// Fills the registry from LAYERS: one registration per layer (its id, flags
// 4, its creation date and configuration keyword), after emptying the
// registry when empty_first is set. 0 and the number of LAYERS rows; the
// emptying's failure; -51 when the copy fails.
int DB_registry_load_from_layers(db_connection* connection, int empty_first, int32_t* layer_count);

// Registry writes through the stored routines. A routine's refusal -20001
// to -20998 becomes the answer + 20000 (-25, -220, ...); any other answer
// -51 with it as native code; both keep the routine's message in the
// extended-error record. An interface failure is -51 with its diagnostic.
// The insert folds the record's database and table names to lower case in
// place and stamps the registration date; update and delete commit (outside
// a user transaction); insert, rename and clear leave the work to the
// caller's commit or rollback. An insert whose id another registration
// holds answers -219, one whose name another registration holds -218, each
// with the database's text in the extended-error record.
int DB_sp_registry_def_insert(db_connection* connection, REGISTRATION* registration);
int DB_sp_registry_def_update(db_connection* connection, const REGISTRATION* registration);
int DB_sp_registry_def_delete(db_connection* connection, int32_t registration_id);
int DB_sp_registry_def_change_table_name(db_connection* connection, int32_t registration_id,
                                         const char* new_table_name);
int db_sp_clear_registration_modified(db_connection* connection, int32_t registration_id);

// Fills a REGISTRATION with zeros, its tag "ReG" and minimum id 1.
void db_registration_clear(REGISTRATION* out);
