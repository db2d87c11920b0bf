// Indexes of a registered table made and dropped by its owner; for a
// multiversion table each is mirrored, never unique, on the adds table
// A<id> under the name <index>_a.
#pragma once

#include <cstdint>

struct db_connection;
struct REGISTRATION;
struct INDEX_DEF;

// The index on the table and (multiversion) its copy on A<id>; a blank
// keyword means the registration's. -195 for a unique index of a
// multiversion table, -25 for anyone but the owner; when the copy fails the
// base index is dropped again and the copy's failure returned.
int DB_registered_table_create_index(db_connection* connection, const REGISTRATION* registration,
                                     const char* column, int unique, int ascending, const char* index,
                                     const char* keyword);
// Drops the index and (multiversion) its copy; a copy already gone counts
// as dropped. -25 for anyone but the owner.
int DB_registered_table_drop_index(db_connection* connection, const REGISTRATION* registration,
                                   const char* index);
// The definitions on the table and (multiversion) as non-unique copies on
// A<id>; -195 for a unique definition of a multiversion table (nothing
// made); when the copies fail the call's indexes are dropped again.
int DB_registered_table_create_indexes(db_connection* connection, const REGISTRATION* registration,
                                       int16_t count, const INDEX_DEF* indexes, const char* keyword);
