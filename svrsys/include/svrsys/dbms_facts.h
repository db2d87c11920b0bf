// Fixed facts about the DBMS this build serves: its family identifier, the
// revision texts and the two questions the instance services ask at
// start-up. They hold for every connection, so the instance services below
// the database layer ask them too.
#pragma once

#include <cstddef>

struct db_connection;

// The identifier of the DBMS family the database layer serves: always 2.
int DB_dbms_get_id();

// Whether the instance keeps its own server tables in the database. Always
// -37 (table not found): the instance keeps them in its shared segment.
int DB_instance_has_dbs_tables(db_connection* connection);

// Whether the connection's user is exempt from name folding. Always 0.
int DB_check_special_privileges(db_connection* connection);

// Writes the DBMS name, the library's build date and " Build <n>" into the
// three buffers (NUL-terminated). 0, -65 for a null buffer, -66 when a buffer
// is too small for its text (the buffers are then left unchanged).
int DB_dbms_get_rev(char* name, std::size_t name_size, char* date, std::size_t date_size, char* build,
                    std::size_t build_size);
