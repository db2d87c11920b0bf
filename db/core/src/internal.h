// Helpers shared by the files of the database core; not exported.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <sql.h>

#include "dbcore/connection.h"

namespace dbcore {

// Copies text into a fixed buffer, cut to fit, always NUL-terminated.
template <std::size_t N>
void copy_text(char (&out)[N], std::string_view text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Copies text into a caller's buffer of size bytes, cut to fit, always
// NUL-terminated (nothing is written for size 0).
inline void copy_text(char* out, std::size_t size, std::string_view text) {
  if (out == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Names compared as the database compares unquoted ones: letters in any case.
inline bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads diagnostic record 1 of a handle into the three fields.
void read_diag(SQLSMALLINT handle_type, SQLHANDLE handle, char* sqlstate, SQLINTEGER* native, char* message,
               SQLSMALLINT message_size);

// Frees a statement handle and everything the driver holds for it: the
// handle is closed first. The driver keeps the result description of a
// statement described before it ran (or whose run failed before it
// started) apart from an executed result, and lets it go only when the
// statement is closed: freed without a close, the handle leaves it behind,
// some 400 bytes a statement, for the life of the process. Every statement
// handle of the database code is freed here (db_close_cursor, db_cli_free).
SQLRETURN free_statement(SQLHSTMT handle);

// After a deadlock or a lock time-out the DBMS keeps the transaction open
// with every lock it holds: roll it back at once so that the other side goes
// on. Called wherever a diagnostic of the connection is read.
void release_after_lock_failure(SQLHDBC hdbc, std::string_view sqlstate);

// The type name and source of the spatial lookups (describe.cpp,
// stream_columns.cpp): "SELECT <column>, " + this + " AND <conditions on
// n.nspname, c.relname, a.attname>" gives the columns the compatibility
// catalog's syscolumns reports with an extended type (tables, views and
// materialized views in user schemas, outside any extension), each with the
// name its sysxtdtypes row carries: the st_ domain a plain geometry's kind
// check stands for. Asked of pg_catalog directly, the catalog's helper
// functions see only the columns the conditions leave; asked through the
// views, they ran over every type and table of the database.
inline constexpr const char* kSpatialColumnTypeFrom =
    "(SELECT x.typname FROM pg_catalog.pg_type x WHERE x.oid = "
    "coalesce(CASE WHEN t.typname = 'geometry' AND t.typtype = 'b' "
    "THEN informix.spatial_kind(c.oid, a.attnum) END, a.atttypid)) "
    "FROM pg_catalog.pg_namespace n "
    "JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "WHERE a.attnum > 0 AND NOT a.attisdropped "
    "AND c.relkind IN ('r', 'p', 'v', 'm') AND informix.user_schema(n.oid) "
    "AND NOT informix.extension_member('pg_catalog.pg_class', c.oid) "
    "AND informix.extended_type(a.atttypid)";

}  // namespace dbcore
