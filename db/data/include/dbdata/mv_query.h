// The versioned-read description (MV_QUERY) and the FROM-clause item that
// reads one multiversion table through it.
//
// A multiversion table keeps its rows in the base table, the adds table
// A<n> (each row with the state that wrote it in VAK_STATE_ID) and the
// deletes table D<n> (VAK_DELETES_ROW_ID, the deleted version's
// VAK_STATE_ID, 0 for a base row, and DELETED_AT, the state that deleted
// it). A query never names such a table: in its place stands a view name or
// a sub-query followed by the entry's alias ("V__<n>").
//
// Views are generic: their text holds no state id. They read the state
// through the table's own getters (vak.VAK_stateid_get<n>() and the
// others), whose values the setter vak.VAK_lineageid_set<n> puts into the
// database session just before the caller runs its statement. A view is
// therefore made once per table, kind, variant and user and reused. Every
// item, view or sub-query, calls the getters of its own entry's table, so
// two tables in one query, or a view first made in a query of two tables,
// never read another table's values.
//
// Ownership: the texts, the tables array with each entry's column names and
// array, and the log-file copy are malloc'ed and belong to the record's
// maker; DB_mv_query_free releases them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "dbcatalog/versioned_from.h"

struct db_connection;

// MV_QUERY kinds.
inline constexpr int32_t MV_KIND_NONE = 0;            // no versioned table in the query
inline constexpr int32_t MV_KIND_NO_STATE = 1;        // versioned tables, no state: written unchanged
inline constexpr int32_t MV_KIND_STANDARD = 2;        // the rows as they stand in state_id
inline constexpr int32_t MV_KIND_STATE_COPY = 4;      // the same, for state-to-state row copies
inline constexpr int32_t MV_KIND_NCH_UPDATE = 6;      // unchanged by the read state, updated by the other
inline constexpr int32_t MV_KIND_NCH_DELETE = 7;      // unchanged by the read state, deleted by the other
inline constexpr int32_t MV_KIND_UPDATE_NCH = 8;      // updated by the read state, unchanged by the other
inline constexpr int32_t MV_KIND_UPDATE_UPDATE = 9;   // updated by both
inline constexpr int32_t MV_KIND_UPDATE_DELETE = 10;  // updated by the read state, deleted by the other
inline constexpr int32_t MV_KIND_INSERT = 11;         // inserted by the read state
inline constexpr int32_t MV_KIND_EMPTY = 14;          // no row (an empty side)

// One table of a versioned read.
struct MV_TABLE {
  char table_name[228];     // the name as the query gives it
  int32_t registration_id;  // 0: not multiversion, written unchanged
  char rowid_column[32];
  char** columns;  // the columns the query reads (malloc'ed names)
  int16_t column_count;
  int32_t has_blob_column;
  char alias[32];  // "V__<registration id>"
};

struct MV_QUERY {
  int32_t kind;
  int32_t state_id;       // the read state; 0 is the base state
  int32_t diff_state_id;  // the other state of kinds 6 to 11
  int32_t lineage_name;
  int32_t diff_lineage_name;
  int32_t lineage_id;  // the common ancestor of the two states
  int32_t start_id;
  // Lineage sub-selects (dbdata/lineage_texts.h). Their presence says which
  // sides exist; the items write them anew with each entry's own getters.
  char* lineage_sql;
  char* diff_lineage_sql;
  char* sublineage_sql;       // null: the read state adds nothing above the ancestor
  char* diff_sublineage_sql;  // null: the other state adds nothing above it
  int32_t layer_table;        // -1, or the position of the stream's layer table
  MV_TABLE* tables;           // table_count entries, in the query's table order
  int32_t table_count;
  LOGFILE* logfile;  // restricts the read to the log file's rows, or null
};

// Releases what the record owns and clears it (kind 0, layer_table -1).
void DB_mv_query_free(MV_QUERY* mv);

// The FROM-clause item of entry `index`: a view name and the alias (kinds 2
// and 4, and 6 to 8 above the base state) or a sub-query and the alias (6
// to 8 in the base state, 9 to 11, 14). size <= 0: a new malloc'ed text in
// *text (also when the build fails part of the way); size > 0: the caller's
// buffer *text of that size, emptied first (2147483647: unbounded). create
// = 0 makes no view and copies no grant (the item's text is the same).
// Every path ends by setting the table's session values. 0; -66 (missing
// record, entry or output, or a kind without an item); -12; -250 (the
// bounded buffer is full, what was written stays); -322 (a name that SQL
// cannot take bare); the DBMS's codes of the view, the grants or the setter.
int db_mv_table_sql(db_connection* connection, MV_QUERY* mv, const char* table_name,
                    const char* default_owner, int32_t index, int32_t size, char** text, int32_t create);
// The length db_mv_table_sql needs, terminator included: an upper bound for
// a view name, else the length of a trial build (create = 0).
int32_t db_mv_table_sql_length(db_connection* connection, MV_QUERY* mv, const char* table_name,
                               const char* default_owner, int32_t index);

// The FROM items the catalogue's statistics and extents read a versioned
// query's tables by (dbcatalog/versioned_from.h): for construct table i the
// item of MV_QUERY entry i when that entry is multiversion (its view made
// when missing, its session values set), else empty; kind as the record's.
// A table written with an alias (dbcore/table_text.h) gets an item of that
// alias (the entry takes it). A record of kind 0 or 1 gives no items. 0;
// -66; -12; -322 for a refused alias; the items' codes.
int db_mv_versioned_from(db_connection* connection, MV_QUERY* mv, const VK_SQL_CONSTRUCT* construct,
                         DB_VERSIONED_FROM* out);

// Runs the table's setter with the record's values (the log file's data id,
// or -1), without a commit. 0, -12, or the DBMS's code.
int db_mv_lineage_set(db_connection* connection, const MV_QUERY* mv, int32_t registration_id);

// "WHERE ..." helpers.
// Appends a where-clause tail to sql (a buffer of size bytes) in place:
// nothing for a blank tail; else " ", then "and " unless the tail starts with
// ORDER, GROUP or UNION, a leading "where " replaced by it. 0; -250 when it
// does not fit (sql unchanged).
int DB_sql_append_constraint(char* sql, std::size_t size, const char* tail);
// 1 for a null text or one of blanks, tabs and newlines only, else 0.
int db_is_blank(const char* text);
// The text after leading blanks and tabs and one leading "where " (any case)
// with the blanks after it; null for a null or empty text or when nothing is
// left.
const char* db_where_clause_body(const char* text);
