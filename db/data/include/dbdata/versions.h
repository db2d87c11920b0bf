// Versions in the database: named, owned pointers into the state tree, read
// from VERSIONS into VERSION records. The direct insert (with its rule for
// a taken name) lives in the database core (dbcore/state_rows.h), whose
// instance administration makes the default version.
#pragma once

#include <cstdint>

#include "dbcore/state_rows.h"

struct db_connection;
struct VERSION;

// Steps as DB_state_scan; condition follows WHERE as the caller's SQL.
// 0, -4, -14, -12, -51, the preparation's code.
int DB_version_scan(db_connection* connection, int step, const char* condition, VERSION* out);
// The owner is folded to lower case (at most 31 characters); the name is
// taken as given. 0, -126 (none), -37, -51.
int DB_version_get_by_name(db_connection* connection, const char* owner, const char* name, VERSION* out);
int DB_version_get_by_id(db_connection* connection, int32_t version_id, VERSION* out);

// Older direct writes of VERSIONS rows, replaced by the version routines: a
// message and -1.
int DB_versions_def_change_state(db_connection* connection, const VERSION* version);
int DB_versions_def_delete(db_connection* connection, const VERSION* version);
int DB_versions_def_rename(db_connection* connection, const VERSION* version);
int DB_versions_def_update(db_connection* connection, const VERSION* version);
