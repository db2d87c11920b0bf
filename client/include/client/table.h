// Tables: describe, create, drop or empty, permissions, grants, renames,
// columns, and the qualified-name helpers.
//
// Names travel to the worker in fixed rooms; a name that does not fit is
// refused here with -66 and nothing is sent. Results are 0 or a negative
// status; the worker's statuses pass through (after -51 the details are in
// VK_connection_get_ext_error).
#pragma once

#include <cstdint>

#include "base/records.h"
#include "client/connection.h"

// Rooms (terminator included) of the parts of a qualified name
// "[database:][owner.]table[.column]".
inline constexpr int VK_DATABASE_NAME_SIZE = 32;
inline constexpr int VK_OWNER_NAME_SIZE = 32;
inline constexpr int VK_TABLE_NAME_SIZE = 160;
inline constexpr int VK_COLUMN_NAME_SIZE = 32;
inline constexpr int VK_QUALIFIED_NAME_SIZE = 227;

// Privilege bits (VK_PRIV_...): base/flags.h.

// The columns of a table: 0 with *count definitions in *columns (release
// with VK_table_free_descriptions); -37 no such table; -25 no permission;
// -51 for a column whose name is longer than the record holds (31 bytes),
// named in the extended error.
int VK_table_describe(VK_CONNECTION* connection, const char* table, int16_t* count, COLUMN_DEF** columns);
void VK_table_free_descriptions(COLUMN_DEF* columns);

// Creates a table with `count` columns in the storage of `keyword` (null or
// empty: the default), in one statement: a STRING of size w holds w
// characters (varchar(w), text from VK_LONGEST_TEXT on; base/records.h).
// 0; -62 when it exists.
int VK_table_create(VK_CONNECTION* connection, const char* table, int16_t count, const COLUMN_DEF* columns,
                    const char* keyword);
// The definitions that make a table's columns again with the types the
// database declares them with, for a program that makes a table like it
// (VK_table_create), in the table's column order: a varying text of n
// characters as a STRING of size n, a fixed-width one with decimal_digits
// VK_STRING_BLANK_PADDED, unbounded text VK_LONGEST_TEXT wide, a numeric of
// precision p and scale s (0 to p) as a FLOAT (p up to 9) or a DOUBLE of
// size p and digits s, a numeric without precision as a DOUBLE of size
// VK_WIDEST_NUMERIC + 1 (a numeric of any precision), a timestamp (with time
// zone or without) as a date whose decimal digits are the fractional digits
// of its seconds. A column of another type has type 0:
// its described definition makes it. 0 with *count definitions in *columns
// (release with VK_table_free_descriptions); -66 for a name that is not a
// plain identifier; -37 when the user sees no such table; the worker's
// status.
int VKS_table_declared_columns(VK_CONNECTION* connection, const char* table, int16_t* count,
                               COLUMN_DEF** columns);
// Drops the table; VK_table_truncate empties it and keeps it.
int VK_table_delete(VK_CONNECTION* connection, const char* table);
int VK_table_truncate(VK_CONNECTION* connection, const char* table);

// The privilege bits the connected user holds on the table.
int VK_table_get_permissions(VK_CONNECTION* connection, const char* table, int32_t* privileges);
// Grants (with_grant_option 1: WITH GRANT OPTION) or revokes privileges.
int VK_table_grant_access(VK_CONNECTION* connection, const char* table, int32_t privileges,
                          int16_t with_grant_option, const char* user);
int VK_table_revoke_access(VK_CONNECTION* connection, const char* table, int32_t privileges,
                           const char* user);
// Renames the table within its owner's schema: a new name naming another
// owner than the table's is refused (-96) and nothing changes.
int VK_table_rename(VK_CONNECTION* connection, const char* old_name, const char* new_name);
// Adds the column `column` describes; drops the named column.
int VK_table_add_column(VK_CONNECTION* connection, const char* table, const COLUMN_DEF* column);
int VK_table_drop_column(VK_CONNECTION* connection, const char* table, const char* column);

// The tables the user holds all of `privileges` on, as "owner.table": 0 with
// *count names in *names (release with VK_table_free_list).
int VK_table_list(VK_CONNECTION* connection, int32_t privileges, int32_t* count, char*** names);
void VK_table_free_list(char** names, int32_t count);

// Table constraints, made through an SQL statement on a stream of their own.
// Every name must be a plain identifier ([A-Za-z_][A-Za-z0-9_$]*, the table
// optionally qualified) of at most 63 bytes: anything else is -66 and no
// statement is made. The storage keyword is accepted for the callers' sake;
// the constraint's index takes the table's storage.
int VK_table_create_primarykey_constraint(VK_CONNECTION* connection, const char* table, int16_t count,
                                          const char* const* columns, const char* constraint,
                                          const char* keyword);
int VK_table_create_unique_constraint(VK_CONNECTION* connection, const char* table, int16_t count,
                                      const char* const* columns, const char* constraint,
                                      const char* keyword);
int VK_table_delete_constraint(VK_CONNECTION* connection, const char* table, const char* constraint);

// Splits "[database:][owner.]table[.column]" (one dot: owner and table) into
// its parts (buffers of the rooms above; a missing part is empty). 0; -66 for
// an empty table part, an empty part before a separator, a blank, more than
// three dotted parts or a part that does not fit (the outputs are emptied);
// -65 for a null argument.
int VK_table_parse_qualified_name(const char* qualified, char* database, char* owner, char* table,
                                  char* column);
// Joins the parts (each may be null or empty but the table) into `out` of
// `size` bytes. 0; -66 when the table is empty or the result does not fit.
int VK_table_make_qualified_name(const char* database, const char* owner, const char* table,
                                 const char* column, char* out, int size);
