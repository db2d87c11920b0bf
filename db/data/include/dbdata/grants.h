// Rights on database objects and the creation of stored routines.
#pragma once

#include <cstdint>

struct db_connection;
struct db_stream;

// "GRANT <privileges> ON <object> TO <user>" (grant set; " WITH GRANT
// OPTION" when grant_option is set too) or "REVOKE <privileges> ON <object>
// FROM <user>", committed. The privileges are words (SELECT, INSERT, ...,
// commas between); the object a [kind ][schema.]name of plain names, a
// routine's with its argument types in parentheses; the user a plain name
// or PUBLIC (several: commas between). 0; -322 for a text that is not of
// that form (nothing run); -250 when the statement would exceed 511
// characters; the statement's code (-25 no permission, -51 ...).
int db_grant_revoke(db_connection* connection, const char* privileges, const char* object, const char* user,
                    int grant, int grant_option);

// Creates a stored routine from its text ("CREATE FUNCTION ..." or
// "CREATE PROCEDURE ..."), replacing one of the same name and arguments:
// the text is run as CREATE OR REPLACE, and a routine whose result type
// changes is dropped and made again in one statement (a failing new text
// leaves the old routine in place). name is the routine's [schema.]name.
// Committed. 0, or the failing step's code with the diagnostic on the
// stream when one is given, else on the connection; -322 for a text or
// name that is not a routine's; -66 for a text holding "$vak_unit$" that
// must be remade.
int db_execute_create_routine(db_connection* connection, db_stream* stream, const char* text,
                              const char* name);
