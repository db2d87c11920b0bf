// Changes to existing tables: emptied, dropped, renamed, granted, revoked,
// columns added and dropped, indexes created, dropped and described.
//
// Every table name goes through db_table_sql_name and every column, index
// and user name must be a plain identifier (-322 otherwise): no name from a
// caller reaches DDL unchecked.
#pragma once

#include <cstdint>

struct db_connection;
struct COLUMN_DEF;
struct INDEX_DEF;

// DELETE FROM the table, not committed; an empty table counts as success.
int DB_table_truncate(db_connection* connection, const char* table);
// DROP TABLE, committed. 0, -37, ...
int DB_table_drop(db_connection* connection, const char* table);
// DROP INDEX, committed. 0, -64 when there is no such index.
int DB_table_drop_index(db_connection* connection, const char* table, const char* index);
// GRANT / REVOKE the mask's rights (2 select, 4 update, 8 insert, 16
// delete; at least one), committed. -105 when the DBMS refuses the grant.
int DB_table_grant_access(db_connection* connection, const char* table, int32_t mask, int grant_option,
                          const char* user);
int DB_table_revoke_access(db_connection* connection, const char* table, int32_t mask, const char* user);
// ALTER TABLE ... RENAME TO, committed (the new name without an owner part
// other than the table's). 0, -37, -62, -25, -51.
int DB_table_rename(db_connection* connection, const char* old_name, const char* new_name);
// ALTER TABLE ... ADD COLUMN with the type of the definition; a NOT NULL
// column gets the type's default so that existing rows take it. 0, -291 when
// the column exists, -56, -53, or the statement's code.
int DB_table_add_column(db_connection* connection, const char* table, const COLUMN_DEF* column);
// ALTER TABLE ... DROP COLUMN, committed. 0, -38, -37, -25, -51.
int DB_table_drop_column(db_connection* connection, const char* table, const char* column);
// One index on one column: a spatial column gets a GiST index (unique and
// order ignored). A configuration keyword (may be empty) adds its VOREDE
// index storage of the table kind (adds A_INDEX_USER, deletes
// D_INDEX_STATE_ROWID, else B_INDEX_USER), also to a GiST index. 0, -63
// exists, -38, -37, -51; -87 for a keyword without rows of its own (no
// index made).
int DB_table_create_index(db_connection* connection, const char* table, const char* column, int unique,
                          int ascending, const char* index, const char* keyword, int kind);
// The indexes in order, each with the keyword's storage as above; a
// failure drops the ones this call made and gives its code. -53 for a
// spatial index of more than one column; -87 before any index is made.
int DB_table_create_indexes(db_connection* connection, const char* table, int16_t count,
                            const INDEX_DEF* indexes, const char* keyword, int kind);
// The table's btree indexes in name order, columns in key order (every part
// reported ascending). *indexes malloc'ed with each entry's column_names
// block and ascending array; the caller frees them. 0, -51, -12.
int DB_table_describe_indexes(db_connection* connection, const char* table, int16_t* count,
                              INDEX_DEF** indexes);
// The table of an index (name compared without regard to case). 0, -64.
int DB_table_get_name_from_index_name(db_connection* connection, const char* index, char* table);
