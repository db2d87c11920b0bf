// A user's privileges on a table from the DBMS catalog, as a PRIVILEGE_MASK
// (2 select, 4 update, 8 insert, 16 delete; the table's owner holds 30).
#pragma once

#include <cstdint>

struct db_connection;

// The privileges of user on [database:][owner.]table (owner defaulting to
// the user): the user's own grants and PUBLIC's. The owner gets 30 without
// reading grants; -37 (mask still 30) when the owner's table does not
// exist. 0 (also with mask 0 when nothing is granted); -51; -65.
int DB_table_get_permissions(db_connection* connection, const char* user, const char* table, int32_t* mask);
// The same without the grants to PUBLIC.
int DB_table_get_grantee_permissions(db_connection* connection, const char* user, const char* table,
                                     int32_t* mask);
