// Rules shared by the system-table operations: storage clauses, statement
// kinds (creation, repair, probe), grants and prepare-only probes.
#pragma once

#include <cstdint>
#include <string>

#include "dbcore/system_tables.h"

struct db_connection;

namespace dbcore::systab {

// The statement with the slot's storage text appended (hit count >= 100 and
// a non-empty text), else unchanged.
std::string with_storage(std::string sql, const vorede_system_params* storage, int slot);

// A creation, view or grant: commits, keeps a failure in the connection.
int run_create(db_connection* connection, const std::string& sql);
// A repair (ALTER, UPDATE, CREATE INDEX, generator objects): keeps no error;
// commits when commit is set. A statement that changes no row succeeds.
int run_repair(db_connection* connection, const std::string& sql, bool commit = true);
// A plain probe: runs without commit, keeps no error. 0, -37, -38, ...
int run_probe(db_connection* connection, const std::string& sql);

// "GRANT SELECT ON <name> TO PUBLIC" (the schema vak is opened for use by
// all first, once per call: a grant on a table in a schema nobody may use
// would give nothing).
int grant_select(db_connection* connection, const std::string& qualified);

// Prepares a query (the server parses it) without executing or keeping an
// error: 0, or non-zero with the tested SQLSTATE ("S0002", "S0022", ...)
// of the failure in *tested.
int prepare_probe(db_connection* connection, const std::string& sql, std::string* tested);

// One int32 from a one-row query; *null_or_none set when the value was
// NULL or there was no row. 0, or the statement's code (-37, -51) with the
// error kept when keep is set.
int query_int(db_connection* connection, const std::string& sql, int32_t* out, bool* null_or_none, bool keep);

// Whether a relation (table, view, index, sequence) of schema vak exists.
bool relation_exists(db_connection* connection, const char* name);

// The qualified system-table names as std::string.
std::string qualified(void (*name)(db_connection*, char*), db_connection* connection);

}  // namespace dbcore::systab
