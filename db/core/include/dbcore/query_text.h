// Text routines of the data-access code: literal id lists turned into
// parameters, and the stream's copy of a client's query description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct db_stream;
struct VK_QUERYINFO;

// Reads the ids of a comma-separated list ("1, 2,3"): one id per entry,
// blanks around a number allowed. The ids are returned as a malloc'ed int32
// array and, in parallel, an array of "?" texts in 10-byte slots (one block,
// released with free). 0; -1 without a list; -66 when an entry is not a
// decimal integer within int32 (nothing is returned); -12.
int db_parse_id_list(const char* list, int32_t* count, int32_t** ids, char*** placeholders);

// Rewrites the first literal list "<column> IN (<ids>)" of a statement text
// into parameters: the ids, one "?" text per id, and a new text (malloc'ed)
// that holds the statement up to the opening parenthesis, the "?" joined by
// ",", then ") " and the text after the closing parenthesis. A list that
// starts with a letter (a subquery) is passed over. When there is no such
// list, or it holds anything but integers, nothing is produced (count 0,
// outputs null) and the text is to be run as it stands. 0, -65, -12.
int db_parse_id_in_list(const char* text, const char* column, int32_t* count, int32_t** ids,
                        char*** placeholders, char** new_text);

// Copies the optional clauses of a query description into a copy made by
// db_stream_set_query_info: where clause, log-file name, by-clause (folded
// to upper case), hints (1,025-byte slots; copied only when the count is
// above 0 and the first hint is present) and the further value. Absent or
// empty texts stay null. 0; -66 for a hint over 1,024 characters or a
// negative count; -12. What was copied stays in the copy for its owner to
// release.
int db_copy_query_clauses(const VK_QUERYINFO* from, VK_QUERYINFO* to);

// Gives the stream its own copy of the query description: column names
// (260-byte slots), table names (259-byte slots), query type and the clauses
// above; the stream's table count, table names and where clause then point
// into the copy, which replaces an earlier one. -259 without a description;
// -65 without a stream; -66 for a negative count, a count without its array
// or a name longer than its slot; -12. On failure the stream is unchanged.
int db_stream_set_query_info(db_stream* stream, const VK_QUERYINFO* info);

// Whether a client's text (a where clause, a column list, a statement) is at
// most one statement: no ";" and no NUL outside literals and comments, and
// no literal, quoted name or comment left open. Every path that runs a
// client's text checks it here first.
bool db_is_single_statement(std::string_view text);
// Why a text is not one statement ("The text is not one statement: a
// comment /* left open (-42)"), or "" when it is.
std::string db_single_statement_refusal(std::string_view text);

// The text with every escape literal marked "E": the server reads e'...'
// as E'...', but the ODBC driver, which scans a statement for its own ends
// and markers, reads a lower-case one as a plain literal, and would split
// e'\'; x' where the server does not. Every client text that reaches the
// driver (a where body, free SQL) goes through here.
std::string db_escape_literals_marked_upper(std::string_view text);

// Whether a statement (one, as db_is_single_statement takes it) is a COPY
// whose rows go to or come from the client: COPY ... TO STDOUT or FROM
// STDIN, read outside literals, quoted names, comments and parentheses.
// The ODBC driver cannot carry the copy protocol; a statement that starts
// it there loses the session's database connection.
bool db_copy_with_client(std::string_view text);

// A statement's text without what follows its last word: the blanks,
// semicolons and comments behind it ("SELECT 1; -- done" gives "SELECT 1"),
// read as the server reads literals, names and comments (plain '...'
// literals without backslash escapes). The text as it is when something in
// it is left open. A text that ends in a word can be followed by more text
// (as the ODBC driver does) without a comment of the text taking it in; the
// caller still checks that it is one statement.
std::string_view db_statement_without_end(std::string_view text);

// The body of a client's where clause as statement text: leading blanks and
// line ends and one leading "where" dropped, and the blanks, semicolons and
// comments behind its last word left out (db_statement_without_end), so that
// nothing a statement adds behind the clause (a closing parenthesis, an
// order, the statements the ODBC driver sends with it) is taken into a
// comment, and its escape literals marked "E" (db_escape_literals_marked_upper).
// "" for none (null, blank, or only comments). Every path that
// writes a client's where clause into SQL takes it from here, and checks the
// body with db_is_single_statement.
std::string db_where_body(const char* where);
