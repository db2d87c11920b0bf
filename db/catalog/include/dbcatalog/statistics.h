// The DBMS's optimiser statistics (ANALYZE) of a table and of its companion
// tables (adds and deletes tables, raster band and block tables).
#pragma once

#include <cstdint>

struct db_connection;

// Statistics codes: a level (8 LOW, 9 MEDIUM, 10 HIGH), an option (1, 2, 3)
// or a routine kind (4 to 7); -1 none. The DBMS keeps one kind of statistics,
// so level and option do not change the statement.
//
// With table not 0: ANALYZE of the table (a name without an owner part is
// the owner's, or the connection's user's when no owner is given). With
// table 0: routine kinds
// gather nothing (0), any other code analyses the whole database. 0, -37,
// -25, -51 (not recorded, not committed).
int db_update_statistics(db_connection* connection, int16_t table, const char* owner, const char* name,
                         int16_t code, int32_t unused);
// The statistics a client asks for: the table ([database:][owner.]table),
// its companions by the mask (2 adds, 4 deletes, 16 none here, 32 the table,
// 64 the raster column's band and block tables; 118 all and lenient), for no
// name, "ALL", or a named index constraint (which must exist: -64). The
// option keyword (DISTRIBUTIONS, DROP, RESOLUTION, SPECIFIC, FUNCTION,
// PROCEDURE, ROUTINE, LOW, MEDIUM, HIGH; none) -66 when unknown. -178 for
// adds or deletes of a table that is not multiversion.
int DB_table_update_dbms_stats(db_connection* connection, const char* table, const char* name,
                               const char* option, int32_t mask);
