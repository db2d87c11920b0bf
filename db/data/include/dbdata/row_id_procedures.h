// The procedure that numbers a table's row-id column.
#pragma once

struct db_connection;
struct REGISTRATION;

// Creates (or replaces) the procedure <owner>.<owner>_<table>_rowid_update
// (lowid integer, highid integer, startid integer), which gives the rows at
// positions lowid + 1 .. highid of the table in ctid order (counting from
// 1) the values startid, startid + 1, ... in that order. Rewriting a row
// moves it in ctid order, so a table is numbered in one call (lowid 0,
// highid at least the row count). *name receives the qualified name in a
// new 258-byte buffer (malloc'ed; the caller frees it), also on failure.
// 0; -66; -322 (owner, table or row-id column not plain names, or the name
// longer than the DBMS keeps); -12; the creation's code.
int db_rowid_update_procedure_create(db_connection* connection, const REGISTRATION* registration,
                                     char** name);
