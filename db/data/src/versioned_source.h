// The rows of a multiversion table that one state sees, as SQL: the base
// rows that no deletes row of the state's lineage hides, and the versions
// added in a state of the lineage that no deletes row of the lineage hides,
// each with the state that added it (0 for a base row) in VAK_STATE_ID.
// The versioned edits and the state-row copy read through it; it touches
// no view and no session value, so it never commits.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct db_connection;
struct REGISTRATION;

struct db_versioned_names {
  std::string table;                 // owner.table
  std::string adds;                  // owner.a<id>
  std::string deletes;               // owner.d<id>
  std::string rowid;                 // the row-id column, a plain identifier
  std::string alias;                 // the plain table name
  std::vector<std::string> columns;  // every column of the table, quoted, in table order
};

// Names and columns of the registration's table (the columns read from
// the adds table, so every type is there). 0; -66 for a registration
// without a plain row-id column or table name; -37 when the adds table is
// missing; -322; -51 (recorded on the connection).
int db_versioned_names_of(db_connection* connection, const REGISTRATION* registration,
                          db_versioned_names* out);

// "(SELECT <columns>, vak_state_id FROM ... UNION ALL ...)" for the state
// whose lineage (state ids, SQL after IN, the state itself included) is
// given; the caller puts the alias behind it. The standard view's text
// (versioned_rows_text.h) with the lineage written in.
std::string db_versioned_rows_sql(const db_versioned_names& names, const std::string& lineage);

// "{1,2,3}": an id list as an array value ("= ANY ('{1,2,3}'::int4[])";
// formatted integers only).
std::string db_int_array_text(const int32_t* ids, int32_t count);

// A caller's where body with the literal id list after its row-id column
// ("<rowid> IN (1, 2, 3)") taken out: the body holds one "?" per id and
// the ids are bound in order as int32 values. A list that starts with a
// letter (a sub-select), or holds anything but integers, stays as written
// and no id is taken.
struct db_where_ids {
  std::string body;
  std::vector<int32_t> ids;
};
// 0; -12.
int db_where_ids_of(const std::string& body, const std::string& rowid, db_where_ids* out);

// Binds the where ids as input parameters first..; the values and their
// lengths stay in *where (kept alive while the statement runs). 0 or the
// failed binding's return code.
SQLRETURN db_bind_where_ids(SQLHSTMT statement, SQLUSMALLINT first, db_where_ids* where,
                            std::vector<SQLLEN>* lengths);

// The (row id, VAK_STATE_ID) pairs the state of the lineage sees, in row-id
// order, under a condition (caller SQL over the table's columns, may be
// empty; its literal row-id list bound as parameters) and an id list
// (db_int_array_text, may be empty; bound as one array value). No commit.
// *statement (may be null) gets the text run. 0, -12, -25, -37, -38, -51
// (recorded on the connection).
int db_versioned_read_pairs(db_connection* connection, const db_versioned_names& names,
                            const std::string& lineage, const std::string& where_body, const std::string& ids,
                            std::vector<std::pair<int32_t, int32_t>>* rows, std::string* statement = nullptr);
