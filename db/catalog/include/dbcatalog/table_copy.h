// Copying a table's grants, indexes, column defaults and check constraints
// onto a companion table (the adds table of a multiversion table, the
// tables of a raster column).
//
// The source is [database:][owner.]table with the connected user as the
// default owner, and only that owner's table is read: a same-named table of
// another owner never lends its properties.
#pragma once

#include <cstdint>

struct db_connection;

// Every grantee's rights on the source granted on the target (with the grant
// option where the source has it); the source owner's own rights are not
// grants. 0, a statement's code, -51.
int db_table_copy_grants(db_connection* connection, const char* source, const char* target, int unused);
// Every btree index of the source as a non-unique index <name>_a of the
// target with the same columns, except the names to leave out. Without
// unique_allowed a unique index must be one of the allowed names, else -195
// (copies made before stay). An index whose new name exists is reported and
// passed over. 0, -195, a creation's code, -51, -12.
int db_table_copy_indexes(db_connection* connection, const char* source, const char* target,
                          const char* const* leave_out, int leave_out_count, int unique_allowed,
                          const char* const* allowed_unique, int allowed_count, const char* keyword,
                          int kind);
// Every column default of the source set on the target's column of the same
// name (SET DEFAULT only: the column's type and nullability stay); defaults
// that draw from a sequence are not copied. 0, -51.
int db_table_copy_defaults(db_connection* connection, const char* source, const char* target);
// Every check constraint of the source added to the target. 0, -51.
int db_table_copy_checks(db_connection* connection, const char* source, const char* target);
