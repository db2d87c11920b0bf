// User tables: creation from column definitions, description with the
// shape and raster columns marked, and the list of tables a user may see.
#pragma once

#include <cstdint>
#include <string>

struct db_connection;
struct COLUMN_DEF;
struct REGISTRATION;

// Table kinds of DB_table_create.
inline constexpr int DB_TABLE_ADDS = 1;
inline constexpr int DB_TABLE_DELETES = 2;

// The SQL type of a column definition (" int4", " numeric(7,0)", ...): the
// one mapping of a create and of an added column. A STRING of `size`
// characters is varying ("varchar(size)"; 0 wide: 255), fixed-width with
// decimal_digits VK_STRING_BLANK_PADDED ("char(size)"), unbounded text from
// VK_LONGEST_TEXT on; a DOUBLE of 7 to VK_WIDEST_NUMERIC digits is
// "numeric(size,digits)" (0 wide: double precision), a wider one "numeric"
// of any precision; a date keeps 1 to 6 decimal digits as the fractional
// digits of its seconds, any other value none. 0; -56 for a size or digits
// the type cannot take; -53 for an unknown type (with a message); an error
// of the DBMS type names.
int db_column_type_text(db_connection* connection, const COLUMN_DEF& column, std::string* out);

// CREATE TABLE from the definitions ([database:][owner.]table, owner
// defaulting to the connected user; every name a plain identifier), then
// every privilege of PUBLIC revoked. At most one spatial column (type 8 or
// 20..31), which must allow NULL. A configuration keyword (may be empty)
// adds its VOREDE table storage of the kind (adds A_STORAGE, deletes
// D_STORAGE, else B_STORAGE) after the column list; -87 when it has no
// rows of its own. 0; -56, -53, -133, -26; -322 or -162 for a
// name that cannot name a table here; -62 when the table exists; -51 with
// the table name appended to the extended error's message. Inside a unit
// of the connection (DB_trans_unit_start) nothing is committed: the table
// stays with the unit's end.
int DB_table_create(db_connection* connection, const char* table, int count, const COLUMN_DEF* columns,
                    const char* keyword, int kind);
// *taken 1 when a table, view or any other relation holds the name
// ([database:][owner.]table) in the database, 0 when a table of it can be
// made. 0, -51, or the name's refusal.
int db_table_name_taken(db_connection* connection, const char* table, int* taken);
// The table's columns (db_describe_table); *columns malloc'ed, freed by the
// caller. 0, -37, -51, -12 and the describe's codes.
int DB_table_describe(db_connection* connection, const char* table, const REGISTRATION* registration,
                      int16_t* count, COLUMN_DEF** columns);
// "database:owner.table" of every table the user owns or holds the mask's
// privileges on through a grant to the user or PUBLIC (mask 0: any grant),
// leaving out the system's tables and the per-object tables (a letter A, B,
// D or L followed only by digits). *names is malloc'ed, each name too; the
// caller frees them. 0, -12, -51, -65.
int DB_table_list(db_connection* connection, int32_t mask, const char* user, int32_t* count, char*** names);
